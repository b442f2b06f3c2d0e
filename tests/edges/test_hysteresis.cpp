/*
 * Pins down hysteresis thresholding, which rewrites an image in place: a voxel at or above both
 * thresholds becomes the type's largest value, one between low and high is kept only if a chain of
 * such voxels links it to a strong one, and the rest become 0. Small images with hand-derived
 * results go through the 2D and 3D variants first, followed by colour images, refused thresholds
 * and results read from a data file. Since a run overwrites its argument, the tests build a new
 * image for each accepted run whose voxels they compare. The Canny entry points are covered here
 * too, as calls that throw, along with the gradient interpolation helper.
 */
#include "edges/hysteresis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "in_place_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

using Hyst = void (*)(Image3d<unsigned char>&, unsigned short, unsigned short);

// Pairs an 8-bit instance with the name printed when an expectation fails, so a loop over both
// variants still tells which one broke.
struct Variant {
  const char* name;
  Hyst run;
};
const Variant kVariants[] = {{"2D", &hystThres2D<unsigned char>},
                             {"3D", &hystThres3D<unsigned char>}};

}  // namespace

// ---- the rule on small images --------------------------------------------------------------------

template <class T>
class HysteresisGrey : public ::testing::Test {};
TYPED_TEST_SUITE(HysteresisGrey, ORMO_GTEST_TYPES(ORMO_GREY_TYPES));

TYPED_TEST(HysteresisGrey, WeakRunJoinsStrongVoxelUntilBelowLow) {
  using T = TypeParam;
  const T top = std::numeric_limits<T>::max();
  // Both instances have the same pointer type once T is spelled out, which is what lets a braced
  // list hold them.
  for (auto run : {&hystThres2D<T>, &hystThres3D<T>}) {
    // 200 >= 150 is strong and pulls in the two 100s one after the other. 50 < 80 breaks the
    // chain, so the last 100 ends as 0 although it is weak itself.
    auto img = ImageOf<T>(5, 1, 1, {200, 100, 100, 50, 100});
    run(img, 80, 150);
    EXPECT_EQ(VoxelsOf(img), (std::vector<T>{top, top, top, 0, 0}));
  }
}

TYPED_TEST(HysteresisGrey, ThresholdCornerCases) {
  using T = TypeParam;
  const T top = std::numeric_limits<T>::max();
  // The values ascend, so the only strong voxels sit at the right end and weak ones must be
  // reached from right to left. With {50, 200} the chain runs 200, 127, 100, 99, 50 and stops at
  // 49. With {100, 50} the value 99 is above high yet still dropped, because being below low
  // decides first.
  const std::vector<T> values = {0, 49, 50, 99, 100, 127, 200};
  struct Case {
    unsigned short low, high;
    std::vector<T> expected;
  } cases[] = {
      {0, 0, std::vector<T>(7, top)},                  // everything strong
      {100, 50, {0, 0, 0, 0, top, top, top}},         // low above high: no weak voxel
      {201, 250, std::vector<T>(7, T(0))},             // all below low
      {128, 200, {0, 0, 0, 0, 0, 0, top}},             // 127 below low is dropped next to strong
      {50, 200, {0, 0, top, top, top, top, top}},      // thresholds are inclusive
  };
  for (const Case& c : cases)
    for (auto run : {&hystThres2D<T>, &hystThres3D<T>}) {
      auto img = ImageOf<T>(7, 1, 1, values);
      run(img, c.low, c.high);
      EXPECT_EQ(VoxelsOf(img), c.expected) << c.low << " " << c.high;
    }
}

