/*
 * Advances an image by explicit time steps. Each step first walks the voxels to fill an update
 * array and find a time step, then subtracts the scaled update from the output. The walk hands
 * every voxel and its neighbour indices to a virtual hook, so a derived function supplies the
 * equation while this code supplies the traversal. Both halves share the update array and the
 * global time step, so the walk has to come before the subtraction.
 */
#include "pde/explicit_scheme.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <vector>

namespace ormo {

namespace {

const char* const kTooSmall =
    "ExplicitSchemeFunction::ComputeUpdateData: The image is smaller than the stencil's border.";
const char* const kShortStencil =
    "ExplicitSchemeFunction::ComputeUpdateData: The stencil lists fewer neighbours than the "
    "update reads.";
const char* const kNoFunction = "ExplicitScheme: No solver function is set.";

}  // namespace

template <class T>
ExplicitSchemeFunction<T>::ExplicitSchemeFunction(Image3d<T>& image)
    : PDESolverFunction<T>(image),
      update(0.0f, image.GetImageSize()),
      conductance(1),
      stencil2D(new FourLSNeighbourhood(image.GetSize())),
      stencil3D(new SixLSNeighbourhood(image.GetSize())),
      requiredNeighbours(0),
      writesUpdate(true) {}

template <class T>
ExplicitSchemeFunction<T>::~ExplicitSchemeFunction() {
  delete stencil2D;
  delete stencil3D;
}

template <class T>
float ExplicitSchemeFunction<T>::ComputeUpdate(size_t*, size_t) {
  // With the default UpdateTimeStep, this 0 brings an unfixed time step down to 0.
  return 0;
}

template <class T>
void ExplicitSchemeFunction<T>::UpdateTimeStep(size_t* neighbours, size_t index, float) {
  const float bound = ComputeUpdate(neighbours, index);
  if (bound < this->globalTimeStep) this->globalTimeStep = bound;
}

// The two arguments must be separate heap objects, because the destructor deletes both members.
template <class T>
void ExplicitSchemeFunction<T>::SetNeighbourhood(LSNeighbourhood* s2, LSNeighbourhood* s3) {
  if (s2) {
    delete stencil2D;
    stencil2D = s2;
  }
  if (s3) {
    delete stencil3D;
    stencil3D = s3;
  }
}

template <class T>
void ExplicitSchemeFunction<T>::ComputeUpdateData() {
  const Vector3d<size_t> size = this->image.GetSize();
  const size_t sx = size.x, sy = size.y, sz = size.z;
  const float top = std::numeric_limits<float>::max();
  if (!this->timeStepFixed) this->globalTimeStep = top;
  if (this->epsilon > 0) {
    delete stencil2D;
    // Cleared before the allocation so that, if new throws, the destructor does not delete the old
    // stencil a second time.
    stencil2D = nullptr;
    stencil2D = new EightLSNeighbourhood(size);
    delete stencil3D;
    stencil3D = nullptr;
    stencil3D = new EighteenLSNeighbourhood(size);
  }
  const size_t voxels = this->image.GetImageSize();
  if (voxels == 0) return;

  const bool flat = sz <= 1;
  LSNeighbourhood* stencil = flat ? stencil2D : stencil3D;
  const size_t n = stencil->Size();
  if (n < requiredNeighbours) throw InternalException(kShortStencil);
  size_t border[3] = {0, 0, 0};
  stencil->GetBorderWidth(border);
  // A z border of 1 would start the inner walk at slice 1, outside a one-slice image.
  if (flat) border[2] = 0;
  if (sx < border[0] || sy < border[1] || sz < border[2]) throw InternalException(kTooSmall);
  // Resizing a valarray resets all its entries, so it happens only when the voxel count has
  // changed.
  if (writesUpdate && update.size() != voxels) update.resize(voxels, 0.0f);

  const size_t bx = border[0], by = border[1], bz = border[2];
  // The increments that carry the inner walk from voxel to voxel, row to row and slice to slice;
  // they are those of any stencil built for this image's size.
  const size_t incX = 1, incY = 2 * bx, incZ = 2 * by * sx;
  std::vector<size_t> list(n);
  size_t* l = list.data();
  // Holds only between inner voxels, where each neighbour keeps a fixed offset from its voxel.
  auto shift = [&](size_t& q, size_t k) {
    q += k;
    for (size_t i = 0; i < n; ++i) l[i] += k;
  };

  // On one slice with sx 5, sy 4 and borders of 1, q starts at 6, takes 6, 7 and 8, stops at 9,
  // and incY of 2 brings it to 11 in the next row.
  if (sx > 2 * bx && sy > 2 * by && (flat || sz > 2 * bz)) {
    size_t q = (bz * sy + by) * sx + bx;
    stencil->GetNeighbours(l, q, size);
    const size_t zEnd = flat ? 1 : sz - bz;
    for (size_t z = bz; z < zEnd; ++z) {
      for (size_t y = by; y + by < sy; ++y) {
        for (size_t x = bx; x + bx < sx; ++x) {
          UpdateTimeStep(l, q, top);
          shift(q, incX);
        }
        shift(q, incY);
      }
      shift(q, incZ);
    }
  }

  auto visit = [&](size_t q) {
    stencil->GetNeighbours(l, q, size);
    UpdateTimeStep(l, q, top);
  };
  auto rowsOf = [&](size_t z, size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y)
      for (size_t x = 0; x < sx; ++x) visit((z * sy + y) * sx + x);
  };
  auto columnsOf = [&](size_t z, size_t x) {
    for (size_t y = by; y + by < sy; ++y) visit((z * sy + y) * sx + x);
  };
  // Full-width rows cover the corners, so the columns skip those rows. In the 5 by 4 case the rows
  // give 10 voxels, the columns 4 and the inner walk 6, together 20.
  if (flat) {
    rowsOf(0, 0, by);
    rowsOf(0, sy - by, sy);
    for (size_t k = 0; k < bx; ++k) columnsOf(0, k);
    for (size_t k = 0; k < bx; ++k) columnsOf(0, sx - 1 - k);
    return;
  }
  // The size check above keeps sz - bz and sy - by from wrapping below zero.
  const size_t slice = sx * sy;
  for (size_t q = 0; q < bz * slice; q += incX) visit(q);
  for (size_t q = (sz - bz) * slice; q < voxels; q += incX) visit(q);
  for (size_t z = bz; z + bz < sz; ++z) rowsOf(z, 0, by);
  for (size_t z = bz; z + bz < sz; ++z) rowsOf(z, sy - by, sy);
  for (size_t z = bz; z + bz < sz; ++z)
    for (size_t k = 0; k < bx; ++k) columnsOf(z, k);
  for (size_t z = bz; z + bz < sz; ++z)
    for (size_t k = 0; k < bx; ++k) columnsOf(z, sx - 1 - k);
}

