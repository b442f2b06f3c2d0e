#include "registration/kuhn_munkres.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "exceptions.h"

namespace ormo::Registration {

namespace {

const char* const kBadSize =
    "Kuhn-Munkres algorithm: The size of the weights matrix does not match parameter n.";
const char* const kNotFinite = "Kuhn-Munkres algorithm: Weights must be finite.";
const char* const kLabelsFailed =
    "Kuhn-Munkres algorithm: Labels overflow for weights of this magnitude.";
const char* const kExpandFailed =
    "Kuhn-Munkres algorithm: Internal error in ExpandMatching method.";

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// A set of indices below a fixed bound as one bit each; the method always wants the smallest
// member, which is a scan of words.
class Bits {
 public:
  static size_t Words(size_t n) { return (n + 63) / 64; }
  static bool Test(const std::uint64_t* w, size_t i) { return (w[i >> 6] >> (i & 63)) & 1; }
  static void Set(std::uint64_t* w, size_t i) { w[i >> 6] |= std::uint64_t(1) << (i & 63); }
  static void Clear(std::uint64_t* w, size_t i) { w[i >> 6] &= ~(std::uint64_t(1) << (i & 63)); }
  // The smallest member not below i, or kNone.
  static size_t NextFrom(const std::uint64_t* w, size_t words, size_t i) {
    size_t k = i >> 6;
    if (k >= words) return kNone;
    std::uint64_t word = w[k] & (~std::uint64_t(0) << (i & 63));
    while (word == 0) {
      if (++k == words) return kNone;
      word = w[k];
    }
    return k * 64 + size_t(__builtin_ctzll(word));
  }
};

// Tightness tests in the precision of the weights: float slacks are compared with the tolerance
// widened (graph building) or rounded to float (after a label change).
template <class P>
bool TightAtStart(P slack) {
  return double(slack) < 1e-10;
}
template <class P>
bool TightAfterChange(P slack) {
  return slack <= P(1e-10);
}

// Per column a short list in one flat array with the same room for every list; the room doubles
// when one list outgrows it. Most lists hold one or two items.
template <class Item>
class ShortLists {
 public:
  explicit ShortLists(size_t lists) : room_(4), size_(lists, 0), items_(lists * room_) {}
  size_t Size(size_t t) const { return size_[t]; }
  Item* Begin(size_t t) { return items_.data() + t * room_; }
  Item* End(size_t t) { return Begin(t) + size_[t]; }
  void Clear(size_t t) { size_[t] = 0; }
  void Truncate(size_t t, size_t k) { size_[t] = k; }
  void Push(size_t t, const Item& v) {
    if (size_[t] == room_) Grow();
    items_[t * room_ + size_[t]++] = v;
  }

 private:
  void Grow() {
    std::vector<Item> wider(items_.size() * 2);
    for (size_t t = 0; t < size_.size(); ++t)
      std::copy(Begin(t), End(t), wider.begin() + std::ptrdiff_t(t * room_ * 2));
    items_.swap(wider);
    room_ *= 2;
  }

