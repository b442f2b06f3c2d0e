#pragma once
// The optimal edge detectors: Shen-Castan (zero crossings of a band-limited Laplacian from an
// infinite symmetric exponential filter, weighted by an adaptive gradient) and Marr-Hildreth
// (zero crossings of the Laplacian of Gaussian at two scales). Their kernels are laid out in
// voxels, so both accept only images whose resolution is the same along x, y and z (an undefined
// resolution passes); they check their numbers first, then give out in's size, resolution,
// offset and description, then check the resolution, so a refused resolution leaves out with
// in's properties. Colour images are computed channel by channel. The 2D variants filter within
// every slice, the 3D variants across slices too.
#include "filters/filter_kernel.h"
#include "image3d.h"

namespace ormo {

// Grey-level edge strength: the ISEF of decay p per voxel (0 < p <= 1; the kernel has
// 2 trunc(5 / p) + 1 taps) smooths the image; voxels where the sign of smoothed minus input
// changes while the smoothed image rises toward the other side are candidates, weighted by the
// difference of the mean smoothed values of the two sign groups in a window of
// 2 WinHalfSize + 1 voxels per axis (WinHalfSize >= 1). The weights are scaled linearly over all
// candidates of the image onto 0 .. the largest value of T (the weakest candidate gives 0); every
// other voxel, and every voxel of the outermost layer of each filtered axis, is 0. The smoothing
// reads 0 beyond the image. in and out may be the same image.
// Throws "ShenCastan2D: invalid input value of p" (also for NaN and for a p whose kernel radius
// does not fit 32 bits), "ShenCastan2D: WinHalfSize is lower than 1" and "ShenCastan2D: volume
// has not equal resolutions in all axises" (ShenCastan3D alike), in that order.
// T = unsigned char, unsigned short, float, RGB_generic<unsigned char>,
// RGB_generic<unsigned short>.
template <class T>
void ShenCastan2D(const Image3d<T>& in, Image3d<T>& out, double p, int WinHalfSize);
template <class T>
void ShenCastan3D(const Image3d<T>& in, Image3d<T>& out, double p, int WinHalfSize);

// Binary edges: the largest value of T where the Laplacian of the image smoothed by a Gaussian
// changes sign across the voxel at both sigma1 and sigma2 (in voxels, 1 .. 32, either order), 0
// elsewhere; the kernels have 2 r + 1 taps with r = 4 sigma + 0.5 truncated in single precision,
// and the band of r voxels (r of the larger sigma) along every filtered border is 0. in and out
// may be the same image.
// Throws "MarrHildreth2D: invalid input value of sigma1" (also for NaN), "...sigma2" and
// "MarrHildreth2D: volume has not equal resolutions in all axises" (MarrHildreth3D alike), in that
// order. T = unsigned char, unsigned short, RGB_generic<unsigned char>, and for MarrHildreth2D
// RGB_generic<unsigned short>.
template <class T>
void MarrHildreth2D(const Image3d<T>& in, Image3d<T>& out, double sigma1, double sigma2);
template <class T>
void MarrHildreth3D(const Image3d<T>& in, Image3d<T>& out, double sigma1, double sigma2);

namespace detail {
// The ISEF kernel (p / 2) exp(-p |i|) for i = -r .. r, r = trunc(width / p), not normalised.
Filter<double> MakeIsefKernel(double p, double width);
// The Gaussian of sigma for i = -r .. r, r = width sigma + 0.5 rounded to float and truncated,
// normalised to sum 1.
Filter<double> MakeGaussKernel(double sigma, double width);
// out (sized like in) gets, on the voxels at least r2 = (filter2.size.x - 1) / 2 from every
// filtered border, 10 a + b, a and b the class of the discrete Laplacian of in smoothed by filter1
// and by filter2 (1 negative, 2 zero, 3 positive); 0 on the band around them. filter1 must not
// be longer than filter2. C = unsigned char, unsigned short.
template <class C>
void LaplacianSignCodes(const Image3d<C>& in, Image3d<C>& out, const Filter<double>& filter1,
                        const Filter<double>& filter2, bool in3D);
}  // namespace detail

}  // namespace ormo
