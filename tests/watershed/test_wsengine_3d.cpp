// The 3D raw-array watershed engine: framed volumes, queue, stack and neighbour stepping, voxel
// ordering, and the toboggans and floodings of volumes with and without watershed lines, on
// rows with known answers and on seeded random volumes (no 0 left, no two touching basins after
// lines, in-plane connectivities equal to the 2D engine slice by slice).
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "partition_test_util.h"
#include "test_util.h"
#include "watershed/wsengine_2d.h"
#include "watershed/wsengine_3d.h"
#include "watershed/wsengine_kernels.h"

using namespace ormo;
using ormo_test::SamePartition;

namespace {

// 4 and 8 connect voxels within a slice only; 6, 18 and 26 also reach the slices before and after.
const int kConnectivities[] = {4, 6, 8, 18, 26};

enum Engine { kFlooding, kToboggan };

// The first sizeX * sizeY * sizeZ labels of a dispatcher's result; the array is released.
template <class T>
std::vector<int> Run3D(Engine engine, const std::vector<T>& v, int x, int y, int z, bool invariant,
                       int conn, bool lines) {
  // The array is longer than the volume because it was framed while the engine worked; the labels
  // are packed at its front. Lines asks for the extra pass that puts -1 between touching basins.
  std::unique_ptr<int[]> r(engine == kFlooding
                               ? WatershedLinDispatch3D(v.data(), x, y, z, invariant, conn, lines)
                               : TobogganDispatch3D(v.data(), x, y, z, invariant, conn, lines));
  return std::vector<int>(r.get(), r.get() + static_cast<size_t>(x) * y * z);
}

// Counterpart of Run3D for a single image, with the same order of arguments, so that in-plane runs
// of the 3D engine can be compared with the 2D one.
template <class T>
std::vector<int> Run2D(Engine engine, const std::vector<T>& v, int x, int y, bool invariant,
                       int conn) {
  std::unique_ptr<int[]> r(engine == kFlooding
                               ? WatershedLinDispatch2D(v.data(), x, y, invariant, conn)
                               : TobogganDispatch2D(v.data(), x, y, invariant, conn));
  return std::vector<int>(r.get(), r.get() + static_cast<size_t>(x) * y);
}

// Values lie in 0..top inclusive and depend only on the seed. Top must fit in T; small tops give
// plateaus and ties.
template <class T>
std::vector<T> RandomValues(int count, unsigned seed, int top) {
  std::mt19937 rng(seed);
  std::vector<T> v(count);
  for (T& x : v) x = static_cast<T>(rng() % (top + 1));
  return v;
}

// Offsets (dx, dy, dz) of a connectivity, for checks by coordinates.
std::vector<std::array<int, 3>> Around(int conn) {
  std::vector<std::array<int, 3>> r;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // The number of axes that change: 1 for the 6 face neighbours, 2 for the 12 across an
        // edge, 3 for the 8 across a corner. So 18 keeps 1 and 2, and 26 keeps all. The order of
        // the list is not the engine's, and only checks for which order does not matter use it.
        const int a = std::abs(dx) + std::abs(dy) + std::abs(dz);
        if (a == 0) continue;
        if ((conn == 4 || conn == 8) && dz != 0) continue;
        if ((conn == 4 || conn == 6) && a > 1) continue;
        if (conn == 18 && a > 2) continue;
        r.push_back({dx, dy, dz});
      }
  return r;
}

// ---- queue, stack, neighbours, framed volumes ---------------------------------------------------

TEST(WsEngine3DTools, QueueUsesEachSlotOnceBetweenResets) {
  wsengine3D::Queue q(3);
  int p = -5;
  ORMO_EXPECT_THROW_MSG(q.Out(p), InternalException, "wsengine3D::Queue::Out => empty queue");
  EXPECT_EQ(p, -5);
  q.In(7);
  q.In(8);
  q.Out(p);
  EXPECT_EQ(p, 7);
  q.In(9);
  q.Out(p);
  EXPECT_EQ(p, 8);
  q.Out(p);
  EXPECT_EQ(p, 9);
  EXPECT_TRUE(q.IsEmpty());
  // The queue is empty and still refuses the value: 7, 8 and 9 have used its three slots, and Out
  // does not give a slot back.
  ORMO_EXPECT_THROW_MSG(q.In(10), InternalException, "wsengine3D::Queue::In => overflow");
  ORMO_EXPECT_THROW_MSG(q.Out(p), InternalException, "wsengine3D::Queue::Out => empty queue");
  EXPECT_EQ(p, 9);
  q.Reset();
  // Reset empties the queue as well as freeing its slots, so old entries cannot be read again.
  ORMO_EXPECT_THROW_MSG(q.Out(p), InternalException, "wsengine3D::Queue::Out => empty queue");
  q.In(1);
  q.In(2);
  q.In(3);
  q.Out(p);
  EXPECT_EQ(p, 1);

  // A capacity of 0 is valid and gives a queue that refuses its first append, which an image
  // without voxels can need. Only a negative capacity is an error.
  wsengine3D::Queue none(0);
  EXPECT_TRUE(none.IsEmpty());
  ORMO_EXPECT_THROW_MSG(none.In(1), InternalException, "wsengine3D::Queue::In => overflow");
  ORMO_EXPECT_THROW_MSG(wsengine3D::Queue(-2), InternalException,
                        "wsengine3D::Queue::Queue => cannot allocate memory");
}

TEST(WsEngine3DTools, StackIsLastInFirstOut) {
  wsengine3D::Stack s(2);
  int v = -5;
  ORMO_EXPECT_THROW_MSG(s.Pop(v), InternalException, "wsengine3D::Stack::Pop => empty stack");
  EXPECT_EQ(v, -5);
  s.Push(4);
  s.Push(5);
  // The failed Push changes nothing, as the next Pop still returns 5.
  ORMO_EXPECT_THROW_MSG(s.Push(6), InternalException, "wsengine3D::Stack::Push => overflow");
  s.Pop(v);
  EXPECT_EQ(v, 5);
  s.Reset();
  EXPECT_TRUE(s.IsEmpty());
  ORMO_EXPECT_THROW_MSG(s.Pop(v), InternalException, "wsengine3D::Stack::Pop => empty stack");
  // The argument keeps its earlier value when Pop fails on an empty stack, here one that was
  // emptied by Reset while it still held the 4.
  EXPECT_EQ(v, 5);
  ORMO_EXPECT_THROW_MSG(wsengine3D::Stack(-1), InternalException,
                        "wsengine3D::Stack::Stack => cannot allocate memory");
}

// Lists the offsets of a walk: Get(0) steps from position 0, so it returns the bare offset. The
// forward walk stops after the first half of the neighbours.
template <int N>
std::vector<int> Sweep(bool forward, int sx, int sy, int sz) {
  wsengine3D::Neighbor<N> nb(sx, sy, sz);
  std::vector<int> r;
  if (forward)
    for (nb.FirstForward(); !nb.EndForward(); nb.Next()) r.push_back(nb.Get(0));
  else
    for (nb.First(); !nb.End(); nb.Next()) r.push_back(nb.Get(0));
  return r;
}

