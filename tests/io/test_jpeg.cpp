// JPEG codec: reading and writing grey and colour files, the refusals, and damaged files that
// must come back as exceptions instead of ending the process.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "file_test_util.h"
#include "image3d.h"
#include "io/image_factory.h"
#include "io/jpeg_io.h"
#include "io/sequence_io.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::FilesIn;
using ormo_test::OpenFileCount;
using ormo_test::ParkedCerr;
using ormo_test::Pattern;
using ormo_test::QuietCerr;
using ormo_test::ReadBytes;
using ormo_test::SaveQuietly;
using ormo_test::TempDir;
using ormo_test::WriteBytes;
using ormo_test::WrittenToFd2;

namespace {

using RGB8 = RGB_generic<unsigned char>;
using RGB16 = RGB_generic<unsigned short>;

// ---- fixtures made and decoded by libjpeg alone (its own exiting error manager: valid data) ----

struct Decoded {
  size_t width = 0, height = 0;
  int components = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;  // the file's own colour space
  std::vector<unsigned char> samples;
};

Decoded DecodeDirect(const std::string& path) {
  Decoded d;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return d;
  jpeg_decompress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  d.space = info.jpeg_color_space;
  jpeg_start_decompress(&info);
  d.width = info.output_width;
  d.height = info.output_height;
  d.components = info.output_components;
  d.samples.resize(d.width * d.height * d.components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = d.samples.data() + info.output_scanline * d.width * d.components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(f);
  return d;
}

// How EncodeDirect codes: libjpeg's defaults, or optimised Huffman tables, a progressive
// script or arithmetic coding; or, for grey files, a progressive script of exactly scans scans.
struct Coding {
  bool optimise = false, progressive = false, arithmetic = false;
  int scans = 0;
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // the file's colour space, where not libjpeg's default
};

// A progressive script of n scans (64 to 694) for one component: the DC scan, then each AC
// coefficient in a first scan of its own followed by refinement scans of one bit each.
std::vector<jpeg_scan_info> ScanScript(int n) {
  std::vector<jpeg_scan_info> script = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}};
  const int perCoefficient = (n - 1) / 63, longer = (n - 1) % 63;
  for (int k = 1; k <= 63; ++k) {
    const int al = perCoefficient - 1 + (k <= longer ? 1 : 0);
    script.push_back({1, {0, 0, 0, 0}, k, k, 0, al});
    for (int a = al; a > 0; --a) script.push_back({1, {0, 0, 0, 0}, k, k, a, a - 1});
  }
  return script;
}

void EncodeDirect(const std::string& path, size_t w, size_t h, int components,
                  J_COLOR_SPACE space, std::vector<unsigned char> samples, Coding coding = {}) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = components;
  info.in_color_space = space;
  jpeg_set_defaults(&info);
  if (coding.stored != JCS_UNKNOWN) jpeg_set_colorspace(&info, coding.stored);
  jpeg_set_quality(&info, 90, TRUE);
  info.optimize_coding = coding.optimise;
  info.arith_code = coding.arithmetic;
  if (coding.progressive) jpeg_simple_progression(&info);
  const std::vector<jpeg_scan_info> script = ScanScript(coding.scans);
  if (coding.scans) {
    info.scan_info = script.data();
    info.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&info, TRUE);
  for (size_t y = 0; y < h; ++y) {
    JSAMPROW row = samples.data() + y * w * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(f);
}

// A smooth pattern of w x h pixels of the given number of samples.
std::vector<unsigned char> Smooth(size_t w, size_t h, int components) {
  std::vector<unsigned char> s;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c)
        s.push_back(static_cast<unsigned char>(20 + 7 * x + 5 * y + 40 * c));
  return s;
}

const size_t kW = 13, kH = 7;  // not multiples of the 8 x 8 blocks

void MakeGrey(const std::string& path) {
  EncodeDirect(path, kW, kH, 1, JCS_GRAYSCALE, Smooth(kW, kH, 1));
}
void MakeColour(const std::string& path) {
  EncodeDirect(path, kW, kH, 3, JCS_RGB, Smooth(kW, kH, 3));
}

template <class T>
std::vector<unsigned char> BytesOf(const Image3d<T>& img) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(img.GetFirstVoxelAddr());
  return std::vector<unsigned char>(p, p + img.GetImageSize() * sizeof(T));
}

size_t MaxDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  size_t m = a.size() == b.size() ? 0 : std::numeric_limits<size_t>::max();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    m = std::max<size_t>(m, static_cast<size_t>(std::abs(int(a[i]) - int(b[i]))));
  return m;
}

}  // namespace

// ---- reading ----------------------------------------------------------------------------------

