#pragma once
// Flat dilation and erosion restricted to a binary mask: voxels under the mask get the dilation
// (erosion) of the image seen as 0 (false) outside the mask, voxels outside the mask keep their
// input value. So a neighbour outside the mask lowers the erosion to 0, and the dilation never
// carries a value from outside the mask into it. Border rule and neutral element as in
// dilation.h. out takes in's voxels, size, offset and resolution and keeps its own description.
// The mask must have in's size, else InternalException "<function>: Mask size differs from the
// image size." before anything is written. Any of the images may be the same object.
#include "image3d.h"
#include "base/neighbourhood.h"
#include "morphology/dilation.h"

namespace ormo {

// op = maximum<T> (LocalDilation) or minimum<T> (LocalErosion).
template <class T, class Op>
void ReduceMaskedWindow(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                        const Neighbourhood& nb, Op op);

// T = unsigned char, unsigned short, size_t, bool.
template <class T>
void LocalDilation(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                   const Neighbourhood& nb);
template <class T>
void LocalErosion(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                  const Neighbourhood& nb);
// LocalErosion then LocalDilation (closing: the reverse). T = unsigned char, unsigned short, bool.
template <class T>
void LocalOpening(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                  const Neighbourhood& nb);
template <class T>
void LocalClosing(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                  const Neighbourhood& nb);

#define ORMO_EXTERN_MASKED_MORPHOLOGY_(T)                                                     \
  extern template void ReduceMaskedWindow(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&, \
                                          const Neighbourhood&, maximum<T>);                  \
  extern template void ReduceMaskedWindow(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&, \
                                          const Neighbourhood&, minimum<T>);                  \
  extern template void LocalDilation(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,    \
                                     const Neighbourhood&);                                   \
  extern template void LocalErosion(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,     \
                                    const Neighbourhood&);
ORMO_FLAT_MORPHOLOGY_TYPES(ORMO_EXTERN_MASKED_MORPHOLOGY_)
#undef ORMO_EXTERN_MASKED_MORPHOLOGY_
#define ORMO_EXTERN_MASKED_COMPOSITE_(T)                                                  \
  extern template void LocalOpening(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&, \
                                    const Neighbourhood&);                                \
  extern template void LocalClosing(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&, \
                                    const Neighbourhood&);
ORMO_ITERATED_MORPHOLOGY_TYPES(ORMO_EXTERN_MASKED_COMPOSITE_)
#undef ORMO_EXTERN_MASKED_COMPOSITE_

}  // namespace ormo
