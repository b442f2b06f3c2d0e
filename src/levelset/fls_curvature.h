#pragma once
// Curvature without derivatives: each front voxel counts the inside voxels of a box window
// around it. The counts live in the grid's counters and are corrected incrementally whenever a
// voxel enters or leaves the inside; the mean-curvature force turns a count c into c / V - 0.5
// with V the unclipped box volume. Also the root of every speed function.
#include <cstddef>
#include <memory>
#include <valarray>

#include "levelset/fls_grid.h"

namespace ormo::fls {

// The speed of a voxel at a grid index; a positive speed moves a front voxel inside.
class SpeedFunction {
 public:
  virtual ~SpeedFunction() = default;
  virtual float Evaluate(size_t index) = 0;
};

// The box window: half-sizes from a radius in voxels along the finest axis (the largest
// resolution), coarser axes getting proportionally fewer voxels, halves rounded up; halfZ is 0
// on a 2D grid. Windows are clipped to the grid's interior, so they never hold a frame voxel.
class NHA_CircularNeighbourhood {
 public:
  NHA_CircularNeighbourhood(GridBase* grid, size_t radius);
  virtual ~NHA_CircularNeighbourhood() = default;

  // (2 halfX + 1)(2 halfY + 1)(2 halfZ + 1), the unclipped box.
  size_t Volume() const;
  // Clipped range of framed coordinates of the window of a voxel along one axis.
  void XRange(size_t index, size_t& first, size_t& last) const;
  void YRange(size_t index, size_t& first, size_t& last) const;
  void ZRange(size_t index, size_t& first, size_t& last) const;

  GridBase* grid;
  size_t halfX, halfY, halfZ;
};

// 1 / Volume(), the volume converted to float first.
float WindowScale(NHA_CircularNeighbourhood const* window);

// Counters with the 2D window walk (slice 0). Update adds delta to the counters of the front
// voxels (value 0) in the window. Owns the window.
class NHA_CurvatureBase {
 public:
  NHA_CurvatureBase(NHA_Grid* grid, NHA_CircularNeighbourhood* window);
  virtual ~NHA_CurvatureBase() = default;
  NHA_CurvatureBase(const NHA_CurvatureBase&) = delete;
  NHA_CurvatureBase& operator=(const NHA_CurvatureBase&) = delete;

  // Sets the counter of index to the number of inside (-1) voxels in its window.
  virtual void Compute(size_t index);
  // Reports that the voxel at index has entered (+1) or left (-1) the inside. The box is
  // symmetric, so the voxels whose windows hold index are those of index's own window.
  virtual void Update(size_t index, int delta);

  NHA_Grid* grid;
  std::unique_ptr<NHA_CircularNeighbourhood> window;
};

// The same with the 3D window walk.
class NHA_CurvatureBase3D : public NHA_CurvatureBase {
 public:
  NHA_CurvatureBase3D(NHA_Grid* grid, NHA_CircularNeighbourhood* window);
  void Compute(size_t index) override;
  void Update(size_t index, int delta) override;
};

// 2D counters that keep the queue current: Update changes the counters of the queued voxels in
// the window only, re-evaluates their speed and re-keys them. The speed function and the queue
// are not owned.
class NHA_Curvature : public NHA_CurvatureBase {
 public:
  NHA_Curvature(NHA_Grid* grid, NHA_CircularNeighbourhood* window, SpeedFunction* speedFunction,
                BinaryNodeHeap* queue);
  void Update(size_t index, int delta) override;

  SpeedFunction* speedFunction;
  BinaryNodeHeap* queue;
};

class NHA_Curvature3D : public NHA_Curvature {
 public:
  NHA_Curvature3D(NHA_Grid* grid, NHA_CircularNeighbourhood* window, SpeedFunction* speedFunction,
                  BinaryNodeHeap* queue);
  void Compute(size_t index) override;
  void Update(size_t index, int delta) override;
};

// Counters of labelled objects: Compute counts the inside voxels of the voxel's own label in its
// window; Update adds delta to the front voxels of the voxel's label in its window. The label
// array is the grid's (not owned). 2D window walk.
class Lab_NHA_Curvature : public NHA_CurvatureBase {
 public:
  Lab_NHA_Curvature(NHA_Grid* grid, NHA_CircularNeighbourhood* window,
                    std::valarray<unsigned short>* labels);
  void Compute(size_t index) override;
  void Update(size_t index, int delta) override;

  std::valarray<unsigned short>* labels;
};

class Lab_NHA_Curvature3D : public Lab_NHA_Curvature {
 public:
  Lab_NHA_Curvature3D(NHA_Grid* grid, NHA_CircularNeighbourhood* window,
                      std::valarray<unsigned short>* labels);
  void Compute(size_t index) override;
  void Update(size_t index, int delta) override;
};

class MeanCurvatureForce {
 public:
  virtual ~MeanCurvatureForce() = default;
  virtual float Evaluate(size_t index) = 0;
};

// counters[index] * scale - 0.5; counters is the grid's counter array (not owned).
class NHA_MeanCurvatureForce : public MeanCurvatureForce {
 public:
  NHA_MeanCurvatureForce(int const* counters, float scale);
  float Evaluate(size_t index) override;

  int const* counters;
  float scale;
};

// weight * force(index). Owns the force.
class MeanCurvatureSpeedFunction : public SpeedFunction {
 public:
  MeanCurvatureSpeedFunction(MeanCurvatureForce* force, float weight);
  float Evaluate(size_t index) override;

 protected:
  float CurvatureTerm(size_t index) { return weight * force->Evaluate(index); }

  std::unique_ptr<MeanCurvatureForce> force;
  float weight;
};

}  // namespace ormo::fls
