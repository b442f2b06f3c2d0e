#include <tiffio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "file_test_util.h"
#include "image3d.h"
#include "io/sequence_io.h"
#include "io/tiff_io.h"
#include "test_util.h"
#include "tiff_test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::Gray8Page;
using ormo_test::RawPage;
using ormo_test::ReadTiff;
using ormo_test::TempDir;
using ormo_test::WriteRawTiff;

namespace {

using RGB8 = RGB_generic<unsigned char>;
using RGB16 = RGB_generic<unsigned short>;
using VoxelVOI = VOI<T_pair<int, size_t>>;

// ---- our codec, driven as the readers and writers are driven by the library ---------------

template <class T>
void WriteTiff(const std::string& path, const Image3d<T>& img, bool compression) {
  TIFFWriter writer(path.c_str());
  writer.SetDim(img.GetSize());
  writer.SetVoxelType(VoxelTypeCode<T>::value);
  if (img.GetResolution().IsDefined()) writer.SetResolution(img.GetResolution().GetRes());
  writer.SetCompression(compression);
  writer.SetOffset(img.GetOffset());
  writer.SaveImageInfo();
  writer.SaveImageData(img.GetFirstVoxelAddr());
}

// ---- voxel values that show any mix-up of positions ----------------------------------------

template <class T>
T Pattern(size_t i);
template <> unsigned char Pattern(size_t i) { return static_cast<unsigned char>(i * 37 + 11); }
template <> unsigned short Pattern(size_t i) { return static_cast<unsigned short>(i * 7919 + 3); }
template <> bool Pattern(size_t i) { return (i * 2654435761u >> 7) & 1; }
template <> float Pattern(size_t i) {
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(), std::nanf("")};
  return i < 6 ? specials[i] : (static_cast<float>(i) - 50.25f) * 1.5e3f;
}
template <> RGB8 Pattern(size_t i) {
  return RGB8(static_cast<unsigned char>(i), static_cast<unsigned char>(i * 3 + 1),
              static_cast<unsigned char>(255 - i));
}
template <> RGB16 Pattern(size_t i) {
  return RGB16(static_cast<unsigned short>(i * 257), static_cast<unsigned short>(65535 - i * 11),
               static_cast<unsigned short>(i * 4099 + 5));
}

template <class T>
Image3d<T> PatternImage(size_t x, size_t y, size_t z) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, Pattern<T>(i));
  return img;
}

// Bitwise, so NaN and -0 count.
template <class T>
bool SameVoxels(const Image3d<T>& a, const Image3d<T>& b) {
  if (a.GetSize() != b.GetSize()) return false;
  return std::memcmp(static_cast<const void*>(a.GetFirstVoxelAddr()),
                     static_cast<const void*>(b.GetFirstVoxelAddr()),
                     a.GetImageSize() * sizeof(T)) == 0;
}

template <class T>
Image3d<T> Crop(const Image3d<T>& src, const VoxelVOI& voi) {
  Image3d<T> out;
  out.MakeRoom(voi.size);
  for (size_t z = 0; z < voi.size.z; ++z)
    for (size_t y = 0; y < voi.size.y; ++y)
      for (size_t x = 0; x < voi.size.x; ++x)
        out.SetVoxel(x, y, z, src.GetVoxel(x + voi.offset.x, y + voi.offset.y, z + voi.offset.z));
  return out;
}

template <class T>
std::vector<T> Voxels(const Image3d<T>& img) {
  return std::vector<T>(img.begin(), img.end());
}

// Fields of page `page` of a file, as libtiff reads them.
struct Fields {
  TIFF* tif;
  explicit Fields(const std::string& path, tdir_t page = 0) {
    InstallTagExtender();
    tif = TIFFOpen(path.c_str(), "r");
    if (tif && page) TIFFSetDirectory(tif, page);
  }
  ~Fields() {
    if (tif) TIFFClose(tif);
  }
  template <class V>
  bool Get(ttag_t tag, V& v) const {
    return TIFFGetField(tif, tag, &v) != 0;
  }
  int Uint16(ttag_t tag) const {
    uint16_t v = 0;
    return TIFFGetField(tif, tag, &v) ? v : -1;
  }
  float Float(ttag_t tag) const {
    float v = 0;
    return TIFFGetField(tif, tag, &v) ? v : -1;
  }
};

// ---- the other writer: tifffile, run by a python that has it --------------------------------

const std::string& Python() {
  static const std::string found = [] {
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
      const std::string cmd =
          std::string(candidate) + " -c 'import numpy, tifffile' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return found;
}

#define REQUIRE_TIFFFILE()                                                     \
  if (Python().empty()) GTEST_SKIP() << "python3 with numpy and tifffile missing"

std::string RunScript(const std::string& args) {
  const std::string cmd =
      Python() + " " + ORMO_TEST_SCRIPTS_DIR + "/tiff_interop.py " + args + " 2>&1";
  std::string out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << out;
  return out;
}

std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

template <class T>
std::vector<char> Bytes(const Image3d<T>& img) {
  const char* p = reinterpret_cast<const char*>(img.GetFirstVoxelAddr());
  return std::vector<char>(p, p + img.GetImageSize() * sizeof(T));
}

}  // namespace

// =============================================================================================
// Round trips through our writer and reader

template <class T>
class TiffRoundTrip : public ::testing::Test {};
using WritableTypes = ::testing::Types<unsigned char, unsigned short, float, RGB8, RGB16, bool>;
TYPED_TEST_SUITE(TiffRoundTrip, WritableTypes);

TYPED_TEST(TiffRoundTrip, VoxelsSizeResolutionAndOffsetSurvive) {
  using T = TypeParam;
  const struct {
    size_t x, y, z;
  } sizes[] = {{13, 7, 1}, {10, 3, 4}, {17, 9, 3}, {1, 1, 1}, {300, 40, 2}};
  for (const auto& s : sizes) {
    for (bool compression : {false, true}) {
      SCOPED_TRACE(::testing::Message() << s.x << "x" << s.y << "x" << s.z << " compression "
                                        << compression);
      TempDir dir;
      const std::string path = dir.File("a.tif");
      Image3d<T> img = PatternImage<T>(s.x, s.y, s.z);
      img.SetResolution(Resolution(2.0f, 4.0f, 0.5f));
      img.SetOffset(Vector3d<float>(1.5f, 2.25f, 7.0f));
      WriteTiff(path, img, compression);

      ImageFileHeader h;
      const Image3d<T> back = ReadTiff<T>(path, nullptr, &h);
      EXPECT_EQ(h.voxelType, VoxelTypeCode<T>::value);
      EXPECT_TRUE(SameVoxels(img, back));
      const bool volume = s.z > 1;
      ASSERT_TRUE(back.GetResolution().IsDefined());
      EXPECT_EQ(back.GetResolution().GetRes(), Vector3d<float>(2.0f, 4.0f, volume ? 0.5f : 1.0f));
      EXPECT_EQ(back.GetOffset(), Vector3d<float>(1.5f, 2.25f, volume ? 7.0f : 0.0f));

      const int expectedCompression = !compression                 ? COMPRESSION_NONE
                                      : std::is_same_v<T, bool>    ? COMPRESSION_CCITTFAX4
                                                                   : COMPRESSION_LZW;
      for (tdir_t page : {tdir_t(0), tdir_t(s.z - 1)}) {
        Fields f(path, page);
        ASSERT_NE(f.tif, nullptr);
        EXPECT_EQ(f.Uint16(TIFFTAG_COMPRESSION), expectedCompression);
        uint32_t subfile = 99;
        EXPECT_TRUE(f.Get(TIFFTAG_SUBFILETYPE, subfile));
        EXPECT_EQ(subfile, volume ? uint32_t(FILETYPE_PAGE) : 0u);
        uint16_t order = 0, count = 0;
        ASSERT_TRUE(TIFFGetField(f.tif, TIFFTAG_PAGENUMBER, &order, &count));
        EXPECT_EQ(order, page);
        EXPECT_EQ(count, s.z);
        EXPECT_EQ(f.Float(TIFFTAG_XRESOLUTION), 20000.0f);
        EXPECT_EQ(f.Float(TIFFTAG_YRESOLUTION), 40000.0f);
        EXPECT_EQ(f.Uint16(TIFFTAG_RESOLUTIONUNIT), RESUNIT_CENTIMETER);
        EXPECT_EQ(f.Float(65001), volume ? 5000.0f : -1.0f);
        EXPECT_EQ(f.Float(65000), volume ? 7.0f : -1.0f);
        EXPECT_EQ(f.Float(TIFFTAG_XPOSITION), 1.5f);
        const int format = std::is_same_v<T, float> ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
        EXPECT_EQ(f.Uint16(TIFFTAG_SAMPLEFORMAT), format);
        EXPECT_EQ(TIFFLastDirectory(f.tif) != 0, page == s.z - 1) << "no page after the last";
      }
    }
  }
}

