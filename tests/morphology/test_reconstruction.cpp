// Geodesic steps and sweeping reconstruction: against the fixed point of parallel geodesic steps,
// the worked cases of the sweep order, against the rounds of sweeps it ran before the queue (bit
// for bit), the neighbourhood form, NaN, the refusals and scikit-image's reconstruction.
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "morphology/reconstruction.h"
#include "morphology_test_util.h"
#include "nuclei_test_util.h"
#include "reconstruction_fixture.h"
#include "reconstruction_reference.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::BytesOf;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// Parallel geodesic steps from the clamped marker until nothing changes: out(v) = op2(op1 over
// v and its in-image nb neighbours, mask(v)). The least (greatest) fixed point above (below) the
// clamped marker, which every sequential order reaches.
template <class T>
Image3d<T> Reference(const Image3d<T>& marker, const Image3d<T>& mask, const Neighbourhood& nb,
                     bool dilate) {
  auto up = [dilate](T a, T b) { return dilate ? (a < b ? b : a) : (b < a ? b : a); };
  auto down = [dilate](T a, T b) { return dilate ? (b < a ? b : a) : (a < b ? b : a); };
  Image3d<T> cur = marker;
  for (size_t i = 0; i < cur.GetImageSize(); ++i)
    cur.SetVoxel(i, down(marker.GetVoxel(i), mask.GetVoxel(i)));
  for (bool changed = true; changed;) {
    changed = false;
    Image3d<T> next = cur;
    for (size_t i = 0; i < cur.GetImageSize(); ++i) {
      const Vector3d<size_t> p = cur.GetPos(i);
      T r = cur.GetVoxel(i);
      for (const Vector3d<int>& o : nb.offset) {
        const long long x = (long long)p.x + o.x, y = (long long)p.y + o.y, z = (long long)p.z + o.z;
        if (x >= 0 && y >= 0 && z >= 0 && x < (long long)cur.GetSizeX() &&
            y < (long long)cur.GetSizeY() && z < (long long)cur.GetSizeZ())
          r = up(r, cur.GetVoxel(size_t(x), size_t(y), size_t(z)));
      }
      r = down(r, mask.GetVoxel(i));
      changed |= r != cur.GetVoxel(i);
      next.SetVoxel(i, r);
    }
    cur = next;
  }
  return cur;
}

// Seeded mask and a marker at most (dilate) or at least (erode) the mask, with many ties.
template <class T>
void RandomPair(size_t x, size_t y, size_t z, unsigned seed, bool dilate, Image3d<T>& marker,
                Image3d<T>& mask) {
  const unsigned top = std::is_same_v<T, bool> ? 1 : 9;
  mask = ormo_test::RandomIntegerImage<T>(x, y, z, 0, top, seed);
  marker = ormo_test::RandomIntegerImage<T>(x, y, z, 0, top, seed + 100);
  for (size_t i = 0; i < mask.GetImageSize(); ++i) {
    // Sparse seeds: most marker voxels at the far end of the order.
    const T far = dilate ? T(0) : T(top);
    T m = (i % 7 == 0) ? marker.GetVoxel(i) : far;
    if (dilate ? mask.GetVoxel(i) < m : m < mask.GetVoxel(i)) m = mask.GetVoxel(i);
    marker.SetVoxel(i, m);
  }
}

template <class T>
class ReconstructionTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ReconstructionTyped, ORMO_GTEST_TYPES(ORMO_RECONSTRUCTION_TYPES));

TYPED_TEST(ReconstructionTyped, SweepsReachTheFaceConnectedReconstruction) {
  using T = TypeParam;
  const std::vector<Vector3d<size_t>> sizes = {{9, 7, 5}, {12, 10, 1}, {1, 9, 1}, {1, 1, 6}, {1, 1, 1}};
  unsigned seed = 1;
  for (const auto& s : sizes) {
    for (bool dilate : {true, false}) {
      Image3d<T> marker, mask, out;
      RandomPair(s.x, s.y, s.z, seed++, dilate, marker, mask);
      if (dilate)
        Reconstruction_by_dilation(marker, mask, out);
      else
        Reconstruction_by_erosion(marker, mask, out);
      EXPECT_EQ(VoxelsOf(out), VoxelsOf(Reference(marker, mask, nb3D_6, dilate))) << s << dilate;
    }
  }
}

