// Neighbour walks over a whole volume: the per-neighbour cost should be one addition, and the
// per-voxel table should make Begin cheaper than three divisions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/neighbourhood.h"
#include "base/walkers.h"

namespace {

struct Volume {
  ormo::Vector3d<size_t> size;
  std::vector<std::uint8_t> voxels;
};

Volume MakeVolume(size_t sx, size_t sy, size_t sz) {
  Volume v{ormo::Vector3d<size_t>(sx, sy, sz), std::vector<std::uint8_t>(sx * sy * sz)};
  std::mt19937 rng(7);
  // Keeps the low 8 bits of each 32-bit draw, so the voxels cover 0 to 255.
  for (std::uint8_t& x : v.voxels) x = static_cast<std::uint8_t>(rng());
  return v;
}

// 6 and 18 pick their own neighbourhoods; every other value falls through to the 26-neighbourhood.
const ormo::Neighbourhood& NeighbourhoodArg(int64_t i) {
  return i == 6 ? ormo::nb3D_6 : i == 18 ? ormo::nb3D_18 : ormo::nb3D_26;
}

void BM_BorderCheckingWalker(benchmark::State& state) {
  // Static, so the volume is built once and reused when the benchmark function is entered again
  // with other arguments.
  static const Volume v = MakeVolume(256, 256, 64);
  const bool table = state.range(1) != 0;
  ormo::NeighbourhoodWalker w(v.size, NeighbourhoodArg(state.range(0)), table);
  const size_t n = v.voxels.size();
  for (auto _ : state) {
    // Summing the neighbours and handing the sum to DoNotOptimize keeps the compiler from dropping
    // the walk.
    std::uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i)
      for (w.Begin(i); w.Valid(); w.Next()) sum += v.voxels[w.GetIndex()];
    benchmark::DoNotOptimize(sum);
  }
  // Items are centre voxels, not neighbours, so a 26-neighbour run does more work per item than a
  // 6-neighbour run.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_BorderCheckingWalker)->ArgsProduct({{6, 26}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_UncheckedWalkerOnInterior(benchmark::State& state) {
  static const Volume v = MakeVolume(256, 256, 64);
  ormo::NeighbourhoodWalkerU w(v.size, NeighbourhoodArg(state.range(0)));
  const size_t sx = v.size.x, sy = v.size.y, sz = v.size.z;
  size_t visited = 0;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // Reset in every pass, so after the loop it holds the count of a single pass.
    visited = 0;
    // The walker does no border checks, so the outermost layer is left out on all sides: 254 x 254
    // x 62 = 3,999,992 centres. Writing z + 1 < sz avoids the unsigned wrap that sz - 1 would have
    // at size 0.
    for (size_t z = 1; z + 1 < sz; ++z)
      for (size_t y = 1; y + 1 < sy; ++y)
        for (size_t x = 1; x + 1 < sx; ++x, ++visited)
          for (w.Begin(x + sx * (y + sy * z)); w.Valid(); w.Next()) sum += v.voxels[w.GetIndex()];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * visited));
}
BENCHMARK(BM_UncheckedWalkerOnInterior)->Arg(6)->Arg(26)->Unit(benchmark::kMillisecond);

}  // namespace
