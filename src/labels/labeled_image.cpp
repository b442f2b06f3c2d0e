#include "labels/labeled_image.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/window.h"
#include "geometry/mirror.h"

namespace ormo {

namespace {

const char kTooManyRegions[] = "CreateRegions: Too many regions.";

using Box = VOI<T_pair<size_t, size_t>>;

// The offsets of nb that a raster scan has passed before the centre, in nb's order, each once.
Neighbourhood BackwardHalf(const Neighbourhood& nb) {
  Neighbourhood after, before, unique;
  nb.Split(after, before);
  for (const Vector3d<int>& o : before.offset)
    if (std::find(unique.offset.begin(), unique.offset.end(), o) == unique.offset.end())
      unique.offset.push_back(o);
  return unique;
}

// nb with the opposite of each offset, each offset once, without the centre: a fill can then
// never reach voxels that an earlier fill labelled.
Neighbourhood Symmetric(const Neighbourhood& nb) {
  Neighbourhood both = nb + (-nb), out;
  for (const Vector3d<int>& o : both.offset)
    if (!(o == Vector3d<int>(0, 0, 0)) && (out.offset.empty() || !(out.offset.back() == o)))
      out.offset.push_back(o);
  return out;
}

// Linear offsets of the neighbourhood for an image of the given size.
void LinearOffsets(const Neighbourhood& nb, const Vector3d<size_t>& size,
                   std::vector<std::ptrdiff_t>& out) {
  out.clear();
  const std::ptrdiff_t X = static_cast<std::ptrdiff_t>(size.x),
                       XY = static_cast<std::ptrdiff_t>(size.x * size.y);
  for (const Vector3d<int>& o : nb.offset) out.push_back(o.x + X * o.y + XY * o.z);
}

// Provisional-label classes as a union-find forest whose roots are the smallest label of their
// class, so the classes can be numbered in the order of their smallest label.
template <class L>
L FindRoot(std::vector<L>& parent, L p) {
  while (parent[p] != p) {
    parent[p] = parent[parent[p]];
    p = parent[p];
  }
  return p;
}

// Joins the classes of a and b, and returns the root of the joined class.
template <class L>
L Unite(std::vector<L>& parent, L a, L b) {
  a = FindRoot(parent, a);
  b = FindRoot(parent, b);
  if (a < b)
    parent[b] = a;
  else if (b < a)
    parent[a] = b;
  return std::min(a, b);
}

// Replaces every entry by the final number of its class, classes numbered 1, 2, ... in the
// order of their smallest label. Entries never point above themselves, so one ascending sweep
// finds each entry's target already renumbered. Returns the number of classes.
template <class L>
L NumberClasses(std::vector<L>& parent) {
  L count = 0;
  for (size_t p = 1; p < parent.size(); ++p)
    parent[p] = parent[p] == static_cast<L>(p) ? ++count : parent[parent[p]];
  return count;
}

// Whether row (y, z) lies on the border of an image of that size (an axis of length 1 never
// counts).
inline bool RowOnBorder(const Vector3d<size_t>& s, size_t y, size_t z) {
  return (s.y != 1 && (y == 0 || y == s.y - 1)) || (s.z != 1 && (z == 0 || z == s.z - 1));
}

// ---- run-based two-pass labelling ---------------------------------------------------------------
// The first pass works on runs: a run is a maximal segment of equal values in a row when the
// backward half holds (-1, 0, 0), else a single voxel. A run meets the earlier runs of equal
// value that its voxels reach through the backward offsets; offsets into one row with
// consecutive dx form one interval, so the work per run follows the number of runs it meets,
// not the voxels.

// The first position from x on, before n, whose value differs from v. Integer rows are
// compared eight bytes at a time: the long runs of background rows are the bulk of the work.
template <class T>
size_t RunEnd(const T* p, size_t x, size_t n, T v) {
  if constexpr (std::is_integral_v<T> && 8 % sizeof(T) == 0) {
    constexpr size_t per = 8 / sizeof(T);
    T pattern_values[per];
    std::fill(pattern_values, pattern_values + per, v);
    std::uint64_t pattern;
    std::memcpy(&pattern, pattern_values, 8);
    for (; x + per <= n; x += per) {
      std::uint64_t word;
      std::memcpy(&word, p + x, 8);
      if (word != pattern) break;
    }
  }
  while (x < n && p[x] == v) ++x;
  return x;
}

// The backward offsets into one other row: the row step and the dx intervals.
struct RowReach {
  int dy, dz;
  std::vector<std::pair<long long, long long>> dx;
};

struct BackwardReach {
  bool join_x = false;                                    // (-1, 0, 0) is an offset
  std::vector<std::pair<long long, long long>> same_row;  // other in-row dx intervals
  std::vector<RowReach> rows;
};

// dx values sorted and cut into runs of consecutive values.
std::vector<std::pair<long long, long long>> Intervals(std::vector<long long> dx) {
  std::sort(dx.begin(), dx.end());
  std::vector<std::pair<long long, long long>> out;
  for (const long long d : dx) {
    if (!out.empty() && d <= out.back().second + 1)
      out.back().second = std::max(out.back().second, d);
    else
      out.emplace_back(d, d);
  }
  return out;
}

BackwardReach Reach(const Neighbourhood& rnb) {
  BackwardReach r;
  std::vector<long long> in_row;
  std::map<std::pair<int, int>, std::vector<long long>> other;
  for (const Vector3d<int>& o : rnb.offset) {
    if (o.y == 0 && o.z == 0) {
      if (o.x == -1)
        r.join_x = true;
      else
        in_row.push_back(o.x);
    } else {
      other[{o.z, o.y}].push_back(o.x);
    }
  }
  r.same_row = Intervals(in_row);
  for (auto& e : other)
    r.rows.push_back(RowReach{e.first.second, e.first.first, Intervals(e.second)});
  return r;
}

// The runs of all rows in raster order, each with its provisional label, and the classes of the
// provisional labels. P holds labels and Q positions: 32 and 16 bits whenever the image allows,
// which shrinks the table to a third and halves the forest. The runs live in blocks that are
// not cleared, and a row never straddles two of them: growth copies nothing, and a large
// table costs no second round of page faults.
template <class P, class Q>
struct RunTable {
  using Label = P;
  struct Entry {
    Q x0, x1;
    P label;
  };
  struct Row {
    Entry* runs;
    size_t n;
  };
  std::vector<std::unique_ptr<Entry[]>> blocks;
  Entry* next = nullptr;  // the first free entry of the last block
  size_t room = 0, capacity = 0;  // free entries of the last block, entries of all blocks
  std::vector<Row> rows;  // in raster order
  std::vector<P> parent;

