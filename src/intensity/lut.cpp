#include "intensity/lut.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "exceptions.h"

namespace ormo {

namespace {

const char kNoTable[] = "ASSERT FAILED: _lut";
const char kOutOfRange[] = "ASSERT FAILED: i >= _min_value && i <= _max_value";

// a - b as R, formed in the input type's own arithmetic (int for the small unsigned types, float
// for float) and signed, so an unsigned value below b gives a negative difference, not a wrap.
template <class R, class I>
R Diff(I a, I b) {
  if constexpr (std::is_same_v<I, float>) {
    return static_cast<R>(a - b);
  } else if constexpr (std::is_same_v<I, size_t>) {
    return a >= b ? static_cast<R>(a - b) : -static_cast<R>(b - a);
  } else {
    return static_cast<R>(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b));
  }
}

// What the generators need to know of an output type: its end values, the grey level that
// comparisons and ramps use, and the entry for a stored level.
template <class O>
struct Out {
  static constexpr float kTop = static_cast<float>(std::numeric_limits<O>::max());
  static O Lowest() { return 0; }
  static O Highest() { return std::numeric_limits<O>::max(); }
  static float Grey(const O& v) { return static_cast<float>(v); }
  static float Rise(const O& omax, const O& omin) {
    return static_cast<float>(static_cast<int>(omax) - static_cast<int>(omin));
  }
  static O FromLevel(std::int64_t level) { return static_cast<O>(level); }
};

template <>
struct Out<RGB_generic<unsigned char>> {
  using C = RGB_generic<unsigned char>;
  static constexpr float kTop = 255.0f;
  static C Lowest() { return C(0, 0, 0); }
  static C Highest() { return C(255, 255, 255); }
  static float Grey(const C& c) { return static_cast<float>(static_cast<unsigned char>(c)); }
  // Grey of the channel-wise difference (each channel modulo 256).
  static float Rise(const C& omax, const C& omin) { return Grey(omax - omin); }
  static C FromLevel(std::int64_t level) { return C(static_cast<unsigned char>(level)); }
};

}  // namespace

template <class ITYPE, class OTYPE>
LUT<ITYPE, OTYPE>::LUT() : _num_bins(0), _min_value(0), _max_value(0) {}

template <class ITYPE, class OTYPE>
LUT<ITYPE, OTYPE>::LUT(const LUT& other)
    : _num_bins(other._num_bins), _min_value(other._min_value), _max_value(other._max_value) {
  if (_num_bins != 0 && other._lut) {
    _lut.reset(new OTYPE[_num_bins]);
    for (std::int32_t j = 0; j < _num_bins; ++j) _lut[j] = other._lut[j];
  }
}

template <class ITYPE, class OTYPE>
LUT<ITYPE, OTYPE>& LUT<ITYPE, OTYPE>::operator=(const LUT& other) {
  if (this == &other) return *this;
  std::unique_ptr<OTYPE[]> table;
  if (other._num_bins != 0 && other._lut) {
    table.reset(new OTYPE[other._num_bins]);
    for (std::int32_t j = 0; j < other._num_bins; ++j) table[j] = other._lut[j];
  }
  _num_bins = other._num_bins;
  _min_value = other._min_value;
  _max_value = other._max_value;
  _lut = std::move(table);
  return *this;
}

template <class ITYPE, class OTYPE>
LUT<ITYPE, OTYPE>::~LUT() = default;

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::Init(std::int32_t num_bins, ITYPE min_value, ITYPE max_value) {
  if (num_bins <= 1) throw LibException("ASSERT FAILED: num_bins > 1");
  if (!(min_value < max_value)) throw LibException("ASSERT FAILED: min_value < max_value");
  // Allocated before anything changes, so a failed allocation leaves the old table in place.
  std::unique_ptr<OTYPE[]> table(new OTYPE[num_bins]());
  _min_value = min_value;
  _max_value = max_value;
  _lut = std::move(table);
  _num_bins = num_bins;
}

template <class ITYPE, class OTYPE>
float LUT<ITYPE, OTYPE>::PosF(ITYPE v) const {
  const double p = Diff<double>(v, _min_value) * static_cast<double>(_num_bins - 1) /
                       Diff<double>(_max_value, _min_value) +
                   0.5;
  return static_cast<float>(p);
}

template <class ITYPE, class OTYPE>
int LUT<ITYPE, OTYPE>::GetPos(ITYPE v) const {
  const float f = PosF(v);
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) throw LibException(kOutOfRange);
  return static_cast<int>(f);
}

// Bin of a value inside the range. The single-precision step can carry the top of a very large
// table one past its end; such positions read the last bin.
template <class ITYPE, class OTYPE>
int LUT<ITYPE, OTYPE>::BinOf(ITYPE v) const {
  const float f = PosF(v);
  if (!(f >= 0.0f)) return 0;
  if (!(f < static_cast<float>(_num_bins))) return _num_bins - 1;
  const int p = static_cast<int>(f);
  return p < _num_bins ? p : _num_bins - 1;
}

