// Labelled region segmentation: time per step of the labelled Chan-Vese routine on a
// 512x512x100 volume with 50 touching objects, and the peak memory of the process.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "levelset/fls_builders.h"
#include "levelset/fls_input_images.h"

using namespace ormo;
using namespace ormo::fls;

namespace {

const size_t kX = 512, kY = 512, kZ = 100;

// Peak resident memory of the process in MB (VmHWM), 0 where /proc is not there.
double PeakMegabytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
  std::fclose(f);
  return kb / 1024;
}

// 50 bright ellipsoids on a noisy background, one per cell of a 10 x 5 tiling; the start labels
// are the whole cells over the middle slices, so neighbouring objects touch along every cell
// border.
struct Scene {
  Image3d<float> framed;
  Image3d<unsigned short> labels;
  Scene() {
    Image3d<float> img;
    img.MakeRoom(kX, kY, kZ);
    labels.MakeRoom(kX, kY, kZ);
    std::mt19937 gen(7);
    std::normal_distribution<float> noise(0, 20);
    const double cw = kX / 10.0, ch = kY / 5.0;
    for (size_t z = 0; z < kZ; ++z)
      for (size_t y = 0; y < kY; ++y)
        for (size_t x = 0; x < kX; ++x) {
          const size_t cx = size_t(x / cw), cy = size_t(y / ch);
          const double dx = (x - (cx + 0.5) * cw) / (0.4 * cw), dy = (y - (cy + 0.5) * ch) / (0.4 * ch),
                       dz = (z - kZ / 2.0) / (0.35 * kZ);
          const bool bright = dx * dx + dy * dy + dz * dz <= 1;
          img.SetVoxel(x, y, z, (bright ? 160.0f : 60.0f) + noise(gen));
          const bool middle = z >= kZ / 4 && z < kZ - kZ / 4;
          labels.SetVoxel(x, y, z, middle ? static_cast<unsigned short>(1 + cx + 10 * cy) : 0);
        }
    img.SetResolution(Resolution(1, 1, 1));
    RegionSpeedImage(img, framed);
  }
};

void BM_LabelledChanVeseStep(benchmark::State& state) {
  static const Scene scene;
  const bool separate = state.range(0) != 0;
  std::unique_ptr<Routine<int>> r(
      LabGlobChanVeseRoutine(scene.framed, scene.labels, nullptr, 1, 0.2f, 1, 1, separate));
  r->Initialize();
  size_t front = 0;
  for (auto _ : state) {
    front += r->PendingCount();
    r->Iterate(1);
    benchmark::DoNotOptimize(r->ImplicitFunction());
  }
  state.counters["front_voxels_per_step"] =
      benchmark::Counter(double(front) / double(state.iterations()));
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_LabelledChanVeseStep)->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
