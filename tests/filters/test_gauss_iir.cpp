// Recursive Gaussian: trace lines, refusals, invariants (constant images, symmetry, axis
// swaps), the impulse response, the per-axis form, the grey wrappers and scipy agreement.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filters/gauss_iir.h"
#include "in_place_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::RandomImage;

namespace {

// Overwrites the voxels after MakeRoom, so the result does not depend on what fresh storage
// contains.
template <class T>
Image3d<T> Constant(size_t x, size_t y, size_t z, T value) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (T& v : img) v = value;
  return img;
}

// Runs f, returning what it wrote to standard output; standard error goes to err.
std::string Run(const std::function<void()>& f, std::string* err = nullptr) {
  std::string out;
  // The captures are nested so that one run of f yields both texts: the inner one takes standard
  // output while the outer one takes standard error. Without err the error text is dropped, so a
  // test that expects no refusal has to ask for it.
  const std::string e = Capture(std::cerr, [&] { out = Capture(std::cout, f); });
  if (err) *err = e;
  return out;
}

// Compares by flat index, so both images need the same size; b is not checked against a. Returns 0
// when there are no voxels.
template <class T>
double MaxAbsDiff(const Image3d<T>& a, const Image3d<T>& b) {
  double m = 0;
  for (size_t i = 0; i < a.GetImageSize(); ++i)
    m = std::max(m, std::abs(double(a.GetVoxel(i)) - double(b.GetVoxel(i))));
  return m;
}

// The image with axes permuted: out(p[0], p[1], p[2]) = in(x, y, z) where p = (x, y, z) in the
// order given by axes (out's axis k is in's axis axes[k]).
template <class T>
Image3d<T> Permute(const Image3d<T>& in, const int axes[3]) {
  const Vector3d<size_t>& s = in.GetSize();
  Image3d<T> out;
  // With axes {1, 2, 0} a 9 x 7 x 5 image becomes 7 x 5 x 9, and voxel (x, y, z) moves to (y, z,
  // x).
  out.MakeRoom(s[axes[0]], s[axes[1]], s[axes[2]]);
  for (size_t z = 0; z < s.z; ++z)
    for (size_t y = 0; y < s.y; ++y)
      for (size_t x = 0; x < s.x; ++x) {
        const size_t c[3] = {x, y, z};
        out.SetVoxel(c[axes[0]], c[axes[1]], c[axes[2]], in.GetVoxel(x, y, z));
      }
  return out;
}

template <class T>
class GaussIIRTyped : public ::testing::Test {};
using FloatTypes = ORMO_GTEST_TYPES(ORMO_FLOAT_TYPES);
TYPED_TEST_SUITE(GaussIIRTyped, FloatTypes);

TYPED_TEST(GaussIIRTyped, TraceLinesUseDefaultFormattingWhateverTheClientStreamSays) {
  using T = TypeParam;
  Image3d<T> img = RandomImage<T>(64, 64, 1, 1);
  // There is no z line because the image has one slice. The printed B is the square of 1 + b1 + b2
  // + b3, apart from rounding: for sigma 2 that sum is about 0.23444 and its square about 0.05496.
  // The numbers have the six significant digits of a stream in its default state.
  const std::string expected =
      "GaussIIR: input image of size 64x64x1 voxels\n"
      "GaussIIR: B=0.0549602, b1=-1.21206, b2=0.53565, b3=-0.0891527\n"
      "GaussIIR: convolving in x-axis...\n"
      "GaussIIR: convolving in y-axis...\n";
  EXPECT_EQ(Run([&] { GaussIIR(img, T(2)); }), expected);

  // A client that left fixed notation, two decimals, a sign and a padded width on std::cout
  // does not change the lines.
  const std::string changed = Run([&] {
    // Capture redirects the text but the formatting state belongs to std::cout itself. It is saved
    // here and put back below, or the later tests in this program would inherit it.
    const auto flags = std::cout.flags();
    const auto precision = std::cout.precision();
    const auto fill = std::cout.fill();
    std::cout << std::fixed << std::setprecision(2) << std::showpos << std::setfill('*')
              << std::setw(90);
    GaussIIR(img, T(2));
    std::cout.flags(flags);
    std::cout.precision(precision);
    std::cout.fill(fill);
    // A width set with setw stays pending until something formatted is written. Clearing it keeps
    // it from padding the next output if the filter did not use it up.
    std::cout.width(0);
  });
  EXPECT_EQ(changed, expected);
}

