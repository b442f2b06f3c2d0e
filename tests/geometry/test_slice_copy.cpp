// Slice and sub-image copies.
#include "geometry/slice_copy.h"
#include "test_util.h"

using namespace ormo;

namespace {

// Voxel i holds i + 1, so a copied voxel can be told from its neighbours and from one that is
// still 0.
template <class T>
Image3d<T> Numbered(size_t x, size_t y, size_t z, const Vector3d<float>* off = nullptr,
                    const Resolution* res = nullptr) {
  Image3d<T> img(off, res);
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<T>(i + 1));
  return img;
}

}  // namespace

TEST(CopySlice, FillsSlicesFromZOn) {
  auto volume = Numbered<unsigned short>(3, 2, 10);
  const auto slice = Numbered<unsigned short>(3, 2, 1);
  CopySlice(slice, volume, 9);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(volume.GetVoxel(i % 3, i / 3, 9), i + 1);
  const auto stack = Numbered<unsigned short>(3, 2, 3);
  // Three slices starting at 2 take z = 2, 3 and 4, so slice 5 must keep its first value, 5 * 6 +
  // 1 = 31.
  CopySlice(stack, volume, 2);
  for (size_t z = 2; z < 5; ++z)
    EXPECT_EQ(volume.GetVoxel(0, 0, z), stack.GetVoxel(0, 0, z - 2));
  EXPECT_EQ(volume.GetVoxel(0, 0, 5), 31u);  // untouched
}

TEST(CopySlice, Refusals) {
  auto volume = Numbered<float>(3, 2, 10);
  const auto slice = Numbered<float>(3, 2, 1);
  ORMO_EXPECT_THROW_MSG(CopySlice(slice, volume, 10), InternalException,
                        "CopySlice: trying to copy slice out-of-bounds: 1 + 10 > 10");
  // The largest size_t plus 1 wraps to 0, so a plain sum would look in bounds; the call must still
  // be refused, with the start named unwrapped.
  ORMO_EXPECT_THROW_MSG(CopySlice(slice, volume, size_t(-1)), InternalException,
                        "CopySlice: trying to copy slice out-of-bounds: 1 + 18446744073709551615 > 10");
  const auto wide = Numbered<float>(4, 2, 1);
  ORMO_EXPECT_THROW_MSG(CopySlice(wide, volume, 0), InternalException,
                        "CopySlice: slice must have the same xy size as 3d image");
}

TEST(CopyToImage, SmallerSourceLandsInTheCorner) {
  const auto src = Numbered<unsigned char>(2, 2, 2);
  Image3d<unsigned char> dst;
  dst.MakeRoom(4, 4, 4);
  CopyToImage(src, dst);
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 4; ++x) {
        const unsigned char want = (x < 2 && y < 2 && z < 2) ? src.GetVoxel(x, y, z) : 0;
        EXPECT_EQ(dst.GetVoxel(x, y, z), want);
      }
}

TEST(CopyToImage, FinerDestinationRepeatsSourceVoxels) {
  // Resolution counts voxels per unit length, so doubling it puts two destination voxels on each
  // source voxel along an axis: x = 2 and 3 both read source x = 1.
  const Resolution r1(1, 1, 1), r2(2, 2, 2);
  const auto src = Numbered<int>(2, 2, 2, nullptr, &r1);
  Image3d<int> dst(nullptr, &r2);
  dst.MakeRoom(4, 4, 4);
  CopyToImage(src, dst);
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 4; ++x) EXPECT_EQ(dst.GetVoxel(x, y, z), src.GetVoxel(x / 2, y / 2, z / 2));
}

TEST(CopyToImage, OffsetsAlignByTruncation) {
  const Resolution r(1, 1, 1);
  // At one voxel per unit the offset 2.7 truncates to voxel 2, so the values 1 and 2 land at x = 2
  // and 3; rounding would put them at 3 and 4.
  const Vector3d<float> off(2.7f, 0, 0);
  const auto src = Numbered<size_t>(2, 1, 1, &off, &r);
  Image3d<size_t> dst(nullptr, &r);
  dst.MakeRoom(6, 1, 1);
  CopyToImage(src, dst);
  const size_t expected[] = {0, 0, 1, 2, 0, 0};
  for (size_t x = 0; x < 6; ++x) EXPECT_EQ(dst.GetVoxel(x), expected[x]) << x;
}

TEST(CopyToImage, FlatSourceFillsTheFirstSliceOfAThickerGrid) {
  // At half a voxel per unit the destination slice is 2 units deep and the source only 1, yet the
  // slice must be filled. Voxel (1, 1, 0) has index 3 and so the value 4.
  const Resolution rs(1, 1, 1), rd(1, 1, 0.5f);
  const auto src = Numbered<float>(2, 2, 1, nullptr, &rs);
  Image3d<float> dst(nullptr, &rd);
  dst.MakeRoom(2, 2, 1);
  CopyToImage(src, dst);
  EXPECT_EQ(dst.GetVoxel(1, 1, 0), 4);
}

