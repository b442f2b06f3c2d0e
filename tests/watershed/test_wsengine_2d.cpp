// The 2D raw-array watershed engine: framed arrays, neighbour stepping, queue and stack, pixel
// sorting, the two toboggans and the two floodings, each rule on small rows with known answers
// and on seeded random images through properties (no 0 left, partitions that do not depend on
// the scan direction).
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "partition_test_util.h"
#include "test_util.h"
#include "watershed/wsengine_2d.h"
#include "watershed/wsengine_kernels.h"

using namespace ormo;
using ormo_test::SamePartition;

namespace {

// Shape shared by the toboggans and the floodings, so one helper and one property check can run
// them all. The returned array belongs to the caller and is released with delete[], which Labels
// does through unique_ptr<int[]>.
template <class T>
using Routine = int* (*)(const T*, int, int);

// The first width * height labels of a routine's result; the array is released.
template <class T>
std::vector<int> Labels(Routine<T> f, const std::vector<T>& v, int width, int height) {
  // Width and height are the sizes without the frame, as the routine adds its own frame. Only the
  // packed labels at the front of the result are copied out.
  std::unique_ptr<int[]> r(f(v.data(), width, height));
  return std::vector<int>(r.get(), r.get() + static_cast<size_t>(width) * height);
}

// Takes a grid that is already framed, with the sizes of the inner image. The entries that come
// back are positions in the framed grid, not raster indices: a 1 x 1 image gives 4, the centre of
// its 3 x 3 grid.
template <class T>
std::vector<int> Sorted(const std::vector<T>& framed, int width, int height) {
  std::unique_ptr<int[]> r(SortPixels(framed.data(), width, height));
  return std::vector<int>(r.get(), r.get() + static_cast<size_t>(width) * height);
}

// Copies the engine's framed array into a vector of (width + 2) * (height + 2) cells, so that a
// test can compare the frame cells along with the pixels.
template <class T>
std::vector<T> Framed(const std::vector<T>& v, int width, int height) {
  std::unique_ptr<T[]> f(wsengine::MakeNewGradient(v.data(), width, height));
  return std::vector<T>(f.get(), f.get() + static_cast<size_t>(width + 2) * (height + 2));
}

// A framed grid made here, for the types the engine only sorts.
template <class T>
std::vector<T> FramedByHand(const std::vector<T>& v, int width, int height) {
  // The whole grid starts at the largest value and only the inner cells are overwritten below, so
  // what remains is the frame. For float this is the largest finite value, not infinity.
  std::vector<T> f(static_cast<size_t>(width + 2) * (height + 2), std::numeric_limits<T>::max());
  // Pixel (x, y) lands one row down and one column in. With width 3 the framed row holds 5 cells,
  // so pixel (0, 1) goes to 2 * 5 + 0 + 1 = 11.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) f[(y + 1) * (width + 2) + x + 1] = v[y * width + x];
  return f;
}

// Reverses each row and leaves the row order alone. It serves for images and for label arrays, so
// labels of an image can be lined up with labels of its mirror image.
template <class T>
std::vector<T> Mirrored(const std::vector<T>& v, int width, int height) {
  std::vector<T> m(v.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) m[y * width + x] = v[y * width + (width - 1 - x)];
  return m;
}

// Values run from 0 to top inclusive, so top has to fit in T. The standard fixes the output
// sequence of mt19937, so a seed gives the same image on every platform. A small top makes many
// ties and plateaus, which is where the routines differ.
template <class T>
std::vector<T> RandomValues(int count, unsigned seed, int top) {
  std::mt19937 rng(seed);
  std::vector<T> v(count);
  for (T& x : v) x = static_cast<T>(rng() % (top + 1));
  return v;
}

// ---- framed grid, neighbours, queue, stack ------------------------------------------------------

TEST(WsEngine2DFrame, FramedCopyHoldsTheTypesLargestValueInTheFrame) {
  // One pixel gives a 3 x 3 grid with the pixel at index 4 and eight frame cells around it.
  const std::vector<unsigned char> u8 = Framed<unsigned char>({7}, 1, 1);
  EXPECT_EQ(u8, (std::vector<unsigned char>{255, 255, 255, 255, 7, 255, 255, 255, 255}));
  // Two pixels in a row give 4 x 3 = 12 cells, with the pixels at 5 and 6.
  const std::vector<unsigned short> u16 = Framed<unsigned short>({1, 2}, 2, 1);
  EXPECT_EQ(u16, (std::vector<unsigned short>{65535, 65535, 65535, 65535, 65535, 1, 2, 65535, 65535,
                                              65535, 65535, 65535}));
  const std::vector<float> f = Framed<float>({0.5f}, 1, 1);
  EXPECT_EQ(f[4], 0.5f);
  // The literal is the largest finite float. It matters that the frame is finite, since an
  // infinite pixel is then higher than the frame and drains into it.
  EXPECT_EQ(f[0], 3.4028234663852886e38f);
  EXPECT_FALSE(std::isinf(f[8]));
}

// With 2 x 2 pixels the framed row holds 4 cells: the first pixel is at 4 + 1 = 5 and the last at
// 2 * 4 + 2 = 10, so end is 11, one past it. The depth of 1 with false adds no frame planes.
TEST(WsEngine2DFrame, InnerScanAndPixelPositionsOfASmallGrid) {
  wsengine_detail::Grid g;
  ASSERT_TRUE(wsengine_detail::MakeGrid(2, 2, 1, false, g));
  EXPECT_EQ(g.begin, 5);
  EXPECT_EQ(g.end, 11);  // the scan visits 5 .. 10
  const std::vector<int> pixels = {g.Pos(0, 0, 0), g.Pos(1, 0, 0), g.Pos(0, 1, 0), g.Pos(1, 1, 0)};
  EXPECT_EQ(pixels, (std::vector<int>{5, 6, 9, 10}));
  std::vector<int> labels(g.cells);
  wsengine_detail::InitLabels(g, labels.data());
  // Cells 7 and 8, the right frame cell of one row and the left frame cell of the next, lie inside
  // the scan range. Their label of -1 is what tells them from pixels still to be labelled, which
  // hold 0.
  EXPECT_EQ(labels[7], -1);
  EXPECT_EQ(labels[8], -1);
  ASSERT_TRUE(wsengine_detail::MakeGrid(1, 1, 1, false, g));
  EXPECT_EQ(g.begin, 4);
  EXPECT_EQ(g.end, 5);
}

TEST(WsEngine2DFrame, UnframingMovesEachRowToTheFront) {
  wsengine_detail::Grid g;
  ASSERT_TRUE(wsengine_detail::MakeGrid(3, 2, 1, false, g));
  std::vector<int> a(g.cells);
  // Each cell holds 100 plus its own index, so a value in the result tells which cell it was moved
  // from.
  std::iota(a.begin(), a.end(), 100);
  std::vector<float> values(g.cells, 0.0f);
  const int off[4] = {1, g.W, -1, -g.W};
  // The move is done in place. Rows of 3 sit in framed rows of 5, so the pixels are at 6..8 and
  // 11..13 and end up at 0..5. A destination lies before its source, so no pixel is overwritten
  // before it has been read.
  wsengine_detail::Unframe<float, 4>(a.data(), values.data(), g, false, off);
  EXPECT_EQ(std::vector<int>(a.begin(), a.begin() + 6),
            (std::vector<int>{106, 107, 108, 111, 112, 113}));
  // The cells past the packed labels keep what they had. Callers may only read the first width *
  // height entries.
  EXPECT_EQ(
      std::vector<int>(a.begin() + 6, a.end()),
      (std::vector<int>{106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119}));
}

TEST(WsEngine2DFrame, NeighbourOffsetsInTheirFixedOrder) {
  // Steps of 1 along x and 7 along y make the offsets 1, 8, 7, 6 and then their negatives. From
  // position 20, Forward adds the current offset and Backward subtracts it, so the Backward list
  // is the Forward list turned by four places.
  wsengine::Neighbor<8> n8(1, 7);
  std::vector<int> forward, backward, bits;
  for (n8.Rewind(); !n8.AtEnd(); n8.Advance()) {
    forward.push_back(n8.Forward(20));
    backward.push_back(n8.Backward(20));
    // Index counts along with the walk, so neighbour k of this fixed order has index k whatever
    // the position is.
    bits.push_back(n8.Index());
  }
  EXPECT_EQ(forward, (std::vector<int>{21, 28, 27, 26, 19, 12, 13, 14}));
  EXPECT_EQ(backward, (std::vector<int>{19, 12, 13, 14, 21, 28, 27, 26}));
  EXPECT_EQ(bits, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

  // Four neighbours keep the same pattern without the diagonals: right, below, left, above.
  // Order-variant results depend on this order, because the first of several equal neighbours
  // wins.
  wsengine::Neighbor<4> n4(1, 7);
  forward.clear();
  for (n4.Rewind(); !n4.AtEnd(); n4.Advance()) forward.push_back(n4.Forward(20));
  EXPECT_EQ(forward, (std::vector<int>{21, 27, 19, 13}));

  // The class template compiles for other numbers, and the constructor refuses them at run time.
  // Six neighbours need a third axis, which this iterator does not have.
  ORMO_EXPECT_THROW_MSG(wsengine::Neighbor<6>(1, 7), InternalException,
                        "wsengine::Neighbor::Neighbor => invalid value of the connectivity");
}

TEST(WsEngine2DFrame, QueueCapacityCountsAppendsSinceTheLastReset) {
  wsengine::Queue q(3);
  // A value that no In call stores, so it is visible that a failing Out leaves its argument alone.
  int p = -5;
  ORMO_EXPECT_THROW_MSG(q.Out(p), InternalException, "wsengine::Queue::Out => empty queue");
  EXPECT_EQ(p, -5);
  q.In(7);
  q.In(8);
  q.Out(p);
  EXPECT_EQ(p, 7);
  q.In(9);
  // Only 8 and 9 are waiting here, but 7, 8 and 9 have used up the three slots. Taking an element
  // out does not free its slot, so a routine must size its queue by the number of appends between
  // resets.
  ORMO_EXPECT_THROW_MSG(q.In(10), InternalException, "wsengine::Queue::In => overflow");
  q.Out(p);
  EXPECT_EQ(p, 8);
  q.Out(p);
  EXPECT_EQ(p, 9);
  EXPECT_TRUE(q.Empty());
  ORMO_EXPECT_THROW_MSG(q.Out(p), InternalException, "wsengine::Queue::Out => empty queue");
  // Reset gives all three slots back, and the three appends below fit again.
  q.Reset();
  q.In(1);
  q.In(2);
  q.In(3);
  q.Out(p);
  EXPECT_EQ(p, 1);
  ORMO_EXPECT_THROW_MSG(wsengine::Queue(-1), InternalException,
                        "wsengine::Queue::Queue => cannot allocate memory");
}

TEST(WsEngine2DFrame, StackIsLastInFirstOutWithinItsCapacity) {
  wsengine::Stack s(2);
  int v = -5;
  ORMO_EXPECT_THROW_MSG(s.Pop(v), InternalException, "wsengine::Stack::Pop => empty stack");
  EXPECT_EQ(v, -5);
  s.Push(1);
  s.Push(2);
  // The refused Push leaves the contents as they were, as the Pop below still returns 2. Unlike
  // the queue, the stack's limit is on what it holds at one time.
  ORMO_EXPECT_THROW_MSG(s.Push(3), InternalException, "wsengine::Stack::Push => overflow");
  s.Pop(v);
  EXPECT_EQ(v, 2);
  s.Pop(v);
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(s.Empty());
  s.Push(4);
  // Reset drops the 4 that is still on the stack.
  s.Reset();
  EXPECT_TRUE(s.Empty());
  ORMO_EXPECT_THROW_MSG(wsengine::Stack(-1), InternalException,
                        "wsengine::Stack::Stack => cannot allocate memory");
}

// ---- pixel sorting ------------------------------------------------------------------------------

// The stable reference: framed positions in raster order, stably sorted by value.
template <class T>
std::vector<int> StableOrder(const std::vector<T>& framed, int width, int height) {
  std::vector<int> pos;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pos.push_back((y + 1) * (width + 2) + x + 1);
  // The positions are collected in raster order and a stable sort keeps equal values in that
  // order. This fixes one single right answer for images full of ties, so the engine's order can
  // be compared entry by entry.
  std::stable_sort(pos.begin(), pos.end(), [&](int a, int b) { return framed[a] < framed[b]; });
  return pos;
}

template <class T>
class WsEngine2DSort : public ::testing::Test {};
using SortTypes = ::testing::Types<unsigned char, unsigned short, float, char, signed char, short>;
// Fixture without state, there to run each test below once per type. char, signed char and short
// are included because the sort also handles signed keys.
TYPED_TEST_SUITE(WsEngine2DSort, SortTypes);

TYPED_TEST(WsEngine2DSort, EqualsAStableSortByValue) {
  using T = TypeParam;
  // lowest() is needed rather than min(), which for float is the smallest positive normal number
  // and not the most negative value.
  const T lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
  // A top of 3 gives long runs of equal values and 100 gives few. Both fit in signed char, whose
  // limit is 127, so the largest value planted at pixel 5 stays unique.
  for (int top : {3, 100}) {
    std::vector<T> v = RandomValues<T>(13 * 9, 17u + top, top);
    v[5] = hi;
    // Two pixels share the lowest value, so the tie rule is also checked at the very start of the
    // order.
    v[40] = lo;
    v[77] = lo;
    const std::vector<T> framed = FramedByHand(v, 13, 9);
    const std::vector<int> got = Sorted(framed, 13, 9);
    EXPECT_EQ(got, StableOrder(framed, 13, 9));
    // The framed row holds 15 cells, so pixel 5 of the first row is at 15 + 5 + 1 = 21.
    EXPECT_EQ(got.back(), 21);  // the largest value, at pixel 5
  }
}

TYPED_TEST(WsEngine2DSort, ConstantAndTinyImages) {
  using T = TypeParam;
  EXPECT_EQ(Sorted(FramedByHand<T>({T(3)}, 1, 1), 1, 1), std::vector<int>{4});
  // With equal values the order is plain raster order: row one at 6..8 and row two at 11..13 in
  // framed rows of 5.
  EXPECT_EQ(Sorted(FramedByHand<T>(std::vector<T>(6, T(2)), 3, 2), 3, 2),
            (std::vector<int>{6, 7, 8, 11, 12, 13}));
  // An image without pixels still yields an array that can be released, so callers need no special
  // case for it.
  for (auto wh : {std::make_pair(0, 3), std::make_pair(4, 0), std::make_pair(0, 0)}) {
    const std::vector<T> framed((wh.first + 2) * (wh.second + 2), T(1));
    std::unique_ptr<int[]> r(SortPixels(framed.data(), wh.first, wh.second));
    EXPECT_NE(r, nullptr);
  }
}

TEST(WsEngine2DSort, FloatZerosOfBothSignsAndRampsSortByPosition) {
  // The six pixels sit at 9..14. The two signs of zero compare equal, so 9, 10, 12 and 13 keep
  // their order between the -1 at 14 and the 1 at 11. A sort on the raw bits would put them in
  // separate groups.
  const std::vector<float> framed =
      FramedByHand<float>({0.0f, -0.0f, 1.0f, -0.0f, 0.0f, -1.0f}, 6, 1);
  EXPECT_EQ(Sorted(framed, 6, 1), (std::vector<int>{14, 9, 10, 12, 13, 11}));
  std::vector<float> down(40), up(40);
  for (int i = 0; i < 40; ++i) {
    // Integer division makes the ramps step in ties: down runs 20, 19, 19, 18, 18 to 0 in pairs,
    // and up runs 0, 0, 0, 1, 1, 1 in threes. They check inputs that are already ordered or
    // reversed.
    down[i] = static_cast<float>((40 - i) / 2);
    up[i] = static_cast<float>(i / 3);
  }
  for (const auto& v : {down, up}) {
    const std::vector<float> f = FramedByHand(v, 8, 5);
    EXPECT_EQ(Sorted(f, 8, 5), StableOrder(f, 8, 5));
  }
  std::unique_ptr<int[]> q(QuickSort(framed.data(), 6, 1));
  EXPECT_EQ(q[0], 14);
}

TEST(WsEngine2DSort, SignedEightBitExtremesGoFirstAndLast) {
  // The pixels are at 7..10. Read as an unsigned byte, -128 would be 128 and sort last, so the
  // keys have to keep their sign.
  const std::vector<signed char> framed = FramedByHand<signed char>({5, 127, -128, 0}, 4, 1);
  EXPECT_EQ(Sorted(framed, 4, 1), (std::vector<int>{9, 10, 7, 8}));
}

// ---- toboggans and floodings on rows with known answers -----------------------------------------

struct RowCase {
  const char* name;
  int width, height;
  std::vector<unsigned char> values;
  // Expected labels of the order-invariant and the order-variant routine. A -1 marks a pixel that
  // reaches more than one basin, and it can occur only in the invariant list of these tables.
  std::vector<int> invariant, variant;
};

// In the first row the two 1s are minima 1 and 2, and the 2 between them touches both. The
// invariant routine gives it -1, the variant one takes the right neighbour, first in the order,
// and gives 2. On a plateau the variant label comes from the side that reaches the pixel first: in
// {1, 2, 2, 2, 1} the left slope is queued first, so the middle gets 1.
const RowCase kTobogganCases[] = {
    {"tie between two lowest neighbours", 5, 1, {3, 1, 2, 1, 3}, {1, 1, -1, 2, 2}, {1, 1, 2, 2, 2}},
    {"plateau between two minima", 5, 1, {1, 2, 2, 2, 1}, {1, 1, -1, 2, 2}, {1, 1, 1, 2, 2}},
    {"pixel draining into an ambiguous pixel",
     5,
     2,
     {1, 2, 3, 2, 1, 9, 9, 4, 9, 9},
     {1, 1, -1, 2, 2, 1, 1, -1, 2, 2},
     {1, 1, 2, 2, 2, 1, 1, 2, 2, 2}},
    {"constant image", 3, 2, {4, 4, 4, 4, 4, 4}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {"minima in raster order whatever their values", 3, 1, {5, 9, 1}, {1, 2, 2}, {1, 2, 2}},
    {"one pixel", 1, 1, {0}, {1}, {1}},
    {"largest value beside the frame", 2, 1, {255, 255}, {1, 1}, {1, 1}},
};

TEST(WsEngine2DToboggan, RowsWithKnownLabels) {
  for (const RowCase& c : kTobogganCases) {
    SCOPED_TRACE(c.name);
    for (int conn : {4, 8}) {
      // In a single row the diagonals fall on the frame, which is never lower, so 4 and 8 agree.
      // With two rows they can differ: the 4 in the second row would reach the 2s diagonally, and
      // the variant label would become 1, from above-left, instead of 2.
      if (conn == 8 && c.height > 1) continue;  // the answers are those of 4-connectivity
      std::unique_ptr<int[]> oi(TobogganDispatch2D(c.values.data(), c.width, c.height, true, conn));
      std::unique_ptr<int[]> ov(
          TobogganDispatch2D(c.values.data(), c.width, c.height, false, conn));
      EXPECT_EQ(std::vector<int>(oi.get(), oi.get() + c.invariant.size()), c.invariant);
      EXPECT_EQ(std::vector<int>(ov.get(), ov.get() + c.variant.size()), c.variant);
    }
  }
}

TEST(WsEngine2DToboggan, FloatInfinityDrainsIntoTheFrameAndNaNIsAMinimum) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The frame holds the largest finite value, which is lower than infinity. The pixel therefore
  // has an arrow into the frame and takes the frame's label, -1, even from the order-variant
  // routine.
  EXPECT_EQ(Labels<float>(GenericToboggan_OrderInvariant<float, 4>, {inf}, 1, 1),
            std::vector<int>{-1});
  EXPECT_EQ(Labels<float>(GenericToboggan_OrderVariant<float, 8>, {inf, inf}, 2, 1),
            (std::vector<int>{-1, -1}));
  // NaN: no arrow, labelled like a minimum, merging with the adjacent minimum.
  EXPECT_EQ(Labels<float>(GenericToboggan_OrderInvariant<float, 4>, {nan, 1, 5}, 3, 1),
            (std::vector<int>{1, 1, 1}));
  // A comparison with NaN is false, so the NaN gets no arrow and opens basin 1. The 5 drains to
  // the lower value 1 on its right, and as it lies between the two minima they stay apart.
  EXPECT_EQ(Labels<float>(GenericToboggan_OrderVariant<float, 4>, {nan, 5, 1}, 3, 1),
            (std::vector<int>{1, 2, 2}));
}

// The flooding numbers basins level by level, unlike the toboggan, which goes in raster order. In
// {4, 6, 1, 6, 4} the 1 is met first and becomes basin 1, the two 4s become 2 and 3, and both 6s
// join their lowest neighbour, basin 1. An even plateau has no pixel at equal distance from both
// sides, so it gets no -1.
const RowCase kFloodingCases[] = {
    {"plateau of odd length", 5, 1, {0, 5, 5, 5, 0}, {1, 1, -1, 2, 2}, {1, 1, 1, 2, 2}},
    {"plateau of even length", 6, 1, {0, 5, 5, 5, 5, 0}, {1, 1, 1, 2, 2, 2}, {1, 1, 1, 2, 2, 2}},
    {"ridge pixel", 3, 1, {0, 5, 0}, {1, -1, 2}, {1, 2, 2}},
    {"constant image", 2, 3, {9, 9, 9, 9, 9, 9}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {"basins numbered by level", 5, 1, {4, 6, 1, 6, 4}, {2, 1, 1, 1, 3}, {2, 1, 1, 1, 3}},
    {"one pixel", 1, 1, {3}, {1}, {1}},
    {"largest value beside the frame", 3, 1, {255, 0, 255}, {1, 1, 1}, {1, 1, 1}},
};

TEST(WsEngine2DFlooding, RowsWithKnownLabels) {
  for (const RowCase& c : kFloodingCases) {
    SCOPED_TRACE(c.name);
    // Both connectivities run on all the cases here: the only image with more than one row is
    // constant, and it is one basin either way.
    for (int conn : {4, 8}) {
      std::unique_ptr<int[]> oi(
          WatershedLinDispatch2D(c.values.data(), c.width, c.height, true, conn));
      std::unique_ptr<int[]> ov(
          WatershedLinDispatch2D(c.values.data(), c.width, c.height, false, conn));
      EXPECT_EQ(std::vector<int>(oi.get(), oi.get() + c.invariant.size()), c.invariant);
      EXPECT_EQ(std::vector<int>(ov.get(), ov.get() + c.variant.size()), c.variant);
    }
  }
}

TEST(WsEngine2DFlooding, ImagesWithoutPixelsGiveAnArrayOfFramedLength) {
  const float one = 1.0f;
  for (auto wh : {std::make_pair(0, 3), std::make_pair(4, 0), std::make_pair(0, 0)})
    for (bool invariant : {true, false})
      for (int conn : {4, 8}) {
        SCOPED_TRACE(::testing::Message() << wh.first << " x " << wh.second << " conn " << conn);
        std::unique_ptr<int[]> flooded(
            WatershedLinDispatch2D(&one, wh.first, wh.second, invariant, conn));
        std::unique_ptr<int[]> slid(TobogganDispatch2D(&one, wh.first, wh.second, invariant, conn));
        EXPECT_NE(flooded, nullptr);
        EXPECT_NE(slid, nullptr);
      }
}

// Under 4-connectivity a dark pixel touches only bright ones, so each dark pixel is a minimum of
// its own. All of them lie at level 0 and are numbered in raster order, 1 to 10. Diagonal steps
// would join them into one basin.
TEST(WsEngine2DFlooding, CheckerboardOpensOneBasinPerDarkPixel) {
  const int w = 5, h = 4;
  std::vector<unsigned char> v(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v[y * w + x] = (x + y) % 2;
  const std::vector<int> oi =
      Labels<unsigned char>(GenericWatershed<unsigned char, 4, true>, v, w, h);
  const std::vector<int> ov =
      Labels<unsigned char>(GenericWatershed<unsigned char, 4, false>, v, w, h);
  int next = 0;
  std::vector<int> dark(w * h, 0);
  for (int i = 0; i < w * h; ++i)
    if (v[i] == 0) dark[i] = ++next;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int i = y * w + x;
      SCOPED_TRACE(i);
      if (v[i] == 0) {
        EXPECT_EQ(oi[i], dark[i]);
        EXPECT_EQ(ov[i], dark[i]);
        continue;
      }
      // Dark neighbours in neighbour order: right, below, left, above.
      std::vector<int> around;
      if (x + 1 < w) around.push_back(dark[i + 1]);
      if (y + 1 < h) around.push_back(dark[i + w]);
      if (x > 0) around.push_back(dark[i - 1]);
      if (y > 0) around.push_back(dark[i - w]);
      // All dark neighbours have the value 0 but different labels, so the invariant flooding finds
      // a tie. Pixel 1 has dark neighbours 2, 6 and 0 with labels 2, 4 and 1: invariant gives -1,
      // and variant gives 2 from the right.
      EXPECT_EQ(oi[i], around.size() >= 2 ? -1 : around[0]);
      EXPECT_EQ(ov[i], around[0]);
    }
}

TEST(WsEngine2DFlooding, FloatInfinityBesideTheFrameTakesTheFramesMinusOne) {
  const float inf = std::numeric_limits<float>::infinity();
  // The frame is lower than both pixels, so at the level of infinity each of them takes the label
  // -1 of its lowest neighbour instead of opening a basin.
  EXPECT_EQ(Labels<float>(GenericWatershed<float, 4, true>, {inf, inf}, 2, 1),
            (std::vector<int>{-1, -1}));
  EXPECT_EQ(Labels<float>(GenericWatershed<float, 8, false>, {inf}, 1, 1), std::vector<int>{-1});
  // A lower inner neighbour is lower than the frame: the pixel joins its basin.
  EXPECT_EQ(Labels<float>(GenericWatershed<float, 4, true>, {inf, 0.0f}, 2, 1),
            (std::vector<int>{1, 1}));
}

// ---- properties on random images ----------------------------------------------------------------

template <class T>
class WsEngine2DRandom : public ::testing::Test {};
TYPED_TEST_SUITE(WsEngine2DRandom, ORMO_GTEST_TYPES(ORMO_GREY_TYPES));

template <class T, int n>
void CheckProperties(const std::vector<T>& v, int w, int h) {
  const std::vector<T> m = Mirrored(v, w, h);
  const Routine<T> invariant[] = {GenericToboggan_OrderInvariant<T, n>,
                                  GenericWatershed<T, n, true>};
  const Routine<T> variant[] = {GenericToboggan_OrderVariant<T, n>, GenericWatershed<T, n, false>};
  for (Routine<T> f : invariant) {
    const std::vector<int> a = Labels(f, v, w, h);
    EXPECT_EQ(std::count(a.begin(), a.end(), 0), 0);
    // Mirroring changes which minimum is met first and so the numbers, but not which pixels belong
    // together. Hence the partitions are compared and not the labels.
    EXPECT_TRUE(SamePartition(Mirrored(a, w, h), Labels(f, m, w, h)));
  }
  // No mirror check here: the variant routines settle ties by neighbour order, and mirroring swaps
  // left and right. They must settle every tie, though, and these finite values never drain into
  // the frame, so no -1 may appear.
  for (Routine<T> f : variant) {
    const std::vector<int> a = Labels(f, v, w, h);
    EXPECT_EQ(std::count(a.begin(), a.end(), 0), 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), -1), 0);
  }
}

TYPED_TEST(WsEngine2DRandom, NoZeroNoAmbiguityWhenOrderedAndMirrorInvariance) {
  using T = TypeParam;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    // Sizes run from 10 x 12 to 15 x 7, so width and height differ and a mix-up of the two would
    // show. Odd seeds use values 0..4 for wide plateaus, even seeds 0..60 for slopes.
    const int w = 9 + seed, h = 13 - seed;
    const std::vector<T> v = RandomValues<T>(w * h, seed, seed % 2 ? 4 : 60);
    CheckProperties<T, 4>(v, w, h);
    CheckProperties<T, 8>(v, w, h);
  }
}

