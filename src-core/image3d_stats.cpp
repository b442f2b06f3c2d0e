// Value statistics, border fills and whole-image fills of Image3d<T>.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "image3d.h"

namespace ormo {

namespace {

template <class T> struct IsComplex : std::false_type {};
template <class F> struct IsComplex<std::complex<F>> : std::true_type {};
template <class T> struct IsColour : std::false_type {};
template <class C> struct IsColour<RGB_generic<C>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class F> struct IsVector<Vector3d<F>> : std::true_type {};

constexpr const char* kComplexRefused = "Function not implemented for complex voxels.";

// Type bounds returned for images without voxels. numeric_limits::min() is exactly the floor:
// the lowest integer, false, and the smallest positive normalised float or double.
template <class T>
T Floor() {
  if constexpr (std::is_arithmetic_v<T>) return std::numeric_limits<T>::min();
  else return T();
}
template <class T>
T Ceiling() {
  if constexpr (std::is_arithmetic_v<T>) return std::numeric_limits<T>::max();
  else return T();
}

// A strict weak order for selecting percentiles: the natural order, NaN after every number,
// vectors and colours lexicographically.
template <class T>
bool RankLess(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return !std::isnan(a) && (std::isnan(b) || a < b);
  } else if constexpr (IsVector<T>::value) {
    if (RankLess(a.x, b.x)) return true;
    if (RankLess(b.x, a.x)) return false;
    if (RankLess(a.y, b.y)) return true;
    if (RankLess(b.y, a.y)) return false;
    return RankLess(a.z, b.z);
  } else if constexpr (IsColour<T>::value) {
    if (a.r != b.r) return a.r < b.r;
    if (a.g != b.g) return a.g < b.g;
    return a.b < b.b;
  } else {
    return a < b;
  }
}

// Element p of the n voxels in ascending order. Narrow types count values; the others select in
// a copy, leaving the image as it is.
template <class T>
T SelectRank(const T* v, size_t n, size_t p) {
  if constexpr (std::is_same_v<T, bool>) {
    const size_t falses = static_cast<size_t>(std::count(v, v + n, false));
    return p >= falses;
  } else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>) {
    std::vector<size_t> count(size_t(std::numeric_limits<T>::max()) + 1, 0);
    for (const T* q = v; q != v + n; ++q) ++count[*q];
    size_t seen = 0;
    for (size_t value = 0;; ++value) {
      seen += count[value];
      if (seen > p) return static_cast<T>(value);
    }
  } else {
    std::vector<T> copy(v, v + n);
    std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(p), copy.end(),
                     RankLess<T>);
    return copy[p];
  }
}

// The largest of start and the voxels [b, e), as the running maximum of the scalar walk would
// reach it: a NaN never wins, and of equal values the result may be either (the caller looks
// up the voxel). Lanes of kBytes in four independent chains, so that it runs at memory speed.
template <size_t kBytes, class T>
__attribute__((always_inline)) inline T BlockMax(const T* v, size_t b, size_t e, T start) {
  typedef T Lane __attribute__((vector_size(kBytes)));
  constexpr size_t kLanes = kBytes / sizeof(T), kStep = 4 * kLanes;
  const Lane first = Lane{} + start;
  Lane m[4] = {first, first, first, first};
  size_t i = b;
  for (; i + kStep <= e; i += kStep)
    for (size_t c = 0; c < 4; ++c) {
      Lane x;
      std::memcpy(&x, v + i + c * kLanes, sizeof x);
      m[c] = x > m[c] ? x : m[c];
    }
  T r = start;
  for (size_t c = 0; c < 4; ++c)
    for (size_t j = 0; j < kLanes; ++j) r = m[c][j] > r ? m[c][j] : r;
  for (; i < e; ++i) r = v[i] > r ? v[i] : r;
  return r;
}

