#pragma once
// How the TIFF reader reaches a file's pages without trusting them: the layout of a page, the
// directories as stored, the file's budget of strips and memory, and the decoders that turn
// strips into rows. Private to the TIFF reader.
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace ormo {
namespace detail {

// The layout fields of one page, with the library's defaults where a field is absent.
struct PageLayout {
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 1, samplesPerPixel = 1, planar = 1, orientation = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK, sampleFormat = SAMPLEFORMAT_UINT;
  uint16_t extraSamples = 0;
  uint16_t pageOrder = 0, pageCount = 0;
  bool tiled = false;

  bool SameAs(const PageLayout& o) const {
    return width == o.width && height == o.height && bitsPerSample == o.bitsPerSample &&
           photometric == o.photometric && planar == o.planar &&
           samplesPerPixel == o.samplesPerPixel && orientation == o.orientation &&
           sampleFormat == o.sampleFormat && extraSamples == o.extraSamples;
  }
};

// The current page's layout; pageIndex stands in for a missing PageNumber (wrapped into the
// field's 16 bits, diagnostic lines only).
PageLayout ReadLayout(TIFF* tif, size_t pageIndex);

uint64_t FileSize(TIFF* tif);

// One directory as stored: where it lies, its bytes (entries and out-of-line values, each value
// counted at most once the file's size) and its link to the next one.
struct RawDirectory {
  uint64_t bytes = 0;
  uint64_t next = 0;
  uint64_t stripOffsetsAt = 0;  // where an out-of-line StripOffsets array lies; 0 when inline
};

// Reads the directory at at without libtiff; false when it does not lie inside the file.
bool ReadRawDirectory(TIFF* tif, uint64_t at, uint64_t fileSize, RawDirectory& dir);

// ResolutionUnit of the current directory as stored, 1 (none) when absent. libtiff drops the
// values above centimetre when it reads a directory, but tifffile writes millimetre (4) and
// micrometre (5) on request.
uint16_t StoredResolutionUnit(TIFF* tif);

// Whether a warning of libtiff's (its format text) is one about data it goes on to decode whole.
bool DecodesWhole(const char* fmt);

class DecoderImpl;

// The decoders of one file, trusted with nothing. reports counts the errors and the warnings of
// damage libtiff reports about the file (see DecodesWhole).
class Decoder {
 public:
  Decoder(TIFF* tif, const unsigned long& reports);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes the strips of the current page that hold rows [yBegin, yEnd) of its height rows,
  // each once and from its start (compressed strips cannot be entered midway); every row in the
  // range goes to onRow(y, row), except that a strip wholly inside the range is decoded straight
  // to place(first row) when that is not null. rowBytes is the bytes of a row as the caller
  // takes it. False when a strip or row does not decode.
  bool Rows(uint32_t height, uint64_t rowBytes, uint32_t yBegin, uint32_t yEnd,
            const std::function<unsigned char*(uint32_t)>& place,
            const std::function<void(uint32_t, const unsigned char*)>& onRow);

 private:
  std::unique_ptr<DecoderImpl> impl_;
};

// Strips seen so far, as runs of disjoint byte ranges sorted by offset, each run at most half
// as long as the one before: n strips cost O(n log^2 n) in whatever order pages place them, and
// contiguous strips (the usual layout) take one range.
class StripRanges {
 public:
  using Range = std::pair<uint64_t, uint64_t>;  // [first byte, end)

  // Adds the strips of one page; false when two of them overlap or one overlaps a strip of an
  // earlier page.
  bool AddPage(std::vector<Range> page);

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

  std::set<uint64_t> stripArrays;

  // Counts a directory's bytes; false when the walk would cost too much.
  bool AddDirectory(const RawDirectory& dir);
};

// Whether the strips of the current (strip-organised) page can hold the rows it declares within
// the file's budget: every strip inside the file and of at least one byte and apart from all
// strips so far, uncompressed strips as long as the page, and the memory of all pages so far
// within their expansion bound, or else this page decoded whole by decodePage() without a
// fault. Checked before the image is sized from the declared width and height.
bool AddPageStrips(TIFF* tif, const PageLayout& page, FileBudget& budget,
                   const std::function<bool()>& decodePage);

}  // namespace detail
}  // namespace ormo
