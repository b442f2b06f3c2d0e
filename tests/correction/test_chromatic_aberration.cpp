// Chromatic-aberration model, cutting window and correction: identity tests, the column mapping
// of a pure shift, windows and cut sizes, 2D and 3D paths, colour channels, refusals.
#include <cmath>
#include <limits>
#include <vector>

#include "correction/chromatic_aberration.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::VoxelsOf;

namespace {

using Size = Vector3d<size_t>;

// Sets just the constant term of the x model. A positive dx moves the picture towards larger x,
// because output column x is read from x - dx.
ChromAberParams ShiftX(double dx) {
  ChromAberParams p;
  p.coefX[2] = dx;
  return p;
}

// Value x + 1 in column x (1 .. 100), every row alike.
template <class T>
Image3d<T> Columns(size_t sx, size_t sy, size_t sz) {
  // Values start at 1 so that column 0 can be told from the 0 written where the source lies
  // outside the image.
  Image3d<T> img;
  img.MakeRoom(sx, sy, sz);
  // With one voxel per micron, a shift in microns is the same number of voxels.
  img.SetResolution(Resolution(1, 1, 1));
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x) img.SetVoxel(x, y, z, static_cast<T>(x + 1));
  return img;
}

// Both corners belong to the window: an uncut axis of 100 voxels runs from 0 to 99.
struct Window {
  Size lo, hi;
};

// The corners start at 77, which no check here expects, so a corner left unwritten shows up.
Window Cut(const Vector3d<float>& offset, const Size& size, const ChromAberParams& p) {
  Window w{Size(77), Size(77)};
  GetCuttingPosition(offset, Resolution(1, 1, 1), size, p, w.lo, w.hi);
  return w;
}

}  // namespace

