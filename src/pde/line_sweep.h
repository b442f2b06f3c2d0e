#pragma once
// Internal to the implicit schemes: the image lines along one axis, visited in a fixed order and
// gathered into contiguous buffers in blocks of neighbouring lines, so that the y and z sweeps
// read and write memory in order instead of jumping by a row or a slice for every value.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/blas.h"
#include "vector3d.h"

namespace ormo::pde_detail {

// The lines along axis 0 (rows, j * sx), 1 (for each z, each x: z * sx * sy + x) or 2 (columns,
// j) of an image of the given size, in that order.
struct AxisLines {
  size_t length = 0, stride = 0, count = 0, sx = 0, sy = 0;
  int axis = 0;

  AxisLines(const Vector3d<size_t>& size, int a) : sx(size.x), sy(size.y), axis(a) {
    const size_t n = size.x * size.y * size.z;
    length = a == 0 ? size.x : a == 1 ? size.y : size.z;
    stride = a == 0 ? 1 : a == 1 ? size.x : size.x * size.y;
    count = length ? n / length : 0;
  }
  size_t Start(size_t j) const {
    if (axis == 0) return j * sx;
    if (axis == 1) return (j / sx) * sx * sy + j % sx;
    return j;
  }
  // How many lines from j on start at consecutive indices (at most limit).
  size_t Run(size_t j, size_t limit) const {
    if (axis == 0) return 1;
    const size_t left = count - j;
    if (axis == 1) return std::min({limit, left, sx - j % sx});
    return std::min(limit, left);
  }
};

// For every line in order: its values are copied from `from` into a contiguous buffer, then
// solve(start, values) may change them, then store(index, value) receives each value with its
// voxel index. Lines are gathered and scattered in blocks of up to 64 neighbours.
template <class Solve, class Store, class T>
void SweepLines(const AxisLines& lines, const T* from, Solve solve, Store store) {
  const size_t L = lines.length, s = lines.stride;
  if (L == 0) return;
  const size_t blockLimit = lines.axis == 0 ? 1 : 64;
  std::vector<T> block(L * blockLimit);
  for (size_t j = 0; j < lines.count;) {
    const size_t first = lines.Start(j), nb = lines.Run(j, blockLimit);
    for (size_t k = 0; k < L; ++k) {
      const T* src = from + first + k * s;
      for (size_t b = 0; b < nb; ++b) block[b * L + k] = src[b];
    }
    for (size_t b = 0; b < nb; ++b) solve(first + b, block.data() + b * L);
    for (size_t k = 0; k < L; ++k) {
      const size_t at = first + k * s;
      for (size_t b = 0; b < nb; ++b) store(at + b, block[b * L + k]);
    }
    j += nb;
  }
}

// One right-hand side b of n values through sptsv_ (d, e overwritten); LAPACK's info.
inline int SolveSymmetricTridiagonal(size_t n, float* d, float* e, float* b) {
  const int N = static_cast<int>(n), one = 1;
  int info = 0;
  sptsv_(&N, &one, d, e, b, &N, &info);
  return info;
}

// The same through sgtsv_ with sub-diagonal dl and super-diagonal du (all overwritten).
inline int SolveTridiagonal(size_t n, float* dl, float* d, float* du, float* b) {
  const int N = static_cast<int>(n), one = 1;
  int info = 0;
  sgtsv_(&N, &one, dl, d, du, b, &N, &info);
  return info;
}

}  // namespace ormo::pde_detail
