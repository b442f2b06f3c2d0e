/*
 * Corrects a colour channel's displacement with a polynomial model: each output voxel reads the
 * input at its own position minus the modelled displacement, and becomes 0 if that lies outside
 * the image. MapVoxel is the shared step, used with sign -1 to fill the output and with +1 to push
 * the image's faces inward and so find the window to cut to. Colour images are split into three
 * channels, corrected separately and cut to the window common to all. A single slice uses the 2D
 * model, which ignores the z coefficients. Sizes must be non-zero before the window is computed.
 */
#include "correction/chromatic_aberration.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "conversions.h"
#include "exceptions.h"
#include "voi.h"

namespace ormo {

namespace {

const char* const kEmpty = "Input image is empty!";
// Thrown when cutting is requested and the lower bound of the window passes the upper one on some
// axis.
const char* const kNoValidVoxel =
    "CorrectChromaticAberration: the correction leaves no valid voxel.";

Vector3d<double> Widen(const Vector3d<float>& v) { return Vector3d<double>(v.x, v.y, v.z); }

// The displacement at the absolute position c (microns); z only in 3D.
Vector3d<double> Displacement(const ChromAberParams& p, const Vector3d<double>& c, bool in3d) {
  // The coefficients give a shift, not a new position: coefX = {0.01, 0, -1} at c.x = 200 yields 2
  // - 1 = 1 micron. No term uses c.z, so every slice is displaced alike.
  Vector3d<double> d;
  d.x = p.coefX[0] * c.x + p.coefX[1] * c.y + p.coefX[2];
  d.y = p.coefY[0] * c.x + p.coefY[1] * c.y + p.coefY[2];
  d.z = in3d ? p.coefZ[0] * c.x * c.x + p.coefZ[1] * c.y * c.y + p.coefZ[2] * c.x * c.y +
                   p.coefZ[3] * c.x + p.coefZ[4] * c.y + p.coefZ[5]
             : 0.0;
  return d;
}

// The voxel of the position p (microns from the image origin): p in float times the resolution,
// truncated toward zero. False when a component is NaN or beyond the int range: such a position
// lies outside every image.
bool ToVoxel(const Vector3d<double>& p, const Vector3d<float>& res, Vector3d<double>& voxel) {
  const float v[3] = {static_cast<float>(p.x) * res.x, static_cast<float>(p.y) * res.y,
                      static_cast<float>(p.z) * res.z};
  // Tested before the cast, because converting NaN or an out-of-range float to int is undefined.
  // The negated form catches NaN, for which both comparisons are false. The upper bound is strict
  // since 2^31 itself does not fit.
  for (float c : v)
    if (!(c >= -2147483648.0f && c < 2147483648.0f)) return false;
  // The result is a whole number: 2.6 becomes 2, and -0.6 becomes 0, which Inside accepts.
  voxel = Vector3d<double>(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]));
  return true;
}

bool Inside(const Vector3d<double>& v, const Vector3d<size_t>& size, bool in3d) {
  return v.x >= 0 && v.x <= double(size.x) - 1 && v.y >= 0 && v.y <= double(size.y) - 1 &&
         (!in3d || (v.z >= 0 && v.z <= double(size.z) - 1));
}

// Voxel (x, y, z) pushed (sign +1) or pulled (sign -1) through the model, as a voxel position;
// false when it leaves the image.
bool MapVoxel(size_t x, size_t y, size_t z, const Vector3d<double>& offset, const Resolution& r,
              const Vector3d<size_t>& size, const ChromAberParams& p, bool in3d, double sign,
              Vector3d<double>& voxel) {
  // The model is evaluated at the absolute position, offset included, but the shift is applied to
  // the position relative to the image origin, which is what ToVoxel expects. Both signs use the
  // displacement at the starting voxel.
  const Vector3d<double> coord = Widen(PixelsToMicrons(Vector3d<size_t>(x, y, z), r));
  const Vector3d<double> d = Displacement(p, coord + offset, in3d);
  const Vector3d<double> moved(coord.x + sign * d.x, coord.y + sign * d.y, coord.z + sign * d.z);
  return ToVoxel(moved, r.GetRes(), voxel) && Inside(voxel, size, in3d);
}

