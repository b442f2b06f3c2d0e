#pragma once
// Vector3d<T>: the triple of the system (positions, sizes, offsets, resolutions, vector voxels),
// Resolution (voxels per micron with a defined flag) and the axis tags.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <valarray>

#include "exceptions.h"

namespace ormo {

template <class T>
struct Vector3d {
  T x, y, z;

  constexpr Vector3d(T v = T()) : x(v), y(v), z(v) {}
  constexpr Vector3d(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}
  // Plain numeric conversion per component (int -> size_t sign-extends, size_t -> int keeps the
  // low 32 bits).
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T>>>
  constexpr Vector3d(const Vector3d<U>& o)
      : x(static_cast<T>(o.x)), y(static_cast<T>(o.y)), z(static_cast<T>(o.z)) {}

  Vector3d& operator=(const Vector3d&) = default;
  Vector3d(const Vector3d&) = default;

  T& operator[](size_t i) {
    switch (i) {
      case 0: return x;
      case 1: return y;
      case 2: return z;
      default: throw InternalException(kBadIndex);
    }
  }
  const T& operator[](size_t i) const {
    switch (i) {
      case 0: return x;
      case 1: return y;
      case 2: return z;
      default: throw InternalException(kBadIndex);
    }
  }

  Vector3d operator-() const {
    if constexpr (std::is_pointer_v<T>) {
      throw InternalException(
          "unary minus operator on Vector3d< valarray<float>* > is not defined and thus does "
          "NOTHING!\n");
    } else if constexpr (std::is_unsigned_v<T>) {
      throw InternalException(
          "unary minus operator on Vector3d<size_t> is not defined and thus does NOTHING!\n");
    } else {
      return Vector3d(-x, -y, -z);
    }
  }

  Vector3d& operator+=(const Vector3d& o) {
    RefusePointer("+");
    if constexpr (!std::is_pointer_v<T>) { x += o.x; y += o.y; z += o.z; }
    return *this;
  }
  Vector3d& operator-=(const Vector3d& o) {
    RefusePointer("-");
    if constexpr (!std::is_pointer_v<T>) { x -= o.x; y -= o.y; z -= o.z; }
    return *this;
  }
  Vector3d& operator*=(const Vector3d& o) {
    RefusePointer("*");
    if constexpr (!std::is_pointer_v<T>) { x *= o.x; y *= o.y; z *= o.z; }
    return *this;
  }
  Vector3d& operator/=(const Vector3d& o) {
    RefusePointer("/");
    if constexpr (!std::is_pointer_v<T>) { x /= o.x; y /= o.y; z /= o.z; }
    return *this;
  }
  Vector3d& operator*=(const T& s) {
    RefusePointer("*");
    if constexpr (!std::is_pointer_v<T>) { x *= s; y *= s; z *= s; }
    return *this;
  }
  Vector3d& operator/=(const T& s) {
    RefusePointer("/");
    if constexpr (!std::is_pointer_v<T>) { x /= s; y /= s; z /= s; }
    return *this;
  }

  // Box tests, lower bound first: C closed, O open.
  bool InCC(const Vector3d& a, const Vector3d& b) const {
    return a.x <= x && a.y <= y && a.z <= z && x <= b.x && y <= b.y && z <= b.z;
  }
  bool InCO(const Vector3d& a, const Vector3d& b) const {
    return a.x <= x && a.y <= y && a.z <= z && x < b.x && y < b.y && z < b.z;
  }
  bool InOC(const Vector3d& a, const Vector3d& b) const {
    return a.x < x && a.y < y && a.z < z && x <= b.x && y <= b.y && z <= b.z;
  }
  bool InOO(const Vector3d& a, const Vector3d& b) const {
    return a.x < x && a.y < y && a.z < z && x < b.x && y < b.y && z < b.z;
  }

