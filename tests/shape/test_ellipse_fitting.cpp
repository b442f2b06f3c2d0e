#include "shape/ellipse_fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exceptions.h"

namespace ormo {
namespace {

using EF = EllipseFitting;
using P = Vector3d<double>;
using Chain = std::vector<P>;
constexpr double kPi = 3.14159265358979323846;

Chain EllipsePoints(double cx, double cy, double a, double b, double phi, int n,
                    double from = 0, double to = 2 * kPi) {
  Chain pts;
  for (int i = 0; i < n; ++i) {
    const double t = from + (to - from) * i / n;
    pts.push_back(P(cx + a * std::cos(t) * std::cos(phi) - b * std::sin(t) * std::sin(phi),
                    cy + a * std::cos(t) * std::sin(phi) + b * std::sin(t) * std::cos(phi), 0));
  }
  return pts;
}

// Major-axis directions equal modulo pi.
void ExpectSameDirection(double a, double b, double tol) { EXPECT_NEAR(std::sin(a - b), 0, tol); }

void ExpectEllipse(const EF::Ellipse& e, double cx, double cy, double a, double b, double phi,
                   double tol) {
  EXPECT_NEAR(e.centre.x, cx, tol);
  EXPECT_NEAR(e.centre.y, cy, tol);
  EXPECT_NEAR(e.MajorSemiAxis(), std::max(a, b), tol);
  EXPECT_NEAR(e.MinorSemiAxis(), std::min(a, b), tol);
  // The angle names the direction of the major semi-axis whichever semi-axis is larger.
  if (std::fabs(a - b) > 0.1) ExpectSameDirection(e.angle, a > b ? phi : phi + kPi / 2, tol);
}

// ---- least-squares fit -------------------------------------------------------------------------

TEST(EllipseFit, TwoPointsGiveTheSegmentEllipse) {
  EF::Ellipse e;
  EF::FitEllipseLeastSquares({P(0, 0, 0), P(10, 0, 0)}, e);
  EXPECT_EQ(e.centre, P(5, 0, 0));
  EXPECT_DOUBLE_EQ(e.semiAxis1, 5);
  EXPECT_DOUBLE_EQ(e.semiAxis2, 2.5);
  EXPECT_DOUBLE_EQ(e.angle, 0);
  EF::FitEllipseLeastSquares({P(1, 1, 0), P(1, 5, 0)}, e);
  EXPECT_DOUBLE_EQ(e.angle, kPi / 2);
}

TEST(EllipseFit, ExactPointsGiveTheirEllipseBack) {
  struct Case {
    double cx, cy, a, b, phi;
    int n;
  };
  const Case cases[] = {{40, 30, 12, 5, 0.3, 6},   {100.5, 80.25, 30, 18, 2.0, 40},
                        {20, 20, 2.5, 8, -0.7, 10},  {7, 9, 6, 6.5, 1.2, 20},
                        {64, 48, 25, 9, 0.0, 80},  {3, 3, 2.5, 2.1, 0.9, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cx);
    EF::Ellipse e;
    EF::FitEllipseLeastSquares(EllipsePoints(c.cx, c.cy, c.a, c.b, c.phi, c.n), e);
    ExpectEllipse(e, c.cx, c.cy, c.a, c.b, c.phi, 1e-6);
  }
}

TEST(EllipseFit, DegenerateFitsFallBackToFirstAndLastPoint) {
  // Collinear points, and a tiny ellipse whose semi-axes come out below 2 pixels.
  const Chain cases[] = {{P(0, 0, 0), P(1, 1, 0), P(2, 2, 0), P(3, 3, 0), P(4, 4, 0), P(6, 6, 0)},
                         EllipsePoints(10, 10, 1.5, 1, 0.2, 12)};
  for (const Chain& pts : cases) {
    EF::Ellipse e;
    EF::FitEllipseLeastSquares(pts, e);
    const P& p = pts.front();
    const P& q = pts.back();
    const double len = std::hypot(q.x - p.x, q.y - p.y);
    EXPECT_DOUBLE_EQ(e.centre.x, (p.x + q.x) / 2);
    EXPECT_DOUBLE_EQ(e.centre.y, (p.y + q.y) / 2);
    EXPECT_DOUBLE_EQ(e.semiAxis1, len / 2);
    EXPECT_DOUBLE_EQ(e.semiAxis2, len / 4);
    EXPECT_DOUBLE_EQ(e.angle, std::atan2(q.y - p.y, q.x - p.x));
  }
}

TEST(EllipseFit, ConicOfACircle) {
  EF::Ellipse e;
  // x^2 + y^2 - 25 = 0 about the origin (3, 4).
  EXPECT_TRUE(EF::ConicToEllipse(e, 1, 0, 1, 0, 0, -25, 3, 4));
  EXPECT_EQ(e.centre, P(3, 4, 0));
  EXPECT_DOUBLE_EQ(e.semiAxis1, 5);
  EXPECT_DOUBLE_EQ(e.semiAxis2, 5);
  EXPECT_DOUBLE_EQ(e.angle, 0);
  // A circle of radius 1 is refused but its members are written.
  EXPECT_FALSE(EF::ConicToEllipse(e, 1, 0, 1, 0, 0, -1, 0, 0));
  EXPECT_DOUBLE_EQ(e.semiAxis1, 1);
  // A hyperbola has a NaN semi-axis and is refused.
  EXPECT_FALSE(EF::ConicToEllipse(e, 1, 0, -1, 0, 0, -1, 0, 0));
}

TEST(EllipseFit, AgreesWithOpenCVDirectFit) {
  std::ifstream in(std::string(ORMO_TEST_DATA_DIR) + "/ellipse_fit_opencv.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.rfind("case", 0) != 0) continue;
    std::istringstream head(line.substr(4));
    double cx, cy, w, h, deg;
    int n;
    head >> cx >> cy >> w >> h >> deg >> n;
    Chain pts;
    for (int i = 0; i < n && std::getline(in, line); ++i) {
      std::istringstream row(line);
      double x, y;
      row >> x >> y;
      pts.push_back(P(x, y, 0));
    }
    SCOPED_TRACE(cases);
    EF::Ellipse e;
    EF::FitEllipseLeastSquares(pts, e);
    const double phi = deg * kPi / 180;
    ExpectEllipse(e, cx, cy, w / 2, h / 2, phi, 2e-3 * std::max(w, h));
    ++cases;
  }
  EXPECT_EQ(cases, 5);
}

TEST(EllipseFit, FlatArcsAreRefittedWithTheirMirrorImage) {
  // A shallow arc of a circle of radius 100: no two points farther apart than 1.25 chords.
  const Chain arc = EllipsePoints(50, 120, 100, 100, 0, 9, -kPi / 2 - 0.3, -kPi / 2 + 0.3);
  EF::Ellipse first, refit, expected;
  EF::FitEllipseLeastSquares(arc, first);
  const double chord = std::hypot(arc.back().x - arc.front().x, arc.back().y - arc.front().y);
  ASSERT_GT(first.MajorSemiAxis(), 1.2 * chord);
  Chain extended = arc;
  for (size_t i = 1; i + 1 < arc.size(); ++i)
    extended.push_back(EF::ReflectPoint(arc[i], arc.front(), arc.back()));
  EF::FitEllipseLeastSquares(extended, expected);
  EF::FitEllipseToSegment(arc, refit, 1.2);
  EXPECT_EQ(refit.centre, expected.centre);
  EXPECT_EQ(refit.semiAxis1, expected.semiAxis1);
  EXPECT_NEAR(refit.MajorSemiAxis(), chord / 2, 0.15 * chord);

  // Most of a full ellipse: two points lie far beyond 1.25 chords, so the first fit stands.
  const Chain most = EllipsePoints(30, 30, 12, 6, 0.4, 20, 0, 1.8 * kPi);
  EF::FitEllipseLeastSquares(most, first);
  EF::FitEllipseToSegment(most, refit, 1.2);
  EXPECT_EQ(refit.centre, first.centre);
  EXPECT_EQ(refit.semiAxis1, first.semiAxis1);
}

TEST(EllipseFit, ReflectionAcrossALine) {
  EXPECT_EQ(EF::ReflectPoint(P(1, 1, 0), P(0, 0, 0), P(4, 0, 0)), P(1, -1, 0));
  const P r = EF::ReflectPoint(P(2, 0, 0), P(0, 0, 0), P(1, 1, 0));
  EXPECT_NEAR(r.x, 0, 1e-12);
  EXPECT_NEAR(r.y, 2, 1e-12);
}

TEST(EllipseFit, ContainsIsStrictAtTheBoundary) {
  const EF::Ellipse e(P(10, 10, 0), 4, 2, 0);
  EXPECT_TRUE(e.Contains(P(10, 10, 0), 0));
  EXPECT_FALSE(e.Contains(P(14, 10, 0), 0));
  EXPECT_FALSE(e.Contains(P(10, 12, 0), 0));
  EXPECT_TRUE(e.Contains(P(13.99, 10, 0), 0));
  EXPECT_FALSE(e.Contains(P(10, 12.5, 0), 0));
  EXPECT_TRUE(e.Contains(P(10, 12.5, 0), 1));  // margin enlarges both semi-axes
  // Rotated by 90 degrees, with the semi-axes given the other way round.
  const EF::Ellipse r(P(0, 0, 0), 2, 4, 0);
  EXPECT_TRUE(r.Contains(P(0, 3.9, 0), 0) != r.Contains(P(3.9, 0, 0), 0));
}

// ---- polygon primitives and segments -------------------------------------------------------------

const Chain kSquare = {P(0, 0, 0), P(10, 0, 0), P(10, 10, 0), P(0, 10, 0)};

TEST(EllipseSegments, PointInPolygonAndContourLength) {
  EXPECT_TRUE(EF::PointInPolygon(kSquare, P(5, 5, 0)));
  EXPECT_FALSE(EF::PointInPolygon(kSquare, P(11, 5, 0)));
  EXPECT_FALSE(EF::PointInPolygon(kSquare, P(5, -1, 0)));
  EXPECT_FALSE(EF::PointInPolygon({}, P(0, 0, 0)));
  EXPECT_DOUBLE_EQ(EF::ContourLength(kSquare, 0, 2), 20);
  EXPECT_DOUBLE_EQ(EF::ContourLength(kSquare, 3, 1), 20);  // wraps past the last vertex
  EXPECT_DOUBLE_EQ(EF::ContourLength(kSquare, 2, 2), 40);
}

// An outline with concave right angles at vertices 2 and 6, away from the border zone.
const Chain kNotched = {P(10, 10, 0), P(30, 10, 0), P(30, 20, 0), P(40, 20, 0),
                        P(40, 40, 0), P(20, 40, 0), P(20, 30, 0), P(10, 30, 0)};

TEST(EllipseSegments, ConcavePointsOfOuterAndHoleContours) {
  std::vector<EF::concPoint> c;
  EF::FindConcavePoints(kSquare, false, c);
  EXPECT_TRUE(c.empty());
  EF::FindConcavePoints(kSquare, true, c);  // as a hole, every corner is concave
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].index, 0);  // vertex 0 is examined last but listed first
  EXPECT_EQ(c[3].index, 3);
  EXPECT_DOUBLE_EQ(c[0].angle, kPi / 2);
  EF::FindConcavePoints(kNotched, false, c);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].index, 2);
  EXPECT_EQ(c[1].index, 6);
  EXPECT_DOUBLE_EQ(c[1].angle, kPi / 2);
}

