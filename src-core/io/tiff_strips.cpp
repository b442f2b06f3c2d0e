#include "io/tiff_strips.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include "rgb.h"

namespace ormo {
namespace detail {

// pageIndex stands in for a missing PageNumber (wrapped into the field's 16 bits, diagnostic
// lines only).
PageLayout ReadLayout(TIFF* tif, size_t pageIndex) {
  PageLayout p;
  p.tiled = TIFFIsTiled(tif) != 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samplesPerPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bitsPerSample);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &p.orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &p.sampleFormat);
  // No library default: a page without the field reads as grey, or as RGB with three samples.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
    p.photometric = p.samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &p.extraSamples, &extraTypes);
  if (!TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p.pageOrder, &p.pageCount)) {
    p.pageOrder = static_cast<uint16_t>(pageIndex);
    p.pageCount = 0;
  }
  return p;
}

uint64_t FileSize(TIFF* tif) { return TIFFGetSizeProc(tif)(TIFFClientdata(tif)); }

namespace {

// Reads n bytes at offset at through libtiff's own file procedures.
bool ReadRaw(TIFF* tif, uint64_t at, void* buffer, tmsize_t n) {
  const thandle_t fd = TIFFClientdata(tif);
  return TIFFGetSeekProc(tif)(fd, at, SEEK_SET) == at && TIFFGetReadProc(tif)(fd, buffer, n) == n;
}

// The unsigned number of width (2, 4 or 8) bytes at raw, in the file's byte order.
uint64_t Unpack(TIFF* tif, const unsigned char* raw, int width) {
  uint64_t v = 0;
  if (width == 2) {
    uint16_t x;
    std::memcpy(&x, raw, 2);
    if (TIFFIsByteSwapped(tif)) TIFFSwabShort(&x);
    v = x;
  } else if (width == 4) {
    uint32_t x;
    std::memcpy(&x, raw, 4);
    if (TIFFIsByteSwapped(tif)) TIFFSwabLong(&x);
    v = x;
  } else {
    std::memcpy(&v, raw, 8);
    if (TIFFIsByteSwapped(tif)) TIFFSwabLong8(&v);
  }
  return v;
}

}  // namespace

// Reads the directory at at without libtiff; false when it does not lie inside the file.
bool ReadRawDirectory(TIFF* tif, uint64_t at, uint64_t fileSize, RawDirectory& dir) {
  const bool big = TIFFIsBigTIFF(tif) != 0;
  const int countWidth = big ? 8 : 2, entrySize = big ? 20 : 12, valueWidth = big ? 8 : 4;
  unsigned char raw[20] = {};
  if (at > fileSize || !ReadRaw(tif, at, raw, countWidth)) return false;
  const uint64_t entries = Unpack(tif, raw, countWidth);
  if (entries > fileSize) return false;
  const uint64_t linkAt = at + countWidth + entries * entrySize;
  if (linkAt + valueWidth > fileSize) return false;
  dir.bytes = countWidth + entries * entrySize + valueWidth;
  std::vector<unsigned char> table(static_cast<size_t>(entries * entrySize));
  if (!table.empty() && !ReadRaw(tif, at + countWidth, table.data(), static_cast<tmsize_t>(table.size())))
    return false;
  for (uint64_t e = 0; e < entries; ++e) {
    const unsigned char* entry = table.data() + e * entrySize;
    const uint64_t type = Unpack(tif, entry + 2, 2);
    const uint64_t count = Unpack(tif, entry + 4, big ? 8 : 4);
    const int size = type < 19 ? TIFFDataWidth(static_cast<TIFFDataType>(type)) : 0;
    if (size == 0 || count > fileSize) continue;  // unknown types and impossible counts: no read
    const uint64_t valueBytes = count * static_cast<uint64_t>(size);
    if (valueBytes <= static_cast<uint64_t>(valueWidth)) continue;
    dir.bytes += valueBytes;
    if (Unpack(tif, entry, 2) == TIFFTAG_STRIPOFFSETS)
      dir.stripOffsetsAt = Unpack(tif, entry + 4 + (big ? 8 : 4), valueWidth);
  }
  if (!ReadRaw(tif, linkAt, raw, valueWidth)) return false;
  dir.next = Unpack(tif, raw, valueWidth);
  return true;
}

