/*
 * Turns grey images into masks or class indices. The finders share one path: find counts a box of
 * voxels into a histogram, prepares it and hands it to the virtual AnalyzeHist. The whole-image
 * Threshold asks a finder once and passes the answer to the fixed-bounds overload; LocalThreshold
 * asks once per block, keeps the answers in a ThresholdGrid and interpolates between them. There
 * the order counts, because the same arrays serve first as block edges and then, after averaging,
 * as interpolation nodes. The multilevel search and the two-means iteration use no finder and take
 * a ready histogram and an image respectively.
 */
#include "intensity/threshold.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>

#include "intensity/histogram.h"

namespace ormo {

namespace {

// Written so that NaN fails both comparisons; for integers the same as !(v < lower || upper < v).
template <class T>
inline bool InClosedInterval(T v, T lower, T upper) {
  return lower <= v && v <= upper;
}

// numeric_limits::min means different things: the lowest value for an integer type, the smallest
// positive normalised value for a floating one. bool counts as an integer type here and gives
// false.
template <class T>
constexpr T OutsideValue() {
  if constexpr (std::numeric_limits<T>::is_integer) {
    return T(0);
  } else {
    return std::numeric_limits<T>::min();
  }
}

}  // namespace

template <class T>
void Threshold(Image3d<T>& image, T lower, T upper, T outside, T inside) {
  // Each voxel is tested before it is overwritten and not visited again, so inside and outside may
  // themselves lie within the interval.
  for (T& v : image) v = InClosedInterval(v, lower, upper) ? inside : outside;
}

template <class IT, class OT>
void Threshold(const Image3d<IT>& in, Image3d<OT>& out, IT lower, IT upper) {
  out.CopyImageProperties(in);
  const OT inside = std::numeric_limits<OT>::max();
  const OT outside = OutsideValue<OT>();
  const IT* v = in.GetFirstVoxelAddr();
  // Fetched only after out has been sized, since sizing may give it other storage.
  OT* o = out.GetFirstVoxelAddr();
  const size_t n = in.GetImageSize();
  for (size_t i = 0; i < n; ++i) o[i] = InClosedInterval(v[i], lower, upper) ? inside : outside;
}

// ---- threshold finders -----------------------------------------------------------------------

namespace {

// A bin index as a threshold of T: indexes beyond the type's range are clamped, not wrapped.
template <class T>
T BinToThreshold(size_t bin) {
  // The comparison is made in size_t, before the cast: bin 300 becomes 255 for unsigned char,
  // where a bare cast would give 44.
  return static_cast<T>(std::min<size_t>(bin, std::numeric_limits<T>::max()));
}

}  // namespace

template <class T>
HistFinder<T>::HistFinder(size_t smoothing_, bool zero_peak_)
    : smoothing(smoothing_), zero_peak(zero_peak_) {}

template <class T>
HistFinder<T>::HistFinder(const HistFinder& other)
    : smoothing(other.smoothing), zero_peak(other.zero_peak) {}

template <class T>
HistFinder<T>& HistFinder<T>::operator=(const HistFinder& other) {
  smoothing = other.smoothing;
  zero_peak = other.zero_peak;
  return *this;
}

template <class T>
HistFinder<T>::~HistFinder() = default;

template <class T>
T HistFinder<T>::find(const Image3d<T>& img, const VOI<T_pair<size_t, size_t>>& voi) const {
  const Vector3d<size_t>& size = img.GetSize();
  // Compares extent with what is left after offset instead of adding the two, which could wrap.
  // The first test keeps the subtraction from going below 0. With length 10, offset 8 and extent
  // 3, the second test 3 <= 2 fails.
  auto fits = [](size_t offset, size_t extent, size_t length) {
    return offset <= length && extent <= length - offset;
  };
  if (!fits(voi.offset.x, voi.size.x, size.x) || !fits(voi.offset.y, voi.size.y, size.y) ||
      !fits(voi.offset.z, voi.size.z, size.z))
    throw InternalException("HistFinder::find: VOI reaches outside the image");
  // Counted row by row: a std::gslice of the box would first build an index of all its voxels.
  std::valarray<unsigned long> hist(size_t(std::numeric_limits<T>::max()) + 1);
  const T* voxels = img.GetFirstVoxelAddr();
  // Rows without voxels are skipped, because the address of their last byte, computed below, would
  // come before that of the first. An empty y or z extent ends its own loop, so every empty box
  // leaves all counts at 0.
  if (voi.size.x > 0)
    for (size_t z = voi.offset.z; z < voi.offset.z + voi.size.z; ++z)
      for (size_t y = voi.offset.y; y < voi.offset.y + voi.size.y; ++y) {
        const T* row = voxels + LinearIndex(voi.offset.x, y, z, size);
        // The next row of a narrow box lies apart from this one, where the hardware does not
        // look ahead; it is asked for while this one is counted.
        if (voi.size.x < size.x && y + 1 < voi.offset.y + voi.size.y) {
          // From the line that holds the row's first byte to the one that holds its last.
          const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(row + size.x);
          const std::uintptr_t last = first + voi.size.x * sizeof(T) - 1;
          // Rounding down to a multiple of 64 makes the steps hit each line once. For 70 bytes
          // from address 190 the lines are 128, 192 and 256; stepping from 190 itself would stop
          // before touching the line at 256.
          for (std::uintptr_t line = first & ~std::uintptr_t(63); line <= last; line += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(line));
        }
        // No range test is needed, as hist has a bin for each value T can hold (256 for unsigned
        // char) and valarray starts the counts at 0.
        for (size_t x = 0; x < voi.size.x; ++x) ++hist[size_t(row[x])];
      }
  // Must come before smoothing, which would spread part of the peak into the neighbouring bins,
  // where clearing a single bin could no longer remove it.
  if (zero_peak) hist[FindMaxBin(hist)] = 0;
  if (smoothing == 0) return AnalyzeHist(hist);
  std::valarray<unsigned long> smooth;
  if (smoothing == 1) {
    SmoothHist(hist, smooth);
  } else {
    SmoothHist(hist, smooth, smoothing);
  }
  return AnalyzeHist(smooth);
}

template <class T>
MaxPlusKDeltaFinder<T>::MaxPlusKDeltaFinder(double k_, size_t smoothing_, bool zero_peak_)
    : HistFinder<T>(smoothing_, zero_peak_), k(k_) {}

template <class T>
MaxPlusKDeltaFinder<T>::MaxPlusKDeltaFinder(const MaxPlusKDeltaFinder& other)
    : HistFinder<T>(other), k(other.k) {}

template <class T>
MaxPlusKDeltaFinder<T>& MaxPlusKDeltaFinder<T>::operator=(const MaxPlusKDeltaFinder& other) {
  // The base assignment carries smoothing and zero_peak over; without it only k would change.
  HistFinder<T>::operator=(other);
  k = other.k;
  return *this;
}

template <class T>
MaxPlusKDeltaFinder<T>::~MaxPlusKDeltaFinder() = default;

// Measures the spread around the peak, not around the mean. With 6 counts in bin 10 and 2 in bin
// 14 the peak is 10, n = 8 and s = 4 * 4 * 2 = 32, so the spread is 2; k = 1.5 then gives a step
// of 3 and the threshold 13.
template <class T>
T MaxPlusKDeltaFinder<T>::AnalyzeHist(const std::valarray<unsigned long>& h) const {
  const size_t peak = FindMaxBin(h);
  unsigned long n = 0, s = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    n += h[i];
    // The indices are unsigned, so the smaller is taken from the larger; a plain i - peak would
    // wrap below the peak.
    const unsigned long d = i > peak ? i - peak : peak - i;
    s += d * d * h[i];
  }
  const double spread = n == 0 ? 0.0 : std::sqrt(static_cast<double>(s) / static_cast<double>(n));
  // Truncation goes towards 0 on both sides of the peak: a product of -2.7 moves the threshold
  // down by 2, not 3.
  double step = std::trunc(k * spread);
  // An infinite k times a spread of 0 is NaN, as is any product with a NaN k.
  if (std::isnan(step)) step = 0.0;
  // Exact for every in-range result: peak and step are integers far below 2^53.
  const double t = static_cast<double>(peak) + step;
  // The limits are applied in double, before the cast, because converting a value outside the
  // range of T is undefined. This also catches a step made infinite by k.
  if (!(t > 0.0)) return T(0);
  const double top = static_cast<double>(std::numeric_limits<T>::max());
  return t >= top ? std::numeric_limits<T>::max() : static_cast<T>(t);
}

