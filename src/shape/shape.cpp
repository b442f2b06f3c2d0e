/*
 * Measures one labelled object of an image: size, moments, principal axes, symmetry, boundary,
 * perimeter or surface, and curvature. FindBox locates the object once, and the voxel scans then
 * stay inside its box. Raw moments give the centroid, central moments give the axes, and the
 * boundary feeds perimeter, surface, radius and curvature. Results are kept behind flags or in
 * maps until SetImage or SetLabel erases them, so editing voxels in place leaves old results
 * standing. The image is held by pointer and must outlive the object. Resolutions count voxels per
 * unit length, so the Um methods divide by them.
 */
#include "shape/shape.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <type_traits>

#include "base/blas.h"
#include "base/window.h"
#include "exceptions.h"
#include "labels/labeled_image.h"

namespace ormo {

namespace {

const char* const kNoImage = "Shape: No image given.";
const char* const kAreaIn3D =
    "Shape::Area: This is 2D function for one slice images. Try calling Volume (or Surface if you "
    "ment that).";
const char* const kAreaUmIn3D =
    "Shape::AreaUm: This is 2D function for one slice images. Try calling VolumeUm (or SurfaceUm "
    "if you ment that).";
const char* const kEigenFailed =
    "Shape::GetPrincipalAxes: unable to compute eigenvectors, LAPACK function returned error";
const char* const kBadAxis = "Shape::Symmetry: The axis must be a non-zero finite direction.";

void Cached(const char* operation) {
  std::cout << operation << " ... using earlier calculated value(s)" << std::endl;
}

// b^e modulo 2^32, by squaring (the same residue as e products reduced one by one).
std::uint32_t Power32(std::uint32_t b, unsigned short e) {
  // For b = 3 and e = 5 the result becomes 3, b goes to 9 and then 81, and the last bit gives 3 *
  // 81 = 243. With e = 0 the loop is skipped and the result is 1, even for b = 0.
  std::uint32_t result = 1;
  while (e) {
    if (e & 1u) result *= b;
    b *= b;
    e = static_cast<unsigned short>(e >> 1);
  }
  return result;
}

// b^e as e successive single-precision products of 1 by b.
float PowerF(float b, unsigned short e) {
  float result = 1;
  for (unsigned i = 0; i < e; ++i) result *= b;
  return result;
}

// MomentKey gives each order one decimal digit, so an order above 9 would collide: (0, 10, 0) and
// (1, 0, 0) both make 100. Such moments are computed anew on each call.
bool Cacheable(unsigned short p, unsigned short q, unsigned short r) {
  return p <= 9 && q <= 9 && r <= 9;
}

// A remembered moment, with the message that says so.
template <class V>
bool FromCache(const std::map<int, V>& moments, int key, const char* operation, V& value) {
  const auto it = moments.find(key);
  if (it == moments.end()) return false;
  Cached(operation);
  value = it->second;
  return true;
}

int MomentKey(unsigned short p, unsigned short q, unsigned short r) { return 100 * p + 10 * q + r; }

// 4 x 4 float matrices by rows acting on column vectors (x, y, z, 1).
struct Matrix4 {
  // Element (i, j) sits at 4 * i + j. The last row stays 0 0 0 1 in the matrices built here, so
  // TransformVoxel needs the first three rows only.
  float m[16];
  static Matrix4 Identity() {
    Matrix4 a{};
    a.m[0] = a.m[5] = a.m[10] = a.m[15] = 1;
    return a;
  }
  static Matrix4 Diagonal(float a, float b, float c) {
    Matrix4 d = Identity();
    d.m[0] = a;
    d.m[5] = b;
    d.m[10] = c;
    return d;
  }
  static Matrix4 Rows(const float (&r)[12]) {
    Matrix4 a = Identity();
    for (int i = 0; i < 12; ++i) a.m[i] = r[i];
    return a;
  }
  float operator()(int i, int j) const { return m[4 * i + j]; }
};

// m = x * m: x acts after every transform already in m.
void MultiplyFromLeft(Matrix4& m, const Matrix4& x) {
  // The product is gathered in r because m is read until the last element is done.
  Matrix4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += x(i, k) * m(k, j);
      r.m[4 * i + j] = s;
    }
  m = r;
}

// The image of a voxel position under m, each coordinate truncated toward zero. A coordinate
// that is not finite or leaves the int range makes inRange false and reads as the nearest limit.
Vector3d<int> TransformVoxel(const Vector3d<size_t>& p, const Matrix4& m, bool& inRange) {
  const float x = float(p.x), y = float(p.y), z = float(p.z);
  int out[3];
  inRange = true;
  for (int i = 0; i < 3; ++i) {
    // Truncation moves values between -1 and 0 to voxel 0, so a point slightly outside the lower
    // image edge still counts as inside.
    const float v = std::trunc(m(i, 0) * x + m(i, 1) * y + m(i, 2) * z + m(i, 3));
    // 2147483648 is exactly 2^31 as a float, so the strict upper bound keeps the conversion to int
    // defined. NaN fails both comparisons and lands in the other branch, where it reads as the
    // lowest int.
    if (v >= -2147483648.0f && v < 2147483648.0f) {
      out[i] = int(v);
    } else {
      inRange = false;
      out[i] = v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    }
  }
  return Vector3d<int>(out[0], out[1], out[2]);
}

}  // namespace

// ---- construction and the cache ---------------------------------------------------------------

template <class T>
Shape<T>::Shape() = default;

template <class T>
Shape<T>::Shape(const Image3d<T>* image_, T label_) : image(image_), label(label_) {
  // The image must be present before DeriveProperties, which reads its slice count and resolution.
  if (!image) throw InternalException(kNoImage);
  SwitchAllIsIndicatorsOff();
  DeriveProperties();
  std::cout << (isIsometric ? "Shape constructor: Isometric image. "
                            : "Shape constructor: NOT isometric image. ");
}

template <class T>
void Shape<T>::SetImage(const Image3d<T>* image_) {
  // The check comes before the assignment, so a null pointer leaves the old image and its kept
  // results in place.
  if (!image_) throw InternalException(kNoImage);
  image = image_;
  EraseValues();
}

template <class T>
void Shape<T>::SetLabel(T label_) {
  // This needs an image to be set already: EraseValues ends in DeriveProperties, which throws
  // through Img without one.
  label = label_;
  EraseValues();
}

template <class T>
void Shape<T>::SwitchAllIsIndicatorsOff() {
  isVolume = isPerimeterSurfaceUm = isCentroid = isBoundary = false;
  isPrincipalAxes = isRectangularity = isPrincipalSymmetry = isBendingEnergy2d = false;
  // Zero means that no curvature is kept. Curvature2d rejects a distance of 0, so no request can
  // match it by chance.
  curvatureDistance = 0;
  isBox = false;
}

template <class T>
void Shape<T>::DeriveProperties() {
  const Image3d<T>& img = Img();
  is3D = img.GetNumSlices() > 1;
  const Resolution r = img.GetResolution();
  // The z resolution is ignored for a single slice: resolutions 10, 10, 5 count as isometric there
  // but not in a stack. Both properties are taken when image or label is set and do not follow
  // later changes of the image.
  isIsometric = is3D ? (r.GetX() == r.GetY() && r.GetX() == r.GetZ()) : r.GetX() == r.GetY();
}

template <class T>
void Shape<T>::EraseValues() {
  // The moment maps have no flags, as an entry's presence marks it valid; they must therefore be
  // cleared here along with the switches.
  SwitchAllIsIndicatorsOff();
  volume = 0;
  perimeterSurfaceUm = 0;
  centroid = Vector3d<size_t>(0, 0, 0);
  boundary.clear();
  curvatureDistance = 0;
  curvature.clear();
  statMoments.clear();
  cStatMoments.clear();
  principalAxes.eigenvalue1 = principalAxes.eigenvalue2 = principalAxes.eigenvalue3 = 0;
  principalSymmetry3 = principalSymmetry2 = principalSymmetry1 = rectangularity = 0;
  bendingEnergy = 0;
  boxLo = boxHi = Vector3d<size_t>(0, 0, 0);
  boxCount = 0;
  DeriveProperties();
}

