/*
 * Scores how well a fixed box of a reference image matches a shifted box of a moving image, by
 * entropy or by correlation. The constructors check the region and compute the reference's own
 * part once, its entropy or its mean. Compute then takes the checked start of the moving box from
 * MovingStart and walks both boxes in step. The histogram metrics share one Compute and differ in
 * the virtual Entropy. That Compute overwrites histograms held in the object, so two threads must
 * not call it on the same object at once.
 */
#include "registration/similarity_metric.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "exceptions.h"

namespace ormo::Registration {

namespace {

const char* const kInvalidRegion = "ISimilarityMetric: Invalid region.";
const char* const kOutside = "ISimilarityMetric: Shifted region lies outside the moving image.";
const char* const kZeroLevels = "MutualInformation: Number of levels can not be zero.";
const char* const kNoMemory = "MutualInformation: Not enough memory.";
const char* const kValueTooLarge =
    "MutualInformation: Voxel value is not less than the number of levels.";

// Whether a box of size voxels starting at start fits into an axis of dim voxels, without wrap.
bool FitsAxis(size_t start, size_t size, size_t dim) { return start <= dim && size <= dim - start; }

// A box of an image walked with one pointer: rows of size.x voxels, then the row and plane skips.
template <class T>
struct BoxCursor {
  // The subtractions are unsigned, so the box must already have been checked against the image.
  // For a 10 x 8 plane and a 4 x 3 box, rowSkip is 6 and planeSkip is 10 * 5 = 50: three rows of
  // 10 voxels plus 50 make the 80 voxels of one plane.
  BoxCursor(const Image3d<T>& image, const Vector3d<size_t>& start, const Vector3d<size_t>& size)
      : ptr(image.GetFirstVoxelAddr() + image.GetIndex(start)),
        rowSkip(image.GetSizeX() - size.x),
        planeSkip(image.GetSizeX() * (image.GetSizeY() - size.y)) {}
  // The walkers take their cursors by value, so advancing this pointer does not move the caller's
  // cursor.
  const T* ptr;
  size_t rowSkip, planeSkip;
};

// Calls f(a, b) for the voxel pairs of two equally sized boxes, x fastest, then y, then z.
template <class T, class F>
void WalkPair(BoxCursor<T> a, BoxCursor<T> b, const Vector3d<size_t>& size, F&& f) {
  // Each cursor has its own skips, so the two images may differ in dimensions as long as the boxes
  // are of equal size.
  for (size_t z = 0; z < size.z; ++z) {
    for (size_t y = 0; y < size.y; ++y) {
      for (size_t x = 0; x < size.x; ++x) f(*a.ptr++, *b.ptr++);
      a.ptr += a.rowSkip;
      b.ptr += b.rowSkip;
    }
    a.ptr += a.planeSkip;
    b.ptr += b.planeSkip;
  }
}

// Calls f(v) for the voxels of one box in the same order.
template <class T, class F>
void WalkBox(BoxCursor<T> a, const Vector3d<size_t>& size, F&& f) {
  for (size_t z = 0; z < size.z; ++z) {
    for (size_t y = 0; y < size.y; ++y) {
      for (size_t x = 0; x < size.x; ++x) f(*a.ptr++);
      a.ptr += a.rowSkip;
    }
    a.ptr += a.planeSkip;
  }
}

}  // namespace

// ---- ISimilarityMetric ------------------------------------------------------------------------

template <class P, class T>
ISimilarityMetric<P, T>::ISimilarityMetric(const Image3d<T>& reference_, const Region& region_)
    : reference(&reference_), region(region_) {
  const Vector3d<size_t>& dim = reference_.GetSize();
  const Vector3d<size_t>& o = region.offset;
  const Vector3d<size_t>& s = region.size;
  // Zero sizes need their own test because FitsAxis accepts an empty box. An empty region would
  // make the voxel count 0, and the entropies and means divide by it.
  if (s.x == 0 || s.y == 0 || s.z == 0 || !FitsAxis(o.x, s.x, dim.x) ||
      !FitsAxis(o.y, s.y, dim.y) || !FitsAxis(o.z, s.z, dim.z))
    throw InternalException(kInvalidRegion);
}

// The shift is subtracted: a region offset of 10 and a shift of 3 put the moving box at 7. Callers
// build a BoxCursor from the result without further checks.
template <class P, class T>
Vector3d<size_t> ISimilarityMetric<P, T>::MovingStart(const Image3d<T>& moving,
                                                      const Vector3d<int>& shift) const {
  // A reference resized since construction would be read outside its voxels.
  const Vector3d<size_t>& ref = reference->GetSize();
  if (!FitsAxis(region.offset.x, region.size.x, ref.x) ||
      !FitsAxis(region.offset.y, region.size.y, ref.y) ||
      !FitsAxis(region.offset.z, region.size.z, ref.z))
    throw InternalException(kInvalidRegion);
  // In 64 bits so that no shift can overflow the subtraction.
  const std::int64_t sx = std::int64_t(region.offset.x) - shift.x;
  const std::int64_t sy = std::int64_t(region.offset.y) - shift.y;
  const std::int64_t sz = std::int64_t(region.offset.z) - shift.z;
  // This has to come before the conversion to size_t, which would turn a negative start into a
  // huge one. Offset 5 with shift 7 gives -2 and is rejected here.
  if (sx < 0 || sy < 0 || sz < 0) throw InternalException(kOutside);
  const Vector3d<size_t> start{size_t(sx), size_t(sy), size_t(sz)};
  const Vector3d<size_t>& dim = moving.GetSize();
  if (!FitsAxis(start.x, region.size.x, dim.x) || !FitsAxis(start.y, region.size.y, dim.y) ||
      !FitsAxis(start.z, region.size.z, dim.z))
    throw InternalException(kOutside);
  return start;
}

// ---- IGenericMutualInformation ----------------------------------------------------------------

template <class P, class T>
IGenericMutualInformation<P, T>::IGenericMutualInformation(const Image3d<T>& reference_,
                                                           const Region& region_, size_t levels_)
    : ISimilarityMetric<P, T>(reference_, region_), levels(levels_) {
  // Must come first, since the next test divides by levels.
  if (levels == 0) throw InternalException(kZeroLevels);
  // levels^2 counters must be countable and addressable before anything is requested.
  if (levels > jointHistogram.max_size() / levels) throw InternalException(kNoMemory);
  // The sizes are set once here. Later calls only refill the vectors, so comparing another shift
  // allocates no histogram memory.
  try {
    histogram.resize(levels);
    jointHistogram.resize(levels * levels);
  } catch (const std::bad_alloc&) {
    throw InternalException(kNoMemory);
  } catch (const std::length_error&) {
    throw InternalException(kNoMemory);
  }
}

// Uses the same histogram that Compute fills for the moving box, so its content does not outlast
// the next Compute; only the returned entropy is kept.
template <class P, class T>
P IGenericMutualInformation<P, T>::MarginalEntropy(const Image3d<T>& image,
                                                   const Vector3d<size_t>& start) {
  std::fill(histogram.begin(), histogram.end(), size_t(0));
  size_t* h = histogram.data();
  const size_t n = levels;
  WalkBox(BoxCursor<T>(image, start, this->region.size), this->region.size, [h, n](T v) {
    // The value is used directly as an index, so it is tested before the increment. After a throw
    // the histogram is left partly filled, and the next use clears it first.
    if (size_t(v) >= n) throw InternalException(kValueTooLarge);
    ++h[v];
  });
  return Entropy(h, levels);
}

template <class P, class T>
P IGenericMutualInformation<P, T>::Compute(const Image3d<T>& moving, const Vector3d<int>& shift) {
  const Vector3d<size_t> start = this->MovingStart(moving, shift);
  std::fill(histogram.begin(), histogram.end(), size_t(0));
  // Clearing and scanning the joint histogram takes levels squared steps however small the region
  // is: 65536 cells for 256 levels.
  std::fill(jointHistogram.begin(), jointHistogram.end(), size_t(0));
  size_t* h = histogram.data();
  size_t* j = jointHistogram.data();
  const size_t n = levels;
  // The reference passed this test at construction; testing it again costs little and keeps a
  // reference changed since then inside the joint histogram.
  WalkPair(BoxCursor<T>(*this->reference, this->region.offset, this->region.size),
           BoxCursor<T>(moving, start, this->region.size), this->region.size, [h, j, n](T r, T m) {
             if (size_t(m) >= n || size_t(r) >= n) throw InternalException(kValueTooLarge);
             ++h[m];
             // The reference value selects the row and the moving value the column. With n = 256,
             // r = 2 and m = 5 the cell is 517.
             ++j[size_t(r) * n + m];
           });
  const P hm = Entropy(h, levels);
  const P hj = Entropy(j, levels * levels);
  // For identical boxes the joint entropy equals each marginal one, so with an entropy of 1.5 the
  // result is -((1.5 + 1.5) - 1.5) = -1.5.
  return -((referenceEntropy + hm) - hj);
}

// ---- MutualInformation and GeneralizedMutualInformation ---------------------------------------

template <class P, class T>
MutualInformation<P, T>::MutualInformation(const Image3d<T>& reference_, const Region& region_,
                                           size_t levels_)
    : IGenericMutualInformation<P, T>(reference_, region_, levels_) {
  // Here the object is a MutualInformation, so the Shannon entropy is the one called.
  this->referenceEntropy = this->MarginalEntropy(reference_, region_.offset);
}

template <class P, class T>
std::string MutualInformation<P, T>::GetName() const {
  return "Mutual information";
}

template <class P, class T>
P MutualInformation<P, T>::Entropy(size_t* h, size_t count) const {
  const P n = P(this->RegionVoxels());
  P entropy = 0;
  for (size_t i = 0; i < count; ++i) {
    // An empty bin would contribute 0 * log(0), which is NaN and would spoil the whole sum; its
    // limit is 0.
    if (h[i] == 0) continue;
    const P p = P(h[i]) / n;
    entropy -= p * std::log(p);
  }
  return entropy;
}

template <class P, class T>
GeneralizedMutualInformation<P, T>::GeneralizedMutualInformation(const Image3d<T>& reference_,
                                                                 const Region& region_,
                                                                 size_t levels_)
    : IGenericMutualInformation<P, T>(reference_, region_, levels_) {
  // The base constructor could not do this, because Entropy is still pure virtual while it runs.
  this->referenceEntropy = this->MarginalEntropy(reference_, region_.offset);
}

template <class P, class T>
std::string GeneralizedMutualInformation<P, T>::GetName() const {
  return "Generalized mutual information";
}

template <class P, class T>
P GeneralizedMutualInformation<P, T>::Entropy(size_t* h, size_t count) const {
  const P n = P(this->RegionVoxels());
  P sum = 0;
  // Empty bins need no test, as they add 0 and the logarithm is taken once, of the sum. Two bins
  // holding half the voxels each give 0.25 + 0.25 = 0.5 and an entropy of 0.693.
  for (size_t i = 0; i < count; ++i) {
    const P p = P(h[i]) / n;
    sum += p * p;
  }
  return -std::log(sum);
}

// ---- NormalizedCorrelation --------------------------------------------------------------------

template <class P, class T>
NormalizedCorrelation<P, T>::NormalizedCorrelation(const Image3d<T>& reference_,
                                                   const Region& region_)
    : ISimilarityMetric<P, T>(reference_, region_) {
  referenceMean = GetMeanValue(reference_, region_.offset);
}

template <class P, class T>
P NormalizedCorrelation<P, T>::GetMeanValue(const Image3d<T>& image,
                                            const Vector3d<size_t>& start) const {
  P sum = 0;
  WalkBox(BoxCursor<T>(image, start, this->region.size), this->region.size,
          [&sum](T v) { sum += P(v); });
  return sum / P(this->RegionVoxels());
}

template <class P, class T>
P NormalizedCorrelation<P, T>::Compute(const Image3d<T>& moving, const Vector3d<int>& shift) {
  const Vector3d<size_t> start = this->MovingStart(moving, shift);
  // The moving box is walked twice per call, since its mean must be known before the deviations
  // are summed.
  const P movingMean = GetMeanValue(moving, start);
  const P refMean = referenceMean;
  P sxy = 0, sxx = 0, syy = 0;
  WalkPair(BoxCursor<T>(*this->reference, this->region.offset, this->region.size),
           BoxCursor<T>(moving, start, this->region.size), this->region.size, [&](T r, T m) {
             const P a = P(r) - refMean;
             const P b = P(m) - movingMean;
             sxy += a * b;
             sxx += a * a;
             syy += b * b;
           });
  // Scale and offset cancel out. If the moving values are twice the reference values, sxy = 2 sxx
  // and syy = 4 sxx, which gives -1.
  return -(sxy / std::sqrt(sxx * syy));
}

template <class P, class T>
std::string NormalizedCorrelation<P, T>::GetName() const {
  return "Normalized cross-correlation.";
}

// The header declares the same instantiations extern, so other sources link to the ones made here.
// A new metric class needs an entry in both macros.
#define ORMO_INST_SIMILARITY_METRIC_(P, T)           \
  template class ISimilarityMetric<P, T>;            \
  template class IGenericMutualInformation<P, T>;    \
  template class MutualInformation<P, T>;            \
  template class GeneralizedMutualInformation<P, T>; \
  template class NormalizedCorrelation<P, T>;
ORMO_REGISTRATION_TYPES(ORMO_INST_SIMILARITY_METRIC_)

}  // namespace ormo::Registration
