/*
 * Turns image voxels into histogram counts and derives peaks, dynamics, thresholds and grey-level
 * maps from those counts alone. The integer forms first refuse unsuitable input, then reset the
 * bins, then count, and the counting loops index bins without a range check because the reset made
 * one bin for each value of the type. Float images are either rescaled to grey values and counted
 * as bytes, or binned by width with an explicit range test. The analysis half never sees an image:
 * DynMax builds on the reconstruction sweeps, both Otsu variants start from FirstNonEmpty, and
 * both level maps end in FillStretch.
 */
#include "intensity/histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "conversions.h"

namespace ormo {

// Counts are also converted to std::int64_t and long long further down, and unsigned long has only
// 32 bits on some platforms.
static_assert(sizeof(unsigned long) == 8, "histogram counts must be 64-bit");

namespace {

using Hist = std::valarray<unsigned long>;

// One bin per value of T, or 0 when that cannot be: a negative smallest value, or more values
// than a histogram can hold (size_t, whose value count wraps to 0).
template <class T>
constexpr size_t BinsPerValue() {
  if constexpr (std::is_same_v<T, bool>) {
    return 2;
  } else if constexpr (std::numeric_limits<T>::min() != 0 || std::numeric_limits<T>::digits > 16) {
    // Floating-point types end here too, since their min() is the smallest positive normal number
    // and not 0. For unsigned short, digits is 16 and passes; for size_t it is 64 and does not.
    return 0;
  } else {
    return static_cast<size_t>(std::numeric_limits<T>::max()) + 1;
  }
}

template <class T>
void CheckHistogramType() {
  // The test runs when called, not when compiled, so the slice form can be instantiated for int
  // and size_t and still refuse them with an exception.
  if (BinsPerValue<T>() == 0) throw InternalException("Histogram: Incompatible input type");
}

template <class T>
void ResetForType(Hist& hist) {
  // Resizing may move the storage, so callers take &hist[0] only after this call.
  hist.resize(BinsPerValue<T>());  // resize also sets every bin to 0
}

// Counts length voxels from first, stride voxels apart. Indexes rather than a moving pointer, so
// no address past the last counted voxel is ever formed.
template <class T>
void CountRun(const T* first, size_t length, size_t stride, unsigned long* bins) {
  if (stride == 1) {
    for (size_t i = 0; i < length; ++i) ++bins[static_cast<size_t>(first[i])];
  } else {
    // A stride of 0 is allowed and counts the same voxel length times. The last increment of at
    // may pass the end, but it is not used as an index.
    for (size_t i = 0, at = 0; i < length; ++i, at += stride) ++bins[static_cast<size_t>(first[at])];
  }
}

bool IsSliceDimensionSupported(const std::gslice& slice) {
  const size_t dims = slice.size().size();
  return dims >= 1 && dims <= 3;
}

// Whether every index the slice selects lies below voxels. Only asked for 1 to 3 entries.
bool SliceFits(const std::gslice& slice, size_t voxels) {
  const std::valarray<size_t> lengths = slice.size();
  const std::valarray<size_t> strides = slice.stride();
  // std::gslice does not check that its two arrays have equal length, and CountSlice reads a
  // stride for every length.
  if (strides.size() != lengths.size()) return false;
  // This must come before the sum below, where lengths[k] - 1 would wrap around for a length of 0.
  for (size_t k = 0; k < lengths.size(); ++k)
    if (lengths[k] == 0) return true;  // selects nothing
  // Strides are unsigned, so the largest selected index is start plus (length - 1) * stride over
  // all entries. Start 5, lengths 3 and 2, strides 1 and 10 give 5 + 2 + 10 = 17, which fits an
  // image of 18 voxels. An overflow counts as not fitting.
  size_t last = slice.start();
  for (size_t k = 0; k < lengths.size(); ++k) {
    size_t extent = 0;
    if (__builtin_mul_overflow(lengths[k] - 1, strides[k], &extent) ||
        __builtin_add_overflow(last, extent, &last))
      return false;
  }
  return last < voxels;
}

template <class T>
void CountSlice(const Image3d<T>& image, Hist& hist, const std::gslice& slice) {
  CheckHistogramType<T>();
  // A slice with an unsupported number of entries skips this test on purpose of order: its refusal
  // comes after the reset, while a slice that does not fit is refused before hist changes.
  if (IsSliceDimensionSupported(slice) && !SliceFits(slice, image.GetImageSize()))
    throw InternalException("IntensityHist: gslice does not fit the image");
  ResetForType<T>(hist);
  if (!IsSliceDimensionSupported(slice))
    throw InternalException("IntesityHist: gslice size is too big");

  const std::valarray<size_t> len = slice.size();
  const std::valarray<size_t> str = slice.stride();
  const T* voxels = image.GetFirstVoxelAddr();
  unsigned long* bins = &hist[0];
  const size_t start = slice.start();
  // Entry 0 is the innermost run and is left to CountRun; the outer entries only move its starting
  // point.
  switch (len.size()) {
    case 1:
      if (len[0] > 0) CountRun(voxels + start, len[0], str[0], bins);
      break;
    case 2:
      // SliceFits accepts a slice with a zero length without looking at its start, so no address
      // may be formed from start in that case.
      if (len[0] == 0) break;
      for (size_t j = 0; j < len[1]; ++j) CountRun(voxels + start + j * str[1], len[0], str[0], bins);
      break;
    default:
      // The test of len[1] only saves stepping through len[2] empty rounds; a len[2] of 0 needs no
      // test because the outer loop does not run.
      if (len[0] == 0 || len[1] == 0) break;
      for (size_t k = 0; k < len[2]; ++k)
        for (size_t j = 0; j < len[1]; ++j)
          CountRun(voxels + start + k * str[2] + j * str[1], len[0], str[0], bins);
      break;
  }
}

[[noreturn]] void RefuseVoxelType(const char* name) {
  throw InternalException(std::string("Histogram for VOXEL = ") + name + " is not implemented");
}

}  // namespace

// ---- intensity histograms ------------------------------------------------------------------

template <class T>
void IntensityHist(const Image3d<T>& image, Hist& hist) {
  CheckHistogramType<T>();
  ResetForType<T>(hist);
  CountRun(image.GetFirstVoxelAddr(), image.GetImageSize(), 1, &hist[0]);
}

template <class T>
void IntensityHist(const Image3d<T>& image, Hist& hist, const std::gslice& slice) {
  CountSlice(image, hist, slice);
}

template <class T, class M>
void IntensityHist(const Image3d<T>& image, Hist& hist, const Image3d<M>& mask) {
  CheckHistogramType<T>();
  const size_t n = image.GetImageSize();
  // Checked before the reset so that a refused mask leaves hist as it was. Mask voxels beyond the
  // image's count are ignored.
  if (mask.GetImageSize() < n)
    throw InternalException("IntensityHist: Mask has fewer voxels than the image");
  ResetForType<T>(hist);
  const T* v = image.GetFirstVoxelAddr();
  const M* m = mask.GetFirstVoxelAddr();
  for (size_t i = 0; i < n; ++i)
    if (m[i] != 0) ++hist[static_cast<size_t>(v[i])];
}

void IntensityHist(const Image3d<RGB_generic<unsigned char>>& image, Hist& hist, int channel) {
  hist.resize(256);
  using Channel = unsigned char RGB_generic<unsigned char>::*;
  // Pointers to members let the channel be chosen once, before the loop, instead of at each voxel.
  static constexpr Channel kChannels[] = {&RGB_generic<unsigned char>::r,
                                          &RGB_generic<unsigned char>::g,
                                          &RGB_generic<unsigned char>::b};
  if (channel < 0 || channel > 2) return;
  const Channel c = kChannels[channel];
  for (const RGB_generic<unsigned char>& v : image) ++hist[v.*c];
}

void IntensityHist(const Image3d<float>& image, Hist& hist, size_t bins, size_t width) {
  // The byte overload called here makes the 256 bins itself, so neither bins nor width is needed
  // any further, and a width of 0 is accepted on this path.
  if (bins == 256) {
    Image3d<unsigned char> grey;
    FloatToGray(image, grey);
    IntensityHist(grey, hist);
    return;
  }
  const float w = static_cast<float>(width);
  if (!(w > 0.0f)) throw InternalException("IntensityHist: Invalid bin width");
  hist.resize(bins);
  const double limit = static_cast<double>(bins);
  for (const float v : image) {
    // Adding 0.5 centres bin i on i * width. With width 2, a voxel of 3 gives 1.5 + 0.5 = 2 and
    // lands in bin 2, while 2.9 gives 1.95 and lands in bin 1.
    const float s = static_cast<float>(static_cast<double>(v / w) + 0.5);
    // Truncation toward zero puts everything above -1 into bin 0 or higher; NaN fails here.
    if (!(s > -1.0f)) continue;
    const double i = std::trunc(static_cast<double>(s));
    // Compared as doubles before the conversion, because converting infinity or a value too large
    // for size_t is undefined. With 0 bins this skips every voxel.
    if (i >= limit) continue;
    ++hist[static_cast<size_t>(i)];
  }
}

void IntensityHist(const Image3d<float>& image, Hist& hist, const std::gslice& slice) {
  Image3d<unsigned char> grey;
  // The whole image is converted before the slice is examined, and the slice is then checked
  // against the converted copy.
  FloatToGray(image, grey);
  CountSlice(grey, hist, slice);
}

void IntensityHist(const Image3d<double>&, Hist&, size_t, size_t) { RefuseVoxelType("double"); }
void IntensityHist(const Image3d<double>&, Hist&, const std::gslice&) {
  RefuseVoxelType("double");
}
void IntensityHist(const Image3d<Vector3d<float>>&, Hist&, const std::gslice&) {
  RefuseVoxelType("Vector3d<float>");
}
void IntensityHist(const Image3d<Vector3d<double>>&, Hist&, const std::gslice&) {
  RefuseVoxelType("Vector3d<double>");
}

// ---- histogram analysis ----------------------------------------------------------------------

HistInfo::HistInfo() : mainPeak(0), mainSpread(0), secondPeak(0), secondSpread(0), valley(0) {}

HistInfo& HistInfo::operator=(const HistInfo& other) {
  mainPeak = other.mainPeak;
  mainSpread = other.mainSpread;
  secondPeak = other.secondPeak;
  secondSpread = other.secondSpread;
  valley = other.valley;
  return *this;
}

namespace {

// Standard deviation of the flank [from, p) mirrored onto the other side of peak p, rounded up.
// An empty flank beside a peak of 0 or 1 has no spread.
size_t FlankSpread(const Hist& h, size_t from, size_t p) {
  // Each flank bin adds its count times its squared distance to p, and the factor 2 stands for the
  // mirrored side. For counts 1, 2, 4 with p = 2, m is 4 + 2 = 6 and mass is 4 + 2 * 3 = 10, so
  // the result is sqrt(12 / 9) = 1.15, rounded up to 2.
  unsigned long s = 0;
  double m = 0.0;
  for (size_t i = from; i < p; ++i) {
    s += h[i];
    const double d = static_cast<double>(p - i);
    m += static_cast<double>(h[i]) * (d * d);
  }
  const unsigned long mass = h[p] + 2 * s;
  // Avoids a division by 0 for a mass of 1 and the unsigned wrap of mass - 1 for a mass of 0.
  if (mass <= 1) return 0;
  return static_cast<size_t>(std::ceil(std::sqrt(2.0 * m / static_cast<double>(mass - 1))));
}

}  // namespace

void ComputeHistInfo(const Hist& h, HistInfo& info, double valleyFactor) {
  // All fields start at 0, so each early return below leaves a valid summary with the missing
  // parts at 0.
  info = HistInfo();
  const size_t n = h.size();
  if (n == 0) return;

  unsigned long total = 0;
  for (size_t i = 0; i < n; ++i) total += h[i];

  // The copy gives the two end bins their own plain count; only inner bins become three-bin sums.
  Hist hs1(h);
  for (size_t i = 1; i + 1 < n; ++i) hs1[i] = h[i - 1] + h[i] + h[i + 1];

  const size_t mainPeak = FindMaxBin(hs1);
  info.mainPeak = mainPeak;
  info.mainSpread = mainPeak > 1 ? FlankSpread(h, 0, mainPeak) : 0;

  // Half width of the search window: a main peak at bin 100 gives 4, so 9 bins are summed.
  const size_t w = std::max<size_t>(mainPeak / 25, 1);
  const size_t s = mainPeak + 2 * info.mainSpread;
  // The window around s must lie inside the histogram, or the sums below would read outside it. A
  // main peak at bin 0 has s = 0 and w = 1, so it always returns here without a second peak.
  if (s < w || s + w > n - 1) return;

  size_t secondPeak = 0;
  unsigned long window = 0;
  for (size_t i = s - w; i <= s + w; ++i) window += h[i];
  bool falling = true;
  unsigned long best = 0;
  for (size_t i = s + 1; i < n - w; ++i) {
    const unsigned long previous = window;
    // Slides the window by one bin: the bin leaving on the left is subtracted and the bin entering
    // on the right is added, so no window is summed anew.
    window = window - h[i - w - 1] + h[i + w];
    // While the sums keep falling, the search is still on the main peak's right flank and takes no
    // candidate. The first rise ends this state for good.
    if (window > previous) falling = false;
    // A later window may be lower than the best and still take over: with a best of 100, a sum of
    // 80 moves the second peak and 75 does not. Since best itself only grows, a run of slowly
    // falling windows cannot lower the bar.
    if (!falling && static_cast<double>(window) > 0.75 * static_cast<double>(best)) {
      secondPeak = i;
      if (window > best) best = window;
    }
  }
  info.secondPeak = secondPeak;

  size_t valley = 0;
  // The integer division makes the limit 0 for fewer than 50000 voxels; for 1000000 voxels the
  // best window needs at least 20.
  if (secondPeak != 0 && best >= total / 50000) {
    valley = mainPeak;
    for (size_t i = mainPeak + 1; i < secondPeak; ++i)
      if (hs1[i] < hs1[valley]) valley = i;
  }

  // Also false when no valley was set, since mainPeak is at least 1 here.
  if (valley > mainPeak) {
    const double v = static_cast<double>(hs1[valley]);
    if (valleyFactor >= 1.0) {
      // With a valley sum of 10 and a factor of 1.5, the first bin from the main peak with a sum
      // below 15 becomes the valley. A factor of exactly 1 changes nothing, because the valley is
      // already the first lowest bin.
      for (size_t i = mainPeak; i < valley; ++i) {
        if (static_cast<double>(hs1[i]) < valleyFactor * v) {
          valley = i;
          break;
        }
      }
    } else {
      // Dividing by a factor below 1 raises the limit: a valley sum of 10 and a factor of 0.5 give
      // 20, searched downward from the second peak.
      for (size_t i = secondPeak; i > valley; --i) {
        if (static_cast<double>(hs1[i]) < v / valleyFactor) {
          valley = i;
          break;
        }
      }
    }
  }
  info.valley = valley;
  // The flank begins at the valley so that voxels of the main peak do not widen the second one;
  // without a valley it begins at bin 0.
  info.secondSpread = secondPeak > 1 ? FlankSpread(h, valley, secondPeak) : 0;
}

void SmoothHist(const Hist& in, Hist& out) {
  const size_t n = in.size();
  if (n < 2) {
    out = in;
    return;
  }
  // Resizing clears out, which is why it must not be the same object as in. With exactly two bins
  // the loop does not run and both ends get the same mean.
  out.resize(n);
  for (size_t i = 1; i + 1 < n; ++i) out[i] = (in[i - 1] + in[i] + in[i + 1]) / 3;
  out[0] = (in[0] + in[1]) / 2;
  out[n - 1] = (in[n - 1] + in[n - 2]) / 2;
}

void SmoothHist(const Hist& in, Hist& out, size_t halfWidth) {
  const size_t n = in.size();
  if (halfWidth > n / 2) {  // n < 2 * halfWidth, without the overflow
    out = in;
    return;
  }
  out.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // The divisor is the number of bins really summed, at least 1 since bin i is included. With 10
    // bins and halfWidth 2, bin 0 averages 3 bins and bin 5 averages 5.
    const size_t lo = i >= halfWidth ? i - halfWidth : 0;
    const size_t hi = std::min(n, i + halfWidth + 1);
    unsigned long sum = 0;
    for (size_t j = lo; j < hi; ++j) sum += in[j];
    out[i] = sum / (hi - lo);
  }
}

