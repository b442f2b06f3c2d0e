#include "morphology/reconstruction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <queue>
#include <type_traits>
#include <utility>
#include <vector>

#include "morphology/morphology_util.h"

namespace ormo {

using morphology_detail::CheckSameSize;
using morphology_detail::Differs;
using morphology_detail::ForEachFaceNeighbour;
using morphology_detail::Unaliased;

namespace {

// The passes of a round. A voxel that a pass visits takes op2(op1(v, n), m): v its value, n the
// value of its neighbour one step back along the pass (already visited by this pass), m its mask.
// Each pass returns how many voxels it changed.

// Along x: a running scan per row, forward from x = 1 or backward from x = sx - 2.
template <class T, class Op1, class Op2>
size_t PassAlongX(const T* mask, T* out, size_t sx, size_t rows, bool forward, Op1 op1, Op2 op2) {
  if (sx < 2) return 0;
  size_t changes = 0;
  for (size_t r = 0; r < rows; ++r) {
    T* o = out + r * sx;
    const T* m = mask + r * sx;
    if (forward) {
      T last = o[0];
      for (size_t x = 1; x < sx; ++x) {
        const T v = o[x];
        last = op2(op1(v, last), m[x]);
        o[x] = last;
        changes += Differs(last, v);
      }
    } else {
      T last = o[sx - 1];
      for (size_t x = sx - 1; x-- > 0;) {
        const T v = o[x];
        last = op2(op1(v, last), m[x]);
        o[x] = last;
        changes += Differs(last, v);
      }
    }
  }
  return changes;
}

// n voxels of one layer of a pass along y or z, each combined with the voxel of the layer before
// it on the pass, at least n voxels away: the voxels of a layer do not depend on each other.
template <class T, class Op1, class Op2>
size_t PassLayer(T* __restrict o, const T* __restrict from, const T* __restrict m, size_t n,
                 Op1 op1, Op2 op2) {
  // Counted in 32 bits, which vectorise better than 64, a chunk at a time.
  size_t changes = 0;
  for (size_t start = 0; start < n; start += size_t(1) << 31) {
    const size_t end = std::min(n, start + (size_t(1) << 31));
    std::uint32_t c = 0;
    for (size_t x = start; x < end; ++x) {
      const T v = o[x];
      const T w = op2(op1(v, from[x]), m[x]);
      o[x] = w;
      c += Differs(w, v);
    }
    changes += c;
  }
  return changes;
}

// Along y (layers are rows, sy of them in each of sz blocks) or z (layers are planes, sz of them
// in one block): layer by layer from the second one in the pass's direction.
template <class T, class Op1, class Op2>
size_t PassAcross(const T* mask, T* out, size_t layer, size_t layers, size_t blocks, bool forward,
                  Op1 op1, Op2 op2) {
  size_t changes = 0;
  for (size_t b = 0; b < blocks; ++b)
    for (size_t k = 1; k < layers; ++k) {
      const size_t at = layer * (b * layers + (forward ? k : layers - 1 - k));
      const size_t from = forward ? at - layer : at + layer;
      changes += PassLayer(out + at, out + from, mask + at, layer, op1, op2);
    }
  return changes;
}

// +x, +y, +z, -x, -y, -z, as the passes of the sweeping reconstruction are ordered.
template <class T, class Op1, class Op2>
size_t Round(const T* m, T* o, size_t sx, size_t sy, size_t sz, Op1 op1, Op2 op2) {
  size_t changes = 0;
  for (const bool forward : {true, false}) {
    changes += PassAlongX(m, o, sx, sy * sz, forward, op1, op2);
    changes += PassAcross(m, o, sx, sy, sz, forward, op1, op2);
    changes += PassAcross(m, o, sx * sy, sz, 1, forward, op1, op2);
  }
  return changes;
}

// A raster scan (forward) or an anti-raster scan: each voxel takes, in turn, the pair update with
// its neighbour before it along z, along y (both for a whole row at once) and along x. Any
// sequence of pair updates after the first round keeps the fixed point it ends in; this one
// carries a value along any path that is monotone in x, y and z in one scan.
template <class T, class Op1, class Op2>
size_t Scan(const T* mask, T* out, size_t sx, size_t sy, size_t sz, bool forward, Op1 op1,
            Op2 op2) {
  const size_t plane = sx * sy, rows = sy * sz;
  size_t changes = 0;
  for (size_t n = 0; n < rows; ++n) {
    const size_t r = forward ? n : rows - 1 - n, y = r % sy, z = r / sy;
    T* o = out + r * sx;
    const T* m = mask + r * sx;
    if (forward ? z > 0 : z + 1 < sz)
      changes += PassLayer(o, forward ? o - plane : o + plane, m, sx, op1, op2);
    if (forward ? y > 0 : y + 1 < sy)
      changes += PassLayer(o, forward ? o - sx : o + sx, m, sx, op1, op2);
    changes += PassAlongX(m, o, sx, 1, forward, op1, op2);
  }
  return changes;
}

// Whether both forms of zero occur among the n voxels of a and b: which of the two a voxel ends
// with then depends on the order of the updates, and only the rounds' own order gives it.
template <class T>
bool BothZeros(const T* a, const T* b, size_t n) {
  if constexpr (std::is_floating_point_v<T>) {
    bool plus = false, minus = false;
    for (const T* p : {a, b})
      for (size_t i = 0; i < n; ++i)
        if (p[i] == T(0)) (std::signbit(p[i]) ? minus : plus) = true;
    return plus && minus;
  } else {
    (void)a, (void)b, (void)n;
    return false;
  }
}

// The voxels still to spread their value, the lowest value first for erosion and the highest
// first for dilation: one bucket per value for the types of up to 16 bits, else a heap. Drain
// hands each voxel over with the value it was queued with, also the ones pushed meanwhile.
template <class T, class Index, bool Dilate, bool Small = std::is_integral_v<T> && sizeof(T) <= 2>
class SpreadQueue {
 public:
  void Push(T v, size_t p) { heap_.emplace(v, Index(p)); }
  template <class F>
  void Drain(F f) {
    while (!heap_.empty()) {
      const std::pair<T, Index> e = heap_.top();
      heap_.pop();
      f(size_t(e.second), e.first);
    }
  }

