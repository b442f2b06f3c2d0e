// Maximum and labelled projections, colour mapping of label images.
#include <cmath>
#include <string>
#include <vector>

#include "labels/colour_map.h"
#include "geometry/projection.h"
#include "in_place_test_util.h"
#include "reference_compare_util.h"
#include "test_util.h"

using namespace ormo;

namespace {

template <class T>
Image3d<T> Numbered(size_t x, size_t y, size_t z) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<T>((i * 37) % 101));
  return img;
}

// Label image whose records come from the voxels (boxes computed here).
LabeledImage3d<unsigned char, unsigned char> Labels(size_t X, size_t Y, size_t Z,
                                                     const std::vector<int>& v) {
  LabeledImage3d<unsigned char, unsigned char> img;
  img.MakeRoom(X, Y, Z);
  for (size_t i = 0; i < v.size(); ++i) img.SetVoxel(i, static_cast<unsigned char>(v[i]));
  // The records are built from the stored voxels, so boxes and volumes agree with the image. Label
  // 0 is background and gets no record. The list v should hold one value per voxel.
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    const unsigned char l = img.GetVoxel(i);
    if (l == 0) continue;
    const VOI<T_pair<size_t, size_t>> one(img.GetPos(i), Vector3d<size_t>(1, 1, 1));
    auto it = img.components.find(l);
    if (it == img.components.end()) {
      // The first voxel of a label sets the box outright, so the result does not depend on what a
      // newly made box holds. Later voxels extend it.
      img.components[l].voi = one;
    } else {
      it->second.voi += one;
    }
    img.components[l].volume++;
  }
  // The labelled projections refuse labels above max_label, so it has to be brought up to date
  // before the image is used.
  img.FindAndSetMaxLabel();
  return img;
}

}  // namespace

TEST(MaxProjection, MatchesABruteForceMaximumOnEveryAxis) {
  const auto in = Numbered<unsigned short>(5, 4, 3);
  const Vector3d<float> off(1, 2, 3);
  Image3d<unsigned short> src(in);
  src.SetOffset(off);
  Image3d<unsigned short> xy, xz, yz;
  Get_AF_XY(src, xy);
  Get_AF_XZ(src, xz);
  Get_AF_YZ(src, yz);
  EXPECT_EQ(xy.GetSize(), Vector3d<size_t>(5, 4, 1));
  EXPECT_EQ(xz.GetSize(), Vector3d<size_t>(5, 1, 3));
  EXPECT_EQ(yz.GetSize(), Vector3d<size_t>(1, 4, 3));
  // The offset along the collapsed axis becomes 0 and the other two are kept. Three different
  // offsets make a mixed-up axis visible.
  EXPECT_EQ(xy.GetOffset(), Vector3d<float>(1, 2, 0));
  EXPECT_EQ(xz.GetOffset(), Vector3d<float>(1, 0, 3));
  EXPECT_EQ(yz.GetOffset(), Vector3d<float>(0, 2, 3));
  // This shows only that no voxel exceeds its projection, on all three axes. That the maximum is
  // really reached is checked below for XY.
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 5; ++x) {
        const unsigned short v = src.GetVoxel(x, y, z);
        EXPECT_GE(xy.GetVoxel(x, y, 0), v);
        EXPECT_GE(xz.GetVoxel(x, 0, z), v);
        EXPECT_GE(yz.GetVoxel(0, y, z), v);
      }
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 5; ++x) {
      unsigned short m = 0;
      for (size_t z = 0; z < 3; ++z) m = std::max(m, src.GetVoxel(x, y, z));
      EXPECT_EQ(xy.GetVoxel(x, y, 0), m);
    }
}

TEST(MaxProjection, ResolutionCopiedAndDescriptionKept) {
  const Resolution res(2, 3, 4);
  Image3d<float> in(nullptr, &res);
  in.MakeRoom(2, 2, 1);
  Image3d<float> out;
  out.SetDescription({{"k", "v"}});
  Get_AF_XY(in, out);
  EXPECT_EQ(out.GetResolution().GetRes(), res.GetRes());
  EXPECT_EQ(out.GetDescription().size(), 1u);
}

