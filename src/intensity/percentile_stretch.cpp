/*
 * Counts voxel values in one bin per possible value, and turns two percentiles of those counts
 * into a linear intensity ramp. The histogram has to be filled first, by single values, by bin
 * counts or from an array, because its percentile searches refuse a total that is not positive.
 * The stretch asks it for a left and a right bin, derives a slope and an offset from them, and
 * writes the look-up table entries from that line. Its checks come before the first write, so a
 * refused stretch leaves the table as it was.
 */
#include "intensity/percentile_stretch.h"

#include <cstdint>
#include <limits>
#include <type_traits>

#include "exceptions.h"

namespace ormo {

namespace {

// The maximum of T plus one in 32-bit arithmetic: 256, 65536, and 0 for size_t (it wraps).
template <class T>
std::int32_t BinsPerType() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::numeric_limits<T>::max()) +
                                   1u);
}

// Held in 64 bits so that Set can compare a total lying outside the 32-bit range.
constexpr std::int64_t kCountMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kCountMin = std::numeric_limits<std::int32_t>::min();

}  // namespace

// ---- PercentileHistogram ------------------------------------------------------------------

template <class T>
PercentileHistogram<T>::PercentileHistogram()
    : _bins(new std::int32_t[BinsPerType<T>()]), _num_bins(BinsPerType<T>()) {
  Clear();
}

template <class T>
PercentileHistogram<T>::~PercentileHistogram() = default;

template <class T>
void PercentileHistogram<T>::Clear() {
  for (std::int32_t i = 0; i < _num_bins; ++i) _bins[i] = 0;
  _max = 0;
  _max_id = 0;
  _suma = 0;
}

// The comparison is strict, so among equal counts the bin that reached the maximum first stays in
// _max_id.
template <class T>
void PercentileHistogram<T>::ComputeMax(std::int32_t bin) {
  if (_bins[bin] > _max) {
    _max = _bins[bin];
    _max_id = bin;
  }
}

// Both checks precede the increments, so a refused value changes neither its bin nor the total.
template <class T>
void PercentileHistogram<T>::Add(T value) {
  if (!(static_cast<std::uint64_t>(value) < static_cast<std::uint64_t>(_num_bins)))
    throw LibException("Add(): ASSERT FAILED: NOT(value < _num_bins)");
  const std::int32_t bin = static_cast<std::int32_t>(value);
  if (_bins[bin] >= kCountMax || _suma >= kCountMax)
    throw LibException("Add(): ASSERT FAILED: NOT(_bins[value] < INT_MAX && _suma < INT_MAX)");
  ++_bins[bin];
  ++_suma;
  ComputeMax(bin);
}

template <class T>
void PercentileHistogram<T>::Set(std::int32_t bin, std::int32_t count) {
  if (bin < 0 || bin >= _num_bins)
    throw LibException("Set(): ASSERT FAILED: NOT(bin >= 0 && bin < _num_bins)");
  // Swaps the bin's old count for the new one in the total: with a total of 100, changing a bin
  // from 30 to 50 gives 120. It is formed in 64 bits and tested before anything is stored.
  const std::int64_t total = static_cast<std::int64_t>(_suma) - _bins[bin] + count;
  if (total < kCountMin || total > kCountMax)
    throw LibException(
        "Set(): ASSERT FAILED: NOT(_suma - _bins[bin] + count >= INT_MIN && "
        "_suma - _bins[bin] + count <= INT_MAX)");
  _suma = static_cast<std::int32_t>(total);
  _bins[bin] = count;
  ComputeMax(bin);
}

// Replaces earlier counts instead of adding to them; n of zero or less leaves an empty histogram.
// If Add refuses a value, the values before it stay counted.
template <class T>
void PercentileHistogram<T>::Compute(const T* values, std::int32_t n) {
  Clear();
  for (std::int32_t i = 0; i < n; ++i) Add(values[i]);
}

// Returns the first bin at which the running count, taken from bin 0 upwards, exceeds the given
// share of the total. With 10 values in bin 5 and 90 in bin 9, percent 9 gives bin 5, but percent
// 10 gives bin 9, since 10 is not above the threshold of 10.
template <class T>
std::int32_t PercentileHistogram<T>::GetLeftPercentilID(int percent) const {
  if (percent < 0 || percent > 100)
    throw LibException("GetLeftPercentilID(): ASSERT FAILED: NOT(percent >= 0 && percent <= 100)");
  if (!(_suma > 0)) throw LibException("GetLeftPercentilID(): ASSERT FAILED: NOT(_suma > 0)");
  // The product needs 64 bits, as a total near the 32-bit limit times 100 would overflow; the
  // division rounds down.
  const std::int64_t threshold = static_cast<std::int64_t>(_suma) * percent / 100;
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < _num_bins; ++i) {
    // The test runs before bin i is added, so the crossing happened at bin i - 1.
    if (sum > threshold) return i - 1;
    sum += _bins[i];
  }
  // Reached when the last bin itself crosses the threshold, or when nothing does, as with percent
  // 100, where the threshold equals the total.
  return _num_bins - 1;
}

// Mirror image of the left search: counts from the top bin downwards, with the same strict
// comparison, and falls back to bin 0.
template <class T>
std::int32_t PercentileHistogram<T>::GetRightPercentilID(int percent) const {
  if (percent < 0 || percent > 100)
    throw LibException(
        "GetRightPercentilID(): ASSERT FAILED: NOT(percent >= 0 && percent <= 100)");
  if (!(_suma > 0)) throw LibException("GetRightPercentilID(): ASSERT FAILED: NOT(_suma > 0)");
  const std::int64_t threshold = static_cast<std::int64_t>(_suma) * percent / 100;
  std::int64_t sum = 0;
  for (std::int32_t i = _num_bins - 1; i >= 0; --i) {
    if (sum > threshold) return i + 1;
    sum += _bins[i];
  }
  return 0;
}

