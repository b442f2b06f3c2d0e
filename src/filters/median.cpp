#include "filters/median.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "conversions.h"
#include "base/walkers.h"
#include "filters/sorting_networks.h"

namespace ormo {

namespace {

using namespace network;

const char* const kBadRadii = "Incorrect radii of the rectangular neighborhood!";

// Ascending order, NaN after every number: a strict weak order on every float, so the sorted
// windows and the selection stay consistent whatever the voxels hold.
template <class T>
inline bool Less(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return a < b || (std::isnan(b) && !std::isnan(a));
  } else {
    return a < b;
  }
}

// ---- selection -------------------------------------------------------------------------------

// Value of rank (n - 1) / 2 from 0 (the lower middle for even n) by quickselect with a
// median-of-three pivot; reorders a. 0 for no values.
template <class T>
T SelectMedian(T* a, std::ptrdiff_t n) {
  if (n <= 0) return T(0);
  const std::ptrdiff_t k = (n - 1) / 2;
  std::ptrdiff_t low = 0, high = n - 1;
  auto swap = [a](std::ptrdiff_t i, std::ptrdiff_t j) {
    const T t = a[i];
    a[i] = a[j];
    a[j] = t;
  };
  for (;;) {
    if (high <= low) return a[k];
    if (high == low + 1) {
      if (Less(a[high], a[low])) swap(low, high);
      return a[k];
    }
    const std::ptrdiff_t middle = (low + high) / 2;
    if (Less(a[high], a[middle])) swap(middle, high);
    if (Less(a[high], a[low])) swap(low, high);
    if (Less(a[low], a[middle])) swap(middle, low);
    swap(middle, low + 1);
    std::ptrdiff_t ll = low + 1, hh = high;
    for (;;) {
      do ++ll;
      while (Less(a[ll], a[low]));
      do --hh;
      while (Less(a[low], a[hh]));
      if (hh < ll) break;
      swap(ll, hh);
    }
    swap(low, hh);
    if (hh <= k) low = ll;
    if (hh >= k) high = hh - 1;
  }
}

// ---- sorted windows ----------------------------------------------------------------------------

// A sorted window: the values in ascending order, beside each the window cell (slot) it belongs
// to, and for each slot the index of its value. Every cell owns one value; a new value for a cell
// is written where the old one stood and then moved to its place, so no step sorts the whole
// window. A fresh window holds the type's largest finite value everywhere and no cells.
template <class T>
class SortedCells {
 public:
  explicit SortedCells(int n)
      : values_(n, std::numeric_limits<T>::max()), slots_(n, -1), position_(n, -1) {}

  T At(int i) const { return values_[i]; }
  // Places value for slot at index i, then orders indices 0 .. last (the part filled so far).
  void Set(int i, int slot, T value, int last) {
    values_[i] = value;
    slots_[i] = slot;
    position_[slot] = i;
    Reorder(i, last);
  }
  // Index i becomes fresh again.
  void Unset(int i) {
    values_[i] = std::numeric_limits<T>::max();
    slots_[i] = -1;
  }
  void Replace(int slot, T value) {
    const int i = position_[slot];
    values_[i] = value;
    Reorder(i, static_cast<int>(values_.size()) - 1);
  }
  // Every cell gets the slot table[slot].
  void Renumber(const std::vector<int>& table) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      const int s = table[slots_[i]];
      slots_[i] = s;
      position_[s] = static_cast<int>(i);
    }
  }

 private:
  // Moves the value at index i step by step to its place among indices 0 .. last; equal values
  // never pass each other.
  void Reorder(int i, int last) {
    const T v = values_[i];
    const int s = slots_[i];
    const T* values = values_.data();
    // After a move to the left the right neighbour is larger, so the second loop stops at once.
    for (; i > 0 && Less(v, values[i - 1]); --i) Move(i - 1, i);
    for (; i < last && Less(values[i + 1], v); ++i) Move(i + 1, i);
    values_[i] = v;
    slots_[i] = s;
    position_[s] = i;
  }
  void Move(int from, int to) {
    values_[to] = values_[from];
    slots_[to] = slots_[from];
    position_[slots_[to]] = to;
  }

  std::vector<T> values_;
  std::vector<int> slots_;
  std::vector<int> position_;
};

