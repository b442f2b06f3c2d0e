// Sub-volume copies, micron sub-volumes, slice counts, slice extraction and insertion, padding,
// slice cycling and flipping of Image3d<T>.
#include <algorithm>
#include <climits>
#include <complex>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "image3d.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;

namespace {

using VoxVOI = VOI<T_pair<int, size_t>>;
using UVOI = VOI<T_pair<size_t, size_t>>;
using MicronVOI = VOI<T_pair<float, float>>;
using Size3 = Vector3d<size_t>;

// Voxel (x, y, z) holds 1 + x + 10 y + 100 z, so a wrong voxel names its own position.
int Code(size_t x, size_t y, size_t z) { return static_cast<int>(1 + x + 10 * y + 100 * z); }

// Voxels are numbered through Code, which is unique only while x and y stay below 10: with 15
// columns, voxels (10, 0, 0) and (0, 1, 0) both hold 11. A size of zero on an axis is allowed; the
// loops then write nothing and the image keeps that size.
Image3d<int> Numbered(size_t sx, size_t sy, size_t sz) {
  Image3d<int> img;
  img.MakeRoom(sx, sy, sz);
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x) img.SetVoxel(x, y, z, Code(x, y, z));
  return img;
}

// Copies begin() to end() into a vector, so results compare with == and print on failure. The
// tests rely on this range covering the current size and leaving out spare storage: after
// shrinking from 12 voxels to 4 the vector must have 4 entries.
template <class T>
std::vector<T> Voxels(const Image3d<T>& img) {
  return std::vector<T>(img.begin(), img.end());
}

// Values and flag are checked separately because an undefined resolution still reads as (10, 10,
// 10). Without the flag, a resolution defined as three tens could not be told from an undefined
// one.
void ExpectRes(const Resolution& r, Vector3d<float> values, bool defined) {
  EXPECT_EQ(r.GetRes(), values);
  EXPECT_EQ(r.IsDefined(), defined);
}

// Everything observable of an image except spare storage, to show that a refused call left it.
template <class T>
struct Snapshot {
  // The members are values filled at construction, so later calls on the image cannot change the
  // snapshot. Take it after the test has set offset, resolution and description, and before the
  // call expected to throw.
  explicit Snapshot(const Image3d<T>& img)
      : size(img.GetSize()), offset(img.GetOffset()), res(img.GetResolution().GetRes()),
        defined(img.GetResolution().IsDefined()), desc(img.GetDescription()), voxels(Voxels(img)) {}
  // Floats are compared exactly. That suits refused calls, which must not touch the values at all,
  // but makes the struct unfit for comparing results that were computed in two different ways.
  bool operator==(const Snapshot& o) const {
    return size == o.size && offset == o.offset && res == o.res && defined == o.defined &&
           desc == o.desc && voxels == o.voxels;
  }
  Size3 size;
  Vector3d<float> offset, res;
  bool defined;
  typename Image3d<T>::Description desc;
  std::vector<T> voxels;
};

// Distinct values (up to 97) of every voxel type; bool alternates irregularly.
template <class>
struct IsRGB : std::false_type {};
// Partial specialisation matches the template whatever its channel type, so Val picks its branch
// without a list of instances. IsVec below works the same way.
template <class C>
struct IsRGB<RGB_generic<C>> : std::true_type {};
template <class>
struct IsVec : std::false_type {};
template <class C>
struct IsVec<Vector3d<C>> : std::true_type {};

// Gives a test value for index i in a form that fits the type. The types are told apart at compile
// time, so a type that is not bool, arithmetic, RGB or vector must offer value_type and a
// two-argument constructor, or the test does not compile.
template <class T>
T Val(size_t i) {
  // k runs from 1 to 97 and then repeats: index 0 gives 1, index 96 gives 97, index 97 gives 1
  // again. It starts at 1 so that numeric values differ from the zero of a default voxel, and 97
  // still fits a signed 8-bit type.
  const size_t k = i % 97 + 1;
  if constexpr (std::is_same_v<T, bool>) {
    // For k = 1 to 6 the quotients are 2, 4, 7, 9, 11 and 14, so the values are false, false,
    // true, true, true, false. A plain true/false alternation would hide a shift by two voxels.
    return (k * 7 / 3) % 2 == 1;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return static_cast<T>(k);
  } else if constexpr (IsRGB<T>::value) {
    using C = decltype(T().r);
    // The first channel differs from the other two, so a mix-up with it shows. The largest value
    // is 2 * 97 = 194, which still fits an unsigned 8-bit channel.
    return T(static_cast<C>(k), static_cast<C>(k + 1), static_cast<C>(2 * k));
  } else if constexpr (IsVec<T>::value) {
    using C = decltype(T().x);
    // The half and the minus sign show whether fraction and sign survive a copy; 0.5 is exact in
    // binary floating point, so equality tests stay valid.
    return T(static_cast<C>(k), static_cast<C>(k) + C(0.5), -static_cast<C>(k));
  } else {
    using C = typename T::value_type;
    // Real and imaginary parts differ in size and sign: k = 3 gives 3 and -4. Swapping or dropping
    // a part changes the value.
    return T(static_cast<C>(k), -static_cast<C>(k + 1));
  }
}

template <class T>
Image3d<T> Filled(size_t sx, size_t sy, size_t sz) {
  Image3d<T> img;
  img.MakeRoom(sx, sy, sz);
  // Fills by linear index rather than by coordinates, so a voxel's value depends on its place in
  // storage order. Up to 97 voxels the values are distinct for the types other than bool.
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, Val<T>(i));
  return img;
}

}  // namespace

// ================================================================================================
// CopyFromVOI

TEST(CopyFromVOI, InsideSourceTakesVoxelsResolutionAndShiftedOffsetButNotDescription) {
  Image3d<int> src = Numbered(4, 3, 2);
  src.SetResolution(Resolution(2, 4, 0.5f));
  src.SetOffset(Vector3d<float>(1, 2, 3));
  src.SetDescription({{"source", "yes"}});
  Image3d<int> dst = Numbered(9, 9, 9);  // larger storage and a description of its own
  dst.SetDescription({{"dest", "kept"}});

  // The fill value -1 must not show up in the result, because the VOI lies inside the source.
  dst.CopyFromVOI(src, VoxVOI(1, 1, 0, 2, 2, 2), false, -1);

  EXPECT_EQ(dst.GetSize(), Size3(2, 2, 2));
  for (size_t k = 0; k < 2; ++k)
    for (size_t j = 0; j < 2; ++j)
      for (size_t i = 0; i < 2; ++i) EXPECT_EQ(dst.GetVoxel(i, j, k), Code(1 + i, 1 + j, k));
  // The offset moves by the VOI's voxel offset divided by the resolution, which is in voxels per
  // micron: 1 + 1/2 = 1.5, 2 + 1/4 = 2.25, and 3 + 0/0.5 = 3.
  EXPECT_EQ(dst.GetOffset(), Vector3d<float>(1.5f, 2.25f, 3));
  ExpectRes(dst.GetResolution(), Vector3d<float>(2, 4, 0.5f), true);
  EXPECT_EQ(dst.GetDescription(), (Image3d<int>::Description{{"dest", "kept"}}));
}

TEST(CopyFromVOI, WholeSourceIsAnExactCopyKeepingAnUndefinedResolution) {
  Image3d<int> src = Numbered(3, 2, 2);
  src.SetOffset(Vector3d<float>(-1, 0, 5));
  Image3d<int> dst;
  // The destination starts with a defined resolution, so the last check proves that copying from
  // an undefined source also clears the flag and does not just leave old values in place.
  dst.SetResolution(Resolution(1, 1, 1));
  dst.CopyFromVOI(src, VoxVOI(Vector3d<int>(0, 0, 0), src.GetSize()), false, 0);
  EXPECT_EQ(Voxels(dst), Voxels(src));
  EXPECT_EQ(dst.GetOffset(), src.GetOffset());
  ExpectRes(dst.GetResolution(), DefaultResolution, false);
}

