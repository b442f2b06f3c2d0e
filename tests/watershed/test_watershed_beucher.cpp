// Beucher's marker-driven watershed and its hierarchical queue.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "watershed/watershed_beucher.h"
#include "flooding_test_util.h"
#include "test_util.h"
#include "tree_test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

using Labels = std::vector<size_t>;

// Lays the values out as an image of n x 1 x 1 voxels, so the result reads in x order and compares
// directly with a list of labels. Along such a row the only neighbours inside the image are the
// left and right ones, which keeps every flood traceable by hand.
template <class T>
Labels BeucherRow(const std::vector<T>& values, const Labels& markers, bool separate = false) {
  const Image3d<T> in = ImageOf<T>(values.size(), 1, 1, values);
  const Image3d<size_t> mk = ImageOf<size_t>(values.size(), 1, 1, markers);
  Image3d<size_t> out;
  WatershedBeucher(in, mk, out, nb2D_4, separate);
  return VoxelsOf(out);
}

// One row of the table: the values and markers are parallel lists, and expected holds one label
// per voxel, with 0 for a voxel that ends up in no basin.
struct RowCase {
  const char* what;
  std::vector<unsigned char> values;
  Labels markers;
  bool separate;
  Labels expected;
};

// Each row isolates one rule. In {5, 7} with markers 1 and 2, the flood from level 5 reaches the
// second seed before level 7 has its turn, so that seed becomes 0. In {5, 5} both seeds are on the
// same level and keep their labels although they touch.
TEST(WatershedBeucher, RowsOfTheFloodingRules) {
  const RowCase cases[] = {
      {"no marker labels nothing", {4, 1, 7}, {0, 0, 0}, false, {0, 0, 0}},
      {"one marker over all", {4, 1, 7}, {5, 5, 5}, false, {5, 5, 5}},
      {"equidistant plateau voxel is watershed", {3, 3, 3, 3, 3}, {1, 0, 0, 0, 2}, false,
       {1, 1, 0, 2, 2}},
      {"meeting in one generation leaves no gap", {3, 3, 3, 3}, {1, 0, 0, 2}, false, {1, 1, 2, 2}},
      {"separate clears both sides", {3, 3, 3, 3}, {1, 0, 0, 2}, true, {1, 0, 0, 2}},
      {"seeds at different levels collide", {5, 7}, {1, 2}, false, {1, 0}},
      {"seeds at one level touch", {5, 5}, {1, 2}, false, {1, 2}},
      {"labels are kept, not renumbered", {9, 1, 9, 1, 9}, {0, 40, 0, 7, 0}, false,
       {40, 40, 0, 7, 7}},
      // The valley 1 1 1 is flooded at level 6 in generations: its middle is equidistant.
      {"unmarked valley goes to the nearest", {2, 6, 1, 1, 1, 6, 3}, {1, 0, 0, 0, 0, 0, 2}, false,
       {1, 1, 1, 0, 2, 2, 2}},
      {"interior marker voxels stay", {1, 1, 1, 9, 1}, {3, 3, 3, 0, 4}, false, {3, 3, 3, 0, 4}},
  };
  // The name of the case is streamed into the failure text, since all rows share this one
  // assertion.
  for (const RowCase& c : cases)
    EXPECT_EQ(BeucherRow<unsigned char>(c.values, c.markers, c.separate), c.expected) << c.what;
}

