// Colocalisation coefficients of two 256x256x64 16-bit channels, whole image and per label, and
// MandersC of the nuclei-like channel against the shared volume at 128x128x32 and 256x256x64
// (bench/bench_colocalization_numpy.py times numpy on the same arrays).
#include <benchmark/benchmark.h>

#include <random>

#include "bench_volume.h"
#include "intensity/colocalization.h"
#include "nuclei_volume.h"
#include "peak_memory.h"

namespace {

using namespace ormo;

struct Channels {
  Image3d<unsigned short> a, b;
  LabeledImage3d<unsigned short, bool> labels;
};

// The second channel partly follows the first; labels are 8x8x8 blocks (2048 of them, with a
// background share of label 0).
const Channels& Data() {
  static const Channels c = [] {
    Channels d;
    d.a.MakeRoom(256, 256, 64);
    d.b.MakeRoom(256, 256, 64);
    d.labels.MakeRoom(256, 256, 64);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 60000);
    std::normal_distribution<float> noise(0.f, 5000.f);
    for (size_t i = 0; i < d.a.GetImageSize(); ++i) {
      const int v = value(rng);
      const float w = 0.6f * v + noise(rng) + 4000.f;
      d.a.SetVoxel(i, static_cast<unsigned short>(v));
      d.b.SetVoxel(i, static_cast<unsigned short>(w < 0.f ? 0.f : (w > 65535.f ? 65535.f : w)));
      const size_t x = d.a.GetX(i) / 8, y = d.a.GetY(i) / 8, z = d.a.GetZ(i) / 8;
      const size_t block = x + 32 * (y + 32 * z);
      d.labels.SetVoxel(i, static_cast<unsigned short>(block % 7 == 0 ? 0 : block));
    }
    return d;
  }();
  return c;
}

void Items(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Data().a.GetImageSize()));
}

void BM_PearsonC(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(PearsonC(d.a, d.b));
  Items(state);
}
BENCHMARK(BM_PearsonC)->Unit(benchmark::kMillisecond);

void BM_PearsonM(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(PearsonM(d.a, d.b, d.labels));
  Items(state);
}
BENCHMARK(BM_PearsonM)->Unit(benchmark::kMillisecond);

void BM_MandersM(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(MandersM(d.a, d.b, d.labels, 30000));
  Items(state);
}
BENCHMARK(BM_MandersM)->Unit(benchmark::kMillisecond);

void BM_PearsonMap(benchmark::State& state) {
  const auto& d = Data();
  Image3d<unsigned short> out;
  for (auto _ : state) {
    Pearson(d.a, d.b, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  Items(state);
}
BENCHMARK(BM_PearsonMap)->Unit(benchmark::kMillisecond);

// The first channel's share where the second exceeds 1000, about half of the voxels.
void BM_MandersCSizes(benchmark::State& state) {
  const size_t sx = state.range(0), sy = state.range(1), sz = state.range(2);
  const auto& a = ormo_bench::NucleiData(sx, sy, sz, sx == 128 ? 25 : 201).intensity;
  const auto& b = ormo_bench::Volume(sx, sy, sz);
  const size_t peak = ormo_bench::ExtraPeakBytes([&] { MandersC(a, b, 1000u); });
  for (auto _ : state) benchmark::DoNotOptimize(MandersC(a, b, 1000u));
  state.counters["extra_bytes"] = static_cast<double>(peak);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.GetImageSize()));
}
BENCHMARK(BM_MandersCSizes)
    ->Name("BM_MandersC")
    ->ArgNames({"x", "y", "z"})
    ->Args({128, 128, 32})
    ->Args({256, 256, 64})
    ->Unit(benchmark::kMillisecond);

}  // namespace
