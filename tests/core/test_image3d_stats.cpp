// Value statistics, border tests and fills of Image3d.
#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "image3d.h"
#include "reference_compare_util.h"
#include "test_util.h"

using namespace ormo;

namespace {

using RGB8 = RGB_generic<unsigned char>;
using RGB16 = RGB_generic<unsigned short>;
using CF = std::complex<float>;
using CD = std::complex<double>;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Puts the values along x in an n x 1 x 1 image, so a voxel's index equals its position in the
// vector. The tests below rely on this when they check reported positions.
template <class T>
Image3d<T> Row(const std::vector<T>& v) {
  Image3d<T> img;
  img.MakeRoom(v.size(), 1, 1);
  // std::copy also serves T = bool, where std::vector<bool> packs its bits and has no array of
  // bool to copy from.
  std::copy(v.begin(), v.end(), img.begin());
  return img;
}

// An image whose storage holds more elements than its voxels: built at 10 x 10 x 10, then
// shrunk to 5 x 5 x 5 with values in the spare elements that no voxel holds.
Image3d<float> ShrunkWithSpareExtremes() {
  Image3d<float> img;
  img.MakeRoom(10, 10, 10);
  // Values cycle through 0..6, so the 125 voxels that remain after the shrink have minimum 0
  // (first at index 0) and maximum 6 (first at index 6).
  for (size_t i = 0; i < 1000; ++i) img.SetVoxel(i, float(i % 7));
  // Indices 998 and 999 lie beyond the 125 voxels of the final size. A scan of the whole storage
  // would report -100 and 100 instead of 0 and 6.
  img.SetVoxel(998, -100.0f);
  img.SetVoxel(999, 100.0f);
  img.MakeRoom(5, 5, 5);
  return img;
}

}  // namespace

// ---- exported members ---------------------------------------------------------------------

template <class T>
class StatsLink : public ::testing::Test {};
TYPED_TEST_SUITE(StatsLink, ORMO_GTEST_TYPES(ORMO_ALL_VOXEL_TYPES));

TYPED_TEST(StatsLink, EveryMemberIsExported) {
  using T = TypeParam;
  using I = Image3d<T>;
  // The type of each pointer picks one overload, so a changed signature or a lost const stops the
  // build. Taking the address also needs a definition for each voxel type, which makes the link
  // itself part of the test.
  void (I::*range)(T&, T&) const = &I::GetRange;
  T (I::*min)() const = &I::GetMinValue;
  T (I::*max)() const = &I::GetMaxValue;
  T (I::*min_at)(size_t&) const = &I::GetMinValue;
  T (I::*max_at)(size_t&) const = &I::GetMaxValue;
  T (I::*percentile)(float) const = &I::GetKPercentileValue;
  bool (I::*border_xyz)(size_t, size_t, size_t) const = &I::OnBorder;
  bool (I::*border_i)(size_t) const = &I::OnBorder;
  bool (I::*border_v)(Vector3d<size_t>) const = &I::OnBorder;
  bool (I::*wide_xyz)(size_t, size_t, size_t, size_t) const = &I::OnWideBorder;
  bool (I::*wide_i)(size_t, size_t) const = &I::OnWideBorder;
  void (I::*all)(T) = &I::SetAllVoxels;
  void (I::*border)(T) = &I::SetBorderVoxels;
  // The pointers cannot be null once the program has linked; the expression is here to use them
  // all.
  EXPECT_TRUE(range && min && max && min_at && max_at && percentile && border_xyz && border_i &&
              border_v && wide_xyz && wide_i && all && border);
}

// ---- minimum, maximum, range --------------------------------------------------------------

TEST(ImageStatistics, ScalarExtremaReportTheFirstVoxelHoldingThem) {
  // Both positions are those of the first voxel holding the value: in {4, 1, 1, 9, 9, 1} the
  // minimum 1 is reported at 1 and the maximum 9 at 3, not at their repeats.
  struct Case {
    std::vector<float> voxels;
    float min;
    size_t min_at;
    float max;
    size_t max_at;
  };
  const Case cases[] = {
      {{3, 7, 7}, 3, 0, 7, 1},
      {{-5, -2, -9}, -9, 2, -2, 1},
      {{4, 1, 1, 9, 9, 1}, 1, 1, 9, 3},
      {{2}, 2, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.voxels));
    const Image3d<float> img = Row(c.voxels);
    // 77 is beyond the end of each row, so a call that fails to write the position is noticed.
    size_t at = 77;
    EXPECT_EQ(img.GetMinValue(at), c.min);
    EXPECT_EQ(at, c.min_at);
    // Reset between the calls, because for {2} both positions are 0 and a leftover from the
    // minimum would pass for the maximum's.
    at = 77;
    EXPECT_EQ(img.GetMaxValue(at), c.max);
    EXPECT_EQ(at, c.max_at);
    EXPECT_EQ(img.GetMinValue(), c.min);
    EXPECT_EQ(img.GetMaxValue(), c.max);
    float lo = 0, hi = 0;
    img.GetRange(lo, hi);
    EXPECT_EQ(lo, c.min);
    EXPECT_EQ(hi, c.max);
  }
}

