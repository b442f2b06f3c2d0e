/*
 * Stores points as one contiguous run of coordinates and transforms whole sets of them, by a
 * matrix through BLAS or between Cartesian, cylindrical and spherical coordinates. The flat layout
 * lets dgemm_ read a set as a matrix with one column per point. Row pointers are a cache built on
 * request; resizing and assignment drop it, because it points into the storage. The coordinate
 * conversions size their output themselves, while the matrix transform throws if it is too small.
 */
#include "base/points.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/blas.h"

namespace ormo {

template <class T>
PointSet<T>::PointSet(size_t n) : capacity_(n), size_(n), points_(new Point3d<T>[n]) {}

template <class T>
PointSet<T>::PointSet(T* xyz, size_t n) : PointSet(n) {
  // xyz must hold 3 * n values: for n = 2, six are copied, x0 to z1.
  std::copy(xyz, xyz + 3 * n, data());
}

template <class T>
PointSet<T>::PointSet(std::vector<Point3d<T>>& v) : PointSet(v.size()) {
  std::copy(v.begin(), v.end(), points_);
}

template <class T>
PointSet<T>::PointSet(const PointSet& other) {
  *this = other;
}

template <class T>
PointSet<T>& PointSet<T>::operator=(const PointSet& other) {
  if (this == &other) return *this;
  // Allocated and filled before anything is freed, so a failed allocation leaves this set as it
  // was. The copy constructor also comes through here, with the null pointers of the member
  // initialisers.
  Point3d<T>* copy = new Point3d<T>[other.size_];
  std::copy(other.begin(), other.end(), copy);
  delete[] points_;
  delete[] ptrs_;
  ptrs_ = nullptr;
  ptrs_size_ = 0;
  points_ = copy;
  capacity_ = size_ = other.size_;
  return *this;
}

template <class T>
PointSet<T>::~PointSet() {
  delete[] points_;
  delete[] ptrs_;
}

template <class T>
Point3d<T>& PointSet<T>::operator[](size_t i) {
  if (i >= size_) throw InternalException("PointSet: Out of Bounds");
  return points_[i];
}

template <class T>
const Point3d<T>& PointSet<T>::operator[](size_t i) const {
  if (i >= size_) throw InternalException("PointSet: Out of Bounds");
  return points_[i];
}

template <class T>
void PointSet<T>::InitPtrs() const {
  if (ptrs_ && ptrs_size_ == size_) return;
  // At least one entry, so an empty set still yields a non-null array.
  T** p = new T*[size_ ? size_ : 1];
  for (size_t i = 0; i < size_; ++i) p[i] = points_[i].data();
  delete[] ptrs_;
  ptrs_ = p;
  ptrs_size_ = size_;
}

template <class T>
T** PointSet<T>::ptrs() {
  InitPtrs();
  return ptrs_;
}

template <class T>
T* const* PointSet<T>::ptrs() const {
  InitPtrs();
  return ptrs_;
}

template <class T>
void PointSet<T>::resize(size_t n) {
  if (n > capacity_) {
    // The old points are not copied over. Within the capacity they stay: after 10 points,
    // resize(4) and then resize(8) show points 4 to 7 again.
    Point3d<T>* fresh = new Point3d<T>[n];
    delete[] points_;
    points_ = fresh;
    capacity_ = n;
  }
  size_ = n;
  // Row pointers always describe the points in use.
  delete[] ptrs_;
  ptrs_ = nullptr;
  ptrs_size_ = 0;
}

template <class T>
PointSet<T>& PointSet<T>::operator*=(const Point3d<T>& p) {
  // p is read again for each point, so it must not refer to an element of this set.
  for (auto& q : *this) q *= p;
  return *this;
}
template <class T>
PointSet<T>& PointSet<T>::operator+=(const Point3d<T>& p) {
  for (auto& q : *this) q += p;
  return *this;
}
template <class T>
PointSet<T>& PointSet<T>::operator-=(const Point3d<T>& p) {
  for (auto& q : *this) q -= p;
  return *this;
}

void ApplyTransMat(const PointSet<double>& in, PointSet<double>& out, double (*const M)[4]) {
  if (out.size() < in.size())
    throw InternalException("ApplyTransMat: The output set is smaller than the input set.");
  if (in.size() == 0) return;
  // Column-major, M's memory with leading dimension 4 is the transpose of its 3x3 block.
  const char trans_a = 'T', trans_b = 'N';
  const int m = 3, k = 3, lda = 4, ldb = 3, ldc = 3;
  // With beta 0 the old content of out is ignored. The two sets must not overlap, since dgemm_
  // writes out while reading in.
  const double alpha = 1, beta = 0;
  // BLAS takes int sizes, so larger sets go in runs of at most 715827882 points, which keeps 3 * n
  // within int too.
  const size_t chunk = static_cast<size_t>(std::numeric_limits<int>::max() / 3);
  for (size_t first = 0; first < in.size(); first += chunk) {
    const int n = static_cast<int>(std::min(chunk, in.size() - first));
    dgemm_(&trans_a, &trans_b, &m, &n, &k, &alpha, &M[0][0], &lda, in.data() + 3 * first, &ldb,
           &beta, out.data() + 3 * first, &ldc, 1, 1);
  }
  const Point3d<double> t(M[0][3], M[1][3], M[2][3]);
  for (size_t i = 0; i < in.size(); ++i) out[i] += t;
}

namespace {

// (kept axis, angle axis, radius axis) of a cylindrical system about each axis.
void CylinderAxes(Direction axis, int& kept, int& angle, int& radius) {
  // About z this gives kept 2, angle 0, radius 1, so a polar point reads (angle, radius, z).
  kept = axis;
  angle = axis == DIRECTION_X ? 1 : 0;
  radius = axis == DIRECTION_Z ? 1 : 2;
}

void Fit(const PointSet<double>& in, PointSet<double>& out) {
  if (out.size() != in.size()) out.resize(in.size());
}

}  // namespace

void Pol2Cart(const PointSet<double>& in, PointSet<double>& out, Direction axis) {
  Fit(in, out);
  int kept, a, r;
  CylinderAxes(axis, kept, a, r);
  for (size_t i = 0; i < in.size(); ++i) {
    const Point3d<double>& p = in[i];
    Point3d<double>& q = out[i];
    // Both are read before q is written, so in and out may be the same set.
    const double theta = p[a], rho = p[r];
    q[kept] = p[kept];
    q[a] = rho * std::cos(theta);
    q[r] = rho * std::sin(theta);
  }
}

void Cart2Pol(const PointSet<double>& in, PointSet<double>& out, Direction axis) {
  Fit(in, out);
  int kept, a, r;
  CylinderAxes(axis, kept, a, r);
  for (size_t i = 0; i < in.size(); ++i) {
    const Point3d<double>& p = in[i];
    Point3d<double>& q = out[i];
    const double u = p[a], v = p[r];
    q[kept] = p[kept];
    q[a] = std::atan2(v, u);
    q[r] = std::sqrt(u * u + v * v);
  }
}

void Spherical2Cart(const PointSet<double>& in, PointSet<double>& out) {
  Fit(in, out);
  for (size_t i = 0; i < in.size(); ++i) {
    const double rho = in[i].x, theta = in[i].y, phi = in[i].z;
    out[i] = Point3d<double>(rho * std::cos(theta) * std::sin(phi),
                             rho * std::sin(theta) * std::sin(phi), rho * std::cos(phi));
  }
}

void Cart2Spherical(const PointSet<double>& in, PointSet<double>& out) {
  Fit(in, out);
  for (size_t i = 0; i < in.size(); ++i) {
    const double x = in[i].x, y = in[i].y, z = in[i].z;
    const double rho = std::sqrt(x * x + y * y + z * z);
    // The test also catches negative zeros, for which atan2 could return pi. The point (0, 0, -2)
    // becomes (2, 0, pi).
    const double theta = (x == 0 && y == 0) ? 0.0 : std::atan2(y, x);
    const double phi = rho == 0 ? 0.0 : std::acos(z / rho);
    out[i] = Point3d<double>(rho, theta, phi);
  }
}

template struct Point3d<int>;
template struct Point3d<float>;
template struct Point3d<double>;
template class PointSet<double>;

}  // namespace ormo