TEST(Hysteresis, DiagonalContactAndImageCorners) {
  // Strong corners (0, 0) and (4, 2); the weak chain from (0, 0) runs diagonally. The weak
  // voxel at (4, 0) touches nothing.
  const std::vector<unsigned char> in = {200, 0, 0, 0, 100,  //
                                         0, 100, 0, 0, 0,    //
                                         0, 0, 100, 0, 200};
  const std::vector<unsigned char> out = {255, 0, 0, 0, 0,  //
                                          0, 255, 0, 0, 0,  //
                                          0, 0, 255, 0, 255};
  // (1, 1) and (2, 2) touch the strong corner's chain only by their corners, so they survive only
  // if all eight neighbours in the slice count. With four neighbours both would become 0.
  for (const Variant& v : kVariants) {
    auto img = ImageOf<unsigned char>(5, 3, 1, in);
    v.run(img, 80, 150);
    EXPECT_EQ(VoxelsOf(img), out) << v.name;
  }
}

TEST(Hysteresis, SlicesConnectOnlyIn3D) {
  // A weak voxel whose only strong neighbour is diagonally in the next slice.
  const std::vector<unsigned char> in = {100, 0, 0, 0,  //
                                         0, 0, 0, 200};
  // The 100 is at (0, 0, 0) and the 200 at (1, 1, 1), one step away along all three axes. The 2D
  // run sees a first slice without a strong voxel and clears it; the 3D run must count the corner
  // neighbours of the next slice.
  auto img2 = ImageOf<unsigned char>(2, 2, 2, in);
  hystThres2D<unsigned char>(img2, 80, 150);
  EXPECT_EQ(VoxelsOf(img2), (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 255}));
  auto img3 = ImageOf<unsigned char>(2, 2, 2, in);
  hystThres3D<unsigned char>(img3, 80, 150);
  EXPECT_EQ(VoxelsOf(img3), (std::vector<unsigned char>{255, 0, 0, 0, 0, 0, 0, 255}));
}

TEST(Hysteresis, LongWeakChainsPropagateFar) {
  // A serpentine of weak voxels fed by one strong end: propagation must carry beyond the
  // first ring of neighbours, back against the storage order.
  const size_t X = 9, Y = 7;
  Image3d<unsigned short> img;
  img.MakeRoom(X, Y, 1);
  // Even rows are weak from end to end; the odd rows get one linking voxel each, at x = 8, 0, 8
  // for y = 1, 3, 5. The only way from (0, 6) to (0, 0) therefore passes through every row in
  // alternating directions, 39 voxels in all.
  for (size_t y = 0; y < Y; y += 2)
    for (size_t x = 0; x < X; ++x) img.SetVoxel(x, y, 0, 1000);
  for (size_t y = 1; y < Y; y += 2) img.SetVoxel((y / 2) % 2 ? 0 : X - 1, y, 0, 1000);
  img.SetVoxel(0, Y - 1, 0, 60000);  // the strong end comes last in storage order
  // Copied before the run, which overwrites img. Every voxel set so far lies on the one connected
  // path, so each nonzero voxel is expected at the maximum.
  Image3d<unsigned short> expected(img);
  for (unsigned short& v : expected) v = v ? 65535 : 0;
  hystThres2D<unsigned short>(img, 500, 50000);
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(expected));
}

TEST(Hysteresis, FloatExtremes) {
  const float inf = std::numeric_limits<float>::infinity(), big = 3.4028235e38f;
  // NaN fails every ordered comparison and ends as 0. Infinity is strong but is written as the
  // largest finite float, and the 100 beside it joins. 79.9 is just below low, and 80, although
  // weak, has no kept neighbour.
  auto img = ImageOf<float>(6, 1, 1, {std::nanf(""), inf, 100.f, -inf, 79.9f, 80.f});
  hystThres2D<float>(img, 80, 150);
  EXPECT_EQ(VoxelsOf(img), (std::vector<float>{0, big, big, 0, 0, 0}));
  // Thresholds beyond 8 bits are fine for float and 16-bit voxels.
  auto f = ImageOf<float>(2, 1, 1, {300.f, 256.f});
  // 300 equals high and 256 equals low, so both bounds are inclusive here as well and the pair
  // connects.
  hystThres3D<float>(f, 256, 300);
  EXPECT_EQ(VoxelsOf(f), (std::vector<float>{big, big}));
  auto s = ImageOf<unsigned short>(2, 1, 1, {300, 255});
  // 300 passes low but nothing reaches 65535, so there is no strong voxel to keep it; 255 is below
  // low.
  hystThres2D<unsigned short>(s, 256, 65535);
  EXPECT_EQ(VoxelsOf(s), (std::vector<unsigned short>{0, 0}));
}

