#include "io/tiff_io.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "exceptions.h"
#include "io/tiff_description.h"
#include "io/tiff_strips.h"
#include "toolbox.h"

namespace ormo {

using detail::Decoder;
using detail::Descriptions;
using detail::FileBudget;
using detail::Page;
using detail::RawDirectory;
using detail::kZPositionTag;
using detail::kZResolutionTag;

namespace {

// Resolution fields hold pixels per centimetre; the library works in voxels per micron.
constexpr float kMicronsPerCentimetre = 10000.0f;

TIFFFieldInfo kPrivateFields[] = {
    {kZPositionTag, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, const_cast<char*>("ZPosition")},
    {kZResolutionTag, 1, 1, TIFF_RATIONAL, FIELD_CUSTOM, 0, 0, const_cast<char*>("ZResolution")},
};

TIFFExtendProc previousExtender = nullptr;
std::once_flag extenderInstalled;

const char* const kComplexRefused = "ormolib: TIFF format does not support handling complex data";

static_assert(sizeof(RGB_generic<unsigned char>) == 3 && sizeof(RGB_generic<unsigned short>) == 6,
              "colour voxels must match the packed samples of a TIFF row");


// Whether the file can be read and its first bytes are no TIFF header (of either byte order,
// classic or BigTIFF); a file shorter than a header counts as no TIFF.
bool ReadableButNotTiff(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char magic[4] = {};
  size_t got = 0;
  ssize_t n = 0;
  while (got < sizeof magic && (n = read(fd, magic + got, sizeof magic - got)) > 0)
    got += static_cast<size_t>(n);
  close(fd);
  if (n < 0) return false;
  const bool little = magic[0] == 'I' && magic[1] == 'I' && magic[3] == 0 &&
                      (magic[2] == 42 || magic[2] == 43);
  const bool big = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 &&
                   (magic[3] == 42 || magic[3] == 43);
  return got < sizeof magic || !(little || big);
}


// libtiff's line in the form of its own stdio handlers ("module: message.", warnings with
// "Warning, " before the message), written to std::cerr so that whoever parks that stream
// silences it. Long messages are cut.
void Say(const char* module, const char* kind, const char* fmt, va_list ap) {
  char text[1024] = "";
  if (fmt) std::vsnprintf(text, sizeof text, fmt, ap);
  std::string line;
  if (module) line = std::string(module) + ": ";
  line += kind;
  line += text;
  line += ".\n";
  std::cerr << line << std::flush;
}

// Count what libtiff reports about one file (when reports is not null), every error and every
// warning of damage, and say it; returning 1 keeps libtiff's process-wide handlers silent.
int CountError(TIFF*, void* reports, const char* module, const char* fmt, va_list ap) {
  if (reports) ++*static_cast<unsigned long*>(reports);
  Say(module, "", fmt, ap);
  return 1;
}

// Whether a warning is one libtiff gives about data it goes on to decode whole: an old
// writer's bit order of LZW codes, its old-style JPEG, or a last JPEG strip coded at the full
// strip height. Every other warning of a decoder is damage: the fax decoders' rows cut short, a
// JPEG strip shorter than its rows, libjpeg's made-up voxels. libjpeg passes on only the first
// of its warnings about a strip, so even a harmless one of its own (bytes skipped before a
// marker) counts: it could hide one of made-up voxels behind it.
bool DecodesWhole(const char* fmt) {
  return std::strcmp(fmt, "Old-style LZW codes, convert file") == 0 ||
         std::strcmp(fmt,
                     "Deprecated and troublesome old-style JPEG compression mode, please convert "
                     "to new-style JPEG compression and notify vendor of writing software") == 0 ||
         std::strcmp(fmt,
                     "JPEG strip size exceeds expected dimensions, expected %ux%u, got %ux%u") == 0;
}

int CountWarning(TIFF*, void* reports, const char* module, const char* fmt, va_list ap) {
  if (reports && (!fmt || !DecodesWhole(fmt))) ++*static_cast<unsigned long*>(reports);
  Say(module, "Warning, ", fmt, ap);
  return 1;
}

// open(options) with the handlers above on a set of options freed after.
template <class Open>
TIFF* OpenWithHandlers(unsigned long* reports, Open open) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, CountError, reports);
  TIFFOpenOptionsSetWarningHandlerExtR(options, CountWarning, reports);
  TIFF* tif = open(options);
  TIFFOpenOptionsFree(options);
  return tif;
}


