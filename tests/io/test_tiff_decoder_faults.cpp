// The TIFF reader against a decoder that reports a strip or row decoded without writing all of
// it. libtiff's own decoders here write every byte they report (or fail), so what the reader does
// about bytes left unwritten shows only with one that does not: TIFFReadEncodedStrip and
// TIFFReadScanline are defined here over libtiff's, for the reader inside the library too, and,
// while a Shortfall is alive, hand on only part of each odd row that libtiff decodes, reporting
// all of it. A program of its own, since the stand-ins serve every libtiff call of the process.
#include <dlfcn.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "exceptions.h"
#include "file_test_util.h"
#include "image3d.h"
#include "test_util.h"
#include "tiff_test_util.h"

using namespace ormo;
using ormo_test::TempDir;
using ormo_test::VoxelsOf;

namespace {

bool shortfall = false;

// Even rows whole, odd rows only their first half: an odd row left unwritten in its second half
// shows what the room held before, also a whole row of the one before.
void HandOn(TIFF* tif, uint32_t firstRow, const unsigned char* decoded, size_t bytes,
            unsigned char* to) {
  const size_t line = static_cast<size_t>(TIFFScanlineSize(tif));
  for (size_t at = 0; at < bytes; at += line) {
    const uint32_t row = firstRow + static_cast<uint32_t>(at / line);
    std::memcpy(to + at, decoded + at, row % 2 ? line / 2 : line);
  }
}

template <class F>
F Libtiffs(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Leaves what the reader is handed short of libtiff's decoding while it lives.
struct Shortfall {
  Shortfall() { shortfall = true; }
  ~Shortfall() { shortfall = false; }
};

}  // namespace

extern "C" tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
  using Read = tmsize_t (*)(TIFF*, uint32_t, void*, tmsize_t);
  static const Read read = Libtiffs<Read>("TIFFReadEncodedStrip");
  if (!shortfall || size <= 0) return read(tif, strip, buf, size);
  std::vector<unsigned char> decoded(static_cast<size_t>(size));
  const tmsize_t got = read(tif, strip, decoded.data(), size);
  if (got > 0) {
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    HandOn(tif, strip * rowsPerStrip, decoded.data(), static_cast<size_t>(got),
           static_cast<unsigned char*>(buf));
  }
  return got;
}

extern "C" int TIFFReadScanline(TIFF* tif, void* buf, uint32_t row, uint16_t sample) {
  using Read = int (*)(TIFF*, void*, uint32_t, uint16_t);
  static const Read read = Libtiffs<Read>("TIFFReadScanline");
  if (!shortfall) return read(tif, buf, row, sample);
  std::vector<unsigned char> decoded(static_cast<size_t>(TIFFScanlineSize(tif)));
  const int got = read(tif, decoded.data(), row, sample);
  if (got >= 0) HandOn(tif, row, decoded.data(), decoded.size(), static_cast<unsigned char*>(buf));
  return got;
}

namespace {

using VoxelVOI = VOI<T_pair<int, size_t>>;

// Reads path, through voi when given, into an image that already has the room and holds fill.
Image3d<unsigned char> ReadOver(const std::string& path, const VoxelVOI* voi,
                                Vector3d<size_t> size, unsigned char fill) {
  Image3d<unsigned char> img;
  img.MakeRoom(size);
  std::memset(img.GetFirstVoxelAddr(), fill, img.GetImageSize());
  ormo_test::QuietCerr quiet;
  img.ReadImage(path.c_str(), voi);
  return img;
}

}  // namespace

// Bytes a decoder leaves unwritten while it reports its strip or row decoded read as zeros,
// never as what the caller's image held before nor as an earlier row or strip: strips decoded
// straight into the image (a whole read), into scratch (a VOI of part of each row, across
// strips of an odd number of rows, so that each strip's odd rows are the even ones of the strip
// before) and, for strips too big for scratch, row by row (a VOI).
TEST(TiffDecoderFaults, BytesADecoderLeavesUnwrittenReadAsZeros) {
  TempDir dir;
  const std::string path = dir.File("page.tif");
  const struct {
    const char* what;
    uint16_t compression;
    uint32_t w, h, rowsPerStrip;
  } cases[] = {
      {"LZW", COMPRESSION_LZW, 40, 32, 7},
      {"PackBits", COMPRESSION_PACKBITS, 40, 32, 7},
      {"ZSTD", COMPRESSION_ZSTD, 40, 32, 7},
      {"LZW strips too big for scratch", COMPRESSION_LZW, 4096, 4200, 2100},
      {"PackBits strips too big for scratch", COMPRESSION_PACKBITS, 4096, 4200, 2100},
  };
  for (const auto& c : cases) {
    if (!TIFFIsCODECConfigured(c.compression)) continue;
    SCOPED_TRACE(c.what);
    ormo_test::WritePage(path, {c.w, c.h, 8, PHOTOMETRIC_MINISBLACK, c.compression,
                                c.rowsPerStrip, c.h},
                         [](uint32_t y, std::vector<unsigned char>& row) {
                           for (size_t x = 0; x < row.size(); ++x)
                             row[x] = static_cast<unsigned char>(1 + (3 * x + 5 * y) % 250);
                         });
    const Vector3d<size_t> size(c.w, c.h, 1);
    // What the reader must deliver: the file's voxels, zeros where the decoder wrote none.
    Image3d<unsigned char> expected = ReadOver(path, nullptr, size, 0);
    for (size_t y = 1; y < c.h; y += 2)
      for (size_t x = c.w / 2; x < c.w; ++x) expected.SetVoxel(x, y, 0, 0);
    const VoxelVOI voi(Vector3d<int>(3, static_cast<int>(c.rowsPerStrip) - 5, 0),
                       Vector3d<size_t>(c.w - 7, c.h - c.rowsPerStrip + 4, 1));
    const Shortfall shortfall;
    for (const unsigned char fill : {0x00, 0xa5}) {
      EXPECT_TRUE(VoxelsOf(ReadOver(path, nullptr, size, fill)) == VoxelsOf(expected));
      EXPECT_TRUE(VoxelsOf(ReadOver(path, &voi, voi.size, fill)) ==
                  VoxelsOf(Image3d<unsigned char>(expected, &voi)));
    }
  }
}
