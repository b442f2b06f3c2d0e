#pragma once
// Speed functions and forces of the geometric and geodesic active-contour models. Every object
// answers Evaluate(index) at a linear index of the framed grid; the images they read (edge
// image, inflation field) have the grid's size, frame included, and belong to the caller. All
// arithmetic is single precision. Composites own the parts given to their constructors.
#include <cstddef>
#include <memory>

#include "levelset/fls_curvature.h"
#include "levelset/fls_grid.h"

namespace ormo::fls {

class EdgeStoppingFunction : public SpeedFunction {
 public:
  explicit EdgeStoppingFunction(const float* image) : image(image) {}

 protected:
  const float* image;
};

// 1 / (1 + g[i]).
class P1EdgeStoppingFunction : public EdgeStoppingFunction {
 public:
  explicit P1EdgeStoppingFunction(const float* image) : EdgeStoppingFunction(image) {}
  float Evaluate(size_t index) override;
};

// (1 / (1 + g[i]))^2.
class P2EdgeStoppingFunction : public P1EdgeStoppingFunction {
 public:
  explicit P2EdgeStoppingFunction(const float* image) : P1EdgeStoppingFunction(image) {}
  float Evaluate(size_t index) override;
};

// g[i] as stored: the image already holds edge-stopping values.
class ConstEdgeStoppingFunction : public EdgeStoppingFunction {
 public:
  explicit ConstEdgeStoppingFunction(const float* image) : EdgeStoppingFunction(image) {}
  float Evaluate(size_t index) override;
};

class InflationForce {
 public:
  virtual ~InflationForce() = default;
  virtual float Evaluate(size_t index) = 0;
};

class ConstInflationForce : public InflationForce {
 public:
  explicit ConstInflationForce(float value) : value(value) {}
  float Evaluate(size_t index) override;

  float value;
};

// field[i].
class VariableInflationForce : public InflationForce {
 public:
  explicit VariableInflationForce(const float* field) : field(field) {}
  float Evaluate(size_t index) override;

  const float* field;
};

class AdvectionForce {
 public:
  virtual ~AdvectionForce() = default;
  virtual float Evaluate(size_t index) = 0;
};

// The component of the image's central-difference gradient along the outward normal of the
// level set: (grad phi . grad P) / |grad phi| per micron, with weights res^2 / 4 per axis. An axis
// where one neighbour holds 5 and the other does not (|delta phi| > 2) is left out.
class NHA_AdvectionForce : public AdvectionForce {
 public:
  NHA_AdvectionForce(const NHA_Grid* grid, const float* image);
  float Evaluate(size_t index) override;

 protected:
  // Adds one axis with stride s and weight w to the sums n and m.
  void Axis(size_t index, size_t s, float w, float& n, float& m) const;

  const NHA_Grid* grid;
  const float* image;
  float weightX, weightY;
};

class NHA_AdvectionForce3D : public NHA_AdvectionForce {
 public:
  NHA_AdvectionForce3D(const NHA_Grid* grid, const float* image);
  float Evaluate(size_t index) override;

 protected:
  float weightZ;
};

// E(i) * (F(i) + curvature weight * curvature force(i)). Owns edge, inflation and curvature.
class GeometricSpeedFunction : public MeanCurvatureSpeedFunction {
 public:
  GeometricSpeedFunction(EdgeStoppingFunction* edge, InflationForce* inflation,
                         MeanCurvatureForce* curvature, float curvature_weight);
  ~GeometricSpeedFunction() override;
  float Evaluate(size_t index) override;

 protected:
  float Geometric(size_t index);

  std::unique_ptr<EdgeStoppingFunction> edge;
  std::unique_ptr<InflationForce> inflation;
};

// The geometric value + advection weight * A(i); the advection term is not edge-scaled.
class GeodesicSpeedFunction : public GeometricSpeedFunction {
 public:
  GeodesicSpeedFunction(EdgeStoppingFunction* edge, InflationForce* inflation,
                        MeanCurvatureForce* curvature, float curvature_weight,
                        AdvectionForce* advection, float advection_weight);
  ~GeodesicSpeedFunction() override;
  float Evaluate(size_t index) override;

 protected:
  std::unique_ptr<AdvectionForce> advection;
  float advectionWeight;
};

}  // namespace ormo::fls
