// The kernels of tensor diffusion and of the LOD Gaussian: line solves against dense solves,
// eigen decompositions (special cases and random tensors), gradient tensors and the CED/EED
// rules.
#include <cmath>
#include <random>
#include <vector>

#include "pde/diffusion_kernels.h"
#include "pde_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Filled;
using namespace ormo::diffusion;

namespace {

// An empty fixture that only carries the value type; each test below runs once for each type in
// the list.
template <class T>
class DiffusionKernels : public ::testing::Test {};
using FloatTypes = ORMO_GTEST_TYPES(ORMO_FLOAT_TYPES);
TYPED_TEST_SUITE(DiffusionKernels, FloatTypes);

template <class T>
T Tolerance() {
  // The bound is meant for values near 1. Callers multiply it by the size of their data, such as
  // 100 for right-hand sides up to 100.
  return std::is_same_v<T, float> ? T(2e-4) : T(1e-10);
}

TYPED_TEST(DiffusionKernels, LineOperations) {
  using T = TypeParam;
  // The line proper sits at stride 2 and the nines between its entries belong to another line, so
  // a wrong stride shows up in the result.
  std::vector<T> line = {1, 9, 2, 9, 3, 9}, buffer(3);
  GetLine(line.data(), buffer.data(), 3, 2);
  EXPECT_EQ(buffer, (std::vector<T>{1, 2, 3}));
  // Starting one entry later adds the buffer to the nines: 9 + 1, 9 + 2 and 9 + 3. The even
  // entries must stay as they are.
  AddLine(buffer.data(), line.data() + 1, 3, 2);
  EXPECT_EQ(line, (std::vector<T>{1, 10, 2, 11, 3, 12}));
  // The kernel stores the factor times the sum of line and buffer. Where both are equal this gives
  // (1 + 1) * 0.5 = 1, so nothing changes.
  AddLineScaled(buffer.data(), line.data(), 3, 2, T(0.5));
  EXPECT_EQ(line, (std::vector<T>{1, 10, 2, 11, 3, 12}));
  // Here (1 + 10) * 0.5 = 5.5, which shows that the factor applies to the old line value too;
  // scaling the buffer alone would give 10.5.
  AddLineScaled(buffer.data(), line.data() + 1, 3, 2, T(0.5));
  EXPECT_EQ(line, (std::vector<T>{1, 5.5, 2, 6.5, 3, 7.5}));
}

TYPED_TEST(DiffusionKernels, AOSSystemAndThomasAgainstDenseSolves) {
  using T = TypeParam;
  // Two voxels, constant p: diag 1 + 2 step p, off -2 step p.
  T diag[2], upper[1], lower[1];
  const T p2[2] = {0.5, 0.5};
  BuildAOSSystem(diag, upper, lower, p2, 2, T(3), 1);
  EXPECT_EQ(diag[0], T(4));
  EXPECT_EQ(diag[1], T(4));
  EXPECT_EQ(upper[0], T(-3));
  EXPECT_EQ(lower[0], T(-3));
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> d(0.1, 2.0);
  for (size_t n : {2u, 3u, 7u, 20u}) {
    // p has two values per line entry and only the even ones belong to the line. The odd ones are
    // random as well, so reading with the wrong stride gives a different matrix.
    std::vector<T> p(2 * n), rhs(n), x(n), dg(n), up(n - 1), lo(n - 1);
    for (T& v : p) v = T(d(rng));
    for (T& v : rhs) v = T(d(rng) * 50);
    const T step = T(0.8);
    BuildAOSSystem(dg.data(), up.data(), lo.data(), p.data(), n, step, 2);  // every second value
    std::vector<double> w(n - 1), b(rhs.begin(), rhs.end());
    // The coupling is the plain sum of neighbouring p values, with no division by the spacing;
    // such a factor has to be in p or in the step already.
    for (size_t i = 0; i + 1 < n; ++i) w[i] = double(p[2 * i]) + double(p[2 * i + 2]);
    // The reference is solved in double from copies made before the kernel runs, so it does not
    // depend on what SolveTridiagonal does to its arguments.
    const auto want = ormo_test::DenseSolve(ormo_test::LineMatrix(w, 1.0, double(step)), b);
    SolveTridiagonal(dg.data(), up.data(), lo.data(), rhs.data(), x.data(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(x[i], want[i], Tolerance<T>() * 50) << n << " " << i;
  }
}

TYPED_TEST(DiffusionKernels, LODFactorsAgainstDenseSolves) {
  using T = TypeParam;
  T m1[1], l1[1];
  FactorizeLODSystem(m1, l1, 1, T(0.7));
  // A line of one entry has no neighbour, yet the expected pivot is (1 + tau) - tau and not 1. The
  // expression repeats the same order of operations so that the rounding agrees exactly.
  EXPECT_EQ(m1[0], (T(1) + T(0.7)) - T(0.7));
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> d(0, 100);
  for (size_t n : {2u, 3u, 9u, 40u}) {
    // A tau of 0 makes the matrix the identity, so the solve must return its input.
    for (T tau : {T(0), T(0.3), T(4)}) {
      // Three interleaved lines share y and only entries 0, 3, 6 and so on are solved, which tests
      // the stride of 3.
      std::vector<T> m(n), l(n - 1), y(3 * n);
      for (T& v : y) v = T(d(rng));
      std::vector<double> b(n);
      for (size_t i = 0; i < n; ++i) b[i] = y[3 * i];
      FactorizeLODSystem(m.data(), l.data(), n, tau);
      // The factors are kept for comparison because one factorisation is meant to serve many lines
      // of equal length; a solve that changed them would spoil the next line.
      const std::vector<T> m0 = m, l0 = l;
      SolveLODSystem(m.data(), l.data(), y.data(), n, tau, 3);
      const auto want = ormo_test::DenseSolve(
          ormo_test::LineMatrix(std::vector<double>(n - 1, 1.0), 1.0, double(tau)), b);
      double sumIn = 0, sumOut = 0;
      for (size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(y[3 * i], want[i], Tolerance<T>() * 100) << n << " tau " << tau;
        sumIn += b[i];
        sumOut += y[3 * i];
      }
      // Each coupling adds tau to two diagonal entries and subtracts it beside them, so every
      // column of the matrix sums to 1 and the solution keeps the total. The bound grows with n as
      // the rounding errors add up.
      EXPECT_NEAR(sumOut, sumIn, Tolerance<T>() * 100 * n);  // line sums are kept
      EXPECT_EQ(m, m0);                                     // factors are not changed
      EXPECT_EQ(l, l0);
    }
  }
}

TYPED_TEST(DiffusionKernels, Eigen2DSpecialCases) {
  using T = TypeParam;
  struct Row {
    T a, b, c;
    double val[2];
    double vec[4];
  };
  // Eigenvalues come in ascending order and vec holds the vector of val[k] at 2k and 2k + 1. For
  // (3, 0, 0) the value 0 belongs to (0, 1) and 3 to (1, 0). Equal eigenvalues, as in (2, 0, 2),
  // put the y direction first. Signs are fixed as well, since the comparison is exact.
  const Row rows[] = {
      {3, 0, 0, {0, 3}, {0, 1, 1, 0}},  {0, 0, 5, {0, 5}, {1, 0, 0, 1}},
      {0, 0, 0, {0, 0}, {0, 1, 1, 0}},  {4, 0, 1, {1, 4}, {0, 1, 1, 0}},
      {1, 0, 4, {1, 4}, {1, 0, 0, 1}},  {2, 0, 2, {2, 2}, {0, 1, 1, 0}},
  };
  for (const Row& r : rows) {
    double val[2], vec[4];
    SymmetricEigen2D(r.a, r.b, r.c, val, vec);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(val[k], r.val[k]) << r.a << "," << r.c;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(vec[k], r.vec[k]) << r.a << "," << r.c << " entry " << k;
  }
}

TYPED_TEST(DiffusionKernels, EigenDecompositionsOfRandomTensors) {
  using T = TypeParam;
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> d(-3, 3);
  for (int trial = 0; trial < 50; ++trial) {
    const T a = T(d(rng)), b = T(d(rng)), c = T(d(rng));
    double val[2], vec[4];
    SymmetricEigen2D(a, b, c, val, vec);
    EXPECT_LE(val[0], val[1]);
    for (int k = 0; k < 2; ++k) {
      const double x = vec[2 * k], y = vec[2 * k + 1];
      EXPECT_NEAR(x * x + y * y, 1.0, 1e-6);
      // The residual A v - val v is tested and not v itself, since an eigenvector may have either
      // sign.
      EXPECT_NEAR(a * x + b * y, val[k] * x, 1e-4);
      EXPECT_NEAR(b * x + c * y, val[k] * y, 1e-4);
    }
    // The six values are the upper triangle row by row: xx, xy, xz, yy, yz, zz. The full matrix A
    // below mirrors them for the check.
    const T m[6] = {T(d(rng)), T(d(rng)), T(d(rng)), T(d(rng)), T(d(rng)), T(d(rng))};
    const double A[3][3] = {{double(m[0]), double(m[1]), double(m[2])},
                            {double(m[1]), double(m[3]), double(m[4])},
                            {double(m[2]), double(m[4]), double(m[5])}};
    double val3[3], vec3[9];
    SymmetricEigen3D(m[0], m[1], m[2], m[3], m[4], m[5], val3, vec3);
    EXPECT_LE(val3[0], val3[1]);
    EXPECT_LE(val3[1], val3[2]);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) {
        // This is row i of A times eigenvector k, which is stored in three consecutive entries
        // from 3k.
        const double av = A[i][0] * vec3[3 * k] + A[i][1] * vec3[3 * k + 1] + A[i][2] * vec3[3 * k + 2];
        EXPECT_NEAR(av, val3[k] * vec3[3 * k + i], 1e-9);
      }
  }
}

TYPED_TEST(DiffusionKernels, GradientTensorOfARamp) {
  using T = TypeParam;
  Image3d<T> u;
  u.MakeRoom(4, 3, 3);
  u.SetResolution(Resolution(2, 1, 0.5f));
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 3; ++y)
      for (size_t x = 0; x < 4; ++x) u.SetVoxel(x, y, z, T(3 * x + 5 * y + 7 * z));
  // The outputs start at -1, so a voxel the kernel skips is noticed, also at the borders where
  // zero is expected.
  std::vector<Image3d<T>> d(6, Filled<T>(4, 3, 3, T(-1)));
  GradientTensor3D(u, d[0], d[1], d[2], d[3], d[4], d[5]);
  // Per micron: 2 * 3 * 2 / 2 = 6 along x (res 2), 5 along y, 7 * 0.5 = 3.5 along z.
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 3; ++y)
      for (size_t x = 0; x < 4; ++x) {
        // A component is zero only on the borders of its own axis. At (0, 1, 1) gx is 0 while gy =
        // 5 and gz = 3.5, so the yz product is still 17.5.
        const double gx = (x == 0 || x == 3) ? 0 : 6, gy = y == 1 ? 5 : 0, gz = z == 1 ? 3.5 : 0;
        const double want[6] = {gx * gx, gx * gy, gx * gz, gy * gy, gy * gz, gz * gz};
        for (int k = 0; k < 6; ++k)
          EXPECT_NEAR(d[k].GetVoxel(x, y, z), want[k], 1e-4) << x << y << z << " component " << k;
      }
  Image3d<T> flat;
  flat.MakeRoom(4, 3, 1);
  for (size_t y = 0; y < 3; ++y)
    for (size_t x = 0; x < 4; ++x) flat.SetVoxel(x, y, 0, T(x * y));
  std::vector<Image3d<T>> e(3, Filled<T>(4, 3, 1, T(-1)));
  GradientTensor2D(flat, e[0], e[1], e[2]);
  // Undefined resolution reads 10: factors 25. At (1, 1): dx = 2, dy = 2.
  EXPECT_NEAR(e[0].GetVoxel(1, 1, 0), 100, 1e-4);
  // The x difference u(2, 1) - u(0, 1) = 2 is multiplied by 10 / 2 and gives 10, and so does the y
  // difference, so the mixed product is 100 like the squares.
  EXPECT_NEAR(e[1].GetVoxel(1, 1, 0), 100, 1e-4);
  // x = 0 is a border, so the x derivative and with it the product must be zero and not the -1 the
  // image was filled with.
  EXPECT_EQ(e[1].GetVoxel(0, 1, 0), T(0));
}

