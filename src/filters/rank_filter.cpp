#include "filters/rank_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <limits>
#include <tuple>
#include <vector>

#include "filters/sorting_networks.h"

namespace ormo {

namespace {

using Point = Vector3d<long>;
using namespace network;

// The rank among count values of a window of seSize offsets, rank scaled to the share inside the
// image, rounded half up, at least 1.
long ScaledRank(long count, long seSize, long rank) {
  if (count == seSize) return rank;
  const long r = static_cast<long>(std::floor(
      static_cast<double>(count) / static_cast<double>(seSize) * static_cast<double>(rank) + 0.5));
  return r < 1 ? 1 : r;
}

long Dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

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
  long LocalRank() const { return ScaledRank(windowCount_, seSize_, rank_); }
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


// ---- the 3 x 3 and 3 x 3 x 3 boxes by sorting networks ----------------------------------------
// Offsets outside the image read the type's largest value. The rank of a voxel never exceeds
// the count n of its values inside (ScaledRank), and the padding sorts after them (a tie with an
// inside value of the top is the same value), so the value of that rank among the padded 9 or 27
// is the one among the n: the histogram's result. Only the rank changes along the border.

// The neighbourhood as a box: 9 for the 3 x 3 of a slice, 27 for the 3 x 3 x 3, each offset
// once; 0 for any other.
int BoxWindow(const std::vector<Point>& se) {
  if (se.size() != 9 && se.size() != 27) return 0;
  unsigned long seen = 0;
  for (const Point& o : se) {
    if (o.x < -1 || o.x > 1 || o.y < -1 || o.y > 1 || o.z < -1 || o.z > 1) return 0;
    if (se.size() == 9 && o.z != 0) return 0;
    const unsigned long bit = 1ul << ((o.z + 1) * 9 + (o.y + 1) * 3 + (o.x + 1));
    if (seen & bit) return 0;
    seen |= bit;
  }
  return static_cast<int>(se.size());
}

// Voxels of a line of `size` within one step of position p, p included.
long Reach(size_t p, size_t size) { return 1 + (p > 0) + (p + 1 < size); }

// Voxels along x per pass, so that the buffers of a pass stay in the first-level cache.
constexpr size_t kStrip = 256;

// The 3 x 3 window of each slice (seSize 9, or 27 for the 3 x 3 x 3 box on a single slice): the
// columns of three along y are sorted once and shared by the three windows holding them, and
// the three sorted columns of a window merged into its sorted nine.
template <class T>
void RankBox3x3(const Image3d<T>& in, Image3d<T>& out, long seSize, long rank) {
  using Lane = NetworkLane<T>;
  using V = typename Lane::type;
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  const T top = std::numeric_limits<T>::max();
  const std::vector<T> tops(sx, top);  // a row outside the image
  V columns[3][kStrip + 2];            // sorted columns of x0 - 1 .. x0 + n
  V nines[9][kStrip];
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y) {
      const T* a = y > 0 ? in.GetVoxelAddr(0, y - 1, z) : tops.data();
      const T* m = in.GetVoxelAddr(0, y, z);
      const T* b = y + 1 < sy ? in.GetVoxelAddr(0, y + 1, z) : tops.data();
      const long inner = ScaledRank(3 * Reach(y, sy), seSize, rank) - 1;
      const long end = ScaledRank(Reach(0, sx) * Reach(y, sy), seSize, rank) - 1;
      T* o = out.GetVoxelAddr(0, y, z);
      for (size_t x0 = 0; x0 < sx; x0 += kStrip) {
        const size_t n = std::min(kStrip, sx - x0);
        SortedColumns<Lane>(a, m, b, x0, n, sx, Lane::In(top), columns);
        for (size_t j = 0; j < n; ++j) {
          V v[9];
          for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) v[3 * c + k] = columns[k][j + c];
          ApplyNetwork<kMergeOf3x3>(v, std::make_index_sequence<std::size(kMergeOf3x3)>());
          StoreByRank<kMergeOf3x3Rank>(v, nines, j, std::make_index_sequence<9>());
        }
        const V* chosen = nines[inner];
        for (size_t j = 0; j < n; ++j) o[x0 + j] = Lane::Out(chosen[j]);
        if (x0 == 0) o[0] = Lane::Out(nines[end][0]);
        if (x0 + n == sx) o[sx - 1] = Lane::Out(nines[end][n - 1]);
      }
    }
}

