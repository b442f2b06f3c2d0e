// Nearest-neighbour resizing and resampling, resampling to a resolution, Lanczos resampling.
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "geometry/resample.h"
#include "geometry/slice_copy.h"
#include "in_place_test_util.h"
#include "kernel_test_util.h"
#include "lanczos_reference.h"
#include "reference_compare_util.h"
#include "sanitizer.h"
#include "test_util.h"

using namespace ormo;

namespace {

// Voxel i holds i % 251, so the value equals the linear index as long as the image has at most 251
// voxels. The modulus keeps values within unsigned char. The images built here are that small (the
// largest is 5 x 7 x 3 = 105 voxels), so each value is unique and a copy from the wrong source
// voxel shows up.
template <class T>
Image3d<T> Ramp(size_t x, size_t y, size_t z) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<T>(i % 251));
  return img;
}

}  // namespace

// ---- Resize ----------------------------------------------------------------------------------

TEST(Resize, ShrinkKeepsEveryNthVoxelFromTheFirst) {
  const auto in = Ramp<unsigned char>(4, 4, 1);
  Image3d<unsigned char> out;
  // Output index i reads input index 4 * i / 2, which is 0 and 2 on both x and y; columns and rows
  // 1 and 3 are dropped.
  Resize(in, out, Vector3d<size_t>(2, 2, 1), NEAREST_NEIGHBOUR);
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(2, 2, 1));
  EXPECT_EQ(out.GetVoxel(0, 0, 0), in.GetVoxel(0, 0, 0));
  EXPECT_EQ(out.GetVoxel(1, 0, 0), in.GetVoxel(2, 0, 0));
  EXPECT_EQ(out.GetVoxel(0, 1, 0), in.GetVoxel(0, 2, 0));
  EXPECT_EQ(out.GetVoxel(1, 1, 0), in.GetVoxel(2, 2, 0));
}

TEST(Resize, EnlargeRepeatsVoxelsInRuns) {
  const auto in = Ramp<float>(2, 1, 1);
  Image3d<float> out;
  Resize(in, out, 5, 1, 1, NEAREST_NEIGHBOUR);
  // The source index is 2 * i / 5 in integer division: 0, 2/5, 4/5, 6/5 and 8/5 give 0, 0, 0, 1,
  // 1. The runs are uneven because 5 is no multiple of 2, and the longer one comes first.
  const float expected[] = {0, 0, 0, 1, 1};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(out.GetVoxel(i), expected[i]) << i;
}

TEST(Resize, MatchesTheIndexFormulaOnAllAxes) {
  const auto in = Ramp<unsigned short>(5, 7, 3);
  Image3d<unsigned short> out;
  // One call enlarges x and z and shrinks y, so a mix-up of axes or of old and new sizes cannot
  // pass.
  Resize(in, out, 9, 4, 8, NEAREST_NEIGHBOUR);
  // The products are formed before the division, which keeps the index below the input size: for x
  // the last one is 5 * 8 / 9 = 4, for y it is 7 * 3 / 4 = 5, so input row 6 is never read.
  for (size_t k = 0; k < 8; ++k)
    for (size_t j = 0; j < 4; ++j)
      for (size_t i = 0; i < 9; ++i)
        ASSERT_EQ(out.GetVoxel(i, j, k), in.GetVoxel(5 * i / 9, 7 * j / 4, 3 * k / 8));
}

TEST(Resize, KeepsOutputMetadataAndHandlesColourAndBool) {
  Image3d<RGB_generic<unsigned char>> in;
  in.MakeRoom(2, 2, 1);
  // Linear index 3 is the last voxel (1, 1, 0) of the 2 x 2 slice. Output voxel (3, 3, 0) reads
  // it, as 2 * 3 / 4 = 1 on both axes.
  in.SetVoxel(3, RGB_generic<unsigned char>(1, 2, 3));
  const Vector3d<float> off(5, 5, 5);
  const Resolution res(3, 3, 3);
  Image3d<RGB_generic<unsigned char>> out(&off, &res);
  out.SetDescription({{"k", "v"}});
  Resize(in, out, 4, 4, 1, NEAREST_NEIGHBOUR);
  EXPECT_EQ(out.GetVoxel(3, 3, 0), RGB_generic<unsigned char>(1, 2, 3));
  // Resize changes only size and voxels: the offset, resolution and description given to the
  // output beforehand must survive. Resample differs here, since it sets the offset and, where the
  // input's is defined, the resolution.
  EXPECT_EQ(out.GetOffset(), off);
  EXPECT_EQ(out.GetResolution().GetRes(), res.GetRes());
  EXPECT_EQ(out.GetDescription().size(), 1u);

  Image3d<bool> b, bo;
  b.MakeRoom(2, 1, 1);
  b.SetVoxel(1, true);
  Resize(b, bo, Vector3d<size_t>(4, 1, 1), NEAREST_NEIGHBOUR);
  // Output 1 reads 2 * 1 / 4 = 0 and output 2 reads 2 * 2 / 4 = 1, so the step from false to true
  // lies exactly between these two voxels.
  EXPECT_FALSE(bo.GetVoxel(1));
  EXPECT_TRUE(bo.GetVoxel(2));
}

