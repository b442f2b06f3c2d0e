#pragma once
// Openings and closings by a neighbourhood and by the iterated cross-and-cube element of integer
// radius, and the white and black top-hats derived from them. The neighbourhood is used unchanged
// for both steps (not mirrored between them), with the border rule of the flat dilation and
// erosion (dilation.h): only in-image neighbours count. Top-hat differences are taken in the
// voxel type and wrap for unsigned types; with a symmetric neighbourhood holding the centre they
// never do. Outputs take the input's size, resolution and offset; the neighbourhood forms also
// its description, the radius forms leave it empty. Input and output may be the same image.
#include "image3d.h"
#include "base/neighbourhood.h"
#include "morphology/dilation.h"

namespace ormo {

// T = unsigned char, unsigned short, bool.
template <class T>
void Opening(Image3d<T>& img, const Neighbourhood& nb);
template <class T>
void Opening(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);
template <class T>
void Closing(Image3d<T>& img, const Neighbourhood& nb);
template <class T>
void Closing(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);
// Erosion then dilation (closing: dilation then erosion) with DilationO / ErosionO of the radius;
// a negative odd radius throws their InternalException.
template <class T>
void OpeningO(const Image3d<T>& in, Image3d<T>& out, int radius);
template <class T>
void ClosingO(const Image3d<T>& in, Image3d<T>& out, int radius);

// out = in - opening (white) or closing - in (black). T = unsigned char, unsigned short.
template <class T>
void WhiteTopHat(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);
template <class T>
void WhiteTopHatO(const Image3d<T>& in, Image3d<T>& out, int radius);
template <class T>
void BlackTopHat(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);
template <class T>
void BlackTopHatO(const Image3d<T>& in, Image3d<T>& out, int radius);
// In place: img = img - opening of img. T = unsigned char.
template <class T>
void TopHat(Image3d<T>& img, const Neighbourhood& nb);

#define ORMO_TOP_HAT_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M)

#define ORMO_EXTERN_OPENING_(T)                                                              \
  extern template void Opening(Image3d<T>&, const Neighbourhood&);                           \
  extern template void Opening(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);        \
  extern template void Closing(Image3d<T>&, const Neighbourhood&);                           \
  extern template void Closing(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);        \
  extern template void OpeningO(const Image3d<T>&, Image3d<T>&, int);                        \
  extern template void ClosingO(const Image3d<T>&, Image3d<T>&, int);
ORMO_ITERATED_MORPHOLOGY_TYPES(ORMO_EXTERN_OPENING_)
#undef ORMO_EXTERN_OPENING_
#define ORMO_EXTERN_TOP_HAT_(T)                                                              \
  extern template void WhiteTopHat(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);    \
  extern template void WhiteTopHatO(const Image3d<T>&, Image3d<T>&, int);                    \
  extern template void BlackTopHat(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);    \
  extern template void BlackTopHatO(const Image3d<T>&, Image3d<T>&, int);
ORMO_TOP_HAT_TYPES(ORMO_EXTERN_TOP_HAT_)
#undef ORMO_EXTERN_TOP_HAT_
extern template void TopHat(Image3d<unsigned char>&, const Neighbourhood&);

}  // namespace ormo