template <class T>
OtsuThresholdFinder<T>::OtsuThresholdFinder(size_t smoothing_, bool zero_peak_)
    : HistFinder<T>(smoothing_, zero_peak_) {}

template <class T>
OtsuThresholdFinder<T>::OtsuThresholdFinder(const OtsuThresholdFinder& other)
    : HistFinder<T>(other) {}

template <class T>
OtsuThresholdFinder<T>& OtsuThresholdFinder<T>::operator=(const OtsuThresholdFinder& other) {
  HistFinder<T>::operator=(other);
  return *this;
}

template <class T>
OtsuThresholdFinder<T>::~OtsuThresholdFinder() = default;

template <class T>
T OtsuThresholdFinder<T>::AnalyzeHist(const std::valarray<unsigned long>& h) const {
  return BinToThreshold<T>(FindOtsuThreshold(h));
}

template <class T>
UnimodalThresholdFinder<T>::UnimodalThresholdFinder(size_t smoothing_, bool zero_peak_)
    : HistFinder<T>(smoothing_, zero_peak_) {}

template <class T>
UnimodalThresholdFinder<T>::UnimodalThresholdFinder(const UnimodalThresholdFinder& other)
    : HistFinder<T>(other) {}

template <class T>
UnimodalThresholdFinder<T>& UnimodalThresholdFinder<T>::operator=(
    const UnimodalThresholdFinder& other) {
  HistFinder<T>::operator=(other);
  return *this;
}

