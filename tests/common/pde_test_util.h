#pragma once
// Helpers of the PDE scheme tests: dense solves of tridiagonal line systems as references.
#include <cmath>
#include <cstddef>
#include <vector>

#include "image3d.h"

namespace ormo_test {

// Solves the dense n x n system a x = b (row-major) by Gaussian elimination with partial
// pivoting, in double.
inline std::vector<double> DenseSolve(std::vector<double> a, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t c = 0; c < n; ++c) {
    size_t pivot = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
    for (size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[pivot * n + k]);
    std::swap(b[c], b[pivot]);
    for (size_t r = c + 1; r < n; ++r) {
      const double f = a[r * n + c] / a[c * n + c];
      for (size_t k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (size_t r = n; r-- > 0;) {
    double s = b[r];
    for (size_t k = r + 1; k < n; ++k) s -= a[r * n + k] * x[k];
    x[r] = s / a[r * n + r];
  }
  return x;
}

// The dense matrix of a line's diffusion operator with coupling w[i] between voxels i and i + 1
// (w has n - 1 entries), zero row sums and reflecting ends: diag * I + scale * B, where B holds
// -w off the diagonal and the sum of the row's couplings on it.
inline std::vector<double> LineMatrix(const std::vector<double>& w, double diag, double scale) {
  const size_t n = w.size() + 1;
  std::vector<double> a(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) a[i * n + i] = diag;
  for (size_t i = 0; i + 1 < n; ++i) {
    a[i * n + i + 1] -= scale * w[i];
    a[(i + 1) * n + i] -= scale * w[i];
    a[i * n + i] += scale * w[i];
    a[(i + 1) * n + i + 1] += scale * w[i];
  }
  return a;
}

// An image of x * y * z voxels, all v.
template <class T>
ormo::Image3d<T> Filled(size_t x, size_t y, size_t z, T v) {
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (T& p : img) p = v;
  return img;
}

}  // namespace ormo_test
