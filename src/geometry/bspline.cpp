#include "geometry/bspline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "base/cpu_features.h"
#include "base/scratch_memory.h"

namespace ormo {

std::string affineErrorMessage;
bool affineErrorFlag = false;

void reportAffineError(char const* message) {
  affineErrorMessage = message;
  affineErrorFlag = true;
}

namespace {

using Index = std::int64_t;

// Blocks come from malloc so that a failed allocation is a null pointer to report, not a throw.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class E>
using Block = std::unique_ptr<E[], FreeDeleter>;

template <class E>
Block<E> Allocate(Index n) {
  if (n < 1) n = 1;  // an empty volume still gets a valid block
  if (static_cast<std::uint64_t>(n) > std::numeric_limits<std::size_t>::max() / sizeof(E))
    return Block<E>();
  return Block<E>(static_cast<E*>(std::malloc(static_cast<std::size_t>(n) * sizeof(E))));
}

Index VoxelCount(Index sizeX, Index sizeY, Index sizeZ) {
  if (sizeX <= 0 || sizeY <= 0 || sizeZ <= 0) return 0;
  return sizeX * sizeY * sizeZ;
}

// ---- basis functions -----------------------------------------------------------------------
// beta^N(u) for u = |x - k| >= 0, piece by piece in Horner form. Piece J of degree N >= 2 holds
// for Boundary<N>(J - 1) <= u < Boundary<N>(J): the boundaries are the half-integers for even N
// and the integers for odd N, and beta^N is 0 from piece N / 2 + 1 on.
template <int N>
constexpr double Boundary(int j) {
  return N % 2 == 1 ? j + 1.0 : j + 0.5;
}
template <int N>
constexpr int kPieces = N / 2 + 1;

template <int N, int J>
inline double Piece(double u);

template <>
inline double Piece<2, 0>(double u) {
  return 0.75 - u * u;
}
template <>
inline double Piece<2, 1>(double u) {
  const double w = u - 1.5;
  return 0.5 * w * w;
}

template <>
inline double Piece<3, 0>(double u) {
  return u * u * (u * 0.5 - 1.0) + 2.0 / 3.0;
}
template <>
inline double Piece<3, 1>(double u) {
  const double w = 2.0 - u;
  return w * w * w * (1.0 / 6.0);
}

template <>
inline double Piece<4, 0>(double u) {
  const double u2 = u * u;
  return u2 * (u2 * 0.25 - 0.625) + 115.0 / 192.0;
}
template <>
inline double Piece<4, 1>(double u) {
  return u * (u * (u * (5.0 / 6.0 - u * (1.0 / 6.0)) - 1.25) + 5.0 / 24.0) + 55.0 / 96.0;
}
template <>
inline double Piece<4, 2>(double u) {
  const double w = u - 2.5;
  const double w2 = w * w;
  return w2 * w2 * (1.0 / 24.0);
}

template <>
inline double Piece<5, 0>(double u) {
  const double u2 = u * u;
  return u2 * (u2 * (0.25 - u * (1.0 / 12.0)) - 0.5) + 0.55;
}
template <>
inline double Piece<5, 1>(double u) {
  return u * (u * (u * (u * (u * (1.0 / 24.0) - 0.375) + 1.25) - 1.75) + 0.625) + 0.425;
}
template <>
inline double Piece<5, 2>(double u) {
  const double w = 3.0 - u;
  const double w2 = w * w;
  return w2 * w2 * w * (1.0 / 120.0);
}

template <>
inline double Piece<6, 0>(double u) {
  const double u2 = u * u;
  return u2 * (u2 * (7.0 / 48.0 - u2 * (1.0 / 36.0)) - 77.0 / 192.0) + 5887.0 / 11520.0;
}
template <>
inline double Piece<6, 1>(double u) {
  return u * (u * (u * (u * (u * (u * (1.0 / 48.0) - 7.0 / 48.0) + 21.0 / 64.0) - 35.0 / 288.0) -
                   91.0 / 256.0) -
              7.0 / 768.0) +
         7861.0 / 15360.0;
}
template <>
inline double Piece<6, 2>(double u) {
  return u * (u * (u * (u * (u * (7.0 / 60.0 - u * (1.0 / 120.0)) - 21.0 / 32.0) + 133.0 / 72.0) -
                   329.0 / 128.0) +
              1267.0 / 960.0) +
         1379.0 / 7680.0;
}
template <>
inline double Piece<6, 3>(double u) {
  const double w = 3.5 - u;
  const double w3 = w * w * w;
  return w3 * w3 * (1.0 / 720.0);
}

template <>
inline double Piece<7, 0>(double u) {
  const double u2 = u * u;
  return u2 * (u2 * (u2 * (u * (1.0 / 144.0) - 1.0 / 36.0) + 1.0 / 9.0) - 1.0 / 3.0) +
         151.0 / 315.0;
}
template <>
inline double Piece<7, 1>(double u) {
  return u * (u * (u * (u * (u * (u * (1.0 / 20.0 - u * (1.0 / 240.0)) - 7.0 / 30.0) + 0.5) -
                        7.0 / 18.0) -
                   0.1) -
              7.0 / 90.0) +
         103.0 / 210.0;
}
template <>
inline double Piece<7, 2>(double u) {
  return u * (u * (u * (u * (u * (u * (u * (1.0 / 720.0) - 1.0 / 36.0) + 7.0 / 30.0) -
                             19.0 / 18.0) +
                        49.0 / 18.0) -
                   23.0 / 6.0) +
              217.0 / 90.0) -
         139.0 / 630.0;
}
template <>
inline double Piece<7, 3>(double u) {
  const double w = 4.0 - u;
  const double w2 = w * w;
  return w2 * w2 * w2 * w * (1.0 / 5040.0);
}

// The piece containing u among pieces J to Last, for u known to lie at or beyond piece J's
// start and before piece Last's end (Last = kPieces<N>: the zero beyond the support). Every
// candidate is evaluated and one selected, so loops over positions vectorise without branches.
template <int N, int J, int Last>
inline double SelectPiece(double u) {
  if constexpr (J == Last) {
    if constexpr (J == kPieces<N>)
      return 0.0;
    else
      return Piece<N, J>(u);
  } else {
    const double here = Piece<N, J>(u);
    const double further = SelectPiece<N, J + 1, Last>(u);
    return u < Boundary<N>(J) ? here : further;
  }
}

template <int N>
inline double Beta(double u) {
  return SelectPiece<N, 0, kPieces<N>>(u);
}

template <>
inline double Beta<1>(double u) {
  return u > 1.0 ? 0.0 : 1.0 - u;
}

template <int N>
inline double Weight(Index k, double x) {
  return Beta<N>(std::fabs(x - static_cast<double>(k)));
}

inline Index Fold(Index k, Index n) {
  // Unsigned magnitude: no overflow even for the most negative k.
  const std::uint64_t a = k < 0 ? 0 - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
  if (n <= 1) return 0;
  const std::uint64_t un = static_cast<std::uint64_t>(n);
  if (a < un) return static_cast<Index>(a);
  const std::uint64_t period = 2 * un - 2;
  const std::uint64_t r = a % period;
  return static_cast<Index>(r < un ? r : period - r);
}

// ---- prefilter -----------------------------------------------------------------------------
struct Prefilter {
  double poles[3];
  int count;
  double lambda;
};

// Poles inside the unit circle of the sampled B-spline and the gain prod (1 - z)^2.
Prefilter PrefilterOf(int degree) {
  Prefilter f{{0, 0, 0}, 0, 1.0};
  switch (degree) {
    case 2:
      f.poles[0] = std::sqrt(8.0) - 3.0;
      f.count = 1;
      f.lambda = 24.0 - std::sqrt(512.0);
      break;
    case 3:
      f.poles[0] = std::sqrt(3.0) - 2.0;
      f.count = 1;
      f.lambda = 12.0 - std::sqrt(108.0);
      break;
    case 4:
      f.poles[0] = std::sqrt(664.0 - std::sqrt(438976.0)) + std::sqrt(304.0) - 19.0;
      f.poles[1] = std::sqrt(664.0 + std::sqrt(438976.0)) - std::sqrt(304.0) - 19.0;
      f.count = 2;
      f.lambda = (1.0 - f.poles[0]) * (1.0 - f.poles[1]);
      f.lambda *= f.lambda;
      break;
    case 5:
      f.poles[0] = (std::sqrt(270.0 - std::sqrt(70980.0)) + std::sqrt(105.0) - 13.0) / 2.0;
      f.poles[1] = (std::sqrt(270.0 + std::sqrt(70980.0)) - std::sqrt(105.0) - 13.0) / 2.0;
      f.count = 2;
      f.lambda = (1.0 - f.poles[0]) * (1.0 - f.poles[1]);
      f.lambda *= f.lambda;
      break;
    case 6:
      f.poles[0] = -0.48829458930304476;
      f.poles[1] = -0.08167927107623751;
      f.poles[2] = -0.0014141518083258177;
      f.count = 3;
      f.lambda = 2.598975999348578;
      break;
    case 7:
      f.poles[0] = -0.5352804307964382;
      f.poles[1] = -0.12255461519232669;
      f.poles[2] = -0.009148694809608277;
      f.count = 3;
      f.lambda = 3.0248282036441845;
      break;
    default:
      break;
  }
  return f;
}

// Terms of the causal initial sum: the powers of z up to the first below the single-precision
// epsilon.
Index Horizon(double z) {
  const double horizon = std::ceil(std::log10(1.1920928955078125e-7) / std::log10(std::fabs(z)));
  return horizon >= 0.0 && horizon < 1e6 ? static_cast<Index>(horizon) : 0;
}

// The causal and anti-causal passes of every pole over count interleaved lines of n samples,
// the gain already applied: sample m of line l is c[m * count + l]. Each line gets the same
// operations in the same order as alone; across lines the loops have no dependence and
// vectorise. scratch holds 2 * count doubles.
void FilterPoles(double* c, Index n, Index count, const double* poles, int poleCount,
                 double* scratch) {
  if (n <= 1) return;
  const Index period = 2 * n - 2;
  // The line extended mirror-symmetrically about 0 and n - 1.
  auto mirrored = [&](Index m) {
    const Index r = m % period;
    return c + (r < n ? r : period - r) * count;
  };
  double* e = scratch;
  double* last = scratch + count;
  for (int i = 0; i < poleCount; ++i) {
    const double z = poles[i];
    const Index h = Horizon(z);
    const double* src = mirrored(h);
    for (Index l = 0; l < count; ++l) e[l] = src[l];
    for (Index m = h - 1; m >= 0; --m) {
      src = mirrored(m);
      for (Index l = 0; l < count; ++l) e[l] = z * e[l] + src[l];
    }
    double* end = c + (n - 1) * count;
    for (Index l = 0; l < count; ++l) last[l] = end[l];
    for (Index l = 0; l < count; ++l) c[l] = e[l];
    for (Index m = 1; m < n; ++m) {
      double* row = c + m * count;
      const double* prev = row - count;
      for (Index l = 0; l < count; ++l) row[l] += z * prev[l];
    }
    const double denominator = 1.0 - z * z;
    for (Index l = 0; l < count; ++l) end[l] = (2.0 * end[l] - last[l]) / denominator;
    for (Index m = n - 2; m >= 0; --m) {
      double* row = c + m * count;
      const double* next = row + count;
      for (Index l = 0; l < count; ++l) row[l] += z * next[l];
    }
  }
}

// Lines filtered together: about this many doubles of line buffer.
constexpr Index kLineBlock = 32768;

// Lines filtered per group for lines of n samples, at most available.
Index GroupLength(Index n, Index available) {
  return std::max<Index>(1, std::min(available, kLineBlock / n));
}

// Filters count lines of n samples, line l's sample m at [l * lineStep + m * step] from source
// and to target (which may be source): read as double with the gain, filtered together in
// buffer, written back as float.
void FilterGroup(const float* source, float* target, Index n, Index step, Index count,
                 Index lineStep, const Prefilter& f, double* buffer) {
  for (Index m = 0; m < n; ++m) {
    const float* src = source + m * step;
    double* row = buffer + m * count;
    for (Index l = 0; l < count; ++l) row[l] = static_cast<double>(src[l * lineStep]) * f.lambda;
  }
  FilterPoles(buffer, n, count, f.poles, f.count, buffer + n * count);
  for (Index m = 0; m < n; ++m) {
    float* dst = target + m * step;
    const double* row = buffer + m * count;
    for (Index l = 0; l < count; ++l) dst[l * lineStep] = static_cast<float>(row[l]);
  }
}

// ---- resampling kernels --------------------------------------------------------------------
struct Geometry {
  Index size[3];
  double B[3][3];  // backward linear part
  double t[3];     // backward translation
  double origin[3];
  Index ahead;  // see RowsAhead
};

// The source offset between a voxel and the voxel two output rows further on, or 0 when that
// is too far to be worth reading ahead. A row's taps follow a slanted path through the source
// that the processor's prefetchers do not foresee, and the next rows read mostly what this one
// read plus lines one or two source rows on.
Index RowsAhead(const Geometry& g) {
  constexpr double kRows = 2.0, kFar = 1 << 20;
  double step[3];
  for (int r = 0; r < 3; ++r) {
    step[r] = std::nearbyint(kRows * g.B[r][1]);
    if (!(std::fabs(step[r]) < kFar)) return 0;
  }
  const double offset = step[0] + step[1] * static_cast<double>(g.size[0]) +
                        step[2] * static_cast<double>(g.size[0]) * static_cast<double>(g.size[1]);
  return std::fabs(offset) < 0x1p52 ? static_cast<Index>(offset) : 0;
}

// A hint only: the address is formed in integers, as it may lie outside the volume.
ORMO_KERNEL_INLINE void ReadAhead(const float* p, Index offset) {
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p) +
                           static_cast<std::uintptr_t>(offset) * sizeof(float);
  __builtin_prefetch(reinterpret_cast<const void*>(a));
}

// Calls row(b) for every output row in storage order, with b the part of the row's shifted
// source positions (source position plus 0.5) that does not depend on x: built slice by slice,
// then row by row.
template <class Row>
ORMO_KERNEL_INLINE void ForEachOutputRow(const Geometry& g, Row row) {
  double z = -g.origin[2];
  for (Index k = 0; k < g.size[2]; ++k, z += 1.0) {
    double a[3];
    for (int r = 0; r < 3; ++r) a[r] = g.B[r][2] * z + g.t[r] + g.origin[r];
    double y = -g.origin[1];
    for (Index j = 0; j < g.size[1]; ++j, y += 1.0) {
      double b[3];
      for (int r = 0; r < 3; ++r) b[r] = a[r] + g.B[r][1] * y;
      row(b);
    }
  }
}

// Where the kernels put the output, a row at a time in storage order: straight into a float
// volume, or into one row of scratch that store converts and puts in its place.
struct OutputRows {
  float* volume;  // null when the rows go through store
  float* row;
  Index sizeX;
  AffineRowStore store;
  void* context;
  float* Start(Index r) const { return volume ? volume + r * sizeX : row; }
  void Finish(Index r) const {
    if (!volume) store(context, r, row);
  }
};

// Calls visit(out, p) for every output voxel in storage order with its shifted source position.
template <class Visit>
void ForEachOutputVoxel(const Geometry& g, const OutputRows& rows, Visit visit) {
  Index r = 0;
  ForEachOutputRow(g, [&](const double* b) {
    float* out = rows.Start(r);
    double x = -g.origin[0];
    for (Index i = 0; i < g.size[0]; ++i, x += 1.0) {
      double p[3];
      for (int a = 0; a < 3; ++a) p[a] = b[a] + g.B[a][0] * x + 0.5;
      visit(out++, p);
    }
    rows.Finish(r++);
  });
}

// The rounded position floor(p) along each axis when it lies inside the volume. For an
// integer size, 0 <= floor(p) < size exactly when 0 <= p < size, and then truncation is floor;
// comparing first keeps NaN and huge positions away from the integer conversion.
inline bool Inside(const Geometry& g, const double* p, Index* n) {
  for (int r = 0; r < 3; ++r) {
    if (!(p[r] >= 0.0 && p[r] < static_cast<double>(g.size[r]))) return false;
    n[r] = static_cast<Index>(p[r]);
  }
  return true;
}

void ResampleNearest(const float* input, const OutputRows& output, const Geometry& g,
                     float background) {
  const Index sx = g.size[0], sxy = g.size[0] * g.size[1];
  ForEachOutputVoxel(g, output, [&](float* out, const double* p) {
    Index n[3];
    *out = Inside(g, p, n) ? input[n[0] + sx * n[1] + sxy * n[2]] : background;
  });
}

// Weights and folded, strided sample offsets of the N + 1 taps along one axis.
// rounded is floor(p); the source position s = p - 0.5 then has floor(s) = rounded - 1 or
// rounded.
template <int N>
inline void Taps(double p, Index rounded, Index size, Index stride, double* w, Index* off) {
  const double s = p - 0.5;
  Index first = rounded - N / 2;
  if (N % 2 == 1 && s < static_cast<double>(rounded)) --first;
  for (int m = 0; m <= N; ++m) w[m] = Weight<N>(first + m, s);
  if (first >= 0 && first + N < size) {
    for (int m = 0; m <= N; ++m) off[m] = (first + m) * stride;
  } else {
    for (int m = 0; m <= N; ++m) off[m] = Fold(first + m, size) * stride;
  }
}

// One voxel of degree 1 to 7 whose taps may need folding; samples are the input itself for
// degree 1, the coefficients otherwise.
template <int N, bool Flat>
inline float BorderVoxel(const float* samples, const Geometry& g, const double* p,
                         float background) {
  constexpr int kTaps = N + 1;
  constexpr int kTapsZ = Flat ? 1 : kTaps;
  const Index sx = g.size[0], sxy = g.size[0] * g.size[1];
  Index n[3];
  if (!Inside(g, p, n)) return background;
  double wx[kTaps], wy[kTaps], wz[kTaps];
  Index ox[kTaps], oy[kTaps], oz[kTaps];
  Taps<N>(p[0], n[0], g.size[0], 1, wx, ox);
  Taps<N>(p[1], n[1], g.size[1], sx, wy, oy);
  if (Flat) {
    wz[0] = 1.0;
    oz[0] = 0;
  } else {
    Taps<N>(p[2], n[2], g.size[2], sxy, wz, oz);
  }
  double value = 0.0;
  for (int c = 0; c < kTapsZ; ++c) {
    double plane = 0.0;
    for (int b = 0; b < kTaps; ++b) {
      const float* line = samples + oz[c] + oy[b];
      double row = 0.0;
      for (int a = 0; a < kTaps; ++a) row += wx[a] * line[ox[a]];
      plane += wy[b] * row;
    }
    value += wz[c] * plane;
  }
  return static_cast<float>(value);
}

// Output rows are handled in segments of at most this many voxels.
constexpr Index kSegment = 256;

// floor(p) for 0 <= p < 2^52, exactly (double)(Index)p, in arithmetic that vectorises on
// baseline x86-64 (which has no rounding instruction).
ORMO_KERNEL_INLINE double FloorOfNonNegative(double p) {
  constexpr double kShift = 4503599627370496.0;  // 2^52: adding it rounds to an integer
  const double r = (p + kShift) - kShift;
  return r > p ? r - 1.0 : r;
}

// The first tap along an axis, as in Taps, for a position p inside (0 <= p < size); the
// integer value held in a double.
template <int N>
ORMO_KERNEL_INLINE double FirstTap(double p) {
  const double rounded = FloorOfNonNegative(p);
  return rounded - static_cast<double>(N / 2) - (((N % 2 == 1) & (p - 0.5 < rounded)) ? 1.0 : 0.0);
}

// Whether the source lies inside and every tap lies in the volume unfolded (a single slice has
// no taps along z).
template <int N, bool Flat>
ORMO_KERNEL_INLINE bool IsInterior(const Geometry& g, double px, double py, double pz) {
  auto axis = [](double p, Index size, bool taps) {
    if (!(p >= 0.0 && p < static_cast<double>(size))) return false;
    if (!taps) return true;
    const double first = FirstTap<N>(p);
    return first >= 0.0 && first + N < static_cast<double>(size);
  };
  return axis(px, g.size[0], true) && axis(py, g.size[1], true) && axis(pz, g.size[2], !Flat);
}

// Voxels of an interior run handled together.
constexpr Index kChunk = 64;

// The pieces tap M can fall in. With r = floor(p) and s = p - 0.5 (rounded), s lies in
// [r - 0.5, r + 0.5], so the difference d = s - (first + M) lies in a closed interval of length 1
// with integer or half-integer ends, and its rounding too.
template <int N, int M>
struct TapPieces {
  static constexpr double lo = N % 2 == 1 ? N / 2 - M : N / 2 - M - 0.5;
  static constexpr double hi = lo + 1.0;
  static constexpr double absLo = lo < 0.0 ? -lo : lo, absHi = hi < 0.0 ? -hi : hi;
  // The range of u = |d|.
  static constexpr double uLo = lo <= 0.0 && hi >= 0.0 ? 0.0 : (absLo < absHi ? absLo : absHi);
  static constexpr double uHi = absLo > absHi ? absLo : absHi;
  static constexpr int PieceOf(double u) {
    int j = 0;
    while (j < kPieces<N> && !(Boundary<N>(j) > u)) ++j;
    return j;
  }
  static constexpr int first = PieceOf(uLo), last = PieceOf(uHi);
};

// w[M][v] = Weight<N>(first + M, s) for every tap M, evaluating only the pieces it can fall in.
template <int N, int M = 0>
ORMO_KERNEL_INLINE void TapWeights(double s, double first, double (*w)[kChunk], Index v) {
  if constexpr (M <= N) {
    const double u = std::fabs(s - (first + M));
    if constexpr (N == 1)
      w[M][v] = 1.0 - u;  // u <= 1: Beta<1> without its test
    else
      w[M][v] = SelectPiece<N, TapPieces<N, M>::first, TapPieces<N, M>::last>(u);
    TapWeights<N, M + 1>(s, first, w, v);
  }
}

// The first taps and the N + 1 tap weights of count interior positions p: w[m][v] =
// Weight<N>(first[v] + m, s), s = p[v] - 0.5, the tap's index exact in double. The first tap is
// FirstTap's in fewer operations: for odd N, s >= 0 inside, and as s lies in [floor(p) - 0.5,
// floor(p) + 0.5], floor(s) is floor(p) less one exactly when s < floor(p).
// Round: the processor has a rounding instruction, which gives the same floor.
template <int N, bool Round>
ORMO_KERNEL_INLINE void ChunkTaps(const double* p, Index count, double* first,
                                  double (*w)[kChunk]) {
  for (Index v = 0; v < count; ++v) {
    const double s = p[v] - 0.5;
    const double q = N % 2 == 1 ? s : p[v];
    const double f =
        (Round ? __builtin_floor(q) : FloorOfNonNegative(q)) - static_cast<double>(N / 2);
    first[v] = f;
    TapWeights<N>(s, f, w, v);
  }
}

// Voxels summed side by side, one per lane, each lane with the arithmetic of a scalar sum.
constexpr int kLanes = 4;
typedef double Doubles __attribute__((vector_size(kLanes * sizeof(double))));
typedef float Floats __attribute__((vector_size(kLanes * sizeof(float))));

// Through a reference: returning a vector by value differs in ABI between the two builds.
ORMO_KERNEL_INLINE void Load(Doubles& d, const double* p) {
  std::memcpy(&d, p, sizeof d);
}

// taps[a][l] = first[l][offset + a] for the N + 1 taps of a row. The taps of one lane are
// neighbours in memory: for two and four taps each lane is read in one piece and the pieces are
// transposed, instead of one load per tap and lane.
template <int N>
ORMO_KERNEL_INLINE void RowTaps(const float* const* first, Index offset, Floats* taps) {
  static_assert(kLanes == 4, "the transposes below take four lanes");
  if constexpr (N == 1) {
    // The two taps of a lane as one 64-bit piece.
    typedef long long Pieces __attribute__((vector_size(2 * sizeof(long long))));
    long long q[4];
    for (int l = 0; l < 4; ++l) std::memcpy(&q[l], first[l] + offset, sizeof q[l]);
    const Floats low = reinterpret_cast<Floats>(Pieces{q[0], q[1]});  // lanes 0 and 1
    const Floats high = reinterpret_cast<Floats>(Pieces{q[2], q[3]});
    taps[0] = __builtin_shufflevector(low, high, 0, 2, 4, 6);
    taps[1] = __builtin_shufflevector(low, high, 1, 3, 5, 7);
  } else if constexpr (N == 3) {
    Floats r[4];
    for (int l = 0; l < 4; ++l) std::memcpy(&r[l], first[l] + offset, sizeof(Floats));
    const Floats t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const Floats t1 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const Floats t2 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const Floats t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    taps[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    taps[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    taps[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    taps[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
  } else {
    for (int a = 0; a <= N; ++a)
      taps[a] = Floats{first[0][offset + a], first[1][offset + a], first[2][offset + a],
                       first[3][offset + a]};
  }
#if defined(__x86_64__)
  // Each transposed vector in a register of its own: otherwise GCC folds the shuffles into the
  // widening to double that follows and splits both into many single-element moves.
  for (int a = 0; a <= N; ++a) asm("" : "+x"(taps[a]));
#endif
}

// The nested sums of BorderVoxel for count interior voxels, voxel v's first tap at
// samples + base[v]: every sum starts at 0.0 and goes tap by tap, so the per-voxel arithmetic is
// that of BorderVoxel. Four voxels go side by side, one per vector lane; the rest one by one.
template <int N, bool Flat>
ORMO_KERNEL_INLINE void ChunkSums(const float* samples, Index sx, Index sxy, Index ahead,
                                  const Index* base, const double (*wx)[kChunk],
                                  const double (*wy)[kChunk], const double (*wz)[kChunk],
                                  Index count, float* out) {
  constexpr int kTaps = N + 1;
  constexpr int kTapsZ = Flat ? 1 : kTaps;
  Index v = 0;
  for (; v + kLanes <= count; v += kLanes) {
    const float* first[kLanes];
    for (int l = 0; l < kLanes; ++l) first[l] = samples + base[v + l];
    // The last tap row of every tap plane, two output rows on.
    if (ahead != 0)
      for (int l = 0; l < kLanes; ++l)
        for (int c = 0; c < kTapsZ; ++c) ReadAhead(first[l], ahead + sx * N + sxy * c);
    Doubles value = {};
    for (int c = 0; c < kTapsZ; ++c) {
      Doubles plane = {};
      for (int b = 0; b < kTaps; ++b) {
        Floats taps[kTaps];
        RowTaps<N>(first, sxy * c + sx * b, taps);
        Doubles row = {};
        for (int a = 0; a < kTaps; ++a) {
          Doubles w;
          Load(w, wx[a] + v);
          // Element by element: GCC splits a vector conversion to four doubles into halves.
          const Doubles sample = {taps[a][0], taps[a][1], taps[a][2], taps[a][3]};
          row += w * sample;
        }
        Doubles w;
        Load(w, wy[b] + v);
        plane += w * row;
      }
      if (Flat) {
        value += plane;
      } else {
        Doubles w;
        Load(w, wz[c] + v);
        value += w * plane;
      }
    }
    const Floats result = __builtin_convertvector(value, Floats);
    std::memcpy(out + v, &result, sizeof result);
  }
  for (; v < count; ++v) {
    const float* first = samples + base[v];
    double value = 0.0;
    for (int c = 0; c < kTapsZ; ++c) {
      double plane = 0.0;
      for (int b = 0; b < kTaps; ++b) {
        const float* line = first + sxy * c + sx * b;
        double row = 0.0;
        for (int a = 0; a < kTaps; ++a) row += wx[a][v] * line[a];
        plane += wy[b][v] * row;
      }
      value += (Flat ? 1.0 : wz[c][v]) * plane;
    }
    out[v] = static_cast<float>(value);
  }
}

// Voxels whose taps all lie inside: the same weights and sums as BorderVoxel, without folding
// or tests.
template <int N, bool Flat, bool Round>
ORMO_KERNEL_INLINE void InteriorRun(const float* samples, const Geometry& g, const double* px,
                                    const double* py, const double* pz, Index count, float* out) {
  const Index sx = g.size[0], sxy = g.size[0] * g.size[1];
  double wx[N + 1][kChunk], wy[N + 1][kChunk], wz[N + 1][kChunk];
  double fx[kChunk], fy[kChunk], fz[kChunk];
  Index base[kChunk];
  const double dsx = static_cast<double>(sx), dsxy = static_cast<double>(sxy);
  const bool narrow = sxy * g.size[2] <= std::numeric_limits<std::int32_t>::max();
  for (Index v0 = 0; v0 < count; v0 += kChunk) {
    const Index length = std::min(kChunk, count - v0);
    ChunkTaps<N, Round>(px + v0, length, fx, wx);
    ChunkTaps<N, Round>(py + v0, length, fy, wy);
    if (!Flat) ChunkTaps<N, Round>(pz + v0, length, fz, wz);
    // The offset is exact in double; through 32 bits where it fits, as that conversion vectorises.
    if (narrow) {
      for (Index v = 0; v < length; ++v)
        base[v] = static_cast<std::int32_t>(fx[v] + dsx * fy[v] + (Flat ? 0.0 : dsxy * fz[v]));
    } else {
      for (Index v = 0; v < length; ++v)
        base[v] = static_cast<Index>(fx[v] + dsx * fy[v] + (Flat ? 0.0 : dsxy * fz[v]));
    }
    ChunkSums<N, Flat>(samples, sx, sxy, g.ahead, base, wx, wy, wz, length, out + v0);
  }
}

// Voxels from to to of a segment whose taps may need folding.
template <int N, bool Flat>
__attribute__((noinline)) void BorderVoxels(const float* samples, const Geometry& g,
                                            const double* px, const double* py, const double* pz,
                                            Index from, Index to, float background, float* out) {
  for (Index v = from; v < to; ++v) {
    const double p[3] = {px[v], py[v], pz[v]};
    out[v] = BorderVoxel<N, Flat>(samples, g, p, background);
  }
}

// Degrees 1 to 7, row by row in segments. Along a row each coordinate of the source position is
// monotone in x (every step of its computation is a rounded monotone function), and the
// positions whose taps all lie inside form an interval along each axis; so the interior voxels
// of a segment are one run between its first and its last interior voxel, and only the voxels
// before and after it take the folding path. xs holds x - origin.x of every column, as built by
// repeated steps of 1.0 along the row; without it they are built row by row.
template <int N, bool Flat, bool Round>
ORMO_KERNEL_INLINE void ResampleRows(const float* samples, const OutputRows& rows,
                                     const Geometry& g, const double* xs, float background) {
  double px[kSegment], py[kSegment], pz[kSegment], built[kSegment];
  Index r = 0;
  ForEachOutputRow(g, [&](const double* b) ORMO_KERNEL_LAMBDA {
    float* output = rows.Start(r);
    double step = -g.origin[0];
    for (Index i0 = 0; i0 < g.size[0]; i0 += kSegment) {
      const Index length = std::min(kSegment, g.size[0] - i0);
      const double* x = xs ? xs + i0 : built;
      if (!xs)
        for (Index i = 0; i < length; ++i, step += 1.0) built[i] = step;
      for (Index i = 0; i < length; ++i) {
        px[i] = b[0] + g.B[0][0] * x[i] + 0.5;
        py[i] = b[1] + g.B[1][0] * x[i] + 0.5;
        pz[i] = b[2] + g.B[2][0] * x[i] + 0.5;
      }
      Index first = 0;
      while (first < length && !IsInterior<N, Flat>(g, px[first], py[first], pz[first])) ++first;
      Index end = length;
      while (end > first && !IsInterior<N, Flat>(g, px[end - 1], py[end - 1], pz[end - 1]))
        --end;
      if (first > 0) BorderVoxels<N, Flat>(samples, g, px, py, pz, 0, first, background, output);
      InteriorRun<N, Flat, Round>(samples, g, px + first, py + first, pz + first, end - first,
                                  output + first);
      if (end < length)
        BorderVoxels<N, Flat>(samples, g, px, py, pz, end, length, background, output);
      output += length;
    }
    rows.Finish(r++);
  });
}

template <int N, bool Flat>
void ResampleBaseline(const float* samples, const OutputRows& output, const Geometry& g,
                      const double* xs, float background) {
  ResampleRows<N, Flat, false>(samples, output, g, xs, background);
}

#if defined(__x86_64__)
#define ORMO_KERNEL_AVX2 1
// The same operations in the same order on wider vectors: no fused multiply-add (contraction is
// off for this file), so both copies give the same bits.
template <int N, bool Flat>
__attribute__((target("avx2"))) void ResampleAvx2(const float* samples, const OutputRows& output,
                                                  const Geometry& g, const double* xs,
                                                  float background) {
  ResampleRows<N, Flat, true>(samples, output, g, xs, background);
}
#endif

// The columns' x - origin.x are the same on every row, so they are built once: a running sum
// held in one register is a chain as long as the row.
template <int N, bool Flat>
void ResampleSpline(const float* samples, const OutputRows& output, const Geometry& g,
                    float background) {
  Block<double> xs = Allocate<double>(g.size[0]);
  double x = -g.origin[0];
  if (xs)
    for (Index i = 0; i < g.size[0]; ++i, x += 1.0) xs[i] = x;
#ifdef ORMO_KERNEL_AVX2
  if (UseAvx2Kernels())
    return ResampleAvx2<N, Flat>(samples, output, g, xs.get(), background);
#endif
  ResampleBaseline<N, Flat>(samples, output, g, xs.get(), background);
}

template <int N>
void ResampleSpline(const float* samples, const OutputRows& output, const Geometry& g,
                    float background) {
  if (g.size[2] == 1)
    ResampleSpline<N, true>(samples, output, g, background);
  else
    ResampleSpline<N, false>(samples, output, g, background);
}

}  // namespace

// ---- exported routines ---------------------------------------------------------------------

double bsplineWeight1(std::int64_t k, double x) { return Weight<1>(k, x); }
double bsplineWeight2(std::int64_t k, double x) { return Weight<2>(k, x); }
double bsplineWeight3(std::int64_t k, double x) { return Weight<3>(k, x); }
double bsplineWeight4(std::int64_t k, double x) { return Weight<4>(k, x); }
double bsplineWeight5(std::int64_t k, double x) { return Weight<5>(k, x); }
double bsplineWeight6(std::int64_t k, double x) { return Weight<6>(k, x); }
double bsplineWeight7(std::int64_t k, double x) { return Weight<7>(k, x); }

std::int64_t foldIndex(std::int64_t k, std::int64_t n) { return Fold(k, n); }

void filterLine(double const* input, double* output, std::int64_t n, double lambda,
                double const* poles, int poleCount) {
  for (Index k = 0; k < n; ++k) output[k] = input[k] * lambda;
  double scratch[2];
  FilterPoles(output, n, 1, poles, poleCount, scratch);
}

void readLineX(float const* volume, std::int64_t x, std::int64_t y, std::int64_t z,
               std::int64_t sizeX, std::int64_t sizeY, double* line, std::int64_t length) {
  const float* v = volume + x + sizeX * (y + sizeY * z);
  for (Index m = 0; m < length; ++m) line[m] = v[m];
}
void readLineY(float const* volume, std::int64_t x, std::int64_t y, std::int64_t z,
               std::int64_t sizeX, std::int64_t sizeY, double* line, std::int64_t length) {
  const float* v = volume + x + sizeX * (y + sizeY * z);
  for (Index m = 0; m < length; ++m) line[m] = v[m * sizeX];
}
void readLineZ(float const* volume, std::int64_t x, std::int64_t y, std::int64_t z,
               std::int64_t sizeX, std::int64_t sizeY, double* line, std::int64_t length) {
  const float* v = volume + x + sizeX * (y + sizeY * z);
  const Index step = sizeX * sizeY;
  for (Index m = 0; m < length; ++m) line[m] = v[m * step];
}
void writeLineX(float* volume, std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t sizeX,
                std::int64_t sizeY, double const* line, std::int64_t length) {
  float* v = volume + x + sizeX * (y + sizeY * z);
  for (Index m = 0; m < length; ++m) v[m] = static_cast<float>(line[m]);
}
void writeLineY(float* volume, std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t sizeX,
                std::int64_t sizeY, double const* line, std::int64_t length) {
  float* v = volume + x + sizeX * (y + sizeY * z);
  for (Index m = 0; m < length; ++m) v[m * sizeX] = static_cast<float>(line[m]);
}
void writeLineZ(float* volume, std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t sizeX,
                std::int64_t sizeY, double const* line, std::int64_t length) {
  float* v = volume + x + sizeX * (y + sizeY * z);
  const Index step = sizeX * sizeY;
  for (Index m = 0; m < length; ++m) v[m * step] = static_cast<float>(line[m]);
}
void readRowX(float const* volume, std::int64_t x, std::int64_t y, std::int64_t z,
              std::int64_t sizeX, std::int64_t sizeY, float* row, std::int64_t length) {
  if (length > 0)
    std::memcpy(row, volume + x + sizeX * (y + sizeY * z),
                static_cast<std::size_t>(length) * sizeof(float));
}
void writeRowX(float* volume, std::int64_t x, std::int64_t y, std::int64_t z, std::int64_t sizeX,
               std::int64_t sizeY, float const* row, std::int64_t length) {
  if (length > 0)
    std::memcpy(volume + x + sizeX * (y + sizeY * z), row,
                static_cast<std::size_t>(length) * sizeof(float));
}

int directBsplineMirror(float const* input, float* coefficients, std::int64_t sizeX,
                        std::int64_t sizeY, std::int64_t sizeZ, int degree) {
  Block<float> row = Allocate<float>(sizeX);
  if (!row) {
    reportAffineError("ERROR - Not enough memory in directBsplineMirror");
    return 1;
  }
  auto copy = [&] {
    for (Index z = 0; z < sizeZ; ++z)
      for (Index y = 0; y < sizeY; ++y) {
        readRowX(input, 0, y, z, sizeX, sizeY, row.get(), sizeX);
        writeRowX(coefficients, 0, y, z, sizeX, sizeY, row.get(), sizeX);
      }
  };
  // The pass along x reads the input and writes every coefficient, so it replaces the copy.
  const bool filterX = degree >= 2 && degree <= 7 && sizeX > 1;
  if (!filterX) copy();
  if (degree < 0 || degree > 7) {
    reportAffineError("ERROR - Unknown degree");
    return 1;
  }
  if (degree < 2) return 0;
  const Prefilter f = PrefilterOf(degree);

  // Lines along x are rows: a group is consecutive rows. Along y and z a group is a run of
  // neighbouring x, so each sample of the group is read from one stretch of memory.
  const Index rows = sizeY * sizeZ;
  if (filterX) {
    // Few rows at a time: the rows are read and written across, one sample each per line.
    const Index group = std::min<Index>(GroupLength(sizeX, rows), 16);
    Block<double> buffer = Allocate<double>((sizeX + 2) * group);
    if (!buffer) {
      copy();
      reportAffineError("ERROR - Unable to allocate x data");
      return 1;
    }
    for (Index r = 0; r < rows; r += group)
      FilterGroup(input + r * sizeX, coefficients + r * sizeX, sizeX, 1,
                  std::min(group, rows - r), sizeX, f, buffer.get());
  }
  row.reset();
  if (sizeY > 1) {
    const Index group = GroupLength(sizeY, sizeX);
    Block<double> buffer = Allocate<double>((sizeY + 2) * group);
    if (!buffer) {
      reportAffineError("ERROR - Unable to allocate y data");
      return 1;
    }
    for (Index z = 0; z < sizeZ; ++z)
      for (Index x = 0; x < sizeX; x += group)
        FilterGroup(coefficients + x + sizeX * sizeY * z, coefficients + x + sizeX * sizeY * z,
                    sizeY, sizeX, std::min(group, sizeX - x), 1, f, buffer.get());
  }
  if (sizeZ > 1) {
    const Index group = GroupLength(sizeZ, sizeX);
    Block<double> buffer = Allocate<double>((sizeZ + 2) * group);
    if (!buffer) {
      reportAffineError("ERROR - Unable to allocate z data");
      return 1;
    }
    for (Index y = 0; y < sizeY; ++y)
      for (Index x = 0; x < sizeX; x += group)
        FilterGroup(coefficients + x + sizeX * y, coefficients + x + sizeX * y, sizeZ,
                    sizeX * sizeY, std::min(group, sizeX - x), 1, f, buffer.get());
  }
  return 0;
}

int gaussInversion(double* a, double* b) {
  int ipiv[3] = {0, 0, 0}, indxr[3] = {0, 0, 0}, indxc[3] = {0, 0, 0};
  auto A = [a](int r, int c) -> double& { return a[3 * r + c]; };
  auto Bm = [b](int r, int c) -> double& { return b[3 * r + c]; };
  for (int step = 0; step < 3; ++step) {
    double big = 0.0;
    int irow = -1, icol = -1;
    for (int i = 0; i < 3; ++i) {
      if (ipiv[i] == 1) continue;
      for (int c = 0; c < 3; ++c) {
        if (ipiv[c] == 0) {
          if (std::fabs(A(i, c)) >= big) {
            big = std::fabs(A(i, c));
            irow = i;
            icol = c;
          }
        } else if (ipiv[c] > 1) {
          reportAffineError("ERROR - Singular matrix in Gauss inversion");
          return 1;
        }
      }
    }
    // No candidate at all: every remaining entry is NaN.
    if (irow < 0) {
      reportAffineError("ERROR - Singular matrix in Gauss inversion");
      return 1;
    }
    ++ipiv[icol];
    if (irow != icol) {
      for (int c = 0; c < 3; ++c) {
        std::swap(A(irow, c), A(icol, c));
        std::swap(Bm(irow, c), Bm(icol, c));
      }
    }
    indxr[step] = irow;
    indxc[step] = icol;
    const double pivot = A(icol, icol);
    if (pivot * pivot == 0.0) {
      reportAffineError("ERROR - Singular matrix in Gauss inversion");
      return 1;
    }
    const double q = 1.0 / pivot;
    A(icol, icol) = 1.0;
    for (int c = 0; c < 3; ++c) {
      A(icol, c) *= q;
      Bm(icol, c) *= q;
    }
    for (int r = 0; r < 3; ++r) {
      if (r == icol) continue;
      const double d = A(r, icol);
      A(r, icol) = 0.0;
      for (int c = 0; c < 3; ++c) {
        A(r, c) -= A(icol, c) * d;
        Bm(r, c) -= Bm(icol, c) * d;
      }
    }
  }
  for (int l = 2; l >= 0; --l) {
    if (indxr[l] != indxc[l])
      for (int r = 0; r < 3; ++r) std::swap(A(r, indxr[l]), A(r, indxc[l]));
  }
  return 0;
}

int backwardTransformation(double const* trsf, double* invTrsf) {
  double dirSkew[9];
  for (int i = 0; i < 9; ++i) dirSkew[i] = trsf[3 + i];
  double* inverse = invTrsf + 3;
  for (int i = 0; i < 9; ++i) inverse[i] = (i % 4 == 0) ? 1.0 : 0.0;
  if (gaussInversion(dirSkew, inverse)) {
    reportAffineError("ERROR - Non reversible transformation");
    return 1;
  }
  for (int r = 0; r < 3; ++r) {
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) sum += inverse[3 * r + c] * trsf[c];
    invTrsf[r] = -sum;
  }
  return 0;
}

namespace {

// The transformation behind both exported forms. The coefficients go to inPlace (which is then
// input) or to a block of their own.
int Transform(double const (*matrix)[4], double originX, double originY, double originZ,
              float const* input, float* inPlace, Index sizeX, Index sizeY, Index sizeZ, int degree,
              float background, OutputRows& rows) {
  if (!(matrix[3][0] == 0.0 && matrix[3][1] == 0.0 && matrix[3][2] == 0.0 && matrix[3][3] == 1.0)) {
    reportAffineError("ERROR - Non-homogeneous transformation");
    return 1;
  }
  double trsf[12], invTrsf[12];
  for (int r = 0; r < 3; ++r) {
    trsf[r] = matrix[r][3];
    for (int c = 0; c < 3; ++c) trsf[3 + 3 * r + c] = matrix[r][c];
  }
  if (backwardTransformation(trsf, invTrsf)) {
    reportAffineError("ERROR - Unable to compute the backward transformation");
    return 1;
  }
  if (degree < 0 || degree > 7) {
    reportAffineError("ERROR - Unknown interpolation specification");
    return 1;
  }
  Block<float> row;
  if (!rows.volume) {
    row = Allocate<float>(sizeX);
    if (!row) {
      reportAffineError("ERROR - Not enough memory for an output row");
      return 1;
    }
    rows.row = row.get();
  }
  ScratchArray<float> block;
  const float* samples = input;
  if (degree >= 2) {
    float* coefficients = inPlace;
    if (!coefficients) {
      block = TryScratchArray<float>(static_cast<std::size_t>(VoxelCount(sizeX, sizeY, sizeZ)));
      if (!block) {
        reportAffineError("ERROR - Not enough memory for B-spline coefficients");
        return 1;
      }
      coefficients = block.get();
    }
    if (directBsplineMirror(input, coefficients, sizeX, sizeY, sizeZ, degree)) {
      reportAffineError("ERROR - Unable to compute B-spline coefficients");
      return 1;
    }
    samples = coefficients;
  }

  Geometry g;
  g.size[0] = sizeX;
  g.size[1] = sizeY;
  g.size[2] = sizeZ;
  g.origin[0] = originX;
  g.origin[1] = originY;
  g.origin[2] = originZ;
  for (int r = 0; r < 3; ++r) {
    g.t[r] = invTrsf[r];
    for (int c = 0; c < 3; ++c) g.B[r][c] = invTrsf[3 + 3 * r + c];
  }
  g.ahead = RowsAhead(g);
  using Kernel = void (*)(const float*, const OutputRows&, const Geometry&, float);
  static constexpr Kernel kKernels[8] = {
      ResampleNearest,   ResampleSpline<1>, ResampleSpline<2>, ResampleSpline<3>,
      ResampleSpline<4>, ResampleSpline<5>, ResampleSpline<6>, ResampleSpline<7>};
  kKernels[degree](samples, rows, g, background);
  return 0;
}

}  // namespace

int AffineTransformVolume(double const (*matrix)[4], double originX, double originY, double originZ,
                          float const* input, float* output, std::int64_t sizeX, std::int64_t sizeY,
                          std::int64_t sizeZ, int degree, float background) {
  OutputRows rows{output, nullptr, sizeX, nullptr, nullptr};
  return Transform(matrix, originX, originY, originZ, input, nullptr, sizeX, sizeY, sizeZ, degree,
                   background, rows);
}

int AffineTransformRows(double const (*matrix)[4], double originX, double originY, double originZ,
                        float* samples, std::int64_t sizeX, std::int64_t sizeY, std::int64_t sizeZ,
                        int degree, float background, AffineRowStore store, void* context) {
  OutputRows rows{nullptr, nullptr, sizeX, store, context};
  return Transform(matrix, originX, originY, originZ, samples, samples, sizeX, sizeY, sizeZ, degree,
                   background, rows);
}

}  // namespace ormo
