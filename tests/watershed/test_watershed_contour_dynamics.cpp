// Contour dynamics of a watershed result and the basin manager behind it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "watershed/watershed_contour_dynamics.h"
#include "watershed/watershed_meyer.h"
#include "flooding_test_util.h"
#include "test_util.h"
#include "tree_test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// Returns the voxels in index order, so results compare with plain lists. The output starts as a
// default image and receives its size from the call.
template <class T>
std::vector<T> Dynamics(const Image3d<T>& in, const Image3d<size_t>& labels,
                        const Neighbourhood& nb) {
  Image3d<T> out;
  WatershedContourDynamics(in, labels, out, nb);
  return VoxelsOf(out);
}

// Basins A = 1 (minimum 0), B = 2 (minimum 5) and C = 3 (minimum 2) around a voxel touching all
// three (value 25); the lines between them have the saddles A-B 10, A-C 20 and B-C 7.
//   A  10  B
//  20  25  7
//   C   C  C
template <class T>
struct ThreeBasins {
  Image3d<T> values = ImageOf<T>(3, 3, 1, {0, 10, 5, 20, 25, 7, 2, 2, 2});
  // Values and labels share their indices. The zeros form a T-shaped line whose centre, index 4,
  // touches 1 and 2 only diagonally, so it sees all three basins with nb2D_8 but only basin 3 with
  // nb2D_4.
  Image3d<size_t> labels = ImageOf<size_t>(3, 3, 1, {1, 0, 2, 0, 0, 0, 3, 3, 3});
};

// An empty fixture that only carries the type parameter, so that the typed tests run once for each
// voxel type in the exported list.
template <class T>
class ContourDynamics : public ::testing::Test {};
TYPED_TEST_SUITE(ContourDynamics, ORMO_GTEST_TYPES(ORMO_WATERSHED_CONTOUR_DYNAMICS_TYPES));

// Checks the image function first and then the manager behind it, fed by hand with the same minima
// and saddles, so a failure can be placed in one or the other.
TYPED_TEST(ContourDynamics, ThreeBasinsGiveTwoAndEight) {
  using T = TypeParam;
  const ThreeBasins<T> f;
  // A-B and A-C lie above C's flooding by A (8); B-C above B's flooding by C (2); the voxel of
  // all three takes the largest.
  EXPECT_EQ(Dynamics(f.values, f.labels, nb2D_8), std::vector<T>({0, 8, 0, 8, 8, 2, 0, 0, 0}));

  CWSCDBasinManager<T> m;
  // Label 0 marks line voxels and is no basin, so it must not contribute a minimum.
  for (size_t i = 0; i < 9; ++i)
    if (f.labels.GetVoxel(i)) m.UpdateMinimum(f.labels.GetVoxel(i), f.values.GetVoxel(i));
  // The saddles are added out of order on purpose of the check: the expected values arise only if
  // they are worked off from the lowest up. Taking 20 first would flood basin 3 from 1 with 20 - 2
  // = 18 instead of 8.
  m.AddSaddlePoint(20, {1, 3});
  m.AddSaddlePoint(10, {1, 2});
  m.AddSaddlePoint(7, {2, 3});
  m.AddSaddlePoint(25, {1, 2, 3});
  // Needs all minima and saddles in place. Saddle 7 floods 2 from 3 with 7 - 5 = 2, then saddle 10
  // joins that tree to 1 through its root 3 with 10 - 2 = 8. Saddle 20 finds both basins in one
  // tree already.
  m.CreateFloodingList();
  auto& a = m.GetBasin(1);
  auto& b = m.GetBasin(2);
  auto& c = m.GetBasin(3);
  EXPECT_EQ(b.floodedBy, &c);
  EXPECT_EQ(b.dynamics, 2);
  EXPECT_EQ(c.floodedBy, &a);
  EXPECT_EQ(c.dynamics, 8);
  EXPECT_EQ(a.floodedBy, nullptr);
  // The basin with the lowest minimum is flooded by no other, so it keeps the largest value of the
  // type as its dynamics.
  EXPECT_EQ(a.dynamics, std::numeric_limits<T>::max());
  EXPECT_EQ(m.GetDynamics({2, 3}), 2);
  // The path from 2 to 1 runs over 3, so the pair takes the larger of 2 and 8, and the largest
  // over all three pairs is 8.
  EXPECT_EQ(m.GetDynamics({1, 2, 3}), 8);
  EXPECT_EQ(m.GetDynamics({2, 3}), 2);  // the cache of a smaller pair value is recomputed alike
  // The visited marks live in the basins and are shared by all queries, so none may remain set
  // once a query has returned.
  for (auto* basin : {&a, &b, &c}) EXPECT_FALSE(basin->visited);
}

