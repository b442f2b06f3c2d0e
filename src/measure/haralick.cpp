/*
 * Computes texture features from gray-level co-occurrence matrices, one matrix per separation
 * vector. The constructors do the heavy work through Build: the image is brought to equal
 * resolution on all axes, quantized to levels gray values and cropped, then each vector gets its
 * matrix of pair frequencies and a set of means, variances and entropies. The feature getters read
 * those stored values or sum over the matrix again, and GetFeature picks one by its enum value. A
 * vector that pairs no voxels gives a matrix of NaN, which the getters treat differently: some
 * return 0, others NaN.
 */
#include "measure/haralick.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/blas.h"
#include "exceptions.h"
#include "geometry/resample.h"
#include "platform.h"

namespace ormo {

namespace {

// Thrown as a const char*, like the string literals below, whereas lack of memory raises
// InternalException; a caller has to catch both kinds.
const char kUnknownFeature[] = "HaralickFeatures::GetFeature() ... Unknow Haralick feature.";

Vector3d<int> abs(const Vector3d<int>& a) {
  return Vector3d<int>(std::abs(a.x), std::abs(a.y), std::abs(a.z));
}

double AbsDiff(size_t a, size_t b) { return static_cast<double>(a > b ? a - b : b - a); }

// -sum p log10 p over the entries that are not 0, or only over those above 0 (which also
// leaves out NaN), accumulated positive and negated at the end.
double EntropyOf(const std::vector<double>& p, bool aboveZeroOnly) {
  // Zeros must be left out, since 0 · log10(0) is NaN. The entropy is in base 10: {0.5, 0.5} gives
  // 0.301. With aboveZeroOnly false a NaN entry passes the test and makes the result NaN.
  double sum = 0.0;
  for (double x : p)
    if (aboveZeroOnly ? x > 0.0 : x != 0.0) sum += x * std::log10(x);
  return -sum;
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------

template <class T>
HaralickFeatures<T>::HaralickFeatures(const Image3d<T>& img, const Vector3d<int>& vector,
                                      size_t levels_, VOI<T_pair<int, size_t>> voi, bool full)
    : vectors(1, vector), count(1), levels(levels_), fullRange(full) {
  Build(img, voi);
}

template <class T>
HaralickFeatures<T>::HaralickFeatures(const Image3d<T>& img, const Vector3d<int>* vecs, size_t n,
                                      size_t levels_, VOI<T_pair<int, size_t>> voi, bool full)
    : count(n), levels(levels_), fullRange(full) {
  // A null vecs is accepted together with n = 0. The object then holds no matrices, GetFeature
  // refuses every index and GetMeanFeature yields NaN.
  if (!vecs && n != 0) throw "HaralickFeatures::HaralickFeatures() ... No separation vectors.";
  vectors.assign(vecs, vecs + n);
  std::cout << "amount of obtained separation vectors: " << count << "\n";
  Build(img, voi);
}

template <class T>
void HaralickFeatures<T>::Build(const Image3d<T>& img, const VOI<T_pair<int, size_t>>& voi) {
  // The order of these steps matters: MemoryAllocation sizes the per-vector arrays that
  // PrecalculateStatistics fills, and ImagePreprocessing settles levels and limits the gray values
  // before MathPreprocessing uses both for the matrix size and its indices.
  image = img;
  TestInputs();
  MemoryAllocation();
  ImagePreprocessing(voi);
  MathPreprocessing();
}

template <class T>
void HaralickFeatures<T>::TestInputs() const {
  // levels = 0 passes this test and is replaced in ImagePreprocessing. For an 8-bit unsigned T an
  // explicit value may be at most 255, while 0 can lead to 256.
  if (static_cast<size_t>(std::numeric_limits<T>::max()) < levels)
    throw "HaralickFeatures::TestInputs() ... a strange value of quantization constant.";
  if (std::is_floating_point_v<T>)
    throw "HaralickFeatures::TestInputs()  cannot manage floating point data.";
}

template <class T>
void HaralickFeatures<T>::MemoryAllocation() {
  matrices.assign(count, std::vector<double>());
  for (std::vector<double>* s : {&mu_x, &mu_y, &sigma2_x, &sigma2_y, &HXY, &HX, &HY, &HXY1, &HXY2})
    s->assign(count, 0.0);
}

template <class T>
void HaralickFeatures<T>::ImagePreprocessing(const VOI<T_pair<int, size_t>>& voi) {
  const Vector3d<float> r = image.GetResolution().GetRes();
  if (r.x != r.y || r.x != r.z) {
    std::cout << "Resampling required.\n";
    // The finest of the three resolutions is the target, so no axis loses detail, and one voxel
    // step in a separation vector then means the same distance on each axis. At 10, 10 and 2
    // voxels per micron the slices become about five times as many.
    const float m = std::max({r.x, r.y, r.z});
    ResampleToDesiredResolution(image, Resolution(m, m, m), LANCZOS);
  }
  const T imageMax = image.GetMaxValue();
  const size_t M = static_cast<size_t>(fullRange ? std::numeric_limits<T>::max() : imageMax);
  if (levels == 0) levels = M + 1;
  // The + 1 keeps the brightest value below levels, which the matrix index needs. With M = 255 and
  // levels = 8 the modifier is 0.03125: gray 31 becomes 0, 32 becomes 1 and 255 becomes 7. When
  // levels was 0 it is now M + 1, the modifier is 1 and the gray values stay as they are.
  const double modifier = static_cast<double>(levels) / (static_cast<double>(M) + 1.0);
  std::cout << "quantization level: " << levels << "\n"
            << "modifier: " << modifier << "\n"
            << "max image intensity: " << static_cast<unsigned long>(imageMax) << "\n";
  for (T& g : image) g = static_cast<T>(std::floor(static_cast<double>(g) * modifier));
  // Cropping comes last, so voi refers to the resampled image, and the maximum used for
  // quantization is that of the whole image, not of the cropped part.
  if (!voi.is_empty()) image = Image3d<T>(image, &voi);
}

template <class T>
void HaralickFeatures<T>::MathPreprocessing() {
  // Refuse before allocating: levels near 65536 ask for tens of gigabytes per matrix.
  const size_t perMatrix = levels * levels;  // levels <= 65536, no overflow
  // Counted in doubles. All matrices are held at once, and dividing by count instead of
  // multiplying perMatrix by it avoids overflow. At 256 levels one matrix takes 65536 doubles, 512
  // KiB.
  const size_t available = platform::AvailablePhysicalMemory() / sizeof(double);
  if (count != 0 && (perMatrix > available / count))
    throw InternalException("HaralickFeatures: Not enough memory for the co-occurrence matrices.");
  for (size_t v = 0; v < count; ++v) {
    CreateCoocMatrix(v, image);
    PrecalculateStatistics(v);
  }
}

template <class T>
void HaralickFeatures<T>::CreateCoocMatrix(size_t v, const Image3d<T>& img) {
  const Vector3d<size_t>& size = img.GetSize();
  const Vector3d<int> s(static_cast<int>(size.x), static_cast<int>(size.y),
                        static_cast<int>(size.z));
  const Vector3d<int> w = vectors[v];
  const Vector3d<int> zero(0, 0, 0);
  // abs of INT_MIN would overflow; no image is that long anyway.
  if (w.x == std::numeric_limits<int>::min() || w.y == std::numeric_limits<int>::min() ||
      w.z == std::numeric_limits<int>::min() || !(abs(w) <= s))
    throw "HaralickFeatures::CreateCoocMatrix() ... Bad separation vector size!";
  // The range of first voxels whose partner at + w is also inside the image. For w = (-2, 1, 0)
  // and size (10, 10, 1), low is (2, 0, 0) and high (10, 9, 1), which gives 8 · 9 = 72 pairs.
  const Vector3d<int> low = zero - min(zero, w);
  const Vector3d<int> high = s - max(zero, w);
  std::vector<double>& m = matrices[v];
  m.assign(levels * levels, 0.0);
  // Distance in memory from a voxel to its partner, with x running fastest, then y, then z. It is
  // signed because w may point backwards: the vector (-2, 1, 0) in rows of 10 gives -2 + 10 = 8.
  const ptrdiff_t shift = static_cast<ptrdiff_t>(w.x) +
                          static_cast<ptrdiff_t>(size.x) *
                              (static_cast<ptrdiff_t>(w.y) + static_cast<ptrdiff_t>(size.y) * w.z);
  size_t n = 0;
  for (int z = low.z; z < high.z; ++z)
    for (int y = low.y; y < high.y; ++y) {
      const T* p = img.GetVoxelAddr(static_cast<size_t>(low.x), static_cast<size_t>(y),
                                    static_cast<size_t>(z));
      for (int x = low.x; x < high.x; ++x, ++p) {
        const size_t g1 = *p, g2 = p[shift];
        // Each pair is counted in one direction, with the first voxel's gray as row and the
        // partner's as column, so the matrix need not be symmetric and the two marginals may
        // differ.
        m[g1 * levels + g2] += 1.0;
        ++n;
      }
    }
  // If w is as long as the image on some axis there are no pairs, and each element becomes 0 / 0,
  // NaN. Otherwise the sum printed below is 1 up to rounding.
  const double pairs = static_cast<double>(n);
  double sum = 0.0;
  for (double& e : m) {
    e /= pairs;
    sum += e;
  }
  std::cout << "Sum of cooc_matrix[" << v << "] is: " << sum << "\n";
}

template <class T>
void HaralickFeatures<T>::PrecalculateStatistics(size_t v) {
  const std::vector<double> px = RowSums(v), py = ColumnSums(v);
  const double mx = SumOver(v, [](size_t g1, size_t, double p) { return g1 * p; });
  const double my = SumOver(v, [](size_t, size_t g2, double p) { return g2 * p; });
  mu_x[v] = mx;
  mu_y[v] = my;
  // The variances capture mx and my, so the means have to be computed first.
  sigma2_x[v] = SumOver(v, [mx](size_t g1, size_t, double p) { return (g1 - mx) * (g1 - mx) * p; });
  sigma2_y[v] = SumOver(v, [my](size_t, size_t g2, double p) { return (g2 - my) * (g2 - my) * p; });
  HXY[v] = -SumOver(v, [](size_t, size_t, double p) { return p > 0.0 ? p * std::log10(p) : 0.0; });
  HX[v] = EntropyOf(px, true);
  HY[v] = EntropyOf(py, true);
  // Entropies against the product of the marginals, as if both grays were independent. Skipping q
  // = 0 loses nothing, because p is 0 wherever its row or column sum is. In the independent case
  // HXY, HXY1 and HXY2 all agree.
  HXY1[v] = -SumOver(v, [&](size_t g1, size_t g2, double p) {
    const double q = px[g1] * py[g2];
    return q > 0.0 ? p * std::log10(q) : 0.0;
  });
  HXY2[v] = -SumOver(v, [&](size_t g1, size_t g2, double) {
    const double q = px[g1] * py[g2];
    return q > 0.0 ? q * std::log10(q) : 0.0;
  });
}

template <class T>
template <class F>
double HaralickFeatures<T>::SumOver(size_t v, F f) const {
  double s = 0.0;
  for (size_t g1 = 0; g1 < levels; ++g1)
    for (size_t g2 = 0; g2 < levels; ++g2) s += f(g1, g2, P(v, g1, g2));
  return s;
}

// ---- marginals --------------------------------------------------------------------------------

// One pass over P, g1 outer and g2 inner, adding each element to bin(g1, g2): every bin is
// summed in the same order as its own marginal would be.
template <class T>
template <class Bin>
std::vector<double> HaralickFeatures<T>::Distribution(size_t v, size_t bins, Bin bin) const {
  std::vector<double> p(bins, 0.0);
  for (size_t g1 = 0; g1 < levels; ++g1)
    for (size_t g2 = 0; g2 < levels; ++g2) p[bin(g1, g2)] += P(v, g1, g2);
  return p;
}

template <class T>
std::vector<double> HaralickFeatures<T>::RowSums(size_t v) const {
  return Distribution(v, levels, [](size_t g1, size_t) { return g1; });
}

template <class T>
std::vector<double> HaralickFeatures<T>::ColumnSums(size_t v) const {
  return Distribution(v, levels, [](size_t, size_t g2) { return g2; });
}

template <class T>
std::vector<double> HaralickFeatures<T>::SumDistribution(size_t v) const {
  // Sums run from 0 to 2 · levels - 2, 15 bins for 8 levels. The test for 0 keeps the unsigned
  // size from wrapping.
  return Distribution(v, levels == 0 ? 0 : 2 * levels - 1,
                      [](size_t g1, size_t g2) { return g1 + g2; });
}

template <class T>
std::vector<double> HaralickFeatures<T>::DifferenceDistribution(size_t v) const {
  return Distribution(v, levels, [](size_t g1, size_t g2) { return g1 > g2 ? g1 - g2 : g2 - g1; });
}

template <class T>
double HaralickFeatures<T>::c_x(size_t v, size_t k) const {
  // k counts from 1 here and in the next three functions, so gray level 0 is k = 1. In c_x and
  // c_y, k = 0 would wrap to a huge index into the matrix.
  double s = 0.0;
  for (size_t g2 = 0; g2 < levels; ++g2) s += P(v, k - 1, g2);
  return s;
}

template <class T>
double HaralickFeatures<T>::c_y(size_t v, size_t k) const {
  double s = 0.0;
  for (size_t g1 = 0; g1 < levels; ++g1) s += P(v, g1, k - 1);
  return s;
}

template <class T>
double HaralickFeatures<T>::c_x_plus_y(size_t v, size_t k) const {
  double s = 0.0;
  for (size_t g1 = 0; g1 < levels; ++g1)
    if (k - 1 >= g1 && k - 1 - g1 < levels) s += P(v, g1, k - 1 - g1);
  return s;
}

template <class T>
double HaralickFeatures<T>::c_x_minus_y(size_t v, size_t k) const {
  double s = 0.0;
  for (size_t g1 = 0; g1 < levels; ++g1)
    for (size_t g2 = 0; g2 < levels; ++g2)
      if (AbsDiff(g1, g2) == static_cast<double>(k - 1)) s += P(v, g1, g2);
  return s;
}

// ---- features ---------------------------------------------------------------------------------

template <class T>
double HaralickFeatures<T>::GetFeature(ListOfHaralickFeatures feature, size_t v) const {
  // Entropy and MaximalCorrelationCoefficient are taken as the ends of the enum, so a feature
  // added outside them is refused here even if it has a case below.
  if (feature < Entropy || feature > MaximalCorrelationCoefficient) throw kUnknownFeature;
  // The getters index the per-vector data without a check of their own.
  if (v >= count) throw "HaralickFeatures::GetFeature() ... Bad separation vector index.";
  switch (feature) {
    case Entropy: return GetEntropy(v);
    case TextureContrast: return GetTextureContrast(v);
    case TextureCorrelation: return GetTextureCorrelation(v);
    case TextureHomogeneity: return GetTextureHomogeneity(v);
    case InverseDifferenceMoment: return GetInverseDifferenceMoment(v);
    case MaximumProbability: return GetMaximumProbability(v);
    case UniformityOfEnergy: return GetUniformityOfEnergy(v);
    case Contrast: return GetContrast(v);
    case SumAverage: return GetSumAverage(v);
    case SumEntropy: return GetSumEntropy(v);
    case DifferenceEntropy: return GetDifferenceEntropy(v);
    case Variance: return GetVariance(v);
    case InfMeasureOfCorrelationA: return GetInfMeasureOfCorrelationA(v);
    case InfMeasureOfCorrelationB: return GetInfMeasureOfCorrelationB(v);
    case MaximalCorrelationCoefficient: return GetMaximalCorrelationCoefficient(v);
  }
  throw kUnknownFeature;
}

template <class T>
double HaralickFeatures<T>::GetMeanFeature(ListOfHaralickFeatures feature) const {
  double sum = 0.0;
  for (size_t v = 0; v < count; ++v) sum += GetFeature(feature, v);
  return sum / static_cast<double>(count);
}

template <class T>
double HaralickFeatures<T>::GetEntropy(size_t v) const {
  return HXY[v];
}

template <class T>
double HaralickFeatures<T>::GetTextureContrast(size_t v) const {
  return SumOver(v, [](size_t g1, size_t g2, double p) { return AbsDiff(g1, g2) * p; });
}

template <class T>
double HaralickFeatures<T>::GetTextureCorrelation(size_t v) const {
  const double denom = sigma2_x[v] * sigma2_y[v];
  // Written as a negation so that it catches NaN as well as 0, the variance of an image with a
  // single gray level.
  if (!(denom > 0.0)) return 0.0;
  const double mx = mu_x[v], my = mu_y[v];
  return SumOver(v,
                 [mx, my](size_t g1, size_t g2, double p) { return (g1 - mx) * (g2 - my) * p; }) /
         std::sqrt(denom);
}

template <class T>
double HaralickFeatures<T>::GetTextureHomogeneity(size_t v) const {
  return SumOver(v, [](size_t g1, size_t g2, double p) { return p / (1.0 + AbsDiff(g1, g2)); });
}

template <class T>
double HaralickFeatures<T>::GetInverseDifferenceMoment(size_t v) const {
  // The diagonal is skipped because its difference is 0. GetTextureHomogeneity keeps it by
  // dividing by 1 + difference: at a difference of 2 that one adds p / 3, this one p / 2.
  return SumOver(
      v, [](size_t g1, size_t g2, double p) { return g1 != g2 ? p / AbsDiff(g1, g2) : 0.0; });
}

template <class T>
double HaralickFeatures<T>::GetMaximumProbability(size_t v) const {
  double m = 0.0;
  for (size_t g1 = 0; g1 < levels; ++g1)
    for (size_t g2 = 0; g2 < levels; ++g2)
      if (P(v, g1, g2) > m) m = P(v, g1, g2);
  return m;
}

template <class T>
double HaralickFeatures<T>::GetUniformityOfEnergy(size_t v) const {
  return SumOver(v, [](size_t, size_t, double p) { return p * p; });
}

template <class T>
double HaralickFeatures<T>::GetContrast(size_t v) const {
  const std::vector<double> p = DifferenceDistribution(v);
  double s = 0.0;
  // Weights by the squared difference, where GetTextureContrast uses the plain one: a difference
  // of 3 counts 9 here and 3 there.
  for (size_t d = 0; d < p.size(); ++d) s += static_cast<double>(d * d) * p[d];
  return s;
}

template <class T>
double HaralickFeatures<T>::GetSumAverage(size_t v) const {
  const std::vector<double> p = SumDistribution(v);
  double s = 0.0;
  for (size_t k = 0; k < p.size(); ++k) s += static_cast<double>(k) * p[k];
  return s;
}

template <class T>
double HaralickFeatures<T>::GetSumEntropy(size_t v) const {
  return EntropyOf(SumDistribution(v), false);
}

template <class T>
double HaralickFeatures<T>::GetDifferenceEntropy(size_t v) const {
  return EntropyOf(DifferenceDistribution(v), false);
}

template <class T>
double HaralickFeatures<T>::GetVariance(size_t v) const {
  return sigma2_x[v];
}

template <class T>
double HaralickFeatures<T>::GetInfMeasureOfCorrelationA(size_t v) const {
  const double m = std::max(HX[v], HY[v]);
  if (m == 0.0) return 0.0;
  // 0 for independent grays and -1 for fully dependent ones. With P(0, 0) = P(1, 1) = 0.5, HXY and
  // m are 0.301 and HXY1 is 0.602, so the result is -0.301 / 0.301.
  return (HXY[v] - HXY1[v]) / m;
}

template <class T>
double HaralickFeatures<T>::GetInfMeasureOfCorrelationB(size_t v) const {
  return std::sqrt(1.0 - std::exp(-2.0 * (HXY2[v] - HXY[v])));
}

template <class T>
double HaralickFeatures<T>::GetMaximalCorrelationCoefficient(size_t v) const {
  const size_t L = levels;
  // One level has no second eigenvalue, and the upper limit keeps lwork = 4 · n within int.
  if (L < 2 || L > static_cast<size_t>(std::numeric_limits<int>::max() / 4))
    return std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> px = RowSums(v), py = ColumnSums(v);
  std::vector<double> q(L * L, 0.0);  // column-major: (j, k) at k * L + j
  for (size_t j = 0; j < L; ++j)
    for (size_t k = 0; k < L; ++k) {
      const double d = px[j] * py[k];
      // A gray level that does not occur has a marginal of 0; its elements stay 0 instead of
      // becoming 0 / 0. The sum inside makes the whole loop grow with the cube of levels.
      if (d != 0.0) {
        double s = 0.0;
        for (size_t l = 0; l < L; ++l) s += P(v, j, l) * P(v, l, k);
        q[k * L + j] = s / d;
      }
    }
  // A vector that pairs no voxel leaves P, and so Q, NaN; LAPACK would refuse the matrix
  // through its error handler, which may end the program.
  if (!std::all_of(q.begin(), q.end(), [](double e) { return std::isfinite(e); }))
    return std::numeric_limits<double>::quiet_NaN();
  const int n = static_cast<int>(L), one = 1, lwork = 4 * n;
  std::vector<double> wr(L), wi(L), work(4 * L);
  double vl = 0.0, vr = 0.0;  // not referenced without eigenvectors
  int info = 0;
  // Q need not be symmetric, hence the general solver, which overwrites q. The two trailing ones
  // are the hidden lengths of the Fortran character arguments, and the leading dimensions of vl
  // and vr must be at least 1 even though both go unused.
  dgeev_("N", "N", &n, q.data(), &n, wr.data(), wi.data(), &vl, &one, &vr, &one, work.data(),
         &lwork, &info, 1, 1);
  if (info != 0) return std::numeric_limits<double>::quiet_NaN();
  // LAPACK builds differ in the order they report eigenvalues; sorting makes "second" mean the
  // second largest real part everywhere.
  std::sort(wr.begin(), wr.end(), [](double a, double b) { return a > b; });
  return wr[1];
}

// ---- printing ---------------------------------------------------------------------------------

template <class T>
void HaralickFeatures<T>::ShowMatrices() const {
  std::ostream& out = std::cout;
  for (size_t v = 0; v < count; ++v) {
    out << "Cooccurrence matrix[" << v << "]: \n";
    // g2 runs down and g1 across, so each printed line is a column of the stored matrix.
    for (size_t g2 = 0; g2 < levels; ++g2) {
      for (size_t g1 = 0; g1 < levels; ++g1) out << "[" << std::setw(10) << P(v, g1, g2) << "]";
      out << "\n";
    }
    out << "\n";
  }
}

template <class T>
void HaralickFeatures<T>::ShowSeparationVectors() const {
  for (const Vector3d<int>& w : vectors) std::cout << "VECTOR: " << w << "\n";
  std::cout << "\n";
}

#define ORMO_INSTANTIATE_HARALICK_(T) template class HaralickFeatures<T>;
// The member templates are defined in this file, so a pixel type has to be in the
// ORMO_HARALICK_TYPES list for other files to link against it.
ORMO_HARALICK_TYPES(ORMO_INSTANTIATE_HARALICK_)
#undef ORMO_INSTANTIATE_HARALICK_

}  // namespace ormo
