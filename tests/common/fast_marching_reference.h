/*
 * Computes the arrival times of a front that spreads from seed voxels, on a regular grid with a
 * speed per voxel. FastMarchingMethod and GeodesicMarch only choose speed, barriers and
 * neighbourhood; March does the work. It pops the voxel with the smallest time, marks it Known,
 * and has UpdateVoxel solve a new time for each neighbour still open, which Accept stores if it is
 * smaller. The times array is shared: the heap orders its voxels by reading it directly, so a time
 * has to be written before the heap is told.
 */
#pragma once
// The fast marching as it was before its front kept the times of the Known neighbours: an
// indexed binary heap that compares times[items[k]] and swaps slot by slot, and a loop that
// recomputes every update from the flags and times of all face neighbours. Kept as the slow
// reference that the library's marching must match bit for bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "image3d.h"
#include "pde/ls_neighbourhood.h"

namespace ormo_test {
namespace reference {

// Start value of every voxel; one the front never reaches keeps it.
constexpr float kFar = std::numeric_limits<float>::max();
// Marks both a voxel that is not queued and a Pop from an empty heap.
constexpr size_t kNone = SIZE_MAX;
// Far voxels have not been queued yet, Trial ones wait in the heap with a time that may still
// drop, and Known ones are no longer updated. Seeds are Known from the start, even while queued.
enum Flag : unsigned char { Known = 1, Trial = 2, Far = 4 };

// Min-heap of voxel indices keyed by times, which it does not own. For a voxel queued once,
// items[positions[voxel]] == voxel; Swap keeps the two arrays in step.
class Heap {
 public:
  Heap(const float* t, size_t voxels) : times(t), positions(voxels, kNone) {}

  void Push(size_t voxel) {
    items.push_back(voxel);
    positions[voxel] = items.size() - 1;
    SiftUp(items.size() - 1);
  }
  size_t Pop() {
    if (items.empty()) return kNone;
    const size_t r = items[0];
    positions[r] = kNone;
    items[0] = items.back();
    // With a single item the last one is the popped voxel itself, whose position must stay kNone.
    if (items.size() > 1) positions[items[0]] = 0;
    items.pop_back();
    if (!items.empty()) SiftDown(0);
    return r;
  }
  // Sifts up only, so it is correct only when the time has decreased, which Accept ensures.
  void Update(size_t voxel) {
    if (positions[voxel] == kNone)
      Push(voxel);
    else
      SiftUp(positions[voxel]);
  }

 private:
  bool Greater(size_t a, size_t b) const { return times[items[a]] > times[items[b]]; }
  void Swap(size_t a, size_t b) {
    positions[items[a]] = b;
    positions[items[b]] = a;
    std::swap(items[a], items[b]);
  }
  void SiftUp(size_t k) {
    while (k > 0) {
      const size_t p = (k - 1) / 2;
      if (!Greater(p, k)) return;
      Swap(p, k);
      k = p;
    }
  }
  void SiftDown(size_t k) {
    const size_t end = items.size();
    // c is the right child; the loop runs while both children exist. On equal times the right
    // child is taken, which affects the order in which ties are popped.
    size_t c = 2 * k + 2;
    while (c < end) {
      if (Greater(c, c - 1)) --c;
      if (!Greater(k, c)) return;
      Swap(k, c);
      k = c;
      c = 2 * k + 2;
    }
    // Here a left child may exist alone: with two items, end and c are both 2 and items[1] is
    // compared only by this line.
    if (c == end && Greater(k, c - 1)) Swap(k, c - 1);
  }

