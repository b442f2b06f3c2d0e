/*
 * Checks three image similarity scores against values worked out independently: entropies counted
 * directly from a box, closed formulas, and a fixture of reference results. A metric is built from
 * a reference image, a region and, for the two entropy-based ones, a number of grey levels;
 * Compute then takes a moving image and an integer shift and returns a negated similarity, so a
 * better match scores lower. The metric keeps the reference's address, so the reference must
 * outlive it and later changes to its voxels or size are seen by Compute. Typed tests repeat the
 * main checks for float and double results on 8-bit and 16-bit voxels; the rest cover refusals,
 * copying and construction.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "registration/similarity_metric.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::Registration;
using ormo_test::ImageOf;
using ormo_test::RandomIntegerImage;

namespace {

// The first three arguments are the offset and the last three the size, so the box covers offset
// up to, but not including, offset + size on each axis.
Region MakeRegion(size_t ox, size_t oy, size_t oz, size_t sx, size_t sy, size_t sz) {
  Region r;
  r.offset = Vector3d<size_t>(ox, oy, oz);
  r.size = Vector3d<size_t>(sx, sy, sz);
  return r;
}

Region WholeImage(const Vector3d<size_t>& size) {
  return MakeRegion(0, 0, 0, size.x, size.y, size.z);
}

// Shannon and order-2 Renyi entropies of the values of a box, from their definitions.
template <class T>
std::pair<double, double> BoxEntropies(const Image3d<T>& img, const Region& r) {
  // Values that do not occur get no entry, so p is above zero in the sum below and std::log(p)
  // stays finite.
  std::map<size_t, double> counts;
  for (size_t z = 0; z < r.size.z; ++z)
    for (size_t y = 0; y < r.size.y; ++y)
      for (size_t x = 0; x < r.size.x; ++x)
        counts[img.GetVoxel(r.offset.x + x, r.offset.y + y, r.offset.z + z)] += 1;
  // The box must hold at least one voxel: with n = 0 the map is empty, squares stays 0 and the
  // second result would be infinite.
  const double n = double(r.size.x * r.size.y * r.size.z);
  double shannon = 0, squares = 0;
  for (const auto& c : counts) {
    const double p = c.second / n;
    shannon -= p * std::log(p);
    squares += p * p;
  }
  // Both entropies use natural logarithms. For two equally frequent values p is 0.5 twice, so
  // shannon is log 2, squares is 0.5 and -log(0.5) is log 2 as well.
  return {shannon, -std::log(squares)};
}

// The image shifted by d voxels (moving(p + d) = img(p)), zeros where nothing lands.
template <class T>
Image3d<T> Displaced(const Image3d<T>& img, int dx, int dy, int dz) {
  Image3d<T> out;
  out.MakeRoom(img.GetSize());
  // Voxels that receive no shifted content are skipped by the loop, so they need this zero fill.
  out.SetAllVoxels(0);
  const Vector3d<size_t>& s = img.GetSize();
  for (size_t z = 0; z < s.z; ++z)
    for (size_t y = 0; y < s.y; ++y)
      for (size_t x = 0; x < s.x; ++x) {
        // The coordinates are made signed before adding. In size_t, 0 + (-1) would wrap to a huge
        // number and the test for negative targets could not work.
        const long long tx = (long long)x + dx, ty = (long long)y + dy, tz = (long long)z + dz;
        if (tx < 0 || ty < 0 || tz < 0 || tx >= (long long)s.x || ty >= (long long)s.y ||
            tz >= (long long)s.z)
          continue;
        out.SetVoxel(size_t(tx), size_t(ty), size_t(tz), img.GetVoxel(x, y, z));
      }
  return out;
}

// Bound for comparing a computed score with its double-precision expectation. Float results carry
// far more rounding error than double ones, hence the wider limit.
template <class P>
double Tolerance() {
  return std::is_same_v<P, float> ? 2e-5 : 1e-12;
}

}  // namespace

// The pair carries two types into each test: first is the metric's floating-point type, second the
// voxel type.
template <class Pair>
class MetricTyped : public ::testing::Test {};
using MetricPairs =
    ::testing::Types<std::pair<float, unsigned char>, std::pair<float, unsigned short>,
                     std::pair<double, unsigned char>, std::pair<double, unsigned short>>;
TYPED_TEST_SUITE(MetricTyped, MetricPairs);

// With identical boxes each value meets only itself, so the joint entropy equals that of the
// reference and H + H - H leaves H, negated in the score. This holds for the Shannon and the Renyi
// form alike.
TYPED_TEST(MetricTyped, IdenticalBoxesScoreTheNegatedReferenceEntropies) {
  using P = typename TypeParam::first_type;
  using T = typename TypeParam::second_type;
  const Image3d<T> ref = RandomIntegerImage<T>(7, 6, 5, 0, 20, 11);
  const Region r = MakeRegion(1, 2, 1, 5, 3, 4);
  const auto h = BoxEntropies(ref, r);
  // There is one level more than the largest value requested for the image, since values count
  // from 0: 0 to 20 needs 21.
  MutualInformation<P, T> mi(ref, r, 21);
  GeneralizedMutualInformation<P, T> gmi(ref, r, 21);
  NormalizedCorrelation<P, T> ncc(ref, r);
  EXPECT_NEAR(mi.Compute(ref, Vector3d<int>(0, 0, 0)), -h.first, Tolerance<P>());
  EXPECT_NEAR(gmi.Compute(ref, Vector3d<int>(0, 0, 0)), -h.second, Tolerance<P>());
  EXPECT_NEAR(ncc.Compute(ref, Vector3d<int>(0, 0, 0)), -1.0, 1e-5);
}

TYPED_TEST(MetricTyped, ShiftPairsReferenceVoxelWithMovingVoxelAtPMinusShift) {
  using P = typename TypeParam::first_type;
  using T = typename TypeParam::second_type;
  const Image3d<T> ref = RandomIntegerImage<T>(8, 7, 6, 0, 15, 5);
  const Region r = MakeRegion(2, 2, 2, 4, 3, 2);
  // Here moving(p + d) = ref(p) with d = (1, -1, 2). A shift s pairs p with p - s, so s = -d =
  // (-1, 1, -2) lines the contents up again; the moving box then starts at (3, 1, 4) and still
  // fits.
  const Image3d<T> moving = Displaced(ref, 1, -1, 2);  // content moved by (+1, -1, +2)
  const auto h = BoxEntropies(ref, r);
  MutualInformation<P, T> mi(ref, r, 16);
  NormalizedCorrelation<P, T> ncc(ref, r);
  EXPECT_NEAR(mi.Compute(moving, Vector3d<int>(-1, 1, -2)), -h.first, Tolerance<P>());
  EXPECT_NEAR(ncc.Compute(moving, Vector3d<int>(-1, 1, -2)), -1.0, 1e-5);
  // The opposite sign puts the moving box at (1, 3, 0), in slices 0 and 1. Displaced left those at
  // zero because content moved up by two slices, so the box is constant and shares no information:
  // the score is about 0, far above -h.
  EXPECT_GT(mi.Compute(moving, Vector3d<int>(1, -1, 2)), -h.first + 0.1);
}

// A constant reference has entropy 0 and the joint entropy equals that of the moving box, so the
// difference cancels whatever the shift. The three shifts keep the 4 x 4 x 2 box inside the moving
// image.
TYPED_TEST(MetricTyped, ConstantReferenceGivesZeroMutualInformationForEveryShift) {
  using P = typename TypeParam::first_type;
  using T = typename TypeParam::second_type;
  Image3d<T> ref;
  ref.MakeRoom(6, 6, 3);
  ref.SetAllVoxels(7);
  const Image3d<T> moving = RandomIntegerImage<T>(6, 6, 3, 0, 9, 3);
  const Region r = MakeRegion(1, 1, 0, 4, 4, 2);
  MutualInformation<P, T> mi(ref, r, 10);
  GeneralizedMutualInformation<P, T> gmi(ref, r, 10);
  for (const Vector3d<int>& s :
       {Vector3d<int>(0, 0, 0), Vector3d<int>(1, -1, 0), Vector3d<int>(-1, 1, -1)}) {
    // The zero comes from subtracting two nearly equal entropies, each with its own rounding, so
    // the limit is ten times wider.
    EXPECT_NEAR(mi.Compute(moving, s), 0.0, Tolerance<P>() * 10);
    EXPECT_NEAR(gmi.Compute(moving, s), 0.0, Tolerance<P>() * 10);
  }
}

TYPED_TEST(MetricTyped, CorrelationIgnoresGainAndOffsetAndFlipsForInvertedCopy) {
  using P = typename TypeParam::first_type;
  using T = typename TypeParam::second_type;
  const Image3d<T> ref = RandomIntegerImage<T>(9, 5, 4, 0, 100, 8);
  Image3d<T> scaled = ref, inverted = ref;
  for (size_t i = 0; i < ref.GetImageSize(); ++i) {
    // Reference values reach 100 at most, so the largest result is 2 * 100 + 10 = 210, and 255 -
    // 100 = 155 is the smallest inverted one. Both fit in 8 bits; a wrapped value would break the
    // linear relation being tested.
    scaled.SetVoxel(i, T(2 * ref.GetVoxel(i) + 10));
    inverted.SetVoxel(i, T(255 - ref.GetVoxel(i)));
  }
  NormalizedCorrelation<P, T> ncc(ref, MakeRegion(1, 0, 1, 7, 5, 3));
  EXPECT_NEAR(ncc.Compute(scaled, Vector3d<int>(0, 0, 0)), -1.0, 1e-5);
  EXPECT_NEAR(ncc.Compute(inverted, Vector3d<int>(0, 0, 0)), 1.0, 1e-5);
  // Unrelated content scores well inside (-1, 1).
  const Image3d<T> other = RandomIntegerImage<T>(9, 5, 4, 0, 100, 99);
  // The box holds 7 * 5 * 3 = 105 voxels, for which chance correlation is typically near 1 /
  // sqrt(105), about 0.1, so 0.5 leaves ample room.
  EXPECT_LT(std::fabs(ncc.Compute(other, Vector3d<int>(0, 0, 0))), 0.5);
}

TYPED_TEST(MetricTyped, MovingBoxOutsideTheMovingImageIsRefused) {
  using P = typename TypeParam::first_type;
  using T = typename TypeParam::second_type;
  const Image3d<T> ref = RandomIntegerImage<T>(6, 5, 4, 0, 9, 2);
  // One voxel narrower than the reference, so the two sizes cannot be confused: shift (-1, 0, 0)
  // gives x from 2 up to 6, which fits a width of 6 but not this width of 5.
  const Image3d<T> small = RandomIntegerImage<T>(5, 5, 4, 0, 9, 3);
  const Region r = MakeRegion(1, 1, 1, 4, 3, 2);
  MutualInformation<P, T> mi(ref, r, 10);
  GeneralizedMutualInformation<P, T> gmi(ref, r, 10);
  NormalizedCorrelation<P, T> ncc(ref, r);
  const char* msg = "ISimilarityMetric: Shifted region lies outside the moving image.";
  // The moving box starts at (1, 1, 1) - shift and must end inside the 5 x 5 x 4 image.
  const std::vector<Vector3d<int>> bad = {{2, 0, 0},       {0, 2, 0},       {0, 0, 2},
                                          {-1, 0, 0},      {0, -2, 0},      {0, 0, -2},
                                          {INT_MIN, 0, 0}, {INT_MAX, 0, 0}, {0, INT_MIN, INT_MAX}};
  // The INT_MIN and INT_MAX entries probe the arithmetic too: 1 - INT_MIN is 2^31 + 1, more than
  // an int can hold, yet the shift must still be refused.
  for (const Vector3d<int>& s : bad) {
    SCOPED_TRACE(testing::Message() << s.x << " " << s.y << " " << s.z);
    ORMO_EXPECT_THROW_MSG(mi.Compute(small, s), InternalException, msg);
    ORMO_EXPECT_THROW_MSG(gmi.Compute(small, s), InternalException, msg);
    ORMO_EXPECT_THROW_MSG(ncc.Compute(small, s), InternalException, msg);
  }
  // The extreme shifts that still fit are accepted.
  for (const Vector3d<int>& s : {Vector3d<int>(1, 1, 1), Vector3d<int>(0, -1, -1)}) {
    // Shift (1, 1, 1) puts the box at the origin, and (0, -1, -1) starts it at (1, 2, 2) and ends
    // it at (5, 5, 4), exactly the image size.
    EXPECT_NO_THROW(mi.Compute(small, s));
    EXPECT_NO_THROW(ncc.Compute(small, s));
  }
  // A reference shrunk behind the metrics' backs no longer holds the region.
  Image3d<T> shrinking = ref;
  MutualInformation<P, T> mis(shrinking, r, 10);
  NormalizedCorrelation<P, T> nccs(shrinking, r);
  // The region ends at x = 1 + 4 = 5, beyond the new width of 3. The metrics were built while it
  // still fitted, so Compute has to check the region again.
  shrinking.MakeRoom(3, 5, 4);
  const char* region = "ISimilarityMetric: Invalid region.";
  // At shift zero the box fits inside the moving image, so the reference alone can cause this
  // refusal.
  ORMO_EXPECT_THROW_MSG(mis.Compute(small, Vector3d<int>(0, 0, 0)), InternalException, region);
  ORMO_EXPECT_THROW_MSG(nccs.Compute(small, Vector3d<int>(0, 0, 0)), InternalException, region);
}

TYPED_TEST(MetricTyped, ValuesOutsideTheLevelsAreRefused) {
  using P = typename TypeParam::first_type;
  using T = typename TypeParam::second_type;
  const char* msg = "MutualInformation: Voxel value is not less than the number of levels.";
  Image3d<T> ref = RandomIntegerImage<T>(5, 5, 2, 0, 7, 4);
  const Region r = MakeRegion(1, 1, 0, 3, 3, 1);
  // A large value outside the region does not matter; inside it does.
  ref.SetVoxel(0, 0, 0, 200);
  // Eight levels allow values 0 to 7. The 200 at the origin lies outside the region, which begins
  // at (1, 1, 0), so construction succeeds.
  MutualInformation<P, T> mi(ref, r, 8);
  ref.SetVoxel(2, 2, 0, 8);
  // The extra parentheses keep the commas of the template argument list from splitting the macro
  // argument.
  ORMO_EXPECT_THROW_MSG((MutualInformation<P, T>(ref, r, 8)), InternalException, msg);
  ORMO_EXPECT_THROW_MSG((GeneralizedMutualInformation<P, T>(ref, r, 8)), InternalException, msg);
  // A valid value goes back before the copy, so that moving differs from an acceptable image only
  // by the 8 written next.
  ref.SetVoxel(2, 2, 0, 7);
  Image3d<T> moving = ref;
  moving.SetVoxel(3, 3, 0, 8);
  ORMO_EXPECT_THROW_MSG(mi.Compute(moving, Vector3d<int>(0, 0, 0)), InternalException, msg);
  // A reference changed behind the metric's back is refused too, not counted past the table.
  const Image3d<T> clean = ref;
  // The copy above was taken first, so the moving image is valid and the refusal can come only
  // from the reference.
  ref.SetVoxel(3, 1, 0, 8);
  ORMO_EXPECT_THROW_MSG(mi.Compute(clean, Vector3d<int>(0, 0, 0)), InternalException, msg);
  // Assigning restores the voxels in the same object, whose address the metric holds. The expected
  // entropy below is counted from these present values, not from those at construction.
  ref = clean;
  // The metric stays usable after a refused call.
  EXPECT_NEAR(mi.Compute(ref, Vector3d<int>(0, 0, 0)), -BoxEntropies(ref, r).first, Tolerance<P>());
}

TEST(SimilarityMetric, RegionChecksInOrderForEveryMetric) {
  const Image3d<unsigned char> ref = RandomIntegerImage<unsigned char>(6, 5, 4, 0, 255, 1);
  const char* invalid = "ISimilarityMetric: Invalid region.";
  const char* zero = "MutualInformation: Number of levels can not be zero.";
  // A region that ends exactly at the image border is valid, and 256 levels cover values up to
  // 255.
  EXPECT_NO_THROW((MutualInformation<double, unsigned char>(ref, WholeImage(ref.GetSize()), 256)));
  EXPECT_NO_THROW((NormalizedCorrelation<double, unsigned char>(ref, WholeImage(ref.GetSize()))));
  // The first three boxes are one voxel too long on one axis, the fourth is pushed out by its
  // offset and the next three have an empty axis. In the last two, SIZE_MAX + 2 and 2 + SIZE_MAX
  // both wrap to 1, which a plain comparison of the sum with the image size would accept.
  const std::vector<Region> bad = {
      MakeRegion(0, 0, 0, 7, 5, 4), MakeRegion(0, 0, 0, 6, 6, 4), MakeRegion(0, 0, 0, 6, 5, 5),
      MakeRegion(1, 0, 0, 6, 5, 4), MakeRegion(2, 2, 2, 0, 1, 1), MakeRegion(2, 2, 2, 1, 0, 1),
      MakeRegion(2, 2, 2, 1, 1, 0),
      // Sums that wrap in size_t must not pass.
      MakeRegion(SIZE_MAX, 0, 0, 2, 1, 1), MakeRegion(0, 2, 0, 1, SIZE_MAX, 1)};
  for (const Region& r : bad) {
    ORMO_EXPECT_THROW_MSG((MutualInformation<double, unsigned char>(ref, r, 256)),
                          InternalException, invalid);
    ORMO_EXPECT_THROW_MSG((GeneralizedMutualInformation<float, unsigned char>(ref, r, 256)),
                          InternalException, invalid);
    ORMO_EXPECT_THROW_MSG((NormalizedCorrelation<float, unsigned char>(ref, r)), InternalException,
                          invalid);
    // The region is reported before the levels.
    ORMO_EXPECT_THROW_MSG((MutualInformation<double, unsigned char>(ref, r, 0)), InternalException,
                          invalid);
  }
  // With a valid region the check of the levels is reached, so its own message appears.
  const Region good = MakeRegion(1, 1, 1, 2, 2, 2);
  ORMO_EXPECT_THROW_MSG((MutualInformation<double, unsigned char>(ref, good, 0)), InternalException,
                        zero);
  // Region and levels are both unacceptable here, and again the region is the one reported.
  const Image3d<unsigned short> empty;
  ORMO_EXPECT_THROW_MSG((GeneralizedMutualInformation<float, unsigned short>(
                            empty, MakeRegion(0, 0, 0, 0, 0, 0), 0)),
                        InternalException, invalid);
}

// The joint table has levels * levels cells. With a 64-bit size_t, 2^32 squared wraps to 0 and
// SIZE_MAX squared to 1, while 2^31 squared is 2^62 cells, whose size wraps to 0 at four bytes
// each. An unchecked product could thus ask for a tiny table and appear to succeed.
TEST(SimilarityMetric, LevelsWhoseJointHistogramCannotBeAllocatedAreRefused) {
  const Image3d<unsigned short> ref = RandomIntegerImage<unsigned short>(4, 4, 1, 0, 3, 1);
  const char* msg = "MutualInformation: Not enough memory.";
  // 2^32 levels overflow the count of cells, 2^31 the count of bytes.
  for (size_t levels : {size_t(1) << 32, size_t(1) << 31, SIZE_MAX}) {
    ORMO_EXPECT_THROW_MSG(
        (MutualInformation<double, unsigned short>(ref, WholeImage(ref.GetSize()), levels)),
        InternalException, msg);
  }
}

TEST(SimilarityMetric, ExtremeValuesFallIntoTheFirstAndLastBin) {
  std::vector<unsigned char> v(16, 0);
  // Half the voxels are 0 and half 255, so both values have p = 1/2 and either entropy is log 2.
  // The joint counts sit in cells (0, 0) and (255, 255), the two ends of a table with 256 levels.
  for (size_t i = 8; i < 16; ++i) v[i] = 255;
  const Image3d<unsigned char> ref = ImageOf<unsigned char>(4, 4, 1, v);
  MutualInformation<double, unsigned char> mi(ref, WholeImage(ref.GetSize()), 256);
  GeneralizedMutualInformation<double, unsigned char> gmi(ref, WholeImage(ref.GetSize()), 256);
  EXPECT_NEAR(mi.Compute(ref, Vector3d<int>(0, 0, 0)), -std::log(2.0), 1e-12);
  EXPECT_NEAR(gmi.Compute(ref, Vector3d<int>(0, 0, 0)), -std::log(2.0), 1e-12);
}

// A constant box has no variance, so the correlation becomes 0 / 0. NaN compares false with
// everything, which callers ranking scores must allow for; the second shift ends the box exactly
// at the moving image's border.
TEST(SimilarityMetric, ConstantReferenceGivesNaNCorrelation) {
  Image3d<unsigned char> ref;
  ref.MakeRoom(5, 4, 2);
  ref.SetAllVoxels(40);
  const Image3d<unsigned char> moving = RandomIntegerImage<unsigned char>(5, 4, 2, 0, 255, 6);
  NormalizedCorrelation<double, unsigned char> ncc(ref, MakeRegion(0, 0, 0, 4, 3, 2));
  EXPECT_TRUE(std::isnan(ncc.Compute(moving, Vector3d<int>(0, 0, 0))));
  EXPECT_TRUE(std::isnan(ncc.Compute(moving, Vector3d<int>(-1, -1, 0))));
}

TEST(SimilarityMetric, Names) {
  const Image3d<unsigned char> ref = RandomIntegerImage<unsigned char>(3, 3, 1, 0, 255, 1);
  const Region r = WholeImage(ref.GetSize());
  EXPECT_EQ((MutualInformation<float, unsigned char>(ref, r, 256).GetName()), "Mutual information");
  EXPECT_EQ((GeneralizedMutualInformation<float, unsigned char>(ref, r, 256).GetName()),
            "Generalized mutual information");
  // The full stop belongs to this name, unlike the other two, and the comparison is exact.
  EXPECT_EQ((NormalizedCorrelation<float, unsigned char>(ref, r).GetName()),
            "Normalized cross-correlation.");
}

// The fixture is read strictly in order: image size and levels, reference voxels, moving voxels,
// region, number of cases, then one shift and expected value per case. Any change to that order
// must be made on both sides.
TEST(SimilarityMetric, MutualInformationAgreesWithSklearn) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/mutual_info_sklearn.txt");
  ASSERT_TRUE(file.good());
  size_t sx, sy, sz, levels;
  file >> sx >> sy >> sz >> levels;
  Image3d<unsigned short> ref, moving;
  ref.MakeRoom(sx, sy, sz);
  moving.MakeRoom(sx, sy, sz);
  // Extraction into unsigned short parses decimal numbers; with unsigned char voxels it would read
  // single characters instead.
  for (auto& v : ref) file >> v;
  for (auto& v : moving) file >> v;
  Region r;
  file >> r.offset.x >> r.offset.y >> r.offset.z >> r.size.x >> r.size.y >> r.size.z;
  size_t count;
  file >> count;
  // A short or malformed file stops the test here, before unread values could be used as a region
  // or a loop count.
  ASSERT_TRUE(file.good());
  MutualInformation<double, unsigned short> mi(ref, r, levels);
  MutualInformation<float, unsigned short> mif(ref, r, levels);
  for (size_t i = 0; i < count; ++i) {
    Vector3d<int> s;
    double expected;
    file >> s.x >> s.y >> s.z >> expected;
    ASSERT_TRUE(file.good());
    SCOPED_TRACE(testing::Message() << s.x << " " << s.y << " " << s.z);
    // The fixture stores the mutual information itself, while the metric returns it negated.
    EXPECT_NEAR(mi.Compute(moving, s), -expected, 1e-12);
    EXPECT_NEAR(mif.Compute(moving, s), -expected, 1e-5);
  }
  // Identical boxes: the mutual information is the reference entropy.
  EXPECT_NEAR(mi.Compute(ref, Vector3d<int>(0, 0, 0)), -BoxEntropies(ref, r).first, 1e-12);
}

TEST(SimilarityMetric, CopiesOwnTheirHistograms) {
  const Image3d<unsigned char> ref = RandomIntegerImage<unsigned char>(6, 6, 2, 0, 30, 7);
  const Image3d<unsigned char> moving = RandomIntegerImage<unsigned char>(6, 6, 2, 0, 30, 8);
  const Region r = MakeRegion(1, 1, 0, 4, 4, 2);
  // Held by pointer so that the original can be destroyed before the copy is used.
  auto original = std::make_unique<MutualInformation<double, unsigned char>>(ref, r, 31);
  const double expected = original->Compute(moving, Vector3d<int>(1, 0, 0));
  MutualInformation<double, unsigned char> copy(*original);
  // If the copy shared the original's buffers, the next Compute would work on freed memory.
  original.reset();
  EXPECT_DOUBLE_EQ(copy.Compute(moving, Vector3d<int>(1, 0, 0)), expected);
  GeneralizedMutualInformation<double, unsigned char> g(ref, r, 31);
  // Here both objects live until the end of the test, so two owners of one buffer would free it
  // twice.
  GeneralizedMutualInformation<double, unsigned char> g2(g);
  EXPECT_DOUBLE_EQ(g2.Compute(moving, Vector3d<int>(0, 1, 0)),
                   g.Compute(moving, Vector3d<int>(0, 1, 0)));
}

// A metric keeps the reference's address, so a temporary reference must not compile.
using Ref = Image3d<unsigned char>;
static_assert(std::is_constructible_v<MutualInformation<double, unsigned char>, const Ref&,
                                      const Region&, size_t>);
// A plain Ref in is_constructible stands for an rvalue, that is, a temporary.
static_assert(!std::is_constructible_v<MutualInformation<double, unsigned char>, Ref,
                                       const Region&, size_t>);
// A const rvalue would also bind to a const reference parameter, so it has to be ruled out as
// well.
static_assert(!std::is_constructible_v<GeneralizedMutualInformation<float, unsigned char>,
                                       const Ref&&, const Region&, size_t>);
// A non-const named image must stay accepted; ruling out temporaries must not catch it.
static_assert(std::is_constructible_v<NormalizedCorrelation<double, unsigned char>, Ref&,
                                      const Region&>);
static_assert(!std::is_constructible_v<NormalizedCorrelation<double, unsigned char>, Ref&&,
                                       const Region&>);

// Unlike the identical-box tests, the joint distribution here differs from both marginals, so an
// error in any of the three terms shows.
TEST(SimilarityMetric, RenyiEntropyMatchesItsFormulaOnUnequalBoxes) {
  // Values 0,0,0,1,1,2 in a 3 x 2 box, moving 0,1,1,1,2,2: joint cells all distinct pairs.
  const Image3d<unsigned char> ref = ImageOf<unsigned char>(3, 2, 1, {0, 0, 0, 1, 1, 2});
  const Image3d<unsigned char> moving = ImageOf<unsigned char>(3, 2, 1, {0, 1, 1, 1, 2, 2});
  GeneralizedMutualInformation<double, unsigned char> gmi(ref, WholeImage(ref.GetSize()), 3);
  // Renyi-2: ref p = 3/6, 2/6, 1/6; moving 1/6, 3/6, 2/6; joint (0,0) (0,1) (0,1) (1,1) (1,2)
  // (2,2): p = 1/6, 2/6, 1/6, 1/6, 1/6.
  const double hr = -std::log((9.0 + 4 + 1) / 36), hm = hr;
  // The pair (0, 1) occurs twice and four others once, giving squares 4 + 1 + 1 + 1 + 1 = 8. The
  // score is then -(2 log(36/14) - log(36/8)), about -0.385.
  const double hj = -std::log((1.0 + 4 + 1 + 1 + 1) / 36);
  EXPECT_NEAR(gmi.Compute(moving, Vector3d<int>(0, 0, 0)), -((hr + hm) - hj), 1e-12);
}

// Taking a member's address requires its definition, so a type combination that lacks one fails
// when the test is linked. The body brings its own semicolon because the test below adds none
// after the type list.
#define ORMO_LINK_SIMILARITY_METRIC_(P, T)                                                       \
  ormo_test::KeepAddresses(&MutualInformation<P, T>::Compute, &MutualInformation<P, T>::GetName, \
                           &GeneralizedMutualInformation<P, T>::GetName,                         \
                           &NormalizedCorrelation<P, T>::Compute,                                \
                           &NormalizedCorrelation<P, T>::GetName);
TEST(SimilarityMetric, LinkAllInstances) { ORMO_REGISTRATION_TYPES(ORMO_LINK_SIMILARITY_METRIC_) }
