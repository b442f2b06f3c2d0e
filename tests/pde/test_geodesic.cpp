// Geodesic distance and local radius: paths inside masks, the boundary rule, edge voxels on the
// image border, seeds on the edge, and the slice-wise local radius of a labelled component.
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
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

// The local radius written out independently: the forbidden and edge voxels by their rules,
// then first-order fast marching at unit speed in double with a priority queue.
template <class V>
std::vector<double> ReferenceLocalRadius(const Image3d<V>& mask, const Seeds& seeds) {
  const Vector3d<size_t> size = mask.GetSize();
  const size_t n = mask.GetImageSize();
  const Vector3d<float> res = mask.GetResolution().GetRes();
  const std::array<double, 3> h = {1.0 / res.x, 1.0 / res.y, 1.0 / res.z};
  const std::array<size_t, 3> extent = {size.x, size.y, size.z},
                              stride = {1, size.x, size.x * size.y};
  const size_t axes = size.z < 2 ? 2 : 3;
  const auto coordinate = [&](size_t i, size_t a) { return i / stride[a] % extent[a]; };
  // The face neighbours of i inside the image, per axis.
  const auto neighbours = [&](size_t i, size_t a) {
    std::vector<size_t> out;
    if (coordinate(i, a) > 0) out.push_back(i - stride[a]);
    if (coordinate(i, a) + 1 < extent[a]) out.push_back(i + stride[a]);
    return out;
  };
  std::vector<bool> forbidden(n), edge(n);
  for (size_t i = 0; i < n; ++i) {
    V high = 0, low = std::numeric_limits<V>::max();
    bool border = false;
    for (size_t a = 0; a < axes; ++a) {
      for (size_t j : neighbours(i, a)) {
        high = std::max(high, mask.GetVoxel(j));
        low = std::min(low, mask.GetVoxel(j));
      }
      border =
          border || (extent[a] > 1 && (coordinate(i, a) == 0 || coordinate(i, a) + 1 == extent[a]));
    }
    forbidden[i] = high != mask.GetVoxel(i);
    edge[i] =
        low != mask.GetVoxel(i) || (border && mask.GetVoxel(i) == std::numeric_limits<V>::max());
  }
  const double inf = std::numeric_limits<double>::infinity();
  const auto march = [&](const std::vector<size_t>& from) {
    std::vector<double> t(n, inf);
    std::vector<bool> known(n);
    using Entry = std::pair<double, size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    for (size_t i : from) {
      t[i] = 0;
      known[i] = true;
      queue.push({0, i});
    }
    while (!queue.empty()) {
      const Entry e = queue.top();
      queue.pop();
      if (e.first != t[e.second]) continue;  // superseded
      known[e.second] = true;
      for (size_t a0 = 0; a0 < axes; ++a0)
        for (size_t q : neighbours(e.second, a0)) {
          if (known[q] || forbidden[q]) continue;
          // The smallest known time along each axis; the roots of sum ((T - t_a) / h_a)^2 = 1.
          double A = 0, B = 0, C = -1;
          size_t used = 0;
          double single = inf;
          for (size_t a = 0; a < axes; ++a) {
            double best = inf;
            for (size_t j : neighbours(q, a))
              if (known[j]) best = std::min(best, t[j]);
            if (best == inf) continue;
            ++used;
            single = best + h[a];
            A += 1 / (h[a] * h[a]);
            B += -2 * best / (h[a] * h[a]);
            C += best * best / (h[a] * h[a]);
          }
          // No fall-back to fewer axes when the root is not real: the time stays.
          const double candidate =
              used == 1 ? single : (std::sqrt(B * B - 4 * A * C) - B) / (2 * A);
          if (candidate < t[q]) {
            t[q] = candidate;
            queue.push({candidate, q});
          }
        }
    }
    return t;
  };
  std::vector<size_t> from, edges;
  for (const Vector3d<size_t>& s : seeds) from.push_back(mask.GetIndex(s.x, s.y, s.z));
  for (size_t i = 0; i < n; ++i)
    if (edge[i]) edges.push_back(i);
  const std::vector<double> ds = march(from), de = march(edges);
  std::vector<double> out(n, kFar);
  for (size_t i = 0; i < n; ++i)
    if (ds[i] != inf) out[i] = de[i] == inf ? 0 : 100 * ds[i] / (ds[i] + de[i]);
  return out;
}

TEST(LocalRadius, AgreesWithAnIndependentReference) {
  struct Case {
    const char* what;
    Image3d<unsigned char> mask;
    Seeds seeds;
  };
  // An L-shaped object with a hole, on the lower image border, twice as fine along x; a lumpy
  // ball on the bottom slice, half as fine along z.
  Image3d<unsigned char> flat = Mask<unsigned char>(15, 12, 1, 255, [](size_t x, size_t y, size_t) {
    const bool body = (x >= 2 && x <= 12 && y >= 1 && y <= 7) || (x >= 2 && x <= 5 && y >= 7);
    return body && !(x >= 8 && x <= 9 && y >= 3 && y <= 4);
  });
  flat.SetResolution(Resolution(2, 1, 1));
  Image3d<unsigned char> deep = Mask<unsigned char>(9, 8, 5, 255, [](size_t x, size_t y, size_t z) {
    const double dx = x - 4.0, dy = y - 3.5, dz = 1.6 * z;
    return dx * dx + dy * dy + dz * dz <= 12 + 3 * (x % 2);
  });
  deep.SetResolution(Resolution(1, 1, 0.5));
  const Case cases[] = {{"flat", flat, {{4, 3, 0}, {11, 6, 0}}}, {"deep", deep, {{4, 3, 1}}}};
  for (const Case& c : cases) {
    Image3d<unsigned char> mask = c.mask;
    const Image3d<float> out = RunOn(LocalRadius<unsigned char, float>, mask, c.seeds);
    const std::vector<double> expected = ReferenceLocalRadius(c.mask, c.seeds);
    size_t reached = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i] == kFar) {
        EXPECT_EQ(out.GetVoxel(i), kFar) << c.what << " " << i;
      } else {
        ++reached;
        EXPECT_NEAR(out.GetVoxel(i), expected[i], 1e-4) << c.what << " " << i;
      }
    }
    EXPECT_GT(reached, expected.size() / 5) << c.what;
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
