// Structuring elements: offsets, weights, mirroring and moving, the checks of the constructors,
// and the decompositions with the dilation that joins their pieces.
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "morphology/structuring_element.h"
#include "test_util.h"

using namespace se;
using ormo::InternalException;
using V = ormo::Vector3d<int>;
using Offsets = std::vector<V>;

namespace {

// Takes the base class by reference, so every shape goes through its own GetNeighbours. The list
// starts with an offset that no expectation contains, so a shape that appended instead of
// replacing would fail each comparison made through this helper.
Offsets OffsetsOf(const StructuringElement& e) {
  Offsets v{V(99, 99, 99)};  // stale contents must go
  e.GetNeighbours(v);
  return v;
}

// Drops order and repeats. Tests that care about repeats compare the size of the list with the
// size of this set as well.
std::set<V> Distinct(const Offsets& v) { return std::set<V>(v.begin(), v.end()); }

// Owns the pieces of a decomposition.
struct Pieces {
  // Filled by passing p to GetSequence, which allocates the pieces with new and leaves them to the
  // caller.
  std::vector<StructuringElement*> p;
  // The implicit copy would share these pointers and delete them twice, so Pieces is handed around
  // by reference.
  ~Pieces() {
    for (StructuringElement* s : p) delete s;
  }
  size_t size() const { return p.size(); }
  // No range check. Tests assert the size first, with ASSERT rather than EXPECT, so that a short
  // sequence ends the test before an index runs past it.
  const StructuringElement& operator[](size_t i) const { return *p[i]; }
};

// Dilates {(0, 0, 0)} by the pieces in turn.
Offsets Join(const Pieces& pieces) {
  // A single origin is the neutral start: dilating it by a piece yields the origin and the offsets
  // of that piece. The result keeps order and repeats, so it can be compared entry by entry with
  // the offsets of an element.
  Offsets current{V(0, 0, 0)};
  for (const StructuringElement* piece : pieces.p) {
    // Must be a new list in every round, because simpleDilate appends to its output.
    Offsets next;
    // simpleDilate accepts an Arbitrary, so whatever class the piece has is first flattened to its
    // offset list.
    simpleDilate(current, Arbitrary(OffsetsOf(*piece)), next);
    current = next;
  }
  return current;
}

// The sums of one offset taken from each piece.
std::set<V> Sums(const Pieces& pieces) {
  // Unlike Join, this is the plain set of sums. simpleDilate also keeps the offsets of its first
  // argument when the piece lacks the origin, while here an offset survives only as a sum with one
  // offset of each piece.
  std::set<V> current{V(0, 0, 0)};
  for (const StructuringElement* piece : pieces.p) {
    std::set<V> next;
    for (const V& a : current)
      for (const V& b : OffsetsOf(*piece)) next.insert(a + b);
    current = next;
  }
  return current;
}

// Every offset (x, y) with pred(x, y) in rows, then columns, of the box |x|, |y| <= r.
template <class P>
std::set<V> Shape(int r, P pred, V shift = V(0)) {
  // The predicate sees coordinates before the shift is added, so r limits the unshifted shape and
  // a moved shape needs no larger box.
  std::set<V> s;
  for (int y = -r; y <= r; ++y)
    for (int x = -r; x <= r; ++x)
      if (pred(x, y)) s.insert(V(x + shift.x, y + shift.y, shift.z));
  return s;
}

// The cast is to a reference, so a piece of another class throws std::bad_cast instead of yielding
// a null pointer that would have to be checked.
const PeriodicLine& AsLine(const StructuringElement& e) {
  return dynamic_cast<const PeriodicLine&>(e);
}

}  // namespace

// ---- offsets ----------------------------------------------------------------------------------

TEST(StructuringElement, ExactDisksHoldTheLatticePointsOfTheirCircle) {
  // Radius 0 is the smallest case: only (0, 0) satisfies x * x + y * y <= 0, so the disk is a
  // single point.
  for (unsigned r : {0u, 1u, 2u, 3u, 7u, 12u}) {
    const Offsets got = OffsetsOf(Disk(r, 0));
    const int ri = static_cast<int>(r);
    EXPECT_EQ(Distinct(got), Shape(ri, [ri](int x, int y) { return x * x + y * y <= ri * ri; }))
        << r;
    // The set comparison above cannot see repeats; equal sizes show that an exact disk lists every
    // point once.
    EXPECT_EQ(got.size(), Distinct(got).size()) << r;
  }
  // Counted by rows, radius 2 gives 1 + 3 + 5 + 3 + 1 = 13, and radius 3 gives 1 + 5 + 5 + 7 + 5 +
  // 5 + 1 = 29.
  EXPECT_EQ(OffsetsOf(Disk(1, 0)).size(), 5u);
  EXPECT_EQ(OffsetsOf(Disk(2, 0)).size(), 13u);
  EXPECT_EQ(OffsetsOf(Disk(3, 0)).size(), 29u);
  // Rows outer, columns inner.
  EXPECT_EQ(OffsetsOf(Disk()), (Offsets{V(0, -1, 0), V(-1, 0, 0), V(0, 0, 0), V(1, 0, 0),
                                        V(0, 1, 0)}));
}

TEST(StructuringElement, DiskNeedsRadiusThreeForADecomposition) {
  // n = 8 is a permitted value, but below radius 3 it is replaced by 0 without an error, so the
  // offsets are the 13 of the exact disk.
  Disk small(2, 8);
  EXPECT_EQ(small.GetN(), 0u);
  EXPECT_EQ(OffsetsOf(small).size(), 13u);
  // A bad n is refused even at radius 2, where a good one would have been replaced by 0 anyway.
  // The check of the value therefore does not depend on the radius.
  for (unsigned r : {2u, 10u})
    ORMO_EXPECT_THROW_MSG(Disk(r, 5), InternalException, "se::Disk: n must be 0, 4, 6, or 8");
  // The message names se::Disk because a Ball hands its n to its Disk base, which does the
  // checking.
  ORMO_EXPECT_THROW_MSG(Ball(10, 1.0, 3), InternalException,
                        "se::Disk: n must be 0, 4, 6, or 8");
  Disk d(5, 4);
  // The refused call must leave the disk as it was, which the two lines below confirm.
  ORMO_EXPECT_THROW_MSG(d.SetN(7), InternalException, "se::Disk: n must be 0, 4, 6, or 8");
  EXPECT_EQ(d.GetN(), 4u);
  EXPECT_EQ(d.GetRadius(), 5u);
}

