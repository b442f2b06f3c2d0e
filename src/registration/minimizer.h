#pragma once
// Translation minimisers: they choose the integer shifts at which a similarity metric is scored
// and keep the one with the smallest value. Instances as for the metrics: P = float or double,
// T = unsigned char or unsigned short.
#include "image3d.h"
#include "registration/similarity_metric.h"
#include "vector3d.h"

namespace ormo::Registration {

// A translation in voxels. Handed to a metric, each component is truncated toward zero.
template <class P>
class Transformation {
 public:
  Transformation() : translation(0, 0, 0) {}
  Vector3d<P> translation;
};

template <class P, class T>
class IFuncMinimizer {
 public:
  IFuncMinimizer() = default;
  IFuncMinimizer(const IFuncMinimizer&) = default;
  IFuncMinimizer& operator=(const IFuncMinimizer&) = default;
  virtual ~IFuncMinimizer() = default;

  // Searches the shifts of the box from min to max (both inclusive) and writes the best one found
  // to result. Every scored shift must be one the metric can evaluate on moving (the metric
  // throws otherwise). Throws InternalException "IFuncMinimizer: Bounds must be finite." for a
  // NaN or infinite component of min or max, and "IFuncMinimizer: Shift outside the int range."
  // for a position whose truncation is not an int. Exceptions of the metric pass through; result
  // may then hold an intermediate best shift.
  virtual void Minimize(const Image3d<T>& moving, ISimilarityMetric<P, T>& metric,
                        const Transformation<P>& min, const Transformation<P>& max,
                        Transformation<P>& result) = 0;
};

// Scores every point of the grid min, min + step, min + 2 step, ... (by repeated addition, while
// not above max), z outermost, x innermost. result becomes the first grid point, as visited and
// not truncated, whose value is strictly below all before it and below the largest finite P; it
// is left alone when no point qualifies. Throws InternalException "BruteForceSearch: Step too
// small for the bounds." when adding the step no longer changes a coordinate in P.
template <class P, class T>
class BruteForceSearch : public IFuncMinimizer<P, T> {
 public:
  BruteForceSearch() { step.translation = Vector3d<P>(1, 1, 1); }
  void Minimize(const Image3d<T>& moving, ISimilarityMetric<P, T>& metric,
                const Transformation<P>& min, const Transformation<P>& max,
                Transformation<P>& result) override;
  Transformation<P> GetStep() const { return step; }
  // Throws InternalException "BruteForceSearch: Step must be positive and finite." unless every
  // component is; the step is then unchanged.
  void SetStep(const Transformation<P>& step);

 private:
  Transformation<P> step;
};

// Starts at (min + max) / 2 and moves by one voxel to the best of its six axis neighbours (tried
// -x, +x, -y, +y, -z, +z; a neighbour only while it stays inside the bounds) as long as that
// neighbour scores strictly better. Positions keep the fraction of the midpoint; the neighbour
// scored is trunc(position) +- 1.
template <class P, class T>
class GradientDescent : public IFuncMinimizer<P, T> {
 public:
  void Minimize(const Image3d<T>& moving, ISimilarityMetric<P, T>& metric,
                const Transformation<P>& min, const Transformation<P>& max,
                Transformation<P>& result) override;
};

#define ORMO_EXTERN_MINIMIZER_(P, T)            \
  extern template class IFuncMinimizer<P, T>;   \
  extern template class BruteForceSearch<P, T>; \
  extern template class GradientDescent<P, T>;
ORMO_REGISTRATION_TYPES(ORMO_EXTERN_MINIMIZER_)
#undef ORMO_EXTERN_MINIMIZER_
extern template class Transformation<float>;
extern template class Transformation<double>;

}  // namespace ormo::Registration
