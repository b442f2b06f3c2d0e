#pragma once
// Kernels of the raw-array watershed engine, written once for the 2D grid (no z frame) and the
// 3D grid (framed on all six faces). Included by the engine's sources only; they trust their
// arguments: the grid is valid, the arrays are framed and the queue holds every inner cell.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "exceptions.h"
#include "watershed/wsengine_common.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ormo::wsengine_detail {

// The framed grid of a w x h x d image. The 2D grid has a frame around each row and column
// only; the 3D grid also has a frame plane before and after the volume.
struct Grid {
  int w = 0, h = 0, d = 0;
  int fz = 0;     // 1 when framed along z
  int W = 0;      // row stride
  int S = 0;      // plane stride
  int cells = 0;  // framed cells
  int n = 0;      // inner cells
  // Inner scan: every position in [begin, end) in increasing order; frame cells in between are
  // told apart by their label -1.
  int begin = 0, end = 0;

  int Pos(int x, int y, int z) const { return (x + 1) + W * (y + 1) + S * (z + fz); }
};

// Fills g and returns true when the sizes are non-negative and the framed cell count fits a
// signed 32-bit int.
inline bool MakeGrid(long long w, long long h, long long d, bool frame_z, Grid& g) {
  if (w < 0 || h < 0 || d < 0) return false;
  const long long fz = frame_z ? 1 : 0;
  if (w > INT_MAX || h > INT_MAX || d > INT_MAX) return false;
  const long long W = w + 2, H = h + 2, D = d + 2 * fz;
  if (W * H > INT_MAX || (D != 0 && W * H * D > INT_MAX)) return false;
  g.w = static_cast<int>(w);
  g.h = static_cast<int>(h);
  g.d = static_cast<int>(d);
  g.fz = static_cast<int>(fz);
  g.W = static_cast<int>(W);
  g.S = static_cast<int>(W * H);
  g.cells = static_cast<int>(W * H * D);
  g.n = static_cast<int>(w * h * d);
  g.begin = g.S * g.fz + g.W + 1;
  g.end = g.cells - g.begin;
  return true;
}

// The grid, or InternalException "<routine> => invalid image size".
inline Grid CheckedGrid(long long w, long long h, long long d, bool frame_z, const char* routine) {
  Grid g;
  if (!MakeGrid(w, h, d, frame_z, g))
    throw InternalException(std::string(routine) + " => invalid image size");
  return g;
}

// An owned array of n elements, null when it cannot be allocated.
template <class T>
std::unique_ptr<T[]> TryAllocate(int n) {
  if (n < 0) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<size_t>(n)]);
}

