// Voxel-wise front propagation (NHA_Routine) assembled by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "exceptions.h"
#include "fls_test_util.h"
#include "levelset/fls_propagation.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::fls;
using fls_test::Peek;

namespace {

// field[i] + weight * mean-curvature term: a speed that varies in space and reacts to counters.
class FieldSpeed : public MeanCurvatureSpeedFunction {
 public:
  FieldSpeed(const std::vector<float>* field, const int* counters, float scale, float weight)
      : MeanCurvatureSpeedFunction(new NHA_MeanCurvatureForce(counters, scale), weight),
        field_(field) {}
  float Evaluate(size_t i) override { return (*field_)[i] + CurvatureTerm(i); }

 private:
  const std::vector<float>* field_;
};

// An NHA_Routine on a grid framing w x h x d image voxels (d = 1: 2D), speed field + curvature.
struct Built {
  std::unique_ptr<Routine<int>> routine;
  NHA_Base* grid;
};

Built Build(size_t w, size_t h, size_t d, const bool* init, const bool* domain,
            const std::vector<float>* field, size_t radius, float curvatureWeight,
            bool topology = false) {
  const bool deep = d > 1;
  auto* g = new NHA_Base(w + 2, h + 2, deep ? d + 2 : 1, 1, 1, 1);
  auto* window = new NHA_CircularNeighbourhood(g, radius);
  auto* speed = new FieldSpeed(field, g->counters.data(), WindowScale(window), curvatureWeight);
  NHA_Curvature* curvature = deep ? new NHA_Curvature3D(g, window, speed, &g->queue)
                                  : new NHA_Curvature(g, window, speed, &g->queue);
  NeighbourIndices* indices =
      deep ? static_cast<NeighbourIndices*>(new NeighbourIndices3D_6(g)) : new NeighbourIndices2D_4(g);
  NHA_Predicate* outside = topology ? static_cast<NHA_Predicate*>(new NHA_PredicateGreater<0>)
                                    : new NHA_PredicateEqual<1>;
  auto* nb = new NHA_Neighbourhood(g, indices, new NHA_PredicateEqual<-1>, outside);
  NHA_Initializer* ini;
  if (topology && domain)
    ini = deep ? new TP_NHA_DomainInitializer3D(g, init, domain)
               : new TP_NHA_DomainInitializer(g, init, domain);
  else if (topology)
    ini = deep ? new TP_NHA_Initializer3D(g, init) : new TP_NHA_Initializer(g, init);
  else if (domain)
    ini = deep ? new NHA_DomainInitializer3D(g, init, domain) : new NHA_DomainInitializer(g, init, domain);
  else
    ini = deep ? new NHA_Initializer3D(g, init) : new NHA_Initializer(g, init);
  ResultCreator* rc = deep ? new NHA_ResultCreator3D(g) : new NHA_ResultCreator(g);
  if (topology) {
    NHA_PointInspector* pi = deep ? new NHA_SimplePointInspector3D(g) : new NHA_SimplePointInspector(g);
    return {std::make_unique<TP_NHA_Routine>(g, ini, nb, speed, curvature, rc, pi), g};
  }
  return {std::make_unique<NHA_Routine>(g, ini, nb, speed, curvature, rc), g};
}

// Components of the object (values <= 0; 8- or 26-connected) and of the background (values
// above 0, frame included; 4- or 6-connected) over the whole grid.
std::pair<int, int> Components(const NHA_Base& g) {
  const bool deep = g.sizeZ > 1;
  std::vector<int> seen(g.total, 0);
  int object = 0, background = 0;
  std::vector<size_t> stack;
  for (size_t s = 0; s < g.total; ++s) {
    if (seen[s]) continue;
    const bool obj = g.values[s] <= 0;
    (obj ? object : background)++;
    seen[s] = 1;
    stack.assign(1, s);
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      const long x = long(i % g.sizeX), y = long((i / g.sizeX) % g.sizeY), z = long(i / g.sliceSize);
      for (long dz = -1; dz <= 1; ++dz)
        for (long dy = -1; dy <= 1; ++dy)
          for (long dx = -1; dx <= 1; ++dx) {
            const long manhattan = std::labs(dx) + std::labs(dy) + std::labs(dz);
            if (manhattan == 0 || (!deep && dz != 0) || (!obj && manhattan != 1)) continue;
            const long nx = x + dx, ny = y + dy, nz = z + dz;
            if (nx < 0 || ny < 0 || nz < 0 || nx >= long(g.sizeX) || ny >= long(g.sizeY) ||
                nz >= long(g.sizeZ))
              continue;
            const size_t n = nx + g.sizeX * (ny + g.sizeY * nz);
            if (seen[n] || (g.values[n] <= 0) != obj) continue;
            seen[n] = 1;
            stack.push_back(n);
          }
    }
  }
  return {object, background};
}

