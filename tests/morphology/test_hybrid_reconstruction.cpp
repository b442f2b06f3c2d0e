// Hybrid reconstruction: the same result as the sweeping form (random volumes, a spiral corridor,
// scikit-image's fixture), the clamping of markers beyond the mask, and the refusals.
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "morphology/hybrid_reconstruction.h"
#include "morphology/reconstruction.h"
#include "morphology_test_util.h"
#include "reconstruction_fixture.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

template <class T>
class HybridTyped : public ::testing::Test {};
TYPED_TEST_SUITE(HybridTyped, ORMO_GTEST_TYPES(ORMO_HYBRID_RECONSTRUCTION_TYPES));

// The sweeping form of the same direction, with the marker clamped first (the hybrid form clamps
// every voxel in its raster scan).
template <class T>
Image3d<T> Sweeping(const Image3d<T>& marker, const Image3d<T>& mask, bool dilate) {
  Image3d<T> clamped = marker, out;
  for (size_t i = 0; i < marker.GetImageSize(); ++i) {
    const T a = marker.GetVoxel(i), b = mask.GetVoxel(i);
    // For dilation the marker is lowered to the mask (9 over 4 gives 4), for erosion it is raised
    // to it (2 under 4 gives 4).
    clamped.SetVoxel(i, dilate ? (b < a ? b : a) : (a < b ? b : a));
  }
  // The order of the functors picks the direction: maximum first spreads large values under the
  // mask, minimum first spreads small values above it.
  if (dilate)
    Reconstruction_by_DilEro(clamped, mask, out, maximum<T>(), minimum<T>());
  else
    Reconstruction_by_DilEro(clamped, mask, out, minimum<T>(), maximum<T>());
  return out;
}

TYPED_TEST(HybridTyped, EqualsTheSweepingForm) {
  using T = TypeParam;
  // A small range gives many ties and plateaus, and bool has only 0 and 1.
  const unsigned top = std::is_same_v<T, bool> ? 1 : 12;
  // A volume, a single slice, a column along z and a single voxel, so that axes of length 1 are
  // covered too.
  const std::vector<Vector3d<size_t>> sizes = {{11, 9, 6}, {15, 13, 1}, {1, 1, 9}, {1, 1, 1}};
  unsigned seed = 30;
  for (const auto& s : sizes) {
    // The seed advances with every image, so marker and mask differ: 30 and 31 for the first size,
    // 32 and 33 for the next.
    const Image3d<T> mask = ormo_test::RandomIntegerImage<T>(s.x, s.y, s.z, 0, top, seed++);
    // Markers that cross the mask both ways, so the clamping matters as well.
    const Image3d<T> marker = ormo_test::RandomIntegerImage<T>(s.x, s.y, s.z, 0, top, seed++);
    Image3d<T> d, e;
    HRA_Reconstruction_by_dilation(marker, mask, d);
    HRA_Reconstruction_by_erosion(marker, mask, e);
    EXPECT_EQ(VoxelsOf(d), VoxelsOf(Sweeping(marker, mask, true))) << s;
    EXPECT_EQ(VoxelsOf(e), VoxelsOf(Sweeping(marker, mask, false))) << s;
  }
}

// A corridor one voxel wide winding inwards on a 41 x 41 slice (walls 0, corridor 200), and the
// index of its inner end.
std::pair<Image3d<unsigned short>, size_t> Spiral() {
  // The spiral is laid out on 20 x 20 cells. Cell c sits at voxel 2c + 1, so cells take the odd
  // coordinates 1 to 39 and walls the even ones, with a closed border at 0 and 40.
  const int m = 20, n = 2 * m + 1;
  Image3d<unsigned short> mask;
  mask.MakeRoom(n, n, 1);
  mask.Clear();
  std::vector<std::pair<int, int>> cells;
  // Inclusive bounds of the cells not yet visited. Each side that is walked shrinks them by one
  // row or column.
  int top = 0, bottom = m - 1, left = 0, right = m - 1;
  while (top <= bottom && left <= right) {
    for (int c = left; c <= right; ++c) cells.push_back({top, c});
    ++top;
    for (int r = top; r <= bottom; ++r) cells.push_back({r, right});
    --right;
    // The top row and right column are already used up here. The check keeps a single remaining
    // row from being listed twice, as the one below does for a column. With 20 x 20 cells the last
    // ring is 2 x 2.
    if (top <= bottom)
      for (int c = right; c >= left; --c) cells.push_back({bottom, c});
    --bottom;
    if (left <= right)
      for (int r = bottom; r >= top; --r) cells.push_back({r, left});
    ++left;
  }
  for (size_t k = 0; k < cells.size(); ++k) {
    const int x = 2 * cells[k].second + 1, y = 2 * cells[k].first + 1;
    mask.SetVoxel(x, y, 0, 200);
    if (k > 0) {
      const int px = 2 * cells[k - 1].second + 1, py = 2 * cells[k - 1].first + 1;
      // Consecutive cells are two voxels apart, so the midpoint is the wall voxel between them: x
      // = 1 and x = 3 open x = 2. Only consecutive cells are joined, so neighbouring turns of the
      // spiral stay apart.
      mask.SetVoxel((x + px) / 2, (y + py) / 2, 0, 200);
    }
  }
  const auto& end = cells.back();
  // Cells are stored as (row, column), so the second member gives x and the first gives y.
  return {mask, mask.GetIndex(2 * end.second + 1, 2 * end.first + 1, 0)};
}