// ResolutionUnit of the current directory as stored, 1 (none) when absent. libtiff drops the
// values above centimetre when it reads a directory, but tifffile writes millimetre (4) and
// micrometre (5) on request.
uint16_t StoredResolutionUnit(TIFF* tif) {
  uint16_t unit = RESUNIT_NONE;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit)) return unit;
  const bool big = TIFFIsBigTIFF(tif) != 0;
  const int countWidth = big ? 8 : 2, entrySize = big ? 20 : 12;
  const uint64_t at = TIFFCurrentDirOffset(tif);
  unsigned char raw[20] = {};
  if (!ReadRaw(tif, at, raw, countWidth)) return RESUNIT_NONE;
  const uint64_t entries = std::min<uint64_t>(Unpack(tif, raw, countWidth), 0xffff);
  for (uint64_t e = 0; e < entries; ++e) {
    if (!ReadRaw(tif, at + countWidth + e * entrySize, raw, entrySize)) break;
    if (Unpack(tif, raw, 2) == TIFFTAG_RESOLUTIONUNIT && Unpack(tif, raw + 2, 2) == TIFF_SHORT &&
        Unpack(tif, raw + 4, big ? 8 : 4) == 1)
      return static_cast<uint16_t>(Unpack(tif, raw + (big ? 12 : 8), 2));
  }
  return RESUNIT_NONE;
}

// Whether a warning is one libtiff gives about data it goes on to decode whole: an old
// writer's bit order of LZW codes, its old-style JPEG, or a last JPEG strip coded at the full
// strip height. Every other warning of a decoder is damage: the fax decoders' rows cut short, a
// JPEG strip shorter than its rows, libjpeg's made-up voxels. libjpeg passes on only the first of its warnings
// about a strip, so even a harmless one of its own (bytes skipped before a marker) counts: it
// could hide one of made-up voxels behind it.
bool DecodesWhole(const char* fmt) {
  return std::strcmp(fmt, "Old-style LZW codes, convert file") == 0 ||
         std::strcmp(fmt,
                     "Deprecated and troublesome old-style JPEG compression mode, please convert "
                     "to new-style JPEG compression and notify vendor of writing software") == 0 ||
         std::strcmp(fmt,
                     "JPEG strip size exceeds expected dimensions, expected %ux%u, got %ux%u") == 0;
}

namespace {

// Strips are decoded whole into scratch up to this size; larger ones that the VOI needs only
// part of are read row by row, so a small VOI of a page in one big strip costs one row of
// memory (and, for Deflate, whose check sum ends the stream, the whole strip's inflating).
constexpr uint64_t kMaxStripScratch = uint64_t{8} << 20;

// How the bytes a page's Deflate streams inflate to become the rows libtiff would deliver: the
// predictor undone row by row, then the samples in the host's byte order (the floating-point
// predictor gives them in that order itself).
struct SampleCoding {
  uint16_t predictor = PREDICTOR_NONE, bits = 1, samples = 1, format = SAMPLEFORMAT_UINT;
  bool swapped = false;

  SampleCoding() = default;
  explicit SampleCoding(TIFF* tif) : swapped(TIFFIsByteSwapped(tif) != 0) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  }

  // The combinations libtiff decodes; it refuses the others.
  bool Known() const {
    switch (predictor) {
      case PREDICTOR_NONE: return true;
      case PREDICTOR_HORIZONTAL: return bits == 8 || bits == 16 || bits == 32 || bits == 64;
      case PREDICTOR_FLOATINGPOINT:
        return format == SAMPLEFORMAT_IEEEFP &&
               (bits == 16 || bits == 24 || bits == 32 || bits == 64);
      default: return false;
    }
  }

