#pragma once
// Direct neighbours of a grid voxel by fixed index offsets (the grid's frame keeps every offset
// of an image voxel inside the arrays), and a neighbourhood that keeps the neighbours whose grid
// value satisfies a predicate. Both reuse one buffer: a result stays valid until the next call
// on the same object.
#include <cstddef>
#include <memory>
#include <valarray>
#include <vector>

#include "levelset/fls_grid.h"
#include "levelset/fls_result.h"

namespace ormo::fls {

class NeighbourIndices {
 public:
  NeighbourIndices(Grid<int>* grid, size_t count);
  virtual ~NeighbourIndices() = default;
  NeighbourIndices(const NeighbourIndices&) = delete;
  NeighbourIndices& operator=(const NeighbourIndices&) = delete;

  // Fills the buffer with index + offset for each offset of the set, in the set's order.
  virtual void Compute(size_t index) = 0;
  size_t const* Indices(size_t index, size_t& count);
  size_t Count() const { return count_; }

 protected:
  Grid<int>* grid;
  size_t* Buffer() { return indices_.data(); }

 private:
  size_t count_;
  std::vector<size_t> indices_;
};

// Offsets, with w = sizeX and s = sliceSize:
// 2D_4: -1, +1, -w, +w.
class NeighbourIndices2D_4 : public NeighbourIndices {
 public:
  explicit NeighbourIndices2D_4(Grid<int>* grid);
  void Compute(size_t index) override;
};
// 3D_6: those of 2D_4, then -s, +s.
class NeighbourIndices3D_6 : public NeighbourIndices {
 public:
  explicit NeighbourIndices3D_6(Grid<int>* grid);
  void Compute(size_t index) override;
};
// 2D_8: those of 2D_4, then -w-1, -w+1, +w-1, +w+1.
class NeighbourIndices2D_8 : public NeighbourIndices {
 public:
  explicit NeighbourIndices2D_8(Grid<int>* grid);
  void Compute(size_t index) override;
};
// 3D_18: those of 3D_6, then -w-1, -w+1, +w-1, +w+1, -s-1, -s+1, -s-w, -s+w, +s-1, +s+1, +s-w,
// +s+w.
class NeighbourIndices3D_18 : public NeighbourIndices {
 public:
  explicit NeighbourIndices3D_18(Grid<int>* grid);
  void Compute(size_t index) override;

 protected:
  NeighbourIndices3D_18(Grid<int>* grid, size_t count);
};
// 3D_26: those of 3D_18, then -s-w-1, -s-w+1, -s+w-1, -s+w+1, +s-w-1, +s-w+1, +s+w-1, +s+w+1.
class NeighbourIndices3D_26 : public NeighbourIndices3D_18 {
 public:
  explicit NeighbourIndices3D_26(Grid<int>* grid);
  void Compute(size_t index) override;
};

// Owns the index set and both predicates. The inside predicate selects the neighbours that join
// the front when a voxel moves outside, the outside predicate those that join it when a voxel
// moves inside.
class NHA_Neighbourhood {
 public:
  NHA_Neighbourhood(Grid<int>* grid, NeighbourIndices* indexSet, NHA_Predicate* insidePredicate,
                    NHA_Predicate* outsidePredicate);
  virtual ~NHA_Neighbourhood();
  NHA_Neighbourhood(const NHA_Neighbourhood&) = delete;
  NHA_Neighbourhood& operator=(const NHA_Neighbourhood&) = delete;

  // Neighbours whose value is above 0 (outside and 5 alike).
  virtual size_t CountPositive(size_t index);
  // The neighbours, in the set's order, for which predicate answers true.
  virtual size_t const* Select(size_t index, NHA_Predicate* predicate, size_t& count);
  size_t const* OutsideNeighbours(size_t index, size_t& count);
  size_t const* InsideNeighbours(size_t index, size_t& count);

 protected:
  Grid<int>* grid;
  std::unique_ptr<NeighbourIndices> indexSet;
  std::unique_ptr<NHA_Predicate> insidePredicate;
  std::unique_ptr<NHA_Predicate> outsidePredicate;
  std::vector<size_t> buffer;
};

// The neighbourhood of labelled objects: CountPositive counts the direct neighbours whose label
// differs from the voxel's (frame and out-of-domain voxels carry label 0). The label array is
// the grid's (not owned).
class Lab_NHA_Neighbourhood : public NHA_Neighbourhood {
 public:
  Lab_NHA_Neighbourhood(Grid<int>* grid, NeighbourIndices* indexSet, NHA_Predicate* insidePredicate,
                        NHA_Predicate* outsidePredicate, std::valarray<unsigned short>* labels);
  size_t CountPositive(size_t index) override;

 protected:
  std::valarray<unsigned short>* labels;
};

}  // namespace ormo::fls
