#include "morphology/reconstruction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "morphology/morphology_util.h"

namespace ormo {

using morphology_detail::CheckSameSize;
using morphology_detail::Differs;
using morphology_detail::Unaliased;

namespace {

// The passes of a round. A voxel that a pass visits takes op2(op1(v, n), m): v its value, n the
// value of its neighbour one step back along the pass (already visited by this pass), m its mask.
// Each pass returns how many voxels it changed.

// Along x: a running scan of one row, forward from x = 1 or backward from x = sx - 2.
template <class T, class Op1, class Op2>
size_t PassAlongX(const T* m, T* o, size_t sx, bool forward, Op1 op1, Op2 op2) {
  if (sx < 2) return 0;
  size_t changes = 0;
  T last = forward ? o[0] : o[sx - 1];
  for (size_t k = 1; k < sx; ++k) {
    const size_t x = forward ? k : sx - 1 - k;
    const T v = o[x];
    last = op2(op1(v, last), m[x]);
    o[x] = last;
    changes += Differs(last, v);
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

// +x, +y, +z, -x, -y, -z, the passes of the sweeping reconstruction, a plane at a time and within
// it a row at a time, which gives the same values: along x a row depends on itself only, along y
// on the row before it in its plane, and along z the plane takes the pass once its own rows have
// taken the passes along x and y, from the plane before it, which has taken all three.
template <class T, class Op1, class Op2>
size_t Round(const T* m, T* o, size_t sx, size_t sy, size_t sz, Op1 op1, Op2 op2) {
  const size_t plane = sx * sy;
  size_t changes = 0;
  for (const bool forward : {true, false})
    for (size_t j = 0; j < sz; ++j) {
      const size_t z = forward ? j : sz - 1 - j;
      T* op = o + z * plane;
      const T* mp = m + z * plane;
      for (size_t k = 0; k < sy; ++k) {
        const size_t y = forward ? k : sy - 1 - k;
        T* row = op + y * sx;
        const T* mrow = mp + y * sx;
        changes += PassAlongX(mrow, row, sx, forward, op1, op2);
        if (k > 0) changes += PassLayer(row, forward ? row - sx : row + sx, mrow, sx, op1, op2);
      }
      if (j > 0) changes += PassLayer(op, forward ? op - plane : op + plane, mp, plane, op1, op2);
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
    changes += PassAlongX(m, o, sx, forward, op1, op2);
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
// first for dilation: one bucket per value of the image's span (Buckets), else a radix heap over
// the values' order-preserving bit patterns (a spread value never passes the level being
// spread, so keys only grow). Drain hands each voxel over with the value it was queued with,
// also the ones pushed meanwhile. NaN is never queued.
template <class T, class Index, bool Dilate, bool Buckets>
class SpreadQueue {
  using Key = std::conditional_t<sizeof(T) <= 4, std::uint32_t, std::uint64_t>;
  static constexpr int kBits = 8 * sizeof(Key);
  static constexpr Key kSign = Key(1) << (kBits - 1);

 public:
  SpreadQueue(T, T) {}
  void Push(T v, size_t p) {
    const Key k = KeyOf(v);
    buckets_[Slot(k)].emplace_back(k, Index(p));
  }
  template <class F>
  void Drain(F f) {
    for (;;) {
      if (buckets_[0].empty()) {
        int i = 1;
        while (i <= kBits && buckets_[i].empty()) ++i;
        if (i > kBits) return;
        std::vector<std::pair<Key, Index>> moved;
        moved.swap(buckets_[i]);
        last_ = moved.front().first;
        for (const auto& e : moved) last_ = std::min(last_, e.first);
        for (const auto& e : moved) buckets_[Slot(e.first)].push_back(e);
      }
      // f may push onto this very bucket.
      const std::pair<Key, Index> e = buckets_[0].back();
      buckets_[0].pop_back();
      f(size_t(e.second), ValueOf(e.first));
    }
  }

 private:
  static Key KeyOf(T v) {
    Key k;
    if constexpr (std::is_floating_point_v<T>) {
      std::memcpy(&k, &v, sizeof k);
      k = (k & kSign) ? Key(~k) : Key(k | kSign);
    } else {
      k = Key(v);
    }
    return Dilate ? Key(~k) : k;
  }
  static T ValueOf(Key k) {
    if (Dilate) k = Key(~k);
    if constexpr (std::is_floating_point_v<T>) {
      k = (k & kSign) ? Key(k & ~kSign) : Key(~k);
      T v;
      std::memcpy(&v, &k, sizeof v);
      return v;
    } else {
      return T(k);
    }
  }
  // 0 for the key of the last level taken, else 1 + the highest bit in which k differs from it.
  int Slot(Key k) const {
    const Key d = k ^ last_;
    if (d == 0) return 0;
    int bit = kBits - 1;
    while (!(d >> bit)) --bit;
    return bit + 1;
  }

  Key last_ = 0;
  std::vector<std::pair<Key, Index>> buckets_[kBits + 1];
};

// The buckets span lo .. hi, the least and greatest values of the image the queue starts from,
// which hold every value it will queue.
template <class T, class Index, bool Dilate>
class SpreadQueue<T, Index, Dilate, true> {
 public:
  SpreadQueue(T lo, T hi) {
    low_ = KeyOf(Dilate ? hi : lo);
    buckets_.resize(KeyOf(Dilate ? lo : hi) - low_ + 1);
  }
  void Push(T v, size_t p) { buckets_[KeyOf(v) - low_].push_back(Index(p)); }
  template <class F>
  void Drain(F f) {
    for (size_t n = 0; n < buckets_.size(); ++n) {
      const T v = ValueOf(low_ + n);
      // f may push onto this very bucket.
      for (size_t j = 0; j < buckets_[n].size(); ++j) f(size_t(buckets_[n][j]), v);
      std::vector<Index>().swap(buckets_[n]);
    }
  }

 private:
  static constexpr size_t kTop = std::numeric_limits<T>::max();
  static size_t KeyOf(T v) { return Dilate ? kTop - size_t(v) : size_t(v); }
  static T ValueOf(size_t k) { return T(Dilate ? kTop - k : k); }

  size_t low_ = 0;
  std::vector<std::vector<Index>> buckets_;
};

// flag[x] is set where the voxel of value from[x] would change its neighbour to[x] (mask
// toMask[x]) through the pair update.
template <class T, class Op1, class Op2>
void MarkSpreading(const T* __restrict from, const T* __restrict to, const T* __restrict toMask,
                   std::uint8_t* __restrict flag, size_t n, Op1 op1, Op2 op2) {
  for (size_t x = 0; x < n; ++x)
    flag[x] |= std::uint8_t(Differs(op2(op1(to[x], from[x]), toMask[x]), to[x]));
}

// The face neighbours of p, its position found in Index's width, whose divisions cost less
// than size_t's where the queue visits voxels one at a time.
template <class Index, class F>
inline void FaceNeighbours(Index p, Index sx, Index sy, Index sz, F f) {
  const Index r = p / sx, x = p - r * sx, z = r / sy, y = r - z * sy, plane = sx * sy;
  if (x > 0) f(size_t(p - 1));
  if (x + 1 < sx) f(size_t(p + 1));
  if (y > 0) f(size_t(p - sx));
  if (y + 1 < sy) f(size_t(p + sx));
  if (z > 0) f(size_t(p - plane));
  if (z + 1 < sz) f(size_t(p + plane));
}

// Carries on from rounds of the passes, after the first of which every voxel is clamped by its
// mask: a voxel q takes op2(op1(q, p), mask q) from a face neighbour p exactly as a pass would.
// Updates of clamped voxels only move them one way, so every order that settles ends in the one
// fixed point beyond the rounds' image, the passes' result; a NaN is never taken and never
// changes. Here the lowest values spread first (erosion; the highest for dilation): a spread
// value never passes the one it came from, so a voxel changes at most once. It starts from the
// voxels that can change a neighbour; a queued voxel that has changed since is passed over, and
// a voxel that takes the level being spread spreads it at once.
template <class Index, bool Buckets, class T, class Op1, class Op2>
void Propagate(const T* mask, T* out, size_t sx, size_t sy, size_t sz, Op1 op1, Op2 op2, T lo,
               T hi) {
  const size_t plane = sx * sy;
  SpreadQueue<T, Index, std::is_same_v<Op1, maximum<T>>, Buckets> queue(lo, hi);
  // The voxels that can change a neighbour, a row at a time.
  std::vector<std::uint8_t> flag(sx);
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y) {
      const size_t at = sx * (y + sy * z);
      const T* o = out + at;
      const T* m = mask + at;
      std::fill(flag.begin(), flag.end(), std::uint8_t(0));
      if (sx > 1) {
        MarkSpreading(o + 1, o, m, flag.data() + 1, sx - 1, op1, op2);
        MarkSpreading(o, o + 1, m + 1, flag.data(), sx - 1, op1, op2);
      }
      if (y > 0) MarkSpreading(o, o - sx, m - sx, flag.data(), sx, op1, op2);
      if (y + 1 < sy) MarkSpreading(o, o + sx, m + sx, flag.data(), sx, op1, op2);
      if (z > 0) MarkSpreading(o, o - plane, m - plane, flag.data(), sx, op1, op2);
      if (z + 1 < sz) MarkSpreading(o, o + plane, m + plane, flag.data(), sx, op1, op2);
      for (size_t x = 0; x < sx; ++x)
        if (flag[x]) queue.Push(o[x], at + x);
    }
  std::vector<Index> level;
  queue.Drain([&](size_t first, T queued) {
    if (Differs(out[first], queued)) return;
    level.push_back(Index(first));
    while (!level.empty()) {
      const size_t p = level.back();
      level.pop_back();
      const T v = out[p];
      FaceNeighbours(Index(p), Index(sx), Index(sy), Index(sz), [&](size_t q) {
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
  // make updates numbering a third of the voxels or more (a voxel may take one per pass), and
  // the queue reaches the few that winding paths still change, at the cost of a random access
  // each; a bounded number of scans keeps the cost linear.
  size_t changes = Round(m, o, sx, sy, sz, op1, op2);
  for (size_t rounds = 1; changes > 0; ++rounds) {
    if (!twoZeros && (changes < N / 3 || rounds == 16)) {
      // Buckets for the types of up to 16 bits where the image spans no more values than it has
      // voxels: a bucket for every value would cost a small image more than its own work.
      const bool narrow = N <= std::numeric_limits<std::uint32_t>::max();
      if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        T lo = o[0], hi = o[0];
        for (size_t i = 1; i < N; ++i) {
          lo = std::min(lo, o[i]);
          hi = std::max(hi, o[i]);
        }
        if (narrow && size_t(hi) - size_t(lo) < N) {
          Propagate<std::uint32_t, true>(m, o, sx, sy, sz, op1, op2, lo, hi);
          return;
        }
      }
      if (narrow)
        Propagate<std::uint32_t, false>(m, o, sx, sy, sz, op1, op2, T(), T());
      else
        Propagate<size_t, false>(m, o, sx, sy, sz, op1, op2, T(), T());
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
