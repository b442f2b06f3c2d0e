#include "geometry/resample.h"

#include <cfloat>
#include <cmath>
#include <iostream>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace ormo {

namespace {

// Source index of every output index along one axis: floor(i * n / m), exact in integers.
std::vector<size_t> NearestIndices(size_t n, size_t m) {
  std::vector<size_t> idx(m);
  for (size_t i = 0; i < m; ++i) idx[i] = (n * i) / m;
  return idx;
}

template <class T>
void ResizeKernel(const Image3d<T>& in, Image3d<T>& out) {
  const Vector3d<size_t>& s = out.GetSize();
  const std::vector<size_t> ix = NearestIndices(in.GetSizeX(), s.x);
  const std::vector<size_t> iy = NearestIndices(in.GetSizeY(), s.y);
  const std::vector<size_t> iz = NearestIndices(in.GetSizeZ(), s.z);
  T* dst = out.GetFirstVoxelAddr();
  for (size_t k = 0; k < s.z; ++k)
    for (size_t j = 0; j < s.y; ++j) {
      const T* row = in.GetVoxelAddr(0, iy[j], iz[k]);
      for (size_t i = 0; i < s.x; ++i) *dst++ = row[ix[i]];
    }
}

// Size of an axis after scaling: floor(size * factor + 0.5), the product in single precision,
// the rounding offset in double, then back to single precision and truncated. Sizes are ints
// in the Lanczos passes, so a larger one is refused rather than converted.
int ScaledSize(size_t size, float factor) {
  const float scaled = static_cast<float>(size) * factor;
  const float rounded = static_cast<float>(static_cast<double>(scaled) + 0.5);
  if (!(rounded < 2147483648.0f))
    throw InternalException("lanczos_resample: Sizes must stay below 2^31 voxels per axis.");
  return static_cast<int>(rounded);
}

constexpr double kPi = 3.14159265358979;

double sinc(double x) { return x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

double lanczos_kernel(double x, int a) {
  if (x == 0) return 1.0;
  if (x <= -a || x >= a) return 0.0;
  return sinc(x) * sinc(x / a);
}

// The taps of one pass: for every output index its 2a + 3 clamped source indices and
// normalised weights, computed once per output index and reused for every line.
struct Taps {
  int count = 0;
  std::vector<int> index;
  std::vector<double> weight;
};

Taps MakeTaps(int in_len, int out_len, float f, int a) {
  Taps t;
  t.count = 2 * a + 3;
  t.index.resize(static_cast<size_t>(out_len) * t.count);
  t.weight.resize(static_cast<size_t>(out_len) * t.count);
  const int half = t.count / 2;
  for (int i = 0; i < out_len; ++i) {
    const double c = (1.0 / f - 1.0) / 2.0 + static_cast<double>(static_cast<float>(i) / f);
    const int n = static_cast<int>(std::floor(c));
    const double frac = c - n;
    double sum = 0;
    int* idx = &t.index[static_cast<size_t>(i) * t.count];
    double* w = &t.weight[static_cast<size_t>(i) * t.count];
    for (int p = 0; p < t.count; ++p) {
      w[p] = lanczos_kernel((p - half) - frac, a);
      sum += w[p];
      int s = n + p - half;
      idx[p] = s < 0 ? 0 : (s > in_len - 1 ? in_len - 1 : s);
    }
    for (int p = 0; p < t.count; ++p) w[p] /= sum;
  }
  return t;
}

template <class T>
T FromLanczosSum(double v) {
  if constexpr (std::is_same_v<T, float>) {
    if (std::isnan(v)) return static_cast<float>(v);
    if (v < -FLT_MAX) v = -FLT_MAX;
    if (v > FLT_MAX) v = FLT_MAX;
    return static_cast<float>(v);
  } else {
    constexpr double hi = std::is_same_v<T, bool> ? 1.0 : static_cast<double>(std::numeric_limits<T>::max());
    if (!(v > 0)) v = 0;  // also maps NaN to the lowest value instead of an undefined conversion
    if (v > hi) v = hi;
    const auto r = static_cast<unsigned>(static_cast<float>(v + 0.5));
    if constexpr (std::is_same_v<T, bool>) return r == 1;
    else return static_cast<T>(r);
  }
}

template <class T>
void AllocateImage(Image3d<T>*& p, const char* name, const char* function) {
  try {
    p = new Image3d<T>();
  } catch (const std::bad_alloc&) {
    std::cerr << function << ": unable to allocate memory for '" << name << "'." << std::endl;
    throw InternalException("ORMOLIB: Lack of memory.");
  }
}

}  // namespace

template <class T>
void Resize(const Image3d<T>& in, Image3d<T>& out, const Vector3d<size_t>& size,
            SamplingMode mode) {
  if (mode != NEAREST_NEIGHBOUR)
    throw InternalException("Resize: Only nearest neighbour algorithm implemented");
  if (in.IsEmpty() && size.x * size.y * size.z != 0)
    throw InternalException("Resize: The input image has no voxels.");
  if (&in == &out) {
    const Image3d<T> copy(in);
    Resize(copy, out, size, mode);
    return;
  }
  out.MakeRoom(size);
  if (!out.IsEmpty()) ResizeKernel(in, out);
}

template <class T>
void Resize(const Image3d<T>& in, Image3d<T>& out, size_t x, size_t y, size_t z,
            SamplingMode mode) {
  Resize(in, out, Vector3d<size_t>(x, y, z), mode);
}

template <class T>
void Resample(const Image3d<T>& in, Image3d<T>& out, const Vector3d<size_t>& size,
              SamplingMode mode) {
  // Taken before Resize, which changes in when it is out.
  const Resolution res = in.GetResolution();
  const Vector3d<float> offset = in.GetOffset();
  const Vector3d<size_t> in_size = in.GetSize();
  Resize(in, out, size, mode);
  out.SetOffset(offset);
  if (res.IsDefined())
    out.SetResolution(Resolution(Vector3d<float>(size) / PixelsToMicrons(in_size, res)));
}

template <class T>
void Resample(const Image3d<T>& in, Image3d<T>& out, size_t x, size_t y, size_t z,
              SamplingMode mode) {
  Resample(in, out, Vector3d<size_t>(x, y, z), mode);
}

template <class T>
void ResizeInMicrons(const Image3d<T>& in, Image3d<T>& out, const Vector3d<float>& size,
                     SamplingMode mode) {
  if (mode != NEAREST_NEIGHBOUR)
    throw InternalException("Resize: Only nearest neighbour algorithm implemented");
  const Vector3d<int> voxels = MicronsToVoxels(size, in.GetResolution());
  if (voxels.x < 0 || voxels.y < 0 || voxels.z < 0)
    throw InternalException("ResizeInMicrons: The requested size is negative.");
  Resize(in, out, Vector3d<size_t>(voxels), mode);
}

template <class T>
void ResampleToDesiredResolution(Image3d<T>& img, const Resolution& res, SamplingMode mode) {
  const Vector3d<float> wanted = res.GetRes();
  const Vector3d<float> actual = img.GetResolution().GetRes();
  std::unique_ptr<Image3d<T>> result;
  if (mode == NEAREST_NEIGHBOUR) {
    const Resolution new_res(wanted);
    const Vector3d<size_t>& s = img.GetSize();
    auto axis = [](size_t n, float from, float to) {
      const float v =
          static_cast<float>(static_cast<double>(static_cast<float>(n) / from * to) + 0.5);
      // Truncation to size_t is defined only inside its range; NaN comes from a NaN resolution.
      if (!(v > -1.0f))
        throw InternalException("ResampleToDesiredResolution: The resolutions must be positive.");
      if (!(v < 18446744073709551616.0f))
        throw InternalException("Image3d::MakeRoom: Size overflow.");
      return static_cast<size_t>(v);
    };
    Vector3d<size_t> new_size;
    new_size.z = axis(s.z, actual.z, wanted.z);
    new_size.y = axis(s.y, actual.y, wanted.y);
    new_size.x = axis(s.x, actual.x, wanted.x);
    result = std::make_unique<Image3d<T>>();
    result->MakeRoom(new_size);
    result->SetResolution(new_res);
    Resample(img, *result, new_size.x, new_size.y, new_size.z, NEAREST_NEIGHBOUR);
  } else if (mode == LANCZOS) {
    Image3d<T>* out = nullptr;
    lanczos_resample(&img, out, wanted / actual, 3);
    result.reset(out);
  } else {
    throw InternalException("ResampleToDesiredResolution: Unknown sampling mode.");
  }
  img = *result;
}

template <class T>
void lanczos_resample(const Image3d<T>* in, Image3d<T>*& out, Vector3d<float> f, int a) {
  auto positive = [](float v) { return static_cast<double>(v) > 0; };  // NaN is not positive
  if (!positive(f.x) || !positive(f.y) || !positive(f.z) || a < 1)
    throw InternalException("lanczos_resample: Wrong parameters!");
  if (in->GetSizeX() == 0 || in->GetSizeY() == 0 || in->GetSizeZ() == 0)
    throw InternalException("lanczos_resample: The input image has no voxels.");
  constexpr size_t kMaxAxis = 2147483647;
  if (in->GetSizeX() > kMaxAxis || in->GetSizeY() > kMaxAxis || in->GetSizeZ() > kMaxAxis)
    throw InternalException("lanczos_resample: Sizes must stay below 2^31 voxels per axis.");

  const Vector3d<int> size(in->GetSize());
  const Vector3d<int> new_size(ScaledSize(in->GetSizeX(), f.x), ScaledSize(in->GetSizeY(), f.y),
                               ScaledSize(in->GetSizeZ(), f.z));
  const size_t nx = static_cast<size_t>(new_size.x), ny = static_cast<size_t>(new_size.y),
               nz = static_cast<size_t>(new_size.z);
  const size_t sy = static_cast<size_t>(size.y), sz = static_cast<size_t>(size.z);

  // Each pass runs its innermost loop along memory; every output still sums its taps in tap
  // order, so the result does not depend on the loop order.
  Image3d<float> tmp1;
  tmp1.MakeRoom(nx, sy, sz);
  {
    const Taps t = MakeTaps(size.x, new_size.x, f.x, a);
    for (size_t z = 0; z < sz; ++z)
      for (size_t y = 0; y < sy; ++y) {
        const T* src = in->GetVoxelAddr(0, y, z);
        float* dst = tmp1.GetVoxelAddr(0, y, z);
        for (size_t i = 0; i < nx; ++i) {
          const int* idx = &t.index[i * t.count];
          const double* w = &t.weight[i * t.count];
          double sum = 0;
          for (int p = 0; p < t.count; ++p) sum += static_cast<double>(src[idx[p]]) * w[p];
          dst[i] = static_cast<float>(sum);
        }
      }
  }

  Image3d<float> tmp2;
  tmp2.MakeRoom(nx, ny, sz);
  std::vector<double> acc(nx);
  {
    const Taps t = MakeTaps(size.y, new_size.y, f.y, a);
    for (size_t z = 0; z < sz; ++z)
      for (size_t k = 0; k < ny; ++k) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int p = 0; p < t.count; ++p) {
          const double w = t.weight[k * t.count + p];
          const float* src = tmp1.GetVoxelAddr(0, static_cast<size_t>(t.index[k * t.count + p]), z);
          for (size_t x = 0; x < nx; ++x) acc[x] += static_cast<double>(src[x]) * w;
        }
        float* dst = tmp2.GetVoxelAddr(0, k, z);
        for (size_t x = 0; x < nx; ++x) dst[x] = static_cast<float>(acc[x]);
      }
  }
  tmp1.DisposeData();

  const bool allocated = !out;
  if (allocated) AllocateImage(out, "output", "lanczos_resample");
  try {
    out->MakeRoom(nx, ny, nz);
  } catch (...) {
    // The caller never received the image, so it must not leak.
    if (allocated) {
      delete out;
      out = nullptr;
    }
    throw;
  }
  out->SetOffset(in->GetOffset());
  out->SetResolution(Resolution(in->GetResolution().GetRes() * f));

  {
    const Taps t = MakeTaps(size.z, new_size.z, f.z, a);
    const size_t slice = nx * ny;
    acc.assign(slice, 0.0);
    for (size_t l = 0; l < nz; ++l) {
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int p = 0; p < t.count; ++p) {
        const double w = t.weight[l * t.count + p];
        const float* src = tmp2.GetVoxelAddr(0, 0, static_cast<size_t>(t.index[l * t.count + p]));
        for (size_t i = 0; i < slice; ++i) acc[i] += static_cast<double>(src[i]) * w;
      }
      T* dst = out->GetVoxelAddr(0, 0, l);
      for (size_t i = 0; i < slice; ++i) dst[i] = FromLanczosSum<T>(acc[i]);
    }
  }
}

