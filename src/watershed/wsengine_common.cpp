/*
 * Supplies the neighbour steps and the bounded queue and stack on which the watershed kernels run.
 * NeighborOffsets scales unit directions by the grid's strides, and an entry's index doubles as
 * its bit in arrow masks, so reordering a table changes both masks and tie-breaking. Queue and
 * stack take their storage from Slots and report failures through messages given at construction.
 */
#include "watershed/wsengine_common.h"

#include <new>

#include "exceptions.h"

namespace ormo::wsengine_detail {

namespace {

// A unit direction; each component is -1, 0 or 1.
struct Step {
  int x, y, z;
};

// Each ring turns from +x towards +y; the forward half (later in raster order) comes first.
const Step kN4[] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
// Line marking visits only the first half, so each neighbour pair is compared once; a backward
// step there would break this.
const Step kN6[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
const Step kN8[] = {{1, 0, 0},  {1, 1, 0},   {0, 1, 0},  {-1, 1, 0},
                    {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}};
// Here and in kN26, entry k + N/2 need not oppose entry k: entry 5 is +x+z, entry 14 is +x-z.
const Step kN18[] = {{1, 0, 0},  {1, 1, 0},  {0, 1, 0},  {-1, 1, 0}, {0, 0, 1},   {1, 0, 1},
                     {0, 1, 1},  {-1, 0, 1}, {0, -1, 1}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0},
                     {1, -1, 0}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {-1, 0, -1}, {0, -1, -1}};
const Step kN26[] = {{1, 0, 0},   {1, 1, 0},  {0, 1, 0},   {-1, 1, 0},  {0, 0, 1},   {1, 0, 1},
                     {1, 1, 1},   {0, 1, 1},  {-1, 1, 1},  {-1, 0, 1},  {-1, -1, 1}, {0, -1, 1},
                     {1, -1, 1},  {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0},  {1, -1, 0},  {0, 0, -1},
                     {1, 0, -1},  {1, 1, -1}, {0, 1, -1},  {-1, 1, -1}, {-1, 0, -1}, {-1, -1, -1},
                     {0, -1, -1}, {1, -1, -1}};

// The slots of a queue or stack; a negative capacity counts as an allocation failure.
std::unique_ptr<int[]> Slots(int capacity, const char* no_memory) {
  std::unique_ptr<int[]> slots;
  // Capacity 0 succeeds and gives a list that is both empty and full. The slots start
  // uninitialised.
  if (capacity >= 0) slots.reset(new (std::nothrow) int[static_cast<size_t>(capacity)]);
  if (!slots) throw InternalException(no_memory);
  return slots;
}

}  // namespace

bool NeighborOffsets(int connectivity, int dx, int dy, int dz, int* off) {
  const Step* const table = connectivity == 4    ? kN4
                            : connectivity == 6  ? kN6
                            : connectivity == 8  ? kN8
                            : connectivity == 18 ? kN18
                            : connectivity == 26 ? kN26
                                                 : nullptr;
  if (!table) return false;
  // The connectivity is also the table's length. With strides 1, 4 and 20, (-1, 1, 0) becomes 3.
  for (int k = 0; k < connectivity; ++k)
    off[k] = table[k].x * dx + table[k].y * dy + table[k].z * dz;
  return true;
}

// The message pointers are kept without copying the text, so the strings must outlive the queue.
FixedQueue::FixedQueue(int capacity, const char* no_memory, const char* overflow, const char* empty)
    : capacity_(capacity),
      buffer_(Slots(capacity, no_memory)),
      overflow_(overflow),
      empty_(empty) {}

void FixedQueue::Fail(const char* message) { throw InternalException(message); }

FixedStack::FixedStack(int capacity, const char* no_memory, const char* overflow, const char* empty)
    : capacity_(capacity), data_(Slots(capacity, no_memory)), overflow_(overflow), empty_(empty) {}

void FixedStack::Push(int value) {
  // top_ is both the count and the next free index; at capacity 2 the third push throws and leaves
  // it at 2.
  if (top_ >= capacity_) throw InternalException(overflow_);
  data_[top_++] = value;
}

void FixedStack::Pop(int& value) {
  if (top_ <= 0) throw InternalException(empty_);
  value = data_[--top_];
}

}  // namespace ormo::wsengine_detail
