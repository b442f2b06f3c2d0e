// Connected-component labelling of a binary volume with 10^4 blobs, face and full connectivity,
// and of a smooth 8-bit grey volume (peer: bench/bench_labeled_image_scipy.py).
#include <benchmark/benchmark.h>

#include <cmath>

#include "blob_volume.h"
#include "labels/labeled_image.h"

using namespace ormo;

namespace {

// 512x512x100 8-bit: a smooth wave field, so equal values form shells and slabs.
Image3d<unsigned char>& Grey() {
  static Image3d<unsigned char> img = [] {
    Image3d<unsigned char> v;
    v.MakeRoom(512, 512, 100);
    for (size_t i = 0; i < v.GetImageSize(); ++i) {
      const Vector3d<size_t> p = v.GetPos(i);
      const double f =
          std::sin(p.x / 23.0) * std::cos(p.y / 17.0) + std::sin(p.z / 29.0 + p.x / 41.0);
      v.SetVoxel(i, static_cast<unsigned char>(std::lround(127.5 + 30.0 * f)));
    }
    return v;
  }();
  return img;
}

const Neighbourhood& Connectivity(int k) { return k == 6 ? nb3D_6 : nb3D_26; }

void BM_CreateRegions(benchmark::State& state) {
  Image3d<bool> in(ormo_bench::BlobVolume());
  LabeledImage3d<int, bool> li;
  for (auto _ : state) li.CreateRegions(in, Connectivity(static_cast<int>(state.range(0))));
  state.counters["components"] = static_cast<double>(li.NumberOfComponents());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK(BM_CreateRegions)->Arg(6)->Arg(26)->Unit(benchmark::kMillisecond);

void BM_CreateForegroundRegionsFF(benchmark::State& state) {
  const Image3d<bool>& in = ormo_bench::BlobVolume();
  LabeledImage3d<int, bool> li;
  for (auto _ : state)
    li.CreateForegroundRegionsFF(in, Connectivity(static_cast<int>(state.range(0))));
  state.counters["components"] = static_cast<double>(li.NumberOfComponents());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK(BM_CreateForegroundRegionsFF)->Arg(6)->Arg(26)->Unit(benchmark::kMillisecond);

void BM_CreateRegionsGrey(benchmark::State& state) {
  Image3d<unsigned char>& in = Grey();
  LabeledImage3d<size_t, unsigned char> li;
  for (auto _ : state) li.CreateRegions(in, Connectivity(static_cast<int>(state.range(0))));
  state.counters["components"] = static_cast<double>(li.NumberOfComponents());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK(BM_CreateRegionsGrey)->Arg(6)->Arg(26)->Unit(benchmark::kMillisecond);

}  // namespace