// Coefficients are departures from the identity, so all zeros, negative ones included, mean no
// change. The comparison is exact: 1e-300 already counts as a correction, and so does NaN.
TEST(ChromaticAberration, IdentityTests) {
  const ChromAberParams def;
  EXPECT_TRUE(def.IsIdentity2D());
  EXPECT_TRUE(def.IsIdentity3D());
  for (int i = 0; i < 12; ++i) {
    for (double v : {1e-300, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
      ChromAberParams p;
      // The index runs through 3 + 3 + 6 coefficients. From 6 on it selects a coefZ entry, which
      // the 2D test ignores, hence the i >= 6 expected below.
      double* c = i < 3 ? &p.coefX[i] : i < 6 ? &p.coefY[i - 3] : &p.coefZ[i - 6];
      *c = v;
      EXPECT_FALSE(p.IsIdentity3D()) << i << " " << v;
      EXPECT_EQ(p.IsIdentity2D(), i >= 6) << i << " " << v;
      p.SetIdentity();
      EXPECT_TRUE(p.IsIdentity3D());
    }
  }
  ChromAberParams negativeZero;
  for (double& c : negativeZero.coefX) c = -0.0;
  for (double& c : negativeZero.coefZ) c = -0.0;
  EXPECT_TRUE(negativeZero.IsIdentity3D());
  ChromAberParams copy;
  copy = ShiftX(4);
  EXPECT_EQ(copy.coefX[2], 4.0);
}

// Each border is pushed by the model and truncated, and one that leaves the image stays at the
// edge. With 2.5 the left border moves to 2.5, voxel 2, while 99 + 2.5 is outside and stays 99.
// With -2.5 the right border moves to 96.5, voxel 96.
TEST(ChromaticAberration, WindowOfAShiftAlongX) {
  const Size size(100, 100, 1);
  const struct {
    double dx;
    Size lo, hi;
  } cases[] = {{2.5, Size(2, 0, 0), Size(99, 99, 0)},
               {-2.5, Size(0, 0, 0), Size(96, 99, 0)},
               {0.5, Size(0, 0, 0), Size(99, 99, 0)},  // 0.5 truncates to voxel 0 and 99.5 to 99
               {-0.7, Size(0, 0, 0), Size(98, 99, 0)}};
  for (const auto& c : cases) {
    const Window w = Cut(Vector3d<float>(0), size, ShiftX(c.dx));
    EXPECT_EQ(w.lo, c.lo) << c.dx;
    EXPECT_EQ(w.hi, c.hi) << c.dx;
  }
  ChromAberParams down;
  down.coefY[2] = 3.2;
  const Window w = Cut(Vector3d<float>(0), size, down);
  EXPECT_EQ(w.lo, Size(0, 3, 0));
  EXPECT_EQ(w.hi, Size(99, 99, 0));
}

TEST(ChromaticAberration, WindowEdgeCases) {
  const Size size(100, 100, 1);
  // A single slice ignores coefZ.
  ChromAberParams zOnly;
  zOnly.coefZ[5] = 7;
  zOnly.coefZ[0] = 1;
  Window w = Cut(Vector3d<float>(0), size, zOnly);
  EXPECT_EQ(w.lo, Size(0));
  EXPECT_EQ(w.hi, Size(99, 99, 0));
  // A linear term makes the window depend on where the image lies.
  ChromAberParams scale;
  // The term is multiplied by the position including the offset: the left border moves by 0 at
  // offset 0, but by 0.01 * 200 = 2 voxels at offset 200.
  scale.coefX[0] = 0.01;
  EXPECT_EQ(Cut(Vector3d<float>(0), size, scale).lo, Size(0));
  EXPECT_EQ(Cut(Vector3d<float>(200, 0, 0), size, scale).lo, Size(2, 0, 0));
  // Every border pushed outside, to NaN or beyond the int range: the full window.
  ChromAberParams far, nan, huge;
  far.coefX[2] = far.coefY[2] = 1000;
  nan.coefX[1] = std::numeric_limits<double>::quiet_NaN();
  huge.coefY[2] = 1e12;
  for (const ChromAberParams* p : {&far, &nan, &huge}) {
    w = Cut(Vector3d<float>(0), size, *p);
    EXPECT_EQ(w.lo, Size(0));
    EXPECT_EQ(w.hi, Size(99, 99, 0));
  }
  // One column: the left and right edges are the same voxels.
  w = Cut(Vector3d<float>(0), Size(1, 5, 1), ShiftX(-0.5));
  EXPECT_EQ(w.lo, Size(0));
  EXPECT_EQ(w.hi, Size(0, 4, 0));
  // 3D: all six faces, coefZ counts.
  ChromAberParams up;
  up.coefZ[5] = 2.5;
  w = Cut(Vector3d<float>(0), Size(10, 10, 10), up);
  EXPECT_EQ(w.lo, Size(0, 0, 2));
  EXPECT_EQ(w.hi, Size(9, 9, 9));
  EXPECT_EQ(Cut(Vector3d<float>(0), Size(10, 10, 10), ChromAberParams()).hi, Size(9, 9, 9));
}

// The result takes the larger lower corner and the smaller upper corner per axis. The first model
// requires x from 2, the third y up to 94 (99 - 4.5 = 94.5), and the identity sets no limit.
TEST(ChromaticAberration, WindowOfThreeChannelsIsTheIntersection) {
  const Size size(100, 100, 1);
  ChromAberParams down;
  down.coefY[2] = -4.5;
  Size lo(5), hi(5);
  GetCuttingPosition(Vector3d<float>(0), Resolution(1, 1, 1), size, ShiftX(2.5), ChromAberParams(),
                     down, lo, hi);
  EXPECT_EQ(lo, Size(2, 0, 0));
  EXPECT_EQ(hi, Size(99, 94, 0));
  GetCuttingPosition(Vector3d<float>(0), Resolution(1, 1, 1), size, ChromAberParams(),
                     ChromAberParams(), ChromAberParams(), lo, hi);
  EXPECT_EQ(lo, Size(0));
  EXPECT_EQ(hi, Size(99, 99, 0));
}

// A size of 0 on one axis is enough to refuse. The check must come before the first write, so lo
// and hi keep 3 and 4 and the output image keeps its single voxel.
TEST(ChromaticAberration, EmptySizesAndImagesAreRefused) {
  Size lo(3), hi(4);
  for (const Size& s : {Size(0, 5, 5), Size(5, 0, 5), Size(5, 5, 0)}) {
    ORMO_EXPECT_THROW_MSG(GetCuttingPosition(Vector3d<float>(0), Resolution(), s,
                                             ChromAberParams(), lo, hi),
                          InternalException, "Input image is empty!");
    ORMO_EXPECT_THROW_MSG(GetCuttingPosition(Vector3d<float>(0), Resolution(), s,
                                             ChromAberParams(), ChromAberParams(),
                                             ChromAberParams(), lo, hi),
                          InternalException, "Input image is empty!");
  }
  EXPECT_EQ(lo, Size(3));
  EXPECT_EQ(hi, Size(4));
  Image3d<float> out = ormo_test::ImageOf<float>(1, 1, 1, {2.f});
  ORMO_EXPECT_THROW_MSG(CorrectChromaticAberration(Image3d<float>(), out, ShiftX(1), true),
                        InternalException, "Input image is empty!");
  Image3d<RGB_generic<unsigned char>> rgbOut;
  ORMO_EXPECT_THROW_MSG(CorrectChromaticAberration(Image3d<RGB_generic<unsigned char>>(), rgbOut,
                                                   ShiftX(1), ShiftX(1), ShiftX(1), false),
                        InternalException, "Input image is empty!");
  EXPECT_EQ(VoxelsOf(out), std::vector<float>{2.f});
}

TEST(ChromaticAberration, ShiftPullsTruncatedColumns) {
  const auto in = Columns<unsigned char>(100, 100, 1);
  Image3d<unsigned char> out;
  CorrectChromaticAberration(in, out, ShiftX(2.5), false);
  ASSERT_EQ(out.GetSize(), in.GetSize());
  for (size_t y : {0u, 57u, 99u})
    for (size_t x = 0; x < 100; ++x) {
      // The source is x - 2.5, truncated towards zero. Columns 0 and 1 give -2 and -1, which lie
      // outside. Columns 2 and 3 give -0.5 and 0.5, both truncated to 0, so the value 1 appears
      // twice; from 4 on the source is column x - 3.
      const int want = x < 2 ? 0 : x < 4 ? 1 : int(x - 3) + 1;
      ASSERT_EQ(out.GetVoxel(x, y, 0), want) << x;
    }
  CorrectChromaticAberration(in, out, ShiftX(-2.5), false);
  // Here the source is x + 2.5: column 97 still reads column 99, while 98 and 99 have none.
  for (size_t x = 0; x < 100; ++x) ASSERT_EQ(out.GetVoxel(x, 10, 0), x <= 97 ? x + 3 : 0) << x;
}

// The cut size is hi - lo + 1, here 99 - 2 + 1 = 98. The offset grows by the voxels removed at the
// low side, 10 + 2 = 12, so the remaining ones keep their place in space. With -2.5 the cut is at
// the high side and the offset stays.
TEST(ChromaticAberration, CutKeepsTheWindowAndMovesTheOffset) {
  auto in = Columns<unsigned short>(100, 100, 1);
  in.SetOffset(Vector3d<float>(10, 20, 30));
  Image3d<unsigned short> out;
  CorrectChromaticAberration(in, out, ShiftX(2.5), true);
  EXPECT_EQ(out.GetSize(), Size(98, 100, 1));
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(12, 20, 30));
  EXPECT_EQ(out.GetVoxel(0, 0, 0), 1);  // column 2 of the correction reads column 0
  EXPECT_EQ(out.GetVoxel(97, 99, 0), 97);
  CorrectChromaticAberration(in, out, ShiftX(-2.5), true);
  EXPECT_EQ(out.GetSize(), Size(97, 100, 1));
  EXPECT_EQ(out.GetOffset(), in.GetOffset());
  EXPECT_EQ(out.GetVoxel(96, 0, 0), 99);
}