TYPED_TEST(GaussIIRTyped, CoefficientsFollowTheTwoPiecesOfQ) {
  using T = TypeParam;
  // The second line depends on the type, the others do not: six digits hide the difference between
  // float and double at sigmas 1 and 8.
  struct Case {
    double sigma;
    const char* line;
  };
  // 3.556 takes the linear piece (q = 2.5091); the float 3.556f is 3.5559999943, below the
  // switch, and takes the quadratic one (q = 2.50938).
  const bool narrow = std::is_same_v<T, float>;
  const Case cases[] = {
      {1.0, "GaussIIR: B=0.334736, b1=-0.512799, b2=0.0997022, b3=-0.0083395\n"},
      {3.556, narrow ? "GaussIIR: B=0.0045585, b1=-1.88799, b2=1.24091, b3=-0.285403\n"
                     : "GaussIIR: B=0.00456044, b1=-1.8879, b2=1.2408, b3=-0.285368\n"},
      {8.0, "GaussIIR: B=5.03866e-05, b1=-2.52496, b2=2.14669, b3=-0.614633\n"},
  };
  for (const Case& c : cases) {
    // Five voxels in a row are enough for the recursion and give a single pass, so the trace has
    // just one coefficient line and one axis line.
    Image3d<T> img = Constant<T>(5, 1, 1, T(1));
    EXPECT_EQ(Run([&] { GaussIIR(img, T(c.sigma)); }),
              std::string("GaussIIR: input image of size 5x1x1 voxels\n") + c.line +
                  "GaussIIR: convolving in x-axis...\n")
        << "sigma " << c.sigma;
  }
}

TYPED_TEST(GaussIIRTyped, ConstantImageStaysConstantUpToTheBorders) {
  using T = TypeParam;
  // Relative tolerance per sigma. In float the gain 1 + b1 + b2 + b3 cancels to 3e-4 at sigma 25
  // and its rounding no longer matches the gain B computed in double, so float drifts there.
  const bool narrow = std::is_same_v<T, float>;
  const std::pair<double, double> sigmas[] = {{1.0, narrow ? 1e-6 : 1e-14},
                                              {2.0, narrow ? 1e-6 : 1e-14},
                                              {3.556, narrow ? 1e-5 : 1e-14},
                                              {8.0, narrow ? 1e-4 : 1e-12},
                                              {25.0, narrow ? 1e-2 : 1e-10}};
  // The sizes cover the shortest accepted line of 4 voxels, images where just one axis is long
  // enough to be filtered, and a volume with three different lengths.
  const Vector3d<size_t> sizes[] = {{4, 4, 4}, {4, 1, 1}, {1, 100, 1}, {1, 1, 9}, {37, 5, 6}};
  for (const auto& s : sizes)
    for (auto [sigma, tol] : sigmas) {
      Image3d<T> img = Constant<T>(s.x, s.y, s.z, T(1000));
      // Structured bindings cannot be captured directly in C++17, so the sigma is copied into a
      // capture of its own, converted to the voxel type on the way.
      Run([&img, sg = T(sigma)] { GaussIIR(img, sg); });
      // The borders are included. A wrong starting value for the recursion at either end would
      // show up here first, as a constant that sags or rises near the ends.
      for (T v : img) ASSERT_NEAR(double(v), 1000.0, 1000.0 * tol) << s << " sigma " << sigma;
    }
}

