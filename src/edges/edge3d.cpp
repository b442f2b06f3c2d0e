#include "edges/edge3d.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "edges/axis_filter.h"
#include "edges/edge_kernel.h"

namespace ormo {

namespace {

using edge::Mask;

// Binomial weight of the Sobel masks across the derivative.
int SobelWeight(int d) { return 2 - std::abs(d); }

// The Sobel coefficients at one offset, in the order of the sums: x, z, y.
void SobelCoefficients3D(int dx, int dy, int dz, int (&c)[3]) {
  c[0] = -dx * SobelWeight(dy) * SobelWeight(dz);
  c[1] = dz * SobelWeight(dx) * SobelWeight(dy);
  c[2] = -dy * SobelWeight(dx) * SobelWeight(dz);
}

// Runs f(dx, dy, dz) over the 3x3x3 offsets, dz slowest and dx fastest.
template <class F>
void ForEachOffset3D(F&& f) {
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) f(dx, dy, dz);
}

// Rounds the magnitude of three sums of the Sobel masks, each divided by 16, to the response.
int SobelResponse(const float (&g)[3]) {
  float sq = 0.0f;
  for (const float s : g) {
    const float q = static_cast<float>(static_cast<double>(s) / 16.0);
    sq += q * q;
  }
  return edge::TruncatedResponse(static_cast<float>(static_cast<double>(std::sqrt(sq)) + 0.5));
}

template <class C>
void SobelMagnitude3D(const Image3d<C>& in, Image3d<C>& out) {
  std::vector<Mask> masks(3);
  ForEachOffset3D([&](int dx, int dy, int dz) {
    int c[3];
    SobelCoefficients3D(dx, dy, dz, c);
    for (int m = 0; m < 3; ++m) edge::AddTap<C>(masks[m], dx, dy, dz, c[m]);
  });
  edge::ApplyGradientMasks(in, out, masks, 16.0, true);
}

template <class C>
void LaplaceResponse3D(const Image3d<C>& in, Image3d<C>& out) {
  Mask mask;
  edge::AddTap<C>(mask, 0, 0, 0, -6);
  for (int axis = 0; axis < 3; ++axis)
    for (const int d : {1, -1})
      edge::AddTap<C>(mask, axis == 0 ? d : 0, axis == 1 ? d : 0, axis == 2 ? d : 0, 1);
  edge::ApplyLaplaceMask(in, out, mask, false, true);
}

template <class C>
void RobertsMagnitude3D(const Image3d<C>& in, Image3d<C>& out) {
  static constexpr edge::CornerPair kDiagonals[4] = {{{0, 0, 0}, {1, 1, 1}},
                                                     {{0, 1, 0}, {1, 0, 1}},
                                                     {{1, 0, 0}, {0, 1, 1}},
                                                     {{1, 1, 0}, {0, 0, 1}}};
  edge::ApplyRobertsPairs(in, out, kDiagonals, true);
}

// Where a sample along one axis falls: the voxels at the floor and the ceiling of its position
// and the fraction between them.
struct SampleCell {
  size_t lo, hi;
  float t;
};

// The cells of the positions c + d * f (in float) for every coordinate c of an axis of n voxels
// and d = -1, 0, 1, worked out once per call. Indices are held to the axis; the operators place
// every sample they read inside it.
class AxisSamples {
 public:
  AxisSamples(size_t n, float f) : cells_(3 * n) {
    for (size_t c = 0; c < n; ++c)
      for (int d = -1; d <= 1; ++d) {
        const float p = static_cast<float>(c) + d * f;
        auto held = [n](float v) {
          return static_cast<size_t>(std::min(std::max(double(v), 0.0), double(n - 1)));
        };
        cells_[3 * c + (d + 1)] = {held(std::floor(p)), held(std::ceil(p)), p - std::floor(p)};
      }
  }
  const SampleCell& operator()(size_t c, int d) const { return cells_[3 * c + (d + 1)]; }

 private:
  std::vector<SampleCell> cells_;
};

// The value interpolated from the eight voxels of three cells: four values along x, two along
// y, one along z, in float; the difference of two integer voxels is formed exactly first. At a
// whole-number position the voxel itself results.
template <class C>
float InterpolateTrilinear(const Image3d<C>& image, const SampleCell& cx, const SampleCell& cy,
                           const SampleCell& cz) {
  using D = edge::DifferenceType<C>;
  const C* v = image.GetFirstVoxelAddr();
  const size_t X = image.GetSizeX(), slice = image.GetSliceSize();
  const size_t y[2] = {cy.lo * X, cy.hi * X}, z[2] = {cz.lo * slice, cz.hi * slice};
  float interpolationY[2];
  for (int c = 0; c < 2; ++c) {
    float interpolationX[2];
    for (int b = 0; b < 2; ++b) {
      const C v0 = v[cx.lo + y[b] + z[c]], v1 = v[cx.hi + y[b] + z[c]];
      interpolationX[b] = static_cast<float>(v0) + cx.t * static_cast<float>(D(v1) - D(v0));
    }
    interpolationY[c] = interpolationX[0] + cy.t * (interpolationX[1] - interpolationX[0]);
  }
  return interpolationY[0] + cz.t * (interpolationY[1] - interpolationY[0]);
}

// The samples of the resolution-aware operators: positions x + dx * fx, y + dy * fy,
// z + dz * fz with each offset -1, 0 or 1.
template <class C>
class AnisotropicSampler {
 public:
  explicit AnisotropicSampler(const Image3d<C>& image)
      : image_(image),
        factors_(GetRelativeResolution(image)),
        x_(image.GetSizeX(), factors_.x),
        y_(image.GetSizeY(), factors_.y),
        z_(image.GetSizeZ(), factors_.z) {}
  float operator()(size_t x, size_t y, size_t z, int dx, int dy, int dz) const {
    return InterpolateTrilinear(image_, x_(x, dx), y_(y, dy), z_(z, dz));
  }