  size_t room_;
  std::vector<size_t> size_;
  std::vector<Item> items_;
};

// One row's slacks against every column: calls keep(t, slack) for the columns t where the slack
// lies within reach of the column's least slack, key[t] - d (never where the key is NaN). The
// slacks are formed exactly as elsewhere, (l + right[t]) - row[t] in P; with SSE2 several
// columns are formed and tested at once, and the rare ones that pass are handled one by one.
template <class P, class Keep>
void ScanRow(size_t n, P l, const P* right, const P* row, const double* key, double d,
             double reach, Keep keep) {
  size_t t = 0;
#if defined(__SSE2__)
  const __m128d dd = _mm_set1_pd(d), rr = _mm_set1_pd(reach);
  if constexpr (std::is_same<P, double>::value) {
    const __m128d ll = _mm_set1_pd(l);
    for (; t + 2 <= n; t += 2) {
      const __m128d s = _mm_sub_pd(_mm_add_pd(ll, _mm_loadu_pd(right + t)), _mm_loadu_pd(row + t));
      const __m128d bound = _mm_add_pd(_mm_sub_pd(_mm_loadu_pd(key + t), dd), rr);
      int bits = _mm_movemask_pd(_mm_cmple_pd(s, bound));
      if (bits == 0) continue;
      alignas(16) double v[2];
      _mm_store_pd(v, s);
      for (; bits; bits &= bits - 1) {
        const int k = __builtin_ctz(unsigned(bits));
        keep(t + size_t(k), v[k]);
      }
    }
  } else {
    const __m128 ll = _mm_set1_ps(l);
    for (; t + 4 <= n; t += 4) {
      const __m128 s = _mm_sub_ps(_mm_add_ps(ll, _mm_loadu_ps(right + t)), _mm_loadu_ps(row + t));
      const __m128d lo = _mm_cvtps_pd(s), hi = _mm_cvtps_pd(_mm_movehl_ps(s, s));
      const __m128d blo = _mm_add_pd(_mm_sub_pd(_mm_loadu_pd(key + t), dd), rr);
      const __m128d bhi = _mm_add_pd(_mm_sub_pd(_mm_loadu_pd(key + t + 2), dd), rr);
      int bits = _mm_movemask_pd(_mm_cmple_pd(lo, blo)) |
                 (_mm_movemask_pd(_mm_cmple_pd(hi, bhi)) << 2);
      if (bits == 0) continue;
      alignas(16) float v[4];
      _mm_store_ps(v, s);
      for (; bits; bits &= bits - 1) {
        const int k = __builtin_ctz(unsigned(bits));
        keep(t + size_t(k), v[k]);
      }
    }
  }
#endif
  for (; t < n; ++t) {
    const P s = (l + right[t]) - row[t];
    if (double(s) <= (key[t] - d) + reach) keep(t, s);
  }
}

// The columns whose key lies within width of the smallest key, NaN keys passed over, in one
// pass: a column is noted while it lies within width of the smallest key so far, and the notes
// are cut to the final smallest at the end.
inline void KeysNearSmallest(size_t n, const double* key, double width, std::vector<size_t>& out) {
  out.clear();
  double smallest = std::numeric_limits<double>::infinity();
  double limit = smallest;
  size_t t = 0;
  auto note = [&](size_t c) {
    if (!(key[c] <= limit)) return;
    out.push_back(c);
    if (key[c] < smallest) {
      smallest = key[c];
      limit = smallest + width;
    }
  };
#if defined(__SSE2__)
  for (; t + 2 <= n; t += 2) {
    if (_mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(key + t), _mm_set1_pd(limit))) == 0) continue;
    note(t);
    note(t + 1);
  }
#endif
  for (; t < n; ++t) note(t);
  size_t kept = 0;
  for (size_t c : out)
    if (key[c] <= limit) out[kept++] = c;
  out.resize(kept);
}

// The labelled Hungarian method with an equality graph, its tree grown from the first free row
// and taking the smallest joined column, and an augmenting path found by depth-first search over
// the whole graph. The choices, and so the assignment among several optimal ones, follow from
// those orders and from the exact slacks in P.
//
// The smallest slack between the tree's rows and the columns outside T is found without
// scanning the rows. Every row of the tree moves by the same delta at a change, up to one
// rounding each, so per column only the rows within a margin of the column's least slack are
// kept (a row further away can neither attain delta nor become tight there during the phase),
// and a key, the least slack plus the deltas of the phase so far, stays valid between changes up
// to a bounded rounding error. A change evaluates exactly only the columns whose key lies within
// that error of the smallest key. Before the accumulated error could reach the margin, every
// column is evaluated again from all rows of the tree.
template <class P>
class Solver {
 public:
  Solver(size_t n, const std::vector<P>& w)
      : n_(n), words_(Bits::Words(n)), w_(w.data()), left_(n), right_(n, P(0)),
        rowEdges_(n * words_, 0), columnEdges_(n * words_, 0), rowMate_(n, kNone),
        columnMate_(n, kNone), freeRows_(words_, 0), inS_(words_, 0), jDiffT_(words_, 0),
        inT_(n), key_(n), candidates_(n), columnMin_(n) {
    double largest = 0;
    for (size_t k = 0; k < n * n; ++k) largest = std::max(largest, std::fabs(double(w[k])));
    largestWeight_ = largest;
    for (size_t i = 0; i < n; ++i) Bits::Set(freeRows_.data(), i);
  }

  std::vector<size_t> Run() {
    for (size_t i = 0; i < n_; ++i) {
      const P* row = w_ + i * n_;
      P best = row[0];
      for (size_t j = 1; j < n_; ++j)
        if (row[j] > best) best = row[j];
      left_[i] = best;
    }
    for (size_t i = 0; i < n_; ++i)
      for (size_t j = 0; j < n_; ++j)
        if (TightAtStart(Slack(i, j))) AddEdge(i, j);
    for (size_t i = 0; i < n_; ++i)
      for (size_t j = NextEdge(i, 0); j != kNone; j = NextEdge(i, j + 1))
        if (Match(i, j)) break;
    for (size_t x = FirstFreeRow(); x != kNone; x = FirstFreeRow()) Phase(x);
    return rowMate_;
  }

