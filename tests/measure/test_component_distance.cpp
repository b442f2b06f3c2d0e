// Component distance matrix: the matrix type and its printout, the framed box copy, border
// points, and distances between components of one or two labelled images.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exceptions.h"
#include "measure/component_distance.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;

namespace {

const char kWrongIndex[] = "comp._dist_matrix: Wrong index(es) to access matrix.";

// A labelled image of the given labels (0 is background) with records built from the voxels.
template <class V = unsigned char>
LabeledImage3d<size_t, V> Labels(size_t x, size_t y, size_t z, const std::vector<size_t>& voxels,
                                 const Resolution& res = Resolution(1, 1, 1)) {
  LabeledImage3d<size_t, V> img;
  img.MakeRoom(x, y, z);
  img.SetResolution(res);
  std::map<size_t, std::pair<Vector3d<size_t>, Vector3d<size_t>>> box;
  std::map<size_t, size_t> count;
  for (size_t i = 0; i < voxels.size(); ++i) {
    img.SetVoxel(i, voxels[i]);
    if (voxels[i] == 0) continue;
    const Vector3d<size_t> p = img.GetPos(i);
    auto it = box.find(voxels[i]);
    if (it == box.end()) {
      box[voxels[i]] = {p, p};
    } else {
      it->second.first = min(it->second.first, p);
      it->second.second = max(it->second.second, p);
    }
    ++count[voxels[i]];
  }
  for (const auto& [label, b] : box) {
    const Vector3d<size_t> size = b.second - b.first + Vector3d<size_t>(1, 1, 1);
    img.components[label] = ComponentInfo<size_t, V>(VOI<T_pair<size_t, size_t>>(b.first, size),
                                                     count[label], V(1), false);
  }
  img.max_label = box.empty() ? 0 : box.rbegin()->first;
  return img;
}

std::unique_ptr<components_distance_matrix> Distances(
    const LabeledImage3d<size_t, unsigned char>& a, const LabeledImage3d<size_t, unsigned char>& b,
    double maxDist) {
  return std::unique_ptr<components_distance_matrix>(CreateDistMatrix(a, b, maxDist));
}

// One slice, resolution 1: component 1 at x = 0..1, 2 at x = 2..3 (face neighbours of 1),
// 3 at x = 5 (one voxel gap after 2).
LabeledImage3d<size_t, unsigned char> Row() {
  return Labels(6, 2, 1,
                {1, 1, 2, 2, 0, 3,  //
                 1, 0, 2, 0, 0, 3});
}

}  // namespace

TEST(ComponentDistanceMatrix, PrintsHeaderRuleAndRows) {
  components_distance_matrix m(2, 1);
  m.set_value(1, 0, 1.5);
  EXPECT_EQ(Capture(std::cout, [&] { m.print_matrix(); }),
            "\t|| 0\t| 1\n========================\n0\t|| 0\t| 1.5\n");
}

TEST(ComponentDistanceMatrix, EmptyMatrixPrintsOneLineAndRefusesEveryIndex) {
  for (auto dims : {std::pair<size_t, size_t>{0, 3}, {3, 0}, {0, 0}}) {
    components_distance_matrix m(dims.first, dims.second);
    EXPECT_EQ(Capture(std::cout, [&] { m.print_matrix(); }), "Matrix empty!\n");
    ORMO_EXPECT_THROW_MSG(m.get_value(0, 0), InternalException, kWrongIndex);
  }
}

TEST(ComponentDistanceMatrix, IndexErrors) {
  components_distance_matrix m(2, 3);
  EXPECT_EQ(m.get_x_dimension(), 2u);
  EXPECT_EQ(m.get_y_dimension(), 3u);
  const std::vector<std::pair<int, int>> bad = {{-1, 0}, {0, -1}, {2, 0}, {0, 3}, {2, 3}};
  for (auto [x, y] : bad) {
    ORMO_EXPECT_THROW_MSG(m.get_value(x, y), InternalException, kWrongIndex);
    ORMO_EXPECT_THROW_MSG(m.set_value(x, y, 7.0), InternalException, kWrongIndex);
  }
  // Element (x, y) is distinct from (y, x): the layout is row y, column x.
  m.set_value(1, 2, 4.0);
  EXPECT_EQ(m.get_value(1, 2), 4.0);
  EXPECT_EQ(m.get_value(0, 1), 0.0);
  components_distance_matrix copy = m;
  copy.set_value(1, 2, 5.0);
  EXPECT_EQ(m.get_value(1, 2), 4.0) << "a copy must not share the values";
}

