/*
 * Evaluates edge-stopping weights that fall from 1 towards 0 as a difference grows against lambda,
 * and hands them out as function pointers picked by code. The root finder takes a function with a
 * parameter pointer, the signature both equations here share. The spacing helper turns voxel
 * resolutions into relative grid distances.
 */
#include "pde/diffusivity.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

template <class T>
T OriginalPMNorm(T s, T lambda) {
  const T q2 = (s / lambda) * (s / lambda);
  return static_cast<T>(1.0 / (1.0 + static_cast<double>(q2)));
}

template <class T>
T AlternativePMNorm(T s, T lambda) {
  const T q = s / lambda;
  return std::exp(-(q * q));
}

template <class T>
T TukeyNorm(T s, T lambda) {
  const double sigma = static_cast<double>(lambda) * std::sqrt(5.0);
  // The negated comparison also catches NaN, which a plain s > sigma test would let through.
  if (!(std::fabs(static_cast<double>(s)) <= sigma)) return T(0);
  const double r = static_cast<double>(s) / sigma;
  const double f = 1.0 - r * r;
  return static_cast<T>(f * f);
}

template float OriginalPMNorm(float, float);
template float AlternativePMNorm(float, float);
template float TukeyNorm(float, float);

DiffusivityNorm NormFromCode(int code) {
  switch (code) {
    case 1: return AlternativePMNorm<float>;
    case 2: return TukeyNorm<float>;
    default: return OriginalPMNorm<float>;
  }
}

float RegulaFalsi(float a, float b, float (*f)(float, float*), float* params,
                  size_t maxIterations, float tolerance) {
  std::vector<float> x{a, b};
  std::vector<float> y{f(a, params), f(b, params)};
  size_t i = 1, k = 0;
  float error = std::numeric_limits<float>::max();
  while (i < maxIterations && error > tolerance) {
    // The scan keeps the last match, so k is the latest iterate across the root.
    for (size_t j = 0; j < i; ++j)
      if (y[i] * y[j] < 0) k = j;
    const float slope = y[i] - y[k];
    if (slope == 0) break;
    x.push_back(x[i] - y[i] * ((x[i] - x[k]) / slope));
    ++i;
    y.push_back(f(x[i], params));
    error = std::fabs(y[i]);
  }
  return x[i];
}

float pmfce(float x, float* params) {
  // x = 0 is a root too: a search with a = 0 steps straight back to 0, so the bracket has to begin
  // above it.
  const float e = expf(-x);
  return (1.0f - e) - *params * e * x;
}

float pmfce1(float x, float* params) {
  const float e = expf(-x);
  const float p = *params;
  return e - 2 * p * e + 2 * p * x * e;
}

namespace ormo {

template <class T>
Vector3d<float> ComputeNormedSpacing(Image3d<T>& image) {
  const Vector3d<float> r = image.GetResolution().GetRes();
  float m = std::max(r.x, r.y);
  // Resolutions (1, 1, 2) give (2, 2, 1) for a volume but (1, 1, 0.5) for a single slice.
  if (image.GetSizeZ() > 1) m = std::max(m, r.z);
  return Vector3d<float>(m / r.x, m / r.y, m / r.z);
}

#define ORMO_INST_NORMED_SPACING_(T) template Vector3d<float> ComputeNormedSpacing(Image3d<T>&);
ORMO_GREY_TYPES(ORMO_INST_NORMED_SPACING_)
ORMO_INST_NORMED_SPACING_(double)
#undef ORMO_INST_NORMED_SPACING_

}  // namespace ormo