// Generations are counted beside the image, so values at the top of the type flood like any
// other: an 8-bit 255 plateau, float infinity and floats too large to add 1 to.
TEST(WatershedBeucher, ValuesAtTheTopOfTheTypeKeepTheirGenerations) {
  // Generation 1 labels voxels 1 and 3, and generation 2 reaches voxel 2 from both sides, which
  // makes it 0. If the generations were lost, one marker could run through the plateau first and
  // the split would be uneven.
  const Labels fiveApart = {1, 0, 0, 0, 2}, split = {1, 1, 0, 2, 2};
  EXPECT_EQ(BeucherRow<unsigned char>({255, 255, 255, 255, 255}, fiveApart), split);
  EXPECT_EQ(BeucherRow<unsigned char>({254, 254, 254, 254, 254}, fiveApart), split);
  EXPECT_EQ(BeucherRow<unsigned short>({65535, 65535, 65535, 65535, 65535}, fiveApart), split);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(BeucherRow<float>({inf, inf, inf, inf, inf}, fiveApart), split);
  EXPECT_EQ(BeucherRow<float>({1e30f, 1e30f, 1e30f, 1e30f, 1e30f}, fiveApart), split);
  // Above 2^24 neighbouring floats are 2 apart, so 3e7f + 1 rounds back to 3e7f. With six voxels
  // each marker takes two more, the fronts meet between voxels 2 and 3, and no voxel is left as
  // watershed.
  EXPECT_EQ(BeucherRow<float>({3e7f, 3e7f, 3e7f, 3e7f, 3e7f, 3e7f}, {1, 0, 0, 0, 0, 2}),
            Labels({1, 1, 1, 2, 2, 2}));
  // NaN compares false with every number and with itself, so it has no place in an ordering by
  // value. The flood must still pass both NaN voxels and reach the 5 behind them.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(BeucherRow<float>({0, nan, nan, 5}, {1, 0, 0, 0}), Labels({1, 1, 1, 1}));
}

// On a plateau a voxel goes to the strictly nearest marker (distance counted in steps of nb).
// An equally near voxel is a watershed voxel when both markers reach it; it may also be reached
// from one side only, where the equally near voxels before it already blocked the other.
TEST(WatershedBeucher, PlateauVoxelsGoToTheNearestMarker) {
  struct Case {
    const Neighbourhood* nb;
    size_t z;
  };
  // The planar neighbourhoods run on a single slice and the spatial ones on three, so that steps
  // in z matter only where the neighbourhood has them.
  for (const Case& c : {Case{&nb2D_4, 1}, Case{&nb2D_8, 1}, Case{&nb3D_6, 3}, Case{&nb3D_26, 3}}) {
    Image3d<unsigned short> in;
    in.MakeRoom(9, 7, c.z);
    in.SetAllVoxels(100);
    Image3d<size_t> marker = ormo_test::NoMarkers(in);
    // The markers differ by (6, 4, z - 1), all even, so the voxel halfway at (4, 3, (z - 1) / 2)
    // is equally far from both under each neighbourhood. With nb2D_4 that is 3 + 2 = 5 steps from
    // either side.
    const size_t a = marker.GetIndex(1, 1, 0), b = marker.GetIndex(7, 5, c.z - 1);
    marker.SetVoxel(a, 1);
    marker.SetVoxel(b, 2);
    Image3d<size_t> out;
    WatershedBeucher(in, marker, out, *c.nb, false);
    // Breadth-first search over the neighbourhood, independent of the watershed code. SIZE_MAX
    // marks a voxel not reached yet. Voxels enter the queue in order of distance, so the first
    // arrival is the shortest one and is not revised.
    auto distances = [&](size_t from) {
      std::vector<size_t> d(in.GetImageSize(), SIZE_MAX);
      std::vector<size_t> queue{from};
      d[from] = 0;
      // The queue grows inside the loop, so it is walked by index: push_back may move the storage
      // and would invalidate iterators.
      for (size_t k = 0; k < queue.size(); ++k)
        for (const size_t j : ormo_test::InImageNeighbours(in, queue[k], *c.nb))
          if (d[j] == SIZE_MAX) {
            d[j] = d[queue[k]] + 1;
            queue.push_back(j);
          }
      return d;
    };
    const std::vector<size_t> da = distances(a), db = distances(b);
    size_t watershed = 0;
    for (size_t i = 0; i < in.GetImageSize(); ++i) {
      // A tied voxel may legitimately carry a label, so ties are only counted when they are 0 and
      // no particular result is demanded of them.
      if (da[i] == db[i]) {
        watershed += out.GetVoxel(i) == 0;
        continue;
      }
      EXPECT_EQ(out.GetVoxel(i), da[i] < db[i] ? 1u : 2u)
          << "voxel " << i << " of " << c.nb->size() << "-nb";
    }
    // Without this check the test would also pass if no tied voxel became watershed at all.
    EXPECT_GT(watershed, 0u);
  }
}

