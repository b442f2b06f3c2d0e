#pragma once
// Internal kernels of the tensor diffusion filters and of the LOD Gaussian (tensor_diffusion.h,
// gauss_lod.h), for T = float and double: strided image lines, the AOS line system and its
// Thomas solve, the factor-once LOD solve, gradient tensors, 2x2 and 3x3 symmetric eigen
// decompositions and the CED and EED rules that turn a structure tensor into a diffusion tensor.
// None of them checks its arguments: lines of the AOS system and axes of the gradient tensor
// need at least 2 voxels, which the public functions ensure.
//
// Tensor images hold one component each: 2D Da (xx), Db (xy), Dc (yy); 3D Da (xx), Db (xy),
// Dc (xz), Dd (yy), De (yz), Df (zz).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "image3d.h"

namespace ormo::diffusion {

template <class T>
void GetLine(const T* line, T* buffer, size_t n, size_t stride) {
  for (size_t i = 0; i < n; ++i) buffer[i] = line[i * stride];
}

template <class T>
void AddLine(const T* buffer, T* line, size_t n, size_t stride) {
  for (size_t i = 0; i < n; ++i) line[i * stride] = line[i * stride] + buffer[i];
}

template <class T>
void AddLineScaled(const T* buffer, T* line, size_t n, size_t stride, T factor) {
  for (size_t i = 0; i < n; ++i) line[i * stride] = (line[i * stride] + buffer[i]) * factor;
}

// I - step M for the line: M couples neighbours i, i + 1 with p[i] + p[i + 1] and has zero row
// sums (reflecting ends). n >= 2.
template <class T>
void BuildAOSSystem(T* diag, T* upper, T* lower, const T* p, size_t n, T step, size_t stride) {
  const T k = -step;
  for (size_t i = 0; i + 1 < n; ++i) upper[i] = lower[i] = k * (p[i * stride] + p[(i + 1) * stride]);
  diag[0] = 1 - upper[0];
  for (size_t i = 1; i + 1 < n; ++i) diag[i] = 1 - upper[i] - upper[i - 1];
  diag[n - 1] = 1 - upper[n - 2];
}

// Thomas algorithm without pivoting; overwrites diag, lower and rhs.
template <class T>
void SolveTridiagonal(T* diag, const T* upper, T* lower, T* rhs, T* x, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i) {
    lower[i] = lower[i] / diag[i];
    diag[i + 1] = diag[i + 1] - lower[i] * upper[i];
  }
  for (size_t i = 1; i < n; ++i) rhs[i] = rhs[i] - lower[i - 1] * rhs[i - 1];
  x[n - 1] = rhs[n - 1] / diag[n - 1];
  for (size_t i = n - 1; i-- > 0;) x[i] = (rhs[i] - upper[i] * x[i + 1]) / diag[i];
}

// Pivots m (n) and multipliers l (n - 1) of the matrix with -tau off the diagonal, 1 + tau in
// the first and last row and 1 + 2 tau between: one implicit Euler step of the heat equation.
template <class T>
void FactorizeLODSystem(T* m, T* l, size_t n, T tau) {
  m[0] = 1 + tau;
  for (size_t i = 0; i + 1 < n; ++i) {
    l[i] = -tau / m[i];
    m[i + 1] = (m[0] + tau) + tau * l[i];
  }
  m[n - 1] = m[n - 1] - tau;
}

// Replaces the strided line y by the solution; the factors stay.
template <class T>
void SolveLODSystem(const T* m, const T* l, T* y, size_t n, T tau, size_t stride) {
  for (size_t i = 1; i < n; ++i) y[i * stride] = y[i * stride] - l[i - 1] * y[(i - 1) * stride];
  y[(n - 1) * stride] = y[(n - 1) * stride] / m[n - 1];
  for (size_t i = n - 1; i-- > 0;) y[i * stride] = (y[i * stride] + tau * y[(i + 1) * stride]) / m[i];
}