// Runs a topology-preserving routine for `steps` steps; the component counts never change and
// the propagation invariants hold after every step.
void RunPreservingTopology(Built& b, size_t steps) {
  b.routine->Initialize();
  const std::pair<int, int> start = Components(*b.grid);
  const NHA_CircularNeighbourhood& w = *fls_test::Peek::Curvature(b.routine.get())->window;
  const std::vector<bool> fives = fls_test::FivesOf(*b.grid, b.grid->values);
  for (size_t k = 0; k < steps && b.routine->HasNext(); ++k) {
    b.routine->Iterate(1);
    ASSERT_EQ(Components(*b.grid), start) << "after step " << k + 1;
    fls_test::ExpectPropagationInvariants(*b.grid, w, fives);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

std::unique_ptr<bool[]> MaskArray(size_t w, size_t h, size_t d,
                                  const std::function<bool(long, long, long)>& in) {
  std::unique_ptr<bool[]> m(new bool[w * h * d]);
  for (size_t z = 0; z < d; ++z)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) m[x + w * (y + h * z)] = in(long(x), long(y), long(z));
  return m;
}

}  // namespace

TEST(FlsPropagation, FreshAndEmptyRoutinesDoNothing) {
  const std::vector<float> field(100, 1.0f);
  bool init[16] = {};
  Built b = Build(4, 4, 1, init, nullptr, &field, 1, 0);
  EXPECT_FALSE(b.routine->HasNext());
  b.routine->Iterate(10);
  EXPECT_EQ(b.routine->iterations, 0u);
  ORMO_EXPECT_THROW_MSG(b.routine->Step(), InternalException, "Cannot pop from the empty heap!");
  b.routine->Initialize();  // empty mask: no front
  EXPECT_FALSE(b.routine->HasNext());
  const std::vector<int> before(b.grid->values);
  b.routine->Iterate(10);
  EXPECT_EQ(b.grid->values, before);
  bool full[16];
  std::fill(full, full + 16, true);
  Built f = Build(4, 4, 1, full, nullptr, &field, 1, 0);
  f.routine->Initialize();
  EXPECT_EQ(f.routine->PendingCount(), 0u);
}

TEST(FlsPropagation, SecondInitializeIsRefused) {
  const std::vector<float> field(100, 1.0f);
  bool init[16] = {};
  init[5] = true;
  Built b = Build(4, 4, 1, init, nullptr, &field, 1, 0);
  b.routine->Initialize();
  EXPECT_EQ(b.routine->PendingCount(), 1u);
  ORMO_EXPECT_THROW_MSG(b.routine->Initialize(), InternalException,
                        "The routine has already been initialized!");
  EXPECT_EQ(b.routine->PendingCount(), 1u);
}

TEST(FlsPropagation, ZeroAndNaNSpeedsMoveOutsideWithTheLongestDelay) {
  // 1e-8 waits as long but, being positive, moves inside.
  for (float s : {0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-8f}) {
    std::vector<float> field(36, s);
    bool init[16] = {};
    init[5] = init[6] = true;  // two voxels in a row of a 4 x 4 image
    Built b = Build(4, 4, 1, init, nullptr, &field, 0, 0);
    b.routine->Initialize();
    ASSERT_EQ(b.grid->queue.Size(), 2u);
    EXPECT_EQ(b.grid->queue.At(0)->priority, 8388608.0f);
    b.routine->Iterate(1);
    EXPECT_EQ(b.grid->values[(1 + 1) + 6 * (1 + 1)], s > 0 ? -1 : 1);
  }
}

TEST(FlsPropagation, GrowthStartsFromTheSettledTimeAndStopsAtTheFrame) {
  // Speed 1 everywhere, no curvature: the front floods the image in arrival order and the
  // frame stays 5.
  const std::vector<float> field(64, 1.0f);
  bool init[36] = {};
  init[0] = true;
  Built b = Build(6, 6, 1, init, nullptr, &field, 1, 0);
  b.routine->Initialize();
  fls_test::StepChecked(b.routine.get(), 1000);
  EXPECT_EQ(b.routine->iterations, 36u);
  bool mask[36];
  b.routine->Mask(mask, ResultCreator::Inside, false);
  EXPECT_TRUE(std::all_of(mask, mask + 36, [](bool v) { return v; }));
  for (size_t i : {size_t{0}, size_t{7}, size_t{63}}) EXPECT_EQ(b.grid->values[i], 5);
}

