// Damaged and hostile TIFF files read through the public path. Every read either delivers an
// image of the size the file's header gives or throws IOException: never a crash, a read past a
// buffer, another exception type, a hang, or a half-read image reported as success. The valid
// files come from our own writer; their damaged variants are derived with fixed seeds.
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "exceptions.h"
#include "file_test_util.h"
#include "image3d.h"
#include "io/image_factory.h"
#include "io/sequence_io.h"
#include "test_util.h"
#include "tiff_test_util.h"

using namespace ormo;
using ormo_test::TempDir;
using ormo_test::WritePage;
using ormo_test::VoxelsOf;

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
  std::function<void(const std::string&)> load;  // the plain read, exceptions passed on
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
  return Sample{name, ormo_test::ReadBytes(path), size, ReadAs<T>,
                [](const std::string& p) { ormo_test::LoadQuietly<T>(p); }};
}

// Files our writer does not make, written through libtiff with its mode letters: 8-bit palettes
// (read as 16-bit RGB) in strips of 8 rows or 16-bit grey in one strip, and byte orders and
// BigTIFF.
Sample LibtiffSample(const TempDir& dir, const std::string& name, const char* mode, bool palette,
                     uint16_t compression, Vector3d<size_t> size) {
  const std::string path = dir.File(name + ".tif");
  const uint32_t w = static_cast<uint32_t>(size.x), h = static_cast<uint32_t>(size.y);
  std::vector<uint16_t> map(3 * 256);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 257);
  std::vector<uint16_t> row(w);
  TIFF* tif = TIFFOpen(path.c_str(), mode);
  EXPECT_NE(tif, nullptr);
  for (uint16_t page = 0; tif && page < size.z; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, palette ? 8 : 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Grey pages in one strip, so that no array lies behind the directory's link.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, palette ? 8 : h);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, static_cast<uint16_t>(size.z));
    if (palette) TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    for (uint32_t y = 0; y < h; ++y) {
      std::vector<unsigned char> bytes(w);
      for (uint32_t x = 0; x < w; ++x) {
        row[x] = static_cast<uint16_t>(x * 3 + y * 5 + page) * (palette ? 1 : 251);
        bytes[x] = static_cast<unsigned char>(row[x]);
      }
      EXPECT_EQ(TIFFWriteScanline(tif, palette ? static_cast<void*>(bytes.data()) : row.data(), y, 0),
                1);
    }
    EXPECT_TRUE(TIFFWriteDirectory(tif));
  }
  if (tif) TIFFClose(tif);
  Sample s{name, ormo_test::ReadBytes(path), size, ReadAs<unsigned short>,
           [](const std::string& p) { ormo_test::LoadQuietly<unsigned short>(p); }};
  if (palette) {
    s.read = ReadAs<RGB16>;
    s.load = [](const std::string& p) { ormo_test::LoadQuietly<RGB16>(p); };
  }
  return s;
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
      LibtiffSample(dir, "palette_3d_lzw", "w", true, COMPRESSION_LZW, {71, 23, 2}),
      LibtiffSample(dir, "gray16_3d_big_endian_lzw", "wb", false, COMPRESSION_LZW, {53, 19, 3}),
      LibtiffSample(dir, "gray16_3d_bigtiff_raw", "w8", false, COMPRESSION_NONE, {29, 17, 2}),
      LibtiffSample(dir, "palette_2d_bigtiff_big_endian", "w8b", true, COMPRESSION_NONE,
                    {37, 11, 1}),
  };
}

// ---- the structure of a TIFF file (classic or BigTIFF), enough to aim the damage ------------

struct Entry {
  size_t at;  // file offset of the entry
  uint16_t tag;
  uint16_t type;
  uint64_t count;
};

struct Ifd {
  size_t at;
  std::vector<Entry> entries;
};

class Layout {
 public:
  explicit Layout(const std::string& b)
      : b_(b), little_(b.size() > 1 && b[0] == 'I'), big_(b.size() > 4 && Get(b, 2, 2) == 43),
        wide_(big_ ? 8 : 4) {
    size_t at = Get(b, big_ ? 8 : 4, wide_);
    for (int guard = 0; at != 0 && at + Wide() <= b.size() && guard < 64; ++guard) {
      Ifd ifd{at, {}};
      const size_t n = Get(b, at, CountWidth());
      for (size_t i = 0; i < n && at + CountWidth() + EntrySize() * (i + 1) <= b.size(); ++i) {
        const size_t e = at + CountWidth() + EntrySize() * i;
        ifd.entries.push_back({e, static_cast<uint16_t>(Get(b, e, 2)),
                               static_cast<uint16_t>(Get(b, e + 2, 2)), Get(b, e + 4, wide_)});
      }
      ifds.push_back(ifd);
      if (NextAt(ifd) + wide_ > b.size()) break;
      at = Get(b, NextAt(ifd), wide_);
    }
  }

  // The unsigned number of width bytes at at, in the file's byte order.
  uint64_t Get(const std::string& b, size_t at, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
      v |= uint64_t{static_cast<unsigned char>(b[at + i])} << 8 * (little_ ? i : width - 1 - i);
    return v;
  }
  void Put(std::string& b, size_t at, size_t width, uint64_t v) const {
    for (size_t i = 0; i < width; ++i)
      b[at + i] = static_cast<char>(v >> 8 * (little_ ? i : width - 1 - i) & 0xff);
  }

  // Offsets and counts are 4 bytes wide in classic files, 8 in BigTIFF.
  size_t Wide() const { return wide_; }
  size_t CountWidth() const { return big_ ? 8 : 2; }
  size_t EntrySize() const { return big_ ? 20 : 12; }
  static size_t TypeAt(const Entry& e) { return e.at + 2; }
  static size_t CountAt(const Entry& e) { return e.at + 4; }
  size_t ValueAt(const Entry& e) const { return e.at + 4 + wide_; }
  // Where the link to the next directory is.
  size_t NextAt(const Ifd& ifd) const {
    return ifd.at + CountWidth() + EntrySize() * ifd.entries.size();
  }

