// Histogram, Otsu and fixed-bound thresholding on a 512x512x100 16-bit volume.
#include <benchmark/benchmark.h>

#include <random>

#include "intensity/histogram.h"
#include "intensity/threshold.h"

namespace {

using namespace ormo;

// Two noisy intensity populations, as in a fluorescence stack: background and objects.
const Image3d<unsigned short>& Volume() {
  // The lambda runs on the first call only, and each later call returns the same image. The fixed
  // seed gives every benchmark here the same voxels, and the const reference means a benchmark
  // that writes must take its own copy.
  static const Image3d<unsigned short> img = [] {
    Image3d<unsigned short> v;
    v.MakeRoom(512, 512, 100);
    std::mt19937 rng(42);
    std::normal_distribution<float> background(800.f, 120.f), objects(3000.f, 600.f);
    std::bernoulli_distribution inObject(0.2);
    for (unsigned short& x : v) {
      const float s = inObject(rng) ? objects(rng) : background(rng);
      // Clamping comes before the cast because converting a float outside the target range to
      // unsigned short is undefined. A draw of -35.2 becomes 0, 812.7 becomes 812 and 70000
      // becomes 65535.
      x = static_cast<unsigned short>(s < 0.f ? 0.f : (s > 65535.f ? 65535.f : s));
    }
    return v;
  }();
  return img;
}

void SetVoxels(benchmark::State& state, const Image3d<unsigned short>& img) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * img.GetImageSize()));
}

void BM_IntensityHist16(benchmark::State& state) {
  const auto& img = Volume();
  std::valarray<unsigned long> hist;
  for (auto _ : state) {
    IntensityHist(img, hist);
    benchmark::DoNotOptimize(&hist[0]);
  }
  SetVoxels(state, img);
}
BENCHMARK(BM_IntensityHist16)->Unit(benchmark::kMillisecond);

void BM_IntensityHist16Gslice(benchmark::State& state) {
  const auto& img = Volume();
  // Voxel (x, y, z) lies at x + 512 * y + 262144 * z, so the slice covers each voxel once.
  // std::gslice varies its last index fastest, so its offsets start 0, 262144, 524288, along z
  // rather than x.
  const std::valarray<size_t> lengths = {512, 512, 100}, strides = {1, 512, 512 * 512};
  const std::gslice all(0, lengths, strides);
  std::valarray<unsigned long> hist;
  for (auto _ : state) {
    IntensityHist(img, hist, all);
    benchmark::DoNotOptimize(&hist[0]);
  }
  SetVoxels(state, img);
}
BENCHMARK(BM_IntensityHist16Gslice)->Unit(benchmark::kMillisecond);

void BM_FindOtsuThreshold16(benchmark::State& state) {
  std::valarray<unsigned long> hist;
  // The histogram is built once before the loop, so only the threshold search is timed. Throughput
  // therefore counts histogram bins, not voxels.
  IntensityHist(Volume(), hist);
  for (auto _ : state) benchmark::DoNotOptimize(FindOtsuThreshold(hist));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hist.size()));
}
BENCHMARK(BM_FindOtsuThreshold16)->Unit(benchmark::kMicrosecond);

void BM_ThresholdInPlace16(benchmark::State& state) {
  // A private copy, because the in-place call overwrites its input and the image from Volume() is
  // shared.
  Image3d<unsigned short> img = Volume();
  for (auto _ : state) {
    // Bounds that keep both values inside, so every pass sees the same voxels.
    Threshold<unsigned short>(img, 1500, 65535, 800, 3000);
    benchmark::ClobberMemory();
  }
  SetVoxels(state, img);
}
BENCHMARK(BM_ThresholdInPlace16)->Unit(benchmark::kMillisecond);

template <class OT>
void BM_ThresholdOutOfPlace16(benchmark::State& state) {
  const auto& img = Volume();
  Image3d<OT> out;
  for (auto _ : state) {
    Threshold<unsigned short, OT>(img, out, 1500, 65535);
    benchmark::ClobberMemory();
  }
  SetVoxels(state, img);
}
BENCHMARK_TEMPLATE(BM_ThresholdOutOfPlace16, bool)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ThresholdOutOfPlace16, unsigned short)->Unit(benchmark::kMillisecond);

}  // namespace
