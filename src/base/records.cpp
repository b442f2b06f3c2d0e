/*
 * Implements an owned byte block, a colour accumulator and the component records, then
 * instantiates the templates for fixed lists of types. Merging components updates the left one in
 * place. A new type pair has to be added to the list macro of each member it needs.
 */
#include "base/records.h"

#include <new>

#include "base/component_info.h"

namespace ormo {

// The pointer must be null before allocate runs, because allocate starts by deleting it.
Buffer::Buffer(size_t length) : data(nullptr), size(0) { allocate(length); }

Buffer::~Buffer() { delete[] data; }

bool Buffer::allocate(size_t length) {
  delete[] data;
  // Cleared before new, which may throw; otherwise the destructor would free the old block a
  // second time.
  data = nullptr;
  size = 0;
  if (length > 0) {
    data = new unsigned char[length];
    size = length;
  }
  return data != nullptr;
}

RGBD RGBD::operator=(RGB_generic<unsigned char> c) {
  // Components widen to double without scaling: 255 becomes 255.0.
  r = c.r;
  g = c.g;
  b = c.b;
  return *this;
}

#define ORMO_INSTANTIATE_COMPONENT_INFO_(L, V) template class ComponentInfo<L, V>;
ORMO_COMPONENT_INFO_PAIRS(ORMO_INSTANTIATE_COMPONENT_INFO_)
#undef ORMO_INSTANTIATE_COMPONENT_INFO_

// Defined after the class instances, so each member exists only for the pairs listed with it.
template <class L, class V>
ComponentInfo<L, V>::ComponentInfo(const VOI<T_pair<size_t, size_t>>& voi_, size_t volume_,
                                   V value_, bool border_)
    : voi(voi_), volume(volume_), border(border_), value(value_) {}

template <class L, class V>
ComponentInfo<L, V>& ComponentInfo<L, V>::operator+=(const ComponentInfo& other) {
  // value is left alone, so the merged component keeps the left operand's. The border flag stays
  // set once either side has it.
  voi += other.voi;
  volume += other.volume;
  border = border || other.border;
  return *this;
}

template <class L, class V>
size_t ComponentInfo<L, V>::voi_volume() const {
  // Comes from the box alone and is independent of the volume field.
  return voi.Size();
}

#define ORMO_INSTANTIATE_COMPONENT_MERGE_(L, V)                                             \
  template ComponentInfo<L, V>::ComponentInfo(const VOI<T_pair<size_t, size_t>>&, size_t, V, \
                                              bool);                                         \
  template ComponentInfo<L, V>& ComponentInfo<L, V>::operator+=(const ComponentInfo<L, V>&);
ORMO_COMPONENT_MERGE_PAIRS(ORMO_INSTANTIATE_COMPONENT_MERGE_)
#undef ORMO_INSTANTIATE_COMPONENT_MERGE_
#define ORMO_INSTANTIATE_COMPONENT_BOX_(L, V) template size_t ComponentInfo<L, V>::voi_volume() const;
ORMO_COMPONENT_BOX_PAIRS(ORMO_INSTANTIATE_COMPONENT_BOX_)
#undef ORMO_INSTANTIATE_COMPONENT_BOX_

#define ORMO_INSTANTIATE_SUM_OF_(T) template struct SumOf<T>;
ORMO_SUM_OF_TYPES(ORMO_INSTANTIATE_SUM_OF_)
#undef ORMO_INSTANTIATE_SUM_OF_
#define ORMO_INSTANTIATE_STRICT_SUM_OF_(T) template struct StrictSumOf<T>;
ORMO_STRICT_SUM_OF_TYPES(ORMO_INSTANTIATE_STRICT_SUM_OF_)
#undef ORMO_INSTANTIATE_STRICT_SUM_OF_

}  // namespace ormo