unsigned long CumulativeHistogram(const Hist& in, Hist& out) {
  out.resize(in.size());
  unsigned long sum = 0;
  for (size_t i = 0; i < in.size(); ++i) out[i] = sum += in[i];
  return sum;
}

namespace {

// Forward then backward sweep; in one dimension the two give the complete reconstruction.
// Limit is min for reconstruction by dilation (marker under mask), max for erosion.
template <class Limit, class Grow>
void Reconstruct(const Hist& mask, Hist& marker, const char* name, Limit limit, Grow grow) {
  if (marker.size() != mask.size())
    throw InternalException(std::string(name) + ": Marker and mask differ in size");
  const size_t n = mask.size();
  // The marker spreads from its neighbour but is held by the mask at each bin. By dilation, mask
  // 5, 2, 4 and marker 5, 0, 0 give 5, 2, 2: the low middle bin keeps the last one from rising to
  // 4.
  for (size_t i = 1; i < n; ++i) marker[i] = limit(mask[i], grow(marker[i], marker[i - 1]));
  for (size_t i = n - 1; i-- > 0;) marker[i] = limit(mask[i], grow(marker[i], marker[i + 1]));
}

// Plain functions, because the overloaded std::min and std::max templates cannot be deduced as
// arguments of Reconstruct.
unsigned long Min(unsigned long a, unsigned long b) { return std::min(a, b); }
unsigned long Max(unsigned long a, unsigned long b) { return std::max(a, b); }

// Working record of DynMax, one per regional-maximum bin. A side without a higher maximum has
// position -1 and a count above every count of the histogram.
struct maxstruct {
  std::int64_t pos;
  std::int64_t count;
  std::int64_t leftPos;
  std::int64_t leftCount;
  std::int64_t rightPos;
  std::int64_t rightCount;
};

}  // namespace

