/*
 * Checks the gradient estimators against differences computed here from their definition and
 * against small cases worked by hand. The four template families are addressed by one index, which
 * selects both a description in kFamilies and a function from EstimatorOf, so the two tables must
 * keep the same order. Differences gathers the raw steps at a voxel and Root scales and combines
 * them into the expected magnitude. Float images are scaled by the resolution and, for central
 * differences, by one half, while integer and bool images use raw differences, rounded and
 * limited. The remaining tests cover borders, image properties, colour, the separate float
 * function EstimateGradientMagnitude, linking and in-place calls.
 */
#include "edges/gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "in_place_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// The last argument says whether border voxels, which lack a neighbour, are computed as well.
template <class T>
using Estimator = void (*)(const Image3d<T>&, Image3d<T>&, bool);

// central selects the difference between the two neighbours, as opposed to the voxel minus its
// predecessor. in3D adds the z axis to x and y.
struct FamilyCase {
  const char* name;
  bool central, in3D;
};
// The position in this table is the family number used throughout the tests: 0 and 1 are backward,
// 2 and 3 central, and the odd ones include z.
const FamilyCase kFamilies[] = {{"EstimateGradient1_2D", false, false},
                                {"EstimateGradient1_3D", false, true},
                                {"EstimateGradient2_2D", true, false},
                                {"EstimateGradient2_3D", true, true}};

template <class T>
Estimator<T> EstimatorOf(int family) {
  // The order must match kFamilies, or a function would be checked against the definition of
  // another. The index is not checked and must be 0 to 3.
  const Estimator<T> all[] = {&EstimateGradient1_2D<T>, &EstimateGradient1_3D<T>,
                              &EstimateGradient2_2D<T>, &EstimateGradient2_3D<T>};
  return all[family];
}

// The differences at (x, y, z) from their definition, in double: a neighbour outside the image
// reads as the voxel itself.
template <class T>
std::vector<double> Differences(const Image3d<T>& img, const FamilyCase& f, long x, long y,
                                long z) {
  const long pos[3] = {x, y, z};
  const long size[3] = {long(img.GetSizeX()), long(img.GetSizeY()), long(img.GetSizeZ())};
  auto at = [&](int axis, int d) {
    long p[3] = {pos[0], pos[1], pos[2]};
    p[axis] += d;
    // Falling back to the voxel itself makes a backward difference 0 at the lower border. A
    // central difference becomes one-sided there: for values 0, 2, 6 it is 2 - 0 at the first
    // voxel and 6 - 2 at the last.
    if (p[axis] < 0 || p[axis] >= size[axis]) p[axis] = pos[axis];
    return static_cast<double>(img.GetVoxel(p[0], p[1], p[2]));
  };
  std::vector<double> d;
  // Gives two entries for the 2D families and three for the 3D ones, in the order x, y, z.
  for (int a = 0; a < (f.in3D ? 3 : 2); ++a)
    d.push_back(f.central ? at(a, 1) - at(a, -1) : at(a, 0) - at(a, -1));
  return d;
}

// Goes by the length of d, so scale may have more entries than are used but not fewer. The 2D
// families pass three factors and the one for z is ignored.
double Root(const std::vector<double>& d, const std::vector<double>& scale) {
  double s = 0;
  for (size_t a = 0; a < d.size(); ++a) s += (d[a] * scale[a]) * (d[a] * scale[a]);
  return std::sqrt(s);
}

}  // namespace

// ---- against the definition --------------------------------------------------------------------

