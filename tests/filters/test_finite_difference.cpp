// Image arithmetic, central differences, the Laplacian, the slice-wise Sobel filter and the
// steered Hessian.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filters/finite_difference.h"
#include "in_place_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::RandomImage;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// T can't be deduced from a lambda passed as a std::function, so callers name it. The function is
// called with x running fastest and z slowest.
template <class T>
Image3d<T> Filled(size_t x, size_t y, size_t z, const std::function<T(size_t, size_t, size_t)>& f) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t k = 0; k < z; ++k)
    for (size_t j = 0; j < y; ++j)
      for (size_t i = 0; i < x; ++i) img.SetVoxel(i, j, k, f(i, j, k));
  return img;
}

// An output image that already holds other values, another size and metadata of its own.
Image3d<float> UsedOutput() {
  Image3d<float> out = RandomImage<float>(9, 9, 9, 99);
  out.MakeRoom(2, 2, 2);
  // This entry lets a test see whether a filter replaced the output's own description.
  out.SetDescription({{"kept", "yes"}});
  return out;
}

// ---- arithmetic -----------------------------------------------------------------------------

TEST(ImageArithmetic, AddComparesVoxelCountsNotShapes) {
  Image3d<float> a = RandomImage<float>(10, 20, 1, 1);
  const Image3d<float> b = RandomImage<float>(20, 10, 1, 2);
  const Image3d<float> before(a);
  AddImage(a, b);
  // 10 x 20 and 20 x 10 both hold 200 voxels, so they are added by linear index, and the first
  // image keeps its shape.
  for (size_t i = 0; i < 200; ++i) EXPECT_EQ(a.GetVoxel(i), before.GetVoxel(i) + b.GetVoxel(i));
  EXPECT_EQ(a.GetSize(), Vector3d<size_t>(10, 20, 1));

  Image3d<float> c = RandomImage<float>(10, 10, 1, 3);
  const Image3d<float> c0(c);
  // 100 voxels against 200 must be refused before any sum is written, which the comparison with
  // the saved copy checks.
  ORMO_EXPECT_THROW_MSG(AddImage(c, RandomImage<float>(10, 10, 2, 4)), InternalException,
                        "AddImage: incompatible sizes.");
  EXPECT_EQ(VoxelsOf(c), VoxelsOf(c0));
}

TEST(ImageArithmetic, MultiplyAndSquareEveryVoxel) {
  Image3d<float> img = ImageOf<float>(3, 2, 1, {1, -2, 3, 0.5f, -0.25f, 1e20f});
  MultiplyImage(img, -2.0f);
  EXPECT_EQ(VoxelsOf(img), (std::vector<float>{-2, 4, -6, -1, 0.5f, -2e20f}));
  // Squaring -2e20 gives 4e40, above the largest float of about 3.4e38, so the result is infinity
  // rather than a clamped value. The other values are exact in binary, which allows comparing with
  // equality.
  SquareImage(img);
  EXPECT_EQ(VoxelsOf(img), (std::vector<float>{4, 16, 36, 1, 0.25f, INFINITY}));
}

// ---- differences ----------------------------------------------------------------------------

template <class T>
class Differences : public ::testing::Test {};
using GreyTypes = ORMO_GTEST_TYPES(ORMO_GREY_TYPES);
// Each typed test of this suite runs once per type in the list, so its expected values have to be
// representable in all of them.
TYPED_TEST_SUITE(Differences, GreyTypes);

TYPED_TEST(Differences, CentralDifferenceOfARow) {
  using T = TypeParam;
  const Image3d<T> row = ImageOf<T>(4, 1, 1, {T(0), T(10), T(30), T(60)});
  Image3d<float> out = UsedOutput();
  GradientX(row, out);
  // The difference is next minus previous and is not halved: 30 - 0 = 30 and 60 - 10 = 50. The end
  // voxels lack a neighbour and become 0.
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{0, 30, 50, 0}));
  // Decreasing values give negative differences, also for unsigned input.
  const Image3d<T> down = ImageOf<T>(1, 4, 1, {T(60), T(30), T(10), T(0)});
  // The output still has the shape of the row and has to be reshaped to a column. The first
  // interior value is 10 - 60 = -50, so the subtraction must not be stored in an unsigned type.
  GradientY(down, out);
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{0, -50, -30, 0}));
}

