#pragma once
// Helpers of the TIFF tests that write their files through libtiff itself.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "image3d.h"
#include "io/tiff_io.h"
#include "test_util.h"

namespace ormo_test {

// Our reader, driven as the library drives it; header (when not null) gets the file's header.
template <class T>
ormo::Image3d<T> ReadTiff(const std::string& path,
                          const ormo::VOI<ormo::T_pair<int, size_t>>* voi = nullptr,
                          ormo::ImageFileHeader* header = nullptr) {
  ormo::TIFFReader reader(path.c_str(), voi);
  Capture(std::cerr, [&] { reader.LoadImageInfo(); });
  ormo::Image3d<T> img;
  img.MakeRoom(voi ? voi->size : reader.GetDim());
  if (reader.GetResolution()) img.SetResolution(ormo::Resolution(*reader.GetResolution()));
  img.SetOffset(reader.GetOffset());
  reader.LoadImageData(img.GetFirstVoxelAddr());
  if (header) {
    *header = reader.header;
    header->resolution = nullptr;  // owned by the reader, gone with it
  }
  return img;
}

// ---- files made through libtiff directly, with exactly the fields a test asks for ----------

struct RawPage {
  uint32_t width = 3, height = 2;
  int bps = 8, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = -1, orientation = -1;
  int sampleFormat = -1, fillOrder = -1, unit = -1, extraSamples = 0;
  int compression = COMPRESSION_NONE;
  float xres = 0, yres = 0, zres = 0;
  bool tiled = false;
  std::string description;           // ImageDescription, left out when empty
  std::vector<unsigned char> bytes;  // the rows as stored, packed
  std::vector<uint16_t> colormap;    // red, green, blue entries one after the other
};

inline void WriteRawTiff(const std::string& path, const std::vector<RawPage>& pages) {
  ormo::InstallTagExtender();
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  for (const RawPage& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    if (p.photometric >= 0) TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    if (p.planar >= 0) TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    if (p.orientation >= 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    if (p.sampleFormat >= 0) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    if (p.fillOrder >= 0) TIFFSetField(tif, TIFFTAG_FILLORDER, p.fillOrder);
    if (p.unit >= 0) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.unit);
    if (p.xres > 0) TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(p.xres));
    if (p.yres > 0) TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(p.yres));
    if (p.zres > 0) TIFFSetField(tif, 65001, double(p.zres));
    if (!p.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
    if (p.extraSamples > 0) {
      std::vector<uint16_t> kinds(p.extraSamples, EXTRASAMPLE_UNASSALPHA);
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, p.extraSamples, kinds.data());
    }
    if (!p.colormap.empty()) {
      const size_t n = p.colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n,
                   p.colormap.data() + 2 * n);
    }
    if (p.tiled) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
      std::vector<unsigned char> tile(TIFFTileSize(tif));
      ASSERT_GE(TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0), 0);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
      const size_t rowBytes = p.bytes.size() / p.height;
      for (uint32_t y = 0; y < p.height; ++y)
        ASSERT_EQ(TIFFWriteScanline(tif, const_cast<unsigned char*>(p.bytes.data() + y * rowBytes), y, 0), 1);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

// A 3 x 2 8-bit page holding 1..6.
inline RawPage Gray8Page() {
  RawPage p;
  p.bytes = {1, 2, 3, 4, 5, 6};
  return p;
}

// A stack of pages of Gray8Page with the resolution fields given and the description on its
// first page, and the resolution it reads with (defined or not).
struct ResolutionCase {
  const char* name;
  int pages, unit;
  float xres, yres, zres;
  std::string description;
  bool defined;
  ormo::Vector3d<float> expected;
};

inline void ExpectResolution(const ResolutionCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  const std::string path = dir.File("r.tif");
  RawPage p = Gray8Page();
  p.unit = c.unit;
  p.xres = c.xres;
  p.yres = c.yres;
  p.zres = c.zres;
  std::vector<RawPage> pages(c.pages, p);
  pages[0].description = c.description;
  WriteRawTiff(path, pages);
  ormo::TIFFReader r(path.c_str(), nullptr);
  Capture(std::cerr, [&] { r.LoadImageInfo(); });
  EXPECT_EQ(r.GetDim(), ormo::Vector3d<size_t>(3, 2, c.pages));
  if (c.defined) {
    ASSERT_NE(r.GetResolution(), nullptr);
    EXPECT_EQ(*r.GetResolution(), c.expected);
  } else {
    EXPECT_EQ(r.GetResolution(), nullptr);
  }
}

// One page of one sample a pixel: rowsWritten rows of row(y, bytes) out of the height it
// declares, so that fewer rows leave the page cut short as a damaged file would be. Palette
// pages get a grey ramp as their colour map.
struct PageSpec {
  uint32_t width, height;
  uint16_t bitsPerSample, photometric, compression;
  uint32_t rowsPerStrip, rowsWritten;
};

inline void WritePage(const std::string& path, const PageSpec& p,
                      const std::function<void(uint32_t, std::vector<unsigned char>&)>& row) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
  std::vector<uint16_t> map(3 * 256);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i % 256 * 257);
  if (p.photometric == PHOTOMETRIC_PALETTE)
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
  std::vector<unsigned char> bytes(static_cast<size_t>(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < p.rowsWritten; ++y) {
    row(y, bytes);
    ASSERT_EQ(TIFFWriteScanline(tif, bytes.data(), y, 0), 1);
  }
  TIFFClose(tif);
}

// Rows of zero bytes.
inline void BlankRow(uint32_t, std::vector<unsigned char>& bytes) {
  std::fill(bytes.begin(), bytes.end(), 0);
}

}  // namespace ormo_test