  const Entry* Find(const Ifd& ifd, uint16_t tag) const {
    for (const Entry& e : ifd.entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
  static size_t ElementWidth(const Entry& e) {
    return e.type == TIFF_SHORT ? 2 : e.type == TIFF_LONG8 ? 8 : 4;
  }
  // The file offsets of the elements of an integer array entry.
  std::vector<size_t> Elements(const Entry& e) const {
    const size_t width = ElementWidth(e);
    const uint64_t base = e.count * width <= wide_ ? ValueAt(e) : Get(b_, ValueAt(e), wide_);
    std::vector<size_t> at;
    for (size_t i = 0; i < e.count && base + width * (i + 1) <= b_.size(); ++i)
      at.push_back(base + width * i);
    return at;
  }
  uint64_t Value(const Entry& e, size_t at) const { return Get(b_, at, ElementWidth(e)); }
  void SetValue(std::string& b, const Entry& e, size_t at, uint64_t v) const {
    Put(b, at, ElementWidth(e), v);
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
        for (uint64_t k = Value(*off, o[i]); k < Value(*off, o[i]) + Value(*cnt, c[i]); ++k)
          if (k < in.size()) in[k] = true;
    }
    return in;
  }

  std::vector<Ifd> ifds;

 private:
  const std::string& b_;
  bool little_, big_;
  size_t wide_;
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
    for (size_t n = ifd.at; n < layout.NextAt(ifd) + layout.Wide(); n += 5) cuts.push_back(n);
  // Every byte of each directory's link.
  for (const Ifd& ifd : layout.ifds)
    for (size_t n = layout.NextAt(ifd); n <= layout.NextAt(ifd) + layout.Wide(); ++n)
      cuts.push_back(n);
  // Inside and at the end of every strip.
  for (const Ifd& ifd : layout.ifds) {
    const Entry* off = layout.Find(ifd, TIFFTAG_STRIPOFFSETS);
    const Entry* cnt = layout.Find(ifd, TIFFTAG_STRIPBYTECOUNTS);
    if (!off || !cnt) continue;
    const std::vector<size_t> o = layout.Elements(*off), c = layout.Elements(*cnt);
    for (size_t i = 0; i < o.size() && i < c.size(); ++i) {
      const size_t start = static_cast<size_t>(layout.Value(*off, o[i]));
      const size_t len = static_cast<size_t>(layout.Value(*cnt, c[i]));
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
  if (layout.ifds.empty()) return v;
  const uint64_t size = b.size();
  auto edit = [&](const std::string& label, size_t at, size_t width, uint64_t value) {
    std::string d = b;
    layout.Put(d, at, width, value);
    v.push_back({label + " = " + std::to_string(value), d, false});
  };
  const size_t wide = layout.Wide();
  std::vector<const Ifd*> dirs = {&layout.ifds.front()};
  if (layout.ifds.size() > 1) dirs.push_back(&layout.ifds.back());
  for (const Ifd* ifd : dirs) {
    const uint64_t self = ifd->at;
    const std::string where = "ifd@" + std::to_string(ifd->at);
    for (const Entry& e : ifd->entries) {
      const std::string tag = where + " tag " + std::to_string(e.tag);
      for (uint64_t t : {0u, 3u, 4u, 13u, 16u, 0xffffu})
        if (t != e.type) edit(tag + " type", Layout::TypeAt(e), 2, t);
      for (uint64_t c : {0u, 2u, 0x10000u, 0x7fffffffu, 0xffffffffu})
        if (c != e.count) edit(tag + " count", Layout::CountAt(e), wide, c);
      for (uint64_t x : {uint64_t{0}, uint64_t{1}, uint64_t{0x10000}, uint64_t{0xffffffff}, size,
                         self})
        edit(tag + " value", layout.ValueAt(e), wide, x);
      // The short value of a one-element SHORT entry.
      if (e.type == TIFF_SHORT && e.count == 1)
        for (uint64_t x : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 17u, 0x8000u, 0xfffeu})
          edit(tag + " short", layout.ValueAt(e), 2, x);
    }
    // Width and height together, so that the header asks for an image far beyond the data.
    const Entry* w = layout.Find(*ifd, TIFFTAG_IMAGEWIDTH);
    const Entry* h = layout.Find(*ifd, TIFFTAG_IMAGELENGTH);
    if (w && h)
      for (uint32_t x : {0x10000u, 0x7fffffu, 0xffffffffu})
        for (uint32_t y : {0x10000u, 0xffffffffu}) {
          std::string d = b;
          for (auto [e, n] : {std::pair<const Entry*, uint32_t>{w, x}, {h, y}}) {
            layout.Put(d, Layout::TypeAt(*e), 2, TIFF_LONG);
            layout.Put(d, layout.ValueAt(*e), wide, 0);
            layout.Put(d, layout.ValueAt(*e), 4, n);
          }
          v.push_back({where + " size " + std::to_string(x) + " x " + std::to_string(y), d, false});
        }
    for (uint64_t n : {0u, 1u, 0x7fffu, 0xffffu})
      edit(where + " entries", ifd->at, layout.CountWidth(), n);
    edit(where + " entries", ifd->at, layout.CountWidth(), ifd->entries.size() + 1);
    for (uint64_t n : {self, uint64_t{layout.ifds.front().at}, size, uint64_t{0xffffffff},
                       uint64_t{1}})
      edit(where + " next", layout.NextAt(*ifd), wide, n);

    for (uint16_t array : {TIFFTAG_STRIPOFFSETS, TIFFTAG_STRIPBYTECOUNTS}) {
      const Entry* e = layout.Find(*ifd, array);
      if (!e) continue;
      const std::vector<size_t> at = layout.Elements(*e);
      for (size_t i = 0; i < at.size(); ++i) {
        const std::string label = where + " strip array " + std::to_string(array) + "[" +
                                  std::to_string(i) + "]";
        const uint64_t old = layout.Value(*e, at[i]);
        for (uint64_t x : {uint64_t{0}, uint64_t{1}, old - 1, old + 1, old / 2, old * 2, size - 1,
                           size, size + 1, uint64_t{0x7fffffff}, uint64_t{0xffffffff}}) {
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
  for (auto&& part : {Flips(s.bytes, inStrips, false, seed, 80),
                      Flips(s.bytes, inStrips, true, seed + 1, 30), FieldEdits(s.bytes, layout)})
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

// Damage that once went through: each file is refused with the reader's plain message.
TEST(TiffRobustnessTest, RefusesDamageThatOnceReadOrExhaustedMemory) {
  TempDir dir;
  SilentLibtiff silent;
  const std::vector<Sample> samples = Samples(dir);
  auto sample = [&](const std::string& name) -> const Sample& {
    for (const Sample& s : samples)
      if (s.name == name) return s;
    throw std::runtime_error("no sample " + name);
  };
  // Sets width and height (as LONG) of the first page.
  auto resize = [](uint32_t w, uint32_t h) {
    return [w, h](std::string& b, const Layout& l) {
      const Ifd& ifd = l.ifds.front();
      for (auto [tag, v] : {std::pair<uint16_t, uint32_t>{TIFFTAG_IMAGEWIDTH, w},
                            std::pair<uint16_t, uint32_t>{TIFFTAG_IMAGELENGTH, h}}) {
        const Entry* e = l.Find(ifd, tag);
        l.Put(b, Layout::TypeAt(*e), 2, TIFF_LONG);
        l.Put(b, l.ValueAt(*e), 4, v);
      }
    };
  };
  // Cuts the file that many bytes into the link of the page'th directory.
  auto cutInLink = [](size_t page, size_t into) {
    return [page, into](std::string& b, const Layout& l) {
      const Ifd& ifd = l.ifds.at(page);
      b.resize(l.NextAt(ifd) + into);
    };
  };
  struct Case {
    const char* what;
    const char* sample;
    std::function<void(std::string&, const Layout&)> damage;
  };
  const std::vector<Case> cases = {
      // libtiff takes a cut-off link for the end of the chain: these read as shorter stacks.
      {"stack cut inside the first page's link", "gray8_3d_lzw", cutInLink(0, 2)},
      {"stack cut before the middle page's link", "gray8_3d_lzw", cutInLink(1, 0)},
      {"1-bit stack cut inside the second page's link", "bool_3d_raw", cutInLink(1, 3)},
      {"big-endian stack cut inside the first page's link", "gray16_3d_big_endian_lzw",
       cutInLink(0, 1)},
      {"BigTIFF stack cut inside the first page's link", "gray16_3d_bigtiff_raw",
       cutInLink(0, 5)},
      // The image was sized from these before any row was read.
      {"uncompressed page of 65536 x 65536", "gray8_2d_raw", resize(0x10000, 0x10000)},
      {"uncompressed page of 2^32-1 x 65536", "gray16_2d_raw", resize(0xffffffffu, 0x10000)},
      {"LZW page of 65536 x 65536", "float_2d_lzw", resize(0x10000, 0x10000)},
      {"LZW RGB page of 8388607 x 65536", "rgb8_2d_lzw", resize(0x7fffff, 0x10000)},
      {"Group 4 page of 2^32-1 x 65536", "bool_2d_g4", resize(0xffffffffu, 0x10000)},
      {"strip that runs past the end of the file", "gray16_2d_raw",
       [](std::string& b, const Layout& l) {
         const Entry* e = l.Find(l.ifds.front(), TIFFTAG_STRIPOFFSETS);
         l.SetValue(b, *e, l.Elements(*e).back(), b.size() - 8);
       }},
  };
  const std::string path = dir.File("damaged.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sample& s = sample(c.sample);
    std::string bytes = s.bytes;
    c.damage(bytes, Layout(s.bytes));
    ormo_test::WriteBytes(path, bytes);
    ORMO_EXPECT_THROW_MSG(s.load(path), IOException, "TIFF: Unable to read " + path + ".");
  }
}

// The checks above leave the files a writer makes alone, a page that compresses extremely well
// included: a blank 1-bit page in Group 4 takes about one bit per row.
TEST(TiffRobustnessTest, BlankGroup4PageStillReads) {
  TempDir dir;
  const std::string path = dir.File("blank.tif");
  Image3d<bool> blank;
  blank.MakeRoom(4001, 3001, 1);
  blank.SetVoxel(4001 * 1500 + 2000, true);
  {
    ormo_test::QuietCerr quiet;
    blank.SaveImage(path.c_str(), IMG_TIFF, true);
  }
  const Image3d<bool> back = ormo_test::LoadQuietly<bool>(path);
  ASSERT_EQ(back.GetSize(), Vector3d<size_t>(4001, 3001, 1));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), blank.begin()));
}

}  // namespace

// ---- hostile files built byte by byte ------------------------------------------------------

// A classic little-endian TIFF assembled from raw parts: value arrays and directories where the
// test puts them, so that pages can share strips or arrays as no writer would.
class RawTiff {
 public:
  struct Field {
    uint16_t tag, type;
    uint32_t count, value;  // the value itself (one SHORT or LONG) or the offset of the array
  };

  RawTiff() : bytes_("II*\0\0\0\0\0", 8) {}

  uint32_t Append(const std::string& data) {
    if (bytes_.size() % 2) bytes_.push_back('\0');
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_ += data;
    return at;
  }
  // n bytes c, straight after what is there, with room for the directories that follow: a
  // large tail is never copied.
  void AppendRun(size_t n, char c) {
    bytes_.reserve(bytes_.size() + n + (64 << 10));
    bytes_.append(n, c);
  }
  uint32_t AppendLongs(const std::vector<uint32_t>& values) {
    std::string data;
    for (uint32_t v : values) data += Le(v, 4);
    return Append(data);
  }
  // Appends a directory of fields (in tag order) and links the previous one (or the header) to
  // it.
  void AddPage(const std::vector<Field>& fields) {
    std::string ifd = Le(fields.size(), 2);
    for (const Field& f : fields)
      ifd += Le(f.tag, 2) + Le(f.type, 2) + Le(f.count, 4) + Le(f.value, 4);
    ifd += Le(0, 4);
    const uint32_t at = Append(ifd);
    bytes_.replace(link_, 4, Le(at, 4));
    link_ = at + 2 + 12 * fields.size();
  }
  const std::string& Bytes() const { return bytes_; }

  static std::vector<Field> Without(std::vector<Field> fields, uint16_t tag) {
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [tag](const Field& f) { return f.tag == tag; }),
                 fields.end());
    return fields;
  }

  // The fields of a grey 8-bit page of strips described by the two arrays.
  static std::vector<Field> GreyPage(uint32_t w, uint32_t h, uint16_t compression,
                                     uint32_t rowsPerStrip, uint32_t strips, uint32_t offsetsAt,
                                     uint32_t countsAt) {
    return {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, w},
            {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, h},
            {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, 8},
            {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, compression},
            {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK},
            {TIFFTAG_STRIPOFFSETS, TIFF_LONG, strips, offsetsAt},
            {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 1},
            {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, rowsPerStrip},
            {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, strips, countsAt}};
  }

 private:
  static std::string Le(uint64_t v, int width) {
    std::string s;
    for (int i = 0; i < width; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  }
  std::string bytes_;
  size_t link_ = 4;
};

// Regressions: the data bound was per page and counted shared bytes, and the header walk cost
// pages x strips. Each file is refused by the header, quickly and without a large allocation.
TEST(TiffRobustnessTest, HostileStripLayoutsAreRefusedQuicklyInLittleMemory) {
  TempDir dir;
  SilentLibtiff silent;
  std::vector<std::pair<std::string, std::string>> cases;
  {
    // 16 LZW pages of 16384 x 9000 (2.4 GB), each one strip covering the whole 38 KB file.
    RawTiff t;
    t.Append(std::string(38000, '\x55'));
    const uint32_t fileSize = 8 + 38000 + 16 * (2 + 9 * 12 + 4);
    for (int p = 0; p < 16; ++p)
      t.AddPage(RawTiff::GreyPage(16384, 9000, COMPRESSION_LZW, 9000, 1, 0, fileSize));
    ASSERT_EQ(t.Bytes().size(), fileSize);
    cases.emplace_back("compressed pages sharing one strip", t.Bytes());
  }
  {
    // One uncompressed page of 20000 x 20000 whose 20000 one-row strips are the same bytes.
    RawTiff t;
    const uint32_t row = t.Append(std::string(20000, '\x11'));
    const uint32_t offsets = t.AppendLongs(std::vector<uint32_t>(20000, row));
    const uint32_t counts = t.AppendLongs(std::vector<uint32_t>(20000, 20000));
    t.AddPage(RawTiff::GreyPage(20000, 20000, COMPRESSION_NONE, 1, 20000, offsets, counts));
    cases.emplace_back("uncompressed strips aliasing one row", t.Bytes());
  }
  {
    // 2000 pages of 100 x 100000 sharing one offset and one count array of one-row strips:
    // 2 x 10^8 strips for libtiff and the check to go through.
    RawTiff t;
    std::vector<uint32_t> offsets(100000), counts(100000, 100);
    const uint32_t data = t.Append(std::string(100 * 100000, '\0'));
    for (uint32_t i = 0; i < offsets.size(); ++i) offsets[i] = data + 100 * i;
    const uint32_t offsetsAt = t.AppendLongs(offsets), countsAt = t.AppendLongs(counts);
    for (int p = 0; p < 2000; ++p)
      t.AddPage(RawTiff::GreyPage(100, 100000, COMPRESSION_NONE, 1, 100000, offsetsAt, countsAt));
    cases.emplace_back("pages sharing one strip array", t.Bytes());
  }
  const std::string path = dir.File("hostile.tif");
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    ormo_test::WriteBytes(path, bytes);
    ormo_test::ExpectQuickRefusal(ormo_test::ReadInChild<unsigned char>(path),
                                  "TIFF: Unable to read " + path + ".");
  }
}

// The bounds leave real stacks alone: 2000 x 2000 x 50 zeros in Deflate strips (about 1000
// times smaller than their pixels), written by libtiff as a writer would; and in ZSTD, whose
// pages (16000 times smaller) prove themselves by decoding first.
TEST(TiffRobustnessTest, DeflateStackOfZerosStillReads) {
  TempDir dir;
  const std::string path = dir.File("zeros.tif");
  const uint32_t w = 2000, h = 2000, pages = 50;
  for (uint16_t compression : {COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ZSTD}) {
    if (!TIFFIsCODECConfigured(compression)) continue;
    SCOPED_TRACE(compression);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const std::vector<unsigned char> row(w, 0);
    for (uint32_t p = 0; p < pages; ++p) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
      for (uint32_t y = 0; y < h; ++y)
        ASSERT_EQ(TIFFWriteScanline(tif, const_cast<unsigned char*>(row.data()), y, 0), 1);
      ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    const Image3d<unsigned char> img = ormo_test::LoadQuietly<unsigned char>(path);
    ASSERT_EQ(img.GetSize(), Vector3d<size_t>(w, h, pages));
    EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](unsigned char v) { return v == 0; }));
  }
}

// ---- damaged strips, memory bounds and page-by-page strip checks -----------------------------

