// Fast marching: upwind roots, the indexed heap, arrival times near a seed, resolution, zero
// speeds, refusals, agreement with scipy's Euclidean distance, the geodesic marching, and bit
// equality with the former marching, of the library's marching and of the former loop run on the
// public heap and routines, on random, nuclei-like and anisotropic inputs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fast_marching_reference.h"
#include "reference_compare_util.h"
#include "pde/fast_marching.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::VoxelsOf;

namespace {

const float kFar = std::numeric_limits<float>::max();
using Seeds = std::vector<Vector3d<size_t>>;

Image3d<float> Speed(size_t x, size_t y, size_t z, float v = 1, Resolution res = Resolution(1, 1, 1)) {
  Image3d<float> s;
  s.MakeRoom(x, y, z);
  s.SetAllVoxels(v);
  s.SetResolution(res);
  return s;
}

Image3d<float> March(Image3d<float>& speed, Seeds seeds) {
  Image3d<float> t;
  Capture(std::cout, [&] { FastMarchingMethod(speed, t, seeds); });
  return t;
}

TEST(FastMarching, UpwindRoots) {
  EXPECT_FLOAT_EQ(SolveOneAxis(2, 0.5f, 2), 2.25f);
  EXPECT_FLOAT_EQ(SolveTwoAxes(1, 1, 1, 1, 1), 1 + std::sqrt(2.0f) / 2);
  EXPECT_FLOAT_EQ(SolveThreeAxes(1, 1, 1, 1, 1, 1, 1), 1.5773503f);
  // Each axis with its own spacing: the root satisfies the three-term equation.
  const float hx = 1, hy = 2, hz = 0.5f, F = 0.8f, tx = 1, ty = 1.5f, tz = 1.2f;
  const float t = SolveThreeAxes(tx, ty, tz, hx, hy, hz, F);
  const float lhs = (t - tx) * (t - tx) / (hx * hx) + (t - ty) * (t - ty) / (hy * hy) +
                    (t - tz) * (t - tz) / (hz * hz);
  EXPECT_NEAR(lhs, 1 / (F * F), 1e-4);
  EXPECT_GT(t, std::max({tx, ty, tz}));
  // Two values too far apart for one front: no root.
  EXPECT_TRUE(std::isnan(SolveTwoAxes(0, 5, 1, 1, 1)));
}

TEST(FastMarchingHeap, PopsInOrderAndUpdates) {
  std::vector<float> times(200);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(0, 100);
  for (float& t : times) t = d(rng);
  FastMarchingHeap heap(times.data(), times.size());
  EXPECT_EQ(heap.Pop(), SIZE_MAX);
  for (size_t i = 0; i < times.size(); ++i) heap.Push(i);  // grows past 16 and 20 slots
  for (size_t i = 0; i < times.size(); i += 7) {
    times[i] -= 50;
    heap.Update(i);
  }
  std::vector<size_t> popped;
  for (size_t v = heap.Pop(); v != SIZE_MAX; v = heap.Pop()) popped.push_back(v);
  ASSERT_EQ(popped.size(), times.size());
  for (size_t k = 1; k < popped.size(); ++k) EXPECT_LE(times[popped[k - 1]], times[popped[k]]);
  // A heap over three voxels still takes many entries.
  float few[3] = {3, 1, 2};
  FastMarchingHeap small(few, 3);
  for (int k = 0; k < 40; ++k) small.Push(size_t(k % 3));
  EXPECT_EQ(small.Pop(), 1u);
}

// Scripts run on a heap over the times array, then the heap drained: the order of every pop.
TEST(FastMarchingHeap, ReadsTheTimesLiveAndKeepsItsTieRules) {
  enum Op { Push, Set, Up, Down, Update, Pop };
  struct Step {
    Op op;
    size_t arg;
    float t = 0;
  };
  struct Case {
    const char* name;
    std::vector<float> times;
    std::vector<Step> steps;
    std::vector<size_t> pops;
  };
  const size_t kBeyond = SIZE_MAX;
  const std::vector<Case> cases = {
      {"times reversed, then sifted down from slot 1 and the root",
       {0, 1, 2, 3},
       {{Push, 0}, {Push, 1}, {Push, 2}, {Push, 3}, {Set, 0, 3}, {Set, 1, 2}, {Set, 2, 1},
        {Set, 3, 0}, {Down, 1}, {Down, 0}},
       {3, 2, 1, 0}},
      {"a time changed without a call is read as it is now",
       {1, 2, 3},
       {{Push, 0}, {Push, 1}, {Push, 2}, {Set, 1, 10}},
       {0, 2, 1}},
      {"sifts from slots past the last do nothing",
       {1, 2, 3},
       {{Push, 0}, {Push, 1}, {Push, 2}, {Pop, 0}, {Set, 2, 0.5f}, {Up, 2}, {Down, 2}, {Up, 1000},
        {Down, 1000}, {Down, kBeyond}, {Update, 2}},
       {0, 2, 1}},
      {"sifts on an empty heap do nothing",
       {1, 2},
       {{Up, 0}, {Down, 0}, {Up, 5}, {Pop, 0}, {Push, 1}},
       {SIZE_MAX, 1}},
      {"a parent of equal time is not passed", {1, 1}, {{Push, 0}, {Push, 1}}, {0, 1}},
      {"of two equal children the right one is taken",
       {0, 5, 5, 9},
       {{Push, 0}, {Push, 1}, {Push, 2}, {Push, 3}},
       {0, 2, 1, 3}},
      {"a child of equal time is not passed going down",
       {0, 5, 5, 5},
       {{Push, 0}, {Push, 1}, {Push, 2}, {Push, 3}},
       {0, 3, 2, 1}},
      {"a lone left child of smaller time is taken", {0, 1, 2}, {{Push, 0}, {Push, 1}, {Push, 2}},
       {0, 1, 2}},
      {"a lone left child of equal time is not", {0, 1, 1}, {{Push, 0}, {Push, 1}, {Push, 2}},
       {0, 2, 1}},
      {"update pushes a voxel not in the heap, raises one that is",
       {4, 3, 2},
       {{Push, 0}, {Push, 2}, {Update, 1}, {Set, 0, 1}, {Update, 0}},
       {0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> t = c.times;
    FastMarchingHeap heap(t.data(), t.size());
    std::vector<size_t> pops;
    for (const Step& s : c.steps) {
      switch (s.op) {
        case Push: heap.Push(s.arg); break;
        case Set: t[s.arg] = s.t; break;
        case Up: heap.SiftUp(s.arg); break;
        case Down: heap.SiftDown(s.arg); break;
        case Update: heap.Update(s.arg); break;
        case Pop: pops.push_back(heap.Pop()); break;
      }
    }
    while (!heap.Empty()) pops.push_back(heap.Pop());
    EXPECT_EQ(pops, c.pops);
    EXPECT_EQ(heap.Pop(), SIZE_MAX);
  }
}

TEST(FastMarching, TimesAroundOneSeed) {
  Image3d<float> speed = Speed(7, 7, 1);
  std::string printed;
  Image3d<float> t;
  Seeds seeds{{3, 3, 0}};
  printed = Capture(std::cout, [&] { FastMarchingMethod(speed, t, seeds); });
  EXPECT_EQ(printed, "Making Room for Output Image\nInserting Seed Points\n");
  EXPECT_EQ(t.GetVoxel(3, 3, 0), 0.0f);
  for (auto p : {Vector3d<size_t>(2, 3, 0), Vector3d<size_t>(4, 3, 0), Vector3d<size_t>(3, 2, 0),
                 Vector3d<size_t>(3, 4, 0)})
    EXPECT_FLOAT_EQ(t.GetVoxel(p), 1.0f) << p;
  for (auto p : {Vector3d<size_t>(2, 2, 0), Vector3d<size_t>(4, 2, 0), Vector3d<size_t>(2, 4, 0),
                 Vector3d<size_t>(4, 4, 0)})
    EXPECT_FLOAT_EQ(t.GetVoxel(p), 1.7071068f) << p;
  // 3D: the face diagonals as in 2D, the corner from three axes.
  Image3d<float> speed3 = Speed(5, 5, 5);
  const Image3d<float> t3 = March(speed3, {{2, 2, 2}});
  EXPECT_FLOAT_EQ(t3.GetVoxel(2, 2, 3), 1.0f);
  EXPECT_FLOAT_EQ(t3.GetVoxel(3, 2, 3), 1.7071068f);
  EXPECT_FLOAT_EQ(t3.GetVoxel(3, 3, 3), SolveThreeAxes(1.7071068f, 1.7071068f, 1.7071068f, 1, 1, 1, 1));
  // A seed listed twice changes nothing.
  EXPECT_EQ(VoxelsOf(March(speed, {{3, 3, 0}, {3, 3, 0}})), VoxelsOf(t));
}

TEST(FastMarching, ResolutionAndSpeedScaleTheTimes) {
  Image3d<float> unit = Speed(9, 6, 4);
  Image3d<float> fine = Speed(9, 6, 4, 1, Resolution(2, 2, 2));
  Image3d<float> fast = Speed(9, 6, 4, 4);
  const Seeds seeds{{1, 2, 1}};
  const Image3d<float> a = March(unit, seeds), b = March(fine, seeds), c = March(fast, seeds);
  EXPECT_EQ(b.GetResolution().GetRes(), fine.GetResolution().GetRes());
  for (size_t i = 0; i < a.GetImageSize(); ++i) {
    EXPECT_FLOAT_EQ(b.GetVoxel(i), a.GetVoxel(i) / 2);
    EXPECT_FLOAT_EQ(c.GetVoxel(i), a.GetVoxel(i) / 4);
  }
  // Anisotropic spacing on a single slice: along y every step costs 0.5.
  Image3d<float> aniso = Speed(3, 9, 1, 1, Resolution(1, 2, 1));
  const Image3d<float> d = March(aniso, {{1, 0, 0}});
  for (size_t y = 0; y < 9; ++y) EXPECT_FLOAT_EQ(d.GetVoxel(1, y, 0), 0.5f * y);
}

TEST(FastMarching, ZeroSpeedAndMissingSeedsLeaveTheFarValue) {
  Image3d<float> speed = Speed(8, 5, 1);
  for (size_t y = 0; y < 5; ++y) speed.SetVoxel(4, y, 0, 0);  // a wall
  speed.SetVoxel(1, 1, 0, 0);
  const Image3d<float> t = March(speed, {{0, 2, 0}});
  for (size_t y = 0; y < 5; ++y)
    for (size_t x = 4; x < 8; ++x) EXPECT_EQ(t.GetVoxel(x, y, 0), kFar) << x << "," << y;
  EXPECT_EQ(t.GetVoxel(1, 1, 0), kFar);
  EXPECT_LT(t.GetVoxel(3, 0, 0), 10.0f);
  for (float v : March(speed, {})) EXPECT_EQ(v, kFar);
}

TEST(FastMarching, RefusesSeedsOutsideTheImage) {
  Image3d<float> speed = Speed(4, 4, 2);
  Image3d<float> t;
  t.MakeRoom(2, 2, 1);
  t.SetAllVoxels(7);
  Seeds seeds{{1, 1, 1}, {1, 4, 0}};
  ORMO_EXPECT_THROW_MSG(FastMarchingMethod(speed, t, seeds), InternalException,
                        "FastMarchingMethod: A seed lies outside the image.");
  EXPECT_EQ(t.GetSize(), Vector3d<size_t>(2, 2, 1));
  EXPECT_EQ(t.GetVoxel(3), 7.0f);
}

TEST(FastMarching, OneImageAsSpeedAndTimes) {
  Image3d<float> speed = Speed(6, 5, 1, 2);
  const Image3d<float> want = March(speed, {{2, 2, 0}});
  Seeds seeds{{2, 2, 0}};
  Capture(std::cout, [&] { FastMarchingMethod(speed, speed, seeds); });
  EXPECT_EQ(VoxelsOf(speed), VoxelsOf(want));
}

// scipy's exact Euclidean distance from one voxel on a grid of 1 x 0.5 microns per voxel. The
// first-order scheme is exact along the axes and overestimates off them: by 0.29 micron at the
// nearest diagonals and by at most 9% of the distance further out, so the tolerance is 10% of
// the distance plus 0.3 micron.
TEST(FastMarching, ApproximatesTheEuclideanDistance) {
  std::ifstream in(std::string(ORMO_TEST_DATA_DIR) + "/fast_marching_edt.txt");
  ASSERT_TRUE(in.good());
  std::string line, word;
  size_t W = 0, H = 0, sx = 0, sy = 0;
  std::vector<double> want;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    ss >> word;
    if (word == "size") ss >> W >> H;
    if (word == "seed") ss >> sx >> sy;
    if (word == "distance")
      for (double v; ss >> v;) want.push_back(v);
  }
  ASSERT_EQ(want.size(), W * H);
  Image3d<float> speed = Speed(W, H, 1, 1, Resolution(1, 2, 1));
  const Image3d<float> t = March(speed, {{sx, sy, 0}});
  double worst = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_GE(t.GetVoxel(i), want[i] - 1e-4) << i;
    EXPECT_LE(t.GetVoxel(i), want[i] * 1.1 + 0.3) << i;
    worst = std::max(worst, (t.GetVoxel(i) - want[i]) / std::max(1.0, want[i]));
  }
  EXPECT_GT(worst, 0.01);  // the scheme's error is real: the comparison is not vacuous
}

TEST(GeodesicMarch, StaysOutOfTheBoundary) {
  // A strip of five voxels in row 1, everything else forbidden: 0 .. 4 along it.
  Image3d<float> t;
  t.MakeRoom(7, 3, 1);
  t.SetResolution(Resolution(1, 1, 1));
  std::set<size_t> boundary;
  for (size_t i = 0; i < 21; ++i)
    if (!(i / 7 == 1 && i % 7 >= 1 && i % 7 <= 5)) boundary.insert(i);
  std::string printed = Capture(std::cout, [&] {
    GeodesicMarch(t, {{1, 1, 0}}, boundary, FastMarchingRoutines2D());
  });
  EXPECT_EQ(printed, "Inserting Seed Points\n");
  for (size_t x = 1; x <= 5; ++x) EXPECT_FLOAT_EQ(t.GetVoxel(x, 1, 0), float(x - 1));
  for (size_t i : boundary) EXPECT_EQ(t.GetVoxel(i), kFar) << i;
  // Around a wall the path is longer than straight; a seed inside the boundary is accepted and
  // spreads to its neighbours outside it.
  Image3d<float> v;
  v.MakeRoom(5, 5, 3);
  v.SetResolution(Resolution(1, 1, 1));
  std::set<size_t> wall;
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 4; ++y) wall.insert(v.GetIndex(2, y, z));
  Capture(std::cout, [&] { GeodesicMarch(v, {{0, 0, 1}}, wall, FastMarchingRoutines3D()); });
  EXPECT_GT(v.GetVoxel(4, 0, 1), 8.0f);
  EXPECT_EQ(v.GetVoxel(2, 1, 1), kFar);
  Capture(std::cout, [&] { GeodesicMarch(v, {{2, 1, 1}}, wall, FastMarchingRoutines3D()); });
  EXPECT_EQ(v.GetVoxel(2, 1, 1), 0.0f);
  EXPECT_FLOAT_EQ(v.GetVoxel(3, 1, 1), 1.0f);
  EXPECT_EQ(v.GetVoxel(2, 2, 1), kFar);
  Seeds outside{{5, 0, 0}};
  ORMO_EXPECT_THROW_MSG(GeodesicMarch(v, outside, wall, FastMarchingRoutines3D()),
                        InternalException, "GeodesicMarch: A seed lies outside the image.");
}

