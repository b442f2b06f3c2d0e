#pragma once
// Thinning of binary 2D and 3D images by a look-up table: object voxels are removed from the
// objects' surfaces in parallel passes until a pass removes nothing. Per image axis (y, z, x) a
// surface voxel is examined only when exactly one of its two face neighbours along the axis is an
// object voxel that is not itself a candidate for removal, and then removed when the 25-voxel
// code of its 3x3x3 neighbourhood in that axis's frame matches one of 38 deletion templates.
// Isolated voxels and one-voxel-thick lines survive. (Unrelated to the hit-or-miss Thinning<T>
// of hit_or_miss.h.)
#include "image3d.h"

namespace ormo {

// In place; size, offset, resolution and description stay. The table of 2^25 bits is built once
// per process, on the first call.
void Thinning(Image3d<bool>& img);

}  // namespace ormo
