#include "morphology/dilation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "exceptions.h"

namespace ormo {

namespace {

template <class T>
T NeutralOf(maximum<T>) {
  return std::numeric_limits<T>::lowest();
}
template <class T>
T NeutralOf(minimum<T>) {
  return std::numeric_limits<T>::max();
}

// Row by row: every output row starts at the neutral element and is combined, for each offset
// whose source row lies inside the image, with the shifted source row over the part of the row
// where the shift stays inside. Leaving out-of-image neighbours out this way is the same as
// letting them contribute the neutral element, and the inner loop is a plain elementwise op that
// the compiler vectorises. in and out must not overlap.
template <class T, class Op>
void ReduceRows(const T* in, T* out, const Vector3d<size_t>& size,
                const std::vector<Vector3d<int>>& offsets, Op op) {
  const T neutral = NeutralOf(op);
  const std::int64_t sx = static_cast<std::int64_t>(size.x);
  const std::int64_t sy = static_cast<std::int64_t>(size.y);
  const std::int64_t sz = static_cast<std::int64_t>(size.z);
  for (std::int64_t z = 0; z < sz; ++z) {
    for (std::int64_t y = 0; y < sy; ++y) {
      T* __restrict acc = out + (z * sy + y) * sx;
      std::fill(acc, acc + sx, neutral);
      for (const Vector3d<int>& o : offsets) {
        const std::int64_t yy = y + o.y, zz = z + o.z;
        if (yy < 0 || yy >= sy || zz < 0 || zz >= sz) continue;
        const std::int64_t lo = std::max<std::int64_t>(0, -std::int64_t(o.x));
        const std::int64_t hi = std::min<std::int64_t>(sx, sx - o.x);
        if (lo >= hi) continue;
        const T* __restrict src = in + (zz * sy + yy) * sx + lo + o.x;
        T* __restrict dst = acc + lo;
        const std::int64_t n = hi - lo;
        for (std::int64_t i = 0; i < n; ++i) dst[i] = op(dst[i], src[i]);
      }
    }
  }
}

// Radii (rx, ry, rz) when nb holds every offset of that box exactly once, and nothing else.
bool IsBox(const Neighbourhood& nb, Vector3d<int>& radius) {
  if (nb.size() == 0) return false;
  // Boxes that large are not worth the separable passes (and would overflow the count).
  constexpr int kReach = 1 << 16;
  int r[3] = {0, 0, 0};
  for (const Vector3d<int>& o : nb.offset) {
    if (o.x <= -kReach || o.x >= kReach || o.y <= -kReach || o.y >= kReach || o.z <= -kReach ||
        o.z >= kReach)
      return false;
    r[0] = std::max(r[0], std::abs(o.x));
    r[1] = std::max(r[1], std::abs(o.y));
    r[2] = std::max(r[2], std::abs(o.z));
  }
  const std::uint64_t cells = std::uint64_t(2 * r[0] + 1) * (2 * r[1] + 1) * (2 * r[2] + 1);
  if (cells != nb.size()) return false;
  std::vector<bool> seen(cells, false);
  for (const Vector3d<int>& o : nb.offset) {
    const std::uint64_t k =
        (std::uint64_t(o.z + r[2]) * (2 * r[1] + 1) + (o.y + r[1])) * (2 * r[0] + 1) + (o.x + r[0]);
    if (seen[k]) return false;
    seen[k] = true;
  }
  radius = Vector3d<int>(r[0], r[1], r[2]);
  return true;
}

std::vector<Vector3d<int>> Line(int radius, int axis) {
  std::vector<Vector3d<int>> line;
  for (int d = -radius; d <= radius; ++d)
    line.push_back(Vector3d<int>(axis == 0 ? d : 0, axis == 1 ? d : 0, axis == 2 ? d : 0));
  return line;
}

// in and out are different images; out already has in's properties.
template <class T, class Op>
void Reduce(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, Op op) {
  if (in.GetImageSize() == 0) return;
  Vector3d<int> r;
  // Max and min are separable and the box clipped to the image is a product of clipped
  // intervals, so three 1D passes give exactly the windowed result at a fraction of the cost.
  if (IsBox(nb, r) && (2 * r.x + 1) + (2 * r.y + 1) + (2 * r.z + 1) < static_cast<int>(nb.size())) {
    Image3d<T> tmp;
    tmp.MakeRoom(in.GetSize());
    ReduceRows(in.GetFirstVoxelAddr(), out.GetFirstVoxelAddr(), in.GetSize(), Line(r.x, 0), op);
    ReduceRows(out.GetFirstVoxelAddr(), tmp.GetFirstVoxelAddr(), in.GetSize(), Line(r.y, 1), op);
    ReduceRows(tmp.GetFirstVoxelAddr(), out.GetFirstVoxelAddr(), in.GetSize(), Line(r.z, 2), op);
    return;
  }
  ReduceRows(in.GetFirstVoxelAddr(), out.GetFirstVoxelAddr(), in.GetSize(), nb.offset, op);
}

template <class T, bool Dilate>
void Iterate(const Image3d<T>& in, Image3d<T>& out, int radius, const char* negative) {
  if (radius < 0 && radius % 2 != 0) throw InternalException(negative);
  Image3d<T> tmp;
  tmp = in;
  for (int s = 0; s < radius; ++s) {
    if (s % 2 == 0) {
      if (Dilate) Dilation(tmp, out, nb3D_o6); else Erosion(tmp, out, nb3D_o6);
    } else {
      if (Dilate) Dilation(out, tmp, nb3D_o26); else Erosion(out, tmp, nb3D_o26);
    }
  }
  if (radius % 2 == 0) out = tmp;
}

}  // namespace

template <class T, class Op>
void ReduceWindow(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, Op op) {
  if (&in == &out) {
    Image3d<T> copy;
    copy = in;
    Reduce(copy, out, nb, op);
    return;
  }
  out.CopyImageProperties(in);
  Reduce(in, out, nb, op);
}

template <class T>
void Dilation(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  ReduceWindow(in, out, nb, maximum<T>());
}

template <class T>
void Erosion(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  ReduceWindow(in, out, nb, minimum<T>());
}

template <class T>
void DilationO(const Image3d<T>& in, Image3d<T>& out, int radius) {
  Iterate<T, true>(in, out, radius, "DilationO: Negative radius.");
}

template <class T>
void ErosionO(const Image3d<T>& in, Image3d<T>& out, int radius) {
  Iterate<T, false>(in, out, radius, "ErosionO: Negative radius.");
}

#define ORMO_INST_MORPHOLOGY_OPERATOR_(T) \
  template struct maximum<T>;             \
  template struct minimum<T>;
ORMO_MORPHOLOGY_OPERATOR_TYPES(ORMO_INST_MORPHOLOGY_OPERATOR_)
#define ORMO_INST_MORPHOLOGY_PREDICATE_(T) \
  template class greater_than<T>;          \
  template class less_than<T>;
ORMO_MORPHOLOGY_PREDICATE_TYPES(ORMO_INST_MORPHOLOGY_PREDICATE_)

#define ORMO_INST_FLAT_MORPHOLOGY_(T)                                                          \
  template void ReduceWindow(const Image3d<T>&, Image3d<T>&, const Neighbourhood&, maximum<T>); \
  template void ReduceWindow(const Image3d<T>&, Image3d<T>&, const Neighbourhood&, minimum<T>); \
  template void Dilation(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);                 \
  template void Erosion(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);
ORMO_FLAT_MORPHOLOGY_TYPES(ORMO_INST_FLAT_MORPHOLOGY_)
#define ORMO_INST_ITERATED_MORPHOLOGY_(T)                         \
  template void DilationO(const Image3d<T>&, Image3d<T>&, int); \
  template void ErosionO(const Image3d<T>&, Image3d<T>&, int);
ORMO_ITERATED_MORPHOLOGY_TYPES(ORMO_INST_ITERATED_MORPHOLOGY_)

}  // namespace ormo
