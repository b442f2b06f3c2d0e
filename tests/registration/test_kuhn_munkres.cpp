#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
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

TEST(KuhnMunkres, LinkAllInstances) {
  ormo_test::KeepAddresses(&KuhnMunkres<float>, &KuhnMunkres<double>);
}
