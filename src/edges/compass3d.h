#pragma once
// 3-D compass edge operators: one 3x3x3 prototype, which detects an edge across z, turned into
// 42 oriented masks (the 6 face directions, the 12 edge directions and each of the 8 corner
// directions three times, tilted toward a different axis). Every voxel with
// 1 <= x, y, z <= size - 2 gets the largest absolute response over the 42 masks, truncated and
// divided (integer division) by the sum of the prototype's positive coefficients, bounded by the
// voxel type (255, 65535, true; float is not bounded above) and stored as that type. A float sum
// that is NaN or outside the 32-bit range takes no part. Images with fewer than 3 voxels along
// an axis compute nothing.
//
// out takes in's size, resolution, offset and description. The voxels outside the computed
// region keep what sizing left in a grey output (0 in new storage, the earlier value otherwise);
// a colour output runs the grey operator on each channel and has (0, 0, 0) there. out may be in.
//
// Instances: unsigned char, unsigned short, float, bool, RGB_generic<unsigned char>,
// RGB_generic<unsigned short>.
#include "image3d.h"

namespace ormo {

// Prototype: +1 on the slice before, -1 on the slice after; divisor 9.
template <class T>
void Prewitt3D(const Image3d<T>& in, Image3d<T>& out);
// Prototype: 17 on the slice before, -9 on the rest but the centre; divisor 153.
template <class T>
void Kirsch3D(const Image3d<T>& in, Image3d<T>& out);
// Prototype: -1 on the slice before, +1 on the rest but the centre, which is -8; divisor 17.
template <class T>
void Robinson3D(const Image3d<T>& in, Image3d<T>& out);
// Prototype: the binomial slice (1 2 1 / 2 4 2 / 1 2 1) before, its negative after; divisor 16.
template <class T>
void CompassSobel3D(const Image3d<T>& in, Image3d<T>& out);

}  // namespace ormo
