// Marching squares and negative.
#include <cmath>
#include <set>

#include "draw/marching_squares.h"
#include "test_util.h"

using namespace ormo;

namespace {

using Pts = std::set<std::vector<size_t>>;

// Contour lines at a given level are drawn into a second image, slice by slice across a chosen
// axis, and the marked positions are compared with expected sets; a separate test inverts voxel
// values. Slice makes a one-slice input from a list of rows, and Draw runs the contour routine on
// a fresh cleared output and returns the positions it marked. The refusals call the routine
// directly, because they need an output or a direction that Draw would not pass.
Image3d<float> Slice(size_t X, size_t Y, const std::vector<float>& v) {
  Image3d<float> img;
  img.MakeRoom(X, Y, 1);
  for (size_t i = 0; i < v.size(); ++i) img.SetVoxel(i, v[i]);
  return img;
}

Pts Draw(Image3d<float>& in, float level, Direction dir) {
  Image3d<unsigned char> out;
  out.MakeRoom(in.GetSize());
  out.Clear();
  MarchingSquares(in, out, level, dir, static_cast<unsigned char>(7));
  Pts s;
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    // A voxel is either marked with 7 or still 0 from the clearing; any other value is reported
    // here.
    if (out.GetVoxel(i) == 7) s.insert({out.GetX(i), out.GetY(i), out.GetZ(i)});
    else EXPECT_EQ(out.GetVoxel(i), 0);
  }
  return s;
}

}  // namespace

TEST(MarchingSquares, CellCases) {
  struct Case {
    size_t X, Y;
    std::vector<float> v;
    float level;
    Pts expected;
  };
  const float nan = std::nanf("");
  // In the first case the level 0.5 is crossed half way along both edges that leave the high
  // corner, and 0.5 rounds up to 1. In the second, the level 1 lies a quarter of the way from 0 to
  // 4, so the points round to the low neighbours and not to the centre. A corner exactly at the
  // level is marked itself.
  const Case cases[] = {
      {2, 2, {1, 0, 0, 0}, 0.5f, {{1, 0, 0}, {0, 1, 0}}},                          // case 1
      {3, 3, {0, 0, 0, 0, 4, 0, 0, 0, 0}, 1, {{0, 1, 0}, {1, 0, 0}, {1, 2, 0}, {2, 1, 0}}},
      {2, 2, {1, 0, 0, 1}, 0.5f, {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}},               // saddle
      {2, 2, {2, 0, 0, 0}, 2, {{0, 0, 0}}},                                         // at the level
      {2, 2, {0, 0, 0, 0}, 0.5f, {}},
      {2, 2, {1, 1, 1, 1}, 0.5f, {}},
      {2, 2, {nan, nan, nan, nan}, 0.5f, {}},
  };
  for (const auto& c : cases) {
    auto img = Slice(c.X, c.Y, c.v);
    EXPECT_EQ(Draw(img, c.level, DIRECTION_Z), c.expected) << c.v[0] << " level " << c.level;
  }
}

TEST(MarchingSquares, SlicesAcrossEachAxis) {
  Image3d<float> vol;
  vol.MakeRoom(4, 5, 3);
  vol.Clear();
  // Along x the values fall from 10 to 0 in one step, while y and z leave them unchanged, so only
  // slices that contain the x axis can show a crossing.
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 5; ++y) vol.SetVoxel(0, y, z, 10);  // the plane x = 0 is high
  const Pts across_z = Draw(vol, 5, DIRECTION_Z);
  EXPECT_FALSE(across_z.empty());
  for (const auto& p : across_z) EXPECT_EQ(p[0], 1u);  // crossings half way, rounded up
  EXPECT_TRUE(Draw(vol, 5, DIRECTION_X).empty());  // within each x slice the values are constant
  const Pts across_y = Draw(vol, 5, DIRECTION_Y);
  for (const auto& p : across_y) EXPECT_EQ(p[0], 1u);
  auto flat = Slice(3, 3, {0, 9, 0, 0, 9, 0, 0, 9, 0});
  EXPECT_TRUE(Draw(flat, 1, DIRECTION_X).empty());  // single slice: no cells across z
  EXPECT_TRUE(Draw(flat, 1, DIRECTION_Y).empty());
}

TEST(MarchingSquares, InfiniteCornersDrawNothingAndRefusals) {
  const float inf = std::numeric_limits<float>::infinity();
  // No finite crossing can be interpolated towards an infinite corner, so the cell stays empty
  // although the level lies between its corners.
  auto img = Slice(2, 2, {inf, 0, 0, 0});
  EXPECT_TRUE(Draw(img, 1, DIRECTION_Z).empty());
  Image3d<unsigned char> small;
  small.MakeRoom(1, 2, 1);
  ORMO_EXPECT_THROW_MSG(MarchingSquares(img, small, 1.0f, DIRECTION_Z, static_cast<unsigned char>(1)),
                        InternalException,
                        "MarchingSquares: The output image is smaller than the input image.");
  Image3d<unsigned char> out;
  out.MakeRoom(2, 2, 1);
  // The output has the right size here, so the direction is the only thing left to refuse.
  ORMO_EXPECT_THROW_MSG(MarchingSquares(img, out, 1.0f, static_cast<Direction>(3),
                                        static_cast<unsigned char>(1)),
                        InternalException, "MarchingSquares: The direction must be 0, 1 or 2.");
}

// Each value is subtracted from the largest of its type: 255 - 200 = 55 and 65535 - 1 = 65534; a
// bool is flipped. Doing it twice gives the start value back.
TEST(Negative, InvertsAndTwiceRestores) {
  Image3d<unsigned char> a;
  a.MakeRoom(2, 1, 1);
  a.SetVoxel(0, 0);
  a.SetVoxel(1, 200);
  Negative(a);
  EXPECT_EQ(a.GetVoxel(0), 255);
  EXPECT_EQ(a.GetVoxel(1), 55);
  Negative(a);
  EXPECT_EQ(a.GetVoxel(1), 200);
  Image3d<unsigned short> b;
  b.MakeRoom(1, 1, 1);
  b.SetVoxel(0, 1);
  Negative(b);
  EXPECT_EQ(b.GetVoxel(0), 65534);
  Image3d<bool> c;
  c.MakeRoom(2, 1, 1);
  c.SetVoxel(0, true);
  Negative(c);
  EXPECT_FALSE(c.GetVoxel(0));
  EXPECT_TRUE(c.GetVoxel(1));
}

// As the addresses are taken, each listed instance must exist when the test is linked.
TEST(MarchingSquaresLink, EveryExportedInstance) {
  ormo_test::KeepAddresses(&MarchingSquares<float, unsigned char>, &Negative<unsigned char>,
                           &Negative<unsigned short>, &Negative<bool>);
}