namespace detail {
// Central difference along an axis of length n with step s at coordinate c; 0 at both ends.
template <class T>
T Central(const T* u, size_t c, size_t n, size_t s) {
  return c == 0 || c + 1 >= n ? T(0) : u[s] - u[-static_cast<std::ptrdiff_t>(s)];
}
}  // namespace detail

// The outer product of the central-difference gradient in per-micron units (resolution res_a
// res_b / 4), with no difference across the border. 2D: the first slice.
template <class T>
void GradientTensor2D(const Image3d<T>& u, Image3d<T>& Da, Image3d<T>& Db, Image3d<T>& Dc) {
  const Vector3d<float> r = u.GetResolution().GetRes();
  const T fxx = r.x * r.x / 4, fxy = r.x * r.y / 4, fyy = r.y * r.y / 4;
  const size_t W = u.GetSizeX(), H = u.GetSizeY();
  for (size_t y = 0; y < H; ++y)
    for (size_t x = 0; x < W; ++x) {
      const size_t i = y * W + x;
      const T* p = u.begin() + i;
      const T dx = detail::Central(p, x, W, 1), dy = detail::Central(p, y, H, W);
      Da.begin()[i] = dx * (fxx * dx);
      Db.begin()[i] = fxy * dx * dy;
      Dc.begin()[i] = dy * (fyy * dy);
    }
}

template <class T>
void GradientTensor3D(const Image3d<T>& u, Image3d<T>& Da, Image3d<T>& Db, Image3d<T>& Dc,
                      Image3d<T>& Dd, Image3d<T>& De, Image3d<T>& Df) {
  const Vector3d<float> r = u.GetResolution().GetRes();
  const T fxx = r.x * r.x / 4, fxy = r.x * r.y / 4, fxz = r.x * r.z / 4;
  const T fyy = r.y * r.y / 4, fyz = r.y * r.z / 4, fzz = r.z * r.z / 4;
  const size_t W = u.GetSizeX(), H = u.GetSizeY(), D = u.GetSizeZ(), S = W * H;
  for (size_t z = 0; z < D; ++z)
    for (size_t y = 0; y < H; ++y)
      for (size_t x = 0; x < W; ++x) {
        const size_t i = (z * H + y) * W + x;
        const T* p = u.begin() + i;
        const T dx = detail::Central(p, x, W, 1), dy = detail::Central(p, y, H, W);
        const T dz = detail::Central(p, z, D, S);
        Da.begin()[i] = dx * (fxx * dx);
        Db.begin()[i] = fxy * dx * dy;
        Dc.begin()[i] = fxz * dx * dz;
        Dd.begin()[i] = dy * (fyy * dy);
        De.begin()[i] = fyz * dy * dz;
        Df.begin()[i] = dz * (fzz * dz);
      }
}

// Eigenvalues ascending with their eigenvectors (eigvec[2k], eigvec[2k + 1] is the k-th). A
// diagonal tensor gives the axis vectors (the smaller diagonal entry first, y first on a tie);
// otherwise r = sqrt((a - c)^2 + 4 b^2) in T and the vectors (-b, a - mu), normalised when their
// length is at least DBL_EPSILON.
template <class T>
void SymmetricEigen2D(T a, T b, T c, double eigval[2], double eigvec[4]) {
  if (b == 0) {
    const bool xFirst = a < c;
    eigval[0] = xFirst ? a : c;
    eigval[1] = xFirst ? c : a;
    eigvec[0] = xFirst ? 1 : 0;
    eigvec[1] = xFirst ? 0 : 1;
    eigvec[2] = xFirst ? 0 : 1;
    eigvec[3] = xFirst ? 1 : 0;
    return;
  }
  const T r = std::sqrt((a - c) * (a - c) + 4 * b * b);
  const T mu1 = (a + c - r) / 2, mu2 = (a + c + r) / 2;
  eigval[0] = mu1;
  eigval[1] = mu2;
  const double mus[2] = {mu1, mu2};
  for (int k = 0; k < 2; ++k) {
    double vx = -static_cast<double>(b), vy = static_cast<double>(a) - mus[k];
    const double len = std::sqrt(vx * vx + vy * vy);
    if (len >= DBL_EPSILON) {
      vx /= len;
      vy /= len;
    }
    eigvec[2 * k] = vx;
    eigvec[2 * k + 1] = vy;
  }
}