 private:
  struct Candidate {
    size_t row;
    P slack;
  };
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  static constexpr double kRoundP = std::numeric_limits<P>::epsilon() / 2;
  static constexpr double kRoundD = std::numeric_limits<double>::epsilon() / 2;

  P Slack(size_t i, size_t j) const { return (left_[i] + right_[j]) - w_[i * n_ + j]; }

  std::uint64_t* RowBits(size_t i) { return rowEdges_.data() + i * words_; }
  std::uint64_t* ColumnBits(size_t j) { return columnEdges_.data() + j * words_; }
  bool HasEdge(size_t i, size_t j) const { return Bits::Test(rowEdges_.data() + i * words_, j); }
  size_t NextEdge(size_t i, size_t j) const {
    return Bits::NextFrom(rowEdges_.data() + i * words_, words_, j);
  }
  void AddEdge(size_t i, size_t j) {
    Bits::Set(RowBits(i), j);
    Bits::Set(ColumnBits(j), i);
  }
  void RemoveEdge(size_t i, size_t j) {
    Bits::Clear(RowBits(i), j);
    Bits::Clear(ColumnBits(j), i);
  }

  size_t FirstFreeRow() const { return Bits::NextFrom(freeRows_.data(), words_, 0); }
  bool Match(size_t row, size_t column) {
    if (rowMate_[row] != kNone || columnMate_[column] != kNone) return false;
    rowMate_[row] = column;
    columnMate_[column] = row;
    Bits::Clear(freeRows_.data(), row);
    return true;
  }
  void Unmatch(size_t row) {
    if (rowMate_[row] == kNone) return;
    columnMate_[rowMate_[row]] = kNone;
    rowMate_[row] = kNone;
    Bits::Set(freeRows_.data(), row);
  }

  void JoinJ(size_t t) {
    if (Bits::Test(jDiffT_.data(), t)) return;
    Bits::Set(jDiffT_.data(), t);
    ++jDiffTCount_;
  }

  // Grows an alternating tree from the free row x until it reaches a free column, then flips
  // the path between them.
  void Phase(size_t x) {
    std::fill(inS_.begin(), inS_.end(), 0);
    std::fill(inT_.begin(), inT_.end(), 0);
    S_.clear();
    T_.clear();
    pending_.clear();
    outsideEdges_.clear();
    std::copy(RowBits(x), RowBits(x) + words_, jDiffT_.begin());
    jDiffTCount_ = 0;
    for (std::uint64_t word : jDiffT_) jDiffTCount_ += size_t(__builtin_popcountll(word));
    double leftMax = 0, rightMax = 0;
    for (size_t i = 0; i < n_; ++i) {
      leftMax = std::max(leftMax, std::fabs(double(left_[i])));
      rightMax = std::max(rightMax, std::fabs(double(right_[i])));
      candidates_.Clear(i);
      key_[i] = kInf;
    }
    leftAbsMax_ = leftMax;
    rightAbsMax_ = rightMax;
    deltaSum_ = 0;
    StartWindow();
    AddRow(x);
    size_t y;
    for (;;) {
      if (jDiffTCount_ == 0) ChangeLabels();
      y = Bits::NextFrom(jDiffT_.data(), words_, 0);
      const size_t z = columnMate_[y];
      if (z == kNone) break;
      Bits::Clear(jDiffT_.data(), y);
      --jDiffTCount_;
      T_.push_back(y);
      inT_[y] = 1;
      ListOutsideEdges(y);
      key_[y] = std::numeric_limits<double>::quiet_NaN();
      candidates_.Clear(y);
      AddRow(z);
    }
    ExpandMatching(x, y);
  }

  // Edges only ever join T's columns from outside the tree when the column enters T: later edges
  // start at rows of the tree.
  void ListOutsideEdges(size_t t) {
    const std::uint64_t* column = ColumnBits(t);
    for (size_t k = 0; k < words_; ++k) {
      std::uint64_t word = column[k] & ~inS_[k];
      while (word) {
        outsideEdges_.emplace_back(k * 64 + size_t(__builtin_ctzll(word)), t);
        word &= word - 1;
      }
    }
  }

  // The margin for this stretch of the phase; the rounding error starts again from none.
  void StartWindow() {
    scale_ = largestWeight_ + leftAbsMax_ + rightAbsMax_;
    // Wide enough for 2^21 label changes in double and 2^10 in float before a rebuild.
    constexpr double relative = std::is_same<P, float>::value ? 1.0 / 256 : 1.0 / (1 << 26);
    exact_ = !(scale_ < double(std::numeric_limits<P>::max()) / 64);
    margin_ = 8e-10 + relative * scale_;
    drift_ = 0;
  }

