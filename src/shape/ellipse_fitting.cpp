/*
 * Finds elliptical objects in the first plane of a binary image, including touching ones.
 * makePolygons traces the contours of each labelled component and thins them to polygons.
 * fitEllipses drops flat hole vertices, cuts the polygons at concave corners into segments, fits
 * an ellipse to each segment and merges groups of segments of one component while their score is
 * high enough. Segments name their polygon by its position in the vector, so polygons must not be
 * removed or reordered between splitting and merging. drawEllipse stands apart and paints one
 * ellipse into an image.
 */
#include "shape/ellipse_fitting.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/blas.h"
#include "base/neighbourhood.h"
#include "draw/draw.h"
#include "exceptions.h"
#include "labels/labeled_image.h"
#include "voxel_type_lists.h"

namespace ormo {

namespace {

using Point = Vector3d<double>;
using Chain = std::vector<Point>;

constexpr double kPi = 3.14159265358979323846;

// Chain directions, clockwise from straight up (y grows downwards).
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The z coordinate takes no part.
double Distance2D(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// W - 5 and H - 5 wrap for images under 5 pixels, so the upper test then never holds.
bool InBorderZone(const Point& p, size_t w, size_t h) {
  // For a width of 100 the zone covers x below 4 and x above 95.
  return p.x < 4 || p.x > static_cast<double>(w - 5) || p.y < 4 || p.y > static_cast<double>(h - 5);
}

}  // namespace

using EllipseT = EllipseFitting::Ellipse;

namespace {
EllipseT SegmentEllipse(const Point& p, const Point& q) {
  const double len = Distance2D(p, q);
  return EllipseT(Point((p.x + q.x) / 2, (p.y + q.y) / 2, 0), len / 2, len / 4,
                  std::atan2(q.y - p.y, q.x - p.x));
}
}  // namespace

// ---- contour polygons ------------------------------------------------------------------------

double EllipseFitting::PointLineDistance(const Point& p, const Point& a, const Point& b) {
  // Measures to the endless line through a and b, not to the stretch between them, as |p - a|
  // times the sine of the angle at a. With a = (0, 0), b = (10, 0) and p = (3, 4), the length is
  // 5, the cosine 0.6 and the result 5 * 0.8 = 4.
  const double ux = b.x - a.x, uy = b.y - a.y, vx = p.x - a.x, vy = p.y - a.y;
  const double nu = std::hypot(ux, uy), nv = std::hypot(vx, vy);
  // Either zero length would make the cosine 0 / 0. When a and b coincide, the result is 0
  // wherever p lies.
  if (nu == 0 || nv == 0) return 0;
  const double c = (ux * vx + uy * vy) / (nu * nv);
  return nv * std::sqrt(1 - c * c);
}

// Stretches a chord from anchor a to end e until a point between them is at least tolerance away;
// that point becomes a vertex and the new anchor. Indices run past n to go round the closed
// contour, so the traced start point is a vertex only if it qualifies like the others.
void EllipseFitting::ApproximateContour(Chain& points, double tolerance) {
  const size_t n = points.size();
  if (n < 3) return;
  size_t a = 0, e = 2, f = 0;
  Chain vertices;
  bool running = true;
  // Beyond the first lap the walk goes on only with more than two vertices, and 2n bounds it in
  // any case.
  while (running && (e < n || vertices.size() > 2) && e < 2 * n) {
    bool found = false;
    // The first point that is far enough is taken, not the farthest one.
    for (size_t j = a + 1; j < e; ++j) {
      // A NaN distance never reaches the tolerance.
      if (!(PointLineDistance(points[j % n], points[a % n], points[e % n]) >= tolerance)) continue;
      a = j;
      // f is the first vertex's index one lap later. With n = 100 and a first vertex at 7, f is
      // 107, and a vertex found at 107 or beyond ends the walk without being stored again.
      if (f != 0 && j >= f) {
        running = false;
        break;
      }
      if (f == 0) f = n + j;
      vertices.push_back(points[j % n]);
      found = true;
      break;
    }
    if (running && !found) ++e;
  }
  // May leave fewer than three vertices, even none; makePolygons drops such chains.
  points.swap(vertices);
}

void EllipseFitting::makePolygons(const Image3d<bool>& image, double tolerance,
                                  std::vector<Polygon>& polygons) {
  LabeledImage3d<unsigned short, bool> labels;
  labels.CreateForegroundRegionsFF(image, nb2D_4);
  const size_t maxLabel = labels.get_max_label();
  const size_t sx = image.GetSizeX(), sy = image.GetSizeY();
  if (sx == 0 || sy == 0 || image.GetSizeZ() == 0) return;

  Image3d<bool> visited;
  visited.MakeRoom(sx, sy, 1);
  visited.SetAllVoxels(false);
  // Indexed by label - 1, as label 0 is the background.
  std::vector<bool> outerTraced(maxLabel, false);

  // A contour of a 4-connected component visits each pixel from at most eight sides; anything
  // longer means the walk does not close.
  const size_t stepLimit = 8 * sx * sy + 8;
  // Follows the border of component d from (x0, y0), at each pixel trying the eight directions
  // clockwise from s and stepping to the first pixel with the same label. The start must touch the
  // background on the side where s0 points, or the walk would follow no border.
  auto trace = [&](size_t x0, size_t y0, int s0, unsigned short d) {
    Chain chain;
    long x = static_cast<long>(x0), y = static_cast<long>(y0);
    int s = s0;
    for (size_t steps = 0;; ++steps) {
      if (steps > stepLimit)
        throw InternalException("EllipseFitting::makePolygons: contour trace did not close.");
      chain.push_back(Point(static_cast<double>(x), static_cast<double>(y), 0));
      visited.SetVoxel(static_cast<size_t>(x), static_cast<size_t>(y), 0, true);
      for (int k = s; k < s + 8; ++k) {
        const long cx = x + kDx[k % 8], cy = y + kDy[k % 8];
        // Cells beyond the image edge count as not belonging to the component.
        if (cx < 0 || cy < 0 || cx >= static_cast<long>(sx) || cy >= static_cast<long>(sy)) continue;
        if (labels.GetVoxel(static_cast<size_t>(cx), static_cast<size_t>(cy), 0) != d) continue;
        x = cx;
        y = cy;
        // The next search starts two directions back from the last move, so the walk keeps to the
        // border. After a step right (k = 2) it starts at (2 + 6) % 8 = 0, straight up.
        s = (k + 6) % 8;
        break;
      }
      // The start pixel is stored once, as the loop ends before adding it again. A pixel without a
      // neighbour of its label has not moved and ends here with a chain of one point.
      if (x == static_cast<long>(x0) && y == static_cast<long>(y0)) break;
    }
    return chain;
  };

  std::vector<Polygon> found;
  for (size_t y = 0; y < sy; ++y) {
    for (size_t x = 0; x < sx; ++x) {
      const unsigned short d = labels.GetVoxel(x, y, 0);
      if (d == 0) continue;
      bool hole;
      // The scan runs row by row, so the first pixel met of a component lies in its top row with
      // nothing of the component above it. That is why the outer trace can start by looking up.
      if (!outerTraced[d - 1]) {
        outerTraced[d - 1] = true;
        // A background pixel below a pixel not yet on a traced contour marks the upper rim of a
        // hole, so the trace starts by looking down. Testing for 0 is enough: with 4-connected
        // labels, a foreground pixel directly below carries the same label.
        hole = false;
      } else if (y + 1 < sy && labels.GetVoxel(x, y + 1, 0) == 0 && !visited.GetVoxel(x, y, 0)) {
        hole = true;
      } else {
        continue;
      }
      Chain chain = trace(x, y, hole ? 4 : 0, d);
      ApproximateContour(chain, tolerance);
      if (chain.size() > 2) found.push_back(Polygon{d, std::move(chain), hole});
    }
  }
  // Appends to what the caller already holds. As found is kept apart until now, an exception from
  // a trace leaves polygons as it was.
  polygons.insert(polygons.end(), found.begin(), found.end());
}

// ---- least-squares ellipse ------------------------------------------------------------------

bool EllipseFitting::Ellipse::Contains(const Point& p, double margin) const {
  // Compares the distance of p from the centre with the radius of the enlarged ellipse in that
  // direction. A point exactly on the outline is not contained.
  const double dist = Distance2D(p, centre);
  if (dist == 0) return true;
  const double A = MajorSemiAxis() + margin, B = MinorSemiAxis() + margin;
  // atan folds opposite directions into one, which the symmetry of the ellipse allows. Equal x
  // coordinates give an infinite quotient, and atan turns it into a right angle.
  double theta = std::atan((p.y - centre.y) / (p.x - centre.x)) - angle;
  // Turns the polar angle into the parameter of the ellipse equation. For A = 4, B = 2 and 45
  // degrees the parameter is atan(2), the outline point (1.79, 1.79) and the radius 2.53.
  if (std::cos(theta) != 0) theta = std::atan((A / B) * std::tan(theta));
  const double rho = std::hypot(A * std::cos(theta), B * std::sin(theta));
  return dist < rho;
}

// Mirrors p across the line through o and q, as twice the projection minus the vector itself. With
// o = (0, 0), q = (10, 0) and p = (3, 4), t is 0.6 and the result (3, -4). If o and q coincide,
// the result is NaN.
Point EllipseFitting::ReflectPoint(const Point& p, const Point& o, const Point& q) {
  const double wx = q.x - o.x, wy = q.y - o.y, vx = p.x - o.x, vy = p.y - o.y;
  const double t = 2 * (vx * wx + vy * wy) / (wx * wx + wy * wy);
  return Point(o.x + t * wx - vx, o.y + t * wy - vy, 0);
}

// Converts Ax^2 + Bxy + Cy^2 + Dx + Ey + F = 0, given relative to (x0, y0), into centre, semi-axes
// and angle. A circle with A = C = 1 and F = -25 has den = -1, num = 50 and r = 0, so both axes
// are sqrt(50 / 2) = 5. The ellipse is overwritten even when false is returned, so the caller must
// then replace it.
bool EllipseFitting::ConicToEllipse(Ellipse& ellipse, double A, double B, double C, double D,
                                    double E, double F, double x0, double y0) {
  const double b = B / 2, d = D / 2, f = E / 2;
  const double den = b * b - A * C;
  ellipse.centre = Point(x0 + (C * d - b * f) / den, y0 + (A * f - b * d) / den, 0);
  const double num = 2 * (A * f * f + C * d * d + F * b * b - 2 * b * d * f - A * C * F);
  const double r = std::sqrt((A - C) * (A - C) + 4 * b * b);
  ellipse.semiAxis1 = std::sqrt(num / (den * (r - (A + C))));
  ellipse.semiAxis2 = std::sqrt(num / (den * (-r - (A + C))));
  if (b == 0)  // a NaN b counts as not 0
    ellipse.angle = A <= C ? 0 : kPi / 2;
  else
    ellipse.angle = (A <= C ? 0 : kPi / 2) + std::atan(2 * b / (A - C)) / 2;
  // The sign of the coefficients is arbitrary and decides which axis comes out larger. The quarter
  // turn makes the angle belong to the major axis, as Contains and drawEllipse expect.
  if (ellipse.semiAxis2 > ellipse.semiAxis1) ellipse.angle += kPi / 2;
  // A conic that is not an ellipse yields a NaN axis, which fails these comparisons just as an
  // axis below 2 pixels does.
  return ellipse.semiAxis1 >= 2 && ellipse.semiAxis2 >= 2;
}

void EllipseFitting::FitEllipseLeastSquares(const Chain& points, Ellipse& ellipse) {
  const size_t n = points.size();
  if (n == 0) {
    ellipse = Ellipse();
    return;
  }
  // The point count is handed to dgemm_ as an int, hence the upper bound; fewer than three points
  // only define a line.
  if (n < 3 || n > static_cast<size_t>(std::numeric_limits<int>::max() / 6)) {
    ellipse = SegmentEllipse(points.front(), points.back());
    return;
  }
  // Coordinates are taken relative to the first point, since their fourth powers enter the scatter
  // matrix and large values would cost precision. ConicToEllipse adds the origin back.
  const Point o = points[0];
  const int rows = static_cast<int>(n);
  std::vector<double> design(6 * n);
  for (size_t i = 0; i < n; ++i) {
    const double dx = points[i].x - o.x, dy = points[i].y - o.y;
    const double row[6] = {dx * dx, dx * dy, dy * dy, dx, dy, 1};
    // Column-major, as BLAS expects: coefficient c fills a block of n values.
    for (size_t c = 0; c < 6; ++c) design[c * n + i] = row[c];
  }
  double scatter[36];
  const int six = 6;
  const double one = 1.0, zero = 0.0;
  // scatter becomes design^T * design, so a^T * scatter * a is the sum of squared conic values
  // over the points.
  dgemm_("t", "n", &six, &six, &rows, &one, design.data(), &rows, design.data(), &rows, &zero,
         scatter, &six, 1, 1);
  double constraint[36] = {0};
  // With this matrix G, a^T G a equals B^2 - 4AC, which is negative exactly for ellipses.
  constraint[2 * 6 + 0] = -2;  // G(0,2)
  constraint[0 * 6 + 2] = -2;  // G(2,0)
  constraint[1 * 6 + 1] = 1;   // G(1,1)
  double alphar[6], alphai[6], beta[6], vl[36], vr[36], work[2048];
  const int lwork = 2048;
  int info = 0;
  // Solves scatter * a = lambda * G * a. The call overwrites both matrices, so neither can be used
  // afterwards.
  dgegv_("N", "V", &six, scatter, &six, constraint, &six, alphar, alphai, beta, vl, &six, vr, &six,
         work, &lwork, &info, 1, 1);
  int chosen = -1;
  if (info == 0) {
    double best = 0;
    for (int k = 0; k < 6; ++k) {
      // G has rank 3, so some eigenvalues are infinite and come back with beta 0.
      if (beta[k] == 0) continue;
      const double lambda = alphar[k] / beta[k];
      // The squared error a^T S a = lambda * a^T G a is not negative, so an ellipse, where a^T G a
      // < 0, cannot have a positive lambda. The smallest quotient is therefore taken.
      if (chosen < 0 || lambda < best) {
        chosen = k;
        best = lambda;
      }
    }
  }
  if (chosen < 0) {
    ellipse = SegmentEllipse(points.front(), points.back());
    return;
  }
  // Eigenvectors are stored as columns, so vector k starts at 6 * k.
  const double* a = vr + 6 * chosen;
  if (!ConicToEllipse(ellipse, a[0], a[1], a[2], a[3], a[4], a[5], o.x, o.y))
    ellipse = SegmentEllipse(points.front(), points.back());
}

// A flat arc says little about the far side of its ellipse, and the plain fit can become far too
// large. In that case the arc is mirrored across its chord and the fit repeated on both halves.
void EllipseFitting::FitEllipseToSegment(const Chain& points, Ellipse& ellipse, double factor) {
  FitEllipseLeastSquares(points, ellipse);
  const size_t n = points.size();
  if (n < 2) return;
  const Point p = points.front(), q = points.back();
  const double chord = Distance2D(p, q);
  // If any two points lie farther apart than 1.25 chords, the curve bends round enough and the
  // first fit stands. A closed outline, whose ends nearly meet, leaves here too.
  const double limit = 1.25 * chord;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (Distance2D(points[i], points[j]) > limit) return;  // not a flat arc
  // With factor 1.2 and a chord of 40, only a major semi-axis above 48 leads to the second fit.
  if (!(ellipse.MajorSemiAxis() > factor * chord)) return;
  Chain extended = points;
  // The two end points lie on the mirror line and would only be duplicated, so they are left out.
  for (size_t i = 1; i + 1 < n; ++i) extended.push_back(ReflectPoint(points[i], p, q));
  FitEllipseLeastSquares(extended, ellipse);
}

// ---- segments ---------------------------------------------------------------------------------

bool EllipseFitting::PointInPolygon(const Chain& polygon, const Point& p) {
  bool inside = false;
  const size_t n = polygon.size();
  for (size_t i = 0; i < n; ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[i == 0 ? n - 1 : i - 1];
    if (a.y == b.y) continue;
    // The lower end of an edge is excluded and the upper one included, so a vertex shared by two
    // edges is not counted twice where the outline passes through its height.
    if ((a.y < p.y && p.y <= b.y) || (b.y < p.y && p.y <= a.y))
      if (p.x > a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x)) inside = !inside;
  }
  return inside;
}

double EllipseFitting::ContourLength(const Chain& polygon, size_t from, size_t to) {
  const size_t n = polygon.size();
  if (n == 0) return 0;
  // A range that wraps is unrolled: from 7 to 2 with n = 10 adds the edges starting at 7, 8, 9, 0
  // and 1. Equal ends give the whole perimeter.
  if (from >= to) to += n;
  double length = 0;
  for (size_t k = from; k < to; ++k) length += Distance2D(polygon[k % n], polygon[(k + 1) % n]);
  return length;
}

// A vertex is concave when the midpoint of its neighbours lies off the object: outside an outer
// polygon, or inside a hole polygon. The list comes out in ascending index order, which
// SplitPolygon relies on.
void EllipseFitting::FindConcavePoints(const Chain& polygon, bool hole, std::vector<concPoint>& out) {
  out.clear();
  const size_t n = polygon.size();
  // Vertex 0 is handled last, as j = n, and put at the front.
  for (size_t j = 1; j <= n; ++j) {
    const Point& v = polygon[j % n];
    const Point& prev = polygon[(j - 1) % n];
    const Point& next = polygon[(j + 1) % n];
    const double alpha = std::atan2(prev.y - v.y, prev.x - v.x);
    const double beta = std::atan2(next.y - v.y, next.x - v.x);
    double theta = std::fabs(alpha - beta);
    // Directions of 170 and -170 degrees differ by 340, but the angle between the edges is 20.
    if (theta > kPi) theta = 2 * kPi - theta;
    const Point mid((prev.x + next.x) / 2, (prev.y + next.y) / 2, 0);
    if (PointInPolygon(polygon, mid) != hole) continue;
    if (j < n)
      out.push_back(concPoint(static_cast<int>(j), theta));
    else
      out.insert(out.begin(), concPoint(0, theta));
  }
}

// Removes concave hole corners flatter than 150 degrees. A polygon may end up empty but keeps its
// place in the vector, so polygon indices stay valid.
void EllipseFitting::PruneHoleVertices(std::vector<Polygon>& polygons) {
  std::vector<concPoint> concave;
  for (Polygon& poly : polygons) {
    if (!poly.hole) continue;
    FindConcavePoints(poly.points, true, concave);
    std::vector<bool> drop(poly.points.size(), false);
    for (const concPoint& c : concave)
      if (c.angle > 5 * kPi / 6) drop[static_cast<size_t>(c.index)] = true;
    Chain kept;
    for (size_t i = 0; i < poly.points.size(); ++i)
      if (!drop[i]) kept.push_back(poly.points[i]);
    poly.points.swap(kept);
  }
}

// Places samples 2 pixels apart along each edge, starting anew at each vertex: an edge of length 5
// gives samples at 0, 2 and 4. The last point of the chain is not added.
void EllipseFitting::ResampleSegment(const Chain& chain, size_t w, size_t h, Chain& samples) {
  samples.clear();
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    const Point& a = chain[i];
    const Point& b = chain[i + 1];
    // An edge between two border-zone points adds only its start, so a straight cut along the
    // image edge weighs little in the fit.
    if (InBorderZone(a, w, h) && InBorderZone(b, w, h)) {
      samples.push_back(a);
      continue;
    }
    const double l = Distance2D(a, b);
    if (!(l > 0)) continue;
    const double ux = (b.x - a.x) / l, uy = (b.y - a.y) / l;
    for (double t = 0; t < l; t += 2) samples.push_back(Point(a.x + t * ux, a.y + t * uy, 0));
  }
}

