// Flood fill, line and box drawing.
#include <deque>
#include <random>
#include <set>

#include "draw/draw.h"
#include "test_util.h"

using namespace ormo;

namespace {

// Small images with hand-written or seeded random voxels are passed to the fill and drawing
// routines, and the voxels written are compared with listed or recomputed ones. For the fills, the
// returned record of volume, box, value and border flag is checked too. A breadth-first search
// gives the answer for random images, while drawn shapes are reduced to sets of positions, so the
// drawing order does not matter there. Label images are cleared before a fill because voxels that
// already carry the label stop it. The last test only takes addresses, which ties the build to the
// exported template instances.
template <class T>
Image3d<T> FromRows(size_t X, size_t Y, size_t Z, const std::vector<int>& v) {
  Image3d<T> img;
  img.MakeRoom(X, Y, Z);
  // The values run along x first, then y, then z, so a list can be laid out as rows; it must not
  // hold more than X * Y * Z entries.
  for (size_t i = 0; i < v.size(); ++i) img.SetVoxel(i, static_cast<T>(v[i]));
  return img;
}

// Connected region of the seed by breadth-first search over the neighbourhood's offsets plus the
// in-row x neighbours: the definition skimage.segmentation.flood uses for the same footprint.
template <class T>
std::set<size_t> ReferenceRegion(const Image3d<T>& img, size_t seed, const Neighbourhood& nb) {
  // The seed is in the set before the loop starts, so the region is never empty and the seed is
  // not queued twice.
  std::set<size_t> seen{seed};
  std::deque<size_t> queue{seed};
  const T v = img.GetVoxel(seed);
  std::vector<Vector3d<int>> offs = nb.offset;
  // The fill takes whole runs along x even when the neighbourhood has no x offsets, so the search
  // needs both. Where the neighbourhood already holds them, the repeats are dropped by the set.
  offs.push_back(Vector3d<int>(1, 0, 0));
  offs.push_back(Vector3d<int>(-1, 0, 0));
  while (!queue.empty()) {
    const size_t i = queue.front();
    queue.pop_front();
    // Positions are signed here so that a step to -1 can be refused by Include before the
    // conversion to size_t, which would turn it into a huge coordinate.
    const Vector3d<int> p(img.GetPos(i));
    for (const auto& o : offs) {
      const Vector3d<int> q = p + o;
      if (!img.Include(q)) continue;
      const size_t j = img.GetIndex(Vector3d<size_t>(q));
      // The value is compared first, so a voxel of another value never enters the set; insert then
      // reports true only on the first visit, which keeps each voxel to one place in the queue and
      // ends the loop.
      if (img.GetVoxel(j) == v && seen.insert(j).second) queue.push_back(j);
    }
  }
  return seen;
}

// Collects the positions of all non-zero voxels. The value itself is lost, so a comparison shows
// where something was drawn but not with which value.
std::set<std::vector<size_t>> Voxels(const Image3d<unsigned char>& img) {
  std::set<std::vector<size_t>> s;
  for (size_t i = 0; i < img.GetImageSize(); ++i)
    if (img.GetVoxel(i)) s.insert({img.GetX(i), img.GetY(i), img.GetZ(i)});
  return s;
}

using Pts = std::set<std::vector<size_t>>;

}  // namespace

// ---- flood fill --------------------------------------------------------------------------------

TEST(FloodFill, ConnectivityOfDiagonalNeighbours) {
  // Expected is the volume: 1 if the fill stays on the seed, 2 if it also reaches the voxel at
  // other.
  struct Case {
    const Neighbourhood* nb;
    Vector3d<size_t> size, other;
    size_t expected;
  };
  // Two voxels of value 1: the seed at the origin and one touching by an edge or a corner.
  const Case cases[] = {
      {&nb2D_4, {3, 3, 1}, {1, 1, 0}, 1}, {&nb2D_8, {3, 3, 1}, {1, 1, 0}, 2},
      {&nb3D_6, {3, 3, 3}, {0, 1, 1}, 1}, {&nb3D_18, {3, 3, 3}, {0, 1, 1}, 2},
      {&nb3D_18, {3, 3, 3}, {1, 1, 1}, 1}, {&nb3D_26, {3, 3, 3}, {1, 1, 1}, 2},
      {&nb3D_6, {3, 3, 3}, {0, 0, 1}, 2},
  };
  for (const auto& c : cases) {
    Image3d<unsigned char> img;
    img.MakeRoom(c.size);
    img.Clear();
    img.SetVoxel(0, 1);
    img.SetVoxel(c.other, 1);
    Image3d<size_t> out;
    out.MakeRoom(c.size);
    out.Clear();
    // The label 7 differs from the voxel value 1, so a mix-up of label and image value would show.
    const auto info = FloodFill(img, out, size_t(7), 0, 0, 0, *c.nb);
    EXPECT_EQ(info.volume, c.expected) << *c.nb << " other " << c.other;
    // The same number also tells whether the other voxel must carry the label, so the count and
    // the written voxels are checked against each other.
    EXPECT_EQ(out.GetVoxel(c.other) == 7, c.expected == 2);
  }
}

