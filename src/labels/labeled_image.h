#pragma once
// LabeledImage3d<L, V>: a label image (the voxels are the labels) with the highest label handed
// out, a whole-voxel displacement carried along, and one record per component keyed by label.
#include <map>

#include "base/component_info.h"
#include "image3d.h"
#include "vector3d.h"

namespace ormo {

template <class L, class V>
class LabeledImage3d : public Image3d<L> {
 public:
  using ComponentMap = std::map<L, ComponentInfo<L, V>>;

  // Empty: no voxels, no records, highest label 0, displacement (0, 0, 0).
  explicit LabeledImage3d(const Vector3d<float>* offset = nullptr,
                          const Resolution* resolution = nullptr)
      : Image3d<L>(offset, resolution), max_label(0), displacement(0, 0, 0) {}
  // Like the image copy: the description is not copied.
  LabeledImage3d(const LabeledImage3d& other)
      : Image3d<L>(other, nullptr),
        max_label(other.max_label),
        displacement(other.displacement),
        components(other.components) {}
  // Like the image assignment: this image keeps its description.
  LabeledImage3d& operator=(const LabeledImage3d& other) {
    Image3d<L>::operator=(other);
    max_label = other.max_label;
    displacement = other.displacement;
    components = other.components;
    return *this;
  }
  ~LabeledImage3d() override = default;

  L max_label;
  Vector3d<int> displacement;
  ComponentMap components;
};

extern template class LabeledImage3d<unsigned short, bool>;

}  // namespace ormo
