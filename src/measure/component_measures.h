#pragma once
// Measurements of one component of a labelled image, chosen by label: its centre, weighted
// centre, boundary voxels, radius, intensity histogram and range; and the removal of the
// components a predicate selects. Each visits only the component's bounding box (cut to the
// label image). Positions in microns are voxel positions divided by the resolution (an
// undefined one reads 10 voxels per micron); the image offset is never added.
#include <cstddef>
#include <valarray>
#include <vector>

#include "image3d.h"
#include "labels/component_removal.h"
#include "labels/labeled_image.h"

namespace ormo {

// The mean position of the component's voxels plus the displacement, in microns. Returns false
// with (0, 0, 0) when its box holds no voxel of the label. On an axis with a negative
// displacement only voxels with position + displacement >= 0 are taken. Throws "Center: No such
// label.".
template <class L, class V>
bool Center(const LabeledImage3d<L, V>& labels, L label, Vector3d<float>& centre);

// The same weighted by the intensity voxel at position + displacement; when the weights sum to
// 0, the unweighted centre. Throws "WeightedCenter: No such label.", "WeightedCenter: VOI out of
// bounds." (the displaced box reaches past the intensity image), "WeightedCenter: Label not
// found in defined VOI." (no voxel of the label in the box).
template <class T, class L, class V>
bool WeightedCenter(const Image3d<T>& intensity, const LabeledImage3d<L, V>& labels, L label,
                    Vector3d<float>& centre);

// The component's voxels on the image border or with a face neighbour of another label (z only
// in images of several slices), in scan order, in voxels. Throws "LabeledImage3d: No such
// label.".
template <class L, class V>
std::vector<Vector3d<size_t>> GetComponentBoundary(const LabeledImage3d<L, V>& labels, L label);

// Smallest, largest and mean distance in microns of the boundary voxels (no displacement) from
// centre. Without boundary voxels: min the largest float, max 0, mean NaN. Throws
// "LabeledImage3d: No such label.".
template <class L, class V>
void Radius(const LabeledImage3d<L, V>& labels, L label, const Vector3d<float>& centre, float& min,
            float& max, float& mean);

// hist = max(T) + 1 counts of the intensity values under the component (same positions).
// Throws "LabeledImage3d: No such label.", "IntensityHist: VOI out of bounds." (the intensity
// image does not cover the component's box).
template <class T, class L, class V>
void IntensityHist(const Image3d<T>& intensity, const LabeledImage3d<L, V>& labels, L label,
                   std::valarray<unsigned long>& hist);

// Smallest and largest intensity under the component; NaN changes neither. Without voxels: the
// largest finite T and the lowest. Throws "LabeledImage3d: No such label.",
// "MinMaxComponentValue: VOI out of bounds.".
template <class T, class L, class V>
void MinMaxComponentValue(const Image3d<T>& intensity, const LabeledImage3d<L, V>& labels, L label,
                          T& min, T& max);

// For every component (ascending label) that predicate(record, image) selects: its voxels in
// image take the inverse of its source value (255 - v, 65535 - v, !v). EraseComponents also
// sets its label voxels to 0, erases its record and, when the highest label went, re-derives
// max_label. The image must cover every record's box: "EraseComponents: VOI out of bounds." /
// "RemoveComponents: VOI out of bounds." before anything changes.
template <class T, class L, class V, class P>
void EraseComponents(Image3d<T>& image, LabeledImage3d<L, V>& labels, P& predicate);
template <class T, class L, class V, class P>
void RemoveComponents(Image3d<T>& image, const LabeledImage3d<L, V>& labels, P& predicate);

}  // namespace ormo
