// Watershed entry points on images: their checks in order, what they do to the output, and the
// flooding against skimage.segmentation.watershed (fixture made by
// tests/scripts/make_watershed_lin_fixture.py).
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "partition_test_util.h"
#include "test_util.h"
#include "watershed/watershed_lin.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::MatchesReportWithSite;
using ormo_test::SamePartition;
using ormo_test::VoxelsOf;

namespace {

using Entry2D = void (*)(const Image3d<unsigned char>&, Image3d<int>&, int);
using Entry3D = void (*)(const Image3d<unsigned char>&, Image3d<int>&, int, bool);

// Compared as text with the condition quoted in the failure report, so the spelling, the spacing
// and the order of the terms must equal those of the check in the library.
const std::string kConn2D = "connectivity == 4 || connectivity == 8";
// Here 4 and 8 come before 6, 18 and 26. Both volume entries are held to this one text.
const std::string kConn3D =
    "connectivity == 4 || connectivity == 8 || connectivity == 6 || connectivity == 18 || "
    "connectivity == 26";

// The message of the InternalException that f throws, or "" when it throws none.
template <class F>
std::string MessageOf(F f) {
  // Only InternalException is turned into a message; an exception of another type passes through
  // to the test framework. A call that wrongly succeeds yields "", which lacks the report's
  // opening text and so fails the comparison in IsReport.
  try {
    f();
  } catch (const InternalException& e) {
    return e.GetMessage();
  }
  return "";
}

::testing::AssertionResult IsReport(const std::string& message, const std::string& expression,
                                    const std::string& function, const std::string& description) {
  // The report is matched by the text before and after the place of the assertion, so moving the
  // check within its source does not break these tests, while renaming the function or rewording
  // the description does.
  if (MatchesReportWithSite(
          message, "Assertion (" + expression + ") failed in function " + function + " in file ",
          ".\nDescription: " + description))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "message: " << message;
}

// An output that already holds something, to show what a call changes.
Image3d<int> UsedOutput() {
  // The refusal tests look for the voxels 7 and 8 afterwards, and the property test looks for the
  // resolution and the description entry.
  Image3d<int> out = ImageOf<int>(2, 1, 1, {7, 8});
  out.SetResolution(Resolution(Vector3d<float>(2, 2, 2)));
  out.SetDescription({{"key", "value"}});
  return out;
}

TEST(WatershedLinChecks, TwoDimensionalEntriesCheckConnectivityThenSlices) {
  const struct {
    const char* name;
    Entry2D entry;
  } entries[] = {{"ormo::WatershedLin2D", &WatershedLin2D<unsigned char>},
                 {"ormo::WatershedToboggan2D", &WatershedToboggan2D<unsigned char>}};
  const Image3d<unsigned char> flat = ImageOf<unsigned char>(3, 2, 1, {1, 2, 3, 4, 5, 6});
  const Image3d<unsigned char> volume =
      ImageOf<unsigned char>(2, 2, 3, std::vector<unsigned char>(12, 1));
  const Image3d<unsigned char> empty;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    Image3d<int> out = UsedOutput();
    // 6 is valid for the volume entries but not for a single slice, even though this image has
    // one.
    EXPECT_TRUE(IsReport(MessageOf([&] { e.entry(flat, out, 6); }), kConn2D, e.name,
                         "Unsupported connectivity required"));
    // This call breaks both conditions, three slices and connectivity 6. The connectivity report
    // shows that this condition is tested first.
    EXPECT_TRUE(IsReport(MessageOf([&] { e.entry(volume, out, 6); }), kConn2D, e.name,
                         "Unsupported connectivity required"));
    // With a valid connectivity the same volume gets as far as the slice check.
    EXPECT_TRUE(IsReport(MessageOf([&] { e.entry(volume, out, 4); }), "in_grad.GetSizeZ() == 1",
                         e.name, "Algorithm works for 2D images only"));
    // A default image does not have exactly one slice, so these entries refuse it, whereas the
    // volume entries accept an empty input.
    EXPECT_TRUE(IsReport(MessageOf([&] { e.entry(empty, out, 8); }), "in_grad.GetSizeZ() == 1",
                         e.name, "Algorithm works for 2D images only"));
    // Refused calls leave the output as it was.
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 1, 1));
    // The same output went through all four refused calls, so one comparison at the end covers
    // them.
    EXPECT_EQ(VoxelsOf(out), (std::vector<int>{7, 8}));
  }
}

