/*
 * Builds a binary mask of nucleus candidates from Laplacian, gradient and optional intensity
 * tests, then refines it in passes. A pass labels the mask, drops components by a test on their
 * record and writes the survivors as consecutive numbers; Foreground turns that label image into
 * the mask for the next pass. Dropping edits only the component map, so a dropped component's
 * voxels vanish only when WriteSequentialLabels maps them to 0. The caller's label image is
 * written by the last step alone.
 */
#include "shape/nucleus_segmentation.h"

#include <algorithm>
#include <limits>
#include <valarray>
#include <vector>

#include "base/neighbourhood.h"
#include "conversions.h"
#include "edges/gradient.h"
#include "exceptions.h"
#include "filters/finite_difference.h"
#include "filters/gauss_iir.h"
#include "intensity/histogram.h"
#include "intensity/threshold.h"
#include "morphology/ball_morphology.h"
#include "morphology/binary_shape.h"
#include "morphology/opening.h"
#include "morphology/reconstruction.h"

namespace ormo {
namespace nuclei {

void RemoveComponentsIf(
    Labels::ComponentMap& components,
    const std::function<bool(const ComponentInfo<unsigned short, bool>&)>& criterion) {
  // The loop reads a copy because the map itself is emptied first and then refilled with the
  // survivors under their old labels.
  const Labels::ComponentMap all = components;
  components.clear();
  for (const auto& entry : all)
    if (!criterion(entry.second)) components.insert(entry);
}

bool WriteSequentialLabels(const Labels& label, Image3d<unsigned short>& out) {
  const size_t n = label.NumberOfComponents();
  // The numbers 1..n must fit in 16 bits beside 0 for background, so 65534 components is the
  // largest count that passes.
  if (n >= 65535) return false;
  size_t highest = label.max_label;
  // The table must reach the largest key as well as max_label. With components 2 and 5 left it has
  // at least 6 entries, table[2] = 1 and table[5] = 2, while the entries of dropped labels stay 0.
  if (!label.components.empty()) highest = std::max<size_t>(highest, label.components.rbegin()->first);
  std::vector<unsigned short> table(highest + 1, 0);
  unsigned short next = 0;
  for (const auto& entry : label.components) table[entry.first] = ++next;
  out.MakeRoom(label.GetSize());
  out.SetOffset(label.GetOffset());
  out.SetResolution(label.GetResolution());
  for (size_t k = 0; k < label.GetImageSize(); ++k) {
    const unsigned short l = label.GetVoxel(k);
    out.SetVoxel(k, l < table.size() ? table[l] : 0);
  }
  return true;
}

}  // namespace nuclei

namespace {

using nuclei::Labels;

// Labels the true voxels of mask under nb2D_o8, drops the components the criterion names and
// writes the survivors as 1..n into out.
void LabelAndKeep(const Image3d<bool>& mask, Labels& label, Image3d<unsigned short>& out,
                  const std::function<bool(const ComponentInfo<unsigned short, bool>&)>& drop) {
  label.CreateForegroundRegionsFF(mask, nb2D_o8);
  nuclei::RemoveComponentsIf(label.components, drop);
  nuclei::WriteSequentialLabels(label, out);
}

void Foreground(const Image3d<unsigned short>& labels, Image3d<bool>& out) {
  Threshold(labels, out, static_cast<unsigned short>(1), static_cast<unsigned short>(65535));
}

void SmoothedFloat(const Image3d<unsigned short>& in, float sigma, Image3d<float>& out) {
  GrayToFloat(in, out);
  GaussIIR(out, sigma);
}

}  // namespace

bool SegmentNuclei2d(const Image3d<unsigned short>& in, Image3d<unsigned short>& labels,
                     const SNR_Params& params) {
  if (params.gm_threshold_mode != 0 && params.gm_threshold_mode != 1)
    throw InternalException("SegmentNuclei2d: gm_threshold_mode must be 0 or 1.");
  if (in.GetSizeZ() > 1)
    throw InternalException("SegmentNuclei2d: only single-slice images can be segmented.");
  const size_t slice = in.GetSizeX() * in.GetSizeY();
  const float sigma = static_cast<float>(params.sigma);
  const float largest = std::numeric_limits<float>::max();

  Image3d<float> gauss, lap_img, gm_img;
  Image3d<bool> lap_bin, gm_bin, mask_bin, bin;
  SmoothedFloat(in, sigma, gauss);
  Laplace(gauss, lap_img);
  Threshold(lap_img, lap_bin, -std::numeric_limits<float>::infinity(), 0.0f);
  // The gradient starts from a freshly smoothed image, so it does not depend on what the Laplacian
  // step left in gauss.
  SmoothedFloat(in, sigma, gauss);
  EstimateGradient2_2D(gauss, gm_img, false);

  std::valarray<unsigned long> hist;
  if (params.gm_threshold_mode == 0) {
    IntensityHist(gm_img, hist, 256, 1);
    const size_t t = FindUnimodalThreshold(hist);
    Threshold(gm_img, gm_bin, static_cast<float>(t), largest);
  } else {
    Threshold(gm_img, gm_bin, gm_img.GetKPercentileValue(50), largest);
  }

  if (params.use_intensity_threshold) {
    IntensityHist(in, hist);
    // Capping comes before the cast, since a larger index would wrap around to a low threshold.
    const size_t u = std::min<size_t>(FindUnimodalThreshold(hist), 65535);
    Threshold(in, mask_bin, static_cast<unsigned short>(u), static_cast<unsigned short>(65535));
    for (size_t k = 0; k < slice; ++k)
      mask_bin.SetVoxel(k, mask_bin.GetVoxel(k) && lap_bin.GetVoxel(k) && gm_bin.GetVoxel(k));
  } else {
    mask_bin.CopyImageProperties(lap_bin);
    for (size_t k = 0; k < slice; ++k)
      mask_bin.SetVoxel(k, lap_bin.GetVoxel(k) && gm_bin.GetVoxel(k));
  }

  const auto smaller = [](size_t limit) {
    return [limit](const ComponentInfo<unsigned short, bool>& c) { return c.volume < limit; };
  };
  Labels label;
  Image3d<unsigned short> label_gray;
  LabelAndKeep(mask_bin, label, label_gray, smaller(params.min_region_size));
  Foreground(label_gray, mask_bin);

  // The mask was and-ed with lap_bin, so its components are seeds inside lap_bin. Reconstruction
  // grows them back to the whole lap_bin blobs they touch, recovering pixels that the gradient or
  // intensity test removed.
  Reconstruction_by_dilation(mask_bin, lap_bin, bin);
  LabelAndKeep(bin, label, label_gray, smaller(params.min_region_size));

  // A voxel keeps its label only where closing and opening agree: thin protrusions and
  // one-voxel bridges go.
  Image3d<unsigned short> c1, c2;
  Closing(label_gray, c1, nb2D_o8);
  Opening(label_gray, c2, nb2D_o8);
  for (size_t k = 0; k < slice; ++k)
    label_gray.SetVoxel(k, c1.GetVoxel(k) == c2.GetVoxel(k) ? c1.GetVoxel(k) : 0);

  // Labelling again is needed because the step above may have split one label into several pieces,
  // and the border test has to judge each piece by itself.
  Foreground(label_gray, bin);
  LabelAndKeep(bin, label, label_gray,
               [](const ComponentInfo<unsigned short, bool>& c) { return c.border; });
  Foreground(label_gray, bin);
  BinFillHoles(bin, nb2D_o8);

  if (params.merge_small_regions) {
    const size_t limit = params.max_small_region_size;
    // Components above the limit are left out here, so the closing joins small fragments only. Its
    // result is or-ed into bin, which keeps the large components as they were.
    LabelAndKeep(bin, label, label_gray,
                 [limit](const ComponentInfo<unsigned short, bool>& c) { return c.volume > limit; });
    Image3d<bool> bin_small, merged_mask;
    Foreground(label_gray, bin_small);
    Closing(bin_small, merged_mask, static_cast<float>(params.closing_radius));
    for (size_t k = 0; k < slice; ++k)
      bin.SetVoxel(k, bin.GetVoxel(k) || merged_mask.GetVoxel(k));
  }

  // Fragments joined above now form one component, so the final size limit applies to their
  // combined volume.
  label.CreateForegroundRegionsFF(bin, nb2D_o8);
  nuclei::RemoveComponentsIf(label.components, smaller(params.min_nucleus_size));
  nuclei::WriteSequentialLabels(label, labels);
  return true;
}

}  // namespace ormo
