// Percentile histograms and the percentile-stretch look-up table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "intensity/percentile_stretch.h"
#include "test_util.h"

namespace {

using ormo::InternalException;
using ormo::LibException;
using ormo::PercentileHistogram;
using ormo::PercentileLUT;
using RGB8 = ormo::RGB_generic<unsigned char>;

// Opens the total and the bin count to the tests.
template <class T>
struct Probe : PercentileHistogram<T> {
  // The base class depends on T, so an unqualified name would not be looked up in it; this->
  // defers the lookup until T is known. Both accessors need it, and it keeps working for each
  // pixel type the tests instantiate.
  std::int32_t Total() const { return this->_suma; }
  std::int32_t Bins() const { return this->_num_bins; }
};

// The text starts with the name of the query, so a match also shows which side was asked. A linear
// stretch over an empty histogram is expected to fail with the left text, because the left bound
// is looked up before the right one.
const char kLeftEmpty[] = "GetLeftPercentilID(): ASSERT FAILED: NOT(_suma > 0)";
const char kRightEmpty[] = "GetRightPercentilID(): ASSERT FAILED: NOT(_suma > 0)";

// Values go in one by one in the given order. The order matters to the running maximum, since of
// two bins that reach the same count the earlier one is kept.
template <class T>
void AddAll(PercentileHistogram<T>& h, const std::vector<T>& values) {
  for (T v : values) h.Add(v);
}

// The result is an independent copy of the table. A snapshot taken before a refused call can
// therefore be compared with the table afterwards, which a pair of iterators into the same storage
// could not do.
template <class I, class O>
std::vector<O> Entries(PercentileLUT<I, O>& lut) {
  return std::vector<O>(lut.begin(), lut.end());
}

// ---- the histogram -------------------------------------------------------------------------

TEST(PercentileHistogram, EmptyHistogramsRefuseQueriesPercentFirst) {
  // With nothing added, the maximum and its bin are both 0, so GetMaxID() returning 0 does not by
  // itself mean that bin 0 holds samples. The maximum has to be read together with it.
  Probe<unsigned char> h;
  EXPECT_EQ(h.Bins(), 256);
  EXPECT_EQ(h.GetMax(), 0);
  EXPECT_EQ(h.GetMaxID(), 0);
  // The percent range is checked before the total. On this empty histogram -1 and 101 fail with
  // the percent message, while the legal ends 0 and 100 pass that check and only then fail because
  // the total is 0.
  const struct {
    std::function<void()> call;
    const char* message;
  } refusals[] = {
      {[&] { h.GetLeftPercentilID(0); }, kLeftEmpty},
      {[&] { h.GetRightPercentilID(100); }, kRightEmpty},
      {[&] { h.GetLeftPercentilID(-1); },
       "GetLeftPercentilID(): ASSERT FAILED: NOT(percent >= 0 && percent <= 100)"},
      {[&] { h.GetLeftPercentilID(101); },
       "GetLeftPercentilID(): ASSERT FAILED: NOT(percent >= 0 && percent <= 100)"},
      {[&] { h.GetRightPercentilID(-1); },
       "GetRightPercentilID(): ASSERT FAILED: NOT(percent >= 0 && percent <= 100)"},
      {[&] { h.GetRightPercentilID(101); },
       "GetRightPercentilID(): ASSERT FAILED: NOT(percent >= 0 && percent <= 100)"},
  };
  for (const auto& r : refusals) ORMO_EXPECT_THROW_MSG(r.call(), LibException, r.message);
  // Cleared after use, and counts set to a total that is not positive.
  h.Add(9);
  // Clear has to reset the total, the maximum and the bin of the maximum together. If the bin
  // stayed at 9, an emptied histogram would still name a peak.
  h.Clear();
  EXPECT_EQ(h.GetMax(), 0);
  EXPECT_EQ(h.GetMaxID(), 0);
  EXPECT_EQ(h.Total(), 0);
  ORMO_EXPECT_THROW_MSG(h.GetLeftPercentilID(50), LibException, kLeftEmpty);
  // The two counts cancel: 4 + (-4) gives a total of 0. Bin 3 still holds 4, yet the query is
  // refused, because the condition is on the total and not on whether some bin is occupied.
  h.Set(3, 4);
  h.Set(5, -4);
  ORMO_EXPECT_THROW_MSG(h.GetRightPercentilID(50), LibException, kRightEmpty);
}

TEST(PercentileHistogram, RunningMaximumOnlyRises) {
  Probe<unsigned char> h;
  // Bin 5 reaches a count of 1 first. Bin 3 then also reaches 1, but the maximum moves only to a
  // strictly larger count, so 5 stays.
  AddAll<unsigned char>(h, {5, 3});
  EXPECT_EQ(h.GetMax(), 1);
  EXPECT_EQ(h.GetMaxID(), 5);  // a tie keeps the bin that got there first
  h.Add(3);
  EXPECT_EQ(h.GetMax(), 2);
  EXPECT_EQ(h.GetMaxID(), 3);
  EXPECT_EQ(h.Total(), 3);
  // Set replaces a count and corrects the total by the difference: 3 - 2 + 0 = 1. The maximum is
  // not searched again, so it still reports 2 at bin 3 although that bin is now empty. After
  // lowering a bin, GetMax() is the highest count seen so far, not the highest one present.
  h.Set(3, 0);
  EXPECT_EQ(h.Total(), 1);
  EXPECT_EQ(h.GetMax(), 2);
  EXPECT_EQ(h.GetMaxID(), 3);
  // Percentiles are read from the bins and not from the running maximum, so the only remaining
  // sample, the 5, is found even though GetMaxID() still says 3.
  EXPECT_EQ(h.GetLeftPercentilID(0), 5);
  // The new count 7 exceeds the recorded 2, so this time Set does move the maximum, and the total
  // becomes 1 + 7 = 8.
  h.Set(200, 7);
  EXPECT_EQ(h.Total(), 8);
  EXPECT_EQ(h.GetMax(), 7);
  EXPECT_EQ(h.GetMaxID(), 200);
}

TEST(PercentileHistogram, PercentilesOfTheSampleSet) {
  // Ten samples: three 1s, five 3s and two 4s. The left query gives the lowest bin whose running
  // count from below strictly exceeds the percentage of the total. For 30 percent the limit is 3;
  // bin 1 reaches exactly 3, which is not enough, so the answer is bin 3 with a running count of
  // 8.
  const std::vector<int> samples = {1, 1, 1, 3, 3, 3, 3, 3, 4, 4};
  // The right query does the same from the top. At 20 percent the limit is 2, the two 4s only
  // equal it, and bin 3 raises the count to 7. At 100 percent no count can exceed the total, so
  // the left query ends at the last bin and the right one at bin 0; -1 stands for that last bin,
  // which depends on the type.
  const struct {
    int percent, left, right;
  } rows[] = {{0, 1, 4}, {20, 1, 3}, {30, 3, 3}, {50, 3, 3}, {80, 4, 1}, {100, -1, 0}};
  // Same answers from both small instances; only the last bin differs (percent 100).
  Probe<unsigned char> h8;
  Probe<unsigned short> h16;
  for (int v : samples) {
    h8.Add(static_cast<unsigned char>(v));
    h16.Add(static_cast<unsigned short>(v));
  }
  EXPECT_EQ(h8.Total(), 10);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.percent);
    EXPECT_EQ(h8.GetLeftPercentilID(r.percent), r.left < 0 ? 255 : r.left);
    EXPECT_EQ(h16.GetLeftPercentilID(r.percent), r.left < 0 ? 65535 : r.left);
    EXPECT_EQ(h8.GetRightPercentilID(r.percent), r.right);
    EXPECT_EQ(h16.GetRightPercentilID(r.percent), r.right);
  }
  // Samples at the ends of the type.
  PercentileHistogram<unsigned short> ends;
  // At 50 percent the limit is 1 and each end holds exactly one sample, so both searches pass
  // their own end and run to the other. The left result 65535 then lies above the right result 0,
  // a crossing that users of both bounds must expect.
  AddAll<unsigned short>(ends, {0, 65535});
  EXPECT_EQ(ends.GetLeftPercentilID(0), 0);
  EXPECT_EQ(ends.GetRightPercentilID(0), 65535);
  EXPECT_EQ(ends.GetLeftPercentilID(50), 65535);
  EXPECT_EQ(ends.GetRightPercentilID(50), 0);
}

