// Explicit diffusion filters and the estimators that reuse the explicit walk: invariants
// (constants, step edges, ramps), slow references for Perona-Malik and 2D curvature flow, the
// defaults, and the estimators on polynomials.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "pde/explicit_filters.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::VoxelsOf;

namespace {

// Builds a grey image from a function of the coordinates. The value is cast to unsigned char, so f
// has to stay within 0 to 255 or it wraps around.
Image3d<unsigned char> Grey(size_t x, size_t y, size_t z, const std::function<int(size_t, size_t, size_t)>& f) {
  Image3d<unsigned char> img;
  img.MakeRoom(x, y, z);
  for (size_t c = 0; c < z; ++c)
    for (size_t b = 0; b < y; ++b)
      for (size_t a = 0; a < x; ++a) img.SetVoxel(a, b, c, (unsigned char)f(a, b, c));
  return img;
}

// Runs a filter quietly for the given iterations and returns its output.
template <class Filter>
Image3d<float> RunFilter(Image3d<unsigned char>& in, size_t iterations,
                   const std::function<void(Filter&)>& configure = nullptr) {
  Image3d<float> out;
  // The filter is created inside the capture as well, so that output from its constructor stays
  // out of the test log.
  Capture(std::cout, [&] {
    Filter f(in, out);
    // The configuration runs after the constructor has set the defaults and before Execute, so its
    // settings replace them.
    if (configure) configure(f);
    f.SetMaximumNumberOfIterations(iterations);
    f.Execute();
  });
  return out;
}

template <class Filter>
void ExpectUnchanged(Image3d<unsigned char>& in, size_t iterations, const char* what) {
  // The input is compared after conversion to float, so a filter that leaves the image alone must
  // return exactly representable integers.
  const Image3d<float> out = RunFilter<Filter>(in, iterations);
  for (size_t i = 0; i < in.GetImageSize(); ++i)
    ASSERT_FLOAT_EQ(out.GetVoxel(i), in.GetVoxel(i)) << what << " voxel " << in.GetPos(i);
}

TEST(ExplicitFilters, ConstantImagesStayConstant) {
  for (size_t z : {1u, 4u}) {
    // All differences are zero here. The two curvature filters divide by a gradient length, so a
    // constant image also shows that a zero gradient does not produce a NaN.
    auto flat = Grey(5, 6, z, [](size_t, size_t, size_t) { return 77; });
    ExpectUnchanged<PMFilter<unsigned char, float>>(flat, 3, "PM");
    ExpectUnchanged<MCFFilter<unsigned char, float>>(flat, 3, "MCF");
    ExpectUnchanged<MCDEFilter<unsigned char, float>>(flat, 3, "MCDE");
  }
}

TEST(ExplicitFilters, TukeyKeepsAStepEdgeOfHeightTen) {
  // The conductance is 1 by default, so Tukey's norm is zero beyond about 2.24. The jump of 10
  // lies far outside, no flux crosses the edge, and the two flat sides have nothing to level.
  auto step = Grey(8, 5, 3, [](size_t x, size_t, size_t) { return x < 4 ? 20 : 30; });
  ExpectUnchanged<PMFilter<unsigned char, float>>(step, 4, "PM step");
}

TEST(ExplicitFilters, CurvatureFlowKeepsStraightLevelLines) {
  for (size_t z : {1u, 3u}) {
    // The ramp rises along x only, so the borders may be checked too: repeating the border voxel
    // bends the profile along x, but curvature flow weights that second derivative with the y and
    // z slopes, which are zero.
    auto ramp = Grey(7, 5, z, [](size_t x, size_t, size_t) { return int(10 * x); });
    ExpectUnchanged<MCFFilter<unsigned char, float>>(ramp, 3, "MCF ramp");
  }
}

TEST(ExplicitFilters, CurvatureDiffusionKeepsTheInnerRampAndLowersAPeak) {
  // The ramp is slanted and reaches 5 * 6 + 3 * 4 = 42, within the range of the voxel type.
  auto ramp = Grey(7, 5, 1, [](size_t x, size_t y, size_t) { return int(5 * x + 3 * y); });
  const Image3d<float> out = RunFilter<MCDEFilter<unsigned char, float>>(ramp, 1);
  // Only inner voxels are compared. Repeating the border values bends a slanted ramp there, so
  // border voxels do change.
  for (size_t y = 1; y + 1 < 5; ++y)
    for (size_t x = 1; x + 1 < 7; ++x)
      EXPECT_NEAR(out.GetVoxel(x, y, 0), ramp.GetVoxel(x, y, 0), 1e-4) << x << "," << y;

  // A single voxel of height 1 in a flat image; its neighbours are all lower, so smoothing has to
  // bring it down.
  auto peak = Grey(5, 5, 1, [](size_t x, size_t y, size_t) { return x == 2 && y == 2 ? 1 : 0; });
  // Conductance large enough that g is about 1: K < 0, G = 2.
  const Image3d<float> lowered = RunFilter<MCDEFilter<unsigned char, float>>(
      peak, 1, [](MCDEFilter<unsigned char, float>& f) { f.SetConductance(1e6f); });
  EXPECT_LT(lowered.GetVoxel(2, 2, 0), 1.0f);
}

// One Perona-Malik step by its definition, borders repeated.
Image3d<float> PMReference(const Image3d<unsigned char>& in, float dt, float lambda,
                           DiffusivityNorm g, Vector3d<float> h) {
  Image3d<float> out;
  out.MakeRoom(in.GetSize());
  // The sizes are signed so that x - 1 at the left border is -1 and can be clamped; an unsigned
  // value would wrap around to a huge index.
  const long X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  auto at = [&](long x, long y, long z) {
    // Clamping repeats the border voxel. The difference across the border is then zero and nothing
    // flows in or out.
    x = std::max(0L, std::min(X - 1, x));
    y = std::max(0L, std::min(Y - 1, y));
    z = std::max(0L, std::min(Z - 1, z));
    return float(in.GetVoxel(x, y, z));
  };
  for (long z = 0; z < Z; ++z)
    for (long y = 0; y < Y; ++y)
      for (long x = 0; x < X; ++x) {
        const float u = at(x, y, z);
        // The neighbours come in pairs per axis, so k / 2 selects the matching spacing: k = 3 is
        // the next voxel along y and uses hh[1].
        const float nb[6] = {at(x - 1, y, z), at(x + 1, y, z), at(x, y - 1, z),
                             at(x, y + 1, z), at(x, y, z - 1), at(x, y, z + 1)};
        const float hh[3] = {h.x, h.y, h.z};
        float s = 0;
        // A slice stops after the four neighbours in the plane. The two z entries would be the
        // voxel itself and add nothing.
        for (int k = 0; k < (Z == 1 ? 4 : 6); ++k) {
          // The spacing divides the difference once, and the quotient is used both inside the norm
          // and as the flux. With a difference of 6 and a spacing of 2, d is 3 and the sum grows
          // by 3 g(3).
          const float d = (nb[k] - u) / hh[k / 2];
          s += g(d, lambda) * d;
        }
        out.SetVoxel(x, y, z, u + dt * s);
      }
  return out;
}

TEST(ExplicitFilters, PeronaMalikMatchesItsDefinition) {
  struct Row {
    size_t z;
    int code;
    DiffusivityNorm norm;
    Resolution res;
    Vector3d<float> h;
    float dt;
  };
  // Each row names the code given to the filter, the norm the reference uses, and the spacing and
  // time step the filter should derive. Resolution (2, 1, 1) makes x the finest axis, hence the
  // spacing (1, 2, 2). Code 7 is unknown and falls back to the norm of code 0.
  const Row rows[] = {
      {1, 2, TukeyNorm<float>, Resolution(), {1, 1, 1}, 0.25f},
      {1, 0, OriginalPMNorm<float>, Resolution(2, 1, 1), {1, 2, 2}, 0.25f},
      {4, 1, AlternativePMNorm<float>, Resolution(1, 1, 0.5f), {1, 1, 2}, 1.0f / 6},
      {3, 7, OriginalPMNorm<float>, Resolution(), {1, 1, 1}, 1.0f / 6},
  };
  for (const Row& r : rows) {
    auto in = ormo_test::RandomIntegerImage<unsigned char>(6, 5, r.z, 0, 40, 11);
    // The resolution must be set before the filter runs, since no spacing is passed to it and the
    // expected values depend on h.
    in.SetResolution(r.res);
    // The start value differs from the expected 0, so the check below also fails if the
    // configuration was not called.
    int returned = -2;
    const Image3d<float> out = RunFilter<PMFilter<unsigned char, float>>(
        in, 1, [&](PMFilter<unsigned char, float>& f) {
          f.SetConductance(8);
          returned = f.SetNorm(r.code);
        });
    EXPECT_EQ(returned, 0);
    // The time steps in the table are the filter's defaults, 1/4 on a slice and 1/6 on a volume;
    // the test does not set them.
    const Image3d<float> want = PMReference(in, r.dt, 8, r.norm, r.h);
    for (size_t i = 0; i < in.GetImageSize(); ++i)
      ASSERT_NEAR(out.GetVoxel(i), want.GetVoxel(i), 1e-4) << "code " << r.code << " voxel " << i;
  }
}

TEST(ExplicitFilters, CurvatureFlowMatchesTheTwoDimensionalFormula) {
  // Small integers keep the differences exact in the reference, so the tolerance has to cover only
  // the filter's own float arithmetic.
  auto in = ormo_test::RandomIntegerImage<unsigned char>(7, 6, 1, 0, 50, 3);
  const Image3d<float> out = RunFilter<MCFFilter<unsigned char, float>>(in, 1);
  const long X = 7, Y = 6;
  auto at = [&](long x, long y) {
    return float(in.GetVoxel(std::max(0L, std::min(X - 1, x)), std::max(0L, std::min(Y - 1, y)), 0));
  };
  for (long y = 0; y < Y; ++y)
    for (long x = 0; x < X; ++x) {
      // Central differences on clamped indices: at a border one of the two values is the voxel
      // itself, so a step of 10 there gives a slope of 5.
      const double ux = (at(x + 1, y) - at(x - 1, y)) / 2.0, uy = (at(x, y + 1) - at(x, y - 1)) / 2.0;
      const double uxx = at(x + 1, y) + at(x - 1, y) - 2.0 * at(x, y);
      const double uyy = at(x, y + 1) + at(x, y - 1) - 2.0 * at(x, y);
      // The mixed derivative uses the four diagonal neighbours, which is why this filter needs
      // more than the direct neighbours along each axis.
      const double uxy = (at(x + 1, y + 1) - at(x - 1, y + 1) - at(x + 1, y - 1) + at(x - 1, y - 1)) / 4.0;
      const double g2 = ux * ux + uy * uy;
      // Where the gradient vanishes the curvature term is undefined and taken as 0. On integer
      // voxels the smallest nonzero g2 is 0.25, so the threshold catches exact zeros only.
      const double k = g2 < 1e-9 ? 0 : (ux * ux * uyy - 2 * ux * uy * uxy + uy * uy * uxx) / g2;
      // The 0.25 is the default time step of a slice.
      ASSERT_NEAR(out.GetVoxel(x, y, 0), at(x, y) + 0.25 * k, 1e-3) << x << "," << y;
    }
}

TEST(ExplicitFilters, WideStencilsStayWithEpsilonZero) {
  auto in = ormo_test::RandomIntegerImage<unsigned char>(5, 4, 3, 0, 50, 5);
  const Image3d<float> base = RunFilter<MCDEFilter<unsigned char, float>>(in, 1);
  // The step set here equals the default for a volume, 1/16, so setting it by hand must give the
  // same voxels bit for bit.
  Image3d<float> zero = RunFilter<MCDEFilter<unsigned char, float>>(
      in, 1, [](MCDEFilter<unsigned char, float>& f) { f.SetGlobalTimeStep(0.0625f); });
  EXPECT_EQ(VoxelsOf(zero), VoxelsOf(base));
  // epsilon is the function's; reach it through a filter subclass.
  struct NoEpsilon : MCFFilter<unsigned char, float> {
    NoEpsilon(Image3d<unsigned char>& i, Image3d<float>& o) : MCFFilter(i, o) {
      // The function object already exists when the constructor body runs, because the base
      // constructor has finished; only a subclass can reach the member.
      this->solverFunction->SetEpsilon(0);
    }
  };
  struct NoEpsilonDE : MCDEFilter<unsigned char, float> {
    NoEpsilonDE(Image3d<unsigned char>& i, Image3d<float>& o) : MCDEFilter(i, o) {
      // A negative epsilon is tried here and zero above, so that both take part in the comparison.
      this->solverFunction->SetEpsilon(-1);
    }
  };
  // Neither value may change the result: the outputs must equal those of the plain filters
  // exactly, without a tolerance.
  EXPECT_EQ(VoxelsOf(RunFilter<NoEpsilon>(in, 1)), VoxelsOf(RunFilter<MCFFilter<unsigned char, float>>(in, 1)));
  EXPECT_EQ(VoxelsOf(RunFilter<NoEpsilonDE>(in, 1)), VoxelsOf(base));
}

TEST(ExplicitFilters, DefaultsAndTimeStepLines) {
  auto slice = Grey(4, 4, 1, [](size_t x, size_t, size_t) { return int(x); });
  auto volume = Grey(4, 4, 3, [](size_t x, size_t, size_t) { return int(x); });
  Image3d<float> out;
  std::string printed;
  // Builds the expected log: an iteration line followed by a time step line, for iterations
  // numbered from 0. The step is passed as text because its printed form is what is compared.
  auto lines = [](size_t n, const char* step) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
      s += "Iteration No. " + std::to_string(i) + "\nTime Step: " + step + "\n";
    return s;
  };
  {
    // The pointer is declared outside the capture so that the filter outlives it: construction is
    // silenced first, then the log of Execute is captured separately.
    std::unique_ptr<PMFilter<unsigned char, float>> f;
    Capture(std::cout, [&] { f.reset(new PMFilter<unsigned char, float>(slice, out)); });
    EXPECT_EQ(f->GetConductance(), 1.0f);
    EXPECT_EQ(f->GetGlobalTimeStep(), 0.25f);
    f->SetMaximumNumberOfIterations(2);
    EXPECT_EQ(Capture(std::cout, [&] { f->Execute(); }), lines(2, "0.25"));
  }
  {
    std::unique_ptr<PMFilter<unsigned char, float>> f;
    Capture(std::cout, [&] { f.reset(new PMFilter<unsigned char, float>(volume, out)); });
    // The default step depends on the dimension: one over twice the number of axes, which is 1/4
    // for two and 1/6 for three.
    EXPECT_FLOAT_EQ(f->GetGlobalTimeStep(), 1.0f / 6);
  }
  {
    std::unique_ptr<MCFFilter<unsigned char, float>> f;
    Capture(std::cout, [&] { f.reset(new MCFFilter<unsigned char, float>(slice, out)); });
    f->SetMaximumNumberOfIterations(1);
    EXPECT_EQ(Capture(std::cout, [&] { f->Execute(); }), lines(1, "0.25"));
  }
  {
    std::unique_ptr<MCDEFilter<unsigned char, float>> f;
    Capture(std::cout, [&] { f.reset(new MCDEFilter<unsigned char, float>(volume, out)); });
    // The default conductance of this filter is 3, while PMFilter starts with 1.
    EXPECT_EQ(f->GetConductance(), 3.0f);
    EXPECT_EQ(f->SetNorm(1), 0);
    f->SetMaximumNumberOfIterations(2);
    EXPECT_EQ(Capture(std::cout, [&] { f->Execute(); }), lines(2, "0.0625"));
  }
  {
    std::unique_ptr<MCDEFilter<unsigned char, float>> f;
    Capture(std::cout, [&] { f.reset(new MCDEFilter<unsigned char, float>(slice, out)); });
    // On a slice the default step is 1/8, twice the 1/16 of the volume above.
    EXPECT_EQ(f->GetGlobalTimeStep(), 0.125f);
  }
}

