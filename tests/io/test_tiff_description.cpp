// What other tools' ImageDescriptions say about a TIFF file: ImageJ's key=value lines,
// tifffile's JSON shape and OME-XML.
#include <tiffio.h>

#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "image3d.h"
#include "io/sequence_io.h"
#include "io/tiff_io.h"
#include "test_util.h"
#include "tiff_test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::ExpectResolution;
using ormo_test::Gray8Page;
using ormo_test::RawPage;
using ormo_test::ReadTiff;
using ormo_test::ResolutionCase;
using ormo_test::TempDir;
using ormo_test::WriteRawTiff;

namespace {
using RGB8 = RGB_generic<unsigned char>;
using VoxelVOI = VOI<T_pair<int, size_t>>;

// Reads the file written from pages (of 3 x 2 voxels each) as the stack of them, or, where
// refusal is not empty, expects the IOException "TIFF: " path refusal.
template <class T>
void ExpectStackOrRefusal(const std::vector<RawPage>& pages, const std::string& refusal) {
  TempDir dir;
  const std::string path = dir.File("d.tif");
  WriteRawTiff(path, pages);
  Image3d<T> img;
  if (refusal.empty()) {
    EXPECT_NO_THROW(Capture(std::cerr, [&] { img.ReadImage(path.c_str()); }));
    EXPECT_EQ(img.GetSize(), Vector3d<size_t>(3, 2, pages.size()));
  } else {
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { img.ReadImage(path.c_str()); }), IOException,
                          "TIFF: " + path + refusal);
    EXPECT_TRUE(img.IsEmpty());
  }
}

// pages of Gray8Page, the first with the description.
std::vector<RawPage> Stack(size_t pages, const std::string& description) {
  std::vector<RawPage> stack(pages, Gray8Page());
  stack[0].description = description;
  return stack;
}
}  // namespace

// Where this library's own fields are absent, ImageJ's description and OME-XML add to the
// resolution fields.
TEST(TiffReader, ResolutionFromDescriptions) {
  const std::string ij = "ImageJ=1.54f\nimages=3\nslices=3\n";
  auto ome = [](const std::string& attributes, int sizeZ = 3) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME><Image ID=\"Image:0\"><Pixels "
           "ID=\"Pixels:0\" SizeX=\"3\" SizeY=\"2\" SizeZ=\"" + std::to_string(sizeZ) + "\" " +
           attributes + "><Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"/></Pixels></Image></OME>";
  };
  const std::string omeSize = "PhysicalSizeX=\"0.2\" PhysicalSizeY=\"0.25\" PhysicalSizeZ=\"0.4\"";
  const ResolutionCase cases[] = {
      {"ImageJ, nm", 3, RESUNIT_NONE, 0.005f, 0.005f, 0, ij + "unit=nm\nspacing=400.0\n", true,
       {5, 5, 2.5f}},
      {"ImageJ, mm", 3, RESUNIT_NONE, 5000, 5000, 0, ij + "unit=mm\nspacing=4.0E-4\n", true,
       {5, 5, 2.5f}},
      {"ImageJ, inch", 3, RESUNIT_INCH, 127000, 127000, 0,
       ij + "unit=inch\nspacing=1.5748031496062992E-5\n", true, {5, 5, 2.5f}},
      {"ImageJ, unit field absent", 3, -1, 5, 4, 0, ij + "unit=um\nspacing=0.4\n", true,
       {5, 4, 2.5f}},
      {"ImageJ, blanks at line ends", 3, RESUNIT_NONE, 5, 5, 0,
       ij + "unit=um \r\nspacing=0.4\t\n", true, {5, 5, 2.5f}},
      {"ImageJ, single page in nm", 1, RESUNIT_NONE, 0.002f, 0.002f, 0, "ImageJ=1.54f\nunit=nm\n",
       true, {2, 2, 1}},
      {"ImageJ, single page without unit", 1, RESUNIT_NONE, 2, 2, 0, "ImageJ=1.54f\n", true,
       {2, 2, 1}},
      {"own fields win", 3, RESUNIT_CENTIMETER, 20000, 20000, 5000, ij + "unit=nm\nspacing=7\n",
       true, {2, 2, 0.5f}},
      {"ImageJ, unknown unit", 3, RESUNIT_NONE, 5, 5, 0, ij + "unit=parsec\nspacing=0.4\n",
       false, {}},
      {"ImageJ, single page, unknown unit", 1, RESUNIT_NONE, 5, 5, 0,
       "ImageJ=1.54f\nunit=pixel\n", false, {}},
      {"ImageJ, no unit", 3, RESUNIT_NONE, 5, 5, 0, ij + "spacing=0.4\n", false, {}},
      {"ImageJ, negative spacing", 3, RESUNIT_NONE, 5, 5, 0, ij + "unit=um\nspacing=-0.4\n",
       false, {}},
      {"ImageJ, zero spacing", 3, RESUNIT_NONE, 5, 5, 0, ij + "unit=um\nspacing=0\n", false, {}},
      {"ImageJ, spacing with a unit", 3, RESUNIT_NONE, 5, 5, 0, ij + "unit=um\nspacing=0.4um\n",
       false, {}},
      {"not ImageJ's description", 3, RESUNIT_NONE, 5, 5, 0, "unit=um\nspacing=0.4\n", false, {}},
      {"ImageJ, no y", 3, RESUNIT_NONE, 5, 0, 0, ij + "unit=um\nspacing=0.4\n", false, {}},
      // The spacing is in ImageJ's unit, x and y in ResolutionUnit's.
      {"ImageJ, centimetre field, spacing in um", 3, RESUNIT_CENTIMETER, 50000, 50000, 0,
       ij + "unit=um\nspacing=0.4\n", true, {5, 5, 2.5f}},
      {"ImageJ, centimetre field, spacing without unit", 3, RESUNIT_CENTIMETER, 50000, 50000, 0,
       ij + "spacing=4.0E-5\n", true, {5, 5, 2.5f}},
      {"ImageJ, centimetre field, neither unit nor spacing", 3, RESUNIT_CENTIMETER, 50000, 50000,
       0, ij, false, {}},
      {"ImageJ, centimetre field, unknown unit", 3, RESUNIT_CENTIMETER, 50000, 50000, 0,
       ij + "unit=parsec\nspacing=0.4\n", false, {}},
      // OME's physical sizes where the fields have no unit of length; the fields win where
      // they have one, and all of the library's own with ZResolution.
      {"OME, fields of 1 per none", 3, RESUNIT_NONE, 1, 1, 0, ome(omeSize), true, {5, 4, 2.5f}},
      {"OME, no fields", 3, -1, 0, 0, 0, ome(omeSize), true, {5, 4, 2.5f}},
      {"OME, single page", 1, RESUNIT_NONE, 1, 1, 0, ome(omeSize, 1), true, {5, 4, 1}},
      {"OME, own fields win", 3, RESUNIT_CENTIMETER, 20000, 20000, 5000, ome(omeSize), true,
       {2, 2, 0.5f}},
      {"OME, centimetre fields win in x and y", 3, RESUNIT_CENTIMETER, 20000, 20000, 0,
       ome(omeSize), true, {2, 2, 2.5f}},
      {"OME, units", 3, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeX=\"2000\" PhysicalSizeXUnit=\"\xc3\x85\" PhysicalSizeY=\"2.5E-7\" "
           "PhysicalSizeYUnit=\"m\" PhysicalSizeZ=\"4e-5\" PhysicalSizeZUnit=\"cm\""),
       true, {5, 4, 2.5f}},
      {"OME, more units", 3, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeX=\"2e5\" PhysicalSizeXUnit=\"pm\" PhysicalSizeY=\"0.25\" "
           "PhysicalSizeYUnit=\"\xce\xbcm\" PhysicalSizeZ=\"0.4\" PhysicalSizeZUnit=\"um\""),
       true, {5, 4, 2.5f}},
      {"OME, inches and decimetres", 3, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeX=\"7.874015748031496e-06\" PhysicalSizeXUnit=\"in\" "
           "PhysicalSizeY=\"2.5e-6\" PhysicalSizeYUnit=\"dm\" PhysicalSizeZ=\"0.4\""),
       true, {5, 4, 2.5f}},
      {"OME, units in character references", 3, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeX=\"0.2\" PhysicalSizeXUnit=\"&#xB5;m\" PhysicalSizeY=\"2500\" "
           "PhysicalSizeYUnit=\"&#8491;\" PhysicalSizeZ=\"0.4\" PhysicalSizeZUnit=\"&#x3bc;m\""),
       true, {5, 4, 2.5f}},
      {"OME, a unit in the wrong case", 3, RESUNIT_NONE, 1, 1, 0,
       ome(omeSize + " PhysicalSizeZUnit=\"UM\""), false, {}},
      {"OME, sizes in quotes and blanks", 3, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeX = '200' PhysicalSizeXUnit='nm'\n PhysicalSizeY=\" 0.25 \" "
           "PhysicalSizeZ='400.0' PhysicalSizeZUnit='nm'"),
       true, {5, 4, 2.5f}},
      {"OME, no z in a stack", 3, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeX=\"0.2\" PhysicalSizeY=\"0.25\""), false, {}},
      {"OME, no sizes in a stack", 3, RESUNIT_NONE, 1, 1, 0, ome(""), false, {}},
      {"OME, x in pixels", 3, RESUNIT_NONE, 1, 1, 0, ome(omeSize + " PhysicalSizeXUnit=\"pixel\""),
       false, {}},
      {"OME, size not a number", 3, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeX=\"0.2um\" PhysicalSizeY=\"0.25\" PhysicalSizeZ=\"0.4\""), false, {}},
      {"OME, a size a float cannot invert", 3, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeX=\"1e-300\" PhysicalSizeY=\"0.25\" PhysicalSizeZ=\"0.4\""), false, {}},
      // x and y come from one source: OME's x never stands beside the fields' y, nor the other
      // way round.
      {"OME, x without y on a page of 1 per none", 1, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeX=\"0.25\"", 1), true, {1, 1, 1}},
      {"OME, y without x on a page of 1 per none", 1, RESUNIT_NONE, 1, 1, 0,
       ome("PhysicalSizeY=\"0.25\"", 1), true, {1, 1, 1}},
      {"OME, x and y beside a centimetre field of x alone", 1, RESUNIT_CENTIMETER, 20000, 0, 0,
       ome(omeSize, 1), true, {5, 4, 1}},
  };
  for (const auto& c : cases) ExpectResolution(c);
}

