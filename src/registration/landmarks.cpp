/*
 * Pairs two 3D point sets that differ by a shift and a turn about z, and computes the similarity
 * transform between points already paired. Matching lets neighbours vote on an anchor pair and a
 * turn, moves the second set accordingly and hands a padded weight matrix to KuhnMunkres. The
 * transform path gathers the paired points into two equally long lists and derives rotation, scale
 * and translation from their centroids, spreads and covariance. Nothing is kept between calls.
 */
#include "registration/landmarks.h"

#include <cmath>
#include <cstdint>
#include <map>

#include "base/blas.h"
#include "exceptions.h"
#include "registration/finite_vector.h"
#include "registration/kuhn_munkres.h"

namespace ormo::Registration {

namespace {

const double kPi = 3.14159265358979323846;
const char* const kBadAngleStep = "FindPointMatching: Angle step must be positive and finite.";
const char* const kBadPair = "FindPointTransformation: Pair index outside the point sets.";
const char* const kSizes = "AbsoluteOrientationProblem: Point sets must have the same size.";
const char* const kNoPairs = "AbsoluteOrientationProblem: No point pairs.";
const char* const kNotFinite = "AbsoluteOrientationProblem: Point coordinates must be finite.";
const char* const kNoSpread = "AbsoluteOrientationProblem: Point set has no spread.";
const char* const kEigenFailed = "AbsoluteOrientationProblem: Eigen-decomposition failed.";

using Points = std::vector<Vector3d<double>>;

// The polar view of a set from one anchor: distance, direction in the xy plane in degrees and z
// offset of every other point (the anchor's own entry stays 0).
struct PolarView {
  std::vector<double> d, angle, z;
  PolarView(const Points& set, size_t anchor) : d(set.size()), angle(set.size()), z(set.size()) {
    for (size_t k = 0; k < set.size(); ++k) {
      if (k == anchor) continue;
      const Vector3d<double> u = set[k] - set[anchor];
      d[k] = Norm(u);
      angle[k] = std::atan2(u.y, u.x) * 180.0 / kPi;
      z[k] = u.z;
    }
  }
};

struct AnchorScore {
  size_t votes = 0;
  double angle = 0;
};

// angleStep must already be positive and finite, because ScoreAnchorPair divides by it; both
// callers of BestAnchors check it first.
struct Params {
  double angleStep, ratioTolerance, zTolerance;
};

// Votes of the neighbours of anchors p[i] and q[a] on the turn between the sets; the lowest of
// the bins with the most votes wins.
AnchorScore ScoreAnchorPair(const Points& p, const Points& q, size_t i, size_t a,
                            const Params& par) {
  const PolarView u(p, i), v(q, a);
  std::map<std::int32_t, size_t> accum;
  for (size_t k = 0; k < p.size(); ++k) {
    if (k == i) continue;
    for (size_t l = 0; l < q.size(); ++l) {
      if (l == a) continue;
      // A point of q lying on the anchor makes this a division by zero. The infinite or NaN ratio
      // fails the test below, whose negated form refuses NaN too.
      const double ratio = u.d[k] / v.d[l];
      const double dz = v.z[l] - u.z[k];
      if (!(par.ratioTolerance > std::fabs(ratio - 1) && par.zTolerance > std::fabs(dz))) continue;
      // The difference is the turn that carries q's direction onto p's. Truncation goes toward
      // zero: with a step of 2 degrees, differences of 5 and -5 fall into bins 2 and -2, read back
      // below as 4 and -4 degrees.
      const double bin = std::trunc((u.angle[k] - v.angle[l]) / par.angleStep);
      // Converting an out-of-range double to an integer is undefined, so it is refused first; 90
      // degrees at a step of 1e-8 would be bin 9e9.
      if (!(bin >= -2147483648.0 && bin < 2147483648.0)) throw InternalException(kBadAngleStep);
      ++accum[std::int32_t(bin)];
    }
  }
  AnchorScore score;
  for (const auto& b : accum)
    if (b.second > score.votes) {
      score.votes = b.second;
      score.angle = b.first * par.angleStep;
    }
  return score;
}

using detail::AnchorChoice;

// Keeps the first anchor pair with the most votes. Each trial compares the neighbours of both
// anchors pairwise, so two sets of 100 points can cost about 10^8 comparisons unless the search
// stops early.
AnchorChoice BestAnchors(const Points& p, const Points& q, const Params& par) {
  AnchorChoice best;
  size_t bestVotes = 0;
  // Counts the anchors of p from i onward. With 5 points, 4 votes end the search at i = 0 and 2
  // votes at i = 2; a single point ends it at once with the default choice.
  size_t remaining = p.size();
  for (size_t i = 0; i < p.size(); ++i, --remaining) {
    for (size_t a = 0; a < q.size(); ++a) {
      const AnchorScore s = ScoreAnchorPair(p, q, i, a, par);
      if (s.votes > bestVotes) {
        bestVotes = s.votes;
        best.first = i;
        best.second = a;
        best.angle = s.angle;
      }
      // No later anchor of p can collect more votes than it has neighbours left.
      if (bestVotes + 1 >= remaining) return best;
    }
  }
  return best;
}

// Whether every point of the set is the first one (the centroid can differ from it by rounding).
bool AllCoincide(const Points& set) {
  for (const auto& v : set)
    if (v.x != set[0].x || v.y != set[0].y || v.z != set[0].z) return false;
  return true;
}

}  // namespace

void FindPointMatching(const Points& p, const Points& q, PointPairs& pairs, double maxDistance,
                       double angleStep, double ratioTolerance, double zTolerance) {
  if (!(angleStep > 0) || !std::isfinite(angleStep)) throw InternalException(kBadAngleStep);
  // Must come before the anchors are used: for an empty set BestAnchors returns indices 0, which
  // would read past the end below.
  if (p.empty() || q.empty()) {
    pairs.clear();
    return;
  }
  const AnchorChoice anchors = BestAnchors(p, q, Params{angleStep, ratioTolerance, zTolerance});
  const double c = std::cos(anchors.angle * kPi / 180.0);
  const double s = std::sin(anchors.angle * kPi / 180.0);
  Points qInP(q.size());
  for (size_t k = 0; k < q.size(); ++k) {
    // Turning q about its own anchor keeps that anchor fixed, so the shift puts it exactly on its
    // partner in p.
    const Vector3d<double> v = q[k] - q[anchors.second];
    qInP[k] = Vector3d<double>(c * v.x - s * v.y, s * v.x + c * v.y, v.z) + p[anchors.first];
  }
  // Spare rows and columns at weight 0 let every point stay unpaired.
  const size_t n = p.size() + q.size();
  // Rows from p.size() and columns from q.size() on are the spares. With 2 and 3 points the side
  // is 5, and row 0 given column 3 or 4 is unpaired. With maxDistance 5, a pair 7 apart weighs -2
  // and loses to the spares' 0.
  std::vector<double> w(n * n, 0.0);
  for (size_t j = 0; j < p.size(); ++j)
    for (size_t k = 0; k < q.size(); ++k) w[j * n + k] = maxDistance - Norm(qInP[k] - p[j]);
  std::vector<size_t> assignment;
  KuhnMunkres<double>(n, w, assignment);
  // Cleared only now, so an exception from the assignment leaves the caller's pairs as they were.
  pairs.clear();
  for (size_t j = 0; j < p.size(); ++j)
    if (assignment[j] < q.size()) pairs.emplace_back(j, assignment[j]);
}

namespace detail {

AnchorChoice FindBestAnchorPair(const Points& p, const Points& q, double angleStep,
                                double ratioTolerance, double zTolerance) {
  if (!(angleStep > 0) || !std::isfinite(angleStep)) throw InternalException(kBadAngleStep);
  return BestAnchors(p, q, Params{angleStep, ratioTolerance, zTolerance});
}

void AbsoluteOrientationProblem(const Points& np1, const Points& np2, double (&matrix)[4][4]) {
  if (np1.size() != np2.size()) throw InternalException(kSizes);
  if (np1.empty()) throw InternalException(kNoPairs);
  for (size_t i = 0; i < np1.size(); ++i)
    if (!Finite(np1[i]) || !Finite(np2[i])) throw InternalException(kNotFinite);
  if (AllCoincide(np1) || AllCoincide(np2)) throw InternalException(kNoSpread);
  const double n = double(np1.size());
  Vector3d<double> pm1(0.0), pm2(0.0);
  for (size_t i = 0; i < np1.size(); ++i) {
    pm1 += np1[i];
    pm2 += np2[i];
  }
  pm1 /= n;
  pm2 /= n;
  double spread1 = 0, spread2 = 0;
  for (size_t i = 0; i < np1.size(); ++i) {
    const Vector3d<double> a = np1[i] - pm1, b = np2[i] - pm2;
    spread1 += a.x * a.x + a.y * a.y + a.z * a.z;
    spread2 += b.x * b.x + b.y * b.y + b.z * b.z;
  }
  // Points apart by so little that their squared distances underflow have no spread either.
  if (!(spread1 > 0) || !(spread2 > 0)) throw InternalException(kNoSpread);

  double cc[3][3];
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 3; ++c) {
      double sum = 0;
      for (size_t i = 0; i < np1.size(); ++i) sum += np1[i][r] * np2[i][c];
      // Mean of products minus product of means equals the covariance of the centred points, first
      // set by row, second by column.
      cc[r][c] = sum / n - pm1[r] * pm2[c];
    }
  const double Sxx = cc[0][0], Sxy = cc[0][1], Sxz = cc[0][2];
  const double Syx = cc[1][0], Syy = cc[1][1], Syz = cc[1][2];
  const double Szx = cc[2][0], Szy = cc[2][1], Szz = cc[2][2];
  // Column-major; only the upper triangle is read.
  double Q[16] = {0};
  auto at = [&Q](int r, int c) -> double& { return Q[c * 4 + r]; };
  at(0, 0) = Sxx + Syy + Szz;
  at(0, 1) = Syz - Szy;
  at(0, 2) = Szx - Sxz;
  at(0, 3) = Sxy - Syx;
  at(1, 1) = Sxx - Syy - Szz;
  at(1, 2) = Sxy + Syx;
  at(1, 3) = Szx + Sxz;
  at(2, 2) = -Sxx + Syy - Szz;
  at(2, 3) = Syz + Szy;
  at(3, 3) = -Sxx - Syy + Szz;
  const int dim = 4, lda = 4, lwork = 16;
  double ev[4], work[16];
  int info = 0;
  // dsyev_ overwrites Q with unit eigenvectors in columns, ordered by ascending eigenvalue, so
  // column 3 belongs to the largest. The trailing ones are the Fortran lengths of the two
  // character arguments.
  dsyev_("V", "U", &dim, Q, &lda, ev, work, &lwork, &info, 1, 1);
  if (info != 0) throw InternalException(kEigenFailed);

