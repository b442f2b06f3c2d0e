#include "pde/ls_neighbourhood.h"

using ormo::Vector3d;

namespace {

// The neighbours of index along one axis, at coordinate c of an axis of n voxels whose voxels lie
// step apart, mirrored back into the axis.
struct AxisLine {
  size_t index, c, n, step;

  size_t Back() const { return c > 0 ? index - step : index; }
  size_t Forward() const { return c + 1 < n ? index + step : index; }
  size_t Back2() const {
    if (n < 2) return index;
    if (c >= 2) return index - 2 * step;
    return c == 1 ? index - step : index + step;
  }
  size_t Forward2() const {
    if (n < 2) return index;
    if (c + 3 <= n) return index + 2 * step;
    return c + 2 == n ? index + step : index - step;
  }
  bool HasBack() const { return c > 0; }
  bool HasForward() const { return c + 1 < n; }
};

// The x, y and z lines through index. The 2D stencils take y from the index itself, the 3D ones
// from the position within the slice.
struct Lines {
  AxisLine x, y, z;
};

// An image without voxels has no neighbours to name: every entry is the voxel itself.
Lines Degenerate(size_t index) { return {{index, 0, 1, 0}, {index, 0, 1, 0}, {index, 0, 1, 0}}; }

Lines Lines2D(size_t index, const Vector3d<size_t>& size) {
  const size_t X = size.x;
  if (X == 0) return Degenerate(index);
  return {{index, index % X, X, 1}, {index, index / X, size.y, X}, {index, 0, 1, 0}};
}

Lines Lines3D(size_t index, const Vector3d<size_t>& size) {
  const size_t X = size.x, P = size.x * size.y;
  if (P == 0) return Degenerate(index);
  return {{index, index % X, X, 1}, {index, (index % P) / X, size.y, X},
          {index, index / P, size.z, P}};
}

// The four diagonals of the plane (a, b): starting from the mirrored b entries, one step along a
// where the centre has that neighbour.
void Diagonals(size_t* out, const AxisLine& a, const AxisLine& b) {
  const size_t bBack = b.Back(), bForward = b.Forward();
  out[0] = a.HasBack() ? bBack - a.step : bBack;
  out[1] = a.HasForward() ? bBack + a.step : bBack;
  out[2] = a.HasBack() ? bForward - a.step : bForward;
  out[3] = a.HasForward() ? bForward + a.step : bForward;
}

void FirstOrder(size_t* out, const AxisLine& line) {
  out[0] = line.Back();
  out[1] = line.Forward();
}

void SecondOrder(size_t* out, const AxisLine& line) {
  out[0] = line.Back();
  out[1] = line.Forward();
  out[2] = line.Back2();
  out[3] = line.Forward2();
}

}  // namespace

void GetFourNeighbours(size_t* out, size_t index, Vector3d<size_t> const& size) {
  const Lines l = Lines2D(index, size);
  FirstOrder(out, l.x);
  FirstOrder(out + 2, l.y);
}

void GetSixNeighbours(size_t* out, size_t index, Vector3d<size_t> const& size) {
  const Lines l = Lines3D(index, size);
  FirstOrder(out, l.x);
  FirstOrder(out + 2, l.y);
  FirstOrder(out + 4, l.z);
}

void GetEightNeighbours(size_t* out, size_t index, Vector3d<size_t> const& size) {
  const Lines l = Lines2D(index, size);
  FirstOrder(out, l.x);
  FirstOrder(out + 2, l.y);
  Diagonals(out + 4, l.x, l.y);
}

void GetEighteenNeighbours(size_t* out, size_t index, Vector3d<size_t> const& size) {
  const Lines l = Lines3D(index, size);
  FirstOrder(out, l.x);
  FirstOrder(out + 2, l.y);
  FirstOrder(out + 4, l.z);
  Diagonals(out + 6, l.x, l.y);
  Diagonals(out + 10, l.x, l.z);
  Diagonals(out + 14, l.y, l.z);
}

void GetSecondOrder2DNeighbours(size_t* out, size_t index, Vector3d<size_t> const& size) {
  const Lines l = Lines2D(index, size);
  SecondOrder(out, l.x);
  SecondOrder(out + 4, l.y);
}

void GetSecondOrder3DNeighbours(size_t* out, size_t index, Vector3d<size_t> const& size) {
  const Lines l = Lines3D(index, size);
  SecondOrder(out, l.x);
  SecondOrder(out + 4, l.y);
  SecondOrder(out + 8, l.z);
}

void LSNeighbourhood::GetNeighbours(size_t*, size_t, Vector3d<size_t> const&) {}
void LSNeighbourhood::GetIndexIncrements(size_t*) {}
void LSNeighbourhood::GetBorderWidth(size_t*) {}

