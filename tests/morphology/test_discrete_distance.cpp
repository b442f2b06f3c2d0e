// Discrete distance: rows and rings of the step metrics, the all-object image, saturation, and a
// brute-force reference (the exact step distance to the nearest in-image background voxel).
#include <algorithm>
#include <limits>
#include <vector>

#include "morphology/discrete_distance.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

TEST(DiscreteDistance, RowAndRings) {
  const Image3d<unsigned char> row = ImageOf<unsigned char>(9, 1, 1, {0, 0, 1, 1, 1, 1, 1, 0, 0});
  Image3d<unsigned char> out;
  DiscreteDistance(row, out, nb2D_4, greater_than<unsigned char>(0));
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{0, 0, 1, 2, 3, 2, 1, 0, 0}));

  Image3d<bool> square;
  square.MakeRoom(9, 9, 1);
  square.Clear();
  for (size_t y = 2; y < 7; ++y)
    for (size_t x = 2; x < 7; ++x) square.SetVoxel(x, y, 0, true);
  DiscreteDistance(square, out, nb2D_8, greater_than<bool>(false));
  for (size_t y = 2; y < 7; ++y)
    for (size_t x = 2; x < 7; ++x) {
      const size_t ring = std::min({x - 1, y - 1, 7 - x, 7 - y});
      EXPECT_EQ(out.GetVoxel(x, y, 0), ring) << x << "," << y;
    }
  DiscreteDistance(square, out, nb2D_4, greater_than<bool>(false));
  EXPECT_EQ(out.GetVoxel(2, 2, 0), 1);
  EXPECT_EQ(out.GetVoxel(6, 6, 0), 1);
  EXPECT_EQ(out.GetVoxel(4, 4, 0), 3);
  EXPECT_EQ(out.GetVoxel(3, 2, 0), 1);
  EXPECT_EQ(out.GetVoxel(0, 0, 0), 0);
}

TEST(DiscreteDistance, NoObjectGivesZeros) {
  const Image3d<unsigned char> in = ormo_test::RandomIntegerImage<unsigned char>(5, 4, 3, 0, 50, 2);
  Image3d<unsigned char> out;
  DiscreteDistance(in, out, nb3D_26, greater_than<unsigned char>(50));
  for (unsigned char v : out) EXPECT_EQ(v, 0);
  DiscreteDistance(in, out, nb3D_6, less_than<unsigned char>(0));
  for (unsigned char v : out) EXPECT_EQ(v, 0);
}

TEST(DiscreteDistance, AllObjectMeasuresFromFirstAndLastVoxel) {
  Image3d<bool> in;
  in.MakeRoom(6, 4, 1);
  in.Clear();
  Image3d<unsigned char> out;
  DiscreteDistance(in, out, nb2D_4, less_than<bool>(true));
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 6; ++x) {
      const size_t to_first = x + y, to_last = (5 - x) + (3 - y);
      EXPECT_EQ(out.GetVoxel(x, y, 0), std::min(to_first, to_last) + 1) << x << "," << y;
    }
}

TEST(DiscreteDistance, SaturatesAtTheLargestValue) {
  Image3d<bool> in;
  in.MakeRoom(600, 1, 1);
  in.SetAllVoxels(true);
  in.SetVoxel(0, false);
  in.SetVoxel(599, false);
  Image3d<unsigned char> out8;
  DiscreteDistance(in, out8, nb2D_4, greater_than<bool>(false));
  Image3d<unsigned short> out16;
  DiscreteDistance(in, out16, nb2D_4, less_than<bool>(false) /* no object */);
  for (unsigned short v : out16) EXPECT_EQ(v, 0);
  for (size_t x = 1; x < 599; ++x) {
    const size_t d = std::min(x, 599 - x);
    EXPECT_EQ(out8.GetVoxel(x), std::min<size_t>(d, 255)) << x;
  }
  Image3d<bool> inv = in;
  for (bool& v : inv) v = !v;
  DiscreteDistance(inv, out16, nb2D_4, less_than<bool>(true));
  EXPECT_EQ(out16.GetVoxel(300), 299);
}

// Exact step distance: the smallest number of nb steps, through any voxels inside the image, to
// a background voxel; from an object with no background anywhere the rule of the sweeps applies,
// so the reference uses images that hold background.
Image3d<unsigned char> Reference(const Image3d<unsigned char>& in, const Neighbourhood& nb,
                                 unsigned char t) {
  Image3d<unsigned char> d;
  d.MakeRoom(in.GetSize());
  std::vector<size_t> frontier;
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    d.SetVoxel(i, in.GetVoxel(i) > t ? 255 : 0);
    if (in.GetVoxel(i) <= t) frontier.push_back(i);
  }
  for (unsigned char step = 1; !frontier.empty(); ++step) {
    std::vector<size_t> next;
    for (size_t i : frontier) {
      const Vector3d<size_t> p = in.GetPos(i);
      for (const Vector3d<int>& o : nb.offset) {
        const int x = int(p.x) - o.x, y = int(p.y) - o.y, z = int(p.z) - o.z;
        if (!in.Include(x, y, z)) continue;
        const size_t j = in.GetIndex(size_t(x), size_t(y), size_t(z));
        if (d.GetVoxel(j) > step) {
          d.SetVoxel(j, step);
          next.push_back(j);
        }
      }
    }
    frontier.swap(next);
  }
  return d;
}

TEST(DiscreteDistance, MatchesBreadthFirstStepsForConvexBlobs) {
  // Blobs of object with background around them: the sweeps are exact for the predefined
  // symmetric neighbourhoods when background exists in every direction a path can come from.
  Image3d<unsigned char> in;
  in.MakeRoom(12, 10, 7);
  in.Clear();
  for (size_t z = 1; z < 6; ++z)
    for (size_t y = 1; y < 9; ++y)
      for (size_t x = 1; x < 11; ++x) in.SetVoxel(x, y, z, 100);
  in.SetVoxel(5, 4, 3, 0);
  for (const Neighbourhood* nb : {&nb3D_6, &nb3D_18, &nb3D_26, &nb2D_8}) {
    Image3d<unsigned char> out;
    DiscreteDistance(in, out, *nb, greater_than<unsigned char>(50));
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(Reference(in, *nb, 50))) << *nb;
  }
  // Offsets that never land inside the image change nothing.
  Neighbourhood far = nb3D_26;
  far.offset.push_back(Vector3d<int>(std::numeric_limits<int>::max(), 0, 0));
  far.offset.push_back(Vector3d<int>(0, std::numeric_limits<int>::min(), -1));
  Image3d<unsigned char> with_far, without;
  DiscreteDistance(in, with_far, far, greater_than<unsigned char>(50));
  DiscreteDistance(in, without, nb3D_26, greater_than<unsigned char>(50));
  EXPECT_EQ(VoxelsOf(with_far), VoxelsOf(without));
  // In place gives the same.
  Image3d<unsigned char> img = in, want;
  DiscreteDistance(in, want, nb3D_26, greater_than<unsigned char>(50));
  DiscreteDistance(img, img, nb3D_26, greater_than<unsigned char>(50));
  EXPECT_EQ(VoxelsOf(img), VoxelsOf(want));
}

TEST(DiscreteDistanceLink, EveryExportedInstance) {
#define ORMO_LINK_DISCRETE_DISTANCE_(T, U, P) &DiscreteDistance<T, U, P>,
  ormo_test::KeepAddresses(ORMO_DISCRETE_DISTANCE_INSTANCES(ORMO_LINK_DISCRETE_DISTANCE_) 0);
#undef ORMO_LINK_DISCRETE_DISTANCE_
}

}  // namespace