TEST(CopyToImage, DisjointImagesLeaveTheDestinationAlone) {
  const Resolution r(1, 1, 1);
  // Sources far away put the first or last destination voxel outside the int range.
  const Vector3d<float> far_x(10, 0, 0), before_z(0, 0, -5), beyond_int_x(1e10f, 0, 0),
      beyond_int_z(0, 0, 1e10f), before_int_y(0, -1e10f, 0);
  Image3d<unsigned short> dst(nullptr, &r);
  dst.MakeRoom(3, 3, 3);
  // One destination serves all the offsets, so a stray write in one round would also show in the
  // rounds after it.
  for (const auto* off : {&far_x, &before_z, &beyond_int_x, &beyond_int_z, &before_int_y}) {
    const auto src = Numbered<unsigned short>(3, 3, 3, off, &r);
    CopyToImage(src, dst);
    for (auto v : dst) EXPECT_EQ(v, 0);
  }
}

TEST(CopyToImage, LongAxesNeverReadPastTheSource) {
  // Accumulated float positions may drift; the reads must stay inside the source.
  const Resolution rs(3, 1, 1), rd(7, 1, 1);
  // The source spans 3001 / 3 = 1000.33 units and the destination 7003 / 7 = 1000.43, so the
  // destination ends just past the source. Its last voxel starts at 7002 / 7 * 3 = 3000.86, inside
  // the last source voxel, 3000.
  const auto src = Numbered<RGB_generic<unsigned char>>(3001, 1, 1, nullptr, &rs);
  Image3d<RGB_generic<unsigned char>> dst(nullptr, &rd);
  dst.MakeRoom(7003, 1, 1);
  CopyToImage(src, dst);
  EXPECT_EQ(dst.GetVoxel(0), src.GetVoxel(0));
}

TEST(GetResampledSubimage, CopiesOrRepeatsTheVOI) {
  const Resolution r(2, 2, 2);
  const Vector3d<float> off(100, 100, 100);
  const auto in = Numbered<unsigned char>(8, 6, 4, &off, &r);
  const VOI<T_pair<int, size_t>> voi(4, 1, 1, 3, 2, 2);
  Image3d<unsigned char> same;
  GetResampledSubimage(in, same, voi, Vector3d<size_t>(3, 2, 2));
  // The new offset is the VOI start divided by the resolution, 4 / 2 = 2 and 1 / 2 = 0.5; the
  // input's own offset of 100 is not added.
  EXPECT_EQ(same.GetOffset(), Vector3d<float>(2, 0.5f, 0.5f));
  EXPECT_EQ(same.GetResolution().GetRes(), r.GetRes());
  for (size_t z = 0; z < 2; ++z)
    for (size_t y = 0; y < 2; ++y)
      for (size_t x = 0; x < 3; ++x) EXPECT_EQ(same.GetVoxel(x, y, z), in.GetVoxel(4 + x, 1 + y, 1 + z));

  Image3d<unsigned char> twice;
  GetResampledSubimage(in, twice, voi, Vector3d<size_t>(6, 4, 4));
  EXPECT_EQ(twice.GetResolution().GetRes(), Vector3d<float>(4, 4, 4));
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 6; ++x)
        EXPECT_EQ(twice.GetVoxel(x, y, z), in.GetVoxel(4 + x / 2, 1 + y / 2, 1 + z / 2));
}

TEST(GetResampledSubimage, RefusesAVOIOutsideTheInput) {
  const auto in = Numbered<RGB_generic<unsigned char>>(4, 4, 4);
  Image3d<RGB_generic<unsigned char>> out;
  // The boxes fail in turn for starting below 0, for ending at 3 + 2 = 5 on an axis of 4, and for
  // having no width.
  const VOI<T_pair<int, size_t>> bad[] = {{-1, 0, 0, 2, 2, 2}, {3, 0, 0, 2, 2, 2}, {0, 0, 0, 0, 2, 2}};
  for (const auto& v : bad)
    ORMO_EXPECT_THROW_MSG(GetResampledSubimage(in, out, v, Vector3d<size_t>(2, 2, 2)),
                          InternalException, "GetResampledSubimage: VOI is not inside the input image.");
  EXPECT_TRUE(out.IsEmpty());
}

TEST(SliceCopyLink, EveryExportedInstance) {
  using C8 = RGB_generic<unsigned char>;
  using C16 = RGB_generic<unsigned short>;
  // Taking the address of each instance makes the link fail if the library does not provide it.
  ormo_test::KeepAddresses(
      &CopySlice<unsigned char>, &CopySlice<unsigned short>, &CopySlice<float>, &CopySlice<C8>,
      &CopySlice<C16>, &CopySlice<bool>, &CopyToImage<unsigned char>, &CopyToImage<unsigned short>,
      &CopyToImage<int>, &CopyToImage<float>, &CopyToImage<C8>, &CopyToImage<C16>,
      &CopyToImage<size_t>, &GetResampledSubimage<unsigned char>, &GetResampledSubimage<C8>);
}
