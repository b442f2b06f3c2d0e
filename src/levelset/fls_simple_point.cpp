/*
 * Decides from a voxel's neighbours whether it can change between object and background without
 * altering the topology. In 2D the eight neighbours form a byte that selects one bit of a constant
 * table. In 3D IsSimple stores the 26 neighbours in background_, then BackgroundTest and
 * ObjectTest each fill a scratch graph and compare what a breadth-first search reaches with what
 * they counted. The 3D scratch members are overwritten by each call, so one inspector cannot serve
 * two threads at once.
 */
#include "levelset/fls_simple_point.h"

#include <cstdint>
#include <cstdlib>

namespace ormo::fls {

namespace {

// Bit b of word w: configuration 16 w + b is simple under the (8, 4) rule. The configuration
// has 128 for (x-1, y-1), 64 (x, y-1), 32 (x+1, y-1), 16 (x-1, y), 8 (x+1, y), 4 (x-1, y+1),
// 2 (x, y+1) and 1 for (x+1, y+1), a bit being set for an object neighbour.
constexpr std::uint16_t kSimple2D[16] = {53214, 52445, 52993, 52224, 52993, 13277, 52993, 13277,
                                         1,     52445, 0,     52224, 52993, 13277, 52993, 13277};

// The 26 neighbours in raster order of their offsets, x fastest, the centre skipped.
struct Offset {
  int x, y, z;
};
struct Tables {
  Offset n26[26];
  int n18to26[18];
  bool face18[18];
  // Neighbour lists: 6-adjacency among the 18, 26-adjacency among the 26.
  int count18[18], adj18[18][4];
  // A face neighbour has the longest list: 18 positions lie within one step of it, less itself and
  // the centre, which leaves 16.
  int count26[26], adj26[26][16];
  // Edge node between two perpendicular faces, by the sum of their N18 numbers (-1: none).
  int edgeBySum[32];