namespace {

// Runs f; false when it throws IOException, a refused read.
template <class F>
bool Reads(F&& f) {
  try {
    f();
    return true;
  } catch (const IOException&) {
    return false;
  }
}

// Reads path (through voi when given) into img, with std::cerr parked; false when the read is
// refused.
template <class T>
bool TryRead(const std::string& path, const VoxelVOI* voi, Image3d<T>& img) {
  return Reads([&] {
    ormo_test::QuietCerr quiet;
    img = Image3d<T>(path.c_str(), voi);
  });
}

}  // namespace

// Regression: a Deflate strip whose stream is damaged can decode short while libtiff returns
// the whole strip's count (its libdeflate path wrote 27 of the 60 bytes of the second strip
// here). The VOI read then held the first strip's bytes where the whole read held zeros, and a
// sequence read through a VOI held uninitialised heap memory. Damaged from any byte on, the
// file is refused by every read alike (its check sum is damaged too), or its VOI reads are the
// crop of its whole read.
TEST(TiffRobustnessTest, DamagedStripReadsAsTheCropOfTheWholeReadOrNotAtAll) {
  TempDir dir;
  SilentLibtiff silent;
  const std::string good = dir.File("good.tif");
  WritePage(good, {5, 12, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 6, 12},
            [](uint32_t y, std::vector<unsigned char>& bytes) {
              for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<unsigned char>(31 * y + 7 * i + 1);
            });
  TIFF* tif = TIFFOpen(good.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  ASSERT_EQ(TIFFNumberOfStrips(tif), 2u);
  const uint64_t at = TIFFGetStrileOffset(tif, 1), count = TIFFGetStrileByteCount(tif, 1);
  TIFFClose(tif);
  const std::string bytes = ormo_test::ReadBytes(good);
  Image3d<unsigned short> goodWhole;
  ASSERT_TRUE(TryRead(good, nullptr, goodWhole));

  // Both strips, and in the sequence both slices.
  const VoxelVOI voi(Vector3d<int>(1, 3, 0), Vector3d<size_t>(3, 6, 1));
  const VoxelVOI sequenceVoi(Vector3d<int>(1, 3, 0), Vector3d<size_t>(3, 6, 2));
  const std::string path = dir.File("damaged.tif");
  size_t read = 0;
  for (uint64_t from = 0; from < count; ++from) {
    SCOPED_TRACE("damaged from byte " + std::to_string(from) + " of the second strip");
    std::string d = bytes;
    for (uint64_t i = at + from; i < at + count; ++i) d[i] = static_cast<char>(d[i] ^ 0x5a);
    ormo_test::WriteBytes(path, d);
    Image3d<unsigned short> whole, part, sequence;
    const bool wholeRead = TryRead(path, nullptr, whole);
    ASSERT_EQ(TryRead(path, &voi, part), wholeRead);
    bool sequenceRead = true;
    try {
      SequenceReader reader({good, path}, &sequenceVoi);
      ormo_test::QuietCerr quiet;
      detail::ReadImageWith(sequence, reader, &sequenceVoi, -1, nullptr, nullptr);
    } catch (const IOException&) {
      sequenceRead = false;
    }
    ASSERT_EQ(sequenceRead, wholeRead);
    if (!wholeRead) continue;
    ++read;
    EXPECT_EQ(VoxelsOf(part), VoxelsOf(Image3d<unsigned short>(whole, &voi)));
    std::vector<unsigned short> expected = VoxelsOf(Image3d<unsigned short>(goodWhole, &voi));
    const std::vector<unsigned short> second = VoxelsOf(part);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(VoxelsOf(sequence), expected);
  }
  // Every copy is damaged in the stream's check sum at least.
  EXPECT_EQ(read, 0u);
}

// ---- Deflate streams checked to their ends ---------------------------------------------------

namespace {

// A 16-bit stack written by libtiff in Deflate strips of rowsPerStrip rows: smooth structure with
// noise, so that its streams use the codes of real data.
void WriteDeflateStack(const std::string& path, uint32_t w, uint32_t h, uint32_t pages,
                       uint32_t rowsPerStrip) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  std::mt19937 random(5);
  std::vector<uint16_t> row(w);
  for (uint32_t z = 0; z < pages; ++z) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x)
        row[x] = static_cast<uint16_t>((37 * x + 101 * y + 1009 * z) % 4096 + random() % 16);
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

}  // namespace

// Every byte of one Deflate strip damaged in turn (XOR 0x5A): each copy is refused, or reads as
// the undamaged file, in a whole read, a VOI read through the strip and, for the page, a
// sequence read. libtiff stops inflating once a strip's bytes are full, so damage after that
// point and in the check sum went unseen, and some copies read other voxels.
TEST(TiffRobustnessTest, EveryByteOfADamagedDeflateStripIsRefusedOrHarmless) {
  TempDir dir;
  SilentLibtiff silent;
  const struct {
    const char* what;
    uint32_t w, h, pages, rowsPerStrip;
    tdir_t page;  // the damaged strip's page and index
    uint32_t strip;
    VoxelVOI voi;
    bool sequence;  // sequences are of one-page files
  } cases[] = {
      {"page of two strips", 24, 40, 1, 20, 0, 1,
       VoxelVOI(Vector3d<int>(3, 15, 0), Vector3d<size_t>(17, 20, 1)), true},
      // Its VOI takes the damaged strip whole, straight into place, and part of the one before.
      {"stack", 20, 24, 3, 10, 1, 1, VoxelVOI(Vector3d<int>(0, 5, 1), Vector3d<size_t>(20, 15, 1)),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string good = dir.File("good.tif"), path = dir.File("damaged.tif");
    WriteDeflateStack(good, c.w, c.h, c.pages, c.rowsPerStrip);
    TIFF* tif = TIFFOpen(good.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetDirectory(tif, c.page));
    const uint64_t at = TIFFGetStrileOffset(tif, c.strip);
    const uint64_t count = TIFFGetStrileByteCount(tif, c.strip);
    TIFFClose(tif);
    const std::string bytes = ormo_test::ReadBytes(good);
    Image3d<unsigned short> goodWhole;
    ASSERT_TRUE(TryRead(good, nullptr, goodWhole));
    const std::vector<unsigned short> whole = VoxelsOf(goodWhole);
    const std::vector<unsigned short> part = VoxelsOf(Image3d<unsigned short>(goodWhole, &c.voi));
    std::vector<unsigned short> twice = whole;
    twice.insert(twice.end(), whole.begin(), whole.end());
    size_t refused = 0;
    std::vector<uint64_t> wrong;  // the damaged bytes of copies read with other voxels
    for (uint64_t i = 0; i < count; ++i) {
      std::string d = bytes;
      d[at + i] = static_cast<char>(d[at + i] ^ 0x5a);
      ormo_test::WriteBytes(path, d);
      Image3d<unsigned short> img;
      bool harmless = true;
      if (TryRead(path, nullptr, img))
        harmless = VoxelsOf(img) == whole;
      else
        ++refused;
      if (TryRead(path, &c.voi, img)) harmless = harmless && VoxelsOf(img) == part;
      if (c.sequence) {
        try {
          SequenceReader reader({path, good}, nullptr);
          ormo_test::QuietCerr quiet;
          detail::ReadImageWith(img, reader, nullptr, -1, nullptr, nullptr);
          harmless = harmless && VoxelsOf(img) == twice;
        } catch (const IOException&) {
        }
      }
      if (!harmless) wrong.push_back(i);
    }
    EXPECT_EQ(wrong, std::vector<uint64_t>()) << "of " << count << " bytes";
    EXPECT_GT(refused, count / 2);
  }
}

// Regression: the data bound counted packed bits and codec ratios, not the memory the image
// takes, so each of these small files had more than 2 GB allocated before it was refused.
TEST(TiffRobustnessTest, PagesBeyondTheirMemoryBoundAreRefusedQuicklyInLittleMemory) {
  TempDir dir;
  SilentLibtiff silent;
  const std::string refused = "TIFF: Unable to read ";
  struct Case {
    const char* what;
    std::string path;
    std::function<ormo_test::ChildRun(const std::string&)> read;
    std::string message;
  };
  std::vector<Case> cases;
  {
    // Its packed bits (268 MB) fit the Group 4 ratio, its bool voxels (2.1 GB) do not: the
    // page is decoded first and runs out after 40000 of 46341 rows.
    const std::string path = dir.File("g4.tif");
    WritePage(path, {46341, 46341, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 46341, 40000},
              ormo_test::BlankRow);
    cases.push_back({"Group 4 page of 46341 x 46341 cut short", path,
                     ormo_test::ReadInChild<bool>, refused + path + "."});
  }
  {
    // 380 MB of palette indices fit the Deflate ratio, 2.3 GB of RGB16 voxels do not.
    const std::string path = dir.File("palette.tif");
    WritePage(path, {19500, 19500, 8, PHOTOMETRIC_PALETTE, COMPRESSION_ADOBE_DEFLATE, 19500, 5200},
              ormo_test::BlankRow);
    cases.push_back({"Deflate palette page of 19500 x 19500 cut short", path,
                     ormo_test::ReadInChild<RGB16>, refused + path + "."});
  }
  {
    // 34 KB under a compression code libtiff does not know.
    RawTiff t;
    const uint32_t data = t.Append(std::string(34000, '\x5a'));
    t.AddPage(RawTiff::GreyPage(46000, 46000, 60000, 46000, 1, data, 34000));
    const std::string path = dir.File("unknown.tif");
    ormo_test::WriteBytes(path, t.Bytes());
    cases.push_back({"page of compression 60000", path, ormo_test::ReadInChild<unsigned char>,
                     "ORMO::TIFFReader: unsupported compression."});
  }
  // Codecs of no known worst case: damaged streams under a size they could not justify without
  // decoding first, and a single row of 2^31 voxels, more than a page may take to prove itself.
  for (const auto& [code, name] : {std::pair<uint16_t, const char*>{COMPRESSION_ZSTD, "ZSTD"},
                                   {COMPRESSION_LZMA, "LZMA"}}) {
    if (!TIFFIsCODECConfigured(code)) continue;
    for (const auto& [w, h, bytes] : {std::tuple<uint32_t, uint32_t, uint32_t>{46000, 46000, 34000},
                                      {uint32_t{1} << 31, 1, 40000}}) {
      RawTiff t;
      const uint32_t data = t.Append(std::string(bytes, '\x5a'));
      t.AddPage(RawTiff::GreyPage(w, h, code, h, 1, data, bytes));
      const std::string path = dir.File(std::string(name) + std::to_string(h) + ".tif");
      ormo_test::WriteBytes(path, t.Bytes());
      cases.push_back({h == 1 ? "one damaged row of 2^31 voxels" : "damaged page of 46000 x 46000",
                       path, ormo_test::ReadInChild<unsigned char>, refused + path + "."});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ormo_test::ExpectQuickRefusal(c.read(c.path), c.message);
  }
}

// Regression: overlapping strips were looked for only after the whole walk, so a million pages
// of 1 x 1 whose strips all lie at offset 0 (114 MB) took 18 s and 350 MB to refuse.
TEST(TiffRobustnessTest, WalkStopsAtThePageWhoseStripsOverlapAnEarlierOne) {
  TempDir dir;
  SilentLibtiff silent;
  const std::string path = dir.File("pages.tif");
  {
    RawTiff t;
    for (int p = 0; p < 1000000; ++p)
      t.AddPage(RawTiff::GreyPage(1, 1, COMPRESSION_NONE, 1, 1, 0, 1));
    ormo_test::WriteBytes(path, t.Bytes());
  }
  ormo_test::ExpectQuickRefusal(ormo_test::ReadInChild<unsigned char>(path),
                                "TIFF: Unable to read " + path + ".");
}

// The strips of a stack may lie in any order as long as they lie apart: pages stored back to
// front and strips of different pages interleaved read as written; the last page's strip that
// shares exactly one byte, the last of the interleaved strips (an earlier page's), is refused.
TEST(TiffRobustnessTest, StripsInAnyOrderReadWhileApart) {
  TempDir dir;
  SilentLibtiff silent;
  const uint32_t w = 3, h = 4, pages = 40;  // two rows a strip, two strips a page
  auto slot = [&](const std::string& order, uint32_t page, uint32_t strip) -> uint32_t {
    if (order == "in order") return 2 * page + strip;
    if (order == "back to front") return 2 * (pages - 1 - page) + strip;
    return strip * pages + (page * 7) % pages;  // interleaved: all first strips, then the others
  };
  for (const std::string order : {"in order", "back to front", "interleaved", "overlapping"}) {
    SCOPED_TRACE(order);
    RawTiff t;
    std::string data(2 * pages * 2 * w, '\0');
    std::vector<std::vector<uint32_t>> at(pages, std::vector<uint32_t>(2));
    for (uint32_t p = 0; p < pages; ++p)
      for (uint32_t s = 0; s < 2; ++s) {
        const uint32_t k = slot(order == "overlapping" ? "interleaved" : order, p, s);
        at[p][s] = k * 2 * w;
        for (uint32_t i = 0; i < 2 * w; ++i)
          data[at[p][s] + i] = static_cast<char>(p * 6 + s * 2 * w + i);
      }
    const uint32_t base = t.Append(data);
    // Past the data it runs into the arrays that follow, which no strip holds.
    if (order == "overlapping") at[pages - 1][1] = static_cast<uint32_t>(data.size() - 1);
    for (uint32_t p = 0; p < pages; ++p) {
      const uint32_t offsets = t.AppendLongs({base + at[p][0], base + at[p][1]});
      const uint32_t counts = t.AppendLongs({2 * w, 2 * w});
      t.AddPage(RawTiff::GreyPage(w, h, COMPRESSION_NONE, 2, 2, offsets, counts));
    }
    const std::string path = dir.File("order.tif");
    ormo_test::WriteBytes(path, t.Bytes());
    Image3d<unsigned char> img;
    const bool read = TryRead(path, nullptr, img);
    ASSERT_EQ(read, order != "overlapping");
    if (!read) continue;
    ASSERT_EQ(img.GetSize(), Vector3d<size_t>(w, h, pages));
    for (uint32_t p = 0; p < pages; ++p)
      for (uint32_t i = 0; i < w * h; ++i)
        ASSERT_EQ(img.GetVoxel(p * w * h + i), static_cast<unsigned char>(p * 6 + i)) << p << " " << i;
  }
}

// ---- warnings about data libtiff decodes whole -------------------------------------------------

namespace {

// A grey 8-bit page whose strips of rowsPerStrip rows are the given coded bytes (two or more).
std::string PageOfStrips(uint32_t w, uint32_t h, uint16_t compression, uint32_t rowsPerStrip,
                         const std::vector<std::string>& strips) {
  RawTiff t;
  std::vector<uint32_t> offsets, counts;
  for (const std::string& s : strips) {
    offsets.push_back(t.Append(s));
    counts.push_back(static_cast<uint32_t>(s.size()));
  }
  const uint32_t offsetsAt = t.AppendLongs(offsets), countsAt = t.AppendLongs(counts);
  t.AddPage(RawTiff::GreyPage(w, h, compression, rowsPerStrip,
                              static_cast<uint32_t>(strips.size()), offsetsAt, countsAt));
  return t.Bytes();
}

// LZW as early writers stored it (9-bit codes, least significant bit first): every byte a
// literal code, the table cleared before it would need wider codes.
std::string OldStyleLzw(const std::string& data) {
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  auto put = [&](uint32_t code) {
    bits |= code << held;
    for (held += 9; held >= 8; held -= 8, bits >>= 8) out.push_back(static_cast<char>(bits & 255));
  };
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 250 == 0) put(256);
    put(static_cast<unsigned char>(data[i]));
  }
  put(257);
  if (held > 0) out.push_back(static_cast<char>(bits & 255));
  return out;
}

}  // namespace

