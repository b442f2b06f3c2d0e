// Meyer's watershed from markers on a gradient-like pattern with noise: the 512 x 512 x 100
// 16-bit volume, and a float pattern in 2D and 3D at 0.5 M, 4 M and 33 M voxels (markers on a
// regular grid of constant density), so the cost per voxel can be read across sizes. The extended
// maxima (e_Max) and the h-maxima transform (h_Max) of the float pattern are timed on the same
// data. bench/bench_watershed_meyer_skimage.py times skimage's watershed and h_maxima on the
// same inputs and prints both side by side. A nuclei-like distance map (touching balls) gives the
// same three with the balls' centres as markers, as a segmentation pipeline runs them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "morphology/h_extrema.h"
#include "watershed/watershed_meyer.h"

namespace {

using ormo::Image3d;

// s = sin(0.09x + 0.5 sin(0.04y)) cos(0.07y) sin(0.2z + 0.5) and a hashed noise of 0 .. 1023, as
// in the peer script.
double Pattern(size_t x, size_t y, size_t z) {
  return std::sin(0.09 * x + 0.5 * std::sin(0.04 * y)) * std::cos(0.07 * y) *
         std::sin(0.2 * z + 0.5);
}
std::uint32_t Noise(size_t x, size_t y, size_t z) {
  return (((static_cast<std::uint32_t>(x) * 2654435761u) ^
           (static_cast<std::uint32_t>(y) * 40503u) ^
           (static_cast<std::uint32_t>(z) * 2246822519u)) >> 7) & 1023u;
}

// 20000 |s| + noise, rounded.
const Image3d<unsigned short>& Volume() {
  static Image3d<unsigned short> img;
  if (img.GetImageSize() != 0) return img;
  const size_t w = 512, h = 512, d = 100;
  img.MakeRoom(w, h, d);
  for (size_t z = 0; z < d; ++z)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        img.SetVoxel(x, y, z, static_cast<unsigned short>(
                                  std::lround(20000.0 * std::fabs(Pattern(x, y, z))) +
                                  Noise(x, y, z)));
  return img;
}

// The float cases, by dimension and size class 0, 1, 2 (0.5 M, 4 M, 33 M voxels).
ormo::Vector3d<size_t> FloatSize(int dim, int size) {
  static const size_t k3[3][3] = {{128, 128, 32}, {256, 256, 64}, {512, 512, 128}};
  static const size_t k2[3][2] = {{1024, 512}, {2048, 2048}, {8192, 4096}};
  if (dim == 2) return ormo::Vector3d<size_t>(k2[size][0], k2[size][1], 1);
  return ormo::Vector3d<size_t>(k3[size][0], k3[size][1], k3[size][2]);
}

// 20000 |s| + 0.37 noise, so nearly every voxel has a value of its own.
const Image3d<float>& FloatVolume(int dim, int size) {
  static std::map<std::tuple<int, int>, Image3d<float>> cache;
  Image3d<float>& img = cache[std::make_tuple(dim, size)];
  if (img.GetImageSize() != 0) return img;
  const ormo::Vector3d<size_t> s = FloatSize(dim, size);
  img.MakeRoom(s);
  for (size_t z = 0; z < s.z; ++z)
    for (size_t y = 0; y < s.y; ++y)
      for (size_t x = 0; x < s.x; ++x)
        img.SetVoxel(x, y, z, static_cast<float>(20000.0 * std::fabs(Pattern(x, y, z)) +
                                                 0.37 * Noise(x, y, z)));
  return img;
}

// Labels 1, 2, ... at x, y = 25 + 51 i and (3D) z = 5 + 10 k, x fastest.
Image3d<size_t> GridMarkers(const ormo::Vector3d<size_t>& s) {
  Image3d<size_t> img;
  img.MakeRoom(s);
  img.SetAllVoxels(0);
  size_t label = 0;
  for (size_t z = s.z == 1 ? 0 : 5; z < s.z; z += 10)
    for (size_t y = 25; y < s.y; y += 51)
      for (size_t x = 25; x < s.x; x += 51) img.SetVoxel(x, y, z, ++label);
  return img;
}

const ormo::Neighbourhood& NbOf(int conn) {
  switch (conn) {
    case 4: return ormo::nb2D_4;
    case 8: return ormo::nb2D_8;
    case 6: return ormo::nb3D_6;
    default: return ormo::nb3D_26;
  }
}

// Runs the timed loop of f and counts the voxels of the input as items.
template <class Out, class F>
void TimeOver(benchmark::State& state, size_t voxels, F f) {
  Out out;
  for (auto _ : state) {
    f(out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * int64_t(voxels));
}

void BM_WatershedMeyer(benchmark::State& state) {
  const Image3d<unsigned short>& in = Volume();
  const Image3d<size_t> markers = GridMarkers(in.GetSize());
  const ormo::Neighbourhood& nb = NbOf(int(state.range(0)));
  TimeOver<Image3d<size_t>>(state, in.GetImageSize(),
           [&](Image3d<size_t>& o) { ormo::WatershedMeyer(in, markers, o, nb); });
}
BENCHMARK(BM_WatershedMeyer)->ArgName("conn")->Arg(6)->Arg(26)->Unit(benchmark::kMillisecond);

// Arguments of the float cases: dim, size class, conn.
void FloatArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"dim", "size", "conn"});
  for (int size = 0; size < 3; ++size) {
    b->Args({2, size, 4})->Args({2, size, 8});
    b->Args({3, size, 6})->Args({3, size, 26});
  }
  b->Unit(benchmark::kMillisecond);
}

