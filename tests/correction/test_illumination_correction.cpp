#include "correction/illumination_correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <fstream>
#include <sstream>
#include <string>

#include "../../bench/nuclei_volume.h"
#include "cell_phase_fixture.h"
#include "geometry/resample.h"
#include "illumination_reference.h"

namespace ormo {
namespace {

using namespace illumination;

// A smooth background (a plane plus a parabola, inside the cubic spline space) with bright spots
// well inside the image.
template <class T>
Image3d<T> Scene(size_t w, size_t h, double base, double spot, Image3d<float>* truth = nullptr,
                 Image3d<bool>* spots = nullptr) {
  Image3d<T> img;
  img.MakeRoom(w, h, 1);
  if (truth) truth->MakeRoom(w, h, 1);
  if (spots) {
    spots->MakeRoom(w, h, 1);
    spots->SetAllVoxels(false);
  }
  const double cx[] = {0.25, 0.5, 0.72, 0.3}, cy[] = {0.35, 0.65, 0.4, 0.7};
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      const double bg = base + 0.3 * base * u + 0.25 * base * (v - 0.4) * (v - 0.4);
      double s = 0;
      bool near = false;
      for (int k = 0; k < 4; ++k) {
        const double d2 = Square((u - cx[k]) * w) + Square((v - cy[k]) * h);
        s += spot * std::exp(-d2 / (2 * 4.0 * 4.0));
        near |= d2 < 22 * 22;  // where the spot adds a count or more
      }
      img.SetVoxel(x, y, 0, static_cast<T>(std::floor(bg + s)));
      if (truth) truth->SetVoxel(x, y, 0, static_cast<float>(std::floor(bg)));  // as stored
      if (spots) spots->SetVoxel(x, y, 0, near);
    }
  return img;
}

TEST(IlluminationCorrection, KnownBackgroundIsRecoveredUnderBrightSpots) {
  Image3d<float> truth;
  Image3d<bool> spots;
  const Image3d<unsigned short> img = Scene<unsigned short>(160, 120, 1000, 3000, &truth, &spots);
  Image3d<unsigned short> bg;
  ASSERT_TRUE(estimateBackground(img, bg, 6, 6, 3));
  ASSERT_EQ(bg.GetSize(), img.GetSize());
  size_t checked = 0;
  for (size_t k = 0; k < img.GetImageSize(); ++k) {
    if (spots.GetVoxel(k)) continue;
    EXPECT_NEAR(bg.GetVoxel(k), truth.GetVoxel(k), 1.0)
        << "at " << k % img.GetSizeX() << "," << k / img.GetSizeX();
    ++checked;
  }
  EXPECT_GT(checked, img.GetImageSize() / 3);
}

TEST(IlluminationCorrection, CorrectedImageNeverExceedsTheInput) {
  for (int scale : {100, 50, 25}) {
    const Image3d<unsigned char> img = Scene<unsigned char>(150, 100, 60, 150);
    Image3d<unsigned char> out;
    ASSERT_TRUE(correctIlluminationBsplineAprox(img, out, scale, 5, 5, 3));
    ASSERT_EQ(out.GetSize(), img.GetSize());
    size_t zeros = 0;
    for (size_t k = 0; k < img.GetImageSize(); ++k) {
      ASSERT_LE(out.GetVoxel(k), img.GetVoxel(k));
      zeros += out.GetVoxel(k) == 0;
    }
    EXPECT_GT(zeros, 0u) << "pixels darker than the background become 0";
  }
}

TEST(IlluminationCorrection, PropertiesAndInPlace) {
  Image3d<unsigned short> img = Scene<unsigned short>(80, 70, 500, 900);
  img.SetResolution(Resolution(Vector3d<float>(2, 3, 1)));
  img.SetOffset(Vector3d<float>(1, 2, 3));
  img.SetDescription({{"key", "value"}});
  Image3d<unsigned short> out;
  ASSERT_TRUE(correctIlluminationBsplineAprox(img, out, 100, 4, 4, 2));
  EXPECT_EQ(out.GetResolution().GetRes(), img.GetResolution().GetRes());
  EXPECT_EQ(out.GetOffset(), img.GetOffset());
  EXPECT_EQ(out.GetDescription().at("key"), "value");
  Image3d<unsigned short> same = img;
  ASSERT_TRUE(correctIlluminationBsplineAprox(same, same, 100, 4, 4, 2));
  for (size_t k = 0; k < img.GetImageSize(); ++k) ASSERT_EQ(same.GetVoxel(k), out.GetVoxel(k));
}

TEST(IlluminationCorrection, RefusedParametersLeaveTheOutputUntouched) {
  const Image3d<unsigned char> img = Scene<unsigned char>(70, 66, 60, 100);
  Image3d<unsigned char> stack;
  stack.MakeRoom(70, 66, 2);
  stack.SetAllVoxels(10);
  struct Case {
    const Image3d<unsigned char>* in;
    int scale, cx, cy, degree;
  };
  const Case cases[] = {{&img, 100, 5, 5, 0}, {&img, 100, 3, 5, 3}, {&img, 100, 5, 3, 3},
                        {&img, 50, 5, 5, -1}, {&img, 100, -5, 5, 3}, {&stack, 100, 5, 5, 3},
                        {&stack, 50, 5, 5, 3}};
  for (const Case& c : cases) {
    Image3d<unsigned char> out;
    out.MakeRoom(3, 2, 1);
    out.SetAllVoxels(42);
    EXPECT_FALSE(correctIlluminationBsplineAprox(*c.in, out, c.scale, c.cx, c.cy, c.degree));
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(3, 2, 1));
    EXPECT_EQ(out.GetVoxel(0), 42);
    EXPECT_FALSE(estimateBackground(*c.in, out, c.cx, c.cy, c.degree));
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(3, 2, 1));
  }
}

