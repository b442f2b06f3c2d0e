/*
 * Moves a level-set front through a voxel grid by the sign of a region speed: the whole front at
 * once, one voxel at a time, or for several labelled objects together. Inside voxels read -1,
 * front voxels 0 and outside voxels 1, and a move has to keep these values, the front list and the
 * manager's statistics in step. Initialize must run first, because it supplies both the front and
 * the statistics that the first Step evaluates against. The sweeps then go through Evaluate, the
 * moves into newInterface, and Finish, while the local routine pops a node, settles it and queues
 * what it exposed.
 */
#include "levelset/fls_region_propagation.h"

#include "exceptions.h"

namespace ormo::fls {

// ---- global ------------------------------------------------------------------------------------

Glob_Reg_NHA_Base::Glob_Reg_NHA_Base(size_t sizeX, size_t sizeY, size_t sizeZ, float resX,
                                     float resY, float resZ)
    : NHA_Grid(sizeX, sizeY, sizeZ, resX, resY, resZ) {}

template <class G, class I, class N, class C>
Reg_NHA_RoutineBase<G, I, N, C>::Reg_NHA_RoutineBase(G* grid, ObjectManager* manager,
                                                     I* initializer, N* neighbourhood,
                                                     RegionSpeedFunction* speed, C* curvature,
                                                     ResultCreator* creator)
    : Routine<int>(grid, creator),
      base(grid),
      manager(manager),
      initializer(initializer),
      neighbourhood(neighbourhood),
      speedFunction(speed),
      curvature(curvature),
      initialized(false) {}

template <class G, class I, class N, class C>
Reg_NHA_RoutineBase<G, I, N, C>::~Reg_NHA_RoutineBase() {
  // Releases the components in this fixed order, statistics first, instead of the reverse
  // declaration order that would apply otherwise. All are gone before the Routine base, which was
  // handed the grid and the creator, is destroyed.
  manager.reset();
  initializer.reset();
  neighbourhood.reset();
  speedFunction.reset();
  curvature.reset();
}

template <class G, class I, class N, class C>
void Reg_NHA_RoutineBase<G, I, N, C>::Info() const {
  Routine<int>::Info();
  manager->PrintStatistics();
}

template <class G, class I, class N, class C>
void Reg_NHA_RoutineBase<G, I, N, C>::StartOnce() {
  // The flag is set before any start work, so an Initialize that fails later with an exception
  // cannot be repeated on the same routine.
  if (initialized) throw InternalException("The routine has already been initialized!");
  initialized = true;
}

// The template bodies live in this source file, so a new combination of grid and components needs
// its own instantiation here and in the sweep's list below, or it will not link.
template class Reg_NHA_RoutineBase<Glob_Reg_NHA_Base, Reg_NHA_Initializer, NHA_Neighbourhood,
                                   NHA_CurvatureBase>;
template class Reg_NHA_RoutineBase<Loc_Reg_NHA_Base, Reg_NHA_Initializer, NHA_Neighbourhood,
                                   NHA_CurvatureBase>;
template class Reg_NHA_RoutineBase<Lab_Glob_Reg_NHA_Base, Lab_Reg_NHA_Initializer,
                                   Lab_NHA_Neighbourhood, Lab_NHA_Curvature>;

template <class G, class I, class N, class C>
void Glob_Reg_NHA_Sweep<G, I, N, C>::Initialize() {
  this->StartOnce();
  // The initializer writes straight into the grid's front. The refresh that follows must come
  // before the first Evaluate, which reads the statistics.
  this->initializer->Initialize(this->base->front);
  this->manager->UpdateStatistics();
}

template <class G, class I, class N, class C>
size_t Glob_Reg_NHA_Sweep<G, I, N, C>::PendingCount() const {
  return this->base->front.size();
}

template <class G, class I, class N, class C>
bool Glob_Reg_NHA_Sweep<G, I, N, C>::HasNext() const {
  return !this->base->front.empty();
}

template <class G, class I, class N, class C>
bool Glob_Reg_NHA_Sweep<G, I, N, C>::Converged() const {
  // The answer rests on the statistics as Finish last refreshed them, so it is meaningful between
  // steps, not in the middle of one.
  return this->manager->HasConverged();
}

template <class G, class I, class N, class C>
void Glob_Reg_NHA_Sweep<G, I, N, C>::Evaluate() {
  // No voxel moves during this loop, so every speed belongs to the same level set and the result
  // does not depend on the front's order. The lists hold positions in front, not voxel indices:
  // speeds 0.5, -1 and 0 give positive {0} and negative {1, 2}. The front must therefore stay
  // unchanged until Finish.
  const size_t n = PendingCount();
  speed.resize(n);
  negative.clear();
  positive.clear();
  newInterface.clear();
  for (size_t i = 0; i < n; ++i) {
    const size_t v = this->base->front[i];
    // The curvature at v is brought up to date first because the speed function is evaluated for
    // the same voxel right after it.
    this->curvature->Compute(v);
    const float s = this->speedFunction->Evaluate(v);
    speed[i] = s;
    (s > 0.0f ? positive : negative).push_back(i);
  }
}

template <class G, class I, class N, class C>
void Glob_Reg_NHA_Sweep<G, I, N, C>::Finish() {
  // The swap leaves the old front in newInterface, where it serves only as storage until the next
  // Evaluate clears it.
  this->base->front.swap(newInterface);
  this->manager->UpdateStatistics();
}

template class Glob_Reg_NHA_Sweep<Glob_Reg_NHA_Base, Reg_NHA_Initializer, NHA_Neighbourhood,
                                  NHA_CurvatureBase>;
template class Glob_Reg_NHA_Sweep<Lab_Glob_Reg_NHA_Base, Lab_Reg_NHA_Initializer,
                                  Lab_NHA_Neighbourhood, Lab_NHA_Curvature>;

Glob_Reg_NHA_Routine::Glob_Reg_NHA_Routine(Glob_Reg_NHA_Base* grid, ObjectManager* manager,
                                           Reg_NHA_Initializer* initializer,
                                           NHA_Neighbourhood* neighbourhood,
                                           RegionSpeedFunction* speed,
                                           NHA_CurvatureBase* curvature, ResultCreator* creator)
    : Glob_Reg_NHA_Sweep(grid, manager, initializer, neighbourhood, speed, curvature, creator) {}

void Glob_Reg_NHA_Routine::MoveOutside(size_t v) {
  size_t count = 0;
  // Exposed voxels turn 0 at once, so they no longer read -1 when a later voxel of the same step
  // looks for inside neighbours, and are not listed twice. In a row -1 0 1, moving the middle
  // voxel outside gives 0 1 1.
  const size_t* selected = neighbourhood->InsideNeighbours(v, count);
  base->values[v] = 1;
  manager->MoveToBackground(v);
  // The exposed voxels were counted with the object and stay there.
  for (size_t k = 0; k < count; ++k) {
    base->values[selected[k]] = 0;
    newInterface.push_back(selected[k]);
  }
}

void Glob_Reg_NHA_Routine::Step() {
  Evaluate();
  // Outward moves run first, so a voxel just set to 1 can be taken back by a neighbour of positive
  // speed in the loop below and still end up in the new front.
  for (size_t i : negative) MoveOutside(base->front[i]);
  for (size_t i : positive) {
    const size_t v = base->front[i];
    size_t count = 0;
    const size_t* selected = neighbourhood->OutsideNeighbours(v, count);
    // v becomes inside and its outside neighbours become front, which keeps a layer of 0 between
    // -1 and 1: the row -1 0 1 turns into -1 -1 0.
    base->values[v] = -1;
    for (size_t k = 0; k < count; ++k) {
      const size_t u = selected[k];
      base->values[u] = 0;
      manager->MoveToObject(u);
      newInterface.push_back(u);
    }
  }
  Finish();
}

TP_Glob_Reg_NHA_Routine::TP_Glob_Reg_NHA_Routine(
    Glob_Reg_NHA_Base* grid, ObjectManager* manager, Reg_NHA_Initializer* initializer,
    NHA_Neighbourhood* neighbourhood, RegionSpeedFunction* speed, NHA_CurvatureBase* curvature,
    ResultCreator* creator, NHA_PointInspector* inspector)
    : Glob_Reg_NHA_Routine(grid, manager, initializer, neighbourhood, speed, curvature, creator),
      inspector(inspector) {}

TP_Glob_Reg_NHA_Routine::~TP_Glob_Reg_NHA_Routine() { inspector.reset(); }

void TP_Glob_Reg_NHA_Routine::Step() {
  Evaluate();
  // Each test sees the moves made before it in this step.
  for (size_t i : negative) {
    const size_t v = base->front[i];
    // A voxel that may not leave keeps its value 0 and has to be listed again, otherwise it would
    // remain a front voxel that no later step evaluates.
    if (inspector->IsSimple(v))
      MoveOutside(v);
    else
      newInterface.push_back(v);
  }
  for (size_t i : positive) {
    const size_t v = base->front[i];
    size_t count = 0;
    const size_t* selected = neighbourhood->OutsideNeighbours(v, count);
    // v keeps 0 while its neighbours are tested and turns -1 only if none was refused, since a
    // refused neighbour stays outside and would then touch the inside directly. With three outside
    // neighbours of which two are simple, those two join the front and v is listed with them,
    // three entries in all. With no outside neighbour v simply becomes inside.
    bool allJoined = true;
    for (size_t k = 0; k < count; ++k) {
      const size_t u = selected[k];
      if (inspector->IsSimple(u)) {
        base->values[u] = 0;
        manager->MoveToObject(u);
        newInterface.push_back(u);
      } else {
        allJoined = false;
      }
    }
    if (allJoined)
      base->values[v] = -1;
    else
      newInterface.push_back(v);
  }
  Finish();
}

// ---- local -------------------------------------------------------------------------------------

NodeList::~NodeList() {
  for (NHA_Node* n : nodes_) delete n;
}

void NodeList::PushFront(NHA_Node* node) {
  // Holds the node while the list allocates its link, so it is freed if push_front throws.
  // Ownership passes to the list only after the insertion succeeded.
  std::unique_ptr<NHA_Node> owned(node);
  nodes_.push_front(node);
  owned.release();
}

std::unique_ptr<NHA_Node> NodeList::PopEarliest(SpeedFunction& speed) {
  if (nodes_.empty()) throw InternalException("Cannot pop from the empty list!");
  auto best = nodes_.begin();
  // best is the current node or an earlier one, so its priority has already been refreshed when it
  // is compared. The strict comparison keeps the first of equal times: priorities 3, 2, 2 select
  // the second node.
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    (*it)->SetPriority(speed.Evaluate((*it)->index));
    if ((*best)->priority > (*it)->priority) best = it;
  }
  // The pointer is taken over before erase, which drops only the list's link and leaves the node
  // alive.
  std::unique_ptr<NHA_Node> node(*best);
  nodes_.erase(best);
  return node;
}