// ---- equality with the former marching ---------------------------------------------------------

// The bits of every time, so that a difference in the last place (or in a NaN) shows.
std::vector<std::uint32_t> Bits(const Image3d<float>& img) {
  std::vector<std::uint32_t> bits(img.GetImageSize());
  if (!bits.empty()) std::memcpy(bits.data(), img.begin(), bits.size() * sizeof(float));
  return bits;
}

// The first voxel where two marchings differ, for the failure message.
std::string FirstDifference(const Image3d<float>& got, const Image3d<float>& want) {
  for (size_t i = 0; i < got.GetImageSize(); ++i)
    if (std::memcmp(got.begin() + i, want.begin() + i, sizeof(float)) != 0) {
      std::ostringstream ss;
      ss.precision(9);
      ss << "voxel " << got.GetPos(i) << ": " << got.GetVoxel(i) << " != " << want.GetVoxel(i);
      return ss.str();
    }
  return "none";
}

Image3d<float> SpeedFrom(size_t x, size_t y, size_t z, Resolution res,
                         const std::function<float(size_t, size_t, size_t)>& f) {
  Image3d<float> s = Speed(x, y, z, 1, res);
  for (size_t k = 0; k < z; ++k)
    for (size_t j = 0; j < y; ++j)
      for (size_t i = 0; i < x; ++i) s.SetVoxel(i, j, k, f(i, j, k));
  return s;
}

