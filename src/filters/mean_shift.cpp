#include "filters/mean_shift.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform.h"

namespace ormo {

namespace {

// The number of lattice cells along each axis of the joint space, in double so that tiny
// bandwidths cannot overflow: int(size / hs + 3) along space, int(max / hr - min / hr + 3)
// along range.
std::vector<double> CellCountsOf(const Vector3d<size_t>& size, int dim, double hs, double hr,
                                 double min, double max) {
  std::vector<double> n;
  for (int k = 0; k + 1 < dim; ++k) n.push_back(std::floor(double(size[k]) / hs + 3));
  n.push_back(std::floor(max / hr - min / hr + 3));
  return n;
}

// Bits that hold the numbers 0 .. count - 1.
int BitsFor(size_t count) {
  int bits = 0;
  while (bits < 63 && (size_t(1) << bits) < count) ++bits;
  return bits;
}

// Per spatial axis: the lattice cell of every coordinate, the first coordinate of every cell,
// and the bits of a coordinate within its cell.
struct AxisCells {
  std::vector<double> point;       // c / hs
  std::vector<size_t> cellOf;      // int(c / hs) + 1
  std::vector<size_t> firstOf;     // per cell; 0 for cells without a coordinate
  int bits = 0;
};

// One cell of margin on each side. The clamp only catches a mode that rounding pushed past the
// outermost points, so that its neighbour cells stay in the lattice.
ptrdiff_t ClampCell(double v, ptrdiff_t n) {
  return std::clamp(ptrdiff_t(v) + 1, ptrdiff_t(1), n - 2);
}

AxisCells CellsOfAxis(size_t size, double hs, ptrdiff_t cells) {
  AxisCells a;
  a.point.resize(size);
  a.cellOf.resize(size);
  a.firstOf.assign(size_t(cells), 0);
  std::vector<size_t> width(size_t(cells), 0);
  for (size_t c = size; c-- > 0;) {
    a.point[c] = double(c) / hs;
    a.cellOf[c] = size_t(ClampCell(a.point[c], cells));
    a.firstOf[a.cellOf[c]] = c;
    ++width[a.cellOf[c]];
  }
  a.bits = BitsFor(*std::max_element(width.begin(), width.end()));
  return a;
}

// The lattice is sparse along range: only the spatial cells have a slot, and each holds its
// voxels ordered by range cell, so the three range cells around a mode are one run found by
// binary search. A voxel is stored as its grey value (from the smallest on) above its
// coordinates within the cell (bit fields in the order z, y, x, which orders the voxels of a
// cell as their indices). Points are not stored but looked up from per-axis and per-grey-value
// tables of the same divisions, so every sum is formed from the same doubles in the same order
// as over a dense lattice of per-voxel points and lists.
template <class T, class Entry>
class MeanShiftWorker {
 public:
  MeanShiftWorker(const Image3d<T>& in, double hs, double hr, const std::vector<double>& counts)
      : spatialBandwidth(hs),
        rangeBandwidth(hr),
        dim(in.GetSizeZ() == 1 ? 3 : 4),
        voxelCount(in.GetImageSize()),
        size(in.GetSize()),
        voxels(in.GetFirstVoxelAddr()),
        neighbourCellCount(dim == 3 ? 9 : 27) {
    T min = 0, max = 0;
    in.GetRange(min, max);
    minValue = min;
    rangeOrigin = double(min) / hr;
    for (int k = 0; k < dim; ++k) cellCounts[k] = ptrdiff_t(counts[k]);
    rangeCellCount = cellCounts[dim - 1];
    for (int k = 0; k < 3; ++k)
      axes[k] = k + 1 < dim ? CellsOfAxis(size[k], hs, cellCounts[k]) : CellsOfAxis(1, 1, 3);
    shiftY = axes[0].bits;
    shiftZ = shiftY + axes[1].bits;
    shiftValue = shiftZ + axes[2].bits;
    rangeOf.resize(size_t(max) - size_t(min) + 1);
    rangeCellOf.resize(rangeOf.size());
    for (size_t v = 0; v < rangeOf.size(); ++v) {
      rangeOf[v] = double(size_t(min) + v) / hr;
      rangeCellOf[v] = std::int32_t(ClampCell(rangeOf[v] - rangeOrigin, rangeCellCount));
    }

    // Counting sort by spatial cell, keeping the voxel order, then each cell by range cell
    // ascending and, within a range cell, from the highest voxel down.
    size_t cells = 1;
    for (int k = 0; k + 1 < dim; ++k) cells *= size_t(cellCounts[k]);
    cellStart.assign(cells + 1, 0);
    auto spatialCell = [&](size_t x, size_t y, size_t z) {
      return axes[0].cellOf[x] +
             size_t(cellCounts[0]) * (axes[1].cellOf[y] + size_t(cellCounts[1]) * (dim == 4 ? axes[2].cellOf[z] : 0));
    };
    for (size_t z = 0; z < size.z; ++z)
      for (size_t y = 0; y < size.y; ++y)
        for (size_t x = 0; x < size.x; ++x) ++cellStart[spatialCell(x, y, z) + 1];
    for (size_t c = 0; c < cells; ++c) cellStart[c + 1] += cellStart[c];
    entries.resize(voxelCount);
    {
      std::vector<Entry> next(cellStart.begin(), cellStart.end() - 1);
      const T* v = voxels;
      for (size_t z = 0; z < size.z; ++z)
        for (size_t y = 0; y < size.y; ++y)
          for (size_t x = 0; x < size.x; ++x, ++v) {
            const size_t local = (x - axes[0].firstOf[axes[0].cellOf[x]]) |
                                 (y - axes[1].firstOf[axes[1].cellOf[y]]) << shiftY |
                                 (dim == 4 ? z - axes[2].firstOf[axes[2].cellOf[z]] : 0) << shiftZ;
            entries[next[spatialCell(x, y, z)]++] =
                Entry(local | (size_t(*v) - size_t(min)) << shiftValue);
          }
    }
    const Entry localMask = Entry((Entry(1) << shiftValue) - 1);
    for (size_t c = 0; c < cells; ++c)
      std::sort(entries.begin() + ptrdiff_t(cellStart[c]), entries.begin() + ptrdiff_t(cellStart[c + 1]),
                [&](Entry a, Entry b) {
                  const std::int32_t ra = RangeCellOf(a), rb = RangeCellOf(b);
                  return ra < rb || (ra == rb && (a & localMask) > (b & localMask));
                });

    // Axis 0 slowest, each running -1, 0, +1; the range axis, fastest, is the run of a cell.
    int cellCoord[3] = {-1, -1, -1};
    for (size_t j = 0; j < neighbourCellCount; ++j) {
      for (int k = 0; k < 3; ++k) neighbourCells[j][k] = k + 1 < dim ? cellCoord[k] : 0;
      for (int k = dim - 2; k >= 0 && ++cellCoord[k] > 1; --k) cellCoord[k] = -1;
    }
  }