void EllipseFitting::SplitPolygon(const Chain& polygon, int label, int polygonIndex, bool hole,
                                  double minRadius, size_t w, size_t h,
                                  std::vector<Segment>& segments) {
  segments.clear();
  const size_t n = polygon.size();
  std::vector<concPoint> concave, split;
  FindConcavePoints(polygon, hole, concave);
  // Only corners of at most 165 degrees split the outline.
  for (const concPoint& c : concave)
    if (c.angle <= 11 * kPi / 12) split.push_back(c);
  const double minLength = minRadius / 4;
  Chain samples;
  // A single split point cannot divide a closed outline, so the polygon stays one segment with
  // corner angle 0.
  if (split.size() <= 1) {
    ResampleSegment(polygon, w, h, samples);
    segments.push_back(Segment(samples, label, 0, polygonIndex, 0));
    segments.back().last = true;
    return;
  }
  // Repeats the first split point one lap later to close the ring. With n = 20 and splits at 3, 9
  // and 15, the added 23 gives the stretches 3-9, 9-15 and 15-23.
  split.push_back(concPoint(split[0].index + static_cast<int>(n), split[0].angle));
  const size_t m = split.size();

  int count = 0;
  double sum = 0;
  int q = 0;
  auto emit = [&](const Chain& points, int advance) {
    // The exponent 1.7 makes a run of corners count as sharper than their mean: two corners of 2
    // rad give 4 / 3.25 = 1.23, while a single one keeps its angle. count is at least 1 here,
    // since each caller increments it first.
    segments.push_back(Segment(points, label, q, polygonIndex, sum / std::pow(count, 1.7)));
    count = 0;
    sum = 0;
    // An advance of 2 leaves a gap in the numbering, so AdjacencyScore does not take the pieces on
    // either side of a border cut for neighbours.
    q += advance;
  };
  auto emitIfLong = [&](const Chain& cur, double length, int advance) {
    // A stretch that is too short is not emitted, and its corner stays in count and sum for the
    // next segment.
    if (!(length > minLength)) return;
    if (cur.size() > 2) {
      ResampleSegment(cur, w, h, samples);
      emit(samples, advance);
    } else if (cur.size() == 2) {
      emit(cur, advance);
    }
  };

  // The run of adjacent concave vertices that ends at the first split point is charged to the
  // first segment.
  for (size_t k = m - 1; k >= 1; --k) {
    const size_t from = static_cast<size_t>(split[k - 1].index), to = static_cast<size_t>(split[k].index);
    if (to - from != 1 || ContourLength(polygon, from % n, to % n) > minLength) break;
    ++count;
    sum += split[k - 1].angle;
  }

  for (size_t k = 0; k + 1 < m; ++k) {
    const size_t from = static_cast<size_t>(split[k].index), to = static_cast<size_t>(split[k + 1].index);
    const double lk = ContourLength(polygon, from, to);
    Chain cur;
    // Both ends are included, so neighbouring stretches share their split vertex.
    for (size_t j = from; j <= to; ++j) {
      cur.push_back(polygon[j % n]);
      if (!InBorderZone(polygon[j % n], w, h)) continue;
      ++count;
      sum += split[k].angle;
      // The length tested is that of the whole stretch between the split points, not of this
      // piece.
      emitIfLong(cur, lk, 2);
      cur.clear();
      while (j + 2 < to && InBorderZone(polygon[(j + 2) % n], w, h)) ++j;
    }
    ++count;
    sum += split[k].angle;
    emitIfLong(cur, lk, 1);
  }
  // Lets AdjacencyScore recognise that the final segment meets segment 0 again.
  if (!segments.empty()) segments.back().last = true;
}

