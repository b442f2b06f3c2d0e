// Mask edge operators in the x-y plane: Sobel, the four compass operators, Roberts, Laplace.
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "edges/edge2d.h"
#include "edges/edge_kernel.h"
#include "edges/edge_masks.h"
#include "edge_test_util.h"
#include "in_place_test_util.h"
#include "nuclei_like.h"
#include "reference_compare_util.h"

using namespace ormo;
using namespace ormo_test;

namespace {

// Roberts2D is the only operator with a 2x2 region. The region tells the tests which voxels are
// computed, and the name selects the branch in ReferenceResponse.
template <class T>
std::vector<NamedOp<T>> Ops2D() {
  return {{"Sobel2D", &Sobel2D<T>, Region::k3x3},
          {"Prewitt2D", &Prewitt2D<T>, Region::k3x3},
          {"Kirsch2D", &Kirsch2D<T>, Region::k3x3},
          {"Robinson2D", &Robinson2D<T>, Region::k3x3},
          {"CompassSobel2D", &CompassSobel2D<T>, Region::k3x3},
          {"Roberts2D", &Roberts2D<T>, Region::k2x2},
          {"Laplace2D", &Laplace2D<T>, Region::k3x3}};
}

// Each value points to rows of nine coefficients, so table[n][k] is coefficient k of mask n. The
// map is static, which keeps the returned reference valid after the call.
const std::map<std::string, const int (*)[9]>& CompassTables() {
  static const std::map<std::string, const int (*)[9]> tables = {
      {"Prewitt2D", edge::PrewittMasks2D},
      {"Kirsch2D", edge::KirschMasks2D},
      {"Robinson2D", edge::RobinsonMasks2D},
      {"CompassSobel2D", edge::CompassSobelMasks2D}};
  return tables;
}

// The operators written out voxel by voxel from their definitions.
template <class C>
long long ReferenceResponse(const std::string& name, const Image3d<C>& in, long x, long y,
                            long z) {
  auto v = [&](long dx, long dy) { return Value(in, x + dx, y + dy, z); };
  long long r = 0;
  if (name == "Sobel2D") {
    float gx = 0, gy = 0;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        // dx is the slow index, so the masks are stored column by column: the right-hand
        // neighbour, dx = 1 and dy = 0, is k = 7 and not 5.
        const int k = 3 * (dx + 1) + (dy + 1);
        gx += v(dx, dy) * edge::SobelMaskX2D[k];
        gy += v(dx, dy) * edge::SobelMaskY2D[k];
      }
    // 4 is the sum of the positive Sobel coefficients, so a straight step gives back its own
    // height: 400 / 4 = 100. The division runs in double and is then rounded to float, and a
    // different order of conversions could change the last bit.
    gx = static_cast<float>(gx / 4.0);
    gy = static_cast<float>(gy / 4.0);
    const float m = sqrtf(gx * gx + gy * gy);
    // Adding 0.5 before cutting the fraction rounds to the nearest whole number: gx = gy = 50
    // gives 70.71, then 71.21, then 71. A magnitude that Truncate rejects becomes 0.
    return Truncate(static_cast<float>(m + 0.5), r) ? r : 0;
  }
  // The two differences run along the diagonals of the 2x2 block whose lowest corner is (x, y), so
  // the block reaches only forward and the last row and column have no response.
  if (name == "Roberts2D") {
    if constexpr (std::is_floating_point_v<C>) {
      const float d1 = v(0, 0) - v(1, 1), d2 = v(0, 1) - v(1, 0);
      return Truncate(static_cast<float>(std::sqrt(double(d1 * d1 + d2 * d2)) + 0.5), r) ? r : 0;
    } else {
      // Two squares of 65535 add up to 8589672450, so the differences are widened before they are
      // multiplied.
      const long long d1 = (long long)v(0, 0) - (long long)v(1, 1),
                      d2 = (long long)v(0, 1) - (long long)v(1, 0);
      return static_cast<long long>(static_cast<float>(std::sqrt(double(d1 * d1 + d2 * d2)) + 0.5));
    }
  }
  if (name == "Laplace2D") {
    if constexpr (std::is_floating_point_v<C>) {
      // Float addition depends on its order. The terms are added one at a time, centre first, then
      // +x, -x, +y and -y, which is also the order of the taps in ReferenceLaplace2D.
      float L = -4 * v(0, 0);
      L = L + v(1, 0);
      L = L + v(-1, 0);
      L = L + v(0, 1);
      L = L + v(0, -1);
      return Truncate(std::fabs(L), r) ? r : 0;
    } else {
      const int L = -4 * int(v(0, 0)) + int(v(1, 0)) + int(v(-1, 0)) + int(v(0, 1)) + int(v(0, -1));
      return std::abs(L);
    }
  }
  // Any name not handled above must be in CompassTables; at() throws for one that is not.
  const int(*table)[9] = CompassTables().at(name);
  int N = 0;
  // The first mask is enough, because the other seven are the same coefficients turned around the
  // centre, as the mask test below checks.
  for (int k = 0; k < 9; ++k) N += std::max(table[0][k], 0);
  long long best = 0;
  for (int n = 0; n < 8; ++n) {
    float s = 0;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) s += v(dx, dy) * table[n][3 * (dx + 1) + (dy + 1)];
    // A rejected direction is skipped while the others still compete, and best stays 0 if none is
    // accepted.
    if (Truncate(s, r) && std::llabs(r) > best) best = std::llabs(r);
  }
  return best / N;
}

}  // namespace

