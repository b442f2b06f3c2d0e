// Maximum projections of the shared 16-bit volume along z, y and x, and the selected-label
// projections (first selected label along z and y) of the nuclei-like labels, at 128x128x32 and
// 256x256x64. bench/bench_projection_numpy.py times numpy on the same arrays.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_volume.h"
#include "geometry/projection.h"
#include "nuclei_volume.h"
#include "peak_memory.h"

namespace {

using namespace ormo;

// Peak bytes of one call beyond its output, on a fresh output image.
template <class Out, class F>
double ExtraBytes(F&& project) {
  // The output starts empty, so the memory it allocates inside project is part of the measured
  // peak and can be subtracted as kept.
  Out out;
  const size_t peak = ormo_bench::ExtraPeakBytes([&] { project(out); });
  const size_t kept = out.GetImageSize() * sizeof(typename Out::value_type);
  // Both values are unsigned, so the comparison keeps a peak below the output's size from wrapping
  // to a huge number. With a peak of 40,000 bytes and an output of 32,768 the result is 7,232.
  return peak > kept ? static_cast<double>(peak - kept) : 0.0;
}

// The projection is a template argument, so each registration below gets an instantiation of its
// own and the loop calls a function fixed at compile time.
template <void (*Project)(const Image3d<unsigned short>&, Image3d<unsigned short>&)>
void BM_MaxProjection(benchmark::State& state) {
  const auto& in = ormo_bench::Volume(state.range(0), state.range(1), state.range(2));
  // Measured by a separate call ahead of the loop, so the memory bookkeeping does not enter the
  // times.
  const double extra = ExtraBytes<Image3d<unsigned short>>([&](auto& o) { Project(in, o); });
  Image3d<unsigned short> out;
  for (auto _ : state) {
    Project(in, out);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.counters["extra_bytes"] = extra;
  // Items are voxels of the input, not pixels of the projection: 524,288 per call at 128x128x32.
  // Rates along different axes therefore compare directly.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.GetImageSize()));
}

using Labels = LabeledImage3d<size_t, bool>;

// The nuclei's labels with every nucleus selected (the background not).
struct Selection {
  Labels labels;
  // Indexed by label. The elements are char because std::vector<bool> packs its bits and could not
  // be passed on as an array of bool.
  std::vector<char> mask;
};

// Builds the selection on the first request for a size and returns the stored one later. The key
// is sx alone, so any two sizes in use must differ in x, as 128 and 256 do; a second size with the
// same sx would get the first one's labels.
const Selection& Nuclei(size_t sx, size_t sy, size_t sz) {
  static std::map<size_t, Selection> cache;
  Selection& s = cache[sx];
  if (s.labels.IsEmpty()) {
    const size_t count = sx == 128 ? 25 : 201;
    const auto& d = ormo_bench::NucleiData(sx, sy, sz, count);
    s.labels.MakeRoom(sx, sy, sz);
    std::copy(d.labels.begin(), d.labels.end(), s.labels.begin());
    // std::copy writes voxels only, so the highest label has to be set by hand.
    s.labels.max_label = count;
    // Labels run from 0 to count, hence one entry more than there are nuclei: 26 entries for 25
    // nuclei, with entry 0 then cleared for the background.
    s.mask.assign(count + 1, 1);
    s.mask[0] = 0;
  }
  return s;
}

template <void (*Project)(const Labels&, Image3d<size_t>&, const bool* const, bool)>
void BM_LabeledProjection(benchmark::State& state) {
  const Selection& s = Nuclei(state.range(0), state.range(1), state.range(2));
  const bool* mask = reinterpret_cast<const bool*>(s.mask.data());
  const double extra =
      ExtraBytes<Image3d<size_t>>([&](auto& o) { Project(s.labels, o, mask, false); });
  Image3d<size_t> out;
  for (auto _ : state) {
    Project(s.labels, out, mask, false);
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
  }
  state.counters["extra_bytes"] = extra;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.labels.GetImageSize()));
}

// Starts with an arrow so that it can continue the chain after Name in each registration.
#define ORMO_PROJECTION_SIZES \
  ->ArgNames({"x", "y", "z"})->Args({128, 128, 32})->Args({256, 256, 64})->Unit(benchmark::kMillisecond)

BENCHMARK_TEMPLATE(BM_MaxProjection, &Get_AF_XY<unsigned short>)
    ->Name("BM_Get_AF_XY") ORMO_PROJECTION_SIZES;
BENCHMARK_TEMPLATE(BM_MaxProjection, &Get_AF_XZ<unsigned short>)
    ->Name("BM_Get_AF_XZ") ORMO_PROJECTION_SIZES;
BENCHMARK_TEMPLATE(BM_MaxProjection, &Get_AF_YZ<unsigned short>)
    ->Name("BM_Get_AF_YZ") ORMO_PROJECTION_SIZES;
BENCHMARK_TEMPLATE(BM_LabeledProjection, &Get_Labeled_AF_XY<size_t, bool>)
    ->Name("BM_Get_Labeled_AF_XY") ORMO_PROJECTION_SIZES;
BENCHMARK_TEMPLATE(BM_LabeledProjection, &Get_Labeled_AF_XZ<size_t, bool>)
    ->Name("BM_Get_Labeled_AF_XZ") ORMO_PROJECTION_SIZES;
BENCHMARK_TEMPLATE(BM_LabeledProjection, &Get_Labeled_AF_YZ<size_t, bool>)
    ->Name("BM_Get_Labeled_AF_YZ") ORMO_PROJECTION_SIZES;

}  // namespace
