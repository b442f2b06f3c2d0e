#pragma once
// Thresholding: marking the voxels of an image by whether their value lies in a closed interval,
// by a threshold that a finder picks from the histogram (for the whole image or per block),
// multilevel Otsu classes, and two-means segmentation. Every routine keeps its state in locals,
// so calls on different images may run at the same time.
#include <cstddef>
#include <valarray>
#include <vector>

#include "image3d.h"
#include "voi.h"

namespace ormo {

// ---- fixed bounds ----------------------------------------------------------------------------
// Both bounds are inclusive; lower > upper marks every voxel outside. A NaN voxel is outside.

// In place: a voxel v with lower <= v <= upper becomes inside, any other voxel outside (note the
// order: outside first). T = unsigned char, unsigned short, float, size_t.
template <class T>
void Threshold(Image3d<T>& image, T lower, T upper, T outside, T inside);

// Into out, sized and described from in: the largest value of OT inside the interval; outside
// it the smallest positive normalised value for a floating OT (1.17549435e-38 for float, not 0),
// 0 (false) for the others. Pairs (IT, OT): (unsigned char, unsigned char), (unsigned char, bool),
// (unsigned short, unsigned short), (unsigned short, size_t), (unsigned short, bool),
// (float, float), (float, bool), (double, bool), (size_t, bool).
template <class IT, class OT>
void Threshold(const Image3d<IT>& in, Image3d<OT>& out, IT lower, IT upper);

// ---- threshold finders -----------------------------------------------------------------------
// Strategy objects that pick one threshold from the histogram of a box of an image. Plain
// copyable values, T = unsigned char, unsigned short.

template <class T>
class HistFinder {
 public:
  // 0: no smoothing; 1: the three-bin mean; w >= 2: the box mean of half-width w (SmoothHist).
  size_t smoothing;
  // Whether the count of the most populated bin of the raw histogram is set to 0 first.
  bool zero_peak;

  HistFinder(size_t smoothing = 1, bool zero_peak = false);
  HistFinder(const HistFinder& other);
  HistFinder& operator=(const HistFinder& other);

  // The threshold for a prepared histogram; the result always lies in [0, largest T].
  virtual T AnalyzeHist(const std::valarray<unsigned long>& hist) const = 0;
  virtual ~HistFinder();

  // The threshold of the voxels of img inside voi (in voxels): their histogram, one bin per
  // value of T, prepared by zero_peak and smoothing, then AnalyzeHist. A voi reaching outside
  // img throws InternalException; an empty voi gives an all-zero histogram.
  T find(const Image3d<T>& img, const VOI<T_pair<size_t, size_t>>& voi) const;
};

// The peak (first highest bin) plus trunc(k * spread), the spread being the root-mean-square
// distance of the counts from the peak (0 for a histogram without counts). A result beyond
// [0, largest T] is clamped; a product k * spread that is NaN adds nothing.
template <class T>
class MaxPlusKDeltaFinder : public HistFinder<T> {
 public:
  double k;

  MaxPlusKDeltaFinder(double k = 0.0, size_t smoothing = 1, bool zero_peak = false);
  MaxPlusKDeltaFinder(const MaxPlusKDeltaFinder& other);
  MaxPlusKDeltaFinder& operator=(const MaxPlusKDeltaFinder& other);
  ~MaxPlusKDeltaFinder() override;

  T AnalyzeHist(const std::valarray<unsigned long>& hist) const override;
};

// FindOtsuThreshold of the histogram (0 for a histogram without counts), clamped to largest T.
template <class T>
class OtsuThresholdFinder : public HistFinder<T> {
 public:
  OtsuThresholdFinder(size_t smoothing = 1, bool zero_peak = false);
  OtsuThresholdFinder(const OtsuThresholdFinder& other);
  OtsuThresholdFinder& operator=(const OtsuThresholdFinder& other);
  ~OtsuThresholdFinder() override;

  T AnalyzeHist(const std::valarray<unsigned long>& hist) const override;
};

// FindUnimodalThreshold of the histogram, clamped to largest T.
template <class T>
class UnimodalThresholdFinder : public HistFinder<T> {
 public:
  UnimodalThresholdFinder(size_t smoothing = 1, bool zero_peak = false);
  UnimodalThresholdFinder(const UnimodalThresholdFinder& other);
  UnimodalThresholdFinder& operator=(const UnimodalThresholdFinder& other);
  ~UnimodalThresholdFinder() override;