// The generator has a fixed seed, so a failure can be repeated. The image has 9 * 7 * 5 = 315
// voxels: seeds 0 and 314 are opposite corners, 17 is (8, 1, 0) at the end of a row and 100 is (1,
// 4, 1).
TEST(FloodFill, LabellingAgreesWithABreadthFirstReference) {
  std::mt19937 gen(5);
  std::bernoulli_distribution coin(0.45);
  const Neighbourhood* nbs[] = {&nb2D_4, &nb2D_8, &nb3D_6, &nb3D_18, &nb3D_26};
  for (const Neighbourhood* nb : nbs) {
    Image3d<unsigned short> img;
    img.MakeRoom(9, 7, 5);
    // Both values form regions, so a seed may land on a 0 and the fill then has to label the
    // background region around it.
    for (auto& v : img) v = coin(gen) ? 3 : 0;
    for (size_t seed : {size_t(0), size_t(17), size_t(100), size_t(314)}) {
      Image3d<unsigned char> out;
      out.MakeRoom(img.GetSize());
      out.Clear();
      const auto info = FloodFill(img, out, static_cast<unsigned char>(1), seed, *nb);
      const auto ref = ReferenceRegion(img, seed, *nb);
      ASSERT_EQ(info.volume, ref.size()) << *nb << " seed " << seed;
      // The start values lie beyond the image on the low side's upper end and at its origin, so
      // the first voxel of the region replaces lo and the box shrinks or grows from there.
      Vector3d<size_t> lo(100, 100, 100), hi(0, 0, 0);
      for (size_t i = 0; i < img.GetImageSize(); ++i) {
        // An ASSERT leaves the test at the first wrong voxel instead of reporting up to 315 of
        // them.
        ASSERT_EQ(out.GetVoxel(i) == 1, ref.count(i) == 1) << i;
        if (ref.count(i)) {
          lo = min(lo, img.GetPos(i));
          hi = max(hi, img.GetPos(i));
        }
      }
      EXPECT_EQ(info.voi.offset, lo);
      // LastPos is compared with the largest position inside the region, so it is the inclusive
      // end of the box, not one past it.
      EXPECT_EQ(info.voi.LastPos(), hi);
      EXPECT_EQ(info.value, img.GetVoxel(seed));
      bool border = false;
      // One voxel of the region on the border is enough to set the flag.
      for (size_t i : ref) border = border || img.OnBorder(i);
      EXPECT_EQ(info.border, border);
    }
  }
}

TEST(FloodFill, InPlaceRecoloursTheRegionOnly) {
  // The seed (2, 2) lies in the run x = 1 to 4 of the last row. From there the fill climbs through
  // (1, 1) to the upper left pair and through (4, 1) to the upper right pair, so both ends of the
  // run matter.
  auto img = FromRows<unsigned char>(5, 3, 1, {1, 1, 0, 1, 1,  //
                                               0, 1, 0, 0, 1,  //
                                               2, 1, 1, 1, 1});
  FloodFill(img, static_cast<unsigned char>(9), 2, 2, 0, nb2D_4);  // seed in the middle of a run
  const std::vector<int> expected = {9, 9, 0, 9, 9, 0, 9, 0, 0, 9, 2, 9, 9, 9, 9};
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(img.GetVoxel(i), expected[i]) << i;
  // Filling with the colour the region already has must end and change nothing. In place there is
  // no separate label image, so a filled voxel looks just like one still to be filled.
  auto same = img;
  FloodFill(same, static_cast<unsigned char>(9), 0, nb2D_4);
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(same.GetVoxel(i), expected[i]);
}