TEST(StructuringElement, DiskCopyReexaminesNAndAssignmentDoesNot) {
  Disk d(5, 4);
  // SetRadius leaves n alone, so the disk now has radius 1 with n = 4, a pair that the constructor
  // would have turned into n = 0.
  d.SetRadius(1);
  EXPECT_EQ(d.GetN(), 4u);
  // The copy constructor applies the radius rule again, so copying this disk yields n = 0 while
  // the source keeps 4.
  EXPECT_EQ(Disk(d).GetN(), 0u);
  Disk assigned;
  // Assignment takes both fields as they are. Code that relies on n being 0 for small radii cannot
  // assume it for an assigned disk.
  assigned = d;
  EXPECT_EQ(assigned.GetN(), 4u);
  EXPECT_EQ(assigned.GetRadius(), 1u);
}

TEST(StructuringElement, ShiftFollowsTranslateAndReflect) {
  // With radius 0 the only offset is the centre, so the list shows the shift directly.
  Disk d(0, 0);
  EXPECT_EQ(OffsetsOf(d), Offsets{V(0, 0, 0)});
  d.Translate(V(2, 1, 0));
  EXPECT_EQ(OffsetsOf(d), Offsets{V(2, 1, 0)});
  // Reflecting mirrors the shift too: (2, 1, 0) becomes (-2, -1, 0). Translate followed by Reflect
  // therefore differs from the reverse order, which would end at (2, 1, 0).
  d.Reflect();
  EXPECT_EQ(OffsetsOf(d), Offsets{V(-2, -1, 0)});
  EXPECT_EQ(d.GetShift(), V(-2, -1, 0));

  Diamond m(1);
  m.Translate(V(0, 0, 3));
  // The shape is flat, so its z comes from the shift alone.
  for (const V& v : OffsetsOf(m)) EXPECT_EQ(v.z, 3);
  Octagon o(3);
  o.Translate(V(1, 2, 0));
  o.Reflect();
  // The octagon lists its centre first, so the front entry is the mirrored shift.
  EXPECT_EQ(OffsetsOf(o).front(), V(-1, -2, 0));
}

TEST(StructuringElement, DiamondOffsets) {
  const Offsets d2 = OffsetsOf(Diamond(2));
  ASSERT_EQ(d2.size(), 13u);
  // Rows go outward from y = -2 and x rises within each: one offset at y = -2, three at y = -1,
  // and then the row y = 0 starting at x = -2.
  EXPECT_EQ(Offsets(d2.begin(), d2.begin() + 5),
            (Offsets{V(0, -2, 0), V(-1, -1, 0), V(0, -1, 0), V(1, -1, 0), V(-2, 0, 0)}));
  EXPECT_EQ(OffsetsOf(Diamond()).size(), 5u);
  for (int r : {0, 1, 5, 9}) {
    const Offsets got = OffsetsOf(Diamond(r));
    // For r = 9 the formula gives 162 + 18 + 1 = 181. Together with the set comparison below, the
    // right size rules out repeated offsets.
    EXPECT_EQ(got.size(), static_cast<size_t>(2 * r * r + 2 * r + 1));
    EXPECT_EQ(Distinct(got), Shape(r, [r](int x, int y) { return std::abs(x) + std::abs(y) <= r; }));
  }
}

TEST(StructuringElement, LineOffsets) {
  struct Case {
    unsigned length, angle;
    Offsets want;
  };
  // Angles are in degrees and y points down, so a line at 30 degrees has negative y on its right
  // side. The half-length is (length - 1) / 2, and its rounded projection sets the reach: for
  // length 5 at 45 degrees, 2 * cos 45 = 1.41 rounds to 1, which leaves three offsets. At 120
  // degrees the line is steeper than 45, so it steps along y and the reach is 2 * sin 120 = 1.73,
  // rounded to 2.
  const Case cases[] = {
      {0, 30, {}},
      {1, 17, {V(0, 0, 0)}},
      {5, 90, {V(0, -2, 0), V(0, -1, 0), V(0, 0, 0), V(0, 1, 0), V(0, 2, 0)}},
      {5, 30, {V(-2, 1, 0), V(-1, 1, 0), V(0, 0, 0), V(1, -1, 0), V(2, -1, 0)}},
      {5, 45, {V(-1, 1, 0), V(0, 0, 0), V(1, -1, 0)}},
      // An even length reaches seround(1.5) = 2 on both sides.
      {4, 0, {V(-2, 0, 0), V(-1, 0, 0), V(0, 0, 0), V(1, 0, 0), V(2, 0, 0)}},
      // Steep and leaning left: ordered by increasing y.
      {5, 120, {V(-1, -2, 0), V(-1, -1, 0), V(0, 0, 0), V(1, 1, 0), V(1, 2, 0)}},
  };
  for (const Case& c : cases) EXPECT_EQ(OffsetsOf(Line(c.length, c.angle)), c.want) << c.length << "," << c.angle;

  Line l(5, 30);
  // The mirror image is taken first and the move added afterwards, so the first offset goes (-2,
  // 1, 0), (2, -1, 0), (3, -1, 0). The listing order is that of the unreflected line, not sorted
  // again.
  l.Reflect();
  l.Translate(V(1, 0, 0));
  EXPECT_EQ(OffsetsOf(l), (Offsets{V(3, -1, 0), V(2, -1, 0), V(1, 0, 0), V(0, 1, 0),
                                   V(-1, 1, 0)}));
  EXPECT_EQ(l.GetSign(), V(-1, -1, -1));
}