TEST(WsEngine3DTools, NeighbourStepsInTheirFixedOrder) {
  // With steps 1, 5 and 20 each offset shows its direction: 26 is 20 + 5 + 1 and 14 is 20 - 5 - 1.
  // The second half holds the negatives of the first as a set, but not place by place: entry 5 is
  // 21, while entry 5 + 13 is -19. Code that needs the opposite of a neighbour must not derive it
  // from the index.
  const std::vector<int> n26 = {1,  6,  5,  4,  20,  21,  26,  25,  24,  19,  14,  15,  16,
                                -1, -6, -5, -4, -20, -19, -14, -15, -16, -21, -26, -25, -24};
  EXPECT_EQ(Sweep<26>(false, 1, 5, 20), n26);
  EXPECT_EQ(Sweep<26>(true, 1, 5, 20), std::vector<int>(n26.begin(), n26.begin() + 13));
  const std::vector<int> n8 = {1, 6, 5, 4, -1, -6, -5, -4};
  EXPECT_EQ(Sweep<8>(false, 1, 5, 20), n8);
  // The in-plane neighbourhoods ignore the slice step, so an odd value for it changes nothing.
  EXPECT_EQ(Sweep<8>(false, 1, 5, 999), n8);
  EXPECT_EQ(Sweep<4>(false, 1, 5, 20), (std::vector<int>{1, 5, -1, -5}));
  EXPECT_EQ(Sweep<6>(false, 1, 5, 20), (std::vector<int>{1, 5, 20, -1, -5, -20}));
  EXPECT_EQ(Sweep<18>(false, 1, 5, 20), (std::vector<int>{1, 6, 5, 4, 20, 21, 25, 19, 15, -1, -6,
                                                          -5, -4, -20, -19, -15, -21, -25}));
  // The forward half has N / 2 neighbours. It holds one of each pair of opposite directions, so a
  // pass over it from each voxel meets every adjacent pair once.
  const std::vector<size_t> halves = {
      Sweep<4>(true, 1, 5, 20).size(), Sweep<6>(true, 1, 5, 20).size(),
      Sweep<8>(true, 1, 5, 20).size(), Sweep<18>(true, 1, 5, 20).size(),
      Sweep<26>(true, 1, 5, 20).size()};
  EXPECT_EQ(halves, (std::vector<size_t>{2, 3, 4, 9, 13}));
  wsengine3D::Neighbor<6> nb(1, 5, 20);
  nb.First();
  nb.Next();
  // After one step the current neighbour is number 1, offset +5, so Backward(30) gives 25. Get
  // with an index ignores the current neighbour: number 5 is -20, and 30 - 20 = 10.
  EXPECT_EQ(nb.Index(), 1);
  EXPECT_EQ(nb.Backward(30), 25);
  EXPECT_EQ(nb.Get(30, 5), 10);
  // The number of neighbours is a template argument, yet a wrong one compiles and is refused by
  // the constructor at run time.
  ORMO_EXPECT_THROW_MSG(wsengine3D::Neighbor<5>(1, 5, 20), InternalException,
                        "Neighbor::Neighbor => invalid value of the connectivity");
}

// The second set of names walks the same neighbours in the same order.
template <int N>
void CheckOtherNames() {
  // Distinct steps with wide gaps give each neighbour an offset of its own, so a swap of two
  // directions would show in the lists.
  const int sx = 1, sy = 7, sz = 63, pos = 500;
  wsengine3D::Neighbor<N> nb(sx, sy, sz);
  std::vector<int> all, half, at, back;
  for (nb.Rewind(); !nb.AtEnd(); nb.Advance()) {
    all.push_back(nb.Forward(pos) - pos);
    at.push_back(nb.ForwardAt(pos, nb.Index()) - pos);
    // Backward subtracts the offset, so taking its result away from the position gives the same
    // offset list as Forward.
    back.push_back(pos - nb.Backward(pos));
  }
  for (nb.Rewind(); !nb.AtHalfEnd(); nb.Advance()) half.push_back(nb.Forward(0));
  const std::vector<int> want = Sweep<N>(false, sx, sy, sz);
  EXPECT_EQ(all, want) << N;
  EXPECT_EQ(at, want) << N;
  EXPECT_EQ(back, want) << N;
  EXPECT_EQ(half, Sweep<N>(true, sx, sy, sz)) << N;
  // ForwardAt steps to the neighbour it is given, whichever is current.
  nb.Rewind();
  std::vector<int> given;
  // The walk stands at neighbour 0 while k runs down from N - 1, so the list comes out reversed
  // only if ForwardAt uses its argument and not the current neighbour.
  for (int k = N - 1; k >= 0; --k) given.push_back(nb.ForwardAt(pos, k) - pos);
  EXPECT_EQ(given, std::vector<int>(want.rbegin(), want.rend())) << N;
  // Rewind starts again after a walk left early.
  nb.Rewind();
  nb.Advance();
  nb.Rewind();
  EXPECT_EQ(nb.Index(), 0);
}

TEST(WsEngine3DTools, NeighbourWalkUnderItsOtherNames) {
  CheckOtherNames<4>();
  CheckOtherNames<6>();
  CheckOtherNames<8>();
  CheckOtherNames<18>();
  CheckOtherNames<26>();
}

TEST(WsEngine3DTools, FrameValueAndArrowMarkAreNamed) {
  // These are checked by the compiler, so both names must remain constant expressions. The mark is
  // the sign bit alone, apart from the low bits that stand for up to 26 neighbours.
  static_assert(SentinelValue<unsigned char> == 255, "");
  static_assert(SentinelValue<unsigned short> == 65535, "");
  static_assert(SentinelValue<float> == 3.4028234663852886e38f, "");
  static_assert(NegativeMask == INT_MIN, "");
  // The framed copy's frame holds the sentinel, the largest finite float included.
  const float in[2] = {1.f, 2.f};
  // Two voxels are framed to 4 x 3 x 3 cells, so cell 0 is a corner of the frame.
  std::unique_ptr<float[]> framed(wsengine3D::MakeNewGradient(in, 2, 1, 1));
  EXPECT_EQ(framed[0], SentinelValue<float>);
  EXPECT_FALSE(std::isinf(framed[0]));
}

