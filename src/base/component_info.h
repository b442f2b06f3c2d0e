#pragma once
// ComponentInfo<L, V>: the record of one connected component of a label image with labels of
// type L, grown from voxels of type V (labelled images, flood fills).
#include <cstddef>

#include "voi.h"

namespace ormo {

template <class L, class V>
class ComponentInfo {
 public:
  ComponentInfo() : voi(0, 0, 0, 0, 0, 0), volume(0), border(false), value() {}
  // Arguments in the order box, count, value, border (the fields keep border before value).
  ComponentInfo(const VOI<T_pair<size_t, size_t>>& voi, size_t volume, V value, bool border);
  ComponentInfo(const ComponentInfo&) = default;
  ComponentInfo& operator=(const ComponentInfo&) = default;
  ~ComponentInfo() = default;

  // Takes in another part of the same component: box union, counts added, flags or-ed; this
  // record's value stays. Any two records merge, whatever their values or boxes.
  ComponentInfo& operator+=(const ComponentInfo& other);
  // Voxels of the bounding box: at least volume, equal only when the component fills its box.
  size_t voi_volume() const;

  VOI<T_pair<size_t, size_t>> voi;  // bounding box in voxels
  size_t volume;                    // voxel count
  bool border;                      // touches the image border
  V value;                          // the source value shared by the component's voxels
};

// The (label, value) pairs the record exists for.
#define ORMO_COMPONENT_INFO_PAIRS(M)                                                        \
  M(unsigned char, unsigned char) M(unsigned char, unsigned short) M(unsigned char, bool)   \
  M(unsigned short, unsigned short) M(unsigned short, bool) M(int, bool)                    \
  M(size_t, unsigned char) M(size_t, unsigned short) M(size_t, float) M(size_t, bool)       \
  M(bool, bool)
// The pairs with the value constructor and operator+= (the labelled images' pairs).
#define ORMO_COMPONENT_MERGE_PAIRS(M)                                                       \
  M(unsigned char, unsigned char) M(unsigned char, unsigned short) M(unsigned char, bool)   \
  M(unsigned short, unsigned short) M(unsigned short, bool) M(int, bool)                    \
  M(size_t, unsigned char) M(size_t, unsigned short) M(size_t, bool)
// The pairs with voi_volume (those the component-removal predicate judges).
#define ORMO_COMPONENT_BOX_PAIRS(M)                                                         \
  M(unsigned char, bool) M(unsigned short, bool) M(size_t, unsigned char)                   \
  M(size_t, unsigned short) M(size_t, bool)

#define ORMO_EXTERN_COMPONENT_INFO_(L, V) extern template class ComponentInfo<L, V>;
ORMO_COMPONENT_INFO_PAIRS(ORMO_EXTERN_COMPONENT_INFO_)
#undef ORMO_EXTERN_COMPONENT_INFO_

}  // namespace ormo