TYPED_TEST(ReconstructionTyped, MarkerEqualToMaskAndSingleVoxel) {
  using T = TypeParam;
  Image3d<T> mask = ormo_test::RandomIntegerImage<T>(6, 5, 3, 0, 1, 4), out;
  Reconstruction_by_dilation(mask, mask, out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(mask));
  Reconstruction_by_erosion(mask, mask, out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(mask));
  // No pass visits the only voxel: the marker comes back unclamped.
  const Image3d<T> one_marker = ImageOf<T>(1, 1, 1, {T(1)}), one_mask = ImageOf<T>(1, 1, 1, {T(0)});
  Reconstruction_by_dilation(one_marker, one_mask, out);
  EXPECT_EQ(out.GetVoxel(0), T(1));
}

// ---- against the rounds of sweeps ----------------------------------------------------------

// Both directions (where instantiated) against the reference: the same bytes, the sign of 0 and
// NaN included, and the marker's size, offset and resolution.
template <class T>
void ExpectSweptResult(const Image3d<T>& marker, const Image3d<T>& mask, bool dilation,
                       bool erosion, const std::string& what) {
  SCOPED_TRACE(what);
  Image3d<T> got, want;
  if constexpr (!std::is_same_v<T, double>) {  // double has only the erosion
    if (dilation) {
      ormo_ref::SweepDilation(marker, mask, want);
      Reconstruction_by_DilEro(marker, mask, got, maximum<T>(), minimum<T>());
      EXPECT_EQ(BytesOf(got), BytesOf(want)) << "dilation";
    }
  }
  if (erosion) {
    ormo_ref::SweepErosion(marker, mask, want);
    Reconstruction_by_DilEro(marker, mask, got, minimum<T>(), maximum<T>());
    EXPECT_EQ(BytesOf(got), BytesOf(want)) << "erosion";
  }
  if (std::is_same_v<T, double> && !erosion) return;
  EXPECT_EQ(got.GetSize(), marker.GetSize());
  EXPECT_EQ(got.GetOffset(), marker.GetOffset());
  EXPECT_EQ(got.GetResolution().GetRes(), marker.GetResolution().GetRes());
}

// Seeded pairs of many shapes: the mask with the type's extremes (and for floating T NaN,
// infinities, negative values and both zeros), and a marker that is either anywhere or on the
// mask's side of it, with sparse seeds. zeroSign -1 or 1 turns every zero of both into -0 or +0,
// which keeps floating T off the rounds that both zeros need and on the queue.
template <class T>
void ExpectSweptResultOnRandomPairs(bool dilation, bool erosion, int zeroSign = 0) {
  const std::vector<Vector3d<size_t>> sizes = {{9, 7, 5}, {12, 10, 1}, {1, 9, 1}, {1, 1, 6},
                                               {1, 1, 1}, {2, 1, 1},   {0, 0, 0}, {4, 0, 3},
                                               {31, 2, 3}, {16, 15, 7}};
  std::mt19937 rng(5);
  const std::vector<T (*)(T)> specials = {
      [](T) { return std::numeric_limits<T>::quiet_NaN(); },
      [](T) { return std::numeric_limits<T>::infinity(); },
      [](T) { return T(-std::numeric_limits<T>::infinity()); }, [](T v) { return T(-v); },
      [](T) { return T(-0.0); }};
  const unsigned top = std::is_same_v<T, bool> ? 1 : 9;
  for (const auto& s : sizes)
    for (const bool specialValues : {false, true})
      for (const int relation : {0, 1, 2}) {
        Image3d<T> mask = ormo_test::RandomIntegerImage<T>(s.x, s.y, s.z, 0, top, rng());
        Image3d<T> marker = ormo_test::RandomIntegerImage<T>(s.x, s.y, s.z, 0, top, rng());
        if (specialValues) {
          ormo_test::Speckle<T>(mask, rng, 30, specials);
          ormo_test::Speckle<T>(marker, rng, 60, specials);
        }
        // 0: marker anywhere; 1: seeds under the mask (dilation); 2: seeds over it (erosion).
        for (size_t i = 0; relation > 0 && i < mask.GetImageSize(); ++i) {
          const T m = mask.GetVoxel(i), far = relation == 1 ? T(0) : T(top);
          T v = i % 5 == 0 ? marker.GetVoxel(i) : far;
          if (relation == 1 ? m < v : v < m) v = m;
          marker.SetVoxel(i, v);
        }
        if (zeroSign != 0)
          for (Image3d<T>* img : {&mask, &marker})
            for (T& v : *img)
              if (v == T(0)) v = zeroSign < 0 ? T(-0.0) : T(0);
        ExpectSweptResult(marker, mask, dilation, erosion,
                          ::testing::PrintToString(s) + " special " + std::to_string(specialValues) +
                              " relation " + std::to_string(relation) + " zeros " +
                              std::to_string(zeroSign));
      }
}

