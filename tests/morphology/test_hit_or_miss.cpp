// Hit-or-miss, thinning and thickening: the worked pattern cases, the binary forms against
// erosion and dilation, and the output sizing rule.
#include <limits>
#include <vector>

#include "morphology/dilation.h"
#include "morphology/hit_or_miss.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

Neighbourhood Of(std::vector<Vector3d<int>> offsets) {
  Neighbourhood nb;
  nb.offset = std::move(offsets);
  return nb;
}

// Taken by value, so adding the centre changes a copy and leaves the shared neighbourhood
// constants alone.
Neighbourhood WithCentre(Neighbourhood nb) {
  nb.offset.push_back(Vector3d<int>(0, 0, 0));
  return nb;
}

TEST(HitOrMiss, FalseExactlyWherePatternMatches) {
  // b = right neighbour (with the voxel itself) false, w = left neighbour true.
  const std::vector<bool> row = {true, false, false, true, false, true, true, false, false, false};
  Image3d<bool> in;
  in.MakeRoom(10, 2, 1);
  // Row 1 is the complement of row 0. Row 0 matches at x = 1 and x = 7, row 1 at x = 5.
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 10; ++x) in.SetVoxel(x, y, 0, y == 0 ? row[x] : !row[x]);
  Image3d<bool> out;
  HitOrMiss(in, out, Of({{1, 0, 0}}), Of({{-1, 0, 0}}));
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 10; ++x) {
      // At x = 0 the left neighbour is missing and at x = 9 the right one, so the pattern cannot
      // fit and the output is true. Testing this first also keeps the unsigned x - 1 from
      // wrapping.
      const bool inside = x >= 1 && x <= 8;
      const bool match = inside && !in.GetVoxel(x, y, 0) && !in.GetVoxel(x + 1, y, 0) &&
                         in.GetVoxel(x - 1, y, 0);
      EXPECT_EQ(out.GetVoxel(x, y, 0), !match) << x << "," << y;
    }
  EXPECT_FALSE(out.GetVoxel(1, 0, 0));  // true, false, false
  EXPECT_TRUE(out.GetVoxel(4, 0, 0));   // true, false, true
}

TEST(HitOrMiss, EmptySecondNeighbourhoodOnFalseImage) {
  Image3d<bool> in;
  in.MakeRoom(5, 4, 3);
  in.Clear();
  Image3d<bool> out;
  HitOrMiss(in, out, nb2D_8, Neighbourhood());
  // An empty second neighbourhood asks for nothing, so on a false image a match needs only the
  // eight neighbours to lie inside: 3 x 2 voxels in each slice.
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const Vector3d<size_t> p = in.GetPos(i);
    const bool fits = p.x >= 1 && p.x <= 3 && p.y >= 1 && p.y <= 2;
    EXPECT_EQ(out.GetVoxel(i), !fits) << p;
  }
}

TEST(HitOrMiss, OffsetsThatNeverFitGiveTrueEverywhere) {
  Image3d<bool> in;
  in.MakeRoom(5, 4, 2);
  in.Clear();
  Image3d<bool> out;
  // In int, a position plus this offset would overflow from x = 1 on. The pattern must count as
  // not fitting, not wrap to some voxel.
  HitOrMiss(in, out, Of({{std::numeric_limits<int>::max(), 0, 0}}), Neighbourhood());
  for (bool v : out) EXPECT_TRUE(v);
  HitOrMiss(in, out, nb2D_4, Of({{0, std::numeric_limits<int>::min(), 0}}));
  for (bool v : out) EXPECT_TRUE(v);
}

TEST(Thinning, GreyIsolatedVoxelAndConstantImage) {
  Image3d<unsigned char> in;
  in.MakeRoom(5, 5, 1);
  in.SetAllVoxels(40);
  in.SetVoxel(1, 2, 0, 10);
  in.SetVoxel(3, 2, 0, 30);
  in.SetVoxel(2, 1, 0, 20);
  in.SetVoxel(1, 1, 0, 5);  // a corner neighbour: not in the 4-neighbourhood
  in.SetVoxel(2, 2, 0, 90);
  Image3d<unsigned char> out;
  Thinning(in, out, nb2D_8, nb2D_4);
  // 90 exceeds its 8-neighbours, so it drops to the smallest 4-neighbour: min(10, 30, 20, 40) =
  // 10. A 5 would mean the minimum came from the wrong neighbourhood.
  EXPECT_EQ(out.GetVoxel(2, 2, 0), 10);
  Image3d<unsigned char> c;
  c.MakeRoom(4, 4, 2);
  c.SetAllVoxels(77);
  Image3d<unsigned char> thin, thick;
  Thinning(c, thin, nb2D_8, nb2D_4);
  EXPECT_EQ(VoxelsOf(thin), VoxelsOf(c));
  Thicking(c, thick, nb2D_8, nb2D_4);
  EXPECT_EQ(VoxelsOf(thick), VoxelsOf(c));
}

