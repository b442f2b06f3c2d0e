#include "edge_kernel.h"

#include <algorithm>

namespace ormo::edge {

int PositiveSum(const int* coefficients, int n) {
  int s = 0;
  for (int i = 0; i < n; ++i)
    if (coefficients[i] > 0) s += coefficients[i];
  return s;
}

namespace {

const float* TapRow(const Tap& t, const RowWindow& window, size_t x0) {
  return window.rows[t.dz + 1][t.dy + 1] + x0 + t.dx;
}

}  // namespace

void SumMaskRow(const Mask& mask, const RowWindow& window, size_t x0, size_t n, float* acc) {
  std::fill(acc, acc + n, 0.0f);
  // Four taps per pass over the row, added one after the other, so every voxel sees the taps'
  // additions in mask order while the row is loaded and stored a quarter as often.
  size_t t = 0;
  for (; t + 4 <= mask.size(); t += 4) {
    const float* __restrict p0 = TapRow(mask[t], window, x0);
    const float* __restrict p1 = TapRow(mask[t + 1], window, x0);
    const float* __restrict p2 = TapRow(mask[t + 2], window, x0);
    const float* __restrict p3 = TapRow(mask[t + 3], window, x0);
    const float w0 = mask[t].weight, w1 = mask[t + 1].weight, w2 = mask[t + 2].weight,
                w3 = mask[t + 3].weight;
    float* __restrict a = acc;
    for (size_t i = 0; i < n; ++i) {
      float s = a[i];
      s += w0 * p0[i];
      s += w1 * p1[i];
      s += w2 * p2[i];
      s += w3 * p3[i];
      a[i] = s;
    }
  }
  for (; t < mask.size(); ++t) {
    const float* __restrict p = TapRow(mask[t], window, x0);
    const float w = mask[t].weight;
    float* __restrict a = acc;
    for (size_t i = 0; i < n; ++i) a[i] += w * p[i];
  }
}

}  // namespace ormo::edge