 private:
  struct Later {
    bool operator()(const std::pair<T, Index>& a, const std::pair<T, Index>& b) const {
      return Dilate ? a.first < b.first : b.first < a.first;
    }
  };
  std::priority_queue<std::pair<T, Index>, std::vector<std::pair<T, Index>>, Later> heap_;
};

template <class T, class Index, bool Dilate>
class SpreadQueue<T, Index, Dilate, true> {
 public:
  void Push(T v, size_t p) { buckets_[size_t(v)].push_back(Index(p)); }
  template <class F>
  void Drain(F f) {
    for (size_t n = 0; n < kLevels; ++n) {
      const size_t k = Dilate ? kLevels - 1 - n : n;
      // f may push onto this very bucket.
      for (size_t j = 0; j < buckets_[k].size(); ++j) f(size_t(buckets_[k][j]), T(k));
      std::vector<Index>().swap(buckets_[k]);
    }
  }

 private:
  static constexpr size_t kLevels = size_t(std::numeric_limits<T>::max()) + 1;
  std::vector<std::vector<Index>> buckets_ = std::vector<std::vector<Index>>(kLevels);
};

// Carries on from rounds of the passes, after the first of which every voxel is clamped by its
// mask: a voxel q takes op2(op1(q, p), mask q) from a face neighbour p exactly as a pass would.
// Updates of clamped voxels only move them one way, so every order that settles ends in the one
// fixed point beyond the rounds' image, the passes' result; a NaN is never taken and never
// changes. Here the lowest values spread first (erosion; the highest for dilation): a spread
// value never passes the one it came from, so a voxel changes at most once. It starts from the
// voxels that can change a neighbour; a queued voxel that has changed since is passed over, and
// a voxel that takes the level being spread spreads it at once.
template <class Index, class T, class Op1, class Op2>
void Propagate(const T* mask, T* out, size_t sx, size_t sy, size_t sz, Op1 op1, Op2 op2) {
  const size_t row = sx, plane = sx * sy;
  auto changes = [&](size_t q, T v) { return Differs(op2(op1(out[q], v), mask[q]), out[q]); };
  SpreadQueue<T, Index, std::is_same_v<Op1, maximum<T>>> queue;
  for (size_t z = 0, p = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x, ++p) {
        const T v = out[p];
        if ((x > 0 && changes(p - 1, v)) || (x + 1 < sx && changes(p + 1, v)) ||
            (y > 0 && changes(p - row, v)) || (y + 1 < sy && changes(p + row, v)) ||
            (z > 0 && changes(p - plane, v)) || (z + 1 < sz && changes(p + plane, v)))
          queue.Push(v, p);
      }
  std::vector<Index> level;
  queue.Drain([&](size_t first, T queued) {
    if (Differs(out[first], queued)) return;
    level.push_back(Index(first));
    while (!level.empty()) {
      const size_t p = level.back();
      level.pop_back();
      const T v = out[p];
      ForEachFaceNeighbour(p, sx, sy, sz, [&](size_t q) {
        const T w = op2(op1(out[q], v), mask[q]);
        if (!Differs(w, out[q])) return;
        out[q] = w;
        if (Differs(w, v))
          queue.Push(w, q);
        else
          level.push_back(Index(q));
      });
    }
  });
}

template <class T, class Op1, class Op2>
void SweepReconstruction(const Image3d<T>& mask, Image3d<T>& out, Op1 op1, Op2 op2) {
  const size_t sx = out.GetSizeX(), sy = out.GetSizeY(), sz = out.GetSizeZ();
  const size_t N = out.GetImageSize();
  if (N == 0) return;
  const T* m = mask.GetFirstVoxelAddr();
  T* o = out.GetFirstVoxelAddr();
  const bool twoZeros = BothZeros(m, o, N);
  // The first round is the six passes themselves: it visits every voxel of an image of two or
  // more and clamps it. Then scans, which stream through memory, settle most voxels while they
  // change many, and the queue reaches the few that winding paths still change, at the cost of
  // a random access each; a bounded number of scans keeps the cost linear.
  size_t changes = Round(m, o, sx, sy, sz, op1, op2);
  for (size_t rounds = 1; changes > 0; ++rounds) {
    if (!twoZeros && (changes < N / 8 || rounds == 16)) {
      if (N <= std::numeric_limits<std::uint32_t>::max())
        Propagate<std::uint32_t>(m, o, sx, sy, sz, op1, op2);
      else
        Propagate<size_t>(m, o, sx, sy, sz, op1, op2);
      return;
    }
    changes = twoZeros ? Round(m, o, sx, sy, sz, op1, op2)
                       : Scan(m, o, sx, sy, sz, true, op1, op2) +
                             Scan(m, o, sx, sy, sz, false, op1, op2);
  }
}

struct Offsets {
  std::vector<Vector3d<int>> offset;
  std::vector<std::int64_t> linear;
};

Offsets OffsetsOf(Neighbourhood nb, const Vector3d<size_t>& size) {
  nb.offset.push_back(Vector3d<int>(0, 0, 0));
  Offsets o;
  o.offset = nb.offset;
  for (const Vector3d<int>& d : nb.offset)
    o.linear.push_back(morphology_detail::LinearOffset(d, size));
  return o;
}

// Combines voxel i with its in-image neighbours over offs, then with its mask voxel.
template <class T, class Op1, class Op2>
inline bool Update(const T* mask, T* out, std::int64_t i, std::int64_t x, std::int64_t y,
                   std::int64_t z, const Vector3d<size_t>& s, const Offsets& offs, Op1 op1,
                   Op2 op2) {
  const T v = out[i];
  T r = v;
  for (size_t k = 0; k < offs.offset.size(); ++k) {
    const Vector3d<int>& d = offs.offset[k];
    const std::int64_t xx = x + d.x, yy = y + d.y, zz = z + d.z;
    if (xx < 0 || yy < 0 || zz < 0 || xx >= std::int64_t(s.x) || yy >= std::int64_t(s.y) ||
        zz >= std::int64_t(s.z))
      continue;
    r = op1(r, out[i + offs.linear[k]]);
  }
  r = op2(r, mask[i]);
  out[i] = r;
  return Differs(r, v);
}

// One flat step of marker by nb (op reduces the window), then clamped by the mask with clamp.
template <class T, class Op, class Clamp>
void GeodesicStep(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                  const Neighbourhood& nb, Op op, Clamp clamp, const char* function) {
  CheckSameSize(marker, mask, function);
  Image3d<T> held;
  const Image3d<T>& m = Unaliased(mask, out, held);
  ReduceWindow(marker, out, nb, op);
  const T* pm = m.GetFirstVoxelAddr();
  T* po = out.GetFirstVoxelAddr();
  for (size_t i = 0; i < m.GetImageSize(); ++i) po[i] = clamp(po[i], pm[i]);
}

}  // namespace

template <class T>
void Geodesic_dilation(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                       const Neighbourhood& nb) {
  GeodesicStep(marker, mask, out, nb, maximum<T>(), minimum<T>(), "Geodesic_dilation");
}

template <class T>
void Geodesic_erosion(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                      const Neighbourhood& nb) {
  GeodesicStep(marker, mask, out, nb, minimum<T>(), maximum<T>(), "Geodesic_erosion");
}

template <class T, class Op1, class Op2>
void Reconstruction_by_DilEro(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                              Op1 op1, Op2 op2) {
  CheckSameSize(marker, mask, "Reconstruction_by_DilEro");
  Image3d<T> held;
  const Image3d<T>& m = Unaliased(mask, out, held);
  out = marker;
  SweepReconstruction(m, out, op1, op2);
}

template <class T, class Op1, class Op2>
void Reconstruction_by_DilEro(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                              const Neighbourhood& nb, Op1 op1, Op2 op2) {
  CheckSameSize(marker, mask, "Reconstruction_by_DilEro");
  Image3d<T> held;
  const Image3d<T>& m = Unaliased(mask, out, held);
  out = marker;
  Neighbourhood n_plus, n_minus;
  nb.Split(n_plus, n_minus);
  const Vector3d<size_t> s = out.GetSize();
  const Offsets before = OffsetsOf(n_minus, s), after = OffsetsOf(n_plus, s);
  const std::int64_t sx = std::int64_t(s.x), sy = std::int64_t(s.y), sz = std::int64_t(s.z);
  const T* pm = m.GetFirstVoxelAddr();
  T* po = out.GetFirstVoxelAddr();
  bool changed = true;
  while (changed) {
    changed = false;
    std::int64_t i = 0;
    for (std::int64_t z = 0; z < sz; ++z)
      for (std::int64_t y = 0; y < sy; ++y)
        for (std::int64_t x = 0; x < sx; ++x, ++i)
          changed |= Update(pm, po, i, x, y, z, s, before, op1, op2);
    i = sx * sy * sz - 1;
    for (std::int64_t z = sz - 1; z >= 0; --z)
      for (std::int64_t y = sy - 1; y >= 0; --y)
        for (std::int64_t x = sx - 1; x >= 0; --x, --i)
          changed |= Update(pm, po, i, x, y, z, s, after, op1, op2);
  }
}

template <class T>
void Reconstruction_by_dilation(const Image3d<T>& marker, const Image3d<T>& mask,
                                Image3d<T>& out) {
  CheckSameSize(marker, mask, "Reconstruction_by_dilation");
  Reconstruction_by_DilEro(marker, mask, out, maximum<T>(), minimum<T>());
}

template <class T>
void Reconstruction_by_erosion(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out) {
  CheckSameSize(marker, mask, "Reconstruction_by_erosion");
  Reconstruction_by_DilEro(marker, mask, out, minimum<T>(), maximum<T>());
}

template void Geodesic_dilation(const Image3d<unsigned char>&, const Image3d<unsigned char>&,
                                Image3d<unsigned char>&, const Neighbourhood&);
template void Geodesic_erosion(const Image3d<unsigned char>&, const Image3d<unsigned char>&,
                               Image3d<unsigned char>&, const Neighbourhood&);
#define ORMO_INST_RECONSTRUCTION_(T)                                                          \
  template void Reconstruction_by_dilation(const Image3d<T>&, const Image3d<T>&, Image3d<T>&); \
  template void Reconstruction_by_erosion(const Image3d<T>&, const Image3d<T>&, Image3d<T>&);  \
  template void Reconstruction_by_DilEro(const Image3d<T>&, const Image3d<T>&, Image3d<T>&,    \
                                         maximum<T>, minimum<T>);                              \
  template void Reconstruction_by_DilEro(const Image3d<T>&, const Image3d<T>&, Image3d<T>&,    \
                                         minimum<T>, maximum<T>);
ORMO_RECONSTRUCTION_TYPES(ORMO_INST_RECONSTRUCTION_)
template void Reconstruction_by_dilation(const Image3d<size_t>&, const Image3d<size_t>&,
                                         Image3d<size_t>&);
template void Reconstruction_by_DilEro(const Image3d<size_t>&, const Image3d<size_t>&,
                                       Image3d<size_t>&, maximum<size_t>, minimum<size_t>);
template void Reconstruction_by_DilEro(const Image3d<size_t>&, const Image3d<size_t>&,
                                       Image3d<size_t>&, minimum<size_t>, maximum<size_t>);
template void Reconstruction_by_DilEro(const Image3d<double>&, const Image3d<double>&,
                                       Image3d<double>&, minimum<double>, maximum<double>);
template void Reconstruction_by_DilEro(const Image3d<unsigned char>&,
                                       const Image3d<unsigned char>&, Image3d<unsigned char>&,
                                       const Neighbourhood&, minimum<unsigned char>,
                                       maximum<unsigned char>);
template void Reconstruction_by_DilEro(const Image3d<bool>&, const Image3d<bool>&,
                                       Image3d<bool>&, const Neighbourhood&, maximum<bool>,
                                       minimum<bool>);

}  // namespace ormo
