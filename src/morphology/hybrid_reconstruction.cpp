/*
 * Computes greyscale reconstruction by growing a marker under a mask, with a single routine
 * serving both directions: the Dilate flag picks at compile time which operations act as Up, Down
 * and Before. The public functions go through Run, which checks sizes, secures the mask and copies
 * the marker into out before Hybrid works on out in place. Hybrid's two scans carry values along
 * long paths cheaply, and its queue finishes the paths that turn against the scan direction. The
 * two scans must run in this order, because the second one decides what is queued from values the
 * first has already clamped.
 */
#include "morphology/hybrid_reconstruction.h"

#include <cstddef>
#include <cstdint>
#include <deque>

#include "morphology/morphology_util.h"

namespace ormo {

using morphology_detail::CheckSameSize;
using morphology_detail::ForEachFaceNeighbour;
using morphology_detail::Unaliased;

namespace {

// Dilation with Up = maximum, Down = minimum, and Before(a, b) = a < b; the erosion is the dual
// with the roles swapped (Before(a, b) = b < a).
template <class T, bool Dilate>
struct Order {
  static T Up(T a, T b) { return Dilate ? maximum<T>()(a, b) : minimum<T>()(a, b); }
  static T Down(T a, T b) { return Dilate ? minimum<T>()(a, b) : maximum<T>()(a, b); }
  static bool Before(T a, T b) { return Dilate ? a < b : b < a; }
};

template <class T, bool Dilate>
void Hybrid(const Image3d<T>& mask, Image3d<T>& out) {
  using O = Order<T, Dilate>;
  // Signed sizes let the backward loops end at -1; with unsigned counters the test z >= 0 would
  // always hold.
  const std::int64_t sx = std::int64_t(out.GetSizeX()), sy = std::int64_t(out.GetSizeY()),
                     sz = std::int64_t(out.GetSizeZ());
  const std::int64_t row = sx, plane = sx * sy;
  const T* I = mask.GetFirstVoxelAddr();
  T* J = out.GetFirstVoxelAddr();
  // Raster scan over the causal neighbours z - 1, y - 1, x - 1.
  std::int64_t p = 0;
  for (std::int64_t z = 0; z < sz; ++z)
    for (std::int64_t y = 0; y < sy; ++y)
      for (std::int64_t x = 0; x < sx; ++x, ++p) {
        const T jp = J[p];
        T n = jp;
        if (z > 0) n = O::Up(n, O::Up(jp, J[p - plane]));
        if (y > 0) n = O::Up(n, O::Up(jp, J[p - row]));
        if (x > 0) n = O::Up(n, O::Up(jp, J[p - 1]));
        // For the dilation, marker 0 5 0 0 under mask 3 4 7 2 becomes 0 4 4 2 here: 5 is cut to 4,
        // and that 4 travels right until the mask cuts it to 2. The backward scan then lifts the
        // first voxel to 3.
        J[p] = O::Down(n, I[p]);
      }
  // Anti-raster scan over z + 1, y + 1, x + 1; queue p where it can still raise a neighbour.
  std::deque<size_t> fifo;
  p = plane * sz - 1;
  for (std::int64_t z = sz - 1; z >= 0; --z)
    for (std::int64_t y = sy - 1; y >= 0; --y)
      for (std::int64_t x = sx - 1; x >= 0; --x, --p) {
        const T jp = J[p];
        T n = jp;
        if (z + 1 < sz) n = O::Up(n, O::Up(jp, J[p + plane]));
        if (y + 1 < sy) n = O::Up(n, O::Up(jp, J[p + row]));
        if (x + 1 < sx) n = O::Up(n, O::Up(jp, J[p + 1]));
        const T v = O::Down(n, I[p]);
        J[p] = v;
        // Only the neighbours already visited by this scan are tested, since the others will still
        // read p's value when their own turn comes. A neighbour that has reached its mask value
        // cannot change and is no reason to queue p.
        auto can_raise = [&](std::int64_t q) { return O::Before(J[q], v) && O::Before(J[q], I[q]); };
        if ((z + 1 < sz && can_raise(p + plane)) || (y + 1 < sy && can_raise(p + row)) ||
            (x + 1 < sx && can_raise(p + 1)))
          fifo.push_back(size_t(p));
      }
  // Propagation in the order x - 1, x + 1, y - 1, y + 1, z - 1, z + 1.
  while (!fifo.empty()) {
    const size_t q0 = fifo.front();
    fifo.pop_front();
    const T v = J[q0];
    ForEachFaceNeighbour(q0, size_t(sx), size_t(sy), size_t(sz), [&](size_t q) {
      // J is already within the mask, so for ordered values a write moves J[q] strictly towards
      // I[q]. That is why the queue runs empty, although a voxel may enter it more than once.
      if (O::Before(J[q], v) && I[q] != J[q]) {
        J[q] = O::Down(v, I[q]);
        fifo.push_back(q);
      }
    });
  }
}

template <class T, bool Dilate>
void Run(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out, const char* function) {
  CheckSameSize(marker, mask, function);
  Image3d<T> held;
  // The mask has to be secured before the next line, which would overwrite it with the marker when
  // out is the mask.
  const Image3d<T>& m = Unaliased(mask, out, held);
  out = marker;
  Hybrid<T, Dilate>(m, out);
}

}  // namespace

template <class T>
void HRA_Reconstruction_by_dilation(const Image3d<T>& marker, const Image3d<T>& mask,
                                    Image3d<T>& out) {
  Run<T, true>(marker, mask, out, "HRA_Reconstruction_by_dilation");
}

template <class T>
void HRA_Reconstruction_by_erosion(const Image3d<T>& marker, const Image3d<T>& mask,
                                   Image3d<T>& out) {
  Run<T, false>(marker, mask, out, "HRA_Reconstruction_by_erosion");
}

template <class T, class Op1, class Op2>
void HRA_Reconstruction_by_DilEro(const Image3d<T>& marker, const Image3d<T>& mask,
                                  Image3d<T>& out, Op1 op1, Op2 op2) {
  // The operators are only probed, not applied to voxels: maximum and minimum give a = 1 and b =
  // 0, which selects the dilation, and the swapped pair gives 0 and 1.
  const T a = op1(T(1), T(0)), b = op2(T(1), T(0));
  if (b < a)
    Run<T, true>(marker, mask, out, "HRA_Reconstruction_by_DilEro");
  else
    Run<T, false>(marker, mask, out, "HRA_Reconstruction_by_DilEro");
}

#define ORMO_INST_HYBRID_RECONSTRUCTION_(T)                                                  \
  template void HRA_Reconstruction_by_dilation(const Image3d<T>&, const Image3d<T>&,        \
                                               Image3d<T>&);                                \
  template void HRA_Reconstruction_by_erosion(const Image3d<T>&, const Image3d<T>&, Image3d<T>&);
ORMO_HYBRID_RECONSTRUCTION_TYPES(ORMO_INST_HYBRID_RECONSTRUCTION_)
#define ORMO_INST_HYBRID_DILERO_(T)                                                     \
  template void HRA_Reconstruction_by_DilEro(const Image3d<T>&, const Image3d<T>&,      \
                                             Image3d<T>&, maximum<T>, minimum<T>);      \
  template void HRA_Reconstruction_by_DilEro(const Image3d<T>&, const Image3d<T>&,      \
                                             Image3d<T>&, minimum<T>, maximum<T>);
ORMO_HYBRID_DILERO_TYPES(ORMO_INST_HYBRID_DILERO_)

}  // namespace ormo
