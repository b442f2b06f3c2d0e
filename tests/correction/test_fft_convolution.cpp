// Tiled FFT convolution: the memory estimate, candidate tile sizes, FFT length test, the planner
// with a given free-memory figure, tiling, input checks and the driver up to its first tile.
#include <cmath>
#include <iostream>
#include <limits>
#include <queue>
#include <sstream>
#include <string>
#include <vector>

#include "correction/fft_convolution.h"
#include "sanitizer.h"
#include "test_util.h"

#if ORMO_TEST_ASAN
// The driver measures free memory by trial allocations of up to all available memory; capping
// single allocations (refused ones return null) keeps each probe short under the sanitizer.
extern "C" const char* __asan_default_options() {
  // The sanitizer runtime calls this function at startup. Without allocator_may_return_null a
  // request above the 16 MB cap would end the process instead of returning null to the probe.
  return "max_allocation_size_mb=16:allocator_may_return_null=1";
}
#endif

using namespace ormo;
using ormo_test::Capture;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;
using Size = Vector3d<size_t>;
using Tile = VOI<T_pair<int, size_t>>;

namespace {

const char* const kNoFFT =
    "ormolib: FFT support is missing. Enable WITH_FFTW flag and recompile the ormolib.";

// getline drops the line ends, and a final newline adds no empty entry, so the size of the result
// is the number of lines printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream is(text);
  for (std::string l; std::getline(is, l);) lines.push_back(l);
  return lines;
}

// The lines without those of the free-memory probe, whose figures depend on the machine.
std::vector<std::string> OwnLines(const std::string& text) {
  std::vector<std::string> out;
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  for (const std::string& l : Lines(text))
    if (l.rfind("GetFreeMemory:", 0) != 0 && l.rfind("               As for", 0) != 0)
      out.push_back(l);
  return out;
}

// Drains the queue from the front, so the vector keeps the order in which the planner would try
// the sizes.
std::vector<Size> Candidates(const Size& start) {
  std::queue<Size> q;
  MakeTileSizeCandidates(start, q);
  std::vector<Size> v;
  for (; !q.empty(); q.pop()) v.push_back(q.front());
  return v;
}

// Runs the planner with a fixed amount of free memory, which makes its result independent of the
// machine. P is the precision, T the input type and R the result type. What the planner prints
// replaces the content of text, so one string can serve several calls.
template <class P, class T, class R>
bool Plan(const Size& image, const Size& kernel, size_t freeMemory, Size& tile,
          std::string* text = nullptr) {
  bool found = false;
  const std::string out = Capture(std::cout, [&] {
    found = FindOptimalTileSize<P, T, R>(image, kernel, tile, freeMemory);
  });
  if (text) *text = out;
  return found;
}

// Compares whole lines, so an additional digit or trailing text counts as a difference.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

template <class T>
Image3d<T> Filled(size_t x, size_t y, size_t z, T v) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, v);
  return img;
}

}  // namespace

// ---- planning ---------------------------------------------------------------------------------

TEST(ConvolutionPlanning, MemoryEstimate) {
  // The padded extents are 512 + 31 - 1 = 542, 542 and 130, or 38,189,320 voxels. At 2 * 1 + 4 + 4
  // = 10 bytes each they take 381,893,200 bytes, and the transform buffer of 272 * 542 * 130 * 8 =
  // 153,320,960 bytes completes the sum.
  EXPECT_EQ((EstimateConvolutionMemory<float, unsigned char, float>(Size(512, 512, 100),
                                                                   Size(31, 31, 31))),
            535214160.0);
  // One voxel each: 2 |T| + max(|R|, c/2) + c/2 + the buffer of 2 values of P.
  EXPECT_EQ((EstimateConvolutionMemory<float, unsigned char, float>(Size(1), Size(1))), 18.0);
  EXPECT_EQ((EstimateConvolutionMemory<double, double, double>(Size(1), Size(1))), 48.0);
  // Here the maximum matters: the result type float has 4 bytes, but half a complex double has 8,
  // so 8 is counted.
  EXPECT_EQ((EstimateConvolutionMemory<double, bool, float>(Size(1), Size(1))), 2 + 8 + 8 + 16.0);
  // A zero extent wraps the padded length: far beyond any budget.
  EXPECT_GT((EstimateConvolutionMemory<float, float, float>(Size(1, 1, 0), Size(1, 1, 0))), 1e18);
}