template <class T>
const Image3d<T>& Shape<T>::Img() const {
  // Methods reach the image through this check, so a default-constructed object throws instead of
  // following a null pointer.
  if (!image) throw InternalException(kNoImage);
  return *image;
}

namespace {

// The record of label in img when img is a labelled image of (T, V): its box cut to the image
// and its voxel count.
template <class T, class V>
bool RecordIn(const Image3d<T>& img, T label, VOI<T_pair<size_t, size_t>>& box, size_t& count) {
  // The cast succeeds only for a labelled image with exactly this label and value type. On a
  // failed cast or an unknown label, box and count stay untouched.
  const auto* li = dynamic_cast<const LabeledImage3d<T, V>*>(&img);
  if (!li) return false;
  const auto it = li->components.find(label);
  if (it == li->components.end()) return false;
  box = BoxInImage(it->second.voi, img.GetSize());
  count = it->second.volume;
  return true;
}

// Shape takes any Image3d, so a labelled image is recognised by its dynamic type.
template <class T>
bool RecordOf(const Image3d<T>& img, T label, VOI<T_pair<size_t, size_t>>& box, size_t& count) {
  // The list macro expands to one test for each supported type pair. Pairs whose label type
  // differs from T are discarded at compile time, and the or stops casting once a record was
  // found.
  bool found = false;
#define ORMO_SHAPE_RECORD_(L, V) \
  if constexpr (std::is_same_v<T, L>) found = found || RecordIn<L, V>(img, label, box, count);
  ORMO_LABELED_IMAGE_PAIRS(ORMO_SHAPE_RECORD_)
#undef ORMO_SHAPE_RECORD_
  return found;
}

}  // namespace

template <class T>
void Shape<T>::FindBox() {
  // The box is renewed only when the image size changes or the switches are reset. Voxels of the
  // label painted outside the box at unchanged size are not seen by the scans.
  const Image3d<T>& img = Img();
  const Vector3d<size_t>& s = img.GetSize();
  // An image resized behind the object's back gets a new box, so no scan leaves its voxels.
  if (isBox && boxImageSize == s) return;
  // A record is trusted where its box holds as many voxels of the label as it counts (and it
  // counts some); otherwise the whole image is scanned, as for a plain image.
  VOI<T_pair<size_t, size_t>> record;
  size_t recordCount = 0;
  bool found = false;
  if (RecordOf(img, label, record, recordCount) && recordCount > 0) {
    ScanBox(record.offset, record.offset + record.size);
    // A record may be out of date, so its count must be confirmed by the voxels. If it says 50 and
    // the scan of its box finds 48, the whole image is scanned and the record is ignored.
    found = boxCount == recordCount;
  }
  if (!found) ScanBox(Vector3d<size_t>(0, 0, 0), s);
  boxImageSize = s;
  isBox = true;
}

template <class T>
void Shape<T>::ScanBox(const Vector3d<size_t>& from, const Vector3d<size_t>& to) {
  const Image3d<T>& img = Img();
  // The box is half-open, with hi one past the last voxel. Starting with lo at the upper end and
  // hi at the lower end lets the first row found set both through min and max.
  Vector3d<size_t> lo(to), hi(from);
  size_t count = 0;
  const T key = label;
  const size_t n = to.x - from.x;
  for (size_t z = from.z; z < to.z; ++z)
    for (size_t y = from.y; y < to.y; ++y) {
      const T* row = img.GetVoxelAddr(from.x, y, z);
      // Counting first is a branch-free loop the compiler vectorises; most rows hold nothing.
      size_t inRow = 0;
      for (size_t x = 0; x < n; ++x) inRow += size_t(row[x] == key);
      if (inRow == 0) continue;
      count += inRow;
      // The row holds at least one match, so both searches stop inside it. With from.x = 10 and
      // matches at offsets 2 and 4, lo.x becomes 12 and hi.x becomes 15.
      size_t first = 0, last = n - 1;
      while (!(row[first] == key)) ++first;
      while (!(row[last] == key)) --last;
      lo = Vector3d<size_t>(std::min(lo.x, from.x + first), std::min(lo.y, y), std::min(lo.z, z));
      hi = Vector3d<size_t>(std::max(hi.x, from.x + last + 1), std::max(hi.y, y + 1),
                            std::max(hi.z, z + 1));
    }
  // Without a match lo and hi would still be crossed over; the zero box makes later loops over it
  // run no times.
  if (count == 0) lo = hi = Vector3d<size_t>(0, 0, 0);
  boxLo = lo;
  boxHi = hi;
  boxCount = count;
}

// ---- basic measures ---------------------------------------------------------------------------

template <class T>
size_t Shape<T>::Volume() {
  if (isVolume) {
    Cached("Volume");
    return volume;
  }
  // An empty image gives 0 without setting the flag, so the count is taken once the image has
  // voxels.
  if (Img().GetImageSize() == 0) return 0;
  FindBox();
  volume = boxCount;
  isVolume = true;
  return volume;
}

template <class T>
float Shape<T>::VolumeUm() {
  if (!is3D) {
    std::cout << "VolumeUm: calling 2D version (area)" << std::endl;
    return AreaUm();
  }
  const Resolution r = Img().GetResolution();
  // For example, 1000 voxels at 10 x 10 x 5 voxels per unit give 1000 / 10 / 10 / 5 = 2 cubic
  // units.
  return ((float(Volume()) / r.GetX()) / r.GetY()) / r.GetZ();
}

template <class T>
size_t Shape<T>::Area() {
  if (is3D) throw InternalException(kAreaIn3D);
  return Volume();
}

template <class T>
float Shape<T>::AreaUm() {
  if (is3D) throw InternalException(kAreaUmIn3D);
  const Resolution r = Img().GetResolution();
  return (float(Volume()) / r.GetX()) / r.GetY();
}

template <class T>
Vector3d<size_t> Shape<T>::Centroid() {
  if (isCentroid) {
    Cached("Centroid");
    return centroid;
  }
  // Volume comes first because the divisions need it. With no voxels they give NaN in floating
  // point, and the zero test below keeps that NaN from being converted to size_t, which would be
  // undefined.
  const double v = double(Volume());
  const double x = double(StatMoment(1, 0, 0)) / v;
  const double y = double(StatMoment(0, 1, 0)) / v;
  const double z = is3D ? double(StatMoment(0, 0, 1)) / v : 0.0;
  // An object without voxels has no centre; it reads (0, 0, 0).
  if (v == 0)
    centroid = Vector3d<size_t>(0, 0, 0);
  else
    centroid = Vector3d<size_t>(size_t(x), size_t(y), size_t(z));
  // The kept centroid is a whole voxel position, rounded down: x sums to 8 over 3 voxels, 8 / 3 =
  // 2.67, and the result is 2. First-order central moments are therefore usually not zero.
  isCentroid = true;
  return centroid;
}

// ---- moments ----------------------------------------------------------------------------------

template <class T>
std::uint32_t Shape<T>::MomentSum(std::uint32_t cx, std::uint32_t cy, std::uint32_t cz,
                                  unsigned short p, unsigned short q, unsigned short r) {
  const Image3d<T>& img = Img();
  FindBox();
  std::uint32_t sum = 0;
  // The x powers are computed once per column and reused in each row, leaving one multiplication
  // and one addition for each object voxel.
  std::vector<std::uint32_t> px(boxHi.x - boxLo.x);
  // The difference wraps when x is below cx, but the residues still agree: x = 3 and cx = 5 give
  // 2^32 - 2, whose square is 4 and whose cube is the residue of -8 modulo 2^32.
  for (size_t x = boxLo.x; x < boxHi.x; ++x) px[x - boxLo.x] = Power32(std::uint32_t(x) - cx, p);
  for (size_t z = boxLo.z; z < boxHi.z; ++z) {
    const std::uint32_t pz = Power32(std::uint32_t(z) - cz, r);
    for (size_t y = boxLo.y; y < boxHi.y; ++y) {
      const std::uint32_t pyz = Power32(std::uint32_t(y) - cy, q) * pz;
      const T* v = img.GetVoxelAddr(boxLo.x, y, z);
      for (size_t x = boxLo.x; x < boxHi.x; ++x, ++v)
        if (*v == label) sum += px[x - boxLo.x] * pyz;
    }
  }
  return sum;
}

