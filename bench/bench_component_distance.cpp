// The distance matrix between the components of one nuclei-like labelled image and themselves
// (the foreground's 26- or 8-connected components): 128x128x32 with 25
// and 256x256x64 with 201 nuclei, 512^2 with 88 and 2048^2 with 1372 (bench/nuclei_labels.h),
// at 1 voxel per micron and a limit (maxDist) of 10 or 50 microns. At 50 a nucleus of the small
// volume has fewer neighbours within reach than one of the large, as the volume cuts the reach
// off: 14 against 34 on average, so the pairs to search grow by 20 where the voxels grow by 8.
// close_pairs counts the pairs whose boxes lie within the limit, the ones searched. Items are
// matrix elements; extra_bytes is the peak memory one call adds beyond the matrix it returns.
// BM_CreateDistMatrixCold clears the caches before every call: the small images' labels
// otherwise stay cached between calls and the large ones' do not.
// bench/bench_component_distance_skimage.py times skimage.segmentation.find_boundaries with
// scipy.spatial.cKDTree on the same labels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "cold_caches.h"
#include "image3d.h"
#include "measure/component_distance.h"
#include "nuclei_labels.h"
#include "peak_memory.h"

namespace {

using Labelled = ormo::LabeledImage3d<size_t, bool>;

// The pairs of distinct components whose boxes are at most maxDist apart as CreateDistMatrix
// measures it (1 voxel per micron): from the end of one box to the start of the other.
size_t ClosePairs(const Labelled& li, double maxDist) {
  std::vector<ormo::VOI<ormo::T_pair<size_t, size_t>>> boxes;
  for (const auto& record : li.components) boxes.push_back(record.second.voi);
  const auto gap = [](size_t a, size_t na, size_t b, size_t nb) {
    return a + na <= b ? double(b - (a + na)) : b + nb <= a ? double(a - (b + nb)) : 0.0;
  };
  size_t pairs = 0;
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const auto &a = boxes[i], &b = boxes[j];
      const double gx = gap(a.offset.x, a.size.x, b.offset.x, b.size.x);
      const double gy = gap(a.offset.y, a.size.y, b.offset.y, b.size.y);
      const double gz = gap(a.offset.z, a.size.z, b.offset.z, b.size.z);
      pairs += gx * gx + gy * gy + gz * gz <= maxDist * maxDist;
    }
  return pairs;
}

// Arguments: dim, size, reach (maxDist in microns).
template <bool kCold>
void Run(benchmark::State& state) {
  const Labelled& li = ormo_bench::NucleiLabelled(int(state.range(0)), int(state.range(1)));
  const double maxDist = double(state.range(2));
  const size_t side = li.max_label + 1;
  const size_t matrixBytes = side * side * sizeof(double);
  const size_t peak = ormo_bench::ExtraPeakBytes([&] {
    std::unique_ptr<ormo::components_distance_matrix>(ormo::CreateDistMatrix(li, li, maxDist));
  });
  const auto call = [&] {
    std::unique_ptr<ormo::components_distance_matrix> m(ormo::CreateDistMatrix(li, li, maxDist));
    benchmark::DoNotOptimize(m->get_value(1, 1));
  };
  ormo_bench::TimeCalls(state, kCold, call);
  state.SetItemsProcessed(int64_t(state.iterations() * side * side));
  state.counters["objects"] = double(li.components.size());
  state.counters["close_pairs"] = double(ClosePairs(li, maxDist));
  state.counters["extra_bytes"] = double(peak > matrixBytes ? peak - matrixBytes : 0);
}

void BM_CreateDistMatrix(benchmark::State& state) { Run<false>(state); }
void BM_CreateDistMatrixCold(benchmark::State& state) { Run<true>(state); }

BENCHMARK(BM_CreateDistMatrix)
    ->ArgNames({"dim", "size", "reach"})
    ->ArgsProduct({{3, 2}, {0, 1}, {10, 50}})
    ->Unit(benchmark::kMillisecond);
// Each call is preceded by clearing 96 MB, so fewer calls are timed.
BENCHMARK(BM_CreateDistMatrixCold)
    ->ArgNames({"dim", "size", "reach"})
    ->ArgsProduct({{3, 2}, {0, 1}, {10, 50}})
    ->MinTime(0.2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
