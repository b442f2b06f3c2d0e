// Compass edge operators across slices: one prototype turned into 42 oriented masks.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "edges/compass3d.h"
#include "edges/edge_masks.h"
#include "edge_test_util.h"
#include "in_place_test_util.h"

using namespace ormo;
using namespace ormo_test;

namespace {

// The names are more than labels: PrototypeOf and several tests compare them to choose a prototype
// or an expected value, so a renamed or added operator has to be followed up there.
template <class T>
std::vector<NamedOp<T>> Compass3D() {
  return {{"CompassSobel3D", &CompassSobel3D<T>, Region::k3x3x3},
          {"Prewitt3D", &Prewitt3D<T>, Region::k3x3x3},
          {"Kirsch3D", &Kirsch3D<T>, Region::k3x3x3},
          {"Robinson3D", &Robinson3D<T>, Region::k3x3x3}};
}

// A name that matches none of the three comparisons gets the Robinson prototype without complaint,
// so a fifth operator needs its own line here, or ReferenceResponse would build the wrong masks
// for it.
const edge::Prototype3D& PrototypeOf(const std::string& name) {
  if (name == "CompassSobel3D") return edge::CompassSobelPrototype3D;
  if (name == "Prewitt3D") return edge::PrewittPrototype3D;
  if (name == "Kirsch3D") return edge::KirschPrototype3D;
  return edge::RobinsonPrototype3D;
}

using Row = std::array<int, 27>;  // [dz + 1][dy + 1][dx + 1] flattened

Row CodeRow(int n) {
  Row r;
  // Row n is read as 27 consecutive entries, which puts each code at the index that Cell computes
  // for its offset.
  std::copy(&edge::CompassCodeTable3D[n][0][0][0], &edge::CompassCodeTable3D[n][0][0][0] + 27, r.begin());
  return r;
}

// x runs fastest and z slowest: Cell(0, 0, 0) is 13 and Cell(1, 0, -1) is 0 + 3 + 2 = 5. The test
// of directions and tilts below inverts this by dividing by 3 and 9, so the two must keep the same
// order.
int Cell(int dx, int dy, int dz) { return 9 * (dz + 1) + 3 * (dy + 1) + (dx + 1); }

// The row mirrored along axis 0 (x), 1 (y) or 2 (z).
Row Mirrored(const Row& r, int axis) {
  // Each cell takes the code found at the offset negated along the axis, so cells whose offset
  // there is 0 stay put.
  Row m;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        m[Cell(dx, dy, dz)] = r[Cell(axis == 0 ? -dx : dx, axis == 1 ? -dy : dy, axis == 2 ? -dz : dz)];
  return m;
}

// The first-slice cells' summed offsets minus the last-slice cells': the direction a row faces,
// with the largest component on its tilt axis.
Vector3d<int> Moment(const Row& r) {
  Vector3d<int> m(0, 0, 0);
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // The tens digit of a code gives the prototype slice, 1 for the first and 3 for the last;
        // the middle slice and the centre's 0 add nothing. With the whole first slice at dx = 1
        // and the last at dx = -1, x sums to 9 + 9 = 18 while y and z cancel.
        const int code = r[Cell(dx, dy, dz)];
        const int sign = code / 10 == 1 ? 1 : code / 10 == 3 ? -1 : 0;
        m += Vector3d<int>(sign * dx, sign * dy, sign * dz);
      }
  return m;
}

// The masks expanded from a prototype by the table's codes, and the operator written out.
int Coefficient(const edge::Prototype3D& p, int code) {
  // The ones digit gives the place within a slice: 1 its middle, 2 a side, 3 a corner. One cell is
  // read for all four sides or corners, so the expansion is right only for prototypes whose sides
  // share one value and whose corners share one value in each slice.
  switch (code) {
    case 11: return p[0][1][1];
    case 12: return p[0][1][2];
    case 13: return p[0][2][2];
    case 0: return p[1][1][1];
    case 22: return p[1][1][2];
    case 23: return p[1][2][2];
    case 31: return p[2][1][1];
    case 32: return p[2][1][2];
    case 33: return p[2][2][2];
  }
  // An unknown code fails the test without stopping it, and the 0 lets the sum carry on.
  ADD_FAILURE() << "code " << code;
  return 0;
}