// GetMaxValue(index) over n > 0 voxels for the number types, whose > orders the numbers (NaN
// aside): block by block, a block whose maximum beats the running value is searched for the
// first voxel holding that maximum, which is where the voxel-by-voxel walk would have stopped
// replacing. A NaN at voxel 0 is never replaced: no block maximum beats it.
template <size_t kBytes, class T>
__attribute__((always_inline)) inline T MaxAndFirstIndexOf(const T* v, size_t n, size_t& index) {
  T running = v[0];
  if constexpr (std::is_same_v<T, bool>) {
    if (running) return running;
    const T* hit = std::find(v + 1, v + n, true);
    if (hit != v + n) index = static_cast<size_t>(hit - v);
    return hit != v + n;
  } else {
    constexpr size_t kBlock = 4096 / sizeof(T);
    for (size_t b = 1; b < n; b += kBlock) {
      const size_t e = std::min(n, b + kBlock);
      const T m = BlockMax<kBytes>(v, b, e, running);
      if (m > running) {
        size_t i = b;
        while (!(v[i] == m)) ++i;
        running = v[i];
        index = i;
      }
    }
    return running;
  }
}

template <class T>
T MaxAndFirstIndexBaseline(const T* v, size_t n, size_t& index) {
  return MaxAndFirstIndexOf<16>(v, n, index);
}

// The baseline has no unsigned 16-bit maximum; AVX2's lanes give the same maxima (no rounding
// is involved) at twice the width.
#if defined(__x86_64__)
template <class T>
__attribute__((target("avx2"))) T MaxAndFirstIndexAvx2(const T* v, size_t n, size_t& index) {
  return MaxAndFirstIndexOf<32>(v, n, index);
}
#endif

template <class T>
T MaxAndFirstIndex(const T* v, size_t n, size_t& index) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return MaxAndFirstIndexAvx2(v, n, index);
#endif
  return MaxAndFirstIndexBaseline(v, n, index);
}

}  // namespace

template <class T>
T detail::MaxValueOnBaseline(const T* v, size_t n, size_t& index) {
  index = 0;
  return MaxAndFirstIndexBaseline(v, n, index);
}
#define ORMO_INSTANTIATE_BASELINE_MAX_(T) \
  template T detail::MaxValueOnBaseline(const T*, size_t, size_t&);
ORMO_SCALAR_TYPES(ORMO_INSTANTIATE_BASELINE_MAX_)
#undef ORMO_INSTANTIATE_BASELINE_MAX_

template <class T>
void Image3d<T>::GetRange(T& min, T& max) const {
  const T* v = begin();
  const size_t n = GetImageSize();
  if constexpr (IsColour<T>::value) {
    using C = decltype(T().r);
    const C top = std::numeric_limits<C>::max();
    min = T(top, top, top);
    max = T(0, 0, 0);
    for (size_t i = 0; i < n; ++i) {
      min.r = std::min(min.r, v[i].r);
      min.g = std::min(min.g, v[i].g);
      min.b = std::min(min.b, v[i].b);
      max.r = std::max(max.r, v[i].r);
      max.g = std::max(max.g, v[i].g);
      max.b = std::max(max.b, v[i].b);
    }
  } else if constexpr (IsComplex<T>::value) {
    using F = typename T::value_type;
    const F top = std::numeric_limits<F>::max();
    min = T(top, top);
    max = T(0, 0);
    // |min| of the start is infinite, so the first voxel of finite modulus replaces it.
    F min_abs = std::abs(min), max_abs = std::abs(max);
    for (size_t i = 0; i < n; ++i) {
      const F a = std::abs(v[i]);
      if (min_abs > a) {
        min = v[i];
        min_abs = a;
      }
      if (a > max_abs) {
        max = v[i];
        max_abs = a;
      }
    }
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (n == 0) return;
    // Without the "else" of the general scan: min <= max always holds (NaN never enters), so a
    // voxel below min is never above max, and the two selections can run without branches.
    T lo = v[0], hi = v[0];
    for (size_t i = 1; i < n; ++i) {
      lo = v[i] < lo ? v[i] : lo;
      hi = hi < v[i] ? v[i] : hi;
    }
    min = lo;
    max = hi;
  } else {
    if (n == 0) return;
    min = max = v[0];
    for (size_t i = 1; i < n; ++i) {
      if (v[i] < min) min = v[i];
      else if (max < v[i]) max = v[i];
    }
  }
}

