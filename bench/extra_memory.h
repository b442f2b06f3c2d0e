#pragma once
// The counter extra_MiB of a benchmark case: the peak memory one call adds (peak_memory.h) less
// the bytes of the output it sizes. Free memory that malloc keeps from earlier runs of the case
// is handed back first, or the call would reuse it unseen.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>

#include "peak_memory.h"

namespace ormo_bench {

template <class F>
void SetExtraMemory(benchmark::State& state, F&& call, size_t outputBytes) {
  malloc_trim(0);
  const double extra = static_cast<double>(ExtraPeakBytes(call));
  state.counters["extra_MiB"] = std::max(0.0, extra - static_cast<double>(outputBytes)) / 1048576.0;
}

}  // namespace ormo_bench