TYPED_TEST(DiffusionKernels, CoherenceAndEdgeRules) {
  using T = TypeParam;
  // Zero tensors: CED 0.01 I, EED I.
  for (size_t z : {1u, 2u}) {
    // A slice stores three tensor components and a volume six, one image for each.
    std::vector<Image3d<T>> d(z == 1 ? 3 : 6, Filled<T>(3, 2, z, T(0)));
    std::vector<Image3d<T>> e = d;
    if (z == 1) {
      CEDTensor2D(d[0], d[1], d[2]);
      EEDTensor2D(e[0], e[1], e[2], T(1));
    } else {
      CEDTensor3D(d[0], d[1], d[2], d[3], d[4], d[5]);
      EEDTensor3D(e[0], e[1], e[2], e[3], e[4], e[5], T(1));
    }
    // Marks which packed components lie on the diagonal: xx and yy of xx, xy, yy in 2D; xx, yy and
    // zz of xx, xy, xz, yy, yz, zz in 3D.
    const std::vector<int> diagonal = z == 1 ? std::vector<int>{1, 0, 1} : std::vector<int>{1, 0, 0, 1, 0, 1};
    for (size_t k = 0; k < d.size(); ++k)
      for (size_t i = 0; i < d[k].GetImageSize(); ++i) {
        EXPECT_NEAR(d[k].GetVoxel(i), 0.01 * diagonal[k], 1e-7);
        EXPECT_NEAR(e[k].GetVoxel(i), 1.0 * diagonal[k], 1e-7);
      }
  }
  // A structure tensor (a, 0, 0): the y direction (smallest eigenvalue) gets the coherence
  // diffusivity, x gets 0.01; EED gives x (largest) the edge diffusivity.
  const T a = 2;
  std::vector<Image3d<T>> d = {Filled<T>(1, 1, 1, a), Filled<T>(1, 1, 1, 0), Filled<T>(1, 1, 1, 0)};
  std::vector<Image3d<T>> e = d;
  CEDTensor2D(d[0], d[1], d[2]);
  EXPECT_NEAR(d[0].GetVoxel(0), 0.01, 1e-7);
  // The eigenvalues are 2 and 0, and the 4 is their difference squared. The result is about 0.01 +
  // 0.99 * 0.437 = 0.442.
  EXPECT_NEAR(d[2].GetVoxel(0), 0.01 + 0.99 * std::exp(-3.31488 / 4), 1e-6);
  EXPECT_NEAR(d[1].GetVoxel(0), 0, 1e-7);
  EEDTensor2D(e[0], e[1], e[2], T(4));
  // The eigenvalue over lambda is 2 / 4 = 0.5, and its fourth power 0.0625 makes the exponent
  // about -53. The edge diffusivity is therefore almost 1: this gradient is weak for a lambda of
  // 4.
  EXPECT_NEAR(e[0].GetVoxel(0), 1 - std::exp(-3.31488 / std::pow(0.5, 4)), 1e-6);
  EXPECT_NEAR(e[2].GetVoxel(0), 1, 1e-7);
  // lambda 0 with a gradient: no diffusion across the edge.
  std::vector<Image3d<T>> f = {Filled<T>(1, 1, 1, a), Filled<T>(1, 1, 1, 0), Filled<T>(1, 1, 1, 0)};
  // A lambda of 0 would make the quotient of eigenvalue and lambda infinite; the result has to be
  // exactly zero, not a NaN.
  EEDTensor2D(f[0], f[1], f[2], T(0));
  EXPECT_EQ(f[0].GetVoxel(0), T(0));
  // A rotated tensor keeps its eigenvectors: D = R diag(.) R^T, so D applied to the gradient
  // direction (1, 1)/sqrt 2 of the tensor [[1, 1], [1, 1]] gives the edge diffusivity.
  std::vector<Image3d<T>> r = {Filled<T>(1, 1, 1, 1), Filled<T>(1, 1, 1, 1), Filled<T>(1, 1, 1, 1)};
  EEDTensor2D(r[0], r[1], r[2], T(1));
  const double g = 1 - std::exp(-3.31488 / 16);  // mu = 2, q = 2
  // With g across the edge and 1 along it, D is half of [[g + 1, g - 1], [g - 1, g + 1]]. The
  // first row then sums to g, about 0.187, and its difference is 1.
  EXPECT_NEAR(r[0].GetVoxel(0) + r[1].GetVoxel(0), g, 1e-5);
  EXPECT_NEAR(r[0].GetVoxel(0) - r[1].GetVoxel(0), 1, 1e-5);
}

}  // namespace