// libtiff warns about some files it then decodes whole: old-style LZW codes, old-style JPEG,
// and a last JPEG strip coded at the full strip height (a writer that did not cut it). Those
// read; a JPEG strip
// cut short or coded with fewer rows than it holds loses rows, which libtiff only warns about
// too, and is refused, also where libjpeg's first warning is about bytes it skipped, after
// which libtiff hears of nothing more.
TEST(TiffRobustnessTest, WarnedFilesReadWhenTheirDataDecodesWhole) {
  TempDir dir;
  SilentLibtiff silent;
  const uint32_t w = 64, h = 40, rowsPerStrip = 16;
  Image3d<unsigned char> pattern;
  pattern.MakeRoom(w, h, 1);
  for (size_t i = 0; i < pattern.GetImageSize(); ++i)
    pattern.SetVoxel(i, static_cast<unsigned char>(i * 7 % 251));
  auto rows = [&](uint32_t first, uint32_t count) {
    return std::string(reinterpret_cast<const char*>(pattern.GetFirstVoxelAddr()) + first * w,
                       std::min(count, h - first) * w);
  };
  // Strips as JPEG files of our own writer, and the rows our reader decodes from them.
  std::vector<unsigned char> jpegRows;
  auto jpeg = [&](uint32_t first, uint32_t count, bool keep) {
    const std::string part = rows(first, count);
    Image3d<unsigned char> img;
    img.MakeRoom(w, count, 1);
    std::fill(img.begin(), img.end(), 0);
    std::copy(part.begin(), part.end(), img.begin());
    const std::string path = dir.File("strip.jpg");
    {
      ormo_test::QuietCerr quiet;
      img.SaveImage(path.c_str());
    }
    if (keep) {
      const Image3d<unsigned char> back = ormo_test::LoadQuietly<unsigned char>(path);
      jpegRows.insert(jpegRows.end(), back.begin(), back.end());
    }
    return ormo_test::ReadBytes(path);
  };
  std::vector<std::string> lzw, jpegs;
  for (uint32_t first = 0; first < h; first += rowsPerStrip) {
    lzw.push_back(OldStyleLzw(rows(first, rowsPerStrip)));
    jpegs.push_back(jpeg(first, std::min(rowsPerStrip, h - first), true));
  }
  std::vector<std::string> fullLast = jpegs, skipped = jpegs, cut = jpegs, fewer = jpegs;
  // Its first h % rowsPerStrip rows are the page's, a whole block row as in the cut strip.
  fullLast.back() = jpeg(h - h % rowsPerStrip, rowsPerStrip, false);
  cut[1].resize(cut[1].size() / 2);
  skipped[1].insert(2, std::string(2, '\0'));
  skipped[1].resize(skipped[1].size() / 2);
  fewer.back() = jpeg(h - h % rowsPerStrip, 4, false);
  const std::vector<unsigned char> plain(pattern.begin(), pattern.end());
  // Old-style JPEG: the page one JPEG file, which JPEGInterchangeFormat points at.
  std::vector<unsigned char> oldJpegRows;
  std::string oldJpeg;
  {
    std::swap(jpegRows, oldJpegRows);
    const std::string stream = jpeg(0, h, true);
    std::swap(jpegRows, oldJpegRows);
    RawTiff t;
    const uint32_t at = t.Append(stream), bytes = static_cast<uint32_t>(stream.size());
    std::vector<RawTiff::Field> fields =
        RawTiff::GreyPage(w, h, COMPRESSION_OJPEG, h, 1, at, bytes);
    fields.push_back({TIFFTAG_JPEGIFOFFSET, TIFF_LONG, 1, at});
    fields.push_back({TIFFTAG_JPEGIFBYTECOUNT, TIFF_LONG, 1, bytes});
    t.AddPage(fields);
    oldJpeg = t.Bytes();
  }

  struct Case {
    const char* what;
    std::string bytes;
    const std::vector<unsigned char>* voxels;  // null: refused
  };
  const std::vector<Case> cases = {
      {"old-style LZW codes", PageOfStrips(w, h, COMPRESSION_LZW, rowsPerStrip, lzw), &plain},
      {"old-style JPEG", oldJpeg, &oldJpegRows},
      {"JPEG strips", PageOfStrips(w, h, COMPRESSION_JPEG, rowsPerStrip, jpegs), &jpegRows},
      {"last JPEG strip of full height",
       PageOfStrips(w, h, COMPRESSION_JPEG, rowsPerStrip, fullLast), &jpegRows},
      {"JPEG strip cut short", PageOfStrips(w, h, COMPRESSION_JPEG, rowsPerStrip, cut), nullptr},
      {"JPEG strip of skipped bytes cut short",
       PageOfStrips(w, h, COMPRESSION_JPEG, rowsPerStrip, skipped), nullptr},
      {"last JPEG strip of fewer rows",
       PageOfStrips(w, h, COMPRESSION_JPEG, rowsPerStrip, fewer), nullptr},
  };
  const std::string path = dir.File("warned.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ormo_test::WriteBytes(path, c.bytes);
    Image3d<unsigned char> img;
    const bool read = TryRead(path, nullptr, img);
    EXPECT_EQ(read, c.voxels != nullptr);
    if (!read || !c.voxels) continue;
    ASSERT_EQ(img.GetSize(), Vector3d<size_t>(w, h, 1));
    EXPECT_TRUE(std::equal(img.begin(), img.end(), c.voxels->begin(), c.voxels->end()));
    // Through a VOI across the strips, the crop of the whole read.
    const VoxelVOI voi(Vector3d<int>(3, 10, 0), Vector3d<size_t>(50, 25, 1));
    Image3d<unsigned char> part;
    ASSERT_TRUE(TryRead(path, &voi, part));
    EXPECT_EQ(VoxelsOf(part), VoxelsOf(Image3d<unsigned char>(img, &voi)));
  }
}

// ---- strips libtiff decodes: what a decoder leaves unwritten -----------------------------------

namespace {

// A page of 8-bit samples (one, or three as RGB) written by libtiff in strips of rowsPerStrip
// rows: smooth structure with noise, so that every codec codes real data. WebP is lossy unless
// asked otherwise.
void WriteCodedPage(const std::string& path, uint16_t compression, uint16_t samples, uint32_t w,
                    uint32_t h, uint32_t rowsPerStrip, bool lossless = false) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  if (lossless) TIFFSetField(tif, TIFFTAG_WEBP_LOSSLESS, 1);
  std::mt19937 random(3);
  std::vector<unsigned char> row(static_cast<size_t>(w) * samples);
  for (uint32_t y = 0; y < h; ++y) {
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<unsigned char>((3 * i + 5 * y) % 200 + random() % 8);
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

// The offset and byte count of strip s of the first page.
std::pair<uint64_t, uint64_t> StripAt(const std::string& path, uint32_t s) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr);
  if (!tif) return {0, 0};
  const std::pair<uint64_t, uint64_t> at(TIFFGetStrileOffset(tif, s),
                                         TIFFGetStrileByteCount(tif, s));
  TIFFClose(tif);
  return at;
}

// Reads path, through voi when given, into an image that already has the room and holds fill.
template <class T>
bool ReadOver(const std::string& path, const VoxelVOI* voi, Vector3d<size_t> size,
              unsigned char fill, Image3d<T>& img) {
  img.MakeRoom(size);
  std::memset(static_cast<void*>(img.GetFirstVoxelAddr()), fill, img.GetImageSize() * sizeof(T));
  return Reads([&] {
    ormo_test::QuietCerr quiet;
    img.ReadImage(path.c_str(), voi);
  });
}

