// h-maxima, extended maxima, h-domes, maxima dynamics and minima imposition: the two-peak and
// constant-image cases, negative floats, the hybrid twins, the properties of imposed minima, and
// scikit-image's h_maxima.
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "morphology/h_extrema.h"
#include "morphology/regional_extrema.h"
#include "morphology_test_util.h"
#include "nuclei_test_util.h"
#include "reconstruction_fixture.h"
#include "reconstruction_reference.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::BytesOf;
using ormo_test::ConstantImage;
using ormo_test::ImageOf;
using ormo_test::Serpentine;
using ormo_test::VoxelsOf;

namespace {

// Background b with peak A at (2, 2, 1) and peak B at (6, 4, 1).
template <class T>
Image3d<T> TwoPeaks(T b, T a, T peak_b) {
  // Every voxel holds b except the two single-voxel peaks. Both peaks lie in the middle slice and
  // off the image border, and they do not touch, so a path from one to the other has to cross the
  // background.
  Image3d<T> img = ConstantImage<T>(9, 7, 3, b);
  img.SetVoxel(2, 2, 1, a);
  img.SetVoxel(6, 4, 1, peak_b);
  return img;
}

// An empty fixture that only carries the type list. HRA_e_Max and MaximaDynamic are not run for
// floating types, so the tests guard those calls with if constexpr.
template <class T>
class HExtremaTyped : public ::testing::Test {};
TYPED_TEST_SUITE(HExtremaTyped, ORMO_GTEST_TYPES(ORMO_H_CONVEX_TYPES));

// With h = 5 over a background of 10, peak A drops from 50 to 45. Peak B starts at 14 - 5 = 9 or
// 15 - 5 = 10, and the background level of 10 reaches it either way. B therefore ends at 10 and
// merges into the background, leaving A as the single extended maximum.
TYPED_TEST(HExtremaTyped, TwoPeaks) {
  using T = TypeParam;
  const T h = T(5), M = std::numeric_limits<T>::max();
  // Linear indices run x first, then y, then z: index = x + 9 * (y + 7 * z). That puts A at 83 and
  // B at 105 in the 9 x 7 x 3 image.
  const size_t a = 2 + 9 * (2 + 7 * 1), b = 6 + 9 * (4 + 7 * 1);
  // B rises 4 or 5 above the background, just below h and exactly at h, so the loop covers both
  // sides of the threshold.
  for (T peak_b : {T(14), T(15)}) {
    const Image3d<T> in = TwoPeaks<T>(T(10), T(50), peak_b);
    Image3d<T> hmax, hra, dome, ext, hra_ext;
    h_Max(in, h, hmax);
    HRA_h_Max(in, h, hra);
    h_Convex(in, h, dome);
    e_Max(in, h, ext, nb3D_26);
    for (size_t i = 0; i < in.GetImageSize(); ++i) {
      EXPECT_EQ(hmax.GetVoxel(i), i == a ? T(45) : T(10)) << i;
      // The dome is the input minus its h-maxima: 50 - 45 = 5 at A, and the full rise of 4 or 5 at
      // B, because B is cut down to the background.
      EXPECT_EQ(dome.GetVoxel(i), i == a ? h : i == b ? T(peak_b - 10) : T(0)) << i;
      EXPECT_EQ(ext.GetVoxel(i), i == a ? M : T(0)) << i;
    }
    EXPECT_EQ(VoxelsOf(hra), VoxelsOf(hmax));
    if constexpr (!std::is_floating_point_v<T>) {
      // The twin runs with 6 neighbours while ext was made with 26. The results can be compared
      // because the only maximum is a single voxel, which is the same under both.
      HRA_e_Max(in, h, hra_ext, nb3D_6);
      EXPECT_EQ(VoxelsOf(hra_ext), VoxelsOf(ext));
      Image3d<bool> dyn;
      MaximaDynamic(in, dyn, h);
      // MaximaDynamic includes equality: B at 15 has a dynamic of exactly 5 and is marked,
      // although e_Max with the same h leaves it out. At 14 the dynamic is 4 and B stays unmarked.
      for (size_t i = 0; i < in.GetImageSize(); ++i)
        EXPECT_EQ(dyn.GetVoxel(i), i == a || (i == b && peak_b == T(15))) << i;
    }
  }
}

// A constant image has no lower surroundings, so the number type decides the result. For c = 3 and
// h = 5 the unsigned types floor at 0, giving a dome of 3 and no extended maximum. The floating
// types go down to -2, giving a dome of 5 and a maximum everywhere. For c = 8 both kinds give 3, a
// dome of 5 and a maximum everywhere.
TYPED_TEST(HExtremaTyped, ConstantImagesAndZeroHeight) {
  using T = TypeParam;
  const T M = std::numeric_limits<T>::max();
  for (T c : {T(3), T(8)}) {
    const Image3d<T> in = ConstantImage<T>(5, 4, 2, c);
    const T h = T(5);
    Image3d<T> hmax, dome, ext;
    h_Max(in, h, hmax);
    h_Convex(in, h, dome);
    e_Max(in, h, ext, nb2D_8);
    for (size_t i = 0; i < in.GetImageSize(); ++i) {
      EXPECT_EQ(hmax.GetVoxel(i), c > h ? T(c - h) : (std::is_floating_point_v<T> ? T(c - h) : T(0)));
      EXPECT_EQ(dome.GetVoxel(i), std::is_floating_point_v<T> ? h : std::min(c, h));
      EXPECT_EQ(ext.GetVoxel(i), c > h || std::is_floating_point_v<T> ? M : T(0));
    }
    // On a constant image the dynamic is measured from 0, so it equals c itself: 3 passes a height
    // of 3 and fails a height of 4, while 8 passes both.
    if constexpr (!std::is_floating_point_v<T>) {
      Image3d<bool> dyn;
      MaximaDynamic(in, dyn, T(3));
      for (bool v : dyn) EXPECT_TRUE(v);  // c >= 3
      MaximaDynamic(in, dyn, T(4));
      for (bool v : dyn) EXPECT_EQ(v, c >= 4);
    }
  }
  // At height 0 the lowered image equals the input, so h_Max and its twin must return the input
  // unchanged, and the dome has nothing left to hold.
  const Image3d<T> in = ormo_test::RandomIntegerImage<T>(7, 6, 3, 0, 200, 5);
  Image3d<T> out;
  h_Max(in, T(0), out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(in));
  HRA_h_Max(in, T(0), out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(in));
  h_Convex(in, T(0), out);
  for (T v : out) EXPECT_EQ(v, T(0));
}

// The values reach 100 at most, so a height of 101 has to floor every voxel at 0. Plain unsigned
// char arithmetic would wrap 100 - 101 round to 255.
TEST(HExtrema, TallerThanEveryVoxelGivesZeros) {
  const Image3d<unsigned char> in = ormo_test::RandomIntegerImage<unsigned char>(6, 6, 2, 0, 100, 3);
  Image3d<unsigned char> out;
  h_Max(in, (unsigned char)101, out);
  for (unsigned char v : out) EXPECT_EQ(v, 0);
}

// Floating types have no floor at 0. Peak A goes from -2 to -5. Peak B starts at -9 - 3 = -12 and
// is lifted to the background of -10, so the domes are 3 and 1.
TEST(HExtrema, FloatHMaxHandlesNegativeImages) {
  const Image3d<float> in = TwoPeaks<float>(-10.0f, -2.0f, -9.0f);
  Image3d<float> out, dome;
  h_Max(in, 3.0f, out);
  h_Convex(in, 3.0f, dome);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    EXPECT_EQ(out.GetVoxel(i), in.GetVoxel(i) == -2.0f ? -5.0f : -10.0f) << i;
    EXPECT_EQ(dome.GetVoxel(i), in.GetVoxel(i) - out.GetVoxel(i));
  }
  Image3d<float> hra;
  HRA_h_Max(in, 3.0f, hra);
  EXPECT_EQ(VoxelsOf(hra), VoxelsOf(out));
  // A 1 x 1 x 1 output with a known value shows that the refusal comes before the output is
  // resized or written.
  Image3d<float> ext = ImageOf<float>(1, 1, 1, {1.0f});
  ORMO_EXPECT_THROW_MSG(HRA_e_Max(in, 3.0f, ext, nb3D_6), InternalException,
                        "Floating point data type is not supported by method HRA_r_Max.");
  EXPECT_EQ(VoxelsOf(ext), (std::vector<float>{1.0f}));
}

