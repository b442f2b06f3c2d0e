// The framed level-set grid and its indexed node queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "exceptions.h"
#include "levelset/fls_grid.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::fls;

namespace {

// Every entry of the heap is indexed back to its position, every other voxel has SIZE_MAX, no
// parent comes after its child.
void ExpectHeapInvariant(const BinaryNodeHeap& heap, size_t voxels) {
  std::vector<bool> queued(voxels, false);
  for (size_t p = 0; p < heap.Size(); ++p) {
    const NHA_Node* node = heap.At(p);
    ASSERT_EQ(heap.PositionOf(node->index), p);
    ASSERT_FALSE(queued[node->index]) << "voxel queued twice";
    queued[node->index] = true;
    // The root has no parent, and p - 1 would wrap at 0. Position 5, for example, is checked
    // against its parent at 2.
    if (p > 0) {
      ASSERT_LE(heap.At((p - 1) / 2)->priority, node->priority);
    }
  }
  for (size_t i = 0; i < voxels; ++i) {
    if (!queued[i]) {
      ASSERT_EQ(heap.PositionOf(i), SIZE_MAX);
    }
  }
}

}  // namespace

// A 2D grid has one slice and no frame slices, so its slice size equals its total; with seven
// slices the total is 120 * 7 = 840.
TEST(FlsGrid, SizesOfTwoAndThreeDimensionalGrids) {
  const NHA_Grid flat(12, 10, 1, 1, 2, 3);
  EXPECT_EQ(flat.sliceSize, 120u);
  EXPECT_EQ(flat.total, 120u);
  EXPECT_EQ(flat.resY, 2.0f);
  const NHA_Grid deep(12, 10, 7, 1, 1, 1);
  EXPECT_EQ(deep.sliceSize, 120u);
  EXPECT_EQ(deep.total, 840u);
  EXPECT_EQ(deep.values.size(), 840u);
  EXPECT_EQ(deep.counters.size(), 840u);
}

TEST(FlsGrid, StartsAtFrameValueWithZeroCountersAndEmptyQueue) {
  const NHA_Base g(6, 5, 4, 1, 1, 1);
  EXPECT_TRUE(std::all_of(g.values.begin(), g.values.end(), [](int v) { return v == 5; }));
  EXPECT_TRUE(std::all_of(g.counters.begin(), g.counters.end(), [](int c) { return c == 0; }));
  EXPECT_TRUE(g.queue.Empty());
  for (size_t i = 0; i < g.total; ++i) EXPECT_EQ(g.queue.PositionOf(i), SIZE_MAX);
  const Grid<int> plain(3, 3, 1, 1, 1, 1, -7);
  EXPECT_EQ(plain.values, std::vector<int>(9, -7));
}

// 8388608 is 2^23, the reciprocal of FLT_EPSILON. Divisors below epsilon, negative ones and NaN
// use it as a factor, so the result stays finite. NaN fails each ordered comparison, so the guard
// must be phrased to send it to the small case.
TEST(FlsSafeDivide, GuardsDivisorsBelowFloatEpsilon) {
  EXPECT_EQ(SafeDivide(1, 0), 8388608.0f);
  EXPECT_EQ(SafeDivide(1, 1e-8f), 8388608.0f);
  EXPECT_EQ(SafeDivide(1, FLT_EPSILON), 8388608.0f);  // an ordinary division
  EXPECT_EQ(SafeDivide(3, std::nanf("")), 3 * 8388608.0f);
  EXPECT_EQ(SafeDivide(-2, -1), -2 * 8388608.0f);  // a negative divisor counts as small
  EXPECT_EQ(SafeDivide(1, 4), 0.25f);
  // InverseSpeed uses the magnitude of the speed: passed on with its sign, -0.5 would count as a
  // small divisor and give 8388608.
  EXPECT_EQ(InverseSpeed(-0.5f), 2.0f);
  EXPECT_EQ(InverseSpeed(0.0f), 8388608.0f);
  EXPECT_EQ(InverseSpeed(std::nanf("")), 8388608.0f);
}