void EllipseFitting::SplitPolygons(const std::vector<Polygon>& polygons, double minRadius,
                                   size_t w, size_t h, std::vector<Segment>& segments) {
  segments.clear();
  std::vector<Segment> one;
  for (size_t i = 0; i < polygons.size(); ++i) {
    SplitPolygon(polygons[i].points, static_cast<int>(polygons[i].label), static_cast<int>(i),
                 polygons[i].hole, minRadius, w, h, one);
    segments.insert(segments.end(), one.begin(), one.end());
  }
}

// ---- merging segment groups -------------------------------------------------------------------

namespace {

using Segment = EllipseFitting::Segment;
using Group = std::vector<Segment>;
using Polygons = std::vector<EllipseFitting::Polygon>;

// r and R are the smallest and largest expected radius, w and h the image size. The polygons are
// held by reference and must outlive the context.
struct MergeContext {
  const Polygons& polygons;
  double r, R;
  size_t w, h;
};

// Order matters: FitEllipseToSegment takes the first and last point as the ends of its chord.
Chain CollectSegmentPoints(const Group& a, const Group* b = nullptr) {
  Chain points;
  for (const Segment& s : a) points.insert(points.end(), s.points.begin(), s.points.end());
  if (b)
    for (const Segment& s : *b) points.insert(points.end(), s.points.begin(), s.points.end());
  return points;
}

double ShapeScore(const EllipseT& e1, const EllipseT& e2, double r, double R) {
  const double f = 0.02 * r * R;
  const double p1 = e1.semiAxis1 * e1.semiAxis2, p2 = e2.semiAxis1 * e2.semiAxis2;
  double s = 0;
  // Favours absorbing a tiny ellipse into a larger one. With r = 10 and R = 20, f is 4, and an
  // axis product of 4 adds (1.5 * 4 / 4)^2 = 2.25. Equal products get nothing.
  if (2 * f > p1 && p2 > p1) s += Square(1.5 * (2 * f - p1) / f);
  if (2 * f > p2 && p1 > p2) s += Square(1.5 * (2 * f - p2) / f);
  for (const EllipseT* e : {&e1, &e2})
    if (e->MinorSemiAxis() > r) s -= (e->MinorSemiAxis() - r) / (r / 2);
  // A circle contributes -1 and a very flat ellipse nearly 1, so flat partial fits are readier to
  // merge.
  for (const EllipseT* e : {&e1, &e2}) s += 1 - 2 * e->MinorSemiAxis() / e->MajorSemiAxis();
  return s;
}

double AlignmentScore(const EllipseT& e1, const EllipseT& e2) {
  const double theta =
      std::atan((e2.centre.y - e1.centre.y) / (e2.centre.x - e1.centre.x));
  // Each term runs from -1, when the major axis points along the line joining the centres, to 1,
  // when it is perpendicular to it, as for two opposite sides of one object.
  return (2 * std::fabs(std::sin(e1.angle - theta)) - 1) +
         (2 * std::fabs(std::sin(e2.angle - theta)) - 1);
}

double CentreDistanceScore(const EllipseT& e1, const EllipseT& e2, const EllipseT& f, double r,
                           double R) {
  const double rho = (r + R) / 2;
  double s = 0;
  for (const EllipseT* e : {&e1, &e2}) {
    const double d = Distance2D(e->centre, f.centre);
    // The square keeps its sign through the next line. With r = 10 and R = 20, rho is 15, and
    // distances of 0, 15 and 30 score 1, 0 and -1.
    const double t = Square((rho - d) / rho);
    s += d <= rho ? t : -t;
  }
  return s;
}

// Groups that do not touch get 0.5. One contact costs more the sharper the corner: nothing at 180
// degrees, 6 at 90.
double AdjacencyScore(const Group& g1, const Group& g2) {
  int adjacencies = 0;
  double corner = 0;
  for (const Segment& a : g1) {
    for (const Segment& b : g2) {
      if (a.polygonIndex != b.polygonIndex) continue;
      const bool aFollowsB = a.index - b.index == 1 || (b.last && a.index == 0);
      const bool bFollowsA = b.index - a.index == 1 || (a.last && b.index == 0);
      for (bool adjacent : {aFollowsB, bFollowsA}) {
        if (!adjacent) continue;
        // Two contacts end the search. A polygon cut into just segments 0 and 1 gets here, as 1
        // follows 0 and, being the last, also precedes it.
        if (++adjacencies == 2) return -12;
        corner = a.cornerAngle;
      }
    }
  }
  return adjacencies == 0 ? 0.5 : 12 * (corner / kPi - 1);
}

bool SegmentInsidePolygon(const Chain& polygon, const Point& a, const Point& b) {
  const double vx = b.x - a.x, vy = b.y - a.y;
  const double longest = std::max(std::fabs(vx), std::fabs(vy));
  // Far-apart or non-finite ends: the point count would not fit an int.
  if (!(longest < 1e9)) return false;
  // Samples lie less than a pixel apart in x and y, and the ends are not tested. A longest extent
  // of 10 gives n = 12 and 11 inner points.
  const int n = static_cast<int>(longest) + 2;
  for (int i = 1; i < n; ++i)
    if (!EllipseFitting::PointInPolygon(polygon, Point(a.x + i * vx / n, a.y + i * vy / n, 0)))
      return false;
  return true;
}

// With no points, c itself is returned.
Point Nearest(const Chain& points, const Point& c) {
  Point best = c;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const Point& p : points) {
    const double d = Distance2D(p, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = p;
    }
  }
  return best;
}

