// Mean-shift filtering: flat and two-region images, the range radius rule, the speed-up's
// adoption of trajectories, a brute-force reference without the lattice, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "filters/mean_shift.h"
#include "in_place_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

template <class T>
class MeanShift : public ::testing::Test {};
using UnsignedGrey = ORMO_GTEST_TYPES(ORMO_UNSIGNED_GREY_TYPES);
TYPED_TEST_SUITE(MeanShift, UnsignedGrey);

template <class T>
Image3d<T> Run(const Image3d<T>& in, double hs, double hr, bool speedup) {
  Image3d<T> out;
  MeanShiftFiltering(in, out, hs, hr, speedup);
  return out;
}

// The plain variant by its definition: every voxel compared with every other, no lattice. Gives
// the grey value of each mode before rounding.
template <class T>
std::vector<double> Reference(const Image3d<T>& in, double hs, double hr) {
  const size_t n = in.GetImageSize();
  const int dim = in.GetSizeZ() == 1 ? 3 : 4;
  std::vector<std::vector<double>> pts(n);
  for (size_t i = 0; i < n; ++i) {
    pts[i] = {in.GetX(i) / hs, in.GetY(i) / hs};
    if (dim == 4) pts[i].push_back(in.GetZ(i) / hs);
    pts[i].push_back(in.GetVoxel(i) / hr);
  }
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    std::vector<double> y = pts[i], shift(dim, 0.0);
    for (int it = 0; it < 100; ++it) {
      for (int a = 0; a < dim; ++a) y[a] += shift[a];
      std::vector<double> sum(dim, 0.0);
      size_t count = 0;
      const double factor = y[dim - 1] > 80 / hr ? 4 : 1;
      for (const auto& q : pts) {
        double s = 0;
        for (int a = 0; a + 1 < dim; ++a) s += (q[a] - y[a]) * (q[a] - y[a]);
        const double r = q[dim - 1] - y[dim - 1];
        if (s < 1 && factor * r * r < 1) {
          for (int a = 0; a < dim; ++a) sum[a] += q[a];
          ++count;
        }
      }
      double len2 = 0;
      for (int a = 0; a < dim; ++a) {
        shift[a] = count ? sum[a] / count - y[a] : 0;
        len2 += shift[a] * shift[a] * (a + 1 < dim ? hs * hs : hr * hr);
      }
      if (len2 < 0.01) break;
    }
    out[i] = (y[dim - 1] + shift[dim - 1]) * hr;
  }
  return out;
}

TYPED_TEST(MeanShift, ConstantImageKeepsItsValue) {
  using T = TypeParam;
  for (const Vector3d<size_t>& s : {Vector3d<size_t>(9, 7, 1), Vector3d<size_t>(5, 4, 3)}) {
    Image3d<T> in;
    in.MakeRoom(s);
    for (T& v : in) v = T(123);
    for (bool speedup : {false, true})
      EXPECT_EQ(VoxelsOf(Run(in, 2.5, 8.0, speedup)), VoxelsOf(in)) << s << speedup;
  }
}

TYPED_TEST(MeanShift, TwoFlatRegionsStaySeparate) {
  using T = TypeParam;
  for (size_t z : {size_t(1), size_t(4)}) {
    Image3d<T> in;
    in.MakeRoom(12, 6, z);
    for (size_t i = 0; i < in.GetImageSize(); ++i) in.SetVoxel(i, T(in.GetX(i) < 6 ? 50 : 150));
    for (bool speedup : {false, true})
      EXPECT_EQ(VoxelsOf(Run(in, 3.0, 60.0, speedup)), VoxelsOf(in)) << z << speedup;
  }
}

// Two voxels side by side with hs = 2 and hr = 10: modes above 80 accept grey values within 5,
// others within 10, both exclusive; a voxel with no partner keeps its value.
TYPED_TEST(MeanShift, RangeRadiusIsHalvedAboveEighty) {
  using T = TypeParam;
  struct Case {
    T a, b, ea, eb;
  };
  const Case cases[] = {
      {100, 106, 100, 106},  // 6 apart: beyond the bright radius
      {100, 104, 102, 102},
      {100, 105, 100, 105},  // the radius is exclusive
      {70, 78, 74, 74},      // dark: radius 10
      {70, 81, 70, 81},
      {80, 88, 84, 88},  // 80 itself is dark and takes 88 in; 88 is bright and keeps to itself
  };
  for (const Case& c : cases) {
    const Image3d<T> in = ImageOf<T>(2, 1, 1, {c.a, c.b});
    EXPECT_EQ(VoxelsOf(Run(in, 2.0, 10.0, false)), (std::vector<T>{c.ea, c.eb}))
        << int(c.a) << " " << int(c.b);
  }
}

TYPED_TEST(MeanShift, SpeedupHandsATrajectorysValueToTheVoxelsItPassed) {
  using T = TypeParam;
  // The trajectory of voxel 0 rests at (0.5, 102), over voxel 1 (grey 104, within
  // 10 * sqrt(0.5)), which takes 102 without a trajectory of its own; alone it stays at 104.
  const Image3d<T> in = ImageOf<T>(3, 1, 1, {T(100), T(104), T(108)});
  EXPECT_EQ(VoxelsOf(Run(in, 2.0, 10.0, false)), (std::vector<T>{102, 104, 106}));
  EXPECT_EQ(VoxelsOf(Run(in, 2.0, 10.0, true)), (std::vector<T>{102, 102, 106}));
  // A dark voxel's trajectory (80 with 88, resting at 84) passes the bright 88, which alone
  // would keep to itself.
  const Image3d<T> pair = ImageOf<T>(2, 1, 1, {T(80), T(88)});
  EXPECT_EQ(VoxelsOf(Run(pair, 2.0, 10.0, false)), (std::vector<T>{84, 88}));
  EXPECT_EQ(VoxelsOf(Run(pair, 2.0, 10.0, true)), (std::vector<T>{84, 84}));
}

