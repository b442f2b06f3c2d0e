#include "intensity/kmeans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;
using Labels = std::vector<unsigned char>;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Means compare equal when both are NaN.
void ExpectMeans(const std::vector<float>& got, const std::vector<float>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t c = 0; c < got.size(); ++c) {
    if (std::isnan(expected[c])) {
      EXPECT_TRUE(std::isnan(got[c])) << "class " << c << ": " << got[c];
    } else {
      EXPECT_EQ(got[c], expected[c]) << "class " << c;
    }
  }
}

}  // namespace

template <class T>
class KMeansTypes : public ::testing::Test {};
using KMeansVoxelTypes = ORMO_GTEST_TYPES(ORMO_GREY_TYPES);
TYPED_TEST_SUITE(KMeansTypes, KMeansVoxelTypes);

TYPED_TEST(KMeansTypes, ModuloKeepAndRandomStarts) {
  using T = TypeParam;
  const auto img = ImageOf<T>(4, 1, 1, {0, 0, 10, 10});
  struct Case {
    InitClusterMethod method;
    Labels start;
    unsigned char k;
    int maxIterations;
    bool result;
    Labels labels;
    std::vector<float> means;
  } cases[] = {
      // Labels 0 1 0 1 give both means 5: nobody finds a strictly nearer class.
      {InitModulo, {}, 2, 10, true, {0, 1, 0, 1}, {5, 5}},
      // The first pass moves voxel 1; a limit of 0 ends the loop there.
      {InitKeep, {0, 1, 1, 1}, 2, 0, false, {0, 0, 1, 1}, {0, 20.f / 3}},
      {InitKeep, {0, 1, 1, 1}, 2, 1, true, {0, 0, 1, 1}, {0, 10}},
      // A negative limit sets none.
      {InitKeep, {0, 1, 1, 1}, 2, -1, true, {0, 0, 1, 1}, {0, 10}},
      {InitKeep, {0, 1, 1, 1}, 2, -7, true, {0, 0, 1, 1}, {0, 10}},
      // No voxel moves into an empty class (NaN mean).
      {InitKeep, {1, 1, 1, 1}, 3, 5, true, {1, 1, 1, 1}, {kNaN, 5, kNaN}},
      {InitModulo, {}, 1, 0, true, {0, 0, 0, 0}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.start) + " k " + std::to_string(c.k) + " limit " +
                 std::to_string(c.maxIterations));
    auto labels = ImageOf<unsigned char>(4, 1, 1, c.start);
    std::vector<float> means;
    EXPECT_EQ(kMeans<T>(img, labels, c.k, c.method, c.maxIterations, &means), c.result);
    EXPECT_EQ(VoxelsOf(labels), c.labels);
    ExpectMeans(means, c.means);
  }

  // Random starts: with two far levels of 31 and 67 voxels (coprime counts, so two mixed
  // classes never share a mean) every start but one class holding everything ends with one
  // class per level.
  std::vector<T> values;
  for (int i = 0; i < 98; ++i) values.push_back(i % 3 == 0 && i < 93 ? T(3) : T(200));
  const auto two = ImageOf<T>(values.size(), 1, 1, values);
  for (int run = 0; run < 5; ++run) {
    Image3d<unsigned char> labels;
    std::vector<float> means;
    EXPECT_TRUE(kMeans<T>(two, labels, 2, InitRandom, 50, &means));
    const unsigned char low = labels.GetVoxel(0), high = labels.GetVoxel(1);
    EXPECT_NE(low, high);
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(labels.GetVoxel(i), values[i] == T(3) ? low : high) << "voxel " << i;
    ExpectMeans(means, low == 0 ? std::vector<float>{3, 200} : std::vector<float>{200, 3});
  }
  Image3d<unsigned char> labels;
  EXPECT_TRUE(kMeans<T>(two, labels, 7, InitRandom, -1, nullptr));
  for (const unsigned char l : labels) ASSERT_LT(l, 7);
}