// The centres are copies on purpose: one lying off the object is moved to the nearest point of its
// own group, and the moved centre is used for the remaining polygons.
bool CentresConnected(Point c1, Point c2, const Group& g1, const Group& g2, int lab,
                      const Polygons& polygons) {
  const Chain points1 = CollectSegmentPoints(g1), points2 = CollectSegmentPoints(g2);
  for (const EllipseFitting::Polygon& poly : polygons) {
    if (static_cast<int>(poly.label) != lab) continue;
    if (poly.hole == EllipseFitting::PointInPolygon(poly.points, c1)) c1 = Nearest(points1, c1);
    if (poly.hole == EllipseFitting::PointInPolygon(poly.points, c2)) c2 = Nearest(points2, c2);
    // For an outer polygon one sample outside breaks the connection; for a hole only a line lying
    // wholly within it does.
    if (poly.hole == SegmentInsidePolygon(poly.points, c1, c2)) return false;
  }
  return true;
}

bool CentreInsideObject(const Point& c, int lab, const Polygons& polygons) {
  // Equality means off the object: outside an outer polygon or inside a hole.
  for (const EllipseFitting::Polygon& poly : polygons)
    if (static_cast<int>(poly.label) == lab && poly.hole == EllipseFitting::PointInPolygon(poly.points, c))
      return false;
  return true;
}