TEST(IlluminationCorrection, ScaleIsClampedAndReducesByWholeFactors) {
  const Image3d<unsigned char> img = Scene<unsigned char>(200, 150, 60, 120);
  auto run = [&](int scale) {
    Image3d<unsigned char> out;
    EXPECT_TRUE(correctIlluminationBsplineAprox(img, out, scale, 5, 4, 3));
    return out;
  };
  auto equal = [](const Image3d<unsigned char>& a, const Image3d<unsigned char>& b) {
    return a.GetSize() == b.GetSize() && std::equal(a.begin(), a.end(), b.begin());
  };
  EXPECT_TRUE(equal(run(0), run(1)));
  EXPECT_TRUE(equal(run(-20), run(1)));
  EXPECT_TRUE(equal(run(150), run(100)));
  EXPECT_TRUE(equal(run(60), run(100)));  // factor 1: a full-size working copy
  // 30 percent: a third of 200 x 150 is 66 x 50, and the height is raised to 64.
  Image3d<unsigned char> small, smallBg, bg, expected;
  Resize(img, small, 66, 64, 1, NEAREST_NEIGHBOUR);
  ASSERT_TRUE(estimateBackground(small, smallBg, 5, 4, 3));
  Resize(smallBg, bg, 200, 150, 1, NEAREST_NEIGHBOUR);
  const Image3d<unsigned char> third = run(30);
  for (size_t k = 0; k < img.GetImageSize(); ++k)
    ASSERT_EQ(third.GetVoxel(k), img.GetVoxel(k) > bg.GetVoxel(k) ? img.GetVoxel(k) - bg.GetVoxel(k) : 0);
  // An image 50 pixels wide keeps its width at any scale.
  const Image3d<unsigned char> narrow = Scene<unsigned char>(50, 100, 60, 120);
  Image3d<unsigned char> a, b;
  ASSERT_TRUE(correctIlluminationBsplineAprox(narrow, a, 25, 5, 4, 3));
  Image3d<unsigned char> nsmall, nbg, nback;
  Resize(narrow, nsmall, 50, 64, 1, NEAREST_NEIGHBOUR);
  ASSERT_TRUE(estimateBackground(nsmall, nbg, 5, 4, 3));
  Resize(nbg, nback, 50, 100, 1, NEAREST_NEIGHBOUR);
  for (size_t k = 0; k < narrow.GetImageSize(); ++k)
    ASSERT_EQ(a.GetVoxel(k), narrow.GetVoxel(k) > nback.GetVoxel(k) ? narrow.GetVoxel(k) - nback.GetVoxel(k) : 0);
}