TEST(MaxProjection, ColourChannelsBoolAndNaN) {
  using C = RGB_generic<unsigned char>;
  Image3d<C> c;
  c.MakeRoom(1, 1, 2);
  c.SetVoxel(0, C(10, 200, 0));
  c.SetVoxel(1, C(50, 100, 0));
  Image3d<C> co;
  Get_AF_XY(c, co);
  // The maximum is taken per channel, so the result may be a colour that no voxel had: red 50
  // comes from the second voxel, green 200 from the first.
  EXPECT_EQ(co.GetVoxel(0), C(50, 200, 0));

  Image3d<bool> b;
  b.MakeRoom(3, 1, 1);
  b.Clear();
  b.SetVoxel(1, true);
  Image3d<bool> bo;
  // For bool the maximum is a logical or along the line.
  Get_AF_YZ(b, bo);
  EXPECT_TRUE(bo.GetVoxel(0));

  const float nan = std::nanf("");
  Image3d<float> f;
  f.MakeRoom(1, 3, 2);
  // Get_AF_XZ collapses y, so each array is one whole line: first in slice 0, later in slice 1.
  // Comparisons with NaN are false, so which value survives depends on where the NaN stands.
  const float first[] = {nan, 5, 7};
  const float later[] = {1, nan, 3};
  for (size_t y = 0; y < 3; ++y) {
    f.SetVoxel(0, y, 0, first[y]);
    f.SetVoxel(0, y, 1, later[y]);
  }
  Image3d<float> fo;
  Get_AF_XZ(f, fo);
  EXPECT_TRUE(std::isnan(fo.GetVoxel(0, 0, 0)));  // NaN first: stays
  EXPECT_EQ(fo.GetVoxel(0, 0, 1), 3);              // NaN later: passed over
}

TEST(MaxProjection, RefusesAnEmptyCollapsedAxis) {
  Image3d<int> in;
  // A maximum needs at least one voxel, so a collapsed axis of length 0 has no answer and is
  // refused.
  in.MakeRoom(3, 3, 0);
  Image3d<int> out;
  ORMO_EXPECT_THROW_MSG(Get_AF_XY(in, out), InternalException,
                        "Get_AF_XY: The image has no voxels along z.");
  in.MakeRoom(0, 3, 3);
  ORMO_EXPECT_THROW_MSG(Get_AF_YZ(in, out), InternalException,
                        "Get_AF_YZ: The image has no voxels along x.");
}

TEST(LabeledProjection, FirstSelectedLabelAlongTheLine) {
  auto labels = Labels(1, 1, 4, {0, 0, 7, 3});
  Image3d<unsigned char> out;
  // The mask is indexed by the label itself, and 256 entries cover every unsigned char.
  bool mask[256] = {};
  mask[7] = mask[3] = true;
  Get_Labeled_AF_XY(labels, out, mask, false);
  EXPECT_EQ(out.GetVoxel(0), 7);
  mask[7] = false;
  Get_Labeled_AF_XY(labels, out, mask, false);
  EXPECT_EQ(out.GetVoxel(0), 3);
  mask[0] = true;
  Get_Labeled_AF_XY(labels, out, mask, false);
  EXPECT_EQ(out.GetVoxel(0), 0);
}

TEST(LabeledProjection, OutlineOfAFilledSquare) {
  std::vector<int> v(7 * 7 * 2, 0);
  for (size_t z = 0; z < 2; ++z)
    for (size_t y = 1; y < 6; ++y)
      for (size_t x = 1; x < 6; ++x) v[x + 7 * (y + 7 * z)] = 5;
  auto labels = Labels(7, 7, 2, v);
  Image3d<unsigned char> out;
  bool mask[256] = {};
  mask[5] = true;
  Get_Labeled_AF_XY(labels, out, mask, true);
  size_t ring = 0;
  for (size_t y = 0; y < 7; ++y)
    for (size_t x = 0; x < 7; ++x) {
      const bool edge = (x == 1 || x == 5 || y == 1 || y == 5) && x >= 1 && x <= 5 && y >= 1 && y <= 5;
      // Outline pixels carry the label with its top bit set, 5 | 0x80 = 0x85, and the inside of
      // the square stays 0.
      EXPECT_EQ(out.GetVoxel(x, y, 0), edge ? 0x85 : 0) << x << ',' << y;
      ring += edge;
    }
  // A 5 x 5 square less its 3 x 3 inside leaves 25 - 9 = 16 outline pixels. The count guards
  // against an edge condition that matches too little.
  EXPECT_EQ(ring, 16u);
  mask[5] = false;
  Get_Labeled_AF_XY(labels, out, mask, true);
  for (auto o : out) EXPECT_EQ(o, 0);
}

