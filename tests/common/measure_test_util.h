#pragma once
// Labelled images for the measurement tests: components given by their voxels, with records
// made from those voxels.
#include <cstddef>
#include <vector>

#include "labels/labeled_image.h"

namespace ormo_test {

// Adds label over the given voxels, with a record of their bounding box and count.
template <class L, class V>
void AddComponent(ormo::LabeledImage3d<L, V>& li, L label,
                  const std::vector<ormo::Vector3d<size_t>>& voxels, V value = V(1)) {
  ormo::ComponentInfo<L, V> c;
  for (const auto& p : voxels) {
    li.SetVoxel(p, label);
    const ormo::VOI<ormo::T_pair<size_t, size_t>> one(p, ormo::Vector3d<size_t>(1, 1, 1));
    if (c.volume == 0)
      c.voi = one;
    else
      c.voi += one;
    ++c.volume;
  }
  c.value = value;
  li.components[label] = c;
  if (label > li.max_label) li.max_label = label;
}

// A cleared labelled image of that size and resolution (0 for undefined).
template <class L, class V>
ormo::LabeledImage3d<L, V> EmptyLabels(size_t x, size_t y, size_t z, float r = 1) {
  ormo::LabeledImage3d<L, V> li;
  li.MakeRoom(x, y, z);
  li.Clear();
  if (r != 0) li.SetResolution(ormo::Resolution(r, r, r));
  return li;
}

// The voxels of a box.
inline std::vector<ormo::Vector3d<size_t>> BoxVoxels(size_t x0, size_t y0, size_t z0, size_t sx,
                                                     size_t sy, size_t sz) {
  std::vector<ormo::Vector3d<size_t>> v;
  for (size_t z = z0; z < z0 + sz; ++z)
    for (size_t y = y0; y < y0 + sy; ++y)
      for (size_t x = x0; x < x0 + sx; ++x) v.emplace_back(x, y, z);
  return v;
}

}  // namespace ormo_test
