#include "intensity/histogram.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

using Hist = std::valarray<unsigned long>;
using Counts = std::vector<unsigned long>;

Hist H(const Counts& c) { return Hist(c.data(), c.size()); }
Counts C(const Hist& h) { return Counts(std::begin(h), std::end(h)); }

// n zero bins with the given bins set.
Counts Bins(size_t n, const std::vector<std::pair<size_t, unsigned long>>& set) {
  Counts c(n, 0);
  for (const auto& [bin, count] : set) c[bin] = count;
  return c;
}

std::gslice Slice(size_t start, const std::vector<size_t>& lengths,
                  const std::vector<size_t>& strides) {
  return std::gslice(start, std::valarray<size_t>(lengths.data(), lengths.size()),
                     std::valarray<size_t>(strides.data(), strides.size()));
}

// The slice of a box, as the threshold finders build it.
std::gslice BoxSlice(const Vector3d<size_t>& size, size_t ox, size_t oy, size_t oz, size_t sx,
                     size_t sy, size_t sz) {
  return VOItoGslice(VOI<T_pair<size_t, size_t>>(ox, oy, oz, sx, sy, sz), size);
}

}  // namespace

// ---- intensity histograms ------------------------------------------------------------------

TEST(IntensityHist, WholeImageCountsEveryVoxelIntoOneBinPerValue) {
  Hist hist(7UL, 10);  // earlier content of another length is replaced
  IntensityHist(ImageOf<unsigned char>(2, 2, 1, {0, 0, 7, 255}), hist);
  EXPECT_EQ(C(hist), Bins(256, {{0, 2}, {7, 1}, {255, 1}}));

  IntensityHist(ImageOf<unsigned short>(3, 1, 1, {65535, 1, 65535}), hist);
  EXPECT_EQ(C(hist), Bins(65536, {{1, 1}, {65535, 2}}));

  IntensityHist(ImageOf<bool>(3, 1, 1, {true, false, true}), hist);
  EXPECT_EQ(C(hist), (Counts{1, 2}));
}

TEST(IntensityHist, ImageWithoutVoxelsGivesAllBinsZero) {
  Hist hist(3UL, 4);
  IntensityHist(Image3d<unsigned char>(), hist);
  EXPECT_EQ(C(hist), Counts(256, 0));
  IntensityHist(Image3d<unsigned short>(), hist);
  EXPECT_EQ(C(hist), Counts(65536, 0));
  Image3d<unsigned char> flat;
  flat.MakeRoom(4, 0, 3);
  Hist masked(1UL, 2);
  IntensityHist(flat, masked, flat);
  EXPECT_EQ(C(masked), Counts(256, 0));
}

TEST(IntensityHist, GsliceOfOneDimensionFollowsItsStride) {
  const auto img = ImageOf<unsigned char>(8, 1, 1, {10, 11, 12, 13, 14, 15, 16, 17});
  Hist hist;
  IntensityHist(img, hist, Slice(1, {3}, {2}));
  EXPECT_EQ(C(hist), Bins(256, {{11, 1}, {13, 1}, {15, 1}}));
}

// Boxes of a 5x7x3 image whose voxels all differ, counted through their slice, against the
// voxels of the box picked by coordinates.
TEST(IntensityHist, GsliceOfBoxesCountsExactlyTheBoxVoxels) {
  Image3d<unsigned short> img;
  img.MakeRoom(5, 7, 3);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<unsigned short>(1 + i));
  Image3d<unsigned char> img8;
  img8.MakeRoom(5, 7, 3);
  for (size_t i = 0; i < img8.GetImageSize(); ++i)
    img8.SetVoxel(i, static_cast<unsigned char>(2 * i + 1));

  struct Box {
    size_t ox, oy, oz, sx, sy, sz;
  };
  const Box boxes[] = {{0, 0, 0, 5, 7, 3}, {1, 2, 1, 3, 4, 2}, {4, 6, 2, 1, 1, 1},
                       {0, 3, 0, 5, 1, 3}, {2, 0, 0, 1, 7, 3}, {1, 1, 0, 2, 2, 0},
                       {0, 0, 1, 5, 7, 2}, {0, 2, 0, 5, 3, 3}};
  for (const Box& b : boxes) {
    SCOPED_TRACE(testing::Message() << "box at (" << b.ox << "," << b.oy << "," << b.oz << ")");
    Counts expected16(65536, 0), expected8(256, 0);
    for (size_t z = b.oz; z < b.oz + b.sz; ++z)
      for (size_t y = b.oy; y < b.oy + b.sy; ++y)
        for (size_t x = b.ox; x < b.ox + b.sx; ++x) {
          ++expected16[img.GetVoxel(x, y, z)];
          ++expected8[img8.GetVoxel(x, y, z)];
        }
    const std::gslice slice = BoxSlice(img.GetSize(), b.ox, b.oy, b.oz, b.sx, b.sy, b.sz);
    Hist hist;
    IntensityHist(img, hist, slice);
    EXPECT_EQ(C(hist), expected16);
    IntensityHist(img8, hist, slice);
    EXPECT_EQ(C(hist), expected8);
  }

  // Two dimensions: rows 2 and 3 of slice 1, x from 1 to 3.
  Hist hist;
  IntensityHist(img, hist, Slice(img.GetIndex(1, 2, 1), {3, 2}, {1, 5}));
  Counts expected(65536, 0);
  for (size_t y = 2; y < 4; ++y)
    for (size_t x = 1; x < 4; ++x) ++expected[img.GetVoxel(x, y, 1)];
  EXPECT_EQ(C(hist), expected);
}

