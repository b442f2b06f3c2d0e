#pragma once
// Regional maxima and minima: plateaus (voxels of one value connected through the neighbourhood)
// none of whose voxels has a neighbour of strictly greater (smaller) value. The result has the
// input's voxel type, size, resolution, offset and description and holds the type's largest
// value on every voxel of a regional extremum and 0 elsewhere. Plateaus at the image border are
// judged by their in-image neighbours only. in and out may be the same image.
#include <cstddef>
#include <functional>

#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo {

// Plateaus through nb, judged by their in-image nb neighbours. Voxels holding the lowest value of
// T (for maxima: 0, or -3.4028235e38 for float) or the largest (for minima) are never reported;
// NaN voxels are never reported. nb is used unchanged (an asymmetric nb reaches comparison
// partners and plateau members only through its own offsets; the centre changes nothing).
// r_Max with nb2D_4 or nb3D_6 (in any order) runs r_Max_bysweeping, which is face-connected in
// 3D even for nb2D_4. An empty nb throws the walker's InternalException, and an image with an
// axis of size 0 (with a non-empty nb of extent > 0) "RemovePadding: Invalid size argument.",
// both before out is touched. T = unsigned char, unsigned short, float, size_t.
template <class T>
void r_Max(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);
template <class T>
void r_Min(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);

// Face-connected regional maxima (along x, y and z). For the integer types a voxel of value 0 is
// never a maximum; float voxels of any value are judged, so a 0.0 plateau among negative
// values is found. T = unsigned char, unsigned short, float, size_t.
template <class T>
void r_Max_bysweeping(const Image3d<T>& in, Image3d<T>& out);

// Face-connected regional extrema from a hybrid reconstruction of in -+ 1; nb is not used.
// For float they throw InternalException "Floating point data type is not supported by method
// HRA_r_Max." (HRA_r_Min) before out is touched. A plateau of value 0 (maxima) or of the
// largest value (minima) is never reported. T = unsigned char, unsigned short, float, size_t.
template <class T>
void HRA_r_Max(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);
template <class T>
void HRA_r_Min(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);

// The flooding worker of r_Max (Compare = std::greater<T>) and r_Min (std::less<T>): in is the
// padded image, out a copy of it, value the pad value, e the padding width. Voxel counts that
// differ fail the throwing assertion "in.GetImageSize() == out.GetImageSize()".
template <class T, class Compare>
void r_Extrema(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, T value,
               size_t e);

#define ORMO_REGIONAL_EXTREMA_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) M(float) M(size_t)

#define ORMO_EXTERN_REGIONAL_EXTREMA_(T)                                                       \
  extern template void r_Max(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);            \
  extern template void r_Min(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);            \
  extern template void r_Max_bysweeping(const Image3d<T>&, Image3d<T>&);                       \
  extern template void HRA_r_Max(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);        \
  extern template void HRA_r_Min(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);        \
  extern template void r_Extrema<T, std::greater<T>>(const Image3d<T>&, Image3d<T>&,          \
                                                     const Neighbourhood&, T, size_t);         \
  extern template void r_Extrema<T, std::less<T>>(const Image3d<T>&, Image3d<T>&,             \
                                                  const Neighbourhood&, T, size_t);
ORMO_REGIONAL_EXTREMA_TYPES(ORMO_EXTERN_REGIONAL_EXTREMA_)
#undef ORMO_EXTERN_REGIONAL_EXTREMA_

}  // namespace ormo
