#pragma once
// Speed images for fast marching from grey images, and an intensity level from a histogram.
#include <cstddef>

#include "image3d.h"

namespace ormo {

// out: the speed 1 / (1 + g), g the gradient magnitude (central differences per micron, the
// border voxel repeated) of a Gaussian-smoothed float copy of in (Gauss with sigmaX, sigmaY,
// sigmaZ and width, computed in double; the sigmas are scaled by the resolution as Gauss does).
// Speeds lie in (0, 1]: 1 on flat ground, small across strong edges. out takes in's size,
// resolution, offset and description. A single slice uses the 2D gradient, thicker inputs the
// 3D one. V = unsigned char, unsigned short; T = float.
template <class V, class T>
void SpeedFunctionStandard(Image3d<V>& in, Image3d<T>& out, double sigmaX, double sigmaY,
                           double sigmaZ, double width);

// The same with the speed max(e^(-alpha g), 1e-9), formed in double: never 0.
template <class V, class T>
void SpeedFunctionExponential(Image3d<V>& in, Image3d<T>& out, double sigmaX, double sigmaY,
                              double sigmaZ, double width, double alpha);

// level = i * binWidth for the first bin i from start on at which the second difference of the
// histogram (bins bins of binWidth, as IntensityHist counts them), smoothed by a Gaussian of sigma
// bins and half-width width sigmas, lies within eps. Prints "minimum Intensity: <min> Maximum
// Intensity: <max>" to standard output first. Throws InternalException "FindContourLevel: The
// start bin lies beyond the histogram." for start >= bins and "FindContourLevel: No bin from the
// start on has a flat histogram." when the search reaches the end, leaving level alone; the
// Gaussian's own refusals (sigma below 0.01 or above 32, width not positive) pass through.
// T = float.
template <class T>
void FindContourLevel(Image3d<T>& img, float& level, size_t start, float eps, size_t bins,
                      size_t binWidth, double sigma, double width);

}  // namespace ormo