template <class T>
T Image3d<T>::GetMinValue() const {
  if constexpr (IsComplex<T>::value) {
    throw InternalException(kComplexRefused);
  } else {
    const size_t n = GetImageSize();
    if (n == 0) return Floor<T>();
    const T* v = begin();
    T running = v[0];
    for (size_t i = 1; i < n; ++i)
      if (v[i] < running) running = v[i];
    return running;
  }
}

template <class T>
T Image3d<T>::GetMaxValue() const {
  if constexpr (IsComplex<T>::value) {
    throw InternalException(kComplexRefused);
  } else {
    const size_t n = GetImageSize();
    if (n == 0) return Ceiling<T>();
    const T* v = begin();
    T running = v[0];
    for (size_t i = 1; i < n; ++i)
      if (running < v[i]) running = v[i];
    return running;
  }
}

template <class T>
T Image3d<T>::GetMinValue(size_t& index) const {
  if constexpr (IsComplex<T>::value) {
    throw InternalException(kComplexRefused);
  } else {
    index = 0;
    const size_t n = GetImageSize();
    if (n == 0) return Ceiling<T>();
    const T* v = begin();
    T running = v[0];
    for (size_t i = 1; i < n; ++i) {
      if (v[i] < running) {
        running = v[i];
        index = i;
      }
    }
    return running;
  }
}

template <class T>
T Image3d<T>::GetMaxValue(size_t& index) const {
  if constexpr (IsComplex<T>::value) {
    throw InternalException(kComplexRefused);
  } else {
    index = 0;
    const size_t n = GetImageSize();
    if (n == 0) return Floor<T>();
    const T* v = begin();
    if constexpr (std::is_arithmetic_v<T>) {
      return MaxAndFirstIndex(v, n, index);
    } else {
      T running = v[0];
      for (size_t i = 1; i < n; ++i) {
        if (v[i] > running) {
          running = v[i];
          index = i;
        }
      }
      return running;
    }
  }
}

template <class T>
T Image3d<T>::GetKPercentileValue(float k) const {
  if constexpr (IsComplex<T>::value) {
    throw InternalException(kComplexRefused);
  } else {
    const size_t n = GetImageSize();
    if (n == 0)
      throw InternalException("Image3d::GetKPercentileValue: The image has no voxels.");
    if (!(k >= 0.0f && k <= 100.0f))
      throw InternalException("Image3d::GetKPercentileValue: k must lie between 0 and 100.");
    size_t p = static_cast<size_t>((k / 100.0f) * static_cast<float>(n));
    if (p >= n) p = n - 1;
    return SelectRank(begin(), n, p);
  }
}

template <class T>
void Image3d<T>::SetAllVoxels(T v) {
  std::fill(std::begin(data_), std::end(data_), v);
}

template <class T>
void Image3d<T>::SetBorderVoxels(T v) {
  if (GetImageSize() == 0) return;
  const size_t sx = size_.x, sy = size_.y, sz = size_.z, slice = sx * sy;
  auto ring = [&](T* s) {
    std::fill(s, s + sx, v);
    std::fill(s + (sy - 1) * sx, s + slice, v);
    for (size_t y = 1; y + 1 < sy; ++y) {
      s[y * sx] = v;
      s[y * sx + sx - 1] = v;
    }
  };
  T* first = begin();
  if (sz == 1) {
    ring(first);
    return;
  }
  std::fill(first, first + slice, v);
  std::fill(first + (sz - 1) * slice, first + sz * slice, v);
  for (size_t z = 1; z + 1 < sz; ++z) ring(first + z * slice);
}

#define ORMO_INSTANTIATE_STATS_(T)                               \
  template void Image3d<T>::GetRange(T&, T&) const;              \
  template T Image3d<T>::GetMinValue() const;                    \
  template T Image3d<T>::GetMaxValue() const;                    \
  template T Image3d<T>::GetMinValue(size_t&) const;             \
  template T Image3d<T>::GetMaxValue(size_t&) const;             \
  template T Image3d<T>::GetKPercentileValue(float) const;       \
  template void Image3d<T>::SetAllVoxels(T);                     \
  template void Image3d<T>::SetBorderVoxels(T);
ORMO_ALL_VOXEL_TYPES(ORMO_INSTANTIATE_STATS_)
#undef ORMO_INSTANTIATE_STATS_

}  // namespace ormo
