#ifndef ORMO_REGISTRATION_FINITE_VECTOR_H
#define ORMO_REGISTRATION_FINITE_VECTOR_H

#include <cmath>

#include "vector3d.h"

namespace ormo::Registration::detail {

// Bounds, steps and landmark coordinates are refused when any component is NaN or infinite.
template <class P>
inline bool Finite(const Vector3d<P>& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace ormo::Registration::detail

#endif