// Stacks of ImageJ/Fiji and tifffile keep their voxel size in the resolution fields and in
// ImageJ's description or OME-XML: the committed fixtures of tests/scripts/
// make_imagej_fixtures.py and make_shaped_ome_fixtures.py.
TEST(TiffImageJ, StacksOfOtherToolsReadWithTheirVoxelSize) {
  const struct {
    const char* name;
    bool defined;
    Vector3d<float> expected;
    size_t depth;
  } cases[] = {
      {"imagej_um_stack", true, {5, 5, 2.5f}, 3},      // 0.2 x 0.2 x 0.4 um
      {"imagej_micron_stack", true, {2, 2, 1}, 3},     // 0.5 x 0.5 x 1 micron
      {"imagej_escaped_unit", true, {5, 5, 2.5f}, 3},  // unit=\u00B5m, as ImageJ writes it
      {"imagej_utf8_unit", true, {5, 5, 2.5f}, 3},     // unit=µm in UTF-8
      {"imagej_unit_step", true, {2, 2, 1}, 3},        // no spacing= line: ImageJ's step of 1
      {"imagej_cm_stack", true, {5, 5, 2.5f}, 3},      // ResolutionUnit cm, spacing=4.0E-5
      {"imagej_one_channel", true, {2, 2, 1}, 3},      // channels=1 frames=1 said out loud
      {"tifffile_plain_stack", false, {}, 3},          // x and y only: the depth is unknown
      // x and y per ResolutionUnit, the spacing per ImageJ's unit (um).
      {"imagej_cm_field_stack", true, {5, 5, 2.5f}, 3},
      {"imagej_mm_field_stack", true, {5, 5, 2.5f}, 3},  // ResolutionUnit 4, millimetre
      {"tifffile_mm_page", true, {5, 2.5f, 1}, 1},
      {"tifffile_um_page", true, {5, 2.5f, 1}, 1},       // ResolutionUnit 5, micrometre
      // tifffile's shaped description: axes of 1 beside z, and a samples axis of 1.
      {"tifffile_singleton_axes", false, {}, 3},         // TZCYX [1, 3, 1, 6, 8]
      {"tifffile_singleton_no_axes", false, {}, 3},      // [1, 1, 3, 6, 8]
      {"tifffile_samples_of_one", false, {}, 3},         // [3, 6, 8, 1]
      {"tifffile_generic_axis", false, {}, 3},           // IYX [3, 6, 8]
      // OME's physical sizes, 0.2 x 0.25 x 0.4 um, beside tifffile's fields of 1 per none.
      {"ome_nm_stack.ome", true, {5, 4, 2.5f}, 3},       // x and y in nm, z without a unit
      {"ome_um_stack.ome", true, {5, 4, 2.5f}, 3},       // x in \u00b5m, y in mm
      {"ome_plain_stack.ome", false, {}, 3},             // no sizes: the depth is unknown
      {"ome_cm_fields.ome", true, {2, 2, 2.5f}, 3},      // 0.5 um per voxel in the cm fields
      // Descriptions of no tool (make_claim_fixtures.py): free text, and XML of another root
      // that names Image and Pixels of SizeC 2.
      {"described_free_text", false, {}, 3},
      {"described_other_xml", false, {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(ORMO_TEST_DATA_DIR) + "/" + c.name + ".tif";
    Image3d<unsigned char> img;
    Capture(std::cerr, [&] { img.ReadImage(path.c_str()); });
    ASSERT_EQ(img.GetSize(), Vector3d<size_t>(8, 6, c.depth));
    for (size_t i = 0; i < img.GetImageSize(); ++i) ASSERT_EQ(img.GetVoxel(i), i) << i;
    EXPECT_EQ(img.GetResolution().IsDefined(), c.defined);
    if (c.defined) {
      EXPECT_EQ(img.GetResolution().GetRes(), c.expected);
    }
  }
}

TEST(TiffImageJ, HyperstacksAreRefusedNamingTheirLayout) {
  const struct {
    const char* name;
    const char* layout;
  } cases[] = {{"imagej_two_channels", "channels=2, slices=3, frames=1"},
               {"imagej_three_frames", "channels=1, slices=1, frames=3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(ORMO_TEST_DATA_DIR) + "/" + c.name + ".tif";
    Image3d<unsigned char> img;
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { img.ReadImage(path.c_str()); }), IOException,
                          "TIFF: " + path + " is an ImageJ hyperstack (" + c.layout +
                              "); only stacks of one channel and one time point can be read.");
    EXPECT_TRUE(img.IsEmpty());
  }
}

// Whatever else the description says, channels or frames above 1 interleave the pages, and
// images beyond the pages lie outside every page. Counts are read as tifffile's and OME's are
// (at most 15 digits): a count that is none makes a description that does not parse, which
// could hide channels, and the file is refused naming it.
TEST(TiffImageJ, DescriptionsOfOtherLayoutsAreRefused) {
  const std::string hyperstack = " is an ImageJ hyperstack (";
  const std::string only = "); only stacks of one channel and one time point can be read.";
  const std::string unparsed = " is an ImageJ stack whose description does not parse (";
  const std::string parses = "); only files whose description parses can be read.";
  const struct {
    const char* name;
    int pages;
    const char* description;
    std::string message;
  } cases[] = {
      {"slices missing", 6, "images=6\nchannels=2\nframes=3\n",
       hyperstack + "channels=2, slices=1, frames=3" + only},
      {"hyperstack=false", 6, "images=6\nchannels=2\nslices=3\nhyperstack=false\n",
       hyperstack + "channels=2, slices=3, frames=1" + only},
      {"frames only", 4, "images=4\nframes=4\nhyperstack=true\nunit=um\n",
       hyperstack + "channels=1, slices=1, frames=4" + only},
      {"one directory for three images", 1, "images=3\nslices=3\nunit=um\nspacing=0.4\n",
       " is an ImageJ stack of 3 images in 1 page; only stacks of one page per image can be read."},
      {"blanks around a count", 6, "images= 6\nchannels=\t2 \nslices=3\n",
       hyperstack + "channels=2, slices=3, frames=1" + only},
      {"a negative count", 6, "images=-6\nchannels=2\nslices=3\n", unparsed + "images=-6" + parses},
      {"a count beyond 15 digits", 6, "images=99999999999999999999\nslices=6\n",
       unparsed + "images=99999999999999999999" + parses},
      {"a count of 16 digits", 6, "images=6\nslices=1000000000000000\n",
       unparsed + "slices=1000000000000000" + parses},
      {"a count that is no number", 6, "images=6\nframes=two\n", unparsed + "frames=two" + parses},
      {"a count of a fraction", 6, "images=6\nchannels=2.0\n", unparsed + "channels=2.0" + parses},
      {"an empty count", 6, "images=\nslices=6\n", unparsed + "images=" + parses},
      {"a long count shown cut", 6, "images=6\nslices=123456789012345678901234567890\n",
       unparsed + "slices=123456789012345678901234..." + parses},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("h.tif");
    RawPage p = Gray8Page();
    p.xres = p.yres = 5;
    std::vector<RawPage> pages(c.pages, p);
    pages[0].description = std::string("ImageJ=1.54f\n") + c.description;
    WriteRawTiff(path, pages);
    Image3d<unsigned char> img;
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { img.ReadImage(path.c_str()); }), IOException,
                          "TIFF: " + path + c.message);
    EXPECT_TRUE(img.IsEmpty());
  }
}