void RecDilHist(const Hist& mask, Hist& marker) {
  Reconstruct(mask, marker, "RecDilHist", Min, Max);
}

void RecEroHist(const Hist& mask, Hist& marker) {
  Reconstruct(mask, marker, "RecEroHist", Max, Min);
}

void DynMax(const Hist& in, Hist& out) {
  const size_t n = in.size();
  out.resize(n);
  // Must precede max() and min() below, which are undefined for an empty valarray.
  if (n == 0) return;

  // Regional maxima: in - rec(in - 1 under in), shifted up by one so that the marker of an
  // empty bin stays representable: rec(in under in + 1) - in is 1 on maxima, 0 elsewhere.
  Hist mask(in);
  mask += 1UL;
  Hist rec(in);
  RecDilHist(mask, rec);

  const auto gmax = static_cast<std::int64_t>(in.max());
  const auto gmin = static_cast<std::int64_t>(in.min());
  std::vector<maxstruct> records;
  for (size_t i = 0; i < n; ++i) {
    // Counts 1, 3, 2 give mask 2, 4, 3 and rec 2, 3, 3, so the difference is 1 only at bin 1. A
    // lower bin is filled up to its mask by a higher neighbour; a maximum has none.
    if (mask[i] - rec[i] == 1) {
      const auto c = static_cast<std::int64_t>(in[i]);
      records.push_back({static_cast<std::int64_t>(i), c, -1, gmax + 1, -1, gmax + 1});
    }
  }
  if (records.empty()) return;  // cannot happen: the highest bin is always a maximum

  // Finds the nearest strictly higher maximum on the left, reusing the answers of earlier records.
  // For maxima of 5, 3, 4 the last one passes the 3 and takes over its left neighbour 5. The walk
  // stops at record 0 at the latest, whose left count of gmax + 1 exceeds every count. Equal
  // counts are passed over, so all bins of a plateau get the same neighbour.
  for (size_t j = 1; j < records.size(); ++j) {
    size_t p = j - 1;
    if (records[j].count < records[p].count) {
      records[j].leftPos = records[p].pos;
      records[j].leftCount = records[p].count;
    } else {
      while (records[j].count >= records[p].leftCount) --p;
      records[j].leftPos = records[p].leftPos;
      records[j].leftCount = records[p].leftCount;
    }
  }
  // The same search mirrored; it must run from right to left because it relies on finished records
  // to the right.
  for (size_t j = records.size() - 1; j-- > 0;) {
    size_t p = j + 1;
    if (records[j].count < records[p].count) {
      records[j].rightPos = records[p].pos;
      records[j].rightCount = records[p].count;
    } else {
      while (records[j].count >= records[p].rightCount) ++p;
      records[j].rightPos = records[p].rightPos;
      records[j].rightCount = records[p].rightCount;
    }
  }

  // Lowest count between two bins, both included.
  auto saddle = [&in](std::int64_t a, std::int64_t b) {
    if (a > b) std::swap(a, b);
    unsigned long low = in[static_cast<size_t>(a)];
    for (auto i = a + 1; i <= b; ++i) low = std::min(low, in[static_cast<size_t>(i)]);
    return static_cast<std::int64_t>(low);
  };
  // The higher of the two saddles is the base. Counts 9, 2, 5, 3, 7 give the middle maximum
  // saddles 2 and 3, so its dynamic is 5 - 3 = 2. The 7 has only the saddle 2 toward the 9 and
  // gets 5, and the 9 is measured from the lowest count and gets 7.
  for (const maxstruct& r : records) {
    std::int64_t base = gmin;
    if (r.leftPos >= 0 || r.rightPos >= 0) {
      base = 0;
      if (r.leftPos >= 0) base = std::max(base, saddle(r.leftPos, r.pos));
      if (r.rightPos >= 0) base = std::max(base, saddle(r.pos, r.rightPos));
    }
    out[static_cast<size_t>(r.pos)] = static_cast<unsigned long>(r.count - base);
  }
}

