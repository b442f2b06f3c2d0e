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

std::vector<size_t> BSplineSurface::WindowStarts(size_t pixels, size_t count, double scale) const {
  // Pixel px lies in the knot span floor(scale * px) of the interior knots 0, 1, ..., so only
  // the basis functions from there on, degree + 1 of them, are not 0 at it.
  std::vector<size_t> start(pixels);
  for (size_t px = 0; px < pixels; ++px)
    start[px] = std::min(static_cast<size_t>(scale * static_cast<double>(px)), count - 1 - degree);
  return start;
}

const std::vector<size_t>& BSplineSurface::StartX() const {
  if (valid && startX.empty()) startX = WindowStarts(width, controlCountX, GetScaleX());
  return startX;
}

const std::vector<size_t>& BSplineSurface::StartY() const {
  if (valid && startY.empty()) startY = WindowStarts(height, controlCountY, GetScaleY());
  return startY;
}

const std::vector<double>& BSplineSurface::WindowBasisX() const {
  if (valid && windowBasisX.empty()) {
    const std::vector<double>& bx = BasisX();
    const std::vector<size_t>& sx = StartX();
    windowBasisX.resize((degree + 1) * width);
    for (size_t i = 0; i <= degree; ++i)
      for (size_t x = 0; x < width; ++x)
        windowBasisX[i * width + x] = bx[x * controlCountX + sx[x] + i];
  }
  return windowBasisX;
}

bool BSplineSurface::EvaluateRow(size_t y, double* row) const {
  if (coefficients.empty() || !valid || y >= height) return false;
  const std::vector<double>& by = BasisY();
  const std::vector<double>& wx = WindowBasisX();
  const std::vector<size_t>& sx = StartX();
  const size_t sy = StartY()[y];
  // The terms of the other basis functions are products with 0 and leave the sum as it is; the
  // rest are added in the order of the full sum, rows of control points outermost. The pixels
  // of one knot span share their basis functions and are summed side by side.
  for (size_t x0 = 0; x0 < width;) {
    size_t x1 = x0;
    while (x1 < width && sx[x1] == sx[x0]) ++x1;
    std::fill(row + x0, row + x1, 0.0);
    for (size_t yi = sy; yi <= sy + degree; ++yi) {
      const double b = by[y * controlCountY + yi];
      for (size_t i = 0; i <= degree; ++i) {
        const double c = coefficients[yi * controlCountX + sx[x0] + i];
        const double* const w = &wx[i * width];
        for (size_t x = x0; x < x1; ++x) row[x] += b * w[x] * c;
      }
    }
    x0 = x1;
  }
  return true;
}

bool BSplineSurface::Evaluate() {
  if (coefficients.empty() || !valid || !AllocateValues()) return false;
  for (size_t y = 0; y < height; ++y) EvaluateRow(y, &values[y * width]);
  return true;
}

namespace {

// Householder QR (LAPACK's dgeqrf) of the rows x cols column-major block at a, leading dimension
// lda, in place: R is left in the upper triangle of the first min(rows, cols) rows and
// everything below the diagonal is cleared. Orthogonal transformations of the rows of a
// least-squares system [A b] keep its solution, so blocks of rows can be reduced to their
// triangle one after another.
void Triangularise(double* a, size_t rows, size_t cols, size_t lda, std::vector<double>& work) {
  if (rows < 2) return;
  const int m = static_cast<int>(rows), n = static_cast<int>(cols), ld = static_cast<int>(lda);
  const int lwork = static_cast<int>(work.size() - cols);
  int info = 0;
  dgeqrf_(&m, &n, a, &ld, work.data(), work.data() + cols, &lwork, &info);
  for (size_t j = 0; j < cols; ++j)
    for (size_t i = j + 1; i < rows; ++i) a[j * lda + i] = 0;
}

// The rows of one band of knot spans along y, one block per knot span along x: each block
// gathers rows over its (degree + 1)^2 basis functions and the right-hand side, and is reduced
// to its triangle whenever it fills up.
class BandBlocks {
 public:
  BandBlocks(size_t spansX, size_t columns, size_t spare)
      : columns(columns),
        capacity(columns + spare),
        rows(spansX, 0),
        blocks(spansX * capacity * columns, 0.0),
        work(columns * 65) {}

