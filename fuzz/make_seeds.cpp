// Writes the seed files our own writer makes into <dir>/tiff, <dir>/jpeg and <dir>/config:
// every voxel type the TIFF writer takes, raw and compressed, 2D and 3D; grey and colour JPEGs;
// an ORMO header and a configuration file.
#include <iostream>
#include <map>
#include <sstream>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <corpus directory>\n";
    return 2;
  }
  const std::string root = argv[1];
  std::ostringstream quiet;
  std::cerr.rdbuf(quiet.rdbuf());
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
  return 0;
}
