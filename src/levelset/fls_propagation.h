#pragma once
// Voxel-wise front propagation: every front voxel waits in the grid's queue under an arrival
// time; each Step settles the earliest one, inside when its speed is positive and outside
// otherwise (0 and NaN included), turns the neighbours it exposes into front voxels whose times
// continue from its own, and corrects the curvature counters around it so that waiting speeds
// stay current. The queue holds exactly the voxels of value 0; 5 voxels never change.
#include <cstddef>
#include <memory>

#include "levelset/fls_curvature.h"
#include "levelset/fls_grid.h"
#include "levelset/fls_initializer.h"
#include "levelset/fls_neighbourhood.h"
#include "levelset/fls_result.h"
#include "levelset/fls_routine.h"
#include "levelset/fls_simple_point.h"

namespace ormo::fls {

class NHA_Routine : public Routine<int> {
 public:
  // Takes ownership of all six; every component must work on this grid.
  NHA_Routine(NHA_Base* grid, NHA_Initializer* initializer, NHA_Neighbourhood* neighbourhood,
              SpeedFunction* speedFunction, NHA_Curvature* curvature,
              ResultCreator* resultCreator);
  ~NHA_Routine() override;

  // Writes the start level set and queues the start front, each voxel counted before its speed
  // is evaluated. A second call throws InternalException
  // "The routine has already been initialized!" and changes nothing.
  void Initialize() override;
  size_t PendingCount() const override;
  bool HasNext() const override;
  // Settles the earliest front voxel; on an empty queue throws InternalException
  // "Cannot pop from the empty heap!" and changes nothing.
  void Step() override;

 protected:
  // Moves v (popped with arrival time t) inside or outside and queues what it exposes.
  void MoveInside(size_t v, float t);
  void MoveOutside(size_t v, float t);
  // Counts, evaluates and queues a new front voxel n.
  void Enqueue(size_t n, float t);

  NHA_Base* base;
  std::unique_ptr<NHA_Initializer> initializer;
  std::unique_ptr<NHA_Neighbourhood> neighbourhood;
  std::unique_ptr<SpeedFunction> speedFunction;
  std::unique_ptr<NHA_Curvature> curvature;
  bool initialized;
};

// The topology-preserving form: a voxel joins or leaves the object (values 0 or less) only when
// it is simple. A growth step first turns the simple candidates (neighbours above 0; the
// builders give the outside predicate NHA_PredicateGreater<0>) into front voxels and makes the
// settled voxel inside only when no candidate was refused; a refused move leaves the voxel on
// the front, queued again at its time plus 1 / |speed|. So the run need not end by itself: the
// step budget ends it. Expects a topology-preserving initialiser.
class TP_NHA_Routine : public NHA_Routine {
 public:
  // Takes ownership of all seven.
  TP_NHA_Routine(NHA_Base* grid, NHA_Initializer* initializer, NHA_Neighbourhood* neighbourhood,
                 SpeedFunction* speed, NHA_Curvature* curvature, ResultCreator* creator,
                 NHA_PointInspector* inspector);
  ~TP_NHA_Routine() override;

  void Step() override;

 protected:
  std::unique_ptr<NHA_PointInspector> inspector;
};

}  // namespace ormo::fls