  // The next free row of block b, reduced first when the block is full.
  double* NextRow(size_t b) {
    if (rows[b] == capacity) Reduce(b);
    return Block(b) + rows[b]++;
  }
  size_t LeadingDimension() const { return capacity; }
  // Reduces block b and hands its triangle's rows over the basis functions to take(row, stride),
  // then empties it.
  template <class F>
  void Flush(size_t b, F take) {
    Reduce(b);
    const size_t basis = columns - 1;
    for (size_t i = 0; i < std::min(rows[b], basis); ++i) take(Block(b) + i, capacity);
    std::fill(Block(b), Block(b) + capacity * columns, 0.0);
    rows[b] = 0;
  }

 private:
  double* Block(size_t b) { return &blocks[b * capacity * columns]; }
  void Reduce(size_t b) {
    Triangularise(Block(b), rows[b], columns, capacity, work);
    rows[b] = std::min(rows[b], columns);
  }
  const size_t columns, capacity;
  std::vector<size_t> rows;
  std::vector<double> blocks;  // column-major, capacity x columns each
  std::vector<double> work;
};

constexpr size_t kIntMax = static_cast<size_t>(std::numeric_limits<int>::max());

// dgels_ on the rows x n system at a (leading dimension lda) with right-hand side b (ldb): its
// info, or -1 where no workspace size comes back.
int SolveLeastSquares(size_t rows, size_t n, size_t lda, size_t ldb, double* a, double* b) {
  const int im = static_cast<int>(rows), in_ = static_cast<int>(n), nrhs = 1;
  const int ilda = static_cast<int>(lda), ildb = static_cast<int>(ldb);
  int info = 0, query = -1;
  double optimal = 0;
  dgels_("N", &im, &in_, &nrhs, nullptr, &ilda, nullptr, &ildb, &optimal, &query, &info, 1);
  if (!(optimal >= 1) || optimal > static_cast<double>(kIntMax)) return -1;
  const int lwork = static_cast<int>(optimal);
  std::vector<double> work(static_cast<size_t>(lwork));
  dgels_("N", &im, &in_, &nrhs, a, &ilda, b, &ildb, work.data(), &lwork, &info, 1);
  return info;
}

// The system of the m samples themselves, one row each in image order: the minimum-norm solution
// when they are fewer than the coefficients, and m x n doubles of memory.
template <class T>
bool DenseFit(const Image3d<T>& in, BSplineSurface& s, const bool* sampled, bool sampleValue,
              size_t m) {
  const size_t cx = s.GetControlCountX(), cy = s.GetControlCountY(), n = cx * cy;
  const size_t W = in.GetSizeX(), pixels = W * in.GetSizeY();
  const size_t lda = std::max<size_t>(1, m), ldb = std::max<size_t>({1, m, n});
  if (ldb > kIntMax) return false;
  const std::vector<double>& bx = s.BasisX();
  const std::vector<double>& by = s.BasisY();
  const T* const value = in.GetFirstVoxelAddr();
  std::vector<double> a(lda * n), b(ldb);
  size_t r = 0;
  for (size_t k = 0; k < pixels; ++k) {
    if (sampled[k] != sampleValue) continue;
    const size_t x = k % W, y = k / W;
    for (size_t j = 0; j < n; ++j) a[j * lda + r] = by[y * cy + j / cx] * bx[x * cx + j % cx];
    b[r++] = static_cast<double>(value[k]);
  }
  if (SolveLeastSquares(m, n, lda, ldb, a.data(), b.data()) != 0) return false;
  return s.SetCoefficients(b.data());
}

// Below this estimate of R's reciprocal condition number the blockwise solution is not trusted:
// its difference from the dense one grows as cond * eps, so 1e-6 keeps it at a few 1e-9 of the
// largest grey value (far below the half grey level the background is rounded at), while the
// systems of real images, whole or thresholded, stay well above it.
constexpr double kMinReciprocalCondition = 1e-6;

enum class Blockwise { kSolved, kRefused, kNeedsDense };

// The system reduced block by block to a triangle over the (p + 1)^2 basis functions of each
// pair of knot spans, rows rows in all with the rest zeros, solved by dgels_ as a QR solve, so
// that a basis function without samples still shows as a zero on the diagonal.
template <class T>
Blockwise BlockwiseFit(const Image3d<T>& in, BSplineSurface& s, const bool* sampled,
                       bool sampleValue, size_t rows) {
  const size_t cx = s.GetControlCountX(), cy = s.GetControlCountY(), p = s.GetDegree();
  const size_t n = cx * cy;
  const size_t W = in.GetSizeX(), H = in.GetSizeY();
  const size_t local = (p + 1) * (p + 1), spansX = cx - p;
  const size_t lda = rows, ldb = std::max(rows, n);
  if (ldb > kIntMax) return Blockwise::kRefused;
  const T* const value = in.GetFirstVoxelAddr();
  const std::vector<double>& bx = s.BasisX();
  const std::vector<double>& by = s.BasisY();
  const std::vector<size_t>& startX = s.StartX();
  const std::vector<size_t>& startY = s.StartY();
  std::vector<double> a(lda * n), b(ldb);
  size_t r = 0;
  // Each pixel's row is not 0 only over the (p + 1)^2 basis functions of its knot spans, and
  // there it is the product of a y and an x basis row. The samples of one image row and one
  // x span thus span p + 1 dimensions in x: they are reduced to p + 1 rows by a QR of their
  // x basis values and grey values, then multiplied out by the row's y basis values and
  // reduced again with the other rows of their x and y span; the triangles of all spans make
  // the system. Only Householder reflections act on the rows, so the least-squares solution
  // is that of the whole system.
  std::vector<size_t> xBegin(spansX, W), xEnd(spansX, 0);
  for (size_t x = W; x-- > 0;) xBegin[startX[x]] = x;
  for (size_t x = 0; x < W; ++x) xEnd[startX[x]] = x + 1;
  BandBlocks band(spansX, local + 1, 64);
  std::vector<double> segment(W * (p + 2)), segmentWork((p + 2) * 65);
  size_t bandY = startY[0];
  auto flushBand = [&]() {
    for (size_t sx = 0; sx < spansX; ++sx)
      band.Flush(sx, [&](const double* row, size_t stride) {
        for (size_t yi = 0; yi <= p; ++yi)
          for (size_t xi = 0; xi <= p; ++xi)
            a[((bandY + yi) * cx + sx + xi) * lda + r] = row[(yi * (p + 1) + xi) * stride];
        b[r++] = row[local * stride];
      });
  };
  for (size_t y = 0; y < H; ++y) {
    if (startY[y] != bandY) {
      flushBand();
      bandY = startY[y];
    }
    const double* const wy = &by[y * cy + bandY];
    for (size_t sx = 0; sx < spansX; ++sx) {
      size_t k = 0;
      for (size_t x = xBegin[sx]; x < xEnd[sx]; ++x) {
        const size_t i = y * W + x;
        if (sampled[i] != sampleValue) continue;
        for (size_t xi = 0; xi <= p; ++xi) segment[xi * W + k] = bx[x * cx + sx + xi];
        segment[(p + 1) * W + k] = static_cast<double>(value[i]);
        ++k;
      }
      if (k == 0) continue;
      Triangularise(segment.data(), k, p + 2, W, segmentWork);
      const size_t ld = band.LeadingDimension();
      for (size_t i = 0; i < std::min(k, p + 1); ++i) {
        double* row = band.NextRow(sx);
        for (size_t yi = 0; yi <= p; ++yi)
          for (size_t xi = i; xi <= p; ++xi)
            row[(yi * (p + 1) + xi) * ld] = wy[yi] * segment[xi * W + i];
        row[local * ld] = segment[(p + 1) * W + i];
      }
    }
  }
  flushBand();
  const int info = SolveLeastSquares(rows, n, lda, ldb, a.data(), b.data());
  if (info < 0) return Blockwise::kRefused;
  // An exactly zero pivot, or a nearly singular R: there the solution hangs on the rounding of
  // the reduction, and the dense solve of the same samples decides.
  if (info > 0) return Blockwise::kNeedsDense;
  const int in_ = static_cast<int>(n), ilda = static_cast<int>(lda);
  double rcond = 0;
  int conditionInfo = 0;
  std::vector<double> conditionWork(3 * n);
  std::vector<int> conditionIwork(n);
  dtrcon_("1", "U", "N", &in_, a.data(), &ilda, &rcond, conditionWork.data(),
          conditionIwork.data(), &conditionInfo, 1, 1, 1);
  if (conditionInfo != 0 || !(rcond >= kMinReciprocalCondition)) return Blockwise::kNeedsDense;
  s.SetCoefficients(b.data());
  return Blockwise::kSolved;
}

}  // namespace

