#pragma once
// LabeledImage3d<L, V>: a label image (the voxels are the labels) with the highest label handed
// out, a whole-voxel displacement carried along, and one record per component keyed by label.
// The labellers cut an image of values V into connected components of equal value; the editing
// members change one component at a time; SaveImage and ReadImage store the label image beside
// a ".l3d" text descriptor of the displacement, highest label and records.
#include <cstddef>
#include <map>

#include "base/component_info.h"
#include "base/neighbourhood.h"
#include "image3d.h"
#include "io/file_formats.h"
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

  Vector3d<int> GetDisplacement() const { return displacement; }

  // ---- accessors (not for <bool, bool>) --------------------------------------------------------
  L get_max_label() const;
  size_t NumberOfComponents() const;
  // max_label = the largest key of components (0 without records); returned as size_t, an int
  // label converted with its sign.
  size_t FindAndSetMaxLabel();
  void SetDisplacement(const Vector3d<int>& d);

  // ---- labelling -------------------------------------------------------------------------------
  // Each replaces size, offset, resolution, voxels, records and max_label; the displacement
  // stays. A component is a connected set of voxels of one value. All throw "CreateRegions: Too
  // many regions." when the next (provisional) label would reach the largest value of L; the
  // labelled image then holds the partial state described with each.

  // Every voxel belongs to a component, zeros included; connectivity is through the offsets of
  // nb that precede the centre in raster order (and back), so the order of nb, its centre and
  // offsets after the centre do not matter. Components are numbered 1..n in the raster order
  // of their first voxel. The description stays; in is not changed. On failure: no records, and
  // max_label as before.
  void CreateRegions(Image3d<V>& in, const Neighbourhood& nb);
  // The same components as CreateRegions, in one pass that merges label classes as they meet.
  // Labels are not consecutive: each component keeps the provisional label (counted from 0) of
  // one of its voxels, the class of the first listed equal backward neighbour absorbing the
  // other. The description stays. On failure: the records of the classes found so far, the
  // voxels not remapped, and max_label as before.
  void CreateRegionsOld(Image3d<V>& in, const Neighbourhood& nb);
  // Flood fills from every voxel not yet labelled: components 1..n in the raster order of their
  // first voxel; 0 is left only where nothing was filled. x-neighbours in a row always join; nb
  // is taken together with its opposite offsets, so any nb gives a partition. The description
  // is taken from in. On failure: the components found so far with their records, other voxels
  // 0, max_label as before.
  void CreateRegionsFF(const Image3d<V>& in, const Neighbourhood& nb);
  // The same, starting components only at non-zero voxels: zero voxels keep label 0.
  void CreateForegroundRegionsFF(const Image3d<V>& in, const Neighbourhood& nb);

  L max_label;
  Vector3d<int> displacement;
  ComponentMap components;
};

// The (label, value) pairs with every member. <bool, bool> has the members defined in the class
// only (construction, copy, assignment, GetDisplacement), all inline.
#define ORMO_LABELED_IMAGE_PAIRS(M)                                                         \
  M(unsigned char, unsigned char) M(unsigned char, unsigned short) M(unsigned char, bool)   \
  M(unsigned short, unsigned short) M(unsigned short, bool) M(int, bool)                    \
  M(size_t, unsigned char) M(size_t, unsigned short) M(size_t, bool)

#define ORMO_EXTERN_LABELED_IMAGE_(L, V) extern template class LabeledImage3d<L, V>;
ORMO_LABELED_IMAGE_PAIRS(ORMO_EXTERN_LABELED_IMAGE_)
#undef ORMO_EXTERN_LABELED_IMAGE_

}  // namespace ormo