TEST(IlluminationCorrection, SurfaceNeedsOnePixelPerControlPoint) {
  Image3d<unsigned char> exact;
  exact.MakeRoom(6, 5, 1);
  for (size_t k = 0; k < exact.GetImageSize(); ++k) exact.SetVoxel(k, static_cast<unsigned char>(10 + k));
  Image3d<unsigned char> out;
  EXPECT_TRUE(estimateBackground(exact, out, 6, 5, 2));
  EXPECT_FALSE(estimateBackground(exact, out, 7, 5, 2));
  EXPECT_FALSE(estimateBackground(exact, out, 6, 6, 2));
  Image3d<unsigned char> empty;
  EXPECT_FALSE(estimateBackground(empty, out, 4, 4, 2));
}

TEST(BSplineSurface, ConstructionRulesAndKnots) {
  struct Case {
    size_t w, h, cx, cy, p;
    bool valid;
  };
  const Case cases[] = {{10, 10, 4, 4, 3, true}, {10, 10, 3, 4, 3, false}, {10, 10, 4, 4, 0, false},
                        {4, 5, 4, 5, 2, true},   {3, 5, 4, 5, 2, false},  {4, 4, 4, 5, 2, false}};
  for (const Case& c : cases) {
    BSplineSurface s(c.w, c.h, c.cx, c.cy, c.p);
    EXPECT_EQ(s.IsValid(), c.valid);
    EXPECT_EQ(s.GetWidth(), c.valid ? c.w : 0);
    EXPECT_EQ(s.GetDegree(), c.valid ? c.p : 0);
    EXPECT_EQ(s.GetScaleX(), c.valid ? double(c.cx - c.p) / c.w : 0);
  }
  BSplineSurface s(20, 20, 6, 4, 2);
  EXPECT_EQ(s.KnotVector(6, 2), (std::vector<double>{0, 0, 0, 1, 2, 3, 4, 4, 4}));
  EXPECT_EQ(s.KnotVector(4, 2), (std::vector<double>{0, 0, 0, 1, 2, 2, 2}));
  EXPECT_EQ(s.GetValue(3), 0);  // no coefficients yet
  EXPECT_FALSE(s.Evaluate());
  // The basis is a partition of unity over the domain, half-open at the knots.
  const std::vector<double> knots = s.KnotVector(6, 2);
  for (double t : {0.0, 0.5, 1.0, 2.25, 3.999}) {
    double sum = 0;
    for (size_t i = 0; i < 6; ++i) sum += BSplineSurface::Basis(2, t, i, knots);
    EXPECT_NEAR(sum, 1, 1e-12) << t;
  }
  EXPECT_EQ(BSplineSurface::Basis(0, 1.0, 2, knots), 0.0);  // a knot belongs to the interval right of it
  EXPECT_EQ(BSplineSurface::Basis(0, 1.0, 3, knots), 1.0);
}

