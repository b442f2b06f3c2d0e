// The library's main job in a few lines: read a TIFF stack, report it, write a copy.
//
//   example_stack [input.tif [copy.tif]]
//
// Without an input a synthetic 3D stack of bright blobs is made and written to a temporary
// directory first. Without a copy name the copy goes to a temporary directory. Progress lines of
// the library go to standard error, the report to standard output.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>

#include "image3d.h"
#include "io/image_factory.h"

using namespace ormo;

namespace {

std::string TempDirectory() {
  char tmpl[] = "/tmp/ormo_example_XXXXXX";
  if (!mkdtemp(tmpl)) throw IOException("cannot create a temporary directory");
  return tmpl;
}

// 16-bit stack of Gaussian blobs on a dim background, 4 x 4 x 1 voxels per micron.
Image3d<unsigned short> MakeBlobs() {
  const Resolution res(4.0f, 4.0f, 1.0f);
  Image3d<unsigned short> img(nullptr, &res);
  img.MakeRoom(128, 128, 16);
  for (size_t z = 0; z < img.GetSizeZ(); ++z)
    for (size_t y = 0; y < img.GetSizeY(); ++y)
      for (size_t x = 0; x < img.GetSizeX(); ++x) {
        const double dx = std::fmod(double(x), 32.0) - 16, dy = std::fmod(double(y), 32.0) - 16,
                     dz = double(z) - 8;
        const double v = 100 + 3000 * std::exp(-(dx * dx + dy * dy + 4 * dz * dz) / 50.0);
        img.SetVoxel(x, y, z, static_cast<unsigned short>(v));
      }
  return img;
}

// Smallest and largest sample; colour voxels contribute all three components.
template <class T>
void Samples(const T& v, double& lo, double& hi) {
  lo = std::min(lo, double(v));
  hi = std::max(hi, double(v));
}
template <class C>
void Samples(const RGB_generic<C>& v, double& lo, double& hi) {
  for (C c : {v.r, v.g, v.b}) Samples(c, lo, hi);
}

template <class T>
int ReportAndCopy(const std::string& input, const std::string& copy) {
  const Image3d<T> img(input.c_str());
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const T& v : img) Samples(v, lo, hi);
  std::cout << "file:        " << input << "\n"
            << "size:        " << img.GetSize() << " voxels\n"
            << "voxel type:  " << VoxelTypeName<T>() << " ("
            << VoxelTypeToString(VoxelTypeCode<T>::value) << ")\n"
            << "resolution:  ";
  if (img.GetResolution().IsDefined())
    std::cout << img.GetResolution().GetRes() << " voxels per micron\n";
  else
    std::cout << "not stored in the file\n";
  std::cout << "offset:      " << img.GetOffset() << " microns\n"
            << "value range: [" << lo << ", " << hi << "]\n";
  img.SaveImage(copy.c_str());
  std::cout << "copy:        " << copy << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string input = argc > 1 ? argv[1] : "";
    std::string copy = argc > 2 ? argv[2] : "";
    if (input.empty() || copy.empty()) {
      const std::string dir = TempDirectory();
      if (input.empty()) {
        input = dir + "/blobs.tif";
        MakeBlobs().SaveImage(input.c_str());
      }
      if (copy.empty()) copy = dir + "/copy.tif";
    }
    const ImgVoxelType type = ReadImageType(input.c_str(), IMG_NO_FORMAT);
    switch (type) {
      case IMG_BINARY: return ReportAndCopy<bool>(input, copy);
      case IMG_GRAY8: return ReportAndCopy<unsigned char>(input, copy);
      case IMG_GRAY16: return ReportAndCopy<unsigned short>(input, copy);
      case IMG_RGB: return ReportAndCopy<RGB_generic<unsigned char>>(input, copy);
      case IMG_RGB16: return ReportAndCopy<RGB_generic<unsigned short>>(input, copy);
      case IMG_FLOAT: return ReportAndCopy<float>(input, copy);
      default:
        std::cerr << "example_stack: voxel type " << VoxelTypeToString(type)
                  << " is not handled here\n";
        return 1;
    }
  } catch (const LibException& e) {
    std::cerr << "example_stack: " << e.GetMessage() << "\n";
    return 1;
  }
}