TEST(GradientFloat, MatchesDefinitionWithResolution) {
  // Unequal sides, anisotropic resolution; the undefined resolution reads 10 per micron.
  const Resolution resolutions[] = {Resolution(2, 0.5f, 4), Resolution()};
  for (const Resolution& res : resolutions) {
    auto in = ormo_test::RandomIntegerImage<float>(5, 7, 3, 0, 200, 7);
    in.SetResolution(res);
    const Vector3d<float> r = res.GetRes();
    for (int f = 0; f < 4; ++f) {
      const FamilyCase& fam = kFamilies[f];
      // A central difference spans two voxel steps, so it is halved to give the slope for one
      // step.
      const double k = fam.central ? 0.5 : 1.0;
      // The resolution counts voxels per micron, so multiplying turns a change per voxel into a
      // change per micron. With 2 voxels per micron along x, a central difference of 6 gives 6 *
      // 0.5 * 2 = 6.
      const std::vector<double> scale = {k * r.x, k * r.y, k * r.z};
      Image3d<float> out;
      EstimatorOf<float>(f)(in, out, true);
      for (long z = 0; z < 3; ++z)
        for (long y = 0; y < 7; ++y)
          for (long x = 0; x < 5; ++x) {
            const double want = Root(Differences(in, fam, x, y, z), scale);
            // The relative part allows for float rounding at large gradients. The absolute part
            // keeps the tolerance from shrinking to nothing where the gradient is 0.
            ASSERT_NEAR(out.GetVoxel(x, y, z), want, 1e-5 * want + 1e-4)
                << fam.name << " at " << x << "," << y << "," << z;
          }
    }
    // The fast path is the central 3D estimate (2D for a single slice).
    Image3d<float> fast, central;
    // This function takes no border argument, so it is compared with the central family run with
    // borders included.
    EstimateGradientMagnitude(in, fast);
    EstimateGradient2_3D<float>(in, central, true);
    for (size_t i = 0; i < in.GetImageSize(); ++i)
      ASSERT_NEAR(fast.GetVoxel(i), central.GetVoxel(i), 1e-5 * central.GetVoxel(i) + 1e-4) << i;
  }
}

TEST(GradientFloat, UndefinedResolutionScalesByTenBackwardAndFiveCentral) {
  // A ramp of slope 1 along x and 2 along y: backward root sqrt(5), central 2 sqrt(5) (inside).
  Image3d<float> in;
  // A single slice has no z neighbours, so the 3D families add a difference of 0 and must give the
  // same result as the 2D ones.
  in.MakeRoom(4, 4, 1);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 4; ++x) in.SetVoxel(x, y, 0, float(x + 2 * y));
  const float root5 = std::sqrt(5.0f);
  // The raw backward differences are 1 and 2, and the central ones 2 and 4. Halving the central
  // ones brings both to the same slope, so all four expect 10 * sqrt(5), about 22.36.
  struct Case {
    Estimator<float> run;
    float expected;
  } cases[] = {{&EstimateGradient1_2D<float>, 10 * root5},
               {&EstimateGradient1_3D<float>, 10 * root5},
               {&EstimateGradient2_2D<float>, 5 * 2 * root5},
               {&EstimateGradient2_3D<float>, 5 * 2 * root5}};
  for (const Case& c : cases) {
    Image3d<float> out;
    c.run(in, out, true);
    EXPECT_NEAR(out.GetVoxel(1, 1, 0), c.expected, 1e-4);
    EXPECT_NEAR(out.GetVoxel(2, 2, 0), c.expected, 1e-4);
  }
  Image3d<float> fast;
  EstimateGradientMagnitude(in, fast);
  EXPECT_NEAR(fast.GetVoxel(1, 1, 0), 10 * root5, 1e-4);
  // One-sided at the ends, with the central weight: along x at x = 0 only half the step.
  EXPECT_NEAR(fast.GetVoxel(0, 1, 0), 5 * std::sqrt(1.0f + 16.0f), 1e-4);
}

template <class T>
class GradientInteger : public ::testing::Test {};
using IntegerTypes = ::testing::Types<unsigned char, unsigned short, bool>;
TYPED_TEST_SUITE(GradientInteger, IntegerTypes);

TYPED_TEST(GradientInteger, RawDifferencesRoundedAndLimited) {
  using T = TypeParam;
  // The largest storable value, used both as the upper end of the random input and as the limit
  // for the expected result.
  const int top = std::is_same_v<T, bool> ? 1 : std::numeric_limits<T>::max();
  auto in = ormo_test::RandomIntegerImage<T>(6, 5, 4, 0, top, 11);
  in.SetResolution(Resolution(0.5f, 3, 7));  // never read
  for (int f = 0; f < 4; ++f) {
    const FamilyCase& fam = kFamilies[f];
    Image3d<T> out;
    EstimatorOf<T>(f)(in, out, true);
    for (long z = 0; z < 4; ++z)
      for (long y = 0; y < 5; ++y)
        for (long x = 0; x < 6; ++x) {
          const std::vector<double> d = Differences(in, fam, x, y, z);
          // Factors of 1 for all families: integer voxels use neither the resolution nor the half
          // for central differences.
          double root = Root(d, {1, 1, 1});
          if (f == 0) {  // the backward 2D family squares and sums in float
            // A squared 16-bit difference can exceed 2^24, beyond which float cannot hold every
            // whole number. A sum in double could then fall on the other side of a rounding
            // boundary.
            float s = 0;
            for (double a : d) s += float(a) * float(a);
            root = std::sqrt(double(s));
          }
          // Adding 0.5 and truncating rounds to the nearest whole number, and the limit comes
          // last. For bool, three differing axes give 1.73 + 0.5, which truncates to 2 and is
          // limited to 1.
          const int want = std::min(static_cast<int>(float(root + 0.5)), top);
          ASSERT_EQ(static_cast<int>(out.GetVoxel(x, y, z)), want)
              << fam.name << " at " << x << "," << y << "," << z;
        }
  }
}

