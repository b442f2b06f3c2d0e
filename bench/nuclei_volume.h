#pragma once
// Nuclei-like benchmark data (bench/nuclei_volume.py builds the same arrays, bit for bit, for
// the peers): `count` separate balls of one radius range covering about 14 % of the image, 16-bit
// intensities of bright balls on a dim background with uniform noise, and their labels 1..count
// in placement order. 2D when sz == 1. The counterpart sizes of the sweeps: 128x128x32 with 25
// and 256x256x64 with 201 nuclei, 512x512 with 88 and 2048x2048 with 1372.
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "image3d.h"

namespace ormo_bench {

// splitmix64: one stateless mix, easy to repeat in numpy.
inline std::uint64_t NucleiMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in [0, 1) from the top 53 bits.
inline double NucleiUniform(std::uint64_t key) {
  return static_cast<double>(NucleiMix(key) >> 11) * (1.0 / 9007199254740992.0);
}

struct Nuclei {
  ormo::Image3d<unsigned short> intensity;
  ormo::Image3d<size_t> labels;  // 0 background
};

inline Nuclei MakeNuclei(size_t sx, size_t sy, size_t sz, size_t count) {
  const bool flat = sz == 1;
  const double n = static_cast<double>(sx * sy * sz);
  const double pi = 3.14159265358979323846;
  // The mean radius that makes count balls of radius r * U(0.8, 1.2) cover 14 %.
  const double r = flat ? std::sqrt(0.14 * n / count / (pi * 1.0133))
                        : std::cbrt(0.14 * n / count * 3.0 / (4.0 * pi * 1.04));
  struct Ball { double x, y, z, r; };
  std::vector<Ball> balls;
  std::uint64_t draw = 1;
  while (balls.size() < count) {
    const double bx = NucleiUniform(draw++) * sx, by = NucleiUniform(draw++) * sy;
    const double bz = flat ? 0.0 : NucleiUniform(draw++) * sz;
    const double br = r * (0.8 + 0.4 * NucleiUniform(draw++));
    bool apart = true;
    for (const Ball& b : balls) {
      const double dx = bx - b.x, dy = by - b.y, dz = bz - b.z, gap = br + b.r + 2.0;
      if (dx * dx + dy * dy + dz * dz < gap * gap) { apart = false; break; }
    }
    if (apart) balls.push_back({bx, by, bz, br});
  }
  Nuclei out;
  out.intensity.MakeRoom(sx, sy, sz);
  out.labels.MakeRoom(sx, sy, sz);
  out.labels.Clear();
  for (size_t i = 0; i < out.intensity.GetImageSize(); ++i)
    out.intensity.SetVoxel(i, static_cast<unsigned short>(100 + 120 * NucleiUniform(~i)));
  for (size_t k = 0; k < balls.size(); ++k) {
    const Ball& b = balls[k];
    const auto lo = [](double c, double rr) { return std::max(0.0, std::ceil(c - rr)); };
    const auto hi = [](double c, double rr, size_t s) {
      return std::min(static_cast<double>(s) - 1.0, std::floor(c + rr));
    };
    const double z0 = flat ? 0 : lo(b.z, b.r), z1 = flat ? 0 : hi(b.z, b.r, sz);
    for (double z = z0; z <= z1; ++z)
      for (double y = lo(b.y, b.r); y <= hi(b.y, b.r, sy); ++y)
        for (double x = lo(b.x, b.r); x <= hi(b.x, b.r, sx); ++x) {
          const double dx = x - b.x, dy = y - b.y, dz = z - b.z;
          if (dx * dx + dy * dy + dz * dz > b.r * b.r) continue;
          const size_t i = (static_cast<size_t>(z) * sy + static_cast<size_t>(y)) * sx +
                           static_cast<size_t>(x);
          out.labels.SetVoxel(i, k + 1);
          out.intensity.SetVoxel(i, static_cast<unsigned short>(out.intensity.GetVoxel(i) + 900));
        }
  }
  return out;
}

// Built once per size.
inline const Nuclei& NucleiData(size_t sx, size_t sy, size_t sz, size_t count) {
  static std::map<std::tuple<size_t, size_t, size_t, size_t>, Nuclei> cache;
  Nuclei& d = cache[std::make_tuple(sx, sy, sz, count)];
  if (d.intensity.IsEmpty()) d = MakeNuclei(sx, sy, sz, count);
  return d;
}

}  // namespace ormo_bench
