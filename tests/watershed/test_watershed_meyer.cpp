// Meyer's marker-driven watershed and its flooding queue.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "watershed/watershed_meyer.h"
#include "watershed/flood_queues.h"
#include "base/walkers.h"
#include "flooding_test_util.h"
#include "test_util.h"
#include "tree_test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

using Labels = std::vector<size_t>;

template <class T>
Labels MeyerRow(const std::vector<T>& values, const Labels& markers) {
  const Image3d<T> in = ImageOf<T>(values.size(), 1, 1, values);
  const Image3d<size_t> mk = ImageOf<size_t>(values.size(), 1, 1, markers);
  Image3d<size_t> out;
  WatershedMeyer(in, mk, out, nb2D_4);
  return VoxelsOf(out);
}

struct RowCase {
  const char* what;
  std::vector<unsigned char> values;
  Labels markers;
  Labels expected;
};

TEST(WatershedMeyer, RowsOfTheFloodingRules) {
  const RowCase cases[] = {
      {"no marker labels nothing", {4, 1, 7}, {0, 0, 0}, {0, 0, 0}},
      {"one marker over all", {4, 1, 7}, {5, 5, 5}, {5, 5, 5}},
      {"odd plateau splits in the middle", {3, 3, 3, 3, 3}, {1, 0, 0, 0, 2}, {1, 1, 0, 2, 2}},
      // Seeding from the last index serves the voxel next to marker 2 first.
      {"even plateau, last marker first", {3, 3, 3, 3}, {1, 0, 0, 2}, {1, 0, 2, 2}},
      {"lower voxel waits at the current level", {0, 5, 2}, {1, 0, 0}, {1, 1, 1}},
      {"touching markers stay touching", {3, 3, 3, 3}, {1, 2, 0, 0}, {1, 2, 2, 2}},
      {"labels are kept, not renumbered", {9, 1, 9, 1, 9}, {0, 40, 0, 7, 0}, {40, 40, 0, 7, 7}},
      {"the lower pass wins", {0, 2, 9, 4, 0}, {1, 0, 0, 0, 2}, {1, 1, 0, 2, 2}},
      {"an unreached voxel stays 0", {255, 1, 1}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const RowCase& c : cases)
    EXPECT_EQ(MeyerRow<unsigned char>(c.values, c.markers), c.expected) << c.what;
}

template <class T>
class WatershedMeyerTyped : public ::testing::Test {};
TYPED_TEST_SUITE(WatershedMeyerTyped, ORMO_GTEST_TYPES(ORMO_WATERSHED_MEYER_TYPES));

TYPED_TEST(WatershedMeyerTyped, TypeExtremesFloodLikeAnyValue) {
  using T = TypeParam;
  const T hi = std::numeric_limits<T>::max(), lo = std::numeric_limits<T>::lowest();
  // The largest value is the frame's value too; it must still be flooded.
  EXPECT_EQ(MeyerRow<T>({hi, hi, hi, hi, hi}, {1, 0, 0, 0, 2}), Labels({1, 1, 0, 2, 2}));
  EXPECT_EQ(MeyerRow<T>({lo, hi, lo, hi, lo}, {0, 0, 3, 0, 0}), Labels({3, 3, 3, 3, 3}));
}

TEST(WatershedMeyer, FloatNanAndInfinityAreFloodedLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN is served after infinity; the second NaN voxel waits until its neighbour took label 2
  // and so becomes a watershed voxel.
  EXPECT_EQ(MeyerRow<float>({nan, 1, 0, inf, nan}, {0, 0, 1, 0, 0}), Labels({1, 1, 1, 1, 1}));
  EXPECT_EQ(MeyerRow<float>({0, nan, 1, 0}, {1, 0, 0, 2}), Labels({1, 0, 2, 2}));
}

TEST(WatershedMeyer, KeepsPropertiesAndMarkerMayBeOutput) {
  Image3d<unsigned short> in = ormo_test::RandomIntegerImage<unsigned short>(7, 6, 3, 0, 40, 3);
  in.SetResolution(Resolution(Vector3d<float>(2, 3, 4)));
  in.SetOffset(Vector3d<float>(1.5f, -2, 0.25f));
  in.SetDescription({{"key", "value"}});
  Image3d<size_t> marker = ormo_test::NoMarkers(in);
  marker.SetVoxel(1, 1, 0, 4);
  marker.SetVoxel(5, 4, 2, 9);
  // Labels beyond 32 bits take the general flooding, which frames the labels in the output's
  // own storage: a marker that is the output must be read before that.
  Image3d<size_t> wide = marker;
  for (size_t& v : wide)
    if (v != 0) v += size_t(1) << 40;
  for (const Image3d<size_t>* m : {&marker, &wide}) {
    SCOPED_TRACE(m == &marker ? "labels below 2^32 - 1" : "labels beyond 32 bits");
    Image3d<size_t> out;
    WatershedMeyer(in, *m, out, nb3D_6);
    EXPECT_EQ(out.GetSize(), in.GetSize());
    EXPECT_EQ(out.GetOffset(), in.GetOffset());
    EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
    EXPECT_EQ(out.GetDescription(), in.GetDescription());
    EXPECT_TRUE(ormo_test::BasinsGrowFromTheirMarkers(*m, out, nb3D_6));

    Image3d<size_t> inPlace(*m);
    WatershedMeyer(in, inPlace, inPlace, nb3D_6);
    EXPECT_EQ(VoxelsOf(inPlace), VoxelsOf(out));
  }
}

// A single slice is framed in z as well: a 3D neighbourhood then reaches only in-plane
// neighbours, and the result is that of the in-plane neighbourhood.
TEST(WatershedMeyer, SingleSliceIsFramedAlongZ) {
  const Image3d<unsigned char> in = ormo_test::RandomIntegerImage<unsigned char>(100, 100, 1, 0, 255, 8);
  Image3d<size_t> marker = ormo_test::NoMarkers(in);
  for (size_t k = 0; k < 12; ++k) marker.SetVoxel((k * 37) % 100, (k * 61) % 100, 0, k + 1);
  Image3d<size_t> planar, spatial;
  WatershedMeyer(in, marker, planar, nb2D_8);
  WatershedMeyer(in, marker, spatial, nb3D_26);
  EXPECT_EQ(spatial.GetSize(), Vector3d<size_t>(100, 100, 1));
  EXPECT_EQ(VoxelsOf(spatial), VoxelsOf(planar));
  EXPECT_TRUE(ormo_test::BasinsGrowFromTheirMarkers(marker, planar, nb2D_8));
}

// A wide neighbourhood frames by its extent: offsets of 3 voxels never leave the copy.
TEST(WatershedMeyer, WideNeighbourhoodStaysInsideTheFrame) {
  const int table[] = {3, 0, 0, -3, 0, 0, 0, 2, 0, 0, -2, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0};
  const Neighbourhood wide(table, 8);
  const Image3d<float> in = ormo_test::RandomImage<float>(9, 8, 2, 5);
  Image3d<size_t> marker = ormo_test::NoMarkers(in);
  marker.SetVoxel(0, 0, 0, 1);
  marker.SetVoxel(8, 7, 1, 2);
  Image3d<size_t> out;
  WatershedMeyer(in, marker, out, wide);
  EXPECT_EQ(out.GetSize(), in.GetSize());
  EXPECT_TRUE(ormo_test::BasinsGrowFromTheirMarkers(marker, out, wide));
}

TEST(WatershedMeyer, WithoutMarkersFloodsFromTheRegionalMinima) {
  // Minima 1 (left) and 0 (right, two voxels); the ridge voxel 9 is watershed.
  const Image3d<unsigned char> in = ImageOf<unsigned char>(7, 1, 1, {3, 1, 4, 9, 2, 0, 0});
  Image3d<size_t> out;
  WatershedMeyer(in, out, nb2D_4);
  EXPECT_EQ(VoxelsOf(out), Labels({1, 1, 1, 0, 2, 2, 2}));
}

// ---- agreement with skimage.segmentation.watershed --------------------------------------------

struct Fixture {
  size_t w, h, d;
  std::vector<unsigned short> values;
  std::vector<size_t> markers;
  struct Result {
    int connectivity;
    bool lines;
    std::vector<size_t> labels;
  };
  std::vector<Result> results;
};

std::vector<Fixture> ReadFixtures() {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/watershed_meyer_skimage.txt");
  std::vector<Fixture> out;
  std::string line;
  auto readValues = [&](auto& v, size_t n) {
    std::getline(file, line);
    std::istringstream s(line);
    v.resize(n);
    for (auto& x : v) s >> x;
  };
  while (std::getline(file, line)) {
    std::istringstream head(line);
    std::string word;
    head >> word;
    if (word == "image") {
      Fixture f;
      head >> f.w >> f.h >> f.d;
      readValues(f.values, f.w * f.h * f.d);
      std::getline(file, line);  // "markers"
      readValues(f.markers, f.w * f.h * f.d);
      out.push_back(f);
    } else if (word == "labels") {
      Fixture::Result r;
      int lines = 0;
      head >> r.connectivity >> lines;
      r.lines = lines != 0;
      readValues(r.labels, out.back().w * out.back().h * out.back().d);
      out.back().results.push_back(r);
    }
  }
  return out;
}

const Neighbourhood& ByConnectivity(int c) {
  switch (c) {
    case 4: return nb2D_4;
    case 8: return nb2D_8;
    case 6: return nb3D_6;
    case 18: return nb3D_18;
    default: return nb3D_26;
  }
}

// Voxels where ours differs from other (skimage without lines) that are not watershed voxels of
// ours, and whether every connected group of them touches a watershed voxel of ours.
::testing::AssertionResult DifferencesStartAtWatershedVoxels(const Image3d<size_t>& ours,
                                                             const std::vector<size_t>& other,
                                                             const Neighbourhood& nb) {
  const size_t n = ours.GetImageSize();
  std::vector<char> differs(n, 0), seen(n, 0);
  for (size_t i = 0; i < n; ++i) differs[i] = ours.GetVoxel(i) != 0 && ours.GetVoxel(i) != other[i];
  for (size_t i = 0; i < n; ++i) {
    if (!differs[i] || seen[i]) continue;
    std::vector<size_t> group{i};
    seen[i] = 1;
    bool touches = false;
    for (size_t k = 0; k < group.size(); ++k)
      for (const size_t j : ormo_test::InImageNeighbours(ours, group[k], nb)) {
        touches = touches || ours.GetVoxel(j) == 0;
        if (differs[j] && !seen[j]) {
          seen[j] = 1;
          group.push_back(j);
        }
      }
    if (!touches) return ::testing::AssertionFailure() << "voxel " << i << " differs on its own";
  }
  return ::testing::AssertionSuccess();
}

// On tie-free images the result is skimage's with watershed lines, voxel for voxel. Without
// lines skimage labels a voxel when it is first reached, so a voxel that is a watershed voxel
// here still passes a label on there: the basins may differ, but only behind watershed voxels.
TEST(WatershedMeyer, AgreesWithSkimageOnTieFreeImages) {
  const std::vector<Fixture> fixtures = ReadFixtures();
  ASSERT_EQ(fixtures.size(), 2u);
  size_t compared = 0;
  for (const Fixture& f : fixtures) {
    const Image3d<unsigned short> in = ImageOf<unsigned short>(f.w, f.h, f.d, f.values);
    const Image3d<size_t> marker = ImageOf<size_t>(f.w, f.h, f.d, f.markers);
    for (const Fixture::Result& r : f.results) {
      const Neighbourhood& nb = ByConnectivity(r.connectivity);
      Image3d<size_t> out;
      WatershedMeyer(in, marker, out, nb);
      if (r.lines) {
        EXPECT_EQ(VoxelsOf(out), r.labels) << "connectivity " << r.connectivity;
      } else {
        EXPECT_TRUE(DifferencesStartAtWatershedVoxels(out, r.labels, nb))
            << "connectivity " << r.connectivity;
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 10u);
}

// ---- refusals ---------------------------------------------------------------------------------

TEST(WatershedMeyer, RefusalsLeaveTheOutputUntouched) {
  const Image3d<unsigned char> in = ImageOf<unsigned char>(3, 2, 1, {1, 2, 3, 4, 5, 6});
  const Image3d<size_t> marker = ImageOf<size_t>(3, 2, 1, {1, 0, 0, 0, 0, 0});
  const Image3d<size_t> wrong = ImageOf<size_t>(5, 1, 1, {1, 0, 0, 0, 0});
  const Image3d<size_t> transposed = ImageOf<size_t>(2, 3, 1, {1, 0, 0, 0, 0, 0});
  const Image3d<size_t> flat = ImageOf<size_t>(6, 1, 1, {1, 0, 0, 0, 0, 0});
  const Image3d<unsigned char> empty;
  Image3d<size_t> out = ImageOf<size_t>(2, 1, 1, {7, 8});
  ORMO_EXPECT_REPORT(WatershedMeyer(empty, marker, out, nb2D_4), "input.GetImageSize() != 0",
                     "ormo::WatershedMeyer", "Input image should not be empty.");
  // Equal voxel counts are not enough: the marker must have the input's shape.
  for (const Image3d<size_t>* m : {&wrong, &transposed, &flat})
    ORMO_EXPECT_REPORT(WatershedMeyer(in, *m, out, nb2D_4),
                       "input.GetImageSize() == marker.GetImageSize()", "ormo::WatershedMeyer",
                       "Input and marker image size differs.");
  ORMO_EXPECT_REPORT(WatershedMeyer(in, marker, out, Neighbourhood()),
                     "neigbourhood.offset.size()",
                     "ormo::NeighbourhoodWalkerU::NeighbourhoodWalkerU",
                     "Neighbourhood to be used for walking should have at least one element.");
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 1, 1));
  EXPECT_EQ(VoxelsOf(out), Labels({7, 8}));
  // A marker of the input's shape floods it.
  WatershedMeyer(in, marker, out, nb2D_4);
  EXPECT_EQ(out.GetSize(), in.GetSize());
  EXPECT_EQ(VoxelsOf(out), Labels(6, 1));
  // Without markers an empty input fails while the minima are sought.
  ORMO_EXPECT_THROW_MSG(WatershedMeyer(empty, out, nb2D_4), InternalException,
                        "RemovePadding: Invalid size argument.");
}

// ---- queue ------------------------------------------------------------------------------------

Image3d<unsigned short> QueueImage(size_t x, size_t y, size_t z) {
  Image3d<unsigned short> img;
  img.MakeRoom(x, y, z);
  return img;
}

TEST(CWSMeyerQueue, LevelsAreFifoAndNeverBelowTheCurrentLevel) {
  const Image3d<unsigned short> img = QueueImage(10, 10, 1);
  CWSMeyerQueue<unsigned short> q(img, 0);
  q.PushNoCheck(7, 1);
  q.PushNoCheck(3, 2);
  q.PushNoCheck(7, 3);
  EXPECT_EQ(q.Top(), 2u);  // level 3 becomes current
  q.Pop();
  q.PushNoCheck(1, 4);  // raised to level 7, behind 1 and 3
  q.Push(0, 4);         // queued before: ignored
  std::vector<size_t> order;
  while (!q.IsEmpty()) {
    order.push_back(q.Top());
    q.Pop();
  }
  EXPECT_EQ(order, std::vector<size_t>({1, 3, 4}));
  EXPECT_TRUE(q.HasBeenInside(2));
  EXPECT_FALSE(q.HasBeenInside(5));
}

TEST(CWSMeyerQueue, LevelArraysDoubleOrCompact) {
  const Image3d<unsigned short> img = QueueImage(100, 10, 1);
  CWSMeyerQueue<unsigned short> q(img, 0);
  ASSERT_EQ(q.GetInitialLevelSize(), 16u);
  size_t written = 0, read = 0;
  auto pop = [&](size_t count) {
    for (size_t k = 0; k < count; ++k, ++read) {
      ASSERT_EQ(q.Top(), read);
      q.Pop();
    }
  };
  for (; written < 16; ++written) q.PushNoCheck(5, written);
  pop(13);  // 13 of 16 read, more than three quarters: the next append compacts
  q.PushNoCheck(5, written++);
  EXPECT_EQ(q.GetLevelCapacity(5), 16u);
  pop(1);  // 14 of 16 read since the compaction moved the 3 waiting entries to the start
  for (; written < 60; ++written) q.PushNoCheck(5, written);
  EXPECT_EQ(q.GetLevelCapacity(5), 64u);  // 16, 32, 64
  pop(written - read);
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.GetLevelCapacity(5), 0u);  // an exhausted level is freed
}

