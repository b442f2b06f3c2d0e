#pragma once
// The 3D half of the raw-array watershed engine: framed volumes, the work queue and stack,
// neighbour stepping for 4, 6, 8, 18 and 26 neighbours, voxel ordering, and the toboggan and
// flooding watersheds of volumes with optional watershed lines.
//
// Every routine takes sizeX * sizeY * sizeZ values, x fastest, then y, then z, and works on the
// framed volume: the input inside a frame one voxel thick on all six faces, rows of
// W = sizeX + 2, planes of S = W * (sizeY + 2), addressed by signed 32-bit positions; voxel
// (x, y, z) sits at (x+1) + W * (y+1) + S * (z+1). The framed copy holds the type's largest value
// in its frame. 4 and 8 are in-plane connectivities: a volume then falls apart into slices, with
// one label counter for the whole volume. A routine returns a new int array of framed length
// whose first sizeX * sizeY * sizeZ entries hold basin labels 1, 2, ... and -1 (ambiguous or line
// voxels); the caller releases it with delete[]. Sizes that are negative or whose framed count
// does not fit a signed 32-bit int throw InternalException "<routine> => invalid image size".
#include <array>

#include "exceptions.h"
#include "voxel_type_lists.h"
#include "watershed/wsengine_common.h"

namespace ormo {
namespace wsengine3D {

// The framed copy of a volume (frame: the largest value of T).
template <class T>
T* MakeNewGradient(const T* data, int sizeX, int sizeY, int sizeZ);

// The neighbours of a framed position by fixed steps from (stepX, stepY, stepZ) (the engine
// passes 1, W and S). Neighbour k owns bit 1 << k of an arrow mask. The first N/2 steps (the
// forward half) reach the neighbours later in memory; the rest are their negations. Order:
//   4: +x, +y, -x, -y                6: +x, +y, +z, -x, -y, -z
//   8: +x, +x+y, +y, -x+y, -x, -x-y, -y, +x-y
//   18: the 8 ring's forward half, +z, +x+z, +y+z, -x+z, -y+z, -x, -x-y, -y, +x-y,
//       -z, +x-z, +y-z, -x-z, -y-z
//   26: the 8 ring's forward half, +z and its ring (+x+z, +x+y+z, ... turning from +x), -x, -x-y,
//       -y, +x-y, -z and its ring.
// Other N throw "Neighbor::Neighbor => invalid value of the connectivity".
// A sweep: First (or FirstForward); while !End (EndForward): Get(p) is the current neighbour,
// Next moves on. The same sweep under the other names: Rewind; while !AtEnd (AtHalfEnd):
// Forward(p), Advance.
template <int N>
class Neighbor {
 public:
  Neighbor(int stepX, int stepY, int stepZ) {
    if (!wsengine_detail::NeighborOffsets(N, stepX, stepY, stepZ, steps_.data()))
      throw InternalException("Neighbor::Neighbor => invalid value of the connectivity");
  }
  void First() { counter_ = 0; }
  void FirstForward() { counter_ = 0; }
  bool End() const { return counter_ > N - 1; }
  bool EndForward() const { return counter_ > N / 2 - 1; }
  void Next() { ++counter_; }
  int Index() const { return counter_; }
  int Get(int pixel) const { return pixel + steps_[counter_]; }
  int Get(int pixel, int index) const { return pixel + steps_[index]; }
  // The position whose current neighbour is pixel.
  int Backward(int pixel) const { return pixel - steps_[counter_]; }
  const int* Offsets() const { return steps_.data(); }

  void Rewind() { First(); }
  bool AtEnd() const { return End(); }
  bool AtHalfEnd() const { return EndForward(); }
  void Advance() { Next(); }
  int Forward(int pos) const { return Get(pos); }
  int ForwardAt(int pos, int k) const { return Get(pos, k); }