TEST(GradientMagnitudeEstimator, SquaredCentralDifferencesOverTwoH) {
  Image3d<float> img;
  img.MakeRoom(5, 4, 1);
  // The image is linear in x and quadratic in y, so the contribution of each axis can be tested by
  // itself.
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 5; ++x) img.SetVoxel(x, y, 0, float(x) + 10 * float(y * y));
  GradientMagnitudeEstimator<float> e(img);
  e.SetSpacing(1, 1, 1);
  // The upper axis is exclusive: (0, 1) covers x alone and (1, 2) below covers y alone.
  e.SetLowerAndUpperDim(0, 1);  // x only: u = x there
  e.ComputeUpdateData();
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 1; x + 1 < 5; ++x) EXPECT_FLOAT_EQ(e.GetUpdate()[img.GetIndex(x, y, 0)], 2.0f);
  EXPECT_FLOAT_EQ(e.GetUpdate()[0], 0.5f);  // (0 - 1)^2 / 2 at the mirrored border
  // The root replaces the stored values in place, so it is taken after the squared values have
  // been checked.
  e.ApplySqrt();
  EXPECT_FLOAT_EQ(e.GetUpdate()[img.GetIndex(2, 1, 0)], std::sqrt(2.0f));
  // y only, spacing 2: ((10 (y+1)^2 - 10 (y-1)^2))^2 / 4 at inner rows.
  e.SetLowerAndUpperDim(1, 2);
  e.SetSpacing(1, 2, 1);
  // Computing again overwrites the roots stored above, so the update holds squared values once
  // more.
  e.ComputeUpdateData();
  // Row 1 has the difference 10 * 4 - 10 * 0 = 40 and the divisor 2 * 2, so the value is 1600 / 4
  // = 400.
  EXPECT_FLOAT_EQ(e.GetUpdate()[img.GetIndex(3, 1, 0)], 40.0f * 40.0f / 4);
  Image3d<float> copy;
  e.CopyToImage(copy);
  EXPECT_EQ(copy.GetSize(), img.GetSize());
  EXPECT_FLOAT_EQ(copy.GetVoxel(3, 1, 0), 400.0f);
  // An image has three axes, so an exclusive upper end of 4 is refused at once. The range (0, 3)
  // below is accepted even for a slice and fails only when the update is computed.
  ORMO_EXPECT_THROW_MSG(e.SetLowerAndUpperDim(0, 4), InternalException,
                        "GradientMagnitudeEstimator::SetLowerAndUpperDim: Invalid axis range.");
  // Three axes on a single slice would read past the four-entry list.
  e.SetLowerAndUpperDim(0, 3);
  ORMO_EXPECT_THROW_MSG(e.ComputeUpdateData(), InternalException,
                        "ExplicitSchemeFunction::ComputeUpdateData: The stencil lists fewer "
                        "neighbours than the update reads.");
}