TYPED_TEST(TiffRoundTrip, UndefinedResolutionWritesNoResolutionFields) {
  using T = TypeParam;
  TempDir dir;
  const std::string path = dir.File("a.tif");
  const Image3d<T> img = PatternImage<T>(5, 4, 3);
  WriteTiff(path, img, true);
  {
    Fields f(path);
    EXPECT_EQ(f.Float(TIFFTAG_XRESOLUTION), -1.0f);
    EXPECT_EQ(f.Float(65001), -1.0f);
    EXPECT_EQ(f.Uint16(TIFFTAG_RESOLUTIONUNIT), -1);
  }
  const Image3d<T> back = ReadTiff<T>(path);
  EXPECT_FALSE(back.GetResolution().IsDefined());
  EXPECT_TRUE(SameVoxels(img, back));
}

// The VOI read must equal the same crop of a full read, also where compressed strips have to be
// decoded from their start and where a bool row starts inside a byte.
TYPED_TEST(TiffRoundTrip, VoiReadEqualsTheCropOfAFullRead) {
  using T = TypeParam;
  TempDir dir;
  const Image3d<T> img = PatternImage<T>(37, 300, 4);  // several strips per page
  const VoxelVOI vois[] = {VoxelVOI(0, 0, 0, 37, 300, 4), VoxelVOI(3, 150, 1, 20, 100, 2),
                           VoxelVOI(9, 299, 3, 28, 1, 1), VoxelVOI(0, 1, 0, 1, 298, 4),
                           VoxelVOI(36, 0, 2, 1, 300, 1)};
  for (bool compression : {true, false}) {
    const std::string path = dir.File(compression ? "c.tif" : "u.tif");
    WriteTiff(path, img, compression);
    for (const VoxelVOI& voi : vois) {
      SCOPED_TRACE(::testing::Message() << voi << " compression " << compression);
      const Image3d<T> part = ReadTiff<T>(path, &voi);
      EXPECT_TRUE(SameVoxels(part, Crop(img, voi)));
    }
  }
}

TEST(TiffWriter, BoolRowsArePackedMostSignificantBitFirst) {
  TempDir dir;
  const std::string path = dir.File("b.tif");
  Image3d<bool> img;
  img.MakeRoom(10, 2, 1);
  const bool row0[10] = {1, 0, 0, 0, 0, 0, 0, 1, 1, 0};
  const bool row1[10] = {0, 1, 1, 1, 1, 1, 1, 0, 0, 1};
  for (size_t x = 0; x < 10; ++x) {
    img.SetVoxel(x, 0, 0, row0[x]);
    img.SetVoxel(x, 1, 0, row1[x]);
  }
  WriteTiff(path, img, false);
  Fields f(path);
  ASSERT_EQ(TIFFScanlineSize(f.tif), 2);
  unsigned char bytes[2];
  ASSERT_EQ(TIFFReadScanline(f.tif, bytes, 0, 0), 1);
  EXPECT_EQ(bytes[0], 0x81);
  EXPECT_EQ(bytes[1], 0x80);
  ASSERT_EQ(TIFFReadScanline(f.tif, bytes, 1, 0), 1);
  EXPECT_EQ(bytes[0], 0x7E);
  EXPECT_EQ(bytes[1], 0x40);
  EXPECT_EQ(f.Uint16(TIFFTAG_BITSPERSAMPLE), 1);
  EXPECT_EQ(f.Uint16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
}

TEST(TiffWriter, RefusesTypesOutsideItsTableAndLeavesNoFileBehind) {
  const ImgVoxelType refused[] = {IMG_NOTYPE,        IMG_DOUBLE,         IMG_UNUSED4,
                                  IMG_COMPLEX_FLOAT, IMG_COMPLEX_DOUBLE, IMG_VECTOR3D_FLOAT,
                                  IMG_VECTOR3D_DOUBLE};
  for (ImgVoxelType type : refused) {
    TempDir dir;
    const std::string path = dir.File("d.tif");
    {
      TIFFWriter w(path.c_str());
      w.SetDim(4, 4, 1);
      w.SetVoxelType(type);
      ORMO_EXPECT_THROW_MSG(w.SaveImageInfo(), IOException,
                            "TIFF::SaveImageInfo: Incompatible output file type");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << type;
  }
}

TEST(TiffWriter, ComplexDataAndMismatchedDataAreRefused) {
  TempDir dir;
  TIFFWriter w(dir.File("c.tif").c_str());
  const std::complex<float> cf[1] = {};
  const std::complex<double> cd[1] = {};
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(cf), IOException,
                        "ormolib: TIFF format does not support handling complex data");
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(cd), IOException,
                        "ormolib: TIFF format does not support handling complex data");
  // A GRAY16 header with an 8-bit buffer would read two bytes per voxel past its end.
  w.SetDim(4, 4, 1);
  w.SetVoxelType(IMG_GRAY16);
  w.SaveImageInfo();
  const unsigned char small[16] = {};
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(small), IOException,
                        "TIFF::SaveImageData: voxel type does not match the header.");
}

TEST(TiffWriter, EmptyOrOversizedImagesAreRefused) {
  const Vector3d<size_t> sizes[] = {{0, 4, 1}, {4, 0, 1}, {4, 4, 0}, {size_t(1) << 32, 1, 1}};
  for (const auto& s : sizes) {
    TempDir dir;
    TIFFWriter w(dir.File("e.tif").c_str());
    w.SetDim(s);
    w.SetVoxelType(IMG_GRAY8);
    ORMO_EXPECT_THROW_MSG(w.SaveImageInfo(), IOException,
                          "TIFF::SaveImageInfo: image size cannot be stored in a TIFF file.");
  }
}

// libtiff rejects a negative position when the directory is written; the component is left out
// so that the file stays readable.
TEST(TiffWriter, NegativeOffsetComponentsAreLeftOutWithAWarning) {
  TempDir dir;
  const std::string path = dir.File("n.tif");
  Image3d<unsigned char> img = PatternImage<unsigned char>(4, 3, 2);
  img.SetOffset(Vector3d<float>(-1.5f, 2.0f, -3.0f));
  const std::string err = Capture(std::cerr, [&] { WriteTiff(path, img, true); });
  EXPECT_EQ(err, "TIFFWriter: the x offset -1.5 is not written to " + path +
                     ": TIFF cannot store a negative position.\n"
                     "TIFFWriter: the z offset -3 is not written to " + path +
                     ": TIFF cannot store a negative position.\n");
  const Image3d<unsigned char> back = ReadTiff<unsigned char>(path);
  EXPECT_TRUE(SameVoxels(img, back));
  EXPECT_EQ(back.GetOffset(), Vector3d<float>(0, 2.0f, 0));
}

