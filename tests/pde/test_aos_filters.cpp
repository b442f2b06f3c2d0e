// The AOS diffusion filters: constants stay, the mean is kept, the parameters' rules (norm codes,
// TV exponent and beta, the exponential constant, the pre-smoothing switch).
#include <cmath>
#include <memory>
#include <numeric>
#include <sstream>
#include <vector>

#include "pde/aos_filters.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::VoxelsOf;

namespace {

// Writes the value to every voxel after MakeRoom has set the size.
Image3d<unsigned char> Constant(size_t x, size_t y, size_t z, unsigned char v) {
  Image3d<unsigned char> img;
  img.MakeRoom(x, y, z);
  for (auto& p : img) p = v;
  return img;
}

// Builds the filter on the heap so that construction can happen inside the lambda whose console
// output is swallowed. Execute takes no images, so the filter works on the two passed here, and
// both must outlive it.
template <class Filter, class IN>
std::unique_ptr<Filter> Make(Image3d<IN>& in, Image3d<float>& out) {
  std::unique_ptr<Filter> f;
  Capture(std::cout, [&] { f.reset(new Filter(in, out)); });
  return f;
}

// Sets the number of iterations and runs the filter without letting its progress lines into the
// test output.
template <class Filter>
void RunQuiet(Filter& f, size_t iterations) {
  f.SetMaximumNumberOfIterations(iterations);
  Capture(std::cout, [&] { f.Execute(); });
}

TEST(AOSFilters, ConstantImagesStayConstant) {
  // One slice and three slices, so that both a flat image and a real volume are covered.
  for (size_t z : {1u, 3u}) {
    auto in = Constant(6, 5, z, 90);
    Image3d<float> a, b, c;
    auto pm = Make<AOSPMFilter<unsigned char, float>>(in, a);
    pm->SetConductance(4);
    RunQuiet(*pm, 2);
    auto tv = Make<AOSTVFilter<unsigned char, float>>(in, b);
    // With beta = 1 the diffusivity on flat ground is 1 / sqrt(0 + 1) = 1, which keeps the line
    // systems well conditioned and allows the tight tolerance below.
    tv->SetBeta(1);
    RunQuiet(*tv, 2);
    auto cl = Make<AOSCLMCFilter<unsigned char, float>>(in, c);
    RunQuiet(*cl, 2);
    for (const Image3d<float>* out : {&a, &b, &c})
      for (float v : *out) ASSERT_NEAR(v, 90.0f, 1e-3) << "z = " << z;
    // TV's default beta gives g = 1000 on flat ground: line matrices with a condition near 4e4,
    // whose single-precision solves keep the constant only to about 1e-3 relative.
    Image3d<float> d;
    auto stiff = Make<AOSTVFilter<unsigned char, float>>(in, d);
    RunQuiet(*stiff, 2);
    // 0.09 is 1e-3 of the value 90, the relative accuracy named above.
    for (float v : d) ASSERT_NEAR(v, 90.0f, 0.09f) << "z = " << z;
  }
}

// The start value 0.0 makes accumulate add in double; a float start would round after every voxel.
double Mean(const Image3d<float>& img) {
  return std::accumulate(img.begin(), img.end(), 0.0) / double(img.GetImageSize());
}

TEST(AOSFilters, SmoothKeepingTheMean) {
  auto in = ormo_test::RandomIntegerImage<unsigned char>(9, 8, 3, 0, 200, 21);
  // The z axis gets a different resolution from x and y, so the mean must also hold with unequal
  // spacing.
  in.SetResolution(Resolution(1, 1, 0.5f));
  double want = 0;
  for (auto v : in) want += v;
  want /= double(in.GetImageSize());
  Image3d<float> a, b, c;
  auto pm = Make<AOSPMFilter<unsigned char, float>>(in, a);
  pm->SetConductance(20);
  RunQuiet(*pm, 2);
  EXPECT_GT(pm->Globality(), 0.05f);
  auto tv = Make<AOSTVFilter<unsigned char, float>>(in, b);
  RunQuiet(*tv, 2);
  EXPECT_GT(tv->Globality(), 0.05f);
  auto cl = Make<AOSCLMCFilter<unsigned char, float>>(in, c);
  cl->SetConductance(20);
  RunQuiet(*cl, 2);
  EXPECT_GT(cl->Globality(), 0.05f);
  // The tolerance is relative, a thousandth of the input mean, since the filters solve in single
  // precision.
  for (const Image3d<float>* out : {&a, &b, &c}) EXPECT_NEAR(Mean(*out), want, 1e-3 * want);
}

TEST(AOSPMFilter, NormCodes) {
  auto in = ormo_test::RandomIntegerImage<unsigned char>(7, 6, 1, 0, 100, 4);
  // Each call uses a new filter and a new output image, so no run starts from the result or the
  // norm of another.
  auto run = [&](int code, int* returned) {
    Image3d<float> out;
    auto f = Make<AOSPMFilter<unsigned char, float>>(in, out);
    f->SetConductance(10);
    EXPECT_EQ(f->GetConductance(), 10.0f);
    *returned = f->SetNorm(code);
    RunQuiet(*f, 1);
    return VoxelsOf(out);
  };
  // Starting at -1 means that a 0 seen below was really returned by SetNorm.
  int r0 = -1, r7 = -1, r2 = -1;
  const auto zero = run(0, &r0), seven = run(7, &r7), tukey = run(2, &r2);
  EXPECT_EQ(r0, 0);
  EXPECT_EQ(r7, 0);
  EXPECT_EQ(r2, 0);
  // Code 7 gives the same voxels as code 0 and the same return value, so the caller gets no sign
  // that the code was not a distinct norm. Code 2 must differ, or the comparison would prove
  // nothing.
  EXPECT_EQ(zero, seven);
  EXPECT_NE(zero, tukey);
  // The default norm is code 0.
  Image3d<float> out;
  auto f = Make<AOSPMFilter<unsigned char, float>>(in, out);
  f->SetConductance(10);
  EXPECT_EQ(f->GetGlobalTimeStep(), 5.0f);
  RunQuiet(*f, 1);
  // SetNorm was not called on this filter, so equal voxels show which norm applies by default.
  EXPECT_EQ(VoxelsOf(out), zero);
}

// Exposes the diffusivity the filter computed and the estimator's raw measure.
template <class Base>
struct Exposed : Base {
  using Base::Base;
  // Returns a copy, so a result stays valid when the filter overwrites its diffusivity image
  // later.
  std::vector<float> G() const { return {std::begin(*this->diffusivity), std::end(*this->diffusivity)}; }
  // The estimator writes its measure into the diffusivity image, which is why G can return it.
  // ComputeDiffusivity replaces it with the final values, so the measure has to be fetched first.
  std::vector<float> Measure() {
    this->gradientEstimator->ComputeUpdateData();
    return G();
  }
  // Members of a class template are compiled only when used, so Exposed also works for a base
  // without a blur as long as nobody calls this.
  LODGaussianBlur<float, float>& Blur() { return *this->blur; }
};

TEST(AOSTVFilter, ExponentAndBetaRules) {
  auto in = ormo_test::RandomIntegerImage<unsigned char>(6, 5, 1, 0, 30, 8);
  Image3d<float> out;
  auto f = Make<Exposed<AOSTVFilter<unsigned char, float>>>(in, out);
  EXPECT_EQ(f->GetExponent(), 1.0f);
  EXPECT_FLOAT_EQ(f->GetBeta(), 1e-6f);
  // Setting the exponent p also resets beta to 1e-6 to the power 1 / p, which is 0.001 for p = 2.
  f->SetExponent(2);
  EXPECT_FLOAT_EQ(f->GetBeta(), powf(1e-6f, 0.5f));
  EXPECT_NEAR(f->GetBeta(), 0.001f, 1e-7);
  // The dependence runs one way: setting beta leaves the exponent at 2.
  f->SetBeta(0.5f);
  EXPECT_EQ(f->GetExponent(), 2.0f);
  EXPECT_EQ(f->GetBeta(), 0.5f);
  struct Row {
    float p, beta;
    std::function<float(float)> g;
  };
  // Exponents 1 and 2 have their own formulas. The general one, shown with p = 3, raises to p / 2
  // = 1.5 and adds 1e-6 to the denominator.
  const Row rows[] = {
      {1, 0.25f, [](float s) { return 1 / sqrtf(s + 0.25f); }},
      {2, 0.5f, [](float s) { return 1 / (s + 0.5f); }},
      {3, 0.1f, [](float s) { return 1 / (powf(s + 0.1f, 1.5f) + 1e-6f); }},
  };
  for (const Row& r : rows) {
    // The exponent must come first, because SetExponent would overwrite a beta set before it.
    f->SetExponent(r.p);
    f->SetBeta(r.beta);
    // s is a copy of the measure, taken before ComputeDiffusivity writes g over it, so each voxel
    // can be checked against its formula.
    const auto s = f->Measure();
    f->ComputeDiffusivity();
    const auto g = f->G();
    for (size_t i = 0; i < s.size(); ++i) ASSERT_FLOAT_EQ(g[i], r.g(s[i])) << "p = " << r.p;
  }
}

TEST(AOSCLMCFilter, ConstantAndSmoothingSwitch) {
  // u = 2x: the measure is (2 * 2)^2 / 2 = 8 at inner voxels; with lambda^2 = 8 and exponent 4,
  // g = 1 - exp(-C / (1 + 1e-6)), so C can be read back.
  Image3d<unsigned char> ramp;
  // Three neighbouring columns differ by 2 each, so the central difference at inner voxels is the
  // same everywhere.
  ramp.MakeRoom(6, 4, 1);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 6; ++x) ramp.SetVoxel(x, y, 0, (unsigned char)(2 * x));
  Image3d<float> out;
  auto f = Make<Exposed<AOSCLMCFilter<unsigned char, float>>>(ramp, out);
  EXPECT_EQ(f->GetConductance(), 5.0f);
  EXPECT_EQ(f->GetExponent(), 4.0f);
  EXPECT_EQ(f->GetSigma(), 1.0f);
  // The time step of the blur follows sigma as sigma * sigma / 2: 0.5 for sigma 1, and 2 for sigma
  // 2.
  EXPECT_EQ(f->Blur().GetGlobalTimeStep(), 0.5f);
  f->SetSigma(2);
  EXPECT_EQ(f->GetSigma(), 2.0f);
  EXPECT_EQ(f->Blur().GetGlobalTimeStep(), 2.0f);
  // Sigma 0 switches the smoothing off. Otherwise the blur would alter the ramp, and the measure
  // would no longer be the known 8.
  f->SetSigma(0);
  f->SetConductance(std::sqrt(8.0f));
  EXPECT_EQ(Capture(std::cout, [&] { f->ComputeDiffusivity(); }), "");  // no blur run
  // Voxel (2, 1, 0) has neighbours on both sides in x and y, so the border does not affect its
  // measure.
  const float g = f->G()[ramp.GetIndex(2, 1, 0)];
  EXPECT_NEAR(-std::log(1 - g), 2.337f, 2e-3);
  // Without smoothing the output still holds the input values, because computing the diffusivity
  // does not touch it.
  EXPECT_EQ(VoxelsOf(out), std::vector<float>(ramp.begin(), ramp.end()));