// ---- values of the operators -------------------------------------------------------------------

TEST(Edge2D, StepAcrossColumnsGivesTheTabledValues) {
  struct Case {
    const char* op;
    unsigned char height;
    std::vector<unsigned char> row;  // x = 0 .. 4; x = 0 and 4 are never written (0)
  };
  const Case cases[] = {
      {"Sobel2D", 100, {0, 100, 100, 0, 0}},       {"Prewitt2D", 100, {0, 100, 100, 0, 0}},
      {"Kirsch2D", 100, {0, 100, 100, 0, 0}},      {"CompassSobel2D", 100, {0, 100, 100, 0, 0}},
      {"Laplace2D", 100, {0, 100, 100, 0, 0}},     {"Robinson2D", 100, {0, 60, 60, 0, 0}},
      {"Roberts2D", 100, {0, 141, 0, 0, 0}},       {"Sobel2D", 255, {0, 255, 255, 0, 0}},
      {"Prewitt2D", 255, {0, 255, 255, 0, 0}},     {"Kirsch2D", 255, {0, 255, 255, 0, 0}},
      {"CompassSobel2D", 255, {0, 255, 255, 0, 0}}, {"Laplace2D", 255, {0, 255, 255, 0, 0}},
      {"Robinson2D", 255, {0, 153, 153, 0, 0}},    {"Roberts2D", 255, {0, 255, 0, 0, 0}},
  };
  // At x = 1 and 2 Robinson gives 3 * 100 / 5 = 60. Roberts has a mixed block only at x = 1, where
  // both differences are 100 and the magnitude is 141; for a step of 255 it is about 361, capped
  // at 255.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " step " + std::to_string(c.height));
    const auto in =
        Made<unsigned char>(5, 4, 1, [&](size_t x, size_t, size_t) { return x >= 2 ? c.height : 0; });
    Image3d<unsigned char> out;
    Named(Ops2D<unsigned char>(), c.op)(in, out);
    for (size_t y = 1; y <= 2; ++y) EXPECT_EQ(LineX(out, y, 0), c.row) << "row " << y;
  }
}

