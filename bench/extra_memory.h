#pragma once
// The extra memory of a benchmark case: the peak memory one call adds (peak_memory.h), less the
// bytes of the output it sizes where the output is made by the call.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "peak_memory.h"

namespace ormo_bench {

template <class F>
void SetExtraMemory(benchmark::State& state, F&& call, size_t outputBytes) {
  const double extra = static_cast<double>(ExtraPeakBytes(call));
  state.counters["extra_MiB"] = std::max(0.0, extra - static_cast<double>(outputBytes)) / 1048576.0;
}

// Times run(out) into an output of the input's size made beforehand, so only the call's own
// memory counts: the counter extra_MB (first call) and voxels per second.
template <class Image, class Run>
void TimeIntoRoomyOutput(benchmark::State& state, const Image& in, Run&& run) {
  Image out;
  out.MakeRoom(in.GetSize());
  const size_t extra = ExtraPeakBytes([&] { run(out); });
  for (auto _ : state) {
    run(out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.counters["extra_MB"] = static_cast<double>(extra) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}

}  // namespace ormo_bench
