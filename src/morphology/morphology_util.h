#pragma once
// Helpers shared by the reconstruction and extrema families (not installed as an interface of
// its own: it holds only inline internals).
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// The linear step of offset o in an image of size s; 0 for an offset that leaves the image along
// some axis from every voxel (it is never followed, and its step could overflow).
inline std::int64_t LinearOffset(const Vector3d<int>& o, const Vector3d<size_t>& s) {
  const std::int64_t x = o.x, y = o.y, z = o.z;
  if ((x < 0 ? -x : x) >= std::int64_t(s.x) || (y < 0 ? -y : y) >= std::int64_t(s.y) ||
      (z < 0 ? -z : z) >= std::int64_t(s.z))
    return 0;
  return x + std::int64_t(s.x) * (y + std::int64_t(s.y) * z);
}

template <class T>
inline void CheckSameSize(const Image3d<T>& marker, const Image3d<T>& mask, const char* function) {
  if (marker.GetSize() != mask.GetSize())
    throw InternalException(std::string(function) + ": Marker and mask sizes differ.");
}

// Calls f(q) for the face neighbours q of voxel p in an image of sx * sy * sz voxels, in the
// order x - 1, x + 1, y - 1, y + 1, z - 1, z + 1.
template <class F>
inline void ForEachFaceNeighbour(size_t p, size_t sx, size_t sy, size_t sz, F f) {
  const size_t row = sx, plane = sx * sy;
  const size_t x = p % sx, y = (p / sx) % sy, z = p / plane;
  if (x > 0) f(p - 1);
  if (x + 1 < sx) f(p + 1);
  if (y > 0) f(p - row);
  if (y + 1 < sy) f(p + row);
  if (z > 0) f(p - plane);
  if (z + 1 < sz) f(p + plane);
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