TEST(LabeledProjection, BoxReachingPastTheImageIsCutToIt) {
  // A record read from a file may hold a box larger than the image: it is cut, not followed.
  std::vector<int> v(7 * 6 * 2, 0);
  // The block reaches the last column, row and slice. Its true box is therefore exactly what
  // remains when a larger box with the same start is cut to the image.
  for (size_t z = 0; z < 2; ++z)
    for (size_t y = 2; y < 6; ++y)
      for (size_t x = 1; x < 7; ++x) v[x + 7 * (y + 6 * z)] = 5;
  auto labels = Labels(7, 6, 2, v);
  bool mask[256] = {};
  mask[5] = true;
  for (bool outline : {false, true}) {
    Image3d<unsigned char> want, got;
    Get_Labeled_AF_XY(labels, want, mask, outline);
    auto wide = labels;
    // The box starts at (1, 2, 0) and is 5000 long on each axis. Cut to 7 x 6 x 2 it covers x 1 to
    // 6, y 2 to 5 and z 0 to 1, the same as the correct record, so both images must agree.
    wide.components[5].voi = VOI<T_pair<size_t, size_t>>(1, 2, 0, 5000, 5000, 5000);
    Get_Labeled_AF_XY(wide, got, mask, outline);
    EXPECT_EQ(ormo_test::VoxelsOf(got), ormo_test::VoxelsOf(want)) << outline;
    // The output still holds the XY result of 7 x 6 x 1, so this call also has to give it the new
    // size 1 x 6 x 2.
    Get_Labeled_AF_YZ(wide, got, mask, outline);
    Get_Labeled_AF_YZ(labels, want, mask, outline);
    EXPECT_EQ(ormo_test::VoxelsOf(got), ormo_test::VoxelsOf(want)) << outline;
  }
}

TEST(LabeledProjection, OutlinesAlongTheOtherAxesAndMarkers) {
  // An L-shaped silhouette seen from y: every pixel of a one-pixel-wide shape is outline.
  std::vector<int> v(4 * 3 * 4, 0);
  // The label 0x90 already has its top bit set, so marking it as outline leaves the value as it
  // is.
  for (size_t x = 0; x < 3; ++x) v[x + 4 * (1 + 3 * 0)] = 0x90;
  for (size_t z = 0; z < 4; ++z) v[0 + 4 * (1 + 3 * z)] = 0x90;
  auto labels = Labels(4, 3, 4, v);
  Image3d<unsigned char> out;
  bool mask[256] = {};
  mask[0x90] = true;
  Get_Labeled_AF_XZ(labels, out, mask, true);
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(4, 1, 4));
  size_t drawn = 0;
  for (size_t z = 0; z < 4; ++z)
    for (size_t x = 0; x < 4; ++x) {
      const bool in_shape = (z == 0 && x < 3) || x == 0;
      EXPECT_EQ(out.GetVoxel(x, 0, z), in_shape ? 0x90 : 0) << x << ',' << z;
      drawn += in_shape;
    }
  // Three pixels in the row and four in the column share the corner, which makes 3 + 4 - 1 = 6.
  EXPECT_EQ(drawn, 6u);

  LabeledImage3d<size_t, bool> big;
  big.MakeRoom(1, 2, 2);
  big.Clear();
  big.SetVoxel(0, 0, 1, 3);
  // The outline works from the records, so a voxel set by hand needs its box entered too: start
  // (0, 0, 1), one voxel in size. For the same reason max_label is set by hand.
  big.components[3].voi = VOI<T_pair<size_t, size_t>>(0, 0, 1, 1, 1, 1);
  big.max_label = 3;
  // A std::vector<bool> packs its bits and cannot be passed as an array of bool, so the mask is
  // kept as char holding 0 or 1. It has max_label + 1 = 4 entries.
  std::vector<char> m(4, 0);
  m[3] = 1;
  Image3d<size_t> bo;
  Get_Labeled_AF_YZ(big, bo, reinterpret_cast<const bool*>(m.data()), true);
  // For size_t labels the outline mark is bit 63, the top bit of a 64-bit type.
  EXPECT_EQ(bo.GetVoxel(0, 0, 1), (size_t(1) << 63) | 3);
}