TEST(Resize, ZeroRequestedSizeWritesNothing) {
  const auto in = Ramp<unsigned char>(3, 3, 3);
  Image3d<unsigned char> out;
  // A zero on one axis is no error. The output still takes the requested size, including the
  // non-zero axes, and simply has no voxels.
  Resize(in, out, 3, 0, 3, NEAREST_NEIGHBOUR);
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(3, 0, 3));
  EXPECT_TRUE(out.IsEmpty());
}

TEST(Resize, Refusals) {
  const auto in = Ramp<unsigned char>(3, 3, 3);
  Image3d<unsigned char> out;
  // The output starts with a size that no call below requests, so the check for an untouched image
  // can tell a refusal made before resizing from one made after it.
  out.MakeRoom(1, 1, 1);
  ORMO_EXPECT_THROW_MSG(Resize(in, out, 2, 2, 2, LANCZOS), InternalException,
                        "Resize: Only nearest neighbour algorithm implemented");
  // The value 1 stands for neither of the two named modes. The expected text begins with Resize
  // although Resample is called, so changing the wording there breaks this expectation as well.
  ORMO_EXPECT_THROW_MSG(Resample(in, out, 2, 2, 2, static_cast<SamplingMode>(1)),
                        InternalException, "Resize: Only nearest neighbour algorithm implemented");
  ORMO_EXPECT_THROW_MSG(ResizeInMicrons(in, out, Vector3d<float>(1, 1, 1), LANCZOS),
                        InternalException, "Resize: Only nearest neighbour algorithm implemented");
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(1, 1, 1));  // untouched
  const Image3d<unsigned char> empty;
  ORMO_EXPECT_THROW_MSG(Resize(empty, out, 2, 2, 2, NEAREST_NEIGHBOUR), InternalException,
                        "Resize: The input image has no voxels.");
  // A negative length has no counterpart in the unsigned sizes, so it must be refused before the
  // conversion to voxels.
  ORMO_EXPECT_THROW_MSG(ResizeInMicrons(in, out, Vector3d<float>(-1, 1, 1), NEAREST_NEIGHBOUR),
                        InternalException, "ResizeInMicrons: The requested size is negative.");
}

TEST(Resize, SameImageAsInputAndOutput) {
  auto img = Ramp<unsigned char>(4, 1, 1);
  // The output needs twice the voxels of the input it replaces, so the old voxels must stay
  // readable until the new ones are complete. The source index is 4 * i / 8, which repeats each
  // voxel twice.
  Resize(img, img, 8, 1, 1, NEAREST_NEIGHBOUR);
  const unsigned char expected[] = {0, 0, 1, 1, 2, 2, 3, 3};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(img.GetVoxel(i), expected[i]);
}

// ---- Resample and friends --------------------------------------------------------------------

TEST(Resample, KeepsTheExtentInMicrons) {
  const Vector3d<float> off(1, 2, 3);
  const Resolution res(2, 2, 2);
  Image3d<unsigned char> in(&off, &res);
  in.MakeRoom(10, 10, 10);
  Image3d<unsigned char> out;
  Resample(in, out, 5, 5, 5, NEAREST_NEIGHBOUR);
  // Resolution counts voxels per micron: 10 voxels at 2 per micron cover 5 microns, and 5 voxels
  // cover the same 5 microns only at 1 per micron.
  EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(1, 1, 1));
  EXPECT_TRUE(out.GetResolution().IsDefined());
  EXPECT_EQ(out.GetOffset(), off);

  // Without a defined input resolution no extent can be kept. The output then retains its own
  // resolution of 7, while the offset is still taken from the input.
  Image3d<unsigned char> undef_in(&off);
  undef_in.MakeRoom(4, 4, 4);
  const Resolution kept(7, 7, 7);
  Image3d<unsigned char> out2(nullptr, &kept);
  Resample(undef_in, out2, Vector3d<size_t>(2, 2, 2), NEAREST_NEIGHBOUR);
  EXPECT_EQ(out2.GetResolution().GetRes(), kept.GetRes());
  EXPECT_EQ(out2.GetOffset(), off);

  // With one image in both roles, the new resolution has to come from the size before the resize:
  // 2 * 5 / 10 = 1. Reading the size afterwards would give 2 * 5 / 5 = 2.
  Image3d<unsigned char> same(&off, &res);
  same.MakeRoom(10, 10, 10);
  Resample(same, same, 5, 5, 5, NEAREST_NEIGHBOUR);
  EXPECT_EQ(same.GetResolution().GetRes(), Vector3d<float>(1, 1, 1));
  EXPECT_EQ(same.GetOffset(), off);
}

TEST(ResizeInMicrons, ConvertsWithTheInputResolution) {
  const Resolution res(2, 2, 1);
  Image3d<unsigned char> in(nullptr, &res);
  in.MakeRoom(30, 30, 5);
  Image3d<unsigned char> out;
  ResizeInMicrons(in, out, Vector3d<float>(10.7f, 5, 3), NEAREST_NEIGHBOUR);
  // Microns times voxels per micron: 10.7 * 2 = 21.4 becomes 21, 5 * 2 = 10 and 3 * 1 = 3. The
  // value 21.4 gives 21 whether it is truncated or rounded, so this test does not settle which of
  // the two applies.
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(21, 10, 3));
}