TEST(JPEGReader, GreyAndColourFilesReadAsLibjpegDecodesThem) {
  TempDir dir;
  const std::string grey = dir.File("grey.jpg"), colour = dir.File("colour.JPG");
  MakeGrey(grey);
  MakeColour(colour);
  const struct {
    std::string path;
    ImgVoxelType type;
  } files[] = {{grey, IMG_GRAY8}, {colour, IMG_RGB}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    ReaderHandle r(CreateReader(f.path.c_str(), nullptr, false));
    ASSERT_NE(dynamic_cast<JPEGReader*>(r.get()), nullptr);
    r->LoadImageInfo();
    EXPECT_EQ(r->GetDim(), Vector3d<size_t>(kW, kH, 1));
    EXPECT_EQ(r->GetVoxelType(), f.type);
    EXPECT_EQ(r->GetOffset(), Vector3d<float>(0, 0, 0));
    EXPECT_EQ(r->GetResolution(), nullptr);
    EXPECT_TRUE(r->GetDescription().empty());
  }
  QuietCerr quiet;
  const Image3d<unsigned char> g(grey.c_str());
  const Image3d<RGB8> c(colour.c_str());
  EXPECT_EQ(g.GetSize(), Vector3d<size_t>(kW, kH, 1));
  EXPECT_EQ(c.GetSize(), Vector3d<size_t>(kW, kH, 1));
  EXPECT_EQ(BytesOf(g), DecodeDirect(grey).samples);
  EXPECT_EQ(BytesOf(c), DecodeDirect(colour).samples);
  EXPECT_FALSE(g.GetResolution().IsDefined());
}

// No voxel type holds CMYK, YCCK or components of no known colour space: the header refuses
// them, naming what the file holds, so neither a type query nor a read gets further.
TEST(JPEGReader, FilesOfOtherColourSpacesAreRefusedAtTheHeader) {
  TempDir dir;
  const struct {
    const char* file;
    int components;
    J_COLOR_SPACE input, stored;
    const char* named;
  } cases[] = {
      {"cmyk.jpg", 4, JCS_CMYK, JCS_UNKNOWN, "CMYK"},
      {"ycck.jpg", 4, JCS_CMYK, JCS_YCCK, "YCCK"},
      {"two.jpg", 2, JCS_UNKNOWN, JCS_UNKNOWN, "unknown (2 components)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.File(c.file);
    Coding coding;
    coding.stored = c.stored;
    EncodeDirect(path, kW, kH, c.components, c.input, Smooth(kW, kH, c.components), coding);
    ASSERT_EQ(DecodeDirect(path).space, c.stored == JCS_UNKNOWN ? c.input : c.stored);
    const std::string message = "JPEG: " + path + " is in the colour space " + c.named +
                                "; only grey and RGB files are read.";
    JPEGReader r(path.c_str());
    ORMO_EXPECT_THROW_MSG(r.LoadImageInfo(), IOException, message);
    // The refused header leaves no type a buffer could match, so nothing is decoded into it.
    std::vector<unsigned char> buffer(kW * kH * 4, 77);
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(buffer.data()), IOException,
                          "JPEGReader::LoadImageData: voxel type does not match the file.");
    EXPECT_EQ(buffer, std::vector<unsigned char>(kW * kH * 4, 77));
    ORMO_EXPECT_THROW_MSG(ReadImageType(path.c_str(), IMG_JPEG), IOException, message);
    QuietCerr quiet;
    ORMO_EXPECT_THROW_MSG(Image3d<unsigned char> img(path.c_str()), IOException, message);
  }
}

// libjpeg's own fatal errors, and the warnings after which it would invent voxels, come back as
// IOException with libjpeg's message; the program goes on and the file is closed.
TEST(JPEGReader, DamagedFilesThrowLibjpegsMessage) {
  TempDir dir;
  const std::string good = dir.File("good.jpg");
  MakeGrey(good);
  const std::string bytes = ReadBytes(good);
  const size_t sos = bytes.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  const size_t scan =
      sos + 2 + ((unsigned char)bytes[sos + 2] << 8 | (unsigned char)bytes[sos + 3]);
  std::string marked = bytes;
  marked.replace(scan + 4, 2, "\xFF\xD9");  // an end-of-image marker inside the entropy data
  const struct {
    const char* name;
    std::string content;
    const char* message;
  } cases[] = {
      {"garbage", "GARBAGE, not a JPEG file at all", "Not a JPEG file: starts with 0x47 0x41"},
      {"empty", "", "Empty input file"},
      {"tiff", "II*\0", "Not a JPEG file: starts with 0x49 0x49"},
      {"truncated_in_header", bytes.substr(0, 30), "Premature end of JPEG file"},
      {"truncated_in_data", bytes.substr(0, scan + (bytes.size() - scan) / 2),
       "Premature end of JPEG file"},
      {"marker_in_data", marked, "Corrupt JPEG data: premature end of data segment"},
  };
  const size_t before = OpenFileCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".jpg");
    WriteBytes(path, c.content);
    QuietCerr quiet;
    ORMO_EXPECT_THROW_MSG(Image3d<unsigned char> img(path.c_str()), IOException, c.message);
  }
  EXPECT_EQ(OpenFileCount(), before);
}