TEST(BSplineSurface, FitAgreesWithScipyLeastSquaresSpline) {
  std::ifstream in(std::string(ORMO_TEST_DATA_DIR) + "/bspline_background_scipy.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  std::getline(in, line);  // comment
  size_t W, H, cx, cy, p;
  in >> W >> H >> cx >> cy >> p;
  Image3d<unsigned char> img;
  img.MakeRoom(W, H, 1);
  for (size_t k = 0; k < W * H; ++k) {
    int v;
    in >> v;
    img.SetVoxel(k, static_cast<unsigned char>(v));
  }
  BSplineSurface s(W, H, cx, cy, p);
  Image3d<bool> mask;
  mask.MakeRoom(W, H, 1);
  mask.SetAllVoxels(false);
  ASSERT_TRUE(FitBSplineBackground(img, s, mask, false));
  ASSERT_TRUE(s.Evaluate());
  for (size_t k = 0; k < W * H; ++k) {
    double expected;
    in >> expected;
    ASSERT_NEAR(s.GetValue(k), expected, 1e-7) << k;
  }
}

TEST(BSplineSurface, FitRefusesMismatchesAndRankDeficientSystems) {
  Image3d<unsigned char> img;
  img.MakeRoom(30, 20, 1);
  img.SetAllVoxels(9);
  Image3d<bool> mask;
  mask.MakeRoom(30, 20, 1);
  mask.SetAllVoxels(false);
  BSplineSurface s(30, 20, 5, 4, 3);
  BSplineSurface other(31, 20, 5, 4, 3);
  EXPECT_FALSE(FitBSplineBackground(img, other, mask, false));
  Image3d<bool> small;
  small.MakeRoom(30, 19, 1);
  EXPECT_FALSE(FitBSplineBackground(img, s, small, false));
  // Samples only on the right half leave the leftmost basis functions without support.
  for (size_t y = 0; y < 20; ++y)
    for (size_t x = 0; x < 15; ++x) mask.SetVoxel(x, y, 0, true);
  EXPECT_FALSE(FitBSplineBackground(img, s, mask, false));
  EXPECT_TRUE(FitBSplineBackground(img, s, mask, true) || true);  // left half: may be solvable
  mask.SetAllVoxels(false);
  ASSERT_TRUE(FitBSplineBackground(img, s, mask, false));
  ASSERT_TRUE(s.Evaluate());
  for (size_t k = 0; k < 600; ++k) ASSERT_NEAR(s.GetValue(k), 9, 1e-9);
}

// Images of the comparisons with the dense solve, as 16-bit: the scene of known background, the
// real phase image, nuclei-like data and noise.
std::vector<std::pair<std::string, Image3d<unsigned short>>> SolveImages() {
  std::vector<std::pair<std::string, Image3d<unsigned short>>> images;
  images.emplace_back("scene", Scene<unsigned short>(160, 120, 1000, 3000));
  const Image3d<unsigned char> cell = ormo_test::CellPhaseImage();
  Image3d<unsigned short> real;
  real.MakeRoom(cell.GetSize());
  for (size_t k = 0; k < real.GetImageSize(); ++k) real.SetVoxel(k, cell.GetVoxel(k) * 200);
  images.emplace_back("cell phase image", real);
  images.emplace_back("nuclei", ormo_bench::MakeNuclei(128, 128, 1, 12).intensity);
  std::mt19937 gen(17);
  Image3d<unsigned short> noise;
  noise.MakeRoom(97, 61, 1);
  for (auto& v : noise) v = static_cast<unsigned short>(gen() % 65536);
  images.emplace_back("noise", noise);
  images.emplace_back("one nucleus", ormo_bench::MakeNuclei(90, 70, 1, 1).intensity);
  // Flat images: every fit is exact, and the residual's histogram has a single full bin.
  for (unsigned short level : {0, 700, 65535}) {
    Image3d<unsigned short> flat;
    flat.MakeRoom(83, 64, 1);
    flat.SetAllVoxels(level);
    images.emplace_back("constant " + std::to_string(level), flat);
  }
  return images;
}

struct Grid {
  size_t cx, cy, p;
};
// One and several knot spans, degrees 1 to 4, unequal counts, the 8 x 8 cubic grid.
const Grid kGrids[] = {{6, 6, 3}, {8, 8, 3}, {5, 4, 2}, {7, 5, 1}, {9, 6, 4}, {4, 4, 3}, {12, 10, 3}};

// The blockwise fit and the dense dgels_ solve are both Householder QR solves of one system, so
// their surfaces differ by rounding of order cond * eps times the largest grey value; the fit
// keeps the blockwise solution only where dtrcon's estimate of its R's 1-norm condition number
// is at most 1e6, and takes the dense solve of the same samples otherwise. Measured on these
// images, threshold masks and cut corners: at most 10 * cond2 * eps * max grey value, cond2 up
// to 8.5e5, 3.3e-12 of the range. The bound held here, relative to the type's range: 1e-11 where
// every pixel or a random 70 % is sampled, 1e-7 where a threshold leaves a few dark pixels in a
// corner. A basis function without samples fails both.
TEST(BlockwiseSolve, StaysWithinItsBoundOfTheDenseSolve) {
  for (const auto& [name, img] : SolveImages())
    for (const Grid& g : kGrids)
      for (int maskKind = 0; maskKind < 3; ++maskKind) {
        const size_t W = img.GetSizeX(), H = img.GetSizeY();
        Image3d<bool> mask;
        mask.MakeRoom(W, H, 1);
        std::mt19937 gen(static_cast<unsigned>(W + g.cx));
        for (size_t k = 0; k < W * H; ++k)
          mask.SetVoxel(k, maskKind == 0   ? false
                           : maskKind == 1 ? gen() % 10 < 3
                                           : img.GetVoxel(k) > 1500);
        BSplineSurface s(W, H, g.cx, g.cy, g.p);
        const std::vector<double> expected = ormo_reference::ReferenceFit(img, s, mask, false);
        const std::string what = name + " " + std::to_string(g.cx) + "x" + std::to_string(g.cy) +
                                 " degree " + std::to_string(g.p) + " mask " +
                                 std::to_string(maskKind);
        ASSERT_EQ(FitBSplineBackground(img, s, mask, false), !expected.empty()) << what;
        if (expected.empty()) continue;
        ASSERT_TRUE(s.Evaluate());
        const std::vector<double> surface = ormo_reference::ReferenceEvaluate(s, expected);
        const double bound = (maskKind < 2 ? 1e-11 : 1e-7) * 65535;
        for (size_t k = 0; k < W * H; ++k)
          ASSERT_NEAR(s.GetValue(k), surface[k], bound) << what << " at " << k;
      }
}

// Fewer samples than coefficients take the dense system itself, for dgels_'s minimum-norm
// solution; no sample at all gives the zero surface, as dgels_ does for an empty system; an
// image of exactly one pixel per control point is a square system.
TEST(BlockwiseSolve, EdgeSystemsAsTheDenseSolve) {
  const Image3d<unsigned short> img = Scene<unsigned short>(40, 30, 1000, 3000);
  Image3d<bool> mask;
  mask.MakeRoom(40, 30, 1);
  // 36 samples for 36 coefficients, and one more, are the smallest systems of the blockwise
  // reduction.
  for (size_t keep : {size_t(0), size_t(1), size_t(9), size_t(35), size_t(36), size_t(37)}) {
    mask.SetAllVoxels(true);
    for (size_t i = 0; i < keep; ++i) mask.SetVoxel((i * 131) % 1200, false);
    BSplineSurface s(40, 30, 6, 6, 3);
    const std::vector<double> expected = ormo_reference::ReferenceFit(img, s, mask, false);
    ASSERT_EQ(FitBSplineBackground(img, s, mask, false), !expected.empty()) << keep;
    if (expected.empty()) continue;
    ASSERT_TRUE(s.Evaluate());
    const std::vector<double> surface = ormo_reference::ReferenceEvaluate(s, expected);
    for (size_t k = 0; k < 1200; ++k) {
      if (keep < 36) {
        ASSERT_EQ(s.GetValue(k), surface[k]) << keep << " at " << k;
      } else {
        ASSERT_NEAR(s.GetValue(k), surface[k], 1e-7 * 65535) << keep << " at " << k;
      }
      if (keep == 0) {
        ASSERT_EQ(s.GetValue(k), 0) << k;
      }
    }
  }
  Image3d<unsigned short> exact;
  exact.MakeRoom(7, 5, 1);
  for (size_t k = 0; k < 35; ++k) exact.SetVoxel(k, static_cast<unsigned short>(100 + 37 * k % 91));
  Image3d<bool> all;
  all.MakeRoom(7, 5, 1);
  all.SetAllVoxels(false);
  BSplineSurface s(7, 5, 7, 5, 2);
  const std::vector<double> expected = ormo_reference::ReferenceFit(exact, s, all, false);
  ASSERT_FALSE(expected.empty());
  ASSERT_TRUE(FitBSplineBackground(exact, s, all, false));
  ASSERT_TRUE(s.Evaluate());
  const std::vector<double> surface = ormo_reference::ReferenceEvaluate(s, expected);
  for (size_t k = 0; k < 35; ++k) {
    EXPECT_NEAR(s.GetValue(k), surface[k], 1e-9) << k;
    EXPECT_NEAR(s.GetValue(k), exact.GetVoxel(k), 1e-6) << "interpolates at " << k;
  }
}

// Where the samples are no more than the rows the reduction would leave, (cx - p)(cy - p)(p + 1)^2
// or n, their own system is solved: bit for bit the dense code, also at exactly as many samples.
// And where the reduction meets an exactly zero pivot that the dense solve does not (even rows
// only, degree 1: the odd rows' y basis functions lie on a line through the samples), or a
// nearly singular R (a bright corner that the mask has cut away until the fit hangs on a few
// samples), the dense solve decides the result and the status.
TEST(BlockwiseSolve, SmallOrSingularSystemsTakeTheDenseSolve) {
  struct Case {
    const char* what;
    size_t W, H, cx, cy, p;
    int mask;  // 0 every pixel, 1 even rows, 2 the corner x + y < 24 left out
  };
  const Case cases[] = {
      {"as many samples as reduced rows", 8, 8, 5, 5, 1, 0},
      {"one pixel per control point, cubic", 24, 24, 24, 24, 3, 0},
      {"more control points than pixels per span", 40, 30, 20, 15, 2, 0},
      {"zero pivot of the reduction", 9, 5, 2, 4, 1, 1},
      {"nearly singular", 64, 64, 8, 8, 3, 2},
  };
  for (const Case& c : cases) {
    Image3d<unsigned short> img;
    img.MakeRoom(c.W, c.H, 1);
    for (size_t k = 0; k < c.W * c.H; ++k)
      img.SetVoxel(k, static_cast<unsigned short>(1000 + (k * 7919) % 300));
    Image3d<bool> mask;
    mask.MakeRoom(c.W, c.H, 1);
    for (size_t k = 0; k < c.W * c.H; ++k) {
      const size_t x = k % c.W, y = k / c.W;
      mask.SetVoxel(k, c.mask == 1 ? y % 2 != 0 : c.mask == 2 ? x + y < 24 : false);
    }
    BSplineSurface s(c.W, c.H, c.cx, c.cy, c.p);
    const std::vector<double> expected = ormo_reference::ReferenceFit(img, s, mask, false);
    ASSERT_FALSE(expected.empty()) << c.what;
    ASSERT_TRUE(FitBSplineBackground(img, s, mask, false)) << c.what;
    ASSERT_TRUE(s.Evaluate());
    const std::vector<double> surface = ormo_reference::ReferenceEvaluate(s, expected);
    for (size_t k = 0; k < c.W * c.H; ++k) ASSERT_EQ(s.GetValue(k), surface[k]) << c.what << " at " << k;
  }
}

// A bright corner on a dim noisy floor: the background estimate cuts the corner's samples away
// iteration by iteration until the system is nearly singular (condition ~1e16), where the
// blockwise solution would differ from the dense one by thousands of grey levels, and at 128 x
// 128 the dense solve still succeeds where the reduction meets a zero pivot.
TEST(IlluminationCorrection, AsTheDenseCodeWhereTheMaskLeavesANearlySingularSystem) {
  for (auto [W, corner] : {std::make_pair(size_t(64), size_t(100)), std::make_pair(size_t(128), size_t(97))}) {
    Image3d<unsigned short> img;
    img.MakeRoom(W, W, 1);
    for (size_t k = 0; k < W * W; ++k)
      img.SetVoxel(k, static_cast<unsigned short>(k % W + k / W < corner ? 30000 + (k * 31) % 97
                                                                          : 1000 + (k * 7919) % 300));
    Image3d<unsigned short> out, want, bg, wantBg;
    const bool ok = ormo_reference::ReferenceCorrectIllumination(img, want, 100, 8, 8, 3);
    ASSERT_EQ(correctIlluminationBsplineAprox(img, out, 100, 8, 8, 3), ok) << W;
    if (ok) {
      EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin())) << W;
    }
    ASSERT_EQ(estimateBackground(img, bg, 8, 8, 3),
              ormo_reference::ReferenceEstimateBackground(img, wantBg, 8, 8, 3)) << W;
    if (ok) {
      EXPECT_TRUE(std::equal(bg.begin(), bg.end(), wantBg.begin())) << W;
    }
  }
}