// tifffile's shaped 4D files and OME-TIFF of several channels or time points interleave them
// with the slices; the refusal holds for VOI and sequence reads, which describe the file alike.
TEST(TiffShapedAndOme, HyperstacksAreRefusedNamingTheirAxes) {
  const std::string only = "); only stacks of one channel and one time point can be read.";
  const struct {
    const char* name;
    std::string layout;
  } cases[] = {
      {"tifffile_czyx.tif", "a tifffile hyperstack (axes=CZYX, shape=[2, 3, 6, 8]"},
      {"tifffile_tzyx.tif", "a tifffile hyperstack (axes=TZYX, shape=[3, 2, 6, 8]"},
      {"tifffile_4d_no_axes.tif", "a tifffile hyperstack (shape=[3, 2, 6, 8]"},
      {"ome_two_channels.ome.tif", "an OME-TIFF hyperstack (SizeC=2, SizeZ=3, SizeT=1"},
      {"ome_three_frames.ome.tif", "an OME-TIFF hyperstack (SizeC=1, SizeZ=2, SizeT=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(ORMO_TEST_DATA_DIR) + "/" + c.name;
    const std::string message = "TIFF: " + path + " is " + c.layout + only;
    Image3d<unsigned char> img;
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { img.ReadImage(path.c_str()); }), IOException,
                          message);
    EXPECT_TRUE(img.IsEmpty());
    const VoxelVOI voi(Vector3d<int>(0, 0, 1), Vector3d<size_t>(8, 6, 1));
    ORMO_EXPECT_THROW_MSG(ReadTiff<unsigned char>(path, &voi), IOException, message);
    SequenceReader sequence({path}, nullptr);
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { sequence.LoadImageInfo(); }), IOException,
                          message);
  }
}