// Brute-force differences by coordinates on a volume of unequal sides, for each axis, and
// axes shorter than 3 voxels giving zeros whatever the output held.
TYPED_TEST(Differences, EveryAxisAgainstCoordinates) {
  using T = TypeParam;
  using Fn = void (*)(const Image3d<T>&, Image3d<float>&);
  // The table is indexed by axis in the order x, y, z, matching the index into the size and the
  // coordinates.
  const Fn fns[3] = {GradientX<T>, GradientY<T>, GradientZ<T>};
  // The second, third and fourth sizes have one short axis each, x, y and z in turn, and the last
  // is short along all three.
  const Vector3d<size_t> sizes[] = {{5, 7, 3}, {2, 5, 4}, {6, 1, 3}, {4, 3, 2}, {1, 1, 1}};
  for (const auto& s : sizes) {
    Image3d<T> in = RandomImage<T>(s.x, s.y, s.z, 5);
    in.SetOffset(Vector3d<float>(1, 2, 3));
    in.SetResolution(Resolution(2, 3, 4));
    for (int axis = 0; axis < 3; ++axis) {
      Image3d<float> out = UsedOutput();
      fns[axis](in, out);
      ASSERT_EQ(out.GetSize(), s);
      // Offset and resolution come from the input, while the description remains that of the
      // output.
      EXPECT_EQ(out.GetOffset(), Vector3d<float>(1, 2, 3));
      EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(2, 3, 4));
      EXPECT_EQ(out.GetDescription().at("kept"), "yes");
      const size_t n = s[axis];
      for (size_t z = 0; z < s.z; ++z)
        for (size_t y = 0; y < s.y; ++y)
          for (size_t x = 0; x < s.x; ++x) {
            const size_t c[3] = {x, y, z};
            float expected = 0;
            // Both neighbours exist only for 0 < c < n - 1, which no voxel meets when n is 1 or 2.
            // Writing c + 1 < n avoids subtracting from an unsigned size.
            if (n >= 3 && c[axis] > 0 && c[axis] + 1 < n) {
              size_t lo[3] = {x, y, z}, hi[3] = {x, y, z};
              --lo[axis];
              ++hi[axis];
              // Both values are converted to float before they are subtracted. The comparison
              // below is exact, so for large integers a different order of rounding could make it
              // fail.
              expected =
                  float(in.GetVoxel(hi[0], hi[1], hi[2])) - float(in.GetVoxel(lo[0], lo[1], lo[2]));
            }
            ASSERT_EQ(out.GetVoxel(x, y, z), expected) << s << " axis " << axis;
          }
    }
  }
}

TYPED_TEST(Differences, GradientAndMagnitudesCombineTheThreeAxes) {
  using T = TypeParam;
  // The second size has a single slice, where the z difference is 0 throughout and the magnitude
  // comes from x and y alone.
  for (const Vector3d<size_t>& s : {Vector3d<size_t>(6, 5, 4), Vector3d<size_t>(6, 5, 1)}) {
    const Image3d<T> in = RandomImage<T>(s.x, s.y, s.z, 6);
    Image3d<float> gx, gy, gz, rx, ry, rz;
    Gradient(in, gx, gy, gz);
    GradientX(in, rx);
    GradientY(in, ry);
    GradientZ(in, rz);
    EXPECT_EQ(VoxelsOf(gx), VoxelsOf(rx));
    EXPECT_EQ(VoxelsOf(gy), VoxelsOf(ry));
    EXPECT_EQ(VoxelsOf(gz), VoxelsOf(rz));

    // Into an output that already holds values of the same size, as into an empty one.
    Image3d<float> fresh, used = RandomImage<float>(s.x, s.y, s.z, 7), mag;
    GradientMagnitude2(in, fresh);
    // This output already has the right size and old values in it; a sum that was added to them
    // without clearing would differ from the fresh result.
    GradientMagnitude2(in, used);
    EXPECT_EQ(VoxelsOf(used), VoxelsOf(fresh));
    GradientMagnitude(in, mag);
    for (size_t i = 0; i < in.GetImageSize(); ++i) {
      // The squares are added in the order x, y, z in float, because the results are compared
      // exactly and float addition depends on the order.
      const float m2 = gx.GetVoxel(i) * gx.GetVoxel(i) + gy.GetVoxel(i) * gy.GetVoxel(i) +
                       gz.GetVoxel(i) * gz.GetVoxel(i);
      ASSERT_EQ(fresh.GetVoxel(i), m2);
      ASSERT_EQ(mag.GetVoxel(i), std::sqrt(m2));
    }
  }
}

