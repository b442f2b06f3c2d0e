#include "watershed/wsengine_2d.h"

#include <climits>
#include <memory>

#include "watershed/wsengine_kernels.h"

namespace ormo {

using wsengine_detail::Allocate;
using wsengine_detail::CheckedGrid;
using wsengine_detail::Grid;

namespace wsengine {

template <class T>
T* MakeNewGradient(const T* data, int width, int height) {
  static const char* const kNoMemory = "wsengine::MakeNewGradient => cannot allocate memory";
  const Grid g = CheckedGrid(width, height, 1, false, "wsengine::MakeNewGradient");
  return wsengine_detail::FramedCopy(data, g, kNoMemory).release();
}

Queue::Queue(int capacity)
    : FixedQueue(capacity, "wsengine::Queue::Queue => cannot allocate memory",
                 "wsengine::Queue::In => overflow", "wsengine::Queue::Out => empty queue") {}

Stack::Stack(int capacity)
    : FixedStack(capacity, "wsengine::Stack::Stack => cannot allocate memory",
                 "wsengine::Stack::Push => overflow", "wsengine::Stack::Pop => empty stack") {}

}  // namespace wsengine

namespace {

// The work arrays every 2D routine starts with, in the order it makes them: neighbours, queue,
// framed copy, label grid (and its copy for the distances).
template <class T, int n>
struct Work2D {
  Work2D(const T* data, const Grid& grid, const char* routine_no_memory, bool with_distances)
      : g(grid),
        nb(1, grid.W),
        queue(grid.n),
        values(wsengine_detail::FramedCopy(data, grid,
                                           "wsengine::MakeNewGradient => cannot allocate memory")) {
    labels = Allocate<int>(g.cells, routine_no_memory);
    if (with_distances) distances = Allocate<int>(g.cells, routine_no_memory);
    wsengine_detail::InitLabels(g, labels.get());
    if (with_distances) std::copy(labels.get(), labels.get() + g.cells, distances.get());
  }
  // Unframes the labels and hands them over.
  int* Result() {
    wsengine_detail::Unframe<T, n>(labels.get(), values.get(), g, false, nb.Offsets());
    return labels.release();
  }

  Grid g;
  wsengine::Neighbor<n> nb;
  wsengine::Queue queue;
  std::unique_ptr<T[]> values;
  std::unique_ptr<int[]> labels;
  std::unique_ptr<int[]> distances;
};

}  // namespace

template <class T, int n>
int* GenericToboggan_OrderInvariant(const T* data, int width, int height) {
  static const char* const kName = "GenericToboggan_OrderInvariant";
  const Grid g = CheckedGrid(width, height, 1, false, kName);
  if constexpr (sizeof(int) * CHAR_BIT < n + 1)
    throw InternalException(
        "GenericToboggan_OrderInvariant => the number of bits of integer is not large enough");
  Work2D<T, n> w(data, g, "GenericToboggan_OrderInvariant => cannot allocate memory", true);
  wsengine_detail::TobogganOrderInvariant<T, n>(w.values.get(), w.labels.get(), w.distances.get(),
                                                g, w.nb.Offsets(), w.queue);
  return w.Result();
}

template <class T, int n>
int* GenericToboggan_OrderVariant(const T* data, int width, int height) {
  const Grid g = CheckedGrid(width, height, 1, false, "GenericToboggan_OrderVariant");
  Work2D<T, n> w(data, g, "GenericToboggan_OrderVariant => cannot allocate memory", false);
  wsengine_detail::TobogganOrderVariant<T, n>(w.values.get(), w.labels.get(), g, w.nb.Offsets(),
                                              w.queue);
  return w.Result();
}

template <class T>
int* TobogganDispatch2D(const T* data, int width, int height, bool OrderInvariant,
                        int connectivity) {
  if (connectivity != 4 && connectivity != 8)
    throw InternalException("Toboggan => invalid connectivity");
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
  static const char* const kNoMemory = "CountingSort => cannot allocate memory";
  Grid g;
  if (!wsengine_detail::MakeGrid(width, height, 1, false, g)) throw InternalException(kNoMemory);
  std::unique_ptr<int[]> sorted = wsengine_detail::CountingSortKernel(framed, g);
  if (!sorted) throw InternalException(kNoMemory);
  return sorted.release();
}

int* QuickSort(const float* framed, int width, int height) {
  static const char* const kNoMemory = "QuickSort => cannot allocate memory";
  Grid g;
  if (!wsengine_detail::MakeGrid(width, height, 1, false, g)) throw InternalException(kNoMemory);
  std::unique_ptr<int[]> sorted = wsengine_detail::FloatSortKernel(framed, g);
  if (!sorted) throw InternalException(kNoMemory);
  return sorted.release();
}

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
  if (wsengine_detail::HasNaN(data, g))
    throw InternalException("GenericWatershed => the input contains NaN");
  wsengine::Neighbor<n> nb(1, g.W);
  wsengine::Queue queue(g.n);
  std::unique_ptr<T[]> values(wsengine::MakeNewGradient(data, width, height));
  std::unique_ptr<int[]> sorted(SortPixels(values.get(), width, height));
  static const char* const kNoMemory = "GenericWatershed => cannot allocate memory";
  std::unique_ptr<int[]> labels = Allocate<int>(g.cells, kNoMemory);
  std::unique_ptr<int[]> distances;
  if (OrderInvariant) distances = Allocate<int>(g.cells, kNoMemory);
  wsengine_detail::InitLabels(g, labels.get());
  if (OrderInvariant) std::copy(labels.get(), labels.get() + g.cells, distances.get());
  wsengine_detail::Flood<T, n, OrderInvariant>(values.get(), sorted.get(), labels.get(),
                                               distances.get(), g, nb.Offsets(), queue);
  wsengine_detail::Unframe<T, n>(labels.get(), values.get(), g, false, nb.Offsets());
  return labels.release();
}

template <class T>
int* WatershedLinDispatch2D(const T* data, int width, int height, bool OrderInvariant,
                            int connectivity) {
  if (connectivity != 4 && connectivity != 8)
    throw InternalException("Watershed => invalid connectivity");
  CheckedGrid(width, height, 1, false, "Watershed");
  if (connectivity == 4)
    return OrderInvariant ? GenericWatershed<T, 4, true>(data, width, height)
                          : GenericWatershed<T, 4, false>(data, width, height);
  return OrderInvariant ? GenericWatershed<T, 8, true>(data, width, height)
                        : GenericWatershed<T, 8, false>(data, width, height);
}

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
ORMO_GREY_TYPES(ORMO_INST_WSENGINE_2D_)
#undef ORMO_INST_WSENGINE_2D_
#define ORMO_INST_WSENGINE_COUNTING_SORT_(T) template int* CountingSort(const T*, int, int);
ORMO_WSENGINE_COUNTING_SORT_TYPES(ORMO_INST_WSENGINE_COUNTING_SORT_)
#undef ORMO_INST_WSENGINE_COUNTING_SORT_

}  // namespace ormo