TEST(CopyFromVOI, VoiNotInsideIsRefusedAndLeavesDestinationAlone) {
  const Image3d<int> src = Numbered(4, 3, 2);
  struct Case {
    VoxVOI voi;
    bool accepted;
  };
  // The source is 4 x 3 x 2. An accepted VOI has no negative offset, and offset plus size may
  // reach but not pass the size on each axis. The SIZE_MAX row needs a check that does not add
  // first: 1 + SIZE_MAX wraps to 0, which would pass a plain comparison with 4.
  const Case cases[] = {
      {VoxVOI(2, 0, 0, 2, 3, 2), true},   // offset + size equals the size on x
      {VoxVOI(0, 1, 1, 4, 2, 1), true},   // ... and on y and z
      {VoxVOI(2, 0, 0, 3, 1, 1), false},  // one voxel beyond x
      {VoxVOI(0, 0, 0, 4, 4, 1), false},  // one row beyond y
      {VoxVOI(0, 0, 1, 1, 1, 2), false},  // one slice beyond z
      {VoxVOI(-1, 0, 0, 1, 1, 1), false},
      {VoxVOI(0, -1, 0, 1, 1, 1), false},
      {VoxVOI(0, 0, -1, 1, 1, 1), false},
      {VoxVOI(0, 0, 0, 5, 1, 1), false},
      {VoxVOI(INT_MAX, 0, 0, 1, 1, 1), false},
      {VoxVOI(1, 0, 0, SIZE_MAX, 1, 1), false},  // offset + size would wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.voi);
    Image3d<int> dst = Numbered(2, 2, 2);
    dst.SetOffset(Vector3d<float>(7, 7, 7));
    dst.SetDescription({{"k", "v"}});
    const Snapshot<int> before(dst);
    if (c.accepted) {
      dst.CopyFromVOI(src, c.voi, false, 0);
      EXPECT_EQ(dst.GetSize(), c.voi.size);
      EXPECT_EQ(dst.GetVoxel(0), src.GetVoxel(size_t(c.voi.offset.x), size_t(c.voi.offset.y),
                                              size_t(c.voi.offset.z)));
    } else {
      // The check has to come before the destination is resized or given the source's offset and
      // resolution; otherwise the snapshot comparison below fails.
      ORMO_EXPECT_THROW_MSG(dst.CopyFromVOI(src, c.voi, false, 0), InternalException,
                            "CopyFromVOI: VOI is not inside source image.");
      EXPECT_TRUE(Snapshot<int>(dst) == before);
    }
  }
}

TEST(CopyFromVOI, FrameOfOneVoxelAroundTheSource) {
  Image3d<int> src = Numbered(3, 4, 2);
  src.SetResolution(Resolution(2, 4, 8));
  src.SetOffset(Vector3d<float>(1, 1, 1));
  Image3d<int> dst;
  dst.CopyFromVOI(src, VoxVOI(-1, -1, -1, 5, 6, 4), true, -9);
  ASSERT_EQ(dst.GetSize(), Size3(5, 6, 4));
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 6; ++y)
      for (size_t x = 0; x < 5; ++x) {
        // The source's 3 x 4 x 2 voxels sit one step in from the border of the 5 x 6 x 4 result,
        // at x 1 to 3, y 1 to 4 and z 1 to 2.
        const bool inner = x >= 1 && x <= 3 && y >= 1 && y <= 4 && z >= 1 && z <= 2;
        // The subtractions are unsigned and would wrap at 0, but the conditional evaluates them
        // just for inner voxels, where the coordinates are at least 1.
        EXPECT_EQ(dst.GetVoxel(x, y, z), inner ? Code(x - 1, y - 1, z - 1) : -9);
      }
  // A negative VOI offset moves the origin back by one voxel per axis: 1 - 1/2, 1 - 1/4 and 1 -
  // 1/8.
  EXPECT_EQ(dst.GetOffset(), Vector3d<float>(0.5f, 0.75f, 0.875f));
  ExpectRes(dst.GetResolution(), Vector3d<float>(2, 4, 8), true);
}

// Any VOI, inside, across or beyond the source, against a voxel-by-voxel reference.
TEST(CopyFromVOI, OutsideAllowedMatchesVoxelReference) {
  const Image3d<int> src = Numbered(5, 4, 3);
  std::mt19937 rng(7);
  // Against a source of 5 x 4 x 3 these ranges give VOIs that end before it, straddle an edge,
  // enclose it, start beyond it or have no extent. Offset -1 with length 8, for instance, covers
  // an axis completely with fill on both sides.
  std::uniform_int_distribution<int> off(-4, 6), len(0, 8);
  for (int n = 0; n < 300; ++n) {
    // The order in which function arguments are evaluated is unspecified and the distribution's
    // algorithm is left to the library, so the same seed may give other VOIs on another toolchain.
    // The trace below prints the VOI so that a failing case can be repeated directly.
    const VoxVOI voi(off(rng), off(rng), off(rng), size_t(len(rng)), size_t(len(rng)),
                     size_t(len(rng)));
    SCOPED_TRACE(testing::Message() << voi);
    Image3d<int> dst = Numbered(6, 6, 6);
    dst.CopyFromVOI(src, voi, true, -1);
    // A wrong size must stop the test here, because the loops below index the destination by the
    // VOI's size.
    ASSERT_EQ(dst.GetSize(), voi.size);
    for (size_t k = 0; k < voi.size.z; ++k)
      for (size_t j = 0; j < voi.size.y; ++j)
        for (size_t i = 0; i < voi.size.x; ++i) {
          // Positions are computed as signed int since the VOI may start before the source. Code
          // takes unsigned coordinates and is reached only after Include has accepted the
          // position.
          const int x = voi.offset.x + int(i), y = voi.offset.y + int(j), z = voi.offset.z + int(k);
          const int want = src.Include(x, y, z) ? Code(x, y, z) : -1;
          ASSERT_EQ(dst.GetVoxel(i, j, k), want) << i << "," << j << "," << k;
        }
  }
}

TEST(CopyFromVOI, VoiFarFromTheSourceIsAllFillWithoutOverflow) {
  const Image3d<int> src = Numbered(3, 3, 3);
  // These offsets strain the arithmetic: INT_MAX - 1 plus a size of 4 does not fit an int, and
  // INT_MIN cannot be negated. The last VOI covers slices -2 and -1 and so ends exactly where the
  // source begins, which must still count as no overlap.
  for (const VoxVOI& voi : {VoxVOI(10, 0, 0, 2, 2, 2), VoxVOI(INT_MAX - 1, 0, 0, 4, 1, 1),
                            VoxVOI(0, INT_MIN, 0, 2, 1, 1), VoxVOI(0, 0, -2, 1, 1, 2)}) {
    SCOPED_TRACE(testing::Message() << voi);
    Image3d<int> dst;
    dst.CopyFromVOI(src, voi, true, 5);
    EXPECT_EQ(dst.GetSize(), voi.size);
    EXPECT_EQ(Voxels(dst), std::vector<int>(voi.Size(), 5));
  }
}

TEST(CopyFromVOI, ZeroExtentOnOneAxisGivesThatSizeAndNoVoxels) {
  const Image3d<int> src = Numbered(3, 3, 3);
  // Both modes must agree: an empty VOI keeps its extents on the other axes, giving (2, 0, 2)
  // rather than (0, 0, 0), and is not refused even when outside voxels are forbidden.
  for (bool outside : {false, true}) {
    Image3d<int> dst;
    dst.CopyFromVOI(src, VoxVOI(1, 1, 1, 2, 0, 2), outside, 5);
    EXPECT_EQ(dst.GetSize(), Size3(2, 0, 2));
    EXPECT_TRUE(dst.IsEmpty());
  }
}

// Source and destination are one image: the result must equal a copy from a separate clone,
// also when the VOI grows the storage.
TEST(CopyFromVOI, SameImageAsSourceAndDestination) {
  // The first VOI shrinks the image; the second turns 24 voxels into 9 * 7 * 9 = 567, so the
  // storage has to grow while its old contents are still needed as the source.
  const struct {
    VoxVOI voi;
    bool outside;
  } cases[] = {{VoxVOI(1, 0, 1, 2, 3, 1), false}, {VoxVOI(-2, -1, -3, 9, 7, 9), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.voi);
    Image3d<int> img = Numbered(4, 3, 2);
    img.SetResolution(Resolution(2, 2, 2));
    const Image3d<int> clone(img);
    Image3d<int> want;
    // The reference is built from the clone, whose storage is separate. Code that resized the
    // image before reading the old voxels would differ from it.
    want.CopyFromVOI(clone, c.voi, c.outside, 3);
    img.CopyFromVOI(img, c.voi, c.outside, 3);
    EXPECT_EQ(img.GetSize(), want.GetSize());
    EXPECT_EQ(Voxels(img), Voxels(want));
    EXPECT_EQ(img.GetOffset(), want.GetOffset());
  }
  Image3d<int> img = Numbered(2, 2, 2);
  const Snapshot<int> before(img);
  // The image is two voxels wide and the VOI ends at 1 + 2 = 3. The refusal must come before any
  // change here too, as the destination is also the only copy of the source.
  ORMO_EXPECT_THROW_MSG(img.CopyFromVOI(img, VoxVOI(1, 0, 0, 2, 1, 1), false, 0),
                        InternalException, "CopyFromVOI: VOI is not inside source image.");
  EXPECT_TRUE(Snapshot<int>(img) == before);
}

// ================================================================================================
// Copy constructor with a voxel VOI