TEST(ConvolutionPlanning, CandidateOrder) {
  // One axis at a time goes down to 1 before the next one starts. An axis that starts at 1 still
  // takes one step, to 0, which is why this list ends with (1,1,0).
  EXPECT_EQ(Candidates(Size(4, 3, 1)), (std::vector<Size>{Size(4, 3, 1), Size(3, 3, 1),
                                                          Size(2, 3, 1), Size(1, 3, 1),
                                                          Size(1, 2, 1), Size(1, 1, 1),
                                                          Size(1, 1, 0)}));
  EXPECT_EQ(Candidates(Size(2, 2, 2)),
            (std::vector<Size>{Size(2, 2, 2), Size(2, 2, 1), Size(2, 1, 1), Size(1, 1, 1)}));
  // With all extents equal the order is z, y, x, and each axis takes its single step to 0.
  EXPECT_EQ(Candidates(Size(1, 1, 1)),
            (std::vector<Size>{Size(1, 1, 1), Size(1, 1, 0), Size(1, 0, 0), Size(0, 0, 0)}));
  // The largest axis shrinks first; of equal extents the later axis counts as larger.
  const struct {
    Size start;
    // The axis indices in the order in which they shrink, 0 for x, 1 for y and 2 for z.
    int first, second, third;
  } orders[] = {{Size(300, 200, 100), 0, 1, 2}, {Size(256, 256, 256), 2, 1, 0},
                {Size(512, 512, 1), 1, 0, 2}, {Size(7, 40, 9), 1, 2, 0}};
  for (const auto& o : orders) {
    const std::vector<Size> c = Candidates(o.start);
    const size_t e[3] = {o.start[o.third], o.start[o.second], o.start[o.first]};
    // The number of candidates an axis adds: n - 1 steps down to 1, or the one step from 1 to 0.
    auto atLeastOne = [](size_t n) { return n > 1 ? n - 1 : 1; };
    // For (7,40,9) this is 1 + 39 + 8 + 6 = 54 candidates, the start included. ASSERT, because the
    // checks below index into the list.
    ASSERT_EQ(c.size(), 1 + atLeastOne(e[0]) + atLeastOne(e[1]) + atLeastOne(e[2]))
        << o.start;
    EXPECT_EQ(c[1][o.first], o.start[o.first] - 1) << o.start;
    EXPECT_EQ(c[1][o.second], o.start[o.second]);
    // After n - 1 steps the first axis, of extent n, has reached 1, and the next candidate starts
    // on the second axis. For (300,200,100), c[299] has x = 1 and c[300] has y = 199.
    const Size afterFirst = c[o.start[o.first] - 1];
    EXPECT_EQ(afterFirst[o.first], 1u) << o.start;
    EXPECT_EQ(c[o.start[o.first]][o.second], o.start[o.second] - 1) << o.start;
  }
  // A zero extent in the start size is an error, unlike the zeros the function itself produces at
  // the end of a list, and nothing may be queued before the throw.
  for (const Size& bad : {Size(0, 1, 1), Size(4, 0, 2), Size(4, 4, 0)}) {
    std::queue<Size> q;
    ORMO_EXPECT_THROW_MSG(MakeTileSizeCandidates(bad, q), InternalException, "Wrong dimensions");
    EXPECT_TRUE(q.empty());
  }
}

