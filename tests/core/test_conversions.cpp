// Conversions between voxel types.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "conversions.h"
#include "reference_compare_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;

namespace {

using RGB8 = RGB_generic<unsigned char>;
using RGB16 = RGB_generic<unsigned short>;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Lays the values out as an n x 1 x 1 image; an empty vector gives an image without voxels.
// Copying by iterators also serves std::vector<bool>, which has no array of bool to point into.
template <class T>
Image3d<T> Row(const std::vector<T>& v) {
  Image3d<T> img;
  img.MakeRoom(v.size(), 1, 1);
  std::copy(v.begin(), v.end(), img.begin());
  return img;
}

// Reads the image's own voxels only. Storage kept from an earlier, larger size is not included;
// tests that care about it look at GetVoxelData.
template <class T>
std::vector<T> Voxels(const Image3d<T>& img) {
  return std::vector<T>(img.begin(), img.end());
}

// An output left over from earlier work: larger storage, stale voxels, metadata of its own.
template <class T>
void MakeStale(Image3d<T>& img, T value = T(7)) {
  img.SetOffset(Vector3d<float>(9, 9, 9));
  img.SetResolution(Resolution(7, 7, 7));
  // 216 voxels, more than most results here need. A conversion that forgets to resize its output
  // leaves 6 x 6 x 6, and one that skips a voxel leaves the stale value.
  img.MakeRoom(6, 6, 6);
  img.SetAllVoxels(value);
  img.SetDescription({{"key", "output"}});
}
// The same as a value; copies of images carry no description, so only its voxels, size, offset
// and resolution count.
template <class T>
Image3d<T> Stale(T value = T(7)) {
  Image3d<T> img;
  MakeStale(img, value);
  return img;
}

// Gives an input metadata of its own.
template <class T>
void Describe(Image3d<T>& img) {
  // Each value differs from the one MakeStale sets, so a field of the output tells which image it
  // came from.
  img.SetOffset(Vector3d<float>(1, 2, 3));
  img.SetResolution(Resolution(2, 3, 4));
  img.SetDescription({{"key", "input"}});
}

}  // namespace

// ---- exported instances -------------------------------------------------------------------

TEST(ConversionsLink, EveryInstanceIsExported) {
  // Where an instance is defined only in the library, taking its address makes the linker look for
  // it, so a missing one stops the test program from linking before any expectation runs.
  std::vector<const void*> fns;
  auto add = [&](auto f) { fns.push_back(reinterpret_cast<const void*>(f)); };
// The assignment operator is a member function, and a pointer to member cannot be cast to const
// void*. It is therefore checked on the spot and does not enter the count below.
#define ORMO_TEST_VC_(In, Out)                                                      \
  add(&VoxelConversion<In, Out>::Convert);                                          \
  {                                                                                 \
    VoxelConversion<In, Out>& (VoxelConversion<In, Out>::*assign)(                  \
        const VoxelConversion<In, Out>&) = &VoxelConversion<In, Out>::operator=;    \
    EXPECT_TRUE(assign);                                                            \
  }
// Three sources times four targets give 12 Convert functions.
#define ORMO_TEST_SOURCES_(M) M(int) M(float) M(long double)
#define ORMO_TEST_TARGETS_(M) M(unsigned char) M(unsigned short) M(float) M(bool)
  ORMO_TYPE_PAIRS(ORMO_TEST_VC_, ORMO_TEST_SOURCES_, ORMO_TEST_TARGETS_)
  add(&BinaryToScalar<unsigned char>);
  add(&BinaryToScalar<unsigned short>);
  add(&BinaryToScalar<float>);
  add(&BinaryToScalar<double>);
  add(&GrayToBinary<unsigned char>);
  add(&GrayToBinary<unsigned short>);
// Four functions for each pair of grey and floating type, so the four uses below add 16.
#define ORMO_TEST_GF_(G, F)                                               \
  add(&GrayToFloat<G, F>);                                                \
  add(&GrayToFloatNormalized<G, F>);                                      \
  add(&FloatToGray<F, G>);                                                \
  add(&FloatToGrayNoWeight<F, G>);
  ORMO_TEST_GF_(unsigned char, float)
  ORMO_TEST_GF_(unsigned char, double)
  ORMO_TEST_GF_(unsigned short, float)
  ORMO_TEST_GF_(unsigned short, double)
  add(&CopyChannel<RGB8, unsigned char>);
  add(&CopyChannel<RGB16, unsigned short>);
  add(&CopyChannelBack<unsigned char, RGB8>);
  add(&CopyChannelBack<unsigned short, RGB16>);
  add(&RGBtoGray<RGB8, unsigned char>);
  add(&RGBtoGray<RGB16, unsigned short>);
  add(&GrayToRGB<unsigned char, RGB8>);
  add(&GrayToRGB<unsigned short, RGB16>);
  add(&GenerateDummyVoxels<unsigned char>);
  add(&GenerateDummyVoxels<unsigned short>);
  add(&GenerateDummyVoxels<float>);
  // In order: 12 Convert, 4 BinaryToScalar with 2 GrayToBinary, 16 between grey and floating
  // types, 8 for colour channels, and 3 GenerateDummyVoxels. An instance added above has to be
  // counted here too.
  EXPECT_EQ(fns.size(), 12u + 6u + 16u + 8u + 3u);
  for (const void* f : fns) EXPECT_NE(f, nullptr);
}

