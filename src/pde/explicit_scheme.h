#pragma once
// The explicit (forward Euler) scheme: an ExplicitSchemeFunction computes a per-voxel update of
// its image by walking every voxel once with a level-set stencil, and ExplicitScheme subtracts
// the update, scaled by the time step, from every output voxel.
//
// The walk computes the neighbour list once for the first inner voxel and shifts it from voxel
// to voxel; only the border band (the stencil's border width) gets mirrored lists from
// GetNeighbours. Images with one slice (or none) use the 2D stencil, others the 3D one. An image
// narrower than the stencil's border along a walked axis is refused with InternalException
// "ExplicitSchemeFunction::ComputeUpdateData: The image is smaller than the stencil's border.",
// a stencil listing fewer neighbours than the update reads with "ExplicitSchemeFunction::
// ComputeUpdateData: The stencil lists fewer neighbours than the update reads."; an image
// without voxels is not walked.
//
// Instances: ExplicitSchemeFunction<float> and ExplicitScheme<unsigned char, float>.
#include <cstddef>
#include <valarray>

#include "pde/ls_neighbourhood.h"
#include "pde/pde_solver.h"

namespace ormo {

template <class T>
class ExplicitSchemeFunction : public PDESolverFunction<T> {
 public:
  // update: one zero per voxel; stencils four (2D) and six (3D) neighbours; conductance 1.
  explicit ExplicitSchemeFunction(Image3d<T>& image);
  ~ExplicitSchemeFunction() override;
  ExplicitSchemeFunction(const ExplicitSchemeFunction&) = delete;
  ExplicitSchemeFunction& operator=(const ExplicitSchemeFunction&) = delete;

  // One walk over every voxel. Unless the time step is fixed it starts from the largest float
  // and ends as the smallest bound that UpdateTimeStep kept. While epsilon > 0 both stencils are
  // replaced by the eight- and eighteen-neighbour stencils first, at every walk.
  void ComputeUpdateData() override;
  // Writes update[index] from the neighbour list (in the stencil's order) and returns a bound on
  // the time step at the voxel; here nothing and 0.
  virtual float ComputeUpdate(size_t* neighbours, size_t index);
  // ComputeUpdate, keeping its bound as the time step when it is smaller.
  virtual void UpdateTimeStep(size_t* neighbours, size_t index, float);
  // Takes ownership of each stencil that is not null, deleting the one it replaces.
  virtual void SetNeighbourhood(LSNeighbourhood* stencil2D, LSNeighbourhood* stencil3D);

  float GetConductance() const { return conductance; }
  void SetConductance(float c) { conductance = c; }
  std::valarray<float>& GetUpdate() { return update; }
  const std::valarray<float>& GetUpdate() const { return update; }

 protected:
  std::valarray<float> update;
  float conductance;
  LSNeighbourhood* stencil2D;
  LSNeighbourhood* stencil3D;
  // How many list entries ComputeUpdate reads (the walk refuses a stencil with fewer) and
  // whether it writes update (which the walk then keeps at one entry per voxel). Set by the
  // derived constructors: data, not virtual operations, so the derived functions' own
  // operations keep the virtual slots they are built against.
  size_t requiredNeighbours;
  bool writesUpdate;
};

// solverFunction must be an ExplicitSchemeFunction on the output image; a scheme without one is
// refused by Execute, ComputeChange and ApplyChange with InternalException "ExplicitScheme: No
// solver function is set.".
template <class IN, class OUT>
class ExplicitScheme : public PDESolver<IN, OUT> {
 public:
  ExplicitScheme(Image3d<IN>& input, Image3d<OUT>& output) : PDESolver<IN, OUT>(input, output) {}

  void Execute() override;
  // The function's walk.
  void ComputeChange() override;
  // Prints "Time Step: <dt>" (flushed) to standard output, then output[i] -= dt * update[i].
  void ApplyChange() override;

 protected:
  ExplicitSchemeFunction<OUT>& Function();
};

extern template class ExplicitSchemeFunction<float>;
extern template class ExplicitScheme<unsigned char, float>;

}  // namespace ormo