TEST(HExtrema, MaximaDynamicMarksWholePlateaus) {
  // A plateau of 30 (dynamic 20 over the 10 background) and a single voxel of 12.
  Image3d<unsigned short> in = ConstantImage<unsigned short>(8, 6, 1, 10);
  for (size_t x = 1; x <= 3; ++x) in.SetVoxel(x, 2, 0, 30);
  in.SetVoxel(6, 4, 0, 12);
  Image3d<bool> dyn;
  // The height equals the plateau's dynamic of 30 - 10 = 20, so equality must count, and all three
  // voxels of the plateau must be marked. The voxel of 12 has a dynamic of only 2. At height 0,
  // checked next, even the background qualifies.
  MaximaDynamic(in, dyn, (unsigned short)20);
  for (size_t i = 0; i < in.GetImageSize(); ++i) EXPECT_EQ(dyn.GetVoxel(i), in.GetVoxel(i) == 30);
  MaximaDynamic(in, dyn, (unsigned short)0);
  for (bool v : dyn) EXPECT_TRUE(v);
}

TEST(HExtrema, InPlaceCalls) {
  const Image3d<unsigned char> in = ormo_test::RandomIntegerImage<unsigned char>(9, 7, 3, 0, 90, 6);
  for (int form = 0; form < 3; ++form) {
    Image3d<unsigned char> want, img = in;
    // The parameters a and b may be the same image, as in the second call below. Each form must
    // then give what it gave with a separate output, so it may not read input voxels that it has
    // already overwritten.
    auto run = [form](const Image3d<unsigned char>& a, Image3d<unsigned char>& b) {
      if (form == 0) h_Max(a, (unsigned char)12, b);
      if (form == 1) h_Convex(a, (unsigned char)12, b);
      if (form == 2) HRA_e_Max(a, (unsigned char)12, b, nb3D_6);
    };
    run(in, want);
    run(img, img);
    EXPECT_EQ(VoxelsOf(img), VoxelsOf(want)) << form;
  }
}

