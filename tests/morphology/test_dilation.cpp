// Flat dilation and erosion, the iterated radius forms and the functors: against a brute-force
// window reference, the worked cases of the border rule, and scipy's grey morphology.
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "morphology/dilation.h"
#include "morphology_fixture.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// The definition: op over the in-image neighbours, the neutral element when there is none.
template <class T>
Image3d<T> Reference(const Image3d<T>& in, const Neighbourhood& nb, bool dilate) {
  // The result takes the size of `in` but not its offset, resolution or description, so it serves
  // for comparing voxels, not properties.
  Image3d<T> out;
  out.MakeRoom(in.GetSize());
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    // Starting from the neutral element lets the first in-image neighbour replace it, and it
    // survives when no offset lands inside. `lowest()` is needed rather than `min()`, which for
    // floating types is the smallest positive value and would beat negative voxels.
    T r = dilate ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
    const Vector3d<size_t> p = in.GetPos(i);
    for (const Vector3d<int>& o : nb.offset) {
      // The sums are signed and wide because offsets may be negative or as large as the int
      // limits. With p.x = 3 and o.x = 2147483647 the sum 2147483650 no longer fits a 32-bit int,
      // yet here it compares correctly as outside the image.
      const long long x = (long long)p.x + o.x, y = (long long)p.y + o.y, z = (long long)p.z + o.z;
      if (x < 0 || y < 0 || z < 0 || x >= (long long)in.GetSizeX() ||
          y >= (long long)in.GetSizeY() || z >= (long long)in.GetSizeZ())
        continue;
      const T v = in.GetVoxel(size_t(x), size_t(y), size_t(z));
      // Dilation replaces r when it is smaller than the neighbour, erosion when it is larger.
      // Equal values leave r alone, so neither the order of the offsets nor repeats among them
      // change the result.
      if (dilate ? r < v : v < r) r = v;
    }
    out.SetVoxel(i, r);
  }
  return out;
}

template <class T>
Image3d<T> Random(size_t x, size_t y, size_t z, unsigned seed) {
  // Few distinct values for bool and ties; the full range otherwise.
  const unsigned top = std::is_same_v<T, bool> ? 1 : std::is_same_v<T, unsigned char> ? 255 : 60000;
  // The bound 60000 still fits a 16-bit unsigned voxel, while bool and unsigned char need their
  // own smaller bounds to avoid narrowing.
  return ormo_test::RandomIntegerImage<T>(x, y, z, 0, top, seed);
}

// Takes the list as given, so order, repeats and a missing centre all reach the filter unchanged.
Neighbourhood Of(std::vector<Vector3d<int>> offsets) {
  Neighbourhood nb;
  nb.offset = std::move(offsets);
  return nb;
}

Neighbourhood Box(int rx, int ry, int rz) {
  Neighbourhood nb;
  ConstructBoxNeighbourhood(nb, rx, ry, rz, true);
  return nb;
}

// Every kind of structuring element: predefined with and without centre, boxes (run as separable
// passes), an ellipsoid, asymmetric and duplicated offsets, offsets beyond the image, none.
std::vector<Neighbourhood> Neighbourhoods() {
  // The offset added here is already in the box, so the maximum and minimum must equal those of
  // the plain box, although the list is one entry longer than the box's extents suggest.
  Neighbourhood box_dup = Box(1, 1, 1);
  box_dup.offset.push_back(Vector3d<int>(1, 1, 1));
  // In the images used below, at most 9 wide and 4 deep, {9, 0, 0} and {0, 0, -7} never land
  // inside, so that list gives the neutral element everywhere, as the empty neighbourhood does. In
  // the last list only the centre can contribute, so both operations must return the input; adding
  // its extreme offsets to a coordinate in int could overflow.
  return {nb2D_4, nb2D_o8, nb3D_6, nb3D_18, nb3D_o26, Box(2, 1, 1), Box(0, 3, 0), Box(1, 1, 1),
          box_dup, Neighbourhood(2.0, 1.5, 1.0),
          Of({{2, 0, 0}, {0, -1, 1}, {-3, 2, 0}}), Of({{9, 0, 0}, {0, 0, -7}}), Neighbourhood(),
          Of({{0, 0, 0}, {std::numeric_limits<int>::max(), 0, 0}, {0, std::numeric_limits<int>::min(), 1}})};
}