  void Clear() {
    blocks.clear();
    next = nullptr;
    room = capacity = 0;
    rows.clear();
  }

  // Room for n more runs in the block of the last one.
  Entry* Room(size_t n) {
    if (n > room) {
      const size_t grown = std::max(n, capacity);
      blocks.emplace_back(new Entry[grown]);
      next = blocks.back().get();
      room = grown;
      capacity += grown;
    }
    return next;
  }

  // Takes the n runs written at Room as the next row.
  void AddRow(size_t n) {
    rows.push_back(Row{next, n});
    next += n;
    room -= n;
  }
};

// Bit i of the result is p[i], for n <= 64 voxels.
inline std::uint64_t PackBools(const bool* p, size_t n) {
  std::uint64_t bits = 0;
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen at a time: each byte's low bit moved to its sign bit, which movemask gathers.
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    bits |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_slli_epi64(v, 7))) << i;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Eight 0/1 bytes gathered into the top byte by one multiplication.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    bits |= (((word & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56) << i;
  }
#endif
  for (; i < n; ++i) bits |= static_cast<std::uint64_t>(p[i]) << i;
  return bits;
}

// Writes the runs of one row (maximal segments of one value; single voxels without join_x) to
// out, which has room for X, with Foreground only those of non-zero value, and returns their
// number.
template <bool Foreground, class V, class Entry>
size_t RowRuns(const V* row, size_t X, bool join_x, Entry* out) {
  size_t n = 0;
  auto emit = [out, &n](size_t x0, size_t x1) {
    out[n].x0 = static_cast<decltype(out->x0)>(x0);
    out[n++].x1 = static_cast<decltype(out->x1)>(x1);
  };
  if (!join_x) {
    for (size_t x = 0; x < X; ++x)
      if (!Foreground || !(row[x] == V())) emit(x, x);
  } else {
    for (size_t x = 0; x < X;) {
      const size_t x0 = x;
      x = RunEnd(row, x + 1, X, row[x0]);
      if (!Foreground || !(row[x0] == V())) emit(x0, x - 1);
    }
  }
  return n;
}

// The number of set bits; kHw only inside a function built for the popcnt instruction.
template <bool kHw>
inline size_t PopCount(std::uint64_t v) {
  if constexpr (kHw) {
    return static_cast<size_t>(__builtin_popcountll(v));
  } else {
    // Without the instruction the builtin is a library call.
    v -= (v >> 1) & 0x5555555555555555ULL;
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<size_t>((v * 0x0101010101010101ULL) >> 56);
  }
}

// Without popcnt in the build's target, the pairing of binary rows is built twice, and the
// processor picks the clone at run time.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__POPCNT__)
#define ORMO_POPCNT_CLONE_ 1
#define ORMO_ALWAYS_INLINE_ inline __attribute__((always_inline))
#else
#define ORMO_ALWAYS_INLINE_ inline
#endif

// Calls put(k, i) for the k-th set bit i of m, k = 0, 1, ..., and returns their number. The
// first kFixed calls come whatever m holds, with i = 63 past its last bit: where most words
// hold up to kFixed, the loop's length then seldom changes.
template <size_t kFixed, bool kHw, class F>
ORMO_ALWAYS_INLINE_ size_t ForBits(std::uint64_t m, F put) {
  if constexpr (kFixed == 0) {
    size_t k = 0;
    for (; m; ++k, m &= m - 1) put(k, static_cast<size_t>(__builtin_ctzll(m)));
    return k;
  } else {
    const size_t count = PopCount<kHw>(m);
    // The top bit keeps the count of trailing zeros defined once m is empty.
    for (size_t k = 0; k < kFixed; ++k, m &= m - 1)
      put(k, static_cast<size_t>(__builtin_ctzll(m | (std::uint64_t(1) << 63))));
    for (size_t k = kFixed; k < count; ++k, m &= m - 1)
      put(k, static_cast<size_t>(__builtin_ctzll(m)));
    return count;
  }
}

// Set bits that most 64-voxel words of a dense binary row stay within: run starts of the
// foreground, changes of value of a whole row.
template <bool Foreground>
constexpr size_t kFixedBits = Foreground ? 8 : 12;

// Bit x % 64 of word x / 64 is row[x]; the bits past X are clear.
inline void PackRow(const bool* row, size_t X, std::uint64_t* bits) {
  for (size_t base = 0; base < X; base += 64)
    bits[base / 64] = PackBools(row + base, std::min<size_t>(64, X - base));
}

// RowRuns with join_x for a binary row given as bits. out has room for X + kFixedBits: the
// runs are cut from the bits where a voxel differs from the one before it, with their ends
// written apart from their starts.
template <bool Foreground, class Entry>
size_t RunsFromBits(const std::uint64_t* bits, size_t X, Entry* out) {
  using Q = decltype(out->x0);
  size_t begun = 0, ended = 0;
  // A whole row's first run starts at x = 0 whatever its value.
  std::uint64_t before = Foreground ? 0 : ~bits[0] & 1;
  for (size_t w = 0, base = 0; base < X; ++w, base += 64) {
    const std::uint64_t b = bits[w];
    std::uint64_t change = b ^ ((b << 1) | before);
    if (X - base < 64) change &= (std::uint64_t(1) << (X - base)) - 1;
    before = b >> 63;
    if (change == 0) continue;  // long stretches of one value, as in sparse masks
    const std::uint64_t starts = Foreground ? change & b : change;
    const std::uint64_t ends = Foreground ? change & ~b : change & ~std::uint64_t(w == 0);
    begun += ForBits<kFixedBits<Foreground>, false>(starts, [&](size_t k, size_t i) {
      out[begun + k].x0 = static_cast<Q>(base + i);
    });
    ended += ForBits<kFixedBits<Foreground>, false>(ends, [&](size_t k, size_t i) {
      out[ended + k].x1 = static_cast<Q>(base + i - 1);
    });
  }
  if (ended < begun) out[ended].x1 = static_cast<Q>(X - 1);
  return begun;
}

// The runs of one row as RowRuns cuts them, to out with room for X + kFixedBits. Binary rows
// joined along x are cut from their bits, packed to packed.
template <bool Foreground, class V, class Entry>
size_t CutRow(const V* row, size_t X, bool join_x, Entry* out, std::uint64_t* packed) {
  if constexpr (std::is_same_v<V, bool>)
    if (join_x) {
      PackRow(row, X, packed);
      return RunsFromBits<Foreground>(packed, X, out);
    }
  return RowRuns<Foreground>(row, X, join_x, out);
}

// Where two runs meet: the x of a voxel of each.
struct Meeting {
  std::uint32_t xa, xb;
};

// Binary rows as bits, with a bit at the first voxel of each run of the table and, per 64-voxel
// word, the number of runs that start in the words before it. Two rows that meet across dx 0,
// or across dx -1 .. 1, are then paired a word at a time: each stretch where both hold the
// same value gives one pair of runs, and with dx -1 .. 1 each corner where one run starts
// next to the other's end gives one more. The runs are found by counting run starts, with no
// loop per run whose exit cannot be predicted.
template <bool Foreground>
class RowBits {
 public:
  RowBits(size_t x, size_t rows)
      : X_(x),
        words_((x + 63) / 64),
        bits_(new std::uint64_t[rows * words_]),
        starts_(new std::uint64_t[rows * words_]),
        before_(new std::uint32_t[rows * words_]) {}

