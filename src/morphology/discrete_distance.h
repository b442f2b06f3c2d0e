#pragma once
// Discrete distance: the number of neighbourhood steps from every object voxel to the nearest
// non-object voxel, by one forward and one backward raster sweep. The metric is the
// neighbourhood's (unit steps: nb2D_4 / nb3D_6 give the city-block distance, nb2D_8 / nb3D_26 the
// chessboard distance); the centre never takes part.
#include "image3d.h"
#include "base/neighbourhood.h"
#include "morphology/dilation.h"

namespace ormo {

// out: 0 outside the object (pred false), 1 for object voxels next to a non-object voxel, and so
// on; distances saturate at the largest value of U. Only non-object voxels inside the image
// count; a voxel whose whole half-neighbourhood of a sweep lies outside the image starts that
// sweep from 0, so an image that is all object measures from its first and last voxel.
// out takes in's size, resolution, offset and description; in and out may be the same image.
// (T, U, Pred): (unsigned char, unsigned char, greater_than / less_than<unsigned char>),
// (bool, unsigned char, greater_than / less_than<bool>), (bool, unsigned short, less_than<bool>).
template <class T, class U, class Pred>
void DiscreteDistance(const Image3d<T>& in, Image3d<U>& out, const Neighbourhood& nb, Pred pred);

#define ORMO_DISCRETE_DISTANCE_INSTANCES(M)                                 \
  M(unsigned char, unsigned char, greater_than<unsigned char>)              \
  M(unsigned char, unsigned char, less_than<unsigned char>)                 \
  M(bool, unsigned char, greater_than<bool>)                                \
  M(bool, unsigned char, less_than<bool>)                                   \
  M(bool, unsigned short, less_than<bool>)

#define ORMO_EXTERN_DISCRETE_DISTANCE_(T, U, P) \
  extern template void DiscreteDistance(const Image3d<T>&, Image3d<U>&, const Neighbourhood&, P);
ORMO_DISCRETE_DISTANCE_INSTANCES(ORMO_EXTERN_DISCRETE_DISTANCE_)
#undef ORMO_EXTERN_DISCRETE_DISTANCE_

}  // namespace ormo
