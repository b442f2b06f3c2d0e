#pragma once
// Helpers shared by the reconstruction and extrema families (not installed as an interface of
// its own: it holds only inline internals).
#include <cmath>
#include <string>
#include <type_traits>

#include "exceptions.h"
#include "image3d.h"

namespace ormo {
namespace morphology_detail {

// Whether a pass changed a voxel: a NaN that stays NaN is no change, so iterations settle.
template <class T>
inline bool Differs(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return !(a == b) && !(std::isnan(a) && std::isnan(b));
  else
    return a != b;
}

template <class T>
inline void CheckSameSize(const Image3d<T>& marker, const Image3d<T>& mask, const char* function) {
  if (marker.GetSize() != mask.GetSize())
    throw InternalException(std::string(function) + ": Marker and mask sizes differ.");
}

// The mask to read: a copy kept in held when the output is the mask itself.
template <class T>
inline const Image3d<T>& Unaliased(const Image3d<T>& mask, const Image3d<T>& out,
                                   Image3d<T>& held) {
  if (&mask != &out) return mask;
  held = mask;
  return held;
}

}  // namespace morphology_detail
}  // namespace ormo
