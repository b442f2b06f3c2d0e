#pragma once
// The Shen-Castan and Marr-Hildreth cores as they were before the whole-voxel axis filtering and
// the row-wise zero-crossing and sign passes, on the interpolating reference filter: the slow
// reference that the library's detectors must match bit for bit. Grey images only (the colour
// variants run the grey core per channel); no checks, out sized like in.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "axis_filter_reference.h"
#include "edges/edge_optimal.h"

namespace ormo_test {
namespace reference {

using namespace ormo;

// in as float with its size and resolution, smoothed by kernel along x and y (and z).
template <class T>
void SmoothedCopy(const Image3d<T>& in, const Filter<double>& kernel, bool in3D,
                  Image3d<float>& work) {
  work.SetResolution(in.GetResolution());
  work.MakeRoom(in.GetSize());
  const T* v = in.GetFirstVoxelAddr();
  float* w = work.GetFirstVoxelAddr();
  for (size_t i = 0, n = in.GetImageSize(); i < n; ++i) w[i] = static_cast<float>(v[i]);
  ReferenceApplyFilterAlongAxis(work, kernel, 0);
  ReferenceApplyFilterAlongAxis(work, kernel, 1);
  if (in3D) ReferenceApplyFilterAlongAxis(work, kernel, 2);
}

// The integer code that a sign or code image (held in the output) carries at a voxel.
template <class C>
int SignCode(C v) {
  return static_cast<int>(v);
}

struct Geometry {
  long long size[3];
  long long stride[3];
  template <class U>
  explicit Geometry(const Image3d<U>& img)
      : size{static_cast<long long>(img.GetSizeX()), static_cast<long long>(img.GetSizeY()),
             static_cast<long long>(img.GetSizeZ())},
        stride{1, size[0], size[0] * size[1]} {}
};

template <class C>
constexpr float TopValue() {
  return static_cast<float>(std::numeric_limits<C>::max());
}

// ---- Shen-Castan ------------------------------------------------------------------------------

// Non-candidates carry this gradient, so scaling can tell them apart.
constexpr float kMarker = std::numeric_limits<float>::min();

// The zero-crossing test at index i: an on voxel whose first neighbour of sign 0 (outside the
// image counts as 0), in the order +x, +y, [+z,] -x, -y, [-z], lies where the smoothed image rises.
template <class C>
bool SignedZeroCrossing(const float* S, const C* B, const Geometry& g, const long long pos[3],
                        long long i, int axes) {
  if (SignCode(B[i]) != 1) return false;
  for (int dir : {+1, -1})
    for (int a = 0; a < axes; ++a) {
      const long long q = pos[a] + dir;
      const bool inside = q >= 0 && q < g.size[a];
      if (inside && SignCode(B[i + dir * g.stride[a]]) != 0) continue;
      const float N = pos[a] + 1 < g.size[a] ? S[i + g.stride[a]] : 0.0f;
      const float P = pos[a] > 0 ? S[i - g.stride[a]] : 0.0f;
      const float d = N - P;
      return dir > 0 ? d > 0 : d < 0;
    }
  return false;
}

// The adaptive gradient of a candidate: mean smoothed value of the off group minus that of the
// on group over the window; read(x, y, z, inside) gives the smoothed value of a position.
template <class C, class Read>
float SplitMean(const C* B, const Geometry& g, const long long pos[3], int W, int axes,
                Read&& read) {
  float sOn = 0, sOff = 0;
  long long nOn = 0, nOff = 0;
  const int wz = axes == 3 ? W : 0;
  for (int dz = -wz; dz <= wz; ++dz)
    for (int dy = -W; dy <= W; ++dy)
      for (int dx = -W; dx <= W; ++dx) {
        const long long q[3] = {pos[0] + dx, pos[1] + dy, pos[2] + dz};
        bool inside = true;
        for (int a = 0; a < 3; ++a) inside = inside && q[a] >= 0 && q[a] < g.size[a];
        if (!inside) {
          ++nOff;  // reads 0
          continue;
        }
        const long long j = q[0] + g.stride[1] * q[1] + g.stride[2] * q[2];
        const float value = read(q, j);
        if (SignCode(B[j]) % 10 == 1) {
          sOn += value;
          ++nOn;
        } else {
          sOff += value;
          ++nOff;
        }
      }
  const float meanOn = sOn > 0 ? sOn / static_cast<float>(nOn) : 0.0f;
  const float meanOff = sOff > 0 ? sOff / static_cast<float>(nOff) : 0.0f;
  return meanOff - meanOn;
}

inline void Track(float g, float& min, float& max) {
  if (g < min) min = g;
  if (g > max) max = g;
}

// 2D: each slice's gradients go to a buffer and replace the slice once it is complete.
template <class C>
void SplitMeanGradient2D(Image3d<float>& work, const Image3d<C>& signs, int W, float& min,
                         float& max) {
  const Geometry g(work);
  const C* B = signs.GetFirstVoxelAddr();
  float* S = work.GetFirstVoxelAddr();
  std::vector<float> buffer(static_cast<size_t>(g.stride[2]));
  for (long long z = 0; z < g.size[2]; ++z) {
    for (long long y = 0; y < g.size[1]; ++y)
      for (long long x = 0; x < g.size[0]; ++x) {
        const long long pos[3] = {x, y, z};
        const long long i = x + g.stride[1] * y + g.stride[2] * z;
        float& b = buffer[static_cast<size_t>(i - g.stride[2] * z)];
        if (SignCode(B[i]) < 10) {
          b = kMarker;
          continue;
        }
        b = SplitMean(B, g, pos, W, 2, [&](const long long*, long long j) { return S[j]; });
        Track(b, min, max);
      }
    std::copy(buffer.begin(), buffer.end(), S + g.stride[2] * z);
  }
}

// 3D: sweeps the planes across the axis of smallest cross-section, keeping the smoothed values
// of the current plane and the W before it in a ring while the gradients overwrite them.
template <class C>
void SplitMeanGradient3D(Image3d<float>& work, const Image3d<C>& signs, int W, float& min,
                         float& max) {
  const Geometry g(work);
  const long long area[3] = {g.size[1] * g.size[2], g.size[0] * g.size[2], g.size[0] * g.size[1]};
  int sweep;
  if (area[2] < area[1]) sweep = area[2] < area[0] ? 2 : 0;
  else sweep = area[1] < area[0] ? 1 : 0;
  const int u = sweep == 0 ? 1 : 0, v = sweep == 2 ? 1 : 2;  // in-plane axes
  const C* B = signs.GetFirstVoxelAddr();
  float* S = work.GetFirstVoxelAddr();
  // ring[W + d] holds plane c + d, d = -W .. 0, as plane coordinates (pu, pv) at pu + nu * pv.
  const long long nu = g.size[u], nv = g.size[v];
  std::vector<std::vector<float>> ring(static_cast<size_t>(W) + 1);
  for (long long c = 0; c < g.size[sweep]; ++c) {
    std::vector<float> plane(static_cast<size_t>(nu * nv));
    for (long long pv = 0; pv < nv; ++pv)
      for (long long pu = 0; pu < nu; ++pu)
        plane[static_cast<size_t>(pu + nu * pv)] =
            S[c * g.stride[sweep] + pu * g.stride[u] + pv * g.stride[v]];
    for (size_t k = 0; k + 1 < ring.size(); ++k) ring[k].swap(ring[k + 1]);
    ring.back().swap(plane);
    auto read = [&](const long long* q, long long j) {
      const long long d = q[sweep] - c;
      if (d > 0) return S[j];
      return ring[static_cast<size_t>(W + d)][static_cast<size_t>(q[u] + nu * q[v])];
    };
    for (long long pv = 0; pv < nv; ++pv)
      for (long long pu = 0; pu < nu; ++pu) {
        long long pos[3];
        pos[sweep] = c;
        pos[u] = pu;
        pos[v] = pv;
        const long long i = pos[0] + g.stride[1] * pos[1] + g.stride[2] * pos[2];
        if (SignCode(B[i]) < 10) {
          S[i] = kMarker;
          continue;
        }
        S[i] = SplitMean(B, g, pos, W, 3, read);
        Track(S[i], min, max);
      }
  }
}

// The scaled gradient g of a candidate, from 0 at min to the largest value of C at max.
template <class C>
C ScaledGradient(float g, float min, float max) {
  if (max == min) return C(0);
  float s;
  if constexpr (std::is_floating_point_v<C>) s = ((g - min) / (max - min)) * TopValue<C>();
  else s = (TopValue<C>() * (g - min)) / (max - min);
  // Gradients of infinite float inputs can be NaN or beyond the range: keep them inside it.
  if (!(s >= 0)) return C(0);
  if (s >= TopValue<C>()) return std::numeric_limits<C>::max();
  return static_cast<C>(s);
}

template <class C>
void ShenCastanCore(const Image3d<C>& in, Image3d<C>& out, double p, int W, bool in3D) {
  float min = std::numeric_limits<float>::max(), max = kMarker;
  Image3d<float> work;
  SmoothedCopy(in, ormo::detail::MakeIsefKernel(p, 5), in3D, work);
  const size_t n = in.GetImageSize();
  {
    const C* v = in.GetFirstVoxelAddr();
    const float* s = work.GetFirstVoxelAddr();
    C* o = out.GetFirstVoxelAddr();
    for (size_t i = 0; i < n; ++i) o[i] = C(s[i] - static_cast<float>(v[i]) > 0 ? 1 : 0);
  }
  const Geometry g(in);
  const int axes = in3D ? 3 : 2;
  C* B = out.GetFirstVoxelAddr();
  for (long long z = 0; z < g.size[2]; ++z)
    for (long long y = 0; y < g.size[1]; ++y)
      for (long long x = 0; x < g.size[0]; ++x) {
        const long long pos[3] = {x, y, z};
        const long long i = x + g.stride[1] * y + g.stride[2] * z;
        if (SignedZeroCrossing(work.GetFirstVoxelAddr(), B, g, pos, i, axes))
          B[i] = C(SignCode(B[i]) + 10);
      }
  if (in3D) SplitMeanGradient3D(work, out, W, min, max);
  else SplitMeanGradient2D(work, out, W, min, max);

  for (size_t i = 0; i < n; ++i) B[i] = C(0);
  const long long zFirst = in3D ? 1 : 0, zEnd = in3D ? g.size[2] - 1 : g.size[2];
  const float* S = work.GetFirstVoxelAddr();
  for (long long z = zFirst; z < zEnd; ++z)
    for (long long y = 1; y + 1 < g.size[1]; ++y)
      for (long long x = 1; x + 1 < g.size[0]; ++x) {
        const long long i = x + g.stride[1] * y + g.stride[2] * z;
        if (S[i] != kMarker) B[i] = ScaledGradient<C>(S[i], min, max);
      }
}

// ---- Marr-Hildreth ----------------------------------------------------------------------------

// The class of a Laplacian: 1 negative, 2 zero, 3 positive.
inline int LaplacianClass(double L) { return L < 0 ? 1 : L == 0 ? 2 : 3; }

// Codes 10 a + b of the Laplacian classes at the two scales on the inner region of the larger
// kernel; 0 on the band around it.
template <class C>
void LaplacianSignCodes(const Image3d<C>& in, Image3d<C>& out, const Filter<double>& filter1,
                        const Filter<double>& filter2, bool in3D) {
  const Geometry g(in);
  const int axes = in3D ? 3 : 2;
  C* o = out.GetFirstVoxelAddr();
  Image3d<float> work;
  long long r = 0;
  for (int k = 1; k <= 2; ++k) {
    const Filter<double>& f = k == 1 ? filter1 : filter2;
    SmoothedCopy(in, f, in3D, work);
    const float* W = work.GetFirstVoxelAddr();
    r = static_cast<long long>((f.size.x - 1) / 2);
    const long long zFirst = in3D ? r : 0, zEnd = in3D ? g.size[2] - r : g.size[2];
    for (long long z = zFirst; z < zEnd; ++z)
      for (long long y = r; y < g.size[1] - r; ++y)
        for (long long x = r; x < g.size[0] - r; ++x) {
          const long long i = x + g.stride[1] * y + g.stride[2] * z;
          double L = static_cast<float>(-2.0f * static_cast<float>(axes) * W[i]);
          for (int a = 0; a < axes; ++a) {
            L += static_cast<double>(W[i + g.stride[a]]);
            L += static_cast<double>(W[i - g.stride[a]]);
          }
          const int s = LaplacianClass(L);
          o[i] = k == 1 ? C(10 * s) : C(SignCode(o[i]) + s);
        }
  }
  // The band of the larger kernel.
  for (long long z = 0; z < g.size[2]; ++z)
    for (long long y = 0; y < g.size[1]; ++y)
      for (long long x = 0; x < g.size[0]; ++x) {
        const bool band = x < r || x >= g.size[0] - r || y < r || y >= g.size[1] - r ||
                          (in3D && (z < r || z >= g.size[2] - r));
        if (band) o[x + g.stride[1] * y + g.stride[2] * z] = C(0);
      }
}


// Whether some pair of opposite neighbours has strictly signed Laplacians of opposite signs at
// both scales.
template <class C>
bool IsZeroCrossing(const C* codes, const Geometry& g, long long i, bool in3D) {
  static const int kPairs2D[4][3] = {{1, 1, 0}, {1, -1, 0}, {1, 0, 0}, {0, 1, 0}};
  static const int kPairs3D[13][3] = {{1, 1, 1},  {0, 1, 1},  {-1, 1, 1}, {1, 0, 1}, {0, 0, 1},
                                      {-1, 0, 1}, {1, -1, 1}, {0, -1, 1}, {-1, -1, 1},
                                      {1, 1, 0},  {1, -1, 0}, {1, 0, 0},  {0, 1, 0}};
  const int count = in3D ? 13 : 4;
  for (int k = 0; k < count; ++k) {
    const int* d = in3D ? kPairs3D[k] : kPairs2D[k];
    const long long off = d[0] + g.stride[1] * d[1] + g.stride[2] * d[2];
    const int a = SignCode(codes[i + off]) % 100, b = SignCode(codes[i - off]) % 100;
    if ((a == 11 && b == 33) || (a == 33 && b == 11) || (a == 13 && b == 31) ||
        (a == 31 && b == 13))
      return true;
  }
  return false;
}

template <class C>
void MarrHildrethCore(const Image3d<C>& in, Image3d<C>& out, double smaller, double larger,
                      bool in3D) {
  const Filter<double> filter1 = ormo::detail::MakeGaussKernel(smaller, 4);
  const Filter<double> filter2 = ormo::detail::MakeGaussKernel(larger, 4);
  const long long r2 = static_cast<long long>((filter2.size.x - 1) / 2);
  LaplacianSignCodes(in, out, filter1, filter2, in3D);
  const Geometry g(in);
  C* o = out.GetFirstVoxelAddr();
  const long long zFirst = in3D ? r2 : 0, zEnd = in3D ? g.size[2] - r2 : g.size[2];
  for (int pass = 0; pass < 2; ++pass)
    for (long long z = zFirst; z < zEnd; ++z)
      for (long long y = r2; y < g.size[1] - r2; ++y)
        for (long long x = r2; x < g.size[0] - r2; ++x) {
          const long long i = x + g.stride[1] * y + g.stride[2] * z;
          if (pass == 0) {
            if (IsZeroCrossing(o, g, i, in3D)) o[i] = C(SignCode(o[i]) + 100);
          } else {
            o[i] = SignCode(o[i]) >= 100 ? std::numeric_limits<C>::max() : C(0);
          }
        }
}

}  // namespace reference

// The detectors as they were, for grey T: out takes in's properties and size, then the core runs.
template <class T>
void ReferenceShenCastan(const ormo::Image3d<T>& in, ormo::Image3d<T>& out, double p, int W,
                         bool in3D) {
  out.CopyImageProperties(in);
  reference::ShenCastanCore(in, out, p, W, in3D);
}
template <class T>
void ReferenceMarrHildreth(const ormo::Image3d<T>& in, ormo::Image3d<T>& out, double sigma1,
                           double sigma2, bool in3D) {
  out.CopyImageProperties(in);
  reference::MarrHildrethCore(in, out, std::min(sigma1, sigma2), std::max(sigma1, sigma2), in3D);
}

}  // namespace ormo_test
