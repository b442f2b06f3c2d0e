/*
 * Counts the faces, concave edges and concave corners that one voxel of a label image exposes, by
 * comparing its neighbours with a cached copy of its own label. The constructor and MoveTo keep
 * the neighbour pointers, the centre's index and value and the remaining run length in step; the
 * counting methods only read them. Moving forward within a run shifts the pointers, which spares a
 * new window lookup.
 */
#include "measure/label_window_cursor.h"

#include "base/window.h"
#include "exceptions.h"

namespace ormo {

namespace {

// Offsets of the window entries: the slice itself (centre, then the ring from (-1, 1) round to
// (0, 1)), then the slice below, then the slice above.
const int kWindow[27][3] = {
    {0, 0, 0},   {-1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0},  {1, -1, 0},   {1, 0, 0},
    {1, 1, 0},   {0, 1, 0},  {0, 0, -1}, {-1, 1, -1}, {-1, 0, -1}, {-1, -1, -1}, {0, -1, -1},
    {1, -1, -1}, {1, 0, -1}, {1, 1, -1}, {0, 1, -1},  {0, 0, 1},   {-1, 1, 1},   {-1, 0, 1},
    {-1, -1, 1}, {0, -1, 1}, {1, -1, 1}, {1, 0, 1},   {1, 1, 1},   {0, 1, 1}};

// Diagonal entries with the entries that share a face with them in their 2x2 (2x2x2) block.
const int kEdgesXY[4][3] = {{1, 2, 8}, {3, 2, 4}, {5, 4, 6}, {7, 6, 8}};
const int kEdgesXZ[4][3] = {{11, 2, 9}, {15, 6, 9}, {20, 2, 18}, {24, 6, 18}};
const int kEdgesYZ[4][3] = {{13, 4, 9}, {17, 8, 9}, {22, 4, 18}, {26, 8, 18}};
const int kCorners[8][4] = {{10, 1, 17, 11}, {12, 3, 11, 13}, {14, 5, 13, 15}, {16, 7, 15, 17},
                            {19, 1, 26, 20}, {21, 3, 20, 22}, {23, 5, 22, 24}, {25, 7, 24, 26}};

// The first entry of a set is the diagonal, the rest its face neighbours. For {1, 2, 8} the result
// grows by 1 when 1 differs and both 2 and 8 match. A null entry counts as differing, so a null 2
// or 8 rules the edge out.
template <class Cursor, size_t M, size_t N>
std::uint8_t CountConcave(const Cursor& c, const int (&sets)[M][N]) {
  std::uint8_t n = 0;
  for (size_t k = 0; k < M; ++k) {
    bool concave = c.Differs(sets[k][0]);
    for (size_t j = 1; j < N && concave; ++j) concave = !c.Differs(sets[k][j]);
    n = static_cast<std::uint8_t>(n + (concave ? 1 : 0));
  }
  return n;
}

}  // namespace

// is3D is declared first, so it is set before window and nbh take their size from it. One slice
// uses only the first 9 rows of kWindow, so the voxel's own slice must stay first in the table.
template <class L>
LabelWindowCursor<L>::LabelWindowCursor(const Image3d<L>& image, size_t x, size_t y, size_t z)
    : is3D(image.GetSizeZ() > 1),
      window(is3D ? 27 : 9),
      nbh(&kWindow[0][0], is3D ? 27 : 9),
      runLength(0),
      labelImage(&image),
      centreIndex(0),
      centreValue() {
  // Has to precede Rebuild, because the centre entry is dereferenced below.
  if (x >= image.GetSizeX() || y >= image.GetSizeY() || z >= image.GetSizeZ())
    throw InternalException("LabelWindowCursor: position outside the image.");
  Rebuild(x, y, z);
  centreIndex = image.GetIndex(x, y, z);
  centreValue = *window[0];
}

template <class L>
void LabelWindowCursor<L>::Rebuild(size_t x, size_t y, size_t z) {
  runLength = GetFullWindow(*labelImage, x, y, z, nbh, window);
}

template <class L>
void LabelWindowCursor<L>::MoveTo(size_t x, size_t y, size_t z) {
  const size_t index = labelImage->GetIndex(x, y, z);
  if (index == centreIndex) return;
  // runLength includes the current position: with runLength 5, d = 4 is the longest shift and
  // leaves 1. Null entries stay null throughout the run.
  if (index > centreIndex && index - centreIndex < runLength) {
    const size_t d = index - centreIndex;
    for (const L*& p : window)
      if (p != nullptr) p += d;
    runLength -= d;
  } else {
    Rebuild(x, y, z);
  }
  centreIndex = index;
  // Differs compares against this copy, so it is read again once the pointers have moved.
  centreValue = *window[0];
}

template <class L>
std::uint8_t LabelWindowCursor<L>::CountFacesX() const {
  return static_cast<std::uint8_t>(Differs(2) + Differs(6));
}
template <class L>
std::uint8_t LabelWindowCursor<L>::CountFacesY() const {
  return static_cast<std::uint8_t>(Differs(4) + Differs(8));
}
template <class L>
std::uint8_t LabelWindowCursor<L>::CountFacesZ() const {
  // Entries 9 and above exist only in a volume; without the test a 9-entry window would be indexed
  // past its end.
  return is3D ? static_cast<std::uint8_t>(Differs(9) + Differs(18)) : 0;
}
template <class L>
std::uint8_t LabelWindowCursor<L>::CountConcaveEdgesXY() const {
  return CountConcave(*this, kEdgesXY);
}
template <class L>
std::uint8_t LabelWindowCursor<L>::CountConcaveEdgesXZ() const {
  return is3D ? CountConcave(*this, kEdgesXZ) : 0;
}
template <class L>
std::uint8_t LabelWindowCursor<L>::CountConcaveEdgesYZ() const {
  return is3D ? CountConcave(*this, kEdgesYZ) : 0;
}
template <class L>
std::uint8_t LabelWindowCursor<L>::CountConcaveCorners() const {
  return is3D ? CountConcave(*this, kCorners) : 0;
}

#define ORMO_INST_LABEL_WINDOW_CURSOR_(L) template class LabelWindowCursor<L>;
ORMO_LABEL_WINDOW_CURSOR_TYPES(ORMO_INST_LABEL_WINDOW_CURSOR_)
#undef ORMO_INST_LABEL_WINDOW_CURSOR_

}  // namespace ormo
