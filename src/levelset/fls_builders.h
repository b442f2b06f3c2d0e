#pragma once
// Builders of ready-made level-set routines. Each checks its sizes before anything is made,
// creates one framed grid for all components and returns an uninitialised routine that owns
// them; the caller calls Initialize once, iterates, reads the result and deletes the routine.
// Masks (init, domain) are read by Initialize and must live until then; framed float images
// are read at every step and must live as long as the routine.
//
// Sizes: a 2D grid frames a single slice by one voxel in x and y, a 3D grid also in z. Images
// with fewer than 2 voxels along an axis of the image (4 along an axis of a framed image), and
// framed images of 0, 2 or 3 slices, are refused with InternalException
// "Incompatible image size!", as are masks whose size is not the image's.
#include <cstddef>

#include "image3d.h"
#include "levelset/fls_routine.h"

namespace ormo::fls {

// Motion by mean curvature of the set init, optionally confined to domain (null for none): a
// front voxel moves inside when more than half of its box window of the given radius (in voxels
// along the finest axis, Volume V) is inside, outside otherwise, so the boundary smooths and
// small objects vanish. The speed of a front voxel is c / V - 0.5. 3D when init has 2 or more
// slices; the grid takes init's resolution.
Routine<int>* MCMRoutine(Image3d<bool> const& init, Image3d<bool> const* domain, size_t radius);

}  // namespace ormo::fls
