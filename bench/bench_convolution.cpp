// FIR Gaussians and direct 3-D convolution on realistic volumes; bench/scipy_convolution.py times
// scipy.ndimage on the same sizes and kernels.
#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <sstream>

#include "filters/convolution.h"
#include "filters/gauss.h"

using namespace ormo;

namespace {

// The fixed seed gives the same volume on every run. Values are drawn from 0 up to hi, and an
// integer T truncates them, so hi = 2 yields only 0 and 1.
template <class T>
Image3d<T> RandomVolume(size_t x, size_t y, size_t z, double hi) {
  Image3d<T> v;
  v.MakeRoom(x, y, z);
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> d(0, hi);
  for (auto& p : v) p = static_cast<T>(d(gen));
  return v;
}

// Built on the first call and then shared, so callers must fetch it before their timed loop
// starts. It holds 26,214,400 floats, about 105 MB.
const Image3d<float>& Large() {
  static const Image3d<float> img = RandomVolume<float>(512, 512, 100, 4095);
  return img;
}

// The convolutions write progress lines on every call; keep them out of the report.
struct MuteCout {
  std::ostringstream sink;
  // The order of the members matters: sink must exist before its buffer is installed here, and the
  // destructor puts the old buffer back before sink is destroyed.
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~MuteCout() { std::cout.rdbuf(old); }
};

void BM_GaussFloat(benchmark::State& state) {
  const bool exact = state.range(0) != 0;
  Image3d<float> img = Large();
  for (auto _ : state) {
    state.PauseTiming();
    // Gauss overwrites its input, so each pass starts from a fresh copy, made with the clock
    // stopped. Without it, later passes would blur an already blurred volume.
    img = Large();
    state.ResumeTiming();
    Gauss(img, 2, 2, 2, 3, exact);
    benchmark::DoNotOptimize(img.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(img.GetImageSize()));
}
BENCHMARK(BM_GaussFloat)->ArgName("exact")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GaussFIRFloat(benchmark::State& state) {
  MuteCout mute;
  // Input and output are separate here, so nothing has to be restored between passes.
  const Image3d<float>& in = Large();
  Image3d<float> out;
  for (auto _ : state) {
    GaussFIR(in, out, 2.0f, 3.0f);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK(BM_GaussFIRFloat)->Unit(benchmark::kMillisecond);

template <class T>
void BM_NaiveConvolution(benchmark::State& state) {
  MuteCout mute;
  const Image3d<T> in = RandomVolume<T>(256, 256, 64, 255);
  // The kernel has 125 elements against 4,194,304 voxels, yet the items counted below are voxels
  // alone.
  const Image3d<T> kernel = RandomVolume<T>(5, 5, 5, 2);
  const T value = static_cast<T>(state.range(0));
  Image3d<T> out;
  for (auto _ : state) {
    NaiveConvolution(in, kernel, out, value);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK_TEMPLATE(BM_NaiveConvolution, float)
    ->ArgName("value")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_NaiveConvolution, unsigned char)
    ->ArgName("value")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