TEST(VoxelVOIConstructor, InnerFourVoxelsOfAFourByFourImage) {
  Image3d<int> src = Numbered(4, 4, 1);
  src.SetResolution(Resolution(0.5f, 2, 1));
  src.SetOffset(Vector3d<float>(10, 20, 30));
  src.SetDescription({{"a", "b"}});
  const VoxVOI voi(1, 1, 0, 2, 2, 1);
  const Image3d<int> part(src, &voi);
  EXPECT_EQ(part.GetSize(), Size3(2, 2, 1));
  EXPECT_EQ(Voxels(part), (std::vector<int>{Code(1, 1, 0), Code(2, 1, 0), Code(1, 2, 0),
                                            Code(2, 2, 0)}));
  ExpectRes(part.GetResolution(), Vector3d<float>(0.5f, 2, 1), true);
  // The low resolution makes the shift larger than one on x: 10 + 1/0.5 = 12, while y gives 20 +
  // 1/2 = 20.5.
  EXPECT_EQ(part.GetOffset(), Vector3d<float>(12, 20.5f, 30));
  // A new image has no description of its own and does not inherit the source's. CopyFromVOI into
  // an existing image keeps the destination's instead.
  EXPECT_TRUE(part.GetDescription().empty());

  const VoxVOI outside(3, 3, 0, 2, 1, 1);
  ORMO_EXPECT_THROW_MSG(Image3d<int>(src, &outside), InternalException,
                        "CopyFromVOI: VOI is not inside source image.");
}

TEST(VoxelVOIConstructor, VectorFieldFormCopiesTheSameRegion) {
  VectField3d<float> field;
  field.MakeRoom(3, 2, 2);
  for (size_t i = 0; i < field.GetImageSize(); ++i) field.SetVoxel(i, Vector3d<float>(float(i)));
  const VoxVOI voi(1, 0, 1, 2, 2, 1);
  const VectField3d<float> part(field, &voi);
  // The field is 3 x 2 x 2, so slice 1 starts at index 6. Columns 1 and 2 of its first row are
  // indices 7 and 8, and of its second row 10 and 11.
  const std::vector<Vector3d<float>> want{Vector3d<float>(7), Vector3d<float>(8),
                                          Vector3d<float>(10), Vector3d<float>(11)};
  EXPECT_EQ(Voxels(part), want);
  const VectField3d<float> whole(field);
  EXPECT_EQ(Voxels(whole), Voxels(field));
}

// ================================================================================================
// GetVOI

TEST(GetVOI, ExtentInMicrons) {
  Image3d<unsigned char> img;
  img.MakeRoom(100, 50, 10);
  img.SetResolution(Resolution(2, 2, 0.5f));
  img.SetOffset(Vector3d<float>(1, 2, 3));
  // Extents are voxel counts divided by voxels per micron: 100/2 = 50, 50/2 = 25 and 10/0.5 = 20.
  // The offset is already in microns and passes through unchanged.
  EXPECT_EQ(img.GetVOI(), MicronVOI(1, 2, 3, 50, 25, 20));

  img.SetResolution(Resolution());  // undefined reads (10, 10, 10)
  EXPECT_EQ(img.GetVOI(), MicronVOI(1, 2, 3, 10, 5, 1));

  // A negative resolution turns 50 voxels into -50 microns. The refusal comes from the VOI class,
  // hence LibException here where most tests expect InternalException.
  img.SetResolution(Resolution(2, -1, 1));
  ORMO_EXPECT_THROW_MSG(img.GetVOI(), LibException,
                        "ormo::VOI<>: you cannot define a negative size.");
}

// ================================================================================================
// VOItoGslice

TEST(VOItoGslice, MergesRunsAndDropsUnitDimensions) {
  const Size3 size(4, 3, 5);
  // In a 4 x 3 x 5 image the strides are 1, 4 and 12, and start is x + 4 y + 12 z, so (1, 1, 1)
  // gives 17. An axis covered in full joins the next into one run: two whole rows become a length
  // of 8. Axes of length 1 are dropped, though one entry remains for a single voxel, while a
  // length of 0 is kept so that the selection stays empty.
  const struct {
    UVOI voi;
    size_t start;
    std::vector<size_t> lengths, strides;
  } cases[] = {
      {UVOI(0, 0, 2, 4, 3, 3), 24, {36}, {1}},           // whole slices
      {UVOI(0, 1, 1, 4, 2, 2), 16, {8, 2}, {1, 12}},     // whole rows
      {UVOI(1, 1, 1, 2, 2, 2), 17, {2, 2, 2}, {1, 4, 12}},
      {UVOI(2, 0, 0, 1, 3, 1), 2, {3}, {4}},             // one column
      {UVOI(1, 1, 0, 1, 1, 5), 5, {5}, {12}},            // one voxel per slice
      {UVOI(3, 2, 4, 1, 1, 1), 59, {1}, {1}},            // one voxel
      {UVOI(0, 2, 1, 4, 1, 3), 20, {4, 3}, {1, 12}},     // one whole row per slice
      {UVOI(0, 1, 3, 4, 2, 1), 40, {8}, {1}},            // whole rows of one slice
      {UVOI(1, 0, 2, 3, 2, 1), 25, {3, 2}, {1, 4}},      // partial rows of one slice
      {UVOI(1, 1, 1, 2, 1, 3), 17, {2, 3}, {1, 12}},     // one partial row per slice
      {UVOI(0, 0, 0, 0, 0, 0), 0, {0, 0, 0}, {1, 4, 12}},  // empty: still a valid selection
      {UVOI(1, 1, 1, 0, 2, 2), 17, {0, 2, 2}, {1, 4, 12}},
      {UVOI(0, 0, 3, 4, 3, 0), 36, {0}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.voi);
    const std::gslice g = VOItoGslice(c.voi, size);
    EXPECT_EQ(g.start(), c.start);
    // Lengths and strides are copied into vectors below because == on valarrays compares element
    // by element and yields an array, not one bool.
    const std::valarray<size_t> len = g.size(), str = g.stride();
    EXPECT_EQ(std::vector<size_t>(std::begin(len), std::end(len)), c.lengths);
    EXPECT_EQ(std::vector<size_t>(std::begin(str), std::end(str)), c.strides);
  }
}

// Applied to an image's storage the selection picks exactly the VOI's voxels (in some order).
TEST(VOItoGslice, SelectsExactlyTheVoxelsOfTheVOI) {
  const Image3d<int> img = Numbered(4, 3, 5);
  for (size_t ox = 0; ox < 4; ++ox)
    for (size_t sx = 1; ox + sx <= 4; ++sx)
      for (size_t oy = 0; oy < 3; ++oy)
        for (size_t sy = 1; oy + sy <= 3; ++sy)
          for (size_t oz : {0, 2})
            for (size_t sz : {1, 3}) {
              const UVOI voi(ox, oy, oz, sx, sy, sz);
              // Indexing constant valarray storage with a gslice gives a new array of the selected
              // elements. The slice counts in storage positions, so it must be built with the size
              // of the same image.
              std::valarray<int> picked = img.GetVoxelData()[VOItoGslice(voi, img.GetSize())];
              std::vector<int> got(std::begin(picked), std::end(picked)), want;
              for (size_t z = oz; z < oz + sz; ++z)
                for (size_t y = oy; y < oy + sy; ++y)
                  for (size_t x = ox; x < ox + sx; ++x) want.push_back(Code(x, y, z));
              // Only the picked values need sorting. The reference is built with x fastest, then
              // y, then z, and Code grows in that order for coordinates this small.
              std::sort(got.begin(), got.end());
              ASSERT_EQ(got, want) << voi;
            }
}

// ================================================================================================
// Sub-volume constructor (VOI in microns)

TEST(MicronVOIConstructor, VoiReachingBeyondIsCutToTheSource) {
  Image3d<int> src = Numbered(6, 5, 4);
  src.SetResolution(Resolution(2, 2, 1));
  src.SetOffset(Vector3d<float>(1, 1, 0));
  src.SetDescription({{"a", "b"}});
  // Microns (2, 0, 1) .. (100, 2, 100): voxels x 2..5, y 0..1, z 1..3.
  const Image3d<int> part(src, MicronVOI(2, 0, 1, 98, 2, 99));
  ASSERT_EQ(part.GetSize(), Size3(4, 2, 3));
  for (size_t k = 0; k < 3; ++k)
    for (size_t j = 0; j < 2; ++j)
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(part.GetVoxel(i, j, k), Code(2 + i, j, 1 + k));
  // The cut on y shows here: the VOI starts at 0 microns but the source at 1, so the copy starts
  // at 1. On x, (2 - 1) * 2 gives voxel 2, which lies at 1 + 2/2 = 2 microns.
  EXPECT_EQ(part.GetOffset(), Vector3d<float>(2, 1, 1));
  ExpectRes(part.GetResolution(), Vector3d<float>(2, 2, 1), true);
  EXPECT_TRUE(part.GetDescription().empty());
}

TEST(MicronVOIConstructor, OffsetBetweenVoxelBoundariesSnapsToTheSourceGrid) {
  Image3d<int> src = Numbered(8, 2, 2);
  src.SetResolution(Resolution(2, 1, 1));
  src.SetOffset(Vector3d<float>(1, 0, 0));
  // 0.8 microns into the source are 1.6 voxels: the copy starts at voxel 1, 0.5 microns in.
  const Image3d<int> part(src, MicronVOI(1.8f, 0, 0, 2, 2, 2));
  // The VOI spans 1.6 to 5.6 in source voxels, and the copy holds the four columns 1 to 4: its
  // extent stays at 2 * 2 = 4 and does not grow to cover the voxel cut at the far end.
  EXPECT_EQ(part.GetSize(), Size3(4, 2, 2));
  EXPECT_EQ(part.GetVoxel(0), Code(1, 0, 0));
  EXPECT_EQ(part.GetOffset(), Vector3d<float>(1.5f, 0, 0));
}

