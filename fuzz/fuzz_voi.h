#pragma once
// What the targets that read through a VOI share: the VOI taken from six input bytes, the check
// that a VOI read is the crop of the whole read, and the call per voxel type a reader names.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image3d.h"
#include "io/image_io.h"

namespace ormo_fuzz {

using VoxelVOI = ormo::VOI<ormo::T_pair<int, size_t>>;

// Offset and size per axis from six bytes, kept inside an image of size dim (no side zero).
inline VoxelVOI VOIFromBytes(const uint8_t* bytes, const ormo::Vector3d<size_t>& dim) {
  size_t offset[3], extent[3];
  const size_t sides[3] = {dim.x, dim.y, dim.z};
  for (int a = 0; a < 3; ++a) {
    offset[a] = bytes[a] % sides[a];
    extent[a] = 1 + bytes[3 + a] % (sides[a] - offset[a]);
  }
  return VoxelVOI(ormo::Vector3d<int>(static_cast<int>(offset[0]), static_cast<int>(offset[1]),
                                      static_cast<int>(offset[2])),
                  ormo::Vector3d<size_t>(extent[0], extent[1], extent[2]));
}

// Aborts unless part holds, bit for bit, the voxels of whole inside voi.
template <class T>
void AbortUnlessCrop(const ormo::Image3d<T>& whole, const ormo::Image3d<T>& part,
                     const VoxelVOI& voi) {
  const ormo::Image3d<T> crop(whole, &voi);
  if (part.GetSize() != crop.GetSize() ||
      std::memcmp(part.GetFirstVoxelAddr(), crop.GetFirstVoxelAddr(),
                  crop.GetImageSize() * sizeof(T)) != 0)
    std::abort();
}

template <class T>
struct Type {
  using type = T;
};

// Calls f(Type<T>()) for the voxel type T of code; the codes no slice reader gives are skipped.
template <class F>
void WithVoxelType(ormo::ImgVoxelType code, F&& f) {
  switch (code) {
    case ormo::IMG_BINARY: f(Type<bool>()); break;
    case ormo::IMG_GRAY8: f(Type<unsigned char>()); break;
    case ormo::IMG_GRAY16: f(Type<unsigned short>()); break;
    case ormo::IMG_RGB: f(Type<ormo::RGB_generic<unsigned char>>()); break;
    case ormo::IMG_RGB16: f(Type<ormo::RGB_generic<unsigned short>>()); break;
    case ormo::IMG_FLOAT: f(Type<float>()); break;
    default: break;
  }
}

}  // namespace ormo_fuzz
