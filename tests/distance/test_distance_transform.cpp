#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "distance/distance_transform.h"
#include "in_place_test_util.h"
#include "kernel_test_util.h"
#include "reference_compare_util.h"
#include "../../bench/nuclei_volume.h"
#include "test_util.h"

using namespace ormo;

namespace {

using Img = Image3d<float>;

Img MakeImage(size_t w, size_t h, size_t d, Vector3d<float> res = {1, 1, 1}, float fill = 0) {
  Img img;
  img.MakeRoom(w, h, d);
  img.SetResolution(Resolution(res));
  for (float& v : img) v = fill;
  return img;
}

// Random features (value 1) on background 0, seeded.
Img RandomImage(size_t w, size_t h, size_t d, Vector3d<float> res, double density, unsigned seed) {
  Img img = MakeImage(w, h, d, res);
  std::mt19937 gen(seed);
  std::bernoulli_distribution feature(density);
  for (float& v : img) v = feature(gen) ? 1.0f : 0.0f;
  return img;
}

std::vector<float> Voxels(const Img& img) { return std::vector<float>(img.begin(), img.end()); }

struct Steps {
  double x, y, z;
};
Steps StepsOf(const Img& img) {
  const Vector3d<float> r = img.GetResolution().GetRes();
  return {1.0f / r.x, 1.0f / r.y, 1.0f / r.z};
}

// Distance from every voxel to the nearest voxel != value, by looking at every feature;
// `metric` combines the three axis distances in microns. Voxels without any feature get `none`.
std::vector<double> BruteForce(const Img& img, float value,
                               const std::function<double(double, double, double)>& metric,
                               double none) {
  const Steps s = StepsOf(img);
  std::vector<size_t> features;
  for (size_t i = 0; i < img.GetImageSize(); ++i)
    if (img.GetVoxel(i) != value) features.push_back(i);
  std::vector<double> out(img.GetImageSize(), none);
  for (size_t i = 0; i < out.size(); ++i) {
    for (size_t f : features) {
      const double dx = (double(img.GetX(i)) - double(img.GetX(f))) * s.x;
      const double dy = (double(img.GetY(i)) - double(img.GetY(f))) * s.y;
      const double dz = (double(img.GetZ(i)) - double(img.GetZ(f))) * s.z;
      out[i] = std::min(out[i], metric(dx, dy, dz));
    }
  }
  return out;
}

double SquaredEuclid(double dx, double dy, double dz) { return dx * dx + dy * dy + dz * dz; }
double CityBlockMetric(double dx, double dy, double dz) {
  return std::fabs(dx) + std::fabs(dy) + std::fabs(dz);
}

void ExpectNearAll(const Img& got, const std::vector<double>& want, double rel,
                   const std::string& what) {
  ASSERT_EQ(got.GetImageSize(), want.size());
  size_t bad = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const double g = got.GetVoxel(i);
    if (!(std::fabs(g - want[i]) <= rel * std::max(1.0, want[i]))) {
      if (++bad <= 5)
        ADD_FAILURE() << what << ": voxel (" << got.GetX(i) << "," << got.GetY(i) << ","
                      << got.GetZ(i) << ") is " << g << ", expected " << want[i];
    }
  }
  EXPECT_EQ(bad, 0u) << what;
}

// The transforms under a common signature: image, value, roots.
struct Transform {
  const char* name;
  std::function<void(Img&, float, bool)> run;
};
const std::vector<Transform>& SaitoFamily() {
  static const std::vector<Transform> t = {
      {"FastSaito", [](Img& i, float v, bool r) { FastSaito(i, v, r); }},
      {"SlowSaito", [](Img& i, float v, bool r) { SlowSaito(i, v, r); }},
      {"HybridSaito4", [](Img& i, float v, bool r) { HybridSaito(i, 0, v, r); }},
      {"HybridSaito8", [](Img& i, float v, bool r) { HybridSaito(i, 1, v, r); }},
  };
  return t;
}
const std::vector<Transform>& EdmFamily() {
  static const std::vector<Transform> t = {
      {"EDM6", [](Img& i, float v, bool r) { EDM(i, 0, v, r); }},
      {"EDM26", [](Img& i, float v, bool r) { EDM(i, 7, v, r); }},
  };
  return t;
}
std::vector<Transform> AllEuclidean() {
  std::vector<Transform> t = SaitoFamily();
  for (const Transform& e : EdmFamily()) t.push_back(e);
  return t;
}

}  // namespace

// ---- exact distances ----------------------------------------------------------------------

struct RandomCase {
  size_t w, h, d;
  Vector3d<float> res;
  double density;
};
void PrintTo(const RandomCase& c, std::ostream* os) {
  *os << c.w << "x" << c.h << "x" << c.d << " res " << c.res << " density " << c.density;
}

class ExactEuclidean : public ::testing::TestWithParam<RandomCase> {};

// FastSaito and SlowSaito are exact: compared with a brute force over all features on seeded
// random volumes of unequal sides and anisotropic resolution.
TEST_P(ExactEuclidean, FastAndSlowSaitoMatchBruteForce) {
  const RandomCase c = GetParam();
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const Img input = RandomImage(c.w, c.h, c.d, c.res, c.density, seed);
    const std::vector<double> want = BruteForce(input, 0.0f, SquaredEuclid, 1e8);
    std::vector<double> wantRoots(want.size());
    for (size_t i = 0; i < want.size(); ++i) wantRoots[i] = std::sqrt(want[i]);
    for (const Transform& t : SaitoFamily()) {
      if (std::string(t.name).rfind("Hybrid", 0) == 0) continue;
      Img sq = input, rt = input;
      t.run(sq, 0.0f, false);
      t.run(rt, 0.0f, true);
      ExpectNearAll(sq, want, 1e-5, std::string(t.name) + " seed " + std::to_string(seed));
      ExpectNearAll(rt, wantRoots, 1e-5, std::string(t.name) + " roots");
    }
  }
}

// The offset-propagating transforms measure a real offset to a real feature, so they never
// undershoot; they reach the exact value almost everywhere.
TEST_P(ExactEuclidean, OffsetPropagationNeverUndershootsAndIsMostlyExact) {
  const RandomCase c = GetParam();
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const Img input = RandomImage(c.w, c.h, c.d, c.res, c.density, seed);
    const std::vector<double> want = BruteForce(input, 0.0f, SquaredEuclid, 1e8);
    std::vector<Transform> transforms = AllEuclidean();
    for (const Transform& t : transforms) {
      const std::string name = t.name;
      if (name == "FastSaito" || name == "SlowSaito") continue;
      Img out = input;
      t.run(out, 0.0f, false);
      size_t exact = 0, reached = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        const double g = out.GetVoxel(i);
        if (want[i] >= 1e8) continue;  // no feature anywhere: sentinels are checked elsewhere
        ++reached;
        EXPECT_GE(g, want[i] * (1 - 1e-6)) << name << " voxel " << i;
        if (std::fabs(g - want[i]) <= 1e-5 * std::max(1.0, want[i])) ++exact;
        EXPECT_EQ(g == 0, input.GetVoxel(i) != 0) << name << " zero exactly on features";
      }
      EXPECT_GE(double(exact), 0.97 * double(reached)) << name << " seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomVolumes, ExactEuclidean,
    ::testing::Values(RandomCase{5, 7, 3, {1, 1, 1}, 0.1}, RandomCase{5, 7, 3, {2, 0.5f, 1.3f}, 0.1},
                      RandomCase{13, 9, 6, {0.7f, 1.9f, 0.4f}, 0.03},
                      RandomCase{11, 12, 5, {1, 1, 1}, 0.5}, RandomCase{8, 1, 5, {1, 3, 0.5f}, 0.2},
                      RandomCase{1, 9, 4, {3, 0.8f, 1}, 0.2}, RandomCase{1, 1, 17, {1, 1, 0.3f}, 0.1},
                      RandomCase{17, 6, 1, {1.5f, 0.6f, 1}, 0.05},
                      RandomCase{6, 6, 6, {10, 10, 10}, 0.004}));