TEST(StructuringElement, PeriodicLineOffsetsAndChecks) {
  // The three-argument form takes p and the step and yields 2 * p + 1 offsets: the origin, then
  // each multiple of the step followed by its negative.
  EXPECT_EQ(OffsetsOf(PeriodicLine(2, 1, 0)),
            (Offsets{V(0, 0, 0), V(1, 0, 0), V(-1, 0, 0), V(2, 0, 0), V(-2, 0, 0)}));
  // The four-argument form takes p, n and the step and yields exactly p offsets in rising order,
  // the first at -n steps. Here p = 3 and n = 1 give the multiples -1, 0 and 1.
  EXPECT_EQ(OffsetsOf(PeriodicLine(3, 1, 1, 0)), (Offsets{V(-1, 0, 0), V(0, 0, 0), V(1, 0, 0)}));
  // p = 0 means different things in the two forms: the odd line still holds the origin, while the
  // even line below holds nothing.
  EXPECT_EQ(OffsetsOf(PeriodicLine(0, 1, 1)), Offsets{V(0, 0, 0)});
  EXPECT_EQ(OffsetsOf(PeriodicLine(0, 0, 1, 1)), Offsets{});
  EXPECT_EQ(OffsetsOf(PeriodicLine(1, 2, 3)), (Offsets{V(0, 0, 0), V(2, 3, 0), V(-2, -3, 0)}));
  ORMO_EXPECT_THROW_MSG(PeriodicLine(-1, 0, 1), InternalException,
                        "se::PeriodicLine: p must be non-negative");
  // Either argument alone is enough for the refusal: here n is negative, and in the next check p
  // is.
  ORMO_EXPECT_THROW_MSG(PeriodicLine(2, -1, 1, 0), InternalException,
                        "se::PeriodicLine: p and n must be non-negative");
  ORMO_EXPECT_THROW_MSG(PeriodicLine(-2, 1, 1, 0), InternalException,
                        "se::PeriodicLine: p and n must be non-negative");
  // n of an odd line is set, not left to chance.
  EXPECT_EQ(PeriodicLine().GetN(), 0);
  EXPECT_EQ(PeriodicLine(4, 1, 0).GetN(), 0);
  EXPECT_EQ(PeriodicLine(PeriodicLine(4, 1, 0)).GetN(), 0);
  EXPECT_FALSE(PeriodicLine(4, 1, 0).IsEven());
}

TEST(StructuringElement, EvenPeriodicLineCopiesAndReflects) {
  // Four offsets starting one step before the origin: -1, 0, 1 and 2 times (2, 1).
  PeriodicLine l(4, 1, 2, 1);
  EXPECT_EQ(OffsetsOf(l), (Offsets{V(-2, -1, 0), V(0, 0, 0), V(2, 1, 0), V(4, 2, 0)}));
  // The copy has to carry the even form and n along with p; as an odd line with p = 4 it would
  // list nine offsets instead of four.
  EXPECT_EQ(OffsetsOf(PeriodicLine(l)), OffsetsOf(l));
  // Each offset is negated in place, so the list now falls from 1 to -2 steps and the longer arm
  // lies on the other side. n itself stays 1, as the last check shows.
  l.Reflect();
  EXPECT_EQ(OffsetsOf(l), (Offsets{V(2, 1, 0), V(0, 0, 0), V(-2, -1, 0), V(-4, -2, 0)}));
  EXPECT_EQ(OffsetsOf(PeriodicLine(l)), OffsetsOf(l));
  EXPECT_EQ(PeriodicLine(l).GetN(), 1);
}

TEST(StructuringElement, RectangleOffsetsAndReflection) {
  Rectangle r(4, 2);
  // The shift is minus half of each side in integer division: 4 / 2 = 2 and 2 / 2 = 1. Even sides
  // therefore reach one further to the negative side, with columns -2 to 1 and rows -1 to 0.
  EXPECT_EQ(r.GetShift(), V(-2, -1, 0));
  EXPECT_EQ(r.GetCols(), 4u);
  EXPECT_EQ(r.GetRows(), 2u);
  // Columns are the outer loop here and rows the inner one, the opposite of the disk and the
  // diamond.
  EXPECT_EQ(OffsetsOf(r), (Offsets{V(-2, -1, 0), V(-2, 0, 0), V(-1, -1, 0), V(-1, 0, 0),
                                   V(0, -1, 0), V(0, 0, 0), V(1, -1, 0), V(1, 0, 0)}));
  // Mirroring turns columns -2 to 1 into -1 to 2 and rows -1 to 0 into 0 to 1. The comparison is
  // by set, so the order after a reflection is not fixed by this test.
  r.Reflect();
  std::set<V> mirrored;
  for (int x = -1; x <= 2; ++x)
    for (int y = 0; y <= 1; ++y) mirrored.insert(V(x, y, 0));
  EXPECT_EQ(Distinct(OffsetsOf(r)), mirrored);

  EXPECT_EQ(OffsetsOf(Square()), OffsetsOf(Square(3)));
  EXPECT_EQ(Distinct(OffsetsOf(Square())), Shape(1, [](int, int) { return true; }));
  EXPECT_EQ(Square(5).GetSize(), 5u);
  EXPECT_EQ(OffsetsOf(Rectangle(0, 3)), Offsets{});
  // The setters leave the shift alone.
  Rectangle s(3, 3);
  // The shift of the 3 x 3 rectangle is (-1, -1, 0) and is not derived again, so the 1 x 1
  // rectangle that remains sits at that corner rather than at the origin.
  s.SetCols(1);
  s.SetRows(1);
  EXPECT_EQ(OffsetsOf(s), Offsets{V(-1, -1, 0)});
}

