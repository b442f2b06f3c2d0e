#pragma once
// Two-phase region propagation with the region speeds: the global routines move the whole
// front at every step, the local routine one voxel per step. Front voxels count as object voxels
// in the statistics, which are refreshed once per step.
#include <cstddef>
#include <list>
#include <memory>
#include <valarray>
#include <vector>

#include "levelset/fls_curvature.h"
#include "levelset/fls_grid.h"
#include "levelset/fls_initializer.h"
#include "levelset/fls_neighbourhood.h"
#include "levelset/fls_region.h"
#include "levelset/fls_result.h"
#include "levelset/fls_routine.h"
#include "levelset/fls_simple_point.h"

namespace ormo::fls {

// The grid of the global region routines: adds the current front, in the order of the step
// (or Initialize) that produced it.
class Glob_Reg_NHA_Base : public NHA_Grid {
 public:
  Glob_Reg_NHA_Base(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY,
                    float resZ);

  std::vector<size_t> front;
};

// What the region routines share: the grid seen with its own members, the owned statistics
// and components, a one-time Initialize guard and Info with the records.
template <class GridType, class InitializerType, class NeighbourhoodType, class CurvatureType>
class Reg_NHA_RoutineBase : public Routine<int> {
 public:
  // Takes ownership of all seven; every component must work on this grid and this manager.
  Reg_NHA_RoutineBase(GridType* grid, ObjectManager* manager, InitializerType* initializer,
                      NeighbourhoodType* neighbourhood, RegionSpeedFunction* speed,
                      CurvatureType* curvature, ResultCreator* creator);
  ~Reg_NHA_RoutineBase() override;

  // The routine's summary, then the records of the statistics.
  void Info() const override;

 protected:
  // Throws InternalException "The routine has already been initialized!" on a second call.
  void StartOnce();

  GridType* base;
  std::unique_ptr<ObjectManager> manager;
  std::unique_ptr<InitializerType> initializer;
  std::unique_ptr<NeighbourhoodType> neighbourhood;
  std::unique_ptr<RegionSpeedFunction> speedFunction;
  std::unique_ptr<CurvatureType> curvature;
  bool initialized;
};

// The whole-front sweep of the global routines (plain and labelled): the front list, the
// evaluation of every front voxel against the statistics of the previous step, and the end of
// a step.
template <class GridType, class InitializerType, class NeighbourhoodType, class CurvatureType>
class Glob_Reg_NHA_Sweep
    : public Reg_NHA_RoutineBase<GridType, InitializerType, NeighbourhoodType, CurvatureType> {
 public:
  using Reg_NHA_RoutineBase<GridType, InitializerType, NeighbourhoodType,
                            CurvatureType>::Reg_NHA_RoutineBase;

  // Writes the start level set, lists the start front and counts and refreshes the start
  // statistics. A second call throws InternalException
  // "The routine has already been initialized!" and changes nothing.
  void Initialize() override;
  size_t PendingCount() const override;
  bool HasNext() const override;
  bool Converged() const override;

 protected:
  // Counts and evaluates every front voxel; splits the positions by the sign of their speed.
  void Evaluate();
  // The new front replaces the old one; the statistics are refreshed.
  void Finish();

  // Buffers of a step, kept to spare their allocation.
  std::vector<float> speed;
  std::vector<size_t> negative, positive, newInterface;
};

// Each Step evaluates every front voxel with the statistics of the previous step, then moves
// those of speed 0 or less (NaN included) outside, exposing their inside neighbours, and then
// those of positive speed inside, exposing their outside neighbours; the exposed voxels are the
// new front. A settled front flips between two positions, so the manager's convergence test
// (or the step budget) normally ends the run.
class Glob_Reg_NHA_Routine : public Glob_Reg_NHA_Sweep<Glob_Reg_NHA_Base, Reg_NHA_Initializer,
                                                        NHA_Neighbourhood, NHA_CurvatureBase> {
 public:
  // Takes ownership of all seven; every component must work on this grid and this manager.
  Glob_Reg_NHA_Routine(Glob_Reg_NHA_Base* grid, ObjectManager* manager,
                       Reg_NHA_Initializer* initializer, NHA_Neighbourhood* neighbourhood,
                       RegionSpeedFunction* speed, NHA_CurvatureBase* curvature,
                       ResultCreator* creator);

  // On an empty front moves nothing but still refreshes the statistics.
  void Step() override;

 protected:
  // v leaves the object; its inside neighbours join the new front.
  void MoveOutside(size_t v);
};

// The topology-preserving form: a front voxel leaves only when it is simple, and enters only
// when every neighbour above 0 (the builders give NHA_PredicateGreater<0>, so frame and
// out-of-domain voxels count, and they are never simple) may join the front; otherwise it stays
// in the front. Expects a topology-preserving initialiser.
class TP_Glob_Reg_NHA_Routine : public Glob_Reg_NHA_Routine {
 public:
  // Takes ownership of all eight.
  TP_Glob_Reg_NHA_Routine(Glob_Reg_NHA_Base* grid, ObjectManager* manager,
                          Reg_NHA_Initializer* initializer, NHA_Neighbourhood* neighbourhood,
                          RegionSpeedFunction* speed, NHA_CurvatureBase* curvature,
                          ResultCreator* creator, NHA_PointInspector* inspector);
  ~TP_Glob_Reg_NHA_Routine() override;