// A good length has only the factors 2, 3, 5 and 7, in any powers, and at most one factor 11 or 13
// in total. So 22 and 117 pass, while 121, 169 and 143 = 11 * 13 do not. 17 fails as a larger
// prime, 118 because of 59, and the maximum of size_t because it is divisible by 17.
TEST(ConvolutionPlanning, GoodFFTLengths) {
  const struct {
    size_t n;
    const char* line;  // null: not good, nothing written
  } cases[] = {
      {1, "Convolution: 1 = 2^0 * 3^0 * 5^0 * 7^0 * 11^0 * 13^0\n"},
      {12, "Convolution: 12 = 2^2 * 3^1 * 5^0 * 7^0 * 11^0 * 13^0\n"},
      {22, "Convolution: 22 = 2^1 * 3^0 * 5^0 * 7^0 * 11^1 * 13^0\n"},
      {117, "Convolution: 117 = 2^0 * 3^2 * 5^0 * 7^0 * 11^0 * 13^1\n"},
      {1024, "Convolution: 1024 = 2^10 * 3^0 * 5^0 * 7^0 * 11^0 * 13^0\n"},
      {143, nullptr}, {121, nullptr}, {169, nullptr}, {17, nullptr}, {118, nullptr},
      {std::numeric_limits<size_t>::max(), nullptr},
  };
  for (const auto& c : cases) {
    bool good = false;
    // The factorisation is written only for a good length, so the printed text is checked along
    // with the result.
    const std::string out = Capture(std::cout, [&] { good = IsGoodFFTSize(c.n); });
    EXPECT_EQ(good, c.line != nullptr) << c.n;
    EXPECT_EQ(out, c.line ? c.line : "") << c.n;
  }
  ORMO_EXPECT_THROW_MSG(IsGoodFFTSize(0), InternalException,
                        "IsGoodFFTSize: the length must be at least 1.");
}

TEST(ConvolutionPlanning, SlabOfA512ImageUnderThreeMillionBytes) {
  // The start value (9,9,9) cannot be mistaken for a result, so the comparison below shows that
  // the planner sets the tile.
  Size tile(9);
  std::string text;
  ASSERT_TRUE((Plan<float, unsigned char, float>(Size(512, 512, 1), Size(15, 15, 1), 10000000,
                                                 tile, &text)));
  // The extents 512 are equal, so y shrinks first, and y = 103 gives the length 103 + 15 - 1 =
  // 117. The need is estimated for an image tile and a kernel tile of this same size: 1023 * 205
  // voxels of 10 bytes plus a buffer of 512 * 205 * 8 bytes, 2,936,830 in all.
  EXPECT_EQ(tile, Size(512, 103, 1));
  const std::vector<std::string> lines = Lines(text);
  // The planner spends 30 percent of the free memory it is given, here of 10,000,000 bytes.
  EXPECT_EQ(lines.front(), "Convolution: we can use: 3,000,000 bytes");
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "Convolution: original size: (512,512,1)",
                      "Convolution: found optimal tile size: (512,103,1)",
                      "Convolution: memory: need x available: 2,936,830 x 3,000,000",
                      "Convolution: size of data types: 18"}));
  // 106 (length 120) is good but too big; 105 and 104 have bad lengths; 117 = 3^2 * 13.
  EXPECT_TRUE(Contains(lines, "Convolution: 120 = 2^3 * 3^1 * 5^1 * 7^0 * 11^0 * 13^0"));
  EXPECT_FALSE(Contains(lines, "Convolution: enough memory for full convolution."));
  // The line just before the four summary lines belongs to the accepted candidate, since the
  // search stops at the first one that fits.
  EXPECT_EQ(lines[lines.size() - 5], "Convolution: 117 = 2^0 * 3^2 * 5^0 * 7^0 * 11^0 * 13^1");
}