// A saddle below the flooded minimum gives 0, not the difference modulo the type.
TYPED_TEST(ContourDynamics, SaddleBelowTheMinimumGivesZero) {
  using T = TypeParam;
  // Basin 2 has the higher minimum, 9, and is the flooded one. The saddle 5 lies 4 below it, which
  // would wrap to 252 in an unsigned char.
  const Image3d<T> in = ImageOf<T>(3, 1, 1, {2, 5, 9});
  const Image3d<size_t> labels = ImageOf<size_t>(3, 1, 1, {1, 0, 2});
  EXPECT_EQ(Dynamics(in, labels, nb2D_4), std::vector<T>({0, 0, 0}));
  // The other end of the range: a saddle at the maximum over minima of 0 gives the full span of
  // the type, which must come out unreduced.
  const T top = std::numeric_limits<T>::max();
  const Image3d<T> high = ImageOf<T>(3, 1, 1, {0, top, 0});
  EXPECT_EQ(Dynamics(high, labels, nb2D_4), std::vector<T>({0, top, 0}));
}

TEST(ContourDynamics, LinesWithoutTwoBasinsGiveZero) {
  const Image3d<unsigned char> in = ImageOf<unsigned char>(5, 1, 1, {1, 9, 2, 9, 3});
  // One basin only; then two basins whose line voxels each touch one of them.
  EXPECT_EQ(Dynamics(in, ImageOf<size_t>(5, 1, 1, {4, 0, 4, 0, 4}), nb2D_4),
            std::vector<unsigned char>(5, 0));
  // Voxel 1 touches only 4, voxel 3 only 6 and voxel 2 no basin, so no saddle joins the two
  // labels.
  EXPECT_EQ(Dynamics(in, ImageOf<size_t>(5, 1, 1, {4, 0, 0, 0, 6}), nb2D_4),
            std::vector<unsigned char>(5, 0));
  // No voxel has label 0 here, so there is no line to give a value to.
  EXPECT_EQ(Dynamics(in, ImageOf<size_t>(5, 1, 1, {4, 4, 4, 4, 4}), nb2D_4),
            std::vector<unsigned char>(5, 0));
}

TEST(ContourDynamics, EqualMinimaFloodTheTreeOfTheLargerLabel) {
  CWSCDBasinManager<unsigned short> m;
  m.UpdateMinimum(1, 3);
  m.UpdateMinimum(4, 6);
  m.UpdateMinimum(3, 3);
  m.ComputeDynamics(1, 4, 8);  // 4 is flooded by 1
  m.ComputeDynamics(3, 4, 10);  // roots 3 and 1 of equal minima: the tree of 4, rooted at 1
  EXPECT_EQ(m.GetBasin(4).floodedBy, &m.GetBasin(1));
  // The labels passed in decide the tie, not those of the roots. Label 4 is larger than 3, so its
  // root 1 is flooded, although 1 is smaller than 3.
  EXPECT_EQ(m.GetBasin(1).floodedBy, &m.GetBasin(3));
  // The dynamics are measured from the minimum of the flooded root, not of basin 4: 10 - 3 = 7.
  EXPECT_EQ(m.GetBasin(1).dynamics, 7);
  EXPECT_EQ(m.GetBasin(3).floodedBy, nullptr);
}