// An empty fixture over the same type list as HExtremaTyped. It is kept apart so that the minima
// imposition tests are reported under their own name.
template <class T>
class ImposeMinimaTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ImposeMinimaTyped, ORMO_GTEST_TYPES(ORMO_H_CONVEX_TYPES));

// Imposition sets marked voxels to 1 and raises the others to at least their input plus 1, which
// keeps level 1 as the lowest. The input stops at 60, so adding 1 cannot overflow in the narrowest
// type.
TYPED_TEST(ImposeMinimaTyped, MinimaOnlyAtTheMarkers) {
  using T = TypeParam;
  const T M = std::numeric_limits<T>::max();
  const Image3d<T> in = ormo_test::RandomIntegerImage<T>(10, 9, 4, 0, 60, 12);
  const Image3d<bool> markers = [] {
    Image3d<bool> m;
    m.MakeRoom(10, 9, 4);
    m.Clear();
    m.SetVoxel(2, 2, 1, true);
    m.SetVoxel(7, 6, 2, true);
    m.SetVoxel(8, 1, 3, true);
    return m;
  }();
  Image3d<T> img = in;
  impose_minima(img, markers);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    if (markers.GetVoxel(i))
      EXPECT_EQ(img.GetVoxel(i), T(1));
    else
      EXPECT_GE(img.GetVoxel(i), T(in.GetVoxel(i) + 1));
  }
  Image3d<T> minima;
  r_Min(img, minima, nb3D_6);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    // The check is on the level, not on the position. An unmarked voxel of input 0 beside a marker
    // may also end at 1 and then belongs to the marker's plateau, but a regional minimum at any
    // higher level would be one that survived the imposition.
    if (minima.GetVoxel(i) == M) {
      EXPECT_EQ(img.GetVoxel(i), T(1)) << img.GetPos(i);
    }
  }
  // No marker: nothing is reachable; all marked: every voxel is 1.
  Image3d<bool> none = markers, all = markers;
  none.Clear();
  all.SetAllVoxels(true);
  img = in;
  impose_minima(img, none);
  for (T v : img) EXPECT_EQ(v, M);
  img = in;
  impose_minima(img, all);
  for (T v : img) EXPECT_EQ(v, T(1));
}

