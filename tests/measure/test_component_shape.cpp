// Marching-squares and marching-cubes estimates, exposed-face surfaces and roundness.
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "measure/component_shape.h"
#include "measure/label_window_cursor.h"
#include "measure_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::AddComponent;
using ormo_test::BoxVoxels;
using ormo_test::EmptyLabels;
using Vs = Vector3d<size_t>;

namespace {

using Labels = LabeledImage3d<size_t, bool>;
// Expected values carry 15 significant digits, far finer than the 1e-6 tolerance they are compared
// with.
const double kPi = 3.14159265358979;
const double kRoot2 = std::sqrt(2.0);

// A labelled image of that size and resolution (0: undefined) with label 1 over the voxels.
template <class L = size_t, class V = bool>
LabeledImage3d<L, V> With(Vs size, std::vector<Vs> voxels, float res = 1) {
  // The image starts without any labelled voxel, then one component is added with every voxel
  // value set to 1, so a label other than 1 is missing from the result. Some tests rely on that to
  // reach the missing-label paths.
  LabeledImage3d<L, V> li = EmptyLabels<L, V>(size.x, size.y, size.z, res);
  AddComponent<L, V>(li, L(1), voxels, V(1));
  return li;
}

// The gap at (2, 2) makes one concave corner. The three pixels expose 8 unit sides, and the two
// sides that meet in the gap are replaced by one diagonal: 8 - 2 + sqrt(2) = 6 + sqrt(2).
const std::vector<Vs> kL = {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}};  // a 2x2 square less one pixel

std::vector<Vs> CubeLessCorner() {
  std::vector<Vs> v = BoxVoxels(1, 1, 1, 2, 2, 2);
  // Each voxel of a 2x2x2 box is one of its corners, so whichever comes last can go: by symmetry
  // the surface is the same. Seven voxels remain.
  v.pop_back();
  return v;
}

