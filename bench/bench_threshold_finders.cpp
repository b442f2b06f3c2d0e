// Threshold finders on the 16-bit nuclei-like data of bench/nuclei_volume.h, 256x256x64 with 201
// nuclei and 512x512x128 with 1608: the threshold of the whole volume by Otsu's rule, the
// unimodal rule and the peak plus 2 spreads (find), the Otsu threshold applied to a binary image
// (Threshold), and LocalThreshold with 4 x 4 x 2 Otsu blocks (its printed tables muted). The
// counter extra_MB is the peak memory one call adds beyond its output (bench/peak_memory.h).
// bench_threshold_finders_skimage.py times skimage.filters.threshold_otsu (and
// threshold_triangle beside the unimodal rule) on the same voxels and runs this beside it.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "fresh_pages.h"
#include "image3d.h"
#include "intensity/threshold.h"
#include "nuclei_volume.h"
#include "peak_memory.h"

namespace {

using Box = ormo::VOI<ormo::T_pair<size_t, size_t>>;
using US = unsigned short;

// Arguments: sizes x, y, z, the number of nuclei and the rule: 0 Otsu, 1 unimodal, 2 peak plus
// 2 spreads.
void BM_ThresholdFinderNuclei(benchmark::State& state) {
  const auto& in =
      ormo_bench::NucleiData(state.range(0), state.range(1), state.range(2), state.range(3))
          .intensity;
  const ormo::OtsuThresholdFinder<US> otsu;
  const ormo::UnimodalThresholdFinder<US> unimodal;
  const ormo::MaxPlusKDeltaFinder<US> peak(2.0);
  const ormo::HistFinder<US>* finders[] = {&otsu, &unimodal, &peak};
  const ormo::HistFinder<US>& finder = *finders[state.range(4)];
  const Box whole(ormo::Vector3d<size_t>(0, 0, 0), in.GetSize());
  US t = 0;
  for (auto _ : state) {
    t = finder.find(in, whole);
    benchmark::DoNotOptimize(t);
  }
  state.counters["threshold"] = t;
  state.counters["extra_MB"] = ormo_bench::ExtraPeakBytes([&] { t = finder.find(in, whole); }) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}
BENCHMARK(BM_ThresholdFinderNuclei)
    ->ArgNames({"x", "y", "z", "nuclei", "rule"})
    ->ArgsProduct({{256}, {256}, {64}, {201}, {0, 1, 2}})
    ->ArgsProduct({{512}, {512}, {128}, {1608}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// Arguments: sizes x, y, z, the number of nuclei, and 0 for Threshold with the Otsu finder, 1 for
// LocalThreshold with 4 x 4 x 2 Otsu blocks.
void BM_ThresholdOtsuNuclei(benchmark::State& state) {
  const auto& in =
      ormo_bench::NucleiData(state.range(0), state.range(1), state.range(2), state.range(3))
          .intensity;
  const bool local = state.range(4) == 1;
  const ormo::OtsuThresholdFinder<US> otsu;
  std::ostringstream muted;
  std::streambuf* const console = std::cout.rdbuf(muted.rdbuf());
  auto call = [&](ormo::Image3d<bool>& out) {
    if (local)
      ormo::LocalThreshold<US, bool>(in, out, 4, 4, 2, otsu);
    else
      ormo::Threshold<US, bool>(in, out, otsu);
    muted.str("");
  };
  for (auto _ : state) {
    ormo::Image3d<bool> out;
    call(out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  ormo::Image3d<bool> out;
  const size_t extra = ormo_bench::ExtraPeakBytes([&] { call(out); });
  std::cout.rdbuf(console);
  state.counters["extra_MB"] = (extra > in.GetImageSize() ? extra - in.GetImageSize() : 0) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}
BENCHMARK(BM_ThresholdOtsuNuclei)
    ->ArgNames({"x", "y", "z", "nuclei", "local"})
    ->ArgsProduct({{256}, {256}, {64}, {201}, {0, 1}})
    ->ArgsProduct({{512}, {512}, {128}, {1608}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
