/*
 * Keeps waiting front voxels in an indexed min-heap and builds the framed grids that carry it. A
 * node's priority is its base time plus a delay that shrinks as its speed grows; ChangeKey passes
 * a new speed to the node and then sifts it to its place. Whenever a node moves, positions_ is
 * updated with it, so a voxel's node is found by grid index without a search.
 */
#include "levelset/fls_grid.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "exceptions.h"

namespace ormo::fls {

// NaN and negative b both fail the comparison and take the second branch, so the factor applied to
// a never exceeds 1 / FLT_EPSILON.
float SafeDivide(float a, float b) {
  if (b >= FLT_EPSILON) return a / b;
  return a * (1.0f / FLT_EPSILON);
}

float InverseSpeed(float s) { return SafeDivide(1.0f, std::fabs(s)); }

template <class T>
bool Node<T>::SetPriority(T value) {
  if (value == priority) return false;
  priority = value;
  return true;
}

NHA_Node::NHA_Node(size_t index, float baseTime)
    : Node<float>(index, baseTime), baseTime(baseTime), speed(FLT_MAX) {}

NHA_Node::NHA_Node(size_t index, float baseTime, float speed)
    : Node<float>(index, baseTime + InverseSpeed(speed)), baseTime(baseTime), speed(speed) {}

// The comparison is on the speed, not the priority: going from 2 to -2 reports a change although
// the delay stays 0.5.
bool NHA_Node::SetPriority(float value) {
  if (value == speed) return false;
  speed = value;
  priority = baseTime + InverseSpeed(value);
  return true;
}

// ---- BinaryNodeHeap ----------------------------------------------------------------------------

BinaryNodeHeap::BinaryNodeHeap(size_t voxelCount) : positions_(voxelCount, SIZE_MAX) {}

BinaryNodeHeap::~BinaryNodeHeap() {
  for (NHA_Node* node : heap_) delete node;
}

void BinaryNodeHeap::Swap(size_t a, size_t b) {
  std::swap(heap_[a], heap_[b]);
  positions_[heap_[a]->index] = a;
  positions_[heap_[b]->index] = b;
}

void BinaryNodeHeap::SiftUp(size_t p) {
  while (p > 0) {
    const size_t parent = (p - 1) / 2;
    if (!Less(p, parent)) break;
    Swap(p, parent);
    p = parent;
  }
}

// On equal children the right one is taken.
void BinaryNodeHeap::SiftDown(size_t p) {
  const size_t n = heap_.size();
  size_t c = 2 * p + 2;
  while (c < n) {
    if (Less(c - 1, c)) --c;
    if (!Less(c, p)) return;
    Swap(p, c);
    p = c;
    c = 2 * p + 2;
  }
  // c == n leaves a lone left child at n - 1: with n = 2 and p = 0, c is 2 and slot 1 still has to
  // be compared. It is the last slot, so one swap ends the descent.
  if (c == n && Less(c - 1, p)) Swap(c - 1, p);
}

void BinaryNodeHeap::Push(NHA_Node* node) {
  // The heap owns the node from here on, also when it cannot grow.
  std::unique_ptr<NHA_Node> owned(node);
  heap_.push_back(node);
  owned.release();
  const size_t p = heap_.size() - 1;
  positions_[node->index] = p;
  SiftUp(p);
}

NHA_Node* BinaryNodeHeap::Pop() {
  if (heap_.empty()) throw InternalException("Cannot pop from the empty heap!");
  NHA_Node* top = heap_.front();
  positions_[top->index] = SIZE_MAX;
  // The sole node is handled apart because it is both first and last: the other branch would set
  // its position back to 0 after it was cleared.
  if (heap_.size() == 1) {
    heap_.pop_back();
  } else {
    NHA_Node* last = heap_.back();
    positions_[last->index] = 0;
    heap_.front() = last;
    heap_.pop_back();
    SiftDown(0);
  }
  return top;
}

void BinaryNodeHeap::ChangeKey(size_t position, float value) {
  if (!heap_[position]->SetPriority(value)) return;
  // A tie with the parent goes to SiftUp, which stops at once; the children were not below the
  // parent before, so nothing has to sink.
  if (position == 0 || Less((position - 1) / 2, position))
    SiftDown(position);
  else
    SiftUp(position);
}

// ---- grids -------------------------------------------------------------------------------------

GridBase::GridBase(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY, float resZ)
    : sizeX(sizeX),
      sizeY(sizeY),
      sizeZ(sizeZ),
      sliceSize(sizeX * sizeY),
      total(sizeX * sizeY * sizeZ),
      resX(resX),
      resY(resY),
      resZ(resZ) {}

template <class T>
Grid<T>::Grid(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY, float resZ,
              T initial)
    : GridBase(sizeX, sizeY, sizeZ, resX, resY, resZ), values(total, initial) {}

NHA_Grid::NHA_Grid(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY, float resZ)
    : Grid<int>(sizeX, sizeY, sizeZ, resX, resY, resZ, 5), counters(total, 0) {}

// The base constructor sets total before queue is built from it.
NHA_Base::NHA_Base(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY, float resZ)
    : NHA_Grid(sizeX, sizeY, sizeZ, resX, resY, resZ), queue(total) {}

template struct Node<float>;
template class Grid<int>;

}  // namespace ormo::fls