// ---- the value rule -----------------------------------------------------------------------

template <class In, class Out>
void ExpectConversions(const std::vector<std::pair<In, Out>>& cases) {
  for (const auto& [in, out] : cases)
    EXPECT_EQ((VoxelConversion<In, Out>::Convert(in)), out) << static_cast<long double>(in);
}

// For the integer targets the value is taken modulo 2^8 or 2^16: 300 - 256 = 44, 70000 - 65536 =
// 4464, and -1 becomes the largest value. The smallest int has only its top bit set, so its low
// byte is 0.
TEST(VoxelConversionRule, IntegersWrapToTheirLowBits) {
  ExpectConversions<int, unsigned char>({{300, 44}, {-1, 255}, {255, 255}, {256, 0},
                                         {std::numeric_limits<int>::min(), 0}});
  ExpectConversions<int, unsigned short>({{-1, 65535}, {65536 + 7, 7}, {70000, 4464}});
  // The bool target does not follow the low bits, nor C++'s own nonzero test: it asks whether the
  // value is above zero, so -5 gives false.
  ExpectConversions<int, bool>({{0, false}, {5, true}, {-5, false}});
  // 16777217 is 2^24 + 1, which float cannot hold; it lies halfway between two floats and rounds
  // to the even one, 16777216.
  ExpectConversions<int, float>({{16777217, 16777216.0f}, {-3, -3.0f}});
}

// The fraction is dropped first and the integer wrapped after: 300.7 becomes 300, then 44, and
// -1.5 becomes -1, then 255. C++ leaves the cast of NaN, infinities and values beyond the integer
// type undefined, so the rule fixes 0 for them. The long double limits are only exact where that
// type has at least 64 significant bits.
TEST(VoxelConversionRule, FloatingValuesTruncateThenWrap) {
  ExpectConversions<float, unsigned char>({{2.9f, 2},
                                           {300.7f, 44},
                                           {255.9f, 255},
                                           {256.0f, 0},
                                           {-1.5f, 255},
                                           {-0.5f, 0},
                                           {kNaN, 0},
                                           {kInf, 0},
                                           {-kInf, 0},
                                           {1e19f, 0},  // beyond 64 bits
                                           {16777218.0f, 2}});
  // 4294967808 is 2^32 + 512. Its result of 512 shows that the integer in between is wider than 32
  // bits.
  ExpectConversions<float, unsigned short>(
      {{-1.0f, 65535}, {65535.9f, 65535}, {65536.0f, 0}, {4294967808.0f, 512}});
  // The 64-bit limits: -2^63 + 1 and 2^63 - 1 keep their low bits, 2^63 and -2^63 - 1 give 0.
  ExpectConversions<long double, unsigned char>({{300.7L, 44},
                                                 {-9223372036854775807.0L, 1},
                                                 {9223372036854775807.0L, 255},
                                                 {9223372036854775808.0L, 0},
                                                 {-9223372036854775809.0L, 0},
                                                 {1e300L, 0}});
  // 131073.99 truncates to 131073 = 2 * 65536 + 1, which leaves 1.
  ExpectConversions<long double, unsigned short>({{-1.0L, 65535}, {131073.99L, 1}});
  // Floating values are compared with zero before any truncation, so 1e-30 is true although its
  // integer part is 0. NaN is not greater than zero and gives false.
  ExpectConversions<float, bool>({{0.0f, false}, {-0.0f, false}, {1e-30f, true}, {kNaN, false},
                                  {-kInf, false}});
  ExpectConversions<long double, bool>({{0.5L, true}, {-0.5L, false}});
  ExpectConversions<float, float>({{-0.0f, -0.0f}, {kInf, kInf}, {1.5f, 1.5f}});
  // A float target is rounded rather than wrapped: 1e300 lies beyond float's range and becomes
  // infinity.
  ExpectConversions<long double, float>({{0.1L, 0.1f}, {1e300L, kInf}});
  // Kept out of the table because NaN never compares equal to an expected NaN.
  EXPECT_TRUE(std::isnan(VoxelConversion<float, float>::Convert(kNaN)));
}