// What the descriptions say beyond the committed files: nested JSON values, XML's quotes and
// prefixes, colour samples counted in SizeC; and descriptions beyond the parsers' bounds or
// not well formed, which say nothing and leave the pages a stack.
TEST(TiffShapedAndOme, DescriptionsOfOtherLayouts) {
  const std::string only = "); only stacks of one channel and one time point can be read.";
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto ones = [](int n) {  // the start of a shape of n sizes 1
    std::string text = "{\"shape\": [";
    for (int i = 0; i < n; ++i) text += "1, ";
    return text;
  };
  const struct {
    const char* name;
    int pages;
    std::string description;
    std::string refusal;  // empty: read as a stack of the pages
  } cases[] = {
      {"axes in lower case", 6, R"({"axes": "czyx", "shape": [2, 3, 2, 3]})",
       " is a tifffile hyperstack (axes=CZYX, shape=[2, 3, 2, 3]"},
      {"named axis other than C or T", 6, R"({"axes": "ZQYX", "shape": [3, 2, 2, 3]})",
       " is a tifffile hyperstack (axes=ZQYX, shape=[3, 2, 2, 3]"},
      {"nested values beside the shape", 6,
       " {\"info\": {\"a\": [1, -2.5e3, {\"b\": null}], \"c\": \"x\\\"}\"},\n"
       " \"ok\": true, \"shape\": [2, 3, 2, 3]} ",
       " is a tifffile hyperstack (shape=[2, 3, 2, 3]"},
      {"grey pages of three OME samples", 3,
       "<?xml version='1.0'?><OME><Image><Pixels SizeC='3' SizeZ='1' SizeT='1'>"
       "<Channel SamplesPerPixel='1'/></Pixels></Image></OME>",
       " is an OME-TIFF hyperstack (SizeC=3, SizeZ=1, SizeT=1"},
      {"OME with a namespace prefix", 6,
       "<?xml version=\"1.0\"?>\n<ome:OME xmlns:ome=\"urn:x\"><ome:Image>"
       "<ome:Pixels\n SizeT = '2' SizeZ=\"3\"/></ome:Image></ome:OME>",
       " is an OME-TIFF hyperstack (SizeC=1, SizeZ=3, SizeT=2"},
      {"OME without the XML declaration", 2,
       "<OME><Image><Pixels SizeC=\"2\"></Pixels></Image></OME>",
       " is an OME-TIFF hyperstack (SizeC=2, SizeZ=1, SizeT=1"},
      {"two of tifffile's generic axes", 6, R"({"axes": "IQYX", "shape": [3, 2, 2, 3]})",
       " is a tifffile hyperstack (axes=IQYX, shape=[3, 2, 2, 3]"},
      {"axes of 1", 6, R"({"axes": "CTZYX", "shape": [1, 1, 6, 2, 3]})", ""},
      // tifffile names the pages of a plain stack I, and those of a shape without axes Q.
      {"tifffile's axis of images", 6, R"({"axes": "IYX", "shape": [6, 2, 3]})", ""},
      {"tifffile's unknown axis", 6, R"({"axes": "QYX", "shape": [6, 2, 3]})", ""},
      {"tifffile's unknown axis beside axes of 1", 6,
       R"({"axes": "TQCYX", "shape": [1, 6, 1, 2, 3]})", ""},
      {"shape of one leading dimension", 6, R"({"shape": [6, 2, 3]})", ""},
      {"shape of another page", 6, R"({"shape": [2, 3, 4, 5]})", ""},
      {"axes and shape of different lengths", 6, R"({"axes": "CZYX", "shape": [3, 2, 3]})", ""},
      {"axes not letters", 6, R"({"axes": "C1YX", "shape": [2, 3, 2, 3]})", ""},
      {"shape not closed", 6, R"({"shape": [2, 3, 2, 3])", ""},
      {"text after the object", 6, R"({"shape": [2, 3, 2, 3]} x)", ""},
      {"shape of a fraction", 6, R"({"shape": [2, 3.0, 2, 3]})", ""},
      {"size of 16 digits", 6, R"({"shape": [2, 3000000000000000, 2, 3]})", ""},
      {"32 dimensions", 6, ones(28) + "2, 3, 2, 3]}",
       " is a tifffile hyperstack (shape=[" + ones(28).substr(11) + "2, 3, 2, 3]"},
      {"33 dimensions", 6, ones(29) + "2, 3, 2, 3]}", ""},
      {"nesting within the bound", 6, "{\"a\": " + nested(20) + ", \"shape\": [2, 3, 2, 3]}",
       " is a tifffile hyperstack (shape=[2, 3, 2, 3]"},
      {"nesting beyond the bound", 6, "{\"a\": " + nested(40) + ", \"shape\": [2, 3, 2, 3]}",
       ""},
      {"string not closed", 6, "{\"shape\": [2, 3, 2, 3], \"a\": \"x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectStackOrRefusal<unsigned char>(Stack(c.pages, c.description),
                                        c.refusal.empty() ? "" : c.refusal + only);
  }
}

