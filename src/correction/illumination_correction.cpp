#include "correction/illumination_correction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/blas.h"
#include "conversions.h"
#include "geometry/resample.h"
#include "intensity/histogram.h"
#include "voxel_type_lists.h"

namespace ormo {
namespace illumination {

BSplineSurface::BSplineSurface(size_t w, size_t h, size_t cx, size_t cy, size_t p) {
  if (p >= 1 && cx > p && cy > p && w >= cx && h >= cy) {
    width = w;
    height = h;
    controlCountX = cx;
    controlCountY = cy;
    degree = p;
    valid = true;
  }
}

double BSplineSurface::GetScaleX() const {
  return valid ? static_cast<double>(controlCountX - degree) / static_cast<double>(width) : 0;
}
double BSplineSurface::GetScaleY() const {
  return valid ? static_cast<double>(controlCountY - degree) / static_cast<double>(height) : 0;
}

double BSplineSurface::GetValue(size_t index) const {
  return coefficients.empty() || index >= values.size() ? 0 : values[index];
}

std::vector<double> BSplineSurface::KnotVector(size_t n, size_t p) const {
  std::vector<double> knots;
  if (!valid) return knots;
  knots.reserve(n + p + 1);
  knots.insert(knots.end(), p + 1, 0.0);
  for (size_t k = 1; k + p < n; ++k) knots.push_back(static_cast<double>(k));
  knots.insert(knots.end(), p + 1, static_cast<double>(n - p));
  return knots;
}

double BSplineSurface::Basis(size_t p, double t, size_t i, const std::vector<double>& knots) {
  if (p == 0) return knots[i] <= t && t < knots[i + 1] ? 1.0 : 0.0;
  double value = 0;
  const double left = knots[i + p] - knots[i];
  if (left != 0) value += Basis(p - 1, t, i, knots) * (t - knots[i]) / left;
  const double right = knots[i + p + 1] - knots[i + 1];
  if (right != 0) value += Basis(p - 1, t, i + 1, knots) * (knots[i + p + 1] - t) / right;
  return value;
}

bool BSplineSurface::SetCoefficients(const double* src) {
  if (!valid) return false;
  coefficients.assign(src, src + controlCountX * controlCountY);
  return true;
}

bool BSplineSurface::AllocateValues() {
  if (width == 0 || height == 0) return false;
  if (values.empty()) values.assign(width * height, 0.0);
  return true;
}

namespace {
// basis[pixel * count + index]: the basis values of one direction for every pixel.
std::vector<double> BasisTable(size_t pixels, size_t count, size_t p, double scale,
                               const std::vector<double>& knots) {
  std::vector<double> table(pixels * count);
  for (size_t px = 0; px < pixels; ++px)
    for (size_t i = 0; i < count; ++i)
      table[px * count + i] =
          BSplineSurface::Basis(p, scale * static_cast<double>(px), i, knots);
  return table;
}
}  // namespace

const std::vector<double>& BSplineSurface::BasisX() const {
  if (valid && basisX.empty())
    basisX = BasisTable(width, controlCountX, degree, GetScaleX(), KnotVector(controlCountX, degree));
  return basisX;
}

const std::vector<double>& BSplineSurface::BasisY() const {
  if (valid && basisY.empty())
    basisY = BasisTable(height, controlCountY, degree, GetScaleY(), KnotVector(controlCountY, degree));
  return basisY;
}

bool BSplineSurface::Evaluate() {
  if (coefficients.empty() || !valid || !AllocateValues()) return false;
  const std::vector<double>& bx = BasisX();
  const std::vector<double>& by = BasisY();
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      double sum = 0;
      for (size_t yi = 0; yi < controlCountY; ++yi)
        for (size_t xi = 0; xi < controlCountX; ++xi)
          sum += by[y * controlCountY + yi] * bx[x * controlCountX + xi] *
                 coefficients[yi * controlCountX + xi];
      values[y * width + x] = sum;
    }
  }
  return true;
}