// Slow reference of the order-invariant toboggan on finite values: arrows to all lowest lower
// neighbours, plateau arrows from breadth-first distances, minima as connected arrow-free
// sets in raster order, and each pixel's label from the labels of all its arrow targets.
template <class T>
std::vector<int> ReferenceToboggan(const std::vector<T>& v, int w, int h, int conn) {
  const int n = w * h;
  // For each pixel, its neighbours inside the image and the ones it drains to. There is no frame
  // here, so neighbours outside are left out instead of being given a high value.
  std::vector<std::vector<int>> around(n), arrows(n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (conn == 4 && dx != 0 && dy != 0)) continue;
          if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
          around[y * w + x].push_back((y + dy) * w + x + dx);
        }
  // A distance of -1 means not reached yet. The wave list is both the queue and the record of
  // visited pixels, as nothing is removed from it.
  std::vector<int> dist(n, -1), wave;
  for (int p = 0; p < n; ++p) {
    bool lower = false;
    T m = v[p];
    for (int q : around[p])
      if (v[q] < m) m = v[q], lower = true;
    if (!lower) continue;
    // A second pass is needed because the lowest value is known only after the first. Every
    // neighbour at that value gets an arrow, which is what makes the result free of scan order.
    for (int q : around[p])
      if (v[q] == m) arrows[p].push_back(q);
    dist[p] = 0;
    wave.push_back(p);
  }
  // The loop runs by index and reads the size each time, since the list grows while it is walked
  // and iterators could be invalidated.
  for (size_t i = 0; i < wave.size(); ++i)
    for (int q : around[wave[i]])
      if (v[q] == v[wave[i]] && dist[q] < 0) dist[q] = dist[wave[i]] + 1, wave.push_back(q);
  // Arrows inside a plateau go to each equal neighbour one step nearer its edge. In {1, 2, 2, 2,
  // 1} the outer 2s have distance 0 and the middle one distance 1, with arrows to both sides, so
  // it ends as -1.
  for (int p = 0; p < n; ++p)
    if (dist[p] > 0)
      for (int q : around[p])
        if (v[q] == v[p] && dist[q] == dist[p] - 1) arrows[p].push_back(q);
  std::vector<int> label(n, 0);
  int next = 0;
  for (int p = 0; p < n; ++p) {
    // Pixels without arrows are the minima, including whole plateaus with no lower neighbour.
    // Going in raster order gives them the same numbers as the engine.
    if (!arrows[p].empty() || label[p] != 0) continue;
    label[p] = ++next;
    std::vector<int> stack = {p};
    while (!stack.empty()) {
      const int r = stack.back();
      stack.pop_back();
      // No comparison of values is needed: of two neighbours with different values the higher one
      // has an arrow, so two adjacent pixels without arrows are equal.
      for (int q : around[r])
        if (arrows[q].empty() && label[q] == 0) label[q] = next, stack.push_back(q);
    }
  }
  // A std::function lets the lambda call itself. The recursion ends because each arrow leads to a
  // lower value or to a smaller distance on the same plateau.
  std::function<int(int)> resolve = [&](int p) {
    if (label[p] != 0) return label[p];
    int common = 0;
    for (int q : arrows[p]) {
      const int l = resolve(q);
      // The first target sets the label and later ones must match it. Once the result is -1 it
      // stays so, since a label of -1 is excluded even when it equals the current one.
      common = (common == 0 || common == l) && l != -1 ? l : -1;
    }
    // The result is stored, so each pixel is resolved once; -1 counts as resolved because only 0
    // means open.
    return label[p] = common;
  };
  for (int p = 0; p < n; ++p) resolve(p);
  return label;
}