// OME-XML is read as XML: what comments, CDATA sections, processing instructions and a document
// type's internal subset hold is no element, references are decoded, and the first Pixels of
// the first Image is taken. A document of OME's root that is not well formed, or whose first
// Image has no Pixels, is refused: what it hides may be channels or images, and each of those
// below holds SizeC="2". A text of another root, or text ahead of the root, is no OME-XML and
// leaves the pages a stack.
TEST(TiffOme, DescriptionsAreReadAsXml) {
  const std::string hyperstack =
      " is an OME-TIFF hyperstack (SizeC=2, SizeZ=3, SizeT=1); only stacks of one channel and "
      "one time point can be read.";
  const std::string unparsed =
      " is an OME-TIFF whose OME-XML does not parse; only files whose description parses can be "
      "read.";
  const std::string noPixels =
      " is an OME-TIFF whose first Image has no Pixels; only files whose OME-XML describes their "
      "pages can be read.";
  const std::string two = "<Pixels SizeC=\"2\" SizeZ=\"3\"/>";
  auto doc = [](const std::string& inside) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OME>" + inside + "</OME>";
  };
  auto image = [](const std::string& inside) { return "<Image>" + inside + "</Image>"; };
  auto pixels = [&](const std::string& attributes) {
    return doc(image("<Pixels " + attributes + "/>"));
  };
  auto nested = [](int depth) {  // elements depth deep below one child of the root
    std::string text = "<StructuredAnnotations>";
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text + "</StructuredAnnotations>";
  };
  const struct {
    const char* name;
    std::string description;
    std::string refusal;  // empty: read as a stack of the 6 pages
  } cases[] = {
      {"a comment holding a Pixels ahead",
       doc("<!-- <Image><Pixels SizeC=\"1\" SizeZ=\"6\"/></Image> -->" + image(two)), hyperstack},
      {"a CDATA section of what would not parse",
       doc(image("<Description><![CDATA[1 < 2 && <x]]></Description>" + two)), hyperstack},
      {"a CDATA section holding a Pixels ahead",
       doc(image("<Description><![CDATA[<Pixels SizeC=\"1\" SizeZ=\"6\"/>]]></Description>" +
                 two)),
       hyperstack},
      {"a processing instruction holding a Pixels ahead",
       "<?xml version=\"1.0\"?><?note <OME><Image><Pixels SizeC=\"1\" SizeZ=\"6\"/></Image></OME>"
       " ?><OME>" + image(two) + "</OME>",
       hyperstack},
      {"a processing instruction in the root holding a Pixels ahead",
       doc("<?note <Image><Pixels SizeC=\"1\" SizeZ=\"6\"/></Image> ?>" + image(two)),
       hyperstack},
      {"a decimal character reference", pixels("SizeC=\"&#50;\" SizeZ=\"3\""), hyperstack},
      {"hexadecimal character references and blanks", pixels("SizeC=\"&#x20;&#x32; \" SizeZ='3'"),
       hyperstack},
      {"references and a '>' in another element's attribute",
       doc("<Image Name=\"a &lt;&amp;&gt; b > c &quot;&apos;&#x263A;&#128512;\">" + two +
           "</Image>"),
       hyperstack},
      {"a document type without an internal subset",
       "<?xml version=\"1.0\"?><!DOCTYPE OME SYSTEM \"a[b]>.dtd\"><OME>" + image(two) + "</OME>",
       hyperstack},
      // The subset is skipped, never expanded.
      {"an internal subset",
       "<?xml version=\"1.0\"?><!DOCTYPE OME [ %ome; ]><OME>" + image(two) + "</OME>",
       hyperstack},
      {"an internal subset of declarations, comments and instructions holding ']>'",
       "<!DOCTYPE OME SYSTEM 'o.dtd' [\n<!ENTITY a \"]><OME>\"> <!ATTLIST Image N CDATA ']>'>"
       "<!-- ]> --><?pi ]>?>\n%b; ]>\n<OME>" + image(two) + "</OME>",
       hyperstack},
      {"an Image in an internal subset is none",
       "<!DOCTYPE OME [<!ENTITY a '<Image><Pixels SizeZ=\"6\"/></Image>'>]><OME>" + image(two) +
           "</OME>",
       hyperstack},
      {"a byte order mark, comments and blanks around the root",
       "\xef\xbb\xbf<!-- a -->\n<OME>" + image(two) + "</OME>\n<!-- b --><?end?>\n", hyperstack},
      {"the first Image's Pixels, not the second's",
       doc(image(two) + image("<Pixels SizeC=\"1\" SizeZ=\"3\"/>")), hyperstack},
      {"the Image's first Pixels, not a second one",
       doc(image(two + "<Pixels SizeC=\"1\" SizeZ=\"6\"/>")), hyperstack},
      {"a Pixels below another element of the Image is not its own",
       doc(image("<Description><Pixels SizeC=\"1\" SizeZ=\"6\"/></Description>" + two)),
       hyperstack},
      {"nesting within the bound", doc(nested(254) + image(two)), hyperstack},
      {"a second Image after a comment",
       doc(image("<Pixels SizeZ=\"3\"/>") + "<!-- </OME> -->" + image("<Pixels SizeZ=\"3\"/>")),
       " is an OME-TIFF of 2 images in 6 pages, the first of 3 pages; only files of one image "
       "can be read."},
      {"an Image in a comment is none",
       doc(image("<Pixels SizeZ=\"6\"/>") + "<!-- <Image><Pixels SizeZ=\"6\"/></Image> -->"), ""},
      {"an Image below a child of the root is none",
       doc(image("<Pixels SizeZ=\"6\"/>") +
           "<StructuredAnnotations><XMLAnnotation><Value><Image>x</Image></Value>"
           "</XMLAnnotation></StructuredAnnotations>"),
       ""},
      // Not well formed, or beyond what the reader reads: refused.
      {"an entity the document does not define", pixels("SizeC=\"&two;\" SizeZ=\"3\""),
       unparsed},
      {"an undefined entity in another element's attribute",
       doc("<Image Name=\"a&nbsp;b\">" + two + "</Image>"), unparsed},
      {"an internal subset declaring an entity",
       "<?xml version=\"1.0\"?><!DOCTYPE OME [<!ENTITY two \"2\">]><OME>" +
           image("<Pixels SizeC=\"&two;\" SizeZ=\"3\"/>") + "</OME>",
       unparsed},
      {"an internal subset not closed", "<!DOCTYPE OME [<!ENTITY a 'b'> <OME>" + image(two) + "</OME>",
       unparsed},
      {"an internal subset of text", "<!DOCTYPE OME [ x ]><OME>" + image(two) + "</OME>", unparsed},
      {"a reference to a character XML leaves out",
       doc("<Image Name=\"&#0;\">" + two + "</Image>"), unparsed},
      {"a reference to a surrogate", doc("<Image Name=\"&#xD800;\">" + two + "</Image>"), unparsed},
      {"a reference beyond Unicode",
       doc("<Image Name=\"&#x110000;\">" + two + "</Image>"), unparsed},
      {"a reference of many digits",
       doc("<Image Name=\"&#0000000000000000000000000000000000000000065;&#99999999999999;\">" +
           two + "</Image>"),
       unparsed},
      {"a hexadecimal reference with a capital X", pixels("SizeC=\"&#X32;\" SizeZ=\"3\""), unparsed},
      {"a reference without digits", doc("<Image Name=\"&#x;\">" + two + "</Image>"), unparsed},
      {"a reference not closed", doc("<Image Name=\"&amp \">" + two + "</Image>"), unparsed},
      {"a character reference not closed", pixels("SizeC=\"&#50 \" SizeZ=\"3\""), unparsed},
      {"a reference not closed in text",
       doc(image("<Description>a &amp b</Description>" + two)), unparsed},
      // Its own character around the value would delimit it, were quotes not required.
      {"an attribute value without quotes", pixels("SizeC=x2x SizeZ=\"3\""), unparsed},
      {"an attribute given twice", pixels("SizeC=\"1\" SizeC=\"2\" SizeZ=\"3\""), unparsed},
      {"attributes not apart", pixels("SizeC=\"2\"SizeZ=\"3\""), unparsed},
      {"an attribute without a value", pixels("SizeC=\"2\" SizeZ=\"3\" Big"), unparsed},
      {"an attribute value not closed", doc(image("<Pixels SizeZ=\"3\" SizeC=\"2/>")), unparsed},
      {"a '<' in an attribute value", doc("<Image Name=\"a<b\">" + two + "</Image>"), unparsed},
      {"a '<' in text", doc(image("<Description>a < b</Description>" + two)), unparsed},
      {"a size not a number", pixels("SizeC=\"2x\" SizeZ=\"3\""), unparsed},
      {"an element closed in another name",
       doc(image("<Pixels SizeC=\"2\" SizeZ=\"3\"></Pixel>")), unparsed},
      {"an element closed in another name of its length",
       doc(image("<Pixels SizeC=\"2\" SizeZ=\"3\"></Pixelz>")), unparsed},
      {"an end tag without its start", doc(image(two) + "</Image>"), unparsed},
      {"cut off", "<OME>" + image(two), unparsed},
      {"a comment not closed", doc("<!-- " + image(two)), unparsed},
      {"text after the root", doc(image(two)) + "x", unparsed},
      {"a second root", doc(image(two)) + "<OME/>", unparsed},
      {"nesting beyond the bound", doc(nested(255) + image(two)), unparsed},
      {"an OME root cut off in a start tag", "<?xml version='1.0'?><OME><Image", unparsed},
      {"an OME root of a prefix cut off", "<o:OME xmlns:o='urn:x'><o:Image>", unparsed},
      // The first Image describes no pages.
      {"an Image without Pixels", doc("<Image><PixelsOther SizeC=\"2\"/></Image>"), noPixels},
      {"a first Image without Pixels", doc("<Image/>" + image(two)), noPixels},
      {"a first Image of other elements, and Pixels after it",
       doc(image("<Description>z</Description>") + "<Plate>" + two + "</Plate>" + image(two)),
       noPixels},
      // OME-XML of no Image (a companion file's), a root that is not OME's, or no root ahead of
      // everything else: no OME description.
      {"no Image at all", doc("<BinaryOnly MetadataFile=\"a.companion.ome\" UUID=\"u\"/>"), ""},
      {"a CDATA section outside the root", "<![CDATA[x]]>" + doc(image(two)), ""},
      {"a root other than OME", "<Other>" + image(two) + "</Other>", ""},
      {"a root of another name ending in OME", "<NotOME>" + image(two), ""},
      {"text ahead of the root", "OME: <OME>" + image(two) + "</OME>", ""},
      {"an end tag ahead of the root", "</OME>" + doc(image(two)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectStackOrRefusal<unsigned char>(Stack(6, c.description), c.refusal);
  }
}

// Files whose description claims other than their pages hold, from tifffile's own writers (the
// committed fixtures of tests/scripts/make_claim_fixtures.py): a series of 10 slices behind one
// page (truncate=True), a shape of 9 slices on 6 pages, OME-XML whose Pixels are not the
// pages', and files of two images behind OME-XML that does not parse or whose first Image has no
// Pixels. Each is refused naming what its description says and what it holds, by whole, VOI
// and sequence reads alike.
TEST(TiffDescriptionClaims, FilesThatHoldOtherThanTheirDescriptionSaysAreRefused) {
  const std::string whole = "; only files that hold their whole image can be read.";
  const std::string aboutPages = "; only files whose OME-XML describes their pages can be read.";
  const std::string unparsed =
      "an OME-TIFF whose OME-XML does not parse; only files whose description parses can be read.";
  const struct {
    const char* name;
    std::string holds;
  } cases[] = {
      {"tifffile_truncated.tif", "a tifffile series of 10 pages (shape=[10, 6, 8]) in 1 page" + whole},
      {"tifffile_shape_of_nine.tif", "a tifffile series of 9 pages (shape=[9, 6, 8]) in 6 pages" + whole},
      {"ome_other_size_x.ome.tif",
       "an OME-TIFF whose Pixels (SizeX=10, SizeY=6, Type=uint8) are not its pages (8 x 6 uint8)" +
           aboutPages},
      {"ome_other_size_y.ome.tif",
       "an OME-TIFF whose Pixels (SizeX=8, SizeY=5, Type=uint8) are not its pages (8 x 6 uint8)" +
           aboutPages},
      {"ome_other_type.ome.tif",
       "an OME-TIFF whose Pixels (SizeX=8, SizeY=6, Type=uint16) are not its pages (8 x 6 uint8)" +
           aboutPages},
      // The document type's internal subset is skipped: the two images are seen.
      {"ome_two_images_doctype.ome.tif",
       "an OME-TIFF of 2 images in 9 pages, the first of 5 pages; only files of one image can be "
       "read."},
      {"ome_two_images_unclosed.ome.tif", unparsed},
      {"ome_two_images_entity.ome.tif", unparsed},  // &nbsp;
      {"ome_image_without_pixels.ome.tif", "an OME-TIFF whose first Image has no Pixels" + aboutPages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(ORMO_TEST_DATA_DIR) + "/" + c.name;
    const std::string message = "TIFF: " + path + " is " + c.holds;
    Image3d<unsigned char> img;
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { img.ReadImage(path.c_str()); }), IOException,
                          message);
    EXPECT_TRUE(img.IsEmpty());
    const VoxelVOI voi(Vector3d<int>(1, 1, 0), Vector3d<size_t>(6, 4, 1));
    ORMO_EXPECT_THROW_MSG(ReadTiff<unsigned char>(path, &voi), IOException, message);
    SequenceReader sequence({path}, nullptr);
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { sequence.LoadImageInfo(); }), IOException,
                          message);
  }
}

