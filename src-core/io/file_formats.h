#pragma once
// File formats of image input and output: the format codes, the one table that gives each its
// name, extension and largest number of dimensions, and the lookups that choose a codec from a
// file name. No lookup throws: a failed one gives 0, an empty string or a default.
#include <cstddef>
#include <cstdint>
#include <string>

#include "voxel_type.h"

namespace ormo {

// 0 is no format: a lookup found nothing or, for the writer factory, "guess from the name".
// Two codes carry the name ICS; the name and the extension lead to IMG_ICS (8), and 7 is
// reached only as a number.
enum FileFormat : std::int32_t {
  IMG_NO_FORMAT = 0,
  IMG_TARGA = 1,
  IMG_ORMO = 2,
  IMG_JPEG = 3,
  IMG_PNG = 4,
  IMG_TIFF = 5,
  IMG_RAW = 6,
  IMG_ICS_ALT = 7,
  IMG_ICS = 8,
  IMG_HDF5 = 9,
  IMG_DCM = 10
};

struct FileFormatTableRow {
  const char* name;       // upper case
  const char* extension;  // lower case, without the dot
  FileFormat format;
  size_t maxDimensionality;  // 2: one 2D image per file; 3 or more: a file holds a volume
};

// Every lookup scans the rows in this order and takes the first match, so the order matters.
constexpr size_t kFileFormatTableSize = 11;
extern const FileFormatTableRow FileFormatTable[kFileFormatTableSize];

// The row whose name is text or "IMG_" + name; exact and case-sensitive.
FileFormat StringToFileFormat(const std::string& text);
// Name of the first row with this format, or "".
std::string FileFormatToString(FileFormat format);
// Extension without the dot, in lower case or all in upper case ("tif", "TIF"; not "Tif").
FileFormat ExtensionToFileFormat(const std::string& ext);
// Extension of the first row with this format, or "".
std::string FileFormatToExtension(FileFormat format);
// The format named by the text after the last dot of the last path component of name.
FileFormat GuessFileFormat(const char* name);
// Largest number of dimensions of one file of this format; 2 for a format without a row.
size_t GetMaxDimensionality(FileFormat format);

}  // namespace ormo