TEST(MicronVOIConstructor, FifteenVoxelsAtPointThreePerMicronGiveFourteen) {
  Image3d<int> src = Numbered(15, 2, 2);
  src.SetResolution(Resolution(0.3f, 1, 1));
  const Image3d<int> part(src, src.GetVOI());
  // In float, 15 / 0.3f rounds to just under 50 microns, and that times 0.3f to just under 15.
  // Counting whole voxels then gives 14, so an image's own VOI need not reproduce the image.
  EXPECT_EQ(part.GetSize(), Size3(14, 2, 2));
  EXPECT_EQ(part.GetVoxel(13, 1, 1), Code(13, 1, 1));
}

// No whole voxel: a warning line and the empty start (no source resolution), no exception.
// NaN and values beyond any voxel coordinate are refused the same way.
TEST(MicronVOIConstructor, NoWholeVoxelWarnsAndStaysEmpty) {
  Image3d<int> src = Numbered(4, 4, 4);
  src.SetResolution(Resolution(1, 1, 1));
  src.SetOffset(Vector3d<float>(5, 5, 5));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The source covers microns 5 to 9 on each axis. Converting NaN or a float beyond the range of
  // an integer type is undefined in C++, so such values have to be sorted out while they are still
  // floats.
  const MicronVOI cases[] = {
      MicronVOI(20, 5, 5, 3, 3, 3),      // wholly outside
      MicronVOI(0, 0, 0, 3, 3, 3),       // ends before the source
      MicronVOI(5, 5, 5, 4, 0.5f, 4),    // thinner than one voxel
      MicronVOI(nan, 5, 5, 1, 1, 1),     // NaN offset
      MicronVOI(5, 5, 5, 2, nan, 2),     // NaN size
      MicronVOI(inf, 5, 5, 1, 1, 1),     // offset at infinity
      MicronVOI(3e9f, 5, 5, 1e10f, 1, 1),  // beyond the int range
  };
  for (const MicronVOI& voi : cases) {
    SCOPED_TRACE(testing::Message() << voi);
    std::unique_ptr<Image3d<int>> part;
    // The image is built inside the lambda, while std::cerr is being captured, but inspected
    // afterwards, so it lives on the heap and is owned outside.
    const std::string err =
        Capture(std::cerr, [&] { part = std::make_unique<Image3d<int>>(src, voi); });
    EXPECT_EQ(err, "Warning: No voxel in intersection\n");
    EXPECT_TRUE(part->IsEmpty());
    EXPECT_EQ(part->GetSize(), Size3(0, 0, 0));
    // The source's offset is (5, 5, 5), so zeros here show that nothing was taken over from it
    // before the intersection turned out empty.
    EXPECT_EQ(part->GetOffset(), Vector3d<float>(0, 0, 0));
    EXPECT_FALSE(part->GetResolution().IsDefined());
  }
  // An infinite extent is just cut to the source.
  const std::string err = Capture(std::cerr, [&] {
    // The start far below the source is raised to voxel 0 and the infinite end lowered to the last
    // column, so the copy is complete and, as checked next, no warning is printed.
    const Image3d<int> all(src, MicronVOI(-1e30f, 5, 5, inf, 4, 4));
    EXPECT_EQ(Voxels(all), Voxels(src));
  });
  EXPECT_EQ(err, "");
}

// Far from the origin a float offset and extent can each round up by a voxel; the copy is cut
// to the source instead of being refused as not inside it.
TEST(MicronVOIConstructor, RoundingFarFromTheOriginStaysInsideTheSource) {
  Image3d<int> src;
  src.MakeRoom(409, 1, 1);
  for (size_t i = 0; i < 409; ++i) src.SetVoxel(i, int(i));
  // Floats near 444140 are 1/32 micron apart, almost four voxels at this resolution. The VOI
  // starts 0.90625 microns in, at voxel 113. The source's end, about 444143.5787, rounds up to
  // 444143.59375, which leaves 2.375 microns or 297 whole voxels: 113 + 297 = 410, one more than
  // the source has.
  src.SetResolution(Resolution(125.220467f, 1, 1));
  src.SetOffset(Vector3d<float>(444140.312f, 0, 0));
  Image3d<int>* part = nullptr;
  Capture(std::cerr, [&] { part = new Image3d<int>(src, MicronVOI(444141.219f, 0, 0, 10, 1, 1)); });
  std::unique_ptr<Image3d<int>> owner(part);
  // The voxel reads below need at least one voxel, so an empty result must end the test here.
  ASSERT_FALSE(part->IsEmpty());
  const size_t first = size_t(part->GetVoxel(0));
  // Voxels hold their own column number, so the first value tells where the copy begins. Start
  // plus width must reach exactly 409; the start itself is not fixed, since it depends on the
  // rounding.
  EXPECT_EQ(first + part->GetSizeX(), 409u);
  EXPECT_EQ(part->GetVoxel(part->GetSizeX() - 1), 408);
}

TEST(MicronVOIConstructor, VectorFieldFormCutsTheSameWay) {
  VectField3d<double> field;
  field.MakeRoom(4, 1, 1);
  for (size_t i = 0; i < 4; ++i) field.SetVoxel(i, Vector3d<double>(double(i)));
  field.SetResolution(Resolution(1, 1, 1));
  const VectField3d<double> part(field, MicronVOI(2, 0, 0, 5, 1, 1));
  // At one voxel per micron the VOI asks for voxels 2 to 6; the field has four, so 2 and 3 remain.
  EXPECT_EQ(Voxels(part),
            (std::vector<Vector3d<double>>{Vector3d<double>(2.0), Vector3d<double>(3.0)}));
  EXPECT_EQ(part.GetOffset(), Vector3d<float>(2, 0, 0));
}

// ================================================================================================
// ChangeNumberOfSlices

TEST(ChangeNumberOfSlices, ShrinkThenRegrowRecoversTheDroppedSlices) {
  Image3d<int> img = Numbered(2, 2, 3);
  img.SetResolution(Resolution(1, 2, 3));
  img.SetOffset(Vector3d<float>(1, 1, 1));
  img.SetDescription({{"k", "v"}});
  const std::vector<int> all = Voxels(img);
  // Shrinking changes the size but leaves the dropped voxels in storage. That is why going back to
  // three slices below finds the old values instead of zeros.
  img.ChangeNumberOfSlices(1);
  EXPECT_EQ(img.GetSize(), Size3(2, 2, 1));
  EXPECT_EQ(Voxels(img), std::vector<int>(all.begin(), all.begin() + 4));
  img.ChangeNumberOfSlices(3);
  EXPECT_EQ(Voxels(img), all);
  EXPECT_EQ(img.GetOffset(), Vector3d<float>(1, 1, 1));
  ExpectRes(img.GetResolution(), Vector3d<float>(1, 2, 3), true);
  EXPECT_EQ(img.GetDescription().at("k"), "v");
}

TEST(ChangeNumberOfSlices, GrowingBeyondTheStorageAddsZeroSlices) {
  Image3d<int> img = Numbered(2, 2, 1);
  // Precondition for the test: with spare storage, growing could bring back old values, as in the
  // test above. Exactly 4 stored voxels mean that the two added slices have to be new.
  ASSERT_EQ(img.GetVoxelData().size(), 4u);
  img.ChangeNumberOfSlices(3);
  EXPECT_EQ(img.GetSize(), Size3(2, 2, 3));
  EXPECT_EQ(Voxels(img),
            (std::vector<int>{Code(0, 0, 0), Code(1, 0, 0), Code(0, 1, 0), Code(1, 1, 0), 0, 0,
                              0, 0, 0, 0, 0, 0}));

  Image3d<RGB_generic<unsigned char>> none;
  // Having no slices is a valid start as long as x and y are set. The growth must then produce 3 *
  // 2 * 4 = 24 default voxels.
  none.MakeRoom(3, 2, 0);
  none.ChangeNumberOfSlices(4);
  EXPECT_EQ(none.GetSize(), Size3(3, 2, 4));
  EXPECT_EQ(Voxels(none), std::vector<RGB_generic<unsigned char>>(24));
}

TEST(ChangeNumberOfSlices, SameCountAndZeroCount) {
  Image3d<int> flat;
  flat.MakeRoom(0, 5, 3);
  flat.ChangeNumberOfSlices(3);  // no change, not even a check
  EXPECT_EQ(flat.GetSize(), Size3(0, 5, 3));

  Image3d<int> img = Numbered(3, 2, 2);
  img.SetOffset(Vector3d<float>(4, 4, 4));
  // Zero is unlike an ordinary shrink: the lateral size goes to 0 as well and the storage is
  // released, so the slices cannot be regained. The offset stays.
  img.ChangeNumberOfSlices(0);
  EXPECT_EQ(img.GetSize(), Size3(0, 0, 0));
  EXPECT_EQ(img.GetVoxelData().size(), 0u);
  EXPECT_EQ(img.GetOffset(), Vector3d<float>(4, 4, 4));
}

