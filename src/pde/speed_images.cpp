/*
 * Turns grey images into speed images that are low where the smoothed image changes quickly, and
 * picks an intensity level from a histogram. Both speed functions share SpeedImage and differ just
 * in the mapping they pass to it, which is applied to the gradient magnitude voxel by voxel.
 * FindContourLevel works separately: it smooths the histogram, takes second differences and
 * searches them upwards from a given bin.
 */
#include "pde/speed_images.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <valarray>
#include <vector>

#include "base/records.h"
#include "conversions.h"
#include "edges/gradient.h"
#include "filters/gauss.h"
#include "intensity/histogram.h"

namespace ormo {

namespace {

// out = map(g) with g the gradient magnitude of the smoothed float copy of in.
template <class V, class T, class Map>
void SpeedImage(Image3d<V>& in, Image3d<T>& out, double sx, double sy, double sz, double width,
                Map map) {
  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  out.MakeRoom(in.GetSize());
  Image3d<float> smoothed;
  // Smoothing works on this local float copy, so the input keeps its values.
  GrayToFloat(in, smoothed);
  Gauss(smoothed, sx, sy, sz, width, true);
  if (out.GetSizeZ() == 1)
    EstimateGradient2_2D(smoothed, out, true);
  else
    EstimateGradient2_3D(smoothed, out, true);
  // The gradient was written into out itself, so each magnitude is replaced in place and no
  // further image is needed.
  for (T& v : out) v = map(v);
}

}  // namespace

template <class V, class T>
void SpeedFunctionStandard(Image3d<V>& in, Image3d<T>& out, double sigmaX, double sigmaY,
                           double sigmaZ, double width) {
  // A magnitude of 0 gives speed 1 and a magnitude of 3 gives 0.25.
  SpeedImage(in, out, sigmaX, sigmaY, sigmaZ, width, [](T g) { return T(1) / (T(1) + g); });
}

template <class V, class T>
void SpeedFunctionExponential(Image3d<V>& in, Image3d<T>& out, double sigmaX, double sigmaY,
                              double sigmaZ, double width, double alpha) {
  SpeedImage(in, out, sigmaX, sigmaY, sigmaZ, width, [alpha](T g) {
    // With alpha = 1 and g = 30 the power is about 9e-14, so the floor of 1e-9 is stored instead.
    // Without it, large gradients would underflow to 0 in float.
    return static_cast<T>(std::max(std::pow(2.718281828459045, -1 * alpha * g), 1e-9));
  });
}

template <class T>
void FindContourLevel(Image3d<T>& img, float& level, size_t start, float eps, size_t bins,
                      size_t binWidth, double sigma, double width) {
  T min = 0, max = 0;
  // The range is used for the printed line alone; the bins do not depend on it.
  img.GetRange(min, max);
  std::cout << "minimum Intensity: " << min << " Maximum Intensity: " << max << std::endl;
  Filter<double> gauss1d = MakeGaussFilter1D(sigma, width);
  if (start >= bins)
    throw InternalException("FindContourLevel: The start bin lies beyond the histogram.");
  Buffer buffer(gauss1d.Size() * sizeof(float));
  std::valarray<unsigned long> hist;
  IntensityHist(img, hist, bins, binWidth);
  const size_t n = hist.size();
  std::valarray<float> tmp(n);
  for (size_t k = 0; k < n; ++k) tmp[k] = static_cast<float>(hist[k]);
  hist.resize(0);
  if (n > 0) ApplyGauss1D(&tmp[0], std::slice(0, n, 1), gauss1d, buffer, true);
  // Second difference s[k-1] - 2 s[k] + s[k+1], the end values repeated beyond the ends.
  std::vector<float> s(std::begin(tmp), std::end(tmp));
  // The differences read from the copy s because tmp is overwritten on the way. Smoothed counts 0,
  // 4, 10 give 4, 2, -6.
  for (size_t k = 0; k < n; ++k) {
    const double before = s[k == 0 ? 0 : k - 1], after = s[k + 1 < n ? k + 1 : n - 1];
    tmp[k] = static_cast<float>(before - 2.0 * s[k] + after);
  }
  // With those differences, start 0 and eps 2, bin 0 is passed over and bin 1 is taken, as a value
  // equal to eps counts as flat. A binWidth of 4 then gives level 4.
  size_t i = start;
  while (i < n && std::fabs(tmp[i]) > eps) ++i;
  if (i >= n)
    throw InternalException("FindContourLevel: No bin from the start on has a flat histogram.");
  level = static_cast<float>(i) * static_cast<float>(binWidth);
}

#define ORMO_INST_SPEED_(V)                                                                 \
  template void SpeedFunctionStandard(Image3d<V>&, Image3d<float>&, double, double, double, \
                                      double);                                              \
  template void SpeedFunctionExponential(Image3d<V>&, Image3d<float>&, double, double,      \
                                         double, double, double);
ORMO_UNSIGNED_GREY_TYPES(ORMO_INST_SPEED_)
#undef ORMO_INST_SPEED_
template void FindContourLevel(Image3d<float>&, float&, size_t, float, size_t, size_t, double,
                               double);

}  // namespace ormo
