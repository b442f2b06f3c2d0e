#include "base/records.h"

#include <new>

#include "base/component_info.h"

namespace ormo {

Buffer::Buffer(size_t length) : data(nullptr), size(0) { allocate(length); }

Buffer::~Buffer() { delete[] data; }

bool Buffer::allocate(size_t length) {
  delete[] data;
  data = nullptr;
  size = 0;
  if (length > 0) {
    data = new unsigned char[length];
    size = length;
  }
  return data != nullptr;
}

RGBD RGBD::operator=(RGB_generic<unsigned char> c) {
  r = c.r;
  g = c.g;
  b = c.b;
  return *this;
}

#define ORMO_INSTANTIATE_COMPONENT_INFO_(L, V) template class ComponentInfo<L, V>;
ORMO_COMPONENT_INFO_PAIRS(ORMO_INSTANTIATE_COMPONENT_INFO_)
#undef ORMO_INSTANTIATE_COMPONENT_INFO_

#define ORMO_INSTANTIATE_SUM_OF_(T) template struct SumOf<T>;
ORMO_SUM_OF_TYPES(ORMO_INSTANTIATE_SUM_OF_)
#undef ORMO_INSTANTIATE_SUM_OF_
#define ORMO_INSTANTIATE_STRICT_SUM_OF_(T) template struct StrictSumOf<T>;
ORMO_STRICT_SUM_OF_TYPES(ORMO_INSTANTIATE_STRICT_SUM_OF_)
#undef ORMO_INSTANTIATE_STRICT_SUM_OF_

}  // namespace ormo