  void Step() override;

 protected:
  std::unique_ptr<NHA_PointInspector> inspector;
};

// The waiting front voxels of the local routine, newest first. Owns its nodes.
class NodeList {
 public:
  NodeList() = default;
  ~NodeList();
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;

  // Takes ownership; the node goes to the head.
  void PushFront(NHA_Node* node);
  size_t Size() const { return nodes_.size(); }
  bool Empty() const { return nodes_.empty(); }
  // Gives every node the current speed of its voxel and hands the earliest to the caller; ties
  // go to the node nearest the head. Throws InternalException "Cannot pop from the empty list!"
  // when empty.
  std::unique_ptr<NHA_Node> PopEarliest(SpeedFunction& speed);
  const std::list<NHA_Node*>& Nodes() const { return nodes_; }

 private:
  std::list<NHA_Node*> nodes_;
};

// The grid of the local region routine: adds its list of waiting front voxels.
class Loc_Reg_NHA_Base : public NHA_Grid {
 public:
  Loc_Reg_NHA_Base(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY, float resZ);

  NodeList nodes;
};

// Voxel-wise region propagation: each Step re-evaluates every waiting front voxel against the
// current statistics and settles the one of earliest arrival time, inside when its speed is
// positive and outside otherwise, then refreshes the statistics. The whole front is rescanned
// at every step, so a step costs time in proportion to the front: meant for 2D or small images.
// Never reports convergence; the front running empty or the step budget ends the run.
class Loc_Reg_NHA_Routine
    : public Reg_NHA_RoutineBase<Loc_Reg_NHA_Base, Reg_NHA_Initializer, NHA_Neighbourhood,
                                 NHA_CurvatureBase> {
 public:
  // Takes ownership of all seven; every component must work on this grid and this manager.
  Loc_Reg_NHA_Routine(Loc_Reg_NHA_Base* grid, ObjectManager* manager,
                      Reg_NHA_Initializer* initializer, NHA_Neighbourhood* neighbourhood,
                      RegionSpeedFunction* speed, NHA_CurvatureBase* curvature,
                      ResultCreator* creator);

  // Writes the start level set, counts the start statistics and queues the start front at time
  // 0 without a speed. A second call throws InternalException
  // "The routine has already been initialized!" and changes nothing.
  void Initialize() override;
  size_t PendingCount() const override;
  bool HasNext() const override;
  // Throws InternalException "Cannot pop from the empty list!" on an empty front and changes
  // nothing.
  void Step() override;
};

// The grid of the labelled routine: adds the object label of every voxel, 0 outside any object
// (background, frame and outside the domain).
class Lab_Glob_Reg_NHA_Base : public Glob_Reg_NHA_Base {
 public:
  Lab_Glob_Reg_NHA_Base(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY,
                        float resZ);

  std::valarray<unsigned short> labels;
};

// Every object of a label image at once, by the whole-front sweep: a voxel that joins an object
// takes the label of the front voxel that claims it, a voxel that leaves loses its label. A
// front voxel becomes inside only when every neighbour of another label was an outside voxel it
// claims in that move, so objects never merge and always keep a front between them (and
// towards the frame and the domain's border); such fronts are listed again at every step, so
// the convergence test or the step budget ends the run. Outward moves come first, so a voxel
// released by one object can be claimed by another in the same step.
class Lab_Glob_Reg_NHA_Routine
    : public Glob_Reg_NHA_Sweep<Lab_Glob_Reg_NHA_Base, Lab_Reg_NHA_Initializer,
                                Lab_NHA_Neighbourhood, Lab_NHA_Curvature> {
 public:
  // Takes ownership of all seven; every component must work on this grid, its label array and
  // this manager.
  Lab_Glob_Reg_NHA_Routine(Lab_Glob_Reg_NHA_Base* grid, ObjectManager* manager,
                           Lab_Reg_NHA_Initializer* initializer,
                           Lab_NHA_Neighbourhood* neighbourhood, RegionSpeedFunction* speed,
                           Lab_NHA_Curvature* curvature, ResultCreator* creator);

  void Step() override;
};

}  // namespace ormo::fls