TEST(WsEngine3DTools, LowestBitOffsetDecodesTheLowestArrow) {
  const int w = 4, h = 3;
  wsengine3D::Neighbor<26> nb(1, w + 2, (w + 2) * (h + 2));
  // With no bit set the offset is 0, a step that stays on the same voxel. The caller can therefore
  // add the result to a position without a test.
  EXPECT_EQ(wsengine3D::LowestBitOffset(0, nb), 0);
  // The framed row is 6 cells and the slice 30. Bit 25 is the last neighbour, one right, one row
  // up and one slice back: 1 - 6 - 30 = -35. In the next check bits 4, 9 and 25 are set, and the
  // lowest, 4, stands for the step of one slice, +30.
  EXPECT_EQ(wsengine3D::LowestBitOffset(1 << 25, nb), 1 - (w + 2) - (w + 2) * (h + 2));
  EXPECT_EQ(wsengine3D::LowestBitOffset((1 << 25) | (1 << 4) | (1 << 9), nb), (w + 2) * (h + 2));
  // Bits above the neighbourhood name no neighbour and are never looked up, wherever the
  // iterator's cursor stands.
  nb.First();
  nb.Next();
  nb.Next();
  EXPECT_EQ(wsengine3D::LowestBitOffset(1 << 26, nb), 0);
  EXPECT_EQ(wsengine3D::LowestBitOffset(INT_MIN | (1 << 4), nb), (w + 2) * (h + 2));
  const wsengine3D::Neighbor<4> n4(1, w + 2, 0);
  EXPECT_EQ(wsengine3D::LowestBitOffset(INT_MIN, n4), 0);
  // For 4 neighbours only bits 0 to 3 count. The sign bit and bit 5 are ignored, and bit 3 gives
  // the step one row up, -6.
  EXPECT_EQ(wsengine3D::LowestBitOffset(INT_MIN | (1 << 5) | (1 << 3), n4), -(w + 2));
}

TEST(WsEngine3DTools, TypeExtremes) {
  // All start at 1, which is neither extreme of its type, so a call that did nothing would be
  // noticed.
  unsigned char uc = 1;
  unsigned short us = 1;
  float f = 1;
  signed char sc = 1;
  short s = 1;
  int i = 1;
  SetToTypeMax(uc);
  SetToTypeMax(us);
  SetToTypeMax(f);
  SetToTypeMax(sc);
  SetToTypeMax(s);
  EXPECT_EQ(uc, 255);
  EXPECT_EQ(us, 65535);
  EXPECT_EQ(f, 3.4028234663852886e38f);
  EXPECT_EQ(sc, 127);
  EXPECT_EQ(s, 32767);
  SetToTypeMin(sc);
  SetToTypeMin(s);
  SetToTypeMin(i);
  SetToTypeMin(us);
  EXPECT_EQ(sc, -128);
  EXPECT_EQ(s, -32768);
  // Compared as a bit pattern: the smallest 32-bit int has only its sign bit set.
  EXPECT_EQ(static_cast<unsigned>(i), 0x80000000u);
  EXPECT_EQ(us, 0);
}

TEST(WsEngine3DTools, FramedVolumeScanAndUnframing) {
  wsengine_detail::Grid g;
  // With true the grid has frame planes too, so 2 x 2 x 2 becomes 4 x 4 x 4 = 64 cells. The first
  // voxel is at 16 + 4 + 1 = 21 and the last at 2 * 16 + 2 * 4 + 2 = 42, which makes end 43.
  ASSERT_TRUE(wsengine_detail::MakeGrid(2, 2, 2, true, g));
  EXPECT_EQ(g.cells, 64);
  EXPECT_EQ(g.begin, 21);
  EXPECT_EQ(g.end, 43);
  std::vector<int> labels(g.cells);
  wsengine_detail::InitLabels(g, labels.data());
  std::vector<int> inner;
  for (int p = g.begin; p < g.end; ++p)
    if (labels[p] == 0) inner.push_back(p);
  EXPECT_EQ(inner, (std::vector<int>{21, 22, 25, 26, 37, 38, 41, 42}));
  // Counted over the whole grid, so no cell outside the scan range may hold 0 either. Frame cells
  // hold -1, and a pass that looks for 0 skips them.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), 0), 8);
  // Each voxel gets a number in scan order, and after unframing these must follow each other
  // without gaps across rows and slices.
  for (size_t k = 0; k < inner.size(); ++k) labels[inner[k]] = 100 + static_cast<int>(k);
  const std::vector<unsigned char> values(g.cells, 0);
  wsengine3D::Neighbor<26> nb(1, g.W, g.S);
  wsengine_detail::Unframe<unsigned char, 26>(labels.data(), values.data(), g, false, nb.Offsets());
  EXPECT_EQ(std::vector<int>(labels.begin(), labels.begin() + 8),
            (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));

  ASSERT_TRUE(wsengine_detail::MakeGrid(1, 1, 1, true, g));
  EXPECT_EQ(g.cells, 27);
  EXPECT_EQ(g.begin, 13);
  EXPECT_EQ(g.end, 14);
  // Sizes of 0 are accepted, and n counts the voxels without the frame: 0 for three of the four
  // combinations and 2 * 2 * 3 = 12 for the last.
  for (int d : {0, 3})
    for (int w : {0, 2}) {
      ASSERT_TRUE(wsengine_detail::MakeGrid(w, 2, d, true, g));
      EXPECT_EQ(g.n, 2 * w * d);
    }

  const std::vector<unsigned short> one = {9};
  std::unique_ptr<unsigned short[]> framed(wsengine3D::MakeNewGradient(one.data(), 1, 1, 1));
  // The middle of 3 x 3 x 3 cells is 9 + 3 + 1 = 13; the other 26 belong to the frame.
  EXPECT_EQ(framed[13], 9);
  EXPECT_EQ(std::count(framed.get(), framed.get() + 27, 65535), 26);
  const std::vector<float> fl = {1.0f, 2.0f};
  std::unique_ptr<float[]> ff(wsengine3D::MakeNewGradient(fl.data(), 2, 1, 1));
  EXPECT_EQ(ff[0], std::numeric_limits<float>::max());
}

// ---- voxel ordering -----------------------------------------------------------------------------

template <class T>
std::vector<T> FramedVolume(const std::vector<T>& v, int x, int y, int z) {
  // Filled with the largest value first, so the cells not overwritten below form the frame on all
  // six sides.
  std::vector<T> f(static_cast<size_t>(x + 2) * (y + 2) * (z + 2), std::numeric_limits<T>::max());
  // Voxel (i, j, k) moves by one along each axis. In a 2 x 1 x 2 volume the framed row has 4 cells
  // and the slice 3 rows, so voxel (0, 0, 1) goes to 1 + 4 * (1 + 3 * 2) = 29.
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i)
        f[(i + 1) + (x + 2) * ((j + 1) + (y + 2) * (k + 1))] = v[i + x * (j + y * k)];
  return f;
}

template <class T>
std::vector<int> StableOrder(const std::vector<T>& framed, int x, int y, int z) {
  std::vector<int> pos;
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i) pos.push_back((i + 1) + (x + 2) * ((j + 1) + (y + 2) * (k + 1)));
  // The positions start in scan order and equal values keep it. The floodings rely on this order
  // within a level, so it is compared exactly.
  std::stable_sort(pos.begin(), pos.end(), [&](int a, int b) { return framed[a] < framed[b]; });
  return pos;
}

