// Framed input images of the level-set builders.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "exceptions.h"
#include "levelset/fls_input_images.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::fls;

namespace {

// Checks the image builders on small images whose results are worked out by hand or recomputed in
// the test. Three builders resize their output to the input plus one voxel on both sides of x and
// y, and of z as well when the input has more than one slice; NeumannBoundary instead overwrites
// the outermost voxels of the image it is given. Input voxel (x, y) is therefore read back at (x +
// 1, y + 1) in an output. The typed tests repeat the constant, copy and no-match cases for each
// type in the input list.
template <class T>
class FlsInputImagesTyped : public ::testing::Test {};
using InputTypes = ORMO_GTEST_TYPES(ORMO_FLS_INPUT_IMAGE_TYPES);
TYPED_TEST_SUITE(FlsInputImagesTyped, InputTypes);

float At(const Image3d<float>& img, size_t x, size_t y, size_t z = 0) {
  return img.GetVoxel(x, y, z);
}

// The frame voxel's source under the Neumann rule: a voxels inward on every framed axis.
size_t Inward(size_t c, size_t size, size_t a) {
  // Only the two end coordinates move: with size 7 and a = 2, 0 reads 2 and 6 reads 4. The
  // unsigned subtraction needs size > a or it wraps, and a one-slice axis must bypass this
  // function because c = 0 would return a.
  if (c == 0) return a;
  if (c + 1 == size) return size - 1 - a;
  return c;
}

}  // namespace

TEST(FlsGradientMagnitude, FourByTwoExample) {
  Image3d<unsigned char> in;
  in.MakeRoom(4, 2, 1);
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 4; ++x) in.SetVoxel(x, y, 0, static_cast<unsigned char>(x));
  in.SetResolution(Resolution(1, 1, 1));
  Image3d<float> out;
  GradientMagnitudeImage(in, out);
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(6, 4, 1));
  // The ramp 0 1 2 3 gives 0.5 at its ends, where the missing neighbour repeats the border voxel,
  // and 1 between them. The frame then mirrors two voxels inward, so column 0 copies column 2 and
  // column 5 copies column 3, both 1.
  const float row[6] = {1, 0.5f, 1, 1, 0.5f, 1};
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 6; ++x) EXPECT_EQ(At(out, x, y), row[x]) << x << " " << y;
}

// Central differences of the image extended by its border voxels (zero flux), per micron, in
// double, against the float result; the frame follows the mirror rule.
TEST(FlsGradientMagnitude, ZeroFluxCentralDifferencesInAVolume) {
  const Image3d<float> in = ormo_test::RandomIntegerImage<float>(5, 7, 3, 0, 200, 4);
  Image3d<float> img = in;
  img.SetResolution(Resolution(2, 0.5f, 1.5f));
  img.SetOffset(Vector3d<float>(1, 2, 3));
  Image3d<float> out;
  GradientMagnitudeImage(img, out);
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(7, 9, 5));
  EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(2, 0.5f, 1.5f));
  // The offset is carried over as it is, although the frame shifts every voxel index by one.
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(1, 2, 3));
  const double res[3] = {2, 0.5, 1.5};
  auto v = [&](long x, long y, long z) {
    // The coordinates are signed so that x - 1 can reach -1 before clamping. At a border the
    // difference spans one voxel but is still halved.
    x = std::clamp(x, 0L, 4L), y = std::clamp(y, 0L, 6L), z = std::clamp(z, 0L, 2L);
    return static_cast<double>(in.GetVoxel(x, y, z));
  };
  for (long z = 0; z < 3; ++z)
    for (long y = 0; y < 7; ++y)
      for (long x = 0; x < 5; ++x) {
        // Resolution counts voxels per micron, so it multiplies: a difference of 8 across two
        // voxels at resolution 0.5 is 0.5 * 8 * 0.5 = 2 per micron.
        const double gx = 0.5 * (v(x + 1, y, z) - v(x - 1, y, z)) * res[0];
        const double gy = 0.5 * (v(x, y + 1, z) - v(x, y - 1, z)) * res[1];
        const double gz = 0.5 * (v(x, y, z + 1) - v(x, y, z - 1)) * res[2];
        EXPECT_NEAR(At(out, x + 1, y + 1, z + 1), std::sqrt(gx * gx + gy * gy + gz * gz), 1e-3);
      }
  // All three axes move inward together, so corner (0, 0, 0) must equal (2, 2, 2). Interior voxels
  // compare with themselves.
  for (size_t z = 0; z < 5; ++z)
    for (size_t y = 0; y < 9; ++y)
      for (size_t x = 0; x < 7; ++x)
        EXPECT_EQ(At(out, x, y, z), At(out, Inward(x, 7, 2), Inward(y, 9, 2), Inward(z, 5, 2)));
}

