#pragma once
// Times a call that meets its image in memory rather than in the cache, as one call after
// reading or labelling a large image does. Repeating a call on a small image times it with
// the image cached, and on a large one without: per-object work then seems to grow faster than
// it does.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace ormo_bench {

// Writes over a block three times the last-level cache of the machines measured (32 MB).
inline void EvictCaches() {
  static std::vector<unsigned char> block(std::size_t(96) << 20, 1);
  for (std::size_t i = 0; i < block.size(); i += 64) ++block[i];
  benchmark::ClobberMemory();
}

// Times call(); with cold, the caches are cleared, outside the timing, before every iteration.
template <class F>
void TimeCalls(benchmark::State& state, bool cold, F&& call) {
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      EvictCaches();
      state.ResumeTiming();
    }
    call();
  }
}

}  // namespace ormo_bench