TEST(ImageStatistics, IntegerExtremesOfTheirTypes) {
  const Image3d<int> i = Row<int>({0, std::numeric_limits<int>::min(), 5,
                                   std::numeric_limits<int>::max(), -1});
  int lo = 0, hi = 0;
  i.GetRange(lo, hi);
  EXPECT_EQ(lo, std::numeric_limits<int>::min());
  EXPECT_EQ(hi, std::numeric_limits<int>::max());
  // The largest 64-bit size_t would read as -1 in a signed comparison and lose to 0 and 3, so this
  // row pins an unsigned one.
  const Image3d<size_t> s = Row<size_t>({3, 18446744073709551615ull, 0});
  size_t at = 0;
  EXPECT_EQ(s.GetMaxValue(at), 18446744073709551615ull);
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(s.GetMinValue(at), 0u);
  EXPECT_EQ(at, 2u);
  const Image3d<bool> b = Row<bool>({false, true, false});
  EXPECT_TRUE(b.GetMaxValue(at));
  EXPECT_EQ(at, 1u);
  EXPECT_FALSE(b.GetMinValue());
}

TEST(ImageStatistics, ColourRangeIsPerComponentAndExtremaUseAnyComponent) {
  // The range takes each component on its own, so its result need not be a voxel: r and g both run
  // from 0 to 10 here, giving (10, 10, 0), which neither voxel holds.
  const Image3d<RGB8> c8 = Row<RGB8>({RGB8(10, 0, 0), RGB8(0, 10, 0)});
  RGB8 lo, hi;
  c8.GetRange(lo, hi);
  EXPECT_EQ(lo, RGB8(0, 0, 0));
  EXPECT_EQ(hi, RGB8(10, 10, 0));
  // Each colour is "smaller" and "greater" than the other, so both scans end on the second.
  size_t at = 0;
  // The second colour counts as smaller through r (0 < 10) and as greater through g (10 > 0), so
  // one voxel answers both questions.
  EXPECT_EQ(c8.GetMinValue(at), RGB8(0, 10, 0));
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(c8.GetMaxValue(at), RGB8(0, 10, 0));
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(c8.GetMaxValue(), RGB8(0, 10, 0));

  // The low end mixes voxels: r = 100 comes from the second, g = 5 and b = 40 from the first. The
  // high end takes r = 300 from the first and the rest from the second.
  const Image3d<RGB16> c16 = Row<RGB16>({RGB16(300, 5, 40), RGB16(100, 60, 900)});
  RGB16 lo16, hi16;
  c16.GetRange(lo16, hi16);
  EXPECT_EQ(lo16, RGB16(100, 5, 40));
  EXPECT_EQ(hi16, RGB16(300, 60, 900));
}

TEST(ImageStatistics, VectorRangeIsLexicographic) {
  using V = Vector3d<float>;
  // x decides first and y breaks the tie: (0, 9, 9) is lowest despite its large y and z, and (1,
  // 5, 0) beats (1, 2, 9) because 5 > 2. Unlike the colour range, both ends are real voxels.
  const Image3d<V> img = Row<V>({V(1, 5, 0), V(1, 2, 9), V(0, 9, 9)});
  V lo, hi;
  img.GetRange(lo, hi);
  EXPECT_EQ(lo, V(0, 9, 9));
  EXPECT_EQ(hi, V(1, 5, 0));
  size_t at = 0;
  EXPECT_EQ(img.GetMinValue(at), V(0, 9, 9));
  EXPECT_EQ(at, 2u);
}

TEST(ImageStatistics, ComplexRangeComparesModuli) {
  // The moduli are 5, 1, 6, 6 and 1, so each end of the range has a tie that the earlier voxel
  // must win.
  const Image3d<CF> img = Row<CF>({CF(3, 4), CF(0, 1), CF(-6, 0), CF(0, -6), CF(1, 0)});
  CF lo, hi;
  img.GetRange(lo, hi);
  EXPECT_EQ(lo, CF(0, 1));   // first of the two of modulus 1
  EXPECT_EQ(hi, CF(-6, 0));  // first of the two of modulus 6
  // Moduli near the largest double do not overflow to a tie.
  const double big = std::numeric_limits<double>::max() / 2;
  const Image3d<CD> huge = Row<CD>({CD(big, big), CD(big, 0)});
  CD dlo, dhi;
  huge.GetRange(dlo, dhi);
  EXPECT_EQ(dlo, CD(big, 0));
  EXPECT_EQ(dhi, CD(big, big));
}