// The sorted window of the box median. Cell slots are numbered (plane * c + row) * c + column
// relative to the box's corner; a step overwrites the cells of the face that leaves and then
// renumbers every cell through a cyclic table so that the numbering holds again.
template <class T>
class MovingHist {
 public:
  MovingHist(int count, int r, int rz)
      : count_(count), radius_(r), radiusZ_(rz), cells_(count) {}
  virtual ~MovingHist() = default;
  MovingHist(const MovingHist&) = delete;
  MovingHist& operator=(const MovingHist&) = delete;

  virtual void EnterX(int dir, int row, T value) = 0;
  virtual void EnterY(int dir, int column, T value) = 0;
  virtual void ShiftX(int dir) = 0;
  virtual void ShiftY(int dir) = 0;

  // Fills a new window: slots 0, 1, ..., count - 1 in this order.
  // Only the slots filled so far take part, whatever the fresh places behind them hold.
  void Insert(int slot, T value) { cells_.Set(slot, slot, value, slot); }
  void Replace(int slot, T value) { cells_.Replace(slot, value); }
  T Median() const { return cells_.At(count_ / 2); }

 protected:
  void Renumber(const std::vector<int>& table) { cells_.Renumber(table); }

  const int count_;
  const int radius_;
  const int radiusZ_;

 private:
  SortedCells<T> cells_;
};

// (2r+1) x (2r+1) cells: slot = row * c + column.
template <class T>
class MovingHist2D final : public MovingHist<T> {
 public:
  explicit MovingHist2D(unsigned r)
      : MovingHist<T>(static_cast<int>((2 * r + 1) * (2 * r + 1)), static_cast<int>(r), 0) {
    const int c = 2 * this->radius_ + 1;
    rowStart_.resize(c);
    rowEnd_.resize(c);
    for (int i = 0; i < c; ++i) {
      rowStart_[i] = c * i;
      rowEnd_[i] = c * i + c - 1;
    }
    leftOf_.resize(this->count_);
    rightOf_.resize(this->count_);
    upOf_.resize(this->count_);
    for (int i = 0; i < this->count_; ++i) {
      const int row = i / c, column = i % c;
      leftOf_[i] = row * c + (column + c - 1) % c;
      rightOf_[i] = row * c + (column + 1) % c;
      upOf_[i] = ((row + c - 1) % c) * c + column;
    }
  }

  // The leaving column is the first (dir = 1) or the last; row is 0 .. c - 1.
  void EnterX(int dir, int row, T value) override {
    this->Replace(dir == 1 ? rowStart_[row] : rowEnd_[row], value);
  }
  // The scan of a single slice only moves down, so the leaving row is always row 0.
  void EnterY(int, int column, T value) override { this->Replace(column, value); }
  void ShiftX(int dir) override { this->Renumber(dir == 1 ? leftOf_ : rightOf_); }
  void ShiftY(int) override { this->Renumber(upOf_); }

 private:
  std::vector<int> rowStart_, rowEnd_, leftOf_, rightOf_, upOf_;
};

