#include "pde/fast_marching.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "pde/ls_neighbourhood.h"

namespace ormo {

namespace {

constexpr float kFar = std::numeric_limits<float>::max();
constexpr size_t kNone = SIZE_MAX;

}  // namespace

// ---- heap --------------------------------------------------------------------------------------

FastMarchingHeap::FastMarchingHeap(const float* t, size_t voxels)
    : times(t), positions(voxels, kNone), items(nullptr), last(-1), capacity(0), growth(0) {
  growth = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(voxels / 10), 16);
  items = static_cast<size_t*>(std::malloc(static_cast<size_t>(growth) * sizeof(size_t)));
  if (!items) throw InternalException("FastMarchingHeap: Out of memory.");
  capacity = growth;
}

FastMarchingHeap::~FastMarchingHeap() {
  std::free(items);
}

void FastMarchingHeap::Swap(size_t a, size_t b) {
  positions[items[a]] = b;
  positions[items[b]] = a;
  std::swap(items[a], items[b]);
}

void FastMarchingHeap::Push(size_t voxel) {
  if (last + 1 == capacity) {
    const std::ptrdiff_t grown = capacity + growth;
    void* more = std::realloc(items, static_cast<size_t>(grown) * sizeof(size_t));
    if (!more) throw InternalException("FastMarchingHeap: Out of memory.");
    items = static_cast<size_t*>(more);
    capacity = grown;
  }
  ++last;
  items[last] = voxel;
  positions[voxel] = static_cast<size_t>(last);
  SiftUp(static_cast<size_t>(last));
}

size_t FastMarchingHeap::Pop() {
  if (last < 0) return kNone;
  const size_t r = items[0];
  positions[r] = kNone;
  items[0] = items[last];
  if (last > 0) positions[items[0]] = 0;
  --last;
  if (last >= 0) SiftDown(0);
  return r;
}

void FastMarchingHeap::Update(size_t voxel) {
  const size_t slot = positions[voxel];
  if (slot == kNone)
    Push(voxel);
  else
    SiftUp(slot);
}

void FastMarchingHeap::SiftUp(size_t k) {
  while (k > 0) {
    const size_t p = (k - 1) / 2;
    if (!Greater(p, k)) return;
    Swap(p, k);
    k = p;
  }
}

void FastMarchingHeap::SiftDown(size_t k) {
  const size_t end = static_cast<size_t>(last + 1);
  size_t c = 2 * k + 2;
  while (c < end) {
    if (Greater(c, c - 1)) --c;
    if (!Greater(k, c)) return;
    Swap(k, c);
    k = c;
    c = 2 * k + 2;
  }
  if (c == end && Greater(k, c - 1)) Swap(k, c - 1);
}

// ---- upwind roots ------------------------------------------------------------------------------

float SolveOneAxis(float t, float h, float F) {
  return t + h / F;
}

float SolveTwoAxes(float ta, float tb, float ha, float hb, float F) {
  const float ha2 = ha * ha, hb2 = hb * hb;
  const float d = ta - tb;
  return (ha2 * tb + hb2 * ta + ha * hb * std::sqrt((ha2 + hb2) / (F * F) - d * d)) / (ha2 + hb2);
}

float SolveThreeAxes(float tx, float ty, float tz, float hx, float hy, float hz, float F) {
  const float wx = 1 / (hx * hx), wy = 1 / (hy * hy), wz = 1 / (hz * hz);
  const float a = wx + wy + wz;
  const float b = -2 * (wx * tx + wy * ty + wz * tz);
  const float c = wx * tx * tx + wy * ty * ty + wz * tz * tz - 1 / (F * F);
  return (std::sqrt(b * b - 4 * a * c) - b) / (2 * a);
}

// ---- routines ----------------------------------------------------------------------------------