// The bytes of a file whose lossy WebP strip at at has change added to the 14-bit value at
// field (26: the picture's width, 28: its height).
std::string WithWebPSize(const std::string& bytes, uint64_t at, size_t field, int change) {
  std::string d = bytes;
  const size_t p = at + field;
  const int v =
      (static_cast<unsigned char>(d[p]) | static_cast<unsigned char>(d[p + 1]) << 8) + change;
  d[p] = static_cast<char>(v & 0xff);
  d[p + 1] = static_cast<char>((d[p + 1] & 0xc0) | (v >> 8 & 0x3f));
  return d;
}

// The bytes of a file whose lossless WebP strip at at has change added to its picture's width
// (or height): 14 bits each, less one, in the little-endian word at 21.
std::string WithLosslessWebPSize(const std::string& bytes, uint64_t at, bool height, int change) {
  std::string d = bytes;
  uint32_t word = 0;
  for (int k = 3; k >= 0; --k) word = word << 8 | static_cast<unsigned char>(d[at + 21 + k]);
  const int shift = height ? 14 : 0;
  const uint32_t side = (word >> shift & 0x3fff) + static_cast<uint32_t>(change);
  word = (word & ~(0x3fffu << shift)) | (side & 0x3fff) << shift;
  for (int k = 0; k < 4; ++k) d[at + 21 + k] = static_cast<char>(word >> 8 * k);
  return d;
}

// Passes the variants of the file at path whose strip s is damaged, one at a time: bytes
// flipped (seeded), zeros from its middle on, its byte count halved, and for WebP a narrower
// picture (refused by the reader, which libtiff takes leaving bytes unwritten).
void ForEachDamagedStrip(const std::string& path, uint32_t s, size_t flips,
                         const std::function<void(const std::string&)>& f) {
  const std::string bytes = ormo_test::ReadBytes(path);
  const auto [at, count] = StripAt(path, s);
  std::mt19937 random(11 + s);
  std::string d;
  for (size_t k = 0; k < flips; ++k) {
    d = bytes;
    for (uint32_t n = 1 + random() % 3; n > 0; --n) d[at + random() % count] ^= 1 + random() % 255;
    f(d);
  }
  d = bytes;
  std::fill(d.begin() + at + count / 2, d.begin() + at + count, '\0');
  f(d);
  const Layout layout(bytes);
  const Entry* counts = layout.Find(layout.ifds.front(), TIFFTAG_STRIPBYTECOUNTS);
  d = bytes;
  layout.SetValue(d, *counts, layout.Elements(*counts).at(s), count / 2);
  f(d);
  if (bytes.compare(at + 12, 4, "VP8 ") == 0) f(WithWebPSize(bytes, at, 26, -1));
}

}  // namespace

// Whatever damage a strip has, what a read delivers never depends on what the caller's image
// held before: bytes a decoder leaves unwritten while it reports the strip decoded are zeros,
// not earlier memory. (libtiff's decoders here write every byte of a strip they report decoded,
// but for its WebP decoder given a narrower picture, which the reader refuses.) Damaged strips
// of each codec libtiff decodes for the reader, read into images filled with two patterns;
// small strips decoded straight into the image, and strips too big for scratch, decoded row by
// row for a VOI, which gives the crop of the whole read.
TEST(TiffRobustnessTest, DamagedStripsReadTheSameWhateverTheImageHeldBefore) {
  TempDir dir;
  SilentLibtiff silent;
  const struct {
    const char* what;
    uint16_t compression, samples;
    uint32_t w, h, rowsPerStrip;
    size_t flips;
    bool unseen;  // some damage goes unseen (LZMA streams carry a check sum)
  } cases[] = {
      {"LZW", COMPRESSION_LZW, 1, 40, 32, 16, 30, true},
      {"PackBits", COMPRESSION_PACKBITS, 1, 40, 32, 16, 30, true},
      {"ZSTD", COMPRESSION_ZSTD, 1, 40, 32, 16, 30, true},
      {"LZMA", COMPRESSION_LZMA, 1, 40, 32, 16, 30, false},
      {"JPEG", COMPRESSION_JPEG, 1, 40, 32, 16, 30, true},
      {"WebP", COMPRESSION_WEBP, 3, 40, 32, 16, 30, true},
      {"LZW strips too big for scratch", COMPRESSION_LZW, 1, 4096, 4200, 2100, 3, true},
      {"PackBits strips too big for scratch", COMPRESSION_PACKBITS, 1, 4096, 4200, 2100, 3, true},
      {"ZSTD strips too big for scratch", COMPRESSION_ZSTD, 1, 4096, 4200, 2100, 3, true},
  };
  const std::string good = dir.File("good.tif"), path = dir.File("damaged.tif");
  for (const auto& c : cases) {
    if (!TIFFIsCODECConfigured(c.compression)) continue;
    SCOPED_TRACE(c.what);
    WriteCodedPage(good, c.compression, c.samples, c.w, c.h, c.rowsPerStrip);
    const Vector3d<size_t> size(c.w, c.h, 1);
    const bool big = c.h > 1000;
    // Rows of both strips, the second's from its start, across a part of each row.
    const VoxelVOI voi(Vector3d<int>(3, static_cast<int>(c.rowsPerStrip) - 5, 0),
                       Vector3d<size_t>(c.w - 7, c.h - c.rowsPerStrip + 4, 1));
    size_t read = 0, variants = 0;
    ForEachDamagedStrip(good, 1, c.flips, [&](const std::string& d) {
      SCOPED_TRACE("variant " + std::to_string(variants++));
      ormo_test::WriteBytes(path, d);
      auto check = [&](auto sample) {
        using T = decltype(sample);
        Image3d<T> zeros, pattern, part;
        const bool wholeRead = ReadOver(path, nullptr, size, 0x00, zeros);
        ASSERT_EQ(ReadOver(path, nullptr, size, 0xa5, pattern), wholeRead);
        if (!wholeRead) return;
        ++read;
        EXPECT_TRUE(VoxelsOf(zeros) == VoxelsOf(pattern));
        if (big && ReadOver(path, &voi, voi.size, 0x5a, part)) {
          EXPECT_TRUE(VoxelsOf(part) == VoxelsOf(Image3d<T>(zeros, &voi)));
        }
      };
      if (c.samples == 3)
        check(RGB8());
      else
        check(static_cast<unsigned char>(0));
    });
    // Damage that goes unseen reads: those reads are the ones that count here.
    if (c.unseen) {
      EXPECT_GT(read, 0u);
    }
  }
}

// Regression: libtiff's WebP decoder takes a picture narrower than its strip for the strip. A
// strip decoded whole was left half unwritten, and one read row by row (a strip too big for
// scratch, for a VOI) held what libtiff's buffer had held before: the last image read. Such a
// strip is refused, as are pictures of other heights and streams that are not WebP.
TEST(TiffRobustnessTest, WebPStripsHoldPicturesOfTheirOwnSize) {
  if (!TIFFIsCODECConfigured(COMPRESSION_WEBP)) GTEST_SKIP() << "libtiff without WebP";
  TempDir dir;
  SilentLibtiff silent;
  const struct {
    const char* what;
    uint32_t w, h, rowsPerStrip;
  } geometries[] = {
      {"small strips", 40, 32, 16},
      {"strips too big for scratch", 4000, 1600, 800},
  };
  // The lossy picture's header in a strip: its width and height, 14 bits each, at 26 and 28.
  const struct {
    const char* what;
    size_t at;
    int change;  // added to the 14-bit value there
    bool reads;
  } cases[] = {
      {"the picture of the strip", 26, 0, true},
      {"a narrower picture", 26, -1, false},
      {"a wider picture", 26, 1, false},
      {"a picture of a row less", 28, -1, false},
      {"a picture of a row more", 28, 1, false},
      {"no WebP stream", 8, 0, false},  // "WEBP" becomes "WEBQ"
  };
  const std::string good = dir.File("good.tif"), path = dir.File("webp.tif");
  // Lossless strips hold their picture's size in a header of their own: read as written, and
  // refused for a picture of another size.
  WriteCodedPage(good, COMPRESSION_WEBP, 3, 40, 32, 16, true);
  Image3d<RGB8> lossless, plain;
  const std::string losslessBytes = ormo_test::ReadBytes(good);
  const uint64_t losslessAt = StripAt(good, 1).first;
  ASSERT_EQ(losslessBytes.substr(losslessAt + 12, 4), "VP8L");
  ASSERT_TRUE(TryRead(good, nullptr, lossless));
  WriteCodedPage(good, COMPRESSION_NONE, 3, 40, 32, 16);
  ASSERT_TRUE(TryRead(good, nullptr, plain));
  EXPECT_TRUE(VoxelsOf(lossless) == VoxelsOf(plain));
  for (const bool height : {false, true})
    for (const int change : {-1, 1}) {
      SCOPED_TRACE(std::string("lossless, ") + (height ? "height " : "width ") +
                   std::to_string(change));
      ormo_test::WriteBytes(path, WithLosslessWebPSize(losslessBytes, losslessAt, height, change));
      Image3d<RGB8> img;
      EXPECT_FALSE(TryRead(path, nullptr, img));
    }
  for (const auto& g : geometries) {
    SCOPED_TRACE(g.what);
    WriteCodedPage(good, COMPRESSION_WEBP, 3, g.w, g.h, g.rowsPerStrip);
    const std::string bytes = ormo_test::ReadBytes(good);
    const uint64_t at = StripAt(good, 1).first;
    ASSERT_EQ(bytes.substr(at, 4) + bytes.substr(at + 8, 8), "RIFFWEBPVP8 ");
    Image3d<RGB8> expected;
    ASSERT_TRUE(TryRead(good, nullptr, expected));
    const VoxelVOI voi(Vector3d<int>(1, 2, 0), Vector3d<size_t>(g.w - 2, g.h - 4, 1));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::string d = WithWebPSize(bytes, at, c.at == 8 ? 26 : c.at, c.change);
      if (c.at == 8) d[at + 11] = 'Q';
      ormo_test::WriteBytes(path, d);
      // Each read after one of the intact file, whose voxels are in freed memory then.
      Image3d<RGB8> img, part;
      ASSERT_TRUE(TryRead(good, &voi, part));
      const bool read = TryRead(path, nullptr, img);
      EXPECT_EQ(read, c.reads);
      ASSERT_TRUE(TryRead(good, &voi, part));
      EXPECT_EQ(TryRead(path, &voi, part), c.reads);
      if (!read || !c.reads) continue;
      EXPECT_TRUE(VoxelsOf(img) == VoxelsOf(expected));
      EXPECT_TRUE(VoxelsOf(part) == VoxelsOf(Image3d<RGB8>(expected, &voi)));
    }
  }
}

// ---- libtiff's own lines -----------------------------------------------------------------------