template <class T>
std::uint32_t Shape<T>::StatMoment(unsigned short p, unsigned short q, unsigned short r) {
  const bool cacheable = Cacheable(p, q, r);
  std::uint32_t known;
  if (cacheable && FromCache(statMoments, MomentKey(p, q, r), "StatMoment", known)) return known;
  // Centre 0 makes these raw moments, so order (0, 0, 0) is the voxel count. The sum is exact only
  // below 2^32.
  const std::uint32_t sum = MomentSum(0, 0, 0, p, q, r);
  if (cacheable) statMoments[MomentKey(p, q, r)] = sum;
  return sum;
}

template <class T>
std::int32_t Shape<T>::CStatMoment(unsigned short p, unsigned short q, unsigned short r) {
  const bool cacheable = Cacheable(p, q, r);
  std::int32_t known;
  if (cacheable && FromCache(cStatMoments, MomentKey(p, q, r), "CStatMoment", known)) return known;
  // Centroid itself calls StatMoment, so the first central moment also fills the cache with the
  // volume and the first-order raw moments.
  const Vector3d<size_t> c = Centroid();
  // Two's-complement wrap-around done in unsigned arithmetic, converted once at the end.
  const std::uint32_t sum =
      MomentSum(std::uint32_t(c.x), std::uint32_t(c.y), std::uint32_t(c.z), p, q, r);
  // A sum of 4294967288 reads as -8 here. The true moment must lie within the signed 32-bit range
  // for the result to be exact.
  const std::int32_t result = static_cast<std::int32_t>(sum);
  if (cacheable) cStatMoments[MomentKey(p, q, r)] = result;
  return result;
}

template <class T>
float Shape<T>::StatMomentUm(unsigned short p, unsigned short q, unsigned short r) {
  const Resolution res = Img().GetResolution();
  const float sx = 1.0f / res.GetX(), sy = 1.0f / res.GetY(), sz = 1.0f / res.GetZ();
  const float m = float(StatMoment(p, q, r));
  // Each order scales by the voxel edge of its own axis: p = 2 at 4 voxels per unit in x divides
  // the moment by 16. The sum is not multiplied by the voxel's own area or volume.
  return ((m * PowerF(sx, p)) * PowerF(sy, q)) * PowerF(sz, r);
}

template <class T>
float Shape<T>::CStatMomentUm(unsigned short p, unsigned short q, unsigned short r) {
  const Resolution res = Img().GetResolution();
  const float sx = 1.0f / res.GetX(), sy = 1.0f / res.GetY(), sz = 1.0f / res.GetZ();
  const float m = float(CStatMoment(p, q, r));
  // The offsets are taken from the centroid as rounded to a voxel, since scaling happens only
  // after the integer sum.
  return ((m * PowerF(sx, p)) * PowerF(sy, q)) * PowerF(sz, r);
}

// ---- principal axes and elongation ------------------------------------------------------------

template <class T>
PrincipalAxes Shape<T>::GetPrincipalAxes() {
  if (isPrincipalAxes) {
    Cached("GetPrincipalAxes");
    return principalAxes;
  }
  // The matrix holds plain sums of coordinate products about the centroid, not divided by the
  // volume, so its eigenvalues grow with the object's size. Ratios of eigenvalues are free of that
  // factor.
  float a[9] = {0};
  const unsigned short orders[6][3] = {{2, 0, 0}, {1, 1, 0}, {1, 0, 1},
                                       {0, 2, 0}, {0, 1, 1}, {0, 0, 2}};
  // Element (i, j) is at i + 3 * j, so the xy moment goes to cell 3, row 0 and column 1. The
  // solver is told to read the upper triangle only, so the cells below the diagonal may stay 0.
  const int cells[6] = {0, 3, 6, 4, 7, 8};  // upper triangle, column-major
  // Axes and eigenvalues come in voxel units for an isometric image and in physical units
  // otherwise. Code that projects points onto these axes has to make the same choice.
  if (isIsometric) {
    std::cout << "GetPrincipalAxes: isometric resolution case - using CStatMoment" << std::endl;
    for (int i = 0; i < 6; ++i)
      a[cells[i]] = float(CStatMoment(orders[i][0], orders[i][1], orders[i][2]));
  } else {
    std::cout << "GetPrincipalAxes: nonisometric resolution case - using CStatMomentUm"
              << std::endl;
    for (int i = 0; i < 6; ++i)
      a[cells[i]] = CStatMomentUm(orders[i][0], orders[i][1], orders[i][2]);
  }
  const int n = 3, lda = 3, lwork = 50;
  float w[3], work[50];
  int info = 0;
  // ssyev replaces a with the eigenvectors as columns and returns the eigenvalues in ascending
  // order. The largest is therefore w[2], with its vector in a[6..8]. In a single slice the z
  // moments are 0, which contributes a zero eigenvalue along z.
  ssyev_("V", "U", &n, a, &lda, w, work, &lwork, &info, 1, 1);
  // The check comes before anything is stored, so a failed run leaves no axes marked as valid.
  if (info != 0) throw InternalException(kEigenFailed);
  PrincipalAxes result;
  result.axis1 = Vector3d<float>(a[6], a[7], a[8]);
  result.axis2 = Vector3d<float>(a[3], a[4], a[5]);
  result.axis3 = Vector3d<float>(a[0], a[1], a[2]);
  result.eigenvalue1 = w[2];
  result.eigenvalue2 = w[1];
  result.eigenvalue3 = w[0];
  principalAxes = result;
  isPrincipalAxes = true;
  return result;
}

template <class T>
void Shape<T>::Elongation2d(float& elongation) {
  const PrincipalAxes p = GetPrincipalAxes();
  // Eigenvalues behave like squared lengths, so 400 and 100 give an elongation of 4 for an object
  // about twice as long as wide. A zero second eigenvalue, as for a straight line one pixel wide,
  // does not give a finite ratio.
  elongation = p.eigenvalue1 / p.eigenvalue2;
}

template <class T>
void Shape<T>::Elongation3d(float& elongation12, float& elongation23) {
  const PrincipalAxes p = GetPrincipalAxes();
  elongation12 = p.eigenvalue1 / p.eigenvalue2;
  // This is meant for stacks: in a single slice the smallest eigenvalue belongs to the z direction
  // and is 0 apart from rounding.
  elongation23 = p.eigenvalue2 / p.eigenvalue3;
}

template <class T>
void Shape<T>::Elongation(float& elongation12, float& elongation23) {
  Elongation3d(elongation12, elongation23);
}

// ---- rectangularity and symmetry --------------------------------------------------------------

template <class T>
float Shape<T>::Rectangularity() {
  if (is3D) {
    std::cout << "Rectangularity: calling 3D version (prismaty)" << std::endl;
    return Rectangularity3d();
  }
  std::cout << "Rectangularity: calling 2D version" << std::endl;
  return Rectangularity2d();
}

namespace {

// Largest distances of object voxels from the centroid along one axis, on its positive side and
// on the other (zero included).
struct AxisExtent {
  Vector3d<float> a;
  float length;
  float plus = 0, minus = 0;
  explicit AxisExtent(const Vector3d<float>& axis)
      : a(axis), length(std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z)) {}
  static float Dot(const Vector3d<float>& u, const Vector3d<float>& v) {
    return u.x * v.x + u.y * v.y + u.z * v.z;
  }
  void Add(const Vector3d<float>& q, const Vector3d<float>& c) {
    // Dividing by the length makes the distance independent of the axis scale. For axis (3, 4, 0),
    // c at the origin and q = (3, 4, 0), the dot product is 25, the length is 5 and the distance
    // is 5.
    const float d = std::fabs(Dot(a, q) - Dot(a, c)) / length;
    const Vector3d<float> diff(q.x - c.x, q.y - c.y, q.z - c.z);
    // The sign of the projection picks the side. A voxel level with the centroid goes to minus
    // with distance 0, which cannot raise it.
    if (Dot(a, diff) > 0)
      plus = std::max(plus, d);
    else
      minus = std::max(minus, d);
  }
};

}  // namespace