TEST(ResampleToDesiredResolution, NearestNeighbourRoundsTheSize) {
  const Resolution one(1, 1, 1);
  Image3d<unsigned char> img(nullptr, &one);
  img.MakeRoom(100, 3, 1);
  img.SetDescription({{"a", "b"}});
  ResampleToDesiredResolution(img, Resolution(0.333f, 0.5f, 1), NEAREST_NEIGHBOUR);
  // The size is rounded, not truncated: 100 * 0.333 = 33.3 gives 33 and 3 * 0.5 = 1.5 gives 2.
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(33, 2, 1));
  // The stored resolution follows from the rounded size, not from the request: 33 / 100 = 0.33 and
  // 2 / 3. That way the image covers the same microns as before.
  EXPECT_FLOAT_EQ(img.GetResolution().GetX(), 0.33f);
  EXPECT_FLOAT_EQ(img.GetResolution().GetY(), 2.0f / 3.0f);
  ASSERT_EQ(img.GetDescription().size(), 1u);
}

TEST(ResampleToDesiredResolution, RefusesSizesOutsideTheSizeRangeAndKeepsTheImage) {
  struct Case {
    Resolution res;
    const char* message;
  };
  const Case cases[] = {
      {Resolution(1e30f, 1, 1), "Image3d::MakeRoom: Size overflow."},
      {Resolution(1, std::nanf(""), 1),
       "ResampleToDesiredResolution: The resolutions must be positive."},
      {Resolution(1, 1, -50), "ResampleToDesiredResolution: The resolutions must be positive."},
  };
  // The function works on the image in place, so each refusal must come before anything is
  // altered. NaN needs care because every ordered comparison with it is false, so a plain test for
  // values <= 0 would let it through.
  for (const auto& c : cases) {
    auto img = Ramp<unsigned char>(2, 2, 2);
    img.SetDescription({{"a", "b"}});
    ORMO_EXPECT_THROW_MSG(ResampleToDesiredResolution(img, c.res, NEAREST_NEIGHBOUR),
                          InternalException, c.message);
    EXPECT_EQ(img.GetSize(), Vector3d<size_t>(2, 2, 2));
    // The ramp stored 7 at index 7, so the old voxels are checked as well as the old size.
    EXPECT_EQ(img.GetVoxel(7), 7);
  }
  auto img = Ramp<unsigned char>(2, 2, 2);
  // The same request in Lanczos mode meets a different limit with its own message, since its
  // passes hold the axis sizes as int.
  ORMO_EXPECT_THROW_MSG(ResampleToDesiredResolution(img, Resolution(1e30f, 1, 1), LANCZOS),
                        InternalException,
                        "lanczos_resample: Sizes must stay below 2^31 voxels per axis.");
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(2, 2, 2));
}

TEST(ResampleToDesiredResolution, UndefinedResolutionsCountAsTen) {
  Image3d<unsigned short> img;
  img.MakeRoom(10, 10, 10);
  // The image has no resolution of its own and is taken as 10 voxels per micron, so going to 5
  // halves each axis from 10 to 5 voxels. The result then carries a defined resolution.
  ResampleToDesiredResolution(img, Resolution(5, 5, 5), NEAREST_NEIGHBOUR);
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(5, 5, 5));
  EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(5, 5, 5));
  EXPECT_TRUE(img.GetResolution().IsDefined());

  const Resolution five(5, 5, 5);
  Image3d<float> f(nullptr, &five);
  f.MakeRoom(5, 5, 5);
  // Here the requested resolution is the undefined one and counts as 10: 5 voxels at 5 per micron
  // become 5 * 10 / 5 = 10.
  ResampleToDesiredResolution(f, Resolution(), NEAREST_NEIGHBOUR);
  EXPECT_EQ(f.GetSize(), Vector3d<size_t>(10, 10, 10));
}

TEST(ResampleToDesiredResolution, LanczosTakesTheRequestedResolution) {
  const Resolution one(1, 1, 1);
  Image3d<float> img(nullptr, &one);
  img.MakeRoom(10, 10, 3);
  for (auto& v : img) v = 7;
  img.SetDescription({{"x", "y"}});
  // All sizes come out whole (10 * 0.5 = 5 and 3 * 1 = 3), so the requested resolution also
  // matches the extent exactly.
  ResampleToDesiredResolution(img, Resolution(0.5f, 0.5f, 1), LANCZOS);
  EXPECT_EQ(img.GetSize(), Vector3d<size_t>(5, 5, 3));
  EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(0.5f, 0.5f, 1));
  for (auto v : img) EXPECT_NEAR(v, 7, 1e-5);
  EXPECT_EQ(img.GetDescription().size(), 1u);
  // An unknown mode is reported by ResampleToDesiredResolution under its own name, unlike the
  // refusals passed on from Resize.
  ORMO_EXPECT_THROW_MSG(ResampleToDesiredResolution(img, one, static_cast<SamplingMode>(1)),
                        InternalException, "ResampleToDesiredResolution: Unknown sampling mode.");
}

