#include "io/tiff_io.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <locale>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exceptions.h"
#include "toolbox.h"

namespace ormo {

namespace {

constexpr ttag_t kZPositionTag = 65000;
constexpr ttag_t kZResolutionTag = 65001;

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

float GetFloatField(TIFF* tif, ttag_t tag) {
  float v = 0;
  if (!TIFFGetField(tif, tag, &v)) return 0;
  return v;
}

// What the ImageDescription that ImageJ (and tifffile in its ImageJ mode) writes says about the
// stack: lines "key=value" after a first line "ImageJ=version". Keys it leaves out have ImageJ's
// own defaults: one channel, slice and frame, a z step of one unit.
struct ImageJDescription {
  bool present = false;
  uint64_t images = 1, channels = 1, slices = 1, frames = 1;
  bool hasUnit = false;
  double micronsPerUnit = 0;  // 0 for a unit this reader does not know
  bool hasSpacing = false;
  double spacing = 1;         // the z step in the unit; 0 when it is not a positive number
};

// Microns per unit of ImageJ's calibration, 0 for an unknown unit. ImageJ writes characters
// beyond ASCII as \uXXXX escapes; tifffile writes them in UTF-8.
double MicronsPerUnit(std::string unit) {
  for (char& c : unit)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::pair<const char*, double> units[] = {
      {"micron", 1},   {"microns", 1}, {"um", 1},    {"\xc2\xb5m", 1}, {"\\u00b5m", 1},
      {"nm", 1e-3},    {"mm", 1e3},    {"cm", 1e4},  {"inch", 25400}};
  for (const auto& u : units)
    if (unit == u.first) return u.second;
  return 0;
}

// The first page's ImageDescription, or an empty text.
const char* Description(TIFF* tif) {
  const char* text = nullptr;
  return TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text ? text : "";
}

// A positive finite number in C's notation, which Java, JSON and XML all write, whatever locale
// the client has set; 0 for anything else.
double PositiveNumber(const std::string& text) {
  std::istringstream number(text);
  number.imbue(std::locale::classic());
  double v = 0;
  const bool whole = number >> v && number.peek() == std::char_traits<char>::eof();
  return whole && std::isfinite(v) && v > 0 ? v : 0;
}

ImageJDescription ReadImageJDescription(TIFF* tif) {
  ImageJDescription d;
  const char* text = Description(tif);
  if (std::strncmp(text, "ImageJ=", 7) != 0) return d;
  d.present = true;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    value.erase(value.find_last_not_of(" \t\r") + 1);
    const char* begin = value.c_str();
    char* end = nullptr;
    if (key == "images" || key == "channels" || key == "slices" || key == "frames") {
      const unsigned long long n = std::strtoull(begin, &end, 10);
      if (end == begin || *end != '\0' || value[0] == '-') continue;
      (key == "images"     ? d.images
       : key == "channels" ? d.channels
       : key == "slices"   ? d.slices
                           : d.frames) = n;
    } else if (key == "unit") {
      d.hasUnit = true;
      d.micronsPerUnit = MicronsPerUnit(value);
    } else if (key == "spacing") {
      d.hasSpacing = true;
      d.spacing = PositiveNumber(value);
    }
  }
  return d;
}

// White space, in JSON and XML alike.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The count written in the decimal digits at p, of which there are at most 15: the number of
// digits read, 0 where there are none or more.
size_t ReadCount(const char* p, uint64_t& n) {
  n = 0;
  size_t digits = 0;
  for (; p[digits] >= '0' && p[digits] <= '9'; ++digits) {
    if (digits == 15) return 0;
    n = n * 10 + static_cast<uint64_t>(p[digits] - '0');
  }
  return digits;
}

// tifffile's shaped description: a JSON object holding the array's "shape" and, where the writer
// named them, its "axes" (a letter per dimension: Z, Y, X, S for colour samples, C for channels,
// T for time and others). It is outside input: a text beyond the bounds below, or anything but
// one well-formed object with a shape, is no shaped description.
struct ShapedDescription {
  bool present = false;
  std::vector<uint64_t> shape;
  std::string axes;  // empty when none are named
};

constexpr size_t kMaxShapedDescription = size_t{1} << 20;
constexpr size_t kMaxDimensions = 32;
constexpr int kMaxJsonDepth = 32;

// Walks a JSON text once, without recursing deeper than kMaxJsonDepth, and keeps the top
// level's "shape" and "axes".
class ShapeParser {
 public:
  explicit ShapeParser(const char* text) : p_(text) {}

