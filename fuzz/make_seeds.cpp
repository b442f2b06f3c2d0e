// Writes the seed files our own writer makes into <dir>/tiff, <dir>/jpeg and <dir>/config:
// every voxel type the TIFF writer takes, raw and compressed, 2D and 3D; grey and colour JPEGs;
// an ORMO header and a configuration file. libtiff itself adds the stacks our writer does not
// make: LZW and Zstd (with predictors), float and tiled pages.
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image3d.h"
#include "io/ormo_io.h"

namespace {

template <class T>
ormo::Image3d<T> Ramp(size_t x, size_t y, size_t z) {
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, T(static_cast<unsigned char>(i * 7 % 251)));
  img.SetResolution(ormo::Resolution(2.0f, 2.0f, 0.5f));
  img.SetOffset(ormo::Vector3d<float>(1, 2, 3));
  return img;
}

template <class T>
void Save(const ormo::Image3d<T>& img, const std::string& path, bool compression) {
  img.SaveImage(path.c_str(), ormo::IMG_NO_FORMAT, compression);
}

template <class T>
void TiffSeeds(const std::string& dir, const std::string& name) {
  Save(Ramp<T>(9, 5, 1), dir + "/" + name + "_2d_raw.tif", false);
  Save(Ramp<T>(9, 5, 1), dir + "/" + name + "_2d_packed.tif", true);
  Save(Ramp<T>(7, 4, 3), dir + "/" + name + "_3d_raw.tif", false);
  Save(Ramp<T>(7, 4, 3), dir + "/" + name + "_3d_packed.tif", true);
}

// A stack of pages 11 x 7 of bps-bit samples of the given format, in strips of 3 rows or in
// tiles of 16 x 16, with the compression and predictor given. Skipped (with a note) when
// libtiff lacks the codec.
struct Stack {
  const char* name;
  uint16_t bps, format, compression, predictor;
  bool tiled;
};

void LibtiffSeed(const std::string& dir, const Stack& s) {
  if (!TIFFIsCODECConfigured(s.compression)) {
    std::cout << "fuzz_seeds: libtiff has no codec " << s.compression << ", " << s.name
              << " skipped\n";
    return;
  }
  const uint32_t w = 11, h = 7, pages = 3;
  TIFF* tif = TIFFOpen((dir + "/" + s.name + ".tif").c_str(), "w");
  if (!tif) return;
  for (uint32_t page = 0; page < pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    if (s.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    if (pages > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, pages);
    }
    const size_t bytes = s.bps / 8;
    std::vector<unsigned char> plane(w * h * bytes);
    for (size_t i = 0; i < w * h; ++i) {
      const uint32_t v = static_cast<uint32_t>((i * 37 + page * 101) % 251);
      if (s.format == SAMPLEFORMAT_IEEEFP) {
        const float f = static_cast<float>(v) / 8;
        std::memcpy(&plane[i * bytes], &f, bytes);
      } else if (bytes == 2) {
        const uint16_t u = static_cast<uint16_t>(v * 257);
        std::memcpy(&plane[i * bytes], &u, bytes);
      } else {
        plane[i] = static_cast<unsigned char>(v);
      }
    }
    if (s.tiled) {
      const uint32_t side = 16;
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
      std::vector<unsigned char> tile(side * side * bytes, 0);
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&tile[y * side * bytes], &plane[y * w * bytes], w * bytes);
      TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0);
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
      for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(tif, &plane[y * w * bytes], y, 0);
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <corpus directory>\n";
    return 2;
  }
  const std::string root = argv[1];
  std::ostringstream quiet;
  std::streambuf* const err = std::cerr.rdbuf(quiet.rdbuf());
  TiffSeeds<unsigned char>(root + "/tiff", "gray8");
  TiffSeeds<unsigned short>(root + "/tiff", "gray16");
  TiffSeeds<float>(root + "/tiff", "float");
  TiffSeeds<bool>(root + "/tiff", "binary");
  TiffSeeds<ormo::RGB_generic<unsigned char>>(root + "/tiff", "rgb8");
  TiffSeeds<ormo::RGB_generic<unsigned short>>(root + "/tiff", "rgb16");
  Save(Ramp<unsigned char>(21, 13, 1), root + "/jpeg/grey.jpg", true);
  Save(Ramp<ormo::RGB_generic<unsigned char>>(21, 13, 1), root + "/jpeg/colour.jpg", true);
  // Of the size of the 2D TIFF seeds, so that sequences can mix the two.
  Save(Ramp<unsigned char>(9, 5, 1), root + "/jpeg/grey_9x5.jpg", true);
  Save(Ramp<ormo::RGB_generic<unsigned char>>(9, 5, 1), root + "/jpeg/colour_9x5.jpg", true);
  Save(Ramp<unsigned char>(6, 4, 2), root + "/config/stack.ormo", false);
  std::map<std::string, std::string> config = {{"size", "(2,3,4)"}, {"mask", "^a_[0-9].tif"},
                                               {"offset", "(0.5,1e-3,-2)"}};
  ormo::SaveConfig((root + "/config/settings.txt").c_str(), config, '=');
  const Stack stacks[] = {
      {"libtiff_lzw_gray8", 8, SAMPLEFORMAT_UINT, COMPRESSION_LZW, PREDICTOR_NONE, false},
      {"libtiff_lzw_predictor_gray16", 16, SAMPLEFORMAT_UINT, COMPRESSION_LZW,
       PREDICTOR_HORIZONTAL, false},
      {"libtiff_lzw_float", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_LZW, PREDICTOR_FLOATINGPOINT,
       false},
      {"libtiff_zstd_gray16", 16, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD, PREDICTOR_NONE, false},
      {"libtiff_zstd_predictor_gray8", 8, SAMPLEFORMAT_UINT, COMPRESSION_ZSTD,
       PREDICTOR_HORIZONTAL, false},
      {"libtiff_zstd_float", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_ZSTD, PREDICTOR_NONE, false},
      {"libtiff_float_raw", 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, PREDICTOR_NONE, false},
      {"libtiff_tiled_gray16", 16, SAMPLEFORMAT_UINT, COMPRESSION_NONE, PREDICTOR_NONE, true},
      {"libtiff_tiled_lzw_gray8", 8, SAMPLEFORMAT_UINT, COMPRESSION_LZW, PREDICTOR_NONE, true},
  };
  for (const Stack& s : stacks) LibtiffSeed(root + "/tiff", s);
  // The buffer goes with main; the stream, flushed at exit, must not point to it then.
  std::cerr.rdbuf(err);
  return 0;
}
