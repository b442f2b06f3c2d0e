/*
 * Subtracts a smooth spline background from an image, clamping at zero. The correction optionally
 * shrinks the input, estimates the background on the small copy and enlarges the result again. The
 * estimate alternates between fitting the surface to the pixels whose mask is still false,
 * evaluating it everywhere, and updating the mask from the residual, until the surface settles or
 * 20 rounds are done. A failed fit travels up as an empty vector and then as false, and the
 * caller's output is written only after everything has succeeded.
 */
#pragma once
// The illumination correction as it stood before its least-squares solve was made blockwise: the
// dense m x n design matrix of every sample solved by dgels_, and the surface summed over every
// basis function at every pixel. Slow and memory-hungry (512 bytes a sample with 8 x 8 control
// points), kept as the reference that the blockwise solve must stay close to (tests and
// bench_illumination_correction).
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "conversions.h"
#include "correction/illumination_correction.h"
#include "geometry/resample.h"
#include "image3d.h"

namespace ormo_reference {

using ormo::Image3d;
using ormo::illumination::BSplineSurface;

// LAPACK's dgels_, found in the process: the library loads LAPACK, the programs do not link it.
using DgelsFunction = void (*)(const char*, const int*, const int*, const int*, double*,
                               const int*, double*, const int*, double*, const int*, int*,
                               std::size_t);
inline DgelsFunction Dgels() {
  // The lookup runs once, at the first call, and its result is kept, so LAPACK must be loaded into
  // the process before then.
  static const DgelsFunction f = reinterpret_cast<DgelsFunction>(dlsym(RTLD_DEFAULT, "dgels_"));
  return f;
}

// The least-squares coefficients over the pixels whose mask value is sampleValue, from the dense
// system; empty when the fit fails.
template <class T>
std::vector<double> ReferenceFit(const Image3d<T>& in, const BSplineSurface& s,
                                 const Image3d<bool>& mask, bool sampleValue) {
  // Only single-slice images pass, and a stack therefore makes the whole correction return false.
  // The surface must have been built for exactly this width and height, because its basis tables
  // are indexed by pixel coordinates below.
  if (in.GetSizeZ() != 1 || mask.GetSizeZ() != 1 || mask.GetSizeX() != in.GetSizeX() ||
      mask.GetSizeY() != in.GetSizeY() || s.GetWidth() != in.GetSizeX() ||
      s.GetHeight() != in.GetSizeY())
    return {};
  const size_t cx = s.GetControlCountX(), cy = s.GetControlCountY();
  const size_t n = cx * cy;
  const size_t sx = in.GetSizeX(), pixels = in.GetSizeX() * in.GetSizeY();
  std::vector<size_t> samples;
  for (size_t k = 0; k < pixels; ++k)
    if (mask.GetVoxel(k) == sampleValue) samples.push_back(k);
  const size_t m = samples.size();
  // dgels_ overwrites the right-hand side with the n coefficients, so b needs room for max(m, n)
  // values even when there are fewer samples than coefficients. The 1 keeps the leading dimensions
  // legal when no pixel is sampled.
  const size_t lda = std::max<size_t>(1, m), ldb = std::max<size_t>({1, m, n});
  const int im = static_cast<int>(m), in_ = static_cast<int>(n), nrhs = 1;
  const int ilda = static_cast<int>(lda), ildb = static_cast<int>(ldb);
  int info = 0, query = -1;
  double optimal = 0;
  // An lwork of -1 only asks for the best workspace size, returned in optimal; the matrix pointers
  // are not read and may be null. The final 1 is the hidden Fortran length of "N".
  Dgels()("N", &im, &in_, &nrhs, nullptr, &ilda, nullptr, &ildb, &optimal, &query, &info, 1);
  const int lwork = static_cast<int>(optimal);
  const std::vector<double>& bx = s.BasisX();
  const std::vector<double>& by = s.BasisY();
  std::vector<double> a(lda * n), b(ldb), work(static_cast<size_t>(std::max(1, lwork)));
  for (size_t r = 0; r < m; ++r) {
    const size_t x = samples[r] % sx, y = samples[r] / sx;
    // Column-major storage: sample r is the row and coefficient j the column. With cx = 8, j = 19
    // pairs y basis 2 with x basis 3, the same order ReferenceEvaluate uses for yi * cx + xi.
    for (size_t j = 0; j < n; ++j) a[j * m + r] = by[y * cy + j / cx] * bx[x * cx + j % cx];
    b[r] = static_cast<double>(in.GetVoxel(samples[r]));
  }
  Dgels()("N", &im, &in_, &nrhs, a.data(), &ilda, b.data(), &ildb, work.data(), &lwork, &info, 1);
  if (info != 0) return {};
  b.resize(n);
  return b;
}

// The surface at every pixel, y * width + x, summed over all basis functions.
inline std::vector<double> ReferenceEvaluate(const BSplineSurface& s,
                                             const std::vector<double>& coefficients) {
  const size_t cx = s.GetControlCountX(), cy = s.GetControlCountY();
  const size_t width = s.GetWidth(), height = s.GetHeight();
  const std::vector<double>& bx = s.BasisX();
  const std::vector<double>& by = s.BasisY();
  std::vector<double> values(width * height);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      double sum = 0;
      for (size_t yi = 0; yi < cy; ++yi)
        for (size_t xi = 0; xi < cx; ++xi)
          sum += by[y * cy + yi] * bx[x * cx + xi] * coefficients[yi * cx + xi];
      values[y * width + x] = sum;
    }
  return values;
}