TEST(StructuringElement, OctagonOffsetsAndChecks) {
  // 4 and 1 are not multiples of 3; -3 is one, so it shows that the sign is checked separately.
  // The braces matter, since a statement Octagon(bad); would declare a new variable called bad
  // instead of passing the value.
  for (int bad : {4, -3, 1})
    ORMO_EXPECT_THROW_MSG(Octagon{bad}, InternalException,
                          "se::Octagon: size of the octagon must be a nonnegative multiple of 3");
  EXPECT_EQ(OffsetsOf(Octagon(0)), Offsets{V(0, 0, 0)});
  EXPECT_EQ(OffsetsOf(Octagon()), Offsets{V(0, 0, 0)});
  // For r = 3 and t = 1 there are three full rows of 7, two rows of 5 and two of 3: 21 + 10 + 6 =
  // 37. For r = 6 and t = 2 it is five rows of 13 plus twice 11 + 9 + 7 + 5, which is 65 + 64 =
  // 129.
  const size_t counts[] = {1, 37, 129, 277};
  for (int i = 0; i < 4; ++i) {
    const int r = 3 * i, t = i;
    const Offsets got = OffsetsOf(Octagon(r));
    EXPECT_EQ(got.size(), counts[i]) << r;
    // Full width up to |y| = t, then one narrower per row; the corners cut at 45 degrees.
    EXPECT_EQ(Distinct(got), Shape(r, [r, t](int x, int y) {
                return std::abs(y) <= t || std::abs(x) <= r - (std::abs(y) - t);
              }))
        << r;
  }
}

TEST(StructuringElement, PairOffsets) {
  Pair p(1, 2, 0);
  EXPECT_EQ(OffsetsOf(p), (Offsets{V(0, 0, 0), V(1, 2, 0)}));
  // Both entries are negated; the first is the origin and does not change.
  p.Reflect();
  EXPECT_EQ(OffsetsOf(p), (Offsets{V(0, 0, 0), V(-1, -2, 0)}));
  p.Translate(V(1, 1, 0));
  // The shift is added after the mirroring and to both entries: (0, 0) becomes (1, 1) and (-1, -2)
  // becomes (0, -1).
  EXPECT_EQ(OffsetsOf(p), (Offsets{V(1, 1, 0), V(0, -1, 0)}));
  EXPECT_EQ(OffsetsOf(Pair(V(0, 0, 4))), (Offsets{V(0, 0, 0), V(0, 0, 4)}));
  // A default pair still has two entries, both the origin. They are not merged.
  EXPECT_EQ(OffsetsOf(Pair()), (Offsets{V(0, 0, 0), V(0, 0, 0)}));
}

TEST(StructuringElement, ArbitraryKeepsOrderAndDuplicates) {
  Arbitrary a(Offsets{V(1, 0, 0), V(1, 0, 0), V(0, -3, 2)});
  EXPECT_EQ(OffsetsOf(a), (Offsets{V(1, 0, 0), V(1, 0, 0), V(0, -3, 2)}));
  a.Reflect();
  a.Translate(V(1, 1, 1));
  // Negation comes before the shift: (0, -3, 2) becomes (0, 3, -2) and then (1, 4, -1).
  EXPECT_EQ(OffsetsOf(a), (Offsets{V(0, 1, 1), V(0, 1, 1), V(1, 4, -1)}));
  // The earlier Reflect and Translate are still in force, but with no offsets left there is
  // nothing for the shift to move.
  a.SetNeighbours({});
  EXPECT_EQ(OffsetsOf(a), Offsets{});
  EXPECT_EQ(OffsetsOf(Arbitrary()), Offsets{});
}