TEST(CWSMeyerQueue, InitialLevelSizeAndBorderBand) {
  EXPECT_EQ(CWSMeyerQueue<unsigned char>(Image3d<unsigned char>(), 0).GetInitialLevelSize(), 16u);
  EXPECT_EQ(CWSMeyerQueue<float>(Image3d<float>(), 0).GetInitialLevelSize(), 4u);
  const Image3d<unsigned short> img = QueueImage(6, 5, 5);
  CWSMeyerQueue<unsigned short> q(img, 2);
  for (size_t i = 0; i < img.GetImageSize(); ++i)
    EXPECT_EQ(q.HasBeenInside(i), img.OnWideBorder(i, 2)) << i;
  q.Push(1, img.GetIndex(1, 2, 2));  // in the band: never queued
  EXPECT_TRUE(q.IsEmpty());
}

TEST(CWSMeyerQueue, FailedChecksAskAndSkipTheUnsafeStep) {
  const Image3d<unsigned short> img = QueueImage(4, 1, 1);
  CWSMeyerQueue<unsigned short> q(img, 0);
  ormo_test::PromptRecorder prompt;
  EXPECT_EQ(q.Top(), 4u);
  q.Pop();
  q.Push(1, 4);
  q.PushNoCheck(1, 9);
  EXPECT_TRUE(q.HasBeenInside(4));
  EXPECT_TRUE(q.IsEmpty());
  ASSERT_EQ(prompt.texts.size(), 5u);
  const std::string site = "ormo::CWSMeyerQueue<unsigned short>::";
  EXPECT_TRUE(ormo_test::IsAskingReport(prompt.texts[0], "!IsEmpty()", site + "Top",
                                        "You are trying to get an element from an empty queue."))
      << prompt.texts[0];
  EXPECT_TRUE(ormo_test::IsAskingReport(prompt.texts[1], "!IsEmpty()", site + "Pop",
                                        "You are trying to pop an element from an empty queue."))
      << prompt.texts[1];
  EXPECT_TRUE(ormo_test::IsAskingReport(prompt.texts[2], "value < imageSize", site + "Push",
                                        "Trying to push value that is higher than allowed."))
      << prompt.texts[2];
  EXPECT_TRUE(ormo_test::IsAskingReport(prompt.texts[3], "value < imageSize", site + "PushNoCheck",
                                        "Trying to push value that is higher than allowed."))
      << prompt.texts[3];
  EXPECT_TRUE(ormo_test::IsAskingReport(prompt.texts[4], "value < imageSize",
                                        site + "HasBeenInside",
                                        "Trying to question value that is higher than allowed."))
      << prompt.texts[4];
}