TEST(ConvolutionPlanning, BudgetEdges) {
  Size tile;
  std::string text;
  // Free memory 1,000,000 gives 300,000: the whole convolution fits.
  ASSERT_TRUE((Plan<float, float, float>(Size(10, 10, 1), Size(3, 3, 1), 1000000, tile, &text)));
  EXPECT_EQ(tile, Size(10, 10, 1));
  // The padded size is 12 x 12: 144 voxels of 16 bytes plus a buffer of 7 * 12 * 8 bytes make
  // 2,976. When the whole convolution fits there is no search, so no factorisation or summary
  // lines follow.
  EXPECT_EQ(Lines(text), (std::vector<std::string>{"Convolution: we can use: 300,000 bytes",
                                                   "Convolution: we need: 2,976 bytes",
                                                   "Convolution: enough memory for full convolution."}));
  // A need equal to the budget is not enough for the whole, but a candidate of equal need fits:
  // one voxel needs 18 bytes, 0.3 x 60 = 18.
  ASSERT_TRUE((Plan<float, unsigned char, float>(Size(1), Size(1), 60, tile, &text)));
  EXPECT_EQ(tile, Size(1));
  EXPECT_FALSE(Contains(Lines(text), "Convolution: enough memory for full convolution."));
  EXPECT_TRUE(Contains(Lines(text), "Convolution: memory: need x available: 18 x 18"));
  // No memory: every candidate fails; the last one tried is reported, the start size kept.
  ASSERT_FALSE((Plan<double, double, double>(Size(3, 2, 1), Size(2, 2, 1), 0, tile, &text)));
  EXPECT_EQ(tile, Size(3, 2, 1));
  const std::vector<std::string> lines = Lines(text);
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  // The need of the candidate (1,1,0) comes from a wrapped length, so its line is compared with
  // itself here and only its beginning and its end are checked below.
  EXPECT_EQ(tail, (std::vector<std::string>{"Convolution: original size: (3,2,1)",
                                            "Convolution: found optimal tile size: (1,1,0)",
                                            tail[2],
                                            "Convolution: size of data types: 48",
                                            "Convolution: failed to find optimal tile size.",
                                            "Convolution: ADVICE: extend your physical memory."}));
  EXPECT_EQ(tail[2].rfind("Convolution: memory: need x available: ", 0), 0u);
  EXPECT_EQ(tail[2].substr(tail[2].size() - 4), " x 0");
}

TEST(ConvolutionPlanning, KernelLargerThanTheImageSetsTheStart) {
  Size tile;
  std::string text;
  // Start (20, 6, 1): x from the kernel, y from the image; x shrinks. The lengths use
  // min(candidate, image) + min(candidate, kernel) - 1: x = 19 gives 3 + 19 - 1 = 21 (good),
  // where 19 + 19 - 1 = 37 would not be. Need 440 x - 176 bytes; 3,000 allow x = 7 (length 9).
  ASSERT_TRUE((Plan<float, float, float>(Size(3, 6, 1), Size(20, 2, 1), 10000, tile, &text)));
  const std::vector<std::string> lines = Lines(text);
  // The "original size" printed is the start of the search, the larger extent of image and kernel
  // on each axis, not the image size (3,6,1).
  EXPECT_TRUE(Contains(lines, "Convolution: original size: (20,6,1)"));
  // 19 has a good length but needs 440 * 19 - 176 = 8,184 bytes, so the search goes on.
  EXPECT_TRUE(Contains(lines, "Convolution: 21 = 2^0 * 3^1 * 5^0 * 7^1 * 11^0 * 13^0"));
  EXPECT_EQ(lines[lines.size() - 5], "Convolution: 9 = 2^0 * 3^2 * 5^0 * 7^0 * 11^0 * 13^0");
  // x = 8 also has a good length, 3 + 8 - 1 = 10, but needs 3,344 bytes; x = 7 is the first
  // candidate within the 3,000.
  EXPECT_EQ(tile, Size(7, 6, 1));
  EXPECT_TRUE(Contains(lines, "Convolution: memory: need x available: 2,904 x 3,000"));
}