// Comparing addresses tells a returned reference to the left operand from a returned copy.
TEST(VoxelConversionRule, AssignmentReturnsTheObjectItself) {
  VoxelConversion<int, bool> a, b;
  EXPECT_EQ(&(a = b), &a);
}

// ---- which metadata each conversion passes on ----------------------------------------------

TEST(Conversions, MetadataPassedOnByEachConversion) {
  Image3d<unsigned char> grey = Row<unsigned char>({1, 2, 3, 4, 5, 6});
  Image3d<float> flt = Row<float>({1, 2, 3, 4, 5, 6});
  Image3d<bool> mask = Row<bool>({true, false, true, false, true, false});
  Image3d<RGB8> colour = Row<RGB8>({RGB8(1), RGB8(2), RGB8(3), RGB8(4), RGB8(5), RGB8(6)});
  // CopyChannelBack needs as many grey voxels as its colour output has. The stale output holds
  // 216, so the six-voxel grey image would be refused and this cube is used instead.
  Image3d<unsigned char> cube;
  MakeStale(cube);
  Describe(grey);
  Describe(flt);
  Describe(mask);
  Describe(colour);
  Describe(cube);
  Image3d<unsigned char> g, g2, g3;
  Image3d<float> f;
  Image3d<bool> b;
  Image3d<RGB8> c;
  // A conversion replaces metadata of its output, so an output must be made stale again before it
  // serves a second check; otherwise the fields left by the first conversion would count for the
  // second.
  auto fresh = [&] {
    MakeStale(g);
    MakeStale(g2);
    MakeStale(g3);
    MakeStale(f);
    MakeStale(b);
    MakeStale(c);
  };
  // description: whether out's description became in's; geometry: whether out took in's size,
  // offset and resolution.
  auto check = [&](const char* name, const auto& out, bool description, bool geometry) {
    SCOPED_TRACE(name);
    // The lookup by at() throws when the key is gone, so a description that was cleared fails the
    // test as well.
    EXPECT_EQ(out.GetDescription().at("key"), description ? "input" : "output");
    const Vector3d<float> offset = geometry ? Vector3d<float>(1, 2, 3) : Vector3d<float>(9, 9, 9);
    const Vector3d<float> res = geometry ? Vector3d<float>(2, 3, 4) : Vector3d<float>(7, 7, 7);
    EXPECT_EQ(out.GetOffset(), offset);
    EXPECT_EQ(out.GetResolution().GetRes(), res);
    // The inputs made by Row are 6 x 1 x 1, the stale outputs 6 x 6 x 6.
    EXPECT_EQ(out.GetSize(), geometry ? Vector3d<size_t>(6, 1, 1) : Vector3d<size_t>(6, 6, 6));
  };
  fresh();
  BinaryToScalar(mask, f);
  check("BinaryToScalar", f, true, true);
  GrayToBinary(grey, b);
  check("GrayToBinary", b, true, true);
  fresh();
  GrayToFloat(grey, f);
  check("GrayToFloat", f, true, true);
  fresh();
  GrayToFloatNormalized(grey, f);
  check("GrayToFloatNormalized", f, true, true);
  // From here on the output's own description survives, whereas the conversions checked so far
  // replaced it with the input's.
  FloatToGray(flt, g);
  check("FloatToGray", g, false, true);
  fresh();
  FloatToGrayNoWeight(flt, g);
  check("FloatToGrayNoWeight", g, false, true);
  fresh();
  EXPECT_TRUE(CopyChannel(colour, g, 1));
  check("CopyChannel", g, false, true);
  fresh();
  RGBtoGray(colour, g, g2, g3);
  check("RGBtoGray red", g, false, true);
  check("RGBtoGray green", g2, false, true);
  check("RGBtoGray blue", g3, false, true);
  fresh();
  // One image stands in for all three channels because GrayToRGB throws when their geometry
  // differs.
  GrayToRGB(grey, grey, grey, c);
  check("GrayToRGB", c, false, true);
  fresh();
  // Only one channel of an existing colour image is rewritten, so its description and geometry
  // both stay.
  EXPECT_TRUE(CopyChannelBack(cube, c, 2));
  check("CopyChannelBack", c, false, false);
  fresh();
  // The result is a mixture that check cannot express: resolution from the input, description and
  // offset from the output, and a size of 6 + 2 * 1 = 8 along x. The call prints both sizes, which
  // Capture keeps off the test's output.
  Capture(std::cout, [&] { GenerateDummyVoxels(grey, g, (unsigned char)0, {1, 0, 0}); });
  SCOPED_TRACE("GenerateDummyVoxels");
  EXPECT_EQ(g.GetDescription().at("key"), "output");
  EXPECT_EQ(g.GetOffset(), Vector3d<float>(9, 9, 9));
  EXPECT_EQ(g.GetResolution().GetRes(), Vector3d<float>(2, 3, 4));
  EXPECT_EQ(g.GetSize(), Vector3d<size_t>(8, 1, 1));
}