// ---- the worked step -----------------------------------------------------------------------------

TEST(Gradient, StepEdgeFloatVersusEightBit) {
  // 0 for x <= 4, 100 for x >= 5, resolution 1: float halves central differences, 8-bit not.
  std::vector<float> row(10);
  for (size_t x = 5; x < 10; ++x) row[x] = 100;
  auto f = ImageOf<float>(10, 1, 1, row);
  f.SetResolution(Resolution(1, 1, 1));
  auto u = ImageOf<unsigned char>(10, 1, 1, std::vector<unsigned char>(row.begin(), row.end()));
  // Backward differences see the step just once, at x = 5, as 100 - 0. Central ones see it at x =
  // 4 and at x = 5, as 100 in 8 bit and 50 in float. A single row has no y neighbours, so y adds
  // nothing.
  struct Case {
    int family;
    std::vector<float> flt;
    std::vector<unsigned char> u8;
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 100, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 100, 0, 0, 0, 0}},
      {2, {0, 0, 0, 0, 50, 50, 0, 0, 0, 0}, {0, 0, 0, 0, 100, 100, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Image3d<float> fo;
    EstimatorOf<float>(c.family)(f, fo, true);
    EXPECT_EQ(VoxelsOf(fo), c.flt) << kFamilies[c.family].name;
    Image3d<unsigned char> uo;
    EstimatorOf<unsigned char>(c.family)(u, uo, true);
    EXPECT_EQ(VoxelsOf(uo), c.u8) << kFamilies[c.family].name;
  }
}

TEST(Gradient, BoolIsTrueExactlyWhereADifferenceIsNonZero) {
  // One true voxel at (2, 1) in a 5x3 slice.
  std::vector<bool> v(15, false);
  // Index 7 is x + 5 * y for x = 2 and y = 1.
  v[7] = true;
  auto in = ImageOf<bool>(5, 3, 1, v);
  auto mark = [](std::initializer_list<int> on) {
    std::vector<bool> m(15, false);
    for (int i : on) m[i] = true;
    return m;
  };
  // Backward: the voxel and its successors along x and y; central: its four neighbours.
  const std::vector<bool> backward = mark({7, 8, 12}), central = mark({2, 6, 8, 12});
  // The backward marks 7, 8 and 12 are (2, 1), (3, 1) and (2, 2). The central estimate leaves out
  // index 7 itself, because its neighbours on both sides are false and their difference is 0. With
  // one slice the 3D families must agree with the 2D ones.
  for (int f = 0; f < 4; ++f) {
    Image3d<bool> out;
    EstimatorOf<bool>(f)(in, out, true);
    EXPECT_EQ(VoxelsOf(out), kFamilies[f].central ? central : backward) << kFamilies[f].name;
  }
}

TEST(Gradient, IntegerLimits) {
  // Differences of 50000 along x and y exceed 65535 in every family; 255 along two axes in 8 bit.
  auto s = ImageOf<unsigned short>(2, 2, 2, {0, 0, 0, 50000, 0, 0, 0, 50000});
  // Here the root is 255 * sqrt(2), about 361, which must be limited to 255 and not wrap round.
  auto u = ImageOf<unsigned char>(2, 2, 2, {0, 0, 0, 255, 0, 0, 0, 255});
  for (int f = 0; f < 4; ++f) {
    Image3d<unsigned short> so;
    EstimatorOf<unsigned short>(f)(s, so, true);
    EXPECT_EQ(so.GetVoxel(1, 1, 0), 65535) << kFamilies[f].name;
    Image3d<unsigned char> uo;
    EstimatorOf<unsigned char>(f)(u, uo, true);
    EXPECT_EQ(uo.GetVoxel(1, 1, 0), 255) << kFamilies[f].name;
  }
}

