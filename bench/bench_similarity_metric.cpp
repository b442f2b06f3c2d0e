// One evaluation of each translation-registration metric on an 8-bit volume of realistic content
// (a smooth pattern with noise), 256 levels, for a 128 x 128 x 32 region of a 256 x 256 x 64
// reference against a shifted copy; items are voxel pairs. Also the Kuhn-Munkres assignment of a
// random square matrix, real or integer weights (bench_kuhn_munkres_scipy.py times scipy's
// linear_sum_assignment on the same matrices), items being matrix cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "image3d.h"
#include "registration/kuhn_munkres.h"
#include "registration/similarity_metric.h"

namespace {

using namespace ormo;
using namespace ormo::Registration;

const Image3d<unsigned char>& Volume(int shift) {
  static std::unique_ptr<Image3d<unsigned char>> images[2];
  auto& img = images[shift != 0];
  if (!img) {
    img.reset(new Image3d<unsigned char>);
    img->MakeRoom(256, 256, 64);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 8.0);
    for (size_t z = 0; z < 64; ++z)
      for (size_t y = 0; y < 256; ++y)
        for (size_t x = 0; x < 256; ++x) {
          const double u = double(x) - shift;
          const double v = 128 + 90 * std::sin(u / 9.0) * std::cos(y / 13.0 + z / 7.0) + noise(rng);
          img->SetVoxel(x, y, z, static_cast<unsigned char>(std::min(255.0, std::max(v, 0.0))));
        }
  }
  return *img;
}

Region Box() {
  Region r;
  r.offset = Vector3d<size_t>(64, 64, 16);
  r.size = Vector3d<size_t>(128, 128, 32);
  return r;
}

template <class Metric>
void Score(benchmark::State& state, Metric& metric) {
  const Image3d<unsigned char>& moving = Volume(3);
  for (auto _ : state) benchmark::DoNotOptimize(metric.Compute(moving, Vector3d<int>(-3, 1, 0)));
  state.SetItemsProcessed(int64_t(state.iterations()) * 128 * 128 * 32);
}

void BM_MutualInformation(benchmark::State& state) {
  MutualInformation<double, unsigned char> m(Volume(0), Box(), 256);
  Score(state, m);
}
BENCHMARK(BM_MutualInformation)->Unit(benchmark::kMillisecond);

void BM_GeneralizedMutualInformation(benchmark::State& state) {
  GeneralizedMutualInformation<float, unsigned char> m(Volume(0), Box(), 256);
  Score(state, m);
}
BENCHMARK(BM_GeneralizedMutualInformation)->Unit(benchmark::kMillisecond);

void BM_NormalizedCorrelation(benchmark::State& state) {
  NormalizedCorrelation<double, unsigned char> m(Volume(0), Box());
  Score(state, m);
}
BENCHMARK(BM_NormalizedCorrelation)->Unit(benchmark::kMillisecond);

// The weights of bench_kuhn_munkres_scipy.py: a 31-bit linear congruential sequence, cell by
// cell in row-major order, as reals in [0, 100) or integers 0 to 49.
std::vector<double> Weights(size_t n, bool integer) {
  std::vector<double> w(n * n);
  std::uint64_t x = n;
  for (double& v : w) {
    x = (1103515245 * x + 12345) % (std::uint64_t(1) << 31);
    v = integer ? double(x % 50) : double(x) / double(std::uint64_t(1) << 31) * 100.0;
  }
  return w;
}

void BM_KuhnMunkres(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  const std::vector<double> w = Weights(n, state.range(1) != 0);
  std::vector<size_t> a;
  for (auto _ : state) {
    KuhnMunkres(n, w, a);
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n * n));
}
BENCHMARK(BM_KuhnMunkres)
    ->ArgNames({"n", "integer"})
    ->ArgsProduct({{50, 200, 800}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