TEST(EllipseSegments, HolesLoseOnlyVerticesAbove150Degrees) {
  // A hole with one vertex at exactly 150 degrees (kept) and one at about 170 degrees (removed).
  const double k150 = std::tan(kPi / 12) * 10;  // apex height giving a 150-degree corner
  EF::Polygon hole{1, {P(0, 0, 0), P(10, -k150, 0), P(20, 0, 0), P(20, 20, 0), P(10, 20.9, 0), P(0, 20, 0)}, true};
  EF::Polygon outer{1, kSquare, false};
  std::vector<EF::Polygon> polys = {outer, hole};
  EF::PruneHoleVertices(polys);
  EXPECT_EQ(polys[0].points, kSquare);
  ASSERT_EQ(polys[1].points.size(), 5u);
  EXPECT_EQ(polys[1].points[1], P(10, -k150, 0));
  EXPECT_EQ(polys[1].points[4], P(0, 20, 0));
}

TEST(EllipseSegments, ResamplingEveryTwoPixelsOutsideTheBorderZone) {
  Chain s;
  EF::ResampleSegment({P(10, 10, 0), P(15, 10, 0), P(15, 13, 0)}, 100, 100, s);
  const Chain expected = {P(10, 10, 0), P(12, 10, 0), P(14, 10, 0), P(15, 10, 0), P(15, 12, 0)};
  EXPECT_EQ(s, expected);
  // Edges with both ends in the border zone give their first end only.
  EF::ResampleSegment({P(1, 10, 0), P(1, 20, 0), P(10, 20, 0)}, 100, 100, s);
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(s[1], P(1, 20, 0));
  // Narrower than 5 pixels: the zone along x is only x < 4.
  EF::ResampleSegment({P(5, 10, 0), P(5, 20, 0)}, 4, 100, s);
  EXPECT_EQ(s.size(), 5u);
  EF::ResampleSegment({P(5, 10, 0), P(5, 20, 0)}, 9, 100, s);
  EXPECT_EQ(s.size(), 1u);
  EF::ResampleSegment({P(5, 10, 0)}, 100, 100, s);
  EXPECT_TRUE(s.empty());
  EF::ResampleSegment({P(5, 10, 0), P(5, 10, 0)}, 100, 100, s);
  EXPECT_TRUE(s.empty());
}