// This is a plain test because only a float input can be the same object as the float output.
TEST(Differences, FloatOutputMayBeTheInput) {
  Image3d<float> img = RandomImage<float>(5, 4, 3, 8);
  const Image3d<float> in(img);
  Image3d<float> expected;
  using Fn = void (*)(const Image3d<float>&, Image3d<float>&);
  for (Fn f : {Fn(GradientX<float>), Fn(GradientY<float>), Fn(GradientZ<float>),
               Fn(GradientMagnitude2<float>), Fn(GradientMagnitude<float>), Fn(Laplace<float>)}) {
    // The previous filter overwrote the image, so it is restored before the next one runs.
    img = in;
    f(in, expected);
    // A filter that wrote its results directly would read an already replaced neighbour at the
    // next voxel, so the old values have to be held somewhere while they are still needed.
    f(img, img);
    EXPECT_EQ(VoxelsOf(img), VoxelsOf(expected));
  }
}

TEST(Laplace, ThreeByThreeSliceTakesOnlyTheInteriorAxesTerms) {
  // Values 1..9 squared, so that no second difference is zero.
  const Image3d<float> in = ImageOf<float>(3, 3, 1, {1, 4, 9, 16, 25, 36, 49, 64, 81});
  Image3d<float> out = UsedOutput();
  Laplace(in, out);
  // The centre gets 16 + 36 - 50 = 2 along x and 4 + 64 - 50 = 18 along y, 20 together. The single
  // slice adds no z term.
  const float dxx_row1 = 16 + 36 - 2 * 25, dyy_col1 = 4 + 64 - 2 * 25;
  EXPECT_EQ(out.GetVoxel(1, 1, 0), dxx_row1 + dyy_col1);
  EXPECT_EQ(out.GetVoxel(1, 0, 0), 1 + 9 - 2 * 4.0f);    // top row: x term only
  EXPECT_EQ(out.GetVoxel(0, 1, 0), 1 + 49 - 2 * 16.0f);  // left column: y term only
  EXPECT_EQ(out.GetVoxel(2, 1, 0), 9 + 81 - 2 * 36.0f);
  EXPECT_EQ(out.GetVoxel(1, 2, 0), 49 + 81 - 2 * 64.0f);
  // A corner is at the end of both axes, so no term applies and the result is 0, even though the
  // output held other values before.
  for (auto [x, y] : {std::pair{0, 0}, {2, 0}, {0, 2}, {2, 2}}) EXPECT_EQ(out.GetVoxel(x, y, 0), 0);
  EXPECT_EQ(out.GetDescription().at("kept"), "yes");
}

TEST(Laplace, ThreeDimensionsAgainstCoordinates) {
  Image3d<float> in = RandomImage<float>(5, 4, 3, 9);
  Image3d<float> out;
  Laplace(in, out);
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 5; ++x) {
        float e = 0;
        const float c = in.GetVoxel(x, y, z);
        // An axis contributes only where both its neighbours exist, and the terms are added in the
        // order x, y, z so that float rounding matches the exact comparison. Of the three slices
        // only the middle one has a z term.
        if (x > 0 && x < 4) e = in.GetVoxel(x - 1, y, z) + in.GetVoxel(x + 1, y, z) - 2 * c;
        if (y > 0 && y < 3) e += in.GetVoxel(x, y - 1, z) + in.GetVoxel(x, y + 1, z) - 2 * c;
        if (z == 1) e += in.GetVoxel(x, y, 0) + in.GetVoxel(x, y, 2) - 2 * c;
        ASSERT_EQ(out.GetVoxel(x, y, z), e) << x << y << z;
      }
}

// ---- Sobel ----------------------------------------------------------------------------------

using Grid = std::vector<std::vector<int>>;  // rows of a 4 x 4 slice

// Sobel works in place, so the result is read from the same image. Rows come first in the grid,
// g[y][x], and value has to lie in 0..255 to survive the cast.
Grid SobelOfUniform(int value, bool vertical, bool horizontal) {
  Image3d<unsigned char> img;
  img.MakeRoom(4, 4, 1);
  for (auto& v : img) v = static_cast<unsigned char>(value);
  Sobel(img, vertical, horizontal);
  Grid g(4, std::vector<int>(4));
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 4; ++x) g[y][x] = img.GetVoxel(x, y, 0);
  return g;
}