TEST(Edge2D, SingleVoxelGivesTheTabledNeighbourhood) {
  // The 3x3 block around a voxel of 200 at (2, 2) of a 5x5 image; rows y = 1, 2, 3.
  struct Case {
    const char* op;
    unsigned char block[3][3];
  };
  const Case cases[] = {
      {"Sobel2D", {{71, 100, 71}, {100, 0, 100}, {71, 100, 71}}},
      {"Kirsch2D", {{66, 66, 66}, {66, 0, 66}, {66, 66, 66}}},
      {"Prewitt2D", {{66, 66, 66}, {66, 0, 66}, {66, 66, 66}}},
      {"CompassSobel2D", {{100, 100, 100}, {100, 0, 100}, {100, 100, 100}}},
      {"Robinson2D", {{40, 40, 40}, {40, 80, 40}, {40, 40, 40}}},
      {"Laplace2D", {{0, 200, 0}, {200, 255, 200}, {0, 200, 0}}},
  };
  const auto in = Made<unsigned char>(5, 5, 1, [](size_t x, size_t y, size_t) {
    return x == 2 && y == 2 ? 200 : 0;
  });
  // The blocks are the largest coefficient that can meet the voxel, times 200, over N: 1000 / 15 =
  // 66 for Kirsch, 200 / 3 = 66 for Prewitt and 400 / 4 = 100 for the compass Sobel. Robinson's
  // centre gives 400 / 5 = 80, and Laplace's 800 is capped at 255.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    Image3d<unsigned char> out;
    Named(Ops2D<unsigned char>(), c.op)(in, out);
    for (size_t y = 1; y <= 3; ++y)
      for (size_t x = 1; x <= 3; ++x)
        EXPECT_EQ(out.GetVoxel(x, y, 0), c.block[y - 1][x - 1]) << x << ',' << y;
  }
  Image3d<unsigned char> out;
  Roberts2D(in, out);
  // The voxel lies in four 2x2 blocks, those starting at x and y of 1 or 2. In each of them one
  // diagonal difference is 200 and the other 0, so all four give 200.
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 4; ++x)
      EXPECT_EQ(out.GetVoxel(x, y, 0), (x == 1 || x == 2) && (y == 1 || y == 2) ? 200 : 0)
          << x << ',' << y;
}

TEST(Edge2D, MatchesTheReferenceOnRandomImages) {
  ForEachGreyEdgeType([](auto tag) {
    using C = decltype(tag);
    // Three slices are used so that a read from a neighbouring slice would show up against the
    // reference, which stays in slice z.
    for (const unsigned seed : {1u, 2u}) {
      const Image3d<C> in = FullRangeImage<C>(7, 6, 3, seed);
      for (const auto& op : Ops2D<C>())
        ExpectMatchesReference(op, in, [&](long x, long y, long z) {
          return ReferenceResponse(op.name, in, x, y, z);
        });
    }
  });
}

TEST(Edge2D, ResponsesAreBoundedNotWrapped) {
  // 16-bit steps of 65535: Roberts' squared differences exceed 32 bits, Laplace's sum 16 bits.
  const auto step = Made<unsigned short>(5, 4, 1, [](size_t x, size_t, size_t) {
    return x >= 2 ? 65535 : 0;
  });
  for (const auto& op : Ops2D<unsigned short>()) {
    SCOPED_TRACE(op.name);
    Image3d<unsigned short> out;
    op.op(step, out);
    // Robinson's value is 3 * 65535 / 5 = 39321. Roberts would reach about 92681 and is held at
    // the top of the type.
    EXPECT_EQ(out.GetVoxel(1, 1, 0), std::string(op.name) == "Robinson2D" ? 39321 : 65535);
  }
  const auto spot = Made<unsigned short>(3, 3, 1, [](size_t x, size_t y, size_t) {
    return x == 1 && y == 1 ? 65535 : 0;
  });
  Image3d<unsigned short> out;
  Laplace2D(spot, out);
  // The centre sum is -4 * 65535 = -262140, whose magnitude is capped rather than reduced modulo
  // 65536.
  EXPECT_EQ(out.GetVoxel(1, 1, 0), 65535);
}