TEST(LabeledProjection, LabelsAboveMaxLabelAreRefusedBeforeTheMaskIsRead) {
  // The mask has max_label + 1 entries, on the heap so that the sanitizer build sees a read
  // past it. Labels up to max_label are fine; in memory a voxel or a record may go beyond.
  using LI = LabeledImage3d<unsigned short, bool>;
  LI li;
  li.MakeRoom(3, 2, 2);
  li.Clear();
  li.SetVoxel(2, 1, 1, 2);
  li.components[2].voi = VOI<T_pair<size_t, size_t>>(2, 1, 1, 1, 1, 1);
  li.max_label = 2;
  // Every label is selected, 0 included, so a line ends at its first voxel unless that voxel is
  // refused.
  std::vector<char> m(li.max_label + 1, 1);
  const bool* mask = reinterpret_cast<const bool*>(m.data());
  using Projection = void (*)(const LI&, Image3d<unsigned short>&, const bool*, bool);
  const struct {
    Projection project;
    const char* name;
  } projections[] = {{&Get_Labeled_AF_XY<unsigned short, bool>, "Get_Labeled_AF_XY"},
                     {&Get_Labeled_AF_XZ<unsigned short, bool>, "Get_Labeled_AF_XZ"},
                     {&Get_Labeled_AF_YZ<unsigned short, bool>, "Get_Labeled_AF_YZ"}};
  Image3d<unsigned short> out;
  for (const auto& p : projections) {
    const std::string refusal = std::string(p.name) + ": A label exceeds max_label.";
    for (bool outline : {false, true}) EXPECT_NO_THROW(p.project(li, out, mask, outline));

    // Just past the mask and far past it.
    for (unsigned short beyond : {3, 4000}) {
      SCOPED_TRACE(beyond);
      LI voxel = li;  // a voxel beyond, with no record: only the voxel lookup meets it
      // Voxel (0, 0, 0) starts a line on all three axes. It is therefore met before a selected
      // label can end the walk, whichever projection runs.
      voxel.SetVoxel(0, 0, 0, beyond);
      ORMO_EXPECT_THROW_MSG(p.project(voxel, out, mask, false), InternalException, refusal);
      // The outline goes by the records, and this label has none, so the same image passes.
      EXPECT_NO_THROW(p.project(voxel, out, mask, true));

      LI record = li;  // a record beyond, written through the public editing
      Image3d<bool> one;
      one.MakeRoom(1, 1, 1);
      one.SetVoxel(0, true);
      record.UpdateComponent(beyond, one);
      // Editing a component does not raise max_label, which is how a record can end up beyond the
      // mask. Both modes must then refuse the image.
      EXPECT_EQ(record.max_label, 2);
      ORMO_EXPECT_THROW_MSG(p.project(record, out, mask, true), InternalException, refusal);
      ORMO_EXPECT_THROW_MSG(p.project(record, out, mask, false), InternalException, refusal);
    }
  }
}

TEST(MapColor, WeightsAndTableWrap) {
  using C = RGB_generic<unsigned char>;
  Image3d<unsigned char> labels, intensity;
  labels.MakeRoom(6, 1, 1);
  intensity.MakeRoom(6, 1, 1);
  const unsigned char l[] = {0, 3, 6, 5, 1, 1};
  const unsigned char v[] = {255, 255, 255, 0, 128, 254};
  for (size_t i = 0; i < 6; ++i) {
    labels.SetVoxel(i, l[i]);
    intensity.SetVoxel(i, v[i]);
  }
  // The table index is the label modulo the table size. With three colours the labels 0, 3 and 6
  // all use entry 0, and label 5 uses entry 2.
  const std::vector<C> colours = {C(10, 20, 30), C(200, 255, 1), C(7, 8, 9)};
  Image3d<C> out;
  MapColor(labels, intensity, out, colours);
  EXPECT_EQ(out.GetVoxel(0), C(10, 20, 30));
  EXPECT_EQ(out.GetVoxel(1), C(10, 20, 30));
  EXPECT_EQ(out.GetVoxel(2), C(10, 20, 30));
  // Intensity 0 gives black whatever the colour, while 255 leaves the colour unchanged.
  EXPECT_EQ(out.GetVoxel(3), C(0, 0, 0));
  // Entry 1 has red 200, and 200 * 128 / 255 = 100.4 is cut to 100.
  EXPECT_EQ(out.GetVoxel(4).r, 100);
  // The expected value is 253, not the exact quotient 255 * 254 / 255 = 254, so this check is
  // sensitive to how the weighting is computed and rounded.
  EXPECT_EQ(out.GetVoxel(5).g, 253);

  // The sizes differ in depth only, so comparing width and height would not be enough.
  Image3d<size_t> wide;
  wide.MakeRoom(4, 4, 2);
  Image3d<unsigned char> deep;
  deep.MakeRoom(4, 4, 3);
  ORMO_EXPECT_THROW_MSG(MapColor(wide, deep, out, colours), InternalException,
                        "MapColor: Input images are not of the same dimensions.");
  // An index modulo the table size has no meaning for an empty table, so it is refused first.
  ORMO_EXPECT_THROW_MSG(MapColor(labels, intensity, out, std::vector<C>()), InternalException,
                        "MapColor: The colour table is empty.");
}

