/*
 * Runs the front as an event loop on the grid's queue: Initialize fills it, and each Step pops one
 * node, changes grid values and pushes the voxels that become front. A popped node's priority is
 * the time from which its successors continue. The order of value change, curvature count, speed
 * evaluation and push keeps the counters exact, since a speed may depend on the count.
 * TP_NHA_Routine replaces Step with one that asks its inspector before a voxel changes sides.
 */
#include "levelset/fls_propagation.h"

#include <vector>

#include "exceptions.h"

namespace ormo::fls {

NHA_Routine::NHA_Routine(NHA_Base* grid, NHA_Initializer* initializer,
                         NHA_Neighbourhood* neighbourhood, SpeedFunction* speedFunction,
                         NHA_Curvature* curvature, ResultCreator* resultCreator)
    : Routine<int>(grid, resultCreator),
      base(grid),
      initializer(initializer),
      neighbourhood(neighbourhood),
      speedFunction(speedFunction),
      curvature(curvature),
      initialized(false) {}

NHA_Routine::~NHA_Routine() {
  initializer.reset();
  neighbourhood.reset();
  speedFunction.reset();
  curvature.reset();
}

void NHA_Routine::Initialize() {
  if (initialized) throw InternalException("The routine has already been initialized!");
  std::vector<size_t> front;
  initializer->Initialize(front);
  // Set after the initializer returns, so a throw from it leaves the routine uninitialized.
  initialized = true;
  for (size_t v : front) {
    curvature->Compute(v);
    base->queue.Push(new NHA_Node(v, 0.0f, speedFunction->Evaluate(v)));
  }
}

size_t NHA_Routine::PendingCount() const { return base->queue.Size(); }

bool NHA_Routine::HasNext() const { return !base->queue.Empty(); }

void NHA_Routine::Enqueue(size_t n, float t) {
  curvature->Compute(n);
  base->queue.Push(new NHA_Node(n, t, speedFunction->Evaluate(n)));
}

// The selection lives in the neighbourhood's buffer, so nothing called in the loop may select on
// that neighbourhood again.
void NHA_Routine::MoveInside(size_t v, float t) {
  size_t count = 0;
  const size_t* selected = neighbourhood->OutsideNeighbours(v, count);
  base->values[v] = -1;
  // Must precede the loop: the exposed voxels are counted afresh with v already inside, and a
  // later update would count v in them twice.
  curvature->Update(v, +1);
  for (size_t k = 0; k < count; ++k) {
    base->values[selected[k]] = 0;
    Enqueue(selected[k], t);
  }
}

// v goes from front to outside and never was inside, so it needs no Update; the neighbours
// dropping from inside to front do. A neighbour queued early in the loop is counted while later
// ones are still inside, and their own Update corrects it.
void NHA_Routine::MoveOutside(size_t v, float t) {
  size_t count = 0;
  const size_t* selected = neighbourhood->InsideNeighbours(v, count);
  base->values[v] = 1;
  for (size_t k = 0; k < count; ++k) {
    const size_t n = selected[k];
    base->values[n] = 0;
    curvature->Compute(n);
    // n has left the inside; it is not queued yet, so its fresh count stays.
    curvature->Update(n, -1);
    base->queue.Push(new NHA_Node(n, t, speedFunction->Evaluate(n)));
  }
}

void NHA_Routine::Step() {
  // The popped node belongs to this call and is freed on return.
  const std::unique_ptr<NHA_Node> node(base->queue.Pop());
  if (node->speed > 0.0f)
    MoveInside(node->index, node->priority);
  else
    MoveOutside(node->index, node->priority);
}

TP_NHA_Routine::TP_NHA_Routine(NHA_Base* grid, NHA_Initializer* initializer,
                               NHA_Neighbourhood* neighbourhood, SpeedFunction* speed,
                               NHA_Curvature* curvature, ResultCreator* creator,
                               NHA_PointInspector* inspector)
    : NHA_Routine(grid, initializer, neighbourhood, speed, curvature, creator),
      inspector(inspector) {}

TP_NHA_Routine::~TP_NHA_Routine() { inspector.reset(); }

void TP_NHA_Routine::Step() {
  const std::unique_ptr<NHA_Node> node(base->queue.Pop());
  const size_t v = node->index;
  const float t = node->priority;
  bool blocked = false;
  if (node->speed > 0.0f) {
    size_t count = 0;
    const size_t* selected = neighbourhood->OutsideNeighbours(v, count);
    for (size_t k = 0; k < count; ++k) {
      const size_t n = selected[k];
      // Tested one at a time, because a candidate already turned to 0 can change the answer for
      // the next. With candidates a (simple) and b (not), a joins the front and v stays on it.
      if (inspector->IsSimple(n)) {
        base->values[n] = 0;
        Enqueue(n, t);
      } else {
        blocked = true;
      }
    }
    if (!blocked) {
      base->values[v] = -1;
      // Comes after the enqueuing here, unlike in MoveInside: the new front voxels were counted
      // while v was still 0 and need this correction.
      curvature->Update(v, +1);
    }
  } else if (inspector->IsSimple(v)) {
    MoveOutside(v, t);
  } else {
    blocked = true;
  }
  // A refused voxel stays front and waits again; its counter is still exact.
  if (blocked) base->queue.Push(new NHA_Node(v, t, speedFunction->Evaluate(v)));
}

}  // namespace ormo::fls