// ---- Lanczos ---------------------------------------------------------------------------------

template <class T>
class LanczosTyped : public ::testing::Test {};
using LanczosTypes = ::testing::Types<unsigned char, unsigned short, float, bool>;
// The element types differ in how a result is stored: float keeps the interpolated value, the
// unsigned types round and clip it, and bool becomes true from one half up.
TYPED_TEST_SUITE(LanczosTyped, LanczosTypes);

TYPED_TEST(LanczosTyped, FactorOneIsTheIdentity) {
  using T = TypeParam;
  const auto in = ormo_test::RandomImage<T>(7, 5, 4, 3, 0, std::is_same_v<T, bool> ? 2.0 : 200.0);
  // A null pointer asks lanczos_resample to allocate the output. The caller then owns it, hence
  // the unique_ptr right after the call; a pointer to an existing image is reused instead.
  Image3d<T>* out = nullptr;
  lanczos_resample(&in, out, Vector3d<float>(1, 1, 1), 3);
  std::unique_ptr<Image3d<T>> owned(out);
  ASSERT_EQ(out->GetSize(), in.GetSize());
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    // At factor 1 each output voxel falls on an input voxel, where the kernel is 1 at distance 0
    // and zero at the other whole distances. In floating point those zeros are only nearly zero,
    // so float gets a tolerance while the other types must round back exactly.
    if constexpr (std::is_same_v<T, float>)
      EXPECT_NEAR(out->GetVoxel(i), in.GetVoxel(i), 1e-3) << i;
    else
      EXPECT_EQ(out->GetVoxel(i), in.GetVoxel(i)) << i;
  }
}

TYPED_TEST(LanczosTyped, ConstantImagesStayConstant) {
  using T = TypeParam;
  Image3d<T> in;
  in.MakeRoom(6, 5, 4);
  for (auto& v : in) v = static_cast<T>(1);
  Image3d<T>* out = nullptr;
  lanczos_resample(&in, out, Vector3d<float>(1.7f, 0.6f, 2.0f), 2);
  std::unique_ptr<Image3d<T>> owned(out);
  // The sizes are 6 * 1.7 = 10.2, 5 * 0.6 = 3 and 4 * 2 = 8, rounded. The values stay at 1 even at
  // the borders because the weights of each output voxel are scaled to sum to 1.
  EXPECT_EQ(out->GetSize(), Vector3d<size_t>(10, 3, 8));
  for (auto v : *out) EXPECT_NEAR(static_cast<double>(v), 1.0, 1e-5);
}

TEST(Lanczos, OutputSizesFollowTheRounding) {
  Image3d<float> in;
  in.MakeRoom(10, 3, 1);
  Image3d<float>* out = nullptr;
  lanczos_resample(&in, out, Vector3d<float>(0.5f, 0.5f, 0.4f), 3);
  std::unique_ptr<Image3d<float>> owned(out);
  // Sizes round to nearest with halves going up: 10 * 0.5 = 5, 3 * 0.5 = 1.5 gives 2, and 1 * 0.4
  // gives 0. An axis that rounds to zero yields an image without voxels, not an exception.
  EXPECT_EQ(out->GetSize(), Vector3d<size_t>(5, 2, 0));
}

TEST(Lanczos, SingleVoxelAxisRepeatsItsVoxel) {
  Image3d<unsigned short> in;
  in.MakeRoom(1, 1, 1);
  in.SetVoxel(0, 1234);
  Image3d<unsigned short>* out = nullptr;
  // With one input voxel every tap is clamped to index 0, and weights that sum to 1 reproduce its
  // value in each output voxel.
  lanczos_resample(&in, out, Vector3d<float>(3, 1, 1), 3);
  std::unique_ptr<Image3d<unsigned short>> owned(out);
  ASSERT_EQ(out->GetSize(), Vector3d<size_t>(3, 1, 1));
  for (auto v : *out) EXPECT_EQ(v, 1234);
}

TEST(Lanczos, RingingIsClippedToTheTypeRange) {
  Image3d<unsigned char> in;
  in.MakeRoom(16, 1, 1);
  // A hard step from 0 to 255 makes the negative lobes of the kernel undershoot and overshoot
  // beside the edge.
  for (size_t x = 8; x < 16; ++x) in.SetVoxel(x, 255);
  Image3d<float> fin;
  fin.MakeRoom(16, 1, 1);
  for (size_t x = 8; x < 16; ++x) fin.SetVoxel(x, 255);
  Image3d<unsigned char>* out = nullptr;
  Image3d<float>* fout = nullptr;
  lanczos_resample(&in, out, Vector3d<float>(3.3f, 1, 1), 3);
  lanczos_resample(&fin, fout, Vector3d<float>(3.3f, 1, 1), 3);
  std::unique_ptr<Image3d<unsigned char>> o1(out);
  std::unique_ptr<Image3d<float>> o2(fout);
  bool float_rings = false;
  for (size_t i = 0; i < fout->GetImageSize(); ++i) {
    const float f = fout->GetVoxel(i);
    if (f < 0 || f > 255) float_rings = true;
    // The float result serves as the unclipped reference. Clamping it to 0..255 and allowing 0.51
    // leaves room for rounding to a whole number, at most 0.5, plus a little arithmetic error.
    const double clipped = std::min(255.0, std::max(0.0, double(f)));
    EXPECT_NEAR(out->GetVoxel(i), clipped, 0.51) << i;
  }
  // Guards the test itself: if the float result stayed within 0..255, the comparison above would
  // pass without any clipping having taken place.
  EXPECT_TRUE(float_rings) << "the float result should show the overshoot the 8-bit one clips";
}