bool CoversHole(const EllipseT& f, int lab, double r, const Polygons& polygons) {
  for (const EllipseFitting::Polygon& poly : polygons) {
    if (static_cast<int>(poly.label) != lab || !poly.hole || poly.points.empty()) continue;
    Point g(0, 0, 0);
    for (const Point& p : poly.points) {
      g.x += p.x;
      g.y += p.y;
    }
    g.x /= static_cast<double>(poly.points.size());
    g.y /= static_cast<double>(poly.points.size());
    // The mean of the vertices can fall outside a bent hole, and such a hole is not counted.
    if (EllipseFitting::PointInPolygon(poly.points, g) && f.Contains(g, r / 5)) return true;
  }
  return false;
}

bool IsSingleHoleSegment(const Group& g, const Polygons& polygons) {
  return g.size() == 1 && polygons[static_cast<size_t>(g[0].polygonIndex)].hole;
}

// Scores one pair of groups; NaN when the pair is not a candidate.
double ScorePair(const EllipseT& ei, const EllipseT& ej, const Group& gi, const Group& gj,
                 double threshold, const MergeContext& ctx, EllipseT& merged) {
  const double r = ctx.r, R = ctx.R;
  const int lab = gi[0].label;
  double s = 2 * (1 - Distance2D(ej.centre, ei.centre) / R) + ShapeScore(ei, ej, r, R) +
             AlignmentScore(ei, ej);
  const double wj = IsSingleHoleSegment(gj, ctx.polygons) ? 0.5 : 1;
  const double wi = IsSingleHoleSegment(gi, ctx.polygons) ? 0.5 : 1;
  // Only the first margin that reaches the other centre counts. With r = 8, margins of 0, 1, 2 and
  // 3 pixels give 10, 7, 4 and 1 points before weighting.
  for (int k = 0; k < 4; ++k)
    if (ei.Contains(ej.centre, k * r / 8)) {
      s += (10 - 3 * k) * wj;
      break;
    }
  for (int k = 0; k < 4; ++k)
    if (ej.Contains(ei.centre, k * r / 8)) {
      s += (10 - 3 * k) * wi;
      break;
    }
  // Skips the costly joint fit when the pair can no longer succeed: the terms below add at most
  // 1.5 + 1 + 2 + 0.5 = 5.
  if (s < threshold - 5) return std::numeric_limits<double>::quiet_NaN();

  EllipseFitting::FitEllipseToSegment(CollectSegmentPoints(gi, &gj), merged, 1.2);
  const Point& c = merged.centre;
  if (!CentreInsideObject(c, lab, ctx.polygons)) {
    s -= 4;
    // Half of the penalty is returned near the image edge, where the centre of a cut object can
    // lie outside its visible part.
    if (c.x < 3 || c.x > static_cast<double>(ctx.w) - 4 || c.y < 3 ||
        c.y > static_cast<double>(ctx.h) - 4)
      s += 2;
  }
  const double fmaj = merged.MajorSemiAxis(), fmin = merged.MinorSemiAxis();
  // The best ratio of the axes is R / r: with r = 10 and R = 20, a fit of 18 x 9 earns the full
  // 1.5.
  s += 1.5 - 2 * std::fabs(fmaj / fmin - R / r);
  if (fmaj > R)
    s -= std::pow(1.5 * fmaj / R, 3) - 1;
  else if (fmaj < r)
    s -= Square((r - fmaj) / (r / 2));
  else
    s += 1;
  // Swallowing a hole rules the merge out, unless one of the two ellipses covered a hole already;
  // then the cost is 3.
  if (CoversHole(merged, lab, r, ctx.polygons)) {
    s -= 100;
    if (CoversHole(ei, lab, r, ctx.polygons) || CoversHole(ej, lab, r, ctx.polygons)) s += 97;
  }
  s += CentreDistanceScore(ei, ej, merged, r, R) + AdjacencyScore(gi, gj);
  // Written so that a NaN score is rejected too. The connection test comes last because it samples
  // a line against each polygon of the component.
  if (!(s >= threshold)) return std::numeric_limits<double>::quiet_NaN();
  s += CentresConnected(ei.centre, ej.centre, gi, gj, lab, ctx.polygons) ? 0 : -100;
  return s;
}

}  // namespace