TEST(WatershedBeucher, SeparateClearsEveryContactAndNothingElse) {
  // Two plateaus, so markers meet within one generation and across levels.
  Image3d<float> in;
  in.MakeRoom(11, 9, 4);
  // Columns 0 to 5 lie at 2.5 and columns 6 to 10 at 4.0, so the step between the plateaus runs
  // between x = 5 and x = 6.
  for (size_t i = 0; i < in.GetImageSize(); ++i) in.SetVoxel(i, in.GetX(i) < 6 ? 2.5f : 4.0f);
  Image3d<size_t> marker = ormo_test::NoMarkers(in);
  // The factors 5 and 7 share no divisor with 11 and 9, so the nine seeds get different columns
  // and rows. Five fall on the lower plateau and four on the upper, with labels 10 to 18.
  for (size_t k = 0; k < 9; ++k) marker.SetVoxel((k * 5) % 11, (k * 7) % 9, k % 4, 10 + k);
  Image3d<size_t> joined, separated;
  WatershedBeucher(in, marker, joined, nb3D_6, false);
  WatershedBeucher(in, marker, separated, nb3D_6, true);
  size_t cleared = 0;
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    // Contacts are judged on the joined result, not on the separated one. In 1 1 2 2 both middle
    // voxels are contacts, but once one of them is cleared the other no longer touches a foreign
    // label.
    bool contact = false;
    for (const size_t j : ormo_test::InImageNeighbours(in, i, nb3D_6))
      contact = contact || (joined.GetVoxel(j) != 0 && joined.GetVoxel(j) != joined.GetVoxel(i));
    // A voxel that is already watershed does not count as a contact, or it would inflate the
    // number of cleared voxels.
    contact = contact && joined.GetVoxel(i) != 0;
    EXPECT_EQ(separated.GetVoxel(i), contact ? 0 : joined.GetVoxel(i)) << i;
    cleared += contact;
  }
  EXPECT_GT(cleared, 0u);
}

TEST(WatershedBeucher, KeepsPropertiesAndMarkerMayBeOutput) {
  Image3d<unsigned char> in = ormo_test::RandomIntegerImage<unsigned char>(8, 5, 3, 0, 9, 2);
  // Values unlike those of a default image, so that a property that is not copied shows up as a
  // difference.
  in.SetResolution(Resolution(Vector3d<float>(2, 3, 4)));
  in.SetOffset(Vector3d<float>(1.5f, -2, 0.25f));
  in.SetDescription({{"key", "value"}});
  Image3d<size_t> marker = ormo_test::NoMarkers(in);
  marker.SetVoxel(0, 0, 0, 3);
  marker.SetVoxel(7, 4, 2, 8);
  Image3d<size_t> out;
  WatershedBeucher(in, marker, out, nb3D_18, true);
  EXPECT_EQ(out.GetSize(), in.GetSize());
  EXPECT_EQ(out.GetOffset(), in.GetOffset());
  EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
  EXPECT_EQ(out.GetDescription(), in.GetDescription());
  Image3d<size_t> inPlace(marker);
  // Markers and output are the same image here, so the result matches only if no marker is
  // overwritten before it has been used.
  WatershedBeucher(in, inPlace, inPlace, nb3D_18, true);
  EXPECT_EQ(VoxelsOf(inPlace), VoxelsOf(out));
}

TEST(WatershedBeucher, WithoutMarkersFloodsFromTheRegionalMinima) {
  // The minima are the 1 at voxel 1 and the plateau of two zeros at the end, which counts as one
  // minimum. They get the labels 1 and 2, and the 9 between them is reached from both sides and
  // becomes 0.
  const Image3d<unsigned char> in = ImageOf<unsigned char>(7, 1, 1, {3, 1, 4, 9, 2, 0, 0});
  Image3d<size_t> out;
  WatershedBeucher(in, out, nb2D_4, false);
  EXPECT_EQ(VoxelsOf(out), Labels({1, 1, 1, 0, 2, 2, 2}));
}

// ---- refusals ---------------------------------------------------------------------------------

