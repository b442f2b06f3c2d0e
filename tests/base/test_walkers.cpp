/*
 * Checks the two neighbour walkers, which turn a voxel index and a list of offsets into the
 * indices of the neighbours. One adds the offsets blindly; the other drops neighbours outside the
 * image and is tested with and without its table. Walk collects a whole traversal through Begin,
 * Valid and Next, and Reference computes the expected list from coordinates, so order is compared
 * as well as content. Both constructors have to refuse an empty neighbourhood.
 */
#include <string>
#include <type_traits>
#include <vector>

#include "exceptions.h"
#include "base/neighbourhood.h"
#include "test_util.h"
#include "base/walkers.h"

namespace {

using ormo::Neighbourhood;
using ormo::NeighbourhoodWalker;
using ormo::NeighbourhoodWalkerU;
using V = ormo::Vector3d<int>;
using S = ormo::Vector3d<size_t>;
using Indices = std::vector<size_t>;

static_assert(!std::is_copy_constructible_v<NeighbourhoodWalker> &&
              !std::is_copy_assignable_v<NeighbourhoodWalker>);
static_assert(!std::is_copy_constructible_v<NeighbourhoodWalkerU> &&
              !std::is_copy_assignable_v<NeighbourhoodWalkerU>);

Neighbourhood Make(const std::vector<V>& l) {
  Neighbourhood nb;
  nb.offset = l;
  return nb;
}

// Begin restarts the walker at the given voxel, so one walker serves many calls. It is left
// exhausted, with Valid false.
template <class W>
Indices Walk(W& w, size_t index) {
  Indices r;
  for (w.Begin(index); w.Valid(); w.Next()) r.push_back(w.GetIndex());
  return r;
}

// The neighbours of (x, y, z) inside the image, in neighbourhood order, from coordinates.
Indices Reference(const S& size, const Neighbourhood& nb, size_t index) {
  // Signed arithmetic lets x + o.x go below zero, where unsigned values would wrap to a huge
  // coordinate.
  const long long sx = size.x, sy = size.y, sz = size.z;
  // Undoes index = x + sx * (y + sy * z): with size (5, 7, 3), index 48 gives x = 3, y = 9 % 7 = 2
  // and z = 9 / 7 = 1.
  const long long x = index % size.x, y = index / size.x % size.y, z = index / size.x / size.y;
  Indices r;
  for (const V& o : nb.offset) {
    const long long nx = x + o.x, ny = y + o.y, nz = z + o.z;
    if (nx >= 0 && ny >= 0 && nz >= 0 && nx < sx && ny < sy && nz < sz)
      r.push_back(static_cast<size_t>(nx + sx * (ny + sy * nz)));
  }
  return r;
}

TEST(NeighbourhoodWalkerU, WalksAllOffsetsWithoutBorderChecks) {
  NeighbourhoodWalkerU w(S(10, 10, 1), ormo::nb2D_4);
  EXPECT_FALSE(w.Valid());  // before the first Begin
  EXPECT_EQ(Walk(w, 55), (Indices{56, 65, 54, 45}));
  EXPECT_FALSE(w.Valid());
  // Past the border it simply adds: the caller pads.
  EXPECT_EQ(Walk(w, 10), (Indices{11, 20, 9, 0}));
}

TEST(NeighbourhoodWalkers, OffsetsAreSixtyFourBit) {
  // One slice of 2^32 voxels: a z step would wrap to 0 in 32 bits.
  const S size(65536, 65536, 3);
  const size_t slice = size_t(1) << 32;
  const Neighbourhood nb = Make({{0, 0, 1}, {0, 0, -1}, {-1, -1, 0}});
  NeighbourhoodWalkerU u(size, nb);
  // slice + 65537 is voxel (1, 1, 1); one step back in both x and y subtracts 65537 and lands on
  // slice.
  EXPECT_EQ(Walk(u, slice + 65537), (Indices{2 * slice + 65537, 65537, slice}));
  // The walkers get just the size, so no voxels are allocated. The table is off: one entry per
  // voxel would mean 3 * 2^32 entries.
  NeighbourhoodWalker w(size, nb, false);
  EXPECT_EQ(Walk(w, 0), (Indices{slice}));
  EXPECT_EQ(Walk(w, 2 * slice + 65537), (Indices{slice + 65537, 2 * slice}));
}

class NeighbourhoodWalkerTable : public ::testing::TestWithParam<bool> {};

TEST_P(NeighbourhoodWalkerTable, CornersEdgesAndInterior) {
  NeighbourhoodWalker w(S(10, 10, 1), ormo::nb2D_8, GetParam());
  EXPECT_EQ(Walk(w, 0), (Indices{1, 10, 11}));
  // Voxel 9 ends the first row. 9 + 1 = 10 is a valid index but belongs to the next row, so it has
  // to be missing.
  EXPECT_EQ(Walk(w, 9), (Indices{19, 8, 18}));
  EXPECT_EQ(Walk(w, 99), (Indices{98, 89, 88}));
  EXPECT_EQ(Walk(w, 5), (Indices{6, 15, 4, 16, 14}));
  EXPECT_EQ(Walk(w, 55), (Indices{56, 65, 54, 45, 66, 64, 46, 44}));
  EXPECT_FALSE(w.Valid());
}

TEST_P(NeighbourhoodWalkerTable, AgreesWithCoordinateReferenceEverywhere) {
  struct Row {
    const char* what;
    S size;
    Neighbourhood nb;
  };
  // The rows include images thinner than the neighbourhood, the zero offset, repeated offsets and
  // steps longer than the image, where a summed index can look valid although the coordinates are
  // outside.
  const Row rows[] = {
      {"nb3D_26", S(5, 7, 3), ormo::nb3D_26},
      {"nb3D_o18", S(5, 7, 3), ormo::nb3D_o18},
      {"nb3D_6 on one slice", S(4, 4, 1), ormo::nb3D_6},
      {"nb3D_o6 on one slice", S(4, 4, 1), ormo::nb3D_o6},
      {"ellipsoid 2,1,1", S(5, 7, 3), Neighbourhood(2, 1, 1)},
      {"one-sided, uneven", S(5, 7, 3), Make({{2, 0, 0}, {-1, 1, -1}, {0, 0, 0}, {0, -3, 2}})},
      {"step 0,0,-2", S(3, 2, 6), Neighbourhood(V(0, 0, -2), 3)},
      {"duplicates", S(3, 3, 3), Make({{1, 0, 0}, {1, 0, 0}, {0, 0, 0}})},
      {"1xNx1 column", S(1, 9, 1), ormo::nb3D_o26},
      {"reach beyond the image", S(3, 2, 2), Make({{4, 0, 0}, {0, -1, 1}, {-3, 0, 0}})},
  };
  for (const Row& r : rows) {
    NeighbourhoodWalker w(r.size, r.nb, GetParam());
    const size_t n = r.size.x * r.size.y * r.size.z;
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(Walk(w, i), Reference(r.size, r.nb, i)) << r.what << ", voxel " << i;
  }
}

TEST_P(NeighbourhoodWalkerTable, VoxelWithoutNeighbourInsideIsExhaustedAtOnce) {
  NeighbourhoodWalker w(S(2, 1, 1), Make({{2, 0, 0}}), GetParam());
  // From 0 and 1 the only offset leads to x = 2 and x = 3, both outside, so Begin alone must end
  // the walk.
  for (size_t i : {0, 1}) {
    w.Begin(i);
    EXPECT_FALSE(w.Valid());
    NeighbourhoodWalker::State s;
    w.SaveState(s);
    EXPECT_EQ(s.list, nullptr);
    EXPECT_EQ(s.count, 0u);
  }
  // A far offset does not blow up the table and never lands inside.
  NeighbourhoodWalker far(S(3, 1, 1), Make({{1000000000, 0, 0}, {1, 0, 0}}), GetParam());
  EXPECT_EQ(Walk(far, 0), (Indices{1}));
  EXPECT_EQ(Walk(far, 2), Indices{});
}

TEST_P(NeighbourhoodWalkerTable, SaveAndLoadStateResumeAnInterruptedWalk) {
  NeighbourhoodWalker w(S(10, 10, 1), ormo::nb2D_8, GetParam());
  w.Begin(55);
  w.Next();
  w.Next();
  ASSERT_EQ(w.GetIndex(), 54u);
  NeighbourhoodWalker::State s;
  w.SaveState(s);
  // This walk leaves the walker exhausted at voxel 0, so the rest can come only from the saved
  // state. It resumes with 54, the neighbour that was current when saving, not with the one after
  // it.
  EXPECT_EQ(Walk(w, 0), (Indices{1, 10, 11}));  // another voxel in between
  w.LoadState(s);
  Indices rest;
  for (; w.Valid(); w.Next()) rest.push_back(w.GetIndex());
  EXPECT_EQ(rest, (Indices{54, 45, 66, 64, 46, 44}));
}

INSTANTIATE_TEST_SUITE_P(PerVoxelTable, NeighbourhoodWalkerTable, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "With" : "Without"; });

// The reporter's text for the empty-neighbourhood check; the file and line are not pinned.
void ExpectEmptyRefusal(const std::function<void()>& construct, const std::string& function) {
  // An exception of another type is not caught here and fails the test in the framework.
  try {
    construct();
    ADD_FAILURE() << "no exception for " << function;
  } catch (const ormo::InternalException& e) {
    EXPECT_TRUE(ormo_test::MatchesReportWithSite(
        e.GetMessage(),
        "Assertion (neigbourhood.offset.size()) failed in function " + function + " in file ",
        ".\nDescription: Neighbourhood to be used for walking should have at least one element."))
        << e.GetMessage();
  }
}

TEST(NeighbourhoodWalkers, EmptyNeighbourhoodIsRefusedThroughTheReporter) {
  const Neighbourhood empty;
  ExpectEmptyRefusal([&] { NeighbourhoodWalkerU w(S(4, 4, 4), empty); },
                     "ormo::NeighbourhoodWalkerU::NeighbourhoodWalkerU");
  for (bool table : {false, true})
    ExpectEmptyRefusal([&] { NeighbourhoodWalker w(S(4, 4, 4), empty, table); },
                       "ormo::NeighbourhoodWalker::NeighbourhoodWalker");
}

}  // namespace
