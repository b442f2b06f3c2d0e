// Gaussian smoothing by LOD diffusion: refusals, identities, line sums, the impulse response's
// variance (sigma^2 exactly for implicit steps), resolution scaling and the grey wrapper.
#include <cmath>
#include <vector>

#include "pde/gauss_lod.h"
#include "pde_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::VoxelsOf;

namespace {

template <class T>
class GaussLOD : public ::testing::Test {};
using FloatTypes = ORMO_GTEST_TYPES(ORMO_FLOAT_TYPES);
TYPED_TEST_SUITE(GaussLOD, FloatTypes);

// Base tolerance for the precision under test; callers multiply it by the magnitude of the values
// they compare, such as the image sum or 300.
template <class T>
double Tol() {
  return std::is_same_v<T, float> ? 1e-4 : 1e-10;
}

TYPED_TEST(GaussLOD, RefusesZeroIterationsAndEmptyImages) {
  using T = TypeParam;
  Image3d<T> img = ormo_test::RandomImage<T>(4, 3, 2, 1);
  const auto before = VoxelsOf(img);
  // Comparing with the copy taken beforehand shows that the refusal comes before any voxel is
  // written.
  ORMO_EXPECT_THROW_MSG(Gauss_LOD(img, T(2), 0), InternalException,
                        "The number of iterations must be a positive integer!");
  EXPECT_EQ(VoxelsOf(img), before);
  Image3d<unsigned char> grey = ormo_test::RandomIntegerImage<unsigned char>(4, 3, 2, 0, 255, 2);
  const auto greyBefore = VoxelsOf(grey);
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  ORMO_EXPECT_THROW_MSG((GrayGauss_LOD<unsigned char, T>(grey, T(2), 0)), InternalException,
                        "The number of iterations must be a positive integer!");
  EXPECT_EQ(VoxelsOf(grey), greyBefore);
  Image3d<T> empty;
  empty.MakeRoom(0, 5, 5);
  // Two iterations are valid, so the refusal here can come only from the missing voxels.
  ORMO_EXPECT_THROW_MSG(Gauss_LOD(empty, T(1), 2), InternalException,
                        "Gauss_LOD: The image has no voxels.");
}

TYPED_TEST(GaussLOD, SigmaZeroAndConstantsAndLineSums) {
  using T = TypeParam;
  Image3d<T> img = ormo_test::RandomImage<T>(6, 5, 4, 3);
  img.SetResolution(Resolution(1, 2, 0.5f));
  const auto before = VoxelsOf(img);
  Gauss_LOD(img, T(0), 3);
  // Exact equality, without tolerance: sigma zero must leave each voxel bit for bit as it was.
  EXPECT_EQ(VoxelsOf(img), before);

  // Summing in double keeps the rounding of the sum itself out of the comparison for float images.
  double sum = 0;
  for (T v : img) sum += v;
  Gauss_LOD(img, T(2.5), 2);
  double after = 0;
  for (T v : img) after += v;
  EXPECT_NEAR(after, sum, Tol<T>() * sum);

  Image3d<T> flat;
  flat.MakeRoom(5, 4, 3);
  for (T& v : flat) v = T(17.25);
  Gauss_LOD(flat, T(3), 4);
  for (T v : flat) EXPECT_NEAR(v, 17.25, Tol<T>() * 20);
}

// Variance of the response to a unit impulse along one line.
template <class T>
double Variance(const std::vector<T>& v, double centre) {
  // Second moment about the given centre, not about the mean, divided by the total weight. The
  // values 1, 2, 1 about centre 1 give 2 / 4 = 0.5. The weights must not sum to zero.
  double s = 0, m = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    s += v[i];
    m += v[i] * (double(i) - centre) * (double(i) - centre);
  }
  return m / s;
}

TYPED_TEST(GaussLOD, ImpulseVarianceIsSigmaSquaredOnEveryAxis) {
  using T = TypeParam;
  // The variances of successive steps add up, so the split must not matter: one step contributes
  // 9, four steps 2.25 each.
  for (size_t iterations : {1u, 4u}) {
    // Along x: a row of 201 voxels.
    Image3d<T> row;
    // The impulse sits 100 voxels from both ends, so what reaches the borders is too small to
    // disturb the variance.
    row.MakeRoom(201, 1, 1);
    row.SetVoxel(100, 0, 0, T(1));
    Gauss_LOD(row, T(3), iterations);
    EXPECT_NEAR(Variance(VoxelsOf(row), 100), 9.0, 1e-3) << iterations;
    // Along y with twice the x resolution: twice as many voxels per micron, 4 sigma^2 voxels.
    Image3d<T> column;
    column.MakeRoom(1, 201, 1);
    column.SetResolution(Resolution(1, 2, 1));
    column.SetVoxel(0, 100, 0, T(1));
    Gauss_LOD(column, T(3), iterations);
    EXPECT_NEAR(Variance(VoxelsOf(column), 100), 36.0, 1e-2) << iterations;
  }
}

