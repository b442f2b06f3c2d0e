/*
 * Checks image reading and writing from the reader and writer base classes, through the factories,
 * up to Image3d::ReadImage and SaveImage. Probe codecs with empty overrides expose the base-class
 * defaults, a scripted reader and a recording writer log the order of calls, and the other tests
 * work on real files in temporary directories. Typed tests run the same body over the voxel type
 * list, since a file is accepted only by the image type that matches it. std::cerr is shared
 * state: progress lines are read from it, and tests that swap its buffer by hand must put the old
 * one back before their own buffer dies.
 */
#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image3d.h"
#include "io/image_factory.h"
#include "io/image_io.h"
#include "io/jpeg_io.h"
#include "io/ormo_io.h"
#include "io/sequence_io.h"
#include "test_util.h"
#include "io/tiff_io.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::TempDir;

namespace {

// The smallest codecs: they record which data operation ran.
struct ProbeReader : ImageReader {
  using ImageReader::ImageReader;
  using ImageReader::LoadImageData;
  void LoadImageInfo() override {}
  // Overriding one overload hides the inherited ones; the using-declaration above brings them
  // back, so calls with float* or int* still compile and land in the base class.
  void LoadImageData(RGB_generic<unsigned short>*) override {}
  void LoadImageData(unsigned short*) override {}
  void LoadImageData(RGB_generic<unsigned char>*) override {}
  void LoadImageData(bool*) override {}
  void LoadImageData(unsigned char*) override {}
};

// SaveImageInfo is left alone here, so calling it runs the base version, as do the SaveImageData
// overloads for float, int, vectors and complex numbers.
struct ProbeWriter : ImageWriter {
  ProbeWriter() : ImageWriter("probe.tif", nullptr) {}
  using ImageWriter::SaveImageData;
  void SaveImageData(const RGB_generic<unsigned short>*) override {}
  void SaveImageData(const unsigned short*) override {}
  void SaveImageData(const RGB_generic<unsigned char>*) override {}
  void SaveImageData(const bool*) override {}
  void SaveImageData(const unsigned char*) override {}
};

}  // namespace

TEST(ImageIOHeaders, ReaderDefaultsUntilTheHeaderIsRead) {
  // The reader keeps this pointer, as the address comparison below shows, so the VOI has to
  // outlive the reader.
  const VOI<T_pair<int, size_t>> voi(1, 2, 3, 4, 5, 6);
  ProbeReader r("cells.tif", &voi);
  EXPECT_EQ(r.header.fileName, "cells.tif");
  EXPECT_EQ(r.GetDim(), Vector3d<size_t>(1, 1, 1));
  EXPECT_EQ(r.GetVoxelType(), IMG_NOTYPE);
  EXPECT_EQ(r.GetOffset(), Vector3d<float>(0, 0, 0));
  EXPECT_EQ(r.GetResolution(), nullptr);
  EXPECT_TRUE(r.GetDescription().empty());
  EXPECT_EQ(r.channel, -1);
  EXPECT_EQ(r.voi, &voi);
  EXPECT_TRUE(r.header.compression);
  EXPECT_TRUE(r.header.rowsTopFirst);
  EXPECT_TRUE(r.header.columnsLeftFirst);
  EXPECT_EQ(r.header.bitsPerPixel, 0);
  EXPECT_FALSE(r.header.reverseColors);
  EXPECT_EQ(r.GetNumChannels(), 0u);
  // The base class stores the number without a range check: 3 is accepted although the reader
  // reports 0 channels.
  r.ChooseChannel(3);
  EXPECT_EQ(r.channel, 3);

  // Starts with two stale names to show that GetFileNames replaces the contents instead of
  // appending; its result is the new count.
  std::vector<std::string> names = {"old", "older"};
  EXPECT_EQ(r.GetFileNames(names), 1u);
  EXPECT_EQ(names, std::vector<std::string>{"cells.tif"});

  ProbeReader unnamed;
  EXPECT_EQ(unnamed.header.fileName, "");
  EXPECT_EQ(unnamed.voi, nullptr);
}

TEST(ImageIOHeaders, FileHeaderConstructorArguments) {
  // The three flags land in compression, rowsTopFirst and columnsLeftFirst. All three default to
  // true, so the two false values prove that the arguments arrive.
  const ImageFileHeader h("a.tif", Vector3d<size_t>(4, 5, 6), IMG_RGB16, false, false, true);
  EXPECT_EQ(h.fileName, "a.tif");
  EXPECT_EQ(h.size, Vector3d<size_t>(4, 5, 6));
  EXPECT_EQ(h.voxelType, IMG_RGB16);
  EXPECT_FALSE(h.compression);
  EXPECT_FALSE(h.rowsTopFirst);
  EXPECT_TRUE(h.columnsLeftFirst);
  EXPECT_EQ(h.resolution, nullptr);
  const ImageFileHeader d;
  EXPECT_EQ(d.fileName, "");
  EXPECT_EQ(d.size, Vector3d<size_t>(1, 1, 1));
  EXPECT_TRUE(d.compression && d.rowsTopFirst && d.columnsLeftFirst);
}

TEST(ImageIOHeaders, ImageHeaderResolutionIsDefinedOnlyWithoutZeros) {
  // A single zero component, here y, makes the whole resolution undefined.
  const Vector3d<float> zeroY(1, 0, 1), full(2, 2, 4);
  const ImageHeader none;
  EXPECT_EQ(none.size, Vector3d<size_t>(1, 1, 1));
  EXPECT_EQ(none.voxelType, IMG_NOTYPE);
  EXPECT_EQ(none.offset, Vector3d<float>(0, 0, 0));
  EXPECT_FALSE(none.resolution.IsDefined());
  const ImageHeader undefined(Vector3d<size_t>(3, 2, 1), IMG_GRAY8, Vector3d<float>(1, 2, 3), &zeroY);
  EXPECT_FALSE(undefined.resolution.IsDefined());
  // An undefined resolution reports the placeholder (10, 10, 10), not the (1, 0, 1) it was given,
  // so callers must ask IsDefined before they trust the numbers. The offset is kept all the same.
  EXPECT_EQ(undefined.resolution.GetRes(), Vector3d<float>(10, 10, 10));
  EXPECT_EQ(undefined.offset, Vector3d<float>(1, 2, 3));
  const ImageHeader defined(Vector3d<size_t>(3, 2, 1), IMG_GRAY8, Vector3d<float>(), &full);
  EXPECT_TRUE(defined.resolution.IsDefined());
  EXPECT_EQ(defined.resolution.GetRes(), full);
}