// All line voxels between the same two basins share one value, and a voxel touching more
// basins takes the largest value of its pairs: checked on a Meyer watershed of random values.
TEST(ContourDynamics, OneValuePerContour) {
  // Smooth waves plus noise: basins of a few dozen voxels.
  Image3d<unsigned short> in = ormo_test::RandomIntegerImage<unsigned short>(21, 19, 5, 0, 40, 29);
  // The offset 1000 exceeds the wave amplitude 600, so the sum stays at 400 or more and the
  // conversion to unsigned short sees no negative number.
  for (size_t i = 0; i < in.GetImageSize(); ++i)
    in.SetVoxel(i, static_cast<unsigned short>(
                       in.GetVoxel(i) + 1000 + 600 * std::sin(in.GetX(i) / 1.3) *
                                                   std::cos(in.GetY(i) / 1.7 + in.GetZ(i))));
  Image3d<size_t> labels;
  WatershedMeyer(in, labels, nb3D_6);
  Image3d<unsigned short> out;
  // The basins are grown with nb3D_6 but the lines are examined with nb3D_18, so a line voxel also
  // sees basins across edges and more often touches three or more.
  WatershedContourDynamics(in, labels, out, nb3D_18);
  std::map<std::pair<size_t, size_t>, unsigned short> byPair;
  std::vector<std::pair<size_t, std::set<size_t>>> several;
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    // The distinct basins around the voxel, collected independently of the function under test.
    std::set<size_t> touched;
    for (const size_t j : ormo_test::InImageNeighbours(in, i, nb3D_18))
      if (labels.GetVoxel(j)) touched.insert(labels.GetVoxel(j));
    if (labels.GetVoxel(i) != 0 || touched.size() < 2) {
      EXPECT_EQ(out.GetVoxel(i), 0) << i;
    } else if (touched.size() == 2) {
      // The set is sorted, so the smaller label comes first and each pair has a single key.
      // emplace keeps the first value found, and later voxels of the same contour are compared
      // with it.
      const auto entry = byPair.emplace(std::make_pair(*touched.begin(), *touched.rbegin()),
                                        out.GetVoxel(i));
      EXPECT_EQ(entry.first->second, out.GetVoxel(i)) << i;
    } else {
      // These voxels are checked after the scan, since the values of their pairs may turn up only
      // at later voxels.
      several.emplace_back(i, touched);
    }
  }
  // Guards against an image with so few contours that the comparisons above would prove little.
  ASSERT_GT(byPair.size(), 10u);
  size_t checked = 0;
  for (const auto& [i, touched] : several) {
    unsigned short expected = 0;
    bool known = true;
    for (auto p = touched.begin(); p != touched.end(); ++p)
      for (auto q = std::next(p); q != touched.end(); ++q) {
        const auto it = byPair.find({*p, *q});
        // A pair may have no voxel that touches just these two basins, and then its value is
        // unknown here. The largest known value is in that case only a lower bound, hence the
        // weaker check below.
        known = known && it != byPair.end();
        if (it != byPair.end()) expected = std::max(expected, it->second);
      }
    if (known) {
      EXPECT_EQ(out.GetVoxel(i), expected) << i;
      ++checked;
    } else {
      EXPECT_GE(out.GetVoxel(i), expected) << i;
    }
  }
  // At least one voxel must have had all its pairs known, or the exact comparison was not
  // exercised.
  EXPECT_GT(checked, 0u) << several.size();
}

TEST(ContourDynamics, KeepsPropertiesAndMayWriteOverItsInput) {
  ThreeBasins<unsigned char> f;
  f.values.SetResolution(Resolution(Vector3d<float>(2, 3, 4)));
  f.values.SetOffset(Vector3d<float>(1, 2, 3));
  Image3d<unsigned char> out;
  WatershedContourDynamics(f.values, f.labels, out, nb2D_8);
  EXPECT_EQ(out.GetOffset(), f.values.GetOffset());
  EXPECT_EQ(out.GetResolution().GetRes(), f.values.GetResolution().GetRes());
  // Input and output are the same image, so the values must be read before they are replaced. The
  // result has to equal the one written to a separate image.
  WatershedContourDynamics(f.values, f.labels, f.values, nb2D_8);
  EXPECT_EQ(VoxelsOf(f.values), VoxelsOf(out));
}

