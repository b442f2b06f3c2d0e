// Colocalisation coefficients: map, value and per-label forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "intensity/colocalization.h"
#include "kernel_test_util.h"
#include "reference_compare_util.h"
#include "test_util.h"

namespace {

using ormo::Image3d;
using ormo::InternalException;
using Labels = ormo::LabeledImage3d<unsigned short, bool>;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;
using Coefs = std::map<unsigned short, double>;

// Values are set in voxel index order with no check against the image size, so a caller must pass
// no more than x * y * z of them.
Labels LabelsOf(size_t x, size_t y, size_t z, const std::vector<unsigned short>& values) {
  Labels l;
  l.MakeRoom(x, y, z);
  for (size_t i = 0; i < values.size(); ++i) l.SetVoxel(i, values[i]);
  return l;
}

template <class T>
class Colocalization : public ::testing::Test {};
TYPED_TEST_SUITE(Colocalization, ORMO_GTEST_TYPES(ORMO_UNSIGNED_GREY_TYPES));

// A non-constant channel with values across the type, seeded, 5 x 7 x 3.
template <class T>
Image3d<T> Channel(unsigned seed) {
  // The remainder modulo top runs from 0 to top - 1, so adding 1 gives 1 to top and the cast
  // cannot wrap to 0.
  const unsigned top = std::numeric_limits<T>::max();
  Image3d<T> img;
  img.MakeRoom(5, 7, 3);
  unsigned s = seed;
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    // Unsigned overflow wraps by definition, so a seed gives the same channel on each run. The low
    // 8 bits are shifted out because they repeat with short periods in a generator of this kind.
    s = s * 1103515245u + 12345u;
    img.SetVoxel(i, static_cast<T>(1 + (s >> 8) % top));  // never 0
  }
  return img;
}

// ---- identities ----------------------------------------------------------------------------

TYPED_TEST(Colocalization, IdentitiesOfACopyAndANegatedCopy) {
  using T = TypeParam;
  const Image3d<T> a = Channel<T>(7);
  // Subtracting from the maximum is a linear map of slope -1, which must turn a correlation of 1
  // into exactly the opposite.
  Image3d<T> negated = a;
  for (size_t i = 0; i < a.GetImageSize(); ++i)
    negated.SetVoxel(i, static_cast<T>(std::numeric_limits<T>::max() - a.GetVoxel(i)));
  EXPECT_NEAR(ormo::OverlapC(a, a), 1.0, 1e-14);
  EXPECT_NEAR(ormo::PearsonC(a, a), 1.0, 1e-14);
  EXPECT_NEAR(ormo::PearsonC(a, negated), -1.0, 1e-14);
  EXPECT_NEAR(ormo::MandersC(a, a, 0), 1.0, 1e-14);  // second channel non-zero everywhere
  const Image3d<T> b = Channel<T>(8);
  const double r = ormo::PearsonC(a, b);
  EXPECT_NEAR(ormo::PearsonC(b, a), r, 1e-15);
  EXPECT_GT(r, -1.0);
  EXPECT_LT(r, 1.0);
}

TYPED_TEST(Colocalization, MandersThresholdIsStrict) {
  using T = TypeParam;
  const Image3d<T> a = Channel<T>(3);
  Image3d<T> b = a;
  for (size_t i = 0; i < b.GetImageSize(); ++i) b.SetVoxel(i, 40);
  // With the second channel at 40 throughout, threshold 40 passes no voxel and 39 passes all of
  // them, so the coefficient jumps from 0 to the whole sum over itself.
  EXPECT_EQ(ormo::MandersC(a, b, 40), 0.0);
  EXPECT_NEAR(ormo::MandersC(a, b, 39), 1.0, 1e-14);
  Image3d<unsigned short> map;
  ormo::Manders(a, b, map, 40);
  for (unsigned short v : VoxelsOf(map)) EXPECT_EQ(v, 0);
  // A threshold above the type passes nothing.
  EXPECT_EQ(ormo::MandersC(a, b, 70000u), 0.0);
}