TEST(FlsPropagation, ArrivalTimesAddUp) {
  // A voxel exposed by a voxel settled at t waits t + 1 / |speed|.
  std::vector<float> field(25, 0.5f);
  bool init[9] = {};
  init[4] = true;
  Built b = Build(3, 3, 1, init, nullptr, &field, 0, 0);
  b.routine->Initialize();
  b.routine->Iterate(1);  // the centre, t = 2, exposes its four neighbours at t = 4
  ASSERT_EQ(b.grid->queue.Size(), 4u);
  for (size_t p = 0; p < 4; ++p) {
    EXPECT_EQ(b.grid->queue.At(p)->priority, 4.0f);
    EXPECT_EQ(b.grid->queue.At(p)->baseTime, 2.0f);
  }
  // Equal priorities: the first neighbour pushed (x - 1) is settled first.
  EXPECT_EQ(b.grid->queue.At(0)->index, 2u + 5 * 2 - 1);
}

// A speed field of both signs with curvature, random masks and domains, 2D and 3D: after every
// step the queue holds exactly the front, counters are exact, inside never touches outside and
// the 5 voxels stay.
TEST(FlsPropagation, InvariantsHoldAfterEveryStep) {
  struct Case {
    size_t w, h, d, radius;
    bool domain;
  };
  const Case cases[] = {{9, 7, 1, 2, false}, {8, 9, 1, 1, true}, {6, 5, 4, 1, false},
                        {5, 6, 4, 2, true}};
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    const size_t n = c.w * c.h * c.d, gridTotal = (c.w + 2) * (c.h + 2) * (c.d > 1 ? c.d + 2 : 1);
    std::unique_ptr<bool[]> init(new bool[n]), domain(new bool[n]);
    for (size_t i = 0; i < n; ++i) {
      init[i] = std::bernoulli_distribution(0.5)(rng);
      domain[i] = std::bernoulli_distribution(0.9)(rng);
    }
    std::vector<float> field(gridTotal);
    for (float& f : field) f = std::uniform_real_distribution<float>(-0.6f, 0.6f)(rng);
    Built b = Build(c.w, c.h, c.d, init.get(), c.domain ? domain.get() : nullptr, &field,
                    c.radius, 1.0f);
    b.routine->Initialize();
    fls_test::StepChecked(b.routine.get(), 3000);
    if (HasFatalFailure()) return;
  }
}

TEST(FlsTopologyPreserving, TwoGrowingDiscsNeverMerge) {
  const size_t w = 22, h = 12;
  auto init = MaskArray(w, h, 1, [](long x, long y, long) {
    return std::hypot(x - 5.0, y - 5.5) <= 2.5 || std::hypot(x - 16.0, y - 5.5) <= 2.5;
  });
  const std::vector<float> field((w + 2) * (h + 2), 1.0f);
  Built b = Build(w, h, 1, init.get(), nullptr, &field, 1, 0.2f, true);
  RunPreservingTopology(b, 1500);
  EXPECT_EQ(Components(*b.grid).first, 2);
  // The object has grown: most of the image belongs to it.
  bool mask[w * h];
  b.routine->Mask(mask, ResultCreator::InsideOrFront, false);
  EXPECT_GT(std::count(mask, mask + w * h, true), long(w * h * 3 / 4));
}

TEST(FlsTopologyPreserving, ACNeverClosesAndAVoxelNeverVanishes) {
  const size_t w = 16, h = 16;
  auto c = MaskArray(w, h, 1, [](long x, long y, long) {
    const double r = std::hypot(x - 7.5, y - 7.5);
    return r >= 3.5 && r <= 6 && !(x > 7 && std::abs(y - 7.5) < 2);
  });
  const std::vector<float> grow((w + 2) * (h + 2), 1.0f);
  Built b = Build(w, h, 1, c.get(), nullptr, &grow, 1, 0.0f, true);
  RunPreservingTopology(b, 2000);
  EXPECT_EQ(Components(*b.grid), std::make_pair(1, 1));  // still open

  auto dot = MaskArray(9, 9, 1, [](long x, long y, long) { return x == 4 && y == 4; });
  const std::vector<float> shrink(121, -1.0f);
  Built d = Build(9, 9, 1, dot.get(), nullptr, &shrink, 0, 0.0f, true);
  RunPreservingTopology(d, 50);
  EXPECT_EQ(d.grid->values[5 + 11 * 5], 0);  // still front, queued again
  EXPECT_EQ(d.routine->PendingCount(), 1u);
}

