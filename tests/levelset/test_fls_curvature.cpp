// Box windows, incremental curvature counters and the mean-curvature speed terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <valarray>
#include <vector>

#include "levelset/fls_curvature.h"
#include "fls_test_util.h"
#include "test_util.h"

using namespace ormo::fls;
using fls_test::Interior;
using fls_test::Recount;

namespace {

// Checks the box window, the counters of inside voxels (-1) within it and the speed derived from
// them, first on fixed numbers and then on small random grids. The counter tests fill a grid with
// Randomise, call Compute for the start counters, then change voxel values and report through
// Update each change that touches the inside set. After each step the stored counters are compared
// with a recount. Whether a value is written before or after Update matters, and the order differs
// between the counter-only and the queue-maintaining classes.
struct GridCase {
  size_t x, y, z;
  float rx, ry, rz;
  size_t radius;
};

// Random interior values -1, 0, 1 with a few 5 voxels.
void Randomise(NHA_Grid& g, std::mt19937& rng) {
  std::uniform_int_distribution<int> v(0, 9);
  for (size_t i : Interior(g)) {
    const int r = v(rng);
    g.values[i] = r < 3 ? -1 : r < 6 ? 0 : r < 9 ? 1 : 5;
  }
}

// The counter-only class of the grid's dimension.
std::unique_ptr<NHA_CurvatureBase> CounterOnly(NHA_Grid& g, NHA_CircularNeighbourhood* window) {
  if (g.sizeZ > 1) return std::make_unique<NHA_CurvatureBase3D>(&g, window);
  return std::make_unique<NHA_CurvatureBase>(&g, window);
}

// Columns are three sizes, three resolutions and the radius. Unequal resolutions give a different
// half size per axis. Radius 0 shrinks the window to the voxel itself, so a front voxel, being 0
// and not -1, must then count 0.
const GridCase kGrids[] = {{11, 10, 1, 1, 1, 1, 2},   {9, 12, 1, 2, 1, 1, 3},
                           {8, 7, 7, 1, 1, 0.5f, 2},  {7, 8, 6, 1, 2, 1, 1},
                           {12, 10, 1, 1, 1, 1, 0}};

}  // namespace

// Expected half sizes are the radius times the axis resolution over the largest one, with halves
// going up: resolutions 1, 1, 0.5 and radius 3 give 1.5 in z, so 2, and a volume of 7 * 7 * 5 =
// 245. A grid of one slice has half size 0 in z.
TEST(FlsWindow, HalfSizesFollowTheFinestAxis) {
  struct Case {
    size_t z;
    float rx, ry, rz;
    size_t radius, hx, hy, hz, volume;
  };
  const Case cases[] = {
      {7, 10, 10, 10, 3, 3, 3, 3, 343}, {1, 10, 10, 10, 3, 3, 3, 0, 49},
      {7, 1, 1, 0.5f, 3, 3, 3, 2, 245}, {1, 2, 1, 1, 2, 2, 1, 0, 15},
      {7, 1, 1, 1, 0, 0, 0, 0, 1},      {7, 1, 4, 2, 2, 1, 2, 1, 45},
  };
  for (const Case& c : cases) {
    GridBase g(12, 10, c.z, c.rx, c.ry, c.rz);
    NHA_CircularNeighbourhood w(&g, c.radius);
    EXPECT_EQ(w.halfX, c.hx) << c.radius << " " << c.rx;
    EXPECT_EQ(w.halfY, c.hy) << c.radius << " " << c.ry;
    EXPECT_EQ(w.halfZ, c.hz) << c.radius << " " << c.rz;
    EXPECT_EQ(w.Volume(), c.volume);
    EXPECT_EQ(WindowScale(&w), 1.0f / static_cast<float>(c.volume));
  }
}

