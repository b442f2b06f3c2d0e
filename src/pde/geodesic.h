#pragma once
// Distances inside objects by fast marching at unit speed (see fast_marching.h), with the front
// kept out of the boundary: the voxels whose face-neighbour dilation (4 neighbours for a single
// slice, 6 otherwise, the voxel itself excluded) differs from the mask, that is background voxels
// touching an object across a face and object voxels without an object face neighbour. Distances
// are in microns (spacing 1 / resolution); voxels no front reaches keep 3.4028235e+38. Progress
// lines go to standard output. Seeds outside the image are refused with InternalException
// "<function>: A seed lies outside the image." before anything is written.
#include <cstddef>
#include <vector>

#include "image3d.h"
#include "labels/labeled_image.h"

namespace ormo {

// out: the geodesic distance from the seeds through face neighbours outside the boundary; out
// takes the mask's offset, resolution and size. V = unsigned char, bool; T = float.
template <class V, class T>
void GeodesicDistance(Image3d<V>& mask, Image3d<T>& out, std::vector<Vector3d<size_t>>& seeds);

// out: 100 d_s / (d_s + d_e) for every voxel the seeds reach, d_s the geodesic distance from the
// seeds and d_e that from the edge voxels (those the face-neighbour erosion changes, and object
// voxels on the image border that hold the type's largest value): 0 at the seeds (also at a seed
// that is itself an edge voxel), 100 at the edge. V = unsigned char, unsigned short, bool.
template <class V, class T>
void LocalRadius(const Image3d<V>& mask, Image3d<T>& out, std::vector<Vector3d<size_t>>& seeds);

// The local radius of the component of the seed's label, slice by slice: in each slice m of the
// run of that label along z through the seed, the 2D local radius e (as a fraction) of the slice
// combined with the slice's offset g = (z_seed - m) / half-run as 100 sqrt(e^2 + g^2 - e^2 g^2);
// voxels of the label in slices outside the run get 100, all others 3.4028235e+38 (everything,
// when the seed lies outside the image or on label 0). out takes the label image's properties.
// The vector form keeps, per voxel, the smallest value over the seeds. L = unsigned short.
template <class L, class T>
void LocalRadiusFlat(const LabeledImage3d<L, bool>& labels, Image3d<T>& out,
                     const Vector3d<size_t>& seed);
template <class L, class T>
void LocalRadiusFlat(const LabeledImage3d<L, bool>& labels, Image3d<T>& out,
                     const std::vector<Vector3d<size_t>>& seeds);

}  // namespace ormo
