// Relative resolution factors and resolution-aware filtering along one axis.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "axis_filter_reference.h"
#include "edges/axis_filter.h"
#include "edges/edge_optimal.h"
#include "test_util.h"

using namespace ormo;

namespace {

Filter<double> Kernel(const std::vector<double>& c) {
  Filter<double> f;
  f.size = Vector3d<size_t>(c.size(), 1, 1);
  f.coefficients = new double[c.size()];
  std::copy(c.begin(), c.end(), f.coefficients);
  f.divisor = 1;
  return f;
}

// Voxel i holds i + 1, so any mix-up of positions shows.
Image3d<float> Numbered(size_t x, size_t y, size_t z, const Resolution& res = Resolution()) {
  Image3d<float> img;
  img.MakeRoom(x, y, z);
  img.SetResolution(res);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, float(i + 1));
  return img;
}

// The line sampled at position p by the routine's rule: linear interpolation when both
// neighbours lie on the line, else 0.
double Sample(const std::vector<double>& line, double p) {
  if (p < 0 || p > double(line.size() - 1)) return 0;
  const double lo = std::floor(p), hi = std::ceil(p);
  return line[size_t(lo)] + (p - lo) * (line[size_t(hi)] - line[size_t(lo)]);
}

// The expected filtering of img along axis with factor f, in double.
std::vector<double> Expected(const Image3d<float>& img, const std::vector<double>& kernel,
                             int axis, double f) {
  const Vector3d<size_t> s = img.GetSize();
  std::vector<double> out(img.GetImageSize());
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    Vector3d<size_t> p = img.GetPos(i);
    std::vector<double> line;
    for (size_t k = 0; k < s[axis]; ++k) {
      Vector3d<size_t> q = p;
      q[axis] = k;
      line.push_back(img.GetVoxel(q));
    }
    const long h = long(kernel.size() - 1) / 2;
    double acc = 0;
    for (long l = -h; l <= h; ++l) acc += kernel[size_t(h + l)] * Sample(line, double(p[axis]) + l * f);
    out[i] = acc;
  }
  return out;
}

void ExpectNear(const Image3d<float>& img, const std::vector<double>& expected) {
  for (size_t i = 0; i < img.GetImageSize(); ++i)
    ASSERT_NEAR(img.GetVoxel(i), expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << "voxel " << i;
}

}  // namespace

TEST(RelativeResolution, FactorsAreEachComponentOverTheLargest) {
  struct Case {
    Resolution res;
    Vector3d<float> factors;
  };
  const Case cases[] = {
      {Resolution(), Vector3d<float>(1, 1, 1)},
      {Resolution(3, 3, 3), Vector3d<float>(1, 1, 1)},
      {Resolution(2, 2, 1), Vector3d<float>(1, 1, 0.5f)},
      {Resolution(1, 1, 4), Vector3d<float>(0.25f, 0.25f, 1)},  // a 2D image's z takes part
      {Resolution(0.5f, 2, 1), Vector3d<float>(0.25f, 1, 0.5f)},
  };
  for (const Case& c : cases) {
    Image3d<float> f(nullptr, &c.res);
    Image3d<unsigned char> g8(nullptr, &c.res);
    Image3d<unsigned short> g16(nullptr, &c.res);
    EXPECT_EQ(GetRelativeResolution(f), c.factors);
    EXPECT_EQ(GetRelativeResolution(g8), c.factors);
    EXPECT_EQ(GetRelativeResolution(g16), c.factors);
  }
}

TEST(RelativeResolution, CheckRefusesNegativeAndNonFiniteComponents) {
  for (const Resolution& bad : {Resolution(-1, 1, 1), Resolution(1, -0.5f, 1), Resolution(1, 1, NAN),
                                Resolution(INFINITY, 1, 1), Resolution(-1, -1, -1)})
    ORMO_EXPECT_THROW_MSG(CheckResolution(bad, "Caller"), InternalException,
                          "Caller: The resolution must be positive and finite.");
  for (const Resolution& good : {Resolution(), Resolution(1e-30f, 2, 3e38f)})
    EXPECT_NO_THROW(CheckResolution(good, "Caller"));
}

TEST(ApplyFilterAlongAxis, IsAZeroPaddedCorrelationAtEqualResolution) {
  // An asymmetric kernel shows that it is not mirrored: tap 0 weights the voxel before.
  const std::vector<double> kernel = {1, 2, 3};
  for (const Resolution& res : {Resolution(), Resolution(2, 2, 2)})
    for (int axis = 0; axis < 3; ++axis) {
      Image3d<float> img = Numbered(4, 3, 5, res);
      const std::vector<double> expected = Expected(img, kernel, axis, 1.0);
      ApplyFilterAlongAxis(img, Kernel(kernel), axis);
      SCOPED_TRACE(axis);
      ExpectNear(img, expected);
      EXPECT_EQ(img.GetVoxel(1, 1, 1),
                axis == 0 ? 1 * 17 + 2 * 18 + 3 * 19 : axis == 1 ? 1 * 14 + 2 * 18 + 3 * 22 : 1 * 6 + 2 * 18 + 3 * 30);
    }
}