// ---- the envelope passes against the line-by-line form ----------------------------------------

// Saito's pass along one line, one line at a time with a branch per voxel: the form the
// transforms used before their passes ran many lines at once. Both directions read `buff` only.
template <bool kForward>
void LineEnvelopeDirection(const std::vector<float>& buff, std::vector<float>& v, float s2,
                           const std::vector<float>& sqStep) {
  const size_t n = buff.size();
  const float twoS2 = 2.0f * s2;
  const float invTwoS2 = 1.0f / twoS2;
  size_t skip = 0;
  for (size_t step = 1; step < n; ++step) {
    const size_t k = kForward ? step : n - 1 - step;
    const float src = kForward ? buff[k - 1] : buff[k + 1];
    if (skip > 0) --skip;
    v[k] = std::min(v[k], src + s2);
    const float rise = (buff[k] - src) - s2;
    if (rise >= twoS2 && buff[k] > src + s2) {
      float e = rise * invTwoS2;
      const float limit = static_cast<float>(kForward ? n - 1 - k : k);
      if (!(e <= limit)) e = limit;
      const size_t last = static_cast<size_t>(static_cast<std::int64_t>(e));
      for (size_t i = std::max<size_t>(skip, 1); i <= last; ++i) {
        const float t = src + sqStep[i + 1];
        const size_t at = kForward ? k + i : k - i;
        if (t >= buff[at]) break;
        v[at] = std::min(v[at], t);
      }
      skip = last;
    } else {
      skip = 0;
    }
  }
}

// The pass along y (axis 1) or z (axis 2) on every line of the image, with step `step`.
void LineEnvelopeAlong(Img& img, int axis, float step) {
  const size_t w = img.GetWidth(), h = img.GetHeight(), d = img.GetNumSlices();
  const size_t n = axis == 1 ? h : d;
  if (n < 2) return;
  const float s2 = step * step;
  std::vector<float> sqStep(n + 1);
  for (size_t i = 0; i <= n; ++i) sqStep[i] = (s2 * float(i)) * float(i);
  sqStep[0] = 0.0f;
  std::vector<float> buff(n);
  for (size_t a = 0; a < (axis == 1 ? d : h); ++a)
    for (size_t x = 0; x < w; ++x) {
      auto at = [&](size_t k) -> float& {
        return axis == 1 ? img.GetVoxelData()[(a * h + k) * w + x]
                         : img.GetVoxelData()[(k * h + a) * w + x];
      };
      for (size_t k = 0; k < n; ++k) buff[k] = at(k);
      std::vector<float> v = buff;
      LineEnvelopeDirection<true>(buff, v, s2, sqStep);
      LineEnvelopeDirection<false>(buff, v, s2, sqStep);
      for (size_t k = 0; k < n; ++k) at(k) = v[k];
    }
}

// FastSaito line by line: nearest feature along the row (1e8 for a row without one), the pass
// along y, along z, the roots.
Img LineByLineFastSaito(const Img& input, float value, bool roots) {
  Img img = input;
  const Steps st = StepsOf(input);
  const float sx = float(st.x), sx2 = sx * sx;
  const size_t w = img.GetWidth();
  for (size_t r = 0; r < img.GetImageSize() / w; ++r) {
    float* row = img.GetFirstVoxelAddr() + r * w;
    std::vector<size_t> features;
    for (size_t x = 0; x < w; ++x)
      if (row[x] != value) features.push_back(x);
    for (size_t x = 0; x < w; ++x) {
      size_t best = SIZE_MAX;
      for (size_t f : features) best = std::min(best, f > x ? f - x : x - f);
      row[x] = features.empty() ? 1e8f
                                : best == 0 ? 0.0f : (sx2 * float(best)) * float(best);
    }
  }
  LineEnvelopeAlong(img, 1, float(st.y));
  LineEnvelopeAlong(img, 2, float(st.z));
  if (roots)
    for (float& v : img) v = std::sqrt(v);
  return img;
}

// HybridSaito line by line: every slice alone (its in-slice distances), then the pass along z.
Img LineByLineHybridSaito(const Img& input, unsigned char scan, float value, bool roots) {
  Img img = input;
  const size_t w = img.GetWidth(), h = img.GetHeight(), d = img.GetNumSlices();
  if (d == 1) {
    HybridSaito(img, scan, value, roots);
    return img;
  }
  for (size_t z = 0; z < d; ++z) {
    Img slice = MakeImage(w, h, 1, input.GetResolution().GetRes());
    std::copy(input.begin() + z * w * h, input.begin() + (z + 1) * w * h, slice.begin());
    HybridSaito(slice, scan, value, false);
    std::copy(slice.begin(), slice.end(), img.begin() + z * w * h);
  }
  LineEnvelopeAlong(img, 2, float(StepsOf(input).z));
  if (roots)
    for (float& v : img) v = std::sqrt(v);
  return img;
}

void ExpectSameBits(const Img& got, const Img& want, const std::string& what) {
  ASSERT_EQ(got.GetImageSize(), want.GetImageSize()) << what;
  size_t bad = 0;
  for (size_t i = 0; i < got.GetImageSize(); ++i) {
    std::uint32_t g, e;
    std::memcpy(&g, &got.GetVoxelData()[i], 4);
    std::memcpy(&e, &want.GetVoxelData()[i], 4);
    if (g != e && ++bad <= 3)
      ADD_FAILURE() << what << ": voxel (" << got.GetX(i) << "," << got.GetY(i) << ","
                    << got.GetZ(i) << ") is " << got.GetVoxel(i) << ", line by line "
                    << want.GetVoxel(i);
  }
  EXPECT_EQ(bad, 0u) << what;
}

