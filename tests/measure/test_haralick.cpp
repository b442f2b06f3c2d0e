// Haralick texture features: quantisation and resampling of the working image, the
// co-occurrence matrices, every feature on hand-made matrices, agreement with skimage's
// graycoprops, and the maximal correlation coefficient against an independent eigen solve.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exceptions.h"
#include "measure/haralick.h"
#include "test_util.h"

// LAPACK's error handler, replaced so the tests see every argument error it reports (the
// reference one prints a line and returns).
int lapackArgumentErrors = 0;
extern "C" void xerbla_(const char*, const int*, size_t) { ++lapackArgumentErrors; }

using namespace ormo;
using ormo_test::Capture;
using ormo_test::HasLine;
using ormo_test::ImageOf;

namespace {

using Voi = VOI<T_pair<int, size_t>>;
const Voi kWhole(0, 0, 0, 0, 0, 0);
const Vector3d<int> kX(1, 0, 0);

// The C string a call throws, or "" when it throws none.
template <class F>
std::string ThrownText(F f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "";
}

// Builds the object with its progress lines captured into *log.
template <class T>
HaralickFeatures<T> Make(const Image3d<T>& img, const std::vector<Vector3d<int>>& vectors,
                         size_t levels, bool fullRange, std::string* log = nullptr,
                         const Voi& voi = kWhole) {
  HaralickFeatures<T>* made = nullptr;
  const char* thrown = nullptr;
  const std::string text = Capture(std::cout, [&] {
    try {
      made = new HaralickFeatures<T>(img, vectors.data(), vectors.size(), levels, voi, fullRange);
    } catch (const char* t) {
      thrown = t;  // the lines written before the throw are kept
    }
  });
  if (log) *log = text;
  if (thrown) throw thrown;
  HaralickFeatures<T> copy = *made;
  delete made;
  return copy;
}

// 0, 1, 0, 1 along x, two levels: pairs (0, 1), (1, 0), (0, 1).
Image3d<unsigned char> Alternating() { return ImageOf<unsigned char>(4, 1, 1, {0, 1, 0, 1}); }

// The information measures of correlation A and B of img for vector w from their definitions:
// the pairs (p, p + w) counted one by one, with base-10 entropies of the matrix, its marginals
// and their product. img holds levels 0..levels - 1 already.
std::pair<double, double> InformationMeasures(const Image3d<unsigned char>& img,
                                              const Vector3d<int>& w, size_t levels) {
  const Vector3d<size_t> s = img.GetSize();
  std::vector<double> P(levels * levels, 0.0);
  double pairs = 0;
  for (size_t z = 0; z < s.z; ++z)
    for (size_t y = 0; y < s.y; ++y)
      for (size_t x = 0; x < s.x; ++x) {
        const long qx = long(x) + w.x, qy = long(y) + w.y, qz = long(z) + w.z;
        if (qx < 0 || qy < 0 || qz < 0 || qx >= long(s.x) || qy >= long(s.y) || qz >= long(s.z))
          continue;
        P[img.GetVoxel(x, y, z) * levels + img.GetVoxel(size_t(qx), size_t(qy), size_t(qz))] += 1;
        pairs += 1;
      }
  std::vector<double> px(levels, 0.0), py(levels, 0.0);
  for (size_t g1 = 0; g1 < levels; ++g1)
    for (size_t g2 = 0; g2 < levels; ++g2) {
      P[g1 * levels + g2] /= pairs;
      px[g1] += P[g1 * levels + g2];
      py[g2] += P[g1 * levels + g2];
    }
  auto h = [](double p) { return p > 0 ? -p * std::log10(p) : 0.0; };
  double hxy = 0, hx = 0, hy = 0, hxy1 = 0, hxy2 = 0;
  for (size_t g1 = 0; g1 < levels; ++g1) {
    hx += h(px[g1]);
    hy += h(py[g1]);
    for (size_t g2 = 0; g2 < levels; ++g2) {
      const double q = px[g1] * py[g2];
      hxy += h(P[g1 * levels + g2]);
      if (q > 0) hxy1 -= P[g1 * levels + g2] * std::log10(q);
      hxy2 += h(q);
    }
  }
  return {(hxy - hxy1) / std::max(hx, hy), std::sqrt(1 - std::exp(-2 * (hxy2 - hxy)))};
}

}  // namespace

