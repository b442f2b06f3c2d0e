// Coherence- and edge-enhancing diffusion: refusals, zero iterations, constants, the AOS steps
// against dense solves and against the mixed derivative of bilinear images, grey wrappers.
#include <cmath>
#include <random>
#include <vector>

#include "pde/diffusion_kernels.h"
#include "pde/tensor_diffusion.h"
#include "pde_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Filled;
using ormo_test::Capture;
using ormo_test::VoxelsOf;

namespace {

// The fixture is empty because each typed test builds its own images; the suite repeats them for
// each type in ORMO_FLOAT_TYPES.
template <class T>
class TensorDiffusion : public ::testing::Test {};
using FloatTypes = ORMO_GTEST_TYPES(ORMO_FLOAT_TYPES);
TYPED_TEST_SUITE(TensorDiffusion, FloatTypes);

// Base tolerance that callers multiply by the size of their values. On the constant 40 it allows
// 4e-3 for float and 4e-9 for double; on images of up to 100 it allows 1e-2 and 1e-8.
template <class T>
double Tol() {
  return std::is_same_v<T, float> ? 1e-4 : 1e-10;
}

TYPED_TEST(TensorDiffusion, RefusesImagesThinnerThanTwoVoxels) {
  using T = TypeParam;
  // The sizes are thin along x, thin along y, empty, and empty along z only. The last one has
  // enough voxels along x and y, yet it must be refused with the same message.
  for (Vector3d<size_t> s : {Vector3d<size_t>(1, 5, 1), Vector3d<size_t>(5, 1, 3),
                             Vector3d<size_t>(0, 0, 0), Vector3d<size_t>(4, 4, 0)}) {
    Image3d<T> img = ormo_test::RandomImage<T>(s.x, s.y, s.z, 1);
    // The refusal has to come before the first write, so the voxels are compared with this copy
    // after both calls.
    const auto before = VoxelsOf(img);
    ORMO_EXPECT_THROW_MSG(CED_AOS(img, T(1), T(2), T(1), 1), InternalException,
                          "CED_AOS: The image needs at least 2 voxels along x and y.");
    ORMO_EXPECT_THROW_MSG(EED_AOS(img, T(1), T(2), T(1), 1), InternalException,
                          "EED_AOS: The image needs at least 2 voxels along x and y.");
    EXPECT_EQ(VoxelsOf(img), before);
    Image3d<unsigned char> grey;
    grey.MakeRoom(s);
    // The expected text names EED_AOS although the grey wrapper is called. The extra parentheses
    // keep the comma in the template arguments from splitting the macro argument.
    ORMO_EXPECT_THROW_MSG((GrayEED_AOS<unsigned char, T>(grey, T(1), T(2), T(1), 1)),
                          InternalException,
                          "EED_AOS: The image needs at least 2 voxels along x and y.");
  }
}

TYPED_TEST(TensorDiffusion, ZeroIterationsLeaveTheImageAndPrintNothing) {
  using T = TypeParam;
  // One slice and a real volume, so that both the 2D and the 3D case are covered.
  for (size_t z : {1u, 5u}) {
    Image3d<T> img = ormo_test::RandomImage<T>(6, 5, z, 2);
    const auto before = VoxelsOf(img);
    std::string printed = Capture(std::cout, [&] {
      CED_AOS(img, T(1), T(2), T(1), 0);
      EED_AOS(img, T(1), T(2), T(1), 0);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(VoxelsOf(img), before);
    // Integers up to 9999 are exact in float and in double, so a conversion to T and back cannot
    // excuse a changed voxel.
    Image3d<unsigned short> grey = ormo_test::RandomIntegerImage<unsigned short>(6, 5, z, 0, 9999, 3);
    const auto greyBefore = VoxelsOf(grey);
    printed = Capture(std::cout, [&] {
      GrayCED_AOS<unsigned short, T>(grey, T(1), T(2), T(1), 0);
      GrayEED_AOS<unsigned short, T>(grey, T(1), T(2), T(1), 0);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(VoxelsOf(grey), greyBefore);
  }
}

TYPED_TEST(TensorDiffusion, ConstantImagesStayConstant) {
  using T = TypeParam;
  for (size_t z : {1u, 4u}) {
    // A constant image has no differences, so neither the implicit solves nor the mixed term may
    // change it. A drift would mean that the rows of a line matrix do not sum to 1 or that flux
    // leaks through the border.
    Image3d<T> a = Filled<T>(6, 5, z, T(40)), b = a;
    Capture(std::cout, [&] {
      CED_AOS(a, T(1), T(2), T(2), 2);
      EED_AOS(b, T(1), T(3), T(2), 2);
    });
    for (size_t i = 0; i < a.GetImageSize(); ++i) {
      ASSERT_NEAR(a.GetVoxel(i), 40, 40 * Tol<T>()) << "CED z " << z;
      ASSERT_NEAR(b.GetVoxel(i), 40, 40 * Tol<T>()) << "EED z " << z;
    }
  }
}

// The implicit part by dense solves: (1/m) sum over axes of (I - m tau A)^-1 u with couplings
// (p_i + p_i+1) / 2, mixed parts zero.
template <class T>
std::vector<double> DenseImplicit(const Image3d<T>& u, const std::vector<const Image3d<T>*>& diag,
                                  double tau) {
  const size_t X = u.GetSizeX(), Y = u.GetSizeY(), Z = u.GetSizeZ();
  // A single slice gets no z solve, so the average runs over two axes instead of three.
  const size_t m = Z > 1 ? 3 : 2;
  // Index distance between neighbours along each axis; x runs fastest.
  const size_t size[3] = {X, Y, Z}, step[3] = {1, X, X * Y};
  std::vector<double> out(u.GetImageSize(), 0.0);
  for (size_t axis = 0; axis < m; ++axis) {
    const size_t L = size[axis];
    for (size_t start = 0; start < out.size(); ++start) {
      // Keeps only the first voxel of each line, so every line is solved once. In a 5 x 4 x 3
      // image along y (step 5, length 4), index 7 gives 7 / 5 = 1 and is skipped, while 21 gives 4
      // % 4 = 0 and heads a line in the second slice.
      if ((start / step[axis]) % L != 0) continue;
      std::vector<double> b(L), w(L - 1);
      for (size_t i = 0; i < L; ++i) b[i] = u.GetVoxel(start + i * step[axis]);
      // Voxels i and i + 1 share one coupling, the mean of their two diffusivities, so a line of L
      // voxels has L - 1 couplings.
      for (size_t i = 0; i + 1 < L; ++i)
        w[i] = (double(diag[axis]->GetVoxel(start + i * step[axis])) +
                diag[axis]->GetVoxel(start + (i + 1) * step[axis])) / 2;
      // Each axis takes m times the step because its result is then divided by m; to first order
      // the average is u plus tau times the sum of all axis terms. With tau = 0.6 the factor is
      // 1.2 for a slice and 1.8 for a volume.
      const auto x = ormo_test::DenseSolve(ormo_test::LineMatrix(w, 1.0, m * tau), b);
      for (size_t i = 0; i < L; ++i) out[start + i * step[axis]] += x[i] / double(m);
    }
  }
  return out;
}

TYPED_TEST(TensorDiffusion, AOSStepsMatchDenseSolves) {
  using T = TypeParam;
  for (size_t z : {1u, 3u}) {
    Image3d<T> u = ormo_test::RandomImage<T>(5, 4, z, 5, 0, 100), out;
    out.CopyImageProperties(u);
    std::vector<Image3d<T>> d;
    // Six tensor parts in the argument order of AOSStep3D, where 0, 3 and 5 are the diagonal ones.
    // The 2D step takes three parts, with the diagonal ones first and last, hence d[0] and d[2]
    // there.
    for (int k = 0; k < 6; ++k) d.push_back(ormo_test::RandomImage<T>(5, 4, z, 10 + k, 0.1, 1.5));
    Image3d<T> zero = Filled<T>(5, 4, z, T(0));
    const T tau = T(0.6);
    std::vector<double> want;
    if (z == 1) {
      diffusion::AOSStep2D(u, d[0], zero, d[2], out, tau);
      want = DenseImplicit<T>(u, {&d[0], &d[2]}, tau);
    } else {
      diffusion::AOSStep3D(u, d[0], zero, zero, d[3], zero, d[5], out, tau);
      want = DenseImplicit<T>(u, {&d[0], &d[3], &d[5]}, tau);
    }
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_NEAR(out.GetVoxel(i), want[i], 100 * Tol<T>()) << "z " << z << " voxel " << i;
  }
}

TYPED_TEST(TensorDiffusion, MixedTermIsTheMixedDerivative) {
  using T = TypeParam;
  // Diagonal parts zero (identity solves); constant mixed part b: the explicit term is
  // 2 tau b u_ab per contributing pair, 2 tau b for u = xy (+ xz + yz).
  const T b = T(0.3), tau = T(0.5);
  // For u = xy the central mixed difference is exactly 1, so an inner voxel gains 2 * 0.5 * 0.3 =
  // 0.3. Voxel (2, 1) goes from 2 to 2.3.
  Image3d<T> u;
  u.MakeRoom(5, 4, 1);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 5; ++x) u.SetVoxel(x, y, 0, T(x * y));
  Image3d<T> zero = Filled<T>(5, 4, 1, T(0)), mixed = Filled<T>(5, 4, 1, b), out;
  out.CopyImageProperties(u);
  diffusion::AOSStep2D(u, zero, mixed, zero, out, tau);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 5; ++x) {
      // Border voxels have no full set of diagonal neighbours and must receive no mixed term.
      const bool border = x == 0 || y == 0 || x == 4 || y == 3;
      EXPECT_NEAR(out.GetVoxel(x, y, 0), x * y + (border ? 0 : 2 * tau * b), 1e-5) << x << "," << y;
    }
  Image3d<T> v;
  v.MakeRoom(4, 4, 4);
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 4; ++x) v.SetVoxel(x, y, z, T(x * y + x * z + y * z));
  Image3d<T> zero3 = Filled<T>(4, 4, 4, T(0)), mixed3 = Filled<T>(4, 4, 4, b), out3;
  out3.CopyImageProperties(v);
  diffusion::AOSStep3D(v, zero3, mixed3, mixed3, zero3, mixed3, zero3, out3, tau);
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 4; ++x) {
        auto inner = [](size_t c) { return c != 0 && c != 3; };
        // A pair of axes contributes only where the voxel is inside along both. Voxel (1, 1, 0)
        // has one such pair and goes from 1 to 1.3; voxel (1, 1, 1) has three and goes from 3 to
        // 3.9.
        const int pairs = (inner(x) && inner(y)) + (inner(x) && inner(z)) + (inner(y) && inner(z));
        EXPECT_NEAR(out3.GetVoxel(x, y, z), x * y + x * z + y * z + pairs * 2 * tau * b, 1e-4)
            << x << y << z;
      }
}

TYPED_TEST(TensorDiffusion, SmoothingWithinRegionsKeepsTheEdge) {
  using T = TypeParam;
  // A noisy step edge along x: EED smooths each side much more than it blurs the step.
  Image3d<T> img = ormo_test::RandomImage<T>(16, 12, 1, 4, -10, 10);
  // The step lies between columns 7 and 8, with a height of 100 before noise.
  for (size_t y = 0; y < 12; ++y)
    for (size_t x = 0; x < 16; ++x) img.SetVoxel(x, y, 0, img.GetVoxel(x, y, 0) + (x < 8 ? 50 : 150));
  Capture(std::cout, [&] { EED_AOS(img, T(1), T(1), T(2), 3); });
  double left = 0, right = 0;
  for (size_t y = 2; y < 10; ++y) {
    // Columns 3 and 12 lie well away from the step. Eight rows are summed, 2 to 9, which leaves
    // out the image border and explains the division by 8.
    left += img.GetVoxel(3, y, 0);
    right += img.GetVoxel(12, y, 0);
  }
  EXPECT_NEAR(left / 8, 50, 5);
  EXPECT_NEAR(right / 8, 150, 5);
  // Columns 6 and 9 are one voxel away from those next to the step, so heavy blurring across it
  // would push their difference below 60.
  EXPECT_GT(img.GetVoxel(9, 6, 0) - img.GetVoxel(6, 6, 0), 60);
}

TEST(TensorDiffusion, GreyWrappersClampAndTruncate) {
  // A binary 0/255 image with a large step: the explicit mixed term overshoots both ends, so the
  // clamp is exercised as well as the truncation.
  std::mt19937 rng(1);
  Image3d<unsigned char> grey;
  grey.MakeRoom(12, 10, 1);
  for (auto& v : grey) v = (rng() % 2) ? 255 : 0;
  Image3d<unsigned char> ced = grey;
  Image3d<float> work, workCed;
  // The float images start from the same values as the grey ones and take the same parameters, so
  // each wrapper must equal its float run after clamping and truncation.
  work.MakeRoom(grey.GetSize());
  std::copy(grey.begin(), grey.end(), work.begin());
  workCed = work;
  Capture(std::cout, [&] {
    EED_AOS(work, 1.0f, 0.5f, 20.0f, 1);
    GrayEED_AOS<unsigned char, float>(grey, 1.0f, 0.5f, 20.0f, 1);
    CED_AOS(workCed, 1.0f, 2.0f, 3.0f, 2);
    GrayCED_AOS<unsigned char, float>(ced, 1.0f, 2.0f, 3.0f, 2);
  });
  float low = 0, high = 255;
  work.GetRange(low, high);
  // These two checks guard the test itself: if the EED result stayed within 0 to 255, the
  // comparison below would pass without a clamp.
  ASSERT_LT(low, 0.0f);
  ASSERT_GT(high, 255.0f);
  // The clamp comes before the conversion because converting an out-of-range float to unsigned
  // char is undefined. So -3.2 becomes 0, 255.7 becomes 255, and 99.9 becomes 99, not 100.
  auto clampTruncate = [](float v) {
    return (unsigned char)std::trunc(std::min(255.0f, std::max(0.0f, v)));
  };
  for (size_t i = 0; i < grey.GetImageSize(); ++i) {
    ASSERT_EQ(grey.GetVoxel(i), clampTruncate(work.GetVoxel(i))) << work.GetVoxel(i);
    ASSERT_EQ(ced.GetVoxel(i), clampTruncate(workCed.GetVoxel(i))) << workCed.GetVoxel(i);
  }
}

TEST(TensorDiffusion, Link) {
  // Taking the addresses makes the linker look for each instantiation, so a missing one breaks the
  // build instead of going unnoticed.
  ormo_test::KeepAddresses(&CED_AOS<float>, &CED_AOS<double>, &EED_AOS<float>, &EED_AOS<double>,
                           &GrayCED_AOS<unsigned char, float>, &GrayCED_AOS<unsigned char, double>,
                           &GrayCED_AOS<unsigned short, float>, &GrayCED_AOS<unsigned short, double>,
                           &GrayEED_AOS<unsigned char, float>, &GrayEED_AOS<unsigned char, double>,
                           &GrayEED_AOS<unsigned short, float>,
                           &GrayEED_AOS<unsigned short, double>);
}

}  // namespace
