// Look-up tables: bins and their centres, lookups, copies, and the generators.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "intensity/lut.h"
#include "test_util.h"

namespace {

using ormo::LibException;
using ormo::LUT;
using RGB8 = ormo::RGB_generic<unsigned char>;

// Opens the protected bin rules to the tests.
template <class I, class O>
struct Probe : LUT<I, O> {
  using LUT<I, O>::GetPos;
  using LUT<I, O>::GetCenter;
};

// Copies the table in bin order, so index j is bin j and not input value j unless the range starts
// at 0 with one bin per value. On a table without Init both pointers are null, which gives an
// empty vector. Because it is a copy, it can be kept as a snapshot and compared after a refused
// call.
template <class I, class O>
std::vector<O> Entries(LUT<I, O>& lut) {
  return std::vector<O>(lut.begin(), lut.end());
}

// Both bounds belong to the range: the first bin is centred on lo and the last on hi, so the
// spacing is (hi - lo) / (bins - 1). 11 bins over 0 to 100 have centres 0, 10, ..., 100, and one
// bin per integer value needs hi - lo + 1 bins.
template <class I, class O>
LUT<I, O> Ranged(int bins, I lo, I hi) {
  LUT<I, O> lut;
  lut.Init(bins, lo, hi);
  return lut;
}

// Get and Set report a missing table with this text, while Apply and the generators put their own
// name in front and word the condition as NOT(_lut).
const char kNoTable[] = "ASSERT FAILED: _lut";
const char kRange[] = "ASSERT FAILED: i >= _min_value && i <= _max_value";

// ---- empty tables and Init -------------------------------------------------------------------

TEST(LutEmpty, HasNoTableAndRefusesEveryUse) {
  // Without Init there is no memory behind the table, so each call in the list below has to be
  // stopped by its own test before it touches an entry.
  LUT<unsigned char, unsigned char> lut;
  EXPECT_EQ(lut.size(), 0);
  EXPECT_EQ(lut.begin(), nullptr);
  EXPECT_EQ(lut.end(), nullptr);
  EXPECT_EQ(lut.max_elem(), 0);
  unsigned char v = 3;
  // The message names the function that made the test, which shows the call path. CreateIdentity
  // reports CreateLinearMapping because it works through it, whereas CreateGamma with exponent 1
  // still reports itself, so it looks for the table before it hands over to the linear mapping.
  const struct {
    std::function<void()> call;
    const char* message;
  } refusals[] = {
      {[&] { lut.Get(0); }, kNoTable},
      {[&] { lut.Set(0, 1); }, kNoTable},
      {[&] { lut.Apply(&v, &v, 1); }, "Apply(): ASSERT FAILED: NOT(_lut)"},
      {[&] { lut.CreateAffine(1, 0, 0, 255); }, "CreateAffine(): ASSERT FAILED: NOT(_lut)"},
      {[&] { lut.CreateLinearMapping(0, 255, 0, 255); },
       "CreateLinearMapping(): ASSERT FAILED: NOT(_lut)"},
      {[&] { lut.CreateGamma(0, 255, 2.0f, 0, 255); }, "CreateGamma(): ASSERT FAILED: NOT(_lut)"},
      {[&] { lut.CreateGamma(0, 255, 1.0f, 0, 255); },
       "CreateGamma(): ASSERT FAILED: NOT(_lut)"},
      {[&] { lut.CreateThresholding(0, 255, 0, 255); },
       "CreateThresholding(): ASSERT FAILED: NOT(_lut)"},
      {[&] { lut.CreateIdentity(); }, "CreateLinearMapping(): ASSERT FAILED: NOT(_lut)"},
  };
  for (const auto& r : refusals) ORMO_EXPECT_THROW_MSG(r.call(), LibException, r.message);
  EXPECT_EQ(v, 3);
  // Select8Bits accepts this pair of types, so the refusal comes from the CreateAffine call it
  // makes and carries that name.
  LUT<unsigned short, unsigned char> wide;
  ORMO_EXPECT_THROW_MSG(wide.Select8Bits(8), LibException,
                        "CreateAffine(): ASSERT FAILED: NOT(_lut)");
}

// The number of bins is tested before the bounds, as the last case shows: 1 bin with equal bounds
// fails both tests and reports the bins. Two bins are the least, since the spacing divides by bins
// - 1.
TEST(LutInit, RefusalsComeInOrderAndKeepThePreviousTable) {
  const struct {
    int bins;
    unsigned char lo, hi;
    const char* message;
  } cases[] = {
      {1, 0, 255, "ASSERT FAILED: num_bins > 1"},
      {0, 0, 255, "ASSERT FAILED: num_bins > 1"},
      {-5, 0, 255, "ASSERT FAILED: num_bins > 1"},
      {256, 10, 10, "ASSERT FAILED: min_value < max_value"},
      {256, 20, 10, "ASSERT FAILED: min_value < max_value"},
      {1, 10, 10, "ASSERT FAILED: num_bins > 1"},
  };
  for (const auto& c : cases) {
    auto lut = Ranged<unsigned char, unsigned char>(11, 0, 100);
    lut.CreateIdentity();
    // The address is kept as well as the contents. An Init that freed or replaced the table before
    // testing its arguments could still leave equal entries, but not the same pointer.
    const unsigned char* table = lut.begin();
    const auto before = Entries(lut);
    ORMO_EXPECT_THROW_MSG(lut.Init(c.bins, c.lo, c.hi), LibException, c.message);
    EXPECT_EQ(lut.size(), 11);
    EXPECT_EQ(lut.max_elem(), 100);
    EXPECT_EQ(lut.begin(), table);
    EXPECT_EQ(Entries(lut), before);
  }
}

// Each comparison with NaN is false, so min_value < max_value fails whichever bound is NaN. A test
// written the other way round, refusing when min >= max, would let NaN through.
TEST(LutInit, FloatBoundsThatDoNotCompareAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  LUT<float, unsigned char> lut;
  ORMO_EXPECT_THROW_MSG(lut.Init(10, nan, 1.0f), LibException,
                        "ASSERT FAILED: min_value < max_value");
  ORMO_EXPECT_THROW_MSG(lut.Init(10, 0.0f, nan), LibException,
                        "ASSERT FAILED: min_value < max_value");
  // int compares signed, size_t unsigned.
  LUT<int, unsigned char> signed_lut;
  EXPECT_NO_THROW(signed_lut.Init(3, -5, 5));
  // Converted to size_t, -5 becomes a value just below the top of the type and so lies far above
  // 5. The same numbers that make a valid int range are therefore refused here.
  LUT<size_t, RGB8> unsigned_lut;
  ORMO_EXPECT_THROW_MSG(unsigned_lut.Init(3, static_cast<size_t>(-5), 5), LibException,
                        "ASSERT FAILED: min_value < max_value");
}

TEST(LutInit, ReInitDiscardsEntriesAndColourEntriesStartBlack) {
  auto lut = Ranged<unsigned char, RGB8>(256, 0, 255);
  for (const RGB8& c : Entries(lut)) EXPECT_EQ(c, RGB8(0, 0, 0));
  // The identity fills the table with colours other than black first, so the black entries after
  // the second Init show that old contents are not carried over.
  lut.CreateIdentity();
  lut.Init(5, 10, 20);
  EXPECT_EQ(lut.size(), 5);
  EXPECT_EQ(lut.max_elem(), 20);
  for (const RGB8& c : Entries(lut)) EXPECT_EQ(c, RGB8(0, 0, 0));
}

// ---- bin positions and centres ---------------------------------------------------------------

TEST(LutBins, OneBinPerValueIsTheIdentity) {
  Probe<unsigned char, unsigned char> lut;
  lut.Init(256, 0, 255);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(lut.GetPos(static_cast<unsigned char>(v)), v);
    EXPECT_EQ(lut.GetCenter(v), v);
  }
  // The cut goes towards zero, which matters below the range: 999 gives -1 + 0.5 = -0.5 and so bin
  // 0, and 990 gives -10 + 0.5 = -9.5 and so -9, where rounding down would give -10. Callers that
  // index the table have to test or clamp first.
  Probe<unsigned short, unsigned short> offset;
  offset.Init(101, 1000, 1100);
  EXPECT_EQ(offset.GetPos(1000), 0);
  EXPECT_EQ(offset.GetPos(1057), 57);
  EXPECT_EQ(offset.GetCenter(57), 1057);
  EXPECT_EQ(offset.GetPos(999), 0);   // half a bin below rounds into bin 0 ...
  EXPECT_EQ(offset.GetPos(990), -9);  // ... further below lies outside the table, unclamped
  EXPECT_EQ(offset.GetPos(1110), 110);
}