TEST(MapCondColor, AllSixViews) {
  // One non-zero voxel per line makes each view a plain mapping of coordinates.
  Image3d<unsigned char> in;
  in.MakeRoom(3, 4, 5);
  in.Clear();
  in.SetVoxel(1, 2, 3, 9);
  // Sides 0 and 1 look along the same line from opposite ends: upward the 9 at x = 1 comes first,
  // downward the 8 at x = 2.
  in.SetVoxel(2, 2, 3, 8);  // behind the 9 along x
  struct View {
    int side;
    Vector3d<size_t> size, where;
    unsigned char seen;
  };
  // With X, Y, Z = 3, 4, 5 and the 9 at (1, 2, 3), side 0 gives (2, 5 - 1 - 3) = (2, 1) and side 4
  // gives (1, 4 - 1 - 2) = (1, 1).
  const View views[] = {
      {0, {4, 5, 1}, {2, 1, 0}, 9},  // along x upward: (y, Z-1-z)
      {1, {4, 5, 1}, {1, 1, 0}, 8},  // along x downward: (Y-1-y, Z-1-z)
      {2, {3, 5, 1}, {1, 1, 0}, 9},  // along y downward: (x, Z-1-z)
      {3, {3, 5, 1}, {1, 1, 0}, 9},  // along y upward: (X-1-x, Z-1-z)
      {4, {3, 4, 1}, {1, 1, 0}, 9},  // along z upward: (x, Y-1-y)
      {5, {3, 4, 1}, {1, 2, 0}, 9},  // along z downward: (x, y)
  };
  for (const auto& v : views) {
    Image3d<unsigned char> out;
    MapCondColor(in, out, is_background<unsigned char>(), static_cast<unsigned char>(1), v.side);
    ASSERT_EQ(out.GetSize(), v.size) << v.side;
    EXPECT_EQ(out.GetVoxel(v.where), v.seen) << v.side;
    size_t fill = 0;
    for (auto o : out) fill += o == 1;
    // A line with nothing but background takes the fill value 1. The two voxels share one pixel on
    // sides 0 and 1 and have a pixel each on the other sides, so at most two pixels are not
    // filled.
    EXPECT_GE(fill, out.GetImageSize() - 2) << v.side;
  }
  Image3d<size_t> zeros, o;
  zeros.MakeRoom(2, 2, 2);
  zeros.Clear();
  // A side outside 0 to 5 does not throw: it leaves an image of 0 x 0 x 1, here for 6 and for -1.
  MapCondColor(zeros, o, is_background<size_t>(), size_t(9), 6);
  EXPECT_EQ(o.GetSize(), Vector3d<size_t>(0, 0, 1));
  MapCondColor(zeros, o, is_background<size_t>(), size_t(9), -1);
  EXPECT_EQ(o.GetSize(), Vector3d<size_t>(0, 0, 1));
  MapCondColor(zeros, o, is_background<size_t>(), size_t(9), 2);
  for (auto v : o) EXPECT_EQ(v, 9u);
  EXPECT_TRUE(is_background<unsigned char>()(0));
  EXPECT_FALSE(is_background<unsigned char>()(1));
}