// Speeds uniform in [lo, hi), or drawn from a few whole values when whole: equal speeds make the
// equal times whose order in the heap the former code fixed.
std::function<float(size_t, size_t, size_t)> RandomSpeed(unsigned seed, float lo, float hi,
                                                          bool whole = false) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, lo, hi, whole](size_t, size_t, size_t) {
    const float v = std::uniform_real_distribution<float>(lo, hi)(*rng);
    return whole ? std::floor(v) : v;
  };
}

// Bright balls on a dim, noisy background, as nuclei in a speed image.
std::function<float(size_t, size_t, size_t)> NucleiSpeed(size_t x, size_t y, size_t z) {
  struct Ball { float x, y, z, r; };
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<Ball> balls;
  for (int k = 0; k < 12; ++k)
    balls.push_back({u(rng) * x, u(rng) * y, u(rng) * z, 2 + 3 * u(rng)});
  auto noise = std::make_shared<std::mt19937>(5);
  return [balls, noise](size_t i, size_t j, size_t k) {
    float v = 100 + std::uniform_int_distribution<int>(0, 120)(*noise);
    for (const Ball& b : balls) {
      const float dx = i - b.x, dy = j - b.y, dz = k - b.z;
      if (dx * dx + dy * dy + dz * dz <= b.r * b.r) v += 900;
    }
    return v;
  };
}

