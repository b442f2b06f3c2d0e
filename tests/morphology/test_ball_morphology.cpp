// Morphology by a Euclidean ball: inclusive bounds, anisotropic resolution, the single-slice
// closing and opening cases, refusals, and scipy's exact distance transform.
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "morphology/ball_morphology.h"
#include "morphology_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::VoxelsOf;

namespace {

Image3d<bool> Empty(size_t x, size_t y, size_t z, float rx = 1, float ry = 1, float rz = 1) {
  Image3d<bool> img = ormo_test::ConstantImage<bool>(x, y, z, false);
  img.SetResolution(Resolution(Vector3d<float>(rx, ry, rz)));
  return img;
}

size_t Count(const Image3d<bool>& img) {
  size_t n = 0;
  for (bool v : img) n += v;
  return n;
}

TEST(BallMorphology, BoundsAreInclusive) {
  // One voxel, 1 voxel per micron: r = 1 adds exactly the face neighbours, r = sqrt(2) the
  // in-plane diagonals too, r just below 1 nothing.
  Image3d<bool> one = Empty(7, 7, 7);
  one.SetVoxel(3, 3, 3, true);
  Image3d<bool> out;
  Dilation(one, out, 0.99f);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(one));
  Dilation(one, out, 1.0f);
  EXPECT_EQ(Count(out), 7u);
  Dilation(one, out, std::sqrt(2.0f) + 1e-5f);
  EXPECT_EQ(Count(out), 19u);
  // A 5x5x5 cube: r = 1 erodes nothing, r = 2 keeps the voxels at least 2 from the background.
  Image3d<bool> cube = Empty(9, 9, 9);
  for (size_t z = 2; z < 7; ++z)
    for (size_t y = 2; y < 7; ++y)
      for (size_t x = 2; x < 7; ++x) cube.SetVoxel(x, y, z, true);
  Erosion(cube, out, 1.0f);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(cube));
  Erosion(cube, out, 2.0f);
  EXPECT_EQ(Count(out), 27u);
  EXPECT_TRUE(out.GetVoxel(3, 3, 3));
  EXPECT_FALSE(out.GetVoxel(2, 4, 4));
  // Radius 0 erodes nothing away: every voxel is at least 0 from the background.
  Erosion(cube, out, 0.0f);
  EXPECT_EQ(Count(out), out.GetImageSize());
}

TEST(BallMorphology, AnisotropicResolutionGivesAnEllipsoid) {
  // 2 voxels per micron along x, 0.5 along z: a ball of 2 microns reaches 4 voxels along x,
  // 2 along y, 1 along z.
  Image3d<bool> one = Empty(13, 9, 7, 2.0f, 1.0f, 0.5f);
  one.SetVoxel(6, 4, 3, true);
  Image3d<bool> out;
  Dilation(one, out, 2.0f);
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    const Vector3d<size_t> p = out.GetPos(i);
    const double dx = (double(p.x) - 6) / 2.0, dy = double(p.y) - 4, dz = (double(p.z) - 3) / 0.5;
    EXPECT_EQ(out.GetVoxel(i), dx * dx + dy * dy + dz * dz <= 4.0) << p;
  }
  EXPECT_TRUE(out.GetVoxel(10, 4, 3));
  EXPECT_FALSE(out.GetVoxel(6, 7, 3));
  EXPECT_TRUE(out.GetVoxel(6, 4, 4));
  EXPECT_FALSE(out.GetVoxel(6, 4, 5));
}

TEST(BallMorphology, SingleSliceClosingAndOpening) {
  // Two 5x5 squares one column apart: the closing with r = 1.5 fills the column only.
  Image3d<bool> squares = Empty(15, 9, 1);
  for (size_t y = 2; y < 7; ++y)
    for (size_t x = 2; x < 13; ++x) squares.SetVoxel(x, y, 0, x != 7);
  Image3d<bool> out;
  Closing(squares, out, 1.5f);
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    const Vector3d<size_t> p = out.GetPos(i);
    EXPECT_EQ(out.GetVoxel(i), squares.GetVoxel(i) || (p.x == 7 && p.y >= 2 && p.y < 7)) << p;
  }
  EXPECT_EQ(out.GetSize(), squares.GetSize());
  // The opening with r = 1 removes a line one voxel wide and keeps a 5x5 square but its corners
  // (the erosion keeps the 3x3 core, farther than 1 from the background).
  Image3d<bool> line = Empty(15, 9, 1);
  for (size_t x = 1; x < 14; ++x) line.SetVoxel(x, 1, 0, true);
  for (size_t y = 3; y < 8; ++y)
    for (size_t x = 5; x < 10; ++x) line.SetVoxel(x, y, 0, true);
  Opening(line, out, 1.0f);
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    const Vector3d<size_t> p = out.GetPos(i);
    const bool corner = (p.x == 5 || p.x == 9) && (p.y == 3 || p.y == 7);
    EXPECT_EQ(out.GetVoxel(i), line.GetVoxel(i) && p.y >= 3 && !corner) << p;
  }
}

