#pragma once
// Grey hole filling: every voxel is raised to the least level from which the image border can be
// reached through face-connected voxels (4 in a single slice, 6 in a volume) that are not
// higher, so dark regions enclosed by brighter ones fill up to the lowest point of their rim. A
// region touching the border only diagonally is a hole. It is the reconstruction by erosion
// (reconstruction.h) of a marker equal to the input on the outer faces and to its maximum inside.
#include "image3d.h"

namespace ormo {

// out takes in's size, offset and resolution (out keeps its own description) and is never below
// in. An image with fewer than two voxels along x or y, or without voxels, has only border
// voxels and is copied. NaN voxels never set the fill level and a NaN on the outer faces stays
// NaN; an image of NaN alone is copied. in and out may be the same image. A float image holding
// both +0 and -0 runs the rounds of passes to the end (reconstruction.h), which is slower.
// T = unsigned char, unsigned short, float, double.
template <class T>
void Fillhole(const Image3d<T>& in, Image3d<T>& out);

#define ORMO_FILLHOLE_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) ORMO_FLOAT_TYPES(M)
#define ORMO_EXTERN_FILLHOLE_(T) extern template void Fillhole(const Image3d<T>&, Image3d<T>&);
ORMO_FILLHOLE_TYPES(ORMO_EXTERN_FILLHOLE_)
#undef ORMO_EXTERN_FILLHOLE_

}  // namespace ormo