TEST(ImageStatistics, EmptyRangeLeavesScalarsAndSetsStartValuesOfColoursAndComplex) {
  // Two different start values, so that a swap of the outputs would show as well as a write.
  float lo = 42, hi = 43;
  Image3d<float>().GetRange(lo, hi);
  EXPECT_EQ(lo, 42);
  EXPECT_EQ(hi, 43);
  using V = Vector3d<double>;
  V vlo(1, 2, 3), vhi(4, 5, 6);
  Image3d<V>().GetRange(vlo, vhi);
  EXPECT_EQ(vlo, V(1, 2, 3));
  EXPECT_EQ(vhi, V(4, 5, 6));

  // Colours and complex numbers do get written: low takes the largest value and high takes zero,
  // so low lies above high. The outputs start at 1 to make both writes visible.
  RGB8 c8lo(1), c8hi(1);
  Image3d<RGB8>().GetRange(c8lo, c8hi);
  EXPECT_EQ(c8lo, RGB8(255, 255, 255));
  EXPECT_EQ(c8hi, RGB8(0, 0, 0));
  RGB16 c16lo(1), c16hi(1);
  Image3d<RGB16>().GetRange(c16lo, c16hi);
  EXPECT_EQ(c16lo, RGB16(65535, 65535, 65535));
  EXPECT_EQ(c16hi, RGB16(0, 0, 0));

  // The low result has the largest float in both parts, not the largest modulus a float can hold;
  // the high result is zero.
  CF flo(1, 1), fhi(1, 1);
  Image3d<CF>().GetRange(flo, fhi);
  EXPECT_EQ(flo, CF(3.4028235e38f, 3.4028235e38f));
  EXPECT_EQ(fhi, CF(0, 0));
  CD dlo(1, 1), dhi(1, 1);
  Image3d<CD>().GetRange(dlo, dhi);
  EXPECT_EQ(dlo, CD(1.7976931348623157e308, 1.7976931348623157e308));
  EXPECT_EQ(dhi, CD(0, 0));
}

// Floor and ceiling of each type, as returned for images without voxels.
template <class T> std::pair<T, T> ExpectedBounds();
template <> std::pair<unsigned char, unsigned char> ExpectedBounds() { return {0, 255}; }
template <> std::pair<unsigned short, unsigned short> ExpectedBounds() { return {0, 65535}; }
// Written as a subtraction because 2147483648 does not fit in an int, so the literal would take a
// wider type before the minus sign applied.
template <> std::pair<int, int> ExpectedBounds() { return {-2147483647 - 1, 2147483647}; }
// The floor is the smallest positive normal float, numeric_limits<float>::min(), not the most
// negative one. The same holds for double below.
template <> std::pair<float, float> ExpectedBounds() { return {1.1754944e-38f, 3.4028235e38f}; }
template <> std::pair<double, double> ExpectedBounds() {
  return {2.2250738585072014e-308, 1.7976931348623157e308};
}
// Floor and ceiling are both black for colours, so the plain and the position forms return the
// same value for an empty image; the zero vectors below behave likewise.
template <> std::pair<RGB8, RGB8> ExpectedBounds() { return {RGB8(0, 0, 0), RGB8(0, 0, 0)}; }
template <> std::pair<RGB16, RGB16> ExpectedBounds() { return {RGB16(0, 0, 0), RGB16(0, 0, 0)}; }
template <> std::pair<Vector3d<float>, Vector3d<float>> ExpectedBounds() {
  return {Vector3d<float>(0, 0, 0), Vector3d<float>(0, 0, 0)};
}
template <> std::pair<Vector3d<double>, Vector3d<double>> ExpectedBounds() {
  return {Vector3d<double>(0, 0, 0), Vector3d<double>(0, 0, 0)};
}
template <> std::pair<size_t, size_t> ExpectedBounds() { return {0, 18446744073709551615ull}; }
template <> std::pair<bool, bool> ExpectedBounds() { return {false, true}; }

// Applies M to scalar, colour and vector types. Complex types are left out because the ordering
// members throw for them, which ComplexRefusal covers.
#define ORMO_ORDERED_TYPES_(M) \
  ORMO_SCALAR_TYPES(M) ORMO_COLOUR_TYPES(M) ORMO_VECTOR_TYPES(M)

template <class T>
class EmptyImageBounds : public ::testing::Test {};
TYPED_TEST_SUITE(EmptyImageBounds, ORMO_GTEST_TYPES(ORMO_ORDERED_TYPES_));

// GetMinValue() on an empty image gives the floor, while GetMinValue(at) gives the ceiling and
// sets at to 0; the maximum mirrors this. For unsigned char that is 0 against 255, so the two
// forms are not interchangeable without a check for voxels.
TYPED_TEST(EmptyImageBounds, PlainFormsGiveFloorAndCeilingPositionFormsTheReverse) {
  using T = TypeParam;
  const auto [floor, ceiling] = ExpectedBounds<T>();
  Image3d<T> no_storage;
  Image3d<T> spare_storage;  // no voxels, but elements left from a former size
  spare_storage.MakeRoom(3, 3, 3);
  spare_storage.MakeRoom(0, 3, 3);
  for (const Image3d<T>* img : {&no_storage, &spare_storage}) {
    EXPECT_EQ(img->GetMinValue(), floor);
    EXPECT_EQ(img->GetMaxValue(), ceiling);
    // 99 shows that the position is written even though there is no voxel to point at.
    size_t at = 99;
    EXPECT_EQ(img->GetMinValue(at), ceiling);
    EXPECT_EQ(at, 0u);
    at = 99;
    EXPECT_EQ(img->GetMaxValue(at), floor);
    EXPECT_EQ(at, 0u);
  }
}