TEST(TiffWriter, CreateFailureAndFailedWritesRaiseIOException) {
  ORMO_EXPECT_THROW_MSG(TIFFWriter("/nonexistent-dir/x.tif"), IOException,
                        "TIFF: Unable to create /nonexistent-dir/x.tif.");

  // libtiff refuses a negative or NaN resolution field; the refusal is not lost.
  for (float bad : {-2.0f, std::nanf("")}) {
    TempDir dir;
    const std::string path = dir.File("r.tif");
    Image3d<unsigned char> img = PatternImage<unsigned char>(4, 4, 1);
    img.SetResolution(Resolution(bad, 1.0f, 1.0f));
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { WriteTiff(path, img, false); }), IOException,
                          "TIFF: Unable to write " + path + ".");
  }

  // A file-size limit stands in for a full disk: the writes beyond it fail.
  TempDir dir;
  const std::string path = dir.File("full.tif");
  const Image3d<unsigned short> img = PatternImage<unsigned short>(256, 256, 4);
  ormo_test::WithFileSizeLimit(64 * 1024, [&] {
    ORMO_EXPECT_THROW_MSG(WriteTiff(path, img, false), IOException,
                          "TIFF: Unable to write " + path + ".");
  });
}

// Regression: a failed save truncated the old file before failing.
TEST(TiffWriter, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  const size_t descriptors = ormo_test::OpenFileCount();
  TempDir dir;
  const std::string path = dir.File("full.tif");
  WriteTiff(path, PatternImage<unsigned char>(5, 4, 2), true);
  const std::string old = ormo_test::ReadBytes(path);
  const Image3d<unsigned short> big = ormo_test::Noise<unsigned short>(256, 256, 4, 7);
  for (bool compression : {false, true}) {
    SCOPED_TRACE(compression);
    ormo_test::WithFileSizeLimit(64 * 1024, [&] {
      ORMO_EXPECT_THROW_MSG(WriteTiff(path, big, compression), IOException,
                            "TIFF: Unable to write " + path + ".");
    });
    EXPECT_EQ(ormo_test::ReadBytes(path), old);
    EXPECT_EQ(ormo_test::FilesIn(dir.path()), std::vector<std::string>{"full.tif"});
  }
  // A refused voxel type and a writer dropped before its data leave the old file too.
  {
    TIFFWriter w(path.c_str());
    w.SetDim(4, 4, 1);
    w.SetVoxelType(IMG_DOUBLE);
    ORMO_EXPECT_THROW_MSG(w.SaveImageInfo(), IOException,
                          "TIFF::SaveImageInfo: Incompatible output file type");
  }
  {
    TIFFWriter w(path.c_str());
    w.SetDim(4, 4, 1);
    w.SetVoxelType(IMG_GRAY8);
    w.SaveImageInfo();
  }
  EXPECT_EQ(ormo_test::ReadBytes(path), old);
  EXPECT_EQ(ormo_test::FilesIn(dir.path()), std::vector<std::string>{"full.tif"});
  EXPECT_EQ(ormo_test::OpenFileCount(), descriptors);
}

TEST(TiffWriter, SaveOverAnOldFileWritesTheBytesOfAFreshOne) {
  TempDir dir;
  const std::string fresh = dir.File("fresh.tif"), over = dir.File("over.tif");
  const std::string linked = dir.File("linked.tif"), link = dir.File("link.tif");
  const Image3d<unsigned short> img = PatternImage<unsigned short>(7, 5, 3);
  WriteTiff(fresh, img, true);
  for (const std::string& path : {over, linked}) WriteTiff(path, PatternImage<float>(9, 9, 1), false);
  ASSERT_EQ(symlink(linked.c_str(), link.c_str()), 0);
  WriteTiff(over, img, true);
  WriteTiff(link, img, true);
  const std::string bytes = ormo_test::ReadBytes(fresh);
  EXPECT_EQ(ormo_test::ReadBytes(over), bytes);
  // Through a link the file it names is replaced; the link stays a link.
  EXPECT_EQ(ormo_test::ReadBytes(linked), bytes);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ormo_test::FilesIn(dir.path()),
            (std::vector<std::string>{"fresh.tif", "link.tif", "linked.tif", "over.tif"}));
}

// Saving over a file keeps its permissions, and a name near the file system's limit of 255
// bytes still leaves room for the temporary.
TEST(TiffWriter, SaveOverAnOldFileKeepsItsPermissionsAndAnyNameSaves) {
  TempDir dir;
  const Image3d<unsigned short> img = PatternImage<unsigned short>(7, 5, 3);
  for (mode_t mode : {0600, 0640, 0755}) {
    const std::string path = dir.File("private.tif");
    WriteTiff(path, PatternImage<float>(9, 9, 1), false);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    WriteTiff(path, img, true);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(ReadTiff<unsigned short>(path).GetVoxelData().size(), img.GetImageSize());
  }
  const std::string longName(251, 'n');
  WriteTiff(dir.File(longName + ".tif"), img, true);
  EXPECT_EQ(ormo_test::FilesIn(dir.path()),
            (std::vector<std::string>{longName + ".tif", "private.tif"}));
}

// =============================================================================================
// Reading files written by libtiff with chosen fields

