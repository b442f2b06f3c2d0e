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

// The voxels' bytes: NaN and the sign of 0 count.
template <class T>
std::vector<unsigned char> BytesOf(const ormo::Image3d<T>& img) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(img.GetFirstVoxelAddr());
  return std::vector<unsigned char>(b, b + img.GetImageSize() * sizeof(T));
}

// A corridor of value 100 + noise (0 .. 19) that winds back and forth along x and down along y,
// walls of 0, peaks of 250 at its start and at its end: values have to travel against both
// raster orders, again and again. In 3D the corridor lies in x and z and is depth voxels deep.
template <class T>
ormo::Image3d<T> Serpentine(size_t sx, size_t sy, size_t depth, bool alongZ, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(0, 19);
  ormo::Image3d<T> img;
  img.MakeRoom(sx, alongZ ? depth : sy, alongZ ? sy : depth);
  img.SetAllVoxels(T(0));
  for (size_t y = 0; y < sy; ++y)
    for (size_t x = 0; x < sx; ++x) {
      const bool open = y % 2 == 0 || x == (y % 4 == 1 ? sx - 1 : 0);
      if (!open) continue;
      for (size_t d = 0; d < depth; ++d) {
        const T v = T(100 + noise(rng));
        if (alongZ)
          img.SetVoxel(x, d, y, v);
        else
          img.SetVoxel(x, y, d, v);
      }
    }
  img.SetVoxel(0, 0, 0, T(250));
  img.SetVoxel(img.GetImageSize() - 1, T(250));
  return img;
}

}  // namespace ormo_test
