// Labelled-image descriptors (.l3d) through LabeledImage3d::ReadImage, whole and through a VOI,
// beside a fixed 16-bit label image. Only IOException may come back; an accepted descriptor
// must keep every record box a representable one (inside the label image when read through a
// VOI), and masks, merges and removals by those boxes must touch only the image.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "image3d.h"
#include "labels/labeled_image.h"

namespace {

using Labels = ormo::LabeledImage3d<unsigned short, unsigned short>;

// The scratch folder, holding labels.tif (12 x 9 x 2, labels 1 and 2) and the descriptor.
const std::string& Directory() {
  static const std::string dir = [] {
    const std::string& d = ormo_fuzz::ScratchDir();
    ormo::Image3d<unsigned short> img;
    img.MakeRoom(12, 9, 2);
    img.SetAllVoxels(0);
    for (size_t y = 1; y < 4; ++y)
      for (size_t x = 2; x < 6; ++x) img.SetVoxel(x, y, 0, 1);
    for (size_t z = 0; z < 2; ++z) img.SetVoxel(9, 7, z, 2);
    img.SaveImage((d + "/labels.tif").c_str());
    return d;
  }();
  return dir;
}

void Check(Labels& li, bool inside) {
  for (const auto& entry : li.components) {
    const auto& box = entry.second.voi;
    for (int axis = 0; axis < 3; ++axis) {
      const size_t extent = li.GetSize()[axis];
      if (box.size[axis] > SIZE_MAX - box.offset[axis]) std::abort();
      if (inside && (box.offset[axis] > extent || box.size[axis] > extent - box.offset[axis]))
        std::abort();
    }
    ormo::Image3d<bool> mask;
    li.GetComponentMask(entry.first, mask);
  }
  while (li.components.size() > 1)
    li.MergeComponents(li.components.begin()->first, li.components.rbegin()->first);
  if (!li.components.empty()) li.RemoveComponent(li.components.begin()->first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ormo_fuzz::Silence();
  Directory();
  const std::string name = ormo_fuzz::WriteFile("desc.l3d", data, size);
  Labels whole, part;
  try {
    whole.ReadImage(name.c_str());
    Check(whole, false);
  } catch (const ormo::IOException&) {
  }
  const ormo::VOI<ormo::T_pair<int, size_t>> voi(ormo::Vector3d<int>(1, 2, 0),
                                                 ormo::Vector3d<size_t>(7, 5, 1));
  try {
    part.ReadImage(name.c_str(), &voi);
    Check(part, true);
  } catch (const ormo::IOException&) {
  }
  return 0;
}