  bool Read(ShapedDescription& d) {
    Blank();
    if (!Take('{')) return false;
    do {
      Blank();
      std::string key;
      if (!String(&key) || !Colon()) return false;
      if (key == "shape") {
        d.shape.clear();
        if (!Dimensions(d.shape)) return false;
      } else if (key == "axes") {
        d.axes.clear();
        if (!String(&d.axes)) return false;
      } else if (!Value(1)) {
        return false;
      }
      Blank();
    } while (Take(','));
    if (!Take('}')) return false;
    Blank();
    return *p_ == '\0';
  }

 private:
  bool Take(char c) {
    if (*p_ != c) return false;
    ++p_;
    return true;
  }
  void Blank() {
    while (IsBlank(*p_)) ++p_;
  }
  bool Colon() {
    Blank();
    if (!Take(':')) return false;
    Blank();
    return true;
  }
  // Kept in out, escapes as written, when out is not null.
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (*p_ != '"') {
      if (static_cast<unsigned char>(*p_) < 0x20) return false;  // also the text's end
      if (*p_ == '\\') {
        if (out) out->push_back(*p_);
        ++p_;
        if (static_cast<unsigned char>(*p_) < 0x20) return false;
      }
      if (out) out->push_back(*p_);
      ++p_;
    }
    ++p_;
    return true;
  }
  bool Word(const char* word) {
    const size_t n = std::strlen(word);
    if (std::strncmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool Number() {
    bool digit = false;
    for (; *p_ != '\0' && std::strchr("0123456789+-.eE", *p_); ++p_)
      digit = digit || (*p_ >= '0' && *p_ <= '9');
    return digit;
  }
  // A list of at most kMaxDimensions sizes of at most 15 digits each.
  bool Dimensions(std::vector<uint64_t>& shape) {
    if (!Take('[')) return false;
    do {
      Blank();
      uint64_t n = 0;
      const size_t digits = ReadCount(p_, n);
      if (digits == 0 || shape.size() == kMaxDimensions) return false;
      p_ += digits;
      shape.push_back(n);
      Blank();
    } while (Take(','));
    return Take(']');
  }
  bool Value(int depth) {
    switch (*p_) {
      case '"': return String(nullptr);
      case 't': return Word("true");
      case 'f': return Word("false");
      case 'n': return Word("null");
      case '[':
      case '{': break;
      default: return Number();
    }
    if (depth == kMaxJsonDepth) return false;
    const bool object = *p_ == '{';
    const char close = object ? '}' : ']';
    ++p_;
    Blank();
    if (Take(close)) return true;
    do {
      Blank();
      if (object && (!String(nullptr) || !Colon())) return false;
      if (!Value(depth + 1)) return false;
      Blank();
    } while (Take(','));
    return Take(close);
  }

  const char* p_;
};

ShapedDescription ReadShapedDescription(TIFF* tif) {
  ShapedDescription d;
  const char* text = Description(tif);
  const char* start = text;
  while (IsBlank(*start)) ++start;
  if (*start != '{' || strnlen(text, kMaxShapedDescription + 1) > kMaxShapedDescription) return d;
  if (!ShapeParser(start).Read(d) || d.shape.empty() ||
      !(d.axes.empty() || d.axes.size() == d.shape.size()))
    return ShapedDescription();
  for (char& c : d.axes) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return ShapedDescription();
  }
  d.present = true;
  return d;
}

// Whether the shape holds more than a stack of pages like page: an axis above 1 other than Z,
// Y, X, S and tifffile's generic I and Q (its names for the pages of a plain stack and of a shape
// without axes), or two of Z, I and Q above 1; where no axes are named, two dimensions above 1
// ahead of the page's own (height, width and samples; tifffile writes a samples axis of 1 for a
// grey array that has one). A shape whose end is not the page describes something else and
// says nothing.
bool ShapeBeyondStack(const ShapedDescription& d, const PageLayout& page) {
  if (!d.present) return false;
  if (!d.axes.empty()) {
    int depths = 0;
    for (size_t i = 0; i < d.shape.size(); ++i) {
      if (d.shape[i] <= 1 || std::strchr("YXS", d.axes[i])) continue;
      if (!std::strchr("ZIQ", d.axes[i]) || ++depths > 1) return true;
    }
    return false;
  }
  auto endsWith = [&](std::vector<uint64_t> tail) {
    return d.shape.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), d.shape.end() - tail.size());
  };
  size_t lead = 0;
  if (endsWith({page.height, page.width, page.samplesPerPixel}))
    lead = d.shape.size() - 3;
  else if (page.samplesPerPixel == 1 && endsWith({page.height, page.width}))
    lead = d.shape.size() - 2;
  else
    return false;
  return std::count_if(d.shape.begin(), d.shape.begin() + lead, [](uint64_t n) { return n > 1; }) >
         1;
}

