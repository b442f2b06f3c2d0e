// Lanczos and nearest-neighbour resampling of realistic 16-bit volumes.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "geometry/resample.h"

using namespace ormo;

namespace {

const Image3d<unsigned short>& Volume() {
  static const Image3d<unsigned short> img = [] {
    Image3d<unsigned short> v;
    v.MakeRoom(512, 512, 100);
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> d(0, 4095);
    for (auto& x : v) x = static_cast<unsigned short>(d(gen));
    return v;
  }();
  return img;
}

void BM_LanczosResample(benchmark::State& state) {
  const float f = static_cast<float>(state.range(0)) / 100.0f;
  const auto& in = Volume();
  Image3d<unsigned short> out;
  Image3d<unsigned short>* p = &out;
  for (auto _ : state) {
    lanczos_resample(&in, p, Vector3d<float>(f, f, f), 3);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.GetImageSize()));
}
BENCHMARK(BM_LanczosResample)->Arg(200)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_ResizeNearest(benchmark::State& state) {
  const auto& in = Volume();
  Image3d<unsigned short> out;
  for (auto _ : state) {
    Resize(in, out, 1024, 1024, 200, NEAREST_NEIGHBOUR);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.GetImageSize()));
}
BENCHMARK(BM_ResizeNearest)->Unit(benchmark::kMillisecond);

}  // namespace
