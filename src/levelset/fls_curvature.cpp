/*
 * Turns counts of inside voxels in a box window into a curvature speed. Compute sets one voxel's
 * counter from scratch; Update then spreads a single change over the window as a delta, so a step
 * needs no recount. Both go through Walk, with callbacks that differ in which voxels they accept:
 * front, same label or queued. The force and speed classes at the end read those counters, so a
 * speed is only as current as the last Compute or Update of its voxel.
 */
#include "levelset/fls_curvature.h"

#include <algorithm>
#include <cstdint>

namespace ormo::fls {

namespace {

// Half-size r * res / m + 0.5 truncated. Negative, NaN or absurdly large values (a negative
// resolution, a huge radius) are held in a range where the box volume still fits in size_t.
size_t HalfSize(float r, float res, float m) {
  const float h = r * res / m + 0.5f;
  // The negated comparison also catches NaN, which would otherwise reach the cast to size_t, where
  // it is undefined.
  if (!(h >= 1.0f)) return 0;
  if (!(h < 1.0e6f)) return 1000000;
  return static_cast<size_t>(h);
}

// Both ends are inclusive and stay within 1 to size - 2. Testing half < c first keeps the unsigned
// subtraction from wrapping, and half equal to c gives 1 rather than frame coordinate 0. With size
// 10 and half 3, c = 2 gives 1 to 5 and c = 8 gives 5 to 8.
void ClippedRange(size_t c, size_t half, size_t size, size_t& first, size_t& last) {
  first = half < c ? c - half : 1;
  last = std::min(c + half, size - 2);
}

// Calls f(index) for every voxel of the clipped window of index; z from first to last, then y,
// then x. The 2D walk stays in slice 0.
template <class F>
void Walk(const NHA_CircularNeighbourhood& win, size_t index, bool threeD, F f) {
  const GridBase& g = *win.grid;
  size_t x0, x1, y0, y1, z0 = 0, z1 = 0;
  win.XRange(index, x0, x1);
  win.YRange(index, y0, y1);
  if (threeD) win.ZRange(index, z0, z1);
  for (size_t z = z0; z <= z1; ++z) {
    size_t row = z * g.sliceSize + y0 * g.sizeX;
    for (size_t y = y0; y <= y1; ++y, row += g.sizeX) {
      for (size_t i = row + x0, end = row + x1; i <= end; ++i) f(i);
    }
  }
}

void Count(NHA_CurvatureBase& c, size_t index, bool threeD) {
  const int* v = c.grid->values.data();
  int n = 0;
  Walk(*c.window, index, threeD, [&](size_t i) { n += v[i] == -1; });
  c.grid->counters[index] = n;
}

// Counters of voxels off the front are left to go stale, so a voxel joining the front needs a
// Compute before its counter is read. If that Compute runs after the value at index has changed,
// it already includes the change, and a later Update for the same change would count it twice.
void UpdateFront(NHA_CurvatureBase& c, size_t index, int delta, bool threeD) {
  const int* v = c.grid->values.data();
  int* counters = c.grid->counters.data();
  Walk(*c.window, index, threeD, [&](size_t i) {
    if (v[i] == 0) counters[i] += delta;
  });
}

void CountLabelled(Lab_NHA_Curvature& c, size_t index, bool threeD) {
  const int* v = c.grid->values.data();
  const unsigned short* labels = &(*c.labels)[0];
  const unsigned short own = labels[index];
  int n = 0;
  Walk(*c.window, index, threeD, [&](size_t i) { n += v[i] == -1 && labels[i] == own; });
  c.grid->counters[index] = n;
}

// The object is taken from the label at index at the time of the call, so a voxel leaving an
// object must still carry that object's label here.
void UpdateLabelled(Lab_NHA_Curvature& c, size_t index, int delta, bool threeD) {
  const int* v = c.grid->values.data();
  const unsigned short* labels = &(*c.labels)[0];
  const unsigned short own = labels[index];
  int* counters = c.grid->counters.data();
  Walk(*c.window, index, threeD, [&](size_t i) {
    if (v[i] == 0 && labels[i] == own) counters[i] += delta;
  });
}

void UpdateQueued(NHA_Curvature& c, size_t index, int delta, bool threeD) {
  int* counters = c.grid->counters.data();
  Walk(*c.window, index, threeD, [&](size_t i) {
    // The position is looked up afresh for each voxel because ChangeKey may reorder the heap.
    const size_t p = c.queue->PositionOf(i);
    if (p == SIZE_MAX) return;
    // The counter changes before Evaluate, since a curvature speed reads it to form the new key.
    counters[i] += delta;
    c.queue->ChangeKey(p, c.speedFunction->Evaluate(i));
  });
}

}  // namespace

NHA_CircularNeighbourhood::NHA_CircularNeighbourhood(GridBase* grid, size_t radius)
    : grid(grid), halfX(0), halfY(0), halfZ(0) {
  const float r = static_cast<float>(radius);
  float m = std::max(grid->resX, grid->resY);
  // A single-slice grid leaves resZ out of the maximum, so it cannot shrink the in-plane window.
  // In 3D, radius 3 with resolutions 1, 1 and 0.5 gives halves 3, 3 and 2, a volume of 7 * 7 * 5 =
  // 245.
  if (grid->sizeZ > 1) {
    m = std::max(m, grid->resZ);
    halfZ = HalfSize(r, grid->resZ, m);
  }
  halfX = HalfSize(r, grid->resX, m);
  halfY = HalfSize(r, grid->resY, m);
}

size_t NHA_CircularNeighbourhood::Volume() const {
  return (2 * halfX + 1) * (2 * halfY + 1) * (2 * halfZ + 1);
}

void NHA_CircularNeighbourhood::XRange(size_t index, size_t& first, size_t& last) const {
  ClippedRange(index % grid->sizeX, halfX, grid->sizeX, first, last);
}

void NHA_CircularNeighbourhood::YRange(size_t index, size_t& first, size_t& last) const {
  ClippedRange((index / grid->sizeX) % grid->sizeY, halfY, grid->sizeY, first, last);
}

void NHA_CircularNeighbourhood::ZRange(size_t index, size_t& first, size_t& last) const {
  ClippedRange(index / grid->sliceSize, halfZ, grid->sizeZ, first, last);
}

float WindowScale(NHA_CircularNeighbourhood const* window) {
  return 1.0f / static_cast<float>(window->Volume());
}

NHA_CurvatureBase::NHA_CurvatureBase(NHA_Grid* grid, NHA_CircularNeighbourhood* window)
    : grid(grid), window(window) {}

void NHA_CurvatureBase::Compute(size_t index) { Count(*this, index, false); }
void NHA_CurvatureBase::Update(size_t index, int delta) { UpdateFront(*this, index, delta, false); }

NHA_CurvatureBase3D::NHA_CurvatureBase3D(NHA_Grid* grid, NHA_CircularNeighbourhood* window)
    : NHA_CurvatureBase(grid, window) {}

void NHA_CurvatureBase3D::Compute(size_t index) { Count(*this, index, true); }
void NHA_CurvatureBase3D::Update(size_t index, int delta) {
  UpdateFront(*this, index, delta, true);
}

NHA_Curvature::NHA_Curvature(NHA_Grid* grid, NHA_CircularNeighbourhood* window,
                             SpeedFunction* speedFunction, BinaryNodeHeap* queue)
    : NHA_CurvatureBase(grid, window), speedFunction(speedFunction), queue(queue) {}

// Only Update re-keys; the inherited Compute sets the counter and leaves the queue as it was.
void NHA_Curvature::Update(size_t index, int delta) { UpdateQueued(*this, index, delta, false); }

NHA_Curvature3D::NHA_Curvature3D(NHA_Grid* grid, NHA_CircularNeighbourhood* window,
                                 SpeedFunction* speedFunction, BinaryNodeHeap* queue)
    : NHA_Curvature(grid, window, speedFunction, queue) {}

void NHA_Curvature3D::Compute(size_t index) { Count(*this, index, true); }
void NHA_Curvature3D::Update(size_t index, int delta) { UpdateQueued(*this, index, delta, true); }

Lab_NHA_Curvature::Lab_NHA_Curvature(NHA_Grid* grid, NHA_CircularNeighbourhood* window,
                                     std::valarray<unsigned short>* labels)
    : NHA_CurvatureBase(grid, window), labels(labels) {}

void Lab_NHA_Curvature::Compute(size_t index) { CountLabelled(*this, index, false); }
void Lab_NHA_Curvature::Update(size_t index, int delta) {
  UpdateLabelled(*this, index, delta, false);
}

Lab_NHA_Curvature3D::Lab_NHA_Curvature3D(NHA_Grid* grid, NHA_CircularNeighbourhood* window,
                                         std::valarray<unsigned short>* labels)
    : Lab_NHA_Curvature(grid, window, labels) {}

void Lab_NHA_Curvature3D::Compute(size_t index) { CountLabelled(*this, index, true); }
void Lab_NHA_Curvature3D::Update(size_t index, int delta) {
  UpdateLabelled(*this, index, delta, true);
}

NHA_MeanCurvatureForce::NHA_MeanCurvatureForce(int const* counters, float scale)
    : counters(counters), scale(scale) {}

// With V = 9, a count of 5 gives about 0.056 and 4 about -0.056. The scale ignores clipping: a
// corner voxel's window then holds only 4 voxels, so its force stays negative however full the
// window is.
float NHA_MeanCurvatureForce::Evaluate(size_t index) {
  return static_cast<float>(counters[index]) * scale - 0.5f;
}

MeanCurvatureSpeedFunction::MeanCurvatureSpeedFunction(MeanCurvatureForce* force, float weight)
    : force(force), weight(weight) {}

float MeanCurvatureSpeedFunction::Evaluate(size_t index) { return CurvatureTerm(index); }

}  // namespace ormo::fls