// The cell micrograph's grey values (0 to 1) as speeds, a little above zero everywhere.
std::function<float(size_t, size_t, size_t)> MicrographSpeed() {
  const auto cell = std::make_shared<Image3d<float>>(ormo_test::CellStack<float>());
  return [cell](size_t i, size_t j, size_t k) { return 0.05f + cell->GetVoxel(i, j, k); };
}

struct MarchCase {
  const char* name;
  Vector3d<size_t> size;
  Resolution res;
  std::function<float(size_t, size_t, size_t)> speed;
  Seeds seeds;
};

std::vector<MarchCase> MarchCases() {
  const Resolution unit(1, 1, 1), aniso(1, 0.5f, 2), aniso2D(0.7f, 1.3f, 1);
  const auto zeroWall = [](size_t i, size_t j, size_t) { return i == 9 && j > 0 ? 0.0f : 1.0f; };
  const auto someNegative = [](size_t i, size_t j, size_t k) {
    return (i * 7 + j * 3 + k) % 5 == 0 ? -0.5f : 1.0f + 0.1f * float((i + 2 * j + 3 * k) % 4);
  };
  // Negative on the diagonal, where two seeds share their neighbours: a neighbour's time depends
  // on whether it hears of both seeds at once.
  const auto negativeDiagonal = [](size_t i, size_t j, size_t) { return i == j ? -1.0f : 1.0f; };
  return {
      {"random 3D, one seed", {23, 17, 11}, unit, RandomSpeed(1, 0.1f, 3), {{11, 8, 5}}},
      {"random 3D, many seeds", {20, 20, 12}, unit, RandomSpeed(2, 0.05f, 5),
       {{0, 0, 0}, {19, 19, 11}, {3, 15, 6}, {10, 2, 9}}},
      {"random 2D", {61, 47, 1}, unit, RandomSpeed(3, 0.1f, 3), {{30, 20, 0}}},
      {"nuclei 3D", {40, 36, 18}, unit, NucleiSpeed(40, 36, 18), {{20, 18, 9}}},
      {"nuclei 2D", {90, 70, 1}, unit, NucleiSpeed(90, 70, 1), {{0, 35, 0}}},
      {"anisotropic 3D", {21, 19, 13}, aniso, RandomSpeed(4, 0.2f, 2), {{4, 9, 6}}},
      {"anisotropic 2D", {33, 29, 1}, aniso2D, RandomSpeed(5, 0.2f, 2), {{16, 0, 0}}},
      {"ties: unit speed 3D", {17, 15, 9}, unit, [](size_t, size_t, size_t) { return 1.0f; },
       {{8, 7, 4}, {0, 14, 8}}},
      {"ties: few whole speeds", {19, 18, 10}, unit, RandomSpeed(6, 1, 4, true), {{9, 9, 5}}},
      {"ties: unit speed 2D", {25, 25, 1}, unit, [](size_t, size_t, size_t) { return 1.0f; },
       {{12, 12, 0}, {0, 0, 0}}},
      {"seeds on faces, edges and corners", {12, 11, 7}, unit, RandomSpeed(7, 0.3f, 2),
       {{0, 5, 3}, {11, 0, 6}, {11, 10, 0}, {6, 10, 6}, {0, 0, 0}}},
      {"seeds side by side", {12, 12, 9}, unit, [](size_t, size_t, size_t) { return 1.0f; },
       {{5, 5, 4}, {6, 5, 4}, {5, 6, 4}, {6, 6, 5}, {4, 5, 5}, {6, 4, 3}}},
      {"a seed listed twice", {14, 13, 6}, unit, RandomSpeed(8, 0.3f, 2),
       {{7, 6, 3}, {2, 2, 2}, {7, 6, 3}}},
      {"unreachable behind zero speed", {20, 12, 1}, unit, zeroWall, {{2, 6, 0}}},
      {"zero speed at random voxels", {18, 16, 8}, unit, RandomSpeed(9, -0.6f, 2, true),
       {{9, 8, 4}}},
      {"negative speeds", {11, 9, 5}, unit, someNegative, {{5, 4, 2}}},
      {"negative speeds between seeds", {8, 8, 5}, unit, negativeDiagonal,
       {{3, 4, 2}, {4, 3, 2}, {1, 2, 0}, {2, 1, 0}}},
      {"one voxel thin along y", {15, 1, 9}, unit, RandomSpeed(10, 0.5f, 2), {{7, 0, 4}}},
      {"a single row", {40, 1, 1}, unit, RandomSpeed(11, 0.5f, 2), {{13, 0, 0}}},
      {"two slices", {16, 14, 2}, unit, RandomSpeed(12, 0.5f, 2), {{8, 7, 1}}},
      {"a single voxel", {1, 1, 1}, unit, [](size_t, size_t, size_t) { return 2.0f; },
       {{0, 0, 0}}},
      {"no seed", {6, 5, 4}, unit, RandomSpeed(13, 0.5f, 2), {}},
      {"micrograph", {64, 48, 6}, unit, MicrographSpeed(), {{32, 24, 3}, {0, 0, 0}}},
  };
}