Loc_Reg_NHA_Base::Loc_Reg_NHA_Base(size_t sizeX, size_t sizeY, size_t sizeZ, float resX,
                                   float resY, float resZ)
    : NHA_Grid(sizeX, sizeY, sizeZ, resX, resY, resZ) {}

Loc_Reg_NHA_Routine::Loc_Reg_NHA_Routine(Loc_Reg_NHA_Base* grid, ObjectManager* manager,
                                         Reg_NHA_Initializer* initializer,
                                         NHA_Neighbourhood* neighbourhood,
                                         RegionSpeedFunction* speed,
                                         NHA_CurvatureBase* curvature, ResultCreator* creator)
    : Reg_NHA_RoutineBase(grid, manager, initializer, neighbourhood, speed, curvature, creator) {}

void Loc_Reg_NHA_Routine::Initialize() {
  StartOnce();
  std::vector<size_t> initialInterface;
  initializer->Initialize(initialInterface);
  manager->UpdateStatistics();
  // Curvature is computed here because PopEarliest evaluates speeds without recomputing it.
  // Pushing to the head reverses the order, so a start front a, b, c waits as c, b, a.
  for (size_t v : initialInterface) {
    curvature->Compute(v);
    base->nodes.PushFront(new NHA_Node(v, 0.0f));
  }
}

