/*
 * Looks the requested size up in a function-local map, fills the image if it is still empty, and
 * returns a reference that stays valid because std::map does not move its elements when others are
 * added.
 */
#pragma once
// The shared benchmark volume: a 16-bit smooth pattern with noise, seeded, built once per size.
#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "image3d.h"

namespace ormo_bench {

inline const ormo::Image3d<unsigned short>& Volume(size_t sx, size_t sy, size_t sz) {
  static std::map<std::tuple<size_t, size_t, size_t>, ormo::Image3d<unsigned short>> cache;
  auto& img = cache[std::make_tuple(sx, sy, sz)];
  if (img.IsEmpty()) {
    img.MakeRoom(sx, sy, sz);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 40.0);
    for (size_t z = 0; z < sz; ++z)
      for (size_t y = 0; y < sy; ++y)
        for (size_t x = 0; x < sx; ++x) {
          // Without noise the values lie between 400 and 1600.
          const double v = 1000.0 + 600.0 * std::sin(x / 7.0) * std::cos(y / 11.0 + z / 5.0) +
                           noise(rng);
          // Clamped at zero first, since converting a negative double to an unsigned type is
          // undefined.
          img.SetVoxel(x, y, z, static_cast<unsigned short>(std::max(v, 0.0)));
        }
  }
  return img;
}

}  // namespace ormo_bench
