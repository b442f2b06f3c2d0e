// Look-up table application and percentile stretches on a 512x512x100 16-bit volume.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "intensity/lut.h"
#include "intensity/percentile_stretch.h"

namespace {

using namespace ormo;

// Background and brighter objects, as in a fluorescence stack.
const std::vector<unsigned short>& Volume() {
  // Filled once with a fixed seed and then shared, so both benchmarks read identical data and its
  // creation isn't repeated.
  static const std::vector<unsigned short> v = [] {
    std::vector<unsigned short> x(512 * 512 * 100);
    std::mt19937 rng(42);
    std::normal_distribution<float> background(800.f, 120.f), objects(3000.f, 600.f);
    std::bernoulli_distribution inObject(0.2);
    for (unsigned short& s : x) {
      const float f = inObject(rng) ? objects(rng) : background(rng);
      // The limits are applied while the value is still a float, as an out-of-range conversion to
      // unsigned short is undefined.
      s = static_cast<unsigned short>(f < 0.f ? 0.f : (f > 65535.f ? 65535.f : f));
    }
    return x;
  }();
  return v;
}

// One bin per value (the stretch tables) and a coarser table of 1000 bins.
void BM_Apply16To8(benchmark::State& state) {
  const auto& in = Volume();
  LUT<unsigned short, unsigned char> lut;
  // The argument is the number of bins over 0 to 65535: 65536 gives each value its own, while 1000
  // puts about 65.5 values in each.
  lut.Init(static_cast<int>(state.range(0)), 0, 65535);
  lut.CreateIdentity();
  std::vector<unsigned char> out(in.size());
  for (auto _ : state) {
    // The length is passed as int; the 26214400 voxels here fit well below its limit of
    // 2147483647.
    lut.Apply(in.data(), out.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Apply16To8)->Arg(65536)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PercentileStretch16To8(benchmark::State& state) {
  const auto& in = Volume();
  PercentileHistogram<unsigned short> hist;
  PercentileLUT<unsigned short, unsigned char> lut;
  std::vector<unsigned char> out(in.size());
  for (auto _ : state) {
    // The order matters: the stretch is derived from the histogram, and the table must exist
    // before it is applied. All three steps are inside the loop, so the time is that of the whole
    // stretch.
    hist.Compute(in.data(), static_cast<int>(in.size()));
    lut.CreatePercentileStretch(hist, 1, 1);
    lut.Apply(in.data(), out.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_PercentileStretch16To8)->Unit(benchmark::kMillisecond);

}  // namespace
