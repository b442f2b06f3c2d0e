// The B-spline engine on raw float volumes: basis values, mirror folding, the prefilter, the
// matrix inversion, the transformation itself and its error report.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bspline_reference.h"
#include "geometry/bspline.h"
#include "kernel_test_util.h"
#include "test_util.h"

namespace {

using ormo::AffineTransformVolume;
using Matrix = double[4][4];

// Read during static initialisation of this program, after the library's own globals are built
// and before any test can have reported.
const bool kFlagAtLoad = ormo::affineErrorFlag;
const std::string kMessageAtLoad = ormo::affineErrorMessage;

TEST(BsplineLoad, ErrorReportIsEmptyAndClearAtLoad) {
  EXPECT_FALSE(kFlagAtLoad);
  EXPECT_EQ(kMessageAtLoad, "");
}

TEST(BsplineLink, EveryRoutineIsExported) {
  const void* routines[] = {
      reinterpret_cast<const void*>(&ormo::AffineTransformVolume),
      reinterpret_cast<const void*>(&ormo::AffineTransformRows),
      reinterpret_cast<const void*>(&ormo::directBsplineMirror),
      reinterpret_cast<const void*>(&ormo::backwardTransformation),
      reinterpret_cast<const void*>(&ormo::gaussInversion),
      reinterpret_cast<const void*>(&ormo::bsplineWeight1),
      reinterpret_cast<const void*>(&ormo::bsplineWeight2),
      reinterpret_cast<const void*>(&ormo::bsplineWeight3),
      reinterpret_cast<const void*>(&ormo::bsplineWeight4),
      reinterpret_cast<const void*>(&ormo::bsplineWeight5),
      reinterpret_cast<const void*>(&ormo::bsplineWeight6),
      reinterpret_cast<const void*>(&ormo::bsplineWeight7),
      reinterpret_cast<const void*>(&ormo::foldIndex),
      reinterpret_cast<const void*>(&ormo::filterLine),
      reinterpret_cast<const void*>(&ormo::readLineX),
      reinterpret_cast<const void*>(&ormo::readLineY),
      reinterpret_cast<const void*>(&ormo::readLineZ),
      reinterpret_cast<const void*>(&ormo::writeLineX),
      reinterpret_cast<const void*>(&ormo::writeLineY),
      reinterpret_cast<const void*>(&ormo::writeLineZ),
      reinterpret_cast<const void*>(&ormo::readRowX),
      reinterpret_cast<const void*>(&ormo::writeRowX),
      reinterpret_cast<const void*>(&ormo::reportAffineError),
  };
  for (const void* r : routines) EXPECT_NE(r, nullptr);
}

// ---- basis values ----------------------------------------------------------------------------

// beta^n(u) from its definition as a sum of truncated powers (in long double: the terms cancel).
double BetaByDefinition(int n, double u) {
  long double sum = 0.0L, binom = 1.0L, factorial = 1.0L;
  for (int i = 2; i <= n; ++i) factorial *= i;
  for (int m = 0; m <= n + 1; ++m) {
    const long double v = u + (n + 1) / 2.0L - m;
    if (v > 0) sum += (m % 2 ? -1.0L : 1.0L) * binom * std::pow(v, n);
    binom = binom * (n + 1 - m) / (m + 1);
  }
  return static_cast<double>(sum / factorial);
}

using reference::kWeights;

TEST(BsplineWeight, MatchesDefinitionOnEveryPieceAndBoundary) {
  for (int n = 1; n <= 7; ++n) {
    // Steps of 1/8 hit every integer and half-integer piece boundary; 0.37 lands inside pieces.
    for (int i = -40; i <= 40; ++i) {
      for (double x : {i / 8.0, i / 8.0 + 0.037}) {
        for (std::int64_t k : {-3, 0, 2}) {
          const double u = std::fabs(x - static_cast<double>(k));
          EXPECT_NEAR(kWeights[n](k, x), BetaByDefinition(n, u), 1e-12)
              << "degree " << n << " k " << k << " x " << x;
        }
      }
    }
  }
}

TEST(BsplineWeight, EqualsThePieceByPieceReferenceBitForBit) {
  // Every 1/64 step (all piece boundaries) with its neighbouring doubles, random positions, and
  // values beyond the support or not numbers at all.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> position(-6.0, 6.0);
  std::vector<double> xs = {1e300, -1e300, std::numeric_limits<double>::infinity(), std::nan("")};
  for (int i = -400; i <= 400; ++i) {
    const double x = i / 64.0;
    xs.insert(xs.end(), {std::nextafter(x, -10.0), x, std::nextafter(x, 10.0)});
  }
  for (int i = 0; i < 20000; ++i) xs.push_back(position(rng));
  auto bits = [](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
  };
  for (int n = 1; n <= 7; ++n)
    for (std::int64_t k : {-2, 0, 3})
      for (double x : xs) {
        const double got = kWeights[n](k, x), want = reference::kReferenceWeights[n](k, x);
        const bool bothNaN = std::isnan(got) && std::isnan(want);
        ASSERT_TRUE(bothNaN || bits(got) == bits(want))
            << "degree " << n << " k " << k << " x " << x << ": " << got << " against " << want;
      }
}

TEST(BsplineWeight, TapsOfAnyPositionSumToOne) {
  for (int n = 1; n <= 7; ++n) {
    for (double s : {-0.5, -0.2, 0.0, 0.49, 0.5, 3.75, 10.999}) {
      double sum = 0.0;
      for (std::int64_t k = static_cast<std::int64_t>(std::floor(s)) - 5; k <= s + 5; ++k)
        sum += kWeights[n](k, s);
      EXPECT_NEAR(sum, 1.0, 1e-13) << "degree " << n << " s " << s;
    }
  }
}

// ---- mirror folding --------------------------------------------------------------------------

TEST(BsplineFold, Examples) {
  struct Case {
    std::int64_t k, n, expected;
  };
  const Case cases[] = {
      {-1, 5, 1}, {5, 5, 3},  {8, 5, 0}, {9, 5, 1},  {12, 5, 4},
      {0, 1, 0},  {-7, 1, 0}, {9, 1, 0}, {3, 5, 3},  {-4, 5, 4},
      {-5, 5, 3}, {2, 2, 0},  {3, 2, 1}, {-3, 2, 1}, {(std::int64_t{1} << 40) + 1, 3, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(ormo::foldIndex(c.k, c.n), c.expected) << "k " << c.k << " n " << c.n;
}

TEST(BsplineFold, WalksTheMirroredSequenceBothWays) {
  for (std::int64_t n = 2; n <= 6; ++n) {
    // 0, 1, ..., n-1, n-2, ..., 1, 0, 1, ... built step by step, and the same for negative k.
    std::int64_t v = 0, dir = 1;
    for (std::int64_t k = 0; k < 40; ++k) {
      EXPECT_EQ(ormo::foldIndex(k, n), v) << "k " << k << " n " << n;
      EXPECT_EQ(ormo::foldIndex(-k, n), v) << "k " << -k << " n " << n;
      if (v + dir < 0 || v + dir > n - 1) dir = -dir;
      v += dir;
    }
  }
}

// ---- prefilter -------------------------------------------------------------------------------

struct Poles {
  std::vector<double> z;
  double lambda;
};

Poles PolesOf(int degree) {
  Poles p;
  switch (degree) {
    case 2:
      p.z = {std::sqrt(8.0) - 3.0};
      break;
    case 3:
      p.z = {std::sqrt(3.0) - 2.0};
      break;
    case 4:
      p.z = {-0.3613412259002118, -0.013725429297341663};
      break;
    case 5:
      p.z = {-0.43057534709997825, -0.04309628820326328};
      break;
    case 6:
      p.z = {-0.48829458930304476, -0.08167927107623751, -0.0014141518083258177};
      break;
    case 7:
      p.z = {-0.5352804307964382, -0.12255461519232669, -0.009148694809608277};
      break;
  }
  p.lambda = 1.0;
  for (double z : p.z) p.lambda *= (1 - z) * (1 - z);
  return p;
}

TEST(BsplineFilterLine, CubicOfLengthTwoMatchesClosedForm) {
  // Mirroring a line of two samples gives the period (s0, s1); the cubic coefficients solving
  // (c1 + 4 c0 + c1) / 6 = s0 and (c0 + 4 c1 + c0) / 6 = s1 are 2 s0 - s1 and 2 s1 - s0.
  const Poles p = PolesOf(3);
  const double s[2] = {10.0, 4.0};
  double c[2];
  ormo::filterLine(s, c, 2, p.lambda, p.z.data(), 1);
  EXPECT_NEAR(c[0], 16.0, 1e-5);
  EXPECT_NEAR(c[1], -2.0, 1e-5);
}

TEST(BsplineFilterLine, CoefficientsInterpolateTheSamples) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(0.0, 255.0);
  for (int degree = 2; degree <= 7; ++degree) {
    const Poles p = PolesOf(degree);
    // Lengths below the horizon make the initial sum wrap through several periods.
    for (std::int64_t n : {2, 3, 4, 7, 30}) {
      std::vector<double> s(n), c(n);
      for (double& v : s) v = value(rng);
      std::vector<double> inPlace = s;
      ormo::filterLine(s.data(), c.data(), n, p.lambda, p.z.data(), static_cast<int>(p.z.size()));
      ormo::filterLine(inPlace.data(), inPlace.data(), n, p.lambda, p.z.data(),
                       static_cast<int>(p.z.size()));
      for (std::int64_t j = 0; j < n; ++j) {
        EXPECT_EQ(inPlace[j], c[j]);
        double sum = 0.0;
        for (std::int64_t k = j - 4; k <= j + 4; ++k)
          sum += c[ormo::foldIndex(k, n)] * BetaByDefinition(degree, std::fabs(double(j - k)));
        EXPECT_NEAR(sum, s[j], 1e-4) << "degree " << degree << " n " << n << " j " << j;
      }
    }
  }
}

TEST(BsplineFilterLine, EqualsTheLineByLineReferenceBitForBit) {
  // Lengths below and above every horizon, into another line and in place.
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> value(-300.0, 300.0);
  for (int degree = 2; degree <= 7; ++degree) {
    const reference::PoleSet p = reference::PolesOf(degree);
    for (std::int64_t n = 1; n <= 60; n += n < 12 ? 1 : 7) {
      std::vector<double> s(n), c(n);
      for (double& v : s) v = value(rng);
      std::vector<double> expected = s, inPlace = s;
      reference::FilterLine(expected.data(), n, p.lambda, p.z, p.count);
      ormo::filterLine(s.data(), c.data(), n, p.lambda, p.z, p.count);
      ormo::filterLine(inPlace.data(), inPlace.data(), n, p.lambda, p.z, p.count);
      EXPECT_EQ(std::memcmp(c.data(), expected.data(), n * sizeof(double)), 0)
          << "degree " << degree << " n " << n;
      EXPECT_EQ(std::memcmp(inPlace.data(), expected.data(), n * sizeof(double)), 0)
          << "degree " << degree << " n " << n;
    }
  }
}

TEST(BsplineFilterLine, ConstantLineKeepsItsValue) {
  for (int degree = 2; degree <= 7; ++degree) {
    const Poles p = PolesOf(degree);
    std::vector<double> c(9, 42.0);
    ormo::filterLine(c.data(), c.data(), 9, p.lambda, p.z.data(), static_cast<int>(p.z.size()));
    for (double v : c) EXPECT_NEAR(v, 42.0, 1e-4) << "degree " << degree;
  }
}

// ---- inversion -------------------------------------------------------------------------------

TEST(BsplineInversion, InvertsWithRowAndColumnExchanges) {
  const double matrices[][9] = {
      {2, 0, 0, 0, 3, 0, 0, 0, 0.5},       // diagonal
      {0, 1, 0, 0, 0, 1, 1, 0, 0},         // permutation: every pivot off the diagonal
      {0, 0, 2, 1e-3, 5, 0, 4, -1, 0.25},  // zero leading entry
      {0.8, -0.6, 0.1, 0.6, 0.8, 0.2, 0, -0.3, 1.5},
  };
  for (const auto& m : matrices) {
    double a[9], b[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(m, m + 9, a);
    ASSERT_EQ(ormo::gaussInversion(a, b), 0);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double ab = 0.0, bb = 0.0;
        for (int i = 0; i < 3; ++i) {
          ab += m[3 * r + i] * a[3 * i + c];
          bb += m[3 * r + i] * b[3 * i + c];
        }
        EXPECT_NEAR(ab, r == c ? 1.0 : 0.0, 1e-12);
        EXPECT_NEAR(bb, r == c ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(BsplineInversion, BackwardTranslationUndoesTheForwardOne) {
  const double trsf[12] = {1.5, -2.0, 0.25, 0.9, 0.1, 0.0, -0.2, 1.1, 0.3, 0.0, 0.4, 2.0};
  double inv[12];
  ASSERT_EQ(ormo::backwardTransformation(trsf, inv), 0);
  // A (B s + t') + t = s for any s; at s = 0 that is A t' + t = 0.
  for (int r = 0; r < 3; ++r) {
    double v = trsf[r];
    for (int c = 0; c < 3; ++c) v += trsf[3 + 3 * r + c] * inv[c];
    EXPECT_NEAR(v, 0.0, 1e-12);
  }
}

TEST(BsplineInversion, SingularAndNaNMatricesAreReported) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double matrices[][9] = {
      {1, 0, 0, 0, 1, 0, 0, 0, 0},  // zero row
      {1, 2, 3, 2, 4, 6, 0, 0, 1},  // two dependent rows
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 0, 0, 0, 1e-200, 0, 0, 0, 1},               // the pivot's square underflows
      {nan, nan, nan, nan, nan, nan, nan, nan, nan},  // no pivot can be chosen at all
  };
  for (const auto& m : matrices) {
    double a[9], b[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(m, m + 9, a);
    ormo::affineErrorFlag = false;
    EXPECT_EQ(ormo::gaussInversion(a, b), 1);
    EXPECT_TRUE(ormo::affineErrorFlag);
    EXPECT_EQ(ormo::affineErrorMessage, "ERROR - Singular matrix in Gauss inversion");

    double trsf[12] = {0, 0, 0}, inv[12];
    std::copy(m, m + 9, trsf + 3);
    EXPECT_EQ(ormo::backwardTransformation(trsf, inv), 1);
    EXPECT_EQ(ormo::affineErrorMessage, "ERROR - Non reversible transformation");
  }
}

// ---- the transformation ----------------------------------------------------------------------

struct Volume {
  std::int64_t sx, sy, sz;
  std::vector<float> v;
  Volume(std::int64_t x, std::int64_t y, std::int64_t z, float fill = 0.0f)
      : sx(x), sy(y), sz(z), v(static_cast<size_t>(x * y * z), fill) {}
  float& at(std::int64_t x, std::int64_t y, std::int64_t z) { return v[x + sx * (y + sy * z)]; }
};

Volume RandomVolume(std::int64_t x, std::int64_t y, std::int64_t z, unsigned seed) {
  Volume vol(x, y, z);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, 255);
  for (float& f : vol.v) f = static_cast<float>(value(rng));
  return vol;
}

void SetIdentity(Matrix m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// Rotation by angle (radians) about z.
void SetRotationZ(Matrix m, double angle) {
  SetIdentity(m);
  m[0][0] = std::cos(angle);
  m[0][1] = -std::sin(angle);
  m[1][0] = std::sin(angle);
  m[1][1] = std::cos(angle);
}

Volume Transform(const Volume& in, const Matrix m, double ox, double oy, double oz, int degree,
                 float background, int* result = nullptr) {
  Volume out(in.sx, in.sy, in.sz, -12345.0f);
  const int r = AffineTransformVolume(m, ox, oy, oz, in.v.data(), out.v.data(), in.sx, in.sy, in.sz,
                                      degree, background);
  if (result)
    *result = r;
  else
    EXPECT_EQ(r, 0);
  return out;
}

// The rows form on a copy of in: the rows it stores, in the order it stores them, and what it
// leaves in the samples.
struct StoredRows {
  std::vector<std::int64_t> order;
  std::vector<float> values;
  std::vector<float> samples;
  int result;
};

StoredRows TransformRows(const Volume& in, const Matrix m, double ox, double oy, double oz,
                         int degree, float background) {
  StoredRows s;
  s.samples = in.v;
  struct Context {
    StoredRows* rows;
    std::int64_t sx;
  } context{&s, in.sx};
  auto store = [](void* c, std::int64_t r, const float* values) {
    const Context& t = *static_cast<Context*>(c);
    t.rows->order.push_back(r);
    t.rows->values.insert(t.rows->values.end(), values, values + t.sx);
  };
  s.result = ormo::AffineTransformRows(m, ox, oy, oz, s.samples.data(), in.sx, in.sy, in.sz, degree,
                                       background, store, &context);
  return s;
}

TEST(BsplineTransform, IdentityReturnsTheInput) {
  const Volume in = RandomVolume(6, 7, 5, 1);
  Matrix m;
  SetIdentity(m);
  for (int degree = 0; degree <= 7; ++degree) {
    const Volume out = Transform(in, m, 2.0, 3.0, 1.0, degree, -1.0f);
    for (size_t i = 0; i < in.v.size(); ++i) {
      if (degree <= 1)
        EXPECT_EQ(out.v[i], in.v[i]) << "degree " << degree << " voxel " << i;
      else
        EXPECT_NEAR(out.v[i], in.v[i], 1e-3) << "degree " << degree << " voxel " << i;
    }
  }
}

TEST(BsplineTransform, WholeVoxelShiftWithNearestNeighbour) {
  const Volume in = RandomVolume(5, 3, 2, 2);
  Matrix m;
  SetIdentity(m);
  m[0][3] = 1.0;
  Volume out = Transform(in, m, 0, 0, 0, 0, -1.0f);
  Volume src = in;
  for (std::int64_t z = 0; z < 2; ++z)
    for (std::int64_t y = 0; y < 3; ++y) {
      EXPECT_EQ(out.at(0, y, z), -1.0f);
      for (std::int64_t x = 1; x < 5; ++x) EXPECT_EQ(out.at(x, y, z), src.at(x - 1, y, z));
    }
}

TEST(BsplineTransform, HalfVoxelShiftsWithLinearInterpolation) {
  Volume in = RandomVolume(6, 2, 2, 3);
  Matrix m;
  SetIdentity(m);
  m[0][3] = 0.5;
  Volume out = Transform(in, m, 0, 0, 0, 1, -1.0f);
  for (std::int64_t z = 0; z < 2; ++z)
    for (std::int64_t y = 0; y < 2; ++y) {
      // The tap at -1 folds to 1.
      EXPECT_FLOAT_EQ(out.at(0, y, z), 0.5f * in.at(1, y, z) + 0.5f * in.at(0, y, z));
      for (std::int64_t x = 1; x < 6; ++x)
        EXPECT_FLOAT_EQ(out.at(x, y, z), 0.5f * (in.at(x - 1, y, z) + in.at(x, y, z)));
    }
  m[0][3] = -0.5;
  out = Transform(in, m, 0, 0, 0, 1, -1.0f);
  for (std::int64_t z = 0; z < 2; ++z)
    for (std::int64_t y = 0; y < 2; ++y) {
      for (std::int64_t x = 0; x < 5; ++x)
        EXPECT_FLOAT_EQ(out.at(x, y, z), 0.5f * (in.at(x, y, z) + in.at(x + 1, y, z)));
      EXPECT_EQ(out.at(5, y, z), -1.0f);  // its rounded source position is sizeX
    }
}

TEST(BsplineTransform, ConstantVolumeStaysConstantForEveryDegree) {
  // Flat volumes and axes of length 1 included: those axes are not prefiltered, so a gain
  // applied to them would show.
  const std::int64_t shapes[][3] = {{9, 8, 6}, {9, 8, 1}, {9, 1, 6}, {1, 8, 6}, {2, 3, 2}};
  for (const auto& s : shapes) {
    Matrix m;
    SetRotationZ(m, 0.4);
    if (s[2] > 1) {
      m[0][2] = 0.1;
      m[2][3] = 0.2;
    }
    const Volume in(s[0], s[1], s[2], 100.0f);
    for (int degree = 0; degree <= 7; ++degree) {
      const Volume out =
          Transform(in, m, (s[0] - 1) / 2.0, (s[1] - 1) / 2.0, (s[2] - 1) / 2.0, degree, -1.0f);
      int inside = 0;
      for (float v : out.v) {
        if (v == -1.0f) continue;
        ++inside;
        EXPECT_NEAR(v, 100.0f, 2e-3)
            << "degree " << degree << " shape " << s[0] << "x" << s[1] << "x" << s[2];
      }
      EXPECT_GT(inside, 0);
    }
  }
}

TEST(BsplineTransform, FlatVolumeIsNotInterpolatedAlongZ) {
  // A flat volume transformed in plane equals the middle slice of a stack of three copies of it,
  // whose z lines are constant; moving the flat volume by less than half a voxel along z changes
  // nothing, by more leaves only background.
  const Volume flat = RandomVolume(9, 7, 1, 4);
  Volume stack(9, 7, 3);
  for (std::int64_t z = 0; z < 3; ++z)
    for (std::int64_t i = 0; i < 63; ++i) stack.v[i + 63 * z] = flat.v[i];
  Matrix m;
  SetRotationZ(m, 0.3);
  for (int degree = 1; degree <= 7; ++degree) {
    const Volume a = Transform(flat, m, 4.0, 3.0, 0.0, degree, -1.0f);
    Volume b = Transform(stack, m, 4.0, 3.0, 1.0, degree, -1.0f);
    for (std::int64_t i = 0; i < 63; ++i)
      EXPECT_NEAR(a.v[i], b.v[i + 63], 1e-3) << "degree " << degree << " voxel " << i;
    m[2][3] = 0.45;
    const Volume near = Transform(flat, m, 4.0, 3.0, 0.0, degree, -1.0f);
    EXPECT_EQ(near.v, a.v) << "degree " << degree;
    m[2][3] = 0.55;
    const Volume away = Transform(flat, m, 4.0, 3.0, 0.0, degree, -1.0f);
    EXPECT_EQ(away.v, std::vector<float>(63, -1.0f)) << "degree " << degree;
    m[2][3] = 0.0;
  }
}

TEST(BsplineTransform, RefusalsLeaveOutputUntouched) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int row3[4];  // row 3 as integers; 99 stands for NaN
    double zScale;
    int degree;
    const char* message;
  };
  const Case cases[] = {
      {"row 3 scaled", {0, 0, 0, 2}, 1.0, 1, "ERROR - Non-homogeneous transformation"},
      {"NaN in row 3", {0, 99, 0, 1}, 1.0, 1, "ERROR - Non-homogeneous transformation"},
      {"checked before inversion and degree",
       {1, 0, 0, 1},
       0.0,
       9,
       "ERROR - Non-homogeneous transformation"},
      {"zero scale along z",
       {0, 0, 0, 1},
       0.0,
       3,
       "ERROR - Unable to compute the backward transformation"},
      {"degree 8", {0, 0, 0, 1}, 1.0, 8, "ERROR - Unknown interpolation specification"},
      {"degree -1", {0, 0, 0, 1}, 1.0, -1, "ERROR - Unknown interpolation specification"},
      {"degree tested after inversion",
       {0, 0, 0, 1},
       0.0,
       8,
       "ERROR - Unable to compute the backward transformation"},
  };
  const Volume in = RandomVolume(4, 3, 2, 5);
  for (const Case& c : cases) {
    Matrix m;
    SetIdentity(m);
    for (int j = 0; j < 4; ++j) m[3][j] = c.row3[j] == 99 ? nan : c.row3[j];
    m[2][2] = c.zScale;
    ormo::affineErrorFlag = false;
    int result = 0;
    const Volume out = Transform(in, m, 0, 0, 0, c.degree, 0.0f, &result);
    EXPECT_EQ(result, 1) << c.what;
    EXPECT_TRUE(ormo::affineErrorFlag) << c.what;
    EXPECT_EQ(ormo::affineErrorMessage, c.message) << c.what;
    EXPECT_EQ(out.v, std::vector<float>(in.v.size(), -12345.0f)) << c.what;
    ormo::affineErrorFlag = false;
    const StoredRows rows = TransformRows(in, m, 0, 0, 0, c.degree, 0.0f);
    EXPECT_EQ(rows.result, 1) << c.what;
    EXPECT_EQ(ormo::affineErrorMessage, c.message) << c.what;
    EXPECT_TRUE(rows.order.empty()) << c.what;
    EXPECT_EQ(rows.samples, in.v) << c.what;
  }
}

// The rows form stores each row once, in storage order, with the bits of the volume form, and
// leaves the coefficients in its samples: rows longer than a segment, single slices and rows,
// every degree, both kernel copies.
TEST(BsplineTransform, RowsFormEqualsTheVolumeFormAndFiltersInPlace) {
  const std::int64_t shapes[][3] = {{300, 7, 4}, {37, 11, 1}, {1, 9, 5}, {260, 1, 3}};
  Matrix m;
  SetRotationZ(m, 0.3);
  m[1][2] = 0.2;
  m[0][3] = 1.5;
  unsigned seed = 40;
  for (const auto& s : shapes) {
    const Volume in = RandomVolume(s[0], s[1], s[2], ++seed);
    const double ox = (s[0] - 1) / 2.0, oy = (s[1] - 1) / 2.0, oz = (s[2] - 1) / 2.0;
    for (int degree = 0; degree <= 7; ++degree) {
      Volume coefficients(s[0], s[1], s[2]);
      ASSERT_EQ(
          ormo::directBsplineMirror(in.v.data(), coefficients.v.data(), s[0], s[1], s[2], degree),
          0);
      for (bool baseline : {false, true}) {
        ormo_test::BaselineKernels kernel(baseline);
        const Volume out = Transform(in, m, ox, oy, oz, degree, 7.0f);
        const StoredRows rows = TransformRows(in, m, ox, oy, oz, degree, 7.0f);
        const std::string what = "degree " + std::to_string(degree) + ", " + std::to_string(s[0]) +
                                 "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]) +
                                 (baseline ? ", baseline" : "");
        ASSERT_EQ(rows.result, 0) << what;
        std::vector<std::int64_t> order(static_cast<size_t>(s[1] * s[2]));
        for (size_t r = 0; r < order.size(); ++r) order[r] = static_cast<std::int64_t>(r);
        EXPECT_EQ(rows.order, order) << what;
        ASSERT_EQ(rows.values.size(), out.v.size()) << what;
        EXPECT_EQ(std::memcmp(rows.values.data(), out.v.data(), out.v.size() * sizeof(float)), 0)
            << what;
        EXPECT_EQ(rows.samples, coefficients.v) << what;
      }
    }
  }
}

TEST(BsplineTransform, PrefilterRefusesUnknownDegreeAndCopiesForLowDegrees) {
  const Volume in = RandomVolume(4, 3, 2, 6);
  for (int degree : {0, 1}) {
    Volume c(4, 3, 2);
    EXPECT_EQ(ormo::directBsplineMirror(in.v.data(), c.v.data(), 4, 3, 2, degree), 0);
    EXPECT_EQ(c.v, in.v);
  }
  ormo::affineErrorFlag = false;
  Volume c(4, 3, 2);
  EXPECT_EQ(ormo::directBsplineMirror(in.v.data(), c.v.data(), 4, 3, 2, 8), 1);
  EXPECT_TRUE(ormo::affineErrorFlag);
  EXPECT_EQ(ormo::affineErrorMessage, "ERROR - Unknown degree");
}

TEST(BsplineTransform, NonFiniteOrHugePositionsTakeTheBackground) {
  // Translations far beyond any integer range and a NaN origin must not reach an integer
  // conversion. The volume is large enough for taps that lie wholly inside.
  const Volume in = RandomVolume(20, 12, 9, 8);
  Matrix m;
  SetIdentity(m);
  m[0][3] = 1e300;
  for (bool baseline : {false, true}) {
    ormo_test::BaselineKernels kernel(baseline);
    for (int degree = 0; degree <= 7; ++degree) {
      EXPECT_EQ(Transform(in, m, 0, 0, 0, degree, 5.0f).v, std::vector<float>(in.v.size(), 5.0f));
      SetIdentity(m);
      EXPECT_EQ(Transform(in, m, std::nan(""), 0, 0, degree, 5.0f).v,
                std::vector<float>(in.v.size(), 5.0f));
      m[0][3] = 1e300;
    }
  }
}

// ---- agreement with scipy.ndimage.affine_transform (mirror mode) ------------------------------

struct Fixture {
  std::int64_t size[3] = {0, 0, 0};
  double origin[3] = {0, 0, 0};
  Matrix matrix = {};
  std::vector<float> input;
  std::vector<std::vector<double>> expected;  // per order; NaN where not compared
};

Fixture ReadFixture(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file.good()) << path;
  Fixture f;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "size") {
      in >> f.size[0] >> f.size[1] >> f.size[2];
    } else if (key == "origin") {
      in >> f.origin[0] >> f.origin[1] >> f.origin[2];
    } else if (key == "matrix") {
      for (auto& row : f.matrix)
        for (double& v : row) in >> v;
    } else if (key == "input") {
      for (float v; in >> v;) f.input.push_back(v);
    } else if (key == "order") {
      int order;
      in >> order;
      std::vector<double> values;
      for (std::string tok; in >> tok;) values.push_back(std::strtod(tok.c_str(), nullptr));
      f.expected.push_back(values);
    }
  }
  return f;
}