// The sums of the second channel's squares and the products reach 65535^2, beyond 32 signed
// bits; they must stay exact and positive.
TEST(ColocalizationValues, SixteenBitExtremesAreExact) {
  const auto a = ImageOf<unsigned short>(3, 1, 1, {65535, 65535, 65534});
  const auto b = ImageOf<unsigned short>(3, 1, 1, {65535, 65534, 65535});
  // Each channel holds 65535 twice and 65534 once, so both sums of squares equal p and the
  // denominator is sqrt(p * p).
  const double p = 65535.0 * 65535 * 2 + 65534.0 * 65534;
  const double expected = (65535.0 * 65535 + 2 * 65535.0 * 65534) / std::sqrt(p * p);
  EXPECT_NEAR(ormo::OverlapC(a, b), expected, 1e-15);
  EXPECT_NEAR(ormo::OverlapC(a, a), 1.0, 1e-15);
  // The deviations from the mean are 1/3, 1/3, -2/3 and 1/3, -2/3, 1/3. Their products add up to
  // -3/9 and each sum of squares is 6/9, which gives -0.5.
  EXPECT_NEAR(ormo::PearsonC(a, b), -0.5, 1e-12);
  // Threshold 65534 passes the first and third voxels, where the first channel holds 65535 and
  // 65534.
  EXPECT_NEAR(ormo::MandersC(a, b, 65534), (65535.0 + 65534) / (65535.0 * 2 + 65534), 1e-15);
}

TEST(ColocalizationValues, ZeroDenominatorsFollowIEEE) {
  const auto zero = ImageOf<unsigned char>(4, 1, 1, {0, 0, 0, 0});
  const auto flat = ImageOf<unsigned char>(4, 1, 1, {9, 9, 9, 9});
  const auto b = ImageOf<unsigned char>(4, 1, 1, {1, 2, 3, 4});
  EXPECT_TRUE(std::isnan(ormo::OverlapC(zero, b)));
  EXPECT_TRUE(std::isnan(ormo::OverlapC(b, zero)));
  // All of b lies above 0, so each voxel adds 0 / 0 and the sum is NaN. Threshold 4 on the next
  // line equals the largest value of b.
  EXPECT_TRUE(std::isnan(ormo::MandersC(zero, b, 0)));
  EXPECT_EQ(ormo::MandersC(zero, b, 4), 0.0);  // no voxel passes, no term added
  EXPECT_TRUE(std::isnan(ormo::PearsonC(flat, b)));
  EXPECT_TRUE(std::isnan(ormo::PearsonC(b, flat)));
  const auto labels = LabelsOf(4, 1, 1, {1, 1, 2, 2});
  // Label 1 covers the first two voxels, where b is 1 and 2. That is enough variance for a defined
  // coefficient, while the flat channel has none under any mask.
  EXPECT_NEAR(ormo::PearsonC(b, b, labels, 1), 1.0, 1e-14);
  EXPECT_TRUE(std::isnan(ormo::PearsonC(flat, b, labels, 1)));
  // A label whose coefficient is NaN keeps its entry in the map, so callers can tell it from a
  // label that does not occur.
  const Coefs m = ormo::PearsonM(flat, b, labels);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(std::isnan(m.at(1)));
}

// ---- map forms -----------------------------------------------------------------------------

