// Markers from regional minima.
#include <limits>
#include <vector>

#include "watershed/watershed_markers.h"
#include "test_util.h"
#include "tree_test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

using Labels = std::vector<size_t>;

// Starts from a fresh marker image, so the result depends on the input and neighbourhood alone.
template <class T>
Labels MarkersOf(const Image3d<T>& in, const Neighbourhood& nb) {
  Image3d<size_t> marker;
  WSInternalMarkerFromMinima(in, marker, nb);
  return VoxelsOf(marker);
}

template <class T>
class Markers : public ::testing::Test {};
TYPED_TEST_SUITE(Markers, ORMO_GTEST_TYPES(ORMO_WATERSHED_MARKER_TYPES));

// In the last case the 2 ends the first row and the 3s begin the second. Their indices 3 and 4
// follow each other, but the voxels are not neighbours, so they stay two minima, numbered by
// position and not by depth.
TYPED_TEST(Markers, OneLabelPerMinimumInLinearOrder) {
  using T = TypeParam;
  const T top = std::numeric_limits<T>::max();
  EXPECT_EQ(MarkersOf(ImageOf<T>(3, 1, 1, {5, 1, 5}), nb2D_4), Labels({0, 1, 0}));
  EXPECT_EQ(MarkersOf(ImageOf<T>(3, 1, 1, {1, 5, 1}), nb2D_4), Labels({1, 0, 2}));
  // A constant image below the top is one minimum; the top value never is one.
  EXPECT_EQ(MarkersOf(ImageOf<T>(2, 2, 1, {7, 7, 7, 7}), nb2D_4), Labels(4, 1));
  EXPECT_EQ(MarkersOf(ImageOf<T>(2, 2, 1, {top, top, top, top}), nb2D_4), Labels(4, 0));
  // Minima touching the border count; a later minimum whose first voxel comes first in linear
  // order takes the lower label.
  EXPECT_EQ(MarkersOf(ImageOf<T>(4, 2, 1, {9, 9, 9, 2, 3, 3, 9, 9}), nb2D_4),
            Labels({0, 0, 0, 1, 2, 2, 0, 0}));
}

TEST(Markers, DiagonalMinimaJoinOnlyUnderCornerNeighbours) {
  // The two 1s touch only at a corner: four neighbours give labels 1 and 2, eight give one shared
  // label.
  const Image3d<unsigned char> plane = ImageOf<unsigned char>(2, 2, 1, {1, 8, 8, 1});
  EXPECT_EQ(MarkersOf(plane, nb2D_4), Labels({1, 0, 0, 2}));
  EXPECT_EQ(MarkersOf(plane, nb2D_8), Labels({1, 0, 0, 1}));
  // The 1s sit at opposite corners and differ along all three axes, so only a neighbourhood with
  // the full diagonals joins them.
  const Image3d<unsigned char> cube = ImageOf<unsigned char>(2, 2, 2, {1, 8, 8, 8, 8, 8, 8, 1});
  EXPECT_EQ(MarkersOf(cube, nb3D_6), Labels({1, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(MarkersOf(cube, nb3D_26), Labels({1, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(Markers, KeepsPropertiesAndRewritesEveryVoxel) {
  Image3d<float> in = ormo_test::RandomImage<float>(6, 5, 3, 4);
  in.SetResolution(Resolution(Vector3d<float>(1, 2, 3)));
  in.SetOffset(Vector3d<float>(4, 5, 6));
  // Larger than the 90 voxels of the input and filled with 77, so a voxel left unwritten would
  // show up below.
  Image3d<size_t> marker = ImageOf<size_t>(200, 1, 1, std::vector<size_t>(200, 77));
  WSInternalMarkerFromMinima(in, marker, nb3D_6);
  EXPECT_EQ(marker.GetSize(), in.GetSize());
  EXPECT_EQ(marker.GetOffset(), in.GetOffset());
  EXPECT_EQ(marker.GetResolution().GetRes(), in.GetResolution().GetRes());
  // Every minimum is a single voxel on random floats; labels run 1..N in linear order.
  size_t next = 1;
  // Works out the minima again from the definition, a voxel strictly below its neighbours inside
  // the image. This suffices only while no minimum is a plateau.
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    bool minimum = true;
    for (const size_t j : ormo_test::InImageNeighbours(in, i, nb3D_6))
      minimum = minimum && in.GetVoxel(j) > in.GetVoxel(i);
    EXPECT_EQ(marker.GetVoxel(i), minimum ? next : 0) << i;
    // Advanced after the comparison, so that the first minimum is expected to have label 1.
    if (minimum) ++next;
  }
  // At least three minima must have been met, or the numbering would hardly be tested.
  EXPECT_GT(next, 3u);
}

TEST(Markers, FailuresLeaveTheMarkerUntouched) {
  Image3d<size_t> marker = ImageOf<size_t>(2, 1, 1, {3, 4});
  ORMO_EXPECT_THROW_MSG(WSInternalMarkerFromMinima(Image3d<unsigned short>(), marker, nb2D_4),
                        InternalException, "RemovePadding: Invalid size argument.");
  // The expression is matched as text, so its spelling has to stay as it is. The input has the
  // marker's size, which leaves the voxel values to prove that nothing was written.
  ORMO_EXPECT_REPORT(
      WSInternalMarkerFromMinima(ImageOf<unsigned short>(2, 1, 1, {1, 2}), marker, Neighbourhood()),
      "neigbourhood.offset.size()", "ormo::NeighbourhoodWalkerU::NeighbourhoodWalkerU",
      "Neighbourhood to be used for walking should have at least one element.");
  EXPECT_EQ(VoxelsOf(marker), Labels({3, 4}));
}

TEST(Markers, LinkAllExportedInstances) {
// A link check: each type in the exported list needs its own instance of the function.
#define ORMO_LINK_MARKERS_(T) ormo_test::KeepAddresses(&WSInternalMarkerFromMinima<T>);
  ORMO_WATERSHED_MARKER_TYPES(ORMO_LINK_MARKERS_)
#undef ORMO_LINK_MARKERS_
  SUCCEED();
}

}  // namespace