TEST(BsplineTransform, AgreesWithScipyForDegreesZeroToFive) {
  const Fixture f = ReadFixture(std::string(ORMO_TEST_DATA_DIR) + "/affine_scipy.txt");
  const size_t n = static_cast<size_t>(f.size[0] * f.size[1] * f.size[2]);
  ASSERT_EQ(f.input.size(), n);
  ASSERT_EQ(f.expected.size(), 6u);
  for (int degree = 0; degree <= 5; ++degree) {
    ASSERT_EQ(f.expected[degree].size(), n);
    std::vector<float> out(n);
    ASSERT_EQ(AffineTransformVolume(f.matrix, f.origin[0], f.origin[1], f.origin[2], f.input.data(),
                                    out.data(), f.size[0], f.size[1], f.size[2], degree, -1.0f),
              0);
    size_t compared = 0;
    for (size_t i = 0; i < n; ++i) {
      if (std::isnan(f.expected[degree][i])) continue;
      ++compared;
      EXPECT_NEAR(out[i], f.expected[degree][i], 2e-3) << "degree " << degree << " voxel " << i;
    }
    EXPECT_GT(compared, n / 2);
  }
}

// ---- the fast engine against the plain per-voxel reference ----------------------------------

// Rotation by az about z after ax about x, about the volume's centre, then translated.
void SetRotation(Matrix m, double az, double ax, double tx, double ty, double tz) {
  const double rz[3][3] = {
      {std::cos(az), -std::sin(az), 0}, {std::sin(az), std::cos(az), 0}, {0, 0, 1}};
  const double rx[3][3] = {
      {1, 0, 0}, {0, std::cos(ax), -std::sin(ax)}, {0, std::sin(ax), std::cos(ax)}};
  SetIdentity(m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      m[r][c] = 0.0;
      for (int k = 0; k < 3; ++k) m[r][c] += rz[r][k] * rx[k][c];
    }
  m[0][3] = tx;
  m[1][3] = ty;
  m[2][3] = tz;
}

