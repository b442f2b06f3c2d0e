#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "registration/kuhn_munkres.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::Registration;

namespace {

template <class P>
double Total(size_t n, const std::vector<P>& w, const std::vector<size_t>& a) {
  double t = 0;
  for (size_t i = 0; i < n; ++i) t += double(w[i * n + a[i]]);
  return t;
}

bool IsPermutation(size_t n, const std::vector<size_t>& a) {
  if (a.size() != n) return false;
  std::vector<size_t> s = a;
  std::sort(s.begin(), s.end());
  for (size_t i = 0; i < n; ++i)
    if (s[i] != i) return false;
  return true;
}

template <class P>
double BruteForceBest(size_t n, const std::vector<P>& w) {
  std::vector<size_t> perm(n);
  std::iota(perm.begin(), perm.end(), size_t(0));
  double best = -std::numeric_limits<double>::infinity();
  do {
    best = std::max(best, Total(n, w, perm));
  } while (std::next_permutation(perm.begin(), perm.end()));
  return best;
}

// The generator of the fixture script, cell by cell in row-major order.
std::vector<double> LcgWeights(size_t n, std::uint64_t seed, bool integer) {
  std::vector<double> w(n * n);
  std::uint64_t x = seed;
  for (double& v : w) {
    x = (1103515245 * x + 12345) % (std::uint64_t(1) << 31);
    v = integer ? double(x % 50) : double(x) / double(std::uint64_t(1) << 31) * 100.0;
  }
  return w;
}

// The method step by step with ordered sets and a scan of every row of the tree at each label
// change, as it was before the per-column bookkeeping: the fast solver must make the same
// choices, so it returns the same assignment, ties included, and fails the same way.
namespace reference {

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
class ReferenceSolver {
 public:
  ReferenceSolver(size_t n, const std::vector<P>& w) : n_(n), w_(w), left_(n), right_(n, P(0)), m_(n) {}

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

template <class P>
std::vector<size_t> Assign(size_t n, const std::vector<P>& w) {
  return ReferenceSolver<P>(n, w).Run();
}

}  // namespace reference

// The assignment as text, or the message thrown.
template <class P>
std::string Outcome(size_t n, const std::vector<P>& w, bool fast) {
  std::vector<size_t> a;
  try {
    if (fast)
      KuhnMunkres(n, w, a);
    else
      a = reference::Assign(n, w);
  } catch (const LibException& e) {
    return e.GetMessage();
  }
  std::string s;
  for (size_t c : a) s += std::to_string(c) + " ";
  return s;
}

}  // namespace

TEST(KuhnMunkres, TableCases) {
  struct Case {
    size_t n;
    std::vector<double> w;
    std::vector<size_t> expected;
  };
  const std::vector<Case> cases = {
      {0, {}, {}},
      {1, {-3.5}, {0}},
      {3, std::vector<double>(9, 2.0), {0, 1, 2}},  // all tight: the initial matching
      {2, {1, 2, 3, 4}, {1, 0}},                    // one label change of delta 1
      {2, {0, 1, 1, 0}, {1, 0}},
      {3, {3, 2, 0, 3, 0, 0, 0, 0, 1}, {1, 0, 2}},
      {3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2}},
      {3, {-1, -5, -9, -2, -1, -7, -4, -3, -1}, {0, 1, 2}},  // negated costs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "n = " << c.n << ", first weight " << (c.w.empty() ? 0.0 : c.w[0]));
    std::vector<size_t> a{7, 7, 7, 7};
    KuhnMunkres(c.n, c.w, a);
    EXPECT_EQ(a, c.expected);
    std::vector<float> wf(c.w.begin(), c.w.end());
    std::vector<size_t> af;
    KuhnMunkres(c.n, wf, af);
    EXPECT_EQ(af, c.expected);
  }
}

