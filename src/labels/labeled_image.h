#pragma once
// LabeledImage3d<L, V>: a label image (the voxels are the labels) with the highest label handed
// out, a whole-voxel displacement carried along, and one record per component keyed by label.
// The labellers cut an image of values V into connected components of equal value; the editing
// members change one component at a time; SaveImage and ReadImage store the label image beside
// a ".l3d" text descriptor of the displacement, highest label and records.
#include <algorithm>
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
  // of their first voxel. The description stays; in is not changed. On failure: no records, the
  // voxels as the call found them (at in's size), and max_label as before.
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

  // ---- editing one component -------------------------------------------------------------------
  // Only the record's box is visited (clipped to the image); voxels of other labels stay.

  // Erases the component: its voxels become 0 and its record goes; max_label follows the map
  // when the highest label went. Throws "LabeledImage3d::RemoveComponent: No such label."
  void RemoveComponent(L label);
  // The voxels of label2 take label1 and the records merge (label1's value stays); max_label
  // stays. Merging a label into itself changes nothing. Throws "LabeledImage3d::MergeComponents:
  // No such label." when either label has no record, before anything changes.
  void MergeComponents(L label1, L label2);

  // ---- component masks
  // --------------------------------------------------------------------------- A mask is placed by
  // its offset: shift = MicronsToVoxels(mask offset - offset, resolution), truncated toward zero.
  // Records written from a mask have the largest value of V.

  // mask = the voxels of the component's box (clipped to the image) that carry label, with this
  // image's resolution and the box's offset in microns. Throws "ormolib::LabeledImage3d - wrong
  // component index" without a record.
  void GetComponentMask(L label, Image3d<bool>& mask) const;
  // Writes the true voxels of mask under the next label, max(max_label, largest key) + 1, and
  // returns it (0, changing nothing, when no voxel is true). Every refusal comes before any
  // change: "ormolib::LabeledImage3d - different resolution" (resolution vectors differ),
  // "ormolib::LabeledImage3d - invalid position" (a true voxel lands outside this image),
  // "LabeledImage3d::AddNewComponent: Too many regions." (no next label in L).
  L AddNewComponent(const Image3d<bool>& mask);
  // Writes the true voxels of mask under label and replaces (or creates) its record, which then
  // describes the mask's voxels only; old voxels of label outside the mask keep it, other
  // records are not adjusted, max_label stays. An all-false mask stores an empty box at the
  // origin with count 0 and no border flag. Refusals as AddNewComponent, before any change.
  void UpdateComponent(L label, const Image3d<bool>& mask);

  // ---- files
  // ------------------------------------------------------------------------------------- The label
  // image in format (stem and directory of fullname, the format's extension) beside stem.l3d:
  // "image=", "displacement=", "components=", "max_label=" lines, then one line per record "label
  // [(offset);(size)] volume border value". The max_label line is the largest of max_label, the
  // record keys and the voxels, so the file reads back. Label images are not saved as JPEG. int
  // and size_t labels cannot be saved (the core library has no file type for them).
  void SaveImage(const char* fullname, FileFormat format) const;
  // Reads a descriptor (".l3d" added to a name without extension) and the label image it names
  // (the descriptor's folder followed by the image= value); with voi only that part of the label
  // image, the boxes cut to it and made relative to it. Without voi the boxes stay as the file
  // gives them, also where they reach past the label image. max_label is the file's. After a
  // read every record key and every voxel is at most max_label, so an array of max_label + 1
  // entries can be indexed by any of them: a record keyed above max_label or below 0, and a
  // voxel above it, are refused, with or without voi, so both reads refuse the same files. Everything is checked before the labelled image
  // changes; failures are IOException. The description stays.
  void ReadImage(const char* fullname, const VOI<T_pair<int, size_t>>* voi = nullptr,
                 bool is_regex = false, size_t channel = 0);

  L max_label;
  Vector3d<int> displacement;
  ComponentMap components;
};

// The part of a record's box inside an image of that size; where it misses the image the
// extent is 0. Records read from elsewhere or edited by hand may reach past the image.
inline VOI<T_pair<size_t, size_t>> BoxInImage(const VOI<T_pair<size_t, size_t>>& box,
                                              const Vector3d<size_t>& size) {
  Vector3d<size_t> o = box.offset, s = box.size;
  for (size_t a = 0; a < 3; ++a) {
    if (o[a] >= size[a]) {
      s[a] = 0;
      o[a] = size[a];
    } else {
      s[a] = std::min(s[a], size[a] - o[a]);
    }
  }
  return VOI<T_pair<size_t, size_t>>(o, s);
}

// The (label, value) pairs with every member. <bool, bool> has the members defined in the class
// only (construction, copy, assignment, GetDisplacement), all inline.
#define ORMO_LABELED_IMAGE_PAIRS(M)                                                           \
  M(unsigned char, unsigned char)                                                             \
  M(unsigned char, unsigned short) M(unsigned char, bool) M(unsigned short, unsigned short)   \
      M(unsigned short, bool) M(int, bool) M(size_t, unsigned char) M(size_t, unsigned short) \
          M(size_t, bool)

namespace detail {
// Set, the labellers pair binary rows with the portable bit count even where the processor has
// the popcnt instruction, so that tests reach both. Not for use outside tests.
void UsePortablePopCount(bool on);
}  // namespace detail

#define ORMO_EXTERN_LABELED_IMAGE_(L, V) extern template class LabeledImage3d<L, V>;
ORMO_LABELED_IMAGE_PAIRS(ORMO_EXTERN_LABELED_IMAGE_)
#undef ORMO_EXTERN_LABELED_IMAGE_

}  // namespace ormo
