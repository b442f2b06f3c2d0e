// Gradient magnitudes of realistic volumes: the fast float path beside the central-difference
// family it matches, and the integer families.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "edges/gradient.h"

namespace {

// The fixed seed gives every voxel type the same pattern before scaling; scale sets the value that
// 1.0 maps to.
template <class T>
ormo::Image3d<T> MakeVolume(size_t sx, size_t sy, size_t sz, double scale) {
  ormo::Image3d<T> image;
  image.MakeRoom(sx, sy, sz);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 0.05);
  size_t i = 0;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x, ++i) {
        // The waves alone stay within 0.1 to 0.9, so only strong noise reaches the clamp on the
        // next line. The clamp must come before the cast: a negative value, or one above 255 for
        // unsigned char, would not fit the type. With sin at 0 and no noise, v = 0.5 gives 127 at
        // scale 255.
        const double v = 0.5 + 0.4 * std::sin(x / 9.0) * std::cos(y / 13.0 + z / 4.0) + noise(rng);
        image.SetVoxel(i, static_cast<T>(std::fmin(1.0, std::fmax(0.0, v)) * scale));
      }
  image.SetResolution(ormo::Resolution(2, 2, 0.5f));
  return image;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({256, 256, 64})->Args({512, 512, 100})->Unit(benchmark::kMillisecond);
}

void BM_EstimateGradientMagnitude(benchmark::State& state) {
  const auto in = MakeVolume<float>(state.range(0), state.range(1), state.range(2), 1000.0);
  ormo::Image3d<float> out;
  for (auto _ : state) {
    ormo::EstimateGradientMagnitude(in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}
BENCHMARK(BM_EstimateGradientMagnitude)->Apply(Sizes);

template <class T>
void BM_EstimateGradient2_3D(benchmark::State& state) {
  // Float gets the same input as BM_EstimateGradientMagnitude, so those two times compare
  // directly. Both integer types use 255, so unsigned short holds the same values as unsigned char
  // and differs only in width.
  const auto in = MakeVolume<T>(state.range(0), state.range(1), state.range(2),
                                std::is_same_v<T, float> ? 1000.0 : 255.0);
  ormo::Image3d<T> out;
  for (auto _ : state) {
    ormo::EstimateGradient2_3D<T>(in, out, true);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}
BENCHMARK_TEMPLATE(BM_EstimateGradient2_3D, float)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_EstimateGradient2_3D, unsigned char)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_EstimateGradient2_3D, unsigned short)->Apply(Sizes);

}  // namespace
