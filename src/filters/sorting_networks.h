#pragma once
// Sorting networks on small fixed windows, shared by the box median and the rank filter: the
// lanes they run in, compare-exchange by min and max, and Batcher's merges of sorted triples and
// nines. Internal to the algorithm library.
#include <cstddef>
#include <cstdint>
#include <utility>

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

}  // namespace ormo::network
