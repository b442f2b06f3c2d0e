// Masked dilation and erosion: against a reference from the definition (the image times the
// mask, reduced, inside the mask only), the all-true and all-false masks, and the refusals.
#include <limits>
#include <vector>

#include "morphology/masked_morphology.h"
#include "morphology/opening.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::VoxelsOf;

namespace {

template <class T>
Image3d<T> Random(size_t x, size_t y, size_t z, unsigned seed) {
  // 250 fits in unsigned char, and bool gets the range 0 to 1.
  return ormo_test::RandomIntegerImage<T>(x, y, z, 0, std::is_same_v<T, bool> ? 1 : 250, seed);
}

Image3d<bool> MaskOf(size_t x, size_t y, size_t z, bool v) {
  Image3d<bool> m;
  m.MakeRoom(x, y, z);
  m.SetAllVoxels(v);
  return m;
}

template <class T>
Image3d<T> Reference(const Image3d<T>& in, const Image3d<bool>& mask, const Neighbourhood& nb,
                     bool dilate) {
  // Starting from a copy gives voxels outside the mask their input value, since the loop skips
  // them.
  Image3d<T> out = in;
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    if (!mask.GetVoxel(i)) continue;
    // The start value loses against any neighbour. It remains as the result if no offset lands
    // inside the image.
    T r = dilate ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
    const Vector3d<size_t> p = in.GetPos(i);
    for (const Vector3d<int>& o : nb.offset) {
      // Computed in int because offsets can be negative; the cast back to size_t is valid only
      // after the Include test.
      const int x = int(p.x) + o.x, y = int(p.y) + o.y, z = int(p.z) + o.z;
      if (!in.Include(x, y, z)) continue;
      const size_t j = in.GetIndex(size_t(x), size_t(y), size_t(z));
      // A neighbour outside the mask counts as 0, whereas one outside the image is skipped. With
      // neighbours 5 and 7 and a third outside the mask, erosion gives 0 and dilation 7.
      const T v = mask.GetVoxel(j) ? in.GetVoxel(j) : T(0);
      if (dilate ? r < v : v < r) r = v;
    }
    out.SetVoxel(i, r);
  }
  return out;
}

template <class T>
class MaskedTyped : public ::testing::Test {};
TYPED_TEST_SUITE(MaskedTyped, ORMO_GTEST_TYPES(ORMO_FLAT_MORPHOLOGY_TYPES));

TYPED_TEST(MaskedTyped, MatchesTheDefinitionAndTheUnmaskedForms) {
  using T = TypeParam;
  const Image3d<T> in = Random<T>(8, 6, 4, 1);
  const Image3d<bool> mask = Random<bool>(8, 6, 4, 2);
  // A flat neighbourhood and two that reach into other slices, so the mask is also read above and
  // below the voxel.
  for (const Neighbourhood* nb : {&nb2D_o8, &nb3D_6, &nb3D_o26}) {
    Image3d<T> out;
    LocalDilation(in, out, mask, *nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(Reference(in, mask, *nb, true)));
    LocalErosion(in, out, mask, *nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(Reference(in, mask, *nb, false)));

    // An all-true mask is the plain operation, an all-false one a copy.
    const Image3d<bool> all = MaskOf(8, 6, 4, true), none = MaskOf(8, 6, 4, false);
    Image3d<T> plain;
    LocalDilation(in, out, all, *nb);
    Dilation(in, plain, *nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(plain));
    LocalErosion(in, out, all, *nb);
    Erosion(in, plain, *nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(plain));
    LocalDilation(in, out, none, *nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(in));
    LocalErosion(in, out, none, *nb);
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(in));
  }
}

template <class T>
class MaskedCompositeTyped : public ::testing::Test {};
TYPED_TEST_SUITE(MaskedCompositeTyped, ORMO_GTEST_TYPES(ORMO_ITERATED_MORPHOLOGY_TYPES));

// Opening is masked erosion followed by masked dilation, closing the reverse. Both steps use the
// same mask, so the second step again sees zeros outside it.
TYPED_TEST(MaskedCompositeTyped, OpeningAndClosingCompose) {
  using T = TypeParam;
  const Image3d<T> in = Random<T>(7, 7, 3, 5);
  const Image3d<bool> mask = Random<bool>(7, 7, 3, 6);
  Image3d<T> tmp, want, got;
  LocalErosion(in, tmp, mask, nb3D_o18);
  LocalDilation(tmp, want, mask, nb3D_o18);
  LocalOpening(in, got, mask, nb3D_o18);
  EXPECT_EQ(VoxelsOf(got), VoxelsOf(want));
  LocalDilation(in, tmp, mask, nb3D_o18);
  LocalErosion(tmp, want, mask, nb3D_o18);
  LocalClosing(in, got, mask, nb3D_o18);
  EXPECT_EQ(VoxelsOf(got), VoxelsOf(want));
  // With an all-false mask both steps copy, so the input comes back. With an all-true mask the
  // opening must equal the unmasked one.
  const Image3d<bool> none = MaskOf(7, 7, 3, false), all = MaskOf(7, 7, 3, true);
  LocalOpening(in, got, none, nb3D_o18);
  EXPECT_EQ(VoxelsOf(got), VoxelsOf(in));
  LocalClosing(in, got, none, nb3D_o18);
  EXPECT_EQ(VoxelsOf(got), VoxelsOf(in));
  Image3d<T> plain;
  LocalOpening(in, got, all, nb3D_o18);
  Opening(in, plain, nb3D_o18);
  EXPECT_EQ(VoxelsOf(got), VoxelsOf(plain));
}