template <class T>
std::unique_ptr<T[]> Allocate(int n, const char* no_memory) {
  std::unique_ptr<T[]> a = TryAllocate<T>(n);
  if (!a) throw InternalException(no_memory);
  return a;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using LargeArray = std::unique_ptr<T[], FreeDeleter>;

// An array of n trivial elements for random access over a whole volume, on huge pages where the
// system gives them (far fewer TLB misses); null when it cannot be allocated.
template <class T>
LargeArray<T> TryAllocateLarge(int n) {
  static_assert(std::is_trivial_v<T>, "raw storage");
  if (n < 0) return nullptr;
  constexpr size_t kHuge = size_t(2) << 20;
  const size_t bytes = std::max<size_t>(1, static_cast<size_t>(n) * sizeof(T));
  void* p = nullptr;
  if (bytes >= kHuge) {
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    if (posix_memalign(&p, kHuge, rounded) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    madvise(p, rounded, MADV_HUGEPAGE);  // a hint; without it the array works as well
#endif
  } else {
    p = std::malloc(bytes);
  }
  return LargeArray<T>(static_cast<T*>(p));
}

// The framed copy: the inner cells hold the image, the frame the largest value of T.
template <class T>
std::unique_ptr<T[]> FramedCopy(const T* data, const Grid& g, const char* no_memory) {
  std::unique_ptr<T[]> out = Allocate<T>(g.cells, no_memory);
  std::fill(out.get(), out.get() + g.cells, SentinelValue<T>);
  const size_t w = static_cast<size_t>(g.w), h = static_cast<size_t>(g.h);
  for (int z = 0; z < g.d; ++z)
    for (int y = 0; y < g.h; ++y)
      std::copy(data + w * (static_cast<size_t>(y) + h * static_cast<size_t>(z)),
                data + w * (static_cast<size_t>(y) + h * static_cast<size_t>(z)) + w,
                out.get() + g.Pos(0, y, z));
  return out;
}

// Label grid: -1 on the frame, 0 inside.
inline void InitLabels(const Grid& g, int* labels) {
  std::fill(labels, labels + g.cells, -1);
  for (int z = 0; z < g.d; ++z)
    for (int y = 0; y < g.h; ++y) std::fill_n(labels + g.Pos(0, y, z), g.w, 0);
}

// True when a float image holds NaN; integer images never do.
template <class T>
bool HasNaN(const T* data, const Grid& g) {
  if constexpr (std::is_floating_point_v<T>) {
    const size_t n = static_cast<size_t>(g.n);
    for (size_t i = 0; i < n; ++i)
      if (std::isnan(data[i])) return true;
  }
  (void)data;
  (void)g;
  return false;
}

// ---- sorting ------------------------------------------------------------------------------------

// Framed positions of the inner cells by increasing value, equal values in increasing position,
// by a stable counting sort; null when an array cannot be allocated.
template <class T>
std::unique_ptr<int[]> CountingSortKernel(const T* framed, const Grid& g) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 2, "8-bit or 16-bit integers");
  constexpr int kBins = 1 << (8 * sizeof(T));
  std::unique_ptr<int[]> result = TryAllocate<int>(g.n);
  if (!result) return nullptr;
  std::unique_ptr<int[]> bins = TryAllocate<int>(kBins);
  if (!bins) return nullptr;
  std::fill_n(bins.get(), kBins, 0);
  T lowest;
  SetToTypeMin(lowest);
  const int base = static_cast<int>(lowest);
  for (int z = 0; z < g.d; ++z)
    for (int y = 0; y < g.h; ++y) {
      const T* row = framed + g.Pos(0, y, z);
      for (int x = 0; x < g.w; ++x) ++bins[static_cast<int>(row[x]) - base];
    }
  int sum = 0;
  for (int b = 0; b < kBins; ++b) {
    const int count = bins[b];
    bins[b] = sum;
    sum += count;
  }
  for (int z = 0; z < g.d; ++z)
    for (int y = 0; y < g.h; ++y) {
      const int p0 = g.Pos(0, y, z);
      const T* row = framed + p0;
      for (int x = 0; x < g.w; ++x) result[bins[static_cast<int>(row[x]) - base]++] = p0 + x;
    }
  return result;
}

// The same order for float cells (NaN excluded): each cell becomes one 64-bit key, the value's
// bits mapped so that unsigned order is numeric order (-0.0 taken as +0.0) above the position.
inline std::unique_ptr<int[]> FloatSortKernel(const float* framed, const Grid& g) {
  std::unique_ptr<int[]> result = TryAllocate<int>(g.n);
  if (!result) return nullptr;
  std::unique_ptr<std::uint64_t[]> keys(new (std::nothrow) std::uint64_t[static_cast<size_t>(g.n)]);
  if (!keys) return nullptr;
  size_t k = 0;
  for (int z = 0; z < g.d; ++z)
    for (int y = 0; y < g.h; ++y) {
      const int p0 = g.Pos(0, y, z);
      for (int x = 0; x < g.w; ++x) {
        const float v = framed[p0 + x] == 0.0f ? 0.0f : framed[p0 + x];
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
        keys[k++] = (static_cast<std::uint64_t>(bits) << 32) | static_cast<std::uint32_t>(p0 + x);
      }
    }
  std::sort(keys.get(), keys.get() + k);
  for (size_t i = 0; i < k; ++i) result[i] = static_cast<int>(keys[i] & 0xffffffffu);
  return result;
}

// The voxel order of a framed grid of the given sizes; null for sizes out of range or a failed
// allocation.
template <class T>
std::unique_ptr<int[]> SortKernel(const T* framed, long long w, long long h, long long d,
                                  bool frame_z) {
  Grid g;
  if (!MakeGrid(w, h, d, frame_z, g)) return nullptr;
  if constexpr (std::is_floating_point_v<T>)
    return FloatSortKernel(framed, g);
  else
    return CountingSortKernel(framed, g);
}

// ---- toboggans ---------------------------------------------------------------------------------

// Floods every connected set of cells still 0 with a new label, in scan order of its first
// cell. Returns the last label given.
template <int N>
int LabelMinima(int* L, const Grid& g, const int* off, FixedQueue& queue) {
  int label = 0;
  for (int i = g.begin; i < g.end; ++i) {
    if (L[i] != 0) continue;
    L[i] = ++label;
    queue.Reset();
    queue.In(i);
    while (!queue.IsEmpty()) {
      int p;
      queue.Out(p);
      for (int k = 0; k < N; ++k) {
        const int q = p + off[k];
        if (L[q] == 0) {
          L[q] = label;
          queue.In(q);
        }
      }
    }
  }
  return label;
}