// Through LAPACK dsyev_ on the tensor widened to double: eigenvalues ascending, eigvec[3k ..
// 3k + 2] the k-th eigenvector. Throws InternalException "SymmetricEigen3D: dsyev_ failed." when
// LAPACK reports a failure.
void SymmetricEigen3D(const double tensor[6], double eigval[3], double eigvec[9]);

template <class T>
void SymmetricEigen3D(T xx, T xy, T xz, T yy, T yz, T zz, double eigval[3], double eigvec[9]) {
  const double tensor[6] = {double(xx), double(xy), double(xz), double(yy), double(yz), double(zz)};
  SymmetricEigen3D(tensor, eigval, eigvec);
}

namespace detail {
// D = sum_k lambda_k v_k v_k^T of an n x n decomposition, component (i, j).
inline double Compose(const double* v, const double* lambda, int n, int i, int j) {
  double s = 0;
  for (int k = 0; k < n; ++k) s += (lambda[k] * v[n * k + i]) * v[n * k + j];
  return s;
}

constexpr double kCoherenceConstant = 3.31488;

template <class T>
void Write2D(T& a, T& b, T& c, const double* v, const double* lambda) {
  a = static_cast<T>(Compose(v, lambda, 2, 0, 0));
  b = static_cast<T>(Compose(v, lambda, 2, 0, 1));
  c = static_cast<T>(Compose(v, lambda, 2, 1, 1));
}

template <class T>
void Write3D(T* const* d, size_t i, const double* v, const double* lambda) {
  static const int kIndex[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int k = 0; k < 6; ++k)
    d[k][i] = static_cast<T>(Compose(v, lambda, 3, kIndex[k][0], kIndex[k][1]));
}

inline double CoherenceDiffusivity(double kappa) {
  return kappa < DBL_EPSILON ? 0.01 : 0.01 + 0.99 * std::exp(-kCoherenceConstant / kappa);
}

inline double EdgeDiffusivity(double muMax, double lambda) {
  if (muMax <= DBL_EPSILON) return 1;
  const double q = muMax / lambda, q2 = q * q;
  return 1 - std::exp(-kCoherenceConstant / (q2 * q2));
}
}  // namespace detail

// Coherence-enhancing rule: the eigenvector of the smallest eigenvalue gets 0.01 + 0.99
// exp(-3.31488 / kappa) (0.01 when kappa < DBL_EPSILON), the others 0.01.
template <class T>
void CEDTensor2D(Image3d<T>& Da, Image3d<T>& Db, Image3d<T>& Dc) {
  T *a = Da.begin(), *b = Db.begin(), *c = Dc.begin();
  for (size_t i = 0, n = Da.GetImageSize(); i < n; ++i) {
    double mu[2], v[4];
    SymmetricEigen2D(a[i], b[i], c[i], mu, v);
    const double kappa = (mu[0] - mu[1]) * (mu[0] - mu[1]);
    const double lambda[2] = {detail::CoherenceDiffusivity(kappa), 0.01};
    detail::Write2D(a[i], b[i], c[i], v, lambda);
  }
}

template <class T>
void CEDTensor3D(Image3d<T>& Da, Image3d<T>& Db, Image3d<T>& Dc, Image3d<T>& Dd, Image3d<T>& De,
                 Image3d<T>& Df) {
  T* d[6] = {Da.begin(), Db.begin(), Dc.begin(), Dd.begin(), De.begin(), Df.begin()};
  for (size_t i = 0, n = Da.GetImageSize(); i < n; ++i) {
    double mu[3], v[9];
    SymmetricEigen3D(d[0][i], d[1][i], d[2][i], d[3][i], d[4][i], d[5][i], mu, v);
    const double kappa = (mu[2] - mu[1]) * (mu[2] - mu[1]) + (mu[2] - mu[0]) * (mu[2] - mu[0]) +
                         (mu[1] - mu[0]) * (mu[1] - mu[0]);
    const double lambda[3] = {detail::CoherenceDiffusivity(kappa), 0.01, 0.01};
    detail::Write3D(d, i, v, lambda);
  }
}

