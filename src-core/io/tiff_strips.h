#pragma once
// How the TIFF reader reaches a file's pages without trusting them: one account of each page as
// its directory describes it, the directories as stored, the file's budget of strips and memory,
// and the decoders that turn strips into rows. Every check that fails says what it found, as a
// text for the one line the reader writes before its refusal. Private to the TIFF reader.
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/tiff_description.h"

namespace ormo {
namespace detail {

// The private fields of the z offset and z resolution.
constexpr ttag_t kZPositionTag = 65000;
constexpr ttag_t kZResolutionTag = 65001;

// n with its thousands grouped: "2,147,483,648".
std::string Grouped(uint64_t n);

// One directory as stored, read without libtiff: where it lies, its bytes (entries and
// out-of-line values, each value counted at most once the file's size), its link to the next
// one, and the one field libtiff does not keep as stored.
struct RawDirectory {
  uint64_t bytes = 0;
  uint64_t next = 0;
  uint64_t stripOffsetsAt = 0;  // where an out-of-line StripOffsets array lies; 0 when inline
  int resolutionUnit = -1;      // a ResolutionUnit of one SHORT; -1 where there is none
};

// Reads the directory of page at at without libtiff: what is wrong where it does not lie inside
// the file, empty where it does.
std::string ReadRawDirectory(TIFF* tif, uint64_t at, uint64_t fileSize, size_t page,
                             RawDirectory& dir);

// One page as its directory describes it, read once from the current directory (see ReadPage):
// what the reader, the strip checks, the decoders and the descriptions all take from it, with
// the library's defaults where a field is absent.
struct Page {
  size_t index = 0;
  // The layout, which every slice shares with the first.
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 1, samplesPerPixel = 1, planar = 1, orientation = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK, sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t extraSamples = 0;
  bool tiled = false;
  // PageNumber, or the page's index (wrapped into the field's 16 bits) and 0 where it has none:
  // diagnostic lines only.
  uint16_t pageOrder = 0, pageCount = 0;
  // How its strips are coded and where they lie.
  uint16_t compression = COMPRESSION_NONE;
  uint16_t predictor = PREDICTOR_NONE;  // read for Deflate pages only, which are inflated here
  bool bitsReversed = false;            // FillOrder 2
  uint32_t rowsPerStrip = 0;            // the page's height where the field is absent or 0
  bool declaresStripHeight = false;     // RowsPerStrip stored, and not 2^32 - 1
  uint64_t rowBytes = 0;                // a stored row's bytes (libtiff's); 0 for tiles, or none
  bool stripsKnown = false;             // the two arrays below are libtiff's whole
  std::vector<uint64_t> stripOffsets, stripCounts;
  // What the header and the descriptions take from the first page.
  float xPosition = 0, yPosition = 0, zPosition = 0;
  ResolutionFields resolution;
  std::string description;  // ImageDescription; empty where there is none

  bool SameLayout(const Page& o) const {
    return width == o.width && height == o.height && bitsPerSample == o.bitsPerSample &&
           photometric == o.photometric && planar == o.planar &&
           samplesPerPixel == o.samplesPerPixel && orientation == o.orientation &&
           sampleFormat == o.sampleFormat && extraSamples == o.extraSamples;
  }
  PageShape Shape() const {
    return {width, height, samplesPerPixel, bitsPerSample, sampleFormat};
  }
};

// The current directory's page, index counted from 0; stored is its directory as read without
// libtiff (empty where it was not).
Page ReadPage(TIFF* tif, size_t index, const RawDirectory& stored);

uint64_t FileSize(TIFF* tif);

struct DecoderScratch;

// The decoders of one file, trusted with nothing. reports counts the errors and the warnings of
// damage libtiff reports about the file (see DecodesWhole).
class Decoder {
 public:
  Decoder(TIFF* tif, const unsigned long& reports);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the strips of page, the current directory, that hold rows [yBegin, yEnd), each once
  // and from its start (compressed strips cannot be entered midway); every row in the range goes
  // to onRow(y, row), except that a strip wholly inside the range is decoded straight to
  // place(first row) when that is not null. False, and Fault() says why, when a strip or row does
  // not decode.
  template <class Place, class Row>
  bool Rows(const Page& page, uint32_t yBegin, uint32_t yEnd, Place place, Row onRow);

  const std::string& Fault() const { return fault_; }

 private:
  bool Start(const Page& page);
  // Strip s of rows rows, decoded whole to to.
  bool Whole(uint32_t s, uint32_t rows, unsigned char* to);
  // Strip s of rows rows, row by row into the row buffer: Begin, then Next for each row from the
  // strip's first (compressed strips) or from any, then End with the rows left unread.
  bool Decodable(uint32_t s, uint32_t rows);
  bool Begin(uint32_t s, uint32_t rows);
  bool Next(uint32_t s, uint32_t y);
  bool End(uint32_t s, uint32_t rows, uint32_t unread);
  bool Fail(uint32_t s, const std::string& what);
  size_t MostBytes(uint32_t rows) const;
  std::string Beyond(uint32_t rows) const;
  unsigned char* Scratch(size_t bytes);
  unsigned char* RowBuffer();