  size_t Words() const { return words_; }

  // Keeps row r, packed by PackRow.
  void Add(size_t r, const std::uint64_t* packed) {
    std::uint64_t* bits = bits_.get() + r * words_;
    std::uint64_t* starts = starts_.get() + r * words_;
    std::uint32_t* before = before_.get() + r * words_;
    // A whole row's runs start at x = 0 whatever its value; a foreground run only if it is set.
    std::uint64_t carry = Foreground ? 0 : ~packed[0] & 1;
    std::uint32_t so_far = 0;
    for (size_t w = 0; w < words_; ++w) {
      const std::uint64_t b = packed[w];
      const std::uint64_t change = b ^ ((b << 1) | carry);
      carry = b >> 63;
      bits[w] = b;
      starts[w] = (Foreground ? b & change : change) & Valid(w);
      before[w] = so_far;
      so_far += static_cast<std::uint32_t>(PopCount<false>(starts[w]));
    }
  }

  // Writes to out, which has room for (corners ? 3 : 1) * X + kFixedBits, one meeting for each
  // run of row r and run of row q that hold the same value and share an x or, with corners,
  // meet diagonally: one starts right after the other's last x. Returns their number.
  template <bool kHw>
  ORMO_ALWAYS_INLINE_ size_t Meetings(size_t r, size_t q, bool corners, Meeting* out) const {
    const std::uint64_t *a = bits_.get() + r * words_, *b = bits_.get() + q * words_;
    const std::uint64_t *sa = starts_.get() + r * words_, *sb = starts_.get() + q * words_;
    std::uint64_t carry = 0, a_before = 0, b_before = 0;
    size_t n = 0;
    for (size_t w = 0; w < words_; ++w) {
      const std::uint32_t x = static_cast<std::uint32_t>(64 * w);
      const std::uint64_t same = (Foreground ? a[w] & b[w] : ~(a[w] ^ b[w])) & Valid(w);
      // A pair begins where the common stretch begins or, in whole rows, both rows start a run
      // inside it (a foreground run starts after a gap, which ends any common stretch).
      const std::uint64_t begin =
          same & (~((same << 1) | carry) | (Foreground ? 0 : sa[w] | sb[w]));
      Append<kFixedBits<Foreground>, kHw>(begin, x, x, out, n);
      carry = same >> 63;
      if (corners) {
        // At x, a run of r starts after one of q ended (left), or the other way round (right).
        // Whole rows: both change at x to different values, which makes both pairs.
        std::uint64_t left, right;
        if (Foreground) {
          left = sa[w] & ~b[w] & ((b[w] << 1) | b_before);
          right = sb[w] & ~a[w] & ((a[w] << 1) | a_before);
        } else {
          left = right = sa[w] & sb[w] & (a[w] ^ b[w]) & (w == 0 ? ~std::uint64_t(1) : ~0ULL);
        }
        a_before = a[w] >> 63;
        b_before = b[w] >> 63;
        // Few: diagonal contacts only.
        Append<0, kHw>(left, x, x - 1, out, n);
        Append<0, kHw>(right, x - 1, x, out, n);
      }
    }
    return n;
  }

  // The index of the run of row r that holds x.
  template <bool kHw>
  ORMO_ALWAYS_INLINE_ size_t RunAt(size_t r, size_t x) const {
    const size_t at = r * words_ + x / 64;
    // The starts up to x, shifted to the top.
    return before_[at] + PopCount<kHw>(starts_[at] << (63 - x % 64)) - 1;
  }

 private:
  std::uint64_t Valid(size_t w) const {
    const size_t m = X_ - 64 * w;
    return m >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << m) - 1;
  }

