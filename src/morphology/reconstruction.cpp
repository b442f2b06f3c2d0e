#include "morphology/reconstruction.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "morphology/morphology_util.h"

namespace ormo {

using morphology_detail::CheckSameSize;
using morphology_detail::Differs;
using morphology_detail::ForEachFaceNeighbour;
using morphology_detail::Unaliased;

namespace {

// One directional pass: countZ planes of countY rows of countX voxels, each voxel combined with
// the neighbour cursor (which trails it by one step along the pass's axis) and then with its
// mask voxel. Cursors step by dir (+1 or -1), and by rowSkip / planeSkip more after each row /
// plane. Indices, not pointers, so the cursors may step past either end after the last voxel.
template <class T, class Op1, class Op2>
bool Sweep(const T* mask, T* out, std::int64_t start, std::int64_t neighbour, size_t countX,
           size_t countY, size_t countZ, std::int64_t rowSkip, std::int64_t planeSkip,
           std::int64_t dir, Op1 op1, Op2 op2) {
  if (countX == 0 || countY == 0 || countZ == 0) return false;
  bool changed = false;
  std::int64_t i = start, n = neighbour;
  for (size_t z = 0; z < countZ; ++z) {
    for (size_t y = 0; y < countY; ++y) {
      for (size_t x = 0; x < countX; ++x, i += dir, n += dir) {
        const T v = out[i];
        const T w = op2(op1(v, out[n]), mask[i]);
        out[i] = w;
        changed |= Differs(w, v);
      }
      i += dir * rowSkip;
      n += dir * rowSkip;
    }
    i += dir * planeSkip;
    n += dir * planeSkip;
  }
  return changed;
}

// Whether both forms of zero occur among the n voxels of a and b: which of the two a voxel ends
// with then depends on the order of the updates, and only the passes' own order gives it.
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

// Carries on from a round of the passes, after which every voxel is clamped by its mask: a
// voxel q takes op2(op1(q, p), mask q) from a face neighbour p exactly as a pass would, first
// from the voxels that can still change a neighbour, then wave by wave from the voxels just
// changed. Updates of clamped voxels only move them one way, so every order that settles ends in
// the one fixed point above the round's image (below it, for erosion), the passes' result; a
// NaN is never taken and never changes, in any order.
template <class T, class Op1, class Op2>
void Propagate(const T* mask, T* out, size_t sx, size_t sy, size_t sz, Op1 op1, Op2 op2) {
  const size_t row = sx, plane = sx * sy;
  auto changes = [&](size_t q, T v) { return Differs(op2(op1(out[q], v), mask[q]), out[q]); };
  std::vector<size_t> wave, next;
  for (size_t z = 0, p = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x, ++p) {
        const T v = out[p];
        if ((x > 0 && changes(p - 1, v)) || (x + 1 < sx && changes(p + 1, v)) ||
            (y > 0 && changes(p - row, v)) || (y + 1 < sy && changes(p + row, v)) ||
            (z > 0 && changes(p - plane, v)) || (z + 1 < sz && changes(p + plane, v)))
          wave.push_back(p);
      }
  while (!wave.empty()) {
    for (const size_t p : wave) {
      const T v = out[p];
      ForEachFaceNeighbour(p, sx, sy, sz, [&](size_t q) {
        const T w = op2(op1(out[q], v), mask[q]);
        if (!Differs(w, out[q])) return;
        out[q] = w;
        next.push_back(q);
      });
    }
    wave.swap(next);
    next.clear();
  }
}

template <class T, class Op1, class Op2>
void SweepReconstruction(const Image3d<T>& mask, Image3d<T>& out, Op1 op1, Op2 op2) {
  const size_t sx = out.GetSizeX(), sy = out.GetSizeY(), sz = out.GetSizeZ();
  const std::int64_t N = std::int64_t(out.GetImageSize()), L = N - 1;
  const std::int64_t row = std::int64_t(sx), plane = std::int64_t(sx * sy);
  if (N == 0) return;
  const T* m = mask.GetFirstVoxelAddr();
  T* o = out.GetFirstVoxelAddr();
  const bool twoZeros = BothZeros(m, o, size_t(N));
  // Guard the counts: an axis of one voxel has no pass along it.
  const size_t sx1 = sx - 1, sy1 = sy - 1, sz1 = sz - 1;
  bool changed = true;
  while (changed) {
    changed = false;
    changed |= Sweep(m, o, 1, 0, sx1, sy, sz, 1, 0, 1, op1, op2);
    changed |= Sweep(m, o, row, 0, sx, sy1, sz, 0, row, 1, op1, op2);
    changed |= Sweep(m, o, plane, 0, sx, sy, sz1, 0, 0, 1, op1, op2);
    changed |= Sweep(m, o, L - 1, L, sx1, sy, sz, 1, 0, -1, op1, op2);
    changed |= Sweep(m, o, L - row, L, sx, sy1, sz, 0, row, -1, op1, op2);
    changed |= Sweep(m, o, L - plane, L, sx, sy, sz1, 0, 0, -1, op1, op2);
    // The first round visits every voxel of an image of two or more and clamps it; a value
    // that would take further rounds travels by the queue instead.
    if (changed && !twoZeros) {
      Propagate(m, o, sx, sy, sz, op1, op2);
      return;
    }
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
