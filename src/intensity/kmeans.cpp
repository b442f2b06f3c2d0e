#include "intensity/kmeans.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>
#include <valarray>

#include "intensity/histogram.h"
#include "intensity/threshold.h"

namespace ormo {

namespace {

// Class means of the current labels, one per entry of means: sums in double, since float sums
// over whole volumes lose the mean; a class without voxels gets NaN.
template <class T>
void ComputeClusterMeans(const Image3d<T>& in, const Image3d<unsigned char>& labels,
                         std::vector<float>& means) {
  std::vector<double> sums(means.size(), 0.0);
  std::vector<size_t> counts(means.size(), 0);
  const T* v = in.GetFirstVoxelAddr();
  const unsigned char* l = labels.GetFirstVoxelAddr();
  const size_t n = in.GetImageSize();
  for (size_t i = 0; i < n; ++i) {
    sums[l[i]] += static_cast<double>(static_cast<float>(v[i]));
    ++counts[l[i]];
  }
  for (size_t c = 0; c < means.size(); ++c)
    means[c] = counts[c] == 0 ? std::numeric_limits<float>::quiet_NaN()
                              : static_cast<float>(sums[c] / static_cast<double>(counts[c]));
}

// Classes of about N / k voxels each, cut at histogram bins: divider c is the bin at which the
// running count first reaches (c + 1) * (N / k), at most one divider per bin; dividers the scan
// does not reach stay 65535. A voxel gets the index of the first divider not below its value.
template <class T>
void CreateEqualMassClusters(const Image3d<T>& in, Image3d<unsigned char>& labels,
                             unsigned char k) {
  if constexpr (std::is_floating_point_v<T>) {
    throw InternalException("CreateEqualMassClusters not implemented for float images.");
  } else {
    std::vector<unsigned short> dividers(k - 1, 65535);
    std::valarray<unsigned long> hist;
    IntensityHist(in, hist);
    const size_t n = in.GetImageSize();
    const size_t q = n / k;
    const size_t limit = q * (k - 1);
    size_t sum = 0, next = 1;
    for (size_t bin = 0; bin < hist.size() && sum < limit; ++bin) {
      sum += hist[bin];
      if (sum >= q * next) dividers[next++ - 1] = static_cast<unsigned short>(bin);
    }
    const T* v = in.GetFirstVoxelAddr();
    unsigned char* l = labels.GetFirstVoxelAddr();
    for (size_t i = 0; i < n; ++i) {
      size_t c = 0;
      while (c < dividers.size() && dividers[c] < v[i]) ++c;
      l[i] = static_cast<unsigned char>(c);
    }
  }
}

// Multilevel Otsu classes of the whole histogram; false, with labels untouched, when the image
// holds fewer than k distinct values.
template <class T>
bool CreateOtsuClusters(const Image3d<T>& in, Image3d<unsigned char>& labels, unsigned char k) {
  if constexpr (std::is_floating_point_v<T>) {
    throw InternalException("CreateOtsuClusters not implemented for float images.");
  } else {
    std::valarray<unsigned long> hist;
    IntensityHist(in, hist);
    std::vector<int> thresholds;
    if (!ComputeMultilevelOtsuThresholds(hist, k, thresholds)) return false;
    MultilevelThreshold(in, labels, thresholds);
    return true;
  }
}

void CreateRandomClusters(Image3d<unsigned char>& labels, unsigned char k) {
  std::mt19937 engine(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  for (unsigned char& l : labels) l = static_cast<unsigned char>(engine() % k);
}

}  // namespace

template <class T>
bool kMeans(const Image3d<T>& in, Image3d<unsigned char>& labels, unsigned char k,
            InitClusterMethod method, int maxIterations, std::vector<float>* meansOut) {
  if (k == 0) throw InternalException("kMeans: The number of clusters must be at least 1.");
  const size_t n = in.GetImageSize();
  if (labels.GetImageSize() != n) {
    labels.MakeRoom(in.GetSize());
    labels.SetResolution(in.GetResolution());
    labels.SetOffset(in.GetOffset());
  }
  unsigned char* l = labels.GetFirstVoxelAddr();

  switch (method) {
    case InitRandom:
      CreateRandomClusters(labels, k);
      break;
    case InitEqualMass:
      CreateEqualMassClusters(in, labels, k);
      break;
    case InitModulo:
      for (size_t i = 0; i < n; ++i) l[i] = static_cast<unsigned char>(i % k);
      break;
    case InitKeep:
      for (size_t i = 0; i < n; ++i)
        if (l[i] >= k)
          throw InternalException("kMeans: A kept label is not below the number of clusters.");
      break;
    case InitOtsu:
      // Too few distinct values for k classes leave the labels as they were; still a result.
      CreateOtsuClusters(in, labels, k);
      return true;
    default:
      throw InternalException("unknown initialisation method in kMeans.");
  }

  std::vector<float> means(k);
  const T* v = in.GetFirstVoxelAddr();
  int limit = maxIterations;
  bool converged = false;
  for (;;) {
    ComputeClusterMeans(in, labels, means);
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(v[i]);
      unsigned char label = l[i];
      float best = std::fabs(means[label] - x);
      for (unsigned c = 0; c < k; ++c) {
        const float d = std::fabs(means[c] - x);
        if (d < best) {
          best = d;
          label = static_cast<unsigned char>(c);
        }
      }
      if (label != l[i]) {
        l[i] = label;
        changed = true;
      }
    }
    if (!changed) {
      converged = true;
      break;
    }
    if (limit == 0) break;
    if (limit > 0) --limit;
  }
  if (meansOut) *meansOut = means;
  return converged;
}

#define ORMO_KMEANS_(T)                                                                      \
  template bool kMeans<T>(const Image3d<T>&, Image3d<unsigned char>&, unsigned char,         \
                          InitClusterMethod, int, std::vector<float>*);
ORMO_GREY_TYPES(ORMO_KMEANS_)
#undef ORMO_KMEANS_

}  // namespace ormo