TEST(ChangeNumberOfSlices, RefusalsLeaveTheImageAlone) {
  const size_t big = size_t(1) << 33;
  // With 2^33 as the side, x * y is 2^66, which wraps to 0 in 64 bits and would look like a
  // harmless size. In the last row x * y is 2^35 and wraps only when multiplied by 2^31 slices.
  // The images start with an extent of zero, so building them needs no memory.
  const struct {
    Size3 size;
    size_t n;
    const char* msg;
  } cases[] = {
      {Size3(0, 5, 0), 2, "SetSliceCount(): The lateral (X and Y) dimensions have to be set."},
      {Size3(4, 0, 2), 1, "SetSliceCount(): The lateral (X and Y) dimensions have to be set."},
      {Size3(big, big, 0), 1, "Image3d::MakeRoom: Size overflow."},  // x * y alone wraps
      {Size3(big, 4, 0), size_t(1) << 31, "Image3d::MakeRoom: Size overflow."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " n=" << c.n);
    Image3d<unsigned char> img;
    img.MakeRoom(c.size);
    ORMO_EXPECT_THROW_MSG(img.ChangeNumberOfSlices(c.n), InternalException, c.msg);
    EXPECT_EQ(img.GetSize(), c.size);
  }
}

// ================================================================================================
// Slice extraction and insertion

namespace {

// The order matters: a test uses int(cut) as an index into kSliceOps, so the table has to list the
// axes in the same sequence.
enum class Cut { X, Y, Z };

// Bundles the extract and insert members of one axis with their error texts, so that one test body
// can run over three axes through member pointers.
struct SliceOps {
  Cut cut;
  void (Image3d<int>::*get)(Image3d<int>&, size_t) const;
  void (Image3d<int>::*set)(const Image3d<int>&, size_t);
  const char* get_msg;
  const char* set_pos_msg;
  const char* set_size_msg;
};

// The texts are compared with what the image class throws, so rewording a message there means
// changing it here too. Errors about the slice's size and about its position have separate texts,
// which lets a test see which check ran first.
const SliceOps kSliceOps[] = {
    {Cut::X, &Image3d<int>::GetSliceX, &Image3d<int>::SetSliceX,
     "GetSliceX(): Selected slice position is out of bounds!",
     "SetSliceX(): Selected position is out of bounds!", "SetSizeX(): Incompatible image size!"},
    {Cut::Y, &Image3d<int>::GetSliceY, &Image3d<int>::SetSliceY,
     "GetSliceY(): Selected slice position is out of bounds!",
     "SetSliceY(): Selected position is out of bounds!", "SetSizeY(): Incompatible image size!"},
    {Cut::Z, &Image3d<int>::GetSliceZ, &Image3d<int>::SetSliceZ,
     "GetSliceZ(): Selected slice position is out of bounds!",
     "SetSliceZ(): Selected position is out of bounds!", "SetSizeZ(): Incompatible image size!"},
};

// Volume voxel shown at slice voxel (u, v) of plane p.
Size3 VolumePos(Cut c, size_t p, size_t u, size_t v) {
  return c == Cut::X ? Size3(p, u, v) : c == Cut::Y ? Size3(u, p, v) : Size3(u, v, p);
}
// The number of planes along the axis, which is also the first position out of bounds.
size_t CutSize(Cut c, const Size3& s) { return c == Cut::X ? s.x : c == Cut::Y ? s.y : s.z; }
// The size a slice must have: the two remaining axes in x, y, z order and a depth of 1. A 4 x 3 x
// 2 volume gives (3, 2, 1), (4, 2, 1) and (4, 3, 1).
Size3 PlaneSize(Cut c, const Size3& s) {
  return c == Cut::X ? Size3(s.y, s.z, 1) : c == Cut::Y ? Size3(s.x, s.z, 1) : Size3(s.x, s.y, 1);
}

}  // namespace

TEST(Slices, ExtractionMapsAxesResolutionAndOffset) {
  Image3d<int> vol = Numbered(4, 3, 2);
  vol.SetResolution(Resolution(2, 4, 8));
  vol.SetOffset(Vector3d<float>(1, 2, 3));
  vol.SetDescription({{"volume", "x"}});
  // Resolution and offset follow the axes, with the cut axis moved to the end. For X at position 1
  // the resolution (2, 4, 8) becomes (4, 8, 2), and the offset becomes (2, 3, 1 + 1/2). Y at 2
  // ends in 2 + 2/4 = 2.5, and Z at 1 in 3 + 1/8 = 3.125.
  const struct {
    Cut cut;
    size_t pos;
    Size3 size;
    Vector3d<float> res, offset;
  } cases[] = {
      {Cut::X, 1, Size3(3, 2, 1), Vector3d<float>(4, 8, 2), Vector3d<float>(2, 3, 1.5f)},
      {Cut::Y, 2, Size3(4, 2, 1), Vector3d<float>(2, 8, 4), Vector3d<float>(1, 3, 2.5f)},
      {Cut::Z, 1, Size3(4, 3, 1), Vector3d<float>(2, 4, 8), Vector3d<float>(1, 2, 3.125f)},
      {Cut::X, 0, Size3(3, 2, 1), Vector3d<float>(4, 8, 2), Vector3d<float>(2, 3, 1)},
      {Cut::Y, 0, Size3(4, 2, 1), Vector3d<float>(2, 8, 4), Vector3d<float>(1, 3, 2)},
      {Cut::Z, 0, Size3(4, 3, 1), Vector3d<float>(2, 4, 8), Vector3d<float>(1, 2, 3)},
  };
  for (const auto& c : cases) {
    const SliceOps& op = kSliceOps[int(c.cut)];
    SCOPED_TRACE(testing::Message() << "axis " << int(c.cut) << " pos " << c.pos);
    Image3d<int> slice = Numbered(9, 9, 3);  // larger before; its description survives
    slice.SetDescription({{"slice", "own"}});
    (vol.*op.get)(slice, c.pos);
    ASSERT_EQ(slice.GetSize(), c.size);
    // The 9 * 9 * 3 voxels of the slice's earlier storage stay, so a slice image can be reused in
    // a loop without a new allocation.
    EXPECT_EQ(slice.GetVoxelData().size(), 243u);
    for (size_t v = 0; v < c.size.y; ++v)
      for (size_t u = 0; u < c.size.x; ++u)
        EXPECT_EQ(slice.GetVoxel(u, v, 0), vol.GetVoxel(VolumePos(c.cut, c.pos, u, v)));
    ExpectRes(slice.GetResolution(), c.res, true);
    EXPECT_EQ(slice.GetOffset(), c.offset);
    EXPECT_EQ(slice.GetDescription(), (Image3d<int>::Description{{"slice", "own"}}));
  }
}

TEST(Slices, UndefinedResolutionBecomesDefinedTensForXAndYSlicesOnly) {
  const Image3d<int> vol = Numbered(2, 2, 2);
  for (const SliceOps& op : kSliceOps) {
    Image3d<int> slice;
    (vol.*op.get)(slice, 1);
    // X and Y slices reorder the three values and come out defined, even though they are just the
    // default tens. A Z slice keeps the axis order and stays undefined like its volume.
    ExpectRes(slice.GetResolution(), DefaultResolution, op.cut != Cut::Z);
  }
}

TEST(Slices, OnePlaneImageExtractsWholeAtZeroAndRefusesOne) {
  Image3d<int> vol = Numbered(3, 2, 1);
  vol.SetOffset(Vector3d<float>(1, 2, 3));
  Image3d<int> slice;
  vol.GetSliceZ(slice, 0);
  EXPECT_EQ(Voxels(slice), Voxels(vol));
  EXPECT_EQ(slice.GetOffset(), vol.GetOffset());
  ExpectRes(slice.GetResolution(), DefaultResolution, false);
  ORMO_EXPECT_THROW_MSG(vol.GetSliceZ(slice, 1), InternalException,
                        "GetSliceZ(): Selected slice position is out of bounds!");
}

TEST(Slices, PositionOutOfBoundsLeavesTheSliceAlone) {
  const Image3d<int> vol = Numbered(4, 3, 2);
  Image3d<int> flat;
  // A volume without planes has no valid position, so even 0 must be refused.
  flat.MakeRoom(0, 0, 0);
  for (const SliceOps& op : kSliceOps) {
    Image3d<int> slice = Numbered(2, 2, 1);
    slice.SetOffset(Vector3d<float>(9, 9, 9));
    slice.SetResolution(Resolution(3, 3, 3));
    const Snapshot<int> before(slice);
    ORMO_EXPECT_THROW_MSG((vol.*op.get)(slice, CutSize(op.cut, vol.GetSize())),
                          InternalException, op.get_msg);
    // With SIZE_MAX, a check written as position + 1 <= count would wrap to 0 and let it through.
    ORMO_EXPECT_THROW_MSG((vol.*op.get)(slice, SIZE_MAX), InternalException, op.get_msg);
    ORMO_EXPECT_THROW_MSG((flat.*op.get)(slice, 0), InternalException, op.get_msg);
    EXPECT_TRUE(Snapshot<int>(slice) == before);
  }
}

