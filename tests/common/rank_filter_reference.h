#pragma once
// The rank filter as it was before the box windows took sorting networks: the moving ordered
// histogram along the scan axis for every neighbourhood. The slow reference that the library's
// rankFilterByHistogram must match bit for bit.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "filters/rank_filter.h"

namespace ormo_test {
namespace reference {

using namespace ormo;

using Point = Vector3d<long>;

inline long Dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Start points of all lines parallel to an axis in a box.
class LineIterator {
 public:
  LineIterator(const Point& dir, const Point& box) {
    if (dir.x >= 1) {
      Set({0, 0, 1}, box.z, {0, 1, 0}, box.y);
    } else if (dir.y < 1) {
      Set({0, 1, 0}, box.y, {1, 0, 0}, box.x);
    } else {
      Set({0, 0, 1}, box.z, {1, 0, 0}, box.x);
    }
  }
  // true when no line is left; otherwise start is the next line's first point.
  bool NextStart(Point& start) {
    if (outer_ >= outerCount_) return true;
    start = innerAxis_ * inner_ + outerAxis_ * outer_;
    if (++inner_ == innerCount_) {
      inner_ = 0;
      ++outer_;
    }
    return false;
  }

 private:
  void Set(const Point& innerAxis, long innerCount, const Point& outerAxis,
           long outerCount) {
    innerAxis_ = innerAxis;
    outerAxis_ = outerAxis;
    innerCount_ = innerCount;
    // A box without lines along the inner axis has no lines at all.
    outerCount_ = innerCount > 0 ? outerCount : 0;
  }

  long inner_ = 0, outer_ = 0;
  Point innerAxis_{0, 0, 0}, outerAxis_{0, 0, 0};
  long innerCount_ = 0, outerCount_ = 0;
};

// The moving ordered histogram of one line: counts per value present in the window, ascending,
// a cursor on the rank element and the number of window values below it. The histogram is a pair
// of sorted arrays (a window holds at most |SE| distinct values), so a step allocates nothing and
// a lookup in a small window is a branch-free count.
template <class T>
class RankWindow {
 public:
  RankWindow(long seSize, long rank) : seSize_(seSize), rank_(rank) {
    values_.reserve(static_cast<size_t>(seSize) + 1);
    counts_.reserve(static_cast<size_t>(seSize) + 1);
  }

  void Clear() {
    values_.clear();
    counts_.clear();
    windowCount_ = 0;
    lowerCount_ = 0;
    hasCursor_ = false;
  }
  // Building the window at a line's start; Start then finds the rank element.
  void Add(T v) {
    const size_t i = Find(v);
    if (i < values_.size() && values_[i] == v)
      ++counts_[i];
    else
      InsertBin(i, v);
    ++windowCount_;
  }
  T Start() {
    const long localRank = LocalRank();
    if (windowCount_ <= 0) return Empty();
    hasCursor_ = true;
    if (windowCount_ / 2 + 1 < localRank) {
      // Nearer the top: walk down from the largest value.
      cursor_ = values_.size() - 1;
      lowerCount_ = windowCount_ - counts_[cursor_];
      while (lowerCount_ >= localRank && cursor_ > 0) lowerCount_ -= counts_[--cursor_];
    } else {
      long total = 0;
      for (cursor_ = 0;; ++cursor_) {
        total += counts_[cursor_];
        if (total >= localRank || cursor_ + 1 == values_.size()) break;
      }
      lowerCount_ = total - counts_[cursor_];
    }
    return values_[cursor_];
  }

  // A step: values enter, then values leave, then Settle moves the cursor.
  void Enter(T v) {
    const size_t i = Find(v);
    if (i < values_.size() && values_[i] == v) {
      ++counts_[i];
    } else {
      InsertBin(i, v);
      if (hasCursor_ && i <= cursor_) ++cursor_;
    }
    ++windowCount_;
    if (hasCursor_ && v < values_[cursor_]) ++lowerCount_;
  }
  void Leave(T v) {
    const size_t i = Find(v);
    if (i == values_.size() || values_[i] != v) return;  // only with offsets listed twice
    // Compared with the cursor as it stands now: an erasure below may have moved it.
    if (hasCursor_ && v < values_[cursor_]) --lowerCount_;
    --windowCount_;
    if (--counts_[i] >= 1) return;
    values_.erase(values_.begin() + static_cast<long>(i));
    counts_.erase(counts_.begin() + static_cast<long>(i));
    if (!hasCursor_ || i > cursor_) return;
    if (i < cursor_) {
      --cursor_;
    } else if (values_.empty()) {
      hasCursor_ = false;
    } else if (cursor_ == values_.size()) {
      // The cursor's value was the largest: fall back to the new largest.
      cursor_ = values_.size() - 1;
      lowerCount_ -= counts_[cursor_];
    }
    // Otherwise the cursor now stands on the next larger value; nothing lay between, so
    // lowerCount stays.
  }
  T Settle() {
    const long localRank = LocalRank();
    if (windowCount_ <= 0 || values_.empty()) return Empty();
    if (!hasCursor_) {
      cursor_ = 0;
      lowerCount_ = 0;
      hasCursor_ = true;
    }
    if (counts_[cursor_] + lowerCount_ < localRank) {
      while (counts_[cursor_] + lowerCount_ < localRank && cursor_ + 1 < values_.size())
        lowerCount_ += counts_[cursor_++];
    } else {
      while (lowerCount_ >= localRank && cursor_ > 0) lowerCount_ -= counts_[--cursor_];
    }
    return values_[cursor_];
  }

