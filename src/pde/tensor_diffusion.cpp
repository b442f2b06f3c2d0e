/*
 * Smooths an image in place by repeated diffusion whose tensor is rebuilt from the current image
 * in every iteration. One shared loop does the presmoothing, the gradient tensor and the AOS step;
 * a rule passed in by the caller turns the gradient tensor into the diffusion tensor, and that
 * rule is where the two methods differ. The grey entry points run the same loop on a
 * floating-point copy and convert the result back.
 */
#include "pde/tensor_diffusion.h"

#include <string>
#include <vector>

#include "conversions.h"
#include "filters/gauss_iir.h"
#include "pde/diffusion_kernels.h"

namespace ormo {

namespace {

using namespace diffusion;

void CheckShape(const Vector3d<size_t>& size, const char* name) {
  if (size.x < 2 || size.y < 2 || size.z == 0)
    throw InternalException(std::string(name) +
                            ": The image needs at least 2 voxels along x and y.");
}

// Iterates tensor diffusion: presmoothing, gradient tensor, then the caller's rule turns it into
// the diffusion tensor, then one AOS step on the unsmoothed previous iterate.
template <class T, class Rule>
void Diffuse(Image3d<T>& image, T sigma, T tau, size_t iterations, const char* name, Rule rule) {
  // The check precedes the early return, so a 1 x 5 image throws even with 0 iterations.
  CheckShape(image.GetSize(), name);
  if (iterations == 0) return;
  const bool flat = image.GetSizeZ() < 2;
  // A symmetric tensor has 3 distinct entries in 2D and 6 in 3D; the buffers are allocated once
  // and refilled in each iteration.
  std::vector<Image3d<T>> d(flat ? 3 : 6);
  for (Image3d<T>& c : d) c.CopyImageProperties(image);
  Image3d<T> tmp;
  for (size_t it = 0; it < iterations; ++it) {
    // The step diffuses the unsmoothed values, so they are saved before GaussIIR overwrites image,
    // which ends up receiving the step's result.
    tmp = image;
    GaussIIR(image, sigma);
    if (flat)
      GradientTensor2D(image, d[0], d[1], d[2]);
    else
      GradientTensor3D(image, d[0], d[1], d[2], d[3], d[4], d[5]);
    rule(d, flat);
    if (flat)
      AOSStep2D(tmp, d[0], d[1], d[2], image, tau);
    else
      AOSStep3D(tmp, d[0], d[1], d[2], d[3], d[4], d[5], image, tau);
  }
}

// Runs f on a working copy of type T and writes it back clamped and truncated.
template <class V, class T, class F>
void ThroughCopy(Image3d<V>& image, F f) {
  Image3d<T> work;
  GrayToFloat(image, work);
  f(work);
  FloatToGrayNoWeight(work, image);
}

}  // namespace

template <class T>
void CED_AOS(Image3d<T>& image, T sigma, T rho, T tau, size_t iterations) {
  Diffuse(image, sigma, tau, iterations, "CED_AOS", [rho](std::vector<Image3d<T>>& d, bool flat) {
    // The entries must be smoothed before the CEDTensor call, which replaces them in the same
    // buffers.
    for (Image3d<T>& c : d) GaussIIR(c, rho);
    if (flat)
      CEDTensor2D(d[0], d[1], d[2]);
    else
      CEDTensor3D(d[0], d[1], d[2], d[3], d[4], d[5]);
  });
}

template <class T>
void EED_AOS(Image3d<T>& image, T sigma, T lambda, T tau, size_t iterations) {
  Diffuse(image, sigma, tau, iterations, "EED_AOS",
          [lambda](std::vector<Image3d<T>>& d, bool flat) {
            if (flat)
              EEDTensor2D(d[0], d[1], d[2], lambda);
            else
              EEDTensor3D(d[0], d[1], d[2], d[3], d[4], d[5], lambda);
          });
}

template <class V, class T>
void GrayCED_AOS(Image3d<V>& image, T sigma, T rho, T tau, size_t iterations) {
  // Checking here as well refuses a bad image before any conversion is spent on it.
  CheckShape(image.GetSize(), "CED_AOS");
  ThroughCopy<V, T>(image, [&](Image3d<T>& w) { CED_AOS(w, sigma, rho, tau, iterations); });
}

template <class V, class T>
void GrayEED_AOS(Image3d<V>& image, T sigma, T lambda, T tau, size_t iterations) {
  CheckShape(image.GetSize(), "EED_AOS");
  ThroughCopy<V, T>(image, [&](Image3d<T>& w) { EED_AOS(w, sigma, lambda, tau, iterations); });
}

#define ORMO_INST_TENSOR_DIFFUSION_(T)                          \
  template void CED_AOS(Image3d<T>&, T, T, T, size_t);           \
  template void EED_AOS(Image3d<T>&, T, T, T, size_t);
#define ORMO_INST_GRAY_TENSOR_DIFFUSION_(V, T)                        \
  template void GrayCED_AOS<V, T>(Image3d<V>&, T, T, T, size_t);      \
  template void GrayEED_AOS<V, T>(Image3d<V>&, T, T, T, size_t);
ORMO_FLOAT_TYPES(ORMO_INST_TENSOR_DIFFUSION_)
ORMO_TYPE_PAIRS(ORMO_INST_GRAY_TENSOR_DIFFUSION_, ORMO_UNSIGNED_GREY_TYPES, ORMO_FLOAT_TYPES)

}  // namespace ormo
