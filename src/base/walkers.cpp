#include "base/walkers.h"

#include <algorithm>

#include "base/assertion.h"

namespace ormo {

namespace {

const char* const kEmptyNeighbourhood =
    "Neighbourhood to be used for walking should have at least one element.";

// x + y * sx + z * sx * sy, wrapping modulo 2^64 instead of overflowing.
std::int64_t LinearOffset(const Vector3d<int>& o, const Vector3d<size_t>& size) {
  const std::uint64_t sx = size.x, sxy = static_cast<std::uint64_t>(size.x) * size.y;
  const std::uint64_t l = static_cast<std::uint64_t>(static_cast<std::int64_t>(o.x)) +
                          static_cast<std::uint64_t>(static_cast<std::int64_t>(o.y)) * sx +
                          static_cast<std::uint64_t>(static_cast<std::int64_t>(o.z)) * sxy;
  return static_cast<std::int64_t>(l);
}

// How far an offset component reaches towards the low and the high face of its axis.
size_t Below(int c) { return c < 0 ? static_cast<size_t>(-static_cast<std::int64_t>(c)) : 0; }
size_t Above(int c) { return c > 0 ? static_cast<size_t>(c) : 0; }

}  // namespace

NeighbourhoodWalkerU::NeighbourhoodWalkerU(const Vector3d<size_t>& image_size,
                                           const Neighbourhood& nb) {
  // The expression text is the system's own, misspelling included.
  if (nb.offset.empty())
    ReportAssertionFailure("neigbourhood.offset.size()", kEmptyNeighbourhood, __FILE__,
                           "ormo::NeighbourhoodWalkerU::NeighbourhoodWalkerU", __LINE__, nullptr,
                           1);
  offsets_.reserve(nb.offset.size());
  for (const Vector3d<int>& o : nb.offset) offsets_.push_back(LinearOffset(o, image_size));
  count_ = offsets_.size();
  position_ = count_;
}

NeighbourhoodWalker::NeighbourhoodWalker(const Vector3d<size_t>& image_size,
                                         const Neighbourhood& nb, bool per_voxel_table)
    : size_(0, 0, 0), below_(0, 0, 0), above_(0, 0, 0) {
  if (nb.offset.empty())
    ReportAssertionFailure("neigbourhood.offset.size()", kEmptyNeighbourhood, __FILE__,
                           "ormo::NeighbourhoodWalker::NeighbourhoodWalker", __LINE__, nullptr,
                           1);
  size_ = image_size;

  for (const Vector3d<int>& o : nb.offset) {
    below_ = max(below_, Vector3d<size_t>(Below(o.x), Below(o.y), Below(o.z)));
    above_ = max(above_, Vector3d<size_t>(Above(o.x), Above(o.y), Above(o.z)));
  }
  // No voxel is farther than size - 1 from a face, so classes beyond that never occur. Clamping
  // keeps the table within the image's extent when an offset reaches far outside it; an offset
  // that needs more room than the image has then lands in no list, as before.
  auto clamp = [](size_t reach, size_t n) { return std::min(reach, n > 0 ? n - 1 : 0); };
  below_ = Vector3d<size_t>(clamp(below_.x, size_.x), clamp(below_.y, size_.y),
                            clamp(below_.z, size_.z));
  above_ = Vector3d<size_t>(clamp(above_.x, size_.x), clamp(above_.y, size_.y),
                            clamp(above_.z, size_.z));

  std::vector<std::int64_t> linear;
  linear.reserve(nb.offset.size());
  for (const Vector3d<int>& o : nb.offset) linear.push_back(LinearOffset(o, size_));

  lists_.resize((below_.x + 1) * (below_.y + 1) * (below_.z + 1) * (above_.x + 1) *
                (above_.y + 1) * (above_.z + 1));
  // The class index runs over (a, b, c, d, e, f) with f fastest, as ClassOf computes it.
  size_t cls = 0;
  for (size_t a = 0; a <= below_.x; ++a)
    for (size_t b = 0; b <= below_.y; ++b)
      for (size_t c = 0; c <= below_.z; ++c)
        for (size_t d = 0; d <= above_.x; ++d)
          for (size_t e = 0; e <= above_.y; ++e)
            for (size_t f = 0; f <= above_.z; ++f, ++cls) {
              std::vector<std::int64_t>& list = lists_[cls];
              for (size_t i = 0; i < nb.offset.size(); ++i) {
                const Vector3d<int>& o = nb.offset[i];
                if (Below(o.x) <= a && Below(o.y) <= b && Below(o.z) <= c && Above(o.x) <= d &&
                    Above(o.y) <= e && Above(o.z) <= f)
                  list.push_back(linear[i]);
              }
            }

  if (per_voxel_table) {
    per_voxel_.resize(size_.x * size_.y * size_.z);
    size_t i = 0;
    for (size_t z = 0; z < size_.z; ++z)
      for (size_t y = 0; y < size_.y; ++y)
        for (size_t x = 0; x < size_.x; ++x) per_voxel_[i++] = &lists_[ClassOf(x, y, z)];
  }
}

size_t NeighbourhoodWalker::ClassOf(size_t x, size_t y, size_t z) const {
  const size_t a = std::min(x, below_.x), b = std::min(y, below_.y), c = std::min(z, below_.z);
  const size_t d = std::min(size_.x - x - 1, above_.x), e = std::min(size_.y - y - 1, above_.y),
               f = std::min(size_.z - z - 1, above_.z);
  return ((((a * (below_.y + 1) + b) * (below_.z + 1) + c) * (above_.x + 1) + d) *
              (above_.y + 1) + e) * (above_.z + 1) + f;
}

void NeighbourhoodWalker::Begin(size_t index) {
  const std::vector<std::int64_t>* list;
  if (!per_voxel_.empty()) {
    list = per_voxel_[index];
  } else {
    const size_t x = index % size_.x, rest = index / size_.x;
    list = &lists_[ClassOf(x, rest % size_.y, rest / size_.y)];
  }
  state_.centre = index;
  state_.position = 0;
  state_.count = list->size();
  state_.list = list->empty() ? nullptr : list->data();
}

}  // namespace ormo
