#pragma once
// The semi-implicit additive operator splitting (AOS) scheme of nonlinear diffusion
// du/dt = div(g grad u): each iteration solves, for every image line along every axis, the
// tridiagonal system m I + m^2 tau B (B the line's diffusion matrix from the half-point
// diffusivities, m the number of axes) with LAPACK and sums the axis solutions into the next
// image, which is u_next = (1/m) sum over the axes of (I + m tau B_axis)^-1 u.
//
// The diffusivity g comes from a derived filter: ComputeDiffusivity writes it into the gradient
// estimator's update array (the scheme's own is empty, so g = 0 and an iteration returns the
// input), or PrepareDiagonals builds the line systems itself. A line of one voxel has no
// coupling and contributes u / m, so an axis of one voxel leaves the image as it is. Borders
// reflect (no flux).
//
// Prints "Computing AOS scheme" to standard output in every iteration. When LAPACK cannot solve
// a line, "AOS X axe: Failed to find the solution of system of linear equations" (Y, Z) goes to
// standard error and the run stops with InternalException "ImplicitAOSScheme::ComputeChange:
// Failed to find the solution of system of linear equations"; the output keeps the previous
// iterate.
//
// Instances: (unsigned char, float), (unsigned short, float), (float, float). Not copyable.
#include <cstddef>
#include <valarray>

#include "pde/explicit_filters.h"
#include "pde/pde_solver.h"

namespace ormo {

// The previous and next voxel of index along axis (0, 1, 2), each index itself at the border.
void AxisNeighbours(size_t neighbors[2], size_t index, Vector3d<size_t>& size, int axis);

// Mean of (v - x)^2 over the voxels, summed in double. T = unsigned char, unsigned short, float.
template <class T>
float MeanSquaredDeviation(Image3d<T>& image, float x);

template <class IN, class OUT>
class ImplicitAOSScheme : public PDESolver<IN, OUT> {
 public:
  // The frame's construction, then: a gradient estimator on the output (spacing (1, 1, 1)),
  // the symmetric solver, the input's mean and mean squared deviation, globality test off (2).
  // The time step is 0 until set.
  ImplicitAOSScheme(Image3d<IN>& input, Image3d<float>& output);
  ~ImplicitAOSScheme() override;

  // The iteration limit; then, when the globality limit is at most 1, prints the globality
  // (flushed) and stops once it exceeds the limit.
  bool Convergence() override;
  void ComputeChange() override;
  // The output takes the summed axis solutions.
  void ApplyChange() override;

  // (V0 - V) / V0: the share of the input's variance V0 (about the input's mean) that the
  // output no longer has. At most 1; not a number for a constant input.
  virtual float Globality();
  // Limits above 1 (the default 2) switch the globality test off.
  virtual void SetMaxGlobality(float v) { maxGlobality = v; }
  // Returns 0.
  virtual float ComputeLambdaFromQuantile(float) { return 0; }
  // Builds the system of the line of size[axis] voxels start + i * stride into diagonal and
  // offDiagonal (resized when needed). Refuses a line that leaves the output with
  // InternalException "ImplicitAOSScheme::PrepareDiagonals: The line leaves the image.".
  virtual void PrepareDiagonals(size_t start, size_t stride, Vector3d<size_t>& size, size_t axis);
  virtual void ComputeDiffusivity() {}
  // Store the spacing and give it to the gradient estimator.
  virtual void SetSpacing(Vector3d<float> s);
  virtual void SetSpacing(float x, float y, float z);

  void AllocateDiagonals(size_t n);
  // true: sptsv_ (symmetric positive definite); false: sgtsv_ on the same system.
  void SetSymetric(bool s) { symetric = s; }

 protected:
  // The first step of every PrepareDiagonals: refuses a line that leaves the output, sizes the
  // line arrays and returns the line's length. A line of one voxel gets the system m x = u.
  size_t BeginLine(size_t start, size_t stride, Vector3d<size_t>& size, size_t axis);
  // The last step: from the line's diffusion matrix B to m I + m^2 tau B.
  void FinishLine();

  GradientMagnitudeEstimator<float>* gradientEstimator;
  std::valarray<float>* diffusivity;
  std::valarray<float> nextImage;
  std::valarray<float>* outputData;
  std::valarray<float> diagonal;
  std::valarray<float> offDiagonal;
  std::valarray<float> lowerDiagonal;
  std::valarray<float> rightHandSide;
  float maxGlobality;
  float inputVariance;
  float inputMean;
  bool symetric;
};

#define ORMO_AOS_SCHEME_PAIRS(M) M(unsigned char, float) M(unsigned short, float) M(float, float)
#define ORMO_EXTERN_AOS_SCHEME_(IN, OUT) extern template class ImplicitAOSScheme<IN, OUT>;
ORMO_AOS_SCHEME_PAIRS(ORMO_EXTERN_AOS_SCHEME_)
#undef ORMO_EXTERN_AOS_SCHEME_

}  // namespace ormo
