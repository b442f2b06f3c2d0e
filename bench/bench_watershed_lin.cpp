// Flooding and toboggan watersheds on a 512 x 512 x 100 16-bit gradient-like volume (smooth
// ridges plus noise), connectivity 6 and 26. bench/bench_watershed_lin_skimage.py times
// skimage.segmentation.watershed without markers on the same volume and prints both side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "watershed/watershed_lin.h"

namespace {

using ormo::Image3d;

// The volume of the peer script: 20000 * (1 + sin(0.11x + 0.7 sin(0.05y)) cos(0.13y)
// sin(0.17z + 0.3)) plus a hashed noise of 0 .. 511.
const Image3d<unsigned short>& Volume() {
  static Image3d<unsigned short> img;
  if (img.GetImageSize() != 0) return img;
  const size_t w = 512, h = 512, d = 100;
  img.MakeRoom(w, h, d);
  for (size_t z = 0; z < d; ++z)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const double s = std::sin(0.11 * x + 0.7 * std::sin(0.05 * y)) * std::cos(0.13 * y) *
                         std::sin(0.17 * z + 0.3);
        const std::uint32_t hash = (static_cast<std::uint32_t>(x) * 73856093u) ^
                                   (static_cast<std::uint32_t>(y) * 19349663u) ^
                                   (static_cast<std::uint32_t>(z) * 83492791u);
        img.SetVoxel(x, y, z,
                     static_cast<unsigned short>(std::lround(20000.0 * (1.0 + s)) + (hash & 511u)));
      }
  return img;
}

template <class Run>
void RunOn(benchmark::State& state, Run run) {
  const Image3d<unsigned short>& in = Volume();
  Image3d<int> out;
  const int conn = static_cast<int>(state.range(0));
  for (auto _ : state) {
    run(in, out, conn);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * in.GetImageSize());
}

void BM_WatershedLin(benchmark::State& state) {
  RunOn(state, [](const Image3d<unsigned short>& in, Image3d<int>& out, int conn) {
    ormo::WatershedLin(in, out, conn, false);
  });
}
void BM_WatershedToboggan(benchmark::State& state) {
  RunOn(state, [](const Image3d<unsigned short>& in, Image3d<int>& out, int conn) {
    ormo::WatershedToboggan(in, out, conn, false);
  });
}

BENCHMARK(BM_WatershedLin)->ArgName("conn")->Arg(6)->Arg(26)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatershedToboggan)->ArgName("conn")->Arg(6)->Arg(26)->Unit(benchmark::kMillisecond);

}  // namespace