size_t Loc_Reg_NHA_Routine::PendingCount() const { return base->nodes.Size(); }

bool Loc_Reg_NHA_Routine::HasNext() const { return !base->nodes.Empty(); }

void Loc_Reg_NHA_Routine::Step() {
  const std::unique_ptr<NHA_Node> node = base->nodes.PopEarliest(*speedFunction);
  const size_t v = node->index;
  // The arrival time of the settled voxel becomes the start time of the voxels it exposes: if v
  // settles at 2.5, they are queued at 2.5.
  const float t = node->priority;
  size_t count = 0;
  // A speed of 0 or NaN fails this test and sends the voxel outside, as in the sweeps.
  if (node->speed > 0.0f) {
    const size_t* selected = neighbourhood->OutsideNeighbours(v, count);
    base->values[v] = -1;
    // Update is called with +1 when a voxel becomes -1 and with -1 when it stops being -1. The
    // move from 0 to 1 in the other branch therefore needs no Update for v itself.
    curvature->Update(v, +1);  // the selected voxels are still outside and keep their counts
    for (size_t k = 0; k < count; ++k) {
      const size_t u = selected[k];
      base->values[u] = 0;
      manager->MoveToObject(u);
      curvature->Compute(u);
      base->nodes.PushFront(new NHA_Node(u, t));
    }
  } else {
    const size_t* selected = neighbourhood->InsideNeighbours(v, count);
    base->values[v] = 1;
    manager->MoveToBackground(v);
    for (size_t k = 0; k < count; ++k) {
      const size_t u = selected[k];
      // u still reads -1, so its own counter is left alone.
      curvature->Update(u, -1);
      base->values[u] = 0;
      curvature->Compute(u);
      base->nodes.PushFront(new NHA_Node(u, t));
    }
  }
  // Must follow the moves, because the next PopEarliest evaluates all waiting voxels against these
  // figures.
  manager->UpdateStatistics();
}

