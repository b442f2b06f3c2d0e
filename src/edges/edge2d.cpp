#include "edges/edge2d.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "edges/edge_kernel.h"
#include "edges/edge_masks.h"

namespace ormo {

namespace {

using edge::Mask;

// Masks from tables of 3x3 coefficients, tapped in the order of the coefficients.
template <class C, size_t N>
std::vector<Mask> Masks2D(const int* const (&tables)[N]) {
  std::vector<Mask> masks(N);
  for (size_t m = 0; m < N; ++m)
    for (int k = 0; k < 9; ++k) edge::AddTap<C>(masks[m], k / 3 - 1, k % 3 - 1, 0, tables[m][k]);
  return masks;
}

template <class C>
void ApplyCompassMasks2D(const Image3d<C>& in, Image3d<C>& out, const int (&table)[8][9]) {
  const int* const tables[8] = {table[0], table[1], table[2], table[3],
                                table[4], table[5], table[6], table[7]};
  edge::ApplyCompassMasks(in, out, Masks2D<C>(tables), edge::PositiveSum(table[0], 9), false);
}

// 8- and 16-bit voxels: every float sum of the masks is an integer below 2^24, exact in any
// order, so the sums are formed in int and the rest of the rule follows in the same float and
// double steps.
template <class C>
constexpr bool kIntegerSums = std::is_same_v<C, unsigned char> || std::is_same_v<C, unsigned short>;

// Calls row(above, at, below, target, n) for every row y = 1 .. Y - 2 of every slice, with
// pointers at x = 0 of rows y - 1, y, y + 1 of in and at x = 1 of row y of out; n = X - 2 voxels
// are computed, target[i] from the columns i, i + 1 and i + 2.
template <class C, class Row>
void ForInnerRows(const Image3d<C>& in, Image3d<C>& out, Row&& row) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  if (X < 3 || Y < 3) return;
  for (size_t z = 0; z < Z; ++z)
    for (size_t y = 1; y + 1 < Y; ++y)
      row(in.GetVoxelAddr(0, y - 1, z), in.GetVoxelAddr(0, y, z), in.GetVoxelAddr(0, y + 1, z),
          out.GetVoxelAddr(1, y, z), X - 2);
}

// r = trunc(sqrt(m) + 0.5), bounded by top, for m[0 .. n-1] >= 0. sqrt + 0.5 in double rounded
// to float equals the float sum here: every m is 0 or at least 1/16 and below 2^36, so the double
// sum is exact. sqrtf of each value, four at a time where SSE2 has it (the library call that sets
// errno keeps the compiler from doing so).
inline void RoundedRoots(const float* m, int* r, size_t n, int top) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128i bound = _mm_set1_epi32(top);
  for (; i + 4 <= n; i += 4) {
    const __m128i t = _mm_cvttps_epi32(_mm_add_ps(_mm_sqrt_ps(_mm_loadu_ps(m + i)), half));
    // min(t, top) for non-negative t, without SSE4.1.
    const __m128i over = _mm_cmpgt_epi32(t, bound);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i),
                     _mm_or_si128(_mm_and_si128(over, bound), _mm_andnot_si128(over, t)));
  }
#endif
  for (; i < n; ++i) r[i] = std::min(static_cast<int>(std::sqrt(m[i]) + 0.5f), top);
}