TEST(PercentileHistogram, LargeTotalsFormTheThresholdWithoutOverflow) {
  PercentileHistogram<unsigned char> h;
  // Multiplying before dividing gives 30,000,000 * 80 = 2.4e9, more than the 2,147,483,647 a
  // signed 32-bit integer holds. A wrapped, negative limit would be exceeded by the very first
  // bin, and the left query would return 0 instead of 77.
  const std::vector<unsigned char> values(30000000, 77);
  h.Compute(values.data(), static_cast<std::int32_t>(values.size()));
  EXPECT_EQ(h.GetMax(), 30000000);
  EXPECT_EQ(h.GetLeftPercentilID(80), 77);
  EXPECT_EQ(h.GetRightPercentilID(80), 77);

  PercentileHistogram<unsigned short> full;
  // The two counts add up to exactly INT_MAX, the largest total allowed. Bin 3 contributes a
  // single sample: it is enough to exceed the limit of 0 percent from the left, but far too little
  // for 99 percent, so that search goes on to bin 40000.
  full.Set(40000, INT_MAX - 1);
  full.Set(3, 1);
  EXPECT_EQ(full.GetLeftPercentilID(99), 40000);
  EXPECT_EQ(full.GetRightPercentilID(0), 40000);
  EXPECT_EQ(full.GetLeftPercentilID(0), 3);
}

