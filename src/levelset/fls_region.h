#pragma once
// Region statistics of the two-phase and labelled region routines, and the region speeds that
// read them. Every object label has one record (label 0 is the background) of its voxel count
// and value sums, from which a mean and a variance are refreshed once per step, so that every
// speed of a step sees the same statistics. The manager also holds the convergence test of the
// global region routines.
#include <cstddef>
#include <map>

#include "levelset/fls_curvature.h"

namespace ormo::fls {

// The sums are kept in double around the first value added to the empty record: float sums
// over millions of voxels drop the values they add, and cancellation in the variance of a
// (nearly) constant region would leave a spurious, possibly negative variance.
struct ObjectStatistics {
  void Add(float v);
  void Remove(float v);
  // Refreshes avg and var from the sums and records how much the mean moved.
  void Refresh();
  // changeVariation, which is reset to 0.
  float TakeChangeVariation();
  double Sum() const { return static_cast<double>(size) * shift + sum; }
  double SumSquares() const;

  size_t size = 0;
  double shift = 0;       // the reference value of the sums
  double sum = 0;         // sum of (v - shift)
  double sumSquares = 0;  // sum of (v - shift)^2
  float avg = 0;          // mean as of the last Refresh
  float var = 0;          // population variance as of the last Refresh, never below 0
  float avgChange = 0;    // |change of avg| at the last Refresh
  float changeVariation = 0;  // sum of |change of avgChange| since last taken
};

// One record for the background (0) and one for all object voxels (1). intensities is the
// framed float image read at grid indices (not owned; it must outlive the manager).
class ObjectManager {
 public:
  explicit ObjectManager(const float* intensities);
  virtual ~ObjectManager() = default;
  ObjectManager(const ObjectManager&) = delete;
  ObjectManager& operator=(const ObjectManager&) = delete;

  // The record label of an object voxel: 1 here.
  virtual unsigned short ObjectLabel(size_t index) const;

  void AddToBackground(size_t index);
  // Creates the record of the voxel's label when it does not exist yet.
  void AddToObject(size_t index);
  // Moves the voxel's value from the background to its object's record, or back. The records
  // must exist (std::out_of_range otherwise), as for every lookup below.
  void MoveToObject(size_t index);
  void MoveToBackground(size_t index);

  // Refreshes every record; every second call also takes the measure of convergence, the sum of
  // the records' changeVariation.
  void UpdateStatistics();
  // True after an odd number of updates once the measure is below the float epsilon (NaN
  // counts as below).
  bool HasConverged() const;
  // "Object L: size = N, avg = A, var = V" per record, at precision 15; the stream's precision
  // is restored afterwards.
  void PrintStatistics() const;

  float ObjectDeviation(size_t index) const;
  float BackgroundDeviation(size_t index) const;
  float ObjectSquaredDeviation(size_t index) const;
  float BackgroundSquaredDeviation(size_t index) const;
  // ln var + (I - avg)^2 / var of the voxel's object record or of the background; 0 while var
  // is 0.
  float ObjectEnergy(size_t index) const;
  float BackgroundEnergy(size_t index) const;

  const float* intensities;
  std::map<unsigned short, ObjectStatistics> objects;
  float totalChange;
  int countdown;
};

// One record per label of the grid's label array (read at grid indices, not owned).
class LabObjectManager : public ObjectManager {
 public:
  LabObjectManager(const float* intensities, const unsigned short* labels);
  unsigned short ObjectLabel(size_t index) const override;

  const unsigned short* labels;
};

// The curvature term of its base; the two subclasses add the region terms. The manager is not
// owned.
class RegionSpeedFunction : public MeanCurvatureSpeedFunction {
 public:
  RegionSpeedFunction(MeanCurvatureForce* force, float curvature_weight, ObjectManager* manager);

 protected:
  ObjectManager* manager;
};

// w k - inside_weight (I - mean of the voxel's object)^2 + outside_weight (I - background
// mean)^2, in float, left to right.
class ChanVeseSpeedFunction : public RegionSpeedFunction {
 public:
  ChanVeseSpeedFunction(MeanCurvatureForce* force, float curvature_weight, ObjectManager* manager,
                        float inside_weight, float outside_weight);
  float Evaluate(size_t index) override;

  float insideWeight, outsideWeight;
};

// w k - object energy + background energy (Gaussian log-likelihoods, weight 1 each).
class RoussonDericheSpeedFunction : public RegionSpeedFunction {
 public:
  RoussonDericheSpeedFunction(MeanCurvatureForce* force, float curvature_weight,
                              ObjectManager* manager);
  float Evaluate(size_t index) override;
};

}  // namespace ormo::fls
