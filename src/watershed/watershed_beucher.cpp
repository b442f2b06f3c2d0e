/*
 * Grows labelled markers over a grey image and leaves 0 where floods of different labels collide.
 * The output image doubles as working state: during the flood each voxel holds 0, a queued code or
 * a processed code, and the codes are decoded into labels at the end. Marker voxels on a border
 * seed the queue. The main loop drains the lowest level, swaps in one plateau generation after
 * another until none is left, and only then removes the level. The overload without a marker image
 * first derives markers from the minima of the input.
 */
#include "watershed/watershed_beucher.h"

#include <limits>
#include <string>
#include <vector>

#include "base/assertion.h"
#include "base/walkers.h"

namespace ormo {

namespace {

const char* const kBeucher = "ormo::WatershedBeucher";

template <class T>
std::string QueueSite(const char* operation) {
  return std::string("ormo::CBeucherQueue<") + VoxelTypeName<T>() + ">::" + operation;
}

}  // namespace

// ---- queue ------------------------------------------------------------------------------------

template <class T>
void CBeucherQueue<T>::Push(const T& priority, const size_t& index) {
  // operator[] inserts a null pointer for a level seen for the first time, so its FIFO is created
  // on demand.
  std::unique_ptr<Fifo>& level = levels[priority];
  if (!level) level.reset(new Fifo);
  level->push_back(index);
}

template <class T>
bool CBeucherQueue<T>::IsHighestPriorityQueueEmpty() const {
  static const std::string kSite = QueueSite<T>("IsHighestPriorityQueueEmpty");
  ORMO_ASSERT_ASK(!IsEmpty(), nullptr, kSite.c_str());
  // A level stays in the map after its last voxel is popped. That state, a level present with an
  // empty FIFO, is what sends the flood to the alpha FIFO.
  return IsEmpty() || levels.begin()->second->empty();
}

template <class T>
T CBeucherQueue<T>::GetHighestPriority() const {
  static const std::string kSite = QueueSite<T>("GetHighestPriority");
  ORMO_ASSERT_ASK(!IsEmpty(), "You are trying to get the lowest priority from an empty queue.",
                  kSite.c_str());
  return IsEmpty() ? T() : levels.begin()->first;
}

template <class T>
size_t CBeucherQueue<T>::TopAndPop() {
  static const std::string kSite = QueueSite<T>("TopAndPop");
  ORMO_ASSERT_ASK(!IsEmpty(), "You are trying to top and pop an element from an empty queue.",
                  kSite.c_str());
  // 0 is also a valid voxel index, so the result cannot signal failure and callers test
  // IsHighestPriorityQueueEmpty first. A level whose FIFO has run dry gives 0 without a report.
  if (IsEmpty() || levels.begin()->second->empty()) return 0;
  Fifo& fifo = *levels.begin()->second;
  const size_t index = fifo.front();
  fifo.pop_front();
  return index;
}

template <class T>
void CBeucherQueue<T>::SwitchAlphaAndHighestPriority() {
  static const std::string kSite = QueueSite<T>("SwitchAlphaAndHighestPriority");
  ORMO_ASSERT_ASK(!IsEmpty(), "You are trying to switch the alpha queue in an empty queue.",
                  kSite.c_str());
  // The flood calls this once the level's FIFO is empty, so alpha receives an empty FIFO, ready
  // for the following generation.
  if (!IsEmpty()) alpha.swap(levels.begin()->second);
}

template <class T>
void CBeucherQueue<T>::RemoveHighestPriority() {
  static const std::string kSite = QueueSite<T>("RemoveHighestPriority");
  ORMO_ASSERT_ASK(!IsEmpty(),
                  "You are trying to remove highest priority queue from an empty queue.",
                  kSite.c_str());
  // Alpha is not touched, so it has to be empty by now; otherwise its voxels would be served under
  // the next level.
  if (!IsEmpty()) levels.erase(levels.begin());
}

// ---- watershed --------------------------------------------------------------------------------

template <class T>
void WatershedBeucher(const Image3d<T>& input, const Image3d<size_t>& marker,
                      Image3d<size_t>& output, const Neighbourhood& nb, bool separate) {
  ORMO_ASSERT_THROW(input.GetImageSize() != 0, "Input image should not be empty.", kBeucher);
  ORMO_ASSERT_THROW_TEXT(input.GetSize() == marker.GetSize(),
                         "input.GetImageSize() == marker.GetImageSize()",
                         "Input and marker image size differs.", kBeucher);
  const size_t n = input.GetImageSize();
  const size_t* m = marker.GetFirstVoxelAddr();
  size_t maxLabel = 0;
  for (size_t j = 0; j < n; ++j)
    if (m[j] > maxLabel) maxLabel = m[j];
  // Codes 2L - 1 (queued) and 2L (processed) and the collision code 2 maxLabel + 1 must fit.
  if (maxLabel > (std::numeric_limits<size_t>::max() - 1) / 2)
    ReportAssertionFailure("2 * collisionLabel + 1 > collisionLabel",
                           "Labels overflow, marker image contains too many (or too high) labels.",
                           __FILE__, kBeucher, __LINE__, nullptr, 1);
  NeighbourhoodWalker walker(input.GetSize(), nb, false);

  const size_t collisionLabel = 2 * maxLabel + 1;
  output.CopyImageProperties(input);
  size_t* code = output.GetFirstVoxelAddr();
  // Label 3 starts as 5 and becomes 6 once processed: odd means waiting, even and non-zero means
  // done. If 3 is the highest label, the collision code is 7, above the codes of every label.
  for (size_t j = 0; j < n; ++j) code[j] = m[j] ? 2 * m[j] - 1 : 0;

  // The plateau generation a voxel was queued in (0: queued by grey value). Two voxels wait in
  // the same FIFO exactly when their generation and, for generation 0, their value agree. Kept
  // beside the image instead of added to the values, so no voxel type runs out of room.
  const T* value = input.GetFirstVoxelAddr();
  std::vector<size_t> generationOf(n, 0);
  const FloodingOrder<T> less;
  auto sameFifo = [&](size_t a, size_t b) {
    return generationOf[a] == generationOf[b] &&
           (generationOf[a] != 0 || (!less(value[a], value[b]) && !less(value[b], value[a])));
  };

  CBeucherQueue<T> queue;
  // A marker voxel surrounded by its own label has nothing to flood, so it is marked processed and
  // skips the queue. The marker is read again here after the codes were written, so it must not
  // share voxels with output.
  for (size_t j = 0; j < n; ++j) {
    if (code[j] == 0) continue;
    bool interior = true;
    for (walker.Begin(j); walker.Valid() && interior; walker.Next())
      interior = m[walker.GetIndex()] == m[j];
    if (interior) code[j] += 1;
    else queue.Push(value[j], j);
  }

  while (!queue.IsEmpty()) {
    const T level = queue.GetHighestPriority();
    // Numbering can restart on each level because alpha is drained before a level is removed, so
    // no voxel of an earlier plateau is still waiting.
    size_t generation = 1;
    for (;;) {
      while (!queue.IsHighestPriorityQueueEmpty()) {
        const size_t v = queue.TopAndPop();
        const size_t c = code[v];
        // A collided voxel stays in its FIFO until it is popped and dropped here, so it passes no
        // label on.
        if (c == collisionLabel) continue;
        code[v] = c + 1;
        for (walker.Begin(v); walker.Valid(); walker.Next()) {
          const size_t q = walker.GetIndex();
          const size_t d = code[q];
          if (d == 0) {
            // Only strictly higher voxels get a level of their own. A voxel at or below the
            // current level joins the next generation, since a push under a lower value would put
            // a new level in front of the one being drained.
            if (less(level, value[q])) {
              queue.Push(value[q], q);
            } else {
              queue.PushAlpha(q);
              generationOf[q] = generation;
            }
            // Claiming the voxel when it is queued, not when it is popped, keeps it from being
            // queued twice.
            code[q] = c;
          } else if ((d & 1) != 0 && d != c && !sameFifo(v, q)) {
            code[q] = collisionLabel;
          }
        }
      }
      if (queue.IsAlphaEmpty()) break;
      queue.SwitchAlphaAndHighestPriority();
      ++generation;
    }
    queue.RemoveHighestPriority();
  }

  // Both codes of a label decode alike: 5 and 6 give 3.
  for (size_t j = 0; j < n; ++j) code[j] = code[j] == collisionLabel ? 0 : (code[j] + 1) / 2;

  if (!separate) return;
  // Contacts are collected before any is cleared. Clearing at once would turn the row 1 1 2 2 into
  // 1 0 2 2, because the first 2 would no longer see a 1; this way it becomes 1 0 0 2.
  std::vector<size_t> contact;
  for (size_t j = 0; j < n; ++j) {
    if (code[j] == 0) continue;
    for (walker.Begin(j); walker.Valid(); walker.Next()) {
      const size_t d = code[walker.GetIndex()];
      if (d != 0 && d != code[j]) {
        contact.push_back(j);
        break;
      }
    }
  }
  for (const size_t j : contact) code[j] = 0;
}

template <class T>
void WatershedBeucher(const Image3d<T>& input, Image3d<size_t>& output, const Neighbourhood& nb,
                      bool separate) {
  Image3d<size_t> markers;
  // The minima are found under the same nb that the flood uses, so both agree on which voxels are
  // connected.
  WSInternalMarkerFromMinima(input, markers, nb);
  WatershedBeucher(input, markers, output, nb, separate);
}

#define ORMO_INSTANTIATE_WATERSHED_BEUCHER_(T)                                             \
  template class CBeucherQueue<T>;                                                         \
  template void WatershedBeucher(const Image3d<T>&, const Image3d<size_t>&,                \
                                 Image3d<size_t>&, const Neighbourhood&, bool);            \
  template void WatershedBeucher(const Image3d<T>&, Image3d<size_t>&, const Neighbourhood&, \
                                 bool);
// The template bodies live in this source file, so only the voxel types of this list can be linked
// from elsewhere.
ORMO_WATERSHED_BEUCHER_TYPES(ORMO_INSTANTIATE_WATERSHED_BEUCHER_)
#undef ORMO_INSTANTIATE_WATERSHED_BEUCHER_

}  // namespace ormo
