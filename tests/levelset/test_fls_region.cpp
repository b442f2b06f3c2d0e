// Region statistics, their convergence test and the region speeds.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "levelset/fls_region.h"
#include "test_util.h"

using namespace ormo::fls;

namespace {

// A mean-curvature force of constant value.
struct FixedForce : MeanCurvatureForce {
  explicit FixedForce(float k) : k(k) {}
  float Evaluate(size_t) override { return k; }
  float k;
};

}  // namespace

TEST(FlsObjectStatistics, AddRemoveAndRefresh) {
  ObjectStatistics s;
  s.Refresh();
  EXPECT_EQ(s.avg, 0.0f);
  EXPECT_EQ(s.var, 0.0f);
  for (float v : {1.0f, 2.0f, 3.0f, 6.0f}) s.Add(v);
  EXPECT_EQ(s.size, 4u);
  EXPECT_DOUBLE_EQ(s.Sum(), 12.0);
  EXPECT_DOUBLE_EQ(s.SumSquares(), 50.0);
  EXPECT_EQ(s.avg, 0.0f);  // only Refresh moves the mean
  s.Refresh();
  EXPECT_FLOAT_EQ(s.avg, 3.0f);
  EXPECT_FLOAT_EQ(s.var, 3.5f);  // population variance
  EXPECT_FLOAT_EQ(s.avgChange, 3.0f);
  EXPECT_FLOAT_EQ(s.changeVariation, 3.0f);
  s.Remove(6.0f);
  s.Refresh();
  EXPECT_FLOAT_EQ(s.avg, 2.0f);
  EXPECT_FLOAT_EQ(s.var, 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(s.avgChange, 1.0f);
  EXPECT_FLOAT_EQ(s.TakeChangeVariation(), 5.0f);  // 3 + |1 - 3|
  EXPECT_EQ(s.changeVariation, 0.0f);
  for (float v : {1.0f, 2.0f, 3.0f}) s.Remove(v);
  s.Refresh();
  EXPECT_EQ(s.size, 0u);
  EXPECT_EQ(s.avg, 0.0f);
  EXPECT_EQ(s.var, 0.0f);
  EXPECT_EQ(s.Sum(), 0.0);
}

// Float sums stop growing near 2^24 units; the record must not.
TEST(FlsObjectStatistics, LongSumsKeepTheirPrecision) {
  ObjectStatistics s;
  const size_t n = 20000000;
  for (size_t i = 0; i < n; ++i) s.Add(i % 2 ? 0.7f : 0.1f);
  s.Refresh();
  EXPECT_NEAR(s.avg, 0.4f, 1e-6);
  EXPECT_NEAR(s.var, 0.09f, 1e-5);
}

// Constant regions have exactly zero variance (never a small negative one, which made the
// Gaussian energy NaN), and so does a region whose last differing voxel left.
TEST(FlsObjectStatistics, ConstantRegionsHaveZeroVariance) {
  for (float v : {0.1f, 0.3f, 0.7f, 1.0f, 123.456f}) {
    ObjectStatistics s;
    for (int i = 0; i < 100001; ++i) s.Add(v);
    s.Refresh();
    EXPECT_EQ(s.avg, v);
    EXPECT_EQ(s.var, 0.0f) << v;
    s.Add(2 * v);
    s.Remove(2 * v);
    s.Refresh();
    EXPECT_EQ(s.var, 0.0f) << v;
  }
  // A constant region whose first voxel (a different value) left: the double sums of these
  // counts leave the variance a rounding residue below 0, which must read as 0.
  struct Case {
    float v;
    int count;
  };
  for (const Case& c : {Case{0.1f, 53}, Case{0.7f, 69}, Case{123.456f, 37}}) {
    ObjectStatistics s;
    s.Add(0.0f);
    for (int i = 0; i < c.count; ++i) s.Add(c.v);
    s.Remove(0.0f);
    s.Refresh();
    EXPECT_EQ(s.var, 0.0f) << c.v;
  }
}

TEST(FlsObjectManager, RecordsAndMoves) {
  const std::vector<float> I = {0.5f, 1.0f, 2.0f, 4.0f};
  ObjectManager m(I.data());
  ASSERT_EQ(m.objects.size(), 1u);
  EXPECT_EQ(m.totalChange, 10.0f);
  EXPECT_EQ(m.countdown, 2);
  EXPECT_EQ(m.ObjectLabel(0), 1);
  EXPECT_EQ(m.ObjectLabel(12345), 1);
  EXPECT_THROW(m.MoveToObject(0), std::out_of_range);  // no object record yet
  EXPECT_EQ(m.objects.at(0).size, 0u);                 // and nothing changed
  m.AddToBackground(0);
  m.AddToBackground(1);
  m.AddToObject(2);
  m.AddToObject(3);
  m.MoveToObject(1);
  m.MoveToBackground(3);
  EXPECT_EQ(m.objects.at(0).size, 2u);
  EXPECT_DOUBLE_EQ(m.objects.at(0).Sum(), 4.5);
  EXPECT_EQ(m.objects.at(1).size, 2u);
  EXPECT_DOUBLE_EQ(m.objects.at(1).SumSquares(), 5.0);
  m.UpdateStatistics();
  EXPECT_FLOAT_EQ(m.ObjectDeviation(0), 0.5f - 1.5f);
  EXPECT_FLOAT_EQ(m.BackgroundDeviation(0), 0.5f - 2.25f);
  EXPECT_FLOAT_EQ(m.ObjectSquaredDeviation(3), 2.5f * 2.5f);
  EXPECT_FLOAT_EQ(m.BackgroundSquaredDeviation(1), 1.25f * 1.25f);
  // var: object 0.25, background 3.0625.
  EXPECT_FLOAT_EQ(m.ObjectEnergy(3), std::log(0.25f) + 6.25f / 0.25f);
  EXPECT_FLOAT_EQ(m.BackgroundEnergy(2), std::log(3.0625f) + 0.0625f / 3.0625f);
}

TEST(FlsObjectManager, LabelledRecords) {
  const std::vector<float> I = {1, 2, 3, 4, 5};
  const std::vector<unsigned short> labels = {0, 7, 7, 65535, 3};
  LabObjectManager m(I.data(), labels.data());
  for (size_t i = 0; i < I.size(); ++i) {
    EXPECT_EQ(m.ObjectLabel(i), labels[i]);
    if (labels[i]) m.AddToObject(i);
    else m.AddToBackground(i);
  }
  ASSERT_EQ(m.objects.size(), 4u);
  m.UpdateStatistics();
  EXPECT_FLOAT_EQ(m.objects.at(7).avg, 2.5f);
  EXPECT_FLOAT_EQ(m.objects.at(65535).avg, 4.0f);
  EXPECT_FLOAT_EQ(m.ObjectDeviation(4), 0.0f);
  EXPECT_FLOAT_EQ(m.BackgroundDeviation(4), 4.0f);
  EXPECT_EQ(m.ObjectEnergy(3), 0.0f);  // a one-voxel object has variance 0
}

// Updates run once at Initialize and once per step; the measure is taken at every second update
// and the test holds only between them, so convergence shows after an even number of steps.
TEST(FlsObjectManager, ConvergenceSequence) {
  const std::vector<float> I = {0.2f, 0.8f, 0.5f};
  ObjectManager m(I.data());
  m.AddToBackground(0);
  m.AddToObject(1);
  m.UpdateStatistics();  // Initialize
  EXPECT_EQ(m.countdown, 1);
  EXPECT_EQ(m.totalChange, 10.0f);
  EXPECT_FALSE(m.HasConverged());
  m.UpdateStatistics();  // step 1: means stand still, but the first update moved them from 0
  EXPECT_EQ(m.countdown, 2);
  EXPECT_FLOAT_EQ(m.totalChange, 0.2f + 0.8f + 0.2f + 0.8f);
  EXPECT_FALSE(m.HasConverged());
  m.UpdateStatistics();  // step 2
  EXPECT_FALSE(m.HasConverged());
  m.UpdateStatistics();  // step 3
  EXPECT_EQ(m.totalChange, 0.0f);
  EXPECT_FALSE(m.HasConverged());  // countdown is 2
  m.UpdateStatistics();  // step 4
  EXPECT_TRUE(m.HasConverged());
  // A mean alternating between two values counts as settled; a mean that starts moving does not.
  m.MoveToObject(2);
  m.UpdateStatistics();
  m.UpdateStatistics();
  m.MoveToBackground(2);
  m.UpdateStatistics();
  EXPECT_GT(m.totalChange, 0.0f);
  m.UpdateStatistics();
  EXPECT_FALSE(m.HasConverged());
  m.totalChange = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(m.HasConverged());
  m.totalChange = FLT_EPSILON;
  EXPECT_FALSE(m.HasConverged());
}

TEST(FlsObjectManager, PrintStatisticsRestoresThePrecision) {
  const std::vector<float> I = {0.3f, 0.1f, 0.2f};
  const std::vector<unsigned short> labels = {0, 65535, 65535};
  LabObjectManager m(I.data(), labels.data());
  m.AddToBackground(0);
  m.AddToObject(1);
  m.AddToObject(2);
  m.UpdateStatistics();
  const std::streamsize before = std::cout.precision(4);
  const std::string out = ormo_test::Capture(std::cout, [&] { m.PrintStatistics(); });
  EXPECT_EQ(out,
            "Object 0: size = 1, avg = 0.300000011920929, var = 0\n"
            "Object 65535: size = 2, avg = 0.150000005960464, var = 0.00250000017695129\n");
  EXPECT_EQ(std::cout.precision(), 4);
  std::cout.precision(before);
}

TEST(FlsRegionSpeed, ChanVeseAndRoussonDericheTerms) {
  const std::vector<float> I = {0.0f, 1.0f, 2.0f, 4.0f};
  ObjectManager m(I.data());
  m.AddToBackground(0);
  m.AddToBackground(1);
  m.AddToObject(2);
  m.AddToObject(3);
  m.UpdateStatistics();  // background 0.5 / 0.25, object 3 / 1
  struct Case {
    float k, w, in, out;
  };
  for (const Case& c : {Case{0.25f, 2.0f, 1.0f, 1.0f}, Case{-0.5f, 1.0f, 0.0f, 0.0f},
                        Case{0.1f, 0.0f, 3.0f, 0.5f}}) {
    ChanVeseSpeedFunction cv(new FixedForce(c.k), c.w, &m, c.in, c.out);
    for (size_t i = 0; i < I.size(); ++i) {
      const float expected =
          c.w * c.k - c.in * (I[i] - 3.0f) * (I[i] - 3.0f) + c.out * (I[i] - 0.5f) * (I[i] - 0.5f);
      EXPECT_FLOAT_EQ(cv.Evaluate(i), expected) << i;
    }
  }
  RoussonDericheSpeedFunction rd(new FixedForce(0.5f), 2.0f, &m);
  for (size_t i = 0; i < I.size(); ++i) {
    const float d1 = std::log(1.0f) + (I[i] - 3.0f) * (I[i] - 3.0f) / 1.0f;
    const float d0 = std::log(0.25f) + (I[i] - 0.5f) * (I[i] - 0.5f) / 0.25f;
    EXPECT_FLOAT_EQ(rd.Evaluate(i), 1.0f - d1 + d0) << i;
  }
  // An empty object has mean 0 and variance 0: the object term is inside_weight * I^2 and its
  // energy 0.
  ObjectManager empty(I.data());
  empty.AddToBackground(1);
  empty.AddToObject(2);
  empty.MoveToBackground(2);
  empty.UpdateStatistics();
  ChanVeseSpeedFunction cv(new FixedForce(0.0f), 1.0f, &empty, 2.0f, 0.0f);
  EXPECT_FLOAT_EQ(cv.Evaluate(3), -2.0f * 16.0f);
  RoussonDericheSpeedFunction flat(new FixedForce(0.0f), 1.0f, &empty);
  const float e0 = empty.BackgroundEnergy(3);
  EXPECT_FALSE(std::isnan(e0));
  EXPECT_FLOAT_EQ(flat.Evaluate(3), e0);
}

TEST(FlsRegion, Link) {
  ormo_test::KeepAddresses(&ObjectManager::UpdateStatistics, &ObjectManager::HasConverged,
                           &ObjectManager::PrintStatistics, &ObjectStatistics::Refresh,
                           &LabObjectManager::ObjectLabel, &ChanVeseSpeedFunction::Evaluate,
                           &RoussonDericheSpeedFunction::Evaluate);
}
