#pragma once
// FIR Gaussian smoothing in place, one axis at a time. Lines continue beyond their ends with their
// first and last values.
#include <cstddef>
#include <cstdint>
#include <valarray>

#include "filters/filter_kernel.h"
#include "image3d.h"
#include "base/records.h"

namespace ormo {

// The normalised Gaussian of standard deviation sigma (voxels) and radius ceil(sigma * width):
// size (2r + 1, 1, 1), coefficients summing to 1, divisor the sum before normalisation.
// Throws "MakeGaussFilter1D: invalid input values." unless 0.01 <= sigma <= 32 and width > 0 (and
// the radius fits a 32-bit integer).
Filter<double> MakeGaussFilter1D(double sigma, double width);

// Filters the line (start, size, stride) of data in place: coefficient i of the L coefficients
// weights the input at offset i - L / 2 (no reversal; any kernel, also asymmetric or negative).
// Sums are formed in double; integer results are truncated (negative ones become 0), and a result
// above T's largest value throws "ApplyGauss1D: result of the Gaussian filter can't be represented
// by this voxel type.". buffer is scratch of at least L * sizeof(T) bytes. direct has no effect.
// Refuses an empty filter ("ApplyGauss1D: the filter has no coefficients.") and a smaller buffer
// ("ApplyGauss1D: the buffer is too small for the filter.").
template <class T>
void ApplyGauss1D(T* data, const std::slice& line, Filter<double>& filter, Buffer& buffer,
                  bool direct);

// Smooths img along x, y and z. Each sigma (voxels of the most coarsely sampled axis) is scaled by
// the axis's resolution over the smallest resolution component, so the smoothing is isotropic in
// microns; an axis whose scaled sigma is 0 is skipped. width is the kernel half-length in sigmas.
// Without exact, every pass stores into the voxel type; with exact, all passes run on a double
// copy that is converted once (throwing "Gauss: result of the Gaussian filter can't be represented
// by this voxel type." on overflow). Colour channels are filtered apart. Invalid kernel arguments
// throw the MakeGaussFilter1D message before any voxel changes.
template <class T>
void Gauss(Image3d<T>& img, double sigmax, double sigmay, double sigmaz, double width, bool exact);

// Gauss with sigma on every axis up to the last one longer than one voxel and width 1 / sigma
// (three taps on an isotropic image); a single voxel is left alone.
template <class T>
void SimpleGauss(Image3d<T>& img, double sigma, bool exact);

// Voxel types of ApplyGauss1D. The unsigned long of its interface is 32 bits wide: both
// std::uint32_t and unsigned long (64 bits here) are exported, each refusing sums beyond
// 4294967295.
#define ORMO_GAUSS_LINE_TYPES(M) \
  M(unsigned char) M(unsigned short) M(std::uint32_t) M(unsigned long) M(float) M(double)

}  // namespace ormo
