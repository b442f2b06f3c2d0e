// Binary shape operations: hole filling by 4 and 8 neighbours and slice by slice, the boundary
// clean-up of diamonds, discs and squares, and the partial convex hull of rectangles and notches,
// with their printed lines and refusal.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "morphology/binary_shape.h"
#include "morphology_test_util.h"
#include "reconstruction_fixture.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::VoxelsOf;

namespace {

Image3d<bool> Blank(size_t x, size_t y, size_t z) {
  return ormo_test::ConstantImage<bool>(x, y, z, false);
}

// A ring of true voxels (the outline of a square from a to b) in a single slice.
Image3d<bool> Ring(size_t n, size_t a, size_t b) {
  Image3d<bool> img = Blank(n, n, 1);
  for (size_t k = a; k <= b; ++k) {
    img.SetVoxel(k, a, 0, true);
    img.SetVoxel(k, b, 0, true);
    img.SetVoxel(a, k, 0, true);
    img.SetVoxel(b, k, 0, true);
  }
  return img;
}

TEST(BinFillHoles, RingsGapsAndDiagonals) {
  Image3d<bool> img = Ring(9, 2, 6);
  BinFillHoles(img, nb2D_4);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    const Vector3d<size_t> p = img.GetPos(i);
    EXPECT_EQ(img.GetVoxel(i), p.x >= 2 && p.x <= 6 && p.y >= 2 && p.y <= 6) << p;
  }
  // A gap in the ring opens the inside to the border.
  Image3d<bool> open = Ring(9, 2, 6);
  open.SetVoxel(4, 2, 0, false);
  const Image3d<bool> before = open;
  BinFillHoles(open, nb2D_4);
  EXPECT_EQ(VoxelsOf(open), VoxelsOf(before));
  // A ring with a corner cut: the inside reaches out only diagonally.
  Image3d<bool> diagonal = Ring(9, 2, 6);
  diagonal.SetVoxel(6, 6, 0, false);
  Image3d<bool> four = diagonal, eight = diagonal;
  BinFillHoles(four, nb2D_4);
  BinFillHoles(eight, nb2D_8);
  EXPECT_TRUE(four.GetVoxel(4, 4, 0));
  EXPECT_FALSE(eight.GetVoxel(4, 4, 0));
  EXPECT_FALSE(four.GetVoxel(6, 6, 0));
}

TEST(BinFillHoles, VolumesAndStacks) {
  // A closed box fills with nb3D_6; a planar neighbourhood fills each slice in 2D.
  Image3d<bool> box = Blank(7, 7, 5);
  for (size_t z = 1; z < 4; ++z)
    for (size_t y = 1; y < 6; ++y)
      for (size_t x = 1; x < 6; ++x)
        box.SetVoxel(x, y, z, x == 1 || x == 5 || y == 1 || y == 5 || z == 1 || z == 3);
  Image3d<bool> a = box;
  BinFillHoles(a, nb3D_6);
  EXPECT_TRUE(a.GetVoxel(3, 3, 2));
  EXPECT_FALSE(a.GetVoxel(0, 0, 0));
  // Slice 2 is a ring: filled in 2D. Slices 0 and 4 are empty and stay so.
  Image3d<bool> b = box;
  b.SetVoxel(3, 3, 1, false);  // a hole in the lid: the cavity now opens in 3D
  Image3d<bool> c = b;
  BinFillHoles(b, nb3D_6);
  EXPECT_FALSE(b.GetVoxel(3, 3, 2));
  BinFillHoles(c, nb2D_8);
  EXPECT_TRUE(c.GetVoxel(3, 3, 2));
  EXPECT_TRUE(c.GetVoxel(3, 3, 1));
  for (size_t y = 0; y < 7; ++y)
    for (size_t x = 0; x < 7; ++x) {
      EXPECT_FALSE(c.GetVoxel(x, y, 0));
      EXPECT_FALSE(c.GetVoxel(x, y, 4));
    }
}

TEST(BinFillHoles, AgreesWithScipyBinaryFillHoles) {
  // Face connectivity in the volume and, for its first slice alone, in the plane.
  const ormo_test::ReconstructionFixture f = ormo_test::ReadReconstructionFixture();
  Image3d<bool> volume = f.Image<bool>("binary");
  Image3d<bool> slice;
  volume.GetSliceZ(slice, 0);
  BinFillHoles(volume, nb3D_6);
  EXPECT_EQ(VoxelsOf(volume), VoxelsOf(f.Image<bool>("holes_volume")));
  BinFillHoles(slice, nb2D_4);
  EXPECT_EQ(VoxelsOf(slice), VoxelsOf(f.Image<bool>("holes_slice")));
}

