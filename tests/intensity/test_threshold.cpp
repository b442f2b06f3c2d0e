/*
 * Checks thresholding of images against a closed range, once in place with outside and inside
 * values chosen by the caller, and once into a second image that receives the extremes of its
 * voxel type. Typed suites run one set of small images through the supported voxel types, while
 * separate tests settle what depends on floating-point rules: NaN, infinities, negative zero and
 * the next number above a bound. The output tests also follow the geometry and description from
 * input to result. The last test only makes the linker resolve the instances.
 */
#include "intensity/threshold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

// ---- in place ----------------------------------------------------------------------------------

template <class T>
class ThresholdInPlace : public ::testing::Test {};
using InPlaceTypes = ::testing::Types<unsigned char, unsigned short, float, size_t>;
TYPED_TEST_SUITE(ThresholdInPlace, InPlaceTypes);

TYPED_TEST(ThresholdInPlace, BoundsAreInclusive) {
  using T = TypeParam;
  const T top = std::numeric_limits<T>::max();
  const std::vector<T> values = {0, 1, 2, 3, 4, 5, top};
  // Neither 7 nor 9 occurs among the inputs, so a voxel that was not written is noticed. The call
  // takes the outside value before the inside value.
  const T o = 7, in = 9;
  struct Case {
    T lower, upper;
    std::vector<T> expected;
  } cases[] = {
      {2, 4, {o, o, in, in, in, o, o}},
      {3, 3, {o, o, o, in, o, o, o}},              // only the equal voxels
      {4, 2, {o, o, o, o, o, o, o}},               // lower above upper: all outside
      {0, top, {in, in, in, in, in, in, in}},      // the whole range
      {5, top, {o, o, o, o, o, in, in}},
  };
  for (const Case& c : cases) {
    auto img = ImageOf<T>(7, 1, 1, values);
    Threshold<T>(img, c.lower, c.upper, o, in);
    // The unary plus promotes the bound to int, since an unsigned char would be printed as a
    // character.
    EXPECT_EQ(VoxelsOf(img), c.expected) << +c.lower << ".." << +c.upper;
  }

  auto img = ImageOf<T>(7, 1, 1, values);
  Threshold<T>(img, 2, 4, 5, 5);  // equal values set the whole image
  EXPECT_EQ(VoxelsOf(img), std::vector<T>(7, 5));

  Image3d<T> empty;
  // A single zero extent leaves no voxels at all; the call has to return without touching storage.
  empty.MakeRoom(3, 0, 2);
  Threshold<T>(empty, 0, top, 1, 2);
  EXPECT_EQ(empty.GetImageSize(), 0u);
}

TEST(ThresholdInPlaceFloat, NaNIsOutsideAndInfinitiesAreOrdinary) {
  const float inf = std::numeric_limits<float>::infinity();
  const float r2 = 2.25f;
  // Comparisons with NaN are false, so NaN can never count as inside. nextafter gives the smallest
  // float above 2.25 and tests that the upper bound has no tolerance. The call below uses 1 for
  // outside and 0 for inside, the reverse of the usual mask.
  auto img = ImageOf<float>(6, 1, 1, {std::nanf(""), 0.f, r2, std::nextafter(r2, 3.f), -inf, inf});
  Threshold<float>(img, 0.f, r2, 1.f, 0.f);
  EXPECT_EQ(VoxelsOf(img), (std::vector<float>{1.f, 0.f, 0.f, 1.f, 1.f, 1.f}));

  img = ImageOf<float>(3, 1, 1, {-inf, 0.f, 1.f});
  // An infinite lower bound is inclusive like any other, so the voxel at minus infinity is inside.
  Threshold<float>(img, -inf, 0.f, 0.f, 1.f);
  EXPECT_EQ(VoxelsOf(img), (std::vector<float>{1.f, 1.f, 0.f}));
}

// ---- into an output image ------------------------------------------------------------------------

template <class IT, class OT>
struct Pair {
  using In = IT;
  using Out = OT;
};

