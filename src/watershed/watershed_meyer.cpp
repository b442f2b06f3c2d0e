#include "watershed/watershed_meyer.h"

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "base/assertion.h"
#include "base/walkers.h"

namespace ormo {

namespace {

const char* const kMeyer = "ormo::WatershedMeyer";
const char* const kCorrupted =
    "First priority level of the queue is either empty or uninitialized, queue is corrupted.";

template <class T>
std::string QueueSite(const char* operation) {
  return std::string("ormo::CWSMeyerQueue<") + VoxelTypeName<T>() + ">::" + operation;
}

template <class T>
size_t InitialLevelSize() {
  if (!std::numeric_limits<T>::is_integer) return 4;
  const double range = double(std::numeric_limits<T>::max()) - double(std::numeric_limits<T>::min());
  return range < 65537.0 ? 16 : 8;
}

}  // namespace

// ---- queue ------------------------------------------------------------------------------------

template <class T>
CWSMeyerQueue<T>::CWSMeyerQueue(const Image3d<T>& image, size_t borderWidth)
    : insideFlags(image.GetImageSize(), 0),
      imageSize(image.GetImageSize()),
      initialLevelSize(InitialLevelSize<T>()),
      currentLevel(std::numeric_limits<T>::lowest()) {
  // Small unsigned types find their level by value instead of searching the map.
  if (std::is_unsigned_v<T> && std::numeric_limits<T>::digits <= 16)
    levelCache.assign(size_t(1) << std::numeric_limits<T>::digits, nullptr);
  if (borderWidth == 0) return;
  size_t i = 0;
  for (size_t z = 0; z < image.GetSizeZ(); ++z)
    for (size_t y = 0; y < image.GetSizeY(); ++y)
      for (size_t x = 0; x < image.GetSizeX(); ++x, ++i)
        insideFlags[i] = image.OnWideBorder(x, y, z, borderWidth) ? 1 : 0;
}

// The checks below are reached only when they fail, so the hot paths stay small.

template <class T>
bool CWSMeyerQueue<T>::HasBeenInside(const size_t& value) const {
  if (value < imageSize) return insideFlags[value] != 0;
  static const std::string kSite = QueueSite<T>("HasBeenInside");
  ORMO_ASSERT_ASK(value < imageSize, "Trying to question value that is higher than allowed.",
                  kSite.c_str());
  return true;
}

template <class T>
void CWSMeyerQueue<T>::Push(const T& priority, const size_t& value) {
  if (value < imageSize) {
    if (!insideFlags[value]) PushNoCheck(priority, value);
    return;
  }
  static const std::string kSite = QueueSite<T>("Push");
  ORMO_ASSERT_ASK(value < imageSize, "Trying to push value that is higher than allowed.",
                  kSite.c_str());
}

template <class T>
void CWSMeyerQueue<T>::PushNoCheck(T priority, const size_t& value) {
  if (value >= imageSize) {
    static const std::string kSite = QueueSite<T>("PushNoCheck");
    ORMO_ASSERT_ASK(value < imageSize, "Trying to push value that is higher than allowed.",
                    kSite.c_str());
    return;
  }
  if (FloodingOrder<T>()(priority, currentLevel)) priority = currentLevel;
  SPriorityLevel& level = LevelOf(priority);
  if (level.dataIndexWrite == level.dataSize) Grow(level);
  level.data[level.dataIndexWrite++] = value;
  insideFlags[value] = 1;
}

template <class T>
typename CWSMeyerQueue<T>::SPriorityLevel& CWSMeyerQueue<T>::LevelOf(const T& priority) {
  if constexpr (std::is_unsigned_v<T>) {
    if (!levelCache.empty()) {
      SPriorityLevel*& cached = levelCache[static_cast<size_t>(priority)];
      if (!cached) cached = &data[priority];
      return *cached;
    }
  }
  return data[priority];
}

template <class T>
void CWSMeyerQueue<T>::RemoveLowestLevel() {
  if constexpr (std::is_unsigned_v<T>) {
    if (!levelCache.empty()) levelCache[static_cast<size_t>(data.begin()->first)] = nullptr;
  }
  data.erase(data.begin());
}

template <class T>
void CWSMeyerQueue<T>::Grow(SPriorityLevel& level) {
  const size_t waiting = level.dataIndexWrite - level.dataIndexRead;
  if (level.dataSize == 0) {
    level.data.reset(new size_t[initialLevelSize]);
    level.dataSize = initialLevelSize;
  } else if (level.dataIndexRead > static_cast<size_t>(0.75 * double(level.dataSize))) {
    size_t* d = level.data.get();
    std::copy(d + level.dataIndexRead, d + level.dataIndexWrite, d);
  } else {
    std::unique_ptr<size_t[]> grown(new size_t[2 * level.dataSize]);
    std::copy(level.data.get() + level.dataIndexRead, level.data.get() + level.dataIndexWrite,
              grown.get());
    level.data = std::move(grown);
    level.dataSize *= 2;
  }
  level.dataIndexRead = 0;
  level.dataIndexWrite = waiting;
}

template <class T>
bool CWSMeyerQueue<T>::LowestLevelIsSound() const {
  const SPriorityLevel& first = data.begin()->second;
  return first.dataIndexRead != first.dataIndexWrite && first.dataIndexRead != first.dataSize;
}

template <class T>
size_t CWSMeyerQueue<T>::Top() {
  static const std::string kSite = QueueSite<T>("Top");
  ORMO_ASSERT_ASK(!IsEmpty(), "You are trying to get an element from an empty queue.",
                  kSite.c_str());
  if (IsEmpty()) return imageSize;
  ORMO_ASSERT_ASK(data.begin()->second.dataIndexRead != data.begin()->second.dataIndexWrite &&
                      data.begin()->second.dataIndexRead != data.begin()->second.dataSize,
                  kCorrupted, kSite.c_str());
  if (!LowestLevelIsSound()) return imageSize;
  currentLevel = data.begin()->first;
  const SPriorityLevel& first = data.begin()->second;
  return first.data[first.dataIndexRead];
}

template <class T>
void CWSMeyerQueue<T>::Pop() {
  static const std::string kSite = QueueSite<T>("Pop");
  ORMO_ASSERT_ASK(!IsEmpty(), "You are trying to pop an element from an empty queue.",
                  kSite.c_str());
  if (IsEmpty()) return;
  ORMO_ASSERT_ASK(data.begin()->second.dataIndexRead != data.begin()->second.dataIndexWrite &&
                      data.begin()->second.dataIndexRead != data.begin()->second.dataSize,
                  kCorrupted, kSite.c_str());
  if (LowestLevelIsSound()) {
    SPriorityLevel& first = data.begin()->second;
    if (++first.dataIndexRead == first.dataIndexWrite) RemoveLowestLevel();
  } else {
    RemoveLowestLevel();  // nothing can be read from it
  }
  if (!IsEmpty()) currentLevel = data.begin()->first;
}

template <class T>
size_t CWSMeyerQueue<T>::GetLevelCapacity(const T& priority) const {
  const auto it = data.find(priority);
  return it == data.end() ? 0 : it->second.dataSize;
}

// ---- watershed --------------------------------------------------------------------------------

template <class T>
void WatershedMeyer(const Image3d<T>& input, const Image3d<size_t>& marker,
                    Image3d<size_t>& output, const Neighbourhood& nb) {
  ORMO_ASSERT_THROW(input.GetImageSize() != 0, "Input image should not be empty.", kMeyer);
  ORMO_ASSERT_THROW_TEXT(input.GetSize() == marker.GetSize(),
                         "input.GetImageSize() == marker.GetImageSize()",
                         "Input and marker image size differs.", kMeyer);
  const size_t pad = nb.GetMaxExtent();
  const Vector3d<size_t> size = input.GetSize();
  const Vector3d<size_t> padded(size.x + 2 * pad, size.y + 2 * pad, size.z + 2 * pad);
  NeighbourhoodWalkerU walker(padded, nb);

  // The working copy, framed with the largest value so the frame never looks lower.
  Image3d<T> work;
  work.MakeRoom(padded);
  work.SetAllVoxels(std::numeric_limits<T>::max());
  const size_t px = padded.x, pxy = padded.x * padded.y;
  auto framed = [&](size_t y, size_t z) { return (z + pad) * pxy + (y + pad) * px + pad; };
  for (size_t z = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y)
      std::copy_n(input.GetVoxelAddr(0, y, z), size.x, work.GetFirstVoxelAddr() + framed(y, z));

  // The framed labels live in output's own storage; a marker that is output is copied first.
  Image3d<size_t> markerCopy;
  const Image3d<size_t>* mk = &marker;
  if (&marker == &output) {
    markerCopy = marker;
    mk = &markerCopy;
  }
  output.SetResolution(input.GetResolution());
  output.SetOffset(input.GetOffset());
  output.SetDescription(input.GetDescription());
  output.MakeRoom(padded);
  size_t* label = output.GetFirstVoxelAddr();
  std::fill(label, label + output.GetImageSize(), size_t(0));
  for (size_t z = 0, i = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y, i += size.x)
      std::copy_n(mk->GetFirstVoxelAddr() + i, size.x, label + framed(y, z));
  markerCopy.DisposeData();

  CWSMeyerQueue<T> queue(work, pad);
  const T* value = work.GetFirstVoxelAddr();
  for (size_t i = output.GetImageSize(); i-- > 0;) {
    if (label[i] == 0) continue;
    for (walker.Begin(i); walker.Valid(); walker.Next()) {
      const size_t q = walker.GetIndex();
      if (label[q] == 0) queue.Push(value[q], q);
    }
  }

  std::vector<std::pair<T, size_t>> scratch;
  scratch.reserve(nb.size());
  while (!queue.IsEmpty()) {
    const size_t voxelIndex = queue.Top();
    ORMO_ASSERT_ASK(voxelIndex < output.GetImageSize(), "Invalid voxel index in the queue.",
                    kMeyer);
    if (voxelIndex >= output.GetImageSize()) {
      queue.Pop();
      continue;
    }
    ORMO_ASSERT_ASK(!output.GetVoxel(voxelIndex),
                    "Voxel in the queue should not have label assigned.", kMeyer);
    size_t own = 0;
    bool conflict = false;
    for (walker.Begin(voxelIndex); walker.Valid(); walker.Next()) {
      const size_t q = walker.GetIndex();
      const size_t l = label[q];
      if (l != 0) {
        if (own == 0) own = l;
        else if (l != own) conflict = true;
      } else if (!queue.HasBeenInside(q)) {
        scratch.emplace_back(value[q], q);
      }
    }
    if (conflict) {
      label[voxelIndex] = 0;
    } else {
      label[voxelIndex] = own;
      // Push, not PushNoCheck: a neighbourhood listing an offset twice queues its voxel once.
      if (own != 0)
        for (const auto& s : scratch) queue.Push(s.first, s.second);
    }
    scratch.clear();
    queue.Pop();
  }

  // Unframe in place: every row moves to a lower index.
  for (size_t z = 0, i = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y, i += size.x)
      std::copy(label + framed(y, z), label + framed(y, z) + size.x, label + i);
  output.MakeRoom(size);
}

template <class T>
void WatershedMeyer(const Image3d<T>& input, Image3d<size_t>& output, const Neighbourhood& nb) {
  Image3d<size_t> markers;
  WSInternalMarkerFromMinima(input, markers, nb);
  WatershedMeyer(input, markers, output, nb);
}

#define ORMO_INSTANTIATE_WATERSHED_MEYER_(T)                                                    \
  template class CWSMeyerQueue<T>;                                                              \
  template void WatershedMeyer(const Image3d<T>&, const Image3d<size_t>&, Image3d<size_t>&,     \
                               const Neighbourhood&);                                           \
  template void WatershedMeyer(const Image3d<T>&, Image3d<size_t>&, const Neighbourhood&);
ORMO_WATERSHED_MEYER_TYPES(ORMO_INSTANTIATE_WATERSHED_MEYER_)
#undef ORMO_INSTANTIATE_WATERSHED_MEYER_

}  // namespace ormo