template <class T>
float Shape<T>::Rectangularity2d() {
  if (isRectangularity) {
    std::cout << "Rectangularity 2d version... using earlier calculated value(s)" << std::endl;
    return rectangularity;
  }
  const PrincipalAxes p = GetPrincipalAxes();
  // The z component is set to 0 because the extents are measured within the slice; AxisExtent
  // takes the length of what remains.
  AxisExtent e1(Vector3d<float>(p.axis1.x, p.axis1.y, 0.f));
  AxisExtent e2(Vector3d<float>(p.axis2.x, p.axis2.y, 0.f));
  const Resolution res = Img().GetResolution();
  const float sx = 1.0f / res.GetX(), sy = 1.0f / res.GetY();
  const Vector3d<size_t> cv = Centroid();
  // Centroid and voxels are scaled exactly when GetPrincipalAxes used scaled moments, so points
  // and axes share one coordinate system.
  const Vector3d<float> c = isIsometric ? Vector3d<float>(float(cv.x), float(cv.y), 0.f)
                                        : Vector3d<float>(float(cv.x) * sx, float(cv.y) * sy, 0.f);
  const Image3d<T>& img = Img();
  FindBox();
  // Slice 0 only, as the measure is planar.
  if (boxLo.z == 0 && boxHi.z > 0) {
    for (size_t y = boxLo.y; y < boxHi.y; ++y)
      for (size_t x = boxLo.x; x < boxHi.x; ++x) {
        if (!(img.GetVoxel(x, y, 0) == label)) continue;
        const Vector3d<float> q = isIsometric ? Vector3d<float>(float(x), float(y), 0.f)
                                              : Vector3d<float>(float(x) * sx, float(y) * sy, 0.f);
        e1.Add(q, c);
        e2.Add(q, c);
      }
  }
  std::cout << "Rectangularity 2D version - max distancesin principal axes directions:"
            << std::endl;
  std::cout << "  axe 1 direction: " << e1.plus << ", opposite direction: " << e1.minus
            << std::endl;
  std::cout << "  axe 2 direction: " << e2.plus << ", opposite direction: " << e2.minus
            << std::endl;
  // Distances run between voxel centres, so 1 is added for the half voxel at either end. A 5 x 3
  // rectangle along the axes has extents 4 and 2 and gives 15 / (5 * 3) = 1.
  if (isIsometric)
    rectangularity = float(Volume()) / ((e1.plus + e1.minus + 1) * (e2.plus + e2.minus + 1));
  else
    rectangularity = VolumeUm() / ((e1.plus + e1.minus) * (e2.plus + e2.minus));
  isRectangularity = true;
  return rectangularity;
}

template <class T>
float Shape<T>::Rectangularity3d() {
  if (isRectangularity) {
    std::cout << "Rectangularity 3d version... using earlier calculated value(s)" << std::endl;
    return rectangularity;
  }
  const PrincipalAxes p = GetPrincipalAxes();
  // The three axes are measured in one pass over the object, each with its own extents to both
  // sides, since the centroid need not lie midway.
  AxisExtent e[3] = {AxisExtent(p.axis1), AxisExtent(p.axis2), AxisExtent(p.axis3)};
  const Resolution res = Img().GetResolution();
  const float sx = 1.0f / res.GetX(), sy = 1.0f / res.GetY(), sz = 1.0f / res.GetZ();
  const Vector3d<size_t> cv = Centroid();
  const Vector3d<float> c =
      isIsometric ? Vector3d<float>(float(cv.x), float(cv.y), float(cv.z))
                  : Vector3d<float>(float(cv.x) * sx, float(cv.y) * sy, float(cv.z) * sz);
  const Image3d<T>& img = Img();
  FindBox();
  for (size_t z = boxLo.z; z < boxHi.z; ++z)
    for (size_t y = boxLo.y; y < boxHi.y; ++y)
      for (size_t x = boxLo.x; x < boxHi.x; ++x) {
        if (!(img.GetVoxel(x, y, z) == label)) continue;
        const Vector3d<float> q =
            isIsometric ? Vector3d<float>(float(x), float(y), float(z))
                        : Vector3d<float>(float(x) * sx, float(y) * sy, float(z) * sz);
        for (AxisExtent& a : e) a.Add(q, c);
      }
  std::cout << "Rectangularity 3D version - max distances in principalaxes directions:"
            << std::endl;
  for (int i = 0; i < 3; ++i)
    std::cout << "  axe " << i + 1 << " direction: " << e[i].plus
              << ", oposite direction: " << e[i].minus << std::endl;
  // The extents are in voxels here, so they are compared with the voxel count; the other branch
  // has physical extents and needs the physical volume.
  if (isIsometric)
    rectangularity =
        float(Volume()) / ((e[0].plus + e[0].minus + 1) * (e[1].plus + e[1].minus + 1) *
                           (e[2].plus + e[2].minus + 1));
  else
    rectangularity = VolumeUm() / ((e[0].plus + e[0].minus) * (e[1].plus + e[1].minus) *
                                   (e[2].plus + e[2].minus));
  // The flag is shared with Rectangularity2d; SetImage resets it when the object moves to an image
  // of another kind.
  isRectangularity = true;
  return rectangularity;
}

