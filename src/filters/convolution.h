#pragma once
// Convolution with explicit border values: separable kernels of odd length applied axis by axis,
// full 3-D kernels given as an image, and the FIR Gaussian built on the separable engine.
// Kernels are applied without reversal: tap j of a kernel of half-length w weights the voxel at
// offset j - w from the output voxel.
#include "filters/filter_kernel.h"
#include "image3d.h"

namespace ormo {

// Filters in along x, then y, then z with the kernels of filter, each pass divided by that axis's
// divisor, into out (sized like in, given in's offset and resolution; its description is kept).
// Outside the image each axis sees the values of border, one value per plane. An axis of length
// below 1 is not filtered. out may be in. Progress lines go to std::cout, failures to std::cerr.
// Returns 0 when done; 1 when a length is even or a kernel is missing; 2 when a border width is
// not (length - 1) / 2 or its arrays are missing; 3 when the border sums get no memory.
template <class T>
int SeparableConvolution(const Image3d<T>& in, Image3d<T>& out, const Separable3dFilter<T>& filter,
                         const BorderPadding<T>& border);

// Replaces filter by sampled Gaussians: along each axis whose sigma (in voxels) is positive,
// 2 * ceil(width * sigma) + 1 taps exp(-i^2 / (2 sigma^2)) with centre tap 1 and their sum as the
// divisor. With no positive sigma it warns on std::cerr and leaves the filter empty.
template <class T>
void EstimateGaussKernel(Separable3dFilter<T>& filter, T sigmaX, T sigmaY, T sigmaZ, float widthX,
                         float widthY, float widthZ);

// Gaussian smoothing through SeparableConvolution with zeros beyond the borders, so values fall
// off within the kernel radius of a border. Sigmas are in voxels, widths are kernel half-extents in
// sigmas. The one-sigma forms leave axes of one voxel unfiltered; the in-place forms filter a copy
// of img back into img.
template <class T>
void GaussFIR(Image3d<T>& img, T sigma, float width);
template <class T>
void GaussFIR(Image3d<T>& img, T sigmaX, T sigmaY, T sigmaZ, float widthX, float widthY,
              float widthZ);
template <class T>
void GaussFIR(const Image3d<T>& in, Image3d<T>& out, T sigma, float width);
template <class T>
void GaussFIR(const Image3d<T>& in, Image3d<T>& out, T sigmaX, T sigmaY, T sigmaZ, float widthX,
              float widthY, float widthZ);

// out(x, y, z) = sum over the kernel voxels K(i, j, k) times the input at
// (x - rx + i, y - ry + j, z - rz + k), rx = (kx - 1) / 2 and so on, where every position outside
// in reads value. No divisor. 8- and 16-bit results saturate at the type's largest value. out is
// sized like in and takes its resolution and offset (its description is kept); it may be in or
// kernel. Progress lines go to std::cout. Returns 0 when done, -1 when a kernel extent is even
// (message on std::cerr), -2 when the border sums get no memory.
template <class T>
int NaiveConvolution(const Image3d<T>& in, const Image3d<T>& kernel, Image3d<T>& out, T value);

}  // namespace ormo
