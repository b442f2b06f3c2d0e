// Component distance matrix: the matrix type and its printout, the framed box copy, border
// points, and distances between components of one or two labelled images.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../bench/nuclei_volume.h"
#include "exceptions.h"
#include "measure/component_distance.h"
#include "reference_compare_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;

namespace {

const char kWrongIndex[] = "comp._dist_matrix: Wrong index(es) to access matrix.";

// Records of every non-zero label from the voxels: box, count; max_label the largest label.
template <class V>
void RecordVoxels(LabeledImage3d<size_t, V>& img) {
  std::map<size_t, std::pair<Vector3d<size_t>, Vector3d<size_t>>> box;
  std::map<size_t, size_t> count;
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    const size_t l = img.GetVoxel(i);
    if (l == 0) continue;
    const Vector3d<size_t> p = img.GetPos(i);
    auto it = box.find(l);
    if (it == box.end()) {
      box[l] = {p, p};
    } else {
      it->second.first = min(it->second.first, p);
      it->second.second = max(it->second.second, p);
    }
    ++count[l];
  }
  img.components.clear();
  for (const auto& [label, b] : box) {
    const Vector3d<size_t> size = b.second - b.first + Vector3d<size_t>(1, 1, 1);
    img.components[label] = ComponentInfo<size_t, V>(VOI<T_pair<size_t, size_t>>(b.first, size),
                                                     count[label], V(1), false);
  }
  img.max_label = box.empty() ? 0 : box.rbegin()->first;
}