// Edge-enhancing rule: the eigenvector of the largest eigenvalue mu gets 1 - exp(-3.31488 /
// (mu / lambda)^4) (1 when mu <= DBL_EPSILON), the others 1.
template <class T>
void EEDTensor2D(Image3d<T>& Da, Image3d<T>& Db, Image3d<T>& Dc, T lambda) {
  T *a = Da.begin(), *b = Db.begin(), *c = Dc.begin();
  for (size_t i = 0, n = Da.GetImageSize(); i < n; ++i) {
    double mu[2], v[4];
    SymmetricEigen2D(a[i], b[i], c[i], mu, v);
    const double g[2] = {1, detail::EdgeDiffusivity(mu[1], lambda)};
    detail::Write2D(a[i], b[i], c[i], v, g);
  }
}

template <class T>
void EEDTensor3D(Image3d<T>& Da, Image3d<T>& Db, Image3d<T>& Dc, Image3d<T>& Dd, Image3d<T>& De,
                 Image3d<T>& Df, T lambda) {
  T* d[6] = {Da.begin(), Db.begin(), Dc.begin(), Dd.begin(), De.begin(), Df.begin()};
  for (size_t i = 0, n = Da.GetImageSize(); i < n; ++i) {
    double mu[3], v[9];
    SymmetricEigen3D(d[0][i], d[1][i], d[2][i], d[3][i], d[4][i], d[5][i], mu, v);
    const double g[3] = {1, 1, detail::EdgeDiffusivity(mu[2], lambda)};
    detail::Write3D(d, i, v, g);
  }
}

// One AOS step of tensor diffusion in 2D: the mixed part of the tensor (Db) explicitly on u,
// then x and y line solves with Da and Dc averaged into out; u and out are different images of
// one size, at least 2 x 2.
template <class T>
void AOSStep2D(const Image3d<T>& u, const Image3d<T>& Da, const Image3d<T>& Db,
               const Image3d<T>& Dc, Image3d<T>& out, T tau) {
  const size_t W = u.GetSizeX(), H = u.GetSizeY(), n = std::max(W, H);
  Image3d<T> g;
  g.CopyImageProperties(u);
  const T* uu = u.begin();
  const T* b = Db.begin();
  T* gg = g.begin();
  const T q = T(0.25) * tau;
  for (size_t y = 0; y < H; ++y)
    for (size_t x = 0; x < W; ++x) {
      const size_t i = y * W + x;
      if (x == 0 || y == 0 || x + 1 == W || y + 1 == H) {
        gg[i] = uu[i];
        continue;
      }
      const T s = uu[i - W - 1] * (b[i - 1] + b[i - W]) - uu[i - W + 1] * (b[i + 1] + b[i - W]) -
                  uu[i + W - 1] * (b[i - 1] + b[i + W]) + uu[i + W + 1] * (b[i + 1] + b[i + W]);
      gg[i] = uu[i] + q * s;
    }
  std::vector<T> diag(n), upper(n - 1), lower(n - 1), rhs(n), x(n);
  for (size_t y = 0; y < H; ++y) {
    const size_t start = y * W;
    std::copy(gg + start, gg + start + W, rhs.begin());
    BuildAOSSystem(diag.data(), upper.data(), lower.data(), Da.begin() + start, W, tau, 1);
    SolveTridiagonal(diag.data(), upper.data(), lower.data(), rhs.data(), out.begin() + start, W);
  }
  for (size_t c = 0; c < W; ++c) {
    GetLine(gg + c, rhs.data(), H, W);
    BuildAOSSystem(diag.data(), upper.data(), lower.data(), Dc.begin() + c, H, tau, W);
    SolveTridiagonal(diag.data(), upper.data(), lower.data(), rhs.data(), x.data(), H);
    AddLineScaled(x.data(), out.begin() + c, H, W, T(0.5));
  }
}