TEST(Lanczos, BoolKeepsBackgroundAndInterior) {
  Image3d<bool> in;
  in.MakeRoom(12, 12, 1);
  for (size_t y = 3; y < 9; ++y)
    for (size_t x = 3; x < 9; ++x) in.SetVoxel(x, y, 0, true);
  Image3d<bool>* out = nullptr;
  lanczos_resample(&in, out, Vector3d<float>(2, 2, 1), 3);
  std::unique_ptr<Image3d<bool>> owned(out);
  // Output 0 maps to input position 0.5 / 2 - 0.5 = -0.25, which is 3.25 voxels from the square's
  // first column 3 and so beyond the kernel's reach of 3. Output 23 maps to 11.25, just as far
  // from the last column 8.
  EXPECT_FALSE(out->GetVoxel(0, 0, 0));
  EXPECT_FALSE(out->GetVoxel(23, 23, 0));
  EXPECT_TRUE(out->GetVoxel(12, 12, 0));
  // Output 8 maps to 8.5 / 2 - 0.5 = 3.75, just inside the edge at 3, while output 12 maps to 5.75
  // in the middle of the square.
  EXPECT_TRUE(out->GetVoxel(8, 12, 0));
}

TEST(Lanczos, BoolIsTrueFromAnInterpolatedHalfUp) {
  // At factor 0.5 output voxel 1 sits halfway between input voxels 2 and 3: the symmetric
  // weights over a false/true step give exactly one half.
  Image3d<bool> in;
  in.MakeRoom(8, 1, 1);
  Image3d<float> fin;
  fin.MakeRoom(8, 1, 1);
  for (size_t x = 3; x < 8; ++x) {
    in.SetVoxel(x, true);
    fin.SetVoxel(x, 1);
  }
  Image3d<bool>* out = nullptr;
  Image3d<float>* fout = nullptr;
  lanczos_resample(&in, out, Vector3d<float>(0.5f, 1, 1), 3);
  lanczos_resample(&fin, fout, Vector3d<float>(0.5f, 1, 1), 3);
  std::unique_ptr<Image3d<bool>> o1(out);
  std::unique_ptr<Image3d<float>> o2(fout);
  // The exact comparison is deliberate: it proves that the bool check below really sits on the
  // threshold, not slightly above it.
  ASSERT_EQ(fout->GetVoxel(1), 0.5f);
  EXPECT_TRUE(out->GetVoxel(1));
  // Output 0 maps to input position 0.5, so only voxel 3, at distance 2.5, contributes. Its weight
  // is about 0.02, far below one half.
  EXPECT_FALSE(out->GetVoxel(0));
}

TEST(Lanczos, ExistingOutputIsReusedAndMetadataSet) {
  const Vector3d<float> off(1, 2, 3);
  Image3d<float> in(&off);  // undefined resolution reads 10
  in.MakeRoom(4, 4, 2);
  Image3d<float> target;
  target.SetDescription({{"keep", "1"}});
  Image3d<float>* out = &target;
  const float factors[3] = {2, 1, 0.5f};
  lanczos_resample(&in, out, factors, 3);
  EXPECT_EQ(out, &target);
  EXPECT_EQ(target.GetSize(), Vector3d<size_t>(8, 4, 1));
  EXPECT_EQ(target.GetOffset(), off);
  EXPECT_TRUE(target.GetResolution().IsDefined());
  // The resolution grows with the factor on each axis: 10 * 2, 10 * 1 and 10 * 0.5. The offset is
  // taken from the input, while the description stays that of the reused output.
  EXPECT_EQ(target.GetResolution().GetRes(), Vector3d<float>(20, 10, 5));
  EXPECT_EQ(target.GetDescription().size(), 1u);
}

TEST(Lanczos, OutputThatCannotBeAllocatedLeavesThePointerNull) {
#if ORMO_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer ends the process on an allocation this large";
#else
  // 1000 x 1000 x 2e9 voxels exceed any address space, while both intermediates stay small.
  Image3d<unsigned char> in;
  in.MakeRoom(1, 1, 1);
  Image3d<unsigned char>* out = nullptr;
  // Each axis stays below 2^31 = 2147483648, so the size check lets the call through and the
  // allocation of the output is what fails.
  EXPECT_THROW(lanczos_resample(&in, out, Vector3d<float>(1000, 1000, 2e9f), 3), std::bad_alloc);
  // The caller's pointer may be set only once the image exists; otherwise the caller would be left
  // owning something that was never built.
  EXPECT_EQ(out, nullptr);
#endif
}