TEST(GradientFloat, InfiniteRootIsCappedExceptInCentral3D) {
  const float big = std::numeric_limits<float>::max();
  // At the middle voxel the backward difference is big, whose square is beyond the float range.
  // The central difference is twice big, already beyond it before the halving.
  auto in = ImageOf<float>(3, 1, 1, {-big, 0, big});
  in.SetResolution(Resolution(1, 1, 1));
  // Indexed by family. Only the last one, central 3D, is expected to return infinity, so a change
  // that caps it there alters the result this test fixes.
  const float expected[] = {big, big, big, std::numeric_limits<float>::infinity()};
  for (int f = 0; f < 4; ++f) {
    Image3d<float> out;
    EstimatorOf<float>(f)(in, out, true);
    EXPECT_EQ(out.GetVoxel(1), expected[f]) << kFamilies[f].name;
  }
}

// ---- which voxels are written -----------------------------------------------------------------

TEST(Gradient, WithoutBordersOnlyVoxelsWithAllNeighboursAreWritten) {
  // out already holds enough storage filled with 7, so skipped voxels keep 7.
  const size_t X = 4, Y = 3;
  // Backward differences need just the lower neighbour, so the last index is still written: x = 1
  // to 3 of 4. Central ones need both, which leaves x = 1 and 2, and just y = 1 of 3. The 3D
  // families apply the same rule to z.
  struct Case {
    int family;
    size_t Z;
    std::vector<size_t> writtenX, writtenY, writtenZ;
  } cases[] = {
      {0, 2, {1, 2, 3}, {1, 2}, {0, 1}},  // backward 2D: every slice
      {1, 2, {1, 2, 3}, {1, 2}, {1}},
      {2, 2, {1, 2}, {1}, {0, 1}},
      {3, 3, {1, 2}, {1}, {1}},
      {1, 1, {}, {}, {}},                 // a single slice gives the 3D families nothing
      {3, 1, {}, {}, {}},
      {2, 1, {1, 2}, {1}, {0}},
  };
  for (const Case& c : cases) {
    auto in = ormo_test::RandomIntegerImage<unsigned char>(X, Y, c.Z, 0, 255, 3);
    Image3d<unsigned char> out;
    out.MakeRoom(X, Y, c.Z);
    for (auto& v : out) v = 7;
    Image3d<unsigned char> all;
    // The run with borders supplies the expected values, since a voxel that has all its neighbours
    // must get the same result either way.
    EstimatorOf<unsigned char>(c.family)(in, all, true);
    EstimatorOf<unsigned char>(c.family)(in, out, false);
    auto has = [](const std::vector<size_t>& s, size_t v) {
      return std::find(s.begin(), s.end(), v) != s.end();
    };
    for (size_t z = 0; z < c.Z; ++z)
      for (size_t y = 0; y < Y; ++y)
        for (size_t x = 0; x < X; ++x) {
          const bool written = has(c.writtenX, x) && has(c.writtenY, y) && has(c.writtenZ, z);
          // For grey voxels a skipped voxel keeps what the output held before, so a caller who
          // reuses storage sees old values there.
          EXPECT_EQ(out.GetVoxel(x, y, z), written ? all.GetVoxel(x, y, z) : 7)
              << kFamilies[c.family].name << " Z=" << c.Z << " at " << x << "," << y << "," << z;
        }
  }
}

TEST(Gradient, TwoDimensionalFamiliesNeverLookAcrossSlices) {
  // Two slices with a strong difference between them but none inside them.
  auto in = ImageOf<unsigned short>(2, 2, 2, {5, 5, 5, 5, 900, 900, 900, 900});
  for (int f : {0, 2}) {
    Image3d<unsigned short> out;
    EstimatorOf<unsigned short>(f)(in, out, true);
    EXPECT_EQ(VoxelsOf(out), std::vector<unsigned short>(8, 0)) << kFamilies[f].name;
  }
}

TEST(Gradient, OutputPropertiesAndEmptyInput) {
  auto in = ormo_test::RandomIntegerImage<float>(3, 2, 1, 0, 9, 1);
  in.SetResolution(Resolution(1, 2, 3));
  in.SetOffset(Vector3d<float>(4, 5, 6));
  in.SetDescription({{"k", "v"}});
  for (int f = 0; f < 4; ++f) {
    Image3d<float> out;
    // Without borders a single slice leaves the 3D families nothing to compute, yet size,
    // resolution, offset and description must still be carried over.
    EstimatorOf<float>(f)(in, out, false);
    EXPECT_EQ(out.GetSize(), in.GetSize());
    EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(1, 2, 3));
    EXPECT_EQ(out.GetOffset(), Vector3d<float>(4, 5, 6));
    EXPECT_EQ(out.GetDescription(), in.GetDescription());
    // An empty image must be accepted and give an empty result, even when borders are asked for.
    Image3d<unsigned char> empty, emptyOut;
    EstimatorOf<unsigned char>(f)(empty, emptyOut, true);
    EXPECT_EQ(emptyOut.GetImageSize(), 0u);
  }
}