  void Run(Image3d<T>& out, bool speedup) {
    if (speedup)
      RunWithSpeedup(out);
    else
      RunPlain(out);
  }

 private:
  size_t ValueSlot(Entry e) const { return size_t(e >> shiftValue); }
  std::int32_t RangeCellOf(Entry e) const { return rangeCellOf[ValueSlot(e)]; }

  void ComputeShift() {
    if (dim == 3)
      ComputeShiftOf<false>();
    else
      ComputeShiftOf<true>();
  }

  // The first entry of a cell's run not below bound; the runs are partitioned by range cell.
  static const Entry* FirstNotBelow(const Entry* first, const Entry* last, Entry bound) {
    size_t len = size_t(last - first);
    while (len > 0) {
      const size_t half = len / 2;
      const bool below = first[half] < bound;
      first = below ? first + half + 1 : first;
      len = below ? len - half - 1 : half;
    }
    return first;
  }

  // The sums run in locals, each coordinate's in the order of the lattice walk.
  template <bool volume>
  void ComputeShiftOf() {
    ptrdiff_t c[3] = {0, 0, 1};
    for (int k = 0; k + 1 < dim; ++k) c[k] = ClampCell(mode[k], cellCounts[k]);
    const std::int32_t r = std::int32_t(ClampCell(mode[dim - 1] - rangeOrigin, rangeCellCount));
    const double m0 = mode[0], m1 = mode[1], m2 = volume ? mode[2] : 0, ml = mode[dim - 1];
    const double rangeFactor = ml > 80.0 / rangeBandwidth ? 4.0 : 1.0;
    const int sy = shiftY, sz = shiftZ, sv = shiftValue;
    const size_t maskX = (size_t(1) << sy) - 1, maskY = (size_t(1) << (sz - sy)) - 1;
    const size_t maskZ = (size_t(1) << (sv - sz)) - 1;
    const double* const range = rangeOf.data();
    // The range cells r - 1 .. r + 1 hold the grey values from loSlot to below hiSlot, and
    // since the value lies above the coordinates, the entries from lo to below hi.
    const auto cellBegin = [&](std::int32_t cell) {
      return size_t(std::lower_bound(rangeCellOf.begin(), rangeCellOf.end(), cell) - rangeCellOf.begin());
    };
    size_t loSlot = cellBegin(r - 1), hiSlot = cellBegin(r + 2);
    // The range test is monotone in the distance, so the grey values it passes are one interval
    // [a, b); range cells without any of them add nothing and are not walked (above grey 80 the
    // window spans two of the three cells).
    const auto passes = [&](double q) { return rangeFactor * (q - ml) * (q - ml) < 1; };
    const auto slots = rangeOf.begin();
    const auto from = std::partition_point(slots + ptrdiff_t(loSlot), slots + ptrdiff_t(hiSlot),
                                           [&](double q) { return q < ml && !passes(q); });
    const auto to = std::partition_point(from, slots + ptrdiff_t(hiSlot),
                                         [&](double q) { return q <= ml || passes(q); });
    const size_t a = size_t(from - slots), b = size_t(to - slots);
    if (a == b) {
      for (int k = 0; k < dim; ++k) shift[k] = 0;
      return;
    }
    loSlot = cellBegin(rangeCellOf[a]);
    hiSlot = cellBegin(rangeCellOf[b - 1] + 1);
    const Entry lo = Entry(loSlot << sv);
    const bool toTheEnd = hiSlot == rangeCellOf.size();
    const Entry hi = toTheEnd ? Entry(0) : Entry(hiSlot << sv);
    double s0 = 0, s1 = 0, s2 = 0, sl = 0;
    size_t n = 0;
    for (size_t j = 0; j < neighbourCellCount; ++j) {
      const size_t cx = size_t(c[0] + neighbourCells[j][0]), cy = size_t(c[1] + neighbourCells[j][1]);
      const size_t cz = size_t(c[2] + neighbourCells[j][2]);
      const size_t cell = cx + size_t(cellCounts[0]) * (cy + (volume ? size_t(cellCounts[1]) * cz : 0));
      const Entry* const first = entries.data() + cellStart[cell];
      const Entry* const last = entries.data() + cellStart[cell + 1];
      const Entry* p = FirstNotBelow(first, last, lo);
      const double* const px = axes[0].point.data() + axes[0].firstOf[cx];
      const double* const py = axes[1].point.data() + axes[1].firstOf[cy];
      const double* const pz = axes[2].point.data() + axes[2].firstOf[cz];
      for (; p != last; ++p) {
        const size_t e = size_t(*p);
        if (!toTheEnd && *p >= hi) break;
        const double q0 = px[e & maskX], q1 = py[(e >> sy) & maskY], ql = range[e >> sv];
        const double q2 = volume ? pz[(e >> sz) & maskZ] : 0;
        double spatial = (q0 - m0) * (q0 - m0) + (q1 - m1) * (q1 - m1);
        if (volume) spatial += (q2 - m2) * (q2 - m2);
        const double d = ql - ml;
        if (spatial < 1 && rangeFactor * d * d < 1) {
          s0 += q0;
          s1 += q1;
          if (volume) s2 += q2;
          sl += ql;
          ++n;
        }
      }
    }
    for (int a = 0; a < dim; ++a) shift[a] = 0;
    if (n > 0) {
      shift[0] = s0 / double(n) - m0;
      shift[1] = s1 / double(n) - m1;
      if (volume) shift[2] = s2 / double(n) - m2;
      shift[dim - 1] = sl / double(n) - ml;
    }
  }