TEST(Lanczos, MatchesADirectSeparableReference) {
  // Reference: the defining sums, evaluated voxel by voxel with the kernel written out.
  const auto in = ormo_test::RandomImage<float>(6, 5, 4, 11, 0, 100.0);
  const Vector3d<float> f(1.5f, 0.7f, 1.25f);
  const int a = 3;
  Image3d<float>* out = nullptr;
  lanczos_resample(&in, out, f, a);
  std::unique_ptr<Image3d<float>> owned(out);
  auto kernel = [](double x) {  // a is a constant: no capture
    // At zero the formula would be 0 / 0, so the limit 1 is returned directly.
    if (x == 0) return 1.0;
    if (x <= -a || x >= a) return 0.0;
    const double pi = 3.14159265358979;
    return std::sin(pi * x) / (pi * x) * std::sin(pi * x / a) / (pi * x / a);
  };
  auto weights = [&](int i, float fac, int n, std::vector<std::pair<int, double>>& w) {
    // Maps the centre of output voxel i to an input position. For i = 0 at factor 1.5 this is 0.5
    // / 1.5 - 0.5 = -0.17, whose floor is -1; a plain cast to int would give 0. The kernel is
    // measured in input voxels for every factor, so it is not widened when shrinking.
    const double c = (i + 0.5) / fac - 0.5;
    const int base = static_cast<int>(std::floor(c));
    double sum = 0;
    w.clear();
    // The window reaches one voxel beyond the support on either side. Those extra taps get weight
    // zero from the kernel, so they cost time but cannot change the sum.
    for (int p = -(a + 1); p <= a + 1; ++p) {
      const double k = kernel(p - (c - base));
      // Taps outside the image are clamped to the border voxel. The same index may therefore occur
      // several times in the list, and its weights add up when the sum is formed.
      w.push_back({std::clamp(base + p, 0, n - 1), k});
      sum += k;
    }
    // The truncated kernel does not sum to exactly 1, so the weights are divided by their total
    // once all taps are known.
    for (auto& e : w) e.second /= sum;
  };
  std::vector<std::pair<int, double>> wx, wy, wz;
  const Vector3d<size_t> s = out->GetSize();
  for (size_t k = 0; k < s.z; ++k)
    for (size_t j = 0; j < s.y; ++j)
      for (size_t i = 0; i < s.x; ++i) {
        // The third argument is the input size on that axis and must match the 6 x 5 x 4 image
        // above, as the clamping depends on it.
        weights(int(i), f.x, 6, wx);
        weights(int(j), f.y, 5, wy);
        weights(int(k), f.z, 4, wz);
        double v = 0;
        // The weight of a voxel is the product of its three axis weights, so this full triple sum
        // equals three passes along one axis each. It is summed in double, hence the tolerance in
        // the comparison.
        for (auto [zz, cz] : wz)
          for (auto [yy, cy] : wy)
            for (auto [xx, cx] : wx) v += cz * cy * cx * in.GetVoxel(xx, yy, zz);
        ASSERT_NEAR(out->GetVoxel(i, j, k), v, 1e-3) << i << ',' << j << ',' << k;
      }
}

TEST(Lanczos, RefusesInvalidParameters) {
  Image3d<float> in;
  in.MakeRoom(2, 2, 2);
  Image3d<float> target;
  Image3d<float>* out = &target;
  // One factor each of zero, negative and NaN, placed on different axes so that the check has to
  // cover all three.
  const Vector3d<float> bad[] = {{0, 1, 1}, {1, -1, 1}, {1, 1, std::nanf("")}};
  for (const auto& f : bad)
    ORMO_EXPECT_THROW_MSG(lanczos_resample(&in, out, f, 3), InternalException,
                          "lanczos_resample: Wrong parameters!");
  ORMO_EXPECT_THROW_MSG(lanczos_resample(&in, out, Vector3d<float>(1, 1, 1), 0),
                        InternalException, "lanczos_resample: Wrong parameters!");
  EXPECT_TRUE(target.IsEmpty());
  const Image3d<float> empty;
  ORMO_EXPECT_THROW_MSG(lanczos_resample(&empty, out, Vector3d<float>(1, 1, 1), 3),
                        InternalException, "lanczos_resample: The input image has no voxels.");
  // 2 voxels at factor 3e9 would need an output axis beyond the int sizes of the passes.
  ORMO_EXPECT_THROW_MSG(lanczos_resample(&in, out, Vector3d<float>(1, 3e9f, 1), 3),
                        InternalException,
                        "lanczos_resample: Sizes must stay below 2^31 voxels per axis.");
  // The output already exists in these calls, so a refusal must also leave it without voxels.
  EXPECT_TRUE(target.IsEmpty());
}

// ---- link test -------------------------------------------------------------------------------

