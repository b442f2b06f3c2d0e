#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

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

const std::string kCached = " ... using earlier calculated value(s)\n";

}  // namespace

template <class T>
class ShapeTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ShapeTyped, ORMO_GTEST_TYPES(ORMO_SHAPE_TYPES));

TYPED_TEST(ShapeTyped, BasicMeasuresOfTheRectangle) {
  using T = TypeParam;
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
  s.SetImage(&img);
  EXPECT_EQ(Out([&] { EXPECT_EQ(s.Centroid().x, 9u); }), "");
  EXPECT_EQ(Out([&] { s.StatMoment(1, 0, 0); }), "StatMoment" + kCached);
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
    EXPECT_TRUE(std::isnan(s.Symmetry(Vector3d<float>(1, 0, 0), Vector3d<size_t>(2, 2, 0), 'P')));
  });
}

TEST(Shape, TwoDimensionalOnlyOperationsRefuseVolumes) {
  const Image3d<unsigned short> img =
      Marked<unsigned short>(4, 4, 2, {{1, 1, 0}, {1, 1, 1}}, Resolution(2, 2, 4));
  Shape<unsigned short> s(&img, 1);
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
  for (size_t x = width - 1; sum + x <= target && x > 0; --x) {
    v.emplace_back(x, 0, 0);
    sum += x;
  }
  ASSERT_LT(target - sum, v.back().x);
  v.emplace_back(size_t(target - sum), 0, 0);
  const Image3d<bool> img = Marked<bool>(width, 1, 1, v);
  Shape<bool> s(&img, true);
  Out([&] {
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
  for (long long x = 0; x < 4000; ++x) exact += (x - 1999) * (x - 1999) * (x - 1999) * (x - 1999);
  const std::uint32_t low = std::uint32_t(std::uint64_t(exact));
  Out([&] {
    EXPECT_EQ(l.Centroid().x, 1999u);
    EXPECT_EQ(l.CStatMoment(4, 0, 0), std::int32_t(low));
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
  EXPECT_FLOAT_EQ(p.eigenvalue1, 3350.f);
  EXPECT_FLOAT_EQ(p.eigenvalue2, 200.f);
  EXPECT_NEAR(p.eigenvalue3, 0.f, 1e-4);
  EXPECT_FLOAT_EQ(std::fabs(p.axis1.x), 1.f);
  EXPECT_FLOAT_EQ(std::fabs(p.axis2.y), 1.f);
  EXPECT_FLOAT_EQ(std::fabs(p.axis3.z), 1.f);
  float e12, e23, e;
  EXPECT_EQ(Out([&] { s.Elongation2d(e); }), "GetPrincipalAxes" + kCached);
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
  Out([&] { EXPECT_FLOAT_EQ(r.GetPrincipalAxes().eigenvalue2, 200.f / 4.f); });
}

TEST(Shape, RectangularityOfTheRectangle) {
  const Image3d<size_t> img = Rectangle<size_t>();
  Shape<size_t> s(&img, 1);
  float rect = 0;
  const std::string out = Out([&] { rect = s.Rectangularity(); });
  EXPECT_FLOAT_EQ(rect, 1.f);
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Rectangularity: calling 2D version\n");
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
    EXPECT_FLOAT_EQ(a.VolumeUm(), 50.f);
    EXPECT_NEAR(a.Rectangularity(), 50.f / 38.f, 1e-5);
  });
}

TEST(Shape, RectangularityOfABoxIn3D) {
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
}

TEST(Shape, SymmetryOfTheRectangle) {
  const Image3d<bool> img = Rectangle<bool>();
  Shape<bool> s(&img, true);
  const Vector3d<size_t> c(9, 2, 0);
  std::string out;
  float sym = 0;
  out = Out([&] { sym = s.Symmetry(Vector3d<float>(1, 0, 0), c, 'P'); });
  // x -> 18 - x: the column x = 19 lands outside.
  EXPECT_FLOAT_EQ(sym, 95.f / 105.f);
  EXPECT_EQ(out.substr(0, 46), "In Symmetry... \n  Center: 9, 2, 0\n  Alpha: 0, ");
  EXPECT_NE(out.find("  transform of 0, 0, 0 point: 18, 0, 0\n"
                     "  transform of center: 9, 2, 0\n"
                     "  calculating symmetry ...\n"
                     "Leaving Symmetry ...\n\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Affine matrix: \n          -1  "), std::string::npos) << out;
  Out([&] {
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(0, 1, 0), c, 'P'), 1.f);
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(1, 0, 0), c, 'R'), 1.f);
    // Any length of the axis.
    EXPECT_FLOAT_EQ(s.Symmetry(Vector3d<float>(-7, 0, 0), c, 'P'), 95.f / 105.f);
  });
  for (const Vector3d<float>& bad : {Vector3d<float>(0, 0, 0), Vector3d<float>(std::nanf(""), 1, 0),
                                     Vector3d<float>(0, std::numeric_limits<float>::infinity(), 0),
                                     Vector3d<float>(1e-30f, 0, 0)}) {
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
  EXPECT_FLOAT_EQ(a, 95.f / 105.f);
  EXPECT_FLOAT_EQ(b, 1.f);
  EXPECT_EQ(c, 1.f);
  // Two Symmetry calls in 2D, none for the third axis.
  size_t calls = 0;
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
    file >> sx >> sy >> sz;
    Image3d<unsigned short> labels;
    labels.MakeRoom(sx, sy, sz);
    for (auto& v : labels) file >> v;
    file >> objects;
    ASSERT_TRUE(file.good());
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
          file >> p >> q >> r >> raw >> central;
          EXPECT_EQ(s.StatMoment(p, q, r), std::uint32_t(raw)) << p << q << r;
          EXPECT_EQ(s.CStatMoment(p, q, r), std::int32_t(central)) << p << q << r;
        }
      });
    }
  }
  ASSERT_TRUE(file.good());
}

#define ORMO_LINK_SHAPE_(T)                                                                \
  ormo_test::KeepAddresses(                                                                \
      &Shape<T>::SetImage, &Shape<T>::SetLabel, &Shape<T>::EraseValues, &Shape<T>::Volume, \
      &Shape<T>::VolumeUm, &Shape<T>::Area, &Shape<T>::AreaUm, &Shape<T>::Centroid,        \
      &Shape<T>::StatMoment, &Shape<T>::StatMomentUm, &Shape<T>::CStatMoment,              \
      &Shape<T>::CStatMomentUm, &Shape<T>::GetPrincipalAxes, &Shape<T>::Elongation2d,      \
      &Shape<T>::Elongation3d, &Shape<T>::Elongation, &Shape<T>::Rectangularity,           \
      &Shape<T>::Symmetry, &Shape<T>::PrincipalSymmetry);
TEST(Shape, LinkAllInstances) { ORMO_SHAPE_TYPES(ORMO_LINK_SHAPE_) }