TEST(TiffReader, OrientationsOneToFourAreUndoneAndFiveToEightRefused) {
  // Stored rows (1 2 3) and (4 5 6).
  const struct {
    int orientation;
    std::vector<unsigned char> expected;
  } cases[] = {{-1, {1, 2, 3, 4, 5, 6}},
               {ORIENTATION_TOPLEFT, {1, 2, 3, 4, 5, 6}},
               {ORIENTATION_TOPRIGHT, {3, 2, 1, 6, 5, 4}},
               {ORIENTATION_BOTRIGHT, {6, 5, 4, 3, 2, 1}},
               {ORIENTATION_BOTLEFT, {4, 5, 6, 1, 2, 3}}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("o.tif");
    RawPage p = Gray8Page();
    p.orientation = c.orientation;
    WriteRawTiff(path, {p, p});
    const Image3d<unsigned char> img = ReadTiff<unsigned char>(path);
    std::vector<unsigned char> both = c.expected;
    both.insert(both.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(Voxels(img), both) << "orientation " << c.orientation;
  }
  for (int orientation = 5; orientation <= 8; ++orientation) {
    TempDir dir;
    const std::string path = dir.File("o.tif");
    RawPage p = Gray8Page();
    p.orientation = orientation;
    WriteRawTiff(path, {p});
    TIFFReader r(path.c_str(), nullptr);
    ORMO_EXPECT_THROW_MSG(
        Capture(std::cerr, [&] { r.LoadImageInfo(); }), IOException,
        "TIFFReader: unsupported orientation of image,size.y and size.x are exchanged.");
  }
}

// Strips are decoded whole (straight into the image where they lie inside the VOI), or row by
// row when large and only partly needed: every layout delivers the voxels of the file.
TEST(TiffReader, VoiReadsDeliverTheFileVoxelsForEveryStripLayout) {
  const struct {
    uint32_t w, h, rowsPerStrip;
    uint16_t compression, predictor = PREDICTOR_NONE;
  } layouts[] = {{7, 10, 3, COMPRESSION_NONE}, {7, 10, 3, COMPRESSION_LZW},
                 {9, 5, 1, COMPRESSION_ADOBE_DEFLATE}, {6, 8, 8, COMPRESSION_PACKBITS},
                 // One strip above the 8 MiB that are decoded whole.
                 {4096, 2100, 2100, COMPRESSION_NONE}, {4096, 2100, 2100, COMPRESSION_LZW},
                 {4096, 2100, 2100, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL}};
  const VoxelVOI vois[] = {VoxelVOI(0, 0, 0, 0, 0, 0), VoxelVOI(0, 1, 1, 0, 0, 1),
                           VoxelVOI(1, 2, 0, 3, 2, 2), VoxelVOI(0, 4, 1, 1, 1, 1)};
  for (const auto& l : layouts) {
    SCOPED_TRACE(testing::Message() << l.w << "x" << l.h << " rows " << l.rowsPerStrip
                                    << " compression " << l.compression << " predictor "
                                    << l.predictor);
    TempDir dir;
    const std::string path = dir.File("s.tif");
    auto value = [&](uint32_t x, uint32_t y, uint32_t z) {
      return static_cast<unsigned short>(x * 31 + y * 1009 + z * 7919);
    };
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    std::vector<unsigned short> row(l.w);
    for (uint32_t z = 0; z < 2; ++z) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.w);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.h);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
      if (l.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
      for (uint32_t y = 0; y < l.h; ++y) {
        for (uint32_t x = 0; x < l.w; ++x) row[x] = value(x, y, z);
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
      }
      ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    for (VoxelVOI voi : vois) {
      // Sizes 0 stand for "to the end"; a large page takes a VOI in its middle rows.
      const bool large = l.h > 100;
      voi.offset.y += large ? 1000 : 0;
      voi.size.x = voi.size.x ? voi.size.x : l.w - voi.offset.x;
      voi.size.y = voi.size.y ? voi.size.y : (large ? 37 : l.h - voi.offset.y);
      voi.size.z = voi.size.z ? voi.size.z : 2 - voi.offset.z;
      SCOPED_TRACE(testing::Message() << "VOI " << voi.offset << voi.size);
      const Image3d<unsigned short> img = ReadTiff<unsigned short>(path, &voi);
      ASSERT_EQ(img.GetSize(), voi.size);
      size_t wrong = 0;
      for (size_t z = 0; z < voi.size.z; ++z)
        for (size_t y = 0; y < voi.size.y; ++y)
          for (size_t x = 0; x < voi.size.x; ++x)
            wrong += img.GetVoxel(x, y, z) !=
                     value(static_cast<uint32_t>(x + voi.offset.x),
                           static_cast<uint32_t>(y + voi.offset.y),
                           static_cast<uint32_t>(z + voi.offset.z));
      EXPECT_EQ(wrong, 0u);
    }
  }
}

// One stored layout of the strip-wise reader: the voxel type it reads as and the fields that
// give it.
struct StoredLayout {
  const char* name;
  uint16_t bits, samples, photometric, format;
};

// The voxel (x, y) of a stored row-major page of width w, as the reader delivers it.
template <class T>
T StoredVoxel(const std::vector<unsigned char>& page, size_t w, size_t x, size_t y,
              const StoredLayout& l, const std::vector<uint16_t>& map) {
  if constexpr (std::is_same_v<T, bool>) {
    const size_t rowBytes = (w + 7) / 8;
    return (page[y * rowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
  } else if constexpr (std::is_same_v<T, RGB16>) {
    if (l.photometric == PHOTOMETRIC_PALETTE) {
      const unsigned char i = page[y * w + x];
      return RGB16(map[i], map[256 + i], map[512 + i]);
    }
  }
  T v;
  std::memcpy(static_cast<void*>(&v), page.data() + (y * w + x) * sizeof(T), sizeof(T));
  return v;
}

// The compressions and predictors a layout is stored with: raw, and LZW and Deflate without a
// predictor and with each that libtiff takes for its samples.
std::vector<std::pair<uint16_t, uint16_t>> Codings(const StoredLayout& l) {
  std::vector<std::pair<uint16_t, uint16_t>> codings = {{COMPRESSION_NONE, PREDICTOR_NONE}};
  for (uint16_t compression : {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
    codings.emplace_back(compression, PREDICTOR_NONE);
    if (l.bits % 8 == 0) codings.emplace_back(compression, PREDICTOR_HORIZONTAL);
    if (l.format == SAMPLEFORMAT_IEEEFP) codings.emplace_back(compression, PREDICTOR_FLOATINGPOINT);
  }
  return codings;
}

// The strip-wise reader against the stored voxels of random stacks, for every sample layout
// (bit unpacking, palettes, byte-swapped files included), unequal sides, single pages and
// one-voxel axes, strips of one row, several rows and the whole page, raw and compressed (with
// each predictor libtiff writes for the samples), upright and mirrored pages, whole reads and
// random VOIs.
template <class T>
void ExpectStripReadsGiveTheStoredVoxels(const StoredLayout& l) {
  SCOPED_TRACE(l.name);
  const Vector3d<size_t> sizes[] = {{5, 7, 3}, {1, 9, 2}, {9, 1, 2}, {6, 4, 1}, {1, 1, 1}, {17, 6, 2}};
  std::mt19937 random(17);
  int index = 0;
  for (const Vector3d<size_t>& s : sizes)
    for (uint32_t rowsPerStrip : {1u, 3u, 1000u})
      for (const auto& [compression, predictor] : Codings(l)) {
        ++index;
        const bool mirrored = index % 3 == 0, bigEndian = index % 2 == 0;
        SCOPED_TRACE(testing::Message() << s << " rows " << rowsPerStrip << " compression "
                                        << compression << " predictor " << predictor
                                        << (mirrored ? " mirrored" : "")
                                        << (bigEndian ? " big-endian" : ""));
        TempDir dir;
        const std::string path = dir.File("r.tif");
        const size_t rowBytes = (s.x * l.bits * l.samples + 7) / 8;
        std::vector<uint16_t> map(768);
        for (uint16_t& m : map) m = static_cast<uint16_t>(random());
        std::vector<std::vector<unsigned char>> pages(s.z);
        TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
        ASSERT_NE(tif, nullptr);
        for (size_t z = 0; z < s.z; ++z) {
          TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(s.x));
          TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(s.y));
          TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
          TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
          TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
          TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.format);
          TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
          TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
          if (predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
          TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
          TIFFSetField(tif, TIFFTAG_ORIENTATION, mirrored ? ORIENTATION_BOTRIGHT : ORIENTATION_TOPLEFT);
          if (l.photometric == PHOTOMETRIC_PALETTE)
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
          pages[z].resize(rowBytes * s.y);
          for (unsigned char& b : pages[z]) b = static_cast<unsigned char>(random());
          if (l.format == SAMPLEFORMAT_IEEEFP)  // finite floats only: compared with !=
            for (size_t i = 3; i < pages[z].size(); i += 4) pages[z][i] &= 0x3f;
          for (size_t y = 0; y < s.y; ++y) {
            // libtiff swaps the bytes of the row it writes to a big-endian file, even before
            // the floating-point predictor, which takes the samples in the host's order (as its
            // reader gives them back): such rows go in swapped.
            std::vector<unsigned char> row(pages[z].begin() + y * rowBytes,
                                           pages[z].begin() + (y + 1) * rowBytes);
            if (bigEndian && predictor == PREDICTOR_FLOATINGPOINT)
              TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(row.data()),
                                  static_cast<tmsize_t>(rowBytes / 4));
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0), 1);
          }
          ASSERT_TRUE(TIFFWriteDirectory(tif));
        }
        TIFFClose(tif);
        std::vector<VoxelVOI> vois = {VoxelVOI(0, 0, 0, s.x, s.y, s.z)};
        for (int k = 0; k < 3; ++k) {
          VoxelVOI v;
          v.offset = Vector3d<int>(random() % s.x, random() % s.y, random() % s.z);
          v.size = Vector3d<size_t>(1 + random() % (s.x - v.offset.x), 1 + random() % (s.y - v.offset.y),
                                    1 + random() % (s.z - v.offset.z));
          vois.push_back(v);
        }
        for (const VoxelVOI& voi : vois) {
          SCOPED_TRACE(testing::Message() << "VOI " << voi.offset << voi.size);
          const Image3d<T> img = ReadTiff<T>(path, &voi);
          ASSERT_EQ(img.GetSize(), voi.size);
          size_t wrong = 0;
          for (size_t z = 0; z < voi.size.z; ++z)
            for (size_t y = 0; y < voi.size.y; ++y)
              for (size_t x = 0; x < voi.size.x; ++x) {
                const size_t px = x + voi.offset.x, py = y + voi.offset.y;
                const T expected = StoredVoxel<T>(pages[z + voi.offset.z], s.x,
                                                  mirrored ? s.x - 1 - px : px,
                                                  mirrored ? s.y - 1 - py : py, l, map);
                wrong += !(img.GetVoxel(x, y, z) == expected);
              }
          EXPECT_EQ(wrong, 0u);
        }
      }
}