TEST(ResampleLink, EveryExportedInstance) {
  using U8 = unsigned char;
  using U16 = unsigned short;
  using C8 = RGB_generic<unsigned char>;
  using C16 = RGB_generic<unsigned short>;
  using VS = const Vector3d<size_t>&;
// Resize, Resample and lanczos_resample are overloaded, so the address of an instance is ambiguous
// until the cast names one signature. V selects the overload taking a vector, X the one taking
// three separate sizes.
#define ORMO_RESIZE_V_(T) static_cast<void (*)(const Image3d<T>&, Image3d<T>&, VS, SamplingMode)>(&Resize<T>)
#define ORMO_RESIZE_X_(T) \
  static_cast<void (*)(const Image3d<T>&, Image3d<T>&, size_t, size_t, size_t, SamplingMode)>(&Resize<T>)
#define ORMO_RESAMPLE_V_(T) static_cast<void (*)(const Image3d<T>&, Image3d<T>&, VS, SamplingMode)>(&Resample<T>)
#define ORMO_RESAMPLE_X_(T) \
  static_cast<void (*)(const Image3d<T>&, Image3d<T>&, size_t, size_t, size_t, SamplingMode)>(&Resample<T>)
#define ORMO_LANCZOS_V_(T) \
  static_cast<void (*)(const Image3d<T>*, Image3d<T>*&, Vector3d<float>, int)>(&lanczos_resample<T>)
// The P form takes the three factors as a pointer to float, as the test with the reused output
// does, and the V form takes a Vector3d.
#define ORMO_LANCZOS_P_(T) \
  static_cast<void (*)(const Image3d<T>*, Image3d<T>*&, const float* const, int)>(&lanczos_resample<T>)
  // A missing instance shows up when the test program is built, not when it runs. ResizeInMicrons
  // and ResampleToDesiredResolution need no cast, as there is no overload to choose between. A
  // newly exported instance has to be added to this list by hand.
  ormo_test::KeepAddresses(
      ORMO_RESIZE_V_(U8), ORMO_RESIZE_V_(U16), ORMO_RESIZE_V_(C8), ORMO_RESIZE_V_(bool),
      ORMO_RESIZE_X_(U8), ORMO_RESIZE_X_(U16), ORMO_RESIZE_X_(float), ORMO_RESIZE_X_(C8),
      ORMO_RESIZE_X_(C16), ORMO_RESAMPLE_V_(U8), ORMO_RESAMPLE_V_(U16), ORMO_RESAMPLE_V_(float),
      ORMO_RESAMPLE_V_(C8), ORMO_RESAMPLE_V_(C16), ORMO_RESAMPLE_X_(U8), ORMO_RESAMPLE_X_(U16),
      ORMO_RESAMPLE_X_(float), ORMO_RESAMPLE_X_(C8), ORMO_RESAMPLE_X_(C16), &ResizeInMicrons<U8>,
      &ResizeInMicrons<C8>, &ResizeInMicrons<C16>, &ResampleToDesiredResolution<U8>,
      &ResampleToDesiredResolution<U16>, &ResampleToDesiredResolution<float>,
      &ResampleToDesiredResolution<bool>, ORMO_LANCZOS_V_(U8), ORMO_LANCZOS_V_(U16),
      ORMO_LANCZOS_V_(float), ORMO_LANCZOS_V_(bool), ORMO_LANCZOS_P_(U8), ORMO_LANCZOS_P_(U16),
      ORMO_LANCZOS_P_(float), ORMO_LANCZOS_P_(bool));
}

TEST(ResampleContract, InPlaceCallsEqualOutOfPlaceCalls) {
  auto img = ormo_test::RandomImage<unsigned short>(7, 6, 5, 54);
  ormo_test::GiveProperties(img);
  // The new size shrinks x and z but enlarges y, so reading voxels that were already overwritten
  // would show in the result.
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) {
    Resize(in, out, 4, 9, 3, NEAREST_NEIGHBOUR);
  }, "Resize");
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [](const auto& in, auto& out) {
    Resample(in, out, 4, 9, 3, NEAREST_NEIGHBOUR);
  }, "Resample");
  // ResizeInMicrons is listed in the link test for unsigned char and the two colour types, not for
  // unsigned short, so this part uses a second image.
  auto grey = ormo_test::RandomImage<unsigned char>(7, 6, 5, 58);
  ormo_test::GiveProperties(grey);
  ormo_test::ExpectInPlaceAsOutOfPlace(grey, [](const auto& in, auto& out) {
    ResizeInMicrons(in, out, Vector3d<float>(2.0f, 5.0f, 8.0f), NEAREST_NEIGHBOUR);
  }, "ResizeInMicrons");
  // The region starts at (1, 2, 1) and spans 4 x 3 x 3 voxels, ending at (5, 5, 4), which lies
  // within the 7 x 6 x 5 image.
  const VOI<T_pair<int, size_t>> voi(Vector3d<int>(1, 2, 1), Vector3d<size_t>(4, 3, 3));
  ormo_test::ExpectInPlaceAsOutOfPlace(grey, [&](const auto& in, auto& out) {
    GetResampledSubimage(in, out, voi, Vector3d<size_t>(8, 3, 2));
  }, "GetResampledSubimage");
}

// ---- the row-by-row Lanczos of one slice held to the three whole passes -----------------------

