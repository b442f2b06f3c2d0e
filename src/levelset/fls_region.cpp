/*
 * Keeps running sums per region and turns them into speeds. Add, Remove and the Move calls change
 * the sums at once, while the deviations and energies read the avg and var of the last
 * UpdateStatistics, so moves have no effect on speeds until it runs. Voxels must first be added to
 * their records, then UpdateStatistics called before speeds are evaluated. The speed functions
 * combine the manager's values with the curvature term of their base.
 */
#include "levelset/fls_region.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace ormo::fls {

// ---- ObjectStatistics --------------------------------------------------------------------------

void ObjectStatistics::Add(float v) {
  // The first value becomes the reference. Adding 1000, 1002 and 1004 gives shift 1000, sum 6 and
  // sumSquares 20.
  if (size == 0) {
    shift = v;
    sum = 0;
    sumSquares = 0;
  }
  const double d = static_cast<double>(v) - shift;
  ++size;
  sum += d;
  sumSquares += d * d;
}

// v must be a value added earlier, and size must not be 0, or the unsigned count wraps. shift
// stays even when the value that set it leaves, since the sums hold around any fixed reference.
void ObjectStatistics::Remove(float v) {
  const double d = static_cast<double>(v) - shift;
  --size;
  sum -= d;
  sumSquares -= d * d;
  if (size == 0) sum = sumSquares = 0;  // no rounding residue survives an empty record
}

double ObjectStatistics::SumSquares() const {
  // Expands (d + shift)^2 over all values; for 1000, 1002 and 1004 it gives 20 + 12000 + 3000000 =
  // 3012020.
  return sumSquares + 2.0 * shift * sum + static_cast<double>(size) * shift * shift;
}

void ObjectStatistics::Refresh() {
  const float old = avg;
  if (size == 0) {
    avg = 0;
    var = 0;
  } else {
    const double n = static_cast<double>(size);
    const double m = sum / n;
    avg = static_cast<float>(shift + m);
    // Shifting does not alter a variance: sum 6 and sumSquares 20 over 3 values give 20 / 3 - 4,
    // about 2.67. Rounding can push the difference below 0, hence the clamp.
    const double v = sumSquares / n - m * m;
    var = v > 0 ? static_cast<float>(v) : 0.0f;
  }
  const float oldChange = avgChange;
  avgChange = std::fabs(avg - old);
  // Measures how unsteadily the mean moves, not how far: means 10, 12, 13 have changes 2 and 1,
  // and the last refresh adds 1. A mean drifting at a constant rate adds nothing.
  changeVariation += std::fabs(avgChange - oldChange);
}

float ObjectStatistics::TakeChangeVariation() {
  const float c = changeVariation;
  changeVariation = 0;
  return c;
}

// ---- managers ----------------------------------------------------------------------------------

ObjectManager::ObjectManager(const float* intensities)
    : intensities(intensities), totalChange(10.0f), countdown(2) {
  objects[0] = ObjectStatistics();
}

unsigned short ObjectManager::ObjectLabel(size_t) const { return 1; }

void ObjectManager::AddToBackground(size_t index) { objects.at(0).Add(intensities[index]); }

void ObjectManager::AddToObject(size_t index) { objects[ObjectLabel(index)].Add(intensities[index]); }

// Both records are looked up before either changes, so a missing one throws with the sums intact.
void ObjectManager::MoveToObject(size_t index) {
  const float v = intensities[index];
  ObjectStatistics& object = objects.at(ObjectLabel(index));
  objects.at(0).Remove(v);
  object.Add(v);
}

void ObjectManager::MoveToBackground(size_t index) {
  const float v = intensities[index];
  ObjectStatistics& background = objects.at(0);
  objects.at(ObjectLabel(index)).Remove(v);
  background.Add(v);
}

void ObjectManager::UpdateStatistics() {
  for (auto& entry : objects) entry.second.Refresh();
  // countdown runs 2, 1, 2, 1: calls 2, 4 and so on take the measure, each covering two refreshes.
  if (--countdown == 0) {
    float total = 0;
    for (auto& entry : objects) total += entry.second.TakeChangeVariation();
    totalChange = total;
    countdown = 2;
  }
}

