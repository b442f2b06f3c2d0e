// Geodesic distance and local radius: paths inside masks, the boundary rule, edge voxels on the
// image border, seeds on the edge, and the slice-wise local radius of a labelled component.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pde/geodesic.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::VoxelsOf;

namespace {

const float kFar = std::numeric_limits<float>::max();
using Seeds = std::vector<Vector3d<size_t>>;

// A mask of x * y * z voxels, fg where inside(x, y, z) holds, unit resolution.
template <class V>
Image3d<V> Mask(size_t X, size_t Y, size_t Z, V fg, const std::function<bool(size_t, size_t, size_t)>& inside) {
  Image3d<V> m;
  m.MakeRoom(X, Y, Z);
  m.SetResolution(Resolution(1, 1, 1));
  for (size_t z = 0; z < Z; ++z)
    for (size_t y = 0; y < Y; ++y)
      for (size_t x = 0; x < X; ++x) m.SetVoxel(x, y, z, inside(x, y, z) ? fg : V(0));
  return m;
}

template <class V, class F>
Image3d<float> RunOn(F f, Image3d<V>& mask, Seeds seeds) {
  Image3d<float> out;
  Capture(std::cout, [&] { f(mask, out, seeds); });
  return out;
}

template <class V>
class Geodesic : public ::testing::Test {};
using MaskTypes = ::testing::Types<unsigned char, bool>;
TYPED_TEST_SUITE(Geodesic, MaskTypes);

TYPED_TEST(Geodesic, AStripGivesZeroToFour) {
  using V = TypeParam;
  auto strip = Mask<V>(7, 3, 1, std::numeric_limits<V>::max(),
                       [](size_t x, size_t y, size_t) { return y == 1 && x >= 1 && x <= 5; });
  Image3d<float> out;
  Seeds seeds{{1, 1, 0}};
  const std::string printed = Capture(std::cout, [&] { GeodesicDistance(strip, out, seeds); });
  EXPECT_EQ(printed,
            "Performing Dilation\nMaking Room for Output Image\nInserting Seed Points\n");
  for (size_t x = 1; x <= 5; ++x) EXPECT_FLOAT_EQ(out.GetVoxel(x, 1, 0), float(x - 1));
  for (size_t x = 0; x < 7; ++x) {
    EXPECT_EQ(out.GetVoxel(x, 0, 0), kFar);
    EXPECT_EQ(out.GetVoxel(x, 2, 0), kFar);
  }
}

TYPED_TEST(Geodesic, BackgroundSeedsStopAtTheObjects) {
  using V = TypeParam;
  // A 3 x 3 block and an isolated voxel in a 9 x 7 slice.
  auto mask = Mask<V>(9, 7, 1, std::numeric_limits<V>::max(), [](size_t x, size_t y, size_t) {
    return (x >= 2 && x <= 4 && y >= 2 && y <= 4) || (x == 7 && y == 5);
  });
  const Image3d<float> out =
      RunOn(GeodesicDistance<V, float>, mask, {{0, 0, 0}});
  EXPECT_FLOAT_EQ(out.GetVoxel(0, 0, 0), 0.0f);
  EXPECT_LT(out.GetVoxel(8, 0, 0), 20.0f);             // background reached around the block
  EXPECT_EQ(out.GetVoxel(1, 3, 0), kFar);              // touches the block: boundary
  EXPECT_EQ(out.GetVoxel(3, 3, 0), kFar);              // inside the block
  EXPECT_EQ(out.GetVoxel(7, 5, 0), kFar);              // the isolated voxel is boundary too
  // From inside the block: the block only; the isolated voxel only as its own seed.
  const Image3d<float> inside = RunOn(GeodesicDistance<V, float>, mask, {{3, 3, 0}, {7, 5, 0}});
  EXPECT_FLOAT_EQ(inside.GetVoxel(2, 3, 0), 1.0f);
  EXPECT_EQ(inside.GetVoxel(1, 3, 0), kFar);
  EXPECT_EQ(inside.GetVoxel(7, 5, 0), 0.0f);
  EXPECT_EQ(inside.GetVoxel(0, 0, 0), kFar);
}

TEST(GeodesicDistance, RefusesSeedsOutside) {
  auto mask = Mask<unsigned char>(4, 4, 2, 255, [](size_t, size_t, size_t) { return true; });
  Image3d<float> out;
  Seeds seeds{{0, 0, 2}};
  ORMO_EXPECT_THROW_MSG(GeodesicDistance(mask, out, seeds), InternalException,
                        "GeodesicDistance: A seed lies outside the image.");
  EXPECT_EQ(out.GetImageSize(), 0u);
  ORMO_EXPECT_THROW_MSG(LocalRadius(mask, out, seeds), InternalException,
                        "LocalRadius: A seed lies outside the image.");
}

template <class V>
class LocalRadiusTypes : public ::testing::Test {};
using RadiusTypes = ::testing::Types<unsigned char, unsigned short, bool>;
TYPED_TEST_SUITE(LocalRadiusTypes, RadiusTypes);

TYPED_TEST(LocalRadiusTypes, SeedsZeroEdgesHundred) {
  using V = TypeParam;
  const V top = std::numeric_limits<V>::max();
  // A 7 x 7 block inside an 11 x 11 slice, seeded at its centre.
  auto block = Mask<V>(11, 11, 1, top, [](size_t x, size_t y, size_t) {
    return x >= 2 && x <= 8 && y >= 2 && y <= 8;
  });
  const Image3d<float> out = RunOn(LocalRadius<V, float>, block, {{5, 5, 0}});
  EXPECT_EQ(out.GetVoxel(5, 5, 0), 0.0f);
  EXPECT_FLOAT_EQ(out.GetVoxel(2, 5, 0), 100.0f);
  EXPECT_FLOAT_EQ(out.GetVoxel(8, 8, 0), 100.0f);
  // 1 from the seed, about 2 from the edge (the fronts of two sides of the ring meet there, so the
  // first-order scheme gives a little less).
  EXPECT_NEAR(out.GetVoxel(4, 5, 0), 100.0f / 3, 1.0);
  EXPECT_EQ(out.GetVoxel(0, 0, 0), kFar);
  // Without seeds nothing is reached.
  for (float v : RunOn(LocalRadius<V, float>, block, {})) EXPECT_EQ(v, kFar);
  // A seed on the edge: 0, not 0 / 0.
  const Image3d<float> edgeSeed = RunOn(LocalRadius<V, float>, block, {{2, 5, 0}});
  EXPECT_EQ(edgeSeed.GetVoxel(2, 5, 0), 0.0f);
  EXPECT_FLOAT_EQ(edgeSeed.GetVoxel(8, 5, 0), 100.0f);
}

TEST(LocalRadius, BorderVoxelsAreEdgesOnlyAtTheLargestValue) {
  // The whole 9 x 1 row is object: only the image border can make edge voxels.
  for (unsigned char fg : {255, 200}) {
    auto row = Mask<unsigned char>(9, 1, 1, fg, [](size_t, size_t, size_t) { return true; });
    const Image3d<float> out = RunOn(LocalRadius<unsigned char, float>, row, {{4, 0, 0}});
    if (fg == 255) {
      EXPECT_FLOAT_EQ(out.GetVoxel(0, 0, 0), 100.0f);
      EXPECT_FLOAT_EQ(out.GetVoxel(2, 0, 0), 50.0f);
    } else {
      // No edge voxel: the edge distances stay far and the ratio is about 0.
      EXPECT_LT(out.GetVoxel(0, 0, 0), 1e-20f);
    }
  }
}

LabeledImage3d<unsigned short, bool> Labels() {
  LabeledImage3d<unsigned short, bool> l;
  l.MakeRoom(9, 9, 7);
  l.SetResolution(Resolution(1, 1, 1));
  for (size_t z = 0; z < 7; ++z)
    for (size_t y = 0; y < 9; ++y)
      for (size_t x = 0; x < 9; ++x) {
        unsigned short v = 0;
        if (x >= 2 && x <= 6 && y >= 2 && y <= 6 && z != 4) v = 1;  // z 0..3 and 5..6
        if (x == 8 && y == 8) v = 2;
        l.SetVoxel(x, y, z, v);
      }
  return l;
}

TEST(LocalRadiusFlat, SlicesOfTheRunAndOutsideIt) {
  const LabeledImage3d<unsigned short, bool> labels = Labels();
  Image3d<float> out;
  Capture(std::cout, [&] { LocalRadiusFlat(labels, out, Vector3d<size_t>(4, 4, 2)); });
  // Run 0 .. 3 reaches slice 0 (zLow = -1), zHigh = 4, half 2.5.
  for (size_t z : {5u, 6u}) EXPECT_EQ(out.GetVoxel(3, 3, z), 100.0f);
  EXPECT_EQ(out.GetVoxel(8, 8, 2), kFar);
  EXPECT_EQ(out.GetVoxel(0, 0, 2), kFar);
  // In the seed's slice g = 0: the 2D local radius of that slice.
  Image3d<bool> slice;
  slice.MakeRoom(9, 9, 1);
  slice.SetResolution(Resolution(1, 1, 1));
  for (size_t y = 0; y < 9; ++y)
    for (size_t x = 0; x < 9; ++x) slice.SetVoxel(x, y, 0, labels.GetVoxel(x, y, 2) == 1);
  const Image3d<float> flat = RunOn(LocalRadius<bool, float>, slice, {{4, 4, 0}});
  for (size_t y = 0; y < 9; ++y)
    for (size_t x = 0; x < 9; ++x)
      EXPECT_NEAR(out.GetVoxel(x, y, 2), flat.GetVoxel(x, y, 0), 1e-3 * (1 + flat.GetVoxel(x, y, 0)));
  // Slice 0: g = (2 - 0) / 2.5 = 0.8; at the seed e = 0, so 100 g.
  EXPECT_NEAR(out.GetVoxel(4, 4, 0), 80.0f, 1e-3);
}

TEST(LocalRadiusFlat, NoSeedOrLabelZeroAndTwoSeeds) {
  const LabeledImage3d<unsigned short, bool> labels = Labels();
  Image3d<float> out;
  for (Vector3d<size_t> s : {Vector3d<size_t>(0, 0, 0), Vector3d<size_t>(9, 1, 1),
                             Vector3d<size_t>(1, 1, (size_t(1) << 32) + 1)}) {
    Capture(std::cout, [&] { LocalRadiusFlat(labels, out, s); });
    EXPECT_EQ(out.GetSize(), labels.GetSize());
    for (float v : out) ASSERT_EQ(v, kFar) << s;
  }
  Image3d<float> a, b, both;
  Capture(std::cout, [&] {
    LocalRadiusFlat(labels, a, Vector3d<size_t>(4, 4, 2));
    LocalRadiusFlat(labels, b, Vector3d<size_t>(3, 3, 6));
    LocalRadiusFlat(labels, both, std::vector<Vector3d<size_t>>{{4, 4, 2}, {3, 3, 6}});
  });
  for (size_t i = 0; i < both.GetImageSize(); ++i)
    ASSERT_EQ(both.GetVoxel(i), std::min(a.GetVoxel(i), b.GetVoxel(i))) << i;
}

TEST(Geodesic, Link) {
  ormo_test::KeepAddresses(
      &GeodesicDistance<unsigned char, float>, &GeodesicDistance<bool, float>,
      &LocalRadius<unsigned char, float>, &LocalRadius<unsigned short, float>,
      &LocalRadius<bool, float>,
      static_cast<void (*)(const LabeledImage3d<unsigned short, bool>&, Image3d<float>&,
                           const Vector3d<size_t>&)>(&LocalRadiusFlat<unsigned short, float>),
      static_cast<void (*)(const LabeledImage3d<unsigned short, bool>&, Image3d<float>&,
                           const std::vector<Vector3d<size_t>>&)>(
          &LocalRadiusFlat<unsigned short, float>));
}

}  // namespace
