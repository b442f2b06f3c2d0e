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

std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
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

std::string ReadRawDirectory(TIFF* tif, uint64_t at, uint64_t fileSize, size_t page,
                             RawDirectory& dir) {
  const bool big = TIFFIsBigTIFF(tif) != 0;
  const int countWidth = big ? 8 : 2, entrySize = big ? 20 : 12, valueWidth = big ? 8 : 4;
  const std::string where = "the directory of page " + std::to_string(page) + " at byte " + Grouped(at);
  unsigned char raw[20] = {};
  if (at > fileSize || !ReadRaw(tif, at, raw, countWidth))
    return where + " lies past the file's end of " + Grouped(fileSize) + " bytes";
  const uint64_t entries = Unpack(tif, raw, countWidth);
  const uint64_t linkAt = at + countWidth + entries * entrySize;
  if (entries > fileSize || linkAt + valueWidth > fileSize)
    return where + " holds " + Grouped(entries) + " entries, which run past the file's end";
  dir = RawDirectory();
  dir.bytes = countWidth + entries * entrySize + valueWidth;
  std::vector<unsigned char> table(static_cast<size_t>(entries * entrySize));
  if (!table.empty() && !ReadRaw(tif, at + countWidth, table.data(), static_cast<tmsize_t>(table.size())))
    return where + " cannot be read";
  for (uint64_t e = 0; e < entries; ++e) {
    const unsigned char* entry = table.data() + e * entrySize;
    const uint64_t tag = Unpack(tif, entry, 2);
    const uint64_t type = Unpack(tif, entry + 2, 2);
    const uint64_t count = Unpack(tif, entry + 4, big ? 8 : 4);
    const unsigned char* value = entry + 4 + (big ? 8 : 4);
    if (tag == TIFFTAG_RESOLUTIONUNIT && type == TIFF_SHORT && count == 1 &&
        dir.resolutionUnit < 0)
      dir.resolutionUnit = static_cast<int>(Unpack(tif, value, 2));
    const int size = type < 19 ? TIFFDataWidth(static_cast<TIFFDataType>(type)) : 0;
    if (size == 0 || count > fileSize) continue;  // unknown types and impossible counts: no read
    const uint64_t valueBytes = count * static_cast<uint64_t>(size);
    if (valueBytes <= static_cast<uint64_t>(valueWidth)) continue;
    dir.bytes += valueBytes;
    if (tag == TIFFTAG_STRIPOFFSETS) dir.stripOffsetsAt = Unpack(tif, value, valueWidth);
  }
  if (!ReadRaw(tif, linkAt, raw, valueWidth)) return where + " cannot be read";
  dir.next = Unpack(tif, raw, valueWidth);
  return "";
}

namespace {
float FloatField(TIFF* tif, ttag_t tag) {
  float v = 0;
  return TIFFGetField(tif, tag, &v) ? v : 0;
}
}  // namespace

Page ReadPage(TIFF* tif, size_t index, const RawDirectory& stored) {
  Page p;
  p.index = index;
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
    p.pageOrder = static_cast<uint16_t>(index);
    p.pageCount = 0;
  }

  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
  // Only a codec of horizontal differences has the field; libtiff would take another codec's
  // state for its own.
  if (p.compression == COMPRESSION_ADOBE_DEFLATE || p.compression == COMPRESSION_DEFLATE)
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &p.predictor);
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  p.bitsReversed = TIFFGetField(tif, TIFFTAG_FILLORDER, &fillOrder) && fillOrder == FILLORDER_LSB2MSB;
  uint32_t declared = std::numeric_limits<uint32_t>::max();
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &declared);
  p.rowsPerStrip = declared == 0 ? p.height : declared;
  // Without the field, or with 2^32 - 1 in it (TIFF's spelling of the default, which libtiff
  // stores only on request; tifffile stores the page's height), a page declares no strip
  // height: it is one strip of its own rows.
  uint32_t field = 0;
  p.declaresStripHeight = TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &field) &&
                          field != std::numeric_limits<uint32_t>::max();
  if (!p.tiled) {
    p.rowBytes = TIFFScanlineSize64(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    p.stripOffsets.resize(strips);
    p.stripCounts.resize(strips);
    int err = 0;
    for (uint32_t s = 0; s < strips && !err; ++s) {
      p.stripOffsets[s] = TIFFGetStrileOffsetWithErr(tif, s, &err);
      if (!err) p.stripCounts[s] = TIFFGetStrileByteCountWithErr(tif, s, &err);
    }
    p.stripsKnown = err == 0;
  }

  p.xPosition = FloatField(tif, TIFFTAG_XPOSITION);
  p.yPosition = FloatField(tif, TIFFTAG_YPOSITION);
  p.zPosition = FloatField(tif, kZPositionTag);
  p.resolution.x = FloatField(tif, TIFFTAG_XRESOLUTION);
  p.resolution.y = FloatField(tif, TIFFTAG_YRESOLUTION);
  p.resolution.z = FloatField(tif, kZResolutionTag);
  uint16_t unit = RESUNIT_NONE;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit)) p.resolution.unit = unit;
  p.resolution.storedUnit = stored.resolutionUnit;
  const char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text) p.description = text;
  return p;
}

