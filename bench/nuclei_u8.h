#pragma once
// The nuclei-like data of nuclei_volume.h at the sweep's sizes, as 8 bits: each intensity divided
// by 5 (integer division; background about 20 to 44, nuclei about 200 to 224). The peers build it
// as nuclei(sx, sy, sz, count)[0] // 5.
#include <algorithm>
#include <map>
#include <tuple>

#include "nuclei_volume.h"

namespace ormo_bench {

// The nuclei count nuclei_volume.h gives each sweep size.
inline size_t SweepNucleiCount(size_t sx, size_t sz) {
  if (sz == 1) return sx <= 512 ? 88 : 1372;
  return sx <= 128 ? 25 : 201;
}

inline const ormo::Image3d<unsigned char>& Nuclei8(size_t sx, size_t sy, size_t sz) {
  static std::map<std::tuple<size_t, size_t, size_t>, ormo::Image3d<unsigned char>> cache;
  auto& img = cache[std::make_tuple(sx, sy, sz)];
  if (img.IsEmpty()) {
    const auto& n = NucleiData(sx, sy, sz, SweepNucleiCount(sx, sz)).intensity;
    img.MakeRoom(n.GetSize());
    for (size_t i = 0; i < img.GetImageSize(); ++i)
      img.SetVoxel(i, static_cast<unsigned char>(std::min(255, n.GetVoxel(i) / 5)));
  }
  return img;
}

}  // namespace ormo_bench
