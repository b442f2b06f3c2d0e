// Flat dilation and erosion of a 16-bit volume of realistic content (the pattern with noise of
// the other benchmarks): the 3x3x3 cube nb3D_o26 (run as three 1D passes), the 6-neighbourhood
// with centre, and an ellipsoid of radii 3, 3, 2 (73 offsets, the general windowed path).
// bench_morphology_scipy.py times scipy.ndimage.grey_dilation / grey_erosion with the same
// footprints on the same data and runs this program beside it.
#include <benchmark/benchmark.h>

#include "bench_volume.h"
#include "image3d.h"
#include "base/neighbourhood.h"
#include "morphology/dilation.h"

namespace {

using ormo_bench::Volume;

const ormo::Neighbourhood& Footprint(int k) {
  static const ormo::Neighbourhood ellipsoid(3.0, 3.0, 2.0);
  return k == 0 ? ormo::nb3D_o26 : k == 1 ? ormo::nb3D_o6 : ellipsoid;
}

// Arguments: sizes x, y, z, footprint (0 cube, 1 cross, 2 ellipsoid), 0 dilation / 1 erosion.
void BM_FlatMorphologyU16(benchmark::State& state) {
  const auto& in = Volume(state.range(0), state.range(1), state.range(2));
  const ormo::Neighbourhood& nb = Footprint(static_cast<int>(state.range(3)));
  const bool erode = state.range(4) != 0;
  ormo::Image3d<unsigned short> out;
  for (auto _ : state) {
    if (erode)
      ormo::Erosion(in, out, nb);
    else
      ormo::Dilation(in, out, nb);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
  state.counters["offsets"] = static_cast<double>(nb.size());
}
BENCHMARK(BM_FlatMorphologyU16)
    ->ArgNames({"x", "y", "z", "fp", "erode"})
    ->ArgsProduct({{256}, {256}, {64}, {0, 1, 2}, {0, 1}})
    ->ArgsProduct({{512}, {512}, {100}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