  // Rewrites count rows of line bytes in place; tmp is scratch.
  void Restore(unsigned char* rows, size_t count, size_t line,
               std::vector<unsigned char>& tmp) const {
    if (predictor == PREDICTOR_FLOATINGPOINT) {
      for (size_t r = 0; r < count; ++r) FloatingPoint(rows + r * line, line, tmp);
      return;
    }
    if (swapped) Swab(rows, count * line);
    if (predictor != PREDICTOR_HORIZONTAL) return;
    for (size_t r = 0; r < count; ++r) {
      unsigned char* row = rows + r * line;
      switch (bits) {
        case 8: Accumulate<uint8_t>(row, line); break;
        case 16: Accumulate<uint16_t>(row, line); break;
        case 32: Accumulate<uint32_t>(row, line); break;
        default: Accumulate<uint64_t>(row, line); break;
      }
    }
  }

 private:
  void Swab(unsigned char* p, size_t n) const {
    const tmsize_t count = static_cast<tmsize_t>(n / (bits / 8 ? bits / 8 : 1));
    switch (bits) {
      case 16: TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(p), count); break;
      case 24: TIFFSwabArrayOfTriples(p, count); break;
      case 32: TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(p), count); break;
      case 64: TIFFSwabArrayOfLong8(reinterpret_cast<uint64_t*>(p), count); break;
      default: break;  // bytes and packed bits: nothing to swap
    }
  }

  // Each sample plus the one a pixel before, in the sample's own width.
  template <class U>
  void Accumulate(unsigned char* row, size_t line) const {
    for (size_t i = samples * sizeof(U); i < line; i += sizeof(U)) {
      U a, b;
      std::memcpy(&a, row + i - samples * sizeof(U), sizeof(U));
      std::memcpy(&b, row + i, sizeof(U));
      b = static_cast<U>(a + b);
      std::memcpy(row + i, &b, sizeof(U));
    }
  }

  // Bytes summed across the row, then the row's byte planes (most significant first) gathered
  // into samples.
  void FloatingPoint(unsigned char* row, size_t line, std::vector<unsigned char>& tmp) const {
    for (size_t i = samples; i < line; ++i)
      row[i] = static_cast<unsigned char>(row[i] + row[i - samples]);
    tmp.assign(row, row + line);
    const size_t width = bits / 8, n = line / width;
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    const bool little = first == 1;
    for (size_t i = 0; i < n; ++i)
      for (size_t b = 0; b < width; ++b)
        row[i * width + b] = tmp[(little ? width - 1 - b : b) * n + i];
  }
};

// A Deflate strip inflated piece by piece in fixed memory (its input read in chunks), for strips
// too big for scratch; zlib checks the stream's end and check sum.
class StreamedStrip {
 public:
  StreamedStrip(TIFF* tif, uint32_t s) : tif_(tif), in_(64 << 10) {
    int err = 0;
    at_ = TIFFGetStrileOffsetWithErr(tif, s, &err);
    left_ = TIFFGetStrileByteCountWithErr(tif, s, &err);
    open_ = !err && inflateInit(&z_) == Z_OK;
  }
  ~StreamedStrip() {
    if (open_) inflateEnd(&z_);
  }
  StreamedStrip(const StreamedStrip&) = delete;
  StreamedStrip& operator=(const StreamedStrip&) = delete;

  // The next n bytes of the stream; false when it is damaged or ends before.
  bool Next(unsigned char* out, size_t n) {
    size_t got = 0;
    return Inflate(out, n, got) && got == n;
  }

  // Inflates the rest of the stream: true when it ends, its check sum right, after fewest to
  // most further bytes.
  bool Finish(size_t fewest, size_t most) {
    unsigned char sink[4096];
    size_t total = 0;
    while (!ended_) {
      size_t got = 0;
      if (!Inflate(sink, sizeof sink, got)) return false;
      total += got;
      if (total > most) return false;
    }
    return total >= fewest;
  }

