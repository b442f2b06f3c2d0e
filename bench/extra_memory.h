#pragma once
// The counter extra_MiB of a benchmark case: the peak memory one call adds (peak_memory.h) less
// the bytes of the output it sizes.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "peak_memory.h"

namespace ormo_bench {

template <class F>
void SetExtraMemory(benchmark::State& state, F&& call, size_t outputBytes) {
  const double extra = static_cast<double>(ExtraPeakBytes(call));
  state.counters["extra_MiB"] = std::max(0.0, extra - static_cast<double>(outputBytes)) / 1048576.0;
}

}  // namespace ormo_bench