TEST(BsplineTransform, EqualsThePerVoxelReferenceBitForBit) {
  // Rows longer than the engine's segments, single slices, one-voxel axes, axes shorter than the
  // support; matrices that keep the source inside, push most of it over the borders or out,
  // mirror an axis, land on half voxels (piece boundaries of the basis) or shear.
  // Both kernels run; 76 x 12 x 10 gives every degree interior runs longer than the engine's
  // blocks of voxels, with a remainder that is not a whole group of lanes.
  const std::int64_t shapes[][3] = {{13, 9, 7}, {300, 3, 2}, {17, 11, 1}, {1, 9, 6},
                                    {8, 1, 5},  {6, 7, 1},   {1, 1, 1},   {2, 3, 2},
                                    {1, 1, 9},  {5, 4, 3},   {76, 12, 10}};
  struct Case {
    const char* what;
    double az, ax, tx, ty, tz, scale;
  };
  const Case cases[] = {
      {"rotation about z and x", 0.26, 0.09, 0.0, 0.0, 0.0, 1.0},
      {"steep rotation", 1.1, -0.7, 0.3, -0.2, 0.1, 1.0},
      {"half-voxel shift", 0.0, 0.0, 0.5, -0.5, 0.5, 1.0},
      {"mostly over the border", 0.2, 0.1, 0.0, 0.0, 0.0, 2.5},
      {"mostly outside", 0.3, 0.05, 5.7, -3.2, 2.1, 1.0},
      {"zoom in", 0.1, 0.0, 0.25, 0.0, 0.0, 0.4},
      {"mirrored x", 0.0, 0.0, 0.0, 0.0, 0.0, -1.0},
      // Nearly along x but moving in y and z: interior runs of the long shape cross the
      // engine's blocks with every position coordinate changing.
      {"slight tilt", 0.01, 0.3, 0.2, 0.1, 0.0, 1.0},
      // Huge backward steps along x: only the voxels at the origin's x (if any) stay inside.
      {"nearly singular", 0.2, 0.1, 0.0, 0.0, 0.0, 1e-150},
  };
  auto bits = [](const std::vector<float>& v) {
    std::vector<std::uint32_t> b(v.size());
    if (!v.empty()) std::memcpy(b.data(), v.data(), v.size() * sizeof(float));
    return b;
  };
  unsigned seed = 20;
  for (const auto& s : shapes) {
    const Volume in = RandomVolume(s[0], s[1], s[2], ++seed);
    const double origin[3] = {(s[0] - 1) / 2.0, (s[1] - 1) / 2.0, (s[2] - 1) / 2.0};
    for (const Case& c : cases) {
      Matrix m;
      SetRotation(m, c.az, c.ax, c.tx, c.ty, c.tz);
      for (int r = 0; r < 3; ++r) m[r][0] *= c.scale;
      m[0][1] += c.scale == 0.4 ? 0.15 : 0.0;  // a shear for the zoom
      for (int degree = 0; degree <= 7; ++degree) {
        const std::vector<float> expected =
            reference::Transform(m, origin, in.v, s[0], s[1], s[2], degree, -7.0f);
        for (bool baseline : {false, true}) {
          ormo_test::BaselineKernels kernel(baseline);
          const Volume out = Transform(in, m, origin[0], origin[1], origin[2], degree, -7.0f);
          EXPECT_EQ(bits(out.v), bits(expected))
              << c.what << ", degree " << degree << ", " << s[0] << "x" << s[1] << "x" << s[2]
              << (baseline ? ", baseline kernel" : "");
        }
      }
    }
  }
}

TEST(BsplineTransform, PrefilterEqualsTheLineByLineReference) {
  // Lines along y and z are grouped by neighbouring x: 50 x 700 and 120 x ... x 300 leave a last
  // group shorter than the others.
  const std::int64_t shapes[][3] = {{37, 20, 9}, {5, 3, 1},   {1, 6, 4},     {7, 1, 1}, {1, 1, 5},
                                    {2, 2, 2},   {3, 700, 2}, {50, 700, 2}, {120, 2, 300}};
  unsigned seed = 40;
  for (const auto& s : shapes) {
    const Volume in = RandomVolume(s[0], s[1], s[2], ++seed);
    for (int degree = 0; degree <= 7; ++degree) {
      Volume c(s[0], s[1], s[2]);
      ASSERT_EQ(ormo::directBsplineMirror(in.v.data(), c.v.data(), s[0], s[1], s[2], degree), 0);
      const std::vector<float> expected =
          reference::Coefficients(in.v, s[0], s[1], s[2], degree);
      EXPECT_EQ(std::memcmp(c.v.data(), expected.data(), c.v.size() * sizeof(float)), 0)
          << "degree " << degree << ", " << s[0] << "x" << s[1] << "x" << s[2];
    }
  }
}

}  // namespace