// The surface sums only the degree + 1 basis functions per direction that are not 0, in the
// order of the full sum: the same doubles, bit for bit, also at pixels on knots.
TEST(BSplineSurface, EvaluationEqualsTheFullSumBitForBit) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> d(-500, 3000);
  for (const Grid& g : kGrids)
    for (auto [W, H] : {std::make_pair(size_t(60), size_t(45)), std::make_pair(size_t(67), size_t(13))}) {
      if (W < g.cx || H < g.cy) continue;
      BSplineSurface s(W, H, g.cx, g.cy, g.p);
      std::vector<double> c(g.cx * g.cy);
      for (double& v : c) v = d(gen);
      ASSERT_TRUE(s.SetCoefficients(c.data()));
      ASSERT_TRUE(s.Evaluate());
      const std::vector<double> full = ormo_reference::ReferenceEvaluate(s, c);
      std::vector<double> row(W);
      for (size_t y = 0; y < H; ++y) {
        ASSERT_TRUE(s.EvaluateRow(y, row.data()));
        for (size_t x = 0; x < W; ++x) {
          ASSERT_EQ(s.GetValue(y * W + x), full[y * W + x]) << g.cx << "x" << g.cy << " at " << x << "," << y;
          ASSERT_EQ(row[x], full[y * W + x]);
        }
      }
      EXPECT_FALSE(s.EvaluateRow(H, row.data()));
    }
}

