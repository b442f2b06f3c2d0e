// The image container: construction, storage, geometry, voxel access, metadata, type identity.
#include <cstring>
#include <limits>
#include <new>

#include "image3d.h"
#include "test_util.h"

using namespace ormo;

namespace {

// A value of voxel type T that differs for different k (bool alternates).
template <class T>
T Val(int k) {
  if constexpr (std::is_same_v<T, bool>) {
    // Only parity survives for bool, so indices 4 and 124 give the same value while 8 and 9
    // differ. Tests that must tell a voxel from a cleared one need an odd k.
    return k % 2 != 0;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return static_cast<T>(k);
  } else if constexpr (std::is_same_v<T, std::complex<float>> ||
                       std::is_same_v<T, std::complex<double>>) {
    return T(k, -k);
  } else if constexpr (std::is_same_v<T, Vector3d<float>> || std::is_same_v<T, Vector3d<double>>) {
    return T(k, k + 1, k + 2);
  } else {
    using C = decltype(T().r);
    // The channel type is taken from member r, and the casts make the int to channel conversion
    // explicit. The three channels differ by one, so a swapped channel shows up in comparisons.
    return T(static_cast<C>(k), static_cast<C>(k + 1), static_cast<C>(k + 2));
  }
}

template <class T>
void FillWithIndex(Image3d<T>& img) {
  // The loop is bounded by the current image size and not by the storage, so spare elements behind
  // a shrunken image keep their old values.
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, Val<T>(static_cast<int>(i)));
}

// The keys are listed out of order on purpose for the metadata test, which expects "a" to come
// first when the description is iterated.
Image3d<float>::Description TwoEntries() { return {{"b", "2"}, {"a", "1"}}; }

}  // namespace

// The fixture holds no state; it exists so that each typed test runs once per voxel type in the
// shared list.
template <class T>
class Image3dTyped : public ::testing::Test {};
TYPED_TEST_SUITE(Image3dTyped, ORMO_GTEST_TYPES(ORMO_ALL_VOXEL_TYPES));

TYPED_TEST(Image3dTyped, StartsEmptyAtTheOriginWithUndefinedResolution) {
  const Image3d<TypeParam> img;
  EXPECT_TRUE(img.IsEmpty());
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(0, 0, 0));
  EXPECT_EQ(img.GetOffset(), Vector3d<float>(0, 0, 0));
  EXPECT_FALSE(img.GetResolution().IsDefined());
  EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(10, 10, 10));
  EXPECT_TRUE(img.GetDescription().empty());
  EXPECT_EQ(img.begin(), img.end());
  EXPECT_FALSE(img.Include(0, 0, 0));

  const Vector3d<float> off(1, 2, 3);
  // A single zero component is enough to make a whole resolution undefined, even though the other
  // two values are valid.
  const Resolution def(1, 2, 4), undef(0, 2, 4);
  const Image3d<TypeParam> a(&off, &def), b(nullptr, &undef);
  EXPECT_EQ(a.GetOffset(), off);
  EXPECT_TRUE(a.GetResolution().IsDefined());
  EXPECT_EQ(a.GetResolution().GetRes(), Vector3d<float>(1, 2, 4));
  EXPECT_FALSE(b.GetResolution().IsDefined());
}

