#include "morphology/h_extrema.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <type_traits>

#include "exceptions.h"
#include "voxel_type_lists.h"
#include "morphology/dilation.h"
#include "morphology/hybrid_reconstruction.h"
#include "morphology/morphology_util.h"
#include "morphology/reconstruction.h"
#include "morphology/regional_extrema.h"

namespace ormo {

namespace {

// in - h, floored at 0 for the unsigned types (the test first, so nothing wraps).
template <class T>
inline T LoweredValue(T v, T h) {
  if constexpr (std::is_floating_point_v<T>)
    return v - h;
  else
    return v > h ? T(v - h) : T(0);
}

template <class T>
Image3d<T> Lowered(const Image3d<T>& in, T h) {
  Image3d<T> marker;
  marker.CopyImageProperties(in);
  const T* pi = in.GetFirstVoxelAddr();
  T* pm = marker.GetFirstVoxelAddr();
  for (size_t i = 0; i < in.GetImageSize(); ++i) pm[i] = LoweredValue(pi[i], h);
  return marker;
}

// The h-maxima transform into out, face-connected: a raster pass that starts from the marker
// Lowered(mask), an anti-raster pass that queues the voxels which can still raise a later
// neighbour, and the queue. A NaN stays and is passed over, as in the sweeps. For h >= 0 the
// marker lies nowhere above the mask, for h < 0 every voxel takes its mask value at its first
// update: either way, where no value has two forms, every order of updates that settles ends in
// the same image, and this one equals the sweeps' bit for bit. A -0 in the mask (beside +0 it may
// keep either sign) stops the work at the end of its row: false.
template <class T>
bool HMaxUnder(const T* mask, T h, T* out, size_t sx, size_t sy, size_t sz) {
  const maximum<T> up;
  const minimum<T> down;
  const size_t row = sx, plane = sx * sy;
  if (sx == 0 || sy == 0 || sz == 0) return true;
  auto lowered = [h](T v) { return LoweredValue(v, h); };
  // No sweep visits a lone voxel: it keeps the marker, even above the mask (h < 0).
  if (plane * sz == 1) {
    out[0] = lowered(mask[0]);
    return true;
  }
  bool twoForms = false;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y) {
      const size_t first = (y + sy * z) * sx;
      T* o = out + first;
      const T* m = mask + first;
      const T* above = y > 0 ? o - row : nullptr;
      const T* before = z > 0 ? o - plane : nullptr;
      T last = T(0);
      for (size_t x = 0; x < sx; ++x) {
        const T v = m[x];
        if constexpr (std::is_floating_point_v<T>) twoForms |= v == T(0) && std::signbit(v);
        T r = lowered(v);
        if (above) r = up(r, above[x]);
        if (before) r = up(r, before[x]);
        if (x > 0) r = up(r, last);
        last = down(r, v);
        o[x] = last;
      }
      if (twoForms) return false;
    }
  // A neighbour that is missing is read as the voxel itself, which changes nothing.
  std::deque<size_t> fifo;
  for (size_t z = sz; z-- > 0;)
    for (size_t y = sy; y-- > 0;) {
      const size_t first = (y + sy * z) * sx;
      T* o = out + first;
      const T* m = mask + first;
      const size_t toBelow = y + 1 < sy ? row : 0, toAfter = z + 1 < sz ? plane : 0;
      for (size_t x = sx; x-- > 0;) {
        const size_t toNext = x + 1 < sx ? 1 : 0;
        const T v = down(up(up(up(o[x], o[x + toBelow]), o[x + toAfter]), o[x + toNext]), m[x]);
        o[x] = v;
        auto raises = [&](size_t d) { return o[x + d] < v && o[x + d] < m[x + d]; };
        if (raises(toNext) || raises(toBelow) || raises(toAfter)) fifo.push_back(first + x);
      }
    }
  while (!fifo.empty()) {
    const size_t p = fifo.front();
    fifo.pop_front();
    const T v = out[p];
    morphology_detail::ForEachFaceNeighbour(p, sx, sy, sz, [&](size_t q) {
      if (out[q] < v && out[q] < mask[q]) {
        out[q] = down(v, mask[q]);
        fifo.push_back(q);
      }
    });
  }
  return true;
}

}  // namespace

template <class T>
void h_Max(const Image3d<T>& in, T h, Image3d<T>& out) {
  Image3d<T> held;
  const Image3d<T>& mask = morphology_detail::Unaliased(in, out, held);
  out.CopyImageProperties(mask);
  if (HMaxUnder(mask.GetFirstVoxelAddr(), h, out.GetFirstVoxelAddr(), mask.GetSizeX(),
                mask.GetSizeY(), mask.GetSizeZ()))
    return;
  // Signed zeros: the sweeps' order decides which sign stays.
  if (&in == &out) out = held;
  const Image3d<T> marker = Lowered(in, h);
  Reconstruction_by_dilation(marker, in, out);
}