  // Appends (xa + i, xb + i) for each set bit i of m to out at n, and may write up to kFixed
  // past.
  template <size_t kFixed, bool kHw>
  static ORMO_ALWAYS_INLINE_ void Append(std::uint64_t m, std::uint32_t xa, std::uint32_t xb,
                                         Meeting* out, size_t& n) {
    Meeting* o = out + n;
    n += ForBits<kFixed, kHw>(m, [o, xa, xb](size_t k, size_t i) {
      o[k] = Meeting{xa + static_cast<std::uint32_t>(i), xb + static_cast<std::uint32_t>(i)};
    });
  }

  size_t X_, words_;
  std::unique_ptr<std::uint64_t[]> bits_, starts_;
  std::unique_ptr<std::uint32_t[]> before_;
};

// Row r of a binary image against the rows it reaches (dx 0 or dx -1 .. 1): each run takes
// the label of the first run it meets, and joins the classes of the others (label 0: none met).
template <bool kHw, bool Foreground, class Entry, class P, class Reached>
ORMO_ALWAYS_INLINE_ void MeetStraightIn(const RowBits<Foreground>& bits, size_t r, Entry* runs,
                                        size_t n, const std::vector<Reached>& reached,
                                        std::vector<P>& parent, Meeting* meetings) {
  for (size_t k = 0; k < n; ++k) runs[k].label = 0;
  for (const Reached& g : reached) {
    const size_t m = bits.template Meetings<kHw>(r, g.r, g.a == -1, meetings);
    for (size_t i = 0; i < m; ++i) {
      P& l = runs[bits.template RunAt<kHw>(r, meetings[i].xa)].label;
      const P other = g.runs[bits.template RunAt<kHw>(g.r, meetings[i].xb)].label;
      // Most pairs give a run its first label or one it has: one branch that seldom turns.
      const P had = l == 0 ? other : l;
      l = had != other ? Unite(parent, had, other) : other;
    }
  }
}

#ifdef ORMO_POPCNT_CLONE_
template <bool Foreground, class Entry, class P, class Reached>
__attribute__((target("popcnt"))) void MeetStraightHw(const RowBits<Foreground>& bits, size_t r,
                                                      Entry* runs, size_t n,
                                                      const std::vector<Reached>& reached,
                                                      std::vector<P>& parent,
                                                      Meeting* meetings) {
  MeetStraightIn<true>(bits, r, runs, n, reached, parent, meetings);
}
#endif

template <bool Foreground, class Entry, class P, class Reached>
void MeetStraight(bool hw, const RowBits<Foreground>& bits, size_t r, Entry* runs, size_t n,
                  const std::vector<Reached>& reached, std::vector<P>& parent,
                  Meeting* meetings) {
#ifdef ORMO_POPCNT_CLONE_
  if (hw) return MeetStraightHw(bits, r, runs, n, reached, parent, meetings);
  MeetStraightIn<false>(bits, r, runs, n, reached, parent, meetings);
#else
  (void)hw;
#ifdef __POPCNT__
  MeetStraightIn<true>(bits, r, runs, n, reached, parent, meetings);
#else
  MeetStraightIn<false>(bits, r, runs, n, reached, parent, meetings);
#endif
#endif
}

std::atomic<bool> portable_pop_count{false};

