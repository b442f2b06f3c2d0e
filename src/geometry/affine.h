#pragma once
// Affine transformation of 8-bit and 16-bit grey images with B-spline interpolation.
#include "image3d.h"
#include "vector3d.h"

namespace ormo {

// Transforms image in place by the homogeneous 4x4 row-major matrix, which maps source to output
// positions about origin: q - origin = A (s - origin) + t. Row 3 must be (0, 0, 0, 1).
// - matrix is in voxels, or in microns when useResolution is true: then the linear part and the
//   translation are converted to voxels with the image's resolution (an undefined resolution
//   reads (10, 10, 10)); the diagonal is unchanged. origin is always in voxels (x, y, z).
// - degree: 0 nearest neighbour, 1 linear, 2 to 7 B-spline of that degree, with mirror folding
//   of the taps beyond the edges; a single-slice image is not interpolated along z.
// - Voxels whose source lies outside [-0.5, size - 0.5) along any axis get fill.
// - Results are clamped to the range of T, then truncated toward zero (degrees 2 to 7 can ring
//   beyond the range next to sharp edges).
// Size, offset, resolution and description are kept. Throws InternalException when the matrix
// has a NaN or infinite entry or with the engine's message when the transformation fails; the
// image is then unchanged. std::bad_alloc escapes when the float copies cannot be allocated.
// Not reentrant: the engine reports through process-wide state.
template <class T>
void AffineTransform(Image3d<T>& image, double const (*matrix)[4], Vector3d<double> const& origin,
                     int degree, T fill, bool useResolution);

#define ORMO_EXTERN_AFFINE_(T)                                             \
  extern template void AffineTransform<T>(Image3d<T>&, double const(*)[4], \
                                          Vector3d<double> const&, int, T, bool);
ORMO_UNSIGNED_GREY_TYPES(ORMO_EXTERN_AFFINE_)
#undef ORMO_EXTERN_AFFINE_

}  // namespace ormo
