#pragma once
// Resolution-aware filtering along one axis, for the edge detectors: kernels are laid out in
// voxels of the most finely sampled axis, and a coarser axis spaces the taps closer together
// (in voxels) so that every axis is filtered over the same length in microns. Internal to the
// algorithm library.
#include "filters/filter_kernel.h"
#include "image3d.h"
#include "vector3d.h"

namespace ormo {

// Each component of res divided by the largest one, in float: the finest axis gets 1, an axis
// sampled half as finely 0.5. An undefined resolution reads (10, 10, 10) and gives (1, 1, 1).
// Meaningful for positive finite resolutions only (see CheckResolution).
Vector3d<float> RelativeResolution(const Resolution& res);

// The factors of image's resolution; only the resolution is read.
template <class T>
Vector3d<float> GetRelativeResolution(const Image3d<T>& image) {
  return RelativeResolution(image.GetResolution());
}

// Throws InternalException "<caller>: The resolution must be positive and finite." unless all
// three components are. Callers that place samples by the factors check this first: other
// resolutions give factors outside (0, 1].
void CheckResolution(const Resolution& res, const char* caller);

// Filters image in place along axis 0 (x), 1 (y) or 2 (z); any other axis leaves it unchanged.
// The kernel is the first size.x coefficients of filter (its other extents and its divisor are
// ignored), centre tap (size.x - 1) / 2, applied as a correlation: tap l weights the sample l * f
// voxels after the output position, f being the axis's relative resolution, read by linear
// interpolation between the two neighbouring voxels of the unfiltered line. Beyond the ends of
// the line, and between the end voxel and the position one voxel outside, the line reads 0.
// Sums are in float, products in double rounded to float; nothing is divided, rounded or
// clamped. A kernel without coefficients sets every voxel to 0.
void ApplyFilterAlongAxis(Image3d<float>& image, const Filter<double>& filter, int axis);

}  // namespace ormo