// The description is treated differently by the two copy operations: a copy-constructed image
// starts with none, while an assigned image keeps the one it already had. Size, offset, resolution
// and voxels follow the source.
TYPED_TEST(Image3dTyped, CopiesCarryEverythingButTheDescription) {
  const Vector3d<float> off(-1.5f, 0, 2.25f);
  const Resolution res(2, 3, 4);
  Image3d<TypeParam> src(&off, &res);
  src.MakeRoom(4, 3, 2);
  FillWithIndex(src);
  src.SetDescription(TwoEntries());

  const Image3d<TypeParam> copy(src);
  EXPECT_EQ(copy.GetSize(), src.GetSize());
  EXPECT_EQ(copy.GetOffset(), off);
  EXPECT_EQ(copy.GetResolution().GetRes(), res.GetRes());
  EXPECT_TRUE(copy.GetResolution().IsDefined());
  EXPECT_TRUE(copy.GetDescription().empty());
  for (size_t i = 0; i < src.GetImageSize(); ++i) EXPECT_TRUE(copy.GetVoxel(i) == src.GetVoxel(i));
  EXPECT_NE(copy.begin(), src.begin());  // deep copy

  Image3d<TypeParam> target;
  target.SetDescription({{"keep", "me"}});
  target = src;
  EXPECT_EQ(target.GetSize(), src.GetSize());
  ASSERT_EQ(target.GetDescription().size(), 1u);
  EXPECT_EQ(target.GetDescription().at("keep"), "me");

  const TypeParam* before = src.begin();
  // The alias makes both sides of the assignment the same object. Besides equal voxels, the test
  // requires an unchanged storage pointer, so releasing and reallocating the block would fail
  // here.
  const Image3d<TypeParam>& self = src;
  src = self;  // self-assignment must change nothing
  EXPECT_EQ(src.begin(), before);
  EXPECT_EQ(src.GetDescription().size(), 2u);
  EXPECT_TRUE(src.GetVoxel(5) == Val<TypeParam>(5));
}

TYPED_TEST(Image3dTyped, MakeRoomGrowsZeroFilledAndKeepsLargerStorage) {
  Image3d<TypeParam> img;
  img.MakeRoom(10, 10, 10);
  ASSERT_EQ(img.GetImageSize(), 1000u);
  for (const auto& v : img) EXPECT_TRUE(v == TypeParam());
  FillWithIndex(img);
  const TypeParam* storage = img.begin();
  // 125 voxels fit in the existing 1000 elements, so the block is reused and pointers into it stay
  // valid. Elements are not rearranged: index 124 was voxel (4, 2, 1) in the 10x10x10 image and is
  // (4, 4, 4) now, because 4 + 5 * (4 + 5 * 4) = 124.
  img.MakeRoom(5, 5, 5);
  EXPECT_EQ(img.GetVoxelData().size(), 1000u);
  EXPECT_EQ(img.begin(), storage);
  EXPECT_EQ(img.end() - img.begin(), 125);
  EXPECT_TRUE(img.GetVoxel(4, 4, 4) == Val<TypeParam>(124));  // the first 125 old elements

  // One zero dimension makes the image empty, but the requested sizes are still recorded as given
  // and the storage is kept. Releasing memory takes DisposeData.
  img.MakeRoom(0, 5, 5);
  EXPECT_TRUE(img.IsEmpty());
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(0, 5, 5));
  EXPECT_EQ(img.GetVoxelData().size(), 1000u);
}

TYPED_TEST(Image3dTyped, ClearCoversTheVoxelsOnly) {
  Image3d<TypeParam> img;
  img.MakeRoom(4, 4, 4);
  FillWithIndex(img);
  // Shrinking to 8 voxels leaves elements 8 to 63 as spare storage. Element 9 is the one inspected
  // after Clear because its fill value is nonzero for bool too, whereas element 8 would be false
  // either way.
  img.MakeRoom(2, 2, 2);
  img.Clear();
  for (const auto& v : img) EXPECT_TRUE(v == TypeParam());
  EXPECT_TRUE(img.GetVoxelData()[9] == Val<TypeParam>(9));  // spare storage untouched
  Image3d<TypeParam> empty;
  empty.Clear();
  EXPECT_TRUE(empty.IsEmpty());
}

TYPED_TEST(Image3dTyped, DisposeDataKeepsMetadata) {
  const Vector3d<float> off(1, 1, 1);
  const Resolution res(3, 3, 3);
  Image3d<TypeParam> img(&off, &res);
  img.MakeRoom(3, 3, 3);
  img.SetDescription(TwoEntries());
  // Unlike a resize to zero, this also resets the sizes to (0, 0, 0) and drops the storage, while
  // offset, resolution and description survive.
  img.DisposeData();
  EXPECT_TRUE(img.IsEmpty());
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(0, 0, 0));
  EXPECT_EQ(img.GetVoxelData().size(), 0u);
  EXPECT_EQ(img.GetOffset(), off);
  EXPECT_TRUE(img.GetResolution().IsDefined());
  EXPECT_EQ(img.GetDescription().size(), 2u);
}