namespace {

// How the bytes a page's Deflate streams inflate to become the rows libtiff would deliver: the
// predictor undone row by row, then the samples in the host's byte order (the floating-point
// predictor gives them in that order itself).
struct SampleCoding {
  uint16_t predictor = PREDICTOR_NONE, bits = 1, samples = 1, format = SAMPLEFORMAT_UINT;
  bool swapped = false;

  SampleCoding() = default;
  SampleCoding(const Page& page, bool byteSwapped)
      : predictor(page.predictor), bits(page.bitsPerSample), samples(page.samplesPerPixel),
        format(page.sampleFormat), swapped(byteSwapped) {}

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
  StreamedStrip(TIFF* tif, uint64_t at, uint64_t count)
      : tif_(tif), in_(64 << 10), at_(at), left_(count) {
    open_ = inflateInit(&z_) == Z_OK;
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

// What a decoder keeps from strip to strip: the Deflate inflater and the predictor's undoing,
// the scratch of strips decoded whole, and a strip read row by row.
struct DecoderScratch {
  bool deflate = false;
  SampleCoding coding;
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater;
  std::vector<unsigned char> strip, row, raw, tmp;
  std::optional<StreamedStrip> stream;
};

// The decoders of one file, trusted with nothing. A Deflate strip counts as decoded only when
// its zlib stream inflates to its end and check sum and gives exactly the strip's bytes (bytes
// after the stream's end are ignored, as libtiff's own decoder does; a page's last strip may
// hold the rows up to the declared strip height, which some writers code and which are dropped,
// but never more rows beyond the page than the page has; a strip whose count is far beyond its
// bytes is inflated from the file in pieces). Any other strip or row counts only when libtiff
// returns its full count and reports no error or warning of damage on the way (a Group 3/4 strip
// that ends early, for one, is only warned about), and a WebP strip only when its picture is the
// strip's size; its room is zeroed first, so that bytes a decoder leaves unwritten never carry
// earlier memory. A checked stream and an uncompressed strip or row (libtiff reads it whole or
// fails) write every byte they report, and are not zeroed.
Decoder::Decoder(TIFF* tif, const unsigned long& reports)
    : tif_(tif), reports_(reports), scratch_(std::make_unique<DecoderScratch>()) {}

Decoder::~Decoder() = default;

bool Decoder::Start(const Page& page) {
  page_ = &page;
  fault_.clear();
  const std::string which = "page " + std::to_string(page.index);
  if (page.rowBytes == 0 || page.rowBytes > std::numeric_limits<size_t>::max() ||
      page.height == 0 || page.rowsPerStrip == 0) {
    fault_ = which + " has no rows to decode";
    return false;
  }
  if (!page.stripsKnown) {
    fault_ = "the strip offsets or byte counts of " + which + " cannot be read";
    return false;
  }
  line_ = static_cast<size_t>(page.rowBytes);
  DecoderScratch& d = *scratch_;
  d.deflate = page.compression == COMPRESSION_ADOBE_DEFLATE ||
              page.compression == COMPRESSION_DEFLATE;
  if (!d.deflate) return true;
  d.coding = SampleCoding(page, TIFFIsByteSwapped(tif_) != 0);
  if (!d.coding.Known()) {
    fault_ = which + " is Deflate of predictor " + std::to_string(page.predictor) + " on " +
             std::to_string(page.bitsPerSample) + "-bit samples, which libtiff does not decode";
    return false;
  }
  if (!d.inflater) d.inflater.reset(libdeflate_alloc_decompressor());
  if (!d.inflater) {
    fault_ = "no Deflate decoder could be made";
    return false;
  }
  return true;
}

bool Decoder::Fail(uint32_t s, const std::string& what) {
  fault_ = "strip " + std::to_string(s) + " of page " + std::to_string(page_->index) + " " + what;
  return false;
}

unsigned char* Decoder::Scratch(size_t bytes) {
  scratch_->strip.resize(bytes);
  return scratch_->strip.data();
}

unsigned char* Decoder::RowBuffer() { return scratch_->row.data(); }

namespace {

// Whether the bytes at h (n of them, a strip's first) hold a WebP picture of width x rows.
// libtiff takes a narrower one without a word: it leaves the rest of a strip unwritten and, row
// by row, hands on what its own buffer held before.
bool WebPOfSize(const unsigned char* h, size_t n, uint32_t width, uint32_t rows) {
  if (n < 12 || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0)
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
  return w == width && ht == rows;
}

}  // namespace

// Whether strip s, of rows rows, is one of the page's, and a WebP strip a picture of its size.
bool Decoder::Decodable(uint32_t s, uint32_t rows) {
  const Page& page = *page_;
  if (s >= page.stripOffsets.size()) return Fail(s, "is not in the page's strip arrays");
  if (page.compression != COMPRESSION_WEBP) return true;
  unsigned char h[30] = {};  // RIFF header, chunk header, the picture's header
  const size_t n = static_cast<size_t>(std::min<uint64_t>(page.stripCounts[s], sizeof h));
  if (!ReadRaw(tif_, page.stripOffsets[s], h, static_cast<tmsize_t>(n)) ||
      !WebPOfSize(h, n, page.width, rows))
    return Fail(s, "holds no WebP picture of " + std::to_string(page.width) + " x " +
                       std::to_string(rows));
  return true;
}

// A strip decoded whole: inflated here (Deflate), or by libtiff.
bool Decoder::Whole(uint32_t s, uint32_t rows, unsigned char* to) {
  const Page& page = *page_;
  DecoderScratch& d = *scratch_;
  const size_t bytes = static_cast<size_t>(rows) * line_;
  if (!Decodable(s, rows)) return false;
  if (!d.deflate) {
    if (page.compression != COMPRESSION_NONE) std::memset(to, 0, bytes);
    const unsigned long before = reports_;
    const tmsize_t got = TIFFReadEncodedStrip(tif_, s, to, static_cast<tmsize_t>(bytes));
    if (got != static_cast<tmsize_t>(bytes))
      return Fail(s, "decodes to " + Grouped(got < 0 ? 0 : static_cast<uint64_t>(got)) +
                         " of its " + Grouped(bytes) + " bytes");
    if (reports_ != before) return Fail(s, "decodes with damage that libtiff reports");
    return true;
  }
  const uint64_t count = page.stripCounts[s];
  if (count == 0 || count > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()))
    return Fail(s, "holds " + Grouped(count) + " bytes");
  const size_t most = MostBytes(rows);
  // A count far beyond the strip's bytes holds little but what follows its stream's end: not
  // read into memory whole.
  const bool inMemory = count <= kMaxStripScratch || count / 2 <= bytes;
  libdeflate_result r = LIBDEFLATE_INSUFFICIENT_SPACE;
  if (inMemory) {
    d.raw.resize(static_cast<size_t>(count));
    if (!ReadRaw(tif_, page.stripOffsets[s], d.raw.data(), static_cast<tmsize_t>(count)))
      return Fail(s, "cannot be read");
    r = libdeflate_zlib_decompress(d.inflater.get(), d.raw.data(), d.raw.size(), to, bytes,
                                   nullptr);
  }
  if (!inMemory || (r == LIBDEFLATE_INSUFFICIENT_SPACE && most > bytes)) {
    // That, or perhaps a last strip coded beyond the page: inflated, and its rows beyond the
    // page checked, in fixed memory.
    StreamedStrip stream(tif_, page.stripOffsets[s], count);
    if (!stream.Next(to, bytes)) return Fail(s, "holds a zlib stream that is damaged or ends short");
    if (!stream.Finish(0, most - bytes)) return Fail(s, Beyond(rows));
  } else if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
    return Fail(s, Beyond(rows));
  } else if (r != LIBDEFLATE_SUCCESS) {
    return Fail(s, "holds a zlib stream that is damaged or ends short");
  }
  d.coding.Restore(to, bytes / line_, line_, d.tmp);
  return true;
}

bool Decoder::Begin(uint32_t s, uint32_t rows) {
  const Page& page = *page_;
  DecoderScratch& d = *scratch_;
  if (!Decodable(s, rows)) return false;
  d.row.resize(line_);
  d.stream.reset();
  if (d.deflate) d.stream.emplace(tif_, page.stripOffsets[s], page.stripCounts[s]);
  return true;
}

bool Decoder::Next(uint32_t s, uint32_t y) {
  DecoderScratch& d = *scratch_;
  unsigned char* to = d.row.data();
  if (d.stream) {
    if (!d.stream->Next(to, line_)) return Fail(s, "holds a zlib stream that is damaged or ends short");
    d.coding.Restore(to, 1, line_, d.tmp);
    return true;
  }
  if (page_->compression != COMPRESSION_NONE) std::memset(to, 0, line_);
  const unsigned long before = reports_;
  if (TIFFReadScanline(tif_, to, y, 0) < 0 || reports_ != before)
    return Fail(s, "does not decode at row " + std::to_string(y));
  return true;
}

// The rest of a stream too, for its check sum.
bool Decoder::End(uint32_t s, uint32_t rows, uint32_t unread) {
  DecoderScratch& d = *scratch_;
  if (!d.stream) return true;
  const size_t rest = static_cast<size_t>(unread) * line_;
  const size_t bytes = static_cast<size_t>(rows) * line_;
  const bool ended = d.stream->Finish(rest, rest + MostBytes(rows) - bytes);
  d.stream.reset();
  return ended || Fail(s, "holds a zlib stream that is damaged, ends short or " + Beyond(rows));
}

// The bytes a stream of a strip of rows rows may inflate to: a last strip may be coded at the
// strip height the file declares (some writers code it whole), also a page's only strip whose
// height exceeds the page's, but never with more rows beyond the page than the page has. No
// writer codes rows beyond a height it never declared: such a page is one strip of its own rows
// and no more.
size_t Decoder::MostBytes(uint32_t rows) const {
  const Page& page = *page_;
  const uint64_t coded = page.declaresStripHeight ? page.rowsPerStrip : std::min(page.rowsPerStrip, page.height);
  const uint64_t most = std::min<uint64_t>(coded, uint64_t{rows} + page.height);
  return most > std::numeric_limits<size_t>::max() / line_ ? std::numeric_limits<size_t>::max()
                                                            : static_cast<size_t>(most) * line_;
}

// "codes rows beyond the 20 it may hold".
std::string Decoder::Beyond(uint32_t rows) const {
  return "codes rows beyond the " + Grouped(MostBytes(rows) / line_) + " it may hold";
}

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
unsigned VoxelBytes(const Page& p) {
  if (p.photometric == PHOTOMETRIC_PALETTE) return sizeof(RGB_generic<unsigned short>);
  const unsigned bits = static_cast<unsigned>(p.bitsPerSample) * p.samplesPerPixel;
  return bits <= 8 ? 1 : (bits + 7) / 8;
}

}  // namespace

