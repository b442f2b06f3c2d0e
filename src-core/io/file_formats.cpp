/*
 * Translates between format codes, names and extensions by scanning one constant table from the
 * top. Lookups by code share FindFormat and turn its null result into an empty string or 2
 * dimensions, while lookups by text compare the row strings themselves. A guess from a file name
 * only cuts off the extension and passes it to the extension lookup.
 */
#include "io/file_formats.h"

#include <cctype>

#include "toolbox.h"

namespace ormo {

// A format may have two rows: "mha" and "mhd" both lead to IMG_RAW, but IMG_RAW leads back only to
// "mha", its first row.
const FileFormatTableRow FileFormatTable[kFileFormatTableSize] = {
    {"ORMO", "ormo", IMG_ORMO, 3},  {"TARGA", "tga", IMG_TARGA, 2},
    {"JPEG", "jpg", IMG_JPEG, 2},   {"PNG", "png", IMG_PNG, 2},
    {"TIFF", "tif", IMG_TIFF, 3},   {"RAW", "mha", IMG_RAW, 3},
    {"RAW", "mhd", IMG_RAW, 3},     {"ICS", "ics", IMG_ICS, 5},
    {"ICS", "ics", IMG_ICS_ALT, 5}, {"HDF5", "h5", IMG_HDF5, 4},
    {"DCM", "dcm", IMG_DCM, 3},
};

namespace {

std::string ToUpperCopy(const std::string& s) {
  std::string r(s);
  // toupper is undefined for negative values, so a char above 127 must pass through unsigned char
  // first.
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

const FileFormatTableRow* FindFormat(FileFormat format) {
  for (const auto& row : FileFormatTable)
    if (row.format == format) return &row;
  return nullptr;
}

}  // namespace

FileFormat StringToFileFormat(const std::string& text) {
  for (const auto& row : FileFormatTable)
    if (text == row.name || text == std::string("IMG_") + row.name) return row.format;
  return IMG_NO_FORMAT;
}

std::string FileFormatToString(FileFormat format) {
  const FileFormatTableRow* row = FindFormat(format);
  return row ? row->name : "";
}

FileFormat ExtensionToFileFormat(const std::string& ext) {
  for (const auto& row : FileFormatTable)
    if (ext == row.extension || ext == ToUpperCopy(row.extension)) return row.format;
  return IMG_NO_FORMAT;
}

std::string FileFormatToExtension(FileFormat format) {
  const FileFormatTableRow* row = FindFormat(format);
  return row ? row->extension : "";
}

FileFormat GuessFileFormat(const char* name) {
  std::string ext;
  GetExtension(name ? name : "", ext);
  return ExtensionToFileFormat(ext);
}

size_t GetMaxDimensionality(FileFormat format) {
  const FileFormatTableRow* row = FindFormat(format);
  return row ? row->maxDimensionality : 2;
}

}  // namespace ormo
