// The image container on 512 x 512 x 100 volumes of 16-bit and float voxels: a full pass by
// index, by coordinates and by pointer, the value statistics and the conversions. BinaryToScalar
// of the nuclei-like mask and GetMaxValue with index of the shared 16-bit volume also run at
// 128x128x32 and 256x256x64 (bench/bench_image3d_numpy.py times numpy on the same arrays).
#include <benchmark/benchmark.h>

#include <random>

#include "bench_volume.h"
#include "conversions.h"
#include "image3d.h"
#include "nuclei_volume.h"
#include "peak_memory.h"

using namespace ormo;

namespace {

// Times full passes, statistics, fills and conversions of the image container, mostly on one
// fixed-size volume per voxel type that Volume<T>() builds once and keeps. Each such benchmark
// runs its operation in the state loop, hands the result to the compiler as used, and ends in
// Finish, which turns iterations into voxels per second. The two benchmarks that take sizes as
// arguments draw their data from the shared bench headers instead and also report extra peak
// memory, measured before the timed loop.
constexpr size_t kX = 512, kY = 512, kZ = 100;

// A seeded volume with a smooth background and noise, so values repeat but are not constant.
template <class T>
const Image3d<T>& Volume() {
  // Each T has its own static, filled on first use. The seed is the same, so both types hold the
  // same numbers: the largest possible is 20 * 1022 + 100 * 99 + 999 = 31339, which fits 16 bits
  // and is exact in a float.
  static const Image3d<T> img = [] {
    Image3d<T> v;
    v.MakeRoom(kX, kY, kZ);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> noise(0, 999);
    // The pointer advances once per voxel, so the loops must nest in storage order, with x
    // fastest, then y, then z.
    T* p = v.begin();
    for (size_t z = 0; z < kZ; ++z)
      for (size_t y = 0; y < kY; ++y)
        for (size_t x = 0; x < kX; ++x)
          *p++ = static_cast<T>(20 * (x + y) + 100 * z + noise(rng));
    return v;
  }();
  return img;
}

template <class T>
void Finish(benchmark::State& state) {
  // T must be the type of the benchmark's input volume, as the size is read from Volume<T>().
  // Conversions therefore pass their source type, not that of their output.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Volume<T>().GetImageSize()));
}

template <class T>
void BM_PassByIndex(benchmark::State& state) {
  const Image3d<T>& img = Volume<T>();
  for (auto _ : state) {
    // A double holds the sum exactly: at most 31339 * 26214400, about 8.2e11, is far below 2^53.
    // Handing the sum to DoNotOptimize keeps the compiler from dropping the loop.
    double sum = 0;
    for (size_t i = 0, n = img.GetImageSize(); i < n; ++i) sum += img.GetVoxel(i);
    benchmark::DoNotOptimize(sum);
  }
  Finish<T>(state);
}

template <class T>
void BM_PassByCoordinates(benchmark::State& state) {
  const Image3d<T>& img = Volume<T>();
  for (auto _ : state) {
    double sum = 0;
    // With x innermost, this visits the voxels in the same order as the index and pointer passes,
    // so the difference in time comes from computing the position and from the size calls in the
    // loop conditions.
    for (size_t z = 0; z < img.GetSizeZ(); ++z)
      for (size_t y = 0; y < img.GetSizeY(); ++y)
        for (size_t x = 0; x < img.GetSizeX(); ++x) sum += img.GetVoxel(x, y, z);
    benchmark::DoNotOptimize(sum);
  }
  Finish<T>(state);
}

template <class T>
void BM_PassByPointer(benchmark::State& state) {
  const Image3d<T>& img = Volume<T>();
  for (auto _ : state) {
    double sum = 0;
    for (const T* p = img.begin(), *e = img.end(); p != e; ++p) sum += *p;
    benchmark::DoNotOptimize(sum);
  }
  Finish<T>(state);
}

template <class T>
void BM_GetRange(benchmark::State& state) {
  const Image3d<T>& img = Volume<T>();
  for (auto _ : state) {
    T lo{}, hi{};
    img.GetRange(lo, hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  Finish<T>(state);
}

template <class T>
void BM_GetMaxValueWithIndex(benchmark::State& state) {
  const Image3d<T>& img = Volume<T>();
  for (auto _ : state) {
    size_t at = 0;
    benchmark::DoNotOptimize(img.GetMaxValue(at));
    // The index is consumed as well as the maximum, so the work of tracking it can't be optimised
    // away.
    benchmark::DoNotOptimize(at);
  }
  Finish<T>(state);
}

template <class T>
void BM_GetKPercentileValue(benchmark::State& state) {
  const Image3d<T>& img = Volume<T>();
  for (auto _ : state) benchmark::DoNotOptimize(img.GetKPercentileValue(50));
  Finish<T>(state);
}

template <class T>
void BM_SetAllVoxels(benchmark::State& state) {
  // A copy, since the fill would otherwise overwrite the volume that the other benchmarks read.
  Image3d<T> img = Volume<T>();
  for (auto _ : state) {
    img.SetAllVoxels(T(3));
    benchmark::ClobberMemory();
  }
  Finish<T>(state);
}

void BM_GrayToFloat(benchmark::State& state) {
  // Declared outside the loop, so that storage sized in one pass can serve the next.
  Image3d<float> out;
  for (auto _ : state) {
    GrayToFloat(Volume<unsigned short>(), out);
    benchmark::ClobberMemory();
  }
  Finish<unsigned short>(state);
}

void BM_GrayToFloatNormalized(benchmark::State& state) {
  Image3d<float> out;
  for (auto _ : state) {
    GrayToFloatNormalized(Volume<unsigned short>(), out);
    benchmark::ClobberMemory();
  }
  Finish<unsigned short>(state);
}

void BM_FloatToGray(benchmark::State& state) {
  Image3d<unsigned short> out;
  for (auto _ : state) {
    FloatToGray(Volume<float>(), out);
    benchmark::ClobberMemory();
  }
  Finish<float>(state);
}

void BM_FloatToGrayNoWeight(benchmark::State& state) {
  Image3d<unsigned short> out;
  for (auto _ : state) {
    FloatToGrayNoWeight(Volume<float>(), out);
    benchmark::ClobberMemory();
  }
  Finish<float>(state);
}

// The nuclei of the sweep's sizes as a mask.
const Image3d<bool>& NucleiMask(size_t sx, size_t sy, size_t sz) {
  // The key is sx alone, which holds only while each x size is used with a single y and z, as in
  // the registered sizes. Map entries don't move when others are added, so returned references
  // stay valid.
  static std::map<size_t, Image3d<bool>> cache;
  Image3d<bool>& m = cache[sx];
  // operator[] has just created an empty image if this size is new, so emptiness is the sign that
  // the mask must still be filled.
  if (m.IsEmpty()) {
    const auto& d = ormo_bench::NucleiData(sx, sy, sz, sx == 128 ? 25 : 201);
    m.MakeRoom(sx, sy, sz);
    for (size_t i = 0; i < m.GetImageSize(); ++i) m.SetVoxel(i, d.labels.GetVoxel(i) != 0);
  }
  return m;
}

template <class T>
void BM_BinaryToScalar(benchmark::State& state) {
  const Image3d<bool>& in = NucleiMask(state.range(0), state.range(1), state.range(2));
  Image3d<T> fresh;
  // The measured call writes into an image without storage, so the peak includes the output
  // itself. For float at 128 x 128 x 32 that part is 524288 * 4 = 2097152 bytes, which is
  // subtracted below to leave the working memory.
  const size_t peak = ormo_bench::ExtraPeakBytes([&] { BinaryToScalar(in, fresh); });
  const size_t kept = fresh.GetImageSize() * sizeof(T);
  Image3d<T> out;
  for (auto _ : state) {
    BinaryToScalar(in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  // The sizes are unsigned, so a peak below the output size would wrap to a huge number; it is
  // reported as 0 instead.
  state.counters["extra_bytes"] = peak > kept ? static_cast<double>(peak - kept) : 0.0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}

void BM_GetMaxValueWithIndexSizes(benchmark::State& state) {
  const auto& img = ormo_bench::Volume(state.range(0), state.range(1), state.range(2));
  size_t at = 0;
  // Nothing is subtracted from this peak, because the call returns a value and an index rather
  // than an image.
  const size_t peak = ormo_bench::ExtraPeakBytes([&] { img.GetMaxValue(at); });
  for (auto _ : state) {
    benchmark::DoNotOptimize(img.GetMaxValue(at));
    benchmark::DoNotOptimize(at);
  }
  state.counters["extra_bytes"] = static_cast<double>(peak);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * img.GetImageSize()));
}

// Starts with an arrow because it continues a BENCHMARK registration; the semicolon comes from the
// place of use.
#define ORMO_SWEEP_SIZES \
  ->ArgNames({"x", "y", "z"})->Args({128, 128, 32})->Args({256, 256, 64})->Unit(benchmark::kMillisecond)

}  // namespace

BENCHMARK_TEMPLATE(BM_BinaryToScalar, float) ORMO_SWEEP_SIZES;
BENCHMARK_TEMPLATE(BM_BinaryToScalar, unsigned char) ORMO_SWEEP_SIZES;
// The name matches the templated benchmark registered below, and the size arguments appended to it
// tell the two apart in the report.
BENCHMARK(BM_GetMaxValueWithIndexSizes)->Name("BM_GetMaxValueWithIndex<unsigned short>")
    ORMO_SWEEP_SIZES;
BENCHMARK_TEMPLATE(BM_PassByIndex, unsigned short);
BENCHMARK_TEMPLATE(BM_PassByIndex, float);
BENCHMARK_TEMPLATE(BM_PassByCoordinates, unsigned short);
BENCHMARK_TEMPLATE(BM_PassByCoordinates, float);
BENCHMARK_TEMPLATE(BM_PassByPointer, unsigned short);
BENCHMARK_TEMPLATE(BM_PassByPointer, float);
BENCHMARK_TEMPLATE(BM_GetRange, unsigned short);
BENCHMARK_TEMPLATE(BM_GetRange, float);
BENCHMARK_TEMPLATE(BM_GetMaxValueWithIndex, unsigned short);
BENCHMARK_TEMPLATE(BM_GetMaxValueWithIndex, float);
BENCHMARK_TEMPLATE(BM_GetKPercentileValue, unsigned short);
BENCHMARK_TEMPLATE(BM_GetKPercentileValue, float);
BENCHMARK_TEMPLATE(BM_SetAllVoxels, unsigned short);
BENCHMARK_TEMPLATE(BM_SetAllVoxels, float);
BENCHMARK(BM_GrayToFloat);
BENCHMARK(BM_GrayToFloatNormalized);
BENCHMARK(BM_FloatToGray);
BENCHMARK(BM_FloatToGrayNoWeight);