TEST(JPEGReader, HarmlessWarningsDoNotStopTheRead) {
  TempDir dir;
  const std::string good = dir.File("good.jpg"), padded = dir.File("padded.jpg");
  MakeGrey(good);
  std::string bytes = ReadBytes(good);
  ASSERT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
  bytes.insert(bytes.size() - 2, "ab");  // extraneous bytes before the end-of-image marker
  WriteBytes(padded, bytes);
  QuietCerr quiet;
  const Image3d<unsigned char> img(padded.c_str());
  EXPECT_EQ(BytesOf(img), DecodeDirect(good).samples);
}

// The README's advice holds for libjpeg: with std::cerr parked nothing reaches file descriptor
// 2, neither from a read libjpeg warns of nor from one it refuses; unparked, its warning comes
// through std::cerr in its own words. Regression: libjpeg's own output_message printed the
// warnings with C's stdio.
TEST(JPEGReader, LibjpegSpeaksThroughStdCerr) {
  TempDir dir;
  const std::string good = dir.File("good.jpg"), padded = dir.File("padded.jpg");
  const std::string garbage = dir.File("garbage.jpg"), cut = dir.File("cut.jpg");
  MakeGrey(good);
  const std::string bytes = ReadBytes(good);
  std::string extra = bytes;
  const size_t sos = extra.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  extra.insert(sos, "ab");
  WriteBytes(padded, extra);
  WriteBytes(garbage, "GARBAGE, not a JPEG file at all");
  WriteBytes(cut, bytes.substr(0, bytes.size() - 8));  // inside the entropy data
  const std::vector<unsigned char> voxels = DecodeDirect(good).samples;
  const std::string line = "Corrupt JPEG data: 2 extraneous bytes before marker 0xda\n";
  const struct {
    const char* what;
    std::function<void()> read;
    bool warns;
  } reads[] = {
      {"whole read",
       [&] {
         const Image3d<unsigned char> img(padded.c_str());
         EXPECT_EQ(BytesOf(img), voxels);
       },
       true},
      {"header read", [&] { EXPECT_EQ(ReadImageType(padded.c_str(), IMG_JPEG), IMG_GRAY8); },
       true},
      {"slice sequence",
       [&] {
         SequenceReader reader({padded, good}, nullptr);
         Image3d<unsigned char> img;
         detail::ReadImageWith(img, reader, nullptr, -1, nullptr, nullptr);
         ASSERT_EQ(img.GetSize(), Vector3d<size_t>(kW, kH, 2));
         const std::vector<unsigned char> read = BytesOf(img);
         EXPECT_EQ(std::vector<unsigned char>(read.begin(), read.begin() + kW * kH), voxels);
       },
       true},
      {"error",
       [&] {
         ORMO_EXPECT_THROW_MSG(Image3d<unsigned char> img(garbage.c_str()), IOException,
                               "Not a JPEG file: starts with 0x47 0x41");
       },
       false},
      {"warning that ends the read",
       [&] {
         ORMO_EXPECT_THROW_MSG(Image3d<unsigned char> img(cut.c_str()), IOException,
                               "Premature end of JPEG file");
       },
       false},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(WrittenToFd2([&] {
                ParkedCerr parked;
                r.read();
              }),
              "");
    std::string said;
    EXPECT_EQ(WrittenToFd2([&] { said = ormo_test::Capture(std::cerr, r.read); }), "");
    EXPECT_EQ(said.find(line) != std::string::npos, r.warns) << said;
  }
}

// Progressive files of many scans are refused rather than decoded scan by scan: 512 scans
// still read, 513 do not.
TEST(JPEGReader, MoreThan512ScansAreRefused) {
  TempDir dir;
  const std::string path = dir.File("scans.jpg");
  for (int scans : {512, 513}) {
    SCOPED_TRACE(scans);
    EncodeDirect(path, 8, 8, 1, JCS_GRAYSCALE, Smooth(8, 8, 1), {false, false, false, scans});
    const std::string bytes = ReadBytes(path);
    int markers = 0;  // entropy data stuffs every 0xFF, so each 0xFF 0xDA starts a scan
    for (size_t at = bytes.find("\xFF\xDA"); at != std::string::npos;
         at = bytes.find("\xFF\xDA", at + 2))
      ++markers;
    ASSERT_EQ(markers, scans);
    QuietCerr quiet;
    if (scans == 512) {
      EXPECT_EQ(BytesOf(Image3d<unsigned char>(path.c_str())), DecodeDirect(path).samples);
    } else {
      ORMO_EXPECT_THROW_MSG(Image3d<unsigned char> img(path.c_str()), IOException,
                            "JPEG: the file holds more than 512 scans.");
    }
  }
}