void EllipseFitting::MergeSegmentGroups(std::vector<Ellipse>& ellipses, const Polygons& polygons,
                                        std::vector<Group>& groups, double minRadius,
                                        double maxRadius, size_t imageWidth, size_t imageHeight) {
  // The negated form also rejects NaN.
  if (!(minRadius > 0) || !(maxRadius > 0))
    throw InternalException(
        "EllipseFitting::MergeSegmentGroups: minRadius and maxRadius must be positive.");
  if (ellipses.size() != groups.size())
    throw InternalException(
        "EllipseFitting::MergeSegmentGroups: one group of segments per ellipse is needed.");
  // ScorePair reads the first segment of a group and indexes polygons without checking, so both
  // are verified here.
  for (const Group& g : groups) {
    if (g.empty())
      throw InternalException("EllipseFitting::MergeSegmentGroups: a group holds no segment.");
    for (const Segment& s : g)
      if (s.polygonIndex < 0 || static_cast<size_t>(s.polygonIndex) >= polygons.size())
        throw InternalException("EllipseFitting::MergeSegmentGroups: a segment names no polygon.");
  }
  const MergeContext ctx{polygons, minRadius, maxRadius, imageWidth, imageHeight};
  double threshold = -1;
  bool merged;
  // Each pass that merges leaves fewer ellipses, so the loop ends. The rising threshold makes
  // later merges harder.
  do {
    std::vector<EllipseFitting::PairScore> candidates;  // ascending score
    for (size_t i = 0; i + 1 < ellipses.size(); ++i) {
      for (size_t j = i + 1; j < ellipses.size(); ++j) {
        const Group& gi = groups[i];
        const Group& gj = groups[j];
        if (gi[0].label != gj[0].label) continue;
        if (IsSingleHoleSegment(gi, ctx.polygons) && IsSingleHoleSegment(gj, ctx.polygons)) continue;
        EllipseT f;
        const double s = ScorePair(ellipses[i], ellipses[j], gi, gj, threshold, ctx, f);
        if (!(s > threshold)) continue;
        EllipseFitting::PairScore pair(static_cast<int>(i), static_cast<int>(j));
        pair.score = s;
        pair.ellipse = f;
        pair.segments = gi;
        pair.segments.insert(pair.segments.end(), gj.begin(), gj.end());
        // In front of the first entry scoring at least s: of equal scores the earlier stands later.
        auto at = std::find_if(candidates.begin(), candidates.end(),
                               [s](const EllipseFitting::PairScore& c) { return c.score >= s; });
        candidates.insert(at, std::move(pair));
      }
    }
    std::vector<bool> available(ellipses.size(), true), unmerged(ellipses.size(), true);
    std::vector<EllipseT> nextEllipses;
    std::vector<Group> nextGroups;
    merged = false;
    // The list ascends, so walking it backwards takes the best pairs first.
    for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
      const size_t a = static_cast<size_t>(c->first), b = static_cast<size_t>(c->second);
      if (available[a] && available[b]) {
        nextEllipses.push_back(c->ellipse);
        nextGroups.push_back(c->segments);
        unmerged[a] = unmerged[b] = false;
        merged = true;
      }
      // Both are blocked even if the pair was not merged, so a group whose better partner is taken
      // waits for the next pass. With AB 9, BC 8 and CD 7, AB merges, BC blocks C, and CD is not
      // merged in this pass.
      available[a] = available[b] = false;
    }
    // Groups left over are carried on behind the merged ones, so indices change from pass to pass.
    for (size_t k = 0; k < ellipses.size(); ++k) {
      if (!unmerged[k]) continue;
      nextEllipses.push_back(ellipses[k]);
      nextGroups.push_back(groups[k]);
    }
    ellipses.swap(nextEllipses);
    groups.swap(nextGroups);
    threshold += 0.25;
  } while (merged);
}

