#pragma once
// Two-phase k-means segmentation written as a level-set iteration. The output holds phi: +1 for
// phase 1 (the brighter mean c1) and -1 for phase 2 (mean c2). Every iteration measures both
// means, weighted by 1 + phi and 1 - phi, and gives each voxel to the phase with the smaller
// weighted squared distance lambda * (I - c)^2 (a tie goes to phase 1). The run ends when both
// weight totals are unchanged between two measurements, or at the iteration limit (unlimited by
// default: set one). Progress goes to standard output.
//
// The initial region is, in this order: the voxels not below a positive threshold; a mask of the
// image's size; or a lattice of discs (balls in a volume) of the radius, centred every gap voxels
// at gap / 2 + i * gap and cut square at the borders of their tiles.
//
// Instances: (unsigned char, float), (unsigned short, float), (float, float) and (double,
// double); the last cannot be constructed (the solver frame refuses the pair). Not copyable.
#include <cstddef>

#include "image3d.h"
#include "pde/pde_solver.h"

namespace ormo {

template <class IN, class OUT>
class KMeansLS : public PDESolver<IN, OUT> {
 public:
  // Defaults: lambda 1 and 1, initial values -1 (background) and 1 (foreground), no mask,
  // threshold 0 (off), radius 10, gap 20, both means 1.
  KMeansLS(Image3d<IN>& input, Image3d<OUT>& output);
  // The mask is borrowed, never freed.
  ~KMeansLS() override { mask = nullptr; }

  bool Convergence() override;
  // Writes the initial region into every output voxel and prints "Using Threshold", "Using
  // mask" or "Using circles". A mask whose size differs from the image's is refused with
  // InternalException "KMeansLS::Initialize: The mask size differs from the image size.".
  void Initialize() override;
  void InitializeIteration() override {}
  void ComputeChange() override;
  // Measures c1, c2 and the weight totals of the current level set (in double); when c2 > c1 the
  // means are exchanged and the level set's signs flipped.
  virtual void ComputeMeans();

  void SetLambda(float a, float b) {
    lambda1 = a;
    lambda2 = b;
  }
  void SetInitValues(OUT background, OUT foreground) {
    initBackground = background;
    initForeground = foreground;
  }
  void SetMask(Image3d<bool>* m) { mask = m; }
  // Only a value above 0 selects the threshold mode.
  void SetThreshold(IN t) { threshold = t; }
  // The gap always takes g; the radius takes r only when r < g. Refused with InternalException
  // before anything changes: g below 1 (or NaN), "KMeansLS::SetInitBoundaryParams: The gap must
  // be at least one voxel.", and a negative radius that would be taken, "KMeansLS::
  // SetInitBoundaryParams: The radius must not be negative.".
  void SetInitBoundaryParams(float r, float g);
  void GetMeans(float& m1, float& m2) const {
    m1 = static_cast<float>(c1);
    m2 = static_cast<float>(c2);
  }

 protected:
  // Weight totals in double: sums of +-1 over large images must stay exact for the exact
  // convergence comparison.
  double c1sum;
  double c2sum;
  OUT lambda1;
  OUT lambda2;
  OUT initBackground;
  OUT initForeground;
  double c1;
  double c2;
  double prevC1sum;
  double prevC2sum;
  Image3d<bool>* mask;
  IN threshold;
  OUT radius;
  OUT gap;

 private:
  void InitializeCircles();
};

#define ORMO_KMEANS_LS_PAIRS(M) \
  M(unsigned char, float) M(unsigned short, float) M(float, float) M(double, double)
#define ORMO_EXTERN_KMEANS_LS_(IN, OUT) extern template class KMeansLS<IN, OUT>;
ORMO_KMEANS_LS_PAIRS(ORMO_EXTERN_KMEANS_LS_)
#undef ORMO_EXTERN_KMEANS_LS_

}  // namespace ormo