// Without an offset that leaves the row, only the run x = 0 to 2 is filled. The second row touches
// it from below but is not reached.
TEST(FloodFill, EmptyAndInRowNeighbourhoodsFillTheSeedRun) {
  const Neighbourhood empty, centre(std::vector<int>{0, 0, 0}.data(), 1);
  for (const Neighbourhood* nb : {&empty, &centre}) {
    auto img = FromRows<bool>(4, 2, 1, {1, 1, 1, 0, 1, 1, 1, 1});
    Image3d<int> out;
    out.MakeRoom(img.GetSize());
    out.Clear();
    const auto info = FloodFill(img, out, 5, 0, *nb);
    EXPECT_EQ(info.volume, 3u);
    // The box is given as offset, then size: 3 voxels long in x and one in y and z.
    EXPECT_EQ(info.voi, (VOI<T_pair<size_t, size_t>>(0, 0, 0, 3, 1, 1)));
  }
}

// With a width of 1 each run is a single voxel, so the fill can advance only along y and z.
TEST(FloodFill, OneVoxelWideImagesFillThroughOffRowNeighbours) {
  auto img = FromRows<unsigned char>(1, 5, 2, {1, 1, 0, 1, 1, 1, 0, 0, 1, 1});
  Image3d<unsigned char> out;
  out.MakeRoom(img.GetSize());
  out.Clear();
  const auto info = FloodFill(img, out, static_cast<unsigned char>(1), 0, nb3D_6);
  EXPECT_EQ(info.volume, 3u);  // (0,0,0), (0,1,0) and (0,0,1); the run at y = 3, 4 is apart
  EXPECT_EQ(out.GetVoxel(0, 3, 0), 0);
  // The box spans 1 * 2 * 2 = 4 voxels though the volume is 3, because (0, 1, 1) is 0 and lies
  // inside the box without belonging to the region.
  EXPECT_EQ(info.voi, (VOI<T_pair<size_t, size_t>>(0, 0, 0, 1, 2, 2)));
}

// NaN compares unequal even to itself, so a fill that tested the seed against its own value would
// find nothing; the seed must still be counted.
TEST(FloodFill, FloatNaNSeedAndNaNFill) {
  const float nan = std::nanf("");
  auto img = FromRows<float>(3, 1, 1, {0, 0, 0});
  img.SetVoxel(1, nan);
  Image3d<size_t> out;
  out.MakeRoom(img.GetSize());
  out.Clear();
  const auto info = FloodFill(img, out, size_t(1), 1, nb2D_8);
  EXPECT_EQ(info.volume, 1u);
  EXPECT_EQ(out.GetVoxel(0), 0u);

  // Here NaN is the new colour. The five voxels of value 2 form a ring around the 5 at index 4,
  // which must stay as it is.
  auto plain = FromRows<float>(3, 2, 1, {2, 2, 2, 2, 5, 2});
  FloodFill(plain, nan, 0, nb2D_8);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(std::isnan(plain.GetVoxel(i)), i != 4) << i;
}

// With a custom neighbourhood the next row is searched only from the neighbour of the run end,
// and only when that neighbour lies in the image: it covers the run's stretch shifted by the
// offset, so a lone off-row offset with dx > 0 reaches back under the run, but not from the right
// edge of the image.
TEST(FloodFill, CustomOffRowOffsetsSearchFromTheRunEnd) {
  // Rows holds 2 * width values, the seed's row first; expected is the volume including the seed
  // run of three.
  struct Case {
    size_t width;
    std::vector<int> rows;  // two rows
    Vector3d<int> offset;
    size_t expected;
  };
  // In the first case the run ends at x = 2, the offset leads to (3, 1) inside the image, and the
  // stretch searched is x = 1 to 3, which finds the 1 at x = 1: volume 4. In the fourth the
  // neighbour would be (4, 1) at width 4, so the 1 at x = 3 is missed and the volume stays 3.
  const Case cases[] = {
      {4, {1, 1, 1, 0, /**/ 0, 1, 0, 0}, {1, 1, 0}, 4},
      {3, {1, 1, 1, /**/ 0, 1, 0}, {1, 1, 0}, 3},  // neighbour (3,1) is outside: no search
      {5, {1, 1, 1, 0, 0, /**/ 0, 0, 0, 1, 0}, {2, 1, 0}, 4},
      {4, {1, 1, 1, 0, /**/ 0, 0, 0, 1}, {2, 1, 0}, 3},
      {3, {1, 1, 1, /**/ 1, 0, 0}, {-1, 1, 0}, 4},
  };
  for (const auto& c : cases) {
    const auto img = FromRows<unsigned char>(c.width, 2, 1, c.rows);
    Neighbourhood nb;
    // This is the only offset, with no opposite one beside it, so the second row can be reached
    // only by this step.
    nb.offset.push_back(c.offset);
    Image3d<unsigned char> out;
    out.MakeRoom(img.GetSize());
    out.Clear();
    const auto info = FloodFill(img, out, static_cast<unsigned char>(1), 0, nb);
    EXPECT_EQ(info.volume, c.expected) << "width " << c.width << " offset " << c.offset;
  }
}

