// FFT entry points without a back end, the circular shift against numpy.roll, the transform
// buffer size and the FFT lock.
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "correction/fft.h"
#include "base/globals.h"
#include "fixture_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// The transforms report "ormolib" but homFilter reports "ormolibs", so the homFilter test spells
// its text out instead of using this constant.
const char* const kNoFFT =
    "ormolib: FFT support is missing. Enable WITH_FFTW flag and recompile the ormolib.";

template <class T>
class FFTReal : public ::testing::Test {};
using RealTypes = ::testing::Types<unsigned char, unsigned short, float, double>;
TYPED_TEST_SUITE(FFTReal, RealTypes);

template <class T>
class FFTShift : public ::testing::Test {};
using ShiftTypes = ::testing::Types<unsigned char, unsigned short, float, double, bool>;
TYPED_TEST_SUITE(FFTShift, ShiftTypes);

// T is the voxel type, P the precision of the spectrum. Both directions must throw before they
// touch their output, so each output starts with a known voxel.
template <class T, class P>
void ExpectTransformsRefused() {
  // The empty and the 2 x 2 image must give the same message: the lack of a back end is reported
  // whatever the input holds.
  for (const Image3d<T>& in : {Image3d<T>(), ImageOf<T>(2, 2, 1, {T(1), T(0), T(1), T(1)})}) {
    Image3d<std::complex<P>> spectrum = ImageOf<std::complex<P>>(1, 1, 1, {{3, 4}});
    // The extra parentheses keep the comma between the template arguments from splitting the macro
    // argument.
    ORMO_EXPECT_THROW_MSG((FFT<T, P>(in, spectrum, true)), InternalException, kNoFFT);
    EXPECT_EQ(VoxelsOf(spectrum), (std::vector<std::complex<P>>{{3, 4}}));
  }
  // The branch is discarded for bool, so IFFT<bool, P> is never instantiated; the link test at the
  // end likewise names only FFT for bool.
  if constexpr (!std::is_same_v<T, bool>) {
    Image3d<T> out = ImageOf<T>(1, 1, 1, {T(7)});
    ORMO_EXPECT_THROW_MSG((IFFT<T, P>(Image3d<std::complex<P>>(), out, false)), InternalException,
                          kNoFFT);
    EXPECT_EQ(VoxelsOf(out), std::vector<T>{T(7)});
  }
}

}  // namespace

TYPED_TEST(FFTReal, TransformsThrowAndLeaveTheOutput) {
  ExpectTransformsRefused<TypeParam, float>();
  ExpectTransformsRefused<TypeParam, double>();
}

TEST(FFT, BoolTransformsAndTheHomomorphicFilterThrow) {
  ExpectTransformsRefused<bool, float>();
  ExpectTransformsRefused<bool, double>();
  auto in8 = ImageOf<unsigned char>(2, 1, 1, {1, 2});
  auto out8 = ImageOf<unsigned char>(1, 1, 1, {9});
  const HomomorphicFilterParams params;
  ORMO_EXPECT_THROW_MSG(homFilter(in8, out8, params), InternalException,
                        "ormolibs: FFT support is missing. Enable WITH_FFTW flag and recompile "
                        "the ormolibs.");
  EXPECT_EQ(VoxelsOf(out8), std::vector<unsigned char>{9});
  Image3d<unsigned short> in16, out16;
  ORMO_EXPECT_THROW_MSG(homFilter(in16, out16, params), InternalException,
                        "ormolibs: FFT support is missing. Enable WITH_FFTW flag and recompile "
                        "the ormolibs.");
}

TEST(FFT, HomomorphicParametersStartAtOne) {
  HomomorphicFilterParams p;
  EXPECT_EQ(p.gammaLow, 1.0);
  EXPECT_EQ(p.gammaHigh, 1.0);
  EXPECT_EQ(p.cutoff, 1.0);
  EXPECT_EQ(p.sharpness, 1.0);
  // A value other than the default makes both the copy and the later reset by SetIdentity visible.
  p.cutoff = 0.2;
  HomomorphicFilterParams q;
  q = p;
  EXPECT_EQ(q.cutoff, 0.2);
  q.SetIdentity();
  EXPECT_EQ(q.cutoff, 1.0);
}

TYPED_TEST(FFTShift, RowExamples) {
  using T = TypeParam;
  if constexpr (std::is_same_v<T, bool>) {
    auto img = ImageOf<bool>(5, 1, 1, {true, false, false, true, true});
    FFTshift(img, Vector3d<int>(1, 0, 0));
    EXPECT_EQ(VoxelsOf(img), (std::vector<bool>{false, false, true, true, true}));
  } else {
    // Voxel x receives the old voxel (x + shift) mod 5, so a positive shift moves the content
    // towards x = 0. Shift 6 acts as 1, and -1 brings the old voxel 4 to the front.
    const struct {
      int shift;
      std::vector<T> want;
    } cases[] = {{1, {1, 2, 3, 4, 0}}, {-1, {4, 0, 1, 2, 3}}, {6, {1, 2, 3, 4, 0}},
                 {0, {0, 1, 2, 3, 4}}, {5, {0, 1, 2, 3, 4}}, {-10, {0, 1, 2, 3, 4}}};
    for (const auto& c : cases) {
      auto img = ImageOf<T>(5, 1, 1, {0, 1, 2, 3, 4});
      FFTshift(img, Vector3d<int>(c.shift, 3, -8));  // y and z of extent 1 change nothing
      EXPECT_EQ(VoxelsOf(img), c.want) << c.shift;
    }
  }
}