TYPED_TEST(GaussIIRTyped, ImpulseGivesASymmetricBellOfUnitSumAndTheKnownPeak) {
  using T = TypeParam;
  const double tol = std::is_same_v<T, float> ? 1e-6 : 1e-12;
  // The peaks are those of the recursive filter, not of a true Gaussian, and are given to four
  // decimals, which is why the check below allows 5e-5.
  for (auto [sigma, peak] : {std::pair{2.0, 0.2078}, std::pair{4.0, 0.1011}}) {
    // The impulse has 150 voxels on either side, more than 37 times the larger sigma. The tails
    // die out before the borders, so the response can be summed without loss.
    const size_t n = 301, mid = 150;
    Image3d<T> line = Constant<T>(n, 1, 1, T(0));
    line.SetVoxel(mid, T(1));
    Run([&line, sg = T(sigma)] { GaussIIR(line, sg); });
    EXPECT_NEAR(double(line.GetVoxel(mid)), peak, 5e-5) << "sigma " << sigma;
    double sum = 0;
    for (T v : line) sum += double(v);
    // A unit sum means that smoothing keeps the mean grey level. The tolerance is wider than for a
    // single voxel because 301 rounding errors add up.
    EXPECT_NEAR(sum, 1.0, 10 * tol);
    for (size_t d = 1; d < 40; ++d) {
      // The filter runs along the line in both directions, and an error in one of them would make
      // the two sides differ.
      EXPECT_NEAR(double(line.GetVoxel(mid - d)), double(line.GetVoxel(mid + d)), tol);
      // The response must fall strictly at each step outwards, so ripples or a flat tail within 39
      // voxels fail the test.
      EXPECT_LT(line.GetVoxel(mid + d), line.GetVoxel(mid + d - 1));
    }
  }
}

TYPED_TEST(GaussIIRTyped, SwappingAxesOfTheInputSwapsThemInTheOutput) {
  using T = TypeParam;
  const double tol = std::is_same_v<T, float> ? 2e-4 : 1e-10;
  // 35 rows of x: not a multiple of the block in which rows are filtered together.
  const Image3d<T> in = RandomImage<T>(9, 7, 5, 3);
  // The reference is filtered once in the original orientation. Permuting it afterwards must give
  // what filtering the permuted input gives.
  Image3d<T> ref(in);
  Run([&] { GaussIIR(ref, T(1.5)); });
  // Three of these swap two axes and undo themselves. The last is a cyclic shift, which would also
  // reveal a permutation applied in the wrong direction.
  const int perms[][3] = {{1, 0, 2}, {2, 1, 0}, {0, 2, 1}, {1, 2, 0}};
  for (const auto& p : perms) {
    Image3d<T> img = Permute(in, p);
    Run([&] { GaussIIR(img, T(1.5)); });
    // The images agree within a tolerance rather than exactly, because the passes run over the
    // original axes in a different order and so round differently.
    EXPECT_LT(MaxAbsDiff(img, Permute(ref, p)), tol) << p[0] << p[1] << p[2];
  }
}

TYPED_TEST(GaussIIRTyped, AxisOfOneVoxelIsSkippedAndTheOthersFiltered) {
  using T = TypeParam;
  // A 1 x 100 column is filtered along y like the same values as a 100 x 1 row along x.
  const Image3d<T> row = RandomImage<T>(100, 1, 1, 4);
  Image3d<T> col;
  col.MakeRoom(1, 100, 1);
  // Both images hold 100 voxels in one line, so the flat index means the same position in each.
  for (size_t i = 0; i < 100; ++i) col.SetVoxel(i, row.GetVoxel(i));
  Image3d<T> r(row);
  EXPECT_EQ(Run([&] { GaussIIR(r, T(2)); }).find("y-axis"), std::string::npos);
  const std::string trace = Run([&] { GaussIIR(col, T(2)); });
  EXPECT_EQ(trace.find("x-axis"), std::string::npos);
  EXPECT_NE(trace.find("GaussIIR: convolving in y-axis...\n"), std::string::npos);
  // Equality is exact: the x and y passes may be written differently but must do the same
  // arithmetic in the same order.
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(col.GetVoxel(i), r.GetVoxel(i));
  // Guards against a filter that does nothing, which would pass the comparison above.
  EXPECT_NE(r.GetVoxel(50), row.GetVoxel(50));
}

