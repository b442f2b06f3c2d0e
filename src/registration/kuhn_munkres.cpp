#include "registration/kuhn_munkres.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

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

using Columns = std::set<size_t>;

// The tight cells under the current labels, per row.
class EqualityGraph {
 public:
  void Resize(size_t rows) { adjacency_.assign(rows, Columns()); }
  const Columns& Neighbours(size_t row) const { return adjacency_[row]; }
  void AddEdge(size_t row, size_t column) {
    adjacency_[row].insert(column);
    if (column > maxColumn_) maxColumn_ = column;
  }
  void RemoveEdge(size_t row, size_t column) { adjacency_[row].erase(column); }
  bool HasEdge(size_t row, size_t column) const { return adjacency_[row].count(column) != 0; }
  size_t MaxColumn() const { return maxColumn_; }

 private:
  std::vector<Columns> adjacency_;
  size_t maxColumn_ = 0;
};

// The current partial assignment.
class Matching {
 public:
  static size_t None() { return std::numeric_limits<size_t>::max(); }
  explicit Matching(size_t n) : rowMate_(n, None()), columnMate_(n, None()) {
    for (size_t i = 0; i < n; ++i) freeRows_.insert(freeRows_.end(), i);
  }
  bool Match(size_t row, size_t column) {
    if (rowMate_[row] != None() || columnMate_[column] != None()) return false;
    rowMate_[row] = column;
    columnMate_[column] = row;
    freeRows_.erase(row);
    return true;
  }
  void Unmatch(size_t row) {
    if (rowMate_[row] == None()) return;
    columnMate_[rowMate_[row]] = None();
    rowMate_[row] = None();
    freeRows_.insert(row);
  }
  size_t FirstFreeRow() const { return *freeRows_.begin(); }
  bool IsPerfect() const { return freeRows_.empty(); }
  size_t ColumnMate(size_t column) const { return columnMate_[column]; }
  const std::vector<size_t>& RowMates() const { return rowMate_; }

 private:
  std::vector<size_t> rowMate_, columnMate_;
  Columns freeRows_;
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

template <class P>
class Solver {
 public:
  Solver(size_t n, const std::vector<P>& w) : n_(n), w_(w), left_(n), right_(n, P(0)), m_(n) {}

  std::vector<size_t> Run() {
    for (size_t i = 0; i < n_; ++i) {
      P best = w_[i * n_];
      for (size_t j = 1; j < n_; ++j)
        if (w_[i * n_ + j] > best) best = w_[i * n_ + j];
      left_[i] = best;
    }
    graph_.Resize(n_);
    for (size_t i = 0; i < n_; ++i)
      for (size_t j = 0; j < n_; ++j)
        if (TightAtStart(Slack(i, j))) graph_.AddEdge(i, j);
    for (size_t i = 0; i < n_; ++i)
      for (size_t j : graph_.Neighbours(i))
        if (m_.Match(i, j)) break;
    while (!m_.IsPerfect()) Phase();
    return m_.RowMates();
  }

 private:
  P Slack(size_t i, size_t j) const { return (left_[i] + right_[j]) - w_[i * n_ + j]; }

  // Grows an alternating tree from the first free row until it reaches a free column, then flips
  // the path between them.
  void Phase() {
    const size_t x = m_.FirstFreeRow();
    Columns S{x}, T;
    Columns J = graph_.Neighbours(x);
    Columns JdiffT = J;
    size_t y;
    for (;;) {
      if (T == J) ChangeLabels(S, T, J, JdiffT);
      y = *JdiffT.begin();
      const size_t z = m_.ColumnMate(y);
      if (z == Matching::None()) break;
      S.insert(z);
      T.insert(y);
      JdiffT.erase(y);
    }
    ExpandMatching(x, y);
  }

  void ChangeLabels(const Columns& S, const Columns& T, Columns& J, Columns& JdiffT) {
    Columns Tc;
    for (size_t j = 0; j < n_; ++j)
      if (!T.count(j)) Tc.insert(Tc.end(), j);
    // |T| = |S| - 1 < n, so Tc is never empty and delta is finite.
    P delta = std::numeric_limits<P>::max();
    std::vector<std::pair<size_t, size_t>> attained;
    for (size_t s : S)
      for (size_t t : Tc) {
        const P slack = Slack(s, t);
        if (slack < delta) {
          delta = slack;
          attained.clear();
        }
        if (slack == delta) attained.emplace_back(s, t);
      }
    for (size_t s : S) left_[s] -= delta;
    for (size_t t : T) right_[t] += delta;
    for (size_t i = 0; i < n_; ++i) {
      if (S.count(i)) continue;
      for (size_t t : T)
        if (graph_.HasEdge(i, t) && !TightAfterChange(Slack(i, t))) graph_.RemoveEdge(i, t);
    }
    for (size_t s : S)
      for (size_t t : Tc)
        if (TightAfterChange(Slack(s, t))) {
          graph_.AddEdge(s, t);
          J.insert(t);
          JdiffT.insert(t);
        }
    // Rounding can leave every new slack just above the tolerance; the cells that attained delta
    // are tight in exact arithmetic, so they join the graph.
    if (JdiffT.empty()) {
      for (const auto& c : attained) {
        graph_.AddEdge(c.first, c.second);
        J.insert(c.second);
        JdiffT.insert(c.second);
      }
    }
    // Only weights so large that the label sums overflow get here; never read an empty set.
    if (JdiffT.empty()) throw InternalException(kLabelsFailed);
  }

  // Depth-first search from row x over matched columns to a row joined to the free column y,
  // then flips the matching along that path.
  void ExpandMatching(size_t x, size_t y) {
    std::vector<size_t> node{x};
    std::vector<Columns::const_iterator> last{graph_.Neighbours(x).begin()};
    std::vector<char> visited(graph_.MaxColumn() + 1, 0);
    for (;;) {
      const size_t a = node.back();
      if (graph_.HasEdge(a, y)) {
        node.push_back(y);
        break;
      }
      if (last.back() != graph_.Neighbours(a).end()) {
        const size_t j = *last.back()++;
        const size_t k = m_.ColumnMate(j);
        if (!visited[j] && k != Matching::None()) {
          visited[j] = 1;
          node.push_back(j);
          node.push_back(k);
          last.push_back(graph_.Neighbours(k).begin());
        }
      } else {
        if (node.size() < 3) throw InternalException(kExpandFailed);
        last.pop_back();
        node.pop_back();
        node.pop_back();
      }
    }
    while (node.size() >= 2) {
      const size_t b = node.back();
      node.pop_back();
      const size_t a = node.back();
      node.pop_back();
      m_.Unmatch(a);
      if (!m_.Match(a, b)) throw InternalException(kExpandFailed);
    }
  }

  size_t n_;
  const std::vector<P>& w_;
  std::vector<P> left_, right_;
  EqualityGraph graph_;
  Matching m_;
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
