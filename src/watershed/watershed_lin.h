#pragma once
// Watershed entry points on images: the flooding (immersion) and toboggan (steepest descent)
// watersheds of the raw-array engine, order-invariant rule. in_grad is as a rule a gradient
// magnitude: basins grow from its regional minima. output gets in_grad's size (its resolution,
// offset and description stay as they were) and one label per voxel: basins 1, 2, ... numbered
// by the engine, and -1 for voxels given to no single basin: reached from different basins at
// once (equal lowest neighbours, equal plateau distance, or draining into such a voxel) and,
// with lines, watershed lines (of two neighbours carrying different basins, the one of higher
// value, on equal values the earlier one in raster order, becomes -1). 0 never remains.
// Voxels outside the image are never lower than a voxel inside (they read as the type's largest
// value), except for float +infinity: such a voxel whose lowest neighbour lies outside gets -1.
//
// Refusals, in this order, before the output is touched: a connectivity not listed throws the
// assertion reporter's InternalException ("Unsupported connectivity required"); the 2D forms
// take exactly one slice ("Algorithm works for 2D images only"); an image whose framed voxel
// count does not fit a signed 32-bit int throws "Watershed => invalid image size" (flooding) or
// "Toboggan => invalid image size". The flooding refuses float NaN voxels
// ("GenericWatershed => the input contains NaN"). Every failure is an InternalException.
#include "image3d.h"
#include "voxel_type_lists.h"

namespace ormo {

// Flooding of a single-slice image, connectivity 4 or 8.
template <class T>
void WatershedLin2D(const Image3d<T>& in_grad, Image3d<int>& output, int connectivity);

// Flooding of a volume (or one slice), connectivity 4, 6, 8, 18 or 26; 4 and 8 work slice by
// slice with one label counter for the whole volume.
template <class T>
void WatershedLin(const Image3d<T>& in_grad, Image3d<int>& output, int connectivity, bool lines);

// Toboggan of a single-slice image, connectivity 4 or 8.
template <class T>
void WatershedToboggan2D(const Image3d<T>& in_grad, Image3d<int>& output, int connectivity);

// Toboggan of a volume (or one slice), connectivity 4, 6, 8, 18 or 26.
template <class T>
void WatershedToboggan(const Image3d<T>& in_grad, Image3d<int>& output, int connectivity,
                       bool lines);

#define ORMO_WATERSHED_LIN_TYPES(M) ORMO_GREY_TYPES(M)
#define ORMO_EXTERN_WATERSHED_LIN_(T)                                              \
  extern template void WatershedLin2D(const Image3d<T>&, Image3d<int>&, int);      \
  extern template void WatershedLin(const Image3d<T>&, Image3d<int>&, int, bool);  \
  extern template void WatershedToboggan2D(const Image3d<T>&, Image3d<int>&, int); \
  extern template void WatershedToboggan(const Image3d<T>&, Image3d<int>&, int, bool);
ORMO_WATERSHED_LIN_TYPES(ORMO_EXTERN_WATERSHED_LIN_)
#undef ORMO_EXTERN_WATERSHED_LIN_

}  // namespace ormo