// An index is x + 12 * y + 120 * z here, and both returned ends are inclusive. For x = 1 and half
// size 3 the range is 1 to 4, because column 0 is frame. In size_t, 1 - 3 would wrap to a huge
// value, so a plain maximum with 1 cannot do the lower clip.
TEST(FlsWindow, RangesAreClippedToTheInterior) {
  GridBase g(12, 10, 7, 1, 1, 1);
  NHA_CircularNeighbourhood w(&g, 3);
  size_t f = 0, l = 0;
  w.XRange(1 + 12 * 5 + 120 * 3, f, l);  // x = 1
  EXPECT_EQ(f, 1u);
  EXPECT_EQ(l, 4u);
  w.XRange(6 + 12 * 5, f, l);
  EXPECT_EQ(f, 3u);
  EXPECT_EQ(l, 9u);
  w.YRange(6 + 12 * 8, f, l);  // y = 8, last interior row
  EXPECT_EQ(f, 5u);
  EXPECT_EQ(l, 8u);
  w.ZRange(6 + 12 * 5 + 120 * 2, f, l);
  EXPECT_EQ(f, 1u);
  EXPECT_EQ(l, 5u);
}

// The force is counter * scale - 0.5 and the speed is the force times the weight: 24 of 49 gives
// -1 / 98, doubled to -1 / 49. Half a window is the zero point, which an odd volume cannot hit, so
// 24 and 25 have opposite signs.
TEST(FlsMeanCurvature, ForceAndSpeedFromTheCounter) {
  const int counters[] = {0, 24, 25, 49};
  NHA_MeanCurvatureForce force(counters, 1.0f / 49);
  EXPECT_EQ(force.Evaluate(0), -0.5f);
  EXPECT_NEAR(force.Evaluate(1), -1.0f / 98, 1e-7);
  EXPECT_NEAR(force.Evaluate(2), 1.0f / 98, 1e-7);
  MeanCurvatureSpeedFunction speed(new NHA_MeanCurvatureForce(counters, 1.0f / 49), 2.0f);
  EXPECT_FLOAT_EQ(speed.Evaluate(3), 1.0f);
  EXPECT_NEAR(speed.Evaluate(1), -1.0f / 49, 2e-7);
}

TEST(FlsCurvature, ComputeCountsInsideVoxelsOfTheWindow) {
  std::mt19937 rng(5);
  for (const GridCase& c : kGrids) {
    NHA_Grid g(c.x, c.y, c.z, c.rx, c.ry, c.rz);
    Randomise(g, rng);
    auto* window = new NHA_CircularNeighbourhood(&g, c.radius);
    const std::unique_ptr<NHA_CurvatureBase> counter = CounterOnly(g, window);
    for (size_t i : Interior(g)) {
      counter->Compute(i);
      ASSERT_EQ(g.counters[i], Recount(g, *window, i)) << i;
    }
  }
}

// Random changes reported through the counter-only Update: every front voxel's counter stays
// equal to a recount. A voxel leaving the inside for the front is reported before it becomes
// front (the order the counter-only update needs), then counted afresh.
TEST(FlsCurvature, CounterOnlyUpdateKeepsFrontCountersExact) {
  std::mt19937 rng(11);
  for (const GridCase& c : kGrids) {
    NHA_Grid g(c.x, c.y, c.z, c.rx, c.ry, c.rz);
    Randomise(g, rng);
    auto* window = new NHA_CircularNeighbourhood(&g, c.radius);
    const std::unique_ptr<NHA_CurvatureBase> counter = CounterOnly(g, window);
    const std::vector<size_t> cells = Interior(g);
    for (size_t i : cells)
      if (g.values[i] == 0) counter->Compute(i);
    std::uniform_int_distribution<size_t> pick(0, cells.size() - 1);
    std::uniform_int_distribution<int> value(-1, 1);
    for (int step = 0; step < 600; ++step) {
      const size_t v = cells[pick(rng)];
      const int old = g.values[v], now = value(rng);
      // 5 voxels stay fixed for the whole run. An unchanged value must not be reported, since
      // Update would shift neighbouring counters for nothing.
      if (old == 5 || old == now) continue;
      if (old == -1) counter->Update(v, -1);
      g.values[v] = now;
      // The value is already -1, so v is no longer front and its own counter stays. Moves between
      // 0 and 1 need no Update, because neither value is counted.
      if (now == -1) counter->Update(v, +1);
      if (now == 0) counter->Compute(v);
      for (size_t i : cells) {
        if (g.values[i] == 0) {
          ASSERT_EQ(g.counters[i], Recount(g, *window, i)) << step;
        }
      }
    }
  }
}