inline int LowestBit(int mask) { return __builtin_ctz(static_cast<unsigned>(mask)); }

// Order-invariant toboggan on framed values v: L and D are the initialised label grid and its
// copy. Every cell ends with the label shared by all its steepest descents, or -1.
template <class T, int N>
void TobogganOrderInvariant(const T* v, int* L, int* D, const Grid& g, const int* off,
                            FixedQueue& queue) {
  queue.Reset();
  // Arrows to all equally lowest lower neighbours.
  for (int p = g.begin; p < g.end; ++p) {
    if (L[p] != 0) continue;
    T lowest = v[p];
    int mask = 0;
    for (int k = 0; k < N; ++k) {
      const T vq = v[p + off[k]];
      if (vq < lowest) {
        mask = 1 << k;
        lowest = vq;
      } else if (mask != 0 && vq == lowest) {
        mask |= 1 << k;
      }
    }
    if (mask != 0) {
      queue.In(p);
      L[p] = NegativeMask | mask;
    }
  }
  // Plateaus: breadth first from their lower border; each cell points to all equal neighbours
  // one wave nearer.
  while (!queue.IsEmpty()) {
    int p;
    queue.Out(p);
    const T val = v[p];
    const int dist = D[p] + 1;
    for (int k = 0; k < N; ++k) {
      const int q = p - off[k];
      if (!(v[q] == val)) continue;
      if (L[q] == 0) {
        L[q] = NegativeMask | (1 << k);
        queue.In(q);
        D[q] = dist;
      } else if (D[q] == dist) {
        L[q] |= 1 << k;
      }
    }
  }
  LabelMinima<N>(L, g, off, queue);
  // Resolution: a depth-first walk along the arrows; D holds the back-link of each cell on the
  // path (the parent's remaining mask) and L its partial label.
  for (int i = g.begin; i < g.end; ++i) {
    if (L[i] >= -1) continue;
    D[i] = 0;
    int p = i, m = L[i] ^ NegativeMask, lab = 0;
    for (;;) {
      const int q = p + off[LowestBit(m)];
      const int w = L[q];
      if (w < -1) {
        L[p] = lab;
        D[q] = m;
        p = q;
        lab = 0;
        m = w ^ NegativeMask;
        continue;
      }
      if (lab == 0)
        lab = w;
      else if (w != lab) {
        lab = -1;
        m = 0;
      }
      // Next arrow of p, or p is finished and the walk climbs back to its parent.
      bool root_done = false;
      for (;;) {
        m &= m - 1;
        if (m != 0) break;
        m = D[p];
        L[p] = lab;
        if (m == 0) {
          root_done = true;
          break;
        }
        p -= off[LowestBit(m)];
        const int u = L[p];
        if (u != 0 && u != lab) {
          lab = -1;
          m = 0;
        }
      }
      if (root_done) break;
    }
  }
}

// Order-variant toboggan: one arrow per cell (first lowest neighbour, first plateau wave), then
// chains resolved with path compression. L is the initialised label grid.
template <class T, int N>
void TobogganOrderVariant(const T* v, int* L, const Grid& g, const int* off, FixedQueue& queue) {
  queue.Reset();
  for (int p = g.begin; p < g.end; ++p) {
    if (L[p] != 0) continue;
    T lowest = v[p];
    int target = 0;
    bool found = false;
    for (int k = 0; k < N; ++k) {
      const int q = p + off[k];
      if (v[q] < lowest) {
        target = q;
        lowest = v[q];
        found = true;
      }
    }
    if (found) {
      queue.In(p);
      L[p] = -target;
    }
  }
  while (!queue.IsEmpty()) {
    int p;
    queue.Out(p);
    const T val = v[p];
    for (int k = 0; k < N; ++k) {
      const int q = p + off[k];
      if (L[q] == 0 && v[q] == val) {
        L[q] = -p;
        queue.In(q);
      }
    }
  }
  LabelMinima<N>(L, g, off, queue);
  for (int j = g.begin; j < g.end; ++j) {
    if (L[j] >= -1) continue;
    queue.Reset();
    int t = -L[j];
    while (L[t] < -1) {
      queue.In(t);
      t = -L[t];
    }
    const int lab = L[t];
    L[j] = lab;
    while (!queue.IsEmpty()) {
      int r;
      queue.Out(r);
      L[r] = lab;
    }
  }
}

// ---- flooding ----------------------------------------------------------------------------------