// The priority is the base time plus the inverse speed: 10 + 1 / 0.25 = 14. Re-keying starts again
// from the base time, so speed -1 gives 10 + 1 = 11 and not 14 + 1. A node without a speed holds
// FLT_MAX there and has its base time as priority.
TEST(FlsNode, PriorityFromBaseTimeAndSpeed) {
  NHA_Node later(3, 10.0f, 0.25f);
  EXPECT_EQ(later.priority, 14.0f);
  EXPECT_FALSE(later.SetPriority(0.25f));  // same speed: nothing changes
  EXPECT_TRUE(later.SetPriority(-1.0f));
  EXPECT_EQ(later.speed, -1.0f);
  EXPECT_EQ(later.priority, 11.0f);

  NHA_Node unset(4, 2.0f);
  EXPECT_EQ(unset.priority, 2.0f);
  EXPECT_EQ(unset.speed, FLT_MAX);
  EXPECT_TRUE(unset.SetPriority(0.5f));
  EXPECT_EQ(unset.priority, 4.0f);

  NHA_Node slow(5, 0.0f, 1e-8f);
  EXPECT_EQ(slow.priority, 8388608.0f);

  // The plain node has no speed, so SetPriority stores the key itself; the return value still
  // tells whether anything changed.
  Node<float> plain(1, 3.0f);
  EXPECT_FALSE(plain.SetPriority(3.0f));
  EXPECT_TRUE(plain.SetPriority(5.0f));
  EXPECT_EQ(plain.priority, 5.0f);
}

TEST(FlsHeap, PopsInPriorityOrderThenRefuses) {
  BinaryNodeHeap heap(10);
  heap.Push(new NHA_Node(7, 3.0f));
  heap.Push(new NHA_Node(2, 1.0f));
  heap.Push(new NHA_Node(5, 2.0f));
  EXPECT_EQ(heap.Size(), 3u);
  std::vector<float> order;
  for (int k = 0; k < 3; ++k) {
    // Pop hands the node over to the caller, who has to delete it.
    std::unique_ptr<NHA_Node> n(heap.Pop());
    order.push_back(n->priority);
    EXPECT_EQ(heap.PositionOf(n->index), SIZE_MAX);
  }
  EXPECT_EQ(order, (std::vector<float>{1, 2, 3}));
  ORMO_EXPECT_THROW_MSG(heap.Pop(), InternalException, "Cannot pop from the empty heap!");
  EXPECT_TRUE(heap.Empty());
}

// Sifting up needs a strictly smaller priority, so the later of two equal nodes stays below the
// earlier one.
TEST(FlsHeap, EqualPrioritiesKeepArrivalOrderAtTheTop) {
  BinaryNodeHeap heap(4);
  heap.Push(new NHA_Node(1, 2.0f));
  heap.Push(new NHA_Node(3, 2.0f));
  EXPECT_EQ(heap.PositionOf(1), 0u);
  EXPECT_EQ(heap.PositionOf(3), 1u);
  std::unique_ptr<NHA_Node> first(heap.Pop());
  EXPECT_EQ(first->index, 1u);
}

TEST(FlsHeap, SiftDownTakesTheRightChildOnTies) {
  BinaryNodeHeap heap(8);
  heap.Push(new NHA_Node(0, 0.0f));
  heap.Push(new NHA_Node(1, 5.0f));
  heap.Push(new NHA_Node(2, 5.0f));
  heap.Push(new NHA_Node(3, 9.0f));
  // Popping moves 3 to the top; it sinks to the right child's place on the tie of 1 and 2.
  delete heap.Pop();
  // Either child could lawfully rise on a tie; the test fixes the choice, on which the pop order
  // of equal voxels depends.
  EXPECT_EQ(heap.At(0)->index, 2u);
  EXPECT_EQ(heap.PositionOf(3), 2u);
}

