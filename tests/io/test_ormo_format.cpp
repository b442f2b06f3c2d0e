// The ORMO header-plus-slices format: the header text and its TIFF slices, key-and-value files,
// the vector parsers, and the reader that this build cannot offer.
#include <complex>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "file_test_util.h"
#include "image3d.h"
#include "io/image_factory.h"
#include "io/ormo_io.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::FilesIn;
using ormo_test::LoadQuietly;
using ormo_test::NumberedNames;
using ormo_test::Pattern;
using ormo_test::QuietCerr;
using ormo_test::ReadBytes;
using ormo_test::SaveQuietly;
using ormo_test::TempDir;
using ormo_test::VoxelsOf;
using ormo_test::WriteBytes;

namespace {

using RGB8 = RGB_generic<unsigned char>;
using RGB16 = RGB_generic<unsigned short>;
using Config = std::map<std::string, std::string>;

// The message expected from the three ways of opening a header in the ORMOReader test. The two
// literals join with nothing between them, so the space after "recompile" belongs to the text.
const char* const kRegexText =
    "ormolibs: Support for regular expressions is missing. Enable WITH_REGEX flag and recompile "
    "the ormolibs.";

// Copies slice z as a flat list by taking one slice's worth of voxels from the address of voxel
// (0,0,z). This needs the voxels of a slice to lie next to each other and z to be below the
// image's depth. For the 8 by 6 volume below, a slice is 48 voxels.
template <class T>
std::vector<T> SliceVoxels(const Image3d<T>& img, size_t z) {
  const T* first = img.GetVoxelAddr(0, 0, z);
  return std::vector<T>(first, first + img.GetSliceSize());
}

// Builds the directory listing expected after a save. The lists are compared in order, so the
// header has to be sorted in: '.' comes before '_', which puts "cells.ormo" ahead of
// "cells_00.tif". The slices are taken by value, so the caller's list keeps its indexing by z.
std::vector<std::string> WithHeader(std::vector<std::string> slices, const std::string& header) {
  slices.push_back(header);
  std::sort(slices.begin(), slices.end());
  return slices;
}

}  // namespace

// ---- writing -----------------------------------------------------------------------------------

TEST(ORMOWriter, HeaderTextAndSlicesOfAVolume) {
  TempDir dir;
  // The directory has to exist before the save. A header whose directory is missing is refused, as
  // HeaderThatCannotBeCreatedStopsBeforeAnySlice checks.
  std::filesystem::create_directory(dir.path() / "data");
  // Twenty slices need two digits, so the mask in the header has two [0-9] groups and the names
  // run from cells_00.tif to cells_19.tif.
  Image3d<unsigned char> img = Pattern<unsigned char>(8, 6, 20);
  // A defined resolution adds the "resolution:" line. Images without one get a header that goes
  // straight from size to offset, as most rows of the next test show.
  img.SetResolution(Resolution(2.0f, 2.0f, 0.5f));
  SaveQuietly(img, dir.File("data/cells.ormo"));
  EXPECT_EQ(ReadBytes(dir.File("data/cells.ormo")),
            "size:(8,6,20)\n"
            "resolution:(2,2,0.5)\n"
            "offset:(0,0,0)\n"
            "type:GRAY8\n"
            "mask:^cells_[0-9][0-9].tif\n"
            "\n");
  const std::vector<std::string> slices = NumberedNames("cells", 20, 2, ".tif");
  // A fatal check, because the loop below opens these files by name.
  ASSERT_EQ(FilesIn(dir.path() / "data"), WithHeader(slices, "cells.ormo"));
  // The slices carry the voxels, not the offset or the resolution.
  for (size_t z = 0; z < 20; ++z) {
    const std::string name = dir.File("data/" + slices[z]);
    const Image3d<unsigned char> slice = LoadQuietly<unsigned char>(name);
    EXPECT_EQ(slice.GetSize(), Vector3d<size_t>(8, 6, 1));
    EXPECT_EQ(VoxelsOf(slice), SliceVoxels(img, z)) << name;
    EXPECT_FALSE(slice.GetResolution().IsDefined());
  }
}