// impose_minima against the minima imposition of the rounds of sweeps.
template <class T>
void ExpectSweptImposition(const Image3d<T>& in, const Image3d<bool>& markers,
                           const std::string& what) {
  // impose_minima works in place, so each side gets its own copy of the input. The results are
  // compared as bytes, because == would call a NaN unequal to itself and would not tell -0 from
  // +0.
  Image3d<T> want = in, got = in;
  ormo_ref::ImposeMinima(want, markers);
  impose_minima(got, markers);
  EXPECT_EQ(BytesOf(got), BytesOf(want)) << what;
  EXPECT_EQ(got.GetSize(), in.GetSize()) << what;
  EXPECT_EQ(got.GetOffset(), in.GetOffset()) << what;
  EXPECT_EQ(got.GetResolution().GetRes(), in.GetResolution().GetRes()) << what;
}

TYPED_TEST(ImposeMinimaTyped, EqualsTheRoundsOfSweepsBitForBit) {
  using T = TypeParam;
  std::mt19937 rng(19);
  // Random images with the type's extremes (and for float NaN, infinities, negative values and
  // both zeros) under sparse random markers.
  const std::vector<Vector3d<size_t>> sizes = {{9, 7, 5}, {12, 10, 1}, {1, 9, 1}, {1, 1, 6},
                                               {1, 1, 1}, {2, 1, 1},   {16, 15, 7}};
  for (const auto& s : sizes)
    for (const unsigned levels : {2u, 10u, 200u}) {
      // Two levels give large plateaus with many ties, while 200 levels give few. Drawing the seed
      // from rng makes each image different but keeps the run repeatable.
      Image3d<T> in = ormo_test::RandomIntegerImage<T>(s.x, s.y, s.z, 0, levels - 1, rng());
      // The same replacements serve all types. For the integer types the NaN and infinity entries
      // become 0, and the negation wraps to the top of the range, so 1 becomes 255 in unsigned
      // char.
      ormo_test::Speckle<T>(in, rng, 30,
                            {[](T) { return std::numeric_limits<T>::quiet_NaN(); },
                             [](T) { return std::numeric_limits<T>::infinity(); },
                             [](T) { return T(-std::numeric_limits<T>::infinity()); },
                             [](T v) { return T(-v); }, [](T) { return T(-0.0); }});
      const Image3d<bool> markers = ormo_test::RandomIntegerImage<bool>(s.x, s.y, s.z, 0, 1, rng());
      Image3d<bool> sparse = markers;
      // Keeps a marker only where the linear index is a multiple of 9. Small images may be left
      // without any marker, which the comparison covers as well.
      for (size_t i = 0; i < sparse.GetImageSize(); ++i)
        sparse.SetVoxel(i, markers.GetVoxel(i) && i % 9 == 0);
      ExpectSweptImposition(in, markers, ::testing::PrintToString(s) + " half marked");
      ExpectSweptImposition(in, sparse, ::testing::PrintToString(s) + " sparse");
    }
  // A corridor marked at one end: its levels have to travel round after round.
  for (const Image3d<T>& corridor : {Serpentine<T>(25, 21, 1, false, 1),
                                     Serpentine<T>(9, 13, 3, true, 2)}) {
    Image3d<bool> end;
    end.MakeRoom(corridor.GetSize());
    end.Clear();
    end.SetVoxel(corridor.GetImageSize() - 1, true);
    Image3d<T> walls = corridor;
    // The walls of the corridor are the zeros. Raising them to 240 makes the corridor the low way
    // through, and 240 + 1 still fits in 8 bits.
    for (T& v : walls) v = v == T(0) ? T(240) : v;
    ExpectSweptImposition(walls, end, "corridor");
  }
}

