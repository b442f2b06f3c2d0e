#pragma once
// Edge strength by fixed masks in the x-y plane. A volume is a stack of independent slices: each
// slice is processed alone and no voxel of another slice is read.
//
// Common to all seven operators: out takes in's size, resolution, offset and description, and
// every computed voxel receives a non-negative integer response bounded by the voxel type (255,
// 65535, true; float is not bounded above) and stored as that type. The 3x3 operators compute
// the voxels with 1 <= x <= sizeX - 2 and 1 <= y <= sizeY - 2, Roberts2D those with
// x <= sizeX - 2 and y <= sizeY - 2; narrower images compute nothing. The other voxels of a grey
// output keep what sizing left there (0 in new storage, the earlier value otherwise); a colour
// output runs the grey operator on each channel and has (0, 0, 0) there. A float value that
// becomes a response is truncated toward zero; NaN or a value outside the 32-bit range gives 0
// (in the compass operators that direction takes no part). out may be in.
//
// Instances: unsigned char, unsigned short, float, bool, RGB_generic<unsigned char>,
// RGB_generic<unsigned short>.
#include "image3d.h"

namespace ormo {

// Euclidean magnitude of the Sobel derivatives along x and y, each divided by 4, rounded to the
// nearest integer (a bool voxel becomes true where the magnitude reaches 0.5).
template <class T>
void Sobel2D(const Image3d<T>& in, Image3d<T>& out);

// Compass operators: the largest absolute response of eight masks, each turned 45 degrees from
// the previous, divided (integer division) by the sum of a mask's positive coefficients: 3 for
// Prewitt, 15 for Kirsch, 5 for Robinson, 4 for compass Sobel.
template <class T>
void Prewitt2D(const Image3d<T>& in, Image3d<T>& out);
template <class T>
void Kirsch2D(const Image3d<T>& in, Image3d<T>& out);
template <class T>
void Robinson2D(const Image3d<T>& in, Image3d<T>& out);
template <class T>
void CompassSobel2D(const Image3d<T>& in, Image3d<T>& out);

// Magnitude of the two diagonal differences of the 2x2 block whose top-left voxel is the output
// voxel, rounded to the nearest integer; the last column and row of every slice stay unwritten.
template <class T>
void Roberts2D(const Image3d<T>& in, Image3d<T>& out);

// Absolute value of the four-neighbour Laplacian.
template <class T>
void Laplace2D(const Image3d<T>& in, Image3d<T>& out);

}  // namespace ormo
