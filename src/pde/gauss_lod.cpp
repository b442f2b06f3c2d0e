/*
 * Smoothing runs as repeated line solves over the image buffer itself, so each sweep starts from
 * what the sweep before it wrote. Each axis gets its tridiagonal factors once, because line length
 * and time step stay the same for every line and iteration; only the substitutions repeat. Grey
 * images take a detour through a floating-point copy, which is smoothed and then converted back.
 */
#include "pde/gauss_lod.h"

#include <vector>

#include "conversions.h"
#include "pde/diffusion_kernels.h"

namespace ormo {

namespace {

using diffusion::FactorizeLODSystem;
using diffusion::SolveLODSystem;

void Check(const Vector3d<size_t>& size, size_t iterations) {
  if (iterations == 0)
    throw InternalException("The number of iterations must be a positive integer!");
  if (size.x == 0 || size.y == 0 || size.z == 0)
    throw InternalException("Gauss_LOD: The image has no voxels.");
}

// The LOD factors of one axis of n voxels.
template <class T>
struct AxisFactors {
  std::vector<T> m, l;
  T tau;
  // n must be at least 1, which Check guarantees before any factors are built. A line of one voxel
  // has no off-diagonal entry, but l still gets one element so that its pointer refers to real
  // storage.
  AxisFactors(size_t n, T t) : m(n), l(n > 1 ? n - 1 : 1), tau(t) {
    FactorizeLODSystem(m.data(), l.data(), n, tau);
  }
  void Solve(T* line, size_t stride) const {
    SolveLODSystem(m.data(), l.data(), line, m.size(), tau, stride);
  }
};

}  // namespace

template <class T>
void Gauss_LOD(Image3d<T>& image, T sigma, size_t iterations) {
  Check(image.GetSize(), iterations);
  const size_t W = image.GetSizeX(), H = image.GetSizeY(), D = image.GetSizeZ(), S = W * H;
  const Vector3d<float> res = image.GetResolution().GetRes();
  // The time sigma^2 / 2 is shared out over the steps: sigma 2 with 4 iterations gives 0.5 * 2 * 2
  // / 4 = 0.5 per step.
  const T tau = ((T(0.5) * sigma) * sigma) / static_cast<T>(iterations);
  const float ry = res.y / res.x;
  // With res.x = 4 and res.y = 2, ry is 0.5 and the y step is a quarter of tau, since the coarser
  // y voxels need less smoothing when counted in voxels.
  const AxisFactors<T> fx(W, tau), fy(H, tau * ry * ry);
  T* u = image.begin();
  if (D == 1) {
    for (size_t it = 0; it < iterations; ++it) {
      for (size_t y = 0; y < H; ++y) fx.Solve(u + y * W, 1);
      for (size_t x = 0; x < W; ++x) fy.Solve(u + x, W);
    }
    return;
  }
  const float rz = res.z / res.x;
  const AxisFactors<T> fz(D, tau * rz * rz);
  for (size_t it = 0; it < iterations; ++it) {
    for (size_t r = 0; r < H * D; ++r) fx.Solve(u + r * W, 1);
    for (size_t z = 0; z < D; ++z)
      for (size_t x = 0; x < W; ++x) fy.Solve(u + x + S * z, W);
    // Each of the S voxels of the first slice starts one z line, whose next value lies a whole
    // slice further on.
    for (size_t p = 0; p < S; ++p) fz.Solve(u + p, S);
  }
}

template <class V, class T>
void GrayGauss_LOD(Image3d<V>& image, T sigma, size_t iterations) {
  Check(image.GetSize(), iterations);
  Image3d<T> work;
  GrayToFloat(image, work);
  Gauss_LOD(work, sigma, iterations);
  FloatToGrayNoWeight(work, image);
}

#define ORMO_INST_GAUSS_LOD_(T) template void Gauss_LOD(Image3d<T>&, T, size_t);
#define ORMO_INST_GRAY_GAUSS_LOD_(V, T) template void GrayGauss_LOD<V, T>(Image3d<V>&, T, size_t);
ORMO_FLOAT_TYPES(ORMO_INST_GAUSS_LOD_)
ORMO_TYPE_PAIRS(ORMO_INST_GRAY_GAUSS_LOD_, ORMO_UNSIGNED_GREY_TYPES, ORMO_FLOAT_TYPES)

}  // namespace ormo