 private:
  bool Inflate(unsigned char* out, size_t n, size_t& got) {
    if (!open_) return false;
    while (got < n && !ended_) {
      if (z_.avail_in == 0) {
        if (left_ == 0) return false;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left_, in_.size()));
        if (!ReadRaw(tif_, at_, in_.data(), static_cast<tmsize_t>(chunk))) return false;
        at_ += chunk;
        left_ -= chunk;
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(chunk);
      }
      const uInt room = static_cast<uInt>(std::min<size_t>(n - got, 1u << 30));
      z_.next_out = out + got;
      z_.avail_out = room;
      const int r = inflate(&z_, Z_NO_FLUSH);
      got += room - z_.avail_out;
      if (r == Z_STREAM_END)
        ended_ = true;
      else if (r != Z_OK)
        return false;
    }
    return true;
  }

  TIFF* tif_;
  std::vector<unsigned char> in_;
  uint64_t at_ = 0, left_ = 0;
  z_stream z_{};
  bool open_ = false, ended_ = false;
};

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

// The decoders of one file, trusted with nothing. A Deflate strip counts as decoded only when
// its zlib stream inflates to its end and check sum and gives exactly the strip's bytes (bytes
// after the stream's end are ignored, as libtiff's own decoder does; a page's last strip may
// hold the rows up to the declared strip height, which some writers code and which are dropped;
// a strip whose count is far beyond its bytes is inflated from the file in pieces). Any
// other strip or row counts only when libtiff returns its full count and reports no error or
// warning of damage on the way (a Group 3/4 strip that ends early, for one, is only warned
// about), and a WebP strip only when its picture is the strip's size; its room is zeroed first,
// so that bytes a decoder leaves unwritten never carry earlier memory. A checked stream and an
// uncompressed strip or row (libtiff reads it whole or fails) write every byte they report, and
// are not zeroed.
class DecoderImpl {
 public:
  DecoderImpl(TIFF* tif, const unsigned long& reports) : tif_(tif), reports_(reports) {}