template <class C>
long long ReferenceResponse(const edge::Prototype3D& p, const Image3d<C>& in, long x, long y, long z) {
  int N = 0;
  // The positive coefficients are summed once, from the prototype, and serve all 42 masks, because
  // every row of the table only rearranges the prototype's cells.
  for (int i = 0; i < 27; ++i) N += std::max((&p[0][0][0])[i], 0);
  long long best = 0, r = 0;
  for (int n = 0; n < 42; ++n) {
    const Row codes = CodeRow(n);
    float s = 0;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int c = Coefficient(p, codes[Cell(dx, dy, dz)]);
          // Integer products are formed in int and then converted, but the running sum is a float
          // for every voxel type. With float voxels the order of the additions, dz then dy then
          // dx, can affect the rounding.
          if constexpr (std::is_floating_point_v<C>)
            s += Value(in, x + dx, y + dy, z + dz) * float(c);
          else
            s += float(int(in.GetVoxel(x + dx, y + dy, z + dz)) * c);
        }
    // The sign is dropped before the comparison, so a mask and its negative count alike. A sum
    // that Truncate rejects is passed over and leaves best as it was; if all 42 are rejected, the
    // response is 0.
    if (Truncate(std::fabs(s), r) && r > best) best = r;
  }
  // The division comes after the maximum and is an integer one, so the fraction is lost: a best
  // sum of 200 with N = 9 gives 22.
  return best / N;
}

}  // namespace

// ---- the code table --------------------------------------------------------------------------

TEST(CompassCodeTable3D, RowsAreDistinctArrangementsOfThePrototypeCells) {
  std::set<Row> rows;
  for (int n = 0; n < 42; ++n) {
    const Row r = CodeRow(n);
    rows.insert(r);
    // The counts below add up to 3 * 1 + 6 * 4 = 27, the whole row, so no other code can occur,
    // and the single 0 is the one at the centre.
    EXPECT_EQ(r[Cell(0, 0, 0)], 0) << "row " << n;
    // Every row uses each prototype cell as often as the prototype has it.
    for (const auto& [code, count] : std::vector<std::pair<int, int>>{
             {0, 1}, {11, 1}, {31, 1}, {12, 4}, {13, 4}, {22, 4}, {23, 4}, {32, 4}, {33, 4}})
      EXPECT_EQ(std::count(r.begin(), r.end(), code), count) << "row " << n << " code " << code;
  }
  // The set keeps equal rows once, so any repeated row would make it smaller than 42.
  EXPECT_EQ(rows.size(), 42u);
}

// The best of 42 masks can only follow a mirrored volume if the mirror image of each mask is a
// mask too, so the volume test further down rests on this property.
TEST(CompassCodeTable3D, IsClosedUnderMirroring) {
  std::set<Row> rows;
  for (int n = 0; n < 42; ++n) rows.insert(CodeRow(n));
  for (int n = 0; n < 42; ++n)
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_TRUE(rows.count(Mirrored(CodeRow(n), axis))) << "row " << n << " mirrored along " << axis;
}

TEST(CompassCodeTable3D, FacesEdgesOnceAndCornersThriceWithThreeTilts) {
  // Each direction (the offset of code 11) appears once for faces and edges; each corner three
  // times, its moment strongest (12 against 8) along a different axis each time.
  std::map<std::array<int, 3>, std::set<int>> tilts;
  for (int n = 0; n < 42; ++n) {
    const Row r = CodeRow(n);
    // Inverts Cell: index 5 gives 5 % 3 - 1 = 1, 5 / 3 % 3 - 1 = 0 and 5 / 9 - 1 = -1. It relies
    // on code 11 being present in the row, which the first table test checks.
    const int at = int(std::find(r.begin(), r.end(), 11) - r.begin());
    const std::array<int, 3> d = {at % 3 - 1, at / 3 % 3 - 1, at / 9 - 1};
    // 1 means a face, 2 an edge and 3 a corner. The 6 faces and 12 edges with one row each and the
    // 8 corners with three make 6 + 12 + 24 = 42 rows.
    const int moved = std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]);
    const Vector3d<int> m = Moment(r);
    const int comps[3] = {m.x, m.y, m.z};
    if (moved < 3) {
      EXPECT_TRUE(tilts[d].empty()) << "direction repeated in row " << n;
      // The -1 stands for no tilt; it also makes the set non-empty, so that a second row with the
      // same direction fails the check above.
      tilts[d].insert(-1);
      // An axis the direction does not use has d[a] = 0 and therefore must have a moment of
      // exactly 0.
      for (int a = 0; a < 3; ++a) EXPECT_EQ(comps[a], d[a] * (moved == 1 ? 18 : 12)) << "row " << n;
    } else {
      int tilt = -1;
      for (int a = 0; a < 3; ++a) {
        EXPECT_TRUE(std::abs(comps[a]) == 12 || std::abs(comps[a]) == 8) << "row " << n;
        EXPECT_EQ(comps[a] > 0, d[a] > 0) << "row " << n;
        if (std::abs(comps[a]) == 12) tilt = a;
      }
      // Two rows of one corner with the same tilt would collapse into one entry, and the
      // comparison with {0, 1, 2} at the end would fail.
      tilts[d].insert(tilt);
    }
  }
  // All offsets of the 3x3x3 block but the centre: 27 - 1 = 26.
  EXPECT_EQ(tilts.size(), 26u);
  for (const auto& [d, t] : tilts) {
    const bool corner = d[0] != 0 && d[1] != 0 && d[2] != 0;
    const std::set<int> expected = corner ? std::set<int>{0, 1, 2} : std::set<int>{-1};
    EXPECT_EQ(t, expected);
  }
}

