// Meyer's watershed on a 512 x 512 x 100 16-bit gradient-like volume with 10^3 markers on a
// regular grid, connectivity 6 and 26. bench/bench_watershed_meyer_skimage.py times
// skimage.segmentation.watershed with the same markers and connectivity and prints both side by
// side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "watershed/watershed_meyer.h"

namespace {

using ormo::Image3d;

// 20000 * |sin(0.09x + 0.5 sin(0.04y)) cos(0.07y) sin(0.2z + 0.5)| plus a hashed noise of
// 0 .. 1023, as in the peer script.
const Image3d<unsigned short>& Volume() {
  static Image3d<unsigned short> img;
  if (img.GetImageSize() != 0) return img;
  const size_t w = 512, h = 512, d = 100;
  img.MakeRoom(w, h, d);
  for (size_t z = 0; z < d; ++z)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const double s = std::sin(0.09 * x + 0.5 * std::sin(0.04 * y)) * std::cos(0.07 * y) *
                         std::sin(0.2 * z + 0.5);
        const std::uint32_t noise = ((static_cast<std::uint32_t>(x) * 2654435761u) ^
                                     (static_cast<std::uint32_t>(y) * 40503u) ^
                                     (static_cast<std::uint32_t>(z) * 2246822519u)) >> 7;
        img.SetVoxel(x, y, z, static_cast<unsigned short>(std::lround(20000.0 * std::fabs(s)) +
                                                          (noise & 1023u)));
      }
  return img;
}

// Labels 1 .. 1000 at x, y = 25 + 51 i and z = 5 + 10 k.
const Image3d<size_t>& Markers() {
  static Image3d<size_t> img;
  if (img.GetImageSize() != 0) return img;
  img.MakeRoom(Volume().GetSize());
  img.SetAllVoxels(0);
  size_t label = 0;
  for (size_t k = 0; k < 10; ++k)
    for (size_t j = 0; j < 10; ++j)
      for (size_t i = 0; i < 10; ++i) img.SetVoxel(25 + 51 * i, 25 + 51 * j, 5 + 10 * k, ++label);
  return img;
}

void BM_WatershedMeyer(benchmark::State& state) {
  const Image3d<unsigned short>& in = Volume();
  const Image3d<size_t>& markers = Markers();
  const ormo::Neighbourhood& nb = state.range(0) == 6 ? ormo::nb3D_6 : ormo::nb3D_26;
  Image3d<size_t> out;
  for (auto _ : state) {
    ormo::WatershedMeyer(in, markers, out, nb);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * in.GetImageSize());
}

BENCHMARK(BM_WatershedMeyer)->ArgName("conn")->Arg(6)->Arg(26)->Unit(benchmark::kMillisecond);

}  // namespace