// A labelled image of the given labels (0 is background) with records built from the voxels.
template <class V = unsigned char>
LabeledImage3d<size_t, V> Labels(size_t x, size_t y, size_t z, const std::vector<size_t>& voxels,
                                 const Resolution& res = Resolution(1, 1, 1)) {
  LabeledImage3d<size_t, V> img;
  img.MakeRoom(x, y, z);
  img.SetResolution(res);
  for (size_t i = 0; i < voxels.size(); ++i) img.SetVoxel(i, voxels[i]);
  RecordVoxels(img);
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

// ---- the search before the borders were indexed, kept as the reference ---------------------

namespace {

float ReferenceNorm(const Vector3d<float>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

template <class V>
bool ReferenceLabelAt(const LabeledImage3d<size_t, V>& img, const Vector3d<float>& q, size_t label) {
  const Vector3d<int> p = MicronsToVoxels(q, img.GetResolution());
  if (!img.Include(p)) return false;
  return img.GetVoxel(static_cast<size_t>(p.x), static_cast<size_t>(p.y),
                      static_cast<size_t>(p.z)) == label;
}

template <class V>
std::unique_ptr<std::vector<Vector3d<float>>> ReferenceBorder(
    Image3d<size_t>& framed, const LabeledImage3d<size_t, V>& img,
    const VOI<T_pair<size_t, size_t>>& box, size_t label) {
  bbox_init_and_copy(framed, img, box, label);
  const Vector3d<size_t> frame(1, 1, box.size.z == 1 ? 0 : 1);
  return std::unique_ptr<std::vector<Vector3d<float>>>(
      ExtractBorderPoints(framed, box.offset - frame));
}

// CreateDistMatrix as it was: every border point of a against every one of b, b's border made
// again for each pair, the overlap scanned for every pair (the input checks left out).
template <class V>
std::unique_ptr<components_distance_matrix> ReferenceDistMatrix(const LabeledImage3d<size_t, V>& A,
                                                                const LabeledImage3d<size_t, V>& B,
                                                                double maxDist) {
  const Vector3d<float> rA = A.GetResolution().GetRes(), rB = B.GetResolution().GetRes();
  auto matrix = std::make_unique<components_distance_matrix>(A.max_label + 1, B.max_label + 1);
  const double maxDist2 = maxDist * maxDist;
  using Points = std::vector<Vector3d<float>>;
  std::vector<std::unique_ptr<Points>> cache(A.max_label + 1);
  const Vector3d<float> step(1.0f / std::max(rA.x, rB.x), 1.0f / std::max(rA.y, rB.y),
                             1.0f / std::max(rA.z, rB.z));
  const double h = 0.5 / static_cast<double>(std::max({rA.x, rA.y, rA.z, rB.x, rB.y, rB.z}));
  Image3d<size_t> framed;
  for (const auto& [lb, ib] : B.components) {
    const VOI<T_pair<size_t, size_t>> boxB = BoxInImage(ib.voi, B.GetSize());
    const Vector3d<float> oB = PixelsToMicrons(boxB.offset, B.GetResolution());
    const Vector3d<float> sB = PixelsToMicrons(boxB.size, B.GetResolution());
    const Vector3d<float> eB =
        PixelsToMicrons(boxB.offset + boxB.size - Vector3d<size_t>(1, 1, 1), B.GetResolution());
    for (const auto& [la, ia] : A.components) {
      const VOI<T_pair<size_t, size_t>> boxA = BoxInImage(ia.voi, A.GetSize());
      const Vector3d<float> oA = PixelsToMicrons(boxA.offset, A.GetResolution());
      const Vector3d<float> sA = PixelsToMicrons(boxA.size, A.GetResolution());
      const Vector3d<float> d = oB - oA;
      auto gap = [](float dd, float sa, float sb) {
        const double g = std::max(static_cast<double>(-dd - sb), static_cast<double>(dd - sa));
        return g < 0.0 ? 0.0 : g;
      };
      const double gx = gap(d.x, sA.x, sB.x), gy = gap(d.y, sA.y, sB.y), gz = gap(d.z, sA.z, sB.z);
      double v;
      if (gx * gx + gy * gy + gz * gz > maxDist2) {
        v = 32767.0;
      } else {
        v = maxDist;
        const Vector3d<float> eA = PixelsToMicrons(
            boxA.offset + boxA.size - Vector3d<size_t>(1, 1, 1), A.GetResolution());
        const Vector3d<float> start = max(oA, oB), end = min(eA, eB);
        bool shared = false;
        for (size_t kz = 0; !shared; ++kz) {
          const float pz = start.z + static_cast<float>(kz) * step.z;
          if (!(pz <= end.z)) break;
          for (size_t ky = 0; !shared; ++ky) {
            const float py = start.y + static_cast<float>(ky) * step.y;
            if (!(py <= end.y)) break;
            for (size_t kx = 0; !shared; ++kx) {
              const float px = start.x + static_cast<float>(kx) * step.x;
              if (!(px <= end.x)) break;
              const Vector3d<float> q(px, py, pz);
              shared = ReferenceLabelAt(A, q, la) && ReferenceLabelAt(B, q, lb);
            }
          }
        }
        if (shared) {
          v = 0.0;
        } else if (maxDist > 0.0) {
          if (!cache[la]) cache[la] = ReferenceBorder(framed, A, boxA, la);
          const std::unique_ptr<Points> pointsB = ReferenceBorder(framed, B, boxB, lb);
          framed.DisposeData();
          for (const Vector3d<float>& pA : *cache[la]) {
            if (!(v > h)) break;
            for (const Vector3d<float>& pB : *pointsB) {
              if (!(v > h)) break;
              const double t = ReferenceNorm(pB - pA);
              if (t < v) v = t;
            }
          }
          if (v <= h) v = 0.0;
        }
      }
      matrix->set_value(static_cast<int>(la), static_cast<int>(lb), v);
    }
  }
  return matrix;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kLimits[] = {-1.0, 0.0, 0.3, 0.5, 1.0, 1.7, 4.0, 9.5, 1e9, kInf,
                          std::numeric_limits<double>::quiet_NaN()};

// Every element equal to the reference's, bit for bit (NaN to NaN). Returns the mismatches.
template <class V>
int ExpectSameAsReference(const LabeledImage3d<size_t, V>& A, const LabeledImage3d<size_t, V>& B,
                          double maxDist, const std::string& what) {
  const std::unique_ptr<components_distance_matrix> got(CreateDistMatrix(A, B, maxDist));
  const auto want = ReferenceDistMatrix(A, B, maxDist);
  EXPECT_EQ(got->get_x_dimension(), want->get_x_dimension()) << what;
  EXPECT_EQ(got->get_y_dimension(), want->get_y_dimension()) << what;
  int bad = 0;
  for (size_t y = 0; y < want->get_y_dimension(); ++y)
    for (size_t x = 0; x < want->get_x_dimension(); ++x) {
      const double g = got->get_value(int(x), int(y)), w = want->get_value(int(x), int(y));
      if (std::memcmp(&g, &w, sizeof g) != 0 && !(std::isnan(g) && std::isnan(w)) && bad++ < 5)
        ADD_FAILURE() << what << " maxDist " << maxDist << " (" << x << ", " << y << "): " << g
                      << " against " << w;
    }
  return bad;
}

template <class V>
void ExpectSameAsReferenceAtEveryLimit(const LabeledImage3d<size_t, V>& A,
                                       const LabeledImage3d<size_t, V>& B, const std::string& what) {
  for (double maxDist : kLimits) ExpectSameAsReference(A, B, maxDist, what);
}

// Labels 1..k on random boxes over a background of 0 (later boxes over earlier ones), then one
// voxel in eight cleared or given a random label: components touch, have holes and thin parts,
// and one label may lie in several pieces. Records from the voxels.
template <class V = unsigned char>
LabeledImage3d<size_t, V> RandomLabels(size_t sx, size_t sy, size_t sz, size_t k, unsigned seed,
                                       const Resolution& res) {
  std::mt19937 rng(seed);
  LabeledImage3d<size_t, V> img;
  img.MakeRoom(sx, sy, sz);
  img.Clear();
  img.SetResolution(res);
  auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (size_t b = 0; b < 2 * k; ++b) {
    const Vector3d<size_t> lo(below(sx), below(sy), below(sz));
    const Vector3d<size_t> len(1 + below(std::max<size_t>(1, sx / 2)),
                               1 + below(std::max<size_t>(1, sy / 2)),
                               1 + below(std::max<size_t>(1, sz / 2)));
    const size_t label = 1 + below(k);
    for (size_t z = lo.z; z < std::min(sz, lo.z + len.z); ++z)
      for (size_t y = lo.y; y < std::min(sy, lo.y + len.y); ++y)
        for (size_t x = lo.x; x < std::min(sx, lo.x + len.x); ++x) img.SetVoxel(x, y, z, label);
  }
  for (size_t& v : img)
    if (below(8) == 0) v = below(2) == 0 ? 0 : 1 + below(k);
  RecordVoxels(img);
  return img;
}

// The nuclei-like labels of the benchmarks, optionally grown by steps into the background (each
// background voxel next to a label along a face takes the smallest such label) until the
// nuclei touch, as after a watershed.
template <class V = unsigned char>
LabeledImage3d<size_t, V> Nuclei(size_t sx, size_t sy, size_t sz, size_t count, size_t grow,
                                 const Resolution& res) {
  const ormo_bench::Nuclei n = ormo_bench::MakeNuclei(sx, sy, sz, count);
  LabeledImage3d<size_t, V> img;
  img.MakeRoom(sx, sy, sz);
  img.SetResolution(res);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, n.labels.GetVoxel(i));
  for (size_t g = 0; g < grow; ++g) {
    Image3d<size_t> next(img);
    for (size_t z = 0; z < sz; ++z)
      for (size_t y = 0; y < sy; ++y)
        for (size_t x = 0; x < sx; ++x) {
          if (img.GetVoxel(x, y, z) != 0) continue;
          size_t best = 0;
          const long long p[3] = {(long long)x, (long long)y, (long long)z};
          const long long s[3] = {(long long)sx, (long long)sy, (long long)sz};
          for (int a = 0; a < 3; ++a)
            for (int d : {-1, 1}) {
              long long q[3] = {p[0], p[1], p[2]};
              q[a] += d;
              if (q[a] < 0 || q[a] >= s[a]) continue;
              const size_t l = img.GetVoxel(size_t(q[0]), size_t(q[1]), size_t(q[2]));
              if (l != 0 && (best == 0 || l < best)) best = l;
            }
          next.SetVoxel(x, y, z, best);
        }
    for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, next.GetVoxel(i));
  }
  RecordVoxels(img);
  return img;
}

}  // namespace

TEST(CreateDistMatrix, SameAsTheExhaustiveSearchOnRandomLabels) {
  // Thin images beside blocks of unequal sides, isotropic and anisotropic resolutions.
  struct Case {
    size_t x, y, z, k;
    Resolution res;
  };
  const Case cases[] = {{1, 1, 1, 1, Resolution(1, 1, 1)},    {23, 1, 1, 4, Resolution(1, 1, 1)},
                        {1, 17, 1, 3, Resolution(2, 2, 2)},   {1, 1, 19, 3, Resolution(1, 1, 0.5f)},
                        {13, 11, 1, 6, Resolution(1, 2, 1)},  {9, 7, 5, 5, Resolution(1, 1, 1)},
                        {16, 12, 6, 9, Resolution(0.3f, 0.7f, 1.3f)},
                        {20, 18, 4, 12, Resolution(1, 1, 0.25f)},
                        {24, 20, 1, 15, Resolution(3, 3, 1)}, {10, 10, 10, 7, Resolution(1e-4f, 1e-4f, 1e-4f)}};
  unsigned seed = 1;
  for (const Case& c : cases)
    for (int round = 0; round < 3; ++round) {
      const auto a = RandomLabels(c.x, c.y, c.z, c.k, ++seed, c.res);
      const std::string what = std::to_string(c.x) + "x" + std::to_string(c.y) + "x" +
                               std::to_string(c.z) + " seed " + std::to_string(seed);
      ExpectSameAsReferenceAtEveryLimit(a, a, what + " A = B");
      // Another image, another resolution: only the micron positions meet.
      const auto b = RandomLabels(c.y + 2, c.x + 1, c.z, c.k + 2, ++seed,
                                  Resolution(c.res.GetX() * 1.5f, c.res.GetY(), c.res.GetZ() * 0.75f));
      ExpectSameAsReferenceAtEveryLimit(a, b, what + " A, B");
      // An equal copy is another image: shared positions are looked for pair by pair.
      const auto copy = a;
      ExpectSameAsReferenceAtEveryLimit(a, copy, what + " A, copy");
    }
  const auto bools = RandomLabels<bool>(14, 9, 3, 6, 99, Resolution(1, 1, 0.5f));
  ExpectSameAsReferenceAtEveryLimit(bools, bools, "bool values");
}

TEST(CreateDistMatrix, SameAsTheExhaustiveSearchOnNuclei) {
  // Separate nuclei, and nuclei grown until they touch; 3D and 2D, one anisotropic stack.
  struct Case {
    size_t x, y, z, count, grow;
    Resolution res;
  };
  const Case cases[] = {{48, 48, 12, 10, 0, Resolution(1, 1, 1)},
                        {48, 48, 12, 10, 3, Resolution(5, 5, 2.5f)},
                        {96, 96, 1, 16, 0, Resolution(1, 1, 1)},
                        {96, 96, 1, 16, 4, Resolution(2, 2, 1)}};
  for (const Case& c : cases) {
    const auto img = Nuclei(c.x, c.y, c.z, c.count, c.grow, c.res);
    ASSERT_GE(img.components.size(), c.count - 1);
    const std::string what = std::to_string(c.x) + "x" + std::to_string(c.y) + "x" +
                             std::to_string(c.z) + " grown " + std::to_string(c.grow);
    for (double maxDist : {0.5, 3.0, 10.0, 50.0}) ExpectSameAsReference(img, img, maxDist, what);
  }
  // The brightest parts of the cell micrograph, labelled, at an anisotropic resolution.
  Image3d<unsigned char> cell = ormo_test::CellStack<unsigned char>();
  for (unsigned char& v : cell) v = v > 200;
  cell.SetResolution(Resolution(1, 1, 0.4f));
  LabeledImage3d<size_t, unsigned char> cells;
  cells.CreateForegroundRegionsFF(cell, nb3D_26);
  ASSERT_GE(cells.components.size(), 2u);
  for (double maxDist : {3.0, 10.0, 50.0}) ExpectSameAsReference(cells, cells, maxDist, "micrograph");
}

// Small components scattered over the part of an image from `from` on, each a short run along a
// random axis, and with `bar` one bar across the image: most pairs lie apart on one axis but not
// on the others, or on every axis.
template <class V = unsigned char>
LabeledImage3d<size_t, V> Scattered(size_t sx, size_t sy, size_t sz, size_t k, unsigned seed,
                                    const Resolution& res, bool bar = false,
                                    const Vector3d<size_t>& from = Vector3d<size_t>(0, 0, 0)) {
  std::mt19937 rng(seed);
  auto below = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  LabeledImage3d<size_t, V> img;
  img.MakeRoom(sx, sy, sz);
  img.Clear();
  img.SetResolution(res);
  for (size_t label = 1; label <= k; ++label) {
    size_t p[3] = {from.x + below(sx - from.x), from.y + below(sy - from.y),
                   from.z + below(sz - from.z)};
    const size_t s[3] = {sx, sy, sz}, axis = below(3), len = 1 + below(4);
    for (size_t i = 0; i < len && p[axis] < s[axis]; ++i, ++p[axis])
      img.SetVoxel(p[0], p[1], p[2], label);
  }
  if (bar)
    for (size_t x = 0; x < sx; ++x) img.SetVoxel(x, sy / 2, sz / 2, k + 1);
  RecordVoxels(img);
  return img;
}

TEST(CreateDistMatrix, SameAsTheExhaustiveSearchOnScatteredComponents) {
  // Many cells where the limit is short against the image; one cell where a bar is the widest
  // box. Other images at other resolutions, whose boxes reach past the first's on some sides, or
  // lie wholly before them.
  const Resolution iso(1, 1, 1), aniso(0.5f, 1.25f, 0.3f), skew(0.37f, 2.3f, 1);
  for (unsigned seed : {1u, 2u, 3u}) {
    const auto flat = Scattered(120, 90, 1, 300, seed, iso);
    const auto barred = Scattered(90, 70, 1, 120, seed + 5, iso, true);
    const auto stack = Scattered(30, 26, 12, 90, seed + 10, aniso);
    const auto other = Scattered(120, 90, 1, 300, seed + 50, skew);
    const auto corner = Scattered(120, 90, 1, 60, seed + 30, iso, false, Vector3d<size_t>(80, 60, 0));
    const auto origin = Scattered(40, 30, 1, 60, seed + 40, skew);
    const auto stackOther = Scattered(24, 40, 20, 80, seed + 50, Resolution(1, 0.8f, 0.6f));
    const std::pair<const char*, std::pair<const decltype(flat)*, const decltype(flat)*>> cases[] = {
        {"2D", {&flat, &flat}},           {"2D with a bar", {&barred, &barred}},
        {"3D", {&stack, &stack}},         {"2D, another image", {&flat, &other}},
        {"2D, another image, turned", {&other, &flat}},
        {"far corner, near origin", {&corner, &origin}},
        {"near origin, far corner", {&origin, &corner}},
        {"3D, another image", {&stack, &stackOther}}};
    for (double maxDist : {0.0, 0.5, 1.0, 2.5, 6.0, 15.0, 40.0})
      for (const auto& [what, ab] : cases)
        ExpectSameAsReference(*ab.first, *ab.second, maxDist, what);
  }
}

TEST(CreateDistMatrix, SameAsTheExhaustiveSearchOnTheEdgeCases) {
  using L = LabeledImage3d<size_t, unsigned char>;
  // Empty: no voxels at all, and voxels without records.
  L none;
  const L unrecorded = [] {
    L img = Labels(3, 3, 1, {1, 1, 0, 0, 0, 0, 0, 2, 2});
    img.components.clear();
    img.max_label = 2;
    return img;
  }();
  const L one = Labels(5, 4, 3, std::vector<size_t>(60, 0));
  L single = one;
  single.SetVoxel(2, 1, 1, 7);
  RecordVoxels(single);
  // Objects touching the border on every side, in 2D and 3D.
  const L frame2d = Labels(5, 4, 1, {1, 1, 1, 1, 2,  //
                                     3, 0, 0, 0, 2,  //
                                     3, 0, 4, 0, 2,  //
                                     3, 5, 5, 5, 5});
  L frame3d = RandomLabels(6, 5, 4, 4, 7, Resolution(1, 1, 1));
  for (size_t z = 0; z < 4; ++z)
    for (size_t y = 0; y < 5; ++y)
      for (size_t x = 0; x < 6; ++x)
        if (frame3d.OnBorder(x, y, z)) frame3d.SetVoxel(x, y, z, 1 + (x + 2 * y + 3 * z) % 4);
  RecordVoxels(frame3d);
  // One-slice components inside a volume are framed in x and y only.
  L slab = RandomLabels(8, 7, 5, 5, 11, Resolution(1, 1, 0.5f));
  for (size_t y = 0; y < 7; ++y)
    for (size_t x = 0; x < 8; ++x) slab.SetVoxel(x, y, 2, x < 4 ? 6 : 7);
  RecordVoxels(slab);
  // Boxes reaching past the image, labels without records.
  L wide = RandomLabels(9, 8, 3, 5, 13, Resolution(1, 1, 1));
  wide.components.begin()->second.voi = VOI<T_pair<size_t, size_t>>(0, 0, 0, 40, 9, 30);
  L holes = RandomLabels(9, 8, 3, 5, 17, Resolution(1, 1, 1));
  holes.components.erase(std::next(holes.components.begin()));
  // A border partly beyond the float range: x steps of 1e37 microns, so only the voxel at x = 0
  // lies at a finite position, 3 microns from b's voxel along y.
  L far = Labels(40, 1, 1, std::vector<size_t>(40, 0), Resolution(1e-37f, 1, 1));
  far.SetVoxel(0, 0, 0, 1);
  for (size_t x = 35; x < 40; ++x) far.SetVoxel(x, 0, 0, 1);
  RecordVoxels(far);
  const L near = Labels(1, 4, 1, {0, 0, 0, 2});
  // Rounding orders two of b's border points otherwise than their true distances from a's
  // voxel: a search that passes over a node on the true distance alone misses the nearest.
  const L rounding = Labels(14, 9, 1,
                            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                             0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  //
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                             0, 0, 0, 0, 2, 0, 2, 2, 0, 2, 2, 0, 2, 0,  //
                             0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 2, 2, 0,  //
                             0, 0, 0, 0, 2, 2, 2, 2, 2, 0, 2, 0, 0, 0,  //
                             0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0},
                            Resolution(1.64025378f, 2.83530474f, 2.07089663f));
  const std::pair<const char*, std::pair<const L*, const L*>> cases[] = {
      {"no voxels", {&none, &none}},     {"no records", {&unrecorded, &unrecorded}},
      {"no voxels, some", {&none, &frame2d}}, {"one object", {&single, &single}},
      {"one object, another image", {&single, &frame3d}}, {"no object", {&one, &one}},
      {"border 2D", {&frame2d, &frame2d}}, {"border 3D", {&frame3d, &frame3d}},
      {"one slice", {&slab, &slab}},     {"wide boxes", {&wide, &wide}},
      {"missing records", {&holes, &wide}}, {"beyond float", {&far, &near}},
      {"beyond float, turned", {&near, &far}}, {"rounding", {&rounding, &rounding}}};
  for (const auto& [what, ab] : cases) ExpectSameAsReferenceAtEveryLimit(*ab.first, *ab.second, what);
  const std::unique_ptr<components_distance_matrix> m(CreateDistMatrix(far, near, 10.0));
  EXPECT_EQ(m->get_value(1, 2), 3.0);
  const std::unique_ptr<components_distance_matrix> r(CreateDistMatrix(rounding, rounding, 100.0));
  EXPECT_EQ(r->get_value(2, 1), double(1.53687859f));
}

TEST(ComponentDistanceLink, EveryInstanceExists) {
  ormo_test::KeepAddresses(
      &CreateDistMatrix<unsigned char>, &CreateDistMatrix<bool>,
      &bbox_init_and_copy<size_t, unsigned char>, &bbox_init_and_copy<size_t, bool>,
      &ExtractBorderPoints<size_t>, &components_distance_matrix::get_value,
      &components_distance_matrix::set_value, &components_distance_matrix::print_matrix);
}