// The passes run many lines at once and follow the long runs one by one; every voxel must come
// out as the line-by-line pass gives it, to the bit. Sizes around and off the block width, single
// slices and rows, one-voxel axes, passes of fewer lines than a block, resolutions whose squared
// steps round, no feature and only features. Every copy of the passes: the widest the processor
// has, the AVX2 one and the baseline.
TEST(DistanceTransform, EnvelopePassesMatchTheLineByLinePassBitForBit) {
  const struct {
    size_t w, h, d;
    Vector3d<float> res;
    double density;
  } cases[] = {
      {37, 29, 11, {1, 1, 0.5f}, 0.01},     {33, 40, 9, {0.3f, 1.7f, 0.7f}, 0.02},
      {16, 31, 21, {2, 2, 0.5f}, 0.05},     {15, 17, 18, {1.3f, 0.6f, 2.9f}, 0.2},
      {50, 23, 1, {0.7f, 0.9f, 1}, 0.01},   {1, 45, 13, {1, 0.45f, 1.1f}, 0.05},
      {19, 1, 27, {0.8f, 1, 0.35f}, 0.03},  {21, 18, 6, {1, 1, 1}, 0.5},
      {1, 1, 40, {1, 1, 0.23f}, 0.05},      {64, 3, 31, {0.15f, 3, 0.6f}, 0.01},
      {17, 16, 15, {1, 1, 1}, 0.0},         {18, 7, 5, {0.4f, 1.2f, 2}, 1.0},
      {70, 40, 8, {1, 1, 0.5f}, 0.002},     {9, 33, 35, {3.1f, 0.33f, 0.27f}, 0.01},
      {31, 20, 7, {1, 1, 0.5f}, 0.02},      {32, 9, 12, {0.6f, 0.6f, 1.4f}, 0.03},
      // Passes of fewer lines than a block: 2, 3, 6, 7 lines along z or y.
      {2, 1, 50, {1, 1, 0.45f}, 0.04},      {3, 40, 1, {1, 0.3f, 1}, 0.03},
      {1, 7, 30, {1, 1.3f, 0.4f}, 0.03},    {2, 30, 3, {0.9f, 0.5f, 1.6f}, 0.02},
      // Around multiples of the 8 lanes of a wide vector and the 16 of the widest: 8, 16, 24 and
      // 33 lines along z; 20, 100, 152 and 99 along y.
      {1, 8, 20, {1, 0.7f, 0.45f}, 0.03},   {4, 4, 25, {1, 1, 0.5f}, 0.02},
      {8, 3, 19, {0.5f, 1, 1.3f}, 0.04},    {3, 11, 33, {1.1f, 1, 0.3f}, 0.02},
      // Rows of many blocks, copied eight at a time, then one, then the rest with the next row
      // (blocks of 32; of 64: four, then the rest).
      {300, 5, 6, {1, 1, 0.5f}, 0.01},      {300, 4, 3, {0.7f, 1.3f, 0.5f}, 0.2},
      // An x step so long that its square is infinite; a z step so short that its square is 0.
      {45, 6, 4, {1e-20f, 1, 1}, 0.05},     {24, 6, 20, {1, 1, 1e25f}, 0.05},
      // Lines along z too long for two blocks in the buffers: a whole block at a time, then
      // blocks gathered across rows.
      {40, 2, 530, {1, 1, 0.5f}, 0.01},
      // Blocks of 64 lines with 63 gathered after them (along z); rows of 40 lines along y,
      // gathered across slices into blocks of 64, or a block of 32 and the rest with the next
      // slice in the copies of 32 lanes.
      {127, 1, 20, {0.8f, 1, 0.6f}, 0.03}, {40, 30, 3, {1, 1, 0.5f}, 0.02},
  };
  for (const auto& c : cases)
    for (unsigned seed = 1; seed <= 2; ++seed) {
      const Img input = RandomImage(c.w, c.h, c.d, c.res, c.density, seed);
      std::ostringstream what;
      what << c.w << "x" << c.h << "x" << c.d << " res " << c.res << " density " << c.density
           << " seed " << seed;
      for (const bool roots : {false, true}) {
        const Img wantFast = LineByLineFastSaito(input, 0.0f, roots);
        const Img wantHybrid[] = {LineByLineHybridSaito(input, 0, 0.0f, roots),
                                  LineByLineHybridSaito(input, 1, 0.0f, roots)};
        for (const ormo_test::Kernels kernels :
             {ormo_test::Kernels::kWidest, ormo_test::Kernels::kAvx2,
              ormo_test::Kernels::kBaseline}) {
          const std::string tag =
              what.str() + (roots ? " roots" : "") + " " + ormo_test::KernelsName(kernels);
          ormo_test::KernelChoice kernel(kernels);
          Img fast = input;
          FastSaito(fast, 0.0f, roots);
          ExpectSameBits(fast, wantFast, "FastSaito " + tag);
          for (const unsigned char scan : {0, 1}) {
            Img hybrid = input;
            HybridSaito(hybrid, scan, 0.0f, roots);
            ExpectSameBits(hybrid, wantHybrid[scan],
                           "HybridSaito" + std::to_string(scan) + " " + tag);
          }
        }
      }
    }
}

// Lines on which a run's reach or first position sits where the float arithmetic rounds: each
// row has one feature, so the line along y at column 0 holds the squared x distances to the
// columns given. On these lines a pass that rounds the reach to nearest, starts a run one
// position late, or tries a dense position past a run's reach gives other bits. Rows of 24
// lines, a whole block of 16 and the rest gathered. Every copy of the passes.
TEST(DistanceTransform, EnvelopePassesMatchTheLineByLinePassWhereTheReachRounds) {
  const struct {
    Vector3d<float> res;
    std::vector<size_t> featureAt;  // column of the feature in each row
  } cases[] = {
      {{1.17f, 0.39f, 1}, {3, 15, 2, 7, 12, 23, 10, 11, 16, 6, 7, 18}},
      {{0.52f, 1.56f, 1}, {1, 10, 2, 16, 9, 0, 1, 12, 20, 22, 6, 13}},
      {{2.06f, 1.03f, 1}, {13, 12, 23, 11, 22, 14, 16, 17, 23, 15, 6, 0}},
      {{0.52f, 0.78f, 1}, {14, 20, 8, 8, 7, 4, 20, 2, 0, 8, 4, 13}},
  };
  for (const auto& c : cases) {
    const size_t w = 24, h = c.featureAt.size();
    Img input = MakeImage(w, h, 1, c.res);
    for (size_t y = 0; y < h; ++y) input.GetVoxelData()[y * w + c.featureAt[y]] = 1.0f;
    const Img want = LineByLineFastSaito(input, 0.0f, false);
    for (const ormo_test::Kernels kernels :
         {ormo_test::Kernels::kWidest, ormo_test::Kernels::kAvx2, ormo_test::Kernels::kBaseline}) {
      std::ostringstream what;
      what << "res " << c.res << " " << ormo_test::KernelsName(kernels);
      ormo_test::KernelChoice kernel(kernels);
      Img fast = input;
      FastSaito(fast, 0.0f, false);
      ExpectSameBits(fast, want, "FastSaito " + what.str());
    }
  }
}

#if defined(__linux__)
// Peak resident memory of the process so far, in bytes.
size_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
}
#endif

// One line of 2^24 + 5 voxels along z, a feature at its start and steps so small that the
// feature reaches every voxel: the reach of the run from voxel 1 is not a float and rounds up
// past the line's end. Every voxel gets its squared distance to the feature, nothing outside the
// line is touched, and the pass holds the one line, not a block of 32. Both builds of the pass.
TEST(DistanceTransform, FastSaitoServesASingleLongLineToItsEnd) {
  const size_t n = (size_t{1} << 24) + 5;
  for (const bool baseline : {false, true}) {
    Img img = MakeImage(1, 1, n, {1, 1, 1e4f});
    img.GetVoxelData()[0] = 1.0f;
#if defined(__linux__)
    const size_t before = PeakResidentBytes();
#endif
    ormo_test::BaselineKernels kernel(baseline);
    FastSaito(img, 0.0f, false);
#if defined(__linux__)
    // A block of 32 such lines would take 2 GB for each of its two copies.
    EXPECT_LT(PeakResidentBytes() - before, size_t{1} << 30) << "baseline " << baseline;
#endif
    const float s = 1.0f / 1e4f, s2 = s * s;
    size_t bad = 0;
    for (size_t z = 0; z < n; ++z) {
      const float want = (s2 * float(z)) * float(z);
      if (img.GetVoxelData()[z] != want && ++bad <= 3)
        ADD_FAILURE() << "baseline " << baseline << ", z " << z << ": " << img.GetVoxelData()[z]
                      << ", want " << want;
    }
    EXPECT_EQ(bad, 0u) << "baseline " << baseline;
  }
}

class SingleFeature : public ::testing::TestWithParam<Vector3d<float>> {};