 private:
  std::array<int, N> steps_{};
  int counter_ = 0;
};

// The step of the neighbour owning the lowest set bit of mask; 0 when no bit of a neighbour is
// set. Bits from N up (the arrow marker among them) own no neighbour and are not looked up.
template <int N>
int LowestBitOffset(int mask, const Neighbor<N>& nb) {
  for (int k = 0; k < N; ++k)
    if (mask & (1 << k)) return nb.Get(0, k);
  return 0;
}

// Fixed-capacity FIFO of positions; at most capacity In calls between two Reset calls.
// "wsengine3D::Queue::In => overflow", "wsengine3D::Queue::Out => empty queue"; a failed call
// changes nothing.
class Queue : public wsengine_detail::FixedQueue {
 public:
  explicit Queue(int capacity);
};

// Fixed-capacity LIFO of ints. "wsengine3D::Stack::Push => overflow",
// "wsengine3D::Stack::Pop => empty stack".
class Stack : public wsengine_detail::FixedStack {
 public:
  explicit Stack(int capacity);
};

}  // namespace wsengine3D

// Voxel order of a framed volume: the inner positions by increasing value, equal values in
// increasing position. Counting sort for the integer types; float by value then position
// (-0.0 equals +0.0; NaN voxels take an unspecified place). Allocation failures and invalid sizes
// throw the plain C string "CountingSort => cannot allocate memory" or
// "QuickSort => cannot allocate memory".
int* SortPixels(const unsigned char* framed, int sizeX, int sizeY, int sizeZ);
int* SortPixels(const unsigned short* framed, int sizeX, int sizeY, int sizeZ);
int* SortPixels(const float* framed, int sizeX, int sizeY, int sizeZ);
int* SortPixels(const char* framed, int sizeX, int sizeY, int sizeZ);
int* SortPixels(const signed char* framed, int sizeX, int sizeY, int sizeZ);
int* SortPixels(const short* framed, int sizeX, int sizeY, int sizeZ);
template <class T>
int* CountingSort(const T* framed, int sizeX, int sizeY, int sizeZ);
int* QuickSort(const float* framed, int sizeX, int sizeY, int sizeZ);

// Order of framed positions p and q: p - q when the values compare equal, else 1 when
// values[p] > values[q] and -1 otherwise (every comparison with NaN gives -1).
int ComparePixels(const float* values, int p, int q);

// Flooding watershed of a volume, level by level in voxel order (see the 2D form); with lines,
// of every two neighbours carrying different basin labels the one of higher value, on equal
// values the earlier one, becomes -1. Float input holding NaN is refused:
// "GenericWatershed => the input contains NaN". The sort's C string passes through.
template <class T, int N, bool OrderInvariant>
int* GenericWatershed(const T* data, int sizeX, int sizeY, int sizeZ, bool lines);

// Picks the flooding by connectivity (4, 6, 8, 18, 26; otherwise
// "Watershed => invalid connectivity") and rule.
template <class T>
int* WatershedLinDispatch3D(const T* data, int sizeX, int sizeY, int sizeZ, bool OrderInvariant,
                            int connectivity, bool lines);

// Toboggan watersheds of a volume (see the 2D forms), with optional watershed lines as for the
// flooding. Under the order-variant rule -1 comes only from lines and from float +infinity
// draining into the frame.
template <class T, int N>
int* GenericToboggan_OrderInvariant(const T* data, int sizeX, int sizeY, int sizeZ, bool lines);
template <class T, int N>
int* GenericToboggan_OrderVariant(const T* data, int sizeX, int sizeY, int sizeZ, bool lines);

// Picks the toboggan by connectivity (4, 6, 8, 18, 26; otherwise
// "Toboggan => invalid connectivity") and rule.
template <class T>
int* TobogganDispatch3D(const T* data, int sizeX, int sizeY, int sizeZ, bool OrderInvariant,
                        int connectivity, bool lines);

#define ORMO_WSENGINE_CONNECTIVITIES(M, T) M(T, 4) M(T, 6) M(T, 8) M(T, 18) M(T, 26)

#define ORMO_EXTERN_WSENGINE_3D_N_(T, N)                                                    \
  extern template int* GenericWatershed<T, N, true>(const T*, int, int, int, bool);         \
  extern template int* GenericWatershed<T, N, false>(const T*, int, int, int, bool);        \
  extern template int* GenericToboggan_OrderInvariant<T, N>(const T*, int, int, int, bool); \
  extern template int* GenericToboggan_OrderVariant<T, N>(const T*, int, int, int, bool);
#define ORMO_EXTERN_WSENGINE_3D_(T)                                                      \
  namespace wsengine3D {                                                                 \
  extern template T* MakeNewGradient(const T*, int, int, int);                           \
  }                                                                                      \
  ORMO_WSENGINE_CONNECTIVITIES(ORMO_EXTERN_WSENGINE_3D_N_, T)                            \
  extern template int* WatershedLinDispatch3D(const T*, int, int, int, bool, int, bool); \
  extern template int* TobogganDispatch3D(const T*, int, int, int, bool, int, bool);
ORMO_GREY_TYPES(ORMO_EXTERN_WSENGINE_3D_)
#undef ORMO_EXTERN_WSENGINE_3D_
#undef ORMO_EXTERN_WSENGINE_3D_N_
#define ORMO_EXTERN_WSENGINE_3D_SORT_(T) extern template int* CountingSort(const T*, int, int, int);
ORMO_WSENGINE_COUNTING_SORT_TYPES(ORMO_EXTERN_WSENGINE_3D_SORT_)
#undef ORMO_EXTERN_WSENGINE_3D_SORT_

}  // namespace ormo
