/*
 * Offers the toboggan and flooding watersheds of one slice as thin layers over shared kernels. A
 * dispatcher turns the run-time connectivity and rule into template arguments; the chosen routine
 * checks the size, sets up the neighbour offsets for the framed row width and hands both to the
 * kernel with its queue type and error texts. Flooding also passes in a sort, chosen by pixel type
 * through the SortPixels overloads. Arrays come back as raw pointers that the caller has to
 * release.
 */
#include "watershed/wsengine_2d.h"

#include <climits>
#include <memory>

#include "watershed/wsengine_kernels.h"

namespace ormo {

using wsengine_detail::CheckedGrid;
using wsengine_detail::Grid;

namespace {

// Also passed to the toboggan and flooding kernels, so their framed copy fails under the name of
// MakeNewGradient.
const char* const kFramedCopyNoMemory = "wsengine::MakeNewGradient => cannot allocate memory";

}  // namespace

namespace wsengine {

// The size is checked before anything is allocated, and release() passes ownership of the framed
// array to the caller.
template <class T>
T* MakeNewGradient(const T* data, int width, int height) {
  const Grid g = CheckedGrid(width, height, 1, false, "wsengine::MakeNewGradient");
  return wsengine_detail::FramedCopy(data, g, kFramedCopyNoMemory).release();
}

// The base class does the work; the texts given here make its failures carry this class's name.
Queue::Queue(int capacity)
    : FixedQueue(capacity, "wsengine::Queue::Queue => cannot allocate memory",
                 "wsengine::Queue::In => overflow", "wsengine::Queue::Out => empty queue") {}

Stack::Stack(int capacity)
    : FixedStack(capacity, "wsengine::Stack::Stack => cannot allocate memory",
                 "wsengine::Stack::Push => overflow", "wsengine::Stack::Pop => empty stack") {}

}  // namespace wsengine

template <class T, int n>
int* GenericToboggan_OrderInvariant(const T* data, int width, int height) {
  const Grid g = CheckedGrid(width, height, 1, false, "GenericToboggan_OrderInvariant");
  const wsengine::Neighbor<n> nb(1, g.W);
  // An arrow mask uses one bit per neighbour, and the test asks for one bit more: 9 for n = 8. It
  // is settled at compile time, so the throw is compiled in only where int is too narrow.
  if constexpr (sizeof(int) * CHAR_BIT < n + 1)
    throw InternalException(
        "GenericToboggan_OrderInvariant => the number of bits of integer is not large enough");
  // The first flag selects the order-invariant rule; the order-variant routine passes false in its
  // place.
  return wsengine_detail::RunToboggan<T, n, wsengine::Queue>(
      data, g, nb, true, false, kFramedCopyNoMemory,
      "GenericToboggan_OrderInvariant => cannot allocate memory");
}

template <class T, int n>
int* GenericToboggan_OrderVariant(const T* data, int width, int height) {
  const Grid g = CheckedGrid(width, height, 1, false, "GenericToboggan_OrderVariant");
  const wsengine::Neighbor<n> nb(1, g.W);
  return wsengine_detail::RunToboggan<T, n, wsengine::Queue>(
      data, g, nb, false, false, kFramedCopyNoMemory,
      "GenericToboggan_OrderVariant => cannot allocate memory");
}

template <class T>
int* TobogganDispatch2D(const T* data, int width, int height, bool OrderInvariant,
                        int connectivity) {
  if (connectivity != 4 && connectivity != 8)
    throw InternalException("Toboggan => invalid connectivity");
  // Called for its check alone, so that a bad size is reported under the dispatcher's name and not
  // that of the routine it picks. Connectivity is tested earlier, so a call wrong in both respects
  // reports the connectivity.
  CheckedGrid(width, height, 1, false, "Toboggan");
  if (connectivity == 4)
    return OrderInvariant ? GenericToboggan_OrderInvariant<T, 4>(data, width, height)
                          : GenericToboggan_OrderVariant<T, 4>(data, width, height);
  return OrderInvariant ? GenericToboggan_OrderInvariant<T, 8>(data, width, height)
                        : GenericToboggan_OrderVariant<T, 8>(data, width, height);
}

// ---- sorting ------------------------------------------------------------------------------------

template <class T>
int* CountingSort(const T* framed, int width, int height) {
  // The kernel signals failed allocation with a null result, which becomes an exception under this
  // routine's name. width and height are those of the image without its frame, although framed
  // includes it.
  std::unique_ptr<int[]> sorted = wsengine_detail::SortKernel(framed, width, height, 1, false);
  if (!sorted) throw InternalException("CountingSort => cannot allocate memory");
  return sorted.release();
}

int* QuickSort(const float* framed, int width, int height) {
  std::unique_ptr<int[]> sorted = wsengine_detail::SortKernel(framed, width, height, 1, false);
  if (!sorted) throw InternalException("QuickSort => cannot allocate memory");
  return sorted.release();
}

// These overloads let GenericWatershed sort any supported pixel type by one name. char, signed
// char and unsigned char are three distinct types whose pointers do not convert to one another, so
// each needs its own overload.
int* SortPixels(const unsigned char* framed, int width, int height) {
  return CountingSort(framed, width, height);
}
int* SortPixels(const unsigned short* framed, int width, int height) {
  return CountingSort(framed, width, height);
}
int* SortPixels(const float* framed, int width, int height) {
  return QuickSort(framed, width, height);
}
int* SortPixels(const char* framed, int width, int height) {
  return CountingSort(framed, width, height);
}
int* SortPixels(const signed char* framed, int width, int height) {
  return CountingSort(framed, width, height);
}
int* SortPixels(const short* framed, int width, int height) {
  return CountingSort(framed, width, height);
}

// ---- flooding -----------------------------------------------------------------------------------

template <class T, int n, bool OrderInvariant>
int* GenericWatershed(const T* data, int width, int height) {
  const Grid g = CheckedGrid(width, height, 1, false, "GenericWatershed");
  const wsengine::Neighbor<n> nb(1, g.W);
  // The kernel calls the sort on its framed copy, while the lambda supplies the unframed width and
  // height that SortPixels expects. The array it returns is already released from its smart
  // pointer, so ownership goes with it.
  return wsengine_detail::RunFlood<T, n, OrderInvariant, wsengine::Queue>(
      data, g, nb, false, kFramedCopyNoMemory,
      [&](const T* framed) { return SortPixels(framed, width, height); });
}

template <class T>
int* WatershedLinDispatch2D(const T* data, int width, int height, bool OrderInvariant,
                            int connectivity) {
  if (connectivity != 4 && connectivity != 8)
    throw InternalException("Watershed => invalid connectivity");
  CheckedGrid(width, height, 1, false, "Watershed");
  // The check above leaves only 4 and 8, so whatever is not 4 here is 8.
  if (connectivity == 4)
    return OrderInvariant ? GenericWatershed<T, 4, true>(data, width, height)
                          : GenericWatershed<T, 4, false>(data, width, height);
  return OrderInvariant ? GenericWatershed<T, 8, true>(data, width, height)
                        : GenericWatershed<T, 8, false>(data, width, height);
}

// Reopens wsengine because an explicit instantiation with an unqualified name must stand in the
// template's own namespace.
#define ORMO_INST_WSENGINE_2D_(T)                                         \
  namespace wsengine {                                                    \
  template T* MakeNewGradient(const T*, int, int);                        \
  }                                                                       \
  template int* GenericToboggan_OrderInvariant<T, 4>(const T*, int, int); \
  template int* GenericToboggan_OrderInvariant<T, 8>(const T*, int, int); \
  template int* GenericToboggan_OrderVariant<T, 4>(const T*, int, int);   \
  template int* GenericToboggan_OrderVariant<T, 8>(const T*, int, int);   \
  template int* TobogganDispatch2D(const T*, int, int, bool, int);        \
  template int* GenericWatershed<T, 4, true>(const T*, int, int);         \
  template int* GenericWatershed<T, 8, true>(const T*, int, int);         \
  template int* GenericWatershed<T, 4, false>(const T*, int, int);        \
  template int* GenericWatershed<T, 8, false>(const T*, int, int);        \
  template int* WatershedLinDispatch2D(const T*, int, int, bool, int);
// CountingSort is left out of this list and has its own below, since float pixels are sorted
// through QuickSort.
ORMO_GREY_TYPES(ORMO_INST_WSENGINE_2D_)
#undef ORMO_INST_WSENGINE_2D_
#define ORMO_INST_WSENGINE_COUNTING_SORT_(T) template int* CountingSort(const T*, int, int);
ORMO_WSENGINE_COUNTING_SORT_TYPES(ORMO_INST_WSENGINE_COUNTING_SORT_)
#undef ORMO_INST_WSENGINE_COUNTING_SORT_

}  // namespace ormo
