/*
 * Smooths grey images voxel by voxel from the values in a neighbourhood window. Both filters size
 * the output first, then walk the image in linear order in runs: GetWindow fills a list of
 * pointers to the window's voxels and returns how many steps it serves, and AdvanceWindow moves
 * that list after each voxel. A helper per filter turns the centre value and its window into the
 * result.
 */
#include "filters/sigma_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/window.h"

namespace ormo {

namespace {

// Copies size, offset and resolution only; no description is set here.
template <class T>
void SizeLike(const Image3d<T>& in, Image3d<T>& out) {
  out.MakeRoom(in.GetSize());
  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
}

// A voxel value as an integer, float truncated toward zero (NaN as 0, beyond int saturated);
// sums are 64-bit, so no window of the design can overflow them.
template <class T>
long long AsInteger(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v)) return 0;
    // T(INT_MAX) rounds up to 2^31 in float, so >= also catches that value, which the cast below
    // could not represent.
    if (v >= T(INT_MAX)) return INT_MAX;
    if (v <= T(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
  } else {
    return static_cast<long long>(v);
  }
}

// Averages g with the window values within sigma of it, g itself counting as one. With g = 100,
// sigma = 20 and win 90, 110, 200, the sum is 300 over 3 values: threshold 2 gives 100, threshold
// 3 falls back to the plain mean of win1, or to g if that is empty.
template <class T>
T SigmaValue(T g, const std::vector<const T*>& win, const std::vector<const T*>& win1, T sigma,
             int threshold) {
  const int top = std::numeric_limits<T>::max();
  const int gi = g, s = sigma;
  const int lo = gi >= s ? gi - s : 0;
  const int hi = gi <= top - s ? gi + s : top;
  int sum = gi, count = 1;
  for (const T* p : win) {
    const int v = *p;
    if (lo <= v && v <= hi) {
      sum += v;
      ++count;
    }
  }
  if (count > threshold) return T(sum / count);
  if (win1.empty()) return g;
  int sum1 = 0;
  for (const T* p : win1) sum1 += *p;
  return T(sum1 / int(win1.size()));
}

// Keeps c while it differs from the truncated window mean by less than threshold, else takes the
// median. For c = 200, win 10, 12, 17 and threshold 50, the mean is 13, the difference 187, the
// result 12.
template <class T>
T HotPixelValue(T c, const std::vector<const T*>& win, T threshold) {
  if (win.empty()) return c;
  long long sum = 0;
  for (const T* p : win) sum += AsInteger(*p);
  const long long mean = sum / static_cast<long long>(win.size());
  const long long d = std::llabs(mean - AsInteger(c));
  bool keep;
  if constexpr (std::is_floating_point_v<T>)
    keep = static_cast<float>(d) < static_cast<float>(threshold);
  else
    keep = d < static_cast<long long>(threshold);
  return keep ? c : GetMedian(win);
}

}  // namespace

template <class T>
void SigmaFilter(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb,
                 const Neighbourhood& nb1, T sigma, int threshold) {
  // Later windows still need input values that writing in place would have overwritten.
  if (&in == &out) {
    const Image3d<T> copy(in);
    SigmaFilter(copy, out, nb, nb1, sigma, threshold);
    return;
  }
  SizeLike(in, out);
  const size_t n = in.GetImageSize();
  const T* src = in.GetFirstVoxelAddr();
  T* dst = out.GetFirstVoxelAddr();
  std::vector<const T*> win, win1;
  // Only the inner loop advances i, so each run must be at least 1.
  for (size_t i = 0; i < n;) {
    const size_t x = in.GetX(i), y = in.GetY(i), z = in.GetZ(i);
    // The fallback window moves with the main one, so its run bounds the step too.
    const size_t run = std::min(GetWindow(in, x, y, z, nb, win), GetWindow(in, x, y, z, nb1, win1));
    for (size_t k = 0; k < run; ++k, ++i) {
      dst[i] = SigmaValue(src[i], win, win1, sigma, threshold);
      AdvanceWindow(win);
      AdvanceWindow(win1);
    }
  }
}

template <class T>
void SuppresHotPixels(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, T threshold) {
  if (&in == &out) {
    const Image3d<T> copy(in);
    SuppresHotPixels(copy, out, nb, threshold);
    return;
  }
  SizeLike(in, out);
  const size_t n = in.GetImageSize();
  const T* src = in.GetFirstVoxelAddr();
  T* dst = out.GetFirstVoxelAddr();
  std::vector<const T*> win;
  for (size_t i = 0; i < n;) {
    const size_t run = GetWindow(in, in.GetX(i), in.GetY(i), in.GetZ(i), nb, win);
    for (size_t k = 0; k < run; ++k, ++i) {
      dst[i] = HotPixelValue(src[i], win, threshold);
      AdvanceWindow(win);
    }
  }
}

// With 8-bit values the int sums in SigmaValue hold for about 8.4 million window voxels; a wider
// type would lower that limit.
template void SigmaFilter(const Image3d<unsigned char>&, Image3d<unsigned char>&,
                          const Neighbourhood&, const Neighbourhood&, unsigned char, int);
#define ORMO_INST_HOT_PIXELS_(T) \
  template void SuppresHotPixels(const Image3d<T>&, Image3d<T>&, const Neighbourhood&, T);
ORMO_GREY_TYPES(ORMO_INST_HOT_PIXELS_)

}  // namespace ormo
