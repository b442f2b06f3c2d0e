#pragma once
// Explicit diffusion filters of 8-bit images into float images (Perona-Malik, mean curvature
// flow, curvature diffusion with an edge-stopping norm), and two estimators that reuse the
// explicit voxel walk: squared-gradient sums and fourth-order first derivatives.
//
// A filter sizes its output like the input, copies the input into it as float and sets the
// normed spacing (1 along the finest axis, ComputeNormedSpacing). Every Execute continues from
// the output's current values. The iteration limit is unlimited by default (2^64 - 1): set it
// with SetMaximumNumberOfIterations before Execute. Borders are mirrored by the stencils, the
// border voxel repeated.
//
// Instances: the filters for (unsigned char, float), the functions and estimators for float.
#include <cstddef>
#include <valarray>

#include "pde/diffusivity.h"
#include "pde/explicit_scheme.h"

namespace ormo {

// The update functions whose walk keeps the step they were given: UpdateTimeStep only computes
// the voxel's update.
template <class T>
class FixedStepFunction : public ExplicitSchemeFunction<T> {
 public:
  using ExplicitSchemeFunction<T>::ExplicitSchemeFunction;
  void UpdateTimeStep(size_t* neighbours, size_t index, float) override {
    this->ComputeUpdate(neighbours, index);
  }
};

// u += dt * sum over the axis neighbours of g(d, lambda) * d, d the one-sided difference divided
// by the spacing. Step 1 / (2 * dimension), fixed; conductance 1; TukeyNorm.
template <class T>
class PMFilterFunction : public FixedStepFunction<T> {
 public:
  explicit PMFilterFunction(Image3d<T>& image);
  float ComputeUpdate(size_t* neighbours, size_t index) override;
  void SetNorm(DiffusivityNorm n) { norm = n; }

 protected:
  DiffusivityNorm norm;
};

// Mean curvature flow: u += dt * (sum_i g_i^2 sum_{j != i} u_jj - 2 sum g_a g_b u_ab) / |grad|^2
// from central differences; voxels whose squared gradient is below 1e-9 stay. Step
// 1 / (2 * dimension), fixed; epsilon 1. The eight- and eighteen-neighbour stencils are kept
// whatever epsilon is.
template <class T>
class MCFFilterFunction : public FixedStepFunction<T> {
 public:
  explicit MCFFilterFunction(Image3d<T>& image);
  float ComputeUpdate(size_t* neighbours, size_t index) override;
};

// Curvature diffusion: u += dt * K * G with K the divergence of g(|grad u|) grad u / |grad u| at
// the half-grid points and G the upwind gradient magnitude. Step 0.5 / 2^dimension, fixed;
// conductance 3; epsilon 1; OriginalPMNorm. The wide stencils are kept whatever epsilon is.
template <class T>
class MCDEFilterFunction : public FixedStepFunction<T> {
 public:
  explicit MCDEFilterFunction(Image3d<T>& image);
  float ComputeUpdate(size_t* neighbours, size_t index) override;
  void SetNorm(DiffusivityNorm n) { norm = n; }

 protected:
  DiffusivityNorm norm;
};

// update[c] = sum over the axes lowerDim .. upperDim - 1 of (u[back] - u[forward])^2 / (2 h):
// the squared central difference divided by 2h, not (2h)^2. Axes 0 .. dimension by default.
template <class T>
class GradientMagnitudeEstimator : public FixedStepFunction<T> {
 public:
  explicit GradientMagnitudeEstimator(Image3d<T>& image);
  float ComputeUpdate(size_t* neighbours, size_t index) override;
  // The half-open range of summed axes; upper above 3 is refused with InternalException
  // "GradientMagnitudeEstimator::SetLowerAndUpperDim: Invalid axis range.".
  virtual void SetLowerAndUpperDim(size_t lower, size_t upper);
  // Every update entry becomes its square root.
  virtual void ApplySqrt();
  // image takes the size of the estimator's image and the update values.
  virtual void CopyToImage(Image3d<float>& image);

 protected:
  size_t lowerDim;
  size_t upperDim;
};

// Fourth-order central first derivatives (u[-2] - u[+2] - 8 u[-1] + 8 u[+1]) / (12 h) along
// the axes 0 .. upperDim - 1, written into the caller's arrays, one per axis, each with one entry
// per voxel; the second-order stencils mirror the border, so the image needs at least 2 voxels
// along each walked axis. Missing or short arrays are refused with InternalException
// "SpatialDerivatives::ComputeUpdateData: An output array is missing or too short.". It writes
// no update array and cannot serve as the function of an ExplicitScheme.
template <class T>
class SpatialDerivatives : public GradientMagnitudeEstimator<T> {
 public:
  explicit SpatialDerivatives(Image3d<T>& image);
  void ComputeUpdateData() override;
  float ComputeUpdate(size_t* neighbours, size_t index) override;
  // As the estimator's; the walk then reads four list entries per summed axis.
  void SetLowerAndUpperDim(size_t lower, size_t upper) override;
  void SetArrayPointers(std::valarray<float>* x, std::valarray<float>* y,
                        std::valarray<float>* z);

 protected:
  Vector3d<std::valarray<float>*> derivatives;
};

template <class IN, class OUT>
class PMFilter : public ExplicitScheme<IN, OUT> {
 public:
  PMFilter(Image3d<IN>& input, Image3d<OUT>& output);
  float GetConductance();
  void SetConductance(float c);
  // 0 OriginalPMNorm, 1 AlternativePMNorm, 2 TukeyNorm (default), any other OriginalPMNorm.
  // Returns 0.
  int SetNorm(int code);
};

template <class IN, class OUT>
class MCFFilter : public ExplicitScheme<IN, OUT> {
 public:
  MCFFilter(Image3d<IN>& input, Image3d<OUT>& output);
};

template <class IN, class OUT>
class MCDEFilter : public ExplicitScheme<IN, OUT> {
 public:
  MCDEFilter(Image3d<IN>& input, Image3d<OUT>& output);
  float GetConductance();
  void SetConductance(float c);
  // The codes of PMFilter::SetNorm; OriginalPMNorm by default. Returns 0.
  int SetNorm(int code);
};

extern template class FixedStepFunction<float>;
extern template class PMFilterFunction<float>;
extern template class MCFFilterFunction<float>;
extern template class MCDEFilterFunction<float>;
extern template class GradientMagnitudeEstimator<float>;
extern template class SpatialDerivatives<float>;
extern template class PMFilter<unsigned char, float>;
extern template class MCFFilter<unsigned char, float>;
extern template class MCDEFilter<unsigned char, float>;

}  // namespace ormo