// Changes the caller's polygons, as hole vertices are pruned in place. The pruning must precede
// the splitting, whose segments are cut from the remaining vertices.
void EllipseFitting::fitEllipses(std::vector<Polygon>& polygons, double minRadius,
                                 double maxRadius, size_t imageWidth, size_t imageHeight,
                                 std::vector<Ellipse>& ellipses) {
  if (!(minRadius > 0) || !(maxRadius > 0))
    throw InternalException("EllipseFitting::fitEllipses: minRadius and maxRadius must be positive.");
  ellipses.clear();
  PruneHoleVertices(polygons);
  std::vector<Segment> segments;
  SplitPolygons(polygons, minRadius, imageWidth, imageHeight, segments);
  std::vector<Ellipse> fitted;
  std::vector<Group> groups;
  for (Segment& s : segments) {
    // Hole polygons pruned below three vertices leave segments too short to fit.
    if (s.points.size() < 2) continue;
    Ellipse e;
    FitEllipseToSegment(s.points, e, 1.2);
    fitted.push_back(e);
    // The fit has already used the two end points. They are now replaced by samples, so that in
    // later joint fits the segment weighs according to its length.
    if (s.points.size() == 2) {
      Chain samples;
      ResampleSegment(s.points, imageWidth, imageHeight, samples);
      s.points.swap(samples);
    }
    groups.push_back(Group{s});
  }
  MergeSegmentGroups(fitted, polygons, groups, minRadius, maxRadius, imageWidth, imageHeight);
  // The product of the semi-axes must exceed a tenth of minRadius * maxRadius. For radii of 10 and
  // 20 the limit is 20, so 5 x 3 is dropped and 5 x 5 kept; a NaN product is dropped too.
  for (const Ellipse& e : fitted)
    if (e.semiAxis1 * e.semiAxis2 > 0.1 * minRadius * maxRadius) ellipses.push_back(e);
}