TEST(BinUnambiguous, DiamondsAndDiscsStaySquaresVanish) {
  auto shape = [](int kind, int r) {
    Image3d<bool> img = Blank(17, 17, 1);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 17; ++x) {
        const int dx = x - 8, dy = y - 8;
        const bool in = kind == 0   ? std::abs(dx) + std::abs(dy) <= r
                        : kind == 1 ? dx * dx + dy * dy <= r * r
                                    : std::abs(dx) <= r && std::abs(dy) <= r;
        img.SetVoxel(x, y, 0, in);
      }
    return img;
  };
  const std::string printed =
      "Making the boundary of objects unambiguous.\n... done.\n";
  for (int kind : {0, 1}) {
    Image3d<bool> img = shape(kind, kind == 0 ? 2 : 5);
    const Image3d<bool> before = img;
    EXPECT_EQ(Capture(std::cout, [&] { BinUnambiguous(img); }), printed);
    EXPECT_EQ(VoxelsOf(img), VoxelsOf(before)) << kind;
  }
  for (int r : {2, 3}) {
    Image3d<bool> img = shape(2, r);
    EXPECT_EQ(Capture(std::cout, [&] { BinUnambiguous(img); }), printed);
    for (bool v : img) EXPECT_FALSE(v) << r;
  }
}

TEST(BinPartialConvex, RectangleStaysNotchIsBridged) {
  const std::string printed =
      "Making partial convex hull (convex in each slice).\n... done.\n";
  Image3d<bool> rect = Blank(12, 9, 1);
  for (size_t y = 2; y < 7; ++y)
    for (size_t x = 2; x < 10; ++x) rect.SetVoxel(x, y, 0, true);
  const Image3d<bool> before = rect;
  EXPECT_EQ(Capture(std::cout, [&] { BinPartialConvex(rect, 30); }), printed);
  EXPECT_EQ(VoxelsOf(rect), VoxelsOf(before));
  // A 9x9 square with a notch 3 rows tall and 5 columns deep cut from its right side.
  Image3d<bool> notch = Blank(13, 13, 1);
  for (size_t y = 2; y < 11; ++y)
    for (size_t x = 2; x < 11; ++x) notch.SetVoxel(x, y, 0, !(y >= 5 && y <= 7 && x >= 6));
  Capture(std::cout, [&] { BinPartialConvex(notch, 30); });
  for (size_t i = 0; i < notch.GetImageSize(); ++i) {
    const Vector3d<size_t> p = notch.GetPos(i);
    EXPECT_EQ(notch.GetVoxel(i), p.x >= 2 && p.x < 11 && p.y >= 2 && p.y < 11) << p;
  }
}

TEST(BinPartialConvex, SmallOutlinesEndAndThinObjectsAreRefused) {
  // One voxel and two voxels: no turning candidate, the walk still ends.
  Image3d<bool> dot = Blank(5, 5, 1);
  dot.SetVoxel(2, 2, 0, true);
  Capture(std::cout, [&] { BinPartialConvex(dot, 10); });
  EXPECT_TRUE(dot.GetVoxel(2, 2, 0));
  Image3d<bool> pair = Blank(5, 5, 1);
  pair.SetVoxel(2, 2, 0, true);
  pair.SetVoxel(3, 2, 0, true);
  Capture(std::cout, [&] { BinPartialConvex(pair, 0); });
  EXPECT_TRUE(pair.GetVoxel(3, 2, 0));
  Image3d<bool> row = Blank(8, 5, 1);
  for (size_t x = 2; x < 6; ++x) row.SetVoxel(x, 2, 0, true);
  Capture(std::cout, [&] {
    ORMO_EXPECT_THROW_MSG(BinPartialConvex(row, 30), InternalException,
                          "ormo::BinPartialConvex::Unable to compute convex hull. Disconnected "
                          "boundary.");
  });
}

TEST(BinPartialConvex, StacksAreTreatedSliceBySlice) {
  // The notched square in every slice of a stack gives the full squares, nothing else.
  Image3d<bool> stack = Blank(13, 13, 3);
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 2; y < 11; ++y)
      for (size_t x = 2; x < 11; ++x) stack.SetVoxel(x, y, z, !(y >= 5 && y <= 7 && x >= 6));
  Capture(std::cout, [&] { BinPartialConvex(stack, 30); });
  for (size_t i = 0; i < stack.GetImageSize(); ++i) {
    const Vector3d<size_t> p = stack.GetPos(i);
    EXPECT_EQ(stack.GetVoxel(i), p.x >= 2 && p.x < 11 && p.y >= 2 && p.y < 11) << p;
  }
}

TEST(BinaryShapeLink, EveryExportedInstance) {
  ormo_test::KeepAddresses(&BinFillHoles, &BinUnambiguous, &BinPartialConvex);
}

}  // namespace
