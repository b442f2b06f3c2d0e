#include "edges/edge_kernel.h"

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

// Adds K taps starting at tap t to acc, one after the other for every voxel, so each voxel sees
// the additions in mask order while the row is loaded and stored once per K taps.
template <size_t K>
inline void AddTaps(const Mask& mask, size_t t, const RowWindow& window, size_t x0, size_t n,
                    float* __restrict acc) {
  const float* p[K];
  float w[K];
  for (size_t k = 0; k < K; ++k) {
    p[k] = TapRow(mask[t + k], window, x0);
    w[k] = mask[t + k].weight;
  }
  for (size_t i = 0; i < n; ++i) {
    float s = acc[i];
    for (size_t k = 0; k < K; ++k) s += w[k] * p[k][i];
    acc[i] = s;
  }
}

}  // namespace

// Wider vectors where the processor has them; the same additions in the same order either way.
__attribute__((target_clones("avx2", "default")))
void SumMaskRow(const Mask& mask, const RowWindow& window, size_t x0, size_t n, float* acc) {
  std::fill(acc, acc + n, 0.0f);
  size_t t = 0;
  for (; t + 8 <= mask.size(); t += 8) AddTaps<8>(mask, t, window, x0, n, acc);
  if (t + 4 <= mask.size()) {
    AddTaps<4>(mask, t, window, x0, n, acc);
    t += 4;
  }
  for (; t < mask.size(); ++t) AddTaps<1>(mask, t, window, x0, n, acc);
}

}  // namespace ormo::edge