template <class T>
std::vector<int> Sorted(const std::vector<T>& framed, int x, int y, int z) {
  // The framed volume goes in with its inner sizes, and what comes back are framed positions, x *
  // y * z of them.
  std::unique_ptr<int[]> r(SortPixels(framed.data(), x, y, z));
  return std::vector<int>(r.get(), r.get() + static_cast<size_t>(x) * y * z);
}

template <class T>
class WsEngine3DSort : public ::testing::Test {};
using SortTypes = ::testing::Types<unsigned char, unsigned short, float, char, signed char, short>;
TYPED_TEST_SUITE(WsEngine3DSort, SortTypes);

TYPED_TEST(WsEngine3DSort, EqualsAStableSortByValue) {
  using T = TypeParam;
  // 2 x 2 x 4 = 16 voxels are sorted by insertion alone in the classic sort, 17 and more are
  // partitioned; the order must not depend on it.
  const int sizes[][3] = {{2, 2, 4}, {17, 1, 1}, {7, 5, 4}, {1, 1, 1}};
  for (const auto& s : sizes) {
    // Both tops fit in signed char. A top of 2 leaves long runs of ties for the position rule to
    // settle, and 90 leaves few.
    for (int top : {2, 90}) {
      std::vector<T> v = RandomValues<T>(s[0] * s[1] * s[2], 5u + top + s[0], top);
      // The extremes of the type are planted by hand, since the random values stay between 0 and
      // top. The test on the size protects the volume of a single voxel, which has no index 3.
      v[0] = std::numeric_limits<T>::max();
      if (v.size() > 3) v[3] = std::numeric_limits<T>::lowest();
      const std::vector<T> f = FramedVolume(v, s[0], s[1], s[2]);
      EXPECT_EQ(Sorted(f, s[0], s[1], s[2]), StableOrder(f, s[0], s[1], s[2]));
    }
  }
  const std::vector<T> constant = FramedVolume(std::vector<T>(12, T(7)), 3, 2, 2);
  EXPECT_EQ(Sorted(constant, 3, 2, 2), StableOrder(constant, 3, 2, 2));
  // No voxels, but the framed array still has 2 * 4 * 5 = 40 cells.
  const std::vector<T> empty(2 * 4 * 5, T(0));
  std::unique_ptr<int[]> none(SortPixels(empty.data(), 0, 2, 3));
  EXPECT_NE(none, nullptr);
}

TEST(WsEngine3DSort, FloatZerosOfBothSignsAndTheComparator) {
  const std::vector<float> v = {0.0f, -0.0f, -1.0f, -0.0f};
  const std::vector<float> f = FramedVolume(v, 2, 1, 2);
  // Voxels (0,0,0), (1,0,0), (0,0,1), (1,0,1) at 17, 18, 29, 30.
  EXPECT_EQ(Sorted(f, 2, 1, 2), (std::vector<int>{29, 17, 18, 30}));
  // For equal values the comparator returns the difference of the positions: 18 - 17 = 1, and 17 -
  // 30 = -13 in the next check. This gives the stable order even from a sort that is not stable.
  // Zeros of either sign count as equal.
  EXPECT_EQ(ComparePixels(f.data(), 18, 17), 1);
  EXPECT_EQ(ComparePixels(f.data(), 17, 30), -13);
  // When the values differ only the sign of the result carries over, as 1 or -1, and the positions
  // play no part.
  EXPECT_EQ(ComparePixels(f.data(), 17, 29), 1);
  EXPECT_EQ(ComparePixels(f.data(), 29, 17), -1);
  const float nan[2] = {std::numeric_limits<float>::quiet_NaN(), 1.0f};
  // Neither "equal" nor "greater" holds for NaN, so the result is -1 in both directions and even
  // for a voxel against itself.
  EXPECT_EQ(ComparePixels(nan, 0, 1), -1);
  EXPECT_EQ(ComparePixels(nan, 1, 0), -1);
  EXPECT_EQ(ComparePixels(nan, 0, 0), -1);
}

TEST(WsEngine3DSort, SortsFailWithAPlainString) {
  const unsigned char* none = nullptr;
  const float* no_float = nullptr;
  // Stays empty if nothing is thrown, and the comparison after the block then fails. It is cleared
  // between the two halves so that the first message cannot pass for the second.
  std::string caught;
  try {
    SortPixels(none, 2000, 2000, 2000);
  } catch (const char* text) {
    caught = text;
  }
  EXPECT_EQ(caught, "CountingSort => cannot allocate memory");
  caught.clear();
  try {
    QuickSort(no_float, -1, 1, 1);
  } catch (const char* text) {
    caught = text;
  }
  EXPECT_EQ(caught, "QuickSort => cannot allocate memory");
}

// ---- rows with known answers --------------------------------------------------------------------

struct Row {
  const char* name;
  Engine engine;
  int conn;
  // The first picks order-invariant or order-variant labelling, the second adds the line pass
  // afterwards.
  bool invariant, lines;
  // One row along x: its length is the x size, and y and z are 1.
  std::vector<unsigned char> values;
  std::vector<int> labels;
};