namespace {

// The axis value of a neighbour pair: the smaller Known time, or none.
struct AxisValue {
  bool known = false;
  float t = 0;
};

AxisValue Axis(const float* times, const unsigned char* flags, size_t a, size_t b) {
  const FastMarchingOrder order;
  const bool ka = flags[a] == Known, kb = flags[b] == Known;
  if (ka && kb) return {true, order.Value(order.Greater(times + b, times + a) ? times[a] : times[b])};
  if (ka) return {true, order.Value(times[a])};
  if (kb) return {true, order.Value(times[b])};
  return {};
}

void Accept(float candidate, float* times, FastMarchingHeap& heap, unsigned char* flags,
            size_t q) {
  const FastMarchingOrder order;
  if (!(candidate < order.Value(times[q]))) return;
  times[q] = times[q] < 0 ? -candidate : candidate;
  if (flags[q] == Far) {
    flags[q] = Trial;
    heap.Push(q);
  } else {
    heap.Update(q);
  }
}

}  // namespace

void FastMarchingRoutines2D::GetNeighbours(size_t* out, size_t index,
                                           const Vector3d<size_t>& size) const {
  GetFourNeighbours(out, index, size);
}

void FastMarchingRoutines3D::GetNeighbours(size_t* out, size_t index,
                                           const Vector3d<size_t>& size) const {
  GetSixNeighbours(out, index, size);
}

void FastMarchingRoutines2D::UpdateVoxel(float* times, float F, const Vector3d<float>& h,
                                         FastMarchingHeap& heap, unsigned char* flags, size_t q,
                                         const size_t* m) const {
  const AxisValue x = Axis(times, flags, m[0], m[1]), y = Axis(times, flags, m[2], m[3]);
  float candidate;
  if (x.known && y.known)
    candidate = SolveTwoAxes(x.t, y.t, h.x, h.y, F);
  else if (x.known)
    candidate = SolveOneAxis(x.t, h.x, F);
  else if (y.known)
    candidate = SolveOneAxis(y.t, h.y, F);
  else
    return;
  Accept(candidate, times, heap, flags, q);
}

void FastMarchingRoutines3D::UpdateVoxel(float* times, float F, const Vector3d<float>& h,
                                         FastMarchingHeap& heap, unsigned char* flags, size_t q,
                                         const size_t* m) const {
  const AxisValue x = Axis(times, flags, m[0], m[1]), y = Axis(times, flags, m[2], m[3]);
  const AxisValue z = Axis(times, flags, m[4], m[5]);
  const int which = (x.known ? 1 : 0) | (y.known ? 2 : 0) | (z.known ? 4 : 0);
  float candidate;
  switch (which) {
    case 1: candidate = SolveOneAxis(x.t, h.x, F); break;
    case 2: candidate = SolveOneAxis(y.t, h.y, F); break;
    case 4: candidate = SolveOneAxis(z.t, h.z, F); break;
    case 3: candidate = SolveTwoAxes(x.t, y.t, h.x, h.y, F); break;
    case 5: candidate = SolveTwoAxes(x.t, z.t, h.x, h.z, F); break;
    case 6: candidate = SolveTwoAxes(y.t, z.t, h.y, h.z, F); break;
    case 7: candidate = SolveThreeAxes(x.t, y.t, z.t, h.x, h.y, h.z, F); break;
    default: return;
  }
  Accept(candidate, times, heap, flags, q);
}

// ---- the marching loop -------------------------------------------------------------------------

