// The optimal edge detectors on nuclei-like 8-bit data (nuclei_volume.h divided by 5): Marr-Hildreth
// at sigmas 1 and 2 in 2D and 3D, Shen-Castan 2D at p = 0.5 (21 taps) with a window of 5 x 5, at
// the sweep's two sizes per dimension. The counter extra_MiB is the peak memory one call adds
// beyond its output. bench_edge_optimal_scipy.py times the scipy counterparts on the same arrays
// and runs these cases beside them.
#include <benchmark/benchmark.h>

#include "edges/edge_optimal.h"
#include "extra_memory.h"
#include "nuclei_u8.h"

namespace {

// Times op(in, out) on the image of the first three arguments.
template <class Op>
void Run(benchmark::State& state, Op op) {
  const auto& in = ormo_bench::Nuclei8(state.range(0), state.range(1), state.range(2));
  ormo::Image3d<unsigned char> out;
  ormo_bench::SetExtraMemory(state, [&] { op(in, out); }, in.GetImageSize());
  for (auto _ : state) {
    op(in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}

void BM_MarrHildreth2D(benchmark::State& state) {
  Run(state, [](const auto& in, auto& out) { ormo::MarrHildreth2D(in, out, 1.0, 2.0); });
}
void BM_MarrHildreth3D(benchmark::State& state) {
  Run(state, [](const auto& in, auto& out) { ormo::MarrHildreth3D(in, out, 1.0, 2.0); });
}
void BM_ShenCastan2D(benchmark::State& state) {
  Run(state, [](const auto& in, auto& out) { ormo::ShenCastan2D(in, out, 0.5, 2); });
}

#define ORMO_SIZES_2D ->Args({512, 512, 1})->Args({2048, 2048, 1})
#define ORMO_SIZES_3D ->Args({128, 128, 32})->Args({256, 256, 64})
BENCHMARK(BM_MarrHildreth2D)->ArgNames({"x", "y", "z"}) ORMO_SIZES_2D->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarrHildreth3D)->ArgNames({"x", "y", "z"}) ORMO_SIZES_3D->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShenCastan2D)->ArgNames({"x", "y", "z"}) ORMO_SIZES_2D->Unit(benchmark::kMillisecond);

}  // namespace
