#pragma once
// Framed input images for the level-set builders: the image's box plus a frame of one voxel on
// every side (along z only when the image has more than one slice), so that the builders' grid
// indices address them directly. Outputs are Image3d<float> sized here, with the input's offset;
// the input may also be the output. Instantiated for unsigned char, unsigned short, float and
// double.
#include "image3d.h"

namespace ormo::fls {

// Gradient magnitude per micron by central differences, the image extended by copies of its
// border voxels (the one-sided difference at the first and last voxel counts half); weights
// res^2 / 4 from the input's resolution, which out takes over. The frame copies the voxels two
// inward (NeumannBoundary with mirror). Images with fewer than 2 voxels along x or y, or with
// 0 slices, are refused with InternalException
// "GradientMagnitudeImage: the image needs at least two voxels along x and y." before out is
// touched.
template <class T>
void GradientMagnitudeImage(const Image3d<T>& in, Image3d<float>& out);

// Fills the outermost layer of an already framed image from its interior, in place: each frame
// voxel copies the voxel reached by moving 1 (mirror false) or 2 (mirror true) voxels inward
// along every axis on which it lies on the frame. An image too small to hold such a voxel
// inside its interior (fewer than 3 or 4 voxels along x or y, or a volume of fewer than 3 or 4
// slices) is refused with InternalException "NeumannBoundary: the image is too small for its
// frame." and left unchanged.
template <class T>
void NeumannBoundary(Image3d<T>& img, bool mirror);

// The input mapped linearly from [min, max] to [0, 1] (differences formed in the input's type,
// integers in int; double inputs, and float ranges wider than FLT_MAX, compute the ratio in
// double), frame 0; a constant or empty image gives 1 everywhere, frame included. out takes the
// input's resolution.
template <class T>
void RegionSpeedImage(const Image3d<T>& in, Image3d<float>& out);

// Squared distance in voxels from each voxel equal to value to the nearest voxel that is not
// (the frame counts as not equal), 0 elsewhere and on the frame; NaN never matches. out gets
// the resolution (1, 1, 1).
template <class T>
void VarInflationForceField(const Image3d<T>& in, T value, Image3d<float>& out);

#define ORMO_FLS_INPUT_IMAGE_TYPES(M) ORMO_GREY_AND_DOUBLE_TYPES(M)
#define ORMO_EXTERN_FLS_INPUT_IMAGES_(T)                                         \
  extern template void GradientMagnitudeImage(const Image3d<T>&, Image3d<float>&); \
  extern template void NeumannBoundary(Image3d<T>&, bool);                       \
  extern template void RegionSpeedImage(const Image3d<T>&, Image3d<float>&);     \
  extern template void VarInflationForceField(const Image3d<T>&, T, Image3d<float>&);
ORMO_FLS_INPUT_IMAGE_TYPES(ORMO_EXTERN_FLS_INPUT_IMAGES_)
#undef ORMO_EXTERN_FLS_INPUT_IMAGES_

}  // namespace ormo::fls
