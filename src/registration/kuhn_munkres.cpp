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

// What is kept per column outside T between label changes: key, the column's least slack plus
// the deltas of the phase so far, valid up to a bounded error (NaN for T's columns, so no test
// holds there); best, the row attaining it; and near, all ones where another row of the tree may
// lie within reach of the least, so that best alone does not settle the column.
struct ColumnState {
  std::vector<double> key;
  std::vector<std::uint64_t> best, near;
};

// One row z of the tree against every column: its slack s = (l + right[t]) - row[t] in P, as
// everywhere, gives s + d against the key. A row more than reach below the key leaves every other
// row out of reach and becomes best; a row within reach marks the column near; a row further above
// changes nothing. With SSE2 several columns go at once, without branches.
template <class P>
void ScanRow(size_t n, size_t z, P l, const P* right, const P* row, double d, double reach,
             ColumnState& c) {
  double* key = c.key.data();
  std::uint64_t* best = c.best.data();
  std::uint64_t* near = c.near.data();
  size_t t = 0;
#if defined(__SSE2__)
  const __m128d dd = _mm_set1_pd(d), rr = _mm_set1_pd(reach);
  const __m128i zz = _mm_set1_epi64x(static_cast<long long>(z));
  // Two columns whose slacks plus d are sd.
  auto pair = [&](size_t at, __m128d sd) {
    const __m128d k = _mm_loadu_pd(key + at);
    const __m128i lower = _mm_castpd_si128(_mm_cmplt_pd(sd, _mm_sub_pd(k, rr)));
    const __m128i within = _mm_castpd_si128(_mm_cmple_pd(sd, _mm_add_pd(k, rr)));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(best + at));
    const __m128i nr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(near + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(best + at),
                     _mm_or_si128(_mm_and_si128(lower, zz), _mm_andnot_si128(lower, b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(near + at),
                     _mm_andnot_si128(lower, _mm_or_si128(nr, within)));
    _mm_storeu_pd(key + at, _mm_min_pd(sd, k));  // sd < k ? sd : k, so a NaN key stays
  };
  if constexpr (std::is_same<P, double>::value) {
    const __m128d ll = _mm_set1_pd(l);
    for (; t + 2 <= n; t += 2) {
      const __m128d s = _mm_sub_pd(_mm_add_pd(ll, _mm_loadu_pd(right + t)), _mm_loadu_pd(row + t));
      pair(t, _mm_add_pd(s, dd));
    }
  } else {
    const __m128 ll = _mm_set1_ps(l);
    for (; t + 4 <= n; t += 4) {
      const __m128 s = _mm_sub_ps(_mm_add_ps(ll, _mm_loadu_ps(right + t)), _mm_loadu_ps(row + t));
      pair(t, _mm_add_pd(_mm_cvtps_pd(s), dd));
      pair(t + 2, _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s)), dd));
    }
  }