// "axes=CZYX, shape=[2, 3, 6, 8]", or the shape alone.
std::string ShapeText(const ShapedDescription& d) {
  std::string text = d.axes.empty() ? "shape=[" : "axes=" + d.axes + ", shape=[";
  for (size_t i = 0; i < d.shape.size(); ++i)
    text += (i ? ", " : "") + std::to_string(d.shape[i]);
  return text + "]";
}

// What the first Pixels element of an OME-XML description says: the sizes of the channel, z and
// time axes, SizeC counting colour samples (an RGB plane is one Channel of SamplesPerPixel 3,
// and SizeC 3), and the voxel size from PhysicalSizeX/Y/Z in their units (microns where none is
// given). Only that element's own attributes are read; a tag that does not parse,
// or sizes that are no plain numbers, make no OME description.
struct OmeDescription {
  bool present = false;
  uint64_t sizeC = 1, sizeZ = 1, sizeT = 1;
  double perMicron[3] = {0, 0, 0};  // voxels per micron in x, y, z; 0 where none is known
};

// Microns per unit of OME's UnitsLength, 0 for units that are no length this reader knows.
// OME's symbols are case-sensitive (Mm is a megametre).
double OmeMicronsPerUnit(const std::string& unit) {
  const std::pair<const char*, double> units[] = {
      {"m", 1e6},         {"dm", 1e5},  {"cm", 1e4},           {"mm", 1e3},
      {"\xc2\xb5m", 1},   {"um", 1},    {"\xce\xbcm", 1},      {"nm", 1e-3},
      {"pm", 1e-6},       {"\xc3\x85", 1e-4}, {"\xe2\x84\xab", 1e-4}, {"in", 25400}};
  for (const auto& u : units)
    if (unit == u.first) return u.second;
  return 0;
}

bool IsXmlNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// Just past the name of the first start tag of element name (with or without a namespace
// prefix), or null.
const char* FindStartTag(const char* text, const char* name) {
  const size_t n = std::strlen(name);
  for (const char* p = std::strstr(text, name); p; p = std::strstr(p + 1, name)) {
    if (!IsBlank(p[n]) && p[n] != '>' && p[n] != '/') continue;
    const char* q = p;
    if (q > text && q[-1] == ':') {
      --q;
      while (q > text && IsXmlNameChar(q[-1])) --q;
      if (q + 1 == p) continue;  // a colon without a prefix
    }
    if (q > text && q[-1] == '<') return p + n;
  }
  return nullptr;
}

