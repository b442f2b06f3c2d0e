#pragma once
// Neighbour iteration by linear voxel index (x + sizeX * (y + sizeY * z)):
//   for (w.Begin(i); w.Valid(); w.Next()) use(w.GetIndex());
// Neighbours come in the neighbourhood's order. Offsets are 64-bit, so volumes of more than 2^31
// voxels are walked correctly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/neighbourhood.h"
#include "vector3d.h"

namespace ormo {

// No border handling: every offset for every voxel. For padded images, or voxels at least the
// neighbourhood's reach away from every face.
class NeighbourhoodWalkerU {
 public:
  // Throws InternalException for an empty neighbourhood. Not valid until the first Begin.
  NeighbourhoodWalkerU(const Vector3d<size_t>& image_size, const Neighbourhood& nb);
  NeighbourhoodWalkerU(const NeighbourhoodWalkerU&) = delete;
  NeighbourhoodWalkerU& operator=(const NeighbourhoodWalkerU&) = delete;

  void Begin(size_t index) {
    centre_ = index;
    position_ = 0;
  }
  size_t GetIndex() const { return centre_ + static_cast<size_t>(offsets_[position_]); }
  void Next() { ++position_; }
  bool Valid() const { return position_ < count_; }

 private:
  size_t centre_ = 0;
  std::vector<std::int64_t> offsets_;
  size_t position_ = 0;
  size_t count_ = 0;
};

// Offers only the neighbours inside the image. Voxels are grouped by their distance to the six
// faces, clamped to the neighbourhood's reach; each group shares one offset list. With the
// per-voxel table (8 bytes per voxel) Begin is a single lookup instead of three divisions.
class NeighbourhoodWalker {
 public:
  // Where a walk stands; SaveState/LoadState let one walker interrupt a walk, serve another
  // voxel and resume.
  struct State {
    size_t centre;
    const std::int64_t* list;  // null when the voxel has no neighbour inside
    size_t position;
    size_t count;
  };

  // Throws InternalException for an empty neighbourhood. Begin must come first.
  NeighbourhoodWalker(const Vector3d<size_t>& image_size, const Neighbourhood& nb,
                      bool per_voxel_table);
  NeighbourhoodWalker(const NeighbourhoodWalker&) = delete;
  NeighbourhoodWalker& operator=(const NeighbourhoodWalker&) = delete;

  // index must be a voxel of an image of the constructor's size.
  void Begin(size_t index);
  size_t GetIndex() const {
    return state_.centre + static_cast<size_t>(state_.list[state_.position]);
  }
  void Next() { ++state_.position; }
  bool Valid() const { return state_.position < state_.count; }

  void SaveState(State& s) const { s = state_; }
  void LoadState(const State& s) { state_ = s; }
  // The image size the walker was made for.
  const Vector3d<size_t>& GetSize() const { return size_; }

 private:
  size_t ClassOf(size_t x, size_t y, size_t z) const;

  State state_{0, nullptr, 0, 0};
  Vector3d<size_t> size_;
  Vector3d<size_t> below_;  // reach towards the low faces, per axis
  Vector3d<size_t> above_;  // reach towards the high faces
  std::vector<std::vector<std::int64_t>> lists_;  // one per border class
  std::vector<const std::vector<std::int64_t>*> per_voxel_;
};

}  // namespace ormo