TYPED_TEST(Image3dTyped, EveryAccessPathAgrees) {
  Image3d<TypeParam> img;
  img.MakeRoom(4, 3, 2);
  FillWithIndex(img);
  for (size_t z = 0; z < 2; ++z)
    for (size_t y = 0; y < 3; ++y)
      for (size_t x = 0; x < 4; ++x) {
        // x runs fastest, then y, then z, so for this 4x3x2 image the index is x + 4 * (y + 3 *
        // z). GetPos must be the exact inverse, and the address check requires voxels to be
        // contiguous.
        const size_t i = img.GetIndex(x, y, z);
        const TypeParam v = img.GetVoxel(i);
        EXPECT_TRUE(img.GetVoxel(x, y, z) == v);
        EXPECT_TRUE(img.GetVoxel(Vector3d<size_t>(x, y, z)) == v);
        EXPECT_TRUE(*img.GetVoxelAddr(x, y, z) == v);
        EXPECT_EQ(img.GetVoxelAddr(i), img.GetFirstVoxelAddr() + i);
        EXPECT_EQ(img.GetPos(i), Vector3d<size_t>(x, y, z));
      }
  const TypeParam w = Val<TypeParam>(77);
  // Writing by coordinates and reading by index crosses the two access paths: (1, 2, 1) is 1 + 4 *
  // (2 + 3 * 1) = 21.
  img.SetVoxel(1, 2, 1, w);
  EXPECT_TRUE(img.GetVoxel(21) == w);
  img.SetVoxel(Vector3d<size_t>(3, 0, 0), w);
  EXPECT_TRUE(img.GetVoxel(3) == w);
  const Image3d<TypeParam>& c = img;
  EXPECT_EQ(c.end(), c.begin() + 24);
  EXPECT_EQ(&c.GetVoxelData()[0], c.begin());
}

TYPED_TEST(Image3dTyped, VoxelTypeIdentity) {
  const Image3d<TypeParam> img;
  constexpr ImgVoxelType code = VoxelTypeCode<TypeParam>::value;
  // Voxel types without a code are still usable in images. Asking such an image for its code
  // throws, but comparing it with a code just returns false, so callers can test a type without
  // handling exceptions.
  if constexpr (code == IMG_NOTYPE) {
    ORMO_EXPECT_THROW_MSG(img.ConsistentVoxelType(), IOException,
                          "Image3d::ConsistentVoxelType: unknown voxel type.");
    for (int c = -1; c <= 13; ++c) EXPECT_FALSE(img.TestConsistency(static_cast<ImgVoxelType>(c)));
  } else {
    EXPECT_EQ(img.ConsistentVoxelType(), code);
    for (int c = -1; c <= 13; ++c)
      EXPECT_EQ(img.TestConsistency(static_cast<ImgVoxelType>(c)), c == code) << c;
  }
}

// The expectations are literal numbers rather than enumerator names, so renumbering the
// enumeration fails here even if all the code using the names still agrees with itself.
TEST(Image3dTypeCodes, FollowTheCodeTable) {
  EXPECT_EQ(Image3d<bool>().ConsistentVoxelType(), 1);
  EXPECT_EQ(Image3d<unsigned char>().ConsistentVoxelType(), 2);
  EXPECT_EQ(Image3d<unsigned short>().ConsistentVoxelType(), 3);
  EXPECT_EQ(Image3d<RGB_generic<unsigned char>>().ConsistentVoxelType(), 5);
  EXPECT_EQ(Image3d<RGB_generic<unsigned short>>().ConsistentVoxelType(), 6);
  EXPECT_EQ(Image3d<float>().ConsistentVoxelType(), 7);
  EXPECT_EQ(Image3d<double>().ConsistentVoxelType(), 8);
  EXPECT_EQ(Image3d<std::complex<float>>().ConsistentVoxelType(), 9);
  EXPECT_EQ(Image3d<std::complex<double>>().ConsistentVoxelType(), 10);
  EXPECT_EQ(Image3d<Vector3d<float>>().ConsistentVoxelType(), 11);
  EXPECT_EQ(Image3d<Vector3d<double>>().ConsistentVoxelType(), 12);
  EXPECT_TRUE(Image3d<double>().TestConsistency(IMG_DOUBLE));
  EXPECT_FALSE(Image3d<double>().TestConsistency(IMG_FLOAT));
  EXPECT_FALSE(Image3d<Vector3d<float>>().TestConsistency(IMG_VECTOR3D_DOUBLE));
}

