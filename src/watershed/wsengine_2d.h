#pragma once
// The 2D half of the raw-array watershed engine: framed work arrays, neighbour stepping, the
// toboggan (steepest descent) and flooding (immersion) watersheds of one slice.
//
// Every routine takes width * height values, x fastest, and works on the framed grid: the image
// inside a frame one cell thick, (width+2) * (height+2) cells addressed by a signed 32-bit
// position; pixel (x, y) sits at (y+1) * (width+2) + (x+1). The framed copy holds the type's
// largest value in its frame, so a descent never leads into it (float +infinity excepted).
// A routine returns a new int array of (width+2) * (height+2) entries whose first width * height
// hold, in x-fastest order, basin labels 1, 2, ... and -1 for pixels given to no single basin;
// the caller releases it with delete[]. Sizes that are negative or whose framed cell count does
// not fit a signed 32-bit int are refused with InternalException "<routine> => invalid image
// size". All failures throw InternalException "<routine> => <text>".
#include <array>

#include "exceptions.h"
#include "voxel_type_lists.h"
#include "watershed/wsengine_common.h"

namespace ormo {
namespace wsengine {

// The framed copy of width x height values (frame: the largest value of T).
template <class T>
T* MakeNewGradient(const T* data, int width, int height);

// The n = 4 or 8 neighbours of a framed position, by fixed offsets from dx and dy (the engine
// passes 1 and width+2). Neighbour k owns bit 1 << k of an arrow mask. Order for 4: +dx, +dy,
// -dx, -dy; for 8: +dx, +dy+dx, +dy, +dy-dx, -dx, -dy-dx, -dy, dx-dy. Other n throw
// "wsengine::Neighbor::Neighbor => invalid value of the connectivity".
template <int n>
class Neighbor {
 public:
  Neighbor(int dx, int dy) {
    if ((n != 4 && n != 8) || !wsengine_detail::NeighborOffsets(n, dx, dy, 0, offsets_.data()))
      throw InternalException("wsengine::Neighbor::Neighbor => invalid value of the connectivity");
  }
  void Rewind() { cursor_ = 0; }
  bool AtEnd() const { return cursor_ >= n; }
  void Advance() { ++cursor_; }
  int Index() const { return cursor_; }
  // The current neighbour of p, and the position whose current neighbour is p.
  int Forward(int p) const { return p + offsets_[cursor_]; }
  int Backward(int p) const { return p - offsets_[cursor_]; }
  const int* Offsets() const { return offsets_.data(); }

 private:
  std::array<int, n> offsets_{};
  int cursor_ = 0;
};

// Fixed-capacity FIFO of positions; at most capacity In calls between two Reset calls.
// "wsengine::Queue::In => overflow", "wsengine::Queue::Out => empty queue"; a failed call
// changes nothing.
class Queue : public wsengine_detail::FixedQueue {
 public:
  explicit Queue(int capacity);
  bool Empty() const { return IsEmpty(); }
};

// Fixed-capacity LIFO of ints. "wsengine::Stack::Push => overflow",
// "wsengine::Stack::Pop => empty stack".
class Stack : public wsengine_detail::FixedStack {
 public:
  explicit Stack(int capacity);
  bool Empty() const { return IsEmpty(); }
};

}  // namespace wsengine

// Toboggan watershed, order-invariant (n = 4 or 8): every pixel slides along all its steepest
// descents (on plateaus towards the nearest exits); a pixel whose descents end in different
// regional minima, or pass an ambiguous pixel, is -1. Minima are numbered in raster order of
// their first pixel. A NaN pixel is a minimum of its own that merges with adjacent minima.
template <class T, int n>
int* GenericToboggan_OrderInvariant(const T* data, int width, int height);

// Toboggan watershed, order-variant: each pixel follows one arrow, to its first lowest lower
// neighbour in neighbour order, on a plateau to the neighbour whose breadth-first wave reached
// it first. No pixel is ambiguous; -1 only for float +infinity draining into the frame.
template <class T, int n>
int* GenericToboggan_OrderVariant(const T* data, int width, int height);

// Picks the toboggan by connectivity (4 or 8; otherwise "Toboggan => invalid connectivity")
// and rule.
template <class T>
int* TobogganDispatch2D(const T* data, int width, int height, bool OrderInvariant,
                        int connectivity);

// The inner positions of a framed grid of width x height pixels in increasing value, equal
// values in raster order. Counting sort for the integer types, float by value then position
// (-0.0 equals +0.0). Allocation failures throw "CountingSort => cannot allocate memory" or
// "QuickSort => cannot allocate memory". Float NaN cells take an unspecified place.
int* SortPixels(const unsigned char* framed, int width, int height);
int* SortPixels(const unsigned short* framed, int width, int height);
int* SortPixels(const float* framed, int width, int height);
int* SortPixels(const char* framed, int width, int height);
int* SortPixels(const signed char* framed, int width, int height);
int* SortPixels(const short* framed, int width, int height);
template <class T>
int* CountingSort(const T* framed, int width, int height);
int* QuickSort(const float* framed, int width, int height);

// Flooding watershed, level by level in pixel order: pixels with lower neighbours take the
// label of the lowest ones, labels spread breadth first over the level's plateaus, and
// plateaus no label reaches open new basins (numbered by level, then raster order).
// Order-invariant: a pixel claimed by different labels through equal lowest neighbours or at
// equal plateau distance, or reached from a -1 pixel, is -1. Order-variant: the first claim
// wins. Float input holding NaN is refused: "GenericWatershed => the input contains NaN".
template <class T, int n, bool OrderInvariant>
int* GenericWatershed(const T* data, int width, int height);

// Picks the flooding by connectivity (4 or 8; otherwise "Watershed => invalid connectivity")
// and rule.
template <class T>
int* WatershedLinDispatch2D(const T* data, int width, int height, bool OrderInvariant,
                            int connectivity);

#define ORMO_EXTERN_WSENGINE_2D_(T)                                              \
  namespace wsengine {                                                           \
  extern template T* MakeNewGradient(const T*, int, int);                        \
  }                                                                              \
  extern template int* GenericToboggan_OrderInvariant<T, 4>(const T*, int, int); \
  extern template int* GenericToboggan_OrderInvariant<T, 8>(const T*, int, int); \
  extern template int* GenericToboggan_OrderVariant<T, 4>(const T*, int, int);   \
  extern template int* GenericToboggan_OrderVariant<T, 8>(const T*, int, int);   \
  extern template int* TobogganDispatch2D(const T*, int, int, bool, int);        \
  extern template int* GenericWatershed<T, 4, true>(const T*, int, int);         \
  extern template int* GenericWatershed<T, 8, true>(const T*, int, int);         \
  extern template int* GenericWatershed<T, 4, false>(const T*, int, int);        \
  extern template int* GenericWatershed<T, 8, false>(const T*, int, int);        \
  extern template int* WatershedLinDispatch2D(const T*, int, int, bool, int);
ORMO_GREY_TYPES(ORMO_EXTERN_WSENGINE_2D_)
#undef ORMO_EXTERN_WSENGINE_2D_
#define ORMO_EXTERN_WSENGINE_COUNTING_SORT_(T) \
  extern template int* CountingSort(const T*, int, int);
ORMO_WSENGINE_COUNTING_SORT_TYPES(ORMO_EXTERN_WSENGINE_COUNTING_SORT_)
#undef ORMO_EXTERN_WSENGINE_COUNTING_SORT_

}  // namespace ormo