// ---- PercentileLUT ------------------------------------------------------------------------

template <class ITYPE, class OTYPE>
PercentileLUT<ITYPE, OTYPE>::PercentileLUT() {
  // One bin per input value with the range starting at 0 puts the centre of bin j at j, so
  // histogram bin numbers serve directly as table positions.
  this->Init(BinsPerType<ITYPE>(), 0, std::numeric_limits<ITYPE>::max());
}

template <class ITYPE, class OTYPE>
void PercentileLUT<ITYPE, OTYPE>::CreateLinearStretch(const PercentileHistogram<ITYPE>& hist) {
  // With zero percentiles and no negative counts, the ramp runs from the lowest to the highest
  // occupied bin.
  CreatePercentileStretch(hist, 0, 0);
}

template <class ITYPE, class OTYPE>
void PercentileLUT<ITYPE, OTYPE>::CreatePercentileStretch(const PercentileHistogram<ITYPE>& hist,
                                                          int lp, int rp) {
  using RGB8 = RGB_generic<unsigned char>;
  constexpr bool kColour = std::is_same_v<OTYPE, RGB8>;
  // This pair is refused before any argument is looked at, and with InternalException instead of
  // the LibException used by the checks below.
  if constexpr (kColour && std::is_same_v<ITYPE, unsigned short>) {
    (void)hist;
    (void)lp;
    (void)rp;
    throw InternalException(
        "ormo::PercentileLUT<ormo::GRAY16, ormo::RGB>::CreatePercentileStretch cannot be used "
        "for RGB images.");
  } else {
    if (!(lp >= 0)) throw LibException("CreatePercentileStretch(): ASSERT FAILED: NOT(lp >= 0)");
    if (!(rp >= 0)) throw LibException("CreatePercentileStretch(): ASSERT FAILED: NOT(rp >= 0)");
    if (!(lp <= 100))
      throw LibException("CreatePercentileStretch(): ASSERT FAILED: NOT(lp <= 100)");
    if (!(rp <= 100))
      throw LibException("CreatePercentileStretch(): ASSERT FAILED: NOT(rp <= 100)");
    if (!(lp + rp <= 100))
      throw LibException("CreatePercentileStretch(): ASSERT FAILED: NOT(lp + rp <= 100)");
    const std::int32_t li = hist.GetLeftPercentilID(lp);
    const std::int32_t ri = hist.GetRightPercentilID(rp);
    // Percentiles adding up to 100 can still cross: with 50 values in bin 3 and 50 in bin 7, lp =
    // rp = 50 gives li = 7 and ri = 3.
    if (!(li <= ri))
      throw LibException("CreatePercentileStretch(): ASSERT FAILED: NOT(li <= ri)");

    using Level = std::conditional_t<kColour, unsigned char, OTYPE>;
    const float top = static_cast<float>(std::numeric_limits<Level>::max());
    // Slope for li equal to ri, where the division below would be by zero: each bin above li then
    // rises by one level until the top.
    float a = 1.0f;
    float b = -static_cast<float>(li);
    // For 8-bit output, li = 50 and ri = 178 give a = 256 / 128 = 2 and b = -100: bin 50 maps to
    // 0, bin 177 to 254, and bin 178 to 256, which is cut to 255.
    if (li != ri) {
      // The numerator is the output maximum plus one, so ri itself already reaches the top.
      a = (top + 1.0f) / static_cast<float>(ri - li);
      b = -a * static_cast<float>(li);
    }
    if constexpr (kColour) {
      for (std::int32_t i = 0; i < this->_num_bins; ++i) {
        const float e = a * static_cast<float>(i) + b;
        unsigned char g = 0;
        // Cutting above the top first keeps e + 0.5 below 256, so the cast fits the channel;
        // negative levels keep the initial 0.
        if (e > top)
          g = 255;
        else if (e >= 0.0f)
          g = static_cast<unsigned char>(e + 0.5f);
        this->_lut[i] = RGB8(g);
      }
    } else {
      this->CreateAffine(a, b, 0, std::numeric_limits<OTYPE>::max());
    }
  }
}

template <class ITYPE, class OTYPE>
void PercentileLUT<ITYPE, OTYPE>::CreateEqualization(const PercentileHistogram<ITYPE>&) {
  throw LibException("CreateEqualization(): todo, Not implemented!");
}

template <class ITYPE, class OTYPE>
void PercentileLUT<ITYPE, OTYPE>::CreateGamma(const PercentileHistogram<ITYPE>&, float) {
  throw LibException("CreateGamma(): todo, Not implemented!");
}

// The member templates are defined in this source file, so another value type needs its own
// instantiation here.
template class PercentileHistogram<unsigned char>;
template class PercentileHistogram<unsigned short>;
template class PercentileHistogram<size_t>;

#define ORMO_PERCENTILE_LUT_INSTANCE_(I, O) template class PercentileLUT<I, O>;
ORMO_PERCENTILE_LUT_PAIRS(ORMO_PERCENTILE_LUT_INSTANCE_)
#undef ORMO_PERCENTILE_LUT_INSTANCE_

}  // namespace ormo