// The printed figure is 2 |T| + |R| + c/2 + c, with c the size of a complex P. It uses |R| without
// the maximum of the memory estimate: double, bool and float print 2 + 4 + 8 + 16 = 30, where the
// estimate for one voxel is 34.
TEST(ConvolutionPlanning, SizeOfDataTypesPerCombination) {
  Size tile;
  std::string text;
  const struct {
    // A call through a pointer cannot use the default argument of Plan, so the loop passes the
    // text explicitly.
    bool (*plan)(const Size&, const Size&, size_t, Size&, std::string*);
    const char* line;
  } cases[] = {
      {&Plan<float, unsigned char, float>, "Convolution: size of data types: 18"},
      {&Plan<float, unsigned short, float>, "Convolution: size of data types: 20"},
      {&Plan<float, float, float>, "Convolution: size of data types: 24"},
      {&Plan<float, bool, float>, "Convolution: size of data types: 18"},
      {&Plan<double, unsigned char, double>, "Convolution: size of data types: 34"},
      {&Plan<double, unsigned short, double>, "Convolution: size of data types: 36"},
      {&Plan<double, float, float>, "Convolution: size of data types: 36"},
      {&Plan<double, double, double>, "Convolution: size of data types: 48"},
      {&Plan<double, bool, float>, "Convolution: size of data types: 30"},
  };
  for (const auto& c : cases) {
    // 10 bytes of free memory leave a budget of 3, too little for the whole convolution, which
    // forces the search and with it the summary line. Whether a tile is found does not matter
    // here.
    c.plan(Size(2, 2, 2), Size(2, 2, 2), 10, tile, &text);
    EXPECT_TRUE(Contains(Lines(text), c.line)) << c.line;
  }
}

// ---- tiling and input checks ------------------------------------------------------------------

TEST(ConvolutionTiles, CoverTheExtentXMajor) {
  // The tile already in the vector shows that new tiles are appended and earlier ones stay.
  std::vector<Tile> tiles{Tile(Vector3d<int>(9), Size(9))};
  const std::string out =
      Capture(std::cout, [&] { MakeConvolutionTiles(Size(10, 7, 1), Size(4, 4, 1), tiles); });
  EXPECT_EQ(out, "Convolution: tiling: (3,2,1)\n");
  // 10 / 4 and 7 / 4 rounded up give 3 x 2 tiles. x is the slowest index, and the last tile of an
  // axis is cut to the image: x = 8 leaves an extent of 2, y = 4 one of 3.
  EXPECT_EQ(tiles, (std::vector<Tile>{
                       Tile(Vector3d<int>(9), Size(9)), Tile(0, 0, 0, 4, 4, 1),
                       Tile(0, 4, 0, 4, 3, 1), Tile(4, 0, 0, 4, 4, 1), Tile(4, 4, 0, 4, 3, 1),
                       Tile(8, 0, 0, 2, 4, 1), Tile(8, 4, 0, 2, 3, 1)}));
  tiles.clear();
  Capture(std::cout, [&] { MakeConvolutionTiles(Size(5, 3, 2), Size(8, 8, 8), tiles); });
  // A tile larger than the image is cut to it on every axis.
  EXPECT_EQ(tiles, std::vector<Tile>{Tile(0, 0, 0, 5, 3, 2)});
  tiles.clear();
  Capture(std::cout, [&] { MakeConvolutionTiles(Size(2, 2, 3), Size(1, 2, 2), tiles); });
  // z runs fastest: its extent 3 is split into 2 and 1 before x advances.
  EXPECT_EQ(tiles, (std::vector<Tile>{Tile(0, 0, 0, 1, 2, 2), Tile(0, 0, 2, 1, 2, 1),
                                      Tile(1, 0, 0, 1, 2, 2), Tile(1, 0, 2, 1, 2, 1)}));
  ORMO_EXPECT_THROW_MSG(MakeConvolutionTiles(Size(4, 4, 1), Size(2, 0, 1), tiles),
                        InternalException, "MakeConvolutionTiles: a tile extent is 0.");
  // The 4 tiles of the previous call are still there, so the refused call neither added nor
  // removed any.
  EXPECT_EQ(tiles.size(), 4u);
}