TEST(ComponentShape, NumericCases) {
  // The measurement is stored as a callable and runs in the loop at the end, where a mismatch is
  // reported with the text in what.
  struct Case {
    std::string what;
    std::function<double()> measure;
    double want;
  };
  // The image is captured by value, because the temporaries built in the table are gone by the
  // time the measurement runs.
  auto mc = [](Labels li, McEstimateType t) {
    return [li, t] { return MC_Estimate(li, size_t(1), t); };
  };
  // Surface also returns the voxel count through its last argument. It is dropped here;
  // CountAndMissingLabel checks it.
  auto surface = [](Labels li) {
    return [li] {
      size_t n = 0;
      return Surface(li, size_t(1), n);
    };
  };
  // Takes voxels, size and resolution instead of an image, since Roundness is used with unsigned
  // char voxel values while the other two helpers take Labels, whose values are bool.
  auto roundness = [](std::vector<Vs> v, Vs size, float res) {
    return
        [v, size, res] { return Roundness(With<size_t, unsigned char>(size, v, res), size_t(1)); };
  };
  // A voxel of 0.5 x 0.5 x 1. Marching cubes turns it into an octahedron with half axes 0.25, 0.25
  // and 0.5: eight triangles of 0.09375 give the surface 0.75, and the volume is a quarter of the
  // unit voxel's 0.16664.
  Labels res2 = With(Vs(5, 5, 5), {{2, 2, 2}});
  res2.SetResolution(Resolution(2, 2, 1));
  // A pixel of 0.5 x 0.25, so the exposed perimeter is 2 * (0.5 + 0.25) = 1.5. Unequal x and y
  // reveal a swap of the two axes.
  Labels res24 = With(Vs(5, 5, 1), {{2, 2, 0}});
  res24.SetResolution(Resolution(2, 4, 1));
  // T is the triangle that cuts off a cell corner at the midpoints of its three edges; eight of
  // them make the sqrt(3) of a single voxel. ex is the slanted strip of unit length along an edge
  // of the cube.
  const double T = 0.5 * std::sqrt(3 * 0.0625), ex = std::sqrt(0.5);
  // A lone voxel's volume is 8 * 0.02083 = 0.16664, not 1/6: the weight is a rounded decimal, and
  // 1/6 would miss the tolerance. The 2x2x2 cube adds 12 edge cells of 0.125, 6 face cells of 0.5
  // and one full cell, giving 5.66664. An undefined resolution counts as 10 voxels per micron,
  // hence 0.16664 / 1000 and 6 / 100. Roundness is 36 pi V^2 / S^3 in 3D and 4 pi A / P^2 in 2D,
  // so an equal resolution on all axes cancels out.
  const Case cases[] = {
      // marching squares and cubes
      {"mc missing label",
       [] {
         // A missing label gives 0 here, whereas Surface and Roundness throw for it.
         return MC_Estimate(With(Vs(4, 4, 4), {{1, 1, 1}}), size_t(2), MC_SURFACE);
       },
       0},
      {"mc one voxel wide image", mc(With(Vs(1, 6, 6), {{0, 2, 2}}), MC_VOLUME), 0},
      {"mc one voxel high image", mc(With(Vs(6, 1, 1), {{2, 0, 0}}), MC_SURFACE), 0},
      {"mc voxel surface", mc(With(Vs(5, 5, 5), {{2, 2, 2}}), MC_SURFACE), std::sqrt(3.0)},
      {"mc voxel volume", mc(With(Vs(5, 5, 5), {{2, 2, 2}}), MC_VOLUME), 0.16664},
      {"mc pixel perimeter", mc(With(Vs(5, 5, 1), {{2, 2, 0}}), MC_SURFACE), 4 * std::sqrt(0.5)},
      {"mc pixel area", mc(With(Vs(5, 5, 1), {{2, 2, 0}}), MC_VOLUME), 0.5},
      {"mc square perimeter", mc(With(Vs(5, 5, 1), BoxVoxels(1, 1, 0, 2, 2, 1)), MC_SURFACE),
       4 * std::sqrt(0.5) + 4},
      {"mc square area", mc(With(Vs(5, 5, 1), BoxVoxels(1, 1, 0, 2, 2, 1)), MC_VOLUME), 3.5},
      {"mc cube surface", mc(With(Vs(5, 5, 5), BoxVoxels(1, 1, 1, 2, 2, 2)), MC_SURFACE),
       8 * T + 12 * ex + 6 * 4 * 0.25},
      {"mc cube volume", mc(With(Vs(5, 5, 5), BoxVoxels(1, 1, 1, 2, 2, 2)), MC_VOLUME), 5.66664},
      {"mc voxel surface at (2, 2, 1)", mc(res2, MC_SURFACE), 0.75},
      {"mc voxel volume at (2, 2, 1)", mc(res2, MC_VOLUME), 0.04166},
      {"mc undefined resolution", mc(With(Vs(5, 5, 5), {{2, 2, 2}}, 0), MC_VOLUME), 0.00016664},
      {"mc corner voxel", mc(With(Vs(5, 5, 5), {{0, 0, 0}}), MC_VOLUME), 0.16664},
      {"mc one slice of a volume uses the 3D tables",
       mc(With(Vs(5, 5, 3), {{2, 2, 1}}), MC_SURFACE), std::sqrt(3.0)},
      {"mc any other type selects volume", mc(With(Vs(5, 5, 5), {{2, 2, 2}}), McEstimateType(7)),
       0.16664},
      // exposed-face surface
      {"surface voxel", surface(With(Vs(5, 5, 5), {{2, 2, 2}})), 6},
      {"perimeter pixel", surface(With(Vs(5, 5, 1), {{2, 2, 0}})), 4},
      {"perimeter pixel at (2, 4, 1)", surface(res24), 1.5},
      {"perimeter L", surface(With(Vs(5, 5, 1), kL)), 6 + kRoot2},
      {"perimeter square", surface(With(Vs(5, 5, 1), BoxVoxels(1, 1, 0, 2, 2, 1))), 8},
      {"surface L one slice thick", surface(With(Vs(5, 5, 3), {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}})),
       12 + kRoot2},
      {"surface cube", surface(With(Vs(5, 5, 5), BoxVoxels(1, 1, 1, 2, 2, 2))), 24},
      {"surface cube less a corner", surface(With(Vs(5, 5, 5), CubeLessCorner())),
       21 + 1.5 * kRoot2},
      {"surface undefined resolution", surface(With(Vs(5, 5, 5), {{2, 2, 2}}, 0)), 0.06},
      {"perimeter last two columns", surface(With(Vs(6, 3, 1), {{4, 1, 0}, {5, 1, 0}})), 6},
      {"perimeter first two columns", surface(With(Vs(6, 3, 1), {{0, 1, 0}, {1, 1, 0}})), 6},
      {"surface at the image corner", surface(With(Vs(3, 3, 3), {{0, 0, 0}})), 6},
      // roundness
      {"roundness voxel", roundness({{2, 2, 2}}, Vs(5, 5, 5), 1), kPi / 6},
      {"roundness pixel", roundness({{2, 2, 0}}, Vs(5, 5, 1), 1), kPi / 4},
      {"roundness square", roundness(BoxVoxels(1, 1, 0, 2, 2, 1), Vs(5, 5, 1), 1), kPi / 4},
      {"roundness L", roundness(kL, Vs(5, 5, 1), 1), 12 * kPi / ((6 + kRoot2) * (6 + kRoot2))},
      {"roundness L at 3 voxels per micron", roundness(kL, Vs(5, 5, 1), 3),
       12 * kPi / ((6 + kRoot2) * (6 + kRoot2))},
      {"roundness L undefined resolution", roundness(kL, Vs(5, 5, 1), 0),
       12 * kPi / ((6 + kRoot2) * (6 + kRoot2))},
      {"roundness cube at 0.5 voxels per micron",
       roundness(BoxVoxels(1, 1, 1, 2, 2, 2), Vs(5, 5, 5), 0.5f), 36 * kPi * 64 / (24.0 * 24 * 24)},
  };
  // The tolerance is relative for expected values above 1 and stays at 1e-6 below that: 24 may be
  // off by 2.4e-5.
  for (const Case& c : cases)
    EXPECT_NEAR(c.measure(), c.want, 1e-6 * std::max(1.0, c.want)) << c.what;
}