TEST(ORMOWriter, HeaderLinesFollowTheImage) {
  // Width and height stay at 4 by 3, so between the grey rows the size line and the mask change
  // with the depth alone.
  const auto grey = [](size_t z) { return Pattern<unsigned char>(4, 3, z); };
  const struct {
    const char* what;
    std::string name;  // relative to the test's directory
    FileFormat format;
    // A callable lets each row choose its own voxel type and image settings. The path is a
    // parameter because the directory is not made until the row runs.
    std::function<void(const std::string&, FileFormat)> save;
    // Kept apart from name because the two can differ: saving "out/a.tif" with IMG_ORMO writes the
    // header to "out/a.ormo".
    std::string header;  // name of the header file
    std::string text;
    // Listed in sorted order, header included, so that an extra or leftover file fails the
    // comparison as well as a missing one.
    std::vector<std::string> files;  // the directory of the header afterwards
  } cases[] = {
      {"one slice, no resolution",
       "img.ormo",
       IMG_NO_FORMAT,
       [&](const std::string& n, FileFormat f) { SaveQuietly(grey(1), n, f); },
       "img.ormo",
       "size:(4,3,1)\noffset:(0,0,0)\ntype:GRAY8\nmask:^img.tif\n\n",
       {"img.ormo", "img.tif"}},
      {"ten slices", "base.ormo", IMG_NO_FORMAT,
       [&](const std::string& n, FileFormat f) { SaveQuietly(grey(10), n, f); }, "base.ormo",
       "size:(4,3,10)\noffset:(0,0,0)\ntype:GRAY8\nmask:^base_[0-9][0-9].tif\n\n",
       WithHeader(NumberedNames("base", 10, 2, ".tif"), "base.ormo")},
      {"nine slices", "base.ormo", IMG_NO_FORMAT,
       [&](const std::string& n, FileFormat f) { SaveQuietly(grey(9), n, f); }, "base.ormo",
       "size:(4,3,9)\noffset:(0,0,0)\ntype:GRAY8\nmask:^base_[0-9].tif\n\n",
       WithHeader(NumberedNames("base", 9, 1, ".tif"), "base.ormo")},
      {"format code wins over .tif",
       "out/a.tif",
       IMG_ORMO,
       [&](const std::string& n, FileFormat f) { SaveQuietly(grey(3), n, f); },
       "out/a.ormo",
       "size:(4,3,3)\noffset:(0,0,0)\ntype:GRAY8\nmask:^a_[0-9].tif\n\n",
       {"a.ormo", "a_0.tif", "a_1.tif", "a_2.tif"}},
      {"offset and resolution in six digits",
       "o.ormo",
       IMG_NO_FORMAT,
       [&](const std::string& n, FileFormat f) {
         Image3d<RGB16> img = Pattern<RGB16>(2, 2, 1);
         // A third is written as 0.333333 and 1e-7f as 1e-07, so the header text keeps six
         // significant digits and not the full float value.
         img.SetOffset(Vector3d<float>(1.5f, -2.0f, 1.0f / 3));
         img.SetResolution(Resolution(0.1f, 3.0f, 1e-7f));
         SaveQuietly(img, n, f);
       },
       "o.ormo",
       "size:(2,2,1)\nresolution:(0.1,3,1e-07)\noffset:(1.5,-2,0.333333)\ntype:RGB16\n"
       "mask:^o.tif\n\n",
       {"o.ormo", "o.tif"}},
      {"binary",
       "b.ormo",
       IMG_NO_FORMAT,
       [&](const std::string& n, FileFormat f) { SaveQuietly(Pattern<bool>(9, 2, 2), n, f); },
       "b.ormo",
       "size:(9,2,2)\noffset:(0,0,0)\ntype:BINARY\nmask:^b_[0-9].tif\n\n",
       {"b.ormo", "b_0.tif", "b_1.tif"}},
      {"float",
       "f.ormo",
       IMG_NO_FORMAT,
       [&](const std::string& n, FileFormat f) { SaveQuietly(Pattern<float>(2, 2, 1), n, f); },
       "f.ormo",
       "size:(2,2,1)\noffset:(0,0,0)\ntype:float\nmask:^f.tif\n\n",
       {"f.ormo", "f.tif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for every row. Two rows save base.ormo, and the base_00.tif of the ten-slice
    // row would otherwise still be there when the nine-slice row lists its files.
    TempDir dir;
    // Creates "out" for the row that names it. For the other rows the parent is the temporary
    // directory itself, and the call changes nothing.
    std::filesystem::create_directories(std::filesystem::path(dir.File(c.name)).parent_path());
    c.save(dir.File(c.name), c.format);
    EXPECT_EQ(ReadBytes(dir.File(c.header)), c.text);
    EXPECT_EQ(FilesIn(std::filesystem::path(dir.File(c.header)).parent_path()), c.files);
  }
}

template <class T>
class ORMOSaveTyped : public ::testing::Test {};
TYPED_TEST_SUITE(ORMOSaveTyped, ORMO_GTEST_TYPES(ORMO_ALL_VOXEL_TYPES));

// The six types TIFF takes are saved, float with its voxels; the others are refused (by the
// first slice, or before the header for the two types without a code) and leave no file.
TYPED_TEST(ORMOSaveTyped, SavedOrRefusedForEveryVoxelType) {
  using T = TypeParam;
  // These two types fail while the voxel type is being looked up, which is earlier than the TIFF
  // refusal and gives a different message.
  constexpr bool noCode = std::is_same_v<T, int> || std::is_same_v<T, size_t>;
  // Must match what the TIFF writer accepts: a type missing here is expected to throw, and one
  // listed here is expected to read back unchanged.
  constexpr bool saved = std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> ||
                         std::is_same_v<T, RGB8> || std::is_same_v<T, RGB16> ||
                         std::is_same_v<T, bool> || std::is_same_v<T, float>;
  TempDir dir;
  const std::string path = dir.File("s.ormo");
  Image3d<T> img = Pattern<T>(5, 3, 2);
  // Gives float voxels fractions and negative values, which a detour through an integer type would
  // lose. A voxel of 3 becomes 3 * 0.5 - 7 = -5.5.
  if constexpr (std::is_same_v<T, float>)
    for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, img.GetVoxel(i) * 0.5f - 7);
  // Decided at compile time, so the loading code in this branch is not instantiated for the types
  // that cannot be saved.
  if constexpr (saved) {
    SaveQuietly(img, path);
    ASSERT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"s.ormo", "s_0.tif", "s_1.tif"}));
    for (size_t z = 0; z < 2; ++z)
      EXPECT_EQ(VoxelsOf(LoadQuietly<T>(dir.File("s_" + std::to_string(z) + ".tif"))),
                SliceVoxels(img, z));
  } else {
    ORMO_EXPECT_THROW_MSG(SaveQuietly(img, path), IOException,
                          noCode ? "Image3d::ConsistentVoxelType: unknown voxel type."
                                 : "TIFF::SaveImageInfo: Incompatible output file type");
    // Neither the header nor a slice nor any temporary is left.
    EXPECT_TRUE(FilesIn(dir.path()).empty());
  }
}