TYPED_TEST(ImposeMinimaTyped, NucleiAndEdgeCasesEqualTheRoundsOfSweeps) {
  using T = TypeParam;
  // The intensities are scaled to suit the type: a value of 1200 becomes 150 in a one-byte type,
  // floating types get quarter steps, and the wider integers keep the values as they are.
  const double toT = sizeof(T) == 1 ? 1.0 / 8 : std::is_floating_point_v<T> ? 0.25 : 1.0;
  const std::vector<ormo_test::NamedNuclei> cases = ormo_test::NucleiEdgeCases();
  for (const ormo_test::NamedNuclei& c : cases) {
    // Nuclei as basins marked at their centres, and as they are; the border as the marker.
    const Image3d<bool> centres = ormo_test::CentreMarkers(c.n.labels);
    Image3d<T> bright = ormo_test::Scaled<T>(c.n.intensity, toT), dark = bright;
    // Copying centres only gives border its size. The loop below overwrites every voxel with
    // whether it lies on the image border.
    Image3d<bool> border = centres;
    for (size_t i = 0; i < dark.GetImageSize(); ++i) {
      // Inverts the image so that nuclei become basins: before scaling, an intensity of 1000
      // becomes 200 and one of 1100 becomes 100. The subtraction is done in int because unsigned
      // short is promoted first.
      dark.SetVoxel(i, static_cast<T>((1200 - c.n.intensity.GetVoxel(i)) * toT));
      border.SetVoxel(i, dark.OnBorder(i));
    }
    ExpectSweptImposition(dark, centres, c.name + ", dark");
    ExpectSweptImposition(bright, centres, c.name);
    ExpectSweptImposition(dark, border, c.name + ", border marked");
  }
  const auto& n = cases[3].n;
  Image3d<T> aniso = ormo_test::Scaled<T>(n.intensity, toT);
  aniso.SetResolution(Resolution(4.0f, 4.0f, 1.0f));
  aniso.SetOffset(Vector3d<float>(1.5f, -2.0f, 3.0f));
  ExpectSweptImposition(aniso, ormo_test::CentreMarkers(n.labels), "anisotropic resolution");
  Image3d<T> empty;
  Image3d<bool> none;
  // There are no voxels although two of the extents are not 0. The markers need the same extents,
  // as a different size is refused, and the image must come back with its size unchanged.
  empty.MakeRoom(4, 0, 3);
  none.MakeRoom(4, 0, 3);
  ExpectSweptImposition(empty, none, "empty");
}

