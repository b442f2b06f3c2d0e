#include "geometry/bspline.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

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
// beta^N(u) for u = |x - k| >= 0, piece by piece in Horner form. The piece boundaries are the
// half-integers for even N and the integers for odd N.
template <int N>
inline double Beta(double u);

template <>
inline double Beta<1>(double u) {
  return u > 1.0 ? 0.0 : 1.0 - u;
}

template <>
inline double Beta<2>(double u) {
  if (u < 0.5) return 0.75 - u * u;
  if (u < 1.5) {
    const double w = u - 1.5;
    return 0.5 * w * w;
  }
  return 0.0;
}

template <>
inline double Beta<3>(double u) {
  if (u < 1.0) return u * u * (u * 0.5 - 1.0) + 2.0 / 3.0;
  if (u < 2.0) {
    const double w = 2.0 - u;
    return w * w * w * (1.0 / 6.0);
  }
  return 0.0;
}

template <>
inline double Beta<4>(double u) {
  if (u < 0.5) {
    const double u2 = u * u;
    return u2 * (u2 * 0.25 - 0.625) + 115.0 / 192.0;
  }
  if (u < 1.5)
    return u * (u * (u * (5.0 / 6.0 - u * (1.0 / 6.0)) - 1.25) + 5.0 / 24.0) + 55.0 / 96.0;
  if (u < 2.5) {
    const double w = u - 2.5;
    const double w2 = w * w;
    return w2 * w2 * (1.0 / 24.0);
  }
  return 0.0;
}

template <>
inline double Beta<5>(double u) {
  if (u < 1.0) {
    const double u2 = u * u;
    return u2 * (u2 * (0.25 - u * (1.0 / 12.0)) - 0.5) + 0.55;
  }
  if (u < 2.0)
    return u * (u * (u * (u * (u * (1.0 / 24.0) - 0.375) + 1.25) - 1.75) + 0.625) + 0.425;
  if (u < 3.0) {
    const double w = 3.0 - u;
    const double w2 = w * w;
    return w2 * w2 * w * (1.0 / 120.0);
  }
  return 0.0;
}

template <>
inline double Beta<6>(double u) {
  if (u < 0.5) {
    const double u2 = u * u;
    return u2 * (u2 * (7.0 / 48.0 - u2 * (1.0 / 36.0)) - 77.0 / 192.0) + 5887.0 / 11520.0;
  }
  if (u < 1.5)
    return u * (u * (u * (u * (u * (u * (1.0 / 48.0) - 7.0 / 48.0) + 21.0 / 64.0) - 35.0 / 288.0) -
                     91.0 / 256.0) -
                7.0 / 768.0) +
           7861.0 / 15360.0;
  if (u < 2.5)
    return u * (u * (u * (u * (u * (7.0 / 60.0 - u * (1.0 / 120.0)) - 21.0 / 32.0) + 133.0 / 72.0) -
                     329.0 / 128.0) +
                1267.0 / 960.0) +
           1379.0 / 7680.0;
  if (u < 3.5) {
    const double w = 3.5 - u;
    const double w3 = w * w * w;
    return w3 * w3 * (1.0 / 720.0);
  }
  return 0.0;
}

