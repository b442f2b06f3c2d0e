#include "morphology/fillhole.h"

#include <cstddef>

#include "voxel_type_lists.h"
#include "morphology/reconstruction.h"

namespace ormo {

template <class T>
void Fillhole(const Image3d<T>& in, Image3d<T>& out) {
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  if (sx < 2 || sy < 2 || in.GetImageSize() == 0) {
    out = in;
    return;
  }
  // The fill level is the largest value that is not NaN: a NaN read first would otherwise
  // become the level of every inner voxel.
  bool found = false;
  T hi = T(0);
  for (const T* v = in.GetFirstVoxelAddr(), *end = v + in.GetImageSize(); v != end; ++v)
    if (*v == *v && (!found || hi < *v)) {
      hi = *v;
      found = true;
    }
  if (!found) {
    out = in;
    return;
  }
  Image3d<T> marker;
  marker.CopyImageProperties(in);
  // In a single slice the four edges are the border; in a volume the six faces.
  const bool volume = sz >= 2;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x) {
        const bool border = x == 0 || y == 0 || x == sx - 1 || y == sy - 1 ||
                            (volume && (z == 0 || z == sz - 1));
        marker.SetVoxel(x, y, z, border ? in.GetVoxel(x, y, z) : hi);
      }
  Reconstruction_by_DilEro(marker, in, out, minimum<T>(), maximum<T>());
}

#define ORMO_INST_FILLHOLE_(T) template void Fillhole(const Image3d<T>&, Image3d<T>&);
ORMO_FILLHOLE_TYPES(ORMO_INST_FILLHOLE_)

}  // namespace ormo