// ---- grey, float and Boolean images -------------------------------------------------------

TEST(Conversions, MasksBecomeZeroAndOneAndBack) {
  const Image3d<bool> mask = Row<bool>({true, false, false, true});
  Image3d<double> d = Stale<double>();
  BinaryToScalar(mask, d);
  EXPECT_EQ(Voxels(d), (std::vector<double>{1, 0, 0, 1}));
  Image3d<unsigned short> s = Stale<unsigned short>();
  BinaryToScalar(mask, s);
  EXPECT_EQ(Voxels(s), (std::vector<unsigned short>{1, 0, 0, 1}));
  // The output starts as all true, so each expected false must really have been written. The 256
  // has a zero low byte and shows that the full 16 bits are tested.
  Image3d<bool> b = Stale<bool>(true);
  GrayToBinary(Row<unsigned short>({0, 1, 65535, 0, 256}), b);
  EXPECT_EQ(Voxels(b), (std::vector<bool>{false, true, true, false, true}));
}

TEST(Conversions, GrayToFloatIsExactAtTheExtremes) {
  // Each 16-bit integer fits float's 24 significant bits, so exact comparison is right here.
  Image3d<float> f = Stale<float>();
  GrayToFloat(Row<unsigned short>({0, 1, 65534, 65535}), f);
  EXPECT_EQ(Voxels(f), (std::vector<float>{0, 1, 65534, 65535}));
  Image3d<double> d = Stale<double>();
  GrayToFloat(Row<unsigned char>({255, 0}), d);
  EXPECT_EQ(Voxels(d), (std::vector<double>{255, 0}));
}

// The result is (v - min) / (max - min): for 10..30 the value 20 gives 10 / 20 = 0.5, and for
// 0..65535 the value 13107 gives exactly a fifth.
TEST(Conversions, GrayToFloatNormalizedMapsTheRangeOntoZeroToOne) {
  Image3d<float> f = Stale<float>();
  GrayToFloatNormalized(Row<unsigned char>({10, 20, 30, 20}), f);
  EXPECT_EQ(Voxels(f), (std::vector<float>{0, 0.5f, 1, 0.5f}));
  Image3d<double> d = Stale<double>();
  GrayToFloatNormalized(Row<unsigned short>({65535, 0, 13107}), d);
  EXPECT_EQ(Voxels(d), (std::vector<double>{1, 0, 0.2}));
  // A constant image has a range of zero, which cannot divide. It becomes all 1 here, while
  // FloatToGray turns a constant image into 0.
  GrayToFloatNormalized(Row<unsigned short>({9, 9, 9}), d);
  EXPECT_EQ(Voxels(d), (std::vector<double>{1, 1, 1}));
  // A constant image fills the whole output storage, spare elements included.
  EXPECT_EQ(d.GetVoxelData().size(), 216u);
  EXPECT_EQ(d.GetVoxelData().min(), 1.0);
}

