#include "morphology/regional_extrema.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "exceptions.h"
#include "base/assertion.h"
#include "base/walkers.h"
#include "morphology/hybrid_reconstruction.h"

namespace ormo {

namespace {

template <class T>
void Binarise(Image3d<T>& out, const std::vector<bool>& extremum) {
  T* po = out.GetFirstVoxelAddr();
  for (size_t i = 0; i < extremum.size(); ++i)
    po[i] = extremum[i] ? std::numeric_limits<T>::max() : T(0);
}

template <class T, class Compare>
void Flood(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, T pad) {
  // Refuse what the padded walk cannot handle before out is touched.
  if (nb.size() == 0) NeighbourhoodWalkerU(in.GetSize(), nb);
  const size_t e = nb.GetMaxExtent();
  const Vector3d<size_t> s = in.GetSize();
  if (e > 0 && (s.x == 0 || s.y == 0 || s.z == 0))
    throw InternalException("RemovePadding: Invalid size argument.");
  const typename Image3d<T>::Description description = in.GetDescription();
  Image3d<T> inCopy(in);
  inCopy.PadImage(Vector3d<size_t>(e, e, e), pad);
  out = inCopy;
  r_Extrema<T, Compare>(inCopy, out, nb, pad, e);
  out.SetDescription(description);
}

// Whether every voxel of the band of width e holds value, as r_Max and r_Min pad it: then no
// plateau reaches the band and the fills need not test for it.
template <class T>
bool BandHolds(const Image3d<T>& out, size_t e, T value) {
  if (e == 0) return true;
  const size_t sx = out.GetSizeX(), sy = out.GetSizeY(), sz = out.GetSizeZ();
  auto near = [e](size_t c, size_t s) { return s > e && (c < e || c >= s - e); };
  const T* p = out.GetFirstVoxelAddr();
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y, p += sx) {
      const bool whole = near(z, sz) || near(y, sy);
      if (!whole && sx <= e) continue;
      // Of the other rows the first and the last e voxels.
      const size_t gapFrom = whole ? sx : e, gapTo = whole ? sx : std::max(e, sx - e);
      for (size_t x = 0; x < sx; x = x + 1 == gapFrom ? gapTo : x + 1)
        if (!(p[x] == value)) return false;
    }
  return true;
}

}  // namespace

template <class T, class Compare>
void r_Extrema(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, T value,
               size_t e) {
  ORMO_ASSERT_THROW_TEXT(in.GetSize() == out.GetSize(), "in.GetImageSize() == out.GetImageSize()",
                         "Input and output image size differs.", "ormo::r_Extrema");
  NeighbourhoodWalkerU walker(in.GetSize(), nb);
  const Compare compFunc;
  const T* pi = in.GetFirstVoxelAddr();
  T* po = out.GetFirstVoxelAddr();
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  std::vector<size_t> fill;
  const bool bandHolds = BandHolds(out, e, value);
  // The padding band is the frame of width e: visit the voxels inside it only.
  for (size_t z = e; z + e < sz; ++z)
    for (size_t y = e; y + e < sy; ++y)
      for (size_t x = e; x + e < sx; ++x) {
        const size_t i = x + sx * (y + sy * z);
        if (po[i] == value) continue;
        bool steeper = false;
        for (walker.Begin(i); walker.Valid(); walker.Next())
          if (compFunc(pi[walker.GetIndex()], pi[i])) {
            steeper = true;
            break;
          }
        if (!steeper) continue;
        // The whole plateau of i, through nb, is not an extremum. The marked set does not depend
        // on the order of the fill, so a stack serves. Band voxels are marked but not walked
        // from: their neighbourhood leaves the image.
        const T v = po[i];
        po[i] = value;
        fill.push_back(i);
        while (!fill.empty()) {
          const size_t j = fill.back();
          fill.pop_back();
          for (walker.Begin(j); walker.Valid(); walker.Next()) {
            const size_t n = walker.GetIndex();
            if (po[n] == v && po[n] != value) {
              po[n] = value;
              if (bandHolds || !out.OnWideBorder(n, e)) fill.push_back(n);
            }
          }
        }
      }
  out.RemovePadding(Vector3d<size_t>(e, e, e));
  const size_t n = out.GetImageSize();
  po = out.GetFirstVoxelAddr();
  for (size_t i = 0; i < n; ++i)
    po[i] = compFunc(po[i], value) ? std::numeric_limits<T>::max() : T(0);
}

template <class T>
void r_Max(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  if (nb == nb2D_4 || nb == nb3D_6) {
    r_Max_bysweeping(in, out);
    return;
  }
  Flood<T, std::greater<T>>(in, out, nb, std::numeric_limits<T>::lowest());
}

template <class T>
void r_Min(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  Flood<T, std::less<T>>(in, out, nb, std::numeric_limits<T>::max());
}

