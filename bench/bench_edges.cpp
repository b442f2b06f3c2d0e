// The mask edge operators on synthetic volumes: Sobel3D and the 42-mask Kirsch3D (the heaviest)
// on 8-bit, 16-bit and float volumes; Sobel2D slice by slice and the interpolating AnisoSobel3D
// for scale; Sobel2D and Laplace2D on 8-bit nuclei-like images of the sweep's two 2D sizes.
// bench/bench_edges_scipy.py times scipy.ndimage on the 3D tasks, bench/bench_edges_opencv.py
// OpenCV's Sobel and Laplacian on the 2D ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "edges/compass3d.h"
#include "edges/edge2d.h"
#include "edges/edge3d.h"
#include "extra_memory.h"
#include "nuclei_u8.h"

namespace {

// Blobs on a slowly varying background with noise, the same for every voxel type.
template <class T>
ormo::Image3d<T> MakeVolume(size_t sx, size_t sy, size_t sz) {
  ormo::Image3d<T> image;
  image.MakeRoom(sx, sy, sz);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 6.0);
  size_t i = 0;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x, ++i) {
        const double v = 60.0 + 40.0 * std::sin(x / 9.0) * std::cos(y / 13.0 + z / 6.0) +
                         (std::fmod(x / 17.0 + y / 23.0 + z / 5.0, 2.0) < 1.0 ? 80.0 : 0.0) +
                         noise(rng);
        image.SetVoxel(i, static_cast<T>(std::fmin(std::fmax(v, 0.0), 255.0)));
      }
  return image;
}

template <class T, void (*Op)(const ormo::Image3d<T>&, ormo::Image3d<T>&)>
void BM_Edge(benchmark::State& state) {
  const size_t sx = state.range(0), sy = state.range(1), sz = state.range(2);
  const ormo::Image3d<T> in = MakeVolume<T>(sx, sy, sz);
  ormo::Image3d<T> out;
  for (auto _ : state) {
    Op(in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sx * sy * sz));
}

#define ORMO_EDGE_BENCH_(T, OP, ...)                                                        \
  BENCHMARK_TEMPLATE(BM_Edge, T, &ormo::OP<T>)                                              \
      ->Name("BM_" #OP "<" #T ">")->ArgNames({"x", "y", "z"}) __VA_ARGS__->Unit(benchmark::kMillisecond) \
      ->UseRealTime();

#define ORMO_BOTH_SIZES ->Args({256, 256, 64})->Args({512, 512, 100})
#define ORMO_SMALL_SIZE ->Args({256, 256, 64})

ORMO_EDGE_BENCH_(unsigned char, Sobel3D, ORMO_BOTH_SIZES)
ORMO_EDGE_BENCH_(unsigned short, Sobel3D, ORMO_BOTH_SIZES)
ORMO_EDGE_BENCH_(float, Sobel3D, ORMO_BOTH_SIZES)
ORMO_EDGE_BENCH_(unsigned char, Kirsch3D, ORMO_SMALL_SIZE)
ORMO_EDGE_BENCH_(unsigned short, Kirsch3D, ORMO_SMALL_SIZE)
ORMO_EDGE_BENCH_(float, Kirsch3D, ORMO_SMALL_SIZE)
ORMO_EDGE_BENCH_(unsigned char, Sobel2D, ORMO_SMALL_SIZE)
ORMO_EDGE_BENCH_(unsigned char, AnisoSobel3D, ORMO_SMALL_SIZE)

// A 2D mask operator on the nuclei image; extra_MiB is the peak memory one call adds beyond its
// output.
template <void (*Op)(const ormo::Image3d<unsigned char>&, ormo::Image3d<unsigned char>&)>
void BM_Edge2D(benchmark::State& state) {
  const auto& in = ormo_bench::Nuclei8(state.range(0), state.range(1), 1);
  ormo::Image3d<unsigned char> out;
  ormo_bench::SetExtraMemory(state, [&] { Op(in, out); }, in.GetImageSize());
  for (auto _ : state) {
    Op(in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}
#define ORMO_EDGE_2D_BENCH_(OP)                                                          \
  BENCHMARK_TEMPLATE(BM_Edge2D, &ormo::OP<unsigned char>)                                \
      ->Name("BM_" #OP "Nuclei<unsigned char>")->ArgNames({"x", "y"})->Args({512, 512}) \
      ->Args({2048, 2048})->Unit(benchmark::kMillisecond);
ORMO_EDGE_2D_BENCH_(Sobel2D)
ORMO_EDGE_2D_BENCH_(Laplace2D)

}  // namespace
