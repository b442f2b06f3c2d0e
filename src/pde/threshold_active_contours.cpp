/*
 * Splits an image into two phases by alternating between measuring the mean of each phase and
 * diffusing the phase indicator under a force that pulls each voxel towards the nearer mean.
 * ComputeChange is one such iteration: means first, then the inner steps with one line solve per
 * axis, then the threshold. The means, tauLambda and cConst are shared state that the matrices and
 * right-hand sides read, so they must be current before a sweep starts. Convergence decides
 * between iterations whether the segmented volume has settled.
 */
#include "pde/threshold_active_contours.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/blas.h"
#include "base/neighbourhood.h"
#include "conversions.h"
#include "exceptions.h"
#include "labels/labeled_image.h"
#include "pde/diffusivity.h"
#include "pde/line_sweep.h"

namespace ormo {

using pde_detail::AxisLines;

namespace {

// Indexed by the sweep axis, 0 to 2.
const char* const kAxisFailure[3] = {
    "TD X axe: Failed to find the solution of system of linear equations\n",
    "TD Y axe: Failed to find the solution of system of linear equations\n",
    "LOD Z axe: Failed to find the solution of system of linear equations\n"};

const double kPi = 3.141592653589793;

}  // namespace

template <class IN, class OUT>
ThresholdActiveContours<IN, OUT>::ThresholdActiveContours(Image3d<IN>& in, Image3d<OUT>& out)
    : KMeansLS<IN, OUT>(in, out),
      withThreshold(true),
      tauLambda(0),
      innerSteps(3),
      cConst(0),
      previousTotal(0),
      currentTotal(0) {
  // SetGlobalTimeStep comes last because it derives tauLambda from innerSteps and cConst from the
  // voxels, so both members must already be set.
  this->SetSpacing(ComputeNormedSpacing(in));
  this->SetInitValues(0, 1);
  SetGlobalTimeStep(5);
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::SetGlobalTimeStep(OUT dt) {
  this->globalTimeStep = dt;
  ComputeTauLambda();
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::SetInnerSteps(size_t n) {
  innerSteps = n;
  ComputeTauLambda();
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::SetLambda(OUT lambda) {
  this->lambda1 = lambda;
  ComputeTauLambda();
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::ComputeTauLambda() {
  const OUT dt = this->globalTimeStep;
  const OUT dtLambda = dt * this->lambda1;
  tauLambda =
      static_cast<OUT>(static_cast<double>(dtLambda) /
                       std::sqrt(kPi * static_cast<double>(dt) * static_cast<double>(innerSteps)));
  // The force scales with tauLambda, so its maximum has to be measured again whenever tauLambda
  // changes.
  ComputeCConst();
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::ComputeCConst() {
  const double c1 = this->c1, c2 = this->c2;
  // With equal means the previous cConst stays in force; it is not reset to 0.
  if (c1 == c2) return;
  const double tau = tauLambda;
  // Starting from the smallest positive double keeps cConst from going negative when no voxel has
  // a positive force. With tauLambda 0.5, c1 = 10, c2 = 2 and I = 2, a voxel with phi = 1 gives
  // 0.5 * 64 = 32, while one with phi = 0 gives 0.
  double best = std::numeric_limits<double>::min();
  const IN* in = this->input.begin();
  for (const OUT phi : this->output) {
    const double I = static_cast<double>(*in++), p = phi;
    const double F = tau * (p * (c1 - I) * (c1 - I) + (p - 1) * (c2 - I) * (c2 - I));
    if (F > best) best = F;
  }
  cConst = static_cast<OUT>(best);
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::ComputeMeans() {
  this->prevC1sum = this->c1sum;
  this->prevC2sum = this->c2sum;
  const OUT f = this->initForeground;
  double s1 = 0, s2 = 0, m1 = 0, m2 = 0;
  const IN* v = this->input.begin();
  for (const OUT phi : this->output) {
    // The second weight is phi - f, so it is negative for background voxels; s2 and m2 then carry
    // the same sign and their quotient is still the plain mean. With f = 1, phi = 1, 0, 0 and I =
    // 9, 2, 4: s2 = -2, m2 = -6, c2 = 3.
    const OUT w2 = phi - f, I = static_cast<OUT>(*v++);
    s1 += phi;
    s2 += w2;
    m1 += static_cast<OUT>(phi * I);
    m2 += static_cast<OUT>(w2 * I);
  }
  this->c1sum = s1;
  this->c2sum = s2;
  std::cout << "c1sum: " << this->c1sum << " c2sum " << this->c2sum << "\n";
  // A phase without weight skips the division and takes the raw sum, which avoids a NaN mean.
  this->c1 = s1 != 0 ? m1 / s1 : m1;
  this->c2 = s2 != 0 ? m2 / s2 : m2;
  // Keeps c1 the brighter mean. Replacing phi by f - phi turns the totals s1 and s2 into -s2 and
  // -s1, so totals of 1 and -2 become 2 and -1 without another pass over the voxels.
  if (this->c2 > this->c1) {
    std::swap(this->c1, this->c2);
    const double t1 = this->c1sum;
    this->c1sum = -this->c2sum;
    this->c2sum = -t1;
    for (OUT& phi : this->output) phi = f - phi;
  }
  std::cout << "c1sum: " << this->c1sum << " c2sum " << this->c2sum << "\n"
            << "Mean c1: " << this->c1 << " Mean c2 " << this->c2 << "\n";
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::Threshold(OUT t) {
  const OUT bg = this->initBackground, fg = this->initForeground;
  // A value equal to t goes to the foreground.
  for (OUT& phi : this->output) phi = t > phi ? bg : fg;
}

// Each matrix row sums to 1 + cConst along x and to 1 along the other axes. The x sweep thereby
// cancels the factor 1 + cConst that RightHandSide puts on phi, and the later sweeps leave a
// constant line unchanged. With dt = 5, h = 1 and cConst = 4, x gets -5, 15 and 10 at the ends,
// while y and z get -1, 3 and 2.
template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::PrepareDiagonals(int axis) {
  const size_t n = this->output.GetSize()[axis];
  const float h = this->spacing[axis];
  const OUT r = this->globalTimeStep / static_cast<OUT>(h * h);
  OUT off, mid, end;
  if (axis == 0) {
    off = -r;
    mid = 1 + 2 * r + cConst;
    end = 1 + r + cConst;
  } else {
    const float k = static_cast<float>(1 + cConst);
    off = -r / k;
    mid = 1 + 2 * r / k;
    end = 1 + r / k;
  }
  diagonalCopy.resize(n);
  // The test keeps n - 1 from wrapping around when n is 0.
  offDiagonalCopy.resize(n > 0 ? n - 1 : 0);
  diagonalCopy = mid;
  offDiagonalCopy = off;
  // A single voxel has no neighbours, so the terms in r drop out.
  if (n == 1) {
    diagonalCopy[0] = axis == 0 ? 1 + cConst : OUT(1);
  } else if (n > 1) {
    diagonalCopy[0] = end;
    diagonalCopy[n - 1] = end;
  }
  // The solver destroys the matrix it is given, so it works on these arrays and the copies stay
  // intact for the next line.
  diagonal.resize(diagonalCopy.size());
  offDiagonal.resize(offDiagonalCopy.size());
  diagonal = diagonalCopy;
  offDiagonal = offDiagonalCopy;
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::RightHandSide(std::valarray<IN>& in, std::valarray<OUT>& phi,
                                                     size_t n) {
  if (n > in.size() || n > phi.size())
    throw InternalException(
        "ThresholdActiveContours::RightHandSide: More voxels than the arrays hold.");
  const double c1 = this->c1, c2 = this->c2;
  const OUT tau = tauLambda, keep = 1 + cConst;
  for (size_t i = 0; i < n; ++i) {
    const double I = static_cast<double>(in[i]);
    const OUT f1 = tau * static_cast<OUT>((c1 - I) * (c1 - I));
    const OUT f2 = tau * static_cast<OUT>((c2 - I) * (c2 - I));
    // This is (1 + cConst) * phi - F with F = f1 * phi + f2 * (phi - 1), gathered by phi. For f1 =
    // 32, f2 = 0, cConst = 32 and phi = 1 the result is 1, which the x solve scales by about 1/33,
    // pushing the voxel to the background.
    phi[i] = phi[i] * (keep - (f1 + f2)) + f2;
  }
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::RightHandSideX(std::valarray<IN>&, std::valarray<OUT>& phi,
                                                      size_t n, size_t rowLength, size_t rows) {
  // Dividing n by rows avoids forming rowLength * rows, which could overflow.
  if (n > phi.size() || (rows != 0 && rowLength > n / rows))
    throw InternalException("ThresholdActiveContours::RightHandSideX: Bad line layout.");
  const float h = this->spacing[0];
  const OUT r = this->globalTimeStep / static_cast<OUT>(h * h) / (1 + cConst);
  // Increments are collected first so that every difference reads the old phi. A row 0, 0, 1 with
  // r = 2 gets 0, 2, -2, which sums to 0, so the row total is kept.
  std::vector<OUT> ru(n, OUT(0));
  for (size_t row = 0; row < rows && rowLength > 1; ++row) {
    const size_t a = row * rowLength, b = a + rowLength - 1;
    ru[a] = r * (phi[a + 1] - phi[a]);
    for (size_t j = a + 1; j < b; ++j) ru[j] = r * (phi[j - 1] - 2 * phi[j] + phi[j + 1]);
    ru[b] = r * (phi[b - 1] - phi[b]);
  }
  for (size_t j = 0; j < n; ++j) phi[j] += ru[j];
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::RightHandSideY(std::valarray<IN>& in,
                                                      std::valarray<OUT>& phi, size_t n,
                                                      size_t stride) {
  // The limit n / 2 guarantees two separate end rows, so neither end loop reads outside the array.
  if (n > phi.size() || n > in.size() || stride == 0 || stride > n / 2)
    throw InternalException("ThresholdActiveContours::RightHandSideY: Bad line layout.");
  const float h = this->spacing[1];
  const OUT r = this->globalTimeStep / static_cast<OUT>(h * h);
  std::vector<OUT> ru(n, OUT(0));
  for (size_t j = 0; j < stride; ++j) ru[j] = r * (phi[j + stride] - phi[j]);
  for (size_t j = stride; j + stride < n; ++j)
    ru[j] = r * (phi[j - stride] - 2 * phi[j] + phi[j + stride]);
  for (size_t j = n - stride; j < n; ++j) ru[j] = r * (phi[j - stride] - phi[j]);
  // The differences in ru must be taken before this call, because it overwrites phi.
  RightHandSide(in, phi, n);
  for (size_t j = 0; j < n; ++j) phi[j] += ru[j];
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::CallLinearSystemSolver(int n, int nrhs, OUT* d, OUT* e,
                                                              OUT* line, int& info) {
  info = 0;
  if (n == 1 && nrhs == 1) {
    // LAPACK would do the same; the off-diagonal has no element to point at.
    if (d[0] > 0)
      line[0] /= d[0];
    else
      info = 1;
    return;
  }
  // d and e are overwritten by the factorisation and line by the solution; a positive info means
  // the matrix was not positive definite.
  if constexpr (std::is_same_v<OUT, double>)
    dptsv_(&n, &nrhs, d, e, line, &n, &info);
  else
    sptsv_(&n, &nrhs, d, e, line, &n, &info);
}

template <class IN, class OUT>
void ThresholdActiveContours<IN, OUT>::ComputeChange() {
  Image3d<OUT>& out = this->output;
  const Vector3d<size_t> size = out.GetSize();
  const size_t N = out.GetImageSize();
  // The means come first because the force and cConst depend on them, and because this call may
  // invert phi.
  this->ComputeMeans();
  if (this->elapsedIterations % 10 == 0) ComputeCConst();
  std::cout << "Using LOD scheme!\n"
            << "TauLambda: " << tauLambda << "\n"
            << "Spacing: " << this->spacing << "\n"
            << "Size: " << size << "\n"
            << "Dimensions: " << this->dimension << "\n"
            << "CConst: " << cConst << "\n";
  if (N != 0) {
    OUT* u = out.begin();
    for (size_t step = 0; step < innerSteps; ++step)
      for (int axis = 0; axis < static_cast<int>(this->dimension); ++axis) {
        PrepareDiagonals(axis);
        // The force enters once per inner step, ahead of the x solve; the other axes only diffuse
        // what that solve left.
        if (axis == 0) RightHandSide(this->input.GetVoxelData(), out.GetVoxelData(), N);
        const AxisLines lines(size, axis);
        const int n = static_cast<int>(lines.length);
        pde_detail::SweepLines(
            lines, u,
            [&](size_t, OUT* values) {
              int info = 0;
              CallLinearSystemSolver(n, 1, &diagonal[0], n > 1 ? &offDiagonal[0] : nullptr, values,
                                     info);
              // Restores the factorised matrix, since all lines of an axis share it.
              diagonal = diagonalCopy;
              offDiagonal = offDiagonalCopy;
              if (info != 0) std::cerr << kAxisFailure[axis];
            },
            [u](size_t i, OUT v) { u[i] = v; });
      }
  }
  if (withThreshold) Threshold(this->initForeground / 2);
}

template <class IN, class OUT>
bool ThresholdActiveContours<IN, OUT>::Enough(Image3d<OUT>& phi, bool test) {
  // Returns before the totals are touched, so a disabled test leaves previousTotal as it was.
  if (!test) return false;
  Image3d<unsigned char> grey;
  FloatToGray(phi, grey);
  LabeledImage3d<size_t, unsigned char> labels;
  labels.CreateRegionsFF(grey, nb3D_6);
  const size_t components = labels.NumberOfComponents();
  std::cout << "Number of FOREGROUND COMPONENTS: " << static_cast<long long>(components) - 1
            << "\n";
  size_t total = 0;
  // The first entry of the map is left out as the background.
  for (auto it = labels.components.begin(); it != labels.components.end(); ++it)
    if (it != labels.components.begin()) total += it->second.volume;
  currentTotal = total;
  // The difference is taken exactly; only the comparison is in single precision.
  const float change = static_cast<float>(
      currentTotal > previousTotal ? currentTotal - previousTotal : previousTotal - currentTotal);
  // Each call moves the reference, so a second call on an unchanged phi sees a difference of 0 and
  // returns true.
  previousTotal = currentTotal;
  // From 5000 voxels, a new total of 5099 stops the run and 5100 lets it go on.
  return change / 100.0f < 1.0f;
}

template <class IN, class OUT>
bool ThresholdActiveContours<IN, OUT>::Convergence() {
  // Testing the limit first spares the component labelling once the run is over anyway.
  if (this->elapsedIterations >= this->maximumIterations) return true;
  return Enough(this->output, withThreshold);
}

#define ORMO_INSTANTIATE_TAC_(IN, OUT) template class ThresholdActiveContours<IN, OUT>;
// The header declares these instances extern, so their code has to be generated here.
ORMO_TAC_PAIRS(ORMO_INSTANTIATE_TAC_)
#undef ORMO_INSTANTIATE_TAC_

}  // namespace ormo