TEST(ConvolutionInputs, EmptyImagesAndResolutions) {
  const auto one = ImageOf<float>(1, 1, 1, {1.f});
  ORMO_EXPECT_THROW_MSG(CheckConvolutionInputs(Image3d<float>(), one), LibException,
                        "ORMO::Convolution: empty images.");
  ORMO_EXPECT_THROW_MSG(CheckConvolutionInputs(one, Image3d<float>()), LibException,
                        "ORMO::Convolution: empty images.");
  auto a = Filled<unsigned short>(3, 3, 1, 1), b = a;
  a.SetResolution(Resolution(0.002f, 0.002f, 0.002f));
  b.SetResolution(Resolution(0.001f, 0.001f, 0.001f));
  CheckConvolutionInputs(a, b);  // a difference of exactly 0.001 passes
  // One resolution for each axis, so that a check that skipped an axis would let one of them pass.
  for (const Resolution& r : {Resolution(0.002f, 1.0f, 0.002f), Resolution(0.002f, 0.002f, 5.0f),
                              Resolution(1.0f, 0.002f, 0.002f)}) {
    b.SetResolution(r);
    ORMO_EXPECT_THROW_MSG(CheckConvolutionInputs(a, b), LibException,
                          "ORMO::Convolution: images have different resolution.");
  }
}

// ---- the driver -------------------------------------------------------------------------------

TEST(ConvolutionDriver, RefusedInputsLeaveTheOutput) {
  // The driver prints these four lines before it checks its inputs, so a refused call shows them
  // and nothing after them.
  const std::vector<std::string> opening{"Convolution FFT based convolution started",
                                         "\t - input image size: (0,0,0)",
                                         "\t - convolution kernel size: (2,2,1)",
                                         "\t - required precision: double"};
  auto out = ImageOf<unsigned char>(1, 1, 1, {42});
  const auto kernel = Filled<unsigned char>(2, 2, 1, 1);
  std::string text = Capture(std::cout, [&] {
    ORMO_EXPECT_THROW_MSG((Convolution<double, unsigned char, unsigned char>(
                              Image3d<unsigned char>(), kernel, out, false, ZeroBoundary)),
                          LibException, "ORMO::Convolution: empty images.");
  });
  EXPECT_EQ(Lines(text), opening);
  EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>{42});

  auto image = Filled<unsigned char>(4, 4, 1, 3);
  image.SetResolution(Resolution(1, 1, 1));
  text = Capture(std::cout, [&] {
    ORMO_EXPECT_THROW_MSG((Convolution<float, unsigned char, unsigned char>(
                              image, kernel, out, false, MirrorBoundary)),
                          LibException, "ORMO::Convolution: images have different resolution.");
  });
  // Again the opening alone: the refusal comes before the line with the memory budget.
  EXPECT_EQ(Lines(text).size(), 4u);
  EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>{42});

  // The output as image or kernel would be cleared before it is read.
  auto same = Filled<float>(3, 3, 1, 2.f);
  const auto k = Filled<float>(3, 3, 1, 1.f);
  text = Capture(std::cout, [&] {
    ORMO_EXPECT_THROW_MSG((Convolution<float, float, float>(same, k, same, true, ZeroBoundary)),
                          LibException,
                          "ORMO::Convolution: the output image must not be the image or the "
                          "kernel.");
    // The first call passes the output as the image, this one as the kernel; both have to be
    // refused.
    ORMO_EXPECT_THROW_MSG((Convolution<double, float, float>(k, same, same, true, ZeroBoundary)),
                          LibException,
                          "ORMO::Convolution: the output image must not be the image or the "
                          "kernel.");
  });
  // The refusal comes before the output is cleared, so the voxels still hold 2.
  EXPECT_EQ(VoxelsOf(same), std::vector<float>(9, 2.f));
}