TEST(ColocalizationMaps, TermsAreStretchedOntoTheFullRange) {
  // Each case gives the stretched map for four voxels. The smallest term goes to 0 and the largest
  // to 65535, so the denominator shared by all terms cancels out of the result.
  const struct {
    const char* name;
    std::function<void(Image3d<unsigned short>&)> run;
    std::vector<unsigned short> expected;
  } cases[] = {
      // Pearson terms (a - 1.5)^2 / 5: 0.45, 0.05, 0.05, 0.45.
      {"Pearson",
       [](auto& out) {
         const auto a = ImageOf<unsigned char>(4, 1, 1, {0, 1, 2, 3});
         ormo::Pearson(a, a, out);
       },
       {65535, 0, 0, 65535}},
      // Products 4, 6, 6, 4.
      {"Overlap",
       [](auto& out) {
         // The products are only 4 and 6, so the stretch sends them straight to the two ends of
         // the range.
         ormo::Overlap(ImageOf<unsigned char>(4, 1, 1, {1, 2, 3, 4}),
                       ImageOf<unsigned char>(4, 1, 1, {4, 3, 2, 1}), out);
       },
       {0, 65535, 65535, 0}},
      // Only the third voxel passes the threshold 5.
      {"Manders",
       [](auto& out) {
         // The comparison is strict: 6 passes the threshold 5 but the two voxels equal to 5 do
         // not, and their terms stay 0.
         ormo::Manders(ImageOf<unsigned short>(4, 1, 1, {10, 20, 30, 40}),
                       ImageOf<unsigned short>(4, 1, 1, {0, 5, 6, 5}), out, 5);
       },
       {0, 0, 65535, 0}},
      // Terms 0, 1/4, 1/2, 1/4: half the largest gives 32767.5, truncated.
      {"Manders halves",
       [](auto& out) {
         // The first channel sums to 8, so its values 0, 2, 4, 2 become the quarters listed above.
         ormo::Manders(ImageOf<unsigned char>(4, 1, 1, {0, 2, 4, 2}),
                       ImageOf<unsigned char>(4, 1, 1, {1, 1, 1, 1}), out, 0);
       },
       {0, 32767, 65535, 32767}},
      {"Pearson of a constant channel",
       [](auto& out) {
         // A constant channel has zero variance and so a zero denominator. PearsonC returns NaN
         // here, but the map must come out as zeros.
         ormo::Pearson(ImageOf<unsigned char>(4, 1, 1, {5, 5, 5, 5}),
                       ImageOf<unsigned char>(4, 1, 1, {1, 2, 3, 4}), out);
       },
       {0, 0, 0, 0}},
      {"Overlap of a zero channel",
       [](auto& out) {
         ormo::Overlap(ImageOf<unsigned char>(4, 1, 1, {0, 0, 0, 0}),
                       ImageOf<unsigned char>(4, 1, 1, {1, 2, 3, 4}), out);
       },
       {0, 0, 0, 0}},
      {"Manders of a zero channel",
       [](auto& out) {
         ormo::Manders(ImageOf<unsigned char>(4, 1, 1, {0, 0, 0, 0}),
                       ImageOf<unsigned char>(4, 1, 1, {1, 2, 3, 4}), out, 0);
       },
       {0, 0, 0, 0}},
      {"Pearson of a zero channel",
       [](auto& out) {
         ormo::Pearson(ImageOf<unsigned char>(4, 1, 1, {0, 0, 0, 0}),
                       ImageOf<unsigned char>(4, 1, 1, {1, 2, 3, 4}), out);
       },
       {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image3d<unsigned short> out;
    // The output starts with eight voxels of 777 in another shape, so a map that is not resized,
    // or a voxel that is not written, fails even in the cases that expect only zeros.
    out.MakeRoom(2, 2, 2);
    for (size_t i = 0; i < 8; ++i) out.SetVoxel(i, 777);
    c.run(out);
    EXPECT_EQ(out.GetSize(), (ormo::Vector3d<size_t>(4, 1, 1)));
    EXPECT_EQ(VoxelsOf(out), c.expected);
  }
}

TEST(ColocalizationMaps, OutputTakesTheFirstChannelsProperties) {
  auto a = ImageOf<unsigned char>(4, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  // The second channel has the same 8 voxels in another shape, 2 x 4 instead of 4 x 2. Channels
  // are matched by voxel count and paired by index, and the output follows the first one.
  const auto b = ImageOf<unsigned char>(2, 4, 1, {8, 7, 6, 5, 4, 3, 2, 1});
  const ormo::Vector3d<float> offset(1.5f, -2.0f, 3.0f);
  a.SetOffset(offset);
  a.SetResolution(ormo::Resolution(ormo::Vector3d<float>(2.0f, 4.0f, 8.0f)));
  a.SetDescription({{"channel", "A"}});
  Image3d<unsigned short> out;
  ormo::Pearson(a, b, out);
  EXPECT_EQ(out.GetSize(), (ormo::Vector3d<size_t>(4, 2, 1)));
  EXPECT_EQ(out.GetOffset(), offset);
  EXPECT_EQ(out.GetResolution().GetRes(), (ormo::Vector3d<float>(2.0f, 4.0f, 8.0f)));
  EXPECT_EQ(out.GetDescription(), a.GetDescription());
  // Anti-correlated ramps: the terms are -(a - mean)^2 / D, lowest at the ends, highest in the
  // middle.
  const auto v = VoxelsOf(out);
  // The mean is 4.5 and D is 42, so the ends give -12.25 / 42 and the two middle voxels -0.25 /
  // 42: the minimum and maximum of the stretch.
  EXPECT_EQ(v.front(), 0);
  EXPECT_EQ(v.back(), 0);
  EXPECT_EQ(v[3], 65535);
  EXPECT_EQ(v[4], 65535);
  // Here b = 9 - a at each index, an exact negative slope.
  EXPECT_NEAR(ormo::PearsonC(a, b), -1.0, 1e-14);
}

TEST(ColocalizationMaps, OutputMayBeOneOfTheChannels) {
  const Image3d<unsigned short> a0 = Channel<unsigned short>(11);
  const Image3d<unsigned short> b0 = Channel<unsigned short>(12);
  const struct {
    const char* name;
    std::function<void(const Image3d<unsigned short>&, const Image3d<unsigned short>&,
                       Image3d<unsigned short>&)>
        run;
  } forms[] = {
      {"Manders", [](const auto& a, const auto& b, auto& o) { ormo::Manders(a, b, o, 30000); }},
      {"Overlap", [](const auto& a, const auto& b, auto& o) { ormo::Overlap(a, b, o); }},
      {"Pearson", [](const auto& a, const auto& b, auto& o) { ormo::Pearson(a, b, o); }},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    // The result written to a separate image is the reference for both in-place runs.
    Image3d<unsigned short> separate;
    f.run(a0, b0, separate);
    Image3d<unsigned short> a = a0;
    Image3d<unsigned short> b = b0;
    f.run(a, b, a);
    EXPECT_EQ(VoxelsOf(a), VoxelsOf(separate));
    // The previous run overwrote a with the map, so it is restored before b becomes the output; b
    // has only been read until now.
    a = a0;
    f.run(a, b, b);
    EXPECT_EQ(VoxelsOf(b), VoxelsOf(separate));
  }
}

TEST(ColocalizationMaps, EmptyChannels) {
  Image3d<unsigned char> a;
  a.MakeRoom(0, 3, 2);
  a.SetDescription({{"k", "v"}});
  // A default-constructed image also has 0 voxels, so it matches the 0 x 3 x 2 channel in count
  // and nothing is refused.
  const Image3d<unsigned char> b;
  const Labels labels;
  Image3d<unsigned short> out;
  out.MakeRoom(2, 2, 2);
  ormo::Manders(a, b, out, 0);
  EXPECT_EQ(out.GetImageSize(), 0u);
  EXPECT_EQ(out.GetSize(), a.GetSize());
  EXPECT_EQ(out.GetDescription(), a.GetDescription());
  ormo::Overlap(a, b, out);
  ormo::Pearson(a, b, out);
  EXPECT_EQ(out.GetImageSize(), 0u);
  // Without voxels the value forms return 0, not the NaN they give when voxels exist but the
  // denominator is 0.
  EXPECT_EQ(ormo::MandersC(a, b, 0), 0.0);
  EXPECT_EQ(ormo::OverlapC(a, b), 0.0);
  EXPECT_EQ(ormo::PearsonC(a, b), 0.0);
  EXPECT_EQ(ormo::PearsonC(a, b, labels, 0), 0.0);
  EXPECT_TRUE(ormo::MandersM(a, b, labels, 0).empty());
  EXPECT_TRUE(ormo::OverlapM(a, b, labels).empty());
  EXPECT_TRUE(ormo::PearsonM(a, b, labels).empty());
}

// ---- label forms ---------------------------------------------------------------------------

TYPED_TEST(Colocalization, LabelFormsMatchTheValueFormsOnEachMask) {
  using T = TypeParam;
  const Image3d<T> a = Channel<T>(21);
  const Image3d<T> b = Channel<T>(22);
  const size_t n = a.GetImageSize();
  // Label 9 first at index 0, 3 only late, 0 as background; labels 1 and 2 never occur.
  std::vector<unsigned short> lv(n);
  // Multiples of 5 become 9, the other multiples of 3 become 0 and the rest 4, so index 15 is 9,
  // index 3 is 0 and index 1 is 4. Label 9 therefore appears before the smaller labels.
  for (size_t i = 0; i < n; ++i) lv[i] = static_cast<unsigned short>(i % 5 == 0 ? 9 : i % 3 == 0 ? 0 : 4);
  lv[n - 2] = 3;
  lv[n - 1] = 3;
  lv[n - 3] = 3;
  const Labels labels = LabelsOf(5, 7, 3, lv);
  const unsigned t = std::numeric_limits<T>::max() / 2;

  // -1 is the whole image (the label image is then not read, so an empty one will do).
  const Labels none;
  for (const Labels* l : {&labels, &none}) {
    // The comparison is exact, so label -1 has to give the very same double as the form without
    // labels.
    EXPECT_EQ(ormo::MandersC(a, b, *l, -1, t), ormo::MandersC(a, b, t));
    EXPECT_EQ(ormo::OverlapC(a, b, *l, -1), ormo::OverlapC(a, b));
    EXPECT_EQ(ormo::PearsonC(a, b, *l, -1), ormo::PearsonC(a, b));
  }
  // Labels that no voxel carries select nothing.
  for (int absent : {1, 2, 70000, -2}) {
    // An empty selection gives 0.0, not NaN. The value 70000 does not fit a label voxel, and -2
    // shows that -1 alone stands for the whole image.
    EXPECT_EQ(ormo::MandersC(a, b, labels, absent, t), 0.0) << absent;
    EXPECT_EQ(ormo::OverlapC(a, b, labels, absent), 0.0) << absent;
    EXPECT_EQ(ormo::PearsonC(a, b, labels, absent), 0.0) << absent;
  }
  // Each label's value equals the whole-image value of the masked channels (masked voxels
  // kept in index order).
  for (int label : {0, 3, 4, 9}) {
    // The masked voxels are packed into a one-row image, which gives the value forms the same
    // pairs without any labels. Label 0 is included because the value forms accept the background
    // as a mask.
    std::vector<T> ma, mb;
    for (size_t i = 0; i < n; ++i)
      if (lv[i] == label) {
        ma.push_back(a.GetVoxel(i));
        mb.push_back(b.GetVoxel(i));
      }
    const auto sa = ImageOf<T>(ma.size(), 1, 1, ma);
    const auto sb = ImageOf<T>(mb.size(), 1, 1, mb);
    SCOPED_TRACE(label);
    EXPECT_NEAR(ormo::MandersC(a, b, labels, label, t), ormo::MandersC(sa, sb, t), 1e-14);
    EXPECT_NEAR(ormo::OverlapC(a, b, labels, label), ormo::OverlapC(sa, sb), 1e-14);
    EXPECT_NEAR(ormo::PearsonC(a, b, labels, label), ormo::PearsonC(sa, sb), 1e-14);
  }
  // One entry per non-zero label present, equal (to the bit) to the value form.
  const Coefs m = ormo::MandersM(a, b, labels, t);
  const Coefs o = ormo::OverlapM(a, b, labels);
  const Coefs p = ormo::PearsonM(a, b, labels);
  for (const Coefs* c : {&m, &o, &p}) {
    // The three entries are 3, 4 and 9. Background voxels exist but get no entry, unlike in the
    // value forms above.
    ASSERT_EQ(c->size(), 3u);
    EXPECT_EQ(c->count(0), 0u);
  }
  for (int label : {3, 4, 9}) {
    EXPECT_EQ(m.at(label), ormo::MandersC(a, b, labels, label, t)) << label;
    EXPECT_EQ(o.at(label), ormo::OverlapC(a, b, labels, label)) << label;
    EXPECT_EQ(p.at(label), ormo::PearsonC(a, b, labels, label)) << label;
  }
}

TEST(ColocalizationLabels, OnlyTheFirstNLabelVoxelsCount) {
  const auto a = ImageOf<unsigned char>(2, 2, 1, {1, 2, 3, 4});
  const auto b = ImageOf<unsigned char>(2, 2, 1, {4, 3, 2, 1});
  // Longer than the channels, of other dimensions; label 5 lies beyond the channels' voxels.
  const Labels longer = LabelsOf(3, 2, 1, {0, 0, 0, 0, 5, 5});
  // The first four labels are all 0, so only background lies over the channels and the maps stay
  // empty even though label 5 exists further on.
  EXPECT_TRUE(ormo::OverlapM(a, b, longer).empty());
  EXPECT_TRUE(ormo::PearsonM(a, b, longer).empty());
  EXPECT_TRUE(ormo::MandersM(a, b, longer, 0).empty());
  // Label 0 covers all four channel voxels, so this equals the coefficient of the whole image.
  EXPECT_EQ(ormo::OverlapC(a, b, longer, 0), ormo::OverlapC(a, b));
  EXPECT_EQ(ormo::OverlapC(a, b, longer, 5), 0.0);
}

// ---- refusals ------------------------------------------------------------------------------

TEST(ColocalizationRefusals, MismatchedChannelsAndShortLabelImages) {
  const auto a = ImageOf<unsigned char>(2, 2, 1, {1, 2, 3, 4});
  const auto b = ImageOf<unsigned char>(3, 1, 1, {1, 2, 3});
  const Labels labels = LabelsOf(2, 2, 1, {1, 1, 2, 2});
  const Labels short_labels = LabelsOf(3, 1, 1, {1, 1, 2});
  // These two voxels are a marker: a refused call must leave both the size and the contents of its
  // output as they were, so the checks have to come before any resizing.
  Image3d<unsigned short> out = ImageOf<unsigned short>(2, 1, 1, {7, 8});
  const std::string kSizes = ": Images of different sizes.";
  const std::string kLabels = ": The label image has fewer voxels than the images.";
  // Each message begins with the name of the function called, so a shared check has to report its
  // caller. The rows with short labels pass a twice, which leaves the label count as the only
  // thing to refuse.
  const struct {
    std::function<void()> call;
    std::string message;
  } refusals[] = {
      {[&] { ormo::Manders(a, b, out, 0); }, "Manders" + kSizes},
      {[&] { ormo::Overlap(a, b, out); }, "Overlap" + kSizes},
      {[&] { ormo::Pearson(b, a, out); }, "Pearson" + kSizes},
      {[&] { ormo::MandersC(a, b, 0); }, "MandersC" + kSizes},
      {[&] { ormo::MandersC(a, b, labels, -1, 0); }, "MandersC" + kSizes},
      {[&] { ormo::MandersC(a, b, labels, 1, 0); }, "MandersC" + kSizes},
      {[&] { ormo::OverlapC(a, b); }, "OverlapC" + kSizes},
      {[&] { ormo::OverlapC(a, b, labels, 1); }, "OverlapC" + kSizes},
      {[&] { ormo::PearsonC(a, b); }, "PearsonC" + kSizes},
      {[&] { ormo::PearsonC(a, b, labels, -1); }, "PearsonC" + kSizes},
      {[&] { ormo::MandersM(a, b, labels, 0); }, "MandersM" + kSizes},
      {[&] { ormo::OverlapM(a, b, labels); }, "OverlapM" + kSizes},
      {[&] { ormo::PearsonM(a, b, labels); }, "PearsonM" + kSizes},
      {[&] { ormo::MandersC(a, a, short_labels, 1, 0); }, "MandersC" + kLabels},
      {[&] { ormo::OverlapC(a, a, short_labels, 0); }, "OverlapC" + kLabels},
      {[&] { ormo::PearsonC(a, a, short_labels, 70000); }, "PearsonC" + kLabels},
      {[&] { ormo::MandersM(a, a, short_labels, 0); }, "MandersM" + kLabels},
      {[&] { ormo::OverlapM(a, a, short_labels); }, "OverlapM" + kLabels},
      {[&] { ormo::PearsonM(a, a, Labels()); }, "PearsonM" + kLabels},
  };
  for (const auto& r : refusals) {
    // Label 70000 occurs nowhere, yet a short label image is still refused for it; only -1 skips
    // that check.
    ORMO_EXPECT_THROW_MSG(r.call(), InternalException, r.message);
    EXPECT_EQ(out.GetSize(), (ormo::Vector3d<size_t>(2, 1, 1)));
    EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned short>{7, 8}));
  }
  // With label -1 a short label image is not read, so it is not refused.
  EXPECT_EQ(ormo::OverlapC(a, a, short_labels, -1), ormo::OverlapC(a, a));
}

// ---- agreement with scikit-image -----------------------------------------------------------

// tests/data/skimage_colocalization.txt: seeded channels and label images with the coefficients
// of skimage.measure's pearson_corr_coeff, manders_coloc_coeff (mask: second channel above the
// threshold) and manders_overlap_coeff, whole image (label -1) and per label; see
// tests/scripts/skimage_colocalization.py.
struct Case {
  // The type name chooses the voxel type in CheckCase. Voxels are held as unsigned until then, so
  // one structure serves both widths.
  std::string type;
  size_t x = 0, y = 0, z = 0;
  unsigned threshold = 0;
  std::vector<unsigned> a, b, l;
  // The fields stand in the order in which a coef line is read, so the two must change together.
  struct Row {
    int label;
    double pearson, manders, overlap;
  };
  std::vector<Row> rows;
};

// Each line starts with a key. A case line opens a new entry and the following lines add to the
// last one, so it must come before any a, b, l or coef line. Other keys are skipped, and a missing
// file gives an empty vector, which the caller's count check catches.
std::vector<Case> ReadCases() {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/skimage_colocalization.txt");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "case") {
      cases.emplace_back();
      in >> cases.back().type >> cases.back().x >> cases.back().y >> cases.back().z >>
          cases.back().threshold;
    } else if (key == "a" || key == "b" || key == "l") {
      auto& v = key == "a" ? cases.back().a : key == "b" ? cases.back().b : cases.back().l;
      // Extraction fails at the end of the line and ends the loop. Values are appended, so a
      // channel may be spread over several lines with the same key.
      for (unsigned x; in >> x;) v.push_back(x);
    } else if (key == "coef") {
      Case::Row r{};
      in >> r.label >> r.pearson >> r.manders >> r.overlap;
      cases.back().rows.push_back(r);
    }
  }
  return cases;
}

