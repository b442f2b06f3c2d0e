#include "filters/gauss.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace ormo {

namespace {

const char kLineRange[] =
    "ApplyGauss1D: result of the Gaussian filter can't be represented by this voxel type.";
const char kImageRange[] =
    "Gauss: result of the Gaussian filter can't be represented by this voxel type.";

// The largest sum an integer T stores: its largest value, except that unsigned long (64 bits
// here) keeps the 32-bit range of the interface it serves.
template <class T>
constexpr double LargestStored() {
  if constexpr (std::is_same_v<T, unsigned long>)
    return 4294967295.0;
  else
    return static_cast<double>(std::numeric_limits<T>::max());
}

// A filtered sum stored into T; sums above T's largest value throw msg. Integer results are
// truncated toward zero, negative ones (only from caller kernels with negative taps) become 0.
template <class T>
T StoreSum(double sum, const char* msg) {
  if constexpr (std::is_integral_v<T>) {
    if (!(sum < LargestStored<T>() + 1.0))
      throw InternalException(msg);
    return sum > 0 ? static_cast<T>(static_cast<std::uint64_t>(sum)) : T(0);
  } else if constexpr (std::is_same_v<T, float>) {
    // Doubles from here on round to float infinity.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (sum >= kOverflow) throw InternalException(msg);
    if (sum <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(sum);
  } else {
    if (sum > std::numeric_limits<double>::max()) throw InternalException(msg);
    return sum;
  }
}

// Scratch for filtering count neighbouring lines together: the ring of the L input values under
// the kernel for each line, the sums, and each line's first and last value.
template <class V>
struct LineScratch {
  V* ring;
  double* sums;
  V* first;
  V* last;
};

// Filters the count lines that start at start, start + 1, ..., start + count - 1, each of n
// elements spaced by stride, in place. Each line gets exactly the arithmetic of being filtered
// alone; working on neighbouring lines together keeps the inner loop on contiguous memory.
template <class V>
void FilterLines(V* data, size_t start, size_t n, size_t stride, size_t count, const double* c,
                 size_t L, const LineScratch<V>& s, const char* msg) {
  if (n == 0) return;
  const size_t h = L / 2, ahead = L - h;  // values before the centre; the centre and after it
  const size_t lastStart = start + (n - 1) * stride;
  std::copy(data + start, data + start + count, s.first);
  std::copy(data + lastStart, data + lastStart + count, s.last);
  for (size_t r = 0; r < L; ++r) {
    const V* from = r < h ? s.first : r - h < n ? data + start + (r - h) * stride : s.last;
    std::copy(from, from + count, s.ring + r * count);
  }
  size_t j = 0;  // ring row of the oldest value
  for (size_t k = 0; k < n; ++k) {
    V* p = data + start + k * stride;
    std::fill(s.sums, s.sums + count, 0.0);
    for (size_t i = 0; i < L; ++i) {
      const size_t r = i + j < L ? i + j : i + j - L;
      const V* row = s.ring + r * count;
      const double ci = c[i];
      for (size_t b = 0; b < count; ++b) s.sums[b] += ci * static_cast<double>(row[b]);
    }
    for (size_t b = 0; b < count; ++b) p[b] = StoreSum<V>(s.sums[b], msg);
    const V* next = k + ahead < n ? data + start + (k + ahead) * stride : s.last;
    std::copy(next, next + count, s.ring + j * count);
    j = j + 1 == L ? 0 : j + 1;
  }
}

// Filters `lines` neighbouring lines in blocks that fit the cache.
template <class V>
void FilterLineBlocks(V* data, size_t start, size_t n, size_t stride, size_t lines,
                      const Filter<double>& f, const char* msg) {
  constexpr size_t kBlock = 1024;
  const size_t L = f.Size(), count = std::min(kBlock, lines);
  std::vector<V> ring(L * count), first(count), last(count);
  std::vector<double> sums(count);
  const LineScratch<V> s{ring.data(), sums.data(), first.data(), last.data()};
  for (size_t b0 = 0; b0 < lines; b0 += kBlock)
    FilterLines(data, start + b0, n, stride, std::min(kBlock, lines - b0), f.coefficients, L, s,
                msg);
}

// Filters the rows of an array of voxels with ch components, each component of a row being one
// line (stride ch), through a copy of the line continued by its end values, so each output is a
// plain weighted sum along memory. The arithmetic per voxel is that of FilterLines.
template <class V>
void FilterRows(V* data, size_t n, size_t ch, size_t rows, const Filter<double>& f,
                const char* msg) {
  const size_t stride = ch, lines = rows * ch;
  if (n == 0) return;
  const size_t L = f.Size(), h = L / 2;
  const double* c = f.coefficients;
  std::vector<V> padded(n + L - 1);
  std::vector<double> sums(n);
  for (size_t k = 0; k < lines; ++k) {
    V* line = data + (k / ch) * n * ch + k % ch;
    for (size_t i = 0; i < padded.size(); ++i)
      padded[i] = line[(i < h ? 0 : std::min(i - h, n - 1)) * stride];
    std::fill(sums.begin(), sums.end(), 0.0);
    for (size_t i = 0; i < L; ++i) {
      const V* v = padded.data() + i;
      const double ci = c[i];
      for (size_t p = 0; p < n; ++p) sums[p] += ci * static_cast<double>(v[p]);
    }
    for (size_t p = 0; p < n; ++p) line[p * stride] = StoreSum<V>(sums[p], msg);
  }
}

// The three axis passes over an array of voxels with ch components each (3 for colour, whose
// channels are independent lines of components).
template <class V>
void GaussPasses(V* data, const Vector3d<size_t>& size, size_t ch,
                 std::optional<Filter<double>> (&f)[3]) {
  const size_t sx = size.x, sy = size.y, sz = size.z, row = sx * ch, slice = row * sy;
  if (f[0]) FilterRows(data, sx, ch, sy * sz, *f[0], kLineRange);
  if (f[1])
    for (size_t z = 0; z < sz; ++z)
      FilterLineBlocks(data, z * slice, sy, row, row, *f[1], kLineRange);
  if (f[2]) FilterLineBlocks(data, 0, sz, slice, slice, *f[2], kLineRange);
}

template <class T>
struct Components {
  using type = T;
  static constexpr size_t count = 1;
};
template <class C>
struct Components<RGB_generic<C>> {
  using type = C;
  static constexpr size_t count = 3;
  static_assert(sizeof(RGB_generic<C>) == 3 * sizeof(C), "colour voxels are three components");
};

}  // namespace

Filter<double> MakeGaussFilter1D(double sigma, double width) {
  constexpr double kMaxRadius = (std::numeric_limits<std::int32_t>::max() - 1) / 2;
  if (!(sigma >= 0.01 && sigma <= 32 && width > 0 && std::ceil(width * sigma) <= kMaxRadius))
    throw InternalException("MakeGaussFilter1D: invalid input values.");
  const std::int32_t r = static_cast<std::int32_t>(std::ceil(width * sigma));
  const size_t L = 2 * static_cast<size_t>(r) + 1;
  Filter<double> f;
  f.coefficients = new double[L];
  f.size = Vector3d<size_t>(L, 1, 1);
  double* c = f.coefficients;
  for (std::int32_t i = 0; i <= r; ++i)
    c[r - i] = c[r + i] =
        std::exp(static_cast<double>(-static_cast<std::int64_t>(i) * i) / (2 * sigma * sigma));
  double sum = c[r];
  for (std::int32_t i = 1; i <= r; ++i) sum += 2 * c[r + i];
  for (size_t i = 0; i < L; ++i) c[i] /= sum;
  f.divisor = sum;
  return f;
}

template <class T>
void ApplyGauss1D(T* data, const std::slice& line, Filter<double>& filter, Buffer& buffer,
                  bool /*direct*/) {
  const size_t L = filter.Size();
  if (L == 0 || !filter.coefficients)
    throw InternalException("ApplyGauss1D: the filter has no coefficients.");
  if (!buffer.data || buffer.size / sizeof(T) < L)
    throw InternalException("ApplyGauss1D: the buffer is too small for the filter.");
  double sum = 0;
  T first = T(), last = T();
  const LineScratch<T> s{reinterpret_cast<T*>(buffer.data), &sum, &first, &last};
  FilterLines(data, line.start(), line.size(), line.stride(), 1, filter.coefficients, L, s,
              kLineRange);
}

template <class T>
void Gauss(Image3d<T>& img, double sigmax, double sigmay, double sigmaz, double width, bool exact) {
  using C = typename Components<T>::type;
  constexpr size_t ch = Components<T>::count;
  const Vector3d<float> res = img.GetResolution().GetRes();
  float m = res.x;
  if (res.y < m) m = res.y;
  if (res.z < m) m = res.z;
  const double sigmas[3] = {sigmax * static_cast<double>(res.x / m),
                            sigmay * static_cast<double>(res.y / m),
                            sigmaz * static_cast<double>(res.z / m)};
  // Every kernel is built before any voxel changes, so invalid arguments leave img as it was.
  // Scratch is sized per filtered axis, so an axis left alone asks for nothing.
  std::optional<Filter<double>> f[3];
  for (int a = 0; a < 3; ++a)
    if (sigmas[a] != 0) f[a].emplace(MakeGaussFilter1D(sigmas[a], width));
  const size_t n = img.GetImageSize() * ch;
  C* voxels = reinterpret_cast<C*>(img.GetFirstVoxelAddr());
  if (exact) {
    std::vector<double> vbuf(voxels, voxels + n);
    GaussPasses(vbuf.data(), img.GetSize(), ch, f);
    for (size_t i = 0; i < n; ++i) voxels[i] = StoreSum<C>(vbuf[i], kImageRange);
  } else {
    GaussPasses(voxels, img.GetSize(), ch, f);
  }
}

template <class T>
void SimpleGauss(Image3d<T>& img, double sigma, bool exact) {
  if (img.GetSizeZ() > 1)
    Gauss(img, sigma, sigma, sigma, 1 / sigma, exact);
  else if (img.GetSizeY() > 1)
    Gauss(img, sigma, sigma, 0, 1 / sigma, exact);
  else if (img.GetSizeX() > 1)
    Gauss(img, sigma, 0, 0, 1 / sigma, exact);
}

#define ORMO_INST_APPLY_GAUSS_(T) \
  template void ApplyGauss1D(T*, const std::slice&, Filter<double>&, Buffer&, bool);
ORMO_GAUSS_LINE_TYPES(ORMO_INST_APPLY_GAUSS_)

#define ORMO_INST_GAUSS_(T) template void Gauss(Image3d<T>&, double, double, double, double, bool);
#define ORMO_INST_SIMPLE_GAUSS_(T) template void SimpleGauss(Image3d<T>&, double, bool);
ORMO_GREY_TYPES(ORMO_INST_GAUSS_)
ORMO_INST_GAUSS_(RGB_generic<unsigned char>)
ORMO_GREY_TYPES(ORMO_INST_SIMPLE_GAUSS_)

}  // namespace ormo