TEST(Sobel, UniformSliceGivesTheClippedMaskValuesAtTheBorder) {
  struct Case {
    bool vertical, horizontal;
    Grid expected;
  };
  // The numbers follow from dividing the weighted sum by the sum of the weights, if that isn't 0,
  // and then by the count of mask voxels inside the slice minus one. At an edge that is 400 / 4 /
  // 5 = 20, at a corner 300 / 3 / 3 = 33.3, cut to 33. With both directions a corner gives the
  // root of 33.3² + 33.3², about 47. Inside, the weights cancel and leave 0.
  const Case cases[] = {
      {true, true, {{47, 20, 20, 47}, {20, 0, 0, 20}, {20, 0, 0, 20}, {47, 20, 20, 47}}},
      {true, false, {{33, 0, 0, 33}, {20, 0, 0, 20}, {20, 0, 0, 20}, {33, 0, 0, 33}}},
      {false, true, {{33, 20, 20, 33}, {0, 0, 0, 0}, {0, 0, 0, 0}, {33, 20, 20, 33}}},
      {false, false, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SobelOfUniform(100, c.vertical, c.horizontal), c.expected)
        << c.vertical << c.horizontal;
}

TEST(Sobel, StepEdgeAndSlicesOnTheirOwn) {
  // Slice 0: a vertical step from 0 to 200 between x = 2 and x = 3; slice 1: a horizontal one.
  Image3d<unsigned char> img = Filled<unsigned char>(6, 6, 2, [](size_t x, size_t y, size_t z) {
    // Slice 1 is slice 0 with x and y exchanged, so both mask directions are exercised in one
    // call, and a mask reaching into the other slice would disturb the values.
    return static_cast<unsigned char>((z == 0 ? x : y) >= 3 ? 200 : 0);
  });
  Sobel(img, true, true);
  // Interior beside the step: |(1 + 2 + 1) * (0 - 200)| / 8 = 100; interior away from it: 0.
  for (size_t y = 1; y < 5; ++y) {
    EXPECT_EQ(img.GetVoxel(2, y, 0), 100);
    EXPECT_EQ(img.GetVoxel(3, y, 0), 100);
    EXPECT_EQ(img.GetVoxel(1, y, 0), 0);
    // In slice 1 the loop variable serves as the x coordinate. Row 2 touches the step, while the
    // rows around row 4 are all 200 and cancel to 0.
    EXPECT_EQ(img.GetVoxel(y, 2, 1), 100);
    EXPECT_EQ(img.GetVoxel(y, 4, 1), 0);
  }
}

TEST(Sobel, SliceOfOneVoxelAndEmptyImagesGiveZeroOrNothing) {
  Image3d<unsigned char> one = ImageOf<unsigned char>(1, 1, 3, {9, 200, 255});
  // A single voxel has no neighbours within its slice, so the result is 0 whatever its value, and
  // the voxels of the other slices aren't used in their place.
  Sobel(one, true, true);
  EXPECT_EQ(VoxelsOf(one), (std::vector<unsigned char>{0, 0, 0}));
  // A single column: the clipped mask keeps the centre column (zero weights) and the rows.
  Image3d<unsigned char> column = ImageOf<unsigned char>(1, 3, 1, {0, 90, 255});
  Sobel(column, false, true);
  // Middle: f_horiz over (0, -1) and (0, +1) sums its weights to 0: |2 * 0 - 2 * 255| / 2.
  EXPECT_EQ(column.GetVoxel(0, 1, 0), 255);
  Image3d<unsigned char> empty;
  // An image without voxels has to pass through without an exception and stay empty.
  Sobel(empty, true, true);
  EXPECT_EQ(empty.GetImageSize(), 0u);
}

// ---- Hessian --------------------------------------------------------------------------------

template <class T>
class Hessian : public ::testing::Test {};
using FloatTypes = ORMO_GTEST_TYPES(ORMO_FLOAT_TYPES);
TYPED_TEST_SUITE(Hessian, FloatTypes);

// The outer capture swallows standard output and its text is dropped; the inner one collects
// standard error, which is stored in err and returned.
std::string Quiet(const std::function<void()>& f) {
  std::string err;
  ormo_test::Capture(std::cout, [&] { err = ormo_test::Capture(std::cerr, f); });
  return err;
}

TYPED_TEST(Hessian, BrightBlobIsStronglyNegativeAtItsCentre) {
  using T = TypeParam;
  // One slice takes the two-dimensional path and 21 slices the three-dimensional one.
  for (size_t z : {size_t(1), size_t(21)}) {
    Image3d<T> img = Filled<T>(21, 21, z, [z](size_t x, size_t y, size_t k) {
      const double r2 =
          std::pow(x - 10.0, 2) + std::pow(y - 10.0, 2) + (z > 1 ? std::pow(k - 10.0, 2) : 0.0);
      // The blob has a peak of 100 and a variance of 4. Smoothing with 1.5 raises the variance to
      // 6.25, so in the continuous case the centre curvature is about -10 in two dimensions and -8
      // in three, which leaves room below the limit of -5.
      return T(100 * std::exp(-r2 / 8));
    });
    img.SetDescription({{"key", "value"}});
    Quiet([&] { HessianSteer(img, T(1.5), T(1.5), T(1.5)); });
    const size_t cz = z > 1 ? 10 : 0;
    EXPECT_LT(img.GetVoxel(10, 10, cz), T(-5)) << "slices " << z;
    // The centre is the most negative voxel, and far from the blob the curvature vanishes.
    for (T v : img) EXPECT_GE(v, img.GetVoxel(10, 10, cz));
    EXPECT_NEAR(double(img.GetVoxel(0, 20, 0)), 0.0, 0.05);
    EXPECT_EQ(img.GetSize(), Vector3d<size_t>(21, 21, z));
    EXPECT_EQ(img.GetDescription().at("key"), "value");
  }
}

// Quadratic and bilinear images, not smoothed (sigma below 1): the interior value is the
// dominant eigenvalue of the exact Hessian weighted by the relative resolution.
TYPED_TEST(Hessian, SecondDifferencesWeightedByRelativeResolution) {
  using T = TypeParam;
  using F = std::function<T(size_t, size_t, size_t)>;
  struct Case {
    const char* name;
    size_t z;
    F f;
    Resolution res;
    double expected;
  };
  const Resolution equal(1, 1, 1), fineX(2, 1, 1), fineZ(1, 1, 2);
  // An axis is weighted by the square of its resolution relative to the largest one: y² has the
  // second difference 2, and with x at 2 and y at 1 it becomes 2 * (1/2)² = 0.5. For yz + y² the
  // matrix {{2, 1}, {1, 0}} has the eigenvalues 1 ± √2, and the one larger in magnitude is
  // expected. For xy they are 1 and -1, and this tie has to give -1.
  const Case cases[] = {
      {"y^2", 1, [](size_t, size_t y, size_t) { return T(y * y); }, equal, 2},
      {"y^2, x twice as fine", 1, [](size_t, size_t y, size_t) { return T(y * y); }, fineX, 0.5},
      {"x^2, x twice as fine", 1, [](size_t x, size_t, size_t) { return T(x * x); }, fineX, 2},
      {"xy", 1, [](size_t x, size_t y, size_t) { return T(x * y); }, equal, -1},
      {"z^2", 5, [](size_t, size_t, size_t z) { return T(z * z); }, equal, 2},
      {"z^2, z twice as fine", 5, [](size_t, size_t, size_t z) { return T(z * z); }, fineZ, 2},
      {"y^2 in 3-D, z twice as fine", 5, [](size_t, size_t y, size_t) { return T(y * y); }, fineZ,
       0.5},
      {"yz + y^2", 5, [](size_t, size_t y, size_t z) { return T(y * z + y * y); }, equal,
       1 + std::sqrt(2.0)},
      {"xz + x^2", 5, [](size_t x, size_t, size_t z) { return T(x * z + x * x); }, equal,
       1 + std::sqrt(2.0)},
      {"xy + x^2 in 3-D", 5, [](size_t x, size_t y, size_t) { return T(x * y + x * x); }, equal,
       1 + std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    Image3d<T> img = Filled<T>(6, 7, c.z, c.f);
    img.SetResolution(c.res);
    Quiet([&] { HessianSteer(img, T(0.5), T(0.5), T(0.5)); });
    // The voxel checked has neighbours on both sides along every axis used, since differences at
    // the border would not give the exact derivatives.
    const size_t z = c.z > 1 ? 2 : 0;
    EXPECT_NEAR(double(img.GetVoxel(2, 3, z)), c.expected, 1e-5) << c.name;
  }
}

TYPED_TEST(Hessian, ThreeSlicesAreNotSmoothedButStillThreeDimensional) {
  using T = TypeParam;
  const Image3d<T> in = RandomImage<T>(64, 64, 3, 10);
  Image3d<T> img(in), unsmoothed(in);
  // Three slices are fewer than the four that the smoothing needs along z. That is reported on
  // standard error and not thrown, so the call still finishes with a result.
  EXPECT_EQ(Quiet([&] { HessianSteer(img, T(2), T(2), T(2)); }),
            "GaussIIR(): Input image too small along z-axis, min is 4px.\n");
  Quiet([&] { HessianSteer(unsmoothed, T(0.5), T(0.5), T(0.5)); });
  // Equality with the unsmoothed run shows that the refused smoothing left x and y untouched as
  // well, not just z.
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(unsmoothed));
  // The z terms count: the same slices as three 2-D images give other values.
  const VOI<T_pair<int, size_t>> voi(0, 0, 1, 64, 64, 1);
  Image3d<T> middle(in, &voi);
  Quiet([&] { HessianSteer(middle, T(0.5), T(0.5), T(0.5)); });
  // A slice holds 64 * 64 = 4096 voxels, so this range is slice 1, the one that was cut out as a
  // single image.
  EXPECT_NE(VoxelsOf(middle), std::vector<T>(img.begin() + 4096, img.begin() + 8192));
}

TYPED_TEST(Hessian, NarrowImagesAreRefusedBeforeAnythingChanges) {
  using T = TypeParam;
  // The sizes cover a width of 1, a height of 1 and an empty image. Enough slices don't make up
  // for a narrow side, as the second size shows.
  for (const Vector3d<size_t>& s :
       {Vector3d<size_t>(1, 8, 1), Vector3d<size_t>(8, 1, 4), Vector3d<size_t>(0, 0, 0)}) {
    const Image3d<T> in = RandomImage<T>(s.x, s.y, s.z, 11);
    Image3d<T> img(in);
    std::string out = ormo_test::Capture(std::cout, [&] {
      ORMO_EXPECT_THROW_MSG(HessianSteer(img, T(2), T(2), T(2)), InternalException,
                            "HessianSteer: The image must be at least 2 voxels wide and high.");
    });
    // Empty output means that the size check comes before any progress text, just as the equal
    // voxels mean that it comes before any change.
    EXPECT_EQ(out, "") << s;
    EXPECT_EQ(VoxelsOf(img), VoxelsOf(in));
  }
}

TEST(FiniteDifferenceLink, EveryExportedInstanceLinks) {
  ormo_test::KeepAddresses(&AddImage<float>, &MultiplyImage<float>, &SquareImage<float>,
                           &Laplace<float>, &Sobel<unsigned char>, &HessianSteer<float>,
                           &HessianSteer<double>);
// The type list macro applies its argument to every grey type, so these checks cover the same
// types as the typed tests above and follow the list when it changes.
#define ORMO_KEEP_DIFFERENCES_(T)                                                     \
  ormo_test::KeepAddresses(&GradientX<T>, &GradientY<T>, &GradientZ<T>, &Gradient<T>, \
                           &GradientMagnitude2<T>, &GradientMagnitude<T>);
  ORMO_GREY_TYPES(ORMO_KEEP_DIFFERENCES_)
#undef ORMO_KEEP_DIFFERENCES_
}

}  // namespace

