// Speed images and the contour level: the two speed formulas, their limits, the 2D and 3D
// gradients, and the histogram search with its printed range and refusals.
#include <cmath>
#include <string>
#include <vector>

#include "key_value_fixture.h"
#include "pde/speed_images.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;

namespace {

template <class V>
Image3d<V> Ramp(size_t x, size_t y, size_t z, int step, int axis) {
  Image3d<V> img;
  img.MakeRoom(x, y, z);
  img.SetResolution(Resolution(1, 1, 1));
  for (size_t c = 0; c < z; ++c)
    for (size_t b = 0; b < y; ++b)
      for (size_t a = 0; a < x; ++a) {
        const size_t coordinate = axis == 0 ? a : axis == 1 ? b : c;
        img.SetVoxel(a, b, c, V(10 + step * coordinate));
      }
  return img;
}

template <class V>
class SpeedImages : public ::testing::Test {};
using GreyTypes = ORMO_GTEST_TYPES(ORMO_UNSIGNED_GREY_TYPES);
TYPED_TEST_SUITE(SpeedImages, GreyTypes);

TYPED_TEST(SpeedImages, FormulasOnRampsAndConstants) {
  using V = TypeParam;
  // A ramp of slope 1 along x, unsmoothed: g = 1 inside, so 0.5 and e^-1.
  Image3d<V> ramp = Ramp<V>(6, 4, 1, 1, 0);
  ramp.SetDescription({{"k", "v"}});
  Image3d<float> standard, exponential;
  SpeedFunctionStandard(ramp, standard, 0, 0, 0, 3);
  SpeedFunctionExponential(ramp, exponential, 0, 0, 0, 3, 1);
  EXPECT_EQ(standard.GetSize(), ramp.GetSize());
  EXPECT_EQ(standard.GetDescription().at("k"), "v");
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 1; x + 1 < 6; ++x) {
      EXPECT_FLOAT_EQ(standard.GetVoxel(x, y, 0), 0.5f);
      EXPECT_FLOAT_EQ(exponential.GetVoxel(x, y, 0), 0.36787944f);
    }
  // A constant image gives speed 1 with and without smoothing.
  Image3d<V> flat = Ramp<V>(5, 5, 3, 0, 0);
  SpeedFunctionStandard(flat, standard, 1.5, 1.5, 1, 3);
  SpeedFunctionExponential(flat, exponential, 1.5, 1.5, 1, 3, 2);
  for (float v : standard) EXPECT_FLOAT_EQ(v, 1.0f);
  for (float v : exponential) EXPECT_FLOAT_EQ(v, 1.0f);
  // A huge alpha * g bottoms out at 1e-9, never 0.
  SpeedFunctionExponential(ramp, exponential, 0, 0, 0, 3, 1e6);
  EXPECT_EQ(exponential.GetVoxel(2, 1, 0), 1e-9f);
}

TYPED_TEST(SpeedImages, VolumesUseTheThreeDimensionalGradient) {
  using V = TypeParam;
  Image3d<V> zRamp = Ramp<V>(4, 4, 5, 3, 2);
  Image3d<float> speed;
  SpeedFunctionStandard(zRamp, speed, 0, 0, 0, 3);
  EXPECT_FLOAT_EQ(speed.GetVoxel(1, 1, 2), 0.25f);  // g = 3
}