TEST(ConvolutionDriver, StopsAtTheFirstTileWithoutAnFFTBackEnd) {
  auto image = Filled<unsigned short>(6, 5, 2, 700);
  image.SetResolution(Resolution(2, 2, 1));
  // The offset and description are set so that their transfer to the output can be checked at the
  // end.
  image.SetOffset(Vector3d<float>(1, 2, 3));
  image.SetDescription({{"k", "v"}});
  auto kernel = Filled<unsigned short>(3, 3, 1, 1);
  kernel.SetResolution(Resolution(2, 2, 1));
  Image3d<unsigned short> out = ImageOf<unsigned short>(1, 1, 1, {9});
  const std::string text = Capture(std::cout, [&] {
    ORMO_EXPECT_THROW_MSG((Convolution<float, unsigned short, unsigned short>(
                              image, kernel, out, true, PeriodicBoundary)),
                          InternalException, kNoFFT);
  });
  // With the lines of the free-memory probe removed, the position of each remaining line is fixed
  // and can be used as an index.
  const std::vector<std::string> own = OwnLines(text);
  // Lines with figures that depend on the machine are taken from own itself and so always match;
  // their beginnings are checked separately below. The need of 1,904 bytes is 8 * 7 * 2 voxels of
  // 12 bytes plus a buffer of 5 * 7 * 2 * 8 bytes.
  const std::vector<std::string> want{
      "Convolution FFT based convolution started",
      "\t - input image size: (6,5,2)",
      "\t - convolution kernel size: (3,3,1)",
      "\t - required precision: float",
      own[4],  // the budget depends on the machine
      "Convolution: we need: 1,904 bytes",
      "Convolution: enough memory for full convolution.",
      "Convolution: tiling: (1,1,1)",
      "Convolution: tiling: (1,1,1)",
      "Convolution: tiles of image:  1",
      "Convolution: tiles of kernel: 1",
      own[11],
      own[12],
      "Convolution: evaluating tile: 1. of 1 ## ",
      own[14]};
  EXPECT_EQ(own, want);
  EXPECT_EQ(own[4].rfind("Convolution: we can use: ", 0), 0u);
  // The factor is 1 over the sum of the kernel, here 1 / 9. Comparing only the beginning leaves
  // the number of further digits open.
  EXPECT_EQ(own[11].rfind("Convolution: kernel normalization factor: 0.111111", 0), 0u);
  EXPECT_EQ(own[12].rfind("Convolution: free memory (START): ", 0), 0u);
  EXPECT_EQ(own[14].rfind("Convolution: free memory when entering 'convolution_in_voi': ", 0), 0u);
  EXPECT_EQ(out.GetSize(), image.GetSize());
  EXPECT_EQ(out.GetOffset(), image.GetOffset());
  EXPECT_EQ(out.GetResolution().GetRes(), image.GetResolution().GetRes());
  EXPECT_EQ(out.GetDescription().at("k"), "v");
  // Unlike a refused call, one that fails in its first tile has already given the output the size
  // and properties of the image and set its voxels to 0: 6 * 5 * 2 = 60 zeros, and the former 9 is
  // gone.
  EXPECT_EQ(VoxelsOf(out), std::vector<unsigned short>(60, 0));
}