TEST(ImageStatistics, SpareStorageBehindTheVoxelsIsNotLookedAt) {
  const Image3d<float> img = ShrunkWithSpareExtremes();
  // Guards the premise of the test: if shrinking released the storage, no spare elements would
  // exist and the checks below would pass without proving anything.
  ASSERT_EQ(img.GetVoxelData().size(), 1000u);
  EXPECT_EQ(img.GetMinValue(), 0);
  EXPECT_EQ(img.GetMaxValue(), 6);
  size_t at = 0;
  EXPECT_EQ(img.GetMaxValue(at), 6);
  EXPECT_EQ(at, 6u);
  float lo = 0, hi = 0;
  img.GetRange(lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 6);
  // Selection must also stay within the 125 voxels; with the spare elements included, k = 0 would
  // give -100 and k = 100 would give 100.
  EXPECT_EQ(img.GetKPercentileValue(0), 0);
  EXPECT_EQ(img.GetKPercentileValue(100), 6);
}

template <class T>
class ComplexRefusal : public ::testing::Test {};
TYPED_TEST_SUITE(ComplexRefusal, ORMO_GTEST_TYPES(ORMO_COMPLEX_TYPES));

TYPED_TEST(ComplexRefusal, OrderingMembersThrowEvenOnAnEmptyImage) {
  using T = TypeParam;
  const Image3d<T> empty;
  const Image3d<T> filled = Row<T>({T(1, 2), T(3, 4)});
  // The empty image matters because the refusal has to come before any check for voxels:
  // GetKPercentileValue must give the complex message here, not the one about missing voxels.
  for (const Image3d<T>* img : {&empty, &filled}) {
    size_t at = 7;
    ORMO_EXPECT_THROW_MSG(img->GetMinValue(), InternalException,
                          "Function not implemented for complex voxels.");
    ORMO_EXPECT_THROW_MSG(img->GetMaxValue(), InternalException,
                          "Function not implemented for complex voxels.");
    ORMO_EXPECT_THROW_MSG(img->GetMinValue(at), InternalException,
                          "Function not implemented for complex voxels.");
    ORMO_EXPECT_THROW_MSG(img->GetMaxValue(at), InternalException,
                          "Function not implemented for complex voxels.");
    ORMO_EXPECT_THROW_MSG(img->GetKPercentileValue(50), InternalException,
                          "Function not implemented for complex voxels.");
    // The throw comes before the position is touched, unlike the ordered types, which set it to 0
    // for an empty image.
    EXPECT_EQ(at, 7u);
  }
}

// ---- percentile ---------------------------------------------------------------------------

TEST(ImagePercentile, PositionIsTruncatedAndClampedToTheLastVoxel) {
  const Image3d<float> img = Row<float>({5, 1, 3, 2});
  // Sorted, the voxels are 1, 2, 3, 5 and the position is k / 100 * 4, cut to a whole number. 24.9
  // gives 0.996, hence 0 and value 1; 25 gives exactly 1 and value 2; 100 gives 4, which is past
  // the end and is clamped to 3.
  const std::pair<float, float> cases[] = {{0, 1}, {24.9f, 1}, {25, 2}, {50, 3},
                                           {74.9f, 3}, {99, 5}, {100, 5}};
  for (const auto& [k, expected] : cases) EXPECT_EQ(img.GetKPercentileValue(k), expected) << k;
}

TEST(ImagePercentile, NaNSortsAfterEveryNumber) {
  // The sorted order is -3, 1, 2, NaN, NaN, so k = 60 reaches position 3, the first NaN. A plain <
  // is no valid ordering once NaN is present, so selection needs this explicit rule.
  const Image3d<float> img = Row<float>({kNaN, 2, kNaN, 1, -3});
  EXPECT_EQ(img.GetKPercentileValue(0), -3);
  EXPECT_EQ(img.GetKPercentileValue(20), 1);
  EXPECT_EQ(img.GetKPercentileValue(40), 2);
  EXPECT_TRUE(std::isnan(img.GetKPercentileValue(60)));
  EXPECT_TRUE(std::isnan(img.GetKPercentileValue(100)));
  using V = Vector3d<double>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN rule applies per component: (1, NaN, 0) and (1, 2, 0) tie on x, and the NaN in y puts
  // the former last. For k = 34 the position is 1.02, cut to 1.
  const Image3d<V> vec = Row<V>({V(1, nan, 0), V(1, 2, 0), V(0, 5, 5)});
  EXPECT_EQ(vec.GetKPercentileValue(0), V(0, 5, 5));
  EXPECT_EQ(vec.GetKPercentileValue(34), V(1, 2, 0));
  // Looks at y alone because a NaN compares unequal to itself, so comparing whole vectors would
  // fail.
  EXPECT_TRUE(std::isnan(vec.GetKPercentileValue(100).y));
}

TEST(ImagePercentile, ColoursSortLexicographically) {
  // Here r decides, then g, then b, giving (0, 1, 9), (0, 5, 0), (1, 0, 0). The any-component
  // comparison of GetMinValue would not do, since two colours can each be smaller than the other.
  const Image3d<RGB8> img = Row<RGB8>({RGB8(1, 0, 0), RGB8(0, 5, 0), RGB8(0, 1, 9)});
  EXPECT_EQ(img.GetKPercentileValue(0), RGB8(0, 1, 9));
  EXPECT_EQ(img.GetKPercentileValue(40), RGB8(0, 5, 0));
  EXPECT_EQ(img.GetKPercentileValue(100), RGB8(1, 0, 0));
}