namespace {

// Files about which libtiff speaks: a page whose ResolutionUnit is 5 (micrometres, as tifffile
// writes it, a value libtiff does not know), an LZW page with a damaged strip, no TIFF, and a
// page with a tag libtiff does not know, of which it only warns.
struct Chatty {
  const char* what;
  std::string bytes;
  const char* line;  // part of libtiff's line
  bool read;
};

std::vector<Chatty> ChattyFiles() {
  const uint32_t w = 16, h = 4;
  RawTiff micron;
  const uint32_t strip = micron.Append(std::string(w * h, '\x11'));
  const uint32_t res = micron.AppendLongs({20, 1});
  std::vector<RawTiff::Field> fields =
      RawTiff::GreyPage(w, h, COMPRESSION_NONE, h, 1, strip, w * h);
  fields.push_back({TIFFTAG_XRESOLUTION, TIFF_RATIONAL, 1, res});
  fields.push_back({TIFFTAG_YRESOLUTION, TIFF_RATIONAL, 1, res});
  fields.push_back({TIFFTAG_RESOLUTIONUNIT, TIFF_SHORT, 1, 5});
  micron.AddPage(fields);
  RawTiff unknown;
  const uint32_t plain = unknown.Append(std::string(w * h, '\x22'));
  fields = RawTiff::GreyPage(w, h, COMPRESSION_NONE, h, 1, plain, w * h);
  fields.push_back({65111, TIFF_LONG, 1, 7});
  unknown.AddPage(fields);
  // LZW strips of a clear code and then zeros or codes past every entry of the table, neither
  // ending in the end code.
  return {
      {"micrometre unit", micron.Bytes(), "Bad value 5 for \"ResolutionUnit\" tag", true},
      {"damaged LZW strip",
       PageOfStrips(w, h, COMPRESSION_LZW, 2,
                    {std::string("\x80\x00\x00\x00\x00\x00\x00\x00", 8),
                     std::string("\x80") + std::string(30, '\xff')}),
       "LZWDecode", false},
      {"no TIFF", "P5\n16 4\n255\n" + std::string(64, 'x'), "Not a TIFF or MDI file", false},
      {"unknown tag", unknown.Bytes(), "Unknown field with tag 65111", true},
  };
}

}  // namespace

// The README's advice holds for libtiff too: with std::cerr parked nothing reaches the process's
// standard error; otherwise libtiff's lines come through std::cerr, in libtiff's own words.
TEST(TiffRobustnessTest, LibtiffSpeaksThroughStdCerr) {
  TempDir dir;
  const std::string path = dir.File("chatty.tif");
  const VoxelVOI voi(Vector3d<int>(1, 1, 0), Vector3d<size_t>(10, 3, 1));
  for (const Chatty& c : ChattyFiles()) {
    SCOPED_TRACE(c.what);
    ormo_test::WriteBytes(path, c.bytes);
    for (const VoxelVOI* v : {static_cast<const VoxelVOI*>(nullptr), &voi}) {
      bool read = false;
      const std::string fd2 = ormo_test::WrittenToFd2([&] {
        const ormo_test::ParkedCerr parked;
        read = Reads([&] {
          ReadImageHeader(path.c_str(), IMG_NO_FORMAT);
          Image3d<unsigned char> img(path.c_str(), v);
        });
      });
      EXPECT_EQ(read, c.read);
      EXPECT_EQ(fd2, "");

      std::string said;
      const std::string loud = ormo_test::WrittenToFd2([&] {
        said = ormo_test::Capture(std::cerr, [&] {
          Reads([&] { Image3d<unsigned char> img(path.c_str(), v); });
        });
      });
      EXPECT_EQ(loud, "");
      EXPECT_NE(said.find(c.line), std::string::npos) << said;
    }
  }
  // Sequences of such slices, read and refused, and a write say nothing below the streams
  // either. The slices are listed: a pattern would need regular expressions, which a build may
  // lack, and then no slice is opened.
  const std::vector<Chatty> files = ChattyFiles();
  std::vector<std::string> slices;
  for (size_t i = 0; i < files.size(); ++i) {
    slices.push_back(dir.File("s_" + std::to_string(i) + ".tif"));
    ormo_test::WriteBytes(slices.back(), files[i].bytes);
  }
  const struct {
    std::vector<std::string> slices;
    bool read;
  } sequences[] = {{{slices[0], slices[3]}, true}, {{slices[0], slices[1]}, false}};
  const VoxelVOI both(Vector3d<int>(1, 1, 0), Vector3d<size_t>(10, 3, 2));
  const std::string fd2 = ormo_test::WrittenToFd2([&] {
    const ormo_test::ParkedCerr parked;
    for (const VoxelVOI* v : {static_cast<const VoxelVOI*>(nullptr), &both})
      for (const auto& s : sequences)
        EXPECT_EQ(Reads([&] {
                    SequenceReader reader(s.slices, v);
                    Image3d<unsigned char> sequence;
                    detail::ReadImageWith(sequence, reader, v, -1, nullptr, nullptr);
                  }),
                  s.read);
    Image3d<unsigned char> img;
    img.MakeRoom(3, 2, 1);
    img.SetAllVoxels(1);
    img.SaveImage(dir.File("out.tif").c_str());
  });
  EXPECT_EQ(fd2, "");
}

// The writer's libtiff speaks through std::cerr too: a save to a full device (written in place,
// as devices are) fails in libtiff's first write, the header's.
TEST(TiffRobustnessTest, LibtiffSpeaksThroughStdCerrWhenASaveFails) {
  const char* const full = "/dev/full";
  if (access(full, W_OK) != 0) GTEST_SKIP() << full << " missing";
  TempDir dir;
  Image3d<unsigned char> img;
  img.MakeRoom(3, 2, 1);
  img.SetAllVoxels(1);
  auto save = [&] {
    ORMO_EXPECT_THROW_MSG(img.SaveImage(full, IMG_TIFF), IOException,
                          "TIFF: Unable to create /dev/full.");
  };
  const std::string fd2 = ormo_test::WrittenToFd2([&] {
    const ormo_test::ParkedCerr parked;
    save();
  });
  EXPECT_EQ(fd2, "");
  std::string said;
  const std::string loud = ormo_test::WrittenToFd2([&] { said = ormo_test::Capture(std::cerr, save); });
  EXPECT_EQ(loud, "");
  EXPECT_NE(said.find("/dev/full: Error writing TIFF header.\n"), std::string::npos) << said;
}

namespace {

std::string Zlib(const std::string& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&out[0]), &n,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                      1),
            Z_OK);
  out.resize(n);
  return out;
}

// PackBits of literal runs only.
std::string PackBits(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 128) {
    const size_t n = std::min<size_t>(128, data.size() - i);
    out.push_back(static_cast<char>(n - 1));
    out.append(data, i, n);
  }
  return out;
}

}  // namespace

// A strip counts only when its stream gives exactly the strip's bytes: fewer are refused, and so
// are more, except that a last strip may be coded at the full strip height. Deflate streams are
// inflated to their ends and check sums (bytes after the end are ignored), in strips decoded
// whole and in strips too big for that, which a VOI reads in pieces.
TEST(TiffRobustnessTest, StreamsThatDoNotGiveTheirStripsBytesAreRefused) {
  TempDir dir;
  SilentLibtiff silent;
  const struct {
    const char* what;
    uint32_t w, h, rowsPerStrip;
    VoxelVOI voi;
  } geometries[] = {
      {"small strips", 16, 10, 4, VoxelVOI(Vector3d<int>(2, 3, 0), Vector3d<size_t>(9, 7, 1))},
      // Both strips above the 8 MiB decoded whole; the VOI takes rows of both.
      {"strips too big for scratch", 4096, 4160, 2100,
       VoxelVOI(Vector3d<int>(5, 2090, 0), Vector3d<size_t>(100, 20, 1))},
      // The VOI ends with the page: no rows after it are left to find a stream that ends short.
      {"strips too big for scratch, a VOI to the last row", 4096, 4160, 2100,
       VoxelVOI(Vector3d<int>(5, 2095, 0), Vector3d<size_t>(100, 2065, 1))},
  };
  using Coder = std::function<std::string(const std::string&)>;
  struct Case {
    const char* what;
    uint16_t compression;
    Coder code;
    size_t strip;   // the strip coded otherwise (the last one for npos)
    int moreRows;   // rows it codes beyond its own
    Coder change;   // applied to its stream
    bool reads;
  };
  const Coder same = [](const std::string& s) { return s; };
  const size_t last = std::string::npos;
  const std::vector<Case> cases = {
      {"Deflate streams", COMPRESSION_ADOBE_DEFLATE, Zlib, 0, 0, same, true},
      {"a Deflate stream of a row less", COMPRESSION_ADOBE_DEFLATE, Zlib, 1, -1, same, false},
      {"a Deflate stream of a row more", COMPRESSION_ADOBE_DEFLATE, Zlib, 0, 1, same, false},
      {"a last Deflate stream at the full strip height", COMPRESSION_ADOBE_DEFLATE, Zlib, last,
       -1, same, true},  // moreRows -1 stands for the full height here
      {"a last Deflate stream beyond the full strip height", COMPRESSION_ADOBE_DEFLATE, Zlib, last,
       -2, same, false},
      {"bytes after a Deflate stream's end", COMPRESSION_ADOBE_DEFLATE, Zlib, 1, 0,
       [](const std::string& s) { return s + "trailing"; }, true},
      {"a Deflate stream's check sum damaged", COMPRESSION_ADOBE_DEFLATE, Zlib, 1, 0,
       [](const std::string& s) {
         std::string d = s;
         d.back() = static_cast<char>(d.back() ^ 1);
         return d;
       },
       false},
      {"a Deflate stream cut before its check sum", COMPRESSION_ADOBE_DEFLATE, Zlib, 1, 0,
       [](const std::string& s) { return s.substr(0, s.size() - 4); }, false},
      // Its count beyond 8 MiB and twice the strip's bytes: inflated from the file in pieces.
      {"a Deflate stream of a row less, its count 9 MiB beyond it", COMPRESSION_ADOBE_DEFLATE,
       Zlib, 1, -1, [](const std::string& s) { return s + std::string(9 << 20, '\x33'); },
       false},
      {"an LZW strip of a row less", COMPRESSION_LZW, OldStyleLzw, 1, -1, same, false},
      {"a PackBits strip of a row less", COMPRESSION_PACKBITS, PackBits, 1, -1, same, false},
  };
  const std::string path = dir.File("streams.tif");
  for (const auto& g : geometries) {
    SCOPED_TRACE(g.what);
    auto rows = [&](uint32_t first, uint32_t count) {
      std::string r(static_cast<size_t>(count) * g.w, '\0');
      for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<char>((7 * (i % g.w) + 13 * (first + i / g.w)) % 251);
      return r;
    };
    const std::string page = rows(0, g.h);
    const uint32_t strips = (g.h + g.rowsPerStrip - 1) / g.rowsPerStrip;
    for (const Case& c : cases) {
      // libtiff's own codecs read strips that big row by row only as far as the VOI goes.
      if (g.h > 1000 && c.compression != COMPRESSION_ADOBE_DEFLATE) continue;
      SCOPED_TRACE(c.what);
      const size_t odd = c.strip == last ? strips - 1 : c.strip;
      std::vector<std::string> coded;
      for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t first = s * g.rowsPerStrip, own = std::min(g.rowsPerStrip, g.h - first);
        uint32_t count = own;
        if (s == odd && c.strip == last)
          count = g.rowsPerStrip + (c.moreRows == -2 ? 1 : 0);
        else if (s == odd)
          count = static_cast<uint32_t>(static_cast<int>(own) + c.moreRows);
        coded.push_back(s == odd ? c.change(c.code(rows(first, count))) : c.code(rows(first, own)));
      }
      ormo_test::WriteBytes(path, PageOfStrips(g.w, g.h, c.compression, g.rowsPerStrip, coded));
      Image3d<unsigned char> whole, part;
      const bool read = TryRead(path, nullptr, whole);
      EXPECT_EQ(read, c.reads);
      EXPECT_EQ(TryRead(path, &g.voi, part), c.reads);
      if (!read || !c.reads) continue;
      EXPECT_EQ(VoxelsOf(whole), std::vector<unsigned char>(page.begin(), page.end()));
      EXPECT_EQ(VoxelsOf(part), VoxelsOf(Image3d<unsigned char>(whole, &g.voi)));
    }
  }
}