template <class T>
bool FitBSplineBackground(const Image3d<T>& in, BSplineSurface& s, const Image3d<bool>& mask,
                          bool sampleValue) {
  if (in.GetSizeZ() != 1 || mask.GetSizeZ() != 1 || mask.GetSizeX() != in.GetSizeX() ||
      mask.GetSizeY() != in.GetSizeY() || s.GetWidth() != in.GetSizeX() ||
      s.GetHeight() != in.GetSizeY())
    return false;
  const size_t cx = s.GetControlCountX(), cy = s.GetControlCountY();
  const size_t n = cx * cy;
  const size_t sx = in.GetSizeX(), pixels = in.GetSizeX() * in.GetSizeY();
  std::vector<size_t> samples;
  for (size_t k = 0; k < pixels; ++k)
    if (mask.GetVoxel(k) == sampleValue) samples.push_back(k);
  const size_t m = samples.size();
  const size_t lda = std::max<size_t>(1, m), ldb = std::max<size_t>({1, m, n});
  // LAPACK takes 32-bit sizes: a system beyond them is refused rather than truncated.
  constexpr size_t kIntMax = static_cast<size_t>(std::numeric_limits<int>::max());
  if (ldb > kIntMax || n > kIntMax) return false;
  const int im = static_cast<int>(m), in_ = static_cast<int>(n), nrhs = 1;
  const int ilda = static_cast<int>(lda), ildb = static_cast<int>(ldb);
  int info = 0, query = -1;
  double optimal = 0;
  dgels_("N", &im, &in_, &nrhs, nullptr, &ilda, nullptr, &ildb, &optimal, &query, &info, 1);
  if (!(optimal >= 1) || optimal > static_cast<double>(kIntMax)) return false;
  const int lwork = static_cast<int>(optimal);

  const std::vector<double>& bx = s.BasisX();
  const std::vector<double>& by = s.BasisY();
  std::vector<double> a(lda * n), b(ldb), work(static_cast<size_t>(lwork));
  for (size_t r = 0; r < m; ++r) {
    const size_t x = samples[r] % sx, y = samples[r] / sx;
    for (size_t j = 0; j < n; ++j) a[j * m + r] = by[y * cy + j / cx] * bx[x * cx + j % cx];
    b[r] = static_cast<double>(in.GetVoxel(samples[r]));
  }
  dgels_("N", &im, &in_, &nrhs, a.data(), &ilda, b.data(), &ildb, work.data(), &lwork, &info, 1);
  if (info == 0) s.SetCoefficients(b.data());
  return info == 0;
}

double GaussianValue(size_t k, double h) {
  const double k2 = static_cast<double>(static_cast<std::uint64_t>(k) * k);
  return std::exp(-k2 / (2 * h * h)) / (h * std::sqrt(2 * 3.14159265358979323846));
}

std::vector<double> MakeGaussianKernel(double h) {
  const double cut = GaussianValue(0, h) / 1000;
  std::vector<double> half;
  // A bandwidth of 0 or NaN gives no tap; the bound keeps a huge bandwidth finite.
  for (size_t k = 0; half.size() < (1u << 24); ++k) {
    const double v = GaussianValue(k, h);
    if (!(v > cut)) break;
    half.push_back(v);
  }
  std::vector<double> kernel;
  if (half.empty()) return kernel;
  const size_t K = half.size();
  kernel.assign(2 * K - 1, 0.0);
  for (size_t k = 0; k < K; ++k) kernel[K - 1 - k] = kernel[K - 1 + k] = half[k];
  double sum = 0;
  for (double v : kernel) sum += v;
  for (double& v : kernel) v /= sum;
  return kernel;
}