TEST(EllipseSegments, ConvexPolygonIsOneSegment) {
  const Chain poly = {P(10, 10, 0), P(20, 10, 0), P(20, 20, 0), P(10, 20, 0)};
  std::vector<EF::Segment> segs;
  EF::SplitPolygon(poly, 3, 7, false, 8, 100, 100, segs);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].index, 0);
  EXPECT_EQ(segs[0].label, 3);
  EXPECT_EQ(segs[0].polygonIndex, 7);
  EXPECT_EQ(segs[0].cornerAngle, 0);
  EXPECT_TRUE(segs[0].last);
  EXPECT_EQ(segs[0].points.size(), 15u);  // 5 + 5 + 5 samples, the closing edge left out
  EXPECT_EQ(segs[0].points.back(), P(12, 20, 0));
}

TEST(EllipseSegments, OnlyCornersOfAtMost165DegreesSplit) {
  // Two shallow dents in the top edge, each a concave corner of the given angle.
  for (const double degrees : {160.0, 164.0, 166.0, 170.0}) {
    const double d = 20 * std::tan((180 - degrees) / 2 * kPi / 180);
    const Chain poly = {P(10, 10, 0), P(30, 10 + d, 0), P(50, 10, 0), P(70, 10 + d, 0),
                        P(90, 10, 0), P(90, 90, 0), P(10, 90, 0)};
    std::vector<EF::concPoint> c;
    EF::FindConcavePoints(poly, false, c);
    ASSERT_EQ(c.size(), 2u) << degrees;
    EXPECT_NEAR(c[0].angle, degrees * kPi / 180, 1e-9);
    std::vector<EF::Segment> segs;
    EF::SplitPolygon(poly, 1, 0, false, 8, 100, 100, segs);
    EXPECT_EQ(segs.size(), degrees < 165 ? 2u : 1u) << degrees;
  }
}

