/*
 * Smooths the solver's float output in place by solving implicit diffusion systems along one axis
 * after another. ComputeChange asks the virtual PrepareDiagonals for the current axis' matrix,
 * checks its size and solves each line from a fresh copy. LODGaussianBlur builds that matrix from
 * the time step and spacing, so changes to either take effect at the next axis prepared.
 */
#include "pde/lod_scheme.h"

#include <algorithm>
#include <iostream>

#include "pde/diffusivity.h"
#include "pde/line_sweep.h"

namespace ormo {

using pde_detail::AxisLines;

namespace {

const char* const kAxisFailure[3] = {
    "LOD X axe: Failed to find the solution of system of linear equations\n",
    "LOD Y axe: Failed to find the solution of system of linear equations\n",
    "LOD Z axe: Failed to find the solution of system of linear equations\n"};

}  // namespace

template <class IN, class OUT>
ImplicitLODScheme<IN, OUT>::ImplicitLODScheme(Image3d<IN>& input, Image3d<float>& output)
    : PDESolver<IN, OUT>(input, output), outputData(&output.GetVoxelData()) {
  this->solverFunction = nullptr;
  this->SetMaximumNumberOfIterations(1);
}

template <class IN, class OUT>
void ImplicitLODScheme<IN, OUT>::ComputeChange() {
  const Vector3d<size_t> size = this->output.GetSize();
  if (this->output.GetImageSize() == 0) return;
  float* u = this->output.begin();
  for (int axis = 0; axis < static_cast<int>(this->dimension); ++axis) {
    PrepareDiagonals(axis);
    const AxisLines lines(size, axis);
    const size_t L = lines.length;
    if (diagonalCopy.size() != L || offDiagonalCopy.size() + 1 != L)
      throw InternalException("ImplicitLODScheme::ComputeChange: No line system for the axis.");
    diagonal.resize(L);
    offDiagonal.resize(L - 1);
    pde_detail::SweepLines(
        lines, u,
        [&](size_t, float* values) {
          // A single voxel has no off-diagonal, and element 0 of an empty array must not be
          // addressed, so this system is solved by division.
          if (L == 1) {
            values[0] /= diagonalCopy[0];
            return;
          }
          // The LAPACK solver overwrites both diagonals with its factors, so each line must
          // restart from the copies; otherwise the second line would be solved with the first
          // line's factors.
          diagonal = diagonalCopy;
          offDiagonal = offDiagonalCopy;
          if (pde_detail::SolveSymmetricTridiagonal(L, &diagonal[0], &offDiagonal[0], values) !=
              0) {
            (axis == 2 ? std::cout : std::cerr) << kAxisFailure[axis] << std::flush;
            throw InternalException(
                "ImplicitLODScheme::ComputeChange: Failed to find the solution of system of "
                "linear equations");
          }
        },
        [u](size_t i, float v) { u[i] = v; });
  }
}

template <class IN, class OUT>
LODGaussianBlur<IN, OUT>::LODGaussianBlur(Image3d<IN>& input, Image3d<float>& output)
    : ImplicitLODScheme<IN, OUT>(input, output), sigma(1.2f) {
  this->solverFunction = nullptr;
  PDESolver<IN, OUT>::SetGlobalTimeStep(sigma * sigma / 2);
  this->SetSpacing(ComputeNormedSpacing(input));
}

template <class IN, class OUT>
void LODGaussianBlur<IN, OUT>::SetSigma(float s) {
  sigma = s;
  this->SetGlobalTimeStep(s * s / 2);
}

template <class IN, class OUT>
void LODGaussianBlur<IN, OUT>::PrepareDiagonals(int axis) {
  const size_t L = this->output.GetSize()[axis];
  const float h = this->spacing[axis];
  const float r = this->globalTimeStep / (h * h);
  const size_t off = L > 0 ? L - 1 : 0;
  this->offDiagonal.resize(off);
  this->offDiagonalCopy.resize(off);
  this->diagonal.resize(L);
  this->diagonalCopy.resize(L);
  this->offDiagonalCopy = -r;
  // Each row sums to 1, which keeps a constant line constant. With sigma 1.2 and h = 1, r is 0.72:
  // an inner row holds -0.72, 2.44, -0.72 and an end row 1.72, -0.72. With h = 2, r drops to 0.18
  // and the axis is smoothed over fewer voxels.
  this->diagonalCopy = 1 + 2 * r;
  if (L == 1) {
    this->diagonalCopy[0] = 1;
  } else if (L > 1) {
    this->diagonalCopy[0] -= r;
    this->diagonalCopy[L - 1] -= r;
  }
  this->diagonal = this->diagonalCopy;
  this->offDiagonal = this->offDiagonalCopy;
}

#define ORMO_INST_LOD_(IN, OUT)              \
  template class ImplicitLODScheme<IN, OUT>; \
  template class LODGaussianBlur<IN, OUT>;
ORMO_LOD_PAIRS(ORMO_INST_LOD_)
#undef ORMO_INST_LOD_

}  // namespace ormo
