/*
 * Computes the speed of the front at one grid index from separate edge, inflation, curvature and
 * advection terms. GeometricSpeedFunction multiplies the sum of inflation and curvature by the
 * edge value, and GeodesicSpeedFunction adds weighted advection to that result. The advection
 * classes gather a squared gradient length and a dot product axis by axis, then divide once at the
 * end.
 */
#include "levelset/fls_speed.h"

#include <cmath>

namespace ormo::fls {

namespace {

// Gives 1 for an image value of 0 and 0.25 for 3, which P2 squares to 0.0625.
float P1(const float* image, size_t index) { return 1.0f / (1.0f + image[index]); }

}  // namespace

float P1EdgeStoppingFunction::Evaluate(size_t index) { return P1(image, index); }

float P2EdgeStoppingFunction::Evaluate(size_t index) {
  const float e = P1(image, index);
  return e * e;
}

float ConstEdgeStoppingFunction::Evaluate(size_t index) { return image[index]; }

float ConstInflationForce::Evaluate(size_t) { return value; }

float VariableInflationForce::Evaluate(size_t index) { return field[index]; }

// The factor 0.25 combines the halves of two central differences, as each sum multiplies two of
// them.
NHA_AdvectionForce::NHA_AdvectionForce(const NHA_Grid* grid, const float* image)
    : grid(grid),
      image(image),
      weightX(0.25f * grid->resX * grid->resX),
      weightY(0.25f * grid->resY * grid->resY) {}

void NHA_AdvectionForce::Axis(size_t index, size_t s, float w, float& n, float& m) const {
  const int* v = grid->values.data();
  int dPhi = v[index + s] - v[index - s];
  if (dPhi < -2 || dPhi > 2) dPhi = 0;
  const float dp = static_cast<float>(dPhi);
  const float dImage = image[index + s] - image[index - s];
  n = n + dp * dp * w;
  m = m + (dp * dImage) * w;
}

float NHA_AdvectionForce::Evaluate(size_t index) {
  float n = 0, m = 0;
  Axis(index, 1, weightX, n, m);
  Axis(index, grid->sizeX, weightY, n, m);
  // n is 0 when every axis is flat or left out, hence no plain division.
  return SafeDivide(m, std::sqrt(n));
}

NHA_AdvectionForce3D::NHA_AdvectionForce3D(const NHA_Grid* grid, const float* image)
    : NHA_AdvectionForce(grid, image), weightZ(0.25f * grid->resZ * grid->resZ) {}

float NHA_AdvectionForce3D::Evaluate(size_t index) {
  float n = 0, m = 0;
  Axis(index, 1, weightX, n, m);
  Axis(index, grid->sizeX, weightY, n, m);
  Axis(index, grid->sliceSize, weightZ, n, m);
  return SafeDivide(m, std::sqrt(n));
}

GeometricSpeedFunction::GeometricSpeedFunction(EdgeStoppingFunction* edge,
                                               InflationForce* inflation,
                                               MeanCurvatureForce* curvature,
                                               float curvature_weight)
    : MeanCurvatureSpeedFunction(curvature, curvature_weight), edge(edge), inflation(inflation) {}

GeometricSpeedFunction::~GeometricSpeedFunction() {
  edge.reset();
  inflation.reset();
}

// Kept apart from Evaluate so that the geodesic override can reuse the value. With e 0.5, f 1 and
// c -0.2 it is 0.4.
float GeometricSpeedFunction::Geometric(size_t index) {
  const float e = edge->Evaluate(index);
  const float f = inflation->Evaluate(index);
  const float c = CurvatureTerm(index);
  return e * (f + c);
}

float GeometricSpeedFunction::Evaluate(size_t index) { return Geometric(index); }

GeodesicSpeedFunction::GeodesicSpeedFunction(EdgeStoppingFunction* edge,
                                             InflationForce* inflation,
                                             MeanCurvatureForce* curvature,
                                             float curvature_weight, AdvectionForce* advection,
                                             float advection_weight)
    : GeometricSpeedFunction(edge, inflation, curvature, curvature_weight),
      advection(advection),
      advectionWeight(advection_weight) {}

GeodesicSpeedFunction::~GeodesicSpeedFunction() { advection.reset(); }

float GeodesicSpeedFunction::Evaluate(size_t index) {
  const float g = Geometric(index);
  const float a = advection->Evaluate(index);
  // Where the edge value is 0 and the forces are finite, g vanishes and advection alone sets the
  // speed.
  return g + advectionWeight * a;
}

}  // namespace ormo::fls
