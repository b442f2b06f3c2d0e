#pragma once
// The frame of the PDE filters and segmentations: a solver evolves its output image from its
// input by the loop of Execute, whose steps the derived schemes supply, and may own a per-voxel
// update object (PDESolverFunction) that it deletes.
//
// Instances: PDESolver for (unsigned char, float), (unsigned short, float), (float, float) and
// (double, double); the last cannot be constructed (its constructor throws). PDESolverFunction
// for float and double.
#include <cstddef>
#include <valarray>

#include "image3d.h"

namespace ormo {

// Base of the per-voxel update objects of the explicit scheme: the image it updates (its
// voxels indexed linearly), the spacing, the dimensionality (2 for one slice, else 3), a time
// step and a regularisation epsilon.
template <class T>
class PDESolverFunction {
 public:
  // spacing = (1, 1, 1) / image's resolution; time step 0 and not fixed; epsilon 0.
  explicit PDESolverFunction(Image3d<T>& image);

  virtual void ComputeUpdateData() {}
  virtual void SetSpacing(Vector3d<float> s) { spacing = s; }
  virtual void SetSpacing(float x, float y, float z) { spacing = Vector3d<float>(x, y, z); }
  // Declared after the three operations above, which thus hold the first virtual slots, the
  // layout the update objects derived from this class are built against.
  virtual ~PDESolverFunction() = default;

  // Stores the step and marks it as given, so the explicit scheme does not estimate it.
  void SetGlobalTimeStep(T step) {
    globalTimeStep = step;
    timeStepFixed = true;
  }
  T GetGlobalTimeStep() const { return globalTimeStep; }
  void SetEpsilon(T e) { epsilon = e; }
  T GetEpsilon() const { return epsilon; }
  Vector3d<float> GetSpacing() const { return spacing; }

 protected:
  T globalTimeStep;
  Image3d<T>& image;
  std::valarray<T>* data;
  Vector3d<float> spacing;
  size_t dimension;
  bool timeStepFixed;
  T epsilon;
};

// The solver frame. The images are the caller's and must outlive the solver; the input is never
// changed by the frame. Not copyable: a solver owns its update object.
template <class IN, class OUT>
class PDESolver {
 public:
  // Sizes the output like the input and fills it: grey inputs are converted to float (the
  // output takes the input's resolution, offset and description) and "Copying Gray8 input to
  // float output" is printed; a float input is copied with its offset and resolution (the
  // output keeps its description), nothing when input and output are one image. The (double,
  // double) instance throws InternalException "PDESolver::InitializeOutput: Unsupported
  // combination of Input and Output Voxel types!" after sizing the output. spacing =
  // (1, 1, 1) / input's resolution ((0.1, 0.1, 0.1) when undefined); dimension 2 for an output
  // of one slice, else 3; no iteration limit; iso value 0; time step 0.
  PDESolver(Image3d<IN>& input, Image3d<OUT>& output);
  PDESolver(const PDESolver&) = delete;
  PDESolver& operator=(const PDESolver&) = delete;

  // True once the elapsed iterations reach the limit.
  virtual bool Convergence();
  virtual void Initialize() {}
  virtual void InitializeIteration() {}
  virtual void ComputeChange() {}
  virtual void ApplyChange() {}
  // InitializeOutput, Initialize, then until Convergence: print "Iteration No. <n>" (flushed) to
  // standard output, InitializeIteration, ComputeChange, ApplyChange, count the iteration. The
  // count is not reset between runs. With the frame's test and no limit set the loop runs
  // 2^64 - 1 times: set a limit.
  virtual void Execute();
  virtual void ZeroElapsedIteration() { elapsedIterations = 0; }
  // Stores the step and passes it to the update object when there is one.
  virtual void SetGlobalTimeStep(OUT step);
  // Declared after the loop's operations, which thus hold the first eight virtual slots, the
  // layout the schemes derived from this class are built against.
  virtual ~PDESolver();

  // Subtracts the iso value from every output voxel unless it is exactly 0 (NaN counts as not
  // 0). Runs at the start of every Execute.
  void InitializeOutput();

  // At a voxel of the level-set function held by the output, with the 2 * dimension neighbour
  // indices in the order x-1, x+1, y-1, y+1 (z-1, z+1), clamped at the border: when some
  // neighbour value has the other sign (or is 0 where the product is), writes into out
  // (dimension values) u * grad / (|grad|^2 + 1e-6) from one-sided differences and returns true;
  // otherwise returns false and leaves out alone.
  bool EstimateDistanceInOnePoint(size_t index, size_t* neighbours, float* out);

  // The update object's step when there is one, else the frame's.
  OUT GetGlobalTimeStep() const;
  OUT GetInputIsoValue() const { return inputIsoValue; }
  void SetInputIsoValue(OUT v) { inputIsoValue = v; }
  size_t GetMaximumNumberOfIterations() const { return maximumIterations; }
  void SetMaximumNumberOfIterations(size_t n) { maximumIterations = n; }
  size_t GetNumberOfElapsedIterations() const { return elapsedIterations; }
  Vector3d<float> GetSpacing() const { return spacing; }
  void GetSpacing(float* x, float* y, float* z) const;
  // Store the spacing and pass it to the update object when there is one.
  void SetSpacing(float x, float y, float z);
  void SetSpacing(Vector3d<float> s);

 protected:
  PDESolverFunction<OUT>* solverFunction;
  Image3d<IN>& input;
  Image3d<OUT>& output;
  size_t elapsedIterations;
  size_t maximumIterations;
  OUT inputIsoValue;
  Vector3d<float> spacing;
  size_t dimension;
  OUT globalTimeStep;

 private:
  void CopyInputToOutput();
};

#define ORMO_PDE_SOLVER_PAIRS(M) \
  M(unsigned char, float) M(unsigned short, float) M(float, float) M(double, double)

extern template class PDESolverFunction<float>;
extern template class PDESolverFunction<double>;
#define ORMO_EXTERN_PDE_SOLVER_(IN, OUT) extern template class PDESolver<IN, OUT>;
ORMO_PDE_SOLVER_PAIRS(ORMO_EXTERN_PDE_SOLVER_)
#undef ORMO_EXTERN_PDE_SOLVER_

}  // namespace ormo