TYPED_TEST(SpeedImages, SmoothedAnisotropicImagesAgreeWithScipy) {
  using V = TypeParam;
  const ormo_test::KeyValues& fx = ormo_test::DataFile("speed_images_scipy.txt");
  for (const std::string name : {"flat", "deep"}) {
    SCOPED_TRACE(name);
    const std::vector<double>& size = fx.at(name + "_size");
    const std::vector<double>& res = fx.at(name + "_resolution");
    const std::vector<double>& p = fx.at(name + "_sigma");  // sigmas, width, alpha
    Image3d<V> in = ormo_test::ImageOf<V>(size_t(size[0]), size_t(size[1]), size_t(size[2]),
                                          fx.at(name + "_input"));
    in.SetResolution(Resolution(float(res[0]), float(res[1]), float(res[2])));
    Image3d<float> standard, exponential;
    SpeedFunctionStandard(in, standard, p[0], p[1], p[2], p[3]);
    SpeedFunctionExponential(in, exponential, p[0], p[1], p[2], p[3], p[4]);
    const std::vector<double>& s = fx.at(name + "_standard");
    const std::vector<double>& e = fx.at(name + "_exponential");
    ASSERT_EQ(standard.GetImageSize(), s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_NEAR(standard.GetVoxel(i), s[i], 2e-6 * s[i]) << i;
      EXPECT_NEAR(exponential.GetVoxel(i), e[i], 2e-6 * e[i]) << i;
    }
  }
}

TEST(FindContourLevel, PrintsTheRangeAndFindsAFlatBin) {
  // Values 0 .. 99 once each in bins of width 2: two counts per bin except bin 0, so from bin 10
  // on the histogram is flat and the level is 10 * 2.
  Image3d<float> img;
  img.MakeRoom(100, 1, 1);
  for (size_t i = 0; i < 100; ++i) img.SetVoxel(i, float(i));
  float level = -1;
  const std::string printed =
      Capture(std::cout, [&] { FindContourLevel(img, level, 10, 0.01f, 50, 2, 1.0, 3.0); });
  EXPECT_EQ(printed, "minimum Intensity: 0 Maximum Intensity: 99\n");
  EXPECT_EQ(level, 20.0f);

  // Counts (30 - k)^2 for k < 30, then none: the parabola's second difference (2) is above
  // eps, so the search from bin 8 ends in the empty part, once the smoothing has faded.
  Image3d<float> bump;
  std::vector<float> values;
  for (int k = 0; k < 30; ++k)
    for (int c = 0; c < (30 - k) * (30 - k); ++c) values.push_back(float(k));
  values.push_back(59);
  bump.MakeRoom(values.size(), 1, 1);
  for (size_t i = 0; i < values.size(); ++i) bump.SetVoxel(i, values[i]);
  Capture(std::cout, [&] { FindContourLevel(bump, level, 8, 0.5f, 60, 1, 1.0, 3.0); });
  EXPECT_GE(level, 30.0f);
  EXPECT_LE(level, 40.0f);
}

TEST(FindContourLevel, Refusals) {
  Image3d<float> img;
  img.MakeRoom(10, 1, 1);
  for (size_t i = 0; i < 10; ++i) img.SetVoxel(i, float(i * i));
  float level = -1;
  std::string printed = Capture(std::cout, [&] {
    ORMO_EXPECT_THROW_MSG(FindContourLevel(img, level, 0, 0.1f, 20, 5, 0.001, 3.0),
                          InternalException, "MakeGaussFilter1D: invalid input values.");
  });
  EXPECT_EQ(printed, "minimum Intensity: 0 Maximum Intensity: 81\n");
  Capture(std::cout, [&] {
    ORMO_EXPECT_THROW_MSG(FindContourLevel(img, level, 20, 0.1f, 20, 5, 1.0, 3.0),
                          InternalException,
                          "FindContourLevel: The start bin lies beyond the histogram.");
    ORMO_EXPECT_THROW_MSG(FindContourLevel(img, level, 0, -1.0f, 20, 5, 1.0, 3.0),
                          InternalException,
                          "FindContourLevel: No bin from the start on has a flat histogram.");
  });
  EXPECT_EQ(level, -1.0f);
}

TEST(SpeedImages, Link) {
  ormo_test::KeepAddresses(&SpeedFunctionStandard<unsigned char, float>,
                           &SpeedFunctionStandard<unsigned short, float>,
                           &SpeedFunctionExponential<unsigned char, float>,
                           &SpeedFunctionExponential<unsigned short, float>,
                           &FindContourLevel<float>);
}

}  // namespace
