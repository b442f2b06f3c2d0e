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

// White space, in JSON and XML alike.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value without that white space around it (not Trim's, which also takes \v and \f).
std::string Trimmed(const std::string& value) {
  size_t begin = 0, end = value.size();
  while (begin < end && IsBlank(value[begin])) ++begin;
  while (end > begin && IsBlank(value[end - 1])) --end;
  return value.substr(begin, end - begin);
}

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

// Whether the whole of value (white space around it aside) is a count, and which.
bool WholeCount(const std::string& value, uint64_t& n) {
  const std::string count = Trimmed(value);
  return !count.empty() && ReadCount(count.c_str(), n) == count.size();
}

// A value of outside input as a message shows it: at most 24 characters.
std::string Shown(const std::string& value) {
  return value.size() <= 24 ? value : value.substr(0, 24) + "...";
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
    if (key == "images" || key == "channels" || key == "slices" || key == "frames") {
      uint64_t n = 0;
      if (!WholeCount(value, n)) {
        if (d.badCount.empty()) d.badCount = key + "=" + Shown(value);
        continue;
      }
      (key == "images"     ? d.images
       : key == "channels" ? d.channels
       : key == "slices"   ? d.slices
                           : d.frames) = n;
      d.hasImages = d.hasImages || key == "images";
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

// The sizes of the shape ahead of a page of height x width x samples, each with its axis: where
// axes are named, those other than Y, X and S; where none are, those ahead of the page's own
// sizes (tifffile writes a samples axis of 1 for a grey array that has one), named Q as tifffile
// names an unknown axis. False where a shape without axes does not end in the page: it describes
// something else and says nothing.
bool SizesAhead(const ShapedDescription& d, uint64_t height, uint64_t width, uint64_t samples,
                std::vector<std::pair<char, uint64_t>>& ahead) {
  ahead.clear();
  if (!d.present) return false;
  if (!d.axes.empty()) {
    for (size_t i = 0; i < d.shape.size(); ++i)
      if (!std::strchr("YXS", d.axes[i])) ahead.emplace_back(d.axes[i], d.shape[i]);
    return true;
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
  for (size_t i = 0; i < lead; ++i) ahead.emplace_back('Q', d.shape[i]);
  return true;
}

// Whether the shape holds more than a stack of pages like page: a size above 1 ahead of the page
// on an axis other than Z and tifffile's generic I and Q (its names for the pages of a plain
// stack and of a shape without axes), or two of them above 1.
bool ShapeBeyondStack(const ShapedDescription& d, uint64_t height, uint64_t width,
                      uint64_t samples) {
  std::vector<std::pair<char, uint64_t>> ahead;
  if (!SizesAhead(d, height, width, samples, ahead)) return false;
  int depths = 0;
  for (const auto& size : ahead) {
    if (size.second <= 1) continue;
    if (!std::strchr("ZIQ", size.first) || ++depths > 1) return true;
  }
  return false;
}

// a * b, held at kManyPages where it would be more: a count no file of pages reaches.
constexpr uint64_t kManyPages = uint64_t{1} << 62;
uint64_t CountTimes(uint64_t a, uint64_t b) {
  return b != 0 && a > kManyPages / b ? kManyPages : a * b;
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
         c == '_' || c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// Appends code point c in UTF-8; false for one that XML does not allow in a document.
bool AppendXmlChar(uint32_t c, std::string* out) {
  const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                       (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  if (!allowed) return false;
  if (!out) return true;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return true;
}

// The attributes of OME's Pixels element that are read.
enum PixelsKey {
  kSizeC, kSizeZ, kSizeT, kSizeX, kSizeY,  // counts
  kPhysicalSizeX, kPhysicalSizeY, kPhysicalSizeZ,
  kPhysicalSizeXUnit, kPhysicalSizeYUnit, kPhysicalSizeZUnit,
  kType,
};
constexpr const char* kPixelsKeys[] = {"SizeC",
                                       "SizeZ",
                                       "SizeT",
                                       "SizeX",
                                       "SizeY",
                                       "PhysicalSizeX",
                                       "PhysicalSizeY",
                                       "PhysicalSizeZ",
                                       "PhysicalSizeXUnit",
                                       "PhysicalSizeYUnit",
                                       "PhysicalSizeZUnit",
                                       "Type"};
constexpr size_t kPixelsKeyCount = sizeof kPixelsKeys / sizeof kPixelsKeys[0];
constexpr size_t kMaxXmlDepth = 256;

// Reads an XML document in one pass and without recursion: comments, CDATA sections,
// processing instructions (the declaration among them) and a document type, its internal subset
// among it, are skipped, character and the predefined entity references are checked everywhere
// and decoded in the values kept, and every element must close in its own name, at most
// kMaxXmlDepth deep. What it keeps: whether the root is OME's (or the document type says it
// is), the Image elements of the root, and the attributes of kPixelsKeys of the first Pixels
// element of the first of them.
class OmeScanner {
 public:
  explicit OmeScanner(const char* text) : p_(text) {}

  bool omeRoot = false;
  uint64_t images = 0;
  bool hasPixels = false;
  bool has[kPixelsKeyCount] = {};
  std::string values[kPixelsKeyCount];

  // False for a text that is no well-formed document with an OME root.
  bool Read() {
    if (Starts("\xef\xbb\xbf")) p_ += 3;  // a byte order mark
    if (!Misc(true)) return false;
    std::vector<std::pair<const char*, size_t>> open;  // the names of the open elements
    bool inFirstImage = false;
    do {
      if (*p_ == '\0') return false;  // cut off
      // Text or a CDATA section ahead of the root ends the loop, and the document with it.
      if (*p_ != '<') {
        if (!Text()) return false;
      } else if (Starts("<!--")) {
        if (!Skip(4, "-->")) return false;
      } else if (Starts("<![CDATA[")) {
        if (!Skip(9, "]]>")) return false;
      } else if (Starts("<?")) {
        if (!Skip(2, "?>")) return false;
      } else if (Starts("</")) {
        p_ += 2;
        const char* name = p_;
        const size_t length = Name();
        Blank();
        if (open.empty() || *p_ != '>' || length != open.back().second ||
            std::strncmp(name, open.back().first, length) != 0)
          return false;
        ++p_;
        open.pop_back();
        if (open.size() == 1) inFirstImage = false;
      } else {
        ++p_;
        const char* name = p_;
        const size_t length = Name();
        if (length == 0) return false;
        const std::string local = LocalName(name, length);
        if (open.empty()) {
          if (local != "OME") return false;
          omeRoot = true;
        }
        const bool image = open.size() == 1 && local == "Image";
        const bool pixels = inFirstImage && open.size() == 2 && !hasPixels && local == "Pixels";
        bool empty = false;
        if (!Attributes(pixels, empty)) return false;
        if (image && ++images == 1) inFirstImage = !empty;
        hasPixels = hasPixels || pixels;
        if (!empty) {
          if (open.size() == kMaxXmlDepth) return false;
          open.emplace_back(name, length);
        }
      }
    } while (!open.empty());
    return Misc(false) && *p_ == '\0';
  }

 private:
  bool Starts(const char* s) const { return std::strncmp(p_, s, std::strlen(s)) == 0; }
  bool Blank() {
    const char* start = p_;
    while (IsBlank(*p_)) ++p_;
    return p_ != start;
  }
  // Past the text from prefix bytes on to the first end (inclusive); false where none follows.
  // Not strstr: the sanitizers' strstr measures the whole rest of the text on every call.
  bool Skip(size_t prefix, const char* end) {
    const size_t n = std::strlen(end);
    for (const char* q = p_ + prefix; *q != '\0'; ++q)
      if (*q == *end && std::strncmp(q, end, n) == 0) {
        p_ = q + n;
        return true;
      }
    return false;
  }
  // The length of the name at p_, which it passes; 0 where none starts there.
  size_t Name() {
    const char* start = p_;
    if (*p_ == '-' || *p_ == '.' || (*p_ >= '0' && *p_ <= '9')) return 0;
    while (IsXmlNameChar(*p_)) ++p_;
    return static_cast<size_t>(p_ - start);
  }
  static std::string LocalName(const char* name, size_t length) {
    const char* end = name + length;
    const char* colon = name;
    for (const char* q = name; q < end; ++q)
      if (*q == ':') colon = q + 1;
    return std::string(colon, end);
  }
  // Blanks, comments and processing instructions before or after the root element, and before
  // it one document type.
  bool Misc(bool prolog) {
    for (;;) {
      Blank();
      if (Starts("<!--")) {
        if (!Skip(4, "-->")) return false;
      } else if (Starts("<?")) {
        if (!Skip(2, "?>")) return false;
      } else if (prolog && Starts("<!DOCTYPE")) {
        prolog = false;
        if (!DocumentType()) return false;
      } else {
        return true;
      }
    }
  }
  // The document type, its internal subset skipped: nothing it declares is expanded, so a
  // reference to an entity of its own makes no document here. One that names OME the root says
  // the text is OME-XML, should it not parse.
  bool DocumentType() {
    p_ += 9;
    Blank();
    const char* name = p_;
    const size_t length = Name();
    if (length > 0 && LocalName(name, length) == "OME") omeRoot = true;
    while (*p_ != '>') {
      if (*p_ == '\0') return false;
      if (*p_ == '[') {
        ++p_;
        if (!InternalSubset()) return false;
        continue;
      }
      if ((*p_ == '"' || *p_ == '\'') && !Quoted()) return false;
      ++p_;
    }
    ++p_;
    return true;
  }
  // Past the internal subset and its ']': markup declarations (whose quoted literals may hold any
  // character), parameter-entity references, comments, processing instructions and blanks.
  bool InternalSubset() {
    for (;;) {
      Blank();
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (Starts("<!--")) {
        if (!Skip(4, "-->")) return false;
      } else if (Starts("<?")) {
        if (!Skip(2, "?>")) return false;
      } else if (Starts("<!")) {
        for (p_ += 2; *p_ != '>'; ++p_)
          if (*p_ == '\0' || ((*p_ == '"' || *p_ == '\'') && !Quoted())) return false;
        ++p_;
      } else if (*p_ == '%') {
        ++p_;
        if (Name() == 0 || *p_ != ';') return false;
        ++p_;
      } else {
        return false;
      }
    }
  }
  // From the quote at p_ to its closing one, where p_ is left; false where none follows.
  bool Quoted() {
    const char* close = std::strchr(p_ + 1, *p_);
    if (!close) return false;
    p_ = close;
    return true;
  }
  // The reference at p_ ('&'), appended to out when that is not null.
  bool Reference(std::string* out) {
    static const struct {
      const char* name;
      char c;
    } kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& e : kEntities)
      if (Starts(e.name)) {
        if (out) out->push_back(e.c);
        p_ += std::strlen(e.name);
        return true;
      }
    if (p_[1] != '#') return false;
    p_ += 2;
    const bool hex = *p_ == 'x';
    if (hex) ++p_;
    uint32_t c = 0;
    const char* digits = p_;
    for (;; ++p_) {
      int digit = -1;
      if (*p_ >= '0' && *p_ <= '9') digit = *p_ - '0';
      else if (hex && *p_ >= 'a' && *p_ <= 'f') digit = *p_ - 'a' + 10;
      else if (hex && *p_ >= 'A' && *p_ <= 'F') digit = *p_ - 'A' + 10;
      if (digit < 0) break;
      c = std::min<uint32_t>(c * (hex ? 16 : 10) + static_cast<uint32_t>(digit), 0x110000);
    }
    if (p_ == digits || *p_ != ';') return false;
    ++p_;
    return AppendXmlChar(c, out);
  }
  // Character data up to the next tag.
  bool Text() {
    while (*p_ != '\0' && *p_ != '<') {
      if (*p_ != '&') {
        ++p_;
      } else if (!Reference(nullptr)) {
        return false;
      }
    }
    return true;
  }
  // The attributes of a start tag and its end, which tells whether the element is empty; their
  // values kept when keep is set.
  bool Attributes(bool keep, bool& empty) {
    for (;;) {
      const bool apart = Blank();
      if (*p_ == '>' || Starts("/>")) {
        empty = *p_ == '/';
        p_ += empty ? 2 : 1;
        return true;
      }
      const char* name = p_;
      const size_t length = Name();
      if (!apart || length == 0) return false;
      Blank();
      if (*p_ != '=') return false;
      ++p_;
      Blank();
      const char quote = *p_;
      if (quote != '"' && quote != '\'') return false;
      ++p_;
      std::string* out = nullptr;
      for (size_t k = 0; keep && k < kPixelsKeyCount; ++k) {
        if (std::strlen(kPixelsKeys[k]) != length || std::strncmp(name, kPixelsKeys[k], length))
          continue;
        if (has[k]) return false;  // an attribute given twice
        has[k] = true;
        out = &values[k];
      }
      while (*p_ != quote) {
        if (*p_ == '\0' || *p_ == '<') return false;
        if (*p_ != '&') {
          if (out) out->push_back(*p_);
          ++p_;
        } else if (!Reference(out)) {
          return false;
        }
      }
      ++p_;
    }
  }

  const char* p_;
};

OmeDescription ReadOmeDescription(const char* text) {
  OmeDescription d;
  OmeScanner scan(text);
  const bool parsed = scan.Read();
  if (!scan.omeRoot) return d;  // no OME-XML
  if (parsed && scan.images == 0) return d;  // it describes no image (a companion file's)
  d.state = !parsed ? OmeDescription::kUnparsed
            : !scan.hasPixels ? OmeDescription::kNoPixels
                              : OmeDescription::kRead;
  if (d.state != OmeDescription::kRead) return d;
  double sizes[3] = {0, 0, 0}, units[3] = {1, 1, 1};
  uint64_t* const counts[] = {&d.sizeC, &d.sizeZ, &d.sizeT, &d.sizeX, &d.sizeY};
  for (size_t k = 0; k < kPixelsKeyCount; ++k) {
    if (!scan.has[k]) continue;
    const std::string value = Trimmed(scan.values[k]);
    if (k <= kSizeY) {
      if (!WholeCount(value, *counts[k])) d.state = OmeDescription::kUnparsed;
    } else if (k <= kPhysicalSizeZ) {
      sizes[k - kPhysicalSizeX] = value.size() <= 64 ? PositiveNumber(value) : 0;
    } else if (k <= kPhysicalSizeZUnit) {
      units[k - kPhysicalSizeXUnit] = value.size() <= 16 ? MicronsPerUnit(value, false) : 0;
    } else {
      d.type = value;
    }
  }
  d.hasSizeX = scan.has[kSizeX];
  d.hasSizeY = scan.has[kSizeY];
  d.images = scan.images;
  for (int axis = 0; axis < 3; ++axis) {
    // Sizes whose voxels per micron a float cannot hold give none.
    const double perMicron = sizes[axis] * units[axis] > 0 ? 1 / (sizes[axis] * units[axis]) : 0;
    if (perMicron <= std::numeric_limits<float>::max() && static_cast<float>(perMicron) > 0)
      d.perMicron[axis] = perMicron;
  }
  return d;
}

}  // namespace

uint16_t StoredResolutionUnit(const ResolutionFields& fields) {
  const int unit = fields.unit >= 0 ? fields.unit : fields.storedUnit;
  return unit >= 0 ? static_cast<uint16_t>(unit) : static_cast<uint16_t>(RESUNIT_NONE);
}

bool StoredResolution(const ResolutionFields& fields, size_t pages, const Descriptions& d,
                      Vector3d<float>& resolution) {
  const float xres = fields.x, yres = fields.y, zres = fields.z;
  const uint16_t unit = StoredResolutionUnit(fields);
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
    // OME's sizes stand in for fields without a unit of length (tifffile writes 1 per none), and
    // x and y come from one source: OME's x beside a y of 1 per none would mix the two.
    if (xres != 0 && yres != 0 && fieldUnit != 0) {
      x = xres / fieldUnit;
      y = yres / fieldUnit;
    } else if (ome.perMicron[0] != 0 && ome.perMicron[1] != 0) {
      x = ome.perMicron[0];
      y = ome.perMicron[1];
    } else if (m != 0) {
      x = xres / m;
      y = yres / m;
    }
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

Descriptions ReadDescriptions(const char* text, const PageShape& page) {
  if (!text) text = "";
  Descriptions d;
  d.page = page;
  d.imagej = ReadImageJDescription(text);
  d.shaped = ReadShapedDescription(text);
  d.ome = ReadOmeDescription(text);
  return d;
}

namespace {

// Every refusal names what the file holds: "<what>; only <kind> can be read."
std::string Refusal(const std::string& what, const char* only) {
  return what + "; only " + only + " can be read.";
}
const char* const kOneChannelOneTime = "stacks of one channel and one time point";
const char* const kOneImage = "files of one image";
const char* const kWholeImage = "files that hold their whole image";
const char* const kParses = "files whose description parses";
const char* const kDescribesPages = "files whose OME-XML describes their pages";

std::string Counted(uint64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}
std::string Pages(uint64_t n) { return Counted(n, "page"); }

// OME's Type of the page's samples, empty where OME has none for them.
std::string OmeType(const PageShape& p) {
  const unsigned bits = p.bitsPerSample;
  switch (p.sampleFormat) {
    case SAMPLEFORMAT_UINT:
      if (bits == 1) return "bit";
      return bits == 8 || bits == 16 || bits == 32 ? "uint" + std::to_string(bits) : "";
    case SAMPLEFORMAT_INT: return bits == 8 || bits == 16 || bits == 32 ? "int" + std::to_string(bits) : "";
    case SAMPLEFORMAT_IEEEFP: return bits == 32 ? "float" : bits == 64 ? "double" : "";
    default: return "";
  }
}

// Whether the first Pixels' plane is the first page's: SizeX, SizeY and Type where given (a
// Type is weighed only against samples OME has one for).
bool OmeIsAboutThePage(const OmeDescription& ome, const PageShape& page) {
  const std::string type = OmeType(page);
  return (!ome.hasSizeX || ome.sizeX == page.width) && (!ome.hasSizeY || ome.sizeY == page.height) &&
         (ome.type.empty() || type.empty() || ome.type == type);
}

// "(SizeX=10, Type=uint16) are not its pages (8 x 6 uint8)".
std::string OmeAgainstThePage(const OmeDescription& ome, const PageShape& page) {
  std::string given;
  auto add = [&](const std::string& item) { given += (given.empty() ? "" : ", ") + item; };
  if (ome.hasSizeX) add("SizeX=" + std::to_string(ome.sizeX));
  if (ome.hasSizeY) add("SizeY=" + std::to_string(ome.sizeY));
  if (!ome.type.empty()) add("Type=" + Shown(ome.type));
  const std::string type = OmeType(page);
  return "(" + given + ") are not its pages (" + std::to_string(page.width) + " x " +
         std::to_string(page.height) + " " +
         (type.empty() ? std::to_string(page.bitsPerSample) + "-bit samples" : type) + ")";
}

// The refusals that no page count changes: descriptions that do not parse or are not about the
// pages, and hyperstacks.
std::optional<std::string> RefusalOfTheDescriptions(const Descriptions& d) {
  const ImageJDescription& ij = d.imagej;
  const OmeDescription& ome = d.ome;
  const PageShape& page = d.page;
  if (ij.present && !ij.badCount.empty())
    return Refusal("an ImageJ stack whose description does not parse (" + ij.badCount + ")",
                   kParses);
  if (ome.state == OmeDescription::kUnparsed)
    return Refusal("an OME-TIFF whose OME-XML does not parse", kParses);
  if (ome.state == OmeDescription::kNoPixels)
    return Refusal("an OME-TIFF whose first Image has no Pixels", kDescribesPages);
  if (ome.present() && !OmeIsAboutThePage(ome, page))
    return Refusal("an OME-TIFF whose Pixels " + OmeAgainstThePage(ome, page), kDescribesPages);
  // Its pages interleave the channels and time points, which would read as one z stack.
  if (ij.channels > 1 || ij.frames > 1)
    return Refusal("an ImageJ hyperstack (channels=" + std::to_string(ij.channels) +
                       ", slices=" + std::to_string(ij.slices) +
                       ", frames=" + std::to_string(ij.frames) + ")",
                   kOneChannelOneTime);
  if (ShapeBeyondStack(d.shaped, page.height, page.width, page.samples))
    return Refusal("a tifffile hyperstack (" + ShapeText(d.shaped) + ")", kOneChannelOneTime);
  // A page holds SamplesPerPixel of OME's SizeC.
  if (ome.present() && (ome.sizeC > page.samples || ome.sizeT > 1))
    return Refusal("an OME-TIFF hyperstack (SizeC=" + std::to_string(ome.sizeC) +
                       ", SizeZ=" + std::to_string(ome.sizeZ) +
                       ", SizeT=" + std::to_string(ome.sizeT) + ")",
                   kOneChannelOneTime);
  return std::nullopt;
}

// Which description counts the first image's pages.
enum class Counter { kNone, kOme, kShape, kImageJ };

uint64_t CountedPages(const Descriptions& d, Counter& by) {
  std::vector<std::pair<char, uint64_t>> ahead;
  const PageShape& page = d.page;
  if (d.ome.present()) {
    by = Counter::kOme;
    const uint64_t planesPerPage =
        page.samples == 0 ? 1 : (d.ome.sizeC + page.samples - 1) / page.samples;
    return CountTimes(CountTimes(d.ome.sizeZ, d.ome.sizeT), planesPerPage);
  }
  if (SizesAhead(d.shaped, page.height, page.width, page.samples, ahead)) {
    by = Counter::kShape;
    uint64_t pages = 1;
    for (const auto& size : ahead) pages = CountTimes(pages, size.second);
    return pages;
  }
  if (d.imagej.hasImages) {
    by = Counter::kImageJ;
    return d.imagej.images;
  }
  by = Counter::kNone;
  return std::numeric_limits<uint64_t>::max();
}

}  // namespace

uint64_t ImagePages(const Descriptions& d) {
  if (RefusalOfTheDescriptions(d)) return 1;
  Counter by;
  return CountedPages(d, by);
}

void AddLaterPage(Descriptions& d, const char* text) {
  if (d.shaped.present && text && ReadShapedDescription(text).present) ++d.laterSeries;
}

std::optional<std::string> OneImageRefusal(const Descriptions& d, uint64_t pages) {
  if (auto refusal = RefusalOfTheDescriptions(d)) return refusal;
  Counter by;
  const uint64_t image = CountedPages(d, by);
  const OmeDescription& ome = d.ome;
  const ImageJDescription& ij = d.imagej;
  if (ome.present() && ome.images > 1)
    return Refusal("an OME-TIFF of " + std::to_string(ome.images) + " images in " + Pages(pages) +
                       ", the first of " + Pages(image),
                   kOneImage);
  const std::string shape = d.shaped.present ? " (" + ShapeText(d.shaped) + ")" : "";
  // The image goes on in other files, or is cut off (tifffile's truncate=True keeps its first
  // page alone).
  if (by == Counter::kOme && image > pages)
    return Refusal("an OME-TIFF image of " + Pages(image) + " in " + Pages(pages), kWholeImage);
  if (by == Counter::kShape && image > pages)
    return Refusal("a tifffile series of " + Pages(image) + shape + " in " + Pages(pages),
                   kWholeImage);
  // ImageJ writes stacks beyond 4 GiB as one directory and the slices after it, which would
  // read as the first slice alone.
  const std::string stack =
      "an ImageJ stack of " + Counted(ij.images, "image") + " in " + Pages(pages);
  if (ij.images > pages) return Refusal(stack, "stacks of one page per image");
  // Pages after the image: another image, whichever description counted it.
  if (image >= pages) return std::nullopt;
  if (by == Counter::kOme)
    return Refusal("an OME-TIFF image of " + Pages(image) + " in " + Pages(pages), kOneImage);
  if (by == Counter::kShape) {
    if (d.laterSeries > 0)
      return Refusal("a tifffile file of " + std::to_string(d.laterSeries + 1) + " series in " +
                         Pages(pages) + ", the first of " + Pages(image) + shape,
                     kOneImage);
    return Refusal("a tifffile series of " + Pages(image) + shape + " in " + Pages(pages),
                   kOneImage);
  }
  return Refusal(stack, kOneImage);
}

}  // namespace detail
}  // namespace ormo