// One feature anywhere: every voxel gets the exact squared distance (and its root). The
// four-neighbour HybridSaito is held to this at unit resolution only, where its scan follows
// every straight path.
TEST_P(SingleFeature, EveryEuclideanTransformIsExact) {
  const Vector3d<float> res = GetParam();
  const bool unit = res.x == 1 && res.y == 1 && res.z == 1;
  const size_t w = 6, h = 5, d = 4;
  const std::vector<Vector3d<size_t>> features = {{0, 0, 0}, {5, 4, 3}, {2, 3, 1}, {4, 0, 2}};
  for (const Vector3d<size_t>& f : features) {
    Img input = MakeImage(w, h, d, res, 2.0f);
    input.SetVoxel(f.x, f.y, f.z, 5.0f);
    const std::vector<double> want = BruteForce(input, 2.0f, SquaredEuclid, 1e8);
    std::vector<double> wantRoots(want.size());
    for (size_t i = 0; i < want.size(); ++i) wantRoots[i] = std::sqrt(want[i]);
    for (const Transform& t : AllEuclidean()) {
      if (!unit && std::string(t.name) == "HybridSaito4") continue;
      Img sq = input, rt = input;
      t.run(sq, 2.0f, false);
      t.run(rt, 2.0f, true);
      ExpectNearAll(sq, want, 1e-6, t.name);
      ExpectNearAll(rt, wantRoots, 1e-6, std::string(t.name) + " roots");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, SingleFeature,
                         ::testing::Values(Vector3d<float>(1, 1, 1), Vector3d<float>(2, 2, 0.5f),
                                           Vector3d<float>(0.3f, 1.7f, 4)));

TEST(DistanceTransform, ResolutionScalesTheSteps) {
  // 2 voxels per micron along x, 0.5 along z: two columns away is 1 µm, one slice away 2 µm.
  for (const Transform& t : AllEuclidean()) {
    Img img = MakeImage(5, 3, 3, {2, 2, 0.5f});
    img.SetVoxel(1, 1, 1, 1.0f);
    t.run(img, 0.0f, false);
    EXPECT_FLOAT_EQ(img.GetVoxel(3, 1, 1), 1.0f) << t.name;
    EXPECT_FLOAT_EQ(img.GetVoxel(1, 1, 2), 4.0f) << t.name;
    EXPECT_FLOAT_EQ(img.GetVoxel(1, 1, 0), 4.0f) << t.name;
  }
}

// ---- the 4 x 4 slice --------------------------------------------------------------------------

Img FourByFour() {
  Img img = MakeImage(4, 4, 1);
  img.SetVoxel(0, 0, 0, 1.0f);
  img.SetVoxel(2, 1, 0, 1.0f);
  img.SetVoxel(3, 3, 0, 1.0f);
  return img;
}

TEST(DistanceTransform, FourByFourSliceFourNeighbourScanMissesTheDiagonal) {
  const std::vector<float> four = {0, 1, 1, 2, 1, 1, 0, 1, 4, 2, 1, 1, 9, 4, 1, 0};
  std::vector<float> exact = four;
  exact[12] = 8;  // (0, 3): the nearest feature (2, 1) lies on a diagonal path
  const struct {
    const char* name;
    std::function<void(Img&)> run;
    const std::vector<float>& want;
  } cases[] = {
      {"HybridSaito4", [](Img& i) { HybridSaito(i, 0, 0.0f, false); }, four},
      {"EDM plane 4", [](Img& i) { EDM(i, 0, 0.0f, false); }, four},
      {"HybridSaito8", [](Img& i) { HybridSaito(i, 1, 0.0f, false); }, exact},
      {"HybridSaito255", [](Img& i) { HybridSaito(i, 255, 0.0f, false); }, exact},
      {"EDM plane 8", [](Img& i) { EDM(i, 3, 0.0f, false); }, exact},
      {"FastSaito", [](Img& i) { FastSaito(i, 0.0f, false); }, exact},
      {"SlowSaito", [](Img& i) { SlowSaito(i, 0.0f, false); }, exact},
  };
  for (const auto& c : cases) {
    Img img = FourByFour();
    c.run(img);
    EXPECT_EQ(Voxels(img), c.want) << c.name;
  }
}

TEST(DistanceTransform, OneSliceRootsAreTakenOnce) {
  const std::vector<float> squared = {0, 1, 1, 2, 1, 1, 0, 1, 4, 2, 1, 1, 9, 4, 1, 0};
  std::vector<float> want;
  for (float v : squared) want.push_back(std::sqrt(v));
  for (const auto& run : {std::function<void(Img&)>([](Img& i) { HybridSaito(i, 0, 0.0f, true); }),
                          std::function<void(Img&)>([](Img& i) { EDM(i, 0, 0.0f, true); })}) {
    Img img = FourByFour();
    run(img);
    EXPECT_EQ(Voxels(img), want);
  }
}

// ---- sentinels ----------------------------------------------------------------------------------

TEST(DistanceTransform, WithoutFeaturesEachFamilyLeavesItsSentinel) {
  const struct {
    const char* name;
    std::function<void(Img&, bool)> run;
    float squared, rooted;
  } cases[] = {
      {"HybridSaito4", [](Img& i, bool r) { HybridSaito(i, 0, 3.0f, r); }, 1e8f, 10000.0f},
      {"HybridSaito8", [](Img& i, bool r) { HybridSaito(i, 1, 3.0f, r); }, 1e8f, 10000.0f},
      {"FastSaito", [](Img& i, bool r) { FastSaito(i, 3.0f, r); }, 1e8f, 10000.0f},
      {"SlowSaito", [](Img& i, bool r) { SlowSaito(i, 3.0f, r); }, 1e8f, 10000.0f},
      {"EDM6", [](Img& i, bool r) { EDM(i, 0, 3.0f, r); }, 10000.0f, 10000.0f},
      {"EDM26", [](Img& i, bool r) { EDM(i, 1, 3.0f, r); }, 10000.0f, 10000.0f},
      {"Chamfer", [](Img& i, bool) { Chamfer(i, 3.0f); }, 10000.0f, 10000.0f},
      {"CityBlock", [](Img& i, bool) { CityBlock(i, 3.0f); }, 10000.0f, 10000.0f},
  };
  const Vector3d<size_t> shapes[] = {{4, 3, 1}, {1, 1, 1}, {5, 1, 1}, {3, 4, 5}, {1, 1, 3}};
  for (const auto& c : cases)
    for (const Vector3d<size_t>& s : shapes)
      for (const bool roots : {false, true}) {
        Img img = MakeImage(s.x, s.y, s.z, {1, 1, 1}, 3.0f);
        c.run(img, roots);
        const float want = roots ? c.rooted : c.squared;
        EXPECT_EQ(Voxels(img), std::vector<float>(img.GetImageSize(), want))
            << c.name << " " << s << (roots ? " roots" : "");
      }
}

TEST(DistanceTransform, EveryVoxelAFeatureGivesZeros) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::function<void(Img&, float)>> runs = {
      [](Img& i, float v) { Chamfer(i, v); }, [](Img& i, float v) { CityBlock(i, v); }};
  for (const Transform& t : AllEuclidean())
    for (const bool roots : {false, true})
      runs.push_back([t, roots](Img& i, float v) { t.run(i, v, roots); });
  for (const auto& run : runs) {
    // A NaN value is equal to nothing; a value absent from the image works the same way.
    for (const float value : {nan, 7.0f}) {
      Img img = RandomImage(4, 3, 2, {1, 2, 3}, 0.5, 9);
      run(img, value);
      EXPECT_EQ(Voxels(img), std::vector<float>(24, 0.0f));
    }
  }
}

TEST(DistanceTransform, NanVoxelsAreFeatures) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Transform& t : AllEuclidean()) {
    Img img = MakeImage(5, 1, 1);
    img.SetVoxel(4, 0, 0, nan);
    t.run(img, 0.0f, false);
    EXPECT_EQ(Voxels(img), (std::vector<float>{16, 9, 4, 1, 0})) << t.name;
  }
  Img c = MakeImage(3, 1, 1);
  c.SetVoxel(0, 0, 0, nan);
  Chamfer(c, 0.0f);
  EXPECT_EQ(Voxels(c), (std::vector<float>{0, 1, 2}));
}

