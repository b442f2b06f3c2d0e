#pragma once
// Voxel-wise arithmetic on float images, central differences, the discrete Laplacian, an
// in-place 2-D Sobel edge filter and the steered Hessian. Differences are per voxel: nothing is
// divided by two or by a voxel size (only HessianSteer weights by the relative resolution).
#include "image3d.h"

namespace ormo {

// img[i] += other[i] in linear order. Only the voxel counts must agree, not the shapes; otherwise
// throws InternalException "AddImage: incompatible sizes." and changes nothing.
template <class T>
void AddImage(Image3d<T>& img, const Image3d<T>& other);
// img[i] *= factor.
template <class T>
void MultiplyImage(Image3d<T>& img, T factor);
// img[i] *= img[i].
template <class T>
void SquareImage(Image3d<T>& img);

// out(x) = in(x + 1) - in(x - 1) along one axis, in float; the first and last voxel of every line
// along that axis are 0, and an axis shorter than 3 voxels gives 0 everywhere. out takes in's
// size, resolution and offset (its description stays). T = unsigned char, unsigned short, float.
template <class T>
void GradientX(const Image3d<T>& in, Image3d<float>& out);
template <class T>
void GradientY(const Image3d<T>& in, Image3d<float>& out);
template <class T>
void GradientZ(const Image3d<T>& in, Image3d<float>& out);
// The three differences into gx, gy and gz.
template <class T>
void Gradient(const Image3d<T>& in, Image3d<float>& gx, Image3d<float>& gy, Image3d<float>& gz);
// Sum of the squared differences along the three axes (an axis too short adds nothing), and
// its square root.
template <class T>
void GradientMagnitude2(const Image3d<T>& in, Image3d<float>& out);
template <class T>
void GradientMagnitude(const Image3d<T>& in, Image3d<float>& out);

// Sum over the axes of in(-1) + in(+1) - 2 in(0); a voxel gets the term of an axis only where it
// is interior along it (corners get 0). out takes in's size, resolution and offset. T = float.
template <class T>
void Laplace(const Image3d<T>& in, Image3d<T>& out);

// 2-D Sobel edge strength of every slice, in place. Each response is the absolute mask sum over
// the in-slice 8-neighbours divided by their number (at the slice border a clipped mask with a
// non-zero weight sum is first divided by that sum); `vertical` and `horizontal` select the
// masks, both give ceil(sqrt(gv^2 + gh^2)), neither gives 0. A slice of one voxel gives 0.
// T = unsigned char.
template <class T>
void Sobel(Image3d<T>& img, bool vertical, bool horizontal);

// Smooths img with the per-axis GaussIIR (sigmas in voxels; below 1 an axis is not smoothed),
// then replaces every voxel by the eigenvalue of largest magnitude, with its sign, of the
// Hessian of second differences weighted by the relative resolution of the axes. Borders are
// mirrored. Images of one slice are 2-D. Throws InternalException "HessianSteer: The image must
// be at least 2 voxels wide and high." before anything changes. T = float, double.
template <class T>
void HessianSteer(Image3d<T>& img, T sigmax, T sigmay, T sigmaz);

}  // namespace ormo