TEST(HaralickQuantisation, LevelCountRule) {
  // A 10 x 1 x 1 ramp 0..9.
  std::vector<unsigned char> ramp(10);
  for (int i = 0; i < 10; ++i) ramp[i] = static_cast<unsigned char>(i);
  const auto img = ImageOf<unsigned char>(10, 1, 1, ramp);
  struct Case {
    size_t levels;
    bool fullRange;
    const char* level_line;
    const char* modifier_line;
    double factor;  // voxel g becomes floor(g * factor)
  };
  const Case cases[] = {{0, true, "quantization level: 256", "modifier: 1", 1.0},
                        {0, false, "quantization level: 10", "modifier: 1", 1.0},
                        {4, false, "quantization level: 4", "modifier: 0.4", 0.4},
                        {255, false, "quantization level: 255", "modifier: 25.5", 25.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level_line);
    std::string log;
    const auto h = Make(img, {kX}, c.levels, c.fullRange, &log);
    EXPECT_TRUE(HasLine(log, c.level_line)) << log;
    EXPECT_TRUE(HasLine(log, c.modifier_line)) << log;
    EXPECT_TRUE(HasLine(log, "max image intensity: 9")) << log;
    EXPECT_TRUE(HasLine(log, "Sum of cooc_matrix[0] is: 1")) << log;
    EXPECT_FALSE(HasLine(log, "Resampling required.")) << log;
    // Sum average = mean level of the first pair element + of the second.
    double mean1 = 0, mean2 = 0;
    for (int i = 0; i < 9; ++i) {
      mean1 += std::floor(i * c.factor) / 9.0;
      mean2 += std::floor((i + 1) * c.factor) / 9.0;
    }
    EXPECT_NEAR(h.GetFeature(SumAverage, 0), mean1 + mean2, 1e-12);
  }
}

TEST(HaralickQuantisation, LevelsAboveTheTypeRangeAreRefused) {
  const auto img8 = Alternating();
  EXPECT_EQ(ThrownText([&] { Make(img8, {kX}, 256, false); }),
            "HaralickFeatures::TestInputs() ... a strange value of quantization constant.");
  EXPECT_EQ(ThrownText([&] { Make(img8, {kX}, 255, false); }), "");
  const auto img16 = ImageOf<unsigned short>(4, 1, 1, {0, 1, 0, 1});
  EXPECT_EQ(ThrownText([&] { Make(img16, {kX}, 65536, false); }),
            "HaralickFeatures::TestInputs() ... a strange value of quantization constant.");
}

TEST(HaralickQuantisation, MatricesBeyondMemoryAreRefusedBeforeAllocating) {
  // 65535 passes the range test; three 65535^2 matrices would take about 100 GB.
  const auto img16 = ImageOf<unsigned short>(4, 1, 1, {0, 1, 0, 1});
  const std::vector<Vector3d<int>> three(3, kX);
  for (size_t levels : {size_t(65535), size_t(0)}) {  // 0 with full range derives 65536
    ORMO_EXPECT_THROW_MSG(Make(img16, three, levels, true), InternalException,
                          "HaralickFeatures: Not enough memory for the co-occurrence matrices.");
  }
}

TEST(HaralickQuantisation, SixteenBitImagesQuantiseLikeEightBit) {
  const auto img = ImageOf<unsigned short>(4, 1, 1, {0, 60000, 0, 60000});
  std::string log;
  const auto h = Make(img, {kX}, 2, false, &log);
  EXPECT_TRUE(HasLine(log, "max image intensity: 60000")) << log;
  EXPECT_DOUBLE_EQ(h.GetFeature(TextureContrast, 0), 1.0);
  EXPECT_DOUBLE_EQ(h.GetFeature(UniformityOfEnergy, 0), 5.0 / 9.0);
}