template <class C>
void SobelMagnitude2D(const Image3d<C>& in, Image3d<C>& out) {
  if constexpr (kIntegerSums<C>) {
    std::vector<float> magnitude(in.GetSizeX());
    std::vector<int> response(in.GetSizeX());
    ForInnerRows(in, out, [&](const C* __restrict a, const C* __restrict m, const C* __restrict b,
                              C* __restrict o, size_t n) {
      float* __restrict q = magnitude.data();
      for (size_t i = 0; i < n; ++i) {
        const int gx = (int(a[i + 2]) + 2 * int(m[i + 2]) + int(b[i + 2])) -
                       (int(a[i]) + 2 * int(m[i]) + int(b[i]));
        const int gy = (int(b[i]) + 2 * int(b[i + 1]) + int(b[i + 2])) -
                       (int(a[i]) + 2 * int(a[i + 1]) + int(a[i + 2]));
        // The quotients by 4 are exact, as in double.
        const float fx = static_cast<float>(gx) * 0.25f, fy = static_cast<float>(gy) * 0.25f;
        const float sx = fx * fx, sy = fy * fy;
        q[i] = sx + sy;
      }
      RoundedRoots(q, response.data(), n, std::numeric_limits<C>::max());
      const int* __restrict r = response.data();
      for (size_t i = 0; i < n; ++i) o[i] = static_cast<C>(r[i]);
    });
  } else {
    const int* const tables[2] = {edge::SobelMaskX2D, edge::SobelMaskY2D};
    edge::ApplyGradientMasks(in, out, Masks2D<C>(tables), 4.0, false);
  }
}

template <class C>
void LaplaceResponse2D(const Image3d<C>& in, Image3d<C>& out) {
  if constexpr (kIntegerSums<C>) {
    ForInnerRows(in, out, [](const C* __restrict a, const C* __restrict m, const C* __restrict b,
                             C* __restrict o, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        const int L =
            -4 * int(m[i + 1]) + int(m[i + 2]) + int(m[i]) + int(b[i + 1]) + int(a[i + 1]);
        const int r = L < 0 ? -L : L;
        o[i] = static_cast<C>(std::min(r, static_cast<int>(std::numeric_limits<C>::max())));
      }
    });
  } else {
    Mask mask;
    edge::AddTap<C>(mask, 0, 0, 0, -4);
    for (const int d : {1, -1}) edge::AddTap<C>(mask, d, 0, 0, 1);
    for (const int d : {1, -1}) edge::AddTap<C>(mask, 0, d, 0, 1);
    edge::ApplyLaplaceMask(in, out, mask, true, false);
  }
}

template <class C>
void RobertsMagnitude2D(const Image3d<C>& in, Image3d<C>& out) {
  static constexpr edge::CornerPair kDiagonals[2] = {{{0, 0, 0}, {1, 1, 0}}, {{0, 1, 0}, {1, 0, 0}}};
  edge::ApplyRobertsPairs(in, out, kDiagonals, false);
}

}  // namespace

template <class T>
void Sobel2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { SobelMagnitude2D(i, o); });
}

template <class T>
void Prewitt2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(
      in, out, [](const auto& i, auto& o) { ApplyCompassMasks2D(i, o, edge::PrewittMasks2D); });
}

template <class T>
void Kirsch2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(
      in, out, [](const auto& i, auto& o) { ApplyCompassMasks2D(i, o, edge::KirschMasks2D); });
}

template <class T>
void Robinson2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(
      in, out, [](const auto& i, auto& o) { ApplyCompassMasks2D(i, o, edge::RobinsonMasks2D); });
}

template <class T>
void CompassSobel2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) {
    ApplyCompassMasks2D(i, o, edge::CompassSobelMasks2D);
  });
}

template <class T>
void Roberts2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { RobertsMagnitude2D(i, o); });
}

template <class T>
void Laplace2D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { LaplaceResponse2D(i, o); });
}

#define ORMO_INST_EDGE2D_(T)                                             \
  template void Sobel2D<T>(const Image3d<T>&, Image3d<T>&);              \
  template void Prewitt2D<T>(const Image3d<T>&, Image3d<T>&);            \
  template void Kirsch2D<T>(const Image3d<T>&, Image3d<T>&);             \
  template void Robinson2D<T>(const Image3d<T>&, Image3d<T>&);           \
  template void CompassSobel2D<T>(const Image3d<T>&, Image3d<T>&);       \
  template void Roberts2D<T>(const Image3d<T>&, Image3d<T>&);            \
  template void Laplace2D<T>(const Image3d<T>&, Image3d<T>&);
ORMO_EDGE_TYPES(ORMO_INST_EDGE2D_)
#undef ORMO_INST_EDGE2D_

}  // namespace ormo
