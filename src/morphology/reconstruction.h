#pragma once
// Geodesic dilation and erosion (one flat step clamped by a mask) and morphological
// reconstruction by sequential sweeps. Every operation takes (marker, mask, out): the marker
// grows (dilation) or shrinks (erosion), the mask bounds it from above (dilation) or below
// (erosion). Marker and mask must have the same size, else InternalException
// "<function>: Marker and mask sizes differ." before out is touched. out may be the marker or
// the mask. NaN voxels count as unchanged when they stay NaN, so every reconstruction settles.
#include "image3d.h"
#include "base/neighbourhood.h"
#include "morphology/dilation.h"

namespace ormo {

// out = min(flat dilation of marker by nb, mask) voxel by voxel (erosion: max of the flat
// erosion and the mask). One step, nothing iterates; nb as in dilation.h. T = unsigned char.
template <class T>
void Geodesic_dilation(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                       const Neighbourhood& nb);
template <class T>
void Geodesic_erosion(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                      const Neighbourhood& nb);

// Face connectivity (4 in a single slice, 6 in a volume): the result of rounds of six
// directional passes (+x, +y, +z, -x, -y, -z), each carrying values along its axis as far as
// the mask allows, until a round changes nothing. Only the first round is run; a few scans
// follow while they change many voxels, and a queue then carries the values on from the voxels
// that can still change a neighbour, so the cost is a bounded number of passes plus one visit
// per later change. Op1 combines a voxel with its neighbour, Op2 the result with the mask:
// (maximum, minimum) reconstructs by dilation, (minimum, maximum) by erosion.
// A voxel is clamped by the mask when a pass visits it, not beforehand, so where the marker
// exceeds the mask (dilation) the value a pass reads first may be unclamped. Where marker and
// mask hold both +0 and -0, only the order of the rounds decides which sign a voxel keeps, and
// the rounds run to the end. out takes the marker's size, offset and resolution and keeps its own
// description.
template <class T, class Op1, class Op2>
void Reconstruction_by_DilEro(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                              Op1 op1, Op2 op2);
// nb's connectivity: alternating raster passes (over the offsets preceding the voxel, and the
// voxel itself) and anti-raster passes (the offsets following it) until a pass pair changes
// nothing. Every voxel is clamped by the mask in the first raster pass before a later voxel
// reads it. An empty nb clamps the marker by the mask and stops.
template <class T, class Op1, class Op2>
void Reconstruction_by_DilEro(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out,
                              const Neighbourhood& nb, Op1 op1, Op2 op2);

// The face-connected sweeps with (maximum, minimum), resp. (minimum, maximum).
// T = unsigned char, unsigned short, float, bool (and size_t for the dilation).
template <class T>
void Reconstruction_by_dilation(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out);
template <class T>
void Reconstruction_by_erosion(const Image3d<T>& marker, const Image3d<T>& mask, Image3d<T>& out);

#define ORMO_RECONSTRUCTION_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) M(float) M(bool)

extern template void Geodesic_dilation(const Image3d<unsigned char>&, const Image3d<unsigned char>&,
                                       Image3d<unsigned char>&, const Neighbourhood&);
extern template void Geodesic_erosion(const Image3d<unsigned char>&, const Image3d<unsigned char>&,
                                      Image3d<unsigned char>&, const Neighbourhood&);
#define ORMO_EXTERN_RECONSTRUCTION_(T)                                                        \
  extern template void Reconstruction_by_dilation(const Image3d<T>&, const Image3d<T>&,      \
                                                  Image3d<T>&);                              \
  extern template void Reconstruction_by_erosion(const Image3d<T>&, const Image3d<T>&,       \
                                                 Image3d<T>&);                               \
  extern template void Reconstruction_by_DilEro(const Image3d<T>&, const Image3d<T>&,        \
                                                Image3d<T>&, maximum<T>, minimum<T>);        \
  extern template void Reconstruction_by_DilEro(const Image3d<T>&, const Image3d<T>&,        \
                                                Image3d<T>&, minimum<T>, maximum<T>);
ORMO_RECONSTRUCTION_TYPES(ORMO_EXTERN_RECONSTRUCTION_)
#undef ORMO_EXTERN_RECONSTRUCTION_
// size_t serves the extrema of label-like images inside the library.
extern template void Reconstruction_by_dilation(const Image3d<size_t>&, const Image3d<size_t>&,
                                                Image3d<size_t>&);
extern template void Reconstruction_by_DilEro(const Image3d<size_t>&, const Image3d<size_t>&,
                                              Image3d<size_t>&, maximum<size_t>, minimum<size_t>);
extern template void Reconstruction_by_DilEro(const Image3d<size_t>&, const Image3d<size_t>&,
                                              Image3d<size_t>&, minimum<size_t>, maximum<size_t>);
extern template void Reconstruction_by_DilEro(const Image3d<double>&, const Image3d<double>&,
                                              Image3d<double>&, minimum<double>, maximum<double>);
extern template void Reconstruction_by_DilEro(const Image3d<unsigned char>&,
                                              const Image3d<unsigned char>&,
                                              Image3d<unsigned char>&, const Neighbourhood&,
                                              minimum<unsigned char>, maximum<unsigned char>);
extern template void Reconstruction_by_DilEro(const Image3d<bool>&, const Image3d<bool>&,
                                              Image3d<bool>&, const Neighbourhood&,
                                              maximum<bool>, minimum<bool>);

}  // namespace ormo
