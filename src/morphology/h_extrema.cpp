#include "morphology/h_extrema.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "exceptions.h"
#include "voxel_type_lists.h"
#include "morphology/hybrid_reconstruction.h"
#include "morphology/reconstruction.h"
#include "morphology/regional_extrema.h"

namespace ormo {

namespace {

// in - h, floored at 0 for the unsigned types (the test first, so nothing wraps).
template <class T>
Image3d<T> Lowered(const Image3d<T>& in, T h) {
  Image3d<T> marker;
  marker.CopyImageProperties(in);
  const T* pi = in.GetFirstVoxelAddr();
  T* pm = marker.GetFirstVoxelAddr();
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    if constexpr (std::is_floating_point_v<T>)
      pm[i] = pi[i] - h;
    else
      pm[i] = pi[i] > h ? T(pi[i] - h) : T(0);
  }
  return marker;
}

}  // namespace

template <class T>
void h_Max(const Image3d<T>& in, T h, Image3d<T>& out) {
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
  Image3d<T> tmp;
  h_Max(in, h, tmp);
  r_Max(tmp, out, nb);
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
