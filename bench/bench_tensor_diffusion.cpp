// One CED and one EED iteration on a 256x256x64 float volume of seeded noisy stripes, and the
// parts of an iteration timed alone (one recursive Gaussian pass, the per-voxel tensor rule with
// its 3x3 eigen decomposition, the AOS step), so the closing note can say where the time goes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include "filters/gauss_iir.h"
#include "pde/diffusion_kernels.h"
#include "pde/tensor_diffusion.h"

namespace {

using ormo::Image3d;

const Image3d<float>& Input() {
  static Image3d<float> img;
  // The size is zero only until the first call has filled the image; later calls return it at
  // once.
  if (img.GetImageSize()) return img;
  img.MakeRoom(256, 256, 64);
  std::mt19937 gen(99);
  std::normal_distribution<float> noise(0, 10);
  for (size_t z = 0; z < 64; ++z)
    for (size_t y = 0; y < 256; ++y)
      for (size_t x = 0; x < 256; ++x)
        img.SetVoxel(x, y, z, 100 + 50 * std::sin(0.2f * (x + 0.5f * y)) + noise(gen));
  return img;
}

// Diverts std::cout into a string while it lives. sink must stay declared before old, whose
// initializer uses it, and the destructor has to put the old buffer back, or std::cout would keep
// pointing at a destroyed one.
struct Silence {
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~Silence() { std::cout.rdbuf(old); }
};

// f changes the image in place, so each iteration starts from a fresh copy of the input, made
// while the timer is paused. Without it, later iterations would work on already smoothed data.
template <class F>
void Timed(benchmark::State& state, F f) {
  Image3d<float> img;
  Silence quiet;
  for (auto _ : state) {
    state.PauseTiming();
    img = Input();
    // Drops the text captured so far, so the buffer does not grow with the number of iterations.
    quiet.sink.str("");
    state.ResumeTiming();
    f(img);
  }
  state.SetItemsProcessed(state.iterations() * img.GetImageSize());
}

void BM_CEDIteration(benchmark::State& s) {
  Timed(s, [](Image3d<float>& img) { ormo::CED_AOS(img, 1.0f, 3.0f, 2.0f, 1); });
}
void BM_EEDIteration(benchmark::State& s) {
  Timed(s, [](Image3d<float>& img) { ormo::EED_AOS(img, 1.0f, 5.0f, 2.0f, 1); });
}
void BM_GaussIIRPass(benchmark::State& s) {
  Timed(s, [](Image3d<float>& img) { ormo::GaussIIR(img, 2.0f); });
}
void BM_CEDTensorRule(benchmark::State& s) {
  std::vector<Image3d<float>> d(6);
  for (auto& c : d) c.CopyImageProperties(Input());
  ormo::diffusion::GradientTensor3D(Input(), d[0], d[1], d[2], d[3], d[4], d[5]);
  // CEDTensor3D overwrites the six components, so the untouched gradient tensor is kept here and
  // copied back before each timed call.
  const std::vector<Image3d<float>> base = d;
  for (auto _ : s) {
    s.PauseTiming();
    d = base;
    s.ResumeTiming();
    ormo::diffusion::CEDTensor3D(d[0], d[1], d[2], d[3], d[4], d[5]);
  }
  s.SetItemsProcessed(s.iterations() * Input().GetImageSize());
}
// The tensor is prepared once, outside the timing. The step reads the constant input and writes to
// out, so the loop needs no pause to restore the image.
void BM_AOSStep3D(benchmark::State& s) {
  std::vector<Image3d<float>> d(6);
  for (auto& c : d) c.CopyImageProperties(Input());
  ormo::diffusion::GradientTensor3D(Input(), d[0], d[1], d[2], d[3], d[4], d[5]);
  ormo::diffusion::EEDTensor3D(d[0], d[1], d[2], d[3], d[4], d[5], 5.0f);
  Image3d<float> out;
  out.CopyImageProperties(Input());
  for (auto _ : s)
    ormo::diffusion::AOSStep3D(Input(), d[0], d[1], d[2], d[3], d[4], d[5], out, 2.0f);
  s.SetItemsProcessed(s.iterations() * Input().GetImageSize());
}

BENCHMARK(BM_CEDIteration)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EEDIteration)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussIIRPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CEDTensorRule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AOSStep3D)->Unit(benchmark::kMillisecond);

}  // namespace
