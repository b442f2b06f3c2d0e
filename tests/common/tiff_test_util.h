#pragma once
// Helpers of the TIFF tests that write their files through libtiff itself.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ormo_test {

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
