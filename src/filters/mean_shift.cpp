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

// Bits that hold the coordinates 0 .. size - 1.
int BitsFor(size_t size) {
  int bits = 0;
  while (bits < 64 && (size_t(1) << bits) < size) ++bits;
  return bits;
}

// The lattice is sparse along range: only the spatial cells have a slot, and each holds its
// voxels ordered by range cell, so the three range cells around a mode are one run found by
// binary search. Voxels are stored as their packed coordinates (x, y, z in bit fields, which
// orders them as the voxel index does); points are not stored but looked up from per-axis and
// per-grey-value tables of the same divisions, so every sum is formed from the same doubles in
// the same order as over a dense lattice of per-voxel points and lists.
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

    for (int k = 0; k + 1 < dim; ++k) {
      axis[k].resize(size[k]);
      for (size_t c = 0; c < size[k]; ++c) axis[k][c] = double(c) / hs;
    }
    if (dim == 3) axis[2].assign(1, 0.0);
    rangeOf.resize(size_t(max) - size_t(min) + 1);
    rangeCellOf.resize(rangeOf.size());
    for (size_t v = 0; v < rangeOf.size(); ++v) {
      rangeOf[v] = double(size_t(min) + v) / hr;
      rangeCellOf[v] = std::int32_t(ClampCell(rangeOf[v] - rangeOrigin, rangeCellCount));
    }
    shiftY = BitsFor(size.x);
    shiftZ = shiftY + BitsFor(size.y);

    // Counting sort by spatial cell, keeping the voxel order, then each cell by range cell
    // ascending and, within a range cell, from the highest voxel down.
    size_t cells = 1;
    for (int k = 0; k + 1 < dim; ++k) cells *= size_t(cellCounts[k]);
    cellStart.assign(cells + 1, 0);
    std::vector<size_t> cellOf[3];
    for (int k = 0; k + 1 < dim; ++k) {
      cellOf[k].resize(size[k]);
      for (size_t c = 0; c < size[k]; ++c) cellOf[k][c] = size_t(ClampCell(axis[k][c], cellCounts[k]));
    }
    if (dim == 3) cellOf[2].assign(1, 0);
    auto spatialCell = [&](size_t x, size_t y, size_t z) {
      return cellOf[0][x] + size_t(cellCounts[0]) * (cellOf[1][y] + size_t(cellCounts[1]) * cellOf[2][z]);
    };
    for (size_t z = 0; z < size.z; ++z)
      for (size_t y = 0; y < size.y; ++y)
        for (size_t x = 0; x < size.x; ++x) ++cellStart[spatialCell(x, y, z) + 1];
    for (size_t c = 0; c < cells; ++c) cellStart[c + 1] += cellStart[c];
    entries.resize(voxelCount);
    {
      std::vector<Entry> next(cellStart.begin(), cellStart.end() - 1);
      for (size_t z = 0; z < size.z; ++z)
        for (size_t y = 0; y < size.y; ++y)
          for (size_t x = 0; x < size.x; ++x)
            entries[next[spatialCell(x, y, z)]++] = Pack(x, y, z);
    }
    for (size_t c = 0; c < cells; ++c)
      std::sort(entries.begin() + ptrdiff_t(cellStart[c]), entries.begin() + ptrdiff_t(cellStart[c + 1]),
                [&](Entry a, Entry b) {
                  const std::int32_t ra = RangeCellOfEntry(a), rb = RangeCellOfEntry(b);
                  return ra < rb || (ra == rb && a > b);
                });

    // Axis 0 slowest, each running -1, 0, +1; the range axis, fastest, is the run of a cell.
    int cellCoord[3] = {-1, -1, -1};
    for (size_t j = 0; j < neighbourCellCount; ++j) {
      ptrdiff_t offset = 0;
      for (int k = dim - 2; k >= 0; --k) offset = offset * cellCounts[k] + cellCoord[k];
      neighbourCells[j] = offset;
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
  // One cell of margin on each side. The clamp only catches a mode that rounding pushed past
  // the outermost points, so that its neighbour cells stay in the lattice.
  static ptrdiff_t ClampCell(double v, ptrdiff_t n) {
    return std::clamp(ptrdiff_t(v) + 1, ptrdiff_t(1), n - 2);
  }

  Entry Pack(size_t x, size_t y, size_t z) const {
    return Entry(x | (y << shiftY) | (z << shiftZ));
  }
  size_t X(Entry e) const { return size_t(e) & ((size_t(1) << shiftY) - 1); }
  size_t Y(Entry e) const { return (size_t(e) >> shiftY) & ((size_t(1) << (shiftZ - shiftY)) - 1); }
  size_t Z(Entry e) const { return size_t(e) >> shiftZ; }
  size_t IndexOf(Entry e) const { return X(e) + size.x * (Y(e) + size.y * Z(e)); }
  size_t ValueSlot(size_t index) const { return size_t(voxels[index]) - size_t(minValue); }
  std::int32_t RangeCellOfEntry(Entry e) const { return rangeCellOf[ValueSlot(IndexOf(e))]; }

  size_t SpatialCellOfMode() const {
    ptrdiff_t index = 0;
    for (int k = dim - 2; k >= 0; --k) index = index * cellCounts[k] + ClampCell(mode[k], cellCounts[k]);
    return size_t(index);
  }

  void ComputeShift() {
    for (int a = 0; a < dim; ++a) shift[a] = 0;
    const size_t k = SpatialCellOfMode();
    const std::int32_t r = std::int32_t(ClampCell(mode[dim - 1] - rangeOrigin, rangeCellCount));
    const double y_last = mode[dim - 1];
    const double rangeFactor = y_last > 80.0 / rangeBandwidth ? 4.0 : 1.0;
    const double* const ax = axis[0].data();
    const double* const ay = axis[1].data();
    const double* const az = axis[2].data();
    size_t n = 0;
    for (size_t j = 0; j < neighbourCellCount; ++j) {
      const size_t cell = size_t(ptrdiff_t(k) + neighbourCells[j]);
      const Entry* const first = entries.data() + cellStart[cell];
      const Entry* const last = entries.data() + cellStart[cell + 1];
      const Entry* lo = std::partition_point(first, last, [&](Entry e) { return RangeCellOfEntry(e) < r - 1; });
      const Entry* hi = std::partition_point(lo, last, [&](Entry e) { return RangeCellOfEntry(e) <= r + 1; });
      for (const Entry* p = lo; p != hi; ++p) {
        const size_t x = X(*p), y = Y(*p), z = Z(*p);
        const double q0 = ax[x], q1 = ay[y], q2 = az[z];
        const double ql = rangeOf[ValueSlot(x + size.x * (y + size.y * z))];
        double spatial = (q0 - mode[0]) * (q0 - mode[0]) + (q1 - mode[1]) * (q1 - mode[1]);
        if (dim == 4) spatial += (q2 - mode[2]) * (q2 - mode[2]);
        const double d = ql - y_last;
        if (spatial < 1 && rangeFactor * d * d < 1) {
          shift[0] += q0;
          shift[1] += q1;
          if (dim == 4) shift[2] += q2;
          shift[dim - 1] += ql;
          ++n;
        }
      }
    }
    if (n > 0)
      for (int a = 0; a < dim; ++a) shift[a] = shift[a] / double(n) - mode[a];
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

  void StartAt(size_t i) {
    const size_t x = i % size.x, y = i / size.x % size.y, z = i / size.x / size.y;
    mode[0] = axis[0][x];
    mode[1] = axis[1][y];
    if (dim == 4) mode[2] = axis[2][z];
    mode[dim - 1] = rangeOf[ValueSlot(i)];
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
        const double r = rangeOf[ValueSlot(candidate)] - mode[dim - 1];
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
  int shiftY = 0, shiftZ = 0;
  std::vector<double> axis[3];       // c / hs for every coordinate c of each spatial axis
  std::vector<double> rangeOf;       // v / hr for every grey value v from the smallest on
  std::vector<std::int32_t> rangeCellOf;  // the range cell of each of those
  std::vector<Entry> cellStart;      // per spatial cell, its first entry; one more at the end
  std::vector<Entry> entries;        // packed voxel coordinates, grouped as described above
  ptrdiff_t neighbourCells[27] = {};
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
  return voxels * double(entryBytes + 1) + (cells + 1) * double(entryBytes) + values * 12 +
         double(size.x + size.y + size.z) * 16;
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
  // 32-bit entries where the packed coordinates and the voxel count fit them.
  const Vector3d<size_t>& s = in.GetSize();
  const bool narrow = BitsFor(s.x) + BitsFor(s.y) + BitsFor(s.z) <= 32 &&
                      voxels < (size_t(1) << 32);
  const double values = voxels == 0 ? 0 : double(max) - double(min) + 1;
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