// ---- the flooding against the map-of-levels queue ----------------------------------------------

// The flooding as it ran on CWSMeyerQueue before the radix heap: the reference for the order of
// service and so for every tie.
template <class T>
Image3d<size_t> ReferenceMeyer(const Image3d<T>& input, const Image3d<size_t>& marker,
                               const Neighbourhood& nb) {
  const size_t pad = nb.GetMaxExtent();
  const Vector3d<size_t> size = input.GetSize();
  const Vector3d<size_t> padded(size.x + 2 * pad, size.y + 2 * pad, size.z + 2 * pad);
  NeighbourhoodWalkerU walker(padded, nb);
  Image3d<T> work;
  work.MakeRoom(padded);
  work.SetAllVoxels(std::numeric_limits<T>::max());
  Image3d<size_t> label;
  label.MakeRoom(padded);
  label.SetAllVoxels(0);
  for (size_t z = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y)
      for (size_t x = 0; x < size.x; ++x) {
        work.SetVoxel(x + pad, y + pad, z + pad, input.GetVoxel(x, y, z));
        label.SetVoxel(x + pad, y + pad, z + pad, marker.GetVoxel(input.GetIndex(x, y, z)));
      }
  CWSMeyerQueue<T> queue(work, pad);
  for (size_t i = label.GetImageSize(); i-- > 0;) {
    if (label.GetVoxel(i) == 0) continue;
    for (walker.Begin(i); walker.Valid(); walker.Next())
      if (label.GetVoxel(walker.GetIndex()) == 0)
        queue.Push(work.GetVoxel(walker.GetIndex()), walker.GetIndex());
  }
  std::vector<std::pair<T, size_t>> scratch;
  while (!queue.IsEmpty()) {
    const size_t v = queue.Top();
    size_t own = 0;
    bool conflict = false;
    for (walker.Begin(v); walker.Valid(); walker.Next()) {
      const size_t q = walker.GetIndex(), l = label.GetVoxel(q);
      if (l != 0) {
        if (own == 0) own = l;
        else if (l != own) conflict = true;
      } else if (!queue.HasBeenInside(q)) {
        scratch.emplace_back(work.GetVoxel(q), q);
      }
    }
    label.SetVoxel(v, conflict ? 0 : own);
    if (!conflict && own != 0)
      for (const auto& e : scratch) queue.Push(e.first, e.second);
    scratch.clear();
    queue.Pop();
  }
  Image3d<size_t> out;
  out.MakeRoom(size);
  for (size_t z = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y)
      for (size_t x = 0; x < size.x; ++x)
        out.SetVoxel(x, y, z, label.GetVoxel(x + pad, y + pad, z + pad));
  return out;
}