// Means of integers can land exactly on the boundaries (a mode at grey 80, a grey value x.5),
// where the order of summation decides: the grey values stay on one side of 80, the bandwidths
// are irrational, and a mode the reference finds at x.5 may round either way.
TYPED_TEST(MeanShift, PlainVariantMatchesTheDefinitionWithoutLattice) {
  using T = TypeParam;
  std::mt19937 gen(3);
  const std::pair<int, int> bands[] = {{10, 75}, {90, 230}};
  const double hs1 = 1.5 + std::sqrt(0.05), hs2 = 2 + M_PI / 10;
  const std::pair<double, double> bandwidths[] = {{hs1, 40 * M_PI / 3}, {hs2, 10 * std::sqrt(3.0)}};
  for (const Vector3d<size_t>& s : {Vector3d<size_t>(11, 9, 1), Vector3d<size_t>(6, 5, 4)})
    for (auto [lo, hi] : bands) {
      std::uniform_int_distribution<int> d(lo, hi);
      Image3d<T> in;
      in.MakeRoom(s);
      for (T& v : in) v = T(d(gen));
      for (auto [hs, hr] : bandwidths) {
        const std::vector<double> ref = Reference(in, hs, hr);
        const Image3d<T> out = Run(in, hs, hr, false);
        for (size_t i = 0; i < ref.size(); ++i) {
          const double v = out.GetVoxel(i);
          if (std::abs(ref[i] - std::floor(ref[i]) - 0.5) < 1e-9)
            EXPECT_NEAR(v, ref[i], 0.5 + 1e-9) << i;
          else
            EXPECT_EQ(v, std::floor(ref[i] + 0.5)) << i << " " << s << " hs " << hs << " hr " << hr;
        }
        // The speed-up may hand voxels other values, but never leaves the range of the input.
        for (T v : Run(in, hs, hr, true)) {
          EXPECT_GE(v, T(lo));
          EXPECT_LE(v, T(hi));
        }
      }
    }
}

TYPED_TEST(MeanShift, OutputTakesTheInputsPropertiesAndMayBeTheInput) {
  using T = TypeParam;
  Image3d<T> in = ImageOf<T>(4, 3, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  in.SetOffset(Vector3d<float>(1, 2, 3));
  in.SetResolution(Resolution(2, 3, 4));
  in.SetDescription({{"key", "value"}});
  Image3d<T> out = ImageOf<T>(2, 2, 2, {});
  MeanShiftFiltering(in, out, 1.5, 25.0, false);
  EXPECT_EQ(out.GetSize(), in.GetSize());
  EXPECT_EQ(out.GetOffset(), in.GetOffset());
  EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
  EXPECT_EQ(out.GetDescription().at("key"), "value");
  Image3d<T> same(in);
  MeanShiftFiltering(same, same, 1.5, 25.0, false);
  EXPECT_EQ(VoxelsOf(same), VoxelsOf(out));

  Image3d<T> empty, result;
  MeanShiftFiltering(empty, result, 2.0, 10.0, true);
  EXPECT_EQ(result.GetImageSize(), 0u);
}

TYPED_TEST(MeanShift, RefusesBandwidthsAndLatticesItCannotUse) {
  using T = TypeParam;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* const bandwidths =
      "MeanShiftFiltering: The bandwidths must be positive finite numbers.";
  const char* const lattice = "MeanShiftFiltering: The lattice does not fit in memory.";
  struct Case {
    double hs, hr;
    const char* message;
  };
  const Case cases[] = {{0, 10, bandwidths},   {-1, 10, bandwidths}, {nan, 10, bandwidths},
                        {inf, 10, bandwidths}, {2, 0, bandwidths},   {2, -3, bandwidths},
                        {2, nan, bandwidths},  {2, inf, bandwidths}, {1e-300, 10, lattice},
                        {2, 1e-300, lattice},  {1e-5, 1e-5, lattice}};
  const Image3d<T> in = ImageOf<T>(4, 4, 2, {0, 255});
  for (const Case& c : cases) {
    Image3d<T> out = ImageOf<T>(3, 1, 1, {T(7), T(8), T(9)});
    ORMO_EXPECT_THROW_MSG(MeanShiftFiltering(in, out, c.hs, c.hr, false), InternalException,
                          c.message);
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(3, 1, 1)) << c.hs << " " << c.hr;
    EXPECT_EQ(VoxelsOf(out), (std::vector<T>{7, 8, 9}));
  }
}

TEST(MeanShiftLink, EveryExportedInstanceLinks) {
  ormo_test::KeepAddresses(&MeanShiftFiltering<unsigned char>, &MeanShiftFiltering<unsigned short>);
}

}  // namespace

// Regression: the working copy of an in-place call lost the description.
TEST(MeanShiftContract, InPlaceCallEqualsOutOfPlaceCall) {
  auto img = ormo_test::RandomImage<unsigned char>(7, 6, 3, 33);
  ormo_test::GiveProperties(img);
  for (bool speedup : {false, true})
    ormo_test::ExpectInPlaceAsOutOfPlace(img, [&](const auto& in, auto& out) {
      MeanShiftFiltering(in, out, 2.0, 20.0, speedup);
    }, speedup ? "speedup" : "exact");
}