TYPED_TEST(KMeansTypes, ConvergedLabelsSitAtTheirNearestMean) {
  using T = TypeParam;
  const auto img = ormo_test::RandomIntegerImage<T>(9, 7, 3, 0, 255, 11);
  std::vector<InitClusterMethod> methods = {InitModulo, InitRandom};
  if (!std::is_floating_point_v<T>) methods.push_back(InitEqualMass);
  for (const InitClusterMethod method : methods) {
    for (const unsigned char k : {2, 3, 5}) {
      Image3d<unsigned char> labels;
      std::vector<float> means;
      ASSERT_TRUE(kMeans<T>(img, labels, k, method, 1000, &means));
      SCOPED_TRACE("method " + std::to_string(method) + ", k " + std::to_string(k));
      // The means are those of the final classes, and no voxel has a strictly nearer one.
      std::vector<double> sum(k, 0.0);
      std::vector<size_t> count(k, 0);
      for (size_t i = 0; i < img.GetImageSize(); ++i) {
        const unsigned char l = labels.GetVoxel(i);
        ASSERT_LT(l, k);
        sum[l] += static_cast<double>(img.GetVoxel(i));
        ++count[l];
        const float v = static_cast<float>(img.GetVoxel(i));
        for (unsigned c = 0; c < k; ++c)
          ASSERT_FALSE(std::fabs(means[c] - v) < std::fabs(means[l] - v)) << "voxel " << i;
      }
      for (unsigned c = 0; c < k; ++c) {
        if (count[c] == 0) {
          EXPECT_TRUE(std::isnan(means[c])) << "class " << c;
        } else {
          EXPECT_EQ(means[c], static_cast<float>(sum[c] / count[c])) << "class " << c;
        }
      }
    }
  }
}

TYPED_TEST(KMeansTypes, ClassImageShapeAndRefusals) {
  using T = TypeParam;
  auto img = ImageOf<T>(3, 2, 1, {1, 2, 3, 4, 5, 6});
  img.SetOffset(Vector3d<float>(7.f, 8.f, 9.f));
  img.SetResolution(Resolution(Vector3d<float>(2.f, 2.f, 2.f)));
  img.SetDescription({{"from", "input"}});
  const Image3d<unsigned char>::Description kept = {{"kept", "yes"}};

  // Another voxel count: takes the input's size, offset and resolution, not its description.
  Image3d<unsigned char> labels;
  labels.MakeRoom(5, 5, 5);
  labels.SetDescription(kept);
  kMeans<T>(img, labels, 2, InitModulo, 5, nullptr);
  EXPECT_EQ(labels.GetSize(), img.GetSize());
  EXPECT_EQ(labels.GetOffset(), img.GetOffset());
  EXPECT_EQ(labels.GetResolution().GetRes(), img.GetResolution().GetRes());
  EXPECT_EQ(labels.GetDescription(), kept);

  // The same voxel count in another shape: kept as it is.
  Image3d<unsigned char> flat;
  flat.MakeRoom(6, 1, 1);
  kMeans<T>(img, flat, 2, InitModulo, 5, nullptr);
  EXPECT_EQ(flat.GetSize(), Vector3d<size_t>(6, 1, 1));
  EXPECT_EQ(flat.GetOffset(), Vector3d<float>(0.f, 0.f, 0.f));

  // k = 0 is refused before anything changes.
  Image3d<unsigned char> untouched;
  untouched.MakeRoom(2, 1, 1);
  ORMO_EXPECT_THROW_MSG(kMeans<T>(img, untouched, 0, InitModulo, 5, nullptr), InternalException,
                        "kMeans: The number of clusters must be at least 1.");
  EXPECT_EQ(untouched.GetSize(), Vector3d<size_t>(2, 1, 1));

  auto keep = ImageOf<unsigned char>(3, 2, 1, {0, 1, 2, 0, 1, 3});
  ORMO_EXPECT_THROW_MSG(kMeans<T>(img, keep, 3, InitKeep, 5, nullptr), InternalException,
                        "kMeans: A kept label is not below the number of clusters.");
  ORMO_EXPECT_THROW_MSG(kMeans<T>(img, keep, 2, static_cast<InitClusterMethod>(7), 5, nullptr),
                        InternalException, "unknown initialisation method in kMeans.");

  // An image without voxels: nothing to move, every class empty.
  Image3d<T> empty;
  empty.MakeRoom(0, 3, 1);
  std::vector<float> means;
  EXPECT_TRUE(kMeans<T>(empty, labels, 2, InitModulo, 0, &means));
  EXPECT_EQ(labels.GetSize(), Vector3d<size_t>(0, 3, 1));
  ExpectMeans(means, {kNaN, kNaN});
}

// ---- histogram initialisers (8 and 16 bits) ----------------------------------------------------

template <class T>
class KMeansHistogramTypes : public ::testing::Test {};
using HistogramVoxelTypes = ORMO_GTEST_TYPES(ORMO_UNSIGNED_GREY_TYPES);
TYPED_TEST_SUITE(KMeansHistogramTypes, HistogramVoxelTypes);