TEST(HybridReconstruction, SpiralCorridorEqualsSweeps) {
  const auto [mask, inner] = Spiral();
  Image3d<unsigned short> marker;
  marker.MakeRoom(mask.GetSize());
  marker.Clear();
  // The only non-zero marker voxel is at the inner end, so its value has to travel through 400
  // cells and 399 openings, turning at each corner, in directions that no single raster scan
  // follows.
  marker.SetVoxel(inner, 150);
  Image3d<unsigned short> hybrid, sweep;
  HRA_Reconstruction_by_dilation(marker, mask, hybrid);
  Reconstruction_by_dilation(marker, mask, sweep);
  EXPECT_EQ(VoxelsOf(hybrid), VoxelsOf(sweep));
  // 150 is below the corridor's 200, so it arrives unchanged everywhere in the corridor, and the
  // walls hold it at 0.
  for (size_t i = 0; i < mask.GetImageSize(); ++i)
    EXPECT_EQ(hybrid.GetVoxel(i), mask.GetVoxel(i) ? 150 : 0) << mask.GetPos(i);
}

TEST(HybridReconstruction, WorkedCases) {
  // A single voxel: clamped both ways.
  Image3d<unsigned char> out;
  HRA_Reconstruction_by_dilation(ImageOf<unsigned char>(1, 1, 1, {9}),
                                 ImageOf<unsigned char>(1, 1, 1, {4}), out);
  EXPECT_EQ(out.GetVoxel(0), 4);
  HRA_Reconstruction_by_erosion(ImageOf<unsigned char>(1, 1, 1, {2}),
                                ImageOf<unsigned char>(1, 1, 1, {4}), out);
  EXPECT_EQ(out.GetVoxel(0), 4);
  // Negative floats: a constant marker -5 under a constant mask -1 stays -5.
  Image3d<float> fm, fk, fo;
  // A maximum that started from 0 instead of from the data would show up here, since both images
  // are negative.
  fm.MakeRoom(5, 4, 3);
  fm.SetAllVoxels(-5.0f);
  fk.MakeRoom(5, 4, 3);
  fk.SetAllVoxels(-1.0f);
  HRA_Reconstruction_by_dilation(fm, fk, fo);
  for (float v : fo) EXPECT_EQ(v, -5.0f);
  // The marker beyond the mask acts as the clamped marker (the sweeping form gives 5 8 8 here).
  HRA_Reconstruction_by_dilation(ImageOf<unsigned char>(3, 1, 1, {9, 0, 0}),
                                 ImageOf<unsigned char>(3, 1, 1, {5, 8, 8}), out);
  // The 9 is cut to 5 at the first voxel, and that 5 then spreads under the two 8s.
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{5, 5, 5}));
  // A single slice is 4-connected: a diagonal neighbour is not reached.
  HRA_Reconstruction_by_dilation(ImageOf<unsigned char>(2, 2, 1, {7, 0, 0, 0}),
                                 ImageOf<unsigned char>(2, 2, 1, {9, 0, 0, 9}), out);
  // The mask would allow up to 9 at (1, 1), but both voxels that share an edge with it are 0 in
  // the mask, so the 7 has no way there.
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{7, 0, 0, 0}));
}

template <class T>
class HybridDilEroTyped : public ::testing::Test {};
TYPED_TEST_SUITE(HybridDilEroTyped, ORMO_GTEST_TYPES(ORMO_HYBRID_DILERO_TYPES));

