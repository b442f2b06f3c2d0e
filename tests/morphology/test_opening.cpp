// Openings, closings and top-hats: worked line, gap and spot cases, the in-place forms, the
// invariants (anti-extensive, idempotent) and scikit-image's top-hats.
#include <vector>

#include "morphology/opening.h"
#include "morphology_fixture.h"
#include "morphology_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ConstantImage;
using ormo_test::VoxelsOf;

namespace {

// Compares openings and closings with the erosion and dilation they are built from, and top-hats
// with the difference between an image and its opening or closing. Small hand-computed images come
// first, then seeded random images over the library's list of types, then results stored in a
// fixture. Random values run from 0 to 200, or 0 to 1 for bool, and fixed seeds repeat the same
// image on each run. The last test takes the addresses of the template instances, so it checks
// linking rather than values.
template <class T>
Image3d<T> Random(size_t x, size_t y, size_t z, unsigned seed) {
  return ormo_test::RandomIntegerImage<T>(x, y, z, 0, std::is_same_v<T, bool> ? 1 : 200, seed);
}

TEST(Opening, RemovesOneVoxelLineKeepsSquare) {
  Image3d<unsigned char> in = ConstantImage<unsigned char>(12, 9, 1, 0);
  for (size_t y = 0; y < 9; ++y) in.SetVoxel(2, y, 0, 180);  // a line one voxel wide
  for (size_t y = 3; y < 6; ++y)
    for (size_t x = 6; x < 9; ++x) in.SetVoxel(x, y, 0, 220);  // a 3x3 square
  Image3d<unsigned char> out;
  // The minimum over the 3x3 window erases the line, whose left and right neighbours are 0, and
  // leaves only (7, 4) of the square. The dilation then grows that voxel back to x 6..8, y 3..5.
  Opening(in, out, nb2D_o8);
  for (size_t i = 0; i < in.GetImageSize(); ++i)
    EXPECT_EQ(out.GetVoxel(i), in.GetVoxel(i) == 220 ? 220 : 0) << in.GetPos(i);
}

TEST(Closing, FillsOneVoxelGap) {
  Image3d<unsigned char> in = ConstantImage<unsigned char>(10, 7, 1, 150);
  for (size_t y = 0; y < 7; ++y) in.SetVoxel(4, y, 0, 10);
  Image3d<unsigned char> out;
  // The dilation lifts column 4 to 150 from columns 3 and 5, so the erosion sees a constant image
  // and has nothing to lower.
  Closing(in, out, nb2D_o8);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(ConstantImage<unsigned char>(10, 7, 1, 150)));
}

template <class T>
class OpeningTyped : public ::testing::Test {};
TYPED_TEST_SUITE(OpeningTyped, ORMO_GTEST_TYPES(ORMO_ITERATED_MORPHOLOGY_TYPES));

TYPED_TEST(OpeningTyped, CompositionsInPlaceAndInvariants) {
  using T = TypeParam;
  const Image3d<T> in = Random<T>(9, 7, 4, 3);
  for (const Neighbourhood* nb : {&nb2D_o8, &nb3D_o6, &nb3D_o26}) {
    Image3d<T> ero, want_open, dil, want_close, open, close;
    Erosion(in, ero, *nb);
    Dilation(ero, want_open, *nb);
    Dilation(in, dil, *nb);
    Erosion(dil, want_close, *nb);
    Opening(in, open, *nb);
    Closing(in, close, *nb);
    EXPECT_EQ(VoxelsOf(open), VoxelsOf(want_open));
    EXPECT_EQ(VoxelsOf(close), VoxelsOf(want_close));
    // Three copies, because the two-argument forms overwrite their image and the third call passes
    // one image as both input and output.
    Image3d<T> a = in, b = in, c = in;
    Opening(a, *nb);
    Closing(b, *nb);
    Opening(c, c, *nb);
    EXPECT_EQ(VoxelsOf(a), VoxelsOf(open));
    EXPECT_EQ(VoxelsOf(b), VoxelsOf(close));
    EXPECT_EQ(VoxelsOf(c), VoxelsOf(open));
    // Opening never raises, closing never lowers, and both are idempotent.
    Image3d<T> again;
    // A second pass must change nothing, so the input here is the already opened image, not the
    // random one.
    Opening(open, again, *nb);
    EXPECT_EQ(VoxelsOf(again), VoxelsOf(open));
    Closing(close, again, *nb);
    EXPECT_EQ(VoxelsOf(again), VoxelsOf(close));
    for (size_t i = 0; i < in.GetImageSize(); ++i) {
      // Holds because these neighbourhoods contain the opposite of each offset: any eroded value
      // the dilation reads at a voxel is a minimum over a window that includes that voxel, so it
      // cannot exceed it.
      EXPECT_LE(open.GetVoxel(i), in.GetVoxel(i));
      EXPECT_LE(in.GetVoxel(i), close.GetVoxel(i));
    }
  }
  for (int r : {0, 1, 2, 3}) {
    Image3d<T> e, want, got;
    ErosionO(in, e, r);
    DilationO(e, want, r);
    OpeningO(in, got, r);
    EXPECT_EQ(VoxelsOf(got), VoxelsOf(want)) << r;
    DilationO(in, e, r);
    ErosionO(e, want, r);
    ClosingO(in, got, r);
    EXPECT_EQ(VoxelsOf(got), VoxelsOf(want)) << r;
  }
}