TEST(ImageIOHeaders, WriterSettersFillTheHeader) {
  ProbeWriter w;
  EXPECT_EQ(w.header.fileName, "probe.tif");
  EXPECT_EQ(w.header.size, Vector3d<size_t>(1, 1, 1));
  EXPECT_EQ(w.header.resolution, nullptr);
  EXPECT_EQ(w.voi, nullptr);
  w.SetDim(Vector3d<size_t>(7, 8, 9));
  EXPECT_EQ(w.header.size, Vector3d<size_t>(7, 8, 9));
  w.SetDim(1, 2, 3);
  EXPECT_EQ(w.header.size, Vector3d<size_t>(1, 2, 3));
  w.SetVoxelType(IMG_FLOAT);
  EXPECT_EQ(w.header.voxelType, IMG_FLOAT);
  w.SetCompression(false);
  EXPECT_FALSE(w.header.compression);
  w.SetOffset(Vector3d<float>(-1, 2.5f, 3));
  EXPECT_EQ(w.header.offset, Vector3d<float>(-1, 2.5f, 3));
  const std::map<std::string, std::string> d = {{"k", "v"}};
  w.SetDescription(d);
  EXPECT_EQ(w.header.description, d);

  // One vector, reused; zeros are stored unchecked.
  w.SetResolution(Vector3d<float>(1, 2, 3));
  // Keeps the address from the first call so that the second can be shown to write into the same
  // vector.
  Vector3d<float>* first = w.header.resolution;
  ASSERT_NE(first, nullptr);
  // ImageHeader treats a zero as undefined, but this setter accepts it, so the decision whether a
  // resolution is worth passing on lies with the caller. SaveImage makes it by asking IsDefined,
  // as the recording writer shows further down.
  w.SetResolution(Vector3d<float>(0, 0, 0));
  EXPECT_EQ(w.header.resolution, first);
  EXPECT_EQ(*w.header.resolution, Vector3d<float>(0, 0, 0));
}

TEST(ImageIOHeaders, DefaultDataOperationsLeaveTheBufferAlone) {
  ProbeReader r("x", nullptr);
  // These buffers have the element types that the probes do not override, so the calls reach the
  // base-class defaults. Distinct starting values make a stray write visible.
  float f[2] = {1.5f, 2.5f};
  double d[1] = {3};
  int i[1] = {4};
  size_t s[1] = {5};
  Vector3d<float> vf[1] = {Vector3d<float>(6)};
  Vector3d<double> vd[1] = {Vector3d<double>(7)};
  std::complex<float> cf[1] = {{8, 9}};
  std::complex<double> cd[1] = {{10, 11}};
  r.LoadImageData(f);
  r.LoadImageData(d);
  r.LoadImageData(i);
  r.LoadImageData(s);
  r.LoadImageData(vf);
  r.LoadImageData(vd);
  r.LoadImageData(cf);
  r.LoadImageData(cd);
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], 2.5f);
  EXPECT_EQ(d[0], 3);
  EXPECT_EQ(i[0], 4);
  EXPECT_EQ(s[0], 5u);
  EXPECT_EQ(vf[0], Vector3d<float>(6));
  EXPECT_EQ(vd[0], Vector3d<double>(7));
  EXPECT_EQ(cf[0], std::complex<float>(8, 9));
  EXPECT_EQ(cd[0], std::complex<double>(10, 11));

  // For the writer, the point is that the default operations return without throwing; f is checked
  // once more afterwards.
  ProbeWriter w;
  w.SaveImageInfo();
  w.SaveImageData(f);
  w.SaveImageData(d);
  w.SaveImageData(i);
  w.SaveImageData(s);
  w.SaveImageData(vf);
  w.SaveImageData(vd);
  w.SaveImageData(cf);
  w.SaveImageData(cd);
  EXPECT_EQ(f[0], 1.5f);
}

// =============================================================================================
// Factories, reading and saving images

namespace {

using VoxelVOI = VOI<T_pair<int, size_t>>;
using RGB8 = RGB_generic<unsigned char>;
using RGB16 = RGB_generic<unsigned short>;

// The one-byte content is no valid image. It is enough for refusals that depend on the path, the
// extension or the arguments, and the temporary stream closes the file at the end of the
// statement.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Builds a test image whose voxels follow from their flat index. RGB channels grow at different
// rates, so voxel 2 is (2, 6, 11) and swapped channels would show.
template <class T>
Image3d<T> Ramp(size_t x, size_t y, size_t z) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  // Other types get i * 3 + 1. In an unsigned char this wraps: voxel 85 would be 256 and becomes
  // 0. A 5 x 3 x 2 image stays below that, ending at 29 * 3 + 1 = 88.
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    // True at 0, 5 and 7, then repeating every 9 voxels, so the pattern is irregular within a row
    // and shifted or mirrored bits are noticed.
    if constexpr (std::is_same_v<T, bool>) img.SetVoxel(i, (i * 7 + i / 3) % 3 == 0);
    else if constexpr (std::is_same_v<T, RGB8> || std::is_same_v<T, RGB16>)
      img.SetVoxel(i, T(static_cast<decltype(T().r)>(i), static_cast<decltype(T().r)>(i * 3),
                        static_cast<decltype(T().r)>(i * 5 + 1)));
    else img.SetVoxel(i, static_cast<T>(i * 3 + 1));
  }
  return img;
}

// A file of the given voxel type written by the TIFF writer alone.
template <class T>
void WriteFile(const std::string& path, const Image3d<T>& img) {
  // Bypasses Image3d::SaveImage, so the reading tests do not depend on it. The setters have to
  // come before SaveImageInfo, which uses the header they fill, and the voxel data goes last.
  TIFFWriter w(path.c_str());
  w.SetDim(img.GetSize());
  w.SetVoxelType(VoxelTypeCode<T>::value);
  // Skipping this for an undefined resolution yields a file without one. Otherwise the placeholder
  // (10, 10, 10) would be stored as if it were real, and the tests of files without a resolution
  // would lose their input.
  if (img.GetResolution().IsDefined()) w.SetResolution(img.GetResolution().GetRes());
  w.SetOffset(img.GetOffset());
  w.SaveImageInfo();
  w.SaveImageData(img.GetFirstVoxelAddr());
}

// The progress lines of ReadImage and SaveImage, in order, among the codec's diagnostic lines.
std::vector<std::string> ProgressLines(const std::string& err) {
  static const char* const prefixes[] = {"Trying to open the image: ", "Reading image header.",
                                         "Reading image data.", "Image successfully read.",
                                         "Saving image: ", "Saving image header.",
                                         "Saving image data.", "Image saved successfully."};
  std::vector<std::string> lines;
  std::istringstream in(err);
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test,
  // so lines that end in a path match too. No listed text is a prefix of another, so a line is
  // added at most once.
  for (std::string line; std::getline(in, line);)
    for (const char* p : prefixes)
      if (line.rfind(p, 0) == 0) lines.push_back(line);
  return lines;
}

