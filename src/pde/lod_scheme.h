#pragma once
// The locally one-dimensional (LOD) implicit scheme and the Gaussian blur built on it. Each
// iteration sweeps x, y and (for a volume) z one after the other and replaces every image line
// along the current axis by the solution of its tridiagonal system (LAPACK sptsv_), so each
// axis works on the previous axis' result: u <- (I + tau A_z)^-1 (I + tau A_y)^-1
// (I + tau A_x)^-1 u. The system of an axis comes from the derived class's PrepareDiagonals and
// is the same for every line of the axis.
//
// A line system that does not fit the axis (the bare scheme builds none) is refused with
// InternalException "ImplicitLODScheme::ComputeChange: No line system for the axis." before any
// line of that axis is touched. When LAPACK cannot solve a line, "LOD X axe: Failed to find the
// solution of system of linear equations" (Y to standard error likewise, Z to standard output)
// is printed and the run stops with InternalException "ImplicitLODScheme::ComputeChange: Failed
// to find the solution of system of linear equations"; lines already solved keep their values.
//
// Instances: (unsigned char, float) and (float, float). Not copyable.
#include <cstddef>
#include <valarray>

#include "pde/pde_solver.h"

namespace ormo {

template <class IN, class OUT>
class ImplicitLODScheme : public PDESolver<IN, OUT> {
 public:
  // The frame's construction; one iteration per Execute.
  ImplicitLODScheme(Image3d<IN>& input, Image3d<float>& output);
  void ComputeChange() override;
  // Fills diagonalCopy (size[axis] values) and offDiagonalCopy (one fewer); nothing here.
  virtual void PrepareDiagonals(int /*axis*/) {}

 protected:
  std::valarray<float>* outputData;
  std::valarray<float> diagonal;
  std::valarray<float> offDiagonal;
  std::valarray<float> diagonalCopy;
  std::valarray<float> offDiagonalCopy;
};

// Linear diffusion for the time sigma^2 / 2 per iteration along each axis, which smooths like a
// Gaussian of standard deviation sigma, in units of the spacing: the normed spacing of the input
// (1 along the finest axis), so sigma counts voxels of the finest axis and coarser axes are
// smoothed over correspondingly fewer voxels. Ends reflect; a constant image stays constant, an
// axis of one voxel is unchanged, sigma 0 is the identity. Defaults: sigma 1.2 (time step 0.72),
// one iteration (SetMaximumNumberOfIterations sets more).
template <class IN, class OUT>
class LODGaussianBlur : public ImplicitLODScheme<IN, OUT> {
 public:
  LODGaussianBlur(Image3d<IN>& input, Image3d<float>& output);
  // sigma and the time step sigma^2 / 2. A later SetGlobalTimeStep replaces the step alone.
  void SetSigma(float s);
  float GetSigma() const { return sigma; }
  // For the axis' length L, with r = tau / h^2: -r off the diagonal, 1 + 2r on it, 1 + r at
  // both ends (1 for L = 1).
  void PrepareDiagonals(int axis) override;

 protected:
  float sigma;
};

#define ORMO_LOD_PAIRS(M) M(unsigned char, float) M(float, float)
#define ORMO_EXTERN_LOD_(IN, OUT)                   \
  extern template class ImplicitLODScheme<IN, OUT>; \
  extern template class LODGaussianBlur<IN, OUT>;
ORMO_LOD_PAIRS(ORMO_EXTERN_LOD_)
#undef ORMO_EXTERN_LOD_

}  // namespace ormo
