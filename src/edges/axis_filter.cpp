#include "edges/axis_filter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ormo {

Vector3d<float> RelativeResolution(const Resolution& res) {
  const Vector3d<float> r = res.GetRes();
  const float m = std::max(std::max(r.x, r.y), r.z);
  return Vector3d<float>(r.x / m, r.y / m, r.z / m);
}

void CheckResolution(const Resolution& res, const char* caller) {
  const Vector3d<float> r = res.GetRes();
  for (float c : {r.x, r.y, r.z})
    if (!(c > 0.0f && std::isfinite(c)))
      throw InternalException(std::string(caller) + ": The resolution must be positive and finite.");
}

namespace {

// Filters the n voxels start[k * stride] from their copy in line, which every tap reads, so
// filtered values never feed into their neighbours.
void FilterLine(const float* line, long long n, const double* coefficient, long long h, float f,
                float* start, size_t stride) {
  const double last = static_cast<double>(n - 1);
  for (long long k = 0; k < n; ++k) {
    float acc = 0.0f;
    for (long long l = -h; l <= h; ++l) {
      const float p = static_cast<float>(k) + static_cast<float>(l) * f;
      float a = 0.0f, b = 0.0f;
      // Both neighbours must lie on the line; the test also rejects NaN positions.
      if (p >= 0.0f && static_cast<double>(p) <= last) {
        a = line[static_cast<size_t>(std::floor(p))];
        b = line[static_cast<size_t>(std::ceil(p))];
      }
      const float s = a + (p - std::floor(p)) * (b - a);
      acc = acc + static_cast<float>(static_cast<double>(s) * coefficient[h + l]);
    }
    start[static_cast<size_t>(k) * stride] = acc;
  }
}

// ---- whole-voxel taps ----------------------------------------------------------------------------
// At factor 1 every tap lands on a voxel: the interpolation weight is 0 and both neighbours are
// that voxel, so a sample is v + 0 * (v - v) (v itself, but NaN for an infinity), and a tap beyond
// the line reads 0 and adds a zero product, which leaves the float sum as it is (the sum starts
// at +0 and never becomes -0) as long as the coefficient is finite. The kernels below skip those
// taps and add the others in the same order, with the same double products rounded to float.

inline float WholeVoxelSample(float v) { return v + 0.0f * (v - v); }

// Lines packed side by side in a strip: kStrip adjacent lines, sample k of line j at
// strip[k * kStrip + j], so a tap is one row of the strip for all its lines.
constexpr size_t kStrip = 32;

// The whole-voxel filtering of `count` lines of n samples: the first sample of line j at base + j,
// sample k at k * stride from it. For the strided lines, along y and z.
__attribute__((target_clones("avx2", "default")))
void FilterStrips(float* base, size_t n, size_t stride, size_t count, const double* c, size_t h,
                  float* strip) {
  for (size_t j0 = 0; j0 < count; j0 += kStrip) {
    const size_t w = std::min(kStrip, count - j0);
    for (size_t k = 0; k < n; ++k) {
      const float* from = base + k * stride + j0;
      float* to = strip + k * kStrip;
      for (size_t j = 0; j < w; ++j) to[j] = WholeVoxelSample(from[j]);
      for (size_t j = w; j < kStrip; ++j) to[j] = 0.0f;
    }
    for (size_t k = 0; k < n; ++k) {
      // Taps t with k + t - h on the line.
      const size_t tFirst = k < h ? h - k : 0, tEnd = std::min(2 * h + 1, n + h - k);
      float acc[kStrip] = {};
      for (size_t t = tFirst; t < tEnd; ++t) {
        const float* row = strip + (k + t - h) * kStrip;
        const double ct = c[t];
        for (size_t j = 0; j < kStrip; ++j)
          acc[j] = acc[j] + static_cast<float>(static_cast<double>(row[j]) * ct);
      }
      float* to = base + k * stride + j0;
      for (size_t j = 0; j < w; ++j) to[j] = acc[j];
    }
  }
}

// The whole-voxel filtering of one contiguous line of n samples; line and acc hold n floats of
// scratch each.
__attribute__((target_clones("avx2", "default")))
void FilterRow(float* row, size_t n, const double* c, size_t h, float* __restrict line,
               float* __restrict acc) {
  for (size_t k = 0; k < n; ++k) {
    line[k] = WholeVoxelSample(row[k]);
    acc[k] = 0.0f;
  }
  const long long len = static_cast<long long>(n), half = static_cast<long long>(h);
  for (long long t = 0; t <= 2 * half; ++t) {
    // Outputs k with k + t - h on the line.
    const long long kFirst = std::max(0LL, half - t), kEnd = std::min(len, len + half - t);
    if (kFirst >= kEnd) continue;
    const double ct = c[t];
    const float* from = line + (kFirst + t - half);
    float* to = acc + kFirst;
    for (long long i = 0; i < kEnd - kFirst; ++i)
      to[i] = to[i] + static_cast<float>(static_cast<double>(from[i]) * ct);
  }
  std::copy(acc, acc + n, row);
}

// Whether the whole-voxel kernels give the interpolating sums: factor 1, positions that float
// holds exactly (k + l below 2^24), and finite coefficients.
bool WholeVoxelTaps(float f, size_t n, long long h, const double* c) {
  if (f != 1.0f || h < 0 || n + static_cast<size_t>(h) > (size_t(1) << 24)) return false;
  for (long long t = 0; t <= 2 * h; ++t)
    if (!std::isfinite(c[t])) return false;
  return true;
}

}  // namespace