#endif
  for (; t < n; ++t) {
    const double sd = double((l + right[t]) - row[t]) + d;
    const bool lower = sd < key[t] - reach, within = sd <= key[t] + reach;
    if (lower) best[t] = z;
    near[t] = lower ? 0 : near[t] | (within ? ~std::uint64_t(0) : 0);
    if (sd < key[t]) key[t] = sd;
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
// scanning the rows at every change. Every row of the tree moves by the same delta at a change,
// up to one rounding each, so a column's key (its least slack plus the deltas of the phase so
// far) stays valid between changes up to a bounded error, and a row further than a margin above
// a column's least slack can neither attain delta nor become tight there during the phase. A
// change evaluates exactly only the columns whose key lies within that error of the smallest
// key, from their best row alone where no other row is near, else from all rows of the tree.
// Before the accumulated error could reach the margin, every column is evaluated again.
template <class P>
class Solver {
 public:
  Solver(size_t n, const std::vector<P>& w)
      : n_(n), words_(Bits::Words(n)), w_(w.data()), left_(n), right_(n, P(0)),
        rowEdges_(n * words_, 0), columnEdges_(n * words_, 0), rowMate_(n, kNone),
        columnMate_(n, kNone), freeRows_(words_, 0), inS_(words_, 0), jDiffT_(words_, 0),
        inT_(n), columnMin_(n) {
    columns_.key.resize(n);
    columns_.best.resize(n);
    columns_.near.resize(n);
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
    }
    std::fill(columns_.key.begin(), columns_.key.end(), kInf);
    std::fill(columns_.near.begin(), columns_.near.end(), 0);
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
      columns_.key[y] = std::numeric_limits<double>::quiet_NaN();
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
    // Wide enough for 2^21 label changes in double and 2^10 in float before the columns are
    // evaluated again.
    constexpr double relative = std::is_same<P, float>::value ? 1.0 / 256 : 1.0 / (1 << 26);
    exact_ = !(scale_ < double(std::numeric_limits<P>::max()) / 64);
    margin_ = 8e-10 + relative * scale_;
    drift_ = 0;
  }

  // A bound on how far a key, less the deltas, can be from the exact least slack.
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

  // Column t exactly: its least slack, and into near the rows within the margin of it (or every
  // row of the tree when the slacks are too large for the error bounds), the only ones that can
  // attain delta or become tight there before the next evaluation. Its key, best row and near
  // mark follow.
  P Evaluate(size_t t, std::vector<size_t>& near) {
    near.clear();
    P least = std::numeric_limits<P>::max();
    if (!exact_ && columns_.near[t] == 0) {
      const size_t b = size_t(columns_.best[t]);
      least = Slack(b, t);
      near.push_back(b);
    } else {
      size_t b = S_.front();
      for (size_t s : S_) {
        const P v = Slack(s, t);
        if (v < least) {
          least = v;
          b = s;
        }
      }
      const double bound = double(least) + margin_;
      for (size_t s : S_)
        if (exact_ || double(Slack(s, t)) <= bound) near.push_back(s);
      columns_.best[t] = b;
      columns_.near[t] = near.size() > 1 ? ~std::uint64_t(0) : 0;
    }
    columnMin_[t] = least;
    columns_.key[t] = double(least) + deltaSum_;
    return least;
  }

  void ChangeLabels() {
    std::vector<size_t>& near = nearRows_;
    if (!exact_ && !(Error() < margin_ / 8)) {
      // Every column again from all rows of the tree, so the keys are exact once more.
      StartWindow();
      for (size_t z : pending_) Scan(z);
      pending_.clear();
      for (size_t t = 0; t < n_; ++t) {
        if (inT_[t]) continue;
        columns_.near[t] = ~std::uint64_t(0);
        Evaluate(t, near);
      }
    }
    for (size_t z : pending_) Scan(z);
    pending_.clear();
    // The columns whose least slack may be delta or within the tolerance of it.
    checked_.clear();
    if (exact_) {
      for (size_t t = 0; t < n_; ++t)
        if (!inT_[t]) checked_.push_back(t);
    } else {
      KeysNearSmallest(n_, columns_.key.data(), 2e-10 + 4 * Error(), checked_);
    }
    // |T| = |S| - 1 < n, so some column lies outside T.
    P delta = std::numeric_limits<P>::max();
    checkedRows_.clear();
    checkedStart_.clear();
    for (size_t t : checked_) {
      const P least = Evaluate(t, near);
      if (least < delta) delta = least;
      checkedStart_.push_back(checkedRows_.size());
      checkedRows_.insert(checkedRows_.end(), near.begin(), near.end());
    }
    checkedStart_.push_back(checkedRows_.size());
    attained_.clear();
    for (size_t c = 0; c < checked_.size(); ++c) {
      const size_t t = checked_[c];
      if (columnMin_[t] != delta) continue;
      for (size_t k = checkedStart_[c]; k < checkedStart_[c + 1]; ++k)
        if (Slack(checkedRows_[k], t) == delta) attained_.emplace_back(checkedRows_[k], t);
    }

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
    // Cells from the tree to the other columns gained it; only the checked columns' near rows
    // can have come within the tolerance. Their least slack, over those rows, is the column's.
    for (size_t c = 0; c < checked_.size(); ++c) {
      const size_t t = checked_[c];
      P least = std::numeric_limits<P>::max();
      for (size_t k = checkedStart_[c]; k < checkedStart_[c + 1]; ++k) {
        const size_t s = checkedRows_[k];
        const P v = Slack(s, t);
        if (v < least) least = v;
        if (TightAfterChange(v)) {
          AddEdge(s, t);
          JoinJ(t);
        }
      }
      columns_.key[t] = double(least) + deltaSum_;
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

  void Scan(size_t z) {
    ScanRow(n_, z, left_[z], right_.data(), w_ + z * n_, deltaSum_, margin_ + Error(), columns_);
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
      const size_t j = NextEdge(a, next.back());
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
  std::vector<size_t> S_, T_, pending_;  // pending: rows of S not yet scanned against the columns
  std::vector<char> inT_;
  ColumnState columns_;
  std::vector<P> columnMin_;  // exact, for the columns a change has just evaluated
  // A change's checked columns and, for each, its near rows from checkedStart_[c] on.
  std::vector<size_t> checked_, checkedRows_, checkedStart_, nearRows_;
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