TEST(HaralickPreprocessing, UnequalResolutionIsResampledToCubicVoxels) {
  // 4 x 4 x 2 at (2, 2, 1): after resampling to (2, 2, 2) the image has 4 slices, so a vector
  // of 3 slices fits; at an equal resolution it does not.
  Image3d<unsigned char> img = ormo_test::RandomIntegerImage<unsigned char>(4, 4, 2, 0, 200, 7);
  img.SetResolution(Resolution(2, 2, 1));
  std::string log;
  EXPECT_EQ(ThrownText([&] { Make(img, {Vector3d<int>(0, 0, 3)}, 8, false, &log); }), "");
  EXPECT_TRUE(HasLine(log, "Resampling required.")) << log;
  img.SetResolution(Resolution(2, 2, 2));
  EXPECT_EQ(ThrownText([&] { Make(img, {Vector3d<int>(0, 0, 3)}, 8, false, &log); }),
            "HaralickFeatures::CreateCoocMatrix() ... Bad separation vector size!");
  EXPECT_FALSE(HasLine(log, "Resampling required.")) << log;
}

TEST(HaralickMatrices, AlternatingRowCountsOnlyForwardPairs) {
  std::string log;
  const auto h = Make(Alternating(), {kX}, 2, false, &log);
  EXPECT_TRUE(HasLine(log, "amount of obtained separation vectors: 1")) << log;
  EXPECT_TRUE(HasLine(log, "Sum of cooc_matrix[0] is: 1")) << log;
  // Printed column by column: first line holds P(0, 0), P(1, 0).
  EXPECT_EQ(Capture(std::cout, [&] { h.ShowMatrices(); }),
            "Cooccurrence matrix[0]: \n[         0][  0.333333]\n[  0.666667][         0]\n\n");
  EXPECT_DOUBLE_EQ(h.GetFeature(TextureContrast, 0), 1.0);
  EXPECT_DOUBLE_EQ(h.GetFeature(InverseDifferenceMoment, 0), 1.0);
  EXPECT_DOUBLE_EQ(h.GetFeature(TextureHomogeneity, 0), 0.5);
  EXPECT_DOUBLE_EQ(h.GetFeature(Contrast, 0), 1.0);
  EXPECT_DOUBLE_EQ(h.GetFeature(SumAverage, 0), 1.0);
  EXPECT_DOUBLE_EQ(h.GetFeature(UniformityOfEnergy, 0), 5.0 / 9.0);
  EXPECT_DOUBLE_EQ(h.GetFeature(MaximumProbability, 0), 2.0 / 3.0);
  const double entropy = -(2.0 / 3.0 * std::log10(2.0 / 3.0) + 1.0 / 3.0 * std::log10(1.0 / 3.0));
  EXPECT_DOUBLE_EQ(h.GetFeature(Entropy, 0), entropy);
  // p_x = (2/3, 1/3) over the first level: variance 2/9.
  EXPECT_DOUBLE_EQ(h.GetFeature(Variance, 0), 2.0 / 9.0);
}

TEST(HaralickMatrices, VectorsAtAndBeyondTheImageSize) {
  // Equal to the size: accepted, no pair, a matrix of 0 / 0. Sums over it are NaN; sums that
  // skip elements not above 0 (the entropy) and the guarded correlation come out 0.
  const auto h = Make(Alternating(), {Vector3d<int>(4, 0, 0)}, 2, false);
  EXPECT_EQ(h.GetFeature(Entropy, 0), 0.0);
  EXPECT_EQ(h.GetFeature(TextureCorrelation, 0), 0.0);
  EXPECT_TRUE(std::isnan(h.GetFeature(UniformityOfEnergy, 0)));
  EXPECT_TRUE(std::isnan(h.GetFeature(SumAverage, 0)));
  for (const Vector3d<int>& w : {Vector3d<int>(5, 0, 0), Vector3d<int>(-5, 0, 0),
                                 Vector3d<int>(0, 2, 0), Vector3d<int>(0, 0, -2)})
    EXPECT_EQ(ThrownText([&] { Make(Alternating(), {w}, 2, false); }),
              "HaralickFeatures::CreateCoocMatrix() ... Bad separation vector size!");
  // A negative vector counts the pairs (p, p - 1): (1, 0), (0, 1), (1, 0).
  const auto back = Make(Alternating(), {Vector3d<int>(-1, 0, 0)}, 2, false);
  EXPECT_DOUBLE_EQ(back.GetFeature(Variance, 0), 2.0 / 9.0);
  EXPECT_DOUBLE_EQ(back.GetFeature(SumAverage, 0), 1.0);
}