// The line rows follow from the plain ones. {1, 2, 3, 1} is labelled 1, 1, 2, 2; the 2 and the 3
// touch across basins and the higher voxel becomes the line, giving 1, 1, -1, 2. In {1, 3, 3, 1}
// the two 3s are equal, so the voxel met first in the scan is marked: 1, -1, 2, 2. Where a -1
// already separates the basins, as in the ridge, the pass changes nothing.
const Row kRows[] = {
    {"flooding ridge", kFlooding, 6, true, false, {0, 5, 0}, {1, -1, 2}},
    {"flooding ridge, ordered", kFlooding, 6, false, false, {0, 5, 0}, {1, 2, 2}},
    {"flooding ridge, ordered, lines", kFlooding, 6, false, true, {0, 5, 0}, {1, -1, 2}},
    {"flooding odd plateau", kFlooding, 6, true, false, {0, 3, 3, 3, 0}, {1, 1, -1, 2, 2}},
    {"flooding odd plateau, ordered", kFlooding, 6, false, false, {0, 3, 3, 3, 0}, {1, 1, 1, 2, 2}},
    {"flooding odd plateau, lines", kFlooding, 6, true, true, {0, 3, 3, 3, 0}, {1, 1, -1, 2, 2}},
    {"flooding odd plateau, ordered, lines",
     kFlooding,
     6,
     false,
     true,
     {0, 3, 3, 3, 0},
     {1, 1, -1, 2, 2}},
    {"flooding ridge, lines", kFlooding, 6, true, true, {0, 5, 0}, {1, -1, 2}},
    {"flooding even plateau", kFlooding, 6, true, false, {0, 3, 3, 3, 3, 0}, {1, 1, 1, 2, 2, 2}},
    {"flooding even plateau, lines",
     kFlooding,
     6,
     true,
     true,
     {0, 3, 3, 3, 3, 0},
     {1, 1, -1, 2, 2, 2}},
    {"toboggan ridge", kToboggan, 6, true, false, {1, 5, 1}, {1, -1, 2}},
    {"toboggan ridge, ordered", kToboggan, 6, false, false, {1, 5, 1}, {1, 2, 2}},
    {"toboggan slope", kToboggan, 6, true, false, {1, 2, 3, 1}, {1, 1, 2, 2}},
    {"toboggan slope, ordered", kToboggan, 6, false, false, {1, 2, 3, 1}, {1, 1, 2, 2}},
    {"toboggan slope, lines", kToboggan, 6, true, true, {1, 2, 3, 1}, {1, 1, -1, 2}},
    {"toboggan slope, ordered, lines", kToboggan, 6, false, true, {1, 2, 3, 1}, {1, 1, -1, 2}},
    {"toboggan equal pair, lines", kToboggan, 6, true, true, {1, 3, 3, 1}, {1, -1, 2, 2}},
    {"toboggan equal pair, ordered, lines", kToboggan, 6, false, true, {1, 3, 3, 1}, {1, -1, 2, 2}},
    {"toboggan odd plateau", kToboggan, 6, true, false, {1, 2, 2, 2, 1}, {1, 1, -1, 2, 2}},
    {"toboggan even plateau", kToboggan, 6, true, false, {1, 2, 2, 2, 2, 1}, {1, 1, 1, 2, 2, 2}},
    {"toboggan tie, ordered", kToboggan, 4, false, false, {0, 1, 2, 1, 0}, {1, 1, 2, 2, 2}},
    {"toboggan tie, ordered, lines", kToboggan, 4, false, true, {0, 1, 2, 1, 0}, {1, 1, -1, 2, 2}},
    {"toboggan tie", kToboggan, 4, true, false, {0, 1, 2, 1, 0}, {1, 1, -1, 2, 2}},
    {"toboggan plateau, ordered", kToboggan, 4, false, false, {0, 1, 1, 1, 0}, {1, 1, 1, 2, 2}},
    {"toboggan plateau, ordered, lines",
     kToboggan,
     4,
     false,
     true,
     {0, 1, 1, 1, 0},
     {1, 1, -1, 2, 2}},
    {"toboggan plateau", kToboggan, 4, true, false, {0, 1, 1, 1, 0}, {1, 1, -1, 2, 2}},
    {"toboggan three minima", kToboggan, 4, false, false, {0, 2, 1, 2, 0}, {1, 1, 2, 3, 3}},
    {"toboggan three minima, lines", kToboggan, 4, false, true, {0, 2, 1, 2, 0}, {1, -1, 2, -1, 3}},
    {"one voxel", kToboggan, 26, true, true, {7}, {1}},
    {"one voxel, flooding", kFlooding, 26, true, true, {7}, {1}},
};

TEST(WsEngine3DRows, KnownLabels) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    const int n = static_cast<int>(r.values.size());
    EXPECT_EQ(Run3D(r.engine, r.values, n, 1, 1, r.invariant, r.conn, r.lines), r.labels);
  }
}

TEST(WsEngine3DRows, ConstantVolumeIsOneBasinOrOnePerSlice) {
  // 36 equal voxels in three slices of 12. In-plane connectivities cannot join slices, so voxel i
  // gets basin i / 12 + 1. The line pass uses the same neighbours, so it does not see that the
  // slices touch, and adds no lines.
  const std::vector<unsigned short> v(4 * 3 * 3, 40);
  for (Engine e : {kFlooding, kToboggan})
    for (bool invariant : {true, false})
      for (bool lines : {false, true})
        for (int conn : kConnectivities) {
          SCOPED_TRACE(conn);
          const std::vector<int> got = Run3D(e, v, 4, 3, 3, invariant, conn, lines);
          for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], conn == 4 || conn == 8 ? static_cast<int>(i / 12) + 1 : 1);
        }
}

TEST(WsEngine3DRows, FloatInfinityAndNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Engine e : {kFlooding, kToboggan})
    for (bool invariant : {true, false}) {
      EXPECT_EQ(Run3D<float>(e, {inf}, 1, 1, 1, invariant, 6, false), std::vector<int>{-1});
      // In a 2 x 2 x 2 volume every voxel touches the frame. Its finite value is lower than
      // infinity, so all eight take the frame's -1 and no basin opens.
      EXPECT_EQ(Run3D<float>(e, std::vector<float>(8, inf), 2, 2, 2, invariant, 26, false),
                std::vector<int>(8, -1));
    }
  // The toboggans take a NaN voxel for a minimum that merges with the adjacent one.
  EXPECT_EQ(Run3D<float>(kToboggan, {nan, 1, 5}, 3, 1, 1, true, 6, false),
            (std::vector<int>{1, 1, 1}));
  // In the line pass a comparison with NaN marks the current voxel.
  EXPECT_EQ(Run3D<float>(kToboggan, {1, nan, 5, 0}, 4, 1, 1, false, 6, true),
            (std::vector<int>{1, -1, 2, 2}));
  for (bool invariant : {true, false})
    ORMO_EXPECT_THROW_MSG(Run3D<float>(kFlooding, {1, nan}, 2, 1, 1, invariant, 6, false),
                          InternalException, "GenericWatershed => the input contains NaN");
}

// ---- properties on random volumes ---------------------------------------------------------------

template <class T>
class WsEngine3DRandom : public ::testing::Test {};
TYPED_TEST_SUITE(WsEngine3DRandom, ORMO_GTEST_TYPES(ORMO_GREY_TYPES));

TYPED_TEST(WsEngine3DRandom, NoZeroAndNoTouchingBasinsAfterLines) {
  using T = TypeParam;
  // Three different sizes, so that a mix-up of the axes would change the result.
  const int x = 7, y = 6, z = 5;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::vector<T> v = RandomValues<T>(x * y * z, seed, seed == 1 ? 3 : 50);
    for (Engine e : {kFlooding, kToboggan})
      for (bool invariant : {true, false})
        for (int conn : kConnectivities) {
          SCOPED_TRACE(::testing::Message() << "seed " << seed << " engine " << e << " invariant "
                                            << invariant << " conn " << conn);
          const std::vector<int> plain = Run3D(e, v, x, y, z, invariant, conn, false);
          EXPECT_EQ(std::count(plain.begin(), plain.end(), 0), 0);
          if (!invariant) {
            // The order-variant routines settle every tie, so before the line pass no voxel may be
            // -1.
            EXPECT_EQ(std::count(plain.begin(), plain.end(), -1), 0);
          }
          const std::vector<int> lined = Run3D(e, v, x, y, z, invariant, conn, true);
          EXPECT_EQ(std::count(lined.begin(), lined.end(), 0), 0);
          int touching = 0;
          for (int k = 0; k < z; ++k)
            for (int j = 0; j < y; ++j)
              for (int i = 0; i < x; ++i) {
                const int p = i + x * (j + y * k);
                // The line pass may only turn a label into -1. It never renumbers or moves a
                // basin.
                EXPECT_TRUE(lined[p] == plain[p] || lined[p] == -1);
                // The full neighbourhood is checked, though the engine's pass looks only at the
                // forward half. Each touching pair would be counted twice, which does not matter
                // as none is allowed. Lines themselves are -1 and do not count.
                for (const auto& o : Around(conn)) {
                  const int a = i + o[0], b = j + o[1], c = k + o[2];
                  if (a < 0 || a >= x || b < 0 || b >= y || c < 0 || c >= z) continue;
                  const int q = a + x * (b + y * c);
                  if (lined[p] > 0 && lined[q] > 0 && lined[p] != lined[q]) ++touching;
                }
              }
          EXPECT_EQ(touching, 0);
        }
  }
}

