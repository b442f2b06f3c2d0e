#pragma once
// Haralick texture features of a grey-level image from its grey-level co-occurrence matrices,
// one matrix per separation vector. The matrices are not made symmetric: only the pair
// (p, p + vector) is counted. Entropies use base-10 logarithms.
#include <cstddef>
#include <vector>

#include "image3d.h"
#include "vector3d.h"
#include "voi.h"
#include "voxel_type_lists.h"

namespace ormo {

enum ListOfHaralickFeatures : int {
  Entropy = 0,
  TextureContrast = 1,  // sum |g1 - g2| P
  TextureCorrelation = 2,
  TextureHomogeneity = 3,       // sum P / (1 + |g1 - g2|)
  InverseDifferenceMoment = 4,  // sum over g1 != g2 of P / |g1 - g2|
  MaximumProbability = 5,
  UniformityOfEnergy = 6,  // sum P^2
  Contrast = 7,            // sum (g1 - g2)^2 P
  SumAverage = 8,
  SumEntropy = 9,
  DifferenceEntropy = 10,
  Variance = 11,  // variance of the first level only
  InfMeasureOfCorrelationA = 12,
  InfMeasureOfCorrelationB = 13,
  MaximalCorrelationCoefficient = 14
};

// The constructor does all the work: it copies the image; resamples the copy to cubic voxels of
// the finest edge (Lanczos, a = 3) when the resolution differs between axes, writing
// "Resampling required."; quantises it to `levels` grey levels, value g becoming
// floor(g * levels / (M + 1)) with M the largest value of T (fullRange) or of the image, levels 0
// standing for M + 1; crops it to voi unless all sizes of voi are 0 (voxels after resampling);
// and counts one normalised co-occurrence matrix per separation vector over the positions p with
// p and p + vector both inside. It writes progress lines to standard output.
// Errors are thrown as C strings (const char*): levels above the largest value of T ("...
// a strange value of quantization constant."), a vector longer than the image on some axis
// ("... Bad separation vector size!"), a null vector array with a non-zero count. Levels whose
// matrices cannot fit into the available memory throw InternalException before allocating.
// A vector that yields no pair gives a matrix of NaN and NaN features. The vectors are copied.
// T = unsigned char, unsigned short.
template <class T>
class HaralickFeatures {
 public:
  HaralickFeatures(const Image3d<T>& image, const Vector3d<int>& vector, size_t levels,
                   VOI<T_pair<int, size_t>> voi, bool fullRange);
  HaralickFeatures(const Image3d<T>& image, const Vector3d<int>* vectors, size_t count,
                   size_t levels, VOI<T_pair<int, size_t>> voi, bool fullRange);

  // The feature for separation vector v (0-based). Throws the C string
  // "HaralickFeatures::GetFeature() ... Unknow Haralick feature." for a feature outside 0..14 and
  // "HaralickFeatures::GetFeature() ... Bad separation vector index." for v >= the vector count.
  // MaximalCorrelationCoefficient is the second largest real part of the eigenvalues of
  // Q(j, k) = sum_l P(j, l) P(l, k) / (p_x(j) p_y(k)) (0 where the denominator is 0), no square
  // root taken; NaN for fewer than 2 levels, for a vector that pairs no voxel (without calling
  // the eigenvalue solver) or when the solver fails.
  double GetFeature(ListOfHaralickFeatures feature, size_t v) const;
  // The feature averaged over all vectors (NaN with no vector).
  double GetMeanFeature(ListOfHaralickFeatures feature) const;

  // Every matrix, one line per column g2 holding the rows g1 in width 10.
  void ShowMatrices() const;
  void ShowSeparationVectors() const;

 private:
  void Build(const Image3d<T>& img, const VOI<T_pair<int, size_t>>& voi);
  void TestInputs() const;
  void MemoryAllocation();
  void ImagePreprocessing(const VOI<T_pair<int, size_t>>& voi);
  void MathPreprocessing();
  void CreateCoocMatrix(size_t v, const Image3d<T>& image);
  void PrecalculateStatistics(size_t v);

  double P(size_t v, size_t g1, size_t g2) const { return matrices[v][g1 * levels + g2]; }
  // Marginals with a 1-based argument k standing for the zero-based quantity k - 1.
  double c_x(size_t v, size_t k) const;
  double c_y(size_t v, size_t k) const;
  double c_x_plus_y(size_t v, size_t k) const;
  double c_x_minus_y(size_t v, size_t k) const;
  // All values of a marginal at once, zero-based, each summed in the same order as above.
  std::vector<double> RowSums(size_t v) const;
  std::vector<double> ColumnSums(size_t v) const;
  std::vector<double> SumDistribution(size_t v) const;
  std::vector<double> DifferenceDistribution(size_t v) const;
  // sum of f(g1, g2, P(g1, g2)), g1 outer and g2 inner, in double.
  template <class F>
  double SumOver(size_t v, F f) const;
  template <class Bin>
  std::vector<double> Distribution(size_t v, size_t bins, Bin bin) const;

  double GetEntropy(size_t v) const;
  double GetTextureContrast(size_t v) const;
  double GetTextureCorrelation(size_t v) const;
  double GetTextureHomogeneity(size_t v) const;
  double GetInverseDifferenceMoment(size_t v) const;
  double GetMaximumProbability(size_t v) const;
  double GetUniformityOfEnergy(size_t v) const;
  double GetContrast(size_t v) const;
  double GetSumAverage(size_t v) const;
  double GetSumEntropy(size_t v) const;
  double GetDifferenceEntropy(size_t v) const;
  double GetVariance(size_t v) const;
  double GetInfMeasureOfCorrelationA(size_t v) const;
  double GetInfMeasureOfCorrelationB(size_t v) const;
  double GetMaximalCorrelationCoefficient(size_t v) const;

  Image3d<T> image;
  std::vector<Vector3d<int>> vectors;
  size_t count;
  size_t levels;
  bool fullRange;
  std::vector<std::vector<double>> matrices;  // matrix v: row g1, column g2 at g1 * levels + g2
  std::vector<double> mu_x, mu_y, sigma2_x, sigma2_y, HXY, HX, HY, HXY1, HXY2;
};

#define ORMO_HARALICK_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M)
#define ORMO_EXTERN_HARALICK_(T) extern template class HaralickFeatures<T>;
ORMO_HARALICK_TYPES(ORMO_EXTERN_HARALICK_)
#undef ORMO_EXTERN_HARALICK_

}  // namespace ormo
