// Numbered slice sequences through SequenceReader: one to four slice files, each TIFF or JPEG,
// read whole and through a VOI whose voxels must be the crop of the whole read. Any exception
// but IOException, any disagreement, and a refusal of a slice file that cannot be read without a
// line before it of what was found, is a finding.
//
// Input: one byte whose bit i makes slice i a JPEG (else a TIFF), six bytes for the VOI, then
// the slice files separated by kSeparator (at most four; the fourth takes the rest).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_refusal.h"
#include "fuzz_voi.h"
#include "image3d.h"
#include "io/sequence_io.h"

namespace {

constexpr char kSeparator[] = "\n--slice--\n";
constexpr size_t kSeparatorSize = sizeof(kSeparator) - 1;
constexpr size_t kMaxSlices = 4;

template <class T>
ormo::Image3d<T> Read(const std::vector<std::string>& files, const ormo_fuzz::VoxelVOI* voi) {
  ormo::SequenceReader reader(files, voi);
  ormo::Image3d<T> img;
  ormo::detail::ReadImageWith(img, reader, voi, -1, nullptr, nullptr);
  return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ormo_fuzz::Quiet quiet;
  if (size < 7) return 0;
  const uint8_t jpegBits = data[0];
  const uint8_t* voiBytes = data + 1;
  const uint8_t* p = data + 7;
  const uint8_t* const end = data + size;
  std::vector<std::string> files;
  while (true) {
    const uint8_t* stop = files.size() + 1 == kMaxSlices
                              ? end
                              : std::search(p, end, kSeparator, kSeparator + kSeparatorSize);
    const std::string name = "slice_" + std::to_string(files.size()) +
                             ((jpegBits >> files.size()) & 1 ? ".jpg" : ".tif");
    files.push_back(ormo_fuzz::WriteFile(name, p, static_cast<size_t>(stop - p)));
    if (stop == end) break;
    p = stop + kSeparatorSize;
  }
  const ormo_fuzz::Said said;
  try {
    ormo::SequenceReader header(files, nullptr);
    header.LoadImageInfo();
    const ormo::Vector3d<size_t> dim = header.GetDim();
    ormo_fuzz::WithVoxelType(header.GetVoxelType(), [&](auto type) {
      using T = typename decltype(type)::type;
      const ormo::Image3d<T> whole = Read<T>(files, nullptr);
      if (whole.GetSize() != dim) std::abort();
      if (whole.GetImageSize() == 0) return;
      const ormo_fuzz::VoxelVOI voi = ormo_fuzz::VOIFromBytes(voiBytes, dim);
      ormo_fuzz::AbortUnlessCrop(whole, Read<T>(files, &voi), voi);
    });
  } catch (const ormo::IOException& e) {
    said.AbortUnlessFound(e.GetMessage());
  }
  return 0;
}