// The voxel type a page layout is read as, or the refusal.
ImgVoxelType VoxelTypeOf(const Page& p) {
  const int bpp = p.bitsPerSample * p.samplesPerPixel;
  const bool isFloat = p.samplesPerPixel == 1 && p.bitsPerSample == 32;
  if (p.sampleFormat != (isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT))
    throw IOException("ORMO::TIFFReader: unsupported sample format.");
  if (p.photometric == PHOTOMETRIC_PALETTE) {
    if (p.samplesPerPixel != 1 || p.bitsPerSample != 8)
      throw IOException("ORMO::TIFFReader: unsupported palette depth.");
    return IMG_RGB16;
  }
  if (p.extraSamples != 0) throw IOException("ORMO::TIFFReader: transparent images not supported.");
  const bool rgb = p.photometric == PHOTOMETRIC_RGB;
  if (rgb != (p.samplesPerPixel == 3)) throw IOException("ORMO::TIFFReader: unsupported color type.");
  switch (bpp) {
    case 1: return IMG_BINARY;
    case 8: return IMG_GRAY8;
    case 16: return IMG_GRAY16;
    case 24: return IMG_RGB;
    case 32: return IMG_FLOAT;
    case 48: return IMG_RGB16;
    default: throw IOException("ORMO::TIFFReader: unsupported color type.");
  }
}

}  // namespace

void TagExtender(::tiff* tif) {
  // Called from inside libtiff, so nothing may throw here; should the merge fail, libtiff
  // reports it and the two fields stay unknown (then refused when set, absent when read).
  TIFFMergeFieldInfo(tif, kPrivateFields, 2);
  if (previousExtender) previousExtender(tif);
}

void InstallTagExtender() {
  std::call_once(extenderInstalled, [] { previousExtender = TIFFSetTagExtender(TagExtender); });
}