// The queue-maintaining Update in the order of the propagation: the top voxel is settled, new
// front voxels are counted and queued. Every queued voxel keeps an exact counter and a node
// speed equal to a fresh evaluation.
TEST(FlsCurvature, QueueUpdateKeepsCountersAndKeysCurrent) {
  std::mt19937 rng(23);
  for (const GridCase& c : kGrids) {
    NHA_Base g(c.x, c.y, c.z, c.rx, c.ry, c.rz);
    Randomise(g, rng);
    auto* window = new NHA_CircularNeighbourhood(&g, c.radius);
    // The force gets a bare pointer to the grid's counters and so sees later changes; g.counters
    // must not be reallocated while the speed is in use.
    MeanCurvatureSpeedFunction speed(
        new NHA_MeanCurvatureForce(g.counters.data(), WindowScale(window)), 1.0f);
    std::unique_ptr<NHA_Curvature> counter;
    if (c.z > 1)
      counter = std::make_unique<NHA_Curvature3D>(&g, window, &speed, &g.queue);
    else
      counter = std::make_unique<NHA_Curvature>(&g, window, &speed, &g.queue);
    const std::vector<size_t> cells = Interior(g);
    for (size_t i : cells) {
      if (g.values[i] != 0) continue;
      counter->Compute(i);
      g.queue.Push(new NHA_Node(i, 0.0f, speed.Evaluate(i)));
    }
    std::uniform_int_distribution<size_t> pick(0, cells.size() - 1);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int step = 0; step < 400; ++step) {
      const int op = coin(rng);
      const size_t v = cells[pick(rng)];
      // Pop comes first, so the settled voxel has left the queue when Update adjusts the queued
      // ones. A positive speed moves it inside; otherwise it goes from 0 to 1 and no count
      // changes.
      if (op == 0 && !g.queue.Empty()) {
        std::unique_ptr<NHA_Node> top(g.queue.Pop());
        g.values[top->index] = top->speed > 0 ? -1 : 1;
        if (top->speed > 0) counter->Update(top->index, +1);
      } else if (op == 1 && g.values[v] == -1) {
        // With v already 0, Compute does not count it in its own window. Update must precede Push:
        // v is not queued yet, so its fresh counter is not lowered a second time.
        g.values[v] = 0;
        counter->Compute(v);
        counter->Update(v, -1);
        g.queue.Push(new NHA_Node(v, 1.0f, speed.Evaluate(v)));
      } else if (op == 2 && g.values[v] == 1) {
        g.values[v] = 0;
        counter->Compute(v);
        g.queue.Push(new NHA_Node(v, 1.0f, speed.Evaluate(v)));
      } else if (op == 3 && g.values[v] == 1) {
        g.values[v] = -1;
        counter->Update(v, +1);
      }
      for (size_t i : cells) {
        const size_t p = g.queue.PositionOf(i);
        ASSERT_EQ(p != SIZE_MAX, g.values[i] == 0);
        if (p == SIZE_MAX) continue;
        ASSERT_EQ(g.counters[i], Recount(g, *window, i)) << step;
        ASSERT_EQ(g.queue.At(p)->speed, speed.Evaluate(i));
      }
    }
  }
}

// Voxel 40 is the centre, 4 + 9 * 4, and the interior is front with nothing queued. Twelve window
// voxels lie below index 40, five in each of rows 2 and 3 and two in row 4, and their counters
// must stay 0 too.
TEST(FlsCurvature, QueueUpdateLeavesUnqueuedCountersAlone) {
  NHA_Base g(9, 9, 1, 1, 1, 1);
  auto* window = new NHA_CircularNeighbourhood(&g, 2);
  MeanCurvatureSpeedFunction speed(new NHA_MeanCurvatureForce(g.counters.data(), 1.0f), 1.0f);
  NHA_Curvature counter(&g, window, &speed, &g.queue);
  for (size_t i : Interior(g)) g.values[i] = 0;
  g.counters[40] = 7;
  counter.Update(40, +1);
  EXPECT_EQ(g.counters[40], 7);
  EXPECT_TRUE(std::all_of(g.counters.begin(), g.counters.begin() + 40, [](int n) { return n == 0; }));
}

