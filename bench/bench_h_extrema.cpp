// Minima imposition on the nuclei-like data of bench/nuclei_volume.h: the intensity turned upside
// down (1200 - v, nuclei as basins), marked at the middle voxel, in linear order, of each
// nucleus, as before a marker-controlled watershed. 3D 128x128x32 with 25 nuclei and
// 256x256x64 with 201, 2D 512x512 with 88 and 2048x2048 with 1372. The counter extra_MB is the
// peak memory one call adds (bench/peak_memory.h). bench_h_extrema_skimage.py times
// skimage.morphology.reconstruction(method='erosion') on the same task and runs this beside it.
#include <benchmark/benchmark.h>

#include <map>
#include <tuple>
#include <vector>

#include "fresh_pages.h"
#include "image3d.h"
#include "morphology/h_extrema.h"
#include "nuclei_volume.h"
#include "peak_memory.h"

namespace {

struct Basins {
  ormo::Image3d<unsigned short> image;
  ormo::Image3d<bool> markers;
};

const Basins& BasinsOf(size_t sx, size_t sy, size_t sz, size_t count) {
  static std::map<std::tuple<size_t, size_t, size_t, size_t>, Basins> cache;
  Basins& b = cache[std::make_tuple(sx, sy, sz, count)];
  if (!b.image.IsEmpty()) return b;
  const ormo_bench::Nuclei& n = ormo_bench::NucleiData(sx, sy, sz, count);
  b.image = n.intensity;
  for (unsigned short& v : b.image) v = static_cast<unsigned short>(1200 - v);
  std::vector<std::vector<size_t>> voxels(count + 1);
  for (size_t i = 0; i < n.labels.GetImageSize(); ++i) voxels[n.labels.GetVoxel(i)].push_back(i);
  b.markers.MakeRoom(sx, sy, sz);
  b.markers.Clear();
  for (size_t k = 1; k <= count; ++k)
    if (!voxels[k].empty()) b.markers.SetVoxel(voxels[k][voxels[k].size() / 2], true);
  return b;
}

// Arguments: sizes x, y, z and the number of nuclei.
void BM_ImposeMinimaNuclei(benchmark::State& state) {
  const Basins& b = BasinsOf(state.range(0), state.range(1), state.range(2), state.range(3));
  ormo::Image3d<unsigned short> img;
  for (auto _ : state) {
    state.PauseTiming();
    img = b.image;
    state.ResumeTiming();
    ormo::impose_minima(img, b.markers);
    benchmark::DoNotOptimize(img.GetFirstVoxelAddr());
  }
  img = b.image;
  state.counters["extra_MB"] =
      ormo_bench::ExtraPeakBytes([&] { ormo::impose_minima(img, b.markers); }) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * b.image.GetImageSize()));
}
BENCHMARK(BM_ImposeMinimaNuclei)
    ->ArgNames({"x", "y", "z", "nuclei"})
    ->Args({128, 128, 32, 25})
    ->Args({256, 256, 64, 201})
    ->Args({512, 512, 1, 88})
    ->Args({2048, 2048, 1, 1372})
    ->Unit(benchmark::kMillisecond);

}  // namespace
