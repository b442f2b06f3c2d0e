// Grey hole filling: worked rings and diagonal contacts, images without inner voxels, negative
// floats, the hole filling of the rounds of sweeps (bit for bit), and scipy's binary hole filling.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "morphology/fillhole.h"
#include "morphology_test_util.h"
#include "nuclei_test_util.h"
#include "reconstruction_fixture.h"
#include "reconstruction_reference.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::BytesOf;
using ormo_test::ConstantImage;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// A ring |max(dx, dy)| == 3 around (7, 7) of value ring with one voxel at low, holding inside.
template <class T>
Image3d<T> Ring(T background, T ring, T low, T inside) {
  Image3d<T> img = ConstantImage<T>(15, 15, 1, background);
  for (int y = 4; y <= 10; ++y)
    for (int x = 4; x <= 10; ++x) {
      const int d = std::max(std::abs(x - 7), std::abs(y - 7));
      if (d == 3) img.SetVoxel(x, y, 0, ring);
      if (d < 3) img.SetVoxel(x, y, 0, inside);
    }
  img.SetVoxel(10, 6, 0, low);
  return img;
}

template <class T>
class FillholeTyped : public ::testing::Test {};
TYPED_TEST_SUITE(FillholeTyped, ORMO_GTEST_TYPES(ORMO_FILLHOLE_TYPES));

TYPED_TEST(FillholeTyped, DiscRisesToTheLowestPointOfItsRim) {
  using T = TypeParam;
  const Image3d<T> in = Ring<T>(T(10), T(100), T(60), T(5));
  Image3d<T> out;
  Fillhole(in, out);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const T want = in.GetVoxel(i) == T(5) ? T(60) : in.GetVoxel(i);
    EXPECT_EQ(out.GetVoxel(i), want) << in.GetPos(i);
  }
}

