#pragma once
// Two-phase piecewise-constant segmentation by threshold dynamics. The output holds the phase
// indicator phi: 1 in phase 1 (the brighter mean c1), 0 in phase 2. Each iteration measures both
// means (weighted by phi and 1 - phi), then runs innerSteps semi-implicit diffusion steps of phi
// swept axis by axis as tridiagonal systems (x, y and, in a volume, z), the x sweep also applying
// the fidelity force F = tauLambda * (phi (c1 - I)^2 + (phi - 1)(c2 - I)^2), and thresholds phi
// at one half. The stabilising constant cConst (the largest F) is refreshed at iterations 0, 10,
// 20, ... and by every setter of the time step, lambda and innerSteps. The run stops when the
// voxel total of all connected components of phi but the one holding voxel 0 changes by fewer
// than 100 voxels between two tests (the first test is against 0, before the first iteration),
// or at the iteration limit (unlimited by default). Initial regions as in KMeansLS, with the
// values 0 and 1. Progress goes to standard output; a line that LAPACK cannot solve is reported
// on standard error, keeps its values, and the run goes on.
//
// Defaults: time step 5, 3 inner steps, lambda 1, so tauLambda = 5 / sqrt(15 pi) ~ 0.7284;
// spacing: the input's normed spacing (1 along the finest axis).
//
// Instances: (unsigned char, float), (float, float) and (double, double); the last cannot be
// constructed (the solver frame refuses the pair). Not copyable.
#include <cstddef>
#include <valarray>

#include "pde/kmeans_ls.h"

namespace ormo {

template <class IN, class OUT>
class ThresholdActiveContours : public KMeansLS<IN, OUT> {
 public:
  ThresholdActiveContours(Image3d<IN>& input, Image3d<OUT>& output);

  bool Convergence() override;
  void ComputeChange() override;
  // Also recomputes tauLambda (and cConst).
  void SetGlobalTimeStep(OUT dt) override;
  // Means weighted by phi and phi - initForeground; on c2 > c1 the means and the negated totals
  // are exchanged and phi becomes initForeground - phi.
  void ComputeMeans() override;

  void SetInnerSteps(size_t n);
  void SetLambda(OUT lambda);
  void SetWithThreshold(bool b) { withThreshold = b; }
  // phi becomes initBackground where t > phi, else initForeground.
  void Threshold(OUT t);

  // tauLambda = dt * lambda / sqrt(pi * dt * innerSteps), then ComputeCConst.
  void ComputeTauLambda();
  // cConst = the largest force over all voxels (never below 0); nothing while c1 == c2.
  void ComputeCConst();
  // The implicit step's matrix along the axis, with reflecting ends and r = dt / h^2: x: -r off
  // the diagonal, 1 + 2r + cConst on it (1 + r + cConst at the ends); y, z: the same divided by
  // k = 1 + cConst without the cConst term (-r/k, 1 + 2r/k, 1 + r/k). One voxel: 1 + cConst (x)
  // or 1.
  void PrepareDiagonals(int axis);
  // phi <- (1 + cConst) phi - F over the first n voxels (n at most both arrays' sizes, else
  // InternalException "ThresholdActiveContours::RightHandSide: More voxels than the arrays
  // hold.").
  void RightHandSide(std::valarray<IN>& input, std::valarray<OUT>& phi, size_t n);
  // Explicit second differences along rows (X) or across rows of the given stride (Y), reflecting
  // at the ends, added to phi (Y applies RightHandSide first). The scheme does not use them. Each
  // scales by dt over the square of the spacing of the axis it differences. Layouts that do not
  // fit the arrays are refused with InternalException "ThresholdActiveContours::RightHandSideX:
  // Bad line layout." (or "...RightHandSideY: ...").
  void RightHandSideX(std::valarray<IN>& input, std::valarray<OUT>& phi, size_t n, size_t rowLength,
                      size_t rows);
  void RightHandSideY(std::valarray<IN>& input, std::valarray<OUT>& phi, size_t n, size_t stride);
  // The component test; false at once when withThreshold is false. Prints the number of
  // foreground components.
  bool Enough(Image3d<OUT>& phi, bool withThreshold);
  // One symmetric positive definite tridiagonal solve in place (sptsv_ or dptsv_); info as
  // LAPACK sets it. n = 1 is solved by one division.
  void CallLinearSystemSolver(int n, int nrhs, OUT* diagonal, OUT* offDiagonal, OUT* line,
                              int& info);

 protected:
  bool withThreshold;
  OUT tauLambda;
  size_t innerSteps;
  std::valarray<OUT> diagonal;
  std::valarray<OUT> offDiagonal;
  std::valarray<OUT> diagonalCopy;
  std::valarray<OUT> offDiagonalCopy;
  OUT cConst;
  size_t previousTotal;
  size_t currentTotal;
};

#define ORMO_TAC_PAIRS(M) M(unsigned char, float) M(float, float) M(double, double)
#define ORMO_EXTERN_TAC_(IN, OUT) extern template class ThresholdActiveContours<IN, OUT>;
ORMO_TAC_PAIRS(ORMO_EXTERN_TAC_)
#undef ORMO_EXTERN_TAC_

}  // namespace ormo