template <class T>
UnimodalThresholdFinder<T>::~UnimodalThresholdFinder() = default;

template <class T>
T UnimodalThresholdFinder<T>::AnalyzeHist(const std::valarray<unsigned long>& h) const {
  return BinToThreshold<T>(FindUnimodalThreshold(h));
}

template <class T, class OT, class Finder>
void Threshold(const Image3d<T>& in, Image3d<OT>& out, const Finder& finder) {
  const VOI<T_pair<size_t, size_t>> whole(Vector3d<size_t>(0, 0, 0), in.GetSize());
  const T t = finder.find(in, whole);
  // With the largest T as upper bound only the lower bound acts, so a voxel equal to t is marked.
  // LocalThreshold differs here: it marks only voxels strictly above their threshold.
  Threshold<T, OT>(in, out, t, std::numeric_limits<T>::max());
}

// ---- block-local thresholding -------------------------------------------------------------

void InitDivisionPoints(std::vector<size_t>& points, size_t length, size_t count) {
  if (count == 0) throw InternalException("InitDivisionPoints: The block count must be at least 1.");
  // For length 10 and 4 blocks the entries become 0, 2, 5, 7, 10, 10.
  points.resize(count + 2);
  // In 128 bits, so that length * i cannot wrap.
  for (size_t i = 0; i <= count; ++i)
    points[i] = static_cast<size_t>(static_cast<unsigned __int128>(length) * i / count);
  // The repeated end survives the averaging in RecomputeDivisionPoints as a last node at length,
  // so the cells between nodes reach the end of the axis.
  points[count + 1] = points[count];
}

// Halving each term first keeps the sum from wrapping, and the remainders restore what halving
// dropped: 7 and 5 give 3 + 2 + 1 = 6. The points 0, 2, 5, 7, 10, 10 become the nodes 0, 1, 3, 6,
// 8, 10. A vector with fewer than two entries stays as it is.
void RecomputeDivisionPoints(std::vector<size_t>& points) {
  for (size_t n = points.size(); n-- > 1;) points[n] = points[n] / 2 + points[n - 1] / 2 +
                                                       (points[n] % 2 + points[n - 1] % 2) / 2;
}