TEST(HaralickMatrices, VolumeOfInterestCropsAfterQuantisation) {
  // Sizes all 0 keep the whole image; otherwise the box is applied: (2, 0, 0) + 2 holds 0, 1.
  const auto whole = Make(Alternating(), {kX}, 2, false, nullptr, kWhole);
  EXPECT_DOUBLE_EQ(whole.GetFeature(MaximumProbability, 0), 2.0 / 3.0);
  const auto part = Make(Alternating(), {kX}, 2, false, nullptr, Voi(2, 0, 0, 2, 1, 1));
  EXPECT_DOUBLE_EQ(part.GetFeature(MaximumProbability, 0), 1.0);
  EXPECT_DOUBLE_EQ(part.GetFeature(TextureContrast, 0), 1.0);
}

TEST(HaralickFeatures, ConstantImageFeatures) {
  // Every voxel level 3 of 4: P(3, 3) = 1.
  const auto img = ImageOf<unsigned char>(3, 3, 1, std::vector<unsigned char>(9, 3));
  const auto h = Make(img, {kX}, 4, false);
  const std::pair<ListOfHaralickFeatures, double> want[] = {{Entropy, 0},
                                                            {TextureContrast, 0},
                                                            {TextureCorrelation, 0},
                                                            {TextureHomogeneity, 1},
                                                            {InverseDifferenceMoment, 0},
                                                            {MaximumProbability, 1},
                                                            {UniformityOfEnergy, 1},
                                                            {Contrast, 0},
                                                            {SumAverage, 6},
                                                            {SumEntropy, 0},
                                                            {DifferenceEntropy, 0},
                                                            {Variance, 0},
                                                            {InfMeasureOfCorrelationA, 0},
                                                            {InfMeasureOfCorrelationB, 0}};
  for (const auto& [feature, value] : want)
    EXPECT_DOUBLE_EQ(h.GetFeature(feature, 0), value) << "feature " << feature;
}

TEST(HaralickFeatures, InformationMeasuresOfCorrelationFromTheirDefinitions) {
  // A ramp along x with noise: the pairs are correlated, and the first and second voxels of a
  // pair have different distributions (HX != HY), so the denominator of A is the larger one.
  std::mt19937 rng(5);
  std::vector<unsigned char> voxels;
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < 5; ++y)
      for (size_t x = 0; x < 7; ++x)
        voxels.push_back(static_cast<unsigned char>(std::min<size_t>(6, x + rng() % 3)));
  const auto img = ImageOf<unsigned char>(7, 5, 3, voxels);
  const std::vector<Vector3d<int>> vectors = {kX, Vector3d<int>(0, 1, -1), Vector3d<int>(-2, 1, 0)};
  const auto h = Make(img, vectors, 7, false);  // levels 7 = M + 1: every voxel keeps its value
  for (size_t v = 0; v < vectors.size(); ++v) {
    SCOPED_TRACE(v);
    const std::pair<double, double> want = InformationMeasures(img, vectors[v], 7);
    EXPECT_NEAR(h.GetFeature(InfMeasureOfCorrelationA, v), want.first, 1e-12);
    EXPECT_NEAR(h.GetFeature(InfMeasureOfCorrelationB, v), want.second, 1e-12);
  }
  EXPECT_LT(InformationMeasures(img, kX, 7).first, -0.2);  // far from the constant image's 0
}

TEST(HaralickFeatures, EntropiesAreBaseTen) {
  // 0, 1, 0: P(0, 1) = P(1, 0) = 0.5.
  const auto h = Make(ImageOf<unsigned char>(3, 1, 1, {0, 1, 0}), {kX}, 2, false);
  EXPECT_NEAR(h.GetFeature(Entropy, 0), 0.30103, 1e-5);
  EXPECT_DOUBLE_EQ(h.GetFeature(Entropy, 0), std::log10(2.0));
  EXPECT_DOUBLE_EQ(h.GetFeature(DifferenceEntropy, 0), 0.0);  // all pairs differ by 1
  EXPECT_DOUBLE_EQ(h.GetFeature(SumEntropy, 0), 0.0);         // all pairs sum to 1
}

