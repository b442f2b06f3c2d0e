#pragma once
// Landmark registration: pairing two 3D point sets of which the second is the first shifted,
// turned about z and disturbed, and the similarity transform between paired points.
#include <cstddef>
#include <utility>
#include <vector>

#include "vector3d.h"

namespace ormo::Registration {

using PointPairs = std::vector<std::pair<size_t, size_t>>;

// Pairs the points of p (first set) and q (second set) one to one; pairs receives (index in p,
// index in q) in ascending order of the first index. An anchor pair and a turn about z are chosen
// by letting every other point vote on the angle difference (in bins of angleStep degrees) when
// its distance ratio to the anchors is within ratioTolerance of 1 and its z offsets differ by
// less than zTolerance; q is then moved onto p by that anchor pair and angle, and the points are
// assigned by Kuhn-Munkres on maxDistance minus the distance, so pairs farther apart than
// maxDistance are left out. Either set empty gives no pairs. Throws InternalException
// "FindPointMatching: Angle step must be positive and finite." (also when the step is so small
// that a bin number leaves the 32-bit range) and the Kuhn-Munkres exception for non-finite
// weights (a NaN or infinite coordinate or maxDistance).
void FindPointMatching(const std::vector<Vector3d<double>>& p,
                       const std::vector<Vector3d<double>>& q, PointPairs& pairs,
                       double maxDistance, double angleStep, double ratioTolerance,
                       double zTolerance);

// The similarity transform (rotation, uniform scale, translation) that carries the paired points
// of q onto their partners in p, by unit quaternions (absolute orientation), as a homogeneous
// matrix [row][column]: applied to (x, y, z, 1) of a point of q it gives the point of p. Throws
// InternalException before touching matrix: "FindPointTransformation: Pair index outside the
// point sets.", "AbsoluteOrientationProblem: No point pairs.", "AbsoluteOrientationProblem: Point
// coordinates must be finite.", "AbsoluteOrientationProblem: Point set has no spread." (all
// points of one set coincide) and "AbsoluteOrientationProblem: Eigen-decomposition failed.".
// Points all on one line leave the turn about that line undetermined.
void FindPointTransformation(const std::vector<Vector3d<double>>& p,
                             const std::vector<Vector3d<double>>& q, const PointPairs& pairs,
                             double (&matrix)[4][4]);

namespace detail {
// The anchor pair (index in p, index in q) and the turn in degrees that FindPointMatching uses;
// without any vote the first points of both sets and angle 0.
struct AnchorChoice {
  size_t first = 0, second = 0;
  double angle = 0;
};
AnchorChoice FindBestAnchorPair(const std::vector<Vector3d<double>>& p,
                                const std::vector<Vector3d<double>>& q, double angleStep,
                                double ratioTolerance, double zTolerance);

// The absolute-orientation solution for equally long lists of paired points (np1[i] with
// np2[i]); FindPointTransformation gathers them. Throws "AbsoluteOrientationProblem: Point sets
// must have the same size." when the lists differ, besides the checks above.
void AbsoluteOrientationProblem(const std::vector<Vector3d<double>>& np1,
                                const std::vector<Vector3d<double>>& np2, double (&matrix)[4][4]);
}  // namespace detail

}  // namespace ormo::Registration