// One framed cell of the flooding: label, plateau distance, the neighbours that matter to the
// seeding (bit k: neighbour k is among the lowest ones below the cell) and the value, side by
// side, so that the levels, which visit the volume out of order, touch one cache line per cell.
template <class T>
struct FloodCell {
  int label;
  int dist;
  int lower;  // lowest lower neighbours, plus kEqualNeighbour
  T value;
};

// Set in FloodCell::lower when some neighbour has the cell's own value (plateaus spread only
// from such cells).
constexpr int kEqualNeighbour = 1 << 30;

// The cells of the flooding from the framed values: labels and distances -1 on the frame and 0
// inside, and the lowest lower neighbours found in one pass in memory order.
template <class T, int N>
void PackCells(const T* v, const Grid& g, const int* off, FloodCell<T>* c) {
  for (int p = 0; p < g.cells; ++p) c[p] = {-1, -1, 0, v[p]};
  for (int z = 0; z < g.d; ++z)
    for (int y = 0; y < g.h; ++y) {
      const int row = g.Pos(0, y, z);
      for (int p = row; p < row + g.w; ++p) {
        const T own = v[p];
        T m = own;
        int mask = 0, equal = 0;
        for (int k = 0; k < N; ++k) {
          const T vq = v[p + off[k]];
          if (vq < m) {
            mask = 1 << k;
            m = vq;
          } else if (mask != 0 && vq == m) {
            mask |= 1 << k;
          }
          if (vq == own) equal = kEqualNeighbour;
        }
        c[p].label = 0;
        c[p].dist = 0;
        c[p].lower = mask | equal;
      }
    }
}

// Flooding watershed over the packed cells in the order sorted (inner positions by value, then
// position).
template <class T, int N, bool OrderInvariant>
void Flood(FloodCell<T>* c, const int* sorted, const Grid& g, const int* off, FixedQueue& queue) {
  constexpr int kAhead = 16;  // cells of sorted order fetched in advance, their targets at half
  constexpr int kLowerBits = (1 << N) - 1;
  int label = 0;
  const int n = g.n;
  int s = 0;
  while (s < n) {
    queue.Reset();
    const T h = c[sorted[s]].value;
    int e = s;
    // Seeds: cells of the level with a lower neighbour take the label of the lowest ones; under
    // the order-invariant rule -1 when those carry different labels, else the first one's.
    for (; e < n && c[sorted[e]].value == h; ++e) {
      if (e + kAhead < n) __builtin_prefetch(c + sorted[e + kAhead]);
      if (e + kAhead / 2 < n) {
        const int ahead = sorted[e + kAhead / 2];
        const int bits = c[ahead].lower & kLowerBits;
        if (bits != 0) __builtin_prefetch(c + ahead + off[LowestBit(bits)]);
      }
      const int p = sorted[e];
      int bits = c[p].lower & kLowerBits;
      if (bits == 0) continue;
      int claim = c[p + off[LowestBit(bits)]].label;
      if (OrderInvariant) {
        for (bits &= bits - 1; bits != 0; bits &= bits - 1)
          if (c[p + off[LowestBit(bits)]].label != claim) {
            claim = -1;
            break;
          }
      }
      c[p].label = claim;
      queue.In(p);
    }
    // Spreading over the level's plateaus, breadth first from the seeds.
    while (!queue.IsEmpty()) {
      int p;
      queue.Out(p);
      if (!(c[p].lower & kEqualNeighbour)) continue;
      const int lab = c[p].label;
      const int dist = OrderInvariant ? c[p].dist + 1 : 0;
      for (int k = 0; k < N; ++k) {
        const int q = p + off[k];
        FloodCell<T>& cq = c[q];
        if (!(cq.value == h)) continue;
        if (cq.label == 0) {
          cq.label = lab;
          queue.In(q);
          if (OrderInvariant) cq.dist = dist;
        } else if (OrderInvariant && cq.dist == dist && cq.label != lab) {
          cq.label = -1;
        }
      }
    }
    // New basins: plateaus of the level that no label reached.
    for (int k = s; k < e; ++k) {
      const int p = sorted[k];
      if (c[p].label != 0) continue;
      c[p].label = ++label;
      queue.Reset();
      queue.In(p);
      while (!queue.IsEmpty()) {
        int r;
        queue.Out(r);
        if (!(c[r].lower & kEqualNeighbour)) continue;
        for (int j = 0; j < N; ++j) {
          FloodCell<T>& cq = c[r + off[j]];
          if (cq.label == 0 && cq.value == h) {
            cq.label = label;
            queue.In(r + off[j]);
          }
        }
      }
    }
    s = e;
  }
}