TEST(Surface, CountAndMissingLabel) {
  Labels li = With(Vs(5, 5, 5), CubeLessCorner());
  // The starting value 99 shows that a successful call overwrites the count rather than adding to
  // it, and that a call that throws leaves it alone.
  size_t n = 99;
  Surface(li, size_t(1), n);
  EXPECT_EQ(n, 7u);
  n = 99;
  ORMO_EXPECT_THROW_MSG(Surface(li, size_t(2), n), InternalException,
                        "LabeledImage3d: No such label.");
  EXPECT_EQ(n, 99u);
  ORMO_EXPECT_THROW_MSG(Roundness(With<size_t, unsigned char>(Vs(3, 3, 3), {{1, 1, 1}}), size_t(2)),
                        InternalException, "LabeledImage3d: No such label.");
}

// Window offsets in the cursor's entry order, and the concave configurations, written out here
// so that the cursor is checked against an independent reading of the image.
const int kOffsets[27][3] = {
    {0, 0, 0},   {-1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0},  {1, -1, 0},   {1, 0, 0},
    {1, 1, 0},   {0, 1, 0},  {0, 0, -1}, {-1, 1, -1}, {-1, 0, -1}, {-1, -1, -1}, {0, -1, -1},
    {1, -1, -1}, {1, 0, -1}, {1, 1, -1}, {0, 1, -1},  {0, 0, 1},   {-1, 1, 1},   {-1, 0, 1},
    {-1, -1, 1}, {0, -1, 1}, {1, -1, 1}, {1, 0, 1},   {1, 1, 1},   {0, 1, 1}};
// In each set the first entry is the diagonal neighbour and the other two are the face neighbours
// beside it. The edge is concave when the diagonal differs and both face neighbours match the
// centre. In {1, 2, 8}, (-1, 1) differs while (-1, 0) and (0, 1) match.
const std::vector<std::vector<int>> kXY = {{1, 2, 8}, {3, 2, 4}, {5, 4, 6}, {7, 6, 8}};
const std::vector<std::vector<int>> kXZ = {{11, 2, 9}, {15, 6, 9}, {20, 2, 18}, {24, 6, 18}};
const std::vector<std::vector<int>> kYZ = {{13, 4, 9}, {17, 8, 9}, {22, 4, 18}, {26, 8, 18}};
// Here the first entry is a corner of the 3x3x3 window and the other three are the edge neighbours
// next to it. The face neighbours are not part of the test.
const std::vector<std::vector<int>> kCorner = {{10, 1, 17, 11}, {12, 3, 11, 13}, {14, 5, 13, 15},
                                               {16, 7, 15, 17}, {19, 1, 26, 20}, {21, 3, 20, 22},
                                               {23, 5, 22, 24}, {25, 7, 24, 26}};

