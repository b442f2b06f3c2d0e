#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "registration/minimizer.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::Registration;

namespace {

template <class P>
Transformation<P> T3(P x, P y, P z) {
  Transformation<P> t;
  t.translation = Vector3d<P>(x, y, z);
  return t;
}

// A metric that records the shifts it is asked for and scores them with a given function.
template <class P, class T>
class ScriptedMetric : public ISimilarityMetric<P, T> {
 public:
  explicit ScriptedMetric(std::function<P(const Vector3d<int>&)> f)
      : ISimilarityMetric<P, T>(One(), OneRegion()), score(std::move(f)) {}
  P Compute(const Image3d<T>&, const Vector3d<int>& s) override {
    shifts.push_back(s);
    return score(s);
  }
  std::string GetName() const override { return "scripted"; }
  std::vector<Vector3d<int>> shifts;

 private:
  static const Image3d<T>& One() {
    static Image3d<T> img = [] {
      Image3d<T> i;
      i.MakeRoom(1, 1, 1);
      return i;
    }();
    return img;
  }
  static Region OneRegion() {
    Region r;
    r.size = Vector3d<size_t>(1, 1, 1);
    return r;
  }
  std::function<P(const Vector3d<int>&)> score;
};

template <class T>
std::vector<int> Xs(const std::vector<Vector3d<T>>& v) {
  std::vector<int> out;
  for (const auto& s : v) out.push_back(int(s.x));
  return out;
}

const Image3d<unsigned char> kNoImage;

}  // namespace

template <class Pair>
class MinimizerTyped : public ::testing::Test {};
using MinimizerPairs =
    ::testing::Types<std::pair<float, unsigned char>, std::pair<float, unsigned short>,
                     std::pair<double, unsigned char>, std::pair<double, unsigned short>>;
TYPED_TEST_SUITE(MinimizerTyped, MinimizerPairs);

// A blob volume displaced by a known shift is found again by every metric and both strategies.
TYPED_TEST(MinimizerTyped, RecoversAKnownShiftWithEveryMetric) {
  using P = typename TypeParam::first_type;
  using T = typename TypeParam::second_type;
  const size_t n = 20;
  Image3d<T> ref, moving;
  ref.MakeRoom(n, n, n);
  moving.MakeRoom(n, n, n);
  const int dx = 2, dy = -1, dz = 3;  // moving(p + d) = ref(p)
  auto blob = [](double x, double y, double z) {
    const double a = std::exp(-((x - 9) * (x - 9) + (y - 8) * (y - 8) + (z - 10) * (z - 10)) / 18);
    const double b = std::exp(-((x - 12) * (x - 12) + (y - 12) * (y - 12) + (z - 7) * (z - 7)) / 6);
    return std::floor(40 * a + 20 * b + 0.5 * std::sin(x + 2 * y + 3 * z) + 1);
  };
  for (size_t z = 0; z < n; ++z)
    for (size_t y = 0; y < n; ++y)
      for (size_t x = 0; x < n; ++x) {
        ref.SetVoxel(x, y, z, T(blob(double(x), double(y), double(z))));
        moving.SetVoxel(x, y, z, T(blob(double(x) - dx, double(y) - dy, double(z) - dz)));
      }
  Region r;
  r.offset = Vector3d<size_t>(5, 5, 5);
  r.size = Vector3d<size_t>(10, 10, 10);
  std::vector<std::unique_ptr<ISimilarityMetric<P, T>>> metrics;
  metrics.emplace_back(new MutualInformation<P, T>(ref, r, 64));
  metrics.emplace_back(new GeneralizedMutualInformation<P, T>(ref, r, 64));
  metrics.emplace_back(new NormalizedCorrelation<P, T>(ref, r));
  for (auto& m : metrics) {
    SCOPED_TRACE(m->GetName());
    BruteForceSearch<P, T> brute;
    Transformation<P> result;
    brute.Minimize(moving, *m, T3<P>(-4, -4, -4), T3<P>(4, 4, 4), result);
    // The moving box at offset - shift holds the reference content at shift = -d.
    EXPECT_EQ(result.translation.x, P(-dx));
    EXPECT_EQ(result.translation.y, P(-dy));
    EXPECT_EQ(result.translation.z, P(-dz));
    if (m->GetName() != "Normalized cross-correlation.") continue;
    // Descent from a nearby box centre, on the smooth correlation surface.
    GradientDescent<P, T> descent;
    Transformation<P> walked;
    descent.Minimize(moving, *m, T3<P>(-4, -2, -4), T3<P>(2, 2, 0), walked);
    EXPECT_EQ(walked.translation.x, P(-dx));
    EXPECT_EQ(walked.translation.y, P(-dy));
    EXPECT_EQ(walked.translation.z, P(-dz));
  }
}

