// Median and rank filters on a 16-bit volume of realistic content (a smooth pattern with noise):
// the box median (r = rz = 1 by its sorting networks, larger boxes by the moving histogram), the
// neighbourhood median by per-voxel selection and the rank filter, at the median and at other
// ranks. bench_median_scipy.py times scipy.ndimage.median_filter and rank_filter on the same data
// and, with --bench, prints BM_BoxMedianU16 and BM_RankFilterU16 beside them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>

#include "bench_volume.h"
#include "extra_memory.h"
#include "image3d.h"
#include "filters/median.h"
#include "base/neighbourhood.h"
#include "filters/rank_filter.h"

namespace {

using ormo_bench::Volume;

// The box median reports its sizes on standard output; keep that out of the benchmark's report.
struct QuietStdout {
  std::streambuf* old = std::cout.rdbuf(nullptr);
  ~QuietStdout() {
    std::cout.rdbuf(old);
    std::cout.clear();
  }
};

// Times filter(in, out) on the volume of the first three arguments.
template <class F>
void Run(benchmark::State& state, F filter) {
  const auto& in = Volume(state.range(0), state.range(1), state.range(2));
  ormo::Image3d<unsigned short> out;
  for (auto _ : state) {
    filter(in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}

// The 3 x 3 box median of a single 2048 x 2048 slice, 8 bits (argument 0) or 16 bits (1): the
// case of bench_median_2d_peers.py beside OpenCV's medianBlur and scipy.
void BM_BoxMedian2D(benchmark::State& state) {
  const auto& wide = Volume(2048, 2048, 1);
  QuietStdout quiet;
  if (state.range(0) == 0) {
    ormo::Image3d<unsigned char> in, out;
    in.MakeRoom(wide.GetSize());
    for (size_t i = 0; i < in.GetImageSize(); ++i)
      in.SetVoxel(i, static_cast<unsigned char>(wide.GetVoxel(i) / 8));
    for (auto _ : state) {
      ormo::MedianFilter(in, out, 1, 1);
      benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
    }
  } else {
    ormo::Image3d<unsigned short> out;
    for (auto _ : state) {
      ormo::MedianFilter(wide, out, 1, 1);
      benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * wide.GetImageSize()));
}
BENCHMARK(BM_BoxMedian2D)->ArgName("bits16")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BoxMedianU16(benchmark::State& state) {
  const int r = static_cast<int>(state.range(3)), rz = static_cast<int>(state.range(4));
  QuietStdout quiet;
  Run(state, [&](const auto& in, auto& out) { ormo::MedianFilter(in, out, r, rz); });
}
BENCHMARK(BM_BoxMedianU16)
    ->ArgNames({"x", "y", "z", "r", "rz"})
    ->Args({256, 256, 64, 1, 1})
    ->Args({512, 512, 100, 1, 1})
    ->Args({512, 512, 100, 2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_NeighbourhoodMedianU16(benchmark::State& state) {
  Run(state, [](const auto& in, auto& out) { ormo::MedianFilter(in, out, ormo::nb3D_o26); });
}
BENCHMARK(BM_NeighbourhoodMedianU16)
    ->ArgNames({"x", "y", "z"})
    ->Args({256, 256, 64})
    ->Args({512, 512, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SeparableMedianU16(benchmark::State& state) {
  Run(state, [](const auto& in, auto& out) { ormo::SeparableMedianFilter(in, out, 1, 1); });
}
BENCHMARK(BM_SeparableMedianU16)
    ->ArgNames({"x", "y", "z"})
    ->Args({512, 512, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RankFilterMedianU16(benchmark::State& state) {
  ormo::Neighbourhood nb = ormo::nb3D_o26;
  Run(state, [&](const auto& in, auto& out) { ormo::rankFilterByHistogram(in, out, nb, 14); });
}
BENCHMARK(BM_RankFilterMedianU16)
    ->ArgNames({"x", "y", "z"})
    ->Args({256, 256, 64})
    ->Args({512, 512, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The rank filter at a rank other than the median over the 3 x 3 window of a slice (nb2D_o8,
// window 9) or the 3 x 3 x 3 box (nb3D_o26, window 27, on a slice too), at the sweep's two sizes
// per dimension.
// The counter extra_MiB is the peak memory one call adds beyond its output.
void BM_RankFilterU16(benchmark::State& state) {
  ormo::Neighbourhood nb = state.range(3) == 9 ? ormo::nb2D_o8 : ormo::nb3D_o26;
  const int rank = static_cast<int>(state.range(4));
  const auto& in = Volume(state.range(0), state.range(1), state.range(2));
  ormo::Image3d<unsigned short> out;
  ormo_bench::SetExtraMemory(state, [&] { ormo::rankFilterByHistogram(in, out, nb, rank); },
                             in.GetImageSize() * sizeof(unsigned short));
  Run(state, [&](const auto& i, auto& o) { ormo::rankFilterByHistogram(i, o, nb, rank); });
}
BENCHMARK(BM_RankFilterU16)
    ->ArgNames({"x", "y", "z", "window", "rank"})
    ->Args({512, 512, 1, 9, 3})
    ->Args({2048, 2048, 1, 9, 3})
    ->Args({512, 512, 1, 27, 7})
    ->Args({2048, 2048, 1, 27, 7})
    ->Args({128, 128, 32, 27, 7})
    ->Args({256, 256, 64, 27, 7})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