// The window worker: pushes the border of each face through the model and moves the face's bound
// inward to the innermost mapped voxel inside the image.
void CuttingWindow(const Vector3d<float>& offset, const Resolution& r, const Vector3d<size_t>& size,
                   const ChromAberParams& p, Vector3d<size_t>& minimum, Vector3d<size_t>& maximum) {
  const bool in3d = size.z != 1;
  if (in3d ? p.IsIdentity3D() : p.IsIdentity2D()) {
    minimum = Vector3d<size_t>(0);
    maximum = Vector3d<size_t>(size.x - 1, size.y - 1, size.z - 1);
    return;
  }
  const Vector3d<double> off = Widen(offset);
  // The bounds start at the full image and only move inward. If every voxel moves by +2 in an
  // image 10 wide, the low face lands on 2 and raises lo, while the high face lands on 11, is
  // skipped, and hi stays 9.
  Vector3d<double> lo(0.0), hi(double(size.x) - 1, double(size.y) - 1, double(size.z) - 1);
  Vector3d<double> v;
  // One face: the voxels with coordinate `fixed` on `axis`, the other two axes running (the
  // higher-numbered one outer); raises lo or lowers hi on that axis.
  auto face = [&](int axis, size_t fixed, bool raise) {
    // The running axes are y and z for axis 0, x and z for axis 1, x and y for axis 2, so q gets
    // all three components.
    const int a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;  // inner, outer
    const size_t na = size[a], nb = in3d ? size[b] : 1;
    for (size_t j = 0; j < nb; ++j)
      for (size_t i = 0; i < na; ++i) {
        Vector3d<size_t> q;
        q[axis] = fixed;
        q[a] = i;
        q[b] = j;
        if (!MapVoxel(q.x, q.y, q.z, off, r, size, p, in3d, +1.0, v)) continue;
        if (raise ? v[axis] > lo[axis] : v[axis] < hi[axis]) (raise ? lo : hi)[axis] = v[axis];
      }
  };
  if (in3d) {
    face(2, 0, true);
    face(2, size.z - 1, false);
  }
  face(1, 0, true);
  face(1, size.y - 1, false);
  face(0, 0, true);
  face(0, size.x - 1, false);
  // Mapped positions are whole and within the image, so the conversions cannot go negative. The
  // lower bound may still exceed the upper one; callers have to check.
  minimum = Vector3d<size_t>(size_t(std::ceil(lo.x)), size_t(std::ceil(lo.y)),
                             in3d ? size_t(std::ceil(lo.z)) : 0);
  maximum = Vector3d<size_t>(size_t(std::floor(hi.x)), size_t(std::floor(hi.y)),
                             in3d ? size_t(std::floor(hi.z)) : size.z - 1);
}

void RefuseEmpty(const Vector3d<size_t>& size) {
  if (size.x * size.y * size.z == 0) throw InternalException(kEmpty);
}

// Checked before a window is sized, since maximum - minimum is unsigned and would wrap for a lower
// bound of 5 and an upper one of 3.
bool Inverted(const Vector3d<size_t>& minimum, const Vector3d<size_t>& maximum) {
  return minimum.x > maximum.x || minimum.y > maximum.y || minimum.z > maximum.z;
}

// a + f (b - a); at f = 0 the value a itself, so that infinite voxels carry over.
inline double Blend(double a, double b, double f) { return f == 0 ? a : a + f * (b - a); }

template <class T>
double InterpolateBilinear(const Image3d<T>& img, double x, double y) {
  // Positions must lie in [0, size - 1] so that the ceiling stays in the image. MapVoxel delivers
  // whole numbers, for which floor and ceiling coincide and the fractions are 0.
  const size_t x0 = size_t(std::floor(x)), x1 = size_t(std::ceil(x));
  const size_t y0 = size_t(std::floor(y)), y1 = size_t(std::ceil(y));
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  const double a = Blend(double(img.GetVoxel(x0, y0, 0)), double(img.GetVoxel(x1, y0, 0)), fx);
  const double b = Blend(double(img.GetVoxel(x0, y1, 0)), double(img.GetVoxel(x1, y1, 0)), fx);
  return Blend(a, b, fy);
}

template <class T>
double InterpolateTrilinear(const Image3d<T>& img, double x, double y, double z) {
  const size_t x0 = size_t(std::floor(x)), x1 = size_t(std::ceil(x));
  const size_t y0 = size_t(std::floor(y)), y1 = size_t(std::ceil(y));
  const size_t z0 = size_t(std::floor(z)), z1 = size_t(std::ceil(z));
  const double fx = x - std::floor(x), fy = y - std::floor(y), fz = z - std::floor(z);
  auto v = [&](size_t a, size_t b, size_t c) { return double(img.GetVoxel(a, b, c)); };
  // Eight corners shrink to four along x, then to two along y and one along z.
  const double y0z0 = Blend(v(x0, y0, z0), v(x1, y0, z0), fx);
  const double y1z0 = Blend(v(x0, y1, z0), v(x1, y1, z0), fx);
  const double y0z1 = Blend(v(x0, y0, z1), v(x1, y0, z1), fx);
  const double y1z1 = Blend(v(x0, y1, z1), v(x1, y1, z1), fx);
  return Blend(Blend(y0z0, y1z0, fy), Blend(y0z1, y1z1, fy), fz);
}