TEST(Thinning, GreyFollowsTheDefinition) {
  const Image3d<unsigned char> in = ormo_test::RandomIntegerImage<unsigned char>(8, 7, 3, 0, 9, 4);
  Image3d<unsigned char> dil, ero, thin, thick;
  // With the centre included, v == dil means that no 18-neighbour is larger than v.
  Dilation(in, dil, WithCentre(nb3D_18));
  Erosion(in, ero, nb3D_6);
  Thinning(in, thin, nb3D_18, nb3D_6);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const unsigned char v = in.GetVoxel(i);
    // The condition is the whole && expression. With an erosion of 2, v = 9 becomes 2 if no
    // 18-neighbour exceeds it, while v = 5 beside a 7 stays 5.
    EXPECT_EQ(thin.GetVoxel(i), ero.GetVoxel(i) < v && v == dil.GetVoxel(i) ? ero.GetVoxel(i) : v);
  }
  // Thickening swaps the roles: a voxel that is minimal among its 18-neighbours rises to the
  // largest 6-neighbour.
  Dilation(in, dil, nb3D_6);
  Erosion(in, ero, WithCentre(nb3D_18));
  Thicking(in, thick, nb3D_18, nb3D_6);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const unsigned char v = in.GetVoxel(i);
    EXPECT_EQ(thick.GetVoxel(i), ero.GetVoxel(i) == v && v < dil.GetVoxel(i) ? dil.GetVoxel(i) : v);
  }
}

// Nothing exceeds true, so a true voxel passes the nb1 test whatever nb1 is, and turns false just
// when an nb2 neighbour is false. False voxels stay false. Thickening mirrors this, which is why
// nb1 drops out of the expected images.
TEST(Thinning, BinaryFormsAreErosionAndDilationWithSecondNeighbourhood) {
  const Image3d<bool> in = ormo_test::RandomIntegerImage<bool>(9, 8, 4, 0, 1, 6);
  for (const Neighbourhood* nb1 : {&nb2D_4, &nb3D_26}) {
    for (const Neighbourhood* nb2 : {&nb2D_8, &nb3D_6}) {
      Image3d<bool> got, want;
      Thinning(in, got, *nb1, *nb2);
      Erosion(in, want, WithCentre(*nb2));
      EXPECT_EQ(VoxelsOf(got), VoxelsOf(want));
      Thicking(in, got, *nb1, *nb2);
      Dilation(in, want, WithCentre(*nb2));
      EXPECT_EQ(VoxelsOf(got), VoxelsOf(want));
    }
  }
}

TEST(PatternOperators, OutputKeepsItsPropertiesOrIsSized) {
  Image3d<bool> in = ormo_test::RandomIntegerImage<bool>(6, 5, 2, 0, 1, 8);
  in.SetOffset(Vector3d<float>(1, 1, 1));
  Image3d<bool> out;
  out.MakeRoom(6, 5, 2);
  out.SetOffset(Vector3d<float>(7, 8, 9));
  out.SetDescription({{"mine", "yes"}});
  // An output that already has the input's size keeps its own offset and description; the input's
  // (1, 1, 1) must not replace them.
  HitOrMiss(in, out, nb2D_4, nb2D_4);
  Thinning(in, out, nb2D_4, nb2D_8);
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(7, 8, 9));
  EXPECT_EQ(out.GetDescription().at("mine"), "yes");
  Image3d<bool> fresh;
  Thicking(in, fresh, nb2D_4, nb2D_8);
  EXPECT_EQ(fresh.GetSize(), in.GetSize());
  EXPECT_EQ(fresh.GetOffset(), in.GetOffset());
  // The input may be the output.
  Image3d<bool> want, img = in;
  Thicking(in, want, nb2D_4, nb2D_8);
  Thicking(img, img, nb2D_4, nb2D_8);
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(want));
  img = in;
  HitOrMiss(in, want, nb2D_4, Neighbourhood());
  HitOrMiss(img, img, nb2D_4, Neighbourhood());
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(want));
}

TEST(PatternOperators, OutputOfAnotherSizeIsRefused) {
  const Image3d<bool> in = ormo_test::RandomIntegerImage<bool>(6, 5, 2, 0, 1, 8);
  Image3d<bool> out;
  out.MakeRoom(6, 5, 1);
  // Filled with true so that the last loop can show that the refused calls wrote nothing.
  out.SetAllVoxels(true);
  ORMO_EXPECT_THROW_MSG(HitOrMiss(in, out, nb2D_4, nb2D_4), InternalException,
                        "HitOrMiss: Output image size differs from the input size.");
  ORMO_EXPECT_THROW_MSG(Thinning(in, out, nb2D_4, nb2D_4), InternalException,
                        "Thinning: Output image size differs from the input size.");
  const Image3d<unsigned char> grey = ImageOf<unsigned char>(3, 1, 1, {1, 2, 3});
  Image3d<unsigned char> small = ImageOf<unsigned char>(2, 1, 1, {9, 9});
  ORMO_EXPECT_THROW_MSG(Thicking(grey, small, nb2D_4, nb2D_4), InternalException,
                        "Thicking: Output image size differs from the input size.");
  EXPECT_EQ(VoxelsOf(small), (std::vector<unsigned char>{9, 9}));
  for (bool v : out) EXPECT_TRUE(v);
}

TEST(PatternOperatorsLink, EveryExportedInstance) {
#define ORMO_LINK_THINNING_(T) &Thinning<T>, &Thicking<T>,
  // Each macro entry ends in a comma, so HitOrMiss closes the list. Taking the addresses makes an
  // instance without a definition fail at link time.
  ormo_test::KeepAddresses(ORMO_THINNING_TYPES(ORMO_LINK_THINNING_) & HitOrMiss<bool>);
#undef ORMO_LINK_THINNING_
}

}  // namespace