TYPED_TEST(GaussLOD, ResolutionScalesTheZTime) {
  using T = TypeParam;
  // res (2, 2, 1): tau_z = tau / 4, the same as sigma / 2 at unit resolution.
  Image3d<T> a = ormo_test::RandomImage<T>(1, 1, 30, 9), b = a;
  a.SetResolution(Resolution(2, 2, 1));
  b.SetResolution(Resolution(1, 1, 1));
  // Sigma counts in x voxels: tau = 0.5 * 16 / 2 = 4, and the squared ratio of z to x resolution,
  // 1/4, makes it 1. The second call gets 0.5 * 4 / 2 = 1 directly.
  Gauss_LOD(a, T(4), 2);
  Gauss_LOD(b, T(2), 2);
  for (size_t i = 0; i < 30; ++i) EXPECT_NEAR(a.GetVoxel(i), b.GetVoxel(i), Tol<T>() * 300);
}

TYPED_TEST(GaussLOD, MatchesDenseSolvesAxisAfterAxis) {
  using T = TypeParam;
  Image3d<T> img = ormo_test::RandomImage<T>(5, 4, 3, 6);
  img.SetResolution(Resolution(1, 2, 0.5f));
  std::vector<double> v(img.begin(), img.end());
  // Time of one step, 0.5 * sigma^2 / iterations = 0.5625; sigma and the count must match the
  // Gauss_LOD call below.
  const double tau = 0.5 * 1.5 * 1.5 / 2;
  // Scaled by the squared resolution relative to x: 2^2 for y and 0.5^2 for z.
  const double taus[3] = {tau, tau * 4, tau * 0.25};
  // Steps between neighbours in the linear index, x running fastest: 1, 5 and 5 * 4 = 20.
  const size_t size[3] = {5, 4, 3}, step[3] = {1, 5, 20};
  for (int it = 0; it < 2; ++it)
    for (int axis = 0; axis < 3; ++axis) {
      const size_t L = size[axis];
      for (size_t start = 0; start < v.size(); ++start) {
        // Keep only voxels with coordinate 0 on this axis, so each line is solved once. Along y,
        // index 22 gives 22 / 5 % 4 = 0 and starts a line; index 7 gives 1 and is skipped.
        if ((start / step[axis]) % L != 0) continue;
        std::vector<double> b(L);
        for (size_t i = 0; i < L; ++i) b[i] = v[start + i * step[axis]];
        const auto x = ormo_test::DenseSolve(
            ormo_test::LineMatrix(std::vector<double>(L - 1, 1.0), 1.0, taus[axis]), b);
        for (size_t i = 0; i < L; ++i) v[start + i * step[axis]] = x[i];
      }
    }
  Gauss_LOD(img, T(1.5), 2);
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(img.GetVoxel(i), v[i], Tol<T>() * 300) << i;
  // A single slice is never swept along z.
  Image3d<T> slice = ormo_test::RandomImage<T>(6, 1, 1, 7), copy = slice;
  Gauss_LOD(slice, T(1), 1);
  Gauss_LOD(copy, T(1), 1);
  EXPECT_EQ(VoxelsOf(slice), VoxelsOf(copy));
}

TEST(GrayGaussLOD, ClampsAndTruncatesTheFloatResult) {
  Image3d<unsigned short> grey = ormo_test::RandomIntegerImage<unsigned short>(7, 6, 3, 0, 65535, 4);
  grey.SetDescription({{"k", "v"}});
  Image3d<float> work;
  work.MakeRoom(grey.GetSize());
  // Values up to 65535 are exact in float, so both paths start from the same numbers.
  std::copy(grey.begin(), grey.end(), work.begin());
  Gauss_LOD(work, 1.3f, 2);
  GrayGauss_LOD<unsigned short, float>(grey, 1.3f, 2);
  // Exact comparison: the fraction is dropped, so 41.9 becomes 41. Clamping comes before the cast
  // because converting an out-of-range float to an integer is undefined.
  for (size_t i = 0; i < grey.GetImageSize(); ++i)
    ASSERT_EQ(grey.GetVoxel(i), (unsigned short)std::trunc(std::min(65535.0f, std::max(0.0f, work.GetVoxel(i)))));
  EXPECT_EQ(grey.GetDescription().at("k"), "v");
}

TEST(GaussLOD, Link) {
  // Taking the addresses requires these instantiations to exist when the test is linked.
  ormo_test::KeepAddresses(&Gauss_LOD<float>, &Gauss_LOD<double>,
                           &GrayGauss_LOD<unsigned char, float>,
                           &GrayGauss_LOD<unsigned char, double>,
                           &GrayGauss_LOD<unsigned short, float>,
                           &GrayGauss_LOD<unsigned short, double>);
}

}  // namespace
