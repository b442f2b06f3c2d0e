// Sigma filter and hot-pixel suppression: the clamps, fallback and truncation rules on small
// images, and slow references by coordinates on random volumes for the window walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "filters/sigma_filter.h"
#include "in_place_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::RandomImage;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

Neighbourhood RowOf(std::vector<Vector3d<int>> offsets) {
  Neighbourhood nb;
  nb.offset = std::move(offsets);
  return nb;
}

// The values of in under nb placed at voxel i, inside the image only, in nb's order.
template <class T>
std::vector<T> Window(const Image3d<T>& in, size_t i, const Neighbourhood& nb) {
  std::vector<T> w;
  const Vector3d<size_t> p = in.GetPos(i);
  for (const auto& o : nb.offset) {
    const int x = int(p.x) + o.x, y = int(p.y) + o.y, z = int(p.z) + o.z;
    if (in.Include(x, y, z)) w.push_back(in.GetVoxel(size_t(x), size_t(y), size_t(z)));
  }
  return w;
}

using UChar = unsigned char;

UChar SigmaReference(const Image3d<UChar>& in, size_t i, const Neighbourhood& nb,
                     const Neighbourhood& nb1, int sigma, int threshold) {
  const int g = in.GetVoxel(i);
  int sum = g, count = 1;
  for (int v : Window(in, i, nb))
    if (std::abs(v - g) <= sigma) sum += v, ++count;
  if (count > threshold) return UChar(sum / count);
  const std::vector<UChar> w1 = Window(in, i, nb1);
  if (w1.empty()) return UChar(g);
  int s1 = 0;
  for (int v : w1) s1 += v;
  return UChar(s1 / int(w1.size()));
}

Image3d<UChar> Sigma(const Image3d<UChar>& in, const Neighbourhood& nb, const Neighbourhood& nb1,
                     int sigma, int threshold) {
  Image3d<UChar> out;
  SigmaFilter(in, out, nb, nb1, UChar(sigma), threshold);
  return out;
}

// ---- sigma filter ---------------------------------------------------------------------------

TEST(SigmaFilter, RangeIsClampedToTheVoxelType) {
  // Centre 250 with sigma 10: 255 and 240 qualify (inclusive), 239 not; centre 5: 0 and 15, not 16.
  struct Case {
    std::vector<UChar> row;
    UChar expected;
  };
  const Case cases[] = {{{255, 250, 240}, (255 + 250 + 240) / 3},
                        {{239, 250, 255}, (250 + 255) / 2},
                        {{0, 5, 15}, (0 + 5 + 15) / 3},
                        {{16, 5, 0}, (5 + 0) / 2}};
  const Neighbourhood row = RowOf({{-1, 0, 0}, {1, 0, 0}});
  for (const Case& c : cases) {
    const Image3d<UChar> in = ImageOf<UChar>(3, 1, 1, c.row);
    EXPECT_EQ(Sigma(in, row, nb2D_o4, 10, 0).GetVoxel(1), c.expected) << int(c.row[0]);
  }
}

TEST(SigmaFilter, SigmaZeroAndSigmaFullRange) {
  const Image3d<UChar> in = RandomImage<UChar>(7, 6, 1, 1, 0, 4);  // few values: ties happen
  // Sigma 0 averages a voxel only with equal neighbours: the input comes back.
  EXPECT_EQ(VoxelsOf(Sigma(in, nb2D_8, nb2D_o8, 0, 0)), VoxelsOf(in));
  // Sigma 255: every neighbour qualifies; with the origin in nb the voxel counts twice.
  const Image3d<UChar> out = Sigma(in, nb2D_o8, nb2D_o8, 255, 0);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const std::vector<UChar> w = Window(in, i, nb2D_o8);
    int sum = in.GetVoxel(i);
    for (int v : w) sum += v;
    ASSERT_EQ(out.GetVoxel(i), sum / int(w.size() + 1)) << i;
  }
}

TEST(SigmaFilter, FewQualifyingNeighboursFallBackToThePlainMean) {
  // A 200 among values 0..4: with sigma 10 nothing qualifies around it.
  Image3d<UChar> in = ImageOf<UChar>(3, 3, 1, {0, 1, 2, 3, 200, 4, 1, 2, 3});
  // Threshold 1: count 1 does not exceed it, so the mean of nb2D_o4 (centre included).
  EXPECT_EQ(Sigma(in, nb2D_8, nb2D_o4, 10, 1).GetVoxel(4), (1 + 3 + 200 + 4 + 2) / 5);
  // Threshold below 1: never the fallback, and the lonely voxel keeps its value.
  for (int threshold : {0, -1})
    EXPECT_EQ(Sigma(in, nb2D_8, nb2D_o4, 10, threshold).GetVoxel(4), 200);
  // Means truncate: 1 and 2 average to 1.
  const Image3d<UChar> pair = ImageOf<UChar>(2, 1, 1, {1, 2});
  EXPECT_EQ(VoxelsOf(Sigma(pair, nb2D_4, nb2D_o4, 5, 0)), (std::vector<UChar>{1, 1}));
}

