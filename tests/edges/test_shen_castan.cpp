/*
 * Tests the 2D and 3D forms of an edge detector that smooths an image with exponential taps, marks
 * zero crossings of smoothed minus input, and scales a window contrast onto the range of the voxel
 * type. Expected results come from three places: hand-worked step images, a slow 8-bit restatement
 * of the definition in this file, and an external reference whose output has to agree byte for
 * byte. Other tests fix the calling contract: in-place calls, separate colour channels, empty and
 * tiny images, and the order and wording of refusals. Random inputs are seeded, so a failure can
 * be reproduced.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "edges/edge_optimal.h"
#include "detector_test_util.h"
#include "edge_optimal_reference.h"
#include "edge_test_util.h"
#include "in_place_test_util.h"
#include "nuclei_like.h"
#include "reference_compare_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;
using ormo_test::FullRangeImage;

namespace {

using C8 = RGB_generic<unsigned char>;
using C16 = RGB_generic<unsigned short>;

// Columns x < split hold lo, the others hi; every slice alike.
template <class T>
Image3d<T> Step(size_t X, size_t Y, size_t Z, size_t split, T lo, T hi) {
  return ormo_test::Made<T>(X, Y, Z, [&](size_t x, size_t, size_t) { return x < split ? lo : hi; });
}

// The detector from its definition, on a plain copy of everything: separable zero-padded
// smoothing, signs, zero crossings, window gradients read from the untouched smoothed image, and
// the linear scaling of the inner voxels.
std::vector<unsigned char> Reference(const Image3d<unsigned char>& in, double p, int W,
                                     bool in3D) {
  // Voxels are addressed by one linear index, and stride[a] is the step to the next voxel along
  // axis a. In a 9 x 8 x 5 volume the strides are 1, 9 and 72.
  const long n[3] = {long(in.GetSizeX()), long(in.GetSizeY()), long(in.GetSizeZ())};
  const long stride[3] = {1, n[0], n[0] * n[1]};
  const long total = n[0] * n[1] * n[2];
  // The radius is truncated, not rounded: p = 0.6 gives 5 / 0.6 = 8.33, so r = 8 and 17 taps. The
  // taps are not normalised; for p = 1 they sum to about 1.078, so a flat area comes out slightly
  // brighter than it went in. The zero crossings found below depend on that excess.
  const int r = static_cast<int>(5 / p);
  std::vector<double> taps;
  for (int i = -r; i <= r; ++i) taps.push_back(p / 2 * std::exp(-p * std::abs(i)));
  std::vector<float> S(in.begin(), in.end());
  // Recovers one coordinate from the linear index. In a 9 x 8 x 5 volume, index 100 has y = (100 /
  // 9) % 8 = 3, x = 1 and z = 1.
  auto coord = [&](long i, int a) { return (i / stride[a]) % n[a]; };
  const int axes = in3D ? 3 : 2;
  for (int a = 0; a < axes; ++a) {
    // Each axis pass reads a frozen copy of the previous pass. Reading S directly would mix in
    // values already smoothed along this axis.
    const std::vector<float> src = S;
    for (long i = 0; i < total; ++i) {
      // The sum is kept in float, and each product is formed in double and then narrowed. The
      // results are compared for equality, so changing the precision or the order of summation can
      // flip a sign or shift an output level.
      float acc = 0;
      for (int l = -r; l <= r; ++l) {
        const long c = coord(i, a) + l;
        // The bounds test has to use the coordinate on this axis: i + l * stride[a] may still be a
        // valid index when the step has wrapped into the next row or slice.
        const float s = c >= 0 && c < n[a] ? src[i + l * stride[a]] : 0.0f;
        acc += static_cast<float>(double(s) * taps[r + l]);
      }
      S[i] = acc;
    }
  }
  std::vector<int> B(total);
  // B is 1 where smoothing raised the value, as on the dark side of an edge, and 0 where it
  // lowered or kept it. The comparison is strict, so an all-zero area gives 0.
  for (long i = 0; i < total; ++i) B[i] = S[i] - float(in.GetVoxel(i)) > 0;
  auto inside = [&](long i, int a, int d) {
    const long c = coord(i, a) + d;
    return c >= 0 && c < n[a];
  };
  std::vector<bool> candidate(total, false);
  for (long i = 0; i < total; ++i) {
    if (B[i] != 1) continue;
    // The positive neighbours are tried first, and the negative ones only if all positive ones are
    // inside with B = 1. The first direction that finds a crossing decides alone: the break below
    // ends the search even when the gradient test fails.
    for (int dir : {1, -1}) {
      int a = 0;
      // Stops at the first axis, in the order x, y, z, whose neighbour is outside the image or has
      // B = 0. The inside test has to come first, since it guards the read of B. The gradient is
      // then taken along that axis only.
      for (; a < axes; ++a)
        if (!inside(i, a, dir) || B[i + dir * stride[a]] == 0) break;
      if (a == axes) continue;
      const float N = inside(i, a, 1) ? S[i + stride[a]] : 0.0f;
      const float P = inside(i, a, -1) ? S[i - stride[a]] : 0.0f;
      // The smoothed value has to rise towards the neighbour that ended the search. In a step from
      // 50 to 200 between columns 11 and 12, column 11 passes, as S grows to the right. Column 13
      // also borders the B = 0 column 12, on its left, but S grows away from it, so it is dropped.
      candidate[i] = dir > 0 ? N - P > 0 : N - P < 0;
      break;
    }
  }
  std::vector<float> G(total, 0);
  // The range is gathered over all candidates, including those on the image rim that are blanked
  // at the end. A rim candidate can therefore set the low or high end of the scale for the inner
  // voxels.
  float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::min();
  for (long i = 0; i < total; ++i) {
    if (!candidate[i]) continue;
    float on = 0, off = 0;
    long nOn = 0, nOff = 0;
    // In 2D the window stays within its slice, while lo and hi still run over the whole volume.
    const int wz = in3D ? W : 0;
    for (int dz = -wz; dz <= wz; ++dz)
      for (int dy = -W; dy <= W; ++dy)
        for (int dx = -W; dx <= W; ++dx) {
          // Positions outside the image count as B = 0 voxels of value zero: they add nothing to
          // off but enlarge nOff, which pulls that mean down near the border.
          if (!inside(i, 0, dx) || !inside(i, 1, dy) || !inside(i, 2, dz)) {
            ++nOff;
            continue;
          }
          const long j = i + dx + dy * stride[1] + dz * stride[2];
          if (B[j] == 1) on += S[j], ++nOn;
          else off += S[j], ++nOff;
        }
    // The contrast is the mean over B = 0 minus the mean over B = 1. Testing the sums for being
    // positive also prevents a division by zero, because a positive sum needs at least one counted
    // voxel.
    G[i] = (off > 0 ? off / nOff : 0.0f) - (on > 0 ? on / nOn : 0.0f);
    lo = std::min(lo, G[i]);
    hi = std::max(hi, G[i]);
  }
  std::vector<unsigned char> out(total, 0);
  for (long i = 0; i < total; ++i) {
    bool inner = true;
    // Only the axes in use need a neighbour on both sides. A single slice therefore has inner
    // voxels in 2D but none in 3D.
    for (int a = 0; a < axes; ++a) inner = inner && inside(i, a, -1) && inside(i, a, 1);
    // With a single contrast value hi equals lo and the division would be 0 / 0, so the output
    // stays zero. The cast truncates, so only a voxel at hi reaches 255.
    if (inner && candidate[i] && hi != lo)
      out[i] = static_cast<unsigned char>((255.0f * (G[i] - lo)) / (hi - lo));
  }
  return out;
}

}  // namespace

// ---- worked images -------------------------------------------------------------------------------

TEST(ShenCastan, StepEdgeMarksTheLastDarkColumn) {
  // Columns 0..11 hold 50, 12..23 hold 200 (or 100); p = 1, window 3 x 3.
  const struct {
    // For 200 the whole inner column is marked. For 100 the smoothed value of column 12 far from
    // the top and bottom is about 93.35 * 1.078 = 100.6, above 100, so B is 1 there and no
    // crossing exists. In row 3 the taps lost beyond the border lower it to about 99.5, and the
    // crossing returns; row 4, at about 100.3, has none. Hence the zeros in rows 4 to 11.
    unsigned char bright;
    std::vector<int> column11;  // rows 1..14
  } cases[] = {
      {200, {224, 244, 251, 253, 254, 255, 255, 255, 255, 254, 253, 251, 244, 224}},
      {100, {182, 255, 234, 0, 0, 0, 0, 0, 0, 0, 0, 234, 255, 182}},
  };
  for (const auto& c : cases) {
    const auto in = Step<unsigned char>(24, 16, 1, 12, 50, c.bright);
    Image3d<unsigned char> out;
    ShenCastan2D<unsigned char>(in, out, 1, 1);
    for (size_t y = 0; y < 16; ++y)
      for (size_t x = 0; x < 24; ++x) {
        // Rows 0 and 15 are rim and must be zero, yet they still shape the scale. In the bright
        // case row 0 has a contrast of about -13 against about 96 in the middle rows, so row 1, at
        // about 83, maps to 224 and not to 0.
        const int expected = x == 11 && y >= 1 && y <= 14 ? c.column11[y - 1] : 0;
        ASSERT_EQ(out.GetVoxel(x, y, 0), expected) << int(c.bright) << ": " << x << "," << y;
      }
  }
}

TEST(ShenCastan, KernelLengthsAndTaps) {
  const struct {
    double p;
    size_t taps;
    // The expected tap sum, rounded to three decimals; -1 skips that check.
    double sum;
  } cases[] = {{1, 11, 1.078}, {0.9, 11, -1}, {0.75, 13, -1}, {0.5, 21, 1.016},
               {0.3, 33, -1},  {0.1, 101, 0.994}};
  for (const auto& c : cases) {
    const Filter<double> f = detail::MakeIsefKernel(c.p, 5);
    ASSERT_EQ(f.size, Vector3d<size_t>(c.taps, 1, 1)) << c.p;
    // The length is 2 * r + 1 with r = 5 / p truncated, for example 5 / 0.75 = 6.67, giving r = 6
    // and 13 taps. The centre tap sits at index r and is p / 2 exactly, as exp(0) is 1.
    const size_t r = (c.taps - 1) / 2;
    EXPECT_EQ(f.coefficients[r], c.p / 2);
    EXPECT_DOUBLE_EQ(f.coefficients[0], c.p / 2 * std::exp(-c.p * r));
    EXPECT_EQ(f.coefficients[0], f.coefficients[c.taps - 1]);
    if (c.sum > 0) {
      EXPECT_NEAR(std::accumulate(f.coefficients, f.coefficients + c.taps, 0.0), c.sum, 5e-4);
    }
    EXPECT_EQ(f.divisor, 0.0);
  }
}

// ---- against the definition ------------------------------------------------------------------------

TEST(ShenCastan, MatchesDefinitionOnRandomImages) {
  // Volume shapes chosen so that the gradient sweep runs along x, y and z in turn.
  const struct {
    size_t X, Y, Z;
    bool in3D;
    double p;
    int W;
  } cases[] = {
      {9, 8, 5, true, 0.6, 2},  {8, 9, 5, true, 0.6, 2},  {5, 8, 9, true, 0.6, 2},
      {5, 8, 9, true, 1, 1},    {7, 6, 6, true, 0.8, 3},  {13, 11, 3, false, 0.7, 2},
      {12, 7, 1, false, 1, 1},
  };
  for (const auto& c : cases) {
    // The seed is built from the dimensions, so cases of the same shape share an input whatever
    // their p and W.
    const auto in = FullRangeImage<unsigned char>(c.X, c.Y, c.Z, unsigned(c.X * 100 + c.Y * 10 + c.Z));
    Image3d<unsigned char> out;
    (c.in3D ? ShenCastan3D<unsigned char> : ShenCastan2D<unsigned char>)(in, out, c.p, c.W);
    const auto want = Reference(in, c.p, c.W, c.in3D);
    EXPECT_EQ(VoxelsOf(out), want) << c.X << "x" << c.Y << "x" << c.Z << " W=" << c.W;
    // Guards against a hollow pass: two all-zero results would compare equal without exercising
    // the detector.
    EXPECT_GT(std::count_if(want.begin(), want.end(), [](int v) { return v > 0; }), 0);
  }
}

// ---- contract -----------------------------------------------------------------------------------

TEST(ShenCastan, ConstantAndTooSmallImagesGiveZero) {
  // With p = 0.5 the taps that land inside 12 voxels sum to at most about 0.97, and to less on the
  // shorter axes. Smoothing therefore never lifts a constant above itself, B is 0 everywhere and
  // no candidate arises.
  for (unsigned char v : {0, 50, 255}) {
    Image3d<unsigned char> in;
    in.MakeRoom(12, 11, 10);
    for (auto& c : in) c = v;
    for (auto run : {&ShenCastan2D<unsigned char>, &ShenCastan3D<unsigned char>}) {
      Image3d<unsigned char> out;
      out.MakeRoom(12, 11, 10);
      for (auto& c : out) c = 11;  // an old candidate mark must not show through
      run(in, out, 0.5, 2);
      EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>(1320, 0)) << int(v);
    }
  }
  // No inner region: one slice in 3D, two voxels across in either variant.
  const auto step = Step<unsigned char>(24, 16, 1, 12, 50, 200);
  Image3d<unsigned char> out;
  ShenCastan3D<unsigned char>(step, out, 1, 1);
  EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>(24 * 16, 0));
  for (auto size : {Vector3d<size_t>(2, 16, 1), Vector3d<size_t>(24, 2, 4)}) {
    const auto thin = FullRangeImage<unsigned char>(size.x, size.y, size.z, 8);
    Image3d<unsigned char> o2, o3;
    ShenCastan2D<unsigned char>(thin, o2, 1, 1);
    ShenCastan3D<unsigned char>(thin, o3, 1, 1);
    EXPECT_EQ(VoxelsOf(o2), std::vector<unsigned char>(thin.GetImageSize(), 0));
    EXPECT_EQ(VoxelsOf(o3), std::vector<unsigned char>(thin.GetImageSize(), 0));
  }
  // An image without voxels is accepted, and its size of 0 x 4 x 4 still has to reach the output.
  Image3d<unsigned char> empty, emptyOut;
  empty.MakeRoom(0, 4, 4);
  ShenCastan3D<unsigned char>(empty, emptyOut, 1, 1);
  EXPECT_EQ(emptyOut.GetSize(), Vector3d<size_t>(0, 4, 4));
}

TEST(ShenCastan, SlicesShareOneScaleIn2D) {
  // A weak step slice beside a strong one gets smaller values than alone.
  const auto weak = Step<unsigned char>(24, 16, 1, 12, 50, 100);
  const auto strong = Step<unsigned char>(24, 16, 1, 12, 50, 200);
  Image3d<unsigned char> both;
  both.MakeRoom(24, 16, 2);
  for (size_t i = 0; i < weak.GetImageSize(); ++i) {
    both.SetVoxel(i, weak.GetVoxel(i));
    both.SetVoxel(i + weak.GetImageSize(), strong.GetVoxel(i));
  }
  Image3d<unsigned char> alone, together;
  ShenCastan2D<unsigned char>(weak, alone, 1, 1);
  ShenCastan2D<unsigned char>(both, together, 1, 1);
  // Row 2 is where the weak step peaks on its own, as in the table of the first test. Beside the
  // strong slice, the top of the scale comes from that slice, whose row 7 then reaches 255.
  EXPECT_EQ(alone.GetVoxel(11, 2, 0), 255);
  EXPECT_GT(together.GetVoxel(11, 2, 0), 0);
  EXPECT_LT(together.GetVoxel(11, 2, 0), 200);
  EXPECT_EQ(together.GetVoxel(11, 7, 1), 255);
}

TEST(ShenCastan, SixteenBitAndFloatScaleOntoTheirRange) {
  const auto in8 = Step<unsigned char>(24, 16, 1, 12, 50, 200);
  Image3d<unsigned char> o8;
  ShenCastan2D<unsigned char>(in8, o8, 1, 1);
  const auto in16 = Step<unsigned short>(24, 16, 1, 12, 50, 200);
  Image3d<unsigned short> o16;
  ShenCastan2D<unsigned short>(in16, o16, 1, 1);
  const auto inF = Step<float>(24, 16, 1, 12, 50, 200);
  Image3d<float> oF;
  ShenCastan2D<float>(inF, oF, 1, 1);
  const float top = std::numeric_limits<float>::max();
  float largest = 0;
  for (size_t i = 0; i < in8.GetImageSize(); ++i) {
    // Results are compared as fractions of full scale. The 8-bit output is truncated and may lie
    // almost one level too low, hence the tolerance of 1 / 255.
    const double rel = o8.GetVoxel(i) / 255.0;
    EXPECT_NEAR(o16.GetVoxel(i) / 65535.0, rel, 1.0 / 255) << i;
    ASSERT_TRUE(std::isfinite(oF.GetVoxel(i)) && oF.GetVoxel(i) >= 0) << i;
    EXPECT_NEAR(oF.GetVoxel(i) / top, rel, 1.0 / 255) << i;
    largest = std::max(largest, oF.GetVoxel(i));
  }
  // The strongest voxel has to land on the largest float exactly, without overflowing to infinity
  // in the scaling.
  EXPECT_EQ(largest, top);
  // Float input with infinities stays finite and in range.
  auto wild = FullRangeImage<float>(9, 8, 3, 2);
  // In a 9 x 8 x 3 volume index 17 is the last voxel of row 1, on the rim, while 40 and 41 are
  // neighbours in the middle of row 4. Minus infinity thus sits right beside the largest finite
  // value.
  wild.SetVoxel(17, std::numeric_limits<float>::infinity());
  wild.SetVoxel(40, -std::numeric_limits<float>::infinity());
  wild.SetVoxel(41, top);
  for (auto run : {&ShenCastan2D<float>, &ShenCastan3D<float>}) {
    Image3d<float> o;
    run(wild, o, 0.9, 1);
    // NaN fails both comparisons, so this also rejects NaN outputs.
    for (float v : o) ASSERT_TRUE(v >= 0 && v <= top) << v;
  }
}

TEST(ShenCastan, SameImageAsInputAndOutput) {
  const auto in = FullRangeImage<unsigned char>(11, 10, 9, 3);
  for (auto run : {&ShenCastan2D<unsigned char>, &ShenCastan3D<unsigned char>}) {
    // The copy keeps the input intact for the out-of-place run. The second call then reads and
    // writes one object, so any voxel overwritten before its last use would show as a difference.
    Image3d<unsigned char> separate, same(in);
    run(in, separate, 0.7, 2);
    run(same, same, 0.7, 2);
    EXPECT_EQ(VoxelsOf(same), VoxelsOf(separate));
  }
  Image3d<C8> colour;
  colour.MakeRoom(11, 10, 9);
  // One varying channel beside two constant ones checks that a colour image can also serve as its
  // own output.
  for (size_t i = 0; i < in.GetImageSize(); ++i) colour.SetVoxel(i, C8(in.GetVoxel(i), 3, 200));
  Image3d<C8> separate, same(colour);
  ShenCastan3D<C8>(colour, separate, 0.7, 2);
  ShenCastan3D<C8>(same, same, 0.7, 2);
  EXPECT_EQ(VoxelsOf(same), VoxelsOf(separate));
}

TEST(ShenCastan, ColourChannelsAreComputedAlone) {
  // Different seeds give the two channels different contrasts. A scale shared between channels
  // would break the comparison with the separate grey runs below.
  const auto a = FullRangeImage<unsigned char>(10, 9, 7, 21), b = FullRangeImage<unsigned char>(10, 9, 7, 22);
  Image3d<C8> in;
  in.MakeRoom(10, 9, 7);
  for (size_t i = 0; i < a.GetImageSize(); ++i) in.SetVoxel(i, C8(a.GetVoxel(i), b.GetVoxel(i), 9));
  in.SetResolution(Resolution(2, 2, 2));
  in.SetOffset(Vector3d<float>(1, 2, 3));
  for (bool in3D : {false, true}) {
    auto grey = in3D ? &ShenCastan3D<unsigned char> : &ShenCastan2D<unsigned char>;
    Image3d<unsigned char> ga, gb;
    grey(a, ga, 0.8, 1);
    grey(b, gb, 0.8, 1);
    Image3d<C8> out;
    (in3D ? ShenCastan3D<C8> : ShenCastan2D<C8>)(in, out, 0.8, 1);
    EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(2, 2, 2));
    EXPECT_EQ(out.GetOffset(), Vector3d<float>(1, 2, 3));
    for (size_t i = 0; i < a.GetImageSize(); ++i)
      ASSERT_EQ(out.GetVoxel(i), C8(ga.GetVoxel(i), gb.GetVoxel(i), 0)) << in3D << " " << i;
  }
  // The same check in 16 bit, with the content only in the last channel, so a result written to
  // the wrong channel is noticed.
  Image3d<C16> in16;
  in16.MakeRoom(10, 9, 7);
  for (size_t i = 0; i < a.GetImageSize(); ++i) in16.SetVoxel(i, C16(0, 0, a.GetVoxel(i)));
  Image3d<unsigned short> a16, g16;
  a16.MakeRoom(10, 9, 7);
  for (size_t i = 0; i < a.GetImageSize(); ++i) a16.SetVoxel(i, a.GetVoxel(i));
  ShenCastan2D<unsigned short>(a16, g16, 0.8, 1);
  Image3d<C16> o16;
  ShenCastan2D<C16>(in16, o16, 0.8, 1);
  for (size_t i = 0; i < a.GetImageSize(); ++i)
    ASSERT_EQ(o16.GetVoxel(i), C16(0, 0, g16.GetVoxel(i))) << i;
}

// ---- refusals ------------------------------------------------------------------------------------

TEST(ShenCastanRefusals, NumbersBeforeTheOutputIsTouched) {
  const double nan = std::nan("");
  const struct {
    double p;
    int W;
    // The part of the message after the function name. The row with both p and W invalid expects
    // the p message, which fixes the order of the two checks. NaN has a row of its own because it
    // compares false with every bound. For the radius limit, 5 / 2.4e-9 is about 2.08e9 and 5 /
    // 2.3e-9 about 2.17e9, on either side of 2147483647.
    const char* tail;  // nullptr when accepted
  } cases[] = {
      {1, 1, nullptr},
      {2.4e-9, 1, nullptr},  // a radius just inside 32 bits (not run: billions of taps)
      {0, 1, ": invalid input value of p"},
      {-0.5, 1, ": invalid input value of p"},
      {1.0001, 1, ": invalid input value of p"},
      {nan, 1, ": invalid input value of p"},
      {2.3e-9, 1, ": invalid input value of p"},  // 5 / p beyond 32 bits
      {0, 0, ": invalid input value of p"},
      {0.5, 0, ": WinHalfSize is lower than 1"},
      {0.5, -3, ": WinHalfSize is lower than 1"},
  };
  const auto in = FullRangeImage<unsigned char>(6, 5, 4, 1);
  Image3d<C8> cin;
  cin.MakeRoom(6, 5, 4);
  for (const auto& c : cases) {
    if (!c.tail) {
      if (c.p < 1e-3) continue;
      Image3d<unsigned char> out;
      EXPECT_NO_THROW(ShenCastan2D<unsigned char>(in, out, c.p, c.W));
      EXPECT_NO_THROW(ShenCastan3D<unsigned char>(in, out, c.p, c.W));
      continue;
    }
    for (bool in3D : {false, true}) {
      const std::string message = std::string(in3D ? "ShenCastan3D" : "ShenCastan2D") + c.tail;
      // The output starts with a size and values unlike those of the input, so an early resize or
      // write before the refusal would be seen.
      auto out = ImageOf<unsigned char>(2, 1, 1, {4, 5});
      ORMO_EXPECT_THROW_MSG((in3D ? ShenCastan3D<unsigned char> : ShenCastan2D<unsigned char>)(
                                in, out, c.p, c.W),
                            InternalException, message);
      EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 1, 1));
      EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{4, 5}));
      Image3d<C8> cout;
      ORMO_EXPECT_THROW_MSG((in3D ? ShenCastan3D<C8> : ShenCastan2D<C8>)(cin, cout, c.p, c.W),
                            InternalException, message);
      EXPECT_EQ(cout.GetImageSize(), 0u);
      // Input and output are both empty here: the numbers have to be refused even when there is no
      // voxel to process.
      Image3d<float> fin, fout;
      ORMO_EXPECT_THROW_MSG((in3D ? ShenCastan3D<float> : ShenCastan2D<float>)(fin, fout, c.p,
                                                                                   c.W),
                            InternalException, message);
    }
  }
}

TEST(ShenCastanRefusals, UnequalResolutionLeavesOutSizedLikeIn) {
  using ormo_test::ExpectResolutionRefused;
  using ormo_test::UnequalResolutionImage;
  const std::string m2 = "ShenCastan2D: volume has not equal resolutions in all axises";
  const std::string m3 = "ShenCastan3D: volume has not equal resolutions in all axises";
  // Fixes p and W at 1, valid values, so that the resolution is the only reason left to refuse.
  auto bind = [](auto f) { return [f](const auto& i, auto& o) { f(i, o, 1, 1); }; };
  ExpectResolutionRefused<unsigned char>(bind(ShenCastan2D<unsigned char>),
                                         UnequalResolutionImage<unsigned char>(), m2);
  ExpectResolutionRefused<unsigned short>(bind(ShenCastan3D<unsigned short>),
                                          UnequalResolutionImage<unsigned short>(), m3);
  ExpectResolutionRefused<float>(bind(ShenCastan2D<float>), UnequalResolutionImage<float>(), m2);
  ExpectResolutionRefused<C8>(bind(ShenCastan3D<C8>), UnequalResolutionImage<C8>(), m3);
  ExpectResolutionRefused<C16>(bind(ShenCastan2D<C16>), UnequalResolutionImage<C16>(), m2);
  auto in = UnequalResolutionImage<unsigned short>();
  // The p check comes first.
  Image3d<unsigned short> out;
  // The input still has its unequal resolution here, so both checks would refuse, and the message
  // tells which one ran first.
  ORMO_EXPECT_THROW_MSG(ShenCastan2D<unsigned short>(in, out, 0, 1), InternalException,
                        "ShenCastan2D: invalid input value of p");
  // z counts in 2D too; undefined and equal resolutions pass.
  in.SetResolution(Resolution(2, 2, 1));
  ORMO_EXPECT_THROW_MSG(ShenCastan2D<unsigned short>(in, out, 1, 1), InternalException,
                        m2);
  in.SetResolution(Resolution());
  EXPECT_NO_THROW(ShenCastan2D<unsigned short>(in, out, 1, 1));
  in.SetResolution(Resolution(4, 4, 4));
  EXPECT_NO_THROW(ShenCastan3D<unsigned short>(in, out, 1, 1));
}

// ---- link ------------------------------------------------------------------------------------------

TEST(ShenCastanLink, EveryExportedInstance) {
// Taking the address of an instance makes the linker resolve it, so a missing one fails the build
// rather than a test at run time. The macro carries its own semicolon because the type lists
// expand it once per type.
#define ORMO_KEEP_(T) ormo_test::KeepAddresses(&ShenCastan2D<T>, &ShenCastan3D<T>);
  ORMO_GREY_TYPES(ORMO_KEEP_)
  ORMO_COLOUR_TYPES(ORMO_KEEP_)
#undef ORMO_KEEP_
}

TEST(ShenCastanContract, InPlaceCallsEqualOutOfPlaceCalls) {
  // The detectors take only equal resolutions on all axes.
  auto img = FullRangeImage<unsigned char>(9, 8, 5, 52);
  ormo_test::GiveProperties(img);
  // Has to follow GiveProperties, so that the resolution is equal on all axes whatever was set
  // before.
  img.SetResolution(Resolution(2, 2, 2));
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) {
    ShenCastan2D(in, out, 0.5, 2);
  }, "ShenCastan2D");
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) {
    ShenCastan3D(in, out, 0.5, 2);
  }, "ShenCastan3D");
}

// ---- bit for bit against the interpolating reference ---------------------------------------

namespace {

template <class T>
std::vector<unsigned char> BytesOf(const Image3d<T>& img) {
  // Comparing bytes is stricter than comparing floats: it tells -0 from +0, and it lets a NaN
  // match an identical NaN. The empty check keeps a possibly null pointer away from memcpy, which
  // does not allow one even for zero bytes.
  std::vector<unsigned char> bytes(img.GetImageSize() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), img.GetFirstVoxelAddr(), bytes.size());
  return bytes;
}

// Random over the whole range, nuclei-like, and the type's extremes side by side (float also
// infinities, NaN and the largest values), each with the resolution res.
template <class T>
std::vector<Image3d<T>> DetectorInputs(size_t x, size_t y, size_t z, unsigned seed,
                                       const Resolution& res) {
  std::vector<Image3d<T>> inputs = {FullRangeImage<T>(x, y, z, seed),
                                    ormo_test::NucleiLike<T>(x, y, z, seed)};
  // The low extreme is 0 for the integer types and the negative of the maximum for float. The
  // pattern below alternates in blocks two voxels wide, three high and one slice deep.
  const T hi = std::numeric_limits<T>::max(), lo = std::numeric_limits<T>::is_integer ? T(0) : -hi;
  inputs.push_back(ormo_test::Made<T>(x, y, z, [&](size_t a, size_t b, size_t c) {
    return (a / 2 + b / 3 + c) % 2 ? hi : lo;
  }));
  if constexpr (std::is_floating_point_v<T>) {
    const T specials[] = {T(INFINITY), T(-INFINITY), T(NAN), hi, T(-0.0f), T(1e-40f)};
    Image3d<T> special = ormo_test::NucleiLike<T>(x, y, z, seed + 1);
    // The C++ standard fixes the sequence of mt19937, so a seed places the same special values on
    // every platform. About one voxel in seven is replaced; 1e-40f is a subnormal float.
    std::mt19937 rng(seed);
    for (T& v : special)
      if (rng() % 7 == 0) v = specials[rng() % 6];
    inputs.push_back(special);
  }
  for (auto& in : inputs) in.SetResolution(res);
  return inputs;
}

template <class T>
class ShenCastanTyped : public ::testing::Test {};
using ShenCastanGreyTypes = ::testing::Types<unsigned char, unsigned short, float>;
// Runs the test below once per voxel type, each reported separately.
TYPED_TEST_SUITE(ShenCastanTyped, ShenCastanGreyTypes);

}  // namespace

TYPED_TEST(ShenCastanTyped, EqualsTheInterpolatingReferenceBitForBit) {
  using T = TypeParam;
  // Empty, one voxel, narrower than the rim, rows shorter and longer than the window, volumes;
  // kernels of 11, 21 and 101 taps, windows of 3 to 9 voxels.
  const Vector3d<size_t> sizes[] = {{0, 0, 0}, {1, 1, 1}, {2, 5, 1}, {5, 2, 3}, {3, 3, 1},
                                    {7, 5, 3}, {40, 37, 2}, {64, 64, 1}};
  unsigned seed = 1;
  // An ASSERT leaves only this lambda, so after a mismatch the remaining inputs are still checked.
  const auto check = [&](const Image3d<T>& in) {
    for (const auto& [p, W] : {std::pair<double, int>{1, 1}, {0.5, 2}, {0.1, 4}})
      for (const bool in3D : {false, true}) {
        Image3d<T> ours, reference;
        if (in3D) ShenCastan3D(in, ours, p, W);
        else ShenCastan2D(in, ours, p, W);
        ormo_test::ReferenceShenCastan(in, reference, p, W, in3D);
        ASSERT_EQ(BytesOf(ours), BytesOf(reference)) << in.GetSize() << " p " << p << " W " << W
                                                     << (in3D ? " 3D" : " 2D") << " seed " << seed;
      }
  };
  // Every pair of size and resolution gets a new seed. It is incremented before check runs, so the
  // inputs of a failing case come from the printed seed minus one.
  for (const Vector3d<size_t>& s : sizes)
    for (const Resolution& res : {Resolution(), Resolution(2, 2, 2)})
      for (const Image3d<T>& in : DetectorInputs<T>(s.x, s.y, s.z, seed++, res)) check(in);
  // The real micrograph.
  Image3d<T> cell = ormo_test::CellStack<T>();
  // Sets a default resolution, which the detectors accept, so that the properties of the loaded
  // image cannot cause a refusal.
  cell.SetResolution(Resolution());
  check(cell);
}

TEST(ShenCastan, WindowCountsPastTheIntRangeEqualTheReference) {
  // (2 W + 1)^2 passes 2^31 from W = 23171 on. Inputs without candidates, as each candidate
  // walks its whole window: single voxels, a random 2 x 2 and constant slices.
  std::vector<Image3d<unsigned char>> inputs = {FullRangeImage<unsigned char>(2, 2, 1, 5)};
  for (const auto& [x, y, z, v] : {std::array<size_t, 4>{1, 1, 1, 0}, {1, 1, 1, 90},
                                   {1, 1, 1, 255}, {5, 4, 2, 90}})
    inputs.push_back(ormo_test::Filled<unsigned char>(x, y, z, static_cast<unsigned char>(v)));
  for (const Image3d<unsigned char>& in : inputs)
    for (const int W : {23171, 30000}) {
      Image3d<unsigned char> ours, reference;
      ShenCastan2D(in, ours, 0.5, W);
      ormo_test::ReferenceShenCastan(in, reference, 0.5, W, false);
      EXPECT_EQ(VoxelsOf(ours), VoxelsOf(reference)) << in.GetSize() << " W " << W;
    }
}