// Bin of a value the caller has tested to lie in the range; a position that is not a number is
// refused, one carried past the end by the single-precision step reads the last bin.
template <class ITYPE, class OTYPE>
int LUT<ITYPE, OTYPE>::InRangeBin(ITYPE v) const {
  const int p = GetPos(v);
  if (p < 0) return 0;
  return p < _num_bins ? p : _num_bins - 1;
}

// Position of a run boundary, cut to -1 .. _num_bins so thresholds outside the range give
// empty or whole runs.
template <class ITYPE, class OTYPE>
int LUT<ITYPE, OTYPE>::RunPos(ITYPE v) const {
  const float f = PosF(v);
  if (f != f) throw LibException(kOutOfRange);
  if (f <= -1.0f) return -1;
  if (f >= static_cast<float>(_num_bins)) return _num_bins;
  return static_cast<int>(f);
}

template <class ITYPE, class OTYPE>
ITYPE LUT<ITYPE, OTYPE>::GetCenter(int i) const {
  const double t =
      static_cast<double>(i) * Diff<double>(_max_value, _min_value) / (_num_bins - 1);
  if constexpr (std::is_same_v<ITYPE, float>) {
    return _min_value + static_cast<float>(t);
  } else if constexpr (std::is_same_v<ITYPE, size_t>) {
    // The double width can round above the exact one; no centre lies beyond the range.
    const size_t w = _max_value - _min_value;
    if (!(t >= 0.0)) return _min_value;
    const size_t step = t >= 18446744073709551615.0 ? w : static_cast<size_t>(t);
    return _min_value + (step < w ? step : w);
  } else {
    return static_cast<ITYPE>(static_cast<std::int64_t>(_min_value) +
                              static_cast<std::int64_t>(t));
  }
}

template <class ITYPE, class OTYPE>
OTYPE LUT<ITYPE, OTYPE>::Get(ITYPE i) const {
  if (!_lut) throw LibException(kNoTable);
  if (!(i >= _min_value && i <= _max_value)) throw LibException(kOutOfRange);
  return _lut[InRangeBin(i)];
}

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::Set(ITYPE i, const OTYPE& value) {
  if (!_lut) throw LibException(kNoTable);
  if (!(i >= _min_value && i <= _max_value)) throw LibException(kOutOfRange);
  _lut[InRangeBin(i)] = value;
}

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::Apply(const ITYPE* in, OTYPE* out, std::int32_t count) const {
  if (!_lut) throw LibException("Apply(): ASSERT FAILED: NOT(_lut)");
  if constexpr (std::is_floating_point_v<ITYPE>) {
    for (std::int32_t k = 0; k < count; ++k)
      if (in[k] != in[k]) throw LibException(kOutOfRange);
  }
  if constexpr (std::is_integral_v<ITYPE>) {
    // One bin per input value: the position rule reduces exactly to v - min as long as the
    // single-precision step is exact (below 2^23 bins).
    if (_num_bins <= (1 << 23) &&
        Diff<std::int64_t>(_max_value, _min_value) == static_cast<std::int64_t>(_num_bins) - 1) {
      for (std::int32_t k = 0; k < count; ++k) {
        ITYPE v = in[k];
        if (v < _min_value) v = _min_value;
        if (v > _max_value) v = _max_value;
        out[k] = _lut[static_cast<size_t>(v - _min_value)];
      }
      return;
    }
  }
  for (std::int32_t k = 0; k < count; ++k) {
    ITYPE v = in[k];
    if (v < _min_value) v = _min_value;
    if (v > _max_value) v = _max_value;
    out[k] = _lut[BinOf(v)];
  }
}

// ---- generators -------------------------------------------------------------------------------