// A buffer unlike the file is refused before anything is decoded: it stays untouched and the
// right buffer still loads afterwards. Types the codec does not handle leave it alone too.
TEST(JPEGReader, BufferUnlikeTheFileIsRefusedUntouched) {
  TempDir dir;
  const std::string grey = dir.File("g.jpg"), colour = dir.File("c.jpg");
  MakeGrey(grey);
  MakeColour(colour);
  const std::string mismatch = "JPEGReader::LoadImageData: voxel type does not match the file.";
  const std::string complexText = "ormolib: JPEG format does not support handling complex data";
  const size_t n = kW * kH;
  for (const std::string& path : {grey, colour}) {
    SCOPED_TRACE(path);
    const bool isGrey = path == grey;
    JPEGReader r(path.c_str());
    std::vector<unsigned char> g(n, 9);
    std::vector<RGB8> c(n, RGB8(9, 9, 9));
    std::vector<unsigned short> g16(n, 9);
    std::vector<RGB16> c16(n, RGB16(9, 9, 9));
    std::unique_ptr<bool[]> b(new bool[n]());
    std::vector<float> f(n, 9.0f);
    std::vector<std::complex<float>> cf(n);
    std::vector<std::complex<double>> cd(n);
    // Before the header is read no buffer matches.
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(g.data()), IOException, mismatch);
    r.LoadImageInfo();
    if (isGrey) ORMO_EXPECT_THROW_MSG(r.LoadImageData(c.data()), IOException, mismatch);
    else ORMO_EXPECT_THROW_MSG(r.LoadImageData(g.data()), IOException, mismatch);
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(g16.data()), IOException, mismatch);
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(c16.data()), IOException, mismatch);
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(b.get()), IOException, mismatch);
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(cf.data()), IOException, complexText);
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(cd.data()), IOException, complexText);
    r.LoadImageData(f.data());
    EXPECT_EQ(f, std::vector<float>(n, 9.0f));
    EXPECT_EQ(g16, std::vector<unsigned short>(n, 9));
    EXPECT_EQ(c16, std::vector<RGB16>(n, RGB16(9, 9, 9)));
    EXPECT_EQ(std::count(b.get(), b.get() + n, true), 0);
    const Decoded d = DecodeDirect(path);
    if (isGrey) {
      EXPECT_EQ(c, std::vector<RGB8>(n, RGB8(9, 9, 9)));
      r.LoadImageData(g.data());
      EXPECT_EQ(g, d.samples);
    } else {
      EXPECT_EQ(g, std::vector<unsigned char>(n, 9));
      r.LoadImageData(c.data());
      EXPECT_EQ(std::vector<unsigned char>(reinterpret_cast<unsigned char*>(c.data()),
                                           reinterpret_cast<unsigned char*>(c.data()) + 3 * n),
                d.samples);
    }
  }
}

TEST(JPEGReader, MissingFileCannotBeOpened) {
  TempDir dir;
  const std::string path = dir.File("none.jpg");
  ORMO_EXPECT_THROW_MSG(JPEGReader r(path.c_str()), IOException,
                        "JPEG: Unable to open " + path + ".");
}

// ---- writing ------------------------------------------------------------------------------------

