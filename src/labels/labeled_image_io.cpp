// The .l3d descriptor beside the label image: writing it, and reading it back with every field
// checked, since the file comes from outside.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>

#include "io/image_factory.h"
#include "labels/labeled_image.h"
#include "toolbox.h"

namespace ormo {

namespace {

using Box = VOI<T_pair<size_t, size_t>>;

const char kBadFormat[] = "LabeledImage3d::ReadImage: Bad format of l3d file";
const char kBadRecord[] = "LabeledImage3d::ReadImage: Bad component info format.";
const char kRecordFailed[] = "LabeledImage3d::ReadImage: Loading component info failed.";
const char kNoConversion[] = "LabeledImage3d::ReadImage: Label data conversion not possible.";
const char kRecordAboveMax[] = "LabeledImage3d::ReadImage: A record's label exceeds max_label.";
const char kVoxelAboveMax[] = "LabeledImage3d::ReadImage: A voxel's label exceeds max_label.";

// Labels and values as numbers (never as characters), signed types with their sign.
template <class T>
auto AsNumber(T v) {
  if constexpr (std::is_signed_v<T>)
    return static_cast<long long>(v);
  else
    return static_cast<unsigned long long>(v);
}

// Decimal digits (and, for a signed T, one leading minus) that fit T; nothing else.
template <class T>
bool ParseInteger(const std::string& text, T& out) {
  size_t i = 0;
  const bool negative = std::is_signed_v<T> && !text.empty() && text[0] == '-';
  if (negative) ++i;
  if (i == text.size()) return false;
  unsigned long long magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (magnitude > (std::numeric_limits<unsigned long long>::max() - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (text.size() != 1 || magnitude > 1) return false;
    out = magnitude == 1;
  } else if constexpr (std::is_signed_v<T>) {
    const unsigned long long limit =
        static_cast<unsigned long long>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return false;
    out = negative ? static_cast<T>(-static_cast<long long>(magnitude - 1) - 1)
                   : static_cast<T>(magnitude);
  } else {
    if (magnitude > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(magnitude);
  }
  return true;
}

// A cursor over the record text after the header.
class RecordText {
 public:
  explicit RecordText(std::string text) : text_(std::move(text)) {}

  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  // The next character is c (taken); at the end the record is incomplete, any other
  // character makes it malformed.
  void Expect(char c) {
    if (AtEnd()) throw IOException(kRecordFailed);
    if (text_[pos_] != c) throw IOException(kBadRecord);
    ++pos_;
  }
  // A number ending at white space, the end, or one of stops.
  template <class T>
  T Number(const char* stops = "") {
    const size_t start = pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
           !std::strchr(stops, text_[pos_]))
      ++pos_;
    T v{};
    if (!ParseInteger(text_.substr(start, pos_ - start), v)) throw IOException(kRecordFailed);
    return v;
  }
  // A number made of the digits (and a leading minus) here, whatever follows them: what
  // follows a label is its separator, checked by the caller.
  template <class T>
  T LeadingNumber() {
    const size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    T v{};
    if (!ParseInteger(text_.substr(start, pos_ - start), v)) throw IOException(kRecordFailed);
    return v;
  }
  // "(x,y,z)" of unsigned numbers, no white space inside.
  Vector3d<size_t> Vector() {
    Expect('(');
    Vector3d<size_t> v;
    v.x = Number<size_t>(",)");
    Expect(',');
    v.y = Number<size_t>(",)");
    Expect(',');
    v.z = Number<size_t>(",)");
    Expect(')');
    return v;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Reads one record: "label [(offset);(size)] volume border value".
template <class L, class V>
std::pair<L, ComponentInfo<L, V>> ReadRecord(RecordText& in) {
  in.SkipSpace();
  if (in.AtEnd()) throw IOException(kRecordFailed);
  const L label = in.template LeadingNumber<L>();
  // Labels are voxel values of a grey image; a key below 0 would index before an array of them.
  if constexpr (std::is_signed_v<L>) {
    if (label < 0) throw IOException(kRecordFailed);
  }
  in.SkipSpace();
  in.Expect('[');
  in.SkipBlanks();
  const Vector3d<size_t> offset = in.Vector();
  in.SkipSpace();
  in.Expect(';');
  in.SkipBlanks();
  const Vector3d<size_t> size = in.Vector();
  in.SkipSpace();
  in.Expect(']');
  in.SkipSpace();
  const size_t volume = in.template Number<size_t>();
  in.SkipSpace();
  const bool border = in.template Number<bool>();
  in.SkipSpace();
  const V value = in.template Number<V>();
  return {label, ComponentInfo<L, V>(Box(offset, size), volume, value, border)};
}

// Whether the box's end, offset + size, is a number on every axis.
bool EndFits(const Box& box) {
  for (int a = 0; a < 3; ++a)
    if (box.size[a] > std::numeric_limits<size_t>::max() - box.offset[a]) return false;
  return true;
}

// The label image file read into an image of its own voxel type T.
template <class T>
Image3d<T> ReadLabelFile(const std::string& name, const VOI<T_pair<int, size_t>>* voi,
                         bool is_regex, size_t channel) {
  Image3d<T> img;
  img.ReadImage(name.c_str(), voi, is_regex, static_cast<int>(channel));
  return img;
}

}  // namespace

template <class L, class V>
void LabeledImage3d<L, V>::SaveImage(const char* fullname, FileFormat format) const {
  if (format == IMG_JPEG)
    throw IOException("LabeledImage3d::SaveImage: Label images cannot be saved as JPEG.");
  // int and size_t labels have no file type: refused before any file is created.
  this->ConsistentVoxelType();
  std::string path, name, ext;
  SplitFilename(fullname, path, name, ext);
  ext = "." + FileFormatToExtension(format);
  Image3d<L>::SaveImage((path + name + ext).c_str(), format, true, nullptr);

  std::ofstream ofs(path + name + ".l3d", std::ios::out | std::ios::trunc);
  if (!ofs.good())
    throw IOException("LabeledImage3d::SaveImage: Unable to create .l3d output file.");
  // Keys and voxels may have risen above max_label in memory (UpdateComponent keeps it); the
  // file's max_label covers them, or its reader would refuse the file.
  L top = max_label;
  for (const auto& e : components) top = std::max(top, e.first);
  if (this->GetImageSize()) top = std::max(top, *std::max_element(this->begin(), this->end()));
  ofs << "image=" << name << ext << '\n'
      << "displacement=" << displacement << '\n'
      << "components=" << components.size() << '\n'
      << "max_label=" << AsNumber(top) << '\n';
  for (const auto& e : components) {
    const ComponentInfo<L, V>& c = e.second;
    ofs << AsNumber(e.first) << ' ' << c.voi << ' ' << c.volume << ' ' << (c.border ? 1 : 0) << ' '
        << AsNumber(c.value) << '\n';
  }
  ofs.close();
  if (ofs.fail()) throw IOException("LabeledImage3d::SaveImage: Saving component info failed");
}

template <class L, class V>
void LabeledImage3d<L, V>::ReadImage(const char* fullname, const VOI<T_pair<int, size_t>>* voi,
                                     bool is_regex, size_t channel) {
  std::string name = fullname, path, stem, ext;
  SplitFilename(name, path, stem, ext);
  if (ext.empty()) name += ".l3d";
  std::ifstream ifs(name, std::ios::in | std::ios::binary);
  if (!ifs.good()) throw IOException("LabeledImage3d::ReadImage: Unable to open file " + name);

  // Header: the first four lines, each key=value, each key once.
  std::map<std::string, std::string> items;
  for (int k = 0; k < 4 && !ifs.eof(); ++k) {
    std::string line;
    std::getline(ifs, line);
    const size_t eq = line.find('=');
    const std::string key = Trim(line.substr(0, eq));
    const std::string val = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    if (key.empty() || val.empty() || !items.emplace(key, val).second)
      throw IOException(kBadFormat);
  }
  for (const char* key : {"components", "max_label", "displacement", "image"})
    if (items.count(key) == 0) throw IOException("LabeledImage3d::ReadImage: Missing parameters.");

  // The label image's name is taken relative to the descriptor's folder, whatever it holds.
  const std::string img_name = path + items["image"];

  size_t count = 0;
  unsigned long long top = 0;
  if (!ParseInteger(items["components"], count) || !ParseInteger(items["max_label"], top))
    throw IOException(kBadFormat);
  Vector3d<int> shift_by;
  {
    std::istringstream ss(items["displacement"]);
    ss >> shift_by;  // what follows the ")" is not read
    if (ss.fail())
      throw IOException("LabeledImage3d::ReadImage: Displacement vector has bad format.");
  }
  if (top > static_cast<unsigned long long>(std::numeric_limits<L>::max()))
    throw IOException(kNoConversion);
  const L new_max = static_cast<L>(top);

  // The label image's header: its voxel type.
  const ImageHeader header = ReadImageHeader(img_name.c_str(), IMG_NO_FORMAT);
  if (header.voxelType != IMG_GRAY8 && header.voxelType != IMG_GRAY16)
    throw IOException("LabeledImage3d::ReadImage: Unsupported image type.");

  // The part of the file's image that a sub-volume keeps (at non-negative coordinates).
  Box clip;
  Vector3d<size_t> adj(0, 0, 0), below(0, 0, 0);
  if (voi) {
    const Vector3d<int>& o = voi->offset;
    Vector3d<size_t> s = voi->size;
    for (int a = 0; a < 3; ++a) {
      adj[a] = o[a] > 0 ? static_cast<size_t>(o[a]) : 0;
      below[a] = static_cast<size_t>(static_cast<long long>(adj[a]) - o[a]);
      s[a] = s[a] > below[a] ? s[a] - below[a] : 0;
    }
    clip = Box(adj, s);
  }

  // Records: exactly count of them, read one by one (the count sizes nothing).
  std::string rest((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
  if (ifs.bad()) throw IOException(kRecordFailed);
  RecordText text(std::move(rest));
  ComponentMap records;
  for (size_t k = 0; k < count; ++k) {
    auto [label, c] = ReadRecord<L, V>(text);
    // Boxes may reach past the label image (every user cuts them to it), but not past the
    // numbers: their ends are computed everywhere.
    if (!EndFits(c.voi)) throw IOException(kRecordFailed);
    // Callers size arrays indexed by label by max_label + 1. Checked whatever the sub-volume,
    // so that the whole read and every sub-volume read refuse the same descriptors.
    if (label > new_max) throw IOException(kRecordAboveMax);
    if (voi) {
      c.voi *= clip;
      // Relative to the sub-volume's own offset (a part below 0 moves the box up).
      if (c.voi.size.x && c.voi.size.y && c.voi.size.z) c.voi.offset = c.voi.offset - adj + below;
    }
    if (c.voi.size.x == 0 || c.voi.size.y == 0 || c.voi.size.z == 0) continue;
    records[label] = c;
  }

  // The voxels, converted to L. One look at the largest refuses a 16-bit label that does not fit
  // L, and a label above max_label (callers size arrays indexed by label by max_label + 1).
  Image3d<L> labels;
  auto convert = [&](const auto& img) {
    if (img.GetImageSize()) {
      const auto top = *std::max_element(img.begin(), img.end());
      if constexpr (sizeof(L) == 1 && sizeof(top) > 1) {
        if (top > std::numeric_limits<L>::max()) throw IOException(kNoConversion);
      }
      if (static_cast<L>(top) > new_max) throw IOException(kVoxelAboveMax);
    }
    labels.SetOffset(img.GetOffset());
    labels.SetResolution(img.GetResolution());
    labels.MakeRoom(img.GetSize());
    std::transform(img.begin(), img.end(), labels.begin(),
                   [](auto v) { return static_cast<L>(v); });
  };
  if (header.voxelType == IMG_GRAY8)
    convert(ReadLabelFile<unsigned char>(img_name, voi, is_regex, channel));
  else
    convert(ReadLabelFile<unsigned short>(img_name, voi, is_regex, channel));

  // Everything parsed: commit.
  Image3d<L>::operator=(labels);
  max_label = new_max;
  displacement = shift_by;
  components.swap(records);
}

#define ORMO_INSTANTIATE_LABELED_IMAGE_IO_(L, V)                                              \
  template void LabeledImage3d<L, V>::SaveImage(const char*, FileFormat) const;               \
  template void LabeledImage3d<L, V>::ReadImage(const char*, const VOI<T_pair<int, size_t>>*, \
                                                bool, size_t);
ORMO_LABELED_IMAGE_PAIRS(ORMO_INSTANTIATE_LABELED_IMAGE_IO_)
#undef ORMO_INSTANTIATE_LABELED_IMAGE_IO_

}  // namespace ormo