TYPED_TEST(FillholeTyped, ImagesWithoutInnerVoxelsAreCopied) {
  using T = TypeParam;
  const std::vector<Vector3d<size_t>> sizes = {{2, 6, 1}, {6, 2, 3}, {5, 5, 2}, {1, 7, 4},
                                               {7, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  for (const auto& s : sizes) {
    Image3d<T> in = ormo_test::RandomIntegerImage<T>(s.x, s.y, s.z, 0, 200, 3);
    in.SetOffset(Vector3d<float>(1, 2, 3));
    Image3d<T> out;
    Fillhole(in, out);
    EXPECT_EQ(out.GetSize(), s);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(in)) << s;
    EXPECT_EQ(out.GetOffset(), in.GetOffset());
  }
}

TYPED_TEST(FillholeTyped, BorderAtTheMaximumFillsEverything) {
  using T = TypeParam;
  Image3d<T> in = ormo_test::RandomIntegerImage<T>(6, 5, 4, 0, 100, 8);
  for (size_t i = 0; i < in.GetImageSize(); ++i)
    if (in.OnBorder(i)) in.SetVoxel(i, T(150));
  Image3d<T> out;
  Fillhole(in, out);
  for (T v : out) EXPECT_EQ(v, T(150));
}

// Fillhole on in, out fresh and in place, against the hole filling of the rounds of sweeps.
template <class T>
void ExpectSweptFill(const Image3d<T>& in, const std::string& what) {
  SCOPED_TRACE(what);
  Image3d<T> want, got, same = in;
  ormo_ref::Fillhole(in, want);
  Fillhole(in, got);
  EXPECT_EQ(BytesOf(got), BytesOf(want));
  EXPECT_EQ(got.GetSize(), in.GetSize());
  EXPECT_EQ(got.GetOffset(), in.GetOffset());
  EXPECT_EQ(got.GetResolution().GetRes(), in.GetResolution().GetRes());
  Fillhole(same, same);
  EXPECT_EQ(BytesOf(same), BytesOf(want)) << "in place";
}

TYPED_TEST(FillholeTyped, EqualsTheRoundsOfSweepsBitForBit) {
  using T = TypeParam;
  std::mt19937 rng(17);
  // Random images, with the type's extremes and for floating T NaN, infinities, negative
  // values and both zeros.
  const std::vector<Vector3d<size_t>> sizes = {{9, 7, 5}, {12, 10, 1}, {3, 3, 2}, {2, 9, 4},
                                               {1, 9, 3}, {3, 3, 3},   {24, 17, 1}};
  for (const auto& s : sizes)
    for (const unsigned levels : {2u, 10u, 200u}) {
      Image3d<T> in = ormo_test::RandomIntegerImage<T>(s.x, s.y, s.z, 0, levels - 1, rng());
      ExpectSweptFill(in, ::testing::PrintToString(s) + " levels " + std::to_string(levels));
      ormo_test::Speckle<T>(in, rng, 30,
                            {[](T) { return std::numeric_limits<T>::quiet_NaN(); },
                             [](T) { return std::numeric_limits<T>::infinity(); },
                             [](T) { return T(-std::numeric_limits<T>::infinity()); },
                             [](T v) { return T(-v); }, [](T) { return T(-0.0); }});
      ExpectSweptFill(in, ::testing::PrintToString(s) + " speckled");
    }
  for (const Image3d<T>& corridor : {ormo_test::Serpentine<T>(25, 21, 1, false, 1),
                                     ormo_test::Serpentine<T>(9, 13, 3, true, 2)}) {
    // Walls high, corridor low: the corridor drains only along its whole length.
    Image3d<T> in = corridor;
    for (T& v : in) v = v == T(0) ? T(240) : v;
    in.SetVoxel(0, T(0));
    ExpectSweptFill(in, "corridor");
  }
}

TYPED_TEST(FillholeTyped, NucleiAndEdgeCasesEqualTheRoundsOfSweeps) {
  using T = TypeParam;
  const double toT = sizeof(T) == 1 ? 1.0 / 8 : std::is_floating_point_v<T> ? 0.25 : 1.0;
  const std::vector<ormo_test::NamedNuclei> cases = ormo_test::NucleiEdgeCases();
  for (const ormo_test::NamedNuclei& c : cases) {
    // As they are (pits of the noise fill), dark nuclei on a bright background (those off the
    // border are holes), and the nuclei mask with its dimmest voxels cut out.
    Image3d<T> grey = ormo_test::Scaled<T>(c.n.intensity, toT);
    Image3d<T> dark = grey, mask = grey;
    for (size_t i = 0; i < grey.GetImageSize(); ++i) {
      const unsigned short v = c.n.intensity.GetVoxel(i);
      dark.SetVoxel(i, static_cast<T>((1200 - v) * toT));
      mask.SetVoxel(i, T(c.n.labels.GetVoxel(i) != 0 && (v - 1000) % 120 >= 36));
    }
    ExpectSweptFill(grey, c.name);
    ExpectSweptFill(dark, c.name + ", dark");
    ExpectSweptFill(mask, c.name + ", mask");
  }
  Image3d<T> aniso = ormo_test::Scaled<T>(cases[3].n.intensity, toT);
  aniso.SetResolution(Resolution(4.0f, 4.0f, 1.0f));
  aniso.SetOffset(Vector3d<float>(1.5f, -2.0f, 3.0f));
  ExpectSweptFill(aniso, "anisotropic resolution");
  Image3d<T> empty, noRows;
  empty.MakeRoom(0, 0, 0);
  noRows.MakeRoom(6, 0, 4);
  ExpectSweptFill(empty, "empty");
  ExpectSweptFill(noRows, "no rows");
}

TEST(Fillhole, DiagonalContactIsAHole) {
  // The dark voxel at (1, 1) touches the dark corner (0, 0) only diagonally.
  const Image3d<unsigned char> in = ImageOf<unsigned char>(4, 4, 1, {0, 9, 9, 9,  //
                                                                     9, 0, 9, 9,  //
                                                                     9, 9, 0, 9,  //
                                                                     9, 9, 9, 9});
  Image3d<unsigned char> out;
  Fillhole(in, out);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
}

TEST(Fillhole, NegativeFloatsAndInPlace) {
  Image3d<float> img = Ring<float>(-100.0f, -10.0f, -10.0f, -50.0f);
  Fillhole(img, img);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    const Vector3d<size_t> p = img.GetPos(i);
    const int d = std::max(std::abs(int(p.x) - 7), std::abs(int(p.y) - 7));
    EXPECT_EQ(img.GetVoxel(i), d <= 3 ? -10.0f : -100.0f) << p;
  }
}