// The neighbour order of the engine, written out as offsets (dx, dy, dz).
std::vector<std::array<int, 3>> Ordered(int conn) {
  // The eight in-plane steps in order, starting at +x and turning through +y. The first four are
  // the forward ones. The table is written by hand and not taken from the engine's iterator, so a
  // mistake there cannot hide in the reference as well.
  const std::array<int, 3> ring[] = {{1, 0, 0},  {1, 1, 0},   {0, 1, 0},  {-1, 1, 0},
                                     {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}, {1, -1, 0}};
  switch (conn) {
    case 4:
      return {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    case 6:
      return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    case 8:
      return std::vector<std::array<int, 3>>(ring, ring + 8);
    case 18:
      return {{1, 0, 0},  {1, 1, 0},  {0, 1, 0},  {-1, 1, 0}, {0, 0, 1},   {1, 0, 1},
              {0, 1, 1},  {-1, 0, 1}, {0, -1, 1}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0},
              {1, -1, 0}, {0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {-1, 0, -1}, {0, -1, -1}};
  }
  // Only 26 gets here. The forward half is four steps in the plane, the step to the next slice and
  // the ring around it, 4 + 1 + 8 = 13. The backward half follows the same pattern with the
  // previous slice.
  std::vector<std::array<int, 3>> r(ring, ring + 4);
  r.push_back({0, 0, 1});
  for (const auto& o : ring) r.push_back({o[0], o[1], 1});
  for (int k = 4; k < 8; ++k) r.push_back(ring[k]);
  r.push_back({0, 0, -1});
  for (const auto& o : ring) r.push_back({o[0], o[1], -1});
  return r;
}

// Each voxel's neighbours in the engine's order, by coordinates; -1 for a neighbour outside.
std::vector<std::vector<int>> NeighbourLists(int x, int y, int z, int conn) {
  // The -1 keeps the place of a neighbour outside, so entry k of each list is still neighbour k of
  // the engine's order. MarkLines needs that, as it takes the first conn / 2 entries for the
  // forward half.
  const std::vector<std::array<int, 3>> order = Ordered(conn);
  std::vector<std::vector<int>> nb(static_cast<size_t>(x) * y * z);
  for (int k = 0; k < z; ++k)
    for (int j = 0; j < y; ++j)
      for (int i = 0; i < x; ++i)
        for (const auto& o : order) {
          const int a = i + o[0], b = j + o[1], c = k + o[2];
          const bool in = a >= 0 && a < x && b >= 0 && b < y && c >= 0 && c < z;
          nb[i + x * (j + y * k)].push_back(in ? a + x * (b + y * c) : -1);
        }
  return nb;
}

// The line pass as stated: each voxel in scan order against its forward neighbours.
template <class T>
void MarkLines(const std::vector<T>& v, const std::vector<std::vector<int>>& nb, int conn,
               std::vector<int>& label) {
  // The labels change while the scan runs, and marks already set count for the voxels after them.
  // The scan order is therefore part of the result.
  for (size_t p = 0; p < label.size(); ++p) {
    if (label[p] == -1) continue;
    // The forward half is enough: the other neighbours have already met this voxel as one of
    // theirs.
    for (int k = 0; k < conn / 2; ++k) {
      const int q = nb[p][k];
      if (q < 0 || label[q] == label[p] || label[q] == -1) continue;
      // The line goes on the higher of the two, so it follows the crest. On a tie the current
      // voxel is marked, and the loop stops because it no longer belongs to a basin.
      if (v[q] > v[p]) {
        label[q] = -1;
      } else {
        label[p] = -1;
        break;
      }
    }
  }
}

// Slow reference of the flooding on finite values, level by level as the algorithm is stated,
// on coordinates (voxels outside the volume are never lower, never unlabelled).
template <class T>
std::vector<int> ReferenceFlood(const std::vector<T>& v, int x, int y, int z, int conn,
                                bool invariant, bool lines) {
  const int n = x * y * z;
  const std::vector<std::vector<int>> nb = NeighbourLists(x, y, z, conn);
  std::vector<int> sorted(n), label(n, 0), dist(n, 0);
  for (int p = 0; p < n; ++p) sorted[p] = p;
  // Must be stable: within a level the voxels are then handled in scan order, which decides the
  // numbers of the basins and the ties of the order-variant flooding.
  std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) { return v[a] < v[b]; });
  int basins = 0;
  // Each round handles one level, the voxels sorted[s] to sorted[e - 1], which all have the value
  // h. All lower voxels have their final labels by then.
  for (int s = 0; s < n;) {
    const T h = v[sorted[s]];
    int e = s;
    std::vector<int> queue;
    for (; e < n && v[sorted[e]] == h; ++e) {
      const int p = sorted[e];
      T m = h;
      int claim = 0;
      for (int q : nb[p]) {
        if (q < 0 || !(v[q] < h)) continue;
        // A strictly lower neighbour replaces the claim, so the label comes from the lowest one
        // and, among equals, from the first in neighbour order. The invariant flooding turns the
        // claim into -1 when another neighbour at the same value has a different label, and it
        // cannot leave -1 at that value.
        if (v[q] < m)
          claim = label[q], m = v[q];
        else if (invariant && v[q] == m && label[q] != claim)
          claim = -1;
      }
      // A claim of 0 means no lower neighbour. Such voxels wait for the waves below, and the
      // others start them at distance 0.
      if (claim != 0) label[p] = claim, queue.push_back(p);
    }
    // Breadth first, so a whole wave is finished before the next begins, and a voxel has its final
    // label when it passes it on.
    for (size_t i = 0; i < queue.size(); ++i) {
      const int p = queue[i], d = dist[p] + 1;
      for (int q : nb[p]) {
        if (q < 0 || !(v[q] == h)) continue;
        // The first wave to arrive sets the label. A different label arriving at the same distance
        // makes it -1 in the invariant case. In {0, 3, 3, 3, 0} the middle voxel gets 1 from the
        // left at distance 1, then 2 from the right at the same distance, and ends as -1.
        if (label[q] == 0)
          label[q] = label[p], dist[q] = d, queue.push_back(q);
        else if (invariant && dist[q] == d && label[q] != label[p])
          label[q] = -1;
      }
    }
    // What is still 0 was reached from no lower voxel, so it belongs to a new minimum. The whole
    // connected plateau is filled at once, so the next voxel of it found by this loop is no longer
    // 0.
    for (int k = s; k < e; ++k) {
      if (label[sorted[k]] != 0) continue;
      std::vector<int> flood = {sorted[k]};
      label[sorted[k]] = ++basins;
      for (size_t i = 0; i < flood.size(); ++i)
        for (int q : nb[flood[i]])
          if (q >= 0 && label[q] == 0 && v[q] == h) label[q] = basins, flood.push_back(q);
    }
    s = e;
  }
  // The line pass runs on the finished labels, since it compares the basins on both sides.
  if (lines) MarkLines(v, nb, conn, label);
  return label;
}