// (maximum, minimum) reconstructs by dilation, (minimum, maximum) by erosion; the two results
// differ here, so a call that ran the other direction shows.
TYPED_TEST(HybridDilEroTyped, DirectionFromTheFunctors) {
  using T = TypeParam;
  const Image3d<T> mask = ormo_test::RandomIntegerImage<T>(7, 6, 3, 0, 9, 2);
  const Image3d<T> marker = ormo_test::RandomIntegerImage<T>(7, 6, 3, 0, 9, 3);
  Image3d<T> a, b, hybrid;
  HRA_Reconstruction_by_DilEro(marker, mask, a, maximum<T>(), minimum<T>());
  HRA_Reconstruction_by_DilEro(marker, mask, b, minimum<T>(), maximum<T>());
  EXPECT_EQ(VoxelsOf(a), VoxelsOf(Sweeping(marker, mask, true)));
  EXPECT_EQ(VoxelsOf(b), VoxelsOf(Sweeping(marker, mask, false)));
  // Guards the checks above: if the two directions agreed on this data, swapped functors would go
  // unnoticed.
  EXPECT_NE(VoxelsOf(a), VoxelsOf(b));
  HRA_Reconstruction_by_dilation(marker, mask, hybrid);
  EXPECT_EQ(VoxelsOf(a), VoxelsOf(hybrid));
  HRA_Reconstruction_by_erosion(marker, mask, hybrid);
  EXPECT_EQ(VoxelsOf(b), VoxelsOf(hybrid));
}

TEST(HybridReconstruction, OutputMayBeMarkerOrMaskAndSizesAreChecked) {
  const Image3d<float> mask = ormo_test::RandomImage<float>(6, 5, 4, 1, -10, 10);
  const Image3d<float> marker = ormo_test::RandomImage<float>(6, 5, 4, 2, -10, 10);
  Image3d<float> want, a = marker, b = mask;
  HRA_Reconstruction_by_erosion(marker, mask, want);
  // Here the output is the marker, in the next call the mask. Both must give the result obtained
  // with a separate output.
  HRA_Reconstruction_by_erosion(a, mask, a);
  HRA_Reconstruction_by_erosion(marker, b, b);
  EXPECT_EQ(VoxelsOf(a), VoxelsOf(want));
  EXPECT_EQ(VoxelsOf(b), VoxelsOf(want));
  // Three slices instead of four. Each entry point must name itself in its message, including the
  // functor form.
  const Image3d<float> other = ormo_test::RandomImage<float>(6, 5, 3, 2);
  Image3d<float> out;
  ORMO_EXPECT_THROW_MSG(HRA_Reconstruction_by_dilation(marker, other, out), InternalException,
                        "HRA_Reconstruction_by_dilation: Marker and mask sizes differ.");
  ORMO_EXPECT_THROW_MSG(HRA_Reconstruction_by_erosion(other, mask, out), InternalException,
                        "HRA_Reconstruction_by_erosion: Marker and mask sizes differ.");
  ORMO_EXPECT_THROW_MSG(HRA_Reconstruction_by_DilEro(other, mask, out, maximum<float>(),
                                                     minimum<float>()),
                        InternalException,
                        "HRA_Reconstruction_by_DilEro: Marker and mask sizes differ.");
  // The sizes are checked before the output is allocated, so out is still empty after three
  // refusals.
  EXPECT_EQ(out.GetImageSize(), 0u);
}

TEST(HybridReconstruction, AgreesWithScikitImage) {
  const ormo_test::ReconstructionFixture f = ormo_test::ReadReconstructionFixture();
  const Image3d<unsigned char> image = f.Image<unsigned char>("input");
  // The image itself is the mask in both directions. The dilation marker is made with a shift of
  // -20 and the erosion marker with a shift of 20.
  const Image3d<unsigned char> lower = ormo_test::ShiftedClipped(image, -20, 255);
  const Image3d<unsigned char> upper = ormo_test::ShiftedClipped(image, 20, 255);
  Image3d<unsigned char> out;
  HRA_Reconstruction_by_dilation(lower, image, out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(f.Image<unsigned char>("reconstruction_dilation")));
  HRA_Reconstruction_by_erosion(upper, image, out);
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(f.Image<unsigned char>("reconstruction_erosion")));
}

TEST(HybridReconstructionLink, EveryExportedInstance) {
#define ORMO_LINK_HYBRID_(T) &HRA_Reconstruction_by_dilation<T>, &HRA_Reconstruction_by_erosion<T>,
// Both functor orders are listed, because each order is a separate instance of the template.
#define ORMO_LINK_HYBRID_DILERO_(T)                         \
  &HRA_Reconstruction_by_DilEro<T, maximum<T>, minimum<T>>, \
      &HRA_Reconstruction_by_DilEro<T, minimum<T>, maximum<T>>,
  // Every generated entry ends in a comma, so the final 0 is needed to complete the argument list.
  ormo_test::KeepAddresses(ORMO_HYBRID_RECONSTRUCTION_TYPES(ORMO_LINK_HYBRID_)
                               ORMO_HYBRID_DILERO_TYPES(ORMO_LINK_HYBRID_DILERO_) 0);
#undef ORMO_LINK_HYBRID_
#undef ORMO_LINK_HYBRID_DILERO_
}

}  // namespace