TEST(JPEGWriter, GreyColourAndBoolImagesAreWrittenAsTheirSamples) {
  TempDir dir;
  const Image3d<unsigned char> grey = Pattern<unsigned char>(kW, kH, 1);
  const Image3d<RGB8> colour = Pattern<RGB8>(kW, kH, 1);
  const Image3d<bool> binary = Pattern<bool>(kW, kH, 1);
  {
    QuietCerr quiet;
    grey.SaveImage(dir.File("grey.jpg").c_str());
    colour.SaveImage(dir.File("colour.jpg").c_str());
    binary.SaveImage(dir.File("binary.jpg").c_str());
  }
  std::vector<unsigned char> binarySamples;
  for (bool v : ormo_test::VoxelsOf(binary)) binarySamples.push_back(v ? 1 : 0);
  const struct {
    const char* name;
    int components;
    J_COLOR_SPACE space;
    std::vector<unsigned char> samples;
    size_t tolerance;  // lossy coding at libjpeg's default quality
  } cases[] = {{"grey.jpg", 1, JCS_GRAYSCALE, BytesOf(grey), 12},
               {"colour.jpg", 3, JCS_YCbCr, BytesOf(colour), 40},
               {"binary.jpg", 1, JCS_GRAYSCALE, binarySamples, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = DecodeDirect(dir.File(c.name));
    EXPECT_EQ(d.width, kW);
    EXPECT_EQ(d.height, kH);
    EXPECT_EQ(d.components, c.components);
    EXPECT_EQ(d.space, c.space);
    EXPECT_LE(MaxDifference(d.samples, c.samples), c.tolerance);
  }
  EXPECT_EQ(ReadImageType(dir.File("binary.jpg").c_str(), IMG_JPEG), IMG_GRAY8);
}

template <class T>
class JPEGSaveTyped : public ::testing::Test {};
TYPED_TEST_SUITE(JPEGSaveTyped, ORMO_GTEST_TYPES(ORMO_ALL_VOXEL_TYPES));

// Only GRAY8, RGB and bool images can be saved as JPEG; a volume becomes one JPEG per slice.
// The refusals leave behind what was created before them.
TYPED_TEST(JPEGSaveTyped, SavedOrRefusedForEveryVoxelType) {
  using T = TypeParam;
  constexpr bool noCode = std::is_same_v<T, int> || std::is_same_v<T, size_t>;
  constexpr bool saved = std::is_same_v<T, unsigned char> || std::is_same_v<T, RGB8> ||
                         std::is_same_v<T, bool>;
  for (size_t z : {1, 3}) {
    SCOPED_TRACE(z);
    TempDir dir;
    const std::string path = dir.File("s.jpg");
    const Image3d<T> img = Pattern<T>(6, 5, z);
    QuietCerr quiet;
    if constexpr (saved) {
      img.SaveImage(path.c_str());
      const std::vector<std::string> expected =
          z == 1 ? std::vector<std::string>{"s.jpg"}
                 : std::vector<std::string>{"s_0.jpg", "s_1.jpg", "s_2.jpg"};
      ASSERT_EQ(FilesIn(dir.path()), expected);
      for (const std::string& name : expected) {
        const ImageHeader h = ReadImageHeader(dir.File(name).c_str(), IMG_NO_FORMAT);
        EXPECT_EQ(h.size, Vector3d<size_t>(6, 5, 1));
        EXPECT_EQ(h.voxelType, (std::is_same_v<T, RGB8> ? IMG_RGB : IMG_GRAY8));
      }
    } else {
      ORMO_EXPECT_THROW_MSG(img.SaveImage(path.c_str()), IOException,
                            noCode ? "Image3d::ConsistentVoxelType: unknown voxel type."
                                   : "JPEGWriter::SaveImageInfo: Unknown voxel type.");
      // Neither the file nor a slice nor any temporary is left.
      EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{});
    }
  }
}

TEST(JPEGWriter, ColourVolumeSlicesReadBackAsColour) {
  TempDir dir;
  // Smooth within each slice, far apart between slices, so that lossy coding keeps them apart.
  Image3d<RGB8> img;
  img.MakeRoom(kW, kH, 3);
  for (size_t z = 0; z < 3; ++z)
    for (size_t y = 0; y < kH; ++y)
      for (size_t x = 0; x < kW; ++x)
        img.SetVoxel(x, y, z, RGB8(static_cast<unsigned char>(20 + 5 * x + 80 * z),
                                   static_cast<unsigned char>(30 + 6 * y + 70 * z),
                                   static_cast<unsigned char>(220 - 90 * z)));
  QuietCerr quiet;
  img.SaveImage(dir.File("rgb.jpg").c_str());
  for (size_t z = 0; z < 3; ++z) {
    const std::string name = dir.File("rgb_" + std::to_string(z) + ".jpg");
    const Image3d<RGB8> slice(name.c_str());
    ASSERT_EQ(slice.GetSize(), Vector3d<size_t>(kW, kH, 1));
    const unsigned char* first = reinterpret_cast<const unsigned char*>(img.GetVoxelAddr(0, 0, z));
    const std::vector<unsigned char> want(first, first + 3 * kW * kH);
    EXPECT_LE(MaxDifference(BytesOf(slice), want), 12u) << name;
  }
}

// Data unlike the header, or data before the header, is refused before a byte is written: the
// writer can still write the right data afterwards.
TEST(JPEGWriter, DataUnlikeTheHeaderIsRefusedBeforeWriting) {
  TempDir dir;
  const std::string path = dir.File("w.jpg");
  const Image3d<unsigned char> img = Pattern<unsigned char>(5, 4, 1);
  const std::string mismatch = "JPEGWriter::SaveImageData: voxel type does not match the header.";
  const std::string noHeader = "JPEGWriter::SaveImageData: the header has not been written.";
  const std::string complexText = "ormolib: JPEG format does not support handling complex data";
  const std::vector<RGB8> c(20);
  const std::vector<unsigned short> g16(20);
  const std::vector<RGB16> c16(20);
  const std::unique_ptr<bool[]> b(new bool[20]());
  const std::vector<float> f(20);
  const std::vector<std::complex<double>> cd(20);
  JPEGWriter w(path.c_str());
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(img.GetFirstVoxelAddr()), IOException, noHeader);
  w.SetDim(5, 4, 1);
  w.SetVoxelType(IMG_GRAY8);
  w.SaveImageInfo();
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(c.data()), IOException, mismatch);
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(g16.data()), IOException, mismatch);
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(c16.data()), IOException, mismatch);
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(b.get()), IOException, mismatch);
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(cd.data()), IOException, complexText);
  w.SaveImageData(f.data());  // a type the codec does not take: nothing happens
  EXPECT_FALSE(std::filesystem::exists(path));  // made only once complete
  w.SaveImageData(img.GetFirstVoxelAddr());
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(img.GetFirstVoxelAddr()), IOException, noHeader);
  const Decoded d = DecodeDirect(path);
  EXPECT_EQ(d.width, 5u);
  EXPECT_EQ(d.height, 4u);
  EXPECT_LE(MaxDifference(d.samples, BytesOf(img)), 12u);
}

