#include "watershed/watershed_meyer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <type_traits>
#include <utility>

#include "base/assertion.h"
#include "base/scratch_memory.h"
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

// ---- watershed ----------------------------------------------------------------------------------

namespace {

// The order of a voxel value in the queue as an unsigned key: ascending like FloodingOrder, -0 one
// level with +0, every NaN one level above every number.
template <class T>
std::uint32_t QueueKey(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    static_assert(sizeof(T) == 4, "32-bit keys");
    if (std::isnan(v)) return 0xFFFFFFFFu;
    if (v == T(0)) v = T(0);
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
  } else {
    return static_cast<std::uint32_t>(v);
  }
}

// The same order as CWSMeyerQueue, lowest key first and first in first out on a key, with a key
// below the current level raised to it, as a radix heap of 8-bit digits: an entry waits in the
// bucket of the highest digit in which its key differs from the current level and of its value
// there; the current level's entries wait in arrival order apart. When the current level is
// exhausted, the lowest bucket's least key becomes the level and the bucket's entries move, in
// order, to lower buckets, which are empty then; so every bucket keeps arrival order.
class RadixFloodQueue {
 public:
  explicit RadixFloodQueue(std::uint32_t level) : level_(level) {}

  bool IsEmpty() const { return waiting_ == 0; }

  void Push(std::uint32_t key, std::uint32_t index) {
    if (key < level_) key = level_;
    Place({key, index});
    ++waiting_;
  }

  // The first voxel of the lowest level, which becomes the current level. Not for an empty queue.
  std::uint32_t Top() {
    if (read_ == now_.size()) Refill();
    return now_[read_].index;
  }
  void Pop() {
    ++read_;
    --waiting_;
  }
  // The voxel about to be served `ahead` places after the top, as far as the current level and
  // the one-key buckets tell; false when they hold fewer. Meant to be called once for each
  // served voxel with the same `ahead` whenever it reaches beyond the current level: there the
  // place found is kept and stepped on by one voxel a call, and the buckets are walked only when
  // it is lost (its bucket became the level, it ran out, or several voxels joined the level);
  // a voxel queued among the one-key buckets before the place only moves the look-ahead one
  // further.
  bool PeekAhead(size_t ahead, std::uint32_t& index) {
    const size_t left = LeftInLevel();
    if (ahead < left) {
      aheadBucket_ = -1;
      index = now_[read_ + ahead].index;
      return true;
    }
    // Since the last call one voxel was served and queuedNow_ were queued into the level.
    if (aheadBucket_ >= 0 && queuedNow_ <= 1) {
      if (queuedNow_ == 0 && !StepAhead()) return false;
      queuedNow_ = 0;
      index = bucket_[aheadBucket_][aheadPos_].index;
      return true;
    }
    queuedNow_ = 0;
    aheadBucket_ = -1;
    ahead -= left;
    if (ahead >= oneKeyWaiting_) return false;
    for (int b = NextOneKeyBucket(-1); b >= 0; b = NextOneKeyBucket(b)) {
      if (ahead < bucket_[b].size()) {
        aheadBucket_ = b;
        aheadPos_ = ahead;
        index = bucket_[b][ahead].index;
        return true;
      }
      ahead -= bucket_[b].size();
    }
    return false;
  }
  // Right after the voxels of a higher bucket moved down, the current level and the one-key
  // buckets hold exactly the voxels that come next, and the lowest bucket left the ones after
  // them. True once for each move, when the first are at most `most`.
  bool ComingKnown(size_t most) {
    if (!moved_) return false;
    moved_ = false;
    return LeftInLevel() + oneKeyWaiting_ <= most;
  }
  // Calls f with each voxel of the current level and the one-key buckets, and of the lowest
  // bucket left if it holds at most `most`.
  template <class F>
  void ForEachComing(size_t most, F f) const {
    for (size_t i = read_; i < now_.size(); ++i) f(now_[i].index);
    for (int b = NextOneKeyBucket(-1); b >= 0; b = NextOneKeyBucket(b))
      for (const Entry& e : bucket_[b]) f(e.index);
    const std::uint32_t words = words_ & ~kLowestDigitWords;
    if (words == 0) return;
    const int w = __builtin_ctz(words);
    const std::vector<Entry>& after = bucket_[64 * w + __builtin_ctzll(full_[w])];
    if (after.size() <= most)
      for (const Entry& e : after) f(e.index);
  }
  // Whether the current level has taken more than a few voxels, served ones included.
  bool LevelIsWide() const { return now_.size() > 8; }
  // The voxels of the current level still to be served, the top included.
  size_t LeftInLevel() const { return now_.size() - read_; }
  // The voxel that follows the top unless the top queues a voxel before it; false when it lies
  // in a bucket of a higher digit among others: finding it would take a search, and a few such
  // voxels were loaded when the buckets before them moved down.
  bool PeekNext(std::uint32_t& index) const {
    if (read_ + 1 < now_.size()) {
      index = now_[read_ + 1].index;
      return true;
    }
    if (!AnyFilled()) return false;
    const int b = Lowest();
    // A bucket of the lowest digit holds one key only.
    if (b < kDigitValues || bucket_[b].size() == 1) {
      index = bucket_[b].front().index;
      return true;
    }
    return false;
  }