TEST(EllipseSegments, NotchSplitsTheOutlineAtItsCorners) {
  std::vector<EF::Segment> segs;
  EF::SplitPolygon(kNotched, 1, 0, false, 8, 100, 100, segs);
  ASSERT_EQ(segs.size(), 2u);
  // From the corner at vertex 2 to the corner at vertex 6, then on around the outline.
  EXPECT_EQ(segs[0].points.front(), kNotched[2]);
  EXPECT_EQ(segs[1].points.front(), kNotched[6]);
  EXPECT_EQ(segs[0].index, 0);
  EXPECT_EQ(segs[1].index, 1);
  EXPECT_DOUBLE_EQ(segs[0].cornerAngle, kPi / 2);  // its starting corner, count 1
  EXPECT_DOUBLE_EQ(segs[1].cornerAngle, kPi / 2);
  EXPECT_FALSE(segs[0].last);
  EXPECT_TRUE(segs[1].last);
  for (const EF::Segment& s : segs) EXPECT_NE(s.points.back(), s.points.front());
}

TEST(EllipseSegments, CloseCornersChargeTheNextSegment) {
  // A slot 2 pixels wide cut into the top edge: two concave right angles closer than
  // minRadius/4 = 3 along the contour.
  const Chain poly = {P(10, 10, 0), P(30, 10, 0), P(30, 20, 0), P(32, 20, 0),
                      P(32, 10, 0), P(50, 10, 0), P(50, 40, 0), P(10, 40, 0)};
  std::vector<EF::concPoint> c;
  EF::FindConcavePoints(poly, false, c);
  ASSERT_EQ(c.size(), 2u);
  std::vector<EF::Segment> segs;
  EF::SplitPolygon(poly, 1, 0, false, 12, 100, 100, segs);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_DOUBLE_EQ(segs[0].cornerAngle, (kPi / 2 + kPi / 2) / std::pow(2, 1.7));
  EXPECT_EQ(segs[0].points.front(), poly[3]);
  EXPECT_TRUE(segs[0].last);
}

TEST(EllipseSegments, BorderCutsAdvanceTheIndexByTwo) {
  // Width 44: the border zone begins beyond x = 39, so vertices 3 and 4 of the notched outline
  // lie in it and cut the piece from vertex 2 to vertex 6.
  std::vector<EF::Segment> segs;
  EF::SplitPolygon(kNotched, 1, 0, false, 8, 44, 100, segs);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].index, 0);
  EXPECT_EQ(segs[1].index, 2);
  EXPECT_EQ(segs[2].index, 3);
  // Two points before the border: kept as they are, the border point last.
  EXPECT_EQ(segs[0].points, (Chain{kNotched[2], kNotched[3]}));
  EXPECT_DOUBLE_EQ(segs[0].cornerAngle, kPi / 2);
  EXPECT_EQ(segs[1].points, (Chain{kNotched[5], kNotched[6]}));
  EXPECT_DOUBLE_EQ(segs[1].cornerAngle, (kPi / 2 + kPi / 2) / std::pow(2, 1.7));
  EXPECT_TRUE(segs[2].last);
}

// ---- drawing -----------------------------------------------------------------------------------

Image3d<unsigned char> Blank(size_t w, size_t h, size_t d = 1) {
  Image3d<unsigned char> img;
  img.MakeRoom(w, h, d);
  img.SetAllVoxels(0);
  return img;
}

size_t CountSet(const Image3d<unsigned char>& img) {
  size_t n = 0;
  for (size_t i = 0; i < img.GetImageSize(); ++i) n += img.GetVoxel(i) != 0;
  return n;
}

TEST(EllipseDrawing, FourStepsDrawTheQuadrilateralThroughTheAxisEnds) {
  Image3d<unsigned char> img = Blank(21, 21);
  EF::drawEllipse(EF::Ellipse(P(10, 10, 0), 6, 3, 0), img, (unsigned char)255, false, 4);
  for (const auto& end : {std::make_pair(16, 10), std::make_pair(10, 7), std::make_pair(4, 10),
                          std::make_pair(10, 13)})
    EXPECT_EQ(img.GetVoxel(end.first, end.second, 0), 255) << end.first << "," << end.second;
  EXPECT_EQ(img.GetVoxel(10, 10, 0), 0);
  EXPECT_EQ(CountSet(img), 4u * 6u);
}

