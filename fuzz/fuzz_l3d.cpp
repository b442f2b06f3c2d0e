// Labelled-image descriptors (.l3d) through LabeledImage3d::ReadImage, whole and through a VOI,
// beside a fixed 16-bit label image. Only IOException may come back; a VOI of the whole image
// must refuse what the whole read refuses, with its message, and read what it reads, with the
// same voxels and max_label. An accepted descriptor must keep every record box a representable
// one (inside the label image when read through a VOI), and masks, merges and removals by those
// boxes must touch only the image. Every
// operation that takes a labelled image then runs on what was read: the projections with masks
// of max_label + 1 entries (which must not throw), the component measures and the distance
// matrix (which may refuse records with InternalException).
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <valarray>
#include <vector>

#include "fuzz_input.h"
#include "geometry/projection.h"
#include "image3d.h"
#include "labels/component_removal.h"
#include "labels/labeled_image.h"
#include "measure/component_distance.h"
#include "measure/component_measures.h"
#include "measure/component_shape.h"

namespace {

using Labels = ormo::LabeledImage3d<unsigned short, unsigned short>;

using Voi = ormo::VOI<ormo::T_pair<int, size_t>>;

const ormo::Vector3d<size_t> kImageSize(12, 9, 2);

// The scratch folder, holding labels.tif (kImageSize, labels 1 and 2) and the descriptor.
const std::string& Directory() {
  static const std::string dir = [] {
    const std::string& d = ormo_fuzz::ScratchDir();
    ormo::Image3d<unsigned short> img;
    img.MakeRoom(kImageSize);
    img.SetAllVoxels(0);
    for (size_t y = 1; y < 4; ++y)
      for (size_t x = 2; x < 6; ++x) img.SetVoxel(x, y, 0, 1);
    for (size_t z = 0; z < 2; ++z) img.SetVoxel(9, 7, z, 2);
    img.SaveImage((d + "/labels.tif").c_str());
    return d;
  }();
  return dir;
}

// Reads the descriptor whole (voi null) or through voi: the refusal's message, or none.
std::optional<std::string> Refusal(Labels& li, const std::string& name, const Voi* voi) {
  try {
    li.ReadImage(name.c_str(), voi);
  } catch (const ormo::IOException& e) {
    return e.GetMessage();
  }
  return std::nullopt;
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

// Per-input cost stays bounded: the label image is fixed and small, so only many records or a
// large max_label (the masks, the distance matrix) could make a run slow.
template <class L, class V>
bool Small(const ormo::LabeledImage3d<L, V>& li) {
  return li.components.size() <= 64 && li.max_label <= 4096;
}

template <class L, class V>
void Project(const ormo::LabeledImage3d<L, V>& li) {
  std::vector<char> m(static_cast<size_t>(li.max_label) + 1, 0);
  for (size_t i = 1; i < m.size(); i += 2) m[i] = 1;  // 0 not: lines are looked up past it
  const bool* mask = reinterpret_cast<const bool*>(m.data());
  ormo::Image3d<L> out;
  for (bool outline : {false, true}) {
    ormo::Get_Labeled_AF_XY(li, out, mask, outline);
    ormo::Get_Labeled_AF_XZ(li, out, mask, outline);
    ormo::Get_Labeled_AF_YZ(li, out, mask, outline);
  }
}

// Calls f, taking a refusal of the records as an answer.
template <class F>
void Refusable(F&& f) {
  try {
    f();
  } catch (const ormo::InternalException&) {
  }
}

// An intensity image of the labelled image's size.
template <class T, class L, class V>
ormo::Image3d<T> Intensity(const ormo::LabeledImage3d<L, V>& li) {
  ormo::Image3d<T> img;
  img.MakeRoom(li.GetSize());
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<T>(i * 7));
  return img;
}

void Measure(ormo::LabeledImage3d<size_t, unsigned char>& li, const std::string& name) {
  Project(li);
  const auto grey = Intensity<unsigned char>(li);
  const auto real = Intensity<float>(li);
  for (const auto& entry : li.components) {
    const size_t l = entry.first;
    ormo::Vector3d<float> centre;
    Refusable([&] {
      ormo::Center(li, l, centre);
      float lo, hi, mean;
      ormo::Radius(li, l, centre, lo, hi, mean);
      ormo::GetComponentBoundary(li, l);
      ormo::WeightedCenter(grey, li, l, centre);
    });
    Refusable([&] {
      std::valarray<unsigned long> hist;
      ormo::IntensityHist(grey, li, l, hist);
    });
    Refusable([&] {
      float lo, hi;
      ormo::MinMaxComponentValue(real, li, l, lo, hi);
    });
    Refusable([&] {
      size_t count = 0;
      ormo::Surface(li, l, count);
      ormo::Roundness(li, l);
    });
  }
  Refusable([&] {
    ormo::ComponentToRemove<size_t, unsigned char> small(255, true, true, true, false, true, 0, 3,
                                                         true, false, 2, 0, false, true, false);
    auto image = grey;
    ormo::RemoveComponents(image, li, small);
  });
  // Against another reading of the same files; the matrix has (max_label + 1)^2 entries.
  if (li.max_label > 256) return;
  ormo::LabeledImage3d<size_t, unsigned char> other;
  other.ReadImage(name.c_str());
  Refusable([&] {
    for (double reach : {0.0, 3.0}) std::unique_ptr<ormo::components_distance_matrix>(
        ormo::CreateDistMatrix(li, other, reach));
  });
}

void Measure(ormo::LabeledImage3d<unsigned short, bool>& li) {
  Project(li);
  const auto grey = Intensity<unsigned short>(li);
  const auto real = Intensity<float>(li);
  for (const auto& entry : li.components) {
    const unsigned short l = entry.first;
    Refusable([&] {
      ormo::Vector3d<float> centre;
      ormo::WeightedCenter(grey, li, l, centre);
    });
    Refusable([&] {
      float lo, hi;
      ormo::MinMaxComponentValue(real, li, l, lo, hi);
    });
    Refusable([&] {
      ormo::MC_Estimate(li, l, ormo::MC_SURFACE);
      ormo::MC_Estimate(li, l, ormo::MC_VOLUME);
      ormo::RoundnessFactor(li, l, ormo::Vector3d<float>(1, 1, 0), -1);
    });
  }
  Refusable([&] {
    ormo::ComponentToRemove<unsigned short, bool> big(true, true, false, true, true, false, 2, 0,
                                                      false, true, 0, 5, true, false, true);
    ormo::Image3d<bool> image;
    image.MakeRoom(li.GetSize());
    image.SetAllVoxels(true);
    ormo::EraseComponents(image, li, big);
    // max_label follows the records; voxels of a label outside its record's box stay and may
    // then exceed it, which the projections refuse.
    Project(li);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ormo_fuzz::Quiet quiet;
  Directory();
  const std::string name = ormo_fuzz::WriteFile("desc.l3d", data, size);
  Labels whole, everything, part;
  const std::optional<std::string> refused = Refusal(whole, name, nullptr);
  const Voi all(ormo::Vector3d<int>(0, 0, 0), kImageSize);
  if (Refusal(everything, name, &all) != refused) std::abort();
  if (!refused) {
    if (everything.max_label != whole.max_label || everything.GetSize() != whole.GetSize() ||
        !std::equal(whole.begin(), whole.end(), everything.begin()))
      std::abort();
    if (Small(whole))
      for (const auto& entry : whole.components) {
        ormo::MC_Estimate(whole, entry.first, ormo::MC_SURFACE);
        ormo::MC_Estimate(whole, entry.first, ormo::MC_VOLUME);
      }
    Check(whole, false);
    Check(everything, true);
  }
  const Voi voi(ormo::Vector3d<int>(1, 2, 0), ormo::Vector3d<size_t>(7, 5, 1));
  try {
    part.ReadImage(name.c_str(), &voi);
    Check(part, true);
  } catch (const ormo::IOException&) {
  }
  ormo::LabeledImage3d<size_t, unsigned char> wide;
  ormo::LabeledImage3d<unsigned short, bool> flags;
  try {
    wide.ReadImage(name.c_str());
    if (Small(wide)) Measure(wide, name);
    flags.ReadImage(name.c_str(), &voi);
    if (Small(flags)) Measure(flags);
  } catch (const ormo::IOException&) {
  }
  return 0;
}
