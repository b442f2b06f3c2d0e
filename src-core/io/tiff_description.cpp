#include "io/tiff_description.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

#include "exceptions.h"

namespace ormo {
namespace detail {

namespace {

// The units of length that ImageJ's calibration and OME's UnitsLength name, with the microns in
// one. ImageJ's are matched in any case of ASCII letters, and it writes characters beyond ASCII
// as \uXXXX escapes (tifffile writes them in UTF-8); OME's symbols are case-sensitive (Mm is a
// megametre).
struct LengthUnit {
  const char* name;
  double microns;
  bool imagej, ome;
};
constexpr LengthUnit kLengthUnits[] = {
    {"m", 1e6, false, true},           {"dm", 1e5, false, true},
    {"cm", 1e4, true, true},           {"mm", 1e3, true, true},
    {"micron", 1, true, false},        {"microns", 1, true, false},
    {"um", 1, true, true},             {"\xc2\xb5m", 1, true, true},
    {"\\u00b5m", 1, true, false},      {"\xce\xbcm", 1, false, true},
    {"nm", 1e-3, true, true},          {"pm", 1e-6, false, true},
    {"\xc3\x85", 1e-4, false, true},   {"\xe2\x84\xab", 1e-4, false, true},
    {"in", 25400, false, true},        {"inch", 25400, true, false},
};

// Microns per unit, 0 for a unit this reader does not know.
double MicronsPerUnit(std::string unit, bool imagej) {
  if (imagej)
    for (char& c : unit)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const LengthUnit& u : kLengthUnits)
    if ((imagej ? u.imagej : u.ome) && unit == u.name) return u.microns;
  return 0;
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

ImageJDescription ReadImageJDescription(const char* text) {
  ImageJDescription d;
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
      d.micronsPerUnit = MicronsPerUnit(value, true);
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

ShapedDescription ReadShapedDescription(const char* text) {
  ShapedDescription d;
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
bool ShapeBeyondStack(const ShapedDescription& d, uint64_t height, uint64_t width,
                      uint64_t samples) {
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
  if (endsWith({height, width, samples}))
    lead = d.shape.size() - 3;
  else if (samples == 1 && endsWith({height, width}))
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

OmeDescription ReadOmeDescription(const char* text) {
  OmeDescription d;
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
        units[axis] = length <= 16 ? MicronsPerUnit(std::string(value, length), false) : 0;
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

}  // namespace

bool StoredResolution(float xres, float yres, float zres, uint16_t unit, size_t pages,
                      const Descriptions& d, Vector3d<float>& resolution) {
  const ImageJDescription& ij = d.imagej;
  const OmeDescription& ome = d.ome;
  // Rounded once from double, the library's own fields give the very floats they gave when
  // divided in single precision.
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

Descriptions ReadDescriptions(const char* text) {
  if (!text) text = "";
  return {ReadImageJDescription(text), ReadShapedDescription(text), ReadOmeDescription(text)};
}

namespace {
// Every refusal of a file that holds more than one stack names what it holds.
[[noreturn]] void Refuse(const std::string& file, const std::string& what, const char* only) {
  throw IOException("TIFF: " + file + " is " + what + "; only " + only + " can be read.");
}
const char* const kOneChannelOneTime = "stacks of one channel and one time point";
}  // namespace

void CheckOneStack(const std::string& file, const Descriptions& d, uint64_t height,
                   uint64_t width, uint64_t samples) {
  const ImageJDescription& ij = d.imagej;
  // Its pages interleave the channels and time points, which would read as one z stack.
  if (ij.channels > 1 || ij.frames > 1)
    Refuse(file,
           "an ImageJ hyperstack (channels=" + std::to_string(ij.channels) +
               ", slices=" + std::to_string(ij.slices) + ", frames=" + std::to_string(ij.frames) +
               ")",
           kOneChannelOneTime);
  if (ShapeBeyondStack(d.shaped, height, width, samples))
    Refuse(file, "a tifffile hyperstack (" + ShapeText(d.shaped) + ")", kOneChannelOneTime);
  // A page holds SamplesPerPixel of OME's SizeC.
  const OmeDescription& ome = d.ome;
  if (ome.present && (ome.sizeC > samples || ome.sizeT > 1))
    Refuse(file,
           "an OME-TIFF hyperstack (SizeC=" + std::to_string(ome.sizeC) +
               ", SizeZ=" + std::to_string(ome.sizeZ) + ", SizeT=" + std::to_string(ome.sizeT) +
               ")",
           kOneChannelOneTime);
}

void CheckPageCount(const std::string& file, const Descriptions& d, size_t pages) {
  // ImageJ writes stacks beyond 4 GiB as one directory and the slices after it, which would
  // read as the first slice alone.
  if (d.imagej.images > pages)
    Refuse(file,
           "an ImageJ stack of " + std::to_string(d.imagej.images) + " images in " +
               std::to_string(pages) + (pages == 1 ? " page" : " pages"),
           "stacks of one page per image");
}

}  // namespace detail
}  // namespace ormo