template <class T>
float Shape<T>::Symmetry(Vector3d<float> v, Vector3d<size_t> center, char mode) {
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) ||
      (v.x == 0 && v.y == 0 && v.z == 0))
    throw InternalException(kBadAxis);
  // The direction is checked before any squaring, but its squared length can still underflow to 0
  // or overflow to infinity, which the next test catches.
  float s = v.x * v.x + v.y * v.y;
  float s3 = s + v.z * v.z;
  if (!(s3 >= std::numeric_limits<float>::min()) || std::isinf(s3)) {
    // A squared length outside the float range would make the angles NaN; a power of two keeps
    // the direction exactly.
    const int e = std::ilogb(std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}));
    // The scaling divides by the power of two of the largest component, which brings that
    // component to between 1 and 2 in size and keeps the squares in range.
    v = Vector3d<float>(std::ldexp(v.x, -e), std::ldexp(v.y, -e), std::ldexp(v.z, -e));
    s = v.x * v.x + v.y * v.y;
    s3 = s + v.z * v.z;
  }
  const Image3d<T>& img = Img();
  // A direction along z has no angle in the x-y plane and would divide 0 by 0, so the first
  // rotation is left as the identity.
  float cosA = 1;
  if (!(std::fabs(double(v.x)) < 1e-15 && std::fabs(double(v.y)) < 1e-15))
    cosA = std::max(-1.0f, std::min(1.0f, v.x / std::sqrt(s)));
  // Rounding can push the quotient just above 1, where acos returns NaN; the same reason holds for
  // the clamp of cosA.
  const float cosB = std::min(1.0f, std::sqrt(s / s3));
  float alpha = std::acos(cosA), beta = std::acos(cosB);
  // The sign turns v towards the x axis. For v = (0, 1, 0), cosA is 0 and alpha becomes minus a
  // quarter turn, sinA is -1, and the rotation below sends v to (1, 0, 0).
  if (v.y > 0) alpha = -alpha;
  if (v.z > 0) beta = -beta;
  const float sinA = std::sin(alpha), sinB = std::sin(beta);
  const Resolution res = img.GetResolution();
  const float rx = res.GetX(), ry = res.GetY(), rz = res.GetZ();
  const Vector3d<float> m(float(center.x) / rx, float(center.y) / ry, float(center.z) / rz);

  // The axis is a physical direction, so voxels are scaled to physical units before any rotation.
  // The order is fixed: scale, move the centre to the origin, rotate v onto x, apply the symmetry,
  // then undo the rotations, the shift and the scale in reverse order.
  Matrix4 M = Matrix4::Diagonal(1 / rx, 1 / ry, 1 / rz);
  MultiplyFromLeft(M, Matrix4::Rows({1, 0, 0, -m.x, 0, 1, 0, -m.y, 0, 0, 1, -m.z}));
  MultiplyFromLeft(M, Matrix4::Rows({cosA, -sinA, 0, 0, sinA, cosA, 0, 0, 0, 0, 1, 0}));
  MultiplyFromLeft(M, Matrix4::Rows({cosB, 0, -sinB, 0, 0, 1, 0, 0, sinB, 0, cosB, 0}));
  // With v on the x axis, mode P negates x, a mirror in the plane through the centre perpendicular
  // to v. Another mode negates y and z, which is a half turn about v.
  MultiplyFromLeft(M, mode == 'P' ? Matrix4::Diagonal(-1, 1, 1) : Matrix4::Diagonal(1, -1, -1));
  MultiplyFromLeft(M, Matrix4::Rows({cosB, 0, sinB, 0, 0, 1, 0, 0, -sinB, 0, cosB, 0}));
  MultiplyFromLeft(M, Matrix4::Rows({cosA, sinA, 0, 0, -sinA, cosA, 0, 0, 0, 0, 1, 0}));
  MultiplyFromLeft(M, Matrix4::Rows({1, 0, 0, m.x, 0, 1, 0, m.y, 0, 0, 1, m.z}));
  MultiplyFromLeft(M, Matrix4::Diagonal(rx, ry, rz));

  std::cout << "In Symmetry... " << std::endl;
  std::cout << "  Center: " << center.x << ", " << center.y << ", " << center.z << std::endl;
  std::cout << "  Alpha: " << alpha << ", beta: " << beta << std::endl;
  std::cout << "  Affine matrix: " << std::endl;
  for (int col = 0; col < 4; ++col) {
    // The outer loop runs over columns, so each printed line is one column of M and the
    // translation appears in the last line.
    for (int row = 0; row < 4; ++row) std::cout << "  " << std::setw(10) << M(row, col);
    std::cout << std::endl;
  }
  bool inRange;
  Vector3d<int> t = TransformVoxel(Vector3d<size_t>(0, 0, 0), M, inRange);
  std::cout << "  transform of 0, 0, 0 point: " << t.x << ", " << t.y << ", " << t.z << std::endl;
  t = TransformVoxel(center, M, inRange);
  std::cout << "  transform of center: " << t.x << ", " << t.y << ", " << t.z << std::endl;
  std::cout << "  calculating symmetry ..." << std::endl;

  // A miss is an object voxel whose image leaves the picture or falls on another label.
  std::uint32_t hits = 0, misses = 0;
  FindBox();
  for (size_t z = boxLo.z; z < boxHi.z; ++z)
    for (size_t y = boxLo.y; y < boxHi.y; ++y)
      for (size_t x = boxLo.x; x < boxHi.x; ++x) {
        if (!(img.GetVoxel(x, y, z) == label)) continue;
        t = TransformVoxel(Vector3d<size_t>(x, y, z), M, inRange);
        if (inRange && img.Include(t) &&
            img.GetVoxel(size_t(t.x), size_t(t.y), size_t(t.z)) == label)
          ++hits;
        else
          ++misses;
      }
  std::cout << "Leaving Symmetry ..." << std::endl << std::endl;
  // This is overlap over union of the object and its transformed copy: both have hits + misses
  // voxels, so the union has hits + 2 * misses. With 8 hits and 2 misses the result is 8 / 12 =
  // 0.67. An object without voxels gives 0 / 0, which is NaN.
  return float(hits) / float(hits + 2 * misses);
}

template <class T>
void Shape<T>::PrincipalSymmetry(float& symmetry1, float& symmetry2, float& symmetry3) {
  if (isPrincipalSymmetry) {
    Cached("PrincipalSymmetry");
    symmetry1 = principalSymmetry1;
    symmetry2 = principalSymmetry2;
    symmetry3 = principalSymmetry3;
    return;
  }
  // Centroid and axes are taken once and shared by the three tests, which mirror the object in the
  // planes perpendicular to its axes.
  const Vector3d<size_t> c = Centroid();
  const PrincipalAxes p = GetPrincipalAxes();
  symmetry1 = Symmetry(p.axis1, c, 'P');
  symmetry2 = Symmetry(p.axis2, c, 'P');
  // A single slice mirrored in its own plane maps onto itself, so the third value is 1 without a
  // scan.
  symmetry3 = is3D ? Symmetry(p.axis3, c, 'P') : 1.0f;
  principalSymmetry1 = symmetry1;
  principalSymmetry2 = symmetry2;
  principalSymmetry3 = symmetry3;
  isPrincipalSymmetry = true;
}

// ---- boundary -----------------------------------------------------------------------------------

