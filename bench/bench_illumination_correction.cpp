// Illumination correction of nuclei-like 16-bit data (bench/nuclei_volume.h) at the sweep's
// sizes, 512 x 512 and 2048 x 2048 (88 and 1372 nuclei), on all pixels (scalePercent 100) with
// 8 x 8 cubic control points, and 64 x 64 with 32 x 32 (a few samples per pair of knot spans,
// where the samples' own system is the smaller one): ours beside the former dense least-squares
// code (impl 1, the tests' reference). The counter extra_MB is the peak memory one call adds, the output sized
// before. bench_illumination_correction_dense.py runs each case in a process of its own.
#include <benchmark/benchmark.h>

#include "../tests/common/illumination_reference.h"
#include "correction/illumination_correction.h"
#include "nuclei_volume.h"
#include "extra_memory.h"

namespace {

// Arguments: x, y, nuclei, impl (0 ours, 1 the former dense code), call (0 the correction, 1
// the background estimate alone), control points per direction (cubic).
void BM_IlluminationCorrection(benchmark::State& state) {
  const auto& in =
      ormo_bench::NucleiData(state.range(0), state.range(1), 1, state.range(2)).intensity;
  const bool dense = state.range(3) != 0, estimate = state.range(4) != 0;
  const int c = static_cast<int>(state.range(5));
  auto run = [&](ormo::Image3d<unsigned short>& out) {
    bool ok = false;
    if (estimate)
      ok = dense ? ormo_reference::ReferenceEstimateBackground(in, out, c, c, 3)
                 : ormo::estimateBackground(in, out, c, c, 3);
    else
      ok = dense ? ormo_reference::ReferenceCorrectIllumination(in, out, 100, c, c, 3)
                 : ormo::correctIlluminationBsplineAprox(in, out, 100, c, c, 3);
    if (!ok) state.SkipWithError("the fit failed");
  };
  ormo_bench::TimeIntoRoomyOutput(state, in, run);
}
BENCHMARK(BM_IlluminationCorrection)
    ->ArgNames({"x", "y", "nuclei", "dense", "estimate", "control"})
    ->ArgsProduct({{512}, {512}, {88}, {0, 1}, {0, 1}, {8}})
    ->ArgsProduct({{2048}, {2048}, {1372}, {0, 1}, {0, 1}, {8}})
    ->ArgsProduct({{64}, {64}, {2}, {0, 1}, {0, 1}, {32}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