TEST(BruteForceSearch, VisitsZOutermostXInnermostAndKeepsTheFirstOfEqualValues) {
  ScriptedMetric<double, unsigned char> m([](const Vector3d<int>&) { return 1.0; });
  BruteForceSearch<double, unsigned char> brute;
  Transformation<double> result = T3<double>(9, 9, 9);
  brute.Minimize(kNoImage, m, T3<double>(-2, 0, 0), T3<double>(2, 1, 1), result);
  ASSERT_EQ(m.shifts.size(), 20u);
  EXPECT_EQ(Xs(m.shifts),
            std::vector<int>({-2, -1, 0, 1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1, 2}));
  EXPECT_EQ(m.shifts[5].y, 1);
  EXPECT_EQ(m.shifts[5].z, 0);
  EXPECT_EQ(m.shifts[10].y, 0);
  EXPECT_EQ(m.shifts[10].z, 1);
  EXPECT_EQ(result.translation.x, -2.0);
  EXPECT_EQ(result.translation.y, 0.0);
  EXPECT_EQ(result.translation.z, 0.0);
}

TEST(BruteForceSearch, GridCasesFromTheBounds) {
  struct Case {
    double lo, hi, step;
    std::vector<int> scored;
    double best;  // the position reported for a metric that prefers the last point
  };
  const std::vector<Case> cases = {
      {0.5, 2.5, 1, {0, 1, 2}, 2.5},    // fractional bounds: truncated shifts, exact positions
      {0, 5, 2, {0, 2, 4}, 4},          // the upper bound 5 is not on the grid
      {3, 3, 1, {3}, 3},                // min equal to max: one score
      {-1.5, 0.5, 1, {-1, 0, 0}, 0.5},  // truncation toward zero
      {0, 1, 0.25, {0, 0, 0, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " step " << c.step);
    int calls = 0;
    ScriptedMetric<double, unsigned char> m([&calls](const Vector3d<int>&) { return -++calls; });
    BruteForceSearch<double, unsigned char> brute;
    brute.SetStep(T3<double>(c.step, 1, 1));
    Transformation<double> result;
    brute.Minimize(kNoImage, m, T3<double>(c.lo, 0, 0), T3<double>(c.hi, 0, 0), result);
    EXPECT_EQ(Xs(m.shifts), c.scored);
    EXPECT_EQ(result.translation.x, c.best);
  }
}

TEST(BruteForceSearch, ResultUnchangedWithoutAnImprovement) {
  BruteForceSearch<float, unsigned short> brute;
  // min above max on x: nothing is scored.
  ScriptedMetric<float, unsigned short> m([](const Vector3d<int>&) { return 0.f; });
  Transformation<float> result = T3<float>(7, 8, 9);
  brute.Minimize(Image3d<unsigned short>(), m, T3<float>(1, 0, 0), T3<float>(0, 3, 3), result);
  EXPECT_TRUE(m.shifts.empty());
  EXPECT_EQ(result.translation.x, 7.f);
  // Only NaN and the largest float: no value is below the start.
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::max()};
  ScriptedMetric<float, unsigned short> nan_metric(
      [&values](const Vector3d<int>& s) { return values[s.x]; });
  brute.Minimize(Image3d<unsigned short>(), nan_metric, T3<float>(0, 0, 0), T3<float>(1, 0, 0),
                 result);
  EXPECT_EQ(nan_metric.shifts.size(), 2u);
  EXPECT_EQ(result.translation.x, 7.f);
  EXPECT_EQ(result.translation.z, 9.f);
}