TYPED_TEST(WsEngine2DRandom, OrderInvariantTobogganEqualsTheSlowReference) {
  using T = TypeParam;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const int w = 6 + 2 * seed, h = 15 - seed;
    const std::vector<T> v = RandomValues<T>(w * h, 100 + seed, seed % 2 ? 3 : 40);
    // Labels are compared exactly and not as partitions, because both sides number the minima in
    // raster order.
    EXPECT_EQ(Labels<T>(GenericToboggan_OrderInvariant<T, 4>, v, w, h),
              ReferenceToboggan(v, w, h, 4));
    EXPECT_EQ(Labels<T>(GenericToboggan_OrderInvariant<T, 8>, v, w, h),
              ReferenceToboggan(v, w, h, 8));
  }
}

// ---- refusals -----------------------------------------------------------------------------------

TEST(WsEngine2DRefusals, MessagesNameTheRoutine) {
  const std::vector<unsigned char> v(4, 1);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> with_nan = {1.0f, nan};
  for (bool oi : {true, false}) {
    ORMO_EXPECT_THROW_MSG(TobogganDispatch2D(v.data(), 2, 2, oi, 6), InternalException,
                          "Toboggan => invalid connectivity");
    ORMO_EXPECT_THROW_MSG(WatershedLinDispatch2D(v.data(), 2, 2, oi, 6), InternalException,
                          "Watershed => invalid connectivity");
    // Only the flooding refuses NaN. The toboggan accepts it and treats it as a minimum.
    ORMO_EXPECT_THROW_MSG(WatershedLinDispatch2D(with_nan.data(), 2, 1, oi, 4), InternalException,
                          "GenericWatershed => the input contains NaN");
  }
  // Sizes beyond the 32-bit positions are refused before the data is read.
  const unsigned char* none = nullptr;
  // 70000 * 70000 is 4.9e9, more than the 2147483647 a 32-bit position can hold. The null pointer
  // shows that the check comes before any read.
  ORMO_EXPECT_THROW_MSG(TobogganDispatch2D(none, 70000, 70000, true, 4), InternalException,
                        "Toboggan => invalid image size");
  ORMO_EXPECT_THROW_MSG(WatershedLinDispatch2D(none, -1, 3, true, 8), InternalException,
                        "Watershed => invalid image size");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ORMO_EXPECT_THROW_MSG((GenericToboggan_OrderInvariant<unsigned char, 4>(none, 70000, 70000)),
                        InternalException, "GenericToboggan_OrderInvariant => invalid image size");
  ORMO_EXPECT_THROW_MSG((GenericToboggan_OrderVariant<unsigned char, 8>(none, 3, -2)),
                        InternalException, "GenericToboggan_OrderVariant => invalid image size");
  ORMO_EXPECT_THROW_MSG((GenericWatershed<unsigned char, 4, false>(none, 70000, 70000)),
                        InternalException, "GenericWatershed => invalid image size");
  ORMO_EXPECT_THROW_MSG(wsengine::MakeNewGradient(none, 70000, 70000), InternalException,
                        "wsengine::MakeNewGradient => invalid image size");
  // The sorts report a size they cannot handle as a failed allocation, so their message differs
  // from that of the other routines.
  ORMO_EXPECT_THROW_MSG(SortPixels(none, 70000, 70000), InternalException,
                        "CountingSort => cannot allocate memory");
  const float* no_float = nullptr;
  ORMO_EXPECT_THROW_MSG(SortPixels(no_float, -1, 1), InternalException,
                        "QuickSort => cannot allocate memory");
}