// (2r+1) x (2r+1) x (2rz+1) cells: slot = (plane * c + row) * c + column.
template <class T>
class MovingHist3D final : public MovingHist<T> {
 public:
  MovingHist3D(unsigned r, unsigned rz)
      : MovingHist<T>(static_cast<int>((2 * r + 1) * (2 * r + 1) * (2 * rz + 1)),
                      static_cast<int>(r), static_cast<int>(rz)) {
    const int c = 2 * this->radius_ + 1, d = 2 * this->radiusZ_ + 1;
    rowStart_.resize(c * d);
    rowEnd_.resize(c * d);
    columnTop_.resize(c * d);
    columnBottom_.resize(c * d);
    for (int i = 0; i < c * d; ++i) {
      rowStart_[i] = c * i;
      rowEnd_[i] = c * i + c - 1;
      columnTop_[i] = c * c * (i / c) + i % c;
      columnBottom_[i] = c * c * (i / c + 1) - c + i % c;
    }
    leftOf_.resize(this->count_);
    rightOf_.resize(this->count_);
    upOf_.resize(this->count_);
    downOf_.resize(this->count_);
    planeBefore_.resize(this->count_);
    for (int i = 0; i < this->count_; ++i) {
      const int plane = i / (c * c), row = (i / c) % c, column = i % c;
      const int base = plane * c * c;
      leftOf_[i] = base + row * c + (column + c - 1) % c;
      rightOf_[i] = base + row * c + (column + 1) % c;
      upOf_[i] = base + ((row + c - 1) % c) * c + column;
      downOf_[i] = base + ((row + 1) % c) * c + column;
      planeBefore_[i] = ((plane + d - 1) % d) * c * c + row * c + column;
    }
  }

  // row is the row index plane * c + row.
  void EnterX(int dir, int row, T value) override {
    this->Replace(dir == 1 ? rowStart_[row] : rowEnd_[row], value);
  }
  // column is the column index plane * c + column.
  void EnterY(int dir, int column, T value) override {
    this->Replace(dir == 1 ? columnTop_[column] : columnBottom_[column], value);
  }
  void ShiftX(int dir) override { this->Renumber(dir == 1 ? leftOf_ : rightOf_); }
  void ShiftY(int dir) override { this->Renumber(dir == 1 ? upOf_ : downOf_); }
  // After the cells of plane 0 took the values of the entering plane.
  void ShiftZ() { this->Renumber(planeBefore_); }

 private:
  std::vector<int> rowStart_, rowEnd_, columnTop_, columnBottom_;
  std::vector<int> leftOf_, rightOf_, upOf_, downOf_, planeBefore_;
};

// The sorted window of one line: a ring of 2r+1 slots where the entering value takes over the
// slot of the leaving one; slot (cursor + k) mod length holds the value at centre - r + k.
template <class T>
class MovingWindow1D {
 public:
  explicit MovingWindow1D(unsigned r)
      : length_(static_cast<int>(2 * r + 1)),
        radius_(static_cast<int>(r)),
        cursor_(0),
        cells_(length_) {}

  int Radius() const { return radius_; }

  // The first r slots hold the zeros before the start of the line.
  void Reset() {
    cursor_ = 0;
    for (int j = 0; j < radius_; ++j) cells_.Set(j, j, T(0), j);
    for (int j = radius_; j < length_; ++j) cells_.Unset(j);
  }
  // The first r + 1 values of the line, for k = 0 .. r in this order after Reset.
  void Insert(int k, T value) {
    const int s = k + radius_;
    cells_.Set(s, s, value, s);
  }
  T Median() const { return cells_.At(radius_); }
  // The oldest value leaves, value enters.
  void Replace(T value) { cells_.Replace(cursor_, value); }
  void Advance() { cursor_ = (cursor_ + 1) % length_; }

 private:
  const int length_;
  const int radius_;
  int cursor_;
  SortedCells<T> cells_;
};

// ---- checks ------------------------------------------------------------------------------------

// A radius sign-extended and read as unsigned, so a negative one never fits a size.
size_t AsSize(int r) { return static_cast<size_t>(static_cast<long long>(r)); }

// r * rz > 0 in 32-bit arithmetic, wrapping as the product of two int would.
bool PositiveProduct(int r, int rz) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(r) *
                                   static_cast<std::uint32_t>(rz)) > 0;
}

// Whether a window of factors[0] * factors[1] * ... cells still numbers its cells with int.
bool FitsInt(std::initializer_list<size_t> factors) {
  size_t n = 1;
  for (size_t f : factors) {
    if (f > static_cast<size_t>(INT_MAX) || n > static_cast<size_t>(INT_MAX) / f) return false;
    n *= f;
  }
  return true;
}