TEST(Edge2D, BoolImages) {
  const auto spot = Made<bool>(5, 5, 1, [](size_t x, size_t y, size_t) { return x == 2 && y == 2; });
  Image3d<bool> out;
  Sobel2D(spot, out);
  for (size_t y = 1; y <= 3; ++y)
    for (size_t x = 1; x <= 3; ++x)
      EXPECT_EQ(out.GetVoxel(x, y, 0), (x == 2) != (y == 2)) << "Sobel2D at " << x << ',' << y;
  // These operators divide integers without rounding, and a single voxel of 1 never brings the sum
  // up to N, as with 5 / 15 for Kirsch.
  for (const char* op : {"Prewitt2D", "Kirsch2D", "Robinson2D", "CompassSobel2D"}) {
    Named(Ops2D<bool>(), op)(spot, out);
    for (size_t y = 1; y <= 3; ++y)
      for (size_t x = 1; x <= 3; ++x) EXPECT_FALSE(out.GetVoxel(x, y, 0)) << op << " at " << x << ',' << y;
  }
}

TEST(Edge2D, FloatResponsesAreWholeNumbersWithinThirtyTwoBits) {
  const Image3d<float> noise = FullRangeImage<float>(9, 8, 2, 4);
  for (const auto& op : Ops2D<float>()) {
    Image3d<float> out;
    op.op(noise, out);
    for (size_t i = 0; i < out.GetImageSize(); ++i) {
      const float v = out.GetVoxel(i);
      // A NaN fails v >= 0, so this check catches it as well.
      ASSERT_TRUE(v >= 0 && v == std::trunc(v)) << op.name << " voxel " << i << ": " << v;
    }
  }
  auto spot = [](float v) {
    return Made<float>(5, 5, 1, [v](size_t x, size_t y, size_t) { return x == 2 && y == 2 ? v : 0.0f; });
  };
  {
    Image3d<float> out;
    Sobel2D(spot(3e9f), out);
    // The undivided sum is 2 * 3e9 = 6e9, beyond 32 bits, but only the magnitude after the
    // division by 4 has to fit, and 1.5e9 does.
    for (const auto& p : {std::pair<size_t, size_t>{1, 2}, {3, 2}, {2, 1}, {2, 3}})
      EXPECT_EQ(out.GetVoxel(p.first, p.second, 0), 1.5e9f);
  }
  // Responses beyond 32 bits, infinities and NaN give 0, in the compass operators because every
  // direction drops out.
  for (const float v : {1e10f, INFINITY, NAN})
    for (const auto& op : Ops2D<float>()) {
      Image3d<float> out;
      op.op(spot(v), out);
      for (size_t i = 0; i < out.GetImageSize(); ++i)
        ASSERT_EQ(out.GetVoxel(i), 0.0f) << op.name << " on " << v << ", voxel " << i;
    }
}

TEST(Edge2D, InfiniteVoxelUnderAZeroCoefficientStillSpoilsTheSum) {
  // Sobel's centre coefficient is 0; 0 times infinity makes the sums NaN, so the step's response
  // at the infinite voxel is 0 rather than 100.
  auto in = Made<float>(5, 5, 1, [](size_t x, size_t, size_t) { return x >= 2 ? 100.0f : 0.0f; });
  in.SetVoxel(2, 2, 0, INFINITY);
  Image3d<float> out;
  Sobel2D(in, out);
  EXPECT_EQ(out.GetVoxel(2, 2, 0), 0.0f);
  EXPECT_EQ(out.GetVoxel(2, 1, 0), 0.0f);  // infinity under a non-zero coefficient
  // From (1, 3) the infinite voxel lies at a corner of the mask, where both Sobel masks are
  // non-zero. The magnitude is then infinite or NaN, and either gives 0 instead of the step's 100.
  EXPECT_EQ(out.GetVoxel(1, 3, 0), 0.0f);
}

