#pragma once
// Beucher's marker-driven watershed: flooding from the markers' borders in ascending grey value
// through a hierarchical queue, plateaus resolved by breadth-first generations so that a plateau
// voxel goes to the nearest marker.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>

#include "image3d.h"
#include "voxel_type_lists.h"
#include "base/neighbourhood.h"
#include "watershed/watershed_markers.h"

namespace ormo {

// One FIFO of voxel indices per grey level, served lowest level first, and the alpha FIFO that
// collects the next plateau generation of the level being served. Operations that need a level
// report an empty queue through the asking assertion and then do nothing (TopAndPop returns 0,
// GetHighestPriority T()).
template <class T>
class CBeucherQueue {
 public:
  using Fifo = std::deque<size_t>;

  CBeucherQueue() : alpha(new Fifo) {}
  CBeucherQueue(const CBeucherQueue&) = delete;
  CBeucherQueue& operator=(const CBeucherQueue&) = delete;

  void Push(const T& priority, const size_t& index);
  void PushAlpha(const size_t& index) { alpha->push_back(index); }
  bool IsAlphaEmpty() const { return alpha->empty(); }
  bool IsEmpty() const { return levels.empty(); }
  // Whether the FIFO of the lowest level is empty; true for an empty queue.
  bool IsHighestPriorityQueueEmpty() const;
  T GetHighestPriority() const;
  size_t TopAndPop();
  // Exchanges the FIFOs themselves: the next generation becomes the level's FIFO.
  void SwitchAlphaAndHighestPriority();
  void RemoveHighestPriority();

 private:
  std::unique_ptr<Fifo> alpha;
  std::map<T, std::unique_ptr<Fifo>, FloodingOrder<T>> levels;
};

// output: input's size, resolution, offset and description, holding the label of marker (0 = no
// marker; labels need not be consecutive) that floods each voxel, and 0 on watershed voxels
// (reached by two markers in different generations) and on voxels no marker reaches. Voxels of
// one plateau go to the marker nearest through the plateau; two markers meeting within one
// generation touch without a watershed voxel between them, and separate then clears both sides
// of every contact between different labels. Only voxels inside the image are neighbours. The
// marker is read in linear order: only the voxel counts of input and marker must agree. Float
// NaN voxels are flooded after every number.
// Refusals, all InternalException from the assertion reporter and before output is touched:
// an empty input ("Input image should not be empty."), different voxel counts ("Input and
// marker image size differs."), a label of 2^63 or more ("Labels overflow, marker image
// contains too many (or too high) labels."), an empty nb (the walker's message).
template <class T>
void WatershedBeucher(const Image3d<T>& input, const Image3d<size_t>& marker,
                      Image3d<size_t>& output, const Neighbourhood& nb, bool separate);

// The same with the regional minima of input under nb as markers (WSInternalMarkerFromMinima);
// an input without voxels fails there, with "RemovePadding: Invalid size argument.".
template <class T>
void WatershedBeucher(const Image3d<T>& input, Image3d<size_t>& output, const Neighbourhood& nb,
                      bool separate);

#define ORMO_WATERSHED_BEUCHER_TYPES(M) ORMO_GREY_TYPES(M)
#define ORMO_EXTERN_WATERSHED_BEUCHER_(T)                                                   \
  extern template class CBeucherQueue<T>;                                                   \
  extern template void WatershedBeucher(const Image3d<T>&, const Image3d<size_t>&,          \
                                        Image3d<size_t>&, const Neighbourhood&, bool);      \
  extern template void WatershedBeucher(const Image3d<T>&, Image3d<size_t>&,                \
                                        const Neighbourhood&, bool);
ORMO_WATERSHED_BEUCHER_TYPES(ORMO_EXTERN_WATERSHED_BEUCHER_)
#undef ORMO_EXTERN_WATERSHED_BEUCHER_

}  // namespace ormo