namespace {

const char* const kBoundary2dIn3D =
    "Shape::GetBoundary2d: This is 2D version of GetBoundary usable only for one slices images.";
const char* const kBoundary3dIn2D =
    "Shape::GetBoundary3d: This is 3D version of GetBoundary usableonly for images with several "
    "slices.";
const char* const kBoundaryNb =
    "Shape::GetBoundary2d: Boundary of 2D images can be processedonly with nb2D_4 and nb2D_8 "
    "neighbourhoods";
const char* const kTraceStuck =
    "Shape::GetBoundary2d: The contour trace does not return to its start.";
const char* const kPerimeterIn3D =
    "Shape::Perimeter: This is 2D function for one slice images. Try calling Surface.";
const char* const kPerimeterUmIn3D =
    "Shape::PerimeterUm: This is 2D function for one slice images. Try calling SurfaceUm.";
const char* const kCurvatureIn3D = "Shape::Curvature2d: This is 2D function for one slice images.";
const char* const kZeroDistance = "Shape::Curvature2d: distance can NOT be zero ";
const char* const kBSCurvatureIn3D =
    "Shape::BSCurvature2d: This is 2D function for one slice images.";
const char* const kTooShort =
    "Shape::Curvature: Too short boundary,computing curvature doesn't make sense";
const char* const kBendingIn3D =
    "Shape::BendingEnergy2d: This is 2D function for one slice images.";
const char* const kNoFFTLP =
    "LPEnergy2d: you cannot use this function without linking FFTW library.";
const char* const kNoFFTNFD = "NFDs2d: you cannot use this function  without linking FFTW library.";

// v + (dx, dy, dz) when it lies inside img (computed without wrap), in n.
template <class T>
bool Neighbour(const Image3d<T>& img, const Vector3d<size_t>& v, long long dx, long long dy,
               long long dz, Vector3d<size_t>& n) {
  // Signed arithmetic turns 0 - 1 into -1, which the range test rejects; in size_t it would become
  // a huge index. The output n is written only on success.
  const long long x = (long long)v.x + dx, y = (long long)v.y + dy, z = (long long)v.z + dz;
  if (x < 0 || y < 0 || z < 0 || x >= (long long)img.GetSizeX() || y >= (long long)img.GetSizeY() ||
      z >= (long long)img.GetSizeZ())
    return false;
  n = Vector3d<size_t>{size_t(x), size_t(y), size_t(z)};
  return true;
}

// Clockwise steps (y down) from east: all eight neighbours, or the four face neighbours.
const int kSteps8[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
const int kSteps4[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

}  // namespace

template <class T>
std::vector<Vector3d<size_t>> Shape<T>::GetBoundary(const Neighbourhood& nb) {
  if (is3D) {
    std::cout << "GetBoundary: calling 3D version" << std::endl;
    return GetBoundary3d(nb);
  }
  std::cout << "GetBoundary: calling 2D version" << std::endl;
  return GetBoundary2d(nb);
}

template <class T>
std::vector<Vector3d<size_t>> Shape<T>::GetBoundary() {
  // These two defaults are also the neighbourhoods whose boundary is kept, so repeated calls from
  // the perimeter, radius and curvature methods trace the object once.
  return GetBoundary(is3D ? nb3D_6 : nb2D_4);
}

template <class T>
std::vector<Vector3d<size_t>> Shape<T>::GetBoundary2d(const Neighbourhood& nb) {
  if (is3D) throw InternalException(kBoundary2dIn3D);
  const Image3d<T>& img = Img();
  if (img.GetImageSize() == 0) return {};
  // The requested neighbourhood decides which pixels count as interior, and the contour is walked
  // with the other kind of step: nb2D_8 gives face steps only, nb2D_4 allows diagonal ones.
  const bool faces = nb == nb2D_8;
  if (!faces && !(nb == nb2D_4)) throw InternalException(kBoundaryNb);
  // The kept boundary belongs to nb2D_4 alone, so an nb2D_8 request must neither read nor
  // overwrite it.
  const bool cached = !faces;
  if (cached && isBoundary) {
    std::cout << "GetBoundary 2D version... using earlier calculated value(s)" << std::endl;
    return boundary;
  }
  const size_t n = faces ? 4 : 8;
  // After a step d the way back is d + 4 of 8 or d + 2 of 4, and the search resumes one step
  // clockwise of it. After a step east among eight, the way back is west (4) and the search starts
  // at 5, up-left, so the previous pixel is tried last.
  const size_t turnBack = faces ? 3 : 5;
  const int(*steps)[2] = faces ? kSteps4 : kSteps8;
  FindBox();
  if (boxCount == 0) return {};
  // The first object pixel in memory order lies in the box's first row, unless the image was
  // changed behind the object's back; the search never runs past the image.
  size_t first = img.GetIndex(boxLo.x, boxLo.y, 0);
  const size_t end = img.GetSliceSize();
  while (first < end && !(img.GetVoxel(first) == label)) ++first;
  if (first == end) return {};
  const Vector3d<size_t> start(img.GetX(first), img.GetY(first), 0);
  std::vector<Vector3d<size_t>> list{start};
  Vector3d<size_t> cur = start;
  // The start is the first object pixel in memory order, so none of its neighbours to the left or
  // above is in the object. Searching clockwise from east meets the first possible one.
  size_t s = 0;
  // Each (pixel, direction) state can occur once on a trace that ends; more steps mean a cycle.
  // Counted over the slice, as the image may have gained object pixels behind our back.
  const size_t limit = end * n + 1;
  for (size_t step = 0;; ++step) {
    if (step > limit) throw InternalException(kTraceStuck);
    for (size_t j = 0; j < n; ++j) {
      const size_t d = (s + j) % n;
      // Among the n directions the first one that hits an object pixel wins, which keeps the
      // background on the outer side of the walk.
      Vector3d<size_t> next;
      if (!Neighbour(img, cur, steps[d][0], steps[d][1], 0, next) || !(img.GetVoxel(next) == label))
        continue;
      cur = next;
      list.push_back(cur);
      s = (d + turnBack) % n;
      break;
    }
    // An isolated pixel finds no neighbour, so cur is still the start and the trace ends at once.
    if (cur == start) break;
  }
  // The closing return to the start is removed, so callers must join the last point to the first
  // themselves. A single pixel has no such duplicate and stays.
  if (list.size() > 1) list.pop_back();
  if (cached) {
    boundary = list;
    isBoundary = true;
  }
  return list;
}

template <class T>
std::vector<Vector3d<size_t>> Shape<T>::GetBoundary3d(const Neighbourhood& nb) {
  if (!is3D) throw InternalException(kBoundary3dIn2D);
  const Image3d<T>& img = Img();
  // Only the nb3D_6 boundary is kept; other neighbourhoods are scanned again on each call.
  const bool six = nb == nb3D_6;
  if (six && isBoundary) {
    std::cout << "GetBoundary 3D version... using earlier calculated value(s)" << std::endl;
    return boundary;
  }
  FindBox();
  std::vector<Vector3d<size_t>> list;
  if (six) {
    std::cout << "GetBoundary 3D version... using quick calculation of 3D_6 neighbourhood"
              << std::endl;
    const Vector3d<size_t>& size = img.GetSize();
    // An axis of extent 1 has no neighbours, and stepping along it would read another row or leave
    // the image, so it is left out of the comparison.
    const bool ax = size.x > 1, ay = size.y > 1, az = size.z > 1;
    const size_t sx = size.x, sxy = size.x * size.y;
    // With x outermost, this list is sorted by x, then y, then z, whereas the generic scan below
    // sorts by z first. Code that relies on the order has to know which branch ran.
    for (size_t x = boxLo.x; x < boxHi.x; ++x)
      for (size_t y = boxLo.y; y < boxHi.y; ++y)
        for (size_t z = boxLo.z; z < boxHi.z; ++z) {
          const T* v = img.GetVoxelAddr(x, y, z);
          if (!(*v == label)) continue;
          // Off the border every neighbour along an axis of extent above 1 is inside.
          const bool edge = img.OnBorder(x, y, z) || (ay && !(v[sx] == label)) ||
                            (ax && !(v[1] == label)) || (az && !(v[sxy] == label)) ||
                            (ay && !(*(v - sx) == label)) || (ax && !(*(v - 1) == label)) ||
                            (az && !(*(v - sxy) == label));
          if (edge) list.emplace_back(x, y, z);
        }
    boundary = list;
    isBoundary = true;
    return list;
  }
  std::cout << "GetBoundary 3D version... using version for generic neighbourhood" << std::endl;
  // GetWindow yields pointers to the neighbours and the number of consecutive voxels for which
  // they can simply be shifted. Indices only grow during the scan, so the distance from the held
  // voxel is not negative.
  std::vector<const T*> window, held;
  size_t heldIndex = 0, run = 0;
  for (size_t z = boxLo.z; z < boxHi.z; ++z)
    for (size_t y = boxLo.y; y < boxHi.y; ++y)
      for (size_t x = boxLo.x; x < boxHi.x; ++x) {
        const size_t index = img.GetIndex(x, y, z);
        if (!(img.GetVoxel(index) == label)) continue;
        // The held window serves every voxel of its run, moved by the distance.
        if (run > 0 && index - heldIndex < run) {
          window.resize(held.size());
          for (size_t k = 0; k < held.size(); ++k) window[k] = held[k] + (index - heldIndex);
        } else {
          run = GetWindow(img, x, y, z, nb, window);
          held = window;
          heldIndex = index;
        }
        // Fewer pointers than neighbourhood offsets means that part of the neighbourhood lies
        // outside the image, which makes the voxel a boundary voxel without comparing labels.
        bool edge = window.size() < nb.size();
        for (size_t k = 0; !edge && k < window.size(); ++k) edge = !(*window[k] == label);
        if (edge) list.emplace_back(x, y, z);
      }
  return list;
}

NetBoundaryNode::NetBoundaryNode() = default;
NetBoundaryNode::NetBoundaryNode(const NetBoundaryNode& other) = default;
NetBoundaryNode::~NetBoundaryNode() = default;
NetBoundaryNode& NetBoundaryNode::operator=(const NetBoundaryNode& other) = default;

template <class T>
NetBoundaryMap Shape<T>::NetBoundary3d() {
  const std::vector<Vector3d<size_t>> b = GetBoundary();
  const Image3d<T>& img = Img();
  NetBoundaryMap net;
  // All nodes go in before any link is made; otherwise a find for a voxel inserted later would
  // miss it.
  for (const auto& v : b) net.emplace(v, NetBoundaryNode());
  for (auto& entry : net) {
    const Vector3d<size_t>& v = entry.first;
    for (const Vector3d<int>& o : nb3D_18.offset) {
      Vector3d<size_t> n;
      if (!Neighbour(img, v, o.x, o.y, o.z, n) || !(img.GetVoxel(n) == label)) continue;
      const auto it = net.find(n);
      // Links point at entries of this very map, so they hold only while the map and its entries
      // live. A copy of the map would carry links into the original.
      if (it != net.end()) entry.second.links.push_back(&*it);
    }
  }
  return net;
}

// ---- perimeter and surface ----------------------------------------------------------------------

std::array<float, 64> SurfaceFaceWeights(const Resolution& resolution) {
  // These are the physical edge lengths of one voxel, the inverse of its resolution.
  const float p[3] = {1.0f / resolution.GetX(), 1.0f / resolution.GetY(), 1.0f / resolution.GetZ()};
  std::array<float, 64> w{};
  // Bits 0 to 2 of k stand for the neighbours at -x, -y and -z, bits 3 to 5 for those at +x, +y
  // and +z. For k = 9, bits 0 and 3 are set and the counts are 2, 0, 0.
  for (int k = 0; k < 64; ++k) {
    int count[3];
    for (int a = 0; a < 3; ++a) count[a] = ((k >> a) & 1) + ((k >> (a + 3)) & 1);
    // Axes sorted by their neighbour count, most first: A, B, C.
    int order[3] = {0, 1, 2};
    // Sorting reduces the 64 patterns to ten combinations of counts. The stable sort keeps x
    // before y before z on ties, so the formulas see the edges in a fixed order.
    std::stable_sort(order, order + 3, [&count](int a, int b) { return count[a] > count[b]; });
    const float pA = p[order[0]], pB = p[order[1]], pC = p[order[2]];
    const int cA = count[order[0]], cB = count[order[1]], cC = count[order[2]];
    // The combination 2, 2, 2 matches no branch and keeps weight 0, because a voxel with all six
    // neighbours shows no surface.
    float weight = 0;
    if (cA == 0) {
      // A voxel without neighbours shows its whole box: a unit cube gives 2 * 3 = 6.
      weight = 2 * (p[0] * p[1] + p[0] * p[2] + p[1] * p[2]);
    } else if (cA == 1 && cB == 0) {
      weight = std::sqrt(pA * pA + (pC / 2) * (pC / 2)) * pB +
               std::sqrt(pA * pA + (pB / 2) * (pB / 2)) * pC;
    } else if (cA == 2 && cB == 0) {
      // The side of an elliptic cylinder of length pA (Ramanujan's perimeter).
      weight = float(double(pA) * 3.14159 * double(3 * (pB + pC) / 4 - std::sqrt(pB * pC) / 2));
    } else if (cA == 1 && cB == 1 && cC == 0) {
      // Neighbours on two different axes are treated as a corner cut by a slanted face, whose
      // width is the diagonal of the two edges.
      weight = std::sqrt(pA * pA + pB * pB) * pC;
    } else if (cA == 2 && cB == 1 && cC == 0) {
      weight = 2 * pA * std::sqrt(pB * pB + (pC / 2) * (pC / 2));
    } else if (cA == 1 && cB == 1 && cC == 1) {
      const float a = std::sqrt(p[0] * p[0] + p[1] * p[1]);
      const float b = std::sqrt(p[0] * p[0] + p[2] * p[2]);
      const float c = std::sqrt(p[1] * p[1] + p[2] * p[2]);
      const float h = (a + b + c) / 2;
      // Heron's formula gives the area of the triangle formed by the three face diagonals, and it
      // is taken twice. For unit edges that is 2 * 0.866 = 1.73.
      weight = 2 * std::sqrt(h * (h - a) * (h - b) * (h - c));
    } else if (cA == 2 && cB == 2 && cC == 0) {
      weight = 2 * pA * pB;
    } else if (cA == 2 && cB == 1 && cC == 1) {
      weight = pA * std::sqrt(pB * pB + pC * pC);
    } else if (cA == 2 && cB == 2 && cC == 1) {
      // Only one side is open, so the weight is the area of that flat face. The case 2, 2, 0 above
      // is a sheet one voxel thick and counts both faces.
      weight = pA * pB;
    }
    w[k] = weight;
  }
  return w;
}

template <class T>
size_t Shape<T>::Perimeter(const Neighbourhood& nb) {
  if (is3D) throw InternalException(kPerimeterIn3D);
  // The result is a number of boundary pixels, so a diagonal step counts as much as a straight
  // one; PerimeterUm measures lengths instead.
  return GetBoundary(nb).size();
}

template <class T>
size_t Shape<T>::Surface(const Neighbourhood& nb) {
  if (is3D) return GetBoundary(nb).size();
  return Perimeter(nb);
}

template <class T>
size_t Shape<T>::Surface() {
  return GetBoundary().size();
}

template <class T>
float Shape<T>::PerimeterUm() {
  if (is3D) throw InternalException(kPerimeterUmIn3D);
  if (isPerimeterSurfaceUm) {
    std::cout << "SurfaceUm 2D version (perimeter) ... using earlier calculated value(s)"
              << std::endl;
    return perimeterSurfaceUm;
  }
  const Image3d<T>& img = Img();
  if (img.GetImageSize() == 0) return 0;
  const Resolution res = img.GetResolution();
  const float px = 1.0f / res.GetX(), py = 1.0f / res.GetY();
  const float diagonal = std::sqrt(px * px + py * py);
  // The contour joins pixel centres, and this start value makes up for the half pixel outside
  // them. A 3 x 3 square of unit pixels has 8 unit steps, and 8 + 4 = 12 is its true outline.
  float length = 2 * px + 2 * py;
  const std::vector<Vector3d<size_t>> c = GetBoundary();
  if (c.empty()) return 0;
  // A single pixel has no steps, so the start value, its own outline, is the whole answer.
  if (c.size() == 1) return length;
  for (size_t i = 0; i < c.size(); ++i) {
    const Vector3d<size_t>& a = c[i];
    // The index wraps so that the step from the last point back to the first is counted;
    // neighbours in the list differ by at most 1 in x and in y.
    const Vector3d<size_t>& b = c[(i + 1) % c.size()];
    if (a.x == b.x)
      length += py;
    else if (a.y == b.y)
      length += px;
    else
      length += diagonal;
  }
  perimeterSurfaceUm = length;
  isPerimeterSurfaceUm = true;
  return length;
}

template <class T>
float Shape<T>::SurfaceUm() {
  if (is3D) {
    std::cout << "SurfaceUm: calling 3D version" << std::endl;
    return SurfaceUm3d();
  }
  std::cout << "SurfaceUm: calling 2D version (perimeter)" << std::endl;
  return PerimeterUm();
}

template <class T>
float Shape<T>::SurfaceUm3d() {
  if (isPerimeterSurfaceUm) {
    std::cout << "SurfaceUm 3D version ... using earlier calculated value(s)" << std::endl;
    return perimeterSurfaceUm;
  }
  const Image3d<T>& img = Img();
  if (img.GetImageSize() == 0) return 0;
  // The weights depend only on the resolution, so they are computed once and then looked up by
  // neighbour pattern.
  const std::array<float, 64> weights = SurfaceFaceWeights(img.GetResolution());
  size_t counters[64] = {0};
  const std::vector<Vector3d<size_t>> b = GetBoundary();
  // The order of these offsets defines the bits of k and has to match the order SurfaceFaceWeights
  // assumes: three negative sides first, then three positive ones.
  const int offsets[6][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Vector3d<size_t>& v : b) {
    int k = 0;
    for (int i = 0; i < 6; ++i) {
      Vector3d<size_t> n;
      if (Neighbour(img, v, offsets[i][0], offsets[i][1], offsets[i][2], n) &&
          img.GetVoxel(n) == label)
        k |= 1 << i;
    }
    ++counters[k];
  }
  std::cout << "SurfaceUm: Number of voxels and voxel surfaces for all 3D-6 neighbourhoods:"
            << std::endl;
  for (int k = 0; k < 64; ++k)
    std::cout << "    " << k << " : " << counters[k] << " : " << weights[k] << std::endl;
  float area = 0;
  // Summing counts times weights adds 64 terms instead of one per voxel, which keeps rounding
  // small. One isolated unit voxel has pattern 0 and gives 6.
  for (int k = 0; k < 64; ++k) area += float(counters[k]) * weights[k];
  // PerimeterUm keeps its length in the same field under the same flag; is3D decides which of the
  // two SurfaceUm asks for.
  perimeterSurfaceUm = area;
  isPerimeterSurfaceUm = true;
  return area;
}

// ---- radius and roundness -----------------------------------------------------------------------

template <class T>
void Shape<T>::Radius(float& minimum, float& maximum, float& mean) {
  const std::vector<Vector3d<size_t>> b = GetBoundary();
  const Vector3d<size_t> cv = Centroid();
  // Radii are measured from the rounded centroid to the centres of boundary voxels, so a single
  // voxel gets 0 for all three.
  const Vector3d<float> c(float(cv.x), float(cv.y), float(cv.z));
  const Resolution res = Img().GetResolution();
  const float sx = 1.0f / res.GetX(), sy = 1.0f / res.GetY(), sz = 1.0f / res.GetZ();
  // With an empty boundary the minimum stays at this largest float, the maximum is 0 and the mean
  // is 0 / 0, which is NaN.
  minimum = std::numeric_limits<float>::max();
  maximum = 0;
  double sum = 0;
  for (const Vector3d<size_t>& v : b) {
    const float dx = (float(v.x) - c.x) * sx, dy = (float(v.y) - c.y) * sy,
                dz = (float(v.z) - c.z) * sz;
    const float d = std::sqrt((dx * dx + dy * dy) + dz * dz);
    if (d > maximum) maximum = d;
    if (minimum > d) minimum = d;
    sum += d;
  }
  mean = float(sum / double(b.size()));
}

template <class T>
float Shape<T>::Roundness() {
  const float s = SurfaceUm();
  const float v = VolumeUm();
  // In 3D this is 36 * pi * V^2 / S^3, in 2D 4 * pi * A / P^2; both are 1 for an ideal ball or
  // disc. A 3 x 3 square has area 9 and perimeter 12 and gives 113.1 / 144 = 0.785.
  const double e = is3D ? (double(v * v * 36) * 3.14159) / double(s * s * s)
                        : (double(v * 4) * 3.14159) / double(s * s);
  const float ef = float(e);
  // Measured surfaces of digital shapes can come out too small, so the quotient may pass 1 and is
  // cut there.
  return ef > 1 ? 1.0f : ef;
}

// ---- curvature and bending energy ---------------------------------------------------------------

template <class T>
std::vector<float> Shape<T>::Curvature2d(size_t distance) {
  if (is3D) throw InternalException(kCurvatureIn3D);
  if (distance == 0) throw InternalException(kZeroDistance);
  if (distance == curvatureDistance) {
    Cached("Curvature2d");
    return curvature;
  }
  const std::vector<Vector3d<size_t>> p = GetBoundary();
  const size_t n = p.size();
  const size_t quarter = n / 4;
  if (distance > quarter) {
    // Arms longer than a quarter of the contour are shortened, but not below 1: 10 points and
    // distance 5 give 10 / 4 = 2. The value kept with the result is the shortened one.
    distance = quarter > 0 ? quarter : 1;
    std::cout << "Shape::Curvature2d: "
              << "distance is higher than quarter of shape boundary length - "
              << "that's not suitable. I'm setting it for acceptable maximum: " << distance
              << std::endl;
  }
  const Resolution res = Img().GetResolution();
  const float sx = 1.0f / res.GetX(), sy = 1.0f / res.GetY();
  // The coordinates are scaled only when the voxel edges differ, since a common factor would
  // cancel in the cosine.
  const auto at = [&](size_t i) {
    const std::int32_t x = std::int32_t(std::uint32_t(p[i].x));
    const std::int32_t y = std::int32_t(std::uint32_t(p[i].y));
    return isIsometric ? Vector3d<float>(float(x), float(y), 0.f)
                       : Vector3d<float>(float(x) * sx, float(y) * sy, 0.f);
  };
  const size_t d = distance;
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) {
    // Both indices wrap around the closed contour without going below 0: with n = 10, d = 2 and i
    // = 1 the earlier point is 1 + 10 - 2 = 9.
    const Vector3d<float> a = at(i), b = at(i < d ? i + n - d : i - d), c = at((i + d) % n);
    const float ux = b.x - a.x, uy = b.y - a.y, vx = c.x - a.x, vy = c.y - a.y;
    const float lu = std::sqrt(ux * ux + uy * uy), lv = std::sqrt(vx * vx + vy * vy);
    // The value is the cosine of the angle between the arms to the points d before and d after: -1
    // on a straight stretch, 0 at a right angle, 1 where the contour folds back. An arm of length
    // 0 also reads 1.
    values[i] = (lu == 0 || lv == 0) ? 1.0f : (ux * vx + uy * vy) / (lu * lv);
  }
  curvature = values;
  curvatureDistance = d;
  return values;
}

template <class T>
std::vector<float> Shape<T>::BSCurvature2d() {
  if (is3D) throw InternalException(kBSCurvatureIn3D);
  const std::vector<Vector3d<size_t>> p = GetBoundary();
  const size_t n = p.size();
  // The formulas use points i - 2 to i + 2, which are distinct only from five points on.
  if (n < 5) throw InternalException(kTooShort);
  if (!isIsometric)
    std::cout << "Warning: You are using BScurvature2d for non isometric image, values won't be "
                 "resolution-precise."
              << std::endl;
  // Coordinates as 32-bit integers; sums of five of them stay far inside 64 bits.
  const auto x = [&](size_t i) { return (long long)std::int32_t(std::uint32_t(p[i % n].x)); };
  const auto y = [&](size_t i) { return (long long)std::int32_t(std::uint32_t(p[i % n].y)); };
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t m2 = i + n - 2, m1 = i + n - 1, p1 = i + 1, p2 = i + 2;
    // The weights are scaled so that equal steps of 1 give (4 + 4 * 2) / 12 = 1, the first
    // derivative along the contour.
    const float dx = float((x(p2) - x(m2)) + 4 * (x(p1) - x(m1))) / 12;
    const float dy = float((y(p2) - y(m2)) + 4 * (y(p1) - y(m1))) / 12;
    // This is half the second derivative: for x = t^2 at t = 0 it gives (4 + 4 + 2 + 2) / 12 = 1,
    // where the second derivative is 2. The factor 2 in k below makes up for it.
    const float ddx = float(x(p2) + x(m2) + 2 * x(m1) + 2 * x(p1) - 6 * x(i)) / 12;
    const float ddy = float(y(p2) + y(m2) + 2 * y(m1) + 2 * y(p1) - 6 * y(i)) / 12;
    const float s = dx * dx + dy * dy;
    // Without a direction the curvature would divide by 0, as can happen at the tip of a thin line
    // where the contour turns back on itself; such points get a fixed high value.
    if (s == 0) {
      values[i] = 10;
      continue;
    }
    // With y downwards and the contour running clockwise, k is positive where the outline is
    // convex and negative in dents: moving east and bending south gives dx > 0 and ddy > 0.
    const float k = 2 * (dx * ddy - dy * ddx) / std::sqrt(s * s * s);
    values[i] = k > 10 ? 8.5f : k;
  }
  return values;
}

