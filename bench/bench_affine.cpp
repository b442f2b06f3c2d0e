// Rotation of 16-bit volumes about their centre (15 degrees about z, 5 about x) at degrees 1
// and 3; bench/bench_affine_scipy.py times scipy.ndimage.affine_transform on the same task and,
// given --bench with this program's path, prints both side by side. The first call of a fresh
// process against the later ones: bench/bench_affine_first_call.py.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/affine.h"

namespace {

ormo::Image3d<unsigned short> MakeVolume(size_t sx, size_t sy, size_t sz) {
  ormo::Image3d<unsigned short> image;
  image.MakeRoom(sx, sy, sz);
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 40.0);
  size_t i = 0;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x, ++i) {
        const double v =
            1000.0 + 600.0 * std::sin(x / 7.0) * std::cos(y / 11.0 + z / 5.0) + noise(rng);
        image.SetVoxel(i, static_cast<unsigned short>(std::fmax(0.0, v)));
      }
  return image;
}

void Rotation(double m[4][4]) {
  const double az = 15.0 * M_PI / 180.0, ax = 5.0 * M_PI / 180.0;
  const double rz[3][3] = {
      {std::cos(az), -std::sin(az), 0}, {std::sin(az), std::cos(az), 0}, {0, 0, 1}};
  const double rx[3][3] = {
      {1, 0, 0}, {0, std::cos(ax), -std::sin(ax)}, {0, std::sin(ax), std::cos(ax)}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      m[r][c] = 0.0;
      for (int k = 0; k < 3; ++k) m[r][c] += rz[r][k] * rx[k][c];
    }
}

// The rotation of a case: the volume of sizes range(0..2) about its centre at degree range(3).
struct RotationCase {
  explicit RotationCase(const benchmark::State& state)
      : sx(state.range(0)),
        sy(state.range(1)),
        sz(state.range(2)),
        degree(static_cast<int>(state.range(3))),
        source(MakeVolume(sx, sy, sz)),
        centre((sx - 1) / 2.0, (sy - 1) / 2.0, (sz - 1) / 2.0) {
    Rotation(m);
  }
  void Run(ormo::Image3d<unsigned short>& image) const {
    ormo::AffineTransform<unsigned short>(image, m, centre, degree, 0, false);
    benchmark::DoNotOptimize(image.GetFirstVoxelAddr());
  }
  size_t sx, sy, sz;
  int degree;
  ormo::Image3d<unsigned short> source;
  ormo::Vector3d<double> centre;
  double m[4][4];
};

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + 1e-9 * t.tv_nsec; }

double KernelSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_stime.tv_sec) + 1e-6 * u.ru_stime.tv_usec;
}

// The first call of a process beside the later ones. Registered first, so that it sees a fresh
// process when run alone (--benchmark_filter=FirstCall; bench/bench_affine_first_call.py starts
// it in several processes). Its time is the first call's; the counters give the first call's
// kernel time, the median of the later calls and their ratio.
void BM_AffineFirstCallU16(benchmark::State& state) {
  const RotationCase task(state);
  ormo::Image3d<unsigned short> image;
  constexpr int kLater = 5;
  double first = 0.0, firstKernel = 0.0;
  std::vector<double> later;
  for (auto _ : state) {
    for (int call = 0; call <= kLater; ++call) {
      image = task.source;
      timespec t0, t1;
      const double k0 = KernelSeconds();
      clock_gettime(CLOCK_MONOTONIC, &t0);
      task.Run(image);
      clock_gettime(CLOCK_MONOTONIC, &t1);
      const double t = Seconds(t1) - Seconds(t0);
      if (call == 0) {
        first = t;
        firstKernel = KernelSeconds() - k0;
      } else {
        later.push_back(t);
      }
    }
    state.SetIterationTime(first);
  }
  std::sort(later.begin(), later.end());
  const double median = later[later.size() / 2];
  state.counters["first_ms"] = 1e3 * first;
  state.counters["first_kernel_ms"] = 1e3 * firstKernel;
  state.counters["later_ms"] = 1e3 * median;
  state.counters["ratio"] = first / median;
}

BENCHMARK(BM_AffineFirstCallU16)
    ->ArgNames({"x", "y", "z", "degree"})
    ->Args({256, 256, 64, 3})
    ->Args({512, 512, 100, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AffineRotationU16(benchmark::State& state) {
  const RotationCase task(state);
  ormo::Image3d<unsigned short> image;
  for (auto _ : state) {
    state.PauseTiming();
    image = task.source;
    state.ResumeTiming();
    task.Run(image);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * task.source.GetImageSize()));
}

BENCHMARK(BM_AffineRotationU16)
    ->ArgNames({"x", "y", "z", "degree"})
    ->Args({256, 256, 64, 1})
    ->Args({256, 256, 64, 3})
    ->Args({512, 512, 100, 1})
    ->Args({512, 512, 100, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