unsigned SmoothHistogramBin(const std::valarray<unsigned long>& hist, size_t pos,
                            const std::vector<double>& kernel) {
  const size_t c = kernel.size() / 2;
  double sum = 0, total = 0;
  for (size_t i = 0; i < kernel.size(); ++i) {
    const std::uint64_t b = static_cast<std::uint64_t>(pos) + i - c;  // left of 0 wraps away
    if (b >= hist.size()) continue;
    sum += static_cast<double>(hist[b]) * kernel[i];
    total += kernel[i];
  }
  if (total == 0) total = 1;
  return static_cast<unsigned>(static_cast<float>(sum / total + 0.5));
}

template <class T>
size_t FindBackgroundThreshold(const Image3d<T>& residual) {
  std::valarray<unsigned long> hist;
  IntensityHist(residual, hist);
  const size_t L = hist.size();
  const double maxCount = static_cast<double>(hist.max());
  std::vector<double> data2(L);
  double mean = 0;
  for (size_t i = 0; i < L; ++i) mean += data2[i] = static_cast<double>(hist[i]) / maxCount;
  mean /= static_cast<double>(L);
  double var = 0;
  for (double v : data2) var += (v - mean) * (v - mean);
  const double sigma = std::sqrt(var / static_cast<double>(L));
  const std::vector<double> kernel = MakeGaussianKernel(1.06 * sigma);
  if (kernel.empty()) return L;

  // Second differences wrap modulo 2^32: a negative one compares above every other.
  std::vector<std::uint32_t> data(L), derivative(L, 0);
  for (size_t i = 0; i < L; ++i) data[i] = SmoothHistogramBin(hist, i, kernel);
  for (size_t i = 0; i + 1 < L; ++i) derivative[i] = data[i + 1] - data[i];
  for (size_t i = 0; i + 2 < L; ++i) derivative[i] = derivative[i + 1] - derivative[i];
  derivative[L - 1] = 0;
  derivative[L - 2] = 0;
  const size_t peak = static_cast<size_t>(std::max_element(data.begin(), data.end()) - data.begin());
  std::uint32_t ref = data[peak];
  size_t pos = peak;
  for (size_t i = peak; i < L && derivative[i] < ref; ++i) {
    ref = derivative[i];
    pos = i;
  }
  ref = 0;
  size_t pos2 = pos;
  for (size_t i = pos; i < L && derivative[i] > ref; ++i) {
    ref = derivative[i];
    pos2 = i;
  }
  return pos2;
}

template <class T>
void UpdateBackgroundMask(const Image3d<T>& residual, Image3d<bool>& mask) {
  const size_t threshold = FindBackgroundThreshold(residual);
  const size_t count = std::min(mask.GetImageSize(), residual.GetImageSize());
  for (size_t k = 0; k < count; ++k)
    mask.SetVoxel(k, static_cast<size_t>(residual.GetVoxel(k)) >= threshold);
}

template <class T>
double ImageNorm(const T* voxels, size_t count) {
  unsigned __int128 sum = 0;
  for (size_t k = 0; k < count; ++k) {
    const std::uint64_t v = voxels[k];
    sum += v * v;
  }
  return std::sqrt(static_cast<double>(sum));
}

}  // namespace illumination

using namespace illumination;