TEST(EllipseDrawing, ZeroStepsDrawOnlyTheCross) {
  Image3d<unsigned char> img = Blank(9, 9, 2);
  EF::drawEllipse(EF::Ellipse(P(2, 2, 5), 3, 2, 0.5), img, (unsigned char)7, true, 0);
  EXPECT_EQ(CountSet(img), 9u);
  for (int i = -2; i <= 2; ++i) {
    EXPECT_EQ(img.GetVoxel(2 + i, 2 + i, 0), 7);
    EXPECT_EQ(img.GetVoxel(2 - i, 2 + i, 0), 7);
  }
  Image3d<unsigned char> none = Blank(9, 9);
  EF::drawEllipse(EF::Ellipse(P(1, 5, 0), 3, 2, 0.5), none, (unsigned char)7, true, 0);
  EXPECT_EQ(CountSet(none), 0u);
  EF::drawEllipse(EF::Ellipse(P(-3, 5, 0), 3, 2, 0.5), none, (unsigned char)7, true, 0);
  EXPECT_EQ(CountSet(none), 0u);
}

TEST(EllipseDrawing, OutlinePartlyOutsideHasGapsAndStaysInSliceZero) {
  Image3d<unsigned char> img = Blank(20, 20, 3);
  EF::drawEllipse(EF::Ellipse(P(0, 10, 2), 8, 5, 0), img, (unsigned char)1, true, 64);
  EXPECT_GT(CountSet(img), 0u);
  for (size_t z = 1; z < 3; ++z)
    for (size_t y = 0; y < 20; ++y)
      for (size_t x = 0; x < 20; ++x) EXPECT_EQ(img.GetVoxel(x, y, z), 0);
  for (size_t y = 0; y < 20; ++y)
    for (size_t x = 10; x < 20; ++x) EXPECT_EQ(img.GetVoxel(x, y, 0), 0);
  // Far-away and non-finite ellipses draw nothing and do not crash.
  Image3d<unsigned char> far = Blank(8, 8);
  EF::drawEllipse(EF::Ellipse(P(1e12, -1e12, 0), 3, 2, 0), far, (unsigned char)1, true, 16);
  EF::drawEllipse(EF::Ellipse(P(NAN, 3, 0), 3, 2, 0), far, (unsigned char)1, true, 16);
  EXPECT_EQ(CountSet(far), 0u);
}

TEST(EllipseDrawing, NegativeStepsAreRefused) {
  Image3d<unsigned char> img = Blank(8, 8);
  EXPECT_THROW(EF::drawEllipse(EF::Ellipse(P(4, 4, 0), 3, 2, 0), img, (unsigned char)1, false, -3),
               InternalException);
  EXPECT_EQ(CountSet(img), 0u);
}

TEST(EllipseDrawing, EveryVoxelType) {
  Image3d<RGB_generic<unsigned char>> rgb;
  rgb.MakeRoom(12, 12, 1);
  rgb.SetAllVoxels(RGB_generic<unsigned char>(0, 0, 0));
  EF::drawEllipse(EF::Ellipse(P(6, 6, 0), 4, 4, 0), rgb, RGB_generic<unsigned char>(1, 2, 3), true, 8);
  EXPECT_EQ(rgb.GetVoxel(6, 6, 0), RGB_generic<unsigned char>(1, 2, 3));
  Image3d<bool> bin;
  bin.MakeRoom(12, 12, 1);
  bin.SetAllVoxels(false);
  EF::drawEllipse(EF::Ellipse(P(6, 6, 0), 4, 4, 0), bin, true, false, 8);
  EXPECT_TRUE(bin.GetVoxel(10, 6, 0));
  Image3d<unsigned short> grey;
  grey.MakeRoom(12, 12, 1);
  grey.SetAllVoxels(0);
  EF::drawEllipse(EF::Ellipse(P(6, 6, 0), 4, 4, 0), grey, (unsigned short)65535, false, 8);
  EXPECT_EQ(grey.GetVoxel(2, 6, 0), 65535);
}

// ---- whole pipeline --------------------------------------------------------------------------------

Image3d<bool> Discs(size_t w, size_t h, const std::vector<std::pair<P, double>>& discs) {
  Image3d<bool> img;
  img.MakeRoom(w, h, 1);
  img.SetAllVoxels(false);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (const auto& d : discs)
        if (std::hypot(x - d.first.x, y - d.first.y) <= d.second) img.SetVoxel(x, y, 0, true);
  return img;
}

