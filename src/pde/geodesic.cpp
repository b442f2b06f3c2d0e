/*
 * Distances come from fast marching runs that share one barrier set, computed by comparing the
 * mask with its dilation. LocalRadius marches twice, from the seeds and from the object's edge,
 * and turns the two distances into a percentage. LocalRadiusFlat calls it on one binary slice
 * after another and blends in the height above or below the seed, and its vector form merges the
 * single-seed results. The largest finite float marks unreached voxels throughout, so it has to be
 * tested before any arithmetic on a distance.
 */
#include "pde/geodesic.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "base/neighbourhood.h"
#include "morphology/dilation.h"
#include "pde/fast_marching.h"

namespace ormo {

namespace {

constexpr float kFar = std::numeric_limits<float>::max();

// This choice has to agree with the one in MarchInside: the barrier must be built with the same
// neighbours through which the front moves.
template <class V>
const Neighbourhood& FaceNeighbours(const Image3d<V>& mask) {
  return mask.GetSizeZ() < 2 ? nb2D_4 : nb3D_6;
}

void CheckSeeds(const std::vector<Vector3d<size_t>>& seeds, const Vector3d<size_t>& size,
                const char* who) {
  // Coordinates are unsigned, so the upper bounds are the only ones to test. An empty seed list
  // passes.
  for (const Vector3d<size_t>& s : seeds)
    if (s.x >= size.x || s.y >= size.y || s.z >= size.z)
      throw InternalException(std::string(who) + ": A seed lies outside the image.");
}

// The face-neighbour dilation of the mask in work, and the voxels where it differs.
template <class V>
std::set<size_t> Boundary(const Image3d<V>& mask, Image3d<V>& work) {
  std::cout << "Performing Dilation\n";
  Dilation(mask, work, FaceNeighbours(mask));
  std::set<size_t> boundary;
  const V* m = mask.begin();
  const V* d = work.begin();
  // Indices arrive in ascending order, so the end hint makes each insertion constant time on
  // average.
  for (size_t i = 0, n = mask.GetImageSize(); i < n; ++i)
    if (d[i] != m[i]) boundary.insert(boundary.end(), i);
  return boundary;
}

// The march is handed no mask, only the times image, so the size and the resolution that sets its
// voxel spacing must be in place before it starts.
template <class V>
void SizeLike(Image3d<float>& img, const Image3d<V>& mask) {
  img.SetOffset(mask.GetOffset());
  img.SetResolution(mask.GetResolution());
  img.MakeRoom(mask.GetSize());
}

template <class V>
void MarchInside(const Image3d<V>& mask, Image3d<float>& times,
                 const std::vector<Vector3d<size_t>>& seeds, const std::set<size_t>& boundary) {
  if (mask.GetSizeZ() < 2)
    GeodesicMarch(times, seeds, boundary, FastMarchingRoutines2D());
  else
    GeodesicMarch(times, seeds, boundary, FastMarchingRoutines3D());
}

}  // namespace

template <class V, class T>
void GeodesicDistance(Image3d<V>& mask, Image3d<T>& out, std::vector<Vector3d<size_t>>& seeds) {
  CheckSeeds(seeds, mask.GetSize(), "GeodesicDistance");
  std::set<size_t> boundary;
  {
    // The inner block frees the dilated copy before the output image is allocated, which keeps
    // peak memory down.
    Image3d<V> work;
    boundary = Boundary(mask, work);
  }
  std::cout << "Making Room for Output Image\n";
  SizeLike(out, mask);
  MarchInside(mask, out, seeds, boundary);
}

template <class V, class T>
void LocalRadius(const Image3d<V>& mask, Image3d<T>& out, std::vector<Vector3d<size_t>>& seeds) {
  CheckSeeds(seeds, mask.GetSize(), "LocalRadius");
  std::vector<Vector3d<size_t>> edge;
  std::set<size_t> boundary;
  {
    Image3d<V> work;
    boundary = Boundary(mask, work);
    std::cout << "Performing Erosion\n";
    // The work image is reused here; the barrier set was already extracted from the dilation, so
    // overwriting it loses nothing.
    Erosion(mask, work, FaceNeighbours(mask));
    const V top = std::numeric_limits<V>::max();
    for (size_t i = 0, n = mask.GetImageSize(); i < n; ++i) {
      const Vector3d<size_t> pos = mask.GetPos(i);
      const V v = mask.GetVoxel(i);
      // The border test adds object voxels that the erosion left alone, but only at the type's
      // largest value: in a byte mask, a border voxel of 255 counts and one of 1 does not.
      if (work.GetVoxel(i) != v || (work.OnBorder(pos) && v == top)) edge.push_back(pos);
    }
  }
  std::cout << "Making Room for Output Image\n";
  SizeLike(out, mask);
  Image3d<float> fromEdge;
  SizeLike(fromEdge, mask);
  MarchInside(mask, out, seeds, boundary);
  // Edge voxels serve as the seeds of the second march. Some may lie in the barrier themselves,
  // such as an isolated object voxel, and the march accepts seeds there.
  MarchInside(mask, fromEdge, edge, boundary);
  float* o = out.begin();
  const float* e = fromEdge.begin();
  for (size_t i = 0, n = out.GetImageSize(); i < n; ++i) {
    // Without this skip the marker would be lost: kFar over kFar plus a small distance gives about
    // 100, and two kFar values overflow to infinity and give 0. For a reached voxel, 3 microns
    // from the seed and 1 from the edge give 3 / 4 * 100 = 75.
    if (o[i] == kFar) continue;
    // A seed on the edge is at distance 0 from both: it keeps the seeds' value 0.
    o[i] = o[i] == 0 ? 0.0f : o[i] / (o[i] + e[i]) * 100;
  }
}

template <class L, class T>
void LocalRadiusFlat(const LabeledImage3d<L, bool>& labels, Image3d<T>& out,
                     const Vector3d<size_t>& seed) {
  out.CopyImageProperties(labels);
  // Filling first means that the early returns below leave a complete image in which nothing is
  // reached.
  out.SetAllVoxels(kFar);
  const size_t sx = labels.GetSizeX(), sy = labels.GetSizeY(), sz = labels.GetSizeZ();
  // Compared as sizes: a coordinate beyond int would wrap into the image as an int.
  if (seed.x >= sx || seed.y >= sy || seed.z >= sz) return;
  const L label = labels.GetVoxel(seed);
  if (label == 0) return;
  const std::ptrdiff_t zs = static_cast<std::ptrdiff_t>(seed.z);
  // The run is kept as an open interval in signed numbers, because zLow becomes -1 when the label
  // reaches slice 0. With the seed in slice 5 and the label in slices 3 to 8, zLow ends at 2 and
  // zHigh at 9.
  std::ptrdiff_t zLow = zs - 1, zHigh = zs + 1;
  while (zLow >= 0 && labels.GetVoxel(seed.x, seed.y, size_t(zLow)) == label) --zLow;
  while (zHigh < std::ptrdiff_t(sz) && labels.GetVoxel(seed.x, seed.y, size_t(zHigh)) == label)
    ++zHigh;
  auto outsideRun = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    for (std::ptrdiff_t z = from; z < to; ++z)
      for (size_t y = 0; y < sy; ++y)
        for (size_t x = 0; x < sx; ++x)
          if (labels.GetVoxel(x, y, size_t(z)) == label) out.SetVoxel(x, y, size_t(z), 100.0f);
  };
  outsideRun(0, zLow + 1);