  // Decodes the strips of the current page that hold rows [yBegin, yEnd) of its height rows,
  // each once and from its start (compressed strips cannot be entered midway); every row in the
  // range goes to onRow(y, row), except that a strip wholly inside the range is decoded straight
  // to place(first row) when that is not null. rowBytes is the bytes of a row as the caller
  // takes it. False when a strip or row does not decode.
  template <class Place, class Row>
  bool Rows(uint32_t height, uint64_t rowBytes, uint32_t yBegin, uint32_t yEnd, Place place,
            Row onRow) {
    TIFF* tif = tif_;
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0 || static_cast<uint64_t>(scanline) < rowBytes) return false;
    const size_t line = static_cast<size_t>(scanline);
    uint32_t declared = std::numeric_limits<uint32_t>::max();
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &declared);
    if (declared == 0) declared = height;
    const uint32_t rowsPerStrip = std::min(declared, height);
    // A last strip may be coded at the strip height the file declares (some writers code it
    // whole), also a page's only strip whose height exceeds the page's. No writer codes rows
    // beyond a height it never declared: without the field, or with 2^32 - 1 in it (TIFF's
    // spelling of the default, which libtiff stores only on request; tifffile stores the page's
    // height), the page is one strip of its own rows and no more.
    uint32_t stored = 0;
    const bool declares = TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &stored) &&
                          stored != std::numeric_limits<uint32_t>::max();
    const uint32_t codedHeight = declares ? declared : rowsPerStrip;
    const size_t full = codedHeight > std::numeric_limits<size_t>::max() / line
                            ? std::numeric_limits<size_t>::max()
                            : static_cast<size_t>(codedHeight) * line;
    compression_ = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression_);
    deflate_ = compression_ == COMPRESSION_ADOBE_DEFLATE || compression_ == COMPRESSION_DEFLATE;
    if (deflate_) coding_ = SampleCoding(tif);
    line_ = line;
    if (deflate_ && !coding_.Known()) return false;
    if (deflate_ && !inflater_) inflater_.reset(libdeflate_alloc_decompressor());
    if (deflate_ && !inflater_) return false;
    width_ = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width_);
    std::vector<unsigned char> strip;
    for (uint32_t first = yBegin / rowsPerStrip * rowsPerStrip; first < yEnd;
         first += rowsPerStrip) {
      const uint32_t rows = std::min(rowsPerStrip, height - first);
      const size_t bytes = static_cast<size_t>(rows) * line;
      const uint32_t s = TIFFComputeStrip(tif, first, 0);
      if (compression_ == COMPRESSION_WEBP && !WebPFits(s, rows)) return false;
      unsigned char* to = first >= yBegin && first + rows <= yEnd && line == rowBytes
                              ? place(first)
                              : nullptr;
      if (to) {
        if (!DecodeStrip(s, to, bytes, full)) return false;
        continue;
      }
      const bool rowWise = bytes > kMaxStripScratch;
      strip.resize(rowWise ? line : bytes);
      if (!rowWise && !DecodeStrip(s, strip.data(), bytes, full)) return false;
      std::optional<StreamedStrip> stream;
      if (rowWise && deflate_) stream.emplace(tif, s);
      // Uncompressed rows can be entered midway; compressed ones decode from the strip's start.
      const bool fromStart = rowWise && compression_ != COMPRESSION_NONE;
      const uint32_t stop = std::min(first + rows, yEnd);
      for (uint32_t y = fromStart ? first : std::max(first, yBegin); y < stop; ++y) {
        if (rowWise && !(stream ? NextRow(*stream, strip.data(), line)
                                : DecodeRow(y, strip.data(), line)))
          return false;
        if (y >= yBegin) onRow(y, strip.data() + (rowWise ? 0 : (y - first) * line));
      }
      // The rest of the stream too, for its check sum.
      const size_t rest = static_cast<size_t>(first + rows - stop) * line;
      if (stream && !stream->Finish(rest, rest + full - bytes)) return false;
    }
    return true;
  }

 private:
  bool DecodeStrip(uint32_t s, unsigned char* to, size_t bytes, size_t full) {
    if (deflate_) return InflateStrip(s, to, bytes, full);
    if (compression_ != COMPRESSION_NONE) std::memset(to, 0, bytes);
    const unsigned long before = reports_;
    return TIFFReadEncodedStrip(tif_, s, to, static_cast<tmsize_t>(bytes)) ==
               static_cast<tmsize_t>(bytes) &&
           reports_ == before;
  }
  bool DecodeRow(uint32_t y, unsigned char* to, size_t bytes) {
    if (compression_ != COMPRESSION_NONE) std::memset(to, 0, bytes);
    const unsigned long before = reports_;
    return TIFFReadScanline(tif_, to, y, 0) >= 0 && reports_ == before;
  }

  bool InflateStrip(uint32_t s, unsigned char* to, size_t bytes, size_t full) {
    int err = 0;
    const uint64_t count = TIFFGetStrileByteCountWithErr(tif_, s, &err);
    if (err || count == 0 || count > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()))
      return false;
    // A count far beyond the strip's bytes holds little but what follows its stream's end: not
    // read into memory whole.
    const bool whole = count <= kMaxStripScratch || count / 2 <= bytes;
    libdeflate_result r = LIBDEFLATE_INSUFFICIENT_SPACE;
    if (whole) {
      raw_.resize(static_cast<size_t>(count));
      if (TIFFReadRawStrip(tif_, s, raw_.data(), static_cast<tmsize_t>(count)) !=
          static_cast<tmsize_t>(count))
        return false;
      r = libdeflate_zlib_decompress(inflater_.get(), raw_.data(), raw_.size(), to, bytes,
                                     nullptr);
    }
    if (!whole || (r == LIBDEFLATE_INSUFFICIENT_SPACE && full > bytes)) {
      // That, or perhaps a last strip coded at the full strip height: inflated, and its rows
      // beyond the page checked, in fixed memory.
      StreamedStrip stream(tif_, s);
      if (!stream.Next(to, bytes) || !stream.Finish(0, full - bytes)) return false;
    } else if (r != LIBDEFLATE_SUCCESS) {
      return false;
    }
    coding_.Restore(to, bytes / line_, line_, tmp_);
    return true;
  }
  bool NextRow(StreamedStrip& stream, unsigned char* to, size_t line) {
    if (!stream.Next(to, line)) return false;
    coding_.Restore(to, 1, line, tmp_);
    return true;
  }

  // Whether strip s holds a WebP picture of the page's width and the strip's rows. libtiff
  // takes a narrower one without a word: it leaves the rest of a strip unwritten and, row by
  // row, hands on what its own buffer held before.
  bool WebPFits(uint32_t s, uint32_t rows) const {
    int err = 0;
    const uint64_t at = TIFFGetStrileOffsetWithErr(tif_, s, &err);
    const uint64_t count = TIFFGetStrileByteCountWithErr(tif_, s, &err);
    unsigned char h[30] = {};  // RIFF header, chunk header, the picture's header
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof h));
    if (err || !ReadRaw(tif_, at, h, static_cast<tmsize_t>(n)) ||
        std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0)
      return false;
    auto le = [&](size_t i, size_t bytes) {
      uint32_t v = 0;
      for (size_t k = bytes; k-- > 0;) v = v << 8 | h[i + k];
      return v;
    };
    uint32_t w = 0, ht = 0;
    if (n >= 30 && std::memcmp(h + 12, "VP8 ", 4) == 0) {  // lossy
      w = le(26, 2) & 0x3fff;
      ht = le(28, 2) & 0x3fff;
    } else if (n >= 25 && std::memcmp(h + 12, "VP8L", 4) == 0) {  // lossless
      w = (le(21, 4) & 0x3fff) + 1;
      ht = (le(21, 4) >> 14 & 0x3fff) + 1;
    } else if (n >= 30 && std::memcmp(h + 12, "VP8X", 4) == 0) {  // extended: the canvas
      w = le(24, 3) + 1;
      ht = le(27, 3) + 1;
    }
    return w == width_ && ht == rows;
  }

  TIFF* tif_;
  const unsigned long& reports_;
  uint16_t compression_ = COMPRESSION_NONE;
  bool deflate_ = false;
  size_t line_ = 0;
  uint32_t width_ = 0;
  SampleCoding coding_;
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater_;
  std::vector<unsigned char> raw_, tmp_;
};

