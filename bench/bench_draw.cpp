// Flood-fill labelling of a binary volume with many blobs (compare: bench/scipy_label.py).
#include <benchmark/benchmark.h>

#include "blob_volume.h"
#include "draw/draw.h"

using namespace ormo;

namespace {

void BM_FloodFillLabelling(benchmark::State& state) {
  const Image3d<bool>& in = ormo_bench::BlobVolume();
  Image3d<size_t> labels;
  size_t count = 0;
  for (auto _ : state) {
    labels.MakeRoom(in.GetSize());
    // The scan below reads 0 as not yet labelled, so the labels of the previous iteration must go
    // first.
    labels.Clear();
    size_t next = 1;
    const bool* v = in.GetFirstVoxelAddr();
    // This pointer looks into labels itself, so the scan sees what each FloodFill has just written
    // and starts one fill per component.
    const size_t* l = labels.GetFirstVoxelAddr();
    for (size_t i = 0; i < in.GetImageSize(); ++i)
      if (v[i] && l[i] == 0) FloodFill(in, labels, next++, i, nb3D_6);
    // Three components take labels 1, 2 and 3 and leave next at 4, hence the count 3.
    count = next - 1;
    benchmark::DoNotOptimize(labels.GetFirstVoxelAddr());
  }
  state.counters["components"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK(BM_FloodFillLabelling)->Unit(benchmark::kMillisecond);

}  // namespace