template <class T>
void lanczos_resample(const Image3d<T>* in, Image3d<T>*& out, const float* const factors, int a) {
  lanczos_resample(in, out, Vector3d<float>(factors[0], factors[1], factors[2]), a);
}

// Vector-size Resize and both Resample forms.
#define ORMO_RESIZE_TYPES(M) ORMO_GREY_TYPES(M) ORMO_COLOUR_TYPES(M) M(bool)
// Three-size Resize.
#define ORMO_RESIZE_XYZ_TYPES(M) ORMO_GREY_TYPES(M) ORMO_COLOUR_TYPES(M)
#define ORMO_RESIZE_MICRONS_TYPES(M) M(unsigned char) ORMO_COLOUR_TYPES(M)
#define ORMO_LANCZOS_TYPES(M) ORMO_GREY_TYPES(M) M(bool)

#define ORMO_INST_RESIZE_(T)                                                                     \
  template void Resize(const Image3d<T>&, Image3d<T>&, const Vector3d<size_t>&, SamplingMode);  \
  template void Resample(const Image3d<T>&, Image3d<T>&, const Vector3d<size_t>&, SamplingMode); \
  template void Resample(const Image3d<T>&, Image3d<T>&, size_t, size_t, size_t, SamplingMode);
#define ORMO_INST_RESIZE_XYZ_(T) \
  template void Resize(const Image3d<T>&, Image3d<T>&, size_t, size_t, size_t, SamplingMode);
#define ORMO_INST_RESIZE_MICRONS_(T) \
  template void ResizeInMicrons(const Image3d<T>&, Image3d<T>&, const Vector3d<float>&, SamplingMode);
#define ORMO_INST_LANCZOS_(T)                                                                 \
  template void ResampleToDesiredResolution(Image3d<T>&, const Resolution&, SamplingMode);   \
  template void lanczos_resample(const Image3d<T>*, Image3d<T>*&, Vector3d<float>, int);     \
  template void lanczos_resample(const Image3d<T>*, Image3d<T>*&, const float* const, int);

ORMO_RESIZE_TYPES(ORMO_INST_RESIZE_)
ORMO_RESIZE_XYZ_TYPES(ORMO_INST_RESIZE_XYZ_)
ORMO_RESIZE_MICRONS_TYPES(ORMO_INST_RESIZE_MICRONS_)
ORMO_LANCZOS_TYPES(ORMO_INST_LANCZOS_)

}  // namespace ormo
