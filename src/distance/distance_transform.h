#pragma once
// Distance maps of float images, computed in place.
//
// Common rules: a voxel is a feature when its value differs, as a float, from `value` (a NaN
// voxel always does, and a NaN value makes every voxel a feature). Features end at 0, every other
// voxel at its distance, or squared distance, to the nearest feature in microns: the step along
// an axis is 1 / the resolution component (voxels per micron) of GetResolution().GetRes(), used
// whether or not the resolution is marked as defined. Nothing outside the image counts as a
// feature. An image without voxels is left unchanged. A resolution component that is zero,
// negative or not finite is refused with InternalException "<function>: resolution must be
// positive and finite." before the image is touched. Only float is instantiated.
#include "image3d.h"

namespace ormo {

// Squared Euclidean distances, or their square roots when `roots` is set. Offsets to the nearest
// feature are propagated inside each slice (scan 0: four neighbours, any other value: eight
// neighbours, after Danielsson), then combined along z by Saito's lower-envelope pass. The
// four-neighbour scan can exceed the exact value slightly where the nearest feature lies on a
// diagonal path. Without features the image ends at 1e8 everywhere (10000 with roots); a slice
// without features inside a volume takes its distances through the other slices. Squared
// distances beyond 1e8 µm² along z are not found. Axes longer than 65535 voxels are refused with
// InternalException "HybridSaito: image axis longer than 65535 voxels.".
template <class T>
void HybridSaito(Image3d<T>& image, unsigned char scan, T value, bool roots);

// Exact squared Euclidean distances (Saito and Toriwaki: a row scan, then the lower-envelope
// pass along y and z), or their roots, up to single-precision rounding. No feature: 1e8
// everywhere (10000 with roots); a row without features starts at 1e8, so squared distances
// beyond 1e8 µm² are not found.
template <class T>
void FastSaito(Image3d<T>& image, T value, bool roots);

// The same result as FastSaito, with the y and z passes replaced by an exhaustive search within
// each voxel's current distance; slow, meant as a reference.
template <class T>
void SlowSaito(Image3d<T>& image, T value, bool roots);

// Chamfer distance over the 26 neighbours with Euclidean step lengths (an upper bound of the
// Euclidean distance), in two raster sweeps. Voxels that no feature reaches end at 10000, and no
// distance exceeds 10000.
template <class T>
void Chamfer(Image3d<T>& image, T value);

// Weighted city-block distance wx·|dx| + wy·|dy| + wz·|dz| over the six face neighbours, in two
// raster sweeps; capped at 10000 like Chamfer.
template <class T>
void CityBlock(Image3d<T>& image, T value);

// Euclidean distance mapping by offset propagation: squared distances, or roots. One slice runs
// the in-slice scans of HybridSaito (mask 0: four neighbours, other: eight); a volume runs eight
// octant sweeps over a framed offset volume with six (mask 0) or 26 neighbours. No feature:
// 10000 everywhere, with or without roots. Axes longer than 65535 voxels are refused with
// InternalException "EDM: image axis longer than 65535 voxels.".
template <class T>
void EDM(Image3d<T>& image, unsigned char mask, T value, bool roots);

extern template void HybridSaito<float>(Image3d<float>&, unsigned char, float, bool);
extern template void FastSaito<float>(Image3d<float>&, float, bool);
extern template void SlowSaito<float>(Image3d<float>&, float, bool);
extern template void Chamfer<float>(Image3d<float>&, float);
extern template void CityBlock<float>(Image3d<float>&, float);
extern template void EDM<float>(Image3d<float>&, unsigned char, float, bool);

}  // namespace ormo