namespace detail {
// TIFFClose reports nothing; the writer therefore writes and checks its last directory before.
void TiffCloser::operator()(::tiff* tif) const { TIFFClose(tif); }
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Reader

TIFFReader::TIFFReader(const char* name, const VOI<T_pair<int, size_t>>* voi)
    : ImageReader(name, voi), voi_(voi ? *voi : VOI<T_pair<int, size_t>>()) {
  InstallTagExtender();
  tif_.reset(OpenWithHandlers(&reports_, [&](TIFFOpenOptions* options) {
    return TIFFOpenExt(header.fileName.c_str(), "r", options);
  }));
  if (!tif_) {
    if (ReadableButNotTiff(header.fileName))
      throw IOException("TIFF: " + header.fileName + " is not a TIFF file.");
    throw IOException("TIFF: Unable to open " + header.fileName + ".");
  }
}

TIFFReader::~TIFFReader() = default;

// The refusal says only that the file cannot be read; the line before it, as libtiff's own, says
// what was found.
void TIFFReader::ReadFailure(const std::string& found) const {
  std::cerr << "TIFF: " + header.fileName + ": " + found + ".\n" << std::flush;
  throw IOException("TIFF: Unable to read " + header.fileName + ".");
}

// Every directory libtiff reads is read here.
void TIFFReader::SelectPage(size_t z, bool next, const char* again) {
  TIFF* tif = tif_.get();
  const bool selected = next ? TIFFReadDirectory(tif) != 0
                              : z <= std::numeric_limits<tdir_t>::max() &&
                                    TIFFSetDirectory(tif, static_cast<tdir_t>(z));
  if (!selected)
    ReadFailure("the directory of page " + std::to_string(z) + " cannot be read" + again);
}

// What is wrong, where check found something.
void TIFFReader::Check(const std::string& found) const {
  if (!found.empty()) ReadFailure(found);
}

void TIFFReader::LoadImageInfo() {
  TIFF* tif = tif_.get();
  SelectPage(0, false);
  FileBudget budget;
  budget.fileSize = detail::FileSize(tif);
  RawDirectory dir;
  // Every directory after the first is counted before libtiff reads it and the values it
  // points at.
  auto countDirectory = [&](uint64_t at, size_t page) {
    Check(detail::ReadRawDirectory(tif, at, budget.fileSize, page, dir));
    Check(budget.AddDirectory(dir, page));
  };
  countDirectory(TIFFCurrentDirOffset(tif), 0);
  const Page first = detail::ReadPage(tif, 0, dir);
  if (first.width == 0 || first.height == 0)
    ReadFailure("page 0 is " + std::to_string(first.width) + " x " +
                std::to_string(first.height) + " pixels");
  // Only pages of the one layout that is read are checked; the others are refused below.
  Decoder decoder(tif, reports_);
  auto checkStrips = [&](const Page& page) {
    // Nothing can be decoded from these: refused before the image is sized.
    if (!TIFFIsCODECConfigured(page.compression))
      throw IOException("ORMO::TIFFReader: unsupported compression.");
    if (page.tiled || page.planar != PLANARCONFIG_CONTIG) return;
    auto decodePage = [&]() -> std::string {
      const bool decoded = decoder.Rows(
          page, 0, page.height, [](uint32_t) -> unsigned char* { return nullptr; },
          [](uint32_t, const unsigned char*) {});
      return decoded ? "" : decoder.Fault();
    };
    Check(detail::AddPageStrips(page, budget, decodePage));
  };
  checkStrips(first);
  header.size = Vector3d<size_t>(first.width, first.height, 1);
  header.offset = Vector3d<float>(first.xPosition, first.yPosition, first.zPosition);
  bitsReversed_ = first.bitsReversed;
  Descriptions described = detail::ReadDescriptions(first.description.c_str(), first.Shape());

  std::ostream& log = std::cerr;
  if (first.pageCount > 1) log << "3D info: " << std::endl << "z-res: " << first.resolution.z
                               << std::endl << "---------" << std::endl;
  log << "2D slice order: " << first.pageOrder << "/" << first.pageCount << std::endl
      << "2D slice size: " << header.size << std::endl
      << "x-res: " << first.resolution.x << std::endl
      << "y-res: " << first.resolution.y << std::endl
      << "units: " << detail::StoredResolutionUnit(first.resolution) << std::endl
      << "orientation: " << first.orientation << std::endl
      << "bps: " << first.bitsPerSample << std::endl
      << "photometric: " << first.photometric << std::endl
      << "planar: " << first.planar << std::endl
      << "spp: " << first.samplesPerPixel << std::endl
      << "sample format: " << first.sampleFormat << std::endl;

  // Count pages in size_t, never in the 16 bits of the directory fields.
  const uint64_t slices = detail::ImagePages(described);
  size_t pages = 1;
  bool tiled = first.tiled;
  while (!TIFFLastDirectory(tif)) {
    countDirectory(dir.next, pages);
    SelectPage(pages, true);
    const Page page = detail::ReadPage(tif, pages, dir);
    ++pages;
    log << "-----------------" << std::endl
        << "2D slice order: " << page.pageOrder << "/" << page.pageCount << std::endl
        << "2D slice size: " << page.width << " x " << page.height << std::endl
        << "orientation: " << page.orientation << std::endl
        << "bps: " << page.bitsPerSample << std::endl
        << "photometric: " << page.photometric << std::endl
        << "planar: " << page.planar << std::endl
        << "spp: " << page.samplesPerPixel << std::endl;
    // Another image's pages are counted, not compared: the file is refused below as one of
    // several images, whatever their layout.
    if (page.index >= slices) {
      detail::AddLaterPage(described, page.description.c_str());
      continue;
    }
    tiled = tiled || page.tiled;
    if (!page.SameLayout(first))
      throw IOException("TIFF: 3D image doesn't have same header information in each page.");
    checkStrips(page);
  }
  // The raw reads above found every link inside the file: libtiff would take a cut-off one
  // for the end of the chain and read a truncated stack as a shorter one.
  header.size.z = pages;
  if (const auto refusal = detail::OneImageRefusal(described, pages))
    throw IOException("TIFF: " + header.fileName + " is " + *refusal);
  SelectPage(0, false, " again");

  Vector3d<float> resolution;
  if (detail::StoredResolution(first.resolution, pages, described, resolution)) {
    if (!header.resolution) header.resolution = new Vector3d<float>(0, 0, 0);
    *header.resolution = resolution;
  }

  if (voi_.size.x == 0 && voi_.size.y == 0 && voi_.size.z == 0) voi_.size = header.size;

  // Signed and other sample formats first: that is what keeps such a file from being read,
  // whatever else about it is unsupported too.
  if (first.sampleFormat != SAMPLEFORMAT_UINT && first.sampleFormat != SAMPLEFORMAT_IEEEFP)
    throw IOException("ORMO::TIFFReader: unsupported sample format.");
  if (tiled) throw IOException("ORMO::TIFFReader: tiled images not supported.");
  if (first.planar != PLANARCONFIG_CONTIG)
    throw IOException("TIFF: unsupported organization of colors.");
  switch (first.orientation) {
    case ORIENTATION_TOPLEFT: header.rowsTopFirst = true; header.columnsLeftFirst = true; break;
    case ORIENTATION_TOPRIGHT: header.rowsTopFirst = true; header.columnsLeftFirst = false; break;
    case ORIENTATION_BOTRIGHT: header.rowsTopFirst = false; header.columnsLeftFirst = false; break;
    case ORIENTATION_BOTLEFT: header.rowsTopFirst = false; header.columnsLeftFirst = true; break;
    default:
      throw IOException(
          "TIFFReader: unsupported orientation of image,size.y and size.x are exchanged.");
  }
  switch (first.photometric) {
    case PHOTOMETRIC_MINISWHITE: header.reverseColors = true; break;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE: break;
    default: throw IOException("ORMO::TIFFReader: transparent images not supported.");
  }
  header.bitsPerPixel = first.bitsPerSample * first.samplesPerPixel;
  header.voxelType = VoxelTypeOf(first);
}

// Where the VOI starts along x (axis 0) or y (1) in the page as stored: pages stored mirrored
// hold the VOI's columns or rows at the mirrored place, read there and mirrored back with the
// slice.
size_t TIFFReader::StoredStart(int axis) const {
  const size_t offset = static_cast<size_t>(axis == 0 ? voi_.offset.x : voi_.offset.y);
  const size_t extent = axis == 0 ? voi_.size.x : voi_.size.y;
  const size_t side = axis == 0 ? header.size.x : header.size.y;
  const bool asStored = axis == 0 ? header.columnsLeftFirst : header.rowsTopFirst;
  return asStored ? offset : side - (offset + extent);
}

// Refuses, before any row is read, a buffer type other than the file's and a VOI that does not
// lie inside the file (it would address voxels outside a row or page).
void TIFFReader::CheckLoad(ImgVoxelType type) {
  if (header.voxelType == IMG_NOTYPE || header.voxelType != type)
    throw IOException("TIFFReader::LoadImageData: voxel type does not match the file.");
  if (!VOILiesInside(voi_, header.size))
    throw IOException("TIFFReader::LoadImageData: VOI does not lie inside the image.");
}

// Selects each page of the VOI in turn (onPage(tif)) and decodes the strips that hold the VOI's
// rows, each once. Every row of the VOI goes to onRow; or, with direct (whole rows of the
// file's own sample layout), the rows are stored one after the other at direct, strips that lie
// wholly inside the VOI decoded straight there without a copy.
template <class OnPage, class Row>
void TIFFReader::ReadVOIRows(OnPage onPage, Row onRow, unsigned char* direct) {
  TIFF* tif = tif_.get();
  Decoder decoder(tif, reports_);
  const size_t zEnd = static_cast<size_t>(voi_.offset.z) + voi_.size.z;
  const uint32_t yBegin = static_cast<uint32_t>(StoredStart(1));
  const uint32_t yEnd = static_cast<uint32_t>(yBegin + voi_.size.y);
  for (size_t z = static_cast<size_t>(voi_.offset.z); z < zEnd; ++z) {
    SelectPage(z, z != static_cast<size_t>(voi_.offset.z));
    const Page page = detail::ReadPage(tif, z, RawDirectory());
    // The first page's bit order counts whichever pages are read.
    if (bitsReversed_ || page.bitsReversed)
      throw IOException("ORMO::TIFFReader: unsupported bits order.");
    onPage(tif);
    const size_t rowBytes = static_cast<size_t>(page.rowBytes);
    unsigned char* const slice = direct ? direct + rowBytes * voi_.size.y * (z - voi_.offset.z)
                                        : nullptr;
    auto place = [&](uint32_t y) { return slice ? slice + rowBytes * (y - yBegin) : nullptr; };
    auto row = [&](uint32_t y, const unsigned char* bytes) {
      if (slice)
        std::memcpy(place(y), bytes, rowBytes);
      else
        onRow(bytes);
    };
    if (!decoder.Rows(page, yBegin, yEnd, place, row)) ReadFailure(decoder.Fault());
  }
}

// Colour inversion and mirroring of every delivered slice, as the page's fields ask.
template <class T>
void TIFFReader::FinishSlices(T* data) {
  const size_t w = voi_.size.x, h = voi_.size.y;
  for (size_t z = 0; z < voi_.size.z; ++z) {
    T* slice = data + z * w * h;
    if (header.reverseColors) ReverseColors(w, h, slice);
    if (!header.rowsTopFirst) SwapVert(w, h, slice);
    if (!header.columnsLeftFirst) SwapHoriz(w, h, slice);
  }
}

template <class T>
void TIFFReader::LoadSamples(T* data, ImgVoxelType type) {
  CheckLoad(type);
  const size_t n = voi_.size.x, x0 = StoredStart(0);
  T* out = data;
  // Whole rows are the voxels themselves: decoded into place.
  unsigned char* direct = n == header.size.x ? reinterpret_cast<unsigned char*>(data) : nullptr;
  ReadVOIRows([](TIFF*) {},
              [&](const unsigned char* row) {
                std::memcpy(static_cast<void*>(out), row + x0 * sizeof(T), n * sizeof(T));
                out += n;
              },
              direct);
  FinishSlices(data);
}

void TIFFReader::LoadImageData(std::complex<double>*) { throw IOException(kComplexRefused); }
void TIFFReader::LoadImageData(std::complex<float>*) { throw IOException(kComplexRefused); }
void TIFFReader::LoadImageData(float* data) { LoadSamples(data, IMG_FLOAT); }
void TIFFReader::LoadImageData(unsigned short* data) { LoadSamples(data, IMG_GRAY16); }
void TIFFReader::LoadImageData(RGB_generic<unsigned char>* data) { LoadSamples(data, IMG_RGB); }
void TIFFReader::LoadImageData(unsigned char* data) { LoadSamples(data, IMG_GRAY8); }
void TIFFReader::LoadImageData(bool* data) { LoadBinData(data); }

void TIFFReader::LoadImageData(RGB_generic<unsigned short>* data) {
  if (header.bitsPerPixel == 48) {
    LoadSamples(data, IMG_RGB16);
    return;
  }
  CheckLoad(IMG_RGB16);
  const size_t n = voi_.size.x, x0 = StoredStart(0);
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  RGB_generic<unsigned short>* out = data;
  // An 8-bit palette has 256 entries, so every index byte addresses one.
  ReadVOIRows(
      [&](TIFF* tif) {
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
          ReadFailure("page " + std::to_string(TIFFCurrentDirectory(tif)) + " has no colour map");
      },
      [&](const unsigned char* row) {
        for (size_t x = 0; x < n; ++x) {
          const unsigned char i = row[x0 + x];
          out[x] = RGB_generic<unsigned short>(red[i], green[i], blue[i]);
        }
        out += n;
      });
  FinishSlices(data);
}

void TIFFReader::LoadBinData(bool* data) {
  CheckLoad(IMG_BINARY);
  const size_t n = voi_.size.x, x0 = StoredStart(0);
  bool* out = data;
  ReadVOIRows([](TIFF*) {},
              [&](const unsigned char* row) {
                for (size_t x = 0; x < n; ++x) {
                  const size_t k = x0 + x;
                  out[x] = (row[k / 8] & (0x80 >> (k % 8))) != 0;
                }
                out += n;
              });
  FinishSlices(data);
}

// ---------------------------------------------------------------------------------------------
// Writer

TIFFWriter::TIFFWriter(const char* name) : ImageWriter(name, nullptr), file_(header.fileName) {
  InstallTagExtender();
  // Opened by descriptor so that libtiff's diagnostics name the target, not the temporary.
  const int fd =
      file_.Created() ? open(file_.Path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                      : -1;
  if (fd >= 0) {
    tif_.reset(OpenWithHandlers(nullptr, [&](TIFFOpenOptions* options) {
      return TIFFFdOpenExt(fd, header.fileName.c_str(), "w", options);
    }));
    if (!tif_) close(fd);
  }
  if (!tif_) throw IOException("TIFF: Unable to create " + header.fileName + ".");
}

void TIFFWriter::CommitFiles() {
  if (!file_.Commit()) WriteFailure();
}

TIFFWriter::~TIFFWriter() = default;

void TIFFWriter::WriteFailure() const {
  throw IOException("TIFF: Unable to write " + header.fileName + ".");
}

void TIFFWriter::SaveImageInfo() {
  uint16_t bps = 0, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, format = SAMPLEFORMAT_UINT;
  uint16_t compression = COMPRESSION_LZW;
  switch (header.voxelType) {
    case IMG_BINARY: bps = 1; compression = COMPRESSION_CCITTFAX4; break;
    case IMG_GRAY8: bps = 8; break;
    case IMG_GRAY16: bps = 16; break;
    case IMG_RGB: bps = 8; spp = 3; photometric = PHOTOMETRIC_RGB; break;
    case IMG_RGB16: bps = 16; spp = 3; photometric = PHOTOMETRIC_RGB; break;
    case IMG_FLOAT: bps = 32; format = SAMPLEFORMAT_IEEEFP; break;
    default: throw IOException("TIFF::SaveImageInfo: Incompatible output file type");
  }
  if (!header.compression) compression = COMPRESSION_NONE;
  if (!tif_) WriteFailure();  // the file is complete and closed
  const Vector3d<size_t>& s = header.size;
  constexpr size_t kMaxSide = std::numeric_limits<uint32_t>::max();
  if (s.x == 0 || s.y == 0 || s.z == 0 || s.x > kMaxSide || s.y > kMaxSide)
    throw IOException("TIFF::SaveImageInfo: image size cannot be stored in a TIFF file.");
  const bool volume = s.z > 1;

  TIFF* tif = tif_.get();
  auto set = [&](ttag_t tag, auto... values) {
    if (!TIFFSetField(tif, tag, values...)) WriteFailure();
  };
  // libtiff rejects a negative position when it writes the directory, which would leave the
  // file without a valid page: such a component (or a NaN) is left out, with one warning per
  // file.
  auto position = [&](ttag_t tag, float value, const char* axis) {
    if (value >= 0) {
      set(tag, static_cast<double>(value));
    } else if (pageCounter_ == 0) {
      std::cerr << "TIFFWriter: the " << axis << " offset " << value << " is not written to "
                << header.fileName << ": TIFF cannot store a negative position." << std::endl;
    }
  };
  set(TIFFTAG_SUBFILETYPE, static_cast<uint32_t>(volume ? FILETYPE_PAGE : 0));
  set(TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.x));
  set(TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.y));
  set(TIFFTAG_BITSPERSAMPLE, static_cast<int>(bps));
  set(TIFFTAG_COMPRESSION, static_cast<int>(compression));
  set(TIFFTAG_PHOTOMETRIC, static_cast<int>(photometric));
  set(TIFFTAG_FILLORDER, static_cast<int>(FILLORDER_MSB2LSB));
  set(TIFFTAG_ORIENTATION, static_cast<int>(ORIENTATION_TOPLEFT));
  set(TIFFTAG_SAMPLESPERPIXEL, static_cast<int>(spp));
  if (header.resolution) {
    set(TIFFTAG_XRESOLUTION, static_cast<double>(header.resolution->x * kMicronsPerCentimetre));
    set(TIFFTAG_YRESOLUTION, static_cast<double>(header.resolution->y * kMicronsPerCentimetre));
  }
  set(TIFFTAG_PLANARCONFIG, static_cast<int>(PLANARCONFIG_CONTIG));
  position(TIFFTAG_XPOSITION, header.offset.x, "x");
  position(TIFFTAG_YPOSITION, header.offset.y, "y");
  if (header.resolution) set(TIFFTAG_RESOLUTIONUNIT, static_cast<int>(RESUNIT_CENTIMETER));
  // PageNumber holds 16-bit numbers; a longer stack goes without it rather than with wrapped ones.
  if (s.z <= std::numeric_limits<uint16_t>::max())
    set(TIFFTAG_PAGENUMBER, static_cast<int>(pageCounter_), static_cast<int>(s.z));
  set(TIFFTAG_SAMPLEFORMAT, static_cast<int>(format));
  if (volume) {
    position(kZPositionTag, header.offset.z, "z");
    if (header.resolution)
      set(kZResolutionTag, static_cast<double>(header.resolution->z * kMicronsPerCentimetre));
  }
  set(TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  ++pageCounter_;
}

// Writes every slice as one page; rows go to libtiff through writeRow(tif, row, y). The last
// page's directory is written here, checked, rather than left to the close; then the complete
// file is closed and replaces the target.
template <class T, class Row>
void TIFFWriter::WritePages(const T* data, ImgVoxelType type, Row writeRow) {
  if (header.voxelType != type)
    throw IOException("TIFF::SaveImageData: voxel type does not match the header.");
  if (!tif_) WriteFailure();
  TIFF* tif = tif_.get();
  const size_t w = header.size.x, h = header.size.y;
  const T* row = data;
  for (size_t z = 0; z < header.size.z; ++z) {
    if (z > 0) {
      if (!TIFFWriteDirectory(tif)) WriteFailure();
      SaveImageInfo();
    }
    for (size_t y = 0; y < h; ++y, row += w)
      if (writeRow(tif, row, static_cast<uint32_t>(y)) < 0) WriteFailure();
  }
  if (!TIFFWriteDirectory(tif) || !TIFFFlush(tif)) WriteFailure();
  tif_.reset();
  if (!holdCommit) CommitFiles();
}

namespace {
// Rows of the packed sample types go to libtiff straight from the image, which it does not
// modify (no predictor, no byte swapping: files are written in native order).
template <class T>
int WriteRow(TIFF* tif, const T* row, uint32_t y) {
  return TIFFWriteScanline(tif, const_cast<T*>(row), y, 0);
}
}  // namespace

void TIFFWriter::SaveImageData(const std::complex<double>*) { throw IOException(kComplexRefused); }
void TIFFWriter::SaveImageData(const std::complex<float>*) { throw IOException(kComplexRefused); }
void TIFFWriter::SaveImageData(const float* data) {
  WritePages(data, IMG_FLOAT, WriteRow<float>);
}
void TIFFWriter::SaveImageData(const RGB_generic<unsigned short>* data) {
  WritePages(data, IMG_RGB16, WriteRow<RGB_generic<unsigned short>>);
}
void TIFFWriter::SaveImageData(const unsigned short* data) {
  WritePages(data, IMG_GRAY16, WriteRow<unsigned short>);
}
void TIFFWriter::SaveImageData(const RGB_generic<unsigned char>* data) {
  WritePages(data, IMG_RGB, WriteRow<RGB_generic<unsigned char>>);
}
void TIFFWriter::SaveImageData(const unsigned char* data) {
  WritePages(data, IMG_GRAY8, WriteRow<unsigned char>);
}
void TIFFWriter::SaveImageData(const bool* data) { SaveBinData(data); }

void TIFFWriter::SaveBinData(const bool* data) {
  const size_t w = header.size.x;
  std::vector<unsigned char> packed((w + 7) / 8);
  WritePages(data, IMG_BINARY, [&](TIFF* tif, const bool* row, uint32_t y) {
    std::fill(packed.begin(), packed.end(), 0);
    for (size_t x = 0; x < w; ++x)
      if (row[x]) packed[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return TIFFWriteScanline(tif, packed.data(), y, 0);
  });
}

}  // namespace ormo