template <class T>
void CheckCase(const Case& c) {
  const size_t n = c.x * c.y * c.z;
  // The voxel counts are checked before the images are built. A failed ASSERT leaves only this
  // function, and the caller goes on to the next case.
  ASSERT_EQ(c.a.size(), n);
  ASSERT_EQ(c.b.size(), n);
  ASSERT_EQ(c.l.size(), n);
  const auto a = ImageOf<T>(c.x, c.y, c.z, std::vector<T>(c.a.begin(), c.a.end()));
  const auto b = ImageOf<T>(c.x, c.y, c.z, std::vector<T>(c.b.begin(), c.b.end()));
  const Labels labels =
      LabelsOf(c.x, c.y, c.z, std::vector<unsigned short>(c.l.begin(), c.l.end()));
  const Coefs m = ormo::MandersM(a, b, labels, c.threshold);
  const Coefs o = ormo::OverlapM(a, b, labels);
  const Coefs p = ormo::PearsonM(a, b, labels);
  size_t nonzero = 0;
  for (const auto& r : c.rows) {
    SCOPED_TRACE(r.label);
    const double tol = 1e-12;
    EXPECT_NEAR(ormo::PearsonC(a, b, labels, r.label), r.pearson, tol);
    EXPECT_NEAR(ormo::MandersC(a, b, labels, r.label, c.threshold), r.manders, tol);
    EXPECT_NEAR(ormo::OverlapC(a, b, labels, r.label), r.overlap, tol);
    // The whole-image row also checks the forms without labels. A row for label 0 gets only the
    // value checks above, because the maps have no entry for it.
    if (r.label == -1) {
      EXPECT_NEAR(ormo::PearsonC(a, b), r.pearson, tol);
      EXPECT_NEAR(ormo::MandersC(a, b, c.threshold), r.manders, tol);
      EXPECT_NEAR(ormo::OverlapC(a, b), r.overlap, tol);
    } else if (r.label > 0) {
      ++nonzero;
      const unsigned short l = static_cast<unsigned short>(r.label);
      // Each count is 0 or 1, so a sum of 3 means that all three maps hold the label and the at
      // calls below cannot throw.
      ASSERT_EQ(m.count(l) + o.count(l) + p.count(l), 3u);
      EXPECT_NEAR(p.at(l), r.pearson, tol);
      EXPECT_NEAR(m.at(l), r.manders, tol);
      EXPECT_NEAR(o.at(l), r.overlap, tol);
    }
  }
  // Every non-zero label of the file was found in the maps, so equal sizes mean they hold no
  // further labels.
  EXPECT_EQ(m.size(), nonzero);
  EXPECT_EQ(o.size(), nonzero);
  EXPECT_EQ(p.size(), nonzero);
}

