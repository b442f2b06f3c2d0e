#include "levelset/fls_region_propagation.h"

#include "exceptions.h"

namespace ormo::fls {

// ---- global ------------------------------------------------------------------------------------

Glob_Reg_NHA_Base::Glob_Reg_NHA_Base(size_t sizeX, size_t sizeY, size_t sizeZ, float resX,
                                     float resY, float resZ)
    : NHA_Grid(sizeX, sizeY, sizeZ, resX, resY, resZ) {}

template <class GridType>
Reg_NHA_RoutineBase<GridType>::Reg_NHA_RoutineBase(GridType* grid, ObjectManager* manager,
                                                   Reg_NHA_Initializer* initializer,
                                                   NHA_Neighbourhood* neighbourhood,
                                                   RegionSpeedFunction* speed,
                                                   NHA_CurvatureBase* curvature,
                                                   ResultCreator* creator)
    : Routine<int>(grid, creator),
      base(grid),
      manager(manager),
      initializer(initializer),
      neighbourhood(neighbourhood),
      speedFunction(speed),
      curvature(curvature),
      initialized(false) {}

template <class GridType>
Reg_NHA_RoutineBase<GridType>::~Reg_NHA_RoutineBase() {
  manager.reset();
  initializer.reset();
  neighbourhood.reset();
  speedFunction.reset();
  curvature.reset();
}

template <class GridType>
void Reg_NHA_RoutineBase<GridType>::Info() const {
  Routine<int>::Info();
  manager->PrintStatistics();
}

template <class GridType>
void Reg_NHA_RoutineBase<GridType>::StartOnce() {
  if (initialized) throw InternalException("The routine has already been initialized!");
  initialized = true;
}

template class Reg_NHA_RoutineBase<Glob_Reg_NHA_Base>;
template class Reg_NHA_RoutineBase<Loc_Reg_NHA_Base>;

Glob_Reg_NHA_Routine::Glob_Reg_NHA_Routine(Glob_Reg_NHA_Base* grid, ObjectManager* manager,
                                           Reg_NHA_Initializer* initializer,
                                           NHA_Neighbourhood* neighbourhood,
                                           RegionSpeedFunction* speed,
                                           NHA_CurvatureBase* curvature, ResultCreator* creator)
    : Reg_NHA_RoutineBase(grid, manager, initializer, neighbourhood, speed, curvature, creator) {}

void Glob_Reg_NHA_Routine::Initialize() {
  StartOnce();
  initializer->Initialize(base->front);
  manager->UpdateStatistics();
}

size_t Glob_Reg_NHA_Routine::PendingCount() const { return base->front.size(); }

bool Glob_Reg_NHA_Routine::HasNext() const { return !base->front.empty(); }

bool Glob_Reg_NHA_Routine::Converged() const { return manager->HasConverged(); }

void Glob_Reg_NHA_Routine::Evaluate() {
  const size_t n = PendingCount();
  speed.resize(n);
  negative.clear();
  positive.clear();
  newInterface.clear();
  for (size_t i = 0; i < n; ++i) {
    const size_t v = base->front[i];
    curvature->Compute(v);
    const float s = speedFunction->Evaluate(v);
    speed[i] = s;
    (s > 0.0f ? positive : negative).push_back(i);
  }
}

void Glob_Reg_NHA_Routine::MoveOutside(size_t v) {
  size_t count = 0;
  const size_t* selected = neighbourhood->InsideNeighbours(v, count);
  base->values[v] = 1;
  manager->MoveToBackground(v);
  // The exposed voxels were counted with the object and stay there.
  for (size_t k = 0; k < count; ++k) {
    base->values[selected[k]] = 0;
    newInterface.push_back(selected[k]);
  }
}

void Glob_Reg_NHA_Routine::Finish() {
  base->front.swap(newInterface);
  manager->UpdateStatistics();
}

void Glob_Reg_NHA_Routine::Step() {
  Evaluate();
  for (size_t i : negative) MoveOutside(base->front[i]);
  for (size_t i : positive) {
    const size_t v = base->front[i];
    size_t count = 0;
    const size_t* selected = neighbourhood->OutsideNeighbours(v, count);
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
    if (inspector->IsSimple(v))
      MoveOutside(v);
    else
      newInterface.push_back(v);
  }
  for (size_t i : positive) {
    const size_t v = base->front[i];
    size_t count = 0;
    const size_t* selected = neighbourhood->OutsideNeighbours(v, count);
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
  std::unique_ptr<NHA_Node> owned(node);
  nodes_.push_front(node);
  owned.release();
}

std::unique_ptr<NHA_Node> NodeList::PopEarliest(SpeedFunction& speed) {
  if (nodes_.empty()) throw InternalException("Cannot pop from the empty list!");
  auto best = nodes_.begin();
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    (*it)->SetPriority(speed.Evaluate((*it)->index));
    if ((*best)->priority > (*it)->priority) best = it;
  }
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
  const float t = node->priority;
  size_t count = 0;
  if (node->speed > 0.0f) {
    const size_t* selected = neighbourhood->OutsideNeighbours(v, count);
    base->values[v] = -1;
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
  manager->UpdateStatistics();
}

}  // namespace ormo::fls
