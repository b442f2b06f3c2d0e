#pragma once
// End-to-end segmentation of cell nuclei in a single-slice 16-bit image: the inside of bright
// blobs (Laplacian of the smoothed image at most 0) where the gradient is strong, cleaned by size,
// border contact, reconstruction and label closing/opening, holes filled, small fragments
// optionally merged. The result numbers the nuclei 1..n in the scan order of their first voxel.
#include <cstddef>
#include <functional>

#include "image3d.h"
#include "labels/labeled_image.h"

namespace ormo {

struct SNR_Params {
  double sigma;                  // Gaussian smoothing
  int gm_threshold_mode;         // 0: unimodal threshold of the gradient magnitude, 1: its median
  size_t min_region_size;        // smaller candidate components are dropped
  size_t max_small_region_size;  // components up to this size take part in the merging
  size_t min_nucleus_size;       // smaller nuclei are dropped from the result
  size_t closing_radius;         // radius of the merging closing
  bool use_intensity_threshold;  // also require the unimodal intensity threshold
  bool merge_small_regions;
};

// Always true when it returns. Throws InternalException for a gm_threshold_mode other than 0 or 1
// and for an input with more than one slice, before labels is touched; failures of the steps
// (for example "CreateRegions: Too many regions.") leave labels unchanged.
bool SegmentNuclei2d(const Image3d<unsigned short>& in, Image3d<unsigned short>& labels,
                     const SNR_Params& params);

namespace nuclei {

using Labels = LabeledImage3d<unsigned short, bool>;

// Drops from the component map every component for which the criterion holds; voxels keep
// their labels.
void RemoveComponentsIf(Labels::ComponentMap& components,
                        const std::function<bool(const ComponentInfo<unsigned short, bool>&)>& criterion);

// The components still in the map as 1..n in label order, everything else 0. out takes the
// size, offset and resolution of label (not its description). False, out untouched, when there
// are 65535 components or more.
bool WriteSequentialLabels(const Labels& label, Image3d<unsigned short>& out);

}  // namespace nuclei
}  // namespace ormo