 private:
  // Index of the first bin whose value is not below v.
  size_t Find(T v) const {
    const size_t n = values_.size();
    if (n > 64) return static_cast<size_t>(
        std::lower_bound(values_.begin(), values_.end(), v) - values_.begin());
    unsigned below = 0;
    for (size_t k = 0; k < n; ++k) below += values_[k] < v;
    return below;
  }
  void InsertBin(size_t i, T v) {
    values_.insert(values_.begin() + static_cast<long>(i), v);
    counts_.insert(counts_.begin() + static_cast<long>(i), 1);
  }
  // The rank scaled to the share of the window inside the image, rounded half up, at least 1.
  long LocalRank() const {
    if (windowCount_ == seSize_) return rank_;
    const long r = static_cast<long>(std::floor(
        static_cast<double>(windowCount_) / static_cast<double>(seSize_) *
            static_cast<double>(rank_) +
        0.5));
    return r < 1 ? 1 : r;
  }
  T Empty() {
    lowerCount_ = 0;
    hasCursor_ = false;
    return T(0);
  }

  const long seSize_, rank_;
  std::vector<T> values_;
  std::vector<long> counts_;
  size_t cursor_ = 0;
  bool hasCursor_ = false;
  long windowCount_ = 0, lowerCount_ = 0;
};

}  // namespace reference

template <class T>
void ReferenceRankFilterByHistogram(const ormo::Image3d<T>& in, ormo::Image3d<T>& out,
                                    ormo::Neighbourhood& nb, int rank) {
  using namespace reference;
  std::vector<Point> SE;
  SE.reserve(nb.size());
  for (const Vector3d<int>& o : nb.offset) SE.push_back({o.x, o.y, o.z});
  if (rank < 1 || static_cast<size_t>(rank) > SE.size()) {
    std::cerr << "Error: rank must be from <1,|SE|>" << std::endl;
    return;
  }
  if (&in == &out) {
    // The sliding histogram reads voxels the filter has already written: work from a copy.
    const Image3d<T> copy(in);
    ReferenceRankFilterByHistogram(copy, out, nb, rank);
    return;
  }
  out.MakeRoom(in.GetSize());
  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  if (in.IsEmpty()) return;

  std::vector<Point> oldPositions, newPositions;
  Point dir{0, 0, 0}, seMin{0, 0, 0}, seMax{0, 0, 0};
  ormo::detail::ChooseScanDirection(SE, oldPositions, newPositions, dir, seMin, seMax);

  const Point bounds{static_cast<long>(in.GetSizeX()),
                     static_cast<long>(in.GetSizeY()),
                     static_cast<long>(in.GetSizeZ())};
  auto inside = [&bounds](const Point& p) {
    return p.x >= 0 && p.x < bounds.x && p.y >= 0 && p.y < bounds.y && p.z >= 0 && p.z < bounds.z;
  };
  auto index = [&bounds](const Point& p) {
    return static_cast<size_t>(p.x + bounds.x * (p.y + bounds.y * p.z));
  };
  // Linear offsets for the steps whose window lies wholly inside.
  const Point strides{1, bounds.x, bounds.x * bounds.y};
  std::vector<long> newLinear, oldLinear;
  for (const Point& e : newPositions) newLinear.push_back(Dot(e, strides));
  for (const Point& l : oldPositions) oldLinear.push_back(Dot(l, strides));
  const long step = Dot(dir, strides);

  const T* src = in.GetFirstVoxelAddr();
  T* dst = out.GetFirstVoxelAddr();
  const long L = Dot(bounds, dir);
  RankWindow<T> window(static_cast<long>(SE.size()), rank);
  LineIterator lines(dir, bounds);
  Point basePoint{0, 0, 0};
  while (!lines.NextStart(basePoint)) {
    window.Clear();
    for (const Point& o : SE) {
      const Point p = basePoint + o;
      if (inside(p)) window.Add(src[index(p)]);
    }
    size_t at = index(basePoint);
    dst[at] = window.Start();
    for (long j = 0; j + 1 < L; ++j) {
      const Point actualPoint = basePoint + dir * j;
      if (inside(actualPoint + seMin) && inside(actualPoint + seMax)) {
        const T* centre = src + at;
        for (long e : newLinear) window.Enter(centre[e]);
        for (long l : oldLinear) window.Leave(centre[l]);
      } else {
        for (const Point& e : newPositions) {
          const Point p = actualPoint + e;
          if (inside(p)) window.Enter(src[index(p)]);
        }
        for (const Point& l : oldPositions) {
          const Point p = actualPoint + l;
          if (inside(p)) window.Leave(src[index(p)]);
        }
      }
      at = static_cast<size_t>(static_cast<long>(at) + step);
      dst[at] = window.Settle();
    }
  }
}

}  // namespace ormo_test