// Labelled counters see only their own object: Compute against a recount of the same-label
// inside voxels, Update against the change of that recount at the same-label front voxels.
TEST(FlsLabCurvature, CountsAndUpdatesWithinTheLabel) {
  std::mt19937 rng(21);
  for (const GridCase& c : kGrids) {
    NHA_Grid g(c.x, c.y, c.z, c.rx, c.ry, c.rz);
    Randomise(g, rng);
    // valarray takes the value first and the count second, the reverse of vector.
    std::valarray<unsigned short> labels(static_cast<unsigned short>(0), g.total);
    std::uniform_int_distribution<int> pick(0, 2);
    const unsigned short names[3] = {1, 2, 65535};
    // Voxels of value 1 or 5 keep label 0, which no -1 voxel carries, so their expected count is
    // 0.
    for (size_t i : Interior(g))
      if (g.values[i] <= 0) labels[i] = names[pick(rng)];
    auto* window = new NHA_CircularNeighbourhood(&g, c.radius);
    std::unique_ptr<Lab_NHA_Curvature> curv(
        c.z > 1 ? new Lab_NHA_Curvature3D(&g, window, &labels) : new Lab_NHA_Curvature(&g, window, &labels));
    // Coordinates become long before subtracting, because a size_t difference would wrap for a
    // voxel on the lower side.
    auto recount = [&](size_t i) {
      const NHA_CircularNeighbourhood& w = *curv->window;
      int n = 0;
      for (size_t j : Interior(g)) {
        const long dx = long(j % g.sizeX) - long(i % g.sizeX);
        const long dy = long((j / g.sizeX) % g.sizeY) - long((i / g.sizeX) % g.sizeY);
        const long dz = long(j / g.sliceSize) - long(i / g.sliceSize);
        if (std::abs(dx) <= long(w.halfX) && std::abs(dy) <= long(w.halfY) &&
            std::abs(dz) <= long(w.halfZ))
          n += g.values[j] == -1 && labels[j] == labels[i];
      }
      return n;
    };
    for (size_t i : Interior(g)) {
      curv->Compute(i);
      ASSERT_EQ(g.counters[i], recount(i)) << i;
    }
    // A voxel of one label turns inside: only the front voxels of its label gain one.
    const std::vector<size_t> cells = Interior(g);
    for (int k = 0; k < 20; ++k) {
      const size_t v = cells[rng() % cells.size()];
      if (g.values[v] != 0) continue;
      const std::vector<int> before = g.counters;
      g.values[v] = -1;
      curv->Update(v, +1);
      for (size_t i : cells) {
        // For a front voxel of v's label, the recount differs from before[i] just when v lies in
        // its window. Other voxels keep their old counter even if their recount changed.
        const bool gains = g.values[i] == 0 && labels[i] == labels[v] && recount(i) != before[i];
        ASSERT_EQ(g.counters[i], before[i] + (gains ? 1 : 0)) << i;
      }
      curv->Update(v, -1);  // while v still reads -1, so its own counter stays
      g.values[v] = 0;
      ASSERT_EQ(g.counters, before);
    }
  }
}

TEST(FlsCurvature, Link) {
  ormo_test::KeepAddresses(&Lab_NHA_Curvature::Compute, &Lab_NHA_Curvature::Update,
                           &Lab_NHA_Curvature3D::Compute, &Lab_NHA_Curvature3D::Update);
  ormo_test::KeepAddresses(
      &NHA_CircularNeighbourhood::Volume, &NHA_CircularNeighbourhood::XRange,
      &NHA_CircularNeighbourhood::YRange, &NHA_CircularNeighbourhood::ZRange, &WindowScale,
      &NHA_CurvatureBase::Compute, &NHA_CurvatureBase::Update, &NHA_CurvatureBase3D::Compute,
      &NHA_CurvatureBase3D::Update, &NHA_Curvature::Update, &NHA_Curvature3D::Compute,
      &NHA_Curvature3D::Update, &NHA_MeanCurvatureForce::Evaluate,
      &MeanCurvatureSpeedFunction::Evaluate);
}