TEST(Conversions, FloatToGrayRescalesTheRangeOfNumbers) {
  // Numbers are stretched from min..max to 0..255 and truncated: 1 in 0..2 gives 127.5, hence 127.
  // NaN is left out of the range and becomes 0, so {NaN, 0, 10, NaN, 5} scales by 0..10. The last
  // row checks that an empty input empties the output.
  const struct {
    std::vector<float> in;
    std::vector<unsigned char> out;
  } cases[] = {
      {{-3, 1}, {0, 255}},
      {{-5, -1}, {0, 255}},
      {{0, 1, 2}, {0, 127, 255}},
      {{4, 4, 4}, {0, 0, 0}},
      {{kNaN, 0, 10, kNaN, 5}, {0, 0, 255, 0, 127}},
      {{kNaN, kNaN}, {0, 0}},
      {{-3.4028235e38f, 3.4028235e38f, 0}, {0, 0, 0}},  // the range overflows to infinity
      {{}, {}},
  };
  for (const auto& c : cases) {
    // Names the input in a failure, since all rows share the same expectations.
    SCOPED_TRACE(::testing::PrintToString(c.in));
    Image3d<unsigned char> out = Stale<unsigned char>();
    FloatToGray(Row(c.in), out);
    EXPECT_EQ(out.GetImageSize(), c.in.size());
    EXPECT_EQ(Voxels(out), c.out);
  }
  Image3d<unsigned short> wide = Stale<unsigned short>();
  // 1.0 lies halfway in 0.5..1.5: half of 65535 is 32767.5, truncated to 32767.
  FloatToGray(Row<double>({0.5, 1.5, 1.0}), wide);
  EXPECT_EQ(Voxels(wide), (std::vector<unsigned short>{0, 65535, 32767}));
}

// Values are limited to the target's range instead of wrapped: 300 becomes 255 in 8 bits, where
// VoxelConversion gives 44, and stays 300 in 16 bits. NaN becomes 0 and the infinities the two
// ends of the range.
TEST(Conversions, FloatToGrayNoWeightClampsAndTruncates) {
  const std::vector<float> in = {-0.5f, 12.7f, 255.9f, 300, kNaN, -kInf, kInf, 0, 65535.5f};
  Image3d<unsigned char> c = Stale<unsigned char>();
  FloatToGrayNoWeight(Row(in), c);
  EXPECT_EQ(Voxels(c), (std::vector<unsigned char>{0, 12, 255, 255, 0, 0, 255, 0, 255}));
  Image3d<unsigned short> s = Stale<unsigned short>();
  FloatToGrayNoWeight(Row(in), s);
  EXPECT_EQ(Voxels(s), (std::vector<unsigned short>{0, 12, 255, 300, 0, 0, 65535, 0, 65535}));
}

// ---- colour channels ----------------------------------------------------------------------

TEST(Conversions, ChannelsSplitAndComposeWithoutWeighting) {
  // 65535 and 400 need more than 8 bits, so a channel narrowed on the way would show. The three
  // channels of a voxel differ, which also exposes a swap.
  const Image3d<RGB16> colour =
      Row<RGB16>({RGB16(1, 2, 3), RGB16(65535, 0, 400), RGB16(7, 8, 9)});
  Image3d<unsigned short> r = Stale<unsigned short>(), g = Stale<unsigned short>(),
                          b = Stale<unsigned short>();
  RGBtoGray(colour, r, g, b);
  EXPECT_EQ(Voxels(r), (std::vector<unsigned short>{1, 65535, 7}));
  EXPECT_EQ(Voxels(g), (std::vector<unsigned short>{2, 0, 8}));
  EXPECT_EQ(Voxels(b), (std::vector<unsigned short>{3, 400, 9}));
  Image3d<RGB16> back = Stale<RGB16>();
  // Composing the split channels must restore the colours exactly.
  GrayToRGB(r, g, b, back);
  EXPECT_EQ(Voxels(back), Voxels(colour));
}