// ---- colour -------------------------------------------------------------------------------------

TEST(GradientColour, ChannelsAloneWithBlackSkippedBorders) {
  using C8 = RGB_generic<unsigned char>;
  using C16 = RGB_generic<unsigned short>;
  const auto r = ormo_test::RandomIntegerImage<unsigned char>(5, 4, 3, 0, 255, 31);
  const auto g = ormo_test::RandomIntegerImage<unsigned char>(5, 4, 3, 0, 255, 32);
  Image3d<C8> in;
  in.MakeRoom(5, 4, 3);
  // The third channel is constant, so its gradient is 0 everywhere and any value there would come
  // from another channel.
  for (size_t i = 0; i < r.GetImageSize(); ++i) in.SetVoxel(i, C8(r.GetVoxel(i), g.GetVoxel(i), 40));
  in.SetResolution(Resolution(1, 2, 3));
  in.SetOffset(Vector3d<float>(7, 8, 9));
  in.SetDescription({{"k", "v"}});
  for (int f = 0; f < 4; ++f)
    for (bool borders : {true, false}) {
      // The grey results are the expected channels. Without borders the comparison relies on
      // skipped voxels reading 0 in these fresh images, which matches black in the colour output.
      Image3d<unsigned char> gr, gg;
      EstimatorOf<unsigned char>(f)(r, gr, borders);
      EstimatorOf<unsigned char>(f)(g, gg, borders);
      Image3d<C8> out;
      out.MakeRoom(5, 4, 3);
      for (auto& v : out) v = C8(9, 9, 9);  // skipped voxels still end black
      EstimatorOf<C8>(f)(in, out, borders);
      EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(1, 2, 3));
      EXPECT_EQ(out.GetOffset(), Vector3d<float>(7, 8, 9));
      EXPECT_EQ(out.GetDescription(), in.GetDescription());
      for (size_t i = 0; i < r.GetImageSize(); ++i)
        ASSERT_EQ(out.GetVoxel(i), C8(gr.GetVoxel(i), gg.GetVoxel(i), 0))
            << kFamilies[f].name << " " << borders << " " << i;
    }
  // 16 bit: limited per channel; the skipped border of a 2D family is black.
  auto in16 = ImageOf<C16>(3, 3, 1, {});
  in16.SetVoxel(1, 1, 0, C16(60000, 1000, 0));
  auto edge16 = ImageOf<C16>(3, 3, 1, {});
  edge16.SetVoxel(0, 1, 0, C16(60000, 1000, 0));
  Image3d<C16> out16;
  // At the centre the left neighbour is (60000, 1000, 0) and the right one is black, so the raw
  // central difference keeps those magnitudes without halving.
  EstimateGradient2_2D<C16>(edge16, out16, false);  // only the centre is computed
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(out16.GetVoxel(i), i == 4 ? C16(60000, 1000, 0) : C16(0, 0, 0)) << i;
  // At (1, 1) both the x and y differences see the bright voxel: 60000 * sqrt(2) is limited to
  // 65535, and 1000 * sqrt(2) rounds to 1414. At (2, 1) just the x difference does, so the values
  // come through unchanged.
  EstimateGradient1_2D<C16>(in16, out16, true);
  EXPECT_EQ(out16.GetVoxel(1, 1, 0), C16(65535, 1414, 0));
  EXPECT_EQ(out16.GetVoxel(2, 1, 0), C16(60000, 1000, 0));
}

// ---- the fast float path -----------------------------------------------------------------------

