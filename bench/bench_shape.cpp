// Shape measures of every object of the nuclei-like label images (bench/nuclei_labels.h): 512^2
// with 88 and 2048^2 with 1372 nuclei, 128x128x32 with 25 and 256x256x64 with 201, labelled
// as the pipelines do it (the foreground's 8- or 26-connected components, with their records).
// Each object gets its own Shape: BM_ShapeMeasures takes its voxel count, centroid, principal
// axes (the six second central moments) and SurfaceUm (the perimeter in 2D), BM_ShapeSurfaceUm
// SurfaceUm alone. image:1 hands Shape the labelled image, image:0 a plain copy of its voxels.
// Items are objects; extra_bytes is the peak memory one pass over all objects adds.
// BM_ShapeMeasuresCold and BM_ShapeSurfaceUmCold time the labelled image with the caches
// cleared before every pass: the 2 MB labels of 512^2 otherwise stay cached between passes and
// the 32 MB of 2048^2 do not.
// bench/bench_shape_skimage.py times skimage.measure.regionprops on the same labels.
#include <benchmark/benchmark.h>

#include <iostream>

#include "cold_caches.h"
#include "image3d.h"
#include "nuclei_labels.h"
#include "peak_memory.h"
#include "shape/shape.h"

namespace {

using Labelled = ormo::LabeledImage3d<size_t, bool>;

struct QuietStdout {
  std::streambuf* old = std::cout.rdbuf(nullptr);
  ~QuietStdout() {
    std::cout.rdbuf(old);
    std::cout.clear();
  }
};

template <bool kAll>
void MeasureAll(const ormo::Image3d<size_t>& img, const Labelled& li) {
  for (const auto& record : li.components) {
    ormo::Shape<size_t> s(&img, record.first);
    if (kAll) {
      benchmark::DoNotOptimize(s.Volume());
      benchmark::DoNotOptimize(s.Centroid());
      benchmark::DoNotOptimize(s.GetPrincipalAxes());
    }
    benchmark::DoNotOptimize(s.SurfaceUm());
  }
}

// Arguments: dim, size, image (1 the labelled image, 0 a plain copy; cold: the labelled image).
template <bool kAll, bool kCold = false>
void Run(benchmark::State& state) {
  const Labelled& li = ormo_bench::NucleiLabelled(int(state.range(0)), int(state.range(1)));
  // The cold cases time the labelled image only.
  const ormo::Image3d<size_t> plain = kCold ? ormo::Image3d<size_t>() : ormo::Image3d<size_t>(li);
  const ormo::Image3d<size_t>& img = kCold || state.range(2) ? li : plain;
  QuietStdout quiet;
  const size_t extra = ormo_bench::ExtraPeakBytes([&] { MeasureAll<kAll>(img, li); });
  ormo_bench::TimeCalls(state, kCold, [&] { MeasureAll<kAll>(img, li); });
  state.SetItemsProcessed(int64_t(state.iterations() * li.components.size()));
  state.counters["objects"] = double(li.components.size());
  state.counters["extra_bytes"] = double(extra);
}

void BM_ShapeMeasures(benchmark::State& state) { Run<true>(state); }
void BM_ShapeSurfaceUm(benchmark::State& state) { Run<false>(state); }
void BM_ShapeMeasuresCold(benchmark::State& state) { Run<true, true>(state); }
void BM_ShapeSurfaceUmCold(benchmark::State& state) { Run<false, true>(state); }

BENCHMARK(BM_ShapeMeasures)
    ->ArgNames({"dim", "size", "image"})
    ->ArgsProduct({{2, 3}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeSurfaceUm)
    ->ArgNames({"dim", "size", "image"})
    ->ArgsProduct({{2, 3}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
// Each pass is preceded by clearing 96 MB, so fewer passes are timed.
BENCHMARK(BM_ShapeMeasuresCold)
    ->ArgNames({"dim", "size"})
    ->ArgsProduct({{2, 3}, {0, 1}})
    ->MinTime(0.2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeSurfaceUmCold)
    ->ArgNames({"dim", "size"})
    ->ArgsProduct({{2, 3}, {0, 1}})
    ->MinTime(0.2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