namespace {

// The block thresholds with a border of copies: (bx + 2) * (by + 2) * (bz + 2) cells, cell
// (q, s, r) at q + (bx + 2) * (s + (by + 2) * r); block (i, j, k) from 0 sits at (i+1, j+1, k+1).
template <class T>
class ThresholdGrid {
 public:
  ThresholdGrid(size_t bx, size_t by, size_t bz)
      : nx_(bx + 2), ny_(by + 2), nz_(bz + 2), cells_(Cells(nx_, ny_, nz_), T(0)) {}

  T& operator()(size_t q, size_t s, size_t r) { return cells_[q + nx_ * (s + ny_ * r)]; }
  T operator()(size_t q, size_t s, size_t r) const { return cells_[q + nx_ * (s + ny_ * r)]; }

  // Every border cell takes the interior cell at its indices clamped to 1..count per axis.
  void FillBorder() {
    // Works in place in any order, because interior cells map to themselves and border cells read
    // interior ones only. The interior must be filled first. With one block per axis every cell
    // gets the same threshold.
    for (size_t r = 0; r < nz_; ++r)
      for (size_t s = 0; s < ny_; ++s)
        for (size_t q = 0; q < nx_; ++q)
          (*this)(q, s, r) = (*this)(Inner(q, nx_), Inner(s, ny_), Inner(r, nz_));
  }

  void Print(std::ostream& os) const {
    os << std::endl << "Thresholds " << std::endl;
    for (size_t r = 0; r < nz_; ++r) {
      os << "-" << r << "-" << std::endl;
      for (size_t s = 0; s < ny_; ++s) {
        // The cast makes an unsigned char threshold print as a number instead of a character.
        for (size_t q = 0; q < nx_; ++q) os << std::setw(4) << static_cast<int>((*this)(q, s, r)) << " ";
        os << std::endl;
      }
    }
  }

 private:
  // n is the block count plus 2, so a count of at least 1 keeps the lower limit 1 from exceeding n
  // - 2, which std::clamp requires.
  static size_t Inner(size_t i, size_t n) { return std::clamp<size_t>(i, 1, n - 2); }
  // A wrapped product would allocate fewer cells than the indices address, so both multiplications
  // are checked before cells_ is built.
  static size_t Cells(size_t nx, size_t ny, size_t nz) {
    size_t c = 0;
    if (__builtin_mul_overflow(nx, ny, &c) || __builtin_mul_overflow(c, nz, &c))
      throw InternalException("LocalThreshold: Too many blocks.");
    return c;
  }

  // Must stay declared before cells_: members are initialised in declaration order, and the size
  // of cells_ is computed from these three.
  size_t nx_, ny_, nz_;
  std::vector<T> cells_;
};

// LocalThreshold calls this after the averaging, so the numbers printed are the interpolation
// nodes, not the block edges.
void PrintNodes(std::ostream& os, const std::vector<size_t>* axes[3]) {
  os << std::endl << "Division Points" << std::endl;
  for (int a = 0; a < 3; ++a) {
    for (const size_t p : *axes[a]) os << std::setw(4) << p << " ";
    os << std::endl;
  }
}

}  // namespace