// What the cursor at (x, y, z) must see: differs[k] and the seven counts, read voxel by voxel.
template <class L>
struct Seen {
  // Entry 0 is the centre itself and stays false. For a one-slice image entries 9 to 26 are not
  // filled, so they stay false too.
  bool differs[27] = {};
  unsigned faces_x = 0, faces_y = 0, faces_z = 0, xy = 0, xz = 0, yz = 0, corners = 0;
};
template <class L>
Seen<L> Look(const Image3d<L>& img, size_t x, size_t y, size_t z) {
  Seen<L> s;
  const bool is3d = img.GetSizeZ() > 1;
  const L centre = img.GetVoxel(x, y, z);
  // The first nine offsets lie in the voxel's own slice, so a one-slice image needs only those.
  for (int k = 0; k < (is3d ? 27 : 9); ++k) {
    // Signed arithmetic is needed because an offset of -1 from coordinate 0 must become negative;
    // in size_t it would wrap to a huge value.
    const long long a = static_cast<long long>(x) + kOffsets[k][0],
                    b = static_cast<long long>(y) + kOffsets[k][1],
                    c = static_cast<long long>(z) + kOffsets[k][2];
    const bool inside = a >= 0 && b >= 0 && c >= 0 && a < static_cast<long long>(img.GetSizeX()) &&
                        b < static_cast<long long>(img.GetSizeY()) &&
                        c < static_cast<long long>(img.GetSizeZ());
    // A neighbour outside the image counts as different, so a component touching the border has
    // exposed faces there. The inside test has to come first, as it keeps GetVoxel from being
    // called with wrapped coordinates.
    s.differs[k] = !inside || !(img.GetVoxel(static_cast<size_t>(a), static_cast<size_t>(b),
                                             static_cast<size_t>(c)) == centre);
  }
  auto concave = [&s](const std::vector<std::vector<int>>& sets) {
    unsigned n = 0;
    for (const auto& set : sets) {
      bool c = s.differs[set[0]];
      // A single neighbour that differs rules the configuration out: the surface is cut diagonally
      // only where the gap is walled in by the component.
      for (size_t j = 1; j < set.size(); ++j) c = c && !s.differs[set[j]];
      n += c ? 1 : 0;
    }
    return n;
  };
  s.faces_x = s.differs[2] + s.differs[6];
  s.faces_y = s.differs[4] + s.differs[8];
  s.xy = concave(kXY);
  // In one slice the out-of-plane counts keep their zeros; otherwise the missing slices above and
  // below would add two faces to each pixel.
  if (is3d) {
    s.faces_z = s.differs[9] + s.differs[18];
    s.xz = concave(kXZ);
    s.yz = concave(kYZ);
    s.corners = concave(kCorner);
  }
  return s;
}

template <class L>
Image3d<L> RandomLabels(size_t x, size_t y, size_t z, unsigned seed) {
  Image3d<L> img;
  img.MakeRoom(x, y, z);
  std::mt19937 rng(seed);
  // Zero comes up one time in three. The values stay 0 and 1 so the same generator also serves
  // bool labels, and the fixed seed makes a failure repeatable.
  for (size_t i = 0; i < img.GetImageSize(); ++i)
    img.begin()[i] = static_cast<L>(std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? 0 : 1);
  return img;
}