TEST(Edge2D, SlicesAreIndependent) {
  const Image3d<unsigned short> volume = FullRangeImage<unsigned short>(6, 5, 3, 8);
  for (const auto& op : Ops2D<unsigned short>()) {
    SCOPED_TRACE(op.name);
    Image3d<unsigned short> out;
    op.op(volume, out);
    for (size_t z = 0; z < 3; ++z) {
      Image3d<unsigned short> slice, sliceOut, expected;
      volume.GetSliceZ(slice, z);
      out.GetSliceZ(sliceOut, z);
      // Filtering slice z alone must give the same voxels as slice z of the filtered volume.
      op.op(slice, expected);
      EXPECT_TRUE(SameVoxels(sliceOut, expected)) << "slice " << z;
    }
  }
}

TEST(Edge2D, NarrowImagesComputeOnlyWhereTheMaskFits) {
  const auto in = Made<unsigned char>(2, 4, 1, [](size_t x, size_t y, size_t) { return 50 * x + 10 * y; });
  for (const auto& op : Ops2D<unsigned char>()) {
    // The output already has the input's size, so a voxel the operator does not write still shows
    // the 7.
    Image3d<unsigned char> out = Filled<unsigned char>(2, 4, 1, 7);
    op.op(in, out);
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 2; ++x) {
        // A 3x3 mask never fits in two columns; a 2x2 block fits only at x = 0 and y = 0 to 2. The
        // values rise evenly, so all three blocks have the same differences, -60 and -40.
        const bool computed = op.region == Region::k2x2 && x == 0 && y < 3;
        if (computed) EXPECT_EQ(out.GetVoxel(x, y, 0), 72) << op.name;  // sqrt(60^2 + 40^2)
        else EXPECT_EQ(out.GetVoxel(x, y, 0), 7) << op.name << " at " << x << ',' << y;
      }
  }
  // An empty input must pass through without a voxel being read and leave an empty output.
  for (const auto& op : Ops2D<unsigned char>()) {
    Image3d<unsigned char> empty, out;
    op.op(empty, out);
    EXPECT_EQ(out.GetImageSize(), 0u) << op.name;
  }
}

// ---- the contract shared by every operator and voxel type ------------------------------------

// Output properties, the border rule, output equal to input, constant images, and colour as the
// grey operator per channel.
TEST(Edge2D, EveryOperatorKeepsTheContract) {
  ExpectEdgeContract([](auto tag) { return Ops2D<decltype(tag)>(); });
}

// ---- the masks -------------------------------------------------------------------------------

TEST(Edge2DMasks, EachCompassMaskIsThePreviousTurnedByAnEighth) {
  // Ring positions k = 3 * (dx + 1) + (dy + 1), walking around the centre.
  const int ring[8] = {0, 1, 2, 5, 8, 7, 6, 3};
  for (const auto& [name, table] : CompassTables()) {
    SCOPED_TRACE(name);
    // Kirsch's table goes round the ring the other way from the other three.
    const int turn = name == "Kirsch2D" ? -1 : 1;
    // The lambda is called on the spot, so that N can be const. Its init-capture is needed because
    // table is a structured binding, which a lambda cannot capture by name before C++20.
    const int N = [&first = table[0]] {
      int s = 0;
      for (int k = 0; k < 9; ++k) s += std::max(first[k], 0);
      return s;
    }();
    EXPECT_EQ(N, name == "Kirsch2D" ? 15 : name == "Prewitt2D" ? 3 : name == "Robinson2D" ? 5 : 4);
    for (int n = 1; n < 8; ++n) {
      EXPECT_EQ(table[n][4], table[0][4]);
      // Adding 8 before the remainder keeps the index from going negative: with turn = -1 and j =
      // 0 it is 7 % 8 = 7.
      for (int j = 0; j < 8; ++j)
        EXPECT_EQ(table[n][ring[(j + 8 + turn) % 8]], table[n - 1][ring[j]]) << "mask " << n;
    }
    // A zero sum makes a constant neighbourhood answer 0 in every direction.
    for (int n = 0; n < 8; ++n) {
      int sum = 0;
      for (int k = 0; k < 9; ++k) sum += table[n][k];
      EXPECT_EQ(sum, 0) << "mask " << n;
    }
  }
  // The first compass Sobel mask is the x mask of Sobel2D, so both share the divisor of 4.
  EXPECT_TRUE(std::equal(edge::SobelMaskX2D, edge::SobelMaskX2D + 9, edge::CompassSobelMasks2D[0]));
}