TYPED_TEST(KMeansHistogramTypes, EqualMassClasses) {
  using T = TypeParam;
  struct Case {
    std::vector<T> values;
    unsigned char k;
    Labels labels;
    std::vector<float> means;
  } cases[] = {
      // q = 2: the divider is bin 0.
      {{0, 0, 10, 10}, 2, {0, 0, 1, 1}, {0, 10}},
      // q = 1: dividers 0 and 65535; class 2 stays empty.
      {{0, 0, 10, 10}, 3, {0, 0, 1, 1}, {0, 10, kNaN}},
      {{0, 0, 10, 10}, 1, {0, 0, 0, 0}, {5}},
      // Bin 5 reaches two multiples of q = 2 but takes one divider; 6 and 7 take the others.
      {{5, 5, 9, 5, 8, 5, 7, 5}, 4, {0, 0, 3, 0, 3, 0, 2, 0}, {5, kNaN, 7, 8.5}},
      // Fewer voxels than classes: q = 0 sets no divider, all in class 0.
      {{4, 9}, 3, {0, 0}, {6.5, kNaN, kNaN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values) + " k " + std::to_string(c.k));
    const auto img = ImageOf<T>(c.values.size(), 1, 1, c.values);
    Image3d<unsigned char> labels;
    std::vector<float> means;
    EXPECT_TRUE(kMeans<T>(img, labels, c.k, InitEqualMass, 0, &means));
    EXPECT_EQ(VoxelsOf(labels), c.labels);
    ExpectMeans(means, c.means);
  }
}

TYPED_TEST(KMeansHistogramTypes, OtsuClassesWithoutIterations) {
  using T = TypeParam;
  auto img = ImageOf<T>(6, 1, 1, {10, 200, 20, 210, 10, 20});
  img.SetOffset(Vector3d<float>(1.f, 2.f, 3.f));
  Image3d<unsigned char> labels;
  labels.MakeRoom(3, 2, 1);  // same voxel count, another shape: Otsu's classes reshape it
  std::vector<float> means = {42.f};
  EXPECT_TRUE(kMeans<T>(img, labels, 2, InitOtsu, 0, &means));
  EXPECT_EQ(VoxelsOf(labels), (Labels{0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(labels.GetSize(), img.GetSize());
  EXPECT_EQ(labels.GetOffset(), img.GetOffset());
  EXPECT_EQ(means, std::vector<float>{42.f});  // not written

  EXPECT_TRUE(kMeans<T>(img, labels, 4, InitOtsu, 0, nullptr));
  EXPECT_EQ(VoxelsOf(labels), (Labels{0, 2, 1, 3, 0, 1}));

  // Fewer distinct values than classes: still true, labels as they were.
  const Labels before = VoxelsOf(labels);
  EXPECT_TRUE(kMeans<T>(img, labels, 5, InitOtsu, 0, &means));
  EXPECT_EQ(VoxelsOf(labels), before);

  // Regression: a constant image (one distinct value) gave false.
  const auto flat = ImageOf<T>(4, 1, 1, {5, 5, 5, 5});
  Image3d<unsigned char> kept = ImageOf<unsigned char>(4, 1, 1, {2, 0, 1, 2});
  EXPECT_TRUE(kMeans<T>(flat, kept, 3, InitOtsu, 0, &means));
  EXPECT_EQ(VoxelsOf(kept), (Labels{2, 0, 1, 2}));
  EXPECT_EQ(means, std::vector<float>{42.f});

  ORMO_EXPECT_THROW_MSG(kMeans<T>(img, labels, 1, InitOtsu, 0, &means), InternalException,
                        "The number of levels for Multilevel Otsu Thresholding must be at least 2!");
}

TEST(KMeansFloat, HistogramInitialisersAreRefused) {
  const auto img = ImageOf<float>(2, 1, 1, {0.5f, 1.5f});
  Image3d<unsigned char> labels;
  ORMO_EXPECT_THROW_MSG(kMeans<float>(img, labels, 2, InitEqualMass, 5, nullptr),
                        InternalException,
                        "CreateEqualMassClusters not implemented for float images.");
  ORMO_EXPECT_THROW_MSG(kMeans<float>(img, labels, 2, InitOtsu, 5, nullptr), InternalException,
                        "CreateOtsuClusters not implemented for float images.");
  EXPECT_EQ(labels.GetSize(), img.GetSize());  // already sized when refused
}

TEST(KMeansPrecision, MeansOfLargeImagesAreExact) {
  // 2^21 voxels, half 1000 and half 3000: float sums would be off by percents.
  Image3d<unsigned short> img;
  img.MakeRoom(2048, 1024, 1);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, i % 2 ? 3000 : 1000);
  Image3d<unsigned char> labels;
  std::vector<float> means;
  EXPECT_TRUE(kMeans<unsigned short>(img, labels, 2, InitEqualMass, 10, &means));
  EXPECT_EQ(means, (std::vector<float>{1000.f, 3000.f}));
}

TEST(KMeansLink, EveryExportedInstanceExists) {
  ormo_test::KeepAddresses(&kMeans<unsigned char>, &kMeans<unsigned short>, &kMeans<float>);
}
