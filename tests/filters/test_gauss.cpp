/*
 * Checks a separable Gaussian filter and the pieces it is built from: the kernel maker, the
 * filtering of one strided line in place, and the two image functions on top. Expected values come
 * from a plain reference in double written here from the definition, from stored scipy results and
 * from numbers worked out by hand. RandomValues supplies input, ReferenceLine filters one line,
 * and ReferenceGauss chains it over x, y and z without converting in between. Integer voxels store
 * truncated results, so comparisons with the reference truncate too. Several refusal tests also
 * confirm that the data keep their values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <valarray>
#include <vector>

#include "filters/gauss.h"
#include "key_value_fixture.h"
#include "in_place_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ValuesOf;

namespace {

// Gauss and SimpleGauss build their kernels through the same check, so their tests expect this
// text as well.
const char kInvalid[] = "MakeGaussFilter1D: invalid input values.";
const char kLineRange[] =
    "ApplyGauss1D: result of the Gaussian filter can't be represented by this voxel type.";

// Draws from [lo, hi) and rounds down, so the values are whole numbers that convert exactly to the
// voxel types used: an upper bound of 256 still gives at most 255 for bytes. The fixed seed makes
// a failure repeatable.
std::vector<double> RandomValues(size_t n, double lo, double hi, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = std::floor(dist(gen));
  return v;
}

// Wraps caller-chosen coefficients, which need not be symmetric, normalised or of odd length. The
// array is allocated with new[] and handed over to the filter; the divisor is left as the
// constructor set it.
Filter<double> MakeKernel(const std::vector<double>& c) {
  Filter<double> f;
  f.size = Vector3d<size_t>(c.size(), 1, 1);
  f.coefficients = new double[c.size()];
  for (size_t i = 0; i < c.size(); ++i) f.coefficients[i] = c[i];
  return f;
}

// Filters line (start, n, stride) of v from the definition, the line continued by its end values.
void ReferenceLine(std::vector<double>& v, size_t start, size_t n, size_t stride,
                   const std::vector<double>& c) {
  // The line is copied first, so that results already computed do not feed into the sums of later
  // voxels.
  std::vector<double> line(n), out(n);
  for (size_t k = 0; k < n; ++k) line[k] = v[start + k * stride];
  // The tap at index size / 2 lies on the voxel itself. With 4 taps h is 2, so two taps fall
  // before the voxel and one after it.
  const long h = long(c.size() / 2);
  for (long k = 0; k < long(n); ++k) {
    double s = 0;
    // Signed arithmetic is needed because k + i - h can be negative: at k = 0 with h = 2 the first
    // tap asks for index -2 and gets element 0. The coefficients are applied in stored order, not
    // reversed.
    for (long i = 0; i < long(c.size()); ++i)
      s += c[i] * line[std::min(std::max(k + i - h, 0L), long(n) - 1)];
    out[k] = s;
  }
  for (size_t k = 0; k < n; ++k) v[start + k * stride] = out[k];
}

// Normalised Gaussian coefficients of radius ceil(width * sigma), built independently.
std::vector<double> GaussCoefficients(double sigma, double width) {
  const int r = int(std::ceil(width * sigma));
  std::vector<double> c(2 * r + 1);
  for (int i = -r; i <= r; ++i) c[i + r] = std::exp(-(i * i) / (2 * sigma * sigma));
  // The centre counts once and each further tap twice, for its mirror image. Dividing by this sum
  // makes the coefficients add up to 1.
  double s = c[r];
  for (int i = 1; i <= r; ++i) s += 2 * c[r + i];
  for (double& x : c) x /= s;
  return c;
}

// All three passes in double, no conversion in between.
std::vector<double> ReferenceGauss(std::vector<double> v, const Vector3d<size_t>& s,
                                   const double (&sigma)[3], double width) {
  // A zero sigma skips its axis. GaussCoefficients could not handle it, as the exponent would
  // become 0 / 0. Lines along x are contiguous and start at multiples of s.x.
  if (sigma[0] != 0)
    for (size_t k = 0; k < s.y * s.z; ++k)
      ReferenceLine(v, k * s.x, s.x, 1, GaussCoefficients(sigma[0], width));
  // A y line starts at column x of slice z and steps by one row, s.x elements.
  if (sigma[1] != 0)
    for (size_t z = 0; z < s.z; ++z)
      for (size_t x = 0; x < s.x; ++x)
        ReferenceLine(v, z * s.x * s.y + x, s.y, s.x, GaussCoefficients(sigma[1], width));
  // A z line starts at one of the s.x * s.y positions of the first slice and steps by a whole
  // slice.
  if (sigma[2] != 0)
    for (size_t i = 0; i < s.x * s.y; ++i)
      ReferenceLine(v, i, s.z, s.x * s.y, GaussCoefficients(sigma[2], width));
  return v;
}

}  // namespace

// ---- MakeGaussFilter1D -----------------------------------------------------------------------

TEST(MakeGaussFilter1D, NormalisedSymmetricKernelWithTheRawSumAsDivisor) {
  // Sigma 1 and width 3 give radius 3, hence 7 taps with the centre at index 3.
  const Filter<double> f = MakeGaussFilter1D(1, 3);
  ASSERT_EQ(f.size, Vector3d<size_t>(7, 1, 1));
  double sum = 0;
  for (int i = 0; i < 7; ++i) {
    sum += f.coefficients[i];
    // The mirrored taps have to be identical to the last bit, not just close.
    EXPECT_EQ(f.coefficients[i], f.coefficients[6 - i]);
  }
  EXPECT_NEAR(sum, 1, 1e-15);
  // With sigma 1 the exponents are -i * i / 2 for i = 1, 2, 3, which makes the sum about 2.506.
  // The filter reports this sum from before normalisation, while its coefficients are already
  // divided by it.
  const double divisor = 1 + 2 * (std::exp(-0.5) + std::exp(-2.0) + std::exp(-4.5));
  EXPECT_NEAR(f.divisor, divisor, 1e-14);
  EXPECT_NEAR(f.coefficients[3], 1 / divisor, 1e-15);
  // Index 5 lies two taps from the centre, hence exp(-2).
  EXPECT_NEAR(f.coefficients[5], std::exp(-2.0) / divisor, 1e-15);
}

TEST(MakeGaussFilter1D, RadiusIsTheCeilingOfWidthTimesSigma) {
  // The taps number 2 * ceil(width * sigma) + 1: 2 * 2.5 = 5 gives 11, and 1.5 * 0.1 = 0.15 rounds
  // up to radius 1 and gives 3. The sigmas 0.01 and 32 are the ends of the accepted range.
  const struct {
    double sigma, width;
    size_t taps;
  } cases[] = {{0.01, 1, 3}, {32, 1, 65}, {2, 2.5, 11}, {1.5, 0.1, 3}, {0.5, 2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sigma);
    EXPECT_EQ(MakeGaussFilter1D(c.sigma, c.width).Size(), c.taps);
  }
}

TEST(MakeGaussFilter1D, RefusesSigmaOutsideItsRangeAndNonPositiveWidth) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 0.009 and 32.5 lie just outside the accepted sigmas. NaN needs its own cases because it
  // compares false with any bound.
  const struct {
    double sigma, width;
  } cases[] = {{0.009, 1}, {32.5, 1}, {-1, 1},  {nan, 1}, {1, 0},
               {1, -1},    {1, nan},  {1, inf}, {1, 1e10}};  // the last radius does not fit 32 bits
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sigma << " " << c.width);
    ORMO_EXPECT_THROW_MSG(MakeGaussFilter1D(c.sigma, c.width), InternalException, kInvalid);
  }
}

// ---- ApplyGauss1D ----------------------------------------------------------------------------

template <class T>
class ApplyGauss1DTyped : public ::testing::Test {};
// The type list comes from a macro, so a type added there is tested here without further changes.
TYPED_TEST_SUITE(ApplyGauss1DTyped, ORMO_GTEST_TYPES(ORMO_GAUSS_LINE_TYPES));

TYPED_TEST(ApplyGauss1DTyped, StridedLineMatchesTheDefinitionAndLeavesOtherElementsAlone) {
  using T = TypeParam;
  // Kernels: a Gaussian, an asymmetric one of even length, and one longer than the line.
  const std::vector<std::vector<double>> kernels = {
      GaussCoefficients(1.3, 2), {0.125, 0.5, 0.25, 0.125}, GaussCoefficients(2, 4)};
  // The kernels have 7, 4 and 17 taps against a line of 7 elements, so the last one reaches past
  // both ends at once.
  for (const std::vector<double>& c : kernels) {
    SCOPED_TRACE(c.size());
    // The slice (2, 7, 5) covers indices 2, 7, 12 and so on up to 32 of these 40. ReferenceLine
    // changes the same indices in v, so comparing the whole vector also catches writes between or
    // beyond them.
    std::vector<double> v = RandomValues(40, 0, 250, 3);
    std::vector<T> data(v.begin(), v.end());
    Filter<double> f = MakeKernel(c);
    // One element of the voxel type per tap is exactly enough; the refusal test below shows that
    // one byte less is not.
    Buffer buffer(c.size() * sizeof(T));
    ApplyGauss1D(data.data(), std::slice(2, 7, 5), f, buffer, true);
    ReferenceLine(v, 2, 7, 5, c);
    for (size_t i = 0; i < v.size(); ++i) {
      // The input and these coefficients are not negative, so floor equals the truncation done on
      // storing. Untouched elements are whole numbers and pass through floor unchanged.
      const double want = std::is_integral<T>::value ? std::floor(v[i]) : v[i];
      const double tol = std::is_same<T, float>::value ? 1e-4 : 1e-9;
      ASSERT_NEAR(double(data[i]), want, tol) << i;
    }
  }
}

TYPED_TEST(ApplyGauss1DTyped, RefusesAnEmptyFilterAndASmallBufferWithoutTouchingTheLine) {
  using T = TypeParam;
  std::vector<T> data = {1, 2, 3};
  Filter<double> empty;
  Buffer big(64);
  ORMO_EXPECT_THROW_MSG(ApplyGauss1D(data.data(), std::slice(0, 3, 1), empty, big, true),
                        InternalException, "ApplyGauss1D: the filter has no coefficients.");
  Filter<double> f = MakeKernel({0.25, 0.5, 0.25});
  // Tries no buffer at all and one that is a single byte short of three elements.
  for (size_t bytes : {size_t(0), 3 * sizeof(T) - 1}) {
    Buffer small(bytes);
    ORMO_EXPECT_THROW_MSG(ApplyGauss1D(data.data(), std::slice(0, 3, 1), f, small, false),
                          InternalException,
                          "ApplyGauss1D: the buffer is too small for the filter.");
  }
  EXPECT_EQ(data, (std::vector<T>{1, 2, 3}));
}

TEST(ApplyGauss1D, AgreesWithScipyCorrelate1dForCallerKernels) {
  const ormo_test::KeyValues& fx = ormo_test::DataFile("convolution_scipy.txt");
  for (const char* name : {"diff2", "even"}) {
    SCOPED_TRACE(name);
    const std::string key = std::string("line.") + name;
    Filter<double> f = MakeKernel(fx.at(key + ".kernel"));
    const std::vector<double>& want = fx.at(key + ".output");
    std::vector<double> d = fx.at("line.input");
    // The float copy has to be taken before d is filtered, since both lines are filtered in place.
    std::vector<float> s(d.begin(), d.end());
    // Sized for double, the buffer is large enough for the float line too and is reused without
    // clearing.
    Buffer buffer(f.Size() * sizeof(double));
    ApplyGauss1D(d.data(), std::slice(0, d.size(), 1), f, buffer, true);
    ApplyGauss1D(s.data(), std::slice(0, s.size(), 1), f, buffer, false);
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(d[i], want[i], 1e-12);
      EXPECT_NEAR(s[i], want[i], 1e-5);
    }
  }
}

TEST(ApplyGauss1D, ShortLinesAreContinuedByTheirEndValues) {
  // The asymmetric coefficients would expose a reversed kernel. They are sums of powers of two, so
  // the results below are exact. A line of one voxel sees its value under every tap: 8 * 1.375 =
  // 11.
  Filter<double> f = MakeKernel({0.5, 0.25, 1, 0.125, -0.5});  // sum 1.375
  Buffer buffer(5 * sizeof(double));
  std::vector<double> one = {8};
  ApplyGauss1D(one.data(), std::slice(0, 1, 1), f, buffer, true);
  EXPECT_EQ(one[0], 8 * 1.375);
  std::vector<double> two = {2, 4};  // half-length 2 is longer than the line
  ApplyGauss1D(two.data(), std::slice(0, 2, 1), f, buffer, true);
  // The taps ask for positions -2 to 2 and read 2, 2, 2, 4, 4, which gives 1 + 0.5 + 2 + 0.5 - 2 =
  // 2.
  EXPECT_EQ(two[0], 0.5 * 2 + 0.25 * 2 + 1 * 2 + 0.125 * 4 - 0.5 * 4);
  // Positions -1 to 3 read 2, 2, 4, 4, 4, which gives 4.
  EXPECT_EQ(two[1], 0.5 * 2 + 0.25 * 2 + 1 * 4 + 0.125 * 4 - 0.5 * 4);

  std::vector<double> untouched = {5, 6};
  // The marker byte shows whether a line of length zero still writes to the buffer.
  buffer.data[0] = 0xAB;
  ApplyGauss1D(untouched.data(), std::slice(0, 0, 1), f, buffer, true);
  EXPECT_EQ(untouched, (std::vector<double>{5, 6}));
  EXPECT_EQ(buffer.data[0], 0xAB);
  EXPECT_EQ(f.Size(), 5u);
}

TEST(ApplyGauss1D, ResultsTruncateAndOverflowThrowsKeepingWrittenVoxels) {
  Filter<double> twice = MakeKernel({2});
  Buffer buffer(16);
  // 100 doubles to 200 and is stored; 200 would become 400, beyond 255. The exception leaves the
  // line partly filtered, so callers cannot count on their old data after it.
  std::vector<unsigned char> bytes = {100, 200};
  ORMO_EXPECT_THROW_MSG(ApplyGauss1D(bytes.data(), std::slice(0, 2, 1), twice, buffer, true),
                        InternalException, kLineRange);
  EXPECT_EQ(bytes, (std::vector<unsigned char>{200, 200}));  // the first voxel was written

  // The limit is 4294967295: the first word doubles to one below it, the second to one above it.
  std::vector<std::uint32_t> words = {2147483647u, 2147483648u};
  ORMO_EXPECT_THROW_MSG(ApplyGauss1D(words.data(), std::slice(0, 2, 1), twice, buffer, true),
                        InternalException, kLineRange);
  EXPECT_EQ(words[0], 4294967294u);
  // The 64-bit unsigned long keeps the 32-bit range.
  std::vector<unsigned long> longs = {2147483647ul, 2147483648ul};
  ORMO_EXPECT_THROW_MSG(ApplyGauss1D(longs.data(), std::slice(0, 2, 1), twice, buffer, true),
                        InternalException, kLineRange);
  EXPECT_EQ(longs, (std::vector<unsigned long>{4294967294ul, 2147483648ul}));
  // Doubling gives 6e38, above the largest float of about 3.4e38. The double below overflows to
  // infinity.
  std::vector<float> floats = {3e38f};
  ORMO_EXPECT_THROW_MSG(ApplyGauss1D(floats.data(), std::slice(0, 1, 1), twice, buffer, true),
                        InternalException, kLineRange);
  std::vector<double> doubles = {1.7e308};
  ORMO_EXPECT_THROW_MSG(ApplyGauss1D(doubles.data(), std::slice(0, 1, 1), twice, buffer, true),
                        InternalException, kLineRange);
  // The largest value of the type is still accepted.
  std::vector<unsigned short> top = {65535};
  Filter<double> same = MakeKernel({1});
  ApplyGauss1D(top.data(), std::slice(0, 1, 1), same, buffer, true);
  EXPECT_EQ(top[0], 65535);

  // With two taps the half-length is 1, so a voxel is averaged with the one before it: (10 + 10) /
  // 2, (10 + 11) / 2 and (11 + 13) / 2.
  Filter<double> half = MakeKernel({0.5, 0.5});
  std::vector<unsigned char> t = {10, 11, 13};
  ApplyGauss1D(t.data(), std::slice(0, 3, 1), half, buffer, true);
  EXPECT_EQ(t, (std::vector<unsigned char>{10, 10, 12}));  // 10.5 and 12 truncated

  // A negative sum (second difference at a peak) stores 0 in an unsigned line.
  Filter<double> diff2 = MakeKernel({1, -2, 1});
  // The middle sum is 0 - 18 + 0 = -18, which is stored as 0 instead of throwing, unlike an
  // overflow at the top. The end voxels get 9.
  std::vector<unsigned short> peak = {0, 9, 0};
  ApplyGauss1D(peak.data(), std::slice(0, 3, 1), diff2, buffer, true);
  EXPECT_EQ(peak, (std::vector<unsigned short>{9, 0, 9}));
}

// ---- Gauss -----------------------------------------------------------------------------------

TEST(Gauss, FloatPassesAgreeWithScipyNearestMode) {
  const ormo_test::KeyValues& fx = ormo_test::DataFile("convolution_scipy.txt");
  const std::vector<double>& s = fx.at("gauss.size");
  const std::vector<double>& sig = fx.at("gauss.sigmas");
  Image3d<float> img =
      ormo_test::ImageOf<float>(size_t(s[0]), size_t(s[1]), size_t(s[2]), fx.at("gauss.input"));
  // Copied before filtering, so both modes start from the same voxels.
  Image3d<float> exact = img;
  Gauss(img, sig[0], sig[1], sig[2], fx.at("gauss.width")[0], false);
  Gauss(exact, sig[0], sig[1], sig[2], fx.at("gauss.width")[0], true);
  const std::vector<double>& want = fx.at("gauss.output");
  for (size_t i = 0; i < want.size(); ++i) {
    // The tolerance is relative to the expected value, as float rounding grows with it.
    ASSERT_NEAR(img.GetVoxel(i), want[i], 2e-5 * want[i]) << i;
    ASSERT_NEAR(exact.GetVoxel(i), want[i], 2e-5 * want[i]) << i;
  }
}

TEST(Gauss, ExactModeConvertsOnceAndPlainModeAfterEveryPass) {
  const Vector3d<size_t> s(9, 7, 5);
  const std::vector<double> v = RandomValues(s.x * s.y * s.z, 0, 256, 7);
  const double sigma[3] = {1.1, 0.9, 1.4};
  const std::vector<double> exactWant = ReferenceGauss(v, s, sigma, 2);
  // The two images start equal and differ only in the last argument of Gauss.
  Image3d<unsigned char> exact = ormo_test::ImageOf<unsigned char>(s.x, s.y, s.z, v), plain = exact;
  Gauss(exact, 1.1, 0.9, 1.4, 2, true);
  Gauss(plain, 1.1, 0.9, 1.4, 2, false);
  size_t lower = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    ASSERT_EQ(exact.GetVoxel(i), static_cast<unsigned char>(exactWant[i])) << i;
    // The weights are positive, so lowering any input can only lower a sum. Truncating between
    // passes therefore never gives a result above the one truncated once at the end.
    ASSERT_LE(plain.GetVoxel(i), exact.GetVoxel(i)) << i;
    lower += plain.GetVoxel(i) < exact.GetVoxel(i);
  }
  EXPECT_GT(lower, 0u);  // truncation after each pass loses grey levels
}

TEST(Gauss, SigmasScaleWithTheResolution) {
  const std::vector<double> v = RandomValues(8 * 7 * 6, 0, 1000, 9);
  Image3d<float> aniso = ormo_test::ImageOf<float>(8, 7, 6, v), iso = aniso;
  // The resolution multiplies the sigmas: here by 1 / 0.5 = 2 on x and y and by 1 on z. So 0.75
  // acts as 1.5, 1.5 and 0.75, the sigmas given to iso, and both runs must agree exactly.
  aniso.SetResolution(Resolution(1, 1, 0.5f));
  Gauss(aniso, 0.75, 0.75, 0.75, 2, false);
  Gauss(iso, 1.5, 1.5, 0.75, 2, false);
  EXPECT_EQ(ValuesOf(aniso), ValuesOf(iso));
  EXPECT_EQ(aniso.GetResolution().GetRes(), Vector3d<float>(1, 1, 0.5f));

  // 20 voxels on the coarse z axis is 40 on x and y: refused before any voxel changes.
  Image3d<float> fine = ormo_test::ImageOf<float>(8, 7, 6, v);
  fine.SetResolution(Resolution(2, 2, 1));
  ORMO_EXPECT_THROW_MSG(Gauss(fine, 20, 20, 20, 1, false), InternalException, kInvalid);
  EXPECT_EQ(ValuesOf(fine), ValuesOf(ormo_test::ImageOf<float>(8, 7, 6, v)));
}

TEST(Gauss, ZeroSigmasAndZeroWidthEdges) {
  const std::vector<double> v = RandomValues(5 * 4 * 3, 0, 250, 11);
  for (bool exact : {false, true}) {
    SCOPED_TRACE(exact);
    Image3d<unsigned char> u8 = ormo_test::ImageOf<unsigned char>(5, 4, 3, v);
    Image3d<unsigned short> u16 = ormo_test::ImageOf<unsigned short>(5, 4, 3, v);
    Image3d<float> f = ormo_test::ImageOf<float>(5, 4, 3, v);
    // A width of 0 is accepted here because no axis is filtered and so no kernel is built. Further
    // down the same width is refused as soon as one sigma is not zero.
    Gauss(u8, 0, 0, 0, 0, exact);
    Gauss(u16, 0, 0, 0, 2, exact);
    Gauss(f, 0, 0, 0, 2, exact);
    EXPECT_EQ(ValuesOf(u8), v);
    EXPECT_EQ(ValuesOf(u16), v);
    EXPECT_EQ(ValuesOf(f), v);
    ORMO_EXPECT_THROW_MSG(Gauss(f, 0, 1, 0, 0, exact), InternalException, kInvalid);
    EXPECT_EQ(ValuesOf(f), v);
  }
  // A 2-D image still filters its one-voxel lines along z: a refused z sigma shows it.
  Image3d<float> slice = ormo_test::ImageOf<float>(5, 4, 1, v);
  ORMO_EXPECT_THROW_MSG(Gauss(slice, 1, 1, 40, 1, false), InternalException, kInvalid);
}

TEST(Gauss, FullRangeBytesNeverOverflow) {
  std::vector<double> v = RandomValues(6 * 6 * 6, 200, 256, 13);
  // Half the voxels sit at the top of the byte range.
  for (size_t i = 0; i < v.size(); i += 2) v[i] = 255;
  for (bool exact : {false, true}) {
    Image3d<unsigned char> img = ormo_test::ImageOf<unsigned char>(6, 6, 6, v);
    EXPECT_NO_THROW(Gauss(img, 2, 2, 2, 3, exact));
    // In a white image each sum is 255 times a coefficient total that equals 1 only up to
    // rounding. A sum that lands a hair above 255 must not count as overflow.
    Image3d<unsigned char> white =
        ormo_test::ImageOf<unsigned char>(4, 4, 4, std::vector<double>(64, 255));
    EXPECT_NO_THROW(Gauss(white, 1, 1, 1, 3, exact));
  }
}

TEST(Gauss, ColourChannelsAreFilteredApart) {
  const Vector3d<size_t> s(6, 5, 4);
  const size_t n = s.x * s.y * s.z;
  const std::vector<double> r = RandomValues(n, 0, 256, 21), g = RandomValues(n, 0, 256, 22),
                            b = RandomValues(n, 0, 256, 23);
  for (bool exact : {false, true}) {
    SCOPED_TRACE(exact);
    Image3d<RGB_generic<unsigned char>> rgb, grey;
    rgb.MakeRoom(s);
    grey.MakeRoom(s);
    for (size_t i = 0; i < n; ++i) {
      rgb.SetVoxel(i, RGB_generic<unsigned char>(r[i], g[i], b[i]));
      // Three equal channels must remain equal, so a grey picture stored as colour gets no tint.
      grey.SetVoxel(i, RGB_generic<unsigned char>(g[i], g[i], g[i]));
    }
    Gauss(rgb, 1.2, 0.8, 1.0, 2, exact);
    Gauss(grey, 1.2, 0.8, 1.0, 2, exact);
    const std::vector<double>* channel[3] = {&r, &g, &b};
    for (int c = 0; c < 3; ++c) {
      // The reference for a channel is that channel filtered alone as a byte image, and it has to
      // match exactly in both modes.
      Image3d<unsigned char> single = ormo_test::ImageOf<unsigned char>(s.x, s.y, s.z, *channel[c]);
      Gauss(single, 1.2, 0.8, 1.0, 2, exact);
      for (size_t i = 0; i < n; ++i) {
        const RGB_generic<unsigned char> p = rgb.GetVoxel(i);
        ASSERT_EQ(c == 0 ? p.r : c == 1 ? p.g : p.b, single.GetVoxel(i)) << c << " " << i;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const RGB_generic<unsigned char> p = grey.GetVoxel(i);
      ASSERT_TRUE(p.r == p.g && p.g == p.b) << i;
    }
  }
}

// ---- SimpleGauss -----------------------------------------------------------------------------

TEST(SimpleGauss, ThreeTapsAlongTheAxesTheImageHas) {
  const std::vector<double> v = {3, 9, 1, 7, 5};
  Image3d<float> row = ormo_test::ImageOf<float>(5, 1, 1, v);
  // The width used is 1 / sigma, so width times sigma is 1 and the kernel has radius 1.
  SimpleGauss(row, 1, false);
  const double e = std::exp(-0.5);
  for (int i = 0; i < 5; ++i) {
    // The end voxels stand in for their missing neighbours. For i = 0 the result is (3e + 3 + 9e)
    // / (1 + 2e), about 4.644.
    const double left = v[std::max(i - 1, 0)], right = v[std::min(i + 1, 4)];
    EXPECT_NEAR(row.GetVoxel(i), (e * left + v[i] + e * right) / (1 + 2 * e), 1e-5) << i;
  }
  // A 2-D image is smoothed along x and y only, a volume along all three axes.
  const std::vector<double> w = RandomValues(5 * 4 * 3, 0, 100, 31);
  Image3d<float> flat = ormo_test::ImageOf<float>(5, 4, 1, w), flatWant = flat;
  SimpleGauss(flat, 0.7, false);
  // The z sigma is 0 because SimpleGauss leaves out an axis of one voxel, whereas Gauss would
  // filter it.
  Gauss(flatWant, 0.7, 0.7, 0, 1 / 0.7, false);
  EXPECT_EQ(ValuesOf(flat), ValuesOf(flatWant));
  Image3d<unsigned short> vol = ormo_test::ImageOf<unsigned short>(5, 4, 3, w);
  SimpleGauss(vol, 0.7, true);
  const double sig[3] = {0.7, 0.7, 0.7};
  const std::vector<double> want = ReferenceGauss(w, vol.GetSize(), sig, 1 / 0.7);
  // The exact mode converts once, so truncating the unrounded reference must give the same voxels.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(vol.GetVoxel(i), (unsigned short)want[i]) << i;
}

TEST(SimpleGauss, SingleVoxelZeroSigmaAndNegativeSigma) {
  Image3d<unsigned char> voxel = ormo_test::ImageOf<unsigned char>(1, 1, 1, {77});
  SimpleGauss(voxel, 1.5, false);
  SimpleGauss(voxel, -1, true);  // nothing to filter, nothing checked
  EXPECT_EQ(voxel.GetVoxel(0), 77);
  const std::vector<double> v = RandomValues(4 * 3 * 2, 0, 200, 41);
  for (bool exact : {false, true}) {
    Image3d<unsigned char> img = ormo_test::ImageOf<unsigned char>(4, 3, 2, v);
    // The sigma of 0 is skipped on all axes, but -1 and NaN below are not 0, so they reach the
    // kernel check and are refused.
    SimpleGauss(img, 0, exact);  // width 1 / 0 is never used: no axis is filtered
    EXPECT_EQ(ValuesOf(img), v);
    ORMO_EXPECT_THROW_MSG(SimpleGauss(img, -1, exact), InternalException, kInvalid);
    ORMO_EXPECT_THROW_MSG(SimpleGauss(img, std::nan(""), exact), InternalException, kInvalid);
  }
}

TEST(GaussLink, EveryExportedInstance) {
  // Taking the addresses forces the linker to find these instances, so one that is dropped from
  // the library fails the build of this test.
  ormo_test::KeepAddresses(&MakeGaussFilter1D, &ApplyGauss1D<unsigned char>,
                           &ApplyGauss1D<unsigned short>, &ApplyGauss1D<std::uint32_t>,
                           &ApplyGauss1D<unsigned long>, &ApplyGauss1D<float>, &ApplyGauss1D<double>, &Gauss<unsigned char>,
                           &Gauss<unsigned short>, &Gauss<float>,
                           &Gauss<RGB_generic<unsigned char>>, &SimpleGauss<unsigned char>,
                           &SimpleGauss<unsigned short>, &SimpleGauss<float>);
}

TEST(GaussContract, FilteringInPlaceKeepsEveryProperty) {
  auto grey = ormo_test::RandomImage<unsigned short>(7, 6, 5, 40);
  ormo_test::GiveProperties(grey);
  for (bool exact : {false, true}) {
    // The lambda takes its image generically, so the helper decides what it is called on. The one
    // call covers both the filter and the properties set above.
    ormo_test::ExpectInPlaceKeepsProperties(
        grey, [&](auto& g) { Gauss(g, 1.0, 1.0, 0.5, 3.0, exact); }, "Gauss");
    ormo_test::ExpectInPlaceKeepsProperties(grey, [&](auto& g) { SimpleGauss(g, 1.0, exact); },
                                            "SimpleGauss");
  }
  auto colour = ormo_test::RandomImage<RGB_generic<unsigned char>>(5, 4, 3, 41);
  ormo_test::GiveProperties(colour);
  ormo_test::ExpectInPlaceKeepsProperties(
      colour, [](auto& g) { Gauss(g, 1.0, 1.0, 1.0, 3.0, false); }, "Gauss, colour");
}