// Moves forward by small steps (within and past a run, across row and slice ends), backwards,
// in place and by long jumps; after every move the window shows what the image holds there.
template <class L>
void CheckCursorWalk(const Image3d<L>& img, unsigned seed) {
  std::mt19937 rng(seed);
  const size_t n = img.GetImageSize();
  // One cursor is kept for the whole walk, so whatever state it carries from one position to the
  // next is tested as well as the position itself.
  LabelWindowCursor<L> cursor(img, 0, 0, 0);
  size_t i = 0;
  for (int step = 0; step < 400; ++step) {
    // Six draws in ten step forward by 0 to 5 voxels, two jump anywhere, and two go back by 3, or
    // to the last voxel when fewer than 3 precede.
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind < 6)
      i = std::min(n - 1, i + static_cast<size_t>(kind));  // 0 to 5 forward
    else if (kind < 8)
      i = std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    else
      i = i >= 3 ? i - 3 : n - 1;
    // Turns the linear index into coordinates with x running fastest. In a 5 x 7 x 3 image, 41
    // gives x = 1, y = 8 % 7 = 1 and z = 41 / 35 = 1.
    const size_t x = i % img.GetSizeX(), y = i / img.GetSizeX() % img.GetSizeY(),
                 z = i / (img.GetSizeX() * img.GetSizeY());
    cursor.MoveTo(x, y, z);
    const Seen<L> want = Look(img, x, y, z);
    const std::string at = "at " + std::to_string(x) + "," + std::to_string(y) + "," +
                           std::to_string(z) + " step " + std::to_string(step);
    // A failing ASSERT leaves this helper only, so one bad position does not flood the log and the
    // caller goes on with its next image.
    for (int k = 0; k < (img.GetSizeZ() > 1 ? 27 : 9); ++k)
      ASSERT_EQ(cursor.Differs(k), want.differs[k]) << at << " entry " << k;
    ASSERT_EQ(cursor.CountFacesX(), want.faces_x) << at;
    ASSERT_EQ(cursor.CountFacesY(), want.faces_y) << at;
    ASSERT_EQ(cursor.CountFacesZ(), want.faces_z) << at;
    ASSERT_EQ(cursor.CountConcaveEdgesXY(), want.xy) << at;
    ASSERT_EQ(cursor.CountConcaveEdgesXZ(), want.xz) << at;
    ASSERT_EQ(cursor.CountConcaveEdgesYZ(), want.yz) << at;
    ASSERT_EQ(cursor.CountConcaveCorners(), want.corners) << at;
  }
}

TEST(LabelWindowCursor, EveryMoveShowsTheImageAroundTheVoxel) {
  // The shapes cover a volume, a single slice, an image one voxel wide, a single row, and a volume
  // of two slices, where each voxel has a z neighbour outside.
  const Vs sizes[] = {{5, 7, 3}, {6, 4, 1}, {1, 5, 4}, {4, 1, 1}, {3, 3, 2}};
  unsigned seed = 1;
  for (const Vs& s : sizes) {
    CheckCursorWalk(RandomLabels<size_t>(s.x, s.y, s.z, seed), seed);
    CheckCursorWalk(RandomLabels<unsigned short>(s.x, s.y, s.z, seed + 100), seed);
    CheckCursorWalk(RandomLabels<bool>(s.x, s.y, s.z, seed + 200), seed);
    ++seed;
  }
}

TEST(LabelWindowCursor, OneSliceWindowAndItsBorders) {
  // A pixel alone in the corner of a one-slice image: every entry outside or background differs,
  // the out-of-plane counts are 0.
  Image3d<size_t> img;
  img.MakeRoom(3, 3, 1);
  img.Clear();
  img.SetVoxel(0, 0, 0, 1);
  LabelWindowCursor<size_t> c(img, 0, 0, 0);
  for (int k = 1; k < 9; ++k) EXPECT_TRUE(c.Differs(k)) << k;
  EXPECT_FALSE(c.Differs(0));
  // The left neighbour is outside the image and the right one is background, so both count.
  EXPECT_EQ(c.CountFacesX(), 2);
  EXPECT_EQ(c.CountFacesY(), 2);
  EXPECT_EQ(c.CountFacesZ(), 0);
  // The diagonals differ, but so do the face neighbours, so no edge is concave.
  EXPECT_EQ(c.CountConcaveEdgesXY(), 0);
  EXPECT_EQ(c.CountConcaveCorners(), 0);
  // The window follows the value of the voxel it moves to.
  c.MoveTo(1, 0, 0);
  // The centre is now background: the labelled pixel on its left differs, and the background pixel
  // on its right matches.
  EXPECT_TRUE(c.Differs(2));
  EXPECT_FALSE(c.Differs(6));
  // x = 3 is the first column past a width of 3, so the constructor has to refuse it.
  ORMO_EXPECT_THROW_MSG(LabelWindowCursor<size_t>(img, 3, 0, 0), InternalException,
                        "LabelWindowCursor: position outside the image.");
}

