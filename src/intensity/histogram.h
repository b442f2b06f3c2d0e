#pragma once
// Intensity histograms of images, their analysis, and the thresholds and grey-level maps derived
// from them. A histogram is a std::valarray<unsigned long> of 64-bit counts in which bin i counts
// the voxels of value i. Every routine keeps its state in locals, so calls on different images
// may run at the same time.
#include <cstddef>
#include <valarray>
#include <vector>

#include "image3d.h"

namespace ormo {

// ---- intensity histograms ------------------------------------------------------------------
// Every form that counts first resizes hist to its bin count with all bins 0; refused calls
// throw InternalException and leave hist untouched, except where said otherwise below.

// Counts every voxel: 256 bins for unsigned char, 65536 for unsigned short, 2 for bool.
template <class T>
void IntensityHist(const Image3d<T>& image, std::valarray<unsigned long>& hist);

// Counts the voxels that slice selects in the image's storage: start is a linear voxel index,
// lengths and strides are read innermost first (as VOItoGslice builds them), 1 to 3 entries.
// int and size_t images are refused with "Histogram: Incompatible input type" (no bin per value
// can exist for them). A slice reaching outside the image is refused with hist untouched; a
// slice with 0 or more than 3 entries is refused with "IntesityHist: gslice size is too big"
// after hist has already been reset (the type's bin count, all 0).
template <class T>
void IntensityHist(const Image3d<T>& image, std::valarray<unsigned long>& hist,
                   const std::gslice& slice);

// Counts the voxels whose mask voxel is non-zero. The mask is walked by linear index and must
// hold at least as many voxels as the image.
template <class T, class M>
void IntensityHist(const Image3d<T>& image, std::valarray<unsigned long>& hist,
                   const Image3d<M>& mask);

// 256 bins of one channel (0 red, 1 green, 2 blue); any other channel leaves 256 zero bins.
void IntensityHist(const Image3d<RGB_generic<unsigned char>>& image,
                   std::valarray<unsigned long>& hist, int channel);

// bins == 256: the image is rescaled from its range to 0..255 and counted per grey value; the
// width is not used. Otherwise bins bins, voxel v in bin trunc(v / width + 0.5) when that lies in
// 0..bins-1 (values from -1.5 to 0.5 widths, exclusive, land in bin 0), else not counted; NaN is
// never counted. A width of 0 is refused.
void IntensityHist(const Image3d<float>& image, std::valarray<unsigned long>& hist, size_t bins,
                   size_t width);

// The selected voxels after rescaling the whole image to 0..255 (the grey scale spans the range
// of the whole image, not of the slice); otherwise as the unsigned char slice form.
void IntensityHist(const Image3d<float>& image, std::valarray<unsigned long>& hist,
                   const std::gslice& slice);

// Refused: no histogram exists for these voxel types.
void IntensityHist(const Image3d<double>& image, std::valarray<unsigned long>& hist, size_t bins,
                   size_t width);
void IntensityHist(const Image3d<double>& image, std::valarray<unsigned long>& hist,
                   const std::gslice& slice);
void IntensityHist(const Image3d<Vector3d<float>>& image, std::valarray<unsigned long>& hist,
                   const std::gslice& slice);
void IntensityHist(const Image3d<Vector3d<double>>& image, std::valarray<unsigned long>& hist,
                   const std::gslice& slice);

// ---- histogram analysis ----------------------------------------------------------------------
// None of these checks its arguments beyond the marker size of the reconstructions; `out` is a
// different object from `in`.

// Peak-and-valley summary of a histogram; all fields are bins, 0 where there is nothing.
struct HistInfo {
  size_t mainPeak;
  size_t mainSpread;
  size_t secondPeak;
  size_t secondSpread;
  size_t valley;