  // With smoothing the blur runs in place inside every iteration, printing its own line.
  f->SetSigma(1);
  std::string printed = Capture(std::cout, [&] { f->ComputeDiffusivity(); });
  // One line means the blur made a single iteration.
  EXPECT_EQ(printed, "Iteration No. 0\n");
  // The blur works on the output image itself, so computing the diffusivity now changes the voxels
  // that the next step starts from.
  EXPECT_NE(VoxelsOf(out), std::vector<float>(ramp.begin(), ramp.end()));
}

TEST(AOSCLMCFilter, SpacingReachesEstimatorAndBlur) {
  auto in = Constant(4, 4, 3, 1);
  in.SetResolution(Resolution(2, 2, 1));
  Image3d<float> out;
  auto f = Make<Exposed<AOSCLMCFilter<unsigned char, float>>>(in, out);
  // Half the resolution along z means twice the distance between slices, so (2, 2, 1) becomes a
  // spacing of (1, 1, 2).
  EXPECT_EQ(f->GetSpacing(), Vector3d<float>(1, 1, 2));
  EXPECT_EQ(f->Blur().GetSpacing(), Vector3d<float>(1, 1, 2));
  f->SetSpacing(3, 2, 1);
  // An explicit spacing must be passed on as given; a blur left at the old values would smooth
  // with different distances from the rest of the filter.
  EXPECT_EQ(f->Blur().GetSpacing(), Vector3d<float>(3, 2, 1));
}

TEST(AOSFilters, Link) {
  // Taking the addresses of these members forces their definitions to be instantiated and linked
  // for the pixel types named.
  ormo_test::KeepAddresses(&AOSPMFilter<unsigned char, float>::PrepareDiagonals,
                           &AOSPMFilter<unsigned char, float>::SetNorm,
                           &AOSTVFilter<unsigned char, float>::ComputeDiffusivity,
                           &AOSTVFilter<unsigned short, float>::SetExponent,
                           &AOSTVFilter<float, float>::SetBeta,
                           &AOSCLMCFilter<unsigned char, float>::ComputeDiffusivity,
                           &AOSCLMCFilter<unsigned char, float>::SetSigma);
  Image3d<unsigned short> in16;
  in16.MakeRoom(3, 3, 1);
  Image3d<float> in32, o1, o2;
  in32.MakeRoom(3, 3, 1);
  // The returned filter is dropped at once. Building it is enough to require the constructor and
  // destructor for this input type.
  Make<AOSTVFilter<unsigned short, float>>(in16, o1);
  Make<AOSTVFilter<float, float>>(in32, o2);
}

}  // namespace
