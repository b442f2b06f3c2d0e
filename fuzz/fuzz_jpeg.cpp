// JPEG files through the public path: the header, then a whole read as the voxel type it names.
// Any exception but IOException is a finding.
#include "fuzz_input.h"
#include "image3d.h"
#include "io/image_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ormo_fuzz::Quiet quiet;
  const std::string path = ormo_fuzz::WriteInput(data, size, ".jpg");
  try {
    const ormo::ImageHeader h = ormo::ReadImageHeader(path.c_str(), ormo::IMG_JPEG);
    if (h.voxelType == ormo::IMG_GRAY8) {
      const ormo::Image3d<unsigned char> img(path.c_str());
      if (img.GetSize() != h.size) std::abort();
    } else if (h.voxelType == ormo::IMG_RGB) {
      const ormo::Image3d<ormo::RGB_generic<unsigned char>> img(path.c_str());
      if (img.GetSize() != h.size) std::abort();
    }
  } catch (const ormo::IOException&) {
  }
  return 0;
}