// ---- thresholds and level maps -----------------------------------------------------------------

size_t FindUnimodalThreshold(const Hist& h) {
  const size_t n = h.size();
  if (n == 0) return 0;
  const size_t p = FindMaxBin(h);
  size_t e = n - 1;
  while (e > p && h[e] == 0) --e;
  // No tail above the peak means no line to measure from, and the slope below would divide by 0. A
  // histogram without counts also ends here, with 0.
  if (e == p) return p;

  const float hp = static_cast<float>(h[p]);
  const float a = (static_cast<float>(h[e]) - hp) / (static_cast<float>(e) - static_cast<float>(p));
  const float c = hp - a * static_cast<float>(p);
  const float m = std::sqrt(a * a + 1.0f);
  float best = 0.0f;
  size_t result = p;
  // For counts 0, 10, 4, 2, 1 the line runs from bin 1 to bin 4 with slope -3 and intercept 13.
  // Bin 2 is |-6 - 4 + 13| = 3 off and bin 3 is 2 off, before the common divisor, so the result is
  // 2.
  for (size_t j = p; j < e; ++j) {
    const float d =
        std::fabs((a * static_cast<float>(j) + -1.0f * static_cast<float>(h[j])) + c) / m;
    if (d > best) {
      best = d;
      result = j;
    }
  }
  return result;
}

