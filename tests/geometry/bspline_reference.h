/*
 * Resamples a float volume under an affine map with B-splines of degree 0 to 7. Transform inverts
 * the map so that each output voxel looks up its own source position. From degree 2 upward the
 * samples must first become spline coefficients: Coefficients runs FilterLine along each axis with
 * the poles from PolesOf, once for the whole volume. Weight then evaluates Beta at the distance of
 * each tap, and a triple weighted sum gives the voxel. Nothing is kept between calls.
 */
#pragma once
// A plain per-line, per-voxel B-spline engine kept beside the fast one: one filterLine per line,
// the basis functions piece by piece with a branch each, and for every output voxel the position,
// the taps (folded whether needed or not) and the nested sums in their order. It uses nothing of
// the library but the matrix inversion and the folding of indices. The fast engine must reproduce it bit for bit.
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/bspline.h"

namespace reference {

using Index = std::int64_t;

// Filters one line in place, scaling first and then making a forward and a backward recursion per
// pole. The poles run in sequence, each on the output of the one before.
inline void FilterLine(double* c, Index n, double lambda, const double* poles, int count) {
  for (Index k = 0; k < n; ++k) c[k] *= lambda;
  // A single sample would make the period 0 and the modulo below undefined.
  if (n <= 1) return;
  const Index period = 2 * n - 2;
  // Reads the line as if reflected about its end samples without repeating them: with n = 4 the
  // period is 6, so m = 4 reads c[2] and m = 5 reads c[1].
  auto mirrored = [&](Index m) {
    const Index r = m % period;
    return r < n ? c[r] : c[period - r];
  };
  for (int i = 0; i < count; ++i) {
    const double z = poles[i];
    // The start sum is cut where |z|^h has dropped to the constant; for the cubic pole, about
    // -0.268, the quotient is about 12.1 and h is 13.
    const double horizon = std::ceil(std::log10(1.1920928955078125e-7) / std::log10(std::fabs(z)));
    // The range test comes before the cast, so an infinite or NaN horizon becomes 0 instead of an
    // undefined conversion.
    const Index h = horizon >= 0.0 && horizon < 1e6 ? static_cast<Index>(horizon) : 0;
    // Horner form of the sum of z^m times the mirrored sample m, for m from 0 to h. It has to
    // finish before c[0] is overwritten, because the mirror reads the unfiltered line.
    double e = mirrored(h);
    for (Index m = h - 1; m >= 0; --m) e = z * e + mirrored(m);
    // The forward pass overwrites this sample, yet the start value of the backward pass needs it.
    const double last = c[n - 1];
    c[0] = e;
    for (Index m = 1; m < n; ++m) c[m] += z * c[m - 1];
    // At the mirror point the forward and backward sums are equal, so doubling the forward one and
    // removing the sample counted twice gives the start of the backward recursion.
    c[n - 1] = (2.0 * c[n - 1] - last) / (1.0 - z * z);
    for (Index m = n - 2; m >= 0; --m) c[m] += z * c[m + 1];
  }
}

// Only the first count entries of z are meaningful. lambda is the product of (1 - z)^2 over the
// poles, which makes a constant line come out unchanged, up to rounding and the cut start sum.
struct PoleSet {
  double z[3];
  int count;
  double lambda;
};

// Meant for degrees 2 to 7; other degrees leave the switch with the initial values, and
// Coefficients returns before asking for them.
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
      // Squaring the product of (1 - z) at the end gives both poles their squared factor.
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
  // Below degree 2 the samples already are the coefficients.
  if (degree < 2) return c;
  const PoleSet p = PolesOf(degree);
  const Index size[3] = {sx, sy, sz}, step[3] = {1, sx, sx * sy};
  for (int axis = 0; axis < 3; ++axis) {
    const Index n = size[axis];
    // A one-voxel axis must be skipped, since FilterLine would still scale it by lambda.
    if (n <= 1) continue;
    std::vector<double> line(static_cast<size_t>(n));
    // The loop over the filtered axis collapses to one pass, so x, y and z visit just the first
    // voxel of each line. For axis 1 with sx = 4, the starts are x = 0 to 3 in every slice, with
    // step 4.
    for (Index z = 0; z < (axis == 2 ? 1 : sz); ++z)
      for (Index y = 0; y < (axis == 1 ? 1 : sy); ++y)
        for (Index x = 0; x < (axis == 0 ? 1 : sx); ++x) {
          float* v = c.data() + x + sx * (y + sy * z);
          for (Index m = 0; m < n; ++m) line[m] = v[m * step[axis]];
          FilterLine(line.data(), n, p.lambda, p.z, p.count);
          // Rounding to float here is part of the result: keeping doubles until the next axis
          // would change the last bits.
          for (Index m = 0; m < n; ++m) v[m * step[axis]] = static_cast<float>(line[m]);
        }
  }
  return c;
}