template <class T>
void ExpectSweptResultOnWindingPaths(bool dilation, bool erosion) {
  // The corridor's values must travel against both raster orders, round after round.
  for (const Image3d<T>& mask : {ormo_test::Serpentine<T>(25, 21, 1, false, 1),
                                 ormo_test::Serpentine<T>(9, 13, 3, true, 2),
                                 ormo_test::Serpentine<T>(9, 13, 3, false, 3)}) {
    Image3d<T> low = mask, high = mask;
    for (T& v : low) v = v == T(250) ? v : T(0);
    for (T& v : high) v = v == T(0) ? v : T(250);
    high.SetVoxel(1, mask.GetVoxel(1));  // the corridor's first voxel after the peak
    size_t rounds = 0;
    Image3d<T> swept;
    ormo_ref::SweepReconstruction(low, mask, swept, maximum<T>(), minimum<T>(), &rounds);
    EXPECT_GT(rounds, 4u);
    ExpectSweptResult(low, mask, dilation, false, "corridor, dilation");
    ExpectSweptResult(high, mask, false, erosion, "corridor, erosion");
    if constexpr (std::is_integral_v<T> && sizeof(T) >= 2) {
      // Stretched over more values than the image has voxels, which 16-bit types queue in the
      // radix heap rather than in buckets.
      auto stretched = [](Image3d<T> img) {
        for (T& v : img) v = T(v * 250);
        return img;
      };
      ExpectSweptResult(stretched(low), stretched(mask), dilation, false,
                        "stretched corridor, dilation");
      ExpectSweptResult(stretched(high), stretched(mask), false, erosion,
                        "stretched corridor, erosion");
    }
    if constexpr (std::is_floating_point_v<T>) {
      // The dilation's corridor mapped onto negative values and +0, or all of it onto the
      // infinity at the peak, which the queue then carries, with a NaN in a wall: increasing
      // for dilation, decreasing for erosion (the walls then on top, so that they do not lower
      // the corridor at once).
      auto onto = [](Image3d<T> img, bool down, bool infinite) {
        const T inf = std::numeric_limits<T>::infinity();
        for (T& v : img)
          v = v == T(0) ? (down ? inf : -inf)
              : v == T(250) || infinite ? (down ? -inf : inf)
              : down ? T(T(110) - v) : T(v - T(110));
        img.SetVoxel(1, 1, 0, std::numeric_limits<T>::quiet_NaN());
        return img;
      };
      for (const bool infinite : {false, true}) {
        const std::string what = infinite ? "infinite corridor, " : "negative corridor, ";
        ExpectSweptResult(onto(low, false, infinite), onto(mask, false, infinite), dilation,
                          false, what + "dilation");
        ExpectSweptResult(onto(low, true, infinite), onto(mask, true, infinite), false, erosion,
                          what + "erosion");
      }
    }
  }
}