  Tables() {
    int k = 0, e = 0;
    for (int z = -1; z <= 1; ++z)
      for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) {
          if (x == 0 && y == 0 && z == 0) continue;
          n26[k] = {x, y, z};
          const int nonZero = (x != 0) + (y != 0) + (z != 0);
          // Leaves out the eight corners, so the two numberings drift apart: offset (0, 0, -1) is
          // 4 among the 26 but 2 among the 18.
          if (nonZero <= 2) {
            n18to26[e] = k;
            face18[e] = nonZero == 1;
            ++e;
          }
          ++k;
        }
    for (int a = 0; a < 18; ++a) {
      count18[a] = 0;
      const Offset& p = n26[n18to26[a]];
      for (int b = 0; b < 18; ++b) {
        const Offset& q = n26[n18to26[b]];
        // Distance 1 joins only a face with an edge neighbour, so paths in this graph alternate
        // between the two kinds.
        if (std::abs(p.x - q.x) + std::abs(p.y - q.y) + std::abs(p.z - q.z) == 1)
          adj18[a][count18[a]++] = b;
      }
    }
    for (int a = 0; a < 26; ++a) {
      count26[a] = 0;
      for (int b = 0; b < 26; ++b) {
        const Offset &p = n26[a], &q = n26[b];
        if (a != b && std::abs(p.x - q.x) <= 1 && std::abs(p.y - q.y) <= 1 &&
            std::abs(p.z - q.z) <= 1)
          adj26[a][count26[a]++] = b;
      }
    }
    // The sum is enough to identify a pair: the twelve perpendicular pairs of 2, 6, 8, 9, 11 and
    // 15 all have different sums, while the opposite pairs all give 17, which stays -1. For
    // example, 2 + 6 = 8 leads to edge 0 at (0, -1, -1).
    for (int& s : edgeBySum) s = -1;
    for (int a = 0; a < 18; ++a)
      for (int b = a + 1; b < 18; ++b) {
        if (!face18[a] || !face18[b]) continue;
        const Offset &p = n26[n18to26[a]], &q = n26[n18to26[b]];
        const Offset sum{p.x + q.x, p.y + q.y, p.z + q.z};
        if (sum.x == 0 && sum.y == 0 && sum.z == 0) continue;  // opposite faces
        for (int c = 0; c < 18; ++c) {
          const Offset& r = n26[n18to26[c]];
          if (r.x == sum.x && r.y == sum.y && r.z == sum.z) edgeBySum[a + b] = c;
        }
      }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

}  // namespace

// ---- NeighbourGraph ----------------------------------------------------------------------------

template <int N, int C>
void NeighbourGraph<N, C>::Clear() {
  // lists_ and queue_ may keep old entries, because counts_ limits what is read from the lists and
  // a search writes queue_ before reading it.
  counts_.fill(0);
  visited_.fill(false);
}

template <int N, int C>
template <bool kFacesOnly>
bool NeighbourGraph<N, C>::Reaches(int start, int n) {
  int head = 0, tail = 0, reached = 1;
  // Only Clear resets the marks, so each search needs a freshly cleared and filled graph. Marking
  // a node when it is queued keeps it from entering twice, so N queue slots suffice.
  visited_[start] = true;
  queue_[tail++] = start;
  while (head < tail && reached < n) {
    const int u = queue_[head++];
    for (int k = 0; k < counts_[u]; ++k) {
      const int v = lists_[u][k];
      if (visited_[v]) continue;
      visited_[v] = true;
      queue_[tail++] = v;
      // Edge nodes are still queued in a faces-only search, since they link the faces; they just
      // do not count.
      if (!kFacesOnly || T().face18[v]) ++reached;
    }
  }
  return reached == n;
}

template <int N, int C>
bool NeighbourGraph<N, C>::ReachesAll(int start, int n) {
  return Reaches<false>(start, n);
}

template <int N, int C>
bool NeighbourGraph<N, C>::ReachesAllFaces(int start, int n) {
  return Reaches<true>(start, n);
}

template class NeighbourGraph<18, 4>;
template class NeighbourGraph<26, 16>;

// ---- inspectors --------------------------------------------------------------------------------

NHA_SimplePointInspector::NHA_SimplePointInspector(const Grid<int>* grid)
    : NHA_PointInspector(grid) {}

bool NHA_SimplePointInspector::IsSimple(size_t index) {
  const int* v = grid->values.data();
  if (v[index] == 5) return false;
  const size_t w = grid->sizeX;
  const int* up = v + index - w;
  const int* down = v + index + w;
  // With only the right neighbour in the object n is 8, and bit 8 of word 0 (53214) is 1: simple.
  // With no object neighbour n is 0, and bit 0 is 0.
  const unsigned n = (up[-1] < 1) << 7 | (up[0] < 1) << 6 | (up[1] < 1) << 5 |
                     (v[index - 1] < 1) << 4 | (v[index + 1] < 1) << 3 | (down[-1] < 1) << 2 |
                     (down[0] < 1) << 1 | (down[1] < 1);
  return (kSimple2D[n >> 4] >> (n & 15)) & 1;
}

NHA_SimplePointInspector3D::NHA_SimplePointInspector3D(const Grid<int>* grid)
    : NHA_SimplePointInspector(grid) {
  T();
}

bool NHA_SimplePointInspector3D::BackgroundTest() {
  const Tables& t = T();
  graph18_.Clear();
  int faces = 0, sum = 0, last = -1;
  for (int n = 0; n < 18; ++n) {
    if (!background_[t.n18to26[n]]) continue;
    // Appends n to the lists of object neighbours too, which does no harm: only background nodes
    // are ever listed and the search starts at one, so those lists are never followed.
    for (int k = 0; k < t.count18[n]; ++k) graph18_.Add(t.adj18[n][k], n);
    if (t.face18[n]) {
      ++faces;
      sum += n;
      last = n;
    }
  }
  if (faces == 0) return false;
  if (faces == 1) return true;
  // A path between the only two background faces cannot pass a third, so it must use the edge they
  // share; opposite faces share none and fail.
  if (faces == 2) {
    const int edge = t.edgeBySum[sum];
    return edge >= 0 && background_[t.n18to26[edge]];
  }
  return graph18_.ReachesAllFaces(last, faces);
}

bool NHA_SimplePointInspector3D::ObjectTest() {
  const Tables& t = T();
  graph26_.Clear();
  int count = 0, last = -1;
  for (int n = 0; n < 26; ++n) {
    if (background_[n]) continue;
    for (int k = 0; k < t.count26[n]; ++k) graph26_.Add(t.adj26[n][k], n);
    ++count;
    last = n;
  }
  // An isolated voxel is a whole object component, which adding or removing it would create or
  // destroy.
  if (count == 0) return false;
  return graph26_.ReachesAll(last, count);
}

bool NHA_SimplePointInspector3D::IsSimple(size_t index) {
  const int* v = grid->values.data();
  if (v[index] == 5) return false;
  const Tables& t = T();
  // Signed strides keep the products with offsets of -1 negative.
  const ptrdiff_t w = static_cast<ptrdiff_t>(grid->sizeX),
                  s = static_cast<ptrdiff_t>(grid->sliceSize);
  const int* c = v + index;
  for (int k = 0; k < 26; ++k) {
    const Offset& o = t.n26[k];
    background_[k] = c[o.x + o.y * w + o.z * s] > 0;
  }
  return BackgroundTest() && ObjectTest();
}

}  // namespace ormo::fls
