/*
 * Segmentation alternates between measuring two means and reassigning voxels, with the output
 * image as the only record of the phases. Initialize must fill it first, because ComputeChange
 * begins by measuring the means from it through ComputeMeans and then overwrites every voxel with
 * +1 or -1. Convergence compares the weight totals of the last two measurements, so those totals
 * describe the phases as they were before the latest reassignment.
 */
#include "pde/kmeans_ls.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <utility>
#include <vector>

#include "exceptions.h"

namespace ormo {

// The current totals start at 1 and the previous ones at 0, so Convergence can't take an
// unmeasured state for a finished one; only the iteration limit can end the run there.
template <class IN, class OUT>
KMeansLS<IN, OUT>::KMeansLS(Image3d<IN>& in, Image3d<OUT>& out)
    : PDESolver<IN, OUT>(in, out),
      c1sum(1),
      c2sum(1),
      lambda1(1),
      lambda2(1),
      initBackground(-1),
      initForeground(1),
      c1(1),
      c2(1),
      prevC1sum(0),
      prevC2sum(0),
      mask(nullptr),
      threshold(0),
      radius(10),
      gap(20) {}

template <class IN, class OUT>
void KMeansLS<IN, OUT>::SetInitBoundaryParams(float r, float g) {
  // The negated comparison also catches NaN, which a plain g < 1 would let through.
  if (!(g >= 1.0f))
    throw InternalException("KMeansLS::SetInitBoundaryParams: The gap must be at least one voxel.");
  if (r < g && r < 0.0f)
    throw InternalException("KMeansLS::SetInitBoundaryParams: The radius must not be negative.");
  gap = static_cast<OUT>(g);
  // A call with (5, 20) sets both fields, while (25, 20) changes just the gap and leaves the
  // earlier radius in force.
  if (r < g) radius = static_cast<OUT>(r);
}

template <class IN, class OUT>
void KMeansLS<IN, OUT>::Initialize() {
  Image3d<OUT>& out = this->output;
  const Image3d<IN>& in = this->input;
  if (threshold > 0) {
    std::cout << "Using Threshold\n";
    const IN* v = in.begin();
    for (OUT& phi : out) phi = *v++ < threshold ? initBackground : initForeground;
  } else if (mask) {
    if (mask->GetSize() != out.GetSize())
      throw InternalException("KMeansLS::Initialize: The mask size differs from the image size.");
    std::cout << "Using mask\n";
    const bool* m = mask->begin();
    for (OUT& phi : out) phi = *m++ ? initForeground : initBackground;
  } else {
    std::cout << "Using circles\n";
    InitializeCircles();
  }
}

// One tile of the lattice is computed and then copied across the image, so the distance test runs
// once per tile voxel and not once per image voxel.
template <class IN, class OUT>
void KMeansLS<IN, OUT>::InitializeCircles() {
  // Refused in the setter already; kept here since the fields are open to derived classes.
  if (!(gap >= 1))
    throw InternalException("KMeansLS::SetInitBoundaryParams: The gap must be at least one voxel.");
  // Truncation as unsigned; values beyond 2^53 voxels cannot matter for any image.
  auto whole = [](OUT v) { return v > 0 ? std::floor(static_cast<double>(v)) : 0.0; };
  // The defaults, radius 10 and gap 20, put the centre at 10. On the centre row, offset 0 has a
  // squared distance of 100, which does not exceed r2, so the disc fills the whole row from 0 to
  // 19 and touches its neighbour.
  const double r = whole(radius), g = whole(gap), c = std::floor(g / 2);
  Image3d<OUT>& out = this->output;
  const Vector3d<size_t> size = out.GetSize();
  const bool flat = size.z == 1;
  // Only tile positions below the image's extent are ever used, so the tile is cut there.
  auto extent = [g](size_t n) { return static_cast<size_t>(std::min(g, static_cast<double>(n))); };
  const size_t tx = extent(size.x), ty = extent(size.y), tz = flat ? 1 : extent(size.z);
  // Converting a double beyond the range of size_t is undefined, so a huge gap becomes the largest
  // index and the modulo below leaves coordinates unchanged. The modulo results stay below ty and
  // tz, since each is the smaller of gap and image extent.
  const size_t gi = g >= 1.8e19 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(g);
  std::vector<OUT> tile(tx * ty * tz);
  const double r2 = r * r;
  for (size_t z = 0; z < tz; ++z)
    for (size_t y = 0; y < ty; ++y)
      for (size_t x = 0; x < tx; ++x) {
        const double dx = c - x, dy = c - y, dz = flat ? 0.0 : c - z;
        tile[(z * ty + y) * tx + x] =
            dx * dx + dy * dy + dz * dz > r2 ? initBackground : initForeground;
      }
  OUT* phi = out.begin();
  for (size_t z = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y) {
      const OUT* row = tile.data() + ((flat ? 0 : z % gi) * ty + y % gi) * tx;
      for (size_t x = 0; x < size.x;) {
        // The last copy in a row is shortened: a width of 50 with a gap of 20 is written as 20, 20
        // and 10.
        const size_t run = std::min(tx, size.x - x);
        phi = std::copy(row, row + run, phi);
        x += run;
      }
    }
}

template <class IN, class OUT>
void KMeansLS<IN, OUT>::ComputeMeans() {
  prevC1sum = c1sum;
  prevC2sum = c2sum;
  double s1 = 0, s2 = 0, m1 = 0, m2 = 0;
  const IN* v = this->input.begin();
  for (const OUT phi : this->output) {
    // For phi of +1 and -1, w1 is 2 or 0 and w2 is 0 or -2. The minus sign of w2 cancels in the
    // division: values 10 and 20 in phase 2 give -60 / -4 = 15.
    const OUT w1 = phi + 1, w2 = phi - 1, I = static_cast<OUT>(*v++);
    s1 += w1;
    s2 += w2;
    m1 += static_cast<OUT>(w1 * I);
    m2 += static_cast<OUT>(w2 * I);
  }
  c1sum = s1;
  c2sum = s2;
  // A phase without voxels has a total of 0; its mean then becomes the weighted sum, also 0, which
  // avoids 0 / 0.
  c1 = c1sum != 0 ? m1 / c1sum : m1;
  c2 = c2sum != 0 ? m2 / c2sum : m2;
  if (c2 > c1) {
    std::swap(c1, c2);
    // ComputeChange overwrites phi without reading it, so there only the exchanged means matter;
    // the flip serves callers that use ComputeMeans by itself.
    for (OUT& phi : this->output) phi = -phi;
  }
  std::cout << "c1: " << c1 << " c2 " << c2 << "\n"
            << "c1sum: " << c1sum << " c2sum " << c2sum << "\n"
            << "Mean c1: " << c1 << " Mean c2 " << c2 << "\n";
}

template <class IN, class OUT>
void KMeansLS<IN, OUT>::ComputeChange() {
  ComputeMeans();
  const IN* in = this->input.begin();
  for (OUT& phi : this->output) {
    const double x = static_cast<double>(*in++);
    const double d1 = x - c1, d2 = x - c2;
    // With both lambdas 1, c1 = 90 and c2 = 15, a voxel of 50 gives -1600 + 1225 = -375 and goes
    // to phase 2. Raising lambda1 makes phase 1 harder to join.
    const OUT v = static_cast<OUT>(-static_cast<double>(lambda1) * d1 * d1 +
                                   static_cast<double>(lambda2) * d2 * d2);
    phi = v >= 0 ? OUT(1) : OUT(-1);
  }
}

template <class IN, class OUT>
bool KMeansLS<IN, OUT>::Convergence() {
  std::cout << c1sum << " " << prevC1sum << "\n";
  if (this->elapsedIterations >= this->maximumIterations) return true;
  // With phi at +1 or -1, c1sum is twice the number of voxels measured in phase 1, a whole number,
  // so exact equality is a meaningful test here.
  return c1sum == prevC1sum && c2sum == prevC2sum;
}

#define ORMO_INSTANTIATE_KMEANS_LS_(IN, OUT) template class KMeansLS<IN, OUT>;
ORMO_KMEANS_LS_PAIRS(ORMO_INSTANTIATE_KMEANS_LS_)
#undef ORMO_INSTANTIATE_KMEANS_LS_

}  // namespace ormo