TYPED_TEST(ReconstructionTyped, EqualsTheRoundsOfSweepsBitForBit) {
  ExpectSweptResultOnRandomPairs<TypeParam>(true, true);
  if constexpr (!std::is_same_v<TypeParam, bool>) ExpectSweptResultOnWindingPaths<TypeParam>(true, true);
}

TEST(Reconstruction, LibraryInstancesEqualTheRoundsOfSweeps) {
  // size_t both ways; double only erodes (hole filling).
  ExpectSweptResultOnRandomPairs<size_t>(true, true);
  ExpectSweptResultOnWindingPaths<size_t>(true, true);
  ExpectSweptResultOnRandomPairs<double>(false, true);
  ExpectSweptResultOnWindingPaths<double>(false, true);
}

TEST(Reconstruction, OneSignOfZeroEqualsTheRoundsOfSweeps) {
  // The random pairs, special values included, take the queue rather than the rounds.
  for (const int sign : {-1, 1}) {
    ExpectSweptResultOnRandomPairs<float>(true, true, sign);
    ExpectSweptResultOnRandomPairs<double>(false, true, sign);
  }
}

TEST(Reconstruction, SignedZerosKeepTheSignTheSweepsLeave) {
  // Beside each other, -0 and +0 keep whichever sign the order of the updates gives.
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> pick(0, 5);
  const float values[] = {-1.0f, -0.0f, 0.0f, 0.0f, 1.0f, 2.0f};
  for (int k = 0; k < 40; ++k) {
    Image3d<float> mask, marker;
    mask.MakeRoom(7 + k % 5, 6, 1 + k % 3);
    marker.MakeRoom(mask.GetSize());
    for (float& v : mask) v = values[pick(rng)];
    for (float& v : marker) v = values[pick(rng)];
    ExpectSweptResult(marker, mask, true, true, "zeros " + std::to_string(k));
  }
}

TEST(Reconstruction, EdgeCasesEqualTheRoundsOfSweeps) {
  using US = unsigned short;
  const auto one = ormo_test::NucleiLike(20, 18, 9, 1, 5, 6, 3);
  const auto border = ormo_test::NucleiLike(24, 20, 8, 6, 4, 7, 4);
  struct Case {
    const char* name;
    Image3d<US> mask;
  };
  Image3d<US> empty, flat;
  empty.MakeRoom(0, 0, 0);
  flat.MakeRoom(6, 0, 4);
  std::vector<Case> cases = {{"empty", empty}, {"no rows", flat},
                             {"one object", one.intensity},
                             {"objects touching the border", border.intensity}};
  Image3d<US> aniso = border.intensity;
  aniso.SetResolution(Resolution(4.0f, 4.0f, 1.0f));
  aniso.SetOffset(Vector3d<float>(1.5f, -2.0f, 3.0f));
  cases.push_back({"anisotropic resolution", aniso});
  bool touches = false;
  for (size_t i = 0; i < border.labels.GetImageSize(); ++i)
    touches |= border.labels.GetVoxel(i) != 0 && border.labels.OnBorder(i);
  EXPECT_TRUE(touches);
  for (const Case& c : cases) {
    Image3d<US> lower = c.mask, upper = c.mask;
    for (US& v : lower) v = v > 300 ? US(v - 300) : US(0);
    for (US& v : upper) v = US(v + 300);
    ExpectSweptResult(lower, c.mask, true, false, c.name);
    ExpectSweptResult(upper, c.mask, false, true, c.name);
  }
}