 private:
  const Image3d<C>& image_;
  Vector3d<float> factors_;
  AxisSamples x_, y_, z_;
};

template <class C>
void AnisoSobelMagnitude3D(const Image3d<C>& in, Image3d<C>& out) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  if (X < 3 || Y < 3 || Z < 3) return;
  const AnisotropicSampler<C> sample(in);
  float coefficient[27][3];
  int k = 0;
  ForEachOffset3D([&](int dx, int dy, int dz) {
    int c[3];
    SobelCoefficients3D(dx, dy, dz, c);
    for (int m = 0; m < 3; ++m) coefficient[k][m] = static_cast<float>(c[m]);
    ++k;
  });
  for (size_t z = 1; z + 1 < Z; ++z)
    for (size_t y = 1; y + 1 < Y; ++y)
      for (size_t x = 1; x + 1 < X; ++x) {
        float g[3] = {0.0f, 0.0f, 0.0f};
        int t = 0;
        ForEachOffset3D([&](int dx, int dy, int dz) {
          const float v = sample(x, y, z, dx, dy, dz);
          for (int m = 0; m < 3; ++m) g[m] += v * coefficient[t][m];
          ++t;
        });
        out.SetVoxel(x, y, z, edge::ResponseVoxel<C>(SobelResponse(g)));
      }
}

template <class C>
void AnisoRobertsMagnitude3D(const Image3d<C>& in, Image3d<C>& out) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  if (X < 2 || Y < 2 || Z < 2) return;
  const AnisotropicSampler<C> sample(in);
  for (size_t z = 0; z + 1 < Z; ++z)
    for (size_t y = 0; y + 1 < Y; ++y)
      for (size_t x = 0; x + 1 < X; ++x) {
        auto S = [&](int a, int b, int c) { return sample(x, y, z, a, b, c); };
        const float d[4] = {static_cast<float>(in.GetVoxel(x, y, z)) - S(1, 1, 1),
                            S(0, 1, 0) - S(1, 0, 1), S(1, 0, 0) - S(0, 1, 1),
                            S(1, 1, 0) - S(0, 0, 1)};
        out.SetVoxel(x, y, z, edge::ResponseVoxel<C>(edge::RootSumOfSquares(d, 4)));
      }
}

}  // namespace

template <class T>
void Sobel3D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { SobelMagnitude3D(i, o); });
}

template <class T>
void AnisoSobel3D(const Image3d<T>& in, Image3d<T>& out) {
  CheckResolution(in.GetResolution(), "AnisoSobel3D");
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { AnisoSobelMagnitude3D(i, o); });
}

template <class T>
void Roberts3D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { RobertsMagnitude3D(i, o); });
}

template <class T>
void AnisotropicRoberts3D(const Image3d<T>& in, Image3d<T>& out) {
  CheckResolution(in.GetResolution(), "AnisotropicRoberts3D");
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { AnisoRobertsMagnitude3D(i, o); });
}

template <class T>
void Laplace3D(const Image3d<T>& in, Image3d<T>& out) {
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { LaplaceResponse3D(i, o); });
}

#define ORMO_INST_EDGE3D_(T)                                  \
  template void Sobel3D<T>(const Image3d<T>&, Image3d<T>&);   \
  template void Roberts3D<T>(const Image3d<T>&, Image3d<T>&); \
  template void Laplace3D<T>(const Image3d<T>&, Image3d<T>&);
#define ORMO_INST_ANISO_SOBEL3D_(T) \
  template void AnisoSobel3D<T>(const Image3d<T>&, Image3d<T>&);
#define ORMO_INST_ANISO_ROBERTS3D_(T) \
  template void AnisotropicRoberts3D<T>(const Image3d<T>&, Image3d<T>&);
ORMO_EDGE_TYPES(ORMO_INST_EDGE3D_)
ORMO_GREY_TYPES(ORMO_INST_ANISO_SOBEL3D_)
ORMO_COLOUR_TYPES(ORMO_INST_ANISO_SOBEL3D_)
ORMO_COLOUR_TYPES(ORMO_INST_ANISO_ROBERTS3D_)
#undef ORMO_INST_EDGE3D_
#undef ORMO_INST_ANISO_SOBEL3D_
#undef ORMO_INST_ANISO_ROBERTS3D_

}  // namespace ormo
