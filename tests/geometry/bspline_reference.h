#pragma once
// A plain per-line, per-voxel B-spline engine kept beside the fast one: one filterLine per line,
// and for every output voxel the position, the taps (folded whether needed or not) and the
// nested sums in their order. The fast engine must reproduce it bit for bit.
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/bspline.h"

namespace reference {

using Index = std::int64_t;

inline void FilterLine(double* c, Index n, double lambda, const double* poles, int count) {
  for (Index k = 0; k < n; ++k) c[k] *= lambda;
  if (n <= 1) return;
  const Index period = 2 * n - 2;
  auto mirrored = [&](Index m) {
    const Index r = m % period;
    return r < n ? c[r] : c[period - r];
  };
  for (int i = 0; i < count; ++i) {
    const double z = poles[i];
    const double horizon = std::ceil(std::log10(1.1920928955078125e-7) / std::log10(std::fabs(z)));
    const Index h = horizon >= 0.0 && horizon < 1e6 ? static_cast<Index>(horizon) : 0;
    double e = mirrored(h);
    for (Index m = h - 1; m >= 0; --m) e = z * e + mirrored(m);
    const double last = c[n - 1];
    c[0] = e;
    for (Index m = 1; m < n; ++m) c[m] += z * c[m - 1];
    c[n - 1] = (2.0 * c[n - 1] - last) / (1.0 - z * z);
    for (Index m = n - 2; m >= 0; --m) c[m] += z * c[m + 1];
  }
}

struct PoleSet {
  double z[3];
  int count;
  double lambda;
};

inline PoleSet PolesOf(int degree) {
  PoleSet p{{0, 0, 0}, 1, 1.0};
  switch (degree) {
    case 2:
      p.z[0] = std::sqrt(8.0) - 3.0;
      p.lambda = 24.0 - std::sqrt(512.0);
      break;
    case 3:
      p.z[0] = std::sqrt(3.0) - 2.0;
      p.lambda = 12.0 - std::sqrt(108.0);
      break;
    case 4:
      p.z[0] = std::sqrt(664.0 - std::sqrt(438976.0)) + std::sqrt(304.0) - 19.0;
      p.z[1] = std::sqrt(664.0 + std::sqrt(438976.0)) - std::sqrt(304.0) - 19.0;
      p.count = 2;
      p.lambda = (1.0 - p.z[0]) * (1.0 - p.z[1]);
      p.lambda *= p.lambda;
      break;
    case 5:
      p.z[0] = (std::sqrt(270.0 - std::sqrt(70980.0)) + std::sqrt(105.0) - 13.0) / 2.0;
      p.z[1] = (std::sqrt(270.0 + std::sqrt(70980.0)) - std::sqrt(105.0) - 13.0) / 2.0;
      p.count = 2;
      p.lambda = (1.0 - p.z[0]) * (1.0 - p.z[1]);
      p.lambda *= p.lambda;
      break;
    case 6:
      p.z[0] = -0.48829458930304476;
      p.z[1] = -0.08167927107623751;
      p.z[2] = -0.0014141518083258177;
      p.count = 3;
      p.lambda = 2.598975999348578;
      break;
    case 7:
      p.z[0] = -0.5352804307964382;
      p.z[1] = -0.12255461519232669;
      p.z[2] = -0.009148694809608277;
      p.count = 3;
      p.lambda = 3.0248282036441845;
      break;
  }
  return p;
}

// Coefficients axis by axis, one double line at a time, held as float between the axes.
inline std::vector<float> Coefficients(const std::vector<float>& in, Index sx, Index sy, Index sz,
                                       int degree) {
  std::vector<float> c = in;
  if (degree < 2) return c;
  const PoleSet p = PolesOf(degree);
  const Index size[3] = {sx, sy, sz}, step[3] = {1, sx, sx * sy};
  for (int axis = 0; axis < 3; ++axis) {
    const Index n = size[axis];
    if (n <= 1) continue;
    std::vector<double> line(static_cast<size_t>(n));
    for (Index z = 0; z < (axis == 2 ? 1 : sz); ++z)
      for (Index y = 0; y < (axis == 1 ? 1 : sy); ++y)
        for (Index x = 0; x < (axis == 0 ? 1 : sx); ++x) {
          float* v = c.data() + x + sx * (y + sy * z);
          for (Index m = 0; m < n; ++m) line[m] = v[m * step[axis]];
          FilterLine(line.data(), n, p.lambda, p.z, p.count);
          for (Index m = 0; m < n; ++m) v[m * step[axis]] = static_cast<float>(line[m]);
        }
  }
  return c;
}

// The exported basis functions by degree (none for degree 0).
using WeightFn = double (*)(std::int64_t, double);
inline const WeightFn kWeights[8] = {nullptr,
                                     ormo::bsplineWeight1,
                                     ormo::bsplineWeight2,
                                     ormo::bsplineWeight3,
                                     ormo::bsplineWeight4,
                                     ormo::bsplineWeight5,
                                     ormo::bsplineWeight6,
                                     ormo::bsplineWeight7};

// The output of AffineTransformVolume for a valid matrix and degree 0 to 7.
inline std::vector<float> Transform(const double (*matrix)[4], const double origin[3],
                                    const std::vector<float>& in, Index sx, Index sy, Index sz,
                                    int degree, float background) {
  double trsf[12], inv[12];
  for (int r = 0; r < 3; ++r) {
    trsf[r] = matrix[r][3];
    for (int c = 0; c < 3; ++c) trsf[3 + 3 * r + c] = matrix[r][c];
  }
  ormo::backwardTransformation(trsf, inv);
  const std::vector<float> c = Coefficients(in, sx, sy, sz, degree);
  const Index size[3] = {sx, sy, sz}, stride[3] = {1, sx, sx * sy};
  std::vector<float> out;
  out.reserve(in.size());
  const int taps = degree + 1;
  double z = -origin[2];
  for (Index k = 0; k < sz; ++k, z += 1.0) {
    double a[3];
    for (int r = 0; r < 3; ++r) a[r] = inv[3 + 3 * r + 2] * z + inv[r] + origin[r];
    double y = -origin[1];
    for (Index j = 0; j < sy; ++j, y += 1.0) {
      double b[3];
      for (int r = 0; r < 3; ++r) b[r] = a[r] + inv[3 + 3 * r + 1] * y;
      double x = -origin[0];
      for (Index i = 0; i < sx; ++i, x += 1.0) {
        double p[3];
        Index n[3];
        bool inside = true;
        for (int r = 0; r < 3; ++r) {
          p[r] = b[r] + inv[3 + 3 * r] * x + 0.5;
          if (!(p[r] >= 0.0 && p[r] < static_cast<double>(size[r]))) inside = false;
        }
        if (!inside) {
          out.push_back(background);
          continue;
        }
        for (int r = 0; r < 3; ++r) n[r] = static_cast<Index>(std::floor(p[r]));
        if (degree == 0) {
          out.push_back(in[n[0] + sx * n[1] + sx * sy * n[2]]);
          continue;
        }
        double w[3][8];
        Index off[3][8];
        for (int r = 0; r < 3; ++r) {
          const double s = p[r] - 0.5;
          const Index first =
              degree % 2 == 0 ? n[r] - degree / 2 : static_cast<Index>(std::floor(s)) - degree / 2;
          for (int m = 0; m < taps; ++m) {
            w[r][m] = kWeights[degree](first + m, s);
            off[r][m] = ormo::foldIndex(first + m, size[r]) * stride[r];
          }
        }
        const int tapsZ = sz == 1 ? 1 : taps;
        if (sz == 1) {
          w[2][0] = 1.0;
          off[2][0] = 0;
        }
        const std::vector<float>& samples = degree >= 2 ? c : in;
        double value = 0.0;
        for (int cz = 0; cz < tapsZ; ++cz) {
          double plane = 0.0;
          for (int by = 0; by < taps; ++by) {
            double row = 0.0;
            for (int ax = 0; ax < taps; ++ax)
              row += w[0][ax] * samples[off[2][cz] + off[1][by] + off[0][ax]];
            plane += w[1][by] * row;
          }
          value += w[2][cz] * plane;
        }
        out.push_back(static_cast<float>(value));
      }
    }
  }
  return out;
}

}  // namespace reference
