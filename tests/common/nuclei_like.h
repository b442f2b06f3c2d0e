#pragma once
// Small nuclei-like images for the comparisons with the slow references: bright balls (discs on
// a single slice) of a few voxels' radius on a dim, noisy background, seeded. The levels are
// fractions of the type's range (float: of 1000), so the top of the range takes part too.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>

#include "image3d.h"

namespace ormo_test {

template <class T>
ormo::Image3d<T> NucleiLike(size_t sx, size_t sy, size_t sz, unsigned seed) {
  const double top =
      std::is_floating_point_v<T> ? 1000.0 : static_cast<double>(std::numeric_limits<T>::max());
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  ormo::Image3d<T> img;
  img.MakeRoom(sx, sy, sz);
  for (T& v : img) v = static_cast<T>(top * (0.08 + 0.1 * u(rng)));
  const size_t count = 1 + sx * sy * sz / 150;
  for (size_t k = 0; k < count; ++k) {
    const double cx = u(rng) * sx, cy = u(rng) * sy, cz = sz == 1 ? 0.0 : u(rng) * sz;
    const double r = 1.5 + 2.5 * u(rng), level = top * (0.55 + 0.45 * u(rng));
    for (size_t z = 0; z < sz; ++z)
      for (size_t y = 0; y < sy; ++y)
        for (size_t x = 0; x < sx; ++x) {
          const double dx = x - cx, dy = y - cy, dz = z - cz;
          if (dx * dx + dy * dy + dz * dz <= r * r)
            img.SetVoxel(x, y, z, static_cast<T>(std::min(top, level + top * 0.05 * u(rng))));
        }
  }
  return img;
}

}  // namespace ormo_test
