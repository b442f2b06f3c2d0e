// Colocalisation coefficients of two 256x256x64 16-bit channels, whole image and per label.
#include <benchmark/benchmark.h>

#include <random>

#include "intensity/colocalization.h"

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

}  // namespace
