// Fast marching and the geodesic distance on the nuclei-like data of nuclei_volume.h, at the two
// sizes of the sweeps (128x128x32 and 256x256x64): FastMarchingMethod with the intensities as the
// speed and one seed at the centre; GeodesicDistance in the background of the nuclei mask from
// the corner voxel (0, 0, 0), which the front leaves through the space between the nuclei.
// Counter extra_MB: the peak memory one call adds, the output's bytes excluded.
// bench/bench_fast_marching_skimage.py times skimage.graph.MCP_Geometric on the same tasks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <vector>

#include "image3d.h"
#include "nuclei_volume.h"
#include "peak_memory.h"
#include "pde/fast_marching.h"
#include "pde/geodesic.h"

namespace {

using ormo::Image3d;
using Seeds = std::vector<ormo::Vector3d<size_t>>;

// The progress lines would flood the report.
class QuietCout {
 public:
  QuietCout() : saved(std::cout.rdbuf(sink.rdbuf())) {}
  ~QuietCout() { std::cout.rdbuf(saved); }

 private:
  std::ostringstream sink;
  std::streambuf* saved;
};

// The nucleus count of nuclei_volume.h for each sweep size.
size_t NucleiCount(size_t sx) { return sx == 128 ? 25 : 201; }

const Image3d<float>& SpeedOf(size_t sx, size_t sy, size_t sz) {
  static Image3d<float> speed;
  const Image3d<unsigned short>& v = ormo_bench::NucleiData(sx, sy, sz, NucleiCount(sx)).intensity;
  if (speed.GetSize() != v.GetSize()) {
    speed.MakeRoom(v.GetSize());
    for (size_t i = 0; i < v.GetImageSize(); ++i) speed.SetVoxel(i, v.GetVoxel(i));
  }
  return speed;
}

const Image3d<unsigned char>& MaskOf(size_t sx, size_t sy, size_t sz) {
  static Image3d<unsigned char> mask;
  const Image3d<size_t>& labels = ormo_bench::NucleiData(sx, sy, sz, NucleiCount(sx)).labels;
  if (mask.GetSize() != labels.GetSize()) {
    mask.MakeRoom(labels.GetSize());
    for (size_t i = 0; i < labels.GetImageSize(); ++i)
      mask.SetVoxel(i, labels.GetVoxel(i) != 0 ? 255 : 0);
  }
  return mask;
}

template <class Call>
void Run(benchmark::State& state, size_t voxels, Call call) {
  QuietCout quiet;
  size_t extra = 0;  // the first call: later ones reuse the memory the allocator kept
  for (auto _ : state) {
    state.PauseTiming();
    Image3d<float> out;
    state.ResumeTiming();
    extra = std::max(extra, ormo_bench::ExtraPeakBytes([&] { call(out); }));
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  const double outBytes = static_cast<double>(voxels * sizeof(float));
  state.counters["extra_MB"] = std::max(0.0, static_cast<double>(extra) - outBytes) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * voxels));
}

void BM_FastMarchingMethod(benchmark::State& state) {
  const size_t sx = state.range(0), sy = state.range(1), sz = state.range(2);
  Image3d<float> speed = SpeedOf(sx, sy, sz);
  const Seeds seeds{{sx / 2, sy / 2, sz / 2}};
  Run(state, speed.GetImageSize(), [&](Image3d<float>& out) {
    Seeds s = seeds;
    ormo::FastMarchingMethod(speed, out, s);
  });
}

void BM_GeodesicDistance(benchmark::State& state) {
  const size_t sx = state.range(0), sy = state.range(1), sz = state.range(2);
  Image3d<unsigned char> mask = MaskOf(sx, sy, sz);
  Run(state, mask.GetImageSize(), [&](Image3d<float>& out) {
    Seeds s{{0, 0, 0}};
    ormo::GeodesicDistance(mask, out, s);
  });
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"x", "y", "z"})->Args({128, 128, 32})->Args({256, 256, 64});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_FastMarchingMethod)->Apply(Sizes);
BENCHMARK(BM_GeodesicDistance)->Apply(Sizes);

}  // namespace