TEST(BallMorphology, BorderAndFullImages) {
  // An object filling the image stays whole under the erosion, the opening and the closing; an
  // object touching the border is neither eroded from there by the opening nor grown anywhere
  // but at its free edge by the closing (whose erosion keeps voxels exactly r from outside).
  Image3d<bool> full = Empty(6, 5, 4);
  full.SetAllVoxels(true);
  Image3d<bool> out;
  Erosion(full, out, 3.0f);
  EXPECT_EQ(Count(out), full.GetImageSize());
  Opening(full, out, 1.5f);
  EXPECT_EQ(Count(out), full.GetImageSize());
  Closing(full, out, 1.5f);
  EXPECT_EQ(Count(out), full.GetImageSize());
  Image3d<bool> half = Empty(8, 6, 1);
  for (size_t y = 0; y < 6; ++y)
    for (size_t x = 0; x < 4; ++x) half.SetVoxel(x, y, 0, true);
  Closing(half, out, 2.0f);
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    EXPECT_TRUE(out.GetVoxel(i) || !half.GetVoxel(i));
    EXPECT_TRUE(!out.GetVoxel(i) || out.GetPos(i).x <= 4u);
  }
  Opening(half, out, 1.0f);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(half));
}

TEST(BallMorphology, PropertiesInPlaceAndRefusals) {
  Image3d<bool> in = Empty(9, 8, 3, 1.0f, 1.0f, 0.25f);
  in.SetVoxel(4, 4, 1, true);
  in.SetVoxel(5, 4, 1, true);
  in.SetOffset(Vector3d<float>(0.1f, 0.2f, 0.3f));
  in.SetDescription({{"k", "v"}});
  for (int form = 0; form < 4; ++form) {
    auto run = [form](const Image3d<bool>& a, Image3d<bool>& b, float r) {
      if (form == 0) Dilation(a, b, r);
      if (form == 1) Erosion(a, b, r);
      if (form == 2) Closing(a, b, r);
      if (form == 3) Opening(a, b, r);
    };
    Image3d<bool> out, img = in;
    run(in, out, 1.7f);
    EXPECT_EQ(out.GetSize(), in.GetSize());
    EXPECT_EQ(out.GetOffset(), in.GetOffset()) << form;
    EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
    EXPECT_EQ(out.GetDescription(), in.GetDescription()) << form;
    run(img, img, 1.7f);
    EXPECT_EQ(VoxelsOf(img), VoxelsOf(out)) << form;
    const char* names[] = {"Dilation", "Erosion", "Closing", "Opening"};
    for (float bad : {-0.5f, std::numeric_limits<float>::quiet_NaN()}) {
      Image3d<bool> untouched = Empty(2, 1, 1);
      ORMO_EXPECT_THROW_MSG(run(in, untouched, bad), InternalException,
                            std::string(names[form]) + ": Ball radius must be a non-negative number.");
      EXPECT_EQ(untouched.GetSize(), Vector3d<size_t>(2, 1, 1));
    }
    Image3d<bool> none, empty_out;
    run(none, empty_out, 2.0f);
    EXPECT_EQ(empty_out.GetImageSize(), 0u);
  }
}

TEST(BallMorphology, AgreesWithScipyDistanceTransform) {
  std::ifstream is(std::string(ORMO_TEST_DATA_DIR) + "/ball_scipy.txt");
  ASSERT_TRUE(is) << "missing tests/data/ball_scipy.txt";
  std::string word;
  Vector3d<size_t> size(0, 0, 0);
  Vector3d<float> res(0, 0, 0);
  is >> word >> size.x >> size.y >> size.z >> word >> res.x >> res.y >> res.z;
  auto read = [&] {
    Image3d<bool> img = Empty(size.x, size.y, size.z, res.x, res.y, res.z);
    for (size_t i = 0; i < img.GetImageSize(); ++i) {
      int v = 0;
      is >> v;
      img.SetVoxel(i, v != 0);
    }
    return img;
  };
  is >> word;
  const Image3d<bool> input = read();
  int cases = 0;
  float r = 0;
  while (is >> word >> r) {
    const Image3d<bool> want = read();
    Image3d<bool> out;
    if (word == "dilation")
      Dilation(input, out, r);
    else
      Erosion(input, out, r);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(want)) << word << " " << r;
    ++cases;
  }
  EXPECT_EQ(cases, 8);
}

TEST(BallMorphologyLink, EveryExportedInstance) {
  using Ball = void (*)(const Image3d<bool>&, Image3d<bool>&, float);
  ormo_test::KeepAddresses(static_cast<Ball>(&Dilation), static_cast<Ball>(&Erosion),
                           static_cast<Ball>(&Closing), static_cast<Ball>(&Opening));
}

}  // namespace