TEST(TiffReader, StripReadsGiveTheStoredVoxelsOfEveryLayout) {
  const uint16_t grey = PHOTOMETRIC_MINISBLACK, rgb = PHOTOMETRIC_RGB, uint = SAMPLEFORMAT_UINT;
  ExpectStripReadsGiveTheStoredVoxels<bool>({"1-bit", 1, 1, grey, uint});
  ExpectStripReadsGiveTheStoredVoxels<unsigned char>({"8-bit", 8, 1, grey, uint});
  ExpectStripReadsGiveTheStoredVoxels<unsigned short>({"16-bit", 16, 1, grey, uint});
  ExpectStripReadsGiveTheStoredVoxels<float>({"float", 32, 1, grey, SAMPLEFORMAT_IEEEFP});
  ExpectStripReadsGiveTheStoredVoxels<RGB8>({"RGB", 8, 3, rgb, uint});
  ExpectStripReadsGiveTheStoredVoxels<RGB16>({"RGB 16-bit", 16, 3, rgb, uint});
  ExpectStripReadsGiveTheStoredVoxels<RGB16>({"palette", 8, 1, PHOTOMETRIC_PALETTE, uint});
}

// Regression: on a page stored mirrored the VOI was taken from the stored rows and columns, so
// it did not hold the voxels of the whole read's crop.
TEST(TiffReader, VoiOfAMirroredPageIsTheCropOfTheWholeRead) {
  for (int orientation : {ORIENTATION_TOPLEFT, ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT,
                          ORIENTATION_BOTLEFT}) {
    SCOPED_TRACE(orientation);
    TempDir dir;
    const std::string path = dir.File("o.tif");
    RawPage p = Gray8Page();
    p.width = 5, p.height = 4, p.orientation = orientation;
    p.bytes.resize(20);
    for (size_t i = 0; i < 20; ++i) p.bytes[i] = static_cast<unsigned char>(i + 1);
    WriteRawTiff(path, {p, p});
    const Image3d<unsigned char> whole = ReadTiff<unsigned char>(path);
    const VoxelVOI voi(Vector3d<int>(1, 2, 1), Vector3d<size_t>(3, 2, 1));
    const Image3d<unsigned char> part = ReadTiff<unsigned char>(path, &voi);
    EXPECT_EQ(Voxels(part), Voxels(Image3d<unsigned char>(whole, &voi)));
  }
}

TEST(TiffReader, MinIsWhiteIsInvertedAndPaletteExpandsToRgb16) {
  TempDir dir;
  {
    const std::string path = dir.File("w.tif");
    RawPage p = Gray8Page();
    p.photometric = PHOTOMETRIC_MINISWHITE;
    WriteRawTiff(path, {p});
    EXPECT_EQ(Voxels(ReadTiff<unsigned char>(path)),
              (std::vector<unsigned char>{254, 253, 252, 251, 250, 249}));
  }
  {
    const std::string path = dir.File("wb.tif");
    RawPage p;
    p.width = 10;
    p.height = 1;
    p.bps = 1;
    p.photometric = PHOTOMETRIC_MINISWHITE;
    p.bytes = {0x81, 0x40};
    WriteRawTiff(path, {p});
    EXPECT_EQ(Voxels(ReadTiff<bool>(path)),
              (std::vector<bool>{0, 1, 1, 1, 1, 1, 1, 0, 1, 0}));
  }
  {
    const std::string path = dir.File("p.tif");
    RawPage p = Gray8Page();
    p.bytes = {0, 255, 7, 7, 128, 1};
    p.photometric = PHOTOMETRIC_PALETTE;
    p.colormap.resize(3 * 256);
    for (int i = 0; i < 256; ++i) {
      p.colormap[i] = static_cast<uint16_t>(i * 257);
      p.colormap[256 + i] = static_cast<uint16_t>(65535 - i);
      p.colormap[512 + i] = static_cast<uint16_t>(i * 13);
    }
    WriteRawTiff(path, {p});
    ImageFileHeader h;
    const Image3d<RGB16> img = ReadTiff<RGB16>(path, nullptr, &h);
    EXPECT_EQ(h.voxelType, IMG_RGB16);
    EXPECT_EQ(h.bitsPerPixel, 8);
    std::vector<RGB16> expected;
    for (int i : {0, 255, 7, 7, 128, 1})
      expected.push_back(RGB16(i * 257, 65535 - i, i * 13));
    EXPECT_EQ(Voxels(img), expected);
    const VoxelVOI voi(1, 1, 0, 2, 1, 1);
    EXPECT_EQ(Voxels(ReadTiff<RGB16>(path, &voi)),
              (std::vector<RGB16>{expected[4], expected[5]}));
  }
}

// The resolution fields alone; what other tools' descriptions add is in test_tiff_description.
TEST(TiffReader, ResolutionRules) {
  const ormo_test::ResolutionCase cases[] = {
      {"inch", 1, RESUNIT_INCH, 25400, 50800, 0, "", true, {1, 2, 1}},
      {"centimetre", 1, RESUNIT_CENTIMETER, 10000, 5000, 0, "", true, {1, 0.5f, 1}},
      {"no unit", 1, -1, 2, 3, 0, "", true, {2, 3, 1}},
      {"unit none", 1, RESUNIT_NONE, 2, 3, 0, "", true, {2, 3, 1}},
      {"stack with z", 3, RESUNIT_CENTIMETER, 20000, 20000, 5000, "", true, {2, 2, 0.5f}},
      {"stack, inch", 2, RESUNIT_INCH, 25400, 25400, 12700, "", true, {1, 1, 0.5f}},
      {"stack without z", 3, RESUNIT_CENTIMETER, 20000, 20000, 0, "", false, {}},
      {"no y", 1, RESUNIT_CENTIMETER, 20000, 0, 0, "", false, {}},
      {"none", 1, -1, 0, 0, 0, "", false, {}},
  };
  for (const auto& c : cases) ormo_test::ExpectResolution(c);
}

