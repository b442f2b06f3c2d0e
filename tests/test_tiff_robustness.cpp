// Damaged and hostile TIFF files read through the public path. Every read either delivers an
// image of the size the file's header gives or throws IOException: never a crash, a read past a
// buffer, another exception type, a hang, or a half-read image reported as success. The valid
// files come from our own writer; their damaged variants are derived with fixed seeds.
#include <tiffio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "exceptions.h"
#include "file_test_util.h"
#include "image3d.h"
#include "image_factory.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::TempDir;

namespace {

using RGB8 = RGB_generic<unsigned char>;
using RGB16 = RGB_generic<unsigned short>;
using VoxelVOI = VOI<T_pair<int, size_t>>;

// libtiff's own diagnostics about the damage are expected here; they would drown the report.
struct SilentLibtiff {
  SilentLibtiff()
      : oldError(TIFFSetErrorHandler(nullptr)), oldWarning(TIFFSetWarningHandler(nullptr)) {}
  ~SilentLibtiff() {
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
  }
  TIFFErrorHandler oldError, oldWarning;
};

// Ends the process with the name of the variant that has not come back within the limit: a read
// that loops forever is a fault like a crash.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Start(const std::string& label) {
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = label;
    since_ = std::chrono::steady_clock::now();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) {
      if (std::chrono::steady_clock::now() - since_ > limit_) {
        std::fprintf(stderr, "read hangs: %s\n", label_.c_str());
        std::abort();
      }
    }
  }
  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::string label_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::thread thread_;
};

// What one read did. voxels holds the image's bytes when it succeeded.
struct Outcome {
  bool read = false;
  std::string fault;  // empty unless the read failed in a way other than IOException
  Vector3d<size_t> size{0, 0, 0};
  std::string voxels;
};

// Reads the file as T (with the VOI when given) the way a user does; a success must have the
// size the header reports (or the VOI's).
template <class T>
Outcome ReadAs(const std::string& path, const VoxelVOI* voi) {
  Outcome o;
  ormo_test::QuietCerr quiet;
  try {
    const ImageHeader header = ReadImageHeader(path.c_str(), IMG_TIFF);
    const Image3d<T> img(path.c_str(), voi);
    o.read = true;
    o.size = img.GetSize();
    o.voxels.assign(reinterpret_cast<const char*>(img.GetFirstVoxelAddr()),
                    img.GetImageSize() * sizeof(T));
    if (o.size != (voi ? voi->size : header.size))
      o.fault = "read an image of another size than the header's";
  } catch (const IOException&) {
  } catch (const InternalException& e) {
    // A file's content is never a misuse of the library.
    o.fault = "InternalException: " + e.GetMessage();
  } catch (const std::exception& e) {
    o.fault = std::string("std::exception: ") + e.what();
  } catch (...) {
    o.fault = "unknown exception";
  }
  return o;
}

// A valid file and how to read it.
struct Sample {
  std::string name;
  std::string bytes;
  Vector3d<size_t> size;
  std::function<Outcome(const std::string&, const VoxelVOI*)> read;
};

template <class T>
Sample MakeSample(const TempDir& dir, const std::string& name, Vector3d<size_t> size,
                  bool compression) {
  const std::string path = dir.File(name + ".tif");
  const Image3d<T> img = ormo_test::Pattern<T>(size.x, size.y, size.z);
  {
    ormo_test::QuietCerr quiet;
    img.SaveImage(path.c_str(), IMG_TIFF, compression);
  }
  return Sample{name, ormo_test::ReadBytes(path), size, ReadAs<T>};
}

// Small odd-sized files, several of them with more than one strip per page.
std::vector<Sample> Samples(const TempDir& dir) {
  return {
      MakeSample<unsigned char>(dir, "gray8_2d_raw", {301, 67, 1}, false),
      MakeSample<unsigned char>(dir, "gray8_3d_lzw", {83, 29, 3}, true),
      MakeSample<unsigned short>(dir, "gray16_3d_lzw", {157, 41, 2}, true),
      MakeSample<unsigned short>(dir, "gray16_2d_raw", {45, 97, 1}, false),
      MakeSample<RGB8>(dir, "rgb8_2d_lzw", {93, 37, 1}, true),
      MakeSample<RGB16>(dir, "rgb16_3d_raw", {21, 9, 2}, false),
      MakeSample<float>(dir, "float_3d_raw", {45, 50, 2}, false),
      MakeSample<float>(dir, "float_2d_lzw", {33, 17, 1}, true),
      MakeSample<bool>(dir, "bool_2d_g4", {203, 45, 1}, true),
      MakeSample<bool>(dir, "bool_3d_raw", {61, 13, 3}, false),
  };
}