void BM_WatershedMeyerFloat(benchmark::State& state) {
  const Image3d<float>& in = FloatVolume(int(state.range(0)), int(state.range(1)));
  const Image3d<size_t> markers = GridMarkers(in.GetSize());
  const ormo::Neighbourhood& nb = NbOf(int(state.range(2)));
  TimeOver<Image3d<size_t>>(state, in.GetImageSize(),
           [&](Image3d<size_t>& o) { ormo::WatershedMeyer(in, markers, o, nb); });
}
BENCHMARK(BM_WatershedMeyerFloat)->Apply(FloatArgs);

// h of the extrema cases: above the noise's amplitude (0 .. 378), so the maxima are the pattern's.
constexpr float kH = 500.0f;

void BM_eMaxFloat(benchmark::State& state) {
  const Image3d<float>& in = FloatVolume(int(state.range(0)), int(state.range(1)));
  const ormo::Neighbourhood& nb = NbOf(int(state.range(2)));
  TimeOver<Image3d<float>>(state, in.GetImageSize(),
           [&](Image3d<float>& o) { ormo::e_Max(in, kH, o, nb); });
}
BENCHMARK(BM_eMaxFloat)->Apply(FloatArgs);

// The transform is face-connected whatever nb; conn only names the peer's footprint.
void BM_hMaxFloat(benchmark::State& state) {
  const Image3d<float>& in = FloatVolume(int(state.range(0)), int(state.range(1)));
  TimeOver<Image3d<float>>(state, in.GetImageSize(),
           [&](Image3d<float>& o) { ormo::h_Max(in, kH, o); });
}
BENCHMARK(BM_hMaxFloat)->ArgNames({"dim", "size", "conn"})
    ->ArgsProduct({{2}, {0, 1, 2}, {4}})->ArgsProduct({{3}, {0, 1, 2}, {6}})
    ->Unit(benchmark::kMillisecond);

// A nuclei-like distance map in the 3D sizes of the float cases: balls on a jittered grid of
// spacing 16, radius 7 to 10, so neighbours touch or overlap; each voxel holds
// max(0, r - |p - c|) over the balls. The markers are the balls' centres, labelled in grid order.
struct Ball {
  long x, y, z, r;
};

std::vector<Ball> Balls(const ormo::Vector3d<size_t>& s) {
  std::vector<Ball> balls;
  for (long k = 0; k < long(s.z) / 16; ++k)
    for (long j = 0; j < long(s.y) / 16; ++j)
      for (long i = 0; i < long(s.x) / 16; ++i) {
        const std::uint32_t h = (std::uint32_t(i) * 73856093u) ^ (std::uint32_t(j) * 19349663u) ^
                                (std::uint32_t(k) * 83492791u);
        balls.push_back({16 * i + 4 + long(h & 7u), 16 * j + 4 + long((h >> 3) & 7u),
                         16 * k + 4 + long((h >> 6) & 7u), 7 + long((h >> 9) & 3u)});
      }
  return balls;
}

