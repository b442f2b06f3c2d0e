/*
 * Grows a marker image under (or above) a mask by repeated in-place scans. SweepReconstruction
 * runs six directional passes per round, and SweepPass combines a voxel with the neighbour visited
 * just before it, then holds the result to the mask. SweepDilation and SweepErosion choose the
 * operator pair; Fillhole and ImposeMinima build a marker and a mask for the erosion. The loop
 * ends after a round in which no pass reports a change.
 */
#pragma once
// The face-connected reconstruction as it was before the queue: rounds of the six directional
// passes until a round changes nothing, and hole filling and minima imposition on top of it.
// The reference that the queue-based form must match voxel for voxel, bit for bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "image3d.h"
#include "morphology/dilation.h"

namespace ormo_ref {

using namespace ormo;

// Two NaNs count as equal: by plain comparison a voxel that stays NaN would report a change in
// every round and the loop would not end.
template <class T>
inline bool SweepDiffers(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return !(a == b) && !(std::isnan(a) && std::isnan(b));
  else
    return a != b;
}

template <class T, class Op1, class Op2>
bool SweepPass(const T* mask, T* out, std::int64_t start, std::int64_t neighbour, size_t countX,
               size_t countY, size_t countZ, std::int64_t rowSkip, std::int64_t planeSkip,
               std::int64_t dir, Op1 op1, Op2 op2) {
  if (countX == 0 || countY == 0 || countZ == 0) return false;
  bool changed = false;
  // i and n move in step, so out[n] already holds this pass's result and a value can cross a whole
  // line in one pass. For 4 x 3 x 2 voxels, +x visits 1..3, stands at 4 and skips 1 to reach 5; +y
  // visits 4..11, then skips a row from 12 to 16.
  std::int64_t i = start, n = neighbour;
  for (size_t z = 0; z < countZ; ++z) {
    for (size_t y = 0; y < countY; ++y) {
      for (size_t x = 0; x < countX; ++x, i += dir, n += dir) {
        const T v = out[i];
        const T w = op2(op1(v, out[n]), mask[i]);
        out[i] = w;
        changed |= SweepDiffers(w, v);
      }
      i += dir * rowSkip;
      n += dir * rowSkip;
    }
    i += dir * planeSkip;
    n += dir * planeSkip;
  }
  return changed;
}

// out = marker, then rounds of the passes +x, +y, +z, -x, -y, -z. rounds, when given, receives
// the number of rounds run.
template <class T, class Op1, class Op2>
void SweepReconstruction(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                         Op1 op1, Op2 op2, size_t* rounds = nullptr) {
  // Copied before out is overwritten, so out may be the mask image itself.
  const Image3d<T> m = mask;
  out = marker;
  const size_t sx = out.GetSizeX(), sy = out.GetSizeY(), sz = out.GetSizeZ();
  const std::int64_t N = std::int64_t(out.GetImageSize()), L = N - 1;
  const std::int64_t row = std::int64_t(sx), plane = std::int64_t(sx * sy);
  if (rounds) *rounds = 0;
  // Must come before the sizes minus one, which would wrap for a zero size.
  if (N == 0) return;
  const T* pm = m.GetFirstVoxelAddr();
  T* o = out.GetFirstVoxelAddr();
  const size_t sx1 = sx - 1, sy1 = sy - 1, sz1 = sz - 1;
  bool changed = true;
  while (changed) {
    if (rounds) ++*rounds;
    changed = false;
    changed |= SweepPass(pm, o, 1, 0, sx1, sy, sz, 1, 0, 1, op1, op2);
    changed |= SweepPass(pm, o, row, 0, sx, sy1, sz, 0, row, 1, op1, op2);
    changed |= SweepPass(pm, o, plane, 0, sx, sy, sz1, 0, 0, 1, op1, op2);
    changed |= SweepPass(pm, o, L - 1, L, sx1, sy, sz, 1, 0, -1, op1, op2);
    changed |= SweepPass(pm, o, L - row, L, sx, sy1, sz, 0, row, -1, op1, op2);
    changed |= SweepPass(pm, o, L - plane, L, sx, sy, sz1, 0, 0, -1, op1, op2);
  }
}

template <class T>
void SweepDilation(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out) {
  SweepReconstruction(marker, mask, out, maximum<T>(), minimum<T>());
}

template <class T>
void SweepErosion(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out) {
  SweepReconstruction(marker, mask, out, minimum<T>(), maximum<T>());
}

template <class T>
void Fillhole(const Image3d<T>& in, Image3d<T>& out) {
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  if (sx < 2 || sy < 2 || in.GetImageSize() == 0) {
    out = in;
    return;
  }
  bool found = false;
  T hi = T(0);
  // NaN fails *v == *v and is passed over; found lets the first number in even when all are
  // negative.
  for (const T* v = in.GetFirstVoxelAddr(), *end = v + in.GetImageSize(); v != end; ++v)
    if (*v == *v && (!found || hi < *v)) {
      hi = *v;
      found = true;
    }
  if (!found) {
    out = in;
    return;
  }
  Image3d<T> marker;
  marker.CopyImageProperties(in);
  const bool volume = sz >= 2;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x) {
        // In a single slice z is no border, or no voxel would be left to fill.
        const bool border = x == 0 || y == 0 || x == sx - 1 || y == sy - 1 ||
                            (volume && (z == 0 || z == sz - 1));
        marker.SetVoxel(x, y, z, border ? in.GetVoxel(x, y, z) : hi);
      }
  SweepErosion(marker, in, out);
}

// Marked voxels end at 1, the others at v + 1 or higher. For {3, 5, 2} marked at the first voxel,
// the mask is {0, 6, 3} and the result {1, 6, 6}: the unmarked minimum is filled.
template <class T>
void ImposeMinima(Image3d<T>& img, const Image3d<bool>& markers) {
  constexpr T kMax = std::numeric_limits<T>::max();
  Image3d<T> marker, mask;
  marker.CopyImageProperties(img);
  mask.MakeRoom(img.GetSize());
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    if (markers.GetVoxel(i)) {
      mask.SetVoxel(i, T(0));
      marker.SetVoxel(i, T(1));
    } else {
      const T v = img.GetVoxel(i);
      // The type's maximum stays put, as adding 1 would overflow.
      mask.SetVoxel(i, v == kMax ? kMax : T(v + T(1)));
      marker.SetVoxel(i, kMax);
    }
  }
  SweepErosion(marker, mask, img);
}

}  // namespace ormo_ref