TEST(ProjectionLink, EveryExportedInstance) {
  using U8 = unsigned char;
  using U16 = unsigned short;
// Each macro expands to three addresses separated by commas, one per axis, so a single use
// supplies three arguments to KeepAddresses.
#define ORMO_AF_(T) &Get_AF_XY<T>, &Get_AF_XZ<T>, &Get_AF_YZ<T>
#define ORMO_LAF_(L, V) &Get_Labeled_AF_XY<L, V>, &Get_Labeled_AF_XZ<L, V>, &Get_Labeled_AF_YZ<L, V>
  ormo_test::KeepAddresses(ORMO_AF_(U8), ORMO_AF_(U16), ORMO_AF_(int), ORMO_AF_(float),
                           ORMO_AF_(bool), ORMO_AF_(RGB_generic<U8>), ORMO_AF_(RGB_generic<U16>),
                           ORMO_LAF_(U8, U8), ORMO_LAF_(U8, bool), ORMO_LAF_(U16, bool),
                           ORMO_LAF_(size_t, U8), ORMO_LAF_(size_t, U16), ORMO_LAF_(size_t, bool),
                           &MapColor<U8, U8>, &MapColor<size_t, U8>,
                           &MapCondColor<U8, is_background<U8>>,
                           &MapCondColor<size_t, is_background<size_t>>,
                           &is_background<U8>::operator(), &is_background<size_t>::operator());
}

TEST(ProjectionContract, InPlaceCallsEqualOutOfPlaceCalls) {
  // Three different extents keep a mix-up of axes from going unnoticed. The output has one voxel
  // along the collapsed axis, so an in-place call shrinks the very image it reads.
  auto img = ormo_test::RandomImage<unsigned char>(7, 6, 5, 56);
  ormo_test::GiveProperties(img);
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) { Get_AF_XY(in, out); },
                                       "Get_AF_XY");
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) { Get_AF_XZ(in, out); },
                                       "Get_AF_XZ");
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) { Get_AF_YZ(in, out); },
                                       "Get_AF_YZ");
}

// ---- the projections held to the line-by-line walk they replaced ------------------------------

namespace reference {

// The line of output voxel i: first input voxel, stride and length along the collapsed axis
// (0 x, 1 y, 2 z).
template <class T>
void Line(const Image3d<T>& in, int axis, size_t i, size_t& first, size_t& stride, size_t& n) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY();
  if (axis == 2) {
    // The output has the layout of one slice, so i is already the line's voxel in slice 0, and the
    // next one is a whole slice further on.
    first = i, stride = X * Y, n = in.GetSizeZ();
  } else if (axis == 1) {
    // The output is X x 1 x Z, so i % X is x and i / X is z. With X = 5, Y = 4 and i = 7 the line
    // starts at 2 + 20 * 1 = 22, which is (2, 0, 1).
    first = (i % X) + X * Y * (i / X), stride = X, n = Y;
  } else {
    // The output is 1 x Y x Z, so i counts the input rows and each line is one contiguous row.
    first = X * i, stride = 1, n = X;
  }
}

// A value replaces the running one only if it is strictly greater. Equal values, +0 and -0 among
// them, keep the earlier voxel. A NaN compares false on either side, so it stays if it came first
// and is passed over later. Colours are compared channel by channel.
template <class T>
void Combine(T& running, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    running = running || v;
  } else if constexpr (ormo_test::IsRgb<T>::value) {
    if (running.r < v.r) running.r = v.r;
    if (running.g < v.g) running.g = v.g;
    if (running.b < v.b) running.b = v.b;
  } else {
    if (running < v) running = v;
  }
}

template <class T>
Image3d<T> MaxProjection(const Image3d<T>& in, int axis) {
  Vector3d<size_t> size = in.GetSize();
  size[axis] = 1;
  Vector3d<float> offset = in.GetOffset();
  offset[axis] = 0;
  Image3d<T> out;
  out.MakeRoom(size);
  out.SetOffset(offset);
  out.SetResolution(in.GetResolution());
  const T* v = in.GetFirstVoxelAddr();
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    size_t first, stride, n;
    Line(in, axis, i, first, stride, n);
    // Starting from the line's first voxel rather than from 0 keeps lines of negative values right
    // and lets a leading NaN stay. It needs n >= 1, so the collapsed axis must not be empty if the
    // output has voxels.
    T running = v[first];
    for (size_t k = 1; k < n; ++k) Combine(running, v[first + k * stride]);
    out.SetVoxel(i, running);
  }
  return out;
}