// ---- output ------------------------------------------------------------------------------------

// Writes the inner labels, label(p) of each inner position p, to out[0 .. n) in x-fastest order.
// With lines, each cell first compares itself with its forward neighbours (the first N/2
// offsets): of two differing basin labels the cell of higher value (higher(q, p)) becomes -1, on
// equal values the earlier one. out may be the label grid itself: every position written lies
// before the cell being read, and the line pass reads only cells after it.
template <int N, class Label, class Higher>
void UnframeWith(const Grid& g, bool lines, const int* off, Label label, Higher higher, int* out) {
  int o = 0;
  for (int z = 0; z < g.d; ++z)
    for (int y = 0; y < g.h; ++y) {
      const int row = g.Pos(0, y, z);
      for (int x = 0; x < g.w; ++x) {
        const int p = row + x;
        int lab = label(p);
        if (lines && lab != -1) {
          for (int k = 0; k < N / 2; ++k) {
            const int q = p + off[k];
            int& other = label(q);
            if (other == lab || other == -1) continue;
            if (higher(q, p)) {
              other = -1;
            } else {
              lab = -1;
              break;
            }
          }
        }
        out[o++] = lab;
      }
    }
}

// UnframeWith on a label grid L over framed values v, in place.
template <class T, int N>
void Unframe(int* L, const T* v, const Grid& g, bool lines, const int* off) {
  UnframeWith<N>(
      g, lines, off, [L](int p) -> int& { return L[p]; }, [v](int q, int p) { return v[q] > v[p]; },
      L);
}

// ---- whole routines ----------------------------------------------------------------------------

// A toboggan from the neighbours nb on: makes the queue Q, the framed copy and the grids in this
// order, runs the rule, unframes (marking lines on request) and hands the label grid over.
template <class T, int N, class Q, class Nb>
int* RunToboggan(const T* data, const Grid& g, const Nb& nb, bool invariant, bool lines,
                 const char* copy_no_memory, const char* grid_no_memory) {
  Q queue(g.n);
  const std::unique_ptr<T[]> values = FramedCopy(data, g, copy_no_memory);
  std::unique_ptr<int[]> labels = Allocate<int>(g.cells, grid_no_memory);
  std::unique_ptr<int[]> distances;
  if (invariant) distances = Allocate<int>(g.cells, grid_no_memory);
  InitLabels(g, labels.get());
  if (invariant) {
    std::copy(labels.get(), labels.get() + g.cells, distances.get());
    TobogganOrderInvariant<T, N>(values.get(), labels.get(), distances.get(), g, nb.Offsets(),
                                 queue);
  } else {
    TobogganOrderVariant<T, N>(values.get(), labels.get(), g, nb.Offsets(), queue);
  }
  Unframe<T, N>(labels.get(), values.get(), g, lines, nb.Offsets());
  return labels.release();
}

// A flooding from the neighbours nb on: refuses NaN, makes the queue Q, the framed copy, the
// voxel order (sort(framed) returns an owned array or throws), the cells and the label grid in
// this order.
template <class T, int N, bool OrderInvariant, class Q, class Nb, class Sort>
int* RunFlood(const T* data, const Grid& g, const Nb& nb, bool lines, const char* copy_no_memory,
              Sort sort) {
  if (HasNaN(data, g)) throw InternalException("GenericWatershed => the input contains NaN");
  static const char* const kNoMemory = "GenericWatershed => cannot allocate memory";
  Q queue(g.n);
  std::unique_ptr<T[]> values = FramedCopy(data, g, copy_no_memory);
  const std::unique_ptr<int[]> sorted(sort(values.get()));
  const LargeArray<FloodCell<T>> cells = TryAllocateLarge<FloodCell<T>>(g.cells);
  if (!cells) throw InternalException(kNoMemory);
  std::unique_ptr<int[]> labels = Allocate<int>(g.cells, kNoMemory);
  InitLabels(g, labels.get());
  PackCells<T, N>(values.get(), g, nb.Offsets(), cells.get());
  values.reset();
  Flood<T, N, OrderInvariant>(cells.get(), sorted.get(), g, nb.Offsets(), queue);
  FloodCell<T>* c = cells.get();
  UnframeWith<N>(
      g, lines, nb.Offsets(), [c](int p) -> int& { return c[p].label; },
      [c](int q, int p) { return c[q].value > c[p].value; }, labels.get());
  return labels.release();
}

}  // namespace ormo::wsengine_detail