  // A bound on how far a key, less the deltas, and a kept slack can be from the exact values.
  double Error() const {
    return drift_ + 32 * kRoundP * scale_ + 32 * kRoundD * (scale_ + std::fabs(deltaSum_));
  }

  // A row joins the tree; its slacks are only needed at the next label change, and labels do not
  // move before it, so they are taken then (a phase often ends before another change).
  void AddRow(size_t z) {
    Bits::Set(inS_.data(), z);
    S_.push_back(z);
    pending_.push_back(z);
  }

  void KeepSlacks(size_t z) {
    const P* row = w_ + z * n_;
    const P lz = left_[z];
    if (exact_) {
      for (size_t t = 0; t < n_; ++t)
        if (!inT_[t]) candidates_.Push(t, {z, (lz + right_[t]) - row[t]});
      return;
    }
    // key - d is a column's least slack within the error; a row more than the margin above it
    // is never needed there.
    const double d = deltaSum_, reach = margin_ + Error();
    ScanRow(n_, lz, right_.data(), row, key_.data(), d, reach, [&](size_t t, P s) {
      if (double(s) < (key_[t] - d) - reach) candidates_.Clear(t);
      candidates_.Push(t, {z, s});
      key_[t] = std::min(key_[t], double(s) + d);
    });
  }

  // The exact slacks of a column's kept rows, its exact least slack and its key; rows more than
  // the margin above the least are dropped.
  P Evaluate(size_t t) {
    Candidate* const first = candidates_.Begin(t);
    Candidate* const last = candidates_.End(t);
    P least = std::numeric_limits<P>::max();
    for (Candidate* k = first; k != last; ++k) {
      k->slack = Slack(k->row, t);
      if (k->slack < least) least = k->slack;
    }
    columnMin_[t] = least;
    key_[t] = double(least) + deltaSum_;
    if (!exact_) {
      const double bound = double(least) + margin_;
      Candidate* kept = first;
      for (Candidate* k = first; k != last; ++k)
        if (double(k->slack) <= bound) *kept++ = *k;
      candidates_.Truncate(t, size_t(kept - first));
    }
    return least;
  }

  // Every row of the tree against every column outside T, from scratch.
  void Rebuild() {
    for (size_t t = 0; t < n_; ++t) {
      if (inT_[t]) continue;
      candidates_.Clear(t);
      for (size_t s : S_) candidates_.Push(t, {s, P(0)});
      Evaluate(t);
    }
  }

  void ChangeLabels() {
    if (!exact_ && !(Error() < margin_ / 8)) {
      StartWindow();
      pending_.clear();
      Rebuild();
    }
    for (size_t z : pending_) KeepSlacks(z);
    pending_.clear();
    // The columns whose least slack may be delta or within the tolerance of it.
    checked_.clear();
    if (exact_) {
      for (size_t t = 0; t < n_; ++t)
        if (!inT_[t]) checked_.push_back(t);
    } else {
      KeysNearSmallest(n_, key_.data(), 2e-10 + 4 * Error(), checked_);
    }
    // |T| = |S| - 1 < n, so some column lies outside T.
    P delta = std::numeric_limits<P>::max();
    for (size_t t : checked_) {
      const P least = Evaluate(t);
      if (least < delta) delta = least;
    }
    attained_.clear();
    for (size_t t : checked_)
      if (columnMin_[t] == delta)
        for (const Candidate* k = candidates_.Begin(t); k != candidates_.End(t); ++k)
          if (k->slack == delta) attained_.emplace_back(k->row, t);

    double leftMax = 0, rightMax = 0;
    for (size_t s : S_) {
      left_[s] -= delta;
      leftMax = std::max(leftMax, std::fabs(double(left_[s])));
    }
    for (size_t t : T_) {
      right_[t] += delta;
      rightMax = std::max(rightMax, std::fabs(double(right_[t])));
    }
    leftAbsMax_ = std::max(leftAbsMax_, leftMax);
    rightAbsMax_ = std::max(rightAbsMax_, rightMax);
    scale_ = largestWeight_ + leftAbsMax_ + rightAbsMax_;
    deltaSum_ += double(delta);
    drift_ += 4 * kRoundP * scale_ + 4 * kRoundD * (scale_ + std::fabs(deltaSum_));

    // Edges from rows outside the tree into T lost delta of tightness. Rows that have joined the
    // tree since their edge was listed keep it for the rest of the phase.
    size_t kept = 0;
    for (const auto& e : outsideEdges_) {
      if (Bits::Test(inS_.data(), e.first)) continue;
      if (!HasEdge(e.first, e.second)) continue;
      if (TightAfterChange(Slack(e.first, e.second)))
        outsideEdges_[kept++] = e;
      else
        RemoveEdge(e.first, e.second);
    }
    outsideEdges_.resize(kept);
    // Cells from the tree to the other columns gained it; only the checked columns can have
    // come within the tolerance.
    for (size_t t : checked_) {
      Evaluate(t);
      for (const Candidate* k = candidates_.Begin(t); k != candidates_.End(t); ++k)
        if (TightAfterChange(k->slack)) {
          AddEdge(k->row, t);
          JoinJ(t);
        }
    }
    // Rounding can leave every new slack just above the tolerance; the cells that attained delta
    // are tight in exact arithmetic, so they join the graph.
    if (jDiffTCount_ == 0) {
      for (const auto& c : attained_) {
        AddEdge(c.first, c.second);
        JoinJ(c.second);
      }
    }
    // Only weights so large that the label sums overflow get here; never read an empty set.
    if (jDiffTCount_ == 0) throw InternalException(kLabelsFailed);
  }