TEST(Reconstruction, QueueCarriesOnWhatTheLastPassBrought) {
  // The first round changes one voxel, p below the seed, in its last pass (-z): few enough for
  // the queue to start right away, from p only, whose one open neighbour lies in direction d.
  using UC = unsigned char;
  const Vector3d<size_t> p(2, 2, 0);
  for (const Vector3d<int>& d : {Vector3d<int>(-1, 0, 0), Vector3d<int>(1, 0, 0),
                                 Vector3d<int>(0, -1, 0), Vector3d<int>(0, 1, 0)})
    for (const bool dilate : {false, true}) {
      const UC open = dilate ? 9 : 0, closed = dilate ? 0 : 9;
      Image3d<UC> mask = ormo_test::ConstantImage<UC>(5, 5, 2, closed);
      Image3d<UC> marker = ormo_test::ConstantImage<UC>(5, 5, 2, closed);
      mask.SetVoxel(p.x, p.y, 1, open);
      marker.SetVoxel(p.x, p.y, 1, open);
      mask.SetVoxel(p.x, p.y, 0, open);
      mask.SetVoxel(size_t(int(p.x) + d.x), size_t(int(p.y) + d.y), 0, open);
      ExpectSweptResult(marker, mask, dilate, !dilate,
                        ::testing::PrintToString(d) + (dilate ? " dilation" : " erosion"));
    }
}

TEST(Reconstruction, RealImagesEqualTheRoundsOfSweeps) {
  const ormo_test::ReconstructionFixture f = ormo_test::ReadReconstructionFixture();
  const Image3d<unsigned char> image = f.Image<unsigned char>("input");
  ExpectSweptResult(ormo_test::ShiftedClipped(image, -20, 255), image, true, false, "fixture");
  ExpectSweptResult(ormo_test::ShiftedClipped(image, 20, 255), image, false, true, "fixture");
  // Nuclei in 2D and 3D: reconstructed from their centres over the noisy intensity, and the
  // background from the border.
  for (const auto& n : {ormo_test::NucleiLike(96, 80, 1, 12, 5, 9, 7),
                        ormo_test::NucleiLike(40, 36, 20, 10, 3, 6, 8)}) {
    const Image3d<bool> centres = ormo_test::CentreMarkers(n.labels);
    Image3d<unsigned short> seeds = n.intensity, raised = n.intensity;
    for (size_t i = 0; i < seeds.GetImageSize(); ++i) {
      if (!centres.GetVoxel(i)) seeds.SetVoxel(i, 0);
      if (!n.intensity.OnBorder(i)) raised.SetVoxel(i, 1200);
    }
    ExpectSweptResult(seeds, n.intensity, true, false, "nuclei from their centres");
    ExpectSweptResult(raised, n.intensity, false, true, "nuclei from the border");
    const Image3d<float> f = ormo_test::Scaled<float>(n.intensity, 0.25);
    Image3d<float> fseeds = ormo_test::Scaled<float>(seeds, 0.25);
    ExpectSweptResult(fseeds, f, true, false, "float nuclei from their centres");
  }
}

TEST(Reconstruction, DiagonalLineIsNotConnected) {
  Image3d<bool> mask, marker, out;
  mask.MakeRoom(6, 6, 1);
  mask.Clear();
  for (size_t k = 0; k < 6; ++k) mask.SetVoxel(k, k, 0, true);
  marker.MakeRoom(6, 6, 1);
  marker.Clear();
  marker.SetVoxel(0, 0, 0, true);
  Reconstruction_by_dilation(marker, mask, out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(marker));
}

TEST(Reconstruction, OneRowCarriesValuesAlongTheRow) {
  const Image3d<unsigned char> mask = ImageOf<unsigned char>(8, 1, 1, {9, 9, 7, 9, 9, 2, 9, 9});
  const Image3d<unsigned char> marker = ImageOf<unsigned char>(8, 1, 1, {0, 0, 0, 8, 0, 0, 0, 0});
  Image3d<unsigned char> out;
  Reconstruction_by_dilation(marker, mask, out);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{7, 7, 7, 8, 8, 2, 2, 2}));
}

