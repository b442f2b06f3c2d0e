#pragma once
// Fast marching: the time at which a front starting at seed voxels first reaches every voxel,
// moving with the local speed, as the first-order upwind solution of |grad T| F = 1 on the voxel
// grid with the physical spacing (microns per voxel, 1 / resolution). Voxels never reached (zero
// speed, or cut off from every seed by zero speed) keep the largest finite float,
// 3.4028235e+38; seeds hold 0. Images of one slice are marched with four face neighbours, others
// with six.
//
// Both marchings (this and the geodesic one, at unit speed around forbidden voxels) run on a front
// of their own that keeps each trial voxel's known neighbours' times; the flags, the indexed heap
// and the per-dimension routines below are the public pieces of the same loop, which the tests run
// against the front.
#include <cstddef>
#include <set>
#include <vector>

#include "image3d.h"

namespace ormo {

// Per-voxel state of the marching.
enum FastMarchingFlag : unsigned char { Known = 1, Trial = 2, Far = 4 };

// Heap order on arrival times: the smallest time at the root.
struct FastMarchingOrder {
  float Value(float t) const { return t; }
  bool Greater(const float* a, const float* b) const { return *a > *b; }
};

// A binary min-heap of voxel indices ordered by the times array, read afresh in every comparison,
// with each voxel's slot for decrease-key. SiftUp and SiftDown on a slot past the last one do
// nothing. Slots grow in steps of a tenth of the voxel count, at least 16; a failed allocation
// throws InternalException "FastMarchingHeap: Out of memory.". Not copyable.
class FastMarchingHeap {
 public:
  // times holds voxels' values; it is read, never written.
  FastMarchingHeap(const float* times, size_t voxels);
  ~FastMarchingHeap();
  FastMarchingHeap(const FastMarchingHeap&) = delete;
  FastMarchingHeap& operator=(const FastMarchingHeap&) = delete;

  void Push(size_t voxel);
  // The voxel of the smallest time, removed; SIZE_MAX when empty.
  size_t Pop();
  // Restores the order after the voxel's time decreased (pushes it when it is not in the heap).
  void Update(size_t voxel);
  void SiftUp(size_t slot);
  void SiftDown(size_t slot);
  bool Empty() const { return last < 0; }

 private:
  void Swap(size_t a, size_t b);
  bool Greater(size_t slotA, size_t slotB) const {
    return order.Greater(times + items[slotA], times + items[slotB]);
  }
  bool Holds(size_t slot) const { return last >= 0 && slot <= static_cast<size_t>(last); }

  const float* times;
  FastMarchingOrder order;
  std::vector<size_t> positions;
  size_t* items;
  std::ptrdiff_t last;
  std::ptrdiff_t capacity;
  std::ptrdiff_t growth;
};

// Upwind roots, in float. One axis: t + h / F. Two axes: the larger root of
// (T - ta)^2 / ha^2 + (T - tb)^2 / hb^2 = 1 / F^2. Three axes: the same with three terms, each
// with its own spacing. A negative discriminant gives NaN (the caller keeps its earlier time).
float SolveOneAxis(float t, float h, float F);
float SolveTwoAxes(float ta, float tb, float ha, float hb, float F);
float SolveThreeAxes(float tx, float ty, float tz, float hx, float hy, float hz, float F);

// The neighbours and the update of one voxel in 2D (four face neighbours x-1, x+1, y-1, y+1) and
// 3D (six, z-1, z+1 added); a neighbour outside the image is the voxel itself.
struct FastMarchingRoutines2D {
  size_t count = 4;
  void GetNeighbours(size_t* out, size_t index, const Vector3d<size_t>& size) const;
  // Recomputes the time of voxel q (speed F) from its Known neighbours m and, when it drops,
  // stores it and pushes q (Far) or restores the heap (Trial).
  void UpdateVoxel(float* times, float F, const Vector3d<float>& h, FastMarchingHeap& heap,
                   unsigned char* flags, size_t q, const size_t* m) const;
};

struct FastMarchingRoutines3D {
  size_t count = 6;
  void GetNeighbours(size_t* out, size_t index, const Vector3d<size_t>& size) const;
  void UpdateVoxel(float* times, float F, const Vector3d<float>& h, FastMarchingHeap& heap,
                   unsigned char* flags, size_t q, const size_t* m) const;
};

// times takes the speed image's offset, resolution and size (not its description) and the
// arrival times; speed is only read (it may be times itself: it is then read from a copy).
// Prints "Making Room for Output Image" and "Inserting Seed Points" to standard output. A seed
// outside the image is refused with InternalException "FastMarchingMethod: A seed lies outside
// the image." before anything is written. Instance: <float, float>.
template <class S, class T>
void FastMarchingMethod(Image3d<S>& speed, Image3d<T>& times,
                        std::vector<Vector3d<size_t>>& seeds);

// The marching at unit speed that never enters a voxel of boundary (seeds are accepted even
// there), into the already sized times image: times 0 at the seeds, the geodesic distance in
// microns elsewhere, 3.4028235e+38 where no front arrives. Prints "Inserting Seed Points".
// Seeds outside the image are refused as in FastMarchingMethod ("GeodesicMarch: A seed lies
// outside the image.").
template <class Routines>
void GeodesicMarch(Image3d<float>& times, const std::vector<Vector3d<size_t>>& seeds,
                   const std::set<size_t>& boundary, Routines routines);

}  // namespace ormo