TEST(Image3dTypeNames, AreReadable) {
  EXPECT_STREQ(VoxelTypeName<unsigned char>(), "unsigned char");
  EXPECT_STREQ(VoxelTypeName<RGB_generic<unsigned short>>(), "RGB_generic<unsigned short>");
  EXPECT_STREQ(VoxelTypeName<size_t>(), "unsigned long");
}

// ---- storage management at the limits ---------------------------------------------------------

TEST(Image3dMakeRoom, RefusesCountsBeyondSizeT) {
  Image3d<unsigned char> img;
  img.MakeRoom(2, 3, 4);
  img.SetVoxel(5, 9);
  const struct {
    size_t x, y, z;
  } overflow[] = {{size_t(1) << 32, size_t(1) << 32, 1},
                  {size_t(1) << 22, size_t(1) << 21, size_t(1) << 21}};
  for (const auto& c : overflow) {
    ORMO_EXPECT_THROW_MSG(img.MakeRoom(c.x, c.y, c.z), InternalException,
                          "Image3d::MakeRoom: Size overflow.");
    // The overflow has to be detected before anything is modified: the previous size and voxel
    // values must survive the exception.
    EXPECT_EQ(img.GetSize(), Vector3d<size_t>(2, 3, 4));
    EXPECT_EQ(img.GetVoxel(5), 9);
  }
}

TEST(Image3dMakeRoom, FailedAllocationLeavesTheImageEmptyWithoutStorage) {
  // The count fits in size_t, the bytes do not fit in memory.
  Image3d<unsigned short> img;
  img.MakeRoom(3, 3, 3);
  // The count is 2^43 * (2^21 - 1) = 2^64 - 2^43, just below the overflow limit, so the size check
  // passes and the allocation itself fails. In contrast to a refused count, the old 27 voxels are
  // lost and the image ends up empty.
  EXPECT_THROW(img.MakeRoom(size_t(1) << 22, size_t(1) << 21, (size_t(1) << 21) - 1),
               std::bad_alloc);
  EXPECT_TRUE(img.IsEmpty());
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(0, 0, 0));
  EXPECT_EQ(img.GetVoxelData().size(), 0u);
}

TEST(Image3dMakeRoom, ByteCountOverflowOfWideVoxelsIsAnAllocationFailure) {
  // 2^61 voxels of 24 bytes: a byte count that would wrap must not become a short block.
  Image3d<Vector3d<double>> img;
  // 2^61 * 24 equals 3 * 2^64, which is 0 in 64-bit arithmetic. An unchecked multiplication would
  // therefore request no memory at all and appear to succeed.
  EXPECT_THROW(img.MakeRoom(size_t(1) << 21, size_t(1) << 20, size_t(1) << 20), std::bad_alloc);
  EXPECT_TRUE(img.IsEmpty());
}

TEST(Image3dMakeRoom, VectorFormMatchesThreeSizes) {
  Image3d<int> img;
  img.MakeRoom(Vector3d<size_t>(2, 5, 7));
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(2, 5, 7));
  EXPECT_EQ(img.GetImageSize(), 70u);
  EXPECT_EQ(img.GetSliceSize(), 10u);
}

// ---- geometry --------------------------------------------------------------------------------