TEST(BruteForceSearch, StepAndBoundsThatWouldNeverEndAreRefused) {
  BruteForceSearch<float, unsigned char> brute;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Transformation<float>& s :
       {T3<float>(0, 1, 1), T3<float>(1, -1, 1), T3<float>(1, 1, nan), T3<float>(inf, 1, 1)}) {
    ORMO_EXPECT_THROW_MSG(brute.SetStep(s), InternalException,
                          "BruteForceSearch: Step must be positive and finite.");
  }
  EXPECT_EQ(brute.GetStep().translation.x, 1.f);
  EXPECT_EQ(brute.GetStep().translation.y, 1.f);
  brute.SetStep(T3<float>(0.5f, 2, 3));
  EXPECT_EQ(brute.GetStep().translation.z, 3.f);

  ScriptedMetric<float, unsigned char> m([](const Vector3d<int>&) { return 0.f; });
  Transformation<float> result;
  ORMO_EXPECT_THROW_MSG(
      brute.Minimize(kNoImage, m, T3<float>(0, 0, 0), T3<float>(inf, 0, 0), result),
      InternalException, "IFuncMinimizer: Bounds must be finite.");
  ORMO_EXPECT_THROW_MSG(
      brute.Minimize(kNoImage, m, T3<float>(0, -inf, 0), T3<float>(0, 0, 0), result),
      InternalException, "IFuncMinimizer: Bounds must be finite.");
  GradientDescent<float, unsigned char> descent;
  ORMO_EXPECT_THROW_MSG(
      descent.Minimize(kNoImage, m, T3<float>(0, 0, nan), T3<float>(0, 0, 0), result),
      InternalException, "IFuncMinimizer: Bounds must be finite.");
  EXPECT_TRUE(m.shifts.empty());
  // 2^24 + 0.5 steps no longer advance a float coordinate.
  brute.SetStep(T3<float>(0.5f, 1, 1));
  ORMO_EXPECT_THROW_MSG(
      brute.Minimize(kNoImage, m, T3<float>(16777216.f, 0, 0), T3<float>(16777218.f, 0, 0), result),
      InternalException, "BruteForceSearch: Step too small for the bounds.");
  // Positions beyond the int range are not truncated into it.
  ORMO_EXPECT_THROW_MSG(
      brute.Minimize(kNoImage, m, T3<float>(3e9f, 0, 0), T3<float>(3e9f, 0, 0), result),
      InternalException, "IFuncMinimizer: Shift outside the int range.");
}

TEST(GradientDescent, WalksToTheMinimumOneVoxelPerSweepInAxisOrder) {
  // A bowl at (3, -2, 1); from the middle of the box every sweep takes the best neighbour.
  auto bowl = [](const Vector3d<int>& s) {
    return double((s.x - 3) * (s.x - 3) + 2 * (s.y + 2) * (s.y + 2) + 3 * (s.z - 1) * (s.z - 1));
  };
  ScriptedMetric<double, unsigned char> m(bowl);
  GradientDescent<double, unsigned char> descent;
  Transformation<double> result;
  descent.Minimize(kNoImage, m, T3<double>(-4, -4, -4), T3<double>(4, 4, 4), result);
  EXPECT_EQ(result.translation.x, 3.0);
  EXPECT_EQ(result.translation.y, -2.0);
  EXPECT_EQ(result.translation.z, 1.0);
  // The first sweep tries -x, +x, -y, +y, -z, +z around the start (0, 0, 0).
  ASSERT_GE(m.shifts.size(), 7u);
  const std::vector<Vector3d<int>> first(m.shifts.begin() + 1, m.shifts.begin() + 7);
  const int expected[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(first[i].x, expected[i][0]);
    EXPECT_EQ(first[i].y, expected[i][1]);
    EXPECT_EQ(first[i].z, expected[i][2]);
  }
  // 1 start + 6 per sweep; the walk needs 3 + 2 + 1 moves and one last sweep.
  EXPECT_EQ(m.shifts.size(), 1u + 6u * 7u);
}