// Against the reference by coordinates, also for fallback neighbourhoods that the main one does
// not cover (offsets it lacks, no origin), whose windows change at other voxels than its own.
TEST(SigmaFilter, MatchesTheReferenceForAnyPairOfNeighbourhoods) {
  const Neighbourhood* pairs[][2] = {{&nb3D_26, &nb3D_o6},
                                     {&nb3D_6, &nb3D_o26},
                                     {&nb3D_o6, &nb3D_18},
                                     {&nb2D_4, &nb2D_o8},
                                     {&nb3D_o18, &nb3D_o18}};
  const Image3d<UChar> in = RandomImage<UChar>(7, 6, 4, 2, 0, 256);
  for (const auto& p : pairs)
    for (auto [sigma, threshold] : {std::pair{20, 3}, {60, 6}, {5, 1}}) {
      const Image3d<UChar> out = Sigma(in, *p[0], *p[1], sigma, threshold);
      for (size_t i = 0; i < in.GetImageSize(); ++i)
        ASSERT_EQ(out.GetVoxel(i), SigmaReference(in, i, *p[0], *p[1], sigma, threshold))
            << "voxel " << i << " sigma " << sigma << " threshold " << threshold;
    }
}

TEST(SigmaFilter, EmptyFallbackWindowKeepsTheValue) {
  const Image3d<UChar> one = ImageOf<UChar>(1, 1, 1, {77});
  EXPECT_EQ(Sigma(one, nb2D_8, nb2D_4, 10, 5).GetVoxel(0), 77);
}

// ---- hot pixels -----------------------------------------------------------------------------

template <class T>
class HotPixels : public ::testing::Test {};
using GreyTypes = ORMO_GTEST_TYPES(ORMO_GREY_TYPES);
TYPED_TEST_SUITE(HotPixels, GreyTypes);

template <class T>
T HotReference(const Image3d<T>& in, size_t i, const Neighbourhood& nb, T threshold) {
  std::vector<T> w = Window(in, i, nb);
  const T c = in.GetVoxel(i);
  if (w.empty()) return c;
  long long sum = 0;
  for (T v : w) sum += (long long)v;
  const long long d = std::llabs(sum / (long long)w.size() - (long long)c);
  if (std::is_floating_point_v<T> ? float(d) < float(threshold) : d < (long long)threshold)
    return c;
  std::sort(w.begin(), w.end());
  return w[w.size() / 2];
}

TYPED_TEST(HotPixels, SingleBrightVoxelBecomesTheMedianOfItsWindow) {
  using T = TypeParam;
  Image3d<T> in;
  in.MakeRoom(5, 5, 1);
  in.Clear();
  in.SetVoxel(2, 2, 0, T(255));
  Image3d<T> out;
  // Window mean 255 / 9 = 28: d = 227 at the bright voxel, 28 at its neighbours.
  SuppresHotPixels(in, out, nb2D_o8, T(100));
  EXPECT_EQ(VoxelsOf(out), std::vector<T>(25, T(0)));
  SuppresHotPixels(in, out, nb2D_o8, T(28));
  for (size_t y = 1; y < 4; ++y)
    for (size_t x = 1; x < 4; ++x)
      EXPECT_EQ(out.GetVoxel(x, y, 0), T(0)) << x << y;  // neighbours: d = 28 >= 28, median 0
  SuppresHotPixels(in, out, nb2D_o8, T(29));
  EXPECT_EQ(out.GetVoxel(2, 2, 0), T(0));
}

TYPED_TEST(HotPixels, ConstantImageStaysWhateverTheThreshold) {
  using T = TypeParam;
  Image3d<T> in;
  in.MakeRoom(4, 3, 3);
  for (T& v : in) v = T(42);
  for (T threshold : {T(0), T(1), T(200)}) {
    Image3d<T> out;
    SuppresHotPixels(in, out, nb3D_o26, threshold);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(in));
  }
}

