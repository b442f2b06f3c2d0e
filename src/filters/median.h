#pragma once
// Median filters of grey images (unsigned char, unsigned short, float): over an arbitrary
// neighbourhood, over a box with zeros outside the image, and a separable approximation.
// Values are ordered ascending with NaN after every number, so windows holding NaN still have a
// well-defined median.
#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo {

// out[i] = lower median (rank (n - 1) / 2 from 0) of the n input values at the offsets of nb that
// fall inside the image: offsets outside are dropped, not counted as 0, and the voxel itself
// takes part only when nb holds (0, 0, 0). A voxel with no offset inside gets 0. out takes in's
// size, resolution, offset and description; in and out must be different images. An empty nb
// throws the walker's InternalException after out has been sized.
template <class T>
void MedianFilter(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb);

// out[i] = exact median of the (2r+1) x (2r+1) box around each voxel of a single-slice image, or
// the (2r+1) x (2r+1) x (2rz+1) box in a volume, voxels outside the image counting as 0. Throws
// InternalException "Incorrect radii of the rectangular neighborhood!" before touching out unless
// r * rz > 0, r <= sizeX, r <= sizeY and rz <= sizeZ (so a single slice takes only rz = 1), and
// the box holds at most 2^31 - 1 voxels. Writes the input's size and the zero-padded size to
// standard output, one line each. out takes in's size, resolution, offset and description.
template <class T>
void MedianFilter(const Image3d<T>& in, Image3d<T>& out, int r, int rz);

// 1D medians of 2r+1 values along x, then along y of that result, then (in a volume) of 2rz+1
// values along z; values beyond the ends of a line count as 0. Not the box median. Throws the
// same InternalException as the box median unless r * rz > 0, r < sizeX, r < sizeY, and
// rz < sizeZ in a volume or rz = 1 for a single slice. out takes in's size and properties.
template <class T>
void SeparableMedianFilter(const Image3d<T>& in, Image3d<T>& out, int r, int rz);

#define ORMO_MEDIAN_FILTER_TYPES(M) ORMO_GREY_TYPES(M)
#define ORMO_EXTERN_MEDIAN_FILTER_(T)                                                   \
  extern template void MedianFilter(const Image3d<T>&, Image3d<T>&, const Neighbourhood&); \
  extern template void MedianFilter(const Image3d<T>&, Image3d<T>&, int, int);           \
  extern template void SeparableMedianFilter(const Image3d<T>&, Image3d<T>&, int, int);
ORMO_MEDIAN_FILTER_TYPES(ORMO_EXTERN_MEDIAN_FILTER_)
#undef ORMO_EXTERN_MEDIAN_FILTER_

}  // namespace ormo
