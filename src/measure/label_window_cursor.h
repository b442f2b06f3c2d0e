#pragma once
// A cursor over a label image that holds pointers to the 3x3x3 neighbourhood (3x3 in a one-slice
// image) of its current voxel, for the exposed-face surface of a component. Window entries, as
// offsets (dx, dy, dz): 0 the voxel itself, 1..8 the ring of its slice from (-1, 1) through
// (-1, 0), (-1, -1), (0, -1), (1, -1), (1, 0), (1, 1) to (0, 1); 9..17 the same in slice z-1 and
// 18..26 in slice z+1. A one-slice image uses entries 0..8. Entries outside the image are null.
// The cursor points into the image, which must outlive it. Instances: L = unsigned short, size_t
// and bool.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/neighbourhood.h"
#include "image3d.h"

namespace ormo {

template <class L>
class LabelWindowCursor {
 public:
  // Current voxel (x, y, z), which must lie inside the image (InternalException
  // "LabelWindowCursor: position outside the image." otherwise).
  LabelWindowCursor(const Image3d<L>& image, size_t x, size_t y, size_t z);
  // The cursor points into the image: a temporary would be gone before the first move.
  LabelWindowCursor(const Image3d<L>&&, size_t, size_t, size_t) = delete;

  // Makes (x, y, z), inside the image, the current voxel. A move forward within the run of
  // positions that keep the same entries outside the image shifts the pointers; any other move
  // builds the window again.
  void MoveTo(size_t x, size_t y, size_t z);

  // Whether entry lies outside the image or holds a value other than the current voxel's.
  bool Differs(int entry) const {
    const L* p = window[static_cast<size_t>(entry)];
    return p == nullptr || !(*p == centreValue);
  }

  // Exposed faces along x (entries 2, 6), y (4, 8) and z (9, 18).
  std::uint8_t CountFacesX() const;
  std::uint8_t CountFacesY() const;
  std::uint8_t CountFacesZ() const;
  // Concave edges and corners: a diagonal entry that differs while every entry sharing a face
  // with it in their 2x2 (2x2x2) block does not. A one-slice window has none outside its plane:
  // CountFacesZ, CountConcaveEdgesXZ, CountConcaveEdgesYZ and CountConcaveCorners give 0.
  std::uint8_t CountConcaveEdgesXY() const;
  std::uint8_t CountConcaveEdgesXZ() const;
  std::uint8_t CountConcaveEdgesYZ() const;
  std::uint8_t CountConcaveCorners() const;

 private:
  void Rebuild(size_t x, size_t y, size_t z);

  bool is3D;
  std::vector<const L*> window;
  Neighbourhood nbh;
  // Positions from the current one on that keep the window's pattern of null entries.
  size_t runLength;
  const Image3d<L>* labelImage;
  size_t centreIndex;
  L centreValue;
};

#define ORMO_LABEL_WINDOW_CURSOR_TYPES(M) M(unsigned short) M(size_t) M(bool)
#define ORMO_EXTERN_LABEL_WINDOW_CURSOR_(L) extern template class LabelWindowCursor<L>;
ORMO_LABEL_WINDOW_CURSOR_TYPES(ORMO_EXTERN_LABEL_WINDOW_CURSOR_)
#undef ORMO_EXTERN_LABEL_WINDOW_CURSOR_

}  // namespace ormo