namespace {

// The expansion taken on trust (see FileBudget), and the one a page may reach by decoding first.
uint64_t MaxExpansion(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 128;
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 4096;
    default: return 1024;
  }
}

uint64_t ProvableExpansion(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return MaxExpansion(compression);
    default: return 1 << 16;
  }
}

// Bytes one voxel of the page takes in memory once read: a bilevel voxel is a bool, a palette
// index an RGB16 voxel.
unsigned VoxelBytes(const PageLayout& p) {
  if (p.photometric == PHOTOMETRIC_PALETTE) return sizeof(RGB_generic<unsigned short>);
  const unsigned bits = static_cast<unsigned>(p.bitsPerSample) * p.samplesPerPixel;
  return bits <= 8 ? 1 : (bits + 7) / 8;
}

}  // namespace

Decoder::Decoder(TIFF* tif, const unsigned long& reports)
    : impl_(std::make_unique<DecoderImpl>(tif, reports)) {}

Decoder::~Decoder() = default;

bool Decoder::Rows(uint32_t height, uint64_t rowBytes, uint32_t yBegin, uint32_t yEnd,
                   const std::function<unsigned char*(uint32_t)>& place,
                   const std::function<void(uint32_t, const unsigned char*)>& onRow) {
  return impl_->Rows(height, rowBytes, yBegin, yEnd, place, onRow);
}

