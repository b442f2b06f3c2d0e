/*
 * Turns a voxel index into the indices of its neighbours and filters them by what the grid holds
 * there. An index set's Compute adds a fixed table of steps to the index through Fill, with the
 * row and slice lengths read from the grid at that moment, and Indices hands out the filled
 * buffer. NHA_Neighbourhood looks up those indices to count or select, and writes a selection to a
 * second buffer of its own. Bounds are not tested, so callers must pass voxels that lie off the
 * grid's frame.
 */
#include "levelset/fls_neighbourhood.h"

#include <cstddef>

namespace ormo::fls {

namespace {

// One neighbour offset as steps along x, y and z.
struct Step {
  int x, y, z;
};

// A step along x moves by 1, along y by w and along z by s; out must have room for n entries. With
// w = 5 and s = 20, index 33 and step (-1, 1, 0) give 33 - 1 + 5 = 37.
void Fill(size_t* out, size_t index, size_t w, size_t s, const Step* steps, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    // Unsigned wrap-around adds the negative offsets exactly.
    out[k] = index + static_cast<size_t>(static_cast<ptrdiff_t>(steps[k].x)) +
             static_cast<size_t>(static_cast<ptrdiff_t>(steps[k].y)) * w +
             static_cast<size_t>(static_cast<ptrdiff_t>(steps[k].z)) * s;
  }
}

// The order matters: the first 4 entries are the direct steps in the slice, the first 6 add z, the
// first 18 add the edge diagonals and all 26 the corners, so four index sets use prefixes of this
// table. Moving an entry across one of these borders changes the smaller sets.
constexpr Step kSteps[26] = {
    {-1, 0, 0},  {1, 0, 0},   {0, -1, 0},  {0, 1, 0},  {0, 0, -1},  {0, 0, 1},   {-1, -1, 0},
    {1, -1, 0},  {-1, 1, 0},  {1, 1, 0},   {-1, 0, -1}, {1, 0, -1}, {0, -1, -1}, {0, 1, -1},
    {-1, 0, 1},  {1, 0, 1},   {0, -1, 1},  {0, 1, 1},  {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1},
    {1, 1, -1},  {-1, -1, 1}, {1, -1, 1},  {-1, 1, 1}, {1, 1, 1}};
// The 2D_8 set: the four direct steps, then the four diagonals of the slice.
constexpr Step kSteps2D8[8] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0}, {0, 1, 0},
                               {-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}, {1, 1, 0}};

}  // namespace

// count must match the number of steps the subclass's Compute writes, because the buffer is sized
// here once.
NeighbourIndices::NeighbourIndices(Grid<int>* grid, size_t count)
    : grid(grid), count_(count), indices_(count) {}

size_t const* NeighbourIndices::Indices(size_t index, size_t& count) {
  Compute(index);
  count = count_;
  return indices_.data();
}

NeighbourIndices2D_4::NeighbourIndices2D_4(Grid<int>* grid) : NeighbourIndices(grid, 4) {}
void NeighbourIndices2D_4::Compute(size_t index) {
  Fill(Buffer(), index, grid->sizeX, grid->sliceSize, kSteps, 4);
}

NeighbourIndices3D_6::NeighbourIndices3D_6(Grid<int>* grid) : NeighbourIndices(grid, 6) {}
void NeighbourIndices3D_6::Compute(size_t index) {
  Fill(Buffer(), index, grid->sizeX, grid->sliceSize, kSteps, 6);
}

NeighbourIndices2D_8::NeighbourIndices2D_8(Grid<int>* grid) : NeighbourIndices(grid, 8) {}
// A prefix of kSteps would not do: there the two z steps stand between the direct steps and the
// slice diagonals.
void NeighbourIndices2D_8::Compute(size_t index) {
  Fill(Buffer(), index, grid->sizeX, grid->sliceSize, kSteps2D8, 8);
}

NeighbourIndices3D_18::NeighbourIndices3D_18(Grid<int>* grid) : NeighbourIndices(grid, 18) {}
// Lets a subclass ask for a larger buffer; it must then override Compute, which fills 18 entries
// here.
NeighbourIndices3D_18::NeighbourIndices3D_18(Grid<int>* grid, size_t count)
    : NeighbourIndices(grid, count) {}
void NeighbourIndices3D_18::Compute(size_t index) {
  Fill(Buffer(), index, grid->sizeX, grid->sliceSize, kSteps, 18);
}

NeighbourIndices3D_26::NeighbourIndices3D_26(Grid<int>* grid) : NeighbourIndices3D_18(grid, 26) {}
void NeighbourIndices3D_26::Compute(size_t index) {
  Fill(Buffer(), index, grid->sizeX, grid->sliceSize, kSteps, 26);
}

// The initialiser of buffer reads the raw parameter indexSet, which must therefore not be null.
// Its Count is the upper limit of matches, so Select can store them without testing for room.
NHA_Neighbourhood::NHA_Neighbourhood(Grid<int>* grid, NeighbourIndices* indexSet,
                                     NHA_Predicate* insidePredicate,
                                     NHA_Predicate* outsidePredicate)
    : grid(grid),
      indexSet(indexSet),
      insidePredicate(insidePredicate),
      outsidePredicate(outsidePredicate),
      buffer(indexSet->Count()) {}

NHA_Neighbourhood::~NHA_Neighbourhood() {
  indexSet.reset();
  insidePredicate.reset();
  outsidePredicate.reset();
}

size_t NHA_Neighbourhood::CountPositive(size_t index) {
  size_t n = 0;
  const size_t* nb = indexSet->Indices(index, n);
  size_t positive = 0;
  for (size_t k = 0; k < n; ++k) positive += grid->values[nb[k]] > 0;
  return positive;
}

// Packs the matches at the front of buffer. Neighbours 11, 13, 7, 17 with values 1, 0, -1, 1 and a
// predicate that accepts positive values leave 11, 17 and count 2; entries past count are stale.
// CountPositive does not touch this buffer, so a selection survives it.
size_t const* NHA_Neighbourhood::Select(size_t index, NHA_Predicate* predicate, size_t& count) {
  size_t n = 0;
  const size_t* nb = indexSet->Indices(index, n);
  count = 0;
  for (size_t k = 0; k < n; ++k) {
    if ((*predicate)(&grid->values[nb[k]])) buffer[count++] = nb[k];
  }
  return buffer.data();
}

size_t const* NHA_Neighbourhood::OutsideNeighbours(size_t index, size_t& count) {
  return Select(index, outsidePredicate.get(), count);
}

size_t const* NHA_Neighbourhood::InsideNeighbours(size_t index, size_t& count) {
  return Select(index, insidePredicate.get(), count);
}

Lab_NHA_Neighbourhood::Lab_NHA_Neighbourhood(Grid<int>* grid, NeighbourIndices* indexSet,
                                             NHA_Predicate* insidePredicate,
                                             NHA_Predicate* outsidePredicate,
                                             std::valarray<unsigned short>* labels)
    : NHA_Neighbourhood(grid, indexSet, insidePredicate, outsidePredicate), labels(labels) {}

// Reads labels instead of grid values: a voxel of label 3 with neighbour labels 3, 3, 0 and 7
// gives 2.
size_t Lab_NHA_Neighbourhood::CountPositive(size_t index) {
  size_t n = 0;
  const size_t* nb = indexSet->Indices(index, n);
  const std::valarray<unsigned short>& l = *labels;
  size_t other = 0;
  for (size_t k = 0; k < n; ++k) other += l[nb[k]] != l[index];
  return other;
}

}  // namespace ormo::fls