TEST(WatershedLinChecks, VolumeEntriesCheckConnectivityAndTakeOneSlice) {
  const struct {
    const char* name;
    Entry3D entry;
  } entries[] = {{"ormo::WatershedLin", &WatershedLin<unsigned char>},
                 {"ormo::WatershedToboggan", &WatershedToboggan<unsigned char>}};
  const Image3d<unsigned char> flat = ImageOf<unsigned char>(3, 1, 1, {0, 5, 0});
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    Image3d<int> out = UsedOutput();
    // Values on either side of the accepted ones and one between them.
    for (int conn : {0, 5, 27}) {
      EXPECT_TRUE(IsReport(MessageOf([&] { e.entry(flat, out, conn, false); }), kConn3D, e.name,
                           "Unsupported connectivity required"));
    }
    // This has to come before the accepted calls below, which overwrite the output.
    EXPECT_EQ(VoxelsOf(out), (std::vector<int>{7, 8}));
    for (int conn : {4, 6, 8, 18, 26}) {
      e.entry(flat, out, conn, false);
      // In a single row each connectivity reaches just the left and right voxel, so the result is
      // the same for all five. The 5 lies between two equal minima and is expected as -1 although
      // the last argument is false: that argument does not rule out -1 in the result.
      EXPECT_EQ(VoxelsOf(out), (std::vector<int>{1, -1, 2}));
    }
  }
}

TEST(WatershedLinOutput, SizedLikeTheInputKeepingItsOwnProperties) {
  const Image3d<unsigned short> in =
      ormo_test::RandomIntegerImage<unsigned short>(6, 5, 4, 0, 9, 3);
  // Compared again after the loop, to show that the calls on this volume did not alter it.
  const std::vector<unsigned short> before = VoxelsOf(in);
  // Rounds 0 and 1 run the volume entries on the 6 x 5 x 4 image; rounds 2 and 3 run the slice
  // entries on a 6 x 5 image.
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    Image3d<int> out = UsedOutput();
    if (which == 0) WatershedLin(in, out, 26, true);
    if (which == 1) WatershedToboggan(in, out, 6, false);
    Image3d<unsigned short> slice = ormo_test::RandomIntegerImage<unsigned short>(6, 5, 1, 0, 9, 4);
    if (which == 2) WatershedLin2D(slice, out, 8);
    if (which == 3) WatershedToboggan2D(slice, out, 4);
    EXPECT_EQ(out.GetSize(), which < 2 ? in.GetSize() : slice.GetSize());
    // The size follows the input, but resolution and description are still those that UsedOutput
    // set.
    EXPECT_EQ(out.GetResolution().GetRes(), Vector3d<float>(2, 2, 2));
    EXPECT_EQ(out.GetDescription().at("key"), "value");
    const std::vector<int> labels = VoxelsOf(out);
    // Together with the next check this leaves only -1 and positive labels: 0 would be a voxel
    // without a decision.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 0), 0);
    EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](int l) { return l < -1; }), 0);
  }
  EXPECT_EQ(VoxelsOf(in), before);
}

TEST(WatershedLinOutput, LinesArePassedToTheEngines) {
  const Image3d<float> row = ImageOf<float>(6, 1, 1, {0, 3, 3, 3, 3, 0});
  Image3d<int> out;
  WatershedLin(row, out, 6, false);
  // Each 0 claims the two plateau voxels nearest to it, so the row splits three and three with no
  // voxel contested.
  EXPECT_EQ(VoxelsOf(out), (std::vector<int>{1, 1, 1, 2, 2, 2}));
  WatershedLin(row, out, 6, true);
  // With lines on, only one side of the meeting gives up a voxel: index 2 becomes -1 while index 3
  // keeps label 2.
  EXPECT_EQ(VoxelsOf(out), (std::vector<int>{1, 1, -1, 2, 2, 2}));
  // The voxel 3 has 2 on its left and 1 on its right. The steeper way down is to the right, so it
  // joins label 2 without lines and becomes -1 with them.
  const Image3d<float> slope = ImageOf<float>(4, 1, 1, {1, 2, 3, 1});
  WatershedToboggan(slope, out, 26, true);
  EXPECT_EQ(VoxelsOf(out), (std::vector<int>{1, 1, -1, 2}));
  WatershedToboggan(slope, out, 26, false);
  EXPECT_EQ(VoxelsOf(out), (std::vector<int>{1, 1, 2, 2}));
}