namespace {

template <class T>
class LanczosAsReference : public ::testing::Test {};
TYPED_TEST_SUITE(LanczosAsReference, LanczosTypes);

// Every case on both copies of the kernels (baseline and the widest).
template <class T>
void ExpectAsReference(const Image3d<T>& in, const Vector3d<float>& f, int a,
                       const std::string& what) {
  // The reference is computed once, and both kernel copies are held to the same result, so they
  // must also agree with each other.
  const Image3d<T> want = reference::LanczosResample(in, f, a);
  for (auto k : {ormo_test::Kernels::kBaseline, ormo_test::Kernels::kWidest}) {
    // Declared inside the loop and before the call, so that the choice is in place during the
    // resampling and ends with each round.
    ormo_test::KernelChoice choice(k);
    Image3d<T> out;
    // The pointer refers to a local image, so the call fills that one and nothing has to be freed.
    Image3d<T>* p = &out;
    lanczos_resample(&in, p, f, a);
    std::ostringstream name;
    name << what << " factors " << f << " a " << a << " " << ormo_test::KernelsName(k);
    ormo_test::ExpectSameImage(out, want, name.str());
  }
}

// Extreme values (and for float NaN, infinities and the largest values, whose sums overflow),
// the borders where the taps are clamped, axes of one voxel, outputs narrower than a vector of
// columns or without voxels, several output slices from the one input slice, and the real
// micrograph's slices; resolution and offset anisotropic.
TYPED_TEST(LanczosAsReference, OneSliceOnRandomAndRealImages) {
  using T = TypeParam;
  const Vector3d<size_t> sizes[] = {{7, 5, 1}, {1, 1, 1}, {1, 9, 1},  {9, 1, 1},
                                    {2, 2, 1}, {40, 23, 1}, {19, 37, 1}};
  // The z factors of 2 and more give several output slices from one: 2.6 rounds to 3. On an axis
  // of one voxel the factors 0.1, 0.2 and 0.37 round to zero, which gives the outputs without
  // voxels.
  const Vector3d<float> factors[] = {{1.5f, 1.5f, 1},    {0.5f, 0.7f, 1}, {2.3f, 0.37f, 2.6f},
                                     {1, 1, 1},          {3, 3, 1},       {0.1f, 0.2f, 1},
                                     {1.25f, 4.1f, 0.6f}};
  unsigned seed = 1;
  for (const auto& s : sizes) {
    Image3d<T> in = ormo_test::MixedImage<T>(s.x, s.y, s.z, seed++);
    in.SetOffset(Vector3d<float>(1.5f, -2.0f, 3.25f));
    in.SetResolution(Resolution(Vector3d<float>(2.0f, 1.0f, 0.5f)));
    for (const auto& f : factors)
      for (int a : {1, 3, 5}) ExpectAsReference(in, f, a, "random");
  }
  const Image3d<T> stack = ormo_test::CellStack<T>();
  // Slice 5 requires the stack to have at least six slices.
  for (size_t z : {size_t(0), size_t(5)}) {
    const VOI<T_pair<int, size_t>> one(Vector3d<int>(0, 0, static_cast<int>(z)),
                                       Vector3d<size_t>(stack.GetSizeX(), stack.GetSizeY(), 1));
    const Image3d<T> slice(stack, &one);
    for (const auto& f : factors) ExpectAsReference(slice, f, 3, "cell slice " + std::to_string(z));
  }
  Image3d<T> nuclei = ormo_test::NucleiLike<T>(45, 31, 1, 5);
  nuclei.SetResolution(Resolution(Vector3d<float>(0.3f, 0.45f, 1.2f)));
  for (const auto& f : factors) ExpectAsReference(nuclei, f, 3, "nuclei");
}

// Inputs with several slices are not covered by the one-slice cases above, so this test holds the
// general path to the same reference.
TYPED_TEST(LanczosAsReference, VolumesAsBefore) {
  using T = TypeParam;
  Image3d<T> in = ormo_test::MixedImage<T>(9, 6, 5, 77);
  in.SetResolution(Resolution(Vector3d<float>(2.0f, 1.0f, 0.5f)));
  ExpectAsReference(in, Vector3d<float>(1.5f, 0.7f, 1.3f), 3, "random volume");
  ExpectAsReference(ormo_test::CellStack<T>(), Vector3d<float>(0.8f, 1.5f, 2.0f), 2, "cell stack");
}

TEST(Lanczos, OneSliceAsItsOwnOutputIsReadBeforeItIsWritten) {
  Image3d<unsigned short> img = ormo_test::MixedImage<unsigned short>(23, 17, 1, 9);
  img.SetDescription({{"keep", "1"}});
  // The expected image must be computed before the call, because the call overwrites its own
  // input.
  const Image3d<unsigned short> want = reference::LanczosResample(img, {1.5f, 0.8f, 1}, 3);
  Image3d<unsigned short>* p = &img;
  lanczos_resample(&img, p, Vector3d<float>(1.5f, 0.8f, 1), 3);
  EXPECT_EQ(p, &img);
  ormo_test::ExpectSameImage(img, want, "in place");
  // Since the output is an existing image, its description must survive even though it is the
  // input as well.
  EXPECT_EQ(img.GetDescription().size(), 1u);
}

}  // namespace