TEST(Fillhole, NaNVoxelsDoNotSetTheFillLevel) {
  // A NaN wherever it lies, the first voxel included, leaves the hole filled to its rim; the
  // NaN itself stays. An image of NaN alone has nothing to fill.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Vector3d<size_t> at : {Vector3d<size_t>(0, 0, 0), Vector3d<size_t>(14, 14, 0),
                                    Vector3d<size_t>(0, 7, 0)}) {
    Image3d<float> img = Ring<float>(0.0f, 9.0f, 6.0f, 1.0f);
    img.SetVoxel(at, nan);
    Image3d<float> out;
    Fillhole(img, out);
    for (size_t i = 0; i < out.GetImageSize(); ++i) {
      const Vector3d<size_t> p = out.GetPos(i);
      const int d = std::max(std::abs(int(p.x) - 7), std::abs(int(p.y) - 7));
      if (p == at)
        EXPECT_TRUE(std::isnan(out.GetVoxel(i))) << at;
      else if (d < 3)
        EXPECT_EQ(out.GetVoxel(i), 6.0f) << at << p;
      else
        EXPECT_EQ(out.GetVoxel(i), img.GetVoxel(i)) << at << p;
    }
  }
  Image3d<double> all = ConstantImage<double>(4, 4, 1, std::numeric_limits<double>::quiet_NaN());
  Image3d<double> out;
  Fillhole(all, out);
  for (double v : out) EXPECT_TRUE(std::isnan(v));
}

TEST(Fillhole, VolumeHoleClosedInThreeDimensions) {
  // A cavity closed on all six sides fills; opening one face lets it drain.
  Image3d<double> in = ConstantImage<double>(7, 7, 7, 0.0);
  for (size_t z = 1; z < 6; ++z)
    for (size_t y = 1; y < 6; ++y)
      for (size_t x = 1; x < 6; ++x)
        in.SetVoxel(x, y, z, (x == 1 || x == 5 || y == 1 || y == 5 || z == 1 || z == 5) ? 8.0 : 2.0);
  Image3d<double> out;
  Fillhole(in, out);
  EXPECT_EQ(out.GetVoxel(3, 3, 3), 8.0);
  in.SetVoxel(3, 3, 1, 0.0);
  Fillhole(in, out);
  EXPECT_EQ(out.GetVoxel(3, 3, 3), 2.0);
}

TEST(Fillhole, AgreesWithScipyBinaryFillHoles) {
  const ormo_test::ReconstructionFixture f = ormo_test::ReadReconstructionFixture();
  const Image3d<unsigned char> binary = f.Image<unsigned char>("binary");
  Image3d<unsigned char> out;
  Fillhole(binary, out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(f.Image<unsigned char>("holes_volume")));
  Image3d<unsigned char> slice;
  binary.GetSliceZ(slice, 0);
  Fillhole(slice, out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(f.Image<unsigned char>("holes_slice")));
}

TEST(FillholeLink, EveryExportedInstance) {
#define ORMO_LINK_FILLHOLE_(T) &Fillhole<T>,
  ormo_test::KeepAddresses(ORMO_FILLHOLE_TYPES(ORMO_LINK_FILLHOLE_) 0);
#undef ORMO_LINK_FILLHOLE_
}

}  // namespace