TEST(LutBins, HundredBinsOver8Bits) {
  Probe<unsigned char, unsigned char> lut;
  lut.Init(100, 0, 255);
  const struct {
    unsigned char v;
    int pos;
  } positions[] = {{0, 0}, {13, 5}, {14, 5}, {15, 6}, {255, 99}, {254, 99}, {1, 0}, {2, 1}};
  for (const auto& p : positions) EXPECT_EQ(lut.GetPos(p.v), p.pos) << int(p.v);
  const int centres[][2] = {{0, 0}, {1, 2}, {2, 5}, {3, 7}, {4, 10}, {5, 12}, {98, 252}, {99, 255}};
  for (const auto& c : centres) EXPECT_EQ(lut.GetCenter(c[0]), c[1]) << c[0];
}

// Computing the position in double would give 2140 for this input. Tables filled and read through
// the same rule depend on this result, so a change of precision moves inputs near a bin edge into
// the neighbouring bin.
TEST(LutBins, PositionGoesThroughSinglePrecision) {
  Probe<unsigned short, unsigned short> lut;
  lut.Init(60000, 0, 65535);
  // Exact position 2140.4999..., rounded up to 2140.5 in single precision.
  EXPECT_EQ(lut.GetPos(2338), 2141);
  EXPECT_EQ(lut.GetPos(65535), 59999);
}