TEST(TopHat, WorkedValues) {
  Image3d<unsigned char> out;
  // With only two slices, each voxel lies on a z face. A border read as 0 would erode the whole
  // image to 0 and give 77 instead of 0.
  WhiteTopHat(ConstantImage<unsigned char>(6, 5, 2, 77), out, nb3D_o26);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(ConstantImage<unsigned char>(6, 5, 2, 0)));

  Image3d<unsigned char> spot = ConstantImage<unsigned char>(7, 7, 1, 0);
  spot.SetVoxel(3, 3, 0, 200);
  WhiteTopHat(spot, out, nb2D_o8);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(spot));

  Image3d<unsigned char> pit = ConstantImage<unsigned char>(7, 7, 1, 200);
  pit.SetVoxel(3, 3, 0, 0);
  // The closing fills the pit to 200, so the result is 200 - 0 = 200 at the centre and 0
  // elsewhere, which is the spot image again.
  BlackTopHat(pit, out, nb2D_o8);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(spot));

  // Without the centre the opening can exceed the input and the difference wraps: with the
  // right neighbour only, the opening of 3 3 3 is 3 255 0 (the last windows are empty).
  Neighbourhood right;
  right.offset.push_back(Vector3d<int>(1, 0, 0));
  const Image3d<unsigned char> flat = ormo_test::ImageOf<unsigned char>(3, 1, 1, {3, 3, 3});
  // In unsigned char, 3 - 3 = 0, 3 - 255 = -252 wraps to 4, and 3 - 0 = 3.
  WhiteTopHat(flat, out, right);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{0, 4, 3}));
}

TEST(TopHat, RadiusFormsAndInPlace) {
  const Image3d<unsigned short> in = Random<unsigned short>(8, 8, 5, 9);
  for (int r : {1, 2}) {
    Image3d<unsigned short> open, close, white, black;
    OpeningO(in, open, r);
    ClosingO(in, close, r);
    WhiteTopHatO(in, white, r);
    BlackTopHatO(in, black, r);
    for (size_t i = 0; i < in.GetImageSize(); ++i) {
      // The right side is computed in int, so an opening above the input would show up: 50 - 60 is
      // -10 here but 65526 in the unsigned short result.
      EXPECT_EQ(white.GetVoxel(i), in.GetVoxel(i) - open.GetVoxel(i));
      EXPECT_EQ(black.GetVoxel(i), close.GetVoxel(i) - in.GetVoxel(i));
    }
    Image3d<unsigned short> img = in;
    // The subtraction still needs the original values after the opening is done, so writing the
    // opening straight into img would lose them.
    WhiteTopHatO(img, img, r);
    EXPECT_EQ(VoxelsOf(img), VoxelsOf(white));
    img = in;
    BlackTopHatO(img, img, r);
    EXPECT_EQ(VoxelsOf(img), VoxelsOf(black));
  }
  // TopHat in place equals WhiteTopHat, and so does WhiteTopHat with out = in.
  const Image3d<unsigned char> in8 = Random<unsigned char>(9, 6, 3, 10);
  Image3d<unsigned char> white, img = in8, same = in8;
  WhiteTopHat(in8, white, nb3D_o18);
  TopHat(img, nb3D_o18);
  WhiteTopHat(same, same, nb3D_o18);
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(white));
  EXPECT_EQ(VoxelsOf(same), VoxelsOf(white));
}

TEST(TopHat, AgreesWithScikitImage) {
  const ormo_test::MorphologyFixture f = ormo_test::ReadMorphologyFixture();
  for (const auto& [name, fp] : f.footprints) {
    Image3d<unsigned short> out;
    WhiteTopHat(f.input, out, fp.nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(fp.results.at("white_tophat"))) << name;
    BlackTopHat(f.input, out, fp.nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(fp.results.at("black_tophat"))) << name;
  }
}

TEST(OpeningLink, EveryExportedInstance) {
// The casts pick one overload each, since a bare address of Opening or Closing would be ambiguous.
// Both macros end in a comma so that their expansions join into one argument list.
#define ORMO_LINK_OPENING_(T)                                                                 \
  static_cast<void (*)(Image3d<T>&, const Neighbourhood&)>(&Opening<T>),                      \
      static_cast<void (*)(const Image3d<T>&, Image3d<T>&, const Neighbourhood&)>(&Opening<T>), \
      static_cast<void (*)(Image3d<T>&, const Neighbourhood&)>(&Closing<T>),                  \
      static_cast<void (*)(const Image3d<T>&, Image3d<T>&, const Neighbourhood&)>(&Closing<T>), \
      &OpeningO<T>, &ClosingO<T>,
#define ORMO_LINK_TOP_HAT_(T) &WhiteTopHat<T>, &WhiteTopHatO<T>, &BlackTopHat<T>, &BlackTopHatO<T>,
  // The & before TopHat is address-of, not a bitwise and, because the list before it ends in a
  // comma.
  ormo_test::KeepAddresses(ORMO_ITERATED_MORPHOLOGY_TYPES(ORMO_LINK_OPENING_)
                               ORMO_TOP_HAT_TYPES(ORMO_LINK_TOP_HAT_) & TopHat<unsigned char>);
#undef ORMO_LINK_OPENING_
#undef ORMO_LINK_TOP_HAT_
}

}  // namespace
