/*
 * Runs the implicit diffusion step by splitting it into independent tridiagonal solves along the
 * image axes. ComputeChange first lets the derived filter update the diffusivity, then sweeps the
 * lines of each axis: PrepareDiagonals builds a system, the solver replaces the right-hand side by
 * the solution, and the result is added to nextImage. The output stays unchanged during the
 * sweeps, so the axes start from the same image; ApplyChange then copies the sum over. The line
 * arrays are members reused from line to line, and Convergence decides when to stop.
 */
#include "pde/aos_scheme.h"

#include <algorithm>
#include <iostream>
#include <limits>

#include "pde/line_sweep.h"

namespace ormo {

using pde_detail::AxisLines;

// Works on the linear index x + sx * (y + size.y * z). In a 4 x 3 x 2 image, index 5 has
// neighbours 4 and 6 along x, 1 and 9 along y, and 5 (itself, at the border) and 17 along z.
void AxisNeighbours(size_t neighbors[2], size_t index, Vector3d<size_t>& size, int axis) {
  const size_t sx = size.x, slice = size.x * size.y, n = slice * size.z;
  neighbors[0] = neighbors[1] = index;
  // Avoids a remainder by zero for an empty slice.
  if (slice == 0) return;
  if (axis == 0) {
    const size_t x = index % sx;
    if (x != 0) neighbors[0] = index - 1;
    if (x != sx - 1) neighbors[1] = index + 1;
  } else if (axis == 1) {
    const size_t r = index % slice;
    if (r >= sx) neighbors[0] = index - sx;
    if (r + sx < slice) neighbors[1] = index + sx;
  } else if (axis == 2) {
    if (index >= slice) neighbors[0] = index - slice;
    if (index + slice < n) neighbors[1] = index + slice;
  }
}

template <class T>
float MeanSquaredDeviation(Image3d<T>& image, float x) {
  double sum = 0;
  for (const T& v : image) {
    // The difference is taken in float and only the sum is kept in double. An empty image gives 0
    // / 0, which is not a number.
    const double d = static_cast<double>(static_cast<float>(v) - x);
    sum += d * d;
  }
  return static_cast<float>(sum / static_cast<double>(image.GetImageSize()));
}

namespace {

template <class T>
float MeanOf(const Image3d<T>& image) {
  double sum = 0;
  for (const T& v : image) sum += static_cast<double>(v);
  return static_cast<float>(sum / static_cast<double>(image.GetImageSize()));
}

const char* const kAxisFailure[3] = {
    "AOS X axe: Failed to find the solution of system of linear equations\n",
    "AOS Y axe: Failed to find the solution of system of linear equations\n",
    "AOS Z axe: Failed to find the solution of system of linear equations\n"};

}  // namespace

template <class IN, class OUT>
ImplicitAOSScheme<IN, OUT>::ImplicitAOSScheme(Image3d<IN>& input, Image3d<float>& output)
    : PDESolver<IN, OUT>(input, output),
      gradientEstimator(nullptr),
      diffusivity(nullptr),
      nextImage(0.0f, output.GetImageSize()),
      outputData(&output.GetVoxelData()),
      maxGlobality(2),
      inputVariance(0),
      inputMean(0),
      symetric(true) {
  gradientEstimator = new GradientMagnitudeEstimator<float>(output);
  gradientEstimator->SetSpacing(1, 1, 1);
  // Points into the estimator, which owns the array; the destructor therefore deletes the
  // estimator alone.
  diffusivity = &gradientEstimator->GetUpdate();
  SetSymetric(true);
  inputMean = MeanOf(input);
  // Needs inputMean from the line before. Both values stay fixed afterwards as the reference for
  // Globality.
  inputVariance = MeanSquaredDeviation(input, inputMean);
  maxGlobality = 2;
}

template <class IN, class OUT>
ImplicitAOSScheme<IN, OUT>::~ImplicitAOSScheme() {
  delete gradientEstimator;
}

template <class IN, class OUT>
void ImplicitAOSScheme<IN, OUT>::AllocateDiagonals(size_t n) {
  // There is one coupling fewer than voxels; the test keeps n = 0 from wrapping around. valarray's
  // resize also discards the old contents, so the arrays come back zeroed.
  const size_t off = n > 0 ? n - 1 : 0;
  rightHandSide.resize(n, 0.0f);
  diagonal.resize(n, 0.0f);
  offDiagonal.resize(off, 0.0f);
  if (!symetric) lowerDiagonal.resize(off, 0.0f);
}

template <class IN, class OUT>
void ImplicitAOSScheme<IN, OUT>::SetSpacing(Vector3d<float> s) {
  this->spacing = s;
  gradientEstimator->SetSpacing(this->spacing);
}

template <class IN, class OUT>
void ImplicitAOSScheme<IN, OUT>::SetSpacing(float x, float y, float z) {
  // Goes through the virtual vector overload, so a derived override of it takes effect here too.
  SetSpacing(Vector3d<float>(x, y, z));
}

template <class IN, class OUT>
float ImplicitAOSScheme<IN, OUT>::Globality() {
  // An input variance of 100 and a remaining deviation of 25 give 0.75. The deviation is taken
  // about the input's mean, so a drift of the output's mean counts as well.
  return (inputVariance - MeanSquaredDeviation(this->output, inputMean)) / inputVariance;
}

template <class IN, class OUT>
bool ImplicitAOSScheme<IN, OUT>::Convergence() {
  if (this->elapsedIterations >= this->maximumIterations) return true;
  if (static_cast<double>(maxGlobality) <= 1.0) {
    const float g = Globality();
    std::cout << g << std::endl;
    // False when the globality is not a number, so a constant input runs on to the iteration
    // limit.
    return g > maxGlobality;
  }
  return false;
}

template <class IN, class OUT>
size_t ImplicitAOSScheme<IN, OUT>::BeginLine(size_t start, size_t stride, Vector3d<size_t>& size,
                                             size_t axis) {
  const size_t L = size[axis];
  const size_t n = this->output.GetImageSize();
  // The order of the tests matters: L - 1 and n - start are unsigned and would wrap if L were 0 or
  // start lay beyond the image. The last test requires the line's final voxel, start + (L - 1) *
  // stride, to be below n.
  if (size != this->output.GetSize() || L == 0 || start >= n || (L - 1) * stride >= n - start)
    throw InternalException("ImplicitAOSScheme::PrepareDiagonals: The line leaves the image.");
  if (diagonal.size() != L || offDiagonal.size() + 1 != L) AllocateDiagonals(L);
  if (L == 1) diagonal[0] = static_cast<float>(this->dimension);
  return L;
}

template <class IN, class OUT>
void ImplicitAOSScheme<IN, OUT>::PrepareDiagonals(size_t start, size_t stride,
                                                  Vector3d<size_t>& size, size_t axis) {
  const size_t L = BeginLine(start, stride, size, axis);
  if (L < 2) return;
  const float* g = &(*diffusivity)[0];
  const float h = this->spacing[axis];
  // The factor 2 averages the two diffusivities of a link, and h * h comes from the second
  // difference. With g = 1, 3, 5 and h = 1 the diagonal becomes 2, 6, 4 and the off-diagonal -2,
  // -4, so the rows sum to zero.
  const float den = 2 * h * h;
  size_t nb[2];
  AxisNeighbours(nb, start, size, static_cast<int>(axis));
  const size_t p0 = start;
  diagonal[0] = (g[nb[1]] + g[p0]) / den;
  offDiagonal[0] = -(g[nb[1]] + g[p0]) / den;
  // The entries must be written anew for each line, because the solver overwrites these arrays.
  for (size_t i = 1; i + 1 < L; ++i) {
    const size_t p = start + i * stride;
    diagonal[i] = (g[p - stride] + g[p + stride] + 2 * g[p]) / den;
    offDiagonal[i] = -(g[p + stride] + g[p]) / den;
  }
  const size_t last = start + (L - 1) * stride;
  diagonal[L - 1] = (g[last - stride] + g[last]) / den;
  FinishLine();
}

template <class IN, class OUT>
void ImplicitAOSScheme<IN, OUT>::FinishLine() {
  const float m = static_cast<float>(this->dimension);
  // For m = 2 and a time step of 5 the scale is 20: diagonal 2, 6, 4 and off-diagonal -2, -4
  // become 42, 122, 82 and -40, -80. Rows then sum to m, which is added after scaling for that
  // reason.
  const float scale = m * m * this->globalTimeStep;
  diagonal *= scale;
  offDiagonal *= scale;
  diagonal += m;
}

template <class IN, class OUT>
void ImplicitAOSScheme<IN, OUT>::ComputeChange() {
  Vector3d<size_t> size = this->output.GetSize();
  const size_t n = this->output.GetImageSize();
  // Comes before the image is read, since a filter may smooth the output here.
  ComputeDiffusivity();
  std::cout << "Computing AOS scheme\n" << std::flush;
  if (nextImage.size() != n) nextImage.resize(n);
  // The sweeps add to this array, so the previous sum must be cleared.
  nextImage = 0.0f;
  if (n == 0) return;
  // PrepareDiagonals indexes the array by voxel. Zeros mean no diffusion.
  if (diffusivity->size() < n) diffusivity->resize(n, 0.0f);
  const float m = static_cast<float>(this->dimension);
  const float* u = this->output.begin();
  float* next = &nextImage[0];
  // Each axis contributes about u / m, so the sum keeps the grey level when the dimension equals
  // this number of axes.
  const int axes = size.z > 1 ? 3 : 2;
  for (int axis = 0; axis < axes; ++axis) {
    const AxisLines lines(size, axis);
    const size_t L = lines.length;
    AllocateDiagonals(L);
    // The solve callback works in the shared member arrays, so lines must be handled one at a
    // time.
    pde_detail::SweepLines(
        lines, u,
        [&](size_t start, float* values) {
          if (L == 1) {
            // No coupling: m x = u.
            values[0] /= m;
            return;
          }
          PrepareDiagonals(start, lines.stride, size, static_cast<size_t>(axis));
          // Copied after PrepareDiagonals, which may reallocate and zero the right-hand side.
          std::copy(values, values + L, &rightHandSide[0]);
          int info;
          if (symetric) {
            info = pde_detail::SolveSymmetricTridiagonal(L, &diagonal[0], &offDiagonal[0],
                                                         &rightHandSide[0]);
          } else {
            lowerDiagonal.resize(L - 1);
            // The general solver overwrites both off-diagonals, so the lower one needs its own
            // copy.
            lowerDiagonal = offDiagonal;
            info = pde_detail::SolveTridiagonal(L, &lowerDiagonal[0], &diagonal[0],
                                                &offDiagonal[0], &rightHandSide[0]);
          }
          if (info != 0) {
            std::cerr << kAxisFailure[axis];
            // Leaves nextImage with a partial sum, which the next ComputeChange clears.
            throw InternalException(
                "ImplicitAOSScheme::ComputeChange: Failed to find the solution of system of "
                "linear equations");
          }
          std::copy(&rightHandSide[0], &rightHandSide[0] + L, values);
        },
        [next](size_t i, float v) { next[i] += v; });
  }
}

template <class IN, class OUT>
void ImplicitAOSScheme<IN, OUT>::ApplyChange() {
  const size_t n = std::min(this->output.GetImageSize(), nextImage.size());
  // Taking the address of element 0 needs a non-empty array.
  if (n == 0) return;
  std::copy(&nextImage[0], &nextImage[0] + n, this->output.begin());
}

#define ORMO_INST_MSD_(T) template float MeanSquaredDeviation(Image3d<T>&, float);
// The template bodies are in this source file, so a further voxel type needs an instantiation
// here.
ORMO_GREY_TYPES(ORMO_INST_MSD_)
#undef ORMO_INST_MSD_
#define ORMO_INST_AOS_SCHEME_(IN, OUT) template class ImplicitAOSScheme<IN, OUT>;
ORMO_AOS_SCHEME_PAIRS(ORMO_INST_AOS_SCHEME_)
#undef ORMO_INST_AOS_SCHEME_

}  // namespace ormo