TYPED_TEST(GaussIIRTyped, RefusalsLeaveTheImageAndStandardOutputUntouched) {
  using T = TypeParam;
  const char* const x_msg = "GaussIIR(): Input image too small along x-axis, min is 4px.\n";
  const char* const y_msg = "GaussIIR(): Input image too small along y-axis, min is 4px.\n";
  const char* const z_msg = "GaussIIR(): Input image too small along z-axis, min is 4px.\n";
  const char* const s_msg = "GaussIIR(): Invalid sigma, must be a finite number above 0.42635.\n";
  const T nan = std::numeric_limits<T>::quiet_NaN(), inf = std::numeric_limits<T>::infinity();
  // One table serves both forms of the call. The second sigma can act as the marker because no
  // case uses a negative value there for the three-sigma form.
  struct Case {
    Vector3d<size_t> size;
    T sigma[3];  // sigma[1] < 0 marks the one-sigma form
    const char* message;
  };
  // An axis of one voxel is skipped and therefore allowed, while one of 2 or 3 voxels is refused
  // even if its sigma would leave it unfiltered. That is why 8 x 8 x 3 fails with a z sigma of 0.1
  // while 8 x 8 x 1 gets as far as the sigma check.
  const Case cases[] = {
      {{3, 100, 1}, {T(2), T(-1), T(0)}, x_msg},  // y alone could be smoothed
      {{2, 2, 2}, {T(2), T(-1), T(0)}, x_msg},    // the first short axis is named
      {{100, 2, 1}, {T(2), T(-1), T(0)}, y_msg},      {{100, 100, 3}, {T(2), T(-1), T(0)}, z_msg},
      {{3, 100, 1}, {T(0.5), T(0.5), T(0.5)}, x_msg},  // whatever the per-axis sigmas
      {{8, 8, 3}, {T(2), T(2), T(0.1)}, z_msg},       {{8, 8, 1}, {nan, T(-1), T(0)}, s_msg},
      {{8, 8, 1}, {T(0.42), T(-1), T(0)}, s_msg},  // q < 0: the recursion would sharpen
      {{8, 8, 1}, {T(0), T(-1), T(0)}, s_msg},        {{8, 8, 1}, {T(-3), T(-1), T(0)}, s_msg},
      {{8, 8, 1}, {inf, T(-1), T(0)}, s_msg},         {{8, 8, 1}, {T(2), inf, T(2)}, s_msg},
  };
  for (const Case& c : cases) {
    // The input is kept const beside the filtered copy, so the last check compares against the
    // values from before the call.
    const Image3d<T> in = RandomImage<T>(c.size.x, c.size.y, c.size.z, 5);
    Image3d<T> img(in);
    std::string err;
    const std::string out = Run(
        [&] {
          // Infinity in the second place is not below zero, so that case correctly takes the
          // three-sigma form.
          if (c.sigma[1] < 0)
            GaussIIR(img, c.sigma[0]);
          else
            GaussIIR(img, c.sigma[0], c.sigma[1], c.sigma[2]);
        },
        &err);
    EXPECT_EQ(err, c.message) << c.size << " sigma " << c.sigma[0];
    // The checks come before the size line is traced, so a refused call writes nothing to standard
    // output and reports through standard error alone.
    EXPECT_EQ(out, "");
    EXPECT_EQ(ormo_test::VoxelsOf(img), ormo_test::VoxelsOf(in));
  }
}

TYPED_TEST(GaussIIRTyped, SmallestAcceptedSigmaAndLineStillSmooth) {
  using T = TypeParam;
  // Both limits are tested together: 4 voxels is the shortest line and 0.43 lies just above the
  // bound of 0.42635.
  Image3d<T> img = ormo_test::ImageOf<T>(4, 1, 1, {T(0), T(10), T(0), T(0)});
  std::string err;
  Run([&] { GaussIIR(img, T(0.43)); }, &err);
  EXPECT_EQ(err, "");
  // Smoothing has to lower the peak and raise its neighbour from 0. A negative q would do the
  // opposite.
  EXPECT_LT(img.GetVoxel(1), T(10));
  EXPECT_GT(img.GetVoxel(0), T(0));
}

