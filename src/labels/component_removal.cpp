/*
 * Decides whether a component goes from its box, size and value, without reading voxels. The call
 * operator applies the value and full-box tests, then HasIntersection chooses between the border
 * and the inner range, and ComponentSize tests the size against the chosen one. The answer is used
 * in opposite senses: being in range removes a border component but keeps an inner one.
 */
#include "labels/component_removal.h"

namespace ormo {

bool HasIntersection(const VOI<T_pair<size_t, size_t>>& img_voi,
                     const VOI<T_pair<size_t, size_t>>& voi, bool x, bool y, bool z) {
  const bool use[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) {
    const size_t extent = img_voi.size[a];
    if (!use[a] || extent == 1) continue;
    // With extent 10, offset 7 and size 3 give last = 9, which reaches the border.
    const size_t first = voi.offset[a], last = first + voi.size[a] - 1;  // wraps as unsigned
    if (first == 0 || first == extent - 1 || last == 0 || last == extent - 1) return true;
  }
  return false;
}

template <class L, class V>
ComponentToRemove<L, V>::ComponentToRemove(V value_, bool border_x_, bool border_y_, bool border_z_,
                                           bool use_border_min_, bool use_border_max_,
                                           size_t border_min_, size_t border_max_,
                                           bool use_inner_min_, bool use_inner_max_,
                                           size_t inner_min_, size_t inner_max_, bool check_value_,
                                           bool remove_full_box_, bool use_voi_volume_)
    : value(value_),
      border_x(border_x_),
      border_y(border_y_),
      border_z(border_z_),
      use_border_min(use_border_min_),
      use_border_max(use_border_max_),
      border_min(border_min_),
      border_max(border_max_),
      use_inner_min(use_inner_min_),
      use_inner_max(use_inner_max_),
      inner_min(inner_min_),
      inner_max(inner_max_),
      check_value(check_value_),
      remove_full_box(remove_full_box_),
      use_voi_volume(use_voi_volume_) {}

template <class L, class V>
bool ComponentToRemove<L, V>::operator()(const ComponentInfo<L, V>& info, Image3d<V>& image) {
  if (check_value && !(info.value == value)) return false;
  const VOI<T_pair<size_t, size_t>> img_voi(Vector3d<size_t>(0, 0, 0), image.GetSize());
  // Comes before the size tests, so such a component goes whatever its size and the border flags.
  if (remove_full_box && info.voi == img_voi) return true;
  // With no limits in use ComponentSize is true, so a border component goes and an inner one
  // stays.
  if (HasIntersection(img_voi, info.voi, border_x, border_y, border_z))
    return ComponentSize(info, use_border_min, use_border_max, border_min, border_max);
  return !ComponentSize(info, use_inner_min, use_inner_max, inner_min, inner_max);
}

template <class L, class V>
bool ComponentToRemove<L, V>::ComponentSize(const ComponentInfo<L, V>& info, bool use_min,
                                            bool use_max, size_t min, size_t max) const {
  const size_t s = use_voi_volume ? info.voi_volume() : info.volume;
  // With both ends in use and min above max, no size matches.
  return (!use_min || s >= min) && (!use_max || s <= max);
}

// The header's extern declarations use the same pair list, so each has its definition here.
#define ORMO_INSTANTIATE_COMPONENT_REMOVAL_(L, V) template class ComponentToRemove<L, V>;
ORMO_COMPONENT_REMOVAL_PAIRS(ORMO_INSTANTIATE_COMPONENT_REMOVAL_)
#undef ORMO_INSTANTIATE_COMPONENT_REMOVAL_

}  // namespace ormo