TEST(PercentileHistogram, ComputeStartsAfresh) {
  Probe<unsigned short> h;
  // This sample must be gone after Compute. If it survived, the total would be 4 and the right
  // query at 0 percent would return 1000 instead of 9.
  h.Add(1000);
  const std::vector<unsigned short> values = {7, 9, 9};
  h.Compute(values.data(), 3);
  EXPECT_EQ(h.Total(), 3);
  EXPECT_EQ(h.GetMaxID(), 9);
  EXPECT_EQ(h.GetRightPercentilID(0), 9);
  // Zero and negative lengths both mean no values. The old counts are still dropped, so the
  // histogram ends up empty instead of keeping the previous 7, 9, 9.
  for (std::int32_t n : {0, -4}) {
    h.Compute(values.data(), n);
    EXPECT_EQ(h.Total(), 0);
    EXPECT_EQ(h.GetMax(), 0);
    ORMO_EXPECT_THROW_MSG(h.GetLeftPercentilID(0), LibException, kLeftEmpty);
  }
}

TEST(PercentileHistogram, SizeTInstanceHasNoBins) {
  // This instance reports zero bins, so no value and no bin number can pass a range check.
  // Clearing it or computing over nothing is still allowed, and queries with a legal percentage
  // fail on the total as for any empty histogram.
  Probe<size_t> h;
  EXPECT_EQ(h.Bins(), 0);
  EXPECT_EQ(h.GetMax(), 0);
  EXPECT_EQ(h.GetMaxID(), 0);
  h.Clear();
  h.Compute(nullptr, 0);
  ORMO_EXPECT_THROW_MSG(h.GetLeftPercentilID(10), LibException, kLeftEmpty);
  ORMO_EXPECT_THROW_MSG(h.GetRightPercentilID(10), LibException, kRightEmpty);
  ORMO_EXPECT_THROW_MSG(h.Add(0), LibException, "Add(): ASSERT FAILED: NOT(value < _num_bins)");
  // Compute feeds its values through Add, so the refusal carries the name Add. It already comes at
  // the first value, 0, because 0 < 0 is false.
  const size_t values[] = {0, 1};
  ORMO_EXPECT_THROW_MSG(h.Compute(values, 2), LibException,
                        "Add(): ASSERT FAILED: NOT(value < _num_bins)");
  ORMO_EXPECT_THROW_MSG(h.Set(0, 1), LibException,
                        "Set(): ASSERT FAILED: NOT(bin >= 0 && bin < _num_bins)");
  EXPECT_EQ(h.Total(), 0);
}