  // The eigenvector of the largest eigenvalue is the unit quaternion; the matrix below is the
  // transpose of its rotation, which turns the second set onto the first.
  const double a = at(0, 3), b = at(1, 3), c = at(2, 3), d = at(3, 3);
  double m[4][4] = {{a * a + b * b - c * c - d * d, 2 * (b * c + a * d), 2 * (b * d - a * c), 0},
                    {2 * (b * c - a * d), a * a + c * c - b * b - d * d, 2 * (c * d + a * b), 0},
                    {2 * (b * d + a * c), 2 * (c * d - a * b), a * a + d * d - b * b - c * c, 0},
                    {0, 0, 0, 1}};
  // The scale comes from the spreads alone, without the rotation: a first set with 4 times the
  // squared spread of the second gives 2.
  const double s = std::sqrt(spread1 / spread2);
  for (size_t r = 0; r < 3; ++r)
    for (size_t col = 0; col < 3; ++col) m[r][col] *= s;
  // Needs the already scaled matrix, so that the second centroid lands on the first. With scale 2,
  // no turn and centroid x values 5 and 1, the shift is 5 - 2 * 1 = 3.
  for (size_t r = 0; r < 3; ++r)
    m[r][3] = pm1[r] - (m[r][0] * pm2[0] + m[r][1] * pm2[1] + m[r][2] * pm2[2]);
  for (size_t r = 0; r < 4; ++r)
    for (size_t col = 0; col < 4; ++col) matrix[r][col] = m[r][col];
}

}  // namespace detail

void FindPointTransformation(const Points& p, const Points& q, const PointPairs& pairs,
                             double (&matrix)[4][4]) {
  Points np1, np2;
  np1.reserve(pairs.size());
  np2.reserve(pairs.size());
  // Pairs need not be distinct; a repeated pair simply weighs more in the averages.
  for (const auto& pr : pairs) {
    if (pr.first >= p.size() || pr.second >= q.size()) throw InternalException(kBadPair);
    np1.push_back(p[pr.first]);
    np2.push_back(q[pr.second]);
  }
  detail::AbsoluteOrientationProblem(np1, np2, matrix);
}

}  // namespace ormo::Registration
