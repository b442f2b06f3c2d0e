// Neighbour index sets of the framed grid and the predicate-filtered neighbourhood.
#include <gtest/gtest.h>

#include <type_traits>
#include <valarray>
#include <vector>

#include "levelset/fls_neighbourhood.h"
#include "test_util.h"

using namespace ormo::fls;

namespace {

// Checks how neighbours are enumerated on a grid with a one-voxel frame and how a neighbourhood
// filters them. An index set turns a voxel index into neighbour indices in a fixed order; the
// neighbourhood keeps those whose grid value satisfies its inside or outside predicate, or counts
// them by sign. The labelled variant replaces that count with a comparison of labels. No bounds
// are checked here, so the tests query interior voxels, whose neighbours all exist thanks to the
// frame.
template <class Set>
std::vector<size_t> IndicesOf(Grid<int>& g, size_t index) {
  Set set(&g);
  size_t n = 99;
  const size_t* p = set.Indices(index, n);
  EXPECT_EQ(n, set.Count());
  return std::vector<size_t>(p, p + n);
}

}  // namespace

TEST(FlsNeighbourIndices, OffsetsInTableOrder) {
  Grid<int> flat(12, 10, 1, 1, 1, 1, 5);
  // Index 25 is (1, 2) in rows of 12. The order is x - 1, x + 1, y - 1, y + 1, followed by the
  // diagonals in the larger set.
  EXPECT_EQ(IndicesOf<NeighbourIndices2D_4>(flat, 25), (std::vector<size_t>{24, 26, 13, 37}));
  EXPECT_EQ(IndicesOf<NeighbourIndices2D_8>(flat, 25),
            (std::vector<size_t>{24, 26, 13, 37, 12, 14, 36, 38}));

  Grid<int> deep(12, 10, 7, 1, 1, 1, 5);
  // Index 135 is (3, 1, 1), since 135 = 120 + 12 + 3. Its lowest neighbour is 135 - 120 - 12 - 1 =
  // 2, so the unsigned subtractions below do not wrap.
  const size_t i = 135, w = 12, s = 120;
  EXPECT_EQ(IndicesOf<NeighbourIndices3D_6>(deep, i),
            (std::vector<size_t>{134, 136, 123, 147, 15, 255}));
  const std::vector<size_t> n18 = {i - 1,     i + 1,     i - w,     i + w,     i - s,     i + s,
                                   i - w - 1, i - w + 1, i + w - 1, i + w + 1, i - s - 1, i - s + 1,
                                   i - s - w, i - s + w, i + s - 1, i + s + 1, i + s - w, i + s + w};
  EXPECT_EQ(IndicesOf<NeighbourIndices3D_18>(deep, i), n18);
  // Each larger 3D set extends the smaller one: 6 face neighbours, then 12 across edges, then 8
  // across corners.
  std::vector<size_t> n26 = n18;
  for (size_t v : {i - s - w - 1, i - s - w + 1, i - s + w - 1, i - s + w + 1, i + s - w - 1,
                   i + s - w + 1, i + s + w - 1, i + s + w + 1})
    n26.push_back(v);
  EXPECT_EQ(IndicesOf<NeighbourIndices3D_26>(deep, i), n26);
}

