// TIFF files through the public path: the header, a whole read as the voxel type the header
// names, and a read through a VOI taken from the input's last bytes, whose voxels must be the
// crop of the whole read. Any exception but IOException, any disagreement, and a refusal of a
// file that cannot be read without a line before it of what was found, is a finding.
#include <string>

#include "fuzz_input.h"
#include "fuzz_refusal.h"
#include "fuzz_voi.h"
#include "image3d.h"
#include "io/image_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ormo_fuzz::Quiet quiet;
  if (size < 8) return 0;
  const std::string path = ormo_fuzz::WriteInput(data, size, ".tif");
  const ormo_fuzz::Said said;
  try {
    const ormo::ImageHeader h = ormo::ReadImageHeader(path.c_str(), ormo::IMG_TIFF);
    ormo_fuzz::WithVoxelType(h.voxelType, [&](auto type) {
      using T = typename decltype(type)::type;
      const ormo::Image3d<T> whole(path.c_str());
      if (whole.GetSize() != h.size) std::abort();
      const ormo_fuzz::VoxelVOI voi = ormo_fuzz::VOIFromBytes(data + size - 6, h.size);
      ormo_fuzz::AbortUnlessCrop(whole, ormo::Image3d<T>(path.c_str(), &voi), voi);
    });
  } catch (const ormo::IOException& e) {
    said.AbortUnlessFound(e.GetMessage());
  }
  return 0;
}