TEST(Conversions, CopyChannelRefusesChannelsOutsideZeroToTwo) {
  const Image3d<RGB8> colour = Row<RGB8>({RGB8(1, 2, 3)});
  for (const int channel : {-1, 3, 100}) {
    // A refused channel must leave the output as it was: size, offset and stale voxels are all
    // looked at after the call.
    Image3d<unsigned char> out = Stale<unsigned char>();
    EXPECT_FALSE(CopyChannel(colour, out, channel)) << channel;
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(6, 6, 6));
    EXPECT_EQ(out.GetOffset(), Vector3d<float>(9, 9, 9));
    EXPECT_EQ(out.GetVoxelData().min(), 7);
  }
  Image3d<unsigned char> out;
  EXPECT_TRUE(CopyChannel(colour, out, 2));
  EXPECT_EQ(Voxels(out), std::vector<unsigned char>{3});
}

TEST(Conversions, CopyChannelBackComparesVoxelCountsOnly) {
  // 4 x 2 against 2 x 4: the shapes differ but both hold 8 voxels, so the copy is accepted. Voxels
  // are paired by linear index, and the colour image keeps its shape and its other two channels.
  Image3d<unsigned char> grey;
  grey.MakeRoom(4, 2, 1);
  for (size_t i = 0; i < 8; ++i) grey.SetVoxel(i, static_cast<unsigned char>(10 + i));
  Image3d<RGB8> colour;
  colour.MakeRoom(2, 4, 1);
  colour.SetAllVoxels(RGB8(1, 2, 3));
  EXPECT_TRUE(CopyChannelBack(grey, colour, 1));
  EXPECT_EQ(colour.GetSize(), Vector3d<size_t>(2, 4, 1));
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(colour.GetVoxel(i), RGB8(1, static_cast<unsigned char>(10 + i), 3)) << i;

  // Taken after the accepted copy, so that the three refusals below can be shown to change
  // nothing.
  const std::vector<RGB8> before = Voxels(colour);
  Image3d<unsigned char> other;
  // 9 voxels against 8, the mismatch that is refused.
  other.MakeRoom(3, 3, 1);
  EXPECT_FALSE(CopyChannelBack(other, colour, 0));
  EXPECT_FALSE(CopyChannelBack(grey, colour, 3));
  EXPECT_FALSE(CopyChannelBack(grey, colour, -1));
  EXPECT_EQ(Voxels(colour), before);
}

TEST(Conversions, GrayToRGBRefusesInputsOfDifferentGeometry) {
  Image3d<unsigned char> base = Row<unsigned char>({1, 2});
  Describe(base);
  // Changes a copy, so base stays valid as the partner of each variant.
  auto with = [&](auto change) {
    Image3d<unsigned char> img = base;
    change(img);
    return img;
  };
  const float nan = kNaN;
  // Each variant departs from base in one property. The 1 x 2 x 1 image has the same two voxels as
  // base, so comparing counts would not be enough here, unlike in CopyChannelBack.
  const Image3d<unsigned char> variants[] = {
      with([](Image3d<unsigned char>& i) { i.SetOffset(Vector3d<float>(1, 2, 3.5f)); }),
      with([](Image3d<unsigned char>& i) { i.MakeRoom(1, 2, 1); }),
      with([](Image3d<unsigned char>& i) { i.SetResolution(Resolution(2, 3, 5)); }),
      with([](Image3d<unsigned char>& i) { i.SetResolution(Resolution()); }),
      with([nan](Image3d<unsigned char>& i) { i.SetOffset(Vector3d<float>(nan, 2, 3)); }),
  };
  for (const Image3d<unsigned char>& odd : variants) {
    // The odd image takes each place in turn; a check that compared only two of the three inputs
    // would let one of these orders through.
    const Image3d<unsigned char>* order[][3] = {
        {&odd, &base, &base}, {&base, &odd, &base}, {&base, &base, &odd}};
    for (const auto& in : order) {
      Image3d<RGB8> out = Stale<RGB8>();
      ORMO_EXPECT_THROW_MSG(GrayToRGB(*in[0], *in[1], *in[2], out), InternalException,
                            "Couldn't compose images of different parameters");
      // The geometry must be checked before the output is touched, so the stale size and voxels
      // are still there after the throw.
      EXPECT_EQ(out.GetSize(), Vector3d<size_t>(6, 6, 6));
      EXPECT_EQ(out.GetVoxelData()[0], RGB8(7));
    }
  }
  // The same NaN offset in all three differs from itself.
  const Image3d<unsigned char>& nan_offset = variants[4];
  Image3d<RGB8> out;
  ORMO_EXPECT_THROW_MSG(GrayToRGB(nan_offset, nan_offset, nan_offset, out), InternalException,
                        "Couldn't compose images of different parameters");
}

