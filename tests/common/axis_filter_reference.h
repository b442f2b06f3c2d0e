/*
 * Filters a float image in place along one axis, line by line: the outer function copies each line
 * into a buffer, and the line function computes the weighted sums from it and writes them back
 * through the stride. The tap spacing comes from the image's relative resolution on that axis.
 */
#pragma once
// The axis filtering of the edge detectors as it was before the whole-voxel kernels: every tap
// interpolated between the floor and the ceiling of its position. The slow reference that the
// library's ApplyFilterAlongAxis must match bit for bit.
#include <algorithm>
#include <cmath>
#include <vector>

#include "edges/axis_filter.h"

namespace ormo_test {

inline void ReferenceFilterLine(const float* line, long long n, const double* coefficient,
                                long long h, float f, float* start, size_t stride) {
  const double last = static_cast<double>(n - 1);
  for (long long k = 0; k < n; ++k) {
    float acc = 0.0f;
    for (long long l = -h; l <= h; ++l) {
      // With f = 0.5, k = 2 and l = 1, p is 2.5 and s lies halfway between line[2] and line[3].
      // Positions beyond either end add 0, and the remaining weights are not rescaled.
      const float p = static_cast<float>(k) + static_cast<float>(l) * f;
      float a = 0.0f, b = 0.0f;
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

inline void ReferenceApplyFilterAlongAxis(ormo::Image3d<float>& image,
                                          const ormo::Filter<double>& filter, int axis) {
  if (axis < 0 || axis > 2) return;
  const float f = ormo::GetRelativeResolution(image)[static_cast<size_t>(axis)];
  const long long taps = static_cast<long long>(std::min(filter.size.x, filter.Size()));
  // Without taps h is -1, so the tap loop does not run and every voxel becomes 0.
  const long long h = taps == 0 ? -1 : (taps - 1) / 2;
  const ormo::Vector3d<size_t> size = image.GetSize();
  const size_t n = size[static_cast<size_t>(axis)];
  if (image.GetImageSize() == 0) return;
  const size_t stride = axis == 0 ? 1 : axis == 1 ? size.x : size.x * size.y;
  const size_t outerCount = axis == 2 ? size.y : size.z;
  const size_t outerStride = axis == 2 ? size.x : size.x * size.y;
  const size_t innerCount = axis == 0 ? size.y : size.x;
  const size_t innerStride = axis == 0 ? size.x : 1;
  std::vector<float> line(n);
  float* voxels = image.GetFirstVoxelAddr();
  for (size_t o = 0; o < outerCount; ++o)
    for (size_t i = 0; i < innerCount; ++i) {
      float* start = voxels + o * outerStride + i * innerStride;
      // The copy is needed because the results overwrite voxels that later taps of the same line
      // still read.
      for (size_t k = 0; k < n; ++k) line[k] = start[k * stride];
      ReferenceFilterLine(line.data(), static_cast<long long>(n), filter.coefficients, h, f,
                          start, stride);
    }
}

}  // namespace ormo_test