TEST(FastMarching, MatchesTheFormerMarchingBitForBit) {
  for (const MarchCase& c : MarchCases()) {
    SCOPED_TRACE(c.name);
    Image3d<float> speed = SpeedFrom(c.size.x, c.size.y, c.size.z, c.res, c.speed);
    Image3d<float> want;
    ormo_test::reference::FastMarchingMethod(speed, want, c.seeds);
    const Image3d<float> got = March(speed, c.seeds);
    EXPECT_EQ(got.GetSize(), c.size);
    EXPECT_TRUE(Bits(got) == Bits(want)) << "first difference at " << FirstDifference(got, want);
  }
}

// The former loop run on the library's public heap and routines, into out (already sized).
template <class Routines>
void MarchWithThePublicPieces(Image3d<float>& out, const Image3d<float>& speed,
                              const Seeds& seeds, Routines routines) {
  const size_t n = out.GetImageSize();
  const Vector3d<size_t> sz = out.GetSize();
  float* times = out.begin();
  FastMarchingHeap heap(times, n);
  std::vector<unsigned char> flags(n, Far);
  for (size_t i = 0; i < n; ++i) times[i] = kFar;
  for (const Vector3d<size_t>& s : seeds) {
    const size_t i = out.GetIndex(s);
    times[i] = 0;
    flags[i] = Known;
    heap.Push(i);
  }
  const Vector3d<float> r = out.GetResolution().GetRes();
  const Vector3d<float> h(1 / r.x, 1 / r.y, 1 / r.z);
  size_t neighbors[6], neighbors2[6];
  for (size_t p = heap.Pop(); p != SIZE_MAX; p = heap.Pop()) {
    flags[p] = Known;
    routines.GetNeighbours(neighbors, p, sz);
    for (size_t k = 0; k < routines.count; ++k) {
      const size_t q = neighbors[k];
      if (flags[q] == Known) continue;
      routines.GetNeighbours(neighbors2, q, sz);
      routines.UpdateVoxel(times, speed.GetVoxel(q), h, heap, flags.data(), q, neighbors2);
    }
  }
}

