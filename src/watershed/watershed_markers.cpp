/*
 * Marks the regional minima in a temporary mask, then scans it in linear order and flood fills
 * each marked plateau, with the marker image serving as both the result and the record of voxels
 * already visited.
 */
#include "watershed/watershed_markers.h"

#include <limits>

#include "draw/draw.h"
#include "morphology/regional_extrema.h"

namespace ormo {

template <class T>
void WSInternalMarkerFromMinima(const Image3d<T>& input, Image3d<size_t>& marker,
                                const Neighbourhood& nb) {
  Image3d<T> mask;
  mask.CopyImageProperties(input);
  r_Min(input, mask, nb);

  // Touched only after r_Min has returned, so input refused there leaves marker as it was.
  marker.CopyImageProperties(input);
  marker.SetAllVoxels(0);
  const T inMinimum = std::numeric_limits<T>::max();
  const T* m = mask.GetFirstVoxelAddr();
  const size_t* l = marker.GetFirstVoxelAddr();
  size_t label = 1;
  // A nonzero l[i] means an earlier fill reached this voxel, so a plateau covering voxels 2 and 3
  // takes one label at 2 and is skipped at 3.
  for (size_t i = 0; i < mask.GetImageSize(); ++i)
    if (l[i] == 0 && m[i] == inMinimum) FloodFill(mask, marker, label++, i, nb);
}

#define ORMO_INSTANTIATE_WATERSHED_MARKERS_(T)                                      \
  template void WSInternalMarkerFromMinima(const Image3d<T>&, Image3d<size_t>&,     \
                                           const Neighbourhood&);
ORMO_WATERSHED_MARKER_TYPES(ORMO_INSTANTIATE_WATERSHED_MARKERS_)
#undef ORMO_INSTANTIATE_WATERSHED_MARKERS_

}  // namespace ormo