TEST(Reconstruction, TwoBlobsOnlyTheSeededOneComesBack) {
  Image3d<bool> mask, marker, out;
  mask.MakeRoom(7, 5, 4);
  mask.Clear();
  marker.MakeRoom(7, 5, 4);
  marker.Clear();
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 5; ++y) {
      for (size_t x = 0; x < 3; ++x) mask.SetVoxel(x, y, z, (y + z) % 2 == 0 || x == 1);
      mask.SetVoxel(5, y, z, true);
      mask.SetVoxel(6, y, z, y != 2);
    }
  marker.SetVoxel(6, 0, 3, true);
  Reconstruction_by_dilation(marker, mask, out);
  for (size_t i = 0; i < out.GetImageSize(); ++i)
    EXPECT_EQ(out.GetVoxel(i), mask.GetVoxel(i) && out.GetPos(i).x >= 5) << out.GetPos(i);
}

TEST(Reconstruction, MarkerAboveMaskIsClampedWhenVisited) {
  // Pass 1 reads x = 0 before any pass has visited it: its 9 reaches x = 1 (clamped there to 8);
  // x = 0 itself is clamped to 5 by pass 4. The clamped marker would give 5 5 5.
  const Image3d<unsigned char> mask = ImageOf<unsigned char>(3, 1, 1, {5, 8, 8});
  const Image3d<unsigned char> marker = ImageOf<unsigned char>(3, 1, 1, {9, 0, 0});
  Image3d<unsigned char> out;
  Reconstruction_by_dilation(marker, mask, out);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{5, 8, 8}));
  // The neighbourhood form clamps every voxel in its first raster pass before a later one reads.
  Image3d<bool> bmask = ImageOf<bool>(3, 1, 1, {false, true, true});
  Image3d<bool> bmarker = ImageOf<bool>(3, 1, 1, {true, false, false}), bout;
  Reconstruction_by_DilEro(bmarker, bmask, bout, nb2D_4, maximum<bool>(), minimum<bool>());
  EXPECT_EQ(VoxelsOf(bout), (std::vector<bool>{false, false, false}));
}

TEST(Reconstruction, NeighbourhoodFormEqualsFixedPointOfClampedMarker) {
  const Neighbourhood asym = [] {
    Neighbourhood nb;
    nb.offset = {{1, 0, 0}, {0, 1, 0}, {-1, -1, 0}, {0, 0, 1}};
    return nb;
  }();
  const Neighbourhood far = [] {
    Neighbourhood nb = nb2D_8;
    nb.offset.push_back({std::numeric_limits<int>::max(), 0, 0});
    nb.offset.push_back({0, std::numeric_limits<int>::min(), 0});
    return nb;
  }();
  for (const Neighbourhood* nb : {&nb2D_8, &nb3D_26, &nb3D_6, &asym, &far}) {
    // Markers deliberately beyond the mask at some voxels.
    const Image3d<unsigned char> mask = ormo_test::RandomIntegerImage<unsigned char>(8, 7, 4, 0, 9, 3);
    const Image3d<unsigned char> marker = ormo_test::RandomIntegerImage<unsigned char>(8, 7, 4, 0, 9, 5);
    Image3d<unsigned char> out;
    Reconstruction_by_DilEro(marker, mask, out, *nb, minimum<unsigned char>(), maximum<unsigned char>());
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(Reference(marker, mask, *nb, false))) << *nb;
    const Image3d<bool> bmask = ormo_test::RandomIntegerImage<bool>(8, 7, 4, 0, 1, 6);
    const Image3d<bool> bmarker = ormo_test::RandomIntegerImage<bool>(8, 7, 4, 0, 1, 7);
    Image3d<bool> bout;
    Reconstruction_by_DilEro(bmarker, bmask, bout, *nb, maximum<bool>(), minimum<bool>());
    EXPECT_EQ(VoxelsOf(bout), VoxelsOf(Reference(bmarker, bmask, *nb, true))) << *nb;
  }
  // An empty neighbourhood only clamps.
  const Image3d<unsigned char> mask = ImageOf<unsigned char>(4, 1, 1, {1, 5, 3, 7});
  const Image3d<unsigned char> marker = ImageOf<unsigned char>(4, 1, 1, {4, 4, 4, 4});
  Image3d<unsigned char> out;
  Reconstruction_by_DilEro(marker, mask, out, Neighbourhood(), minimum<unsigned char>(),
                           maximum<unsigned char>());
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{4, 5, 4, 7}));
}

