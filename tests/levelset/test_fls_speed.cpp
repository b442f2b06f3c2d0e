// Speed functions and forces of the geometric and geodesic models.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "levelset/fls_speed.h"
#include "test_util.h"

using namespace ormo::fls;

namespace {

// Parts that count their destruction.
struct CountedEdge : ConstEdgeStoppingFunction {
  // In the initialiser list the inner name is the parameter, so deaths(deaths) copies the caller's
  // pointer into the member.
  CountedEdge(const float* g, int* deaths) : ConstEdgeStoppingFunction(g), deaths(deaths) {}
  // The override compiles only while the base destructor is virtual, which is also what lets a
  // delete through a base pointer reach this count.
  ~CountedEdge() override { ++*deaths; }
  int* deaths;
};
struct CountedInflation : ConstInflationForce {
  CountedInflation(float v, int* deaths) : ConstInflationForce(v), deaths(deaths) {}
  ~CountedInflation() override { ++*deaths; }
  int* deaths;
};
struct CountedCurvature : NHA_MeanCurvatureForce {
  CountedCurvature(const int* c, int* deaths) : NHA_MeanCurvatureForce(c, 1), deaths(deaths) {}
  ~CountedCurvature() override { ++*deaths; }
  int* deaths;
};
struct FixedAdvection : AdvectionForce {
  FixedAdvection(float a, int* deaths) : a(a), deaths(deaths) {}
  ~FixedAdvection() override { ++*deaths; }
  // Ignores the voxel index, so the advection term of a case is known without a grid or an image.
  float Evaluate(size_t) override { return a; }
  float a;
  int* deaths;
};

}  // namespace

TEST(FlsSpeed, EdgeStoppingValues) {
  const float g[] = {0, 1, 3, -0.5f, 7};
  // The wanted values follow 1 / (1 + g), squared for p2: g = 3 gives 1/4 and 1/16, g = -0.5 gives
  // 2 and 4. All are exact in binary, so exact comparison works.
  P1EdgeStoppingFunction p1(g);
  P2EdgeStoppingFunction p2(g);
  ConstEdgeStoppingFunction c(g);
  const float p1Want[] = {1, 0.5f, 0.25f, 2, 0.125f};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(p1.Evaluate(i), p1Want[i]) << i;
    EXPECT_EQ(p2.Evaluate(i), p1Want[i] * p1Want[i]) << i;
    EXPECT_EQ(c.Evaluate(i), g[i]) << i;
  }
  const float inflation[] = {2.5f, -1};
  VariableInflationForce var(inflation);
  EXPECT_EQ(var.Evaluate(1), -1.0f);
  EXPECT_EQ(ConstInflationForce(0.75f).Evaluate(123), 0.75f);
}

// F = E * (inflation + w_c * (c / V - 0.5)) + w_a * A, one row per case.
TEST(FlsSpeed, GeodesicAndGeometricValues) {
  struct Case {
    float g;          // edge image value (ConstEdgeStopping: E = g)
    float inflation;  // constant inflation
    int counter;      // with V = 10 (scale 0.1)
    float curvatureWeight, advection, advectionWeight;
    float geometric, geodesic;
  };
  // Fifth row traced: c / V = 2 * 0.1 = 0.2, so curvature adds 1 * (0.2 - 0.5) = -0.3; geometric
  // is 0.5 * (1 - 0.3) = 0.35, and advection adds 0.5 * -2 = -1, giving -0.65.
  const Case cases[] = {
      {0, 5, 9, 3, 2, 0, 0, 0},           // E = 0 stops inflation and curvature
      {0, 5, 9, 3, 2, 1.5f, 0, 3},        // ... but not advection
      {1, 1, 0, 0, 4, 0, 1, 1},           // E = 1, inflation 1, no curvature
      {1, 0, 10, 2, 0, 0, 1, 1},          // curvature only: 2 * (1 - 0.5)
      {0.5f, 1, 2, 1, -2, 0.5f, 0.35f, -0.65f},
      {2, -1, 5, 4, 1, -1, -2, -3},       // c / V - 0.5 = 0
  };
  for (const Case& c : cases) {
    // One element each, so 0 is the only voxel index that may be evaluated.
    const int counters[] = {c.counter};
    const float image[] = {c.g};
    // Not checked here, but declared before geodesic so that it still exists when the advection
    // part's destructor increments it.
    int deaths = 0;
    // Each composite gets parts of its own: it deletes them, so a part shared with geodesic would
    // be deleted twice.
    GeometricSpeedFunction geometric(new ConstEdgeStoppingFunction(image),
                                     new ConstInflationForce(c.inflation),
                                     new NHA_MeanCurvatureForce(counters, 0.1f),
                                     c.curvatureWeight);
    GeodesicSpeedFunction geodesic(new ConstEdgeStoppingFunction(image),
                                   new ConstInflationForce(c.inflation),
                                   new NHA_MeanCurvatureForce(counters, 0.1f), c.curvatureWeight,
                                   new FixedAdvection(c.advection, &deaths), c.advectionWeight);
    EXPECT_NEAR(geometric.Evaluate(0), c.geometric, 1e-6) << c.g << " " << c.counter;
    EXPECT_NEAR(geodesic.Evaluate(0), c.geodesic, 1e-6) << c.g << " " << c.counter;
  }
}