TEST(ComponentDistanceMatrix, HugeDimensionsAreRefusedAsMemory) {
  const size_t big = size_t(1) << 33;
  ORMO_EXPECT_THROW_MSG(components_distance_matrix(big, big), InternalException,
                        "comp._dist_matrix: Not enough memory to store the matrix.");
}

TEST(BboxInitAndCopy, OneSliceBoxIsFramedInPlaneOnly) {
  // 4 x 3 x 2, label 7 and 8 in slice 1.
  const auto in = Labels(4, 3, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                   0, 7, 7, 0, 0, 8, 7, 0, 0, 0, 7, 0},
                         Resolution(2, 3, 4));
  Image3d<size_t> out;
  out.MakeRoom(9, 9, 9);  // reused from a larger earlier call
  out.SetAllVoxels(5);
  out.SetOffset(Vector3d<float>(1, 2, 3));
  bbox_init_and_copy(out, in, VOI<T_pair<size_t, size_t>>(1, 0, 1, 2, 3, 1), size_t(7));
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(4, 5, 1));
  const std::vector<size_t> want = {0, 0, 0, 0,  //
                                    0, 7, 7, 0,  //
                                    0, 0, 7, 0,  //
                                    0, 0, 7, 0,  //
                                    0, 0, 0, 0};
  EXPECT_EQ(std::vector<size_t>(out.begin(), out.end()), want);
  EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(2, 3, 4));
  EXPECT_EQ(out.GetOffset(), Vector3d<float>(1, 2, 3));
}

TEST(BboxInitAndCopy, VolumeBoxIsFramedOnEveryAxis) {
  const auto in = Labels(2, 1, 2,
                         {3, 0,  //
                          3, 3});
  Image3d<size_t> out;
  bbox_init_and_copy(out, in, VOI<T_pair<size_t, size_t>>(0, 0, 0, 2, 1, 2), size_t(3));
  ASSERT_EQ(out.GetSize(), Vector3d<size_t>(4, 3, 4));
  std::vector<size_t> want(48, 0);
  want[out.GetIndex(1, 1, 1)] = 3;
  want[out.GetIndex(1, 1, 2)] = 3;
  want[out.GetIndex(2, 1, 2)] = 3;
  EXPECT_EQ(std::vector<size_t>(out.begin(), out.end()), want);
}

TEST(BboxInitAndCopy, BoxOutsideTheImageIsRefusedBeforeTouchingOut) {
  const auto in = Row();
  Image3d<size_t> out;
  out.MakeRoom(2, 2, 2);
  for (const auto& box : {VOI<T_pair<size_t, size_t>>(5, 0, 0, 2, 1, 1),
                          VOI<T_pair<size_t, size_t>>(0, 0, 0, 1, 3, 1),
                          VOI<T_pair<size_t, size_t>>(0, 0, 1, 1, 1, 1)})
    ORMO_EXPECT_THROW_MSG(bbox_init_and_copy(out, in, box, size_t(1)), InternalException,
                          "bbox_init_and_copy: Bounding box outside the image.");
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 2, 2));
}

