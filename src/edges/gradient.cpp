/*
 * Computes gradient magnitudes from voxel differences along two or three axes, by two separate
 * routes. The four templated estimators differ only in the Family constant they hand to RunFamily,
 * which has the edge operator run Estimate on a source and a target image. Estimate takes integer
 * magnitudes per voxel step and rounds them into the voxel type, while float magnitudes are
 * divided by the physical spacing. EstimateGradientMagnitude shares none of this: it handles float
 * volumes only, sizes its own output and weights central differences by the resolution.
 */
#include "edges/gradient.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "conversions.h"
#include "edges/edge_kernel.h"

namespace ormo {

namespace {

struct Family {
  bool central;       // successor minus predecessor, else voxel minus predecessor
  bool in3D;          // z is an axis, else every slice alone
  bool capFloat;      // float magnitudes above the largest float are stored as it
  bool floatSquares;  // integer voxels: squares and sum in float, else exact
};
// Only kBackward2D rounds its integer squares to float, and only kCentral3D lets an infinite float
// magnitude through.
constexpr Family kBackward2D{false, false, true, true};
constexpr Family kBackward3D{false, true, true, false};
constexpr Family kCentral2D{true, false, true, false};
constexpr Family kCentral3D{true, true, false, false};

// The largest magnitude an integer voxel type can store, as int so that it compares directly with
// the rounded magnitude.
template <class T>
constexpr int Limit() {
  if constexpr (std::is_same_v<T, bool>) return 1;
  else return std::numeric_limits<T>::max();
}

// The range [first, end) of one axis of length n that is computed.
struct Span {
  long long first, end;
};
// A span may be empty: a central axis of 2 voxels gives {1, 1}, one of 1 voxel gives {1, 0}, and
// the loops then do nothing. An axis that is not differentiated keeps its full range, so 2D
// variants process every slice.
Span Chosen(size_t n, bool computeBorders, bool central, bool isAxis) {
  const long long len = static_cast<long long>(n);
  if (computeBorders || !isAxis) return {0, len};
  return {1, central ? len - 1 : len};
}

// Writes only the voxels inside the three spans; the rest of out stays as it was. Predecessors are
// read after their own results are stored, so in and out must not share voxels.
template <class T>
void Estimate(const Image3d<T>& in, Image3d<T>& out, const Family& family, bool computeBorders) {
  const long long size[3] = {static_cast<long long>(in.GetSizeX()),
                             static_cast<long long>(in.GetSizeY()),
                             static_cast<long long>(in.GetSizeZ())};
  const int axes = family.in3D ? 3 : 2;
  const Span sx = Chosen(in.GetSizeX(), computeBorders, family.central, true);
  const Span sy = Chosen(in.GetSizeY(), computeBorders, family.central, true);
  const Span sz = Chosen(in.GetSizeZ(), computeBorders, family.central, family.in3D);
  const long long stride[3] = {1, size[0], size[0] * size[1]};

  // Float: the spacing in microns along each axis, doubled for central differences.
  float step[3] = {1, 1, 1};
  if constexpr (std::is_same_v<T, float>) {
    const Vector3d<float> res = in.GetResolution().GetRes();
    const float r[3] = {res.x, res.y, res.z};
    for (int a = 0; a < 3; ++a) {
      // The resolution counts voxels per micron: at 0.5 the distance is 2 microns, and a central
      // difference spans 4.
      const float distance = 1.0f / r[a];
      step[a] = family.central ? 2.0f * distance : distance;
    }
  }

  const T* v = in.GetFirstVoxelAddr();
  T* o = out.GetFirstVoxelAddr();
  for (long long z = sz.first; z < sz.end; ++z)
    for (long long y = sy.first; y < sy.end; ++y)
      for (long long x = sx.first; x < sx.end; ++x) {
        const long long pos[3] = {x, y, z};
        const long long i = x + stride[1] * y + stride[2] * z;
        const T c = v[i];
        // Neighbours outside the image read as the voxel itself.
        auto prev = [&](int a) { return pos[a] > 0 ? v[i - stride[a]] : c; };
        auto next = [&](int a) { return pos[a] + 1 < size[a] ? v[i + stride[a]] : c; };
        if constexpr (std::is_same_v<T, float>) {
          float s = 0;
          for (int a = 0; a < axes; ++a) {
            const float d = family.central ? next(a) - prev(a) : c - prev(a);
            const float g = d / step[a];
            s += g * g;
          }
          float m = static_cast<float>(std::sqrt(static_cast<double>(s)));
          // Squares that overflow make s, and so m, infinite, which is what the cap catches. NaN
          // fails the comparison and is stored as it is.
          if (family.capFloat && m > std::numeric_limits<float>::max())
            m = std::numeric_limits<float>::max();
          o[i] = m;
        } else {
          // Widened to long long first, so that differences of unsigned voxels can be negative.
          auto diff = [&](int a) {
            const long long p = static_cast<long long>(prev(a));
            return (family.central ? static_cast<long long>(next(a)) : static_cast<long long>(c)) - p;
          };
          double s;
          if (family.floatSquares) {
            float f = 0;
            for (int a = 0; a < axes; ++a) {
              const float d = static_cast<float>(diff(a));
              f += d * d;
            }
            s = f;
          } else {
            // Three squared 16-bit differences can reach 12884508675, beyond 32 bits.
            long long e = 0;
            for (int a = 0; a < axes; ++a) e += diff(a) * diff(a);
            s = static_cast<double>(e);
          }
          // Adding 0.5 before truncating rounds to nearest: differences 2 and 2 give 2.83, then
          // 3.33, stored as 3.
          const int m = static_cast<int>(static_cast<float>(std::sqrt(s) + 0.5));
          // Capped before converting, since the magnitude can pass the type's range: 8-bit
          // differences 255 and 255 give 361, stored as 255.
          o[i] = VoxelConversion<int, T>::Convert(m < Limit<T>() ? m : Limit<T>());
        }
      }
}

template <class T>
void RunFamily(const Image3d<T>& in, Image3d<T>& out, const Family& family, bool computeBorders) {
  // The lambda is generic because a colour image is handed over channel by channel, with a voxel
  // type other than T.
  edge::RunEdgeOperator(in, out, [&](const auto& source, auto& target) {
    Estimate(source, target, family, computeBorders);
  });
}

}  // namespace

template <class T>
void EstimateGradient1_2D(const Image3d<T>& in, Image3d<T>& out, bool computeBorders) {
  RunFamily(in, out, kBackward2D, computeBorders);
}
template <class T>
void EstimateGradient1_3D(const Image3d<T>& in, Image3d<T>& out, bool computeBorders) {
  RunFamily(in, out, kBackward3D, computeBorders);
}
template <class T>
void EstimateGradient2_2D(const Image3d<T>& in, Image3d<T>& out, bool computeBorders) {
  RunFamily(in, out, kCentral2D, computeBorders);
}
template <class T>
void EstimateGradient2_3D(const Image3d<T>& in, Image3d<T>& out, bool computeBorders) {
  RunFamily(in, out, kCentral3D, computeBorders);
}

void EstimateGradientMagnitude(const Image3d<float>& in, Image3d<float>& out) {
  if (&in == &out) {
    // Each voxel reads neighbours already written: work from a copy.
    const Image3d<float> copy(in);
    // The copy has another address than out, so this call goes straight to the computation.
    EstimateGradientMagnitude(copy, out);
    return;
  }
  const Vector3d<float> r = in.GetResolution().GetRes();
  out.SetOffset(in.GetOffset());
  out.SetResolution(Resolution(r));
  out.MakeRoom(in.GetSize());
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  // Returns only after out has been sized. The row code below always writes voxel 0, which an
  // empty row does not have.
  if (in.GetImageSize() == 0) return;
  // Each weight is (r / 2) squared, which turns a difference across two voxels into a squared
  // slope per unit length. With r = 2 the weight is 1, so a difference of 6 over two half-unit
  // steps gives a slope of 6.
  const float wx = (0.25f * r.x) * r.x, wy = (0.25f * r.y) * r.y, wz = (0.25f * r.z) * r.z;
  const bool useZ = Z >= 2;
  const size_t XY = X * Y;
  // Offsets of the two samples of a difference at position k of an axis of n voxels and stride
  // s: one-sided at the ends, none along an axis of one voxel.
  auto ahead = [](size_t k, size_t n, size_t s) { return k + 1 < n ? s : 0; };
  auto behind = [](size_t k, size_t s) { return k > 0 ? s : 0; };
  const float* src = in.begin();
  float* dst = out.begin();
  for (size_t z = 0; z < Z; ++z) {
    const size_t fz = useZ ? ahead(z, Z, XY) : 0, bz = useZ ? behind(z, XY) : 0;
    for (size_t y = 0; y < Y; ++y) {
      const size_t fy = ahead(y, Y, X), by = behind(y, X);
      const float* v = src + z * XY + y * X;
      float* o = dst + z * XY + y * X;
      // The x offsets come from the caller, so the inner loop needs no border test.
      auto magnitude = [&](size_t x, size_t fx, size_t bx) {
        const float* c = v + x;
        // The offsets are unsigned, so the predecessor is reached by pointer subtraction; negating
        // one as an index would wrap.
        const float dx = c[fx] - *(c - bx), dy = c[fy] - *(c - by);
        float s = wx * (dx * dx) + wy * (dy * dy);
        if (useZ) {
          const float dz = c[fz] - *(c - bz);
          s += wz * (dz * dz);
        }
        o[x] = static_cast<float>(std::sqrt(static_cast<double>(s)));
      };
      // With a single voxel per row, the first end call below would read past the row, so both
      // offsets are 0 here.
      if (X == 1) {
        magnitude(0, 0, 0);
        continue;
      }
      magnitude(0, 1, 0);
      for (size_t x = 1; x + 1 < X; ++x) magnitude(x, 1, 1);
      magnitude(X - 1, 0, 1);
    }
  }
}

// ---- instances -------------------------------------------------------------------------------

#define ORMO_GRADIENT_(T)                                                          \
  template void EstimateGradient1_2D<T>(const Image3d<T>&, Image3d<T>&, bool);     \
  template void EstimateGradient1_3D<T>(const Image3d<T>&, Image3d<T>&, bool);     \
  template void EstimateGradient2_2D<T>(const Image3d<T>&, Image3d<T>&, bool);     \
  template void EstimateGradient2_3D<T>(const Image3d<T>&, Image3d<T>&, bool);
ORMO_EDGE_TYPES(ORMO_GRADIENT_)
#undef ORMO_GRADIENT_

}  // namespace ormo
