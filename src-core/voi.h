#pragma once
// Volumes of interest: boxes given by their first voxel (offset) and extent (size), in voxels or
// in microns, with intersection, bounding-box union and the voxel/micron conversions.
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <type_traits>

#include "vector3d.h"

namespace ormo {

template <class A, class B>
struct T_pair {
  using offset_type = A;
  using size_type = B;
};

template <class P>
struct VOI {
  using A = typename P::offset_type;
  using B = typename P::size_type;

  Vector3d<A> offset;
  Vector3d<B> size;

  VOI(const Vector3d<A>& o, const Vector3d<B>& s) : offset(o), size(s) { CheckSize(); }
  VOI(A ox = 0, A oy = 0, A oz = 0, B sx = 0, B sy = 0, B sz = 0)
      : offset(ox, oy, oz), size(sx, sy, sz) {
    CheckSize();
  }

  // Intersection. Boxes that only touch along an axis keep a zero extent on that axis.
  VOI& operator*=(const VOI& o) {
    const Vector3d<A> end = min(End(), o.End());
    offset = max(offset, o.offset);
    if (end.x < offset.x || end.y < offset.y || end.z < offset.z) {
      size = Vector3d<B>(0, 0, 0);
    } else {
      size = Vector3d<B>(end - offset);
    }
    return *this;
  }

  // Bounding box of both; an empty operand still contributes its offset.
  VOI& operator+=(const VOI& o) {
    const Vector3d<A> end = max(End(), o.End());
    offset = min(offset, o.offset);
    size = Vector3d<B>(end - offset);
    return *this;
  }

  Vector3d<A> LastPos() const {
    if (!(Size() > 0)) throw InternalException("ormo::VOI<>: Empty VOI!");
    return offset + Vector3d<A>(size - Vector3d<B>(1));
  }

  B Size() const { return size.x * size.y * size.z; }
  bool is_empty() const { return size.x == 0 && size.y == 0 && size.z == 0; }

 private:
  Vector3d<A> End() const { return offset + Vector3d<A>(size); }
  void CheckSize() const {
    if constexpr (std::is_signed_v<B>) {
      if (size.x < 0 || size.y < 0 || size.z < 0)
        throw LibException("ormo::VOI<>: you cannot define a negative size.");
    }
  }
};

template <class P>
inline VOI<P> operator*(const VOI<P>& a, const VOI<P>& b) {
  VOI<P> r(a);
  r *= b;
  return r;
}

template <class P>
inline bool operator==(const VOI<P>& a, const VOI<P>& b) {
  return a.offset == b.offset && a.size == b.size;
}

// "[offset;size]".
template <class P>
inline std::ostream& operator<<(std::ostream& os, const VOI<P>& v) {
  return os << '[' << v.offset << ';' << v.size << ']';
}

// Whether a voxel VOI lies inside an image of `size` voxels: no negative offset and
// offset + size at most the size on every axis, compared so that nothing can wrap. A zero
// extent is inside wherever its offset is.
inline bool VOILiesInside(const VOI<T_pair<int, size_t>>& voi, const Vector3d<size_t>& size) {
  auto axis = [](int offset, size_t extent, size_t n) {
    return offset >= 0 && extent <= n && static_cast<size_t>(offset) <= n - extent;
  };
  return axis(voi.offset.x, voi.size.x, size.x) && axis(voi.offset.y, voi.size.y, size.y) &&
         axis(voi.offset.z, voi.size.z, size.z);
}

// Voxel coordinates to microns (no offset added); an undefined resolution divides by 10.
template <class T>
inline Vector3d<float> PixelsToMicrons(const Vector3d<T>& p, const Resolution& res) {
  const Vector3d<float> r = res.GetRes();
  return Vector3d<float>(static_cast<float>(p.x) / r.x, static_cast<float>(p.y) / r.y,
                         static_cast<float>(p.z) / r.z);
}

// Microns to voxels, truncated toward zero. A product that is NaN or outside the int range
// cannot be a voxel position and is refused rather than converted.
inline Vector3d<int> MicronsToVoxels(const Vector3d<float>& p, const Resolution& res) {
  const Vector3d<float> r = res.GetRes();
  auto conv = [](float v) -> int {
    // Both bounds are exact in float; the negated test also refuses NaN.
    if (!(v >= -2147483648.0f && v < 2147483648.0f))
      throw InternalException("MicronsToVoxels: position outside the range of voxel coordinates.");
    return static_cast<int>(v);
  };
  return Vector3d<int>(conv(p.x * r.x), conv(p.y * r.y), conv(p.z * r.z));
}

extern template struct VOI<T_pair<int, size_t>>;
extern template struct VOI<T_pair<size_t, size_t>>;
extern template struct VOI<T_pair<float, float>>;

}  // namespace ormo