TEST(Slices, InsertionChecksSizeBeforePosition) {
  for (const SliceOps& op : kSliceOps) {
    Image3d<int> vol = Numbered(4, 3, 2);
    const Snapshot<int> before(vol);
    const Size3 good = PlaneSize(op.cut, vol.GetSize());
    const size_t bad_pos = CutSize(op.cut, vol.GetSize());
    // The wrong sizes are two slices deep, transposed, one column too wide and one row too short.
    // The transposed one is a real mismatch only because no plane of a 4 x 3 x 2 volume is square.
    const Size3 wrong[] = {Size3(good.x, good.y, 2), Size3(good.y, good.x, 1),
                           Size3(good.x + 1, good.y, 1), Size3(good.x, good.y - 1, 1)};
    for (const Size3& w : wrong) {
      SCOPED_TRACE(testing::Message() << "axis " << int(op.cut) << " slice " << w);
      Image3d<int> slice;
      slice.MakeRoom(w);
      ORMO_EXPECT_THROW_MSG((vol.*op.set)(slice, 0), InternalException, op.set_size_msg);
      // Here both arguments are wrong, and the size text must win. Moving the position check first
      // would break this line but not the one above.
      ORMO_EXPECT_THROW_MSG((vol.*op.set)(slice, bad_pos), InternalException, op.set_size_msg);
    }
    Image3d<int> slice;
    slice.MakeRoom(good);
    ORMO_EXPECT_THROW_MSG((vol.*op.set)(slice, bad_pos), InternalException, op.set_pos_msg);
    EXPECT_TRUE(Snapshot<int>(vol) == before);
  }
}

// Every plane along every axis, extracted from one volume and inserted into another, lands
// exactly and touches nothing else.
TEST(Slices, ExtractThenInsertReproducesThePlaneOnly) {
  const Image3d<int> vol = Numbered(4, 3, 5);
  for (const SliceOps& op : kSliceOps)
    for (size_t p = 0; p < CutSize(op.cut, vol.GetSize()); ++p) {
      SCOPED_TRACE(testing::Message() << "axis " << int(op.cut) << " pos " << p);
      Image3d<int> slice;
      (vol.*op.get)(slice, p);
      Image3d<int> other;
      other.MakeRoom(vol.GetSize());
      // Code is at least 1, so -7 cannot be mistaken for a voxel that came from the slice.
      std::fill(other.begin(), other.end(), -7);
      other.SetOffset(Vector3d<float>(5, 6, 7));
      other.SetResolution(Resolution(1, 2, 3));
      other.SetDescription({{"k", "v"}});
      (other.*op.set)(slice, p);
      for (size_t i = 0; i < other.GetImageSize(); ++i) {
        const Size3 q = other.GetPos(i);
        // The coordinate along the cut axis decides the expected value: on plane p the voxel comes
        // from the source volume, elsewhere the -7 must remain.
        const size_t at = op.cut == Cut::X ? q.x : op.cut == Cut::Y ? q.y : q.z;
        ASSERT_EQ(other.GetVoxel(i), at == p ? vol.GetVoxel(i) : -7) << q;
      }
      EXPECT_EQ(other.GetOffset(), Vector3d<float>(5, 6, 7));
      // The volume keeps its own metadata; the resolution and offset that the slice got from the
      // other volume must not leak in through the insertion.
      ExpectRes(other.GetResolution(), Vector3d<float>(1, 2, 3), true);
      EXPECT_EQ(other.GetDescription().size(), 1u);
    }
}

// The volume as its own slice: the same result as extracting into another image.
TEST(Slices, VolumeAsItsOwnSlice) {
  for (const SliceOps& op : kSliceOps) {
    SCOPED_TRACE(testing::Message() << "axis " << int(op.cut));
    Image3d<int> vol = Numbered(4, 3, 5);
    vol.SetResolution(Resolution(2, 4, 8));
    vol.SetDescription({{"k", "v"}});
    // The reference has to be extracted first, because the next call overwrites the volume with
    // its own slice. Inside that call, voxels must be read before their places are written.
    Image3d<int> want;
    (vol.*op.get)(want, 1);
    (vol.*op.get)(vol, 1);
    EXPECT_EQ(vol.GetSize(), want.GetSize());
    EXPECT_EQ(Voxels(vol), Voxels(want));
    EXPECT_EQ(vol.GetOffset(), want.GetOffset());
    EXPECT_EQ(vol.GetResolution().GetRes(), want.GetResolution().GetRes());
    EXPECT_EQ(vol.GetDescription().at("k"), "v");
  }
  Image3d<int> one = Numbered(3, 2, 1);
  const std::vector<int> before = Voxels(one);
  // A volume with one slice has exactly the size of its Z plane, so it passes the size check as
  // its own slice and must come out unchanged.
  one.SetSliceZ(one, 0);
  EXPECT_EQ(Voxels(one), before);
}

// ================================================================================================
// Padding

