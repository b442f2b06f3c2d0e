#pragma once
// Level-set stencils: the linear indices of a voxel's finite-difference neighbours, in a fixed
// order, for the explicit PDE schemes and fast marching.
//
// Border rule: a neighbour coordinate outside [0, n - 1] is reflected with the border voxel
// repeated (-1 -> 0, -2 -> 1, n -> n - 1, n + 1 -> n - 2), axis by axis, so a diagonal across a
// border is the neighbour along the other axis alone and at a corner the voxel itself. Along an
// axis of one voxel every entry of that axis is the voxel itself.
//
// The 2D stencils (four, eight, second order 2D) are meant for images of one slice; they test y
// on the linear index and ignore the z size. The 3D stencils test y within the slice and z on
// the index.
//
// A user that walks every voxel fills the list once for the first inner voxel (the border widths
// of GetBorderWidth along each axis) and then shifts centre and entries by the increments of
// GetIndexIncrements: the first from voxel to voxel along x, the second from the end of an inner
// row to the start of the next, the third (3D) from the end of an inner slice to the next one.
// The 3D increments come from the size the stencil was built for.
#include <cstddef>

#include "vector3d.h"

// x-1, x+1, y-1, y+1.
void GetFourNeighbours(size_t* out, size_t index, ormo::Vector3d<size_t> const& size);
// x-1, x+1, y-1, y+1, z-1, z+1.
void GetSixNeighbours(size_t* out, size_t index, ormo::Vector3d<size_t> const& size);
// The four, then (x-1, y-1), (x+1, y-1), (x-1, y+1), (x+1, y+1).
void GetEightNeighbours(size_t* out, size_t index, ormo::Vector3d<size_t> const& size);
// The six, then the four diagonals of the planes (x, y), (x, z) and (y, z), each in the order
// (a back, b back), (a forward, b back), (a back, b forward), (a forward, b forward).
void GetEighteenNeighbours(size_t* out, size_t index, ormo::Vector3d<size_t> const& size);
// x-1, x+1, x-2, x+2, y-1, y+1, y-2, y+2.
void GetSecondOrder2DNeighbours(size_t* out, size_t index, ormo::Vector3d<size_t> const& size);
// x-1, x+1, x-2, x+2, y-1, y+1, y-2, y+2, z-1, z+1, z-2, z+2.
void GetSecondOrder3DNeighbours(size_t* out, size_t index, ormo::Vector3d<size_t> const& size);

// The empty stencil: no neighbours, nothing written. Stencils own nothing and are deleted
// through this class.
class LSNeighbourhood {
 public:
  explicit LSNeighbourhood(ormo::Vector3d<size_t> size) : size(size) {}
  virtual ~LSNeighbourhood() = default;
  // Writes Size() neighbour indices of voxel index of an image of extent size (the argument,
  // not the stored size).
  virtual void GetNeighbours(size_t* out, size_t index, ormo::Vector3d<size_t> const& size);
  virtual size_t Size() { return 0; }
  // Two values for a 2D stencil, three for a 3D one.
  virtual void GetIndexIncrements(size_t* out);
  virtual void GetBorderWidth(size_t* out);

 protected:
  ormo::Vector3d<size_t> size;
};

// A stencil whose list comes from one of the free functions above: n entries, border width b on
// every axis, increments 1, 2b and, in 3D, 2b * size.x of the stored size.
template <void (*Get)(size_t*, size_t, ormo::Vector3d<size_t> const&), size_t n, size_t b,
          bool threeD>
class FixedLSNeighbourhood : public LSNeighbourhood {
 public:
  explicit FixedLSNeighbourhood(ormo::Vector3d<size_t> size)
      : LSNeighbourhood(size), sliceIncrement(2 * b * size.x) {}
  void GetNeighbours(size_t* out, size_t index, ormo::Vector3d<size_t> const& s) override {
    Get(out, index, s);
  }
  size_t Size() override { return n; }
  void GetIndexIncrements(size_t* out) override {
    out[0] = 1;
    out[1] = 2 * b;
    if (threeD) out[2] = sliceIncrement;
  }
  void GetBorderWidth(size_t* out) override {
    out[0] = out[1] = b;
    if (threeD) out[2] = b;
  }

 protected:
  size_t sliceIncrement;
};

class FourLSNeighbourhood : public FixedLSNeighbourhood<GetFourNeighbours, 4, 1, false> {
  using FixedLSNeighbourhood::FixedLSNeighbourhood;
};
class SixLSNeighbourhood : public FixedLSNeighbourhood<GetSixNeighbours, 6, 1, true> {
  using FixedLSNeighbourhood::FixedLSNeighbourhood;
};
class EightLSNeighbourhood : public FixedLSNeighbourhood<GetEightNeighbours, 8, 1, false> {
  using FixedLSNeighbourhood::FixedLSNeighbourhood;
};
class EighteenLSNeighbourhood : public FixedLSNeighbourhood<GetEighteenNeighbours, 18, 1, true> {
  using FixedLSNeighbourhood::FixedLSNeighbourhood;
};
class SecondOrder2DLSNeighbourhood : public FixedLSNeighbourhood<GetSecondOrder2DNeighbours, 8, 2, false> {
  using FixedLSNeighbourhood::FixedLSNeighbourhood;
};
class SecondOrder3DLSNeighbourhood : public FixedLSNeighbourhood<GetSecondOrder3DNeighbours, 12, 2, true> {
  using FixedLSNeighbourhood::FixedLSNeighbourhood;
};
