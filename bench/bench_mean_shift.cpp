// Mean-shift filtering of nuclei-like 16-bit data (bench/nuclei_volume.h) at the sweep's sizes:
// 512 x 512 and 2048 x 2048 (88 and 1372 nuclei), 128 x 128 x 32 and 256 x 256 x 64 (25 and 201),
// plain and with the speed-up, ours beside the former dense lattice (impl 1, the tests'
// reference). The counter extra_MB is the peak memory one call adds, the output sized before.
// bench_mean_shift_opencv.py times cv2.pyrMeanShiftFiltering on the same data and runs this.
#include <benchmark/benchmark.h>

#include "../tests/common/mean_shift_reference.h"
#include "filters/mean_shift.h"
#include "nuclei_volume.h"
#include "extra_memory.h"

namespace {

constexpr double kSpatial = 5, kRange = 15;  // voxels, grey levels

// Arguments: x, y, z, nuclei, speed-up, impl (0 ours, 1 the former dense lattice).
void BM_MeanShift(benchmark::State& state) {
  const auto& in = ormo_bench::NucleiData(state.range(0), state.range(1), state.range(2),
                                          state.range(3)).intensity;
  const bool speedup = state.range(4) != 0;
  auto run = [&](ormo::Image3d<unsigned short>& out) {
    if (state.range(5) == 0)
      ormo::MeanShiftFiltering(in, out, kSpatial, kRange, speedup);
    else
      ormo_reference::ReferenceMeanShiftFiltering(in, out, kSpatial, kRange, speedup);
  };
  ormo_bench::TimeIntoRoomyOutput(state, in, run);
}
BENCHMARK(BM_MeanShift)
    ->ArgNames({"x", "y", "z", "nuclei", "speedup", "impl"})
    ->ArgsProduct({{512}, {512}, {1}, {88}, {0, 1}, {0, 1}})
    ->ArgsProduct({{2048}, {2048}, {1}, {1372}, {0, 1}, {0, 1}})
    ->ArgsProduct({{128}, {128}, {32}, {25}, {0, 1}, {0, 1}})
    ->ArgsProduct({{256}, {256}, {64}, {201}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
