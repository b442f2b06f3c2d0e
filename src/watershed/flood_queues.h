#pragma once
// The queues of the watershed's fast flooding, which serve the lowest key first and first in
// first out on a key, a key below the current level raised to it. Included by the flooding and
// its tests only; they trust their arguments.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/scratch_memory.h"
#include "vector3d.h"

namespace ormo::flood_detail {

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
  // No bucket moves down here, so the look-ahead alone loads the coming voxels.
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
  // A bit of the top tier stands for 2^12 ranks, so at 2^21 ranks the top tier has 8 words.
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
    // Every rank below g is empty now.
    next_ = placed_ == 0 ? kNone : NextAfter(g);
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

}  // namespace ormo::flood_detail