template <class T>
void HRA_h_Max(const Image3d<T>& in, T h, Image3d<T>& out) {
  const Image3d<T> marker = Lowered(in, h);
  HRA_Reconstruction_by_dilation(marker, in, out);
}

template <class T>
void e_Max(const Image3d<T>& in, T h, Image3d<T>& out, const Neighbourhood& nb) {
  // r_Max reads all of its input before it writes, so out can serve as both; but what r_Max
  // refuses (an empty nb, an empty axis) must leave out untouched.
  if (nb.size() == 0 || in.GetImageSize() == 0) {
    Image3d<T> tmp;
    h_Max(in, h, tmp);
    r_Max(tmp, out, nb);
    return;
  }
  h_Max(in, h, out);
  r_Max(out, out, nb);
}

template <class T>
void HRA_e_Max(const Image3d<T>& in, T h, Image3d<T>& out, const Neighbourhood& nb) {
  if (std::is_floating_point_v<T>)
    throw InternalException("Floating point data type is not supported by method HRA_r_Max.");
  Image3d<T> tmp;
  HRA_h_Max(in, h, tmp);
  HRA_r_Max(tmp, out, nb);
}

template <class T>
void h_Convex(const Image3d<T>& in, T h, Image3d<T>& out) {
  Image3d<T> tmp;
  h_Max(in, h, tmp);
  const T* pi = in.GetFirstVoxelAddr();
  T* pt = tmp.GetFirstVoxelAddr();
  for (size_t i = 0; i < in.GetImageSize(); ++i) pt[i] = T(pi[i] - pt[i]);
  out = tmp;
}

template <class T>
void MaximaDynamic(const Image3d<T>& in, Image3d<bool>& out, T h) {
  Image3d<T> tmp;
  h_Max(in, h, tmp);
  out.CopyImageProperties(in);
  const T* pi = in.GetFirstVoxelAddr();
  const T* pt = tmp.GetFirstVoxelAddr();
  bool* po = out.GetFirstVoxelAddr();
  for (size_t i = 0; i < in.GetImageSize(); ++i)
    po[i] = std::int64_t(pi[i]) - std::int64_t(pt[i]) == std::int64_t(h);
}

template <class T>
void impose_minima(Image3d<T>& img, const Image3d<bool>& markers) {
  if (markers.GetSize() != img.GetSize())
    throw InternalException("impose_minima: Marker image size differs from the image size.");
  constexpr T kMax = std::numeric_limits<T>::max();
  Image3d<T> marker, mask;
  marker.CopyImageProperties(img);
  mask.MakeRoom(img.GetSize());
  const T* pi = img.GetFirstVoxelAddr();
  const bool* pk = markers.GetFirstVoxelAddr();
  T* pm = marker.GetFirstVoxelAddr();
  T* pa = mask.GetFirstVoxelAddr();
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    if (pk[i]) {
      pa[i] = T(0);
      pm[i] = T(1);
    } else {
      // Saturate: a voxel at the largest value would otherwise wrap to 0 and let the markers'
      // level through.
      pa[i] = pi[i] == kMax ? kMax : T(pi[i] + T(1));
      pm[i] = kMax;
    }
  }
  Reconstruction_by_erosion(marker, mask, img);
}

#define ORMO_INST_H_MAX_(T)                                                            \
  template void h_Max(const Image3d<T>&, T, Image3d<T>&);                              \
  template void HRA_h_Max(const Image3d<T>&, T, Image3d<T>&);                          \
  template void e_Max(const Image3d<T>&, T, Image3d<T>&, const Neighbourhood&);        \
  template void HRA_e_Max(const Image3d<T>&, T, Image3d<T>&, const Neighbourhood&);
ORMO_H_MAX_TYPES(ORMO_INST_H_MAX_)
#define ORMO_INST_H_CONVEX_(T)                                \
  template void h_Convex(const Image3d<T>&, T, Image3d<T>&); \
  template void impose_minima(Image3d<T>&, const Image3d<bool>&);
ORMO_H_CONVEX_TYPES(ORMO_INST_H_CONVEX_)
#define ORMO_INST_MAXIMA_DYNAMIC_(T) template void MaximaDynamic(const Image3d<T>&, Image3d<bool>&, T);
ORMO_UNSIGNED_GREY_TYPES(ORMO_INST_MAXIMA_DYNAMIC_)

}  // namespace ormo