TYPED_TEST(FlsInputImagesTyped, GradientOfAConstantImageIsZero) {
  Image3d<TypeParam> in;
  in.MakeRoom(3, 4, 2);
  in.SetAllVoxels(TypeParam(7));
  Image3d<float> out;
  // A larger output filled with 3 shows that the builder resizes it and leaves no old value
  // behind, in the frame or inside.
  out.MakeRoom(50, 50, 50);
  out.SetAllVoxels(3.0f);
  GradientMagnitudeImage(in, out);
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(5, 6, 4));
  for (const float* p = out.begin(); p != out.end(); ++p) ASSERT_EQ(*p, 0.0f);
}

TEST(FlsGradientMagnitude, RefusesImagesNarrowerThanTwoVoxels) {
  // One slice is accepted elsewhere, but zero slices are refused even when x and y are wide
  // enough, as in (4, 4, 0).
  for (Vector3d<size_t> s : {Vector3d<size_t>(1, 5, 1), Vector3d<size_t>(5, 1, 3),
                             Vector3d<size_t>(0, 0, 0), Vector3d<size_t>(4, 4, 0)}) {
    Image3d<unsigned char> in;
    in.MakeRoom(s);
    Image3d<float> out;
    out.MakeRoom(2, 2, 1);
    ORMO_EXPECT_THROW_MSG(GradientMagnitudeImage(in, out), InternalException,
                          "GradientMagnitudeImage: the image needs at least two voxels along x "
                          "and y.");
    // The size check comes before the output is resized, so a refused call leaves the caller's
    // image at its old size.
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 2, 1));
  }
}

TYPED_TEST(FlsInputImagesTyped, NeumannCopiesFromOneOrTwoVoxelsInward) {
  for (bool mirror : {false, true}) {
    for (size_t d : {size_t{1}, size_t{5}}) {
      Image3d<TypeParam> img =
          ormo_test::RandomIntegerImage<TypeParam>(6, 5, d, 0, 250, static_cast<unsigned>(d));
      // The boundary is written in place, so the expected values must come from a copy taken
      // beforehand.
      const Image3d<TypeParam> before = img;
      NeumannBoundary(img, mirror);
      const size_t a = mirror ? 2 : 1;
      for (size_t z = 0; z < d; ++z)
        for (size_t y = 0; y < 5; ++y)
          for (size_t x = 0; x < 6; ++x) {
            // A single slice has no frame along z and keeps its coordinate; five slices follow the
            // same rule as x and y.
            const size_t sz = d == 1 ? 0 : Inward(z, d, a);
            ASSERT_EQ(img.GetVoxel(x, y, z),
                      before.GetVoxel(Inward(x, 6, a), Inward(y, 5, a), sz))
                << x << y << z << mirror;
          }
    }
  }
}

TEST(FlsNeumannBoundary, RefusesImagesWithoutTheInteriorItReads) {
  struct Case {
    size_t x, y, z;
    bool mirror;
  };
  // The source must itself lie inside the frame. Copying from one voxel inward needs 3 voxels on
  // each framed axis, mirroring needs 4: at width 3, voxel 0 would read voxel 2, which is frame
  // too.
  const Case refused[] = {{3, 5, 1, true}, {5, 3, 1, true}, {2, 5, 1, false},
                          {5, 5, 3, true}, {5, 5, 2, false}, {0, 0, 0, false}};
  for (const Case& c : refused) {
    Image3d<float> img;
    img.MakeRoom(c.x, c.y, c.z);
    img.SetAllVoxels(2.0f);
    ORMO_EXPECT_THROW_MSG(NeumannBoundary(img, c.mirror), InternalException,
                          "NeumannBoundary: the image is too small for its frame.");
  }
  // Three voxels per axis is the lower limit without mirroring: the single interior voxel supplies
  // every frame voxel, corners included.
  Image3d<float> smallest;
  smallest.MakeRoom(3, 3, 3);
  smallest.SetVoxel(1, 1, 1, 4.0f);
  NeumannBoundary(smallest, false);
  EXPECT_EQ(smallest.GetVoxel(0, 0, 0), 4.0f);
}