TEST(SpatialDerivatives, FourthOrderIsExactForCubics) {
  Image3d<float> img;
  img.MakeRoom(7, 6, 5);
  // The test function has degree 3. A central difference of fourth order is exact for polynomials
  // up to degree 4, so only rounding remains.
  auto f = [](float x, float y, float z) { return x * x * x - 2 * y * y + 0.5f * z * z * z; };
  for (size_t z = 0; z < 5; ++z)
    for (size_t y = 0; y < 6; ++y)
      for (size_t x = 0; x < 7; ++x) img.SetVoxel(x, y, z, f(x, y, z));
  SpatialDerivatives<float> d(img);
  d.SetSpacing(1, 1, 1);
  // The caller owns the result arrays and must size them to the image; the estimator gets only
  // their addresses, so they have to outlive its computation.
  std::valarray<float> dx(img.GetImageSize()), dy(img.GetImageSize()), dz(img.GetImageSize());
  // Without array pointers the computation must refuse to start, since it would have nowhere to
  // write.
  ORMO_EXPECT_THROW_MSG(d.ComputeUpdateData(), InternalException,
                        "SpatialDerivatives::ComputeUpdateData: An output array is missing or too "
                        "short.");
  d.SetArrayPointers(&dx, &dy, &dz);
  d.ComputeUpdateData();
  // The derivatives go to the three arrays, so the usual update array stays empty.
  EXPECT_EQ(d.GetUpdate().size(), 0u);
  // The stencil reaches two voxels to each side, so only voxels at least two away from the borders
  // see the true polynomial. In this size z = 2 is the only such slice.
  for (size_t z = 2; z + 2 < 5; ++z)
    for (size_t y = 2; y + 2 < 6; ++y)
      for (size_t x = 2; x + 2 < 7; ++x) {
        const size_t i = img.GetIndex(x, y, z);
        // At (2, 3, 2) the expected values are 3 * 4 = 12 along x, -4 * 3 = -12 along y and 1.5 *
        // 4 = 6 along z.
        EXPECT_NEAR(dx[i], 3.0f * x * x, 1e-3);
        EXPECT_NEAR(dy[i], -4.0f * y, 1e-3);
        EXPECT_NEAR(dz[i], 1.5f * z * z, 1e-3);
      }
  // Three axes on a single slice would read twelve entries of the eight-entry list.
  Image3d<float> flat;
  flat.MakeRoom(5, 5, 1);
  // The arrays are long enough here, so the failure below comes from the stencil check and not
  // from the missing output check above.
  std::valarray<float> a(flat.GetImageSize()), b(flat.GetImageSize()), c(flat.GetImageSize());
  SpatialDerivatives<float> s(flat);
  s.SetArrayPointers(&a, &b, &c);
  s.SetLowerAndUpperDim(0, 3);
  ORMO_EXPECT_THROW_MSG(s.ComputeUpdateData(), InternalException,
                        "ExplicitSchemeFunction::ComputeUpdateData: The stencil lists fewer "
                        "neighbours than the update reads.");
}