  const float* times;
  std::vector<size_t> positions;
  std::vector<size_t> items;
};

inline float SolveOneAxis(float t, float h, float F) { return t + h / F; }

// Larger root T of ((T - ta) / ha)^2 + ((T - tb) / hb)^2 = 1 / F^2. With both times 0 and spacings
// and speed 1 it is sqrt(2) / 2, about 0.707. Times too far apart, such as 0 and 2 there, make the
// root's argument negative and give NaN.
inline float SolveTwoAxes(float ta, float tb, float ha, float hb, float F) {
  const float ha2 = ha * ha, hb2 = hb * hb;
  const float d = ta - tb;
  return (ha2 * tb + hb2 * ta + ha * hb * std::sqrt((ha2 + hb2) / (F * F) - d * d)) / (ha2 + hb2);
}

// The same equation with three terms, solved as a * T^2 + b * T + c = 0. Times 0 with unit
// spacings and speed give a = 3, b = 0, c = -1 and T = sqrt(12) / 6, about 0.577.
inline float SolveThreeAxes(float tx, float ty, float tz, float hx, float hy, float hz, float F) {
  const float wx = 1 / (hx * hx), wy = 1 / (hy * hy), wz = 1 / (hz * hz);
  const float a = wx + wy + wz;
  const float b = -2 * (wx * tx + wy * ty + wz * tz);
  const float c = wx * tx * tx + wy * ty * ty + wz * tz * tz - 1 / (F * F);
  return (std::sqrt(b * b - 4 * a * c) - b) / (2 * a);
}

struct AxisValue {
  bool known = false;
  float t = 0;
};

// The earlier time of the Known neighbours a and b on one axis; Trial times are ignored because
// they may still change.
inline AxisValue Axis(const float* times, const unsigned char* flags, size_t a, size_t b) {
  const bool ka = flags[a] == Known, kb = flags[b] == Known;
  if (ka && kb) return {true, times[b] > times[a] ? times[a] : times[b]};
  if (ka) return {true, times[a]};
  if (kb) return {true, times[b]};
  return {};
}

inline void Accept(float candidate, float* times, Heap& heap, unsigned char* flags, size_t q) {
  // Written as a negation so that a NaN candidate is rejected too. An infinite one, as from speed
  // 0, also fails against kFar.
  if (!(candidate < times[q])) return;
  times[q] = times[q] < 0 ? -candidate : candidate;
  if (flags[q] == Far) {
    flags[q] = Trial;
    heap.Push(q);
  } else {
    heap.Update(q);
  }
}

// slices2D: march with the four in-slice neighbours, else with six.
inline void UpdateVoxel(bool slices2D, float* times, float F, const ormo::Vector3d<float>& h,
                        Heap& heap, unsigned char* flags, size_t q, const size_t* m) {
  // m holds the neighbours in pairs by axis: x, y, then z. Entries 4 and 5 are not filled for
  // slices2D and must not be read there.
  const AxisValue x = Axis(times, flags, m[0], m[1]), y = Axis(times, flags, m[2], m[3]);
  float candidate;
  if (slices2D) {
    if (x.known && y.known)
      candidate = SolveTwoAxes(x.t, y.t, h.x, h.y, F);
    else if (x.known)
      candidate = SolveOneAxis(x.t, h.x, F);
    else if (y.known)
      candidate = SolveOneAxis(y.t, h.y, F);
    else
      return;
  } else {
    const AxisValue z = Axis(times, flags, m[4], m[5]);
    // One bit per axis, x = 1, y = 2, z = 4; x and z known give 5, the two-axis solution with h.x
    // and h.z.
    const int which = (x.known ? 1 : 0) | (y.known ? 2 : 0) | (z.known ? 4 : 0);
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
  }
  Accept(candidate, times, heap, flags, q);
}

// The marching loop into out (already sized): speed(q) the speed of voxel q, allowed(q) whether
// the front may enter it. Seeds must lie inside the image.
template <class Speed, class Allowed>
void March(ormo::Image3d<float>& out, const std::vector<ormo::Vector3d<size_t>>& seeds,
           bool slices2D, Speed speed, Allowed allowed) {
  const size_t n = out.GetImageSize();
  const ormo::Vector3d<size_t> sz = out.GetSize();
  float* times = out.begin();
  Heap heap(times, n);
  std::vector<unsigned char> flags(n, Far);
  for (size_t i = 0; i < n; ++i) times[i] = kFar;
  for (const ormo::Vector3d<size_t>& s : seeds) {
    // x runs fastest: in a 4 x 3 x 2 image seed (1, 2, 1) has index 1 + 4 * (2 + 3 * 1) = 21.
    const size_t i = s.x + sz.x * (s.y + sz.y * s.z);
    // Set before Push, which compares times. Seeds are not checked against allowed.
    times[i] = 0;
    flags[i] = Known;
    heap.Push(i);
  }
  const ormo::Vector3d<float> r = out.GetResolution().GetRes();
  // Voxel spacing is the inverse of the resolution: 0.5 voxels per unit gives a spacing of 2.
  const ormo::Vector3d<float> h(1 / r.x, 1 / r.y, 1 / r.z);
  const size_t count = slices2D ? 4 : 6;
  size_t neighbors[6], neighbors2[6];
  const auto neighbours = [&](size_t* o, size_t i) {
    if (slices2D)
      GetFourNeighbours(o, i, sz);
    else
      GetSixNeighbours(o, i, sz);
  };
  for (size_t p = heap.Pop(); p != kNone; p = heap.Pop()) {
    flags[p] = Known;
    neighbours(neighbors, p);
    for (size_t k = 0; k < count; ++k) {
      const size_t q = neighbors[k];
      if (flags[q] == Known || !allowed(q)) continue;
      neighbours(neighbors2, q);
      UpdateVoxel(slices2D, times, speed(q), h, heap, flags.data(), q, neighbors2);
    }
  }
}

// FastMarchingMethod: times takes the speed image's offset, resolution and size.
inline void FastMarchingMethod(const ormo::Image3d<float>& speed, ormo::Image3d<float>& times,
                               const std::vector<ormo::Vector3d<size_t>>& seeds) {
  // March takes spacing and size from times, so these must be set first. times must be a different
  // image from speed, since March overwrites it before reading speeds.
  times.SetOffset(speed.GetOffset());
  times.SetResolution(speed.GetResolution());
  times.MakeRoom(speed.GetSize());
  const float* f = speed.begin();
  March(times, seeds, speed.GetSizeZ() < 2, [f](size_t q) { return f[q]; },
        [](size_t) { return true; });
}

// GeodesicMarch into the already sized times image, with four neighbours when slices2D.
inline void GeodesicMarch(ormo::Image3d<float>& times,
                          const std::vector<ormo::Vector3d<size_t>>& seeds,
                          const std::set<size_t>& boundary, bool slices2D) {
  // At speed 1 the times are distances in the units of the spacing. Boundary voxels keep kFar
  // unless they are seeds.
  March(times, seeds, slices2D, [](size_t) { return 1.0f; },
        [&boundary](size_t q) { return boundary.find(q) == boundary.end(); });
}

}  // namespace reference
}  // namespace ormo_test
