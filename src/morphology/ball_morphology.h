#pragma once
// Binary dilation, erosion, closing and opening by a Euclidean ball of radius r microns, from the
// Euclidean distance transform (HybridSaito, four-neighbour in-slice scan) and thresholds, so the
// cost does not depend on r. Distances use the image's resolution: the ball is an ellipsoid in
// voxels when the resolution is anisotropic. The dilation includes the voxels at distance r;
// the erosion keeps the object voxels at least r from the nearest background voxel, the
// opening's erosion step only those farther than r. Only voxels inside the image count for the
// dilation and erosion; the closing pads with background and the opening with object, by r in
// voxels along each axis (x and y only for a single slice). A negative or NaN radius throws
// InternalException "<function>: Ball radius must be a non-negative number." before out is
// touched. out takes in's size, resolution, offset and description; in and out may be the same.
#include "image3d.h"
#include "morphology/dilation.h"
#include "morphology/opening.h"

namespace ormo {

void Dilation(const Image3d<bool>& in, Image3d<bool>& out, float radius);
void Erosion(const Image3d<bool>& in, Image3d<bool>& out, float radius);
void Closing(const Image3d<bool>& in, Image3d<bool>& out, float radius);
void Opening(const Image3d<bool>& in, Image3d<bool>& out, float radius);

}  // namespace ormo