// Counts and totals are 32 bits: a bin outside the histogram and a total that would pass the
// 32-bit range are refused, leaving the histogram as it was.
TEST(PercentileHistogram, SetChecksItsBinAndTotalsStayIn32Bits) {
  const char kBin[] = "Set(): ASSERT FAILED: NOT(bin >= 0 && bin < _num_bins)";
  // The checked sum is the new total: the old one, minus the count being replaced, plus the new
  // count. The replaced count has to be taken off first, otherwise rewriting a large bin could be
  // refused although the result fits.
  const char kSetTotal[] =
      "Set(): ASSERT FAILED: NOT(_suma - _bins[bin] + count >= INT_MIN && "
      "_suma - _bins[bin] + count <= INT_MAX)";
  const char kAddFull[] = "Add(): ASSERT FAILED: NOT(_bins[value] < INT_MAX && _suma < INT_MAX)";
  Probe<unsigned char> h;
  h.Add(4);
  ORMO_EXPECT_THROW_MSG(h.Set(-1, 1), LibException, kBin);
  ORMO_EXPECT_THROW_MSG(h.Set(256, 1), LibException, kBin);
  Probe<unsigned short> w;
  ORMO_EXPECT_THROW_MSG(w.Set(65536, 1), LibException, kBin);
  w.Set(65535, 2);
  EXPECT_EQ(w.GetRightPercentilID(0), 65535);

  // Bin 4 already holds 1, so the new total is 1 - 1 + INT_MAX, which just fits. Without the
  // subtraction it would be one too large.
  h.Set(4, INT_MAX);
  EXPECT_EQ(h.Total(), INT_MAX);
  ORMO_EXPECT_THROW_MSG(h.Add(4), LibException, kAddFull);
  // Bin 5 is still empty, so here only the total is full. Add tests the bin and the total in one
  // condition, hence the same message as for bin 4.
  ORMO_EXPECT_THROW_MSG(h.Add(5), LibException, kAddFull);
  ORMO_EXPECT_THROW_MSG(h.Set(5, 1), LibException, kSetTotal);
  EXPECT_EQ(h.Total(), INT_MAX);
  EXPECT_EQ(h.GetMax(), INT_MAX);
  EXPECT_EQ(h.GetLeftPercentilID(100), 255);
  h.Set(4, 0);
  // The lower end mirrors the upper one. With the total back at 0, INT_MIN is accepted, and one
  // more -1 in another bin would pass below the range.
  h.Set(6, INT_MIN);
  ORMO_EXPECT_THROW_MSG(h.Set(7, -1), LibException, kSetTotal);
  EXPECT_EQ(h.Total(), INT_MIN);
}

// ---- the stretch table ---------------------------------------------------------------------

template <class I>
void FillRange(PercentileHistogram<I>& h, int from, int to) {
  // The loop includes both ends and counts in int. A counter of type unsigned char could never
  // exceed 255, so filling up to 255 would not end.
  for (int v = from; v <= to; ++v) h.Add(static_cast<I>(v));
}

TEST(PercentileLut, ConstructedOverTheWholeInputType) {
  PercentileLUT<unsigned char, unsigned short> narrow;
  EXPECT_EQ(narrow.size(), 256);
  EXPECT_EQ(narrow.max_elem(), 255);
  PercentileLUT<unsigned short, RGB8> wide;
  EXPECT_EQ(wide.size(), 65536);
  EXPECT_EQ(wide.max_elem(), 65535);
  // A new table holds black in each entry, so looking up a value before any stretch is defined.
  for (const RGB8& c : Entries(wide)) ASSERT_EQ(c, RGB8(0, 0, 0));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments. The constructor refuses size_t because its bin count is 0 and a table needs at
  // least two bins.
  ORMO_EXPECT_THROW_MSG((PercentileLUT<size_t, RGB8>()), LibException,
                        "ASSERT FAILED: num_bins > 1");
}