  double ShiftLength2() const {
    double spatial = 0;
    for (int a = 0; a + 1 < dim; ++a) spatial += shift[a] * shift[a];
    const double r = shift[dim - 1];
    return r * r * rangeBandwidth * rangeBandwidth + spatial * spatialBandwidth * spatialBandwidth;
  }

  void Move() {
    for (int a = 0; a < dim; ++a) mode[a] += shift[a];
  }

  double RangeOfVoxel(size_t i) const { return rangeOf[size_t(voxels[i]) - size_t(minValue)]; }

  void StartAt(size_t i) {
    const size_t x = i % size.x, y = i / size.x % size.y, z = i / size.x / size.y;
    mode[0] = axes[0].point[x];
    mode[1] = axes[1].point[y];
    if (dim == 4) mode[2] = axes[2].point[z];
    mode[dim - 1] = RangeOfVoxel(i);
  }

  void RunPlain(Image3d<T>& out) {
    for (size_t i = 0; i < voxelCount; ++i) {
      StartAt(i);
      for (int a = 0; a < dim; ++a) shift[a] = 0;
      int iterations = 0;
      do {
        Move();
        ComputeShift();
        ++iterations;
      } while (ShiftLength2() >= epsilon && iterations < maxIterations);
      Move();
      out.SetVoxel(i, T(int(mode[dim - 1] * rangeBandwidth + 0.5)));
    }
  }

