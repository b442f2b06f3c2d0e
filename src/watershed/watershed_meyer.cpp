#include "watershed/watershed_meyer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/assertion.h"
#include "base/scratch_memory.h"
#include "base/walkers.h"
#include "watershed/flood_queues.h"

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

// ---- watershed ----------------------------------------------------------------------------------

namespace {

using namespace flood_detail;

// How far nb reaches along each axis.
Vector3d<size_t> Reach(const Neighbourhood& nb) {
  Vector3d<size_t> reach(0, 0, 0);
  for (const Vector3d<int>& o : nb.offset)
    reach = max(reach, Vector3d<size_t>(size_t(std::abs(std::int64_t(o.x))),
                                        size_t(std::abs(std::int64_t(o.y))),
                                        size_t(std::abs(std::int64_t(o.z)))));
  return reach;
}

// Queues voxel q with its key unless it was queued before or holds a label.
template <class Q>
inline void QueueIfFree(FloodCell* cell, Q& queue, std::uint32_t q) {
  FloodCell& c = cell[q];
  if (c.state != kFree) return;
  c.state = kQueued;
  queue.Push(c.key, q);
}

// How many voxels ahead of the one being served a second neighbourhood is loaded: far enough to
// cover a miss to memory on a large image, which takes several voxels' time, near enough that
// the queue's order seldom changes before then. Within the current level the voxel is read off
// one array and keeps its place; beyond it, finding the voxel walks the buckets and the voxels
// being queued displace it more often.
constexpr size_t kLookAheadInLevel = 24;
constexpr size_t kLookAhead = 6;
// At most so many voxels are loaded at once when a higher bucket moves down.
constexpr size_t kComing = 32;

// From this many cells on (128 MB), the flooding's cells are asked for huge pages.
constexpr size_t kHugePagedCells = size_t(1) << 24;

// The images the rank queue takes: a float image of at most this many voxels whose keys are
// mostly a voxel's own. On larger ones the flooding waits on memory with either queue, and the
// sort's passes cost more than the heap's moves.
constexpr size_t kRankedMost = size_t(1) << 21;

// Serves the queue until it is empty: a voxel whose labelled neighbours agree takes their label
// and queues its free neighbours. N is the number of offsets and R that of the row ends to
// prefetch, or 0 for any number.
template <size_t N, size_t R, class Q>
void Serve(FloodCell* cell, Q& queue, const std::vector<std::int64_t>& offsets,
           const std::vector<std::int64_t>& rowEnds) {
  const size_t count = N != 0 ? N : offsets.size();
  const size_t ends = R != 0 ? R : rowEnds.size();
  const std::int64_t* offset = offsets.data();
  const std::int64_t* rowEnd = rowEnds.data();
  std::array<std::uint32_t, N != 0 ? N : 1> fixed;
  std::vector<std::uint32_t> any(N != 0 ? 0 : count);
  std::uint32_t* const scratch = N != 0 ? fixed.data() : any.data();
  // Loads the neighbourhood of voxel i, row by row.
  auto load = [&](std::uint32_t i) {
#pragma GCC unroll 32
    for (size_t k = 0; k < ends; ++k) __builtin_prefetch(&cell[i + rowEnd[k]], 1);
  };
  while (!queue.IsEmpty()) {
    const std::uint32_t v = queue.Top();
    if (queue.ComingKnown(kComing)) queue.ForEachComing(kComing, load);
    // The next voxels' neighbourhoods are loaded while this one is served.
    std::uint32_t next;
    const bool wide = queue.LevelIsWide();
    // In a wide level a voxel keeps its place, so it was looked ahead at already.
    if (!wide && queue.PeekNext(next)) load(next);
    const size_t ahead = queue.LeftInLevel() > kLookAheadInLevel ? kLookAheadInLevel : kLookAhead;
    if (queue.PeekAhead(ahead, next)) load(next);
    ORMO_ASSERT_ASK(cell[v].state == kQueued,
                    "Voxel in the queue should not have label assigned.", kMeyer);
    std::uint32_t own = 0;
    bool conflict = false;
    size_t waiting = 0;
    if (wide && count <= 8) {
      // On a plateau the few neighbours' states follow the front's pattern and predict well;
      // among 18 or 26 they change too often.
      for (size_t k = 0; k < count; ++k) {
        const std::uint32_t q = static_cast<std::uint32_t>(v + offset[k]);
        const std::uint32_t l = cell[q].state;
        if (l == kFree) {
          scratch[waiting++] = q;
        } else if (l != kQueued) {
          if (own == 0) own = l;
          else if (l != own) conflict = true;
        }
      }
    } else {
      // Level by level they are close to random: branch-free. States shifted down by one put
      // the labels below free and queued, shifted up by one above them, so the least and the
      // greatest label come from a minimum and a maximum.
      std::uint32_t least = kQueued, most = 0;
#pragma GCC unroll 32
      for (size_t k = 0; k < count; ++k) {
        const std::uint32_t q = static_cast<std::uint32_t>(v + offset[k]);
        const std::uint32_t l = cell[q].state;
        scratch[waiting] = q;
        waiting += l == kFree;
        least = std::min(least, l - 1u);
        most = std::max(most, l + 1u);
      }
      own = most >= 2 ? most - 1 : 0;
      conflict = own != 0 && least + 1 != own;
    }
    if (!conflict && own != 0) {
      cell[v].state = own;
      // Tested again: a neighbourhood listing an offset twice queues its voxel once.
      for (size_t k = 0; k < waiting; ++k) QueueIfFree(cell, queue, scratch[k]);
    }
    queue.Pop();
  }
}

// The flooding when the padded image has fewer than 2^32 voxels and every label is below
// kQueued: 32-bit indices and one cell per voxel instead of a label, a flag and a map of
// levels. The frame is as wide on each axis as nb reaches along it, which only leaves out frame
// voxels that are never reached.
template <class T>
void FloodFast(const Image3d<T>& input, const Image3d<size_t>& marker, Image3d<size_t>& output,
               const Neighbourhood& nb) {
  const Vector3d<size_t> size = input.GetSize();
  const Vector3d<size_t> pad = Reach(nb);
  const size_t px = size.x + 2 * pad.x, py = size.y + 2 * pad.y, pz = size.z + 2 * pad.z;
  const size_t pxy = px * py, n = pxy * pz;
  std::vector<std::int64_t> offset;
  for (const Vector3d<int>& o : nb.offset)
    offset.push_back(std::int64_t(o.x) +
                     std::int64_t(px) * (std::int64_t(o.y) + std::int64_t(py) * o.z));
  // The neighbourhood's rows, by their first and last offset, for the prefetches.
  std::vector<std::int64_t> rowEnds;
  {
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> rows;
    for (size_t k = 0; k < offset.size(); ++k) {
      const std::int64_t row = offset[k] - nb.offset[k].x;
      auto it = rows.emplace(row, std::make_pair(offset[k], offset[k])).first;
      it->second.first = std::min(it->second.first, offset[k]);
      it->second.second = std::max(it->second.second, offset[k]);
    }
    for (const auto& r : rows) {
      rowEnds.push_back(r.second.first);
      if (r.second.second != r.second.first) rowEnds.push_back(r.second.second);
    }
  }
  auto framed = [&](size_t y, size_t z) { return (z + pad.z) * pxy + (y + pad.y) * px + pad.x; };

  // One pass writes the frame and the image's keys and markers, noting the rows that hold a
  // marker: only those have voxels to seed from. Over a volume of this many cells nearly every
  // neighbourhood read misses the TLB, and huge pages save more than their first faults cost,
  // even in a process's first call; on smaller ones they do not pay.
  const ScratchArray<FloodCell> cell = MakeScratchArray<FloodCell>(
      n, n >= kHugePagedCells ? ScratchPages::kHuge : ScratchPages::kSmall);
  std::vector<char> marked(size.y * size.z, 0);
  const size_t* mk = marker.GetFirstVoxelAddr();
  const FloodCell frame{0, kQueued};
  for (size_t z = 0, row = 0; z < pz; ++z)
    for (size_t y = 0; y < py; ++y) {
      FloodCell* c = cell.get() + z * pxy + y * px;
      const bool inside = z >= pad.z && z - pad.z < size.z && y >= pad.y && y - pad.y < size.y;
      if (!inside) {
        std::fill(c, c + px, frame);
        continue;
      }
      std::fill(c, c + pad.x, frame);
      std::fill(c + pad.x + size.x, c + px, frame);
      const T* in = input.GetVoxelAddr(0, y - pad.y, z - pad.z);
      const size_t* m = mk + row * size.x;
      size_t any = 0;
      for (size_t x = 0; x < size.x; ++x) {
        c[pad.x + x] = {QueueKey(in[x]), static_cast<std::uint32_t>(m[x])};
        any |= m[x];
      }
      marked[row++] = any != 0;
    }

  auto flood = [&](auto& queue) {
    for (size_t z = size.z; z-- > 0;)
      for (size_t y = size.y; y-- > 0;) {
        if (!marked[z * size.y + y]) continue;
        for (size_t x = size.x; x-- > 0;) {
          const size_t i = framed(y, z) + x;
          const std::uint32_t l = cell[i].state;
          if (l == kFree || l == kQueued) continue;
          for (const std::int64_t o : offset)
            QueueIfFree(cell.get(), queue, static_cast<std::uint32_t>(i + o));
        }
      }
    // The usual neighbourhoods (their offsets and the rows they reach) with the loops unrolled.
    const size_t nOffsets = offset.size(), nEnds = rowEnds.size();
    if (nOffsets == 4 && nEnds == 4) Serve<4, 4>(cell.get(), queue, offset, rowEnds);
    else if (nOffsets == 6 && nEnds == 6) Serve<6, 6>(cell.get(), queue, offset, rowEnds);
    else if (nOffsets == 8 && nEnds == 6) Serve<8, 6>(cell.get(), queue, offset, rowEnds);
    else if (nOffsets == 26 && nEnds == 18) Serve<26, 18>(cell.get(), queue, offset, rowEnds);
    else Serve<0, 0>(cell.get(), queue, offset, rowEnds);
  };
  const std::uint32_t lowest = QueueKey(std::numeric_limits<T>::lowest());
  auto ranked = [&] {
    if constexpr (std::is_floating_point_v<T>) {
      const size_t m = size.x * size.y * size.z;
      if (m > kRankedMost || !KeysMostlyOwn(cell.get(), size, framed, lowest)) return false;
      ScratchArray<size_t> sorting = MakeScratchArray<size_t>(m);
      RankFloodQueue queue(m);
      // The places live in the output's storage, which is of their size and, where the caller
      // passes an output with the room, paged in already; the marker was read into the cells.
      // The memory above is taken first: failing to get it leaves the output as it was.
      output.MakeRoom(size);
      size_t* const place = output.GetFirstVoxelAddr();
      queue.Start(place, RankKeys(cell.get(), size, framed, lowest, place, sorting.get()));
      sorting.reset();
      flood(queue);
      return true;
    }
    return false;
  };
  if (!ranked()) {
    RadixFloodQueue queue(lowest);
    flood(queue);
  }

  output.SetResolution(input.GetResolution());
  output.SetOffset(input.GetOffset());
  output.SetDescription(input.GetDescription());
  output.MakeRoom(size);
  size_t* out = output.GetFirstVoxelAddr();
  for (size_t z = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y, out += size.x) {
      const FloodCell* c = cell.get() + framed(y, z);
      for (size_t x = 0; x < size.x; ++x) out[x] = c[x].state == kQueued ? 0 : c[x].state;
    }
}

// Whether FloodFast can take the call: a padded image of fewer than 2^32 voxels, labels below
// kQueued.
bool FitsFastFlood(const Vector3d<size_t>& s, const Image3d<size_t>& marker,
                   const Neighbourhood& nb) {
  const Vector3d<size_t> reach = Reach(nb);
  const double padded = (double(s.x) + 2.0 * double(reach.x)) *
                        (double(s.y) + 2.0 * double(reach.y)) *
                        (double(s.z) + 2.0 * double(reach.z));
  const size_t* mk = marker.GetFirstVoxelAddr();
  return padded < 4294967296.0 &&
         std::all_of(mk, mk + marker.GetImageSize(), [](size_t l) { return l < kQueued; });
}

}  // namespace

template <class T>
void WatershedMeyer(const Image3d<T>& input, const Image3d<size_t>& marker,
                    Image3d<size_t>& output, const Neighbourhood& nb) {
  ORMO_ASSERT_THROW(input.GetImageSize() != 0, "Input image should not be empty.", kMeyer);
  ORMO_ASSERT_THROW_TEXT(input.GetSize() == marker.GetSize(),
                         "input.GetImageSize() == marker.GetImageSize()",
                         "Input and marker image size differs.", kMeyer);
  if (!nb.offset.empty() && FitsFastFlood(input.GetSize(), marker, nb)) {
    FloodFast(input, marker, output, nb);
    return;
  }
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
