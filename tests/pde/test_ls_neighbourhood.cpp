// Level-set stencils: every stencil against the mirror rule applied to its offsets, at every
// voxel of small images (one and two voxels along an axis included), and literal lists at
// borders and corners.
#include <memory>
#include <vector>

#include "pde/ls_neighbourhood.h"
#include "test_util.h"

using ormo::Vector3d;

namespace {

using Offsets = std::vector<Vector3d<int>>;

// The order of the offsets matters: entry k of a stencil's result must belong to offset k here, so
// reordering a table breaks the comparison. The first-order stencils go through the axes as minus,
// plus and append the diagonals.
const Offsets kFour = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
const Offsets kSix = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
const Offsets kEight = {{-1, 0, 0},  {1, 0, 0},  {0, -1, 0}, {0, 1, 0},
                        {-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};
const Offsets kEighteen = {{-1, 0, 0},  {1, 0, 0},  {0, -1, 0},  {0, 1, 0},  {0, 0, -1},
                           {0, 0, 1},   {-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0},
                           {-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}, {1, 0, 1},  {0, -1, -1},
                           {0, 1, -1},  {0, -1, 1}, {0, 1, 1}};
// In the second-order tables each axis lists -1, +1 and then -2, +2, so four consecutive entries
// belong to one axis.
const Offsets kSecond2D = {{-1, 0, 0}, {1, 0, 0}, {-2, 0, 0}, {2, 0, 0},
                           {0, -1, 0}, {0, 1, 0}, {0, -2, 0}, {0, 2, 0}};
const Offsets kSecond3D = {{-1, 0, 0}, {1, 0, 0}, {-2, 0, 0}, {2, 0, 0},
                           {0, -1, 0}, {0, 1, 0}, {0, -2, 0}, {0, 2, 0},
                           {0, 0, -1}, {0, 0, 1}, {0, 0, -2}, {0, 0, 2}};

// Reflection with the border voxel repeated; an axis of one voxel has only itself.
long Mirror(long c, long n) {
  // This case has to come first: for n = 1 and c = 2 the formula below would give 2 - 1 - 2 = -1.
  // For n = 4 the rule maps -1 to 0, -2 to 1, 4 to 3 and 5 to 2. One reflection is enough because
  // no offset exceeds 2 and n is at least 2 here. The arguments are signed since c can be
  // negative.
  if (n == 1) return 0;
  if (c < 0) return -c - 1;
  if (c >= n) return 2 * n - 1 - c;
  return c;
}

// Ties one stencil class to its offset table and its expected constants, so that a new stencil
// needs one more row and no new loop. The factory returns a raw pointer that the caller must take
// over.
struct Case {
  const char* name;
  std::function<LSNeighbourhood*(Vector3d<size_t>)> make;
  const Offsets* offsets;
  bool threeD;
  // Only the third increment depends on the size. With x = 5 it is 2 * 5 = 10 for the first-order
  // stencils and 4 * 5 = 20 for the second-order one.
  std::vector<size_t> increments;  // with size.x = 5
  std::vector<size_t> border;
};

const std::vector<Case>& Cases() {
  // The table is built once, at the first call, and each test reads the same rows.
  static const std::vector<Case> cases = {
      {"four", [](Vector3d<size_t> s) { return new FourLSNeighbourhood(s); }, &kFour, false,
       {1, 2}, {1, 1}},
      {"six", [](Vector3d<size_t> s) { return new SixLSNeighbourhood(s); }, &kSix, true,
       {1, 2, 10}, {1, 1, 1}},
      {"eight", [](Vector3d<size_t> s) { return new EightLSNeighbourhood(s); }, &kEight, false,
       {1, 2}, {1, 1}},
      {"eighteen", [](Vector3d<size_t> s) { return new EighteenLSNeighbourhood(s); }, &kEighteen,
       true, {1, 2, 10}, {1, 1, 1}},
      {"second2D", [](Vector3d<size_t> s) { return new SecondOrder2DLSNeighbourhood(s); },
       &kSecond2D, false, {1, 4}, {2, 2}},
      {"second3D", [](Vector3d<size_t> s) { return new SecondOrder3DLSNeighbourhood(s); },
       &kSecond3D, true, {1, 4, 20}, {2, 2, 2}},
  };
  return cases;
}

TEST(LSNeighbourhood, EveryStencilFollowsTheMirrorRuleAtEveryVoxel) {
  for (const Case& c : Cases()) {
    // Lengths 1 to 5 cover the critical cases: at 1 and 2 a stencil meets both borders at once,
    // and 5 is the shortest axis with a voxel whose -2 and +2 neighbours both lie inside. Flat
    // stencils are run on one slice only.
    for (size_t X = 1; X <= 5; ++X)
      for (size_t Y = 1; Y <= 5; ++Y)
        for (size_t Z = 1; Z <= (c.threeD ? 4u : 1u); ++Z) {
          const Vector3d<size_t> size(X, Y, Z);
          std::unique_ptr<LSNeighbourhood> s(c.make(size));
          // An ASSERT is needed because the loop below indexes the offset table by the stencil's
          // size.
          ASSERT_EQ(s->Size(), c.offsets->size()) << c.name;
          std::vector<size_t> got(s->Size());
          for (size_t z = 0; z < Z; ++z)
            for (size_t y = 0; y < Y; ++y)
              for (size_t x = 0; x < X; ++x) {
                // x runs fastest, then y, then z; the expected index below is built in the same
                // order from the mirrored coordinates.
                const size_t index = (z * Y + y) * X + x;
                s->GetNeighbours(got.data(), index, size);
                for (size_t k = 0; k < got.size(); ++k) {
                  const Vector3d<int>& o = (*c.offsets)[k];
                  // The coordinates are converted to long before the offset is added, as 0 - 1 in
                  // size_t would wrap to a huge number.
                  const size_t want = (Mirror(long(z) + o.z, long(Z)) * long(Y) +
                                       Mirror(long(y) + o.y, long(Y))) * long(X) +
                                      Mirror(long(x) + o.x, long(X));
                  ASSERT_EQ(got[k], want) << c.name << " size " << size << " voxel (" << x
                                          << "," << y << "," << z << ") entry " << k;
                }
              }
        }
  }
}

TEST(LSNeighbourhood, IncrementsAndBorderWidthsComeFromTheStoredSize) {
  for (const Case& c : Cases()) {
    std::unique_ptr<LSNeighbourhood> s(c.make(Vector3d<size_t>(5, 7, 3)));
    // The value 99 marks entries that were never written, so a stencil that fills too few shows up
    // in the comparison.
    std::vector<size_t> inc(c.increments.size(), 99), border(c.border.size(), 99);
    s->GetIndexIncrements(inc.data());
    s->GetBorderWidth(border.data());
    EXPECT_EQ(inc, c.increments) << c.name;
    EXPECT_EQ(border, c.border) << c.name;
  }
  // The slice increment follows the stored size even when GetNeighbours is given another.
  SixLSNeighbourhood six(Vector3d<size_t>(8, 2, 2));
  size_t list[6], inc[3];
  // The two sizes are used for different things. The list follows the argument (3, 3, 3), where
  // +x, +y and +z of voxel 0 are 1, 3 and 9. The slice increment follows the stored x of 8, giving
  // 2 * 8 = 16.
  six.GetNeighbours(list, 0, Vector3d<size_t>(3, 3, 3));
  six.GetIndexIncrements(inc);
  EXPECT_EQ(inc[2], 16u);
  EXPECT_EQ(list[1], 1u);
  EXPECT_EQ(list[3], 3u);
  EXPECT_EQ(list[5], 9u);
}

TEST(LSNeighbourhood, LiteralListsAtBordersAndCorners) {
  const Vector3d<size_t> size(4, 3, 1);  // X = 4
  size_t l[12];
  GetFourNeighbours(l, 0, size);
  // Voxel 0 lies on the left and upper borders, so its -x and -y entries repeat it, while +x is 1
  // and +y is 4.
  EXPECT_EQ(std::vector<size_t>(l, l + 4), (std::vector<size_t>{0, 1, 0, 4}));
  GetEightNeighbours(l, 0, size);
  // The diagonals are mirrored axis by axis: (-1, -1) returns to 0, (1, -1) becomes 1, (-1, 1)
  // becomes 4, and (1, 1) is the true neighbour 5.
  EXPECT_EQ(std::vector<size_t>(l, l + 8), (std::vector<size_t>{0, 1, 0, 4, 0, 1, 4, 5}));
  GetEightNeighbours(l, 11, size);  // bottom-right corner (3, 2)
  EXPECT_EQ(std::vector<size_t>(l, l + 8), (std::vector<size_t>{10, 11, 7, 11, 6, 7, 10, 11}));
  // Second order along a row of 4: x = 0, 1, 2, 3.
  const std::vector<std::vector<size_t>> wantX = {
      {0, 1, 1, 2}, {0, 2, 0, 3}, {1, 3, 0, 3}, {2, 3, 1, 2}};
  for (size_t x = 0; x < 4; ++x) {
    // At x = 0 the entries -1, +1, -2, +2 become 0, 1, 1, 2; at x = 3 they become 2, 3, 1, 2,
    // since 4 is reflected to 3 and 5 to 2.
    GetSecondOrder2DNeighbours(l, x, size);
    EXPECT_EQ(std::vector<size_t>(l, l + 4), wantX[x]) << "x = " << x;
  }
  // Two voxels along x: both the -2 and the +2 entry name the other voxel.
  for (size_t x = 0; x < 2; ++x) {
    GetSecondOrder3DNeighbours(l, x, Vector3d<size_t>(2, 1, 1));
    // From x = 0, -2 is reflected to 1 and +2 to 4 - 1 - 2 = 1. From x = 1, +2 reaches 3 and is
    // reflected to 0.
    EXPECT_EQ(l[2], 1 - x);
    EXPECT_EQ(l[3], 1 - x);
  }
  // One voxel along every axis: everything is the voxel itself.
  size_t m[18];
  GetEighteenNeighbours(m, 0, Vector3d<size_t>(1, 1, 1));
  for (size_t v : m) EXPECT_EQ(v, 0u);
  GetSecondOrder3DNeighbours(m, 0, Vector3d<size_t>(1, 1, 1));
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ(m[k], 0u);
}

// The base class works as a stencil of no entries: its three calls must leave the caller's buffer
// alone, which the unchanged 7s show.
TEST(LSNeighbourhood, TheBaseStencilIsEmpty) {
  LSNeighbourhood base(Vector3d<size_t>(3, 3, 3));
  size_t l[3] = {7, 7, 7};
  EXPECT_EQ(base.Size(), 0u);
  base.GetNeighbours(l, 4, Vector3d<size_t>(3, 3, 3));
  base.GetIndexIncrements(l);
  base.GetBorderWidth(l);
  EXPECT_EQ(std::vector<size_t>(l, l + 3), (std::vector<size_t>{7, 7, 7}));
}

TEST(LSNeighbourhood, ImagesWithoutVoxelsNameTheVoxelItself) {
  size_t l[12];
  // Only x is empty here, yet all twelve entries must be 0, those along y and z included. With
  // unsigned sizes an unguarded "size - 1" would wrap around instead.
  GetSecondOrder3DNeighbours(l, 0, Vector3d<size_t>(0, 3, 3));
  for (size_t v : l) EXPECT_EQ(v, 0u);
  GetFourNeighbours(l, 0, Vector3d<size_t>(0, 0, 0));
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(l[k], 0u);
}

TEST(LSNeighbourhood, Link) {
  // The free functions and the class methods are listed side by side because both are offered for
  // use, and each needs its own definition at link time.
  ormo_test::KeepAddresses(&GetFourNeighbours, &GetSixNeighbours, &GetEightNeighbours,
                           &GetEighteenNeighbours, &GetSecondOrder2DNeighbours,
                           &GetSecondOrder3DNeighbours, &LSNeighbourhood::GetNeighbours,
                           &FourLSNeighbourhood::GetNeighbours, &SixLSNeighbourhood::Size,
                           &EightLSNeighbourhood::GetIndexIncrements,
                           &EighteenLSNeighbourhood::GetBorderWidth,
                           &SecondOrder2DLSNeighbourhood::GetNeighbours,
                           &SecondOrder3DLSNeighbourhood::GetIndexIncrements);
}

}  // namespace
