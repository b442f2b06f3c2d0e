/*
 * Runs four compass edge operators that differ only in their 3x3x3 prototype. A table of cell
 * codes says which prototype coefficient goes into each cell of the 42 masks. The expanded masks
 * become tap lists, which edge::ApplyCompassMasks evaluates together with one common divisor.
 */
#include "edges/compass3d.h"

#include <vector>

#include "edges/edge_kernel.h"
#include "edges/edge_masks.h"

namespace ormo {

namespace {

// 42 masks indexed [row][dz + 1][dy + 1][dx + 1].
struct CompassMaskSet3D {
  int mask[42][3][3][3];
};

// The prototype coefficient a cell code names.
int PrototypeCell(const edge::Prototype3D& prototype, int code) {
  // The tens digit of a code less one is the prototype slice, the units digit the kind of cell: 1
  // centre, 2 side, otherwise corner. Code 32 reads prototype[2][1][2]. One side and one corner
  // cell stand for all four of their kind, so each slice of a prototype must be symmetric.
  if (code == 0) return prototype[1][1][1];
  const int slice = code / 10 - 1, kind = code % 10;
  return kind == 1 ? prototype[slice][1][1] : kind == 2 ? prototype[slice][1][2]
                                                        : prototype[slice][2][2];
}

void ExpandCompassMask3D(const edge::Prototype3D& prototype, CompassMaskSet3D& kern) {
  for (int n = 0; n < 42; ++n)
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
          kern.mask[n][z][y][x] = PrototypeCell(prototype, edge::CompassCodeTable3D[n][z][y][x]);
}

template <class C>
void ApplyCompassMasks3D(const Image3d<C>& in, Image3d<C>& out, const CompassMaskSet3D& filt) {
  std::vector<edge::Mask> masks(42);
  for (int n = 0; n < 42; ++n)
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          edge::AddTap<C>(masks[n], dx, dy, dz, filt.mask[n][dz + 1][dy + 1][dx + 1]);
  // The divisor comes from mask 0 alone and applies to all masks, so each must have the same
  // positive sum; for Kirsch it is 9 * 17 = 153.
  edge::ApplyCompassMasks(in, out, masks, edge::PositiveSum(&filt.mask[0][0][0][0], 27), true);
}

// The operator of a prototype; the mask set is built once and serves every channel.
template <class T>
void RunCompass3D(const Image3d<T>& in, Image3d<T>& out, const edge::Prototype3D& prototype) {
  CompassMaskSet3D filt;
  ExpandCompassMask3D(prototype, filt);
  // filt is captured by reference and lives until this call returns.
  edge::RunEdgeOperator(in, out, [&filt](const auto& i, auto& o) { ApplyCompassMasks3D(i, o, filt); });
}

}  // namespace

template <class T>
void Prewitt3D(const Image3d<T>& in, Image3d<T>& out) {
  RunCompass3D(in, out, edge::PrewittPrototype3D);
}

template <class T>
void Kirsch3D(const Image3d<T>& in, Image3d<T>& out) {
  RunCompass3D(in, out, edge::KirschPrototype3D);
}

template <class T>
void Robinson3D(const Image3d<T>& in, Image3d<T>& out) {
  RunCompass3D(in, out, edge::RobinsonPrototype3D);
}

template <class T>
void CompassSobel3D(const Image3d<T>& in, Image3d<T>& out) {
  RunCompass3D(in, out, edge::CompassSobelPrototype3D);
}

#define ORMO_INST_COMPASS3D_(T)                                  \
  template void Prewitt3D<T>(const Image3d<T>&, Image3d<T>&);    \
  template void Kirsch3D<T>(const Image3d<T>&, Image3d<T>&);     \
  template void Robinson3D<T>(const Image3d<T>&, Image3d<T>&);   \
  template void CompassSobel3D<T>(const Image3d<T>&, Image3d<T>&);
// A new operator needs a line in the macro above to be instantiated for these types.
ORMO_EDGE_TYPES(ORMO_INST_COMPASS3D_)
#undef ORMO_INST_COMPASS3D_

}  // namespace ormo
