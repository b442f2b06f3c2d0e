/*
 * Converts voxel-type codes to names with a switch and names back to codes with a linear search of
 * a static table. The two keep separate copies of the spellings, so a renamed type must be changed
 * in both.
 */
#include "voxel_type.h"

namespace ormo {

std::string VoxelTypeToString(ImgVoxelType type) {
  switch (static_cast<int>(type)) {
    case 1: return "BINARY";
    case 2: return "GRAY8";
    case 3: return "GRAY16";
    case 5: return "RGB";
    case 6: return "RGB16";
    case 7: return "float";
    case 9: return "complex<float>";
    case 10: return "complex<double>";
    case 11: return "vector3d<float>";
    case 12: return "vector3d<double>";
    default: return "Unknown";
  }
}

ImgVoxelType StringToVoxelType(const std::string& text) {
  static const struct {
    const char* name;
    ImgVoxelType type;
  } kNames[] = {{"RGB", IMG_RGB},       {"GRAY8", IMG_GRAY8},
                {"BINARY", IMG_BINARY}, {"GRAY16", IMG_GRAY16},
                {"RGB16", IMG_RGB16},   {"float", IMG_FLOAT},
                {"complex<float>", IMG_COMPLEX_FLOAT},
                {"complex<double>", IMG_COMPLEX_DOUBLE}};
  // The match is exact and case-sensitive: "GRAY8" gives 2, "gray8" gives 0.
  for (const auto& n : kNames)
    if (text == n.name) return n.type;
  return IMG_NOTYPE;
}

}  // namespace ormo
