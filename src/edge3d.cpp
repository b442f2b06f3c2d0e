/*
 * Computes edge strength in volumes from differences over a 3x3x3 neighbourhood or a 2x2x2 cell.
 * Each public operator passes a generic lambda to edge::RunEdgeOperator, which calls back with the
 * images to process. The plain operators only describe their taps or corner pairs and leave the
 * pass over the voxels to the shared edge routines. The anisotropic ones loop over the voxels
 * themselves and sample between them at offsets scaled by the relative resolution, so their entry
 * points check the resolution first. Both Sobel forms take their weights from the same coefficient
 * function.
 */
#include "edge3d.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "axis_filter.h"
#include "edge_kernel.h"

namespace ormo {

namespace {

using edge::Mask;

// Binomial weight of the Sobel masks across the derivative.
int SobelWeight(int d) { return 2 - std::abs(d); }

// The Sobel coefficients at one offset, in the order of the sums: x, z, y.
void SobelCoefficients3D(int dx, int dy, int dz, int (&c)[3]) {
  // The offset (-1, 0, 0) gives 1 * 2 * 2 = 4 for x and 0 for the other two. The z sum has the
  // opposite sign convention, which disappears when the sums are squared.
  c[0] = -dx * SobelWeight(dy) * SobelWeight(dz);
  c[1] = dz * SobelWeight(dx) * SobelWeight(dy);
  c[2] = -dy * SobelWeight(dx) * SobelWeight(dz);
}

// Runs f(dx, dy, dz) over the 3x3x3 offsets, dz slowest and dx fastest.
template <class F>
void ForEachOffset3D(F&& f) {
  // AnisoSobelMagnitude3D fills its coefficient table in one run and reads it back by a running
  // count in others, so the order has to be the same in every run.
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) f(dx, dy, dz);
}

// Rounds the magnitude of three sums of the Sobel masks, each divided by 16, to the response.
int SobelResponse(const float (&g)[3]) {
  // Sums of 48, 64 and 0 become 3, 4 and 0, the root is 5, and 5.5 is passed on; the added half
  // turns truncation into rounding.
  float sq = 0.0f;
  for (const float s : g) {
    const float q = static_cast<float>(static_cast<double>(s) / 16.0);
    sq += q * q;
  }
  return edge::TruncatedResponse(static_cast<float>(static_cast<double>(std::sqrt(sq)) + 0.5));
}

// Builds one mask for each of the three sums. The divisor 16 is the total of the positive weights
// in a mask: the nine products of 1 2 1 with 1 2 1 on one side. A step from 255 to 0 along x
// therefore gives 4080 / 16 = 255.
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

// The centre weight -6 balances the six face neighbours of weight 1, so a constant region sums to
// 0. A centre of 10 among neighbours of 12 gives 72 - 60 = 12.
template <class C>
void LaplaceResponse3D(const Image3d<C>& in, Image3d<C>& out) {
  Mask mask;
  edge::AddTap<C>(mask, 0, 0, 0, -6);
  for (int axis = 0; axis < 3; ++axis)
    for (const int d : {1, -1})
      edge::AddTap<C>(mask, axis == 0 ? d : 0, axis == 1 ? d : 0, axis == 2 ? d : 0, 1);
  edge::ApplyLaplaceMask(in, out, mask, false, true);
}

// The pairs are the four space diagonals of the 2x2x2 cell that starts at the voxel; the second
// corner of each is the first with every coordinate flipped. AnisoRobertsMagnitude3D uses the same
// diagonals in the same order.
template <class C>
void RobertsMagnitude3D(const Image3d<C>& in, Image3d<C>& out) {
  static constexpr edge::CornerPair kDiagonals[4] = {{{0, 0, 0}, {1, 1, 1}},
                                                     {{0, 1, 0}, {1, 0, 1}},
                                                     {{1, 0, 0}, {0, 1, 1}},
                                                     {{1, 1, 0}, {0, 0, 1}}};
  edge::ApplyRobertsPairs(in, out, kDiagonals, true);
}

// The value at (px, py, pz) interpolated from the eight voxels at the floors and ceilings of the
// coordinates: four values along x, two along y, one along z. Coordinates must lie in the image;
// indices are held to it all the same.
template <class C>
float InterpolateTrilinear(const Image3d<C>& image, float px, float py, float pz) {
  using D = edge::DifferenceType<C>;
  // Returns the fraction and sets the two neighbour indices: 2.25 gives 2, 3 and 0.25, while 2.0
  // gives 2 twice and 0. The conversion to size_t comes before the limit to n - 1, so p must not
  // be negative.
  auto cell = [](float p, size_t n, size_t& lo, size_t& hi) {
    lo = std::min(static_cast<size_t>(std::floor(p)), n - 1);
    hi = std::min(static_cast<size_t>(std::ceil(p)), n - 1);
    return p - std::floor(p);
  };
  size_t x[2], y[2], z[2];
  const float tx = cell(px, image.GetSizeX(), x[0], x[1]);
  const float ty = cell(py, image.GetSizeY(), y[0], y[1]);
  const float tz = cell(pz, image.GetSizeZ(), z[0], z[1]);
  float interpolationY[2];
  for (int c = 0; c < 2; ++c) {
    float interpolationX[2];
    for (int b = 0; b < 2; ++b) {
      const C v0 = image.GetVoxel(x[0], y[b], z[c]), v1 = image.GetVoxel(x[1], y[b], z[c]);
      // Values 10 and 30 with tx = 0.25 give 10 + 0.25 * 20 = 15.
      interpolationX[b] = static_cast<float>(v0) + tx * static_cast<float>(D(v1) - D(v0));
    }
    interpolationY[c] = interpolationX[0] + ty * (interpolationX[1] - interpolationX[0]);
  }
  return interpolationY[0] + tz * (interpolationY[1] - interpolationY[0]);
}

// Takes the Sobel sums over interpolated samples. With resolution (10, 10, 5) the factors are (1,
// 1, 0.5), so at z = 4 the slices are sampled at 3.5, 4 and 4.5. Since no factor exceeds 1, a
// sample stays within one voxel of the centre, and leaving out the outermost voxels keeps every
// sample in the image.
template <class C>
void AnisoSobelMagnitude3D(const Image3d<C>& in, Image3d<C>& out) {
  const Vector3d<float> f = GetRelativeResolution(in);
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  if (X < 3 || Y < 3 || Z < 3) return;
  // One row per offset, in the visiting order of ForEachOffset3D; the weights are the same for
  // every voxel.
  float coefficient[27][3];
  int k = 0;
  ForEachOffset3D([&](int dx, int dy, int dz) {
    int c[3];
    SobelCoefficients3D(dx, dy, dz, c);
    for (int m = 0; m < 3; ++m) coefficient[k][m] = static_cast<float>(c[m]);
    ++k;
  });
  // Neighbours are still read from in while results go to out, so the two must be different images
  // here.
  for (size_t z = 1; z + 1 < Z; ++z)
    for (size_t y = 1; y + 1 < Y; ++y)
      for (size_t x = 1; x + 1 < X; ++x) {
        float g[3] = {0.0f, 0.0f, 0.0f};
        // Restarts for each voxel, so that sample t meets row t of the table.
        int t = 0;
        ForEachOffset3D([&](int dx, int dy, int dz) {
          const float v = InterpolateTrilinear(in, static_cast<float>(x) + dx * f.x,
                                               static_cast<float>(y) + dy * f.y,
                                               static_cast<float>(z) + dz * f.z);
          for (int m = 0; m < 3; ++m) g[m] += v * coefficient[t][m];
          ++t;
        });
        out.SetVoxel(x, y, z, edge::ResponseVoxel<C>(SobelResponse(g)));
      }
}

// Looks only forward from the voxel, by at most one voxel per axis, so the loops start at 0 and
// leave out just the last voxel of each axis. As in the Sobel form, in and out must be different
// images.
template <class C>
void AnisoRobertsMagnitude3D(const Image3d<C>& in, Image3d<C>& out) {
  const Vector3d<float> f = GetRelativeResolution(in);
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  if (X < 2 || Y < 2 || Z < 2) return;
  for (size_t z = 0; z + 1 < Z; ++z)
    for (size_t y = 0; y + 1 < Y; ++y)
      for (size_t x = 0; x + 1 < X; ++x) {
        auto S = [&](int a, int b, int c) {
          return InterpolateTrilinear(in, static_cast<float>(x) + a * f.x,
                                      static_cast<float>(y) + b * f.y,
                                      static_cast<float>(z) + c * f.z);
        };
        // The corner at offset (0, 0, 0) falls on the voxel whatever the factors, so it is read
        // without interpolation.
        const float d[4] = {static_cast<float>(in.GetVoxel(x, y, z)) - S(1, 1, 1),
                            S(0, 1, 0) - S(1, 0, 1), S(1, 0, 0) - S(0, 1, 1),
                            S(1, 1, 0) - S(0, 0, 1)};
        out.SetVoxel(x, y, z, edge::ResponseVoxel<C>(edge::RootSumOfSquares(d, 4)));
      }
}

}  // namespace

template <class T>
void Sobel3D(const Image3d<T>& in, Image3d<T>& out) {
  // A function template cannot be passed as an argument; the generic lambda lets RunEdgeOperator
  // settle the voxel type C.
  edge::RunEdgeOperator(in, out, [](const auto& i, auto& o) { SobelMagnitude3D(i, o); });
}

template <class T>
void AnisoSobel3D(const Image3d<T>& in, Image3d<T>& out) {
  // Throws before RunEdgeOperator is reached, so out is still unchanged on failure.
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
// The anisotropic Roberts operator is instantiated for the colour types only, the anisotropic
// Sobel for grey and colour types.
ORMO_EDGE_TYPES(ORMO_INST_EDGE3D_)
ORMO_GREY_TYPES(ORMO_INST_ANISO_SOBEL3D_)
ORMO_COLOUR_TYPES(ORMO_INST_ANISO_SOBEL3D_)
ORMO_COLOUR_TYPES(ORMO_INST_ANISO_ROBERTS3D_)
#undef ORMO_INST_EDGE3D_
#undef ORMO_INST_ANISO_SOBEL3D_
#undef ORMO_INST_ANISO_ROBERTS3D_

}  // namespace ormo