template <class T>
class FlatMorphologyTyped : public ::testing::Test {};
// The fixture holds no state; it only lets each typed test run once for every type in the
// library's own list, so a type added to that list is tested as well.
TYPED_TEST_SUITE(FlatMorphologyTyped, ORMO_GTEST_TYPES(ORMO_FLAT_MORPHOLOGY_TYPES));

TYPED_TEST(FlatMorphologyTyped, MatchesWindowReferenceForEveryNeighbourhood) {
  using T = TypeParam;
  // The smaller sizes make windows stick out on both sides at once: in the 1x1x1 image only a
  // centre offset can land inside.
  const std::vector<Vector3d<size_t>> sizes = {{7, 5, 4}, {9, 6, 1}, {1, 8, 1}, {1, 1, 1}};
  // Each size gets its own seed, and the image is then shared by all 14 neighbourhoods, which
  // makes 56 combinations per voxel type.
  unsigned seed = 1;
  for (const auto& s : sizes) {
    const Image3d<T> in = Random<T>(s.x, s.y, s.z, seed++);
    for (const Neighbourhood& nb : Neighbourhoods()) {
      Image3d<T> dil, ero;
      Dilation(in, dil, nb);
      Erosion(in, ero, nb);
      EXPECT_EQ(VoxelsOf(dil), VoxelsOf(Reference(in, nb, true))) << s << nb;
      EXPECT_EQ(VoxelsOf(ero), VoxelsOf(Reference(in, nb, false))) << s << nb;
      EXPECT_EQ(dil.GetSize(), in.GetSize());
    }
  }
}

TYPED_TEST(FlatMorphologyTyped, OutputMayBeTheInput) {
  using T = TypeParam;
  Image3d<T> img = Random<T>(6, 5, 3, 7);
  img.SetDescription({{"k", "v"}});
  // The copy must be taken before the call, since `img` is overwritten. The reference works from
  // this copy, so a filter that read voxels it had already written would spread values too far and
  // differ from it.
  const Image3d<T> in = img;
  Dilation(img, img, nb3D_o18);
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(Reference(in, nb3D_o18, true)));
  EXPECT_EQ(img.GetDescription().at("k"), "v");
  img = in;
  // A box is tried in place as well because it runs as separable passes, a different path from the
  // general offset list above.
  Erosion(img, img, Box(2, 1, 1));
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(Reference(in, Box(2, 1, 1), false)));
}

TYPED_TEST(FlatMorphologyTyped, EmptyWindowTakesTheNeutralElement) {
  using T = TypeParam;
  // One voxel and a neighbourhood without the centre: no offset reaches into the image.
  const Image3d<T> in = ImageOf<T>(1, 1, 1, {T(1)});
  Image3d<T> out;
  Dilation(in, out, nb2D_4);
  // For unsigned types the lowest value is 0, so the voxel of 1 must not survive. For bool the
  // erosion below expects true, which equals the input, so there only the dilation tells the
  // neutral element from a copy.
  EXPECT_EQ(out.GetVoxel(0), std::numeric_limits<T>::lowest());
  Erosion(in, out, nb2D_4);
  EXPECT_EQ(out.GetVoxel(0), std::numeric_limits<T>::max());
}

TYPED_TEST(FlatMorphologyTyped, EmptyImageGivesEmptyOutput) {
  using T = TypeParam;
  const Image3d<T> in;
  // The output starts with nine voxels so that a call returning early without resizing it would be
  // noticed.
  Image3d<T> out = Random<T>(3, 3, 1, 2);
  Dilation(in, out, nb3D_o26);
  EXPECT_EQ(out.GetImageSize(), 0u);
}