template <class T>
bool ReferenceEstimateBackground(const Image3d<T>& in, Image3d<T>& out, int controlCountX,
                                 int controlCountY, int degree) {
  using namespace ormo::illumination;
  const size_t W = in.GetSizeX(), H = in.GetSizeY(), N = W * H;
  // The stopping threshold scales with the input, so bright and dark images are held to the same
  // relative change.
  const double tolerance = ImageNorm(in.GetFirstVoxelAddr(), in.GetImageSize()) / 1000;
  BSplineSurface s(W, H, static_cast<size_t>(controlCountX), static_cast<size_t>(controlCountY),
                   static_cast<size_t>(degree));
  if (!s.IsValid()) return false;
  Image3d<bool> d;
  Image3d<T> t;
  Image3d<float> tmpBackground;
  d.MakeRoom(W, H, 1);
  t.MakeRoom(W, H, 1);
  tmpBackground.MakeRoom(W, H, 1);
  // False marks a pixel as background, so the first fit uses every pixel.
  d.SetAllVoxels(false);
  tmpBackground.SetAllVoxels(0.0f);
  const double maxT = static_cast<double>(std::numeric_limits<T>::max());
  for (int iteration = 0; iteration < 20; ++iteration) {
    const std::vector<double> coefficients = ReferenceFit(in, s, d, false);
    if (coefficients.empty()) return false;
    const std::vector<double> values = ReferenceEvaluate(s, coefficients);
    double change = 0;
    for (size_t k = 0; k < N; ++k) {
      const double v = values[k];
      const double r = static_cast<double>(in.GetVoxel(k)) - v;
      // Residuals are clamped before the cast: for 8-bit voxels, 250 over a surface of -10 gives
      // 260 and is stored as 255, a negative residual becomes 0, and 2.6 rounds to 3.
      t.SetVoxel(k, r > maxT ? std::numeric_limits<T>::max()
                             : r < 0 ? T(0) : static_cast<T>(r + 0.5));
      const double diff = v - static_cast<double>(tmpBackground.GetVoxel(k));
      change += diff * diff;
      tmpBackground.SetVoxel(k, static_cast<float>(v));
    }
    // In the first round the previous surface is zero, so the change is the norm of the surface
    // itself. Running out of rounds is no failure: the last surface is used.
    if (std::sqrt(change) < tolerance) break;
    UpdateBackgroundMask(t, d);
  }
  ormo::FloatToGrayNoWeight(tmpBackground, out);
  return true;
}

template <class T>
bool ReferenceCorrectIllumination(const Image3d<T>& in, Image3d<T>& out, int scalePercent,
                                  int controlCountX, int controlCountY, int degree) {
  // Checked while the values are still signed, since a negative count would become huge as size_t.
  if (!(degree >= 1 && controlCountX > degree && controlCountY > degree)) return false;
  scalePercent = std::clamp(scalePercent, 1, 100);
  // Integer division: 30 percent gives factor 3, and 51 to 99 percent give 1, which still goes
  // through Resize but at full size.
  const size_t factor = static_cast<size_t>(100 / scalePercent);
  size_t w = in.GetSizeX() / factor, h = in.GetSizeY() / factor;
  // Each axis keeps at least 64 pixels, or its full length if shorter: at factor 10, a width of
  // 500 becomes 64 rather than 50, and a width of 40 stays 40.
  if (w < 64) w = std::min<size_t>(in.GetSizeX(), 64);
  if (h < 64) h = std::min<size_t>(in.GetSizeY(), 64);
  Image3d<T> background;
  if (scalePercent == 100) {
    if (!ReferenceEstimateBackground(in, background, controlCountX, controlCountY, degree))
      return false;
  } else {
    Image3d<T> resIn, resBackground;
    ormo::Resize(in, resIn, w, h, in.GetSizeZ(), ormo::NEAREST_NEIGHBOUR);
    if (!ReferenceEstimateBackground(resIn, resBackground, controlCountX, controlCountY, degree))
      return false;
    ormo::Resize(resBackground, background, in.GetSizeX(), in.GetSizeY(), in.GetSizeZ(),
                 ormo::NEAREST_NEIGHBOUR);
  }
  // Collected separately so that out may be the same image as in: every input voxel is read before
  // out changes.
  Image3d<T> result;
  result.MakeRoom(in.GetSize());
  for (size_t z = 0; z < in.GetSizeZ(); ++z)
    for (size_t y = 0; y < in.GetSizeY(); ++y)
      for (size_t x = 0; x < in.GetSizeX(); ++x) {
        const T v = in.GetVoxel(x, y, z), b = background.GetVoxel(x, y, 0);
        // Comparing first keeps unsigned voxels from wrapping: 10 over a background of 12 gives 0.
        result.SetVoxel(x, y, z, v > b ? static_cast<T>(v - b) : T(0));
      }
  out.CopyImageProperties(in);
  std::copy(result.begin(), result.end(), out.begin());
  return true;
}

}  // namespace ormo_reference
