#pragma once
// Percentile contrast stretch: PercentileHistogram<T> counts samples of an unsigned type in one
// bin per value and answers percentile queries from either end; PercentileLUT<I, O> is a
// look-up table over the whole input type, one bin per value, filled from such a histogram.
// Failed checks throw LibException itself (not a subclass) and change nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "intensity/lut.h"

namespace ormo {

// Counts, totals and bins are 32-bit signed: a histogram holds at most 2^31 - 1 samples. The
// size_t instance has no bins (its bin count, the maximum of size_t plus one in 32 bits, is 0),
// so nothing can be counted into it.
template <class T>
class PercentileHistogram {
 public:
  PercentileHistogram();
  PercentileHistogram(const PercentileHistogram&) = delete;
  PercentileHistogram& operator=(const PercentileHistogram&) = delete;
  ~PercentileHistogram();

  // Counts one sample. Refused when value has no bin (every value of the size_t instance) and
  // when its bin or the total already holds 2^31 - 1.
  void Add(T value);
  // Sets the count of one bin (which must exist); the total follows. Refused when the total
  // would leave the 32-bit range. A lowered maximum bin keeps reporting its old maximum.
  void Set(std::int32_t bin, std::int32_t count);
  void Clear();
  // Clear, then Add of values[0..n-1] in order; n <= 0 leaves the histogram empty.
  void Compute(const T* values, std::int32_t n);

  // The highest count reached since the last Clear, and the bin that reached it first.
  std::int32_t GetMax() const { return _max; }
  std::int32_t GetMaxID() const { return _max_id; }

  // The lowest bin whose prefix count exceeds floor(total * percent / 100); the last bin when
  // none does (percent 100). percent 0 gives the lowest occupied bin.
  std::int32_t GetLeftPercentilID(int percent) const;
  // The highest bin whose suffix count exceeds floor(total * percent / 100); 0 when none does.
  std::int32_t GetRightPercentilID(int percent) const;

 protected:
  // Raises the running maximum when bin's count exceeds it.
  void ComputeMax(std::int32_t bin);

  std::unique_ptr<std::int32_t[]> _bins;
  std::int32_t _num_bins;
  std::int32_t _max;
  std::int32_t _max_id;
  std::int32_t _suma;
};

// A table over the whole input type (bin v for input v) filled by a stretch of a histogram.
// Exported for (unsigned char -> unsigned char, unsigned short, RGB), (unsigned short ->
// unsigned char, unsigned short, RGB) and (size_t -> RGB); the last pair cannot be constructed
// (its bin count wraps to 0), and the stretches of (unsigned short -> RGB) are refused.
template <class ITYPE, class OTYPE>
class PercentileLUT : public LUT<ITYPE, OTYPE> {
 public:
  PercentileLUT();
  PercentileLUT(const PercentileLUT&) = default;
  PercentileLUT& operator=(const PercentileLUT&) = default;
  ~PercentileLUT() = default;

  // CreatePercentileStretch(hist, 0, 0): the occupied range onto the whole output range.
  void CreateLinearStretch(const PercentileHistogram<ITYPE>& hist);
  // Clips lp percent of the samples at the low end and rp percent at the high end: with li and
  // ri the histogram's left and right percentile bins, inputs up to li give 0, ri and above the
  // output maximum M, and between them the output rises by (M + 1) / (ri - li) per step
  // (li == ri: the shift v - li, clamped). Needs 0 <= lp, rp and lp + rp <= 100.
  void CreatePercentileStretch(const PercentileHistogram<ITYPE>& hist, int lp, int rp);
  // Not available: both always throw.
  void CreateEqualization(const PercentileHistogram<ITYPE>& hist);
  void CreateGamma(const PercentileHistogram<ITYPE>& hist, float gamma);
};

extern template class PercentileHistogram<unsigned char>;
extern template class PercentileHistogram<unsigned short>;
extern template class PercentileHistogram<size_t>;

#define ORMO_PERCENTILE_LUT_PAIRS(M)                                                     \
  M(unsigned char, unsigned char) M(unsigned char, unsigned short)                       \
  M(unsigned char, ormo::RGB_generic<unsigned char>) M(unsigned short, unsigned char)    \
  M(unsigned short, unsigned short) M(unsigned short, ormo::RGB_generic<unsigned char>)  \
  M(size_t, ormo::RGB_generic<unsigned char>)

#define ORMO_EXTERN_PERCENTILE_LUT_(I, O) extern template class PercentileLUT<I, O>;
ORMO_PERCENTILE_LUT_PAIRS(ORMO_EXTERN_PERCENTILE_LUT_)
#undef ORMO_EXTERN_PERCENTILE_LUT_

}  // namespace ormo