namespace {

// First non-empty bin and the total count; the bin is hist.size() when there are no counts.
size_t FirstNonEmpty(const Hist& h, unsigned long& total) {
  total = 0;
  size_t first = h.size();
  // Scanning downward lets the last assignment be the lowest non-empty bin while the same pass
  // sums the total.
  for (size_t i = h.size(); i-- > 0;) {
    total += h[i];
    if (h[i] != 0) first = i;
  }
  return first;
}

}  // namespace

size_t OldFindOtsuThreshold(const Hist& h) {
  const size_t n = h.size();
  unsigned long total = 0;
  const size_t f = FirstNonEmpty(h, total);
  if (total == 0) return 0;
  const double N = static_cast<double>(total);

  // The lower class starts as bin f alone. m0 and m1 are bin sums weighted by share, so the class
  // means are m0 / w0 and m1 / w1.
  const double q0 = static_cast<double>(h[f]) / N;
  double w0 = q0;
  double m0 = static_cast<double>(f) * q0;
  double w1 = 1.0 - w0;
  double m1 = 0.0;
  for (size_t k = f + 1; k < n; ++k) m1 += static_cast<double>(k) * static_cast<double>(h[k]) / N;

  double best = 0.0;
  size_t result = f;
  // The split is judged before bin j changes sides, so the lower class ends at j - 1. Counts 2, 0,
  // 2 give a variance of 1 for j = 1 and again for j = 2; the strict comparison keeps the first,
  // result 0.
  for (size_t j = f + 1; j < n; ++j) {
    if (w0 != 0.0 && w1 != 0.0) {
      const double delta = m1 / w1 - m0 / w0;
      const double sigma = ((w0 * w1) * delta) * delta;
      if (sigma > best) {
        best = sigma;
        result = j - 1;
      }
    }
    const double q = static_cast<double>(h[j]) / N;
    w0 += q;
    w1 -= q;
    m0 += static_cast<double>(j) * q;
    m1 -= static_cast<double>(j) * q;
  }
  return result;
}