// The first Pixels is weighed against the first page: SizeX, SizeY and Type where given
// (samples OME has no Type for aside), before the channels it counts; SizeC counts an RGB
// page's samples, which a SizeC of 1 or 2 leaves one page a plane.
TEST(TiffOme, PixelsAreWeighedAgainstThePages) {
  const std::string aboutPages = "; only files whose OME-XML describes their pages can be read.";
  auto ome = [](const std::string& attributes) {
    return "<OME><Image><Pixels " + attributes + " SizeZ=\"4\"/></Image></OME>";
  };
  auto pages = [](int bps, int spp, int format, const std::string& description) {
    RawPage p = Gray8Page();
    p.bps = bps;
    p.spp = spp;
    p.photometric = spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    p.sampleFormat = format;
    p.bytes.assign(6 * spp * bps / 8, 7);
    std::vector<RawPage> stack(4, p);
    stack[0].description = description;
    return stack;
  };
  const struct {
    const char* name;
    int bps, spp, format;
    std::string attributes;
    std::string refusal;  // empty: read as a stack of the 4 pages
  } cases[] = {
      {"the page's sizes and type", 8, 1, 1, "SizeX=\"3\" SizeY=\"2\" Type=\"uint8\"", ""},
      {"blanks and a leading zero", 8, 1, 1, "SizeX=\" 03\" Type=\"uint8 \"", ""},
      {"another SizeX", 8, 1, 1, "SizeX=\"4\" SizeY=\"2\"",
       " is an OME-TIFF whose Pixels (SizeX=4, SizeY=2) are not its pages (3 x 2 uint8)" + aboutPages},
      {"another SizeY", 8, 1, 1, "SizeY=\"3\" Type=\"uint8\"",
       " is an OME-TIFF whose Pixels (SizeY=3, Type=uint8) are not its pages (3 x 2 uint8)" +
           aboutPages},
      {"signed samples in Type", 8, 1, 1, "Type=\"int8\"",
       " is an OME-TIFF whose Pixels (Type=int8) are not its pages (3 x 2 uint8)" + aboutPages},
      {"uint8 on 16-bit pages", 16, 1, 1, "Type=\"uint8\"",
       " is an OME-TIFF whose Pixels (Type=uint8) are not its pages (3 x 2 uint16)" + aboutPages},
      {"uint16 on 16-bit pages", 16, 1, 1, "Type=\"uint16\"", ""},
      {"float on float pages", 32, 1, 3, "Type=\"float\"", ""},
      {"uint32 on float pages", 32, 1, 3, "Type=\"uint32\"",
       " is an OME-TIFF whose Pixels (Type=uint32) are not its pages (3 x 2 float)" + aboutPages},
      {"a size that is no count", 8, 1, 1, "SizeX=\"3.0\"",
       " is an OME-TIFF whose OME-XML does not parse; only files whose description parses can be "
       "read."},
      {"another SizeX ahead of two channels", 8, 1, 1, "SizeX=\"4\" SizeC=\"2\"",
       " is an OME-TIFF whose Pixels (SizeX=4) are not its pages (3 x 2 uint8)" + aboutPages},
      // SizeC counts samples: an RGB plane is SizeC 3, and fewer are within its page.
      {"SizeC 1 on RGB pages", 8, 3, 1, "SizeC=\"1\" Type=\"uint8\"", ""},
      {"SizeC 2 on RGB pages", 8, 3, 1, "SizeC=\"2\"", ""},
      {"SizeC 3 on RGB pages", 8, 3, 1, "SizeC=\"3\"", ""},
      {"SizeC 4 on RGB pages", 8, 3, 1, "SizeC=\"4\"",
       " is an OME-TIFF hyperstack (SizeC=4, SizeZ=4, SizeT=1); only stacks of one channel and one "
       "time point can be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RawPage> stack = pages(c.bps, c.spp, c.format, ome(c.attributes));
    if (c.spp == 3)
      ExpectStackOrRefusal<RGB8>(stack, c.refusal);
    else if (c.bps == 16)
      ExpectStackOrRefusal<unsigned short>(stack, c.refusal);
    else if (c.bps == 32)
      ExpectStackOrRefusal<float>(stack, c.refusal);
    else
      ExpectStackOrRefusal<unsigned char>(stack, c.refusal);
  }
}

// Files of two images as tifffile writes them (OME-TIFF by two writes, tifffile's own form by
// append=True) and ImageJ's stack with pages after its images=: refused naming what they hold,
// also where the second image's pages differ from the first's. The committed fixtures of
// tests/scripts/make_shaped_ome_fixtures.py.
TEST(TiffOneImage, FilesOfTwoImagesAreRefusedNamingThem) {
  const std::string only = "; only files of one image can be read.";
  const std::string ome = "an OME-TIFF of 2 images in 9 pages, the first of 5 pages";
  const std::string shaped = "a tifffile file of 2 series in 9 pages, the first of 5 pages "
                             "(shape=[5, 6, 8])";
  const struct {
    const char* name;
    std::string holds;
  } cases[] = {
      {"ome_two_series.ome.tif", ome},
      {"ome_two_sizes.ome.tif", ome},
      {"tifffile_two_series.tif", shaped},
      {"tifffile_two_sizes.tif", shaped},
      {"imagej_pages_after_images.tif", "an ImageJ stack of 5 images in 9 pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(ORMO_TEST_DATA_DIR) + "/" + c.name;
    Image3d<unsigned char> img;
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { img.ReadImage(path.c_str()); }), IOException,
                          "TIFF: " + path + " is " + c.holds + only);
    EXPECT_TRUE(img.IsEmpty());
  }
}

