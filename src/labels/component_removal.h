#pragma once
// ComponentToRemove<L, V>: decides from a component's record alone whether to remove it.
// Border components (whose box reaches the image border along a chosen axis) are removed when
// their size lies inside the border range; inner components when it lies outside the inner
// range. Ranges include both ends; an end not in use is open.
#include <cstddef>

#include "base/component_info.h"
#include "image3d.h"

namespace ormo {

// Whether voi reaches the first or last position of img_voi along one of the flagged axes; an
// axis along which img_voi is one voxel long never counts. Positions are compared with 0 and
// extent - 1 (the offset of img_voi is not read).
bool HasIntersection(const VOI<T_pair<size_t, size_t>>& img_voi,
                     const VOI<T_pair<size_t, size_t>>& voi, bool x, bool y, bool z);

template <class L, class V>
class ComponentToRemove {
 public:
  ComponentToRemove(V value, bool border_x, bool border_y, bool border_z, bool use_border_min,
                    bool use_border_max, size_t border_min, size_t border_max, bool use_inner_min,
                    bool use_inner_max, size_t inner_min, size_t inner_max, bool check_value,
                    bool remove_full_box, bool use_voi_volume);

  // In this order: with check_value, a record of another value stays; with remove_full_box, a
  // record whose box is the whole image goes; a border component goes when its size is in the
  // border range; an inner one when its size is outside the inner range. Only the size of
  // image is read. The size is the voxel count, or the box volume with use_voi_volume.
  bool operator()(const ComponentInfo<L, V>& info, Image3d<V>& image);

  V value;
  bool border_x, border_y, border_z;
  bool use_border_min, use_border_max;
  size_t border_min, border_max;
  bool use_inner_min, use_inner_max;
  size_t inner_min, inner_max;
  bool check_value;
  bool remove_full_box;
  bool use_voi_volume;

 private:
  bool ComponentSize(const ComponentInfo<L, V>& info, bool use_min, bool use_max, size_t min,
                     size_t max) const;
};

#define ORMO_COMPONENT_REMOVAL_PAIRS(M) ORMO_COMPONENT_BOX_PAIRS(M)
#define ORMO_EXTERN_COMPONENT_REMOVAL_(L, V) extern template class ComponentToRemove<L, V>;
ORMO_COMPONENT_REMOVAL_PAIRS(ORMO_EXTERN_COMPONENT_REMOVAL_)
#undef ORMO_EXTERN_COMPONENT_REMOVAL_

}  // namespace ormo