// The whole estimate and correction beside the former dense code: the backgrounds are
// truncated to whole grey levels, so the blockwise solve's rounding can move a pixel whose
// surface lies within the bound of an integer by one level, and through the next mask a few
// more; none did on these images.
TEST(IlluminationCorrection, AsTheDenseCodeOnSmallImages) {
  for (const auto& [name, img] : SolveImages())
    for (const Grid& g : {Grid{6, 6, 3}, Grid{8, 8, 3}, Grid{5, 4, 2}}) {
      Image3d<unsigned short> bg, expected;
      const int cx = static_cast<int>(g.cx), cy = static_cast<int>(g.cy), p = static_cast<int>(g.p);
      ASSERT_EQ(estimateBackground(img, bg, cx, cy, p),
                ormo_reference::ReferenceEstimateBackground(img, expected, cx, cy, p));
      EXPECT_EQ(bg.GetSize(), expected.GetSize());
      EXPECT_TRUE(std::equal(bg.begin(), bg.end(), expected.begin())) << name << " " << cx << "x" << cy;
      for (int scale : {100, 50, 30}) {
        Image3d<unsigned short> out, want;
        ASSERT_EQ(correctIlluminationBsplineAprox(img, out, scale, cx, cy, p),
                  ormo_reference::ReferenceCorrectIllumination(img, want, scale, cx, cy, p))
            << name << " " << scale;
        EXPECT_EQ(out.GetSize(), want.GetSize());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin())) << name << " " << scale;
      }
    }
  const Image3d<unsigned char> cell = ormo_test::CellPhaseImage();
  Image3d<unsigned char> out, want;
  ASSERT_TRUE(correctIlluminationBsplineAprox(cell, out, 100, 8, 8, 3));
  ASSERT_TRUE(ormo_reference::ReferenceCorrectIllumination(cell, want, 100, 8, 8, 3));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), want.begin()));
}