// The measure taken by call 2 is thus first accepted after call 3. Writing the test as totalChange
// < FLT_EPSILON would make NaN count as not converged.
bool ObjectManager::HasConverged() const { return !(totalChange >= FLT_EPSILON) && countdown == 1; }

void ObjectManager::PrintStatistics() const {
  const std::streamsize precision = std::cout.precision(15);
  for (const auto& entry : objects) {
    const ObjectStatistics& s = entry.second;
    std::cout << "Object " << entry.first << ": size = " << static_cast<uint64_t>(s.size)
              << ", avg = " << s.avg << ", var = " << s.var << std::endl;
  }
  std::cout.precision(precision);
}

float ObjectManager::ObjectDeviation(size_t index) const {
  return intensities[index] - objects.at(ObjectLabel(index)).avg;
}

float ObjectManager::BackgroundDeviation(size_t index) const {
  return intensities[index] - objects.at(0).avg;
}

float ObjectManager::ObjectSquaredDeviation(size_t index) const {
  const float d = ObjectDeviation(index);
  return d * d;
}

float ObjectManager::BackgroundSquaredDeviation(size_t index) const {
  const float d = BackgroundDeviation(index);
  return d * d;
}

namespace {

float Energy(const ObjectStatistics& s, float value) {
  // Avoids log(0) and a division by 0. The exact comparison works because Refresh stores exactly 0
  // for an empty or clamped record. With var 4, avg 10 and value 14 the result is ln 4 + 16 / 4,
  // about 5.39.
  if (s.var == 0.0f) return 0.0f;
  const float d = value - s.avg;
  return std::log(s.var) + d * d / s.var;
}

}  // namespace

float ObjectManager::ObjectEnergy(size_t index) const {
  return Energy(objects.at(ObjectLabel(index)), intensities[index]);
}

float ObjectManager::BackgroundEnergy(size_t index) const {
  return Energy(objects.at(0), intensities[index]);
}

LabObjectManager::LabObjectManager(const float* intensities, const unsigned short* labels)
    : ObjectManager(intensities), labels(labels) {}

// The label is read at each call, so relabelling a voxel that is already counted would make a
// later move take its value from the wrong record.
unsigned short LabObjectManager::ObjectLabel(size_t index) const { return labels[index]; }

// ---- speed functions ---------------------------------------------------------------------------

RegionSpeedFunction::RegionSpeedFunction(MeanCurvatureForce* force, float curvature_weight,
                                         ObjectManager* manager)
    : MeanCurvatureSpeedFunction(force, curvature_weight), manager(manager) {}

ChanVeseSpeedFunction::ChanVeseSpeedFunction(MeanCurvatureForce* force, float curvature_weight,
                                             ObjectManager* manager, float inside_weight,
                                             float outside_weight)
    : RegionSpeedFunction(force, curvature_weight, manager),
      insideWeight(inside_weight),
      outsideWeight(outside_weight) {}

// With no curvature term, weights 1, intensity 90, object mean 100 and background mean 50, the
// speed is -100 + 1600 = 1500: positive, because the voxel fits the object better.
float ChanVeseSpeedFunction::Evaluate(size_t index) {
  float t = CurvatureTerm(index);
  t = t - insideWeight * manager->ObjectSquaredDeviation(index);
  t = t + outsideWeight * manager->BackgroundSquaredDeviation(index);
  return t;
}

RoussonDericheSpeedFunction::RoussonDericheSpeedFunction(MeanCurvatureForce* force,
                                                         float curvature_weight,
                                                         ObjectManager* manager)
    : RegionSpeedFunction(force, curvature_weight, manager) {}

// A lower energy means a better fit, so the object's is subtracted. While one region has variance
// 0 its energy is 0, and the other region's energy and the curvature term decide alone.
float RoussonDericheSpeedFunction::Evaluate(size_t index) {
  float t = CurvatureTerm(index);
  t = t - manager->ObjectEnergy(index);
  t = t + manager->BackgroundEnergy(index);
  return t;
}

}  // namespace ormo::fls