// A neighbourhood that is neither symmetric nor free of repeats, with the centre and a long reach.
Neighbourhood Lopsided() {
  Neighbourhood nb;
  nb.offset = {Vector3d<int>(1, 0, 0),  Vector3d<int>(0, -1, 0), Vector3d<int>(0, 0, 0),
               Vector3d<int>(-2, 1, 0), Vector3d<int>(1, 0, 0),  Vector3d<int>(0, 0, 1),
               Vector3d<int>(0, 3, -1)};
  return nb;
}

// Reaches of two along x and z, one way only along y: the frame is wider than one on some axes.
Neighbourhood Far() {
  Neighbourhood nb;
  nb.offset = {Vector3d<int>(2, 0, 0), Vector3d<int>(0, 0, -2), Vector3d<int>(-2, 0, 1),
               Vector3d<int>(0, 1, 0), Vector3d<int>(1, 0, 2)};
  return nb;
}

// Neighbourhoods of 4, 6, 8 and 26 offsets that are not the usual ones but touch as many row
// ends as those do: reaches of two, repeated offsets, the centre.
Neighbourhood OffsetsOf(const std::vector<Vector3d<int>>& offsets) {
  Neighbourhood nb;
  nb.offset = offsets;
  return nb;
}
Neighbourhood Doubled26() {
  Neighbourhood nb = nb3D_26;
  for (Vector3d<int>& o : nb.offset) o = Vector3d<int>(2 * o.x, 2 * o.y, 2 * o.z);
  return nb;
}
Neighbourhood CornerLess27() {
  Neighbourhood nb = nb3D_o26;
  nb.offset.erase(std::find(nb.offset.begin(), nb.offset.end(), Vector3d<int>(1, 1, 1)));
  return nb;
}

