/*
 * Checks the convolution functions for odd-length separable filters, sampled Gaussian kernels and
 * full 3D kernels. Most results are compared with slow references: ReferencePass and
 * ReferenceNaive recompute each voxel directly from its definition, and the fixture
 * convolution_scipy.txt supplies results to match. A separable test describes its axes as
 * AxisTaps, lets Records turn them into the library's filter and border structures, then calls the
 * function through Quiet and compares voxels. The remaining tests pin return codes, exact progress
 * and error texts, untouched outputs after a refusal, and calls whose output is also an input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filters/convolution.h"
#include "key_value_fixture.h"
#include "in_place_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ValuesOf;

namespace {

// The fixed seed makes a failing run repeatable. For integer types the draw is floored before
// conversion, so bounds 0 and 4 give the values 0 to 3. Callers keep lo at 0 or above for unsigned
// types, because converting a negative double to an unsigned type is undefined.
template <class T>
Image3d<T> RandomImage(size_t sx, size_t sy, size_t sz, double lo, double hi, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> v(sx * sy * sz);
  for (double& x : v) x = std::is_integral<T>::value ? std::floor(dist(gen)) : dist(gen);
  return ormo_test::ImageOf<T>(sx, sy, sz, v);
}

// The filter and border structures hold raw pointers, so the values are copied into a new[] array
// of the tested type. The length is not stored with it and has to be set separately in the
// matching length or width field.
template <class T>
T* NewArray(const std::vector<double>& v) {
  T* p = new T[v.size()];
  for (size_t i = 0; i < v.size(); ++i) p[i] = static_cast<T>(v[i]);
  return p;
}

// Silences the progress lines of a call that is not about them.
template <class F>
auto Quiet(F f) {
  // The result is default-constructed first and assigned inside the captures, so f must return a
  // default-constructible, non-void value. That is why calls to the void GaussFIR are wrapped in
  // lambdas ending in return 0.
  decltype(f()) r{};
  ormo_test::Capture(std::cerr, [&] { ormo_test::Capture(std::cout, [&] { r = f(); }); });
  return r;
}

// The tolerance is absolute near zero and relative for large values: with tol 1e-5 an expected 99
// may be off by 1e-3. A tol of 0 demands equality. The ASSERT macros return only from this helper,
// so a calling test carries on after a mismatch.
template <class T>
void ExpectVoxelsNear(const Image3d<T>& img, const std::vector<double>& want, double tol) {
  ASSERT_EQ(img.GetImageSize(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_NEAR(static_cast<double>(img.GetVoxel(i)), want[i], tol * (1 + std::abs(want[i])))
        << "voxel " << i;
}

// ---- slow references ---------------------------------------------------------------------------

struct AxisTaps {
  // The tap count is odd. Tap j weighs the voxel at offset j - w, where w = taps.size() / 2.
  std::vector<double> taps;  // empty: axis not filtered
  // Applied once to the finished sum, so taps need not be normalised.
  double divisor;
  // Each holds w values in increasing coordinate order: before[0] stands for coordinate -w and
  // before[w - 1] for -1, while after[0] is the first position past the end of the line.
  std::vector<double> before, after;
};

// One separable pass straight from the definition: coordinates beyond the line read the border
// arrays.
std::vector<double> ReferencePass(const std::vector<double>& v, const Vector3d<size_t>& s, int axis,
                                  const AxisTaps& a) {
  if (a.taps.empty()) return v;
  const long n[3] = {long(s.x), long(s.y), long(s.z)};
  // Distance in the flat array between neighbours along each axis. For a 3x7x5 image the strides
  // are 1, 3 and 21, so voxel 40 decodes to x = 40 % 3 = 1, y = (40 / 3) % 7 = 6 and z = 40 / 21 =
  // 1.
  const long stride[3] = {1, long(s.x), long(s.x * s.y)};
  const long w = long(a.taps.size() / 2), N = n[axis];
  std::vector<double> o(v.size());
  // Reading from v and writing to o keeps already filtered voxels out of later sums.
  for (size_t i = 0; i < v.size(); ++i) {
    const long c = (long(i) / stride[axis]) % N;
    double acc = 0;
    for (long j = 0; j < long(a.taps.size()); ++j) {
      // Position along the line that tap j reads; it runs from c - w to c + w. Signed arithmetic
      // is needed because it drops below zero at the start of the line.
      const long p = c - w + j;
      // With w = 3, p = -3 reads before[0] and p = -1 reads before[2]; p = N reads after[0]. When
      // the line is shorter than the kernel, one sum can draw on both arrays.
      const double x = p < 0    ? a.before[p + w]
                       : p >= N ? a.after[p - N]
                                : v[i + (p - c) * stride[axis]];
      acc += a.taps[j] * x;
    }
    o[i] = acc / a.divisor;
  }
  return o;
}

// out(x) = sum K(i, j, k) * e(x - r + (i, j, k)) with e = value outside the image.
std::vector<double> ReferenceNaive(const std::vector<double>& in, const Vector3d<size_t>& s,
                                   const std::vector<double>& K, const Vector3d<size_t>& ks,
                                   double value) {
  // The extents are copied to signed integers, since the positions computed below can be negative
  // and would wrap around in size_t.
  const long W = s.x, H = s.y, D = s.z, kx = ks.x, ky = ks.y, kz = ks.z;
  std::vector<double> out(in.size());
  for (long z = 0; z < D; ++z)
    for (long y = 0; y < H; ++y)
      for (long x = 0; x < W; ++x) {
        double acc = 0;
        for (long k = 0; k < kz; ++k)
          for (long j = 0; j < ky; ++j)
            for (long i = 0; i < kx; ++i) {
              // The kernel centre (k - 1) / 2 lands on the output voxel, and the kernel is not
              // mirrored: index 0 looks towards lower coordinates. For a width of 5, i = 0 reads x
              // - 2 and i = 4 reads x + 2.
              const long px = x - (kx - 1) / 2 + i, py = y - (ky - 1) / 2 + j,
                         pz = z - (kz - 1) / 2 + k;
              const bool inside = px >= 0 && px < W && py >= 0 && py < H && pz >= 0 && pz < D;
              // Both arrays are flat with x running fastest, then y, then z. Outside positions
              // still contribute, weighted by their kernel entry, so a non-zero value changes the
              // voxels near the edges.
              acc += K[(k * ky + j) * kx + i] * (inside ? in[(pz * H + py) * W + px] : value);
            }
        out[(z * H + y) * W + x] = acc;
      }
  return out;
}

// Owns the records built from three axis descriptions.
template <class T>
struct Records {
  Separable3dFilter<T> filter;
  BorderPadding<T> border;
  explicit Records(const AxisTaps (&a)[3]) {
    // These tables of pointers to the x, y and z fields let one loop fill all three axes. The
    // tables must list the axes in the same order, or a kernel would be paired with another axis's
    // border.
    T** k[3] = {&filter.xKernel, &filter.yKernel, &filter.zKernel};
    int* len[3] = {&filter.xLength, &filter.yLength, &filter.zLength};
    T* div[3] = {&filter.xDivisor, &filter.yDivisor, &filter.zDivisor};
    T** bef[3] = {&border.xBefore, &border.yBefore, &border.zBefore};
    T** aft[3] = {&border.xAfter, &border.yAfter, &border.zAfter};
    int* wid[3] = {&border.xWidth, &border.yWidth, &border.zWidth};
    for (int i = 0; i < 3; ++i) {
      // An axis without taps keeps the structures' default fields, which is how a test asks for
      // that axis to be skipped.
      if (a[i].taps.empty()) continue;
      *k[i] = NewArray<T>(a[i].taps);
      *len[i] = int(a[i].taps.size());
      *div[i] = T(a[i].divisor);
      *bef[i] = NewArray<T>(a[i].before);
      *aft[i] = NewArray<T>(a[i].after);
      *wid[i] = int(a[i].before.size());
    }
  }
};

// Fixture entries are lists of doubles; the first three numbers are taken as the x, y and z
// extents.
Vector3d<size_t> SizeOf(const std::vector<double>& v) {
  return {size_t(v[0]), size_t(v[1]), size_t(v[2])};
}

}  // namespace

// ---- SeparableConvolution --------------------------------------------------------------------

template <class T>
class SeparableConvolutionTyped : public ::testing::Test {};
TYPED_TEST_SUITE(SeparableConvolutionTyped, ORMO_GTEST_TYPES(ORMO_FLOAT_TYPES));

// Runs all eight subsets of the three axes. Every border value is distinct, so swapping before and
// after, reversing a border array or mixing up axes changes the result.
TYPED_TEST(SeparableConvolutionTyped, EveryAxisCombinationMatchesTheDefinitionWithDistinctBorders) {
  using T = TypeParam;
  // Float results carry rounding from up to three passes, so they get a wider margin than double
  // results.
  const double tol = std::is_same<T, float>::value ? 2e-5 : 1e-12;
  // Lines of 3 voxels along x meet a 7-tap kernel: both border sums at every position.
  const Vector3d<size_t> size(3, 7, 5);
  const Image3d<T> in = RandomImage<T>(size.x, size.y, size.z, -3, 5, 7);
  const AxisTaps all[3] = {{{0.5, -1, 2, 0.25, 1.5, 0.75, -0.5}, 2.5, {1, 2, 3}, {-4, 5, 6}},
                           {{1, 3, -0.5}, 1.5, {7}, {-8}},
                           {{0.2, 0.4, 1, -0.3, 0.6}, 3, {9, -10}, {11, 12}}};
  for (int mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE(mask);
    AxisTaps axes[3];
    // Bit a of the mask switches axis a on: mask 5 filters x and z and leaves y without taps.
    for (int a = 0; a < 3; ++a)
      if (mask & (1 << a)) axes[a] = all[a];
    Records<T> r(axes);
    Image3d<T> out;
    const Vector3d<float> offset(1, 2, 3);
    // The offset and resolution are set on a copy so that the checks after the call can tell
    // whether they reached out. They are expected there even for mask 0, where no voxel is
    // computed.
    Image3d<T> src = in;
    src.SetOffset(offset);
    src.SetResolution(Resolution(2, 2, 4));
    ASSERT_EQ(Quiet([&] { return SeparableConvolution(src, out, r.filter, r.border); }), 0);
    if (mask == 0) {
      EXPECT_EQ(out.GetImageSize(), 0u);  // no pass: out keeps its (empty) size
    } else {
      std::vector<double> want = ValuesOf(in);
      // The passes go x, y, z, each on the previous result. The order matters at the edges,
      // because border values enter a pass as given and are not themselves filtered by the earlier
      // passes.
      for (int a = 0; a < 3; ++a) want = ReferencePass(want, size, a, axes[a]);
      ExpectVoxelsNear(out, want, tol);
    }
    EXPECT_EQ(out.GetOffset(), offset);
    EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(2, 2, 4));
  }
}

// Repeats the separable check against stored results, so that an error shared by the function and
// ReferencePass would still show.
TYPED_TEST(SeparableConvolutionTyped, AgreesWithScipyCorrelate1dUnderConstantBorders) {
  using T = TypeParam;
  const ormo_test::KeyValues& f = ormo_test::DataFile("convolution_scipy.txt");
  const Vector3d<size_t> size = SizeOf(f.at("sep.size"));
  const double c = f.at("sep.border")[0];
  const char* k[3] = {"sep.kx", "sep.ky", "sep.kz"};
  AxisTaps axes[3];
  for (int a = 0; a < 3; ++a) {
    const std::vector<double>& taps = f.at(k[a]);
    // One constant outside the image becomes taps.size() / 2 equal border entries on each side,
    // the width the function demands for that kernel length.
    axes[a] = {taps, f.at("sep.divisors")[a], std::vector<double>(taps.size() / 2, c),
               std::vector<double>(taps.size() / 2, c)};
  }
  Records<T> r(axes);
  const Image3d<T> in = ormo_test::ImageOf<T>(size.x, size.y, size.z, f.at("sep.input"));
  Image3d<T> out;
  ASSERT_EQ(Quiet([&] { return SeparableConvolution(in, out, r.filter, r.border); }), 0);
  ExpectVoxelsNear(out, f.at("sep.output"), std::is_same<T, float>::value ? 1e-5 : 1e-12);
}

// Small enough to work by hand. At x = 0 the taps meet 10, 20, 30, 1, 2, 3, 40, giving 10 + 40 +
// 90 + 4 + 10 + 18 + 280 = 452. At x = 1 the window slides to 20, 30, 1, 2, 3, 40, 50 and gives
// 696.
TEST(SeparableConvolution, ThreeVoxelLineWithSevenTapsUsesBothBorders) {
  const AxisTaps axes[3] = {{{1, 2, 3, 4, 5, 6, 7}, 1, {10, 20, 30}, {40, 50, 60}}, {}, {}};
  Records<float> r(axes);
  const Image3d<float> in = ormo_test::ImageOf<float>(3, 1, 1, {1, 2, 3});
  Image3d<float> out;
  ASSERT_EQ(Quiet([&] { return SeparableConvolution(in, out, r.filter, r.border); }), 0);
  EXPECT_EQ(ValuesOf(out), (std::vector<double>{452, 696, 970}));
}

// A symmetric kernel cannot show whether taps are mirrored. Here row 0 reads the zero border, and
// rows 1 and 2 receive rows 0 and 1, hence 0, 0, 1, 2, 3, 4; a mirrored kernel would move the rows
// the other way.
TEST(SeparableConvolution, AsymmetricKernelWeightsTheVoxelAtOffsetJMinusW) {
  const AxisTaps axes[3] = {{}, {{1, 0, 0}, 1, {0}, {0}}, {}};  // tap 0 looks one row back
  Records<double> r(axes);
  const Image3d<double> in = ormo_test::ImageOf<double>(2, 3, 1, {1, 2, 3, 4, 5, 6});
  Image3d<double> out;
  ASSERT_EQ(Quiet([&] { return SeparableConvolution(in, out, r.filter, r.border); }), 0);
  EXPECT_EQ(ValuesOf(out), (std::vector<double>{0, 0, 1, 2, 3, 4}));
}

// The taps of each axis add up to its divisor, so a border equal to the image value leaves every
// voxel at 3.5. With zero borders, any tap falling outside loses its share: at y = 1 one of five
// equal taps is lost, leaving at most 3.5 * 4 / 5 = 2.8.
TEST(SeparableConvolution, ConstantImageKeepsItsValueWithMatchingBordersAndFallsOffWithZeros) {
  const double c = 3.5;
  const Image3d<double> in = ormo_test::ImageOf<double>(4, 5, 3, std::vector<double>(60, c));
  for (double b : {c, 0.0}) {
    SCOPED_TRACE(b);
    const AxisTaps axes[3] = {
        {{1, 2, 1}, 4, {b}, {b}}, {{1, 1, 1, 1, 1}, 5, {b, b}, {b, b}}, {{2, 1, 2}, 5, {b}, {b}}};
    Records<double> r(axes);
    Image3d<double> out;
    ASSERT_EQ(Quiet([&] { return SeparableConvolution(in, out, r.filter, r.border); }), 0);
    for (size_t i = 0; i < out.GetImageSize(); ++i) {
      const Vector3d<size_t> p = out.GetPos(i);
      // Voxels whose whole window lies inside the 4x5x3 image. The y radius of 2 leaves only row 2
      // of five, and the z radius of 1 only slice 1 of three.
      const bool interior = p.x >= 1 && p.x <= 2 && p.y == 2 && p.z == 1;  // radii 1, 2, 1
      if (b == c || interior)
        ASSERT_NEAR(out.GetVoxel(i), c, 1e-12) << i;
      else
        ASSERT_LT(out.GetVoxel(i), c - 1e-3) << i;
    }
  }
}

// Exact equality is required, not closeness: writing into the input must not let a pass read
// voxels it has already replaced.
TEST(SeparableConvolution, OutputMayBeTheInput) {
  const AxisTaps axes[3] = {
      {{1, 2, 1}, 4, {1}, {2}}, {{1, 1, 1}, 3, {0}, {0}}, {{1, 2, 3}, 6, {5}, {6}}};
  Records<float> r(axes);
  const Image3d<float> in = RandomImage<float>(6, 5, 4, 0, 10, 3);
  Image3d<float> separate, same = in;
  ASSERT_EQ(Quiet([&] { return SeparableConvolution(in, separate, r.filter, r.border); }), 0);
  ASSERT_EQ(Quiet([&] { return SeparableConvolution(same, same, r.filter, r.border); }), 0);
  EXPECT_EQ(ValuesOf(same), ValuesOf(separate));
}

// Code 1 means a bad kernel length or a missing kernel, code 2 a bad or missing border. A used
// axis needs an odd length and a border of exactly length / 2, so for length 5 both 3 and 1 are
// refused. Length 0 is accepted and means an unused axis. When several axes are wrong, the first
// in x, y, z order is reported.
TEST(SeparableConvolution, RefusesBadLengthsAndBordersLeavingTheOutputAlone) {
  struct Case {
    const char* name;
    int lengths[3];
    int widths[3];
    bool dropKernel;  // the x kernel array is missing
    bool dropBorder;  // the x border arrays are missing
    int code;
    const char* err;
  };
  const Case cases[] = {
      {"even y",
       {3, 4, 3},
       {1, 2, 1},
       false,
       false,
       1,
       "SeparableConvolution(): y-axis filter length is wrong!\n"},
      {"even x before even z",
       {2, 3, 4},
       {1, 1, 2},
       false,
       false,
       1,
       "SeparableConvolution(): x-axis filter length is wrong!\n"},
      {"negative even z",
       {1, 1, -2},
       {0, 0, 0},
       false,
       false,
       1,
       "SeparableConvolution(): z-axis filter length is wrong!\n"},
      {"x kernel missing",
       {3, 0, 0},
       {1, 0, 0},
       true,
       false,
       1,
       "SeparableConvolution(): x-axis filter length is wrong!\n"},
      {"wider border",
       {3, 5, 3},
       {1, 3, 1},
       false,
       false,
       2,
       "SeparableConvolution(): Padding in y-axis is insufficient!\n"},
      {"narrower border",
       {3, 3, 5},
       {1, 1, 1},
       false,
       false,
       2,
       "SeparableConvolution(): Padding in z-axis is insufficient!\n"},
      {"x border missing",
       {5, 0, 0},
       {2, 0, 0},
       false,
       true,
       2,
       "SeparableConvolution(): Padding in x-axis is insufficient!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Separable3dFilter<double> filter;
    BorderPadding<double> border;
    double** k[3] = {&filter.xKernel, &filter.yKernel, &filter.zKernel};
    int* len[3] = {&filter.xLength, &filter.yLength, &filter.zLength};
    double** bef[3] = {&border.xBefore, &border.yBefore, &border.zBefore};
    int* wid[3] = {&border.xWidth, &border.yWidth, &border.zWidth};
    for (int a = 0; a < 3; ++a) {
      *len[a] = c.lengths[a];
      // The test for a positive length also keeps the -2 case from reaching the vector
      // constructor, where it would convert to a huge size.
      if (c.lengths[a] > 0 && !(a == 0 && c.dropKernel))
        *k[a] = NewArray<double>(std::vector<double>(c.lengths[a], 1));
      *wid[a] = c.widths[a];
      if (c.widths[a] > 0 && !(a == 0 && c.dropBorder))
        *bef[a] = NewArray<double>(std::vector<double>(c.widths[a], 0));
    }
    border.xAfter = border.xBefore;
    border.yAfter = border.yBefore;
    border.zAfter = border.zBefore;
    const Image3d<double> in = ormo_test::ImageOf<double>(4, 4, 4, std::vector<double>(64, 1));
    // The output starts with a size and values the call could not produce by chance, so a resize
    // or write before the refusal shows up below.
    Image3d<double> out = ormo_test::ImageOf<double>(2, 1, 1, {7, 8});
    int code = 0;
    std::string printed;
    const std::string err = ormo_test::Capture(std::cerr, [&] {
      printed = ormo_test::Capture(std::cout,
                                   [&] { code = SeparableConvolution(in, out, filter, border); });
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(err, c.err);
    // The lengths are checked first. A length error therefore leaves standard output empty, while
    // a border error comes after the line reporting that the length check passed.
    EXPECT_EQ(printed, c.code == 1 ? "" : "SeparableConvolution(): filter sizes tests passed\n");
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 1, 1));
    EXPECT_EQ(ValuesOf(out), (std::vector<double>{7, 8}));
  }
}

// Pins the choice of buffers. The passes alternate between the output and a temporary image, and
// the first target depends on their number so that the last pass ends in the output: one or three
// passes start with the output, two with the temporary. An axis of length 1 still counts as a
// pass.
TEST(SeparableConvolution, ProgressLinesFollowTheRouting) {
  const std::string head =
      "SeparableConvolution(): filter sizes tests passed\n"
      "SeparableConvolution(): border sizes vs filter sizes tests passed\n"
      "SeparableConvolution(): input image of size 4x3x2 voxels\n";
  auto pass = [](const char* axis) {
    return std::string("SeparableConvolution(): convolving in ") + axis +
           "-axis...\nSeparableConvolution():   partial convolutions precomputed\n";
  };
  const std::string toTmp = "SeparableConvolution():   output set to the temporary image\n";
  const std::string toOut = "SeparableConvolution():   output set to the output image\n";
  struct Case {
    int lengths[3];
    std::string text;
  };
  // The swap of input and output is announced after every x or y pass, even when no pass follows,
  // and not after a z pass. The wording also differs: "input set on" after x, "input set to" after
  // y.
  const Case cases[] = {
      {{3, 5, 1},
       "SeparableConvolution(): borders are 1, 2, 0 voxels wide\n"
       "SeparableConvolution(): filter sizes are 3, 5, 1 voxels\n"
       "SeparableConvolution(): input set on the original input image\n"
       "SeparableConvolution(): output set to the output image\n" +
           pass("x") + "SeparableConvolution():   input set on the output image\n" + toTmp +
           pass("y") + "SeparableConvolution():   input set to the temporary image\n" + toOut +
           pass("z")},
      {{3, 3, 0},
       "SeparableConvolution(): borders are 1, 1, 0 voxels wide\n"
       "SeparableConvolution(): filter sizes are 3, 3, 0 voxels\n"
       "SeparableConvolution(): input set on the original input image\n"
       "SeparableConvolution(): output set to the temporary image\n" +
           pass("x") + "SeparableConvolution():   input set on the temporary image\n" + toOut +
           pass("y") + "SeparableConvolution():   input set to the output image\n" + toTmp},
      {{0, 3, 3},
       "SeparableConvolution(): borders are 0, 1, 1 voxels wide\n"
       "SeparableConvolution(): filter sizes are 0, 3, 3 voxels\n"
       "SeparableConvolution(): input set on the original input image\n"
       "SeparableConvolution(): output set to the temporary image\n" +
           pass("y") + "SeparableConvolution():   input set to the temporary image\n" + toOut +
           pass("z")},
      {{3, 0, 0},
       "SeparableConvolution(): borders are 1, 0, 0 voxels wide\n"
       "SeparableConvolution(): filter sizes are 3, 0, 0 voxels\n"
       "SeparableConvolution(): input set on the original input image\n"
       "SeparableConvolution(): output set to the output image\n" +
           pass("x") + "SeparableConvolution():   input set on the output image\n" + toTmp},
      {{0, 0, 0},
       "SeparableConvolution(): borders are 0, 0, 0 voxels wide\n"
       "SeparableConvolution(): filter sizes are 0, 0, 0 voxels\n"
       "SeparableConvolution(): input set on the original input image\n"
       "SeparableConvolution(): output set to the output image\n"},
  };
  const Image3d<float> in = RandomImage<float>(4, 3, 2, 0, 1, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AxisTaps axes[3];
    for (int a = 0; a < 3; ++a)
      if (c.lengths[a])
        axes[a] = {std::vector<double>(c.lengths[a], 1), 1,
                   std::vector<double>(c.lengths[a] / 2, 0),
                   std::vector<double>(c.lengths[a] / 2, 0)};
    Records<float> r(axes);
    // Differs in size from the 4x3x2 input, which separates a run with no pass, where this image
    // must survive, from the others, where it must be replaced.
    Image3d<float> out = ormo_test::ImageOf<float>(1, 2, 1, {5, 6});
    int code = -1;
    const std::string printed = ormo_test::Capture(
        std::cout, [&] { code = SeparableConvolution(in, out, r.filter, r.border); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(printed, head + c.text);
    if (c.lengths[0] + c.lengths[1] + c.lengths[2] == 0) {
      EXPECT_EQ(out.GetSize(), Vector3d<size_t>(1, 2, 1));  // no pass: size and voxels stay
      EXPECT_EQ(ValuesOf(out), (std::vector<double>{5, 6}));
    } else {
      std::vector<double> want = ValuesOf(in);
      for (int a = 0; a < 3; ++a) want = ReferencePass(want, in.GetSize(), a, axes[a]);
      ExpectVoxelsNear(out, want, 1e-6);
    }
  }
}

// ---- EstimateGaussKernel ---------------------------------------------------------------------

TEST(EstimateGaussKernel, SampledUnnormalisedTapsWithTheirSumAsDivisor) {
  struct Case {
    double sigma;
    float width;
    std::vector<double> half;  // taps from the centre outward
    double divisor;
  };
  const Case cases[] = {{1, 3, {1, 0.606531, 0.135335, 0.011109}, 2.50595},
                        {0.5, 3, {1, 0.135335, 0.000335}, 1.271341},
                        {2, 0, {1}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigma);
    Separable3dFilter<float> ff;
    Separable3dFilter<double> fd;
    // The float filter uses x and z, the double filter only y. Axes with sigma 0 are given width 9
    // to show that a width alone creates no kernel.
    EstimateGaussKernel<float>(ff, c.sigma, 0, c.sigma, c.width, 9, c.width);
    EstimateGaussKernel<double>(fd, 0, c.sigma, 0, 9, c.width, 9);
    // The expected half includes the centre, so 4 values mean 2 * 4 - 1 = 7 taps and a radius of
    // 3.
    const int L = int(2 * c.half.size() - 1), r = L / 2;
    EXPECT_EQ(ff.xLength, L);
    EXPECT_EQ(ff.zLength, L);
    EXPECT_EQ(ff.yLength, 0);
    EXPECT_EQ(ff.yKernel, nullptr);
    EXPECT_EQ(ff.yDivisor, 1.0f);
    EXPECT_EQ(fd.yLength, L);
    EXPECT_EQ(fd.xLength + fd.zLength, 0);
    for (int i = 0; i <= r; ++i) {
      EXPECT_NEAR(ff.xKernel[r + i], c.half[i], 1e-6);
      EXPECT_EQ(ff.xKernel[r - i], ff.xKernel[r + i]);
      EXPECT_NEAR(fd.yKernel[r - i], c.half[i], 1e-6);
    }
    EXPECT_NEAR(ff.xDivisor, c.divisor, 1e-5);
    EXPECT_NEAR(fd.yDivisor, c.divisor, 1e-5);
  }
}

TEST(EstimateGaussKernel, NoPositiveSigmaWarnsAndLeavesTheFilterEmpty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double s : {0.0, -1.0, nan}) {
    SCOPED_TRACE(s);
    Separable3dFilter<double> f;
    // Fills all three axes first, so the following call has to clear old kernels and lengths
    // rather than merely leave a fresh filter alone.
    EstimateGaussKernel<double>(f, 1, 1, 1, 2, 2, 2);
    const std::string err =
        ormo_test::Capture(std::cerr, [&] { EstimateGaussKernel<double>(f, s, 0, s, 3, 3, 3); });
    EXPECT_EQ(err, "EstimateGaussKernel(): Warning! Requested creation of an empty filter!\n");
    EXPECT_EQ(f.xKernel, nullptr);
    EXPECT_EQ(f.yKernel, nullptr);
    EXPECT_EQ(f.zKernel, nullptr);
    EXPECT_EQ(f.xLength + f.yLength + f.zLength, 0);
    // The divisors return to 1 each, not 0, so dividing by the divisor of an unused axis changes
    // nothing.
    EXPECT_EQ(f.xDivisor + f.yDivisor + f.zDivisor, 3.0);
  }
  Separable3dFilter<float> g;  // a NaN sigma beside a valid one leaves only its own axis empty
  EstimateGaussKernel<float>(g, std::numeric_limits<float>::quiet_NaN(), 1, 0, 3, 1, 3);
  EXPECT_EQ(g.xLength, 0);
  EXPECT_EQ(g.yLength, 3);
}

// Only the y width is bad, while x and z are valid. EXPECT_THROW also accepts types derived from
// std::bad_alloc, such as std::bad_array_new_length, which new[] throws for a negative or
// oversized count.
TEST(EstimateGaussKernel, RadiusNoArrayCanHoldIsAnAllocationFailure) {
  for (float width : {-1.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
    SCOPED_TRACE(width);
    Separable3dFilter<float> f;
    EXPECT_THROW(EstimateGaussKernel<float>(f, 1, 1, 1, 1, width, 1), std::bad_alloc);
  }
}

// ---- GaussFIR --------------------------------------------------------------------------------

TEST(GaussFIR, OneSigmaSkipsAxesOfOneVoxel) {
  Image3d<float> slice = RandomImage<float>(9, 8, 1, 0, 100, 11), out;
  const std::string printed =
      ormo_test::Capture(std::cout, [&] { GaussFIR(slice, out, 1.0f, 3.0f); });
  EXPECT_NE(printed.find("filter sizes are 7, 7, 0 voxels\n"), std::string::npos);
  EXPECT_NE(printed.find("output set to the temporary image\n"), std::string::npos);  // two passes

  // The same filter built by hand, with zero borders.
  std::vector<double> taps(7);
  double sum = 0;
  // The sum of the sampled taps serves as the divisor, as in EstimateGaussKernel; i = 2 gives
  // exp(-2) = 0.135335.
  for (int i = -3; i <= 3; ++i) sum += taps[i + 3] = std::exp(-i * i / 2.0);
  const AxisTaps axis{taps, sum, {0, 0, 0}, {0, 0, 0}};
  std::vector<double> want = ReferencePass(ValuesOf(slice), slice.GetSize(), 0, axis);
  want = ReferencePass(want, slice.GetSize(), 1, axis);
  ExpectVoxelsNear(out, want, 1e-5);

  // With one voxel along every axis no kernel remains, so the empty-filter warning appears and the
  // value stays 4.
  Image3d<double> voxel = ormo_test::ImageOf<double>(1, 1, 1, {4});
  std::string err;
  ormo_test::Capture(
      std::cout, [&] { err = ormo_test::Capture(std::cerr, [&] { GaussFIR(voxel, 2.0, 3.0f); }); });
  EXPECT_EQ(err, "EstimateGaussKernel(): Warning! Requested creation of an empty filter!\n");
  EXPECT_EQ(ValuesOf(voxel), std::vector<double>{4});
}

// The overload with three sigmas does not drop short axes; only a sigma without a kernel, such as
// the 0.0 for y, skips one. In-place results must equal the separate output exactly.
TEST(GaussFIR, PerAxisSigmasGoUnchangedAndInPlaceEqualsOutOfPlace) {
  const Image3d<double> in = RandomImage<double>(7, 6, 5, 0, 50, 13);
  Image3d<double> out, inPlace = in;
  Quiet([&] {
    GaussFIR(in, out, 1.0, 0.0, 0.5, 3.0f, 3.0f, 2.0f);
    return 0;
  });
  Quiet([&] {
    GaussFIR(inPlace, 1.0, 0.0, 0.5, 3.0f, 3.0f, 2.0f);
    return 0;
  });
  EXPECT_EQ(ValuesOf(inPlace), ValuesOf(out));

  // A z kernel on a single slice: only its centre tap meets the image.
  Image3d<float> slice = ormo_test::ImageOf<float>(2, 1, 1, {2.50595f, 5.0119f}), flat;
  Quiet([&] {
    // The outer z taps meet zero borders, so each voxel is only divided by 2.50595, the tap sum
    // for sigma 1 and width 3. The inputs are 1 and 2 times that sum and come out as 1 and 2.
    GaussFIR(slice, flat, 0.0f, 0.0f, 1.0f, 3.0f, 3.0f, 3.0f);
    return 0;
  });
  ExpectVoxelsNear(flat, {1, 2}, 1e-5);

  Image3d<float> one = RandomImage<float>(6, 5, 4, 0, 9, 17), oneOut, oneIn = one;
  Quiet([&] {
    GaussFIR(one, oneOut, 1.5f, 2.0f);
    return 0;
  });
  Quiet([&] {
    GaussFIR(oneIn, 1.5f, 2.0f);
    return 0;
  });
  EXPECT_EQ(ValuesOf(oneIn), ValuesOf(oneOut));
}

// ---- NaiveConvolution ------------------------------------------------------------------------

TEST(NaiveConvolution, RefusesEvenKernelExtentsBeforeTouchingTheOutput) {
  struct Case {
    Vector3d<size_t> k;
    const char* err;
  };
  const Case cases[] = {
      {{3, 4, 3},
       "NaiveConvolution(): The kernel image should have odd sizes but it has (3,4,3).\n"},
      {{0, 1, 1},
       "NaiveConvolution(): The kernel image should have odd sizes but it has (0,1,1).\n"},
      {{1, 1, 2},
       "NaiveConvolution(): The kernel image should have odd sizes but it has (1,1,2).\n"}};
  for (const Case& c : cases) {
    Image3d<unsigned char> kernel;
    kernel.MakeRoom(c.k);
    const Image3d<unsigned char> in =
        ormo_test::ImageOf<unsigned char>(3, 3, 1, std::vector<double>(9, 1));
    Image3d<unsigned char> out = ormo_test::ImageOf<unsigned char>(1, 1, 1, {42});
    int code = 0;
    std::string printed;
    const std::string err = ormo_test::Capture(std::cerr, [&] {
      printed = ormo_test::Capture(
          std::cout, [&] { code = NaiveConvolution(in, kernel, out, (unsigned char)0); });
    });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(1, 1, 1));
    // Size and value are unchanged and nothing went to standard output, so the check comes before
    // any preparation of the output.
    EXPECT_EQ(out.GetVoxel(0), 42);
  }
}

template <class T>
class NaiveConvolutionTyped : public ::testing::Test {};
using NaiveTypes = ::testing::Types<unsigned char, unsigned short, float, double>;
TYPED_TEST_SUITE(NaiveConvolutionTyped, NaiveTypes);

TYPED_TEST(NaiveConvolutionTyped, MatchesTheDefinitionOnUnequalSidesWithAndWithoutBorderValue) {
  using T = TypeParam;
  const bool integral = std::is_integral<T>::value;
  const Image3d<T> in = RandomImage<T>(7, 5, 3, 0, integral ? 20 : 4, 21);
  // Integer kernels are drawn from 0 to 3 to fit unsigned types; floating-point kernels also have
  // negative weights. The unequal extents 3, 5, 3 expose swapped axes.
  const Image3d<T> kernel = RandomImage<T>(3, 5, 3, integral ? 0 : -1, integral ? 4 : 1, 23);
  for (double value : {0.0, 3.0}) {
    SCOPED_TRACE(value);
    Image3d<T> out;
    ASSERT_EQ(Quiet([&] { return NaiveConvolution(in, kernel, out, T(value)); }), 0);
    std::vector<double> want =
        ReferenceNaive(ValuesOf(in), in.GetSize(), ValuesOf(kernel), kernel.GetSize(), value);
    // Relevant for unsigned char: 45 kernel entries up to 3 times voxels up to 19 can reach 2565,
    // far above 255 but well within unsigned short. The products are never negative here, so only
    // the upper limit is applied.
    if (integral)  // the sums saturate at the type's largest value
      for (double& v : want) v = std::min(v, double(std::numeric_limits<T>::max()));
    ExpectVoxelsNear(out, want, integral ? 0 : 1e-5);
  }
}

// The only 1 sits at kernel x = 0, two voxels left of the centre at x = 2, so each output voxel
// copies in(x - 2). The first two columns read the outside value 0. A mirrored kernel would shift
// the image the other way.
TYPED_TEST(NaiveConvolutionTyped, SingleOneShiftsTowardIncreasingX) {
  using T = TypeParam;
  Image3d<T> kernel = ormo_test::ImageOf<T>(5, 3, 3, std::vector<double>(45, 0));
  kernel.SetVoxel(0, 1, 1, T(1));
  const Image3d<T> in = RandomImage<T>(6, 4, 3, 1, 100, 31);
  Image3d<T> out;
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(in, kernel, out, T(0)); }), 0);
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 6; ++x)
        ASSERT_EQ(out.GetVoxel(x, y, z), x < 2 ? T(0) : in.GetVoxel(x - 2, y, z));
}

TEST(NaiveConvolution, IntegerSumsSaturateInsteadOfWrapping) {
  // Regression: 200 * 2 used to come out as 144 (the sum kept modulo 256).
  const Image3d<unsigned char> two = ormo_test::ImageOf<unsigned char>(1, 1, 1, {2});
  Image3d<unsigned char> bytes = ormo_test::ImageOf<unsigned char>(3, 1, 1, {200, 100, 127}), b;
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(bytes, two, b, (unsigned char)0); }), 0);
  // Only 200 * 2 = 400 exceeds 255 and is capped; 200 and 254 fit and must stay exact.
  EXPECT_EQ(ValuesOf(b), (std::vector<double>{255, 200, 254}));

  const Image3d<unsigned short> big =
      ormo_test::ImageOf<unsigned short>(3, 3, 3, std::vector<double>(27, 65535));
  Image3d<unsigned short> words = ormo_test::ImageOf<unsigned short>(2, 2, 1, {65535, 1, 0, 2}), w;
  // The 2x2x1 image covers at most 4 of the 27 kernel positions, so at least 23 read the outside
  // value. Their products alone add up to 23 * 65535 * 65535, about 9.9e10, which a 32-bit sum
  // could not hold; the result still has to be 65535.
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(words, big, w, (unsigned short)65535); }), 0);
  EXPECT_EQ(ValuesOf(w), (std::vector<double>{65535, 65535, 65535, 65535}));

  const Image3d<float> twoF = ormo_test::ImageOf<float>(1, 1, 1, {2});
  Image3d<float> floats = ormo_test::ImageOf<float>(2, 1, 1, {200, -1.5}), f;
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(floats, twoF, f, 0.0f); }), 0);
  // Floating-point results are not clamped: 400 and the negative -3 pass through.
  EXPECT_EQ(ValuesOf(f), (std::vector<double>{400, -3}));
}

// Hand-checkable sums on a 4x3 image holding 1 to 12 row by row: the full block around (1,1) gives
// 54, while the corners keep only their four inside voxels, 14 and 38, because the rest count as
// 0.
TEST(NaiveConvolution, BoxOfOnesSumsTheBlockInsideTheImage) {
  const Image3d<float> ones = ormo_test::ImageOf<float>(3, 3, 1, std::vector<double>(9, 1));
  const Image3d<float> in =
      ormo_test::ImageOf<float>(4, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  Image3d<float> out;
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(in, ones, out, 0.0f); }), 0);
  EXPECT_EQ(out.GetVoxel(1, 1, 0), 1 + 2 + 3 + 5 + 6 + 7 + 9 + 10 + 11);
  EXPECT_EQ(out.GetVoxel(0, 0, 0), 1 + 2 + 5 + 6);
  EXPECT_EQ(out.GetVoxel(3, 2, 0), 7 + 8 + 11 + 12);
}

// With the image's own value outside, every voxel becomes 1.5 times the kernel sum. With 0 outside
// every voxel must fall below that, because the kernel, 5 wide and 3 high, overhangs the 4x2
// slices at every position.
TEST(NaiveConvolution, ConstantImageWithItsValueOutsideGetsValueTimesKernelSum) {
  const Image3d<float> kernel = RandomImage<float>(5, 3, 3, 0, 1, 41);
  double s = 0;
  for (size_t i = 0; i < kernel.GetImageSize(); ++i) s += kernel.GetVoxel(i);
  const Image3d<float> in = ormo_test::ImageOf<float>(4, 2, 3, std::vector<double>(24, 1.5));
  Image3d<float> out;
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(in, kernel, out, 1.5f); }), 0);
  for (size_t i = 0; i < out.GetImageSize(); ++i) ASSERT_NEAR(out.GetVoxel(i), 1.5 * s, 1e-5);
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(in, kernel, out, 0.0f); }), 0);
  for (size_t i = 0; i < out.GetImageSize(); ++i) ASSERT_LT(out.GetVoxel(i), 1.5 * s - 1e-3);
}

TEST(NaiveConvolution, AgreesWithScipyCorrelate) {
  const ormo_test::KeyValues& f = ormo_test::DataFile("convolution_scipy.txt");
  struct Case {
    std::string prefix, valueKey, outputKey;
  };
  // The first two cases share one image and kernel and differ in the value assumed outside.
  const Case cases[] = {{"naive", "naive.zero.value", "naive.zero.output"},
                        {"naive", "naive.half.value", "naive.half.output"},
                        {"big", "big.value", "big.output"}};  // kernel larger than the image
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputKey);
    const Vector3d<size_t> s = SizeOf(f.at(c.prefix + ".size")),
                           ks = SizeOf(f.at(c.prefix + ".ksize"));
    const Image3d<double> in = ormo_test::ImageOf<double>(s.x, s.y, s.z, f.at(c.prefix + ".input"));
    const Image3d<double> kernel =
        ormo_test::ImageOf<double>(ks.x, ks.y, ks.z, f.at(c.prefix + ".kernel"));
    Image3d<double> out;
    ASSERT_EQ(Quiet([&] { return NaiveConvolution(in, kernel, out, f.at(c.valueKey)[0]); }), 0);
    ExpectVoxelsNear(out, f.at(c.outputKey), 1e-12);
  }
}

// The result must match a run with separate images even when the output is the image, the kernel
// or both. Using the kernel as output also changes its size from 3x3x3 to 5x4x3, so the function
// must not resize the output while it still needs the kernel.
TEST(NaiveConvolution, OutputMayBeTheInputOrTheKernel) {
  const Image3d<double> in = RandomImage<double>(5, 4, 3, 0, 3, 51);
  const Image3d<double> kernel = RandomImage<double>(3, 3, 3, -1, 1, 53);
  Image3d<double> separate;
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(in, kernel, separate, 0.5); }), 0);
  Image3d<double> a = in;
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(a, kernel, a, 0.5); }), 0);
  EXPECT_EQ(ValuesOf(a), ValuesOf(separate));
  Image3d<double> k = kernel;
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(in, k, k, 0.5); }), 0);
  EXPECT_EQ(ValuesOf(k), ValuesOf(separate));
  Image3d<double> both = kernel, want;  // an image convolved with itself, into itself
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(kernel, kernel, want, 0.0); }), 0);
  ASSERT_EQ(Quiet([&] { return NaiveConvolution(both, both, both, 0.0); }), 0);
  EXPECT_EQ(ValuesOf(both), ValuesOf(want));
}

// One line is printed per z slice, here 0 and 1. The line about extension arrays appears only for
// a non-zero outside value, including a negative one.
TEST(NaiveConvolution, ProgressLinesPerSliceAndExtensionMessageOnlyWithBorderValue) {
  Image3d<float> in = RandomImage<float>(2, 3, 2, 0, 1, 61), out;
  in.SetResolution(Resolution(3, 3, 1));
  in.SetOffset(Vector3d<float>(1, 2, 3));
  const Image3d<float> kernel = RandomImage<float>(1, 3, 3, 0, 1, 63);
  const std::string head =
      "NaiveConvolution(): Output image is prepared, size is (2,3,2)\n"
      "NaiveConvolution(): Will do 3D full convolution with kernel (1,3,3)\n";
  const std::string slices =
      "NaiveConvolution(): doing slice 0\nNaiveConvolution(): doing slice 1\n";
  EXPECT_EQ(ormo_test::Capture(std::cout, [&] { NaiveConvolution(in, kernel, out, 0.0f); }),
            head + slices);
  EXPECT_EQ(ormo_test::Capture(std::cout, [&] { NaiveConvolution(in, kernel, out, -0.5f); }),
            head + "NaiveConvolution(): Helper extension arrays were successfully precomputed.\n" +
                slices);
  // The second call reuses out, which must carry the input's resolution and offset rather than
  // those of the kernel.
  EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(3, 3, 1));
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(1, 2, 3));
}

// Taking an address forces the linker to find each instance, so a dropped instantiation fails the
// build even if no other test calls it. GaussFIR is overloaded and needs the casts to select a
// signature; its sigmas follow the voxel type while the widths remain float.
TEST(ConvolutionLink, EveryExportedInstance) {
  ormo_test::KeepAddresses(
      &SeparableConvolution<float>, &SeparableConvolution<double>, &EstimateGaussKernel<float>,
      &EstimateGaussKernel<double>,
      static_cast<void (*)(Image3d<float>&, float, float)>(&GaussFIR<float>),
      static_cast<void (*)(Image3d<double>&, double, float)>(&GaussFIR<double>),
      static_cast<void (*)(Image3d<float>&, float, float, float, float, float, float)>(
          &GaussFIR<float>),
      static_cast<void (*)(Image3d<double>&, double, double, double, float, float, float)>(
          &GaussFIR<double>),
      static_cast<void (*)(const Image3d<float>&, Image3d<float>&, float, float)>(&GaussFIR<float>),
      static_cast<void (*)(const Image3d<double>&, Image3d<double>&, double, float)>(
          &GaussFIR<double>),
      static_cast<void (*)(const Image3d<float>&, Image3d<float>&, float, float, float, float,
                           float, float)>(&GaussFIR<float>),
      static_cast<void (*)(const Image3d<double>&, Image3d<double>&, double, double, double, float,
                           float, float)>(&GaussFIR<double>),
      &NaiveConvolution<unsigned char>, &NaiveConvolution<unsigned short>, &NaiveConvolution<float>,
      &NaiveConvolution<double>);
}

// Runs the three functions through the shared in-place helpers on an image that has been given
// properties. The lambdas take their image types as auto, so one body can serve both ways of
// calling. GaussFIR is also checked through its overload with a single image argument.
TEST(ConvolutionContract, InPlaceCallsEqualOutOfPlaceCalls) {
  auto img = RandomImage<float>(7, 6, 5, 0, 50, 38);
  ormo_test::GiveProperties(img);
  const AxisTaps axes[3] = {{{1, 2, 1}, 4, {3}, {5}}, {{1, 1, 1}, 3, {2}, {2}}, {{-1, 2, -1}, 1, {1}, {1}}};
  Records<float> r(axes);
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [&](const auto& in, auto& out) {
    Quiet([&] { return SeparableConvolution(in, out, r.filter, r.border); });
  }, "SeparableConvolution");
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [&](const auto& in, auto& out) {
    Quiet([&] { GaussFIR(in, out, 1.0f, 0.5f, 0.7f, 3.0f, 3.0f, 2.0f); return 0; });
  }, "GaussFIR");
  const auto kernel = RandomImage<float>(3, 3, 3, 0, 1, 39);
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [&](const auto& in, auto& out) {
    Quiet([&] { return NaiveConvolution(in, kernel, out, 2.0f); });
  }, "NaiveConvolution");
  ormo_test::ExpectInPlaceKeepsProperties(img, [](auto& g) {
    Quiet([&] { GaussFIR(g, 1.0f, 3.0f); return 0; });
  }, "GaussFIR in place");
}