TEST(ExtractBorderPoints, CubeKeepsAllButItsCentreAndAddsTheShift) {
  // A 3 x 3 x 3 block framed by zeros: 26 border voxels, the centre is inner.
  Image3d<size_t> img;
  img.MakeRoom(5, 5, 5);
  img.SetAllVoxels(0);
  img.SetResolution(Resolution(2, 2, 4));
  for (size_t z = 1; z <= 3; ++z)
    for (size_t y = 1; y <= 3; ++y)
      for (size_t x = 1; x <= 3; ++x) img.SetVoxel(x, y, z, 9);
  // Shift (-1, 9, -1) modulo 2^64: framed positions back to (0.., 10.., 0..).
  const Vector3d<size_t> shift(size_t(0) - 1, 9, size_t(0) - 1);
  std::unique_ptr<std::vector<Vector3d<float>>> pts(ExtractBorderPoints(img, shift));
  ASSERT_EQ(pts->size(), 26u);
  EXPECT_EQ(pts->front(), Vector3d<float>(0.0f, 5.0f, 0.0f));  // z outermost, x innermost
  EXPECT_EQ(pts->back(), Vector3d<float>(1.0f, 6.0f, 0.5f));
  for (const auto& p : *pts) EXPECT_NE(p, Vector3d<float>(0.5f, 5.5f, 0.25f)) << "centre";
}

TEST(ExtractBorderPoints, OneSliceSquareHasItsRimAsBorder) {
  // Neighbours above and below lie outside the single slice and do not make voxels border.
  Image3d<size_t> img;
  img.MakeRoom(5, 5, 1);
  img.SetAllVoxels(0);
  for (size_t y = 1; y <= 3; ++y)
    for (size_t x = 1; x <= 3; ++x) img.SetVoxel(x, y, 0, 1);
  std::unique_ptr<std::vector<Vector3d<float>>> pts(
      ExtractBorderPoints(img, Vector3d<size_t>(0, 0, 0)));
  EXPECT_EQ(pts->size(), 8u);
}

TEST(CreateDistMatrix, SameImageZeroDiagonalFaceNeighboursOneApart) {
  const auto img = Row();
  const auto m = Distances(img, img, 10.0);
  ASSERT_EQ(m->get_x_dimension(), 4u);
  ASSERT_EQ(m->get_y_dimension(), 4u);
  for (int l = 1; l <= 3; ++l) EXPECT_EQ(m->get_value(l, l), 0.0);
  const double want[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 4}, {0, 1, 0, 2}, {0, 4, 2, 0}};
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y) EXPECT_FLOAT_EQ(m->get_value(x, y), want[x][y]) << x << "," << y;
}

TEST(CreateDistMatrix, MaxDistCases) {
  const auto img = Row();
  // Boxes of 1 and 3 are 3 apart, of 2 and 3 one apart with their voxels 2 apart.
  struct Case {
    double maxDist;
    double d12, d23, d13;
  };
  const Case cases[] = {
      {1.5, 1.0, 1.5, 32767.0},  // 2-3 passes the box test, no border point closer than maxDist
      {0.75, 0.75, 32767.0, 32767.0},
      {0.5, 0.0, 32767.0, 32767.0},  // a limit of half a voxel or less counts as touching
      {0.0, 0.0, 32767.0, 32767.0},  // no border search: the touching pair keeps maxDist
      {-1.0, -1.0, -1.0, 32767.0},   // squared limit 1 passes 2-3; no search, value maxDist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxDist);
    const auto m = Distances(img, img, c.maxDist);
    EXPECT_FLOAT_EQ(m->get_value(1, 2), c.d12);
    EXPECT_FLOAT_EQ(m->get_value(2, 1), c.d12);
    EXPECT_FLOAT_EQ(m->get_value(2, 3), c.d23);
    EXPECT_FLOAT_EQ(m->get_value(1, 3), c.d13);
    EXPECT_EQ(m->get_value(2, 2), 0.0) << "a shared position needs no search";
  }
}

TEST(CreateDistMatrix, MixedResolutionsCompareMicrons) {
  // A: 1 voxel per micron, component 1 at voxel x = 0. B: 2 voxels per micron, component 1 at
  // x = 0..1 (the same micron cube) and component 2 at x = 4..5 (2 microns away), 2 x 2 in y, z.
  const auto a = Labels(4, 1, 1, {1, 0, 0, 0});
  std::vector<size_t> bv(32, 0);
  for (size_t z = 0; z < 2; ++z)
    for (size_t y = 0; y < 2; ++y) {
      bv[(z * 2 + y) * 8 + 0] = bv[(z * 2 + y) * 8 + 1] = 1;
      bv[(z * 2 + y) * 8 + 4] = bv[(z * 2 + y) * 8 + 5] = 2;
    }
  const auto b = Labels(8, 2, 2, bv, Resolution(2, 2, 2));
  const auto m = Distances(a, b, 10.0);
  ASSERT_EQ(m->get_x_dimension(), 2u);
  ASSERT_EQ(m->get_y_dimension(), 3u);
  EXPECT_EQ(m->get_value(1, 1), 0.0);
  EXPECT_FLOAT_EQ(m->get_value(1, 2), 2.0f);
  // The other way round: B's components are the columns now.
  const auto t = Distances(b, a, 10.0);
  EXPECT_FLOAT_EQ(t->get_value(2, 1), 2.0f);
  EXPECT_EQ(t->get_value(1, 1), 0.0);
}