  HistInfo();
  HistInfo(const HistInfo&) = default;
  HistInfo& operator=(const HistInfo& other);
};

// The main peak is the highest bin of the three-bin sums; its spread is the standard deviation
// of its left flank mirrored to the right (0 when the flank is empty). The second peak is
// searched from mainPeak + 2 * mainSpread on with a moving window; the valley is the lowest
// three-bin sum between the peaks, then moved toward the main peak when valleyFactor > 1 (the
// first bin below valleyFactor times the valley's sum) or toward the second peak when it is < 1.
void ComputeHistInfo(const std::valarray<unsigned long>& hist, HistInfo& info,
                     double valleyFactor);

// Three-bin mean (two bins at the ends), truncated; fewer than 2 bins are copied.
void SmoothHist(const std::valarray<unsigned long>& in, std::valarray<unsigned long>& out);
// Mean over the 2 * halfWidth + 1 bins around each bin, the window shrinking at the ends,
// truncated; a histogram of fewer than 2 * halfWidth bins is copied.
void SmoothHist(const std::valarray<unsigned long>& in, std::valarray<unsigned long>& out,
                size_t halfWidth);

// Running sums of in; returns the total count (0 for no bins).
unsigned long CumulativeHistogram(const std::valarray<unsigned long>& in,
                                  std::valarray<unsigned long>& out);

// Geodesic reconstruction of marker under mask (by dilation) or over it (by erosion), in place.
// The marker must have the mask's size.
void RecDilHist(const std::valarray<unsigned long>& mask, std::valarray<unsigned long>& marker);
void RecEroHist(const std::valarray<unsigned long>& mask, std::valarray<unsigned long>& marker);

// The dynamic of every regional maximum of in (its height above the highest saddle toward a
// higher maximum, or above the lowest count when none is higher), 0 at every other bin. Every
// bin of a plateau maximum gets the same dynamic.
void DynMax(const std::valarray<unsigned long>& in, std::valarray<unsigned long>& out);

// ---- thresholds and level maps -----------------------------------------------------------------
// Thresholds are bin indexes.

// First bin holding the largest count; 0 for no bins. Internal to the library.
__attribute__((visibility("hidden"))) inline size_t FindMaxBin(
    const std::valarray<unsigned long>& hist) {
  size_t best = 0;
  for (size_t i = 1; i < hist.size(); ++i)
    if (hist[i] > hist[best]) best = i;
  return best;
}

// Triangle rule on the tail above the peak: the bin farthest from the line through the peak and
// the last non-empty bin (single precision; ties keep the lowest bin).
size_t FindUnimodalThreshold(const std::valarray<unsigned long>& hist);

// Otsu's between-class variance: the last bin of the lower class of the best split. A histogram
// without counts gives 0.
size_t OldFindOtsuThreshold(const std::valarray<unsigned long>& hist);

// Otsu's between-class variance: the first bin of the upper class of the best split (one more
// than OldFindOtsuThreshold); ties keep the lowest threshold. No bins throws "Empty histogram!";
// a histogram without counts gives 0.
size_t FindOtsuThreshold(const std::valarray<unsigned long>& hist);

// Intermeans rule with classes [0, t) and [t, n): the first bin of the upper class. startMode 1
// starts from the mean bin, 2 from the middle of the non-empty range, anything else from n / 2.
// Stops after at most n iterations, so a threshold alternating between two bins ends.
size_t FindIsoDataThreshold(const std::valarray<unsigned long>& hist, int startMode);

// Map of n entries stretching the run of non-empty bins from peak + offset (clamped into the
// map) to the first empty bin above the peak over 0..n-1: 0 below it, n-1 from that empty bin on.
template <class T>
void MapLevels(const std::valarray<unsigned long>& hist, std::vector<T>& map, int offset);

// Map of n entries stretching the bins between the per-mille cuts at both ends over 0..n-1.
template <class T>
void MapPermileLevels(const std::valarray<unsigned long>& hist, std::vector<T>& map, int permile);

}  // namespace ormo