TEST(ImagePercentile, RefusesEmptyImagesAndKOutsideZeroToHundred) {
  const std::string no_voxels = "Image3d::GetKPercentileValue: The image has no voxels.";
  const std::string bad_k = "Image3d::GetKPercentileValue: k must lie between 0 and 100.";
  // Keeps elements from 4 x 4 x 4 but has no voxels, so the refusal has to depend on the image
  // size and not on the storage.
  Image3d<unsigned short> spare;
  spare.MakeRoom(4, 4, 4);
  spare.MakeRoom(4, 0, 4);
  const Image3d<unsigned short> img = Row<unsigned short>({1, 2});
  const struct {
    const Image3d<unsigned short>* img;
    float k;
    // A reference, so the two strings above must outlive the table. Among the cases is NaN, for
    // which k < 0 and k > 100 are both false, so those two tests alone would let it through.
    const std::string& message;
  } cases[] = {
      {&spare, 50, no_voxels},
      {&spare, -1, no_voxels},  // the missing voxels are named first
      {&img, -0.001f, bad_k},
      {&img, 100.001f, bad_k},
      {&img, kNaN, bad_k},
      {&img, -std::numeric_limits<float>::infinity(), bad_k},
      {&img, std::numeric_limits<float>::infinity(), bad_k},
  };
  for (const auto& c : cases)
    ORMO_EXPECT_THROW_MSG(c.img->GetKPercentileValue(c.k), InternalException, c.message);
  ORMO_EXPECT_THROW_MSG(Image3d<RGB8>().GetKPercentileValue(0), InternalException, no_voxels);
}

// Percentiles against a full sort of a copy, on random volumes with many repeated values and the
// extremes of each type; the image itself must stay as it was.
template <class T>
T RandomVoxel(std::mt19937& rng) {
  // 41 possible draws for the 105 voxels of the test volume make repeats certain, so selection has
  // to cope with ties.
  std::uniform_int_distribution<int> d(0, 40);
  const int r = d(rng);
  if constexpr (std::is_same_v<T, bool>) {
    return r % 3 == 0;
  } else if constexpr (std::is_same_v<T, RGB8>) {
    return RGB8(r % 3, r % 5, (r * 7) % 256);
  } else if constexpr (std::is_same_v<T, Vector3d<float>>) {
    // x and y take few values and often tie, which leaves z to decide the order.
    return Vector3d<float>(r % 3, r % 4 - 2.5f, float(r));
  } else {
    // lowest() rather than min(), since for floating types min() is a small positive number.
    if (r == 0) return std::numeric_limits<T>::max();
    if (r == 1) return std::numeric_limits<T>::lowest();
    // Draws 2 to 40 become -18 to 20. Unsigned types wrap the negative ones to large values: r = 2
    // gives 238 for unsigned char.
    return static_cast<T>(r - 20);
  }
}
// Orders colours and vectors lexicographically from their members, so the expected result does not
// rest on the comparison operators of those types.
template <class T>
bool ReferenceLess(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, RGB8>) return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
  else if constexpr (std::is_same_v<T, Vector3d<float>>)
    return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
  else return a < b;
}

template <class T>
class PercentileAgainstSort : public ::testing::Test {};
// One colour and one vector type stand beside the scalars because RandomVoxel and ReferenceLess
// have branches for just these two.
#define ORMO_PERCENTILE_TYPES_(M) ORMO_SCALAR_TYPES(M) M(RGB8) M(Vector3d<float>)
TYPED_TEST_SUITE(PercentileAgainstSort, ORMO_GTEST_TYPES(ORMO_PERCENTILE_TYPES_));

TYPED_TEST(PercentileAgainstSort, SelectionMatchesTheSortedVoxels) {
  using T = TypeParam;
  // A fixed seed keeps the volume the same from run to run, so a failure can be repeated.
  std::mt19937 rng(17);
  Image3d<T> img;
  img.MakeRoom(5, 7, 3);
  for (T& v : img) v = RandomVoxel<T>(rng);
  const std::vector<T> before(img.begin(), img.end());
  std::vector<T> sorted = before;
  std::sort(sorted.begin(), sorted.end(), ReferenceLess<T>);
  for (const float k : {0.0f, 0.5f, 10.0f, 33.3f, 50.0f, 73.7f, 99.0f, 99.9f, 100.0f}) {
    // With 105 voxels, k = 33.3 gives about 34.97 and position 34, while k = 100 gives 105 and
    // needs the clamp to 104.
    size_t p = static_cast<size_t>(k / 100.0f * float(sorted.size()));
    if (p >= sorted.size()) p = sorted.size() - 1;
    EXPECT_EQ(img.GetKPercentileValue(k), sorted[p]) << "k = " << k;
  }
  // Selection usually reorders its input, so this confirms that the const call worked on something
  // other than the image's own voxels.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), img.begin()));
}

// ---- borders ------------------------------------------------------------------------------

namespace {

// The element type defaults to unsigned char because the border queries depend on sizes and
// positions alone; callers that read voxels fill them first.
template <class T = unsigned char>
Image3d<T> Sized(size_t x, size_t y, size_t z) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  return img;
}

}  // namespace

