/*
 * Runs the watershed kernels on volumes framed on all six faces. Each generic routine first checks
 * the sizes into a Grid, then derives the neighbour steps from that grid's strides 1, W and S, and
 * passes both to RunFlood or RunToboggan. The two dispatchers sit above them and turn a run-time
 * connectivity and rule into one template instance. Flooding calls back into SortPixels for its
 * voxel order. Results are released from a unique_ptr only at the return, so the caller owns them.
 */
#include "watershed/wsengine_3d.h"

#include <climits>
#include <memory>

#include "watershed/wsengine_kernels.h"

namespace ormo {

using wsengine_detail::CheckedGrid;
using wsengine_detail::Grid;

namespace {

// Shared by the flooding and both toboggans, because their framed copy comes from FramedCopy too;
// a failed copy there also reports under this name.
const char* const kFramedCopyNoMemory = "wsengine3D::MakeNewGradient => cannot allocate memory";

// Must agree with the case lists of both dispatchers: a value accepted here but without a case
// would make them return nullptr instead of throwing.
bool ValidConnectivity(int connectivity) {
  return connectivity == 4 || connectivity == 6 || connectivity == 8 || connectivity == 18 ||
         connectivity == 26;
}

}  // namespace

namespace wsengine3D {

template <class T>
T* MakeNewGradient(const T* data, int sizeX, int sizeY, int sizeZ) {
  // The argument true asks for frame planes along z. A 1 x 1 x 1 volume gives W = 3, S = 9 and 27
  // cells, with its voxel at 1 + 3 + 9 = 13.
  const Grid g = CheckedGrid(sizeX, sizeY, sizeZ, true, "wsengine3D::MakeNewGradient");
  return wsengine_detail::FramedCopy(data, g, kFramedCopyNoMemory).release();
}

// The kernels pass the inner voxel count as capacity. That suffices because they queue a voxel
// only as it receives its arrow or label, hence at most once between two resets.
Queue::Queue(int capacity)
    : FixedQueue(capacity, "wsengine3D::Queue::Queue => cannot allocate memory",
                 "wsengine3D::Queue::In => overflow", "wsengine3D::Queue::Out => empty queue") {}

Stack::Stack(int capacity)
    : FixedStack(capacity, "wsengine3D::Stack::Stack => cannot allocate memory",
                 "wsengine3D::Stack::Push => overflow", "wsengine3D::Stack::Pop => empty stack") {}

}  // namespace wsengine3D

// ---- voxel ordering -----------------------------------------------------------------------------

template <class T>
int* CountingSort(const T* framed, int sizeX, int sizeY, int sizeZ) {
  std::unique_ptr<int[]> sorted = wsengine_detail::SortKernel(framed, sizeX, sizeY, sizeZ, true);
  // A volume without voxels is no failure: its zero-length array is still non-null.
  if (!sorted) throw "CountingSort => cannot allocate memory";
  return sorted.release();
}

int* QuickSort(const float* framed, int sizeX, int sizeY, int sizeZ) {
  // For float the kernel sorts keys with the value above the position, so no two keys are equal
  // and an unstable sort still gives a fixed order.
  std::unique_ptr<int[]> sorted = wsengine_detail::SortKernel(framed, sizeX, sizeY, sizeZ, true);
  if (!sorted) throw "QuickSort => cannot allocate memory";
  return sorted.release();
}

// These overloads let the callback in GenericWatershed choose the sort from T at compile time;
// each instantiated voxel type needs one.
int* SortPixels(const unsigned char* framed, int sizeX, int sizeY, int sizeZ) {
  return CountingSort(framed, sizeX, sizeY, sizeZ);
}
int* SortPixels(const unsigned short* framed, int sizeX, int sizeY, int sizeZ) {
  return CountingSort(framed, sizeX, sizeY, sizeZ);
}
int* SortPixels(const float* framed, int sizeX, int sizeY, int sizeZ) {
  return QuickSort(framed, sizeX, sizeY, sizeZ);
}
int* SortPixels(const char* framed, int sizeX, int sizeY, int sizeZ) {
  return CountingSort(framed, sizeX, sizeY, sizeZ);
}
int* SortPixels(const signed char* framed, int sizeX, int sizeY, int sizeZ) {
  return CountingSort(framed, sizeX, sizeY, sizeZ);
}
int* SortPixels(const short* framed, int sizeX, int sizeY, int sizeZ) {
  return CountingSort(framed, sizeX, sizeY, sizeZ);
}

int ComparePixels(const float* values, int p, int q) {
  // Equal values fall back to the position, so distinct voxels never tie. With NaN, swapping p and
  // q gives -1 both times, so a sort built on this needs values free of NaN.
  if (values[p] == values[q]) return p - q;
  return values[p] > values[q] ? 1 : -1;
}

// ---- flooding -----------------------------------------------------------------------------------

template <class T, int N, bool OrderInvariant>
int* GenericWatershed(const T* data, int sizeX, int sizeY, int sizeZ, bool lines) {
  const Grid g = CheckedGrid(sizeX, sizeY, sizeZ, true, "GenericWatershed");
  // For a 2 x 3 x 4 volume W = 4 and S = 20, so the neighbour at +x+z is 21 positions ahead.
  const wsengine3D::Neighbor<N> nb(1, g.W, g.S);
  // The callback gets the framed copy, not data, and must return an array from new[], since
  // RunFlood puts it into a unique_ptr. SortPixels rebuilds the grid from the sizes, which
  // therefore have to be those behind g.
  return wsengine_detail::RunFlood<T, N, OrderInvariant, wsengine3D::Queue>(
      data, g, nb, lines, kFramedCopyNoMemory,
      [&](const T* framed) { return SortPixels(framed, sizeX, sizeY, sizeZ); });
}

template <class T>
int* WatershedLinDispatch3D(const T* data, int sizeX, int sizeY, int sizeZ, bool OrderInvariant,
                            int connectivity, bool lines) {
  if (!ValidConnectivity(connectivity))
    throw InternalException("Watershed => invalid connectivity");
  // Called only for its exception: bad sizes are reported under the name "Watershed" before
  // GenericWatershed repeats the check under its own. An invalid connectivity is reported ahead of
  // bad sizes.
  CheckedGrid(sizeX, sizeY, sizeZ, true, "Watershed");
  switch (connectivity) {
// N has to be a compile-time constant for the kernels' loops and masks, hence one case per
// connectivity with both rules instantiated.
#define ORMO_FLOOD_CASE_(N)                                                                \
  case N:                                                                                  \
    return OrderInvariant ? GenericWatershed<T, N, true>(data, sizeX, sizeY, sizeZ, lines) \
                          : GenericWatershed<T, N, false>(data, sizeX, sizeY, sizeZ, lines);
    ORMO_FLOOD_CASE_(4)
    ORMO_FLOOD_CASE_(6)
    ORMO_FLOOD_CASE_(8)
    ORMO_FLOOD_CASE_(18)
    ORMO_FLOOD_CASE_(26)
#undef ORMO_FLOOD_CASE_
  }
  return nullptr;  // not reached: the connectivity was checked
}

// ---- toboggans ----------------------------------------------------------------------------------

template <class T, int N>
int* GenericToboggan_OrderInvariant(const T* data, int sizeX, int sizeY, int sizeZ, bool lines) {
  const Grid g = CheckedGrid(sizeX, sizeY, sizeZ, true, "GenericToboggan_OrderInvariant");
  const wsengine3D::Neighbor<N> nb(1, g.W, g.S);
  // An arrow mask needs one bit per neighbour plus the sign bit as marker: 27 bits for N = 26.
  // With a 32-bit int the condition is false and the throw is discarded at compile time.
  if constexpr (sizeof(int) * CHAR_BIT < N + 1)
    throw InternalException(
        "GenericToboggan_OrderInvariant => the number of bits of integer is not large enough");
  return wsengine_detail::RunToboggan<T, N, wsengine3D::Queue>(
      data, g, nb, true, lines, kFramedCopyNoMemory,
      "GenericToboggan_OrderInvariant => cannot allocate memory");
}

template <class T, int N>
int* GenericToboggan_OrderVariant(const T* data, int sizeX, int sizeY, int sizeZ, bool lines) {
  const Grid g = CheckedGrid(sizeX, sizeY, sizeZ, true, "GenericToboggan_OrderVariant");
  const wsengine3D::Neighbor<N> nb(1, g.W, g.S);
  // This rule stores one arrow per voxel as the negated target position, not as a mask, so it
  // needs neither the bit check nor a distance grid.
  return wsengine_detail::RunToboggan<T, N, wsengine3D::Queue>(
      data, g, nb, false, lines, kFramedCopyNoMemory,
      "GenericToboggan_OrderVariant => cannot allocate memory");
}

template <class T>
int* TobogganDispatch3D(const T* data, int sizeX, int sizeY, int sizeZ, bool OrderInvariant,
                        int connectivity, bool lines) {
  if (!ValidConnectivity(connectivity)) throw InternalException("Toboggan => invalid connectivity");
  // As in the flooding dispatcher, the grid is dropped and only the check under the public name
  // matters.
  CheckedGrid(sizeX, sizeY, sizeZ, true, "Toboggan");
  switch (connectivity) {
#define ORMO_TOBOGGAN_CASE_(N)                                                                     \
  case N:                                                                                          \
    return OrderInvariant ? GenericToboggan_OrderInvariant<T, N>(data, sizeX, sizeY, sizeZ, lines) \
                          : GenericToboggan_OrderVariant<T, N>(data, sizeX, sizeY, sizeZ, lines);
    ORMO_TOBOGGAN_CASE_(4)
    ORMO_TOBOGGAN_CASE_(6)
    ORMO_TOBOGGAN_CASE_(8)
    ORMO_TOBOGGAN_CASE_(18)
    ORMO_TOBOGGAN_CASE_(26)
#undef ORMO_TOBOGGAN_CASE_
  }
  return nullptr;  // not reached: the connectivity was checked
}

#define ORMO_INST_WSENGINE_3D_N_(T, N)                                               \
  template int* GenericWatershed<T, N, true>(const T*, int, int, int, bool);         \
  template int* GenericWatershed<T, N, false>(const T*, int, int, int, bool);        \
  template int* GenericToboggan_OrderInvariant<T, N>(const T*, int, int, int, bool); \
  template int* GenericToboggan_OrderVariant<T, N>(const T*, int, int, int, bool);
// The header declares these instances extern, so including sources do not instantiate them and
// rely on the definitions here. Change both lists together, or the link fails.
#define ORMO_INST_WSENGINE_3D_(T)                                                 \
  namespace wsengine3D {                                                          \
  template T* MakeNewGradient(const T*, int, int, int);                           \
  }                                                                               \
  ORMO_WSENGINE_CONNECTIVITIES(ORMO_INST_WSENGINE_3D_N_, T)                       \
  template int* WatershedLinDispatch3D(const T*, int, int, int, bool, int, bool); \
  template int* TobogganDispatch3D(const T*, int, int, int, bool, int, bool);
ORMO_GREY_TYPES(ORMO_INST_WSENGINE_3D_)
#undef ORMO_INST_WSENGINE_3D_
#undef ORMO_INST_WSENGINE_3D_N_
#define ORMO_INST_WSENGINE_3D_SORT_(T) template int* CountingSort(const T*, int, int, int);
ORMO_WSENGINE_COUNTING_SORT_TYPES(ORMO_INST_WSENGINE_3D_SORT_)
#undef ORMO_INST_WSENGINE_3D_SORT_

}  // namespace ormo
