// Hole filling on the nuclei-like data of bench/nuclei_volume.h, 8-bit: the grey image v / 8 (the
// noise's pits fill up), and the nuclei mask (0 / 1) with its dimmest 30 % of nucleus voxels cut
// out (the holes inside the nuclei fill). 3D 128x128x32 with 25 nuclei and 256x256x64 with 201,
// 2D 512x512 with 88 and 2048x2048 with 1372. The counter extra_MB is the peak memory one call
// adds beyond its output (bench/peak_memory.h). bench_fillhole_peers.py times
// skimage.morphology.reconstruction(method='erosion') and scipy.ndimage.binary_fill_holes on the
// same images and runs this beside them. BM_FillholeSmall times the fixed cost of a call on 8x8
// and 16x16x4 images with one nucleus, u8 (v / 8) beside u16 (v).
#include <benchmark/benchmark.h>

#include <map>
#include <tuple>

#include "fresh_pages.h"
#include "image3d.h"
#include "morphology/fillhole.h"
#include "nuclei_volume.h"
#include "peak_memory.h"

namespace {

// kind 0: grey, 1: mask.
const ormo::Image3d<unsigned char>& Input(size_t sx, size_t sy, size_t sz, size_t count,
                                          int kind) {
  static std::map<std::tuple<size_t, size_t, size_t, size_t, int>, ormo::Image3d<unsigned char>>
      cache;
  ormo::Image3d<unsigned char>& img = cache[std::make_tuple(sx, sy, sz, count, kind)];
  if (!img.IsEmpty()) return img;
  const ormo_bench::Nuclei& n = ormo_bench::NucleiData(sx, sy, sz, count);
  img.MakeRoom(sx, sy, sz);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    const unsigned short v = n.intensity.GetVoxel(i);
    // A nucleus voxel is 1000 + noise; noise below 36 of its 0 .. 119 is cut out.
    img.SetVoxel(i, static_cast<unsigned char>(
                        kind == 0 ? v / 8 : n.labels.GetVoxel(i) != 0 && v >= 1036));
  }
  return img;
}

// Arguments: sizes x, y, z, the number of nuclei and the kind of image (0 grey, 1 mask).
void BM_FillholeNuclei(benchmark::State& state) {
  const auto& in = Input(state.range(0), state.range(1), state.range(2), state.range(3),
                         static_cast<int>(state.range(4)));
  for (auto _ : state) {
    ormo::Image3d<unsigned char> out;
    ormo::Fillhole(in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  ormo::Image3d<unsigned char> out;
  const size_t extra = ormo_bench::ExtraPeakBytes([&] { ormo::Fillhole(in, out); });
  state.counters["extra_MB"] = (extra > in.GetImageSize() ? extra - in.GetImageSize() : 0) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}
BENCHMARK(BM_FillholeNuclei)
    ->ArgNames({"x", "y", "z", "nuclei", "mask"})
    ->ArgsProduct({{128}, {128}, {32}, {25}, {0, 1}})
    ->ArgsProduct({{256}, {256}, {64}, {201}, {0, 1}})
    ->ArgsProduct({{512}, {512}, {1}, {88}, {0, 1}})
    ->ArgsProduct({{2048}, {2048}, {1}, {1372}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

template <class T>
void BM_FillholeSmall(benchmark::State& state) {
  const ormo_bench::Nuclei& n = ormo_bench::NucleiData(state.range(0), state.range(1),
                                                       state.range(2), 1);
  ormo::Image3d<T> in;
  in.MakeRoom(n.intensity.GetSize());
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const unsigned short v = n.intensity.GetVoxel(i);
    in.SetVoxel(i, static_cast<T>(sizeof(T) == 1 ? v / 8 : v));
  }
  for (auto _ : state) {
    ormo::Image3d<T> out;
    ormo::Fillhole(in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}
BENCHMARK_TEMPLATE(BM_FillholeSmall, unsigned char)
    ->ArgNames({"x", "y", "z"})
    ->Args({8, 8, 1})
    ->Args({16, 16, 4})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FillholeSmall, unsigned short)
    ->ArgNames({"x", "y", "z"})
    ->Args({8, 8, 1})
    ->Args({16, 16, 4})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