// ---- values of the operators -------------------------------------------------------------------

TEST(Compass3D, StepAcrossXGivesTheTabledValues) {
  struct Case {
    unsigned short height;
    unsigned short sobelPrewittKirsch, robinson;
  };
  // Robinson's values are 9/17 of the step with the fraction dropped: 900 / 17 = 52, 2295 / 17 =
  // 135 and 9000 / 17 = 529.
  for (const Case& c : {Case{100, 100, 52}, Case{255, 255, 135}, Case{1000, 1000, 529}}) {
    const auto grey16 =
        Made<unsigned short>(5, 5, 5, [&](size_t x, size_t, size_t) { return x >= 2 ? c.height : 0; });
    for (const auto& op : Compass3D<unsigned short>()) {
      SCOPED_TRACE(std::string(op.name) + " step " + std::to_string(c.height));
      const unsigned short v = std::string(op.name) == "Robinson3D" ? c.robinson : c.sobelPrewittKirsch;
      Image3d<unsigned short> out;
      op.op(grey16, out);
      // Only the voxels at x = 1 and 2 have both sides of the step under their mask. At x = 3 the
      // mask sees a constant and gives 0, and x = 0 and 4 are border.
      for (size_t z = 1; z <= 3; ++z)
        for (size_t y = 1; y <= 3; ++y)
          EXPECT_EQ(LineX(out, y, z), (std::vector<unsigned short>{0, v, v, 0, 0}));
      // A height of 1000 does not fit in 8 bits, so that case ends with the 16-bit check.
      if (c.height > 255) continue;
      const auto grey8 = Made<unsigned char>(5, 5, 5, [&](size_t x, size_t, size_t) {
        return x >= 2 ? c.height : 0;
      });
      Image3d<unsigned char> out8;
      Named(Compass3D<unsigned char>(), op.name)(grey8, out8);
      EXPECT_EQ(LineX(out8, 2, 2), (std::vector<unsigned char>{0, (unsigned char)v, (unsigned char)v, 0, 0}));
    }
  }
}

TEST(Compass3D, SingleVoxelGivesTheTabledNeighbourhood) {
  struct Case {
    const char* op;
    unsigned char neighbours, centre;
  };
  const auto in = Made<unsigned char>(5, 5, 5, [](size_t x, size_t y, size_t z) {
    return x == 2 && y == 2 && z == 2 ? 200 : 0;
  });
  // The centre voxel meets only the centre coefficient, which each of the 42 rows takes from the
  // same prototype cell. It gives 0 for three operators and 94 for Robinson3D, while all 26
  // neighbours must agree because the masks cover every direction.
  for (const Case& c : {Case{"CompassSobel3D", 50, 0}, Case{"Prewitt3D", 22, 0},
                        Case{"Kirsch3D", 22, 0}, Case{"Robinson3D", 11, 94}}) {
    Image3d<unsigned char> out;
    Named(Compass3D<unsigned char>(), c.op)(in, out);
    for (size_t z = 1; z <= 3; ++z)
      for (size_t y = 1; y <= 3; ++y)
        for (size_t x = 1; x <= 3; ++x)
          EXPECT_EQ(out.GetVoxel(x, y, z), x == 2 && y == 2 && z == 2 ? c.centre : c.neighbours)
              << c.op << " at " << x << ',' << y << ',' << z;
  }
}