TEST(ContourDynamics, RefusalsLeaveTheOutputUntouched) {
  const ThreeBasins<unsigned char> f;
  const char* const fn = "ormo::WatershedContourDynamics";
  // Size and values differ from the fixture, so a write by any of the refused calls would show in
  // the final comparison.
  Image3d<unsigned char> out = ImageOf<unsigned char>(2, 1, 1, {7, 8});
  ORMO_EXPECT_REPORT(WatershedContourDynamics(Image3d<unsigned char>(), f.labels, out, nb2D_8),
                     "input.GetImageSize() != 0", fn, "Input image should not be empty.");
  // Equal voxel counts are not enough: the labels must have the input's shape.
  const Image3d<size_t> flat = ImageOf<size_t>(9, 1, 1, {1, 0, 2, 0, 0, 0, 3, 3, 3});
  for (const Image3d<size_t>& labels : {ImageOf<size_t>(2, 1, 1, {1, 2}), flat})
    ORMO_EXPECT_REPORT(WatershedContourDynamics(f.values, labels, out, nb2D_8),
                       "input.GetImageSize() == labels.GetImageSize()", fn,
                       "Input and labels image size differs.");
  ORMO_EXPECT_REPORT(WatershedContourDynamics(f.values, f.labels, out, Neighbourhood()),
                     "neigbourhood.offset.size()", "ormo::NeighbourhoodWalker::NeighbourhoodWalker",
                     "Neighbourhood to be used for walking should have at least one element.");
  EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>({7, 8}));
}

TEST(ContourDynamics, FailedConsistencyChecksAskAndSkip) {
  CWSCDBasinManager<unsigned char> m;
  m.UpdateMinimum(1, 0);
  m.UpdateMinimum(2, 4);
  ormo_test::PromptRecorder prompt;
  m.ComputeDynamics(2, 2, 9);
  // No saddle has been added yet, so the pair has no dynamics. The call reports that and returns
  // 0.
  EXPECT_EQ(m.GetDynamics({1, 2}), 0);  // no such pair: skipped
  m.AddSaddlePoint(6, {1, 2});
  m.CreateFloodingList();
  // Basin 2 already hangs below 1 with 6 - 4 = 2. This repeated call is not a failure and adds no
  // report, which the count of three below relies on.
  m.ComputeDynamics(1, 2, 6);  // already one tree: nothing changes
  EXPECT_EQ(m.GetBasin(2).dynamics, 2);
  // Basin 3 received neither a minimum nor a saddle, so it is not on the path from 2 to its root.
  EXPECT_EQ(m.GetBasin(2).GetPredecessorOf(&m.GetBasin(3)), nullptr);
  // Asserted before the texts are indexed. They stand in the order of the failing calls.
  ASSERT_EQ(prompt.texts.size(), 3u);
  const std::string site = "ormo::CWSCDBasinManager<unsigned char>::";
  EXPECT_TRUE(ormo_test::IsAskingReport(prompt.texts[0], "label1 != label2",
                                        site + "ComputeDynamics",
                                        "Trying to compute the dynamics for the two same basins"))
      << prompt.texts[0];
  EXPECT_TRUE(ormo_test::IsAskingReport(
      prompt.texts[1], "singleResult != basinPairsSPDyn.end()", site + "GetDynamics",
      "No already computed dynamics value found (at least the default one) - processing "
      "different image than used for building the flooding list?"))
      << prompt.texts[1];
  EXPECT_TRUE(ormo_test::IsAskingReport(
      prompt.texts[2], "false", site + "SBasin::GetPredecessorOf",
      "Someone wanted the predecessof of something that was not on this path"))
      << prompt.texts[2];
}

TEST(ContourDynamics, LinkAllExportedInstances) {
// The functions named here need no casts, as each address is unambiguous. Nothing is called: the
// test is passed once every listed type has linked.
#define ORMO_LINK_CONTOUR_DYNAMICS_(T)                                                           \
  ormo_test::KeepAddresses(                                                                      \
      &WatershedContourDynamics<T>, &CWSCDBasinManager<T>::UpdateMinimum,                        \
      &CWSCDBasinManager<T>::AddSaddlePoint, &CWSCDBasinManager<T>::CreateFloodingList,          \
      &CWSCDBasinManager<T>::ComputeDynamics, &CWSCDBasinManager<T>::GetDynamics,                \
      &CWSCDBasinManager<T>::SBasin::GetRoot, &CWSCDBasinManager<T>::SBasin::FindFlooder,        \
      &CWSCDBasinManager<T>::SBasin::GetPredecessorOf, &CWSCDBasinManager<T>::SBasin::ClearVisited);
  ORMO_WATERSHED_CONTOUR_DYNAMICS_TYPES(ORMO_LINK_CONTOUR_DYNAMICS_)
#undef ORMO_LINK_CONTOUR_DYNAMICS_
  SUCCEED();
}

}  // namespace