  // Depth-first search from row x over matched columns to a row joined to the free column y,
  // then flips the matching along that path.
  void ExpandMatching(size_t x, size_t y) {
    std::vector<size_t> node{x};
    std::vector<size_t> next{0};  // per row on the path, the first column not yet tried
    std::vector<char> visited(n_, 0);
    for (;;) {
      const size_t a = node.back();
      if (HasEdge(a, y)) {
        node.push_back(y);
        break;
      }
      const size_t j = next.back() == kNone ? kNone : NextEdge(a, next.back());
      if (j != kNone) {
        next.back() = j + 1;
        const size_t k = columnMate_[j];
        if (!visited[j] && k != kNone) {
          visited[j] = 1;
          node.push_back(j);
          node.push_back(k);
          next.push_back(0);
        }
      } else {
        if (node.size() < 3) throw InternalException(kExpandFailed);
        next.pop_back();
        node.pop_back();
        node.pop_back();
      }
    }
    while (node.size() >= 2) {
      const size_t b = node.back();
      node.pop_back();
      const size_t a = node.back();
      node.pop_back();
      Unmatch(a);
      if (!Match(a, b)) throw InternalException(kExpandFailed);
    }
  }

  size_t n_, words_;
  const P* w_;
  double largestWeight_ = 0;
  std::vector<P> left_, right_;
  std::vector<std::uint64_t> rowEdges_, columnEdges_;  // the equality graph, by row and by column
  std::vector<size_t> rowMate_, columnMate_;
  std::vector<std::uint64_t> freeRows_;
  // The phase's tree: rows S, columns T, and the columns joined to it but not in T.
  std::vector<std::uint64_t> inS_, jDiffT_;
  size_t jDiffTCount_ = 0;
  std::vector<size_t> S_, T_, pending_;  // pending: rows of S whose slacks are not kept yet
  std::vector<char> inT_;
  std::vector<double> key_;  // per column outside T; NaN for the columns in T, so no test holds
  ShortLists<Candidate> candidates_;
  std::vector<P> columnMin_;
  std::vector<size_t> checked_;
  std::vector<std::pair<size_t, size_t>> outsideEdges_;  // from rows outside the tree into T
  std::vector<std::pair<size_t, size_t>> attained_;
  bool exact_ = false;
  double leftAbsMax_ = 0, rightAbsMax_ = 0;  // bounds on the labels' magnitudes in the phase
  double scale_ = 0, margin_ = 0, drift_ = 0, deltaSum_ = 0;
};

}  // namespace

template <class P>
void KuhnMunkres(size_t n, const std::vector<P>& weights, std::vector<size_t>& assignment) {
  // n * n may wrap in size_t; compare without forming it.
  const bool sizeOk = n == 0 ? weights.empty() : weights.size() % n == 0 && weights.size() / n == n;
  if (!sizeOk) throw InternalException(kBadSize);
  for (P v : weights)
    if (!std::isfinite(v)) throw InternalException(kNotFinite);
  if (n == 0) {
    assignment.clear();
    return;
  }
  assignment.resize(n);
  assignment = Solver<P>(n, weights).Run();
}

template void KuhnMunkres(size_t, const std::vector<float>&, std::vector<size_t>&);
template void KuhnMunkres(size_t, const std::vector<double>&, std::vector<size_t>&);

}  // namespace ormo::Registration
