#pragma once
// Gradient magnitudes by finite differences. The float instances measure intensity per micron
// (differences divided by the voxel spacing 1 / resolution, an undefined resolution reading 10
// voxels per micron); the unsigned char, unsigned short and bool instances use the plain voxel
// differences, neither scaled nor halved, rounded and limited to the type (bool: true where the
// rounded magnitude is at least 1); colour images are computed channel by channel.
#include "image3d.h"

namespace ormo {

// out gets in's size, resolution, offset and description; in and out are separate images.
// Backward differences (voxel minus predecessor) in EstimateGradient1_*, central differences
// (successor minus predecessor; for float divided by twice the spacing) in EstimateGradient2_*,
// along x and y (2D: every slice on its own) or x, y and z (3D). With computeBorders every voxel
// is computed, a neighbour outside the image reading as the voxel itself; without it only voxels
// whose neighbours are all inside are written, the others keep what sizing left in out (black in
// colour images). Float magnitudes above the largest float are stored as the largest float,
// except in EstimateGradient2_3D, which stores the root as it comes.
// T = unsigned char, unsigned short, float, bool, RGB_generic<unsigned char>,
// RGB_generic<unsigned short>.
template <class T>
void EstimateGradient1_2D(const Image3d<T>& in, Image3d<T>& out, bool computeBorders);
template <class T>
void EstimateGradient1_3D(const Image3d<T>& in, Image3d<T>& out, bool computeBorders);
template <class T>
void EstimateGradient2_2D(const Image3d<T>& in, Image3d<T>& out, bool computeBorders);
template <class T>
void EstimateGradient2_3D(const Image3d<T>& in, Image3d<T>& out, bool computeBorders);

// The fast central-difference magnitude of a float image in intensity per micron: one-sided
// differences at the ends of each axis (with the central weight) and a zero difference along an
// axis of a single voxel; z takes part only when there are at least 2 slices. out gets in's
// offset and size and in's resolution components as a defined resolution (an undefined one
// arrives as 10 voxels per micron); out's description is kept. out may be in.
void EstimateGradientMagnitude(const Image3d<float>& in, Image3d<float>& out);

}  // namespace ormo
