/*
 * Checks Shape<T>, which measures the voxels of one label in an image, against hand-computed
 * values, brute-force definitions and reference data read from text files. Shape remembers results
 * and announces a reuse on standard output, so many tests capture that output with Out to tell a
 * computed answer from a remembered one; this makes the order of calls inside a test part of what
 * is checked. The later part runs the same measures on labelled images and on plain copies of them
 * and demands identical text. The last test takes member addresses for each type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../bench/nuclei_volume.h"
#include "labels/labeled_image.h"
#include "reference_compare_util.h"
#include "shape/shape.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;

namespace {

// An image of the given size with value 1 on the listed voxels and 0 elsewhere.
template <class T>
Image3d<T> Marked(size_t x, size_t y, size_t z, const std::vector<Vector3d<size_t>>& voxels,
                  Resolution res = Resolution(1, 1, 1)) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  img.SetAllVoxels(T(0));
  for (const auto& v : voxels) img.SetVoxel(v, T(1));
  img.SetResolution(res);
  return img;
}

// The rectangle x = 0..19, y = 0..4 inside a 24 x 8 image.
template <class T>
Image3d<T> Rectangle(Resolution res = Resolution(1, 1, 1)) {
  // These are 100 pixels with x averaging 9.5 and y averaging 2; the centroid is truncated to (9,
  // 2, 0), and many numbers below follow from that.
  std::vector<Vector3d<size_t>> v;
  for (size_t y = 0; y < 5; ++y)
    for (size_t x = 0; x < 20; ++x) v.emplace_back(x, y, 0);
  return Marked<T>(24, 8, 1, v, res);
}

// Runs f and returns what it wrote to standard output.
template <class F>
std::string Out(F&& f) {
  return Capture(std::cout, [&] { f(); });
}

// Shape puts the name of the measure in front of this text when it answers from memory. For
// Volume, which counts in silence, an empty capture therefore means a fresh count.
const std::string kCached = " ... using earlier calculated value(s)\n";

// The measures talk on standard output; outside the captured blocks it is dropped.
class QuietStdout : public ::testing::Environment {
 public:
  // The old buffer is kept because std::cout must get it back before sink_ is destroyed, or later
  // output would go to a dead buffer. GoogleTest prints its own report with printf, so it stays
  // visible.
  void SetUp() override { old_ = std::cout.rdbuf(sink_.rdbuf()); }
  void TearDown() override { std::cout.rdbuf(old_); }

 private:
  std::ostringstream sink_;
  std::streambuf* old_ = nullptr;
};
// Registering from a namespace-scope initialiser puts the environment in place before the tests
// run, without a special main. GoogleTest takes ownership of the pointer and deletes it.
const ::testing::Environment* const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietStdout);

}  // namespace

// The fixture is empty: it exists so that each test body is compiled once for each type in
// ORMO_SHAPE_TYPES.
template <class T>
class ShapeTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ShapeTyped, ORMO_GTEST_TYPES(ORMO_SHAPE_TYPES));

TYPED_TEST(ShapeTyped, BasicMeasuresOfTheRectangle) {
  using T = TypeParam;
  // Two voxels per micron along x and four along y make 8 pixels per square micron, so 100 pixels
  // are 12.5.
  const Image3d<T> img = Rectangle<T>(Resolution(2, 4, 1));
  Shape<T> s(&img, T(1));
  Vector3d<size_t> c;
  const std::string out = Out([&] {
    EXPECT_EQ(s.Volume(), 100u);
    EXPECT_EQ(s.Area(), 100u);
    EXPECT_FLOAT_EQ(s.AreaUm(), 12.5f);
    EXPECT_FLOAT_EQ(s.VolumeUm(), 12.5f);
    c = s.Centroid();
  });
  // The first Volume counts in silence. Area, AreaUm, VolumeUm through the area, and Centroid each
  // ask for it again, which gives the four remembered lines in this order.
  EXPECT_EQ(out, "Volume" + kCached + "Volume" + kCached + "VolumeUm: calling 2D version (area)\n" +
                     "Volume" + kCached + "Volume" + kCached);
  EXPECT_EQ(c.x, 9u);
  EXPECT_EQ(c.y, 2u);
  EXPECT_EQ(c.z, 0u);
  // The background is an object too.
  Shape<T> bg(&img, T(0));
  Out([&] { EXPECT_EQ(bg.Volume(), 24u * 8u - 100u); });
}

TYPED_TEST(ShapeTyped, MomentsAgainstTheirDefinitions) {
  using T = TypeParam;
  const Image3d<T> img = ormo_test::RandomIntegerImage<T>(9, 7, 5, 0, 1, 17);
  Shape<T> s(&img, T(1));
  Out([&] {
    // Central moments are taken about the truncated centroid, so each difference is a whole
    // number, and the definition below must use the same integers, not the exact mean.
    const Vector3d<size_t> c = s.Centroid();
    for (unsigned short p = 0; p <= 2; ++p)
      for (unsigned short q = 0; q <= 2; ++q)
        for (unsigned short r = 0; r <= 2; ++r) {
          long long raw = 0, central = 0;
          for (size_t z = 0; z < 5; ++z)
            for (size_t y = 0; y < 7; ++y)
              for (size_t x = 0; x < 9; ++x) {
                if (!(img.GetVoxel(x, y, z) == T(1))) continue;
                raw += (long long)(std::pow(x, p) * std::pow(y, q) * std::pow(z, r));
                central += (long long)(std::pow(double(x) - double(c.x), p) *
                                       std::pow(double(y) - double(c.y), q) *
                                       std::pow(double(z) - double(c.z), r));
              }
          // Shape returns moments in 32 bits. The casts reduce the 64-bit expectation the same
          // way, so the comparison also holds if a sum does not fit.
          EXPECT_EQ(s.StatMoment(p, q, r), std::uint32_t(raw)) << p << q << r;
          EXPECT_EQ(s.CStatMoment(p, q, r), std::int32_t(central)) << p << q << r;
        }
  });
}

TEST(Shape, ConstructorReportsIsometry) {
  struct Case {
    size_t slices;
    Resolution res;
    const char* text;
  };
  const Case cases[] = {
      {2, Resolution(1, 1, 2), "Shape constructor: NOT isometric image. "},
      {2, Resolution(3, 3, 3), "Shape constructor: Isometric image. "},
      {1, Resolution(2, 2, 5), "Shape constructor: Isometric image. "},  // z is not compared
      {1, Resolution(1, 2, 1), "Shape constructor: NOT isometric image. "},
      {1, Resolution(std::nanf(""), 1, 1), "Shape constructor: NOT isometric image. "},
  };
  for (const Case& c : cases) {
    Image3d<unsigned short> img;
    img.MakeRoom(3, 3, c.slices);
    img.SetResolution(c.res);
    // The whole text is compared, and it has no line end. The last case gives NaN along x: it
    // compares unequal to any number, so the image counts as not isometric.
    EXPECT_EQ(Out([&] { Shape<unsigned short> s(&img, 1); }), c.text);
  }
}

TEST(Shape, CacheIsForgottenBySetImageSetLabelAndEraseValues) {
  Image3d<unsigned short> img = Rectangle<unsigned short>();
  Image3d<unsigned short> other = Marked<unsigned short>(4, 4, 1, {{1, 1, 0}});
  Shape<unsigned short> s(&img, 1);
  Out([&] { s.Volume(); });
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.Volume(), 100u); }), "Volume" + kCached);
  // Behind the object's back: not noticed.
  img.SetVoxel(23, 7, 0, 1);
  // The count stays 100 although pixel (23, 7) now belongs to the object; the calls below that
  // empty the memory make it 101.
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.Volume(), 100u); }), "Volume" + kCached);
  EXPECT_EQ(Out([&] {
              s.EraseValues();
              EXPECT_EQ(s.Volume(), 101u);
            }),
            "");
  EXPECT_EQ(Out([&] {
              s.SetLabel(1);
              EXPECT_EQ(s.Volume(), 101u);
            }),
            "");
  // The image holds 24 x 8 = 192 pixels, 101 of them labelled 1 by now, so the background has 91.
  EXPECT_EQ(Out([&] {
              s.SetLabel(0);
              EXPECT_EQ(s.Volume(), 24u * 8u - 101u);
            }),
            "");
  EXPECT_EQ(Out([&] {
              s.SetImage(&other);
              s.SetLabel(1);
              EXPECT_EQ(s.Volume(), 1u);
            }),
            "");
  // Every remembered kind is forgotten, and the moments are recomputed on the new image.
  Out([&] {
    s.Centroid();
    s.GetPrincipalAxes();
    s.Rectangularity();
  });
  // SetImage keeps the label, so the object is again the rectangle plus one pixel: the x sum is
  // 950 + 23 = 973 over 101 pixels, 9.63, truncated to 9. The centroid leaves the first-order
  // moments in memory, which the next check relies on.
  s.SetImage(&img);
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.Centroid().x, 9u); }), "");
  EXPECT_EQ(Out([&] { s.StatMoment(1, 0, 0); }), "StatMoment" + kCached);
}

// The object keeps the image's box between queries; an image changed or resized behind its back
// is never read outside its voxels.
TEST(Shape, ImageChangedBehindTheBackIsReadInsideItsVoxels) {
  Image3d<unsigned short> img = Marked<unsigned short>(12, 8, 1, {{4, 2, 0}, {5, 3, 0}});
  Shape<unsigned short> s(&img, 1);
  Out([&] { EXPECT_EQ(s.Volume(), 2u); });
  img.SetAllVoxels(0);
  Out([&] { EXPECT_TRUE(s.GetBoundary().empty()); });
  // Grown from two pixels to a 10 x 6 block: the trace still runs to its end.
  for (size_t y = 2; y < 8; ++y)
    for (size_t x = 2; x < 12; ++x) img.SetVoxel(x, y, 0, 1);
  // The outline of a 10 x 6 block has 2 * (10 + 6) - 4 = 28 pixels, while the object of the first
  // count spans just 2 x 2.
  Out([&] { EXPECT_EQ(s.GetBoundary().size(), 28u); });
  // Same voxel count, other shape: the storage stays and a box of the old shape would reach
  // past it.
  Image3d<unsigned short> wide = Marked<unsigned short>(4, 4, 4, {{3, 3, 3}});
  Shape<unsigned short> w(&wide, 1);
  Out([&] { EXPECT_EQ(w.Volume(), 1u); });
  // 4 x 4 x 4 and 64 x 1 x 1 both hold 64 voxels. Positions worked out for the old sides, such as
  // a row at y = 3, have no place in the new shape.
  wide.MakeRoom(64, 1, 1);
  wide.SetAllVoxels(0);
  wide.SetVoxel(10, 0, 0, 1);
  Out([&] {
    // One voxel at x = 10 gives 10 as its first moment, so the object was searched for anew in the
    // resized image.
    EXPECT_EQ(w.StatMoment(1, 0, 0), 10u);
    EXPECT_EQ(w.GetBoundary(nb3D_18).size(), 1u);
  });
}

TEST(Shape, CopiesAnswerFromTheCache) {
  Image3d<bool> img = Rectangle<bool>();
  Shape<bool> s(&img, true);
  Out([&] {
    s.Volume();
    s.Centroid();
    s.GetPrincipalAxes();
  });
  img.SetAllVoxels(false);  // a scan would now find nothing
  Shape<bool> copy(s);
  EXPECT_EQ(Out([&] { EXPECT_EQ(copy.Volume(), 100u); }), "Volume" + kCached);
  EXPECT_EQ(Out([&] { EXPECT_EQ(copy.Centroid().x, 9u); }), "Centroid" + kCached);
  EXPECT_EQ(Out([&] { EXPECT_FLOAT_EQ(copy.GetPrincipalAxes().eigenvalue1, 3350.f); }),
            "GetPrincipalAxes" + kCached);
  Shape<bool> assigned;
  assigned = s;
  // The y coordinates 0..4 occur 20 times each: 20 * 10 = 200. Computing the centroid had left
  // this moment in memory, and the assignment took it along.
  EXPECT_EQ(Out([&] { EXPECT_EQ(assigned.StatMoment(0, 1, 0), 200u); }), "StatMoment" + kCached);
}

TEST(Shape, EmptyImagesAndAbsentLabels) {
  Image3d<size_t> empty;
  Shape<size_t> e(&empty, 1);
  // Nothing is remembered for an image without voxels.
  EXPECT_EQ(Out([&] {
              EXPECT_EQ(e.Volume(), 0u);
              EXPECT_EQ(e.Volume(), 0u);
            }),
            "");
  const Image3d<size_t> img = Rectangle<size_t>();
  Shape<size_t> s(&img, 7);
  // An absent label is different from an image without voxels: its count of 0 is remembered, so
  // AreaUm reads it from memory.
  EXPECT_EQ(Out([&] {
              EXPECT_EQ(s.Volume(), 0u);
              EXPECT_FLOAT_EQ(s.AreaUm(), 0.f);
            }),
            "Volume" + kCached);
  Out([&] {
    const Vector3d<size_t> c = s.Centroid();
    EXPECT_EQ(c.x + c.y + c.z, 0u);
    EXPECT_EQ(s.StatMoment(2, 1, 0), 0u);
    EXPECT_EQ(s.CStatMoment(2, 0, 0), 0);
    EXPECT_EQ(s.StatMomentUm(1, 0, 0), 0.f);
    EXPECT_EQ(s.CStatMomentUm(0, 2, 0), 0.f);
    // With no object voxel there are neither matches nor misses, and 0 / 0 is NaN.
    EXPECT_TRUE(std::isnan(s.Symmetry(Vector3d<float>(1, 0, 0), Vector3d<size_t>(2, 2, 0), 'P')));
  });
}

TEST(Shape, TwoDimensionalOnlyOperationsRefuseVolumes) {
  const Image3d<unsigned short> img =
      Marked<unsigned short>(4, 4, 2, {{1, 1, 0}, {1, 1, 1}}, Resolution(2, 2, 4));
  Shape<unsigned short> s(&img, 1);
  // Both refusals come before any counting, which is why the VolumeUm below still finds nothing
  // remembered and prints nothing.
  ORMO_EXPECT_THROW_MSG(s.Area(), InternalException,
                        "Shape::Area: This is 2D function for one slice images. Try calling Volume "
                        "(or Surface if you ment that).");
  ORMO_EXPECT_THROW_MSG(s.AreaUm(), InternalException,
                        "Shape::AreaUm: This is 2D function for one slice images. Try calling "
                        "VolumeUm (or SurfaceUm if you ment that).");
  // In 3D the volume divides by all three components.
  EXPECT_EQ(Out([&] { EXPECT_FLOAT_EQ(s.VolumeUm(), 2.f / 16.f); }), "");
  Out([&] { EXPECT_EQ(s.Centroid().z, 0u); });  // 0.5 truncated
}

TEST(Shape, NullImagesAreRefused) {
  ORMO_EXPECT_THROW_MSG((Shape<bool>(nullptr, true)), InternalException, "Shape: No image given.");
  // A default-constructed Shape is allowed; the refusal comes with a later call that needs an
  // image. SetLabel is such a call too, so SetImage has to come first on a default object, as the
  // tests below do.
  Shape<bool> s;
  ORMO_EXPECT_THROW_MSG(s.Volume(), InternalException, "Shape: No image given.");
  ORMO_EXPECT_THROW_MSG(s.StatMoment(1, 0, 0), InternalException, "Shape: No image given.");
  ORMO_EXPECT_THROW_MSG(s.SetLabel(true), InternalException, "Shape: No image given.");
  ORMO_EXPECT_THROW_MSG(s.SetImage(nullptr), InternalException, "Shape: No image given.");
}

TEST(Shape, CentroidAndMomentsOfSmallObjects) {
  // (0, 0) and (1, 0): x = 0.5 truncated.
  const Image3d<bool> pair = Marked<bool>(3, 2, 1, {{0, 0, 0}, {1, 0, 0}});
  Shape<bool> p(&pair, true);
  Out([&] { EXPECT_EQ(p.Centroid().x, 0u); });
  // One voxel at (3, 5).
  const Image3d<bool> one = Marked<bool>(6, 7, 1, {{3, 5, 0}});
  Shape<bool> o(&one, true);
  Out([&] {
    // For a single voxel each raw moment is x^p * y^q: 3, then 5^2 = 25, and 3 * 5 = 15 for the
    // mixed one. Central moments of second order are 0 because the voxel is its own centroid.
    EXPECT_EQ(o.StatMoment(1, 0, 0), 3u);
    EXPECT_EQ(o.StatMoment(0, 2, 0), 25u);
    EXPECT_EQ(o.CStatMoment(2, 0, 0), 0);
    EXPECT_EQ(o.StatMoment(0, 0, 1), 0u);  // in 2D every moment with r > 0 is 0
    EXPECT_EQ(o.StatMoment(1, 1, 0), 15u);
  });
  // (0, 0) and (3, 0): centroid x = 1, so the first central moment is 1.
  const Image3d<bool> apart = Marked<bool>(5, 1, 1, {{0, 0, 0}, {3, 0, 0}});
  Shape<bool> a(&apart, true);
  Out([&] { EXPECT_EQ(a.CStatMoment(1, 0, 0), 1); });
}

TEST(Shape, MomentCacheKeysAndMessages) {
  const Image3d<unsigned short> img = Rectangle<unsigned short>(Resolution(2, 2, 1));
  Shape<unsigned short> s(&img, 1);
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.StatMoment(0, 0, 0), 100u); }), "");
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.Volume(), 100u); }), "");  // moments do not fill the volume
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.StatMoment(0, 0, 0), 100u); }), "StatMoment" + kCached);
  // Order 10 is never remembered; 9, 9, 9 is (key 999).
  const std::uint32_t m10 = s.StatMoment(10, 0, 0);
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.StatMoment(10, 0, 0), m10); }), "");
  Out([&] { s.StatMoment(9, 9, 9); });
  EXPECT_EQ(Out([&] { s.StatMoment(9, 9, 9); }), "StatMoment" + kCached);
  // Order 12 is never remembered: each call finds the (remembered) centroid again.
  EXPECT_EQ(Out([&] { s.CStatMoment(0, 0, 12); }), "Volume" + kCached);
  EXPECT_EQ(Out([&] { s.CStatMoment(0, 0, 12); }), "Centroid" + kCached);
  // Microns: resolution 2 per micron halves every coordinate.
  Out([&] {
    // A moment of order p + q + r scales by 0.5 to that power: 0.5 for order 1, 0.125 for order 3
    // and 0.25 for order 2. 3350 is the sum of (x - 9)^2 over the rectangle.
    EXPECT_FLOAT_EQ(s.StatMomentUm(1, 0, 0), float(s.StatMoment(1, 0, 0)) * 0.5f);
    EXPECT_FLOAT_EQ(s.StatMomentUm(2, 1, 0), float(s.StatMoment(2, 1, 0)) * 0.125f);
    EXPECT_FLOAT_EQ(s.CStatMomentUm(2, 0, 0), 3350.f * 0.25f);
  });
}

TEST(Shape, MomentsWrapModulo2To32) {
  // Pixels of one row whose x coordinates add up to 2^32 + 5.
  const std::uint64_t target = (std::uint64_t(1) << 32) + 5;
  const size_t width = 100000;
  std::vector<Vector3d<size_t>> v;
  std::uint64_t sum = 0;
  // Taking the largest x first keeps the number of pixels down. The loop stops when the next x
  // would overshoot, leaving a remainder for one more pixel.
  for (size_t x = width - 1; sum + x <= target && x > 0; --x) {
    v.emplace_back(x, 0, 0);
    sum += x;
  }
  // The remainder has to be smaller than the last x taken; otherwise the final pixel could
  // coincide with one already in the list and add nothing to the sum.
  ASSERT_LT(target - sum, v.back().x);
  v.emplace_back(size_t(target - sum), 0, 0);
  const Image3d<bool> img = Marked<bool>(width, 1, 1, v);
  Shape<bool> s(&img, true);
  Out([&] {
    // More than 60,000 pixels share the wrapped sum of 5, so the centroid below comes out as 0,
    // although the true mean lies far to the right.
    EXPECT_EQ(s.StatMoment(1, 0, 0), 5u);
    // The centroid follows the wrapped sum.
    EXPECT_EQ(s.Centroid().x, size_t(5 / double(v.size())));
  });
  // A central moment beyond 2^31 wraps to a negative value in two's complement.
  std::vector<Vector3d<size_t>> row;
  for (size_t x = 0; x < 4000; ++x) row.emplace_back(x, 0, 0);
  const Image3d<unsigned short> line = Marked<unsigned short>(4000, 1, 1, row);
  Shape<unsigned short> l(&line, 1);
  long long exact = 0;
  // The centroid is 1999.5 truncated to 1999, so the differences run from -1999 to 2000. Their
  // fourth powers add up to about 1.28e16, which fits 64 bits but not 32.
  for (long long x = 0; x < 4000; ++x) exact += (x - 1999) * (x - 1999) * (x - 1999) * (x - 1999);
  const std::uint32_t low = std::uint32_t(std::uint64_t(exact));
  Out([&] {
    EXPECT_EQ(l.Centroid().x, 1999u);
    EXPECT_EQ(l.CStatMoment(4, 0, 0), std::int32_t(low));
    // The cubes of -1999..1999 cancel in pairs and leave 2000^3 = 8000000000, which is 3705032704
    // modulo 2^32 and -589934592 as a signed number.
    EXPECT_EQ(l.CStatMoment(3, 0, 0), std::int32_t(std::uint32_t(8000000000ull)));  // 2000^3
  });
}

TEST(Shape, PrincipalAxesAndElongationOfTheRectangle) {
  Image3d<unsigned short> img = Rectangle<unsigned short>();
  Shape<unsigned short> s(&img, 1);
  PrincipalAxes p;
  const std::string out = Out([&] { p = s.GetPrincipalAxes(); });
  // The first moment finds the centroid; the other five read it from memory.
  std::string expected = "GetPrincipalAxes: isometric resolution case - using CStatMoment\n";
  for (int i = 0; i < 5; ++i) expected += "Centroid" + kCached;
  EXPECT_EQ(out, expected);
  // Along x the differences from 9 run from -9 to 10: 285 + 385 = 670 per row, times 5 rows is
  // 3350. Along y they give 10 per column, times 20 is 200. The eigenvalues are plain sums, not
  // divided by the number of pixels.
  EXPECT_FLOAT_EQ(p.eigenvalue1, 3350.f);
  EXPECT_FLOAT_EQ(p.eigenvalue2, 200.f);
  EXPECT_NEAR(p.eigenvalue3, 0.f, 1e-4);
  // An eigenvector may point either way, so the sign is left out of the comparison.
  EXPECT_FLOAT_EQ(std::fabs(p.axis1.x), 1.f);
  EXPECT_FLOAT_EQ(std::fabs(p.axis2.y), 1.f);
  EXPECT_FLOAT_EQ(std::fabs(p.axis3.z), 1.f);
  float e12, e23, e;
  EXPECT_EQ(Out([&] { s.Elongation2d(e); }), "GetPrincipalAxes" + kCached);
  // 3350 / 200 = 16.75. The third eigenvalue of a flat object is 0, so the second ratio below
  // becomes infinite.
  EXPECT_FLOAT_EQ(e, 16.75f);
  Out([&] { s.Elongation(e12, e23); });
  EXPECT_FLOAT_EQ(e12, 16.75f);
  EXPECT_TRUE(std::isinf(e23) && e23 > 0);
  // The result is remembered even when the image changes.
  img.SetAllVoxels(0);
  Out([&] { EXPECT_FLOAT_EQ(s.GetPrincipalAxes().eigenvalue2, 200.f); });
}

TEST(Shape, PrincipalAxesOfDegenerateAndAnisotropicObjects) {
  // Pixels on one line: the second eigenvalue is 0.
  const Image3d<bool> line = Marked<bool>(8, 8, 1, {{1, 3, 0}, {2, 3, 0}, {3, 3, 0}, {5, 3, 0}});
  Shape<bool> l(&line, true);
  float e;
  // All four pixels have y = 3, so nothing spreads across the line; a positive number over 0 is
  // positive infinity.
  Out([&] { l.Elongation2d(e); });
  EXPECT_TRUE(std::isinf(e) && e > 0);
  // One voxel: all eigenvalues 0, every ratio NaN.
  const Image3d<bool> one = Marked<bool>(3, 3, 3, {{1, 1, 1}});
  Shape<bool> o(&one, true);
  float e12, e23;
  Out([&] { o.Elongation3d(e12, e23); });
  EXPECT_TRUE(std::isnan(e12));
  EXPECT_TRUE(std::isnan(e23));
  // Non-isometric: micron moments and the other message.
  const Image3d<bool> rect = Rectangle<bool>(Resolution(1, 2, 1));
  Shape<bool> r(&rect, true);
  const std::string out = Out([&] { r.GetPrincipalAxes(); });
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "GetPrincipalAxes: nonisometric resolution case - using CStatMomentUm\n");
  // Two pixels per micron along y halve each y difference and quarter its square: 200 / 4 = 50.
  Out([&] { EXPECT_FLOAT_EQ(r.GetPrincipalAxes().eigenvalue2, 200.f / 4.f); });
}

TEST(Shape, RectangularityOfTheRectangle) {
  const Image3d<size_t> img = Rectangle<size_t>();
  Shape<size_t> s(&img, 1);
  float rect = 0;
  const std::string out = Out([&] { rect = s.Rectangularity(); });
  // Each extent is the two distances from the centroid plus the centre pixel: 10 + 9 + 1 = 20 and
  // 2 + 2 + 1 = 5, so the result is 100 / (20 * 5) = 1.
  EXPECT_FLOAT_EQ(rect, 1.f);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Rectangularity: calling 2D version\n");
  // Both orders are accepted because the sign of an eigenvector decides which side is called the
  // direction and which the opposite one.
  const bool plus = out.find("  axe 1 direction: 10, opposite direction: 9\n") != std::string::npos;
  const bool minus =
      out.find("  axe 1 direction: 9, opposite direction: 10\n") != std::string::npos;
  EXPECT_TRUE(plus || minus) << out;
  EXPECT_NE(out.find("Rectangularity 2D version - max distancesin principal axes directions:\n"
                     "  axe 1"),
            std::string::npos);
  EXPECT_NE(out.find("  axe 2 direction: 2, opposite direction: 2\n"), std::string::npos);
  EXPECT_EQ(Out([&] { EXPECT_FLOAT_EQ(s.Rectangularity(), 1.f); }),
            "Rectangularity: calling 2D version\n"
            "Rectangularity 2d version... using earlier calculated value(s)\n");
  // Resolution 1 per micron along x, 2 along y: extents 19 and 2 microns, no voxel added.
  const Image3d<size_t> aniso = Rectangle<size_t>(Resolution(1, 2, 1));
  Shape<size_t> a(&aniso, 1);
  Out([&] {
    // 100 pixels at 1 * 2 per square micron are 50; divided by 19 * 2 = 38 this exceeds 1, since
    // the extents run between pixel centres.
    EXPECT_FLOAT_EQ(a.VolumeUm(), 50.f);
    EXPECT_NEAR(a.Rectangularity(), 50.f / 38.f, 1e-5);
  });
}

TEST(Shape, RectangularityOfABoxIn3D) {
  // The box has 7 x 4 x 3 = 84 voxels with mean y 2.5, truncated to 2, so along y there are 2
  // voxels on one side of the centroid and 1 on the other. The check below therefore leaves out
  // the numbers of axis 2, whose order depends on the sign of the eigenvector.
  std::vector<Vector3d<size_t>> v;
  for (size_t z = 1; z < 4; ++z)
    for (size_t y = 1; y < 5; ++y)
      for (size_t x = 2; x < 9; ++x) v.emplace_back(x, y, z);
  const Image3d<unsigned short> img = Marked<unsigned short>(10, 6, 5, v);
  Shape<unsigned short> s(&img, 1);
  std::string out = Out([&] { EXPECT_FLOAT_EQ(s.Rectangularity(), 1.f); });
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Rectangularity: calling 3D version (prismaty)\n");
  EXPECT_NE(out.find("Rectangularity 3D version - max distances in principalaxes directions:\n"
                     "  axe 1 direction: 3, oposite direction: 3\n"
                     "  axe 2 direction: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  axe 3 direction: 1, oposite direction: 1\n"), std::string::npos);
  out = Out([&] { s.Rectangularity(); });
  EXPECT_EQ(out,
            "Rectangularity: calling 3D version (prismaty)\n"
            "Rectangularity 3d version... using earlier calculated value(s)\n");
  // At 1, 2 and 4 voxels per micron the box is 6 x 1.5 x 0.5 microns between voxel centres
  // (centroid voxel (5, 2, 2)) and holds 84 / 8 cubic microns, with no voxel added per axis.
  const Image3d<unsigned short> aniso = Marked<unsigned short>(10, 6, 5, v, Resolution(1, 2, 4));
  Shape<unsigned short> a(&aniso, 1);
  out = Out([&] {
    EXPECT_FLOAT_EQ(a.VolumeUm(), 10.5f);
    EXPECT_NEAR(a.Rectangularity(), 10.5f / (6 * 1.5f * 0.5f), 1e-5);
  });
  EXPECT_NE(out.find("  axe 1 direction: 3, oposite direction: 3\n"), std::string::npos) << out;
  // Distances are in microns here: 2 voxels / 2 = 1 and 1 voxel / 2 = 0.5 along y, and 1 / 4 =
  // 0.25 along z.
  const bool plus = out.find("  axe 2 direction: 1, oposite direction: 0.5\n") != std::string::npos;
  const bool minus =
      out.find("  axe 2 direction: 0.5, oposite direction: 1\n") != std::string::npos;
  EXPECT_TRUE(plus || minus) << out;
  EXPECT_NE(out.find("  axe 3 direction: 0.25, oposite direction: 0.25\n"), std::string::npos)
      << out;
}

TEST(Shape, SymmetryOfTheRectangle) {
  const Image3d<bool> img = Rectangle<bool>();
  Shape<bool> s(&img, true);
  const Vector3d<size_t> c(9, 2, 0);
  std::string out;
  float sym = 0;
  // Mirroring sends the column x = 19 to -1. That leaves 95 pixels that match and 5 that do not,
  // and the result is matches / (matches + 2 * misses) = 95 / 105.
  out = Out([&] { sym = s.Symmetry(Vector3d<float>(1, 0, 0), c, 'P'); });
  // x -> 18 - x: the column x = 19 lands outside.
  EXPECT_FLOAT_EQ(sym, 95.f / 105.f);
  // The first 46 characters end in the middle of the Alpha line; the rest of that line is not
  // compared.
  EXPECT_EQ(out.substr(0, 46), "In Symmetry... \n  Center: 9, 2, 0\n  Alpha: 0, ");
  EXPECT_NE(out.find("  transform of 0, 0, 0 point: 18, 0, 0\n"
                     "  transform of center: 9, 2, 0\n"
                     "  calculating symmetry ...\n"
                     "Leaving Symmetry ...\n\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Affine matrix: \n          -1  "), std::string::npos) << out;
  Out([&] {
    // Mirroring y about 2 maps 0..4 onto itself, so all 100 pixels match.
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(0, 1, 0), c, 'P'), 1.f);
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(1, 0, 0), c, 'R'), 1.f);
    // Any length of the axis, also where its squared length leaves the float range.
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(-7, 0, 0), c, 'P'), 95.f / 105.f);
    // 1e-30 squared is too small for float and 3e25 squared too large, so such a direction cannot
    // be normalised through a float sum of squares.
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(1e-30f, 0, 0), c, 'P'), 95.f / 105.f);
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(0, 3e25f, 0), c, 'P'), 1.f);
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(1e-25f, 0, 0), c, 'R'), 1.f);
  });
  // Zero, NaN and infinite axes have no direction to normalise, so they are refused.
  for (const Vector3d<float>& bad : {Vector3d<float>(0, 0, 0), Vector3d<float>(std::nanf(""), 1, 0),
                                     Vector3d<float>(0, std::numeric_limits<float>::infinity(), 0)}) {
    ORMO_EXPECT_THROW_MSG(s.Symmetry(bad, c, 'P'), InternalException,
                          "Shape::Symmetry: The axis must be a non-zero finite direction.");
  }
}

TEST(Shape, SymmetryModesDifferAlongZ) {
  // An L in slices 1 and 2 of a volume: mirroring across z = 1 and a half turn about the z line
  // through (2, 2, 1) treat it differently.
  const Image3d<unsigned short> img = Marked<unsigned short>(
      5, 5, 3, {{2, 2, 1}, {3, 2, 1}, {2, 2, 2}, {2, 3, 2}, {2, 2, 0}, {3, 2, 0}});
  Shape<unsigned short> s(&img, 1);
  const Vector3d<size_t> c(2, 2, 1);
  Out([&] {
    // Mirror z -> 2 - z: slice 0 and slice 2 swap; (3,2,0) <-> (3,2,2) misses, (2,3,2) misses.
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(0, 0, 1), c, 'P'), 4.f / (4.f + 2 * 2));
    // Half turn about z through (2, 2): (3,2,z) -> (1,2,z), (2,3,2) -> (2,1,2): 3 misses.
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(0, 0, 1), c, 'H'), 3.f / (3.f + 2 * 3));
  });
}

TEST(Shape, PrincipalSymmetryIsRememberedAndPlanarForSlices) {
  const Image3d<bool> img = Rectangle<bool>();
  Shape<bool> s(&img, true);
  float a, b, c;
  const std::string out = Out([&] { s.PrincipalSymmetry(a, b, c); });
  // The longest axis is x, and its mirror sends column 19 outside, as in the rectangle test above;
  // y mirrors onto itself. The third value is 1 without a Symmetry call, which fits a single
  // slice: it is its own mirror image in z.
  EXPECT_FLOAT_EQ(a, 95.f / 105.f);
  EXPECT_FLOAT_EQ(b, 1.f);
  EXPECT_EQ(c, 1.f);
  // Two Symmetry calls in 2D, none for the third axis.
  size_t calls = 0;
  // Counting the heading line of Symmetry shows how often it ran, which the results alone cannot.
  for (size_t at = out.find("In Symmetry"); at != std::string::npos;
       at = out.find("In Symmetry", at + 1))
    ++calls;
  EXPECT_EQ(calls, 2u);
  float a2, b2, c2;
  EXPECT_EQ(Out([&] { s.PrincipalSymmetry(a2, b2, c2); }), "PrincipalSymmetry" + kCached);
  EXPECT_EQ(a2, a);
  EXPECT_EQ(b2, b);
  EXPECT_EQ(c2, c);
}

TEST(Shape, AgreesWithSkimageMoments) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/shape_moments_skimage.txt");
  ASSERT_TRUE(file.good());
  for (int image = 0; image < 2; ++image) {
    size_t sx, sy, sz, objects;
    // The file gives for each image its sides, its voxels and the number of objects, then for each
    // object a label, area, exact centroid and one row per moment. The reads have to follow that
    // order strictly, since the loop looks for no marker where a record begins.
    file >> sx >> sy >> sz;
    Image3d<unsigned short> labels;
    labels.MakeRoom(sx, sy, sz);
    for (auto& v : labels) file >> v;
    file >> objects;
    ASSERT_TRUE(file.good());
    // There are 20 ways to choose p, q, r >= 0 with a sum of at most 3, and 10 when r stays 0.
    const size_t perObject = sz > 1 ? 20 : 10;  // orders p + q + r <= 3
    for (size_t k = 0; k < objects; ++k) {
      unsigned short label;
      size_t area;
      double cx, cy, cz;
      file >> label >> area >> cx >> cy >> cz;
      SCOPED_TRACE(testing::Message() << "image " << image << ", label " << label);
      Shape<unsigned short> s;
      s.SetImage(&labels);
      s.SetLabel(label);
      Out([&] {
        EXPECT_EQ(s.Volume(), area);
        const Vector3d<size_t> c = s.Centroid();
        EXPECT_EQ(c.x, size_t(cx));
        EXPECT_EQ(c.y, size_t(cy));
        EXPECT_EQ(c.z, size_t(cz));
        for (size_t m = 0; m < perObject; ++m) {
          unsigned short p, q, r;
          long long raw, central;
          // The rows are read even after a failed comparison: EXPECT goes on where ASSERT would
          // leave the lambda with rows unread and put the next object out of step.
          file >> p >> q >> r >> raw >> central;
          EXPECT_EQ(s.StatMoment(p, q, r), std::uint32_t(raw)) << p << q << r;
          EXPECT_EQ(s.CStatMoment(p, q, r), std::int32_t(central)) << p << q << r;
        }
      });
    }
  }
  // good() is also false once the end of the file has been hit, so at least one character, such as
  // a line end, has to follow the last number.
  ASSERT_TRUE(file.good());
}

// ---- boundary, perimeter, surface, radius, roundness, curvature --------------------------------

namespace {

using Voxels = std::vector<Vector3d<size_t>>;

std::string Str(const Voxels& v) {
  std::ostringstream os;
  for (const auto& p : v) os << "(" << p.x << "," << p.y << "," << p.z << ")";
  return os.str();
}

// Whether a voxel of img equal to label has a neighbour under nb outside the image or off label.
template <class T>
Voxels BruteBoundary3d(const Image3d<T>& img, T label, const Neighbourhood& nb) {
  Voxels out;
  const Vector3d<size_t>& s = img.GetSize();
  for (size_t z = 0; z < s.z; ++z)
    for (size_t y = 0; y < s.y; ++y)
      for (size_t x = 0; x < s.x; ++x) {
        if (!(img.GetVoxel(x, y, z) == label)) continue;
        bool edge = false;
        for (const auto& o : nb.offset) {
          // Offsets can be negative, so the coordinates are added as int; as size_t, 0 - 1 would
          // wrap to a huge value.
          const Vector3d<int> q(int(x) + o.x, int(y) + o.y, int(z) + o.z);
          // The order of the conditions matters: GetVoxel is reached when Include has accepted the
          // position, not for one outside the image.
          edge = edge || !img.Include(q) ||
                 !(img.GetVoxel(size_t(q.x), size_t(q.y), size_t(q.z)) == label);
        }
        if (edge) out.emplace_back(x, y, z);
      }
  return out;
}

}  // namespace

TEST(ShapeBoundary, TraceCases) {
  struct Case {
    const char* name;
    size_t sx, sy;
    Voxels pixels;
    bool faces;  // trace with nb2D_8 (four steps) instead of nb2D_4 (eight steps)
    Voxels expected;
  };
  const Voxels square3 = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0},
                          {2, 1, 0}, {0, 2, 0}, {1, 2, 0}, {2, 2, 0}};
  const Voxels diagonal = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
  const Voxels square2 = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const Voxels square2Trace = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const Voxels line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // A trace lists pixels in the order they are passed and does not repeat the start at the end. A
  // pixel may occur twice, as the middle of a line does on the way back. The walk ends on return
  // to the start, so in the inverted V it takes one arm, comes back and does not list (0, 1).
  const std::vector<Case> cases = {
      {"single pixel, 8 steps", 4, 4, {{2, 1, 0}}, false, {{2, 1, 0}}},
      {"single pixel, 4 steps", 4, 4, {{2, 1, 0}}, true, {{2, 1, 0}}},
      {"2x2 at the origin, 8 steps", 4, 4, square2, false, square2Trace},
      {"2x2 at the origin, 4 steps", 4, 4, square2, true, square2Trace},
      {"3x3 clockwise",
       3,
       3,
       square3,
       false,
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {0, 2, 0}, {0, 1, 0}}},
      {"3x3 with 4 steps",
       5,
       5,
       square3,
       true,
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {0, 2, 0}, {0, 1, 0}}},
      {"line, middle twice", 5, 2, line, false, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}}},
      {"line with 4 steps", 5, 2, line, true, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}}},
      {"diagonal, 8 steps", 3, 3, diagonal, false, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {1, 1, 0}}},
      {"diagonal, 4 steps: start only", 3, 3, diagonal, true, {{0, 0, 0}}},
      {"inverted V", 3, 2, {{1, 0, 0}, {0, 1, 0}, {2, 1, 0}}, false, {{1, 0, 0}, {2, 1, 0}}},
      {"object off the origin starts at its first pixel in memory order",
       6,
       5,
       {{3, 1, 0}, {2, 2, 0}, {3, 2, 0}, {4, 2, 0}},
       false,
       {{3, 1, 0}, {4, 2, 0}, {3, 2, 0}, {2, 2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image3d<unsigned short> img = Marked<unsigned short>(c.sx, c.sy, 1, c.pixels);
    Shape<unsigned short> s;
    s.SetImage(&img);
    s.SetLabel(1);
    Voxels got;
    const std::string out = Out([&] { got = s.GetBoundary(c.faces ? nb2D_8 : nb2D_4); });
    EXPECT_EQ(Str(got), Str(c.expected));
    EXPECT_EQ(out, "GetBoundary: calling 2D version\n");
  }
}

TEST(ShapeBoundary, TwoDimensionalCacheAndNeighbourhoodRules) {
  const Image3d<bool> img = Rectangle<bool>();
  Shape<bool> s(&img, true);
  Voxels first, second;
  EXPECT_EQ(Out([&] { first = s.GetBoundary(); }), "GetBoundary: calling 2D version\n");
  // The outline has 2 * (20 + 5) - 4 = 46 pixels, as the four corners belong to two sides each.
  EXPECT_EQ(first.size(), 46u);
  EXPECT_EQ(Out([&] { second = s.GetBoundary(nb2D_4); }),
            "GetBoundary: calling 2D version\n"
            "GetBoundary 2D version... using earlier calculated value(s)\n");
  EXPECT_EQ(Str(first), Str(second));
  // The four-step trace is never remembered and never read from memory.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Out([&] { EXPECT_EQ(s.GetBoundary(nb2D_8).size(), 46u); }),
              "GetBoundary: calling 2D version\n");
  const char* nbMsg =
      "Shape::GetBoundary2d: Boundary of 2D images can be processedonly with nb2D_4 and nb2D_8 "
      "neighbourhoods";
  Out([&] {
    ORMO_EXPECT_THROW_MSG(s.GetBoundary(nb3D_6), InternalException, nbMsg);
    ORMO_EXPECT_THROW_MSG(s.Perimeter(nb2D_o8), InternalException, nbMsg);
    // An image without voxels returns before the neighbourhood is looked at.
    Image3d<bool> empty;
    Shape<bool> e;
    e.SetImage(&empty);
    EXPECT_TRUE(e.GetBoundary(nb3D_6).empty());
    // No object pixel: empty, and nothing remembered.
    Shape<bool> none(&img, false);
    const Image3d<bool> blank = Marked<bool>(3, 3, 1, {});
    none.SetImage(&blank);
    none.SetLabel(true);
    EXPECT_TRUE(none.GetBoundary().empty());
  });
  // The result of the first call is thrown away. The second prints the same single line, so an
  // empty contour was not remembered.
  const Image3d<bool> blank = Marked<bool>(3, 3, 1, {});
  Shape<bool> none;
  none.SetImage(&blank);
  none.SetLabel(true);
  Out([&] { none.GetBoundary(); });
  EXPECT_EQ(Out([&] { none.GetBoundary(); }), "GetBoundary: calling 2D version\n");
}

TEST(ShapeBoundary, ThreeDimensionalBoundaries) {
  // A 3 x 3 x 3 cube inside a 6 x 5 x 5 volume: all but its centre.
  Voxels cube;
  for (size_t z = 1; z < 4; ++z)
    for (size_t y = 1; y < 4; ++y)
      for (size_t x = 2; x < 5; ++x) cube.emplace_back(x, y, z);
  const Image3d<size_t> img = Marked<size_t>(6, 5, 5, cube);
  Shape<size_t> s(&img, 1);
  Voxels six, generic;
  EXPECT_EQ(Out([&] { six = s.GetBoundary(); }),
            "GetBoundary: calling 3D version\n"
            "GetBoundary 3D version... using quick calculation of 3D_6 neighbourhood\n");
  // These are 27 voxels less the centre (3, 2, 2), whose neighbours all belong to the cube.
  // nb3D_18 gives the same 26 because the centre's edge neighbours are in the cube as well.
  ASSERT_EQ(six.size(), 26u);
  // Sorted by x, then y, then z.
  EXPECT_TRUE(std::is_sorted(six.begin(), six.end()));
  // Here z runs fastest, while the generic path below lists x fastest. Code that compares the two
  // has to sort first.
  EXPECT_EQ(Str({six[0], six[1], six[2], six[3]}), "(2,1,1)(2,1,2)(2,1,3)(2,2,1)");
  EXPECT_EQ(std::count(six.begin(), six.end(), Vector3d<size_t>(3, 2, 2)), 0);
  EXPECT_EQ(Out([&] { s.GetBoundary(nb3D_6); }),
            "GetBoundary: calling 3D version\n"
            "GetBoundary 3D version... using earlier calculated value(s)\n");
  EXPECT_EQ(Out([&] { generic = s.GetBoundary(nb3D_18); }),
            "GetBoundary: calling 3D version\n"
            "GetBoundary 3D version... using version for generic neighbourhood\n");
  EXPECT_EQ(generic.size(), 26u);
  EXPECT_EQ(Str({generic[0], generic[1], generic[2]}), "(2,1,1)(3,1,1)(4,1,1)");  // linear order
  Out([&] {
    EXPECT_EQ(s.Surface(nb3D_18), 26u);
    EXPECT_EQ(s.Surface(), 26u);
  });
  Out([&] {
    ORMO_EXPECT_THROW_MSG(s.Perimeter(nb2D_4), InternalException,
                          "Shape::Perimeter: This is 2D function for one slice images. Try "
                          "calling Surface.");
    ORMO_EXPECT_THROW_MSG(s.PerimeterUm(), InternalException,
                          "Shape::PerimeterUm: This is 2D function for one slice images. Try "
                          "calling SurfaceUm.");
  });
}

TEST(ShapeBoundary, BorderAndThinAxes) {
  // A slab one voxel thick along x filling a 1 x 4 x 4 volume.
  Voxels slab;
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 4; ++y) slab.emplace_back(0, y, z);
  const Image3d<bool> img = Marked<bool>(1, 4, 4, slab);
  Shape<bool> s(&img, true);
  Out([&] {
    // The six-neighbour path ignores x: the inner 2 x 2 voxels are not on the boundary.
    EXPECT_EQ(s.GetBoundary().size(), 12u);
    // The generic path sees neighbours outside the image for every voxel.
    EXPECT_EQ(s.GetBoundary(nb3D_18).size(), 16u);
  });
  // Every object voxel on the first or last slice lies on the boundary.
  const Image3d<bool> full = Marked<bool>(3, 3, 2, {{0, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 2, 1}});
  Shape<bool> f(&full, true);
  Out([&] { EXPECT_EQ(f.GetBoundary().size(), 4u); });
}

TEST(ShapeBoundary, GenericPathMatchesItsDefinition) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const Image3d<unsigned short> img =
        ormo_test::RandomIntegerImage<unsigned short>(7, 6, 5, 0, 3, seed);
    // Each neighbourhood gets a new Shape so that no result can come from the memory of the one
    // before.
    for (const Neighbourhood* nb : {&nb3D_18, &nb3D_26, &nb3D_o6}) {
      Shape<unsigned short> s(&img, 2);
      Voxels got;
      Out([&] { got = s.GetBoundary(*nb); });
      EXPECT_EQ(Str(got), Str(BruteBoundary3d(img, (unsigned short)2, *nb))) << seed;
    }
    // The six-neighbour path is the same set in another order.
    Shape<unsigned short> s(&img, 2);
    Voxels six;
    Out([&] { six = s.GetBoundary(); });
    Voxels brute = BruteBoundary3d(img, (unsigned short)2, nb3D_6);
    // The quick path returns its voxels sorted by x, y, z, so the brute-force list, made with x
    // fastest, is sorted before comparing.
    std::sort(brute.begin(), brute.end());
    EXPECT_EQ(Str(six), Str(brute));
  }
}

TEST(ShapeBoundary, NetBoundaryLinksAreSymmetricAndPointIntoTheMap) {
  const Image3d<bool> one = Marked<bool>(3, 3, 3, {{1, 1, 1}});
  Shape<bool> o(&one, true);
  NetBoundaryMap net;
  Out([&] { net = o.NetBoundary3d(); });
  ASSERT_EQ(net.size(), 1u);
  EXPECT_TRUE(net.begin()->second.links.empty());
  const Image3d<bool> two = Marked<bool>(4, 3, 3, {{1, 1, 1}, {2, 1, 1}});
  Shape<bool> t(&two, true);
  Out([&] { net = t.NetBoundary3d(); });
  ASSERT_EQ(net.size(), 2u);
  EXPECT_EQ(net.begin()->second.links.size(), 1u);
  // A link is a pointer to another entry of the same map. It has to be valid after the map was
  // returned and assigned to net, so the entries must keep their addresses on the way.
  EXPECT_EQ(net.begin()->second.links[0], &*std::next(net.begin()));
  EXPECT_EQ(std::next(net.begin())->second.links[0], &*net.begin());
  // A random object: every link joins 18-neighbours and has its reverse.
  const Image3d<unsigned short> img =
      ormo_test::RandomIntegerImage<unsigned short>(6, 6, 4, 0, 1, 9);
  Shape<unsigned short> s(&img, 1);
  Voxels b;
  Out([&] {
    net = s.NetBoundary3d();
    b = s.GetBoundary();
  });
  EXPECT_EQ(net.size(), b.size());
  size_t links = 0;
  for (auto& e : net) {
    for (auto* l : e.second.links) {
      ++links;
      const Vector3d<size_t>& a = e.first;
      const Vector3d<size_t>& c = l->first;
      // The sum of the coordinate differences is 1 for a face neighbour and 2 for an edge
      // neighbour; a corner neighbour gives 3 and a voxel linked to itself 0.
      const long long d = std::llabs((long long)a.x - (long long)c.x) +
                          std::llabs((long long)a.y - (long long)c.y) +
                          std::llabs((long long)a.z - (long long)c.z);
      EXPECT_TRUE(d == 1 || d == 2);
      EXPECT_EQ(net.count(c), 1u);
      EXPECT_EQ(std::count(l->second.links.begin(), l->second.links.end(), &e), 1);
    }
  }
  EXPECT_GT(links, 0u);
  // In 2D the graph joins the contour pixels.
  const Image3d<bool> sq = Marked<bool>(3, 3, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  Shape<bool> q(&sq, true);
  Out([&] { net = q.NetBoundary3d(); });
  ASSERT_EQ(net.size(), 4u);
  // In a 2 x 2 square each pixel touches the other three, the diagonal one included.
  for (auto& e : net) EXPECT_EQ(e.second.links.size(), 3u);
}

TEST(ShapeSurface, FaceWeightTable) {
  // The index has one bit per face neighbour that is present: 1, 2, 4 for one side along x, y, z
  // and 8, 16, 32 for the opposite sides, so 9 is a pair along x and 36 a pair along z. A voxel
  // without neighbours has its full surface of 6, one with all six has 0, and with one absent a
  // single face of 1 is left.
  const std::array<float, 64> unit = SurfaceFaceWeights(Resolution(1, 1, 1));
  const std::vector<std::pair<std::vector<int>, float>> unitRows = {
      {{0}, 6.f},
      {{1, 2, 4, 8, 16, 32}, 2.23607f},
      {{9, 18, 36}, 3.14159f},
      {{3, 5, 6, 10, 12, 17, 20, 24, 33, 34, 40, 48}, 1.41421f},
      {{7, 14, 21, 28, 35, 42, 49, 56}, 1.73205f},
      {{27, 45, 54}, 2.f},
      {{31, 47, 55, 59, 61, 62}, 1.f},
      {{63}, 0.f},
  };
  for (const auto& row : unitRows)
    for (int k : row.first) EXPECT_NEAR(unit[k], row.second, 1e-5) << "k = " << k;
  // Both along one axis and one along another: 2 pA sqrt(pB^2 + (pC/2)^2), 2.23607 for unit.
  EXPECT_NEAR(unit[9 + 2], 2.23607f, 1e-5);
  // At 2, 2 and 1 voxels per micron a voxel is 0.5 x 0.5 x 1 microns: index 0 gives 2 * 0.25 + 4 *
  // 0.5 = 2.5, index 27, open towards both z sides, 2 * 0.25 = 0.5, and index 45, open along y, 2
  // * 0.5 = 1.
  const std::array<float, 64> flat = SurfaceFaceWeights(Resolution(2, 2, 1));
  const std::vector<std::pair<int, float>> flatRows = {
      {0, 2.5f},     {1, 0.91257f}, {4, 1.03078f}, {9, 1.21178f}, {36, 1.57080f}, {3, 0.70711f},
      {5, 0.55902f}, {7, 0.75f},    {27, 0.5f},    {45, 1.f},     {31, 0.25f},    {63, 0.f}};
  for (const auto& row : flatRows) EXPECT_NEAR(flat[row.first], row.second, 1e-5) << row.first;
  // The weights follow the axes: swapping the x and z resolutions swaps their bits.
  const std::array<float, 64> a = SurfaceFaceWeights(Resolution(1, 2, 3));
  const std::array<float, 64> b = SurfaceFaceWeights(Resolution(3, 2, 1));
  for (int k = 0; k < 64; ++k) {
    // The y bits stay, and the x and z bits change places on each side: 1 becomes 4 and 8 becomes
    // 32, so the x pair 9 maps to the z pair 36.
    const int swapped =
        (k & 0b010010) | ((k & 1) << 2) | ((k & 4) >> 2) | ((k & 8) << 2) | ((k & 32) >> 2);
    EXPECT_NEAR(a[k], b[swapped], 1e-6) << k;
  }
}

TEST(ShapeSurface, PerimeterExamples) {
  struct Case {
    Voxels pixels;
    size_t perimeter;
    float um;
  };
  // PerimeterUm adds the lengths of the contour steps and the outline 4 of one unit pixel: 0 + 4
  // for a single pixel, 8 + 4 for the 3 x 3 square, and four steps of sqrt(2) plus 4 for the
  // diagonal.
  const std::vector<Case> cases = {
      {{{1, 1, 0}}, 1, 4.f},
      {{{0, 0, 0},
        {1, 0, 0},
        {2, 0, 0},
        {0, 1, 0},
        {1, 1, 0},
        {2, 1, 0},
        {0, 2, 0},
        {1, 2, 0},
        {2, 2, 0}},
       8,
       12.f},
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 4, 8.f},
      {{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, 4, 4 * std::sqrt(2.f) + 4},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 4, 8.f},
  };
  for (const Case& c : cases) {
    const Image3d<bool> img = Marked<bool>(4, 4, 1, c.pixels);
    Shape<bool> s(&img, true);
    Out([&] {
      EXPECT_EQ(s.Perimeter(nb2D_4), c.perimeter);
      EXPECT_NEAR(s.PerimeterUm(), c.um, 1e-5);
      EXPECT_EQ(s.Surface(nb2D_4), c.perimeter);
    });
  }
  // Remembered: the second call reads the value without tracing.
  const Image3d<bool> img = Rectangle<bool>(Resolution(2, 2, 1));
  Shape<bool> s(&img, true);
  float first;
  Out([&] { first = s.SurfaceUm(); });
  EXPECT_FLOAT_EQ(first, 0.5f * 46 + 2);  // 46 contour steps of 0.5 um plus the outline
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.SurfaceUm(), first); }),
            "SurfaceUm: calling 2D version (perimeter)\n"
            "SurfaceUm 2D version (perimeter) ... using earlier calculated value(s)\n");
  // Empty images and absent objects give 0 and remember nothing.
  Image3d<bool> empty;
  Shape<bool> e;
  e.SetImage(&empty);
  EXPECT_EQ(Out([&] { EXPECT_EQ(e.PerimeterUm(), 0.f); }), "");
}

TEST(ShapeSurface, SurfaceExamples) {
  struct Case {
    Voxels voxels;
    Resolution res;
    float um;
  };
  // Longer objects add up the weights of their voxels: for the column along z, 2 * 1.03078 for the
  // ends plus 1.57080 for the middle, about 3.6324; for the row along x, 2 * 0.91257 + 1.21178 =
  // 3.03692.
  const std::vector<Case> cases = {
      {{{1, 1, 1}}, Resolution(1, 1, 1), 6.f},
      {{{1, 1, 1}}, Resolution(2, 2, 1), 2.5f},
      {{{1, 1, 0}, {1, 1, 1}, {1, 1, 2}}, Resolution(2, 2, 1), 3.63235f},
      {{{0, 1, 1}, {1, 1, 1}, {2, 1, 1}}, Resolution(2, 2, 1), 3.03692f},
  };
  for (const Case& c : cases) {
    const Image3d<unsigned short> img = Marked<unsigned short>(3, 3, 3, c.voxels, c.res);
    Shape<unsigned short> s(&img, 1);
    std::string out = Out([&] { EXPECT_NEAR(s.SurfaceUm(), c.um, 1e-4); });
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "SurfaceUm: calling 3D version\n");
    const size_t table = out.find(
        "SurfaceUm: Number of voxels and voxel surfaces for all 3D-6 "
        "neighbourhoods:\n");
    ASSERT_NE(table, std::string::npos);
    // One heading and 64 rows, one for each index of the weight table.
    EXPECT_EQ(std::count(out.begin() + table, out.end(), '\n'), 65);
    EXPECT_NE(out.find("\n    0 : "), std::string::npos);
    EXPECT_NE(out.find("\n    63 : 0 : 0\n"), std::string::npos);
    out = Out([&] { EXPECT_NEAR(s.SurfaceUm(), c.um, 1e-4); });
    EXPECT_EQ(out,
              "SurfaceUm: calling 3D version\n"
              "SurfaceUm 3D version ... using earlier calculated value(s)\n");
  }
  // The table line of a single unit voxel.
  const Image3d<bool> one = Marked<bool>(3, 3, 3, {{1, 1, 1}});
  Shape<bool> o(&one, true);
  // A row reads index : number of voxels with that pattern : weight of the pattern.
  EXPECT_NE(Out([&] { o.SurfaceUm(); }).find("\n    0 : 1 : 6\n    1 : 0 : 2.23607\n"),
            std::string::npos);
  // A filled box at the image border counts the outside as background: 2 x 2 x 2 unit cubes.
  Voxels box;
  for (size_t z = 0; z < 2; ++z)
    for (size_t y = 0; y < 2; ++y)
      for (size_t x = 0; x < 2; ++x) box.emplace_back(x, y, z);
  const Image3d<bool> corner = Marked<bool>(2, 2, 2, box);
  Shape<bool> c(&corner, true);
  // Each of the eight voxels has one neighbour along each axis, a pattern with weight 1.73205.
  Out([&] { EXPECT_NEAR(c.SurfaceUm(), 8 * 1.73205f, 1e-4); });
}

TEST(ShapeRadius, HalvesWhenTheResolutionDoubles) {
  // The limit 16 is the squared radius 4 around (5, 5). Subtracting 5.0 turns the unsigned
  // coordinate into double first, so x < 5 gives a negative number instead of wrapping.
  std::vector<Vector3d<size_t>> disc;
  for (size_t y = 0; y < 11; ++y)
    for (size_t x = 0; x < 11; ++x)
      if ((x - 5.0) * (x - 5.0) + (y - 5.0) * (y - 5.0) <= 16) disc.emplace_back(x, y, 0);
  const Image3d<bool> a = Marked<bool>(11, 11, 1, disc, Resolution(1, 1, 1));
  const Image3d<bool> b = Marked<bool>(11, 11, 1, disc, Resolution(2, 2, 2));
  Shape<bool> sa(&a, true), sb(&b, true);
  float mina, maxa, meana, minb, maxb, meanb;
  const std::string out = Out([&] { sa.Radius(mina, maxa, meana); });
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "GetBoundary: calling 2D version\n");
  Out([&] { sb.Radius(minb, maxb, meanb); });
  // Doubling the voxels per micron halves each distance in microns, and minimum, maximum and mean
  // scale with it.
  EXPECT_FLOAT_EQ(minb, mina / 2);
  EXPECT_FLOAT_EQ(maxb, maxa / 2);
  EXPECT_FLOAT_EQ(meanb, meana / 2);
  EXPECT_FLOAT_EQ(maxa, 4.f);
  // The pixel (6, 8) lies 1 and 3 from the centre along the axes: 1 + 9 = 10.
  EXPECT_FLOAT_EQ(mina, std::sqrt(10.f));  // contour pixels such as (6, 8)
  EXPECT_GT(meana, mina);
  EXPECT_LT(meana, maxa);
  // One pixel: everything 0. No object: the start values and NaN.
  const Image3d<bool> one = Marked<bool>(3, 3, 1, {{1, 1, 0}});
  Shape<bool> o(&one, true);
  float mn, mx, me;
  Out([&] { o.Radius(mn, mx, me); });
  EXPECT_EQ(mn + mx + me, 0.f);
  Shape<bool> none(&one, false);
  const Image3d<bool> blank = Marked<bool>(3, 3, 1, {});
  none.SetImage(&blank);
  none.SetLabel(true);
  Out([&] { none.Radius(mn, mx, me); });
  EXPECT_EQ(mn, std::numeric_limits<float>::max());
  EXPECT_EQ(mx, 0.f);
  EXPECT_TRUE(std::isnan(me));
}

TEST(ShapeRadius, RoundnessNeverExceedsOne) {
  for (double r : {1.0, 2.5, 4.0, 7.0}) {
    std::vector<Vector3d<size_t>> disc, ball;
    for (size_t y = 0; y < 17; ++y)
      for (size_t x = 0; x < 17; ++x) {
        const double d2 = (x - 8.0) * (x - 8.0) + (y - 8.0) * (y - 8.0);
        if (d2 <= r * r) disc.emplace_back(x, y, 0);
        for (size_t z = 0; z < 17; ++z)
          if (d2 + (z - 8.0) * (z - 8.0) <= r * r) ball.emplace_back(x, y, z);
      }
    const Image3d<bool> flat = Marked<bool>(17, 17, 1, disc);
    const Image3d<bool> vol = Marked<bool>(17, 17, 17, ball);
    Shape<bool> f(&flat, true), v(&vol, true);
    float rf = 0, rv = 0;
    const std::string out = Out([&] { rf = f.Roundness(); });
    Out([&] { rv = v.Roundness(); });
    EXPECT_LE(rf, 1.f) << r;
    EXPECT_LE(rv, 1.f) << r;
    EXPECT_GT(rf, 0.5f) << r;
    EXPECT_GT(rv, 0.3f) << r;
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "SurfaceUm: calling 2D version (perimeter)\n");
    EXPECT_NE(out.find("VolumeUm: calling 2D version (area)\n"), std::string::npos);
  }
  // A long bar is far from round: area 100, perimeter 46 steps plus the outline 4.
  const Image3d<bool> bar = Rectangle<bool>();
  Shape<bool> b(&bar, true);
  // The perimeter is 46 + 4 = 50, so 4 * pi * 100 / 2500 is about 0.503.
  Out([&] { EXPECT_NEAR(b.Roundness(), 4 * 3.14159f * 100 / (50.f * 50.f), 1e-5); });
}

TEST(ShapeCurvature, KCosineOfASquare) {
  std::vector<Vector3d<size_t>> sq;
  for (size_t y = 1; y < 11; ++y)
    for (size_t x = 1; x < 11; ++x) sq.emplace_back(x, y, 0);
  const Image3d<size_t> img = Marked<size_t>(12, 12, 1, sq);
  Shape<size_t> s(&img, 1);
  std::vector<float> k;
  Out([&] { k = s.Curvature2d(1); });
  // 4 * 10 - 4 = 36 contour points, with the corners at 0, 9, 18 and 27. The value is the cosine
  // between the chords to the points before and after: -1 on a straight side, 0 at a right angle,
  // which leaves 36 - 4 = 32 times -1.
  ASSERT_EQ(k.size(), 36u);
  EXPECT_FLOAT_EQ(k[0], 0.f);  // the corner at the start
  EXPECT_FLOAT_EQ(k[4], -1.f);
  EXPECT_FLOAT_EQ(k[9], 0.f);  // the next corner
  EXPECT_EQ(std::count(k.begin(), k.end(), -1.f), 32);
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.Curvature2d(1), k); }), "Curvature2d" + kCached);
  // Distance 6 on a 36-point contour is fine; 10 is limited to 9.
  Out([&] { EXPECT_EQ(s.Curvature2d(6).size(), 36u); });
  // The result for 10 is stored under the distance really used, 9, so the call with 9 that follows
  // is answered from memory.
  EXPECT_EQ(Out([&] { s.Curvature2d(10); }),
            "GetBoundary: calling 2D version\n"
            "GetBoundary 2D version... using earlier calculated value(s)\n"
            "Shape::Curvature2d: distance is higher than quarter of shape boundary length - "
            "that's not suitable. I'm setting it for acceptable maximum: 9\n");
  EXPECT_EQ(Out([&] { s.Curvature2d(9); }), "Curvature2d" + kCached);
  ORMO_EXPECT_THROW_MSG(s.Curvature2d(0), InternalException,
                        "Shape::Curvature2d: distance can NOT be zero ");
}

TEST(ShapeCurvature, DistanceLimitsAndRefusals) {
  // A 6 x 6 square has a 20-point contour: the largest distance is 5.
  std::vector<Vector3d<size_t>> sq;
  for (size_t y = 0; y < 6; ++y)
    for (size_t x = 0; x < 6; ++x) sq.emplace_back(x, y, 0);
  const Image3d<bool> img = Marked<bool>(6, 6, 1, sq);
  Shape<bool> s(&img, true);
  const std::string limit =
      "Shape::Curvature2d: distance is higher than quarter of shape boundary length - that's not "
      "suitable. I'm setting it for acceptable maximum: ";
  std::string out = Out([&] { EXPECT_EQ(s.Curvature2d(6).size(), 20u); });
  EXPECT_NE(out.find(limit + "5\n"), std::string::npos);
  out = Out([&] { s.Curvature2d(6); });  // computed again: 6 is not the remembered 5
  EXPECT_NE(out.find(limit + "5\n"), std::string::npos);
  EXPECT_EQ(Out([&] { s.Curvature2d(5); }), "Curvature2d" + kCached);
  // One pixel: distance 1 and the value 1 (both chords are empty).
  const Image3d<bool> one = Marked<bool>(3, 3, 1, {{1, 1, 0}});
  Shape<bool> o(&one, true);
  // A quarter of one point is 0, but 0 is refused as a distance, so the limit does not go below 1.
  // The same happens for an empty contour below.
  out = Out([&] { EXPECT_EQ(o.Curvature2d(3), std::vector<float>{1.f}); });
  EXPECT_NE(out.find(limit + "1\n"), std::string::npos);
  // No pixel: an empty result after the limiting line; B-spline curvature refuses.
  const Image3d<bool> blank = Marked<bool>(3, 3, 1, {});
  Shape<bool> none;
  none.SetImage(&blank);
  none.SetLabel(true);
  out = Out([&] { EXPECT_TRUE(none.Curvature2d(2).empty()); });
  EXPECT_NE(out.find(limit + "1\n"), std::string::npos);
  const char* shortMsg =
      "Shape::Curvature: Too short boundary,computing curvature doesn't make sense";
  Out([&] {
    ORMO_EXPECT_THROW_MSG(none.BSCurvature2d(), InternalException, shortMsg);
    ORMO_EXPECT_THROW_MSG(none.BendingEnergy2d(), InternalException, shortMsg);
  });
  // 3D objects are refused by all three.
  const Image3d<bool> vol = Marked<bool>(3, 3, 2, {{1, 1, 1}});
  Shape<bool> v(&vol, true);
  ORMO_EXPECT_THROW_MSG(v.Curvature2d(1), InternalException,
                        "Shape::Curvature2d: This is 2D function for one slice images.");
  ORMO_EXPECT_THROW_MSG(v.BSCurvature2d(), InternalException,
                        "Shape::BSCurvature2d: This is 2D function for one slice images.");
  ORMO_EXPECT_THROW_MSG(v.BendingEnergy2d(), InternalException,
                        "Shape::BendingEnergy2d: This is 2D function for one slice images.");
}

TEST(ShapeCurvature, BSplineCurvatureAndBendingEnergy) {
  // An L of four pixels has a 5-point contour (accepted); a line of three has 4 (refused).
  const Voxels el = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  const Image3d<bool> l = Marked<bool>(3, 2, 1, el);
  Shape<bool> s(&l, true);
  // The contour is (0, 0), (1, 1), (2, 1), (1, 1), (0, 1): the pixel (1, 1) is passed on the way
  // to the tip and on the way back, so four pixels make 5 points.
  Out([&] {
    ASSERT_EQ(s.GetBoundary().size(), 5u);
    EXPECT_EQ(s.BSCurvature2d().size(), 5u);
  });
  const Image3d<bool> line = Marked<bool>(3, 1, 1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  Shape<bool> ln(&line, true);
  Out([&] {
    ORMO_EXPECT_THROW_MSG(ln.BSCurvature2d(), InternalException,
                          "Shape::Curvature: Too short boundary,computing curvature doesn't "
                          "make sense");
  });
  // A disc: curvature close to 1 / radius along the contour, the same at any resolution.
  std::vector<Vector3d<size_t>> disc;
  for (size_t y = 0; y < 25; ++y)
    for (size_t x = 0; x < 25; ++x)
      if ((x - 12.0) * (x - 12.0) + (y - 12.0) * (y - 12.0) <= 100) disc.emplace_back(x, y, 0);
  const Image3d<bool> iso = Marked<bool>(25, 25, 1, disc);
  const Image3d<bool> aniso = Marked<bool>(25, 25, 1, disc, Resolution(1, 3, 1));
  Shape<bool> a(&iso, true), b(&aniso, true);
  std::vector<float> ka, kb;
  Out([&] { ka = a.BSCurvature2d(); });
  const std::string out = Out([&] { kb = b.BSCurvature2d(); });
  // The two images differ in resolution alone. Equal results mean the curvature is worked out in
  // pixels, which is what the warning is about.
  EXPECT_EQ(ka, kb);
  EXPECT_NE(out.find("Warning: You are using BScurvature2d for non isometric image, values won't "
                     "be resolution-precise.\n"),
            std::string::npos);
  double mean = 0;
  for (float v : ka) mean += v;
  mean /= ka.size();
  // The sign depends on the direction of the trace, so the magnitude is compared.
  EXPECT_NEAR(std::fabs(mean), 0.1, 0.03);  // 1 / radius for a radius of 10 pixels
  double energy = 0;
  Out([&] { energy = a.BendingEnergy2d(); });
  double expected = 0;
  // The square is taken in float and widened afterwards. EXPECT_DOUBLE_EQ allows a few units in
  // the last place of a double, and squaring in double would usually differ by more.
  for (float v : ka) expected += double(v * v);
  EXPECT_DOUBLE_EQ(energy, expected / ka.size());
  EXPECT_GE(energy, 0.0);
  EXPECT_EQ(Out([&] { EXPECT_EQ(a.BendingEnergy2d(), energy); }), "BendingEnergy2d" + kCached);
}

TEST(ShapeCurvature, FourierDescriptorsReportTheMissingBackEnd) {
  const Image3d<bool> img = Rectangle<bool>();
  Shape<bool> s(&img, true);
  std::string err;
  err = Capture(std::cerr, [&] {
    ORMO_EXPECT_THROW_MSG(s.LPEnergy2d(5), InternalException,
                          "LPEnergy2d: you cannot use this function without linking FFTW library.");
  });
  // The same text goes to std::cerr and into the exception; only the printed one ends with a line
  // break.
  EXPECT_EQ(err, "LPEnergy2d: you cannot use this function without linking FFTW library.\n");
  // Start values that are easy to recognise show below that the outputs were left alone when the
  // call threw.
  float a = 7, b = 8;
  err = Capture(std::cerr, [&] {
    ORMO_EXPECT_THROW_MSG(s.NFDs2d(a, b), InternalException,
                          "NFDs2d: you cannot use this function  without linking FFTW library.");
  });
  EXPECT_EQ(err, "NFDs2d: you cannot use this function  without linking FFTW library.\n");
  EXPECT_EQ(a, 7.f);
  EXPECT_EQ(b, 8.f);
}

TEST(ShapeBoundary, ContourAgreesWithOpenCV) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/contour_opencv.txt");
  ASSERT_TRUE(file.good());
  size_t cases;
  file >> cases;
  for (size_t c = 0; c < cases; ++c) {
    size_t sx, sy, n;
    file >> sx >> sy;
    Image3d<unsigned short> img;
    img.MakeRoom(sx, sy, 1);
    for (auto& v : img) file >> v;
    file >> n;
    Voxels expected(n);
    for (auto& p : expected) file >> p.x >> p.y;
    ASSERT_TRUE(file.good());
    Shape<unsigned short> s;
    s.SetImage(&img);
    s.SetLabel(1);
    Voxels got;
    Out([&] { got = s.GetBoundary(nb2D_4); });
    // The same closed contour from the same start, run the other way round.
    Voxels reversed = {expected[0]};
    // The start stays in front and the rest is taken backwards: A B C D becomes A D C B. rend() -
    // 1 leaves out the start, which is already in the list. A contour in the file has to hold at
    // least one point, since expected[0] is read without a check.
    reversed.insert(reversed.end(), expected.rbegin(), expected.rend() - 1);
    EXPECT_EQ(Str(got), Str(reversed)) << "case " << c;
  }
}

// Taking the address of a member makes the linker look for it, so an instantiation absent from the
// library breaks the build of the tests. The overloaded GetBoundary and Surface need a static_cast
// to choose one form. The macro ends with its own semicolon, so its use has none.
#define ORMO_LINK_SHAPE_(T)                                                                      \
  ormo_test::KeepAddresses(                                                                      \
      &Shape<T>::SetImage, &Shape<T>::SetLabel, &Shape<T>::EraseValues, &Shape<T>::Volume,       \
      &Shape<T>::VolumeUm, &Shape<T>::Area, &Shape<T>::AreaUm, &Shape<T>::Centroid,              \
      &Shape<T>::StatMoment, &Shape<T>::StatMomentUm, &Shape<T>::CStatMoment,                    \
      &Shape<T>::CStatMomentUm, &Shape<T>::GetPrincipalAxes, &Shape<T>::Elongation2d,            \
      &Shape<T>::Elongation3d, &Shape<T>::Elongation, &Shape<T>::Rectangularity,                 \
      &Shape<T>::Symmetry, &Shape<T>::PrincipalSymmetry,                                         \
      static_cast<std::vector<Vector3d<size_t>> (Shape<T>::*)(const Neighbourhood&)>(            \
          &Shape<T>::GetBoundary),                                                               \
      static_cast<std::vector<Vector3d<size_t>> (Shape<T>::*)()>(&Shape<T>::GetBoundary),        \
      &Shape<T>::NetBoundary3d, &Shape<T>::Perimeter, &Shape<T>::PerimeterUm,                    \
      static_cast<size_t (Shape<T>::*)(const Neighbourhood&)>(&Shape<T>::Surface),               \
      static_cast<size_t (Shape<T>::*)()>(&Shape<T>::Surface), &Shape<T>::SurfaceUm,             \
      &Shape<T>::Radius, &Shape<T>::Roundness, &Shape<T>::Curvature2d, &Shape<T>::BSCurvature2d, \
      &Shape<T>::BendingEnergy2d, &Shape<T>::LPEnergy2d, &Shape<T>::NFDs2d);
// ---- labelled images: the record's box in place of the scan of the whole image ---------------

namespace {

// Every measure of the object, its messages included, as one text; an operation that throws
// gives its message.
template <class T>
std::string AllMeasures(const Image3d<T>& img, T label) {
  std::ostringstream o;
  // Nine significant digits tell any two different float values apart. Comparing text also lets
  // NaN equal NaN, which a numeric comparison would not.
  o << std::setprecision(9);
  const auto put = [&o](const auto&... v) {
    ((o << v << ' '), ...);
    o << '\n';
  };
  // Refusals become part of the text, so both images have to refuse the same operation with the
  // same words. What stands after the throwing call in the same block is skipped.
  const auto guarded = [&o](const auto& f) {
    try {
      f();
    } catch (const InternalException& e) {
      o << "throws " << e.GetMessage() << '\n';
    }
  };
  const std::string out = Capture(std::cout, [&] {
    Shape<T> s(&img, label);
    // An image with no slices counts as flat too, so it gets the 2D neighbourhoods and the
    // perimeter and curvature calls.
    const bool flat = img.GetNumSlices() <= 1;
    put(s.Volume(), s.VolumeUm());
    const Vector3d<size_t> c = s.Centroid();
    put(c.x, c.y, c.z);
    for (unsigned short p = 0; p <= 2; ++p)
      for (unsigned short q = 0; q <= 2; ++q)
        for (unsigned short r = 0; r <= 2; ++r)
          put(s.StatMoment(p, q, r), s.CStatMoment(p, q, r), s.StatMomentUm(p, q, r),
              s.CStatMomentUm(p, q, r));
    // These orders contain 11 and 10, which are not remembered, so they are computed anew.
    put(s.StatMoment(11, 1, 0), s.CStatMoment(0, 10, 1));
    guarded([&] {
      const PrincipalAxes a = s.GetPrincipalAxes();
      put(a.axis1, a.axis2, a.axis3, a.eigenvalue1, a.eigenvalue2, a.eigenvalue3);
      float e12, e23;
      s.Elongation(e12, e23);
      put(e12, e23, s.Rectangularity());
      float s1, s2, s3;
      s.PrincipalSymmetry(s1, s2, s3);
      put(s1, s2, s3);
    });
    put(s.Symmetry(Vector3d<float>(1, 0.5f, 0.25f), c, 'P'),
        s.Symmetry(Vector3d<float>(0, 1, 1), c, 'T'));
    const Neighbourhood* nbs2[] = {&nb2D_4, &nb2D_8};
    const Neighbourhood* nbs3[] = {&nb3D_6, &nb3D_18, &nb3D_26};
    for (const Neighbourhood* nb : flat ? std::vector<const Neighbourhood*>(nbs2, nbs2 + 2)
                                        : std::vector<const Neighbourhood*>(nbs3, nbs3 + 3))
      guarded([&] {
        // Writing the voxels one by one makes their order count, not just the set.
        for (const Vector3d<size_t>& v : s.GetBoundary(*nb)) o << v << ' ';
        put(s.Surface(*nb));
      });
    size_t links = 0;
    const NetBoundaryMap net = s.NetBoundary3d();
    // The links are pointers and differ from map to map, so their number is written instead.
    for (const auto& e : net) links += e.second.links.size();
    put(net.size(), links, s.Surface(), s.SurfaceUm());
    float lo, hi, mean;
    s.Radius(lo, hi, mean);
    put(lo, hi, mean, s.Roundness());
    if (flat) {
      put(s.Perimeter(nb2D_4), s.Perimeter(nb2D_8), s.PerimeterUm());
      for (size_t d : {1, 3})
        guarded([&] {
          for (float k : s.Curvature2d(d)) o << k << ' ';
          o << '\n';
        });
      guarded([&] {
        for (float k : s.BSCurvature2d()) o << k << ' ';
        put(s.BendingEnergy2d());
      });
    }
  });
  // The captured messages are appended, so both images also have to reuse remembered values at the
  // same points.
  return o.str() + out;
}

// The same voxels as a plain image, which Shape scans whole.
template <class L, class V>
Image3d<L> Plain(const LabeledImage3d<L, V>& li) {
  // The copy keeps the label voxels and leaves the component records behind, so Shape has nothing
  // but the voxels to go by.
  return Image3d<L>(li);
}

// For every record and one label without a record: the labelled image measures as its plain
// copy.
template <class L, class V>
void ExpectMeasuresOfThePlainVoxels(const LabeledImage3d<L, V>& li, const std::string& what) {
  const Image3d<L> plain = Plain(li);
  std::vector<L> labels;
  for (const auto& r : li.components) labels.push_back(r.first);
  // One above the largest label has no record and no voxel, which covers the case of an absent
  // object.
  labels.push_back(L(li.max_label + 1));
  for (L l : labels)
    EXPECT_EQ(AllMeasures<L>(li, l), AllMeasures<L>(plain, l)) << what << ", label " << l;
}

// Values 0..k-1 on random boxes (later over earlier), then one voxel in eight given a random
// value: components of every shape, many touching the border.
template <class V>
Image3d<V> RandomValues(size_t sx, size_t sy, size_t sz, unsigned k, unsigned seed,
                        const Resolution& res) {
  // A fixed seed repeats the images with the same standard library; the numbers drawn by
  // uniform_int_distribution may differ between libraries, so no test may depend on exact voxels.
  std::mt19937 rng(seed);
  // n has to be at least 1, since 0 - 1 wraps to the largest size_t. That is why the lengths below
  // use max(1, side / 2) for sides of one voxel.
  auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  Image3d<V> img;
  img.MakeRoom(sx, sy, sz);
  img.SetAllVoxels(V(0));
  img.SetResolution(res);
  for (unsigned b = 0; b < 2 * k; ++b) {
    const Vector3d<size_t> lo(below(sx), below(sy), below(sz));
    const Vector3d<size_t> len(1 + below(std::max<size_t>(1, sx / 2)),
                               1 + below(std::max<size_t>(1, sy / 2)),
                               1 + below(std::max<size_t>(1, sz / 2)));
    // With V = bool the values 1 to k - 1 all become true.
    const V value = V(below(k));
    // A box may start near the far side; the limits cut it off at the image instead of shifting
    // it.
    for (size_t z = lo.z; z < std::min(sz, lo.z + len.z); ++z)
      for (size_t y = lo.y; y < std::min(sy, lo.y + len.y); ++y)
        for (size_t x = lo.x; x < std::min(sx, lo.x + len.x); ++x) img.SetVoxel(x, y, z, value);
  }
  for (V& v : img)
    if (below(8) == 0) v = V(below(k));
  return img;
}

// Typed tests take a single type parameter, so the label type and the value type travel together
// in one.
template <class L_, class V_>
struct LabelPair {
  using L = L_;
  using V = V_;
};

}  // namespace

template <class P>
class ShapeOfLabelledImages : public ::testing::Test {};
using LabelPairs = ::testing::Types<LabelPair<unsigned short, unsigned short>,
                                    LabelPair<unsigned short, bool>, LabelPair<size_t, unsigned char>,
                                    LabelPair<size_t, unsigned short>, LabelPair<size_t, bool>>;
TYPED_TEST_SUITE(ShapeOfLabelledImages, LabelPairs);

TYPED_TEST(ShapeOfLabelledImages, MeasureAsTheirPlainVoxelsOnRandomLabels) {
  using L = typename TypeParam::L;
  using V = typename TypeParam::V;
  // Thin images beside blocks of unequal sides; isotropic and anisotropic; labelled by the
  // labellers (every voxel, or the non-zero ones) at face and full connectivity.
  struct Case {
    size_t x, y, z;
    Resolution res;
  };
  const Case cases[] = {{1, 1, 1, Resolution(1, 1, 1)},     {23, 1, 1, Resolution(1, 1, 1)},
                        {1, 17, 1, Resolution(2, 2, 2)},    {1, 1, 19, Resolution(1, 1, 0.5f)},
                        {13, 11, 1, Resolution(1, 2, 1)},   {9, 7, 5, Resolution(1, 1, 1)},
                        {16, 12, 6, Resolution(0.3f, 0.7f, 1.3f)}, {2, 12, 3, Resolution(1, 1, 2)}};
  // The seed grows before each use, so the eight cases run with 6 to 13, and the text in what
  // carries it into a failure message.
  unsigned seed = 5;
  for (const Case& c : cases) {
    const bool flat = c.z == 1;
    Image3d<V> in = RandomValues<V>(c.x, c.y, c.z, 4, ++seed, c.res);
    const std::string what = std::to_string(c.x) + "x" + std::to_string(c.y) + "x" +
                             std::to_string(c.z) + " seed " + std::to_string(seed);
    LabeledImage3d<L, V> li;
    li.CreateRegions(in, flat ? nb2D_4 : nb3D_6);
    ExpectMeasuresOfThePlainVoxels(li, what + " all, faces");
    li.CreateForegroundRegionsFF(in, flat ? nb2D_8 : nb3D_26);
    ExpectMeasuresOfThePlainVoxels(li, what + " foreground, full");
  }
}

TYPED_TEST(ShapeOfLabelledImages, MeasureAsTheirPlainVoxelsOnNucleiAndEdgeCases) {
  using L = typename TypeParam::L;
  using V = typename TypeParam::V;
  // The benchmarks' nuclei, in 3D at an anisotropic resolution and in 2D.
  for (const Vector3d<size_t> size : {Vector3d<size_t>(40, 40, 10), Vector3d<size_t>(96, 96, 1)}) {
    const ormo_bench::Nuclei n = ormo_bench::MakeNuclei(size.x, size.y, size.z, 10);
    Image3d<V> in;
    in.MakeRoom(size);
    in.SetResolution(Resolution(5, 5, 2.5f));
    // Turning the labels into a mask joins nuclei that touch, so the labeller numbers components
    // of its own rather than those of MakeNuclei.
    for (size_t i = 0; i < in.GetImageSize(); ++i) in.SetVoxel(i, V(n.labels.GetVoxel(i) != 0));
    LabeledImage3d<L, V> li;
    li.CreateForegroundRegionsFF(in, size.z == 1 ? nb2D_8 : nb3D_26);
    ASSERT_GE(li.components.size(), 9u);
    ExpectMeasuresOfThePlainVoxels(li, "nuclei " + std::to_string(size.z));
  }
  // The brightest parts of the cell micrograph, labelled.
  {
    const Image3d<unsigned char> cell = ormo_test::CellStack<unsigned char>();
    Image3d<V> in;
    in.MakeRoom(cell.GetSize());
    in.SetResolution(Resolution(1, 1, 0.4f));
    for (size_t i = 0; i < in.GetImageSize(); ++i) in.SetVoxel(i, V(cell.GetVoxel(i) > 200));
    LabeledImage3d<L, V> li;
    li.CreateForegroundRegionsFF(in, nb3D_26);
    ASSERT_GE(li.components.size(), 2u);
    ExpectMeasuresOfThePlainVoxels(li, "micrograph");
  }
  // No voxels; one object filling the image (touching every border); one voxel.
  LabeledImage3d<L, V> none;
  EXPECT_EQ(AllMeasures<L>(none, L(1)), AllMeasures<L>(Plain(none), L(1)));
  for (const Vector3d<size_t> size : {Vector3d<size_t>(5, 4, 1), Vector3d<size_t>(4, 3, 3)}) {
    Image3d<V> in;
    in.MakeRoom(size);
    in.SetResolution(Resolution(2, 1, 0.5f));
    in.SetAllVoxels(V(1));
    LabeledImage3d<L, V> li;
    li.CreateForegroundRegionsFF(in, nb3D_6);
    ExpectMeasuresOfThePlainVoxels(li, "filled " + std::to_string(size.z));
    in.SetAllVoxels(V(0));
    // The voxel sits in the last column, first row and last slice, so its box ends exactly at the
    // image in x and z.
    in.SetVoxel(size.x - 1, 0, size.z - 1, V(1));
    li.CreateForegroundRegionsFF(in, nb3D_6);
    ASSERT_EQ(li.components.size(), 1u);
    ExpectMeasuresOfThePlainVoxels(li, "one voxel " + std::to_string(size.z));
  }
}

TEST(ShapeOfLabelledImages, RecordsThatDoNotCountTheirBoxAreNotTrusted) {
  // Label 3 on a 3 x 2 block at (2, 1) and a voxel at (7, 5): 7 voxels.
  LabeledImage3d<size_t, bool> li;
  li.MakeRoom(9, 7, 1);
  li.Clear();
  for (size_t y = 1; y < 3; ++y)
    for (size_t x = 2; x < 5; ++x) li.SetVoxel(x, y, 0, 3);
  li.SetVoxel(7, 5, 0, 3);
  // The voxels are written by hand and not by a labeller, so max_label and the record have to be
  // set by hand as well.
  li.max_label = 3;
  using Box = VOI<T_pair<size_t, size_t>>;
  struct Case {
    const char* what;
    Box box;
    size_t count;
  };
  // A box is given as start and size: (2, 1, 0, 6, 5, 1) covers x = 2..7 and y = 1..5 and so holds
  // all 7 voxels. In the other cases the box leaves the image, holds a number of label voxels
  // other than the stated count, or is empty; the measures must then still equal those of the
  // plain copy.
  const Case cases[] = {
      {"the exact record", Box(2, 1, 0, 6, 5, 1), 7},
      {"a box reaching past the image", Box(1, 0, 0, 60, 70, 5), 7},
      {"a box missing a voxel", Box(2, 1, 0, 3, 2, 1), 7},
      {"a count too high", Box(0, 0, 0, 9, 7, 1), 8},
      {"a count too low", Box(2, 1, 0, 6, 5, 1), 6},
      {"an empty record", Box(0, 0, 0, 0, 0, 0), 0},
      {"a box outside the image", Box(20, 0, 0, 3, 3, 1), 7},
  };
  const Image3d<size_t> plain(li);
  for (const Case& c : cases) {
    li.components[3] = ComponentInfo<size_t, bool>(c.box, c.count, true, false);
    EXPECT_EQ(AllMeasures<size_t>(li, 3), AllMeasures<size_t>(plain, 3)) << c.what;
  }
  // A record whose box holds the count it states is taken as it is: a voxel of the label
  // outside it is not seen.
  li.components[3] = ComponentInfo<size_t, bool>(Box(2, 1, 0, 3, 2, 1), 6, true, false);
  Shape<size_t> s(&li, 3);
  Out([&] {
    EXPECT_EQ(s.Volume(), 6u);
    // The six block voxels average x = 3 and y = 1.5, truncated to 1. With (7, 5) included y would
    // be 14 / 7 = 2, so this also shows that the seventh voxel was left out.
    EXPECT_EQ(s.Centroid(), Vector3d<size_t>(3, 1, 0));
  });
}

TEST(Shape, LinkAllInstances) {
  // This expands the address list once for each type in ORMO_SHAPE_TYPES.
  ORMO_SHAPE_TYPES(ORMO_LINK_SHAPE_)
  using Assign = NetBoundaryNode& (NetBoundaryNode::*)(const NetBoundaryNode&);
  ormo_test::KeepAddresses(&SurfaceFaceWeights, static_cast<Assign>(&NetBoundaryNode::operator=));
  // Constructors and the destructor have no address; calling them needs the library's copies.
  NetBoundaryNode made;
  made.links.push_back(nullptr);
  made.value = 2.5f;
  NetBoundaryNode copy(made);
  NetBoundaryNode assigned;
  assigned = copy;
  EXPECT_EQ(assigned.links, made.links);
  EXPECT_EQ(assigned.value, 2.5f);
  EXPECT_TRUE(NetBoundaryNode().links.empty());
}