TEST(ColocalizationReference, AgreesWithScikitImage) {
  const std::vector<Case> cases = ReadCases();
  ASSERT_EQ(cases.size(), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.x) + "x" + std::to_string(c.y) + "x" +
                 std::to_string(c.z));
    // At least three rows are needed, so a case cannot pass on the whole-image row alone.
    ASSERT_GT(c.rows.size(), 2u);
    if (c.type == "uchar")
      CheckCase<unsigned char>(c);
    else
      CheckCase<unsigned short>(c);
  }
}

// ---- MandersC held to the two double passes it replaced ------------------------------------

namespace reference {

// The denominator summed in doubles, then each passing voxel's quotient added in voxel order.
template <class T>
double MandersC(const Image3d<T>& a, const Image3d<T>& b, unsigned threshold) {
  const size_t n = a.GetImageSize();
  // The sum must be complete before the quotients are formed. If it is 0, a passing voxel adds 0 /
  // 0 and the result is NaN; if none passes, it stays 0.
  double d = 0.0;
  for (size_t i = 0; i < n; ++i) d += static_cast<double>(a.GetVoxel(i));
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<double>(b.GetVoxel(i)) > threshold) sum += a.GetVoxel(i) / d;
  return sum;
}

}  // namespace reference

// Compares MandersC with the reference bit by bit, for thresholds at both ends of the type, around
// the mean and beyond the maximum. Since rounding depends on the order of additions, the tested
// code has to give the same double as adding the quotients one by one in voxel order.
template <class T>
void ExpectMandersAsReference(const Image3d<T>& a, const Image3d<T>& b,
                              const std::string& what) {
  const unsigned top = std::numeric_limits<T>::max();
  double mean = 0.0;  // a threshold that splits the second channel
  for (const T& v : b) mean += v;
  mean /= static_cast<double>(b.GetImageSize());
  const unsigned split = static_cast<unsigned>(mean);
  // As top is an unsigned int, top + 1 does not wrap to 0: it is 256 for unsigned char and 65536
  // for unsigned short.
  for (unsigned t : {0u, 1u, split, top / 3, top / 2, top - 1, top, top + 1, 70000u}) {
    const double want = reference::MandersC(a, b, t);
    for (const bool baseline : {false, true}) {
      // The object lives to the end of the loop body, so it is in place while MandersC runs.
      const ormo_test::BaselineKernels kernels(baseline);
      const double got = ormo::MandersC(a, b, t);
      // Two NaNs may differ in their bits, so they count as equal here. A NaN against a number
      // goes on to the comparison and fails.
      if (std::isnan(want) && std::isnan(got)) continue;
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
          << what << " threshold " << t << (baseline ? " baseline" : " widest") << ": " << got
          << " want " << want;
    }
  }
}

