#pragma once
// Removal of a smooth, uneven background from single-slice grey images. The background is a
// tensor-product B-spline surface fitted by least squares to the pixels judged to be background;
// the judgement is refined iteratively by a threshold of the residual's smoothed histogram.
#include <cstddef>
#include <valarray>
#include <vector>

#include "image3d.h"

namespace ormo {

// in minus its background, clamped at 0, in out (which takes in's properties). The background is
// estimated on a copy reduced by a whole factor 100 / scalePercent (scalePercent clamped to
// 1..100; no axis below 64 pixels) and scaled back. False, with out untouched, for degree < 1, a
// control-point count not above the degree, an image with more than one slice or smaller than
// the control grid, and a least-squares system that cannot be solved.
template <class T>
bool correctIlluminationBsplineAprox(const Image3d<T>& in, Image3d<T>& out, int scalePercent,
                                     int controlCountX, int controlCountY, int degree);

// The background surface of in, truncated to T, in out (size W x H x 1). Same refusals.
template <class T>
bool estimateBackground(const Image3d<T>& in, Image3d<T>& out, int controlCountX,
                        int controlCountY, int degree);

namespace illumination {

// A B-spline surface over a width x height pixel grid with clamped uniform knots.
class BSplineSurface {
public:
  BSplineSurface(size_t width, size_t height, size_t controlCountX, size_t controlCountY,
                 size_t degree);
  BSplineSurface(const BSplineSurface&) = delete;
  BSplineSurface& operator=(const BSplineSurface&) = delete;

  size_t GetControlCountX() const { return valid ? controlCountX : 0; }
  size_t GetControlCountY() const { return valid ? controlCountY : 0; }
  size_t GetDegree() const { return valid ? degree : 0; }
  size_t GetWidth() const { return valid ? width : 0; }
  size_t GetHeight() const { return valid ? height : 0; }
  double GetScaleX() const;
  double GetScaleY() const;
  bool IsValid() const { return valid; }

  double GetValue(size_t index) const;
  std::vector<double> KnotVector(size_t n, size_t degree) const;  // empty when not valid
  static double Basis(size_t degree, double t, size_t index, const std::vector<double>& knots);
  bool SetCoefficients(const double* src);
  bool AllocateValues();
  bool Evaluate();
  // The surface along pixel row y into row (width values), as Evaluate computes it; false
  // when coefficients are absent, the object is not valid or y is beyond the grid.
  bool EvaluateRow(size_t y, double* row) const;
  // Basis values of every pixel column (x) and row (y), [pixel * count + index]; made once,
  // since the fit and every evaluation of the iterations use the same ones. Empty when not valid.
  const std::vector<double>& BasisX() const;
  const std::vector<double>& BasisY() const;
  // The first of the degree + 1 basis functions that are not 0 at each pixel column (x) and
  // row (y); the others are 0 there. Empty when not valid.
  const std::vector<size_t>& StartX() const;
  const std::vector<size_t>& StartY() const;

private:
  size_t controlCountX = 0;
  size_t controlCountY = 0;
  size_t width = 0;
  size_t height = 0;
  size_t degree = 0;
  std::vector<double> coefficients;  // yIndex * controlCountX + xIndex; empty until set
  std::vector<double> values;        // y * width + x; empty until evaluated
  bool valid = false;
  mutable std::vector<double> basisX, basisY;
  mutable std::vector<size_t> startX, startY;
  mutable std::vector<double> windowBasisX;  // [i * width + x]: basis StartX()[x] + i at x
  const std::vector<double>& WindowBasisX() const;
  std::vector<size_t> WindowStarts(size_t pixels, size_t count, double scale) const;
};

// Least-squares coefficients from the pixels whose mask value equals sampleValue.
template <class T>
bool FitBSplineBackground(const Image3d<T>& in, BSplineSurface& s, const Image3d<bool>& mask,
                          bool sampleValue);
// The grey value from which on a residual pixel counts as foreground; the number of histogram
// bins when the histogram gives no bandwidth (then no pixel is excluded).
template <class T>
size_t FindBackgroundThreshold(const Image3d<T>& residual);
template <class T>
void UpdateBackgroundMask(const Image3d<T>& residual, Image3d<bool>& mask);
template <class T>
double ImageNorm(const T* voxels, size_t count);

std::vector<double> MakeGaussianKernel(double h);
unsigned SmoothHistogramBin(const std::valarray<unsigned long>& hist, size_t pos,
                            const std::vector<double>& kernel);
double GaussianValue(size_t k, double h);

}  // namespace illumination
}  // namespace ormo
