// Look-up-table thinning: the worked cube and rectangle cases, survivors (isolated voxels,
// lines), properties, and invariants on random objects (only removes, idempotent).
#include <random>
#include <vector>

#include "morphology/lut_thinning.h"
#include "morphology_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::VoxelsOf;

namespace {

Image3d<bool> Blank(size_t x, size_t y, size_t z) {
  return ormo_test::ConstantImage<bool>(x, y, z, false);
}

TEST(LutThinning, CubeLosesItsFaceCentres) {
  Image3d<bool> img = Blank(3, 3, 3);
  img.SetAllVoxels(true);
  Thinning(img);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    const Vector3d<size_t> p = img.GetPos(i);
    // Counts the coordinates in the middle: 0 for a corner, 1 for the middle of an edge, 2 for a
    // face centre, 3 for the cube's centre. Only the six face centres go, so 21 of 27 voxels
    // remain.
    const int centred = (p.x == 1) + (p.y == 1) + (p.z == 1);
    EXPECT_EQ(img.GetVoxel(i), centred != 2) << p;
  }
}

TEST(LutThinning, RectangleKeepsCornersAndCentreRow) {
  Image3d<bool> img = Blank(7, 5, 1);
  // A 5 x 3 rectangle with a border of one false voxel. Four corners and three voxels of the
  // middle row survive, 7 of 15.
  for (size_t y = 1; y <= 3; ++y)
    for (size_t x = 1; x <= 5; ++x) img.SetVoxel(x, y, 0, true);
  Thinning(img);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    const Vector3d<size_t> p = img.GetPos(i);
    const bool corner = (p.x == 1 || p.x == 5) && (p.y == 1 || p.y == 3);
    const bool middle = p.y == 2 && p.x >= 2 && p.x <= 4;
    EXPECT_EQ(img.GetVoxel(i), corner || middle) << p;
  }
}

TEST(LutThinning, IsolatedVoxelsAndLinesSurvive) {
  Image3d<bool> empty = Blank(5, 4, 3);
  Thinning(empty);
  for (bool v : empty) EXPECT_FALSE(v);
  Image3d<bool> img = Blank(9, 9, 9);
  img.SetVoxel(1, 1, 1, true);
  img.SetVoxel(7, 7, 7, true);
  // Each line is five voxels long, and the shapes lie far enough apart that none is a neighbour of
  // another.
  for (size_t k = 2; k < 7; ++k) {
    img.SetVoxel(k, 4, 4, true);  // along x
    img.SetVoxel(1, k, 7, true);  // along y
    img.SetVoxel(7, 1, k, true);  // along z
  }
  const Image3d<bool> before = img;
  Thinning(img);
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(before));
}

TEST(LutThinning, OnlyRemovesAndSettles) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Image3d<bool> img = Blank(12, 11, 7);
    // Thick random blobs: unions of boxes.
    std::mt19937 rng(seed);
    for (int b = 0; b < 6; ++b) {
      // The largest start values still keep the boxes inside the 12 x 11 x 7 image: x ends at 7 +
      // 3 = 10, y at 6 + 3 = 9, z at 3 + 2 = 5.
      const size_t x0 = rng() % 8, y0 = rng() % 7, z0 = rng() % 4;
      for (size_t z = z0; z < z0 + 3; ++z)
        for (size_t y = y0; y < y0 + 4; ++y)
          for (size_t x = x0; x < x0 + 4; ++x) img.SetVoxel(x, y, z, true);
    }
    const Image3d<bool> before = img;
    Thinning(img);
    size_t left = 0, was = 0;
    for (size_t i = 0; i < img.GetImageSize(); ++i) {
      // A voxel that is true now must have been true before.
      EXPECT_TRUE(before.GetVoxel(i) || !img.GetVoxel(i));
      left += img.GetVoxel(i);
      was += before.GetVoxel(i);
    }
    // These two bounds rule out a call that does nothing and one that erases everything, which the
    // other checks would accept.
    EXPECT_LT(left, was);
    EXPECT_GT(left, 0u);
    const Image3d<bool> once = img;
    Thinning(img);
    EXPECT_EQ(VoxelsOf(img), VoxelsOf(once));
  }
}

TEST(LutThinning, KeepsTheImageProperties) {
  Image3d<bool> img = Blank(6, 5, 4);
  img.SetAllVoxels(true);
  img.SetOffset(Vector3d<float>(1, 2, 3));
  img.SetResolution(Resolution(Vector3d<float>(2, 3, 4)));
  img.SetDescription({{"k", "v"}});
  Thinning(img);
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(6, 5, 4));
  EXPECT_EQ(img.GetOffset(), Vector3d<float>(1, 2, 3));
  EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(2, 3, 4));
  EXPECT_EQ(img.GetDescription().at("k"), "v");
}

TEST(LutThinningLink, EveryExportedInstance) {
  // The cast selects the in-place form by its signature, since the name Thinning is also used for
  // a form with neighbourhoods.
  ormo_test::KeepAddresses(static_cast<void (*)(Image3d<bool>&)>(&Thinning));
}

}  // namespace