TEST(Reconstruction, NaNVoxelsSettle) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Image3d<float> mask = ImageOf<float>(4, 2, 1, {5, 5, 5, 5, 5, nan, 5, 5});
  const Image3d<float> marker = ImageOf<float>(4, 2, 1, {nan, 0, 0, 0, 0, 0, 0, 3});
  Image3d<float> out;
  Reconstruction_by_dilation(marker, mask, out);
  EXPECT_TRUE(std::isnan(out.GetVoxel(0)));
  EXPECT_EQ(out.GetVoxel(7), 3.0f);
  EXPECT_EQ(out.GetVoxel(1), 3.0f);
  Reconstruction_by_erosion(marker, mask, out);
  EXPECT_TRUE(std::isnan(out.GetVoxel(0)));
}

TEST(Reconstruction, GeodesicStepIsClampedFlatStep) {
  const Image3d<unsigned char> marker = ormo_test::RandomIntegerImage<unsigned char>(9, 8, 2, 0, 255, 8);
  const Image3d<unsigned char> mask = ormo_test::RandomIntegerImage<unsigned char>(9, 8, 2, 0, 255, 9);
  Image3d<unsigned char> out, flat;
  Geodesic_dilation(marker, mask, out, nb2D_8);
  Dilation(marker, flat, nb2D_8);
  for (size_t i = 0; i < out.GetImageSize(); ++i)
    EXPECT_EQ(out.GetVoxel(i), std::min(flat.GetVoxel(i), mask.GetVoxel(i)));
  Geodesic_erosion(marker, mask, out, nb3D_o18);
  Erosion(marker, flat, nb3D_o18);
  for (size_t i = 0; i < out.GetImageSize(); ++i)
    EXPECT_EQ(out.GetVoxel(i), std::max(flat.GetVoxel(i), mask.GetVoxel(i)));
  // The mask may be the output.
  Image3d<unsigned char> m = mask;
  Geodesic_dilation(marker, m, m, nb2D_8);
  Geodesic_dilation(marker, mask, out, nb2D_8);
  EXPECT_EQ(VoxelsOf(m), VoxelsOf(out));
}

TEST(Reconstruction, OutputMayBeMarkerOrMask) {
  Image3d<unsigned short> marker, mask, want;
  RandomPair<unsigned short>(7, 6, 3, 11, true, marker, mask);
  Reconstruction_by_dilation(marker, mask, want);
  Image3d<unsigned short> a = marker, b = mask;
  Reconstruction_by_dilation(a, mask, a);
  Reconstruction_by_dilation(marker, b, b);
  EXPECT_EQ(VoxelsOf(a), VoxelsOf(want));
  EXPECT_EQ(VoxelsOf(b), VoxelsOf(want));
}

TEST(Reconstruction, SizesThatDifferAreRefused) {
  const Image3d<unsigned char> a = ormo_test::RandomIntegerImage<unsigned char>(4, 3, 2, 0, 9, 1);
  const Image3d<unsigned char> b = ormo_test::RandomIntegerImage<unsigned char>(4, 3, 1, 0, 9, 2);
  Image3d<unsigned char> out = ImageOf<unsigned char>(2, 1, 1, {7, 7});
  ORMO_EXPECT_THROW_MSG(Geodesic_dilation(a, b, out, nb2D_8), InternalException,
                        "Geodesic_dilation: Marker and mask sizes differ.");
  ORMO_EXPECT_THROW_MSG(Geodesic_erosion(a, b, out, nb2D_8), InternalException,
                        "Geodesic_erosion: Marker and mask sizes differ.");
  ORMO_EXPECT_THROW_MSG(Reconstruction_by_dilation(a, b, out), InternalException,
                        "Reconstruction_by_dilation: Marker and mask sizes differ.");
  ORMO_EXPECT_THROW_MSG(Reconstruction_by_erosion(a, b, out), InternalException,
                        "Reconstruction_by_erosion: Marker and mask sizes differ.");
  ORMO_EXPECT_THROW_MSG(Reconstruction_by_DilEro(a, b, out, nb2D_8, minimum<unsigned char>(),
                                                 maximum<unsigned char>()),
                        InternalException, "Reconstruction_by_DilEro: Marker and mask sizes differ.");
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{7, 7}));
}

