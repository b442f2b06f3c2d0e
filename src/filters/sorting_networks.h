#pragma once
// Sorting networks on small fixed windows, shared by the box median and the rank filter: the
// lanes they run in, compare-exchange by min and max, and Batcher's merges of sorted triples and
// nines. Internal to the algorithm library.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "image3d.h"

namespace ormo::network {

// Lanes of the networks: the voxel type itself, except 16-bit unsigned, which SSE2 has
// no min/max for; shifted into signed 16 bits, the values keep their order and use the signed
// ones.
template <class T>
struct NetworkLane {
  using type = T;
  static T In(T v) { return v; }
  static T Out(T v) { return v; }
};
template <>
struct NetworkLane<unsigned short> {
  using type = std::int16_t;
  static std::int16_t In(unsigned short v) { return static_cast<std::int16_t>(v - 32768); }
  static unsigned short Out(std::int16_t v) { return static_cast<unsigned short>(v + 32768); }
};

// std::min and std::max by value: through references, GCC leaves a compare and a blend beside
// the min or max in some of the network's vector loops.
template <class V>
inline V Smaller(V a, V b) {
  return b < a ? b : a;
}
template <class V>
inline V Larger(V a, V b) {
  return a < b ? b : a;
}

// Compare-exchange: the smaller value to a, the larger to b.
template <class V>
inline void Exchange(V& a, V& b) {
  const V x = a, y = b;
  a = Smaller(x, y);
  b = Larger(x, y);
}

// Applies the exchanges of a network to w with constant indices, so the values stay in
// registers and the loop around it vectorises.
template <const auto& network, class V, size_t... k>
inline void ApplyNetwork(V* w, std::index_sequence<k...>) {
  (Exchange(w[network[k].first], w[network[k].second]), ...);
}

// Batcher's odd-even merge of three sorted triples (wires 0-2, 3-5, 6-8) into nine sorted
// values, the one of rank k on wire kMergeOf3x3Rank[k].
inline constexpr std::pair<int, int> kMergeOf3x3[] = {
    {0, 3}, {2, 5}, {2, 3}, {1, 4}, {1, 2}, {4, 3}, {0, 6}, {3, 6}, {2, 8},
    {2, 3}, {8, 6}, {1, 7}, {5, 7}, {4, 5}, {1, 2}, {4, 3}, {5, 8}, {7, 6}};
inline constexpr int kMergeOf3x3Rank[9] = {0, 1, 2, 4, 3, 5, 8, 7, 6};

// Batcher's odd-even merge of two sorted nines (wires 0-8, 9-17), without the two exchanges
// that only reach ranks 0-3 and 14-17; rank k (4 to 13) ends on wire kMergeOf9x2Rank[k].
inline constexpr std::pair<int, int> kMergeOf9x2[] = {
    {0, 9},   {8, 17},  {8, 9},   {4, 13},  {4, 8},   {13, 9},  {2, 11}, {6, 15}, {6, 11},  {2, 4},
    {6, 8},   {11, 13}, {15, 9},  {1, 10},  {5, 14},  {5, 10},  {3, 12}, {7, 16}, {7, 12},  {3, 5},
    {7, 10},  {12, 14}, {3, 4},   {5, 6},   {7, 8},   {10, 11}, {12, 13}, {14, 15}};
inline constexpr int kMergeOf9x2Rank[14] = {-1, -1, -1, -1, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14};
// The two exchanges left out of kMergeOf9x2; after it they complete the merge, and rank k (0 to
// 17) ends on wire kFullMergeOf9x2Rank[k].
inline constexpr std::pair<int, int> kMergeOf9x2Ends[] = {{1, 2}, {16, 9}};
inline constexpr int kFullMergeOf9x2Rank[18] = {0,  1,  2,  3,  4,  5,  6,  7,  8,
                                                10, 11, 12, 13, 14, 15, 16, 9,  17};

// Sorts three values.
inline constexpr std::pair<int, int> kSortOf3[] = {{0, 1}, {1, 2}, {0, 1}};

// rows[k][j] = v[wire[k]] for every k, with constant indices so the loop around it vectorises.
template <const auto& wire, class V, size_t W, size_t... k>
inline void StoreByRank(const V* v, V (*rows)[W], size_t j, std::index_sequence<k...>) {
  ((rows[k][j] = v[wire[k]]), ...);
}

// v[0 .. 17] = the sorted nines at j and j + 1 (nines[k][j], k = 0 .. 8) through kMergeOf9x2:
// ranks 4 to 13 on the wires of kMergeOf9x2Rank; kMergeOf9x2Ends completes the merge.
template <class V, size_t W>
inline void MergeNinesAt(const V (*nines)[W], size_t j, V* v) {
  for (int k = 0; k < 9; ++k) {
    v[k] = nines[k][j];
    v[k + 9] = nines[k][j + 1];
  }
  ApplyNetwork<kMergeOf9x2>(v, std::make_index_sequence<std::size(kMergeOf9x2)>());
}

// ---- windows along the rows of a strip ---------------------------------------------------------
// A strip is n voxels of a row from x0 on; strip index j stands for x = x0 + j - 1, so
// j = 0 .. n + 1 holds the voxel before and after. Beyond the ends of a row (0 .. sx - 1) the
// padding value high stands.

// columns[k][j], k = 0 .. 2: the sorted values of (a[x], b[x], c[x]) at j = 0 .. n + 1.
template <class Lane, class T, class V, size_t W>
void SortedColumns(const T* a, const T* b, const T* c, size_t x0, size_t n, size_t sx, V high,
                   V (*columns)[W]) {
  for (int k = 0; k < 3; ++k) columns[k][0] = columns[k][n + 1] = high;
  const size_t first = x0 == 0 ? 1 : 0, end = x0 + n == sx ? n + 1 : n + 2;
  for (size_t j = first; j < end; ++j) {
    const size_t x = x0 + j - 1;
    V v[3] = {Lane::In(a[x]), Lane::In(b[x]), Lane::In(c[x])};
    ApplyNetwork<kSortOf3>(v, std::make_index_sequence<std::size(kSortOf3)>());
    for (int k = 0; k < 3; ++k) columns[k][j] = v[k];
  }
}

// For slice z of a volume and a strip of W - 2 voxels at most, calls row(y, nines) for y = 0 ..
// sy - 1 in order: nines[k][j] is the value of rank k of the 3 x 3 voxels at (x, y - 1 .. y + 1,
// z - 1 .. z + 1), each position outside the image reading outside[0] (outside holds a row of
// it). Each voxel's column along z is sorted once and shared by the three rows that hold it; the
// buffers are local arrays, small enough for the first-level cache and free of aliasing, so
// every loop vectorises.
template <class Lane, size_t W, class T, class Row>
void ForEachRowOfNines(const Image3d<T>& in, size_t z, size_t x0, size_t n, const T* outside,
                       Row&& row) {
  using V = typename Lane::type;
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  const V high = Lane::In(outside[0]);
  V columns[3][3][W];  // sorted z columns of three rows, cycling with y
  V beyond[3][W];      // those of a row outside the image
  V nines[9][W];
  std::fill(&beyond[0][0], &beyond[0][0] + 3 * W, high);
  const auto sortColumns = [&](size_t y) {
    const T* s[3];
    for (int d = 0; d < 3; ++d) {
      const size_t zz = z + d - 1;  // wraps to a huge value before the first slice
      s[d] = zz < sz ? in.GetVoxelAddr(0, y, zz) : outside;
    }
    SortedColumns<Lane>(s[0], s[1], s[2], x0, n, sx, high, columns[y % 3]);
  };
  sortColumns(0);
  for (size_t y = 0; y < sy; ++y) {
    if (y + 1 < sy) sortColumns(y + 1);  // over row y - 2, no longer needed
    const V(*p)[W] = y > 0 ? columns[(y - 1) % 3] : beyond;
    const V(*q)[W] = columns[y % 3];
    const V(*r)[W] = y + 1 < sy ? columns[(y + 1) % 3] : beyond;
    for (size_t j = 0; j < n + 2; ++j) {
      V v[9] = {p[0][j], p[1][j], p[2][j], q[0][j], q[1][j], q[2][j], r[0][j], r[1][j], r[2][j]};
      ApplyNetwork<kMergeOf3x3>(v, std::make_index_sequence<std::size(kMergeOf3x3)>());
      StoreByRank<kMergeOf3x3Rank>(v, nines, j, std::make_index_sequence<9>());
    }
    row(y, static_cast<const V(*)[W]>(nines));
  }
}

}  // namespace ormo::network