// res[j] = the value of rank k (from 0) of the 27 values of two sorted lists, merged[.][j]
// (18) and third[.][j] (9): the largest over t of min(merged[k - t], third[t]), a list read as
// ending in values above all others. j = first .. end - 1.
template <class V>
void SelectOfTwoLists(const V (*merged)[kStrip], const V (*third)[kStrip + 2], size_t shift,
                      long k, size_t first, size_t end, V* res) {
  for (size_t j = first; j < end; ++j) res[j] = std::numeric_limits<V>::lowest();
  for (long t = 0; t <= std::min(9L, k); ++t) {
    const long i = k - t;
    if (i >= 18) {  // merged[i] is above all: the term is third[t]
      const V* b = third[t] + shift;
      for (size_t j = first; j < end; ++j) res[j] = Larger(res[j], b[j]);
    } else if (t == 9) {  // third[9] is above all: the term is merged[i]
      const V* a = merged[i];
      for (size_t j = first; j < end; ++j) res[j] = Larger(res[j], a[j]);
    } else {
      const V* a = merged[i];
      const V* b = third[t] + shift;
      for (size_t j = first; j < end; ++j) res[j] = Larger(res[j], Smaller(a[j], b[j]));
    }
  }
}

// The 3 x 3 x 3 box of a volume of at least two slices: each voxel's column along z is sorted
// once and shared by the nine windows holding it, the three sorted columns of rows y - 1 .. y + 1
// merged into a sorted nine shared by the three windows along x; of a window's three nines the
// first two are merged and the rank taken from them and the third.
template <class T>
void RankBox3x3x3(const Image3d<T>& in, Image3d<T>& out, long rank) {
  using Lane = NetworkLane<T>;
  using V = typename Lane::type;
  constexpr size_t kW = kStrip + 2;  // with the column before and after
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  const std::vector<T> tops(sx, std::numeric_limits<T>::max());  // a slice row outside
  V merged[18][kStrip];
  V res[kStrip];
  for (size_t z = 0; z < sz; ++z)
    for (size_t x0 = 0; x0 < sx; x0 += kStrip) {
      const size_t n = std::min(kStrip, sx - x0);
      ForEachRowOfNines<Lane, kW>(in, z, x0, n, tops.data(), [&](size_t y, const V(*nines)[kW]) {
        for (size_t j = 0; j < n; ++j) {
          V v[18];
          MergeNinesAt(nines, j, v);
          ApplyNetwork<kMergeOf9x2Ends>(v, std::make_index_sequence<std::size(kMergeOf9x2Ends)>());
          StoreByRank<kFullMergeOf9x2Rank>(v, merged, j, std::make_index_sequence<18>());
        }
        const long yz = Reach(y, sy) * Reach(z, sz);
        const long inner = ScaledRank(3 * yz, 27, rank) - 1;
        const long end = ScaledRank(Reach(0, sx) * yz, 27, rank) - 1;
        SelectOfTwoLists<V>(merged, nines, 2, inner, 0, n, res);
        if (x0 == 0) SelectOfTwoLists<V>(merged, nines, 2, end, 0, 1, res);
        if (x0 + n == sx) SelectOfTwoLists<V>(merged, nines, 2, end, n - 1, n, res);
        T* o = out.GetVoxelAddr(x0, y, z);
        for (size_t j = 0; j < n; ++j) o[j] = Lane::Out(res[j]);
      });
    }
}

}  // namespace

