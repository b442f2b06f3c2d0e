#pragma once
// Mirror padding by one voxel and in-place remapping of voxel values through a table.
#include <vector>

#include "image3d.h"

namespace ormo {

// out becomes in padded by one voxel on each side of x and y, and of z when in has at least two
// slices; a padding voxel is the edge voxel's inner neighbour reflected about the edge
// ([a, b, c] becomes [b, a, b, c, b]). out takes in's resolution and an offset one voxel further
// out along the padded axes; its description is kept. in must be at least 2 voxels wide and
// high and hold a slice.
template <class T>
void Mirror(const Image3d<T>& in, Image3d<T>& out);

// Every voxel v of img becomes lut[v], each looked up once (no cascading). The table must have
// an entry for every value in the image; values without one (or negative values) are refused
// before anything changes.
template <class T>
void RemapIntensities(Image3d<T>& img, std::vector<T>& lut);

}  // namespace ormo
