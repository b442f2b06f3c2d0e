/*
 * Tests how thresholds are derived from image histograms and how they are then applied. The
 * finders count a box of voxels, optionally remove the mode and smooth the counts, and reduce the
 * result to one threshold; global thresholding uses that value directly, local thresholding finds
 * one per block and interpolates between the block centres. Several tests rebuild a result by a
 * slower, written-out route and require equality voxel by voxel. Multilevel Otsu and an iterative
 * two-class split are checked on small worked cases, on the invariants of their results and, for
 * Otsu, against stored reference values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "intensity/histogram.h"
#include "nuclei_test_util.h"
#include "reference_compare_util.h"
#include "test_util.h"
#include "intensity/threshold.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::ImageOf;
using ormo_test::RandomIntegerImage;
using ormo_test::VoxelsOf;
using Hist = std::valarray<unsigned long>;
using Box = VOI<T_pair<size_t, size_t>>;

namespace {

// A box is an offset followed by a size, not by a second corner, so the image's size can be passed
// on unchanged.
template <class T>
Box Whole(const Image3d<T>& img) {
  return Box(Vector3d<size_t>(0, 0, 0), img.GetSize());
}

// The valarray starts with zeros and only the listed bins are filled. Each bin number must be
// below n, since the valarray does not check its index.
Hist HistOf(std::initializer_list<std::pair<size_t, unsigned long>> bins, size_t n) {
  Hist h(n);
  for (const auto& b : bins) h[b.first] = b.second;
  return h;
}

}  // namespace

// ---- finders ----------------------------------------------------------------------------------

template <class T>
class Finders : public ::testing::Test {};
using FinderTypes = ORMO_GTEST_TYPES(ORMO_UNSIGNED_GREY_TYPES);
TYPED_TEST_SUITE(Finders, FinderTypes);

TYPED_TEST(Finders, MaxPlusKDeltaAddsKSpreadsToThePeak) {
  using T = TypeParam;
  // As many 10s as 14s: peak 10 (the first maximum), spread sqrt(8), 10 + trunc(2 * 2.83) = 15.
  const auto img = ImageOf<T>(4, 2, 1, {10, 14, 10, 14, 14, 10, 10, 14});
  // The spread is measured from the peak and not from the mean: four voxels at distance 0 and four
  // at distance 4 give sqrt(64 / 8) = 2.83, whereas around the mean 12 it would be 2.
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(2.0, 0).find(img, Whole(img)), 15);
  // The step is -5.66 and is cut towards zero to -5 before it is added, giving 5. Rounding the sum
  // 4.34 down instead would give 4.
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(-2.0, 0).find(img, Whole(img)), 5);  // below the peak
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(0.0, 0).find(img, Whole(img)), 10);

  // The default finder returns the mode of the three-bin mean: the raw mode 50 (five voxels)
  // flattens to 1, while the run 99..101 (four each) keeps 4 at bin 100.
  std::vector<T> values(5, 50);
  // With the three-bin mean, bin 50 holds 5 / 3 = 1, bins 99 and 101 hold 8 / 3 = 2, and bin 100
  // holds 12 / 3 = 4. The broad run therefore wins over the single higher bin.
  for (const T v : {99, 100, 101}) values.insert(values.end(), 4, v);
  const auto run = ImageOf<T>(values.size(), 1, 1, values);
  EXPECT_EQ(MaxPlusKDeltaFinder<T>().find(run, Whole(run)), 100);
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(0.0, 0).find(run, Whole(run)), 50);  // raw histogram
  // Box of 5 bins: 99, 100 and 101 all hold 12 / 5 = 2, and the first of them wins.
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(0.0, 2).find(run, Whole(run)), 99);
  // A half-width whose window exceeds the histogram leaves it as it is.
  const size_t tooWide = std::numeric_limits<T>::max() / 2 + 2;  // 129 or 32769
  // With a half-width of 129 the window spans 259 bins, more than the 256 of the 8-bit histogram.
  // The answer is again the raw mode 50.
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(0.0, tooWide).find(run, Whole(run)), 50);
}

TYPED_TEST(Finders, ZeroPeakRemovesTheModeNotTheTop) {
  using T = TypeParam;
  const auto img = ImageOf<T>(8, 1, 1, {30, 200, 30, 30, 200, 30, 200, 30});
  // Value 30 occurs five times and 200 three times. Clearing the mode leaves only 200, so this
  // result also shows that it was not the highest occupied bin that was cleared.
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(0.0, 0, true).find(img, Whole(img)), 200);
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(0.0, 0, false).find(img, Whole(img)), 30);

  // With all voxels equal nothing remains: every rule sees an all-zero histogram.
  const auto flat = ImageOf<T>(3, 3, 1, std::vector<T>(9, 77));
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(3.0, 1, true).find(flat, Whole(flat)), 0);
  EXPECT_EQ(OtsuThresholdFinder<T>(1, true).find(flat, Whole(flat)), 0);
  EXPECT_EQ(UnimodalThresholdFinder<T>(1, true).find(flat, Whole(flat)), 0);
}

TYPED_TEST(Finders, FindCountsOnlyTheVoxelsOfTheBox) {
  using T = TypeParam;
  // 4 x 3 x 3 of 5s with the box (1..2, 1..2, 1..2) holding 9 except one 8.
  Image3d<T> img;
  img.MakeRoom(4, 3, 3);
  for (T& v : img) v = 5;
  for (size_t z = 1; z < 3; ++z)
    for (size_t y = 1; y < 3; ++y)
      for (size_t x = 1; x < 3; ++x) img.SetVoxel(x, y, z, 9);
  // The box now holds seven 9s and one 8, while the image as a whole has 28 voxels of 5. The mode
  // thus tells at once whether the box or the whole image was counted.
  img.SetVoxel(2, 2, 2, 8);
  const Box box(1, 1, 1, 2, 2, 2);
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(0.0, 0).find(img, box), 9);
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(0.0, 0).find(img, Whole(img)), 5);
  // Otsu between 8 and 9 inside the box: the first bin of the upper class.
  EXPECT_EQ(OtsuThresholdFinder<T>(0).find(img, box), 9);
  EXPECT_EQ(VoxelsOf(img)[img.GetIndex(2, 2, 2)], 8);  // the image is not modified

  // An empty box gives an all-zero histogram.
  for (const Box& empty : {Box(1, 1, 1, 0, 2, 2), Box(0, 0, 0, 0, 0, 0)}) {
    // With no counts there is no spread, so even a factor of 5 adds nothing, and all three rules
    // settle on 0 instead of failing.
    EXPECT_EQ(MaxPlusKDeltaFinder<T>(5.0, 0).find(img, empty), 0);
    EXPECT_EQ(OtsuThresholdFinder<T>().find(img, empty), 0);
    EXPECT_EQ(UnimodalThresholdFinder<T>().find(img, empty), 0);
  }

  // A box reaching outside the image is refused, also when its voxels would still lie in the
  // storage (there it would count voxels of the next row).
  const size_t huge = std::numeric_limits<size_t>::max();
  // Adding offset and size can wrap: the largest size_t plus 2 is 1, which would pass a plain
  // comparison with the extent 4. The last two boxes require a check that does not depend on that
  // sum.
  for (const Box& outside : {Box(3, 0, 0, 2, 1, 1), Box(0, 0, 2, 4, 3, 2), Box(0, 3, 0, 1, 1, 1),
                             Box(huge, 0, 0, 2, 1, 1), Box(1, 0, 0, huge, 1, 1)}) {
    ORMO_EXPECT_THROW_MSG(OtsuThresholdFinder<T>().find(img, outside), InternalException,
                          "HistFinder::find: VOI reaches outside the image");
  }
}

TYPED_TEST(Finders, ResultsOutsideTheTypeAreClamped) {
  using T = TypeParam;
  const T top = std::numeric_limits<T>::max();
  // The spread is again 2.83 around the peak 10. Converting a floating value outside the range of
  // an integer type is undefined in C++, so huge and infinite steps have to be limited before the
  // conversion and not after it.
  const auto img = ImageOf<T>(4, 1, 1, {10, 14, 10, 14});
  struct Case {
    double k;
    T expected;
  } cases[] = {
      {1e6, top},
      {1e300, top},
      {-1e6, 0},
      {-4.0, 0},                    // 10 - 11 would wrap to the top
      {std::nan(""), 10},           // no step
      {std::numeric_limits<double>::infinity(), top},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MaxPlusKDeltaFinder<T>(c.k, 0).find(img, Whole(img)), c.expected) << c.k;
  // Without counts the spread is 0, and even an infinite k adds nothing.
  EXPECT_EQ(MaxPlusKDeltaFinder<T>(std::numeric_limits<double>::infinity()).AnalyzeHist(Hist(256)),
            0);

  // Histograms wider than the type: the bin index is clamped, not wrapped.
  EXPECT_EQ(OtsuThresholdFinder<T>().AnalyzeHist(HistOf({{300, 4}, {900, 4}}, 1000)),
            std::min<size_t>(301, top));
  // Bin 70000 lies beyond both voxel types, so even the 16-bit finder must answer with its top
  // value. Cutting the number to 16 bits would give a small threshold and mark nearly everything.
  EXPECT_EQ(OtsuThresholdFinder<T>().AnalyzeHist(HistOf({{70000, 4}, {70010, 4}}, 70011)), top);
  EXPECT_EQ(MaxPlusKDeltaFinder<T>().AnalyzeHist(HistOf({{70000, 1}}, 70001)), top);
  const Hist tail = HistOf({{0, 1}, {400, 9}, {401, 1}, {402, 1}, {900, 1}}, 1000);
  EXPECT_EQ(UnimodalThresholdFinder<T>().AnalyzeHist(tail),
            std::min<size_t>(FindUnimodalThreshold(tail), top));
  // This guards the expectation before it: only if the unlimited threshold lies above 255 does the
  // 8-bit case exercise the limit at all.
  EXPECT_GT(FindUnimodalThreshold(tail), 255u);
}

TYPED_TEST(Finders, CopiesKeepEveryField) {
  using T = TypeParam;
  const MaxPlusKDeltaFinder<T> m(2.5, 7, true);
  MaxPlusKDeltaFinder<T> mc(m);
  MaxPlusKDeltaFinder<T> ma;
  ma = m;
  // One object was copy-constructed and the other was first built with defaults and then assigned,
  // so a field forgotten in either operation shows up as a default.
  for (const MaxPlusKDeltaFinder<T>* f : {&mc, &ma}) {
    EXPECT_EQ(f->k, 2.5);
    EXPECT_EQ(f->smoothing, 7u);
    EXPECT_TRUE(f->zero_peak);
  }
  const MaxPlusKDeltaFinder<T> d;
  EXPECT_EQ(d.k, 0.0);
  EXPECT_EQ(d.smoothing, 1u);
  EXPECT_FALSE(d.zero_peak);

  const OtsuThresholdFinder<T> o(0, true);
  OtsuThresholdFinder<T> oa;
  oa = OtsuThresholdFinder<T>(o);
  EXPECT_EQ(oa.smoothing, 0u);
  EXPECT_TRUE(oa.zero_peak);
  const UnimodalThresholdFinder<T> u(3, true);
  UnimodalThresholdFinder<T> ua;
  EXPECT_EQ(ua.smoothing, 1u);
  EXPECT_FALSE(ua.zero_peak);
  ua = UnimodalThresholdFinder<T>(u);
  EXPECT_EQ(ua.smoothing, 3u);
  EXPECT_TRUE(ua.zero_peak);

  // Dispatch through the base goes to the concrete rule.
  const HistFinder<T>& base = m;
  // The answer is 3 although this finder asks for smoothing and for removal of the peak. Those
  // steps belong to find; AnalyzeHist takes the histogram as already prepared. A single occupied
  // bin has no spread, so the factor 2.5 adds nothing.
  EXPECT_EQ(base.AnalyzeHist(HistOf({{3, 1}}, 256)), 3);
}

TYPED_TEST(Finders, ThresholdMarksVoxelsAtOrAboveTheFoundThreshold) {
  using T = TypeParam;
  auto img = ImageOf<T>(5, 1, 1, {10, 10, 14, 9, 10});
  img.SetOffset(Vector3d<float>(1.f, 2.f, 3.f));
  img.SetResolution(Resolution(Vector3d<float>(2.f, 2.f, 4.f)));
  img.SetDescription({{"channel", "dapi"}});
  Image3d<bool> out;
  // The output starts larger and with a description of its own. Both must be replaced by those of
  // the input.
  out.MakeRoom(7, 7, 7);
  out.SetDescription({{"stale", "yes"}});

  // Threshold 10, the peak: the voxels equal to it count.
  Threshold<T, bool>(img, out, MaxPlusKDeltaFinder<T>(0.0, 0));
  // The comparison is at or above: the 10s are marked together with the 14, and only the 9 is not.
  // Local thresholding differs here, as it requires a value strictly above its threshold.
  EXPECT_EQ(VoxelsOf(out), (std::vector<bool>{true, true, true, false, true}));
  EXPECT_EQ(out.GetSize(), img.GetSize());
  EXPECT_EQ(out.GetOffset(), img.GetOffset());
  EXPECT_EQ(out.GetResolution().GetRes(), img.GetResolution().GetRes());
  EXPECT_EQ(out.GetDescription(), img.GetDescription());

  // Threshold 0 marks every voxel.
  const auto flat = ImageOf<T>(3, 1, 1, {6, 6, 6});
  // Removing the only occupied bin leaves an empty histogram and hence a threshold of 0, which no
  // unsigned value is below.
  Threshold<T, bool>(flat, out, UnimodalThresholdFinder<T>(0, true));
  EXPECT_EQ(VoxelsOf(out), (std::vector<bool>{true, true, true}));

  // Otsu on two levels: the upper one.
  const T hi = static_cast<T>(std::numeric_limits<T>::max() - 5);
  const auto two = ImageOf<T>(4, 1, 1, {20, hi, hi, 20});
  // The threshold is the bin just above the lower class, here 21, so both voxels near the top of
  // the type are marked and both 20s are not.
  Threshold<T, bool>(two, out, OtsuThresholdFinder<T>(0));
  EXPECT_EQ(VoxelsOf(out), (std::vector<bool>{false, true, true, false}));
}

// ---- the box counted as its std::gslice selected it ---------------------------------------

// find as it was: the histogram of the box's std::gslice, then the same preparation.
template <class T>
T GsliceFind(const HistFinder<T>& f, const Image3d<T>& img, const Box& voi) {
  Hist hist;
  IntensityHist(img, hist, VOItoGslice(voi, img.GetSize()));
  // The peak must go before the smoothing. Afterwards its count would already have been spread
  // over the neighbouring bins, and clearing one bin would leave most of it behind.
  if (f.zero_peak) hist[FindMaxBin(hist)] = 0;
  if (f.smoothing == 0) return f.AnalyzeHist(hist);
  Hist smooth;
  // A half-width of 1 goes through the form without a width argument, so the comparison uses the
  // same smoothing routine as a finder left at its default.
  if (f.smoothing == 1)
    SmoothHist(hist, smooth);
  else
    SmoothHist(hist, smooth, f.smoothing);
  return f.AnalyzeHist(smooth);
}

// Keeps the prepared histogram it is given.
template <class T>
class RecordingFinder : public HistFinder<T> {
 public:
  // No smoothing and no removal of the peak, so find hands over the plain counts of the box, which
  // can be compared with a histogram made separately.
  RecordingFinder() : HistFinder<T>(0, false) {}
  T AnalyzeHist(const Hist& h) const override {
    seen.assign(std::begin(h), std::end(h));
    return T(0);
  }
  // AnalyzeHist is const in the base class, so the record has to be mutable for the override to
  // store it.
  mutable std::vector<unsigned long> seen;
};

TYPED_TEST(Finders, FindCountsTheBoxAsItsSliceDid) {
  using T = TypeParam;
  const T top = std::numeric_limits<T>::max();
  // The fixed seed makes the images and the boxes the same in each run, so a failing box can be
  // reproduced from its trace.
  std::mt19937 rng(23);
  std::vector<std::pair<std::string, Image3d<T>>> images;
  // Several shapes have an extent of 1 along one or more axes. There rows, columns or planes
  // shrink to single voxels and the steps between them are easiest to get wrong.
  for (const Vector3d<size_t> s : {Vector3d<size_t>(9, 7, 5), Vector3d<size_t>(12, 10, 1),
                                   Vector3d<size_t>(1, 9, 1), Vector3d<size_t>(1, 1, 6),
                                   Vector3d<size_t>(1, 1, 1), Vector3d<size_t>(33, 3, 4)}) {
    Image3d<T> img = RandomIntegerImage<T>(s.x, s.y, s.z, 0, top, rng());
    // The first and the last voxel are set to the ends of the type, so both end bins of the
    // histogram are in use. In the image of one voxel the second call overwrites the first.
    img.SetVoxel(0, T(0));
    img.SetVoxel(img.GetImageSize() - 1, top);
    images.emplace_back("random " + ::testing::PrintToString(s), img);
  }
  const double toT = sizeof(T) == 1 ? 1.0 / 8 : 1.0;
  const auto nuclei3d = ormo_test::NucleiLike(40, 36, 20, 10, 3, 6, 8);
  images.emplace_back("3D nuclei", ormo_test::Scaled<T>(nuclei3d.intensity, toT));
  images.emplace_back("2D nuclei",
                      ormo_test::Scaled<T>(ormo_test::NucleiLike(96, 80, 1, 12, 5, 9, 7).intensity, toT));
  Image3d<T> aniso = ormo_test::Scaled<T>(nuclei3d.intensity, toT);
  aniso.SetResolution(Resolution(4.0f, 4.0f, 1.0f));
  images.emplace_back("anisotropic resolution", aniso);
  images.emplace_back("micrograph", ormo_test::CellStack<T>());

  // The finders are static locals, so the pointers stay valid after the lambda has returned. Each
  // rule appears with smoothing 0, 1 and 3, and with removal of the peak in one of its three
  // variants.
  const std::vector<const HistFinder<T>*> finders = [] {
    static const MaxPlusKDeltaFinder<T> m0(1.5, 0), m1(-0.5, 1, true), m3(2.0, 3);
    static const OtsuThresholdFinder<T> o0(0), o1(1), o3(3, true);
    static const UnimodalThresholdFinder<T> u0(0, true), u1(1), u3(3);
    return std::vector<const HistFinder<T>*>{&m0, &m1, &m3, &o0, &o1, &o3, &u0, &u1, &u3};
  }();
  for (const auto& [name, img] : images) {
    const Vector3d<size_t> s = img.GetSize();
    // The whole image, empty boxes, one voxel, boxes at each face, full rows and planes (which
    // the slice merged into longer runs), and random boxes.
    std::vector<Box> boxes = {Whole(img),
                              Box(0, 0, 0, 0, s.y, s.z),
                              Box(s.x, s.y, s.z, 0, 0, 0),
                              Box(s.x - 1, s.y - 1, s.z - 1, 1, 1, 1),
                              Box(0, 0, 0, 1, s.y, s.z),
                              Box(0, s.y - 1, 0, s.x, 1, s.z),
                              Box(0, 0, s.z - 1, s.x, s.y, 1),
                              Box(0, s.y / 2, 0, s.x, s.y - s.y / 2, s.z),
                              Box(s.x / 3, 0, 0, s.x - s.x / 3, s.y, s.z)};
    for (int k = 0; k < 6; ++k) {
      auto span = [&](size_t n, size_t& off, size_t& len) {
        // The offset may equal n, and the length is then drawn from what is left. For n = 9 an
        // offset of 6 allows lengths 0 to 3 and an offset of 9 only 0, so a random box can be
        // empty but never reaches outside the image.
        off = std::uniform_int_distribution<size_t>(0, n)(rng);
        len = std::uniform_int_distribution<size_t>(0, n - off)(rng);
      };
      Box b;
      span(s.x, b.offset.x, b.size.x);
      span(s.y, b.offset.y, b.size.y);
      span(s.z, b.offset.z, b.size.z);
      boxes.push_back(b);
    }
    for (const Box& b : boxes) {
      SCOPED_TRACE(::testing::Message() << name << " box " << b.offset << " " << b.size);
      Hist slice;
      IntensityHist(img, slice, VOItoGslice(b, s));
      // A new recorder is used for each box, so a find that did not reach AnalyzeHist would leave
      // an empty record and fail the comparison.
      const RecordingFinder<T> recorder;
      recorder.find(img, b);
      EXPECT_EQ(recorder.seen, std::vector<unsigned long>(std::begin(slice), std::end(slice)));
      // The equal counts checked above cover only the counting. This covers the whole path with
      // preparation and rule, for each finder.
      for (const HistFinder<T>* f : finders) EXPECT_EQ(f->find(img, b), GsliceFind(*f, img, b));
    }
  }
}

// ---- block-local thresholding -------------------------------------------------------------

TEST(DivisionPoints, BlocksTileTheAxisAndNodesSitAtTheirCentres) {
  // A list has count + 2 entries: the block edges i * length / count rounded down, with the length
  // repeated at the end. For 7 and 3 the edges are 0, 7/3 = 2, 14/3 = 4 and 7. The nodes then keep
  // both ends and put the midpoint of each block between them: (0+2)/2 = 1, (2+4)/2 = 3, (4+7)/2 =
  // 5.
  struct Case {
    size_t length, count;
    std::vector<size_t> points, nodes;
  } cases[] = {
      {10, 2, {0, 5, 10, 10}, {0, 2, 7, 10}},
      {6, 1, {0, 6, 6}, {0, 3, 6}},
      {1, 1, {0, 1, 1}, {0, 0, 1}},
      {3, 5, {0, 0, 1, 1, 2, 3, 3}, {0, 0, 0, 1, 1, 2, 3}},  // more blocks than voxels
      {0, 2, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {7, 3, {0, 2, 4, 7, 7}, {0, 1, 3, 5, 7}},
  };
  for (const Case& c : cases) {
    // The vector starts with the wrong length and a stale value, so the call has to set both size
    // and contents. Recomputing then works in place on the same vector.
    std::vector<size_t> p(1, 99);
    InitDivisionPoints(p, c.length, c.count);
    EXPECT_EQ(p, c.points) << c.length << " / " << c.count;
    RecomputeDivisionPoints(p);
    EXPECT_EQ(p, c.nodes) << c.length << " / " << c.count;
  }
  // Near the top of size_t neither the product nor the midpoint may wrap.
  const size_t big = std::numeric_limits<size_t>::max();
  std::vector<size_t> p;
  InitDivisionPoints(p, big, 2);
  EXPECT_EQ(p, (std::vector<size_t>{0, big / 2, big, big}));
  RecomputeDivisionPoints(p);
  // The sum of the two edges does not fit in 64 bits, so the expected midpoint is formed in 128
  // bits and only the half is converted back.
  const auto mid = static_cast<size_t>((static_cast<unsigned __int128>(big) + big / 2) / 2);
  EXPECT_EQ(p, (std::vector<size_t>{0, big / 4, mid, big}));

  // Without two end points there is no block and hence no midpoint, and such a list is left as it
  // was.
  for (std::vector<size_t> few : {std::vector<size_t>{}, std::vector<size_t>{7}}) {
    const std::vector<size_t> before = few;
    RecomputeDivisionPoints(few);
    EXPECT_EQ(few, before);
  }
  // The edges are quotients by the block count, so 0 has to be refused before the first division.
  ORMO_EXPECT_THROW_MSG(InitDivisionPoints(p, 10, 0), InternalException,
                        "InitDivisionPoints: The block count must be at least 1.");
}

namespace {

// The 10 x 6 case: block thresholds 20 (left, x 0..4) and 120 (right, x 5..9) as the modes of
// their blocks. Row 0 holds the interpolated threshold of each column, row 1 one more.
const unsigned kColumnThreshold[10] = {20, 20, 20, 40, 60, 80, 100, 120, 120, 120};

template <class T>
Image3d<T> TwoBlockImage() {
  Image3d<T> img;
  img.MakeRoom(10, 6, 1);
  for (size_t y = 0; y < 6; ++y)
    for (size_t x = 0; x < 10; ++x) {
      // Rows 2 to 5 give each block twenty voxels of its own level, which outweigh the mixed
      // values of the first two rows. The modes are thus 20 and 120, and the first two rows are
      // free to probe the interpolation.
      const unsigned v = y == 0 ? kColumnThreshold[x] : y == 1 ? kColumnThreshold[x] + 1
                                                         : (x < 5 ? 20 : 120);
      img.SetVoxel(x, y, 0, static_cast<T>(v));
    }
  return img;
}

// First come the nodes of x, y and z, then one table per node layer in z. Two blocks along x and
// one along y and z, each with a border entry on both sides, make 4 columns, 3 rows and 3 layers.
// The text is compared exactly, including the blank before each line end.
const char kTwoBlockPrint[] =
    "\nDivision Points\n"
    "   0    2    7   10 \n"
    "   0    3    6 \n"
    "   0    0    1 \n"
    "\nThresholds \n"
    "-0-\n"
    "  20   20  120  120 \n"
    "  20   20  120  120 \n"
    "  20   20  120  120 \n"
    "-1-\n"
    "  20   20  120  120 \n"
    "  20   20  120  120 \n"
    "  20   20  120  120 \n"
    "-2-\n"
    "  20   20  120  120 \n"
    "  20   20  120  120 \n"
    "  20   20  120  120 \n";

template <class OT>
std::vector<OT> TwoBlockExpected() {
  // For bool the largest value is true, so one template serves both the grey and the mask output.
  const OT hi = std::numeric_limits<OT>::max(), lo = 0;
  std::vector<OT> e;
  for (size_t y = 0; y < 6; ++y)
    for (size_t x = 0; x < 10; ++x) {
      if (y == 0) e.push_back(lo);        // equal to the threshold: background
      else if (y == 1) e.push_back(hi);   // one above it
      else e.push_back(x == 5 || x == 6 ? hi : lo);  // 120 above the blend 80 and 100 only
    }
  return e;
}

}  // namespace

// Two voxel types for typed tests: (input, output) or (input, precision).
template <class A, class B>
struct TypePair {
  using First = A;
  using Second = B;
};

template <class P>
class LocalThresholdTwoBlocks : public ::testing::Test {};
using LocalPairs =
    ::testing::Types<TypePair<unsigned char, unsigned char>, TypePair<unsigned char, bool>,
                     TypePair<unsigned short, bool>>;
TYPED_TEST_SUITE(LocalThresholdTwoBlocks, LocalPairs);

TYPED_TEST(LocalThresholdTwoBlocks, InterpolatesBetweenBlockCentresAndPrintsItsTables) {
  using IT = typename TypeParam::First;
  using OT = typename TypeParam::Second;
  auto img = TwoBlockImage<IT>();
  img.SetOffset(Vector3d<float>(4.f, 5.f, 6.f));
  img.SetResolution(Resolution(Vector3d<float>(3.f, 3.f, 1.f)));
  img.SetDescription({{"from", "input"}});
  Image3d<OT> out;
  // Local thresholding takes size, offset and resolution from the input but leaves the output's
  // own description in place, unlike the global form, which copies that as well.
  out.SetDescription({{"kept", "yes"}});
  const std::string printed = Capture(std::cout, [&] {
    // The block counts are given in the order x, y, z. The finder without step or smoothing
    // returns the plain mode of each block.
    LocalThreshold<IT, OT>(img, out, 2, 1, 1, MaxPlusKDeltaFinder<IT>(0.0, 0));
  });
  EXPECT_EQ(printed, kTwoBlockPrint);
  EXPECT_EQ(VoxelsOf(out), TwoBlockExpected<OT>());
  EXPECT_EQ(out.GetSize(), img.GetSize());
  EXPECT_EQ(out.GetOffset(), img.GetOffset());
  EXPECT_EQ(out.GetResolution().GetRes(), img.GetResolution().GetRes());
  const typename Image3d<OT>::Description kept = {{"kept", "yes"}};
  EXPECT_EQ(out.GetDescription(), kept);
}

namespace {

// Slow reference: the block thresholds from the finder, then per voxel the cell between the
// nodes that holds it and the trilinear sum written out in full.
template <class IT, class OT, class Finder>
std::vector<OT> LocalReference(const Image3d<IT>& in, const size_t blocks[3], const Finder& f) {
  std::vector<size_t> d[3];
  const size_t size[3] = {in.GetSizeX(), in.GetSizeY(), in.GetSizeZ()};
  // At this point the lists hold block edges, which the boxes for the finder are cut from.
  for (int a = 0; a < 3; ++a) InitDivisionPoints(d[a], size[a], blocks[a]);
  const size_t nx = blocks[0] + 2, ny = blocks[1] + 2, nz = blocks[2] + 2;
  std::vector<unsigned long> g(nx * ny * nz);
  // The grid is stored with x running fastest. Its indices include the border, so the blocks
  // themselves occupy 1 up to the block count on each axis.
  auto G = [&](size_t q, size_t s, size_t r) -> unsigned long& { return g[q + nx * (s + ny * r)]; };
  for (size_t r = 1; r <= blocks[2]; ++r)
    for (size_t s = 1; s <= blocks[1]; ++s)
      for (size_t q = 1; q <= blocks[0]; ++q)
        G(q, s, r) = f.find(in, Box(d[0][q - 1], d[1][s - 1], d[2][r - 1], d[0][q] - d[0][q - 1],
                                    d[1][s] - d[1][s - 1], d[2][r] - d[2][r - 1]));
  // An index on the border is moved to the nearest block: with one block, n is 3 and 0, 1 and 2
  // all become 1. Inner indices map to themselves, so filling the border in place never overwrites
  // a value that is still needed.
  auto clampi = [](size_t i, size_t n) { return std::min(std::max<size_t>(i, 1), n - 2); };
  for (size_t r = 0; r < nz; ++r)
    for (size_t s = 0; s < ny; ++s)
      for (size_t q = 0; q < nx; ++q) G(q, s, r) = G(clampi(q, nx), clampi(s, ny), clampi(r, nz));
  // Only now may the edges be turned into nodes. Done earlier, the boxes above would run from
  // centre to centre and the finder would see the wrong voxels.
  for (auto& axis : d) RecomputeDivisionPoints(axis);

  std::vector<OT> out;
  for (size_t z = 0; z < size[2]; ++z)
    for (size_t y = 0; y < size[1]; ++y)
      for (size_t x = 0; x < size[0]; ++x) {
        const size_t p[3] = {x, y, z};
        size_t c[3];
        for (int a = 0; a < 3; ++a) {
          // The test is closed below and open above, so a cell of width 0 between two equal nodes
          // is passed over. Such cells arise when there are more blocks than voxels. The search
          // ends because the last node is the extent itself, which is above any position.
          c[a] = 0;
          while (!(d[a][c[a]] <= p[a] && p[a] < d[a][c[a] + 1])) ++c[a];
        }
        // Each weight is the distance to the opposite node, so the nearer node counts more. In a
        // cell from 2 to 7, x = 3 gives weight 4 to the left node and 1 to the right one, and the
        // two add up to the cell's width.
        const unsigned long ax1 = d[0][c[0] + 1] - x, ax0 = x - d[0][c[0]];
        const unsigned long ay1 = d[1][c[1] + 1] - y, ay0 = y - d[1][c[1]];
        const unsigned long az1 = d[2][c[2] + 1] - z, az0 = z - d[2][c[2]];
        auto g3 = [&](int a, int b, int e) { return G(c[0] + a, c[1] + b, c[2] + e); };
        const unsigned long sum =
            ((g3(0, 0, 0) * ax1 + g3(1, 0, 0) * ax0) * ay1 +
             (g3(0, 1, 0) * ax1 + g3(1, 1, 0) * ax0) * ay0) * az1 +
            ((g3(0, 0, 1) * ax1 + g3(1, 0, 1) * ax0) * ay1 +
             (g3(0, 1, 1) * ax1 + g3(1, 1, 1) * ax0) * ay0) * az0;
        // The sum is divided once, by the product of the three widths, and rounded down. Dividing
        // axis by axis would round several times and could give a lower threshold. The divisor is
        // not 0, since the chosen cell has a width on each axis.
        const unsigned long t = sum / ((ax0 + ax1) * (ay0 + ay1) * (az0 + az1));
        // Strictly above: a voxel equal to its threshold is background.
        out.push_back(in.GetVoxel(x, y, z) > t ? std::numeric_limits<OT>::max() : OT(0));
      }
  return out;
}

}  // namespace

TEST(LocalThreshold, AgreesWithASlowTrilinearReference) {
  // The shapes mix odd extents that do not divide evenly, extents of 1 and block counts above the
  // number of voxels, so blocks of size 0 and repeated nodes occur along each axis.
  struct Case {
    size_t x, y, z;
    size_t blocks[3];
  } cases[] = {
      {11, 7, 5, {3, 2, 2}},
      {5, 7, 3, {2, 3, 1}},
      {3, 4, 1, {5, 1, 1}},   // more blocks than voxels along x
      {9, 1, 6, {2, 1, 4}},
      {6, 5, 4, {1, 1, 1}},
      {40, 30, 6, {4, 3, 2}},  // long rows between nodes whose thresholds rise and fall
      {4, 3, 2, {1, 5, 1}},    // more blocks than voxels along y
      {4, 3, 2, {1, 1, 4}},    // along z
      {3, 2, 2, {7, 5, 6}},    // along every axis
      {1, 1, 1, {3, 3, 3}},
  };
  // The seed advances with each image, so no two cases share their values and the run still
  // repeats exactly.
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "x" + std::to_string(c.y) + "x" + std::to_string(c.z));
    const auto u8 = RandomIntegerImage<unsigned char>(c.x, c.y, c.z, 0, 255, seed++);
    const auto u16 = RandomIntegerImage<unsigned short>(c.x, c.y, c.z, 0, 65535, seed++);
    Image3d<unsigned char> o8;
    Image3d<bool> ob;
    // Each call prints its tables. Capturing them keeps the test output readable; the text itself
    // is not looked at here.
    Capture(std::cout, [&] {
      const OtsuThresholdFinder<unsigned char> otsu(0);
      LocalThreshold(u8, o8, c.blocks[0], c.blocks[1], c.blocks[2], otsu);
      // The finder is applied twice, inside the function and in the reference, so this compares
      // the division, interpolation and comparison, not the rule of the finder.
      EXPECT_EQ(VoxelsOf(o8), (LocalReference<unsigned char, unsigned char>(u8, c.blocks, otsu)));
      const MaxPlusKDeltaFinder<unsigned char> mpk(1.0, 4);
      LocalThreshold(u8, ob, c.blocks[0], c.blocks[1], c.blocks[2], mpk);
      EXPECT_EQ(VoxelsOf(ob), (LocalReference<unsigned char, bool>(u8, c.blocks, mpk)));
      const UnimodalThresholdFinder<unsigned short> uni(2);
      LocalThreshold(u16, ob, c.blocks[0], c.blocks[1], c.blocks[2], uni);
      EXPECT_EQ(VoxelsOf(ob), (LocalReference<unsigned short, bool>(u16, c.blocks, uni)));
    });
  }
  // The cell micrograph, in both input types.
  const size_t blocks[3] = {3, 2, 2};
  const auto cell8 = ormo_test::CellStack<unsigned char>();
  const auto cell16 = ormo_test::CellStack<unsigned short>();
  Image3d<unsigned char> o8;
  Image3d<bool> ob;
  Capture(std::cout, [&] {
    const OtsuThresholdFinder<unsigned char> otsu(0);
    LocalThreshold(cell8, o8, blocks[0], blocks[1], blocks[2], otsu);
    EXPECT_EQ(VoxelsOf(o8), (LocalReference<unsigned char, unsigned char>(cell8, blocks, otsu)));
    const OtsuThresholdFinder<unsigned short> otsu16(0);
    LocalThreshold(cell16, ob, blocks[0], blocks[1], blocks[2], otsu16);
    EXPECT_EQ(VoxelsOf(ob), (LocalReference<unsigned short, bool>(cell16, blocks, otsu16)));
  });
}

TEST(LocalThreshold, CellsWhoseValueTimesVoxelsPass32BitsAgreeWithTheReference) {
  // Quadrants of 65535 and 0 with a fifth of the voxels at 0, 1, 65534 or anything: cells of
  // 105,000 voxels, so a value times the cell's count reaches 6.9e9.
  Image3d<unsigned short> img;
  img.MakeRoom(700, 600, 3);
  std::mt19937 rng(5);
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 600; ++y)
      for (size_t x = 0; x < 700; ++x) {
        // Opposite quadrants get the same level, so the block thresholds are 65535 and 0 in a
        // checkerboard and the interpolation runs over the full range in both directions.
        unsigned short v = ((x / 350) + (y / 300)) % 2 == 0 ? 65535 : 0;
        if (rng() % 5 == 0) {
          const unsigned pick = rng() % 3;
          v = pick == 0 ? 65534 : pick == 1 ? 1 : static_cast<unsigned short>(rng());
        }
        img.SetVoxel(x, y, z, v);
      }
  Image3d<unsigned char> img8;
  img8.MakeRoom(700, 600, 3);
  // The high byte keeps the pattern: 65535 and 65534 become 255, and 0 and 1 become 0.
  for (size_t i = 0; i < img.GetImageSize(); ++i)
    img8.SetVoxel(i, static_cast<unsigned char>(img.GetVoxel(i) >> 8));
  const size_t blocks[3] = {2, 2, 1};
  Image3d<bool> ob;
  Image3d<unsigned char> o8;
  Capture(std::cout, [&] {
    const MaxPlusKDeltaFinder<unsigned short> m16(0.0, 0);
    LocalThreshold(img, ob, 2, 2, 1, m16);
    EXPECT_EQ(VoxelsOf(ob), (LocalReference<unsigned short, bool>(img, blocks, m16)));
    const MaxPlusKDeltaFinder<unsigned char> m8(0.0, 0);
    LocalThreshold(img8, o8, 2, 2, 1, m8);
    EXPECT_EQ(VoxelsOf(o8), (LocalReference<unsigned char, unsigned char>(img8, blocks, m8)));
  });
}

TEST(LocalThreshold, OneBlockClassifiesByStrictlyAboveTheBlockThreshold) {
  const auto img = RandomIntegerImage<unsigned short>(5, 7, 3, 1000, 1200, 42);
  const OtsuThresholdFinder<unsigned short> otsu(0);
  const unsigned short t = otsu.find(img, Whole(img));
  Image3d<bool> local, global;
  Capture(std::cout, [&] { LocalThreshold(img, local, 1, 1, 1, otsu); });
  // With one block all nodes carry the same threshold, so the interpolated value is t everywhere.
  // Strictly above t equals the closed range from t + 1, and as no value here exceeds 1200 the
  // addition cannot leave the type.
  Threshold<unsigned short, bool>(img, global, static_cast<unsigned short>(t + 1), 65535);
  EXPECT_EQ(VoxelsOf(local), VoxelsOf(global));
  // Two empty masks would also be equal, so at least one voxel has to be marked.
  EXPECT_NE(VoxelsOf(local), std::vector<bool>(img.GetImageSize(), false));
}

TEST(LocalThreshold, WeightedSumsBeyond32BitsDoNotWrap) {
  // 600 x 600 voxels of 65535: every threshold is 65535 and no voxel lies above it.
  Image3d<unsigned short> img;
  img.MakeRoom(600, 600, 1);
  for (unsigned short& v : img) v = 65535;
  Image3d<bool> out;
  // The inner nodes lie at 300, so a cell has 300 * 300 = 90,000 voxels and the weighted sum
  // reaches 65535 * 90,000 = 5.9e9. Cut to 32 bits it would give a lower threshold and the voxels
  // would be marked.
  Capture(std::cout, [&] { LocalThreshold(img, out, 1, 1, 1, MaxPlusKDeltaFinder<unsigned short>()); });
  EXPECT_EQ(VoxelsOf(out), std::vector<bool>(img.GetImageSize(), false));
}

TEST(LocalThreshold, EmptyImageStillPrintsAndZeroBlocksAreRefused) {
  Image3d<unsigned char> empty;
  empty.MakeRoom(0, 2, 1);
  Image3d<bool> out;
  const std::string printed = Capture(std::cout, [&] {
    LocalThreshold(empty, out, 1, 1, 1, OtsuThresholdFinder<unsigned char>());
  });
  // Along x all nodes are 0 and the thresholds are 0, since the only block has no voxels. Printing
  // happens regardless of whether there is anything to classify.
  EXPECT_EQ(printed,
            "\nDivision Points\n   0    0    0 \n   0    1    2 \n   0    0    1 \n"
            "\nThresholds \n-0-\n   0    0    0 \n   0    0    0 \n   0    0    0 \n"
            "-1-\n   0    0    0 \n   0    0    0 \n   0    0    0 \n"
            "-2-\n   0    0    0 \n   0    0    0 \n   0    0    0 \n");
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(0, 2, 1));

  const auto img = ImageOf<unsigned char>(2, 2, 1, {1, 2, 3, 4});
  const size_t counts[][3] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
  for (const auto& b : counts) {
    Image3d<unsigned char> o;
    // The output gets a size of its own first. A refusal must leave that size alone and print
    // nothing, so the counts are checked before any other work, whichever axis holds the 0.
    o.MakeRoom(1, 1, 1);
    const std::string text = Capture(std::cout, [&] {
      ORMO_EXPECT_THROW_MSG(
          LocalThreshold(img, o, b[0], b[1], b[2], MaxPlusKDeltaFinder<unsigned char>()),
          InternalException, "LocalThreshold: The block count must be at least 1 on every axis.");
    });
    EXPECT_EQ(text, "");
    EXPECT_EQ(o.GetSize(), Vector3d<size_t>(1, 1, 1));
  }
}

// ---- multilevel Otsu ----------------------------------------------------------------------------

TEST(MultilevelOtsu, ChoosesTheSplitOfLargestCriterion) {
  // A threshold is the highest occupied bin of its class and belongs to it, so n levels give n - 1
  // entries. The criterion is the sum of weight times squared mean: joining 10 and 20 gives 2/3 *
  // 15^2 + 1/3 * 200^2 = 13483, while joining 20 and 200 gives 1/3 * 10^2 + 2/3 * 110^2 = 8100.
  struct Case {
    Hist hist;
    size_t levels;
    std::vector<int> expected;
  } cases[] = {
      // {10} {20, 200} scores about 8100, {10, 20} {200} about 13483.
      {HistOf({{10, 7}, {20, 7}, {200, 7}}, 256), 2, {20}},
      // Exactly as many non-empty bins as levels: the only split.
      {HistOf({{10, 7}, {20, 7}, {200, 7}}, 256), 3, {10, 20}},
      {HistOf({{0, 3}, {255, 1}}, 256), 2, {0}},
      // Levels 0, 2, 4, 6 of equal weight: three splits score exactly 13.5; the first wins.
      {HistOf({{0, 1}, {2, 1}, {4, 1}, {6, 1}}, 8), 3, {0, 2}},
      // Two tight groups and a far one.
      {HistOf({{1, 5}, {2, 5}, {50, 5}, {51, 5}, {200, 1}}, 256), 3, {2, 51}},
      {HistOf({{100, 2}, {60000, 3}, {65535, 3}}, 65536), 2, {100}},
  };
  for (const Case& c : cases) {
    // The vector starts longer than any expected answer, so old entries left at its end would be
    // noticed.
    std::vector<int> result(5, -1);
    ASSERT_TRUE(ComputeMultilevelOtsuThresholds(c.hist, c.levels, result));
    EXPECT_EQ(result, c.expected) << c.levels << " levels";
  }
}

TEST(MultilevelOtsu, TooFewLevelsOrBins) {
  const Hist h = HistOf({{10, 7}, {20, 7}, {200, 7}}, 256);
  // Fewer than two levels is a wrong call and throws. Too few occupied bins, tested below, is a
  // property of the data and only returns false. In both cases the caller's vector keeps its
  // contents.
  for (const size_t levels : {0, 1}) {
    std::vector<int> result{7};
    ORMO_EXPECT_THROW_MSG(ComputeMultilevelOtsuThresholds(h, levels, result), InternalException,
                          "The number of levels for Multilevel Otsu Thresholding must be at least 2!");
    EXPECT_EQ(result, std::vector<int>{7});
  }
  const std::vector<int> untouched{7, 8};
  // The histogram has three occupied bins, so four levels cannot each get one. The largest size_t
  // must be turned down in the same way, before any memory is sized by the number of levels.
  const std::vector<std::pair<Hist, size_t>> few = {
      {h, 4}, {Hist(256), 2}, {Hist(), 2}, {h, std::numeric_limits<size_t>::max()}};
  for (const auto& [hist, levels] : few) {
    std::vector<int> result = untouched;
    EXPECT_FALSE(ComputeMultilevelOtsuThresholds(hist, levels, result));
    EXPECT_EQ(result, untouched);
  }
}

// tests/data/skimage_multiotsu.txt holds histograms with skimage.filters.threshold_multiotsu's
// thresholds (see tests/scripts/skimage_multiotsu.py for which histograms qualify). skimage puts
// v <= t in the lower class, but its t may lie in the empty bins above that class; the highest
// non-empty bin at or below t is the library's threshold.
TEST(MultilevelOtsu, AgreesWithSkimage) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/skimage_multiotsu.txt");
  ASSERT_TRUE(file) << "missing tests/data/skimage_multiotsu.txt";
  std::string line;
  int count = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    size_t classes = 0, bins = 0;
    in >> classes;
    // A line holds the number of classes, that number less one of thresholds, the number of bins
    // and then the counts. The reads must follow this order, since each size is needed for what
    // comes after it.
    std::vector<int> reference(classes - 1);
    for (int& t : reference) in >> t;
    in >> bins;
    Hist h(bins);
    for (size_t i = 0; i < bins; ++i) in >> h[i];
    // A failed read leaves the stream in its failed state, so this one test covers all reads of
    // the line.
    ASSERT_TRUE(in) << "malformed line: " << line.substr(0, 40);
    // With counts only in bins 20 and 90, a reference of 55 and one of 20 split the data alike.
    // Walking down over empty bins brings both to 20, the form the library returns, and the walk
    // stops at bin 0.
    for (int& t : reference)
      while (t > 0 && h[t] == 0) --t;
    std::vector<int> result;
    ASSERT_TRUE(ComputeMultilevelOtsuThresholds(h, classes, result)) << "line " << count;
    EXPECT_EQ(result, reference) << "line " << count << ", " << classes << " classes";
    ++count;
  }
  // The loop would also succeed on a file with nothing but comments, so a minimum number of
  // compared histograms is required.
  EXPECT_GE(count, 30);
}

template <class T>
class MultilevelThresholdTypes : public ::testing::Test {};
TYPED_TEST_SUITE(MultilevelThresholdTypes, FinderTypes);

TYPED_TEST(MultilevelThresholdTypes, ClassIsTheFirstThresholdNotBelowTheValue) {
  using T = TypeParam;
  const T top = std::numeric_limits<T>::max();
  auto img = ImageOf<T>(3, 2, 1, {20, 21, 100, 101, 0, top});
  img.SetOffset(Vector3d<float>(1.f, 1.f, 1.f));
  img.SetResolution(Resolution(Vector3d<float>(5.f, 5.f, 5.f)));
  img.SetDescription({{"from", "input"}});
  Image3d<unsigned char> out;
  out.MakeRoom(1, 9, 1);
  out.SetDescription({{"kept", "yes"}});
  // A value equal to a threshold still belongs to the lower class: 20 is in class 0 and 21 in
  // class 1, 100 in class 1 and 101 in class 2. Values above the last threshold get the number of
  // thresholds as their class.
  MultilevelThreshold(img, out, {20, 100});
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{0, 1, 1, 2, 0, 2}));
  EXPECT_EQ(out.GetSize(), img.GetSize());
  EXPECT_EQ(out.GetOffset(), img.GetOffset());
  EXPECT_EQ(out.GetResolution().GetRes(), img.GetResolution().GetRes());
  const Image3d<unsigned char>::Description kept = {{"kept", "yes"}};
  EXPECT_EQ(out.GetDescription(), kept);

  // Without thresholds there is one class, so each voxel becomes 0, including the one at the top
  // of the type.
  MultilevelThreshold(img, out, {});
  EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>(6, 0));
}

// ---- two-means ---------------------------------------------------------------------------------

template <class C>
class GibouFedkiwTypes : public ::testing::Test {};
using TwoMeansPairs =
    ::testing::Types<TypePair<unsigned char, float>, TypePair<unsigned char, double>,
                     TypePair<unsigned short, float>, TypePair<unsigned short, double>,
                     TypePair<float, float>, TypePair<double, double>>;
TYPED_TEST_SUITE(GibouFedkiwTypes, TwoMeansPairs);

TYPED_TEST(GibouFedkiwTypes, ExamplesAndStopRules) {
  using IT = typename TypeParam::First;
  using PT = typename TypeParam::Second;
  // The means start at the maximum for the first class and the minimum for the second, as the case
  // without passes shows with 9 and 1. True marks the first class. In the case 0, 10, 20 the
  // starting means are 20 and 0, so 10 is equally far from both; it joins the second class, whose
  // mean becomes 5.
  struct Case {
    std::vector<IT> values;
    size_t iterations;
    std::vector<bool> expected;
    PT c1, c2;
  } cases[] = {
      // Equal numbers of 10 and 200: one pass separates them, the next finds nothing changed.
      {{10, 200, 200, 10, 10, 200}, 5, {false, true, true, false, false, true}, 200, 10},
      // A voxel midway between the starting means is a tie: second class.
      {{0, 10, 20}, 1, {false, false, true}, 20, 5},
      // Constant non-zero: all ties, first class empty with mean 0; the second pass keeps all.
      {{7, 7, 7, 7}, 9, {false, false, false, false}, 0, 7},
      // Minimum and maximum 0: no pass runs.
      {{0, 0, 0}, 9, {false, false, false}, 0, 0},
      // No pass allowed: the starting means.
      {{3, 9, 1}, 0, {false, false, false}, 9, 1},
  };
  for (const Case& c : cases) {
    auto img = ImageOf<IT>(c.values.size(), 1, 1, c.values);
    img.SetDescription({{"from", "input"}});
    img.SetOffset(Vector3d<float>(2.f, 0.f, 0.f));
    Image3d<bool> out;
    out.MakeRoom(c.values.size(), 1, 1);
    for (bool& v : out) v = true;  // stale content must not survive
    // The arguments hold unrelated numbers before the call, so a mean that was never assigned
    // would be seen. They are results only and do not serve as starting values.
    PT c1 = 123, c2 = 456;
    GibouFedkiw<IT, bool, PT>(img, out, 1, 1, c1, c2, c.iterations);
    EXPECT_EQ(VoxelsOf(out), c.expected) << testing::PrintToString(c.values);
    EXPECT_EQ(c1, c.c1);
    EXPECT_EQ(c2, c.c2);
    EXPECT_EQ(out.GetDescription(), img.GetDescription());
    EXPECT_EQ(out.GetOffset(), img.GetOffset());
  }

  Image3d<IT> empty;
  empty.MakeRoom(0, 3, 1);
  Image3d<bool> out;
  out.MakeRoom(2, 1, 1);
  PT c1 = 1, c2 = 2;
  // The additional parentheses protect the commas of the template arguments from the macro. The
  // image is checked before anything is written, so the output and both means keep their values.
  ORMO_EXPECT_THROW_MSG((GibouFedkiw<IT, bool, PT>(empty, out, 1, 1, c1, c2, 3)),
                        InternalException, "GibouFedkiw: The input image is empty.");
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 1, 1));
  EXPECT_EQ(c1, 1);
  EXPECT_EQ(c2, 2);
}

TYPED_TEST(GibouFedkiwTypes, MeansAreThoseOfTheClassesInTheOutput) {
  using IT = typename TypeParam::First;
  using PT = typename TypeParam::Second;
  const auto img = RandomIntegerImage<IT>(7, 5, 3, 0, 250, 7);
  // The factor weighs the squared distance to the first mean against a fixed 1 for the second. A
  // factor of 0.25 draws more voxels into the first class and a factor of 3 fewer.
  for (const PT lambda1 : {PT(1), PT(0.25), PT(3)}) {
    for (const size_t iterations : {1, 2, 3, 100}) {
      Image3d<bool> out;
      PT c1 = 0, c2 = 0;
      GibouFedkiw<IT, bool, PT>(img, out, lambda1, 1, c1, c2, iterations);
      double s[2] = {0, 0};
      size_t n[2] = {0, 0};
      for (size_t i = 0; i < img.GetImageSize(); ++i) {
        // The mask value itself is the index: false adds to entry 0, the second class, and true to
        // entry 1, the first.
        s[out.GetVoxel(i)] += static_cast<double>(img.GetVoxel(i));
        ++n[out.GetVoxel(i)];
      }
      SCOPED_TRACE(std::to_string(lambda1) + ", " + std::to_string(iterations) + " passes");
      // The means match the returned mask after any number of passes, so they are recomputed after
      // the last classification. A class without voxels has mean 0 instead of a division by zero.
      EXPECT_EQ(c1, n[1] ? static_cast<PT>(s[1] / n[1]) : PT(0));
      EXPECT_EQ(c2, n[0] ? static_cast<PT>(s[0] / n[0]) : PT(0));
      if (iterations == 100) {
        // Converged: classifying again with the final means reproduces the output.
        for (size_t i = 0; i < img.GetImageSize(); ++i) {
          const PT v = static_cast<PT>(img.GetVoxel(i));
          // The strict comparison sends ties to the second class. The formula is evaluated in PT
          // like the means, since a different precision could decide a near tie the other way.
          // With only a few passes the final means may no longer agree with the mask, so this
          // holds only for the converged case.
          const bool first = lambda1 * ((v - c1) * (v - c1)) - PT(1) * ((v - c2) * (v - c2)) < 0;
          ASSERT_EQ(out.GetVoxel(i), first) << "voxel " << i;
        }
      }
    }
  }
}

TEST(GibouFedkiw, FloatMeansOfLargeImagesAreExact) {
  // 2^21 voxels, half 1000 and half 3000: float sums would be off by percents.
  Image3d<unsigned short> img;
  img.MakeRoom(2048, 1024, 1);
  // Odd positions get 3000 and even ones 1000. The larger sum is 3000 * 2^20 = 3.1e9, far above
  // the 2^24 up to which a float holds each integer exactly, so adding up in float would round at
  // nearly each step.
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, i % 2 ? 3000 : 1000);
  Image3d<bool> out;
  float c1 = 0, c2 = 0;
  GibouFedkiw<unsigned short, bool, float>(img, out, 1.f, 1.f, c1, c2, 10);
  EXPECT_EQ(c1, 3000.f);
  EXPECT_EQ(c2, 1000.f);
  EXPECT_TRUE(out.GetVoxel(1));
  EXPECT_FALSE(out.GetVoxel(0));
}

// ---- link test ---------------------------------------------------------------------------------

namespace {

// Default construction, copying and assignment are used directly, and the two members by address.
// The cast picks the copy assignment by its signature.
template <class F>
void UseFinderClass() {
  F a;
  F b(a);
  a = b;
  ormo_test::KeepAddresses(&F::AnalyzeHist, &F::find,
                           static_cast<F& (F::*)(const F&)>(&F::operator=));
}

// The finder as a template argument of Threshold makes a separate instance for each rule and voxel
// type, so each combination has to be named. The base class's assignment is listed too, because it
// is a function of its own.
template <class T>
void KeepFinderInstances() {
  UseFinderClass<MaxPlusKDeltaFinder<T>>();
  UseFinderClass<OtsuThresholdFinder<T>>();
  UseFinderClass<UnimodalThresholdFinder<T>>();
  ormo_test::KeepAddresses(
      static_cast<HistFinder<T>& (HistFinder<T>::*)(const HistFinder<T>&)>(
          &HistFinder<T>::operator=),
      &Threshold<T, bool, MaxPlusKDeltaFinder<T>>, &Threshold<T, bool, OtsuThresholdFinder<T>>,
      &Threshold<T, bool, UnimodalThresholdFinder<T>>);
}

template <class IT, class OT>
void KeepLocalInstances() {
  ormo_test::KeepAddresses(&LocalThreshold<IT, OT, MaxPlusKDeltaFinder<IT>>,
                           &LocalThreshold<IT, OT, OtsuThresholdFinder<IT>>,
                           &LocalThreshold<IT, OT, UnimodalThresholdFinder<IT>>);
}

}  // namespace

TEST(ThresholdFindersLink, EveryExportedInstanceExists) {
  KeepFinderInstances<unsigned char>();
  KeepFinderInstances<unsigned short>();
  // The 16-bit input appears only with a bool output, so the pairs are listed one by one and not
  // formed from all combinations.
  KeepLocalInstances<unsigned char, unsigned char>();
  KeepLocalInstances<unsigned char, bool>();
  KeepLocalInstances<unsigned short, bool>();
  ormo_test::KeepAddresses(
      &InitDivisionPoints, &RecomputeDivisionPoints, &ComputeMultilevelOtsuThresholds,
      &GibouFedkiw<unsigned char, bool, float>, &GibouFedkiw<unsigned char, bool, double>,
      &GibouFedkiw<unsigned short, bool, float>, &GibouFedkiw<unsigned short, bool, double>,
      &GibouFedkiw<float, bool, float>, &GibouFedkiw<double, bool, double>);
}