// The basis functions as they were before the fast engine: one branch per piece, each test
// strict, 0 beyond the support.
template <int N>
inline double Beta(double u);

template <>
inline double Beta<1>(double u) {
  return u > 1.0 ? 0.0 : 1.0 - u;
}

// Takes a distance u >= 0, like the other specialisations; Weight supplies the absolute value.
// Even degrees change piece at half-integers and odd ones at integers. The pieces meet at the
// knots: at u = 0.5 both give 0.5.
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
  // The outermost piece is a pure power of the distance to the end of the support, so it runs down
  // to 0 there. At u = 1 both pieces give 1/6.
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

// The nesting fixes the order of rounding, so an algebraically equal rewrite can change the last
// bit. At integer distances 0, 1 and 2 the values are 66/120, 26/120 and 1/120, which sum to 1
// over the five taps.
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

// The exported basis functions by degree (none for degree 0).
using WeightFn = double (*)(std::int64_t, double);
// Entry 0 is null and must not be called. Transform takes its weights from the table below
// instead.
inline const WeightFn kWeights[8] = {nullptr,
                                     ormo::bsplineWeight1,
                                     ormo::bsplineWeight2,
                                     ormo::bsplineWeight3,
                                     ormo::bsplineWeight4,
                                     ormo::bsplineWeight5,
                                     ormo::bsplineWeight6,
                                     ormo::bsplineWeight7};

// The reference's own basis functions by degree (none for degree 0).
inline const WeightFn kReferenceWeights[8] = {nullptr,   Weight<1>, Weight<2>, Weight<3>,
                                              Weight<4>, Weight<5>, Weight<6>, Weight<7>};

// The output of AffineTransformVolume for a valid matrix and degree 0 to 7.
inline std::vector<float> Transform(const double (*matrix)[4], const double origin[3],
                                    const std::vector<float>& in, Index sx, Index sy, Index sz,
                                    int degree, float background) {
  // Both arrays hold the translation in the first three entries and then the 3x3 part row by row.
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
  // Coordinates are taken relative to origin, which is added back after the inverse matrix. The
  // terms are added z first, then y, then x, and that grouping decides the rounding.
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
          // The added 0.5 makes voxel n cover [n, n + 1). On an axis of size 4, position -0.5
          // gives 0 and is inside, while 3.5 gives 4 and is outside.
          p[r] = b[r] + inv[3 + 3 * r] * x + 0.5;
          // Written as a negation so that a NaN position also counts as outside and never reaches
          // the cast to an index.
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
          // Even degrees centre the taps on the nearest voxel, odd ones on the interval around s.
          // For s = 2.7, degree 2 has n = 3 and taps 2 to 4 with weights 0.32, 0.66 and 0.02;
          // degree 3 takes taps 1 to 4.
          const Index first =
              degree % 2 == 0 ? n[r] - degree / 2 : static_cast<Index>(std::floor(s)) - degree / 2;
          for (int m = 0; m < taps; ++m) {
            w[r][m] = kReferenceWeights[degree](first + m, s);
            // The weight uses the unfolded index, the true distance, while only the memory offset
            // uses the folded one.
            off[r][m] = ormo::foldIndex(first + m, size[r]) * stride[r];
          }
        }
        const int tapsZ = sz == 1 ? 1 : taps;
        // A single slice is not interpolated along z: any position inside its thickness reads it
        // with full weight.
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
        // Sums stay in double and are rounded to float once. Voxels are appended with x fastest,
        // so out has the same layout as in.
        out.push_back(static_cast<float>(value));
      }
    }
  }
  return out;
}

}  // namespace reference