TEST(GradientMagnitude, DefinedResolutionOutAndDescriptionKept) {
  auto in = ImageOf<float>(2, 2, 1, {0, 1, 0, 1});
  in.SetOffset(Vector3d<float>(1, 2, 3));
  in.SetDescription({{"in", "x"}});
  Image3d<float> out;
  // The output's own description must survive the call, whereas the template families replace it
  // with the input's.
  out.SetDescription({{"out", "y"}});
  EstimateGradientMagnitude(in, out);
  // The input's resolution was not set, but the output carries the 10 per micron that was used for
  // scaling as a defined resolution.
  EXPECT_TRUE(out.GetResolution().IsDefined());
  EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(10, 10, 10));
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(1, 2, 3));
  EXPECT_EQ(out.GetDescription(), (Image3d<float>::Description{{"out", "y"}}));
  // With two columns each x difference is one-sided and equals 1, and the rows are equal. With the
  // factor 0.5 * 10 each voxel gives 5.
  EXPECT_EQ(VoxelsOf(out), std::vector<float>(4, 5.0f));
}

TEST(GradientMagnitude, OutputMayBeTheInput) {
  auto in = ImageOf<float>(3, 3, 2, {0, 1, 4, 9, 16, 25, 36, 49, 64, 1, 2, 3, 5, 8, 13, 21, 34, 55});
  // The copy is made before either call, so both runs start from the same voxels. A central
  // difference needs the old value of the previous voxel, which a plain in-place loop would
  // already have overwritten.
  Image3d<float> separate, same(in);
  EstimateGradientMagnitude(in, separate);
  EstimateGradientMagnitude(same, same);
  EXPECT_EQ(VoxelsOf(same), VoxelsOf(separate));
}

TEST(GradientMagnitude, NarrowAxesGiveZeroDifferences) {
  // 1 x N, N x 1 and 1 x 1 images and an empty one: nothing is read outside.
  struct Case {
    size_t X, Y, Z;
    std::vector<float> in, expected;
  } cases[] = {
      {1, 3, 1, {0, 2, 6}, {10, 30, 20}},  // along y only: 5 * (2 - 0, 6 - 0, 6 - 2)
      {3, 1, 1, {0, 2, 6}, {10, 30, 20}},
      {1, 1, 1, {4}, {0}},
      {1, 1, 2, {0, 2}, {10, 10}},         // z with 2 slices
      {0, 3, 3, {}, {}},
  };
  for (const Case& c : cases) {
    auto in = ImageOf<float>(c.X, c.Y, c.Z, c.in);
    Image3d<float> out;
    EstimateGradientMagnitude(in, out);
    // The size is compared as well because the empty case has no voxels to compare: 0x3x3 must
    // stay 0x3x3.
    EXPECT_EQ(out.GetSize(), in.GetSize());
    EXPECT_EQ(VoxelsOf(out), c.expected) << c.X << "x" << c.Y << "x" << c.Z;
  }
}

// ---- link --------------------------------------------------------------------------------------

TEST(GradientLink, EveryExportedInstance) {
// Naming all four functions for a type makes the linker resolve them, so an instance that is not
// exported fails the build.
#define ORMO_KEEP_(T)                                                              \
  ormo_test::KeepAddresses(&EstimateGradient1_2D<T>, &EstimateGradient1_3D<T>,    \
                           &EstimateGradient2_2D<T>, &EstimateGradient2_3D<T>);
  ORMO_EDGE_TYPES(ORMO_KEEP_)
#undef ORMO_KEEP_
  ormo_test::KeepAddresses(&EstimateGradientMagnitude);
}

TEST(GradientContract, InPlaceCallsEqualOutOfPlaceCalls) {
  auto img = ormo_test::RandomImage<unsigned char>(7, 6, 5, 49);
  ormo_test::GiveProperties(img);
  using Op = void (*)(const Image3d<unsigned char>&, Image3d<unsigned char>&, bool);
  const std::pair<Op, const char*> ops[] = {
      {EstimateGradient1_2D<unsigned char>, "EstimateGradient1_2D"},
      {EstimateGradient1_3D<unsigned char>, "EstimateGradient1_3D"},
      {EstimateGradient2_2D<unsigned char>, "EstimateGradient2_2D"},
      {EstimateGradient2_3D<unsigned char>, "EstimateGradient2_3D"}};
  for (const auto& [op, name] : ops)
    for (bool borders : {false, true})
      ormo_test::ExpectInPlaceAsOutOfPlace(
          img, [op = op, borders](const auto& in, auto& out) { op(in, out, borders); }, name);
  // The magnitude function takes float images and no border argument, so it has its own image and
  // call.
  auto real = ormo_test::RandomImage<float>(7, 6, 5, 50);
  ormo_test::GiveProperties(real);
  ormo_test::ExpectInPlaceAsOutOfPlace(real, [](const auto& in, auto& out) {
    EstimateGradientMagnitude(in, out);
  }, "EstimateGradientMagnitude");
}