// Strips of earlier pages are checked against every run by binary search; the page's own
// merged strips then join the last run, merging runs like the digits of a binary counter.
bool StripRanges::AddPage(std::vector<Range> page) {
  std::sort(page.begin(), page.end());
  std::vector<Range> merged;
  for (const Range& r : page) {
    if (!merged.empty() && r.first < merged.back().second) return false;
    if (!merged.empty() && r.first == merged.back().second)
      merged.back().second = r.second;
    else
      merged.push_back(r);
  }
  for (const std::vector<Range>& run : runs_)
    for (const Range& r : merged)
      if (Overlaps(run, r)) return false;
  while (!runs_.empty() && runs_.back().size() <= 2 * merged.size()) {
    std::vector<Range> both;
    both.reserve(runs_.back().size() + merged.size());
    std::merge(runs_.back().begin(), runs_.back().end(), merged.begin(), merged.end(),
               std::back_inserter(both));
    runs_.pop_back();
    merged.clear();
    for (const Range& r : both) {
      if (!merged.empty() && r.first == merged.back().second)
        merged.back().second = r.second;
      else
        merged.push_back(r);
    }
  }
  runs_.push_back(std::move(merged));
  return true;
}

bool StripRanges::Overlaps(const std::vector<Range>& run, const Range& r) {
  auto after = std::upper_bound(run.begin(), run.end(), Range(r.first, UINT64_MAX));
  if (after != run.end() && after->first < r.second) return true;
  return after != run.begin() && std::prev(after)->second > r.first;
}

bool FileBudget::AddDirectory(const RawDirectory& dir) {
  directoryBytes += dir.bytes;
  if (dir.stripOffsetsAt != 0 && !stripArrays.insert(dir.stripOffsetsAt).second) return false;
  return directoryBytes <= fileSize + (uint64_t{1} << 20);
}

bool AddPageStrips(TIFF* tif, const PageLayout& page, FileBudget& budget,
                   const std::function<bool()>& decodePage) {
  const uint32_t strips = TIFFNumberOfStrips(tif);
  if (strips == 0 || budget.stripCount + strips > budget.fileSize) return false;
  budget.stripCount += strips;
  uint64_t stored = 0;
  std::vector<StripRanges::Range> ranges;
  ranges.reserve(strips);
  for (uint32_t s = 0; s < strips; ++s) {
    int err = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, s, &err);
    const uint64_t count = TIFFGetStrileByteCountWithErr(tif, s, &err);
    if (err || count == 0 || offset > budget.fileSize || count > budget.fileSize - offset)
      return false;
    stored += count;
    ranges.emplace_back(offset, offset + count);
  }
  if (!budget.strips.AddPage(std::move(ranges))) return false;
  const uint64_t rowBytes = TIFFScanlineSize64(tif);
  if (rowBytes == 0 || page.height > std::numeric_limits<uint64_t>::max() / rowBytes) return false;
  const uint64_t pageBytes = rowBytes * page.height;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const double memory = static_cast<double>(page.width) * page.height * VoxelBytes(page);
  budget.memoryBytes += memory;
  if (compression == COMPRESSION_NONE) {
    if (stored < pageBytes) return false;
    budget.allowedBytes += memory;  // the stored bytes themselves
    return true;
  }
  const double share = static_cast<double>(stored) * static_cast<double>(MaxExpansion(compression));
  budget.allowedBytes += share;
  if (budget.memoryBytes <= budget.allowedBytes) return true;
  // Beyond the share: only a page whose decoded rows its codec could hold, and whose rows fit
  // the scratch, may prove itself by decoding.
  const double provable = static_cast<double>(stored) * ProvableExpansion(compression);
  if (static_cast<double>(pageBytes) > provable || rowBytes > kMaxStripScratch || !decodePage())
    return false;
  budget.allowedBytes += memory - share;  // the page justifies itself; the earlier ones fit
  return true;
}

}  // namespace detail
}  // namespace ormo
