// The library's main job in a few lines: read a TIFF image, report it and write a copy; in a
// stack (8- or 16-bit, several slices) find the nuclei in 3D and print a row per nucleus; in a
// single-slice 16-bit image segment its nuclei in 2D. Either way the labels are saved as a
// 16-bit TIFF beside the copy.
//
//   example_stack [input.tif [copy.tif]]
//
// Without an input (or with an empty name) a synthetic stack of touching nuclei is made first.
// Without a copy name the copy and the labels go to a temporary directory (under TMPDIR, else
// /tmp) that is removed at the end. Progress lines of the library go to standard error and
// standard output, the report to standard output.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "conversions.h"
#include "image3d.h"
#include "base/neighbourhood.h"
#include "distance/distance_transform.h"
#include "filters/gauss_iir.h"
#include "intensity/threshold.h"
#include "io/image_factory.h"
#include "labels/labeled_image.h"
#include "measure/component_measures.h"
#include "morphology/h_extrema.h"
#include "shape/nucleus_segmentation.h"
#include "watershed/watershed_meyer.h"

using namespace ormo;

namespace {

// A fresh directory that is removed, with everything in it, when the program leaves its scope.
class TempDirectory {
 public:
  TempDirectory() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ormo_example_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw IOException("cannot create a temporary directory");
    path_ = tmpl;
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const char* name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// 16-bit stack of 12 nuclei (balls of 2.2 to 3.2 µm radius, alone, in touching pairs and a
// touching triple) of differing brightness on a dim background with a little noise; voxels of
// 0.2 x 0.2 x 0.4 µm.
Image3d<unsigned short> MakeStack() {
  struct Ball {
    double x, y, z, r, brightness;  // µm
  };
  const Ball balls[] = {
      {6.0, 6.0, 9.6, 3.0, 1500},   {10.8, 6.0, 9.6, 3.0, 1300},  // pair along x
      {20.0, 6.0, 9.6, 2.8, 1700},  {24.5, 6.5, 9.6, 2.8, 1400},  // triple
      {22.3, 10.3, 10.5, 2.8, 1600},
      {7.0, 17.0, 6.5, 2.6, 1200},  {7.0, 17.5, 11.0, 2.6, 1800},  // pair along z
      {14.0, 12.5, 13.0, 2.4, 1500}, {17.5, 14.0, 15.5, 2.4, 1350},  // diagonal pair
      {16.0, 18.0, 9.6, 3.2, 1450}, {26.0, 19.0, 8.0, 2.5, 1650}, {27.0, 13.0, 14.0, 2.2, 1250}};
  const Resolution res(5.0f, 5.0f, 2.5f);  // voxels per micron
  Image3d<unsigned short> img(nullptr, &res);
  img.MakeRoom(160, 128, 48);
  std::uint32_t seed = 12345;
  for (size_t z = 0; z < img.GetSizeZ(); ++z)
    for (size_t y = 0; y < img.GetSizeY(); ++y)
      for (size_t x = 0; x < img.GetSizeX(); ++x) {
        const double px = x / 5.0, py = y / 5.0, pz = z / 2.5;
        double v = 0;
        for (const Ball& b : balls) {
          const double d = std::sqrt((px - b.x) * (px - b.x) + (py - b.y) * (py - b.y) +
                                     (pz - b.z) * (pz - b.z));
          v = std::max(v, b.brightness / (1 + std::exp((d - b.r) / 0.15)));  // soft edge
        }
        seed = seed * 1664525u + 1013904223u;
        const double noise = (seed >> 8) / double(1 << 24) * 160 - 80;
        img.SetVoxel(x, y, z, static_cast<unsigned short>(std::lround(300 + v + noise)));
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

// Nuclei of a 16-bit stack: smooth, threshold, split touching nuclei by a watershed of the
// distance map, print one row per nucleus and save the labels as a 16-bit TIFF.
size_t Nuclei3d(const Image3d<unsigned short>& stack, const std::string& labelsFile) {
  const Vector3d<float> res = stack.GetResolution().GetRes();  // voxels per micron
  Image3d<unsigned short> smooth(stack);
  GrayGaussIIR(smooth, 0.4f * res.x, 0.4f * res.y, 0.4f * res.z);  // sigma 0.4 µm
  Image3d<bool> foreground;
  Threshold(smooth, foreground, OtsuThresholdFinder<unsigned short>());

  Image3d<float> distance;  // µm to the background
  BinaryToScalar(foreground, distance);
  FastSaito(distance, 1.0f, true);
  Image3d<float> peaks;  // one marker per maximum more than 0.5 µm above its saddles
  e_Max(distance, 0.5f, peaks, nb3D_26);
  Image3d<bool> seeds;
  Threshold(peaks, seeds, 1.0f, std::numeric_limits<float>::max());
  LabeledImage3d<size_t, bool> markers;
  markers.CreateForegroundRegionsFF(seeds, nb3D_26);
  for (float& d : distance) d = -d;  // basins at the centres
  Image3d<size_t> basins;
  WatershedMeyer(distance, markers, basins, nb3D_6);

  // The nuclei: the basins inside the foreground, parted by the watershed lines.
  for (size_t i = 0; i < foreground.GetImageSize(); ++i)
    if (basins.GetVoxel(i) == 0) foreground.SetVoxel(i, false);
  LabeledImage3d<size_t, bool> nuclei;
  nuclei.CreateForegroundRegionsFF(foreground, nb3D_6);
  if (nuclei.max_label > std::numeric_limits<unsigned short>::max())
    throw std::runtime_error("more nuclei than 16-bit labels");

  std::vector<double> sum(nuclei.max_label + 1, 0.0);
  Image3d<unsigned short> labels;
  labels.CopyImageProperties(nuclei);
  for (size_t i = 0; i < stack.GetImageSize(); ++i) {
    sum[nuclei.GetVoxel(i)] += stack.GetVoxel(i);
    labels.SetVoxel(i, static_cast<unsigned short>(nuclei.GetVoxel(i)));
  }
  const double voxelVolume = 1.0 / (res.x * res.y * res.z);  // µm³
  std::printf("label  voxels  volume/µm³  centroid x, y, z/µm  mean intensity\n");
  for (const auto& [label, info] : nuclei.components) {
    Vector3d<float> c;
    Center(nuclei, label, c);
    std::printf("%5zu %7zu %11.2f %6.2f %6.2f %6.2f %15.1f\n", label, info.volume,
                info.volume * voxelVolume, c.x, c.y, c.z, sum[label] / info.volume);
  }
  labels.SaveImage(labelsFile.c_str());
  return nuclei.NumberOfComponents();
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
  // A stack's resolution is known only with its z step, so x and y may well be stored.
  if (img.GetResolution().IsDefined())
    std::cout << img.GetResolution().GetRes() << " voxels per micron\n";
  else if (img.GetSizeZ() > 1)
    std::cout << "no z step in the file (or no x and y resolution in a known unit)\n";
  else
    std::cout << "not stored in the file\n";
  std::cout << "offset:      " << img.GetOffset() << " microns\n"
            << "value range: [" << lo << ", " << hi << "]\n";
  img.SaveImage(copy.c_str());
  std::cout << "copy:        " << copy << "\n";
  const std::string labels = copy.substr(0, copy.rfind('.')) + "_labels.tif";
  if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>) {
    if (img.GetSizeZ() > 1) {
      if (!img.GetResolution().IsDefined())
        std::cout << "note:        no voxel size from the file: volumes and centroids below "
                     "take 10 voxels per micron\n";
      Image3d<unsigned short> stack;  // 8-bit values are exact in 16 bits
      stack.CopyImageProperties(img);
      std::copy(img.begin(), img.end(), stack.begin());
      const size_t n = Nuclei3d(stack, labels);
      std::cout << "nuclei:      " << n << " in 3D\n"
                << "labels:      " << labels << "\n";
      return 0;
    }
  }
  if constexpr (std::is_same_v<T, unsigned short>) {
    if (img.GetSizeZ() == 1) {
      SegmentAndSave(img, labels);
      return 0;
    }
  }
  std::cout << "nuclei:      not segmented (needs an 8- or 16-bit stack or a single-slice "
               "16-bit image)\n";
  return 0;
}

// Reports and copies input by its voxel type; returns the exit status.
int Run(const std::string& input, const std::string& copy) {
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
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string input = argc > 1 ? argv[1] : "";
    std::string copy = argc > 2 ? argv[2] : "";
    std::unique_ptr<TempDirectory> temp;
    if (input.empty() || copy.empty()) temp = std::make_unique<TempDirectory>();
    if (input.empty()) {
      input = temp->File("nuclei.tif");
      MakeStack().SaveImage(input.c_str());
    }
    const bool keepCopy = !copy.empty();
    if (!keepCopy) copy = temp->File("copy.tif");
    const int status = Run(input, copy);
    if (temp && !keepCopy)
      std::cout << "temporary:   " << temp->Path()
                << ", removed at exit (name a copy to keep the copy and the labels)\n";
    return status;
  } catch (const LibException& e) {
    std::cerr << "example_stack: " << e.GetMessage() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "example_stack: " << e.what() << "\n";
    return 1;
  }
}
