/*
 * Exercises landmark registration in two steps: FindPointMatching pairs the points of two sets,
 * and FindPointTransformation turns such pairs into a 4x4 matrix. A pair holds an index into p
 * first and an index into q second, and the matrix maps q onto p, so the tests build q by moving
 * p, or p by moving q, and expect that motion back. Two inner functions in the detail namespace
 * are called directly where a test needs the chosen anchors or an error that pairs cannot cause.
 * One test feeds the matching's output to the transformation, as a caller would.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "registration/landmarks.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::Registration;

namespace {

using Points = std::vector<Vector3d<double>>;
using Matrix = double[4][4];
const double kPi = 3.14159265358979323846;

// Turns about the z axis, counterclockwise for positive degrees when seen from +z; z is kept. For
// example (10, 0, 0) turned by 90 degrees lands on (0, 10, 0) up to rounding.
Vector3d<double> TurnZ(const Vector3d<double>& v, double degrees) {
  const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
  return Vector3d<double>(c * v.x - s * v.y, s * v.x + c * v.y, v.z);
}

// Multiplies as for a column vector with an implied fourth coordinate of 1, so the last column is
// the translation. The bottom row is not read; tests that care about it check it themselves.
Vector3d<double> Apply(const Matrix& m, const Vector3d<double>& v) {
  return Vector3d<double>(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z + m[0][3],
                          m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z + m[1][3],
                          m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z + m[2][3]);
}

// The expected value must have four rows of four numbers, since it is indexed without a check. A
// mismatch prints its row and column.
void ExpectMatrixNear(const Matrix& m, const std::vector<std::vector<double>>& expected,
                      double tol) {
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(m[r][c], expected[r][c], tol) << r << "," << c;
}

// The four points of the worked example, and the same points turned 35 degrees about z, shifted
// by (3, -2, 0) and stored in the order 2, 0, 3, 1.
const Points kP = {{0, 0, 0}, {10, 0, 0}, {0, 20, 0}, {15, 15, 1}};
// Entry j of the order list says which point of p became q[j]. Point 0 sits second in the list, so
// p[0] must be matched with q[1], p[1] with q[3], p[2] with q[0] and p[3] with q[2].
Points TurnedExample() {
  Points q;
  for (size_t k : {2, 0, 3, 1}) q.push_back(TurnZ(kP[k], 35) + Vector3d<double>(3, -2, 0));
  return q;
}

const PointPairs kInOrder = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};

}  // namespace

TEST(FindPointMatching, TurnedAndShiftedExample) {
  const Points q = TurnedExample();
  // The anchors are the point of p and the point of q that are laid on each other before pairing,
  // here p[0] and its image q[1]. The angle is the turn that brings q back to p, hence negative
  // for a q turned by +35.
  const Registration::detail::AnchorChoice anchors =
      Registration::detail::FindBestAnchorPair(kP, q, 10, 0.1, 2);
  EXPECT_EQ(anchors.first, 0u);
  EXPECT_EQ(anchors.second, 1u);
  EXPECT_EQ(anchors.angle, -30.0);  // bin -3: -35 degrees truncated toward zero
  // Starts with a pair that cannot be right, so the comparison also shows that old contents are
  // replaced and not appended to.
  PointPairs pairs{{9, 9}};
  FindPointMatching(kP, q, pairs, 5, 10, 0.1, 2);
  // Turning back by 30 instead of 35 degrees leaves 5 degrees of error. The point farthest from
  // the anchor in the plane, p[3] at about 21.2, is then off by 2 * 21.2 * sin(2.5 degrees), about
  // 1.85, which is within the limit of 5.
  EXPECT_EQ(pairs, (PointPairs{{0, 1}, {1, 3}, {2, 0}, {3, 2}}));
}

TEST(FindPointMatching, IdenticalSetsPairEachPointWithItself) {
  const Registration::detail::AnchorChoice anchors =
      Registration::detail::FindBestAnchorPair(kP, kP, 10, 0.1, 2);
  EXPECT_EQ(anchors.first, 0u);
  EXPECT_EQ(anchors.second, 0u);
  EXPECT_EQ(anchors.angle, 0.0);
  PointPairs pairs;
  FindPointMatching(kP, kP, pairs, 5, 10, 0.1, 2);
  EXPECT_EQ(pairs, kInOrder);
  // A pure shift pairs the same way.
  Points shifted = kP;
  for (auto& v : shifted) v += Vector3d<double>(-40, 7, 3);
  FindPointMatching(kP, shifted, pairs, 5, 10, 0.1, 2);
  EXPECT_EQ(pairs, kInOrder);
}

TEST(FindPointMatching, EmptyAndTinySets) {
  // The output is refilled before each call, because an empty result proves nothing if the list
  // was empty already.
  PointPairs pairs{{1, 1}};
  FindPointMatching(kP, Points(), pairs, 5, 10, 0.1, 2);
  EXPECT_TRUE(pairs.empty());
  pairs = {{1, 1}};
  FindPointMatching(Points(), kP, pairs, 5, 10, 0.1, 2);
  EXPECT_TRUE(pairs.empty());
  pairs = {{1, 1}};
  FindPointMatching(Points(), Points(), pairs, 5, 10, 0.1, 2);
  EXPECT_TRUE(pairs.empty());
  // One point against two: no votes, anchors (0, 0), q[0] lands on p[0].
  const Points one = {{5, 5, 5}};
  const Points two = {{-3, 8, 1}, {100, 100, 100}};
  const Registration::detail::AnchorChoice anchors =
      Registration::detail::FindBestAnchorPair(one, two, 10, 0.1, 2);
  // Both indices are unsigned, so a sum of 0 stands for both being 0.
  EXPECT_EQ(anchors.first + anchors.second, 0u);
  EXPECT_EQ(anchors.angle, 0.0);
  FindPointMatching(one, two, pairs, 0.5, 10, 0.1, 2);
  EXPECT_EQ(pairs, (PointPairs{{0, 0}}));
}

TEST(FindPointMatching, PointsFartherThanMaxDistanceStayUnpaired) {
  // q is p shifted, without p[2] and with an extra point far from everything.
  Points q = {kP[0], kP[1], kP[3], {60, -40, 0}};
  for (auto& v : q) v += Vector3d<double>(1, 1, 0);
  q[2] += Vector3d<double>(0.5, 0, 0);  // a small disturbance
  PointPairs pairs;
  FindPointMatching(kP, q, pairs, 5, 10, 0.1, 2);
  // p[2] has no partner left but the extra point, which after undoing the shift lies about 85 away
  // from it, far over the limit of 5. The pair is dropped, and the others keep their indices: p[3]
  // goes with q[2] because q skips p[2].
  EXPECT_EQ(pairs, (PointPairs{{0, 0}, {1, 1}, {3, 2}}));
  // A point of q on top of its anchor gives no vote and no failure.
  Points dup = kP;
  dup.push_back(kP[0]);
  FindPointMatching(kP, dup, pairs, 5, 10, 0.1, 2);
  // Only the count is checked: p[0] fits q[0] and q[4] equally well, and the four points of p
  // leave one of the five in q unpaired.
  EXPECT_EQ(pairs.size(), 4u);
}

TEST(FindPointMatching, RefusesAnglesStepsThatCannotBin) {
  const char* msg = "FindPointMatching: Angle step must be positive and finite.";
  PointPairs pairs;
  // The last step, 1e-300, is positive and finite yet refused with the same message: 180 degrees
  // divided by it gives 1.8e302, far beyond the range of a 64-bit bin number.
  for (double step : {0.0, -10.0, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity(), 1e-300}) {
    ORMO_EXPECT_THROW_MSG(FindPointMatching(kP, TurnedExample(), pairs, 5, step, 0.1, 2),
                          InternalException, msg);
  }
  // A NaN distance limit is not caught by a check of its own; it reaches the assignment weights,
  // and the solver's finiteness check reports it.
  ORMO_EXPECT_THROW_MSG(
      FindPointMatching(kP, kP, pairs, std::numeric_limits<double>::quiet_NaN(), 10, 0.1, 2),
      InternalException, "Kuhn-Munkres algorithm: Weights must be finite.");
}

TEST(FindPointTransformation, WorkedExampleAndSimpleCases) {
  const Points p = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
  const Points q = {{1, 1, 1}, {1, 2, 1}, {-1, 1, 1}};
  Matrix m;
  FindPointTransformation(p, q, {{0, 0}, {1, 1}, {2, 2}}, m);
  ExpectMatrixNear(m, {{0, 1, 0, -1}, {-1, 0, 0, 1}, {0, 0, 1, -1}, {0, 0, 0, 1}}, 1e-12);
  // Traces q[1] by hand: x = 2 - 1 = 1, y = -1 + 1 = 0, z = 1 - 1 = 0, which is p[1].
  const Vector3d<double> back = Apply(m, Vector3d<double>(1, 2, 1));
  EXPECT_NEAR(back.x, 1, 1e-12);
  EXPECT_NEAR(back.y, 0, 1e-12);
  EXPECT_NEAR(back.z, 0, 1e-12);
  // Equal sets: the identity.
  FindPointTransformation(kP, kP, kInOrder, m);
  ExpectMatrixNear(m, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, 1e-12);
  // Second set scaled by 2 about the origin: half the identity, no translation.
  Points doubled = kP;
  for (auto& v : doubled) v *= 2.0;
  FindPointTransformation(kP, doubled, kInOrder, m);
  ExpectMatrixNear(m, {{0.5, 0, 0, 0}, {0, 0.5, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 1}}, 1e-12);
}

TEST(FindPointTransformation, RecoversRandomSimilarityTransformsWhateverThePairOrder) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 20; ++trial) {
    // A random unit quaternion, scale and shift.
    double a = u(rng), b = u(rng), c = u(rng), d = u(rng);
    const double len = std::sqrt(a * a + b * b + c * c + d * d);
    a /= len, b /= len, c /= len, d /= len;
    // Rotation matrix of the quaternion with real part a. It is a pure rotation only for unit
    // length, hence the division by len above.
    const double R[3][3] = {
        {a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
        {2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)},
        {2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d}};
    // The absolute value keeps the scale at 0.3 or more, so it can neither vanish nor turn into a
    // mirroring.
    const double s = 0.3 + 3 * std::fabs(u(rng));
    const Vector3d<double> t(10 * u(rng), 10 * u(rng), 10 * u(rng));
    Points q(6), p(6);
    for (size_t i = 0; i < q.size(); ++i) {
      q[i] = Vector3d<double>(20 * u(rng), 20 * u(rng), 20 * u(rng));
      const Vector3d<double>& v = q[i];
      for (size_t r = 0; r < 3; ++r)
        p[i][r] = s * (R[r][0] * v.x + R[r][1] * v.y + R[r][2] * v.z) + t[r];
    }
    PointPairs pairs;
    for (size_t i = 0; i < p.size(); ++i) pairs.emplace_back(i, i);
    Matrix m, shuffled;
    FindPointTransformation(p, q, pairs, m);
    // Another pair order adds the same terms in another sequence, so rounding may differ and the
    // two results are compared with a tolerance.
    std::shuffle(pairs.begin(), pairs.end(), rng);
    FindPointTransformation(p, q, pairs, shuffled);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    for (size_t r = 0; r < 3; ++r) {
      for (size_t col = 0; col < 3; ++col) EXPECT_NEAR(m[r][col], s * R[r][col], 1e-9);
      // The tolerance is wider than for the other entries because the shift depends on the matrix
      // applied to coordinates of up to 20, which enlarges its error.
      EXPECT_NEAR(m[r][3], t[r], 1e-8);
      for (size_t col = 0; col < 4; ++col) EXPECT_NEAR(shuffled[r][col], m[r][col], 1e-9);
    }
    EXPECT_EQ(m[3][3], 1.0);
    EXPECT_EQ(m[3][0], 0.0);
  }
}

TEST(FindPointTransformation, MatchingThenTransformationRecoversATurnAboutZ) {
  // q: the points of a small field turned 22 degrees, shifted, one point lost and one added.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 100);
  Points p(12);
  for (auto& v : p) v = Vector3d<double>(u(rng), u(rng), u(rng) / 10);
  Points q;
  // Leaving out p[0] moves every index down by one, so q[i - 1] is the image of p[i]; the pair
  // check below relies on this.
  for (size_t i = 1; i < p.size(); ++i)
    q.push_back(TurnZ(p[i], -22) + Vector3d<double>(5, -8, 0.5));
  q.push_back(Vector3d<double>(500, 500, 0));
  PointPairs pairs;
  // With steps of 5 degrees the turn of 22 is found as 20. The 2 degrees left move a point at the
  // largest possible distance in the plane, about 141, by some 4.9, so a limit of 8 still accepts
  // every true pair.
  FindPointMatching(p, q, pairs, 8, 5, 0.05, 1);
  // The loop below looks only at pairs that exist, so the count has to be settled first.
  ASSERT_EQ(pairs.size(), p.size() - 1);
  for (const auto& pr : pairs) EXPECT_EQ(pr.second + 1, pr.first);
  Matrix m;
  FindPointTransformation(p, q, pairs, m);
  for (size_t i = 1; i < p.size(); ++i) {
    const Vector3d<double> back = Apply(m, q[i - 1]);
    EXPECT_NEAR(back.x, p[i].x, 1e-9);
    EXPECT_NEAR(back.y, p[i].y, 1e-9);
    EXPECT_NEAR(back.z, p[i].z, 1e-9);
  }
}

TEST(FindPointTransformation, RefusesWhatHasNoTransformAndLeavesTheMatrixAlone) {
  Matrix m;
  // Fills the matrix with a marker that each refused call must leave in place; the loop at the end
  // checks all sixteen entries.
  for (auto& row : m)
    for (double& v : row) v = 42;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Points same = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
  const Points fine = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // Three points allow indices 0 to 2, so 3 is the first one outside. It is tried on the p side
  // here and on the q side next, each time after a valid pair.
  ORMO_EXPECT_THROW_MSG(FindPointTransformation(fine, fine, {{0, 0}, {3, 1}}, m), InternalException,
                        "FindPointTransformation: Pair index outside the point sets.");
  ORMO_EXPECT_THROW_MSG(FindPointTransformation(fine, fine, {{0, 0}, {1, 3}}, m), InternalException,
                        "FindPointTransformation: Pair index outside the point sets.");
  ORMO_EXPECT_THROW_MSG(FindPointTransformation(fine, fine, {}, m), InternalException,
                        "AbsoluteOrientationProblem: No point pairs.");
  ORMO_EXPECT_THROW_MSG(FindPointTransformation(fine, same, {{0, 0}, {1, 1}, {2, 2}}, m),
                        InternalException, "AbsoluteOrientationProblem: Point set has no spread.");
  ORMO_EXPECT_THROW_MSG(FindPointTransformation(same, fine, {{0, 0}, {1, 1}, {2, 2}}, m),
                        InternalException, "AbsoluteOrientationProblem: Point set has no spread.");
  // Nor have points whose squared distances underflow, and a single pair.
  const Points tiny = {{0, 0, 0}, {1e-200, 0, 0}, {0, 1e-200, 0}};
  ORMO_EXPECT_THROW_MSG(FindPointTransformation(fine, tiny, {{0, 0}, {1, 1}, {2, 2}}, m),
                        InternalException, "AbsoluteOrientationProblem: Point set has no spread.");
  ORMO_EXPECT_THROW_MSG(FindPointTransformation(tiny, fine, {{0, 0}, {1, 1}, {2, 2}}, m),
                        InternalException, "AbsoluteOrientationProblem: Point set has no spread.");
  // A single point is its own centroid, so its distance from it is 0.
  ORMO_EXPECT_THROW_MSG(FindPointTransformation(fine, fine, {{1, 1}}, m), InternalException,
                        "AbsoluteOrientationProblem: Point set has no spread.");
  const Points bad = {{0, 0, 0}, {1, nan, 0}, {0, 1, 0}};
  ORMO_EXPECT_THROW_MSG(FindPointTransformation(fine, bad, {{0, 0}, {1, 1}, {2, 2}}, m),
                        InternalException,
                        "AbsoluteOrientationProblem: Point coordinates must be finite.");
  // Called directly because each pair names one point from either set, so a pair list yields equal
  // counts.
  ORMO_EXPECT_THROW_MSG(Registration::detail::AbsoluteOrientationProblem(fine, Points(2), m),
                        InternalException,
                        "AbsoluteOrientationProblem: Point sets must have the same size.");
  for (auto& row : m)
    for (double v : row) EXPECT_EQ(v, 42);
}

TEST(Landmarks, LinkAllFunctions) {
  // Taking the addresses makes the linker need a definition of both functions with exactly the
  // declared signatures.
  ormo_test::KeepAddresses(&FindPointMatching, &FindPointTransformation);
}
