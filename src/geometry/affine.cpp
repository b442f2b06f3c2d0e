#include "geometry/affine.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/scratch_memory.h"
#include "geometry/bspline.h"

namespace ormo {

namespace {

// The matrix in voxel units: p_micron = p_voxel / r.
void ToVoxelUnits(double const (*matrix)[4], const Resolution& resolution, double (*m)[4]) {
  const double r[3] = {resolution.GetX(), resolution.GetY(), resolution.GetZ()};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = i == j ? matrix[i][i] : (matrix[i][j] * r[i]) / r[j];
    m[i][3] = matrix[i][3] * r[i];
  }
  for (int j = 0; j < 4; ++j) m[3][j] = matrix[3][j];
}

bool AllFinite(double const (*m)[4]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!std::isfinite(m[i][j])) return false;
  return true;
}

// Clamped to the range of T, then truncated; NaN goes to 0.
template <class T>
T Saturate(float v) {
  constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
  if (!(v > 0.0f)) return T(0);
  if (v >= kMax) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

}  // namespace

template <class T>
void AffineTransform(Image3d<T>& image, double const (*matrix)[4], Vector3d<double> const& origin,
                     int degree, T fill, bool useResolution) {
  affineErrorFlag = false;

  double m[4][4];
  if (useResolution) {
    ToVoxelUnits(matrix, image.GetResolution(), m);
  } else {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m[i][j] = matrix[i][j];
  }
  if (!AllFinite(m))
    throw InternalException("AffineTransform: the matrix has a NaN or infinite entry");

  // One float volume only: the engine filters it in place and hands back the output a row at a
  // time, which goes straight into the image, so a fresh process faults in one new volume. It
  // is on huge pages only for degrees 0 and 1, whose few taps per voxel leave the time to the
  // TLB misses of 4 KB pages (a third of it); the 64 and more taps of the others hide them.
  const std::size_t n = image.GetImageSize();
  ScratchArray<float> samples =
      MakeScratchArray<float>(n, degree < 2 ? ScratchPages::kHuge : ScratchPages::kSmall);
  const T* voxels = image.GetFirstVoxelAddr();
  for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(voxels[i]);

  struct Target {
    T* voxels;
    std::size_t sizeX;
    static void Store(void* context, std::int64_t r, const float* values) {
      const Target& t = *static_cast<const Target*>(context);
      T* dst = t.voxels + static_cast<std::size_t>(r) * t.sizeX;
      for (std::size_t i = 0; i < t.sizeX; ++i) dst[i] = Saturate<T>(values[i]);
    }
  } target{image.GetFirstVoxelAddr(), image.GetSizeX()};
  // On failure the engine has stored nothing, so the image keeps its voxels.
  AffineTransformRows(
      m, origin.x, origin.y, origin.z, samples.get(), static_cast<std::int64_t>(image.GetSizeX()),
      static_cast<std::int64_t>(image.GetSizeY()), static_cast<std::int64_t>(image.GetSizeZ()),
      degree, static_cast<float>(fill), &Target::Store, &target);
  if (affineErrorFlag) throw InternalException(affineErrorMessage);
}

#define ORMO_INSTANTIATE_AFFINE_(T)                                                               \
  template void AffineTransform<T>(Image3d<T>&, double const(*)[4], Vector3d<double> const&, int, \
                                   T, bool);
ORMO_UNSIGNED_GREY_TYPES(ORMO_INSTANTIATE_AFFINE_)
#undef ORMO_INSTANTIATE_AFFINE_

}  // namespace ormo
