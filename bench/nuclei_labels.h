#pragma once
// The nuclei of bench/nuclei_volume.h as a labelled image, at the four sizes of the sweeps
// (dim 2: 512^2 with 88 and 2048^2 with 1372 nuclei; dim 3: 128x128x32 with 25 and 256x256x64
// with 201; size 0 or 1), labelled as the pipelines do it: the foreground's 8- or 26-connected
// components with their records, numbered in raster order. 1 voxel per micron. Built once.
#include "image3d.h"
#include "labels/labeled_image.h"
#include "nuclei_volume.h"

namespace ormo_bench {

struct SweepSize {
  size_t x, y, z, count;
};

inline SweepSize NucleiSweepSize(int dim, int size) {
  static const SweepSize k2[2] = {{512, 512, 1, 88}, {2048, 2048, 1, 1372}};
  static const SweepSize k3[2] = {{128, 128, 32, 25}, {256, 256, 64, 201}};
  return dim == 2 ? k2[size] : k3[size];
}

inline const ormo::LabeledImage3d<size_t, bool>& NucleiLabelled(int dim, int size) {
  static ormo::LabeledImage3d<size_t, bool> cache[2][2];
  ormo::LabeledImage3d<size_t, bool>& li = cache[dim - 2][size];
  if (li.IsEmpty()) {
    const SweepSize c = NucleiSweepSize(dim, size);
    const Nuclei& nuclei = NucleiData(c.x, c.y, c.z, c.count);
    ormo::Image3d<bool> mask;
    mask.MakeRoom(nuclei.labels.GetSize());
    mask.SetResolution(ormo::Resolution(1, 1, 1));
    for (size_t i = 0; i < mask.GetImageSize(); ++i)
      mask.SetVoxel(i, nuclei.labels.GetVoxel(i) != 0);
    li.CreateForegroundRegionsFF(mask, dim == 2 ? ormo::nb2D_8 : ormo::nb3D_26);
  }
  return li;
}

}  // namespace ormo_bench