// Counts the entries of /proc/self/fd, so it needs Linux. Walking the directory opens a descriptor
// that is counted as well; compare two results and do not rely on the absolute number.
size_t OpenFileCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Gives the spelling of the voxel type in ReadImage's error messages. The general template has no
// body, so a voxel type added without a specialization fails to link instead of comparing against
// wrong text.
template <class T>
const char* TypeText();
template <> const char* TypeText<unsigned char>() { return "unsigned char"; }
template <> const char* TypeText<unsigned short>() { return "unsigned short"; }
template <> const char* TypeText<int>() { return "int"; }
template <> const char* TypeText<float>() { return "float"; }
template <> const char* TypeText<double>() { return "double"; }
template <> const char* TypeText<RGB8>() { return "RGB_generic<unsigned char>"; }
template <> const char* TypeText<RGB16>() { return "RGB_generic<unsigned short>"; }
template <> const char* TypeText<Vector3d<float>>() { return "Vector3d<float>"; }
template <> const char* TypeText<Vector3d<double>>() { return "Vector3d<double>"; }
// The messages drop the std:: prefix.
template <> const char* TypeText<std::complex<float>>() { return "complex<float>"; }
template <> const char* TypeText<std::complex<double>>() { return "complex<double>"; }
// size_t appears under its underlying type, which is unsigned long on 64-bit Linux.
template <> const char* TypeText<size_t>() { return "unsigned long"; }
template <> const char* TypeText<bool>() { return "bool"; }

// A reader that stands for any file: it logs the calls ReadImage makes.
struct ScriptedReader : ImageReader {
  // One entry per call, in order of arrival. Tests compare the whole list, so an extra, lost or
  // reordered call fails.
  std::vector<std::string> calls;
  // Takes effect only with hasResolution set. Otherwise header.resolution stays null, which is how
  // a reader says that the file has no resolution.
  Vector3d<float> fileResolution{1, 1, 1};
  bool hasResolution = false;
  ScriptedReader() : ImageReader("scripted", nullptr) {}
  using ImageReader::LoadImageData;
  // Logs the call and then forwards it, so the base class still stores the channel.
  void ChooseChannel(int c) override {
    calls.push_back("channel " + std::to_string(c));
    ImageReader::ChooseChannel(c);
  }
  void LoadImageInfo() override {
    calls.push_back("info");
    // 4 * 3 * 2 gives the 24 voxels that LoadImageData writes; change the two together.
    header.size = Vector3d<size_t>(4, 3, 2);
    header.voxelType = IMG_GRAY8;
    header.offset = Vector3d<float>(1, 2, 3);
    header.description = {{"k", "v"}};
    if (hasResolution) header.resolution = new Vector3d<float>(fileResolution);
  }
  void LoadImageData(unsigned char* data) override {
    calls.push_back("data");
    // Writes 24 values without knowing the size of the buffer, so ReadImage must have made room
    // from the header first. Voxel 23 receives 23, which the test looks up.
    for (size_t i = 0; i < 24; ++i) data[i] = static_cast<unsigned char>(i);
  }
  // The remaining overrides stay empty because the header announces IMG_GRAY8, which leads to the
  // unsigned char overload.
  void LoadImageData(RGB16*) override {}
  void LoadImageData(unsigned short*) override {}
  void LoadImageData(RGB8*) override {}
  void LoadImageData(bool*) override {}
};

// A writer that keeps what it was told by the time SaveImageInfo runs.
struct RecordingWriter : ImageWriter {
  std::vector<std::string> calls;
  // The header as it stood when SaveImageInfo ran. A setter called later would change header but
  // not this copy, so the test can tell a late call from a timely one.
  ImageFileHeader atInfo;
  bool resolutionAtInfo = false;
  Vector3d<float> resolution;
  RecordingWriter() : ImageWriter("recorded", nullptr) {}
  using ImageWriter::SaveImageData;
  void SaveImageInfo() override {
    calls.push_back("info");
    atInfo = header;
    resolutionAtInfo = header.resolution != nullptr;
    // The header holds the resolution by pointer, so its value is copied out here and the pointer
    // in the copy is cleared below. Tests read resolutionAtInfo and resolution instead.
    if (header.resolution) resolution = *header.resolution;
    atInfo.resolution = nullptr;
  }
  // Only the gray overload logs; data sent to another overload would leave "data" out of the list
  // and fail the comparison.
  void SaveImageData(const unsigned char*) override { calls.push_back("data"); }
  void SaveImageData(const RGB16*) override {}
  void SaveImageData(const unsigned short*) override {}
  void SaveImageData(const RGB8*) override {}
  void SaveImageData(const bool*) override {}
};

}  // namespace

TEST(ImageFactory, CreateReaderRefusals) {
  TempDir dir;
  // The files must exist, or the "not found" refusal would hide the one under test. The empty
  // extension adds no dot and gives plain "f".
  for (const char* ext : {"png", "tga", "mha", "mhd", "ics", "h5", "dcm", "ormo", "jpg", "Tif", "",
                          "tiff", "ome.tiff", "jpeg"})
    Touch(dir.File(std::string("f") + (*ext ? "." : "") + ext));
  // One directory carries a valid image extension, to show that "folder.tif" is refused as a
  // directory and not handed to the TIFF reader.
  for (const char* name : {"folder", "folder.tif"}) std::filesystem::create_directory(dir.File(name));
  const VoxelVOI voi(0, 0, 0, 1, 1, 1);
  const std::string regexText =
      "ormolibs: Support for regular expressions is missing. Enable WITH_REGEX flag and "
      "recompile the ormolibs.";
  // The cases also fix which refusal wins. With regex set, a missing file still gets the message
  // about regular expressions, so that check comes before the search for the file. An .ormo file
  // gets the same text even without the flag.
  const struct {
    std::string name;
    const VoxelVOI* voi;
    bool regex;
    std::string message;
  } cases[] = {
      {dir.File("missing.tga"), nullptr, false,
       "ORMO::ImageReader: file '" + dir.File("missing.tga") + "' not found or cannot be read."},
      {dir.File("missing.tif"), &voi, false,
       "ORMO::ImageReader: file '" + dir.File("missing.tif") + "' not found or cannot be read."},
      {dir.File("f.png"), nullptr, false,
       "ORMO::ImageReader: recompile 'ormolib' with flag WITH_PNG"},
      {dir.File("f.tga"), nullptr, false,
       "ORMO::ImageReader: recompile 'ormolib' with flag WITH_TARGA"},
      {dir.File("f.mha"), nullptr, false,
       "ORMO::ImageReader: recompile 'ormolib' with flag WITH_METAIO"},
      {dir.File("f.mhd"), nullptr, false,
       "ORMO::ImageReader: recompile 'ormolib' with flag WITH_METAIO"},
      {dir.File("f.ics"), nullptr, false,
       "ORMO::ImageReader: recompile 'ormolib' with flag WITH_ICS"},
      {dir.File("f.h5"), nullptr, false,
       "ORMO::ImageReader: recompile 'ormolib' with flag WITH_HDF5"},
      {dir.File("f.dcm"), nullptr, false,
       "ORMO::ImageReader: recompile 'ormolib' with flag WITH_DCM"},
      {dir.File("f"), nullptr, false, "ORMO::ImageReader: unknown image file format."},
      {dir.File("folder"), nullptr, false,
       "ORMO::ImageReader: '" + dir.File("folder") + "' is a directory."},
      {dir.File("folder.tif"), nullptr, false,
       "ORMO::ImageReader: '" + dir.File("folder.tif") + "' is a directory."},
      {dir.File("f.Tif"), nullptr, false, "ORMO::ImageReader: unknown image file format."},
      // Only the table's own spellings, in lower or upper case.
      {dir.File("f.tiff"), nullptr, false, "ORMO::ImageReader: unknown image file format."},
      {dir.File("f.ome.tiff"), nullptr, false, "ORMO::ImageReader: unknown image file format."},
      {dir.File("f.jpeg"), nullptr, false, "ORMO::ImageReader: unknown image file format."},
      {dir.File("f.ormo"), nullptr, false, regexText},
      {dir.File("f.png"), nullptr, true, regexText},
      {dir.File("missing.tif"), nullptr, true, regexText},
  };
  for (const auto& c : cases)
    ORMO_EXPECT_THROW_MSG(CreateReader(c.name.c_str(), c.voi, c.regex), IOException, c.message);
  // The JPEG file exists and its format is known, so it is the VOI that is refused, and with
  // InternalException where the cases above expect IOException.
  ORMO_EXPECT_THROW_MSG(CreateReader(dir.File("f.jpg").c_str(), &voi, false), InternalException,
                        "VOI support not available for JPEG images.");
  // A null name is reported as an empty pattern, not dereferenced.
  ORMO_EXPECT_THROW_MSG(CreateReader(nullptr, nullptr, false), IOException,
                        "ORMO::ImageReader: no file matches ''.");
}