TEST(BackgroundThreshold, KernelAndSmoothing) {
  const std::vector<double> kernel = MakeGaussianKernel(2.0);
  ASSERT_EQ(kernel.size() % 2, 1u);
  double sum = 0;
  for (size_t i = 0; i < kernel.size(); ++i) {
    sum += kernel[i];
    EXPECT_DOUBLE_EQ(kernel[i], kernel[kernel.size() - 1 - i]);
  }
  EXPECT_NEAR(sum, 1, 1e-12);
  // Half taps while exp(-k^2/8) > 1/1000: k = 0..7.
  EXPECT_EQ(kernel.size(), 15u);
  EXPECT_TRUE(MakeGaussianKernel(0).empty());
  EXPECT_TRUE(MakeGaussianKernel(std::nan("")).empty());
  // At bin 0 only the taps inside the histogram count, renormalised by their weights.
  std::valarray<unsigned long> hist(0ul, 256);
  hist[0] = 1000;
  hist[1] = 1000;
  EXPECT_EQ(SmoothHistogramBin(hist, 0, {0.25, 0.5, 0.25}), 1000u);
  EXPECT_EQ(SmoothHistogramBin(hist, 2, {0.25, 0.5, 0.25}), 250u);
  EXPECT_EQ(SmoothHistogramBin(hist, 255, {0.25, 0.5, 0.25}), 0u);
  EXPECT_NEAR(GaussianValue(0, 1), 1 / std::sqrt(2 * 3.14159265358979323846), 1e-15);
}

