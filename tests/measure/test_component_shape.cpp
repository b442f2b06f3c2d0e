// Marching-squares and marching-cubes estimates, exposed-face surfaces and roundness.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "measure/component_shape.h"
#include "measure_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::AddComponent;
using ormo_test::BoxVoxels;
using ormo_test::EmptyLabels;
using Vs = Vector3d<size_t>;

namespace {

using Labels = LabeledImage3d<size_t, bool>;
const double kPi = 3.14159265358979;
const double kRoot2 = std::sqrt(2.0);

// A labelled image of that size and resolution (0: undefined) with label 1 over the voxels.
template <class L = size_t, class V = bool>
LabeledImage3d<L, V> With(Vs size, std::vector<Vs> voxels, float res = 1) {
  LabeledImage3d<L, V> li = EmptyLabels<L, V>(size.x, size.y, size.z, res);
  AddComponent<L, V>(li, L(1), voxels, V(1));
  return li;
}

const std::vector<Vs> kL = {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}};  // a 2x2 square less one pixel

std::vector<Vs> CubeLessCorner() {
  std::vector<Vs> v = BoxVoxels(1, 1, 1, 2, 2, 2);
  v.pop_back();
  return v;
}

TEST(ComponentShape, NumericCases) {
  struct Case {
    std::string what;
    std::function<double()> measure;
    double want;
  };
  auto mc = [](Labels li, McEstimateType t) {
    return [li, t] { return MC_Estimate(li, size_t(1), t); };
  };
  auto surface = [](Labels li) {
    return [li] {
      size_t n = 0;
      return Surface(li, size_t(1), n);
    };
  };
  auto roundness = [](std::vector<Vs> v, Vs size, float res) {
    return
        [v, size, res] { return Roundness(With<size_t, unsigned char>(size, v, res), size_t(1)); };
  };
  Labels res2 = With(Vs(5, 5, 5), {{2, 2, 2}});
  res2.SetResolution(Resolution(2, 2, 1));
  Labels res24 = With(Vs(5, 5, 1), {{2, 2, 0}});
  res24.SetResolution(Resolution(2, 4, 1));
  const double T = 0.5 * std::sqrt(3 * 0.0625), ex = std::sqrt(0.5);
  const Case cases[] = {
      // marching squares and cubes
      {"mc missing label",
       [] {
         return MC_Estimate(With(Vs(4, 4, 4), {{1, 1, 1}}), size_t(2), MC_SURFACE);
       },
       0},
      {"mc one voxel wide image", mc(With(Vs(1, 6, 6), {{0, 2, 2}}), MC_VOLUME), 0},
      {"mc one voxel high image", mc(With(Vs(6, 1, 1), {{2, 0, 0}}), MC_SURFACE), 0},
      {"mc voxel surface", mc(With(Vs(5, 5, 5), {{2, 2, 2}}), MC_SURFACE), std::sqrt(3.0)},
      {"mc voxel volume", mc(With(Vs(5, 5, 5), {{2, 2, 2}}), MC_VOLUME), 0.16664},
      {"mc pixel perimeter", mc(With(Vs(5, 5, 1), {{2, 2, 0}}), MC_SURFACE), 4 * std::sqrt(0.5)},
      {"mc pixel area", mc(With(Vs(5, 5, 1), {{2, 2, 0}}), MC_VOLUME), 0.5},
      {"mc square perimeter", mc(With(Vs(5, 5, 1), BoxVoxels(1, 1, 0, 2, 2, 1)), MC_SURFACE),
       4 * std::sqrt(0.5) + 4},
      {"mc square area", mc(With(Vs(5, 5, 1), BoxVoxels(1, 1, 0, 2, 2, 1)), MC_VOLUME), 3.5},
      {"mc cube surface", mc(With(Vs(5, 5, 5), BoxVoxels(1, 1, 1, 2, 2, 2)), MC_SURFACE),
       8 * T + 12 * ex + 6 * 4 * 0.25},
      {"mc cube volume", mc(With(Vs(5, 5, 5), BoxVoxels(1, 1, 1, 2, 2, 2)), MC_VOLUME), 5.66664},
      {"mc voxel surface at (2, 2, 1)", mc(res2, MC_SURFACE), 0.75},
      {"mc voxel volume at (2, 2, 1)", mc(res2, MC_VOLUME), 0.04166},
      {"mc undefined resolution", mc(With(Vs(5, 5, 5), {{2, 2, 2}}, 0), MC_VOLUME), 0.00016664},
      {"mc corner voxel", mc(With(Vs(5, 5, 5), {{0, 0, 0}}), MC_VOLUME), 0.16664},
      {"mc one slice of a volume uses the 3D tables",
       mc(With(Vs(5, 5, 3), {{2, 2, 1}}), MC_SURFACE), std::sqrt(3.0)},
      {"mc any other type selects volume", mc(With(Vs(5, 5, 5), {{2, 2, 2}}), McEstimateType(7)),
       0.16664},
      // exposed-face surface
      {"surface voxel", surface(With(Vs(5, 5, 5), {{2, 2, 2}})), 6},
      {"perimeter pixel", surface(With(Vs(5, 5, 1), {{2, 2, 0}})), 4},
      {"perimeter pixel at (2, 4, 1)", surface(res24), 1.5},
      {"perimeter L", surface(With(Vs(5, 5, 1), kL)), 6 + kRoot2},
      {"perimeter square", surface(With(Vs(5, 5, 1), BoxVoxels(1, 1, 0, 2, 2, 1))), 8},
      {"surface L one slice thick", surface(With(Vs(5, 5, 3), {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}})),
       12 + kRoot2},
      {"surface cube", surface(With(Vs(5, 5, 5), BoxVoxels(1, 1, 1, 2, 2, 2))), 24},
      {"surface cube less a corner", surface(With(Vs(5, 5, 5), CubeLessCorner())),
       21 + 1.5 * kRoot2},
      {"surface undefined resolution", surface(With(Vs(5, 5, 5), {{2, 2, 2}}, 0)), 0.06},
      {"perimeter last two columns", surface(With(Vs(6, 3, 1), {{4, 1, 0}, {5, 1, 0}})), 6},
      {"perimeter first two columns", surface(With(Vs(6, 3, 1), {{0, 1, 0}, {1, 1, 0}})), 6},
      {"surface at the image corner", surface(With(Vs(3, 3, 3), {{0, 0, 0}})), 6},
      // roundness
      {"roundness voxel", roundness({{2, 2, 2}}, Vs(5, 5, 5), 1), kPi / 6},
      {"roundness pixel", roundness({{2, 2, 0}}, Vs(5, 5, 1), 1), kPi / 4},
      {"roundness square", roundness(BoxVoxels(1, 1, 0, 2, 2, 1), Vs(5, 5, 1), 1), kPi / 4},
      {"roundness L", roundness(kL, Vs(5, 5, 1), 1), 12 * kPi / ((6 + kRoot2) * (6 + kRoot2))},
      {"roundness L at 3 voxels per micron", roundness(kL, Vs(5, 5, 1), 3),
       12 * kPi / ((6 + kRoot2) * (6 + kRoot2))},
      {"roundness L undefined resolution", roundness(kL, Vs(5, 5, 1), 0),
       12 * kPi / ((6 + kRoot2) * (6 + kRoot2))},
      {"roundness cube at 0.5 voxels per micron",
       roundness(BoxVoxels(1, 1, 1, 2, 2, 2), Vs(5, 5, 5), 0.5f), 36 * kPi * 64 / (24.0 * 24 * 24)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(c.measure(), c.want, 1e-6 * std::max(1.0, c.want)) << c.what;
}

TEST(Surface, CountAndMissingLabel) {
  Labels li = With(Vs(5, 5, 5), CubeLessCorner());
  size_t n = 99;
  Surface(li, size_t(1), n);
  EXPECT_EQ(n, 7u);
  n = 99;
  ORMO_EXPECT_THROW_MSG(Surface(li, size_t(2), n), InternalException,
                        "LabeledImage3d: No such label.");
  EXPECT_EQ(n, 99u);
  ORMO_EXPECT_THROW_MSG(Roundness(With<size_t, unsigned char>(Vs(3, 3, 3), {{1, 1, 1}}), size_t(2)),
                        InternalException, "LabeledImage3d: No such label.");
}

TEST(RoundnessFactor, CubeAroundItsMiddle) {
  LabeledImage3d<unsigned short, bool> cube =
      With<unsigned short, bool>(Vs(7, 7, 7), BoxVoxels(2, 2, 2, 3, 3, 3));
  const Vector3d<float> middle(3, 3, 3);
  EXPECT_NEAR(RoundnessFactor(cube, static_cast<unsigned short>(1), middle, 27), 1.0233341, 1e-6);
  EXPECT_NEAR(MC_Estimate(cube, static_cast<unsigned short>(1), MC_VOLUME), 23.16664, 1e-9);
  EXPECT_NEAR(RoundnessFactor(cube, static_cast<unsigned short>(1), middle, -1), 0.9724125, 1e-6);
  EXPECT_EQ(RoundnessFactor(cube, static_cast<unsigned short>(2), middle, 27), -1);
  LabeledImage3d<unsigned short, bool> one = With<unsigned short, bool>(Vs(4, 4, 4), {{1, 2, 3}});
  EXPECT_EQ(RoundnessFactor(one, static_cast<unsigned short>(1), Vector3d<float>(50, 0, 0), 1e6),
            1);
}

TEST(MarchingCubes, EachWeightTableListsEveryCodeOnce) {
  for (bool surface : {true, false}) {
    std::vector<int> seen(256, 0);
    const size_t classes = surface ? SurfaceWeightClasses() : VolumeWeightClasses();
    EXPECT_EQ(classes, surface ? 25u : 18u);
    for (size_t k = 0; k < classes; ++k)
      for (int code : surface ? SurfaceWeightCodes(k) : VolumeWeightCodes(k)) ++seen[code];
    for (int code = 0; code < 256; ++code) EXPECT_EQ(seen[code], 1) << surface << " code " << code;
  }
  // Every entry is written, and a cell of the whole label weighs a whole voxel.
  double table[256];
  std::fill(table, table + 256, -1.0);
  InitVolumeWeights3D(Vector3d<float>(1, 1, 1), table);
  EXPECT_EQ(*std::min_element(table, table + 256), 0);
  EXPECT_EQ(table[255], 1);
  std::fill(table, table + 256, -1.0);
  InitSurfaceWeights3D(Vector3d<float>(1, 2, 3), table);
  EXPECT_EQ(*std::min_element(table, table + 256), 0);
  EXPECT_EQ(table[0], 0);
}

TEST(MarchingCubes, LargeBallsAndDiscsApproachTheirVolumeAndArea) {
  for (const double r : {6.0, 14.0}) {
    const size_t n = static_cast<size_t>(2 * r + 5);
    std::vector<Vs> ball, disc;
    for (const Vs& p : BoxVoxels(0, 0, 0, n, n, n)) {
      const double dx = p.x - (n - 1) / 2.0, dy = p.y - (n - 1) / 2.0, dz = p.z - (n - 1) / 2.0;
      if (dx * dx + dy * dy + dz * dz <= r * r) ball.push_back(p);
      if (p.z == 0 && dx * dx + dy * dy <= r * r) disc.push_back(Vs(p.x, p.y, 0));
    }
    const double v = MC_Estimate(With(Vs(n, n, n), ball, 2), size_t(1), MC_VOLUME);
    const double a = MC_Estimate(With(Vs(n, n, 1), disc, 2), size_t(1), MC_VOLUME);
    const double want_v = 4.0 / 3.0 * kPi * r * r * r / 8, want_a = kPi * r * r / 4;
    // The error shrinks as the ball grows.
    EXPECT_NEAR(v / want_v, 1, r < 10 ? 0.05 : 0.02) << r;
    EXPECT_NEAR(a / want_a, 1, r < 10 ? 0.05 : 0.02) << r;
  }
}

TEST(ComponentShape, LinkEveryInstance) {
  using U8 = unsigned char;
  using U16 = unsigned short;
  ormo_test::KeepAddresses(&MC_Estimate<U16, U16>, &MC_Estimate<U16, bool>,
                           &MC_Estimate<size_t, bool>, &Surface<U16, bool>, &Surface<size_t, U8>,
                           &Surface<size_t, bool>, &Surface<bool, bool>, &Roundness<size_t, U8>,
                           &RoundnessFactor<U16, bool>, &InitPerimeterWeights2D, &InitAreaWeights2D,
                           &InitSurfaceWeights3D, &InitVolumeWeights3D);
}

}  // namespace
