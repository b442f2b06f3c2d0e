// The library's main job in a few lines: read a TIFF image, report it, write a copy, and for a
// single-slice 16-bit image segment its nuclei and write the label image beside the copy.
//
//   example_stack [input.tif [copy.tif]]
//
// Without an input a synthetic image of bright nuclei is made and written to a temporary
// directory first. Without a copy name the copy goes to a temporary directory. Progress lines of
// the library go to standard error and standard output, the report to standard output.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>

#include "image3d.h"
#include "io/image_factory.h"
#include "shape/nucleus_segmentation.h"

using namespace ormo;

namespace {

std::string TempDirectory() {
  char tmpl[] = "/tmp/ormo_example_XXXXXX";
  if (!mkdtemp(tmpl)) throw IOException("cannot create a temporary directory");
  return tmpl;
}

// Single-slice 16-bit image of 20 bright nuclei (domes of differing size) on a dim, sloping
// background, 4 voxels per micron.
Image3d<unsigned short> MakeNuclei() {
  const Resolution res(4.0f, 4.0f, 1.0f);
  Image3d<unsigned short> img(nullptr, &res);
  img.MakeRoom(256, 200, 1);
  for (size_t y = 0; y < img.GetSizeY(); ++y)
    for (size_t x = 0; x < img.GetSizeX(); ++x) {
      double v = 150 + 0.3 * x;
      for (int i = 0; i < 20; ++i) {
        const double cx = 25 + 50 * (i % 5), cy = 25 + 50 * (i / 5) - (i % 2) * 6;
        const double r = 8 + (i * 7) % 6;
        v += 2500 * std::exp(-2 * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r));
      }
      img.SetVoxel(x, y, 0, static_cast<unsigned short>(std::min(v, 65535.0)));
    }
  return img;
}

// Nuclei of a single-slice 16-bit image into a label image saved as labelsName.
void SegmentAndSave(const Image3d<unsigned short>& img, const std::string& labelsName) {
  SNR_Params p;
  p.sigma = 1.5;
  p.gm_threshold_mode = 0;
  p.min_region_size = 10;
  p.max_small_region_size = 0;
  p.min_nucleus_size = 20;
  p.closing_radius = 0;
  p.use_intensity_threshold = true;
  p.merge_small_regions = false;
  Image3d<unsigned short> labels;
  SegmentNuclei2d(img, labels, p);
  unsigned short lo = 0, hi = 0;
  labels.GetRange(lo, hi);
  labels.SaveImage(labelsName.c_str());
  std::cout << "nuclei:      " << hi << " (labels 1.." << hi << ")\n"
            << "labels:      " << labelsName << "\n";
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
  if constexpr (std::is_same_v<T, unsigned short>) {
    if (img.GetSizeZ() == 1) {
      const std::string base = copy.substr(0, copy.rfind('.'));
      SegmentAndSave(img, base + "_labels.tif");
      return 0;
    }
  }
  std::cout << "nuclei:      not segmented (needs a single-slice 16-bit image)\n";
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
        input = dir + "/nuclei.tif";
        MakeNuclei().SaveImage(input.c_str());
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