// The cursor points into its image, so a temporary must not compile.
static_assert(std::is_constructible_v<LabelWindowCursor<size_t>, const Image3d<size_t>&, size_t,
                                      size_t, size_t>);
static_assert(!std::is_constructible_v<LabelWindowCursor<size_t>, Image3d<size_t>, size_t, size_t,
                                       size_t>);
// A const temporary is checked separately, because refusing only non-const ones would still let it
// bind to a const reference.
static_assert(!std::is_constructible_v<LabelWindowCursor<bool>, const Image3d<bool>&&, size_t,
                                       size_t, size_t>);

// The surface read voxel by voxel, in the same arithmetic; Surface must give the same bits.
template <class L, class V>
double SurfaceByHand(const LabeledImage3d<L, V>& li, L label, size_t& count) {
  const bool is3d = li.GetSizeZ() >= 2;
  Vector3d<float> r = li.GetResolution().GetRes();
  if (!li.GetResolution().IsDefined()) r = Vector3d<float>(10.f);
  // For one slice dz is 1, so the x and y face areas become plain side lengths and the result is a
  // perimeter.
  const double dx = 1.0 / static_cast<double>(r.x), dy = 1.0 / static_cast<double>(r.y),
               dz = is3d ? 1.0 / static_cast<double>(r.z) : 1.0;
  const double axy = dx * dy, axz = dx * dz, ayz = dy * dz;
  // Each diag value is the area of the slanted strip that replaces the two faces meeting at a
  // concave edge; its suffix names the axis the edge runs along.
  const double diag_z = dz * std::sqrt(dx * dx + dy * dy),
               diag_y = dy * std::sqrt(dx * dx + dz * dz),
               diag_x = dx * std::sqrt(dy * dy + dz * dz);
  // Events are counted as integers and turned into an area once at the end, so the scan order
  // cannot affect rounding.
  size_t nz = 0, ny = 0, nx = 0, nxy = 0, nxz = 0, nyz = 0, nc = 0;
  count = 0;
  for (size_t z = 0; z < li.GetSizeZ(); ++z)
    for (size_t y = 0; y < li.GetSizeY(); ++y)
      for (size_t x = 0; x < li.GetSizeX(); ++x) {
        if (!(li.GetVoxel(x, y, z) == label)) continue;
        ++count;
        const Seen<L> s = Look<L>(li, x, y, z);
        nz += s.faces_z;
        ny += s.faces_y;
        nx += s.faces_x;
        nxy += s.xy;
        nxz += s.xz;
        nyz += s.yz;
        nc += s.corners;
      }
  auto d = [](size_t v) { return static_cast<double>(v); };
  // Each concave edge swaps two faces for a strip, and the corner term corrects the overlap where
  // three strips meet. At unit resolution the cube less a corner has 24 faces, three concave edges
  // and one concave corner: 24 + 3 * (sqrt(2) - 2) + (3 - 1.5 * sqrt(2)) = 21 + 1.5 * sqrt(2).
  // Regrouping the terms could change the last bits, which the caller compares.
  return d(nz) * axy + d(ny) * axz + d(nx) * ayz + d(nxy) * (diag_z - axz - ayz) +
         d(nxz) * (diag_y - axy - ayz) + d(nyz) * (diag_x - axy - axz) +
         d(nc) * ((axy + axz + ayz) - (diag_x + diag_y + diag_z) / 2);
}