TEST(JPEGWriter, Refusals) {
  TempDir dir;
  const std::string path = dir.File("r.jpg");
  const std::string tooLarge =
      "JPEGWriter::SaveImageInfo: image size cannot be stored in a JPEG file.";
  const struct {
    Vector3d<size_t> size;
    ImgVoxelType type;
    std::string message;
  } cases[] = {
      {{4, 4, 1}, IMG_GRAY16, "JPEGWriter::SaveImageInfo: Unknown voxel type."},
      {{4, 4, 1}, IMG_RGB16, "JPEGWriter::SaveImageInfo: Unknown voxel type."},
      {{4, 4, 1}, IMG_FLOAT, "JPEGWriter::SaveImageInfo: Unknown voxel type."},
      {{4, 4, 1}, IMG_NOTYPE, "JPEGWriter::SaveImageInfo: Unknown voxel type."},
      {{0, 4, 1}, IMG_GRAY8, tooLarge},
      {{4, 0, 1}, IMG_RGB, tooLarge},
      {{65501, 1, 1}, IMG_GRAY8, tooLarge},
      // Would be cut to a width of 1 by libjpeg's 32-bit dimensions.
      {{(size_t(1) << 32) + 1, 1, 1}, IMG_GRAY8, tooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    JPEGWriter w(path.c_str());
    w.SetDim(c.size);
    w.SetVoxelType(c.type);
    ORMO_EXPECT_THROW_MSG(w.SaveImageInfo(), IOException, c.message);
  }
  const std::string missing = dir.File("none/r.jpg");
  ORMO_EXPECT_THROW_MSG(JPEGWriter w(missing.c_str()), IOException,
                        "JPEG: Unable to create " + missing + ".");
  // libjpeg's own write error when the file cannot take the data.
  JPEGWriter full("/dev/full");
  full.SetDim(4, 4, 1);
  full.SetVoxelType(IMG_GRAY8);
  full.SaveImageInfo();
  const Image3d<unsigned char> img = Pattern<unsigned char>(4, 4, 1);
  ORMO_EXPECT_THROW_MSG(full.SaveImageData(img.GetFirstVoxelAddr()), IOException,
                        "Output file write error --- out of disk space?");
}

// A codec destroyed before its load or save completed releases its file and its library objects
// (the sanitizer build reports any leaked libjpeg memory).
TEST(JPEGCodec, UnfinishedCodecsReleaseEverything) {
  TempDir dir;
  const std::string good = dir.File("good.jpg"), cut = dir.File("cut.jpg");
  MakeColour(good);
  const std::string bytes = ReadBytes(good);
  WriteBytes(cut, bytes.substr(0, bytes.size() - 16));  // inside the entropy data
  const size_t before = OpenFileCount();
  {
    JPEGReader described(good.c_str());
    described.LoadImageInfo();
    JPEGReader failed(cut.c_str());
    failed.LoadImageInfo();
    std::vector<RGB8> buffer(kW * kH);
    ORMO_EXPECT_THROW_MSG(failed.LoadImageData(buffer.data()), IOException,
                          "Premature end of JPEG file");
    JPEGWriter set(dir.File("set.jpg").c_str());
    set.SetDim(3, 3, 1);
    set.SetVoxelType(IMG_RGB);
    set.SaveImageInfo();
    EXPECT_EQ(OpenFileCount(), before + 3);
  }
  EXPECT_EQ(OpenFileCount(), before);
  // The unfinished save leaves neither its file nor its temporary.
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"cut.jpg", "good.jpg"}));
}

// Regression: a failed save truncated the old file before failing.
TEST(JPEGWriter, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.File("full.jpg");
  SaveQuietly(Pattern<unsigned char>(6, 5, 1), path);
  const std::string old = ReadBytes(path);
  const Image3d<RGB8> noise = ormo_test::Noise<RGB8>(512, 512, 1, 3);
  ormo_test::WithFileSizeLimit(16 * 1024, [&] {
    ORMO_EXPECT_THROW_MSG(SaveQuietly(noise, path), IOException,
                          "Output file write error --- out of disk space?");
  });
  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"full.jpg"});
  // Without the limit the same save replaces it with the bytes of a fresh file.
  SaveQuietly(noise, path);
  SaveQuietly(noise, dir.File("fresh.jpg"));
  EXPECT_EQ(ReadBytes(path), ReadBytes(dir.File("fresh.jpg")));
}

// ---- hostile declared sizes ---------------------------------------------------------------