TEST(FlsNeighbourhood, SelectKeepsMatchesInSetOrder) {
  Grid<int> g(6, 5, 1, 1, 1, 1, 5);
  const size_t v = 2 * 6 + 2;
  g.values[v - 1] = -1;
  g.values[v + 1] = 1;
  g.values[v - 6] = 5;
  g.values[v + 6] = 1;
  // The third argument selects inside neighbours, the fourth outside ones. The 5 above v equals
  // neither -1 nor 1, so neither selection returns it.
  NHA_Neighbourhood nb(&g, new NeighbourIndices2D_4(&g), new NHA_PredicateEqual<-1>,
                       new NHA_PredicateEqual<1>);
  size_t n = 0;
  const size_t* out = nb.OutsideNeighbours(v, n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(out[0], v + 1);
  EXPECT_EQ(out[1], v + 6);
  const size_t* in = nb.InsideNeighbours(v, n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(in[0], v - 1);
  EXPECT_EQ(nb.CountPositive(v), 3u);  // 5 counts like outside

  // No match: count 0 and the same buffer.
  g.values[v - 1] = 0;
  // The returned pointer refers to storage reused by the next call, so read or copy the indices
  // before selecting again; the count alone tells whether there is a match.
  const size_t* none = nb.InsideNeighbours(v, n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(none, in);

  // Values are read at each call.
  g.values[v + 1] = -1;
  nb.InsideNeighbours(v, n);
  EXPECT_EQ(n, 1u);
}

TEST(FlsNeighbourhood, FirstInteriorRowCountsTheFrameAsPositive) {
  Grid<int> g(5, 5, 1, 1, 1, 1, 5);
  for (size_t y = 1; y <= 3; ++y)
    for (size_t x = 1; x <= 3; ++x) g.values[x + 5 * y] = -1;
  // Only the interior is set to -1, so the frame keeps its positive starting value and is what
  // gets counted.
  NHA_Neighbourhood nb(&g, new NeighbourIndices2D_4(&g), new NHA_PredicateEqual<-1>,
                       new NHA_PredicateGreater<0>);
  EXPECT_EQ(nb.CountPositive(5 + 2), 1u);  // (2, 1): the frame voxel above
  EXPECT_EQ(nb.CountPositive(5 + 1), 2u);  // (1, 1): frame to the left and above
  EXPECT_EQ(nb.CountPositive(10 + 2), 0u);
}

// Labelled: neighbours of another label are counted, the frame (label 0) included; the value of
// a neighbour does not matter.
TEST(FlsLabNeighbourhood, CountsNeighboursOfAnotherLabel) {
  Grid<int> g(5, 4, 1, 1, 1, 1, 5);
  // The fill value comes before the count in this constructor, the reverse of std::vector. Labels
  // start at 0, which leaves the frame unlabelled.
  std::valarray<unsigned short> labels(static_cast<unsigned short>(0), g.total);
  // Interior 3 x 2: labels 7 7 9 / 7 65535 0.
  const unsigned short inner[6] = {7, 7, 9, 7, 65535, 0};
  const size_t idx[6] = {6, 7, 8, 11, 12, 13};
  for (int k = 0; k < 6; ++k) {
    labels[idx[k]] = inner[k];
    // Only the unlabelled voxel 13 gets value 1, so the label counts below cannot be explained by
    // positive values.
    g.values[idx[k]] = inner[k] ? 0 : 1;
  }
  Lab_NHA_Neighbourhood n(&g, new NeighbourIndices2D_4(&g), new NHA_PredicateEqual<-1>,
                          new NHA_PredicateEqual<1>, &labels);
  // 6: frame left, 7 right, frame above, 7 below -> 2; 7: 6, 8(9), frame, 12(65535) -> 3;
  // 12: 11(7), 13(0), 7(7), frame -> 4; 13 (label 0): 12, frame, 8, frame -> 2.
  const size_t expected[4][2] = {{6, 2}, {7, 3}, {12, 4}, {13, 2}};
  for (const auto& e : expected) EXPECT_EQ(n.CountPositive(e[0]), e[1]) << e[0];
  size_t count = 0;
  // Selection ignores labels: of the neighbours of 12, only 13 has value 1. Neighbours 7 and 11
  // hold 0, and the frame voxel below does not equal 1.
  const size_t* out = n.OutsideNeighbours(12, count);  // selections as the plain class
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0], 13u);
}

TEST(FlsNeighbourhood, Link) {
  // Taking the addresses makes the linker resolve these members even if no test calls them
  // directly.
  ormo_test::KeepAddresses(&Lab_NHA_Neighbourhood::CountPositive);
  ormo_test::KeepAddresses(&NeighbourIndices::Indices, &NeighbourIndices2D_4::Compute,
                           &NeighbourIndices3D_6::Compute, &NeighbourIndices2D_8::Compute,
                           &NeighbourIndices3D_18::Compute, &NeighbourIndices3D_26::Compute,
                           &NHA_Neighbourhood::CountPositive, &NHA_Neighbourhood::Select,
                           &NHA_Neighbourhood::OutsideNeighbours,
                           &NHA_Neighbourhood::InsideNeighbours);
}