TEST(ImposeMinima, VoxelsAtTheLargestValueSaturate) {
  // Without saturation the 255 would become a mask of 0 and let the marker level through.
  Image3d<unsigned char> img = ImageOf<unsigned char>(3, 1, 1, {0, 255, 3});
  // Raised by 1 with saturation, the image acts as the limits 1, 255 and 4. The marker level of 1
  // must climb to 255 to pass the middle voxel, and the last voxel can only be reached across it,
  // so it ends at 255 too.
  impose_minima(img, ImageOf<bool>(3, 1, 1, {true, false, false}));
  EXPECT_EQ(VoxelsOf(img), (std::vector<unsigned char>{1, 255, 255}));
  // The raised limits are 1, 10, 3, 10, 5. Every path from the marker crosses the barrier of 10,
  // so the unmarked pit at 3 and the last voxel at 5 are both filled to 10.
  Image3d<unsigned short> basin = ImageOf<unsigned short>(5, 1, 1, {0, 9, 2, 9, 4});
  impose_minima(basin, ImageOf<bool>(5, 1, 1, {true, false, false, false, false}));
  EXPECT_EQ(VoxelsOf(basin), (std::vector<unsigned short>{1, 10, 10, 10, 10}));
}

TEST(ImposeMinima, MarkersOfAnotherSizeAreRefused) {
  Image3d<float> img = ormo_test::RandomImage<float>(4, 4, 2, 3);
  const auto before = VoxelsOf(img);
  Image3d<bool> markers;
  // Only the depth differs from the image, so comparing x and y alone would not notice the
  // mismatch. The voxels must be untouched after the exception.
  markers.MakeRoom(4, 4, 1);
  markers.Clear();
  ORMO_EXPECT_THROW_MSG(impose_minima(img, markers), InternalException,
                        "impose_minima: Marker image size differs from the image size.");
  EXPECT_EQ(VoxelsOf(img), before);
}

TEST(HExtrema, AgreesWithScikitImageHMaxima) {
  const ormo_test::ReconstructionFixture f = ormo_test::ReadReconstructionFixture();
  const Image3d<unsigned char> image = f.Image<unsigned char>("input");
  const Image3d<unsigned char> want = f.Image<unsigned char>("h_maxima_15");
  Image3d<bool> dyn;
  MaximaDynamic(image, dyn, (unsigned char)15);
  // Only zero against nonzero is compared, so the value the fixture uses for a marked voxel does
  // not matter.
  for (size_t i = 0; i < image.GetImageSize(); ++i) EXPECT_EQ(dyn.GetVoxel(i), want.GetVoxel(i) != 0);
}

// ---- h_Max against the sweeps it ran on ---------------------------------------------------------

// The h-maxima transform as it ran: the sweeps from the marker in - h (floored at 0 for the
// unsigned types).
template <class T>
Image3d<T> SweptHMax(const Image3d<T>& in, T h) {
  Image3d<T> marker = in, out;
  for (T& v : marker) {
    // Unsigned values at or below h become 0 instead of wrapping round: with h = 5 a voxel of 3
    // would otherwise turn into 254 in unsigned char and stand above the mask.
    if constexpr (std::is_floating_point_v<T>)
      v = v - h;
    else
      v = v > h ? T(v - h) : T(0);
  }
  // The input serves as the mask: the sweeps let the lowered marker spread and hold it under the
  // original values. For a negative h the marker starts above the mask, and the outcome of the
  // sweeps is still taken as the reference.
  ormo_ref::SweepDilation(marker, in, out);
  return out;
}

// An empty fixture for the types of h_Max, which has its own list, separate from the one that
// h_Convex and impose_minima are exported for.
template <class T>
class HMaxTyped : public ::testing::Test {};
TYPED_TEST_SUITE(HMaxTyped, ORMO_GTEST_TYPES(ORMO_H_MAX_TYPES));