TEST(WatershedLinOutput, EmptyVolumeGivesAnEmptyOutput) {
  const Image3d<unsigned char> empty;
  Image3d<int> out = UsedOutput();
  WatershedLin(empty, out, 6, true);
  EXPECT_EQ(out.GetImageSize(), 0u);
  // Filled again, since after the first call the output is already empty and the second check
  // would prove nothing.
  out = UsedOutput();
  WatershedToboggan(empty, out, 26, false);
  EXPECT_EQ(out.GetImageSize(), 0u);
}

TEST(WatershedLinOutput, FloodingRefusesNaN) {
  // The input has the same size as the used output, so only the voxel values can show that the
  // refused calls wrote nothing.
  const Image3d<float> in =
      ImageOf<float>(2, 1, 1, {1.0f, std::numeric_limits<float>::quiet_NaN()});
  Image3d<int> out = UsedOutput();
  // This message is compared whole, as it is not an assertion report with a function and a place.
  EXPECT_EQ(MessageOf([&] { WatershedLin(in, out, 6, false); }),
            "GenericWatershed => the input contains NaN");
  EXPECT_EQ(MessageOf([&] { WatershedLin2D(in, out, 4); }),
            "GenericWatershed => the input contains NaN");
  EXPECT_EQ(VoxelsOf(out), (std::vector<int>{7, 8}));
}

// ---- agreement with skimage ---------------------------------------------------------------------

TEST(WatershedLinPeer, FloodingEqualsSkimageOnTieFreeImagesUpToRelabelling) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/watershed_lin_skimage.txt");
  ASSERT_TRUE(file) << "missing fixture";
  std::string line;
  Image3d<unsigned short> image;
  int checked = 0;
  // The fixture comes in pairs of lines, a head and its values. An "image" head gives the three
  // sizes and a "labels" head gives the connectivity; each "labels" pair belongs to the last image
  // read.
  while (std::getline(file, line)) {
    std::istringstream head(line);
    std::string word;
    head >> word;
    std::string body;
    std::getline(file, body);
    std::istringstream values(body);
    if (word == "image") {
      size_t w, h, d;
      head >> w >> h >> d;
      // The image must have its size before the loop below, which reads as many values as it has
      // voxels.
      image.MakeRoom(w, h, d);
      for (unsigned short& v : image) values >> v;
      continue;
    }
    ASSERT_EQ(word, "labels");
    int conn;
    head >> conn;
    std::vector<int> want(image.GetImageSize());
    for (int& l : want) values >> l;
    SCOPED_TRACE(::testing::Message() << "size " << image.GetSize() << " connectivity " << conn);
    Image3d<int> out;
    WatershedLin(image, out, conn, false);
    // The two programs may number the basins differently, so the grouping of voxels is compared
    // and not the labels.
    EXPECT_TRUE(SamePartition(VoxelsOf(out), want));
    // A one-slice image must be listed with connectivity 4 or 8 only, because WatershedLin2D
    // throws on others.
    if (image.GetSizeZ() == 1) {
      WatershedLin2D(image, out, conn);
      EXPECT_TRUE(SamePartition(VoxelsOf(out), want));
    }
    ++checked;
  }
  // Guards against a cut-off fixture, which would otherwise pass with fewer comparisons or none.
  EXPECT_EQ(checked, 7);
}

TEST(WatershedLinLink, EveryInstanceExists) {
// Nothing is called here; taking the addresses makes the build need a definition of the four
// entries for each type in the list.
#define ORMO_TAKE_WATERSHED_LIN_(T)                                                       \
  ormo_test::KeepAddresses(&WatershedLin2D<T>, &WatershedLin<T>, &WatershedToboggan2D<T>, \
                           &WatershedToboggan<T>);
  ORMO_WATERSHED_LIN_TYPES(ORMO_TAKE_WATERSHED_LIN_)
#undef ORMO_TAKE_WATERSHED_LIN_
}

}  // namespace
