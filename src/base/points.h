#pragma once
// Points, point sets and transforms of whole point sets (homogeneous matrices, cylindrical and
// spherical coordinates). Angles are in radians.
#include <cstddef>
#include <vector>

#include "exceptions.h"

namespace ormo {

// An axis: 0 x, 1 y, 2 z.
enum Direction { DIRECTION_X = 0, DIRECTION_Y = 1, DIRECTION_Z = 2 };

template <class T>
struct Point3d {
  T x, y, z;

  Point3d(T x_ = 0, T y_ = 0, T z_ = 0) : x(x_), y(y_), z(z_) {}
  explicit Point3d(T* const values) : x(values[0]), y(values[1]), z(values[2]) {}

  // Bounds-tested: 0 x, 1 y, 2 z.
  T& operator[](size_t i) {
    switch (i) {
      case 0: return x;
      case 1: return y;
      case 2: return z;
      default: throw InternalException("Point3d: Out of Bounds");
    }
  }
  // Untested: the caller keeps i in 0..2.
  const T& operator[](size_t i) const { return (&x)[i]; }

  T* data() { return &x; }
  const T* data() const { return &x; }

  Point3d& operator*=(const T& s) { x *= s; y *= s; z *= s; return *this; }
  Point3d& operator*=(const Point3d& p) { x *= p.x; y *= p.y; z *= p.z; return *this; }
  Point3d& operator+=(const Point3d& p) { x += p.x; y += p.y; z += p.z; return *this; }
  Point3d& operator-=(const Point3d& p) { x -= p.x; y -= p.y; z -= p.z; return *this; }
  Point3d& operator/=(const T& s) { x /= s; y /= s; z /= s; return *this; }
  Point3d& operator/=(const Point3d& p) { x /= p.x; y /= p.y; z /= p.z; return *this; }
};
static_assert(sizeof(Point3d<double>) == 3 * sizeof(double), "coordinates are contiguous");

// A resizable array of points whose coordinates also read as one flat array of doubles
// (x0, y0, z0, x1, ...) and as one row pointer per point.
template <class T>
class PointSet {
 public:
  PointSet() = default;
  explicit PointSet(size_t n);
  PointSet(T* xyz, size_t n);
  explicit PointSet(std::vector<Point3d<T>>& v);
  PointSet(const PointSet& other);
  PointSet& operator=(const PointSet& other);
  ~PointSet();

  size_t size() const { return size_; }
  Point3d<T>& operator[](size_t i);
  const Point3d<T>& operator[](size_t i) const;
  Point3d<T>* begin() { return points_; }
  Point3d<T>* end() { return points_ + size_; }
  const Point3d<T>* begin() const { return points_; }
  const Point3d<T>* end() const { return points_ + size_; }
  T* data() { return points_ ? points_->data() : nullptr; }
  const T* data() const { return points_ ? points_->data() : nullptr; }
  // Row pointers of the points in use, rebuilt whenever the set was resized.
  T** ptrs();
  T* const* ptrs() const;

  // Beyond the capacity the points are replaced by new (0, 0, 0) points; within it only the
  // number in use changes.
  void resize(size_t n);

  PointSet& operator*=(const Point3d<T>& p);
  PointSet& operator+=(const Point3d<T>& p);
  PointSet& operator-=(const Point3d<T>& p);

 private:
  void InitPtrs() const;

  size_t capacity_ = 0;
  size_t size_ = 0;
  Point3d<T>* points_ = nullptr;
  mutable T** ptrs_ = nullptr;
  mutable size_t ptrs_size_ = 0;
};

// out[i] = M's top three rows applied to in[i] (translation in the fourth column; the fourth row
// is not read). out must hold at least as many points as in.
void ApplyTransMat(const PointSet<double>& in, PointSet<double>& out, double (*const M)[4]);
// Cylindrical about axis: the kept coordinate is copied, the other two hold (angle, radius).
void Pol2Cart(const PointSet<double>& in, PointSet<double>& out, Direction axis);
void Cart2Pol(const PointSet<double>& in, PointSet<double>& out, Direction axis);
// Spherical points hold (distance, azimuth from x in the x-y plane, polar angle from z).
void Spherical2Cart(const PointSet<double>& in, PointSet<double>& out);
void Cart2Spherical(const PointSet<double>& in, PointSet<double>& out);

extern template struct Point3d<int>;
extern template struct Point3d<float>;
extern template struct Point3d<double>;
extern template class PointSet<double>;

}  // namespace ormo
