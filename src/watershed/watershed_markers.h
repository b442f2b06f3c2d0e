#pragma once
// Markers for the marker-driven watersheds: one label per regional minimum.
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "image3d.h"
#include "voxel_type_lists.h"
#include "base/neighbourhood.h"

namespace ormo {

// marker: input's size, resolution, offset and description; every regional minimum of input
// under nb (a connected plateau with no strictly lower neighbour, grouped under nb) gets its own
// label 1, 2, ... in the linear order of its first voxel, every other voxel 0. Voxels holding
// the largest value of T (the largest finite float) never form a minimum. An empty nb throws the
// walker's InternalException and an input without voxels "RemovePadding: Invalid size
// argument.", both before marker is touched.
template <class T>
void WSInternalMarkerFromMinima(const Image3d<T>& input, Image3d<size_t>& marker,
                                const Neighbourhood& nb);

// Priority order of the flooding queues: ascending, NaN after every number, so that a NaN voxel
// is flooded last instead of breaking the queue's ordering.
template <class T>
struct FloodingOrder {
  bool operator()(const T& a, const T& b) const {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(a)) return false;
      if (std::isnan(b)) return true;
    }
    return a < b;
  }
};

#define ORMO_WATERSHED_MARKER_TYPES(M) ORMO_GREY_TYPES(M)
#define ORMO_EXTERN_WATERSHED_MARKERS_(T)                                                \
  extern template void WSInternalMarkerFromMinima(const Image3d<T>&, Image3d<size_t>&,   \
                                                  const Neighbourhood&);
ORMO_WATERSHED_MARKER_TYPES(ORMO_EXTERN_WATERSHED_MARKERS_)
#undef ORMO_EXTERN_WATERSHED_MARKERS_

}  // namespace ormo