// The operators are listed by hand, so one added to Ops2D needs its address here too.
TEST(Edge2DLink, EveryExportedInstance) {
#define ORMO_KEEP_EDGE2D_(T)                                                                 \
  KeepAddresses(&Sobel2D<T>, &Prewitt2D<T>, &Kirsch2D<T>, &Robinson2D<T>, &CompassSobel2D<T>, \
                &Roberts2D<T>, &Laplace2D<T>);
  ORMO_EDGE_TYPES(ORMO_KEEP_EDGE2D_)
#undef ORMO_KEEP_EDGE2D_
}

TEST(Edge2DContract, InPlaceCallsEqualOutOfPlaceCalls) {
  using Op = EdgeOp<unsigned char>;
  const std::pair<Op, const char*> ops[] = {
      {Sobel2D<unsigned char>, "Sobel2D"}, {Prewitt2D<unsigned char>, "Prewitt2D"},
      {Kirsch2D<unsigned char>, "Kirsch2D"}, {Robinson2D<unsigned char>, "Robinson2D"},
      {CompassSobel2D<unsigned char>, "CompassSobel2D"}, {Roberts2D<unsigned char>, "Roberts2D"},
      {Laplace2D<unsigned char>, "Laplace2D"}};
  auto img = FullRangeImage<unsigned char>(7, 6, 3, 44);
  ormo_test::GiveProperties(img);
  // When input and output are one image, a mask could read neighbours that were already
  // overwritten; comparing with a separate output reveals that.
  for (const auto& [op, name] : ops)
    ExpectInPlaceAsOutOfPlace(img, [op = op](const auto& in, auto& out) { op(in, out); }, name);
  auto colour = FullRangeImage<RGB_generic<unsigned char>>(5, 4, 2, 45);
  ormo_test::GiveProperties(colour);
  ExpectInPlaceAsOutOfPlace(colour, [](const auto& in, auto& out) { Sobel2D(in, out); },
                            "Sobel2D, colour");
}

// ---- 8 and 16 bits: integer sums bit for bit as the float mask path ----------------------------

