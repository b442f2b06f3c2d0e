// Mirror padding and intensity remapping.
#include <random>

#include "geometry/mirror.h"
#include "in_place_test_util.h"
#include "test_util.h"

using namespace ormo;

namespace {

// Voxel i holds i + 1, so within the range of T each voxel has its own value and a voxel taken
// from the wrong place shows up. The 5 x 7 x 3 volume runs from 1 to 105.
template <class T>
Image3d<T> Numbered(size_t x, size_t y, size_t z) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<T>(i + 1));
  return img;
}

// Reflection about the edge voxel's centre, as numpy.pad(mode="reflect") defines it.
size_t Reflect(long o, long n) {
  // The padded image starts one voxel earlier, so output o lies at input o - 1. The index is
  // signed because that can be -1. With n = 5, o = 0 gives -1 and then 1, while o = 6 gives 5 and
  // then 2 * 4 - 5 = 3. It needs n >= 2: with n = 1 the result would be -1, which wraps in the
  // cast.
  long i = o - 1;
  if (i < 0) i = -i;
  if (i > n - 1) i = 2 * (n - 1) - i;
  return static_cast<size_t>(i);
}

}  // namespace

TEST(Mirror, RowBecomesReflected) {
  Image3d<unsigned char> in;
  in.MakeRoom(3, 2, 1);
  const unsigned char row[] = {10, 20, 30};
  // Both rows are equal, so the checked row depends on the reflection along x alone.
  for (size_t x = 0; x < 3; ++x) in.SetVoxel(x, 0, 0, row[x]);
  Image3d<unsigned char> out;
  Mirror(in, out);
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(5, 4, 1));
  const unsigned char expected[] = {20, 10, 20, 30, 20};
  for (size_t x = 0; x < 5; ++x) EXPECT_EQ(out.GetVoxel(x, 1, 0), expected[x]);
}

TEST(Mirror, EqualsReflectPaddingOnRandomVolumes) {
  struct Case {
    size_t x, y, z;
  };
  // Two voxels is the smallest extent that can be reflected. The cases of depth 1 cover the rule
  // that a single slice gets no padding along z.
  for (const Case c : {Case{5, 7, 3}, Case{2, 2, 2}, Case{4, 4, 4}, Case{3, 3, 1}, Case{6, 2, 1}}) {
    const auto in = Numbered<float>(c.x, c.y, c.z);
    Image3d<float> out;
    Mirror(in, out);
    const bool is3d = c.z >= 2;
    ASSERT_EQ(out.GetSize(), Vector3d<size_t>(c.x + 2, c.y + 2, is3d ? c.z + 2 : c.z));
    for (size_t z = 0; z < out.GetSizeZ(); ++z)
      for (size_t y = 0; y < out.GetSizeY(); ++y)
        for (size_t x = 0; x < out.GetSizeX(); ++x) {
          const size_t sz = is3d ? Reflect(long(z), long(c.z)) : z;
          ASSERT_EQ(out.GetVoxel(x, y, z),
                    in.GetVoxel(Reflect(long(x), long(c.x)), Reflect(long(y), long(c.y)), sz))
              << c.x << 'x' << c.y << 'x' << c.z << " at " << x << ',' << y << ',' << z;
        }
  }
}

TEST(Mirror, TwoSliceInputIsThreeDimensional) {
  const auto in = Numbered<unsigned short>(2, 2, 2);
  Image3d<unsigned short> out;
  Mirror(in, out);
  ASSERT_EQ(out.GetSizeZ(), 4u);
  // With n = 2 each border slice repeats the far one: output 0 takes input 1, and output 3 lies at
  // 2, which folds back to 0. Output (1, 1) is input (0, 0) in the plane.
  const size_t from[] = {1, 0, 1, 0};
  for (size_t z = 0; z < 4; ++z) EXPECT_EQ(out.GetVoxel(1, 1, z), in.GetVoxel(0, 0, from[z]));
}