// A Deflate page is inflated by the reader itself, which then undoes the predictor as libtiff
// would: a predictor and sample combination that libtiff refuses is refused, not read with the
// predictor undone some other way (or not at all).
TEST(TiffRobustnessTest, DeflatePagesOfPredictorsLibtiffRefusesAreRefused) {
  TempDir dir;
  SilentLibtiff silent;
  const uint32_t w = 32, h = 6;
  const struct {
    const char* what;
    uint16_t bits, samples, predictor;
    bool reads;
  } cases[] = {
      {"horizontal differences of 8-bit samples", 8, 1, PREDICTOR_HORIZONTAL, true},
      {"horizontal differences of 1-bit samples", 1, 1, PREDICTOR_HORIZONTAL, false},
      {"the floating-point predictor on 8-bit integers", 8, 1, PREDICTOR_FLOATINGPOINT, false},
      {"the floating-point predictor on 16-bit integers", 16, 1, PREDICTOR_FLOATINGPOINT, false},
      {"an unknown predictor", 8, 1, 4, false},
  };
  const std::string path = dir.File("predictor.tif");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t line = w * c.bits * c.samples / 8;
    std::string rows(line * h, '\0'), coded = rows;
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i] = static_cast<char>((5 * (i % line) * (i % line) + 11 * (i / line)) % 251);
      // Each byte less the one before it in the row: horizontal differences of 8-bit samples.
      coded[i] = static_cast<char>(rows[i] - (i % line ? rows[i - 1] : 0));
    }
    RawTiff t;
    const std::string stream = Zlib(coded);
    const uint32_t at = t.Append(stream);
    std::vector<RawTiff::Field> fields = RawTiff::GreyPage(
        w, h, COMPRESSION_ADOBE_DEFLATE, h, 1, at, static_cast<uint32_t>(stream.size()));
    for (RawTiff::Field& f : fields) {
      if (f.tag == TIFFTAG_BITSPERSAMPLE) f.value = c.bits;
      if (f.tag == TIFFTAG_SAMPLESPERPIXEL) f.value = c.samples;
    }
    fields.push_back({TIFFTAG_PREDICTOR, TIFF_SHORT, 1, c.predictor});
    t.AddPage(fields);
    ormo_test::WriteBytes(path, t.Bytes());
    Image3d<unsigned char> grey;
    Image3d<unsigned short> grey16;
    Image3d<bool> bits;
    const bool read = c.bits == 1    ? TryRead(path, nullptr, bits)
                      : c.bits == 16 ? TryRead(path, nullptr, grey16)
                                     : TryRead(path, nullptr, grey);
    EXPECT_EQ(read, c.reads);
    if (read && c.reads) {
      EXPECT_EQ(VoxelsOf(grey), std::vector<unsigned char>(rows.begin(), rows.end()));
    }
  }
}

// A page in one strip whose declared strip height exceeds the page's rows is its own last strip:
// its stream may code rows up to that height, as a last strip of a taller page may (libtiff and
// tifffile read both), and no further, nor more rows beyond the page than the page has (a strip
// padded to twice the page reads); whole reads and VOI reads, in a strip decoded whole and in
// one too big for scratch. A page that declares no strip height (RowsPerStrip absent, or
// 2^32 - 1, the default written out) may code no row beyond its own.
TEST(TiffRobustnessTest, APageInOneStripMayBeCodedAtItsDeclaredStripHeight) {
  TempDir dir;
  SilentLibtiff silent;
  const uint32_t kAbsent = 0;  // no RowsPerStrip field
  const uint32_t kDefault = std::numeric_limits<uint32_t>::max();
  const struct {
    const char* what;
    uint32_t w, h, rowsPerStrip, coded;
    bool reads;
  } cases[] = {
      {"rows of the page", 16, 10, 16, 10, true},
      {"rows up to the strip height", 16, 10, 16, 16, true},
      {"a row beyond the strip height", 16, 10, 16, 17, false},
      {"rows of the page, RowsPerStrip absent", 16, 10, kAbsent, 10, true},
      {"a row beyond the page, RowsPerStrip absent", 16, 10, kAbsent, 11, false},
      {"rows of the page, RowsPerStrip 2^32 - 1", 16, 10, kDefault, 10, true},
      {"a row beyond the page, RowsPerStrip 2^32 - 1", 16, 10, kDefault, 11, false},
      {"rows up to the strip height, too big for scratch", 4096, 2100, 2200, 2200, true},
      {"a row beyond the strip height, too big for scratch", 4096, 2100, 2200, 2201, false},
      {"rows of the page, RowsPerStrip absent, too big for scratch", 4096, 2100, kAbsent, 2100,
       true},
      {"a row beyond the page, RowsPerStrip absent, too big for scratch", 4096, 2100, kAbsent,
       2101, false},
      {"rows up to twice the page, RowsPerStrip 2^30", 16, 10, uint32_t{1} << 30, 20, true},
      {"a row beyond twice the page, RowsPerStrip 2^30", 16, 10, uint32_t{1} << 30, 21, false},
      {"rows up to twice the page, RowsPerStrip 2^30, too big for scratch", 4096, 2100,
       uint32_t{1} << 30, 4200, true},
      {"a row beyond twice the page, RowsPerStrip 2^30, too big for scratch", 4096, 2100,
       uint32_t{1} << 30, 4201, false},
  };
  const std::string path = dir.File("one.tif");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string rows(static_cast<size_t>(c.coded) * c.w, '\0');
    for (size_t i = 0; i < rows.size(); ++i)
      rows[i] = static_cast<char>((7 * (i % c.w) + 13 * (i / c.w)) % 251);
    RawTiff t;
    const std::string stream = Zlib(rows);
    const uint32_t at = t.Append(stream);
    const std::vector<RawTiff::Field> fields =
        RawTiff::GreyPage(c.w, c.h, COMPRESSION_ADOBE_DEFLATE, c.rowsPerStrip, 1, at,
                          static_cast<uint32_t>(stream.size()));
    t.AddPage(c.rowsPerStrip == kAbsent ? RawTiff::Without(fields, TIFFTAG_ROWSPERSTRIP) : fields);
    ormo_test::WriteBytes(path, t.Bytes());
    const VoxelVOI voi(Vector3d<int>(3, static_cast<int>(c.h / 2), 0), Vector3d<size_t>(9, 4, 1));
    Image3d<unsigned char> whole, part;
    const bool read = TryRead(path, nullptr, whole);
    EXPECT_EQ(read, c.reads);
    EXPECT_EQ(TryRead(path, &voi, part), c.reads);
    if (!read || !c.reads) continue;
    EXPECT_EQ(VoxelsOf(whole), std::vector<unsigned char>(rows.begin(), rows.begin() + c.w * c.h));
    EXPECT_EQ(VoxelsOf(part), VoxelsOf(Image3d<unsigned char>(whole, &voi)));
  }
}

// Regression: a Deflate strip was read into memory whole, so a small page whose strip's count
// takes in 96 MB after its stream's end allocated all of it; and once that was mended, still
// when RowsPerStrip was absent, since the count was weighed against the default strip height's
// bytes rather than the strip's own (202 MB at the peak). Such a strip is inflated from the
// file in pieces: it reads, in little memory, and its check sum is still checked.
TEST(TiffRobustnessTest, AStripCountFarBeyondItsStreamIsInflatedInLittleMemory) {
  TempDir dir;
  SilentLibtiff silent;
  const uint32_t w = 16, h = 10;
  std::string rows(w * h, '\0');
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<char>(i * 7);
  const std::string stream = Zlib(rows);
  std::string damaged = stream;
  damaged.back() = static_cast<char>(damaged.back() ^ 1);
  const size_t tail = 96 << 20;
  // The page's height, a strip height far beyond it (bytes to read whole), or none.
  for (const uint32_t rowsPerStrip : {h, uint32_t{1} << 31, uint32_t{0}}) {
    for (const auto& [what, coded, message] :
         {std::tuple<const char*, const std::string*, const char*>{"intact", &stream, "read"},
          {"check sum damaged", &damaged, nullptr}}) {
      SCOPED_TRACE(std::string(what) + ", RowsPerStrip " +
                   (rowsPerStrip ? std::to_string(rowsPerStrip) : "absent"));
      const std::string path = dir.File("tail.tif");
      {
        RawTiff t;
        const uint32_t at = t.Append(*coded);
        t.AppendRun(tail, '\x33');
        const std::vector<RawTiff::Field> fields =
            RawTiff::GreyPage(w, h, COMPRESSION_ADOBE_DEFLATE, rowsPerStrip, 1, at,
                              static_cast<uint32_t>(coded->size() + tail));
        t.AddPage(rowsPerStrip ? fields : RawTiff::Without(fields, TIFFTAG_ROWSPERSTRIP));
        ormo_test::WriteBytes(path, t.Bytes());
      }  // its bytes freed before the child starts
      const ormo_test::ChildRun run = ormo_test::ReadInChild<unsigned char>(path);
      ASSERT_TRUE(run.finished);
      EXPECT_EQ(run.text, message ? std::string(message) : "TIFF: Unable to read " + path + ".");
      EXPECT_LT(run.addedKiB, 16 * 1024);
      if (message) {
        Image3d<unsigned char> img;
        ASSERT_TRUE(TryRead(path, nullptr, img));
        EXPECT_EQ(VoxelsOf(img), std::vector<unsigned char>(rows.begin(), rows.end()));
      }
    }
  }
}

namespace {

// A zlib stream of data and then zeros zero bytes, made in little time and memory: one
// megabyte of zeros is compressed once, flushed to a byte boundary with nothing before it
// referred to, and repeated.
std::string ZlibWithZeros(const std::string& data, uint64_t zeros) {
  const uint64_t kChunk = 1 << 20;
  EXPECT_EQ(zeros % kChunk, 0u);
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);  // raw Deflate
  auto code = [&](const std::string& in, int flush) {
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  const std::string chunk(kChunk, '\0');
  std::string stream = "\x78\x01" + code(data, Z_FULL_FLUSH);
  const std::string zeroBlocks = code(chunk, Z_FULL_FLUSH);
  uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uInt>(data.size()));
  const uLong chunkAdler = adler32(adler32(0, nullptr, 0),
                                   reinterpret_cast<const Bytef*>(chunk.data()), kChunk);
  for (uint64_t i = 0; i < zeros / kChunk; ++i) {
    stream += zeroBlocks;
    adler = adler32_combine(adler, chunkAdler, kChunk);
  }
  stream += code("", Z_FINISH);
  deflateEnd(&z);
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>(adler >> shift));
  return stream;
}

}  // namespace

// Regression: with RowsPerStrip absent a page's only strip could code any number of rows beyond
// the page, each of them inflated before the page was accepted (2.7 s for this 1 MB file of a
// 16 x 10 page and 1 GiB of rows after it). No writer codes rows beyond a strip height it never
// declared: refused, whole and through a VOI.
TEST(TiffRobustnessTest, RowsBeyondAPageThatDeclaresNoStripHeightAreRefused) {
  TempDir dir;
  SilentLibtiff silent;
  const uint32_t w = 16, h = 10;
  std::string rows(w * h, '\0');
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<char>(i * 7 + 1);
  const std::string stream = ZlibWithZeros(rows, uint64_t{1} << 30);
  ASSERT_LT(stream.size(), 2u << 20);
  RawTiff t;
  const uint32_t at = t.Append(stream);
  t.AddPage(RawTiff::Without(RawTiff::GreyPage(w, h, COMPRESSION_ADOBE_DEFLATE, h, 1, at,
                                               static_cast<uint32_t>(stream.size())),
                             TIFFTAG_ROWSPERSTRIP));
  const std::string path = dir.File("rows.tif");
  ormo_test::WriteBytes(path, t.Bytes());
  const VoxelVOI voi(Vector3d<int>(2, 3, 0), Vector3d<size_t>(9, 7, 1));
  for (const VoxelVOI* v : {static_cast<const VoxelVOI*>(nullptr), &voi}) {
    Image3d<unsigned char> img;
    EXPECT_FALSE(TryRead(path, v, img));
  }
}

