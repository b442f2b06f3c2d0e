// Connected-component labelling of a binary volume with 10^4 blobs, of a dense blobby mask like a
// segmented stack, face and full connectivity, and of a smooth 8-bit grey volume (peer:
// bench/bench_labeled_image_scipy.py).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <tuple>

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
      // The wave f stays within -2 and 2, so the rounded values run from 68 to 188 at most and fit
      // 8 bits. At the origin f is 0 and 127.5 rounds to 128.
      v.SetVoxel(i, static_cast<unsigned char>(std::lround(127.5 + 30.0 * f)));
    }
    return v;
  }();
  return img;
}

// Only 6 selects face neighbours; any other number gives the 26-neighbourhood.
const Neighbourhood& Connectivity(int k) { return k == 6 ? nb3D_6 : nb3D_26; }

void BM_CreateRegions(benchmark::State& state) {
  // CreateRegions is given a non-const image, so it works on a copy and the shared blob volume
  // stays as it was.
  Image3d<bool> in(ormo_bench::BlobVolume());
  LabeledImage3d<int, bool> li;
  for (auto _ : state) li.CreateRegions(in, Connectivity(static_cast<int>(state.range(0))));
  // Read after the loop, so the count is that of the last pass. It lets a reader check that two
  // runs labelled the same structure.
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

// The blobby mask of the case's size, made once per size.
const Image3d<bool>& Blobby(const benchmark::State& state) {
  // All three sizes form the key, so volumes that differ only in depth get separate masks.
  // References into a std::map survive later insertions, which lets callers keep the result.
  static std::map<std::tuple<size_t, size_t, size_t>, Image3d<bool>> made;
  const auto key = std::make_tuple(static_cast<size_t>(state.range(0)),
                                   static_cast<size_t>(state.range(1)),
                                   static_cast<size_t>(state.range(2)));
  // The lookup comes first because the arguments of emplace are evaluated even when the key
  // exists, which would generate the mask again on each call.
  auto it = made.find(key);
  if (it == made.end())
    it = made.emplace(key, ormo_bench::SmoothNoiseMask(std::get<0>(key), std::get<1>(key),
                                                        std::get<2>(key)))
             .first;
  return it->second;
}

// Runs at registration and adds four cases, two sizes for each connectivity. The connectivity is
// the fourth argument, so the benchmarks read it as range(3), while Blobby() uses the first three.
void BlobbyCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"x", "y", "z", "nb"});
  for (const int nb : {6, 26}) {
    b->Args({256, 256, 64, nb});
    b->Args({512, 512, 100, nb});
  }
  b->Unit(benchmark::kMillisecond);
}

void BM_CreateRegionsBlobby(benchmark::State& state) {
  Image3d<bool> in(Blobby(state));
  LabeledImage3d<size_t, bool> li;
  // Timed into storage that exists: the labelling, not the first touch of a fresh image.
  li.CreateRegions(in, Connectivity(6));
  for (auto _ : state) li.CreateRegions(in, Connectivity(static_cast<int>(state.range(3))));
  state.counters["components"] = static_cast<double>(li.NumberOfComponents());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK(BM_CreateRegionsBlobby)->Apply(BlobbyCases);

void BM_CreateForegroundRegionsFFBlobby(benchmark::State& state) {
  const Image3d<bool>& in = Blobby(state);
  LabeledImage3d<size_t, bool> li;
  // An untimed first call, as in the benchmark above. It uses 6 neighbours even in the 26 case,
  // since it is there for the storage; the reported component count comes from the timed calls.
  li.CreateForegroundRegionsFF(in, Connectivity(6));
  for (auto _ : state)
    li.CreateForegroundRegionsFF(in, Connectivity(static_cast<int>(state.range(3))));
  state.counters["components"] = static_cast<double>(li.NumberOfComponents());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.GetImageSize()));
}
BENCHMARK(BM_CreateForegroundRegionsFFBlobby)->Apply(BlobbyCases);

}  // namespace
