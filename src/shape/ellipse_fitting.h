#pragma once
// Splitting of touching 2D objects into fitted ellipses, in three client calls on one binary
// image: makePolygons (one closed polygon per object contour), fitEllipses (one ellipse per
// object, found by merging contour segments) and drawEllipse. Coordinates are pixel coordinates
// in Vector3d<double> with z = 0 (x to the right, y downwards); angles are radians.
#include <cstddef>
#include <vector>

#include "image3d.h"

namespace ormo {

class EllipseFitting {
public:
  struct Polygon {
    size_t label = 0;                       // object label; a hole carries its object's label
    std::vector<Vector3d<double>> points;   // closed implicitly: the last joins the first
    bool hole = false;
  };

  class Ellipse {
  public:
    Ellipse() : centre(0, 0, 0), semiAxis1(0), semiAxis2(0), angle(0) {}
    Ellipse(const Vector3d<double>& c, double a1, double a2, double phi)
        : centre(c), semiAxis1(a1), semiAxis2(a2), angle(phi) {}

    const Vector3d<double>& GetCentre() const { return centre; }
    double GetSemiAxis1() const { return semiAxis1; }
    double GetSemiAxis2() const { return semiAxis2; }
    double GetAngle() const { return angle; }
    double MajorSemiAxis() const { return semiAxis1 > semiAxis2 ? semiAxis1 : semiAxis2; }
    double MinorSemiAxis() const { return semiAxis1 > semiAxis2 ? semiAxis2 : semiAxis1; }

    // Strictly inside the ellipse whose semi-axes are both enlarged by margin; the centre is inside.
    bool Contains(const Vector3d<double>& p, double margin) const;

    Vector3d<double> centre;
    double semiAxis1;
    double semiAxis2;
    double angle;  // the major semi-axis points along (cos angle, sin angle)
  };

  // An open chain of contour points to be explained by one ellipse.
  class Segment {
  public:
    Segment(std::vector<Vector3d<double>> pts, int lab, int idx, int polyIdx, double corner)
        : points(std::move(pts)), label(lab), polygonIndex(polyIdx), index(idx),
          cornerAngle(corner), last(false) {}

    std::vector<Vector3d<double>> points;
    int label;
    int polygonIndex;
    int index;           // +1 after a concave corner, +2 after a cut at the image border
    double cornerAngle;  // gathered corner angles / count^1.7
    bool last;           // the last segment of its polygon
  };

  struct concPoint {
    concPoint(int i, double a) : index(i), angle(a) {}
    int index;
    double angle;  // between the vertex's two edges, 0 to pi
  };

  struct PairScore {
    PairScore(int f, int s) : first(f), second(s), score(0) {}
    int first;
    int second;
    double score;
    Ellipse ellipse;
    std::vector<Segment> segments;
  };

  // Appends one polygon per traced contour of slice z = 0 (outer contour first, then its holes).
  static void makePolygons(const Image3d<bool>& image, double tolerance,
                           std::vector<Polygon>& polygons);
  // Clears ellipses and fills it; hole polygons lose their nearly straight concave vertices.
  // Throws InternalException unless both radii are positive.
  static void fitEllipses(std::vector<Polygon>& polygons, double minRadius, double maxRadius,
                          size_t imageWidth, size_t imageHeight, std::vector<Ellipse>& ellipses);
  // Outline sampled steps times over the full turn into slice z = 0, and a 5x5 diagonal cross at
  // the centre when drawCentre is set. Throws InternalException for negative steps.
  template <class T>
  static void drawEllipse(const Ellipse& ellipse, Image3d<T>& image, T colour, bool drawCentre,
                          int steps);

  // ---- the steps behind the three calls --------------------------------------------------------
  static void ApproximateContour(std::vector<Vector3d<double>>& points, double tolerance);
  static double PointLineDistance(const Vector3d<double>& p, const Vector3d<double>& a,
                                  const Vector3d<double>& b);

  static void FitEllipseLeastSquares(const std::vector<Vector3d<double>>& points, Ellipse& ellipse);
  static bool ConicToEllipse(Ellipse& ellipse, double A, double B, double C, double D, double E,
                             double F, double x0, double y0);
  static void FitEllipseToSegment(const std::vector<Vector3d<double>>& points, Ellipse& ellipse,
                                  double factor);
  static Vector3d<double> ReflectPoint(const Vector3d<double>& p, const Vector3d<double>& o,
                                       const Vector3d<double>& q);

  static bool PointInPolygon(const std::vector<Vector3d<double>>& polygon,
                             const Vector3d<double>& p);
  static double ContourLength(const std::vector<Vector3d<double>>& polygon, size_t from, size_t to);
  static void FindConcavePoints(const std::vector<Vector3d<double>>& polygon, bool hole,
                                std::vector<concPoint>& out);
  static void PruneHoleVertices(std::vector<Polygon>& polygons);
  static void ResampleSegment(const std::vector<Vector3d<double>>& chain, size_t imageWidth,
                              size_t imageHeight, std::vector<Vector3d<double>>& samples);
  static void SplitPolygon(const std::vector<Vector3d<double>>& polygon, int label,
                           int polygonIndex, bool hole, double minRadius, size_t imageWidth,
                           size_t imageHeight, std::vector<Segment>& segments);
  static void SplitPolygons(const std::vector<Polygon>& polygons, double minRadius,
                            size_t imageWidth, size_t imageHeight, std::vector<Segment>& segments);
  // The merge iterations of fitEllipses: ellipses[k] was fitted to the segments groups[k]; both
  // lists are replaced by the merged ones. Throws InternalException unless both radii are
  // positive, the lists are parallel, no group is empty and every segment names a polygon.
  static void MergeSegmentGroups(std::vector<Ellipse>& ellipses,
                                 const std::vector<Polygon>& polygons,
                                 std::vector<std::vector<Segment>>& groups, double minRadius,
                                 double maxRadius, size_t imageWidth, size_t imageHeight);
};

}  // namespace ormo
