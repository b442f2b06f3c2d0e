/*
 * Provides the iteration loop that derived PDE schemes fill in, together with the set-up of the
 * output image they evolve. The constructor sizes and fills the output, and Execute then shifts it
 * by the iso value and repeats the virtual steps until Convergence. Time step and spacing are held
 * by the solver and forwarded to the update object if one is attached, so an object attached later
 * does not receive values set earlier.
 */
#include "pde/pde_solver.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <type_traits>

#include "conversions.h"

namespace ormo {

namespace {

Vector3d<float> SpacingOf(const Resolution& res) {
  Vector3d<float> s(1.0f);
  s /= res.GetRes();
  return s;
}

}  // namespace

template <class T>
PDESolverFunction<T>::PDESolverFunction(Image3d<T>& image)
    : globalTimeStep(0),
      image(image),
      data(&image.GetVoxelData()),
      spacing(SpacingOf(image.GetResolution())),
      dimension(image.GetSizeZ() == 1 ? 2 : 3),
      timeStepFixed(false),
      epsilon(0) {
  SetEpsilon(0);
}

template <class IN, class OUT>
PDESolver<IN, OUT>::PDESolver(Image3d<IN>& input, Image3d<OUT>& output)
    : solverFunction(nullptr),
      input(input),
      output(output),
      elapsedIterations(0),
      maximumIterations(0),
      inputIsoValue(0),
      spacing(1.0f),
      dimension(3),
      globalTimeStep(0) {
  output.MakeRoom(input.GetSize());
  dimension = output.GetSizeZ() == 1 ? 2 : 3;
  // Taken from the input, because the output's resolution is not set until CopyInputToOutput runs
  // below.
  spacing = SpacingOf(input.GetResolution());
  maximumIterations = static_cast<size_t>(-1);
  CopyInputToOutput();
}

template <class IN, class OUT>
PDESolver<IN, OUT>::~PDESolver() {
  // The update object must come from new and belong to this solver alone; a null pointer is fine
  // here.
  delete solverFunction;
}

template <class IN, class OUT>
void PDESolver<IN, OUT>::CopyInputToOutput() {
  // The branches are chosen at compile time, so the double instance needs no grey conversion for
  // its types.
  if constexpr (std::is_same_v<OUT, double>) {
    throw InternalException(
        "PDESolver::InitializeOutput: Unsupported combination of Input and Output Voxel types!");
  } else if constexpr (std::is_same_v<IN, float>) {
    if (static_cast<const void*>(&input) == static_cast<const void*>(&output)) return;
    std::copy(input.begin(), input.end(), output.begin());
    output.SetOffset(input.GetOffset());
    output.SetResolution(input.GetResolution());
  } else {
    GrayToFloat(input, output);
    std::cout << "Copying Gray8 input to float output\n";
  }
}

template <class IN, class OUT>
bool PDESolver<IN, OUT>::Convergence() {
  return elapsedIterations >= maximumIterations;
}

// The iteration count carries over: with a limit of 1, a second Execute runs no iteration unless
// ZeroElapsedIteration is called first, yet it still subtracts the iso value again.
template <class IN, class OUT>
void PDESolver<IN, OUT>::Execute() {
  InitializeOutput();
  Initialize();
  while (!Convergence()) {
    std::cout << "Iteration No. " << elapsedIterations << std::endl;
    InitializeIteration();
    ComputeChange();
    ApplyChange();
    ++elapsedIterations;
  }
}

template <class IN, class OUT>
void PDESolver<IN, OUT>::SetGlobalTimeStep(OUT step) {
  globalTimeStep = step;
  if (solverFunction) solverFunction->SetGlobalTimeStep(step);
}

template <class IN, class OUT>
OUT PDESolver<IN, OUT>::GetGlobalTimeStep() const {
  return solverFunction ? solverFunction->GetGlobalTimeStep() : globalTimeStep;
}

template <class IN, class OUT>
void PDESolver<IN, OUT>::InitializeOutput() {
  if (inputIsoValue == 0) return;
  for (OUT& v : output) v -= inputIsoValue;
}

template <class IN, class OUT>
void PDESolver<IN, OUT>::GetSpacing(float* x, float* y, float* z) const {
  *x = spacing.x;
  *y = spacing.y;
  *z = spacing.z;
}

template <class IN, class OUT>
void PDESolver<IN, OUT>::SetSpacing(float x, float y, float z) {
  SetSpacing(Vector3d<float>(x, y, z));
}

template <class IN, class OUT>
void PDESolver<IN, OUT>::SetSpacing(Vector3d<float> s) {
  spacing = s;
  if (solverFunction) solverFunction->SetSpacing(GetSpacing());
}

template <class IN, class OUT>
bool PDESolver<IN, OUT>::EstimateDistanceInOnePoint(size_t index, size_t* neighbours, float* out) {
  const OUT* phi = output.begin();
  const float u = static_cast<float>(phi[index]);
  const size_t count = 2 * dimension;
  bool crossing = false;
  for (size_t k = 0; k < count && !crossing; ++k)
    crossing = u * static_cast<float>(phi[neighbours[k]]) <= 0;
  if (!crossing) return false;
  const float h[3] = {spacing.x, spacing.y, spacing.z};
  float sum = 0;
  for (size_t i = 0; i < dimension; ++i) {
    const float a = static_cast<float>(phi[neighbours[2 * i]]);
    const float b = static_cast<float>(phi[neighbours[2 * i + 1]]);
    float d;
    // When the two neighbours do not lie on opposite sides of zero, the steeper one-sided
    // difference is taken, the backward one on a tie. Otherwise the difference towards the
    // neighbour whose sign differs from u is used, since the zero crossing lies on that side.
    if (a * b >= 0) {
      const float f = (b - u) / h[i], g = (u - a) / h[i];
      d = std::fabs(f) > std::fabs(g) ? f : g;
    } else if (b * u < 0) {
      d = (b - u) / h[i];
    } else {
      d = (u - a) / h[i];
    }
    out[i] = d;
    sum += d * d;
  }
  // Example in 2D with spacing 1: u = 1, x neighbours 2 and -1, y neighbours both 1. The x
  // difference is -2 and the y difference 0, so out is about (-0.5, 0), and the crossing lies half
  // a voxel away. The small constant keeps the division defined when all differences are 0.
  for (size_t i = 0; i < dimension; ++i) out[i] = out[i] * u / (sum + 1e-6f);
  return true;
}

template class PDESolverFunction<float>;
template class PDESolverFunction<double>;
#define ORMO_INST_PDE_SOLVER_(IN, OUT) template class PDESolver<IN, OUT>;
ORMO_PDE_SOLVER_PAIRS(ORMO_INST_PDE_SOLVER_)
#undef ORMO_INST_PDE_SOLVER_

}  // namespace ormo