// The bins are 0.1 apart and the edges lie halfway between centres. An edge belongs to the upper
// bin: 0.05 gives 0.5 + 0.5 = 1 and so bin 1, while 0.149 gives 1.99 and stays in bin 1.
TEST(LutBins, FloatElevenBins) {
  Probe<float, unsigned char> lut;
  lut.Init(11, 0.0f, 1.0f);
  const struct {
    float v;
    int pos;
  } positions[] = {{0.0f, 0}, {0.04f, 0}, {0.05f, 1}, {0.149f, 1}, {0.15f, 2}, {1.0f, 10}};
  for (const auto& p : positions) EXPECT_EQ(lut.GetPos(p.v), p.pos) << p.v;
  EXPECT_FLOAT_EQ(lut.GetCenter(3), 0.3f);
  EXPECT_FLOAT_EQ(lut.GetCenter(10), 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Converting NaN or a value too large for int to an int is undefined in C++, so GetPos has to
  // refuse both before the conversion, although it otherwise leaves out-of-range positions
  // unclamped.
  ORMO_EXPECT_THROW_MSG(lut.GetPos(nan), LibException, kRange);
  ORMO_EXPECT_THROW_MSG(lut.GetPos(1e30f), LibException, kRange);  // bin does not fit an int
  lut.CreateIdentity();
  ORMO_EXPECT_THROW_MSG(lut.Get(nan), LibException, kRange);
  ORMO_EXPECT_THROW_MSG(lut.Set(nan, 1), LibException, kRange);
}

// INT_MAX - INT_MIN does not fit an int, so the width of the range has to be formed in a wider
// type. With 2 bins the centres must be exactly the two bounds.
TEST(LutBins, WideIntAndSizeTRangesStayExact) {
  Probe<int, unsigned char> lut;
  lut.Init(2, INT_MIN, INT_MAX);
  EXPECT_EQ(lut.GetCenter(0), INT_MIN);
  EXPECT_EQ(lut.GetCenter(1), INT_MAX);
  EXPECT_EQ(lut.GetPos(INT_MIN), 0);
  EXPECT_EQ(lut.GetPos(INT_MAX), 1);
  lut.CreateIdentity();
  EXPECT_EQ(lut.Get(INT_MIN), 0);
  EXPECT_EQ(lut.Get(INT_MAX), 255);

  Probe<size_t, RGB8> big;
  const size_t top = std::numeric_limits<size_t>::max();
  big.Init(3, 0, top);
  EXPECT_EQ(big.GetCenter(0), 0u);
  EXPECT_EQ(big.GetCenter(2), top);  // the double width rounds up to 2^64; no centre beyond it
  EXPECT_EQ(big.GetPos(top), 2);
}

// ---- Get, Set, Apply -------------------------------------------------------------------------

TEST(LutLookup, GetAndSetTestTheRange) {
  // The mapping is reversed so that the ends differ from their inputs: entry 0 holds 200 and entry
  // 200 holds 0. A lookup that returned its argument would fail.
  auto lut = Ranged<unsigned char, unsigned char>(201, 0, 200);
  lut.CreateLinearMapping(0, 200, 200, 0);
  EXPECT_EQ(lut.Get(200), 0);
  EXPECT_EQ(lut.Get(0), 200);
  // Value 201 fits the input type but lies one past max, so the refusal depends on the range given
  // to Init and not on the type. Apply differs here: it clamps such input.
  ORMO_EXPECT_THROW_MSG(lut.Get(201), LibException, kRange);
  const auto before = Entries(lut);
  ORMO_EXPECT_THROW_MSG(lut.Set(201, 7), LibException, kRange);
  ORMO_EXPECT_THROW_MSG(lut.Set(255, 7), LibException, kRange);
  EXPECT_EQ(Entries(lut), before);
  lut.Set(200, 7);
  EXPECT_EQ(lut.Get(200), 7);
  EXPECT_EQ(lut.begin()[200], 7);

  // With a negative lower bound the index is v + 5, so -5 reads entry 0. Both ends of the range
  // are tried one step outside, -6 for reading and 6 for writing.
  auto low = Ranged<int, unsigned char>(11, -5, 5);
  low.CreateIdentity();
  ORMO_EXPECT_THROW_MSG(low.Get(-6), LibException, kRange);
  ORMO_EXPECT_THROW_MSG(low.Set(6, 1), LibException, kRange);
  EXPECT_EQ(low.Get(-5), 0);
}

TEST(LutLookup, ColourEntriesComeBackByValue) {
  auto lut = Ranged<unsigned short, RGB8>(3, 0, 2);
  lut.Set(1, RGB8(1, 2, 3));
  EXPECT_EQ(lut.Get(1), RGB8(1, 2, 3));
  EXPECT_EQ(lut.Get(2), RGB8(0, 0, 0));
}

TEST(LutLookup, ApplyMapsInOrderAndClampsToTheEndBins) {
  auto lut = Ranged<int, unsigned char>(11, 0, 10);
  // Each entry is 100 plus its bin, so an output value names the bin it came from: -1 and INT_MIN
  // end in bin 0 as 100, 11 and INT_MAX in bin 10 as 110.
  for (int v = 0; v <= 10; ++v) lut.Set(v, static_cast<unsigned char>(100 + v));
  const std::vector<int> in = {3, -1, 10, INT_MIN, 11, INT_MAX, 0, 7};
  // The output has one element more than the input, still 9 at the end, which shows that exactly
  // the given count is written.
  std::vector<unsigned char> out(in.size() + 1, 9);
  lut.Apply(in.data(), out.data(), static_cast<int>(in.size()));
  EXPECT_EQ(out, (std::vector<unsigned char>{103, 100, 110, 100, 110, 110, 100, 107, 9}));
  // No count, or a negative one, writes nothing.
  std::vector<unsigned char> untouched(2, 9);
  lut.Apply(in.data(), untouched.data(), 0);
  lut.Apply(in.data(), untouched.data(), -3);
  EXPECT_EQ(untouched, (std::vector<unsigned char>(2, 9)));
}

// Apply takes a shortcut when every input value has a bin of its own; both ways must give what
// Get gives.
TEST(LutLookup, ApplyAgreesWithGetOnEveryInput) {
  // The list mixes tables with one bin per value (65536 bins over the full range, 101 bins over
  // 1000 to 1100, 2 bins over 0 to 1) with tables whose bins cover more than one value. 100 bins
  // over 1000 to 1100 come close to one per value but must not take the shortcut.
  const struct {
    int bins;
    unsigned short lo, hi;
  } tables[] = {{65536, 0, 65535}, {1000, 0, 65535}, {101, 1000, 1100}, {100, 1000, 1100},
                {2, 0, 1}, {60000, 0, 65535}};
  std::vector<unsigned short> in(65536);
  for (int v = 0; v < 65536; ++v) in[v] = static_cast<unsigned short>(v);
  for (const auto& t : tables) {
    SCOPED_TRACE(t.bins);
    auto lut = Ranged<unsigned short, unsigned short>(t.bins, t.lo, t.hi);
    // Entries hold their own index, so a wrong bin shows up as a wrong output. The largest index,
    // 65535, still fits unsigned short.
    for (int j = 0; j < t.bins; ++j) lut.begin()[j] = static_cast<unsigned short>(j);
    std::vector<unsigned short> out(in.size());
    lut.Apply(in.data(), out.data(), static_cast<int>(in.size()));
    for (int v = 0; v < 65536; ++v) {
      // Get refuses values outside the range while Apply clamps them, so the input is clamped here
      // before the two are compared.
      const unsigned short clamped = v < t.lo ? t.lo : v > t.hi ? t.hi : v;
      ASSERT_EQ(out[v], lut.Get(clamped)) << v;
    }
  }
  auto signed_lut = Ranged<int, unsigned char>(21, -10, 10);
  for (int j = 0; j < 21; ++j) signed_lut.begin()[j] = static_cast<unsigned char>(j);
  // The index is v + 10, so -3 reads entry 7. The last two inputs lie one step outside and take
  // entries 0 and 20.
  const int in_signed[] = {-10, -3, 0, 10, -11, 11};
  unsigned char out_signed[6];
  signed_lut.Apply(in_signed, out_signed, 6);
  EXPECT_EQ(std::vector<unsigned char>(out_signed, out_signed + 6),
            (std::vector<unsigned char>{0, 7, 10, 20, 0, 20}));
}

// Input and output may be the same buffer when their types match, because each element is read
// before its own place is written. An inverted table makes a second lookup visible: mapping 1
// twice would give 1 again instead of 254.
TEST(LutLookup, ApplyInPlace) {
  auto lut = Ranged<unsigned char, unsigned char>(256, 0, 255);
  lut.CreateLinearMapping(0, 255, 255, 0);
  std::vector<unsigned char> data = {0, 1, 128, 255};
  lut.Apply(data.data(), data.data(), 4);
  EXPECT_EQ(data, (std::vector<unsigned char>{255, 254, 127, 0}));
}

TEST(LutLookup, ApplyRefusesNaNBeforeWriting) {
  auto lut = Ranged<float, unsigned char>(11, 0.0f, 1.0f);
  lut.CreateIdentity();
  // Infinities order normally and clamp to the end bins like other values outside the range. Only
  // NaN has no bin. Value 0.5 falls in bin 5, whose entry is 0.5 * 255 = 127.5, rounded to 128.
  const std::vector<float> in = {0.5f, -3.0f, 7.0f, -INFINITY, INFINITY};
  std::vector<unsigned char> out(5, 9);
  lut.Apply(in.data(), out.data(), 5);
  EXPECT_EQ(out, (std::vector<unsigned char>{128, 0, 255, 0, 255}));
  // NaN comes second on purpose: if Apply tested each value just before writing it, the first
  // output would already have changed when the exception is thrown.
  const std::vector<float> bad = {0.5f, std::numeric_limits<float>::quiet_NaN()};
  std::vector<unsigned char> kept(2, 9);
  ORMO_EXPECT_THROW_MSG(lut.Apply(bad.data(), kept.data(), 2), LibException, kRange);
  EXPECT_EQ(kept, (std::vector<unsigned char>(2, 9)));
}

// Regression: the single-precision step carries the top of a table of 2^24 + 2 bins one past its
// end; the lookup must read and write the last bin, not the entry behind the table.
TEST(LutLookup, VeryLargeTableKeepsTheTopInside) {
  // The top value is 2^24 + 1 = 16777217, an odd number above 2^24, which single precision cannot
  // represent.
  const int bins = (1 << 24) + 2;
  Probe<int, unsigned char> lut;
  lut.Init(bins, 0, bins - 1);
  EXPECT_EQ(lut.GetPos(bins - 1), bins);  // the rule itself, unclamped
  lut.Set(bins - 1, 7);
  // Reading the entry directly shows that Set wrote the last bin. Get alone would not tell, since
  // it could read back from the same wrong place.
  EXPECT_EQ(lut.begin()[bins - 1], 7);
  EXPECT_EQ(lut.Get(bins - 1), 7);
  // The first input is the top of the range and the second lies beyond it, so both the ordinary
  // lookup and the clamp must end in the last bin.
  const int in[] = {bins - 1, bins + 5};
  unsigned char out[2] = {0, 0};
  lut.Apply(in, out, 2);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 7);
}