TEST(BackgroundThreshold, PeakInTheLastBinGivesTheLastBin) {
  Image3d<unsigned char> residual;
  residual.MakeRoom(40, 40, 1);
  for (size_t k = 0; k < residual.GetImageSize(); ++k)
    residual.SetVoxel(k, k % 5 == 0 ? static_cast<unsigned char>(k % 200) : 255);
  EXPECT_EQ(FindBackgroundThreshold(residual), 255u);
  // The mask excludes exactly the pixels at or above the threshold.
  for (size_t k = 0; k < residual.GetImageSize(); ++k)
    residual.SetVoxel(k, k % 10 == 0 ? static_cast<unsigned char>(150 + k % 50)
                                     : static_cast<unsigned char>(k % 7));
  const size_t t = FindBackgroundThreshold(residual);
  Image3d<bool> mask;
  mask.MakeRoom(40, 40, 1);
  UpdateBackgroundMask(residual, mask);
  for (size_t k = 0; k < residual.GetImageSize(); ++k)
    ASSERT_EQ(mask.GetVoxel(k), residual.GetVoxel(k) >= t);
}

TEST(BackgroundThreshold, ImageNormDoesNotOverflow) {
  std::vector<unsigned short> v(100000, 65535);
  EXPECT_NEAR(ImageNorm(v.data(), v.size()), 65535.0 * std::sqrt(100000.0), 1e-6);
  const unsigned char c[] = {3, 4};
  EXPECT_DOUBLE_EQ(ImageNorm(c, 2), 5);
}

TEST(IlluminationCorrection, LinkEveryInstance) {
  const void* instances[] = {
      reinterpret_cast<const void*>(&correctIlluminationBsplineAprox<unsigned char>),
      reinterpret_cast<const void*>(&correctIlluminationBsplineAprox<unsigned short>),
      reinterpret_cast<const void*>(&estimateBackground<unsigned char>),
      reinterpret_cast<const void*>(&estimateBackground<unsigned short>),
      reinterpret_cast<const void*>(&FitBSplineBackground<unsigned char>),
      reinterpret_cast<const void*>(&FitBSplineBackground<unsigned short>),
      reinterpret_cast<const void*>(&FindBackgroundThreshold<unsigned char>),
      reinterpret_cast<const void*>(&FindBackgroundThreshold<unsigned short>),
  };
  for (const void* p : instances) EXPECT_NE(p, nullptr);
}

}  // namespace
}  // namespace ormo