// Lengths around the 64-voxel masks (one voxel, one row, odd sizes), images with more values
// than voxels (quotients divided) and fewer (looked up), extreme values, a nuclei-like channel
// against noise, the micrograph against its own shifted copy, and a first channel of zeros.
TYPED_TEST(Colocalization, MandersCHeldToTheDoublePasses) {
  using T = TypeParam;
  const size_t sizes[][3] = {{1, 1, 1}, {63, 1, 1}, {64, 1, 1},  {65, 1, 1},
                             {129, 1, 1}, {5, 7, 3}, {37, 11, 5}, {67, 67, 3}};
  // The seed advances for each image, so the two channels of a size differ and a run can be
  // repeated.
  unsigned seed = 40;
  for (const auto& s : sizes) {
    const std::string size =
        std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]);
    const Image3d<T> a = ormo_test::MixedImage<T>(s[0], s[1], s[2], seed++);
    const Image3d<T> b = ormo_test::MixedImage<T>(s[0], s[1], s[2], seed++);
    ExpectMandersAsReference(a, b, "mixed " + size);
    Image3d<T> small = a;  // few values: the table
    // The remainder leaves at most seven distinct values, 0 to 6, whatever the voxel type.
    for (T& v : small) v = static_cast<T>(v % 7);
    ExpectMandersAsReference(small, b, "small values " + size);
    Image3d<T> zero = a;
    // The sum is 0 here, so low thresholds exercise the NaN result and those at or above the
    // maximum the plain 0.
    for (T& v : zero) v = 0;
    ExpectMandersAsReference(zero, b, "zeros " + size);
  }
  const Image3d<T> a = ormo_test::NucleiLike<T>(61, 47, 9, 4);
  ExpectMandersAsReference(a, ormo_test::MixedImage<T>(61, 47, 9, 3), "nuclei");
  Image3d<T> shifted = a;
  // The index wraps at the end, so the shifted copy holds the same values and only their pairing
  // with the first channel changes.
  for (size_t i = 0; i < a.GetImageSize(); ++i)
    shifted.SetVoxel(i, a.GetVoxel((i + 97) % a.GetImageSize()));
  ExpectMandersAsReference(a, shifted, "nuclei shifted");
  const Image3d<T> cell = ormo_test::CellStack<T>();
  Image3d<T> cell_shifted = cell;
  for (size_t i = 0; i < cell.GetImageSize(); ++i)
    cell_shifted.SetVoxel(i, cell.GetVoxel((i + 3) % cell.GetImageSize()));
  ExpectMandersAsReference(cell, cell_shifted, "cell stack");
}

