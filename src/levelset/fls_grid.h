#pragma once
// The framed level-set grid of the fast level-set framework and its indexed node queue.
//
// The grid is the image's box plus a frame of one voxel on each side in x and y, and in z for a
// 3D grid (a 2D grid has sizeZ = 1 and no z frame), indexed x + sizeX * (y + sizeY * z), so the
// direct neighbours of any image voxel lie inside the arrays without a bounds test. Values:
// -1 inside, 0 front (queued), 1 outside, 5 frame or outside the domain (never changes).
#include <cstddef>
#include <vector>

namespace ormo::fls {

// ---- nodes and the node queue ----------------------------------------------------------------

// a / b when b >= 2^-23 (the float epsilon), else a * 2^23: the delay of a voxel whose speed is
// near zero or NaN stays finite.
float SafeDivide(float a, float b);
// 1 / |s| guarded by SafeDivide: at most 8388608, also for 0 and NaN.
float InverseSpeed(float s);

template <class T>
struct Node {
  Node(size_t index, T priority) : index(index), priority(priority) {}
  virtual ~Node() = default;
  // Stores value as the priority; false (and nothing changed) when it equals the priority.
  virtual bool SetPriority(T value);

  size_t index;
  T priority;
};

// A waiting front voxel: priority = baseTime + InverseSpeed(speed).
struct NHA_Node : Node<float> {
  // No speed yet: the priority is the base time and speed is FLT_MAX.
  NHA_Node(size_t index, float baseTime);
  NHA_Node(size_t index, float baseTime, float speed);
  // value is a new speed; false (nothing changed) when it equals the stored speed.
  bool SetPriority(float value) override;

  float baseTime;
  float speed;
};

// Indexed binary min-heap of nodes with the heap position of every grid voxel's node (SIZE_MAX
// for a voxel without one). It owns the nodes it holds; Pop hands the node to the caller.
class BinaryNodeHeap {
 public:
  explicit BinaryNodeHeap(size_t voxelCount);
  ~BinaryNodeHeap();
  BinaryNodeHeap(const BinaryNodeHeap&) = delete;
  BinaryNodeHeap& operator=(const BinaryNodeHeap&) = delete;

  // Takes ownership of node; its voxel must not have a node in the heap already.
  void Push(NHA_Node* node);
  // The earliest node; throws InternalException "Cannot pop from the empty heap!" when empty.
  NHA_Node* Pop();
  // Gives the node at a heap position the new value through SetPriority and restores the order
  // when that reports a change. Positions are not range-checked.
  void ChangeKey(size_t position, float value);
  size_t PositionOf(size_t index) const { return positions_[index]; }

  size_t Size() const { return heap_.size(); }
  bool Empty() const { return heap_.empty(); }
  // The node at a heap position (0 is the earliest); for inspection.
  const NHA_Node* At(size_t position) const { return heap_[position]; }

 private:
  bool Less(size_t a, size_t b) const { return heap_[a]->priority < heap_[b]->priority; }
  void Swap(size_t a, size_t b);
  void SiftUp(size_t p);
  void SiftDown(size_t p);

  std::vector<NHA_Node*> heap_;
  std::vector<size_t> positions_;
};

// ---- grids -------------------------------------------------------------------------------------

class GridBase {
 public:
  GridBase(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY, float resZ);
  virtual ~GridBase() = default;

  size_t sizeX, sizeY, sizeZ;
  size_t sliceSize;  // sizeX * sizeY
  size_t total;      // sizeX * sizeY * sizeZ
  float resX, resY, resZ;  // voxels per micron of the image the grid frames
};

template <class T>
class Grid : public GridBase {
 public:
  Grid(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY, float resZ, T initial);

  std::vector<T> values;
};

// Every value starts at 5; one curvature counter per voxel, 0 at first.
class NHA_Grid : public Grid<int> {
 public:
  NHA_Grid(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY, float resZ);

  std::vector<int> counters;
};

// The grid of the voxel-wise routines: adds their node queue.
class NHA_Base : public NHA_Grid {
 public:
  NHA_Base(size_t sizeX, size_t sizeY, size_t sizeZ, float resX, float resY, float resZ);

  BinaryNodeHeap queue;
};

extern template struct Node<float>;
extern template class Grid<int>;

}  // namespace ormo::fls
