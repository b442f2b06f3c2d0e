/*
 * Compares the neighbourhood class, an ordered list of integer offsets, with tables and lists
 * written out by hand. Comparing the offset vectors directly checks order and duplicates, while
 * the class's own == ignores order, so the choice between the two decides what a test proves.
 * Table-built and negated neighbourhoods keep their given order, whereas ellipsoids, boxes, unions
 * and differences come out sorted by x, then y, then z. The library's predefined neighbourhoods
 * serve as inputs throughout and are not modified.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/neighbourhood.h"
#include "test_util.h"

namespace {

using ormo::ConstructBoxNeighbourhood;
using ormo::Neighbourhood;
using V = ormo::Vector3d<int>;
using List = std::vector<V>;

// Stores the list as it stands, so tests can feed in duplicates and orders of their own choosing.
Neighbourhood Make(const List& l) {
  Neighbourhood nb;
  nb.offset = l;
  return nb;
}

std::string Print(const Neighbourhood& nb) {
  std::ostringstream os;
  os << nb;
  return os.str();
}

// The offset tables, written out independently of the library.
const List k2D = {{0, 0, 0}, {1, 0, 0},  {0, 1, 0},  {-1, 0, 0}, {0, -1, 0},
                  {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
// The order is what makes the runs below work: entry 0 is the centre, 1 to 6 are face neighbours,
// 7 to 18 edge neighbours and 19 to 26 corners. Moving an entry across these borders would break
// the 6, 18 and 26 sets.
const List k3D = {{0, 0, 0},   {1, 0, 0},   {0, 1, 0},   {0, 0, 1},    {-1, 0, 0},  {0, -1, 0},
                  {0, 0, -1},  {1, 1, 0},   {0, 1, 1},   {1, 0, 1},    {-1, 1, 0},  {0, -1, 1},
                  {1, 0, -1},  {1, -1, 0},  {0, 1, -1},  {-1, 0, 1},   {-1, -1, 0}, {0, -1, -1},
                  {-1, 0, -1}, {1, 1, 1},   {-1, 1, 1},  {1, -1, 1},   {1, 1, -1},  {-1, -1, -1},
                  {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};

// Does no range check, so first + count must not exceed the table size. Starting at 1 skips the
// centre: a run from 1 with count 18 in the 3D table gives the faces and edges.
List TableRun(const List& table, size_t first, size_t count) {
  return List(table.begin() + first, table.begin() + first + count);
}

TEST(PredefinedNeighbourhoods, AreRunsOfTheTablesInTableOrder) {
  struct Row {
    const char* name;
    // Refers to the library's own object instead of copying it.
    const Neighbourhood& nb;
    List expected;
  };
  const Row rows[] = {
      {"nb2D_4", ormo::nb2D_4, TableRun(k2D, 1, 4)},
      {"nb2D_8", ormo::nb2D_8, TableRun(k2D, 1, 8)},
      {"nb2D_o4", ormo::nb2D_o4, TableRun(k2D, 0, 5)},
      {"nb2D_o8", ormo::nb2D_o8, TableRun(k2D, 0, 9)},
      {"nb3D_6", ormo::nb3D_6, TableRun(k3D, 1, 6)},
      {"nb3D_18", ormo::nb3D_18, TableRun(k3D, 1, 18)},
      {"nb3D_26", ormo::nb3D_26, TableRun(k3D, 1, 26)},
      {"nb3D_o6", ormo::nb3D_o6, TableRun(k3D, 0, 7)},
      {"nb3D_o18", ormo::nb3D_o18, TableRun(k3D, 0, 19)},
      {"nb3D_o26", ormo::nb3D_o26, TableRun(k3D, 0, 27)},
  };
  // Compares vectors, so a right set in a wrong order fails.
  for (const Row& r : rows) EXPECT_EQ(r.nb.offset, r.expected) << r.name;
}

TEST(NeighbourhoodConstruction, TableAndStepForms) {
  const int table[] = {1, 2, 3, -4, -5, -6};
  // Three consecutive ints form one offset, and the count is in offsets, not ints. A zero or
  // negative count gives an empty list.
  EXPECT_EQ(Neighbourhood(table, 2).offset, (List{{1, 2, 3}, {-4, -5, -6}}));
  EXPECT_TRUE(Neighbourhood(table, 0).offset.empty());
  EXPECT_TRUE(Neighbourhood(table, -3).offset.empty());

  // Offset i is i times the step, starting from 0, so a count of 3 gives the centre, one step and
  // two steps.
  EXPECT_EQ(Neighbourhood(V(1, -2, 3), 3).offset, (List{{0, 0, 0}, {1, -2, 3}, {2, -4, 6}}));
  EXPECT_TRUE(Neighbourhood(V(1, 1, 1), 0).offset.empty());
  EXPECT_EQ(Neighbourhood(V(1, 1, 1), 0).size(), 0u);
}

TEST(NeighbourhoodConstruction, Ellipsoids) {
  struct Row {
    double rx, ry, rz;
    List expected;
  };
  // x is the outermost loop and z the innermost, each ascending. Points exactly on the surface
  // belong to the ellipsoid, since (1/1)^2 = 1 is still inside.
  const List unit = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 0},
                     {0, 0, 1},  {0, 1, 0},  {1, 0, 0}};
  // An offset is kept when (x/rx)^2 + (y/ry)^2 + (z/rz)^2 is at most 1. With rx = 0.5, x = 1 gives
  // 4 and drops out. A zero radius gives an empty list without even the centre, and a negative one
  // acts as its magnitude.
  const Row rows[] = {
      {0, 1, 1, {}},
      {1, 1, 0, {}},
      {1, 1, 1, unit},
      {0.5, 1, 1, {{0, -1, 0}, {0, 0, -1}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
      {1, 0.5, 0.5, {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
      {-1, 1, -1, unit},
  };
  for (const Row& r : rows)
    EXPECT_EQ(Neighbourhood(r.rx, r.ry, r.rz).offset, r.expected)
        << r.rx << " " << r.ry << " " << r.rz;

  EXPECT_EQ(Neighbourhood(-1.5, 1.5, 1.5).offset, Neighbourhood(1.5, 1.5, 1.5).offset);
  EXPECT_TRUE(Neighbourhood(std::nan(""), 1, 1).offset.empty());
  // Edges lie at 2 * (1/1.5)^2 < 1, corners outside; x-major order means sorted.
  const Neighbourhood ball(1.5, 1.5, 1.5);
  // The table order of the right operand differs from the sorted order of the ball; the match
  // relies on == ignoring order. Corners give 3 / 2.25, about 1.33, and fall outside.
  EXPECT_TRUE(ball == ormo::nb3D_o18);
  EXPECT_TRUE(std::is_sorted(ball.offset.begin(), ball.offset.end()));
  // Anisotropic: long in x, flat in z.
  const Neighbourhood e(2, 1, 0.5);
  // Five offsets lie along x from -2 to 2, and y = -1 and 1 fit only at x = 0, as x = 1 would give
  // 0.25 + 1. z = 1 gives 4, so the total is 5 + 2 = 7.
  EXPECT_EQ(e.size(), 7u);
  EXPECT_EQ(e.offset.front(), V(-2, 0, 0));
  EXPECT_EQ(e.offset.back(), V(2, 0, 0));
}

TEST(NeighbourhoodConstruction, BoxReplacesContent) {
  // Starts with 27 offsets, so anything the construction failed to clear would show up.
  Neighbourhood nb = ormo::nb3D_o26;
  ConstructBoxNeighbourhood(nb, 1, 1, 0, false);
  EXPECT_EQ(nb.offset, (List{{-1, -1, 0}, {-1, 0, 0}, {-1, 1, 0}, {0, -1, 0}, {0, 1, 0},
                             {1, -1, 0}, {1, 0, 0}, {1, 1, 0}}));
  ConstructBoxNeighbourhood(nb, 1, 1, 0, true);
  EXPECT_EQ(nb.offset, (List{{-1, -1, 0}, {-1, 0, 0}, {-1, 1, 0}, {0, -1, 0}, {0, 0, 0},
                             {0, 1, 0}, {1, -1, 0}, {1, 0, 0}, {1, 1, 0}}));
  // Radii below 1 act as 0, negative ones as their magnitude.
  ConstructBoxNeighbourhood(nb, 0.9, -0.5, 0, true);
  EXPECT_EQ(nb.offset, (List{{0, 0, 0}}));
  // With zero radii the box holds just the centre, and the last argument excludes it.
  ConstructBoxNeighbourhood(nb, 0, 0, 0, false);
  EXPECT_TRUE(nb.offset.empty());
  ConstructBoxNeighbourhood(nb, -1, 2.5, 1, true);
  // The radius 2.5 is cut to 2, so the sides are 2 * 1 + 1, 2 * 2 + 1 and 2 * 1 + 1, 45 offsets in
  // all.
  EXPECT_EQ(nb.size(), 3u * 5u * 3u);
  EXPECT_EQ(nb.offset.front(), V(-1, -2, -1));
  EXPECT_EQ(nb.offset[1], V(-1, -2, 0));  // z innermost
}

TEST(NeighbourhoodSets, EqualityIsMultisetEquality) {
  Neighbourhood box;
  ConstructBoxNeighbourhood(box, 1, 1, 0, false);
  // Guards the next checks: if both lists had the same order, the equalities would say nothing
  // about order being ignored.
  ASSERT_NE(box.offset, ormo::nb2D_8.offset);
  EXPECT_TRUE(ormo::nb2D_8 == box);
  EXPECT_TRUE(box == ormo::nb2D_8);
  ASSERT_NE(box.offset, ormo::nb2D_8.offset);  // neither operand sorted in place

  struct Row {
    List a, b;
    bool equal;
  };
  // The fourth row has equal sizes and the same distinct offsets but different repeat counts, so
  // comparing sizes and membership alone would wrongly call it equal.
  const Row rows[] = {
      {{}, {}, true},
      {{{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}}, true},
      {{{1, 0, 0}, {1, 0, 0}}, {{1, 0, 0}}, false},
      {{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}}, false},
      {{{1, 0, 0}}, {{0, 0, 1}}, false},
      {{{0, 0, 0}}, {}, false},
  };
  for (const Row& r : rows) EXPECT_EQ(Make(r.a) == Make(r.b), r.equal);
  EXPECT_FALSE(ormo::nb3D_6 == ormo::nb3D_o6);
}

TEST(NeighbourhoodSets, UnionAndDifferenceAreSortedMultisetOperations) {
  // The six faces occur in both operands but appear once in the union, which therefore holds 27
  // offsets rather than 33.
  const Neighbourhood u = ormo::nb3D_26 + ormo::nb3D_o6;
  List sorted = k3D;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(u.offset, sorted);

  EXPECT_EQ((ormo::nb3D_o26 - ormo::nb3D_26).offset, (List{{0, 0, 0}}));
  EXPECT_TRUE((ormo::nb3D_26 - ormo::nb3D_o26).offset.empty());

  const Neighbourhood dup = Make({{1, 0, 0}, {0, 0, 0}, {1, 0, 0}});
  // Two copies on each side stay two, not four. In the difference below, the copies are subtracted
  // instead: 2 - 1 leaves one.
  EXPECT_EQ((dup + dup).offset, (List{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ((dup - Make({{1, 0, 0}})).offset, (List{{0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ((Make({{1, 0, 0}, {1, 0, 0}}) - Make({{1, 0, 0}})).offset, (List{{1, 0, 0}}));
  // max(m, n) copies in a union.
  EXPECT_EQ((Make({{2, 0, 0}, {2, 0, 0}}) + Make({{2, 0, 0}, {-2, 0, 0}})).offset,
            (List{{-2, 0, 0}, {2, 0, 0}, {2, 0, 0}}));
  // Negative components sort as signed values.
  EXPECT_EQ((Make({{0, 0, 1}}) + Make({{0, 0, -1}, {-1, 5, 5}})).offset,
            (List{{-1, 5, 5}, {0, 0, -1}, {0, 0, 1}}));
}

TEST(NeighbourhoodSets, NegationKeepsOrder) {
  EXPECT_EQ((-ormo::nb2D_o4).offset,
            (List{{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_TRUE((-Neighbourhood()).offset.empty());
}

TEST(NeighbourhoodSplit, DividesByRasterOrder) {
  Neighbourhood after, before;
  ormo::nb3D_o26.Split(after, before);
  List expected_before, expected_after;
  for (const V& o : k3D) {
    if (o == V(0, 0, 0)) continue;
    // An offset comes before the centre when z, then y, then x decides it by the first nonzero
    // component being negative. (1,-1,0) is before, because y is checked ahead of x.
    const bool is_before = o.z < 0 || (o.z == 0 && (o.y < 0 || (o.y == 0 && o.x < 0)));
    (is_before ? expected_before : expected_after).push_back(o);
  }
  EXPECT_EQ(before.offset, expected_before);
  EXPECT_EQ(after.offset, expected_after);
  // An offset and its negation land on opposite sides, so the 26 neighbours split evenly.
  EXPECT_EQ(before.size(), 13u);
  EXPECT_EQ(after.size(), 13u);

  ormo::nb2D_8.Split(after, before);
  EXPECT_EQ(after.offset, (List{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {-1, 1, 0}}));
  EXPECT_EQ(before.offset, (List{{-1, 0, 0}, {0, -1, 0}, {1, -1, 0}, {-1, -1, 0}}));

  // Outputs are emptied first, and the centre goes nowhere.
  Neighbourhood().Split(after, before);
  EXPECT_TRUE(after.offset.empty());
  EXPECT_TRUE(before.offset.empty());
  // The previous split left both outputs empty, so they are refilled to show that they are cleared
  // again.
  after = ormo::nb2D_4;
  before = ormo::nb2D_4;
  Make({{0, 0, 0}, {0, 0, 0}}).Split(after, before);
  EXPECT_TRUE(after.offset.empty());
  EXPECT_TRUE(before.offset.empty());
}

TEST(NeighbourhoodExtent, LargestAbsoluteComponent) {
  EXPECT_EQ(Neighbourhood().GetMaxExtent(), 0u);
  // The steps are 0, -2 and -4 in z, so the largest magnitude is 4.
  EXPECT_EQ(Neighbourhood(V(0, 0, -2), 3).GetMaxExtent(), 4u);
  EXPECT_EQ(ormo::nb3D_o26.GetMaxExtent(), 1u);
  EXPECT_EQ(Make({{0, 0, 0}}).GetMaxExtent(), 0u);
  EXPECT_EQ(Make({{1, -7, 3}, {5, 0, 0}}).GetMaxExtent(), 7u);
  // The magnitude of INT_MIN is 2^31, one more than an int can hold, so negating it as an int
  // would overflow.
  EXPECT_EQ(Make({{INT_MIN, 0, 0}}).GetMaxExtent(), 2147483648u);
}

TEST(NeighbourhoodPrint, PicturesByteForByte) {
  struct Row {
    const char* what;
    Neighbourhood nb;
    const char* text;
  };
  // The picture covers just the bounding box of the offsets: x across, y down, and one block per
  // z, each ascending. X marks an offset, # the centre if it is in the list, 0 the centre if it is
  // not, and a dot anything else. For (1,-1,0) and (3,0,0) the columns are x = 1 to 3, giving
  // "X.." and then "..X".
  const Row rows[] = {
      {"empty", Neighbourhood(), "Empty\n"},
      {"nb2D_4", ormo::nb2D_4,
       "size: 4\n(1,0,0) (0,1,0) (-1,0,0) (0,-1,0) \n.X.\nX0X\n.X.\n\n\n"},
      {"nb2D_o8", ormo::nb2D_o8,
       "size: 9\n(0,0,0) (1,0,0) (0,1,0) (-1,0,0) (0,-1,0) (1,1,0) (-1,1,0) (1,-1,0) (-1,-1,0) "
       "\nXXX\nX#X\nXXX\n\n\n"},
      {"nb3D_o6", ormo::nb3D_o6,
       "size: 7\n(0,0,0) (1,0,0) (0,1,0) (0,0,1) (-1,0,0) (0,-1,0) (0,0,-1) \n"
       "...\n.X.\n...\n\n"
       ".X.\nX#X\n.X.\n\n"
       "...\n.X.\n...\n\n\n"},
      {"outside the box, no centre mark", Make({{2, 3, 0}}), "size: 1\n(2,3,0) \nX\n\n\n"},
      {"row in x, box on one side of the centre", Make({{1, -1, 0}, {3, 0, 0}}),
       "size: 2\n(1,-1,0) (3,0,0) \nX..\n..X\n\n\n"},
      {"duplicates printed twice, drawn once", Make({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}),
       "size: 3\n(0,0,0) (1,0,0) (0,0,0) \n#X\n\n\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Print(r.nb), r.text) << r.what;
}

TEST(NeighbourhoodPrint, ReturnsTheStream) {
  std::ostringstream os;
  os << ormo::nb2D_4 << "|";
  EXPECT_EQ(os.str().back(), '|');
}

}  // namespace