// ---- drawing --------------------------------------------------------------------------------

namespace {
// v + 0.5 in double, then single precision, truncated toward zero; out of the int range -1.
int PixelIndex(double v) {
  const double shifted = v + 0.5;
  // NaN fails the comparison as well and gives -1, which drawEllipse treats as outside.
  if (!(std::fabs(shifted) < 2147483520.0)) return -1;
  return static_cast<int>(static_cast<float>(shifted));
}
}  // namespace

template <class T>
void EllipseFitting::drawEllipse(const Ellipse& ellipse, Image3d<T>& image, T colour,
                                 bool drawCentre, int steps) {
  if (steps < 0) throw InternalException("EllipseFitting::drawEllipse: steps must not be negative.");
  const double A = ellipse.MajorSemiAxis(), B = ellipse.MinorSemiAxis();
  const double cx = ellipse.centre.x, cy = ellipse.centre.y, phi = ellipse.angle;
  const double cphi = std::cos(phi), sphi = std::sin(phi);
  const long sx = static_cast<long>(std::min<size_t>(image.GetSizeX(), 1ul << 40));
  const long sy = static_cast<long>(std::min<size_t>(image.GetSizeY(), 1ul << 40));
  // Gives the outline point for parameter tau: the axis-aligned point turned by the ellipse's
  // angle and rounded to a pixel.
  auto sample = [&](double tau, int& x, int& y) {
    const double ct = std::cos(tau), st = std::sin(tau);
    x = PixelIndex(cx + A * ct * cphi + B * st * sphi);
    y = PixelIndex(cy + A * ct * sphi - B * st * cphi);
  };
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < sx && y < sy; };
  if (image.GetSizeZ() > 0) {
    int px, py;
    sample(0, px, py);
    // With 4 steps the chords join the points at 0, 90, 180, 270 and 360 degrees. Zero steps make
    // d infinite, so the loop does not run and at most the centre is drawn.
    const double d = 360.0 / steps;
    for (double t = d; t <= 360; t += d) {
      int qx, qy;
      sample(t * kPi / 180, qx, qy);
      // Negative ends could not be converted to size_t, so a chord with one end outside is left
      // out as a whole, not clipped.
      if (inside(px, py) && inside(qx, qy))
        DrawLine(image, Vector3d<size_t>(static_cast<size_t>(px), static_cast<size_t>(py), 0),
                 Vector3d<size_t>(static_cast<size_t>(qx), static_cast<size_t>(qy), 0), colour);
      px = qx;
      py = qy;
    }
  }
  if (!drawCentre || image.GetSizeZ() == 0) return;
  // A negative or far-away centre counts as outside.
  if (!(cx >= 0 && cy >= 0 && cx < 1e15 && cy < 1e15)) return;
  const size_t ux = static_cast<size_t>(cx), uy = static_cast<size_t>(cy);
  // The cross reaches two pixels each way, so all of it must fit or none is drawn.
  if (ux < 2 || ux + 2 >= image.GetSizeX() || uy < 2 || uy + 2 >= image.GetSizeY()) return;
  for (int i = -2; i <= 2; ++i) {
    // i is converted to unsigned, and for negative values the wrap cancels in the sum: ux = 10 and
    // i = -2 give 8.
    image.SetVoxel(ux + i, uy + i, 0, colour);
    image.SetVoxel(ux - i, uy + i, 0, colour);
  }
}

#define ORMO_INST_DRAW_ELLIPSE_(T) \
  template void EllipseFitting::drawEllipse(const Ellipse&, Image3d<T>&, T, bool, int);
// The template body is defined in this source, so other sources can link only to the voxel types
// instantiated here.
ORMO_OUTLINE_TYPES(ORMO_INST_DRAW_ELLIPSE_)
#undef ORMO_INST_DRAW_ELLIPSE_

}  // namespace ormo