  TIFF* tif_;
  const unsigned long& reports_;
  const Page* page_ = nullptr;
  size_t line_ = 0;
  std::string fault_;
  std::unique_ptr<DecoderScratch> scratch_;
};

// Strips seen so far, as runs of disjoint byte ranges sorted by offset, each run at most half
// as long as the one before: n strips cost O(n log^2 n) in whatever order pages place them, and
// contiguous strips (the usual layout) take one range.
class StripRanges {
 public:
  using Range = std::pair<uint64_t, uint64_t>;  // [first byte, end)

  // Adds the strips of one page: what overlaps, empty where they lie apart from one another and
  // from the strips of earlier pages.
  std::string AddPage(std::vector<Range> page, size_t index);

 private:
  static bool Overlaps(const std::vector<Range>& run, const Range& r);
  std::vector<std::vector<Range>> runs_;
};

// What reading the header of a whole file may cost, checked page by page so that the walk
// stays linear in the file's size whatever the directories share, and stops at the first page
// that breaks a bound.
//  - The directories and the values they point at are read once per page. A file's own bytes
//    hold them once each; directories that share values (one strip array for many pages) would
//    make the walk pages x values long, so their total may not exceed the file's size plus
//    1 MiB (room for small shared values such as colour maps). A strip array shared by two
//    pages is refused at the second, before libtiff reads it again.
//  - Strips may not overlap one another, within a page or across pages: data a real writer
//    stores once per page. Non-overlapping strips of at least one byte number at most the
//    file's size, and together they bound the decoded data below.
//  - The memory the image takes (its voxel type's bytes per voxel, so 1 per bilevel voxel and
//    6 per palette voxel) may not exceed the strips' bytes times the largest expansion of their
//    compression, summed over the file: uncompressed 1 (times the voxel's bytes per stored
//    byte), PackBits 128 (two bytes give at most 128), LZW and Deflate 4096 (their worst cases
//    are about 2730 and 1032), the other codecs libtiff decodes 1024, since nothing bounds
//    them. A page beyond its share whose rows its codec could still hold (those others up to
//    65536: Group 3/4 code a blank row in a bit or two, so a real blank page is a few KB
//    whatever its size) is decoded once, strip by strip or row by row in scratch of at most
//    8 MiB, and counts when that succeeds: a damaged file is refused at the cost of
//    one strip or row, never of the memory its declared size asks for.
struct FileBudget {
  uint64_t fileSize = 0;
  uint64_t directoryBytes = 0;
  uint64_t stripCount = 0;
  StripRanges strips;
  double memoryBytes = 0, allowedBytes = 0;

  std::map<uint64_t, size_t> stripArrays;  // where each page's strip offsets lie

  // Counts the directory of page: what breaks the bound, empty where the walk may go on.
  std::string AddDirectory(const RawDirectory& dir, size_t page);
};

// Whether the strips of a strip-organised page can hold the rows it declares within the file's
// budget: every strip inside the file and of at least one byte and apart from all strips so
// far, uncompressed strips as long as the page, and the memory of all pages so far within their
// expansion bound, or else this page decoded whole by decodePage() (which answers what failed,
// empty where nothing did). What breaks the budget, empty where nothing does. Checked before the
// image is sized from the declared width and height.
std::string AddPageStrips(const Page& page, FileBudget& budget,
                          const std::function<std::string()>& decodePage);

// Strips are decoded whole into scratch up to this size; larger ones that the VOI needs only
// part of are read row by row, so a small VOI of a page in one big strip costs one row of
// memory (and, for Deflate, whose check sum ends the stream, the whole strip's inflating).
constexpr uint64_t kMaxStripScratch = uint64_t{8} << 20;

template <class Place, class Row>
bool Decoder::Rows(const Page& page, uint32_t yBegin, uint32_t yEnd, Place place, Row onRow) {
  if (!Start(page)) return false;
  const uint32_t rowsPerStrip = std::min(page.rowsPerStrip, page.height);
  for (uint32_t first = yBegin / rowsPerStrip * rowsPerStrip; first < yEnd;
       first += rowsPerStrip) {
    const uint32_t rows = std::min(rowsPerStrip, page.height - first);
    const uint32_t s = first / rowsPerStrip;
    unsigned char* to = first >= yBegin && first + rows <= yEnd ? place(first) : nullptr;
    if (to) {
      if (!Whole(s, rows, to)) return false;
      continue;
    }
    const uint32_t stop = std::min(first + rows, yEnd);
    if (static_cast<uint64_t>(rows) * line_ <= kMaxStripScratch) {
      unsigned char* strip = Scratch(static_cast<size_t>(rows) * line_);
      if (!Whole(s, rows, strip)) return false;
      for (uint32_t y = std::max(first, yBegin); y < stop; ++y)
        onRow(y, strip + static_cast<size_t>(y - first) * line_);
      continue;
    }
    // Uncompressed rows can be entered midway; compressed ones decode from the strip's start.
    if (!Begin(s, rows)) return false;
    for (uint32_t y = page.compression != COMPRESSION_NONE ? first : std::max(first, yBegin);
         y < stop; ++y) {
      if (!Next(s, y)) return false;
      if (y >= yBegin) onRow(y, RowBuffer());
    }
    if (!End(s, rows, first + rows - stop)) return false;
  }
  return true;
}

}  // namespace detail
}  // namespace ormo