OmeDescription ReadOmeDescription(TIFF* tif) {
  OmeDescription d;
  const char* text = Description(tif);
  if (std::strncmp(text, "<?xml", 5) != 0 && !std::strstr(text, "<OME")) return d;
  const char* p = FindStartTag(text, "Pixels");
  if (!p) return d;
  double sizes[3] = {0, 0, 0}, units[3] = {1, 1, 1};
  const char* const sizeNames[3] = {"PhysicalSizeX", "PhysicalSizeY", "PhysicalSizeZ"};
  for (;;) {
    const char* blank = p;
    while (IsBlank(*p)) ++p;
    if (*p == '>' || (p[0] == '/' && p[1] == '>')) break;
    const char* name = p;
    while (IsXmlNameChar(*p) || *p == ':') ++p;
    if (p == name || name == blank) return OmeDescription();  // no name, or none apart
    const std::string key(name, p);
    while (IsBlank(*p)) ++p;
    if (*p++ != '=') return OmeDescription();
    while (IsBlank(*p)) ++p;
    const char quote = *p;
    if (quote != '"' && quote != '\'') return OmeDescription();
    const char* value = ++p;
    while (*p != '\0' && *p != quote && *p != '<') ++p;
    if (*p != quote) return OmeDescription();
    const char* valueEnd = p++;
    while (value < valueEnd && IsBlank(*value)) ++value;
    while (valueEnd > value && IsBlank(valueEnd[-1])) --valueEnd;
    if (key == "SizeC" || key == "SizeZ" || key == "SizeT") {
      uint64_t n = 0;
      const size_t digits = ReadCount(value, n);
      if (digits == 0 || value + digits != valueEnd) return OmeDescription();
      (key == "SizeC" ? d.sizeC : key == "SizeZ" ? d.sizeZ : d.sizeT) = n;
    }
    const size_t length = static_cast<size_t>(valueEnd - value);
    for (int axis = 0; axis < 3; ++axis) {
      if (key == sizeNames[axis])
        sizes[axis] = length <= 64 ? PositiveNumber(std::string(value, length)) : 0;
      else if (key == std::string(sizeNames[axis]) + "Unit")
        units[axis] = length <= 16 ? OmeMicronsPerUnit(std::string(value, length)) : 0;
    }
  }
  d.present = true;
  for (int axis = 0; axis < 3; ++axis) {
    // Sizes whose voxels per micron a float cannot hold give none.
    const double perMicron = sizes[axis] * units[axis] > 0 ? 1 / (sizes[axis] * units[axis]) : 0;
    if (perMicron <= std::numeric_limits<float>::max() && static_cast<float>(perMicron) > 0)
      d.perMicron[axis] = perMicron;
  }
  return d;
}

