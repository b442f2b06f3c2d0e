#pragma once
// Routine<int>: the client's handle on a level-set segmentation. A builder returns it
// uninitialised; the client calls Initialize once, then Iterate or IterateUntilConvergence with
// a step budget, reads the result with Labels, Mask or ImplicitFunction, and deletes it, which
// frees every component the builder created.
#include <cstddef>
#include <memory>

#include "levelset/fls_grid.h"
#include "levelset/fls_result.h"

namespace ormo::fls {

template <class T>
class Routine;

template <>
class Routine<int> {
 public:
  // Takes ownership of the grid and the result creator.
  Routine(Grid<int> const* grid, ResultCreator const* resultCreator);
  virtual ~Routine();
  // A copy would share the grid and the result creator, which both would delete.
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;

  virtual void Initialize() = 0;
  virtual size_t PendingCount() const = 0;
  virtual bool HasNext() const = 0;
  virtual void Step() = 0;
  virtual bool Converged() const;
  // Four lines on standard output: a rule of 53 '=', the iteration count, whether a next step
  // is pending and whether the routine has converged.
  virtual void Info() const;

  // At most n steps while HasNext; IterateUntilConvergence also stops once Converged holds.
  // iterations counts performed steps only (a step that throws is not counted).
  void Iterate(size_t n);
  void IterateUntilConvergence(size_t n);

  // The framed grid's values, x fastest, frame included; changes with every Step.
  int const* ImplicitFunction() const;
  // One label per image voxel (the unframed size): all writes every voxel, otherwise the voxels
  // outside the domain keep what the caller put there.
  void Labels(unsigned short* out, bool all) const;
  // One flag per image voxel, true where the value belongs to type; domainOnly leaves the
  // voxels outside the domain as the caller filled them.
  void Mask(bool* out, ResultCreator::ResType type, bool domainOnly) const;

  size_t iterations;

 protected:
  std::unique_ptr<Grid<int> const> grid;
  std::unique_ptr<ResultCreator const> resultCreator;
};

}  // namespace ormo::fls