TEST(DifferencesContract, InPlaceCallsEqualOutOfPlaceCalls) {
  auto img = RandomImage<float>(7, 6, 5, 36);
  ormo_test::GiveProperties(img);
  using Fn = void (*)(const Image3d<float>&, Image3d<float>&);
  const std::pair<Fn, const char*> fns[] = {
      {GradientX<float>, "GradientX"}, {GradientY<float>, "GradientY"},
      {GradientZ<float>, "GradientZ"}, {GradientMagnitude2<float>, "GradientMagnitude2"},
      {GradientMagnitude<float>, "GradientMagnitude"}, {Laplace<float>, "Laplace"}};
  // The init-capture copies the function pointer into the lambda; capturing the structured binding
  // directly isn't allowed in C++17.
  for (const auto& [f, name] : fns)
    ormo_test::ExpectInPlaceAsOutOfPlace(img, [f = f](const auto& in, auto& out) { f(in, out); },
                                         name);
  auto grey = RandomImage<unsigned char>(7, 6, 2, 37);
  ormo_test::GiveProperties(grey);
  // Sobel and HessianSteer take a single image and have no separate output to compare with, so
  // only the properties of the image are checked for them.
  ormo_test::ExpectInPlaceKeepsProperties(grey, [](auto& g) { Sobel(g, true, true); }, "Sobel");
  ormo_test::ExpectInPlaceKeepsProperties(
      img, [](auto& g) { HessianSteer(g, 1.0f, 1.0f, 1.0f); }, "HessianSteer");
}