size_t FindOtsuThreshold(const Hist& h) {
  const size_t n = h.size();
  if (n == 0) throw InternalException("Empty histogram!");
  unsigned long total = 0;
  const size_t f = FirstNonEmpty(h, total);
  if (total == 0) return 0;

  const double N = static_cast<double>(total);
  // S and N cover the whole histogram, Su and Nu the upper class; the lower class is their
  // difference. Working with whole counts avoids the rounding of repeated shares.
  double S = 0.0;
  for (size_t i = 0; i < n; ++i) S += static_cast<double>(i) * static_cast<double>(h[i]);
  double Nu = N - static_cast<double>(h[f]);
  double Su = S - static_cast<double>(f) * static_cast<double>(h[f]);
  size_t result = f;
  double best = 0.0;
  // The bin bound also ends the loop should Nu, a double, fail to reach 0 exactly.
  for (size_t t = f; Nu != 0.0 && t + 1 < n;) {
    // N - Nu cannot be 0, since the lower class holds the non-empty bin f from the start. Counts
    // 2, 0, 2 give means 2 and 0 and result 1. If only one bin is filled, the loop does not run
    // and f is returned.
    const double delta = Su / Nu - (S - Su) / (N - Nu);
    const double q = Nu / N;
    const double v = q * ((1.0 - q) * (delta * delta));
    if (v > best) {
      best = v;
      result = t + 1;
    }
    // t must advance first: the bin now moving to the lower class is the new t.
    ++t;
    Nu -= static_cast<double>(h[t]);
    Su -= static_cast<double>(t) * static_cast<double>(h[t]);
  }
  return result;
}