namespace {

// Sobel2D and Laplace2D as they ran on every voxel type before their integer sums: the float
// mask path of the edge kernel, taps in mask order.
template <class C>
void ReferenceSobel2D(const Image3d<C>& in, Image3d<C>& out) {
  std::vector<edge::Mask> masks(2);
  const int* const tables[2] = {edge::SobelMaskX2D, edge::SobelMaskY2D};
  // Turns k back into offsets, dx = k / 3 - 1 and dy = k % 3 - 1, so k = 7 becomes (1, 0). Zero
  // coefficients are passed to AddTap as well.
  for (size_t m = 0; m < 2; ++m)
    for (int k = 0; k < 9; ++k) edge::AddTap<C>(masks[m], k / 3 - 1, k % 3 - 1, 0, tables[m][k]);
  out.CopyImageProperties(in);
  edge::ApplyGradientMasks(in, out, masks, 4.0, false);
}
template <class C>
void ReferenceLaplace2D(const Image3d<C>& in, Image3d<C>& out) {
  edge::Mask mask;
  edge::AddTap<C>(mask, 0, 0, 0, -4);
  // The +1 offset comes before -1 on each axis, and the order of the taps is the order of the
  // float additions.
  for (const int d : {1, -1}) edge::AddTap<C>(mask, d, 0, 0, 1);
  for (const int d : {1, -1}) edge::AddTap<C>(mask, 0, d, 0, 1);
  out.CopyImageProperties(in);
  edge::ApplyLaplaceMask(in, out, mask, true, false);
}

template <class C>
void ExpectIntegerSumsAsTheMaskPath() {
  // Empty, one voxel, narrower than the mask (a column of one voxel too), rows of lengths around
  // the four lanes of a vector, several slices; random over the whole range, nuclei-like, and the
  // extremes: all at the top, a checkerboard of 0 and the top, one top voxel, and a diagonal step
  // from 0 to the top, whose magnitude saturates one place further along x in each row, so in the
  // vector lanes and in the tail. The old output holds 77 where nothing is written.
  const Vector3d<size_t> sizes[] = {{0, 0, 0}, {1, 1, 1}, {1, 4, 2}, {2, 5, 1},  {5, 2, 3},
                                    {3, 3, 1}, {6, 4, 1}, {7, 5, 2}, {67, 9, 1}, {130, 70, 3}};
  const C top = std::numeric_limits<C>::max();
  unsigned seed = 1;
  const auto check = [](const Image3d<C>& in) {
    const Vector3d<size_t> s = in.GetSize();
    for (const bool sobel : {true, false}) {
      // Both outputs start with the same fill, so they agree on the border only if both operators
      // leave it alone or write the same value.
      Image3d<C> ours = Filled<C>(s.x, s.y, s.z, C(77)), reference(ours);
      if (sobel) {
        Sobel2D(in, ours);
        ReferenceSobel2D(in, reference);
      } else {
        Laplace2D(in, ours);
        ReferenceLaplace2D(in, reference);
      }
      // A failed ASSERT leaves only this lambda: Laplace2D is then skipped for that input if
      // Sobel2D differed, but the remaining inputs and sizes are still checked.
      ASSERT_EQ(VoxelsOf(ours), VoxelsOf(reference)) << (sobel ? "Sobel2D " : "Laplace2D ") << s;
    }
  };
  // A row has s.x - 2 voxels with a full 3x3 mask: 4 for a width of 6, which fills four lanes
  // exactly, 5 for 7 and 65 for 67, which leave one over, and 128 for 130, which leaves none.
  for (const Vector3d<size_t>& s : sizes) {
    const std::vector<Image3d<C>> inputs = {
        FullRangeImage<C>(s.x, s.y, s.z, seed), ormo_test::NucleiLike<C>(s.x, s.y, s.z, seed),
        Filled<C>(s.x, s.y, s.z, top),
        Made<C>(s.x, s.y, s.z,
                [&](size_t x, size_t y, size_t z) { return (x + y + z) % 2 ? top : C(0); }),
        Made<C>(s.x, s.y, s.z, [&](size_t x, size_t y, size_t) {
          return x == s.x / 2 && y == s.y / 2 ? top : C(0);
        }),
        Made<C>(s.x, s.y, s.z, [&](size_t x, size_t y, size_t) { return x > y ? top : C(0); })};
    // A new seed for each size keeps the random volumes from repeating the same sequence.
    ++seed;
    for (const Image3d<C>& in : inputs) check(in);
  }
  check(ormo_test::CellStack<C>());  // the real micrograph
}

}  // namespace

// Exact equality can be demanded because neither sum exceeds 4 * 65535 = 262140 in magnitude, far
// below 2^24, so float holds every partial sum without rounding.
TEST(Edge2D, IntegerSumsEqualTheFloatMaskPathBitForBit) {
  ExpectIntegerSumsAsTheMaskPath<unsigned char>();
  ExpectIntegerSumsAsTheMaskPath<unsigned short>();
}