// ---- box median --------------------------------------------------------------------------------

// The median of three values from min/max only, so a loop of them vectorises.
template <class T>
inline T Median3(T a, T b, T c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Columns (a[j], b[j], c[j]) sorted into l[j] <= m[j] <= h[j]. The rows are separate arrays;
// said so, since otherwise GCC needs more run-time overlap checks than it will emit and leaves
// the loop scalar.
template <class T>
void SortColumns(const T* __restrict a, const T* __restrict b, const T* __restrict c,
                 T* __restrict l, T* __restrict m, T* __restrict h, size_t n) {
  for (size_t j = 0; j < n; ++j) {
    const T small = std::min(a[j], b[j]), large = std::max(a[j], b[j]);
    l[j] = std::min(small, c[j]);
    h[j] = std::max(large, c[j]);
    m[j] = std::max(small, std::min(large, c[j]));
  }
}

// The 3 x 3 box median, zeros outside: each column of three is sorted once, and the median of
// the nine values is the median of the largest of the three column minima, the median of the
// three column medians and the smallest of the three column maxima. Exact for totally ordered
// values, so bit for bit the selection's result for integers and for floats without NaN and
// without -0 (see MinMaxOrdered). Rows outside the image are a row of zeros, the columns beyond
// both ends sorted zeros. Rows y and y - 1 are read from copies, so out may be in.
template <class T>
void BoxMedian3x3(const Image3d<T>& in, Image3d<T>& out) {
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY();
  std::vector<T> lo(sx + 2, T(0)), mid(sx + 2, T(0)), hi(sx + 2, T(0));
  std::vector<T> above(sx, T(0)), row(sx), zeros(sx, T(0));
  for (size_t y = 0; y < sy; ++y) {
    const T* source = in.GetVoxelAddr(0, y, 0);
    std::copy(source, source + sx, row.begin());
    const T* c = y + 1 < sy ? source + sx : zeros.data();
    SortColumns(above.data(), row.data(), c, lo.data() + 1, mid.data() + 1, hi.data() + 1, sx);
    T* o = out.GetVoxelAddr(0, y, 0);
    for (size_t x = 0; x < sx; ++x) {
      const T low = std::max(std::max(lo[x], lo[x + 1]), lo[x + 2]);
      const T high = std::min(std::min(hi[x], hi[x + 1]), hi[x + 2]);
      o[x] = Median3(low, Median3(mid[x], mid[x + 1], mid[x + 2]), high);
    }
    above.swap(row);
  }
}

// Whether min and max order the voxels as the selection does: always for integers; for floats
// unless a NaN (which the selection puts after every number) or a -0 (equal to +0, so the
// selection and min/max may pick different zeros) is present.
template <class T>
bool MinMaxOrdered(const Image3d<T>& in) {
  if constexpr (std::is_floating_point_v<T>) {
    for (const T& v : in)
      if (std::isnan(v) || (v == 0 && std::signbit(v))) return false;
  }
  return true;
}

// The two lines the zero-padded copy would print, for the paths that need no padded copy.
void PrintPaddedSizes(const Vector3d<size_t>& s, size_t r, size_t rz) {
  std::cout << s << '\n' << Vector3d<size_t>(s.x + 2 * r, s.y + 2 * r, s.z + 2 * rz) << '\n';
}

template <class T>
void BoxMedian2D(const Image3d<T>& in, Image3d<T>& out, int r) {
  if (r == 1 && MinMaxOrdered(in)) {
    PrintPaddedSizes(in.GetSize(), 1, 0);
    out.CopyImageProperties(in);
    BoxMedian3x3(in, out);
    return;
  }
  Image3d<T> padded;
  GenerateDummyVoxels(in, padded, T(0), Vector3d<size_t>(AsSize(r), AsSize(r), 0));
  out.CopyImageProperties(in);
  MovingHist2D<T> hist(static_cast<unsigned>(r));
  const int c = 2 * r + 1;
  for (int i = 0; i < c * c; ++i) hist.Insert(i, padded.GetVoxel(i % c, i / c, 0));

  const std::ptrdiff_t W = static_cast<std::ptrdiff_t>(padded.GetSizeX());
  const std::ptrdiff_t X = static_cast<std::ptrdiff_t>(in.GetSizeX());
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY();
  const T* p = padded.GetVoxelAddr(AsSize(r), AsSize(r), 0);
  T* o = out.GetFirstVoxelAddr();
  int dir = 1;
  // Serpentine: left to right on even rows, right to left on odd ones, one voxel per move.
  for (size_t y = 0; y < sy; ++y) {
    for (size_t n = 1; n < sx; ++n) {
      *o = hist.Median();
      const T* entering = p + (r + 1) * dir;
      for (int k = -r; k <= r; ++k) hist.EnterX(dir, k + r, entering[k * W]);
      hist.ShiftX(dir);
      p += dir;
      o += dir;
    }
    *o = hist.Median();
    if (y + 1 < sy) {
      const T* entering = p + (r + 1) * W;
      for (int k = -r; k <= r; ++k) hist.EnterY(dir, k + r, entering[k]);
      hist.ShiftY(dir);
      p += W;
      o += X;
      dir = -dir;
    }
  }
}

// The 3 x 3 x 3 box median, zeros outside, for values min and max order as the selection does
// (MinMaxOrdered). Each voxel's column along z is sorted once, per row, and shared by the nine
// windows holding it; the three sorted columns of rows y - 1 to y + 1 are merged into a sorted
// nine once per (x, y) and shared by the three windows along x. Of the three sorted nines of a
// window, the first two are merged (ranks 4 to 13 only), and the median of 27 is the largest of
// merged[4] and min(merged[13 - j], third[j]) over j = 0 to 8: rank 13 of two sorted lists.
// The volume goes in strips of kStrip voxels along x whose buffers are local arrays, small
// enough for the first-level cache and free of aliasing, so every loop vectorises. in and out
// must be different images.
template <class T>
void BoxMedian3x3x3(const Image3d<T>& in, Image3d<T>& out) {
  using Lane = NetworkLane<T>;
  using V = typename Lane::type;
  constexpr size_t kStrip = 256, kW = kStrip + 2;  // with the column before and after
  const size_t sx = in.GetSizeX(), sz = in.GetSizeZ();
  const std::vector<T> zeros(sx, T(0));  // a slice row outside the image
  for (size_t z = 0; z < sz; ++z)
    for (size_t x0 = 0; x0 < sx; x0 += kStrip) {
      const size_t n = std::min(kStrip, sx - x0);
      ForEachRowOfNines<Lane, kW>(in, z, x0, n, zeros.data(), [&](size_t y, const V(*nines)[kW]) {
        T* o = out.GetVoxelAddr(x0, y, z);
        for (size_t j = 0; j < n; ++j) {
          V v[18];
          MergeNinesAt(nines, j, v);
          V median = v[kMergeOf9x2Rank[4]];
          for (int k = 0; k < 9; ++k)
            median = Larger(median, Smaller(v[kMergeOf9x2Rank[13 - k]], nines[k][j + 2]));
          o[j] = Lane::Out(median);
        }
      });
    }
}

template <class T>
void BoxMedian3D(const Image3d<T>& in, Image3d<T>& out, int r, int rz) {
  if (r == 1 && rz == 1 && MinMaxOrdered(in)) {
    if (&in == &out) {
      Image3d<T> copy(in);
      copy.SetDescription(in.GetDescription());
      BoxMedian3D(copy, out, r, rz);
      return;
    }
    PrintPaddedSizes(in.GetSize(), 1, 1);
    out.CopyImageProperties(in);
    BoxMedian3x3x3(in, out);
    return;
  }
  Image3d<T> padded;
  GenerateDummyVoxels(in, padded, T(0), Vector3d<size_t>(AsSize(r), AsSize(r), AsSize(rz)));
  out.CopyImageProperties(in);
  MovingHist3D<T> hist(static_cast<unsigned>(r), static_cast<unsigned>(rz));
  const int c = 2 * r + 1, d = 2 * rz + 1;
  for (int i = 0; i < c * c * d; ++i)
    hist.Insert(i, padded.GetVoxel(i % c, (i / c) % c, i / (c * c)));

  const std::ptrdiff_t W = static_cast<std::ptrdiff_t>(padded.GetSizeX());
  const std::ptrdiff_t WH = W * static_cast<std::ptrdiff_t>(padded.GetSizeY());
  const std::ptrdiff_t X = static_cast<std::ptrdiff_t>(in.GetSizeX());
  const std::ptrdiff_t XY = X * static_cast<std::ptrdiff_t>(in.GetSizeY());
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  const T* p = padded.GetVoxelAddr(AsSize(r), AsSize(r), AsSize(rz));
  T* o = out.GetFirstVoxelAddr();
  int dx = 1, dy = 1;
  for (size_t z = 0; z < sz; ++z) {
    for (size_t y = 0; y < sy; ++y) {
      for (size_t n = 1; n < sx; ++n) {
        *o = hist.Median();
        const T* entering = p + (r + 1) * dx;
        for (int m = -rz; m <= rz; ++m)
          for (int k = -r; k <= r; ++k)
            hist.EnterX(dx, (m + rz) * c + (k + r), entering[k * W + m * WH]);
        hist.ShiftX(dx);
        p += dx;
        o += dx;
      }
      *o = hist.Median();
      if (y + 1 < sy) {
        const T* entering = p + (r + 1) * dy * W;
        for (int m = -rz; m <= rz; ++m)
          for (int k = -r; k <= r; ++k)
            hist.EnterY(dy, (m + rz) * c + (k + r), entering[k + m * WH]);
        hist.ShiftY(dy);
        p += dy * W;
        o += dy * X;
      }
      // Also after a slice's last row, so the next slice starts against the last row's way.
      dx = -dx;
    }
    if (z + 1 < sz) {
      const T* entering = p + (rz + 1) * WH;
      for (int k = -r; k <= r; ++k)
        for (int l = -r; l <= r; ++l) hist.Replace((k + r) * c + (l + r), entering[l + k * W]);
      hist.ShiftZ();
      p += WH;
      o += XY;
    }
    dy = -dy;
  }
}

// ---- separable median --------------------------------------------------------------------------

// target[i * stride] = median of source[(i - q) * stride .. (i + q) * stride], zeros beyond the
// line's ends. source and target may be the same line: reads run q + 1 positions ahead of writes.
// The line must be longer than q.
template <class T>
void MedianPass(MovingWindow1D<T>& w, const T* source, T* target, size_t stride, size_t length) {
  const size_t q = static_cast<size_t>(w.Radius());
  w.Reset();
  for (size_t k = 0; k <= q; ++k) w.Insert(static_cast<int>(k), source[k * stride]);
  size_t i = 0;
  for (; i + q + 1 < length; ++i) {
    target[i * stride] = w.Median();
    w.Replace(source[(i + q + 1) * stride]);
    w.Advance();
  }
  for (; i < length; ++i) {
    target[i * stride] = w.Median();
    w.Replace(T(0));
    w.Advance();
  }
}

// Rows along x from in into out, then in place along y (and along z with axial), for every line.
template <class T>
void SeparablePasses(const Image3d<T>& in, Image3d<T>& out, MovingWindow1D<T>& lateral,
                     MovingWindow1D<T>* axial) {
  out.CopyImageProperties(in);
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      MedianPass(lateral, in.GetVoxelAddr(0, y, z), out.GetVoxelAddr(0, y, z), 1, sx);
  for (size_t z = 0; z < sz; ++z)
    for (size_t x = 0; x < sx; ++x) {
      T* line = out.GetVoxelAddr(x, 0, z);
      MedianPass(lateral, line, line, sx, sy);
    }
  if (!axial) return;
  for (size_t y = 0; y < sy; ++y)
    for (size_t x = 0; x < sx; ++x) {
      T* line = out.GetVoxelAddr(x, y, 0);
      MedianPass(*axial, line, line, sx * sy, sz);
    }
}

template <class T>
void SeparableMedian2D(const Image3d<T>& in, Image3d<T>& out, int r) {
  MovingWindow1D<T> window(static_cast<unsigned>(r));
  SeparablePasses(in, out, window, static_cast<MovingWindow1D<T>*>(nullptr));
}

template <class T>
void SeparableMedian3D(const Image3d<T>& in, Image3d<T>& out, int r, int rz) {
  MovingWindow1D<T> lat_hist(static_cast<unsigned>(r));
  MovingWindow1D<T> axi_hist(static_cast<unsigned>(rz));
  SeparablePasses(in, out, lat_hist, &axi_hist);
}

}  // namespace

