#pragma once
// Hybrid reconstruction: one raster scan, one anti-raster scan that queues the voxels that can
// still propagate, and a first-in-first-out propagation. Face connectivity (4 in a single slice,
// 6 in a volume); for a marker nowhere above the mask (below it, for erosion) the result is the
// reconstruction of the sweeping form (reconstruction.h), at the cost of two scans plus one
// queue visit per later change. Every voxel is clamped by the mask in the raster scan, so a
// marker beyond the mask acts as its voxelwise minimum (maximum) with the mask. Marker and mask
// must have the same size, else InternalException "<function>: Marker and mask sizes differ."
// before out is touched; out may be the marker or the mask. out takes the marker's size, offset
// and resolution and keeps its own description.
#include "image3d.h"
#include "morphology/dilation.h"

namespace ormo {

// T = unsigned char, unsigned short, float, bool, size_t.
template <class T>
void HRA_Reconstruction_by_dilation(const Image3d<T>& marker, const Image3d<T>& mask,
                                    Image3d<T>& out);
template <class T>
void HRA_Reconstruction_by_erosion(const Image3d<T>& marker, const Image3d<T>& mask,
                                   Image3d<T>& out);
// The dilation when op2(1, 0) < op1(1, 0) (as for maximum, minimum), else the erosion.
// T = unsigned char, unsigned short, float with (maximum<T>, minimum<T>) or (minimum<T>,
// maximum<T>).
template <class T, class Op1, class Op2>
void HRA_Reconstruction_by_DilEro(const Image3d<T>& marker, const Image3d<T>& mask,
                                  Image3d<T>& out, Op1 op1, Op2 op2);

#define ORMO_HYBRID_RECONSTRUCTION_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) M(float) M(bool) M(size_t)
#define ORMO_HYBRID_DILERO_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) M(float)

#define ORMO_EXTERN_HYBRID_RECONSTRUCTION_(T)                                                  \
  extern template void HRA_Reconstruction_by_dilation(const Image3d<T>&, const Image3d<T>&,   \
                                                      Image3d<T>&);                           \
  extern template void HRA_Reconstruction_by_erosion(const Image3d<T>&, const Image3d<T>&,    \
                                                     Image3d<T>&);
ORMO_HYBRID_RECONSTRUCTION_TYPES(ORMO_EXTERN_HYBRID_RECONSTRUCTION_)
#undef ORMO_EXTERN_HYBRID_RECONSTRUCTION_
#define ORMO_EXTERN_HYBRID_DILERO_(T)                                                     \
  extern template void HRA_Reconstruction_by_DilEro(const Image3d<T>&, const Image3d<T>&, \
                                                    Image3d<T>&, maximum<T>, minimum<T>); \
  extern template void HRA_Reconstruction_by_DilEro(const Image3d<T>&, const Image3d<T>&, \
                                                    Image3d<T>&, minimum<T>, maximum<T>);
ORMO_HYBRID_DILERO_TYPES(ORMO_EXTERN_HYBRID_DILERO_)
#undef ORMO_EXTERN_HYBRID_DILERO_

}  // namespace ormo