TEST(FlsTopologyPreserving, ShrinkingNeverSplitsInAVolume) {
  // A dumbbell: two balls joined by a thin bar, shrinking under curvature and negative speed.
  const size_t w = 14, h = 8, d = 8;
  auto bell = MaskArray(w, h, d, [](long x, long y, long z) {
    return std::hypot(x - 3.0, y - 3.5, z - 3.5) <= 2.6 ||
           std::hypot(x - 10.0, y - 3.5, z - 3.5) <= 2.6 || (y == 3 && z == 3);
  });
  const std::vector<float> field((w + 2) * (h + 2) * (d + 2), -0.3f);
  Built b = Build(w, h, d, bell.get(), nullptr, &field, 1, 1.0f, true);
  RunPreservingTopology(b, 1200);
  EXPECT_EQ(Components(*b.grid).first, 1);
}

TEST(FlsTopologyPreserving, AGrowingRingKeepsItsTunnel) {
  // A ring around a one-voxel hole along z grows at speed 1: the hole is never filled.
  const size_t w = 9, h = 9, d = 5;
  auto ring = MaskArray(w, h, d, [](long x, long y, long) {
    const long m = std::max(std::labs(x - 4), std::labs(y - 4));
    return m >= 1 && m <= 2;
  });
  const std::vector<float> field((w + 2) * (h + 2) * (d + 2), 1.0f);
  Built b = Build(w, h, d, ring.get(), nullptr, &field, 1, 0.0f, true);
  RunPreservingTopology(b, 1500);
  size_t open = 0;
  for (size_t z = 1; z <= d; ++z) open += b.grid->values[5 + 11 * (5 + 11 * z)] > 0;
  EXPECT_EQ(open, d);  // the only way through the grown ring
  bool mask[w * h * d];
  b.routine->Mask(mask, ResultCreator::InsideOrFront, false);
  EXPECT_GT(std::count(mask, mask + w * h * d, true), long(w * h * d / 2));
}

TEST(FlsTopologyPreserving, FrameNeighboursBlockGrowthAndTheVoxelWaitsAgain) {
  // A 3 x 1 bar in the top row of a 5 x 4 image: every mask voxel is on the border, so all
  // start on the front; growing, the frame candidates are refused.
  const size_t w = 5, h = 4;
  auto bar = MaskArray(w, h, 1, [](long x, long y, long) { return y == 0 && x >= 1 && x <= 3; });
  const std::vector<float> field((w + 2) * (h + 2), 0.5f);
  Built b = Build(w, h, 1, bar.get(), nullptr, &field, 0, 0.0f, true);
  b.routine->Initialize();
  ASSERT_EQ(b.routine->PendingCount(), 3u);
  const size_t v = 2 + 7 * 1;  // image voxel (1, 0): popped first
  EXPECT_EQ(b.grid->queue.At(0)->index, v);
  b.routine->Iterate(1);
  EXPECT_EQ(b.grid->values[v], 0);              // blocked by the frame above it
  EXPECT_EQ(b.grid->values[v - 7], 5);          // the refused frame candidate
  EXPECT_EQ(b.grid->values[v - 1], 0);          // (0, 0) joined the front
  EXPECT_EQ(b.grid->values[v + 7], 0);          // (1, 1) joined the front
  const NHA_Node* again = b.grid->queue.At(b.grid->queue.PositionOf(v));
  EXPECT_EQ(again->baseTime, 2.0f);
  EXPECT_EQ(again->priority, 4.0f);
  fls_test::StepChecked(b.routine.get(), 300);
  for (size_t x = 1; x <= w; ++x) EXPECT_NE(b.grid->values[x + 7], -1) << x;
}

TEST(FlsTopologyPreserving, ZeroSpeedRemovesSimpleVoxels) {
  auto blob = MaskArray(6, 6, 1, [](long x, long y, long) { return x >= 1 && x <= 4 && y >= 1 && y <= 4; });
  const std::vector<float> zero(64, 0.0f);
  Built b = Build(6, 6, 1, blob.get(), nullptr, &zero, 0, 0.0f, true);
  RunPreservingTopology(b, 500);
  // One voxel is left of the block, never none.
  bool mask[36];
  b.routine->Mask(mask, ResultCreator::InsideOrFront, false);
  EXPECT_EQ(std::count(mask, mask + 36, true), 1);
}

TEST(FlsPropagation, Link) {
  ormo_test::KeepAddresses(&NHA_Routine::Initialize, &NHA_Routine::PendingCount,
                           &NHA_Routine::HasNext, &NHA_Routine::Step, &TP_NHA_Routine::Step);
}
