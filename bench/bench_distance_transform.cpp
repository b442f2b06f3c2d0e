// Distance maps on realistic volumes: random features at 1% and 50% density, anisotropic
// resolution (rxy, rxy, 0.5) voxels per micron with rxy = 2, and for FastSaito also rxy = 1.
// bench/bench_distance_transform_scipy.py times scipy.ndimage.distance_transform_edt on the
// same inputs for comparison.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <tuple>

#include "distance/distance_transform.h"

namespace {

using ormo::Image3d;

// One input per (size, density, resolution), built outside the timed loop: features are 1, the
// rest 0.
const Image3d<float>& Input(size_t w, size_t h, size_t d, int percent, int rxy) {
  static std::map<std::tuple<size_t, size_t, size_t, int, int>, Image3d<float>> cache;
  auto key = std::make_tuple(w, h, d, percent, rxy);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Image3d<float>& img = cache[key];
  img.MakeRoom(w, h, d);
  img.SetResolution(ormo::Resolution(float(rxy), float(rxy), 0.5f));
  std::mt19937 gen(12345);
  std::bernoulli_distribution feature(percent / 100.0);
  for (float& v : img) v = feature(gen) ? 1.0f : 0.0f;
  return img;
}

template <class Run>
void RunOn(benchmark::State& state, Run run) {
  const size_t w = state.range(0), h = state.range(1), d = state.range(2);
  const Image3d<float>& input =
      Input(w, h, d, static_cast<int>(state.range(3)), static_cast<int>(state.range(4)));
  Image3d<float> img;
  for (auto _ : state) {
    state.PauseTiming();
    img = input;
    state.ResumeTiming();
    run(img);
    benchmark::DoNotOptimize(img.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * input.GetImageSize());
}

void BM_FastSaito(benchmark::State& state) {
  RunOn(state, [](Image3d<float>& i) { ormo::FastSaito(i, 0.0f, false); });
}
void BM_HybridSaito4(benchmark::State& state) {
  RunOn(state, [](Image3d<float>& i) { ormo::HybridSaito(i, 0, 0.0f, false); });
}
void BM_HybridSaito8(benchmark::State& state) {
  RunOn(state, [](Image3d<float>& i) { ormo::HybridSaito(i, 1, 0.0f, false); });
}
void BM_EDM26(benchmark::State& state) {
  RunOn(state, [](Image3d<float>& i) { ormo::EDM(i, 1, 0.0f, false); });
}
void BM_Chamfer(benchmark::State& state) {
  RunOn(state, [](Image3d<float>& i) { ormo::Chamfer(i, 0.0f); });
}
void BM_CityBlock(benchmark::State& state) {
  RunOn(state, [](Image3d<float>& i) { ormo::CityBlock(i, 0.0f); });
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int percent : {1, 50}) {
    b->Args({256, 256, 64, percent, 2});
    b->Args({512, 512, 100, percent, 2});
  }
  b->ArgNames({"w", "h", "d", "percent", "rxy"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The sizes above, plus 1% features at resolution (1, 1, 0.5).
void SizesAndUnitXY(benchmark::internal::Benchmark* b) {
  Sizes(b);
  b->Args({256, 256, 64, 1, 1});
  b->Args({512, 512, 100, 1, 1});
}

BENCHMARK(BM_FastSaito)->Apply(SizesAndUnitXY);
BENCHMARK(BM_HybridSaito4)->Apply(Sizes);
BENCHMARK(BM_HybridSaito8)->Apply(Sizes);
BENCHMARK(BM_EDM26)->Apply(Sizes);
BENCHMARK(BM_Chamfer)->Apply(Sizes);
BENCHMARK(BM_CityBlock)->Apply(Sizes);

}  // namespace