// A voxel is on the border when it is first or last along an axis longer than 1. Thus the centre
// of 5 x 5 x 1 is inside although z = 0 is both ends, 1 x 1 x 1 has no border at all, and in 2 x 2
// x 2 any voxel is on it.
TEST(ImageBorder, OnBorderIgnoresAxesOfSizeOne) {
  const struct {
    Vector3d<size_t> size, p;
    bool expected;
  } cases[] = {
      {{5, 5, 1}, {2, 2, 0}, false}, {{5, 5, 1}, {0, 2, 0}, true},  {{5, 5, 1}, {4, 2, 0}, true},
      {{5, 5, 1}, {2, 4, 0}, true},  {{1, 5, 5}, {0, 2, 2}, false}, {{1, 5, 5}, {0, 0, 2}, true},
      {{4, 3, 3}, {1, 1, 1}, false}, {{4, 3, 3}, {0, 1, 1}, true},  {{4, 3, 3}, {1, 1, 0}, true},
      {{4, 3, 3}, {2, 1, 2}, true},  {{4, 3, 3}, {3, 1, 1}, true},  {{1, 1, 1}, {0, 0, 0}, false},
      {{2, 2, 2}, {1, 1, 1}, true},
  };
  for (const auto& c : cases) {
    const Image3d<unsigned char> img = Sized(c.size.x, c.size.y, c.size.z);
    EXPECT_EQ(img.OnBorder(c.p.x, c.p.y, c.p.z), c.expected) << c.size << " " << c.p;
    EXPECT_EQ(img.OnBorder(c.p), c.expected) << c.size << " " << c.p;
    EXPECT_EQ(img.OnBorder(img.GetIndex(c.p)), c.expected) << c.size << " " << c.p;
  }
  const Image3d<unsigned char> img = Sized(4, 3, 3);
  // x runs fastest, so in 4 x 3 x 3 index 17 is 1 + 4 * (1 + 3 * 1), the inner voxel (1, 1, 1).
  // Index 16 is (0, 1, 1) and index 5 is (1, 1, 0), both on a face.
  EXPECT_FALSE(img.OnBorder(size_t(17)));
  EXPECT_TRUE(img.OnBorder(size_t(16)));
  EXPECT_TRUE(img.OnBorder(size_t(5)));
}

// An axis of size s counts when s > w, and then positions below w or from s - w on are border. For
// s = 5 and w = 2 only position 2 is inside; for w = 3 none is. With w = 5 the axis is skipped, so
// even the corner is not border.
TEST(ImageBorder, OnWideBorderIgnoresAxesNotLongerThanTheWidth) {
  const struct {
    Vector3d<size_t> size, p;
    size_t w;
    bool expected;
  } cases[] = {
      {{5, 5, 5}, {2, 2, 2}, 2, false}, {{5, 5, 5}, {1, 2, 2}, 2, true},
      {{5, 5, 5}, {3, 2, 2}, 2, true},  {{5, 5, 5}, {2, 2, 2}, 3, true},
      {{5, 5, 5}, {0, 0, 0}, 5, false}, {{5, 5, 5}, {0, 0, 0}, 0, false},
      {{9, 5, 1}, {4, 2, 0}, 2, false},  {{9, 7, 1}, {4, 3, 0}, 3, false},
      {{9, 5, 1}, {6, 2, 0}, 3, true},  {{9, 3, 1}, {4, 1, 0}, 3, false},
  };
  for (const auto& c : cases) {
    const Image3d<unsigned char> img = Sized(c.size.x, c.size.y, c.size.z);
    EXPECT_EQ(img.OnWideBorder(c.p.x, c.p.y, c.p.z, c.w), c.expected)
        << c.size << " " << c.p << " w " << c.w;
    EXPECT_EQ(img.OnWideBorder(img.GetIndex(c.p), c.w), c.expected)
        << c.size << " " << c.p << " w " << c.w;
  }
}

TEST(ImageBorder, WidthOneAgreesWithOnBorderEverywhere) {
  for (const Vector3d<size_t> s : {Vector3d<size_t>(5, 5, 1), Vector3d<size_t>(1, 5, 5),
                                   Vector3d<size_t>(4, 3, 3), Vector3d<size_t>(2, 1, 7)}) {
    const Image3d<unsigned char> img = Sized(s.x, s.y, s.z);
    // Walks each voxel of sizes with and without an axis of length 1, since skipping such axes is
    // where the two queries could drift apart.
    for (size_t i = 0; i < img.GetImageSize(); ++i) {
      EXPECT_EQ(img.OnWideBorder(i, 1), img.OnBorder(i)) << s << " " << i;
      EXPECT_FALSE(img.OnWideBorder(i, 0)) << s << " " << i;
    }
  }
}

