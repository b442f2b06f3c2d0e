// Diffusivity norms, the false-position root finder and the normed spacing.
#include <cmath>
#include <limits>

#include "pde/diffusivity.h"
#include "test_util.h"

using namespace ormo;

namespace {

TEST(DiffusivityNorms, ValuesAtTheirLandmarks) {
  // Arguments are multiples of lambda, so the same values are expected for each lambda: the norms
  // depend only on the ratio.
  for (float lambda : {0.5f, 1.0f, 7.0f}) {
    EXPECT_FLOAT_EQ(OriginalPMNorm(0.0f, lambda), 1.0f);
    EXPECT_FLOAT_EQ(OriginalPMNorm(lambda, lambda), 0.5f);
    // The ratio is -2, so the value is 1 / (1 + 4) = 0.2; the negative argument also shows that
    // the sign does not matter.
    EXPECT_FLOAT_EQ(OriginalPMNorm(-2 * lambda, lambda), 0.2f);
    EXPECT_FLOAT_EQ(AlternativePMNorm(0.0f, lambda), 1.0f);
    EXPECT_FLOAT_EQ(AlternativePMNorm(lambda, lambda), std::exp(-1.0f));
    EXPECT_FLOAT_EQ(TukeyNorm(0.0f, lambda), 1.0f);
    // Tukey's norm falls to zero at lambda times the square root of 5.
    const float sigma = lambda * std::sqrt(5.0f);
    EXPECT_FLOAT_EQ(TukeyNorm(sigma / 2, lambda), 0.5625f);  // (1 - 1/4)^2
    // The argument lies slightly beyond the cut-off because the outcome exactly at sigma would
    // depend on rounding.
    EXPECT_EQ(TukeyNorm(sigma * 1.001f, lambda), 0.0f);
    EXPECT_EQ(TukeyNorm(-sigma * 1.001f, lambda), 0.0f);
    for (float s : {0.3f, 1.1f, 2.0f})
      EXPECT_EQ(TukeyNorm(s * lambda, lambda), TukeyNorm(-s * lambda, lambda));
  }
  // A NaN difference gets the weight zero and so does not become a NaN diffusivity.
  EXPECT_EQ(TukeyNorm(std::numeric_limits<float>::quiet_NaN(), 1.0f), 0.0f);
}

TEST(DiffusivityNorms, CodesSelectTheNorm) {
  EXPECT_EQ(NormFromCode(0), &OriginalPMNorm<float>);
  EXPECT_EQ(NormFromCode(1), &AlternativePMNorm<float>);
  EXPECT_EQ(NormFromCode(2), &TukeyNorm<float>);
  // Codes outside 0 to 2 fall back to the norm of code 0 and do not fail.
  for (int other : {-1, 3, 7}) EXPECT_EQ(NormFromCode(other), &OriginalPMNorm<float>);
}

// Counts the evaluations of the function whose root is sought; each search has to reset it first.
int gCalls = 0;
float CountedPmfce(float x, float* p) {
  ++gCalls;
  return pmfce(x, p);
}

TEST(RegulaFalsi, StepCountsAndResults) {
  struct Row {
    float p;
    int steps;
    float root;
    float tolerance;
    bool converged;
  };
  // p = 2: the positive root of e^x = 1 + 2x; p = 1: no positive root, the step limit ends it.
  for (const Row& r : {Row{2, 4, 1.2564f, 1e-3f, true}, Row{1, 14, 0.055f, 5e-3f, false}}) {
    float p = r.p;
    gCalls = 0;
    const float x = RegulaFalsi(0.5f, 6.0f, CountedPmfce, &p, 15, 0.001f);
    // Two calls evaluate the ends of the interval and each step adds one. With the limit 15 at
    // most 14 steps are taken.
    EXPECT_EQ(gCalls - 2, r.steps) << "p = " << r.p;
    EXPECT_NEAR(x, r.root, r.tolerance) << "p = " << r.p;
    EXPECT_EQ(std::fabs(pmfce(x, &p)) <= 0.001f, r.converged) << "p = " << r.p;
  }
}

TEST(RegulaFalsi, FewIterationsAndZeroSlopes) {
  float p = 2;
  gCalls = 0;
  // A limit of 1 leaves room for no step, so only the two ends are evaluated and the upper end
  // comes back, although it is not a root.
  EXPECT_EQ(RegulaFalsi(0.5f, 6.0f, CountedPmfce, &p, 1, 0.001f), 6.0f);
  EXPECT_EQ(gCalls, 2);
  // One step is taken even when f(b) is already 0.
  auto line = [](float x, float*) { return x - 1; };
  EXPECT_FLOAT_EQ(RegulaFalsi(0, 1, line, nullptr, 15, 0.001f), 1.0f);
  // Same-sign ends: secant steps through a until the sign changes.
  EXPECT_NEAR(RegulaFalsi(2, 3, line, nullptr, 15, 1e-6f), 1.0f, 1e-5);
  // A flat function ends the search instead of dividing by zero.
  auto flat = [](float, float*) { return 1.0f; };
  // Both ends have the value 1, so the secant has no slope and the upper end is returned.
  EXPECT_EQ(RegulaFalsi(0, 1, flat, nullptr, 15, 0.001f), 1.0f);
}

TEST(RegulaFalsi, Equations) {
  float p = 4;
  // The constant of the exponential diffusivity for exponent 4.
  const float c = RegulaFalsi(0.5f, 6.0f, pmfce, &p, 15, 0.001f);
  // This is the positive root of e^x = 1 + 4x: at 2.337 both sides are about 10.35.
  EXPECT_NEAR(c, 2.337f, 2e-3);
  EXPECT_FLOAT_EQ(pmfce(1.0f, &p), (1 - std::exp(-1.0f)) - 4 * std::exp(-1.0f));
  // At x = 1 the two terms with the factor 8 cancel and e^-1 remains; at x = 0, checked next, the
  // last term vanishes and leaves 1 - 8 = -7.
  EXPECT_FLOAT_EQ(pmfce1(1.0f, &p), std::exp(-1.0f) - 8 * std::exp(-1.0f) + 8 * std::exp(-1.0f));
  EXPECT_FLOAT_EQ(pmfce1(0.0f, &p), 1 - 8);
}

template <class T>
Image3d<T> WithResolution(size_t z, Vector3d<float> res) {
  // Only the resolution and the z size matter for the spacing, so the voxel values are left unset.
  Image3d<T> img;
  img.MakeRoom(2, 2, z);
  img.SetResolution(Resolution(res));
  return img;
}

TEST(ComputeNormedSpacing, FinestAxisGetsOne) {
  Image3d<unsigned char> undefined;
  undefined.MakeRoom(3, 3, 3);
  EXPECT_EQ(ComputeNormedSpacing(undefined), Vector3d<float>(1, 1, 1));
  auto volume = WithResolution<float>(4, {2, 2, 0.5f});
  // Resolution counts voxels per length, so the largest value marks the finest axis. With (2, 2,
  // 0.5) the z spacing is 2 / 0.5 = 4.
  EXPECT_EQ(ComputeNormedSpacing(volume), Vector3d<float>(1, 1, 4));
  auto slice = WithResolution<unsigned short>(1, {1, 2, 10});
  // On a single slice z does not take part in finding the finest axis. The reference is y with 2,
  // so x gets 2 / 1 and z gets 2 / 10 = 0.2.
  EXPECT_EQ(ComputeNormedSpacing(slice), Vector3d<float>(2, 1, 0.2f));
  auto fineZ = WithResolution<double>(3, {1, 2, 10});
  // With three slices z counts, and the same resolution gives 10 / 1, 10 / 2 and 10 / 10.
  EXPECT_EQ(ComputeNormedSpacing(fineZ), Vector3d<float>(10, 5, 1));
}

TEST(Diffusivity, Link) {
  // Referring to each function makes a missing definition or template instantiation a link error.
  ormo_test::KeepAddresses(&OriginalPMNorm<float>, &AlternativePMNorm<float>, &TukeyNorm<float>,
                           &RegulaFalsi, &pmfce, &pmfce1, &NormFromCode,
                           &ComputeNormedSpacing<unsigned char>,
                           &ComputeNormedSpacing<unsigned short>, &ComputeNormedSpacing<float>,
                           &ComputeNormedSpacing<double>);
}

}  // namespace