// The two paths treat metadata differently: an identity model copies voxels and offset but leaves
// the output's description, whereas a real correction passes on the input's.
TEST(ChromaticAberration, IdentityCopiesAndKeepsTheOutputsDescription) {
  auto in = Columns<float>(6, 4, 1);
  in.SetOffset(Vector3d<float>(1, 2, 3));
  in.SetDescription({{"origin", "input"}});
  Image3d<float> out;
  out.SetDescription({{"origin", "output"}});
  ChromAberParams zOnly;
  zOnly.coefZ[3] = 5;  // ignored by a single slice
  CorrectChromaticAberration(in, out, zOnly, true);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(in));
  EXPECT_EQ(out.GetOffset(), in.GetOffset());
  EXPECT_EQ(out.GetDescription().at("origin"), "output");
  CorrectChromaticAberration(in, out, ShiftX(1), false);
  EXPECT_EQ(out.GetDescription().at("origin"), "input");
}

TEST(ChromaticAberration, ThreeDimensionalPathUsesAllTwelveValues) {
  // coefZ[5] = 1.2: slice z reads slice trunc(z - 1.2): -1 (outside), 0, 0.
  auto in = Columns<unsigned short>(6, 5, 3);
  // A voxel holds 100 * slice + column, so each result tells where it was read from.
  for (size_t i = 0; i < in.GetImageSize(); ++i)
    in.SetVoxel(i, static_cast<unsigned short>(100 * in.GetZ(i) + in.GetX(i)));
  ChromAberParams up;
  up.coefZ[5] = 1.2;
  Image3d<unsigned short> out;
  CorrectChromaticAberration(in, out, up, false);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const size_t z = in.GetZ(i), x = in.GetX(i);
    ASSERT_EQ(out.GetVoxel(i), z == 0 ? 0 : x) << i;
  }
  // Only the first six set on a volume: every slice shifts like a single slice.
  Image3d<unsigned short> slices;
  CorrectChromaticAberration(in, slices, ShiftX(1.5), false);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const size_t x = in.GetX(i), z = in.GetZ(i);
    // The source is x - 1.5, truncated: column 0 gives -1, outside, columns 1 and 2 both read
    // column 0, and column 3 reads column 1. The part 100 * z must stay, since no slice may mix
    // with another.
    ASSERT_EQ(slices.GetVoxel(i), x == 0 ? 0 : 100 * z + (x == 1 ? 0 : x - 2)) << i;
  }
  CorrectChromaticAberration(in, out, up, true);
  // The face z = 0 is pushed to slice 1, the face z = 2 out of the volume.
  EXPECT_EQ(out.GetSize(), Size(6, 5, 2));
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(0, 0, 1));
}