 private:
  static constexpr int kDigitBits = 8;
  static constexpr int kDigitValues = 1 << kDigitBits;
  static constexpr int kBuckets = (32 / kDigitBits) * kDigitValues;
  static constexpr int kWords = kBuckets / 64;
  // The words of words_ that hold buckets of the lowest digit.
  static constexpr std::uint32_t kLowestDigitWords = (1u << (kDigitValues / 64)) - 1;

  struct Entry {
    std::uint32_t key;
    std::uint32_t index;
  };

  void Place(const Entry& e) {
    if (e.key == level_) {
      now_.push_back(e);
      ++queuedNow_;
      return;
    }
    const int digit = (31 - __builtin_clz(e.key ^ level_)) / kDigitBits;
    const int b = digit * kDigitValues +
                  int((e.key >> (digit * kDigitBits)) & std::uint32_t(kDigitValues - 1));
    bucket_[b].push_back(e);
    oneKeyWaiting_ += b < kDigitValues;
    full_[b >> 6] |= std::uint64_t(1) << (b & 63);
    words_ |= 1u << (b >> 6);
  }

  // The first filled one-key bucket after bucket b (-1 for the first of all), or -1.
  int NextOneKeyBucket(int b) const {
    const int start = b + 1;
    if (start >= kDigitValues) return -1;
    const int w = start >> 6;
    const std::uint64_t rest = full_[w] & (~std::uint64_t(0) << (start & 63));
    if (rest != 0) return 64 * w + __builtin_ctzll(rest);
    const std::uint32_t words = words_ & kLowestDigitWords & (~std::uint32_t(0) << (w + 1));
    if (words == 0) return -1;
    const int next = __builtin_ctz(words);
    return 64 * next + __builtin_ctzll(full_[next]);
  }

  // Moves the kept look-ahead place to the next voxel of the one-key buckets; false, and the
  // place dropped, when there is none.
  bool StepAhead() {
    if (aheadPos_ + 1 < bucket_[aheadBucket_].size()) {
      ++aheadPos_;
      return true;
    }
    aheadPos_ = 0;
    aheadBucket_ = NextOneKeyBucket(aheadBucket_);
    return aheadBucket_ >= 0;
  }

  bool AnyFilled() const { return words_ != 0; }
  // The lowest filled bucket; some bucket must be filled.
  int Lowest() const {
    const int w = __builtin_ctz(words_);
    return 64 * w + __builtin_ctzll(full_[w]);
  }

  void Refill() {
    now_.clear();
    read_ = 0;
    const int b = Lowest(), w = b >> 6;
    full_[w] &= ~(std::uint64_t(1) << (b & 63));
    // Without a branch: whether the word empties follows no pattern.
    words_ &= ~(std::uint32_t(full_[w] == 0) << w);
    if (b < kDigitValues) {  // one key: the whole bucket becomes the level
      level_ = bucket_[b].front().key;
      oneKeyWaiting_ -= bucket_[b].size();
      now_.swap(bucket_[b]);
      if (aheadBucket_ == b) aheadBucket_ = -1;
      return;
    }
    // No place is kept now: the one-key buckets are all empty.
    moved_ = true;
    std::vector<Entry> from;
    from.swap(bucket_[b]);
    std::uint32_t lowest = from.front().key;
    for (const Entry& e : from) lowest = std::min(lowest, e.key);
    level_ = lowest;
    for (const Entry& e : from) Place(e);
    from.clear();
    bucket_[b].swap(from);  // keeps the capacity
  }

