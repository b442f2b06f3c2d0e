#include "edges/edge_optimal.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "edges/axis_filter.h"
#include "edges/edge_kernel.h"

namespace ormo {

namespace {

// ---- shared by both detectors ------------------------------------------------------------------

void CheckEqualResolution(const Resolution& res, const char* caller) {
  const Vector3d<float> r = res.GetRes();
  if (!(r.x == r.y && r.y == r.z && r.x == r.z))
    throw InternalException(std::string(caller) +
                            ": volume has not equal resolutions in all axises");
}

// in as float with its size and resolution, smoothed by kernel along x and y (and z).
template <class T>
void SmoothedCopy(const Image3d<T>& in, const Filter<double>& kernel, bool in3D,
                  Image3d<float>& work) {
  work.SetResolution(in.GetResolution());
  work.MakeRoom(in.GetSize());
  const T* v = in.GetFirstVoxelAddr();
  float* w = work.GetFirstVoxelAddr();
  for (size_t i = 0, n = in.GetImageSize(); i < n; ++i) w[i] = static_cast<float>(v[i]);
  ApplyFilterAlongAxis(work, kernel, 0);
  ApplyFilterAlongAxis(work, kernel, 1);
  if (in3D) ApplyFilterAlongAxis(work, kernel, 2);
}

// The frame of both detectors: numbers checked by the caller, then out sized and described, the
// resolution checked, and core(source, target) run on the grey image or on each colour channel.
template <class T, class Core>
void RunDetector(const Image3d<T>& in, Image3d<T>& out, const char* caller, Core&& core) {
  out.CopyImageProperties(in);
  CheckEqualResolution(in.GetResolution(), caller);
  edge::RunEdgeOperator(in, out, core);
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

// SignedZeroCrossing in 2D for the voxels i + j, j = 0 .. n - 1, of a row whose four neighbours
// all lie inside the slice: marks[j] = 1 where it holds. The first rule whose neighbour holds 0
// decides, as there; marks of neighbours (11) are not 0, so the row can be tested before any mark
// is added.
template <class C>
void InnerZeroCrossings2D(const float* S, const C* B, long long i, long long n, long long stride,
                          unsigned char* marks) {
  const C* b = B + i;
  const float* s = S + i;
  for (long long j = 0; j < n; ++j) {
    const bool nx = SignCode(b[j + 1]) == 0, ny = SignCode(b[j + stride]) == 0;
    const bool px = SignCode(b[j - 1]) == 0, py = SignCode(b[j - stride]) == 0;
    const float dX = s[j + 1] - s[j - 1], dY = s[j + stride] - s[j - stride];
    const bool rise = nx ? dX > 0 : ny ? dY > 0 : px ? dX < 0 : py ? dY < 0 : false;
    marks[j] = static_cast<unsigned char>(SignCode(b[j]) == 1 && rise);
  }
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

void Track(float g, float& min, float& max) {
  if (g < min) min = g;
  if (g > max) max = g;
}

// The window sums of SplitMean for the voxels i + j, j = 0 .. n - 1, of a row whose windows lie
// inside the image: per voxel the same float additions in the same order (dy outer, dx inner),
// an off value adding 0 to the on sum and the other way round, which leaves a sum as it is (it
// starts at +0 and never becomes -0). A window position is on when its sign (0, 1 or 11) is odd.
template <class C>
void WindowSumsInside(const C* B, const float* S, long long i, long long n, long long stride,
                      int W, float* __restrict sOn, float* __restrict sOff,
                      int* __restrict nOn) {
  std::fill(sOn, sOn + n, 0.0f);
  std::fill(sOff, sOff + n, 0.0f);
  std::fill(nOn, nOn + n, 0);
  for (int dy = -W; dy <= W; ++dy)
    for (int dx = -W; dx <= W; ++dx) {
      const long long at = i + dy * stride + dx;
      const C* __restrict b = B + at;
      const float* __restrict v = S + at;
      for (long long j = 0; j < n; ++j) {
        // The value or +0 by masking its bits, so the loop needs no branch.
        const std::uint32_t on = SignCode(b[j]) & 1, mask = 0u - on;
        std::uint32_t bits;
        std::memcpy(&bits, v + j, 4);
        const std::uint32_t onBits = bits & mask, offBits = bits & ~mask;
        float onValue, offValue;
        std::memcpy(&onValue, &onBits, 4);
        std::memcpy(&offValue, &offBits, 4);
        sOn[j] += onValue;
        sOff[j] += offValue;
        nOn[j] += static_cast<int>(on);
      }
    }
}

// 2D: each slice's gradients go to a buffer and replace the slice once it is complete. Rows
// whose windows lie inside the image take their sums row by row, the others voxel by voxel.
template <class C>
void SplitMeanGradient2D(Image3d<float>& work, const Image3d<C>& signs, int W, float& min,
                         float& max) {
  const Geometry g(work);
  const C* B = signs.GetFirstVoxelAddr();
  float* S = work.GetFirstVoxelAddr();
  std::vector<float> buffer(static_cast<size_t>(g.stride[2]));
  // x from W to sx - W - 1 has its window inside along x.
  const long long first = W, n = std::max(0LL, g.size[0] - 2 * static_cast<long long>(W));
  std::vector<float> sOn(static_cast<size_t>(n)), sOff(static_cast<size_t>(n));
  std::vector<int> nOn(static_cast<size_t>(n));
  // In 64 bits: W is bounded only by int, and (2 W + 1)^2 passes it from W = 23171 on.
  const long long cells = (2LL * W + 1) * (2LL * W + 1);
  for (long long z = 0; z < g.size[2]; ++z) {
    for (long long y = 0; y < g.size[1]; ++y) {
      const long long rowStart = g.stride[1] * y + g.stride[2] * z;
      const bool rowInside = y >= W && y + W < g.size[1] && n > 0;
      if (rowInside)
        WindowSumsInside(B, S, rowStart + first, n, g.stride[1], W, sOn.data(), sOff.data(),
                         nOn.data());
      for (long long x = 0; x < g.size[0]; ++x) {
        const long long pos[3] = {x, y, z};
        const long long i = rowStart + x;
        float& b = buffer[static_cast<size_t>(i - g.stride[2] * z)];
        if (SignCode(B[i]) < 10) {
          b = kMarker;
          continue;
        }
        if (rowInside && x >= first && x < first + n) {
          const size_t j = static_cast<size_t>(x - first);
          const float meanOn = sOn[j] > 0 ? sOn[j] / static_cast<float>(nOn[j]) : 0.0f;
          const float meanOff =
              sOff[j] > 0 ? sOff[j] / static_cast<float>(cells - nOn[j]) : 0.0f;
          b = meanOff - meanOn;
        } else {
          b = SplitMean(B, g, pos, W, 2, [&](const long long*, long long j) { return S[j]; });
        }
        Track(b, min, max);
      }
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
  SmoothedCopy(in, detail::MakeIsefKernel(p, 5), in3D, work);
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
  const float* S = work.GetFirstVoxelAddr();
  std::vector<unsigned char> marks(static_cast<size_t>(std::max(0LL, g.size[0] - 2)));
  for (long long z = 0; z < g.size[2]; ++z)
    for (long long y = 0; y < g.size[1]; ++y) {
      const long long rowStart = g.stride[1] * y + g.stride[2] * z;
      // In 2D, the voxels away from the slice's rim have all four neighbours inside.
      const bool inner = !in3D && y > 0 && y + 1 < g.size[1] && g.size[0] > 2;
      for (long long x = 0; x < g.size[0]; ++x) {
        if (inner && x == 1) {
          InnerZeroCrossings2D(S, B, rowStart + 1, g.size[0] - 2, g.stride[1], marks.data());
          C* row = B + rowStart + 1;
          for (long long j = 0; j < g.size[0] - 2; ++j)
            if (marks[static_cast<size_t>(j)]) row[j] = C(SignCode(row[j]) + 10);
          x = g.size[0] - 2;
          continue;
        }
        const long long pos[3] = {x, y, z};
        if (SignedZeroCrossing(S, B, g, pos, rowStart + x, axes))
          B[rowStart + x] = C(SignCode(B[rowStart + x]) + 10);
      }
    }
  if (in3D) SplitMeanGradient3D(work, out, W, min, max);
  else SplitMeanGradient2D(work, out, W, min, max);

  for (size_t i = 0; i < n; ++i) B[i] = C(0);
  const long long zFirst = in3D ? 1 : 0, zEnd = in3D ? g.size[2] - 1 : g.size[2];
  for (long long z = zFirst; z < zEnd; ++z)
    for (long long y = 1; y + 1 < g.size[1]; ++y)
      for (long long x = 1; x + 1 < g.size[0]; ++x) {
        const long long i = x + g.stride[1] * y + g.stride[2] * z;
        if (S[i] != kMarker) B[i] = ScaledGradient<C>(S[i], min, max);
      }
}

template <class T>
void ShenCastan(const Image3d<T>& in, Image3d<T>& out, double p, int W, bool in3D,
                const char* caller) {
  // NaN fails the range test; so does a p whose radius 5 / p leaves the 32-bit range.
  if (!(p > 0 && p <= 1 && 5.0 / p < 2147483648.0))
    throw InternalException(std::string(caller) + ": invalid input value of p");
  if (W < 1) throw InternalException(std::string(caller) + ": WinHalfSize is lower than 1");
  RunDetector(in, out, caller, [&](const auto& source, auto& target) {
    ShenCastanCore(source, target, p, W, in3D);
  });
}

// ---- Marr-Hildreth ----------------------------------------------------------------------------

// The pairs of opposite neighbours of the zero-crossing test, one direction of each.
constexpr int kPairs2D[4][3] = {{1, 1, 0}, {1, -1, 0}, {1, 0, 0}, {0, 1, 0}};
constexpr int kPairs3D[13][3] = {{1, 1, 1},  {0, 1, 1},  {-1, 1, 1}, {1, 0, 1}, {0, 0, 1},
                                 {-1, 0, 1}, {1, -1, 1}, {0, -1, 1}, {-1, -1, 1},
                                 {1, 1, 0},  {1, -1, 0}, {1, 0, 0},  {0, 1, 0}};

// Whether the codes a and b (10 a1 + a2 and 10 b1 + b2, no mark) have strictly signed Laplacians
// of opposite signs at both scales: {11, 33} or {13, 31}. Only those two pairs of codes sum to 44
// with neither digit 2; the band's 0 never does.
inline unsigned char Crossing(int a, int b) {
  const bool strict = (a == 11) | (a == 13) | (a == 31) | (a == 33);
  return static_cast<unsigned char>((a + b == 44) & strict);
}

// hit[j] = whether some pair of opposite neighbours of voxel i + j crosses, for j = 0 .. n - 1,
// from codes without marks.
template <class C>
void ZeroCrossingRow(const C* codes, const Geometry& g, long long i, long long n, bool in3D,
                     unsigned char* hit) {
  std::fill(hit, hit + n, static_cast<unsigned char>(0));
  const int count = in3D ? 13 : 4;
  for (int k = 0; k < count; ++k) {
    const int* d = in3D ? kPairs3D[k] : kPairs2D[k];
    const long long off = d[0] + g.stride[1] * d[1] + g.stride[2] * d[2];
    const C* a = codes + i + off;
    const C* b = codes + i - off;
    for (long long j = 0; j < n; ++j) hit[j] |= Crossing(SignCode(a[j]), SignCode(b[j]));
  }
}

// The largest value of C on the voxels of the inner region that are zero crossings, 0 on the
// others. A voxel's test reads its neighbours' codes, so the flags of the whole region are taken
// before any code is overwritten.
template <class C>
void MarrHildrethCore(const Image3d<C>& in, Image3d<C>& out, double smaller, double larger,
                      bool in3D) {
  const Filter<double> filter1 = detail::MakeGaussKernel(smaller, 4);
  const Filter<double> filter2 = detail::MakeGaussKernel(larger, 4);
  const long long r2 = static_cast<long long>((filter2.size.x - 1) / 2);
  detail::LaplacianSignCodes(in, out, filter1, filter2, in3D);
  const Geometry g(in);
  C* o = out.GetFirstVoxelAddr();
  const long long zFirst = in3D ? r2 : 0, zEnd = in3D ? g.size[2] - r2 : g.size[2];
  const long long n = g.size[0] - 2 * r2;
  if (n <= 0 || g.size[1] <= 2 * r2 || zEnd <= zFirst) return;
  const long long rows = (zEnd - zFirst) * (g.size[1] - 2 * r2);
  std::vector<unsigned char> hits(static_cast<size_t>(rows * n));
  unsigned char* hit = hits.data();
  for (long long z = zFirst; z < zEnd; ++z)
    for (long long y = r2; y < g.size[1] - r2; ++y, hit += n)
      ZeroCrossingRow(o, g, r2 + g.stride[1] * y + g.stride[2] * z, n, in3D, hit);
  hit = hits.data();
  for (long long z = zFirst; z < zEnd; ++z)
    for (long long y = r2; y < g.size[1] - r2; ++y, hit += n) {
      C* row = o + r2 + g.stride[1] * y + g.stride[2] * z;
      for (long long j = 0; j < n; ++j) row[j] = hit[j] ? std::numeric_limits<C>::max() : C(0);
    }
}

template <class T>
void MarrHildreth(const Image3d<T>& in, Image3d<T>& out, double sigma1, double sigma2,
                  bool in3D, const char* caller) {
  if (!(sigma1 >= 1 && sigma1 <= 32))
    throw InternalException(std::string(caller) + ": invalid input value of sigma1");
  if (!(sigma2 >= 1 && sigma2 <= 32))
    throw InternalException(std::string(caller) + ": invalid input value of sigma2");
  const double smaller = sigma1 < sigma2 ? sigma1 : sigma2;
  const double larger = sigma1 < sigma2 ? sigma2 : sigma1;
  RunDetector(in, out, caller, [&](const auto& source, auto& target) {
    MarrHildrethCore(source, target, smaller, larger, in3D);
  });
}

}  // namespace

namespace detail {

// Codes 10 a + b of the Laplacian classes at the two scales on the inner region of the larger
// kernel; 0 on the band around it.
template <class C>
void LaplacianSignCodes(const Image3d<C>& in, Image3d<C>& out, const Filter<double>& filter1,
                        const Filter<double>& filter2, bool in3D) {
  const Geometry g(in);
  const int axes = in3D ? 3 : 2;
  const float centre = -2.0f * static_cast<float>(axes);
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
      for (long long y = r; y < g.size[1] - r; ++y) {
        const long long row = g.stride[1] * y + g.stride[2] * z;
        const float* w = W + row;
        C* c = o + row;
        // The sum in double in the order centre, then -x and +x neighbour pairs per axis as
        // +1 before -1; the class 1 (negative), 2 (zero) or 3 (positive, or NaN).
        for (long long x = r; x < g.size[0] - r; ++x) {
          double L = static_cast<float>(centre * w[x]);
          for (int a = 0; a < axes; ++a) {
            L += static_cast<double>(w[x + g.stride[a]]);
            L += static_cast<double>(w[x - g.stride[a]]);
          }
          const int s = 3 - 2 * (L < 0) - (L == 0);
          c[x] = k == 1 ? C(10 * s) : C(SignCode(c[x]) + s);
        }
      }
  }
  // The band of the larger kernel.
  const auto clear = [&](long long i, long long count) {
    if (count > 0) std::fill(o + i, o + i + count, C(0));
  };
  const long long X = g.size[0];
  for (long long z = 0; z < g.size[2]; ++z) {
    const bool slice = in3D && (z < r || z >= g.size[2] - r);
    for (long long y = 0; y < g.size[1]; ++y) {
      const long long row = g.stride[1] * y + g.stride[2] * z;
      if (slice || y < r || y >= g.size[1] - r) {
        clear(row, X);
      } else {
        clear(row, std::min(r, X));
        clear(row + std::max(r, X - r), X - std::max(r, X - r));
      }
    }
  }
}

Filter<double> MakeIsefKernel(double p, double width) {
  const int r = static_cast<int>(width / p);
  Filter<double> f;
  f.size = Vector3d<size_t>(2 * static_cast<size_t>(r) + 1, 1, 1);
  f.coefficients = new double[f.size.x];
  for (int i = -r; i <= r; ++i) f.coefficients[r + i] = (p / 2) * std::exp(-p * std::fabs(double(i)));
  return f;
}

Filter<double> MakeGaussKernel(double sigma, double width) {
  const int r = static_cast<int>(static_cast<float>(width * sigma + 0.5));
  Filter<double> f;
  f.size = Vector3d<size_t>(2 * static_cast<size_t>(r) + 1, 1, 1);
  f.coefficients = new double[f.size.x];
  const double norm = sigma * std::sqrt(2 * M_PI);
  double sum = 0;
  for (int i = -r; i <= r; ++i) {
    const double t = std::exp(-double(i) * i / (2 * sigma * sigma)) / norm;
    f.coefficients[r + i] = t;
    sum += std::fabs(t);
  }
  for (size_t k = 0; k < f.size.x; ++k) f.coefficients[k] /= sum;
  return f;
}

}  // namespace detail

template <class T>
void ShenCastan2D(const Image3d<T>& in, Image3d<T>& out, double p, int WinHalfSize) {
  ShenCastan(in, out, p, WinHalfSize, false, "ShenCastan2D");
}
template <class T>
void ShenCastan3D(const Image3d<T>& in, Image3d<T>& out, double p, int WinHalfSize) {
  ShenCastan(in, out, p, WinHalfSize, true, "ShenCastan3D");
}
template <class T>
void MarrHildreth2D(const Image3d<T>& in, Image3d<T>& out, double sigma1, double sigma2) {
  MarrHildreth(in, out, sigma1, sigma2, false, "MarrHildreth2D");
}
template <class T>
void MarrHildreth3D(const Image3d<T>& in, Image3d<T>& out, double sigma1, double sigma2) {
  MarrHildreth(in, out, sigma1, sigma2, true, "MarrHildreth3D");
}

// ---- instances -------------------------------------------------------------------------------

#define ORMO_SHEN_CASTAN_(T)                                                   \
  template void ShenCastan2D<T>(const Image3d<T>&, Image3d<T>&, double, int); \
  template void ShenCastan3D<T>(const Image3d<T>&, Image3d<T>&, double, int);
ORMO_GREY_TYPES(ORMO_SHEN_CASTAN_)
ORMO_COLOUR_TYPES(ORMO_SHEN_CASTAN_)
#undef ORMO_SHEN_CASTAN_

#define ORMO_MARR_HILDRETH_2D_(T) \
  template void MarrHildreth2D<T>(const Image3d<T>&, Image3d<T>&, double, double);
#define ORMO_MARR_HILDRETH_3D_(T) \
  template void MarrHildreth3D<T>(const Image3d<T>&, Image3d<T>&, double, double);
ORMO_UNSIGNED_GREY_TYPES(ORMO_MARR_HILDRETH_2D_)
ORMO_COLOUR_TYPES(ORMO_MARR_HILDRETH_2D_)
ORMO_UNSIGNED_GREY_TYPES(ORMO_MARR_HILDRETH_3D_)
ORMO_MARR_HILDRETH_3D_(RGB_generic<unsigned char>)
#define ORMO_SIGN_CODES_(T)                                                              \
  template void detail::LaplacianSignCodes<T>(const Image3d<T>&, Image3d<T>&,            \
                                              const Filter<double>&, const Filter<double>&, bool);
ORMO_UNSIGNED_GREY_TYPES(ORMO_SIGN_CODES_)
#undef ORMO_SIGN_CODES_
#undef ORMO_MARR_HILDRETH_2D_
#undef ORMO_MARR_HILDRETH_3D_

}  // namespace ormo