// The image a description counts against the pages the file holds: counts of the pages read,
// fewer pages (a further image, whatever its layout) and more. Pages past the first image are
// never compared with it, and counts as large as a description can write size nothing.
TEST(TiffOneImage, DescriptionsCountTheImagesPages) {
  const std::string only = "; only files of one image can be read.";
  auto ome = [](const std::string& images) {
    return "<?xml version=\"1.0\"?><OME>" + images + "</OME>";
  };
  auto omeImage = [](uint64_t sizeZ) {
    return "<Image><Pixels SizeC=\"1\" SizeZ=\"" + std::to_string(sizeZ) + "\"/></Image>";
  };
  RawPage wider = Gray8Page();
  wider.width = 5;
  wider.bytes.assign(10, 7);
  auto withPage = [](std::vector<RawPage> pages, size_t at, const RawPage& page) {
    pages[at] = page;
    return pages;
  };
  const std::string shape223 = R"({"shape": [2, 2, 3]})";
  // Series of 2, 1 and 3 pages; a description that is no shape starts none.
  std::vector<RawPage> threeSeries = Stack(6, shape223);
  threeSeries[2].description = R"({"shape": [1, 2, 3]})";
  threeSeries[3].description = shape223;
  threeSeries[5].description = "not a shape";
  const struct {
    const char* name;
    std::vector<RawPage> pages;
    std::string refusal;  // empty: read as a stack of all the pages
  } cases[] = {
      {"no description", Stack(5, ""), ""},
      {"ImageJ without images=", Stack(4, "ImageJ=1.54f\nslices=4\nunit=um\n"), ""},
      {"ImageJ's images", Stack(4, "ImageJ=1.54f\nimages=4\nslices=4\n"), ""},
      {"ImageJ's images and one page more", Stack(4, "ImageJ=1.54f\nimages=3\nslices=3\n"),
       " is an ImageJ stack of 3 images in 4 pages" + only},
      {"ImageJ's single image and one page more", Stack(2, "ImageJ=1.54f\nimages=1\n"),
       " is an ImageJ stack of 1 image in 2 pages" + only},
      {"ImageJ's images beyond any file", Stack(2, "ImageJ=1.54f\nimages=999999999999999\n"),
       " is an ImageJ stack of 999999999999999 images in 2 pages; only stacks of one page per "
       "image can be read."},
      {"tifffile's shape of the pages", Stack(4, R"({"shape": [4, 2, 3]})"), ""},
      // The series is cut short, or the pages after the first left out (tifffile's truncate).
      {"tifffile's shape of more pages", Stack(4, R"({"shape": [6, 2, 3]})"),
       " is a tifffile series of 6 pages (shape=[6, 2, 3]) in 4 pages; only files that hold their "
       "whole image can be read."},
      {"tifffile's axes of more pages", Stack(1, R"({"axes": "ZYX", "shape": [2, 2, 3]})"),
       " is a tifffile series of 2 pages (axes=ZYX, shape=[2, 2, 3]) in 1 page; only files that "
       "hold their whole image can be read."},
      {"tifffile's shape and one page more", Stack(3, shape223),
       " is a tifffile series of 2 pages (shape=[2, 2, 3]) in 3 pages" + only},
      {"tifffile's axes and a page of another layout after them",
       withPage(Stack(3, R"({"axes": "ZYX", "shape": [2, 2, 3]})"), 2, wider),
       " is a tifffile series of 2 pages (axes=ZYX, shape=[2, 2, 3]) in 3 pages" + only},
      {"tifffile's shapes on the first page of each of three series", threeSeries,
       " is a tifffile file of 3 series in 6 pages, the first of 2 pages (shape=[2, 2, 3])" +
           only},
      {"OME's pages", Stack(4, ome(omeImage(4))), ""},
      {"OME's pages and one more", Stack(4, ome(omeImage(3))),
       " is an OME-TIFF image of 3 pages in 4 pages" + only},
      {"OME's pages beyond the file's", Stack(4, ome(omeImage(5))),
       " is an OME-TIFF image of 5 pages in 4 pages; only files that hold their whole image can "
       "be read."},
      {"OME's pages beyond any file", Stack(2, ome(omeImage(999999999999999))),
       " is an OME-TIFF image of 999999999999999 pages in 2 pages; only files that hold their "
       "whole image can be read."},
      {"OME's three images",
       withPage(Stack(5, ome(omeImage(2) + omeImage(2) + omeImage(1))), 3, wider),
       " is an OME-TIFF of 3 images in 5 pages, the first of 2 pages" + only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectStackOrRefusal<unsigned char>(c.pages, c.refusal);
  }
}

// Colour samples are no channels: tifffile's shape [z, y, x, 3] and OME's SizeC 3 of one
// Channel of three samples read as the RGB stacks they are.
TEST(TiffShapedAndOme, RgbStacksRead) {
  const struct {
    const char* name;
    bool defined;
  } cases[] = {{"tifffile_rgb_stack.tif", false},  // shape [3, 6, 8, 3]
               {"tifffile_rgb_axes.tif", false},   // axes ZYXS
               {"ome_rgb_stack.ome.tif", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(ORMO_TEST_DATA_DIR) + "/" + c.name;
    Image3d<RGB8> img;
    Capture(std::cerr, [&] { img.ReadImage(path.c_str()); });
    ASSERT_EQ(img.GetSize(), Vector3d<size_t>(8, 6, 3));
    for (size_t i = 0; i < img.GetImageSize(); ++i)
      ASSERT_EQ(img.GetVoxel(i), RGB8(static_cast<unsigned char>(3 * i),
                                      static_cast<unsigned char>(3 * i + 1),
                                      static_cast<unsigned char>(3 * i + 2)))
          << i;
    EXPECT_EQ(img.GetResolution().IsDefined(), c.defined);
    if (c.defined) {
      EXPECT_EQ(img.GetResolution().GetRes(), Vector3d<float>(5, 4, 2.5f));
    }
  }
}

// A shape without axes ends in an RGB page's samples; without them it describes something else
// and says nothing.
TEST(TiffShapedAndOme, ShapesWithoutAxesOfRgbPages) {
  const struct {
    const char* name;
    int pages;
    const char* shape;
    std::string refusal;  // empty: read as a stack of the pages
  } cases[] = {
      {"a stack", 6, "[6, 2, 3, 3]", ""},
      {"two sizes above 1 ahead of the samples", 6, "[2, 3, 2, 3, 3]",
       " is a tifffile hyperstack (shape=[2, 3, 2, 3, 3]); only stacks of one channel and one "
       "time point can be read."},
      {"fewer pages than the file's", 4, "[3, 2, 3, 3]",
       " is a tifffile series of 3 pages (shape=[3, 2, 3, 3]) in 4 pages; only files of one "
       "image can be read."},
      {"four sizes without the samples", 6, "[2, 3, 2, 3]", ""},
  };
  RawPage rgb = Gray8Page();
  rgb.spp = 3;
  rgb.photometric = PHOTOMETRIC_RGB;
  rgb.bytes.assign(18, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawPage> pages(c.pages, rgb);
    pages[0].description = std::string("{\"shape\": ") + c.shape + "}";
    ExpectStackOrRefusal<RGB8>(pages, c.refusal);
  }
}

// A singleton channel and time axis read as the z stack through a VOI too.
TEST(TiffShapedAndOme, SingletonAxesReadThroughAVOI) {
  const std::string path = std::string(ORMO_TEST_DATA_DIR) + "/tifffile_singleton_axes.tif";
  const VoxelVOI voi(Vector3d<int>(2, 1, 1), Vector3d<size_t>(5, 4, 2));
  const Image3d<unsigned char> img = ReadTiff<unsigned char>(path, &voi);
  ASSERT_EQ(img.GetSize(), Vector3d<size_t>(5, 4, 2));
  for (size_t z = 0; z < 2; ++z)
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 5; ++x)
        ASSERT_EQ(img.GetVoxel(x, y, z), (z + 1) * 48 + (y + 1) * 8 + x + 2) << x << y << z;
}

// Numbers in descriptions are in C's notation whatever global locale the client has set, here
// one with a decimal comma, which a stream takes up when it is made.
TEST(TiffReader, DescriptionNumbersIgnoreTheGlobalLocale) {
  struct CommaNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  struct GlobalLocale {
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
    ~GlobalLocale() { std::locale::global(previous); }
  } comma;
  double check = 0;
  std::istringstream("0,5") >> check;
  ASSERT_EQ(check, 0.5);  // the locale is in force
  const struct {
    const char* name;
    Vector3d<float> expected;
  } cases[] = {{"imagej_um_stack.tif", {5, 5, 2.5f}},       // spacing=0.4
               {"ome_nm_stack.ome.tif", {5, 4, 2.5f}},      // PhysicalSizeZ="0.4"
               {"ome_um_stack.ome.tif", {5, 4, 2.5f}}};     // "0.2", "0.00025" mm, "0.4"
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string(ORMO_TEST_DATA_DIR) + "/" + c.name;
    Image3d<unsigned char> img;
    Capture(std::cerr, [&] { img.ReadImage(path.c_str()); });
    ASSERT_TRUE(img.GetResolution().IsDefined());
    EXPECT_EQ(img.GetResolution().GetRes(), c.expected);
  }
}