TEST(TiffReader, MissingPhotometricAndPageNumberHaveDefaults) {
  TempDir dir;
  const std::string path = dir.File("m.tif");
  RawPage p = Gray8Page();
  p.photometric = -1;
  WriteRawTiff(path, {p, p});
  TIFFReader r(path.c_str(), nullptr);
  const std::string log = Capture(std::cerr, [&] { r.LoadImageInfo(); });
  EXPECT_EQ(r.GetVoxelType(), IMG_GRAY8);
  EXPECT_FALSE(r.header.reverseColors);
  EXPECT_NE(log.find("2D slice order: 0/0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2D slice order: 1/0\n"), std::string::npos) << log;
}

TEST(TiffReader, DiagnosticLinesDescribeEveryPage) {
  TempDir dir;
  const std::string path = dir.File("d.tif");
  Image3d<unsigned char> img = PatternImage<unsigned char>(3, 2, 2);
  img.SetResolution(Resolution(2.0f, 2.0f, 0.5f));
  WriteTiff(path, img, false);
  TIFFReader r(path.c_str(), nullptr);
  EXPECT_EQ(Capture(std::cerr, [&] { r.LoadImageInfo(); }),
            "3D info: \nz-res: 5000\n---------\n"
            "2D slice order: 0/2\n2D slice size: (3,2,1)\nx-res: 20000\ny-res: 20000\n"
            "units: 3\norientation: 1\nbps: 8\nphotometric: 1\nplanar: 1\nspp: 1\n"
            "sample format: 1\n"
            "-----------------\n2D slice order: 1/2\n2D slice size: 3 x 2\norientation: 1\n"
            "bps: 8\nphotometric: 1\nplanar: 1\nspp: 1\n");
}

TEST(TiffReader, RefusesWhatItCannotReadFaithfully) {
  auto page = [](auto change) {
    RawPage p = Gray8Page();
    change(p);
    return p;
  };
  const struct {
    const char* name;
    std::vector<RawPage> pages;
    const char* message;
  } cases[] = {
      {"separate planes",
       {page([](RawPage& p) {
         p.spp = 3;
         p.photometric = PHOTOMETRIC_RGB;
         p.planar = PLANARCONFIG_SEPARATE;
         p.bytes.assign(6, 0);
       })},
       "TIFF: unsupported organization of colors."},
      {"CMYK",
       {page([](RawPage& p) {
         p.spp = 4;
         p.photometric = PHOTOMETRIC_SEPARATED;
         p.bytes.assign(24, 0);
       })},
       "ORMO::TIFFReader: transparent images not supported."},
      {"RGBA",
       {page([](RawPage& p) {
         p.spp = 4;
         p.photometric = PHOTOMETRIC_RGB;
         p.extraSamples = 1;
         p.bytes.assign(24, 0);
       })},
       "ORMO::TIFFReader: transparent images not supported."},
      {"grey and alpha",
       {page([](RawPage& p) {
         p.spp = 2;
         p.extraSamples = 1;
         p.bytes.assign(12, 0);
       })},
       "ORMO::TIFFReader: transparent images not supported."},
      // libtiff itself declares the sample beyond the grey one an extra sample.
      {"two samples",
       {page([](RawPage& p) {
         p.spp = 2;
         p.bytes.assign(12, 0);
       })},
       "ORMO::TIFFReader: transparent images not supported."},
      {"signed 8 bits", {page([](RawPage& p) { p.sampleFormat = SAMPLEFORMAT_INT; })},
       "ORMO::TIFFReader: unsupported sample format."},
      // The samples' format is what keeps the file from being read, not their planes.
      {"signed 16 bits in planes",
       {page([](RawPage& p) {
         p.bps = 16;
         p.spp = 3;
         p.photometric = PHOTOMETRIC_RGB;
         p.planar = PLANARCONFIG_SEPARATE;
         p.sampleFormat = SAMPLEFORMAT_INT;
         p.bytes.assign(36, 0);
       })},
       "ORMO::TIFFReader: unsupported sample format."},
      {"8-bit float", {page([](RawPage& p) { p.sampleFormat = SAMPLEFORMAT_IEEEFP; })},
       "ORMO::TIFFReader: unsupported sample format."},
      {"32-bit unsigned",
       {page([](RawPage& p) {
         p.bps = 32;
         p.bytes.assign(24, 0);
       })},
       "ORMO::TIFFReader: unsupported sample format."},
      {"16-bit float",
       {page([](RawPage& p) {
         p.bps = 16;
         p.sampleFormat = SAMPLEFORMAT_IEEEFP;
         p.bytes.assign(12, 0);
       })},
       "ORMO::TIFFReader: unsupported sample format."},
      {"4-bit grey",
       {page([](RawPage& p) {
         p.bps = 4;
         p.bytes.assign(4, 0);
       })},
       "ORMO::TIFFReader: unsupported color type."},
      {"4-bit palette",
       {page([](RawPage& p) {
         p.bps = 4;
         p.photometric = PHOTOMETRIC_PALETTE;
         p.colormap.assign(3 * 16, 0);
         p.bytes.assign(4, 0);
       })},
       "ORMO::TIFFReader: unsupported palette depth."},
      {"tiled",
       {page([](RawPage& p) {
         p.width = 32;
         p.height = 32;
         p.tiled = true;
       })},
       "ORMO::TIFFReader: tiled images not supported."},
      {"second page wider",
       {Gray8Page(), page([](RawPage& p) {
          p.width = 2;
          p.bytes.assign(4, 0);
        })},
       "TIFF: 3D image doesn't have same header information in each page."},
      {"second page 16 bits",
       {Gray8Page(), page([](RawPage& p) {
          p.bps = 16;
          p.bytes.assign(12, 0);
        })},
       "TIFF: 3D image doesn't have same header information in each page."},
      {"second page mirrored",
       {Gray8Page(), page([](RawPage& p) { p.orientation = ORIENTATION_TOPRIGHT; })},
       "TIFF: 3D image doesn't have same header information in each page."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("x.tif");
    Capture(std::cerr, [&] { WriteRawTiff(path, c.pages); });
    TIFFReader r(path.c_str(), nullptr);
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { r.LoadImageInfo(); }), IOException, c.message);
    unsigned char buffer[32 * 32 * 8] = {};
    EXPECT_THROW(r.LoadImageData(buffer), IOException) << "nothing is read after a refusal";
  }
}