template <>
inline double Beta<7>(double u) {
  if (u < 1.0) {
    const double u2 = u * u;
    return u2 * (u2 * (u2 * (u * (1.0 / 144.0) - 1.0 / 36.0) + 1.0 / 9.0) - 1.0 / 3.0) +
           151.0 / 315.0;
  }
  if (u < 2.0)
    return u * (u * (u * (u * (u * (u * (1.0 / 20.0 - u * (1.0 / 240.0)) - 7.0 / 30.0) + 0.5) -
                          7.0 / 18.0) -
                     0.1) -
                7.0 / 90.0) +
           103.0 / 210.0;
  if (u < 3.0)
    return u * (u * (u * (u * (u * (u * (u * (1.0 / 720.0) - 1.0 / 36.0) + 7.0 / 30.0) -
                               19.0 / 18.0) +
                          49.0 / 18.0) -
                     23.0 / 6.0) +
                217.0 / 90.0) -
           139.0 / 630.0;
  if (u < 4.0) {
    const double w = 4.0 - u;
    const double w2 = w * w;
    return w2 * w2 * w2 * w * (1.0 / 5040.0);
  }
  return 0.0;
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

// ---- resampling kernels --------------------------------------------------------------------
struct Geometry {
  Index size[3];
  double B[3][3];  // backward linear part
  double t[3];     // backward translation
  double origin[3];
};

// Calls visit(out, p) for every output voxel in storage order with the shifted source position
// p (the source position plus 0.5), built slice by slice, row by row, voxel by voxel.
template <class Visit>
void ForEachOutputVoxel(const Geometry& g, float* out, Visit visit) {
  double z = -g.origin[2];
  for (Index k = 0; k < g.size[2]; ++k, z += 1.0) {
    double a[3];
    for (int r = 0; r < 3; ++r) a[r] = g.B[r][2] * z + g.t[r] + g.origin[r];
    double y = -g.origin[1];
    for (Index j = 0; j < g.size[1]; ++j, y += 1.0) {
      double b[3];
      for (int r = 0; r < 3; ++r) b[r] = a[r] + g.B[r][1] * y;
      double x = -g.origin[0];
      for (Index i = 0; i < g.size[0]; ++i, x += 1.0) {
        double p[3];
        for (int r = 0; r < 3; ++r) p[r] = b[r] + g.B[r][0] * x + 0.5;
        visit(out++, p);
      }
    }
  }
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

void ResampleNearest(const float* input, float* output, const Geometry& g, float background) {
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

// Degrees 1 to 7; samples are the input itself for degree 1, the coefficients otherwise.
template <int N, bool Flat>
void ResampleSpline(const float* samples, float* output, const Geometry& g, float background) {
  constexpr int kTaps = N + 1;
  constexpr int kTapsZ = Flat ? 1 : kTaps;
  const Index sx = g.size[0], sxy = g.size[0] * g.size[1];
  ForEachOutputVoxel(g, output, [&](float* out, const double* p) {
    Index n[3];
    if (!Inside(g, p, n)) {
      *out = background;
      return;
    }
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
    *out = static_cast<float>(value);
  });
}

template <int N>
void ResampleSpline(const float* samples, float* output, const Geometry& g, float background) {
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
  if (n <= 1) return;
  double* c = output;
  const Index period = 2 * n - 2;
  // The mirror-symmetric extension of the line about 0 and n - 1.
  auto mirrored = [&](Index m) {
    const Index r = m % period;
    return r < n ? c[r] : c[period - r];
  };
  const double epsilon = 1.1920928955078125e-7;
  for (int i = 0; i < poleCount; ++i) {
    const double z = poles[i];
    const double horizon = std::ceil(std::log10(epsilon) / std::log10(std::fabs(z)));
    const Index h = horizon >= 0.0 && horizon < 1e6 ? static_cast<Index>(horizon) : 0;
    // Causal initial value: sum of z^m times the extended line up to the horizon, by Horner.
    double e = mirrored(h);
    for (Index m = h - 1; m >= 0; --m) e = z * e + mirrored(m);
    const double last = c[n - 1];
    c[0] = e;
    for (Index m = 1; m < n; ++m) c[m] += z * c[m - 1];
    c[n - 1] = (2.0 * c[n - 1] - last) / (1.0 - z * z);
    for (Index m = n - 2; m >= 0; --m) c[m] += z * c[m + 1];
  }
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
  {
    Block<float> row = Allocate<float>(sizeX);
    if (!row) {
      reportAffineError("ERROR - Not enough memory in directBsplineMirror");
      return 1;
    }
    for (Index z = 0; z < sizeZ; ++z)
      for (Index y = 0; y < sizeY; ++y) {
        readRowX(input, 0, y, z, sizeX, sizeY, row.get(), sizeX);
        writeRowX(coefficients, 0, y, z, sizeX, sizeY, row.get(), sizeX);
      }
  }
  if (degree < 0 || degree > 7) {
    reportAffineError("ERROR - Unknown degree");
    return 1;
  }
  if (degree < 2) return 0;
  const Prefilter f = PrefilterOf(degree);

  if (sizeX > 1) {
    Block<double> line = Allocate<double>(sizeX);
    if (!line) {
      reportAffineError("ERROR - Unable to allocate x data");
      return 1;
    }
    for (Index z = 0; z < sizeZ; ++z)
      for (Index y = 0; y < sizeY; ++y) {
        readLineX(coefficients, 0, y, z, sizeX, sizeY, line.get(), sizeX);
        filterLine(line.get(), line.get(), sizeX, f.lambda, f.poles, f.count);
        writeLineX(coefficients, 0, y, z, sizeX, sizeY, line.get(), sizeX);
      }
  }
  if (sizeY > 1) {
    Block<double> line = Allocate<double>(sizeY);
    if (!line) {
      reportAffineError("ERROR - Unable to allocate y data");
      return 1;
    }
    for (Index z = 0; z < sizeZ; ++z)
      for (Index x = 0; x < sizeX; ++x) {
        readLineY(coefficients, x, 0, z, sizeX, sizeY, line.get(), sizeY);
        filterLine(line.get(), line.get(), sizeY, f.lambda, f.poles, f.count);
        writeLineY(coefficients, x, 0, z, sizeX, sizeY, line.get(), sizeY);
      }
  }
  if (sizeZ > 1) {
    Block<double> line = Allocate<double>(sizeZ);
    if (!line) {
      reportAffineError("ERROR - Unable to allocate z data");
      return 1;
    }
    for (Index y = 0; y < sizeY; ++y)
      for (Index x = 0; x < sizeX; ++x) {
        readLineZ(coefficients, x, y, 0, sizeX, sizeY, line.get(), sizeZ);
        filterLine(line.get(), line.get(), sizeZ, f.lambda, f.poles, f.count);
        writeLineZ(coefficients, x, y, 0, sizeX, sizeY, line.get(), sizeZ);
      }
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

int AffineTransformVolume(double const (*matrix)[4], double originX, double originY, double originZ,
                          float const* input, float* output, std::int64_t sizeX, std::int64_t sizeY,
                          std::int64_t sizeZ, int degree, float background) {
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
  Block<float> coefficients;
  if (degree >= 2) {
    coefficients = Allocate<float>(VoxelCount(sizeX, sizeY, sizeZ));
    if (!coefficients) {
      reportAffineError("ERROR - Not enough memory for B-spline coefficients");
      return 1;
    }
    if (directBsplineMirror(input, coefficients.get(), sizeX, sizeY, sizeZ, degree)) {
      reportAffineError("ERROR - Unable to compute B-spline coefficients");
      return 1;
    }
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
  using Kernel = void (*)(const float*, float*, const Geometry&, float);
  static constexpr Kernel kKernels[8] = {
      ResampleNearest,   ResampleSpline<1>, ResampleSpline<2>, ResampleSpline<3>,
      ResampleSpline<4>, ResampleSpline<5>, ResampleSpline<6>, ResampleSpline<7>};
  kKernels[degree](degree >= 2 ? coefficients.get() : input, output, g, background);
  return 0;
}

}  // namespace ormo