TEST(FlatMorphology, OutputTakesTheInputsProperties) {
  Image3d<unsigned char> in = Random<unsigned char>(4, 3, 2, 5);
  in.SetOffset(Vector3d<float>(1.5f, -2, 3));
  in.SetResolution(Resolution(Vector3d<float>(2, 3, 4)));
  in.SetDescription({{"a", "b"}});
  const Image3d<unsigned char> before = in;
  // The output starts larger than the input and with other contents, so its size and properties
  // must be replaced, not merged or kept.
  Image3d<unsigned char> out = Random<unsigned char>(9, 9, 9, 6);
  Erosion(in, out, nb3D_o6);
  EXPECT_EQ(out.GetSize(), in.GetSize());
  EXPECT_EQ(out.GetOffset(), in.GetOffset());
  EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
  EXPECT_EQ(out.GetDescription(), in.GetDescription());
  EXPECT_EQ(VoxelsOf(in), VoxelsOf(before));
}

// ---- worked cases ------------------------------------------------------------------------------

TEST(FlatMorphology, CentreTakesPartOnlyWhenListed) {
  // A bright voxel in the middle of a dark 5x5x5 volume.
  Image3d<unsigned char> in;
  in.MakeRoom(5, 5, 5);
  in.Clear();
  in.SetVoxel(2, 2, 2, 200);
  struct Case {
    const Neighbourhood* nb;
    unsigned char centre;
    size_t bright;
  } cases[] = {{&nb3D_6, 0, 6}, {&nb3D_o6, 200, 7}, {&nb3D_26, 0, 26}, {&nb3D_o26, 200, 27}};
  for (const Case& c : cases) {
    Image3d<unsigned char> out;
    Dilation(in, out, *c.nb);
    EXPECT_EQ(out.GetVoxel(2, 2, 2), c.centre) << *c.nb;
    size_t bright = 0;
    for (unsigned char v : out) bright += v == 200;
    EXPECT_EQ(bright, c.bright) << *c.nb;
    // (3, 2, 2) is a face neighbour of the bright voxel, so all four neighbourhoods reach it.
    EXPECT_EQ(out.GetVoxel(3, 2, 2), 200);
  }
}

TEST(FlatMorphology, ImageBorderIsNotBackground) {
  // Had voxels outside counted as 0, the erosion would darken the edge. nb3D_6 lacks the centre,
  // but in a 4x3x2 image each voxel still has an in-image neighbour, so the neutral element never
  // appears.
  for (const Neighbourhood* nb : {&nb2D_o4, &nb3D_6, &nb3D_o26}) {
    Image3d<unsigned short> c;
    c.MakeRoom(4, 3, 2);
    c.SetAllVoxels(1234);
    Image3d<unsigned short> out;
    Dilation(c, out, *nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(c));
    Erosion(c, out, *nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(c));
  }
  // All true but (0, 1): exactly it and its in-image 4-neighbours turn false.
  Image3d<bool> img;
  img.MakeRoom(4, 3, 1);
  img.SetAllVoxels(true);
  img.SetVoxel(0, 1, 0, false);
  Image3d<bool> out;
  Erosion(img, out, nb2D_o4);
  // Rows of four, x running fastest. The false voxel is at index 4, and its in-image neighbours
  // (0, 0), (1, 1) and (0, 2) are at indices 0, 5 and 8.
  const std::vector<bool> want = {false, true, true, true,  //
                                  false, false, true, true,  //
                                  false, true, true, true};
  EXPECT_EQ(VoxelsOf(out), want);
}