// The bytes of path with the frame header's height and width set to h and w.
std::string WithDeclaredSize(const std::string& path, uint16_t w, uint16_t h) {
  std::string b = ReadBytes(path);
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    const unsigned char m = static_cast<unsigned char>(b[i + 1]);
    if (b[i] == '\xff' && (m == 0xc0 || m == 0xc1 || m == 0xc2 || m == 0xc9 || m == 0xca)) {
      b[i + 5] = static_cast<char>(h >> 8), b[i + 6] = static_cast<char>(h & 0xff);
      b[i + 7] = static_cast<char>(w >> 8), b[i + 8] = static_cast<char>(w & 0xff);
      return b;
    }
  }
  ADD_FAILURE() << "no frame header in " << path;
  return b;
}

// A hostile file and whether it is read as colour or grey.
struct HostileJpeg {
  const char* what;
  std::string bytes;
  bool rgb;
};

// Each file is refused with the reader's plain message, at once and without a large allocation.
void ExpectQuickRefusals(const TempDir& dir, const std::vector<HostileJpeg>& cases) {
  const std::string path = dir.File("hostile.jpg");
  for (const HostileJpeg& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path, c.bytes);
    ormo_test::ExpectQuickRefusal(c.rgb ? ormo_test::ReadInChild<RGB8>(path)
                                        : ormo_test::ReadInChild<unsigned char>(path),
                                  "JPEG: Unable to read " + path + ".");
  }
}

// Regression: the declared size was allocated and zero-filled before any data was decoded, so
// a 26-byte file took 3 GB and a patched 451-byte one 4 GB (12.9 GB in colour).
TEST(JPEGReader, DeclaredSizesTheFileCannotHoldAreRefusedQuicklyInLittleMemory) {
  TempDir dir;
  const std::string grey = dir.File("grey.jpg"), colour = dir.File("colour.jpg");
  const std::string progressive = dir.File("progressive.jpg");
  EncodeDirect(grey, 32, 24, 1, JCS_GRAYSCALE, Smooth(32, 24, 1));
  EncodeDirect(colour, 32, 24, 3, JCS_RGB, Smooth(32, 24, 3));
  EncodeDirect(progressive, 32, 24, 3, JCS_RGB, Smooth(32, 24, 3), {true, true, false});
  const std::string arithmetic = dir.File("arithmetic.jpg");
  EncodeDirect(arithmetic, 32, 24, 1, JCS_GRAYSCALE, Smooth(32, 24, 1), {false, false, true});
  const unsigned char tiny[] = {0xff, 0xd8, 0xff, 0xc2, 0x00, 0x0b, 0x08, 0xc2, 0x46,
                                0xff, 0xc9, 0x01, 0x01, 0x11, 0xff, 0xff, 0xda, 0x00,
                                0x08, 0x01, 0x01, 0x90, 0x51, 0x02, 0xf4, 0xf5};
  const std::vector<HostileJpeg> cases = {
      {"26-byte progressive frame of 65481 x 49734", std::string(std::begin(tiny), std::end(tiny)),
       false},
      {"grey file patched to 65500 x 65500", WithDeclaredSize(grey, 65500, 65500), false},
      {"colour file patched to 65500 x 65500", WithDeclaredSize(colour, 65500, 65500), true},
      {"progressive colour file patched to 65500 x 65500",
       WithDeclaredSize(progressive, 65500, 65500), true},
      // Arithmetic coding has no bits-per-block floor: held to a fixed allowance instead.
      {"arithmetic grey file patched to 65500 x 65500", WithDeclaredSize(arithmetic, 65500, 65500),
       false},
  };
  ExpectQuickRefusals(dir, cases);
}

// The bytes of path with its frame header's sampling factor bytes (h << 4 | v, one per
// component) replaced and count zero-filled comment segments of 65533 bytes inserted after it.
// The frame is a baseline or an arithmetic one.
std::string WithSamplingAndPadding(const std::string& path, std::vector<unsigned char> sampling,
                                   size_t count) {
  std::string b = ReadBytes(path);
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    const unsigned char m = static_cast<unsigned char>(b[i + 1]);
    if (b[i] != '\xff' || (m != 0xc0 && m != 0xc9)) continue;
    const size_t length =
        static_cast<size_t>(static_cast<unsigned char>(b[i + 2]) << 8 |
                            static_cast<unsigned char>(b[i + 3]));
    for (size_t c = 0; c < sampling.size(); ++c)
      b[i + 11 + 3 * c] = static_cast<char>(sampling[c]);
    std::string padding;
    for (size_t k = 0; k < count; ++k)
      padding += std::string("\xff\xfe\xff\xff", 4) + std::string(65533, '\0');
    b.insert(i + 2 + length, padding);
    return b;
  }
  ADD_FAILURE() << "no baseline or arithmetic frame header in " << path;
  return b;
}

