// Shape descriptors (centroid, principal axes, rectangularity, roundness) of every object of a
// label image: a 512 x 512 slice with a grid of 961 discs, and a 256 x 256 x 64 volume with 900
// balls. Each object gets its own Shape, which scans the image once for the object's box and then
// measures inside it; items are objects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>

#include "image3d.h"
#include "shape/shape.h"

namespace {

// Label k on a disc (or ball) of radius r at the k-th point of a regular grid of step 2r + 4.
ormo::Image3d<unsigned short> Objects(size_t sx, size_t sy, size_t sz, int r) {
  ormo::Image3d<unsigned short> img;
  img.MakeRoom(sx, sy, sz);
  img.SetAllVoxels(0);
  const int step = 2 * r + 4;
  unsigned short label = 0;
  for (int cz = sz > 1 ? r + 2 : 0; cz < int(sz); cz += step)
    for (int cy = r + 2; cy + r < int(sy); cy += step)
      for (int cx = r + 2; cx + r < int(sx); cx += step) {
        ++label;
        for (int z = (sz > 1 ? cz - r : 0); z <= (sz > 1 ? cz + r : 0); ++z)
          for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r + (label % 3); ++x)
              if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r + 2 &&
                  z >= 0 && z < int(sz))
                img.SetVoxel(size_t(x), size_t(y), size_t(z), label);
      }
  return img;
}

struct QuietStdout {
  std::streambuf* old = std::cout.rdbuf(nullptr);
  ~QuietStdout() {
    std::cout.rdbuf(old);
    std::cout.clear();
  }
};

void Measure(benchmark::State& state, const ormo::Image3d<unsigned short>& img) {
  unsigned short maxLabel = 0;
  for (unsigned short v : img) maxLabel = std::max(maxLabel, v);
  QuietStdout quiet;
  for (auto _ : state) {
    for (unsigned short label = 1; label <= maxLabel; ++label) {
      ormo::Shape<unsigned short> s(&img, label);
      benchmark::DoNotOptimize(s.Centroid());
      benchmark::DoNotOptimize(s.GetPrincipalAxes());
      benchmark::DoNotOptimize(s.Rectangularity());
      benchmark::DoNotOptimize(s.Roundness());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * maxLabel);
}

void BM_NucleiSlice(benchmark::State& state) {
  static const auto img = Objects(512, 512, 1, 6);
  Measure(state, img);
}
BENCHMARK(BM_NucleiSlice)->Unit(benchmark::kMillisecond);

void BM_BallsVolume(benchmark::State& state) {
  static const auto img = Objects(256, 256, 64, 6);
  Measure(state, img);
}
BENCHMARK(BM_BallsVolume)->Unit(benchmark::kMillisecond);

}  // namespace
