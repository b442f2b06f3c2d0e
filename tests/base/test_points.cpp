// Points, point sets and their transforms.
#include <cmath>

#include "base/points.h"
#include "test_util.h"

using namespace ormo;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The tolerance is absolute and leaves room for rounding in the trigonometric conversions.
void ExpectNear(const Point3d<double>& p, double x, double y, double z) {
  EXPECT_NEAR(p.x, x, 1e-12);
  EXPECT_NEAR(p.y, y, 1e-12);
  EXPECT_NEAR(p.z, z, 1e-12);
}

}  // namespace

TEST(Point3d, SubscriptsAndArithmetic) {
  Point3d<int> p(1, 2, 3);
  EXPECT_EQ(p[2], 3);
  ORMO_EXPECT_THROW_MSG(p[3], InternalException, "Point3d: Out of Bounds");
  int raw[3] = {4, 5, 6};
  Point3d<int> q(raw);
  q *= 2;
  EXPECT_EQ(q.x, 8);
  // Divides per component in integers: (8,10,12) / (2,5,4) = (4,2,3).
  q /= Point3d<int>(2, 5, 4);
  EXPECT_EQ(q.y, 2);
  EXPECT_EQ(q.z, 3);
  Point3d<float> f(1.5f, 2, 3);
  f -= Point3d<float>(0.5f, 0, 0);
  EXPECT_EQ(f.data()[0], 1.0f);
  const Point3d<float>& cf = f;
  EXPECT_EQ(cf[1], 2.0f);
}