TEST(Compass3D, DiagonalStepsRespondAlikeInEveryOrientation) {
  struct Case {
    const char* op;
    std::vector<unsigned char> line;  // x = 1 .. 5 of y = 3, z = 3
  };
  const Case cases[] = {{"Prewitt3D", {0, 33, 100, 100, 33}},
                        {"Kirsch3D", {0, 33, 100, 100, 33}},
                        {"CompassSobel3D", {0, 50, 100, 100, 50}},
                        {"Robinson3D", {0, 17, 52, 52, 17}}};
  // 100 where z - x >= 0; then the mirrored steps, whose lines read in mirrored order.
  struct Step {
    int a, b, c;  // 100 where a * x + b * z >= c
    bool mirrored;
  };
  // On the line z = 3 the first step is bright for x <= 3. At x = 1 the whole mask is bright,
  // giving 0; at x = 2 one column of three voxels is dark, and at x = 5 one is bright, giving the
  // two equal weak values.
  for (const Step s : {Step{-1, 1, 0, false}, Step{1, -1, 0, true}, Step{1, 1, 6, true}}) {
    const auto in = Made<unsigned char>(7, 7, 7, [&](size_t x, size_t, size_t z) {
      return s.a * int(x) + s.b * int(z) >= s.c ? 100 : 0;
    });
    for (const Case& c : cases) {
      Image3d<unsigned char> out;
      Named(Compass3D<unsigned char>(), c.op)(in, out);
      std::vector<unsigned char> line;
      for (size_t x = 1; x <= 5; ++x) line.push_back(out.GetVoxel(x, 3, 3));
      auto expected = c.line;
      if (s.mirrored) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(line, expected) << c.op << " on step " << s.a << ',' << s.b << ',' << s.c;
    }
  }
}

TEST(Compass3D, MirroringTheVolumeMirrorsTheResponse) {
  const auto in = FullRangeImage<unsigned short>(6, 5, 7, 81);
  for (const auto& op : Compass3D<unsigned short>()) {
    Image3d<unsigned short> out;
    op.op(in, out);
    for (const auto& flip : {std::array<bool, 3>{true, false, false}, {false, true, false}, {false, false, true}}) {
      Image3d<unsigned short> mirrored(in), mirroredOut;
      mirrored.Flip(flip[0], flip[1], flip[2]);
      op.op(mirrored, mirroredOut);
      // Flipping the result back along the same axis lines its voxels up with out.
      mirroredOut.Flip(flip[0], flip[1], flip[2]);
      EXPECT_TRUE(SameVoxels(mirroredOut, out)) << op.name << " flipped " << flip[0] << flip[1] << flip[2];
    }
  }
}

TEST(Compass3D, MatchesTheReferenceOnRandomVolumes) {
  ForEachGreyEdgeType([](auto tag) {
    using C = decltype(tag);
    const Image3d<C> in = FullRangeImage<C>(5, 6, 4, 91);
    for (const auto& op : Compass3D<C>())
      ExpectMatchesReference(op, in, [&](long x, long y, long z) {
        // The reference takes its codes from the same table, so the table's contents are checked
        // by the CompassCodeTable3D tests rather than here.
        return ReferenceResponse(PrototypeOf(op.name), in, x, y, z);
      });
  });
}

TEST(Compass3D, BoolVolumes) {
  const auto half = Made<bool>(5, 5, 5, [](size_t x, size_t, size_t) { return x >= 2; });
  const auto spot = Made<bool>(5, 5, 5, [](size_t x, size_t y, size_t z) { return x == 2 && y == 2 && z == 2; });
  for (const auto& op : Compass3D<bool>()) {
    const bool robinson = std::string(op.name) == "Robinson3D";
    Image3d<bool> out, spotOut;
    op.op(half, out);
    // With voxels of 0 and 1 the integer division leaves 1 only when the best sum reaches N. The
    // step does so for three operators, but Robinson's 9/17 becomes 0, as does the response to a
    // single voxel.
    EXPECT_EQ(LineX(out, 2, 2), (std::vector<bool>{false, !robinson, !robinson, false, false})) << op.name;
    op.op(spot, spotOut);
    for (size_t i = 0; i < spotOut.GetImageSize(); ++i) EXPECT_FALSE(spotOut.GetVoxel(i)) << op.name << ' ' << i;
  }
}