TEST(FlsRegionSpeedImage, MapsTheRangeToZeroOneWithAZeroFrame) {
  Image3d<unsigned char> in = ormo_test::ImageOf<unsigned char>(3, 2, 1, {10, 30, 10, 30, 20, 10});
  Image3d<float> out;
  out.MakeRoom(9, 9, 9);
  out.SetAllVoxels(7.0f);
  RegionSpeedImage(in, out);
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(5, 4, 1));
  // The range 10 to 30 maps by (v - 10) / 20, so 20 becomes 0.5. Rows of five: the first and last
  // are frame, the middle two hold 0 1 0 and 1 0.5 0 between frame zeros.
  const std::vector<float> want = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<float>(out.begin(), out.end()), want);

  // 16-bit and double differences, in a volume.
  Image3d<unsigned short> wide = ormo_test::ImageOf<unsigned short>(2, 2, 2, {0, 65535});
  Image3d<float> wideOut;
  RegionSpeedImage(wide, wideOut);
  ASSERT_EQ(wideOut.GetSize(), Vector3d<size_t>(4, 4, 4));
  EXPECT_EQ(wideOut.GetVoxel(1, 1, 1), 0.0f);
  EXPECT_EQ(wideOut.GetVoxel(2, 1, 1), 1.0f);
  EXPECT_EQ(wideOut.GetVoxel(0, 1, 1), 0.0f);
  // The range is 2e300 wide, far beyond float, so scaling has to happen before the conversion to
  // float: 5e299 maps to 1.5e300 / 2e300 = 0.75.
  Image3d<double> dbl = ormo_test::ImageOf<double>(2, 2, 1, {-1e300, 1e300, 0, 5e299});
  Image3d<float> dblOut;
  RegionSpeedImage(dbl, dblOut);
  EXPECT_FLOAT_EQ(dblOut.GetVoxel(1, 2, 0), 0.5f);
  EXPECT_FLOAT_EQ(dblOut.GetVoxel(2, 2, 0), 0.75f);
}

// Ranges whose difference overflows the input type (float or double) still map to [0, 1].
TEST(FlsRegionSpeedImage, WholeFloatingRangesStayFinite) {
  // Here max - min is twice the largest finite value and becomes infinite in the input type;
  // dividing by it would lose the 0.5 expected for the middle voxel.
  Image3d<float> f = ormo_test::ImageOf<float>(3, 1, 1, {-FLT_MAX, 0, FLT_MAX});
  Image3d<double> d = ormo_test::ImageOf<double>(3, 1, 1, {-DBL_MAX, 0, DBL_MAX});
  Image3d<float> fOut, dOut;
  RegionSpeedImage(f, fOut);
  RegionSpeedImage(d, dOut);
  for (const Image3d<float>* out : {&fOut, &dOut}) {
    EXPECT_EQ(out->GetVoxel(1, 1, 0), 0.0f);
    EXPECT_FLOAT_EQ(out->GetVoxel(2, 1, 0), 0.5f);
    EXPECT_FLOAT_EQ(out->GetVoxel(3, 1, 0), 1.0f);
  }
}

TYPED_TEST(FlsInputImagesTyped, RegionSpeedOfAConstantImageIsOne) {
  Image3d<TypeParam> in;
  in.MakeRoom(4, 3, 2);
  in.SetAllVoxels(TypeParam(9));
  in.SetResolution(Resolution(1, 2, 3));
  Image3d<float> out;
  RegionSpeedImage(in, out);
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(6, 5, 4));
  EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(1, 2, 3));
  // With max equal to min there is no range to divide by, and the result is 1 everywhere. The
  // frame is 1 as well, unlike the zero frame of an image with a range.
  for (const float* p = out.begin(); p != out.end(); ++p) ASSERT_EQ(*p, 1.0f);
}