  T AnalyzeHist(const std::valarray<unsigned long>& hist) const override;
};

extern template class HistFinder<unsigned char>;
extern template class HistFinder<unsigned short>;
extern template class MaxPlusKDeltaFinder<unsigned char>;
extern template class MaxPlusKDeltaFinder<unsigned short>;
extern template class OtsuThresholdFinder<unsigned char>;
extern template class OtsuThresholdFinder<unsigned short>;
extern template class UnimodalThresholdFinder<unsigned char>;
extern template class UnimodalThresholdFinder<unsigned short>;

// The finder's threshold t for the whole image, then Threshold<T, bool>(in, out, t, largest T):
// out is sized and described from in and true exactly where the voxel is at least t.
// OT = bool; Finder = any of the three finders of T (unsigned char, unsigned short).
template <class T, class OT, class Finder>
void Threshold(const Image3d<T>& in, Image3d<OT>& out, const Finder& finder);

// ---- block-local thresholding -------------------------------------------------------------

// Division points of an axis of length voxels cut into count blocks: count + 2 entries,
// d[i] = floor(length * i / count) for i = 0..count and d[count + 1] = length; block i covers
// [d[i], d[i+1]). A count of 0 throws InternalException.
void InitDivisionPoints(std::vector<size_t>& points, size_t length, size_t count);

// Division points to interpolation nodes: points[n] = floor((points[n] + points[n-1]) / 2) for
// n from the last index down to 1 (so each uses the old points[n-1]); points[0] stays.
void RecomputeDivisionPoints(std::vector<size_t>& points);

// Cuts in into blocks_x * blocks_y * blocks_z blocks, asks finder for one threshold per block,
// interpolates the thresholds trilinearly (in integers, truncated) between the block centres
// and marks a voxel with the largest value of OT (255, true) when it is strictly above its
// threshold, else with 0 (false). Before the first and after the last block centre of an axis
// the threshold is constant along it. Prints the interpolation nodes and the table of block
// thresholds (border copies included) to standard output on every call. out takes the size,
// offset and resolution of in; its description is left as it was. A block count of 0 throws
// InternalException before anything is written. More blocks than voxels on an axis give empty
// blocks, which do not affect the result.
// (IT, OT) = (unsigned char, unsigned char), (unsigned char, bool), (unsigned short, bool);
// Finder = any of the three finders of IT.
template <class IT, class OT, class Finder>
void LocalThreshold(const Image3d<IT>& in, Image3d<OT>& out, size_t blocks_x, size_t blocks_y,
                    size_t blocks_z, const Finder& finder);

// ---- multilevel Otsu ----------------------------------------------------------------------------

// The levels - 1 thresholds that maximise Otsu's criterion (the sum over the classes of
// probability times squared mean, in single precision), searching every split of the non-empty
// bins exhaustively; of equal scores the lexicographically first split wins. On success result
// holds levels - 1 ascending grey levels, element k the highest level of class k (class k takes
// result[k-1] < v <= result[k]), and true is returned. Fewer non-empty bins than levels returns
// false with result untouched. levels < 2 throws InternalException. The cost grows with
// C(n - 1, levels - 1) for n non-empty bins.
bool ComputeMultilevelOtsuThresholds(const std::valarray<unsigned long>& hist, size_t levels,
                                     std::vector<int>& result);

// Internal to the library (k-means). Every voxel of out gets the index of the first threshold
// that is not below its value, or the number of thresholds (at most 255) when all are below.
// out takes the size, resolution and offset of in; its description is left as it was.
// IT = unsigned char, unsigned short.
template <class IT>
void MultilevelThreshold(const Image3d<IT>& in, Image3d<unsigned char>& out,
                         const std::vector<int>& thresholds);

// ---- two-means segmentation ------------------------------------------------------------------

// Gibou-Fedkiw two-means iteration. The first class starts at the image maximum, the second at
// its minimum; each pass puts a voxel v in the first class (true) when
// lambda1 * (v - c1)^2 - lambda2 * (v - c2)^2 < 0 for the means c1, c2 the pass started from, in
// the second (false) otherwise (ties included), and recomputes both means (sums in double; a
// class without voxels gets the mean 0). Stops when a pass leaves both means unchanged or after
// iterations passes. out is sized and described from in and holds the last classification; c1
// and c2 receive the means computed from it (their incoming values are ignored). When no pass
// runs (iterations 0, or minimum and maximum both 0) out is all false and c1, c2 are the
// maximum and minimum. An empty input throws InternalException.
// (IT, PT) = (unsigned char, float), (unsigned char, double), (unsigned short, float),
// (unsigned short, double), (float, float), (double, double); OT = bool.
template <class IT, class OT, class PT>
void GibouFedkiw(const Image3d<IT>& in, Image3d<OT>& out, PT lambda1, PT lambda2, PT& c1, PT& c2,
                 size_t iterations);

}  // namespace ormo