  const Resolution res = labels.GetResolution();
  // A one-slice image makes LocalRadius use four neighbours, so no front crosses between slices.
  // The same buffer is refilled for each slice of the run, and the seed's x and y stay inside the
  // label there because the run was found along that very column.
  Image3d<bool> slice(nullptr, &res);
  slice.MakeRoom(sx, sy, 1);
  std::vector<Vector3d<size_t>> spv{Vector3d<size_t>(seed.x, seed.y, 0)};
  Image3d<float> lr;
  const float half = static_cast<float>(zHigh - zLow) / 2;
  for (std::ptrdiff_t m = zLow + 1; m < zHigh; ++m) {
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x) slice.SetVoxel(x, y, 0, labels.GetVoxel(x, y, size_t(m)) == label);
    LocalRadius(slice, lr, spv);
    // For the run 3 to 8 with the seed in slice 5, half is (9 - 2) / 2 = 3.5, so slice 3 gives g =
    // 2 / 3.5 = 0.571.
    const float g = (static_cast<float>(zs) - static_cast<float>(m)) / half;
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x) {
        const float v = lr.GetVoxel(x, y, 0);
        if (v < kFar) {
          const float e = v / 100;
          // At e = 1 the g terms cancel and the edge stays at 100; at e = 0 the result is 100
          // times the size of g. With e = 0.5 and g = 0.571 it is about 70.3.
          out.SetVoxel(x, y, size_t(m), 100 * std::sqrt(e * e - e * e * g * g + g * g));
        } else {
          out.SetVoxel(x, y, size_t(m), kFar);
        }
      }
  }
  outsideRun(zHigh, std::ptrdiff_t(sz));
}

template <class L, class T>
void LocalRadiusFlat(const LabeledImage3d<L, bool>& labels, Image3d<T>& out,
                     const std::vector<Vector3d<size_t>>& seeds) {
  out.CopyImageProperties(labels);
  out.SetAllVoxels(kFar);
  Image3d<T> one;
  for (const Vector3d<size_t>& s : seeds) {
    LocalRadiusFlat(labels, one, s);
    // A seed outside the image or on label 0 yields an image full of kFar, which can't lower any
    // voxel, so such seeds have no effect on the minimum.
    for (size_t i = 0, n = out.GetImageSize(); i < n; ++i)
      if (one.GetVoxel(i) < out.GetVoxel(i)) out.SetVoxel(i, one.GetVoxel(i));
  }
}

#define ORMO_INST_GEODESIC_(V) \
  template void GeodesicDistance(Image3d<V>&, Image3d<float>&, std::vector<Vector3d<size_t>>&);
#define ORMO_INST_LOCAL_RADIUS_(V) \
  template void LocalRadius(const Image3d<V>&, Image3d<float>&, std::vector<Vector3d<size_t>>&);
ORMO_INST_GEODESIC_(unsigned char)
ORMO_INST_GEODESIC_(bool)
ORMO_UNSIGNED_GREY_TYPES(ORMO_INST_LOCAL_RADIUS_)
ORMO_INST_LOCAL_RADIUS_(bool)
template void LocalRadiusFlat(const LabeledImage3d<unsigned short, bool>&, Image3d<float>&,
                              const Vector3d<size_t>&);
template void LocalRadiusFlat(const LabeledImage3d<unsigned short, bool>&, Image3d<float>&,
                              const std::vector<Vector3d<size_t>>&);

}  // namespace ormo