TEST(Image3dGeometry, IndexAndCoordinateConversions) {
  Image3d<float> img;
  img.MakeRoom(4, 3, 2);
  EXPECT_EQ(img.GetIndex(1, 2, 1), 21u);
  EXPECT_EQ(img.GetIndex(Vector3d<size_t>(1, 2, 1)), 21u);
  EXPECT_EQ(img.GetPos(21), Vector3d<size_t>(1, 2, 1));
  EXPECT_EQ(img.GetX(23), 3u);
  EXPECT_EQ(img.GetY(23), 2u);
  EXPECT_EQ(img.GetZ(23), 1u);
  // Index 24 is one past the last voxel, and 24 / 12 voxels per slice gives 2. The conversion does
  // no range check, so callers must pass valid indices.
  EXPECT_EQ(img.GetZ(24), 2u);  // not reduced modulo the slice count
  // An x beyond the width runs on into the next row instead of being rejected: 4 + 4 * (1 + 3) and
  // 0 + 4 * (2 + 3) are both 20. Include is the call that tests bounds.
  EXPECT_EQ(img.GetIndex(4, 1, 1), img.GetIndex(0, 2, 1));
  EXPECT_EQ(img.GetWidth(), 4u);
  EXPECT_EQ(img.GetHeight(), 3u);
  EXPECT_EQ(img.GetNumSlices(), 2u);
  EXPECT_EQ(img.GetSizeX(), 4u);
  EXPECT_EQ(img.GetSizeY(), 3u);
  EXPECT_EQ(img.GetSizeZ(), 2u);
}

// Positions are signed so that neighbours computed left of or above the first voxel can be passed
// directly. Each axis is tried just below and just above its range, plus the two extreme corners
// that are inside.
TEST(Image3dGeometry, IncludeTestsSignedPositions) {
  Image3d<float> img;
  img.MakeRoom(4, 3, 2);
  const struct {
    int x, y, z;
    bool inside;
  } cases[] = {{-1, 0, 0, false}, {0, -1, 0, false}, {0, 0, -1, false}, {3, 2, 1, true},
               {4, 0, 0, false},  {0, 3, 0, false},  {0, 0, 2, false},  {0, 0, 0, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(img.Include(c.x, c.y, c.z), c.inside) << c.x << ',' << c.y << ',' << c.z;
    EXPECT_EQ(img.Include(Vector3d<int>(c.x, c.y, c.z)), c.inside);
  }
  Image3d<float> flat;
  // With a height of zero no position is inside, not even y = 0, although the width and slice
  // count are positive.
  flat.MakeRoom(5, 0, 3);
  for (int y = -1; y < 3; ++y) EXPECT_FALSE(flat.Include(0, y, 0));
}

TEST(Image3dStorage, BoolImagesStoreOneBytePerVoxel) {
  Image3d<bool> img;
  img.MakeRoom(5, 1, 1);
  // Callers get a genuine bool pointer that they can write through and offset. A bit-packed
  // container such as std::vector<bool> could not provide one.
  bool* p = img.GetFirstVoxelAddr();
  static_assert(sizeof(*p) == 1, "one byte per voxel");
  p[3] = true;
  EXPECT_TRUE(img.GetVoxel(3));
  EXPECT_FALSE(img.GetVoxel(2));
  EXPECT_EQ(img.GetVoxelAddr(3), p + 3);
  img.Clear();
  EXPECT_FALSE(img.GetVoxel(3));
}

// ---- metadata --------------------------------------------------------------------------------

TEST(Image3dMetadata, SettersReplaceWholeValues) {
  Image3d<unsigned char> img;
  // The reference is taken before the setter runs and must show the new value afterwards, so the
  // getter exposes the live member and the setter updates it in place.
  const Vector3d<float>& offset_ref = img.GetOffset();
  img.SetOffset(Vector3d<float>(-1.5f, 0, 2.25f));
  EXPECT_EQ(offset_ref, Vector3d<float>(-1.5f, 0, 2.25f));

  img.SetDescription(TwoEntries());
  ASSERT_EQ(img.GetDescription().size(), 2u);
  EXPECT_EQ(img.GetDescription().begin()->first, "a");
  // Handing the image its own description must not lose entries. If the argument refers to the
  // stored map, clearing that map before copying would leave it empty.
  img.SetDescription(img.GetDescription());
  EXPECT_EQ(img.GetDescription().size(), 2u);
  img.SetDescription({});
  EXPECT_TRUE(img.GetDescription().empty());

  img.SetResolution(Resolution(1, 2, 3));
  EXPECT_TRUE(img.GetResolution().IsDefined());
  Resolution undef(1, 2, 3);
  // Zeroing x makes the whole resolution undefined, and the image then reports the default (10,
  // 10, 10); the still positive y and z are not kept.
  undef.SetX(0);
  img.SetResolution(undef);
  EXPECT_FALSE(img.GetResolution().IsDefined());
  EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(10, 10, 10));
}