TYPED_TEST(GaussIIRTyped, EmptyImageIsTracedAndNotFiltered) {
  using T = TypeParam;
  // A length of 0 is not refused as too short. The one-sigma form still traces its coefficients,
  // as it computes them once before looking at the axes.
  Image3d<T> img;
  EXPECT_EQ(Run([&] { GaussIIR(img, T(2)); }),
            "GaussIIR: input image of size 0x0x0 voxels\n"
            "GaussIIR: B=0.0549602, b1=-1.21206, b2=0.53565, b3=-0.0891527\n");
  // The y axis has length 0 and is passed over, yet x and z are long enough and are traced
  // although there is no voxel to filter. This form names the axis first and then its
  // coefficients, the reverse of the one-sigma form.
  img.MakeRoom(5, 0, 4);
  EXPECT_EQ(Run([&] { GaussIIR(img, T(2), T(2), T(2)); }),
            "GaussIIR: input image of size 5x0x4 voxels\n"
            "GaussIIR: convolving in x-axis...\n"
            "GaussIIR: B=0.0549602, b1=-1.21206, b2=0.53565, b3=-0.0891527\n"
            "GaussIIR: convolving in z-axis...\n"
            "GaussIIR: B=0.0549602, b1=-1.21206, b2=0.53565, b3=-0.0891527\n");
}

TYPED_TEST(GaussIIRTyped, PerAxisFormSkipsSigmasBelowOne) {
  using T = TypeParam;
  const Image3d<T> in = RandomImage<T>(12, 10, 6, 6);

  // (2, 2, 0.5): every slice smoothed on its own as a 2-D image, z untouched.
  Image3d<T> img(in);
  // The coefficients are traced again for y even though the sigma is the same, since this form
  // handles the axes separately.
  EXPECT_EQ(Run([&] { GaussIIR(img, T(2), T(2), T(0.5)); }),
            "GaussIIR: input image of size 12x10x6 voxels\n"
            "GaussIIR: convolving in x-axis...\n"
            "GaussIIR: B=0.0549602, b1=-1.21206, b2=0.53565, b3=-0.0891527\n"
            "GaussIIR: convolving in y-axis...\n"
            "GaussIIR: B=0.0549602, b1=-1.21206, b2=0.53565, b3=-0.0891527\n");
  for (size_t z = 0; z < 6; ++z) {
    // The region starts at slice z and is 12 x 10 x 1 voxels, so the copy is a 2-D image whose 120
    // voxels lie at z * 120 in the volume.
    const VOI<T_pair<int, size_t>> voi(0, 0, int(z), 12, 10, 1);
    Image3d<T> slice(in, &voi);
    Run([&] { GaussIIR(slice, T(2)); });
    // The slices must match exactly, so any mixing between neighbouring slices would be noticed.
    for (size_t i = 0; i < 120; ++i) ASSERT_EQ(img.GetVoxel(z * 120 + i), slice.GetVoxel(i));
  }

  // Sigmas below 1 or not a number: unchanged, only the size line.
  for (T s : {T(0.9), std::numeric_limits<T>::quiet_NaN()}) {
    Image3d<T> same(in);
    EXPECT_EQ(Run([&] { GaussIIR(same, s, s, s); }),
              "GaussIIR: input image of size 12x10x6 voxels\n");
    EXPECT_EQ(ormo_test::VoxelsOf(same), ormo_test::VoxelsOf(in));
  }

  // Per-axis sigmas equal to the one sigma give the same result.
  Image3d<T> one(in), three(in);
  Run([&] { GaussIIR(one, T(3)); });
  Run([&] { GaussIIR(three, T(3), T(3), T(3)); });
  EXPECT_EQ(ormo_test::VoxelsOf(one), ormo_test::VoxelsOf(three));
}

TYPED_TEST(GaussIIRTyped, KeepsSizeOffsetResolutionAndDescription) {
  using T = TypeParam;
  // The three sizes differ, and so do the components of the offset and the resolution, so
  // exchanged axes would not go unnoticed.
  Image3d<T> img = RandomImage<T>(6, 5, 4, 7);
  img.SetOffset(Vector3d<float>(1, 2, 3));
  img.SetResolution(Resolution(2, 3, 4));
  img.SetDescription({{"key", "value"}});
  Run([&] { GaussIIR(img, T(1.2)); });
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(6, 5, 4));
  EXPECT_EQ(img.GetOffset(), Vector3d<float>(1, 2, 3));
  EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(2, 3, 4));
  EXPECT_EQ(img.GetDescription().at("key"), "value");
}

