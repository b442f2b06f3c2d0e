/*
 * Looks for the translation with the lowest metric value inside a box, either over a whole grid or
 * by one-voxel moves from the middle. Both searches check the bounds first, score integer shifts
 * derived by truncation and replace the best value only on a strict improvement. Just the step of
 * the grid search outlives a call.
 */
#include "registration/minimizer.h"

#include <cmath>
#include <limits>

#include "exceptions.h"
#include "registration/finite_vector.h"

namespace ormo::Registration {

namespace {

using detail::Finite;

const char* const kBadBounds = "IFuncMinimizer: Bounds must be finite.";
const char* const kBadShift = "IFuncMinimizer: Shift outside the int range.";
const char* const kBadStep = "BruteForceSearch: Step must be positive and finite.";
const char* const kStalled = "BruteForceSearch: Step too small for the bounds.";

template <class P>
void CheckBounds(const Transformation<P>& min, const Transformation<P>& max) {
  // A NaN upper bound would never compare below a coordinate, so it could not end the grid loops.
  if (!Finite(min.translation) || !Finite(max.translation)) throw InternalException(kBadBounds);
}

// Truncation toward zero, refused where the result would not be an int.
template <class P>
int TruncToInt(P v) {
  // 2.9 becomes 2 and -2.9 becomes -2. NaN fails the range test below and is refused.
  const P t = std::trunc(v);
  // Both limits are exact in float and double: -2^31 and 2^31.
  if (!(t >= P(-2147483648.0) && t < P(2147483648.0))) throw InternalException(kBadShift);
  return int(t);
}

template <class P>
Vector3d<int> TruncToShift(const Vector3d<P>& v) {
  return Vector3d<int>(TruncToInt(v.x), TruncToInt(v.y), TruncToInt(v.z));
}

// The next grid coordinate; a step that no longer changes the coordinate would loop for ever.
template <class P>
P Advance(P v, P step) {
  // In float, 16777216 + 1 is 16777216 again, which the comparison catches.
  const P next = v + step;
  if (!(next > v)) throw InternalException(kStalled);
  return next;
}

}  // namespace

template <class P, class T>
void BruteForceSearch<P, T>::SetStep(const Transformation<P>& s) {
  const Vector3d<P>& v = s.translation;
  if (!Finite(v) || !(v.x > 0) || !(v.y > 0) || !(v.z > 0)) throw InternalException(kBadStep);
  step = s;
}

template <class P, class T>
void BruteForceSearch<P, T>::Minimize(const Image3d<T>& moving, ISimilarityMetric<P, T>& metric,
                                      const Transformation<P>& min, const Transformation<P>& max,
                                      Transformation<P>& result) {
  CheckBounds(min, max);
  const Vector3d<P>& lo = min.translation;
  const Vector3d<P>& hi = max.translation;
  const Vector3d<P>& d = step.translation;
  P best = std::numeric_limits<P>::max();
  // With min above max on an axis nothing is scored and result keeps its value.
  for (P z = lo.z; !(hi.z < z); z = Advance(z, d.z)) {
    for (P y = lo.y; !(hi.y < y); y = Advance(y, d.y)) {
      for (P x = lo.x; !(hi.x < x); x = Advance(x, d.x)) {
        const Vector3d<P> at(x, y, z);
        const P score = metric.Compute(moving, TruncToShift(at));
        // Steps below 1 can score a shift more than once: 0 and 0.5 both truncate to 0, and for
        // equal scores the strict comparison keeps 0. A NaN score never wins.
        if (best > score) {
          best = score;
          result.translation = at;
        }
      }
    }
  }
}

template <class P, class T>
void GradientDescent<P, T>::Minimize(const Image3d<T>& moving, ISimilarityMetric<P, T>& metric,
                                     const Transformation<P>& min, const Transformation<P>& max,
                                     Transformation<P>& result) {
  CheckBounds(min, max);
  const Vector3d<P>& lo = min.translation;
  const Vector3d<P>& hi = max.translation;
  // The midpoint of two finite values, computed without overflowing to infinity.
  const auto mid = [](P a, P b) {
    const P s = a + b;
    return std::isfinite(s) ? s / P(2) : a / P(2) + b / P(2);
  };
  // Bounds 0 and 5 start at 2.5, scored as shift 2. The start is scored even if min lies above
  // max.
  Vector3d<P> pos(mid(lo.x, hi.x), mid(lo.y, hi.y), mid(lo.z, hi.z));
  result.translation = pos;
  P best = metric.Compute(moving, TruncToShift(pos));
  bool moved = true;
  // The best value falls strictly with each move, so the walk cannot swing back and forth between
  // equal scores.
  while (moved) {
    moved = false;
    const Vector3d<int> c = TruncToShift(pos);
    Vector3d<P> next = pos;
    for (size_t axis = 0; axis < 3; ++axis) {
      for (int dir : {-1, 1}) {
        const P target = pos[axis] + P(dir);
        if (dir < 0 ? lo[axis] > target : hi[axis] < target) continue;
        Vector3d<int> shift = c;
        // c is within the int range and the bounds keep the neighbour finite; widen to be safe.
        const long long n = static_cast<long long>(shift[axis]) + dir;
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
          throw InternalException(kBadShift);
        shift[axis] = int(n);
        const P score = metric.Compute(moving, shift);
        if (best > score) {
          best = score;
          // Starting again from pos drops an earlier winner of this round; otherwise two axes
          // could change at once and give a diagonal neighbour that was never scored.
          next = pos;
          next[axis] = target;
          moved = true;
        }
      }
    }
    if (moved) {
      pos = next;
      result.translation = pos;
    }
  }
}

template class Transformation<float>;
template class Transformation<double>;

// The method bodies live here, so a type pair absent from ORMO_REGISTRATION_TYPES would compile
// against the header but fail to link.
#define ORMO_INST_MINIMIZER_(P, T)       \
  template class IFuncMinimizer<P, T>;   \
  template class BruteForceSearch<P, T>; \
  template class GradientDescent<P, T>;
ORMO_REGISTRATION_TYPES(ORMO_INST_MINIMIZER_)

}  // namespace ormo::Registration