namespace {

// Mean bin of [lo, hi); 0 when the range holds no counts.
double MeanBin(const Hist& h, size_t lo, size_t hi) {
  double sum = 0.0;
  unsigned long count = 0;
  for (size_t i = lo; i < hi; ++i) {
    sum += static_cast<double>(i) * static_cast<double>(h[i]);
    count += h[i];
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace

size_t FindIsoDataThreshold(const Hist& h, int startMode) {
  const size_t n = h.size();
  size_t t = n / 2;
  if (n == 0) return t;
  if (startMode == 1) {
    unsigned long total = 0;
    for (size_t i = 0; i < n; ++i) total += h[i];
    if (total != 0) t = static_cast<size_t>(MeanBin(h, 0, n) + 0.5);
  } else if (startMode == 2) {
    size_t lo = n - 1, hi = 0;
    for (size_t i = 0; i < n; ++i) {
      if (h[i] == 0) continue;
      lo = std::min(lo, i);
      hi = std::max(hi, i);
    }
    // The middle is rounded up: a range of 10 to 15 gives 10 + 3 = 13. An empty histogram keeps n
    // / 2.
    if (lo <= hi) t = lo + static_cast<size_t>(static_cast<double>(hi - lo) / 2.0 + 0.5);
  }

  size_t previous = 0;
  // A start at bin 0 equals previous and is returned at once. Otherwise each round takes the
  // rounded middle of both class means: equal counts at bins 2 and 8 give (2 + 8) / 2 + 0.5 = 5.5,
  // cut to 5, which then repeats and ends the loop.
  for (size_t iteration = 0; t != previous && iteration < n; ++iteration) {
    previous = t;
    t = static_cast<size_t>((MeanBin(h, 0, t) + MeanBin(h, t, n)) / 2.0 + 0.5);
  }
  return t;
}

namespace {

// Entries below lo 0, lo..hi-1 stretched over 0..n-1, hi..n-1 the top value n-1; lo and hi
// within 0..n. The top range is written last, so it wins when hi < lo.
template <class T>
void FillStretch(std::vector<T>& map, size_t lo, size_t hi) {
  const size_t n = map.size();
  for (size_t j = 0; j < std::min(lo, n); ++j) map[j] = 0;
  // Multiplying before dividing keeps the steps fine, and the result stays below n. With n = 256,
  // lo = 100 and hi = 200, bin 150 maps to 128 and bin 199 to 253. The division by 0 for lo equal
  // to hi cannot happen, as the loop is then empty. T must be able to hold n - 1.
  for (size_t j = lo; j < hi; ++j) map[j] = static_cast<T>((j - lo) * n / (hi - lo));
  for (size_t j = hi; j < n; ++j) map[j] = static_cast<T>(n - 1);
}

}  // namespace

template <class T>
void MapLevels(const Hist& h, std::vector<T>& map, int offset) {
  const size_t n = h.size();
  map.assign(n, T(0));
  if (n == 0) return;
  const size_t p = FindMaxBin(h);
  // Without an empty bin above the peak, r stops at the last bin, which then maps to n - 1.
  size_t r = p;
  while (r < n - 1 && h[r] != 0) ++r;
  // Computed in a signed type because offset may be negative: peak 3 and offset -10 give 0 instead
  // of wrapping.
  const long long lo = std::clamp(static_cast<long long>(p) + offset, 0LL, static_cast<long long>(n));
  FillStretch(map, static_cast<size_t>(lo), r);
}

template <class T>
void MapPermileLevels(const Hist& h, std::vector<T>& map, int permile) {
  const size_t n = h.size();
  map.assign(n, T(0));
  if (n == 0) return;
  unsigned long total = 0;
  for (size_t i = 0; i < n; ++i) total += h[i];
  // Beyond +-1000 per mille the cut lies outside [-total, total], where it acts as at the limit.
  const long long cut =
      static_cast<long long>(total) * std::clamp(permile, -1000, 1000) / 1000;

  // For 1000 voxels and 10 per mille the cut is 10, and lo is the first bin where more than 10
  // voxels have been counted from below. If the cut is never exceeded, lo stays n and hi stays 0,
  // so every entry becomes n - 1. A negative cut gives lo = 0 and hi = n, which maps each bin to
  // itself.
  size_t lo = n;
  long long sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += static_cast<long long>(h[i]);
    if (sum > cut) {
      lo = i;
      break;
    }
  }
  size_t hi = 0;
  sum = 0;
  for (size_t i = n; i-- > 0;) {
    sum += static_cast<long long>(h[i]);
    if (sum > cut) {
      // One past the bin, because FillStretch treats hi as the first bin of the top range.
      hi = i + 1;
      break;
    }
  }
  FillStretch(map, lo, hi);
}

// ---- instances -------------------------------------------------------------------------------

#define ORMO_HIST_WHOLE_(T) template void IntensityHist<T>(const Image3d<T>&, Hist&);
// The templates are defined in this source, so callers elsewhere can link only to the combinations
// listed here; a new voxel or mask type needs its own entry.
ORMO_HIST_WHOLE_(unsigned char)
ORMO_HIST_WHOLE_(unsigned short)
ORMO_HIST_WHOLE_(bool)
#undef ORMO_HIST_WHOLE_

#define ORMO_HIST_SLICE_(T) \
  template void IntensityHist<T>(const Image3d<T>&, Hist&, const std::gslice&);
ORMO_INTEGER_TYPES(ORMO_HIST_SLICE_)
#undef ORMO_HIST_SLICE_

#define ORMO_HIST_MASKED_(T, M) \
  template void IntensityHist<T, M>(const Image3d<T>&, Hist&, const Image3d<M>&);
ORMO_HIST_MASKED_(unsigned char, unsigned char)
ORMO_HIST_MASKED_(unsigned char, int)
ORMO_HIST_MASKED_(unsigned short, unsigned char)
ORMO_HIST_MASKED_(unsigned short, unsigned short)
#undef ORMO_HIST_MASKED_

#define ORMO_HIST_MAPS_(T)                                                       \
  template void MapLevels<T>(const Hist&, std::vector<T>&, int);                 \
  template void MapPermileLevels<T>(const Hist&, std::vector<T>&, int);
ORMO_HIST_MAPS_(unsigned char)
ORMO_HIST_MAPS_(unsigned short)
#undef ORMO_HIST_MAPS_

}  // namespace ormo