// The centre alone: no frame, and no marker has a neighbour to flood.
Neighbourhood Centre() {
  Neighbourhood nb;
  nb.offset = {Vector3d<int>(0, 0, 0)};
  return nb;
}

// Values from few levels (plateaus and ties everywhere); markers of random labels, some large,
// on about one voxel in density.
template <class T>
Image3d<T> FewLevels(size_t x, size_t y, size_t z, unsigned levels, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<unsigned> level(0, levels - 1);
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  const double step = std::is_floating_point_v<T> ? 0.75 : 1.0;
  for (T& v : img) v = static_cast<T>(step * level(rng));
  return img;
}

Image3d<size_t> RandomMarkers(const Vector3d<size_t>& s, unsigned density, unsigned seed,
                              size_t labels, size_t base) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<unsigned> pick(0, density - 1);
  std::uniform_int_distribution<size_t> label(1, labels);
  Image3d<size_t> m;
  m.MakeRoom(s);
  for (size_t& v : m) v = pick(rng) == 0 ? base + label(rng) : 0;
  return m;
}

template <class T>
void ExpectSameAsReference(const Image3d<T>& in, const Image3d<size_t>& marker,
                           const Neighbourhood& nb, const std::string& what) {
  Image3d<size_t> out;
  WatershedMeyer(in, marker, out, nb);
  ASSERT_EQ(out.GetSize(), in.GetSize()) << what;
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(ReferenceMeyer(in, marker, nb))) << what;
}

struct Shape {
  size_t x, y, z;
};

const std::vector<std::pair<const char*, Neighbourhood>>& AllNeighbourhoods() {
  static const std::vector<std::pair<const char*, Neighbourhood>> all = {
      {"2D_4", nb2D_4},     {"2D_8", nb2D_8},     {"2D_o4", nb2D_o4},   {"2D_o8", nb2D_o8},
      {"3D_6", nb3D_6},     {"3D_18", nb3D_18},   {"3D_26", nb3D_26},   {"3D_o6", nb3D_o6},
      {"3D_o18", nb3D_o18}, {"3D_o26", nb3D_o26}, {"lopsided", Lopsided()}, {"far", Far()},
      {"centre", Centre()},
      {"4 skewed", OffsetsOf({{2, 0, 0}, {-1, 0, 0}, {0, -2, 0}, {0, 1, 1}})},
      {"6 skewed", OffsetsOf({{2, 0, 0}, {-1, 0, 0}, {0, 2, 0}, {0, -1, 0}, {0, 0, 2}, {0, 0, -1}})},
      {"8 repeats", OffsetsOf({{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {0, 0, 1},
                               {1, 1, -1}, {2, 0, 0}, {0, 0, 1}})},
      {"26 doubled", Doubled26()},
      {"26 with centre", CornerLess27()},
      // As many offsets as 2D_8 but fewer row ends: not its loop.
      {"2D_4 twice", OffsetsOf({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0},
                                {-1, 0, 0}, {0, -1, 0}})}};
  return all;
}

TYPED_TEST(WatershedMeyerTyped, FloodsInTheReferenceOrderOnRandomImages) {
  using T = TypeParam;
  // Thin images (one row, one column, one slice, 1 x 1 x n) beside blocks of unequal sides.
  const Shape shapes[] = {{1, 1, 1},  {23, 1, 1}, {1, 17, 1}, {1, 1, 19},
                          {13, 11, 1}, {9, 7, 5},  {2, 12, 3}, {16, 3, 9}};
  unsigned seed = 1;
  for (const Shape& sh : shapes)
    for (const unsigned levels : {2u, 5u, 40u})
      for (const auto& nb : AllNeighbourhoods()) {
        const Image3d<T> in = FewLevels<T>(sh.x, sh.y, sh.z, levels, ++seed);
        const Image3d<size_t> marker = RandomMarkers(in.GetSize(), 9, ++seed, 4, 0);
        ExpectSameAsReference(in, marker, nb.second,
                              std::to_string(sh.x) + "x" + std::to_string(sh.y) + "x" +
                                  std::to_string(sh.z) + " levels " + std::to_string(levels) +
                                  " nb " + nb.first);
      }
}