// All nine voxels are true, so only the labels in the middle row separate the first row from the
// last. The fill stops after 3 voxels, even with diagonal neighbours.
TEST(FloodFill, PreLabelledRunsBlockTheFill) {
  auto img = FromRows<bool>(3, 3, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  Image3d<unsigned short> out;
  out.MakeRoom(img.GetSize());
  out.Clear();
  for (size_t x = 0; x < 3; ++x) out.SetVoxel(x, 1, 0, 4);  // the middle row already labelled
  const auto info = FloodFill(img, out, static_cast<unsigned short>(4), 0, nb2D_8);
  EXPECT_EQ(info.volume, 3u);
  EXPECT_EQ(out.GetVoxel(0, 2, 0), 0);

  // Seed run already labelled: nothing written, an empty record that is not on the border.
  Image3d<unsigned short> done;
  done.MakeRoom(img.GetSize());
  for (auto& v : done) v = 4;
  // Index 4 is the centre voxel. The record's value is still that of the input image at the seed,
  // which is why it is true although the volume is 0.
  const auto none = FloodFill(img, done, static_cast<unsigned short>(4), 4, nb2D_8);
  EXPECT_EQ(none.volume, 0u);
  EXPECT_TRUE(none.voi.is_empty());
  EXPECT_FALSE(none.border);
  EXPECT_TRUE(none.value);
}

// In an image of depth 1 every voxel has z = 0. If that counted as border, the flag would be set
// for any region, and the inner one could not be told apart.
TEST(FloodFill, BorderFlagIgnoresAxesOfLengthOne) {
  auto img = FromRows<unsigned char>(5, 5, 1, {0, 0, 0, 0, 0,  //
                                               0, 1, 1, 0, 0,  //
                                               0, 1, 0, 0, 0,  //
                                               0, 0, 0, 0, 2,  //
                                               0, 0, 0, 0, 0});
  Image3d<unsigned char> out;
  out.MakeRoom(img.GetSize());
  out.Clear();
  const auto inner = FloodFill(img, out, static_cast<unsigned char>(1), 1, 1, 0, nb3D_26);
  EXPECT_FALSE(inner.border);
  EXPECT_EQ(inner.voi, (VOI<T_pair<size_t, size_t>>(1, 1, 0, 2, 2, 1)));
  // The second fill writes into the same output with another label; the first region's label 1
  // does not get in its way.
  const auto edge = FloodFill(img, out, static_cast<unsigned char>(3), 4, 3, 0, nb3D_26);
  EXPECT_TRUE(edge.border);  // only the last column touches the border
  EXPECT_EQ(edge.volume, 1u);
  EXPECT_EQ(edge.voi, (VOI<T_pair<size_t, size_t>>(4, 3, 0, 1, 1, 1)));
}

// The last voxel differs from the seed in its third component only, 4 against 3, so a comparison
// that stopped earlier would recolour it.
TEST(FloodFill, ColourVoxelsCompareAllComponents) {
  using C = RGB_generic<unsigned char>;
  Image3d<C> img;
  img.MakeRoom(3, 1, 1);
  img.SetVoxel(0, C(1, 2, 3));
  img.SetVoxel(1, C(1, 2, 3));
  img.SetVoxel(2, C(1, 2, 4));
  FloodFill(img, C(9, 9, 9), 0, nb2D_4);
  EXPECT_EQ(img.GetVoxel(1), C(9, 9, 9));
  EXPECT_EQ(img.GetVoxel(2), C(1, 2, 4));
}

TEST(FloodFill, Refusals) {
  auto img = FromRows<unsigned char>(2, 2, 1, {0, 0, 0, 0});
  // Four voxels have the indices 0 to 3, so 4 is the first one outside.
  ORMO_EXPECT_THROW_MSG(FloodFill(img, static_cast<unsigned char>(1), 4, nb2D_4), InternalException,
                        "FloodFill: The seed lies outside the image.");
  // The position (2, 0, 0) would give index 2, which is a valid voxel of the next row. The
  // coordinates must therefore be checked one by one, not the index made from them.
  ORMO_EXPECT_THROW_MSG(FloodFill(img, static_cast<unsigned char>(1), 2, 0, 0, nb2D_4),
                        InternalException, "FloodFill: The seed lies outside the image.");
  Image3d<size_t> small;
  small.MakeRoom(1, 2, 1);
  ORMO_EXPECT_THROW_MSG(FloodFill(img, small, size_t(1), 0, nb2D_4), InternalException,
                        "FloodFill: The output image must have the size of the input image.");
  // The refused in-place calls must leave the image untouched; a written voxel would read 1.
  for (auto v : img) EXPECT_EQ(v, 0);
}

// ---- lines -------------------------------------------------------------------------------------

TEST(DrawLine, VoxelSetsOfTheAnalyser) {
  struct Case {
    Vector3d<size_t> a, b;
    Pts expected;
  };
  // The voxels depend on the direction: between (0, 0) and (10, 3) the line has y = 0 at x = 1 and
  // y = 2 at x = 9 going forward, but 1 and 3 coming back. Equal end points give one voxel.
  const Case cases[] = {
      {{0, 0, 0}, {10, 5, 0},
       {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}, {4, 2, 0}, {5, 2, 0}, {6, 3, 0}, {7, 3, 0},
        {8, 4, 0}, {9, 4, 0}, {10, 5, 0}}},
      {{0, 0, 0}, {10, 1, 0},
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0},
        {8, 0, 0}, {9, 0, 0}, {10, 1, 0}}},
      {{0, 0, 0}, {10, 3, 0},
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {6, 2, 0}, {7, 2, 0},
        {8, 2, 0}, {9, 2, 0}, {10, 3, 0}}},
      {{10, 3, 0}, {0, 0, 0},
       {{10, 3, 0}, {9, 3, 0}, {8, 3, 0}, {7, 2, 0}, {6, 2, 0}, {5, 2, 0}, {4, 1, 0}, {3, 1, 0},
        {2, 1, 0}, {1, 1, 0}, {0, 0, 0}}},
      {{0, 0, 0}, {3, 3, 1}, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 1}}},
      {{4, 2, 1}, {4, 2, 1}, {{4, 2, 1}}},
  };
  for (const auto& c : cases) {
    Image3d<unsigned char> img;
    img.MakeRoom(12, 6, 2);
    img.Clear();
    DrawLine(img, c.a, c.b, static_cast<unsigned char>(1));
    EXPECT_EQ(Voxels(img), c.expected) << c.a << "->" << c.b;
  }
}