inline bool HasPopcnt() {
#ifdef ORMO_POPCNT_CLONE_
  return !portable_pop_count.load(std::memory_order_relaxed) && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

// First pass: the run table with provisional labels 1, 2, ... in raster order of the runs that
// meet no earlier run of their value through the backward offsets, and their classes. A run
// meets the runs of another row whose x range overlaps its own widened by one dx interval; the
// work per run follows the runs it meets. Returns false, with the table incomplete, when the
// next provisional label would reach label_limit.
template <bool Foreground, class V, class Table>
bool FindRuns(const Image3d<V>& in, const BackwardReach& reach, size_t label_limit, Table& t) {
  using Entry = typename Table::Entry;
  using P = typename Table::Label;
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  t.Clear();
  t.parent.assign(1, P(0));
  if (in.GetImageSize() == 0) return true;
  t.rows.reserve(Y * Z);
  t.Room(std::max<size_t>(in.GetImageSize() / 8, X));
  const V* iv = in.GetFirstVoxelAddr();
  const long long last_x = static_cast<long long>(X) - 1;
  // One dx interval per reached row and nothing else in the row itself: the usual
  // neighbourhoods, labelled by the plain loop below.
  bool plain = reach.same_row.empty();
  for (const RowReach& rr : reach.rows) plain = plain && rr.dx.size() == 1;
  // Every run of a foreground table holds the one value of a binary image.
  constexpr bool kOneValue = Foreground && std::is_same_v<V, bool>;
  // The runs of a whole binary row take the two values in turn.
  const bool alternating = !Foreground && std::is_same_v<V, bool> && reach.join_x;
  // Binary rows whose reached rows all take dx 0 or dx -1 .. 1 (4, 6, 8, 18 and 26
  // neighbours) are paired from their bits; the run counts per word take 32 bits.
  bool straight = std::is_same_v<V, bool> && plain && reach.join_x &&
                  X <= std::numeric_limits<std::uint32_t>::max();
  for (const RowReach& rr : reach.rows)
    straight = straight && (rr.dx.front() == std::pair<long long, long long>(0, 0) ||
                            rr.dx.front() == std::pair<long long, long long>(-1, 1));
  std::unique_ptr<RowBits<Foreground>> row_bits;
  if constexpr (std::is_same_v<V, bool>)
    if (straight) row_bits.reset(new RowBits<Foreground>(X, Y * Z));
  const bool hw_popcnt = straight && HasPopcnt();
  // Rows with few runs are cheaper run by run, and keep no bits.
  std::vector<char> has_bits(straight ? Y * Z : 0);
  std::vector<Meeting> meetings(straight ? 3 * X + kFixedBits<Foreground> : 0);
  std::vector<std::uint64_t> packed(std::is_same_v<V, bool> ? (X + 63) / 64 : 0);
  struct Reached {
    const Entry* runs;
    size_t n;
    const V* row;
    long long a, b;
    size_t cursor;
    size_t group;
    size_t r;
  };
  std::vector<Reached> reached;
  reached.reserve(reach.rows.size());
  size_t label = 1;
  for (size_t z = 0, r = 0; z < Z; ++z)
    for (size_t y = 0; y < Y; ++y, ++r) {
      const V* row = iv + r * X;
      Entry* const runs = t.Room(X + kFixedBits<Foreground>);
      const size_t n_runs = CutRow<Foreground>(row, X, reach.join_x, runs, packed.data());
      t.AddRow(n_runs);
      // The earlier rows this row reaches (not those the offset leaves the image for).
      reached.clear();
      for (size_t g = 0; g < reach.rows.size(); ++g) {
        const long long ty = static_cast<long long>(y) + reach.rows[g].dy,
                        tz = static_cast<long long>(z) + reach.rows[g].dz;
        if (ty < 0 || tz < 0 || ty >= static_cast<long long>(Y) || tz >= static_cast<long long>(Z))
          continue;
        const size_t tr = static_cast<size_t>(ty) + Y * static_cast<size_t>(tz);
        reached.push_back(Reached{t.rows[tr].runs, t.rows[tr].n, iv + tr * X,
                                  reach.rows[g].dx.front().first, reach.rows[g].dx.front().second,
                                  0, g, tr});
      }
      if constexpr (std::is_same_v<V, bool>) {
        bool paired = row_bits && n_runs >= 2 * row_bits->Words();
        if (paired) {
          row_bits->Add(r, packed.data());
          has_bits[r] = 1;
        }
        for (const Reached& g : reached) paired = paired && has_bits[g.r];
        if (paired) {
          MeetStraight(hw_popcnt, *row_bits, r, runs, n_runs, reached, t.parent, meetings.data());
          for (size_t k = 0; k < n_runs; ++k) {
            if (runs[k].label != 0) continue;
            if (label >= label_limit) return false;
            runs[k].label = static_cast<P>(label);
            t.parent.push_back(runs[k].label);
            ++label;
          }
          continue;
        }
      }
      size_t same_cursor = 0;
      for (size_t k = 0; k < n_runs; ++k) {
        Entry& run = runs[k];
        const long long x0 = run.x0, x1 = run.x1;
        const V v = row[run.x0];
        P first = 0;  // provisional labels start at 1
        auto take = [&](P l) {
          if (first == 0) {
            first = l;
          } else if (l != first) {
            first = Unite(t.parent, first, l);  // keeps later searches from this run short
          }
        };
        if (plain) {
          for (Reached& g : reached) {
            const long long lo = x0 + g.a, hi = x1 + g.b;
            size_t j = g.cursor;
            while (j < g.n && static_cast<long long>(g.runs[j].x1) < lo) ++j;
            g.cursor = j;  // lo only grows
            if (alternating) {
              // Every other run of a row has the value of its first.
              if (j < g.n && (g.row[0] != static_cast<bool>(j % 2)) != v) ++j;
              for (; j < g.n && static_cast<long long>(g.runs[j].x0) <= hi; j += 2)
                take(g.runs[j].label);
            } else {
              for (; j < g.n && static_cast<long long>(g.runs[j].x0) <= hi; ++j)
                if (kOneValue || g.row[g.runs[j].x0] == v) take(g.runs[j].label);
            }
          }
        } else {
          auto meet = [&](const Entry* other, size_t n, const V* other_row, size_t& at,
                          long long a, long long b) {
            const long long lo = std::max(0LL, x0 + a), hi = std::min(last_x, x1 + b);
            if (lo > hi) return;
            while (at < n && static_cast<long long>(other[at].x1) < lo) ++at;
            for (size_t j = at; j < n && static_cast<long long>(other[j].x0) <= hi; ++j)
              if (other_row[other[j].x0] == v) take(other[j].label);
          };
          for (Reached& g : reached) {
            // Cursors only move forward: the first interval's lower end grows with x0.
            bool first_interval = true;
            for (const auto& iv_dx : reach.rows[g.group].dx) {
              size_t j = g.cursor;
              meet(g.runs, g.n, g.row, j, iv_dx.first, iv_dx.second);
              if (first_interval) g.cursor = j;
              first_interval = false;
            }
          }
          bool first_interval = true;
          for (const auto& iv_dx : reach.same_row) {
            size_t j = same_cursor;
            meet(runs, k, row, j, iv_dx.first, std::min(iv_dx.second, -1LL));
            if (first_interval) same_cursor = j;
            first_interval = false;
          }
        }
        if (first == 0) {
          if (label >= label_limit) return false;
          first = static_cast<P>(label);
          t.parent.push_back(first);
          ++label;
        }
        run.label = first;
      }
    }
  return true;
}

// Copies n values without keeping the target in the caches where the processor can; the
// copies are ordered with later stores by StreamDone.
template <class T>
void StreamCopy(T* dst, const T* src, size_t n) {
  char* d = reinterpret_cast<char*>(dst);
  const char* s = reinterpret_cast<const char*>(src);
  size_t bytes = n * sizeof(T);
#ifdef __SSE2__
  const size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(d) % 16) % 16);
  std::memcpy(d, s, head);
  d += head;
  s += head;
  bytes -= head;
  for (; bytes >= 64; d += 64, s += 64, bytes -= 64)
    for (size_t k = 0; k < 64; k += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
  for (; bytes >= 16; d += 16, s += 16, bytes -= 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(d),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
#endif
  std::memcpy(d, s, bytes);
}

inline void StreamDone() {
#ifdef __SSE2__
  _mm_sfence();
#endif
}

// Fills [begin, end) with v, and may fill up to kFillAhead - 1 values past end: most runs are
// short, and a fixed first stretch keeps the loop's length predictable. The caller writes
// left to right, so each write covers what the one before it spilled.
constexpr size_t kFillAhead = 8;
template <class L>
void FillAhead(L* begin, L* end, L v) {
  for (size_t k = 0; k < kFillAhead; ++k) begin[k] = v;
  for (begin += kFillAhead; begin < end; begin += kFillAhead)
    for (size_t k = 0; k < kFillAhead; ++k) begin[k] = v;
}

// A record while it grows: the box as first and last positions.
template <class V>
struct Growing {
  size_t x0, x1, y0, y1, z0, z1, volume = 0;
  bool border;
  V value;
};

// Second pass: final labels from the numbered classes into the labelled image (0 between the
// runs of a foreground table), and the records grown run by run. Components numbered from the
// largest value of L on do not fit: their voxels become 0 and they get no record, and the call
// then throws with max_label unchanged, as a scan that fails at the first voxel of the first
// such component leaves it.
template <class L, class V, class Table>
void NumberRuns(LabeledImage3d<L, V>& out, const Image3d<V>& in, Table& t, bool gaps) {
  using P = typename Table::Label;
  const size_t count = static_cast<size_t>(NumberClasses(t.parent));
  const size_t limit = static_cast<size_t>(std::numeric_limits<L>::max());
  const Vector3d<size_t> size = in.GetSize();
  const size_t X = size.x;
  const V* iv = in.GetFirstVoxelAddr();
  L* lv = out.GetFirstVoxelAddr();
  const P* parent = t.parent.data();
  std::vector<Growing<V>> record(std::min(count, limit) + 1);
  // The first and last x on the border (none when the row has one voxel).
  const size_t none = std::numeric_limits<size_t>::max();
  const size_t left = X != 1 ? 0 : none, right = X != 1 ? X - 1 : none;
  // Rows are put together in a buffer with room for a short fill past the end. A large label
  // image is written once and not read back soon: it is streamed past the caches, which halves
  // the memory traffic.
  const bool stream = in.GetImageSize() * sizeof(L) >= (size_t(8) << 20);
  std::vector<L> line(X + kFillAhead);
  L* lrow = line.data();
  // An empty image has no row table, whatever its other sizes.
  for (size_t z = 0, r = 0; z < (X == 0 ? 0 : size.z); ++z)
    for (size_t y = 0; y < size.y; ++y, ++r) {
      const bool row_border = RowOnBorder(size, y, z);
      // Between the runs of a foreground table the row is 0: set first, and after each run its
      // spill is cleared again by a fixed stretch, so the gaps cost no loop of their own.
      if (gaps) std::fill(lrow, lrow + X, L(0));
      const typename Table::Row& runs = t.rows[r];
      for (size_t k = 0; k < runs.n; ++k) {
        const typename Table::Entry& run = runs.runs[k];
        const size_t x0 = run.x0, x1 = run.x1;
        const size_t final_label = static_cast<size_t>(parent[run.label]);
        const L l = final_label < limit ? static_cast<L>(final_label) : L(0);
        FillAhead(lrow + x0, lrow + x1 + 1, l);
        if (gaps)
          for (size_t i = 1; i <= kFillAhead; ++i) lrow[x1 + i] = L(0);
        if (l == 0) continue;
        Growing<V>& c = record[final_label];
        const bool border = row_border | (x0 == left) | (x1 == right);
        if (c.volume == 0) {
          // A foreground run of a binary image holds true: the input, long out of the caches
          // here, is not read again.
          const V value = gaps && std::is_same_v<V, bool> ? V(1) : iv[r * X + x0];
          c = Growing<V>{x0, x1, y, y, z, z, 0, border, value};
        } else {
          c.x0 = std::min(c.x0, x0);
          c.x1 = std::max(c.x1, x1);
          c.y0 = std::min(c.y0, y);
          c.y1 = std::max(c.y1, y);
          c.z1 = z;  // rows come in raster order
          c.border = c.border || border;
        }
        c.volume += x1 - x0 + 1;
      }
      if (stream)
        StreamCopy(lv + r * X, lrow, X);
      else
        std::memcpy(lv + r * X, lrow, X * sizeof(L));
    }
  if (stream) StreamDone();
  for (size_t l = 1; l < record.size(); ++l) {
    const Growing<V>& c = record[l];
    if (c.volume == 0) continue;  // the first number that does not fit
    out.components.emplace_hint(
        out.components.end(), static_cast<L>(l),
        ComponentInfo<L, V>(Box(c.x0, c.y0, c.z0, c.x1 - c.x0 + 1, c.y1 - c.y0 + 1,
                                c.z1 - c.z0 + 1),
                            c.volume, c.value, c.border));
  }
  if (count >= limit) throw InternalException(kTooManyRegions);
  out.max_label = static_cast<L>(count);
}

// Both passes with the narrowest position and label type the image allows. Returns false when
// the provisional labels reach label_limit.
template <class L, class V>
bool LabelImage(LabeledImage3d<L, V>& out, const Image3d<V>& in, const Neighbourhood& rnb,
                bool foreground_only, size_t label_limit) {
  const BackwardReach reach = Reach(rnb);
  auto run = [&](auto& table) {
    const bool ok = foreground_only ? FindRuns<true>(in, reach, label_limit, table)
                                    : FindRuns<false>(in, reach, label_limit, table);
    if (ok) NumberRuns(out, in, table, foreground_only);
    return ok;
  };
  // Each run takes at most one provisional label, and there are no more runs than voxels.
  if (in.GetImageSize() < std::numeric_limits<std::uint32_t>::max() &&
      in.GetSizeX() <= size_t(std::numeric_limits<std::uint16_t>::max()) + 1) {
    RunTable<std::uint32_t, std::uint16_t> table;
    return run(table);
  }
  RunTable<size_t, size_t> table;
  return run(table);
}

// The two passes take the input's offset, resolution and size (not its description) and drop
// the old records.
template <class L, class V>
void TakeGeometry(LabeledImage3d<L, V>& out, const Image3d<V>& in) {
  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  out.MakeRoom(in.GetSize());
  out.components.clear();
}

// Flood fills join x-neighbours and the off-row offsets of the neighbourhood; taken together
// with its opposites this is a symmetric connectivity, and a two-pass labelling under it
// numbers the components by their first voxel as a fill from every unlabelled voxel does, with
// the same records. Provisional labels may outnumber the components, so only the final
// numbers are bound by L.
template <class L, class V>
void FloodFillRegions(LabeledImage3d<L, V>& out, const Image3d<V>& in, const Neighbourhood& nb,
                      bool foreground_only) {
  const Neighbourhood sym = Symmetric(nb);
  out.CopyImageProperties(in);
  out.components.clear();
  Neighbourhood rnb;
  rnb.offset.emplace_back(-1, 0, 0);
  for (const Vector3d<int>& o : BackwardHalf(sym).offset)
    if (o.y != 0 || o.z != 0) rnb.offset.push_back(o);
  LabelImage(out, in, rnb, foreground_only, std::numeric_limits<size_t>::max());
}

}  // namespace