TYPED_TEST(WatershedMeyerTyped, FloodsInTheReferenceOrderAtTheTypeExtremes) {
  using T = TypeParam;
  std::mt19937 rng(3);
  const T lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
  const T pool[] = {lo, T(lo + T(1)), T(0), T(1), T(2), T(hi - T(1)), hi};
  std::uniform_int_distribution<size_t> pick(0, 6);
  Image3d<T> in;
  in.MakeRoom(11, 9, 4);
  for (T& v : in) v = pool[pick(rng)];
  for (const auto& nb : AllNeighbourhoods())
    ExpectSameAsReference(in, RandomMarkers(in.GetSize(), 7, 5, 3, 0), nb.second, nb.first);
}

TEST(WatershedMeyer, FloodsInTheReferenceOrderThroughNanZerosAndInfinities) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float lo = std::numeric_limits<float>::lowest(), hi = std::numeric_limits<float>::max();
  // -0 and 0 are one level, every NaN (of either sign) one level after infinity, -inf is raised
  // to the lowest number.
  const float pool[] = {nan, -nan, inf, -inf, 0.0f, -0.0f, 1.5f, -1.5f, lo, hi, 1e-45f, -1e-45f};
  std::mt19937 rng(9);
  std::uniform_int_distribution<size_t> pick(0, 11);
  for (const Shape& sh : {Shape{31, 1, 1}, Shape{10, 9, 1}, Shape{7, 6, 5}}) {
    Image3d<float> in;
    in.MakeRoom(sh.x, sh.y, sh.z);
    for (float& v : in) v = pool[pick(rng)];
    for (const auto& nb : AllNeighbourhoods())
      ExpectSameAsReference(in, RandomMarkers(in.GetSize(), 6, 11, 3, 0), nb.second, nb.first);
  }
}

TEST(WatershedMeyer, FloodsInTheReferenceOrderOnNearlyDistinctFloats) {
  // Nearly every voxel a level of its own, many markers: keys differ in every bit.
  const Image3d<float> in = ormo_test::RandomImage<float>(40, 30, 12, 21, -1e6, 1e6);
  for (const auto& nb : AllNeighbourhoods())
    ExpectSameAsReference(in, RandomMarkers(in.GetSize(), 40, 22, 60, 0), nb.second, nb.first);
}

TEST(WatershedMeyer, FloodsInTheReferenceOrderOnFloatsThatDifferInFewBits) {
  // Float levels are ordered by their bits: values alike in all high bits, or in all low ones,
  // or all equal.
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> step(0, 300);
  const std::pair<const char*, std::function<float()>> kinds[] = {
      {"one value", [] { return 2.5f; }},
      {"next floats", [&] { return std::nextafter(1.0f, 2.0f) + float(step(rng)) * 1.2e-7f; }},
      {"one binade", [&] { return 1.0f + float(step(rng)) / 301.0f; }},
      {"powers of two", [&] { return std::ldexp(1.0f, step(rng) % 60 - 30); }},
      {"signs only", [&] { return step(rng) % 2 ? -1.0f : 1.0f; }}};
  for (const auto& kind : kinds) {
    Image3d<float> in;
    in.MakeRoom(17, 13, 4);
    for (float& v : in) v = kind.second();
    for (const auto& nb : AllNeighbourhoods())
      ExpectSameAsReference(in, RandomMarkers(in.GetSize(), 9, 23, 5, 0), nb.second,
                            std::string(kind.first) + " nb " + nb.first);
  }
}

TEST(WatershedMeyer, LabelsBeyond32BitsFloodAsSmallOnes) {
  // Labels of 2^32 - 1 and more take the general queue, 2^32 - 2 and less the fast one, also
  // when beside larger ones; the result is the same flooding.
  const Image3d<unsigned short> in = FewLevels<unsigned short>(12, 10, 3, 6, 31);
  const Image3d<size_t> small = RandomMarkers(in.GetSize(), 8, 32, 5, 0);
  for (const size_t base : {size_t(0xFFFFFFF9u), size_t(0xFFFFFFFBu), size_t(0xFFFFFFFEu),
                            size_t(1) << 40, ~size_t(0) - 5}) {
    Image3d<size_t> wide = small;
    for (size_t& v : wide)
      if (v != 0) v += base;
    for (const auto& nb : AllNeighbourhoods()) {
      ExpectSameAsReference(in, wide, nb.second, nb.first);
      Image3d<size_t> a, b;
      WatershedMeyer(in, wide, a, nb.second);
      WatershedMeyer(in, small, b, nb.second);
      for (size_t i = 0; i < a.GetImageSize(); ++i)
        ASSERT_EQ(a.GetVoxel(i), b.GetVoxel(i) == 0 ? 0 : b.GetVoxel(i) + base) << nb.first;
    }
  }
}

TEST(WatershedMeyer, LeastAndGreatestSmallLabelsMeetAsAnyTwo) {
  // 1 and 2^32 - 2 are the ends of the labels the fast queue holds; their difference does not
  // fit a signed 32-bit number.
  const Image3d<unsigned char> in = FewLevels<unsigned char>(14, 11, 4, 4, 51);
  Image3d<size_t> marker = RandomMarkers(in.GetSize(), 6, 52, 4, 0);
  const size_t ends[] = {0, 1, 2, 0xFFFFFFFDu, 0xFFFFFFFEu};
  for (size_t& v : marker) v = ends[v];
  for (const auto& nb : AllNeighbourhoods())
    ExpectSameAsReference(in, marker, nb.second, nb.first);
}

