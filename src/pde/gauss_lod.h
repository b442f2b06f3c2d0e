#pragma once
// Gaussian smoothing in place by linear diffusion for the time sigma^2 / 2, in `iterations`
// implicit steps, each split into one-dimensional solves along x, then y, then z (locally one
// dimensional), with reflecting borders; every solve keeps the sum of its line. sigma is in
// voxels along x; along y and z the time is scaled by the squared resolution ratio
// (res.y / res.x)^2, (res.z / res.x)^2, so the smoothing has the same width in microns on every
// axis. A single slice is not swept along z. Prints nothing.
//
// iterations 0 is refused with InternalException "The number of iterations must be a positive
// integer!", an image without voxels with "Gauss_LOD: The image has no voxels.", both before
// anything is changed. Size, offset, resolution and description of the image stay.
//
// T = float, double; the grey wrapper works on a copy of type T (V = unsigned char, unsigned
// short) and writes back clamped to the range of V and truncated toward zero.
#include <cstddef>

#include "image3d.h"

namespace ormo {

template <class T>
void Gauss_LOD(Image3d<T>& image, T sigma, size_t iterations);

template <class V, class T>
void GrayGauss_LOD(Image3d<V>& image, T sigma, size_t iterations);

}  // namespace ormo