// The resolution in voxels per micron from the resolution fields, or false where the file
// gives none that can be trusted. Files with this library's own ZResolution keep its rule:
// ResolutionUnit inch or centimetre, anything else voxels per micron. For the others x and y
// are per ResolutionUnit, including the millimetre and micrometre that tifffile writes on
// request, or else OME's PhysicalSizeX/Y, or else per ImageJ's unit where that says none; z is
// OME's PhysicalSizeZ or ImageJ's spacing, which is in ImageJ's unit. A step of one unit,
// ImageJ's own default, is taken only where the description names a known unit. Rounded once
// from double, the library's own fields give the very floats they gave when divided in single
// precision.
bool StoredResolution(float xres, float yres, float zres, uint16_t unit, size_t pages,
                      const ImageJDescription& ij, const OmeDescription& ome,
                      Vector3d<float>& resolution) {
  const double tagUnit = unit == RESUNIT_INCH ? 25400.0 : unit == RESUNIT_CENTIMETER ? 10000.0 : 0;
  double x = 0, y = 0, z = 1;
  if (zres != 0) {
    const double m = tagUnit != 0 ? tagUnit : 1.0;
    x = xres / m;
    y = yres / m;
    z = pages == 1 ? 1.0 : zres / m;
  } else {
    const double fieldUnit = tagUnit != 0 ? tagUnit : unit == 4 ? 1000.0 : unit == 5 ? 1.0 : 0;
    const double m =
        fieldUnit != 0 ? fieldUnit : ij.hasUnit ? ij.micronsPerUnit : pages == 1 ? 1.0 : 0;
    // OME's size stands in for a field without a unit of length (tifffile writes 1 per none).
    auto perMicron = [&](float res, int axis) {
      if (res != 0 && fieldUnit != 0) return res / fieldUnit;
      if (ome.perMicron[axis] != 0) return ome.perMicron[axis];
      return m != 0 ? res / m : 0.0;
    };
    x = perMicron(xres, 0);
    y = perMicron(yres, 1);
    if (pages > 1 && ome.perMicron[2] != 0) {
      z = ome.perMicron[2];
    } else if (pages > 1) {
      const double spacingUnit = ij.hasUnit ? ij.micronsPerUnit : fieldUnit;
      if (!ij.present || spacingUnit == 0 || ij.spacing == 0 || (!ij.hasSpacing && !ij.hasUnit))
        return false;
      z = 1 / (ij.spacing * spacingUnit);
    }
  }
  if (x == 0 || y == 0) return false;
  resolution = Vector3d<float>(static_cast<float>(x), static_cast<float>(y),
                               static_cast<float>(z));
  return true;
}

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

uint64_t FileSize(TIFF* tif) { return TIFFGetSizeProc(tif)(TIFFClientdata(tif)); }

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

// One directory as stored: where it lies, its bytes (entries and out-of-line values, each value
// counted at most once the file's size) and its link to the next one.
struct RawDirectory {
  uint64_t bytes = 0;
  uint64_t next = 0;
  uint64_t stripOffsetsAt = 0;  // where an out-of-line StripOffsets array lies; 0 when inline
};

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

// The decoders of one file, trusted with nothing. A Deflate strip counts as decoded only when
// its zlib stream inflates to its end and check sum and gives exactly the strip's bytes (bytes
// after the stream's end are ignored, as libtiff's own decoder does; a page's last strip may
// hold the rows up to the declared strip height, which some writers code and which are dropped;
// a strip whose count is far beyond its bytes is inflated from the file in pieces). Any
// other strip or row counts only when libtiff returns its full count and reports no error or
// warning of damage on the way (a Group 3/4 strip that ends early, for one, is only warned
// about); its room is zeroed first, so that bytes a decoder leaves unwritten never carry earlier
// memory. A checked stream and an uncompressed strip or row (libtiff reads it whole or fails)
// write every byte they report, and are not zeroed.
class Decoder {
 public:
  Decoder(TIFF* tif, const unsigned long& reports) : tif_(tif), reports_(reports) {}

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
    // A last strip may be coded at the declared strip height, also a page's only strip whose
    // height exceeds the page's (saturated: the default height is 2^32 - 1 rows).
    const size_t full = declared > std::numeric_limits<size_t>::max() / line
                            ? std::numeric_limits<size_t>::max()
                            : static_cast<size_t>(declared) * line;
    compression_ = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression_);
    deflate_ = compression_ == COMPRESSION_ADOBE_DEFLATE || compression_ == COMPRESSION_DEFLATE;
    if (deflate_) coding_ = SampleCoding(tif);
    line_ = line;
    if (deflate_ && !coding_.Known()) return false;
    if (deflate_ && !inflater_) inflater_.reset(libdeflate_alloc_decompressor());
    if (deflate_ && !inflater_) return false;
    std::vector<unsigned char> strip;
    for (uint32_t first = yBegin / rowsPerStrip * rowsPerStrip; first < yEnd;
         first += rowsPerStrip) {
      const uint32_t rows = std::min(rowsPerStrip, height - first);
      const size_t bytes = static_cast<size_t>(rows) * line;
      const uint32_t s = TIFFComputeStrip(tif, first, 0);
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
    const bool whole = count <= kMaxStripScratch || count / 2 <= full;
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

  TIFF* tif_;
  const unsigned long& reports_;
  uint16_t compression_ = COMPRESSION_NONE;
  bool deflate_ = false;
  size_t line_ = 0;
  SampleCoding coding_;
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater_;
  std::vector<unsigned char> raw_, tmp_;
};