TEST(Hysteresis, KeepsMetadataAndHandlesEmptyImages) {
  // Resolution, offset and description are set before the run and must come out unchanged, as
  // thresholding is to touch voxel values alone.
  auto img = ImageOf<unsigned char>(2, 1, 1, {200, 100});
  img.SetResolution(Resolution(1, 2, 3));
  img.SetOffset(Vector3d<float>(4, 5, 6));
  img.SetDescription({{"key", "value"}});
  hystThres3D<unsigned char>(img, 80, 150);
  EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(1, 2, 3));
  EXPECT_EQ(img.GetOffset(), Vector3d<float>(4, 5, 6));
  EXPECT_EQ(img.GetDescription().at("key"), "value");
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(2, 1, 1));

  // A default-constructed image holds no voxels; both variants must return normally and leave it
  // that way.
  Image3d<unsigned char> empty;
  hystThres2D<unsigned char>(empty, 1, 2);
  hystThres3D<unsigned char>(empty, 1, 2);
  EXPECT_EQ(empty.GetImageSize(), 0u);
}

// ---- colour ------------------------------------------------------------------------------------

TEST(HysteresisColour, ChannelsAreDecidedAlone) {
  using C8 = RGB_generic<unsigned char>;
  using C16 = RGB_generic<unsigned short>;
  // Red: strong then weak; green: weak then weak; blue: weak then strong.
  auto img = ImageOf<C8>(2, 1, 1, {C8(200, 100, 100), C8(100, 100, 200)});
  img.SetResolution(Resolution(2, 2, 2));
  hystThres2D<C8>(img, 80, 150);
  EXPECT_EQ(VoxelsOf(img), (std::vector<C8>{C8(255, 0, 255), C8(255, 0, 255)}));
  EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(2, 2, 2));

  // The green 300 at (0, 0, 0) and the red 900 at (1, 0, 1) are diagonal neighbours in 3D. The
  // weak green is still dropped, because strength does not pass between channels.
  auto img16 = ImageOf<C16>(2, 1, 2, {C16(0, 300, 0), C16(0, 0, 0), C16(0, 0, 0), C16(900, 0, 0)});
  hystThres3D<C16>(img16, 256, 800);
  EXPECT_EQ(VoxelsOf(img16),
            (std::vector<C16>{C16(0, 0, 0), C16(0, 0, 0), C16(0, 0, 0), C16(65535, 0, 0)}));
}

// ---- refusals ----------------------------------------------------------------------------------

TEST(HysteresisRefusals, EightBitThresholdsAbove255LeaveTheImageAlone) {
  using C8 = RGB_generic<unsigned char>;
  const std::vector<unsigned char> grey = {200, 100};
  const std::vector<C8> colour = {C8(200, 1, 2), C8(100, 3, 4)};
  // Both values too large, only high too large, and only low too large: each threshold has to be
  // checked separately.
  const std::pair<unsigned short, unsigned short> bad[] = {{256, 300}, {10, 256}, {65535, 0}};
  for (auto [low, high] : bad) {
    // One image serves both refused calls; as neither may change it, the single comparison
    // afterwards covers the two.
    auto g = ImageOf<unsigned char>(2, 1, 1, grey);
    ORMO_EXPECT_THROW_MSG(hystThres2D<unsigned char>(g, low, high), InternalException,
                          "hystThres2D: invalid input value of threshold");
    ORMO_EXPECT_THROW_MSG(hystThres3D<unsigned char>(g, low, high), InternalException,
                          "hystThres3D: invalid input value of threshold");
    EXPECT_EQ(VoxelsOf(g), grey);
    auto c = ImageOf<C8>(2, 1, 1, colour);
    ORMO_EXPECT_THROW_MSG(hystThres2D<C8>(c, low, high), InternalException,
                          "hystThres2D: invalid input value of threshold");
    ORMO_EXPECT_THROW_MSG(hystThres3D<C8>(c, low, high), InternalException,
                          "hystThres3D: invalid input value of threshold");
    EXPECT_EQ(VoxelsOf(c), colour);
  }
  auto g = ImageOf<unsigned char>(2, 1, 1, grey);
  // 255 itself is accepted. Both voxels are below it, so the result is 0, 0.
  hystThres2D<unsigned char>(g, 255, 255);  // the largest valid pair
  EXPECT_EQ(VoxelsOf(g), (std::vector<unsigned char>{0, 0}));
}