TEST(WsEngine2DLink, EveryInstanceExists) {
// Taking an address needs a definition, so an instance missing for some type shows up as a link
// error of this program. The casts further down pick one overload where a name has several.
#define ORMO_TAKE_2D_(T)                                                                          \
  ormo_test::KeepAddresses(                                                                       \
      &wsengine::MakeNewGradient<T>, &GenericToboggan_OrderInvariant<T, 4>,                       \
      &GenericToboggan_OrderInvariant<T, 8>, &GenericToboggan_OrderVariant<T, 4>,                 \
      &GenericToboggan_OrderVariant<T, 8>, &TobogganDispatch2D<T>, &GenericWatershed<T, 4, true>, \
      &GenericWatershed<T, 8, true>, &GenericWatershed<T, 4, false>,                              \
      &GenericWatershed<T, 8, false>, &WatershedLinDispatch2D<T>);
  ORMO_GREY_TYPES(ORMO_TAKE_2D_)
#undef ORMO_TAKE_2D_
#define ORMO_TAKE_SORT_(T)                                                              \
  ormo_test::KeepAddresses(static_cast<int* (*)(const T*, int, int)>(&CountingSort<T>), \
                           static_cast<int* (*)(const T*, int, int)>(&SortPixels));
  ORMO_WSENGINE_COUNTING_SORT_TYPES(ORMO_TAKE_SORT_)
#undef ORMO_TAKE_SORT_
  ormo_test::KeepAddresses(static_cast<int* (*)(const float*, int, int)>(&QuickSort),
                           static_cast<int* (*)(const float*, int, int)>(&SortPixels));
}

}  // namespace