TEST(ORMOWriter, HeaderThatCannotBeCreatedStopsBeforeAnySlice) {
  TempDir dir;
  // The directory "none" is never made, so opening the header is the step that fails, and the
  // message names the header and not a slice.
  const std::string path = dir.File("none/x.ormo");
  ORMO_EXPECT_THROW_MSG(SaveQuietly(Pattern<unsigned char>(2, 2, 2), path), IOException,
                        "Save Image: Cannot open output file " + path);
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

// ---- reading -----------------------------------------------------------------------------------

TEST(ORMOReader, CannotBeOpenedWithoutRegularExpressions) {
  TempDir dir;
  const std::string path = dir.File("r.ormo");
  // A complete header with its slices is written first, so the refusals below cannot be due to a
  // missing or malformed file.
  SaveQuietly(Pattern<unsigned char>(3, 3, 2), path);
  ORMO_EXPECT_THROW_MSG(ORMOReader r(path.c_str(), nullptr), IOException, kRegexText);
  ORMO_EXPECT_THROW_MSG(ReadImageHeader(path.c_str(), IMG_ORMO), IOException, kRegexText);
  QuietCerr quiet;
  // No format is given here, so the name has to lead to the same reader and the same message.
  ORMO_EXPECT_THROW_MSG(Image3d<unsigned char> img(path.c_str()), IOException, kRegexText);
}

// ---- key-and-value files -----------------------------------------------------------------------

TEST(ReadConfig, SplitsTrimsAndReplaces) {
  TempDir dir;
  // The first separator splits the line and later ones stay in the value: "a : b:c" gives key "a"
  // and value "b:c". Blanks around both parts are dropped, and so is the carriage return before a
  // line feed.
  const struct {
    const char* what;
    std::string text;
    char separator;
    Config expected;
  } cases[] = {
      {"value with separators", "a : b:c\n", ':', {{"a", "b:c"}}},
      {"word alone is a key", "word\n", ':', {{"word", ""}}},
      {"blank lines skipped, no final line end", "\n  \t\nk:v", ':', {{"k", "v"}}},
      {"later value wins", "k:1\nk:2\n", ':', {{"k", "2"}}},
      {"keys are case-sensitive", "K:1\nk:2\n", ':', {{"K", "1"}, {"k", "2"}}},
      {"line ends of other systems", "size:(1,2,3)\r\nmask:^a.tif\r\n", ':',
       {{"size", "(1,2,3)"}, {"mask", "^a.tif"}}},
      {"empty value", "key:\n", ':', {{"key", ""}}},
      {"other separator", "a=b:c\nx = y = z\n", '=', {{"a", "b:c"}, {"x", "y = z"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("c.txt");
    WriteBytes(path, c.text);
    // A fresh map for every row, because ReadConfig adds to the map it is given and entries from
    // earlier rows would break the comparison.
    Config config;
    EXPECT_TRUE(ReadConfig(path.c_str(), config, c.separator));
    EXPECT_EQ(config, c.expected);
  }
  // Entries already in the map stay unless the file names them.
  const std::string path = dir.File("keep.txt");
  WriteBytes(path, "b:2\n");
  // The file names b and not a, so b changes from 1 to 2 while a keeps its 1.
  Config config{{"a", "1"}, {"b", "1"}};
  ReadConfig(path.c_str(), config, ':');
  EXPECT_EQ(config, (Config{{"a", "1"}, {"b", "2"}}));
}

TEST(ReadConfig, Refusals) {
  TempDir dir;
  const std::string path = dir.File("h.ormo");
  // The third line has a value but no key. The blank second line counts towards the number in the
  // message, which is therefore 3.
  WriteBytes(path, "size:(2,2,2)\n\n:value\nlater:1\n");
  Config config;
  ORMO_EXPECT_THROW_MSG(ReadConfig(path.c_str(), config, ':'), IOException,
                        "ReadConfig: Keyword not specified in file" + path + " at line: 3");
  const std::string missing = dir.File("none.ormo");
  ORMO_EXPECT_THROW_MSG(ReadConfig(missing.c_str(), config, ':'), IOException,
                        "ORMOReader: Cannot open input file " + missing);
}

TEST(SaveConfig, WritesKeyOrderAndReadsBack) {
  TempDir dir;
  const std::string path = dir.File("c.txt");
  // The map sorts its keys, so the file lists b, empty, mask and size whatever the order here. The
  // value "x:y" contains one of the separators tried and still reads back, because reading splits
  // at the first one.
  const Config config{{"size", "(2,2,2)"}, {"mask", "^a_[0-9].tif"}, {"empty", ""},
                      {"b", "x:y"}};
  for (char separator : {':', '='}) {
    SCOPED_TRACE(separator);
    EXPECT_TRUE(SaveConfig(path.c_str(), config, separator));
    // A string rather than a char, since adding a char to a literal would move the pointer instead
    // of joining text.
    const std::string s(1, separator);
    EXPECT_EQ(ReadBytes(path), "b" + s + "x:y\nempty" + s + "\nmask" + s + "^a_[0-9].tif\nsize" +
                                   s + "(2,2,2)\n");
    Config back;
    ReadConfig(path.c_str(), back, separator);
    EXPECT_EQ(back, config);
  }
  const std::string missing = dir.File("none/c.txt");
  ORMO_EXPECT_THROW_MSG(SaveConfig(missing.c_str(), config, ':'), IOException,
                        "Save Config: Cannot open output file " + missing);
  // On Linux this device can be opened but refuses writes as if the disk were full, which reaches
  // the write error rather than the open error.
  ORMO_EXPECT_THROW_MSG(SaveConfig("/dev/full", config, ':'), IOException,
                        "Save Config: Cannot write output file /dev/full");
  // Replacing the target with a finished temporary file would have turned the device into a
  // regular file.
  EXPECT_FALSE(std::filesystem::is_regular_file("/dev/full")) << "written in place";
}

// Regression: a failed save truncated the old file before failing.
TEST(SaveConfig, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.File("c.txt");
  const Config small = {{"a", "1"}};
  SaveConfig(path.c_str(), small, ':');
  // The new line takes 2 + 4096 + 1 = 4099 bytes, well over the limit of 1024, while the old file
  // holds 4.
  const Config large = {{"a", std::string(4096, 'x')}};
  ormo_test::WithFileSizeLimit(1024, [&] {
    ORMO_EXPECT_THROW_MSG(SaveConfig(path.c_str(), large, ':'), IOException,
                          "Save Config: Cannot write output file " + path);
  });
  EXPECT_EQ(ReadBytes(path), "a:1\n");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"c.txt"});
}

// A slice that cannot be written keeps the old header and every old slice.
TEST(ORMOWriter, FailedSaveKeepsTheOldHeaderAndSlices) {
  TempDir dir;
  const std::string path = dir.File("s.ormo");
  SaveQuietly(Pattern<unsigned short>(256, 256, 3), path);
  const std::vector<std::string> names = {"s.ormo", "s_0.tif", "s_1.tif", "s_2.tif"};
  ASSERT_EQ(FilesIn(dir.path()), names);
  // Holds the raw bytes in the order of names, so old[i] belongs to names[i] in the comparison at
  // the end.
  std::vector<std::string> old;
  for (const std::string& name : names) old.push_back(ReadBytes(dir.File(name)));
  // Another size (a new header) whose last slice is noise, beyond the limit.
  Image3d<unsigned short> img = ormo_test::Noise<unsigned short>(256, 200, 3, 6);
  // Makes slices 0 and 1 uniform so that they compress below the limit of 65536 bytes.
  // Uncompressed, a slice is 256 * 200 * 2 = 102400 bytes, so the noise in slice 2 runs over it.
  // The failure thus comes after two slices have been written.
  std::fill(img.begin(), img.begin() + 2 * 256 * 200, static_cast<unsigned short>(4));
  ormo_test::WithFileSizeLimit(64 * 1024, [&] {
    ORMO_EXPECT_THROW_MSG(SaveQuietly(img, path), IOException,
                          "TIFF: Unable to write " + dir.File("s_2.tif") + ".");
  });
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(ReadBytes(dir.File(names[i])), old[i]) << names[i];
  EXPECT_EQ(FilesIn(dir.path()), names);
}

TEST(StringToVector3d, ReadsTheTextFormOnly) {
  // Blanks are accepted before the opening bracket but not after it or after a comma. For the
  // refused rows the value is a placeholder and is not compared.
  const struct {
    std::string text;
    bool ok;
    Vector3d<float> value;
  } floats[] = {
      {"(2,2,0.5)", true, {2, 2, 0.5f}},
      {"  (1e-07,-3,4)", true, {1e-7f, -3, 4}},
      {"( 2,2,0.5)", false, {}},
      {"(2, 2,0.5)", false, {}},
      {"(2,2)", false, {}},
      {"(2,2,x)", false, {}},
      {"2,2,0.5", false, {}},
      {"", false, {}},
  };
  for (const auto& c : floats) {
    SCOPED_TRACE(c.text);
    // Starts from values that no row expects, so a parse that reports success without storing
    // anything is noticed.
    Vector3d<float> v(9, 9, 9);
    EXPECT_EQ(StringToVector3d(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  Vector3d<size_t> size(0, 0, 0);
  EXPECT_TRUE(StringToVector3d("(256,256,20)", size));
  EXPECT_EQ(size, Vector3d<size_t>(256, 256, 20));
  // The size_t form refuses a fraction, where the float form accepts 0.5.
  EXPECT_FALSE(StringToVector3d("(256,256,2.5)", size));
}

TEST(ORMOFormat, LinkAllExports) {
  // StringToVector3d is overloaded, so its address needs a typed pointer to select one version.
  // Taking the addresses makes the link fail if either definition is absent.
  bool (*parseFloat)(const std::string&, Vector3d<float>&) = &StringToVector3d;
  bool (*parseSize)(const std::string&, Vector3d<size_t>&) = &StringToVector3d;
  ormo_test::KeepAddresses(&ReadConfig, &SaveConfig, parseFloat, parseSize);
}
