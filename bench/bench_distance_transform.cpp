// Distance maps on realistic volumes: random features at 1% and 50% density, anisotropic
// resolution (rxy, rxy, 0.5) voxels per micron with rxy = 2, and for FastSaito also rxy = 1.
// bench/bench_distance_transform_scipy.py times scipy.ndimage.distance_transform_edt on the
// same inputs for comparison. Chamfer and CityBlock also run on nuclei-like masks at the sweep
// sizes, beside scipy.ndimage.distance_transform_cdt in bench/bench_chamfer_scipy.py.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <tuple>

#include "distance/distance_transform.h"
#include "nuclei_volume.h"
#include "peak_memory.h"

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

// Times run on fresh copies of input.
template <class Run>
void TimeOn(benchmark::State& state, const Image3d<float>& input, Run run) {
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

template <class Run>
void RunOn(benchmark::State& state, Run run) {
  const size_t w = state.range(0), h = state.range(1), d = state.range(2);
  TimeOn(state, Input(w, h, d, static_cast<int>(state.range(3)), static_cast<int>(state.range(4))),
         run);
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

// The nuclei of bench/nuclei_volume.h (value 1) on background 0, unit resolution: the distance
// inside every nucleus to the background. The counter extra_bytes is the peak memory one call
// adds, taken once outside the timed loop.
template <class Run>
void RunOnNuclei(benchmark::State& state, Run run) {
  const size_t w = state.range(0), h = state.range(1), d = state.range(2);
  const ormo_bench::Nuclei& nuclei = ormo_bench::NucleiData(w, h, d, state.range(3));
  Image3d<float> input;
  input.MakeRoom(w, h, d);
  input.SetResolution(ormo::Resolution(1.0f, 1.0f, 1.0f));
  for (size_t i = 0; i < input.GetImageSize(); ++i)
    input.SetVoxel(i, nuclei.labels.GetVoxel(i) != 0 ? 1.0f : 0.0f);
  Image3d<float> img = input;
  state.counters["extra_bytes"] =
      static_cast<double>(ormo_bench::ExtraPeakBytes([&] { run(img); }));
  TimeOn(state, input, run);
}

void BM_ChamferNuclei(benchmark::State& state) {
  RunOnNuclei(state, [](Image3d<float>& i) { ormo::Chamfer(i, 1.0f); });
}
void BM_CityBlockNuclei(benchmark::State& state) {
  RunOnNuclei(state, [](Image3d<float>& i) { ormo::CityBlock(i, 1.0f); });
}

// The sizes of the sweep, with their numbers of nuclei.
void NucleiSizes(benchmark::internal::Benchmark* b) {
  b->Args({128, 128, 32, 25});
  b->Args({256, 256, 64, 201});
  b->ArgNames({"w", "h", "d", "nuclei"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_FastSaito)->Apply(SizesAndUnitXY);
BENCHMARK(BM_HybridSaito4)->Apply(Sizes);
BENCHMARK(BM_HybridSaito8)->Apply(Sizes);
BENCHMARK(BM_EDM26)->Apply(Sizes);
BENCHMARK(BM_Chamfer)->Apply(Sizes);
BENCHMARK(BM_CityBlock)->Apply(Sizes);
BENCHMARK(BM_ChamferNuclei)->Apply(NucleiSizes);
BENCHMARK(BM_CityBlockNuclei)->Apply(NucleiSizes);

}  // namespace
