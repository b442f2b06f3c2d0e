#include "levelset/fls_input_images.h"

#include <cmath>
#include <type_traits>

#include "distance/distance_transform.h"

namespace ormo::fls {

namespace {

// Sizes out as the framed box of in, with in's offset; true for a single-slice (2D) input.
template <class T>
bool MakeFramed(const Image3d<T>& in, Image3d<float>& out) {
  const Vector3d<size_t> s = in.GetSize();
  const bool flat = s.z <= 1;
  out.SetOffset(in.GetOffset());
  out.MakeRoom(s.x + 2, s.y + 2, flat ? 1 : s.z + 2);
  return flat;
}

// Calls f(input value, output voxel) for every input voxel in raster order, the output walked
// by a pointer that skips the frame.
template <class T, class F>
void ForInterior(const Image3d<T>& in, Image3d<float>& out, bool flat, F f) {
  const Vector3d<size_t> s = in.GetSize();
  const T* src = in.begin();
  float* dst = out.begin() + (flat ? 0 : out.GetSliceSize()) + out.GetSizeX() + 1;
  for (size_t z = 0; z < s.z; ++z, dst += 2 * out.GetSizeX()) {
    for (size_t y = 0; y < s.y; ++y, dst += 2) {
      for (size_t x = 0; x < s.x; ++x) f(*src++, *dst++);
    }
  }
}

// A copy of in when it is out itself (only possible for float).
template <class T>
const Image3d<T>& Source(const Image3d<T>& in, const Image3d<float>& out, Image3d<T>& copy) {
  if constexpr (std::is_same_v<T, float>) {
    if (&in == &out) {
      copy = in;
      return copy;
    }
  }
  return in;
}

// a - b in the input type's arithmetic (integers promoted to int), as float.
template <class T>
float Difference(T a, T b) {
  if constexpr (std::is_integral_v<T>)
    return static_cast<float>(static_cast<int>(a) - static_cast<int>(b));
  else
    return static_cast<float>(a - b);
}

}  // namespace

template <class T>
void GradientMagnitudeImage(const Image3d<T>& input, Image3d<float>& out) {
  const size_t sx = input.GetSizeX(), sy = input.GetSizeY(), sz = input.GetSizeZ();
  if (sx < 2 || sy < 2 || sz < 1)
    throw InternalException(
        "GradientMagnitudeImage: the image needs at least two voxels along x and y.");
  Image3d<T> copy;
  const Image3d<T>& in = Source(input, out, copy);
  const bool flat = sz == 1;
  const Vector3d<float> res = in.GetResolution().GetRes();
  const float wx = 0.25f * res.x * res.x, wy = 0.25f * res.y * res.y,
              wz = 0.25f * res.z * res.z;
  out.SetResolution(in.GetResolution());
  MakeFramed(in, out);
  const T* v = in.begin();
  const size_t slice = sx * sy;
  auto at = [&](size_t k) { return static_cast<float>(v[k]); };
  float* o = out.begin() + (flat ? 0 : out.GetSliceSize()) + out.GetSizeX() + 1;
  size_t i = 0;
  for (size_t z = 0; z < sz; ++z, o += 2 * out.GetSizeX()) {
    // Steps to the neighbours, 0 where the image is extended by its border voxel.
    const size_t zb = z > 0 ? slice : 0, zf = z + 1 < sz ? slice : 0;
    for (size_t y = 0; y < sy; ++y, o += 2) {
      const size_t yb = y > 0 ? sx : 0, yf = y + 1 < sy ? sx : 0;
      for (size_t x = 0; x < sx; ++x, ++i, ++o) {
        const size_t xb = x > 0 ? 1 : 0, xf = x + 1 < sx ? 1 : 0;
        const float dx = at(i + xf) - at(i - xb);
        const float dy = at(i + yf) - at(i - yb);
        float sum = wx * dx * dx + wy * dy * dy;
        if (!flat) {
          const float dz = at(i + zf) - at(i - zb);
          sum += wz * dz * dz;
        }
        *o = std::sqrt(sum);
      }
    }
  }
  NeumannBoundary<float>(out, true);
}

template <class T>
void NeumannBoundary(Image3d<T>& img, bool mirror) {
  const size_t a = mirror ? 2 : 1;
  const size_t W = img.GetSizeX(), H = img.GetSizeY(), D = img.GetSizeZ();
  if (W < a + 2 || H < a + 2 || D == 0 || (D > 1 && D < a + 2))
    throw InternalException("NeumannBoundary: the image is too small for its frame.");
  T* v = img.begin();
  const size_t S = W * H;
  auto slice = [&](size_t z) {
    T* s = v + z * S;
    for (size_t x = 1; x + 1 < W; ++x) {
      s[x] = s[x + W * a];
      s[x + W * (H - 1)] = s[x + W * (H - 1 - a)];
    }
    for (size_t y = 0; y < H; ++y) {
      s[W * y] = s[a + W * y];
      s[W - 1 + W * y] = s[W - 1 - a + W * y];
    }
  };
  if (D == 1) {
    slice(0);
    return;
  }
  for (size_t z = 1; z + 1 < D; ++z) slice(z);
  for (size_t k = 0; k < S; ++k) {
    v[k] = v[k + S * a];
    v[k + S * (D - 1)] = v[k + S * (D - 1 - a)];
  }
}

template <class T>
void RegionSpeedImage(const Image3d<T>& input, Image3d<float>& out) {
  Image3d<T> copy;
  const Image3d<T>& in = Source(input, out, copy);
  T lo = T(), hi = T();
  in.GetRange(lo, hi);
  out.SetResolution(in.GetResolution());
  const bool flat = MakeFramed(in, out);
  if (in.IsEmpty() || lo == hi) {
    out.SetAllVoxels(1.0f);
    return;
  }
  out.SetBorderVoxels(0.0f);
  const float range = Difference(hi, lo);
  if (std::is_same_v<T, double> || !std::isfinite(range)) {
    // A range beyond float (any double range, or a float range wider than FLT_MAX) would
    // overflow the float difference to inf and give NaN: ratio in double, both terms halved
    // where even the double difference overflows.
    const double l = lo, h = std::isfinite(double(hi) - l) ? 1.0 : 0.5;
    const double scale = 1.0 / (h * double(hi) - h * l);
    ForInterior(in, out, flat, [&](const T& v, float& o) {
      o = static_cast<float>((h * double(v) - h * l) * scale);
    });
  } else {
    const float scale = 1.0f / range;
    ForInterior(in, out, flat, [&](const T& v, float& o) { o = Difference(v, lo) * scale; });
  }
}

template <class T>
void VarInflationForceField(const Image3d<T>& input, T value, Image3d<float>& out) {
  Image3d<T> copy;
  const Image3d<T>& in = Source(input, out, copy);
  out.SetResolution(Resolution(1, 1, 1));
  const bool flat = MakeFramed(in, out);
  if (in.IsEmpty()) {
    out.SetAllVoxels(0.0f);
    return;
  }
  out.SetBorderVoxels(0.0f);
  ForInterior(in, out, flat, [&](const T& v, float& o) { o = v == value ? 1.0f : 0.0f; });
  HybridSaito<float>(out, 0, 1.0f, false);
}

#define ORMO_INST_FLS_INPUT_IMAGES_(T)                                            \
  template void GradientMagnitudeImage(const Image3d<T>&, Image3d<float>&);       \
  template void NeumannBoundary(Image3d<T>&, bool);                               \
  template void RegionSpeedImage(const Image3d<T>&, Image3d<float>&);             \
  template void VarInflationForceField(const Image3d<T>&, T, Image3d<float>&);
ORMO_FLS_INPUT_IMAGE_TYPES(ORMO_INST_FLS_INPUT_IMAGES_)

}  // namespace ormo::fls
