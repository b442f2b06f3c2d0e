/*
 * Pads an image by reflection and remaps voxel values in place. Mirror walks one read and one
 * write pointer through memory; the line and slice helpers take both by reference and advance
 * them, so the order of calls decides which row or slice lands where. RemapIntensities checks the
 * value range before its only write.
 */
#include "geometry/mirror.h"

#include <algorithm>
#include <type_traits>

namespace ormo {

namespace {

// One padded row: source[1], the row itself, source[n - 2].
template <class T>
void MirrorLine(const T*& source, T*& target, size_t n) {
  *target++ = source[1];
  target = std::copy(source, source + n, target);
  *target++ = source[n - 2];
  source += n;
}

// One padded slice from the slice at source: rows 1, 0 .. Y-1, Y-2. Leaves source at the start
// of the next slice.
template <class T>
void MirrorSlice(const T*& source, T*& target, size_t X, size_t Y) {
  // With X = 4, Y = 3, source runs 4, 8, 0, 12, 4, 8, 12 from the slice start.
  source += X;
  MirrorLine(source, target, X);
  source -= 2 * X;
  for (size_t y = 0; y < Y; ++y) MirrorLine(source, target, X);
  source -= 2 * X;
  MirrorLine(source, target, X);
  source += X;
}

}  // namespace

template <class T>
void Mirror(const Image3d<T>& in, Image3d<T>& out) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  // The reflection reads source[1] and source[n - 2], so a shorter axis would be read out of
  // bounds.
  if (X < 2 || Y < 2 || Z < 1)
    throw InternalException("Mirror: The image must be at least 2 voxels wide and high.");
  if (&in == &out) {
    // MakeRoom resizes out before in is read, so a shared image needs a copy first.
    const Image3d<T> copy(in);
    Mirror(copy, out);
    return;
  }
  const bool is3d = Z >= 2;
  const size_t slice = X * Y;
  out.MakeRoom(X + 2, Y + 2, is3d ? Z + 2 : Z);
  T* target = out.GetFirstVoxelAddr();
  const T* source = in.GetFirstVoxelAddr();
  if (is3d) {
    source += slice;
    MirrorSlice(source, target, X, Y);
    source -= 2 * slice;
    for (size_t z = 0; z < Z; ++z) MirrorSlice(source, target, X, Y);
    source -= 2 * slice;
  }
  // Writes slice Z - 2 as the far padding in 3D, or the sole slice in 2D.
  MirrorSlice(source, target, X, Y);
  out.SetResolution(in.GetResolution());
  out.SetOffset(in.GetOffset() -
                PixelsToMicrons(Vector3d<int>(1, 1, is3d ? 1 : 0), in.GetResolution()));
}

template <class T>
void RemapIntensities(Image3d<T>& img, std::vector<T>& lut) {
  const size_t n = img.GetImageSize();
  T* v = img.GetFirstVoxelAddr();
  if (n == 0) return;
  const T largest = *std::max_element(v, v + n);
  if constexpr (std::is_signed_v<T>) {
    // The maximum alone would miss a negative value, which the cast turns into a huge index.
    if (*std::min_element(v, v + n) < 0)
      throw InternalException("RemapIntensities: The image holds negative values.");
  }
  if (static_cast<size_t>(largest) >= lut.size())
    throw InternalException("RemapIntensities: The look-up table has no entry for the value " +
                            std::to_string(largest) + ".");
  for (size_t i = 0; i < n; ++i) v[i] = lut[static_cast<size_t>(v[i])];
}

#define ORMO_MIRROR_TYPES(M) ORMO_GREY_TYPES(M) M(double) M(bool)
#define ORMO_INST_MIRROR_(T) template void Mirror(const Image3d<T>&, Image3d<T>&);
#define ORMO_INST_REMAP_(T) template void RemapIntensities(Image3d<T>&, std::vector<T>&);
ORMO_MIRROR_TYPES(ORMO_INST_MIRROR_)
ORMO_INTEGER_TYPES(ORMO_INST_REMAP_)

}  // namespace ormo
