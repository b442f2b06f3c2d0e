#pragma once
// Contrast filters built on reconstruction: the h-maxima transform (regional maxima of dynamic at
// most h removed, the others lowered by h), the extended maxima, the h-dome transform, the
// maxima of dynamic at least h, and minima imposition. The plain forms give the sweeping
// reconstruction's result, the HRA_ forms the hybrid one's; both are face-connected (4 in a single
// slice, 6 in a volume). in and out may be the same image. Float images whose reconstruction
// meets both +0 and -0 run the rounds of passes to the end (reconstruction.h), which is slower.
#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo {

// Reconstruction by dilation of the marker in - h (0 where in <= h for the unsigned types; for
// float in - h itself, so negative images work) under in. h = 0 returns the input.
// T = unsigned char, unsigned short, float (and size_t).
template <class T>
void h_Max(const Image3d<T>& in, T h, Image3d<T>& out);
template <class T>
void HRA_h_Max(const Image3d<T>& in, T h, Image3d<T>& out);

// Regional maxima (r_Max with nb, resp. HRA_r_Max) of the h-maxima transform: the largest value
// of T on them, 0 elsewhere. HRA_e_Max<float> throws InternalException "Floating point data
// type is not supported by method HRA_r_Max." before out is touched.
// T = unsigned char, unsigned short, float, size_t.
template <class T>
void e_Max(const Image3d<T>& in, T h, Image3d<T>& out, const Neighbourhood& nb);
template <class T>
void HRA_e_Max(const Image3d<T>& in, T h, Image3d<T>& out, const Neighbourhood& nb);

// in - h_Max(in, h): between 0 and h. T = unsigned char, unsigned short, float.
template <class T>
void h_Convex(const Image3d<T>& in, T h, Image3d<T>& out);

// true where in - h_Max(in, h) equals h (as a signed difference): the regional maxima whose
// dynamic is at least h; every voxel for h = 0. out takes in's properties.
// T = unsigned char, unsigned short.
template <class T>
void MaximaDynamic(const Image3d<T>& in, Image3d<bool>& out, T h);

// In place: the marker voxels become 1 and every other basin fills up to the level at which it
// overflows towards a marker (at least img + 1; a voxel at the type's largest value stays
// there). With no marker every voxel becomes the largest value of T. markers must have img's
// size, else InternalException "impose_minima: Marker image size differs from the image size."
// before img is touched. T = unsigned char, unsigned short, float.
template <class T>
void impose_minima(Image3d<T>& img, const Image3d<bool>& markers);

#define ORMO_H_MAX_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) M(float) M(size_t)
#define ORMO_H_CONVEX_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) M(float)

#define ORMO_EXTERN_H_MAX_(T)                                                                 \
  extern template void h_Max(const Image3d<T>&, T, Image3d<T>&);                              \
  extern template void HRA_h_Max(const Image3d<T>&, T, Image3d<T>&);                          \
  extern template void e_Max(const Image3d<T>&, T, Image3d<T>&, const Neighbourhood&);        \
  extern template void HRA_e_Max(const Image3d<T>&, T, Image3d<T>&, const Neighbourhood&);
ORMO_H_MAX_TYPES(ORMO_EXTERN_H_MAX_)
#undef ORMO_EXTERN_H_MAX_
#define ORMO_EXTERN_H_CONVEX_(T)                                       \
  extern template void h_Convex(const Image3d<T>&, T, Image3d<T>&);   \
  extern template void impose_minima(Image3d<T>&, const Image3d<bool>&);
ORMO_H_CONVEX_TYPES(ORMO_EXTERN_H_CONVEX_)
#undef ORMO_EXTERN_H_CONVEX_
#define ORMO_EXTERN_MAXIMA_DYNAMIC_(T) \
  extern template void MaximaDynamic(const Image3d<T>&, Image3d<bool>&, T);
ORMO_UNSIGNED_GREY_TYPES(ORMO_EXTERN_MAXIMA_DYNAMIC_)
#undef ORMO_EXTERN_MAXIMA_DYNAMIC_

}  // namespace ormo