TEST(Image3dProperties, CopyImagePropertiesAcrossVoxelTypes) {
  const Vector3d<float> off(1, 2, 3);
  const Resolution res(2, 2, 1);
  Image3d<unsigned short> src(&off, &res);
  src.MakeRoom(6, 5, 4);
  src.SetDescription(TwoEntries());
  Image3d<bool> out;
  out.SetDescription({{"old", "x"}});
  // This differs from copying an image: the description is replaced, so the "old" entry
  // disappears, and source and target may have different voxel types. The target also takes over
  // the size.
  out.CopyImageProperties(src);
  EXPECT_EQ(out.GetSize(), src.GetSize());
  EXPECT_EQ(out.GetOffset(), off);
  EXPECT_EQ(out.GetResolution().GetRes(), res.GetRes());
  EXPECT_EQ(out.GetDescription(), src.GetDescription());
}

TEST(VectField3d, BehavesAsItsBase) {
  VectField3d<float> f;
  f.MakeRoom(2, 2, 2);
  f.SetVoxel(7, Vector3d<float>(1, 2, 3));
  f.SetDescription({{"k", "v"}});
  const VectField3d<float> g(f);
  EXPECT_EQ(g.GetVoxel(7), Vector3d<float>(1, 2, 3));
  EXPECT_TRUE(g.GetDescription().empty());
  VectField3d<float> h;
  h = f;
  EXPECT_EQ(h.GetVoxel(7), Vector3d<float>(1, 2, 3));
  EXPECT_EQ(h.ConsistentVoxelType(), IMG_VECTOR3D_FLOAT);
  // Deleting through a base pointer is undefined behaviour unless the base destructor is virtual,
  // so this must stay valid for code that holds fields as plain images.
  const Image3d<Vector3d<double>>* base = new VectField3d<double>();
  delete base;  // virtual destructor
}

// ---- link test -------------------------------------------------------------------------------

template <class T>
void KeepImageMembers() {
  using I = Image3d<T>;
  // Taking a member's address requires its definition to exist, so a member left out of an
  // instantiation shows up as a link error. The casts select one overload where a name has
  // several, since the address alone would be ambiguous.
  ormo_test::KeepAddresses(
      static_cast<void (I::*)(size_t, size_t, size_t)>(&I::MakeRoom),
      static_cast<void (I::*)(const Vector3d<size_t>&)>(&I::MakeRoom), &I::Clear, &I::DisposeData,
      &I::IsEmpty, &I::ConsistentVoxelType, &I::TestConsistency, &I::CopyFromVOI,
      static_cast<I& (I::*)(const I&)>(&I::operator=), &I::template CopyImageProperties<T>);
}

TEST(Image3dLink, EveryMemberOfEveryInstance) {
// The voxel type list is a macro that applies its argument to each type, so a type added to the
// list is covered here without further edits. The macro supplies its own semicolon because the
// list is expanded as a run of statements.
#define ORMO_KEEP_(T) KeepImageMembers<T>();
  ORMO_ALL_VOXEL_TYPES(ORMO_KEEP_)
#undef ORMO_KEEP_
  ormo_test::KeepAddresses(
      static_cast<VectField3d<float>& (VectField3d<float>::*)(const VectField3d<float>&)>(
          &VectField3d<float>::operator=),
      static_cast<VectField3d<double>& (VectField3d<double>::*)(const VectField3d<double>&)>(
          &VectField3d<double>::operator=));
}