template <class T>
bool estimateBackground(const Image3d<T>& in, Image3d<T>& out, int controlCountX,
                        int controlCountY, int degree) {
  const size_t W = in.GetSizeX(), H = in.GetSizeY(), N = W * H;
  const double tolerance = ImageNorm(in.GetFirstVoxelAddr(), in.GetImageSize()) / 1000;
  // Negative counts widen to huge values, which the surface refuses.
  BSplineSurface s(W, H, static_cast<size_t>(controlCountX), static_cast<size_t>(controlCountY),
                   static_cast<size_t>(degree));
  if (!s.IsValid()) return false;
  Image3d<bool> d;
  Image3d<T> t;
  Image3d<float> tmpBackground;
  d.MakeRoom(W, H, 1);
  t.MakeRoom(W, H, 1);
  tmpBackground.MakeRoom(W, H, 1);
  d.SetAllVoxels(false);
  tmpBackground.SetAllVoxels(0.0f);
  const double maxT = static_cast<double>(std::numeric_limits<T>::max());
  for (int iteration = 0; iteration < 20; ++iteration) {
    if (!FitBSplineBackground(in, s, d, false)) return false;
    s.Evaluate();
    double change = 0;
    for (size_t k = 0; k < N; ++k) {
      const double v = s.GetValue(k);
      const double r = static_cast<double>(in.GetVoxel(k)) - v;
      t.SetVoxel(k, r > maxT ? std::numeric_limits<T>::max()
                             : r < 0 ? T(0) : static_cast<T>(r + 0.5));
      const double diff = v - static_cast<double>(tmpBackground.GetVoxel(k));
      change += diff * diff;
      tmpBackground.SetVoxel(k, static_cast<float>(v));
    }
    if (std::sqrt(change) < tolerance) break;
    UpdateBackgroundMask(t, d);
  }
  FloatToGrayNoWeight(tmpBackground, out);
  return true;
}

template <class T>
bool correctIlluminationBsplineAprox(const Image3d<T>& in, Image3d<T>& out, int scalePercent,
                                     int controlCountX, int controlCountY, int degree) {
  if (!(degree >= 1 && controlCountX > degree && controlCountY > degree)) return false;
  scalePercent = std::clamp(scalePercent, 1, 100);
  const size_t factor = static_cast<size_t>(100 / scalePercent);
  size_t w = in.GetSizeX() / factor, h = in.GetSizeY() / factor;
  if (w < 64) w = std::min<size_t>(in.GetSizeX(), 64);
  if (h < 64) h = std::min<size_t>(in.GetSizeY(), 64);
  Image3d<T> background;
  if (scalePercent == 100) {
    if (!estimateBackground(in, background, controlCountX, controlCountY, degree)) return false;
  } else {
    Image3d<T> resIn, resBackground;
    Resize(in, resIn, w, h, in.GetSizeZ(), NEAREST_NEIGHBOUR);
    if (!estimateBackground(resIn, resBackground, controlCountX, controlCountY, degree))
      return false;
    Resize(resBackground, background, in.GetSizeX(), in.GetSizeY(), in.GetSizeZ(),
           NEAREST_NEIGHBOUR);
  }
  // Through a copy: out may be in itself.
  Image3d<T> result;
  result.MakeRoom(in.GetSize());
  for (size_t z = 0; z < in.GetSizeZ(); ++z)
    for (size_t y = 0; y < in.GetSizeY(); ++y)
      for (size_t x = 0; x < in.GetSizeX(); ++x) {
        const T v = in.GetVoxel(x, y, z), b = background.GetVoxel(x, y, 0);
        result.SetVoxel(x, y, z, v > b ? static_cast<T>(v - b) : T(0));
      }
  out.CopyImageProperties(in);
  std::copy(result.begin(), result.end(), out.begin());
  return true;
}

#define ORMO_INST_ILLUMINATION_(T)                                                              \
  template bool correctIlluminationBsplineAprox(const Image3d<T>&, Image3d<T>&, int, int, int,  \
                                                int);                                            \
  template bool estimateBackground(const Image3d<T>&, Image3d<T>&, int, int, int);             \
  template bool illumination::FitBSplineBackground(const Image3d<T>&,                          \
                                                   illumination::BSplineSurface&,              \
                                                   const Image3d<bool>&, bool);                \
  template size_t illumination::FindBackgroundThreshold(const Image3d<T>&);                    \
  template void illumination::UpdateBackgroundMask(const Image3d<T>&, Image3d<bool>&);         \
  template double illumination::ImageNorm(const T*, size_t);
ORMO_UNSIGNED_GREY_TYPES(ORMO_INST_ILLUMINATION_)
#undef ORMO_INST_ILLUMINATION_

}  // namespace ormo