TYPED_TEST(FFTShift, EmptyImageIsRefused) {
  using T = TypeParam;
  Image3d<T> img;
  ORMO_EXPECT_THROW_MSG(FFTshift(img, Vector3d<int>(1, 0, 0)), InternalException,
                        "FFTshift: empty image.");
  img.MakeRoom(3, 0, 2);
  // A zero shift would change nothing, yet it is refused too: one zero extent is enough to make
  // the image empty.
  ORMO_EXPECT_THROW_MSG(FFTshift(img, Vector3d<int>(0, 0, 0)), InternalException,
                        "FFTshift: empty image.");
}

// numpy.roll moves content towards higher indices for a positive shift, FFTshift towards lower
// ones, hence the negated shift. A fixture line holds three extents, three shifts and then the
// expected voxels.
TEST(FFTShift, EqualsNumpyRollByTheNegatedShift) {
  int cases = 0;
  for (const std::string& line : ormo_test::FixtureDataLines("numpy_roll.txt")) {
    std::istringstream ls(line);
    size_t sx, sy, sz;
    Vector3d<int> s;
    ls >> sx >> sy >> sz >> s.x >> s.y >> s.z;
    Image3d<double> img;
    Image3d<unsigned short> img16;
    img.MakeRoom(sx, sy, sz);
    img16.MakeRoom(sx, sy, sz);
    std::vector<double> want(img.GetImageSize());
    for (size_t i = 0; i < img.GetImageSize(); ++i) {
      // Each voxel holds its own index, so an expected value names the voxel it came from.
      img.SetVoxel(i, double(i));
      img16.SetVoxel(i, static_cast<unsigned short>(i));
      ls >> want[i];
    }
    // A line with too few numbers puts the stream in the failed state and stops the test here,
    // before a partly filled want is compared.
    ASSERT_TRUE(ls) << line.substr(0, 30);
    FFTshift(img, s);
    FFTshift(img16, s);
    EXPECT_EQ(VoxelsOf(img), want) << line.substr(0, 30);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(img16.GetVoxel(i), want[i]);
    ++cases;
  }
  // Without this count an empty or shortened fixture would pass; it has to change together with
  // the number of data lines.
  EXPECT_EQ(cases, 8);
}

// The size is (x/2 + 1) * y * z complex values of 2 * sizeof(P) bytes, with x/2 rounded down. For
// (5,3,2) in float that is 3 * 3 * 2 * 8 = 144, and x = 4 gives the same.
TEST(FFT, BufferSizeOfARealToComplexTransform) {
  EXPECT_EQ(GetFFTWBufferSize<float>(Vector3d<size_t>(5, 3, 2)), 144u);
  EXPECT_EQ(GetFFTWBufferSize<float>(Vector3d<size_t>(4, 3, 2)), 144u);
  EXPECT_EQ(GetFFTWBufferSize<double>(Vector3d<size_t>(4, 3, 2)), 288u);
  EXPECT_EQ(GetFFTWBufferSize<double>(Vector3d<size_t>(1, 1, 1)), 16u);
  EXPECT_EQ(GetFFTWBufferSize<float>(Vector3d<size_t>(542, 542, 130)), 153320960u);
  EXPECT_EQ(GetFFTWBufferSize<float>(Vector3d<size_t>(543, 542, 130)), 153320960u);
}

TEST(FFT, LockHoldsTheFFTMutex) {
  LockFFT();
  EXPECT_FALSE(FFTMutex.try_lock());
  UnlockFFT();
  // ASSERT rather than EXPECT: the unlock below may run only if this lock was obtained.
  ASSERT_TRUE(FFTMutex.try_lock());
  FFTMutex.unlock();
}

// Taking the address of each instance makes the linker resolve it, so one that is not exported
// breaks the build of this test rather than a run.
TEST(FFT, LinkAllExportedInstances) {
#define ORMO_LINK_FFT_(T)                                                                   \
  ormo_test::KeepAddresses(&FFT<T, float>, &FFT<T, double>, &IFFT<T, float>,               \
                           &IFFT<T, double>);
  ORMO_FFT_REAL_TYPES(ORMO_LINK_FFT_)
#undef ORMO_LINK_FFT_
#define ORMO_LINK_SHIFT_(T) ormo_test::KeepAddresses(&FFTshift<T>);
  ORMO_FFTSHIFT_TYPES(ORMO_LINK_SHIFT_)
#undef ORMO_LINK_SHIFT_
  ormo_test::KeepAddresses(&FFT<bool, float>, &FFT<bool, double>, &homFilter<unsigned char>,
                           &homFilter<unsigned short>, &GetFFTWBufferSize<float>,
                           &GetFFTWBufferSize<double>, &LockFFT, &UnlockFFT);
  SUCCEED();
}