  // The voxel under the rounded spatial position of the mode.
  size_t CandidateOfMode() const {
    size_t c[3] = {0, 0, 0};
    for (int a = 0; a + 1 < dim; ++a) {
      const double v = std::max(0.0, spatialBandwidth * mode[a] + 0.5);
      c[a] = std::min(size_t(v), size[a] - 1);
    }
    return c[0] + size.x * (c[1] + size.y * c[2]);
  }

  void RunWithSpeedup(Image3d<T>& out) {
    enum : unsigned char { kUntouched = 0, kFinished = 1, kOnPath = 2 };
    std::vector<unsigned char> modes(voxelCount, kUntouched);
    std::vector<size_t> path;
    for (size_t i = 0; i < voxelCount; ++i) {
      if (modes[i] == kFinished) continue;
      path.assign(1, i);
      bool found = false;
      size_t candidate = i;
      StartAt(i);
      ComputeShift();
      int iterations = 1;
      while (ShiftLength2() >= epsilon && iterations < maxIterations) {
        Move();
        candidate = CandidateOfMode();
        const double r = RangeOfVoxel(candidate) - mode[dim - 1];
        if (candidate != i && modes[candidate] != kOnPath && r * r < 0.5) {
          if (modes[candidate] == kFinished) {
            found = true;
            break;
          }
          path.push_back(candidate);
          modes[candidate] = kOnPath;
        }
        ComputeShift();
        ++iterations;
      }
      T value;
      if (found) {
        value = out.GetVoxel(candidate);
      } else {
        Move();
        value = T(int(mode[dim - 1] * rangeBandwidth + 0.501));
      }
      for (size_t p : path) {
        modes[p] = kFinished;
        out.SetVoxel(p, value);
      }
    }
  }