void ApplyFilterAlongAxis(Image3d<float>& image, const Filter<double>& filter, int axis) {
  if (axis < 0 || axis > 2) return;
  const float f = GetRelativeResolution(image)[static_cast<size_t>(axis)];
  // A record whose other extents are 0 holds fewer coefficients than its x extent says.
  const long long taps = static_cast<long long>(std::min(filter.size.x, filter.Size()));
  const long long h = taps == 0 ? -1 : (taps - 1) / 2;

  const Vector3d<size_t> size = image.GetSize();
  const size_t n = size[static_cast<size_t>(axis)];
  if (image.GetImageSize() == 0) return;
  float* voxels = image.GetFirstVoxelAddr();

  if (WholeVoxelTaps(f, n, h, filter.coefficients)) {
    const size_t hh = static_cast<size_t>(h);
    if (axis == 0) {
      std::vector<float> line(n), acc(n);
      for (size_t r = 0, rows = size.y * size.z; r < rows; ++r)
        FilterRow(voxels + r * n, n, filter.coefficients, hh, line.data(), acc.data());
      return;
    }
    // Along y the lines of a slice, along z those of a row, lie side by side: a strip of them
    // at a time, or one at a time through a copy where there are fewer than a strip's worth, so
    // the buffers never outgrow a plane of the image.
    const size_t plane = size.x * size.y;
    const size_t groups = axis == 1 ? size.z : size.y;
    const size_t groupStride = axis == 1 ? plane : size.x;
    const size_t stride = axis == 1 ? size.x : plane;
    if (size.x >= kStrip) {
      std::vector<float> strip(n * kStrip);
      for (size_t g = 0; g < groups; ++g)
        FilterStrips(voxels + g * groupStride, n, stride, size.x, filter.coefficients, hh,
                     strip.data());
    } else {
      std::vector<float> copy(n), line(n), acc(n);
      for (size_t g = 0; g < groups; ++g)
        for (size_t j = 0; j < size.x; ++j) {
          float* start = voxels + g * groupStride + j;
          for (size_t k = 0; k < n; ++k) copy[k] = start[k * stride];
          FilterRow(copy.data(), n, filter.coefficients, hh, line.data(), acc.data());
          for (size_t k = 0; k < n; ++k) start[k * stride] = copy[k];
        }
    }
    return;
  }

  const size_t stride = axis == 0 ? 1 : axis == 1 ? size.x : size.x * size.y;
  // The two axes across the lines, as (count, stride) pairs.
  const size_t outerCount = axis == 2 ? size.y : size.z;
  const size_t outerStride = axis == 2 ? size.x : size.x * size.y;
  const size_t innerCount = axis == 0 ? size.y : size.x;
  const size_t innerStride = axis == 0 ? size.x : 1;

  std::vector<float> line(n);
  for (size_t o = 0; o < outerCount; ++o)
    for (size_t i = 0; i < innerCount; ++i) {
      float* start = voxels + o * outerStride + i * innerStride;
      for (size_t k = 0; k < n; ++k) line[k] = start[k * stride];
      FilterLine(line.data(), static_cast<long long>(n), filter.coefficients, h, f, start,
                 stride);
    }
}

}  // namespace ormo
