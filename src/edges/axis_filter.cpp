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
  const size_t stride = axis == 0 ? 1 : axis == 1 ? size.x : size.x * size.y;
  // The two axes across the lines, as (count, stride) pairs.
  const size_t outerCount = axis == 2 ? size.y : size.z;
  const size_t outerStride = axis == 2 ? size.x : size.x * size.y;
  const size_t innerCount = axis == 0 ? size.y : size.x;
  const size_t innerStride = axis == 0 ? size.x : 1;

  std::vector<float> line(n);
  float* voxels = image.GetFirstVoxelAddr();
  for (size_t o = 0; o < outerCount; ++o)
    for (size_t i = 0; i < innerCount; ++i) {
      float* start = voxels + o * outerStride + i * innerStride;
      for (size_t k = 0; k < n; ++k) line[k] = start[k * stride];
      FilterLine(line.data(), static_cast<long long>(n), filter.coefficients, h, f, start,
                 stride);
    }
}

}  // namespace ormo