template <class IT, class OT, class Finder>
void LocalThreshold(const Image3d<IT>& in, Image3d<OT>& out, size_t blocks_x, size_t blocks_y,
                    size_t blocks_z, const Finder& finder) {
  if (blocks_x == 0 || blocks_y == 0 || blocks_z == 0)
    throw InternalException("LocalThreshold: The block count must be at least 1 on every axis.");
  const Vector3d<size_t>& size = in.GetSize();
  std::vector<size_t> dx, dy, dz;
  InitDivisionPoints(dx, size.x, blocks_x);
  InitDivisionPoints(dy, size.y, blocks_y);
  InitDivisionPoints(dz, size.z, blocks_z);
  ThresholdGrid<IT> grid(blocks_x, blocks_y, blocks_z);

  for (size_t r = 1; r <= blocks_z; ++r)
    for (size_t s = 1; s <= blocks_y; ++s)
      for (size_t q = 1; q <= blocks_x; ++q) {
        // Block q runs from edge q - 1 to edge q and is stored at grid index q, which leaves the
        // indices 0 and count + 1 to the border. The edges never pass the image size, so each box
        // meets the range check in find.
        const VOI<T_pair<size_t, size_t>> block(dx[q - 1], dy[s - 1], dz[r - 1], dx[q] - dx[q - 1],
                                                dy[s] - dy[s - 1], dz[r] - dz[r - 1]);
        grid(q, s, r) = finder.find(in, block);
      }

  // Only now may the edges be averaged, since the loop above needed them as they were. Afterwards
  // entry q is the centre of block q, rounded down, with 0 before the first centre and the axis
  // length after the last.
  RecomputeDivisionPoints(dx);
  RecomputeDivisionPoints(dy);
  RecomputeDivisionPoints(dz);
  // The copies give the outermost cells equal thresholds at both ends of an axis, which keeps the
  // threshold constant beyond the outer block centres.
  grid.FillBorder();
  const std::vector<size_t>* axes[3] = {&dx, &dy, &dz};
  PrintNodes(std::cout, axes);
  grid.Print(std::cout);

  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  out.MakeRoom(size);
  const OT high = std::numeric_limits<OT>::max();
  const OT low = std::numeric_limits<OT>::min();
  const IT* src = in.GetFirstVoxelAddr();
  OT* dst = out.GetFirstVoxelAddr();

  // One cell between adjacent nodes per axis. The trilinear sum is split into the parts weighted
  // by the two x weights, formed once per row of a cell: the same integer as the full expression.
  // The weighted sums stay below 65536 times the cell's voxel count, and so does a value times
  // it. Each image row is run through whole, cell after cell, so the voxels are read in order.
  for (size_t r = 0; r <= blocks_z; ++r) {
    const size_t z0 = dz[r], z1 = dz[r + 1];
    for (size_t z = z0; z < z1; ++z) {
      // Each weight is the distance to the opposite node, so the nearer node counts more: at z =
      // z0 the lower one has the full weight z1 - z0 and the upper one 0.
      const unsigned long az1 = z1 - z, az0 = z - z0;
      for (size_t s = 0; s <= blocks_y; ++s) {
        const size_t y0 = dy[s], y1 = dy[s + 1];
        for (size_t y = y0; y < y1; ++y) {
          const unsigned long ay1 = y1 - y, ay0 = y - y0;
          const size_t row = LinearIndex(0, y, z, size);
          for (size_t q = 0; q <= blocks_x; ++q) {
            const size_t x0 = dx[q], x1 = dx[q + 1];
            // Nodes can coincide when blocks are one voxel wide or empty: the edges 0 and 1
            // average to 0, the same as the first node. Such a cell has no voxels.
            if (x1 == x0) continue;
            // Picks a corner of the cell, 0 for the lower and 1 for the upper node of each axis,
            // and widens it so that the products below are formed in unsigned long.
            auto g = [&](size_t a, size_t b, size_t c) -> unsigned long {
              return grid(q + a, s + b, r + c);
            };
            // The eight corner weights add up to this volume, so sum / volume is the interpolated
            // threshold.
            const unsigned long volume = (x1 - x0) * (y1 - y0) * (z1 - z0);
            const unsigned long left = (g(0, 0, 0) * ay1 + g(0, 1, 0) * ay0) * az1 +
                                       (g(0, 0, 1) * ay1 + g(0, 1, 1) * ay0) * az0;
            const unsigned long right = (g(1, 0, 0) * ay1 + g(1, 1, 0) * ay0) * az1 +
                                        (g(1, 0, 1) * ay1 + g(1, 1, 1) * ay0) * az0;
            // A value lies above the truncated quotient sum / volume exactly when value * volume
            // exceeds sum, so no voxel divides. The sum changes by right - left per voxel, which
            // wraps as an unsigned number but leaves every sum exact.
            unsigned long sum = left * (x1 - x0);
            // In a cell 4 voxels wide and 1 deep in y and z, with thresholds 10 on the left and 20
            // on the right, volume is 4, sum starts at 40 and step is 10. At the second voxel sum
            // is 50: the value 12 gives 48 and stays low, 13 gives 52 and becomes high.
            const unsigned long step = right - left;
            for (size_t x = x0; x < x1; ++x, sum += step)
              dst[row + x] = static_cast<unsigned long>(src[row + x]) * volume > sum ? high : low;
          }
        }
      }
    }
  }
}