// ---- framing ------------------------------------------------------------------------------

TEST(Conversions, GenerateDummyVoxelsFramesTheImageAndPrintsBothSizes) {
  Image3d<float> in;
  in.MakeRoom(4, 3, 1);
  for (size_t i = 0; i < 12; ++i) in.SetVoxel(i, float(i + 1));
  Image3d<float> out = Stale<float>();
  const std::string printed =
      Capture(std::cout, [&] { GenerateDummyVoxels(in, out, -1.0f, {1, 1, 1}); });
  // x and y grow by twice the border, 4 + 2 = 6 and 3 + 2 = 5. An image one voxel deep stays a
  // slice, so the z border of 1 has no effect.
  EXPECT_EQ(printed, "(4,3,1)\n(6,5,1)\n");
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(6, 5, 1));
  for (size_t y = 0; y < 5; ++y)
    for (size_t x = 0; x < 6; ++x) {
      // The input starts at (1, 1) of the result, so an inner voxel is found by taking the border
      // off both coordinates. The inputs 1 to 12 cannot be mistaken for the frame's -1.
      const bool inner = x >= 1 && x <= 4 && y >= 1 && y <= 3;
      EXPECT_EQ(out.GetVoxel(x, y, 0), inner ? in.GetVoxel(x - 1, y - 1, 0) : -1.0f)
          << x << "," << y;
    }
}

TEST(Conversions, GenerateDummyVoxelsFramesVolumesOnEveryAxis) {
  Image3d<unsigned short> in;
  in.MakeRoom(2, 2, 2);
  for (size_t i = 0; i < 8; ++i) in.SetVoxel(i, static_cast<unsigned short>(100 + i));
  Image3d<unsigned short> out = Stale<unsigned short>();
  const std::string printed =
      Capture(std::cout, [&] { GenerateDummyVoxels(in, out, (unsigned short)65535, {1, 0, 1}); });
  // With two slices the z border counts: 2 + 2 = 4. The y border is 0 and leaves that axis at 2.
  EXPECT_EQ(printed, "(2,2,2)\n(4,2,4)\n");
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(4, 2, 4));
  size_t framed = 0;
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    const Vector3d<size_t> p = out.GetPos(i);
    const bool inner = p.x >= 1 && p.x <= 2 && p.z >= 1 && p.z <= 2;
    if (inner) EXPECT_EQ(out.GetVoxel(i), in.GetVoxel(p.x - 1, p.y, p.z - 1)) << p;
    else framed += out.GetVoxel(i) == 65535;
  }
  // 4 * 2 * 4 = 32 voxels less the 8 of the input; each of the remaining ones must hold the frame
  // value.
  EXPECT_EQ(framed, 32u - 8u);
}

TEST(Conversions, GenerateDummyVoxelsOfAnEmptyImageIsAllFrame) {
  Image3d<unsigned char> in;
  in.MakeRoom(3, 0, 2);
  Image3d<unsigned char> out = Stale<unsigned char>();
  const std::string printed =
      Capture(std::cout, [&] { GenerateDummyVoxels(in, out, (unsigned char)5, {1, 2, 3}); });
  // The sizes are 3 + 2, 0 + 4 and 2 + 6. With no input voxel to copy, all 5 * 4 * 8 = 160 hold
  // the frame value.
  EXPECT_EQ(printed, "(3,0,2)\n(5,4,8)\n");
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(5, 4, 8));
  EXPECT_EQ(Voxels(out), std::vector<unsigned char>(160, 5));
}