// Integer types: saturated, then rounded half up through float; float as it is.
template <class T>
T Store(double s) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(s);
  } else {
    const double top = std::numeric_limits<T>::max();
    if (s > top) return std::numeric_limits<T>::max();
    // Written as a negation so that NaN becomes 0 along with negative values.
    if (!(s >= 0)) return 0;
    // The cast truncates, so 7.4 becomes 7 and 7.5 becomes 8.
    return static_cast<T>(static_cast<float>(s + 0.5));
  }
}

// One channel, 2D for a single slice, else 3D.
template <class T>
void CorrectChannel(const Image3d<T>& in, Image3d<T>& out, const ChromAberParams& p) {
  const Vector3d<size_t> size = in.GetSize();
  const bool in3d = size.z != 1;
  // An identity model copies the image, skipping the position arithmetic and its float rounding.
  if (in3d ? p.IsIdentity3D() : p.IsIdentity2D()) {
    out = in;
    return;
  }
  const Vector3d<double> offset = Widen(in.GetOffset());
  const Resolution r = in.GetResolution();
  out.CopyImageProperties(in);
  Vector3d<double> v;
  for (size_t z = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y)
      for (size_t x = 0; x < size.x; ++x) {
        // Stays 0 when the source position falls outside the image.
        double s = 0;
        if (MapVoxel(x, y, z, offset, r, size, p, in3d, -1.0, v))
          s = in3d ? InterpolateTrilinear(in, v.x, v.y, v.z) : InterpolateBilinear(in, v.x, v.y);
        out.SetVoxel(x, y, z, Store<T>(s));
      }
}

// Gives out the resolution of in, the offset of the window's first voxel and the window's size.
template <class T, class U>
void SizeForWindow(const Image3d<U>& in, Image3d<T>& out, const Vector3d<size_t>& minimum,
                   const Vector3d<size_t>& maximum) {
  out.SetResolution(in.GetResolution());
  // Moving the offset by the cut margin keeps every remaining voxel at its absolute position.
  out.SetOffset(in.GetOffset() + PixelsToMicrons(minimum, in.GetResolution()));
  // Both bounds are inclusive: 2 to 9 makes 8 voxels.
  out.MakeRoom(maximum - minimum + Vector3d<size_t>(1));
}

}  // namespace

// All zeros is the identity because the model describes a displacement.
void ChromAberParams::SetIdentity() {
  for (int i = 0; i < 3; ++i) coefX[i] = coefY[i] = 0.0;
  for (double& c : coefZ) c = 0.0;
}

// Leaves coefZ out, so a single slice counts as uncorrected whatever its z coefficients are. A NaN
// coefficient differs from 0 and makes the model a non-identity.
bool ChromAberParams::IsIdentity2D() const {
  for (int i = 0; i < 3; ++i)
    if (coefX[i] != 0.0) return false;
  for (int i = 0; i < 3; ++i)
    if (coefY[i] != 0.0) return false;
  return true;
}

bool ChromAberParams::IsIdentity3D() const {
  if (!IsIdentity2D()) return false;
  for (double c : coefZ)
    if (c != 0.0) return false;
  return true;
}

// Does not throw for an inverted window; the caller must compare minimum with maximum.
void GetCuttingPosition(const Vector3d<float>& offset, const Resolution& resolution,
                        const Vector3d<size_t>& size, const ChromAberParams& params,
                        Vector3d<size_t>& minimum, Vector3d<size_t>& maximum) {
  RefuseEmpty(size);
  CuttingWindow(offset, resolution, size, params, minimum, maximum);
}

void GetCuttingPosition(const Vector3d<float>& offset, const Resolution& resolution,
                        const Vector3d<size_t>& size, const ChromAberParams& red,
                        const ChromAberParams& green, const ChromAberParams& blue,
                        Vector3d<size_t>& minimum, Vector3d<size_t>& maximum) {
  RefuseEmpty(size);
  Vector3d<size_t> lo[3], hi[3];
  CuttingWindow(offset, resolution, size, red, lo[0], hi[0]);
  CuttingWindow(offset, resolution, size, green, lo[1], hi[1]);
  CuttingWindow(offset, resolution, size, blue, lo[2], hi[2]);
  // The intersection of the three windows: 2 to 9 and 0 to 7 leave 2 to 7. It can be inverted even
  // when each window alone is not.
  minimum = max(max(lo[0], lo[1]), lo[2]);
  maximum = min(min(hi[0], hi[1]), hi[2]);
}