TEST(IntensityHist, MaskedCountsOnlyVoxelsUnderNonZeroMask) {
  const auto img = ImageOf<unsigned char>(3, 2, 1, {5, 6, 7, 5, 6, 7});
  Hist hist;
  IntensityHist(img, hist, ImageOf<unsigned char>(3, 2, 1, {1, 0, 9, 255, 0, 0}));
  EXPECT_EQ(C(hist), Bins(256, {{5, 2}, {7, 1}}));
  IntensityHist(img, hist, ImageOf<int>(3, 2, 1, {0, -1, 0, 0, 0, 7}));
  EXPECT_EQ(C(hist), Bins(256, {{6, 1}, {7, 1}}));
  IntensityHist(img, hist, ImageOf<int>(3, 2, 1, {0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(C(hist), Counts(256, 0));

  // The mask is walked by linear index, so its shape does not matter, and extra voxels are unused.
  const auto img16 = ImageOf<unsigned short>(2, 2, 1, {1000, 2, 1000, 65535});
  IntensityHist(img16, hist, ImageOf<unsigned short>(4, 1, 2, {1, 1, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(C(hist), Bins(65536, {{2, 1}, {1000, 1}, {65535, 1}}));
  IntensityHist(img16, hist, ImageOf<unsigned char>(2, 2, 1, {0, 0, 0, 3}));
  EXPECT_EQ(C(hist), Bins(65536, {{65535, 1}}));
}

TEST(IntensityHist, ColourCountsOneChannelAndIgnoresOthers) {
  using RGB = RGB_generic<unsigned char>;
  const auto img = ImageOf<RGB>(3, 1, 1, {RGB(1, 2, 3), RGB(1, 20, 255), RGB(0, 2, 3)});
  const Counts expected[] = {Bins(256, {{0, 1}, {1, 2}}), Bins(256, {{2, 2}, {20, 1}}),
                             Bins(256, {{3, 2}, {255, 1}})};
  for (int channel = 0; channel < 3; ++channel) {
    Hist hist;
    IntensityHist(img, hist, channel);
    EXPECT_EQ(C(hist), expected[channel]) << "channel " << channel;
  }
  for (const int channel : {3, -1, INT_MAX}) {
    Hist hist(5UL, 9);
    IntensityHist(img, hist, channel);
    EXPECT_EQ(C(hist), Counts(256, 0)) << "channel " << channel;
  }
}

TEST(IntensityHist, FloatBinsCollectValuesWithinHalfAWidth) {
  const auto img = ImageOf<float>(6, 1, 1, {-2.f, -1.f, 0.f, 0.4f, 0.6f, 4.4f});
  struct Case {
    size_t bins, width;
    Counts expected;
  } cases[] = {
      {5, 1, {3, 1, 0, 0, 1}},  // -2 below bin 0; -1, 0 and 0.4 in bin 0
      {4, 1, {3, 1, 0, 0}},     // 4.4 beyond the last bin
      {3, 2, {5, 0, 1}},        // -2 is -1 width: bin 0; 4.4 is 2.2 widths: bin 2
      {0, 1, {}},
  };
  for (const Case& c : cases) {
    Hist hist(2UL, 8);
    IntensityHist(img, hist, c.bins, c.width);
    EXPECT_EQ(C(hist), c.expected) << c.bins << " bins of width " << c.width;
  }

  // NaN and infinities fall in no bin; -1.5 widths is the first value left out below.
  const float inf = std::numeric_limits<float>::infinity();
  const auto odd = ImageOf<float>(
      6, 1, 1, {std::nanf(""), inf, -inf, -1.5f, -1.4999f, std::numeric_limits<float>::max()});
  Hist hist;
  IntensityHist(odd, hist, 3, 1);
  EXPECT_EQ(C(hist), (Counts{1, 0, 0}));
}

TEST(IntensityHist, FloatWith256BinsRescalesTheRangeWhateverTheWidth) {
  // Range -1..4: v maps to trunc(255 * (v + 1) / 5).
  const auto img = ImageOf<float>(5, 1, 1, {-1.f, 0.f, 1.5f, 4.f, 4.f});
  const Counts expected = Bins(256, {{0, 1}, {51, 1}, {127, 1}, {255, 2}});
  for (const size_t width : {size_t{0}, size_t{1}, size_t{7}}) {
    Hist hist;
    IntensityHist(img, hist, 256, width);
    EXPECT_EQ(C(hist), expected) << "width " << width;
  }
  // A constant image maps to 0 throughout.
  Hist hist;
  IntensityHist(ImageOf<float>(3, 1, 1, {2.5f, 2.5f, 2.5f}), hist, 256, 1);
  EXPECT_EQ(C(hist), Bins(256, {{0, 3}}));
}

TEST(IntensityHist, FloatGsliceUsesTheRangeOfTheWholeImage) {
  const auto img = ImageOf<float>(5, 1, 1, {-1.f, 0.f, 1.5f, 4.f, 4.f});
  Hist hist;
  IntensityHist(img, hist, Slice(1, {2}, {1}));  // 0 and 1.5 of range -1..4
  EXPECT_EQ(C(hist), Bins(256, {{51, 1}, {127, 1}}));
}

// Each refusal: the call, its text, and whether hist was reset to the type's bins first.
TEST(IntensityHist, RefusalsNameTheirCause) {
  const auto u8 = ImageOf<unsigned char>(4, 1, 1, {1, 2, 3, 4});
  const auto i32 = ImageOf<int>(2, 1, 1, {1, 2});
  const auto szt = ImageOf<size_t>(2, 1, 1, {1, 2});
  const auto f32 = ImageOf<float>(2, 1, 1, {1.f, 2.f});
  const Image3d<double> f64;
  const Image3d<Vector3d<float>> v32;
  const Image3d<Vector3d<double>> v64;
  const std::gslice fits = Slice(0, {2}, {1});
  std::valarray<size_t> four(1, 4);

  struct Case {
    const char* name;
    std::function<void(Hist&)> call;
    const char* message;
    size_t binsAfter;  // 0: hist untouched
  } cases[] = {
      {"int slice", [&](Hist& h) { IntensityHist(i32, h, fits); },
       "Histogram: Incompatible input type", 0},
      {"int slice of bad size", [&](Hist& h) { IntensityHist(i32, h, std::gslice()); },
       "Histogram: Incompatible input type", 0},
      {"size_t slice", [&](Hist& h) { IntensityHist(szt, h, fits); },
       "Histogram: Incompatible input type", 0},
      {"slice with four entries",
       [&](Hist& h) { IntensityHist(u8, h, std::gslice(0, four, four)); },
       "IntesityHist: gslice size is too big", 256},
      {"default slice", [&](Hist& h) { IntensityHist(u8, h, std::gslice()); },
       "IntesityHist: gslice size is too big", 256},
      {"float default slice", [&](Hist& h) { IntensityHist(f32, h, std::gslice()); },
       "IntesityHist: gslice size is too big", 256},
      {"slice past the end", [&](Hist& h) { IntensityHist(u8, h, Slice(1, {2}, {3})); },
       "IntensityHist: gslice does not fit the image", 0},
      {"slice starting past the end", [&](Hist& h) { IntensityHist(u8, h, Slice(4, {1}, {1})); },
       "IntensityHist: gslice does not fit the image", 0},
      {"slice whose extent overflows",
       [&](Hist& h) { IntensityHist(u8, h, Slice(0, {3, 3}, {1, SIZE_MAX / 2 + 1})); },
       "IntensityHist: gslice does not fit the image", 0},
      {"slice with fewer strides than lengths",
       [&](Hist& h) { IntensityHist(u8, h, Slice(0, {2, 2}, {1})); },
       "IntensityHist: gslice does not fit the image", 0},
      {"float slice past the end", [&](Hist& h) { IntensityHist(f32, h, Slice(0, {3}, {1})); },
       "IntensityHist: gslice does not fit the image", 0},
      {"mask with fewer voxels",
       [&](Hist& h) { IntensityHist(u8, h, ImageOf<unsigned char>(3, 1, 1, {1, 1, 1})); },
       "IntensityHist: Mask has fewer voxels than the image", 0},
      {"float bin width 0", [&](Hist& h) { IntensityHist(f32, h, 10, 0); },
       "IntensityHist: Invalid bin width", 0},
      {"double bins", [&](Hist& h) { IntensityHist(f64, h, 256, 1); },
       "Histogram for VOXEL = double is not implemented", 0},
      {"double slice", [&](Hist& h) { IntensityHist(f64, h, fits); },
       "Histogram for VOXEL = double is not implemented", 0},
      {"Vector3d<float> slice", [&](Hist& h) { IntensityHist(v32, h, fits); },
       "Histogram for VOXEL = Vector3d<float> is not implemented", 0},
      {"Vector3d<double> slice", [&](Hist& h) { IntensityHist(v64, h, fits); },
       "Histogram for VOXEL = Vector3d<double> is not implemented", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hist hist(5UL, 3);
    ORMO_EXPECT_THROW_MSG(c.call(hist), InternalException, c.message);
    if (c.binsAfter == 0)
      EXPECT_EQ(C(hist), Counts(3, 5));
    else
      EXPECT_EQ(C(hist), Counts(c.binsAfter, 0));
  }
}

TEST(IntensityHist, GsliceSelectingNothingGivesZeroBins) {
  const auto img = ImageOf<unsigned char>(2, 1, 1, {1, 2});
  // A zero length selects nothing, even from a start outside the image.
  for (const std::gslice& s : {Slice(99, {0}, {1}), Slice(1, {2, 0}, {1, 2}),
                               Slice(5, {3, 2, 0}, {1, 3, 6})}) {
    Hist hist(1UL, 1);
    IntensityHist(img, hist, s);
    EXPECT_EQ(C(hist), Counts(256, 0));
  }
}

// Histograms keep no state between calls, so they may run on several threads at once.
TEST(IntensityHist, ConcurrentCallsOnDifferentImagesDoNotInterfere) {
  std::vector<Image3d<unsigned short>> images(4);
  std::vector<Counts> expected;
  for (size_t t = 0; t < images.size(); ++t) {
    images[t].MakeRoom(64, 64, 4);
    std::mt19937 rng(static_cast<unsigned>(t));
    for (unsigned short& v : images[t]) v = static_cast<unsigned short>(rng() % 4096);
    Hist h;
    IntensityHist(images[t], h, BoxSlice(images[t].GetSize(), 3, 5, 1, 50, 40, 3));
    expected.push_back(C(h));
  }
  std::vector<int> mismatches(images.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < images.size(); ++t) {
    threads.emplace_back([&, t] {
      Hist h;
      for (int round = 0; round < 30; ++round) {
        IntensityHist(images[t], h, BoxSlice(images[t].GetSize(), 3, 5, 1, 50, 40, 3));
        if (C(h) != expected[t]) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(images.size(), 0));
}

// ---- histogram analysis ----------------------------------------------------------------------

TEST(SmoothHist, ThreeBinAndBoxMeans) {
  struct Case {
    Counts in;
    int halfWidth;  // -1: the three-bin form
    Counts out;
  } cases[] = {
      {{3, 6, 9, 3}, -1, {4, 6, 6, 6}},
      {{7}, -1, {7}},
      {{}, -1, {}},
      {{1, 2}, -1, {1, 1}},
      {{3, 6, 9, 3}, 1, {4, 6, 6, 6}},
      {{3, 6, 9, 3}, 3, {3, 6, 9, 3}},  // fewer than 6 bins: copied
      {{3, 6, 9, 3}, 0, {3, 6, 9, 3}},
      {{3, 6, 9, 3}, 2, {6, 5, 5, 6}},  // windows of 3, 4, 4, 3 bins
      {{9, 0, 0, 0, 0, 9}, 2, {3, 2, 1, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    Hist out(1UL, 77);
    if (c.halfWidth < 0)
      SmoothHist(H(c.in), out);
    else
      SmoothHist(H(c.in), out, static_cast<size_t>(c.halfWidth));
    EXPECT_EQ(C(out), c.out) << "half width " << c.halfWidth << ", " << c.in.size() << " bins";
  }
  Hist out;
  SmoothHist(H({1, 2, 3}), out, SIZE_MAX);  // no overflow in the size test
  EXPECT_EQ(C(out), (Counts{1, 2, 3}));
}

TEST(CumulativeHistogram, RunningSumsAndTotal) {
  Hist out(9UL, 1);
  EXPECT_EQ(CumulativeHistogram(H({1, 2, 3}), out), 6UL);
  EXPECT_EQ(C(out), (Counts{1, 3, 6}));
  EXPECT_EQ(CumulativeHistogram(Hist(), out), 0UL);
  EXPECT_EQ(out.size(), 0u);
}

// Counts and their sums are 64-bit: nothing wraps at 2^32.
TEST(HistogramAnalysis, CountsBeyond32BitsDoNotWrap) {
  const unsigned long big = 1UL << 32;
  Hist out;
  EXPECT_EQ(CumulativeHistogram(H({big, big, 3}), out), 2 * big + 3);
  SmoothHist(H({big, big, big}), out);
  EXPECT_EQ(C(out), (Counts{big, big, big}));
  SmoothHist(H({3 * big, 0, 0, 0}), out, 1);
  EXPECT_EQ(C(out), (Counts{3 * big / 2, big, 0, 0}));
  EXPECT_EQ(FindOtsuThreshold(H({big, 0, 0, big})), 1u);
  std::vector<unsigned char> map;
  MapPermileLevels(H({big, big, big, big}), map, 250);
  EXPECT_EQ(map, (std::vector<unsigned char>{0, 0, 2, 3}));
}

TEST(RecHist, SweepsGiveTheGeodesicReconstruction) {
  Hist marker = H({0, 0, 3});
  RecDilHist(H({5, 1, 4}), marker);
  EXPECT_EQ(C(marker), (Counts{1, 1, 3}));
  marker = H({9, 9, 3});
  RecEroHist(H({1, 5, 2}), marker);
  EXPECT_EQ(C(marker), (Counts{5, 5, 3}));

  // Against repeated elementary dilations (erosions) until nothing changes.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const size_t n = 1 + rng() % 12;
    Hist mask(n), low(n), high(n);
    for (size_t i = 0; i < n; ++i) {
      mask[i] = rng() % 8;
      low[i] = mask[i] == 0 ? 0 : rng() % (mask[i] + 1);
      high[i] = mask[i] + rng() % 3;
    }
    Hist dil = low, ero = high;
    RecDilHist(mask, dil);
    RecEroHist(mask, ero);
    Hist refDil = low, refEro = high;
    for (bool changed = true; changed;) {
      changed = false;
      Hist d = refDil, e = refEro;
      for (size_t i = 0; i < n; ++i) {
        unsigned long up = refDil[i], down = refEro[i];
        if (i > 0) up = std::max(up, refDil[i - 1]), down = std::min(down, refEro[i - 1]);
        if (i + 1 < n) up = std::max(up, refDil[i + 1]), down = std::min(down, refEro[i + 1]);
        d[i] = std::min(mask[i], up);
        e[i] = std::max(mask[i], down);
      }
      changed = C(d) != C(refDil) || C(e) != C(refEro);
      refDil = d;
      refEro = e;
    }
    ASSERT_EQ(C(dil), C(refDil)) << "round " << round;
    ASSERT_EQ(C(ero), C(refEro)) << "round " << round;
  }
}

TEST(RecHist, MarkerOfAnotherSizeIsRefused) {
  Hist marker = H({1, 2});
  ORMO_EXPECT_THROW_MSG(RecDilHist(H({5, 1, 4}), marker), InternalException,
                        "RecDilHist: Marker and mask differ in size");
  ORMO_EXPECT_THROW_MSG(RecEroHist(H({5}), marker), InternalException,
                        "RecEroHist: Marker and mask differ in size");
  EXPECT_EQ(C(marker), (Counts{1, 2}));
}

TEST(DynMax, DynamicOfEachRegionalMaximum) {
  struct Case {
    Counts in, out;
  } cases[] = {
      {{0, 5, 1, 3, 0}, {0, 5, 0, 2, 0}},
      {{2, 7, 3, 7, 1, 4, 4, 0}, {0, 7, 0, 7, 0, 3, 3, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{4, 4}, {0, 0}},
      {{6}, {0}},
      {{1, 9, 2, 6, 3, 8, 0}, {0, 9, 0, 3, 0, 6, 0}},  // 8's higher maximum lies past 6
      {{3, 1, 3, 1, 3}, {2, 0, 2, 0, 2}},              // equally high: each less the lowest
      {{}, {}},
  };
  for (const Case& c : cases) {
    Hist out(2UL, 9);
    DynMax(H(c.in), out);
    EXPECT_EQ(C(out), c.out) << testing::PrintToString(c.in);
  }
}

// Against the dynamic read off the bins: for each plateau maximum, the nearest strictly higher
// bin on each side, the lowest bin up to it, and the higher of those saddles.
TEST(DynMax, AgreesWithBinScanOnRandomHistograms) {
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    const size_t n = 1 + rng() % 14;
    Hist h(n);
    for (size_t i = 0; i < n; ++i) h[i] = rng() % 6;
    Counts expected(n, 0);
    const unsigned long lowest = h.min();
    for (size_t a = 0; a < n;) {
      size_t b = a;
      while (b + 1 < n && h[b + 1] == h[a]) ++b;
      const bool leftLower = a == 0 || h[a - 1] < h[a];
      const bool rightLower = b + 1 == n || h[b + 1] < h[a];
      if (leftLower && rightLower) {
        long saddle = -1;
        unsigned long low = h[a];
        for (size_t i = a; i-- > 0;) {
          low = std::min(low, h[i]);
          if (h[i] > h[a]) {
            saddle = std::max<long>(saddle, static_cast<long>(low));
            break;
          }
        }
        low = h[a];
        for (size_t i = b + 1; i < n; ++i) {
          low = std::min(low, h[i]);
          if (h[i] > h[a]) {
            saddle = std::max<long>(saddle, static_cast<long>(low));
            break;
          }
        }
        const unsigned long base = saddle < 0 ? lowest : static_cast<unsigned long>(saddle);
        for (size_t i = a; i <= b; ++i) expected[i] = h[a] - base;
      }
      a = b + 1;
    }
    Hist out;
    DynMax(h, out);
    ASSERT_EQ(C(out), expected) << testing::PrintToString(C(h));
  }
}

namespace {
Counts Fields(const HistInfo& i) {
  return {i.mainPeak, i.mainSpread, i.secondPeak, i.secondSpread, i.valley};
}
}  // namespace

TEST(ComputeHistInfo, PeaksSpreadsAndValley) {
  const Counts bimodal = {0, 4, 12, 4, 0, 1, 0, 1, 3, 6, 3, 1, 0, 0};
  struct Case {
    const char* name;
    Counts hist;
    double factor;
    Counts fields;  // mainPeak, mainSpread, secondPeak, secondSpread, valley
  } cases[] = {
      // search start 4 plus half-width 1 passes the last bin
      {"narrow peak", {0, 1, 4, 1, 0}, 1.0, {2, 1, 0, 0, 0}},
      {"narrow peak, factor 3", {0, 1, 4, 1, 0}, 3.0, {2, 1, 0, 0, 0}},
      {"one bin", {5}, 1.0, {0, 0, 0, 0, 0}},
      {"windows only fall", {0, 1, 10, 8, 6, 4, 2, 1, 0, 0}, 1.0, {3, 1, 0, 0, 0}},
      // the second peak is the last bin whose window passes 3/4 of the largest
      {"bimodal", bimodal, 1.0, {2, 1, 10, 3, 5}},
      {"bimodal, factor 6", bimodal, 6.0, {2, 1, 10, 3, 4}},
      {"bimodal, factor 0.5", bimodal, 0.5, {2, 1, 10, 3, 5}},
      {"bimodal, factor 0.25", bimodal, 0.25, {2, 1, 10, 2, 6}},
      {"bimodal, factor 0.2", bimodal, 0.2, {2, 1, 10, 2, 7}},
      // three-bin sums tie at bins 1 to 3 (lowest wins); the second peak is too small for a
      // valley against the total, so its spread is taken from bin 0
      {"tie and weak second peak", {0, 0, 1000000, 0, 0, 0, 1, 2, 1, 0, 0}, 1.0, {1, 0, 7, 5, 0}},
      // peaks with nothing below them have no spread: a peak bin of 0, and one of 1
      {"empty peak bin", {0, 0, 0, 1}, 1.0, {2, 0, 0, 0, 0}},
      {"peak bin of 1", {0, 0, 1, 5, 0}, 1.0, {2, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    HistInfo info;
    info.mainPeak = info.mainSpread = info.secondPeak = info.secondSpread = info.valley = 99;
    ComputeHistInfo(H(c.hist), info, c.factor);
    EXPECT_EQ(Fields(info), c.fields) << c.name;
  }
}

TEST(ComputeHistInfo, RecordStartsAtZeroAndCopiesAllFields) {
  HistInfo a;
  EXPECT_EQ(Fields(a), Counts(5, 0));
  a.mainPeak = 1, a.mainSpread = 2, a.secondPeak = 3, a.secondSpread = 4, a.valley = 5;
  HistInfo b;
  b = a;
  EXPECT_EQ(Fields(b), (Counts{1, 2, 3, 4, 5}));
}

// ---- thresholds and level maps -----------------------------------------------------------------

TEST(FindMaxBin, FirstHighestBin) {
  EXPECT_EQ(FindMaxBin(H({2, 7, 7, 1})), 1u);
  EXPECT_EQ(FindMaxBin(H({0, 0})), 0u);
  EXPECT_EQ(FindMaxBin(Hist()), 0u);
}

TEST(FindUnimodalThreshold, FarthestTailBinFromTheLine) {
  struct Case {
    Counts hist;
    size_t threshold;
  } cases[] = {
      {{0, 10, 9, 1, 1, 0}, 3},     // bins 2 and 3 lie 2 and 3 / sqrt(10) from the line
      {{0, 10, 6, 3, 1, 0, 0}, 2},  // bins 2 and 3 equally far: the lower wins
      {{0, 0, 5, 0, 0}, 2},         // nothing above the peak
      {{5, 3, 1}, 0},               // the tail lies on the line
      {{0, 10, 8, 9, 9, 1}, 4},     // a bin above the line counts by its distance too
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindUnimodalThreshold(H(c.hist)), c.threshold) << testing::PrintToString(c.hist);
}

TEST(FindOtsuThreshold, BothVersionsOnTheirSplits) {
  struct Case {
    Counts hist;
    size_t upperFirst, lowerLast;
  } cases[] = {
      {{10, 0, 0, 10}, 1, 0},  // three equal splits: the first wins
      {{1, 2, 3, 4}, 2, 1},
      {{3, 1, 4, 1, 5, 9, 2, 6}, 4, 3},
      {{0, 0, 5}, 2, 2},  // one non-empty bin
      {{0, 6, 0, 0, 0, 0, 6, 0}, 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindOtsuThreshold(H(c.hist)), c.upperFirst) << testing::PrintToString(c.hist);
    EXPECT_EQ(OldFindOtsuThreshold(H(c.hist)), c.lowerLast) << testing::PrintToString(c.hist);
  }
}

TEST(FindOtsuThreshold, EmptyAndCountlessHistograms) {
  ORMO_EXPECT_THROW_MSG(FindOtsuThreshold(Hist()), InternalException, "Empty histogram!");
  EXPECT_EQ(FindOtsuThreshold(Hist(0UL, 256)), 0u);
  EXPECT_EQ(OldFindOtsuThreshold(Hist(0UL, 256)), 0u);
}

TEST(FindIsoDataThreshold, StartModesAndFixedPoints) {
  struct Case {
    Counts hist;
    int mode;
    size_t threshold;
  } cases[] = {
      {{4, 0, 0, 0, 0, 0, 0, 4}, 0, 4},
      {{4, 0, 0, 0, 0, 0, 0, 4}, 1, 4},
      {{4, 0, 0, 0, 0, 0, 0, 4}, 2, 4},
      {{4, 0, 0, 0, 0, 0, 0, 4}, 7, 4},
      {{9}, 0, 0},
      {{9}, 1, 0},
      {{9}, 2, 0},
      // n / 2 = 4 lies above every count: the lower mean 2 against an empty upper class gives
      // 1, where the empty class [0, 1) holds still; the other starts reach 2
      {{0, 4, 0, 4, 0, 0, 0, 0}, 0, 1},
      {{0, 4, 0, 4, 0, 0, 0, 0}, 1, 2},
      {{0, 4, 0, 4, 0, 0, 0, 0}, 2, 2},
      {{5, 0, 0, 0}, 1, 0},  // a start of 0 is returned at once
      {{5, 0, 0, 0}, 0, 0},
      {{0, 0, 0, 0}, 1, 0},  // no counts: both class means are 0
      {{0, 0, 0, 0}, 2, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindIsoDataThreshold(H(c.hist), c.mode), c.threshold)
        << testing::PrintToString(c.hist) << " mode " << c.mode;
}

TEST(MapLevels, StretchesThePeakRun) {
  struct Case {
    Counts hist;
    int offset;
    std::vector<unsigned char> map;
  } cases[] = {
      {{1, 5, 3, 0, 2}, 0, {0, 0, 2, 4, 4}},
      {{1, 5, 3, 0, 2}, -1, {0, 1, 3, 4, 4}},
      {{1, 5, 3, 0, 2}, -5, {0, 1, 3, 4, 4}},  // clamped to bin 0
      {{1, 5, 3, 0, 2}, 10, {0, 0, 0, 4, 4}},  // clamped to the end: only the top range
      {{1, 5, 3, 0, 2}, 2, {0, 0, 0, 4, 4}},   // starts at the empty bin
      {{1, 2, 3}, 0, {0, 0, 2}},               // no empty bin above the peak
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> map(3, 77);
    MapLevels(H(c.hist), map, c.offset);
    EXPECT_EQ(map, c.map) << testing::PrintToString(c.hist) << " offset " << c.offset;
  }

  Counts hist(256, 0);
  hist[10] = 50, hist[11] = 40, hist[12] = 1;
  std::vector<unsigned char> map;
  MapLevels(H(hist), map, 0);
  ASSERT_EQ(map.size(), 256u);
  EXPECT_EQ((std::vector<unsigned char>(map.begin(), map.begin() + 14)),
            (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 85, 170, 255}));
  EXPECT_EQ(std::vector<unsigned char>(map.begin() + 13, map.end()),
            std::vector<unsigned char>(243, 255));

  Counts hist16(65536, 0);
  hist16[0] = 3, hist16[1] = 9;
  std::vector<unsigned short> map16;
  MapLevels(H(hist16), map16, -1);
  ASSERT_EQ(map16.size(), 65536u);
  EXPECT_EQ(map16[0], 0);
  EXPECT_EQ(map16[1], 32768);
  EXPECT_EQ(map16[2], 65535);
  EXPECT_EQ(map16[65535], 65535);
}

TEST(MapPermileLevels, StretchesBetweenTheCuts) {
  struct Case {
    Counts hist;
    int permile;
    std::vector<unsigned char> map;
  } cases[] = {
      {{0, 2, 2, 0}, 0, {0, 0, 2, 3}},
      {{0, 2, 2, 0}, 1000, {3, 3, 3, 3}},
      {{0, 2, 2, 0}, 5000, {3, 3, 3, 3}},
      {{0, 2, 2, 0}, INT_MAX, {3, 3, 3, 3}},
      {{0, 2, 2, 0}, -1, {0, 0, 2, 3}},  // the cut truncates to 0
      {{0, 2, 2, 0}, -1000, {0, 1, 2, 3}},
      {{0, 2, 2, 0}, INT_MIN, {0, 1, 2, 3}},
      {{1, 1, 4, 4, 1, 1}, 250, {0, 0, 0, 3, 5, 5}},  // cut 3: from bin 2 up to below bin 4
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> map(2, 77);
    MapPermileLevels(H(c.hist), map, c.permile);
    EXPECT_EQ(map, c.map) << testing::PrintToString(c.hist) << " per mille " << c.permile;
  }
}

// ---- agreement with scikit-image ----------------------------------------------------------------
// tests/data/skimage_thresholds.txt holds histograms with the thresholds of skimage.filters
// (threshold_otsu, threshold_triangle, threshold_isodata) as bin indexes; see
// tests/scripts/skimage_thresholds.py for how they were made and which histograms qualify.
// Mapping:
// - Otsu: skimage returns the last bin of the lower class, as OldFindOtsuThreshold does;
//   FindOtsuThreshold returns the first bin of the upper class, one more.
// - Triangle: both return the bin farthest from the line, on histograms whose longer tail lies
//   above the peak (skimage flips to the longer tail; the library always uses the upper one).
// - Isodata: skimage returns the last bin u of the lower class of the intermeans split, the
//   library the first bin of the upper class, u + 1, from every start mode.
TEST(ThresholdsAgreeWithSkimage, OnTheCommittedHistograms) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/skimage_thresholds.txt");
  ASSERT_TRUE(file) << "missing tests/data/skimage_thresholds.txt";
  std::map<std::string, int> seen;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string rule;
    size_t reference = 0, bins = 0;
    in >> rule >> reference >> bins;
    Hist h(bins);
    for (size_t i = 0; i < bins; ++i) in >> h[i];
    ASSERT_TRUE(in) << "malformed line: " << line.substr(0, 40);
    const int number = seen[rule]++;
    SCOPED_TRACE(rule + " histogram " + std::to_string(number));
    if (rule == "otsu") {
      EXPECT_EQ(OldFindOtsuThreshold(h), reference);
      EXPECT_EQ(FindOtsuThreshold(h), reference + 1);
    } else if (rule == "triangle") {
      EXPECT_EQ(FindUnimodalThreshold(h), reference);
    } else if (rule == "isodata") {
      for (const int mode : {0, 1, 2}) EXPECT_EQ(FindIsoDataThreshold(h, mode), reference + 1);
    } else {
      ADD_FAILURE() << "unknown rule " << rule;
    }
  }
  EXPECT_GE(seen["otsu"], 20);
  EXPECT_GE(seen["triangle"], 10);
  EXPECT_GE(seen["isodata"], 10);
}

// ---- link test ---------------------------------------------------------------------------------

TEST(HistogramLink, EveryExportedInstanceExists) {
  using RGB8 = RGB_generic<unsigned char>;
  using Slice = const std::gslice&;
  ormo_test::KeepAddresses(
      static_cast<void (*)(const Image3d<unsigned char>&, Hist&)>(&IntensityHist<unsigned char>),
      static_cast<void (*)(const Image3d<unsigned short>&, Hist&)>(&IntensityHist<unsigned short>),
      static_cast<void (*)(const Image3d<bool>&, Hist&)>(&IntensityHist<bool>),
      static_cast<void (*)(const Image3d<unsigned char>&, Hist&, Slice)>(
          &IntensityHist<unsigned char>),
      static_cast<void (*)(const Image3d<unsigned short>&, Hist&, Slice)>(
          &IntensityHist<unsigned short>),
      static_cast<void (*)(const Image3d<int>&, Hist&, Slice)>(&IntensityHist<int>),
      static_cast<void (*)(const Image3d<size_t>&, Hist&, Slice)>(&IntensityHist<size_t>),
      &IntensityHist<unsigned char, unsigned char>, &IntensityHist<unsigned char, int>,
      &IntensityHist<unsigned short, unsigned char>, &IntensityHist<unsigned short, unsigned short>,
      static_cast<void (*)(const Image3d<RGB8>&, Hist&, int)>(&IntensityHist),
      static_cast<void (*)(const Image3d<float>&, Hist&, size_t, size_t)>(&IntensityHist),
      static_cast<void (*)(const Image3d<float>&, Hist&, Slice)>(&IntensityHist),
      static_cast<void (*)(const Image3d<double>&, Hist&, size_t, size_t)>(&IntensityHist),
      static_cast<void (*)(const Image3d<double>&, Hist&, Slice)>(&IntensityHist),
      static_cast<void (*)(const Image3d<Vector3d<float>>&, Hist&, Slice)>(&IntensityHist),
      static_cast<void (*)(const Image3d<Vector3d<double>>&, Hist&, Slice)>(&IntensityHist));
  ormo_test::KeepAddresses(
      &ComputeHistInfo, &HistInfo::operator=, static_cast<void (*)(const Hist&, Hist&)>(&SmoothHist),
      static_cast<void (*)(const Hist&, Hist&, size_t)>(&SmoothHist), &CumulativeHistogram,
      &RecDilHist, &RecEroHist, &DynMax, &FindUnimodalThreshold, &OldFindOtsuThreshold,
      &FindOtsuThreshold, &FindIsoDataThreshold, &MapLevels<unsigned char>,
      &MapLevels<unsigned short>, &MapPermileLevels<unsigned char>,
      &MapPermileLevels<unsigned short>);
}