// scipy.ndimage.gaussian_filter (mode 'nearest', kernel to 8 sigma) of a smooth volume with
// values 60 to 220, from tests/scripts/make_gauss_iir_fixture.py. The third-order recursion is
// an approximation (its sigma-2 impulse peaks at 0.2078 where the Gaussian's is 0.1995): it
// stays within 1.5% of the volume's range of 160 (2.4) everywhere, borders included, and
// within 0.5% (0.8) on average.
TYPED_TEST(GaussIIRTyped, AgreesWithScipyGaussianFilterOnASmoothVolume) {
  using T = TypeParam;
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/gauss_iir_scipy.txt");
  ASSERT_TRUE(file) << "missing fixture";
  std::string line, word;
  size_t sx = 0, sy = 0, sz = 0;
  Image3d<T> input;
  int compared = 0;
  // A line starts with a keyword followed by its values. The order in the file matters: size makes
  // room for the volume, input fills it, and each sigma line then filters a fresh copy of it.
  while (std::getline(file, line)) {
    std::istringstream in(line);
    in >> word;
    if (word == "size") {
      in >> sx >> sy >> sz;
      input.MakeRoom(sx, sy, sz);
    } else if (word == "input") {
      for (T& v : input) in >> v;
    } else if (word == "sigma") {
      double sigma;
      in >> sigma;
      Image3d<T> img(input);
      Run([&img, sg = T(sigma)] { GaussIIR(img, sg); });
      double worst = 0, total = 0, ref;
      size_t n = 0;
      // Stops at the last voxel or at the first value that cannot be read, whichever comes first.
      // The count is checked afterwards, so a truncated line fails instead of being compared in
      // part.
      for (; n < img.GetImageSize() && in >> ref; ++n) {
        const double d = std::abs(double(img.GetVoxel(n)) - ref);
        worst = std::max(worst, d);
        total += d;
      }
      ASSERT_EQ(n, img.GetImageSize());
      EXPECT_LT(worst, 2.4) << "sigma " << sigma;
      EXPECT_LT(total / double(n), 0.8) << "sigma " << sigma;
      ++compared;
    }
  }
  // Without this count, a file that holds no sigma lines would pass with nothing compared.
  EXPECT_EQ(compared, 2);
}

// ---- grey images ------------------------------------------------------------------------------

template <class P>
class GrayGaussIIRTyped : public ::testing::Test {};
using GreyPairs =
    ::testing::Types<std::pair<unsigned char, float>, std::pair<unsigned char, double>,
                     std::pair<unsigned short, float>, std::pair<unsigned short, double>>;
TYPED_TEST_SUITE(GrayGaussIIRTyped, GreyPairs);

TYPED_TEST(GrayGaussIIRTyped, SmoothsThroughTheWorkingTypeAndTruncates) {
  using G = typename TypeParam::first_type;
  using F = typename TypeParam::second_type;
  const double top = double(std::numeric_limits<G>::max());
  // The values span the full range of the grey type, so results close to its limits are converted
  // back as well.
  Image3d<G> img = RandomImage<G>(20, 18, 6, 8, 0, top);
  img.SetOffset(Vector3d<float>(4, 5, 6));
  img.SetResolution(Resolution(1, 2, 3));
  img.SetDescription({{"key", "value"}});
  // Form 0 uses a single sigma. Form 1 uses one per axis, and its 0.5 for z is below 1, so it also
  // covers a skipped axis.
  for (int form = 0; form < 2; ++form) {
    Image3d<G> grey(img);
    // Set again by hand, so the check at the end of the loop does not depend on whether copying an
    // image carries the description along.
    grey.SetDescription(img.GetDescription());
    Image3d<F> work;
    work.MakeRoom(grey.GetSize());
    // The expected result is built by hand: convert to the working type, filter with GaussIIR,
    // then cut off the fraction.
    for (size_t i = 0; i < grey.GetImageSize(); ++i) work.SetVoxel(i, F(grey.GetVoxel(i)));
    Run([&] {
      if (form == 0) {
        GrayGaussIIR(grey, F(1.5));
        GaussIIR(work, F(1.5));
      } else {
        GrayGaussIIR(grey, F(1.5), F(2), F(0.5));
        GaussIIR(work, F(1.5), F(2), F(0.5));
      }
    });
    bool fractions = false;
    for (size_t i = 0; i < grey.GetImageSize(); ++i) {
      const F w = work.GetVoxel(i);
      ASSERT_EQ(grey.GetVoxel(i), G(std::trunc(w))) << i;
      // Records whether some voxel tells truncation from rounding: 12.7 is stored as 12 but would
      // round to 13. If no such voxel occurred, the comparison above would accept either rule.
      fractions |= std::trunc(w) != std::round(w);
    }
    EXPECT_TRUE(fractions) << "the input should exercise truncation, not rounding";
    EXPECT_EQ(grey.GetOffset(), Vector3d<float>(4, 5, 6));
    EXPECT_EQ(grey.GetResolution().GetRes(), Vector3d<float>(1, 2, 3));
    EXPECT_EQ(grey.GetDescription().at("key"), "value");
  }
}