TEST(Padding, PadMatchesVoxelReference) {
  const struct {
    Size3 size, pad;
  } cases[] = {
      {Size3(4, 3, 1), Size3(1, 1, 0)}, {Size3(3, 4, 2), Size3(2, 1, 3)},
      {Size3(1, 1, 1), Size3(0, 2, 0)}, {Size3(5, 2, 3), Size3(0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " pad " << c.pad);
    Image3d<int> img = Numbered(c.size.x, c.size.y, c.size.z);
    img.PadImage(c.pad, 7);
    const Size3 n(c.size.x + 2 * c.pad.x, c.size.y + 2 * c.pad.y, c.size.z + 2 * c.pad.z);
    ASSERT_EQ(img.GetSize(), n);
    // Padding leaves no spare storage: the array holds exactly the voxels of the new size.
    EXPECT_EQ(img.GetVoxelData().size(), img.GetImageSize());
    for (size_t i = 0; i < img.GetImageSize(); ++i) {
      const Size3 q = img.GetPos(i);
      const bool old = q.x >= c.pad.x && q.x < c.pad.x + c.size.x && q.y >= c.pad.y &&
                       q.y < c.pad.y + c.size.y && q.z >= c.pad.z && q.z < c.pad.z + c.size.z;
      // The unsigned differences are evaluated only for old voxels, where the coordinates are not
      // below the margin, so they cannot wrap.
      ASSERT_EQ(img.GetVoxel(i), old ? Code(q.x - c.pad.x, q.y - c.pad.y, q.z - c.pad.z) : 7) << q;
    }
  }
}

TEST(Padding, RoundTripMovesTheOffsetOutAndBack) {
  Image3d<int> img = Numbered(3, 4, 2);
  img.SetResolution(Resolution(2, 2, 4));
  img.SetDescription({{"k", "v"}});
  const std::vector<int> voxels = Voxels(img);
  img.PadImage(Size3(2, 2, 2), -1);
  EXPECT_EQ(img.GetSize(), Size3(7, 8, 6));
  // Padding moves the origin out by margin over resolution, 2/2 = 1 and 2/4 = 0.5 microns, so the
  // old voxels keep their place in space. These values are exact in float, which is why the way
  // back gives exactly zero.
  EXPECT_EQ(img.GetOffset(), Vector3d<float>(-1, -1, -0.5f));
  img.RemovePadding(Size3(2, 2, 2));
  EXPECT_EQ(img.GetSize(), Size3(3, 4, 2));
  EXPECT_EQ(Voxels(img), voxels);
  EXPECT_EQ(img.GetOffset(), Vector3d<float>(0, 0, 0));
  ExpectRes(img.GetResolution(), Vector3d<float>(2, 2, 4), true);
  EXPECT_EQ(img.GetDescription().at("k"), "v");
}

TEST(Padding, ZeroMarginKeepsEverythingButTrimsTheStorage) {
  Image3d<int> img = Numbered(5, 5, 5);
  img.MakeRoom(2, 3, 2);  // storage stays at 125
  img.SetOffset(Vector3d<float>(1, 2, 3));
  const std::vector<int> voxels = Voxels(img);
  img.PadImage(Size3(0, 0, 0), 9);
  EXPECT_EQ(Voxels(img), voxels);
  // Even without a margin the voxels move to new storage of exactly 2 * 3 * 2 = 12, so spare
  // storage of 125 is not kept.
  EXPECT_EQ(img.GetVoxelData().size(), 12u);
  img.RemovePadding(Size3(0, 0, 0));
  EXPECT_EQ(img.GetSize(), Size3(2, 3, 2));
  EXPECT_EQ(Voxels(img), voxels);
  EXPECT_EQ(img.GetOffset(), Vector3d<float>(1, 2, 3));
}

TEST(Padding, EmptyAxisGrowsToTwiceTheMarginOfFill) {
  Image3d<int> img;
  img.MakeRoom(0, 3, 2);
  // The empty axis becomes 0 + 2 * 1 = 2, which gives 2 * 5 * 4 = 40 voxels. No old voxel exists
  // to copy, so the result is fill throughout.
  img.PadImage(Size3(1, 1, 1), 4);
  EXPECT_EQ(img.GetSize(), Size3(2, 5, 4));
  EXPECT_EQ(Voxels(img), std::vector<int>(40, 4));

  Image3d<int> flat;
  flat.MakeRoom(3, 0, 2);
  // An axis of zero with a margin of zero stays zero, so the image stays empty although the other
  // axes grow.
  flat.PadImage(Size3(1, 0, 1), 4);
  EXPECT_EQ(flat.GetSize(), Size3(5, 0, 4));
  EXPECT_TRUE(flat.IsEmpty());
}

TEST(Padding, PadRefusesSizesBeyondSizeT) {
  const size_t half = size_t(1) << 63;
  // Wrapped sums would look harmless: 2 * 2^63 becomes 0, and 1 + 2 * 2^63 becomes 1. In the last
  // row both axes fit at 2^32 + 1, but their product, 2^64 + 2^33 + 1, does not. Nothing may
  // change before these checks have passed.
  const struct {
    Size3 size, pad;
  } cases[] = {
      {Size3(0, 0, 0), Size3(half, 0, 0)},                 // 2 * pad wraps
      {Size3(1, 1, 1), Size3(0, SIZE_MAX / 2 + 1, 0)},     // size + 2 * pad wraps
      {Size3(1, 1, 1), Size3(size_t(1) << 31, size_t(1) << 31, 0)},  // voxel count wraps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " pad " << c.pad);
    Image3d<int> img;
    img.MakeRoom(c.size);
    const Snapshot<int> before(img);
    ORMO_EXPECT_THROW_MSG(img.PadImage(c.pad, 1), InternalException,
                          "Image3d::MakeRoom: Size overflow.");
    EXPECT_TRUE(Snapshot<int>(img) == before);
  }
}

TEST(Padding, RemovePaddingKeepsAtLeastOneVoxelPerAxis) {
  // The rule is 2 * pad < size on each axis, worked out without wrapping: twice 2^63 is 0 and
  // would look like no margin at all. The accepted branch below expects one particular voxel, so
  // another accepted row needs its own expected values.
  const struct {
    Size3 size, pad;
    bool accepted;
  } cases[] = {
      {Size3(5, 3, 1), Size3(2, 1, 0), true},   // 2 pad.x = sx - 1: one column stays
      {Size3(4, 3, 1), Size3(2, 0, 0), false},  // 2 pad.x = sx
      {Size3(4, 3, 1), Size3(0, 0, 1), false},  // one slice accepts only pad.z = 0
      {Size3(4, 3, 3), Size3(0, 2, 0), false},
      {Size3(4, 0, 3), Size3(0, 0, 0), false},  // empty along y, even with no margin
      {Size3(4, 3, 3), Size3(size_t(1) << 63, 0, 0), false},  // 2 pad.x would wrap to 0
      {Size3(4, 3, 3), Size3(0, SIZE_MAX, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " pad " << c.pad);
    Image3d<int> img = Numbered(c.size.x, c.size.y, c.size.z);
    const Snapshot<int> before(img);
    if (c.accepted) {
      img.RemovePadding(c.pad);
      EXPECT_EQ(img.GetSize(), Size3(1, 1, 1));
      // Removing 2 columns and 1 row on both sides of a 5 x 3 slice leaves voxel (2, 1, 0). With
      // the undefined resolution reading 10, its offset is 2/10 and 1/10 microns.
      EXPECT_EQ(img.GetVoxel(0), Code(2, 1, 0));
      EXPECT_EQ(img.GetOffset(), Vector3d<float>(0.2f, 0.1f, 0));
    } else {
      ORMO_EXPECT_THROW_MSG(img.RemovePadding(c.pad), InternalException,
                            "RemovePadding: Invalid size argument.");
      EXPECT_TRUE(Snapshot<int>(img) == before);
    }
  }
}

// ================================================================================================
// CycleSlices and Flip

namespace {

// Lists which slice now stands at each z by decoding the first voxel: Code(0, 0, z) is 1 + 100 z.
// It looks at one voxel per slice, so it shows the order but not whether slices moved whole; the
// reference test below covers that.
std::vector<int> SliceOrder(const Image3d<int>& img) {
  std::vector<int> order;
  for (size_t z = 0; z < img.GetSizeZ(); ++z) order.push_back((img.GetVoxel(0, 0, z) - 1) / 100);
  return order;
}

}  // namespace

TEST(CycleSlices, ExamplesOfRotation) {
  // The run is half-open, from first up to but not including end, and new_first names the slice
  // that moves to the front of it. For 2, 7, 4 the slices 2 to 6 become 4, 5, 6, 2, 3, and 0, 1
  // and 7 stay.
  const struct {
    size_t nz, first, end, new_first;
    std::vector<int> order;
  } cases[] = {
      {4, 0, 4, 1, {1, 2, 3, 0}},
      {2, 0, 2, 1, {1, 0}},
      {8, 2, 7, 4, {0, 1, 4, 5, 6, 2, 3, 7}},
      {6, 0, 6, 2, {2, 3, 4, 5, 0, 1}},  // two cycles of three
      {6, 0, 6, 3, {3, 4, 5, 0, 1, 2}},  // three cycles of two
      {5, 1, 4, 1, {0, 1, 2, 3, 4}},     // no shift
      {5, 4, 5, 4, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nz << ": " << c.first << "," << c.end << "," << c.new_first);
    Image3d<int> img = Numbered(3, 2, c.nz);
    img.CycleSlices(c.first, c.end, c.new_first);
    EXPECT_EQ(SliceOrder(img), c.order);
  }
}

// Every valid argument triple on 7 slices moves whole slices as the rotation says.
TEST(CycleSlices, EveryRotationMatchesReference) {
  const size_t nz = 7;
  const Image3d<int> orig = Numbered(3, 2, nz);
  for (size_t f = 0; f < nz; ++f)
    for (size_t e = f + 1; e <= nz; ++e)
      for (size_t s = f; s < e; ++s) {
        Image3d<int> img(orig);
        img.CycleSlices(f, e, s);
        for (size_t z = 0; z < nz; ++z) {
          // Inside the run, position z takes the slice s - f places further on, wrapping at the
          // run's length. For f = 2, e = 7, s = 4, position 5 takes 2 + (3 + 2) % 5 = 2. Adding s
          // before subtracting f keeps the unsigned sum from going below zero.
          const size_t from = z < f || z >= e ? z : f + (z - f + s - f) % (e - f);
          for (size_t i = 0; i < 6; ++i)
            ASSERT_EQ(img.GetVoxel(i % 3, i / 3, z), orig.GetVoxel(i % 3, i / 3, from))
                << f << "," << e << "," << s << " slice " << z;
        }
      }
}

TEST(CycleSlices, InvalidArgumentsAreRefused) {
  // A valid call has first <= new_first < end <= slice count. This rules out an empty run, and
  // with it any call on an image without slices.
  const struct {
    size_t nz, first, end, new_first;
  } cases[] = {
      {4, 0, 5, 1},  // end beyond the slices
      {4, 2, 2, 2},  // empty run
      {4, 0, 0, 0},
      {4, 3, 2, 3},  // end before first
      {4, 1, 3, 0},  // new first before the run
      {4, 1, 3, 3},  // new first at the end
      {4, 4, 4, 4},  // first at sizeZ
      {0, 0, 0, 0},  // no slices at all
      {0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nz << ": " << c.first << "," << c.end << "," << c.new_first);
    Image3d<int> img = Numbered(2, 2, c.nz);
    const Snapshot<int> before(img);
    ORMO_EXPECT_THROW_MSG(img.CycleSlices(c.first, c.end, c.new_first), InternalException,
                          "CycleSlices: Invalid parameters supplied.");
    EXPECT_TRUE(Snapshot<int>(img) == before);
  }
}

TEST(Flip, RowsOfOddAndEvenLength) {
  Image3d<int> odd;
  odd.MakeRoom(3, 1, 1);
  for (int i = 0; i < 3; ++i) odd.SetVoxel(size_t(i), i + 1);
  // With an odd length the middle voxel stays in place; the even row below has no middle, so its
  // two central voxels must trade places.
  odd.Flip(true, false, false);
  EXPECT_EQ(Voxels(odd), (std::vector<int>{3, 2, 1}));
  Image3d<int> even;
  even.MakeRoom(4, 1, 1);
  for (int i = 0; i < 4; ++i) even.SetVoxel(size_t(i), i + 1);
  even.Flip(true, false, false);
  EXPECT_EQ(Voxels(even), (std::vector<int>{4, 3, 2, 1}));
}

// All eight flag combinations on odd and even sizes against the mirror formula; twice gives
// the image back, and nothing but the voxels changes.
TEST(Flip, EveryFlagCombinationMirrorsAndIsItsOwnInverse) {
  for (const Size3& size : {Size3(3, 5, 7), Size3(4, 2, 6), Size3(2, 3, 1)})
    for (int flags = 0; flags < 8; ++flags) {
      // The three bits of the counter are the three flags, so 0 to 7 runs through the
      // combinations, including the one that flips nothing.
      const bool fx = flags & 1, fy = flags & 2, fz = flags & 4;
      SCOPED_TRACE(testing::Message() << size << " flags " << flags);
      Image3d<int> img = Numbered(size.x, size.y, size.z);
      img.SetOffset(Vector3d<float>(1, 2, 3));
      img.SetResolution(Resolution(1, 2, 3));
      img.SetDescription({{"k", "v"}});
      const Image3d<int> orig(img);
      img.Flip(fx, fy, fz);
      for (size_t i = 0; i < img.GetImageSize(); ++i) {
        const Size3 q = img.GetPos(i);
        // Mirroring maps q to size - 1 - q, so on an axis of length 1 a flip changes nothing. The
        // flags act on separate axes and can be checked in one formula.
        ASSERT_EQ(img.GetVoxel(i), Code(fx ? size.x - 1 - q.x : q.x, fy ? size.y - 1 - q.y : q.y,
                                        fz ? size.z - 1 - q.z : q.z))
            << q;
      }
      EXPECT_EQ(img.GetSize(), size);
      // The offset is the image's corner in space, and a flip rearranges voxels within the same
      // box, so it stays.
      EXPECT_EQ(img.GetOffset(), Vector3d<float>(1, 2, 3));
      ExpectRes(img.GetResolution(), Vector3d<float>(1, 2, 3), true);
      EXPECT_EQ(img.GetDescription().at("k"), "v");
      img.Flip(fx, fy, fz);
      EXPECT_EQ(Voxels(img), Voxels(orig));
    }
}

// ================================================================================================
// Every voxel type

template <class T>
class RegionsAllTypes : public ::testing::Test {};
TYPED_TEST_SUITE(RegionsAllTypes, ORMO_GTEST_TYPES(ORMO_ALL_VOXEL_TYPES));

TYPED_TEST(RegionsAllTypes, EveryMemberMovesVoxelsOfTheType) {
  using T = TypeParam;
  // 4 * 3 * 5 = 60 voxels stay below the 97 at which Val repeats. The blocks below work on images
  // of their own and leave src unchanged, so at() can serve as their reference.
  Image3d<T> src = Filled<T>(4, 3, 5);
  src.SetResolution(Resolution(2, 2, 2));
  const std::vector<T> all = Voxels(src);
  auto at = [&](size_t x, size_t y, size_t z) { return src.GetVoxel(x, y, z); };

  {  // frame copy and voxel VOI constructor
    Image3d<T> framed;
    // The VOI reaches one column beyond the source on either side of x only, so columns 0 and 5
    // are fill and columns 1 to 4 are the source's 0 to 3.
    framed.CopyFromVOI(src, VoxVOI(-1, 0, 0, 6, 3, 5), true, Val<T>(50));
    EXPECT_EQ(framed.GetVoxel(0, 1, 2), Val<T>(50));
    EXPECT_EQ(framed.GetVoxel(1, 1, 2), at(0, 1, 2));
    EXPECT_EQ(framed.GetVoxel(5, 2, 4), Val<T>(50));
    const VoxVOI voi(1, 1, 1, 2, 2, 2);
    const Image3d<T> part(src, &voi);
    EXPECT_EQ(part.GetVoxel(1, 1, 1), at(2, 2, 2));
  }
  {  // micron VOI constructor: voxels x 1..2, y 0..2, z 2..4
    // At 2 voxels per micron the offsets 0.5, 0 and 1 are voxels 1, 0 and 2, and the extents 1 and
    // 1.5 are 2 and 3 voxels. The y extent asks for 10 rows and is cut to the 3 there are.
    const Image3d<T> part(src, MicronVOI(0.5f, 0, 1, 1, 5, 1.5f));
    ASSERT_EQ(part.GetSize(), Size3(2, 3, 3));
    EXPECT_EQ(part.GetVoxel(1, 2, 2), at(2, 2, 4));
  }
  {  // slices out and back
    for (int axis = 0; axis < 3; ++axis) {
      Image3d<T> slice, copy;
      copy.MakeRoom(src.GetSize());
      if (axis == 0) { src.GetSliceX(slice, 2); copy.SetSliceX(slice, 2); }
      if (axis == 1) { src.GetSliceY(slice, 2); copy.SetSliceY(slice, 2); }
      if (axis == 2) { src.GetSliceZ(slice, 2); copy.SetSliceZ(slice, 2); }
      // Voxel (2, 2, 2) lies on plane 2 of whichever axis was cut, while (1, 1, 1) lies on none of
      // these planes and must keep its default value.
      EXPECT_EQ(copy.GetVoxel(2, 2, 2), at(2, 2, 2));
      EXPECT_EQ(copy.GetVoxel(1, 1, 1), T());
    }
  }
  {  // pad and unpad
    Image3d<T> img(src);
    // Index 60 is one past the source's last voxel, so for types other than bool the fill equals
    // no source value.
    img.PadImage(Size3(1, 2, 1), Val<T>(60));
    EXPECT_EQ(img.GetVoxel(0, 0, 0), Val<T>(60));
    EXPECT_EQ(img.GetVoxel(1, 2, 1), at(0, 0, 0));
    img.RemovePadding(Size3(1, 2, 1));
    EXPECT_EQ(Voxels(img), all);
  }
  {  // cycle, flip, slice count
    Image3d<T> img(src);
    img.CycleSlices(1, 5, 3);
    EXPECT_EQ(img.GetVoxel(3, 2, 1), at(3, 2, 3));
    EXPECT_EQ(img.GetVoxel(3, 2, 3), at(3, 2, 1));
    // The run of four slices was rotated by two, which swaps 1 with 3 and 2 with 4, so the same
    // call again restores the order.
    img.CycleSlices(1, 5, 3);
    EXPECT_EQ(Voxels(img), all);
    img.Flip(true, true, true);
    EXPECT_EQ(img.GetVoxel(0, 0, 0), at(3, 2, 4));
    img.Flip(true, true, true);
    EXPECT_EQ(Voxels(img), all);
    // Going down to 2 slices and up to 5 stays within the storage of 60 voxels and recovers the
    // values. The step to 6 exceeds it, so the new slice holds default voxels.
    img.ChangeNumberOfSlices(2);
    img.ChangeNumberOfSlices(5);
    EXPECT_EQ(Voxels(img), all);
    img.ChangeNumberOfSlices(6);
    EXPECT_EQ(img.GetVoxel(3, 2, 5), T());
  }
}

// Every exported instance: a missing one fails the link of this test.
TEST(RegionsLink, EveryInstanceIsExported) {
  size_t seen = 0;
  // Passing an address to this lambda makes the program refer to the symbol, so the linker must
  // find it. The parameter type is deduced, which works only while the named member has a single
  // signature.
  auto keep = [&seen](auto p) {
    EXPECT_NE(p, nullptr);
    ++seen;
  };
// Expanded once per voxel type. Constructors have no address to take, so they are called on an
// empty image instead; the micron form finds no voxel there and prints its warning, which Capture
// keeps out of the test output.
#define ORMO_TAKE_REGIONS_(T)                                                           \
  {                                                                                      \
    keep(&Image3d<T>::CopyFromVOI);                                                      \
    keep(&Image3d<T>::GetVOI);                                                           \
    keep(&Image3d<T>::ChangeNumberOfSlices);                                             \
    keep(&Image3d<T>::GetSliceX);                                                        \
    keep(&Image3d<T>::GetSliceY);                                                        \
    keep(&Image3d<T>::GetSliceZ);                                                        \
    keep(&Image3d<T>::SetSliceX);                                                        \
    keep(&Image3d<T>::SetSliceY);                                                        \
    keep(&Image3d<T>::SetSliceZ);                                                        \
    keep(&Image3d<T>::PadImage);                                                         \
    keep(&Image3d<T>::RemovePadding);                                                    \
    keep(&Image3d<T>::CycleSlices);                                                      \
    keep(&Image3d<T>::Flip);                                                             \
    const Image3d<T> empty;                                                              \
    const VoxVOI none;                                                                   \
    const Image3d<T> by_voxels(empty, &none);                                            \
    Capture(std::cerr, [&] { const Image3d<T> by_microns(empty, MicronVOI()); });        \
  }
  ORMO_ALL_VOXEL_TYPES(ORMO_TAKE_REGIONS_)
#undef ORMO_TAKE_REGIONS_
  keep(&VOItoGslice);
  // The vector field class has a micron constructor of its own, so its float and double instances
  // are called separately.
  const VectField3d<float> ff;
  const VectField3d<double> fd;
  Capture(std::cerr, [&] {
    const VectField3d<float> a(ff, MicronVOI());
    const VectField3d<double> b(fd, MicronVOI());
  });
  // Thirteen member addresses for thirteen voxel types, plus VOItoGslice, make 170. Adding a keep
  // line or a voxel type means updating this count.
  EXPECT_EQ(seen, 13u * 13u + 1u);
}