// Stacks are also marched with the four-neighbour routines, which read them as the former code did.
TEST(FastMarchingRoutines, RunTheFormerMarchingBitForBit) {
  const auto always = [](size_t) { return true; };
  for (const MarchCase& c : MarchCases()) {
    SCOPED_TRACE(c.name);
    const Image3d<float> speed = SpeedFrom(c.size.x, c.size.y, c.size.z, c.res, c.speed);
    const float* f = speed.begin();
    const auto speedOf = [f](size_t q) { return f[q]; };
    for (const bool four : {true, false}) {
      if (!four && c.size.z < 2) continue;
      SCOPED_TRACE(four ? "four neighbours" : "six neighbours");
      Image3d<float> got, want;
      for (Image3d<float>* t : {&got, &want}) {
        t->MakeRoom(c.size);
        t->SetResolution(c.res);
      }
      ormo_test::reference::March(want, c.seeds, four, speedOf, always);
      if (four)
        MarchWithThePublicPieces(got, speed, c.seeds, FastMarchingRoutines2D());
      else
        MarchWithThePublicPieces(got, speed, c.seeds, FastMarchingRoutines3D());
      EXPECT_TRUE(Bits(got) == Bits(want)) << "first difference at " << FirstDifference(got, want);
    }
  }
}