// One sample of each value 50..150, stretched into each output type.
TEST(PercentileLut, LinearStretchIntoEveryOutputType) {
  // The bounds are 50 and 150, so the width is 100. The expected values follow (v - 50) * 256 /
  // 100, rounded and limited to 255: 51 gives 2.56, so 3; 125 gives 192; 149 gives 253.44, so 253;
  // 150 gives 256 and is cut to 255. With 16 bits the factor is 65536 / 100, so 51 gives 655.
  PercentileHistogram<unsigned char> h;
  FillRange(h, 50, 150);
  const struct {
    int in, out8, out16;
  } rows[] = {{0, 0, 0},       {50, 0, 0},         {51, 3, 655},       {75, 64, 16384},
              {100, 128, 32768}, {125, 192, 49152}, {149, 253, 64881}, {150, 255, 65535},
              {200, 255, 65535}, {255, 255, 65535}};
  PercentileLUT<unsigned char, unsigned char> to8;
  PercentileLUT<unsigned char, unsigned short> to16;
  PercentileLUT<unsigned char, RGB8> toRGB;
  to8.CreateLinearStretch(h);
  to16.CreateLinearStretch(h);
  toRGB.CreateLinearStretch(h);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(to8.Get(r.in), r.out8);
    EXPECT_EQ(to16.Get(r.in), r.out16);
    EXPECT_EQ(toRGB.Get(r.in), RGB8(r.out8));
  }
  // Every bin is written, and the colour table agrees with the grey one bin for bin.
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(toRGB.Get(v), RGB8(to8.Get(v))) << v;
    // Starting at 1 leaves every bin with a predecessor. A stretch may map neighbours to one grey
    // value but must not reverse their order.
    if (v > 0) {
      EXPECT_LE(to8.Get(v - 1), to8.Get(v)) << v;
    }
  }
}

TEST(PercentileLut, SixteenBitStretchClipsBothEnds) {
  PercentileHistogram<unsigned short> h;
  FillRange(h, 0, 999);
  // 10% of 1000 samples: bins 0..100 are the first prefix above 100, 899..999 the suffix.
  EXPECT_EQ(h.GetLeftPercentilID(10), 100);
  EXPECT_EQ(h.GetRightPercentilID(10), 899);
  PercentileLUT<unsigned short, unsigned char> to8;
  PercentileLUT<unsigned short, unsigned short> to16;
  // The width is 899 - 100 = 799. For input 500 the results are 400 * 256 / 799 = 128.2 and 400 *
  // 65536 / 799 = 32809.0. Input 898 already rounds to 256 with 8 bits and is cut to 255, while
  // with 16 bits it stays below the top at 65454.
  to8.CreatePercentileStretch(h, 10, 10);
  to16.CreatePercentileStretch(h, 10, 10);
  const struct {
    int in, out8, out16;
  } rows[] = {{0, 0, 0},         {100, 0, 0},         {101, 0, 82},         {500, 128, 32809},
              {898, 255, 65454}, {899, 255, 65535}, {65535, 255, 65535}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(to8.Get(r.in), r.out8);
    EXPECT_EQ(to16.Get(r.in), r.out16);
  }
}

TEST(PercentileLut, OneOccupiedValueGivesAShift) {
  PercentileHistogram<unsigned char> h;
  // Both bounds fall on 7, so the width is 0 and no scale can be formed from it. The table then
  // subtracts the bound instead: 10 becomes 3 and 255 becomes 248, and values below 7 stay at 0.
  for (int k = 0; k < 5; ++k) h.Add(7);
  PercentileLUT<unsigned char, unsigned char> lut;
  lut.CreateLinearStretch(h);
  const int rows[][2] = {{0, 0}, {7, 0}, {8, 1}, {10, 3}, {255, 248}};
  for (const auto& r : rows) EXPECT_EQ(lut.Get(r[0]), r[1]) << r[0];

  PercentileHistogram<unsigned short> h16;
  h16.Set(1000, 3);
  PercentileLUT<unsigned short, unsigned char> shift;
  shift.CreateLinearStretch(h16);
  // The shift is limited by the output type: 1255 - 1000 = 255 is the last exact result, and 1300
  // would give 300, so it is cut to 255.
  const int rows16[][2] = {{999, 0}, {1000, 0}, {1001, 1}, {1255, 255}, {1300, 255}};
  for (const auto& r : rows16) EXPECT_EQ(shift.Get(r[0]), r[1]) << r[0];
}

