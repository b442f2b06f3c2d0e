#pragma once
// Diffusivity norms g(s, lambda) of the diffusion filters, a false-position root finder with the
// two equations written for it, and grid spacings relative to the finest axis.
#include <cstddef>

#include "image3d.h"

// 1 / (1 + (s / lambda)^2).
template <class T>
T OriginalPMNorm(T s, T lambda);
// exp(-(s / lambda)^2).
template <class T>
T AlternativePMNorm(T s, T lambda);
// (1 - (s / sigma)^2)^2 for |s| <= sigma = lambda * sqrt(5), else 0 (also for NaN); 1 at s = 0.
template <class T>
T TukeyNorm(T s, T lambda);

// A norm as the filters hold it.
typedef float (*DiffusivityNorm)(float s, float lambda);

// The norm of a filter's code: 0 original, 1 alternative, 2 Tukey, any other code original.
DiffusivityNorm NormFromCode(int code);

// False position from a and b on f(x, params): each step draws the secant through the newest
// iterate and the latest earlier one of opposite sign (or, while there is none, the last one
// chosen, first a). Stops when |f| of the newest iterate is at most tolerance or after
// maxIterations - 1 steps, and returns the newest iterate without telling whether the tolerance
// was met. At least one step is taken when maxIterations >= 2; below that the result is b. A
// secant without slope (equal function values) ends the search at the newest iterate.
float RegulaFalsi(float a, float b, float (*f)(float, float*), float* params,
                  size_t maxIterations, float tolerance);

// (1 - e^-x) - p e^-x x, p = *params: its positive root is the constant of the exponential
// diffusivity for exponent p.
float pmfce(float x, float* params);
// e^-x - 2p e^-x + 2p x e^-x, p = *params.
float pmfce1(float x, float* params);

namespace ormo {

// The voxel size along each axis divided by the smallest one in the plane (single slice or none)
// or the volume: (m / res.x, m / res.y, m / res.z) with m the largest resolution among x, y (and
// z for a volume). The z component is formed for a single slice too. T = unsigned char,
// unsigned short, float, double.
template <class T>
Vector3d<float> ComputeNormedSpacing(Image3d<T>& image);

}  // namespace ormo