TEST(CreateDistMatrix, AnisotropicVolumeUsesMicrons) {
  // Resolution (1, 1, 0.5): one slice step is 2 microns. Components in slices 0 and 2.
  std::vector<size_t> v(2 * 2 * 3, 0);
  v[0] = 1;
  v[2 * 2 * 2 + 3] = 2;  // (1, 1, 2)
  const auto img = Labels(2, 2, 3, v, Resolution(1, 1, 0.5f));
  const auto m = Distances(img, img, 10.0);
  EXPECT_FLOAT_EQ(m->get_value(1, 2), std::sqrt(1.0f + 1.0f + 16.0f));
}

TEST(CreateDistMatrix, BoolValuedImagesWork) {
  const auto img = Labels<bool>(3, 1, 1, {1, 0, 2});
  std::unique_ptr<components_distance_matrix> m(CreateDistMatrix(img, img, 5.0));
  EXPECT_FLOAT_EQ(m->get_value(1, 2), 2.0f);
}

TEST(CreateDistMatrix, BoxesReachingPastTheImageAreCutToIt) {
  // A file may hold boxes larger than the label image; they measure as their part inside it.
  auto wide = Row();
  wide.components[3].voi = VOI<T_pair<size_t, size_t>>(5, 0, 0, 40, 9, 3);
  wide.components[1].voi = VOI<T_pair<size_t, size_t>>(0, 0, 0, 2, 1000, 1);
  for (double maxDist : {10.0, 0.5}) {
    const auto want = Distances(Row(), Row(), maxDist), got = Distances(wide, wide, maxDist);
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y)
        EXPECT_EQ(got->get_value(x, y), want->get_value(x, y)) << x << "," << y << " " << maxDist;
  }
}

TEST(CreateDistMatrix, InconsistentRecordsAreRefused) {
  auto high = Row();
  high.max_label = 2;  // record 3 lies beyond the matrix
  ORMO_EXPECT_THROW_MSG(Distances(high, Row(), 1.0), InternalException, kWrongIndex);
  auto outside = Row();
  outside.components[3].voi = VOI<T_pair<size_t, size_t>>(6, 0, 0, 2, 1, 1);
  ORMO_EXPECT_THROW_MSG(Distances(Row(), outside, 1.0), InternalException,
                        "CreateDistMatrix: Bounding box outside the image.");
  auto negative = Row();
  negative.SetResolution(Resolution(1, -1, 1));
  ORMO_EXPECT_THROW_MSG(Distances(negative, Row(), 1.0), InternalException,
                        "CreateDistMatrix: Resolution must be positive and finite.");
}

TEST(CreateDistMatrix, LabelsWithoutRecordsKeepZero) {
  auto img = Row();
  img.components.erase(2);
  const auto m = Distances(img, img, 10.0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(m->get_value(2, k), 0.0);
    EXPECT_EQ(m->get_value(k, 2), 0.0);
  }
  EXPECT_FLOAT_EQ(m->get_value(1, 3), 4.0f);
}

TEST(ComponentDistanceLink, EveryInstanceExists) {
  ormo_test::KeepAddresses(
      &CreateDistMatrix<unsigned char>, &CreateDistMatrix<bool>,
      &bbox_init_and_copy<size_t, unsigned char>, &bbox_init_and_copy<size_t, bool>,
      &ExtractBorderPoints<size_t>, &components_distance_matrix::get_value,
      &components_distance_matrix::set_value, &components_distance_matrix::print_matrix);
}