TEST(GradientDescent, StopsAtTheStartAndAtTheBounds) {
  GradientDescent<float, unsigned char> descent;
  // A strict local minimum at the midpoint: one sweep, no move.
  ScriptedMetric<float, unsigned char> bowl(
      [](const Vector3d<int>& s) { return float(s.x * s.x + s.y * s.y + s.z * s.z); });
  Transformation<float> result;
  descent.Minimize(kNoImage, bowl, T3<float>(-2, -2, -2), T3<float>(2, 2, 2), result);
  EXPECT_EQ(bowl.shifts.size(), 7u);
  EXPECT_EQ(result.translation.x, 0.f);
  // min equal to max: the start only.
  ScriptedMetric<float, unsigned char> slope([](const Vector3d<int>& s) { return float(s.x); });
  descent.Minimize(kNoImage, slope, T3<float>(5, 6, 7), T3<float>(5, 6, 7), result);
  EXPECT_EQ(slope.shifts.size(), 1u);
  EXPECT_EQ(result.translation.y, 6.f);
  // A NaN start never moves.
  ScriptedMetric<float, unsigned char> nan_start([](const Vector3d<int>& s) {
    return s.x == 0 ? std::numeric_limits<float>::quiet_NaN() : -100.f;
  });
  descent.Minimize(kNoImage, nan_start, T3<float>(-3, 0, 0), T3<float>(3, 0, 0), result);
  EXPECT_EQ(result.translation.x, 0.f);
  EXPECT_EQ(nan_start.shifts.size(), 3u);
  // A slope walks down to the lower bound and stops there.
  ScriptedMetric<float, unsigned char> down([](const Vector3d<int>& s) { return float(s.x); });
  descent.Minimize(kNoImage, down, T3<float>(-3, 0, 0), T3<float>(3, 0, 0), result);
  EXPECT_EQ(result.translation.x, -3.f);
  for (const auto& s : down.shifts) EXPECT_GE(s.x, -3);
}

TEST(GradientDescent, FractionalPositionsScoreTruncationPlusOrMinusOne) {
  // Box 0..5: start 2.5 scores shift 2, neighbours 1 and 3; moving to 3.5 keeps the fraction.
  ScriptedMetric<double, unsigned char> m(
      [](const Vector3d<int>& s) { return std::fabs(s.x - 4.0); });
  GradientDescent<double, unsigned char> descent;
  Transformation<double> result;
  descent.Minimize(kNoImage, m, T3<double>(0, 0, 0), T3<double>(5, 0, 0), result);
  EXPECT_EQ(Xs(m.shifts).front(), 2);
  EXPECT_EQ(m.shifts[1].x, 1);
  EXPECT_EQ(m.shifts[2].x, 3);
  EXPECT_EQ(result.translation.x, 4.5);
  // From -0.5 the +x neighbour scored is trunc(-0.5) + 1 = 1, the -x neighbour -1.
  ScriptedMetric<double, unsigned char> cross([](const Vector3d<int>& s) { return -double(s.x); });
  descent.Minimize(kNoImage, cross, T3<double>(-2, 0, 0), T3<double>(1, 0, 0), result);
  EXPECT_EQ(Xs(cross.shifts), std::vector<int>({0, -1, 1, -1}));
  // The new position 0.5 truncates to 0 again, and 1.5 lies beyond the bound.
  EXPECT_EQ(result.translation.x, 0.5);
}

#define ORMO_LINK_MINIMIZER_(P, T)                                                              \
  ormo_test::KeepAddresses(&BruteForceSearch<P, T>::Minimize, &BruteForceSearch<P, T>::SetStep, \
                           &BruteForceSearch<P, T>::GetStep, &GradientDescent<P, T>::Minimize);
TEST(Minimizer, LinkAllInstances) { ORMO_REGISTRATION_TYPES(ORMO_LINK_MINIMIZER_) }
