#include "morphology/fillhole.h"

#include <algorithm>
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
  std::copy(in.GetFirstVoxelAddr(), in.GetFirstVoxelAddr() + in.GetImageSize(),
            marker.GetFirstVoxelAddr());
  // In a single slice the four edges are the border; in a volume the six faces.
  const bool volume = sz >= 2;
  for (size_t z = volume ? 1 : 0; z < (volume ? sz - 1 : sz); ++z)
    for (size_t y = 1; y + 1 < sy; ++y) {
      T* row = marker.GetFirstVoxelAddr() + LinearIndex(0, y, z, in.GetSize());
      std::fill(row + 1, row + sx - 1, hi);
    }
  Reconstruction_by_DilEro(marker, in, out, minimum<T>(), maximum<T>());
}

#define ORMO_INST_FILLHOLE_(T) template void Fillhole(const Image3d<T>&, Image3d<T>&);
ORMO_FILLHOLE_TYPES(ORMO_INST_FILLHOLE_)

}  // namespace ormo
