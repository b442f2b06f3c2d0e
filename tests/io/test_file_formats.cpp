/*
 * Pins the format table and the lookups that search it: name to format, extension to format, both
 * ways back, the guess from a file name, and the dimensionality limit. The lookups take the first
 * matching row, so the row order fixed by the first test decides the results expected in the later
 * ones. Formats are written as plain integers, so renumbering an enumerator fails here.
 */
#include <string>

#include "io/file_formats.h"
#include "test_util.h"

using namespace ormo;

TEST(FileFormats, TableRowsInTheirLookupOrder) {
  struct Row {
    const char* name;
    const char* ext;
    int format;
    size_t dims;
  } const expected[] = {{"ORMO", "ormo", 2, 3}, {"TARGA", "tga", 1, 2}, {"JPEG", "jpg", 3, 2},
                        {"PNG", "png", 4, 2},   {"TIFF", "tif", 5, 3},  {"RAW", "mha", 6, 3},
                        {"RAW", "mhd", 6, 3},   {"ICS", "ics", 8, 5},   {"ICS", "ics", 7, 5},
                        {"HDF5", "h5", 9, 4},   {"DCM", "dcm", 10, 3}};
  // Stops the test on a length mismatch; the loop below would otherwise index expected past its
  // end.
  ASSERT_EQ(kFileFormatTableSize, std::size(expected));
  for (size_t i = 0; i < kFileFormatTableSize; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(FileFormatTable[i].name, expected[i].name);
    EXPECT_STREQ(FileFormatTable[i].extension, expected[i].ext);
    EXPECT_EQ(static_cast<int>(FileFormatTable[i].format), expected[i].format);
    EXPECT_EQ(FileFormatTable[i].maxDimensionality, expected[i].dims);
  }
}

TEST(FileFormats, NameLookupsTakeTheFirstRowAndAreCaseSensitive) {
  // An "IMG_" prefix is skipped, and the rest must equal a table name exactly. "IMG_ICS" gives 8
  // and not 7 because the row for 8 stands first.
  const struct {
    const char* text;
    int format;
  } cases[] = {{"ORMO", 2},     {"TIFF", 5},     {"IMG_TIFF", 5}, {"ICS", 8},  {"IMG_ICS", 8},
               {"RAW", 6},      {"IMG_DCM", 10}, {"tiff", 0},     {"TIF", 0},  {"", 0},
               {"IMG_", 0},     {"IMG_tiff", 0}, {"TIFF ", 0},    {"JPG", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(StringToFileFormat(c.text)), c.format) << "'" << c.text << "'";

  // The way back searches by number, so 7 and 8 both give "ICS", and 6 gets "mha" from the first
  // of its two rows. Numbers without a row give empty strings.
  const struct {
    int format;
    const char* name;
    const char* ext;
  } back[] = {{0, "", ""},         {1, "TARGA", "tga"}, {2, "ORMO", "ormo"}, {3, "JPEG", "jpg"},
              {5, "TIFF", "tif"},  {6, "RAW", "mha"},   {7, "ICS", "ics"},   {8, "ICS", "ics"},
              {9, "HDF5", "h5"},   {10, "DCM", "dcm"},  {11, "", ""},        {-1, "", ""}};
  for (const auto& b : back) {
    EXPECT_EQ(FileFormatToString(static_cast<FileFormat>(b.format)), b.name) << b.format;
    EXPECT_EQ(FileFormatToExtension(static_cast<FileFormat>(b.format)), b.ext) << b.format;
  }
}

TEST(FileFormats, ExtensionsMatchInLowerOrAllUpperCaseOnly) {
  // The text is compared whole: mixed case, a leading dot, a trailing space or a longer spelling
  // such as "tiff" gives 0.
  const struct {
    const char* ext;
    int format;
  } cases[] = {{"tif", 5},  {"TIF", 5},   {"Tif", 0},   {"tIF", 0},  {"tiff", 0}, {"TIFF", 0},
               {".tif", 0}, {"", 0},      {"ORMO", 2},  {"ormo", 2}, {"H5", 9},   {"h5", 9},
               {"ics", 8},  {"ICS", 8},   {"mha", 6},   {"MHD", 6},  {"jpeg", 0}, {"JPG", 3},
               {"tga", 1},  {"dcm", 10},  {"png", 4},   {"tif ", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(ExtensionToFileFormat(c.ext)), c.format) << "'" << c.ext << "'";
}

TEST(FileFormats, GuessFromTheLastComponentOfTheName) {
  // What follows the last dot counts, so "x.tif.png" gives 4. In "cells.d/stack" the dot belongs
  // to a directory, and both slash and backslash end a directory name.
  const struct {
    const char* name;
    int format;
  } cases[] = {{"stack.TIF", 5},        {"stack.tif", 5},         {"cells.d/stack", 0},
               {"cells.d\\stack", 0},   {"noext", 0},             {"name.", 0},
               {".ormo", 2},            {"a/b.c/d.jpg", 3},       {"x.tif.png", 4},
               {"C:\\data\\im.h5", 9},  {"stack.Tif", 0},         {"", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(GuessFileFormat(c.name)), c.format) << "'" << c.name << "'";
}

TEST(FileFormats, MaxDimensionalityDefaultsToTwo) {
  // 0, 11 and -3 have no row and fall back to 2.
  const struct {
    int format;
    size_t dims;
  } cases[] = {{0, 2}, {1, 2}, {2, 3}, {3, 2}, {4, 2}, {5, 3}, {6, 3},
               {7, 5}, {8, 5}, {9, 4}, {10, 3}, {11, 2}, {-3, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(GetMaxDimensionality(static_cast<FileFormat>(c.format)), c.dims) << c.format;
}

TEST(FileFormats, LinkAllExports) {
  // Taking the addresses makes the link fail if a definition is gone.
  const void* fns[] = {reinterpret_cast<const void*>(&StringToFileFormat),
                       reinterpret_cast<const void*>(&FileFormatToString),
                       reinterpret_cast<const void*>(&ExtensionToFileFormat),
                       reinterpret_cast<const void*>(&FileFormatToExtension),
                       reinterpret_cast<const void*>(&GuessFileFormat),
                       reinterpret_cast<const void*>(&GetMaxDimensionality),
                       static_cast<const void*>(FileFormatTable)};
  for (const void* f : fns) EXPECT_NE(f, nullptr);
}