TEST(WatershedMeyer, FloodsInTheReferenceOrderOnSmoothBasins) {
  // Large basins meeting along ridges, with flat tops: long fronts and long plateaus.
  Image3d<unsigned char> in;
  in.MakeRoom(64, 48, 6);
  for (size_t z = 0; z < 6; ++z)
    for (size_t y = 0; y < 48; ++y)
      for (size_t x = 0; x < 64; ++x)
        in.SetVoxel(x, y, z, static_cast<unsigned char>(std::min(
                                 200.0, 100.0 + 90.0 * std::sin(x / 5.0) * std::cos(y / 7.0 + z))));
  for (const auto& nb : AllNeighbourhoods())
    ExpectSameAsReference(in, RandomMarkers(in.GetSize(), 150, 41, 30, 0), nb.second, nb.first);
}

TEST(WatershedMeyer, FloodsInTheReferenceOrderOnLargerFloatImagesOfFewVoxelsAKey) {
  // Larger than a sample of the keys, and of every mix of keys held by one voxel and by a few,
  // with infinities, NaN, signed zeros and the lowest number among them; also with few keys, and
  // with the marker as the output and an output that held a larger or a smaller image.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float lo = std::numeric_limits<float>::lowest();
  const float odd[] = {nan, -nan, inf, -inf, 0.0f, -0.0f, lo, lo, -inf};
  const Shape shapes[] = {{96, 80, 1}, {41, 37, 11}};
  const std::pair<const char*, Neighbourhood> nbs[] = {
      {"2D_4", nb2D_4}, {"2D_8", nb2D_8}, {"3D_6", nb3D_6}, {"3D_26", nb3D_26},
      {"lopsided", Lopsided()}, {"far", Far()}};
  std::mt19937 rng(71);
  for (const Shape& sh : shapes) {
    const size_t n = sh.x * sh.y * sh.z;
    // Keys drawn from this many values: every voxel its own, pairs, threes, a few hundred.
    for (const size_t values : {size_t(1) << 20, n / 2, n / 3, size_t(300)})
      for (const unsigned oddOneIn : {0u, 7u, 500u}) {
        std::uniform_int_distribution<size_t> value(0, values - 1);
        std::uniform_int_distribution<unsigned> pick(0, oddOneIn == 0 ? 0 : oddOneIn - 1);
        std::uniform_int_distribution<size_t> which(0, std::size(odd) - 1);
        Image3d<float> in;
        in.MakeRoom(sh.x, sh.y, sh.z);
        for (float& v : in)
          v = oddOneIn != 0 && pick(rng) == 0 ? odd[which(rng)]
                                              : float(double(value(rng)) * 0.37 - 1e5);
        const Image3d<size_t> marker = RandomMarkers(in.GetSize(), 60, unsigned(values), 40, 0);
        for (const auto& nb : nbs) {
          const std::string what = std::to_string(n) + " voxels, " + std::to_string(values) +
                                   " values, odd one in " + std::to_string(oddOneIn) + ", nb " +
                                   nb.first;
          const Image3d<size_t> expected = ReferenceMeyer(in, marker, nb.second);
          Image3d<size_t> out;
          WatershedMeyer(in, marker, out, nb.second);
          EXPECT_EQ(VoxelsOf(out), VoxelsOf(expected)) << what;
          Image3d<size_t> inPlace(marker);
          WatershedMeyer(in, inPlace, inPlace, nb.second);
          EXPECT_EQ(VoxelsOf(inPlace), VoxelsOf(expected)) << what << ", in place";
          Image3d<size_t> larger, smaller;
          larger.MakeRoom(sh.x + 3, sh.y, sh.z + 1);
          larger.SetAllVoxels(~size_t(0));
          smaller.MakeRoom(1, 2, 3);
          WatershedMeyer(in, marker, larger, nb.second);
          WatershedMeyer(in, marker, smaller, nb.second);
          EXPECT_EQ(VoxelsOf(larger), VoxelsOf(expected)) << what << ", output held more";
          EXPECT_EQ(VoxelsOf(smaller), VoxelsOf(expected)) << what << ", output held less";
        }
      }
  }
}

using namespace ormo::flood_detail;

// A row of voxels 1..m of the given keys (with a frame voxel at each end), queued into the radix
// heap and into the rank queue alike.
struct BothQueues {
  explicit BothQueues(const std::vector<std::uint32_t>& keys)
      : m(keys.size()), radixCell(m + 2, FloodCell{0, kQueued}), place(m), rank(m) {
    for (size_t i = 0; i < m; ++i) radixCell[i + 1] = {keys[i], kFree};
    rankCell = radixCell;
    std::vector<size_t> other(m);
    rank.Start(place.data(), RankKeys(rankCell.data(), Vector3d<size_t>(m, 1, 1),
                                      [](size_t, size_t) { return size_t(1); }, kLowest,
                                      place.data(), other.data()));
  }
  void Push(std::uint32_t v) {
    radix.Push(radixCell[v].key, v);
    rank.Push(rankCell[v].key, v);
  }

  static inline const std::uint32_t kLowest = QueueKey(std::numeric_limits<float>::lowest());
  size_t m;
  std::vector<FloodCell> radixCell, rankCell;
  std::vector<size_t> place;
  RankFloodQueue rank;
  RadixFloodQueue radix{kLowest};
};