TEST(Mirror, OffsetMovesOutByOneVoxel) {
  const Resolution res(2, 2, 2);
  Image3d<double> in(nullptr, &res);
  in.MakeRoom(3, 3, 3);
  Image3d<double> out;
  // The output's own description has to survive the call, while its offset and resolution are
  // replaced.
  out.SetDescription({{"kept", "yes"}});
  Mirror(in, out);
  // A resolution of 2 makes a voxel 0.5 wide, and the added border moves the origin out by that
  // much.
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(-0.5f, -0.5f, -0.5f));
  EXPECT_EQ(out.GetResolution().GetRes(), res.GetRes());
  EXPECT_EQ(out.GetDescription().size(), 1u);

  const Vector3d<float> off(1, 1, 1);
  Image3d<bool> flat(&off);  // undefined resolution: 0.1 micron per voxel, no z padding
  flat.MakeRoom(3, 3, 1);
  Image3d<bool> fout;
  Mirror(flat, fout);
  EXPECT_FLOAT_EQ(fout.GetOffset().x, 0.9f);
  EXPECT_FLOAT_EQ(fout.GetOffset().y, 0.9f);
  // A single slice is not padded along z, so its z offset stays.
  EXPECT_EQ(fout.GetOffset().z, 1.0f);
}

TEST(Mirror, RefusesImagesTooSmallToReflect) {
  Image3d<float> out;
  // Each size breaks one axis. A depth of 0 is refused with the same message as a width or height
  // of 1.
  for (const auto& s : {Vector3d<size_t>(1, 5, 5), Vector3d<size_t>(5, 1, 5), Vector3d<size_t>(5, 5, 0)}) {
    Image3d<float> in;
    in.MakeRoom(s);
    ORMO_EXPECT_THROW_MSG(Mirror(in, out), InternalException,
                          "Mirror: The image must be at least 2 voxels wide and high.");
  }
  // The refusals come before the output is given any room.
  EXPECT_TRUE(out.IsEmpty());
}

TEST(RemapIntensities, AppliesTheTableOnceToEveryVoxel) {
  Image3d<int> img;
  img.MakeRoom(3, 2, 1);
  const int values[] = {1, 2, 2, 1, 0, 2};
  for (size_t i = 0; i < 6; ++i) img.SetVoxel(i, values[i]);
  // The table swaps 1 and 2, so applying it twice to a voxel would bring the old value back and
  // fail the comparison.
  std::vector<int> swap = {0, 2, 1};
  RemapIntensities(img, swap);
  const int expected[] = {2, 1, 1, 2, 0, 1};  // no cascading through the table
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(img.GetVoxel(i), expected[i]);

  Image3d<unsigned char> u;
  u.MakeRoom(4, 4, 4);
  for (size_t i = 0; i < u.GetImageSize(); ++i) u.SetVoxel(i, static_cast<unsigned char>(i));
  std::vector<unsigned char> identity(256);
  for (size_t i = 0; i < 256; ++i) identity[i] = static_cast<unsigned char>(i);
  RemapIntensities(u, identity);
  for (size_t i = 0; i < u.GetImageSize(); ++i) EXPECT_EQ(u.GetVoxel(i), i);
}

TEST(RemapIntensities, RefusesValuesWithoutEntryBeforeChangingAnything) {
  Image3d<size_t> img;
  img.MakeRoom(2, 1, 1);
  img.SetVoxel(0, 1);
  img.SetVoxel(1, 5);
  // Three entries cover the values 0 to 2. Voxel 0 has an entry and would become 9 if voxels were
  // written before the whole image was checked.
  std::vector<size_t> lut = {0, 9, 9};
  ORMO_EXPECT_THROW_MSG(RemapIntensities(img, lut), InternalException,
                        "RemapIntensities: The look-up table has no entry for the value 5.");
  EXPECT_EQ(img.GetVoxel(0), 1u);
  Image3d<int> neg;
  neg.MakeRoom(1, 1, 1);
  neg.SetVoxel(0, -1);
  std::vector<int> l2 = {0, 1};
  ORMO_EXPECT_THROW_MSG(RemapIntensities(neg, l2), InternalException,
                        "RemapIntensities: The image holds negative values.");
}

TEST(MirrorLink, EveryExportedInstance) {
  // Taking an address makes the program need that instance's definition, so one that is defined
  // nowhere fails the link.
  ormo_test::KeepAddresses(&Mirror<unsigned char>, &Mirror<unsigned short>, &Mirror<float>,
                           &Mirror<double>, &Mirror<bool>, &RemapIntensities<unsigned char>,
                           &RemapIntensities<unsigned short>, &RemapIntensities<int>,
                           &RemapIntensities<size_t>);
}

TEST(MirrorContract, InPlaceCallEqualsOutOfPlaceCall) {
  // Mirror enlarges its output, here from 7 x 6 x 5 to 9 x 8 x 7, so an in-place call must not
  // lose input voxels when the image is resized.
  auto img = ormo_test::RandomImage<float>(7, 6, 5, 55);
  ormo_test::GiveProperties(img);
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) { Mirror(in, out); },
                                       "Mirror");
}