TEST(LutLookup, MaxElemIsTheRangeNotAnEntry) {
  auto lut = Ranged<unsigned short, unsigned char>(10, 5, 500);
  // Both output values are 3, so the whole table holds 3, far from the 500 that max_elem must
  // return.
  lut.CreateThresholding(0, 0, 3, 3);
  EXPECT_EQ(lut.max_elem(), 500);
}

// ---- copies ----------------------------------------------------------------------------------

TEST(LutCopy, CopiesOwnTheirTables) {
  auto src = std::make_unique<LUT<unsigned char, unsigned short>>();
  src->Init(256, 0, 255);
  src->CreateIdentity();
  LUT<unsigned char, unsigned short> copied(*src);
  LUT<unsigned char, unsigned short> assigned;
  // The target already owns a table of another size, so the assignment has to replace the table
  // and take over the bin count and range as well.
  assigned.Init(3, 0, 2);
  assigned = *src;
  for (auto* c : {&copied, &assigned}) {
    EXPECT_EQ(c->size(), 256);
    EXPECT_EQ(c->max_elem(), 255);
    EXPECT_NE(c->begin(), src->begin());
    EXPECT_EQ(Entries(*c), Entries(*src));
  }
  // Writing different values through the two copies would show up in the source, or in each other,
  // if they shared memory. Source entry 10 stays 10 * 65535 / 255 = 2570.
  copied.Set(10, 1);
  assigned.Set(10, 2);
  EXPECT_EQ(src->Get(10), 2570);
  // The source is destroyed before the copies are read again, so a copy that only kept the
  // source's pointer would now read freed memory.
  src.reset();
  EXPECT_EQ(copied.Get(255), 65535);
  EXPECT_EQ(assigned.Get(255), 65535);

  // Assigning a table to itself must leave it alone. Freeing the old table before copying would
  // destroy the source, so both the address and the entry set above have to survive.
  LUT<unsigned char, unsigned short>& self = assigned;
  const unsigned short* table = assigned.begin();
  assigned = self;
  EXPECT_EQ(assigned.begin(), table);
  EXPECT_EQ(assigned.Get(10), 2);

  LUT<unsigned char, unsigned short> empty;
  LUT<unsigned char, unsigned short> empty_copy(empty);
  EXPECT_EQ(empty_copy.begin(), nullptr);
  // Assigning an empty table over a filled one drops the old table, and the target then refuses
  // lookups like one that never had Init.
  copied = empty;
  EXPECT_EQ(copied.size(), 0);
  EXPECT_EQ(copied.begin(), nullptr);
  ORMO_EXPECT_THROW_MSG(copied.Get(0), LibException, kNoTable);
}