template <class L, class V>
L LabeledImage3d<L, V>::get_max_label() const {
  return max_label;
}

template <class L, class V>
size_t LabeledImage3d<L, V>::NumberOfComponents() const {
  return components.size();
}

template <class L, class V>
size_t LabeledImage3d<L, V>::FindAndSetMaxLabel() {
  max_label = components.empty() ? L(0) : components.rbegin()->first;
  return static_cast<size_t>(max_label);
}

template <class L, class V>
void LabeledImage3d<L, V>::SetDisplacement(const Vector3d<int>& d) {
  displacement = d;
}

template <class L, class V>
void LabeledImage3d<L, V>::CreateRegions(Image3d<V>& in, const Neighbourhood& nb) {
  TakeGeometry(*this, in);
  if (!LabelImage(*this, in, BackwardHalf(nb), false,
                  static_cast<size_t>(std::numeric_limits<L>::max())))
    throw InternalException(kTooManyRegions);
}

template <class L, class V>
void LabeledImage3d<L, V>::CreateRegionsOld(Image3d<V>& in, const Neighbourhood& nb) {
  TakeGeometry(*this, in);
  const Vector3d<size_t> size = in.GetSize();
  const size_t n = in.GetImageSize();
  const Neighbourhood rnb = BackwardHalf(nb);
  const V* iv = in.GetFirstVoxelAddr();
  L* lv = this->GetFirstVoxelAddr();

  // Per provisional label p: l2r[p] its class's representative; for a representative, members
  // lists its class and record covers the voxels labelled so far.
  std::vector<L> l2r;
  std::vector<std::vector<L>> members;
  std::vector<ComponentInfo<L, V>> record;
  L label = 0;
  auto keep_records = [&]() {
    for (size_t p = 0; p < l2r.size(); ++p)
      if (l2r[p] == static_cast<L>(p))
        components.emplace_hint(components.end(), static_cast<L>(p), record[p]);
  };

  Neighbourhood inside;
  std::vector<std::ptrdiff_t> offsets;
  std::vector<L> nbh_labels;
  for (size_t i = 0; i < n;) {
    size_t x = in.GetX(i), y = in.GetY(i), z = in.GetZ(i);
    const size_t run = std::min(GetNbh(in, x, y, z, rnb, inside), n - i);
    LinearOffsets(inside, size, offsets);
    for (const size_t end = i + run; i < end; ++i) {
      const V v = iv[i];
      nbh_labels.clear();
      for (const std::ptrdiff_t d : offsets) {
        const size_t j = static_cast<size_t>(static_cast<std::ptrdiff_t>(i) + d);
        if (iv[j] == v) nbh_labels.push_back(lv[j]);
      }
      const bool border = in.OnBorder(x, y, z);
      if (nbh_labels.empty()) {
        if (label >= std::numeric_limits<L>::max()) {
          keep_records();
          throw InternalException(kTooManyRegions);
        }
        lv[i] = label;
        l2r.push_back(label);
        members.emplace_back(1, label);
        record.emplace_back(Box(x, y, z, 1, 1, 1), 1, v, border);
        ++label;
      } else {
        const L vr1 = l2r[static_cast<size_t>(nbh_labels[0])];
        lv[i] = vr1;
        ComponentInfo<L, V>& c = record[static_cast<size_t>(vr1)];
        c.voi += Box(x, y, z, 1, 1, 1);
        ++c.volume;
        c.border = c.border || border;
        for (size_t k = 1; k < nbh_labels.size(); ++k) {
          const L vr2 = l2r[static_cast<size_t>(nbh_labels[k])];
          if (vr2 == vr1) continue;
          std::vector<L>& absorbed = members[static_cast<size_t>(vr2)];
          std::vector<L>& kept = members[static_cast<size_t>(vr1)];
          for (const L p : absorbed) l2r[static_cast<size_t>(p)] = vr1;
          kept.insert(kept.end(), absorbed.begin(), absorbed.end());
          std::vector<L>().swap(absorbed);
          c += record[static_cast<size_t>(vr2)];
        }
      }
      if (++x == size.x) {
        x = 0;
        if (++y == size.y) {
          y = 0;
          ++z;
        }
      }
    }
  }
  keep_records();
  RemapIntensities<L>(*this, l2r);
  max_label = components.empty() ? L(0) : components.rbegin()->first;
}