// ---- multilevel Otsu ----------------------------------------------------------------------------

namespace {

// One non-empty histogram bin.
struct ProbabilityRecord {
  // The bin index is kept because the search works on positions among the non-empty bins; only the
  // final result is turned back into grey levels.
  int level;
  float probability;
  ProbabilityRecord(int l, float p) : level(l), probability(p) {}
};

}  // namespace

// The mean of the whole histogram is the same for every split, so maximising the sum of
// probability times squared class mean also maximises the variance between the classes.
bool ComputeMultilevelOtsuThresholds(const std::valarray<unsigned long>& hist, size_t levels,
                                     std::vector<int>& result) {
  if (levels < 2)
    throw InternalException(
        "The number of levels for Multilevel Otsu Thresholding must be at least 2!");
  float total = 0.0f;
  for (size_t j = 0; j < hist.size(); ++j) total += static_cast<float>(hist[j]);
  std::vector<ProbabilityRecord> p;
  // Without any counts total is 0, but then no record is made, nothing is divided by it and the
  // test below returns false.
  for (size_t j = 0; j < hist.size(); ++j)
    if (hist[j] != 0) p.emplace_back(static_cast<int>(j), static_cast<float>(hist[j]) / total);
  const size_t n = p.size();
  if (n < levels) return false;

  const size_t L = levels;
  // The last class starting at record i (1 <= i <= n - 1), summed upward from i in single
  // precision exactly as a fresh sum would be; computed once instead of once per split.
  std::vector<float> tailOmega(n, 0.0f), tailMu(n, 0.0f);
  // The other L - 1 classes need a record each, so the last class cannot start before record L -
  // 1; the entries below that stay 0 and are not read.
  for (size_t i = L - 1; i < n; ++i) {
    float omega = 0.0f, mu = 0.0f;
    for (size_t j = i; j < n; ++j) {
      omega += p[j].probability;
      mu += static_cast<float>(p[j].level) * p[j].probability;
    }
    tailOmega[i] = omega;
    tailMu[i] = mu / omega;
  }

  // t[k] is the position of the last record of class k, and the last class takes whatever follows
  // t[L - 2]. The search starts with one record in each earlier class and moves in lexicographic
  // order: 4 records and 3 levels give (0, 1), (0, 2), (1, 2).
  std::vector<size_t> t(L - 1), best(L - 1);
  std::vector<float> omega(L), mu(L);
  for (size_t k = 0; k + 1 < L; ++k) {
    t[k] = k;
    omega[k] = p[k].probability;
    mu[k] = static_cast<float>(p[k].level);
  }
  // Takes the last class from the tables by t[L - 2], so it may be called only once t, omega and
  // mu of the earlier classes are up to date.
  auto score = [&]() {
    omega[L - 1] = tailOmega[t[L - 2] + 1];
    mu[L - 1] = tailMu[t[L - 2] + 1];
    float sum = 0.0f;
    for (size_t k = 0; k < L; ++k) sum += omega[k] * mu[k] * mu[k];
    return sum;
  };
  float bestScore = score();
  best = t;

  // t[0] reaches n - L only in the final split, where all later positions are at their limits too.
  // With exactly as many records as levels that is the starting split, and the loop does not run.
  while (t[0] != n - L) {
    // Finds the rightmost position that can still advance. The loop condition guarantees that t[0]
    // can, so k does not run below 0.
    size_t k = L - 2;
    while (t[k] == n - L + k) --k;
    const ProbabilityRecord& gained = p[++t[k]];
    // The mean is turned back into a weighted sum with the old omega, so this must precede the
    // update of omega. Adding level 20 to a class of level 10, each with probability 0.2, gives (2
    // + 4) / 0.4 = 15.
    mu[k] = mu[k] * omega[k] + static_cast<float>(gained.level) * gained.probability;
    omega[k] += gained.probability;
    mu[k] /= omega[k];
    // The classes after k start again with one record each, directly behind t[k]; the last class
    // is left to score.
    for (size_t m = k + 1; m + 1 < L; ++m) {
      t[m] = t[k] + (m - k);
      omega[m] = p[t[m]].probability;
      mu[m] = static_cast<float>(p[t[m]].level);
    }
    const float s = score();
    if (s > bestScore) {
      bestScore = s;
      best = t;
    }
  }

  result.resize(L - 1);
  // Positions become grey levels here: with bins 5, 80 and 200 occupied, the position 1 yields the
  // threshold 80.
  for (size_t k = 0; k + 1 < L; ++k) result[k] = p[best[k]].level;
  return true;
}