// Voxels are copied, not blended: a shift of -1 reads the right neighbour and +1 the left one, so
// 255 and 65535 arrive unchanged. The column without a neighbour becomes 0.
TEST(ChromaticAberration, StoredValuesKeepTheirTypesExtremes) {
  Image3d<unsigned char> u8 = Columns<unsigned char>(4, 1, 1);
  u8.SetVoxel(0, 0, 0, 255);
  u8.SetVoxel(1, 0, 0, 0);
  Image3d<unsigned char> o8;
  CorrectChromaticAberration(u8, o8, ShiftX(-1), false);
  EXPECT_EQ(VoxelsOf(o8), (std::vector<unsigned char>{0, 3, 4, 0}));
  CorrectChromaticAberration(u8, o8, ShiftX(1), false);
  EXPECT_EQ(VoxelsOf(o8), (std::vector<unsigned char>{0, 255, 0, 3}));
  Image3d<unsigned short> u16 = Columns<unsigned short>(3, 1, 1);
  u16.SetVoxel(2, 0, 0, 65535);
  Image3d<unsigned short> o16;
  CorrectChromaticAberration(u16, o16, ShiftX(-1), false);
  EXPECT_EQ(VoxelsOf(o16), (std::vector<unsigned short>{2, 65535, 0}));
  // Float: negative values carried over, sources outside give 0, infinity stays infinity.
  const float inf = std::numeric_limits<float>::infinity();
  // Infinities would expose hidden arithmetic on the values, because 0 * inf is NaN.
  auto f = ormo_test::ImageOf<float>(4, 1, 1, {-3.5f, inf, -inf, 7.f});
  f.SetResolution(Resolution(1, 1, 1));
  Image3d<float> of;
  CorrectChromaticAberration(f, of, ShiftX(1), false);
  EXPECT_EQ(VoxelsOf(of), (std::vector<float>{0.f, -3.5f, inf, -inf}));
}