template <class T>
void MedianFilter(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  if (&in == &out) {
    // The filter reads neighbours it has already written: work from a copy, description
    // included (the copy constructor leaves it out and out takes the copy's).
    Image3d<T> copy(in);
    copy.SetDescription(in.GetDescription());
    MedianFilter(copy, out, nb);
    return;
  }
  out.CopyImageProperties(in);
  NeighbourhoodWalker walker(in.GetSize(), nb, false);
  std::vector<T> buffer(nb.size());
  const T* src = in.GetFirstVoxelAddr();
  T* dst = out.GetFirstVoxelAddr();
  for (size_t i = 0, n = in.GetImageSize(); i < n; ++i) {
    std::ptrdiff_t count = 0;
    for (walker.Begin(i); walker.Valid(); walker.Next()) buffer[count++] = src[walker.GetIndex()];
    dst[i] = SelectMedian(buffer.data(), count);
  }
}

template <class T>
void MedianFilter(const Image3d<T>& in, Image3d<T>& out, int r, int rz) {
  const bool flat = in.GetSizeZ() == 1;
  const bool fits = PositiveProduct(r, rz) && AsSize(r) <= in.GetSizeX() &&
                    AsSize(r) <= in.GetSizeY() && AsSize(rz) <= in.GetSizeZ();
  if (!fits) throw InternalException(kBadRadii);
  const size_t c = 2 * AsSize(r) + 1, d = 2 * AsSize(rz) + 1;
  if (!(flat ? FitsInt({c, c}) : FitsInt({c, c, d}))) throw InternalException(kBadRadii);
  if (flat)
    BoxMedian2D(in, out, r);
  else
    BoxMedian3D(in, out, r, rz);
}

template <class T>
void SeparableMedianFilter(const Image3d<T>& in, Image3d<T>& out, int r, int rz) {
  const bool flat = in.GetSizeZ() == 1;
  const bool fits = PositiveProduct(r, rz) && AsSize(r) < in.GetSizeX() &&
                    AsSize(r) < in.GetSizeY() &&
                    (flat ? AsSize(rz) <= 1 : AsSize(rz) < in.GetSizeZ());
  if (!fits) throw InternalException(kBadRadii);
  const size_t c = 2 * AsSize(r) + 1, d = 2 * AsSize(rz) + 1;
  if (!FitsInt({c}) || (!flat && !FitsInt({d}))) throw InternalException(kBadRadii);
  if (flat)
    SeparableMedian2D(in, out, r);
  else
    SeparableMedian3D(in, out, r, rz);
}

#define ORMO_INST_MEDIAN_FILTER_(T)                                                      \
  template void MedianFilter(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);      \
  template void MedianFilter(const Image3d<T>&, Image3d<T>&, int, int);                  \
  template void SeparableMedianFilter(const Image3d<T>&, Image3d<T>&, int, int);
ORMO_MEDIAN_FILTER_TYPES(ORMO_INST_MEDIAN_FILTER_)

}  // namespace ormo
