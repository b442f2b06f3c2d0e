#pragma once
// Chromatic-aberration correction: moves a colour channel back by a displacement that varies
// over the field of view, and the window of voxels that still hold image data afterwards.
#include <cstddef>

#include "image3d.h"
#include "rgb.h"
#include "vector3d.h"
#include "voxel_type_lists.h"

namespace ormo {

// The displacement of one channel, in microns, at the absolute position (X, Y) in microns:
//   dx = coefX[0] X + coefX[1] Y + coefX[2]
//   dy = coefY[0] X + coefY[1] Y + coefY[2]
//   dz = coefZ[0] X X + coefZ[1] Y Y + coefZ[2] X Y + coefZ[3] X + coefZ[4] Y + coefZ[5]
// Single slices use only coefX and coefY. All zero (-0.0 included) is the identity.
struct ChromAberParams {
  double coefX[3];
  double coefY[3];
  double coefZ[6];

  ChromAberParams() { SetIdentity(); }
  ChromAberParams(const ChromAberParams&) = default;
  ChromAberParams& operator=(const ChromAberParams&) = default;
  ~ChromAberParams() = default;

  void SetIdentity();
  // Whether the first six (2D) or all twelve (3D) values equal 0.0; NaN is not the identity.
  bool IsIdentity2D() const;
  bool IsIdentity3D() const;
};

// The inclusive voxel box [minimum, maximum] of an image of this offset, resolution and size
// that still holds data after correcting with params: the image border is pushed through the
// model and every side moves inward to the innermost mapped border voxel that lands inside the
// image (border voxels mapped outside, or to NaN or beyond the int range, are ignored). A single
// slice is handled in 2D. A model that swaps the borders along an axis can give
// minimum > maximum there. Throws InternalException "Input image is empty!" for a zero extent,
// writing nothing.
void GetCuttingPosition(const Vector3d<float>& offset, const Resolution& resolution,
                        const Vector3d<size_t>& size, const ChromAberParams& params,
                        Vector3d<size_t>& minimum, Vector3d<size_t>& maximum);
// The intersection of the windows of the three channels' records.
void GetCuttingPosition(const Vector3d<float>& offset, const Resolution& resolution,
                        const Vector3d<size_t>& size, const ChromAberParams& red,
                        const ChromAberParams& green, const ChromAberParams& blue,
                        Vector3d<size_t>& minimum, Vector3d<size_t>& maximum);

// output voxel p takes the input voxel at trunc(p - displacement(p)) (a nearest-voxel pull,
// coordinates truncated toward zero), 0 where that lies outside the input; integer types store
// the sample saturated and rounded half up. An identity record copies the input (the output keeps
// its own description); any other gives the output the input's size, offset, resolution and
// description. With cut, the output is then cut to the GetCuttingPosition window and its offset
// moved to the window's first voxel; a window that comes out inverted on an axis throws
// InternalException "CorrectChromaticAberration: the correction leaves no valid voxel." (a grey
// output then holds the uncut correction, a colour output is untouched). input may be output. Throws InternalException "Input image is empty!"
// for an empty input, output untouched.
template <class T>
void CorrectChromaticAberration(const Image3d<T>& input, Image3d<T>& output,
                                const ChromAberParams& params, bool cut);
// Each channel corrected with its own record; the cut window is the intersection of the three.
template <class T>
void CorrectChromaticAberration(const Image3d<RGB_generic<T>>& input,
                                Image3d<RGB_generic<T>>& output, const ChromAberParams& red,
                                const ChromAberParams& green, const ChromAberParams& blue,
                                bool cut);

#define ORMO_CHROMATIC_GREY_TYPES(M) ORMO_GREY_TYPES(M)
#define ORMO_CHROMATIC_COLOUR_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M)
#define ORMO_EXTERN_CHROMATIC_GREY_(T)                                                \
  extern template void CorrectChromaticAberration(const Image3d<T>&, Image3d<T>&,     \
                                                  const ChromAberParams&, bool);
#define ORMO_EXTERN_CHROMATIC_COLOUR_(T)                                              \
  extern template void CorrectChromaticAberration(                                    \
      const Image3d<RGB_generic<T>>&, Image3d<RGB_generic<T>>&, const ChromAberParams&, \
      const ChromAberParams&, const ChromAberParams&, bool);
ORMO_CHROMATIC_GREY_TYPES(ORMO_EXTERN_CHROMATIC_GREY_)
ORMO_CHROMATIC_COLOUR_TYPES(ORMO_EXTERN_CHROMATIC_COLOUR_)
#undef ORMO_EXTERN_CHROMATIC_GREY_
#undef ORMO_EXTERN_CHROMATIC_COLOUR_

}  // namespace ormo