TEST(ApplyFilterAlongAxis, CoarserAxisSamplesBetweenVoxels) {
  // Factors (1, 1, 0.5): a 5-tap kernel along z samples k - 1, k - 0.5, k, k + 0.5, k + 1.
  Image3d<float> img = Numbered(3, 2, 6, Resolution(2, 2, 1));
  const std::vector<double> kernel = {1, 10, 100, 1000, 10000};
  const std::vector<double> expected = Expected(img, kernel, 2, 0.5);
  ApplyFilterAlongAxis(img, Kernel(kernel), 2);
  ExpectNear(img, expected);
  // The line x = 1, y = 0 reads 2, 8, 14, 20, 26, 32.
  EXPECT_FLOAT_EQ(img.GetVoxel(1, 0, 2), 1 * 8 + 10 * 11 + 100 * 14 + 1000 * 17 + 10000 * 20);
  // At the ends a position within one voxel outside reads 0, though one neighbour is inside.
  EXPECT_FLOAT_EQ(img.GetVoxel(1, 0, 0), 100 * 2 + 1000 * 5 + 10000 * 8);
  EXPECT_FLOAT_EQ(img.GetVoxel(1, 0, 5), 1 * 26 + 10 * 29 + 100 * 32);
}

TEST(ApplyFilterAlongAxis, OtherAxesLeaveTheImageUnchanged) {
  for (const int axis : {-1, 3}) {
    Image3d<float> img = Numbered(3, 3, 3);
    img.SetDescription({{"k", "v"}});
    ApplyFilterAlongAxis(img, Kernel({1, 2, 3}), axis);
    EXPECT_EQ(ormo_test::VoxelsOf(img), ormo_test::VoxelsOf(Numbered(3, 3, 3)));
  }
}

TEST(ApplyFilterAlongAxis, LinesAndKernelsAtTheirLimits) {
  // A line of one voxel at factor 0.5: only the centre tap lands on it.
  Image3d<float> single = Numbered(2, 2, 1, Resolution(2, 2, 1));
  ApplyFilterAlongAxis(single, Kernel({1, 10, 100, 1000, 10000}), 2);
  EXPECT_EQ(ormo_test::VoxelsOf(single), (std::vector<float>{100, 200, 300, 400}));

  // A constant line and a kernel summing to 1 keep the value where every tap falls inside.
  Image3d<float> constant;
  constant.MakeRoom(9, 1, 1);
  constant.SetAllVoxels(6.0f);
  ApplyFilterAlongAxis(constant, Kernel({0.25, 0.5, 0.25}), 0);
  EXPECT_EQ(ormo_test::VoxelsOf(constant), (std::vector<float>{4.5f, 6, 6, 6, 6, 6, 6, 6, 4.5f}));

  // Without coefficients there are no taps: every voxel becomes 0. A record whose other extents
  // are 0 holds no coefficients whatever its x extent says, and none is read.
  for (const Vector3d<size_t>& size : {Vector3d<size_t>(0, 0, 0), Vector3d<size_t>(5, 0, 0)}) {
    Filter<double> empty;
    empty.size = size;
    Image3d<float> img = Numbered(3, 3, 2);
    ApplyFilterAlongAxis(img, empty, 1);
    EXPECT_EQ(ormo_test::VoxelsOf(img), std::vector<float>(18, 0.0f));
  }
}

TEST(ApplyFilterAlongAxis, ResolutionsOutsideTheRuleReadNothingOutsideTheLine) {
  // A negative factor reverses the taps; a NaN factor places no tap on the line. Neither reads
  // outside the image.
  Image3d<float> reversed = Numbered(2, 2, 5, Resolution(1, 1, -1));
  const std::vector<double> expected = Expected(Numbered(2, 2, 5), {3, 2, 1}, 2, 1.0);
  ApplyFilterAlongAxis(reversed, Kernel({1, 2, 3}), 2);
  ExpectNear(reversed, expected);
  Image3d<float> nan = Numbered(2, 2, 5, Resolution(1, 1, NAN));
  ApplyFilterAlongAxis(nan, Kernel({1, 2, 3}), 2);
  for (size_t i = 0; i < nan.GetImageSize(); ++i) EXPECT_TRUE(std::isnan(nan.GetVoxel(i))) << i;
}

// ---- bit for bit against the interpolating reference ---------------------------------------