// Random walls, with seeds both outside and inside them, boundary indices past the image, and the
// four-neighbour routines on a stack of slices, where rows past the first slice link only back.
TEST(GeodesicMarch, MatchesTheFormerMarchingBitForBit) {
  struct Case {
    const char* name;
    Vector3d<size_t> size;
    Resolution res;
    bool fourNeighbours;
    double wallShare;
    Seeds seeds;
  };
  const std::vector<Case> cases = {
      {"3D, sparse walls", {24, 20, 12}, Resolution(1, 1, 1), false, 0.2, {{0, 0, 0}}},
      {"3D, dense walls, many seeds", {20, 18, 10}, Resolution(1, 1, 1), false, 0.45,
       {{1, 1, 1}, {18, 16, 8}, {10, 0, 5}}},
      {"3D anisotropic", {22, 17, 9}, Resolution(2, 1, 0.5f), false, 0.25, {{11, 8, 4}}},
      {"2D", {50, 40, 1}, Resolution(1, 1, 1), true, 0.3, {{25, 20, 0}, {0, 39, 0}}},
      {"2D anisotropic", {37, 31, 1}, Resolution(1, 3, 1), true, 0.2, {{0, 0, 0}}},
      {"four neighbours on a stack", {13, 11, 4}, Resolution(1, 1, 1), true, 0.2,
       {{6, 5, 2}, {0, 0, 0}}},
      {"four neighbours on a stack, no walls", {9, 7, 3}, Resolution(1, 1, 1), true, 0,
       {{4, 3, 1}}},
      {"seeds side by side, the first in the boundary", {14, 12, 8}, Resolution(1, 2, 0.5f),
       false, 0.1, {{6, 6, 4}, {7, 6, 4}, {6, 7, 4}, {7, 7, 3}, {5, 6, 3}}},
      {"no walls, ties", {15, 15, 7}, Resolution(1, 1, 1), false, 0, {{7, 7, 3}, {0, 0, 0}}},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image3d<float> got, want;
    for (Image3d<float>* t : {&got, &want}) {
      t->MakeRoom(c.size);
      t->SetResolution(c.res);
    }
    const size_t n = got.GetImageSize();
    std::bernoulli_distribution wall(c.wallShare);
    std::set<size_t> boundary{n, n + 5};  // past the image: ignored
    for (size_t i = 0; i < n; ++i)
      if (wall(rng)) boundary.insert(i);
    boundary.insert(got.GetIndex(c.seeds[0]));  // a seed in the boundary is still a seed
    ormo_test::reference::GeodesicMarch(want, c.seeds, boundary, c.fourNeighbours);
    Capture(std::cout, [&] {
      if (c.fourNeighbours)
        GeodesicMarch(got, c.seeds, boundary, FastMarchingRoutines2D());
      else
        GeodesicMarch(got, c.seeds, boundary, FastMarchingRoutines3D());
    });
    EXPECT_TRUE(Bits(got) == Bits(want)) << "first difference at " << FirstDifference(got, want);
  }
}

TEST(FastMarching, Link) {
  ormo_test::KeepAddresses(&FastMarchingMethod<float, float>, &SolveOneAxis, &SolveTwoAxes,
                           &SolveThreeAxes, &FastMarchingHeap::Push, &FastMarchingHeap::Pop,
                           &FastMarchingHeap::Update, &FastMarchingHeap::SiftUp,
                           &FastMarchingHeap::SiftDown, &FastMarchingRoutines2D::UpdateVoxel,
                           &FastMarchingRoutines3D::UpdateVoxel,
                           &GeodesicMarch<FastMarchingRoutines2D>,
                           &GeodesicMarch<FastMarchingRoutines3D>);
}

}  // namespace