template <class L, class V>
void LabeledImage3d<L, V>::CreateRegionsFF(const Image3d<V>& in, const Neighbourhood& nb) {
  FloodFillRegions(*this, in, nb, false);
}

template <class L, class V>
void LabeledImage3d<L, V>::CreateForegroundRegionsFF(const Image3d<V>& in,
                                                     const Neighbourhood& nb) {
  FloodFillRegions(*this, in, nb, true);
}

namespace {

// Calls f(voxel pointer) for every voxel of the box, which lies inside the image.
template <class L, class F>
void ForEachInBox(Image3d<L>& img, const Box& box, F f) {
  if (box.Size() == 0) return;
  for (size_t z = 0; z < box.size.z; ++z)
    for (size_t y = 0; y < box.size.y; ++y) {
      L* row = img.GetVoxelAddr(box.offset.x, box.offset.y + y, box.offset.z + z);
      for (size_t x = 0; x < box.size.x; ++x) f(row[x]);
    }
}

}  // namespace

template <class L, class V>
void LabeledImage3d<L, V>::RemoveComponent(L label) {
  const auto it = components.find(label);
  if (it == components.end())
    throw InternalException("LabeledImage3d::RemoveComponent: No such label.");
  ForEachInBox(*this, BoxInImage(it->second.voi, this->GetSize()), [label](L& v) {
    if (v == label) v = 0;
  });
  components.erase(it);
  if (components.empty())
    max_label = 0;
  else if (label == max_label)
    max_label = components.rbegin()->first;
}