// Rows long enough to be searched by chunks of voxels: a NaN voxel is a feature in any chunk
// and in the rest after the last chunk, and a NaN value makes every voxel one. Both builds of
// the row pass.
TEST(DistanceTransform, NanVoxelsAreFeaturesInRowsOfManyChunks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    size_t w;
    std::vector<size_t> nans;
  } cases[] = {{16, {0}}, {16, {15}}, {17, {16}}, {40, {3, 33}}, {40, {39}}, {70, {20}}};
  for (const auto& c : cases)
    for (const bool baseline : {false, true}) {
      ormo_test::BaselineKernels kernel(baseline);
      std::vector<float> want(c.w);
      for (size_t x = 0; x < c.w; ++x) {
        size_t best = c.w;
        for (const size_t f : c.nans) best = std::min(best, f > x ? f - x : x - f);
        want[x] = float(best * best);
      }
      const std::string what = std::to_string(c.w) + " voxels, first NaN at " +
                               std::to_string(c.nans[0]) + (baseline ? " baseline" : "");
      for (const Transform& t : SaitoFamily()) {
        Img img = MakeImage(c.w, 1, 1);
        for (const size_t f : c.nans) img.SetVoxel(f, 0, 0, nan);
        t.run(img, 0.0f, false);
        EXPECT_EQ(Voxels(img), want) << t.name << " " << what;
        Img all = RandomImage(c.w, 2, 3, {1, 1, 1}, 0.3, 5);
        t.run(all, nan, false);
        EXPECT_EQ(Voxels(all), std::vector<float>(c.w * 6, 0.0f)) << t.name << " NaN value " << what;
      }
    }
}

TEST(DistanceTransform, SliceWithoutFeaturesReachesFeaturesInOtherSlices) {
  for (const Transform& t : AllEuclidean()) {
    Img img = MakeImage(4, 3, 3, {1, 1, 0.5f});
    img.SetVoxel(1, 1, 0, 1.0f);
    img.SetVoxel(3, 2, 2, 1.0f);
    const std::vector<double> want = BruteForce(img, 0.0f, SquaredEuclid, 1e8);
    t.run(img, 0.0f, false);
    ExpectNearAll(img, want, 1e-6, t.name);
  }
}

// Lines along each axis: the frame of the volume form stands in for the missing neighbours.
TEST(DistanceTransform, LinesAlongEachAxisGetTheirAxisStep) {
  const Vector3d<float> res(4, 0.5f, 2);  // steps 0.25, 2 and 0.5 µm
  const struct {
    Vector3d<size_t> size;
    float step2;
  } cases[] = {{{3, 1, 1}, 0.0625f}, {{1, 3, 1}, 4.0f}, {{1, 1, 3}, 0.25f}};
  for (const auto& c : cases)
    for (const Transform& t : AllEuclidean()) {
      Img img = MakeImage(c.size.x, c.size.y, c.size.z, res);
      img.SetVoxel(0, 1.0f);
      t.run(img, 0.0f, false);
      EXPECT_EQ(Voxels(img), (std::vector<float>{0, c.step2, 4 * c.step2})) << t.name << c.size;
    }
}

// A slice one voxel high still propagates along its row instead of staying unreached.
TEST(DistanceTransform, OneRowSlicesPropagateAlongTheRow) {
  const std::vector<Transform> transforms = AllEuclidean();
  for (const Vector3d<size_t>& s : {Vector3d<size_t>(7, 1, 1), Vector3d<size_t>(7, 1, 3)}) {
    for (const Transform& t : transforms) {
      Img img = MakeImage(s.x, s.y, s.z, {1, 1, 2});
      img.SetVoxel(2, 0, 0, 1.0f);
      img.SetVoxel(6, 0, 0, 1.0f);
      const std::vector<double> want = BruteForce(img, 0.0f, SquaredEuclid, 1e8);
      t.run(img, 0.0f, false);
      ExpectNearAll(img, want, 1e-6, std::string(t.name) + " on one row");
    }
  }
}

// The longest accepted axis: offsets and the marker both fit 16 bits without colliding. At
// 100 voxels per micron the far end stays well inside the 1e8 sentinel.
TEST(DistanceTransform, OffsetTransformsAcceptAxesOf65535Voxels) {
  const size_t n = 65535;
  const std::vector<std::function<void(Img&)>> runs = {
      [](Img& i) { HybridSaito(i, 0, 0.0f, false); }, [](Img& i) { HybridSaito(i, 1, 0.0f, false); },
      [](Img& i) { EDM(i, 0, 0.0f, false); }, [](Img& i) { EDM(i, 1, 0.0f, false); }};
  for (const Vector3d<size_t>& s : {Vector3d<size_t>(n, 1, 1), Vector3d<size_t>(1, n, 1),
                                    Vector3d<size_t>(1, 1, n), Vector3d<size_t>(n, 2, 1)}) {
    for (const auto& run : runs) {
      Img img = MakeImage(s.x, s.y, s.z, {100, 100, 100});
      img.SetVoxel(0, 0, 0, 1.0f);
      run(img);
      const double far = 1e-4 * double(n - 1) * double(n - 1) + (s.y == 2 ? 1e-4 : 0.0);
      EXPECT_EQ(img.GetVoxel(0), 0.0f) << s;
      EXPECT_NEAR(img.GetVoxel(img.GetImageSize() - 1), far, far * 1e-5) << s;
      EXPECT_NEAR(img.GetVoxel(1), 1e-4, 1e-9) << s;
    }
  }
}

// Regression: under anisotropy a candidate offset that points away from its feature can beat
// the marker, and its components then grew past the marker and indexed past the step tables.
TEST(DistanceTransform, AnisotropicOffsetsStayInsideTheirTables) {
  const struct {
    const char* name;
    size_t w, h, d;
    Vector3d<float> res;
    std::vector<Vector3d<size_t>> features;
    std::function<void(Img&)> run;
  } cases[] = {
      {"EDM26 at microscopy anisotropy", 15, 5, 3, {1, 1, 0.2f},
       {{3, 4, 0}, {6, 4, 0}, {11, 4, 0}, {9, 2, 1}, {10, 4, 1}},
       [](Img& i) { EDM(i, 1, 0.0f, false); }},
      {"EDM6", 6, 4, 4, {4.25f, 0.75f, 1}, {{5, 2, 0}, {0, 0, 1}, {3, 3, 1}, {4, 3, 1}},
       [](Img& i) { EDM(i, 0, 0.0f, false); }},
      {"HybridSaito8 one feature", 4, 12, 1, {48.2174721f, 0.0189533737f, 51.5120811f},
       {{2, 10, 0}}, [](Img& i) { HybridSaito(i, 1, 0.0f, false); }},
      {"EDM plane 8 one feature", 4, 12, 1, {48.2174721f, 0.0189533737f, 51.5120811f},
       {{2, 10, 0}}, [](Img& i) { EDM(i, 1, 0.0f, false); }},
  };
  for (const auto& c : cases) {
    Img img = MakeImage(c.w, c.h, c.d, c.res);
    for (const Vector3d<size_t>& f : c.features) img.SetVoxel(f, 1.0f);
    const std::vector<double> want = BruteForce(img, 0.0f, SquaredEuclid, 1e8);
    c.run(img);
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_GE(img.GetVoxel(i), want[i] * (1 - 1e-6)) << c.name << " voxel " << i;
    if (c.features.size() == 1) ExpectNearAll(img, want, 1e-5, c.name);
  }
}