  std::vector<Entry> now_;
  std::vector<Entry> bucket_[kBuckets];
  std::uint64_t full_[kWords] = {};
  // Bit w set when full_[w] is not 0.
  std::uint32_t words_ = 0;
  size_t read_ = 0;
  size_t waiting_ = 0;
  std::uint32_t level_;
  // The voxels waiting in the one-key buckets.
  size_t oneKeyWaiting_ = 0;
  // The kept look-ahead place (a one-key bucket, or -1 for none, and a position in it) and the
  // voxels queued into the current level since the look-ahead last used it.
  int aheadBucket_ = -1;
  size_t aheadPos_ = 0;
  size_t queuedNow_ = 0;
  // Set when a higher bucket moved down, until ComingKnown.
  bool moved_ = false;
};

// The same order with each key replaced by its rank among the image's keys: sorted, a voxel's
// rank is the place of the first voxel of its key, so ranks keep the keys' order and ties, and a
// key has as many places as voxels. A voxel of a key held by it alone is in its place already; a
// key shared by several (its rank marked kTied) takes its voxels into its places in arrival
// order. A bitmap in tiers marks the ranks with voxels waiting. Where most keys are a
// voxel's own this spares the radix heap's moves, which mispredict on nearly every voxel.
class RankFloodQueue {
 public:
  // A place holds a voxel in its low half and, at a key's first place, the count of the key's
  // voxels waiting or served in its high half.
  static constexpr size_t kOne = size_t(1) << 32;
  static constexpr size_t kLow = kOne - 1;
  static constexpr std::uint32_t kTied = 0x80000000u;

  // Takes all the queue's memory, so that a failure to get it comes before the places are
  // written; Start gives it the places.
  explicit RankFloodQueue(size_t places) : now_(MakeScratchArray<std::uint32_t>(places)) {
    size_t n = places;
    for (std::vector<std::uint64_t>& tier : tier_) {
      n = (n + 63) / 64;
      // One word more: a search may look at the word after the last bit.
      tier.assign(n + 1, 0);
    }
  }
  // place: one for each voxel, as RankKeys leaves them; the ranks below bound are the level.
  void Start(size_t* place, std::uint32_t bound) {
    place_ = place;
    bound_ = bound;
  }

  bool IsEmpty() const { return waiting_ == 0; }

  void Push(std::uint32_t key, std::uint32_t index) {
    ++waiting_;
    const std::uint32_t rank = key & ~kTied;
    if (rank < bound_) {
      now_[end_++] = index;
      ++aheadIn_;
      return;
    }
    if (key & kTied) {
      const size_t c = place_[rank] >> 32;
      place_[rank] += kOne;
      place_[rank + c] = (place_[rank + c] & ~kLow) | index;
    }
    ++placed_;
    aheadIn_ += rank < aheadKey_;
    tier_[0][rank >> 6] |= std::uint64_t(1) << (rank & 63);
    tier_[1][rank >> 12] |= std::uint64_t(1) << ((rank >> 6) & 63);
    tier_[2][rank >> 18] |= std::uint64_t(1) << ((rank >> 12) & 63);
    next_ = std::min(next_, rank);
  }

  // The first voxel of the lowest level, which becomes the current level. Not for an empty queue.
  std::uint32_t Top() {
    if (read_ == end_) Refill();
    return now_[read_];
  }
  void Pop() {
    ++read_;
    --waiting_;
    --aheadIn_;
  }
  // The voxel about to be served `ahead` places after the top, as far as the queue tells; false
  // when it holds fewer. Beyond the current level the place found is kept and stepped on only
  // while voxels queued before it and served voxels leave it nearer than `ahead`.
  bool PeekAhead(size_t ahead, std::uint32_t& index) {
    const size_t left = LeftInLevel();
    if (ahead < left) {
      aheadKey_ = kNone;
      index = now_[read_ + ahead];
      return true;
    }
    if (aheadKey_ == kNone) {
      if (next_ == kNone) return false;
      aheadKey_ = next_;
      aheadPos_ = 0;
      aheadIn_ = left;
    }
    while (aheadIn_ < ahead && StepAhead()) {
    }
    index = std::uint32_t(place_[aheadKey_ + aheadPos_]);
    return true;
  }
  bool ComingKnown(size_t) { return false; }
  template <class F>
  void ForEachComing(size_t, F) const {}
  // Whether the current level has taken more than a few voxels, served ones included.
  bool LevelIsWide() const { return end_ > 8; }
  // The voxels of the current level still to be served, the top included.
  size_t LeftInLevel() const { return end_ - read_; }
  // The voxel that follows the top in the current level; false when the level ends with the top:
  // the voxels beyond it were looked ahead at already, unless queued just now.
  bool PeekNext(std::uint32_t& index) const {
    if (read_ + 1 < end_) {
      index = now_[read_ + 1];
      return true;
    }
    return false;
  }

