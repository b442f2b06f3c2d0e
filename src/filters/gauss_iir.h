#pragma once
// Recursive (IIR) Gaussian smoothing in place: the third-order filter of Young and van Vliet
// with the constants of van Vliet, Young and Verbeek, run forward and backward along every line
// of each axis in turn (x, y, z). The cost per voxel does not depend on sigma.
//
// Sigma is in voxels on every axis; the resolution is not consulted. Borders: the signal is
// continued by its first and last sample (steady state forward, the end conditions of Triggs and
// Sdika backward), so a constant image stays constant. Float images are filtered in single
// precision, double images in double.
//
// Progress goes to standard output: the line "GaussIIR: input image of size XxYxZ voxels", the
// coefficient line "GaussIIR: B=..., b1=..., b2=..., b3=..." and "GaussIIR: convolving in
// x-axis..." (y-axis, z-axis) before each axis. A call that cannot filter writes one line to
// standard error, starting "GaussIIR(): ", and returns with the image untouched: an axis of 2 or
// 3 voxels ("Input image too small along x-axis, min is 4px."), or a sigma that is not finite
// or too small for the recursion (q not positive, below about 0.42635).
#include "image3d.h"

namespace ormo {

// The same sigma on every axis longer than one voxel; an axis of one voxel is skipped.
// T = float, double.
template <class T>
void GaussIIR(Image3d<T>& img, T sigma);

// One sigma per axis; an axis whose sigma is below 1 (or not a number) is left unsmoothed.
// The size test covers all three axes, whatever their sigmas. T = float, double.
template <class T>
void GaussIIR(Image3d<T>& img, T sigmax, T sigmay, T sigmaz);

// Grey images through a working copy of type F: values exact on the way in, clamped to the range
// of G and truncated toward zero on the way back. (G, F) = unsigned char or unsigned short with
// float or double.
template <class G, class F>
void GrayGaussIIR(Image3d<G>& img, F sigma);
template <class G, class F>
void GrayGaussIIR(Image3d<G>& img, F sigmax, F sigmay, F sigmaz);

}  // namespace ormo