TEST(EllipsePolygons, RulesOfTheTracing) {
  std::vector<EF::Polygon> polys;
  EF::makePolygons(Discs(10, 10, {}), 1, polys);
  EXPECT_TRUE(polys.empty());

  Image3d<bool> small = Discs(10, 10, {});
  small.SetVoxel(2, 2, 0, true);  // one pixel
  small.SetVoxel(6, 6, 0, true);  // two side by side
  small.SetVoxel(7, 6, 0, true);
  EF::makePolygons(small, 0.5, polys);
  EXPECT_TRUE(polys.empty());

  // Two squares touching at a corner are two objects; results are appended.
  Image3d<bool> corner = Discs(20, 20, {});
  for (size_t y = 2; y < 8; ++y)
    for (size_t x = 2; x < 8; ++x) corner.SetVoxel(x, y, 0, true);
  for (size_t y = 8; y < 14; ++y)
    for (size_t x = 8; x < 14; ++x) corner.SetVoxel(x, y, 0, true);
  polys.push_back(EF::Polygon{99, {P(0, 0, 0)}, true});
  EF::makePolygons(corner, 0.5, polys);
  ASSERT_EQ(polys.size(), 3u);
  EXPECT_EQ(polys[0].label, 99u);
  EXPECT_EQ(polys[1].label, 1u);
  EXPECT_EQ(polys[2].label, 2u);
  // Vertices are pixels of the square's outline.
  for (const P& p : polys[1].points)
    EXPECT_TRUE((p.x == 2 || p.x == 7 || p.y == 2 || p.y == 7) && p.x >= 2 && p.x <= 7 &&
                p.y >= 2 && p.y <= 7);
}

TEST(EllipsePolygons, OnePixelWidePartsAreWalkedForthAndBack) {
  // Tolerance 0 keeps every traced point (the chain starts at its second point), so the walk is
  // seen as it is; only slice z = 0 is traced.
  Image3d<bool> line;
  line.MakeRoom(8, 6, 2);
  line.SetAllVoxels(false);
  for (size_t x = 2; x <= 5; ++x) line.SetVoxel(x, 3, 0, true);
  line.SetVoxel(1, 1, 1, true);
  std::vector<EF::Polygon> polys;
  EF::makePolygons(line, 0, polys);
  ASSERT_EQ(polys.size(), 1u);
  const Chain expected = {P(3, 3, 0), P(4, 3, 0), P(5, 3, 0), P(4, 3, 0), P(3, 3, 0), P(2, 3, 0)};
  EXPECT_EQ(polys[0].points, expected);
  EXPECT_FALSE(polys[0].hole);

  // No point reaches the tolerance from its chord: the chain is dropped.
  polys.clear();
  EF::makePolygons(Discs(12, 12, {{P(5, 5, 0), 2}}), 50, polys);
  EXPECT_TRUE(polys.empty());
}

TEST(EllipsePolygons, RingGivesOuterThenHoleWithOneLabel) {
  Image3d<bool> ring = Discs(30, 30, {{P(15, 15, 0), 10}});
  for (size_t y = 0; y < 30; ++y)
    for (size_t x = 0; x < 30; ++x)
      if (std::hypot(x - 15.0, y - 15.0) <= 4) ring.SetVoxel(x, y, 0, false);
  std::vector<EF::Polygon> polys;
  EF::makePolygons(ring, 0.8, polys);
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_FALSE(polys[0].hole);
  EXPECT_TRUE(polys[1].hole);
  EXPECT_EQ(polys[0].label, polys[1].label);
  EXPECT_TRUE(EF::PointInPolygon(polys[0].points, P(15, 15, 0)));
  EXPECT_TRUE(EF::PointInPolygon(polys[1].points, P(15, 15, 0)));
  EXPECT_FALSE(EF::PointInPolygon(polys[1].points, P(15, 7, 0)));
}

TEST(EllipsePolygons, ContourRunsAlongTheImageBorder) {
  Image3d<bool> full = Discs(6, 5, {});
  full.SetAllVoxels(true);
  std::vector<EF::Polygon> polys;
  EF::makePolygons(full, 0.5, polys);
  ASSERT_EQ(polys.size(), 1u);
  const Chain corners = {P(5, 0, 0), P(5, 4, 0), P(0, 4, 0), P(0, 0, 0)};
  for (const P& c : corners)
    EXPECT_NE(std::find(polys[0].points.begin(), polys[0].points.end(), c), polys[0].points.end());
}

TEST(EllipseSplitting, OneDiscGivesOneEllipse) {
  std::vector<EF::Polygon> polys;
  EF::makePolygons(Discs(60, 60, {{P(30, 28, 0), 12}}), 0.7, polys);
  std::vector<EF::Ellipse> ellipses = {EF::Ellipse()};
  EF::fitEllipses(polys, 6, 20, 60, 60, ellipses);
  ASSERT_EQ(ellipses.size(), 1u);
  EXPECT_NEAR(ellipses[0].centre.x, 30, 1);
  EXPECT_NEAR(ellipses[0].centre.y, 28, 1);
  EXPECT_NEAR(ellipses[0].MajorSemiAxis(), 12, 1.5);
  EXPECT_NEAR(ellipses[0].MinorSemiAxis(), 12, 1.5);
}