TEST(DrawLineBres, VoxelSetsAndOrder) {
  // Expected is a vector, not a set, so the points must also come in order from a to b.
  struct Case {
    Vector3d<size_t> a, b;
    std::vector<Vector3d<int>> expected;
  };
  // A coordinate exactly half way stays where it is: at x = 2 the line from (0, 0) to (4, 1) still
  // has y = 0, and the reverse line still has y = 1.
  const Case cases[] = {
      {{0, 0, 0}, {10, 1, 0},
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 1, 0}, {7, 1, 0},
        {8, 1, 0}, {9, 1, 0}, {10, 1, 0}}},
      {{0, 0, 0}, {4, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 1, 0}}},
      {{4, 1, 0}, {0, 0, 0}, {{4, 1, 0}, {3, 1, 0}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}}},
      {{0, 0, 0}, {4, 3, 2}, {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 2, 1}, {4, 3, 2}}},
      {{0, 0, 0}, {3, 3, 1}, {{0, 0, 0}, {1, 1, 0}, {2, 2, 1}, {3, 3, 1}}},
      {{2, 2, 2}, {2, 2, 2}, {{2, 2, 2}}},
  };
  for (const auto& c : cases) {
    // The marker lies outside all the lines, so it shows that the points are appended and the list
    // is not cleared.
    std::list<Vector3d<int>> pts = {Vector3d<int>(-7, -7, -7)};
    DrawLineBres(pts, c.a, c.b);
    std::vector<Vector3d<int>> got(pts.begin(), pts.end());
    ASSERT_EQ(got.front(), Vector3d<int>(-7, -7, -7));  // earlier points stay in front
    got.erase(got.begin());
    EXPECT_EQ(got, c.expected) << c.a << "->" << c.b;

    Image3d<bool> img;
    img.MakeRoom(12, 6, 3);
    img.Clear();
    DrawLineBres(img, c.a, c.b, true);
    // The points of a line are distinct, so an equal count together with every expected voxel
    // being set means that no other voxel was drawn.
    size_t set = 0;
    for (bool v : img) set += v;
    EXPECT_EQ(set, c.expected.size());
    for (const auto& p : c.expected) EXPECT_TRUE(img.GetVoxel(Vector3d<size_t>(p)));
  }
}

