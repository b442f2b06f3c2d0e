#pragma once
// Mean-shift filtering: every voxel is a point (x / hs, y / hs[, z / hs], v / hr) of the joint
// spatial-range space; the point moves to the mean of the voxels within 1 of it in space and in
// range until the shift is small (squared length below 0.01 voxel and grey units, at most 100
// shifts), and the voxel takes the grey value of that mode. The range radius is halved for
// modes brighter than 80 grey levels (of the voxel type's own range). A lattice of unit cells
// over the joint space limits each step to the 3^dim cells around the mode.
#include "image3d.h"

namespace ormo {

// out takes in's size, resolution, offset and description, then every voxel is written. hs is the
// spatial radius in voxels, hr the grey-value radius; `speedup` lets a voxel adopt the mode of a
// trajectory that passed it (its rounded position, grey value within hr * sqrt(0.5)). Throws
// InternalException "MeanShiftFiltering: The bandwidths must be positive finite numbers." or
// "MeanShiftFiltering: The lattice does not fit in memory." before out changes.
// T = unsigned char, unsigned short.
template <class T>
void MeanShiftFiltering(const Image3d<T>& in, Image3d<T>& out, double hs, double hr, bool speedup);

}  // namespace ormo
