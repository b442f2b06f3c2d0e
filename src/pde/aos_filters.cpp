/*
 * Supplies the diffusivities for three nonlinear diffusion filters whose line solves are done by
 * ImplicitAOSScheme. The Perona-Malik filter computes them pair by pair while building a line
 * system; the other two overwrite the gradient estimator's array in ComputeDiffusivity, which the
 * base PrepareDiagonals then reads. Both ways work from the current output, so the weights follow
 * the evolving image.
 */
#include "pde/aos_filters.h"

#include <cmath>

namespace ormo {

template <class IN, class OUT>
AOSPMFilter<IN, OUT>::AOSPMFilter(Image3d<IN>& input, Image3d<float>& output)
    : ImplicitAOSScheme<IN, OUT>(input, output), conductance(1), norm(OriginalPMNorm<float>) {
  this->solverFunction = nullptr;
  this->SetGlobalTimeStep(5);
  ImplicitAOSScheme<IN, OUT>::SetSpacing(ComputeNormedSpacing(input));
  SetNorm(0);
}

template <class IN, class OUT>
int AOSPMFilter<IN, OUT>::SetNorm(int code) {
  norm = NormFromCode(code);
  return 0;
}

template <class IN, class OUT>
void AOSPMFilter<IN, OUT>::PrepareDiagonals(size_t start, size_t stride, Vector3d<size_t>& size,
                                            size_t axis) {
  const size_t L = this->BeginLine(start, stride, size, axis);
  // BeginLine has already set up a one-voxel line; FinishLine would scale it again.
  if (L < 2) return;
  const float* u = this->output.begin();
  const float h = this->spacing[axis];
  const float lambda = conductance;
  auto N = [&](size_t a, size_t b) { return norm((u[a] - u[b]) / h, lambda); };
  std::valarray<float>& diagonal = this->diagonal;
  std::valarray<float>& offDiagonal = this->offDiagonal;
  diagonal[0] = N(start + stride, start);
  offDiagonal[0] = -diagonal[0];
  for (size_t i = 1; i + 1 < L; ++i) {
    const size_t p = start + i * stride;
    const float w = N(p + stride, p);
    diagonal[i] = w;
    offDiagonal[i] = -w;
    // The link to the previous voxel is evaluated again with the opposite sign of the difference,
    // so the row sums to zero when norm is even in its first argument.
    diagonal[i] += N(p - stride, p);
  }
  const size_t last = start + (L - 1) * stride;
  diagonal[L - 1] = N(last - stride, last);
  this->FinishLine();
}

template <class IN, class OUT>
AOSTVFilter<IN, OUT>::AOSTVFilter(Image3d<IN>& input, Image3d<float>& output)
    : ImplicitAOSScheme<IN, OUT>(input, output), exponent(1), beta(1e-6f) {
  this->solverFunction = nullptr;
  this->SetGlobalTimeStep(5);
  ImplicitAOSScheme<IN, OUT>::SetSpacing(ComputeNormedSpacing(input));
  SetExponent(1);
}

template <class IN, class OUT>
void AOSTVFilter<IN, OUT>::SetExponent(float p) {
  exponent = p;
  // Gives 1e-6 for p = 1 and 1e-3 for p = 2. Then beta^(p/2) is 1e-3 for any positive p, which
  // caps g near 1000 where the gradient is zero.
  beta = powf(1e-6f, 1 / p);
}

template <class IN, class OUT>
void AOSTVFilter<IN, OUT>::ComputeDiffusivity() {
  // Must refill the array first: the loop replaces s by g in place, so a second pass without it
  // would map old diffusivities.
  this->gradientEstimator->ComputeUpdateData();
  const float p = exponent, b = beta;
  for (float& s : *this->diffusivity) {
    if (p == 1)
      s = 1 / sqrtf(s + b);
    else if (p == 2)
      s = 1 / (s + b);
    else
      s = 1 / (powf(s + b, p / 2) + 1e-6f);
  }
}

template <class IN, class OUT>
AOSCLMCFilter<IN, OUT>::AOSCLMCFilter(Image3d<IN>& input, Image3d<float>& output)
    : ImplicitAOSScheme<IN, OUT>(input, output), conductance(5), exponent(4), blur(nullptr) {
  this->solverFunction = nullptr;
  this->SetGlobalTimeStep(5);
  // Input and output are the same image, so Execute smooths the evolving image itself.
  blur = new LODGaussianBlur<float, float>(output, output);
  blur->SetSigma(1);
  blur->SetMaximumNumberOfIterations(1);
  blur->PDESolver<float, float>::SetSpacing(1, 1, 1);
  conductance = 5;
  exponent = 4;
  this->SetSymetric(true);
  // Needs blur to exist, because this class's SetSpacing passes the spacing on to it.
  SetSpacing(ComputeNormedSpacing(input));
}

template <class IN, class OUT>
AOSCLMCFilter<IN, OUT>::~AOSCLMCFilter() {
  delete blur;
}

template <class IN, class OUT>
void AOSCLMCFilter<IN, OUT>::SetSpacing(Vector3d<float> s) {
  ImplicitAOSScheme<IN, OUT>::SetSpacing(s);
  blur->PDESolver<float, float>::SetSpacing(s);
}

template <class IN, class OUT>
void AOSCLMCFilter<IN, OUT>::SetSpacing(float x, float y, float z) {
  SetSpacing(Vector3d<float>(x, y, z));
}

template <class IN, class OUT>
void AOSCLMCFilter<IN, OUT>::ComputeDiffusivity() {
  const float lambda2 = conductance * conductance;
  if (!(blur->GetSigma() == 0)) {
    // Restarts the count so that the limit of one iteration applies afresh in each call.
    blur->ZeroElapsedIteration();
    blur->Execute();
  }
  this->gradientEstimator->ComputeUpdateData();
  float p = exponent;
  const float c = RegulaFalsi(0.5f, 6.0f, pmfce, &p, 15, 0.001f);
  // With p = 4, c is about 2.34. For conductance 5, s = 25 gives g of about 0.90 and s = 100 about
  // 0.009; s = 0 gives 1.
  for (float& s : *this->diffusivity) s = 1 - expf(-c / (powf(s / lambda2, p) + 1e-6f));
}

template class AOSPMFilter<unsigned char, float>;
#define ORMO_INST_AOS_TV_(IN, OUT) template class AOSTVFilter<IN, OUT>;
ORMO_AOS_SCHEME_PAIRS(ORMO_INST_AOS_TV_)
#undef ORMO_INST_AOS_TV_
template class AOSCLMCFilter<unsigned char, float>;

}  // namespace ormo