// The rule differs from OnBorder: only z is skipped when its size is 1, while x and y still count.
// So 1 x 5 x 5 is written completely (25), although OnBorder is false at its (0, 2, 2).
TEST(ImageFill, SetBorderVoxelsWritesExactlyTheBorder) {
  const struct {
    Vector3d<size_t> size;
    size_t count;
  } cases[] = {{{5, 5, 1}, 16}, {{1, 5, 5}, 25}, {{4, 1, 5}, 20}, {{4, 3, 3}, 34},
               {{1, 1, 1}, 1},  {{3, 3, 1}, 8},  {{5, 7, 3}, 90}, {{6, 5, 4}, 96}};
  // The counts are all voxels less the inner block: 5 x 7 x 3 gives 105 - 3 * 5 * 1 = 90 and 6 x 5
  // x 4 gives 120 - 4 * 3 * 2 = 96. They check the per-voxel rule below independently.
  for (const auto& c : cases) {
    Image3d<int> img = Sized<int>(c.size.x, c.size.y, c.size.z);
    img.SetAllVoxels(7);
    img.SetBorderVoxels(1);
    size_t written = 0;
    for (size_t i = 0; i < img.GetImageSize(); ++i) {
      const Vector3d<size_t> p = img.GetPos(i);
      auto ends = [](size_t v, size_t s) { return v == 0 || v == s - 1; };
      const bool border = ends(p.x, c.size.x) || ends(p.y, c.size.y) ||
                          (c.size.z > 1 && ends(p.z, c.size.z));
      EXPECT_EQ(img.GetVoxel(i), border ? 1 : 7) << c.size << " at " << p;
      written += img.GetVoxel(i) == 1;
    }
    EXPECT_EQ(written, c.count) << c.size;
  }
}

TEST(ImageFill, SetBorderVoxelsLeavesSpareStorageAndEmptyImagesAlone) {
  Image3d<float> img = ShrunkWithSpareExtremes();
  img.SetBorderVoxels(-1);
  EXPECT_EQ(img.GetVoxel(998), -100);
  EXPECT_EQ(img.GetVoxel(999), 100);
  // Index 125 is the first element after the voxels, so a write running one past the end shows
  // here.
  EXPECT_EQ(img.GetVoxel(125), float(125 % 7));
  EXPECT_EQ(img.GetVoxel(img.GetIndex(2, 2, 2)), float(img.GetIndex(2, 2, 2) % 7));
  // An axis of size 0 leaves no voxels but keeps the storage, and size - 1 would wrap in size_t;
  // the count over all elements shows that nothing was written.
  img.MakeRoom(0, 5, 5);
  img.SetBorderVoxels(-2);
  const std::valarray<float>& all = img.GetVoxelData();
  EXPECT_EQ(std::count(std::begin(all), std::end(all), -2.0f), 0);
}

// Unlike SetBorderVoxels, this fill reaches the 875 spare elements too, so values left from a
// former size do not survive it.
TEST(ImageFill, SetAllVoxelsWritesTheWholeStorage) {
  Image3d<float> img = ShrunkWithSpareExtremes();
  img.SetAllVoxels(2.5f);
  const std::valarray<float>& all = img.GetVoxelData();
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(std::count(std::begin(all), std::end(all), 2.5f), 1000);
  Image3d<RGB16> colour = Sized<RGB16>(2, 2, 2);
  colour.SetAllVoxels(RGB16(1, 2, 3));
  for (const RGB16& v : colour) EXPECT_EQ(v, RGB16(1, 2, 3));
}

// ---- GetMaxValue with index held to the voxel-by-voxel walk ----------------------------------

