// Flood-fill labelling of a binary volume with many blobs (compare: bench/scipy_label.py).
#include <benchmark/benchmark.h>

#include <random>

#include "draw/draw.h"

using namespace ormo;

namespace {

// 512x512x100 with 10^4 random cubic blobs of side 3 to 7.
const Image3d<bool>& Blobs() {
  static const Image3d<bool> img = [] {
    Image3d<bool> v;
    v.MakeRoom(512, 512, 100);
    v.Clear();
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> side(3, 7), px(0, 505), pz(0, 93);
    for (int b = 0; b < 10000; ++b) {
      const int s = side(gen), x = px(gen), y = px(gen), z = pz(gen);
      for (int k = 0; k < s && z + k < 100; ++k)
        for (int j = 0; j < s; ++j)
          for (int i = 0; i < s; ++i) v.SetVoxel(size_t(x + i), size_t(y + j), size_t(z + k), true);
    }
    return v;
  }();
  return img;
}

void BM_FloodFillLabelling(benchmark::State& state) {
  const Image3d<bool>& in = Blobs();
  Image3d<size_t> labels;
  size_t count = 0;
  for (auto _ : state) {
    labels.MakeRoom(in.GetSize());
    labels.Clear();
    size_t next = 1;
    const bool* v = in.GetFirstVoxelAddr();
    const size_t* l = labels.GetFirstVoxelAddr();
    for (size_t i = 0; i < in.GetImageSize(); ++i)
      if (v[i] && l[i] == 0) FloodFill(in, labels, next++, i, nb3D_6);
    count = next - 1;
    benchmark::DoNotOptimize(labels.GetFirstVoxelAddr());
  }
  state.counters["components"] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK(BM_FloodFillLabelling)->Unit(benchmark::kMillisecond);

}  // namespace
