#pragma once
// Size and shape of one component of a labelled image, chosen by label: marching-squares and
// marching-cubes estimates of perimeter, area, surface and volume, the exposed-face surface
// with concave edges and corners cut diagonally, and two roundness measures. Results are in
// microns from the labelled image's resolution (an undefined one reads 10 voxels per micron);
// only the component's bounding box (cut to the image) and the cells around it are visited.
#include <array>
#include <cstddef>
#include <vector>

#include "labels/labeled_image.h"

namespace ormo {

// Any value other than MC_SURFACE selects the volume (area) estimate.
enum McEstimateType : int { MC_SURFACE = 0, MC_VOLUME = 1 };

// Sum of the weights of the 2x2x2 cells (2x2 in a one-slice image) around the component, by
// which of their voxels carry the label: surface (perimeter) for MC_SURFACE, volume (area) for
// any other value. 0 for a label without a record and for images one voxel wide or high. The
// 3D tables are used whenever all three sizes exceed 1.
template <class L, class V>
double MC_Estimate(const LabeledImage3d<L, V>& image, L label, McEstimateType type);

// The weight tables, filled from the resolution (voxels per micron): 16 entries in 2D, 256 in
// 3D, indexed by the cell code (bit 1 (x-1, y, z), 2 (x, y, z), 4 (x, y-1, z), 8 (x-1, y-1, z);
// 16 to 128 the same in slice z-1).
void InitPerimeterWeights2D(const Vector3d<float>& res, double* table);
void InitAreaWeights2D(const Vector3d<float>& res, double* table);
void InitSurfaceWeights3D(const Vector3d<float>& res, double* table);
void InitVolumeWeights3D(const Vector3d<float>& res, double* table);
// The 3D weight classes as tabled: how many classes, and the codes of class k. Each code 0..255
// belongs to exactly one class of each table.
size_t SurfaceWeightClasses();
size_t VolumeWeightClasses();
std::vector<int> SurfaceWeightCodes(size_t k);
std::vector<int> VolumeWeightCodes(size_t k);

// Surface area in µm^2 (images of several slices) or perimeter in µm (one slice) of the
// component: its faces exposed to other labels or to the outside of the image, with each
// concave edge and concave corner replaced by its diagonal. count = its voxel count. Throws
// "LabeledImage3d: No such label." (count untouched).
template <class L, class V>
double Surface(const LabeledImage3d<L, V>& image, L label, size_t& count);

// 4·π·A / P^2 in a one-slice image, 36·π·V^2 / S^3 otherwise, from Surface and the voxel count.
// Throws "LabeledImage3d: No such label.".
template <class L, class V>
double Roundness(const LabeledImage3d<L, V>& image, L label);

// 0.75·r / (mean distance of the component's voxels from centre), r the radius of the ball of
// the given volume (µm^3; -1: the marching-cubes volume). centre in microns, voxel (x, y, z) at
// (x/rx, y/ry, z/rz). 1 for a one-voxel record, -1 for a label without a record.
template <class L, class V>
double RoundnessFactor(const LabeledImage3d<L, V>& image, L label, const Vector3d<float>& centre,
                       double volume);

}  // namespace ormo