TEST(HaralickFeatures, UnknownFeatureAndBadVectorIndexThrowCStrings) {
  const auto h = Make(Alternating(), {kX}, 2, false);
  for (int f : {15, -1}) {
    const auto feature = static_cast<ListOfHaralickFeatures>(f);
    EXPECT_EQ(ThrownText([&] { h.GetFeature(feature, 0); }),
              "HaralickFeatures::GetFeature() ... Unknow Haralick feature.");
    EXPECT_EQ(ThrownText([&] { h.GetMeanFeature(feature); }),
              "HaralickFeatures::GetFeature() ... Unknow Haralick feature.");
  }
  EXPECT_EQ(ThrownText([&] { h.GetFeature(Entropy, 1); }),
            "HaralickFeatures::GetFeature() ... Bad separation vector index.");
}

TEST(HaralickFeatures, MeanFeatureAveragesTheVectors) {
  const auto one = Make(Alternating(), {kX}, 2, false);
  EXPECT_EQ(one.GetMeanFeature(UniformityOfEnergy), one.GetFeature(UniformityOfEnergy, 0));
  std::string log;
  // (1, 0, 0) gives contrast 1, (2, 0, 0) pairs equal levels: contrast 0.
  const auto two = Make(Alternating(), {kX, Vector3d<int>(2, 0, 0)}, 2, false, &log);
  EXPECT_TRUE(HasLine(log, "amount of obtained separation vectors: 2")) << log;
  EXPECT_DOUBLE_EQ(two.GetFeature(TextureContrast, 1), 0.0);
  EXPECT_DOUBLE_EQ(two.GetMeanFeature(TextureContrast), 0.5);
  const auto none = Make(Alternating(), {}, 2, false);
  EXPECT_TRUE(std::isnan(none.GetMeanFeature(Entropy)));
}

TEST(HaralickFeatures, KeepsItsOwnCopyOfTheVectors) {
  std::vector<Vector3d<int>> vectors = {kX, Vector3d<int>(0, -1, 2)};
  Image3d<unsigned char> img = ormo_test::RandomIntegerImage<unsigned char>(4, 4, 4, 0, 9, 3);
  HaralickFeatures<unsigned char>* h = nullptr;
  Capture(std::cout, [&] {
    h = new HaralickFeatures<unsigned char>(img, vectors.data(), 2, 0, kWhole, false);
  });
  vectors.assign(2, Vector3d<int>(9, 9, 9));
  vectors.shrink_to_fit();
  EXPECT_EQ(Capture(std::cout, [&] { h->ShowSeparationVectors(); }),
            "VECTOR: (1,0,0)\nVECTOR: (0,-1,2)\n\n");
  delete h;
  EXPECT_EQ(ThrownText([&] {
              HaralickFeatures<unsigned char>(img, static_cast<const Vector3d<int>*>(nullptr), 2, 0,
                                              kWhole, false);
            }),
            "HaralickFeatures::HaralickFeatures() ... No separation vectors.");
}

TEST(HaralickFeatures, SingleVectorConstructor) {
  HaralickFeatures<unsigned char>* h = nullptr;
  const std::string log = Capture(std::cout, [&] {
    h = new HaralickFeatures<unsigned char>(Alternating(), kX, 2, kWhole, false);
  });
  EXPECT_FALSE(HasLine(log, "amount of obtained separation vectors: 1")) << log;
  EXPECT_DOUBLE_EQ(h->GetFeature(UniformityOfEnergy, 0), 5.0 / 9.0);
  delete h;
}