// ---- chamfer and city-block ---------------------------------------------------------------------

TEST(ChamferAndCityBlock, SmallSlicesMatchTheirTables) {
  const struct {
    const char* name;
    size_t w, h;
    bool chamfer;
    std::vector<float> want;
  } cases[] = {
      {"chamfer 4x4", 4, 4, true,
       {0, 1, 2, 3, 1, 1.4142135f, 2.4142137f, 3.4142137f, 2, 2.4142137f, 2.828427f, 3.828427f, 3,
        3.4142137f, 3.828427f, 4.2426405f}},
      {"city block 4x4", 4, 4, false, {0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6}},
      {"chamfer 3x3", 3, 3, true, {0, 1, 2, 1, 1.4142135f, 2.4142137f, 2, 2.4142137f, 2.828427f}},
      {"city block 3x3", 3, 3, false, {0, 1, 2, 1, 2, 3, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    Img img = MakeImage(c.w, c.h, 1, {1, 1, 1}, 4.0f);
    img.SetVoxel(0, 0, 0, 1.0f);
    if (c.chamfer) Chamfer(img, 4.0f);
    else CityBlock(img, 4.0f);
    EXPECT_EQ(Voxels(img), c.want) << c.name;
  }
}

TEST(ChamferAndCityBlock, ChamferCubeUsesTheEuclideanStepLengths) {
  const struct {
    Vector3d<float> res;
    Vector3d<size_t> at;
    float want;
  } cases[] = {
      {{1, 1, 1}, {1, 1, 1}, 1.7320508f}, {{1, 1, 1}, {2, 2, 2}, 3.4641016f},
      {{1, 1, 1}, {0, 1, 2}, 2.4142137f}, {{1, 1, 0.5f}, {0, 0, 1}, 2.0f},
      {{1, 1, 0.5f}, {1, 1, 1}, 2.4494898f},
  };
  for (const auto& c : cases) {
    Img img = MakeImage(3, 3, 3, c.res);
    img.SetVoxel(0, 0, 0, 1.0f);
    Chamfer(img, 0.0f);
    EXPECT_EQ(img.GetVoxel(c.at), c.want) << c.res << " at " << c.at;
  }
}

TEST(ChamferAndCityBlock, OneColumnTwoRowsGetsTheYStep) {
  for (const bool chamfer : {true, false}) {
    Img img = MakeImage(1, 2, 1, {4, 0.25f, 2});
    img.SetVoxel(0, 0, 0, 1.0f);
    if (chamfer) Chamfer(img, 0.0f);
    else CityBlock(img, 0.0f);
    EXPECT_EQ(Voxels(img), (std::vector<float>{0, 4})) << chamfer;
  }
}

TEST(ChamferAndCityBlock, DistancesBeyond10000MicronsStayAt10000) {
  for (const bool chamfer : {true, false}) {
    Img img = MakeImage(3, 1, 1, {5e-5f, 1, 1});  // 20000 µm per column
    img.SetVoxel(0, 0, 0, 1.0f);
    if (chamfer) Chamfer(img, 0.0f);
    else CityBlock(img, 0.0f);
    EXPECT_EQ(Voxels(img), (std::vector<float>{0, 10000, 10000})) << chamfer;
  }
}

// The weighted city-block distance to the nearest feature, from a brute force (at unit
// resolution the taxicab distance transform).
TEST(ChamferAndCityBlock, CityBlockMatchesBruteForce) {
  const RandomCase cases[] = {{5, 7, 3, {1, 1, 1}, 0.1},    {9, 4, 6, {2, 0.5f, 1.3f}, 0.05},
                              {1, 8, 5, {1, 1, 0.25f}, 0.2}, {12, 1, 1, {0.5f, 1, 1}, 0.2},
                              {6, 6, 6, {1, 1, 1}, 0.01}};
  for (const RandomCase& c : cases)
    for (unsigned seed = 1; seed <= 3; ++seed) {
      Img img = RandomImage(c.w, c.h, c.d, c.res, c.density, seed);
      const std::vector<double> want = BruteForce(img, 0.0f, CityBlockMetric, 10000);
      CityBlock(img, 0.0f);
      ExpectNearAll(img, want, 1e-5, "CityBlock");
    }
}

// Chamfer is the shortest chain of neighbour steps; brute force by relaxing until stable.
TEST(ChamferAndCityBlock, ChamferIsTheShortestNeighbourChain) {
  const RandomCase cases[] = {{5, 7, 3, {1, 1, 1}, 0.1}, {9, 4, 6, {2, 0.5f, 1.3f}, 0.05},
                              {7, 6, 1, {1, 1.5f, 1}, 0.1}};
  for (const RandomCase& c : cases)
    for (unsigned seed = 1; seed <= 3; ++seed) {
      Img img = RandomImage(c.w, c.h, c.d, c.res, c.density, seed);
      const size_t w = c.w, h = c.h, d = c.d;
      const Steps s = StepsOf(img);
      std::vector<double> want(img.GetImageSize());
      for (size_t i = 0; i < want.size(); ++i) want[i] = img.GetVoxel(i) != 0 ? 0 : 10000;
      for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < want.size(); ++i)
          for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                const long x = long(img.GetX(i)) + dx, y = long(img.GetY(i)) + dy,
                           z = long(img.GetZ(i)) + dz;
                if (x < 0 || y < 0 || z < 0 || x >= long(w) || y >= long(h) || z >= long(d))
                  continue;
                const double l = std::sqrt(SquaredEuclid(dx * s.x, dy * s.y, dz * s.z));
                const double cand = want[img.GetIndex(x, y, z)] + l;
                if (cand < want[i] - 1e-9) {
                  want[i] = cand;
                  changed = true;
                }
              }
      }
      Chamfer(img, 0.0f);
      ExpectNearAll(img, want, 1e-5, "Chamfer");
    }
}

// ---- chamfer and city-block against the former sweeps -------------------------------------------

