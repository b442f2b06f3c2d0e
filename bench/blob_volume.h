#pragma once
// The labelling benchmarks' input: 512x512x100 with 10^4 random cubic blobs of side 3 to 7
// (bench/blob_volume.py builds the same kind of volume for the peers).
#include <random>

#include "image3d.h"

namespace ormo_bench {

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

}  // namespace ormo_bench