template <class T>
double Shape<T>::BendingEnergy2d() {
  if (is3D) throw InternalException(kBendingIn3D);
  if (isBendingEnergy2d) {
    Cached("BendingEnergy2d");
    return bendingEnergy;
  }
  const std::vector<float> k = BSCurvature2d();
  double sum = 0;
  for (float v : k) sum += double(v * v);
  // The mean of the squared curvatures makes contours of different length comparable.
  // BSCurvature2d throws below five points, so the divisor is not 0.
  bendingEnergy = sum / double(k.size());
  isBendingEnergy2d = true;
  return bendingEnergy;
}

template <class T>
float Shape<T>::LPEnergy2d(size_t) {
  // The message goes to the error stream before the throw, so it shows even when a caller swallows
  // the exception; no value is ever returned.
  std::cerr << kNoFFTLP << std::endl;
  throw InternalException(kNoFFTLP);
}

template <class T>
void Shape<T>::NFDs2d(float&, float&) {
  std::cerr << kNoFFTNFD << std::endl;
  throw InternalException(kNoFFTNFD);
}

// The member templates are defined in this source file, so only the label types listed in
// ORMO_SHAPE_TYPES are instantiated for other code to link against.
#define ORMO_INST_SHAPE_(T) template class Shape<T>;
ORMO_SHAPE_TYPES(ORMO_INST_SHAPE_)

}  // namespace ormo
