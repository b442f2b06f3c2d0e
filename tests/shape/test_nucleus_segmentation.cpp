/*
 * Runs SegmentNuclei2d on small synthetic images whose nuclei are known in advance and checks how
 * many labels come back, how they are numbered and where they lie. Nuclei paints the domes, Params
 * supplies one set of settings that a test then alters, and Census turns a label image into counts
 * and first voxels for the checks. The last test skips the segmentation and drives the helpers in
 * the nuclei namespace directly on a hand-made mask.
 */
#include "shape/nucleus_segmentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "base/neighbourhood.h"
#include "exceptions.h"

namespace ormo {
namespace {

struct Blob {
  double x, y, r;
};

// Bright domes on a dark, gently sloping background.
Image3d<unsigned short> Nuclei(size_t w, size_t h, const std::vector<Blob>& blobs) {
  Image3d<unsigned short> img;
  img.MakeRoom(w, h, 1);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      // The background climbs from 200 at x = 0 to 263.5 at x = 127 in the widest image used here.
      // A dome adds 1500 at its centre and about 203 at distance r, since exp(-2) is 0.135, so
      // values stay far below the limit of unsigned short.
      double v = 200 + 0.5 * x;
      for (const Blob& b : blobs) {
        const double d2 = (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y);
        v += 1500 * std::exp(-2 * d2 / (b.r * b.r));
      }
      img.SetVoxel(x, y, 0, static_cast<unsigned short>(v));
    }
  return img;
}

SNR_Params Params() {
  SNR_Params p;
  p.sigma = 1.5;
  p.gm_threshold_mode = 0;
  p.min_region_size = 10;
  p.max_small_region_size = 0;
  p.min_nucleus_size = 20;
  p.closing_radius = 0;
  p.use_intensity_threshold = true;
  p.merge_small_regions = false;
  return p;
}

// Label -> (count, first voxel in scan order).
std::map<unsigned short, std::pair<size_t, size_t>> Census(const Image3d<unsigned short>& labels) {
  // The map is ordered by label, so iterating it visits labels in ascending order; k only grows,
  // so the first k stored for a label is its smallest.
  std::map<unsigned short, std::pair<size_t, size_t>> c;
  for (size_t k = 0; k < labels.GetImageSize(); ++k) {
    const unsigned short l = labels.GetVoxel(k);
    if (l == 0) continue;
    auto it = c.find(l);
    if (it == c.end())
      c[l] = {1, k};
    else
      ++it->second.first;
  }
  return c;
}

TEST(NucleusSegmentation, NucleiAreNumberedInScanOrderAndBorderNucleiDropped) {
  const std::vector<Blob> blobs = {{70, 20, 12}, {25, 30, 10}, {90, 75, 14}, {40, 90, 11},
                                   {2, 60, 12}};  // the last touches the border
  const Image3d<unsigned short> img = Nuclei(128, 120, blobs);
  for (int mode : {0, 1}) {
    SNR_Params p = Params();
    p.gm_threshold_mode = mode;
    Image3d<unsigned short> labels;
    ASSERT_TRUE(SegmentNuclei2d(img, labels, p));
    ASSERT_EQ(labels.GetSize(), img.GetSize());
    const auto census = Census(labels);
    ASSERT_EQ(census.size(), 4u) << "mode " << mode;
    // Labels arrive in ascending order, so comparing with 1, 2, 3, 4 shows that the numbering has
    // no gap, and comparing each first voxel with the one before shows that it follows the scan.
    size_t previous = 0;
    unsigned short expected = 1;
    for (const auto& entry : census) {
      EXPECT_EQ(entry.first, expected++);
      EXPECT_GE(entry.second.second, previous);  // first voxels in scan order
      previous = entry.second.second;
      EXPECT_GE(entry.second.first, p.min_nucleus_size);
    }
    // Each nucleus lies around one of the four inner blobs.
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NE(labels.GetVoxel(static_cast<size_t>(blobs[i].x), static_cast<size_t>(blobs[i].y), 0), 0);
    EXPECT_EQ(labels.GetVoxel(2, 60, 0), 0);
  }
}

TEST(NucleusSegmentation, ImageWithoutNucleiGivesZerosAndTrue) {
  Image3d<unsigned short> flat;
  flat.MakeRoom(40, 30, 1);
  flat.SetAllVoxels(500);
  flat.SetResolution(Resolution(Vector3d<float>(2, 2, 1)));
  for (bool intensity : {true, false}) {
    SNR_Params p = Params();
    p.use_intensity_threshold = intensity;
    Image3d<unsigned short> labels;
    ASSERT_TRUE(SegmentNuclei2d(flat, labels, p));
    ASSERT_EQ(labels.GetSize(), flat.GetSize());
    EXPECT_EQ(labels.GetResolution().GetRes(), flat.GetResolution().GetRes());
    for (size_t k = 0; k < labels.GetImageSize(); ++k) ASSERT_EQ(labels.GetVoxel(k), 0);
  }
}

// The squares cover x = 8..23 and x = 34..49, and the bar fills x = 24..33 in row 20. Both squares
// begin in row 12, so the left one is met first and gets label 1, while the bar's middle at x = 29
// must come out as background.
TEST(NucleusSegmentation, OneVoxelBridgeSeparatesTwoNuclei) {
  // Two flat squares joined by a one-voxel-wide bright bar, sharp edges (little smoothing).
  Image3d<unsigned short> img;
  img.MakeRoom(60, 40, 1);
  img.SetAllVoxels(200);
  for (size_t y = 12; y < 28; ++y)
    for (size_t x = 8; x < 24; ++x) {
      img.SetVoxel(x, y, 0, 1500);
      img.SetVoxel(x + 26, y, 0, 1500);
    }
  for (size_t x = 24; x < 34; ++x) img.SetVoxel(x, 20, 0, 1500);
  SNR_Params p = Params();
  p.sigma = 0.5;
  Image3d<unsigned short> labels;
  ASSERT_TRUE(SegmentNuclei2d(img, labels, p));
  const auto census = Census(labels);
  ASSERT_EQ(census.size(), 2u);
  EXPECT_EQ(labels.GetVoxel(15, 20, 0), 1);
  EXPECT_EQ(labels.GetVoxel(41, 20, 0), 2);
  EXPECT_EQ(labels.GetVoxel(29, 20, 0), 0);
}

TEST(NucleusSegmentation, RefusalsLeaveTheLabelsUntouched) {
  const Image3d<unsigned short> img = Nuclei(40, 40, {{20, 20, 8}});
  Image3d<unsigned short> stack;
  stack.MakeRoom(40, 40, 2);
  stack.SetAllVoxels(100);
  Image3d<unsigned short> labels;
  labels.MakeRoom(2, 2, 1);
  // A recognisable content, 2 x 2 voxels of 9, shows after the three refusals that neither the
  // size nor the first voxel of the output was changed.
  labels.SetAllVoxels(9);
  SNR_Params p = Params();
  p.gm_threshold_mode = 2;
  EXPECT_THROW(SegmentNuclei2d(img, labels, p), InternalException);
  p.gm_threshold_mode = -1;
  EXPECT_THROW(SegmentNuclei2d(img, labels, p), InternalException);
  EXPECT_THROW(SegmentNuclei2d(stack, labels, Params()), InternalException);
  EXPECT_EQ(labels.GetSize(), Vector3d<size_t>(2, 2, 1));
  EXPECT_EQ(labels.GetVoxel(0), 9);
}

// The centres are 11 apart: at x = 31 the two tails and the background add up to about 793,
// against about 1715 at a centre, so a dip separates the domes.
TEST(NucleusSegmentation, MergingJoinsCloseSmallFragments) {
  // Two small domes close together become one nucleus when merging is on.
  const Image3d<unsigned short> img = Nuclei(64, 48, {{26, 24, 6}, {37, 24, 6}});
  SNR_Params p = Params();
  p.min_nucleus_size = 1;
  Image3d<unsigned short> apart, merged;
  ASSERT_TRUE(SegmentNuclei2d(img, apart, p));
  p.merge_small_regions = true;
  p.max_small_region_size = 1000;
  p.closing_radius = 6;
  ASSERT_TRUE(SegmentNuclei2d(img, merged, p));
  EXPECT_EQ(Census(apart).size(), 2u);
  EXPECT_EQ(Census(merged).size(), 1u);
  // Large nuclei take no part: a limit below their size leaves them apart.
  p.max_small_region_size = 5;
  ASSERT_TRUE(SegmentNuclei2d(img, merged, p));
  EXPECT_EQ(Census(merged).size(), 2u);
}

TEST(NucleusSegmentation, SizeLimitsAreInclusive) {
  nuclei::Labels label;
  Image3d<bool> mask;
  mask.MakeRoom(10, 3, 1);
  mask.SetAllVoxels(false);
  for (size_t x = 0; x < 3; ++x) mask.SetVoxel(x, 1, 0, true);   // 3 voxels
  for (size_t x = 5; x < 9; ++x) mask.SetVoxel(x, 1, 0, true);   // 4 voxels
  label.CreateForegroundRegionsFF(mask, nb2D_o8);
  // The predicate names what to remove: 3 < 4 drops the first bar, while 4 < 4 is false and keeps
  // the second.
  nuclei::RemoveComponentsIf(label.components, [](const ComponentInfo<unsigned short, bool>& c) {
    return c.volume < 4;
  });
  Image3d<unsigned short> out;
  ASSERT_TRUE(nuclei::WriteSequentialLabels(label, out));
  EXPECT_EQ(out.GetVoxel(1, 1, 0), 0);
  EXPECT_EQ(out.GetVoxel(6, 1, 0), 1);  // exactly the limit stays, renumbered from 1
  // Nothing kept: every voxel 0.
  label.components.clear();
  ASSERT_TRUE(nuclei::WriteSequentialLabels(label, out));
  for (size_t k = 0; k < out.GetImageSize(); ++k) EXPECT_EQ(out.GetVoxel(k), 0);
}

}  // namespace
}  // namespace ormo
