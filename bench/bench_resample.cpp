// Lanczos and nearest-neighbour resampling of realistic 16-bit volumes, and Lanczos enlargement
// by 1.5 of the nuclei-like 16-bit images at 512x512 and 2048x2048 (bench/bench_resample_cv2.py
// times cv2.resize on the same arrays).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "geometry/resample.h"
#include "nuclei_volume.h"
#include "peak_memory.h"

using namespace ormo;

namespace {

const Image3d<unsigned short>& Volume() {
  // The lambda runs once, on the first call, so all benchmarks here that use this volume share one
  // image. The fixed seed gives the same voxels in every run with the same library.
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
  // Benchmark arguments are integers, so the scale factor is passed in percent: 200 becomes 2.0
  // and 50 becomes 0.5.
  const float f = static_cast<float>(state.range(0)) / 100.0f;
  const auto& in = Volume();
  Image3d<unsigned short> out;
  Image3d<unsigned short>* p = &out;
  for (auto _ : state) {
    lanczos_resample(&in, p, Vector3d<float>(f, f, f), 3);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  // Items are voxels of the output, whose size is known only after the loop has run, so enlarging
  // and shrinking are both rated per voxel produced.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.GetImageSize()));
}
BENCHMARK(BM_LanczosResample)->Arg(200)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_LanczosResample2D(benchmark::State& state) {
  const size_t side = static_cast<size_t>(state.range(0));
  // The nuclei count follows the area: 2048 squared has 16 times the pixels of 512 squared, and
  // 1372 is about 15.6 times 88, so the density stays nearly the same.
  const auto& in = ormo_bench::NucleiData(side, side, 1, side == 512 ? 88 : 1372).intensity;
  const Vector3d<float> f(1.5f, 1.5f, 1.0f);
  // Peak bytes of one call beyond the image it allocates.
  Image3d<unsigned short>* fresh = nullptr;
  // With a null pointer the call allocates the result itself, and this function then owns it and
  // must delete it. The size is read before that.
  const size_t peak = ormo_bench::ExtraPeakBytes([&] { lanczos_resample(&in, fresh, f, 3); });
  const size_t kept = fresh->GetImageSize() * sizeof(unsigned short);
  delete fresh;
  Image3d<unsigned short> out;
  Image3d<unsigned short>* p = &out;
  for (auto _ : state) {
    lanczos_resample(&in, p, f, 3);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.counters["extra_bytes"] = peak > kept ? static_cast<double>(peak - kept) : 0.0;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.GetImageSize()));
}
BENCHMARK(BM_LanczosResample2D)->ArgName("side")->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

void BM_ResizeNearest(benchmark::State& state) {
  const auto& in = Volume();
  Image3d<unsigned short> out;
  for (auto _ : state) {
    // Twice the size of the 512 x 512 x 100 input along each axis.
    Resize(in, out, 1024, 1024, 200, NEAREST_NEIGHBOUR);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.GetImageSize()));
}
BENCHMARK(BM_ResizeNearest)->Unit(benchmark::kMillisecond);

}  // namespace