// Strips of earlier pages are checked against every run by binary search; the page's own
// merged strips then join the last run, merging runs like the digits of a binary counter.
std::string StripRanges::AddPage(std::vector<Range> page, size_t index) {
  const std::string which = "page " + std::to_string(index);
  std::sort(page.begin(), page.end());
  std::vector<Range> merged;
  for (const Range& r : page) {
    if (!merged.empty() && r.first < merged.back().second)
      return "two strips of " + which + " overlap from byte " + Grouped(r.first);
    if (!merged.empty() && r.first == merged.back().second)
      merged.back().second = r.second;
    else
      merged.push_back(r);
  }
  for (const std::vector<Range>& run : runs_)
    for (const Range& r : merged)
      if (Overlaps(run, r))
        return "a strip of " + which + " in bytes " + Grouped(r.first) + " to " +
               Grouped(r.second - 1) + " overlaps a strip of an earlier page";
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
  return "";
}

bool StripRanges::Overlaps(const std::vector<Range>& run, const Range& r) {
  auto after = std::upper_bound(run.begin(), run.end(), Range(r.first, UINT64_MAX));
  if (after != run.end() && after->first < r.second) return true;
  return after != run.begin() && std::prev(after)->second > r.first;
}

std::string FileBudget::AddDirectory(const RawDirectory& dir, size_t page) {
  directoryBytes += dir.bytes;
  if (dir.stripOffsetsAt != 0) {
    const auto at = stripArrays.emplace(dir.stripOffsetsAt, page);
    if (!at.second)
      return "page " + std::to_string(page) + " shares the strip offsets at byte " +
             Grouped(dir.stripOffsetsAt) + " with page " + std::to_string(at.first->second);
  }
  if (directoryBytes > fileSize + (uint64_t{1} << 20))
    return "the directories up to page " + std::to_string(page) + " take " +
           Grouped(directoryBytes) + " bytes to read, more than the file's " +
           Grouped(fileSize) + " and 1 MiB";
  return "";
}

