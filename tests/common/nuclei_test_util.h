#pragma once
// Small nuclei-like images: seeded balls, some cut by the image border, bright on a dim noisy
// background, with their labels. 2D when sz == 1.
#include <cmath>
#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image3d.h"

namespace ormo_test {

struct NucleiImages {
  ormo::Image3d<unsigned short> intensity;  // background 100..219, nuclei 900 higher
  ormo::Image3d<size_t> labels;             // 0 background, 1..count in placement order
};

// count balls of radius rmin..rmax with centres anywhere in the image; later balls overwrite
// earlier ones where they overlap.
inline NucleiImages NucleiLike(size_t sx, size_t sy, size_t sz, size_t count, double rmin,
                               double rmax, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  NucleiImages out;
  out.intensity.MakeRoom(sx, sy, sz);
  out.labels.MakeRoom(sx, sy, sz);
  out.labels.Clear();
  for (unsigned short& v : out.intensity) v = static_cast<unsigned short>(100 + 120 * u(rng));
  for (size_t k = 1; k <= count; ++k) {
    const double cx = u(rng) * sx, cy = u(rng) * sy, cz = sz == 1 ? 0.0 : u(rng) * sz;
    const double r = rmin + (rmax - rmin) * u(rng);
    for (size_t i = 0; i < out.labels.GetImageSize(); ++i) {
      const ormo::Vector3d<size_t> p = out.labels.GetPos(i);
      const double dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
      if (dx * dx + dy * dy + dz * dz > r * r) continue;
      out.labels.SetVoxel(i, k);
      out.intensity.SetVoxel(i, static_cast<unsigned short>(1000 + 120 * u(rng)));
    }
  }
  return out;
}

// v * factor voxel by voxel, converted to T.
template <class T>
ormo::Image3d<T> Scaled(const ormo::Image3d<unsigned short>& in, double factor) {
  ormo::Image3d<T> out;
  out.MakeRoom(in.GetSize());
  for (size_t i = 0; i < in.GetImageSize(); ++i)
    out.SetVoxel(i, static_cast<T>(in.GetVoxel(i) * factor));
  return out;
}

// true at the middle voxel, in linear order, of each label's voxels.
inline ormo::Image3d<bool> CentreMarkers(const ormo::Image3d<size_t>& labels) {
  std::map<size_t, std::vector<size_t>> voxels;
  for (size_t i = 0; i < labels.GetImageSize(); ++i)
    if (labels.GetVoxel(i) != 0) voxels[labels.GetVoxel(i)].push_back(i);
  ormo::Image3d<bool> markers;
  markers.MakeRoom(labels.GetSize());
  markers.Clear();
  for (const auto& l : voxels) markers.SetVoxel(l.second[l.second.size() / 2], true);
  return markers;
}

// The nuclei images the reconstruction families are compared on: 2D and 3D, one object, and
// objects cut by the border.
struct NamedNuclei {
  std::string name;
  NucleiImages n;
};
inline std::vector<NamedNuclei> NucleiEdgeCases() {
  return {{"2D nuclei", NucleiLike(96, 80, 1, 12, 5, 9, 7)},
          {"3D nuclei", NucleiLike(40, 36, 20, 10, 3, 6, 8)},
          {"one object", NucleiLike(20, 18, 9, 1, 5, 6, 3)},
          {"objects touching the border", NucleiLike(24, 20, 8, 6, 4, 7, 4)}};
}

}  // namespace ormo_test