 private:
  // Three tiers reach 2^24 ranks with one word at the top.
  static constexpr int kTiers = 3;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Moves the kept look-ahead place to the next voxel waiting; false when there is none.
  bool StepAhead() {
    if (aheadPos_ + 1 < (place_[aheadKey_] >> 32)) {
      ++aheadPos_;
    } else {
      const std::uint32_t r = NextAfter(aheadKey_);
      if (r == kNone) return false;
      aheadKey_ = r;
      aheadPos_ = 0;
    }
    ++aheadIn_;
    return true;
  }

  // The lowest rank above r with voxels waiting, or kNone.
  std::uint32_t NextAfter(std::uint32_t r) const {
    size_t p = size_t(r) + 1;
    for (int t = 0; t < kTiers; ++t) {
      const size_t w = p >> 6;
      const std::uint64_t bits = tier_[t][w] & (~std::uint64_t(0) << (p & 63));
      if (bits != 0) return Down(t, 64 * w + size_t(__builtin_ctzll(bits)));
      p = w + 1;
    }
    const std::vector<std::uint64_t>& top = tier_[kTiers - 1];
    for (size_t w = p; w < top.size(); ++w)
      if (top[w] != 0) return Down(kTiers - 1, 64 * w + size_t(__builtin_ctzll(top[w])));
    return kNone;
  }
  // The lowest rank below bit q of tier t.
  std::uint32_t Down(int t, size_t q) const {
    for (int u = t - 1; u >= 0; --u) q = 64 * q + size_t(__builtin_ctzll(tier_[u][q]));
    return static_cast<std::uint32_t>(q);
  }

  void Refill() {
    const std::uint32_t g = next_;
    if (g == aheadKey_) aheadKey_ = kNone;
    const size_t count = place_[g] >> 32;
    read_ = 0;
    end_ = count;
    for (size_t c = 0; c < count; ++c) now_[c] = std::uint32_t(place_[g + c]);
    placed_ -= count;
    bound_ = g + 1;
    // Clears the rank's bit, and each tier's above it that empties.
    std::uint32_t r = g;
    for (int t = 0; t < kTiers; ++t, r >>= 6) {
      std::uint64_t& w = tier_[t][r >> 6];
      w &= ~(std::uint64_t(1) << (r & 63));
      if (w != 0) break;
    }
    if (placed_ == 0) {
      next_ = kNone;
      return;
    }
    // Every rank below g is empty now.
    while (tier_[kTiers - 1][top_] == 0) ++top_;
    next_ = Down(kTiers - 1, 64 * top_ + size_t(__builtin_ctzll(tier_[kTiers - 1][top_])));
  }

  size_t* place_ = nullptr;
  std::vector<std::uint64_t> tier_[kTiers];
  // The current level's voxels, served up to read_; it never holds more than the image.
  ScratchArray<std::uint32_t> now_;
  size_t read_ = 0;
  size_t end_ = 0;
  size_t waiting_ = 0;
  // The voxels waiting in places.
  size_t placed_ = 0;
  // The first word of the top tier that may hold a bit.
  size_t top_ = 0;
  std::uint32_t bound_ = 0;
  // The lowest rank with voxels in places, or kNone.
  std::uint32_t next_ = kNone;
  // The kept look-ahead place beyond the level (a rank, or kNone, and a place of its key) and
  // how many voxels are to be served before it.
  std::uint32_t aheadKey_ = kNone;
  size_t aheadPos_ = 0;
  size_t aheadIn_ = 0;
};

// Per-voxel state of the fast flooding: a marker label, or one of the two states of label 0.
constexpr std::uint32_t kFree = 0;              // never queued
constexpr std::uint32_t kQueued = 0xFFFFFFFFu;  // queued once, or the frame

// A voxel's queue key beside its state, so that testing a neighbour and queueing it touch one
// cache line.
struct FloodCell {
  std::uint32_t key;
  std::uint32_t state;
};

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

// The images the rank queue takes: a float image of at most this many voxels whose keys are
// mostly a voxel's own. On larger ones the flooding waits on memory with either queue, and the
// sort's passes cost more than the heap's moves.
constexpr size_t kRankedMost = size_t(1) << 21;

