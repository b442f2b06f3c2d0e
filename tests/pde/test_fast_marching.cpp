// Fast marching: upwind roots, the indexed heap, arrival times near a seed, resolution, zero
// speeds, refusals, agreement with scipy's Euclidean distance, and the geodesic marching.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