template <class IT>
void MultilevelThreshold(const Image3d<IT>& in, Image3d<unsigned char>& out,
                         const std::vector<int>& thresholds) {
  out.MakeRoom(in.GetSize());
  out.SetResolution(in.GetResolution());
  out.SetOffset(in.GetOffset());
  const size_t count = thresholds.size();
  const IT* src = in.GetFirstVoxelAddr();
  unsigned char* dst = out.GetFirstVoxelAddr();
  const size_t n = in.GetImageSize();
  for (size_t i = 0; i < n; ++i) {
    const int v = static_cast<int>(src[i]);
    // A value equal to a threshold stays in the lower class: for thresholds 50 and 120, 50 gives
    // 0, 51 gives 1 and 200 gives 2. The index is a class number only if the thresholds ascend, as
    // ComputeMultilevelOtsuThresholds returns them.
    size_t j = 0;
    while (j < count && thresholds[j] < v) ++j;
    dst[i] = static_cast<unsigned char>(j);
  }
}

// ---- two-means segmentation ------------------------------------------------------------------

template <class IT, class OT, class PT>
void GibouFedkiw(const Image3d<IT>& in, Image3d<OT>& out, PT lambda1, PT lambda2, PT& c1, PT& c2,
                 size_t iterations) {
  if (in.GetImageSize() == 0) throw InternalException("GibouFedkiw: The input image is empty.");
  out.CopyImageProperties(in);
  IT lo = in.GetVoxel(0), hi = lo;
  in.GetRange(lo, hi);
  PT m1 = static_cast<PT>(hi), m2 = static_cast<PT>(lo);
  // The means the previous pass started from. Being 0 at first, they stop the loop before any pass
  // when the maximum and minimum are both 0; written then shows that dst still has to be filled.
  PT p1 = 0, p2 = 0;
  const IT* src = in.GetFirstVoxelAddr();
  OT* dst = out.GetFirstVoxelAddr();
  const size_t n = in.GetImageSize();
  bool written = false;
  for (size_t pass = 0; pass < iterations; ++pass) {
    if (m1 == p1 && m2 == p2) break;
    p1 = m1;
    p2 = m2;
    double s1 = 0.0, s2 = 0.0;
    size_t n1 = 0;
    for (size_t i = 0; i < n; ++i) {
      const PT v = static_cast<PT>(src[i]);
      // With equal positive weights a voxel joins the class whose mean is nearer. For means 200
      // and 0, the value 120 gives 6400 - 14400 < 0 and goes to the first class, while 100 gives 0
      // and goes to the second.
      const PT e = lambda1 * Square(v - p1) - lambda2 * Square(v - p2);
      if (e < 0) {
        dst[i] = true;
        ++n1;
        s1 += static_cast<double>(v);
      } else {
        dst[i] = false;
        s2 += static_cast<double>(v);
      }
    }
    const size_t n2 = n - n1;
    // The test avoids dividing by 0 for an empty class. In an image of constant value 7 with equal
    // positive weights, the first pass ties and puts every voxel in the second class, giving means
    // 0 and 7; the second pass repeats them and the loop ends.
    m1 = n1 > 0 ? static_cast<PT>(s1 / static_cast<double>(n1)) : PT(0);
    m2 = n2 > 0 ? static_cast<PT>(s2 / static_cast<double>(n2)) : PT(0);
    written = true;
  }
  if (!written) std::fill(dst, dst + n, false);
  c1 = m1;
  c2 = m2;
}

// ---- instances -------------------------------------------------------------------------------