// ---- the structure of a classic TIFF file, enough to aim the damage --------------------------

struct Entry {
  size_t at;  // file offset of the 12-byte entry
  uint16_t tag;
  uint16_t type;
  uint32_t count;
};

struct Ifd {
  size_t at;
  std::vector<Entry> entries;
};

class Layout {
 public:
  explicit Layout(const std::string& b) : b_(b), little_(b.size() > 1 && b[0] == 'I') {
    size_t at = Get32(b, 4);
    for (int guard = 0; at != 0 && at + 2 <= b.size() && guard < 64; ++guard) {
      Ifd ifd{at, {}};
      const size_t n = Get16(b, at);
      for (size_t i = 0; i < n && at + 2 + 12 * (i + 1) <= b.size(); ++i) {
        const size_t e = at + 2 + 12 * i;
        ifd.entries.push_back({e, static_cast<uint16_t>(Get16(b, e)),
                               static_cast<uint16_t>(Get16(b, e + 2)), Get32(b, e + 4)});
      }
      ifds.push_back(ifd);
      at = Get32(b, at + 2 + 12 * n);
    }
  }

  uint32_t Get16(const std::string& b, size_t at) const {
    const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i])); };
    return little_ ? u(at) | u(at + 1) << 8 : u(at) << 8 | u(at + 1);
  }
  uint32_t Get32(const std::string& b, size_t at) const {
    return little_ ? Get16(b, at) | Get16(b, at + 2) << 16 : Get16(b, at) << 16 | Get16(b, at + 2);
  }
  void Put16(std::string& b, size_t at, uint32_t v) const {
    b[at + (little_ ? 0 : 1)] = static_cast<char>(v & 0xff);
    b[at + (little_ ? 1 : 0)] = static_cast<char>(v >> 8 & 0xff);
  }
  void Put32(std::string& b, size_t at, uint32_t v) const {
    Put16(b, at + (little_ ? 0 : 2), v & 0xffff);
    Put16(b, at + (little_ ? 2 : 0), v >> 16);
  }

  const Entry* Find(const Ifd& ifd, uint16_t tag) const {
    for (const Entry& e : ifd.entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  // The file offsets of the elements of a SHORT or LONG array entry.
  std::vector<size_t> Elements(const Entry& e) const {
    const size_t width = e.type == TIFF_SHORT ? 2 : 4;
    const size_t base = e.count * width <= 4 ? e.at + 8 : Get32(b_, e.at + 8);
    std::vector<size_t> at;
    for (size_t i = 0; i < e.count && base + width * (i + 1) <= b_.size(); ++i)
      at.push_back(base + width * i);
    return at;
  }
  uint32_t Value(const Entry& e, size_t at) const {
    return e.type == TIFF_SHORT ? Get16(b_, at) : Get32(b_, at);
  }
  void SetValue(std::string& b, const Entry& e, size_t at, uint32_t v) const {
    if (e.type == TIFF_SHORT) Put16(b, at, v & 0xffff); else Put32(b, at, v);
  }
  // Whether a byte belongs to some strip's data.
  std::vector<bool> StripBytes() const {
    std::vector<bool> in(b_.size(), false);
    for (const Ifd& ifd : ifds) {
      const Entry* off = Find(ifd, TIFFTAG_STRIPOFFSETS);
      const Entry* cnt = Find(ifd, TIFFTAG_STRIPBYTECOUNTS);
      if (!off || !cnt) continue;
      const std::vector<size_t> o = Elements(*off), c = Elements(*cnt);
      for (size_t i = 0; i < o.size() && i < c.size(); ++i)
        for (size_t k = Value(*off, o[i]); k < Value(*off, o[i]) + Value(*cnt, c[i]); ++k)
          if (k < in.size()) in[k] = true;
    }
    return in;
  }

  std::vector<Ifd> ifds;

 private:
  const std::string& b_;
  bool little_;
};

// ---- the damaged variants ---------------------------------------------------------------------

struct Variant {
  std::string label;
  std::string bytes;
  bool truncated;  // then a successful read must deliver the original voxels
};

std::vector<Variant> Truncations(const std::string& b, const Layout& layout) {
  std::vector<size_t> cuts;
  for (size_t n = 0; n < 16; ++n) cuts.push_back(n);
  for (size_t i = 1; i < 32; ++i) cuts.push_back(b.size() * i / 32);
  for (const Ifd& ifd : layout.ifds)
    for (size_t n = ifd.at; n < ifd.at + 2 + 12 * ifd.entries.size() + 4; n += 5)
      cuts.push_back(n);
  // Inside and at the end of every strip.
  for (const Ifd& ifd : layout.ifds) {
    const Entry* off = layout.Find(ifd, TIFFTAG_STRIPOFFSETS);
    const Entry* cnt = layout.Find(ifd, TIFFTAG_STRIPBYTECOUNTS);
    if (!off || !cnt) continue;
    const std::vector<size_t> o = layout.Elements(*off), c = layout.Elements(*cnt);
    for (size_t i = 0; i < o.size() && i < c.size(); ++i) {
      const size_t start = layout.Value(*off, o[i]), len = layout.Value(*cnt, c[i]);
      cuts.push_back(start + 1);
      cuts.push_back(start + len / 2);
      cuts.push_back(start + len - 1);
      cuts.push_back(start + len);
    }
  }
  cuts.push_back(b.size() - 1);
  std::vector<Variant> v;
  for (size_t n : cuts)
    if (n < b.size()) v.push_back({"cut at " + std::to_string(n), b.substr(0, n), true});
  return v;
}

// count variants, each with 1 to 4 random bytes of the chosen region replaced.
std::vector<Variant> Flips(const std::string& b, const std::vector<bool>& inStrips, bool strips,
                           unsigned seed, size_t count) {
  std::vector<size_t> region;
  for (size_t i = 0; i < b.size(); ++i)
    if (inStrips[i] == strips) region.push_back(i);
  std::vector<Variant> v;
  if (region.empty()) return v;
  std::mt19937 rng(seed);
  for (size_t k = 0; k < count; ++k) {
    std::string d = b;
    std::string label = strips ? "data flips" : "header flips";
    const size_t n = 1 + rng() % 4;
    for (size_t i = 0; i < n; ++i) {
      const size_t at = region[rng() % region.size()];
      d[at] = static_cast<char>(d[at] ^ (1 + rng() % 255));
      label += " " + std::to_string(at);
    }
    v.push_back({label, d, false});
  }
  return v;
}

// Every entry of the first and last directory with its type, count and value set to edge
// values; directory counts and links bent; the strip arrays pointed elsewhere.
std::vector<Variant> FieldEdits(const std::string& b, const Layout& layout) {
  std::vector<Variant> v;
  const uint32_t size = static_cast<uint32_t>(b.size());
  auto edit = [&](const std::string& label, size_t at, uint32_t value, bool wide) {
    std::string d = b;
    if (wide) layout.Put32(d, at, value); else layout.Put16(d, at, value);
    v.push_back({label + " = " + std::to_string(value), d, false});
  };
  std::vector<const Ifd*> dirs = {&layout.ifds.front()};
  if (layout.ifds.size() > 1) dirs.push_back(&layout.ifds.back());
  for (const Ifd* ifd : dirs) {
    const uint32_t self = static_cast<uint32_t>(ifd->at);
    const std::string where = "ifd@" + std::to_string(ifd->at);
    for (const Entry& e : ifd->entries) {
      const std::string tag = where + " tag " + std::to_string(e.tag);
      for (uint32_t t : {0u, 2u, 3u, 4u, 5u, 12u, 13u, 16u, 0xffffu})
        if (t != e.type) edit(tag + " type", e.at + 2, t, false);
      for (uint32_t c : {0u, 2u, 0xffffu, 0x10000u, 0x3fffffffu, 0x7fffffffu, 0xffffffffu})
        if (c != e.count) edit(tag + " count", e.at + 4, c, true);
      for (uint32_t x : {0u, 1u, 3u, 0xffffu, 0x10000u, 0xffffffffu, size - 1, size, self})
        edit(tag + " value", e.at + 8, x, true);
      // The short value of a one-element SHORT entry.
      if (e.type == TIFF_SHORT && e.count == 1)
        for (uint32_t x : {0u, 2u, 4u, 5u, 6u, 7u, 9u, 17u, 32u, 0x8000u, 0xfffeu})
          edit(tag + " short", e.at + 8, x, false);
    }
    // Width and height together, so that the header asks for an image far beyond the data.
    const Entry* w = layout.Find(*ifd, TIFFTAG_IMAGEWIDTH);
    const Entry* h = layout.Find(*ifd, TIFFTAG_IMAGELENGTH);
    if (w && h)
      for (uint32_t x : {0x10000u, 0x7fffffu, 0xffffffffu})
        for (uint32_t y : {0x10000u, 0xffffffffu}) {
          std::string d = b;
          layout.Put16(d, w->at + 2, TIFF_LONG);
          layout.Put32(d, w->at + 8, x);
          layout.Put16(d, h->at + 2, TIFF_LONG);
          layout.Put32(d, h->at + 8, y);
          v.push_back({where + " size " + std::to_string(x) + " x " + std::to_string(y), d, false});
        }
    const size_t next = ifd->at + 2 + 12 * ifd->entries.size();
    for (uint32_t n : {0u, 1u, 0x7fffu, 0xffffu})
      edit(where + " entries", ifd->at, n, false);
    edit(where + " entries", ifd->at, static_cast<uint32_t>(ifd->entries.size() + 1), false);
    for (uint32_t n : {self, static_cast<uint32_t>(layout.ifds.front().at), size, 0xffffffffu, 1u})
      edit(where + " next", next, n, true);

    for (uint16_t array : {TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS}) {
      const Entry* e = layout.Find(*ifd, array);
      if (!e) continue;
      const std::vector<size_t> at = layout.Elements(*e);
      for (size_t i = 0; i < at.size(); ++i) {
        const std::string label = where + " strip array " + std::to_string(array) + "[" +
                                  std::to_string(i) + "]";
        const uint32_t old = layout.Value(*e, at[i]);
        for (uint32_t x : {0u, 1u, old - 1, old + 1, old / 2, old * 2, size - 1, size, size + 1,
                           0x7fffffffu, 0xffffffffu}) {
          std::string d = b;
          layout.SetValue(d, *e, at[i], x);
          v.push_back({label + " = " + std::to_string(x), d, false});
        }
      }
    }
  }
  return v;
}

std::vector<Variant> Variants(const Sample& s, unsigned seed) {
  const Layout layout(s.bytes);
  std::vector<Variant> all = Truncations(s.bytes, layout);
  const std::vector<bool> inStrips = layout.StripBytes();
  for (auto&& part : {Flips(s.bytes, inStrips, false, seed, 120),
                      Flips(s.bytes, inStrips, true, seed + 1, 40), FieldEdits(s.bytes, layout)})
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The faults of reading one variant, whole and through a VOI of the original's inner part.
void ReadVariant(const Sample& s, const std::string& original, const Variant& v,
                 const std::string& path, Watchdog& dog, std::vector<std::string>& faults) {
  ormo_test::WriteBytes(path, v.bytes);
  const VoxelVOI voi(Vector3d<int>(1, 1, s.size.z > 1 ? 1 : 0),
                     Vector3d<size_t>(s.size.x - 2, s.size.y - 2, s.size.z > 1 ? s.size.z - 1 : 1));
  for (const VoxelVOI* p : {static_cast<const VoxelVOI*>(nullptr), &voi}) {
    const std::string label = s.name + ", " + v.label + (p ? ", VOI" : "");
    dog.Start(label);
    const Outcome o = s.read(path, p);
    if (!o.fault.empty()) faults.push_back(label + ": " + o.fault);
    if (o.read && v.truncated && !p && o.voxels != original)
      faults.push_back(label + ": a truncated file read as success with other voxels");
  }
}

void ExpectNoFaults(const std::vector<std::string>& faults) {
  std::string text;
  for (size_t i = 0; i < faults.size() && i < 40; ++i) text += faults[i] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faulty reads, the first:\n" << text;
}

TEST(TiffRobustnessTest, DamagedFilesAreReadOrRefusedWithIOException) {
  TempDir dir;
  SilentLibtiff silent;
  Watchdog dog(std::chrono::seconds(30));
  const std::string path = dir.File("damaged.tif");
  std::vector<std::string> faults;
  size_t variants = 0;
  unsigned seed = 20261221;
  for (const Sample& s : Samples(dir)) {
    ormo_test::WriteBytes(path, s.bytes);
    const Outcome original = s.read(path, nullptr);
    ASSERT_TRUE(original.read && original.fault.empty()) << s.name << " does not read back";
    for (const Variant& v : Variants(s, seed += 7)) {
      ReadVariant(s, original.voxels, v, path, dog, faults);
      ++variants;
    }
  }
  EXPECT_GT(variants, 1000u);
  ExpectNoFaults(faults);
}

}  // namespace
