#pragma once
// Small images shared by the morphology tests.
#include <cstddef>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "image3d.h"

namespace ormo_test {

// An x * y * z image with every voxel v.
template <class T>
ormo::Image3d<T> ConstantImage(size_t x, size_t y, size_t z, T v) {
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  img.SetAllVoxels(v);
  return img;
}

// image + delta voxel by voxel, clipped to [0, largest T] (integer T).
template <class T>
ormo::Image3d<T> ShiftedClipped(const ormo::Image3d<T>& image, long delta, long top) {
  ormo::Image3d<T> out = image;
  for (T& v : out) {
    const long s = long(v) + delta;
    v = static_cast<T>(s < 0 ? 0 : s > top ? top : s);
  }
  return out;
}

// Draws k uniform in 0 .. range for every voxel: k = 0 puts the lowest value of T there, k = 1 the
// largest, and for floating point T k = 2 + j applies change[j] to the voxel.
template <class T>
void Speckle(ormo::Image3d<T>& img, std::mt19937& rng, int range,
             const std::vector<T (*)(T)>& change) {
  std::uniform_int_distribution<int> pick(0, range);
  for (T& v : img) {
    const int k = pick(rng);
    if (k == 0) v = std::numeric_limits<T>::lowest();
    if (k == 1) v = std::numeric_limits<T>::max();
    if (std::is_floating_point_v<T> && k >= 2 && size_t(k - 2) < change.size())
      v = change[size_t(k - 2)](v);
  }
}

}  // namespace ormo_test