const Image3d<float>& Nuclei(int size) {
  static std::map<int, Image3d<float>> cache;
  Image3d<float>& img = cache[size];
  if (img.GetImageSize() != 0) return img;
  const ormo::Vector3d<size_t> s = FloatSize(3, size);
  img.MakeRoom(s);
  img.SetAllVoxels(0.0f);
  for (const Ball& b : Balls(s))
    for (long z = std::max(0L, b.z - b.r); z <= std::min(long(s.z) - 1, b.z + b.r); ++z)
      for (long y = std::max(0L, b.y - b.r); y <= std::min(long(s.y) - 1, b.y + b.r); ++y)
        for (long x = std::max(0L, b.x - b.r); x <= std::min(long(s.x) - 1, b.x + b.r); ++x) {
          const double d = double(b.r) - std::sqrt(double((x - b.x) * (x - b.x) +
                                                          (y - b.y) * (y - b.y) +
                                                          (z - b.z) * (z - b.z)));
          const float v = static_cast<float>(d);
          if (v > img.GetVoxel(x, y, z)) img.SetVoxel(x, y, z, v);
        }
  return img;
}

// The watershed's input: the distance map turned over, so each ball is a basin.
Image3d<float> NucleiBasins(int size) {
  Image3d<float> img = Nuclei(size);
  for (float& v : img) v = -v;
  return img;
}

Image3d<size_t> NucleiMarkers(int size) {
  const ormo::Vector3d<size_t> s = FloatSize(3, size);
  Image3d<size_t> img;
  img.MakeRoom(s);
  img.SetAllVoxels(0);
  size_t label = 0;
  for (const Ball& b : Balls(s)) img.SetVoxel(size_t(b.x), size_t(b.y), size_t(b.z), ++label);
  return img;
}

void BM_WatershedMeyerNuclei(benchmark::State& state) {
  const Image3d<float> in = NucleiBasins(int(state.range(0)));
  const Image3d<size_t> markers = NucleiMarkers(int(state.range(0)));
  const ormo::Neighbourhood& nb = NbOf(int(state.range(1)));
  TimeOver<Image3d<size_t>>(state, in.GetImageSize(),
           [&](Image3d<size_t>& o) { ormo::WatershedMeyer(in, markers, o, nb); });
}
BENCHMARK(BM_WatershedMeyerNuclei)->ArgNames({"size", "conn"})
    ->ArgsProduct({{0, 1, 2}, {6, 26}})->Unit(benchmark::kMillisecond);

// h of the nuclei cases: two touching balls keep separate maxima when their saddle lies more
// than a voxel below the lower top.
constexpr float kNucleiH = 1.0f;

void BM_eMaxNuclei(benchmark::State& state) {
  const Image3d<float>& in = Nuclei(int(state.range(0)));
  const ormo::Neighbourhood& nb = NbOf(int(state.range(1)));
  TimeOver<Image3d<float>>(state, in.GetImageSize(),
           [&](Image3d<float>& o) { ormo::e_Max(in, kNucleiH, o, nb); });
}
BENCHMARK(BM_eMaxNuclei)->ArgNames({"size", "conn"})
    ->ArgsProduct({{0, 1, 2}, {6, 26}})->Unit(benchmark::kMillisecond);

void BM_hMaxNuclei(benchmark::State& state) {
  const Image3d<float>& in = Nuclei(int(state.range(0)));
  TimeOver<Image3d<float>>(state, in.GetImageSize(),
           [&](Image3d<float>& o) { ormo::h_Max(in, kNucleiH, o); });
}
BENCHMARK(BM_hMaxNuclei)->ArgNames({"size", "conn"})
    ->ArgsProduct({{0, 1, 2}, {6}})->Unit(benchmark::kMillisecond);

}  // namespace
