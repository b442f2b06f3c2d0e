/*
 * Reduces edge-strength voxels to zero or the type's largest value by a flood fill that works in
 * the image's own memory. The public templates pick the neighbourhood and the error text;
 * HystThres checks the thresholds, splits colour images into channels and merges them afterwards,
 * and Hysteresis fills one channel at a time. The classifying pass must finish before the filling
 * starts, because from then on the voxels hold marks instead of intensities. The Canny entry
 * points only throw, and the gradient interpolation stands apart from the rest.
 */
#include "edges/hysteresis.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "conversions.h"
#include "edges/edge_kernel.h"

namespace ormo {

namespace {

// The grey hysteresis on one image, in four passes: marks, seeds from the strong voxels,
// propagation through the weak ones, and the final two values. The neighbours of a voxel are
// its 3x3 block in the slice (in3D false) or its 3x3x3 block, cut to the image.
template <class T>
void Hysteresis(Image3d<T>& image, unsigned short low, unsigned short high, bool in3D) {
  using Cmp = std::conditional_t<std::is_floating_point_v<T>, float, int>;
  const T strong = std::numeric_limits<T>::max();
  // The weak mark has to differ from both zero and the largest value in each supported type, since
  // the later passes tell voxels apart by these three values alone.
  const T weak = T(127);
  const Cmp lo = static_cast<Cmp>(low), hi = static_cast<Cmp>(high);
  T* v = image.GetFirstVoxelAddr();
  const size_t n = image.GetImageSize();
  for (size_t i = 0; i < n; ++i) {
    const Cmp c = static_cast<Cmp>(v[i]);
    // With low 50 and high 100 on 8-bit voxels, 120 becomes 255, 70 becomes 127 and 30 becomes 0.
    // Testing low in the strong case matters when low exceeds high: with low 100 and high 50, a
    // voxel of 70 becomes 0 rather than a seed.
    v[i] = (c >= lo && c >= hi) ? strong : (c >= lo) ? weak : T(0);
  }

  const long long X = static_cast<long long>(image.GetSizeX()),
                  Y = static_cast<long long>(image.GetSizeY()),
                  Z = static_cast<long long>(image.GetSizeZ());
  const int dzReach = in3D ? 1 : 0;
  std::vector<Vector3d<long long>> stack;
  // Promotes the weak neighbours of (x, y, z) and remembers them for their own neighbours.
  auto spread = [&](long long x, long long y, long long z) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -dzReach; dz <= dzReach; ++dz) {
          const long long nx = x + dx, ny = y + dy, nz = z + dz;
          if (nx < 0 || ny < 0 || nz < 0 || nx >= X || ny >= Y || nz >= Z) continue;
          T& w = v[(nz * Y + ny) * X + nx];
          if (w == weak) {
            // Marking before pushing lets a voxel enter the stack at most once, which bounds the
            // stack by the voxel count and ends the loop below.
            w = strong;
            stack.push_back(Vector3d<long long>(nx, ny, nz));
          }
        }
  };
  for (long long z = 0; z < Z; ++z)
    for (long long y = 0; y < Y; ++y)
      for (long long x = 0; x < X; ++x)
        if (v[(z * Y + y) * X + x] == strong) spread(x, y, z);
  while (!stack.empty()) {
    const Vector3d<long long> src = stack.back();
    stack.pop_back();
    spread(src.x, src.y, src.z);
  }
  for (size_t i = 0; i < n; ++i)
    if (v[i] != strong) v[i] = T(0);
}

template <class T>
void HystThres(Image3d<T>& image, unsigned short low, unsigned short high, bool in3D,
               const char* message) {
  using C = typename edge::ColourComponent<T>::type;
  // Every unsigned short threshold fits 16-bit and float voxels.
  if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<C, unsigned char>) {
    if (low > 255 || high > 255) throw InternalException(message);
  }
  if constexpr (std::is_void_v<C>) {
    Hysteresis(image, low, high, in3D);
  } else {
    Image3d<C> channel[3];
    RGBtoGray(image, channel[0], channel[1], channel[2]);
    for (Image3d<C>& c : channel) Hysteresis(c, low, high, in3D);
    GrayToRGB(channel[0], channel[1], channel[2], image);
  }
}

}  // namespace

template <class T>
void hystThres2D(Image3d<T>& image, unsigned short low, unsigned short high) {
  HystThres(image, low, high, false, "hystThres2D: invalid input value of threshold");
}

template <class T>
void hystThres3D(Image3d<T>& image, unsigned short low, unsigned short high) {
  HystThres(image, low, high, true, "hystThres3D: invalid input value of threshold");
}

template <class T>
void Canny2D(const Image3d<T>&, Image3d<T>&, float, float) {
  throw InternalException("FFTW library required!");
}

template <class T>
void Canny3D(const Image3d<T>&, Image3d<T>&, float, float) {
  throw InternalException("FFTW library required!");
}

namespace detail {

// With axis 0, g = (1, 0.25) and (x, y) = (5, 5), a is the sample at (6, 5), b the one at (6, 6),
// and the result is the norm of 0.75a + 0.25b. The weight is used unscaled, so the vector lies
// between the samples only while that component is at most 1 in size. b is read even at weight 0,
// so the diagonal sample must exist too.
double InterpolatedGradientNorm2D(int axis, Vector3d<double> g, int x, int y,
                                  Image3d<Vector3d<double>>& field) {
  Vector3d<double> a, b;
  double weight;
  if (axis == 0) {
    const int h = g.x > 0 ? x + 1 : x - 1;
    a = field.GetVoxel(h, y, 0);
    b = field.GetVoxel(h, g.y >= 0 ? y + 1 : y - 1, 0);
    weight = std::fabs(g.y);
  } else {
    const int d = g.y > 0 ? y + 1 : y - 1;
    a = field.GetVoxel(x, d, 0);
    b = field.GetVoxel(g.x >= 0 ? x + 1 : x - 1, d, 0);
    weight = std::fabs(g.x);
  }
  return Norm(a + (b - a) * weight);
}

}  // namespace detail

// ---- instances -------------------------------------------------------------------------------

#define ORMO_HYSTERESIS_(T)                                              \
  template void hystThres2D<T>(Image3d<T>&, unsigned short, unsigned short); \
  template void hystThres3D<T>(Image3d<T>&, unsigned short, unsigned short);
// The template bodies live here, so a voxel type outside these lists compiles against the header
// but fails to link.
ORMO_GREY_TYPES(ORMO_HYSTERESIS_)
ORMO_COLOUR_TYPES(ORMO_HYSTERESIS_)
#undef ORMO_HYSTERESIS_

template void Canny2D<RGB_generic<unsigned char>>(const Image3d<RGB_generic<unsigned char>>&,
                                                  Image3d<RGB_generic<unsigned char>>&, float,
                                                  float);
template void Canny3D<RGB_generic<unsigned char>>(const Image3d<RGB_generic<unsigned char>>&,
                                                  Image3d<RGB_generic<unsigned char>>&, float,
                                                  float);

}  // namespace ormo