TEST(WatershedBeucher, RefusalsLeaveTheOutputUntouched) {
  const Image3d<unsigned char> in = ImageOf<unsigned char>(3, 2, 1, {1, 2, 3, 4, 5, 6});
  const Image3d<size_t> marker = ImageOf<size_t>(3, 2, 1, {1, 0, 0, 0, 0, 0});
  const Image3d<size_t> wrong = ImageOf<size_t>(5, 1, 1, {1, 0, 0, 0, 0});
  const Image3d<size_t> transposed = ImageOf<size_t>(2, 3, 1, {1, 0, 0, 0, 0, 0});
  const Image3d<size_t> flat = ImageOf<size_t>(6, 1, 1, {1, 0, 0, 0, 0, 0});
  // With a 64-bit size_t the reported condition wraps for this label: 2 * 2^63 + 1 gives 1, which
  // is not greater than 2^63. One less gives 2^64 - 1, the largest value that still fits.
  const size_t top = size_t(1) << 63;
  const Image3d<size_t> tooHigh = ImageOf<size_t>(3, 2, 1, {1, 0, 0, 0, 0, top});
  const Image3d<unsigned char> empty;
  // The size 2 x 1 x 1 and the labels 7 and 8 match none of the inputs, so any write by a refused
  // call would be visible. All refusals up to the size check share this image.
  Image3d<size_t> out = ImageOf<size_t>(2, 1, 1, {7, 8});
  const char* const f = "ormo::WatershedBeucher";
  ORMO_EXPECT_REPORT(WatershedBeucher(empty, marker, out, nb2D_4, false),
                     "input.GetImageSize() != 0", f, "Input image should not be empty.");
  // Equal voxel counts are not enough: the marker must have the input's shape.
  for (const Image3d<size_t>* m : {&wrong, &transposed, &flat})
    ORMO_EXPECT_REPORT(WatershedBeucher(in, *m, out, nb2D_4, false),
                       "input.GetImageSize() == marker.GetImageSize()", f,
                       "Input and marker image size differs.");
  ORMO_EXPECT_REPORT(WatershedBeucher(in, tooHigh, out, nb2D_4, false),
                     "2 * collisionLabel + 1 > collisionLabel", f,
                     "Labels overflow, marker image contains too many (or too high) labels.");
  // A default Neighbourhood has no offsets. The refusal comes from the walker's constructor, so
  // the expected function name differs from the other reports.
  ORMO_EXPECT_REPORT(WatershedBeucher(in, marker, out, Neighbourhood(), false),
                     "neigbourhood.offset.size()", "ormo::NeighbourhoodWalker::NeighbourhoodWalker",
                     "Neighbourhood to be used for walking should have at least one element.");
  EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 1, 1));
  EXPECT_EQ(VoxelsOf(out), Labels({7, 8}));
  // The overload without markers does not answer an empty image with the report above but with an
  // exception carrying the RemovePadding message.
  ORMO_EXPECT_THROW_MSG(WatershedBeucher(empty, out, nb2D_4, false), InternalException,
                        "RemovePadding: Invalid size argument.");
  // The largest label that fits.
  WatershedBeucher(in, ImageOf<size_t>(3, 2, 1, {top - 1, 0, 0, 0, 0, 0}), out, nb2D_4, false);
  // The parentheses select the count constructor: six copies of the label, as the single marker
  // floods the whole image.
  EXPECT_EQ(VoxelsOf(out), Labels(6, top - 1));
}

// ---- queue ------------------------------------------------------------------------------------

