// Level-set segmentation: steps per second of the geodesic routine on a 256x256x64 volume of
// bright balls, plain and topology-preserving, by curvature radius; and the framing of inputs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "levelset/fls_builders.h"
#include "levelset/fls_input_images.h"

using namespace ormo;
using namespace ormo::fls;

namespace {

// 256x256x64, 40 balls of radius 6 to 14 at 200 on a noisy background of 20.
const Image3d<float>& Balls() {
  // Built once, on first use, from a fixed seed, and then shared by reference, so the benchmarks
  // here all start from the same voxels.
  static const Image3d<float> img = [] {
    Image3d<float> v;
    v.MakeRoom(256, 256, 64);
    std::mt19937 gen(5);
    std::normal_distribution<float> noise(0, 4);
    for (float* p = v.begin(); p != v.end(); ++p) *p = 20 + noise(gen);
    // These ranges keep every ball whole inside the volume: the lowest centre 16 less the largest
    // radius 14 leaves 2, and 240 + 14 = 254 and 48 + 14 = 62 stay below 256 and 64.
    std::uniform_real_distribution<double> px(16, 240), pz(16, 48), pr(6, 14);
    for (int b = 0; b < 40; ++b) {
      const double cx = px(gen), cy = px(gen), cz = pz(gen), r = pr(gen);
      for (long z = 0; z < 64; ++z)
        for (long y = 0; y < 256; ++y)
          for (long x = 0; x < 256; ++x)
            if (std::hypot(x - cx, y - cy, z - cz) <= r) v.SetVoxel(x, y, z, 200.0f);
    }
    v.SetResolution(Resolution(1, 1, 1));
    return v;
  }();
  return img;
}

// The cast drops the fraction, so for the integer types a background voxel of 20.7 becomes 20.
template <class T>
Image3d<T> Converted(const Image3d<float>& in) {
  Image3d<T> out;
  out.MakeRoom(in.GetSize());
  for (size_t i = 0; i < in.GetImageSize(); ++i) out.SetVoxel(i, static_cast<T>(in.GetVoxel(i)));
  return out;
}

void BM_SegRoutineSteps(benchmark::State& state) {
  const size_t radius = static_cast<size_t>(state.range(0));
  const bool topology = state.range(1) != 0;
  Image3d<float> edges;
  GradientMagnitudeImage(Balls(), edges);
  Image3d<bool> seeds;
  seeds.MakeRoom(Balls().GetSize());
  // Single-voxel seeds, 1024 in this volume. As 4099 = 16 * 256 + 3, the next seed lies 16 rows on
  // and 3 voxels along x, which scatters them over balls and background alike.
  for (size_t i = 0; i < seeds.GetImageSize(); ++i) seeds.SetVoxel(i, i % 4099 == 0);
  const size_t steps = 1000000;
  for (auto _ : state) {
    // Every iteration needs a new routine, because Iterate moves the front away from the seeds.
    // Building it and Initialize therefore count in the measured time, while the edge image and
    // seeds are made once before the loop.
    std::unique_ptr<Routine<int>> r(
        SegRoutine(edges, seeds, nullptr, topology, radius, 1.0f, 0.5f, 1.0f, 1));
    r->Initialize();
    r->Iterate(steps);
    benchmark::DoNotOptimize(r->ImplicitFunction());
  }
  // Items are steps here, not voxels, so the reported rate reads as steps per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(steps));
}
BENCHMARK(BM_SegRoutineSteps)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

template <class T>
void BM_GradientMagnitudeImage(benchmark::State& state) {
  const Image3d<T> in = Converted<T>(Balls());
  Image3d<float> out;
  for (auto _ : state) {
    GradientMagnitudeImage(in, out);
    benchmark::DoNotOptimize(out.begin());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK_TEMPLATE(BM_GradientMagnitudeImage, unsigned char)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_GradientMagnitudeImage, unsigned short)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_GradientMagnitudeImage, float)->Unit(benchmark::kMillisecond);

}  // namespace