TEST(FlatMorphology, SingleSliceUsesTheInPlaneOffsets) {
  const Image3d<unsigned char> in = Random<unsigned char>(8, 7, 1, 11);
  // In a single slice every offset with z of 1 or -1 falls outside, so nb3D_18 is left with its
  // eight in-plane offsets, the same set as nb2D_8.
  const std::pair<const Neighbourhood*, const Neighbourhood*> pairs[] = {
      {&nb3D_o6, &nb2D_o4}, {&nb3D_o26, &nb2D_o8}, {&nb3D_6, &nb2D_4}, {&nb3D_18, &nb2D_8}};
  for (const auto& p : pairs) {
    Image3d<unsigned char> a, b;
    Dilation(in, a, *p.first);
    Dilation(in, b, *p.second);
    EXPECT_EQ(VoxelsOf(a), VoxelsOf(b));
    Erosion(in, a, *p.first);
    Erosion(in, b, *p.second);
    EXPECT_EQ(VoxelsOf(a), VoxelsOf(b));
  }
}

TEST(FlatMorphology, AsymmetricNeighbourhoodIsNotMirrored) {
  // out(x) = max(in(x), in(x + 1)): the bright voxel at 2 shows at 1 and 2, not at 3.
  const Image3d<unsigned char> in = ImageOf<unsigned char>(5, 1, 1, {0, 0, 9, 0, 0});
  Image3d<unsigned char> out;
  // Voxel 1 gives max(0, 9) = 9 and voxel 3 gives max(0, 0) = 0. A mirrored window would give 0,
  // 0, 9, 9, 0 instead. The last voxel has only itself to read.
  Dilation(in, out, Of({{0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{0, 9, 9, 0, 0}));
}

TEST(FlatMorphology, BinaryDilationWithCube) {
  Image3d<bool> in;
  in.MakeRoom(5, 5, 4);
  in.Clear();
  in.SetVoxel(0, 0, 0, true);
  in.SetVoxel(3, 2, 2, true);
  Image3d<bool> out;
  Dilation(in, out, nb3D_o26);
  // The first voxel sits in a corner, so its cube is cut to 2x2x2; the second keeps its full
  // 3x3x3, ending at the last slice. The two are apart along x and do not overlap.
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    const Vector3d<size_t> p = out.GetPos(i);
    const bool near_first = p.x <= 1 && p.y <= 1 && p.z <= 1;
    const bool near_second = p.x >= 2 && p.x <= 4 && p.y >= 1 && p.y <= 3 && p.z >= 1 && p.z <= 3;
    EXPECT_EQ(out.GetVoxel(i), near_first || near_second) << p;
  }
}

// ---- iterated forms ----------------------------------------------------------------------------

template <class T>
class IteratedMorphologyTyped : public ::testing::Test {};
TYPED_TEST_SUITE(IteratedMorphologyTyped, ORMO_GTEST_TYPES(ORMO_ITERATED_MORPHOLOGY_TYPES));

TYPED_TEST(IteratedMorphologyTyped, RadiusAlternatesCrossAndCube) {
  using T = TypeParam;
  Image3d<T> in = Random<T>(9, 8, 6, 21);
  in.SetOffset(Vector3d<float>(1, 2, 3));
  in.SetResolution(Resolution(Vector3d<float>(2, 2, 5)));
  in.SetDescription({{"k", "v"}});
  // For -2 and 0 the reference loop does not run, so the input itself is expected. Radius 3 means
  // cross, cube, cross.
  for (int radius : {-2, 0, 1, 2, 3, 4}) {
    // Reference: the elementary steps one after another.
    Image3d<T> want_d = in, want_e = in;
    for (int s = 0; s < radius; ++s) {
      const Neighbourhood& nb = s % 2 == 0 ? nb3D_o6 : nb3D_o26;
      want_d = Reference(want_d, nb, true);
      want_e = Reference(want_e, nb, false);
    }
    Image3d<T> d, e;
    DilationO(in, d, radius);
    ErosionO(in, e, radius);
    EXPECT_EQ(VoxelsOf(d), VoxelsOf(want_d)) << radius;
    EXPECT_EQ(VoxelsOf(e), VoxelsOf(want_e)) << radius;
    EXPECT_EQ(d.GetOffset(), in.GetOffset());
    EXPECT_EQ(d.GetResolution().GetRes(), in.GetResolution().GetRes());
    // Unlike plain Dilation, which passes the description on, the iterated form keeps offset and
    // resolution but leaves the description empty, even for radius 0, where no step runs.
    EXPECT_TRUE(d.GetDescription().empty()) << radius;
  }
  // The in-place call works from a copy too.
  Image3d<T> img = in;
  DilationO(img, img, 3);
  Image3d<T> want;
  DilationO(in, want, 3);
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(want));
}