// The rank queue against the radix heap, driven as the flooding drives them (the voxels queued
// a few at a time between services, here in a random order), on keys of every kind and on
// images large enough that each tier of the rank queue's bitmap has several words. Few seeds
// leave long runs of empty ranks between the level and the next key waiting.
TEST(FloodQueues, RankQueueServesInTheRadixHeapsOrder) {
  const std::uint32_t lowest = BothQueues::kLowest;
  std::mt19937 rng(5);
  enum Keys { kOwn, kPairs, kThrees, kFour, kExtremes, kBelowLowest };
  struct Case {
    size_t voxels;
    Keys keys;
  };
  std::vector<Case> cases;
  for (const size_t m : {size_t(1), size_t(2), size_t(63), size_t(64), size_t(65), size_t(4097),
                         size_t(70000)})
    for (const Keys k : {kOwn, kPairs, kThrees, kFour, kExtremes, kBelowLowest})
      cases.push_back({m, k});
  for (const size_t m : {(size_t(1) << 18) + 1, size_t(1) << 21})
    for (const Keys k : {kOwn, kPairs, kExtremes}) cases.push_back({m, k});
  for (const Case& c : cases)
    for (const bool fewSeeds : {false, true}) {
      const size_t m = c.voxels;
      auto key = [&]() -> std::uint32_t {
        switch (c.keys) {
          case kOwn: return std::uint32_t(rng());
          case kPairs: return lowest + std::uint32_t(rng() % (m / 2 + 1));
          case kThrees: return lowest + std::uint32_t(rng() % (m / 3 + 1));
          case kFour: return lowest + std::uint32_t(rng() % 4);
          case kExtremes: {
            const std::uint32_t pick = std::uint32_t(rng() % 8);
            return pick == 0 ? 0u : pick == 1 ? lowest : pick == 2 ? 0xFFFFFFFFu
                                                       : lowest + std::uint32_t(rng() % (m + 1));
          }
          case kBelowLowest:
            return rng() % 2 ? lowest - 1 - std::uint32_t(rng() % 3)
                             : lowest + 1 + std::uint32_t(rng() % (m + 1));
        }
        return 0;
      };
      std::vector<std::uint32_t> keys(m);
      for (std::uint32_t& k : keys) k = key();
      BothQueues both(keys);
      RankFloodQueue& rank = both.rank;
      RadixFloodQueue& radix = both.radix;
      std::vector<std::uint32_t> order(m);
      for (size_t i = 0; i < m; ++i) order[i] = std::uint32_t(i + 1);
      std::shuffle(order.begin(), order.end(), rng);
      size_t queued = 0;
      auto queue = [&](size_t k) {
        for (; k > 0 && queued < m; --k, ++queued) both.Push(order[queued]);
      };
      queue(fewSeeds ? 1 + rng() % 4 : 1 + rng() % m);
      const std::string what = std::to_string(m) + " voxels, keys " + std::to_string(c.keys) +
                               (fewSeeds ? ", few seeds" : "");
      size_t served = 0;
      for (; !radix.IsEmpty(); ++served) {
        ASSERT_FALSE(rank.IsEmpty()) << what;
        ASSERT_EQ(rank.Top(), radix.Top()) << what << ", voxel " << served;
        ASSERT_EQ(rank.LeftInLevel(), radix.LeftInLevel()) << what << ", voxel " << served;
        std::uint32_t hint = 0;
        if (rank.PeekNext(hint)) {
          ASSERT_LE(hint, m) << what;
        }
        if (rank.PeekAhead(rank.LeftInLevel() > 24 ? 24 : 6, hint)) {
          ASSERT_LE(hint, m) << what;
        }
        const unsigned r = unsigned(rng() % 10);
        queue(r < 3 ? 0 : r < 8 ? 1 + rng() % 3 : rng() % 30);
        radix.Pop();
        rank.Pop();
      }
      EXPECT_TRUE(rank.IsEmpty()) << what;
      EXPECT_EQ(served, queued) << what;
    }
}

// A level whose next key waiting lies several words of the top tier further on, and two keys
// queued into the gap while the level is served: both come before that next key.
TEST(FloodQueues, KeysQueuedBetweenTheLevelAndTheNextKeyComeFirst) {
  // Voxel r + 1 has the r-th key.
  std::vector<std::uint32_t> keys(size_t(1) << 21);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = BothQueues::kLowest + std::uint32_t(i + 1);
  BothQueues both(keys);
  RankFloodQueue& rank = both.rank;
  RadixFloodQueue& radix = both.radix;
  auto queue = [&](std::uint32_t r) { both.Push(r + 1); };
  const std::uint32_t far = 3u << 18;
  queue(5);
  queue(far);
  const std::uint32_t served[] = {5, 100, 200, far};
  for (const std::uint32_t r : served) {
    ASSERT_EQ(radix.Top(), r + 1);
    ASSERT_EQ(rank.Top(), r + 1);
    if (r == 5) {
      queue(200);
      queue(100);
    }
    radix.Pop();
    rank.Pop();
  }
  EXPECT_TRUE(rank.IsEmpty());
}

TEST(WatershedMeyer, LinkAllExportedInstances) {
#define ORMO_LINK_MEYER_(T)                                                                    \
  ormo_test::KeepAddresses(                                                                    \
      static_cast<void (*)(const Image3d<T>&, const Image3d<size_t>&, Image3d<size_t>&,        \
                           const Neighbourhood&)>(&WatershedMeyer<T>),                         \
      static_cast<void (*)(const Image3d<T>&, Image3d<size_t>&, const Neighbourhood&)>(        \
          &WatershedMeyer<T>),                                                                 \
      &CWSMeyerQueue<T>::IsEmpty, &CWSMeyerQueue<T>::HasBeenInside, &CWSMeyerQueue<T>::Push,   \
      &CWSMeyerQueue<T>::PushNoCheck, &CWSMeyerQueue<T>::Top, &CWSMeyerQueue<T>::Pop,          \
      &CWSMeyerQueue<T>::GetInitialLevelSize, &CWSMeyerQueue<T>::GetLevelCapacity);
  ORMO_WATERSHED_MEYER_TYPES(ORMO_LINK_MEYER_)
#undef ORMO_LINK_MEYER_
  SUCCEED();
}

}  // namespace