// ---- labelled ----------------------------------------------------------------------------------

Lab_Glob_Reg_NHA_Base::Lab_Glob_Reg_NHA_Base(size_t sizeX, size_t sizeY, size_t sizeZ, float resX,
                                             float resY, float resZ)
    : Glob_Reg_NHA_Base(sizeX, sizeY, sizeZ, resX, resY, resZ),
      labels(static_cast<unsigned short>(0), total) {}

Lab_Glob_Reg_NHA_Routine::Lab_Glob_Reg_NHA_Routine(
    Lab_Glob_Reg_NHA_Base* grid, ObjectManager* manager, Lab_Reg_NHA_Initializer* initializer,
    Lab_NHA_Neighbourhood* neighbourhood, RegionSpeedFunction* speed,
    Lab_NHA_Curvature* curvature, ResultCreator* creator)
    : Glob_Reg_NHA_Sweep(grid, manager, initializer, neighbourhood, speed, curvature, creator) {}

void Lab_Glob_Reg_NHA_Routine::Step() {
  Evaluate();
  std::valarray<unsigned short>& labels = base->labels;
  for (size_t i : negative) {
    const size_t v = base->front[i];
    size_t count = 0;
    // The neighbours are selected while v still carries its label, which is cleared only further
    // down. The exposed voxels keep theirs, as they remain part of the object.
    const size_t* selected = neighbourhood->InsideNeighbours(v, count);
    base->values[v] = 1;
    manager->MoveToBackground(v);  // still under its label
    labels[v] = 0;
    for (size_t k = 0; k < count; ++k) {
      base->values[selected[k]] = 0;
      newInterface.push_back(selected[k]);
    }
  }
  for (size_t i : positive) {
    const size_t v = base->front[i];
    size_t count = 0;
    const size_t* selected = neighbourhood->OutsideNeighbours(v, count);
    // Neighbours of other labels, before any claimed one takes v's label.
    const size_t others = neighbourhood->CountPositive(v);
    const unsigned short own = labels[v];
    for (size_t k = 0; k < count; ++k) {
      const size_t u = selected[k];
      base->values[u] = 0;
      // The label is set before MoveToObject, the mirror of the release above, so in both calls
      // the voxel carries the label of the object concerned.
      labels[u] = own;
      manager->MoveToObject(u);
      newInterface.push_back(u);
    }
    // Equality means every neighbour counted in others has just been claimed. With two background
    // neighbours and one of another object, others is 3 and count 2, so v stays in the front
    // although both claims stand; without the foreign voxel, 2 equals 2 and v becomes inside.
    if (others == count)
      base->values[v] = -1;
    else
      newInterface.push_back(v);
  }
  Finish();
}

}  // namespace ormo::fls