TEST(FlsRegionSpeedImage, InputMayBeTheOutput) {
  Image3d<float> img = ormo_test::ImageOf<float>(2, 2, 1, {2, 4, 6, 10});
  // The output is larger than the input, so with one object for both, the input values must
  // survive the resize. The range 2 to 10 gives (4 - 2) / 8 = 0.25.
  RegionSpeedImage(img, img);
  ASSERT_EQ(img.GetSize(), Vector3d<size_t>(4, 4, 1));
  EXPECT_EQ(img.GetVoxel(1, 1, 0), 0.0f);
  EXPECT_EQ(img.GetVoxel(2, 1, 0), 0.25f);
  EXPECT_EQ(img.GetVoxel(1, 2, 0), 0.5f);
  EXPECT_EQ(img.GetVoxel(2, 2, 0), 1.0f);
}

TEST(FlsVarInflationForceField, SquaredDepthInsideTheRegion) {
  Image3d<unsigned char> in;
  in.MakeRoom(3, 3, 1);
  in.SetAllVoxels(4);
  in.SetResolution(Resolution(3, 3, 3));
  Image3d<float> out;
  VarInflationForceField<unsigned char>(in, 4, out);
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(5, 5, 1));
  // Unlike the other two builders, this one does not pass on the input resolution of 3; depth is
  // counted in voxels.
  EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(1, 1, 1));
  for (size_t y = 0; y < 5; ++y)
    for (size_t x = 0; x < 5; ++x) {
      const bool frame = x == 0 || y == 0 || x == 4 || y == 4;
      // Depth is the distance to the nearest voxel outside the region, and the frame counts as
      // outside: the outer ring has depth 1, the centre 2, squared to 4.
      EXPECT_EQ(At(out, x, y), frame ? 0.0f : (x == 2 && y == 2 ? 4.0f : 1.0f)) << x << y;
    }
  // The same cube in 3D; a region away from the border.
  Image3d<unsigned short> cube;
  cube.MakeRoom(3, 3, 3);
  cube.SetAllVoxels(2);
  Image3d<float> cubeOut;
  VarInflationForceField<unsigned short>(cube, 2, cubeOut);
  EXPECT_EQ(cubeOut.GetVoxel(2, 2, 2), 4.0f);
  EXPECT_EQ(cubeOut.GetVoxel(1, 1, 1), 1.0f);
  EXPECT_EQ(cubeOut.GetVoxel(0, 2, 2), 0.0f);
  // In a strip one voxel high the frame lies directly above and below, so even the middle of the
  // run of fives has depth 1.
  Image3d<double> strip = ormo_test::ImageOf<double>(7, 1, 1, {0, 5, 5, 5, 5, 5, 0});
  Image3d<float> stripOut;
  VarInflationForceField<double>(strip, 5, stripOut);
  // The framed image is 9 x 3, so elements 9 to 17 are its middle row.
  EXPECT_EQ(std::vector<float>(stripOut.begin() + 9, stripOut.begin() + 18),
            (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 0, 0}));
}

TYPED_TEST(FlsInputImagesTyped, VarInflationWithoutMatchesIsZero) {
  Image3d<TypeParam> in = ormo_test::RandomIntegerImage<TypeParam>(4, 3, 2, 0, 5, 1);
  Image3d<float> out;
  // The image holds values from 0 to 5, so 99 gives an empty region, which must yield zeros rather
  // than an undefined distance.
  VarInflationForceField<TypeParam>(in, TypeParam(99), out);
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(6, 5, 4));
  for (const float* p = out.begin(); p != out.end(); ++p) ASSERT_EQ(*p, 0.0f);
}

TEST(FlsVarInflationForceField, NaNNeverMatches) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Image3d<float> in = ormo_test::ImageOf<float>(2, 2, 1, {nan, nan, nan, nan});
  Image3d<float> out;
  // NaN compares unequal to itself, so searching for it selects no voxel even in an image full of
  // NaN.
  VarInflationForceField<float>(in, nan, out);
  for (const float* p = out.begin(); p != out.end(); ++p) ASSERT_EQ(*p, 0.0f);
}

TEST(FlsInputImages, Link) {
// Taking the addresses makes the linker resolve all four templates for each listed type, including
// combinations no other test calls.
#define ORMO_KEEP_FLS_INPUT_(T)                                                           \
  ormo_test::KeepAddresses(&GradientMagnitudeImage<T>, &NeumannBoundary<T>, &RegionSpeedImage<T>, \
                           &VarInflationForceField<T>);
  ORMO_FLS_INPUT_IMAGE_TYPES(ORMO_KEEP_FLS_INPUT_)
#undef ORMO_KEEP_FLS_INPUT_
}
