// Reconstruction by dilation of a 16-bit volume of realistic content (the shared pattern with
// noise) from the marker image - 20: the sweeping form and the hybrid form, and r_Min over 26
// neighbours (the watershed markers). bench_morphology_reconstruction_skimage.py times
// skimage.morphology.reconstruction on the same task and runs this program beside it.
#include <benchmark/benchmark.h>

#include "bench_volume.h"
#include "image3d.h"
#include "morphology/hybrid_reconstruction.h"
#include "morphology/reconstruction.h"
#include "morphology/regional_extrema.h"

namespace {

const ormo::Image3d<unsigned short>& Marker(size_t sx, size_t sy, size_t sz) {
  static ormo::Image3d<unsigned short> marker;
  const auto& in = ormo_bench::Volume(sx, sy, sz);
  if (marker.GetSize() != in.GetSize()) {
    marker = in;
    for (unsigned short& v : marker) v = v > 20 ? static_cast<unsigned short>(v - 20) : 0;
  }
  return marker;
}

// Arguments: sizes x, y, z; form 0 sweeping, 1 hybrid.
void BM_ReconstructionByDilationU16(benchmark::State& state) {
  const size_t sx = state.range(0), sy = state.range(1), sz = state.range(2);
  const auto& in = ormo_bench::Volume(sx, sy, sz);
  const auto& marker = Marker(sx, sy, sz);
  ormo::Image3d<unsigned short> out;
  for (auto _ : state) {
    if (state.range(3) == 0)
      ormo::Reconstruction_by_dilation(marker, in, out);
    else
      ormo::HRA_Reconstruction_by_dilation(marker, in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}
BENCHMARK(BM_ReconstructionByDilationU16)
    ->ArgNames({"x", "y", "z", "hybrid"})
    ->ArgsProduct({{256}, {256}, {64}, {0, 1}})
    ->ArgsProduct({{512}, {512}, {100}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_RegionalMinimaU16(benchmark::State& state) {
  const auto& in = ormo_bench::Volume(state.range(0), state.range(1), state.range(2));
  ormo::Image3d<unsigned short> out;
  for (auto _ : state) {
    ormo::r_Min(in, out, ormo::nb3D_26);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}
BENCHMARK(BM_RegionalMinimaU16)
    ->ArgNames({"x", "y", "z"})
    ->Args({256, 256, 64})
    ->Args({512, 512, 100})
    ->Unit(benchmark::kMillisecond);

}  // namespace