// Slow reference of both toboggans on finite values, by coordinates: arrows to the lowest lower
// neighbours (order-variant: the first of them), plateau arrows from breadth-first waves
// (order-variant: to the voxel that reached it first; order-invariant: to every equal neighbour
// one wave nearer), minima as connected arrow-free sets in scan order, and each voxel's label
// from its targets' (order-invariant: -1 unless they all share one).
template <class T>
std::vector<int> ReferenceToboggan(const std::vector<T>& v, int x, int y, int z, int conn,
                                   bool invariant, bool lines) {
  const int n = x * y * z;
  const std::vector<std::vector<int>> nb = NeighbourLists(x, y, z, conn);
  std::vector<std::vector<int>> arrows(n);
  // A distance of -1 means not reached from any lower voxel. It remains so for the minima.
  std::vector<int> dist(n, -1), wave;
  for (int p = 0; p < n; ++p) {
    T m = v[p];
    for (int q : nb[p])
      if (q >= 0 && v[q] < m) m = v[q];
    // No lower neighbour: either inside a plateau or part of a minimum. The waves below tell
    // which.
    if (!(m < v[p])) continue;
    for (int q : nb[p])
      if (q >= 0 && v[q] == m && (invariant || arrows[p].empty())) arrows[p].push_back(q);
    dist[p] = 0;
    wave.push_back(p);
  }
  // The queue starts with the slope voxels in scan order. In the order-variant case a plateau
  // voxel gets its one arrow from the voxel that reaches it first, so this order decides the ties.
  for (size_t i = 0; i < wave.size(); ++i) {
    const int p = wave[i];
    for (int q : nb[p]) {
      if (q < 0 || dist[q] >= 0 || !(v[q] == v[p])) continue;
      dist[q] = dist[p] + 1;
      wave.push_back(q);
      if (!invariant) arrows[q].push_back(p);
    }
  }
  // Done after the waves are complete, because all distances must be known to find every neighbour
  // that is one wave nearer.
  if (invariant)
    for (int p = 0; p < n; ++p)
      if (dist[p] > 0)
        for (int q : nb[p])
          if (q >= 0 && v[q] == v[p] && dist[q] == dist[p] - 1) arrows[p].push_back(q);
  std::vector<int> label(n, 0);
  int next = 0;
  for (int p = 0; p < n; ++p) {
    // A voxel without arrows is part of a minimum. Adjacent voxels without arrows have equal
    // values, since the higher of two would have an arrow, so the fill needs no test of the
    // values.
    if (!arrows[p].empty() || label[p] != 0) continue;
    std::vector<int> flood = {p};
    label[p] = ++next;
    for (size_t i = 0; i < flood.size(); ++i)
      for (int q : nb[flood[i]])
        if (q >= 0 && arrows[q].empty() && label[q] == 0) label[q] = next, flood.push_back(q);
  }
  // Targets lie lower, or one wave nearer the plateau's exit: resolving in the order of
  // (value, wave) meets every target first.
  std::vector<int> order(n);
  for (int p = 0; p < n; ++p) order[p] = p;
  // The minima have the distance -1 and come first at their value, but they are labelled already
  // and are skipped below. Resolving in this order replaces a recursion over the arrows.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return v[a] < v[b] || (v[a] == v[b] && dist[a] < dist[b]);
  });
  for (int p : order) {
    if (arrows[p].empty()) continue;
    int common = 0;
    // Zero occurs only before the first target, as every target already has a label. Different
    // labels give -1, and -1 then matches no basin, so it stays. With the single arrow of the
    // order-variant case this just copies the target's label.
    for (int q : arrows[p]) common = common == 0 || common == label[q] ? label[q] : -1;
    label[p] = common;
  }
  if (lines) MarkLines(v, nb, conn, label);
  return label;
}

TYPED_TEST(WsEngine3DRandom, FloodingEqualsTheSlowReference) {
  using T = TypeParam;
  const int x = 8, y = 6, z = 5;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    // Values up to 2 on 240 voxels give large plateaus and many equal minima, and up to 12 gives
    // more slopes. All values are finite, as the reference requires.
    const std::vector<T> v = RandomValues<T>(x * y * z, 300 + seed, seed == 1 ? 2 : 12);
    for (int conn : kConnectivities)
      for (bool invariant : {true, false})
        for (bool lines : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "seed " << seed << " conn " << conn << " invariant "
                                            << invariant << " lines " << lines);
          // Exact comparison of the labels: the reference also numbers basins level by level in
          // scan order and uses the engine's neighbour order, so nothing is left open.
          EXPECT_EQ(Run3D(kFlooding, v, x, y, z, invariant, conn, lines),
                    ReferenceFlood(v, x, y, z, conn, invariant, lines));
        }
  }
}

TYPED_TEST(WsEngine3DRandom, TobogganEqualsTheSlowReference) {
  using T = TypeParam;
  const int x = 8, y = 6, z = 5;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const std::vector<T> v = RandomValues<T>(x * y * z, 500 + seed, seed == 1 ? 2 : 12);
    for (int conn : kConnectivities)
      for (bool invariant : {true, false})
        for (bool lines : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "seed " << seed << " conn " << conn << " invariant "
                                            << invariant << " lines " << lines);
          // The same exact comparison for the toboggans, where both sides number the minima in
          // scan order whatever their values.
          EXPECT_EQ(Run3D(kToboggan, v, x, y, z, invariant, conn, lines),
                    ReferenceToboggan(v, x, y, z, conn, invariant, lines));
        }
  }
}

