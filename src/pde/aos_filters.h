#pragma once
// Nonlinear diffusion filters on the AOS scheme (see aos_scheme.h), differing in the diffusivity
// g of the line systems:
// - AOSPMFilter: Perona-Malik, g = norm((u[a] - u[b]) / h, conductance) for each pair of
//   neighbours, evaluated while the line systems are built;
// - AOSTVFilter: total variation type, g = 1 / (s + beta)^(p/2) of the squared-gradient measure s
//   of the gradient estimator;
// - AOSCLMCFilter: g = 1 - exp(-C / ((s / lambda^2)^p + 1e-6)) on the image after an in-place
//   LOD Gaussian smoothing of the evolving image, C the root of (1 - e^-C) - p C e^-C.
// Each sizes its output like the input, copies the input in as float and uses the normed
// spacing of the input. Time step 5. The iteration limit is unlimited by default (2^64 - 1) and
// the globality test off: set one of them before Execute.
//
// Instances: AOSPMFilter<unsigned char, float>, AOSTVFilter<unsigned char | unsigned short |
// float, float>, AOSCLMCFilter<unsigned char, float>.
#include "pde/aos_scheme.h"
#include "pde/diffusivity.h"
#include "pde/lod_scheme.h"

namespace ormo {

template <class IN, class OUT>
class AOSPMFilter : public ImplicitAOSScheme<IN, OUT> {
 public:
  // Conductance 1, OriginalPMNorm.
  AOSPMFilter(Image3d<IN>& input, Image3d<float>& output);
  void PrepareDiagonals(size_t start, size_t stride, Vector3d<size_t>& size,
                        size_t axis) override;
  void ComputeDiffusivity() override {}
  void SetConductance(float c) { conductance = c; }
  float GetConductance() const { return conductance; }
  // 0 OriginalPMNorm, 1 AlternativePMNorm, 2 TukeyNorm, any other OriginalPMNorm; returns 0.
  int SetNorm(int code);

 protected:
  float conductance;
  DiffusivityNorm norm;
};

template <class IN, class OUT>
class AOSTVFilter : public ImplicitAOSScheme<IN, OUT> {
 public:
  // Exponent 1, beta 1e-6.
  AOSTVFilter(Image3d<IN>& input, Image3d<float>& output);
  // g = 1 / sqrt(s + beta) for p = 1, 1 / (s + beta) for p = 2, else 1 / ((s + beta)^(p/2) + 1e-6).
  void ComputeDiffusivity() override;
  // Also sets beta to 1e-6^(1/p); SetBeta afterwards changes beta alone.
  void SetExponent(float p);
  float GetExponent() const { return exponent; }
  void SetBeta(float b) { beta = b; }
  float GetBeta() const { return beta; }

 protected:
  float exponent;
  float beta;
};

template <class IN, class OUT>
class AOSCLMCFilter : public ImplicitAOSScheme<IN, OUT> {
 public:
  // Conductance 5, exponent 4, smoothing sigma 1 (one LOD step; sigma 0 switches it off).
  AOSCLMCFilter(Image3d<IN>& input, Image3d<float>& output);
  ~AOSCLMCFilter() override;
  void ComputeDiffusivity() override;
  // Store the spacing and give it to the gradient estimator and the blur.
  void SetSpacing(Vector3d<float> s) override;
  void SetSpacing(float x, float y, float z) override;
  void SetConductance(float c) { conductance = c; }
  float GetConductance() const { return conductance; }
  void SetExponent(float p) { exponent = p; }
  float GetExponent() const { return exponent; }
  void SetSigma(float s) { blur->SetSigma(s); }
  float GetSigma() const { return blur->GetSigma(); }

 protected:
  float conductance;
  float exponent;
  LODGaussianBlur<float, float>* blur;
};

extern template class AOSPMFilter<unsigned char, float>;
#define ORMO_EXTERN_AOS_TV_(IN, OUT) extern template class AOSTVFilter<IN, OUT>;
ORMO_AOS_SCHEME_PAIRS(ORMO_EXTERN_AOS_TV_)
#undef ORMO_EXTERN_AOS_TV_
extern template class AOSCLMCFilter<unsigned char, float>;

}  // namespace ormo