TYPED_TEST(GrayGaussIIRTyped, RefusedImageKeepsItsValues) {
  using G = typename TypeParam::first_type;
  using F = typename TypeParam::second_type;
  // Three voxels are one short of the minimum. The refusal happens on the working copy, and its
  // unfiltered values must come back to the grey image unchanged.
  const Image3d<G> small = ormo_test::ImageOf<G>(3, 1, 1, {G(1), G(200), G(7)});
  Image3d<G> refused(small);
  std::string err;
  Run([&] { GrayGaussIIR(refused, F(2)); }, &err);
  EXPECT_EQ(err, "GaussIIR(): Input image too small along x-axis, min is 4px.\n");
  EXPECT_EQ(ormo_test::VoxelsOf(refused), ormo_test::VoxelsOf(small));
}

TEST(GaussIIRLink, EveryExportedInstanceLinks) {
  // The casts pick one overload each. The one-sigma and three-sigma forms share a name, so the
  // plain address of an instance would be ambiguous.
  ormo_test::KeepAddresses(
      static_cast<void (*)(Image3d<float>&, float)>(&GaussIIR<float>),
      static_cast<void (*)(Image3d<double>&, double)>(&GaussIIR<double>),
      static_cast<void (*)(Image3d<float>&, float, float, float)>(&GaussIIR<float>),
      static_cast<void (*)(Image3d<double>&, double, double, double)>(&GaussIIR<double>),
      static_cast<void (*)(Image3d<unsigned char>&, float)>(&GrayGaussIIR<unsigned char, float>),
      static_cast<void (*)(Image3d<unsigned char>&, double)>(&GrayGaussIIR<unsigned char, double>),
      static_cast<void (*)(Image3d<unsigned short>&, float)>(&GrayGaussIIR<unsigned short, float>),
      static_cast<void (*)(Image3d<unsigned short>&, double)>(
          &GrayGaussIIR<unsigned short, double>),
      static_cast<void (*)(Image3d<unsigned char>&, float, float, float)>(
          &GrayGaussIIR<unsigned char, float>),
      static_cast<void (*)(Image3d<unsigned char>&, double, double, double)>(
          &GrayGaussIIR<unsigned char, double>),
      static_cast<void (*)(Image3d<unsigned short>&, float, float, float)>(
          &GrayGaussIIR<unsigned short, float>),
      static_cast<void (*)(Image3d<unsigned short>&, double, double, double)>(
          &GrayGaussIIR<unsigned short, double>));
}

}  // namespace

TEST(GaussIIRContract, FilteringInPlaceKeepsEveryProperty) {
  auto img = RandomImage<float>(7, 6, 5, 42);
  ormo_test::GiveProperties(img);
  // Swallows the trace lines, which would otherwise clutter the test output; the captured text is
  // thrown away.
  const auto quiet = [](auto f) { Capture(std::cout, f); };
  ormo_test::ExpectInPlaceKeepsProperties(img, [&](auto& g) { quiet([&] { GaussIIR(g, 1.5f); }); },
                                          "GaussIIR");
  auto grey = RandomImage<unsigned char>(7, 6, 5, 43);
  ormo_test::GiveProperties(grey);
  // The z sigma of 1.0 is the smallest that is not skipped, so all three axes are filtered. The
  // sides of 7, 6 and 5 voxels are long enough for the recursion.
  ormo_test::ExpectInPlaceKeepsProperties(
      grey, [&](auto& g) { quiet([&] { GrayGaussIIR(g, 1.5f, 2.0f, 1.0f); }); }, "GrayGaussIIR");
}
