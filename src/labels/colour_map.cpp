/*
 * Turns label images into pictures. MapColor walks three equally sized images by one linear index
 * and dims each voxel's table colour by its intensity. MapCondColor follows one straight line
 * through the volume per output pixel and keeps the first value the predicate lets through. The
 * two share no state, and each sizes its own output.
 */
#include "labels/colour_map.h"

#include <limits>

namespace ormo {

template <class L, class T>
void MapColor(const Image3d<L>& labels, const Image3d<T>& intensity,
              Image3d<RGB_generic<unsigned char>>& out,
              const std::vector<RGB_generic<unsigned char>>& colours) {
  if (labels.GetSizeX() != intensity.GetSizeX() || labels.GetSizeY() != intensity.GetSizeY() ||
      labels.GetSizeZ() != intensity.GetSizeZ())
    throw InternalException("MapColor: Input images are not of the same dimensions.");
  if (colours.empty()) throw InternalException("MapColor: The colour table is empty.");
  out.MakeRoom(labels.GetSize());
  const int lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  const L* l = labels.GetFirstVoxelAddr();
  const T* v = intensity.GetFirstVoxelAddr();
  RGB_generic<unsigned char>* o = out.GetFirstVoxelAddr();
  const size_t n = colours.size();
  for (size_t i = 0; i < labels.GetImageSize(); ++i) {
    // Labels past the table wrap round: with 3 colours, label 4 takes colours[1].
    const RGB_generic<unsigned char>& c = colours[static_cast<size_t>(l[i]) % n];
    // Intensity 255 gives w = 256, so the shift by 8 returns the channel unchanged. Intensity 128
    // gives w = 128, and a channel of 200 becomes 100.
    const int w = (static_cast<int>(v[i]) - lo) * 256 / (hi - lo);
    o[i] = RGB_generic<unsigned char>(static_cast<unsigned char>((w * c.r) >> 8),
                                      static_cast<unsigned char>((w * c.g) >> 8),
                                      static_cast<unsigned char>((w * c.b) >> 8));
  }
}

template <class T, class P>
void MapCondColor(const Image3d<T>& in, Image3d<T>& out, P predicate, T value, int side) {
  const int X = static_cast<int>(in.GetSizeX()), Y = static_cast<int>(in.GetSizeY()),
            Z = static_cast<int>(in.GetSizeZ());
  if (side < 0 || side > 5) {
    out.MakeRoom(0, 0, 1);
    return;
  }
  // MakeRoom below sets the size of out before any voxel is read, so an image mapped onto itself
  // is read from a copy.
  if (&in == &out) {
    const Image3d<T> copy(in);
    MapCondColor(copy, out, predicate, value, side);
    return;
  }
  const int sweep = side / 2;  // 0 x, 1 y, 2 z
  const int n[3] = {X, Y, Z};
  // Side 3, for example, has sweep 1, a = 0 and b = 2: lines run along y and the output is X by Z.
  const int a = sweep == 0 ? 1 : 0, b = sweep == 2 ? 1 : 2;  // the two fixed coordinates
  const bool up = side == 0 || side == 3 || side == 4;
  out.MakeRoom(static_cast<size_t>(n[a]), static_cast<size_t>(n[b]), 1);
  for (int q = 0; q < n[b]; ++q)
    for (int p = 0; p < n[a]; ++p) {
      int pos[3];
      pos[a] = p;
      pos[b] = q;
      // Stays when the whole line is background or holds no voxels.
      T result = value;
      for (int k = 0; k < n[sweep]; ++k) {
        pos[sweep] = up ? k : n[sweep] - 1 - k;
        const T v = in.GetVoxel(static_cast<size_t>(pos[0]), static_cast<size_t>(pos[1]),
                                static_cast<size_t>(pos[2]));
        if (!predicate(v)) {
          result = v;
          break;
        }
      }
      int u = p, w = n[b] - 1 - q;  // v runs against the input's axis
      // Opposite views along x or y mirror the columns; the two along z differ in row order
      // instead.
      if (side == 1 || side == 3) u = n[a] - 1 - p;
      if (side == 5) w = q;
      out.SetVoxel(static_cast<size_t>(u), static_cast<size_t>(w), 0, result);
    }
}

template void MapColor(const Image3d<unsigned char>&, const Image3d<unsigned char>&,
                       Image3d<RGB_generic<unsigned char>>&,
                       const std::vector<RGB_generic<unsigned char>>&);
template void MapColor(const Image3d<size_t>&, const Image3d<unsigned char>&,
                       Image3d<RGB_generic<unsigned char>>&,
                       const std::vector<RGB_generic<unsigned char>>&);
#define ORMO_INST_MAP_COND_(T)                                                            \
  template struct is_background<T>;                                                       \
  template void MapCondColor(const Image3d<T>&, Image3d<T>&, is_background<T>, T, int);
ORMO_INST_MAP_COND_(unsigned char)
ORMO_INST_MAP_COND_(size_t)

}  // namespace ormo