TEST(ChromaticAberration, ColourChannelsUseTheirOwnRecords) {
  Image3d<RGB_generic<unsigned char>> in;
  in.MakeRoom(5, 2, 1);
  in.SetResolution(Resolution(1, 1, 1));
  in.SetOffset(Vector3d<float>(0, 0, 4));
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    RGB_generic<unsigned char> v;
    v.r = static_cast<unsigned char>(10 + i);
    v.g = static_cast<unsigned char>(20 + i);
    v.b = static_cast<unsigned char>(30 + i);
    in.SetVoxel(i, v);
  }
  Image3d<RGB_generic<unsigned char>> out;
  // Red reads column x - 1, green x and blue x + 2. The loop checks row 1, whose voxels start at
  // index 5, hence the 5 in the expected values.
  CorrectChromaticAberration(in, out, ShiftX(1), ChromAberParams(), ShiftX(-2), false);
  ASSERT_EQ(out.GetSize(), in.GetSize());
  for (size_t x = 0; x < 5; ++x) {
    const auto v = out.GetVoxel(x, 1, 0);
    EXPECT_EQ(v.r, x == 0 ? 0 : 10 + 5 + x - 1) << x;
    EXPECT_EQ(v.g, 20 + 5 + x) << x;
    EXPECT_EQ(v.b, x + 2 < 5 ? 30 + 5 + x + 2 : 0) << x;
  }
  // Cut: the intersection of the red window (x from 1) and the blue one (x up to 2).
  CorrectChromaticAberration(in, out, ShiftX(1), ChromAberParams(), ShiftX(-2), true);
  // Columns 1 and 2 remain. Output column 0 is column 1, whose red comes from column 0 (10);
  // output column 1 is column 2, whose blue comes from column 4 (34).
  EXPECT_EQ(out.GetSize(), Size(2, 2, 1));
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(1, 0, 4));
  EXPECT_EQ(out.GetVoxel(0, 0, 0).r, 10);
  EXPECT_EQ(out.GetVoxel(0, 0, 0).g, 21);
  EXPECT_EQ(out.GetVoxel(1, 0, 0).b, 34);

  Image3d<RGB_generic<unsigned short>> in16, out16;
  in16.MakeRoom(3, 1, 2);
  for (size_t i = 0; i < in16.GetImageSize(); ++i) {
    RGB_generic<unsigned short> v;
    v.r = v.g = v.b = static_cast<unsigned short>(1000 * i);
    in16.SetVoxel(i, v);
  }
  CorrectChromaticAberration(in16, out16, ChromAberParams(), ChromAberParams(), ChromAberParams(),
                             true);
  ASSERT_EQ(out16.GetSize(), in16.GetSize());
  for (size_t i = 0; i < in16.GetImageSize(); ++i) EXPECT_EQ(out16.GetVoxel(i).g, 1000 * i);
}

// With one image as both arguments, writing straight over the input would destroy sources that
// other voxels still need. The result must equal that of a separate output, and the input's
// description must survive too.
TEST(ChromaticAberration, OutputMayBeTheInput) {
  const auto in = Columns<float>(9, 3, 2);
  ChromAberParams p = ShiftX(2.2);
  p.coefY[2] = -1;
  Image3d<float> separate;
  CorrectChromaticAberration(in, separate, p, true);
  Image3d<float> same = in;
  same.SetDescription({{"k", "v"}});
  CorrectChromaticAberration(same, same, p, true);
  EXPECT_EQ(same.GetSize(), separate.GetSize());
  EXPECT_EQ(VoxelsOf(same), VoxelsOf(separate));
  EXPECT_EQ(same.GetDescription().at("k"), "v");
}