TEST(IteratedMorphology, RadiusEquivalences) {
  const Image3d<unsigned char> in = Random<unsigned char>(7, 7, 5, 31);
  Image3d<unsigned char> o, a, b;
  DilationO(in, o, 1);
  Dilation(in, a, nb3D_o6);
  EXPECT_EQ(VoxelsOf(o), VoxelsOf(a));
  DilationO(in, o, 2);
  // `a` already holds the cross step, so one cube step on it makes radius 2. A single voxel then
  // reaches (2, 1, 1) away but not (2, 2, 0), which tells the pair from two cube steps.
  Dilation(a, b, nb3D_o26);
  EXPECT_EQ(VoxelsOf(o), VoxelsOf(b));
  DilationO(in, o, 0);
  EXPECT_EQ(VoxelsOf(o), VoxelsOf(in));
}

TEST(IteratedMorphology, NegativeOddRadiusIsRefused) {
  const Image3d<unsigned char> in = Random<unsigned char>(4, 4, 1, 3);
  Image3d<unsigned char> out = Random<unsigned char>(2, 2, 1, 4);
  const auto before = VoxelsOf(out);
  // Only odd negative radii are refused here; -2 is accepted in the typed test above and returns
  // the input. The throw must come before the output is touched, hence the checks on its voxels
  // and size.
  ORMO_EXPECT_THROW_MSG(DilationO(in, out, -1), InternalException, "DilationO: Negative radius.");
  ORMO_EXPECT_THROW_MSG(ErosionO(in, out, -3), InternalException, "ErosionO: Negative radius.");
  EXPECT_EQ(VoxelsOf(out), before);
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 2, 1));
}

// ---- peers -------------------------------------------------------------------------------------

TEST(FlatMorphology, AgreesWithScipyGreyMorphology) {
  const ormo_test::MorphologyFixture f = ormo_test::ReadMorphologyFixture();
  for (const auto& [name, fp] : f.footprints) {
    Image3d<unsigned short> out;
    Dilation(f.input, out, fp.nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(fp.results.at("dilation"))) << name;
    Erosion(f.input, out, fp.nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(fp.results.at("erosion"))) << name;
  }
}

// ---- functors ----------------------------------------------------------------------------------

TEST(MorphologyFunctors, MaximumAndMinimumKeepTheFirstOnTiesAndNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Any comparison with NaN is false, so the first argument is kept and the result depends on the
  // order of the arguments.
  EXPECT_TRUE(std::isnan(maximum<float>()(nan, 1.0f)));
  EXPECT_EQ(maximum<float>()(1.0f, nan), 1.0f);
  EXPECT_TRUE(std::isnan(minimum<float>()(nan, 1.0f)));
  EXPECT_EQ(minimum<float>()(1.0f, nan), 1.0f);
  EXPECT_EQ(maximum<double>()(-0.0, 0.0), -0.0);
  // Since -0.0 equals 0.0, the equality check above passes for either; only the sign bit shows
  // that the first argument was returned.
  EXPECT_TRUE(std::signbit(maximum<double>()(-0.0, 0.0)));
  EXPECT_EQ(maximum<unsigned char>()(3, 7), 7);
  EXPECT_EQ(minimum<unsigned short>()(3, 7), 3);
  // size_t(-1) is the largest size_t; a comparison through a signed type would take it for -1 and
  // return 0.
  EXPECT_EQ(maximum<size_t>()(size_t(-1), 0), size_t(-1));
  EXPECT_TRUE(maximum<bool>()(false, true));
  EXPECT_FALSE(minimum<bool>()(false, true));
  EXPECT_TRUE(minimum<bool>()(true, true));
}