TEST(PercentileLut, RefusalsComeInOrderAndChangeNothing) {
  PercentileHistogram<unsigned char> empty;
  PercentileHistogram<unsigned char> twoLevels;  // five samples of 10, five of 20
  for (int k = 0; k < 5; ++k) {
    twoLevels.Add(10);
    twoLevels.Add(20);
  }
  // At 100 percent the left query runs to bin 255, while the right one at 0 percent stops at the
  // highest sample, 90. The bounds are therefore crossed, although 100 + 0 passes the check on the
  // sum.
  PercentileHistogram<unsigned char> low;  // highest sample below 255
  FillRange(low, 3, 90);
  const char kLiRi[] = "CreatePercentileStretch(): ASSERT FAILED: NOT(li <= ri)";
  // The order of the rows is the order of the checks. Bad percentages are reported even for an
  // empty histogram, so the arguments are tested before the samples. For twoLevels at 50 and 50
  // the limit is 5, which neither level exceeds alone, so the left bound becomes 20, the right one
  // 10, and only the last check catches it.
  const struct {
    const PercentileHistogram<unsigned char>* hist;
    int lp, rp;
    const char* message;
  } cases[] = {
      {&empty, -1, -1, "CreatePercentileStretch(): ASSERT FAILED: NOT(lp >= 0)"},
      {&empty, 0, -1, "CreatePercentileStretch(): ASSERT FAILED: NOT(rp >= 0)"},
      {&empty, 101, 101, "CreatePercentileStretch(): ASSERT FAILED: NOT(lp <= 100)"},
      {&empty, 0, 101, "CreatePercentileStretch(): ASSERT FAILED: NOT(rp <= 100)"},
      {&empty, 60, 50, "CreatePercentileStretch(): ASSERT FAILED: NOT(lp + rp <= 100)"},
      {&empty, 10, 10, kLeftEmpty},
      {&twoLevels, 50, 50, kLiRi},
      {&low, 100, 0, kLiRi},
  };
  PercentileLUT<unsigned char, unsigned char> lut;
  PercentileHistogram<unsigned char> ramp;
  FillRange(ramp, 0, 255);
  // The table is filled with something other than zeros first, so that a refused call which
  // cleared or partly rewrote it would show up in the comparison.
  lut.CreateLinearStretch(ramp);
  const auto before = Entries(lut);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lp) + " " + std::to_string(c.rp));
    ORMO_EXPECT_THROW_MSG(lut.CreatePercentileStretch(*c.hist, c.lp, c.rp), LibException,
                          c.message);
    EXPECT_EQ(Entries(lut), before);
  }
  ORMO_EXPECT_THROW_MSG(lut.CreateLinearStretch(empty), LibException, kLeftEmpty);
  // A refilled table depends only on its last stretch.
  lut.CreatePercentileStretch(twoLevels, 0, 0);
  EXPECT_EQ(lut.Get(10), 0);
  EXPECT_EQ(lut.Get(15), 128);
  EXPECT_EQ(lut.Get(20), 255);
}

TEST(PercentileLut, UnavailableStretches) {
  PercentileHistogram<unsigned short> h16;
  PercentileLUT<unsigned short, RGB8> rgb;
  const char kRgb[] =
      "ormo::PercentileLUT<ormo::GRAY16, ormo::RGB>::CreatePercentileStretch cannot be used for "
      "RGB images.";
  ORMO_EXPECT_THROW_MSG(rgb.CreateLinearStretch(h16), InternalException, kRgb);
  // Neither the percentages nor the state of the histogram matter here: -1 and 500 give the same
  // refusal as legal values, so it comes before the argument checks. The linear form fails with
  // the percentile form's message.
  ORMO_EXPECT_THROW_MSG(rgb.CreatePercentileStretch(h16, -1, 500), InternalException, kRgb);
  h16.Add(5);
  ORMO_EXPECT_THROW_MSG(rgb.CreatePercentileStretch(h16, 0, 0), InternalException, kRgb);

  PercentileHistogram<unsigned char> h8;
  FillRange(h8, 0, 9);
  PercentileLUT<unsigned char, unsigned short> lut;
  lut.CreateLinearStretch(h8);
  const auto before = Entries(lut);
  ORMO_EXPECT_THROW_MSG(lut.CreateEqualization(h8), LibException,
                        "CreateEqualization(): todo, Not implemented!");
  ORMO_EXPECT_THROW_MSG(lut.CreateGamma(h8, 2.0f), LibException,
                        "CreateGamma(): todo, Not implemented!");
  EXPECT_EQ(Entries(lut), before);
  ORMO_EXPECT_THROW_MSG(rgb.CreateEqualization(h16), LibException,
                        "CreateEqualization(): todo, Not implemented!");
  ORMO_EXPECT_THROW_MSG(rgb.CreateGamma(h16, 0.5f), LibException,
                        "CreateGamma(): todo, Not implemented!");
}