TEST(ConvolutionDriver, NormalizationFactors) {
  const auto image = Filled<bool>(3, 3, 1, true);
  auto kernel = Filled<bool>(2, 2, 1, false);
  // Two voxels that are true give the sum 2 and therefore the factor 0.5.
  kernel.SetVoxel(0, true);
  kernel.SetVoxel(3, true);
  Image3d<float> out;
  // The call still throws at the first transform, but the factor is printed before that, so the
  // captured text contains it.
  std::string text = Capture(std::cout, [&] {
    EXPECT_THROW((Convolution<double, bool, float>(image, kernel, out, true, ZeroBoundary)),
                 InternalException);
  });
  EXPECT_TRUE(Contains(OwnLines(text), "Convolution: kernel normalization factor: 0.5"));
  const auto zeros = Filled<float>(2, 1, 1, 0.f), ones = Filled<float>(2, 2, 1, 1.f);
  text = Capture(std::cout, [&] {
    EXPECT_THROW((Convolution<float, float, float>(ones, zeros, out, true, ZeroBoundary)),
                 InternalException);
  });
  // A kernel with the sum 0 is not refused: the division 1 / 0 gives inf, and the driver goes on
  // to its first tile.
  EXPECT_TRUE(Contains(OwnLines(text), "Convolution: kernel normalization factor: inf"));
  text = Capture(std::cout, [&] {
    EXPECT_THROW((Convolution<float, float, float>(ones, zeros, out, false, ZeroBoundary)),
                 InternalException);
  });
  // With normalization switched off no factor is printed, even for the same zero kernel.
  for (const std::string& l : OwnLines(text)) EXPECT_EQ(l.find("normalization"), std::string::npos);
}

TEST(ConvolutionDriver, EveryCombinationEndsAtTheMissingBackEnd) {
// P is the precision, T the input type, U the output type of the driver and R the type of the tile
// result. The same image may serve as image and kernel, since only the output has to be a
// different object. convolution_in_voi, called directly, must leave dest at 5, while the driver
// has already resized its output.
#define ORMO_CONVOLUTION_CALL_(P, T, U, R)                                                 \
  {                                                                                        \
    const auto img = Filled<T>(4, 3, 1, static_cast<T>(1));                                             \
    Image3d<U> out;                                                                        \
    Capture(std::cout, [&] {                                                               \
      ORMO_EXPECT_THROW_MSG((Convolution<P, T, U>(img, img, out, false, ZeroBoundary)),    \
                            InternalException, kNoFFT);                                    \
    });                                                                                    \
    EXPECT_EQ(out.GetSize(), img.GetSize());                                               \
    Image3d<R> dest = Filled<R>(1, 1, 1, static_cast<R>(5));                                            \
    ORMO_EXPECT_THROW_MSG((convolution_in_voi<P, T, R>(img, img, dest, Tile(0, 0, 0, 1, 1, 1), \
                                                       Tile(0, 0, 0, 1, 1, 1), static_cast<P>(1),       \
                                                       ZeroBoundary)),                     \
                          InternalException, kNoFFT);                                      \
    EXPECT_EQ(VoxelsOf(dest), std::vector<R>{static_cast<R>(5)});                                       \
  }
  ORMO_CONVOLUTION_COMBINATIONS(ORMO_CONVOLUTION_CALL_)
#undef ORMO_CONVOLUTION_CALL_
}

TEST(ConvolutionDriver, LinkAllExportedInstances) {
// FindOptimalTileSize is overloaded, with and without the amount of free memory, so a cast has to
// select each version before its address can be taken.
#define ORMO_LINK_CONVOLUTION_(P, T, U, R)                                                \
  ormo_test::KeepAddresses(                                                               \
      &Convolution<P, T, U>, &convolution_in_voi<P, T, R>,                                \
      &EstimateConvolutionMemory<P, T, R>,                                                \
      static_cast<bool (*)(const Size&, const Size&, Size&)>(&FindOptimalTileSize<P, T, R>), \
      static_cast<bool (*)(const Size&, const Size&, Size&, size_t)>(                     \
          &FindOptimalTileSize<P, T, R>));
  ORMO_CONVOLUTION_COMBINATIONS(ORMO_LINK_CONVOLUTION_)
#undef ORMO_LINK_CONVOLUTION_
#define ORMO_LINK_CHECK_(T) ormo_test::KeepAddresses(&CheckConvolutionInputs<T>);
  ORMO_CONVOLUTION_INPUT_TYPES(ORMO_LINK_CHECK_)
#undef ORMO_LINK_CHECK_
  ormo_test::KeepAddresses(&MakeConvolutionTiles, &MakeTileSizeCandidates, &IsGoodFFTSize);
  // There is nothing to check at run time; the test has done its work once the program links.
  SUCCEED();
}