namespace {

// The sweeps as they were before the rows got an interior path: every neighbour of every voxel
// tested against the bounds. Kept as the slow reference that the results must equal bit for bit.
struct FormerNeighbour {
  int dx, dy, dz;
  float length;
};

void FormerRasterSweep(float* data, size_t w, size_t h, size_t d, bool forward,
                       const std::vector<FormerNeighbour>& half) {
  const int sign = forward ? 1 : -1;
  const std::ptrdiff_t sw = static_cast<std::ptrdiff_t>(w);
  const std::ptrdiff_t sl = static_cast<std::ptrdiff_t>(w * h);
  for (size_t kz = 0; kz < d; ++kz) {
    const size_t z = forward ? kz : d - 1 - kz;
    for (size_t ky = 0; ky < h; ++ky) {
      const size_t y = forward ? ky : h - 1 - ky;
      for (size_t kx = 0; kx < w; ++kx) {
        const size_t x = forward ? kx : w - 1 - kx;
        float* p = data + (z * h + y) * w + x;
        float v = *p;
        for (const FormerNeighbour& n : half) {
          const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(x) + sign * n.dx;
          const std::ptrdiff_t ny = static_cast<std::ptrdiff_t>(y) + sign * n.dy;
          const std::ptrdiff_t nz = static_cast<std::ptrdiff_t>(z) + sign * n.dz;
          if (nx < 0 || ny < 0 || nz < 0 || nx >= sw || ny >= static_cast<std::ptrdiff_t>(h) ||
              nz >= static_cast<std::ptrdiff_t>(d))
            continue;
          const float c = p[sign * (n.dz * sl + n.dy * sw + n.dx)] + n.length;
          if (v > c) v = c;
        }
        *p = v;
      }
    }
  }
}

void FormerSweepTransform(Img& image, float value, const std::vector<FormerNeighbour>& half) {
  for (float& v : image) v = v == value ? 10000.0f : 0.0f;
  float* data = image.GetFirstVoxelAddr();
  const size_t w = image.GetWidth(), h = image.GetHeight(), d = image.GetNumSlices();
  FormerRasterSweep(data, w, h, d, true, half);
  FormerRasterSweep(data, w, h, d, false, half);
}

void FormerChamfer(Img& image, float value) {
  const Vector3d<float> res = image.GetResolution().GetRes();
  const float sx = 1.0f / res.x, sy = 1.0f / res.y, sz = 1.0f / res.z;
  const float x2 = sx * sx, y2 = sy * sy, z2 = sz * sz;
  const float xy = std::sqrt(x2 + y2), xz = std::sqrt(x2 + z2), yz = std::sqrt(y2 + z2);
  const float xyz = std::sqrt((x2 + y2) + z2);
  const std::vector<FormerNeighbour> half = {
      {-1, 0, 0, sx},     {-1, -1, 0, xy},  {0, -1, 0, sy},  {1, -1, 0, xy},
      {-1, -1, -1, xyz},  {0, -1, -1, yz},  {1, -1, -1, xyz},  {-1, 0, -1, xz},
      {0, 0, -1, sz},     {1, 0, -1, xz},   {-1, 1, -1, xyz},  {0, 1, -1, yz},
      {1, 1, -1, xyz}};
  FormerSweepTransform(image, value, half);
}

void FormerCityBlock(Img& image, float value) {
  const Vector3d<float> res = image.GetResolution().GetRes();
  const float sx = 1.0f / res.x, sy = 1.0f / res.y, sz = 1.0f / res.z;
  FormerSweepTransform(image, value, {{-1, 0, 0, sx}, {0, -1, 0, sy}, {0, 0, -1, sz}});
}

// Both transforms, each with its former sweeps.
struct SweepPair {
  const char* name;
  void (*now)(Img&, float);
  void (*former)(Img&, float);
};
const SweepPair kSweepPairs[] = {{"Chamfer", &Chamfer<float>, &FormerChamfer},
                                 {"CityBlock", &CityBlock<float>, &FormerCityBlock}};

std::vector<std::uint32_t> Bits(const Img& img) {
  std::vector<std::uint32_t> bits(img.GetImageSize());
  if (!bits.empty()) std::memcpy(bits.data(), &*img.begin(), bits.size() * sizeof(float));
  return bits;
}

// Runs both on copies of `input` with `value` and reports the first voxels that differ.
void ExpectSameAsFormer(const Img& input, float value, const std::string& what) {
  for (const SweepPair& p : kSweepPairs) {
    Img now = input, former = input;
    p.now(now, value);
    p.former(former, value);
    const std::vector<std::uint32_t> a = Bits(now), b = Bits(former);
    size_t bad = 0;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i] && ++bad <= 3)
        ADD_FAILURE() << p.name << " " << what << ": voxel " << now.GetPos(i) << " is "
                      << now.GetVoxel(i) << ", formerly " << former.GetVoxel(i);
    EXPECT_EQ(bad, 0u) << p.name << " " << what;
  }
}

}  // namespace

// Every shape class the rows and slices can take: single voxel, row, column, slice, two rows or
// slices (no interior row), widths below and around the vector width, unequal sides, and more
// slices than are swept side by side, in groups full and partial; with
// features at several densities, none, everywhere, and in the corners only, where the distances
// run across the whole image in one sweep.
TEST(ChamferAndCityBlock, EqualTheFormerSweepsOnEveryShape) {
  const Vector3d<size_t> shapes[] = {
      {1, 1, 1}, {2, 1, 1},  {3, 1, 1},  {17, 1, 1}, {1, 9, 1},  {1, 1, 7},  {1, 6, 5},
      {4, 4, 1}, {13, 11, 1}, {2, 2, 2}, {3, 2, 4},  {5, 7, 3},  {9, 1, 6},  {8, 3, 2},
      {33, 5, 4}, {6, 19, 9}, {3, 2, 11}, {5, 4, 17}};
  // The last one rounds the three-axis step differently when its squares are summed in
  // another order.
  const Vector3d<float> resolutions[] = {{1, 1, 1}, {2, 2, 0.5f}, {0.3f, 1.7f, 0.9f},
                                         {0.3f, 0.9f, 0.7f}};
  const double densities[] = {0.0, 0.02, 0.3, 0.8, 1.0};
  for (const Vector3d<size_t>& s : shapes)
    for (const Vector3d<float>& res : resolutions) {
      unsigned seed = 1;
      for (const double density : densities) {
        const Img img = RandomImage(s.x, s.y, s.z, res, density, seed++);
        std::ostringstream what;
        what << s << " res " << res << " density " << density;
        ExpectSameAsFormer(img, 0.0f, what.str());
      }
      Img corners = MakeImage(s.x, s.y, s.z, res);
      corners.SetVoxel(0, 0, 0, 1.0f);
      corners.SetVoxel(s.x - 1, s.y - 1, s.z - 1, 1.0f);
      std::ostringstream what;
      what << s << " res " << res << " corners";
      ExpectSameAsFormer(corners, 0.0f, what.str());
    }
}

// Nuclei-like objects, some cut by the image border, in a volume and in a slice; the transforms
// measure inside the nuclei and, the other way round, in the background around them.
TEST(ChamferAndCityBlock, EqualTheFormerSweepsOnNuclei) {
  const struct {
    size_t w, h, d, count;
    Vector3d<float> res;
  } cases[] = {{128, 128, 32, 25, {1, 1, 1}}, {96, 80, 24, 12, {2, 2, 0.5f}},
               {200, 150, 1, 30, {1.3f, 0.7f, 1}}};
  for (const auto& c : cases) {
    const ormo_bench::Nuclei nuclei = ormo_bench::MakeNuclei(c.w, c.h, c.d, c.count);
    Img img = MakeImage(c.w, c.h, c.d, c.res);
    for (size_t i = 0; i < img.GetImageSize(); ++i)
      img.SetVoxel(i, nuclei.labels.GetVoxel(i) != 0 ? 1.0f : 0.0f);
    std::ostringstream what;
    what << c.w << "x" << c.h << "x" << c.d << " res " << c.res;
    ExpectSameAsFormer(img, 1.0f, what.str() + " inside");
    ExpectSameAsFormer(img, 0.0f, what.str() + " outside");
  }
  // The cell micrograph's bright cells, with an anisotropic step.
  const Image3d<unsigned char> cell = ormo_test::CellStack<unsigned char>();
  Img img = MakeImage(cell.GetSizeX(), cell.GetSizeY(), cell.GetSizeZ(), {1, 1, 0.4f});
  for (size_t i = 0; i < img.GetImageSize(); ++i)
    img.SetVoxel(i, cell.GetVoxel(i) > 128 ? 1.0f : 0.0f);
  ExpectSameAsFormer(img, 1.0f, "micrograph inside");
  ExpectSameAsFormer(img, 0.0f, "micrograph outside");
}