TEST(ImageFactory, CreateReaderMakesATiffReaderInEitherCase) {
  TempDir dir;
  // The cast looks at the concrete class behind the handle, which shows that an upper-case
  // extension leads to the same reader as a lower-case one.
  for (const char* name : {"a.tif", "b.TIF"}) {
    WriteFile(dir.File(name), Ramp<unsigned char>(3, 2, 1));
    ReaderHandle r(CreateReader(dir.File(name).c_str(), nullptr, false));
    EXPECT_NE(dynamic_cast<TIFFReader*>(r.get()), nullptr) << name;
  }
  // Null must be accepted by both functions, as delete accepts it.
  DestroyReader(nullptr);
  DestroyWriter(nullptr);
}

TEST(ImageFactory, CreateWriterChoosesByFormatThenExtension) {
  TempDir dir;
  const std::string ics = "ORMO::ImageWriter: recompile 'ormolib' with flag WITH_ICS";
  enum Made { kRefused, kTiff, kJpeg, kSequence, kOrmo };
  // Format 0 leaves the choice to the extension, while another value overrides it: "a.jpg" with 5
  // makes a TIFF writer, and "a.tif" with 99 is refused despite its extension. Depth matters for
  // the two-dimensional formats: "a.jpg" gets a JPEG writer for z = 1 but a sequence writer for z
  // = 5, and "a.png" is refused for one slice yet accepted for three. TIFF takes z = 5 by itself.
  const struct {
    std::string name;
    int format;
    size_t z;
    Made made;
    std::string message;  // of a refusal
  } cases[] = {
      {"noext", 0, 1, kRefused, "ORMO::ImageWriter: unknown image file format."},
      {"a.Tif", 0, 1, kRefused, "ORMO::ImageWriter: unknown image file format."},
      {"a.tiff", 0, 1, kRefused, "ORMO::ImageWriter: unknown image file format."},
      {"a.ome.tiff", 0, 1, kRefused, "ORMO::ImageWriter: unknown image file format."},
      {"a.jpeg", 0, 1, kRefused, "ORMO::ImageWriter: unknown image file format."},
      {"a.ome.tif", 0, 1, kTiff, ""},
      {"a.png", 0, 1, kRefused, "ORMO::ImageWriter: recompile 'ormolib' with flag WITH_PNG"},
      {"a.tga", 0, 1, kRefused, "ORMO::ImageWriter: recompile 'ormolib' with flag WITH_TARGA"},
      {"a.mhd", 0, 1, kRefused, "ORMO::ImageWriter: recompile 'ormolib' with flag WITH_METAIO"},
      {"a.h5", 0, 1, kRefused, "ORMO::ImageWriter: recompile 'ormolib' with flag WITH_HDF5"},
      {"a.dcm", 0, 1, kRefused, "ORMO::ImageWriter: recompile 'ormolib' with flag WITH_DCM"},
      {"a.tif", 7, 1, kRefused, ics},
      {"a.tif", 8, 1, kRefused, ics},
      {"a.tif", 99, 1, kRefused, "ORMO::ImageWriter: unknown image file format."},
      {"a.tif", -1, 1, kRefused, "ORMO::ImageWriter: unknown image file format."},
      {"a.png", 0, 3, kSequence, ""},
      {"a.jpg", 0, 5, kSequence, ""},
      {"a.tga", 0, 2, kSequence, ""},
      {"a.jpg", 0, 1, kJpeg, ""},
      {"a.tif", 3, 1, kJpeg, ""},
      {"a.ormo", 0, 4, kOrmo, ""},
      {"a.tif", 0, 5, kTiff, ""},
      {"a.TIF", 0, 1, kTiff, ""},
      {"a.jpg", 5, 5, kTiff, ""},
      {"noext", 5, 1, kTiff, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " format " + std::to_string(c.format));
    const std::string path = dir.File(c.name);
    // Names such as "a.tif" recur in the table, so a leftover would spoil the check at the end of
    // the pass. Removing a file that does not exist is no error.
    std::filesystem::remove(path);
    // Wrapped in a lambda because a refusal has to be thrown inside the checking macro, while a
    // success is stored in a handle.
    const auto make = [&] {
      return CreateWriter(path.c_str(), static_cast<FileFormat>(c.format),
                          Vector3d<size_t>(4, 4, c.z), nullptr);
    };
    if (c.made == kRefused) {
      ORMO_EXPECT_THROW_MSG(make(), IOException, c.message);
      continue;
    }
    std::string err;
    // Declared outside the capture so that the writer is still alive for the type checks and the
    // file check below.
    WriterHandle w;
    err = Capture(std::cerr, [&] { w.reset(make()); });
    // Making a writer prints nothing; progress lines belong to the save itself.
    EXPECT_EQ(err, "");
    // No writer makes its file before a save is complete (TIFF and JPEG writers make only
    // their temporary at once).
    switch (c.made) {
      case kTiff: EXPECT_NE(dynamic_cast<TIFFWriter*>(w.get()), nullptr); break;
      case kJpeg: EXPECT_NE(dynamic_cast<JPEGWriter*>(w.get()), nullptr); break;
      case kOrmo: EXPECT_NE(dynamic_cast<ORMOWriter*>(w.get()), nullptr); break;
      default:
        EXPECT_NE(dynamic_cast<SequenceWriter*>(w.get()), nullptr);
        // Tells a plain sequence writer from an ORMOWriter, which the cast above would not do if
        // ORMOWriter derives from SequenceWriter.
        EXPECT_EQ(dynamic_cast<ORMOWriter*>(w.get()), nullptr);
        break;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(ImageFactory, ReadImageTypeAndHeader) {
  TempDir dir;
  const std::string with = dir.File("with.tif"), without = dir.File("without.tif");
  Image3d<unsigned short> img = Ramp<unsigned short>(5, 4, 3);
  // The components are not all equal and the offset's differ, so a mix-up between z and the other
  // axes, or between the two vectors, would be noticed.
  img.SetResolution(Resolution(2.0f, 2.0f, 0.5f));
  img.SetOffset(Vector3d<float>(1, 2, 3));
  WriteFile(with, img);
  WriteFile(without, Ramp<RGB8>(2, 2, 1));

  std::string err;
  ImageHeader h;
  err = Capture(std::cerr, [&] {
    // Passing IMG_JPEG for a .tif file does no harm: the voxel type comes back right because the
    // reader is chosen by the extension.
    EXPECT_EQ(ReadImageType(with.c_str(), IMG_JPEG), IMG_GRAY16);
    h = ReadImageHeader(with.c_str(), IMG_NO_FORMAT);
  });
  EXPECT_EQ(h.size, Vector3d<size_t>(5, 4, 3));
  EXPECT_EQ(h.voxelType, IMG_GRAY16);
  EXPECT_EQ(h.offset, Vector3d<float>(1, 2, 3));
  EXPECT_TRUE(h.resolution.IsDefined());
  EXPECT_EQ(h.resolution.GetRes(), Vector3d<float>(2, 2, 0.5f));

  // h still holds the defined resolution of the first file, so this also shows that the result
  // replaces all of it.
  Capture(std::cerr, [&] { h = ReadImageHeader(without.c_str(), IMG_TIFF); });
  EXPECT_EQ(h.voxelType, IMG_RGB);
  EXPECT_FALSE(h.resolution.IsDefined());
  EXPECT_EQ(h.resolution.GetRes(), Vector3d<float>(10, 10, 10));

  // The refusal from CreateReader reaches the caller unchanged.
  ORMO_EXPECT_THROW_MSG(ReadImageType(dir.File("none.tif").c_str(), IMG_TIFF), IOException,
                        "ORMO::ImageReader: file '" + dir.File("none.tif") +
                            "' not found or cannot be read.");
}

// ---- ReadImage --------------------------------------------------------------------------------

template <class T>
class ReadImageTyped : public ::testing::Test {};
// The test body is compiled once per voxel type, so types without a file of their own, such as int
// or double, go through the refusal for all six files.
TYPED_TEST_SUITE(ReadImageTyped, ORMO_GTEST_TYPES(ORMO_ALL_VOXEL_TYPES));

// Every instance reads exactly its own file type and refuses the others untouched.
TYPED_TEST(ReadImageTyped, AcceptsOnlyTheFilesOwnVoxelType) {
  using T = TypeParam;
  TempDir dir;
  const struct {
    const char* file;
    ImgVoxelType type;
    const char* word;
  } files[] = {{"bin.tif", IMG_BINARY, "Binary"}, {"g8.tif", IMG_GRAY8, "GRAY8"},
               {"g16.tif", IMG_GRAY16, "GRAY16"}, {"rgb.tif", IMG_RGB, "RGB8"},
               {"rgb16.tif", IMG_RGB16, "RGB16"}, {"f.tif", IMG_FLOAT, "Float"}};
  WriteFile(dir.File("bin.tif"), Ramp<bool>(5, 3, 2));
  WriteFile(dir.File("g8.tif"), Ramp<unsigned char>(5, 3, 2));
  WriteFile(dir.File("g16.tif"), Ramp<unsigned short>(5, 3, 2));
  WriteFile(dir.File("rgb.tif"), Ramp<RGB8>(5, 3, 2));
  WriteFile(dir.File("rgb16.tif"), Ramp<RGB16>(5, 3, 2));
  WriteFile(dir.File("f.tif"), Ramp<float>(5, 3, 2));
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    Image3d<T> img;
    // A one-voxel image with a description serves as a marker: after a refusal both must still be
    // there, and after a successful read both must have been replaced.
    img.MakeRoom(1, 1, 1);
    img.SetDescription({{"mine", "yes"}});
    const std::string path = dir.File(f.file);
    // This comparison happens at run time, so on its own it would not keep the branch from being
    // compiled for each T. The if constexpr inside limits the comparison code to the six types
    // that have a file.
    if (VoxelTypeCode<T>::value == f.type) {
      if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, unsigned char> ||
                    std::is_same_v<T, unsigned short> || std::is_same_v<T, RGB8> ||
                    std::is_same_v<T, RGB16> || std::is_same_v<T, float>) {
        Capture(std::cerr, [&] { img.ReadImage(path.c_str()); });
        const Image3d<T> expected = Ramp<T>(5, 3, 2);
        EXPECT_EQ(std::vector<T>(img.begin(), img.end()),
                  std::vector<T>(expected.begin(), expected.end()));
        EXPECT_TRUE(img.GetDescription().empty()) << "replaced by the file's";
      }
    } else {
      std::string err;
      ORMO_EXPECT_THROW_MSG(err = Capture(std::cerr, [&] { img.ReadImage(path.c_str()); }),
                            IOException,
                            std::string("Image3d<") + TypeText<T>() +
                                ">::ReadImage Incompatible input file type (Voxel type = " +
                                f.word + ")");
      // The type is checked before room is made, so a refused image keeps its old size and
      // description.
      EXPECT_EQ(img.GetSize(), Vector3d<size_t>(1, 1, 1));
      EXPECT_EQ(img.GetDescription().size(), 1u);
    }
  }
}

TEST(ReadImage, BadVoiSizeIsRefusedBeforeAnyVoxelIsRead) {
  TempDir dir;
  const std::string path = dir.File("v.tif");
  WriteFile(path, Ramp<unsigned char>(10, 10, 12));
  const size_t huge = std::numeric_limits<size_t>::max();
  // The field ends is offset plus size per axis, as the message prints it. In the first case z
  // gives 5 + 10 = 15, beyond 12. A negative offset is refused even when its end, such as (4,5,5),
  // lies inside the file, and so is a size with a single zero.
  const struct {
    VoxelVOI voi;
    const char* ends;
  } cases[] = {
      {VoxelVOI(0, 0, 5, 10, 10, 10), "(10,10,15)"},
      {VoxelVOI(5, 0, 5, 10, 10, 10), "(15,10,15)"},
      {VoxelVOI(0, 3, 0, 10, 10, 12), "(10,13,12)"},
      {VoxelVOI(-1, 0, 0, 5, 5, 5), "(4,5,5)"},
      {VoxelVOI(0, 0, -2, 5, 5, 5), "(5,5,3)"},
      {VoxelVOI(0, 0, 0, 0, 0, 0), "(0,0,0)"},
      {VoxelVOI(2, 2, 2, 0, 5, 5), "(2,7,7)"},
      {VoxelVOI(1, 0, 0, huge, 1, 1), "(0,1,1)"},  // the end wraps to 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.voi);
    Image3d<unsigned char> img;
    std::string err;
    ORMO_EXPECT_THROW_MSG(err = Capture(std::cerr, [&] { img.ReadImage(path.c_str(), &c.voi); }),
                          IOException,
                          std::string("Image3d<unsigned char>::ReadImage Bad VOI size; Offset: ") +
                              c.ends + " GetDim: (10,10,12)");
    // The VOI is checked before the image is touched, so neither size nor resolution has been
    // taken from the file.
    EXPECT_TRUE(img.IsEmpty());
    EXPECT_FALSE(img.GetResolution().IsDefined());
  }
}

TEST(ReadImage, ProgressLinesInOrder) {
  TempDir dir;
  const std::string path = dir.File("p.tif");
  WriteFile(path, Ramp<unsigned char>(4, 4, 2));
  Image3d<unsigned char> img;
  // The whole list is compared, so the order of the lines counts as well as their text.
  EXPECT_EQ(ProgressLines(Capture(std::cerr, [&] { img.ReadImage(path.c_str()); })),
            (std::vector<std::string>{"Trying to open the image: " + path,
                                      "Reading image header.", "Reading image data.",
                                      "Image successfully read."}));
  // A failed read writes no line of its own; those before the failure stay.
  Image3d<unsigned short> wrong;
  // The buffer is swapped by hand because the text written before the exception is wanted, and a
  // Capture left by an exception returns nothing. EXPECT_THROW catches the exception, so the line
  // that restores the buffer is reached.
  std::ostringstream buf;
  std::streambuf* old = std::cerr.rdbuf(buf.rdbuf());
  EXPECT_THROW(wrong.ReadImage(path.c_str()), IOException);
  std::cerr.rdbuf(old);
  EXPECT_EQ(ProgressLines(buf.str()),
            (std::vector<std::string>{"Trying to open the image: " + path,
                                      "Reading image header."}));
}

TEST(ReadImage, ResolutionAndOffsetRules) {
  TempDir dir;
  const std::string withRes = dir.File("r.tif"), noRes = dir.File("n.tif");
  Image3d<unsigned char> file = Ramp<unsigned char>(30, 30, 4);
  // Resolution counts voxels per micron, so voxel distances are divided by it to get microns.
  file.SetResolution(Resolution(2.0f, 4.0f, 0.5f));
  file.SetOffset(Vector3d<float>(1, 2, 3));
  WriteFile(withRes, file);
  WriteFile(noRes, Ramp<unsigned char>(30, 30, 4));
  // Moves the file's offset (1, 2, 3) by 4/2, 8/4 and 1/0.5 microns, which gives (3, 4, 5).
  const VoxelVOI voi(4, 8, 1, 10, 10, 2);
  // Used with the file that has no resolution: the placeholder of 10 then does the conversion, and
  // 10/10, 20/10 and 0/10 give (1, 2, 0).
  const VoxelVOI shift(10, 20, 0, 5, 5, 1);
  // An offset passed in is final: the VOI's shift is not added to it.
  const Vector3d<float> given(-7, 8, 9);
  // Passing an undefined resolution is not the same as passing null. It overrides the file's, so
  // the shift is computed with 10 and the offset becomes 1 + 4/10, 2 + 8/10 and 3 + 1/10.
  Resolution undefined;
  const Resolution explicitRes(1, 1, 1);
  // A null voi, offset or resolution means that the whole image or the file's own value is taken.
  const struct {
    const char* name;
    std::string file;
    const VoxelVOI* voi;
    const Vector3d<float>* offset;
    const Resolution* resolution;
    bool defined;
    Vector3d<float> res, offsetOut;
  } cases[] = {
      {"file's own", withRes, nullptr, nullptr, nullptr, true, {2, 4, 0.5f}, {1, 2, 3}},
      {"VOI shift in microns", withRes, &voi, nullptr, nullptr, true, {2, 4, 0.5f}, {3, 4, 5}},
      {"explicit offset is not shifted", withRes, &voi, &given, nullptr, true, {2, 4, 0.5f}, given},
      {"explicit undefined resolution", withRes, &voi, nullptr, &undefined, false, {10, 10, 10},
       {1.4f, 2.8f, 3.1f}},
      {"explicit resolution", noRes, nullptr, nullptr, &explicitRes, true, {1, 1, 1}, {0, 0, 0}},
      {"no resolution in the file", noRes, &shift, nullptr, nullptr, false, {10, 10, 10},
       {1, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image3d<unsigned char> img;
    Capture(std::cerr, [&] { img.ReadImage(c.file.c_str(), c.voi, false, 0, c.offset, c.resolution); });
    EXPECT_EQ(img.GetResolution().IsDefined(), c.defined);
    EXPECT_EQ(img.GetResolution().GetRes(), c.res);
    // Quotients such as 4/10 have no exact binary form, so the offset is compared with a tolerance
    // of a few units in the last place.
    EXPECT_FLOAT_EQ(img.GetOffset().x, c.offsetOut.x);
    EXPECT_FLOAT_EQ(img.GetOffset().y, c.offsetOut.y);
    EXPECT_FLOAT_EQ(img.GetOffset().z, c.offsetOut.z);
    EXPECT_EQ(img.GetSize(), c.voi ? c.voi->size : Vector3d<size_t>(30, 30, 4));
  }

  // A VOI whose ends equal the file's size is accepted and read from its offset on.
  const VoxelVOI tail(20, 25, 2, 10, 5, 2);
  Image3d<unsigned char> img;
  Capture(std::cerr, [&] { img.ReadImage(withRes.c_str(), &tail); });
  ASSERT_EQ(img.GetSize(), Vector3d<size_t>(10, 5, 2));
  EXPECT_EQ(img.GetVoxel(0, 0, 0), file.GetVoxel(20, 25, 2));
  // The last voxel of the VOI falls on the last voxel of the file, since 20 + 9, 25 + 4 and 2 + 1
  // give (29, 29, 3).
  EXPECT_EQ(img.GetVoxel(9, 4, 1), file.GetVoxel(29, 29, 3));
}

TEST(ReadImage, CallSequenceOnTheReader) {
  // The second case has a resolution vector with a zero in it; the image must treat that like no
  // resolution at all.
  const struct {
    bool hasResolution;
    Vector3d<float> res;
    bool defined;
  } cases[] = {{false, {}, false}, {true, {1, 0, 1}, false}, {true, {2, 2, 4}, true}};
  for (const auto& c : cases) {
    ScriptedReader reader;
    reader.hasResolution = c.hasResolution;
    reader.fileResolution = c.res;
    Image3d<unsigned char> img;
    img.SetDescription({{"old", "x"}});
    Capture(std::cerr, [&] {
      // Runs the reading steps on a given reader without going through CreateReader, so no file
      // named "scripted" has to exist.
      detail::ReadImageWith(img, reader, nullptr, 3, nullptr, nullptr);
    });
    // The channel is handed over both before and after the header is read, and the data comes
    // last. Leaving out either channel call fails here.
    EXPECT_EQ(reader.calls,
              (std::vector<std::string>{"channel 3", "info", "channel 3", "data"}));
    EXPECT_EQ(img.GetResolution().IsDefined(), c.defined);
    if (c.defined) {
      EXPECT_EQ(img.GetResolution().GetRes(), c.res);
    }
    // The file's description replaces the old one; merging would have left "old" behind.
    EXPECT_EQ(img.GetDescription(), (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_EQ(img.GetOffset(), Vector3d<float>(1, 2, 3));
    EXPECT_EQ(img.GetVoxel(23), 23);
  }
}

TEST(ReadImage, TheReaderIsReleasedOnEveryPath) {
  TempDir dir;
  const std::string good = dir.File("g.tif"), bits = dir.File("b.tif");
  WriteFile(good, Ramp<unsigned char>(8, 8, 2));
  {
    // FillOrder 2 fails only once the voxels are read.
    InstallTagExtender();
    // libtiff is used directly because WriteFile has no way to set the fill order.
    TIFF* tif = TIFFOpen(bits.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    unsigned char row[4] = {1, 2, 3, 4};
    // TIFFWriteScanline returns 1 on success; without this check a broken fixture could pass for
    // the read failure wanted below.
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    // Closing writes the directory and frees the descriptor, so it has to happen before the files
    // are counted.
    TIFFClose(tif);
  }
  // Taken after the fixtures are written, so that only the reads below can change the count.
  const size_t before = OpenFileCount();
  // One column too wide: 9 against the file's 8.
  const VoxelVOI bad(0, 0, 0, 9, 1, 1);
  Image3d<unsigned char> img;
  Image3d<float> other;
  std::ostringstream sink;
  std::streambuf* old = std::cerr.rdbuf(sink.rdbuf());
  // The failures come at different stages: while voxels are read, at the VOI check, at the type
  // check and when the reader is made. A successful read follows. A reader left alive by one of
  // them would keep its file open and raise the count.
  EXPECT_THROW(img.ReadImage(bits.c_str()), IOException);
  EXPECT_THROW(img.ReadImage(good.c_str(), &bad), IOException);
  EXPECT_THROW(other.ReadImage(good.c_str()), IOException);
  EXPECT_THROW(ReadImageHeader(dir.File("none.tif").c_str(), IMG_TIFF), IOException);
  img.ReadImage(good.c_str());
  std::cerr.rdbuf(old);
  EXPECT_EQ(OpenFileCount(), before);
}

TEST(ReadImage, FileConstructorsForwardToReadImage) {
  TempDir dir;
  const std::string path = dir.File("c.tif");
  Image3d<unsigned short> file = Ramp<unsigned short>(6, 5, 3);
  file.SetResolution(Resolution(2.0f, 2.0f, 1.0f));
  WriteFile(path, file);
  std::ostringstream sink;
  std::streambuf* old = std::cerr.rdbuf(sink.rdbuf());
  // With no offset in the file and a resolution of (2, 2, 1), this start of (2, 1, 1) becomes the
  // image offset (1, 0.5, 1).
  const VoxelVOI voi(2, 1, 1, 3, 2, 2);
  const Image3d<unsigned short> whole(path.c_str());
  const Image3d<unsigned short> part(path.c_str(), &voi);
  const Vector3d<float> offset(5, 5, 5);
  const Resolution res(3, 3, 3);
  // The arguments have the same order and meaning as those of ReadImage: path, VOI, regex flag,
  // channel, offset, resolution.
  const Image3d<unsigned short> overridden(path.c_str(), nullptr, false, 0, &offset, &res);
  // Put back here so that failures of the checks below are not affected by the swapped stream, and
  // swapped again for the two refusals.
  std::cerr.rdbuf(old);
  EXPECT_EQ(std::vector<unsigned short>(whole.begin(), whole.end()),
            std::vector<unsigned short>(file.begin(), file.end()));
  EXPECT_EQ(part.GetSize(), voi.size);
  EXPECT_EQ(part.GetVoxel(0, 0, 0), file.GetVoxel(2, 1, 1));
  EXPECT_EQ(part.GetOffset(), Vector3d<float>(1, 0.5f, 1));
  EXPECT_EQ(overridden.GetOffset(), offset);
  EXPECT_EQ(overridden.GetResolution().GetRes(), res.GetRes());

  old = std::cerr.rdbuf(sink.rdbuf());
  // The message names the type Image3d<Vector3d<float>>, not VectField3d, because the reading is
  // done by Image3d.
  ORMO_EXPECT_THROW_MSG(VectField3d<float> field(path.c_str()), IOException,
                        "Image3d<Vector3d<float>>::ReadImage Incompatible input file type "
                        "(Voxel type = GRAY16)");
  ORMO_EXPECT_THROW_MSG(Image3d<int> labels(path.c_str()), IOException,
                        "Image3d<int>::ReadImage Incompatible input file type (Voxel type = "
                        "GRAY16)");
  std::cerr.rdbuf(old);
}

// ---- SaveImage --------------------------------------------------------------------------------

TEST(SaveImage, WriterIsToldEverythingBeforeItsHeaderIsWritten) {
  // Covers an image with a resolution and one without.
  for (bool defined : {true, false}) {
    Image3d<unsigned char> img = Ramp<unsigned char>(4, 3, 2);
    img.SetOffset(Vector3d<float>(1, 2, 3));
    if (defined) img.SetResolution(Resolution(2, 2, 4));
    // "Software" clashes with an entry that saving adds, while "note" does not: the first is
    // overwritten for the file and the second is passed through.
    img.SetDescription({{"Software", "mine"}, {"note", "kept"}});
    RecordingWriter w;
    Capture(std::cerr, [&] { detail::SaveImageWith(img, w, false); });
    EXPECT_EQ(w.calls, (std::vector<std::string>{"info", "data"}));
    EXPECT_EQ(w.atInfo.size, Vector3d<size_t>(4, 3, 2));
    EXPECT_EQ(w.atInfo.voxelType, IMG_GRAY8);
    EXPECT_FALSE(w.atInfo.compression);
    EXPECT_EQ(w.atInfo.offset, Vector3d<float>(1, 2, 3));
    // For an undefined resolution the writer must hold no vector at all; handing over the
    // placeholder would make it look real in the file.
    EXPECT_EQ(w.resolutionAtInfo, defined);
    if (defined) {
      EXPECT_EQ(w.resolution, Vector3d<float>(2, 2, 4));
    }
    EXPECT_EQ(w.atInfo.description,
              (std::map<std::string, std::string>{
                  {"Software", "ormolib"}, {"URL", ORMO_HOME_PAGE}, {"note", "kept"}}));
    // The additions go to the writer's description, so saving leaves the image's own entries as
    // they were.
    EXPECT_EQ(img.GetDescription().at("Software"), "mine");
    EXPECT_EQ(img.GetDescription().count("URL"), 0u);
  }
}

TEST(SaveImage, ProgressLinesAndFormats) {
  TempDir dir;
  const Image3d<unsigned char> img = Ramp<unsigned char>(7, 5, 1);
  const std::string tif = dir.File("a.tif");
  EXPECT_EQ(ProgressLines(Capture(std::cerr, [&] { img.SaveImage(tif.c_str(), IMG_NO_FORMAT, false); })),
            (std::vector<std::string>{"Saving image: " + tif, "Saving image header.",
                                      "Saving image data.", "Image saved successfully."}));
  {
    // Opened with libtiff itself, so the check does not depend on this library's reader.
    TIFF* t = TIFFOpen(tif.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t compression = 0;
    // The Defaulted variant fills in the standard value when the tag is absent. libtiff writes
    // this tag as 16 bits, so the variable must be a uint16_t.
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    // Being at the last directory straight after opening means that the file has one page, as fits
    // one slice.
    EXPECT_TRUE(TIFFLastDirectory(t));
    TIFFClose(t);
  }
  // An explicit format wins over the extension; a VOI changes nothing.
  const std::string jpg = dir.File("a.jpg"), withVoi = dir.File("v.tif");
  // Covers 2 x 2 of the 7 x 5 voxels, so a VOI that was applied would give a smaller image and
  // different bytes.
  const VoxelVOI voi(1, 1, 0, 2, 2, 1);
  Capture(std::cerr, [&] {
    img.SaveImage(jpg.c_str(), IMG_TIFF, false);
    img.SaveImage(withVoi.c_str(), IMG_NO_FORMAT, false, &voi);
  });
  // Binary mode keeps the bytes as they are; the empty braces make the end-of-stream iterator.
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Readers go by the extension, so the TIFF file named .jpg is compared byte by byte.
  EXPECT_EQ(bytes(jpg), bytes(tif));
  EXPECT_EQ(bytes(withVoi), bytes(tif));
}

TEST(SaveImage, EmptyImagesAreRefusedInEveryFormat) {
  // The second size shows that one zero axis is enough to make an image empty.
  for (const Vector3d<size_t> size : {Vector3d<size_t>(0, 0, 0), Vector3d<size_t>(3, 0, 2)}) {
    Image3d<unsigned char> img;
    img.MakeRoom(size);
    // Built with the same stream operator for the size that other messages use, so the test does
    // not spell out its layout.
    std::ostringstream text;
    text << "Image3d::SaveImage: the image is empty (size " << size
         << "); there is nothing to save.";
    // The text is the same for three formats with different writers, so the refusal does not
    // depend on the codec.
    for (const char* name : {"e.tif", "e.jpg", "e.ormo"}) {
      SCOPED_TRACE(name);
      // A new directory for each format, so a file left by one cannot be blamed on the next.
      TempDir dir;
      ORMO_EXPECT_THROW_MSG(Capture(std::cerr, [&] { img.SaveImage(dir.File(name).c_str()); }),
                            IOException, text.str());
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file, not even a temporary";
    }
  }
}

template <class T>
class SaveImageTyped : public ::testing::Test {};
TYPED_TEST_SUITE(SaveImageTyped, ORMO_GTEST_TYPES(ORMO_ALL_VOXEL_TYPES));

// TIFF takes six voxel types; the others are refused with the message of their step.
TYPED_TEST(SaveImageTyped, SavedAsTiffOrRefused) {
  using T = TypeParam;
  // int and size_t have no voxel type code and fail while the type is determined. The other
  // refused types have a code, which the TIFF writer then turns down in SaveImageInfo.
  constexpr bool noCode = std::is_same_v<T, int> || std::is_same_v<T, size_t>;
  constexpr bool tiffType = std::is_same_v<T, bool> || std::is_same_v<T, unsigned char> ||
                            std::is_same_v<T, unsigned short> || std::is_same_v<T, RGB8> ||
                            std::is_same_v<T, RGB16> || std::is_same_v<T, float>;
  TempDir dir;
  const std::string path = dir.File("s.tif");
  std::ostringstream sink;
  std::streambuf* old = std::cerr.rdbuf(sink.rdbuf());
  if constexpr (tiffType) {
    const Image3d<T> src = Ramp<T>(3, 2, 2);
    src.SaveImage(path.c_str());
    // Looked at before the file is read back, since reading adds its own lines to the same sink.
    EXPECT_EQ(ProgressLines(sink.str()).back(), "Image saved successfully.");
    const Image3d<T> back(path.c_str());
    EXPECT_EQ(std::vector<T>(back.begin(), back.end()), std::vector<T>(src.begin(), src.end()));
  } else {
    Image3d<T> img;
    // The voxels are left unset: the refusal comes before they would be written.
    img.MakeRoom(3, 2, 2);
    ORMO_EXPECT_THROW_MSG(img.SaveImage(path.c_str()), IOException,
                          noCode ? "Image3d::ConsistentVoxelType: unknown voxel type."
                                 : "TIFF::SaveImageInfo: Incompatible output file type");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file, not even a temporary";
    // Both refusals happen in the header step, so "Saving image data." must not have been printed.
    EXPECT_EQ(ProgressLines(sink.str()).back(), "Saving image header.");
  }
  // Must run before sink is destroyed, or std::cerr would keep a pointer to a dead buffer.
  std::cerr.rdbuf(old);
}

TEST(ImageFactory, LinkAllExports) {
  const void* fns[] = {
      reinterpret_cast<const void*>(&CreateReader), reinterpret_cast<const void*>(&DestroyReader),
      reinterpret_cast<const void*>(&CreateWriter), reinterpret_cast<const void*>(&DestroyWriter),
      reinterpret_cast<const void*>(&ReadImageType),
      reinterpret_cast<const void*>(&ReadImageHeader)};
  for (const void* f : fns) EXPECT_NE(f, nullptr);
// For one voxel type, takes the addresses of the two member functions and of the two helper
// templates behind them. The written-out pointer types fix the signatures, so a changed parameter
// fails to compile and a missing instantiation fails to link.
#define ORMO_TAKE_IO_MEMBERS_(T)                                                  \
  {                                                                               \
    auto read = &Image3d<T>::ReadImage;                                           \
    auto save = &Image3d<T>::SaveImage;                                           \
    void (*readWith)(Image3d<T>&, ImageReader&, const VoxelVOI*, int,             \
                     const Vector3d<float>*, const Resolution*) =                 \
        &detail::ReadImageWith<T>;                                                \
    void (*saveWith)(const Image3d<T>&, ImageWriter&, bool) = &detail::SaveImageWith<T>; \
    EXPECT_NE(read, nullptr);                                                     \
    EXPECT_NE(save, nullptr);                                                     \
    EXPECT_NE(readWith, nullptr);                                                 \
    EXPECT_NE(saveWith, nullptr);                                                 \
  }
  // Applies the macro to the list that also feeds the typed tests, so a voxel type added there is
  // covered here too.
  ORMO_ALL_VOXEL_TYPES(ORMO_TAKE_IO_MEMBERS_)
#undef ORMO_TAKE_IO_MEMBERS_
}