TEST(HaralickFeatures, MaximalCorrelationCoefficientSmallCases) {
  // Alternating: P P is diagonal 2/9 and p_x p_y on the diagonal is 2/9: Q is the identity.
  const auto h = Make(Alternating(), {kX}, 2, false);
  EXPECT_NEAR(h.GetFeature(MaximalCorrelationCoefficient, 0), 1.0, 1e-12);
  // Two levels with P = [[a, b], [c, d]]: Q is 2 x 2, its eigenvalues from trace and determinant.
  const auto img = ImageOf<unsigned char>(7, 1, 1, {0, 0, 1, 1, 1, 0, 1});
  const auto g = Make(img, {kX}, 2, false);
  const double a = 1 / 6.0, b = 2 / 6.0, c = 1 / 6.0, d = 2 / 6.0;  // pairs 00 01 11 11 10 01
  const double px[2] = {a + b, c + d}, py[2] = {a + c, b + d};
  const double P[2][2] = {{a, b}, {c, d}};
  double Q[2][2];
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 2; ++k) Q[j][k] = (P[j][0] * P[0][k] + P[j][1] * P[1][k]) / (px[j] * py[k]);
  const double tr = Q[0][0] + Q[1][1], det = Q[0][0] * Q[1][1] - Q[0][1] * Q[1][0];
  const double smaller = tr / 2 - std::sqrt(tr * tr / 4 - det);
  EXPECT_NEAR(g.GetFeature(MaximalCorrelationCoefficient, 0), smaller, 1e-12);
  // One level: no second eigenvalue.
  const auto flat = Make(ImageOf<unsigned char>(3, 1, 1, {0, 0, 0}), {kX}, 1, false);
  EXPECT_TRUE(std::isnan(flat.GetFeature(MaximalCorrelationCoefficient, 0)));
}

TEST(HaralickFeatures, VectorWithoutPairsGivesNaNWithoutAskingLapack) {
  // A vector of the image's length pairs no voxel: P is 0 / 0 and so would be Q.
  const auto h = Make(Alternating(), {Vector3d<int>(4, 0, 0), kX}, 2, false);
  lapackArgumentErrors = 0;
  EXPECT_TRUE(std::isnan(h.GetFeature(MaximalCorrelationCoefficient, 0)));
  EXPECT_EQ(lapackArgumentErrors, 0);
  EXPECT_TRUE(std::isnan(h.GetMeanFeature(MaximalCorrelationCoefficient)));
  EXPECT_EQ(lapackArgumentErrors, 0);
  EXPECT_NEAR(h.GetFeature(MaximalCorrelationCoefficient, 1), 1.0, 1e-12);
}

TEST(HaralickFeatures, AgreesWithSkimageGraycoprops) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/haralick_skimage.txt");
  ASSERT_TRUE(file) << "missing fixture";
  size_t sx, sy;
  file >> sx >> sy;
  std::vector<unsigned char> voxels(sx * sy);
  for (auto& v : voxels) {
    unsigned value;
    file >> value;
    v = static_cast<unsigned char>(value);
  }
  size_t n;
  file >> n;
  std::vector<Vector3d<int>> vectors;
  std::vector<std::vector<double>> want;
  for (size_t i = 0; i < n; ++i) {
    int vx, vy;
    std::vector<double> w(5);
    file >> vx >> vy >> w[0] >> w[1] >> w[2] >> w[3] >> w[4];
    vectors.emplace_back(vx, vy, 0);
    want.push_back(w);
  }
  ASSERT_TRUE(file);
  const auto h = Make(ImageOf<unsigned char>(sx, sy, 1, voxels), vectors, 6, false);
  for (size_t v = 0; v < n; ++v) {
    SCOPED_TRACE(v);
    EXPECT_NEAR(h.GetFeature(Contrast, v), want[v][0], 1e-12);
    EXPECT_NEAR(h.GetFeature(TextureContrast, v), want[v][1], 1e-12);     // dissimilarity
    EXPECT_NEAR(h.GetFeature(UniformityOfEnergy, v), want[v][2], 1e-12);  // ASM
    EXPECT_NEAR(h.GetFeature(TextureCorrelation, v), want[v][3], 1e-12);
    EXPECT_NEAR(h.GetFeature(MaximalCorrelationCoefficient, v), want[v][4], 1e-10);
  }
}

TEST(HaralickLink, EveryInstanceExists) {
  using H8 = HaralickFeatures<unsigned char>;
  using H16 = HaralickFeatures<unsigned short>;
  ormo_test::KeepAddresses(&H8::GetFeature, &H8::GetMeanFeature, &H8::ShowMatrices,
                           &H8::ShowSeparationVectors, &H16::GetFeature, &H16::GetMeanFeature,
                           &H16::ShowMatrices, &H16::ShowSeparationVectors);
}
