// Mean-shift filtering: flat and two-region images, the range radius rule, the speed-up's
// adoption of trajectories, a brute-force reference without the lattice, value-for-value
// equality with the former dense lattice on random, nuclei-like and real images and on the edge
// cases, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../../bench/nuclei_volume.h"
#include "cell_phase_fixture.h"
#include "filters/mean_shift.h"
#include "in_place_test_util.h"
#include "mean_shift_reference.h"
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

// Inputs of the equality with the former lattice: random in the type's range and in a narrow
// band far from 0, nuclei-like data, the real phase image, and shapes at the edges (one voxel,
// single rows and columns, a plane of a volume, a constant image, the type's extremes).
template <class T>
std::vector<std::pair<std::string, Image3d<T>>> LatticeInputs() {
  const double top = std::numeric_limits<T>::max();
  const unsigned wide = sizeof(T) == 1 ? 255u : 3000u;
  std::vector<std::pair<std::string, Image3d<T>>> in;
  in.emplace_back("random 2D", ormo_test::RandomIntegerImage<T>(23, 17, 1, 0, wide, 5));
  in.emplace_back("random 3D", ormo_test::RandomIntegerImage<T>(9, 8, 5, 0, wide, 6));
  in.emplace_back("band near the top", ormo_test::RandomIntegerImage<T>(13, 11, 2, unsigned(top) - 60,
                                                                        unsigned(top), 7));
  const double scale = sizeof(T) == 1 ? 0.2 : 1.0;
  for (const auto& [name, sz, count] : {std::make_tuple("nuclei 2D", 1, 6), std::make_tuple("nuclei 3D", 10, 4),
                                        std::make_tuple("one nucleus", 1, 1)}) {
    const auto& nuclei = ormo_bench::MakeNuclei(sz == 1 ? 48 : 24, sz == 1 ? 40 : 20, sz, count);
    Image3d<T> img;
    img.MakeRoom(nuclei.intensity.GetSize());
    for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, T(nuclei.intensity.GetVoxel(i) * scale));
    in.emplace_back(name, img);
  }
  const Image3d<unsigned char> cell = ormo_test::CellPhaseImage();
  Image3d<T> real;
  real.MakeRoom(cell.GetSize());
  for (size_t i = 0; i < real.GetImageSize(); ++i) real.SetVoxel(i, T(cell.GetVoxel(i) * (sizeof(T) == 1 ? 1 : 9)));
  in.emplace_back("cell phase image", real);
  in.emplace_back("one voxel", ImageOf<T>(1, 1, 1, {T(77)}));
  in.emplace_back("row", ormo_test::RandomIntegerImage<T>(31, 1, 1, 20, 140, 8));
  in.emplace_back("column", ormo_test::RandomIntegerImage<T>(1, 19, 1, 20, 140, 9));
  in.emplace_back("x-z plane", ormo_test::RandomIntegerImage<T>(7, 1, 6, 20, 140, 10));
  in.emplace_back("constant", ormo_test::RandomIntegerImage<T>(8, 6, 3, 90, 90, 11));
  in.emplace_back("extremes", ormo_test::RandomIntegerImage<T>(10, 9, 1, 0, 1, 12));
  Image3d<T>& ends = in.back().second;
  for (size_t i = 0; i < ends.GetImageSize(); ++i) ends.SetVoxel(i, ends.GetVoxel(i) ? T(top) : T(0));
  return in;
}

// The sparse lattice, the packed voxels and the tables of divisions must give every sum from
// the same doubles in the same order as the dense lattice of per-voxel points did.
TYPED_TEST(MeanShift, EqualsTheFormerDenseLatticeValueForValue) {
  using T = TypeParam;
  const std::pair<double, double> bandwidths[] = {
      {2.5, 12}, {0.7, 30}, {40, 8}, {1.5 + std::sqrt(0.05), 40 * M_PI / 3}, {3, 0.6}, {2, 500}};
  for (const auto& [name, in] : LatticeInputs<T>())
    for (auto [hs, hr] : bandwidths)
      for (bool speedup : {false, true}) {
        // Windows over most of the image cost the quadratic time of the filter itself.
        if ((hs > 10 || hr > 100) && in.GetImageSize() > 1000) continue;
        Image3d<T> expected;
        ormo_reference::ReferenceMeanShiftFiltering(in, expected, hs, hr, speedup);
        ASSERT_EQ(VoxelsOf(Run(in, hs, hr, speedup)), VoxelsOf(expected))
            << name << " hs " << hs << " hr " << hr << " speedup " << speedup;
      }
}

// A 16-bit range over cells of 34 x 34 x 17 voxels needs 6 + 6 + 5 + 16 = 33 bits an entry, so
// the voxels are packed into 64 bits; the range radius keeps each window to a few grey levels.
// Half of the voxels lie above 32768 grey levels, where a 32-bit entry would lose the top bit.
TEST(MeanShiftWideEntries, EqualsTheFormerDenseLatticeValueForValue) {
  Image3d<unsigned short> in = ormo_test::RandomIntegerImage<unsigned short>(40, 36, 17, 1000, 3000, 13);
  for (size_t i = 0; i < in.GetImageSize(); ++i)
    if (in.GetX(i) >= 20) in.SetVoxel(i, static_cast<unsigned short>(in.GetVoxel(i) + 59000));
  in.SetVoxel(0, 0);
  for (auto [hs, hr] : {std::make_pair(33.5, 4.0), std::make_pair(36.0, 1.5)})
    for (bool speedup : {false, true}) {
      Image3d<unsigned short> expected;
      ormo_reference::ReferenceMeanShiftFiltering(in, expected, hs, hr, speedup);
      ASSERT_EQ(VoxelsOf(::Run(in, hs, hr, speedup)), VoxelsOf(expected))
          << "hs " << hs << " hr " << hr << " speedup " << speedup;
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
  // The bandwidths are in voxels, whatever the voxel size.
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(Run(ImageOf<T>(4, 3, 1, VoxelsOf(in)), 1.5, 25.0, false)));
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