template <class T>
void CorrectChromaticAberration(const Image3d<T>& input, Image3d<T>& output,
                                const ChromAberParams& params, bool cut) {
  if (input.IsEmpty()) throw InternalException(kEmpty);
  // Every output voxel reads other input voxels: an output that is the input works from a copy.
  Image3d<T> copy;
  if (&input == &output) {
    copy = input;
    copy.SetDescription(input.GetDescription());
  }
  const Image3d<T>& in = &input == &output ? copy : input;
  CorrectChannel(in, output, params);
  if (!cut) return;
  Vector3d<size_t> minimum(0), maximum(0);
  CuttingWindow(in.GetOffset(), in.GetResolution(), in.GetSize(), params, minimum, maximum);
  // By now output already holds the uncut corrected image, and keeps it if this throws.
  if (Inverted(minimum, maximum)) throw InternalException(kNoValidVoxel);
  // A separate image, because output is still the source of the copy below.
  Image3d<T> tmp;
  SizeForWindow(in, tmp, minimum, maximum);
  for (size_t z = minimum.z; z <= maximum.z; ++z)
    for (size_t y = minimum.y; y <= maximum.y; ++y)
      for (size_t x = minimum.x; x <= maximum.x; ++x)
        tmp.SetVoxel(x - minimum.x, y - minimum.y, z - minimum.z, output.GetVoxel(x, y, z));
  output = tmp;
}

template <class T>
void CorrectChromaticAberration(const Image3d<RGB_generic<T>>& input,
                                Image3d<RGB_generic<T>>& output, const ChromAberParams& red,
                                const ChromAberParams& green, const ChromAberParams& blue,
                                bool cut) {
  if (input.IsEmpty()) throw InternalException(kEmpty);
  // The channels are images of their own, so output may be the same object as input without a
  // further copy.
  Image3d<T> redIn, greenIn, blueIn, redOut, greenOut, blueOut;
  RGBtoGray(input, redIn, greenIn, blueIn);
  CorrectChannel(redIn, redOut, red);
  CorrectChannel(greenIn, greenOut, green);
  CorrectChannel(blueIn, blueOut, blue);
  if (!cut) {
    GrayToRGB(redOut, greenOut, blueOut, output);
    return;
  }
  Vector3d<size_t> minimum(0), maximum(0);
  GetCuttingPosition(redIn.GetOffset(), redIn.GetResolution(), redIn.GetSize(), red, green, blue,
                     minimum, maximum);
  // Unlike in the single-channel version, output has not been written yet when this throws.
  if (Inverted(minimum, maximum)) throw InternalException(kNoValidVoxel);
  SizeForWindow(redIn, output, minimum, maximum);
  for (size_t z = minimum.z; z <= maximum.z; ++z)
    for (size_t y = minimum.y; y <= maximum.y; ++y)
      for (size_t x = minimum.x; x <= maximum.x; ++x) {
        RGB_generic<T> value;
        value.r = redOut.GetVoxel(x, y, z);
        value.g = greenOut.GetVoxel(x, y, z);
        value.b = blueOut.GetVoxel(x, y, z);
        output.SetVoxel(x - minimum.x, y - minimum.y, z - minimum.z, value);
      }
}

#define ORMO_INSTANTIATE_CHROMATIC_GREY_(T)                                           \
  template void CorrectChromaticAberration(const Image3d<T>&, Image3d<T>&,            \
                                           const ChromAberParams&, bool);
// T is the channel type here; the macro wraps it in RGB_generic itself.
#define ORMO_INSTANTIATE_CHROMATIC_COLOUR_(T)                                         \
  template void CorrectChromaticAberration(const Image3d<RGB_generic<T>>&,            \
                                           Image3d<RGB_generic<T>>&,                  \
                                           const ChromAberParams&, const ChromAberParams&, \
                                           const ChromAberParams&, bool);
ORMO_CHROMATIC_GREY_TYPES(ORMO_INSTANTIATE_CHROMATIC_GREY_)
ORMO_CHROMATIC_COLOUR_TYPES(ORMO_INSTANTIATE_CHROMATIC_COLOUR_)
#undef ORMO_INSTANTIATE_CHROMATIC_GREY_
#undef ORMO_INSTANTIATE_CHROMATIC_COLOUR_

}  // namespace ormo