template <class P>
class ThresholdToOutput : public ::testing::Test {};
using OutputPairs =
    ::testing::Types<Pair<unsigned char, unsigned char>, Pair<unsigned char, bool>,
                     Pair<unsigned short, unsigned short>, Pair<unsigned short, size_t>,
                     Pair<unsigned short, bool>, Pair<float, float>, Pair<float, bool>,
                     Pair<double, bool>, Pair<size_t, bool>>;
TYPED_TEST_SUITE(ThresholdToOutput, OutputPairs);

TYPED_TEST(ThresholdToOutput, MarksWithTheExtremesOfTheOutputType) {
  using IT = typename TypeParam::In;
  using OT = typename TypeParam::Out;
  const OT in = std::numeric_limits<OT>::max();
  // For floating types min() is the smallest positive normal number and not the most negative one,
  // so the outside value is tiny but not 0. Integer types and bool use 0.
  const OT out = std::numeric_limits<OT>::is_integer ? OT(0) : std::numeric_limits<OT>::min();
  const IT top = std::numeric_limits<IT>::max();

  auto src = ImageOf<IT>(3, 2, 1, {0, 1, 2, 3, 4, top});
  src.SetOffset(Vector3d<float>(1.5f, -2.f, 3.f));
  src.SetResolution(Resolution(Vector3d<float>(2.f, 4.f, 0.5f)));
  src.SetDescription({{"origin", "test"}});

  // An output with other properties and a larger storage takes everything from the input.
  Image3d<OT> dst;
  // The 125 stale voxels all hold the inside value. Storage that was not resized, or outside
  // voxels that were left unwritten, would therefore differ from the expected six.
  dst.MakeRoom(5, 5, 5);
  for (OT& v : dst) v = in;
  dst.SetDescription({{"stale", "yes"}});

  Threshold<IT, OT>(src, dst, 1, 3);
  EXPECT_EQ(VoxelsOf(dst), (std::vector<OT>{out, in, in, in, out, out}));
  EXPECT_EQ(dst.GetSize(), src.GetSize());
  EXPECT_EQ(dst.GetOffset(), src.GetOffset());
  EXPECT_EQ(dst.GetResolution().GetRes(), src.GetResolution().GetRes());
  EXPECT_EQ(dst.GetDescription(), src.GetDescription());
  // The input is read again, because the two-image form must leave it unchanged.
  EXPECT_EQ(VoxelsOf(src), (std::vector<IT>{0, 1, 2, 3, 4, top}));

  struct Case {
    IT lower, upper;
    std::vector<OT> expected;
  } cases[] = {
      {2, 2, {out, out, in, out, out, out}},
      {3, 1, {out, out, out, out, out, out}},
      {0, top, {in, in, in, in, in, in}},
      {top, top, {out, out, out, out, out, in}},
  };
  for (const Case& c : cases) {
    Threshold<IT, OT>(src, dst, c.lower, c.upper);
    EXPECT_EQ(VoxelsOf(dst), c.expected) << +c.lower << ".." << +c.upper;
  }

  Image3d<IT> empty;
  empty.MakeRoom(0, 4, 2);
  // An empty input still passes on its extents, so the output loses its six voxels and becomes 0 x
  // 4 x 2.
  Threshold<IT, OT>(empty, dst, 0, top);
  EXPECT_EQ(dst.GetSize(), Vector3d<size_t>(0, 4, 2));
}

TEST(ThresholdToOutputValues, InsideAndOutsideValuesOfEachOutputType) {
  const auto u16 = ImageOf<unsigned short>(2, 1, 1, {5, 6});
  Image3d<size_t> labels;
  Threshold<unsigned short, size_t>(u16, labels, 6, 6);
  EXPECT_EQ(VoxelsOf(labels), (std::vector<size_t>{0, 18446744073709551615UL}));

  const auto f = ImageOf<float>(2, 1, 1, {5.f, 6.f});
  Image3d<float> ff;
  Threshold<float, float>(f, ff, 6.f, 6.f);
  EXPECT_EQ(VoxelsOf(ff), (std::vector<float>{1.17549435e-38f, 3.40282347e+38f}));
  // Code that tests a float result against 0 would take the outside voxels for marked ones, so the
  // difference is fixed here.
  EXPECT_NE(ff.GetVoxel(0), 0.f);
}