  const double spatialBandwidth, rangeBandwidth;
  const int dim;
  const size_t voxelCount;
  double mode[4] = {0, 0, 0, 0}, shift[4] = {0, 0, 0, 0};
  const Vector3d<size_t> size;
  const T* const voxels;
  const int maxIterations = 100;
  const double epsilon = 0.01;
  T minValue = 0;
  double rangeOrigin = 0;
  ptrdiff_t cellCounts[4] = {1, 1, 1, 1};
  ptrdiff_t rangeCellCount = 1;
  int shiftY = 0, shiftZ = 0, shiftValue = 0;
  AxisCells axes[3];
  std::vector<double> rangeOf;            // v / hr for every grey value v from the smallest on
  std::vector<std::int32_t> rangeCellOf;  // the range cell of each of those
  std::vector<Entry> cellStart;           // per spatial cell, its first entry; one more at the end
  std::vector<Entry> entries;             // the voxels, grouped and packed as described above
  int neighbourCells[27][3] = {};         // cell coordinate offsets, in the order of the sums
  const size_t neighbourCellCount;
};

// The sparse lattice's memory in bytes (entries, cell starts, the speed-up's marks and the
// tables); infinity when its coordinates would not fit the entry or the range cells 32 bits.
double LatticeBytes(const Vector3d<size_t>& size, const std::vector<double>& counts,
                    size_t entryBytes, double values) {
  double cells = 1;
  for (size_t k = 0; k + 1 < counts.size(); ++k) cells *= counts[k];
  if (!(counts.back() <= double(std::numeric_limits<std::int32_t>::max()))) return HUGE_VAL;
  const double voxels = double(size.x) * double(size.y) * double(size.z);
  double axes = double(size.x + size.y + size.z) * 16;
  for (size_t k = 0; k + 1 < counts.size(); ++k) axes += counts[k] * 16;
  return voxels * double(entryBytes + 1) + (cells + 1) * double(entryBytes) + values * 12 + axes;
}

template <class T, class Entry>
void RunMeanShift(const Image3d<T>& in, Image3d<T>& out, double hs, double hr, bool speedup,
                  const std::vector<double>& counts) {
  MeanShiftWorker<T, Entry> worker(in, hs, hr, counts);
  worker.Run(out, speedup);
}

}  // namespace

template <class T>
void MeanShiftFiltering(const Image3d<T>& in, Image3d<T>& out, double hs, double hr, bool speedup) {
  if (!(std::isfinite(hs) && hs > 0 && std::isfinite(hr) && hr > 0))
    throw InternalException("MeanShiftFiltering: The bandwidths must be positive finite numbers.");
  const size_t voxels = in.GetImageSize();
  const int dim = in.GetSizeZ() == 1 ? 3 : 4;
  T min = 0, max = 0;
  in.GetRange(min, max);
  const std::vector<double> counts = CellCountsOf(in.GetSize(), dim, hs, hr, min, max);
  // 32-bit entries where a grey value above the coordinates within a cell, and the voxel
  // count, fit them. A cell spans at most int(hs) + 2 coordinates of an axis, and no more than
  // the axis has.
  const Vector3d<size_t>& s = in.GetSize();
  const double values = voxels == 0 ? 0 : double(max) - double(min) + 1;
  int cellBits = 0;
  for (int k = 0; k + 1 < dim; ++k)
    cellBits += BitsFor(std::min(size_t(std::min(hs, double(s[k]))) + 2, s[k]));
  const bool narrow = cellBits + BitsFor(size_t(values)) <= 32 && voxels < (size_t(1) << 32);
  const double bytes = LatticeBytes(s, counts, narrow ? 4 : 8, values);
  if (!(bytes <= double(platform::AvailablePhysicalMemory())))
    throw InternalException("MeanShiftFiltering: The lattice does not fit in memory.");

  if (&in == &out) {
    // With the description, which the copy constructor leaves out and out takes from the copy.
    Image3d<T> copy(in);
    copy.SetDescription(in.GetDescription());
    MeanShiftFiltering(copy, out, hs, hr, speedup);
    return;
  }
  out.CopyImageProperties(in);
  if (voxels == 0) return;
  if (narrow)
    RunMeanShift<T, std::uint32_t>(in, out, hs, hr, speedup, counts);
  else
    RunMeanShift<T, std::uint64_t>(in, out, hs, hr, speedup, counts);
}

#define ORMO_INST_MEAN_SHIFT_(T) \
  template void MeanShiftFiltering(const Image3d<T>&, Image3d<T>&, double, double, bool);
ORMO_UNSIGNED_GREY_TYPES(ORMO_INST_MEAN_SHIFT_)

}  // namespace ormo
