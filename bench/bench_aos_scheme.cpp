// One semi-implicit AOS Perona-Malik iteration and one LOD Gaussian blur step on a 512x512x100
// volume of seeded noisy blobs (8-bit input, float output), plus a smaller 256x256x64 case.
// Items processed are voxels, so throughput reads in voxels per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "pde/aos_filters.h"
#include "pde/lod_scheme.h"

namespace {

using ormo::Image3d;

const Image3d<unsigned char>& Input(size_t w, size_t h, size_t d) {
  static std::map<std::tuple<size_t, size_t, size_t>, Image3d<unsigned char>> cache;
  auto key = std::make_tuple(w, h, d);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Image3d<unsigned char>& img = cache[key];
  img.MakeRoom(w, h, d);
  std::mt19937 gen(2024);
  std::normal_distribution<double> noise(0, 12);
  for (size_t z = 0; z < d; ++z)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const double blob = 100 * (std::sin(x * 0.05) * std::cos(y * 0.07) > 0.3) + 60;
        img.SetVoxel(x, y, z, (unsigned char)std::min(255.0, std::max(0.0, blob + noise(gen))));
      }
  return img;
}

// The schemes print progress lines; they go to a sink while timing.
struct Silence {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~Silence() { std::cout.rdbuf(old); }
};

void BM_AOSPMIteration(benchmark::State& state) {
  Image3d<unsigned char>& input =
      const_cast<Image3d<unsigned char>&>(Input(state.range(0), state.range(1), state.range(2)));
  Image3d<float> out;
  Silence quiet;
  ormo::AOSPMFilter<unsigned char, float> filter(input, out);
  filter.SetConductance(10);
  for (auto _ : state) {
    filter.ZeroElapsedIteration();
    filter.SetMaximumNumberOfIterations(1);
    filter.Execute();
    quiet.sink.str("");
  }
  state.SetItemsProcessed(state.iterations() * input.GetImageSize());
}

void BM_LODBlurStep(benchmark::State& state) {
  const Image3d<unsigned char>& grey = Input(state.range(0), state.range(1), state.range(2));
  Image3d<float> img;
  img.MakeRoom(grey.GetSize());
  std::copy(grey.begin(), grey.end(), img.begin());
  Silence quiet;
  ormo::LODGaussianBlur<float, float> blur(img, img);
  for (auto _ : state) {
    blur.ZeroElapsedIteration();
    blur.Execute();
    quiet.sink.str("");
  }
  state.SetItemsProcessed(state.iterations() * img.GetImageSize());
}

BENCHMARK(BM_AOSPMIteration)->Args({256, 256, 64})->Args({512, 512, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LODBlurStep)->Args({256, 256, 64})->Args({512, 512, 100})->Unit(benchmark::kMillisecond);

}  // namespace