// Step lengths at the ends of float: steps of 20000 µm leave voxels at the start value, and steps
// whose squares overflow make the diagonal lengths infinite. NaN voxels and a NaN value are
// features. All as before.
TEST(ChamferAndCityBlock, EqualTheFormerSweepsAtExtremeStepsAndNans) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vector3d<float> resolutions[] = {{5e-5f, 1, 1}, {1, 5e-5f, 3}, {1e-30f, 1, 1},
                                         {1, 1, 1e-30f}, {1e30f, 1e-3f, 1}};
  for (const Vector3d<float>& res : resolutions) {
    const Img img = RandomImage(7, 5, 4, res, 0.1, 11);
    std::ostringstream what;
    what << "res " << res;
    ExpectSameAsFormer(img, 0.0f, what.str());
  }
  Img withNans = RandomImage(6, 5, 3, {1, 2, 0.5f}, 0.0, 3);
  for (const size_t i : {0u, 17u, 44u, 89u}) withNans.SetVoxel(i, nan);
  ExpectSameAsFormer(withNans, 0.0f, "NaN voxels");
  ExpectSameAsFormer(withNans, nan, "NaN value");
}

// ---- contract and refusals ----------------------------------------------------------------------

std::vector<std::pair<std::string, std::function<void(Img&)>>> EveryCall() {
  return {
      {"HybridSaito", [](Img& i) { HybridSaito(i, 0, 0.0f, true); }},
      {"FastSaito", [](Img& i) { FastSaito(i, 0.0f, true); }},
      {"SlowSaito", [](Img& i) { SlowSaito(i, 0.0f, false); }},
      {"Chamfer", [](Img& i) { Chamfer(i, 0.0f); }},
      {"CityBlock", [](Img& i) { CityBlock(i, 0.0f); }},
      {"EDM", [](Img& i) { EDM(i, 1, 0.0f, false); }},
  };
}

TEST(DistanceTransform, KeepsSizeResolutionOffsetAndDescription) {
  for (const auto& [name, run] : EveryCall()) {
    Img img = RandomImage(4, 5, 3, {1, 2, 3}, 0.2, 3);
    img.SetOffset({1.5f, -2, 3});
    img.SetDescription({{"key", "text"}});
    run(img);
    EXPECT_EQ(img.GetSize(), Vector3d<size_t>(4, 5, 3)) << name;
    EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(1, 2, 3)) << name;
    EXPECT_EQ(img.GetOffset(), Vector3d<float>(1.5f, -2, 3)) << name;
    EXPECT_EQ(img.GetDescription().at("key"), "text") << name;
  }
}

TEST(DistanceTransform, EmptyImagesAreLeftAlone) {
  for (const auto& [name, run] : EveryCall())
    for (const Vector3d<size_t>& s : {Vector3d<size_t>(0, 0, 0), Vector3d<size_t>(3, 0, 2),
                                      Vector3d<size_t>(2, 2, 0)}) {
      Img img;
      img.MakeRoom(s);
      run(img);
      EXPECT_EQ(img.GetSize(), s) << name;
    }
}

TEST(DistanceTransform, UndefinedResolutionReadsTenVoxelsPerMicron) {
  for (const Transform& t : AllEuclidean()) {
    Img img = MakeImage(3, 1, 1);
    img.SetResolution(Resolution());
    img.SetVoxel(0, 0, 0, 1.0f);
    t.run(img, 0.0f, false);
    EXPECT_NEAR(img.GetVoxel(2), 0.04f, 1e-8) << t.name;
  }
}

TEST(DistanceTransform, RefusesBadResolutionsBeforeTouchingTheImage) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vector3d<float> bad[] = {{-1, 1, 1}, {1, -0.5f, 1}, {1, 1, -2}, {nan, 1, 1},
                                 {1, inf, 1}, {1, 1, -inf}};
  for (const auto& [name, run] : EveryCall())
    for (const Vector3d<float>& res : bad) {
      Img img = RandomImage(3, 2, 2, {1, 1, 1}, 0.3, 5);
      img.SetResolution(Resolution(res));
      const std::vector<float> before = Voxels(img);
      ORMO_EXPECT_THROW_MSG(run(img), InternalException,
                            name + ": resolution must be positive and finite.");
      EXPECT_EQ(Voxels(img), before) << name << " " << res;
    }
}

TEST(DistanceTransform, OffsetTransformsRefuseAxesLongerThan65535) {
  const struct {
    std::function<void(Img&)> run;
    const char* message;
  } cases[] = {
      {[](Img& i) { HybridSaito(i, 0, 0.0f, false); },
       "HybridSaito: image axis longer than 65535 voxels."},
      {[](Img& i) { EDM(i, 1, 0.0f, true); }, "EDM: image axis longer than 65535 voxels."},
  };
  for (const auto& c : cases)
    for (const Vector3d<size_t>& s : {Vector3d<size_t>(65536, 1, 1), Vector3d<size_t>(1, 65536, 1),
                                      Vector3d<size_t>(1, 1, 65536)}) {
      Img img = MakeImage(s.x, s.y, s.z);
      img.SetVoxel(0, 0, 0, 1.0f);
      ORMO_EXPECT_THROW_MSG(c.run(img), InternalException, c.message);
      EXPECT_EQ(img.GetVoxel(0), 1.0f);
      EXPECT_EQ(img.GetVoxel(1), 0.0f);
    }
  // The separable transforms have no such limit.
  Img img = MakeImage(65536 + 3, 1, 1);
  img.SetVoxel(0, 0, 0, 1.0f);
  FastSaito(img, 0.0f, true);
  EXPECT_EQ(img.GetVoxel(65538), 65538.0f);
}

TEST(DistanceTransform, LinksEveryInstance) {
  void (*hybrid)(Img&, unsigned char, float, bool) = &HybridSaito<float>;
  void (*fast)(Img&, float, bool) = &FastSaito<float>;
  void (*slow)(Img&, float, bool) = &SlowSaito<float>;
  void (*chamfer)(Img&, float) = &Chamfer<float>;
  void (*cityBlock)(Img&, float) = &CityBlock<float>;
  void (*edm)(Img&, unsigned char, float, bool) = &EDM<float>;
  EXPECT_TRUE(hybrid && fast && slow && chamfer && cityBlock && edm);
}

TEST(DistanceContract, MapsInPlaceKeepEveryProperty) {
  Img img = ormo_test::RandomImage<float>(7, 6, 5, 57);
  ormo_test::GiveProperties(img);
  for (float& v : img) v = v < 20 ? 0.0f : 1.0f;
  using ormo_test::ExpectInPlaceKeepsProperties;
  ExpectInPlaceKeepsProperties(img, [](Img& g) { HybridSaito(g, 1, 1.0f, true); }, "HybridSaito");
  ExpectInPlaceKeepsProperties(img, [](Img& g) { FastSaito(g, 1.0f, true); }, "FastSaito");
  ExpectInPlaceKeepsProperties(img, [](Img& g) { SlowSaito(g, 1.0f, false); }, "SlowSaito");
  ExpectInPlaceKeepsProperties(img, [](Img& g) { Chamfer(g, 1.0f); }, "Chamfer");
  ExpectInPlaceKeepsProperties(img, [](Img& g) { CityBlock(g, 1.0f); }, "CityBlock");
  ExpectInPlaceKeepsProperties(img, [](Img& g) { EDM(g, 1, 1.0f, true); }, "EDM");
}
