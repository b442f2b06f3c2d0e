// Builds a synthetic 3D stack of bright blobs and reports its geometry and value range.
#include <cmath>
#include <iostream>

#include "image3d.h"

int main() {
  using namespace ormo;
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
  unsigned short lo = 65535, hi = 0;
  for (auto v : img) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  std::cout << "size " << img.GetSize() << ", voxel type " << VoxelTypeName<unsigned short>()
            << ", resolution " << img.GetResolution().GetRes() << " voxels/micron, range [" << lo
            << ", " << hi << "]\n";
  return 0;
}