TEST(EllipseSplitting, TwoOverlappingDiscsGiveTwoEllipses) {
  std::vector<EF::Polygon> polys;
  EF::makePolygons(Discs(80, 60, {{P(28, 30, 0), 12}, {P(50, 30, 0), 12}}), 0.7, polys);
  ASSERT_EQ(polys.size(), 1u);
  std::vector<EF::Ellipse> ellipses;
  EF::fitEllipses(polys, 6, 20, 80, 60, ellipses);
  ASSERT_EQ(ellipses.size(), 2u);
  const double x0 = std::min(ellipses[0].centre.x, ellipses[1].centre.x);
  const double x1 = std::max(ellipses[0].centre.x, ellipses[1].centre.x);
  EXPECT_NEAR(x0, 28, 2);
  EXPECT_NEAR(x1, 50, 2);
  for (const EF::Ellipse& e : ellipses) {
    EXPECT_NEAR(e.centre.y, 30, 2);
    EXPECT_NEAR(e.MajorSemiAxis(), 12, 3);
  }
}

TEST(EllipseSplitting, EmptyInputAndRefusedRadii) {
  std::vector<EF::Polygon> polys;
  std::vector<EF::Ellipse> ellipses = {EF::Ellipse()};
  EF::fitEllipses(polys, 6, 20, 60, 60, ellipses);
  EXPECT_TRUE(ellipses.empty());
  for (const auto& radii : {std::make_pair(0.0, 5.0), std::make_pair(5.0, -1.0),
                            std::make_pair(double(NAN), 5.0)})
    EXPECT_THROW(EF::fitEllipses(polys, radii.first, radii.second, 60, 60, ellipses),
                 InternalException);
}

// ---- merging segment groups -------------------------------------------------------------------

// A scene for the merge stage. The groups' ellipses are set by hand, so every term of a pair's
// score is known; only the merged ellipses are fitted, to the groups' points. The object is the
// disc of radius 12 at (50, 50); its left and right halves carry upright ellipses 10 apart,
// which contain each other's centre only with the widest margin:
//   2 (1 - 10/16) + shape -2/3 + alignment 2 + containment 2, merged circle -0.5 + 1,
//   centre distances 2 (7/12)^2, no adjacency 0.5: about 5.8, with r = 8 and R = 16.
struct MergeScene {
  MergeScene() { polygons.push_back(Outline(EllipsePoints(50, 50, 12, 12, 0, 48), 1, false)); }

  static EF::Polygon Outline(Chain points, size_t label, bool hole) {
    EF::Polygon p;
    p.points = std::move(points);
    p.label = label;
    p.hole = hole;
    return p;
  }
  // A hole of the given label: a square of side 1 around (x, y).
  int AddHole(double x, double y, size_t label) {
    polygons.push_back(Outline({P(x - 0.5, y - 0.5, 0), P(x + 0.5, y - 0.5, 0),
                                P(x + 0.5, y + 0.5, 0), P(x - 0.5, y + 0.5, 0)},
                               label, true));
    return static_cast<int>(polygons.size() - 1);
  }
  void Add(bool left, int index, int label = 1, int polygon = 0, double corner = kPi) {
    const double from = left ? kPi / 2 : -kPi / 2;
    ellipses.push_back(EF::Ellipse(P(left ? 45 : 55, 50, 0), 12, 8, kPi / 2));
    groups.push_back({EF::Segment(EllipsePoints(50, 50, 12, 12, 0, 24, from, from + kPi), label,
                                  index, polygon, corner)});
  }
  // The segment indices of every group after merging, in order.
  std::vector<std::vector<int>> Merge() {
    EF::MergeSegmentGroups(ellipses, polygons, groups, 8, 16, 100, 100);
    EXPECT_EQ(ellipses.size(), groups.size());
    std::vector<std::vector<int>> out;
    for (const auto& g : groups) {
      out.emplace_back();
      for (const EF::Segment& s : g) out.back().push_back(s.index);
    }
    return out;
  }

  std::vector<EF::Polygon> polygons;
  std::vector<EF::Ellipse> ellipses;
  std::vector<std::vector<EF::Segment>> groups;
};

using Grouping = std::vector<std::vector<int>>;

