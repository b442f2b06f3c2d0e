#pragma once
// The labelling benchmarks' inputs (bench/blob_volume.py builds the same kinds of volume for the
// peers): sparse cubes, and a dense blobby mask like a segmented stack.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "image3d.h"

namespace ormo_bench {

// 512x512x100 with 10^4 random cubic blobs of side 3 to 7.
inline const ormo::Image3d<bool>& BlobVolume() {
  static const ormo::Image3d<bool> img = [] {
    ormo::Image3d<bool> v;
    v.MakeRoom(512, 512, 100);
    v.Clear();
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> side(3, 7), px(0, 505), pz(0, 93);
    for (int b = 0; b < 10000; ++b) {
      const int s = side(gen), x = px(gen), y = px(gen), z = pz(gen);
      for (int k = 0; k < s && z + k < 100; ++k)
        for (int j = 0; j < s; ++j)
          for (int i = 0; i < s; ++i) v.SetVoxel(size_t(x + i), size_t(y + j), size_t(z + k), true);
    }
    return v;
  }();
  return img;
}

// White noise smoothed by a Gaussian of sigma 1.5 (radius 6, mirrored at the edges) and
// thresholded at its 70th percentile: 30 % foreground in blobs of every shape.
inline ormo::Image3d<bool> SmoothNoiseMask(size_t sx, size_t sy, size_t sz) {
  const size_t n = sx * sy * sz;
  std::vector<float> f(n), g(n);
  std::mt19937 gen(11);
  std::normal_distribution<float> noise(0.f, 1.f);
  for (float& v : f) v = noise(gen);
  const int radius = 6;
  std::vector<float> w(2 * radius + 1);
  float sum = 0;
  for (int k = -radius; k <= radius; ++k)
    sum += w[k + radius] = std::exp(-k * k / (2 * 1.5f * 1.5f));
  for (float& v : w) v /= sum;
  const size_t size[3] = {sx, sy, sz}, stride[3] = {1, sx, sx * sy};
  for (int a = 0; a < 3; ++a) {
    const long long len = static_cast<long long>(size[a]);
    for (size_t i = 0; i < n; ++i) {
      const long long at = static_cast<long long>(i / stride[a] % size[a]);
      const size_t base = i - static_cast<size_t>(at) * stride[a];
      float acc = 0;
      for (int k = -radius; k <= radius; ++k) {
        long long j = at + k;
        while (j < 0 || j >= len) j = j < 0 ? -j - 1 : 2 * len - j - 1;
        acc += w[k + radius] * f[base + static_cast<size_t>(j) * stride[a]];
      }
      g[i] = acc;
    }
    f.swap(g);
  }
  g = f;
  std::nth_element(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(n * 7 / 10), g.end());
  const float threshold = g[n * 7 / 10];
  ormo::Image3d<bool> mask;
  mask.MakeRoom(sx, sy, sz);
  for (size_t i = 0; i < n; ++i) mask.SetVoxel(i, f[i] > threshold);
  return mask;
}

}  // namespace ormo_bench