TEST(FlsSpeed, CompositesDeleteEachPartOnce) {
  const float g[] = {1};
  const int counters[] = {0};
  int deaths = 0;
  // Held as the base type so that the delete below also goes through SpeedFunction.
  SpeedFunction* s = new GeodesicSpeedFunction(
      new CountedEdge(g, &deaths), new CountedInflation(1, &deaths),
      new CountedCurvature(counters, &deaths), 1, new FixedAdvection(0, &deaths), 1);
  delete s;
  EXPECT_EQ(deaths, 4);
  deaths = 0;
  s = new GeometricSpeedFunction(new CountedEdge(g, &deaths), new CountedInflation(1, &deaths),
                                 new CountedCurvature(counters, &deaths), 1);
  delete s;
  EXPECT_EQ(deaths, 3);
}

TEST(FlsAdvection, NormalComponentOfTheImageGradient) {
  // A 7 x 5 grid, resolution (2, 4): the voxel at (3, 2) with inside at -x, outside at +x.
  NHA_Grid grid(7, 5, 1, 2, 4, 1);
  std::vector<float> image(grid.total);
  // The image is x * x + 10 * y, so around (3, 2) the central differences are 16 - 4 = 12 along x
  // and 30 - 10 = 20 along y.
  for (size_t i = 0; i < grid.total; ++i)
    image[i] = static_cast<float>((i % 7) * (i % 7)) + 10.0f * static_cast<float>(i / 7);
  const size_t v = 3 + 7 * 2;
  NHA_AdvectionForce a(&grid, image.data());
  // Sets the four in-plane neighbours in the order -x, +x, -y, +y; the voxel's own value is left
  // alone.
  auto set = [&](int l, int r, int u, int d) {
    grid.values[v - 1] = l;
    grid.values[v + 1] = r;
    grid.values[v - 7] = u;
    grid.values[v + 7] = d;
  };
  const float dPx = image[v + 1] - image[v - 1], dPy = image[v + 7] - image[v - 7];
  set(-1, 1, 0, 0);
  EXPECT_FLOAT_EQ(a.Evaluate(v), dPx * 2 / 2);  // dP * resX / 2
  set(0, 0, 1, -1);
  // phi falls along +y here, so the normal points to -y and the sign flips: -20 * 4 / 2 = -40.
  EXPECT_FLOAT_EQ(a.Evaluate(v), -dPy * 4 / 2);
  set(-1, 1, -1, 1);
  // (dphi . dP) / |dphi| with per-micron derivatives.
  const float gx = 2 * 2 / 2.0f, gy = 2 * 4 / 2.0f, px = dPx * 2 / 2, py = dPy * 4 / 2;
  // With gx = 2, gy = 4, px = 12 and py = 40 this is 184 / sqrt(20), about 41.14.
  EXPECT_NEAR(a.Evaluate(v), (gx * px + gy * py) / std::sqrt(gx * gx + gy * gy), 1e-4);
  set(0, 0, 0, 0);
  // With no phi gradient there is no normal; the result must be 0, not the NaN of 0 / 0.
  EXPECT_EQ(a.Evaluate(v), 0.0f);
  // One 5 neighbour on an axis drops that axis; two 5 neighbours give 0 there.
  set(5, -1, -1, 1);
  EXPECT_FLOAT_EQ(a.Evaluate(v), dPy * 4 / 2);
  set(5, 5, 1, -1);
  EXPECT_FLOAT_EQ(a.Evaluate(v), -dPy * 4 / 2);
  set(5, 1, 0, 0);  // 1 - 5 = -4: dropped as well
  // Had the 5 been taken as a phi value, the normal would point to -x and the result would be -12.
  EXPECT_EQ(a.Evaluate(v), 0.0f);
}

TEST(FlsAdvection, ThreeDimensionalAddsTheZAxis) {
  NHA_Grid grid(5, 5, 5, 1, 1, 3);
  std::vector<float> image(grid.total);
  for (size_t i = 0; i < grid.total; ++i) image[i] = static_cast<float>(i / 25) * 2.0f;
  const size_t v = 2 + 5 * 2 + 25 * 2;
  // Flattens phi along x and y (strides 1 and 5), leaving z as the only axis with a gradient.
  for (size_t s : {size_t{1}, size_t{5}}) grid.values[v - s] = grid.values[v + s] = 0;
  grid.values[v - 25] = -1;
  grid.values[v + 25] = 1;
  NHA_AdvectionForce3D a(&grid, image.data());
  // The image is 2 * z, so the difference across slices 1 and 3 is 4, and 4 * 3 / 2 = 6.
  EXPECT_FLOAT_EQ(a.Evaluate(v), 4.0f * 3 / 2);
  // Same grid and voxel, but the 2D force does not look along z and so finds no gradient.
  NHA_AdvectionForce flat(&grid, image.data());
  EXPECT_EQ(flat.Evaluate(v), 0.0f);
}

TEST(FlsSpeed, Link) {
  ormo_test::KeepAddresses(
      &P1EdgeStoppingFunction::Evaluate, &P2EdgeStoppingFunction::Evaluate,
      &ConstEdgeStoppingFunction::Evaluate, &ConstInflationForce::Evaluate,
      &VariableInflationForce::Evaluate, &NHA_AdvectionForce::Evaluate,
      &NHA_AdvectionForce3D::Evaluate, &GeometricSpeedFunction::Evaluate,
      &GeodesicSpeedFunction::Evaluate);
}