TEST(CBeucherQueue, LevelsInAscendingOrderAndAlphaSwitch) {
  // The smallest value has the highest priority, and within one level elements leave in the order
  // they were pushed, so 2 comes before 3.
  CBeucherQueue<unsigned short> q;
  EXPECT_TRUE(q.IsEmpty());
  q.Push(9, 1);
  q.Push(4, 2);
  q.Push(4, 3);
  EXPECT_EQ(q.GetHighestPriority(), 4);
  EXPECT_EQ(q.TopAndPop(), 2u);
  // Alpha elements wait beside the current level: the next pop still returns 3, not 7. This is how
  // a later generation is kept apart from the one being worked off.
  q.PushAlpha(7);
  q.PushAlpha(8);
  EXPECT_FALSE(q.IsAlphaEmpty());
  EXPECT_EQ(q.TopAndPop(), 3u);
  EXPECT_TRUE(q.IsHighestPriorityQueueEmpty());
  // The switch is made once the level is drained. The waiting elements then become the content of
  // level 4, which still exists although it was empty.
  q.SwitchAlphaAndHighestPriority();
  EXPECT_TRUE(q.IsAlphaEmpty());
  EXPECT_EQ(q.GetHighestPriority(), 4);
  EXPECT_EQ(q.TopAndPop(), 7u);
  EXPECT_EQ(q.TopAndPop(), 8u);
  // An emptied level is not dropped by popping. It has to be removed explicitly before level 9
  // comes to the front.
  q.RemoveHighestPriority();
  EXPECT_EQ(q.GetHighestPriority(), 9);
  EXPECT_EQ(q.TopAndPop(), 1u);
  q.RemoveHighestPriority();
  EXPECT_TRUE(q.IsEmpty());
}

TEST(CBeucherQueue, EmptyQueueAsksAndDoesNothing) {
  CBeucherQueue<float> q;
  // An element waiting in alpha does not make the queue count as non-empty, as IsEmpty confirms
  // below.
  q.PushAlpha(5);
  // The recorder has to exist before the failing calls, because their reports are compared
  // afterwards in the order of the calls.
  ormo_test::PromptRecorder prompt;
  EXPECT_EQ(q.TopAndPop(), 0u);
  EXPECT_EQ(q.GetHighestPriority(), 0.0f);
  q.SwitchAlphaAndHighestPriority();
  q.RemoveHighestPriority();
  EXPECT_TRUE(q.IsHighestPriorityQueueEmpty());
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_FALSE(q.IsAlphaEmpty());  // the switch did not happen
  const std::string site = "ormo::CBeucherQueue<float>::";
  // Five entries for the calls that need a level. IsEmpty and IsAlphaEmpty are valid on an empty
  // queue and add no report.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"TopAndPop", "You are trying to top and pop an element from an empty queue."},
      {"GetHighestPriority", "You are trying to get the lowest priority from an empty queue."},
      {"SwitchAlphaAndHighestPriority", "You are trying to switch the alpha queue in an empty queue."},
      {"RemoveHighestPriority",
       "You are trying to remove highest priority queue from an empty queue."},
      {"IsHighestPriorityQueueEmpty", ""},
  };
  // The size is asserted rather than expected because the loop indexes the recorded texts.
  ASSERT_EQ(prompt.texts.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k)
    EXPECT_TRUE(ormo_test::IsAskingReport(prompt.texts[k], "!IsEmpty()", site + expected[k].first,
                                          expected[k].second))
        << prompt.texts[k];
}

TEST(WatershedBeucher, LinkAllExportedInstances) {
// Taking an address needs a definition of the function, so a missing instance fails at link time.
// The casts choose between the two overloads of WatershedBeucher, whose plain address would be
// ambiguous.
#define ORMO_LINK_BEUCHER_(T)                                                                     \
  ormo_test::KeepAddresses(                                                                       \
      static_cast<void (*)(const Image3d<T>&, const Image3d<size_t>&, Image3d<size_t>&,           \
                           const Neighbourhood&, bool)>(&WatershedBeucher<T>),                    \
      static_cast<void (*)(const Image3d<T>&, Image3d<size_t>&, const Neighbourhood&, bool)>(     \
          &WatershedBeucher<T>),                                                                  \
      &CBeucherQueue<T>::Push, &CBeucherQueue<T>::PushAlpha, &CBeucherQueue<T>::IsAlphaEmpty,     \
      &CBeucherQueue<T>::IsEmpty, &CBeucherQueue<T>::IsHighestPriorityQueueEmpty,                 \
      &CBeucherQueue<T>::GetHighestPriority, &CBeucherQueue<T>::TopAndPop,                        \
      &CBeucherQueue<T>::SwitchAlphaAndHighestPriority, &CBeucherQueue<T>::RemoveHighestPriority);
  ORMO_WATERSHED_BEUCHER_TYPES(ORMO_LINK_BEUCHER_)
#undef ORMO_LINK_BEUCHER_
  SUCCEED();
}

}  // namespace