// ---- generators ------------------------------------------------------------------------------

struct EntryCase {
  const char* name;
  std::function<void(LUT<unsigned char, unsigned char>&)> fill;
  std::vector<std::pair<int, int>> runs;  // {last index of a run, value}, runs in order
};

// Each generator on Init(256, 0, 255), the table given as consecutive runs of one value or, with
// value -1, of the identity.
TEST(LutGenerators, Tables8Bit) {
  // Several cases fix which test comes first. With equal thresholds of 50 the linear mapping gives
  // 50 the upper value. With swapped affine ends 200 and 100 the lower one is tested first: 150
  // lies below 200 and becomes 200, while 200 itself passes that test and becomes 100. Reversed
  // gamma thresholds give a step after 100.
  const EntryCase cases[] = {
      {"identity", [](auto& l) { l.CreateIdentity(); }, {{255, -1}}},
      {"inverted", [](auto& l) { l.CreateLinearMapping(0, 255, 255, 0); }, {}},
      {"step", [](auto& l) { l.CreateLinearMapping(50, 50, 0, 255); }, {{49, 0}, {255, 255}}},
      {"gamma 2 reversed", [](auto& l) { l.CreateGamma(200, 100, 2.0f, 0, 255); },
       {{100, 0}, {255, 255}}},
      {"threshold", [](auto& l) { l.CreateThresholding(30, 40, 5, 9); },
       {{29, 5}, {40, 9}, {255, 5}}},
      {"threshold empty", [](auto& l) { l.CreateThresholding(40, 30, 5, 9); }, {{255, 5}}},
      {"affine below omin", [](auto& l) { l.CreateAffine(0.0f, -3.0f, 4, 8); }, {{255, 4}}},
      {"affine swapped ends", [](auto& l) { l.CreateAffine(1.0f, 0.0f, 200, 100); },
       {{199, 200}, {255, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lut = Ranged<unsigned char, unsigned char>(256, 0, 255);
    c.fill(lut);
    const auto e = Entries(lut);
    if (c.runs.empty()) {
      for (int j = 0; j < 256; ++j) EXPECT_EQ(e[j], 255 - j);
      continue;
    }
    // The index is not reset between runs, so each run starts right after the last index of the
    // one before, and the final run has to end at 255 to cover the table.
    int j = 0;
    for (const auto& run : c.runs)
      for (; j <= run.first; ++j) EXPECT_EQ(e[j], run.second < 0 ? j : run.second) << j;
  }
}

TEST(LutGenerators, SampledEntries) {
  // Entries are rounded to the nearest value. Gamma 2 at 200 gives 200^2 / 255 = 156.9 and so 157,
  // gamma 0.5 at 1 gives sqrt(255) = 15.97 and so 16. On the ramp, 150 is halfway and gives 10 +
  // 50 * 2 = 110. The affine case reaches 256 at 133 and is held at 255.
  const struct {
    const char* name;
    std::function<void(LUT<unsigned char, unsigned char>&)> fill;
    std::vector<std::pair<int, int>> entries;  // {index, value}
  } cases[] = {
      {"affine 2x-10", [](auto& l) { l.CreateAffine(2.0f, -10.0f, 0, 255); },
       {{0, 0}, {5, 0}, {6, 2}, {132, 254}, {133, 255}, {255, 255}}},
      {"gamma 2", [](auto& l) { l.CreateGamma(0, 255, 2.0f, 0, 255); },
       {{0, 0}, {16, 1}, {64, 16}, {128, 64}, {200, 157}, {255, 255}}},
      {"gamma 0.5", [](auto& l) { l.CreateGamma(0, 255, 0.5f, 0, 255); },
       {{0, 0}, {1, 16}, {64, 128}, {128, 181}, {255, 255}}},
      {"ramp 100..200", [](auto& l) { l.CreateLinearMapping(100, 200, 10, 210); },
       {{99, 10}, {100, 10}, {150, 110}, {200, 210}, {201, 210}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lut = Ranged<unsigned char, unsigned char>(256, 0, 255);
    c.fill(lut);
    for (const auto& e : c.entries) EXPECT_EQ(lut.Get(e.first), e.second) << e.first;
  }
  // The affine run is exactly the clamped rule on every entry.
  auto lut = Ranged<unsigned char, unsigned char>(256, 0, 255);
  lut.CreateAffine(2.0f, -10.0f, 0, 255);
  for (int j = 0; j < 256; ++j)
    EXPECT_EQ(lut.Get(j), j <= 5 ? 0 : j >= 133 ? 255 : 2 * j - 10) << j;
}

TEST(LutGenerators, IdentityOverPartOfTheRangeAndIntoColour) {
  // 191 bins over 10 to 200 give one bin per value, and the identity stretches them over the whole
  // output: entry j is j * 255 / 190. Entry 2 is 2.68 and becomes 3, entry 95 is 127.5 and becomes
  // 128. So it returns its input only when both ranges agree.
  auto part = Ranged<unsigned char, unsigned char>(191, 10, 200);
  part.CreateIdentity();
  const auto e = Entries(part);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[1], 1);
  EXPECT_EQ(e[2], 3);
  EXPECT_EQ(e[95], 128);
  EXPECT_EQ(e[189], 254);
  EXPECT_EQ(e[190], 255);

  // For colours the identity ends at 254 instead of 255, so 128 gives 128 * 254 / 255 = 127.498,
  // which rounds to 127. The affine mapping with slope 1 below does reach 255.
  auto colour = Ranged<unsigned char, RGB8>(256, 0, 255);
  colour.CreateIdentity();
  EXPECT_EQ(colour.Get(0), RGB8(0));
  EXPECT_EQ(colour.Get(128), RGB8(127));
  EXPECT_EQ(colour.Get(255), RGB8(254));

  colour.CreateAffine(1.0f, 0.0f, RGB8(0, 0, 0), RGB8(255, 255, 255));
  for (int j = 0; j < 255; ++j) EXPECT_EQ(colour.Get(j), RGB8(j)) << j;
  EXPECT_EQ(colour.Get(255), RGB8(255, 255, 255));

  auto wide = Ranged<unsigned short, unsigned short>(65536, 0, 65535);
  wide.CreateIdentity();
  for (int v : {0, 1, 300, 65534, 65535}) EXPECT_EQ(wide.Get(v), v);
}

// Exponent 1 is passed on to the linear mapping, so the entries match exactly, and so do the
// refusals: reversed thresholds are reported under CreateLinearMapping. With another exponent
// CreateGamma accepts reversed thresholds and makes a step.
TEST(LutGenerators, GammaOneIsTheLinearMapping) {
  auto gamma = Ranged<unsigned char, unsigned char>(100, 0, 255);
  auto linear = Ranged<unsigned char, unsigned char>(100, 0, 255);
  gamma.CreateGamma(20, 230, 1.0f, 40, 250);
  linear.CreateLinearMapping(20, 230, 40, 250);
  EXPECT_EQ(Entries(gamma), Entries(linear));
  const auto before = Entries(gamma);
  ORMO_EXPECT_THROW_MSG(gamma.CreateGamma(100, 50, 1.0f, 0, 255), LibException,
                        "CreateLinearMapping(): ASSERT FAILED: NOT(imin <= imax)");
  ORMO_EXPECT_THROW_MSG(gamma.CreateLinearMapping(100, 50, 0, 255), LibException,
                        "CreateLinearMapping(): ASSERT FAILED: NOT(imin <= imax)");
  EXPECT_EQ(Entries(gamma), before);

  // The condition is written as NOT(imin <= imax), so a NaN threshold is refused too, since the
  // comparison is false.
  auto f = Ranged<float, unsigned char>(11, 0.0f, 1.0f);
  ORMO_EXPECT_THROW_MSG(f.CreateLinearMapping(std::nanf(""), 1.0f, 0, 255), LibException,
                        "CreateLinearMapping(): ASSERT FAILED: NOT(imin <= imax)");
}

TEST(LutGenerators, ThresholdingLowersTheUpperBoundAndStartsBelowTheRange) {
  // The input type is wider than the table's range, so an upper threshold of 300 can be passed
  // although the table ends at 255. It is lowered to 255, and the run goes on to the last entry.
  auto wide = Ranged<unsigned short, unsigned char>(256, 0, 255);
  wide.CreateThresholding(100, 300, 0, 255);
  for (int j = 0; j < 256; ++j) EXPECT_EQ(wide.begin()[j], j < 100 ? 0 : 255) << j;

  // The index is the value minus 10. Thresholds 5 to 20 meet the range at 10 to 20, which are
  // entries 0 to 10. Indexing from the lower threshold directly would start at -5.
  auto shifted = Ranged<unsigned char, unsigned char>(246, 10, 255);
  shifted.CreateThresholding(5, 20, 0, 1);
  for (int j = 0; j < 246; ++j) EXPECT_EQ(shifted.begin()[j], j <= 10 ? 1 : 0) << j;

  // Both thresholds lie above the range, so no entry falls between them and the table holds only
  // the outside value.
  auto above = Ranged<int, unsigned char>(11, 0, 10);
  above.CreateThresholding(1000000, 2000000, 0, 1);
  for (unsigned char v : Entries(above)) EXPECT_EQ(v, 0);
}

// Thresholds outside the range cut their runs to the table; ramp ends whose centres lie past
// the thresholds are clamped to the output type instead of wrapping.
TEST(LutGenerators, RunsAreCutToTheTableAndEntriesStayInTheOutputType) {
  auto lut = Ranged<int, unsigned char>(11, 0, 10);
  // The ramp starts 10 below the table and ends 10 above it, so its slope is 255 / 30 = 8.5 and
  // entry 0 is already 85. Cutting the run must not move the ramp's own start.
  lut.CreateLinearMapping(-10, 20, 0, 255);
  const auto e = Entries(lut);
  for (int j = 0; j < 11; ++j) EXPECT_EQ(e[j], static_cast<int>(8.5f * (j + 10) + 0.5f)) << j;
  lut.CreateGamma(-1000000, 1000000, 2.0f, 0, 255);  // the middle of the ramp: (1/2)^2 of 255
  for (unsigned char v : Entries(lut)) EXPECT_EQ(v, 64);
  lut.CreateThresholding(INT_MIN, INT_MAX, 1, 2);
  for (unsigned char v : Entries(lut)) EXPECT_EQ(v, 2);

  // Centres 0, 0.5 and 1 around thresholds 0.2 and 0.8: the ramp gives -53.3, 105 and 263.3.
  auto f = Ranged<float, unsigned char>(3, 0.0f, 1.0f);
  // The thresholds are turned into bins first: 0.2 rounds to bin 0 and 0.8 to bin 2, so all three
  // bins belong to the ramp although centres 0 and 1 lie outside the thresholds. The clamp is that
  // of the output type, hence 0 and 255 and not 10 and 200.
  f.CreateLinearMapping(0.2f, 0.8f, 10, 200);
  EXPECT_EQ(Entries(f), (std::vector<unsigned char>{0, 105, 255}));
  // The base of the power is held between 0 and 1, which gives the ends 10 and 200. The middle is
  // 10 + 190 * sqrt(0.5) = 144.35, so 144.
  f.CreateGamma(0.2f, 0.8f, 0.5f, 10, 200);  // the power's base would be negative
  EXPECT_EQ(Entries(f), (std::vector<unsigned char>{10, 144, 200}));
  f.CreateGamma(0.5f, 0.5f, 2.0f, 10, 200);  // equal thresholds divide by zero
  EXPECT_EQ(f.Get(0.0f), 10);
  EXPECT_EQ(f.Get(1.0f), 200);
  EXPECT_EQ(f.Get(0.5f), 10);
  // A NaN result gives 0 and not one of the bounds 7 and 9. A huge slope is the other extreme:
  // centre 0 stays 0, and the others are held at the upper bound before they are converted to the
  // output type.
  f.CreateAffine(std::nanf(""), 0.0f, 7, 9);
  EXPECT_EQ(Entries(f), (std::vector<unsigned char>{0, 0, 0}));
  f.CreateAffine(1e30f, 0.0f, 0, 255);
  EXPECT_EQ(Entries(f), (std::vector<unsigned char>{0, 255, 255}));
  ORMO_EXPECT_THROW_MSG(f.CreateThresholding(std::nanf(""), 1.0f, 0, 1), LibException, kRange);

  // Centre 127 between thresholds 100 and 120 rises to 80650, past 65535.
  auto u16 = Ranged<unsigned char, unsigned short>(3, 0, 254);
  u16.CreateLinearMapping(100, 120, 1000, 60000);
  EXPECT_EQ(Entries(u16), (std::vector<unsigned short>{1000, 65535, 60000}));
}

TEST(LutGenerators, Select8Bits) {
  // Up to 8 bits the largest input of the selection maps to 255, so 4 bits multiply by 255 / 15 =
  // 17. Above 8 bits the listed entries follow v / 2^(bits - 8) - 0.5, cut to an integer: with 12
  // bits, 24 gives 1 and 40 gives 2. Inputs beyond the selected bits stay at 255.
  const struct {
    int bits;
    std::vector<std::pair<int, int>> entries;
  } cases[] = {
      {8, {{0, 0}, {100, 100}, {255, 255}, {256, 255}, {65535, 255}}},
      {4, {{0, 0}, {1, 17}, {7, 119}, {15, 255}, {16, 255}}},
      {12, {{16, 0}, {24, 1}, {40, 2}, {4095, 255}, {4096, 255}}},
      {16, {{0, 0}, {256, 0}, {384, 1}, {65280, 254}, {65535, 255}}},
      {1, {{0, 0}, {1, 255}, {2, 255}}},
      {9, {{0, 0}, {3, 1}, {511, 255}}},
      {0, {{0, 0}, {255, 0}, {65535, 0}}},
  };
  // One table serves all the cases, so each selection has to rewrite every entry. The 0-bit case,
  // which gives only zeros, comes last and follows a table full of other values.
  auto lut = Ranged<unsigned short, unsigned char>(65536, 0, 65535);
  for (const auto& c : cases) {
    lut.Select8Bits(c.bits);
    for (const auto& e : c.entries)
      EXPECT_EQ(lut.Get(static_cast<unsigned short>(e.first)), e.second)
          << c.bits << " bits, input " << e.first;
  }
  lut.Select8Bits(8);
  for (int v = 0; v < 65536; ++v) ASSERT_EQ(lut.Get(v), v < 256 ? v : 255) << v;
  const auto before = Entries(lut);
  // Bit counts outside 0 to 16 are refused before any entry changes.
  for (int bits : {17, -1, INT_MIN})
    ORMO_EXPECT_THROW_MSG(lut.Select8Bits(bits), LibException,
                          "ormo::LUT<ormo::GRAY16,ormo::GRAY8>::Select8Bits: Selection is out of "
                          "range!");
  EXPECT_EQ(Entries(lut), before);

  const char only[] =
      "ormo::LUT<ITYPE,OTYPE>::Select8Bits: This can be used only for LUT<ormo::GRAY16, "
      "ormo::GRAY8>!";
  // The types are tested before the bit count and before the table: 17 gives the message about the
  // types, and so do the two tables below that never had Init.
  auto narrow = Ranged<unsigned char, unsigned char>(256, 0, 255);
  narrow.CreateIdentity();
  for (int bits : {8, 0, 17}) ORMO_EXPECT_THROW_MSG(narrow.Select8Bits(bits), LibException, only);
  EXPECT_EQ(narrow.Get(77), 77);
  LUT<unsigned short, unsigned short> other;
  ORMO_EXPECT_THROW_MSG(other.Select8Bits(8), LibException, only);
  LUT<float, unsigned char> f;
  ORMO_EXPECT_THROW_MSG(f.Select8Bits(8), LibException, only);
}

// Generators and lookups work for every exported pair.
template <class I, class O>
void CheckIdentityEnds(const char* pair) {
  SCOPED_TRACE(pair);
  LUT<I, O> lut;
  lut.Init(5, static_cast<I>(1), static_cast<I>(9));
  lut.CreateIdentity();
  // The colour identity ends at 254, so colours need their own top value. Both branches must
  // compile for each output type, and the unspecialised numeric_limits does compile, returning a
  // default value that is not used here.
  const O top = std::is_same_v<O, RGB8> ? O(254) : std::numeric_limits<O>::max();
  EXPECT_TRUE(lut.Get(static_cast<I>(1)) == O(0));
  EXPECT_TRUE(lut.begin()[4] == top);
  I in[2] = {static_cast<I>(0), static_cast<I>(100)};
  O out[2];
  lut.Apply(in, out, 2);
  EXPECT_TRUE(out[0] == O(0) && out[1] == top);
}

TEST(LutPairs, IdentityRoundTripsTheEndsForEveryPair) {
// The pair list calls this macro once for each pair, and turning the type names into a string
// labels a failure with the pair it came from.
#define ORMO_LUT_PAIR_CHECK_(I, O) CheckIdentityEnds<I, O>(#I " -> " #O);
  ORMO_LUT_PAIRS(ORMO_LUT_PAIR_CHECK_)
#undef ORMO_LUT_PAIR_CHECK_
}

TEST(LutLink, EveryExportedMember) {
// Taking a member's address makes the linker look for its definition, so a pair that was not
// instantiated fails at link time. The cast picks the copy assignment by its exact signature.
// Constructors and destructors have no address to take, so the block uses them by creating an
// empty table and a copy.
#define ORMO_LUT_KEEP_(I, O)                                                                   \
  ormo_test::KeepAddresses(                                                                    \
      &LUT<I, O>::Init, &LUT<I, O>::Get, &LUT<I, O>::Set, &LUT<I, O>::Apply, &LUT<I, O>::begin, \
      &LUT<I, O>::end, &LUT<I, O>::size, &LUT<I, O>::max_elem, &LUT<I, O>::CreateAffine,       \
      &LUT<I, O>::CreateLinearMapping, &LUT<I, O>::CreateGamma, &LUT<I, O>::CreateThresholding, \
      &LUT<I, O>::CreateIdentity, &LUT<I, O>::Select8Bits,                                     \
      static_cast<LUT<I, O>& (LUT<I, O>::*)(const LUT<I, O>&)>(&LUT<I, O>::operator=));        \
  {                                                                                            \
    LUT<I, O> made;                                                                            \
    LUT<I, O> copied(made);                                                                    \
  }
  ORMO_LUT_PAIRS(ORMO_LUT_KEEP_)
#undef ORMO_LUT_KEEP_
}

}  // namespace
