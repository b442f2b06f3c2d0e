// AffineTransform on 8-bit and 16-bit images: the wrapper around the B-spline engine, its
// conversion from microns, its refusals and the write-back to the voxel type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bspline_reference.h"
#include "geometry/affine.h"
#include "geometry/bspline.h"
#include "kernel_test_util.h"
#include "test_util.h"

namespace {

using ormo::AffineTransform;
using ormo::Image3d;
using ormo::Vector3d;
using Matrix = double[4][4];

// The typed pointers spell out the full parameter list, so a changed signature or a type with no
// matching instantiation fails at build time, before the null checks run.
TEST(AffineLink, EveryInstantiationIsExported) {
  void (*u8)(Image3d<unsigned char>&, double const(*)[4], Vector3d<double> const&, int,
             unsigned char, bool) = &AffineTransform<unsigned char>;
  void (*u16)(Image3d<unsigned short>&, double const(*)[4], Vector3d<double> const&, int,
              unsigned short, bool) = &AffineTransform<unsigned short>;
  EXPECT_NE(reinterpret_cast<void*>(u8), nullptr);
  EXPECT_NE(reinterpret_cast<void*>(u16), nullptr);
}

// An array parameter is passed as a pointer to its rows, so this writes straight into the caller's
// matrix. Tests start from the identity and then overwrite the few entries they are about.
void SetIdentity(Matrix m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// The seed fixes the contents, so a test that needs a second, equal image can copy this one or
// call again with the same seed and sizes.
template <class T>
Image3d<T> RandomImage(size_t sx, size_t sy, size_t sz, unsigned seed) {
  Image3d<T> image;
  image.MakeRoom(sx, sy, sz);
  std::mt19937 rng(seed);
  // Drawn as int because the standard does not allow character types in uniform_int_distribution.
  // Both bounds are inclusive, so the values reach 255 or 65535 and the ends of the range are
  // covered.
  std::uniform_int_distribution<int> value(0, std::numeric_limits<T>::max());
  for (T& v : image) v = static_cast<T>(value(rng));
  return image;
}

// Returns a copy, which is what lets a test keep the voxels from before a call: AffineTransform
// overwrites the image it is given.
template <class T>
std::vector<T> VoxelsOf(const Image3d<T>& image) {
  return std::vector<T>(image.begin(), image.end());
}

template <class T>
class AffineTyped : public ::testing::Test {};
TYPED_TEST_SUITE(AffineTyped, ORMO_GTEST_TYPES(ORMO_UNSIGNED_GREY_TYPES));

// Only degrees 0 and 1 are asked for exact equality. Higher degrees pass through the prefilter,
// whose rounding can leave a value just under the original, and truncation would then lose a whole
// grey level.
TYPED_TEST(AffineTyped, IdentityKeepsVoxelsAndProperties) {
  using T = TypeParam;
  Image3d<T> image = RandomImage<T>(5, 4, 3, 1);
  const ormo::Resolution res(2.0f, 3.0f, 0.5f);
  image.SetResolution(res);
  image.SetOffset(Vector3d<float>(1.0f, -2.0f, 4.0f));
  image.SetDescription({{"key", "value"}});
  const std::vector<T> before = VoxelsOf(image);
  Matrix m;
  SetIdentity(m);
  // The four calls run one after the other on the same image, so an error in one of them is
  // carried into the next instead of being reset.
  for (int degree : {0, 1}) {
    for (bool useResolution : {false, true}) {
      // The resolution differs per axis, yet the identity must survive the micron conversion:
      // diagonal entries keep their value and a zero translation stays zero. The background 9 must
      // not show up, since each output voxel has its source inside.
      AffineTransform<T>(image, m, Vector3d<double>(0, 0, 0), degree, T(9), useResolution);
      EXPECT_EQ(VoxelsOf(image), before);
    }
  }
  EXPECT_EQ(image.GetSize(), Vector3d<size_t>(5, 4, 3));
  EXPECT_EQ(image.GetResolution().GetRes(), res.GetRes());
  EXPECT_EQ(image.GetOffset(), Vector3d<float>(1.0f, -2.0f, 4.0f));
  EXPECT_EQ(image.GetDescription().at("key"), "value");
}

TYPED_TEST(AffineTyped, ShiftAlongXFillsTheFirstColumn) {
  using T = TypeParam;
  Image3d<T> image = RandomImage<T>(4, 3, 2, 2);
  // The transform works in place, so the expected values have to come from a copy taken
  // beforehand.
  const Image3d<T> source = image;
  Matrix m;
  SetIdentity(m);
  // The matrix maps input positions to output positions. With a shift of +1, output x reads input
  // x - 1, so column 0 would read from -1, which is outside, and takes the background 7.
  m[0][3] = 1.0;
  AffineTransform<T>(image, m, Vector3d<double>(0, 0, 0), 0, T(7), false);
  for (size_t z = 0; z < 2; ++z)
    for (size_t y = 0; y < 3; ++y) {
      EXPECT_EQ(image.GetVoxel(0, y, z), T(7));
      for (size_t x = 1; x < 4; ++x)
        EXPECT_EQ(image.GetVoxel(x, y, z), source.GetVoxel(x - 1, y, z));
    }
}

TYPED_TEST(AffineTyped, RingingSaturatesInsteadOfWrappingAround) {
  // A step from 0 to the top of the range, moved by half a voxel with a cubic spline, overshoots
  // on both sides of the edge. Regression: the overshoot used to wrap to the opposite end.
  using T = TypeParam;
  constexpr T kTop = std::numeric_limits<T>::max();
  Image3d<T> image;
  image.MakeRoom(12, 1, 1);
  for (size_t x = 0; x < 12; ++x) image.SetVoxel(x, 0, 0, x < 6 ? T(0) : kTop);
  // The engine is run directly on a float copy to get the unclamped results. They tell which
  // voxels overshoot and by which rule each one has to be judged.
  std::vector<float> in(image.begin(), image.end()), engine(12);
  Matrix m;
  SetIdentity(m);
  m[0][3] = 0.5;
  ASSERT_EQ(ormo::AffineTransformVolume(m, 0, 0, 0, in.data(), engine.data(), 12, 1, 1, 3, 0.0f),
            0);
  AffineTransform<T>(image, m, Vector3d<double>(0, 0, 0), 3, T(0), false);
  int below = 0, above = 0;
  for (size_t x = 0; x < 12; ++x) {
    // The two overshoot branches come first so that the cast in the last branch only sees values
    // within the range of T; converting a float outside it is undefined behaviour.
    if (engine[x] < 0.0f) {
      ++below;
      EXPECT_EQ(image.GetVoxel(x, 0, 0), T(0)) << x;
    } else if (engine[x] >= kTop) {
      ++above;
      EXPECT_EQ(image.GetVoxel(x, 0, 0), kTop) << x;
    } else {
      EXPECT_EQ(image.GetVoxel(x, 0, 0), static_cast<T>(engine[x])) << x;
    }
  }
  // Without an overshoot on both sides the saturation branches would never have run and the test
  // would pass without proving anything.
  EXPECT_GT(below, 0);
  EXPECT_GT(above, 0);
}

TYPED_TEST(AffineTyped, EqualsTheReferenceEngineAndWriteBack) {
  // The reference engine's floats clamped to the range of T and truncated: unequal sides, single
  // slices, one-voxel axes, rotations about z and x that leave most of the output near the
  // borders or outside, every degree.
  using T = TypeParam;
  const size_t shapes[][3] = {{23, 17, 9}, {19, 12, 1}, {1, 14, 6}, {9, 1, 7}, {3, 2, 2}};
  const double angles[][2] = {{0.26, 0.09}, {0.9, -0.6}, {0.0, 0.0}};
  unsigned seed = 70;
  for (const auto& s : shapes) {
    const Image3d<T> source = RandomImage<T>(s[0], s[1], s[2], ++seed);
    const std::vector<float> in(source.begin(), source.end());
    // The centre of the voxel grid: 23 voxels give 11, 12 give 5.5, and an axis of one voxel gives
    // 0.
    const double origin[3] = {(s[0] - 1) / 2.0, (s[1] - 1) / 2.0, (s[2] - 1) / 2.0};
    for (const auto& a : angles) {
      const double cz = std::cos(a[0]), sz = std::sin(a[0]), cx = std::cos(a[1]),
                   sx = std::sin(a[1]);
      // The linear part is the rotation about z applied after the one about x. With both angles
      // zero the z translation is dropped too, which leaves a pure in-plane shift of (0.6, -1.3).
      const double m[4][4] = {{cz, -sz * cx, sz * sx, 0.6},
                              {sz, cz * cx, -cz * sx, -1.3},
                              {0, sx, cx, a[1] == 0.0 ? 0.0 : 0.4},
                              {0, 0, 0, 1}};
      for (int degree = 0; degree <= 7; ++degree) {
        const std::vector<float> engine =
            reference::Transform(m, origin, in, s[0], s[1], s[2], degree, 3.0f);
        std::vector<T> expected;
        // Writing the first test as a negation sends NaN to 0 along with the negatives. The upper
        // limit is tested before the cast, so for 8 bits 254.9 becomes 254 and 255.2 becomes 255.
        for (float v : engine)
          expected.push_back(!(v > 0.0f)                           ? T(0)
                             : v >= std::numeric_limits<T>::max() ? std::numeric_limits<T>::max()
                                                                   : static_cast<T>(v));
        // Both settings are held to the same expected vector, so the choice of kernel may not
        // change a single voxel.
        for (bool baseline : {false, true}) {
          ormo_test::BaselineKernels kernel(baseline);
          // A fresh copy for each run; reusing the image would transform an already transformed
          // result.
          Image3d<T> image = source;
          AffineTransform<T>(image, m, Vector3d<double>(origin[0], origin[1], origin[2]), degree,
                             T(3), false);
          EXPECT_EQ(VoxelsOf(image), expected)
              << "degree " << degree << ", " << s[0] << "x" << s[1] << "x" << s[2]
              << (baseline ? ", baseline kernel" : "");
        }
      }
    }
  }
}

TEST(Affine, ResultsAreTruncatedNotRounded) {
  Image3d<unsigned char> image;
  image.MakeRoom(4, 1, 1);
  const unsigned char values[] = {100, 101, 200, 203};
  for (size_t x = 0; x < 4; ++x) image.SetVoxel(x, 0, 0, values[x]);
  Matrix m;
  SetIdentity(m);
  m[0][3] = -0.5;  // output x is the mean of input x and x + 1
  AffineTransform<unsigned char>(image, m, Vector3d<double>(0, 0, 0), 1, 0, false);
  // The means are 100.5, 150.5 and 201.5, which rounding would turn into 101, 151 and 202. The
  // last voxel reads from 3.5, which rounds to 4, one past the end, so it takes the background 0.
  EXPECT_EQ(VoxelsOf(image), (std::vector<unsigned char>{100, 150, 201, 0}));
}

TEST(Affine, FlatImageRotatedAboutItsCentreFillsTheCorners) {
  Image3d<unsigned char> image;
  image.MakeRoom(9, 9, 1);
  for (unsigned char& v : image) v = 50;
  Matrix m;
  SetIdentity(m);
  const double a = M_PI / 4;
  m[0][0] = std::cos(a), m[0][1] = -std::sin(a), m[1][0] = std::sin(a), m[1][1] = std::cos(a);
  AffineTransform<unsigned char>(image, m, Vector3d<double>(4, 4, 0), 1, 200, false);
  EXPECT_EQ(image.GetSize(), Vector3d<size_t>(9, 9, 1));
  // A corner lies 5.66 voxels from the centre. Turned back by 45 degrees, (0, 0) reads from about
  // (-1.66, 4), outside the image, so it takes the background 200.
  for (size_t x : {0, 8})
    for (size_t y : {0, 8}) EXPECT_EQ(image.GetVoxel(x, y, 0), 200) << x << "," << y;
  EXPECT_EQ(image.GetVoxel(4, 4, 0), 50);
  EXPECT_EQ(image.GetVoxel(4, 0, 0), 50);  // the source of an edge centre lies inside
}

// ---- matrices in microns ---------------------------------------------------------------------

TEST(Affine, MicronMatrixMatchesItsVoxelEquivalent) {
  // Each case gives the same transformation twice, once in microns and once in voxels, so the
  // expected conversion is written out by hand instead of computed.
  struct Case {
    const char* what;
    ormo::Resolution resolution;
    std::vector<std::pair<std::pair<int, int>, double>> microns;  // entries set on the identity
    std::vector<std::pair<std::pair<int, int>, double>> voxels;
  };
  const ormo::Resolution undefined;
  // Resolution counts voxels per micron. A translation is multiplied by that of its row: 1 micron
  // along z at 2 gives 2 voxels. A linear entry is multiplied by row over column: x by z gives 1 *
  // 1 / 2 = 0.5, z by x gives 0.25 * 2 / 1 = 0.5. On the diagonal the ratio is 1. An undefined
  // resolution counts as 10 on each axis, so 0.25 becomes 2.5 while a shear keeps its value.
  const Case cases[] = {
      {"translation along z", ormo::Resolution(1, 1, 2), {{{2, 3}, 1.0}}, {{{2, 3}, 2.0}}},
      {"shear of x by z", ormo::Resolution(1, 1, 2), {{{0, 2}, 1.0}}, {{{0, 2}, 0.5}}},
      {"shear of z by x", ormo::Resolution(1, 1, 2), {{{2, 0}, 0.25}}, {{{2, 0}, 0.5}}},
      {"diagonal unchanged",
       ormo::Resolution(2, 3, 4),
       {{{0, 0}, 1.2}, {{1, 1}, 0.8}},
       {{{0, 0}, 1.2}, {{1, 1}, 0.8}}},
      {"undefined resolution reads 10",
       undefined,
       {{{0, 3}, 0.25}, {{1, 2}, 0.5}},
       {{{0, 3}, 2.5}, {{1, 2}, 0.5}}},
  };
  const Image3d<unsigned short> source = RandomImage<unsigned short>(7, 6, 5, 3);
  const Vector3d<double> origin(3.0, 2.5, 2.0);  // voxels either way
  for (const Case& c : cases) {
    Matrix micron, voxel;
    SetIdentity(micron);
    SetIdentity(voxel);
    for (const auto& e : c.microns) micron[e.first.first][e.first.second] = e.second;
    for (const auto& e : c.voxels) voxel[e.first.first][e.first.second] = e.second;
    Image3d<unsigned short> a = source, b = source;
    a.SetResolution(c.resolution);
    b.SetResolution(c.resolution);
    AffineTransform<unsigned short>(a, micron, origin, 3, 0, true);
    AffineTransform<unsigned short>(b, voxel, origin, 3, 0, false);
    EXPECT_EQ(VoxelsOf(a), VoxelsOf(b)) << c.what;
    // Rules out a pass in which both calls left the image as it was.
    EXPECT_NE(VoxelsOf(a), VoxelsOf(source)) << c.what;
  }
}

TEST(Affine, MicronTranslationAlongZMovesByResolution) {
  Image3d<unsigned char> image = RandomImage<unsigned char>(3, 2, 5, 4);
  image.SetResolution(ormo::Resolution(1, 1, 2));
  const Image3d<unsigned char> source = image;
  Matrix m;
  SetIdentity(m);
  // One micron at 2 voxels per micron is a move of two slices. Slices 0 and 1 then read from -2
  // and -1 and take the background 9; if the resolution were ignored, only slice 0 would.
  m[2][3] = 1.0;
  AffineTransform<unsigned char>(image, m, Vector3d<double>(0, 0, 0), 0, 9, true);
  for (size_t z = 0; z < 5; ++z)
    for (size_t y = 0; y < 2; ++y)
      for (size_t x = 0; x < 3; ++x)
        EXPECT_EQ(image.GetVoxel(x, y, z), z < 2 ? 9 : source.GetVoxel(x, y, z - 2));
}

// ---- refusals --------------------------------------------------------------------------------

TEST(Affine, RefusalsInTheirOrderLeaveTheImageUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<std::pair<std::pair<int, int>, double>> entries;  // set on the identity
    int degree;
    bool useResolution;
    ormo::Resolution resolution;
    const char* message;
  };
  const ormo::Resolution plain;
  // The engine on its own reports a NaN in row 3 as non-homogeneous, so seeing this text instead
  // shows that the finiteness test runs before the engine's checks.
  const char* kNonFinite = "AffineTransform: the matrix has a NaN or infinite entry";
  // The refusals are ordered: non-finite entries, then row 3, then inversion, then degree. Cases
  // with several faults expect the message of the earliest one. The finiteness test also has to
  // cover the converted matrix: 1e300 microns at 1e30 voxels per micron is finite in both factors
  // but overflows a double.
  const Case cases[] = {
      {"NaN in the linear part", {{{1, 0}, nan}}, 1, false, plain, kNonFinite},
      {"infinite translation", {{{2, 3}, -inf}}, 1, false, plain, kNonFinite},
      {"NaN in row 3, before the homogeneity test", {{{3, 3}, nan}}, 1, false, plain, kNonFinite},
      {"NaN with every other fault",
       {{{0, 1}, nan}, {{3, 3}, 2.0}, {{2, 2}, 0.0}},
       8,
       false,
       plain,
       kNonFinite},
      {"a NaN resolution makes the voxel matrix NaN",
       {},
       1,
       true,
       ormo::Resolution(nan, 1, 1),
       kNonFinite},
      {"overflow into infinity through the resolution",
       {{{0, 3}, 1e300}},
       1,
       true,
       ormo::Resolution(1e30f, 1, 1),
       kNonFinite},
      {"row 3 scaled", {{{3, 3}, 2.0}}, 1, false, plain, "ERROR - Non-homogeneous transformation"},
      {"non-homogeneous before singular and degree",
       {{{3, 0}, 1.0}, {{1, 1}, 0.0}},
       8,
       false,
       plain,
       "ERROR - Non-homogeneous transformation"},
      {"zero scale along z",
       {{{2, 2}, 0.0}},
       1,
       false,
       plain,
       "ERROR - Unable to compute the backward transformation"},
      {"singular before degree",
       {{{0, 0}, 0.0}},
       -1,
       false,
       plain,
       "ERROR - Unable to compute the backward transformation"},
      {"degree 8", {}, 8, false, plain, "ERROR - Unknown interpolation specification"},
      {"degree -1", {}, -1, true, plain, "ERROR - Unknown interpolation specification"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image3d<unsigned char> image = RandomImage<unsigned char>(4, 3, 2, 5);
    image.SetResolution(c.resolution);
    const std::vector<unsigned char> before = VoxelsOf(image);
    Matrix m;
    SetIdentity(m);
    for (const auto& e : c.entries) m[e.first.first][e.first.second] = e.second;
    ORMO_EXPECT_THROW_MSG(AffineTransform<unsigned char>(image, m, Vector3d<double>(1, 1, 0),
                                                         c.degree, 0, c.useResolution),
                          ormo::InternalException, c.message);
    // The image is both input and output, so a refusal must come before the first voxel is
    // written.
    EXPECT_EQ(VoxelsOf(image), before);
  }
}

TEST(Affine, ErrorFlagIsClearedAtEachCall) {
  Image3d<unsigned short> image = RandomImage<unsigned short>(3, 3, 3, 6);
  Matrix bad, good;
  SetIdentity(bad);
  SetIdentity(good);
  bad[3][3] = 2.0;
  ORMO_EXPECT_THROW_MSG(
      AffineTransform<unsigned short>(image, bad, Vector3d<double>(0, 0, 0), 1, 0, false),
      ormo::InternalException, "ERROR - Non-homogeneous transformation");
  // The flag and message are globals that outlive the exception, so catching it does not reset
  // them.
  EXPECT_TRUE(ormo::affineErrorFlag);
  EXPECT_EQ(ormo::affineErrorMessage, "ERROR - Non-homogeneous transformation");
  // The image and its size are the same as in the failed call, so only the matrix and degree
  // differ. A flag left standing from before would make this valid call look like a failure.
  EXPECT_NO_THROW(
      AffineTransform<unsigned short>(image, good, Vector3d<double>(0, 0, 0), 3, 0, false));
  EXPECT_FALSE(ormo::affineErrorFlag);

  // A failure reported by an earlier direct engine call does not leak into a good call either.
  ormo::reportAffineError("ERROR - Unknown degree");
  EXPECT_NO_THROW(
      AffineTransform<unsigned short>(image, good, Vector3d<double>(0, 0, 0), 0, 0, false));
}

TEST(Affine, EmptyImageIsLeftEmpty) {
  Image3d<unsigned char> image;
  Matrix m;
  SetIdentity(m);
  // A scale instead of the identity, so that the call has real work to skip when there are no
  // voxels.
  m[0][0] = 2.0;
  // Nearest neighbour, linear and a prefiltered degree, since the three need different preparation
  // before sampling.
  for (int degree : {0, 1, 3})
    EXPECT_NO_THROW(
        AffineTransform<unsigned char>(image, m, Vector3d<double>(0, 0, 0), degree, 1, false));
  EXPECT_TRUE(image.IsEmpty());
}

}  // namespace