// Strips seen so far, as runs of disjoint byte ranges sorted by offset, each run at most half
// as long as the one before (like the digits of a binary counter): a page's strips are checked
// against every run by binary search and then merged in, so that n strips cost O(n log^2 n)
// in whatever order pages place them, and contiguous strips (the usual layout) take one range.
class StripRanges {
 public:
  using Range = std::pair<uint64_t, uint64_t>;  // [first byte, end)

  // Adds the strips of one page; false when two of them overlap or one overlaps a strip of an
  // earlier page.
  bool AddPage(std::vector<Range> page) {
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

 private:
  static bool Overlaps(const std::vector<Range>& run, const Range& r) {
    auto after = std::upper_bound(run.begin(), run.end(), Range(r.first, UINT64_MAX));
    if (after != run.end() && after->first < r.second) return true;
    return after != run.begin() && std::prev(after)->second > r.first;
  }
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
//    kMaxStripScratch, and counts when that succeeds: a damaged file is refused at the cost of
//    one strip or row, never of the memory its declared size asks for.
struct FileBudget {
  uint64_t fileSize = 0;
  uint64_t directoryBytes = 0;
  uint64_t stripCount = 0;
  StripRanges strips;
  double memoryBytes = 0, allowedBytes = 0;

  std::set<uint64_t> stripArrays;

  bool AddDirectory(const RawDirectory& dir) {
    directoryBytes += dir.bytes;
    if (dir.stripOffsetsAt != 0 && !stripArrays.insert(dir.stripOffsetsAt).second) return false;
    return directoryBytes <= fileSize + (uint64_t{1} << 20);
  }
};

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

// Whether the strips of the current (strip-organised) page can hold the rows it declares within
// the file's budget: every strip inside the file and of at least one byte and apart from all
// strips so far, uncompressed strips as long as the page, and the memory of all pages so far
// within their expansion bound, or else this page decoded whole by decodePage() without a
// fault. Checked before the image is sized from the declared width and height.
template <class Decode>
bool AddPageStrips(TIFF* tif, const PageLayout& page, FileBudget& budget, Decode decodePage) {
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

// The voxel type a page layout is read as, or the refusal.
ImgVoxelType VoxelTypeOf(const PageLayout& p) {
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

void TIFFReader::ReadFailure() const {
  throw IOException("TIFF: Unable to read " + header.fileName + ".");
}

void TIFFReader::LoadImageInfo() {
  TIFF* tif = tif_.get();
  if (!TIFFSetDirectory(tif, 0)) ReadFailure();
  const PageLayout first = ReadLayout(tif, 0);
  if (first.width == 0 || first.height == 0) ReadFailure();
  // Only pages of the one layout that is read are checked; the others are refused below.
  FileBudget budget;
  budget.fileSize = FileSize(tif);
  RawDirectory dir;
  if (!ReadRawDirectory(tif, TIFFCurrentDirOffset(tif), budget.fileSize, dir) ||
      !budget.AddDirectory(dir))
    ReadFailure();
  Decoder decoder(tif, reports_);
  auto checkStrips = [&](const PageLayout& page) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // Nothing can be decoded from these: refused before the image is sized.
    if (!TIFFIsCODECConfigured(compression))
      throw IOException("ORMO::TIFFReader: unsupported compression.");
    if (page.tiled || page.planar != PLANARCONFIG_CONTIG) return;
    auto decodePage = [&] {
      return decoder.Rows(page.height, 0, 0, page.height, [](uint32_t) { return nullptr; },
                          [](uint32_t, const unsigned char*) {});
    };
    if (!AddPageStrips(tif, page, budget, decodePage)) ReadFailure();
  };
  checkStrips(first);
  header.size = Vector3d<size_t>(first.width, first.height, 1);
  header.offset = Vector3d<float>(GetFloatField(tif, TIFFTAG_XPOSITION),
                                  GetFloatField(tif, TIFFTAG_YPOSITION),
                                  GetFloatField(tif, kZPositionTag));
  const float xres = GetFloatField(tif, TIFFTAG_XRESOLUTION);
  const float yres = GetFloatField(tif, TIFFTAG_YRESOLUTION);
  const float zres = GetFloatField(tif, kZResolutionTag);
  const uint16_t unit = StoredResolutionUnit(tif);
  const ImageJDescription imagej = ReadImageJDescription(tif);
  const ShapedDescription shaped = ReadShapedDescription(tif);
  const OmeDescription ome = ReadOmeDescription(tif);

  std::ostream& log = std::cerr;
  if (first.pageCount > 1) log << "3D info: " << std::endl << "z-res: " << zres << std::endl
                               << "---------" << std::endl;
  log << "2D slice order: " << first.pageOrder << "/" << first.pageCount << std::endl
      << "2D slice size: " << header.size << std::endl
      << "x-res: " << xres << std::endl
      << "y-res: " << yres << std::endl
      << "units: " << unit << std::endl
      << "orientation: " << first.orientation << std::endl
      << "bps: " << first.bitsPerSample << std::endl
      << "photometric: " << first.photometric << std::endl
      << "planar: " << first.planar << std::endl
      << "spp: " << first.samplesPerPixel << std::endl
      << "sample format: " << first.sampleFormat << std::endl;

  // Its pages interleave the channels and time points, which would read as one z stack.
  if (imagej.channels > 1 || imagej.frames > 1)
    throw IOException("TIFF: " + header.fileName + " is an ImageJ hyperstack (channels=" +
                      std::to_string(imagej.channels) + ", slices=" +
                      std::to_string(imagej.slices) + ", frames=" +
                      std::to_string(imagej.frames) +
                      "); only stacks of one channel and one time point can be read.");
  if (ShapeBeyondStack(shaped, first))
    throw IOException("TIFF: " + header.fileName + " is a tifffile hyperstack (" +
                      ShapeText(shaped) +
                      "); only stacks of one channel and one time point can be read.");
  // A page holds SamplesPerPixel of OME's SizeC.
  if (ome.present && (ome.sizeC > first.samplesPerPixel || ome.sizeT > 1))
    throw IOException("TIFF: " + header.fileName + " is an OME-TIFF hyperstack (SizeC=" +
                      std::to_string(ome.sizeC) + ", SizeZ=" + std::to_string(ome.sizeZ) +
                      ", SizeT=" + std::to_string(ome.sizeT) +
                      "); only stacks of one channel and one time point can be read.");

  // Count pages in size_t, never in the 16 bits of the directory fields.
  size_t pages = 1;
  bool tiled = first.tiled;
  while (!TIFFLastDirectory(tif)) {
    // Counted before libtiff reads the directory and the values it points at.
    if (!ReadRawDirectory(tif, dir.next, budget.fileSize, dir) || !budget.AddDirectory(dir))
      ReadFailure();
    if (!TIFFReadDirectory(tif)) ReadFailure();
    const PageLayout page = ReadLayout(tif, pages);
    ++pages;
    tiled = tiled || page.tiled;
    log << "-----------------" << std::endl
        << "2D slice order: " << page.pageOrder << "/" << page.pageCount << std::endl
        << "2D slice size: " << page.width << " x " << page.height << std::endl
        << "orientation: " << page.orientation << std::endl
        << "bps: " << page.bitsPerSample << std::endl
        << "photometric: " << page.photometric << std::endl
        << "planar: " << page.planar << std::endl
        << "spp: " << page.samplesPerPixel << std::endl;
    if (!page.SameAs(first))
      throw IOException("TIFF: 3D image doesn't have same header information in each page.");
    checkStrips(page);
  }
  // The raw reads above found every link inside the file: libtiff would take a cut-off one
  // for the end of the chain and read a truncated stack as a shorter one.
  header.size.z = pages;
  // ImageJ writes stacks beyond 4 GiB as one directory and the slices after it, which would
  // read as the first slice alone.
  if (imagej.images > pages)
    throw IOException("TIFF: " + header.fileName + " is an ImageJ stack of " +
                      std::to_string(imagej.images) + " images in " + std::to_string(pages) +
                      (pages == 1 ? " page" : " pages") +
                      "; only stacks of one page per image can be read.");
  if (!TIFFSetDirectory(tif, 0)) ReadFailure();

  Vector3d<float> resolution;
  if (StoredResolution(xres, yres, zres, unit, pages, imagej, ome, resolution)) {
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
  uint16_t fillOrder = FILLORDER_MSB2LSB;
  if (TIFFGetField(tif_.get(), TIFFTAG_FILLORDER, &fillOrder) && fillOrder == FILLORDER_LSB2MSB)
    throw IOException("ORMO::TIFFReader: unsupported bits order.");
}

// Selects each page of the VOI in turn (onPage(tif)) and decodes the strips that hold the VOI's
// rows, each once. Every row of the VOI goes to onRow; or, with direct (whole rows of the
// file's own sample layout), the rows are stored one after the other at direct, strips that lie
// wholly inside the VOI decoded straight there without a copy.
template <class Page, class Row>
void TIFFReader::ReadVOIRows(Page onPage, Row onRow, unsigned char* direct) {
  TIFF* tif = tif_.get();
  Decoder decoder(tif, reports_);
  const size_t zEnd = static_cast<size_t>(voi_.offset.z) + voi_.size.z;
  const uint32_t yBegin = static_cast<uint32_t>(StoredStart(1));
  const uint32_t yEnd = static_cast<uint32_t>(yBegin + voi_.size.y);
  const uint32_t height = static_cast<uint32_t>(header.size.y);
  const uint64_t rowBytes = (static_cast<uint64_t>(header.size.x) * header.bitsPerPixel + 7) / 8;
  for (size_t z = static_cast<size_t>(voi_.offset.z); z < zEnd; ++z) {
    if (z == static_cast<size_t>(voi_.offset.z)) {
      if (z > std::numeric_limits<tdir_t>::max() || !TIFFSetDirectory(tif, static_cast<tdir_t>(z)))
        ReadFailure();
    } else if (!TIFFReadDirectory(tif)) {
      ReadFailure();
    }
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    if (TIFFGetField(tif, TIFFTAG_FILLORDER, &fillOrder) && fillOrder == FILLORDER_LSB2MSB)
      throw IOException("ORMO::TIFFReader: unsupported bits order.");
    onPage(tif);
    unsigned char* const slice = direct ? direct + rowBytes * voi_.size.y * (z - voi_.offset.z)
                                        : nullptr;
    auto place = [&](uint32_t y) { return slice ? slice + rowBytes * (y - yBegin) : nullptr; };
    auto row = [&](uint32_t y, const unsigned char* bytes) {
      if (slice)
        std::memcpy(place(y), bytes, rowBytes);
      else
        onRow(bytes);
    };
    if (!decoder.Rows(height, rowBytes, yBegin, yEnd, place, row)) ReadFailure();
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
          ReadFailure();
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