TEST(ExplicitFilters, Link) {
  // Member addresses make the linker require these instantiations, also for functions that no test
  // in this group calls directly.
  ormo_test::KeepAddresses(
      &PMFilter<unsigned char, float>::SetNorm, &PMFilter<unsigned char, float>::GetConductance,
      &PMFilter<unsigned char, float>::SetConductance, &MCDEFilter<unsigned char, float>::SetNorm,
      &MCDEFilter<unsigned char, float>::GetConductance,
      &MCDEFilter<unsigned char, float>::SetConductance,
      &PMFilterFunction<float>::ComputeUpdate, &PMFilterFunction<float>::SetNorm,
      &MCFFilterFunction<float>::ComputeUpdate, &MCDEFilterFunction<float>::ComputeUpdate,
      &MCDEFilterFunction<float>::SetNorm, &GradientMagnitudeEstimator<float>::ApplySqrt,
      &GradientMagnitudeEstimator<float>::CopyToImage,
      &GradientMagnitudeEstimator<float>::SetLowerAndUpperDim,
      &SpatialDerivatives<float>::SetArrayPointers, &SpatialDerivatives<float>::ComputeUpdate);
  Image3d<unsigned char> in;
  in.MakeRoom(3, 3, 1);
  Image3d<float> out;
  // MCFFilter has no setter in the list above, so creating one takes the place of an address and
  // requires its constructor to link.
  Capture(std::cout, [&] { MCFFilter<unsigned char, float> f(in, out); });
}

}  // namespace