std::string AddPageStrips(const Page& page, FileBudget& budget,
                          const std::function<std::string()>& decodePage) {
  const std::string which = "page " + std::to_string(page.index);
  const uint64_t strips = page.stripOffsets.size();
  if (strips == 0) return which + " has no strips";
  if (budget.stripCount + strips > budget.fileSize)
    return "the strips up to " + which + " number " + Grouped(budget.stripCount + strips) +
           ", more than the file's " + Grouped(budget.fileSize) + " bytes";
  budget.stripCount += strips;
  if (!page.stripsKnown) return "the strip offsets or byte counts of " + which + " cannot be read";
  uint64_t stored = 0;
  std::vector<StripRanges::Range> ranges;
  ranges.reserve(strips);
  for (uint64_t s = 0; s < strips; ++s) {
    const uint64_t offset = page.stripOffsets[s], count = page.stripCounts[s];
    const std::string strip = "strip " + std::to_string(s) + " of " + which;
    if (count == 0) return strip + " holds no bytes";
    if (offset > budget.fileSize)
      return strip + " starts " + Grouped(offset - budget.fileSize) + " bytes past the file's end";
    if (count > budget.fileSize - offset)
      return strip + " ends " + Grouped(count - (budget.fileSize - offset)) +
             " bytes past the file's end";
    stored += count;
    ranges.emplace_back(offset, offset + count);
  }
  const std::string overlap = budget.strips.AddPage(std::move(ranges), page.index);
  if (!overlap.empty()) return overlap;
  const uint64_t rowBytes = page.rowBytes;
  if (rowBytes == 0) return which + " has rows of no size";
  if (page.height > std::numeric_limits<uint64_t>::max() / rowBytes)
    return which + " has more bytes of rows than 2^64";
  const uint64_t pageBytes = rowBytes * page.height;
  const double memory = static_cast<double>(page.width) * page.height * VoxelBytes(page);
  budget.memoryBytes += memory;
  if (page.compression == COMPRESSION_NONE) {
    if (stored < pageBytes)
      return which + " stores " + Grouped(stored) + " bytes in its strips, fewer than its " +
             Grouped(pageBytes) + " bytes of uncompressed rows";
    budget.allowedBytes += memory;  // the stored bytes themselves
    return "";
  }
  const double share =
      static_cast<double>(stored) * static_cast<double>(MaxExpansion(page.compression));
  budget.allowedBytes += share;
  if (budget.memoryBytes <= budget.allowedBytes) return "";
  // Beyond the share: only a page whose decoded rows its codec could hold, and whose rows fit
  // the scratch, may prove itself by decoding.
  const std::string beyond = "the pages up to " + which + " take " +
                             Grouped(static_cast<uint64_t>(budget.memoryBytes)) +
                             " bytes in memory, more than their strips' compression can give";
  const double provable = static_cast<double>(stored) * ProvableExpansion(page.compression);
  if (static_cast<double>(pageBytes) > provable)
    return beyond + ", and " + which + "'s " + Grouped(pageBytes) + " bytes of rows more than its " +
           Grouped(stored) + " bytes of compression " + std::to_string(page.compression) +
           " can hold";
  if (rowBytes > kMaxStripScratch)
    return beyond + ", and " + which + "'s rows of " + Grouped(rowBytes) +
           " bytes are too long to decode first";
  const std::string fault = decodePage();
  if (!fault.empty()) return beyond + ", and " + fault;
  budget.allowedBytes += memory - share;  // the page justifies itself; the earlier ones fit
  return "";
}

}  // namespace detail
}  // namespace ormo