namespace {

namespace reference {

// The walk the block search replaced: a voxel replaces the running value when greater.
template <class T>
T MaxValue(const Image3d<T>& img, size_t& index) {
  index = 0;
  const size_t n = img.GetImageSize();
  // The floor, matching what GetMaxValue with a position returns for an empty image.
  if (n == 0) return ExpectedBounds<T>().first;
  const T* v = img.begin();
  // Starting from the first voxel means a NaN there stays the result, because no comparison with
  // it is true: {NaN, 7, 9} gives NaN at 0.
  T running = v[0];
  for (size_t i = 1; i < n; ++i) {
    // The strict comparison keeps the first of equal values, treats -0 and +0 as equal, and passes
    // over later NaNs: {1, NaN, 3} gives 3 at 2. For colours the outcome depends on the order of
    // the walk, so a faster search has to reproduce that order too.
    if (v[i] > running) {
      running = v[i];
      index = i;
    }
  }
  return running;
}

}  // namespace reference

// GetMaxValue(index), and for the real scalars also the 16-byte-lane copy of its search, which
// GetMaxValue does not take on a processor with AVX2.
template <class T>
void ExpectMaxAsReference(const Image3d<T>& img, const std::string& what) {
  size_t want_at = 7;
  const T want = reference::MaxValue(img, want_at);
  const auto expect = [&](const std::string& copy, auto&& max_at) {
    size_t at = 9;
    const T got = max_at(at);
    EXPECT_EQ(at, want_at) << what << copy;
    Image3d<T> a, b;  // the bytes compared as images, a NaN matching any NaN
    a.MakeRoom(1, 1, 1);
    b.MakeRoom(1, 1, 1);
    // A plain == would call -0 and +0 equal and a NaN different from itself, hiding the one error
    // and inventing the other.
    a.SetVoxel(0, got);
    b.SetVoxel(0, want);
    ormo_test::ExpectSameImage(a, b, what + copy);
  };
  expect("", [&](size_t& at) { return img.GetMaxValue(at); });
  if constexpr (std::is_arithmetic_v<T>) {
    // The baseline search is given at least one voxel; the empty case is checked through
    // GetMaxValue alone.
    if (img.GetImageSize() == 0) return;
    expect(" (baseline)", [&](size_t& at) {
      return detail::MaxValueOnBaseline(img.begin(), img.GetImageSize(), at);
    });
  }
}

template <class T>
class MaxWithIndexAsReference : public ::testing::Test {};
TYPED_TEST_SUITE(MaxWithIndexAsReference, ORMO_GTEST_TYPES(ORMO_ORDERED_TYPES_));

// Lengths around the 4096-byte blocks, extreme values, NaN and signed zeros (float, double),
// the maximum on the first voxel of a block, the last voxel, ramps that raise the running value
// in every block, and the real micrograph.
TYPED_TEST(MaxWithIndexAsReference, RandomRampsAndRealImages) {
  using T = TypeParam;
  // Voxels per block, such as 1024 for float and 512 for double, so the block lengths below hit
  // the same edges for each type.
  const size_t block = 4096 / sizeof(T);
  // 63..65, 129 and 255..257 are tails of the 4 x 16-byte steps of the baseline copy and of
  // the 4 x 32-byte steps of the AVX2 copy.
  const size_t lengths[] = {1,   2,   3,   63,    64,        65,        129,             255,
                            256, 257, block, block + 1, block + 2, 2 * block + 200, 3 * block + 5};
  // Advanced at each use, so images and peak values come from different draws yet stay the same
  // between runs.
  unsigned seed = 1;
  for (size_t n : lengths) {
    const std::string len = std::to_string(n);
    Image3d<T> img = ormo_test::MixedImage<T>(n, 1, 1, seed++);
    ExpectMaxAsReference(img, "mixed " + len);
    std::mt19937 rng(seed++);
    // The places are clamped to the last voxel, so for n = 1 all four are 0. Taking both block and
    // block + 1 covers blocks counted from voxel 0 and from voxel 1.
    for (size_t at : {size_t(0), n - 1, std::min(n - 1, block), std::min(n - 1, block + 1)}) {
      Image3d<T> peak = img;  // the largest value of the draws put at one place
      const T top = ormo_test::MixedValue<T>(rng);
      // Caps the draws at top before it is placed. An equal value may still come earlier and a NaN
      // may remain, so the expected position comes from the reference walk and not from at.
      for (size_t i = 0; i < n; ++i) peak.SetVoxel(i, std::min(peak.GetVoxel(i), top));
      peak.SetVoxel(at, top);
      ExpectMaxAsReference(peak, "peak " + len + " at " + std::to_string(at));
    }
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      Image3d<T> ramp;
      ramp.MakeRoom(n, 1, 1);
      // The modulus keeps the ramp within unsigned char. From 250 voxels on, the maximum 249
      // stands first at index 249 and may recur at 499, where it must not win.
      for (size_t i = 0; i < n; ++i) ramp.SetVoxel(i, static_cast<T>(i % 250));
      ExpectMaxAsReference(ramp, "ramp " + len);
    }
  }
  if constexpr (!ormo_test::IsVector3d<T>::value) {
    ExpectMaxAsReference(ormo_test::CellStack<T>(), "cell stack");
    ExpectMaxAsReference(ormo_test::NucleiLike<T>(37, 29, 11, 4), "nuclei");
  }
}

TEST(MaxWithIndexAsReference, SignedZerosAndNaNTakeTheFirstVoxelThatWins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Expected results are, for example, -0 at 1 for {-5, -0, +0}, +0 at 1 for {-5, +0, -0}, and NaN
  // at 0 for {NaN, NaN}.
  const std::vector<double> rows[] = {{-5, -0.0, 0.0}, {-5, 0.0, -0.0}, {nan, 7, 9}, {1, nan, 3},
                                      {-0.0, 0.0},     {0.0, -0.0},     {nan, nan}};
  for (const auto& row : rows) {
    std::vector<double> v(row);
    v.resize(5000, -1.0);  // past the first block
    ExpectMaxAsReference(Row<double>(v), "row");
    std::rotate(v.begin(), v.begin() + 4990, v.end());  // the cases at the end
    // The row no longer starts at the first voxel, so its leading NaN is not the start value and
    // loses: {NaN, 7, 9} now gives 9.
    ExpectMaxAsReference(Row<double>(v), "rotated row");
  }
  // A -0 and a later +0 (and the reverse) in every pair of places that a block's lanes can
  // hold them in: the first of the two is the result, whatever order the lanes meet them in.
  for (size_t first = 1; first < 40; ++first)
    for (size_t second = first + 1; second < 40; ++second)
      for (bool minus_first : {false, true}) {
        // The background of -1 lies below both zeros, and first starts at 1, so the walk begins on
        // the background and has to pick up a zero on its way.
        std::vector<double> v(64, -1.0);
        v[first] = minus_first ? -0.0 : 0.0;
        v[second] = minus_first ? 0.0 : -0.0;
        ExpectMaxAsReference(Row<double>(v), "zeros at " + std::to_string(first) + " and " +
                                                 std::to_string(second));
      }
}

}  // namespace