TEST(KuhnMunkres, RefusesBadSizesAndNonFiniteWeights) {
  const char* size_msg =
      "Kuhn-Munkres algorithm: The size of the weights matrix does not match parameter n.";
  const char* finite_msg = "Kuhn-Munkres algorithm: Weights must be finite.";
  std::vector<size_t> a{4, 5};
  ORMO_EXPECT_THROW_MSG(KuhnMunkres(2, std::vector<double>{1, 2, 3}, a), InternalException,
                        size_msg);
  ORMO_EXPECT_THROW_MSG(KuhnMunkres(0, std::vector<double>{1}, a), InternalException, size_msg);
  // n * n wraps to 0 in 64 bits: still a mismatch, not an empty problem.
  ORMO_EXPECT_THROW_MSG(KuhnMunkres(size_t(1) << 32, std::vector<double>{}, a), InternalException,
                        size_msg);
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    ORMO_EXPECT_THROW_MSG(KuhnMunkres(2, std::vector<double>{1, bad, 3, 4}, a), InternalException,
                          finite_msg);
    ORMO_EXPECT_THROW_MSG(KuhnMunkres(1, std::vector<float>{float(bad)}, a), InternalException,
                          finite_msg);
  }
  EXPECT_EQ(a, (std::vector<size_t>{4, 5}));
}

TEST(KuhnMunkres, TotalsEqualBruteForceOnRandomMatrices) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> real(-50, 50);
  std::uniform_int_distribution<int> small(0, 3);  // many ties
  for (size_t n = 1; n <= 7; ++n) {
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<double> w(n * n);
      for (double& v : w) v = trial % 2 ? real(rng) : double(small(rng));
      SCOPED_TRACE(testing::Message() << "n = " << n << ", trial " << trial);
      std::vector<size_t> a;
      KuhnMunkres(n, w, a);
      ASSERT_TRUE(IsPermutation(n, a));
      EXPECT_NEAR(Total(n, w, a), BruteForceBest(n, w), 1e-9);
      // Float weights whose differences are not representable exactly.
      std::vector<float> wf(w.size());
      for (size_t i = 0; i < w.size(); ++i) wf[i] = float(w[i] / 7.0);
      std::vector<size_t> af;
      KuhnMunkres(n, wf, af);
      ASSERT_TRUE(IsPermutation(n, af));
      EXPECT_NEAR(Total(n, wf, af), BruteForceBest(n, wf), 1e-4);
    }
  }
}

TEST(KuhnMunkres, TotalsEqualScipyUpToTwoHundred) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/assignment_scipy.txt");
  ASSERT_TRUE(file.good());
  size_t n, cases = 0;
  std::uint64_t seed;
  int integer;
  double total;
  while (file >> n >> seed >> integer >> total) {
    SCOPED_TRACE(testing::Message() << "n = " << n << ", seed " << seed);
    const std::vector<double> w = LcgWeights(n, seed, integer != 0);
    std::vector<size_t> a;
    KuhnMunkres(n, w, a);
    ASSERT_TRUE(IsPermutation(n, a));
    EXPECT_NEAR(Total(n, w, a), total, 1e-9 * total);
    ++cases;
  }
  EXPECT_EQ(cases, 10u);
}