// Collects all images first and then runs each of them with each height, so every special value
// meets every height, both into a separate output and in place.
TYPED_TEST(HMaxTyped, EqualsTheSweepsBitForBit) {
  using T = TypeParam;
  std::vector<Image3d<T>> images;
  std::mt19937 rng(11);
  // The sizes include a single line along each axis, flat images and volumes, so that directions
  // without any neighbours are covered.
  const std::vector<Vector3d<size_t>> sizes = {{17, 1, 1}, {1, 13, 1},  {1, 1, 11},  {12, 9, 1},
                                               {8, 7, 6},  {30, 24, 1}, {14, 12, 10}};
  for (const auto& s : sizes)
    for (const unsigned levels : {2u, 6u, 200u}) {
      Image3d<T> in = ormo_test::RandomIntegerImage<T>(s.x, s.y, s.z, 0, levels - 1, rng());
      // The type's extremes, and for float NaN, infinities and negative values.
      ormo_test::Speckle<T>(in, rng, 40,
                            {[](T) { return std::numeric_limits<T>::quiet_NaN(); },
                             [](T) { return std::numeric_limits<T>::infinity(); },
                             [](T) { return T(-std::numeric_limits<T>::infinity()); },
                             [](T v) { return T(-v); }});
      images.push_back(in);
      // A -0 in the image hands h_Max over to the reconstruction; with every zero -0 (and no
      // +0 from in - h) that takes its queue, with NaN, infinities and negative values about.
      if constexpr (std::is_floating_point_v<T>) {
        // The comparison with 0 is true for both zeros, so no +0 remains in the image afterwards.
        for (T& v : in)
          if (v == T(0)) v = T(-0.0);
        images.push_back(in);
      }
    }
  images.push_back(Serpentine<T>(25, 21, 1, false, 1));
  images.push_back(Serpentine<T>(9, 13, 3, true, 2));
  images.push_back(Serpentine<T>(9, 13, 3, false, 3));
  if constexpr (std::is_floating_point_v<T>)
    // The corridors with -inf walls and negative values, carried round after round, their
    // zeros -0.
    for (size_t k = images.size() - 3, n = images.size(); k < n; ++k) {
      // Works on a copy, since push_back may move the vector's elements. The bound n was taken
      // before the loop, so the images added here are not visited in turn.
      Image3d<T> negative = images[k];
      // Walls of 0 become -inf and the other values drop by 110, so 50 becomes -60. The value 110
      // is handled by itself because 110 - 110 would give +0, and these images are meant to hold
      // -0.
      for (T& v : negative)
        v = v == T(0) ? -std::numeric_limits<T>::infinity() : v == T(110) ? T(-0.0) : T(v - T(110));
      images.push_back(negative);
    }
  std::vector<T> heights = {T(0), T(1), T(3), T(40), T(250)};
  if constexpr (std::is_floating_point_v<T>) {
    heights.push_back(T(0.5));
    // An infinite height lowers finite voxels to -inf, and turns voxels of +inf into NaN, because
    // inf - inf is not a number.
    heights.push_back(std::numeric_limits<T>::infinity());
    // Marker NaN where the input is -inf, above the input elsewhere.
    heights.push_back(-std::numeric_limits<T>::infinity());
  }
  for (size_t k = 0; k < images.size(); ++k)
    for (const T h : heights) {
      const std::vector<unsigned char> want = BytesOf(SweptHMax(images[k], h));
      Image3d<T> out, img = images[k];
      h_Max(images[k], h, out);
      EXPECT_EQ(BytesOf(out), want) << k << " h " << h;
      h_Max(img, h, img);
      EXPECT_EQ(BytesOf(img), want) << k << " h " << h << " in place";
      // e_Max is r_Max of it, also when it writes its steps into its input.
      for (const Neighbourhood* nb : {&nb2D_4, &nb2D_8, &nb3D_6, &nb3D_26}) {
        // Only the search for regional maxima depends on the neighbourhood; h_Max takes none. The
        // expected result is therefore the swept h-maxima passed through r_Max with the same
        // neighbourhood.
        Image3d<T> ext, swept = SweptHMax(images[k], h);
        r_Max(swept, ext, *nb);
        e_Max(images[k], h, out, *nb);
        EXPECT_EQ(BytesOf(out), BytesOf(ext)) << k << " h " << h << *nb;
        // The in-place calls before this one have overwritten img, so it has to be restored from
        // the source image.
        img = images[k];
        e_Max(img, h, img, *nb);
        EXPECT_EQ(BytesOf(img), BytesOf(ext)) << k << " h " << h << *nb << " in place";
      }
    }
}