TEST(ThresholdToOutputValues, NaNIsOutsideInEveryFloatingForm) {
  const float nanf = std::nanf("");
  const auto f = ImageOf<float>(3, 1, 1, {nanf, 1.f, -1.f});
  Image3d<float> ff;
  // The widest possible range accepts each number, and NaN is still left out.
  Threshold<float, float>(f, ff, -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::infinity());
  EXPECT_EQ(VoxelsOf(ff), (std::vector<float>{1.17549435e-38f, 3.40282347e+38f, 3.40282347e+38f}));
  Image3d<bool> fb;
  Threshold<float, bool>(f, fb, -1.f, 1.f);
  EXPECT_EQ(VoxelsOf(fb), (std::vector<bool>{false, true, true}));

  const auto d = ImageOf<double>(3, 1, 1, {std::nan(""), 1.0, -1.0});
  Image3d<bool> db;
  Threshold<double, bool>(d, db, -1.0, 1.0);
  EXPECT_EQ(VoxelsOf(db), (std::vector<bool>{false, true, true}));
}

// The uses the rest of the library makes of it.
TEST(ThresholdToOutputValues, SquaredRadiusLaplacianAndLabelMasks) {
  const float r2 = 6.25f;
  const auto dist = ImageOf<float>(4, 1, 1, {0.f, r2, std::nextafter(r2, 7.f), 100.f});
  Image3d<bool> ball;
  Threshold<float, bool>(dist, ball, 0.f, r2);
  EXPECT_EQ(VoxelsOf(ball), (std::vector<bool>{true, true, false, false}));
  // The bound itself belongs to both masks: r2 is inside the ball and also inside the range that
  // starts at r2. The two results are thus not complements of each other.
  Threshold<float, bool>(dist, ball, r2, std::numeric_limits<float>::max());
  EXPECT_EQ(VoxelsOf(ball), (std::vector<bool>{false, true, true, true}));

  // Negative zero compares equal to zero, so it meets the upper bound 0, while 1e-30 is above it.
  const auto lap = ImageOf<float>(3, 1, 1, {-std::numeric_limits<float>::infinity(), -0.f, 1e-30f});
  Image3d<bool> neg;
  Threshold<float, bool>(lap, neg, -std::numeric_limits<float>::infinity(), 0.f);
  EXPECT_EQ(VoxelsOf(neg), (std::vector<bool>{true, true, false}));

  const auto labels = ImageOf<unsigned short>(4, 1, 1, {0, 1, 300, 65535});
  Image3d<bool> fg;
  // Starting at 1 leaves out label 0 only, so the mask covers all other labels up to the top of
  // the type.
  Threshold<unsigned short, bool>(labels, fg, 1, 65535);
  EXPECT_EQ(VoxelsOf(fg), (std::vector<bool>{false, true, true, true}));
}

// ---- link test ---------------------------------------------------------------------------------

TEST(ThresholdLink, EveryExportedInstanceExists) {
  // Each address needs the instance's definition, so one that is not exported breaks the link.
  // Template arguments with one type select the in-place form, those with two the form with an
  // output image.
  ormo_test::KeepAddresses(
      &Threshold<unsigned char>, &Threshold<unsigned short>, &Threshold<float>, &Threshold<size_t>,
      &Threshold<unsigned char, unsigned char>, &Threshold<unsigned char, bool>,
      &Threshold<unsigned short, unsigned short>, &Threshold<unsigned short, size_t>,
      &Threshold<unsigned short, bool>, &Threshold<float, float>, &Threshold<float, bool>,
      &Threshold<double, bool>, &Threshold<size_t, bool>);
}