// The selected-label projection; false where a label above max_label is met before the line's
// first selected label.
template <class L, class V>
bool FirstSelected(const LabeledImage3d<L, V>& labels, const bool* mask, int axis,
                   Image3d<L>& out) {
  Vector3d<size_t> size = labels.GetSize();
  size[axis] = 1;
  Vector3d<float> offset = labels.GetOffset();
  offset[axis] = 0;
  out.MakeRoom(size);
  out.SetOffset(offset);
  out.SetResolution(labels.GetResolution());
  const L* v = labels.GetFirstVoxelAddr();
  for (size_t i = 0; i < out.GetImageSize(); ++i) {
    size_t first, stride, n;
    Line(labels, axis, i, first, stride, n);
    // A line without a selected label keeps this 0, the same value as a line that ends at a
    // selected label 0.
    L result = 0;
    for (size_t k = 0; k < n; ++k) {
      const L l = v[first + k * stride];
      // The check must come before the mask is read, because the mask ends at max_label. A larger
      // label behind the first selected one is not noticed, since the walk has stopped by then.
      // After a false return the output is only partly filled.
      if (l > labels.max_label) return false;
      if (mask[static_cast<size_t>(l)]) {
        result = l;
        break;
      }
    }
    out.SetVoxel(i, result);
  }
  return true;
}

}  // namespace reference

namespace {

template <class T>
void ExpectEveryAxisAsTheReference(const Image3d<T>& in, const std::string& what) {
  // The order makes the index the collapsed axis: YZ collapses x (0), XZ collapses y (1) and XY
  // collapses z (2), matching the axis argument of the reference.
  void (*const project[3])(const Image3d<T>&, Image3d<T>&) = {&Get_AF_YZ<T>, &Get_AF_XZ<T>,
                                                               &Get_AF_XY<T>};
  for (int axis = 0; axis < 3; ++axis) {
    Image3d<T> out;
    project[axis](in, out);
    ormo_test::ExpectSameImage(out, reference::MaxProjection(in, axis),
                               what + " axis " + std::to_string(axis));
  }
}

// The fixture has no state. It only lets the typed test below run once for each voxel type in the
// list.
template <class T>
class MaxProjectionAsReference : public ::testing::Test {};
using ProjectionTypes = ::testing::Types<unsigned char, unsigned short, int, float, bool,
                                         RGB_generic<unsigned char>, RGB_generic<unsigned short>>;
TYPED_TEST_SUITE(MaxProjectionAsReference, ProjectionTypes);

// Extreme values, NaN at any place of a line and signed zeros meeting on one line are where a
// walk in another order could pick another voxel; thin and one-voxel images are the borders of
// the runs.
TYPED_TEST(MaxProjectionAsReference, RandomAndRealInputs) {
  using T = TypeParam;
  const Vector3d<size_t> sizes[] = {{5, 7, 3}, {1, 1, 1}, {1, 9, 1}, {9, 1, 1}, {1, 1, 9},
                                    {33, 2, 17}, {64, 48, 6}};
  unsigned seed = 1;
  for (const auto& s : sizes) {
    // The seed goes up with each size, so no two sizes share one, and the fixed start makes a
    // failure repeatable.
    Image3d<T> in = ormo_test::MixedImage<T>(s.x, s.y, s.z, seed++);
    // Each axis has its own non-zero offset, so clearing the wrong one, or none, differs from the
    // reference.
    in.SetOffset(Vector3d<float>(1.5f, -2.0f, 3.25f));
    in.SetResolution(Resolution(Vector3d<float>(2.0f, 1.0f, 0.5f)));
    ExpectEveryAxisAsTheReference(in, "random " + std::to_string(s.x) + "x" +
                                          std::to_string(s.y) + "x" + std::to_string(s.z));
  }
  ExpectEveryAxisAsTheReference(ormo_test::CellStack<T>(), "cell stack");
  Image3d<T> nuclei = ormo_test::NucleiLike<T>(37, 29, 11, 4);
  nuclei.SetResolution(Resolution(Vector3d<float>(0.3f, 0.3f, 1.2f)));
  ExpectEveryAxisAsTheReference(nuclei, "nuclei");
  // Empty along an axis that is not collapsed: an output without voxels.
  Image3d<T> flat;
  // Only x is empty here. The collapsed axes have 3 and 4 voxels, so both calls return an empty
  // image instead of refusing the input.
  flat.MakeRoom(0, 4, 3);
  Image3d<T> out;
  Get_AF_XY(flat, out);
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(0, 4, 1));
  Get_AF_XZ(flat, out);
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(0, 1, 3));
}

