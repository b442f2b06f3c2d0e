/*
 * Computes the change of one voxel at a time for three diffusion flows and two derivative
 * estimators. Each function's constructor fixes the step, the stencil and the number of
 * neighbours; the walk then hands ComputeUpdate a neighbour list n and the voxel index c. The
 * lists start with a back and forward entry per axis, and every ComputeUpdate relies on that
 * order. The flows store their update with the opposite sign of the increment. The filter classes
 * at the end build a function on the output image and then set the normed spacing.
 */
#include "pde/explicit_filters.h"

#include <algorithm>
#include <cmath>

namespace ormo {

namespace {

// The coordinate planes (a, b) whose diagonals the wide stencils list after the axis neighbours:
// (x, y) in 2D; (x, y), (x, z), (y, z) in 3D.
const size_t kPlaneAxes[3][2] = {{0, 1}, {0, 2}, {1, 2}};
// The number of rows of kPlaneAxes in use, and so of diagonal groups in the wide neighbour lists.
size_t Planes(size_t dimension) { return dimension == 2 ? 1 : 3; }

void Spacing(const Vector3d<float>& s, float* h) {
  h[0] = s.x;
  h[1] = s.y;
  h[2] = s.z;
}

}  // namespace

// ---- Perona-Malik ------------------------------------------------------------------------------

template <class T>
PMFilterFunction<T>::PMFilterFunction(Image3d<T>& image)
    : FixedStepFunction<T>(image), norm(TukeyNorm<float>) {
  // 0.25 in 2D and 1/6 in 3D.
  this->SetGlobalTimeStep(static_cast<T>(1.0 / (2.0 * static_cast<double>(this->dimension))));
  this->conductance = 1;
  this->SetEpsilon(0);
  this->requiredNeighbours = 2 * this->dimension;
}

template <class T>
float PMFilterFunction<T>::ComputeUpdate(size_t* n, size_t c) {
  const std::valarray<T>& u = *this->data;
  float h[3];
  Spacing(this->spacing, h);
  const float centre = u[c];
  float sum = 0;
  // Entries 2i and 2i + 1 belong to axis i, hence h[k / 2]. Both differences point away from the
  // centre, so the plain sum is already the net inflow. With TukeyNorm and conductance 1, sigma is
  // about 2.236: d = 1 adds 0.64 * 1, while d = 3 lies beyond sigma and adds nothing, which
  // preserves the edge.
  for (size_t k = 0; k < 2 * this->dimension; ++k) {
    const float d = (u[n[k]] - centre) / h[k / 2];
    sum += norm(d, this->conductance) * d;
  }
  this->update[c] = -sum;
  // FixedStepFunction::UpdateTimeStep discards this value, so the step set in the constructor
  // stays in force.
  return 0.125f;
}

// ---- mean curvature flow -----------------------------------------------------------------------

template <class T>
MCFFilterFunction<T>::MCFFilterFunction(Image3d<T>& image) : FixedStepFunction<T>(image) {
  this->SetGlobalTimeStep(static_cast<T>(1.0 / (2.0 * static_cast<double>(this->dimension))));
  this->SetEpsilon(1);
  this->SetNeighbourhood(new EightLSNeighbourhood(image.GetSize()),
                         new EighteenLSNeighbourhood(image.GetSize()));
  // Two entries per axis plus four diagonals per plane: 4 + 4 in 2D, 6 + 12 in 3D.
  this->requiredNeighbours = this->dimension == 2 ? 8 : 18;
}

template <class T>
float MCFFilterFunction<T>::ComputeUpdate(size_t* n, size_t c) {
  const std::valarray<T>& u = *this->data;
  const size_t D = this->dimension;
  float h[3];
  Spacing(this->spacing, h);
  float first[3], second[3], mixed[3], firstCross[3];
  for (size_t i = 0; i < D; ++i) {
    const float back = u[n[2 * i]], forward = u[n[2 * i + 1]];
    first[i] = (forward - back) / (2 * h[i]);
    second[i] = (forward + back - 2 * u[c]) / (h[i] * h[i]);
  }
  const size_t planes = Planes(D);
  for (size_t p = 0; p < planes; ++p) {
    const size_t a = kPlaneAxes[p][0], b = kPlaneAxes[p][1];
    // The four diagonals of plane p follow the axis entries in the order (-a, -b), (+a, -b), (-a,
    // +b), (+a, +b); in 3D the plane (x, z) starts at entry 10. The signs of the mixed derivative
    // depend on this order.
    const size_t* N = n + 2 * D + 4 * p;
    mixed[p] = (u[N[0]] - u[N[1]] - u[N[2]] + u[N[3]]) / (4 * h[a] * h[b]);
    firstCross[p] = first[a] * first[b];
  }
  float g2 = 0;
  for (size_t i = 0; i < D; ++i) g2 += first[i] * first[i];
  // A flat voxel has no level-line direction and would divide by a vanishing g2 below. Its update
  // is still written as 0, so that no earlier value remains in the array.
  if (static_cast<double>(g2) < 1e-9) {
    this->update[c] = 0;
    return 0.125f;
  }
  float numerator = 0;
  // Each squared slope weighs the second derivatives across it. In 2D, first = (1, 0) and second =
  // (5, 2) give a numerator of 2: the bend along the gradient, 5, has no effect.
  for (size_t i = 0; i < D; ++i) {
    float others = 0;
    for (size_t j = 0; j < D; ++j)
      if (j != i) others += second[j];
    numerator += first[i] * first[i] * others;
  }
  float crossTerm = 0;
  for (size_t p = 0; p < planes; ++p) crossTerm += firstCross[p] * mixed[p];
  numerator -= 2 * crossTerm;
  // Dividing by the squared gradient leaves curvature times gradient magnitude, the speed at which
  // u itself changes.
  this->update[c] = -numerator / g2;
  return 0.125f;
}

// ---- curvature diffusion with an edge-stopping norm --------------------------------------------

template <class T>
MCDEFilterFunction<T>::MCDEFilterFunction(Image3d<T>& image)
    : FixedStepFunction<T>(image), norm(OriginalPMNorm<float>) {
  // 0.125 in 2D and 0.0625 in 3D.
  this->SetGlobalTimeStep(
      static_cast<T>(0.5f / powf(2.0f, static_cast<float>(this->dimension))));
  this->conductance = 3;
  this->SetEpsilon(1);
  this->SetNeighbourhood(new EightLSNeighbourhood(image.GetSize()),
                         new EighteenLSNeighbourhood(image.GetSize()));
  this->requiredNeighbours = this->dimension == 2 ? 8 : 18;
}

// Works in two stages: k sums the differences of normalised, edge-weighted fluxes at the half-grid
// points on both sides of the voxel, then the sign of k selects which one-sided differences form
// the gradient magnitude that multiplies it.
template <class T>
float MCDEFilterFunction<T>::ComputeUpdate(size_t* n, size_t c) {
  const std::valarray<T>& u = *this->data;
  const size_t D = this->dimension;
  float h[3];
  Spacing(this->spacing, h);
  const float centre = u[c];
  float central[3], forward[3], backward[3];
  // Central differences on the neighbouring lines, row by row: forwardLine[a][b] is the
  // derivative along b one step forward along a, backLine[a][b] one step back.
  float forwardLine[3][3] = {}, backLine[3][3] = {};
  for (size_t i = 0; i < D; ++i) {
    const float back = u[n[2 * i]], next = u[n[2 * i + 1]];
    central[i] = (next - back) / (2 * h[i]);
    forward[i] = (next - centre) / h[i];
    backward[i] = (centre - back) / h[i];
  }
  const size_t planes = Planes(D);
  for (size_t p = 0; p < planes; ++p) {
    const size_t a = kPlaneAxes[p][0], b = kPlaneAxes[p][1];
    // Same diagonal order as in MCFFilterFunction::ComputeUpdate; each pair differs only along the
    // axis being differentiated.
    const size_t* N = n + 2 * D + 4 * p;
    const float n0 = u[N[0]], n1 = u[N[1]], n2 = u[N[2]], n3 = u[N[3]];
    forwardLine[a][b] = (n3 - n1) / (2 * h[b]);
    backLine[a][b] = (n2 - n0) / (2 * h[b]);
    forwardLine[b][a] = (n3 - n2) / (2 * h[a]);
    backLine[b][a] = (n1 - n0) / (2 * h[a]);
  }
  const float lambda = this->conductance;
  float k = 0;
  for (size_t i = 0; i < D; ++i) {
    float sumForward = 0, sumBack = 0;
    for (size_t j = 0; j < D; ++j) {
      if (j == i) continue;
      // The derivative along j halfway to the neighbour is the mean of the centre line's and the
      // neighbouring line's. The halving is postponed to the factor 0.25 on the squares: 2 and 4
      // give f = 6, and 0.25 * 36 = 9 is the square of their mean 3.
      const float f = central[j] + forwardLine[i][j], b = central[j] + backLine[i][j];
      sumForward += f * f;
      sumBack += b * b;
    }
    const float quarterForward = static_cast<float>(0.25 * sumForward);
    const float quarterBack = static_cast<float>(0.25 * sumBack);
    const float sPlus = std::sqrt(forward[i] * forward[i] + quarterForward);
    const float sMinus = std::sqrt(backward[i] * backward[i] + quarterBack);
    // The small constant keeps a flat neighbourhood from dividing 0 by 0; its flux becomes 0.
    k += norm(sPlus, lambda) * forward[i] / (sPlus + 1e-6f);
    k -= norm(sMinus, lambda) * backward[i] / (sMinus + 1e-6f);
  }
  float g2 = 0;
  for (size_t i = 0; i < D; ++i) {
    float lower, upper;
    // A rising voxel (k > 0) uses only differences to higher neighbours, a falling one only those
    // to lower neighbours. At a local maximum with backward = 2 and forward = -1, k > 0 gives g2 =
    // 0 and the voxel stays, while k < 0 gives 1 + 4 = 5. Swapping the branches would let extrema
    // grow.
    if (k > 0) {
      lower = std::fmin(backward[i], 0.0f);
      upper = std::fmax(forward[i], 0.0f);
    } else {
      lower = std::fmin(forward[i], 0.0f);
      upper = std::fmax(backward[i], 0.0f);
    }
    g2 += lower * lower + upper * upper;
  }
  this->update[c] = -k * std::sqrt(g2);
  return 0.125f;
}

// ---- estimators --------------------------------------------------------------------------------

template <class T>
GradientMagnitudeEstimator<T>::GradientMagnitudeEstimator(Image3d<T>& image)
    : FixedStepFunction<T>(image), lowerDim(0), upperDim(this->dimension) {
  // The list is indexed from axis 0, so entries below lowerDim count as well although they are not
  // summed.
  this->requiredNeighbours = 2 * upperDim;
}

template <class T>
float GradientMagnitudeEstimator<T>::ComputeUpdate(size_t* n, size_t c) {
  const std::valarray<T>& u = *this->data;
  float h[3];
  Spacing(this->spacing, h);
  float sum = 0;
  // A difference of 3 at spacing 1 adds 9 / 2 = 4.5. An empty range, lower at or above upper,
  // leaves 0.
  for (size_t i = lowerDim; i < upperDim; ++i) {
    const float d = u[n[2 * i]] - u[n[2 * i + 1]];
    sum += d * d / (2 * h[i]);
  }
  this->update[c] = sum;
  return 0.125f;
}

template <class T>
void GradientMagnitudeEstimator<T>::SetLowerAndUpperDim(size_t lower, size_t upper) {
  // The limit keeps the axis index inside the three spacings read by ComputeUpdate.
  if (upper > 3)
    throw InternalException(
        "GradientMagnitudeEstimator::SetLowerAndUpperDim: Invalid axis range.");
  lowerDim = lower;
  upperDim = upper;
  this->requiredNeighbours = 2 * upper;
}

template <class T>
void GradientMagnitudeEstimator<T>::ApplySqrt() {
  // Works in place, so a second call without a new walk takes the root of the roots.
  for (float& v : this->update) v = std::sqrt(v);
}

template <class T>
void GradientMagnitudeEstimator<T>::CopyToImage(Image3d<float>& out) {
  out.MakeRoom(this->image.GetSize());
  // Bounded by both sizes; an empty update array, as SpatialDerivatives has, copies no voxel.
  const size_t count = std::min(out.GetImageSize(), this->update.size());
  for (size_t i = 0; i < count; ++i) out.SetVoxel(i, this->update[i]);
}

template <class T>
SpatialDerivatives<T>::SpatialDerivatives(Image3d<T>& image)
    : GradientMagnitudeEstimator<T>(image), derivatives(nullptr) {
  this->SetNeighbourhood(new SecondOrder2DLSNeighbourhood(image.GetSize()),
                         new SecondOrder3DLSNeighbourhood(image.GetSize()));
  this->update.resize(0);
  // Four entries per axis: one step back and forward, then two steps back and forward.
  this->requiredNeighbours = 4 * this->upperDim;
  this->writesUpdate = false;
}

template <class T>
void SpatialDerivatives<T>::SetLowerAndUpperDim(size_t lower, size_t upper) {
  // The base call has to come first, since it sets two neighbours per axis, which the next line
  // replaces with four.
  GradientMagnitudeEstimator<T>::SetLowerAndUpperDim(lower, upper);
  this->requiredNeighbours = 4 * upper;
}

template <class T>
void SpatialDerivatives<T>::SetArrayPointers(std::valarray<float>* x, std::valarray<float>* y,
                                             std::valarray<float>* z) {
  // Only the pointers are kept, so the arrays must stay alive and keep their size until the walk
  // is done.
  derivatives = Vector3d<std::valarray<float>*>(x, y, z);
}

template <class T>
void SpatialDerivatives<T>::ComputeUpdateData() {
  std::valarray<float>* arrays[3] = {derivatives.x, derivatives.y, derivatives.z};
  // Checked once before the walk because ComputeUpdate dereferences the arrays without a test. The
  // check starts at axis 0 whatever lowerDim is, as the derivative loop does.
  for (size_t i = 0; i < this->upperDim; ++i)
    if (!arrays[i] || arrays[i]->size() < this->image.GetImageSize())
      throw InternalException(
          "SpatialDerivatives::ComputeUpdateData: An output array is missing or too short.");
  ExplicitSchemeFunction<T>::ComputeUpdateData();
}

template <class T>
float SpatialDerivatives<T>::ComputeUpdate(size_t* n, size_t c) {
  const std::valarray<T>& u = *this->data;
  float h[3];
  Spacing(this->spacing, h);
  std::valarray<float>* arrays[3] = {derivatives.x, derivatives.y, derivatives.z};
  for (size_t i = 0; i < this->upperDim; ++i) {
    // For u = x at spacing 1 the terms are -2 - 2 + 8 + 8 = 12, and 12 / 12 gives the slope 1.
    const size_t* m = n + 4 * i;
    (*arrays[i])[c] = (u[m[2]] - u[m[3]] - 8 * u[m[0]] + 8 * u[m[1]]) / (12 * h[i]);
  }
  return 0.125f;
}

// ---- filters -----------------------------------------------------------------------------------

namespace {

// Every explicit filter ends its construction by giving the scheme and its function the normed
// spacing.
template <class Filter, class IN>
void UseNormedSpacing(Filter& filter, Image3d<IN>& input) {
  filter.SetSpacing(ComputeNormedSpacing(input));
}

}  // namespace

template <class IN, class OUT>
PMFilter<IN, OUT>::PMFilter(Image3d<IN>& input, Image3d<OUT>& output)
    : ExplicitScheme<IN, OUT>(input, output) {
  // The function works on the output, which holds the evolving values. It must exist before the
  // spacing is set, because the spacing is passed on to it.
  this->solverFunction = new PMFilterFunction<OUT>(output);
  UseNormedSpacing(*this, input);
}

template <class IN, class OUT>
float PMFilter<IN, OUT>::GetConductance() {
  return this->Function().GetConductance();
}

template <class IN, class OUT>
void PMFilter<IN, OUT>::SetConductance(float c) {
  this->Function().SetConductance(c);
}

template <class IN, class OUT>
int PMFilter<IN, OUT>::SetNorm(int code) {
  // The cast yields null if solverFunction is of another type; the call then returns -1 and
  // changes no norm.
  auto* f = dynamic_cast<PMFilterFunction<OUT>*>(this->solverFunction);
  if (!f) return -1;
  f->SetNorm(NormFromCode(code));
  return 0;
}

template <class IN, class OUT>
MCFFilter<IN, OUT>::MCFFilter(Image3d<IN>& input, Image3d<OUT>& output)
    : ExplicitScheme<IN, OUT>(input, output) {
  this->solverFunction = new MCFFilterFunction<OUT>(output);
  UseNormedSpacing(*this, input);
}

template <class IN, class OUT>
MCDEFilter<IN, OUT>::MCDEFilter(Image3d<IN>& input, Image3d<OUT>& output)
    : ExplicitScheme<IN, OUT>(input, output) {
  this->solverFunction = new MCDEFilterFunction<OUT>(output);
  UseNormedSpacing(*this, input);
}

template <class IN, class OUT>
float MCDEFilter<IN, OUT>::GetConductance() {
  return this->Function().GetConductance();
}

template <class IN, class OUT>
void MCDEFilter<IN, OUT>::SetConductance(float c) {
  this->Function().SetConductance(c);
}

template <class IN, class OUT>
int MCDEFilter<IN, OUT>::SetNorm(int code) {
  // Same contract as PMFilter::SetNorm, tested against this filter's own function type.
  auto* f = dynamic_cast<MCDEFilterFunction<OUT>*>(this->solverFunction);
  if (!f) return -1;
  f->SetNorm(NormFromCode(code));
  return 0;
}

// The header declares these instances extern, so their code is emitted here; a new pixel type
// needs a line in both places.
template class FixedStepFunction<float>;
template class PMFilterFunction<float>;
template class MCFFilterFunction<float>;
template class MCDEFilterFunction<float>;
template class GradientMagnitudeEstimator<float>;
template class SpatialDerivatives<float>;
template class PMFilter<unsigned char, float>;
template class MCFFilter<unsigned char, float>;
template class MCDEFilter<unsigned char, float>;

}  // namespace ormo
