// Recursive Gaussian on float volumes at several sigmas: the cost per voxel must not grow with
// sigma. bench/gauss_iir_scipy.py times scipy.ndimage.gaussian_filter on the same task.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <random>
#include <sstream>

#include "filters/gauss_iir.h"

using namespace ormo;

namespace {

// A smooth pattern with noise, so the filter sees realistic values (no zeros, no denormals).
Image3d<float> MakeVolume(size_t sx, size_t sy, size_t sz) {
  Image3d<float> v;
  v.MakeRoom(sx, sy, sz);
  std::mt19937 gen(7);
  std::normal_distribution<float> noise(0.0f, 40.0f);
  size_t i = 0;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x, ++i)
        v.SetVoxel(
            i, 1000.0f + 600.0f * std::sin(x / 7.0f) * std::cos(y / 11.0f + z / 5.0f) + noise(gen));
  return v;
}

const Image3d<float>& Volume(int which) {
  static const Image3d<float> small = MakeVolume(256, 256, 64);
  static const Image3d<float> large = MakeVolume(512, 512, 100);
  return which == 0 ? small : large;
}

// The progress lines of GaussIIR go nowhere while timing.
struct QuietCout {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~QuietCout() { std::cout.rdbuf(old); }
};

void BM_GaussIIR(benchmark::State& state) {
  const Image3d<float>& in = Volume(static_cast<int>(state.range(0)));
  const float sigma = static_cast<float>(state.range(1));
  Image3d<float> img(in);
  QuietCout quiet;
  for (auto _ : state) {
    state.PauseTiming();
    img = in;
    state.ResumeTiming();
    GaussIIR(img, sigma);
    benchmark::DoNotOptimize(img.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK(BM_GaussIIR)
    ->ArgNames({"volume", "sigma"})
    ->ArgsProduct({{0, 1}, {2, 8}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