// Rounds half up through single precision; levels beyond the output type (ramp ends past the
// thresholds) are clamped and a NaN stores the lowest value.
template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::Store(int j, float x) {
  float f = static_cast<float>(static_cast<double>(x) + 0.5);
  if (!(f >= 0.0f)) f = 0.0f;
  if (f > Out<OTYPE>::kTop) f = Out<OTYPE>::kTop;
  _lut[j] = Out<OTYPE>::FromLevel(static_cast<std::int64_t>(f));
}

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::FillRun(int from, int to, const OTYPE& value) {
  if (from < 0) from = 0;
  if (to > _num_bins - 1) to = _num_bins - 1;
  for (int j = from; j <= to; ++j) _lut[j] = value;
}

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::CreateAffine(float a, float b, OTYPE omin, OTYPE omax) {
  if (!_lut) throw LibException("CreateAffine(): ASSERT FAILED: NOT(_lut)");
  const float lo = Out<OTYPE>::Grey(omin);
  const float hi = Out<OTYPE>::Grey(omax);
  for (int j = 0; j < _num_bins; ++j) {
    const float x = a * static_cast<float>(GetCenter(j)) + b;
    if (x < lo)
      _lut[j] = omin;
    else if (x > hi)
      _lut[j] = omax;
    else
      Store(j, x);
  }
}

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::CreateLinearMapping(ITYPE imin, ITYPE imax, OTYPE omin, OTYPE omax) {
  if (!_lut) throw LibException("CreateLinearMapping(): ASSERT FAILED: NOT(_lut)");
  if (!(imin <= imax)) throw LibException("CreateLinearMapping(): ASSERT FAILED: NOT(imin <= imax)");
  if (imin == imax) {
    CreateThresholding(imax, _max_value, omin, omax);
    return;
  }
  const float k = Out<OTYPE>::Rise(omax, omin) / Diff<float>(imax, imin);
  const float q = Out<OTYPE>::Grey(omin) - k * static_cast<float>(imin);
  const int p1 = RunPos(imin);
  const int p2 = RunPos(imax);
  FillRun(0, p1 - 1, omin);
  for (int j = p1 < 0 ? 0 : p1; j <= p2 && j < _num_bins; ++j)
    Store(j, k * static_cast<float>(GetCenter(j)) + q);
  FillRun(p2 + 1, _num_bins - 1, omax);
}

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::CreateGamma(ITYPE imin, ITYPE imax, float gamma, OTYPE omin,
                                    OTYPE omax) {
  if (!_lut) throw LibException("CreateGamma(): ASSERT FAILED: NOT(_lut)");
  if (static_cast<double>(gamma) == 1.0) {
    CreateLinearMapping(imin, imax, omin, omax);
    return;
  }
  const int p1 = RunPos(imin);
  const int p2 = RunPos(imax);
  const float width = Diff<float>(imax, imin);
  const float rise = Out<OTYPE>::Rise(omax, omin);
  const float base = Out<OTYPE>::Grey(omin);
  FillRun(0, p1 - 1, omin);
  for (int j = p1 < 0 ? 0 : p1; j <= p2 && j < _num_bins; ++j) {
    // End bins can be centred up to half a bin past the thresholds; keep the power's base in
    // 0..1 so it stays real.
    float r = Diff<float>(GetCenter(j), imin) / width;
    if (!(r > 0.0f)) r = 0.0f;
    if (r > 1.0f) r = 1.0f;
    Store(j, std::pow(r, gamma) * rise + base);
  }
  // When the bin of imin comes after the bin of imax this overwrites the later omin entries.
  FillRun(p2 + 1, _num_bins - 1, omax);
}

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::CreateThresholding(ITYPE imin, ITYPE imax, OTYPE omin, OTYPE omax) {
  if (!_lut) throw LibException("CreateThresholding(): ASSERT FAILED: NOT(_lut)");
  if (imax > _max_value) imax = _max_value;
  const int p1 = RunPos(imin);
  const int p2 = RunPos(imax);
  int j = 0;
  for (; j < p1 && j < _num_bins; ++j) _lut[j] = omin;
  for (; j <= p2 && j < _num_bins; ++j) _lut[j] = omax;
  for (; j < _num_bins; ++j) _lut[j] = omin;
}

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::CreateIdentity() {
  CreateLinearMapping(_min_value, _max_value, Out<OTYPE>::Lowest(), Out<OTYPE>::Highest());
}

template <class ITYPE, class OTYPE>
void LUT<ITYPE, OTYPE>::Select8Bits(int bits) {
  if constexpr (std::is_same_v<ITYPE, unsigned short> && std::is_same_v<OTYPE, unsigned char>) {
    if (bits < 0 || bits > 16)
      throw LibException(
          "ormo::LUT<ormo::GRAY16,ormo::GRAY8>::Select8Bits: Selection is out of range!");
    if (bits == 0)
      CreateAffine(0.0f, 0.0f, 0, 255);
    else if (bits <= 8)
      CreateAffine(255.0f / static_cast<float>((1 << bits) - 1), 0.0f, 0, 255);
    else
      CreateAffine(1.0f / static_cast<float>(1 << (bits - 8)), -1.0f, 0, 255);
  } else {
    (void)bits;
    throw LibException(
        "ormo::LUT<ITYPE,OTYPE>::Select8Bits: This can be used only for LUT<ormo::GRAY16, "
        "ormo::GRAY8>!");
  }
}

#define ORMO_LUT_INSTANCE_(I, O) template class LUT<I, O>;
ORMO_LUT_PAIRS(ORMO_LUT_INSTANCE_)
#undef ORMO_LUT_INSTANCE_

}  // namespace ormo