TEST(Reconstruction, AgreesWithScikitImage) {
  const ormo_test::ReconstructionFixture f = ormo_test::ReadReconstructionFixture();
  const Image3d<unsigned char> image = f.Image<unsigned char>("input");
  const Image3d<unsigned char> lower = ormo_test::ShiftedClipped(image, -20, 255);
  const Image3d<unsigned char> upper = ormo_test::ShiftedClipped(image, 20, 255);
  Image3d<unsigned char> out;
  Reconstruction_by_dilation(lower, image, out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(f.Image<unsigned char>("reconstruction_dilation")));
  Reconstruction_by_erosion(upper, image, out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(f.Image<unsigned char>("reconstruction_erosion")));
  // As float, too.
  Image3d<float> fl, fi, fo;
  fl.MakeRoom(image.GetSize());
  fi.MakeRoom(image.GetSize());
  for (size_t i = 0; i < image.GetImageSize(); ++i) {
    fl.SetVoxel(i, lower.GetVoxel(i));
    fi.SetVoxel(i, image.GetVoxel(i));
  }
  Reconstruction_by_dilation(fl, fi, fo);
  const Image3d<float> want = f.Image<float>("reconstruction_dilation");
  EXPECT_EQ(VoxelsOf(fo), VoxelsOf(want));
}

TEST(ReconstructionLink, EveryExportedInstance) {
#define ORMO_LINK_RECONSTRUCTION_(T)                                                          \
  &Reconstruction_by_dilation<T>, &Reconstruction_by_erosion<T>,                              \
      static_cast<void (*)(const Image3d<T>&, const Image3d<T>&, Image3d<T>&, maximum<T>,     \
                           minimum<T>)>(&Reconstruction_by_DilEro<T, maximum<T>, minimum<T>>),   \
      static_cast<void (*)(const Image3d<T>&, const Image3d<T>&, Image3d<T>&, minimum<T>,     \
                           maximum<T>)>(&Reconstruction_by_DilEro<T, minimum<T>, maximum<T>>),
  using UC = unsigned char;
  using Z = size_t;
  ormo_test::KeepAddresses(
      ORMO_RECONSTRUCTION_TYPES(ORMO_LINK_RECONSTRUCTION_) & Reconstruction_by_dilation<Z>,
      static_cast<void (*)(const Image3d<Z>&, const Image3d<Z>&, Image3d<Z>&, maximum<Z>,
                           minimum<Z>)>(&Reconstruction_by_DilEro<Z, maximum<Z>, minimum<Z>>),
      static_cast<void (*)(const Image3d<Z>&, const Image3d<Z>&, Image3d<Z>&, minimum<Z>,
                           maximum<Z>)>(&Reconstruction_by_DilEro<Z, minimum<Z>, maximum<Z>>),
      static_cast<void (*)(const Image3d<double>&, const Image3d<double>&, Image3d<double>&,
                           minimum<double>, maximum<double>)>(
          &Reconstruction_by_DilEro<double, minimum<double>, maximum<double>>),
      &Geodesic_dilation<UC>,
      &Geodesic_erosion<UC>,
      static_cast<void (*)(const Image3d<UC>&, const Image3d<UC>&, Image3d<UC>&,
                           const Neighbourhood&, minimum<UC>, maximum<UC>)>(
          &Reconstruction_by_DilEro<UC, minimum<UC>, maximum<UC>>),
      static_cast<void (*)(const Image3d<bool>&, const Image3d<bool>&, Image3d<bool>&,
                           const Neighbourhood&, maximum<bool>, minimum<bool>)>(
          &Reconstruction_by_DilEro<bool, maximum<bool>, minimum<bool>>));
#undef ORMO_LINK_RECONSTRUCTION_
}

}  // namespace
