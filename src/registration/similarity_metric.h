#pragma once
// Similarity metrics of translation-only registration: a fixed box of a reference image is
// compared with an equally sized box of a moving image at an integer shift. Compute returns a
// dissimilarity, smaller meaning a better match, so the minimisers look for its smallest value.
// Instances: P = float or double (arithmetic and logarithms in P) with T = unsigned char or
// unsigned short.
#include <cstddef>
#include <string>
#include <vector>

#include "image3d.h"
#include "vector3d.h"
#include "voxel_type_lists.h"

namespace ormo::Registration {

// A box of a reference image: voxels offset + (i, j, k) for 0 <= (i, j, k) < size.
class Region {
 public:
  Vector3d<size_t> offset;
  Vector3d<size_t> size;
};

// Root of the metrics. The metric keeps the address of the reference image, which must outlive
// it and stay unchanged while it is used. Throws InternalException "ISimilarityMetric: Invalid
// region." unless the region has no zero size and lies inside the reference image.
template <class P, class T>
class ISimilarityMetric {
 public:
  ISimilarityMetric(const Image3d<T>& reference, const Region& region);
  // The reference is kept: a temporary would be gone before the first Compute.
  ISimilarityMetric(const Image3d<T>&&, const Region&) = delete;
  virtual ~ISimilarityMetric() = default;

  // Dissimilarity of the reference region and the box of the moving image that starts at
  // region.offset - shift (the reference voxel at p meets the moving voxel at p - shift). Throws
  // InternalException "ISimilarityMetric: Shifted region lies outside the moving image." when
  // that box does not lie inside the moving image, and "ISimilarityMetric: Invalid region." when
  // the reference was resized so that the region no longer fits; nothing is read then.
  virtual P Compute(const Image3d<T>& moving, const Vector3d<int>& shift) = 0;
  virtual std::string GetName() const = 0;

 protected:
  ISimilarityMetric(const ISimilarityMetric&) = default;
  ISimilarityMetric& operator=(const ISimilarityMetric&) = default;

  // The first voxel of the moving box for shift, after checking that the box fits in moving.
  Vector3d<size_t> MovingStart(const Image3d<T>& moving, const Vector3d<int>& shift) const;
  // Number of voxels of the region.
  size_t RegionVoxels() const { return region.size.x * region.size.y * region.size.z; }

  const Image3d<T>* reference;
  Region region;
};

// Histogram-based metrics: every voxel value is its own bin, so every value of the reference
// region and of each compared moving box must be below levels. Compute returns
// -((H(ref) + H(moving)) - H(joint)), the negated mutual information. Throws InternalException
// "MutualInformation: Number of levels can not be zero." for levels 0 (after the region check),
// "MutualInformation: Not enough memory." when levels + levels^2 counters cannot be allocated,
// and "MutualInformation: Voxel value is not less than the number of levels." for a value of the
// reference region (at construction) or of the moving box (in Compute) outside the bins.
// Copies get histograms of their own.
template <class P, class T>
class IGenericMutualInformation : public ISimilarityMetric<P, T> {
 public:
  IGenericMutualInformation(const Image3d<T>& reference, const Region& region, size_t levels);
  IGenericMutualInformation(const Image3d<T>&&, const Region&, size_t) = delete;
  P Compute(const Image3d<T>& moving, const Vector3d<int>& shift) override;

 protected:
  // Entropy of the first count cells, probabilities relative to the region's voxel count.
  virtual P Entropy(size_t* histogram, size_t count) const = 0;
  // Fills the marginal histogram from the region-sized box at start in image; its entropy.
  P MarginalEntropy(const Image3d<T>& image, const Vector3d<size_t>& start);

  size_t levels;
  std::vector<size_t> histogram;
  std::vector<size_t> jointHistogram;
  P referenceEntropy = 0;
};

// Shannon entropies (natural logarithm): Compute is the negated mutual information in nats.
template <class P, class T>
class MutualInformation : public IGenericMutualInformation<P, T> {
 public:
  MutualInformation(const Image3d<T>& reference, const Region& region, size_t levels);
  MutualInformation(const Image3d<T>&&, const Region&, size_t) = delete;
  std::string GetName() const override;

 protected:
  P Entropy(size_t* histogram, size_t count) const override;
};

// Order-2 Renyi entropies, -ln(sum of p^2).
template <class P, class T>
class GeneralizedMutualInformation : public IGenericMutualInformation<P, T> {
 public:
  GeneralizedMutualInformation(const Image3d<T>& reference, const Region& region, size_t levels);
  GeneralizedMutualInformation(const Image3d<T>&&, const Region&, size_t) = delete;
  std::string GetName() const override;

 protected:
  P Entropy(size_t* histogram, size_t count) const override;
};

// Negated correlation coefficient of the two boxes: -1 for a positive linear relation, 1 for a
// negative one. A box of one value has zero variance and gives NaN.
template <class P, class T>
class NormalizedCorrelation : public ISimilarityMetric<P, T> {
 public:
  NormalizedCorrelation(const Image3d<T>& reference, const Region& region);
  NormalizedCorrelation(const Image3d<T>&&, const Region&) = delete;
  P Compute(const Image3d<T>& moving, const Vector3d<int>& shift) override;
  std::string GetName() const override;

 protected:
  // Mean of the region-sized box at start in image.
  P GetMeanValue(const Image3d<T>& image, const Vector3d<size_t>& start) const;

  P referenceMean = 0;
};

// The value types and voxel types of the metrics and minimisers.
#define ORMO_REGISTRATION_TYPES(M) ORMO_TYPE_PAIRS(M, ORMO_FLOAT_TYPES, ORMO_UNSIGNED_GREY_TYPES)

#define ORMO_EXTERN_SIMILARITY_METRIC_(P, T)                \
  extern template class ISimilarityMetric<P, T>;            \
  extern template class IGenericMutualInformation<P, T>;    \
  extern template class MutualInformation<P, T>;            \
  extern template class GeneralizedMutualInformation<P, T>; \
  extern template class NormalizedCorrelation<P, T>;
ORMO_REGISTRATION_TYPES(ORMO_EXTERN_SIMILARITY_METRIC_)
#undef ORMO_EXTERN_SIMILARITY_METRIC_

}  // namespace ormo::Registration
