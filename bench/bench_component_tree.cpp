// Component tree of 8-bit volumes of realistic content (a smooth pattern with noise), with and
// without the parent/height/area/volume handler, and the topological watershed of a smaller
// volume. Peak resident memory of the process is reported as a counter (it only grows, so read
// it from a run of one size at a time: --benchmark_filter=...).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "image3d.h"
#include "base/neighbourhood.h"
#include "watershed/component_tree.h"
#include "watershed/watershed_topological.h"

namespace {

const ormo::Image3d<unsigned char>& Volume(size_t sx, size_t sy, size_t sz) {
  static std::map<std::tuple<size_t, size_t, size_t>, ormo::Image3d<unsigned char>> cache;
  auto& img = cache[std::make_tuple(sx, sy, sz)];
  if (img.IsEmpty()) {
    img.MakeRoom(sx, sy, sz);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 12.0);
    for (size_t z = 0; z < sz; ++z)
      for (size_t y = 0; y < sy; ++y)
        for (size_t x = 0; x < sx; ++x) {
          const double v = 128.0 + 80.0 * std::sin(x / 9.0) * std::cos(y / 13.0 + z / 6.0) +
                           noise(rng);
          img.SetVoxel(x, y, z, static_cast<unsigned char>(std::clamp(v, 0.0, 255.0)));
        }
  }
  return img;
}

double PeakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;  // kilobytes on Linux
}

void BM_ComponentTree(benchmark::State& state) {
  const auto& img = Volume(state.range(0), state.range(1), state.range(2));
  const bool attributes = state.range(3) != 0;
  for (auto _ : state) {
    ormo::SCompTree<unsigned char> tree(
        attributes ? new ormo::CCompTreeNodeAttribHandlerPHAV<unsigned char>() : nullptr);
    ormo::BuildComponentTree(img, tree, ormo::nb3D_6);
    benchmark::DoNotOptimize(tree.root);
  }
  state.SetItemsProcessed(state.iterations() * img.GetImageSize());
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_ComponentTree)
    ->Args({256, 256, 64, 0})
    ->Args({256, 256, 64, 1})
    ->Args({512, 512, 100, 0})
    ->Args({512, 512, 100, 1})
    ->Unit(benchmark::kMillisecond);

void BM_WatershedTopological(benchmark::State& state) {
  const auto& img = Volume(state.range(0), state.range(1), state.range(2));
  ormo::Image3d<unsigned char> out;
  for (auto _ : state) ormo::WatershedTopological(img, out, ormo::nb3D_6, false, nullptr);
  state.SetItemsProcessed(state.iterations() * img.GetImageSize());
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_WatershedTopological)->Args({128, 128, 32})->Unit(benchmark::kMillisecond);

}  // namespace