// ---- link ----------------------------------------------------------------------------------

TEST(ColocalizationLink, EveryExportedInstance) {
// MandersC, OverlapC and PearsonC each have a form with labels and one without, so a cast must
// name the signature before an address can be taken. The map functions are not overloaded and need
// none.
#define ORMO_COLOC_KEEP_(T)                                                                   \
  ormo_test::KeepAddresses(                                                                   \
      &ormo::Manders<T>, &ormo::Overlap<T>, &ormo::Pearson<T>,                                \
      static_cast<double (*)(const Image3d<T>&, const Image3d<T>&, unsigned)>(                \
          &ormo::MandersC<T>),                                                                \
      static_cast<double (*)(const Image3d<T>&, const Image3d<T>&, const Labels&, int,        \
                             unsigned)>(&ormo::MandersC<T>),                                  \
      static_cast<double (*)(const Image3d<T>&, const Image3d<T>&)>(&ormo::OverlapC<T>),      \
      static_cast<double (*)(const Image3d<T>&, const Image3d<T>&, const Labels&, int)>(      \
          &ormo::OverlapC<T>),                                                                \
      static_cast<double (*)(const Image3d<T>&, const Image3d<T>&)>(&ormo::PearsonC<T>),      \
      static_cast<double (*)(const Image3d<T>&, const Image3d<T>&, const Labels&, int)>(      \
          &ormo::PearsonC<T>),                                                                \
      &ormo::MandersM<T>, &ormo::OverlapM<T>, &ormo::PearsonM<T>);
  // The type list applies the macro to each of its types, so a type added there is also required
  // from the library here.
  ORMO_UNSIGNED_GREY_TYPES(ORMO_COLOC_KEEP_)
#undef ORMO_COLOC_KEEP_
}

}  // namespace