namespace {

std::vector<size_t> SeedIndices(const std::vector<Vector3d<size_t>>& seeds,
                                const Vector3d<size_t>& size, const char* who) {
  std::vector<size_t> indices;
  indices.reserve(seeds.size());
  for (const Vector3d<size_t>& s : seeds) {
    if (s.x >= size.x || s.y >= size.y || s.z >= size.z)
      throw InternalException(std::string(who) + ": A seed lies outside the image.");
    indices.push_back(s.x + size.x * (s.y + size.y * s.z));
  }
  return indices;
}

Vector3d<float> SpacingOf(const Image3d<float>& img) {
  const Vector3d<float> r = img.GetResolution().GetRes();
  return Vector3d<float>(1 / r.x, 1 / r.y, 1 / r.z);
}

// speed(n) gives the speed of voxel n, allowed(n) whether the front may enter it.
template <class Routines, class Speed, class Allowed>
void March(Image3d<float>& out, const std::vector<size_t>& seeds, Routines routines, Speed speed,
           Allowed allowed) {
  const size_t n = out.GetImageSize();
  float* times = out.begin();
  FastMarchingHeap heap(times, n);
  std::vector<unsigned char> flags(n, Far);
  for (size_t i = 0; i < n; ++i) times[i] = kFar;
  std::cout << "Inserting Seed Points\n";
  for (size_t i : seeds) {
    times[i] = 0;
    flags[i] = Known;
    heap.Push(i);
  }
  const Vector3d<float> res = SpacingOf(out);
  const Vector3d<size_t> sz = out.GetSize();
  size_t neighbors[6], neighbors2[6];
  for (size_t p = heap.Pop(); p != kNone; p = heap.Pop()) {
    flags[p] = Known;
    routines.GetNeighbours(neighbors, p, sz);
    for (size_t k = 0; k < routines.count; ++k) {
      const size_t q = neighbors[k];
      if (flags[q] == Known || !allowed(q)) continue;
      routines.GetNeighbours(neighbors2, q, sz);
      routines.UpdateVoxel(times, speed(q), res, heap, flags.data(), q, neighbors2);
    }
  }
}

}  // namespace

template <class S, class T>
void FastMarchingMethod(Image3d<S>& speed, Image3d<T>& times,
                        std::vector<Vector3d<size_t>>& seeds) {
  const std::vector<size_t> indices = SeedIndices(seeds, speed.GetSize(), "FastMarchingMethod");
  // The speed is read while the times are written: one image serving as both is read from a copy.
  Image3d<S> copy;
  if (static_cast<const void*>(&speed) == static_cast<const void*>(&times)) copy = speed;
  const Image3d<S>& F = copy.GetImageSize() ? copy : speed;
  std::cout << "Making Room for Output Image\n";
  times.SetOffset(F.GetOffset());
  times.SetResolution(F.GetResolution());
  times.MakeRoom(F.GetSize());
  const S* f = F.begin();
  auto speedOf = [f](size_t q) { return static_cast<float>(f[q]); };
  auto everywhere = [](size_t) { return true; };
  if (F.GetSizeZ() < 2)
    March(times, indices, FastMarchingRoutines2D(), speedOf, everywhere);
  else
    March(times, indices, FastMarchingRoutines3D(), speedOf, everywhere);
}

template <class Routines>
void GeodesicMarch(Image3d<float>& times, const std::vector<Vector3d<size_t>>& seeds,
                   const std::set<size_t>& boundary, Routines routines) {
  const std::vector<size_t> indices = SeedIndices(seeds, times.GetSize(), "GeodesicMarch");
  // A bitmap answers the membership tests of the set in constant time.
  std::vector<bool> forbidden(times.GetImageSize(), false);
  for (size_t i : boundary)
    if (i < forbidden.size()) forbidden[i] = true;
  March(times, indices, routines, [](size_t) { return 1.0f; },
        [&forbidden](size_t q) { return !forbidden[q]; });
}

template void FastMarchingMethod(Image3d<float>&, Image3d<float>&, std::vector<Vector3d<size_t>>&);
template void GeodesicMarch(Image3d<float>&, const std::vector<Vector3d<size_t>>&,
                            const std::set<size_t>&, FastMarchingRoutines2D);
template void GeodesicMarch(Image3d<float>&, const std::vector<Vector3d<size_t>>&,
                            const std::set<size_t>&, FastMarchingRoutines3D);

}  // namespace ormo
