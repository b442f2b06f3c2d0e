// The routine interface: driver loops, summary and read-back.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "exceptions.h"
#include "levelset/fls_routine.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::fls;

namespace {

// A routine with a fixed number of pending steps; it converges after `convergeAfter` steps and
// its step number `throwAt` throws.
class CountingRoutine : public Routine<int> {
 public:
  // The grid is handed over to the base class, which deletes it. With the SIZE_MAX defaults the
  // routine neither converges nor throws within any step count used here.
  CountingRoutine(size_t pending, size_t convergeAfter = SIZE_MAX, size_t throwAt = SIZE_MAX)
      : Routine<int>(new Grid<int>(6, 5, 1, 1, 1, 1, 5), nullptr),
        pending_(pending),
        convergeAfter_(convergeAfter),
        throwAt_(throwAt) {}
  // For tests that only read results back or check ownership: nothing is pending, so no step can
  // run.
  CountingRoutine(Grid<int>* g, ResultCreator* rc) : Routine<int>(g, rc), pending_(0) {}
  void Initialize() override {}
  size_t PendingCount() const override { return pending_; }
  bool HasNext() const override { return pending_ > 0; }
  void Step() override {
    // Throws before either counter changes, so a failed step leaves pending_ and steps_ as they
    // were. Numbering starts at 0: throwAt 2 lets two steps finish.
    if (steps_ == throwAt_) throw InternalException("step failed");
    // pending_ is unsigned and would wrap at 0, so a driver has to ask HasNext before each step.
    --pending_;
    ++steps_;
  }
  // With convergeAfter 0 this holds before the first step.
  bool Converged() const override { return steps_ >= convergeAfter_; }
  // Kept apart from the base class's iterations, so the tests can compare steps really run with
  // steps counted.
  size_t steps_ = 0;

 private:
  size_t pending_, convergeAfter_ = SIZE_MAX, throwAt_ = SIZE_MAX;
};

// Counts its own destruction.
class CountedCreator : public NHA_ResultCreator {
 public:
  CountedCreator(const Grid<int>* g, int* deaths) : NHA_ResultCreator(g), deaths_(deaths) {}
  // The counter belongs to the test and must outlive this object, since it is written during
  // destruction.
  ~CountedCreator() override { ++*deaths_; }

 private:
  int* deaths_;
};
class CountedGrid : public Grid<int> {
 public:
  explicit CountedGrid(int* deaths) : Grid<int>(6, 5, 1, 1, 1, 1, 5), deaths_(deaths) {}
  ~CountedGrid() override { ++*deaths_; }

 private:
  int* deaths_;
};

}  // namespace

TEST(FlsRoutine, IterationsCountPerformedStepsOnly) {
  struct Case {
    size_t pending, convergeAfter, budget;
    bool untilConvergence;
    size_t expected;
  };
  // Steps stop at the budget or when none are pending: 5 pending with budget 9 gives 5.
  // Convergence matters only when asked for, and is checked before each step: {5, 0, 4, true} runs
  // none, while {5, 2, 4, false} runs all 4.
  const Case cases[] = {
      {5, SIZE_MAX, 0, false, 0}, {5, SIZE_MAX, 0, true, 0},  {0, SIZE_MAX, 9, false, 0},
      {5, SIZE_MAX, 3, false, 3}, {5, SIZE_MAX, 9, false, 5}, {5, 0, 4, true, 0},
      {5, 2, 4, true, 2},         {5, 2, 4, false, 4},        {5, SIZE_MAX, 9, true, 5},
  };
  for (const Case& c : cases) {
    CountingRoutine r(c.pending, c.convergeAfter);
    if (c.untilConvergence)
      r.IterateUntilConvergence(c.budget);
    else
      r.Iterate(c.budget);
    EXPECT_EQ(r.iterations, c.expected) << c.pending << " " << c.budget;
    EXPECT_EQ(r.steps_, c.expected);
  }
  CountingRoutine twice(5);
  twice.Iterate(2);
  // A second call adds to the count instead of restarting it: 2 + 2 = 4.
  twice.Iterate(2);
  EXPECT_EQ(twice.iterations, 4u);
}

