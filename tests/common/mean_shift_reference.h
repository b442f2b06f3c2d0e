#pragma once
// The mean-shift filter as it stood before its lattice was made sparse: double points per voxel,
// a linked list per cell and a dense head per lattice cell. Slow and memory-hungry, kept as the
// reference that the filter must match value for value (tests and bench_mean_shift).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "image3d.h"

namespace ormo_reference {

using namespace ormo;

// The number of lattice cells along each axis of the joint space, in double so that tiny
// bandwidths cannot overflow: int(size / hs + 3) along space, int(max / hr - min / hr + 3)
// along range.
inline std::vector<double> ReferenceCellCounts(const Vector3d<size_t>& size, int dim, double hs, double hr,
                                 double min, double max) {
  std::vector<double> n;
  for (int k = 0; k + 1 < dim; ++k) n.push_back(std::floor(double(size[k]) / hs + 3));
  n.push_back(std::floor(max / hr - min / hr + 3));
  return n;
}

template <class T>
class ReferenceMeanShiftWorker {
 public:
  ReferenceMeanShiftWorker(const Image3d<T>& in, double hs, double hr, const std::vector<double>& counts)
      : spatialBandwidth(hs),
        rangeBandwidth(hr),
        dim(in.GetSizeZ() == 1 ? 3 : 4),
        voxelCount(in.GetImageSize()),
        mode(dim),
        shift(dim),
        size(in.GetSize()),
        points(voxelCount * dim),
        nextInCell(voxelCount),
        cellCounts(counts.begin(), counts.end()),
        neighbourCellCount(dim == 3 ? 27 : 81) {
    for (size_t i = 0; i < voxelCount; ++i) {
      double* p = &points[i * dim];
      p[0] = double(in.GetX(i)) / hs;
      p[1] = double(in.GetY(i)) / hs;
      if (dim == 4) p[2] = double(in.GetZ(i)) / hs;
      p[dim - 1] = double(in.GetVoxel(i)) / hr;
    }
    T min = 0, max = 0;
    in.GetRange(min, max);
    rangeOrigin = double(min) / hr;

    size_t cells = 1;
    for (size_t n : cellCounts) cells *= n;
    cellHead.assign(cells, -1);
    for (size_t i = 0; i < voxelCount; ++i) {
      const ptrdiff_t k = CellOf(&points[i * dim]);
      nextInCell[i] = cellHead[k];
      cellHead[k] = ptrdiff_t(i);
    }

    // Axis 0 slowest, the range axis fastest, each running -1, 0, +1.
    neighbourCells.resize(neighbourCellCount);
    std::vector<int> cellCoord(dim, -1);
    for (size_t j = 0; j < neighbourCellCount; ++j) {
      ptrdiff_t offset = 0;
      for (int k = dim - 1; k >= 0; --k) offset = offset * ptrdiff_t(cellCounts[k]) + cellCoord[k];
      neighbourCells[j] = offset;
      for (int k = dim - 1; k >= 0 && ++cellCoord[k] > 1; --k) cellCoord[k] = -1;
    }
  }

  void Run(Image3d<T>& out, bool speedup) {
    if (speedup)
      RunWithSpeedup(out);
    else
      RunPlain(out);
  }

 private:
  // The cell of a point, one cell of margin on each side. The clamp only catches a mode that
  // rounding pushed past the outermost points, so that its neighbour cells stay in the lattice.
  ptrdiff_t CellOf(const double* p) const {
    ptrdiff_t index = 0;
    for (int k = dim - 1; k >= 0; --k) {
      const double v = k == dim - 1 ? p[k] - rangeOrigin : p[k];
      const ptrdiff_t n = ptrdiff_t(cellCounts[k]);
      const ptrdiff_t c = std::clamp(ptrdiff_t(v) + 1, ptrdiff_t(1), n - 2);
      index = index * n + c;
    }
    return index;
  }

  void ComputeShift() {
    std::fill(shift.begin(), shift.end(), 0.0);
    const ptrdiff_t k = CellOf(mode.data());
    const double y_last = mode[dim - 1];
    const double rangeFactor = y_last > 80.0 / rangeBandwidth ? 4.0 : 1.0;
    size_t n = 0;
    for (ptrdiff_t o : neighbourCells) {
      for (ptrdiff_t d = cellHead[k + o]; d != -1; d = nextInCell[d]) {
        const double* q = &points[size_t(d) * dim];
        double spatial = 0;
        for (int a = 0; a + 1 < dim; ++a) spatial += (q[a] - mode[a]) * (q[a] - mode[a]);
        const double r = q[dim - 1] - y_last;
        if (spatial < 1 && rangeFactor * r * r < 1) {
          for (int a = 0; a < dim; ++a) shift[a] += q[a];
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

  void StartAt(size_t i) { std::copy(&points[i * dim], &points[i * dim] + dim, mode.begin()); }

  void RunPlain(Image3d<T>& out) {
    for (size_t i = 0; i < voxelCount; ++i) {
      StartAt(i);
      std::fill(shift.begin(), shift.end(), 0.0);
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
        const double r = points[candidate * dim + dim - 1] - mode[dim - 1];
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
  std::vector<double> mode, shift;
  const Vector3d<size_t> size;
  const int maxIterations = 100;
  const double epsilon = 0.01;
  std::vector<double> points;
  std::vector<ptrdiff_t> cellHead, nextInCell;
  std::vector<size_t> cellCounts;
  std::vector<ptrdiff_t> neighbourCells;
  const size_t neighbourCellCount;
  double rangeOrigin = 0;
};


// The whole filter; the bandwidths must be positive and the lattice small enough.
template <class T>
void ReferenceMeanShiftFiltering(const Image3d<T>& in, Image3d<T>& out, double hs, double hr,
                                 bool speedup) {
  T min = 0, max = 0;
  in.GetRange(min, max);
  const std::vector<double> counts = ReferenceCellCounts(in.GetSize(), in.GetSizeZ() == 1 ? 3 : 4,
                                                         hs, hr, min, max);
  out.CopyImageProperties(in);
  if (in.GetImageSize() == 0) return;
  ReferenceMeanShiftWorker<T> worker(in, hs, hr, counts);
  worker.Run(out, speedup);
}

}  // namespace ormo_reference