TEST(PointSet, BoundsResizeAndFlatViews) {
  PointSet<double> s(4);
  ExpectNear(s[3], 0, 0, 0);
  ORMO_EXPECT_THROW_MSG(s[4], InternalException, "PointSet: Out of Bounds");
  for (size_t i = 0; i < 4; ++i) s[i] = Point3d<double>(double(i), 1, 2);
  // Shrinking keeps the storage, so growing back to 4 brings the old point 3 into view again, not
  // a zero.
  s.resize(2);
  EXPECT_EQ(s.size(), 2u);
  s.resize(4);
  ExpectNear(s[3], 3, 1, 2);  // within the capacity the values stay
  // Growing past the capacity of 4 resets the whole set to zero, including points that were valid
  // before. Callers cannot rely on resize to preserve data.
  s.resize(5);
  for (const auto& p : s) ExpectNear(p, 0, 0, 0);

  double xyz[] = {1, 2, 3, 4, 5, 6};
  PointSet<double> t(xyz, 2);
  ExpectNear(t[1], 4, 5, 6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(t.data()[k], k + 1);
  EXPECT_EQ(*t.ptrs()[1], 4);
  t.resize(1);
  t.resize(2);
  // Rows are three doubles apart, so row 1 starts at element 3 of the flat array.
  EXPECT_EQ(t.ptrs()[1], t.data() + 3);  // row pointers follow every resize
}

TEST(PointSet, CopiesAndSelfAssignment) {
  std::vector<Point3d<double>> v = {{1, 2, 3}, {4, 5, 6}};
  PointSet<double> a(v);
  PointSet<double> b(a);
  b[0].x = 9;
  EXPECT_EQ(a[0].x, 1);
  const PointSet<double>& self = a;
  // Assigning through a reference makes source and target the same object, so clearing the target
  // first would lose the points.
  a = self;
  ExpectNear(a[1], 4, 5, 6);
  a += Point3d<double>(1, 1, 1);
  ExpectNear(a[0], 2, 3, 4);
  a -= Point3d<double>(2, 2, 2);
  a *= Point3d<double>(2, 3, 4);
  // Traced for the first point: (1,2,3) + 1 = (2,3,4), less 2 = (0,1,2), times (2,3,4) = (0,3,8).
  ExpectNear(a[0], 0, 3, 8);
}

TEST(ApplyTransMat, RotatesAndTranslates) {
  // The first index is the row and the last column holds the translation: x' = 10 - y and y' = x,
  // so (2,3,4) goes to (7,2,4).
  double M[4][4] = {{0, -1, 0, 10}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  std::vector<Point3d<double>> v = {{1, 0, 0}, {0, 1, 0}, {2, 3, 4}};
  const PointSet<double> in(v);
  PointSet<double> out(3);
  ApplyTransMat(in, out, M);
  ExpectNear(out[0], 10, 1, 0);
  ExpectNear(out[1], 9, 0, 0);
  ExpectNear(out[2], 7, 2, 4);
  // The output is not grown to fit; the caller must size it beforehand.
  PointSet<double> small(2);
  ORMO_EXPECT_THROW_MSG(ApplyTransMat(in, small, M), InternalException,
                        "ApplyTransMat: The output set is smaller than the input set.");
  PointSet<double> empty, empty_out;
  ApplyTransMat(empty, empty_out, M);
  EXPECT_EQ(empty_out.size(), 0u);
}

TEST(PolarAndSpherical, ConversionsAndAngleRanges) {
  std::vector<Point3d<double>> v = {{1, 1, 5}};
  PointSet<double> in(v), pol, back;
  Cart2Pol(in, pol, DIRECTION_Z);
  // About z the slots hold angle, radius and the unchanged z.
  ExpectNear(pol[0], kPi / 4, std::sqrt(2.0), 5);
  Pol2Cart(pol, back, DIRECTION_Z);
  ExpectNear(back[0], 1, 1, 5);

  std::vector<Point3d<double>> w = {{7, 0, -3}, {-1, 0, 0}};
  PointSet<double> in2(w), pol2, back2;
  Cart2Pol(in2, pol2, DIRECTION_X);
  // About x, x stays, y takes the angle atan2(-3, 0) = -pi/2, and z takes the radius 3.
  ExpectNear(pol2[0], 7, -kPi / 2, 3);
  Pol2Cart(pol2, back2, DIRECTION_X);
  ExpectNear(back2[0], 7, 0, -3);
  Cart2Pol(in2, pol2, DIRECTION_Y);
  ExpectNear(pol2[1], kPi, 0, 1);  // angle in x, radius in z; atan2 ends at +pi

  std::vector<Point3d<double>> s = {{0, 0, 0}, {0, 0, -2}, {1, 1, 1}};
  PointSet<double> in3(s), sph, cart;
  Cart2Spherical(in3, sph);
  ExpectNear(sph[0], 0, 0, 0);
  // The slots are radius, azimuth and the angle from +z, so a point on the negative z axis gets
  // pi.
  ExpectNear(sph[1], 2, 0, kPi);
  Spherical2Cart(sph, cart);
  ExpectNear(cart[2], 1, 1, 1);
  std::vector<Point3d<double>> r = {{2, 0, kPi / 2}};
  PointSet<double> in4(r), c4;
  Spherical2Cart(in4, c4);
  ExpectNear(c4[0], 2, 0, 0);
  PointSet<double> none, none_out(3);
  Cart2Spherical(none, none_out);
  // These conversions resize their output, here from 3 down to 0, unlike ApplyTransMat.
  EXPECT_EQ(none_out.size(), 0u);
}

TEST(PointsLink, EveryExportedInstance) {
  // The casts pick the non-const overloads, since a bare member name would be ambiguous.
  ormo_test::KeepAddresses(
      static_cast<int& (Point3d<int>::*)(size_t)>(&Point3d<int>::operator[]),
      static_cast<float& (Point3d<float>::*)(size_t)>(&Point3d<float>::operator[]),
      static_cast<double& (Point3d<double>::*)(size_t)>(&Point3d<double>::operator[]),
      &PointSet<double>::resize, static_cast<double** (PointSet<double>::*)()>(&PointSet<double>::ptrs),
      &ApplyTransMat, &Pol2Cart, &Cart2Pol, &Spherical2Cart, &Cart2Spherical);
}
