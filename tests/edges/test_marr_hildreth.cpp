/*
 * Checks Marr-Hildreth edge detection, which takes an input, an output and two sigmas and marks
 * voxels with the type's maximum where the Laplacian of the smoothed image changes sign. The two
 * steps behind it are also tested directly: MakeGaussKernel builds one kernel per sigma, and
 * LaplacianSignCodes uses both to write a two-digit sign code per voxel. A border as wide as the
 * larger kernel radius stays 0, which many expected values here rely on. Bad sigmas are refused
 * before the output is touched. Results are compared with hand-worked images, scipy values and a
 * reference implementation that must match exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "edges/edge_optimal.h"
#include "detector_test_util.h"
#include "edge_optimal_reference.h"
#include "edge_test_util.h"
#include "in_place_test_util.h"
#include "nuclei_like.h"
#include "reference_compare_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;
using ormo_test::FullRangeImage;

namespace {

using C8 = RGB_generic<unsigned char>;
using C16 = RGB_generic<unsigned short>;

// Columns x < split hold lo, the others hi; every slice alike.
template <class T>
Image3d<T> Step(size_t X, size_t Y, size_t Z, size_t split, T lo, T hi) {
  return ormo_test::Made<T>(X, Y, Z, [&](size_t x, size_t, size_t) { return x < split ? lo : hi; });
}

}  // namespace

// ---- worked images -------------------------------------------------------------------------------

TEST(MarrHildreth, StepEdgeIsMarkedOnBothSides) {
  // Columns 0..17 hold 50, 18..35 hold 200; sigmas 1 and 2 (radii 4 and 8).
  const auto in = Step<unsigned char>(36, 30, 1, 18, 50, 200);
  // Swapping the sigmas must give the same picture here: the border follows the larger radius
  // whichever position it comes from, and the sign change stays between columns 17 and 18.
  for (auto sigmas : {std::pair<double, double>{1, 2}, {2, 1}}) {
    Image3d<unsigned char> out;
    MarrHildreth2D<unsigned char>(in, out, sigmas.first, sigmas.second);
    for (size_t y = 0; y < 30; ++y)
      for (size_t x = 0; x < 36; ++x) {
        // The larger radius is 8, so of 30 rows only 8 to 30 - 8 - 1 = 21 are inner. The step lies
        // between columns 17 and 18, well inside the inner columns 8 to 27, and both sides of it
        // are marked.
        const bool edge = (x == 17 || x == 18) && y >= 8 && y <= 21;
        ASSERT_EQ(out.GetVoxel(x, y, 0), edge ? 255 : 0) << x << "," << y;
      }
  }
  // The same in 16 bit, and every slice of a volume alike.
  const auto in16 = Step<unsigned short>(36, 30, 3, 18, 50 * 257, 200 * 257);
  Image3d<unsigned short> out16;
  MarrHildreth2D<unsigned short>(in16, out16, 1, 2);
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 30; ++y)
      for (size_t x = 0; x < 36; ++x) {
        const bool edge = (x == 17 || x == 18) && y >= 8 && y <= 21;
        ASSERT_EQ(out16.GetVoxel(x, y, z), edge ? 65535 : 0) << x << "," << y << "," << z;
      }
}

TEST(MarrHildreth, KernelRadiusFromSingleRounding) {
  const struct {
    double sigma;
    size_t taps;
  } cases[] = {{1, 9}, {1.125, 11}, {1.5, 13}, {2, 17}, {3, 25}, {32, 257}, {3.1249999, 27}};
  for (const auto& c : cases) {
    const Filter<double> f = detail::MakeGaussKernel(c.sigma, 4);
    ASSERT_EQ(f.size, Vector3d<size_t>(c.taps, 1, 1)) << c.sigma;
    // The weights are normalised, so smoothing keeps the mean brightness.
    EXPECT_NEAR(std::accumulate(f.coefficients, f.coefficients + c.taps, 0.0), 1.0, 1e-12);
    const size_t r = (c.taps - 1) / 2;
    // The neighbours of the centre must be equal to the last bit, not just nearly so.
    EXPECT_EQ(f.coefficients[r - 1], f.coefficients[r + 1]);
    // Dividing by the centre weight cancels the normalisation and leaves exp(-1 / (2 sigma^2)),
    // about 0.6065 for sigma 1. The tight tolerance also shows that the weights use sigma itself,
    // not a value recomputed from the rounded radius.
    EXPECT_NEAR(f.coefficients[r + 1] / f.coefficients[r], std::exp(-0.5 / (c.sigma * c.sigma)),
                1e-12);
    EXPECT_EQ(f.divisor, 0.0);
  }
}

TEST(MarrHildreth, InnerRegionFollowsTheLargerRadius) {
  // sigma 1 (r = 4): 8 voxels wide has no inner voxel, 9 wide only the column x = 4.
  for (size_t X : {8u, 9u}) {
    const auto in = FullRangeImage<unsigned char>(X, 12, 1, 3);
    Image3d<unsigned char> out;
    out.MakeRoom(X, 12, 1);
    // Old content that must disappear everywhere, including the 8-wide image in which no voxel is
    // ever computed.
    for (auto& v : out) v = 77;
    MarrHildreth2D<unsigned char>(in, out, 1, 1);
    for (size_t y = 0; y < 12; ++y)
      for (size_t x = 0; x < X; ++x) {
        const unsigned char v = out.GetVoxel(x, y, 0);
        // The input is random, so for the inner voxels, x = 4 with y from 4 to 7, only the binary
        // form can be stated here; all others have to be exactly 0.
        if (X == 9 && x == 4 && y >= 4 && y < 8) EXPECT_TRUE(v == 0 || v == 255);
        else EXPECT_EQ(v, 0) << X << ": " << x << "," << y;
      }
  }
  // A single slice has no inner region in 3D.
  const auto flat = Step<unsigned char>(36, 30, 1, 18, 50, 200);
  Image3d<unsigned char> out;
  MarrHildreth3D<unsigned char>(flat, out, 1, 1);
  EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>(36 * 30, 0));
  Image3d<unsigned char> empty;
  // An image can have no voxels and still have extents. out holds 36 x 30 x 1 from the call above,
  // so the check shows that it is resized even when there is nothing to compute.
  empty.MakeRoom(5, 0, 3);
  MarrHildreth2D<unsigned char>(empty, out, 1, 1);
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(5, 0, 3));
}

TEST(MarrHildreth, ConstantImagesAndOldOutputGiveZero) {
  // The Laplacian of a constant is zero in exact arithmetic, so only rounding residue could
  // produce a change of sign. None may appear at either end of the range or in between.
  for (unsigned char v : {0, 1, 128, 255}) {
    Image3d<unsigned char> in;
    in.MakeRoom(20, 20, 20);
    for (auto& c : in) c = v;
    Image3d<unsigned char> out2, out3;
    out2.MakeRoom(20, 20, 20);
    for (auto& c : out2) c = 133;  // a code with the mark
    // Copied while out2 still holds the old values, so that both calls start from the same stale
    // output.
    out3 = out2;
    MarrHildreth2D<unsigned char>(in, out2, 1, 1.5);
    MarrHildreth3D<unsigned char>(in, out3, 1.5, 1);
    EXPECT_EQ(VoxelsOf(out2), std::vector<unsigned char>(8000, 0)) << int(v);
    EXPECT_EQ(VoxelsOf(out3), std::vector<unsigned char>(8000, 0)) << int(v);
  }
}

TEST(MarrHildreth, OutputIsBinaryAndSlicesStayApartIn2D) {
  // Two identical random slices give identical result slices in 2D, both only 0 and the top.
  auto slice = FullRangeImage<unsigned short>(24, 22, 1, 9);
  Image3d<unsigned short> in;
  in.MakeRoom(24, 22, 2);
  // Copies the slice through linear indices: voxel i of slice z is at i + z * 528, with 24 * 22 =
  // 528 voxels per slice.
  for (size_t z = 0; z < 2; ++z)
    for (size_t i = 0; i < slice.GetImageSize(); ++i)
      in.SetVoxel(i + z * slice.GetImageSize(), slice.GetVoxel(i));
  Image3d<unsigned short> out;
  MarrHildreth2D<unsigned short>(in, out, 1, 1.5);
  size_t edges = 0;
  for (size_t i = 0; i < slice.GetImageSize(); ++i) {
    const unsigned short a = out.GetVoxel(i), b = out.GetVoxel(i + slice.GetImageSize());
    ASSERT_EQ(a, b) << i;
    ASSERT_TRUE(a == 0 || a == 65535) << i;
    edges += a != 0;
  }
  // Without this, an all-zero result would satisfy every check above. Two slices are also far too
  // few for an inner region along z, so any edge shows that the 2D variant does not apply the
  // border there.
  EXPECT_GT(edges, 0u);

  // 3D results are binary too and differ from the slice-wise ones on a random volume.
  const auto vol = FullRangeImage<unsigned char>(20, 19, 18, 4);
  Image3d<unsigned char> o2, o3;
  MarrHildreth2D<unsigned char>(vol, o2, 1, 1);
  MarrHildreth3D<unsigned char>(vol, o3, 1, 1);
  size_t marked = 0;
  for (unsigned char v : o3) {
    ASSERT_TRUE(v == 0 || v == 255);
    marked += v != 0;
  }
  EXPECT_GT(marked, 0u);
  // The radius is 4, so the 3D result is 0 throughout the first and last four slices, whereas the
  // 2D variant may mark edges in them.
  EXPECT_NE(VoxelsOf(o2), VoxelsOf(o3));
}

TEST(MarrHildreth, SameImageAsInputAndOutput) {
  const auto in = FullRangeImage<unsigned char>(21, 23, 19, 5);
  for (bool in3D : {false, true}) {
    auto run = in3D ? &MarrHildreth3D<unsigned char> : &MarrHildreth2D<unsigned char>;
    // same starts as a copy of in and then serves as both arguments. The results agree only if no
    // voxel is overwritten while its input value is still needed.
    Image3d<unsigned char> separate, same(in);
    run(in, separate, 1, 1.5);
    run(same, same, 1, 1.5);
    EXPECT_EQ(VoxelsOf(same), VoxelsOf(separate)) << in3D;
  }
}

TEST(MarrHildreth, ColourChannelsAreComputedAlone) {
  const auto red = Step<unsigned char>(36, 30, 1, 18, 50, 200);
  Image3d<C8> in;
  in.MakeRoom(36, 30, 1);
  // Only red carries the step. Green and blue are constant, so they must come out as 0 even where
  // red has an edge.
  for (size_t i = 0; i < red.GetImageSize(); ++i) in.SetVoxel(i, C8(red.GetVoxel(i), 90, 0));
  in.SetResolution(Resolution(2, 2, 2));
  in.SetOffset(Vector3d<float>(1, 2, 3));
  Image3d<unsigned char> grey;
  // The grey run on the red channel alone supplies the expected values for the colour run.
  MarrHildreth2D<unsigned char>(red, grey, 1, 2);
  Image3d<C8> out;
  MarrHildreth2D<C8>(in, out, 1, 2);
  EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(2, 2, 2));
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(1, 2, 3));
  for (size_t i = 0; i < grey.GetImageSize(); ++i)
    ASSERT_EQ(out.GetVoxel(i), C8(grey.GetVoxel(i), 0, 0)) << i;

  // 16-bit colour in 2D and 8-bit colour in 3D go the same way.
  Image3d<C16> in16;
  in16.MakeRoom(36, 30, 1);
  for (size_t i = 0; i < red.GetImageSize(); ++i)
    in16.SetVoxel(i, C16(0, 5, red.GetVoxel(i) * 257));
  Image3d<C16> out16;
  MarrHildreth2D<C16>(in16, out16, 2, 1);
  for (size_t i = 0; i < grey.GetImageSize(); ++i)
    ASSERT_EQ(out16.GetVoxel(i), C16(0, 0, grey.GetVoxel(i) ? 65535 : 0)) << i;
  const auto vol = FullRangeImage<unsigned char>(19, 18, 17, 6);
  Image3d<C8> cvol;
  cvol.MakeRoom(19, 18, 17);
  for (size_t i = 0; i < vol.GetImageSize(); ++i) cvol.SetVoxel(i, C8(7, vol.GetVoxel(i), 7));
  Image3d<unsigned char> g3;
  MarrHildreth3D<unsigned char>(vol, g3, 1, 1);
  Image3d<C8> c3;
  MarrHildreth3D<C8>(cvol, c3, 1, 1);
  for (size_t i = 0; i < vol.GetImageSize(); ++i)
    ASSERT_EQ(c3.GetVoxel(i), C8(0, g3.GetVoxel(i), 0)) << i;
}

// ---- refusals ------------------------------------------------------------------------------------

TEST(MarrHildrethRefusals, SigmasThenResolutionAfterSizing) {
  const double nan = std::nan("");
  const struct {
    double s1, s2;
    const char* what;  // "" when accepted
  } cases[] = {
      {1, 32, ""},          {32, 1, ""},
      {0.999, 2, "sigma1"}, {32.001, 2, "sigma1"}, {nan, 2, "sigma1"}, {0, 0, "sigma1"},
      {2, 0.999, "sigma2"}, {2, 32.001, "sigma2"}, {2, nan, "sigma2"},
  };
  const auto in = Step<unsigned char>(12, 11, 10, 6, 10, 90);
  for (const auto& c : cases)
    for (bool in3D : {false, true}) {
      const std::string name = in3D ? "MarrHildreth3D" : "MarrHildreth2D";
      auto run = in3D ? &MarrHildreth3D<unsigned char> : &MarrHildreth2D<unsigned char>;
      auto runC = in3D ? &MarrHildreth3D<C8> : &MarrHildreth2D<C8>;
      // Size and content differ from anything a run on in could leave behind, so a resize or a
      // write before the refusal would be noticed.
      Image3d<unsigned char> out = ImageOf<unsigned char>(2, 1, 1, {4, 5});
      Image3d<C8> cin, cout;
      cin.MakeRoom(3, 3, 3);
      if (*c.what == 0) {
        // At sigma 32 the radius is 128, far wider than either input. Having no inner region is
        // not an error.
        EXPECT_NO_THROW(run(in, out, c.s1, c.s2)) << c.s1 << " " << c.s2;
        EXPECT_NO_THROW(runC(cin, cout, c.s1, c.s2));
        continue;
      }
      const std::string message = name + ": invalid input value of " + c.what;
      ORMO_EXPECT_THROW_MSG(run(in, out, c.s1, c.s2), InternalException, message);
      ORMO_EXPECT_THROW_MSG(runC(cin, cout, c.s1, c.s2), InternalException, message);
      EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 1, 1));  // not touched
      EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{4, 5}));
    }
}

TEST(MarrHildrethRefusals, UnequalResolutionLeavesOutSizedLikeIn) {
  using ormo_test::ExpectResolutionRefused;
  using ormo_test::UnequalResolutionImage;
  const std::string m2 = "MarrHildreth2D: volume has not equal resolutions in all axises";
  const std::string m3 = "MarrHildreth3D: volume has not equal resolutions in all axises";
  // Fixes the sigmas at the valid pair 1, 2, so the sigma check passes and the call gets as far as
  // the resolution check.
  auto bind = [](auto f) { return [f](const auto& i, auto& o) { f(i, o, 1, 2); }; };
  ExpectResolutionRefused<unsigned char>(bind(MarrHildreth2D<unsigned char>),
                                         UnequalResolutionImage<unsigned char>(), m2);
  ExpectResolutionRefused<unsigned char>(bind(MarrHildreth3D<unsigned char>),
                                         UnequalResolutionImage<unsigned char>(), m3);
  ExpectResolutionRefused<unsigned short>(bind(MarrHildreth2D<unsigned short>),
                                          UnequalResolutionImage<unsigned short>(), m2);
  ExpectResolutionRefused<C8>(bind(MarrHildreth2D<C8>), UnequalResolutionImage<C8>(), m2);
  ExpectResolutionRefused<C8>(bind(MarrHildreth3D<C8>), UnequalResolutionImage<C8>(), m3);
  ExpectResolutionRefused<C16>(bind(MarrHildreth2D<C16>), UnequalResolutionImage<C16>(), m2);
  auto in = UnequalResolutionImage<unsigned char>();
  // z matters to the 2D variant too; an undefined resolution is equal along all axes.
  in.SetResolution(Resolution(3, 3, 1));
  Image3d<unsigned char> out;
  ORMO_EXPECT_THROW_MSG(MarrHildreth2D<unsigned char>(in, out, 1, 2), InternalException,
                        m2);
  in.SetResolution(Resolution());
  EXPECT_NO_THROW(MarrHildreth2D<unsigned char>(in, out, 1, 2));
  // Only equality between the axes counts, not the value: 0.5 on all three is accepted in 3D.
  in.SetResolution(Resolution(0.5f, 0.5f, 0.5f));
  EXPECT_NO_THROW(MarrHildreth3D<unsigned char>(in, out, 1, 2));
}

// ---- against scipy -------------------------------------------------------------------------------

TEST(MarrHildrethReference, LaplacianSignsMatchScipyGaussianLaplace) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/marr_hildreth_scipy.txt");
  ASSERT_TRUE(file) << "missing tests/data/marr_hildreth_scipy.txt";
  std::string word;
  int cases = 0;
  // Each case is a header with dimension, size and two sigmas, then the input voxels, then one
  // block of doubles per sigma. The loop ends when no further word can be read, so the number of
  // cases is checked at the end.
  while (file >> word) {
    ASSERT_EQ(word, "case");
    int dims;
    size_t X, Y, Z;
    double sigma[2];
    file >> dims >> X >> Y >> Z >> sigma[0] >> sigma[1] >> word;
    ASSERT_EQ(word, "input");
    const size_t n = X * Y * Z;
    Image3d<unsigned char> in;
    in.MakeRoom(X, Y, Z);
    for (size_t i = 0; i < n; ++i) {
      int v;
      file >> v;
      in.SetVoxel(i, static_cast<unsigned char>(v));
    }
    std::vector<double> log[2];
    // The blocks are read in file order, the first belonging to sigma[0] and the second to
    // sigma[1]. The number after the label has to be consumed to reach the values.
    for (auto& l : log) {
      double s;
      file >> word >> s;
      ASSERT_EQ(word, "log");
      l.resize(n);
      for (double& v : l) file >> v;
    }
    ASSERT_TRUE(file);
    ++cases;

    const bool in3D = dims == 3;
    const Filter<double> f1 = detail::MakeGaussKernel(sigma[0], 4);
    const Filter<double> f2 = detail::MakeGaussKernel(sigma[1], 4);
    Image3d<unsigned char> codes;
    // LaplacianSignCodes is handed an output that already has the input's size.
    codes.MakeRoom(X, Y, Z);
    detail::LaplacianSignCodes(in, codes, f1, f2, in3D);
    // A kernel of 17 taps gives (17 - 1) / 2 = 8. The border is taken from the second kernel, so a
    // case must list its larger sigma second.
    const long r2 = static_cast<long>((f2.size.x - 1) / 2);
    auto inner = [&](long x, long y, long z) {
      // The arithmetic is signed because the image may be narrower than the radius: s - r2 then
      // goes negative and nothing counts as inner, where an unsigned difference would wrap to a
      // huge limit. z is left out for 2D cases, which have no border there.
      auto ok = [&](long c, size_t s) { return c >= r2 && c < static_cast<long>(s) - r2; };
      return ok(x, X) && ok(y, Y) && (!in3D || ok(z, Z));
    };
    // Compared where scipy's value is clearly away from zero: 5% of its largest magnitude.
    double top[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
      for (size_t i = 0; i < n; ++i)
        if (inner(in.GetX(i), in.GetY(i), in.GetZ(i))) top[k] = std::max(top[k], std::fabs(log[k][i]));
    size_t compared = 0;
    for (size_t i = 0; i < n; ++i) {
      const int code = codes.GetVoxel(i);
      if (!inner(in.GetX(i), in.GetY(i), in.GetZ(i))) {
        ASSERT_EQ(code, 0) << i;
        continue;
      }
      // The tens digit belongs to the first sigma and the units digit to the second, with 1 for
      // negative and 3 for positive. A code of 13 thus means a negative first Laplacian and a
      // positive second one.
      const int digit[2] = {code / 10, code % 10};
      for (int k = 0; k < 2; ++k) {
        if (std::fabs(log[k][i]) <= 0.05 * top[k]) continue;
        ++compared;
        ASSERT_EQ(digit[k], log[k][i] < 0 ? 1 : 3)
            << dims << "D sigma " << sigma[k] << " at " << in.GetX(i) << "," << in.GetY(i) << ","
            << in.GetZ(i);
      }
    }
    // Values near zero are skipped above, so this makes sure that enough were compared for the
    // agreement to mean something.
    EXPECT_GT(compared, n / 10);
  }
  EXPECT_EQ(cases, 2);
}

// ---- link ------------------------------------------------------------------------------------------

TEST(MarrHildrethLink, EveryExportedInstance) {
  // Taking the addresses makes the linker demand each definition. 16-bit colour is listed for the
  // 2D variant alone.
  ormo_test::KeepAddresses(&MarrHildreth2D<unsigned char>, &MarrHildreth2D<unsigned short>,
                           &MarrHildreth2D<C8>, &MarrHildreth2D<C16>,
                           &MarrHildreth3D<unsigned char>, &MarrHildreth3D<unsigned short>,
                           &MarrHildreth3D<C8>);
}

TEST(MarrHildrethContract, InPlaceCallsEqualOutOfPlaceCalls) {
  // The detectors take only equal resolutions on all axes.
  auto img = FullRangeImage<unsigned char>(9, 8, 5, 53);
  ormo_test::GiveProperties(img);
  // Set after GiveProperties so that this equal resolution is the one in force when the detectors
  // run.
  img.SetResolution(Resolution(2, 2, 2));
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) {
    MarrHildreth2D(in, out, 1.0, 1.6);
  }, "MarrHildreth2D");
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) {
    MarrHildreth3D(in, out, 1.0, 1.6);
  }, "MarrHildreth3D");
}

// ---- bit for bit against the interpolating reference ---------------------------------------

template <class T>
class MarrHildrethTyped : public ::testing::Test {};
using MarrHildrethGreyTypes = ::testing::Types<unsigned char, unsigned short>;
TYPED_TEST_SUITE(MarrHildrethTyped, MarrHildrethGreyTypes);

TYPED_TEST(MarrHildrethTyped, EqualsTheInterpolatingReferenceBitForBit) {
  using T = TypeParam;
  // Empty, one voxel, just too narrow and just wide enough for sigma 1 (r = 4), volumes deep
  // enough for the 3D inner region at the larger sigmas; random over the whole range,
  // nuclei-like, and the type's extremes in stripes.
  const Vector3d<size_t> sizes[] = {{0, 0, 0}, {1, 1, 1}, {8, 9, 1},   {9, 9, 9},
                                    {20, 17, 3}, {41, 33, 1}, {26, 23, 20}};
  const T hi = std::numeric_limits<T>::max();
  const auto check = [](const Image3d<T>& in) {
    // Equal sigmas, the larger one second, the larger one first, and a value whose radius is 13
    // only because of the rounding to single precision; a radius of 12 would widen the inner
    // region and change the result.
    for (const auto& [s1, s2] : {std::pair<double, double>{1, 1}, {1, 2}, {1.5, 1}, {2, 3.1249999}})
      for (const bool in3D : {false, true}) {
        Image3d<T> ours, reference;
        if (in3D) MarrHildreth3D(in, ours, s1, s2);
        else MarrHildreth2D(in, ours, s1, s2);
        ormo_test::ReferenceMarrHildreth(in, reference, s1, s2, in3D);
        ASSERT_EQ(VoxelsOf(ours), VoxelsOf(reference))
            << in.GetSize() << " sigmas " << s1 << ", " << s2 << (in3D ? " 3D" : " 2D");
      }
  };
  // Advances with each size and resolution, so every combination gets its own pseudo-random input.
  unsigned seed = 1;
  for (const Vector3d<size_t>& s : sizes)
    for (const Resolution& res : {Resolution(), Resolution(0.5f, 0.5f, 0.5f)}) {
      std::vector<Image3d<T>> inputs = {
          FullRangeImage<T>(s.x, s.y, s.z, seed), ormo_test::NucleiLike<T>(s.x, s.y, s.z, seed),
          ormo_test::Made<T>(s.x, s.y, s.z, [&](size_t x, size_t y, size_t z) {
            // Blocks 3 wide and 2 high alternate between 0 and the maximum and swap from slice to
            // slice: at y = z = 0, x = 0 to 2 gives 0 and x = 3 to 5 gives hi. These are the
            // largest jumps the type allows.
            return (x / 3 + y / 2 + z) % 2 ? hi : T(0);
          })};
      ++seed;
      for (Image3d<T>& in : inputs) {
        in.SetResolution(res);
        check(in);
      }
    }
  // The real micrograph.
  Image3d<T> cell = ormo_test::CellStack<T>();
  // Resets the resolution to undefined, which counts as equal on all axes, so the detectors accept
  // the image whatever it was loaded with.
  cell.SetResolution(Resolution());
  check(cell);
}

TEST(MarrHildreth, SignCodesEqualTheReferenceBitForBit) {
  // The codes before the marking, on the band too.
  for (const bool in3D : {false, true}) {
    const auto in = ormo_test::NucleiLike<unsigned short>(30, 27, 21, 5u);
    const Filter<double> f1 = detail::MakeGaussKernel(1, 4), f2 = detail::MakeGaussKernel(2, 4);
    // The copies give both outputs the right size and the same starting content, so a voxel that
    // only one of the two implementations writes is likely to show up. With r = 8 the volume still
    // has 14 x 11 x 5 inner voxels in 3D.
    Image3d<unsigned short> ours(in), reference(in);
    detail::LaplacianSignCodes(in, ours, f1, f2, in3D);
    ormo_test::reference::LaplacianSignCodes(in, reference, f1, f2, in3D);
    EXPECT_EQ(VoxelsOf(ours), VoxelsOf(reference)) << in3D;
  }
}
