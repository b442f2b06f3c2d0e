#pragma once
// Copies between images of one voxel type without interpolation (nearest lower sample).
#include "image3d.h"

namespace ormo {

// Copies all voxels of slice (one or more slices deep) into volume from slice z on. The xy sizes
// must match and the slices must fit.
template <class T>
void CopySlice(const Image3d<T>& slice, Image3d<T>& volume, size_t z);

// Overwrites the voxels of dst that src covers when both are placed by their offsets (microns)
// and resolutions, sampling src at dst's spacing. dst keeps everything else; images that do not
// overlap leave it unchanged. Reads never leave src.
template <class T>
void CopyToImage(const Image3d<T>& src, Image3d<T>& dst);

// out becomes the VOI of in (which must lie inside in) resampled to `size`, with the VOI's offset
// in microns (in's own offset not added) and the resolution scaled by size / VOI size.
template <class T>
void GetResampledSubimage(const Image3d<T>& in, Image3d<T>& out,
                          const VOI<T_pair<int, size_t>>& voi, const Vector3d<size_t>& size);

}  // namespace ormo
