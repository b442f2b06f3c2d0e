// Voxel-wise front propagation (NHA_Routine) assembled by hand.
#include <gtest/gtest.h>

#include <cmath>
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
            const std::vector<float>* field, size_t radius, float curvatureWeight) {
  const bool deep = d > 1;
  auto* g = new NHA_Base(w + 2, h + 2, deep ? d + 2 : 1, 1, 1, 1);
  auto* window = new NHA_CircularNeighbourhood(g, radius);
  auto* speed = new FieldSpeed(field, g->counters.data(), WindowScale(window), curvatureWeight);
  NHA_Curvature* curvature = deep ? new NHA_Curvature3D(g, window, speed, &g->queue)
                                  : new NHA_Curvature(g, window, speed, &g->queue);
  NeighbourIndices* indices =
      deep ? static_cast<NeighbourIndices*>(new NeighbourIndices3D_6(g)) : new NeighbourIndices2D_4(g);
  auto* nb = new NHA_Neighbourhood(g, indices, new NHA_PredicateEqual<-1>, new NHA_PredicateEqual<1>);
  NHA_Initializer* ini;
  if (domain)
    ini = deep ? new NHA_DomainInitializer3D(g, init, domain) : new NHA_DomainInitializer(g, init, domain);
  else
    ini = deep ? new NHA_Initializer3D(g, init) : new NHA_Initializer(g, init);
  ResultCreator* rc = deep ? new NHA_ResultCreator3D(g) : new NHA_ResultCreator(g);
  return {std::make_unique<NHA_Routine>(g, ini, nb, speed, curvature, rc), g};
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

TEST(FlsPropagation, Link) {
  ormo_test::KeepAddresses(&NHA_Routine::Initialize, &NHA_Routine::PendingCount,
                           &NHA_Routine::HasNext, &NHA_Routine::Step);
}