TEST(Compass3D, FloatResponsesComeFromTheIntegerDivision) {
  struct Case {
    float height, sobelPrewittKirsch, robinson;
  };
  // For a step of 0.5 the best sum stays below N and divides to 0. Robinson's response to 3 is 27
  // / 17, cut to 1, and 1000.7 loses its fraction to become 1000.
  for (const Case& c : {Case{0.5f, 0, 0}, Case{3.0f, 3, 1}, Case{1000.7f, 1000, 529}}) {
    const auto in = Made<float>(5, 5, 5, [&](size_t x, size_t, size_t) { return x >= 2 ? c.height : 0.0f; });
    for (const auto& op : Compass3D<float>()) {
      const float v = std::string(op.name) == "Robinson3D" ? c.robinson : c.sobelPrewittKirsch;
      Image3d<float> out;
      op.op(in, out);
      EXPECT_EQ(LineX(out, 2, 2), (std::vector<float>{0, v, v, 0, 0})) << op.name << " step " << c.height;
    }
  }
  // Directions whose sum is NaN or beyond 32 bits take no part; here every direction.
  for (const float v : {1e10f, INFINITY, NAN}) {
    const auto spot = Made<float>(5, 5, 5, [v](size_t x, size_t y, size_t z) {
      return x == 2 && y == 2 && z == 2 ? v : 0.0f;
    });
    // For 1e10 a mask either passes 32 bits or has a zero coefficient there and sums to 0;
    // infinity times 0 is NaN. So best never rises above 0.
    for (const auto& op : Compass3D<float>()) {
      Image3d<float> out;
      op.op(spot, out);
      for (size_t i = 0; i < out.GetImageSize(); ++i)
        ASSERT_EQ(out.GetVoxel(i), 0.0f) << op.name << " on " << v << ", voxel " << i;
    }
  }
}

TEST(Compass3D, SmallVolumesComputeNothing) {
  for (const Vector3d<size_t>& size : {Vector3d<size_t>(5, 5, 1), Vector3d<size_t>(5, 5, 2),
                                       Vector3d<size_t>(2, 5, 5), Vector3d<size_t>(5, 2, 5),
                                       Vector3d<size_t>(0, 5, 5)}) {
    const auto in = FullRangeImage<unsigned char>(size.x, size.y, size.z, 95);
    for (const auto& op : Compass3D<unsigned char>()) {
      // The output starts with another size and a visible fill, so the test shows that it takes
      // the input's size while its voxels keep the 7. For the size with a 0 only the size check
      // has anything to test.
      Image3d<unsigned char> out = Filled<unsigned char>(5, 5, 5, 7);
      op.op(in, out);
      EXPECT_EQ(out.GetSize(), size);
      for (size_t i = 0; i < out.GetImageSize(); ++i) ASSERT_EQ(out.GetVoxel(i), 7) << op.name << ' ' << i;
    }
  }
}

// ---- the contract shared by every operator and voxel type ------------------------------------

// Output properties, the border rule, output equal to input, constant images, and colour as the
// grey operator per channel.
TEST(Compass3D, EveryOperatorKeepsTheContract) {
  ExpectEdgeContract([](auto tag) { return Compass3D<decltype(tag)>(); });
}

// Taking an instance's address requires its definition when linking, so a missing one breaks the
// build instead of failing a check.
TEST(Compass3DLink, EveryExportedInstance) {
#define ORMO_KEEP_COMPASS3D_(T) \
  KeepAddresses(&Prewitt3D<T>, &Kirsch3D<T>, &Robinson3D<T>, &CompassSobel3D<T>);
  ORMO_EDGE_TYPES(ORMO_KEEP_COMPASS3D_)
#undef ORMO_KEEP_COMPASS3D_
}

TEST(Compass3DContract, InPlaceCallsEqualOutOfPlaceCalls) {
  using Op = EdgeOp<float>;
  const std::pair<Op, const char*> ops[] = {
      {Prewitt3D<float>, "Prewitt3D"}, {Kirsch3D<float>, "Kirsch3D"},
      {Robinson3D<float>, "Robinson3D"}, {CompassSobel3D<float>, "CompassSobel3D"}};
  auto img = FullRangeImage<float>(6, 5, 4, 48);
  ormo_test::GiveProperties(img);
  // The capture op = op makes a copy because a lambda cannot capture a structured binding by name
  // before C++20.
  for (const auto& [op, name] : ops)
    ExpectInPlaceAsOutOfPlace(img, [op = op](const auto& in, auto& out) { op(in, out); }, name);
}
