#include "geometry/resample.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "base/cpu_features.h"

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

// The taps of one pass that carry weight. A tap of weight 0 adds v * 0 = +-0 for a finite v, and
// a sum started at +0.0 never becomes -0.0, so leaving such taps out adds the same terms in the
// same order. The integer types have only finite intermediate values; float keeps every tap, as
// an infinite one times 0 is NaN.
struct Weighted {
  std::vector<size_t> begin;  // per output index, into index and weight; one more at the end
  std::vector<int> index;
  std::vector<double> weight;
};

Weighted KeepWeighted(const Taps& t, size_t out_len, bool drop_zero) {
  Weighted k;
  k.begin.reserve(out_len + 1);
  k.begin.push_back(0);
  for (size_t i = 0; i < out_len; ++i) {
    for (int p = 0; p < t.count; ++p) {
      const size_t at = i * static_cast<size_t>(t.count) + static_cast<size_t>(p);
      if (drop_zero && t.weight[at] == 0.0) continue;
      k.index.push_back(t.index[at]);
      k.weight.push_back(t.weight[at]);
    }
    k.begin.push_back(k.index.size());
  }
  return k;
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

// Sizes *out (allocating it when null) to the result's size, offset and resolution. An image
// allocated here is deleted again when sizing fails, as the caller never received it.
template <class T>
void PrepareLanczosOutput(const Image3d<T>& in, Image3d<T>*& out, size_t nx, size_t ny, size_t nz,
                          const Vector3d<float>& f) {
  const bool allocated = !out;
  if (allocated) AllocateImage(out, "output", "lanczos_resample");
  try {
    out->MakeRoom(nx, ny, nz);
  } catch (...) {
    if (allocated) {
      delete out;
      out = nullptr;
    }
    throw;
  }
  out->SetOffset(in.GetOffset());
  out->SetResolution(Resolution(in.GetResolution().GetRes() * f));
}

// The taps of one output index of a pass.
struct TapRange {
  const int* index;
  const double* weight;
  size_t count;
};
TapRange TapsOf(const Weighted& k, size_t i) {
  return {k.index.data() + k.begin[i], k.weight.data() + k.begin[i], k.begin[i + 1] - k.begin[i]};
}

// Sums side by side, one per vector lane, each lane with the arithmetic of a scalar sum: N
// doubles to a vector, two for the baseline copy, four for the AVX2 one. Vectors go through
// references: passing them by value differs in ABI between the two copies.
template <int N>
struct Lanes {
  static_assert(N == 2 || N == 4, "two or four lanes");
  typedef double D __attribute__((vector_size(N * sizeof(double))));
  typedef float F __attribute__((vector_size(N * sizeof(float))));
  typedef std::int32_t I __attribute__((vector_size(N * sizeof(std::int32_t))));
};

// The lanes of f as double. Element by element: GCC splits a vector conversion to four doubles
// into halves.
template <int N>
ORMO_KERNEL_INLINE void ToDouble(typename Lanes<N>::D& d, const typename Lanes<N>::F& f) {
  if constexpr (N == 4) d = typename Lanes<N>::D{f[0], f[1], f[2], f[3]};
  else d = typename Lanes<N>::D{f[0], f[1]};
}

// N floats from p, as double.
template <int N>
ORMO_KERNEL_INLINE void Load(typename Lanes<N>::D& d, const float* p) {
  typename Lanes<N>::F f;
  std::memcpy(&f, p, sizeof f);
  ToDouble<N>(d, f);
}

// r = a > b ? a : b, or a < b ? a : b, per lane as the scalar comparison: b where a lane is NaN
// (the processor's maximum and minimum).
template <int N>
ORMO_KERNEL_INLINE void Max(typename Lanes<N>::D& r, const typename Lanes<N>::D& a,
                            const typename Lanes<N>::D& b) {
  r = a > b ? a : b;
}
template <int N>
ORMO_KERNEL_INLINE void Min(typename Lanes<N>::D& r, const typename Lanes<N>::D& a,
                            const typename Lanes<N>::D& b) {
  r = a < b ? a : b;
}

// Each lane rounded to float, as double again.
template <int N>
ORMO_KERNEL_INLINE void RoundToFloat(typename Lanes<N>::D& d) {
  ToDouble<N>(d, __builtin_convertvector(d, typename Lanes<N>::F));
}

// FromLanczosSum of the N lanes of v, stored at dst.
template <int N, class T>
ORMO_KERNEL_INLINE void StoreLanczosSums(const typename Lanes<N>::D& v, T* dst) {
  using D = typename Lanes<N>::D;
  using F = typename Lanes<N>::F;
  D c;
  if constexpr (std::is_same_v<T, float>) {
    // The bound first: a NaN lane stays NaN.
    const D bottom = D{} - static_cast<double>(FLT_MAX), top = D{} + static_cast<double>(FLT_MAX);
    Max<N>(c, bottom, v);
    Min<N>(c, top, c);
    const F r = __builtin_convertvector(c, F);
    std::memcpy(dst, &r, sizeof r);
  } else {
    constexpr double kTop =
        std::is_same_v<T, bool> ? 1.0 : static_cast<double>(std::numeric_limits<T>::max());
    const D zero = D{}, top = D{} + kTop;
    Max<N>(c, v, zero);
    Min<N>(c, top, c);
    const typename Lanes<N>::I r =
        __builtin_convertvector(__builtin_convertvector(c + 0.5, F), typename Lanes<N>::I);
    for (int j = 0; j < N; ++j) {
      if constexpr (std::is_same_v<T, bool>) dst[j] = r[j] == 1;
      else dst[j] = static_cast<T>(r[j]);
    }
  }
}

// Output row k of a single-slice input, from the x pass rows `rows` of its y taps: the y sums of
// each column made float, then for every output slice l the z sums (all on the one slice),
// converted to T. Four vectors of columns go side by side, so that their additions overlap; the
// last columns go one by one.
template <int N, class T>
ORMO_KERNEL_INLINE void LanczosRow(const float* const* rows, const double* wy, size_t ny_taps,
                                   const Weighted& kz, size_t nz, size_t nx, T* out_row,
                                   size_t slice) {
  using D = typename Lanes<N>::D;
  constexpr size_t kVectors = 4, kColumns = kVectors * N;
  size_t x = 0;
  for (; x + kColumns <= nx; x += kColumns) {
    D mid[kVectors];
    for (size_t j = 0; j < kVectors; ++j) mid[j] = D{};
    for (size_t q = 0; q < ny_taps; ++q)
      for (size_t j = 0; j < kVectors; ++j) {
        D v;
        Load<N>(v, rows[q] + x + N * j);
        mid[j] += v * wy[q];
      }
    for (size_t j = 0; j < kVectors; ++j) RoundToFloat<N>(mid[j]);
    for (size_t l = 0; l < nz; ++l) {
      const TapRange t = TapsOf(kz, l);
      D sum[kVectors];
      for (size_t j = 0; j < kVectors; ++j) sum[j] = D{};
      for (size_t q = 0; q < t.count; ++q)
        for (size_t j = 0; j < kVectors; ++j) sum[j] += mid[j] * t.weight[q];
      for (size_t j = 0; j < kVectors; ++j)
        StoreLanczosSums<N>(sum[j], out_row + l * slice + x + N * j);
    }
  }
  for (; x < nx; ++x) {
    double sum = 0.0;
    for (size_t q = 0; q < ny_taps; ++q) sum += static_cast<double>(rows[q][x]) * wy[q];
    const double mid = static_cast<double>(static_cast<float>(sum));
    for (size_t l = 0; l < nz; ++l) {
      const TapRange t = TapsOf(kz, l);
      double z = 0.0;
      for (size_t q = 0; q < t.count; ++q) z += mid * t.weight[q];
      out_row[l * slice + x] = FromLanczosSum<T>(z);
    }
  }
}

// The x pass of G = 2N neighbouring input rows, interleaved in `group` (column x of row r at
// G x + r), into the float rows dst[0 .. rows - 1]. Two outputs go side by side, so that their
// sums overlap.
template <int N>
ORMO_KERNEL_INLINE void LanczosRowsAlongX(const float* group, const Weighted& kx, size_t nx,
                                          float* const* dst, size_t rows) {
  using D = typename Lanes<N>::D;
  constexpr size_t G = 2 * N;
  auto add = [group](const TapRange& t, size_t q, D& lo, D& hi) ORMO_KERNEL_LAMBDA {
    const float* v = group + G * static_cast<size_t>(t.index[q]);
    D a, b;
    Load<N>(a, v);
    Load<N>(b, v + N);
    lo += a * t.weight[q];
    hi += b * t.weight[q];
  };
  auto store = [dst, rows](size_t i, const D& lo, const D& hi) ORMO_KERNEL_LAMBDA {
    const typename Lanes<N>::F a = __builtin_convertvector(lo, typename Lanes<N>::F);
    const typename Lanes<N>::F b = __builtin_convertvector(hi, typename Lanes<N>::F);
    for (size_t r = 0; r < rows; ++r) dst[r][i] = r < N ? a[r] : b[r - N];
  };
  size_t i = 0;
  for (; i + 2 <= nx; i += 2) {
    const TapRange t0 = TapsOf(kx, i), t1 = TapsOf(kx, i + 1);
    D lo0 = {}, hi0 = {}, lo1 = {}, hi1 = {};
    const size_t common = std::min(t0.count, t1.count);
    for (size_t q = 0; q < common; ++q) {
      add(t0, q, lo0, hi0);
      add(t1, q, lo1, hi1);
    }
    for (size_t q = common; q < t0.count; ++q) add(t0, q, lo0, hi0);
    for (size_t q = common; q < t1.count; ++q) add(t1, q, lo1, hi1);
    store(i, lo0, hi0);
    store(i + 1, lo1, hi1);
  }
  for (; i < nx; ++i) {
    const TapRange t = TapsOf(kx, i);
    D lo = {}, hi = {};
    for (size_t q = 0; q < t.count; ++q) add(t, q, lo, hi);
    store(i, lo, hi);
  }
}

// What the row-by-row passes of one input slice need besides the output, made before the output
// is sized, so that nothing fails once it is. The x pass runs on groups of G neighbouring input
// rows, held as float (exact for every value of the voxel types). Its rows are kept in a ring:
// the rows that one output row reads lie within 2a + 3 neighbours, and the groups fetched for it
// within G - 1 more on either side, so 2a + 2G + 1 slots never drop a row still to be read.
struct OneSlicePlan {
  Weighted kx, ky, kz;
  size_t slots = 0;
  std::vector<float> ring, group;
  std::vector<size_t> held;  // the row in each slot; the row count for none
  std::vector<const float*> rows;
};

template <class T>
OneSlicePlan PlanOneSlice(const Vector3d<int>& size, const Vector3d<int>& new_size,
                          const Vector3d<float>& f, int a, size_t group_rows) {
  constexpr bool kDropZero = !std::is_same_v<T, float>;
  const size_t sx = static_cast<size_t>(size.x), sy = static_cast<size_t>(size.y);
  const size_t nx = static_cast<size_t>(new_size.x), ny = static_cast<size_t>(new_size.y),
               nz = static_cast<size_t>(new_size.z);
  OneSlicePlan p;
  if (nx == 0 || ny == 0 || nz == 0) return p;
  p.kx = KeepWeighted(MakeTaps(size.x, new_size.x, f.x, a), nx, kDropZero);
  p.ky = KeepWeighted(MakeTaps(size.y, new_size.y, f.y, a), ny, kDropZero);
  p.kz = KeepWeighted(MakeTaps(size.z, new_size.z, f.z, a), nz, kDropZero);
  p.slots = std::min(sy, static_cast<size_t>(2 * a) + 2 * group_rows + 1);
  p.ring.resize(p.slots * nx);
  p.group.resize(sx * group_rows);
  p.held.assign(p.slots, sy);
  p.rows.reserve(static_cast<size_t>(2 * a + 3));
  return p;
}

// One input slice: the x pass, the y pass and the z pass (whose taps all read that slice) run a
// row at a time, so neither intermediate image is ever whole. Every sum takes the same terms in
// the same order as the three whole passes, so both copies give the same bits.
template <int N, class T>
ORMO_KERNEL_INLINE void LanczosOneSliceOf(const Image3d<T>& in, Image3d<T>& out, OneSlicePlan& p) {
  constexpr size_t G = 2 * N;
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY();
  const size_t nx = out.GetSizeX(), ny = out.GetSizeY(), nz = out.GetSizeZ();
  auto fetch = [&](size_t y) ORMO_KERNEL_LAMBDA -> const float* {
    if (p.held[y % p.slots] != y) {
      const size_t y0 = y - y % G, rows = std::min(G, sy - y0);
      for (size_t r = 0; r < G; ++r) {
        const T* src = in.GetVoxelAddr(0, y0 + (r < rows ? r : 0), 0);
        for (size_t x = 0; x < sx; ++x) p.group[x * G + r] = static_cast<float>(src[x]);
      }
      float* dst[G];
      for (size_t r = 0; r < rows; ++r) {
        dst[r] = &p.ring[((y0 + r) % p.slots) * nx];
        p.held[(y0 + r) % p.slots] = y0 + r;
      }
      LanczosRowsAlongX<N>(p.group.data(), p.kx, nx, dst, rows);
    }
    return &p.ring[(y % p.slots) * nx];
  };
  for (size_t k = 0; k < ny; ++k) {
    const TapRange t = TapsOf(p.ky, k);
    p.rows.clear();
    for (size_t q = 0; q < t.count; ++q) p.rows.push_back(fetch(static_cast<size_t>(t.index[q])));
    LanczosRow<N>(p.rows.data(), t.weight, t.count, p.kz, nz, nx, out.GetVoxelAddr(0, k, 0),
                  nx * ny);
  }
}

template <class T>
void LanczosOneSliceBaseline(const Image3d<T>& in, Image3d<T>& out, OneSlicePlan& p) {
  LanczosOneSliceOf<2>(in, out, p);
}

#if defined(__x86_64__)
#define ORMO_LANCZOS_AVX2 1
// Wider vectors, the same operations in the same order: no fused multiply-add (AVX2 alone does
// not enable it), so both copies give the same bits.
template <class T>
__attribute__((target("avx2"))) void LanczosOneSliceAvx2(const Image3d<T>& in, Image3d<T>& out,
                                                         OneSlicePlan& p) {
  LanczosOneSliceOf<4>(in, out, p);
}
#endif

// The result of an input of one slice: planned, then the output sized, then computed.
template <class T>
void LanczosOneSlice(const Image3d<T>& in, Image3d<T>*& out, const Vector3d<int>& size,
                     const Vector3d<int>& new_size, const Vector3d<float>& f, int a) {
#ifdef ORMO_LANCZOS_AVX2
  const bool wide = UseAvx2Kernels();
#else
  const bool wide = false;
#endif
  OneSlicePlan p = PlanOneSlice<T>(size, new_size, f, a, wide ? 8 : 4);
  PrepareLanczosOutput(in, out, static_cast<size_t>(new_size.x), static_cast<size_t>(new_size.y),
                       static_cast<size_t>(new_size.z), f);
  if (out->IsEmpty()) return;
#ifdef ORMO_LANCZOS_AVX2
  if (wide) return LanczosOneSliceAvx2(in, *out, p);
#endif
  LanczosOneSliceBaseline(in, *out, p);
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
  if (sz == 1) {
    // The output is written while the input is read: an input that is the output is copied.
    if (out == in) {
      const Image3d<T> copy(*in);
      LanczosOneSlice(copy, out, size, new_size, f, a);
    } else {
      LanczosOneSlice(*in, out, size, new_size, f, a);
    }
    return;
  }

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

  PrepareLanczosOutput(*in, out, nx, ny, nz, f);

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