namespace detail {

void ChooseScanDirection(const std::vector<Vector3d<long>>& se,
                         std::vector<Vector3d<long>>& oldPositions,
                         std::vector<Vector3d<long>>& newPositions, Vector3d<long>& dir,
                         Vector3d<long>& seMin, Vector3d<long>& seMax) {
  const long lo = std::numeric_limits<long>::min();
  const long hi = std::numeric_limits<long>::max();
  seMin = {hi, hi, hi};
  seMax = {lo, lo, lo};
  for (const Point& o : se) {
    seMin = {std::min(seMin.x, o.x), std::min(seMin.y, o.y), std::min(seMin.z, o.z)};
    seMax = {std::max(seMax.x, o.x), std::max(seMax.y, o.y), std::max(seMax.z, o.z)};
  }
  // Each axis as (line key 1, line key 2, position along the line): the line order of a
  // LineIterator over the bounding box, then the order along the line.
  struct Axis {
    Point dir;
    long Point::*first;
    long Point::*second;
    long Point::*along;
  };
  const Axis axes[3] = {{{1, 0, 0}, &Point::y, &Point::z, &Point::x},
                        {{0, 1, 0}, &Point::x, &Point::z, &Point::y},
                        {{0, 0, 1}, &Point::x, &Point::y, &Point::z}};
  size_t best = std::numeric_limits<size_t>::max();
  for (const Axis& a : axes) {
    auto key = [&a](const Point& p) { return std::make_tuple(p.*a.first, p.*a.second, p.*a.along); };
    std::vector<Point> cells(se);
    std::sort(cells.begin(), cells.end(),
              [&key](const Point& p, const Point& q) { return key(p) < key(q); });
    cells.erase(std::unique(cells.begin(), cells.end(),
                            [&key](const Point& p, const Point& q) { return key(p) == key(q); }),
                cells.end());
    // Whether q follows p directly on the same line.
    auto next = [&a](const Point& p, const Point& q) {
      return p.*a.first == q.*a.first && p.*a.second == q.*a.second && q.*a.along == p.*a.along + 1;
    };
    std::vector<Point> oldTmp, newTmp;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i == 0 || !next(cells[i - 1], cells[i])) oldTmp.push_back(cells[i]);
      if (i + 1 == cells.size() || !next(cells[i], cells[i + 1]))
        newTmp.push_back(cells[i] + a.dir);
    }
    if (oldTmp.size() < best) {
      best = oldTmp.size();
      dir = a.dir;
      oldPositions.swap(oldTmp);
      newPositions.swap(newTmp);
    }
  }
  for (const Point& e : newPositions)
    seMax = {std::max(seMax.x, e.x), std::max(seMax.y, e.y), std::max(seMax.z, e.z)};
}

}  // namespace detail

template <class T>
void rankFilterByHistogram(const Image3d<T>& in, Image3d<T>& out, Neighbourhood& nb, int rank) {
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
    rankFilterByHistogram(copy, out, nb, rank);
    return;
  }
  out.MakeRoom(in.GetSize());
  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  if (in.IsEmpty()) return;
  switch (BoxWindow(SE)) {
    case 9:
      RankBox3x3(in, out, 9, rank);
      return;
    case 27:
      if (in.GetSizeZ() == 1) RankBox3x3(in, out, 27, rank);
      else RankBox3x3x3(in, out, rank);
      return;
    default:
      break;
  }

  std::vector<Point> oldPositions, newPositions;
  Point dir{0, 0, 0}, seMin{0, 0, 0}, seMax{0, 0, 0};
  detail::ChooseScanDirection(SE, oldPositions, newPositions, dir, seMin, seMax);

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

#define ORMO_INST_RANK_FILTER_(T) \
  template void rankFilterByHistogram(const Image3d<T>&, Image3d<T>&, Neighbourhood&, int);
ORMO_RANK_FILTER_TYPES(ORMO_INST_RANK_FILTER_)

}  // namespace ormo
