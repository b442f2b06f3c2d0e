// Writing and reading a 512 x 512 x 100 16-bit stack through the TIFF codec, uncompressed and LZW.
// BM_ReadFile reads the files that bench/bench_tiff_tifffile.py writes with tifffile
// (uncompressed and Deflate) into ORMO_BENCH_TIFF_DIR, beside tifffile's own times.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "image3d.h"
#include "io/tiff_io.h"

namespace {

using namespace ormo;

// Smooth structure with noise, so LZW has realistic work (not all zeros, not white noise).
const Image3d<unsigned short>& Stack() {
  static const Image3d<unsigned short> img = [] {
    Image3d<unsigned short> s;
    s.MakeRoom(512, 512, 100);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(0, 63);
    for (size_t z = 0; z < 100; ++z)
      for (size_t y = 0; y < 512; ++y)
        for (size_t x = 0; x < 512; ++x)
          s.SetVoxel(x, y, z, static_cast<unsigned short>(((x + 2 * y + 5 * z) & 1023) * 40 +
                                                          noise(rng)));
    return s;
  }();
  return img;
}

// Files live in a directory of their own, removed when the program ends.
struct BenchDir {
  std::string path;
  BenchDir() {
    char tmpl[] = "/tmp/ormo_bench_tiff_XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~BenchDir() {
    if (!path.empty()) rmdir(path.c_str());
  }
};

std::string TempFile(const char* name) {
  static const BenchDir dir;
  return dir.path + "/" + name;
}

void Write(const std::string& path, const Image3d<unsigned short>& img, bool compression) {
  TIFFWriter w(path.c_str());
  w.SetDim(img.GetSize());
  w.SetVoxelType(IMG_GRAY16);
  w.SetCompression(compression);
  w.SaveImageInfo();
  w.SaveImageData(img.GetFirstVoxelAddr());
}

void BM_WriteStack16(benchmark::State& state) {
  const bool lzw = state.range(0) != 0;
  const Image3d<unsigned short>& img = Stack();
  const std::string path = TempFile(lzw ? "write_lzw.tif" : "write_raw.tif");
  for (auto _ : state) Write(path, img, lzw);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(img.GetImageSize()));
  std::remove(path.c_str());
}

void BM_ReadStack16(benchmark::State& state) {
  const bool lzw = state.range(0) != 0;
  const Image3d<unsigned short>& img = Stack();
  const std::string path = TempFile(lzw ? "read_lzw.tif" : "read_raw.tif");
  Write(path, img, lzw);
  Image3d<unsigned short> out;
  out.MakeRoom(img.GetSize());
  // The reader's per-page diagnostic lines are not part of what is measured.
  std::ostringstream sink;
  std::streambuf* old = std::cerr.rdbuf(sink.rdbuf());
  for (auto _ : state) {
    TIFFReader r(path.c_str(), nullptr);
    r.LoadImageInfo();
    r.LoadImageData(out.GetFirstVoxelAddr());
    benchmark::DoNotOptimize(out.GetFirstVoxelAddr());
    sink.str("");
  }
  std::cerr.rdbuf(old);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(img.GetImageSize()));
  std::remove(path.c_str());
}

// Reads <ORMO_BENCH_TIFF_DIR>/raw.tif (deflate 0) or deflate.tif (1) as the library's users do:
// into the image of the previous read, which has the room already (fresh 0), or into a new image
// each time (fresh 1), as a program that reads one file does; its storage is faulted in anew.
void BM_ReadFile(benchmark::State& state) {
  const char* dir = std::getenv("ORMO_BENCH_TIFF_DIR");
  if (!dir) {
    state.SkipWithError("ORMO_BENCH_TIFF_DIR is not set (see bench_tiff_tifffile.py)");
    return;
  }
  const std::string path = std::string(dir) + (state.range(0) ? "/deflate.tif" : "/raw.tif");
  const bool fresh = state.range(1) != 0;
  std::ostringstream sink;
  std::streambuf* old = std::cerr.rdbuf(sink.rdbuf());
  Image3d<unsigned short> img;
  // The room of the first timed read too.
  if (!fresh) img.ReadImage(path.c_str());
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      img = Image3d<unsigned short>();  // gives its storage back
      state.ResumeTiming();
    }
    img.ReadImage(path.c_str());
    benchmark::DoNotOptimize(img.GetFirstVoxelAddr());
    sink.str("");
  }
  std::cerr.rdbuf(old);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(img.GetImageSize()));
}

// Sizing a new image of the stack's size: the part of a fresh read that is not the file's.
void BM_MakeRoomFresh(benchmark::State& state) {
  for (auto _ : state) {
    Image3d<unsigned short> img;
    img.MakeRoom(512, 512, 100);
    benchmark::DoNotOptimize(img.GetFirstVoxelAddr());
    state.PauseTiming();
    img = Image3d<unsigned short>();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_ReadFile)
    ->ArgNames({"deflate", "fresh"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeRoomFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStack16)->ArgName("lzw")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStack16)->ArgName("lzw")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
