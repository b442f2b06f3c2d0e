/*
 * These tests pin down the state of image reader, writer and header objects before any codec does
 * real work. Two stub codecs supply empty overrides so that the base classes can be instantiated,
 * and the tests then check constructor defaults, setters and the base data operations. No test
 * opens an image file, so names such as "cells.tif" only need to be stored and returned.
 */
#include <map>
#include <string>
#include <vector>

#include "image_io.h"
#include "test_util.h"

using namespace ormo;

namespace {

// The smallest codecs: they record which data operation ran.
struct ProbeReader : ImageReader {
  using ImageReader::ImageReader;
  using ImageReader::LoadImageData;
  void LoadImageInfo() override {}
  // Declaring these overloads would hide the inherited ones of the same name; the using
  // declaration above keeps the float, double, int, size_t, vector and complex versions callable
  // on a ProbeReader.
  void LoadImageData(RGB_generic<unsigned short>*) override {}
  void LoadImageData(unsigned short*) override {}
  void LoadImageData(RGB_generic<unsigned char>*) override {}
  void LoadImageData(bool*) override {}
  void LoadImageData(unsigned char*) override {}
};

// Fixes the file name and a null region, so each test can default-construct a writer and still
// know what its header should hold. As in the reader, the using declaration keeps base overloads
// visible beside the empty overrides.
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
  const VOI<T_pair<int, size_t>> voi(1, 2, 3, 4, 5, 6);
  ProbeReader r("cells.tif", &voi);
  EXPECT_EQ(r.header.fileName, "cells.tif");
  EXPECT_EQ(r.GetDim(), Vector3d<size_t>(1, 1, 1));
  EXPECT_EQ(r.GetVoxelType(), IMG_NOTYPE);
  EXPECT_EQ(r.GetOffset(), Vector3d<float>(0, 0, 0));
  EXPECT_EQ(r.GetResolution(), nullptr);
  EXPECT_TRUE(r.GetDescription().empty());
  EXPECT_EQ(r.channel, -1);
  // Compares addresses: the reader refers to the caller's region, so voi must stay alive as long
  // as the reader uses it.
  EXPECT_EQ(r.voi, &voi);
  EXPECT_TRUE(r.header.compression);
  EXPECT_TRUE(r.header.rowsTopFirst);
  EXPECT_TRUE(r.header.columnsLeftFirst);
  EXPECT_EQ(r.header.bitsPerPixel, 0);
  EXPECT_FALSE(r.header.reverseColors);
  EXPECT_EQ(r.GetNumChannels(), 0u);
  // Accepted although the channel count is still 0, so a choice made before the header is read is
  // not checked against that count.
  r.ChooseChannel(3);
  EXPECT_EQ(r.channel, 3);

  // Starts with two stale entries to show that the list is replaced, not appended to: two names go
  // in, one comes out.
  std::vector<std::string> names = {"old", "older"};
  EXPECT_EQ(r.GetFileNames(names), 1u);
  EXPECT_EQ(names, std::vector<std::string>{"cells.tif"});

  // Inheriting constructors does not pass on the default one; the compiler still generates it for
  // ProbeReader.
  ProbeReader unnamed;
  EXPECT_EQ(unnamed.header.fileName, "");
  EXPECT_EQ(unnamed.voi, nullptr);
}

TEST(ImageIOHeaders, FileHeaderConstructorArguments) {
  // The three flags are, in order, compression, rowsTopFirst and columnsLeftFirst.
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
  // A single zero component, here y, is enough to make the whole resolution undefined.
  const Vector3d<float> zeroY(1, 0, 1), full(2, 2, 4);
  const ImageHeader none;
  EXPECT_EQ(none.size, Vector3d<size_t>(1, 1, 1));
  EXPECT_EQ(none.voxelType, IMG_NOTYPE);
  EXPECT_EQ(none.offset, Vector3d<float>(0, 0, 0));
  EXPECT_FALSE(none.resolution.IsDefined());
  const ImageHeader undefined(Vector3d<size_t>(3, 2, 1), IMG_GRAY8, Vector3d<float>(1, 2, 3), &zeroY);
  EXPECT_FALSE(undefined.resolution.IsDefined());
  // An undefined resolution reports the fallback (10, 10, 10), not the (1, 0, 1) passed in.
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
  Vector3d<float>* first = w.header.resolution;
  // Must stop the test on failure, because the pointer is dereferenced below.
  ASSERT_NE(first, nullptr);
  w.SetResolution(Vector3d<float>(0, 0, 0));
  EXPECT_EQ(w.header.resolution, first);
  EXPECT_EQ(*w.header.resolution, Vector3d<float>(0, 0, 0));
}

TEST(ImageIOHeaders, DefaultDataOperationsLeaveTheBufferAlone) {
  ProbeReader r("x", nullptr);
  // Every buffer gets a nonzero value of its own, so a load that cleared or overwrote an element
  // would show up.
  float f[2] = {1.5f, 2.5f};
  double d[1] = {3};
  int i[1] = {4};
  size_t s[1] = {5};
  Vector3d<float> vf[1] = {Vector3d<float>(6)};
  Vector3d<double> vd[1] = {Vector3d<double>(7)};
  std::complex<float> cf[1] = {{8, 9}};
  std::complex<double> cd[1] = {{10, 11}};
  // None of these element types is overridden in ProbeReader, so each call reaches the base class
  // version.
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

  ProbeWriter w;
  // ProbeWriter does not override this either, so the inherited version runs.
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