// The line runs to x = 7 in a row of 4. Written by index alone, x = 4 would land on (0, 1), the
// voxel checked last.
TEST(DrawLineBres, PointsOutsideTheImageAreSkipped) {
  Image3d<unsigned short> img;
  img.MakeRoom(4, 4, 1);
  img.Clear();
  DrawLineBres(img, Vector3d<size_t>(0, 0, 0), Vector3d<size_t>(7, 0, 0),
               static_cast<unsigned short>(3));
  for (size_t x = 0; x < 4; ++x) EXPECT_EQ(img.GetVoxel(x, 0, 0), 3);
  EXPECT_EQ(img.GetVoxel(0, 1, 0), 0);
}

TEST(DrawCube, ClipsToTheImage) {
  Image3d<unsigned char> img;
  img.MakeRoom(10, 10, 1);
  img.Clear();
  // The box covers -2 to 1 in x and y, of which only 0 and 1 lie in the image. The offset is
  // signed so that a box can start before the origin.
  DrawCube(img, VOI<T_pair<int, size_t>>(-2, -2, 0, 4, 4, 1), static_cast<unsigned char>(1));
  EXPECT_EQ(Voxels(img), (Pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
  img.Clear();
  // This box starts beyond the width of 10, so nothing is left after clipping.
  DrawCube(img, VOI<T_pair<int, size_t>>(12, 0, 0, 3, 3, 1), static_cast<unsigned char>(1));
  EXPECT_TRUE(Voxels(img).empty());
  Image3d<bool> b;
  b.MakeRoom(3, 4, 5);
  b.Clear();
  DrawCube(b, VOI<T_pair<int, size_t>>(-1, -1, -1, 10, 10, 10), true);
  for (bool v : b) EXPECT_TRUE(v);
  b.Clear();
  // A box inside the image keeps its full size, 1 * 2 * 3 = 6 voxels. The extents differ so that
  // swapped axes would show.
  DrawCube(b, VOI<T_pair<int, size_t>>(1, 1, 1, 1, 2, 3), true);
  size_t n = 0;
  for (size_t i = 0; i < b.GetImageSize(); ++i)
    if (b.GetVoxel(i)) {
      ++n;
      EXPECT_EQ(b.GetX(i), 1u);
      EXPECT_TRUE(b.GetY(i) >= 1 && b.GetY(i) <= 2);
      EXPECT_TRUE(b.GetZ(i) >= 1 && b.GetZ(i) <= 3);
    }
  EXPECT_EQ(n, 6u);
}

// At a resolution of 1 in each axis a position in microns equals a voxel coordinate. The fraction
// is cut off, not rounded: 2.9 becomes voxel 2.
TEST(DrawLines, PairsPositionsInMicrons) {
  const Resolution one(1, 1, 1);
  Image3d<unsigned char> img(nullptr, &one);
  img.MakeRoom(10, 10, 1);
  img.Clear();
  DrawLines(img, {{2.9f, 0.2f, 0}, {2.9f, 0.2f, 0}, {7, 7, 0}}, static_cast<unsigned char>(1));
  EXPECT_EQ(Voxels(img), (Pts{{2, 0, 0}}));  // one segment, the third position ignored
  img.Clear();
  // Four positions make two separate segments. A connected path would also draw voxels between (2,
  // 0) and (0, 5).
  DrawLines(img, {{0, 0, 0}, {2, 0, 0}, {0, 5, 0}, {2, 5, 0}}, static_cast<unsigned char>(1));
  EXPECT_EQ(Voxels(img), (Pts{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 5, 0}, {1, 5, 0}, {2, 5, 0}}));
  img.Clear();
  DrawLines(img, {{-3, 1, 0}, {1, 1, 0}}, static_cast<unsigned char>(1));  // partly outside
  EXPECT_EQ(Voxels(img), (Pts{{0, 1, 0}, {1, 1, 0}}));
}

// Taking the address of an instance makes the linker need its definition, so an instance missing
// from the library breaks the build of this test.
TEST(DrawLink, EveryExportedInstance) {
  using U8 = unsigned char;
  using U16 = unsigned short;
  using C8 = RGB_generic<U8>;
  using C16 = RGB_generic<U16>;
// FloodFill is overloaded, so a cast has to name the exact signature. Each use yields two
// addresses, one for a seed given by coordinates and one for a seed given by index.
#define ORMO_FILL_(T)                                                                      \
  static_cast<void (*)(Image3d<T>&, T, size_t, size_t, size_t, const Neighbourhood&)>(    \
      &FloodFill<T>),                                                                      \
      static_cast<void (*)(Image3d<T>&, T, size_t, const Neighbourhood&)>(&FloodFill<T>)
// The same pair for the fills that write labels of type L to a second image and return a record.
#define ORMO_LABEL_(T, L)                                                                  \
  static_cast<ComponentInfo<L, T> (*)(const Image3d<T>&, Image3d<L>&, L, size_t, size_t,  \
                                      size_t, const Neighbourhood&)>(&FloodFill<T, L>),    \
      static_cast<ComponentInfo<L, T> (*)(const Image3d<T>&, Image3d<L>&, L, size_t,      \
                                          const Neighbourhood&)>(&FloodFill<T, L>)
  ormo_test::KeepAddresses(
      ORMO_FILL_(U8), ORMO_FILL_(U16), ORMO_FILL_(float), ORMO_FILL_(C8), ORMO_FILL_(C16),
      ORMO_FILL_(size_t), ORMO_FILL_(bool), ORMO_LABEL_(U8, U8), ORMO_LABEL_(U8, size_t),
      ORMO_LABEL_(U16, U8), ORMO_LABEL_(U16, U16), ORMO_LABEL_(U16, size_t),
      ORMO_LABEL_(float, size_t), ORMO_LABEL_(bool, U8), ORMO_LABEL_(bool, U16),
      ORMO_LABEL_(bool, int), ORMO_LABEL_(bool, size_t), ORMO_LABEL_(bool, bool), &DrawLine<U8>,
      &DrawLine<U16>, &DrawLine<C8>, &DrawLine<C16>, &DrawLine<bool>,
      static_cast<void (*)(Image3d<U8>&, Vector3d<size_t>, Vector3d<size_t>, U8)>(&DrawLineBres<U8>),
      static_cast<void (*)(Image3d<U16>&, Vector3d<size_t>, Vector3d<size_t>, U16)>(&DrawLineBres<U16>),
      static_cast<void (*)(Image3d<bool>&, Vector3d<size_t>, Vector3d<size_t>, bool)>(&DrawLineBres<bool>),
      static_cast<void (*)(std::list<Vector3d<int>>&, Vector3d<size_t>, Vector3d<size_t>)>(&DrawLineBres),
      &DrawCube<U8>, &DrawCube<bool>, &DrawLines<U8>, &DrawLines<U16>, &DrawLines<C8>,
      &DrawLines<C16>, &StoreToImage<U8>::StorePoint, &StoreToImage<U16>::StorePoint,
      &StoreToImage<bool>::StorePoint, &StoreToMem::StorePoint,
      &BresenhamLine<StoreToImage<U8>>, &BresenhamLine<StoreToMem>);
}