TEST(MaxProjectionAsReference, SignedZerosAndNaNKeepTheirFirstVoxel) {
  // -0 and +0 do not replace each other; a NaN first stays, a NaN later is passed over.
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  // The expected results are, in order, -0, +0, NaN, -0 and -0. In the fourth line -0 beats -inf
  // after the NaN is passed over, and in the fifth neither +0 nor -5 replaces the leading -0.
  const std::vector<float> lines[] = {{-0.0f, 0.0f}, {0.0f, -0.0f}, {nan, inf}, {-inf, nan, -0.0f},
                                      {-0.0f, nan, 0.0f, -5.0f}};
  for (const auto& line : lines) {
    Image3d<float> in = ormo_test::ImageOf<float>(1, 1, line.size(), line);
    Image3d<float> out;
    Get_AF_XY(in, out);
    const Image3d<float> want = reference::MaxProjection(in, 2);
    // The == operator treats -0 and +0 as equal and a NaN as different from itself, so sign and
    // NaN are compared on their own before the value.
    EXPECT_EQ(std::signbit(out.GetVoxel(0)), std::signbit(want.GetVoxel(0)));
    EXPECT_EQ(std::isnan(out.GetVoxel(0)), std::isnan(want.GetVoxel(0)));
    if (!std::isnan(want.GetVoxel(0))) {
      EXPECT_EQ(out.GetVoxel(0), want.GetVoxel(0));
    }
  }
}

// Random labels with random selections (label 0 selected or not), every axis, and labels above
// max_label placed so that some lines meet them before their first selected label and some
// after it.
TEST(LabeledProjectionAsReference, FirstSelectedLabelOnRandomAndRealLabels) {
  using LI = LabeledImage3d<unsigned short, bool>;
  std::mt19937 rng(5);
  const Vector3d<size_t> sizes[] = {{6, 5, 7}, {1, 1, 1}, {1, 1, 8}, {8, 1, 1}, {1, 8, 1},
                                    {64, 48, 6}};
  void (*const project[3])(const LI&, Image3d<unsigned short>&, const bool* const, bool) = {
      &Get_Labeled_AF_YZ<unsigned short, bool>, &Get_Labeled_AF_XZ<unsigned short, bool>,
      &Get_Labeled_AF_XY<unsigned short, bool>};
  const char* names[3] = {"Get_Labeled_AF_YZ", "Get_Labeled_AF_XZ", "Get_Labeled_AF_XY"};
  const Image3d<unsigned char> cell = ormo_test::CellStack<unsigned char>();
  for (const auto& s : sizes) {
    const bool real = s.x == 64;
    for (int trial = 0; trial < 6; ++trial) {
      LI labels;
      labels.MakeRoom(s);
      // No records are made here, so max_label is set by hand to the largest label the bands and
      // the random draw can give.
      labels.max_label = 9;
      for (size_t i = 0; i < labels.GetImageSize(); ++i) {
        // The real labels: the stack's grey levels in ten bands, most of them background.
        const unsigned v = real ? (cell.GetVoxel(i) < 200 ? cell.GetVoxel(i) / 20 : 0) : rng() % 10;
        labels.SetVoxel(i, static_cast<unsigned short>(v));
      }
      // Trials 4 and 5 place the labels 10, 11 and 12 at random. In a small image they may land on
      // the same voxel, and then the last one stays.
      if (trial >= 4)  // a few labels above max_label
        for (int k = 0; k < 3; ++k)
          labels.SetVoxel(rng() % labels.GetImageSize(), static_cast<unsigned short>(10 + k));
      std::vector<char> m(10);
      // About one label in three is selected, which leaves some lines without a selected label and
      // lets others run some way before they stop.
      for (auto& e : m) e = rng() % 3 == 0;
      // Odd trials select label 0, so background ends a line. Even trials walk past it, which is
      // the longer path through the voxels.
      m[0] = trial % 2;
      const bool* mask = reinterpret_cast<const bool*>(m.data());
      for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(std::string(names[axis]) + " " + std::to_string(s.x) + "x" +
                     std::to_string(s.y) + "x" + std::to_string(s.z) + " trial " +
                     std::to_string(trial));
        Image3d<unsigned short> want, got;
        // The reference decides what to expect: equal images if it finishes, the refusal if some
        // line meets a label above max_label first. A large label hidden behind a selected one
        // must therefore not be refused.
        if (reference::FirstSelected(labels, mask, axis, want)) {
          project[axis](labels, got, mask, false);
          ormo_test::ExpectSameImage(got, want, "labels");
        } else {
          ORMO_EXPECT_THROW_MSG(project[axis](labels, got, mask, false), InternalException,
                                std::string(names[axis]) + ": A label exceeds max_label.");
        }
      }
    }
  }
}

}  // namespace