// Regression: the bound counted every byte of the file, so comment segments could stand in for
// the scan data; and a luma sampling of 4 x 4 (18 blocks per MCU), which libjpeg refuses only
// when decompression starts, came after a 2.1 GB image was allocated.
TEST(JPEGReader, PaddingAndSamplingLibjpegRefusesAreRefusedQuicklyInLittleMemory) {
  TempDir dir;
  const std::string colour = dir.File("colour.jpg"), arithmetic = dir.File("arithmetic.jpg");
  EncodeDirect(colour, 32, 32, 3, JCS_RGB, Smooth(32, 32, 3));  // 4:2:0 by libjpeg's defaults
  EncodeDirect(arithmetic, 32, 32, 3, JCS_RGB, Smooth(32, 32, 3), {false, false, true});
  // side 0 keeps the declared size.
  auto patched = [&](const std::string& from, const std::string& name,
                     std::vector<unsigned char> sampling, size_t count, uint16_t side) {
    const std::string path = dir.File(name);
    WriteBytes(path, WithSamplingAndPadding(from, sampling, count));
    return side ? WithDeclaredSize(path, side, side) : ReadBytes(path);
  };
  const std::vector<HostileJpeg> cases = {
      // 17.1 M blocks; 33 segments make 2.16 MB, 8 blocks a byte 17.3 M.
      {"4:2:0 frame of 27000 x 27000 padded with 2.16 MB of comments",
       patched(colour, "a.jpg", {0x22, 0x11, 0x11}, 33, 27000), true},
      {"4 x 4 luma sampling, 27000 x 27000, padded with 2.16 MB of comments",
       patched(colour, "b.jpg", {0x44, 0x11, 0x11}, 33, 27000), true},
      // 1.04 M blocks, within what any arithmetic file may declare: only the MCU's 18 blocks
      // keep the 177 MB image from being made.
      {"4 x 4 luma sampling, arithmetic, 7680 x 7680",
       patched(arithmetic, "d.jpg", {0x44, 0x11, 0x11}, 0, 7680), true},
      // Chroma at 2 x 1 of a 3 x 1 luma has no whole upsampling ratio.
      {"sampling 3 x 1, 2 x 1, 1 x 1", patched(colour, "c.jpg", {0x31, 0x21, 0x11}, 0, 0), true},
  };
  ExpectQuickRefusals(dir, cases);
}

// Some writers give every component the same id; libjpeg takes an id named again for the next
// component, and so must the check of the scans' MCUs: such a 4:2:0 file (6 blocks an MCU, 12
// were its luma counted thrice) reads as libjpeg decodes it.
TEST(JPEGReader, RepeatedComponentIdsStillRead) {
  TempDir dir;
  const std::string path = dir.File("ids.jpg");
  EncodeDirect(path, 32, 32, 3, JCS_RGB, Smooth(32, 32, 3));  // 4:2:0, one interleaved scan
  std::string b = ReadBytes(path);
  bool patched = false;
  for (size_t i = 2; !patched && i + 4 < b.size();) {
    ASSERT_EQ(b[i], '\xff');
    const unsigned char marker = static_cast<unsigned char>(b[i + 1]);
    const size_t length = static_cast<size_t>(static_cast<unsigned char>(b[i + 2]) << 8 |
                                              static_cast<unsigned char>(b[i + 3]));
    const size_t first = marker == 0xc0 ? i + 10 : i + 5, step = marker == 0xc0 ? 3 : 2;
    if (marker == 0xc0 || marker == 0xda)
      for (size_t c = 0; c < 3; ++c) b[first + step * c] = 1;
    patched = marker == 0xda;
    i += 2 + length;
  }
  ASSERT_TRUE(patched);
  WriteBytes(path, b);
  const Decoded d = DecodeDirect(path);
  ASSERT_EQ(d.samples.size(), 32u * 32 * 3);
  const Image3d<RGB8> img = ormo_test::LoadQuietly<RGB8>(path);
  ASSERT_EQ(img.GetSize(), Vector3d<size_t>(32, 32, 1));
  EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.end(),
                         reinterpret_cast<const unsigned char*>(img.GetFirstVoxelAddr())));
}

// The bound leaves the files encoders write alone, the most compressible ones included.
TEST(JPEGReader, FlatLargeImagesOfEveryCodingStillRead) {
  TempDir dir;
  const size_t w = 4000, h = 3000;
  const std::vector<unsigned char> flat(w * h, 77);
  const struct {
    const char* what;
    Coding coding;
  } cases[] = {{"baseline, optimised tables", {true, false, false}},
               {"progressive", {true, true, false}},
               {"arithmetic", {false, false, true}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("flat.jpg");
    EncodeDirect(path, w, h, 1, JCS_GRAYSCALE, flat, c.coding);
    const Image3d<unsigned char> img = ormo_test::LoadQuietly<unsigned char>(path);
    ASSERT_EQ(img.GetSize(), Vector3d<size_t>(w, h, 1));
    EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](unsigned char v) { return v == 77; }));
  }
}