// Only a sample format other than unsigned or float is refused before the layout; float of
// other than 32 bits and unsigned of 32 are refused after it, so the layout's message wins.
TEST(TiffReader, LayoutRefusalsComeBeforeTheDepthOfTheSampleFormat) {
  const char* const kFormat = "ORMO::TIFFReader: unsupported sample format.";
  const char* const kTiled = "ORMO::TIFFReader: tiled images not supported.";
  const char* const kPlanes = "TIFF: unsupported organization of colors.";
  const char* const kOrientation =
      "TIFFReader: unsupported orientation of image,size.y and size.x are exchanged.";
  const char* const kPhotometric = "ORMO::TIFFReader: transparent images not supported.";
  const struct {
    int bps, sampleFormat, orientation, planar;
    bool tiled;
    int photometric;
    const char* message;
  } cases[] = {
      {16, SAMPLEFORMAT_IEEEFP, ORIENTATION_RIGHTTOP, -1, false, -1, kOrientation},
      {16, SAMPLEFORMAT_IEEEFP, -1, PLANARCONFIG_SEPARATE, false, -1, kPlanes},
      {16, SAMPLEFORMAT_IEEEFP, -1, -1, true, -1, kTiled},
      {16, SAMPLEFORMAT_IEEEFP, -1, -1, false, PHOTOMETRIC_SEPARATED, kPhotometric},
      {16, SAMPLEFORMAT_IEEEFP, -1, -1, false, -1, kFormat},
      {8, SAMPLEFORMAT_IEEEFP, ORIENTATION_RIGHTTOP, -1, false, -1, kOrientation},
      {8, SAMPLEFORMAT_IEEEFP, -1, PLANARCONFIG_SEPARATE, false, -1, kPlanes},
      {32, SAMPLEFORMAT_UINT, ORIENTATION_RIGHTTOP, -1, false, -1, kOrientation},
      {32, SAMPLEFORMAT_UINT, -1, -1, true, -1, kTiled},
      {32, SAMPLEFORMAT_UINT, -1, -1, false, PHOTOMETRIC_SEPARATED, kPhotometric},
      {32, SAMPLEFORMAT_UINT, -1, -1, false, -1, kFormat},
      // Signed and untyped samples still win over every layout refusal.
      {16, SAMPLEFORMAT_INT, ORIENTATION_RIGHTTOP, -1, false, -1, kFormat},
      {16, SAMPLEFORMAT_INT, -1, PLANARCONFIG_SEPARATE, false, -1, kFormat},
      {32, SAMPLEFORMAT_INT, -1, -1, true, -1, kFormat},
      {8, SAMPLEFORMAT_VOID, -1, -1, false, PHOTOMETRIC_SEPARATED, kFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bps << " bits, format " << c.sampleFormat
                                      << ", orientation " << c.orientation << ", planar "
                                      << c.planar << ", tiled " << c.tiled << ", photometric "
                                      << c.photometric);
    RawPage p = Gray8Page();
    p.bps = c.bps;
    p.sampleFormat = c.sampleFormat;
    p.orientation = c.orientation;
    p.planar = c.planar;
    if (c.photometric >= 0) p.photometric = c.photometric;
    p.bytes.assign(6 * c.bps / 8, 1);
    if (c.tiled) {
      p.width = 32;
      p.height = 32;
      p.tiled = true;
    }
    TempDir dir;
    const std::string path = dir.File("s.tif");
    Capture(std::cerr, [&] { WriteRawTiff(path, {p}); });
    TIFFReader r(path.c_str(), nullptr);
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { r.LoadImageInfo(); }), IOException, c.message);
  }
}

TEST(TiffReader, PagesThatOmitDefaultedFieldsLikeTheFirstAreAccepted) {
  TempDir dir;
  const std::string path = dir.File("o.tif");
  RawPage p = Gray8Page();
  p.planar = -1;
  p.orientation = -1;
  RawPage q = p;
  q.orientation = ORIENTATION_TOPLEFT;  // the default, written out
  WriteRawTiff(path, {p, q, p});
  EXPECT_EQ(ReadTiff<unsigned char>(path).GetSize(), Vector3d<size_t>(3, 2, 3));
}

TEST(TiffReader, FillOrderTwoFailsOnlyWhenTheVoxelsAreRead) {
  TempDir dir;
  const std::string path = dir.File("f.tif");
  RawPage p = Gray8Page();
  p.fillOrder = FILLORDER_LSB2MSB;
  WriteRawTiff(path, {p});
  TIFFReader r(path.c_str(), nullptr);
  Capture(std::cerr, [&] { r.LoadImageInfo(); });
  EXPECT_EQ(r.GetVoxelType(), IMG_GRAY8);
  unsigned char buffer[6] = {9, 9, 9, 9, 9, 9};
  ORMO_EXPECT_THROW_MSG(r.LoadImageData(buffer), IOException,
                        "ORMO::TIFFReader: unsupported bits order.");
  EXPECT_EQ(buffer[0], 9);
}

TEST(TiffReader, DataCallsThatDoNotFitTheFileAreRefusedBeforeAnyRow) {
  TempDir dir;
  const std::string path = dir.File("g.tif");
  WriteRawTiff(path, {Gray8Page()});
  {
    TIFFReader r(path.c_str(), nullptr);
    unsigned short before[6] = {7, 7, 7, 7, 7, 7};
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(before), IOException,
                          "TIFFReader::LoadImageData: voxel type does not match the file.");
    Capture(std::cerr, [&] { r.LoadImageInfo(); });
    unsigned short wide[6] = {7, 7, 7, 7, 7, 7};
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(wide), IOException,
                          "TIFFReader::LoadImageData: voxel type does not match the file.");
    EXPECT_EQ(wide[0], 7);
    bool bits[6] = {};
    EXPECT_THROW(r.LoadImageData(bits), IOException);
    float f[6] = {};
    EXPECT_THROW(r.LoadImageData(f), IOException);
    RGB16 palette[6];
    EXPECT_THROW(r.LoadImageData(palette), IOException);
    std::complex<float> cf[1];
    std::complex<double> cd[1];
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(cf), IOException,
                          "ormolib: TIFF format does not support handling complex data");
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(cd), IOException,
                          "ormolib: TIFF format does not support handling complex data");
  }
  const VoxelVOI outside[] = {VoxelVOI(-1, 0, 0, 2, 2, 1), VoxelVOI(2, 0, 0, 2, 2, 1),
                              VoxelVOI(0, 0, 1, 3, 2, 1), VoxelVOI(1, 1, 0, 0, 0, 0)};
  for (const VoxelVOI& voi : outside) {
    TIFFReader r(path.c_str(), &voi);
    Capture(std::cerr, [&] { r.LoadImageInfo(); });
    unsigned char buffer[64] = {};
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(buffer), IOException,
                          "TIFFReader::LoadImageData: VOI does not lie inside the image.");
  }
}

TEST(TiffReader, UnreadableFilesRaiseIOException) {
  TempDir dir;
  ORMO_EXPECT_THROW_MSG(TIFFReader(dir.File("missing.tif").c_str(), nullptr), IOException,
                        "TIFF: Unable to open " + dir.File("missing.tif") + ".");
  // Files that are no TIFF at all say so; a TIFF header on a damaged file does not.
  const struct {
    const char* name;
    std::string bytes;
    bool tiff;
  } files[] = {{"text.tif", "not a TIFF file at all", false},
               {"empty.tif", "", false},
               {"short.tif", "II", false},
               {"jpeg.tif", "\xff\xd8\xff\xe0", false},
               {"little.tif", std::string("II*\0\xff\xff\xff\xff", 8), true},
               {"big.tif", std::string("MM\0*\x7f\xff\xff\xff", 8), true},
               {"bigtiff.tif", std::string("II+\0\x08\0\0\0", 8), true}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.File(f.name);
    std::ofstream(path, std::ios::binary) << f.bytes;
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { TIFFReader r(path.c_str(), nullptr); }),
                          IOException,
                          f.tiff ? "TIFF: Unable to open " + path + "."
                                 : "TIFF: " + path + " is not a TIFF file.");
  }

  // libtiff puts each directory after its page, so a cut through the third page loses it.
  const std::string cut = dir.File("cut.tif");
  WriteTiff(cut, PatternImage<unsigned char>(64, 64, 4), false);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 5 / 8);
  TIFFReader r(cut.c_str(), nullptr);
  ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { r.LoadImageInfo(); }), IOException,
                        "TIFF: Unable to read " + cut + ".");
}