TEST(StructuringElement, NonFlatArbitraryChecksOnlyInTheConstructor) {
  const Offsets three{V(0, 0, 0), V(1, 0, 0), V(2, 0, 0)};
  // Three offsets against two weights: the constructor refuses lists of different length.
  ORMO_EXPECT_THROW_MSG(NonFlatArbitrary(three, {1.0, 2.0}), InternalException,
                        "se::NonFlatArbitrary: size of the neigbourhood must equal size of the "
                        "weights");
  NonFlatArbitrary e(three, {1.0, 2.0, 3.0});
  // SetWeights takes two weights for three offsets without complaint, so readers of an element
  // cannot assume that the lists match.
  e.SetWeights({1.0, 2.0});
  // The stale weight shows that GetWeights replaces the contents of the vector, as GetNeighbours
  // does.
  std::vector<double> w{7.0};
  e.GetWeights(w);
  EXPECT_EQ(w, (std::vector<double>{1.0, 2.0}));
  e.Reflect();
  // The class reaches StructuringElement along two inheritance paths, so the implicit conversion
  // is ambiguous and the cast has to choose one.
  EXPECT_EQ(OffsetsOf(static_cast<const Arbitrary&>(e)),
            (Offsets{V(0, 0, 0), V(-1, 0, 0), V(-2, 0, 0)}));
  // Copying does not repeat the length check: the copy takes over two weights and three offsets,
  // along with the reflection.
  const NonFlatArbitrary copy(e);
  copy.GetWeights(w);
  EXPECT_EQ(w, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(OffsetsOf(static_cast<const Arbitrary&>(copy)),
            OffsetsOf(static_cast<const Arbitrary&>(e)));
}

TEST(StructuringElement, BallWeightsDescribeAHemisphere) {
  const Ball b(2, 4.0, 0);
  std::vector<double> w;
  b.GetWeights(w);
  const Offsets o = OffsetsOf(static_cast<const Disk&>(b));
  // The loop indexes both lists with the same i, because weight i belongs to offset i; the sizes
  // must be certain before it runs.
  ASSERT_EQ(w.size(), 13u);
  ASSERT_EQ(o.size(), 13u);
  for (size_t i = 0; i < o.size(); ++i) {
    const int d2 = o[i].x * o[i].x + o[i].y * o[i].y;
    // The height is 4 * sqrt(1 - d2 / 4). At d2 = 1 that is 4 * sqrt(3) / 2, at d2 = 2 it is 4 *
    // sqrt(2) / 2, and on the rim, where d2 = 4, it is 0.
    const double want = d2 == 0 ? 4.0 : d2 == 1 ? 4 * std::sqrt(3.0) / 2
                                  : d2 == 2 ? 4 * std::sqrt(2.0) / 2 : 0.0;
    EXPECT_NEAR(w[i], want, 1e-12) << o[i];
  }
  EXPECT_EQ(b.GetWeight(), 4.0);

  // Radius 0: the centre's height, not 0/0.
  Ball zero(0, 2.5, 0);
  zero.GetWeights(w);
  EXPECT_EQ(w, std::vector<double>{2.5});

  const Ball def;
  EXPECT_EQ(def.GetRadius(), 1u);
  EXPECT_EQ(def.GetN(), 0u);
  EXPECT_EQ(def.GetWeight(), 1.0);
  const Ball copy(Ball(5, 3.0, 4));
  EXPECT_EQ(copy.GetN(), 4u);
  EXPECT_EQ(copy.GetWeight(), 3.0);
}

TEST(StructuringElement, BothBasesOfTheDiamondsReachTheSameOverrides) {
  // The diamonds in the test name are diamonds of inheritance, not the Diamond shape: flat and
  // weighted classes each bring their own StructuringElement base.
  NonFlatArbitrary e(Offsets{V(1, 2, 0)}, {5.0});
  StructuringElement& viaFlat = static_cast<Arbitrary&>(e);
  StructuringElement& viaWeighted = static_cast<NonFlatStructuringElement&>(e);
  // Different addresses prove that the object has two separate base parts. State kept in only one
  // of them would not be seen through the other.
  EXPECT_NE(static_cast<void*>(&viaFlat), static_cast<void*>(&viaWeighted));
  // Moved through the weighted base and read through the flat one: (1, 2, 0) becomes (2, 2, 0).
  // The reflection below goes the other way round, so both directions are covered.
  viaWeighted.Translate(V(1, 0, 0));
  EXPECT_EQ(OffsetsOf(viaFlat), Offsets{V(2, 2, 0)});
  viaFlat.Reflect();
  EXPECT_EQ(OffsetsOf(viaWeighted), Offsets{V(-2, -2, 0)});

  Ball b(3, 1.0, 0);
  StructuringElement& diskSide = static_cast<Disk&>(b);
  StructuringElement& ballSide = static_cast<NonFlatStructuringElement&>(b);
  diskSide.Translate(V(0, 1, 0));
  EXPECT_EQ(OffsetsOf(ballSide), OffsetsOf(diskSide));
  // The move made through the disk side shows up as the one shift of the ball.
  EXPECT_EQ(b.GetShift(), V(0, 1, 0));

  // Deleting through either base pointer runs the whole destructor.
  StructuringElement* owned = static_cast<Arbitrary*>(new NonFlatArbitrary(e));
  // Deleting through a base pointer is only defined when the destructor is virtual, and that has
  // to hold along either inheritance path.
  delete owned;
  NonFlatStructuringElement* ball = new Ball(b);
  std::vector<double> w;
  ball->GetWeights(w);
  EXPECT_EQ(w.size(), 29u);
  // This base part belongs to the weighted side and need not lie at the start of the object, so
  // the virtual destructor must also find the address that new returned.
  delete static_cast<StructuringElement*>(ball);
}

TEST(StructuringElement, ShapesNoVectorCanHoldAreRefusedBeforeWriting) {
  // The marker entry shows whether the vector was touched before the exception.
  Offsets out{V(7, 7, 7)};
  EXPECT_THROW(Diamond(UINT_MAX).GetNeighbours(out), std::bad_alloc);
  EXPECT_THROW(Rectangle(UINT_MAX, UINT_MAX).GetNeighbours(out), std::bad_alloc);
  EXPECT_THROW(Disk(UINT_MAX, 0).GetNeighbours(out), std::bad_alloc);
  // INT_MAX rounded down to a multiple of 3, so the constructor accepts the size and the exception
  // has to come from GetNeighbours.
  EXPECT_THROW(Octagon(INT_MAX - INT_MAX % 3).GetNeighbours(out), std::bad_alloc);
  // Still the marker alone: the refusal comes before the old contents are cleared.
  EXPECT_EQ(out, Offsets{V(7, 7, 7)});
  std::vector<double> w{1.0};
  EXPECT_THROW(Ball(UINT_MAX, 1.0, 0).GetWeights(w), std::bad_alloc);
}

TEST(StructuringElement, SeroundRoundsHalvesAwayFromZero) {
  const double cases[][2] = {{2.5, 3}, {-2.5, -3}, {-0.4, 0}, {0.49, 0}, {1.5, 2}, {-1.6, -2}};
  for (const auto& c : cases) EXPECT_EQ(seround(c[0]), c[1]) << c[0];
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of a zero needs this separate check. It
  // covers a positive input only.
  EXPECT_FALSE(std::signbit(seround(0.2)));
}

// ---- decompositions ---------------------------------------------------------------------------

TEST(StructuringElementSequence, SimpleDilateAppendsAndKeepsDuplicates) {
  Offsets out;
  simpleDilate({V(0, 0, 0)}, Arbitrary(Offsets{V(-1, 0, 0), V(0, 0, 0), V(1, 0, 0)}), out);
  // For each offset of a, first the offset itself is written, then its sums with b that are not
  // already in a. The sum (0, 0, 0) is in a and so is not written a second time.
  EXPECT_EQ(out, (Offsets{V(0, 0, 0), V(-1, 0, 0), V(1, 0, 0)}));

  out = {V(9, 9, 9)};
  simpleDilate({V(0, 0, 0), V(1, 0, 0)}, Arbitrary(Offsets{V(1, 0, 0), V(2, 0, 0)}), out);
  // The old entry stays in front because the output is appended to. From (0, 0, 0) the sum (1, 0,
  // 0) is left out since a contains it; (2, 0, 0) appears twice because the test looks in a and
  // not in the output.
  EXPECT_EQ(out, (Offsets{V(9, 9, 9), V(0, 0, 0), V(2, 0, 0), V(1, 0, 0), V(2, 0, 0),
                          V(3, 0, 0)}));

  // Offsets repeated in a stay repeated; b without the origin still keeps a.
  out.clear();
  simpleDilate({V(0, 0, 0), V(0, 0, 0)}, Arbitrary(Offsets{V(0, 1, 0)}), out);
  EXPECT_EQ(out, (Offsets{V(0, 0, 0), V(0, 1, 0), V(0, 0, 0), V(0, 1, 0)}));

  EXPECT_FALSE(contains(V(0, 0, 0), {}));
  EXPECT_TRUE(contains(V(1, 2, 3), {V(0, 0, 0), V(1, 2, 3)}));
  // The offsets differ in z only, so all three coordinates must take part in the comparison.
  EXPECT_FALSE(contains(V(1, 2, 3), {V(1, 2, 4)}));
}

TEST(StructuringElementSequence, DiskDecompositionsAndTheirOffsets) {
  struct Case {
    unsigned radius, n;
    std::vector<unsigned> p;
    unsigned lineLength;  // 0: no closing lines
    size_t entries, distinct;
  };
  // Zeros under entries and distinct mean that the counts are not checked. Where entries exceeds
  // distinct, the dilation has reached some offsets by several routes. Disk(5, 8) has only lines
  // with p = 0, each a single point, so its two closing lines of length 9 make up the whole shape:
  // 9 * 9 = 81.
  const Case cases[] = {
      {5, 4, {1, 1, 1, 1}, 3, 69, 69},
      {10, 4, {3, 2, 3, 2}, 5, 613, 321},
      {10, 6, {2, 1, 1, 2, 1, 1}, 3, 359, 297},
      {10, 8, {1, 0, 1, 0, 1, 0, 1, 0}, 13, 2177, 349},
      {5, 8, {0, 0, 0, 0, 0, 0, 0, 0}, 9, 81, 81},
      {3, 4, {1, 0, 1, 0}, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Disk(" << c.radius << "," << c.n << ")");
    const Disk d(c.radius, c.n);
    Pieces seq;
    d.GetSequence(seq.p);
    // One periodic line for each of the n directions, then one horizontal and one vertical line if
    // closing lines are expected.
    ASSERT_EQ(seq.size(), c.p.size() + (c.lineLength ? 2 : 0));
    for (size_t i = 0; i < c.p.size(); ++i) {
      const PeriodicLine& l = AsLine(seq[i]);
      EXPECT_FALSE(l.IsEven());
      EXPECT_EQ(l.GetP(), c.p[i]) << i;
    }
    if (c.lineLength) {
      const Line& h = dynamic_cast<const Line&>(seq[c.p.size()]);
      const Line& v = dynamic_cast<const Line&>(seq[c.p.size() + 1]);
      EXPECT_EQ(h.GetLength(), c.lineLength);
      EXPECT_EQ(h.GetAngle(), 0u);
      EXPECT_EQ(v.GetLength(), c.lineLength);
      EXPECT_EQ(v.GetAngle(), 90u);
    }
    const Offsets offsets = OffsetsOf(d);
    // Compared as lists, so order and repeats must agree too: an approximated disk lists precisely
    // what dilating by its pieces in turn produces.
    EXPECT_EQ(offsets, Join(seq));
    if (c.entries) {
      EXPECT_EQ(offsets.size(), c.entries);
      EXPECT_EQ(Distinct(offsets).size(), c.distinct);
    }
  }
  // The periodic lines step along the table's directions.
  Pieces six;
  Disk(10, 6).GetSequence(six.p);
  // Pairs of column and row step. The order matters, because it decides the order of the joined
  // offsets and which piece carries the shift of a moved disk.
  const int dirs[6][2] = {{0, 1}, {2, 1}, {1, 2}, {1, 0}, {2, -1}, {1, -2}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(AsLine(six[i]).GetColOffset(), dirs[i][0]);
    EXPECT_EQ(AsLine(six[i]).GetRowOffset(), dirs[i][1]);
  }
  // The square covers -4 to 4 on both axes, the reach of the closing lines of length 9, although
  // the radius is 5.
  EXPECT_EQ(Distinct(OffsetsOf(Disk(5, 8))), Shape(4, [](int, int) { return true; }));
}

TEST(StructuringElementSequence, MovedDiskMovesItsOffsetsAndItsFirstPiece) {
  Disk moved(5, 4);
  moved.Translate(V(1, 0, 0));
  Offsets want = OffsetsOf(Disk(5, 4));
  for (V& v : want) v.x += 1;
  // Compared as lists: the move must not change the order or the number of entries.
  EXPECT_EQ(OffsetsOf(moved), want);

  Pieces plain, shifted;
  Disk(5, 4).GetSequence(plain.p);
  moved.GetSequence(shifted.p);
  ASSERT_EQ(shifted.size(), 6u);
  Offsets first = OffsetsOf(plain[0]);
  for (V& v : first) v.x += 1;
  // The shift goes into one piece only. Since offsets of the pieces add up, six moved pieces would
  // carry the disk six columns instead of one.
  EXPECT_EQ(OffsetsOf(shifted[0]), first);
  // The move changes where the line lies, not its step.
  EXPECT_EQ(AsLine(shifted[0]).GetColOffset(), 0);  // the vertical line
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(OffsetsOf(shifted[i]), OffsetsOf(plain[i])) << i;
}

TEST(StructuringElementSequence, BallUsesTheDiskPartAndKeepsExactWeights) {
  const Ball b(5, 1.0, 4);
  EXPECT_EQ(OffsetsOf(static_cast<const Disk&>(b)), OffsetsOf(Disk(5, 4)));
  std::vector<double> w;
  b.GetWeights(w);
  // Offsets and weights have different lengths here: 69 offsets come from the decomposition, but
  // the weights cover the 81 lattice points of the exact disk of radius 5.
  EXPECT_EQ(w.size(), 81u);
  Pieces seq;
  static_cast<const NonFlatStructuringElement&>(b).GetSequence(seq.p);
  // Four periodic lines and two closing lines, just as for the disk with the same radius and n,
  // although the call goes through the weighted base.
  EXPECT_EQ(seq.size(), 6u);
  Pieces exact;
  Ball(4, 1.0, 0).GetSequence(exact.p);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(OffsetsOf(exact[0]), OffsetsOf(Disk(4, 0)));
  // A null result from the pointer cast shows that the piece is a plain flat element without the
  // weights of the ball.
  EXPECT_EQ(dynamic_cast<const NonFlatStructuringElement*>(&exact[0]), nullptr);
}

TEST(StructuringElementSequence, DiamondsBecomeACrossAndRings) {
  Pieces two;
  Diamond(2).GetSequence(two.p);
  // Radius 2 is not split; the sequence is one Diamond of the same radius.
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(dynamic_cast<const Diamond&>(two[0]).GetRadius(), 2u);

  // The four tips at distance h, without the origin.
  auto ring = [](int h) { return Offsets{V(-h, 0, 0), V(h, 0, 0), V(0, -h, 0), V(0, h, 0)}; };
  const Offsets cross{V(0, -1, 0), V(-1, 0, 0), V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  struct Case {
    unsigned radius;
    std::vector<int> rings;
  };
  // The radius is 1 for the cross plus the sum of the rings. Rings double from 1 for as long as
  // the total allows, and a last ring takes the rest: 12 = 1 + 1 + 2 + 4 + 4 and 7 = 1 + 1 + 2 +
  // 3.
  const Case cases[] = {{3, {1, 1}}, {4, {1, 2}}, {8, {1, 2, 4}}, {12, {1, 2, 4, 4}},
                        {7, {1, 2, 3}}};
  for (const Case& c : cases) {
    Pieces seq;
    Diamond(c.radius).GetSequence(seq.p);
    ASSERT_EQ(seq.size(), c.rings.size() + 1) << c.radius;
    EXPECT_EQ(OffsetsOf(seq[0]), cross);
    for (size_t i = 0; i < c.rings.size(); ++i)
      EXPECT_EQ(OffsetsOf(seq[i + 1]), ring(c.rings[i])) << c.radius << " ring " << i;
  }
  // The pieces join to the diamond, moved once by its shift.
  for (int r = 3; r <= 20; ++r) {
    Diamond d(r);
    d.Translate(V(2, -1, 0));
    Pieces seq;
    d.GetSequence(seq.p);
    // Sums is used rather than Join because the rings lack the origin, and simpleDilate would
    // carry unmoved offsets along into the result.
    EXPECT_EQ(Sums(seq), Distinct(OffsetsOf(d))) << r;
  }
}

TEST(StructuringElementSequence, RectanglesBecomeARowAndAColumn) {
  Pieces seq;
  Rectangle(3, 3).GetSequence(seq.p);
  ASSERT_EQ(seq.size(), 2u);
  EXPECT_EQ(OffsetsOf(seq[0]), (Offsets{V(-2, -1, 0), V(-1, -1, 0), V(0, -1, 0)}));
  EXPECT_EQ(OffsetsOf(seq[1]), (Offsets{V(0, -1, 0), V(0, 0, 0), V(0, 1, 0)}));
  // The row covers x from -2 to 0 at y = -1 and the column adds y from -1 to 1, so the sums fill
  // -2 to 0 on both axes.
  EXPECT_EQ(Sums(seq), Shape(2, [](int x, int y) { return x <= 0 && y <= 0; }));

  // A reflected rectangle reflects its row piece and moves it by sign * shift.
  Rectangle r(4, 2);
  r.Reflect();  // sign (-1, -1, -1), shift (2, 1, 0)
  Pieces mirrored;
  r.GetSequence(mirrored.p);
  ASSERT_EQ(mirrored.size(), 2u);
  // A row of four columns runs from -2 to 1, mirrored from 2 down to -1. Sign times shift is (-2,
  // -1, 0), which moves it to 0 down to -3 at y = -1.
  EXPECT_EQ(OffsetsOf(mirrored[0]), (Offsets{V(0, -1, 0), V(-1, -1, 0), V(-2, -1, 0),
                                             V(-3, -1, 0)}));
  // The column piece is neither mirrored nor moved: it keeps rows -1 and 0, where a reflected one
  // would have 0 and 1.
  EXPECT_EQ(OffsetsOf(mirrored[1]), (Offsets{V(0, -1, 0), V(0, 0, 0)}));

  // A side below 2: one plain Rectangle with the same fields, appended.
  Pieces thin;
  // An entry placed beforehand shows that rectangles append, so the new pieces are at indices 1
  // and 2. Pieces deletes this pair as well.
  thin.p.push_back(new Pair());
  Square one(1);
  one.Translate(V(4, 0, 0));
  one.GetSequence(thin.p);
  Rectangle(1, 5).GetSequence(thin.p);
  ASSERT_EQ(thin.size(), 3u);
  const Rectangle& a = dynamic_cast<const Rectangle&>(thin[1]);
  // The piece made from a Square is a plain Rectangle, so code that looks for Square pieces by
  // type will not find any.
  EXPECT_EQ(dynamic_cast<const Square*>(&a), nullptr);
  EXPECT_EQ(OffsetsOf(a), OffsetsOf(one));
  const Rectangle& b = dynamic_cast<const Rectangle&>(thin[2]);
  EXPECT_EQ(b.GetCols(), 1u);
  EXPECT_EQ(b.GetRows(), 5u);
  EXPECT_EQ(b.GetShift(), V(0, -2, 0));
  EXPECT_EQ(OffsetsOf(b), OffsetsOf(Rectangle(1, 5)));
}

TEST(StructuringElementSequence, OctagonsBecomeFourPeriodicLines) {
  Pieces seq;
  Octagon(3).GetSequence(seq.p);
  ASSERT_EQ(seq.size(), 4u);
  const int dirs[4][2] = {{0, 1}, {1, 0}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(AsLine(seq[i]).GetP(), 1u);
    EXPECT_EQ(AsLine(seq[i]).GetColOffset(), dirs[i][0]);
    EXPECT_EQ(AsLine(seq[i]).GetRowOffset(), dirs[i][1]);
    EXPECT_EQ(OffsetsOf(seq[i]).size(), 3u);
  }
  const Offsets joined = Join(seq);
  // For size 3 the joined list has no repeats. For size 6 below, 193 entries cover only 129
  // different offsets, so the comparison with the octagon has to be by set.
  EXPECT_EQ(joined.size(), 37u);
  EXPECT_EQ(Distinct(joined), Distinct(OffsetsOf(Octagon(3))));

  Pieces six;
  Octagon(6).GetSequence(six.p);
  const Offsets joined6 = Join(six);
  EXPECT_EQ(joined6.size(), 193u);
  EXPECT_EQ(Distinct(joined6).size(), 129u);
  EXPECT_EQ(Distinct(joined6), Distinct(OffsetsOf(Octagon(6))));

  Octagon zero;
  zero.Translate(V(1, 1, 0));
  Pieces one;
  zero.GetSequence(one.p);
  // Size 0 has no lines to offer, so the sequence is a single Arbitrary that holds the moved
  // centre.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(OffsetsOf(one[0]), Offsets{V(1, 1, 0)});
  EXPECT_NE(dynamic_cast<const Arbitrary*>(&one[0]), nullptr);
}

TEST(StructuringElementSequence, WhichClassesClearTheOutputFirst) {
  StructuringElement* held = new Pair();
  Pieces lines;
  // From here on lines owns the pair and deletes it when the test ends, so nothing else may delete
  // it.
  lines.p.push_back(held);
  Line(3, 0).GetSequence(lines.p);
  // The pair plus one new piece: lines append. Periodic lines do too, which makes three below.
  EXPECT_EQ(lines.size(), 2u);
  PeriodicLine(1, 1, 0).GetSequence(lines.p);
  EXPECT_EQ(lines.size(), 3u);

  // The clearing classes drop the pointers they find without deleting them.
  std::vector<StructuringElement*> cleared{held};
  // The weighted classes are cast to one of their bases first, since a direct conversion to
  // StructuringElement would be ambiguous.
  const std::unique_ptr<StructuringElement> elements[] = {
      std::make_unique<Pair>(1, 0, 0), std::make_unique<Arbitrary>(Offsets{V(0)}),
      std::unique_ptr<StructuringElement>(
          static_cast<Arbitrary*>(new NonFlatArbitrary(Offsets{V(0)}, {1.0}))),
      std::make_unique<Disk>(5, 4),
      std::unique_ptr<StructuringElement>(static_cast<Disk*>(new Ball(2, 1.0, 0))),
      std::make_unique<Diamond>(4), std::make_unique<Octagon>(3)};
  for (const auto& e : elements) {
    // Every element starts with the foreign pointer as the only entry, so a front entry that
    // differs from it means the list was cleared.
    cleared.assign(1, held);
    e->GetSequence(cleared);
    EXPECT_NE(cleared.front(), held);
    // The pieces are new objects that belong to the caller. The pair is no longer in the list at
    // this point, so it is not deleted here.
    for (StructuringElement* s : cleared) delete s;
  }
  EXPECT_EQ(OffsetsOf(*held), (Offsets{V(0), V(0)}));  // still alive, still the caller's
}

TEST(StructuringElementSequence, PiecesAreFreshFlatCopies) {
  Pieces seq;
  NonFlatArbitrary e(Offsets{V(1, 0, 0), V(0, 2, 0)}, {1.0, 2.0});
  e.GetSequence(seq.p);
  ASSERT_EQ(seq.size(), 1u);
  EXPECT_EQ(dynamic_cast<const NonFlatStructuringElement*>(&seq[0]), nullptr);
  EXPECT_EQ(OffsetsOf(seq[0]), (Offsets{V(1, 0, 0), V(0, 2, 0)}));

  Pieces pair;
  Pair p(3, 4, 0);
  p.Translate(V(1, 0, 0));
  p.GetSequence(pair.p);
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_EQ(OffsetsOf(pair[0]), OffsetsOf(p));
  p.Reflect();
  // The piece was taken before the reflection and keeps the old offsets, so changing an element
  // later does not reach its pieces.
  EXPECT_NE(OffsetsOf(pair[0]), OffsetsOf(p));  // the piece is not the element

  Pieces line;
  Line l(5, 30);
  l.Reflect();
  l.GetSequence(line.p);
  // A single-piece sequence has to carry the reflection along, or the piece would be the
  // unmirrored line.
  EXPECT_EQ(OffsetsOf(line[0]), OffsetsOf(l));
}

TEST(StructuringElement, LinkAllExportedFunctions) {
  // The full pointer types fix the signatures, so a changed parameter or return type no longer
  // compiles, and taking the addresses requires the definitions at link time.
  void (*dilate)(std::vector<V>, Arbitrary, std::vector<V>&) = &simpleDilate;
  bool (*member)(V, std::vector<V>) = &contains;
  double (*round)(double) = &seround;
  ormo_test::KeepAddresses(dilate, member, round, &Disk::SetN, &Ball::GetWeights,
                           &NonFlatArbitrary::SetWeights, &Arbitrary::SetNeighbours,
                           &Octagon::GetSequence, &PeriodicLine::GetNeighbours);
  SUCCEED();
}