TEST(ChromaticAberration, InvertedWindowIsRefusedAfterTheCorrection) {
  // Pushed, the left border lands at 8 and the right one at 3.
  ChromAberParams swap;
  // Together the two terms map x to 8 - 0.5 * x, which mirrors the row: 0 goes to 8, and 9 goes to
  // 3.5, voxel 3.
  swap.coefX[0] = -1.5;
  swap.coefX[2] = 8;
  Size lo, hi;
  // The window function reports the crossed corners without throwing. The correction has to refuse
  // them, as 3 - 8 + 1 would wrap in size_t.
  GetCuttingPosition(Vector3d<float>(0), Resolution(1, 1, 1), Size(10, 1, 1), swap, lo, hi);
  EXPECT_EQ(lo.x, 8u);
  EXPECT_EQ(hi.x, 3u);
  const auto in = Columns<unsigned char>(10, 1, 1);
  Image3d<unsigned char> out;
  ORMO_EXPECT_THROW_MSG(CorrectChromaticAberration(in, out, swap, true), InternalException,
                        "CorrectChromaticAberration: the correction leaves no valid voxel.");
  EXPECT_EQ(out.GetSize(), in.GetSize());  // the uncut correction
  Image3d<RGB_generic<unsigned char>> rgb, rgbOut;
  rgb.MakeRoom(10, 1, 1);
  rgb.SetResolution(Resolution(1, 1, 1));
  ORMO_EXPECT_THROW_MSG(
      CorrectChromaticAberration(rgb, rgbOut, swap, swap, swap, true), InternalException,
      "CorrectChromaticAberration: the correction leaves no valid voxel.");
  // The grey version has already stored its uncut result when it throws; the colour version leaves
  // its output empty.
  EXPECT_TRUE(rgbOut.IsEmpty());
}

// A NaN source position has to count as outside before it is turned into an index. Each of the 5 *
// 5 voxels therefore becomes 0, and nothing is thrown.
TEST(ChromaticAberration, NanModelGivesZerosNotAFailure) {
  const auto in = Columns<unsigned short>(5, 5, 1);
  ChromAberParams nan;
  nan.coefY[0] = std::numeric_limits<double>::quiet_NaN();
  Image3d<unsigned short> out;
  CorrectChromaticAberration(in, out, nan, false);
  EXPECT_EQ(VoxelsOf(out), std::vector<unsigned short>(25, 0));
}

TEST(ChromaticAberration, LinkAllExportedInstances) {
  // The pointer types select one GetCuttingPosition overload each, for a single model and for
  // three.
  void (*one)(const Vector3d<float>&, const Resolution&, const Size&, const ChromAberParams&,
              Size&, Size&) = &GetCuttingPosition;
  void (*three)(const Vector3d<float>&, const Resolution&, const Size&, const ChromAberParams&,
                const ChromAberParams&, const ChromAberParams&, Size&, Size&) =
      &GetCuttingPosition;
  ormo_test::KeepAddresses(one, three);
// Grey and colour corrections share one name, so the cast to the full parameter list decides which
// template is instantiated for T.
#define ORMO_LINK_GREY_(T)                                                                 \
  ormo_test::KeepAddresses(static_cast<void (*)(const Image3d<T>&, Image3d<T>&,            \
                                                const ChromAberParams&, bool)>(            \
      &CorrectChromaticAberration<T>));
#define ORMO_LINK_COLOUR_(T)                                                               \
  ormo_test::KeepAddresses(static_cast<void (*)(                                           \
      const Image3d<RGB_generic<T>>&, Image3d<RGB_generic<T>>&, const ChromAberParams&,    \
      const ChromAberParams&, const ChromAberParams&, bool)>(&CorrectChromaticAberration<T>));
  // Each list applies the macro it is given to the types it names, so a type added to a list is
  // linked here without a change to this test.
  ORMO_CHROMATIC_GREY_TYPES(ORMO_LINK_GREY_)
  ORMO_CHROMATIC_COLOUR_TYPES(ORMO_LINK_COLOUR_)
#undef ORMO_LINK_GREY_
#undef ORMO_LINK_COLOUR_
  SUCCEED();
}