TEST(FlsRoutine, AThrowingStepIsNotCounted) {
  CountingRoutine r(5, SIZE_MAX, 2);
  ORMO_EXPECT_THROW_MSG(r.Iterate(5), InternalException, "step failed");
  // Steps 0 and 1 finish and the third throws, so the count must not advance ahead of the step.
  EXPECT_EQ(r.iterations, 2u);
}

TEST(FlsRoutine, InfoPrintsFourLines) {
  CountingRoutine fresh(0);
  EXPECT_EQ(ormo_test::Capture(std::cout, [&] { fresh.Info(); }),
            std::string(53, '=') +
                "\nTotal number of iterations: 0\nNext iteration: No\nConvergence: No\n");
  // After 3 of 4 steps one is still pending and 3 >= 3 holds, so both answers turn to Yes.
  CountingRoutine busy(4, 3);
  busy.Iterate(3);
  EXPECT_EQ(ormo_test::Capture(std::cout, [&] { busy.Info(); }),
            std::string(53, '=') +
                "\nTotal number of iterations: 3\nNext iteration: Yes\nConvergence: Yes\n");
}

TEST(FlsRoutine, ReadsBackThroughTheResultCreator) {
  auto* g = new Grid<int>(6, 5, 1, 1, 1, 1, 5);
  g->values[7] = -1;
  g->values[8] = 0;
  g->values[9] = 1;
  // The routine and its result creator must share one grid. The routine owns it from here on; g
  // stays usable only while r lives.
  CountingRoutine r(g, new NHA_ResultCreator(g));
  // The framed array itself is returned, not a copy without the frame, so image voxel 0 is at
  // index 7.
  EXPECT_EQ(r.ImplicitFunction(), g->values.data());
  EXPECT_EQ(r.ImplicitFunction()[6 + 1], -1);  // the first image voxel
  EXPECT_EQ(r.ImplicitFunction()[0], 5);
  bool mask[12];
  std::fill(mask, mask + 12, true);
  r.Mask(mask, ResultCreator::InsideOrFront, true);
  // Image voxels 0 to 3 hold -1, 0, 1 and 5. The last true is the initial fill, since the domain
  // walk skips the 5.
  EXPECT_EQ(std::vector<bool>(mask, mask + 4), (std::vector<bool>{true, true, false, true}));
  unsigned short labels[12];
  std::fill(labels, labels + 12, 4);
  r.Labels(labels, false);
  EXPECT_EQ(std::vector<unsigned short>(labels, labels + 4),
            (std::vector<unsigned short>{1, 1, 0, 4}));
  // The full walk now reaches voxel 3 and replaces the 4 left by the domain walk.
  r.Labels(labels, true);
  EXPECT_EQ(labels[3], 1);
}

TEST(FlsRoutine, OwnsGridAndResultCreatorAndCannotBeCopied) {
  // The routine deletes its grid and result creator, so a copy would lead to both being deleted
  // twice.
  static_assert(!std::is_copy_constructible_v<Routine<int>>);
  static_assert(!std::is_copy_assignable_v<Routine<int>>);
  static_assert(std::has_virtual_destructor_v<Routine<int>>);
  int deaths = 0;
  {
    auto* g = new CountedGrid(&deaths);
    // The static type is the base class, so the delete below reaches the derived parts only
    // through virtual destructors.
    Routine<int>* r = new CountingRoutine(g, new CountedCreator(g, &deaths));
    EXPECT_EQ(r->iterations, 0u);
    delete r;
  }
  // One death for the grid and one for the creator, each counted through the same integer.
  EXPECT_EQ(deaths, 2);
}

TEST(FlsRoutine, Link) {
  ormo_test::KeepAddresses(&Routine<int>::Iterate, &Routine<int>::IterateUntilConvergence,
                           &Routine<int>::ImplicitFunction, &Routine<int>::Labels,
                           &Routine<int>::Mask, &Routine<int>::Info, &Routine<int>::Converged);
}