 private:
  static constexpr const char* kBadIndex =
      "Accessing n-th member of Vector3d where n is not either 0,1 or 2!";
  static void RefusePointer([[maybe_unused]] const char* op) {
    if constexpr (std::is_pointer_v<T>) {
      throw InternalException(std::string("operator ") + op +
                              " on Vector3d< valarray<float>* > is not defined and thus does "
                              "NOTHING!\n");
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Non-member arithmetic, comparisons and componentwise extrema.

template <class T>
inline Vector3d<T> operator+(const Vector3d<T>& a, const Vector3d<T>& b) {
  Vector3d<T> r(a);
  r += b;
  return r;
}
template <class T>
inline Vector3d<T> operator-(const Vector3d<T>& a, const Vector3d<T>& b) {
  Vector3d<T> r(a);
  r -= b;
  return r;
}
template <class T>
inline Vector3d<T> operator-(const Vector3d<T>& a, T s) {
  return Vector3d<T>(a.x - s, a.y - s, a.z - s);
}
template <class T>
inline Vector3d<T> operator*(const Vector3d<T>& a, const Vector3d<T>& b) {
  Vector3d<T> r(a);
  r *= b;
  return r;
}
template <class T>
inline Vector3d<T> operator*(const Vector3d<T>& a, T s) {
  Vector3d<T> r(a);
  r *= s;
  return r;
}
template <class T>
inline Vector3d<T> operator/(const Vector3d<T>& a, const Vector3d<T>& b) {
  Vector3d<T> r(a);
  r /= b;
  return r;
}
template <class T>
inline Vector3d<T> operator/(const Vector3d<T>& a, T s) {
  Vector3d<T> r(a);
  r /= s;
  return r;
}

template <class T>
inline bool operator==(const Vector3d<T>& a, const Vector3d<T>& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}
template <class T>
inline bool operator!=(const Vector3d<T>& a, const Vector3d<T>& b) {
  return !(a == b);
}
// Lexicographic on x, then y, then z; a NaN component makes both orders false.
template <class T>
inline bool operator<(const Vector3d<T>& a, const Vector3d<T>& b) {
  return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)));
}
template <class T>
inline bool operator>(const Vector3d<T>& a, const Vector3d<T>& b) {
  return a.x > b.x || (a.x == b.x && (a.y > b.y || (a.y == b.y && a.z > b.z)));
}
// Componentwise: every component of a is at most that of b.
template <class T>
inline bool operator<=(const Vector3d<T>& a, const Vector3d<T>& b) {
  return a.x <= b.x && a.y <= b.y && a.z <= b.z;
}

// The second argument wins a component only when strictly greater (max) or smaller (min).
template <class T>
inline Vector3d<T> max(const Vector3d<T>& a, const Vector3d<T>& b) {
  return Vector3d<T>(b.x > a.x ? b.x : a.x, b.y > a.y ? b.y : a.y, b.z > a.z ? b.z : a.z);
}
template <class T>
inline Vector3d<T> min(const Vector3d<T>& a, const Vector3d<T>& b) {
  return Vector3d<T>(b.x < a.x ? b.x : a.x, b.y < a.y ? b.y : a.y, b.z < a.z ? b.z : a.z);
}

// int position plus size_t extent: each size component taken as its low 32 bits, sums wrapping
// in 32 bits. Only this exact pair, so no other mixed sum converts silently.
template <class I, class S,
          std::enable_if_t<std::is_same_v<I, int> && std::is_same_v<S, size_t>, int> = 0>
inline Vector3d<int> operator+(const Vector3d<I>& a, const Vector3d<S>& b) {
  auto add = [](int p, size_t e) {
    return static_cast<int>(static_cast<std::uint32_t>(p) + static_cast<std::uint32_t>(e));
  };
  return Vector3d<int>(add(a.x, b.x), add(a.y, b.y), add(a.z, b.z));
}

// ---------------------------------------------------------------------------------------------
// Numeric helpers.

inline double Norm(const Vector3d<double>& v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// v * v in T's arithmetic; a signed integer square wraps like its unsigned counterpart.
template <class T>
inline T Square(T v) {
  if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) >= sizeof(int)) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(v) * static_cast<U>(v));
  } else {
    return static_cast<T>(v * v);
  }
}

// The linear voxel index x + sizeX * (y + sizeY * z).
inline size_t LinearIndex(size_t x, size_t y, size_t z, const Vector3d<size_t>& size) {
  return x + (y + z * size.y) * size.x;
}

// ---------------------------------------------------------------------------------------------
// Text form "(x,y,z)": no blanks, no line end; the reader is strict (see vector3d.cpp).

template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
std::ostream& operator<<(std::ostream& os, const Vector3d<T>& v) {
  return os << '(' << v.x << ',' << v.y << ',' << v.z << ')';
}

template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
std::istream& operator>>(std::istream& is, Vector3d<T>& v);

// ---------------------------------------------------------------------------------------------

// Voxels per micron used wherever a resolution is not defined.
constexpr Vector3d<float> DefaultResolution(10.0f, 10.0f, 10.0f);

class Resolution {
 public:
  Resolution(float x = 0, float y = 0, float z = 0) { *this = Vector3d<float>(x, y, z); }
  Resolution(const Vector3d<float>& v) { *this = v; }
  Resolution(const Resolution&) = default;
  Resolution& operator=(const Resolution&) = default;

  // Defined only when all three components are non-zero (negative and NaN count as non-zero).
  Resolution& operator=(const Vector3d<float>& v) {
    if (v.x != 0 && v.y != 0 && v.z != 0) {
      defined_ = true;
      res_ = v;
    } else {
      Undefine();
    }
    return *this;
  }

  Vector3d<float> GetRes() const { return res_; }
  float GetX() const { return res_.x; }
  float GetY() const { return res_.y; }
  float GetZ() const { return res_.z; }
  bool IsDefined() const { return defined_; }

  void SetX(float v) { SetComponent(res_.x, v); }
  void SetY(float v) { SetComponent(res_.y, v); }
  void SetZ(float v) { SetComponent(res_.z, v); }

  void Undefine() {
    defined_ = false;
    res_ = DefaultResolution;
  }

 private:
  void SetComponent(float& c, float v) {
    if (defined_ && v != 0) c = v;
    else Undefine();
  }

  bool defined_ = false;
  Vector3d<float> res_ = DefaultResolution;
};

// Axis tags.
class _X_ {};
class _Y_ {};
class _Z_ {};

extern template struct Vector3d<int>;
extern template struct Vector3d<long>;
extern template struct Vector3d<float>;
extern template struct Vector3d<double>;
extern template struct Vector3d<size_t>;
extern template struct Vector3d<std::valarray<float>*>;

}  // namespace ormo
