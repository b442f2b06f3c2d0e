#pragma once
// Meyer's marker-driven watershed: priority flooding in which a voxel taken from the queue gets
// the label of its labelled neighbours, or becomes a watershed voxel when they disagree.
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "image3d.h"
#include "voxel_type_lists.h"
#include "base/neighbourhood.h"
#include "watershed/watershed_markers.h"

namespace ormo {

// The flooding queue: one FIFO per grey level, lowest level first, and one byte per voxel that
// records whether the voxel has ever been queued. A voxel is never queued below the current
// level, so the flooding level never goes down. image is the padded working copy; its voxels
// within borderWidth of a face count as queued from the start. Failed checks are reported
// through the asking assertion and the unsafe step is then skipped: an index beyond the image is
// not queued (and counts as queued), Top of an empty queue returns the image's voxel count.
template <class T>
class CWSMeyerQueue {
 public:
  // The FIFO of one level: a flat array that doubles when full unless more than three quarters
  // of it have been read, in which case the waiting entries move to its start.
  struct SPriorityLevel {
    size_t dataSize = 0;
    size_t dataIndexRead = 0;
    size_t dataIndexWrite = 0;
    std::unique_ptr<size_t[]> data;
  };

  CWSMeyerQueue(const Image3d<T>& image, size_t borderWidth);
  CWSMeyerQueue(const CWSMeyerQueue&) = delete;
  CWSMeyerQueue& operator=(const CWSMeyerQueue&) = delete;

  bool IsEmpty() const { return data.empty(); }
  bool HasBeenInside(const size_t& index) const;
  // Queues index unless it has been queued before.
  void Push(const T& priority, const size_t& index);
  // Queues index at priority, raised to the current level.
  void PushNoCheck(T priority, const size_t& index);
  // The first voxel of the lowest level, whose priority becomes the current level.
  size_t Top();
  void Pop();

  // Capacity given to the array of a new level.
  size_t GetInitialLevelSize() const { return initialLevelSize; }
  // Capacity of the array of the level at priority; 0 when there is no such level.
  size_t GetLevelCapacity(const T& priority) const;

 private:
  bool LowestLevelIsSound() const;
  SPriorityLevel& LevelOf(const T& priority);
  void RemoveLowestLevel();
  void Grow(SPriorityLevel& level);

  std::map<T, SPriorityLevel, FloodingOrder<T>> data;
  std::vector<unsigned char> insideFlags;
  size_t imageSize;
  size_t initialLevelSize;
  T currentLevel;
  std::vector<SPriorityLevel*> levelCache;  // by value, for 8- and 16-bit types
};

// output: input's size, resolution, offset and description, holding the label of marker (0 = no
// marker; labels are kept as they are) that floods each voxel, and 0 on watershed voxels (taken
// from the queue with two different labels among their neighbours) and on voxels no marker
// reaches. Marker voxels always keep their label, so touching markers stay touching. Voxels come
// out of the queue lowest grey value first, first in first out on a level; seeding queues the
// markers' neighbours from the last voxel to the first. The flooding runs on a copy framed on
// each axis at least as far as nb reaches along it, so only voxels inside the image are reached.
// marker must have input's size; it may be output. Float NaN voxels are flooded after every
// number, -0 and +0 are one level.
// Refusals, all InternalException and before output is touched: an empty input ("Input image
// should not be empty."), a marker of another size ("Input and marker image size differs."), an
// empty nb (the walker's message).
template <class T>
void WatershedMeyer(const Image3d<T>& input, const Image3d<size_t>& marker,
                    Image3d<size_t>& output, const Neighbourhood& nb);

// The same with the regional minima of input under nb as markers (WSInternalMarkerFromMinima);
// an input without voxels fails there, with "RemovePadding: Invalid size argument.".
template <class T>
void WatershedMeyer(const Image3d<T>& input, Image3d<size_t>& output, const Neighbourhood& nb);

#define ORMO_WATERSHED_MEYER_TYPES(M) ORMO_GREY_TYPES(M)
#define ORMO_EXTERN_WATERSHED_MEYER_(T)                                                   \
  extern template class CWSMeyerQueue<T>;                                                 \
  extern template void WatershedMeyer(const Image3d<T>&, const Image3d<size_t>&,          \
                                      Image3d<size_t>&, const Neighbourhood&);            \
  extern template void WatershedMeyer(const Image3d<T>&, Image3d<size_t>&,                \
                                      const Neighbourhood&);
ORMO_WATERSHED_MEYER_TYPES(ORMO_EXTERN_WATERSHED_MEYER_)
#undef ORMO_EXTERN_WATERSHED_MEYER_

}  // namespace ormo
