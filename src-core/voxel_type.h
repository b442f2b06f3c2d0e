#pragma once
// Voxel-type codes of image files, readers and writers, and their names in file headers.
#include <string>

namespace ormo {

// Passed and stored as a plain integer; 0 and 4 denote no type, int and size_t have no code.
enum ImgVoxelType : int {
  IMG_NOTYPE = 0,
  IMG_BINARY = 1,
  IMG_GRAY8 = 2,
  IMG_GRAY16 = 3,
  IMG_UNUSED4 = 4,
  IMG_RGB = 5,
  IMG_RGB16 = 6,
  IMG_FLOAT = 7,
  IMG_DOUBLE = 8,
  IMG_COMPLEX_FLOAT = 9,
  IMG_COMPLEX_DOUBLE = 10,
  IMG_VECTOR3D_FLOAT = 11,
  IMG_VECTOR3D_DOUBLE = 12
};

// "BINARY", "GRAY8", ...; "Unknown" for 0, 4, 8 and every code outside the table.
std::string VoxelTypeToString(ImgVoxelType type);
// The inverse for the names it knows; anything else (the vector names included) gives 0.
ImgVoxelType StringToVoxelType(const std::string& text);

}  // namespace ormo