template <class L, class V>
void CheckSurfaceBits(Vs size, unsigned seed, const Resolution& res) {
  const Image3d<L> labels = RandomLabels<L>(size.x, size.y, size.z, seed);
  LabeledImage3d<L, V> li = EmptyLabels<L, V>(size.x, size.y, size.z, 0);
  std::vector<Vs> voxels[2];
  for (size_t z = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y)
      for (size_t x = 0; x < size.x; ++x)
        voxels[labels.GetVoxel(x, y, z) ? 1 : 0].push_back(Vs(x, y, z));
  // Label 1 over the ones; for a wide label type the zeros become label 2, so that the
  // component touches another label as well as the background.
  AddComponent<L, V>(li, L(1), voxels[1], V(1));
  // With bool labels L(2) would convert to true, the same label as the ones, so the zeros are left
  // as background.
  if (!std::is_same<L, bool>::value) AddComponent<L, V>(li, L(2), voxels[0], V(1));
  li.SetResolution(res);
  // For bool both entries are label 1, so the same component is simply checked twice.
  for (L label : {L(1), L(std::is_same<L, bool>::value ? 1 : 2)}) {
    size_t n = 0, want_n = 0;
    const double got = Surface(li, label, n), want = SurfaceByHand(li, label, want_n);
    // Exact equality is intended: both sides should perform the same floating-point operations in
    // the same order.
    EXPECT_EQ(got, want) << size << " seed " << seed;
    EXPECT_EQ(n, want_n) << size << " seed " << seed;
  }
}

TEST(Surface, SameBitsAsAVoxelByVoxelReading) {
  const Vs sizes[] = {{5, 7, 3}, {9, 6, 1}, {1, 6, 5}, {7, 1, 4}, {8, 8, 8}};
  // The default-constructed resolution is undefined and exercises the fallback of 10 voxels per
  // micron.
  const Resolution resolutions[] = {Resolution(1, 1, 1), Resolution(2, 3, 0.5f), Resolution()};
  unsigned seed = 11;
  for (const Vs& s : sizes)
    for (const Resolution& r : resolutions) {
      CheckSurfaceBits<size_t, unsigned char>(s, seed, r);
      CheckSurfaceBits<unsigned short, bool>(s, seed + 1, r);
      CheckSurfaceBits<bool, bool>(s, seed + 2, r);
      // Each pass uses three consecutive seeds, one per label type, so the next pass starts on
      // fresh images.
      seed += 3;
    }
}

TEST(RoundnessFactor, CubeAroundItsMiddle) {
  LabeledImage3d<unsigned short, bool> cube =
      With<unsigned short, bool>(Vs(7, 7, 7), BoxVoxels(2, 2, 2, 3, 3, 3));
  const Vector3d<float> middle(3, 3, 3);
  EXPECT_NEAR(RoundnessFactor(cube, static_cast<unsigned short>(1), middle, 27), 1.0233341, 1e-6);
  EXPECT_NEAR(MC_Estimate(cube, static_cast<unsigned short>(1), MC_VOLUME), 23.16664, 1e-9);
  // A volume of -1 makes the function use the marching-cubes volume checked above. The two
  // expected factors differ by 1.052366, the cube root of 27 / 23.16664.
  EXPECT_NEAR(RoundnessFactor(cube, static_cast<unsigned short>(1), middle, -1), 0.9724125, 1e-6);
  // A missing label is reported as -1, not by an exception.
  EXPECT_EQ(RoundnessFactor(cube, static_cast<unsigned short>(2), middle, 27), -1);
  LabeledImage3d<unsigned short, bool> one = With<unsigned short, bool>(Vs(4, 4, 4), {{1, 2, 3}});
  // A single voxel gives 1 even with a far-off centre and an absurd volume.
  EXPECT_EQ(RoundnessFactor(one, static_cast<unsigned short>(1), Vector3d<float>(50, 0, 0), 1e6),
            1);
}