// Regression: rows beyond a page were bounded only by its declared RowsPerStrip, so a page of
// 16 x 10 declaring 2^30 rows a strip had all the rows its stream codes after it inflated before
// it read (1 GiB in 2.5 s). A strip may code no more rows beyond the page than the page has: this
// one, 64 MB of rows, is refused as soon as its stream passes the 20 rows it may hold, whole and
// through a VOI, quickly and in little memory.
TEST(TiffRobustnessTest, RowsBeyondTwiceAPageAreRefusedUninflated) {
  TempDir dir;
  SilentLibtiff silent;
  const uint32_t w = 16, h = 10;
  std::string rows(w * h, '\0');
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<char>(i * 5 + 3);
  const std::string stream = ZlibWithZeros(rows, uint64_t{64} << 20);
  RawTiff t;
  const uint32_t at = t.Append(stream);
  t.AddPage(RawTiff::GreyPage(w, h, COMPRESSION_ADOBE_DEFLATE, uint32_t{1} << 30, 1, at,
                              static_cast<uint32_t>(stream.size())));
  const std::string path = dir.File("padded.tif");
  ormo_test::WriteBytes(path, t.Bytes());
  const std::string refused = "TIFF: Unable to read " + path + ".";
  ormo_test::ExpectQuickRefusal(ormo_test::ReadInChild<unsigned char>(path), refused);
  const VoxelVOI voi(Vector3d<int>(2, 3, 0), Vector3d<size_t>(9, 4, 1));
  for (const VoxelVOI* v : {static_cast<const VoxelVOI*>(nullptr), &voi}) {
    std::string message;
    const std::string said = ormo_test::Capture(std::cerr, [&] {
      try {
        Image3d<unsigned char> img(path.c_str(), v);
      } catch (const IOException& e) {
        message = e.GetMessage();
      }
    });
    EXPECT_EQ(message, refused);
    EXPECT_NE(said.find("TIFF: " + path + ": strip 0 of page 0 codes rows beyond the 20 it may "
                        "hold.\n"),
              std::string::npos)
        << said;
  }
}

namespace {

// A grey 8-bit page of 3 x rows, one row a strip, whose strips lie at the given offsets of the
// file (each of count bytes, 3 where not given).
std::vector<RawTiff::Field> PageAt(RawTiff& t, const std::vector<uint32_t>& offsets,
                                   std::vector<uint32_t> counts = {}) {
  if (counts.empty()) counts.assign(offsets.size(), 3);
  const uint32_t n = static_cast<uint32_t>(offsets.size());
  const uint32_t offsetsAt = n == 1 ? offsets[0] : t.AppendLongs(offsets);
  const uint32_t countsAt = n == 1 ? counts[0] : t.AppendLongs(counts);
  return RawTiff::GreyPage(3, n, COMPRESSION_NONE, 1, n, offsetsAt, countsAt);
}

}  // namespace

// Regression guards: a strip of no bytes, and strips that share exactly one byte, within a page
// and with an earlier page's strip on either side, are refused by the header, before the image
// is sized; strips side by side read as written.
TEST(TiffRobustnessTest, StripsOfNoBytesOrSharingOneByteAreRefusedByTheHeader) {
  TempDir dir;
  SilentLibtiff silent;
  struct Case {
    const char* what;
    std::vector<std::vector<uint32_t>> pages;  // the strips' offsets into the data, page by page
    std::vector<uint32_t> firstCounts;         // the first page's strip counts where not 3 each
    bool reads;
  };
  const std::vector<Case> cases = {
      {"strips side by side", {{0, 3}}, {}, true},
      // Apart from every other strip, so that only its size refuses it.
      {"a strip of no bytes after one of the page's rows", {{0, 8}}, {6, 0}, false},
      {"strips of a page sharing one byte", {{0, 2}}, {}, false},
      {"pages side by side", {{0, 3}, {6, 9}}, {}, true},
      {"a later page's strip sharing an earlier one's last byte", {{0, 3}, {5, 8}}, {}, false},
      {"a later page's strip sharing an earlier one's first byte", {{2, 5}, {0, 8}}, {}, false},
      {"a later page's strip just ahead of an earlier one's", {{3, 6}, {0, 9}}, {}, true},
  };
  const std::string path = dir.File("strips.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawTiff t;
    std::string data(16, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i + 1);
    const uint32_t base = t.Append(data);
    for (size_t p = 0; p < c.pages.size(); ++p) {
      std::vector<uint32_t> at = c.pages[p];
      for (uint32_t& a : at) a += base;
      t.AddPage(PageAt(t, at, p == 0 ? c.firstCounts : std::vector<uint32_t>()));
    }
    ormo_test::WriteBytes(path, t.Bytes());
    const bool header = Reads([&] {
      ormo_test::QuietCerr quiet;
      ReadImageHeader(path.c_str(), IMG_TIFF);
    });
    EXPECT_EQ(header, c.reads);
    Image3d<unsigned char> img;
    ASSERT_EQ(TryRead(path, nullptr, img), c.reads);
    if (!c.reads) continue;
    std::vector<unsigned char> expected;
    for (const auto& page : c.pages)
      for (uint32_t a : page)
        for (uint32_t i = 0; i < 3; ++i) expected.push_back(static_cast<unsigned char>(a + i + 1));
    EXPECT_EQ(VoxelsOf(img), expected);
  }
}

// Every budget, layout and strip refusal keeps its plain message, after one line on std::cerr of
// what was found, in the form of libtiff's own lines.
TEST(TiffRobustnessTest, RefusalsOfUnreadableFilesSayWhatWasFound) {
  TempDir dir;
  SilentLibtiff silent;
  const std::string path = dir.File("found.tif");
  std::vector<std::pair<std::string, std::string>> cases;  // the file, and what is found
  auto le = [](std::string& b, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  const std::string data(64, '\x21');
  {
    // A strip that starts at the file's end and counts 2^31.
    RawTiff t;
    const uint32_t base = t.Append(data);
    const uint32_t offsets = t.AppendLongs({base, base + 3, base + 6, 0});
    const uint32_t counts = t.AppendLongs({3, 3, 3, 0x80000000u});
    t.AddPage(RawTiff::GreyPage(3, 4, COMPRESSION_NONE, 1, 4, offsets, counts));
    std::string b = t.Bytes();
    le(b, offsets + 12, b.size());
    cases.emplace_back(b, "strip 3 of page 0 ends 2,147,483,648 bytes past the file's end");
  }
  {
    RawTiff t;
    const uint32_t base = t.Append(data);
    t.AddPage(PageAt(t, {base, base + 3}, {6, 0}));
    cases.emplace_back(t.Bytes(), "strip 1 of page 0 holds no bytes");
  }
  {
    RawTiff t;
    const uint32_t base = t.Append(data);
    t.AddPage(PageAt(t, {base, base + 2}));
    cases.emplace_back(t.Bytes(),
                       "two strips of page 0 overlap from byte " + std::to_string(base + 2));
  }
  {
    RawTiff t;
    const uint32_t base = t.Append(data);
    t.AddPage(PageAt(t, {base, base + 3}));
    t.AddPage(PageAt(t, {base + 5, base + 8}));
    cases.emplace_back(t.Bytes(), "a strip of page 1 in bytes " + std::to_string(base + 5) +
                                      " to " + std::to_string(base + 10) +
                                      " overlaps a strip of an earlier page");
  }
  {
    RawTiff t;
    const uint32_t base = t.Append(data);
    t.AddPage(PageAt(t, {base, base + 3}, {3, 2}));
    cases.emplace_back(t.Bytes(),
                       "page 0 stores 5 bytes in its strips, fewer than its 6 bytes of "
                       "uncompressed rows");
  }
  {
    RawTiff t;
    const uint32_t base = t.Append(data);
    const uint32_t offsets = t.AppendLongs({base, base + 3});
    const uint32_t counts = t.AppendLongs({3, 3});
    for (int p = 0; p < 2; ++p)
      t.AddPage(RawTiff::GreyPage(3, 2, COMPRESSION_NONE, 1, 2, offsets, counts));
    cases.emplace_back(t.Bytes(), "page 1 shares the strip offsets at byte " +
                                      std::to_string(offsets) + " with page 0");
  }
  {
    // The first directory links to one 100 bytes past the file's end.
    RawTiff t;
    const uint32_t base = t.Append(data);
    t.AddPage(PageAt(t, {base, base + 3}));
    std::string b = t.Bytes();
    le(b, b.size() - 4, b.size() + 100);
    cases.emplace_back(b, "the directory of page 1 at byte " + std::to_string(b.size() + 100) +
                              " lies past the file's end of " + std::to_string(b.size()) +
                              " bytes");
  }
  {
    // libtiff refuses a directory without ImageLength that the raw read took.
    RawTiff t;
    const uint32_t base = t.Append(data);
    t.AddPage(PageAt(t, {base, base + 3}));
    t.AddPage(RawTiff::Without(PageAt(t, {base + 6, base + 9}), TIFFTAG_IMAGELENGTH));
    cases.emplace_back(t.Bytes(), "the directory of page 1 cannot be read");
  }
  {
    // Found when the voxels are read: a Deflate strip whose check sum is damaged.
    std::string stream = Zlib(std::string(48, '\x05'));
    stream.back() = static_cast<char>(stream.back() ^ 1);
    RawTiff t;
    const uint32_t at = t.Append(stream);
    t.AddPage(RawTiff::GreyPage(8, 6, COMPRESSION_ADOBE_DEFLATE, 6, 1, at,
                                static_cast<uint32_t>(stream.size())));
    cases.emplace_back(t.Bytes(),
                       "strip 0 of page 0 holds a zlib stream that is damaged or ends short");
  }
  {
    // 46000 x 46000 voxels in 34,000 bytes of LZW.
    RawTiff t;
    const uint32_t at = t.Append(std::string(34000, '\x5a'));
    t.AddPage(RawTiff::GreyPage(46000, 46000, COMPRESSION_LZW, 46000, 1, at, 34000));
    cases.emplace_back(t.Bytes(),
                       "the pages up to page 0 take 2,116,000,000 bytes in memory, more than "
                       "their strips' compression can give, and page 0's 2,116,000,000 bytes of "
                       "rows more than its 34,000 bytes of compression 5 can hold");
  }
  for (const auto& [bytes, found] : cases) {
    SCOPED_TRACE(found);
    ormo_test::WriteBytes(path, bytes);
    std::string message;
    const std::string said = ormo_test::Capture(std::cerr, [&] {
      try {
        Image3d<unsigned char> img(path.c_str());
      } catch (const IOException& e) {
        message = e.GetMessage();
      }
    });
    EXPECT_EQ(message, "TIFF: Unable to read " + path + ".");
    const std::string line = "TIFF: " + path + ": " + found + ".\n";
    ASSERT_GE(said.size(), line.size()) << said;
    EXPECT_EQ(said.substr(said.size() - line.size()), line) << said;
  }
}