// More pages than the 16-bit fields can count: counted in full, read in full.
TEST(TiffReader, StacksBeyond65535PagesNeitherWrapNorHang) {
  TempDir dir;
  const std::string path = dir.File("long.tif");
  const size_t pages = 65537;
  const Image3d<unsigned char> img = PatternImage<unsigned char>(2, 1, pages);
  WriteTiff(path, img, false);
  {
    Fields f(path);
    uint16_t order, count;
    EXPECT_FALSE(TIFFGetField(f.tif, TIFFTAG_PAGENUMBER, &order, &count))
        << "PageNumber cannot hold these numbers and is left out";
  }
  EXPECT_TRUE(SameVoxels(ReadTiff<unsigned char>(path), img));
  const VoxelVOI voi(0, 0, 65535, 2, 1, 2);
  EXPECT_TRUE(SameVoxels(ReadTiff<unsigned char>(path, &voi), Crop(img, voi)));
}

// =============================================================================================
// Interoperability with another writer and reader (tifffile)

TEST(TiffInterop, FilesOfAnotherWriterReadAsTheirArrays) {
  REQUIRE_TIFFFILE();
  TempDir dir;
  RunScript("make " + dir.path().string());
  const struct {
    const char* name;
    ImgVoxelType type;
    Vector3d<size_t> size;
  } cases[] = {{"big_endian_gray16", IMG_GRAY16, {17, 20, 3}},
               {"big_endian_rgb16", IMG_RGB16, {11, 9, 1}},
               {"deflate_predictor_gray16", IMG_GRAY16, {29, 33, 4}},
               {"deflate_predictor_rgb8", IMG_RGB, {23, 19, 2}},
               {"deflate_float32", IMG_FLOAT, {9, 7, 2}},
               {"imagej_stack", IMG_GRAY8, {20, 16, 6}},
               {"palette8", IMG_RGB16, {12, 10, 1}},
               {"miniswhite8", IMG_GRAY8, {13, 5, 1}},
               {"bool_miniswhite", IMG_BINARY, {11, 6, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".tif");
    const std::vector<char> expected = ReadBytes(dir.File(std::string(c.name) + ".raw"));
    ImageFileHeader h;
    std::vector<char> got;
    switch (c.type) {
      case IMG_GRAY8: got = Bytes(ReadTiff<unsigned char>(path, nullptr, &h)); break;
      case IMG_GRAY16: got = Bytes(ReadTiff<unsigned short>(path, nullptr, &h)); break;
      case IMG_RGB: got = Bytes(ReadTiff<RGB8>(path, nullptr, &h)); break;
      case IMG_RGB16: got = Bytes(ReadTiff<RGB16>(path, nullptr, &h)); break;
      case IMG_FLOAT: got = Bytes(ReadTiff<float>(path, nullptr, &h)); break;
      case IMG_BINARY: got = Bytes(ReadTiff<bool>(path, nullptr, &h)); break;
      default: FAIL();
    }
    EXPECT_EQ(h.voxelType, c.type);
    EXPECT_EQ(h.size, c.size);
    EXPECT_EQ(got, expected);
  }

  // Compressed strips of another writer, read by VOI from a middle strip on.
  const std::string stack = dir.File("deflate_predictor_gray16.tif");
  const Image3d<unsigned short> full = ReadTiff<unsigned short>(stack);
  const VoxelVOI voi(5, 13, 1, 20, 11, 2);
  EXPECT_TRUE(SameVoxels(ReadTiff<unsigned short>(stack, &voi), Crop(full, voi)));

  // An ImageJ stack keeps its z step in the description.
  TIFFReader ij(dir.File("imagej_stack.tif").c_str(), nullptr);
  Capture(std::cerr, [&] { ij.LoadImageInfo(); });
  ASSERT_NE(ij.GetResolution(), nullptr);
  EXPECT_EQ(*ij.GetResolution(), Vector3d<float>(2, 2, 2));

  const struct {
    const char* name;
    const char* message;
  } refused[] = {{"rgba8", "ORMO::TIFFReader: transparent images not supported."},
                 {"two_samples8", "ORMO::TIFFReader: transparent images not supported."},
                 {"tiled8", "ORMO::TIFFReader: tiled images not supported."},
                 {"int16", "ORMO::TIFFReader: unsupported sample format."},
                 {"uint32", "ORMO::TIFFReader: unsupported sample format."},
                 {"float16", "ORMO::TIFFReader: unsupported sample format."},
                 {"float64", "ORMO::TIFFReader: unsupported sample format."},
                 {"int32", "ORMO::TIFFReader: unsupported sample format."},
                 {"three_slices_planar", "TIFF: unsupported organization of colors."}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    TIFFReader reader(dir.File(std::string(r.name) + ".tif").c_str(), nullptr);
    ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { reader.LoadImageInfo(); }), IOException,
                          r.message);
  }
}

template <class T>
void ExpectTifffileReads(const TempDir& dir, const Image3d<T>& img, const char* dtype) {
  const std::string path = dir.File(std::string(dtype) + ".tif");
  const std::string raw = dir.File(std::string(dtype) + ".raw");
  WriteTiff(path, img, false);
  const std::string out = RunScript("dump " + path + " " + raw);
  EXPECT_NE(out.find("dtype " + std::string(dtype) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("pages " + std::to_string(img.GetSizeZ()) + "\n"), std::string::npos) << out;
  EXPECT_EQ(ReadBytes(raw), Bytes(img)) << out;
}

TEST(TiffInterop, AnotherReaderReadsOurFilesAsTheSameArrays) {
  REQUIRE_TIFFFILE();
  TempDir dir;
  ExpectTifffileReads(dir, PatternImage<unsigned char>(13, 7, 3), "uint8");
  ExpectTifffileReads(dir, PatternImage<unsigned short>(13, 7, 3), "uint16");
  ExpectTifffileReads(dir, PatternImage<float>(13, 7, 2), "float32");
  ExpectTifffileReads(dir, PatternImage<RGB8>(5, 4, 2), "uint8");
  ExpectTifffileReads(dir, PatternImage<RGB16>(5, 4, 2), "uint16");
  ExpectTifffileReads(dir, PatternImage<bool>(10, 3, 2), "bool");

  // The fields another reader sees: pixels per centimetre and the private z fields.
  Image3d<unsigned char> img = PatternImage<unsigned char>(4, 3, 2);
  img.SetResolution(Resolution(2.0f, 2.0f, 0.5f));
  img.SetOffset(Vector3d<float>(1.5f, 2.0f, 3.0f));
  const std::string path = dir.File("tags.tif");
  WriteTiff(path, img, false);
  const std::string out = RunScript("dump " + path + " " + dir.File("tags.raw"));
  for (const char* line : {"tag 1 282 20000.0\n", "tag 1 283 20000.0\n", "tag 1 296 3\n",
                           "tag 1 286 1.5\n", "tag 1 287 2.0\n", "tag 1 65000 3.0\n",
                           "tag 1 65001 5000.0\n", "tag 1 297 1,2\n", "tag 0 254 2\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST(Tiff, LinkAllExports) {
  void (*install)() = &InstallTagExtender;
  void (*extender)(::tiff*) = &TagExtender;
  void (TIFFReader::*loadBin)(bool*) = &TIFFReader::LoadBinData;
  void (TIFFReader::*info)() = &TIFFReader::LoadImageInfo;
  void (TIFFWriter::*saveBin)(const bool*) = &TIFFWriter::SaveBinData;
  void (TIFFWriter::*saveInfo)() = &TIFFWriter::SaveImageInfo;
  EXPECT_NE(install, nullptr);
  EXPECT_NE(extender, nullptr);
  EXPECT_NE(loadBin, nullptr);
  EXPECT_NE(info, nullptr);
  EXPECT_NE(saveBin, nullptr);
  EXPECT_NE(saveInfo, nullptr);
}