TEST(MarchingCubes, EachWeightTableListsEveryCodeOnce) {
  for (bool surface : {true, false}) {
    // A code has one bit for each of the eight corners of a cell, hence 256 codes. A count of 0
    // would mean a code without a weight, and 2 a code listed in two classes.
    std::vector<int> seen(256, 0);
    const size_t classes = surface ? SurfaceWeightClasses() : VolumeWeightClasses();
    EXPECT_EQ(classes, surface ? 25u : 18u);
    for (size_t k = 0; k < classes; ++k)
      for (int code : surface ? SurfaceWeightCodes(k) : VolumeWeightCodes(k)) ++seen[code];
    for (int code = 0; code < 256; ++code) EXPECT_EQ(seen[code], 1) << surface << " code " << code;
  }
  // Every entry is written, and a cell of the whole label weighs a whole voxel.
  double table[256];
  // The fill of -1 marks unwritten entries: a minimum of exactly 0 shows that none is left.
  std::fill(table, table + 256, -1.0);
  InitVolumeWeights3D(Vector3d<float>(1, 1, 1), table);
  EXPECT_EQ(*std::min_element(table, table + 256), 0);
  EXPECT_EQ(table[255], 1);
  std::fill(table, table + 256, -1.0);
  InitSurfaceWeights3D(Vector3d<float>(1, 2, 3), table);
  EXPECT_EQ(*std::min_element(table, table + 256), 0);
  // Code 0 is a cell with no corner in the label, so no surface passes through it.
  EXPECT_EQ(table[0], 0);
}

TEST(MarchingCubes, LargeBallsAndDiscsApproachTheirVolumeAndArea) {
  for (const double r : {6.0, 14.0}) {
    // Leaves two empty voxels on each side: for r = 6 the image is 17 wide, its centre is 8 and
    // the ball spans 2 to 14.
    const size_t n = static_cast<size_t>(2 * r + 5);
    std::vector<Vs> ball, disc;
    for (const Vs& p : BoxVoxels(0, 0, 0, n, n, n)) {
      const double dx = p.x - (n - 1) / 2.0, dy = p.y - (n - 1) / 2.0, dz = p.z - (n - 1) / 2.0;
      if (dx * dx + dy * dy + dz * dz <= r * r) ball.push_back(p);
      if (p.z == 0 && dx * dx + dy * dy <= r * r) disc.push_back(Vs(p.x, p.y, 0));
    }
    const double v = MC_Estimate(With(Vs(n, n, n), ball, 2), size_t(1), MC_VOLUME);
    const double a = MC_Estimate(With(Vs(n, n, 1), disc, 2), size_t(1), MC_VOLUME);
    // At 2 voxels per micron a voxel has volume 1/8 and a pixel area 1/4, which scales the
    // formulas given in voxel units.
    const double want_v = 4.0 / 3.0 * kPi * r * r * r / 8, want_a = kPi * r * r / 4;
    // The error shrinks as the ball grows.
    EXPECT_NEAR(v / want_v, 1, r < 10 ? 0.05 : 0.02) << r;
    EXPECT_NEAR(a / want_a, 1, r < 10 ? 0.05 : 0.02) << r;
  }
}

TEST(ComponentShape, LinkEveryInstance) {
  using U8 = unsigned char;
  using U16 = unsigned short;
  // Taking the addresses forces the linker to find each listed template instance, so a missing
  // explicit instantiation fails the build.
  ormo_test::KeepAddresses(&MC_Estimate<U16, U16>, &MC_Estimate<U16, bool>,
                           &MC_Estimate<size_t, bool>, &Surface<U16, bool>, &Surface<size_t, U8>,
                           &Surface<size_t, bool>, &Surface<bool, bool>, &Roundness<size_t, U8>,
                           &RoundnessFactor<U16, bool>, &InitPerimeterWeights2D, &InitAreaWeights2D,
                           &InitSurfaceWeights3D, &InitVolumeWeights3D);
// The macro is applied to each label type in the cursor's type list, so a type added to that list
// is covered here without further edits.
#define ORMO_LINK_CURSOR_(L)                                                                  \
  ormo_test::KeepAddresses(                                                                   \
      &LabelWindowCursor<L>::MoveTo, &LabelWindowCursor<L>::CountFacesX,                      \
      &LabelWindowCursor<L>::CountFacesY, &LabelWindowCursor<L>::CountFacesZ,                 \
      &LabelWindowCursor<L>::CountConcaveEdgesXY, &LabelWindowCursor<L>::CountConcaveEdgesXZ, \
      &LabelWindowCursor<L>::CountConcaveEdgesYZ, &LabelWindowCursor<L>::CountConcaveCorners);
  ORMO_LABEL_WINDOW_CURSOR_TYPES(ORMO_LINK_CURSOR_)
#undef ORMO_LINK_CURSOR_
}

}  // namespace
