/*
 * Restricts a sliding-window maximum or minimum to a mask by zeroing the voxels outside it,
 * reducing that masked copy, and then putting the original values back outside. The dilation, the
 * erosion and the generic form all go through Masked and differ only in the operator and the name
 * used in the error text. Opening and closing chain two of those calls through a temporary image.
 */
#include "morphology/masked_morphology.h"

#include <cstddef>
#include <string>

#include "exceptions.h"

namespace ormo {

namespace {

template <class T, class Op>
void Masked(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
            const Neighbourhood& nb, Op op, const char* function) {
  if (mask.GetSize() != in.GetSize())
    throw InternalException(std::string(function) + ": Mask size differs from the image size.");
  // A window entry contributes in * mask, so reducing the masked image is the masked reduction;
  // every result is built aside, so out may be in or the mask.
  Image3d<T> masked;
  // This gives masked its size, so it has to come before the voxel pointer is taken and filled.
  masked.CopyImageProperties(in);
  const size_t n = in.GetImageSize();
  const T* pi = in.GetFirstVoxelAddr();
  const bool* pm = mask.GetFirstVoxelAddr();
  T* pt = masked.GetFirstVoxelAddr();
  // With values 5 7 3, mask 1 1 0 and a window of three in a row, the copy is 5 7 0. The middle
  // voxel then dilates to 7 and erodes to 0, while the last gets its 3 back below.
  for (size_t i = 0; i < n; ++i) pt[i] = pm[i] ? pi[i] : T(0);
  Image3d<T> reduced;
  ReduceWindow(masked, reduced, nb, op);
  T* pr = reduced.GetFirstVoxelAddr();
  for (size_t i = 0; i < n; ++i)
    if (!pm[i]) pr[i] = pi[i];
  // By now in and mask have been read for the last time, so overwriting either of them does no
  // harm.
  out = reduced;
}

}  // namespace

template <class T, class Op>
void ReduceMaskedWindow(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                        const Neighbourhood& nb, Op op) {
  Masked(in, out, mask, nb, op, "ReduceMaskedWindow");
}

template <class T>
void LocalDilation(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                   const Neighbourhood& nb) {
  Masked(in, out, mask, nb, maximum<T>(), "LocalDilation");
}

template <class T>
void LocalErosion(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                  const Neighbourhood& nb) {
  Masked(in, out, mask, nb, minimum<T>(), "LocalErosion");
}

template <class T>
void LocalOpening(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                  const Neighbourhood& nb) {
  // Masked would also reject the size, but its message would name LocalErosion instead of the
  // function that was called.
  if (mask.GetSize() != in.GetSize())
    throw InternalException("LocalOpening: Mask size differs from the image size.");
  Image3d<T> tmp;
  // Outside the mask tmp carries the input values, and the second step passes them on, so they
  // come through both steps unchanged. The mask is still intact for that step because this one
  // writes only to tmp.
  LocalErosion(in, tmp, mask, nb);
  LocalDilation(tmp, out, mask, nb);
}

template <class T>
void LocalClosing(const Image3d<T>& in, Image3d<T>& out, const Image3d<bool>& mask,
                  const Neighbourhood& nb) {
  if (mask.GetSize() != in.GetSize())
    throw InternalException("LocalClosing: Mask size differs from the image size.");
  Image3d<T> tmp;
  // The temporary also lets out be the input or the mask, as neither is overwritten before the
  // final step.
  LocalDilation(in, tmp, mask, nb);
  LocalErosion(tmp, out, mask, nb);
}

#define ORMO_INST_MASKED_MORPHOLOGY_(T)                                                      \
  template void ReduceMaskedWindow(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,     \
                                   const Neighbourhood&, maximum<T>);                        \
  template void ReduceMaskedWindow(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,     \
                                   const Neighbourhood&, minimum<T>);                        \
  template void LocalDilation(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,          \
                              const Neighbourhood&);                                         \
  template void LocalErosion(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,           \
                             const Neighbourhood&);
// The composites have a type list of their own, so a type added to this list gains the single
// steps but not opening and closing.
ORMO_FLAT_MORPHOLOGY_TYPES(ORMO_INST_MASKED_MORPHOLOGY_)
#define ORMO_INST_MASKED_COMPOSITE_(T)                                                 \
  template void LocalOpening(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,     \
                             const Neighbourhood&);                                    \
  template void LocalClosing(const Image3d<T>&, Image3d<T>&, const Image3d<bool>&,     \
                             const Neighbourhood&);
ORMO_ITERATED_MORPHOLOGY_TYPES(ORMO_INST_MASKED_COMPOSITE_)

}  // namespace ormo