TEST(Canny, ThrowsWithoutTouchingEitherImage) {
  using C8 = RGB_generic<unsigned char>;
  const std::vector<C8> in = {C8(1, 2, 3), C8(4, 5, 6)};
  const std::vector<C8> out = {C8(7, 8, 9)};
  // The same message is expected for negative, zero, large and NaN parameters, so the exception
  // does not depend on their values. b differs from a in size and resolution, which makes any
  // resizing or copying of properties before the throw visible.
  for (auto run : {&Canny2D<C8>, &Canny3D<C8>})
    for (float p : {-1.f, 0.f, 1.5f, std::nanf("")}) {
      auto a = ImageOf<C8>(2, 1, 1, in);
      auto b = ImageOf<C8>(1, 1, 1, out);
      b.SetResolution(Resolution(3, 3, 3));
      ORMO_EXPECT_THROW_MSG(run(a, b, p, p), InternalException, "FFTW library required!");
      EXPECT_EQ(VoxelsOf(a), in);
      EXPECT_EQ(VoxelsOf(b), out);
      EXPECT_EQ(b.GetSize(), Vector3d<size_t>(1, 1, 1));
      EXPECT_EQ(b.GetResolution().GetRes(), Vector3d<float>(3, 3, 3));
    }
}

TEST(Canny, GradientInterpolationPicksTheSamplesAlongTheGradient) {
  // Field (x, y) = (10 x + y, 0, 0) on a 3x3 slice; centre (1, 1).
  Image3d<Vector3d<double>> field;
  field.MakeRoom(3, 3, 1);
  // The norm at (x, y) is 10 x + y, so a sample's digits name its position: 21 is the voxel (2,
  // 1). Each expected value then shows which two samples were mixed and with what weight.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) field.SetVoxel(x, y, 0, Vector3d<double>(10 * x + y, 0, 0));
  // axis is the direction stepped along, and the sign of g on that axis picks the side. The other
  // component picks the second sample and supplies the weight: {1, 0.25, 0} gives 21 + (22 - 21) *
  // 0.25 = 21.25.
  struct Case {
    int axis;
    Vector3d<double> g;
    double expected;
  } cases[] = {
      {0, {1, 0.25, 0}, 21.25},    // (2,1) -> (2,2)
      {0, {-1, 0.25, 0}, 1.25},    // (0,1) -> (0,2)
      {0, {1, -0.5, 0}, 20.5},     // (2,1) -> (2,0): 21 + (20 - 21) * 0.5
      {0, {0, 0, 0}, 1.0},         // g.x = 0 looks back; weight 0 keeps the first sample
      {1, {0.5, 1, 0}, 17.0},      // (1,2) -> (2,2): 12 + 10 * 0.5
      {1, {-0.5, -1, 0}, 5.0},     // (1,0) -> (0,0): 10 - 10 * 0.5
      {1, {0.25, -1, 0}, 12.5},    // (1,0) -> (2,0)
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(detail::InterpolatedGradientNorm2D(c.axis, c.g, 1, 1, field), c.expected)
        << c.axis << " " << c.g;
  // The field so far has only an x component, so its length and its x value agree. (3, 4, 0)
  // separates them: the result must be the length 5, not 3.
  field.SetVoxel(2, 1, 0, Vector3d<double>(3, 4, 0));
  EXPECT_DOUBLE_EQ(detail::InterpolatedGradientNorm2D(0, {1, 0, 0}, 1, 1, field), 5.0);
}

// ---- against scikit-image --------------------------------------------------------------------

TEST(HysteresisReference, MatchesSkimageWithFullConnectivity) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/hysteresis_skimage.txt");
  ASSERT_TRUE(file) << "missing tests/data/hysteresis_skimage.txt";
  std::string word;
  size_t X, Y, Z;
  unsigned short low, high;
  file >> word >> X >> Y >> Z >> word >> low >> high;
  // Reads one labelled block from the stream's current position. Values pass through an int
  // because >> into an unsigned char would take a single character instead of a number. The label
  // check is an EXPECT since ASSERT macros cannot be used in a function that returns a value.
  auto read = [&](const char* label) {
    file >> word;
    EXPECT_EQ(word, label);
    std::vector<unsigned char> v(X * Y * Z);
    for (unsigned char& c : v) {
      int i;
      file >> i;
      c = static_cast<unsigned char>(i);
    }
    return v;
  };
  // The three calls must follow the order of the blocks in the file. A failed read leaves the
  // stream in a failed state, so the one assertion after them covers all of them.
  const auto input = read("input");
  const auto slices = read("slices");
  const auto volume = read("volume");
  ASSERT_TRUE(file);
  ASSERT_NE(slices, volume);  // the fixture tells the two connectivities apart

  auto check = [&](auto run, const std::vector<unsigned char>& kept, const char* name) {
    std::vector<unsigned char> expected(kept);
    for (unsigned char& c : expected) c = c ? 255 : 0;
    auto img = ImageOf<unsigned char>(X, Y, Z, input);
    run(img, low, high);
    EXPECT_EQ(VoxelsOf(img), expected) << name;
    std::vector<float> f(input.begin(), input.end());
    auto fimg = ImageOf<float>(X, Y, Z, f);
    using F = decltype(&hystThres2D<float>);
    // The float instance is chosen by comparing run with the 8-bit 2D function. Floats hold 0 to
    // 255 exactly, so the same voxels must be kept; only zero against nonzero is compared, because
    // the float maximum is not 255.
    F frun = run == &hystThres2D<unsigned char> ? &hystThres2D<float> : &hystThres3D<float>;
    frun(fimg, low, high);
    for (size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(fimg.GetVoxel(i) != 0, kept[i] != 0) << name << " float at " << i;
  };
  check(&hystThres2D<unsigned char>, slices, "2D");
  check(&hystThres3D<unsigned char>, volume, "3D");
}

// ---- link ------------------------------------------------------------------------------------------

TEST(HysteresisLink, EveryExportedInstance) {
// Taking an address needs a definition of that instance, so a missing one shows up as a link error
// instead of a failed expectation.
#define ORMO_KEEP_(T) ormo_test::KeepAddresses(&hystThres2D<T>, &hystThres3D<T>);
  ORMO_GREY_TYPES(ORMO_KEEP_)
  ORMO_COLOUR_TYPES(ORMO_KEEP_)
#undef ORMO_KEEP_
  ormo_test::KeepAddresses(&Canny2D<RGB_generic<unsigned char>>,
                           &Canny3D<RGB_generic<unsigned char>>,
                           &detail::InterpolatedGradientNorm2D);
}

TEST(HysteresisContract, ThresholdingInPlaceKeepsEveryProperty) {
  auto img = ormo_test::RandomImage<unsigned char>(9, 8, 5, 51);
  ormo_test::GiveProperties(img);
  // The voxel type is deduced from g here, unlike the explicit instances used elsewhere.
  ormo_test::ExpectInPlaceKeepsProperties(img, [](auto& g) { hystThres2D(g, 50, 150); },
                                          "hystThres2D");
  ormo_test::ExpectInPlaceKeepsProperties(img, [](auto& g) { hystThres3D(g, 50, 150); },
                                          "hystThres3D");
}
