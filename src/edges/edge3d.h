#pragma once
// Edge strength by small fixed masks that reach along all three axes.
//
// Common to all five operators: out takes in's size, resolution, offset and description, and
// every computed voxel receives a non-negative integer response bounded by the voxel type (255,
// 65535, true; float is not bounded above) and stored as that type. The 3x3x3 operators compute
// the voxels with 1 <= x, y, z <= size - 2 along each axis, the 2x2x2 (Roberts) operators those
// with x, y, z <= size - 2, the result landing on the cube's lowest corner; smaller images (a
// single slice among them) compute nothing. The other voxels of a grey output keep what sizing
// left there (0 in new storage, the earlier value otherwise); a colour output runs the grey
// operator on each channel and has (0, 0, 0) there. A float value that becomes a response is
// truncated toward zero; NaN or a value outside the 32-bit range gives 0. out may be in.
#include "image3d.h"

namespace ormo {

// Euclidean magnitude of the three 3-D Sobel derivatives (binomial weights 1, 2, 1 across), each
// divided by 16, rounded to the nearest integer. A bool voxel becomes true where the magnitude
// reaches 0.5. Instances: unsigned char, unsigned short, float, bool and the two colour types.
template <class T>
void Sobel3D(const Image3d<T>& in, Image3d<T>& out);

// Sobel3D with its samples at equal distances in microns: the offsets along each axis are scaled
// by the axis's resolution over the largest resolution component and read by trilinear
// interpolation, so a stack with slices farther apart than its pixels is differentiated over
// the same length along z as along x and y. Equals Sobel3D at isotropic or undefined
// resolution. Throws "AnisoSobel3D: The resolution must be positive and finite." otherwise,
// before out is touched. Instances: unsigned char, unsigned short, float and the two colour
// types.
template <class T>
void AnisoSobel3D(const Image3d<T>& in, Image3d<T>& out);

// Magnitude of the four body-diagonal differences of the 2x2x2 cube, rounded to the nearest
// integer. Instances: unsigned char, unsigned short, float, bool and the two colour types.
template <class T>
void Roberts3D(const Image3d<T>& in, Image3d<T>& out);

// Roberts3D with the cube's far corner fx, fy, fz voxels away, the axes' relative resolutions,
// read by trilinear interpolation. Equals Roberts3D at isotropic or undefined resolution.
// Throws "AnisotropicRoberts3D: The resolution must be positive and finite." otherwise, before
// out is touched. Instances: the two colour types only.
template <class T>
void AnisotropicRoberts3D(const Image3d<T>& in, Image3d<T>& out);

// The six-neighbour Laplacian, with negative values stored as 0: only voxels darker than the
// mean of their face neighbours respond. Instances: unsigned char, unsigned short, float, bool
// and the two colour types.
template <class T>
void Laplace3D(const Image3d<T>& in, Image3d<T>& out);

}  // namespace ormo