namespace {

std::vector<std::uint32_t> BitsOf(const Image3d<float>& img) {
  std::vector<std::uint32_t> bits(img.GetImageSize());
  if (!bits.empty()) std::memcpy(bits.data(), img.GetFirstVoxelAddr(), bits.size() * 4);
  return bits;
}

// Random values over many magnitudes, both signs and zeros of both signs; with specials, also
// infinities, NaN, the largest float and subnormals.
Image3d<float> Mixed(size_t x, size_t y, size_t z, unsigned seed, bool specials,
                     const Resolution& res) {
  const float kSpecials[] = {INFINITY, -INFINITY, NAN, -0.0f, 0.0f,
                             std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::denorm_min(), 1e-39f,
                             std::numeric_limits<float>::min()};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-20, 20), pick(0, 19);
  Image3d<float> img;
  img.MakeRoom(x, y, z);
  img.SetResolution(res);
  for (float& v : img) {
    const int p = pick(rng);
    v = specials && p < 10 && p % 3 == 0 ? kSpecials[p] : std::ldexp(unit(rng), exponent(rng));
    if (p == 19) v = std::round(v * 100.0f);  // integral values as from integer images
  }
  return img;
}

Filter<double> Random(size_t taps, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> c(-1.0, 1.0);
  std::vector<double> k(taps);
  for (double& v : k) v = c(rng);
  return Kernel(k);
}

}  // namespace

TEST(ApplyFilterAlongAxis, EqualsTheInterpolatingReferenceBitForBit) {
  // The detectors' kernels (Gaussians, ISEFs up to 101 taps, longer than most lines), random
  // asymmetric ones of odd and even length, one tap; lines of 1 voxel, around the 32 lines of
  // a strip, and longer than the kernels; equal, undefined and anisotropic resolutions.
  std::vector<Filter<double>> kernels;
  for (double sigma : {1.0, 2.0, 3.1249999}) kernels.push_back(detail::MakeGaussKernel(sigma, 4));
  for (double p : {1.0, 0.5, 0.1}) kernels.push_back(detail::MakeIsefKernel(p, 5));
  for (size_t taps : {1u, 3u, 4u, 7u}) kernels.push_back(Random(taps, unsigned(taps)));
  const Vector3d<size_t> sizes[] = {{5, 7, 3}, {1, 1, 1}, {1, 9, 1}, {33, 5, 4},
                                    {70, 3, 2}, {2, 31, 35}, {64, 64, 1}};
  const Resolution resolutions[] = {Resolution(), Resolution(2, 2, 2), Resolution(1, 1, 0.5f),
                                    Resolution(0.3f, 1, 1), Resolution(-1, -1, -1)};
  unsigned seed = 1;
  for (const Filter<double>& kernel : kernels)
    for (const Vector3d<size_t>& s : sizes)
      for (const Resolution& res : resolutions)
        for (bool specials : {false, true})
          for (int axis = 0; axis < 3; ++axis) {
            const Image3d<float> in = Mixed(s.x, s.y, s.z, seed++, specials, res);
            Image3d<float> ours(in), reference(in);
            ApplyFilterAlongAxis(ours, kernel, axis);
            ormo_test::ReferenceApplyFilterAlongAxis(reference, kernel, axis);
            ASSERT_EQ(BitsOf(ours), BitsOf(reference))
                << kernel.size.x << " taps, " << s << ", resolution " << res.GetRes()
                << ", axis " << axis << (specials ? ", with specials" : "");
          }
}

TEST(ApplyFilterAlongAxis, WholeVoxelTapsKeepTheInterpolationsNaNs) {
  // Today's interpolation reads v + 0 * (v - v): an infinity becomes NaN at every tap that reads
  // it, while a tap beyond the line adds a zero product that leaves the sum unchanged. A
  // non-finite coefficient turns those zero products into NaN, so it must reach them too.
  Image3d<float> img;
  img.MakeRoom(5, 1, 1);
  for (size_t i = 0; i < 5; ++i) img.SetVoxel(i, float(i + 1));
  img.SetVoxel(2, INFINITY);
  Image3d<float> reference(img);
  ApplyFilterAlongAxis(img, Kernel({0, 1, 0}), 0);
  ormo_test::ReferenceApplyFilterAlongAxis(reference, Kernel({0, 1, 0}), 0);
  EXPECT_EQ(BitsOf(img), BitsOf(reference));
  EXPECT_EQ(img.GetVoxel(0), 1.0f);
  for (size_t x : {1u, 2u, 3u}) EXPECT_TRUE(std::isnan(img.GetVoxel(x))) << x;
  EXPECT_EQ(img.GetVoxel(4), 5.0f);

  for (const double bad : {double(INFINITY), double(NAN)}) {
    Image3d<float> line;
    line.MakeRoom(4, 1, 1);
    line.SetAllVoxels(1.0f);
    Image3d<float> expected(line);
    ApplyFilterAlongAxis(line, Kernel({bad, 1, 0}), 0);
    ormo_test::ReferenceApplyFilterAlongAxis(expected, Kernel({bad, 1, 0}), 0);
    EXPECT_EQ(BitsOf(line), BitsOf(expected)) << bad;
    EXPECT_TRUE(std::isnan(line.GetVoxel(0))) << bad;  // the zero beyond the start
  }
}