TEST(MorphologyFunctors, PredicatesAreStrict) {
  EXPECT_TRUE(greater_than<unsigned char>(10)(11));
  EXPECT_FALSE(greater_than<unsigned char>(10)(10));
  EXPECT_TRUE(less_than<unsigned char>(10)(9));
  EXPECT_FALSE(less_than<unsigned char>(10)(10));
  EXPECT_TRUE(less_than<bool>(true)(false));
  EXPECT_FALSE(greater_than<bool>(false)(false));
  greater_than<unsigned char> g(1);
  // Assignment has to replace the threshold: with the old value of 1, g(150) would be true.
  g = greater_than<unsigned char>(200);
  EXPECT_EQ(g.threshold, 200);
  EXPECT_FALSE(g(150));
}

TEST(MorphologyFunctors, DeclareTheirTypesDirectly) {
  // These checks run at compile time, so a missing or changed member type stops the build instead
  // of failing a test.
  static_assert(std::is_same_v<maximum<float>::first_argument_type, float>);
  static_assert(std::is_same_v<maximum<float>::second_argument_type, float>);
  static_assert(std::is_same_v<minimum<bool>::result_type, bool>);
  static_assert(std::is_same_v<greater_than<unsigned char>::argument_type, unsigned char>);
  static_assert(std::is_same_v<less_than<bool>::result_type, bool>);
  static_assert(std::is_empty_v<maximum<double>> && std::is_empty_v<minimum<size_t>>);
  static_assert(std::is_copy_assignable_v<less_than<unsigned char>>);
}

TEST(FlatMorphologyLink, EveryExportedInstance) {
// The casts spell out the full signature, with the functor passed by value, so a changed parameter
// list fails to compile. Each expansion ends with a comma so that the type lists can string them
// together.
#define ORMO_LINK_FLAT_(T)                                                                      \
  static_cast<void (*)(const Image3d<T>&, Image3d<T>&, const Neighbourhood&, maximum<T>)>(      \
      &ReduceWindow<T, maximum<T>>),                                                            \
      static_cast<void (*)(const Image3d<T>&, Image3d<T>&, const Neighbourhood&, minimum<T>)>(  \
          &ReduceWindow<T, minimum<T>>),                                                        \
      &Dilation<T>, &Erosion<T>,
#define ORMO_LINK_ITERATED_(T) &DilationO<T>, &ErosionO<T>,
#define ORMO_LINK_OPERATOR_(T) &maximum<T>::operator(), &minimum<T>::operator(),
#define ORMO_LINK_PREDICATE_(T) &greater_than<T>::operator(), &less_than<T>::operator(),
  // Taking an address requires a definition of that instance, so one that is declared but not
  // instantiated in the library shows up as a link error. The closing 0 follows the last
  // expansion's trailing comma and completes the argument list.
  ormo_test::KeepAddresses(ORMO_FLAT_MORPHOLOGY_TYPES(ORMO_LINK_FLAT_)
                               ORMO_ITERATED_MORPHOLOGY_TYPES(ORMO_LINK_ITERATED_)
                                   ORMO_MORPHOLOGY_OPERATOR_TYPES(ORMO_LINK_OPERATOR_)
                                       ORMO_MORPHOLOGY_PREDICATE_TYPES(ORMO_LINK_PREDICATE_) 0);
#undef ORMO_LINK_FLAT_
#undef ORMO_LINK_ITERATED_
#undef ORMO_LINK_OPERATOR_
#undef ORMO_LINK_PREDICATE_
}

}  // namespace