// The same in 3D: mixed parts Db (xy), Dc (xz), De (yz) explicitly (each pair where the voxel has
// neighbours on both sides along both axes), then x, y and z solves with Da, Dd, Df and the step
// 3 tau / 2, averaged. At least 2 voxels along every axis.
template <class T>
void AOSStep3D(const Image3d<T>& u, const Image3d<T>& Da, const Image3d<T>& Db,
               const Image3d<T>& Dc, const Image3d<T>& Dd, const Image3d<T>& De,
               const Image3d<T>& Df, Image3d<T>& out, T tau) {
  const size_t W = u.GetSizeX(), H = u.GetSizeY(), D = u.GetSizeZ(), S = W * H;
  const size_t n = std::max({W, H, D});
  Image3d<T> g;
  g.CopyImageProperties(u);
  const T* uu = u.begin();
  T* gg = g.begin();
  const T q = T(0.25) * tau;
  // Pairs (a, b) with their mixed component: (x, y) Db, (x, z) Dc, (y, z) De.
  const T* mixed[3] = {Db.begin(), Dc.begin(), De.begin()};
  const size_t steps[3][2] = {{1, W}, {1, S}, {W, S}};
  const int axes[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (size_t z = 0; z < D; ++z)
    for (size_t y = 0; y < H; ++y)
      for (size_t x = 0; x < W; ++x) {
        const size_t i = (z * H + y) * W + x;
        const size_t c[3] = {x, y, z}, len[3] = {W, H, D};
        T sum = 0;
        for (int p = 0; p < 3; ++p) {
          const int a = axes[p][0], bb = axes[p][1];
          if (c[a] == 0 || c[a] + 1 == len[a] || c[bb] == 0 || c[bb] + 1 == len[bb]) continue;
          const size_t sa = steps[p][0], sb = steps[p][1];
          const T* B = mixed[p];
          sum += uu[i - sa - sb] * (B[i - sa] + B[i - sb]) - uu[i + sa - sb] * (B[i + sa] + B[i - sb]) -
                 uu[i - sa + sb] * (B[i - sa] + B[i + sb]) + uu[i + sa + sb] * (B[i + sa] + B[i + sb]);
        }
        gg[i] = uu[i] + q * sum;
      }
  const T step = (3 * tau) / 2;
  const T third = std::is_same_v<T, float> ? T(0.33333334f) : T(0.3333333333333333);
  std::vector<T> diag(n), upper(n - 1), lower(n - 1), rhs(n), x(n);
  for (size_t r = 0; r < H * D; ++r) {
    const size_t start = r * W;
    std::copy(gg + start, gg + start + W, rhs.begin());
    BuildAOSSystem(diag.data(), upper.data(), lower.data(), Da.begin() + start, W, step, 1);
    SolveTridiagonal(diag.data(), upper.data(), lower.data(), rhs.data(), out.begin() + start, W);
  }
  for (size_t z = 0; z < D; ++z)
    for (size_t c = 0; c < W; ++c) {
      const size_t start = z * S + c;
      GetLine(gg + start, rhs.data(), H, W);
      BuildAOSSystem(diag.data(), upper.data(), lower.data(), Dd.begin() + start, H, step, W);
      SolveTridiagonal(diag.data(), upper.data(), lower.data(), rhs.data(), x.data(), H);
      AddLine(x.data(), out.begin() + start, H, W);
    }
  for (size_t start = 0; start < S; ++start) {
    GetLine(gg + start, rhs.data(), D, S);
    BuildAOSSystem(diag.data(), upper.data(), lower.data(), Df.begin() + start, D, step, S);
    SolveTridiagonal(diag.data(), upper.data(), lower.data(), rhs.data(), x.data(), D);
    AddLineScaled(x.data(), out.begin() + start, D, S, third);
  }
}

}  // namespace ormo::diffusion
