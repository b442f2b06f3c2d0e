// The distance matrix between the components of one nuclei-like labelled image and themselves
// (the foreground's 26- or 8-connected components): 128x128x32 with 25
// and 256x256x64 with 201 nuclei, 512^2 with 88 and 2048^2 with 1372 (bench/nuclei_labels.h),
// at 1 voxel per micron and a limit (maxDist) of 10 or 50 microns. At 50 a nucleus of the small
// volume has fewer neighbours within reach than one of the large, as the volume cuts the reach
// off: 14 against 34 on average, so the pairs to search grow by 20 where the voxels grow by 8.
// Items are matrix elements; extra_bytes is the peak memory one call
// adds beyond the matrix it returns. bench/bench_component_distance_skimage.py times
// skimage.segmentation.find_boundaries with scipy.spatial.cKDTree on the same labels.
#include <benchmark/benchmark.h>

#include <memory>

#include "image3d.h"
#include "measure/component_distance.h"
#include "nuclei_labels.h"
#include "peak_memory.h"

namespace {

using Labelled = ormo::LabeledImage3d<size_t, bool>;

// Arguments: dim, size, reach (maxDist in microns).
void BM_CreateDistMatrix(benchmark::State& state) {
  const Labelled& li = ormo_bench::NucleiLabelled(int(state.range(0)), int(state.range(1)));
  const double maxDist = double(state.range(2));
  const size_t side = li.max_label + 1;
  const size_t matrixBytes = side * side * sizeof(double);
  const size_t peak = ormo_bench::ExtraPeakBytes([&] {
    std::unique_ptr<ormo::components_distance_matrix>(ormo::CreateDistMatrix(li, li, maxDist));
  });
  for (auto _ : state) {
    std::unique_ptr<ormo::components_distance_matrix> m(ormo::CreateDistMatrix(li, li, maxDist));
    benchmark::DoNotOptimize(m->get_value(1, 1));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * side * side));
  state.counters["objects"] = double(li.components.size());
  state.counters["extra_bytes"] = double(peak > matrixBytes ? peak - matrixBytes : 0);
}
BENCHMARK(BM_CreateDistMatrix)
    ->ArgNames({"dim", "size", "reach"})
    ->ArgsProduct({{3, 2}, {0, 1}, {10, 50}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
