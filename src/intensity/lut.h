#pragma once
// LUT<ITYPE, OTYPE>: a look-up table from input values to output values. The input range
// min..max is cut into num_bins equally spaced bins, bin 0 centred on min and the last bin on
// max, each holding one entry. Failed checks throw LibException itself (not a subclass) with an
// "ASSERT FAILED" text; a refused call leaves the table as it was.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rgb.h"

namespace ormo {

// The nine exported (input, output) pairs.
#define ORMO_LUT_PAIRS(M)                                                                \
  M(unsigned char, unsigned char) M(unsigned char, unsigned short)                       \
  M(unsigned char, ormo::RGB_generic<unsigned char>) M(unsigned short, unsigned char)    \
  M(unsigned short, unsigned short) M(unsigned short, ormo::RGB_generic<unsigned char>)  \
  M(int, unsigned char) M(float, unsigned char) M(size_t, ormo::RGB_generic<unsigned char>)

template <class ITYPE, class OTYPE>
class LUT {
 public:
  // No table: size() 0, range 0..0, begin() and end() null.
  LUT();
  LUT(const LUT& other);
  LUT& operator=(const LUT& other);
  ~LUT();

  // Re-ranges the table and gives it num_bins fresh entries (colour entries black, scalar
  // entries 0 until a generator or Set writes them). Needs num_bins > 1 and min < max.
  void Init(std::int32_t num_bins, ITYPE min_value, ITYPE max_value);

  // The entry of the bin of i; i must lie in min..max (NaN is refused).
  OTYPE Get(ITYPE i) const;
  // Writes the entry of the bin of i; i must lie in min..max, as for Get.
  void Set(ITYPE i, const OTYPE& value);
  // out[k] = entry of the bin of in[k] for k < count; values below min read the first bin,
  // values above max the last. A NaN input is refused before anything is written. in and out
  // may be the same array when the two types agree.
  void Apply(const ITYPE* in, OTYPE* out, std::int32_t count) const;

  OTYPE* begin() { return _lut.get(); }
  OTYPE* end() { return _lut.get() + _num_bins; }
  std::int32_t size() { return _num_bins; }
  // The upper end of the input range (not an entry).
  ITYPE max_elem() const { return _max_value; }

  // ---- generators: each fills every entry from the bin centres; all need a table ----------
  // Values are rounded half up; entries never leave the output type's range, and runs whose
  // thresholds lie outside the table are cut to it. Colour outputs compare and ramp on grey
  // values, write grey colours, and write omin and omax as the colours given.

  // a * centre + b, clamped to omin..omax (no test that omin <= omax).
  void CreateAffine(float a, float b, OTYPE omin, OTYPE omax);
  // omin up to imin, a linear ramp from omin at imin to omax at imax, omax above imax; equal
  // thresholds give a step to omax at the bin of imax. Needs imin <= imax.
  void CreateLinearMapping(ITYPE imin, ITYPE imax, OTYPE omin, OTYPE omax);
  // As CreateLinearMapping with the ramp raised to the power gamma; gamma 1 is exactly
  // CreateLinearMapping. For other gammas imin > imax is not refused: the ramp is then empty.
  void CreateGamma(ITYPE imin, ITYPE imax, float gamma, OTYPE omin, OTYPE omax);
  // omax in the bins from the bin of imin to the bin of min(imax, max), omin elsewhere.
  void CreateThresholding(ITYPE imin, ITYPE imax, OTYPE omin, OTYPE omax);
  // The linear mapping of min..max onto the output type's lowest..highest value (for colours
  // black..white, whose grey rise is 254).
  void CreateIdentity();
  // Only on LUT<unsigned short, unsigned char>: bits 0 gives all 0; 1..8 spreads 0..2^bits-1
  // over 0..255; 9..16 maps v to v / 2^(bits-8) - 1, clamped. Every other pair refuses it.
  void Select8Bits(int bits);

 protected:
  // Bin of v, rounded half up (through single precision, which is part of the rule); no
  // clamping, so values outside the range give positions outside the table. A position that is
  // not a number or does not fit an int is refused with Get's range message.
  int GetPos(ITYPE v) const;
  // The input value at the centre of bin i.
  ITYPE GetCenter(int i) const;

  std::int32_t _num_bins;
  ITYPE _min_value;
  ITYPE _max_value;
  std::unique_ptr<OTYPE[]> _lut;

 private:
  float PosF(ITYPE v) const;
  int BinOf(ITYPE v) const;
  int InRangeBin(ITYPE v) const;
  int RunPos(ITYPE v) const;
  void Store(int j, float x);
  void FillRun(int from, int to, const OTYPE& value);
};

#define ORMO_EXTERN_LUT_(I, O) extern template class LUT<I, O>;
ORMO_LUT_PAIRS(ORMO_EXTERN_LUT_)
#undef ORMO_EXTERN_LUT_

}  // namespace ormo