#define ORMO_THRESHOLD_IN_PLACE_(T) template void Threshold<T>(Image3d<T>&, T, T, T, T);
// The template bodies are in this source file, so other translation units can link only the type
// combinations instantiated from here on; a new combination needs its own line.
ORMO_THRESHOLD_IN_PLACE_(unsigned char)
ORMO_THRESHOLD_IN_PLACE_(unsigned short)
ORMO_THRESHOLD_IN_PLACE_(float)
ORMO_THRESHOLD_IN_PLACE_(size_t)
#undef ORMO_THRESHOLD_IN_PLACE_

#define ORMO_THRESHOLD_(IT, OT) \
  template void Threshold<IT, OT>(const Image3d<IT>&, Image3d<OT>&, IT, IT);
ORMO_THRESHOLD_(unsigned char, unsigned char)
ORMO_THRESHOLD_(unsigned char, bool)
ORMO_THRESHOLD_(unsigned short, unsigned short)
ORMO_THRESHOLD_(unsigned short, size_t)
ORMO_THRESHOLD_(unsigned short, bool)
ORMO_THRESHOLD_(float, float)
ORMO_THRESHOLD_(float, bool)
ORMO_THRESHOLD_(double, bool)
ORMO_THRESHOLD_(size_t, bool)
#undef ORMO_THRESHOLD_

#define ORMO_FINDERS_(T)                                                                      \
  template class HistFinder<T>;                                                               \
  template class MaxPlusKDeltaFinder<T>;                                                      \
  template class OtsuThresholdFinder<T>;                                                      \
  template class UnimodalThresholdFinder<T>;                                                  \
  template void Threshold<T, bool, MaxPlusKDeltaFinder<T>>(const Image3d<T>&, Image3d<bool>&, \
                                                           const MaxPlusKDeltaFinder<T>&);    \
  template void Threshold<T, bool, OtsuThresholdFinder<T>>(const Image3d<T>&, Image3d<bool>&, \
                                                           const OtsuThresholdFinder<T>&);    \
  template void Threshold<T, bool, UnimodalThresholdFinder<T>>(                               \
      const Image3d<T>&, Image3d<bool>&, const UnimodalThresholdFinder<T>&);                  \
  template void MultilevelThreshold<T>(const Image3d<T>&, Image3d<unsigned char>&,            \
                                       const std::vector<int>&);
ORMO_UNSIGNED_GREY_TYPES(ORMO_FINDERS_)
#undef ORMO_FINDERS_

#define ORMO_LOCAL_THRESHOLD_(IT, OT)                                                         \
  template void LocalThreshold<IT, OT, MaxPlusKDeltaFinder<IT>>(                              \
      const Image3d<IT>&, Image3d<OT>&, size_t, size_t, size_t, const MaxPlusKDeltaFinder<IT>&); \
  template void LocalThreshold<IT, OT, OtsuThresholdFinder<IT>>(                              \
      const Image3d<IT>&, Image3d<OT>&, size_t, size_t, size_t, const OtsuThresholdFinder<IT>&); \
  template void LocalThreshold<IT, OT, UnimodalThresholdFinder<IT>>(                          \
      const Image3d<IT>&, Image3d<OT>&, size_t, size_t, size_t,                               \
      const UnimodalThresholdFinder<IT>&);
ORMO_LOCAL_THRESHOLD_(unsigned char, unsigned char)
ORMO_LOCAL_THRESHOLD_(unsigned char, bool)
ORMO_LOCAL_THRESHOLD_(unsigned short, bool)
#undef ORMO_LOCAL_THRESHOLD_

#define ORMO_GIBOU_FEDKIW_(IT, PT) \
  template void GibouFedkiw<IT, bool, PT>(const Image3d<IT>&, Image3d<bool>&, PT, PT, PT&, PT&, size_t);
ORMO_GIBOU_FEDKIW_(unsigned char, float)
ORMO_GIBOU_FEDKIW_(unsigned char, double)
ORMO_GIBOU_FEDKIW_(unsigned short, float)
ORMO_GIBOU_FEDKIW_(unsigned short, double)
ORMO_GIBOU_FEDKIW_(float, float)
ORMO_GIBOU_FEDKIW_(double, double)
#undef ORMO_GIBOU_FEDKIW_

}  // namespace ormo