TEST(Conversions, GenerateDummyVoxelsIntoItsOwnInput) {
  Image3d<unsigned char> img = Row<unsigned char>({1, 2, 3});
  // Input and output are the same image, so the voxels must be read before the enlarged result
  // replaces them. The z border of 4 is ignored for this single slice, giving 7 x 3 x 1.
  Capture(std::cout, [&] { GenerateDummyVoxels(img, img, (unsigned char)0, {2, 1, 4}); });
  ASSERT_EQ(img.GetSize(), Vector3d<size_t>(7, 3, 1));
  EXPECT_EQ(Voxels(img), (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0,  //
                                                     0, 0, 1, 2, 3, 0, 0,  //
                                                     0, 0, 0, 0, 0, 0, 0}));
}

TEST(Conversions, GenerateDummyVoxelsRefusesAFramedSizeThatWraps) {
  const Image3d<float> in = Row<float>({1, 2});
  Image3d<float> out = Stale<float>();
  // Twice this is the largest even size_t. Added to the width of 2 it wraps to 0, while in the
  // second border doubling huge + 1 already wraps to 0; both steps of the size computation must be
  // guarded.
  const size_t huge = std::numeric_limits<size_t>::max() / 2;
  for (const Vector3d<size_t> border :
       {Vector3d<size_t>(huge, 0, 0), Vector3d<size_t>(0, huge + 1, 0)}) {
    // Capture puts the stream back and rethrows, so the exception still reaches the macro.
    ORMO_EXPECT_THROW_MSG(
        Capture(std::cout, [&] { GenerateDummyVoxels(in, out, 0.0f, border); }),
        InternalException, "GenerateDummyVoxels: Size overflow.");
    // The size is checked before the output is resized.
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(6, 6, 6));
  }
}

// ---- BinaryToScalar held to the choice of 1 or 0 it replaced ----------------------------------

namespace {

// The plain per-voxel choice that the library's result is compared with. CopyImageProperties gives
// out its size, so it has to run before the voxels are written.
template <class T>
Image3d<T> ReferenceBinaryToScalar(const Image3d<bool>& in) {
  Image3d<T> out;
  out.CopyImageProperties(in);
  std::transform(in.begin(), in.end(), out.begin(), [](bool b) { return b ? T(1) : T(0); });
  return out;
}

// Empty on purpose: it only carries the output type to the typed test.
template <class T>
class BinaryToScalarAsReference : public ::testing::Test {};
using BinaryToScalarTypes = ::testing::Types<unsigned char, unsigned short, float, double>;
TYPED_TEST_SUITE(BinaryToScalarAsReference, BinaryToScalarTypes);

// Random masks of lengths around the vector widths, one voxel, no voxels, and the thresholded
// micrograph; the output is reused from a larger image, so its spare storage is not written.
TYPED_TEST(BinaryToScalarAsReference, RandomAndRealMasks) {
  using T = TypeParam;
  std::vector<Image3d<bool>> masks;
  // The length doubles as the seed, so each mask is the same in every run.
  for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(1000)})
    masks.push_back(ormo_test::MixedImage<bool>(n, 1, 1, static_cast<unsigned>(n)));
  masks.push_back(ormo_test::MixedImage<bool>(7, 5, 3, 3));
  masks.push_back(ormo_test::CellStack<bool>());
  masks.push_back(ormo_test::NucleiLike<bool>(37, 29, 11, 4));
  for (Image3d<bool>& m : masks) {
    // The masks get a resolution and offset of their own because ExpectSameImage compares these as
    // well as the voxels.
    m.SetResolution(Resolution(Vector3d<float>(2.0f, 1.0f, 0.5f)));
    m.SetOffset(Vector3d<float>(1.5f, -2.0f, 3.25f));
    Image3d<T> out;
    // 27000 elements, more than the largest mask has (64 * 48 * 6 = 18432). A mask added above
    // must stay below this, or the check behind the last voxel would read outside the storage.
    out.MakeRoom(30, 30, 30);
    for (T& v : out) v = T(7);
    BinaryToScalar(m, out);
    const std::string what = std::to_string(m.GetImageSize()) + " voxels";
    ormo_test::ExpectSameImage(out, ReferenceBinaryToScalar<T>(m), what);
    // The first element after the result must still be 7. For 15 voxels, a kernel storing 16 at a
    // time to the end would overwrite it.
    EXPECT_EQ(out.GetVoxelData()[out.GetImageSize()], T(7)) << what;
  }
}

}  // namespace