TEST(Masked, OutsideTheMaskActsAsZero) {
  // Bright everywhere; the mask is the 3x3 block in the middle of a 7x7 slice.
  Image3d<unsigned char> in;
  in.MakeRoom(7, 7, 1);
  in.SetAllVoxels(200);
  in.SetVoxel(1, 3, 0, 250);  // bright, but outside the mask
  Image3d<bool> mask = MaskOf(7, 7, 1, false);
  for (size_t y = 2; y <= 4; ++y)
    for (size_t x = 2; x <= 4; ++x) mask.SetVoxel(x, y, 0, true);
  Image3d<unsigned char> out;
  LocalErosion(in, out, mask, nb2D_o8);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const Vector3d<size_t> p = in.GetPos(i);
    // Only the block's centre (3, 3) has its whole 3 x 3 window inside the mask and keeps 200. The
    // other eight masked voxels touch a zero outside the mask and erode to 0.
    const unsigned char want = !mask.GetVoxel(i) ? in.GetVoxel(i) : (p.x == 3 && p.y == 3 ? 200 : 0);
    EXPECT_EQ(out.GetVoxel(i), want) << p;
  }
  LocalDilation(in, out, mask, nb2D_o8);
  EXPECT_EQ(out.GetVoxel(2, 3, 0), 200);  // the 250 next to it stays outside
  // The voxel itself lies outside the mask, so its input value is passed through.
  EXPECT_EQ(out.GetVoxel(1, 3, 0), 250);
}

TEST(Masked, AnyImageMayBeTheOutput) {
  const Image3d<bool> in = Random<bool>(6, 5, 3, 8);
  const Image3d<bool> mask = Random<bool>(6, 5, 3, 9);
  Image3d<bool> want;
  LocalDilation(in, want, mask, nb3D_o26);
  Image3d<bool> img = in;
  // Each result depends on neighbours that may already have been overwritten, so a call in place
  // must still work from the original values.
  LocalDilation(img, img, mask, nb3D_o26);
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(want));
  Image3d<bool> m = mask;
  // The output is the mask here. Its old values decide both which voxels are reduced and which
  // neighbours count, so results must not reach the mask while it is still being read.
  LocalDilation(in, m, m, nb3D_o26);
  EXPECT_EQ(VoxelsOf(m), VoxelsOf(want));
}

TEST(Masked, MaskOfAnotherSizeIsRefusedBeforeWriting) {
  const Image3d<unsigned short> in = Random<unsigned short>(5, 4, 2, 1);
  // Three slices against the image's two; width and height agree, so the check has to include the
  // depth.
  const Image3d<bool> mask = MaskOf(5, 4, 3, true);
  // The output has a third size and random contents, so that resizing it or writing to it before
  // the check would show at the end.
  Image3d<unsigned short> out = Random<unsigned short>(2, 2, 2, 3);
  const auto before = VoxelsOf(out);
  ORMO_EXPECT_THROW_MSG(LocalDilation(in, out, mask, nb2D_o8), InternalException,
                        "LocalDilation: Mask size differs from the image size.");
  ORMO_EXPECT_THROW_MSG(LocalErosion(in, out, mask, nb2D_o8), InternalException,
                        "LocalErosion: Mask size differs from the image size.");
  ORMO_EXPECT_THROW_MSG(LocalOpening(in, out, mask, nb2D_o8), InternalException,
                        "LocalOpening: Mask size differs from the image size.");
  ORMO_EXPECT_THROW_MSG(LocalClosing(in, out, mask, nb2D_o8), InternalException,
                        "LocalClosing: Mask size differs from the image size.");
  // The general form checks the mask itself and reports its own name when it is called directly.
  ORMO_EXPECT_THROW_MSG(ReduceMaskedWindow(in, out, mask, nb2D_o8, maximum<unsigned short>()),
                        InternalException,
                        "ReduceMaskedWindow: Mask size differs from the image size.");
  EXPECT_EQ(VoxelsOf(out), before);
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 2, 2));
}

TEST(MaskedLink, EveryExportedInstance) {
// The functor is part of the signature, so each cast names one exact instance, with maximum or
// with minimum.
#define ORMO_LINK_MASKED_(T)                                                                     \
  static_cast<void (*)(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,                    \
                       const Neighbourhood&, maximum<T>)>(&ReduceMaskedWindow<T, maximum<T>>),  \
      static_cast<void (*)(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,                \
                           const Neighbourhood&, minimum<T>)>(&ReduceMaskedWindow<T, minimum<T>>), \
      &LocalDilation<T>, &LocalErosion<T>,
#define ORMO_LINK_MASKED_COMPOSITE_(T) &LocalOpening<T>, &LocalClosing<T>,
  // Opening and closing come from their own type list, so they need a second macro. The final 0
  // follows the last generated comma.
  ormo_test::KeepAddresses(ORMO_FLAT_MORPHOLOGY_TYPES(ORMO_LINK_MASKED_)
                               ORMO_ITERATED_MORPHOLOGY_TYPES(ORMO_LINK_MASKED_COMPOSITE_) 0);
#undef ORMO_LINK_MASKED_
#undef ORMO_LINK_MASKED_COMPOSITE_
}

}  // namespace