template <class L, class V>
void LabeledImage3d<L, V>::MergeComponents(L label1, L label2) {
  if (label1 == label2) return;
  const auto it1 = components.find(label1), it2 = components.find(label2);
  if (it1 == components.end() || it2 == components.end())
    throw InternalException("LabeledImage3d::MergeComponents: No such label.");
  const ComponentInfo<L, V> c2 = it2->second;
  ForEachInBox(*this, BoxInImage(c2.voi, this->GetSize()), [label1, label2](L& v) {
    if (v == label2) v = label1;
  });
  it1->second += c2;
  components.erase(it2);
}

template <class L, class V>
void LabeledImage3d<L, V>::GetComponentMask(L label, Image3d<bool>& mask) const {
  const auto it = components.find(label);
  if (it == components.end())
    throw InternalException("ormolib::LabeledImage3d - wrong component index");
  const Box box = BoxInImage(it->second.voi, this->GetSize());
  mask.SetResolution(this->GetResolution());
  mask.SetOffset(this->GetOffset() + PixelsToMicrons(box.offset, this->GetResolution()));
  mask.MakeRoom(box.size);
  mask.Clear();
  for (size_t z = 0; z < box.size.z; ++z)
    for (size_t y = 0; y < box.size.y; ++y) {
      const L* row = this->GetVoxelAddr(box.offset.x, box.offset.y + y, box.offset.z + z);
      for (size_t x = 0; x < box.size.x; ++x)
        if (row[x] == label) mask.SetVoxel(x, y, z, true);
    }
}

namespace {

// Checks a mask against the labelled image and finds where it lands: throws for a different
// resolution or a true voxel outside the image; returns the shift and whether any voxel is true.
template <class L>
bool PlaceMask(const Image3d<L>& img, const Image3d<bool>& mask, Vector3d<long long>& shift) {
  const Vector3d<float> a = img.GetResolution().GetRes(), b = mask.GetResolution().GetRes();
  if (a.x != b.x || a.y != b.y || a.z != b.z)  // NaN on either side differs too
    throw InternalException("ormolib::LabeledImage3d - different resolution");
  const Vector3d<int> d = MicronsToVoxels(mask.GetOffset() - img.GetOffset(), img.GetResolution());
  shift = Vector3d<long long>(d.x, d.y, d.z);
  bool any = false;
  for (size_t i = 0; i < mask.GetImageSize(); ++i) {
    if (!mask.GetVoxel(i)) continue;
    any = true;
    const Vector3d<size_t> p = mask.GetPos(i);
    const long long q[3] = {static_cast<long long>(p.x) + shift.x,
                            static_cast<long long>(p.y) + shift.y,
                            static_cast<long long>(p.z) + shift.z};
    for (int k = 0; k < 3; ++k)
      if (q[k] < 0 || static_cast<unsigned long long>(q[k]) >= img.GetSize()[k])
        throw InternalException("ormolib::LabeledImage3d - invalid position");
  }
  return any;
}

// Writes the true voxels of a placed mask as label and returns their record.
template <class L, class V>
ComponentInfo<L, V> WriteMask(Image3d<L>& img, const Image3d<bool>& mask,
                              const Vector3d<long long>& shift, L label) {
  ComponentInfo<L, V> c;
  for (size_t i = 0; i < mask.GetImageSize(); ++i) {
    if (!mask.GetVoxel(i)) continue;
    const Vector3d<size_t> m = mask.GetPos(i);
    const Vector3d<size_t> p(static_cast<size_t>(static_cast<long long>(m.x) + shift.x),
                             static_cast<size_t>(static_cast<long long>(m.y) + shift.y),
                             static_cast<size_t>(static_cast<long long>(m.z) + shift.z));
    img.SetVoxel(p, label);
    const Box one(p, Vector3d<size_t>(1, 1, 1));
    if (c.volume == 0)
      c.voi = one;
    else
      c.voi += one;
    ++c.volume;
  }
  // An all-false mask leaves an empty box at the origin, tested by its offset alone.
  c.border = img.OnBorder(c.voi.offset) || (c.volume > 0 && img.OnBorder(c.voi.LastPos()));
  c.value = std::numeric_limits<V>::max();
  return c;
}

}  // namespace

template <class L, class V>
L LabeledImage3d<L, V>::AddNewComponent(const Image3d<bool>& mask) {
  Vector3d<long long> shift;
  if (!PlaceMask(*this, mask, shift)) return 0;
  L base = max_label;
  if (!components.empty()) base = std::max(base, components.rbegin()->first);
  if (base == std::numeric_limits<L>::max())
    throw InternalException("LabeledImage3d::AddNewComponent: Too many regions.");
  const L label = static_cast<L>(base + 1);
  const ComponentInfo<L, V> c = WriteMask<L, V>(*this, mask, shift, label);
  max_label = label;
  components[label] = c;
  return label;
}

template <class L, class V>
void LabeledImage3d<L, V>::UpdateComponent(L label, const Image3d<bool>& mask) {
  Vector3d<long long> shift;
  PlaceMask(*this, mask, shift);
  components[label] = WriteMask<L, V>(*this, mask, shift, label);
}

#define ORMO_INSTANTIATE_LABELED_IMAGE_(L, V) template class LabeledImage3d<L, V>;
ORMO_LABELED_IMAGE_PAIRS(ORMO_INSTANTIATE_LABELED_IMAGE_)
#undef ORMO_INSTANTIATE_LABELED_IMAGE_

namespace detail {
void UsePortablePopCount(bool on) { portable_pop_count.store(on, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace ormo