// Both refusals, for a neighbourhood without offsets and for an image without rows, must leave the
// single voxel of 42 in place. e_Max throws for an image with a zero extent, whereas impose_minima
// accepts one.
TEST(HMax, ExtendedMaximaRefusalsLeaveTheOutputAlone) {
  const Image3d<float> in = ormo_test::RandomImage<float>(4, 4, 2, 1);
  Image3d<float> out = ImageOf<float>(1, 1, 1, {42.0f});
  try {
    e_Max(in, 1.0f, out, Neighbourhood());
    // Reached only if e_Max returns normally. It records a failure without throwing, so the catch
    // below cannot hide it.
    ADD_FAILURE() << "no exception";
  } catch (const InternalException&) {
  }
  Image3d<float> empty;
  empty.MakeRoom(4, 0, 2);
  ORMO_EXPECT_THROW_MSG(e_Max(empty, 1.0f, out, nb3D_26), InternalException,
                        "RemovePadding: Invalid size argument.");
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{42.0f}));
}

// A -0 beside +0 may keep either sign, as the order of the updates decides; a negative height
// puts the marker above the mask, a NaN height makes it NaN.
TEST(HMax, SignedZerosAndNegativeOrNaNHeights) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Image3d<float>> images = {
      ImageOf<float>(5, 1, 1, {-0.0f, 0.0f, -0.0f, 1.0f, 0.0f}),
      ImageOf<float>(3, 2, 1, {0.0f, 2.0f, -0.0f, -0.0f, 0.0f, 0.0f}),
      ImageOf<float>(2, 2, 2, {3.0f, -0.0f, 0.0f, nan, 0.0f, -0.0f, 1.0f, 0.0f}),
      ormo_test::RandomImage<float>(9, 8, 3, 4, -3, 3),
      // No sweep visits a single voxel, so it keeps the marker, above the mask for h < 0.
      ImageOf<float>(1, 1, 1, {2.5f}), ImageOf<float>(1, 1, 1, {nan})};
  // The heights +0 and -0 are both needed: -0 - (+0) stays -0, while -0 - (-0) gives +0, so the
  // two produce markers that differ in their bytes.
  for (size_t k = 0; k < images.size(); ++k)
    for (const float h : {0.0f, -0.0f, 1.0f, -1.0f, -4.0f, nan}) {
      const std::vector<unsigned char> want = BytesOf(SweptHMax(images[k], h));
      Image3d<float> out, img = images[k];
      h_Max(images[k], h, out);
      EXPECT_EQ(BytesOf(out), want) << k << " h " << h;
      h_Max(img, h, img);
      EXPECT_EQ(BytesOf(img), want) << k << " h " << h << " in place";
    }
}

// Taking the address of each instance makes the linker resolve it, so a type that is listed but
// not instantiated in the library fails the build instead of going unnoticed.
TEST(HExtremaLink, EveryExportedInstance) {
#define ORMO_LINK_H_MAX_(T) &h_Max<T>, &HRA_h_Max<T>, &e_Max<T>, &HRA_e_Max<T>,
#define ORMO_LINK_H_CONVEX_(T) &h_Convex<T>, &impose_minima<T>,
#define ORMO_LINK_DYNAMIC_(T) &MaximaDynamic<T>,
  // Each macro ends its entries with a comma, so the lists can be joined directly, and the final 0
  // completes the argument list.
  ormo_test::KeepAddresses(ORMO_H_MAX_TYPES(ORMO_LINK_H_MAX_) ORMO_H_CONVEX_TYPES(ORMO_LINK_H_CONVEX_)
                               ORMO_UNSIGNED_GREY_TYPES(ORMO_LINK_DYNAMIC_) 0);
#undef ORMO_LINK_H_MAX_
#undef ORMO_LINK_H_CONVEX_
#undef ORMO_LINK_DYNAMIC_
}

}  // namespace