// Whether the keys of the m voxels in cell (at framed(y, z) + x, raised to lowest) are held by
// fewer than about four voxels each, judged from the ties among a few thousand spread over the
// image: from the pairs of equal keys among them, the number of keys is about s(s - 1) / 2 over
// the pairs.
template <class F>
bool KeysMostlyOwn(const FloodCell* cell, const Vector3d<size_t>& size, F framed,
                   std::uint32_t lowest) {
  const size_t m = size.x * size.y * size.z, s = std::min<size_t>(m, 4096);
  std::vector<std::uint32_t> key(s);
  for (size_t i = 0; i < s; ++i) {
    const size_t p = i * m / s, row = p / size.x;
    key[i] = std::max(cell[framed(row % size.y, row / size.y) + p % size.x].key, lowest);
  }
  std::sort(key.begin(), key.end());
  double pairs = 0;
  for (size_t i = 0; i < s;) {
    size_t j = i + 1;
    while (j < s && key[j] == key[i]) ++j;
    pairs += 0.5 * double(j - i) * double(j - i - 1);
    i = j;
  }
  return 2.0 * double(s) * double(s - 1) > pairs * double(m);
}

// Sorts the m voxels of cell by their keys (raised to lowest), writes each voxel's rank (marked
// kTied where its key is shared) over its key and leaves place as RankFloodQueue takes it.
// Returns the queue's first bound: 1 when the lowest key is lowest, so that its voxels join the
// first level as they are queued. place and other (the sort's second array) have m elements.
template <class F>
std::uint32_t RankKeys(FloodCell* cell, const Vector3d<size_t>& size, F framed,
                       std::uint32_t lowest, size_t* place, size_t* other) {
  const size_t m = size.x * size.y * size.z;
  // (key, voxel) in raster order, sorted by the key's bytes from the lowest: few enough
  // buckets that the pages they write stay mapped.
  std::array<size_t, 4 * 256> hist{};
  for (size_t z = 0, p = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y) {
      const size_t first = framed(y, z);
      const FloodCell* c = cell + first;
      for (size_t x = 0; x < size.x; ++x, ++p) {
        const std::uint32_t k = std::max(c[x].key, lowest);
        place[p] = (size_t(k) << 32) | (first + x);
        ++hist[k & 255];
        ++hist[256 + ((k >> 8) & 255)];
        ++hist[512 + ((k >> 16) & 255)];
        ++hist[768 + (k >> 24)];
      }
    }
  size_t* from = place;
  size_t* to = other;
  for (int d = 0; d < 4; ++d) {
    size_t* h = hist.data() + 256 * d;
    const int shift = 32 + 8 * d;
    if (h[(from[0] >> shift) & 255] == m) continue;  // one byte value: the order stands
    size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      const size_t t = h[b];
      h[b] = sum;
      sum += t;
    }
    for (size_t i = 0; i < m; ++i) to[h[(from[i] >> shift) & 255]++] = from[i];
    std::swap(from, to);
  }
  const std::uint32_t bound = (from[0] >> 32) == lowest ? 1 : 0;
  for (size_t p = 0; p < m;) {
    const size_t key = from[p] >> 32;
    size_t q = p + 1;
    while (q < m && (from[q] >> 32) == key) ++q;
    const std::uint32_t rank = static_cast<std::uint32_t>(p);
    if (q == p + 1) {
      const std::uint32_t v = std::uint32_t(from[p]);
      cell[v].key = rank;
      place[p] = RankFloodQueue::kOne | v;
    } else {
      for (size_t r = p; r < q; ++r) {
        const std::uint32_t v = std::uint32_t(from[r]);
        cell[v].key = rank | RankFloodQueue::kTied;
        place[r] = v;
      }
    }
    p = q;
  }
  return bound;
}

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
  // marker: only those have voxels to seed from.
  const ScratchArray<FloodCell> cell = MakeScratchArray<FloodCell>(n);
  std::vector<char> marked(size.y * size.z, 0);
  const size_t* mk = marker.GetFirstVoxelAddr();
  for (size_t z = 0, row = 0; z < pz; ++z)
    for (size_t y = 0; y < py; ++y) {
      FloodCell* c = cell.get() + z * pxy + y * px;
      const bool inside = z >= pad.z && z - pad.z < size.z && y >= pad.y && y - pad.y < size.y;
      const FloodCell frame{0, kQueued};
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