TYPED_TEST(HotPixels, MatchesTheReferenceAtTheBordersAndInside) {
  using T = TypeParam;
  Image3d<T> in = RandomImage<T>(6, 5, 4, 3, 0, 250);
  for (size_t i = 0; i < in.GetImageSize(); i += 7) in.SetVoxel(i, T(in.GetVoxel(i) / 8));
  in.SetOffset(Vector3d<float>(1, 2, 3));
  in.SetResolution(Resolution(4, 5, 6));
  for (const Neighbourhood* nb : {&nb3D_o26, &nb3D_6, &nb2D_o8, &nb3D_o18})
    for (T threshold : {T(0), T(20), T(60)}) {
      Image3d<T> out = RandomImage<T>(9, 9, 9, 4, 0, 10);
      out.SetDescription({{"kept", "yes"}});
      SuppresHotPixels(in, out, *nb, threshold);
      ASSERT_EQ(out.GetSize(), in.GetSize());
      EXPECT_EQ(out.GetOffset(), in.GetOffset());
      EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
      EXPECT_EQ(out.GetDescription().at("kept"), "yes");
      for (size_t i = 0; i < in.GetImageSize(); ++i)
        ASSERT_EQ(out.GetVoxel(i), HotReference(in, i, *nb, threshold)) << i;
    }
}

TYPED_TEST(HotPixels, OutputMayBeTheInputAndEmptyWindowsKeepTheValue) {
  using T = TypeParam;
  const Image3d<T> in = RandomImage<T>(6, 5, 2, 5, 0, 250);
  Image3d<T> img(in), expected;
  SuppresHotPixels(in, expected, nb3D_o26, T(30));
  SuppresHotPixels(img, img, nb3D_o26, T(30));
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(expected));

  Image3d<T> one = ImageOf<T>(1, 1, 1, {T(9)}), out;
  SuppresHotPixels(one, out, nb2D_8, T(0));  // no neighbour inside, no origin
  EXPECT_EQ(out.GetVoxel(0), T(9));
}

TEST(HotPixelsFloat, ValuesAreTruncatedOnlyForTheTest) {
  // Row 0.9, 3.7, 0.2: the integer window mean of the middle is (0 + 3 + 0) / 3 = 1, d = 2.
  const Image3d<float> in = ImageOf<float>(3, 1, 1, {0.9f, 3.7f, 0.2f});
  const Neighbourhood row = RowOf({{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}});
  Image3d<float> out;
  SuppresHotPixels(in, out, row, 2.5f);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(in));  // unchanged voxels keep their exact values
  SuppresHotPixels(in, out, row, 2.0f);
  EXPECT_EQ(out.GetVoxel(1), 0.9f);  // the upper median of {0.2, 0.9, 3.7}, exactly
  // Values beyond the int range take part as saturated integers: at the middle the mean is
  // (INT_MAX + INT_MIN + 5) / 3 = 1, far from INT_MIN, so the median 5 replaces -3e9.
  const float big = 3e9f;
  const Image3d<float> wild = ImageOf<float>(3, 1, 1, {big, -big, 5.0f});
  SuppresHotPixels(wild, out, row, 1.0f);
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{big, 5.0f, 5.0f}));
}

TEST(SigmaFilterLink, EveryExportedInstanceLinks) {
  ormo_test::KeepAddresses(&SigmaFilter<unsigned char>, &SuppresHotPixels<unsigned char>,
                           &SuppresHotPixels<unsigned short>, &SuppresHotPixels<float>);
}

}  // namespace

TEST(SigmaFilterContract, InPlaceCallsEqualOutOfPlaceCalls) {
  auto grey = RandomImage<unsigned char>(7, 6, 5, 34);
  ormo_test::GiveProperties(grey);
  ormo_test::ExpectInPlaceAsOutOfPlace(grey, [](const auto& in, auto& out) {
    SigmaFilter(in, out, nb3D_o26, nb3D_o6, static_cast<unsigned char>(20), 5);
  }, "sigma filter");
  ormo_test::ExpectInPlaceAsOutOfPlace(grey, [](const auto& in, auto& out) {
    SuppresHotPixels(in, out, nb3D_o26, static_cast<unsigned char>(30));
  }, "hot pixels");
  auto real = RandomImage<float>(7, 6, 5, 35);
  ormo_test::GiveProperties(real);
  ormo_test::ExpectInPlaceAsOutOfPlace(real, [](const auto& in, auto& out) {
    SuppresHotPixels(in, out, nb2D_o8, 30.0f);
  }, "hot pixels, float");
}