TEST(PercentileLut, CopiesOwnTheirTables) {
  PercentileHistogram<unsigned char> h;
  FillRange(h, 0, 100);
  auto src = std::make_unique<PercentileLUT<unsigned char, RGB8>>();
  src->CreateLinearStretch(h);
  PercentileLUT<unsigned char, RGB8> copied(*src);
  PercentileLUT<unsigned char, RGB8> assigned;
  assigned = *src;
  // Different start addresses show that the copy and the assigned table have storage of their own.
  // Equal contents alone would also hold for shared storage.
  EXPECT_NE(copied.begin(), src->begin());
  EXPECT_NE(assigned.begin(), src->begin());
  EXPECT_EQ(Entries(copied), Entries(*src));
  EXPECT_EQ(Entries(assigned), Entries(*src));
  PercentileHistogram<unsigned char> other;
  other.Add(200);
  // Stretching the copy over the single value 200 turns it into a shift by 200, so 100 becomes 0
  // and 255 becomes 55. The source must keep its own stretch, in which 100 is the upper bound and
  // maps to 255.
  copied.CreateLinearStretch(other);
  EXPECT_EQ(src->Get(100), RGB8(255));
  EXPECT_EQ(copied.Get(100), RGB8(0));
  // The source is destroyed before the last reads, so a table that merely pointed into it would
  // now be read after its release.
  src.reset();
  EXPECT_EQ(assigned.Get(100), RGB8(255));
  EXPECT_EQ(copied.Get(255), RGB8(55));
}

// Taking a member's address needs its definition, so an instance that was not exported fails at
// link time and not in an expectation. The casts name one exact signature where a function could
// be overloaded. The check for size_t runs at run time: its constructors still have to link, but
// they are not called, because constructing such a table throws.
TEST(PercentileLink, EveryExportedMember) {
#define ORMO_PH_KEEP_(T)                                                                      \
  ormo_test::KeepAddresses(&PercentileHistogram<T>::Add, &PercentileHistogram<T>::Set,        \
                           &PercentileHistogram<T>::Clear, &PercentileHistogram<T>::Compute,  \
                           &PercentileHistogram<T>::GetMax, &PercentileHistogram<T>::GetMaxID, \
                           &PercentileHistogram<T>::GetLeftPercentilID,                       \
                           &PercentileHistogram<T>::GetRightPercentilID);                     \
  { PercentileHistogram<T> made; }
  ORMO_PH_KEEP_(unsigned char)
  ORMO_PH_KEEP_(unsigned short)
  ORMO_PH_KEEP_(size_t)
#undef ORMO_PH_KEEP_

#define ORMO_PLUT_KEEP_(I, O)                                                        \
  ormo_test::KeepAddresses(                                                          \
      &PercentileLUT<I, O>::CreateLinearStretch,                                     \
      &PercentileLUT<I, O>::CreatePercentileStretch,                                 \
      &PercentileLUT<I, O>::CreateEqualization,                                      \
      static_cast<void (PercentileLUT<I, O>::*)(const PercentileHistogram<I>&, float)>( \
          &PercentileLUT<I, O>::CreateGamma),                                        \
      static_cast<PercentileLUT<I, O>& (PercentileLUT<I, O>::*)(const PercentileLUT<I, O>&)>( \
          &PercentileLUT<I, O>::operator=));                                         \
  if (!std::is_same_v<I, size_t>) {                                                  \
    PercentileLUT<I, O> made;                                                        \
    PercentileLUT<I, O> copied(made);                                                \
  }
  ORMO_PERCENTILE_LUT_PAIRS(ORMO_PLUT_KEEP_)
#undef ORMO_PLUT_KEEP_
}

}  // namespace