TYPED_TEST(WsEngine3DRandom, InPlaneConnectivitiesEqualThe2DEngineSliceBySlice) {
  using T = TypeParam;
  const int x = 9, y = 8;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const std::vector<T> v = RandomValues<T>(x * y, 40 + seed, seed % 2 ? 4 : 70);
    for (Engine e : {kFlooding, kToboggan})
      for (bool invariant : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " engine " << e);
        const std::vector<int> four = Run2D(e, v, x, y, invariant, 4);
        const std::vector<int> eight = Run2D(e, v, x, y, invariant, 8);
        // A volume of one slice with in-plane neighbours sees the same values in the same order as
        // the 2D engine, so the labels must be equal and not just the partitions.
        EXPECT_EQ(Run3D(e, v, x, y, 1, invariant, 4, false), four);
        EXPECT_EQ(Run3D(e, v, x, y, 1, invariant, 8, false), eight);
        // On one slice the frame planes never win: 6 acts as 4, 18 and 26 as 8.
        if (!std::is_floating_point_v<T>) {
          EXPECT_EQ(Run3D(e, v, x, y, 1, invariant, 6, false), four);
          EXPECT_EQ(Run3D(e, v, x, y, 1, invariant, 18, false), eight);
          EXPECT_EQ(Run3D(e, v, x, y, 1, invariant, 26, false), eight);
        }
      }
  }
}

TYPED_TEST(WsEngine3DRandom, SlicesOfAnInPlaneRunAreIndependent) {
  using T = TypeParam;
  const int x = 6, y = 5, z = 3, n = x * y;
  const std::vector<T> v = RandomValues<T>(n * z, 77, 20);
  for (Engine e : {kFlooding, kToboggan}) {
    // One run over all three slices with 8 in-plane neighbours and lines, to be compared with a
    // separate run on each slice.
    const std::vector<int> whole = Run3D(e, v, x, y, z, true, 8, true);
    std::set<int> seen;
    for (int k = 0; k < z; ++k) {
      const std::vector<T> slice(v.begin() + k * n, v.begin() + (k + 1) * n);
      const std::vector<int> part(whole.begin() + k * n, whole.begin() + (k + 1) * n);
      // Basin numbers go on from slice to slice in the whole run but start at 1 in a separate one,
      // so only the partitions can agree.
      EXPECT_TRUE(SamePartition(part, Run3D(e, slice, x, y, 1, true, 8, true)));
      std::set<int> own(part.begin(), part.end());
      // The line mark is the one label that slices share, so it is removed before the check that
      // no basin number occurs in two slices.
      own.erase(-1);
      for (int l : own) EXPECT_EQ(seen.count(l), 0u) << "label " << l << " crosses slices";
      seen.insert(own.begin(), own.end());
    }
  }
}

// ---- refusals -----------------------------------------------------------------------------------

TEST(WsEngine3DRefusals, MessagesNameTheRoutine) {
  const std::vector<unsigned char> v(8, 1);
  for (bool oi : {true, false})
    for (int conn : {0, 5, 7, 27}) {
      ORMO_EXPECT_THROW_MSG(WatershedLinDispatch3D(v.data(), 2, 2, 2, oi, conn, false),
                            InternalException, "Watershed => invalid connectivity");
      ORMO_EXPECT_THROW_MSG(TobogganDispatch3D(v.data(), 2, 2, 2, oi, conn, true),
                            InternalException, "Toboggan => invalid connectivity");
    }
  const unsigned short* none = nullptr;
  // 2000 * 2000 * 2000 is 8e9, beyond 32-bit positions. The null pointer shows that the size is
  // checked before any voxel is read; a negative size is refused with the same message.
  ORMO_EXPECT_THROW_MSG(WatershedLinDispatch3D(none, 2000, 2000, 2000, true, 6, false),
                        InternalException, "Watershed => invalid image size");
  ORMO_EXPECT_THROW_MSG(TobogganDispatch3D(none, 5, -1, 5, true, 26, false), InternalException,
                        "Toboggan => invalid image size");
  ORMO_EXPECT_THROW_MSG((GenericWatershed<unsigned short, 18, true>(none, 2000, 2000, 2000, true)),
                        InternalException, "GenericWatershed => invalid image size");
  // Called directly, a routine names itself in the message and not the dispatcher. The parentheses
  // around the call protect the comma of its template arguments from the macro.
  ORMO_EXPECT_THROW_MSG(
      (GenericToboggan_OrderInvariant<unsigned short, 6>(none, 2000, 2000, 2000, false)),
      InternalException, "GenericToboggan_OrderInvariant => invalid image size");
  ORMO_EXPECT_THROW_MSG((GenericToboggan_OrderVariant<unsigned short, 8>(none, 1, 1, -1, false)),
                        InternalException, "GenericToboggan_OrderVariant => invalid image size");
  ORMO_EXPECT_THROW_MSG(wsengine3D::MakeNewGradient(none, 2000, 2000, 2000), InternalException,
                        "wsengine3D::MakeNewGradient => invalid image size");
}

TEST(WsEngine3DLink, EveryInstanceExists) {
// The 2D and the 3D routines share their names, so each cast names the signature with three sizes
// and the lines flag to pick the 3D overload. Taking the address requires the instance to exist
// when the program is linked.
#define ORMO_TAKE_3D_N_(T, N)                                                                      \
  ormo_test::KeepAddresses(                                                                        \
      static_cast<int* (*)(const T*, int, int, int, bool)>(&GenericWatershed<T, N, true>),         \
      static_cast<int* (*)(const T*, int, int, int, bool)>(&GenericWatershed<T, N, false>),        \
      static_cast<int* (*)(const T*, int, int, int, bool)>(&GenericToboggan_OrderInvariant<T, N>), \
      static_cast<int* (*)(const T*, int, int, int, bool)>(&GenericToboggan_OrderVariant<T, N>));
#define ORMO_TAKE_3D_(T)                                                                \
  ormo_test::KeepAddresses(&wsengine3D::MakeNewGradient<T>, &WatershedLinDispatch3D<T>, \
                           &TobogganDispatch3D<T>);                                     \
  ORMO_WSENGINE_CONNECTIVITIES(ORMO_TAKE_3D_N_, T)
  // Expands once per grey type, and each expansion goes through the connectivities in turn, so a
  // type or connectivity added to those lists is covered here without a change.
  ORMO_GREY_TYPES(ORMO_TAKE_3D_)
#undef ORMO_TAKE_3D_
#undef ORMO_TAKE_3D_N_
#define ORMO_TAKE_3D_SORT_(T)                                                                \
  ormo_test::KeepAddresses(static_cast<int* (*)(const T*, int, int, int)>(&CountingSort<T>), \
                           static_cast<int* (*)(const T*, int, int, int)>(&SortPixels));
  ORMO_WSENGINE_COUNTING_SORT_TYPES(ORMO_TAKE_3D_SORT_)
#undef ORMO_TAKE_3D_SORT_
  ormo_test::KeepAddresses(static_cast<int* (*)(const float*, int, int, int)>(&QuickSort),
                           static_cast<int* (*)(const float*, int, int, int)>(&SortPixels),
                           &ComparePixels);
}

}  // namespace
