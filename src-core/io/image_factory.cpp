/*
 * Turns a file name into a codec object. Reading first expands the name into a list of files:
 * several become a sequence reader, while a single one is checked on disk and then dispatched by
 * extension. Writing takes an explicit format or guesses one, and splits a volume into slices when
 * the format holds only 2D images. The header helpers at the end run the same reader path without
 * loading voxels.
 */
#include "io/image_factory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "exceptions.h"
#include "io/jpeg_io.h"
#include "io/ormo_io.h"
#include "io/sequence_io.h"
#include "io/tiff_io.h"
#include "toolbox.h"

namespace ormo {

namespace {

// Formats of the table whose codec this build leaves out, and the flag that would add it.
const char* MissingCodecFlag(FileFormat format) {
  // Null covers both the formats that have a codec here and unknown ones, so callers ask only
  // after their own switch has found no codec.
  switch (format) {
    case IMG_TARGA: return "WITH_TARGA";
    case IMG_PNG: return "WITH_PNG";
    case IMG_RAW: return "WITH_METAIO";
    case IMG_ICS_ALT:
    case IMG_ICS: return "WITH_ICS";
    case IMG_HDF5: return "WITH_HDF5";
    case IMG_DCM: return "WITH_DCM";
    default: return nullptr;
  }
}

}  // namespace

ImageReader* CreateReader(const char* name, const VOI<T_pair<int, size_t>>* voi, bool regex) {
  std::vector<std::string> names;
  MaskExpand(name, names, regex);
  if (names.empty())
    throw IOException(std::string("ORMO::ImageReader: no file matches '") + (name ? name : "") +
                      "'.");
  if (names.size() > 1) {
    std::cerr << "CreateReader: Regular expression: '" << name << "'" << std::endl
              << "CreateReader: Found more files. Calling 'SequenceReader'." << std::endl
              << "CreateReader: List of matching files: " << std::endl;
    for (const std::string& n : names) std::cerr << " -> " << n << std::endl;
    return new SequenceReader(names, voi);
  }
  const std::string& file = names.front();
  // Testing access first lets a missing file be reported as missing even when its extension is
  // unknown too.
  if (access(file.c_str(), R_OK) != 0)
    throw IOException("ORMO::ImageReader: file '" + file + "' not found or cannot be read.");
  struct stat info;
  // A readable directory passes the access test, so it needs its own refusal. If stat itself
  // fails, the codec is left to report the problem on opening.
  if (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    throw IOException("ORMO::ImageReader: '" + file + "' is a directory.");

  const FileFormat format = GuessFileFormat(file.c_str());
  switch (format) {
    // Its slice mask is always expanded as a regular expression, which this build lacks.
    case IMG_ORMO: return new ORMOReader(file.c_str(), voi);
    case IMG_JPEG:
      // JPEGReader takes no VOI and would load the whole image into a buffer sized for the VOI, so
      // the request is refused here.
      if (voi) throw InternalException("VOI support not available for JPEG images.");
      return new JPEGReader(file.c_str());
    case IMG_TIFF: return new TIFFReader(file.c_str(), voi);
    default: break;
  }
  if (const char* flag = MissingCodecFlag(format))
    throw IOException(std::string("ORMO::ImageReader: recompile 'ormolib' with flag ") + flag);
  throw IOException("ORMO::ImageReader: unknown image file format.");
}

void DestroyReader(ImageReader* reader) { delete reader; }

ImageWriter* CreateWriter(const char* name, FileFormat format, Vector3d<size_t> size,
                          const VOI<T_pair<int, size_t>>*) {
  // An explicit format wins over the extension, so a name ending in "png" with IMG_TIFF gives a
  // TIFF writer.
  if (format == IMG_NO_FORMAT) format = GuessFileFormat(name);
  if (format == IMG_NO_FORMAT) throw IOException("ORMO::ImageWriter: unknown image file format.");
  // Slice formats without a codec are refused later, by the factory call for the first slice.
  if (size.z > 1 && GetMaxDimensionality(format) == 2) return new SequenceWriter(name, format);
  switch (format) {
    case IMG_ORMO: return new ORMOWriter(name);
    case IMG_JPEG: return new JPEGWriter(name);
    case IMG_TIFF: return new TIFFWriter(name);
    default: break;
  }
  if (const char* flag = MissingCodecFlag(format))
    throw IOException(std::string("ORMO::ImageWriter: recompile 'ormolib' with flag ") + flag);
  throw IOException("ORMO::ImageWriter: unknown image file format.");
}

void DestroyWriter(ImageWriter* writer) { delete writer; }

ImgVoxelType ReadImageType(const char* name, FileFormat) {
  const ReaderHandle reader(CreateReader(name, nullptr, false));
  // Only the header is loaded. The handle frees the reader if this throws.
  reader->LoadImageInfo();
  return reader->GetVoxelType();
}

ImageHeader ReadImageHeader(const char* name, FileFormat) {
  const ReaderHandle reader(CreateReader(name, nullptr, false));
  reader->LoadImageInfo();
  // Built while the reader lives: the resolution vector is the reader's.
  return ImageHeader(reader->GetDim(), reader->GetVoxelType(), reader->GetOffset(),
                     reader->GetResolution());
}

}  // namespace ormo