// Ties decide among optimal assignments, and in float the label arithmetic rounds: weight kinds
// that make many equal slacks, slacks at the tolerance, huge, tiny and mixed scales, label sums
// that overflow and magnitudes about where the solver stops trusting its rounding bounds, double
// and float alike.
TEST(KuhnMunkres, SameAssignmentAsTheStepByStepMethod) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  const int kinds = 16;
  const double dmax = std::numeric_limits<double>::max();
  const float fmax = std::numeric_limits<float>::max();
  for (int trial = 0; trial < 9600; ++trial) {
    const size_t n = 1 + rng() % (trial < 8000 ? 10 : 60);
    const int kind = trial % kinds;
    std::vector<double> a(n), b(n);  // row and column parts of a sum
    for (size_t i = 0; i < n; ++i) {
      a[i] = double(rng() % 20) * 0.1;
      b[i] = double(rng() % 20) * 0.3;
    }
    const double share = std::vector<double>{40, 100, 127, 129, 200, 1000}[rng() % 6];
    std::vector<double> w(n * n);
    std::vector<float> wf(n * n);
    for (size_t k = 0; k < n * n; ++k) {
      const double u = unit(rng);
      const double sign = rng() % 2 ? 1 : -1;
      wf[k] = NAN;
      switch (kind) {
        case 0: w[k] = u * 100; break;
        case 1: w[k] = double(rng() % 4); break;                        // many ties
        case 2: w[k] = double(rng() % 50) * 0.1; break;                 // inexact decimals
        case 3: w[k] = std::floor(u * 10) / 3.0; break;
        case 4: w[k] = u * 1e12; break;
        case 5: w[k] = u * 1e-11; break;                                // below the tolerance
        case 6: w[k] = double((k / n) * (k % n) % 7); break;            // structured
        case 7: w[k] = -u * 1000 + (rng() % 3 == 0 ? 1e6 : 0); break;   // two scales
        case 8: w[k] = double(rng() % 3) * 1e-10; break;                // at the tolerance
        case 9:                                                         // label sums overflow
          w[k] = sign * 1e300;
          wf[k] = float(sign) * 3e38f;
          break;
        case 10: w[k] = 1e15 + double(rng() % 8) * 0.125; break;        // ulps of 0.125
        case 11:                                                        // mixed magnitudes
          w[k] = sign * std::pow(10.0, u * 600 - 300);
          wf[k] = float(sign * std::pow(10.0, u * 70 - 35));
          break;
        case 12: w[k] = double(rng() % 4) * 4.9e-324 * double(1 + rng() % 3); break;  // subnormal
        case 13: w[k] = (rng() % 3 ? 0.0 : -0.0) + (rng() % 4 ? 0.0 : 1e-10); break;
        case 14: w[k] = a[k / n] + b[k % n]; break;                     // every assignment optimal
        default:                                                        // near overflow
          w[k] = sign * u * (dmax / share);
          wf[k] = float(sign * u) * (fmax / float(share));
          break;
      }
      if (std::isnan(wf[k])) wf[k] = float(w[k] / 7.0);
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", kind " << kind << ", n = " << n);
    ASSERT_EQ(Outcome(n, w, true), Outcome(n, w, false));
    ASSERT_EQ(Outcome(n, wf, true), Outcome(n, wf, false));
  }
  // Larger random problems, where a phase grows trees of many rows.
  for (size_t n : {150, 200}) {
    std::vector<double> w(n * n), wi(n * n);
    for (size_t k = 0; k < n * n; ++k) {
      w[k] = unit(rng) * 100;
      wi[k] = double(rng() % 20);
    }
    const std::vector<float> wf(w.begin(), w.end());
    SCOPED_TRACE(testing::Message() << "n = " << n);
    EXPECT_EQ(Outcome(n, w, true), Outcome(n, w, false));
    EXPECT_EQ(Outcome(n, wi, true), Outcome(n, wi, false));
    EXPECT_EQ(Outcome(n, wf, true), Outcome(n, wf, false));
  }
}

// One phase of n - 1 label changes in float: the bound on the keys' rounding error reaches its
// margin after about 1800 of them, and every column outside T is evaluated again. Row 0 wants
// column 0 (weight 1) or column n - 1 (b), which the first matching leaves free, row k > 0
// column k - 1 (1) or column k (1 - e_k); all else is 0. With sum e_k < 1 every row takes one
// of its two cells, so two assignments compete: the identity, n - sum e_k, and row 0 on n - 1
// with the others shifted, n - 1 + b, which b = 1 - sum e_k - 1e-3 makes worse by 1e-3. The
// tree grows from row 1 one row a change while row 0's slack at column n - 1 stays 1e-3 above
// the chain's: a re-evaluation that moves the labels of the tree's rows too far ends on the
// shifted assignment.
TEST(KuhnMunkres, LongPhaseInFloatEvaluatesEveryColumnAgain) {
  const size_t n = 2000;
  std::vector<float> w(n * n, 0.0f);
  w[0] = 1;
  double sumE = 0;
  for (size_t k = 1; k < n; ++k) {
    w[k * n + k - 1] = 1;
    w[k * n + k] = float(1 - 2.5e-4 * (0.8 + 0.4 * double((k * 37) % 11) / 11));
    sumE += 1 - double(w[k * n + k]);
  }
  ASSERT_LT(sumE, 0.6);
  w[n - 1] = float(1 - sumE - 1e-3);
  std::vector<size_t> a;
  KuhnMunkres(n, w, a);
  ASSERT_TRUE(IsPermutation(n, a));
  std::vector<size_t> identity(n);
  std::iota(identity.begin(), identity.end(), size_t(0));
  EXPECT_EQ(a, identity);
  EXPECT_NEAR(Total(n, w, a), double(n) - sumE, 1e-9 * double(n));
}

TEST(KuhnMunkres, LinkAllInstances) {
  ormo_test::KeepAddresses(&KuhnMunkres<float>, &KuhnMunkres<double>);
}