TEST(EllipseMerging, ScoresAndHoleRulesDecideTheChoice) {
  // The left half (index 0) and the right half of the disc, varied one rule at a time.
  struct Case {
    const char* what;
    int rightIndex, rightLabel;
    int holeSegments;  // how many of the halves lie on a far hole polygon of the object
    double holeY;      // a small hole at (50, holeY), 0 for none
    size_t holeLabel;
    double leftCorner;  // in units of pi; counts when the halves are adjacent
    bool rightLast;     // the right half closes the polygon, so it joins index 0 too
    Grouping expected;
  };
  const Case cases[] = {
      {"two halves of one object", 2, 1, 0, 0, 0, 1, false, {{0, 2}}},
      {"halves of two objects", 2, 2, 0, 0, 0, 1, false, {{0}, {2}}},
      {"two single hole segments", 2, 1, 2, 0, 0, 1, false, {{0}, {2}}},
      {"one single hole segment", 2, 1, 1, 0, 0, 1, false, {{0, 2}}},
      {"the merged ellipse alone covers a hole", 2, 1, 0, 62.5, 1, 1, false, {{0}, {2}}},
      {"the covered hole belongs to another object", 2, 1, 0, 62.5, 2, 1, false, {{0, 2}}},
      {"a half covers the hole too", 2, 1, 0, 56, 1, 1, false, {{0, 2}}},
      {"adjacent at a sharp corner", 1, 1, 0, 0, 0, 0.2, false, {{0}, {1}}},
      {"adjacent at a flat corner", 1, 1, 0, 0, 0, 0.9, false, {{0, 1}}},
      {"adjacent at both ends", 1, 1, 0, 0, 0, 0.9, true, {{0}, {1}}},
      // 5.26 + 12 (corner - 1) on either side of the first threshold, -1.
      {"a corner scoring about -0.88", 1, 1, 0, 0, 0, 0.488, false, {{0, 1}}},
      {"a corner scoring about -1.1", 1, 1, 0, 0, 0, 0.47, false, {{0}, {1}}},
  };
  for (const Case& c : cases) {
    MergeScene scene;
    const int far = scene.AddHole(90, 90, 1);
    if (c.holeY > 0) scene.AddHole(50, c.holeY, c.holeLabel);
    scene.Add(true, 0, 1, c.holeSegments >= 1 ? far : 0, c.leftCorner * kPi);
    scene.Add(false, c.rightIndex, c.rightLabel, c.holeSegments == 2 ? far : 0);
    scene.groups.back()[0].last = c.rightLast;
    EXPECT_EQ(scene.Merge(), c.expected) << c.what;
  }
}

TEST(EllipseMerging, TiesGoToThePairFoundFirst) {
  // The right half twice: both pairs with the left half score alike, the copies share a centre
  // and never pair. The first pair found merges; the merged circle then takes the copy.
  MergeScene scene;
  scene.Add(true, 0);
  scene.Add(false, 2);
  scene.Add(false, 4);
  EXPECT_EQ(scene.Merge(), Grouping({{0, 2, 4}}));
}

TEST(EllipseMerging, BlockedCandidatesBlockTheirOtherGroup) {
  // Halves L0, R3, L2, R1 of the one disc; a join of adjacent indices scores
  // 12 (corner / pi - 1) - 0.5 against a pair without one, the corner being that of the first
  // group's segment. (L0, R3) scores about 5.8; (R3, L2) 4.1; (L2, R1) about -0.9, above the
  // first threshold only; (L0, R1) about -5.5. The first pass takes (L0, R3); (R3, L2) then
  // blocks L2, so (L2, R1) is passed over. Left free, it would merge, and two circles of one
  // centre would remain.
  MergeScene scene;
  scene.Add(true, 0, 1, 0, 0.1 * kPi);
  scene.Add(false, 3, 1, 0, 0.9 * kPi);
  scene.Add(true, 2, 1, 0, 0.488 * kPi);
  scene.Add(false, 1);
  EXPECT_EQ(scene.Merge(), Grouping({{0, 3, 2, 1}}));
}

TEST(EllipseMerging, RefusesInconsistentInput) {
  MergeScene scene;
  scene.Add(true, 0);
  std::vector<std::vector<EF::Segment>> none;
  EXPECT_THROW(EF::MergeSegmentGroups(scene.ellipses, scene.polygons, none, 8, 16, 100, 100),
               InternalException);
  std::vector<std::vector<EF::Segment>> empty(1);
  EXPECT_THROW(EF::MergeSegmentGroups(scene.ellipses, scene.polygons, empty, 8, 16, 100, 100),
               InternalException);
  scene.groups[0][0].polygonIndex = 1;
  EXPECT_THROW(scene.Merge(), InternalException);
  scene.groups[0][0].polygonIndex = 0;
  EXPECT_THROW(
      EF::MergeSegmentGroups(scene.ellipses, scene.polygons, scene.groups, 0, 16, 100, 100),
      InternalException);
  EXPECT_EQ(scene.Merge(), Grouping({{0}}));
}

TEST(EllipseFitting, LinkEveryInstance) {
  const void* instances[] = {
      reinterpret_cast<const void*>(&EF::drawEllipse<unsigned char>),
      reinterpret_cast<const void*>(&EF::drawEllipse<unsigned short>),
      reinterpret_cast<const void*>(&EF::drawEllipse<RGB_generic<unsigned char>>),
      reinterpret_cast<const void*>(&EF::drawEllipse<bool>),
      reinterpret_cast<const void*>(&EF::makePolygons),
      reinterpret_cast<const void*>(&EF::fitEllipses),
      reinterpret_cast<const void*>(&EF::MergeSegmentGroups),
  };
  for (const void* p : instances) EXPECT_NE(p, nullptr);
}

}  // namespace
}  // namespace ormo