template <class IN, class OUT>
ExplicitSchemeFunction<OUT>& ExplicitScheme<IN, OUT>::Function() {
  // The cast gives null both for an unset function and for one of another type.
  auto* f = dynamic_cast<ExplicitSchemeFunction<OUT>*>(this->solverFunction);
  if (!f) throw InternalException(kNoFunction);
  return *f;
}

template <class IN, class OUT>
void ExplicitScheme<IN, OUT>::Execute() {
  // Called only for its check, so a missing function throws before the base class starts.
  Function();
  PDESolver<IN, OUT>::Execute();
}

template <class IN, class OUT>
void ExplicitScheme<IN, OUT>::ComputeChange() {
  Function().ComputeUpdateData();
}

template <class IN, class OUT>
void ExplicitScheme<IN, OUT>::ApplyChange() {
  ExplicitSchemeFunction<OUT>& f = Function();
  const float dt = f.GetGlobalTimeStep();
  std::cout << "Time Step: " << dt << std::endl;
  const std::valarray<float>& update = f.GetUpdate();
  // The smaller size bounds the loop, since the output and the update array are sized separately.
  const size_t n = std::min(this->output.GetImageSize(), update.size());
  OUT* out = this->output.begin();
  for (size_t i = 0; i < n; ++i) out[i] = out[i] - dt * update[i];
}

template class ExplicitSchemeFunction<float>;
template class ExplicitScheme<unsigned char, float>;

}  // namespace ormo
