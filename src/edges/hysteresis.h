#pragma once
// Double thresholding with hysteresis of edge-strength images, and the entry points of the Canny
// detector, which this build (without an FFT back end) cannot run.
#include "image3d.h"
#include "vector3d.h"

namespace ormo {

// In place: a voxel becomes the largest value of T (3.4028235e38 for float) when it is at or
// above low and its connected component of such voxels holds a voxel at or above high; every
// other voxel becomes 0. hystThres2D connects the 8 neighbours within a slice and treats every
// slice alone, hystThres3D the 26 neighbours across slices; nothing beyond the image border is
// read. The thresholds are compared as int (integer voxels) or float; low > high is allowed (then
// every voxel at or above low is kept). NaN voxels become 0. Colour images run the grey rule on
// each channel alone. Size, offset, resolution and description stay.
// T = unsigned char, unsigned short, float, RGB_generic<unsigned char>,
// RGB_generic<unsigned short>. A threshold above 255 on 8-bit voxels (grey or colour) throws
// "hystThres2D: invalid input value of threshold" (or hystThres3D) and leaves the image alone.
template <class T>
void hystThres2D(Image3d<T>& image, unsigned short low, unsigned short high);
template <class T>
void hystThres3D(Image3d<T>& image, unsigned short low, unsigned short high);

// Always throws "FFTW library required!", reading neither image; the two parameters take no
// effect. T = RGB_generic<unsigned char>.
template <class T>
void Canny2D(const Image3d<T>& in, Image3d<T>& out, float sigma, float threshold);
template <class T>
void Canny3D(const Image3d<T>& in, Image3d<T>& out, float sigma, float threshold);

namespace detail {
// The gradient interpolation of Canny's non-maximum suppression: the norm of the gradient field
// (slice 0) interpolated between the two samples next to (x, y) in the direction of g, across
// x (axis 0) or y (axis 1), weighted by the other component of g. The caller keeps the samples
// inside the field.
double InterpolatedGradientNorm2D(int axis, Vector3d<double> g, int x, int y,
                                  Image3d<Vector3d<double>>& field);
}  // namespace detail

}  // namespace ormo
