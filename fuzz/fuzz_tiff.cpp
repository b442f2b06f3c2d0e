// TIFF files through the public path: the header, a whole read as the voxel type the header
// names, and a read through a VOI taken from the input's last bytes, whose voxels must be the
// crop of the whole read. Any exception but IOException, and any disagreement, is a finding.
#include <cstring>

#include "fuzz_input.h"
#include "image3d.h"
#include "io/image_factory.h"

namespace {

using VoxelVOI = ormo::VOI<ormo::T_pair<int, size_t>>;

template <class T>
void ReadAndCrop(const std::string& path, const ormo::Vector3d<size_t>& dim, const uint8_t* tail) {
  const ormo::Image3d<T> whole(path.c_str());
  if (whole.GetSize() != dim) std::abort();
  // Offset and size per axis from the last six bytes, kept inside the image.
  size_t offset[3], extent[3];
  const size_t sides[3] = {dim.x, dim.y, dim.z};
  for (int a = 0; a < 3; ++a) {
    offset[a] = tail[a] % sides[a];
    extent[a] = 1 + tail[3 + a] % (sides[a] - offset[a]);
  }
  const VoxelVOI voi(ormo::Vector3d<int>(static_cast<int>(offset[0]), static_cast<int>(offset[1]),
                                         static_cast<int>(offset[2])),
                     ormo::Vector3d<size_t>(extent[0], extent[1], extent[2]));
  const ormo::Image3d<T> part(path.c_str(), &voi);
  const ormo::Image3d<T> crop(whole, &voi);
  if (part.GetSize() != crop.GetSize() ||
      std::memcmp(part.GetFirstVoxelAddr(), crop.GetFirstVoxelAddr(),
                  crop.GetImageSize() * sizeof(T)) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ormo_fuzz::Silence();
  if (size < 8) return 0;
  const std::string& path = ormo_fuzz::WriteInput(data, size, ".tif");
  const uint8_t* tail = data + size - 6;
  try {
    const ormo::ImageHeader h = ormo::ReadImageHeader(path.c_str(), ormo::IMG_TIFF);
    switch (h.voxelType) {
      case ormo::IMG_BINARY: ReadAndCrop<bool>(path, h.size, tail); break;
      case ormo::IMG_GRAY8: ReadAndCrop<unsigned char>(path, h.size, tail); break;
      case ormo::IMG_GRAY16: ReadAndCrop<unsigned short>(path, h.size, tail); break;
      case ormo::IMG_RGB: ReadAndCrop<ormo::RGB_generic<unsigned char>>(path, h.size, tail); break;
      case ormo::IMG_RGB16: ReadAndCrop<ormo::RGB_generic<unsigned short>>(path, h.size, tail); break;
      case ormo::IMG_FLOAT: ReadAndCrop<float>(path, h.size, tail); break;
      default: break;
    }
  } catch (const ormo::IOException&) {
  }
  return 0;
}
