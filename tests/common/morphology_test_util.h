#pragma once
// Small images shared by the morphology tests.
#include <cstddef>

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

}  // namespace ormo_test