template <class T>
void r_Max_bysweeping(const Image3d<T>& in, Image3d<T>& out) {
  // The sweeps mark the smallest set closed under: p is not a maximum when a face neighbour is
  // higher, or equal and not a maximum. A raster pass marks the strictly lower voxels and carries
  // marks forward over equal neighbours, a reverse pass carries them back over the rows that
  // hold or border equal neighbours; after it an unmarked voxel has no marked equal neighbour
  // on its far side, so only marked voxels with an unmarked equal one there spread further,
  // from a stack.
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  const size_t n = in.GetImageSize();
  const size_t row = sx, plane = sx * sy;
  const T* pi = in.GetFirstVoxelAddr();
  std::vector<unsigned char> lower(n, 0);
  unsigned char* lo = lower.data();
  // Per row (y + sy z): whether a voxel of it equals its neighbour at x - 1, y - 1 or z - 1.
  std::vector<unsigned char> tie(sy * sz, 0);
  size_t i = 0;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y) {
      bool ties = false;
      for (size_t x = 0; x < sx; ++x, ++i) {
        const T v = pi[i];
        const bool l = x > 0, r = x + 1 < sx, b = y > 0, f = y + 1 < sy, d = z > 0, u = z + 1 < sz;
        const bool el = l && v == pi[i - 1], eb = b && v == pi[i - row],
                   ed = d && v == pi[i - plane];
        ties = ties || el || eb || ed;
        // Integer images mark 0 as not a maximum (0 is the sweeps' mark itself).
        bool mark = !std::is_floating_point_v<T> && v == T(0);
        mark = mark || (l && v < pi[i - 1]) || (r && v < pi[i + 1]) || (b && v < pi[i - row]) ||
               (f && v < pi[i + row]) || (d && v < pi[i - plane]) || (u && v < pi[i + plane]);
        lo[i] = mark || (el && lo[i - 1]) || (eb && lo[i - row]) || (ed && lo[i - plane]);
      }
      tie[y + sy * z] = ties;
    }
  std::vector<size_t> spreading;
  for (size_t z = sz; z-- > 0;)
    for (size_t y = sy; y-- > 0;) {
      const size_t r = y + sy * z;
      i = r * sx + sx;
      if (!tie[r] && !(y + 1 < sy && tie[r + 1]) && !(z + 1 < sz && tie[r + sy])) continue;
      for (size_t x = sx; x-- > 0;) {
        --i;
        const T v = pi[i];
        const bool er = x + 1 < sx && v == pi[i + 1], ef = y + 1 < sy && v == pi[i + row],
                   eu = z + 1 < sz && v == pi[i + plane];
        if (!lo[i]) lo[i] = (er && lo[i + 1]) || (ef && lo[i + row]) || (eu && lo[i + plane]);
        if (lo[i] && ((er && !lo[i + 1]) || (ef && !lo[i + row]) || (eu && !lo[i + plane])))
          spreading.push_back(i);
      }
    }
  while (!spreading.empty()) {
    const size_t q = spreading.back();
    spreading.pop_back();
    const size_t x = q % sx, y = (q / sx) % sy, z = q / plane;
    const T v = pi[q];
    auto spread = [&](size_t p) {
      if (!lower[p] && pi[p] == v) {
        lower[p] = 1;
        spreading.push_back(p);
      }
    };
    if (x > 0) spread(q - 1);
    if (x + 1 < sx) spread(q + 1);
    if (y > 0) spread(q - row);
    if (y + 1 < sy) spread(q + row);
    if (z > 0) spread(q - plane);
    if (z + 1 < sz) spread(q + plane);
  }
  out.CopyImageProperties(in);
  T* po = out.GetFirstVoxelAddr();
  for (size_t k = 0; k < n; ++k) po[k] = lower[k] ? T(0) : std::numeric_limits<T>::max();
}

namespace {

// in -+ 1 in T, reconstructed, and the difference 1 marks the extrema.
template <class T, bool Maxima>
void HybridExtrema(const Image3d<T>& in, Image3d<T>& out, const char* message) {
  if (std::is_floating_point_v<T>) throw InternalException(message);
  Image3d<T> marker;
  marker.CopyImageProperties(in);
  const size_t n = in.GetImageSize();
  const T* pi = in.GetFirstVoxelAddr();
  T* pm = marker.GetFirstVoxelAddr();
  for (size_t i = 0; i < n; ++i) pm[i] = Maxima ? T(pi[i] - T(1)) : T(pi[i] + T(1));
  Image3d<T> rec;
  if (Maxima)
    HRA_Reconstruction_by_dilation(marker, in, rec);
  else
    HRA_Reconstruction_by_erosion(marker, in, rec);
  const T* pr = rec.GetFirstVoxelAddr();
  std::vector<bool> extremum(n);
  for (size_t i = 0; i < n; ++i)
    extremum[i] = T(Maxima ? pi[i] - pr[i] : pr[i] - pi[i]) == T(1);
  out.CopyImageProperties(in);
  Binarise(out, extremum);
}

}  // namespace

template <class T>
void HRA_r_Max(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood&) {
  HybridExtrema<T, true>(in, out, "Floating point data type is not supported by method HRA_r_Max.");
}

template <class T>
void HRA_r_Min(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood&) {
  HybridExtrema<T, false>(in, out, "Floating point data type is not supported by method HRA_r_Min.");
}

#define ORMO_INST_REGIONAL_EXTREMA_(T)                                                   \
  template void r_Max(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);             \
  template void r_Min(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);             \
  template void r_Max_bysweeping(const Image3d<T>&, Image3d<T>&);                        \
  template void HRA_r_Max(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);         \
  template void HRA_r_Min(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);         \
  template void r_Extrema<T, std::greater<T>>(const Image3d<T>&, Image3d<T>&,           \
                                              const Neighbourhood&, T, size_t);          \
  template void r_Extrema<T, std::less<T>>(const Image3d<T>&, Image3d<T>&,              \
                                           const Neighbourhood&, T, size_t);
ORMO_REGIONAL_EXTREMA_TYPES(ORMO_INST_REGIONAL_EXTREMA_)

}  // namespace ormo
