// Text form of structuring elements: offset lists with their picture, decompositions, and the
// header of every class, letter for letter.
#include <sstream>
#include <string>
#include <vector>

#include "morphology/structuring_element_print.h"
#include "test_util.h"

using namespace se;
using V = ormo::Vector3d<int>;
using Offsets = std::vector<V>;

namespace {

std::string Neighbours(const Offsets& v) {
  std::ostringstream os;
  printNeighbours(os, v);
  return os.str();
}

// A template rather than a function on the base class, because operator<< is overloaded and chosen
// by static type; a base reference would lose the class to be printed.
template <class E>
std::string Text(const E& e) {
  std::ostringstream os;
  os << e;
  return os.str();
}

// Each cell is three characters wide: x marks an offset, a dot an unused cell, and the parentheses
// mark the origin. The rows start at the smallest y, and an empty line closes the block.
const char* const kCrossBlock =
    "Neighborhood: 5 neighbours\n"
    "(0,-1,0)(-1,0,0)(0,0,0)(1,0,0)(0,1,0)\n"
    " .  x  . \n"
    " x (x) x \n"
    " .  x  . \n"
    "\n";

}  // namespace

TEST(StructuringElementPrint, OffsetListsAndTheirPicture) {
  struct Case {
    Offsets offsets;
    std::string want;
  };
  // For the lone offset (2, 1, 0) the box spans columns 0 to 2 and rows 0 to 1, so the origin
  // appears as (.) in the top left corner. An empty list prints the count and the closing empty
  // line, with no picture. The count is that of the entries, so a repeated offset counts twice but
  // marks one cell.
  const Case cases[] = {
      {{}, "Neighborhood: 0 neighbours\n\n"},
      {{V(0, -1, 0), V(-1, 0, 0), V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, kCrossBlock},
      // The box grows to hold the origin, drawn unmarked.
      {{V(2, 1, 0)}, "Neighborhood: 1 neighbours\n(2,1,0)\n(.) .  . \n .  .  x \n\n"},
      {{V(-1, -1, 0)}, "Neighborhood: 1 neighbours\n(-1,-1,0)\n x  . \n . (.)\n\n"},
      // z is ignored: two offsets, one cell.
      {{V(1, 1, 0), V(1, 1, 5)},
       "Neighborhood: 2 neighbours\n(1,1,0)(1,1,5)\n(.) . \n .  x \n\n"},
      {{V(0, 0, 0), V(0, 0, 0)}, "Neighborhood: 2 neighbours\n(0,0,0)(0,0,0)\n(x)\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Neighbours(c.offsets), c.want);
}

TEST(StructuringElementPrint, DiamondHeaderSharesTheCountLine) {
  // Radius 1 is not split, so the decomposition consists of one piece and prints the same block as
  // the element.
  EXPECT_EQ(Text(Diamond(1)), std::string("Diamond(1): ") + kCrossBlock +
                                  "Decomposition:1 structuring elements\n" + kCrossBlock);
}

TEST(StructuringElementPrint, HeadersOfEveryClass) {
  // The blocks shared by the expectations below, which leaves the headers as the visible
  // difference. Some headers end with a line break and some do not, and the strings fix that for
  // each class.
  const std::string pair = "Neighborhood: 2 neighbours\n(0,0,0)(1,0,0)\n(x) x \n\n";
  const std::string point = "Neighborhood: 1 neighbours\n(0,0,0)\n(x)\n\n";
  EXPECT_EQ(Text(Pair(1, 0, 0)), "Pair: \n" + pair);
  EXPECT_EQ(Text(Arbitrary(Offsets{V(0, 0, 0), V(1, 0, 0)})), "Arbitrary: " + pair);
  EXPECT_EQ(Text(Line(1, 0)), "Line(1,0): \n" + point);
  // The header prints p, then the column step, then the row step; with p = 0 the step does not
  // affect the offsets, which are the origin alone.
  EXPECT_EQ(Text(PeriodicLine(0, -1, 2)), "PeriodicLine(0,-1,2): \n" + point);
  const std::string one = "Decomposition:1 structuring elements\n" + point;
  // A disk prints its own offsets and then its decomposition, while pairs and lines above stop
  // after the offsets.
  EXPECT_EQ(Text(Disk(0, 0)), "Disk (0,0), \n" + point + one);
  EXPECT_EQ(Text(Octagon(0)), "Octagon(0):\n" + point + one);
  EXPECT_EQ(Text(Rectangle(1, 1)), "Rectangle(1,1): \nNeighborhood: 1 neighbours\n(0,0,0)\n(x)\n\n" + one);
  // This class prints neither a count nor a picture, just each offset with its weight after a
  // colon. The default stream format writes the weight -2 without decimals.
  EXPECT_EQ(Text(NonFlatArbitrary(Offsets{V(0, 0, 0), V(1, 2, 0)}, {1.5, -2})),
            "NonFlatArbitrary: (0,0,0):1.5 (1,2,0):-2 ");
  // The header has no comma, unlike that of the disk, and no decomposition follows. The weights
  // come last, each followed by a comma and a space.
  EXPECT_EQ(Text(Ball(0, 2.5, 0)), "Ball (0,0)\n" + point + "\n2.5, ");
}

TEST(StructuringElementPrint, DecompositionsFollowTheElement) {
  const std::string square = Text(Square(3));
  const std::string head = "Square(3): \nNeighborhood: 9 neighbours\n";
  // Comparing the prefix first gives a short failure message, and stops the test before the rest
  // is searched.
  ASSERT_EQ(square.substr(0, head.size()), head);
  const size_t dec = square.find("Decomposition:2 structuring elements\n");
  // Without this check a missing line would make substr throw std::out_of_range below.
  ASSERT_NE(dec, std::string::npos);
  // The row piece lies at y = -1, so its picture gains a lower row that holds only the unmarked
  // origin.
  EXPECT_EQ(square.substr(dec),
            "Decomposition:2 structuring elements\n"
            "Neighborhood: 3 neighbours\n(-2,-1,0)(-1,-1,0)(0,-1,0)\n"
            " x  x  x \n .  . (.)\n\n"
            "Neighborhood: 3 neighbours\n(0,-1,0)(0,0,0)(0,1,0)\n"
            " x \n(x)\n x \n\n");
  // The grid of the square itself: three full rows around the origin.
  EXPECT_NE(square.find(" x  x  x \n x (x) x \n x  x  x \n\n"), std::string::npos);

  const std::string disk = Text(Disk(5, 4));
  // rfind with position 0 can match only at the very start, so this is a test for a prefix that
  // does not search the whole text.
  EXPECT_EQ(disk.rfind("Disk (5,4), \nNeighborhood: 69 neighbours\n", 0), 0u);
  EXPECT_NE(disk.find("Decomposition:6 structuring elements\n"), std::string::npos);

  // A line of length 0 has no offsets but still counts as a piece, so the heading says 2 and the
  // second block is empty.
  std::vector<StructuringElement*> pieces{new Pair(0, 1, 0), new Line(0, 0)};
  std::ostringstream os;
  printSequence(os, pieces);
  EXPECT_EQ(os.str(),
            "Decomposition:2 structuring elements\n"
            "Neighborhood: 2 neighbours\n(0,0,0)(0,1,0)\n(x)\n x \n\n"
            "Neighborhood: 0 neighbours\n\n");
  // Printing does not take ownership, so the pieces are still the caller's to delete.
  for (StructuringElement* p : pieces) delete p;
}

TEST(StructuringElementPrint, StaticTypeChoosesTheOverload) {
  const Ball b(1, 1.0, 0);
  // The object is a ball, yet overloads are resolved at compile time, so through this reference it
  // prints as a disk and without weights.
  const Disk& asDisk = b;
  EXPECT_EQ(Text(asDisk).rfind("Disk (1,0), \n", 0), 0u);
  const std::string ball = Text(b);
  EXPECT_EQ(ball.rfind("Ball (1,0)\nNeighborhood: 5 neighbours\n", 0), 0u);
  // The last 16 characters are the line break and five weights of three characters each. At radius
  // 1 the four outer offsets lie on the rim with height 0, and the centre, third in the list, has
  // height 1.
  EXPECT_EQ(ball.substr(ball.size() - 16), "\n0, 0, 1, 0, 0, ");
  const Square s(2);
  const Rectangle& asRectangle = s;
  EXPECT_EQ(Text(asRectangle).rfind("Rectangle(2,2): \n", 0), 0u);
  EXPECT_EQ(Text(s).rfind("Square(2): \n", 0), 0u);
}

TEST(StructuringElementPrint, WeightsShorterThanOffsetsAreNotReadPast) {
  NonFlatArbitrary e(Offsets{V(0, 0, 0), V(1, 0, 0)}, {3.0, 4.0});
  // Now two offsets face one weight. The second offset still prints with its colon, and the place
  // of its weight stays empty.
  e.SetWeights({3.0});
  EXPECT_EQ(Text(e), "NonFlatArbitrary: (0,0,0):3 (1,0,0): ");
  // With no offsets nothing follows the header, although one weight is still stored: the loop is
  // led by the offsets.
  e.SetNeighbours({});
  EXPECT_EQ(Text(e), "NonFlatArbitrary: ");
}

TEST(StructuringElementPrint, NumbersFollowTheStreamFormat) {
  std::ostringstream os;
  // The numbers go directly to the caller's stream, so its hex flag applies: 10, 11 and 12 print
  // as a, b and c.
  os << std::hex << PeriodicLine(10, 11, 12);
  EXPECT_EQ(os.str().rfind("PeriodicLine(a,b,c): \n", 0), 0u);
}

TEST(StructuringElementPrint, LinkAllExportedFunctions) {
  // The name operator<< stands for many overloads, so each address can be taken only through a
  // pointer that spells out the element type.
  std::ostream& (*a)(std::ostream&, const Arbitrary&) = &operator<<;
  std::ostream& (*nf)(std::ostream&, const NonFlatArbitrary&) = &operator<<;
  std::ostream& (*d)(std::ostream&, const Disk&) = &operator<<;
  std::ostream& (*b)(std::ostream&, const Ball&) = &operator<<;
  std::ostream& (*dm)(std::ostream&, const Diamond&) = &operator<<;
  std::ostream& (*l)(std::ostream&, const Line&) = &operator<<;
  std::ostream& (*p)(std::ostream&, const Pair&) = &operator<<;
  std::ostream& (*pl)(std::ostream&, const PeriodicLine&) = &operator<<;
  std::ostream& (*r)(std::ostream&, const Rectangle&) = &operator<<;
  std::ostream& (*s)(std::ostream&, const Square&) = &operator<<;
  std::ostream& (*o)(std::ostream&, const Octagon&) = &operator<<;
  void (*pn)(std::ostream&, std::vector<V>) = &printNeighbours;
  // Both print functions take their vectors by value. For a sequence that copies the pointers, not
  // the elements.
  void (*ps)(std::ostream&, std::vector<StructuringElement*>) = &printSequence;
  ormo_test::KeepAddresses(a, nf, d, b, dm, l, p, pl, r, s, o, pn, ps);
  SUCCEED();
}