// ChangeKey takes a heap position, not a voxel index, and positions shift with each move, so the
// test looks them up through PositionOf. Both base times are 0, so speeds 1 and 0.5 give
// priorities 1 and 2.
TEST(FlsHeap, ChangeKeyWithTheSameSpeedMovesNothing) {
  BinaryNodeHeap heap(4);
  heap.Push(new NHA_Node(0, 0.0f, 1.0f));
  heap.Push(new NHA_Node(1, 0.0f, 0.5f));
  const size_t before = heap.PositionOf(1);
  heap.ChangeKey(before, 0.5f);
  EXPECT_EQ(heap.PositionOf(1), before);
  heap.ChangeKey(heap.PositionOf(1), 4.0f);  // delay 0.25: to the top
  EXPECT_EQ(heap.At(0)->index, 1u);
  heap.ChangeKey(0, 0.1f);  // delay 10: back down
  EXPECT_EQ(heap.At(0)->index, 0u);
}

// Random pushes, pops and re-keyings against a sorted reference; the position index is checked
// after every operation.
TEST(FlsHeap, RandomOperationsAgreeWithSortedOrder) {
  constexpr size_t kVoxels = 300;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> speed(-2.0f, 2.0f);
  std::uniform_int_distribution<int> op(0, 9);
  std::uniform_int_distribution<size_t> voxel(0, kVoxels - 1);
  BinaryNodeHeap heap(kVoxels);
  // NaN marks a voxel that is not queued.
  std::vector<float> reference(kVoxels, std::numeric_limits<float>::quiet_NaN());
  for (int step = 0; step < 4000; ++step) {
    const int o = op(rng);
    const size_t v = voxel(rng);
    if (o < 5) {
      // A voxel may be queued once at most, since the index holds a single position per voxel.
      if (heap.PositionOf(v) != SIZE_MAX) continue;
      // Coarse speeds make ties frequent.
      const float s = std::round(speed(rng) * 4) / 4;
      heap.Push(new NHA_Node(v, static_cast<float>(step % 7), s));
      // The reference copies the priority from the node, so this test judges the ordering and the
      // index, not the priority formula.
      reference[v] = heap.At(heap.PositionOf(v))->priority;
    } else if (o < 8) {
      if (heap.PositionOf(v) == SIZE_MAX) continue;
      heap.ChangeKey(heap.PositionOf(v), speed(rng));
      reference[v] = heap.At(heap.PositionOf(v))->priority;
    } else if (!heap.Empty()) {
      float smallest = std::numeric_limits<float>::infinity();
      for (float r : reference)
        if (!std::isnan(r)) smallest = std::min(smallest, r);
      std::unique_ptr<NHA_Node> n(heap.Pop());
      // Priorities are compared rather than voxels, because any of several tied nodes may come
      // first.
      ASSERT_EQ(n->priority, smallest);
      ASSERT_EQ(reference[n->index], n->priority);
      reference[n->index] = std::numeric_limits<float>::quiet_NaN();
    }
    ExpectHeapInvariant(heap, kVoxels);
    // A failed ASSERT inside the helper leaves just the helper, so the test has to stop itself.
    if (HasFatalFailure()) return;
  }
  // Draining gives the sorted reference.
  std::vector<float> rest;
  for (float r : reference)
    if (!std::isnan(r)) rest.push_back(r);
  std::sort(rest.begin(), rest.end());
  std::vector<float> drained;
  while (!heap.Empty()) {
    std::unique_ptr<NHA_Node> n(heap.Pop());
    drained.push_back(n->priority);
  }
  EXPECT_EQ(drained, rest);
}

TEST(FlsGrid, Link) {
  ormo_test::KeepAddresses(&SafeDivide, &InverseSpeed, &NHA_Node::SetPriority,
                           &Node<float>::SetPriority, &BinaryNodeHeap::Push, &BinaryNodeHeap::Pop,
                           &BinaryNodeHeap::ChangeKey);
}
