// Padding, unpadding and framed sub-volume copies on realistic volumes; these run at the start
// and end of most morphology and watershed algorithms.
#include <benchmark/benchmark.h>

#include <random>

#include "image3d.h"

namespace {

using namespace ormo;

// Times padding followed by unpadding, and the copy of a volume with a one-voxel frame, for three
// voxel types. Volume() builds a new seeded image at each call, with values 0 to 255 that fit
// every type used. Each benchmark makes its input before the loop and counts throughput in voxels
// of the unframed image.
template <class T>
Image3d<T> Volume(size_t sx, size_t sy, size_t sz) {
  Image3d<T> img;
  img.MakeRoom(sx, sy, sz);
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> d(0, 255);
  for (T* p = img.begin(); p != img.end(); ++p) *p = static_cast<T>(d(rng));
  return img;
}

template <class T>
void BM_PadAndRemove(benchmark::State& state) {
  Image3d<T> img = Volume<T>(size_t(state.range(0)), size_t(state.range(0)), size_t(state.range(1)));
  const Vector3d<size_t> pad(1, 1, 1);
  for (auto _ : state) {
    // The two calls must stay paired: 256 x 256 x 64 grows to 258 x 258 x 66 and shrinks back, so
    // each pass starts at the same size and the count after the loop is right.
    img.PadImage(pad, T());
    img.RemovePadding(pad);
    benchmark::DoNotOptimize(img.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(img.GetImageSize()));
}

template <class T>
void BM_FramedCopy(benchmark::State& state) {
  const Image3d<T> img =
      Volume<T>(size_t(state.range(0)), size_t(state.range(0)), size_t(state.range(1)));
  const Vector3d<size_t> s = img.GetSize();
  // The start is -1 on each axis, hence the signed first type of the pair; adding 2 to each size
  // leaves room for one voxel on both sides.
  const VOI<T_pair<int, size_t>> frame(-1, -1, -1, s.x + 2, s.y + 2, s.z + 2);
  Image3d<T> out;
  for (auto _ : state) {
    out.CopyFromVOI(img, frame, true, T());
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(img.GetImageSize()));
}

// The first argument serves as both x and y, the second as z.
#define ORMO_REGIONS_SIZES ->Args({256, 64})->Args({512, 100})->Unit(benchmark::kMillisecond)
BENCHMARK_TEMPLATE(BM_PadAndRemove, unsigned char) ORMO_REGIONS_SIZES;
BENCHMARK_TEMPLATE(BM_PadAndRemove, unsigned short) ORMO_REGIONS_SIZES;
BENCHMARK_TEMPLATE(BM_PadAndRemove, float) ORMO_REGIONS_SIZES;
BENCHMARK_TEMPLATE(BM_FramedCopy, unsigned char) ORMO_REGIONS_SIZES;
BENCHMARK_TEMPLATE(BM_FramedCopy, unsigned short) ORMO_REGIONS_SIZES;
BENCHMARK_TEMPLATE(BM_FramedCopy, float) ORMO_REGIONS_SIZES;

}  // namespace