template <class T>
bool FitBSplineBackground(const Image3d<T>& in, BSplineSurface& s, const Image3d<bool>& mask,
                          bool sampleValue) {
  if (in.GetSizeZ() != 1 || mask.GetSizeZ() != 1 || mask.GetSizeX() != in.GetSizeX() ||
      mask.GetSizeY() != in.GetSizeY() || s.GetWidth() != in.GetSizeX() ||
      s.GetHeight() != in.GetSizeY())
    return false;
  const size_t cx = s.GetControlCountX(), cy = s.GetControlCountY(), p = s.GetDegree();
  const size_t n = cx * cy;
  const size_t W = in.GetSizeX(), H = in.GetSizeY();
  // LAPACK takes 32-bit sizes: a system beyond them is refused rather than truncated.
  if (n > kIntMax || W > kIntMax) return false;
  const bool* const sampled = mask.GetFirstVoxelAddr();
  size_t m = 0;
  for (size_t k = 0; k < W * H; ++k) m += sampled[k] == sampleValue;
  // The reduction pays only where it leaves fewer rows than there are samples: with few samples
  // per pair of knot spans, or fewer samples than coefficients, the samples' own system is the
  // smaller one.
  const size_t reduced = std::max(n, (cx - p) * (cy - p) * (p + 1) * (p + 1));
  if (m <= reduced) return DenseFit(in, s, sampled, sampleValue, m);
  switch (BlockwiseFit(in, s, sampled, sampleValue, reduced)) {
    case Blockwise::kSolved:
      return true;
    case Blockwise::kRefused:
      return false;
    case Blockwise::kNeedsDense:
      break;
  }
  return DenseFit(in, s, sampled, sampleValue, m);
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
  const size_t W = in.GetSizeX(), H = in.GetSizeY();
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
  // The surface one row at a time: a whole image of doubles would be the largest buffer.
  std::vector<double> row(W);
  for (int iteration = 0; iteration < 20; ++iteration) {
    if (!FitBSplineBackground(in, s, d, false)) return false;
    double change = 0;
    for (size_t y = 0, k = 0; y < H; ++y) {
      s.EvaluateRow(y, row.data());
      for (size_t x = 0; x < W; ++x, ++k) {
        const double v = row[x];
        const double r = static_cast<double>(in.GetVoxel(k)) - v;
        t.SetVoxel(k, r > maxT ? std::numeric_limits<T>::max()
                               : r < 0 ? T(0) : static_cast<T>(r + 0.5));
        const double diff = v - static_cast<double>(tmpBackground.GetVoxel(k));
        change += diff * diff;
        tmpBackground.SetVoxel(k, static_cast<float>(v));
      }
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
  // Voxel by voxel, each from the same voxel of in: out may be in itself.
  out.CopyImageProperties(in);
  for (size_t z = 0; z < in.GetSizeZ(); ++z)
    for (size_t y = 0; y < in.GetSizeY(); ++y)
      for (size_t x = 0; x < in.GetSizeX(); ++x) {
        const T v = in.GetVoxel(x, y, z), b = background.GetVoxel(x, y, 0);
        out.SetVoxel(x, y, z, v > b ? static_cast<T>(v - b) : T(0));
      }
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
