/*
 * Tests each voxel against a pair of neighbourhoods. The binary form looks for places where the
 * first set is false and the second true; the two grey forms move a voxel down or up to an extreme
 * of its second neighbourhood when the first permits it. All three settle the output's size first,
 * then read neighbours from a copy or from finished dilation and erosion images, so in and out may
 * be the same image.
 */
#include "morphology/hit_or_miss.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exceptions.h"
#include "morphology/dilation.h"
#include "morphology/morphology_util.h"

namespace ormo {

namespace {

// An output of the right size keeps its own properties, an empty one takes in's, and any other
// size throws before a voxel is written.
template <class T>
void PrepareOutput(const Image3d<T>& in, Image3d<T>& out, const char* function) {
  if (out.GetSize() == in.GetSize()) return;
  if (out.GetImageSize() != 0)
    throw InternalException(std::string(function) +
                            ": Output image size differs from the input size.");
  out.CopyImageProperties(in);
}

// A centre that nb already holds does no harm: a repeated offset changes neither an extreme nor an
// all-of test.
Neighbourhood WithCentre(const Neighbourhood& nb) {
  Neighbourhood extended = nb;
  extended.offset.push_back(Vector3d<int>(0, 0, 0));
  return extended;
}

}  // namespace

// Since the centre must be false, a w holding (0, 0, 0) matches nowhere.
template <class T>
void HitOrMiss(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& b,
               const Neighbourhood& w) {
  PrepareOutput(in, out, "HitOrMiss");
  const Neighbourhood n_b = WithCentre(b);
  Image3d<T> img;
  img = in;
  const std::int64_t sx = std::int64_t(in.GetSizeX()), sy = std::int64_t(in.GetSizeY()),
                     sz = std::int64_t(in.GetSizeZ());
  // The box of offsets both neighbourhoods need: where it fits, every offset is inside. An
  // offset that never fits gets no step of its own (the box then fits nowhere).
  Vector3d<std::int64_t> lo(0, 0, 0), hi(0, 0, 0);
  std::vector<std::int64_t> false_at, true_at;
  auto collect = [&](const Neighbourhood& nb, std::vector<std::int64_t>& linear) {
    for (const Vector3d<int>& o : nb.offset) {
      lo = Vector3d<std::int64_t>(std::min<std::int64_t>(lo.x, o.x), std::min<std::int64_t>(lo.y, o.y),
                                  std::min<std::int64_t>(lo.z, o.z));
      hi = Vector3d<std::int64_t>(std::max<std::int64_t>(hi.x, o.x), std::max<std::int64_t>(hi.y, o.y),
                                  std::max<std::int64_t>(hi.z, o.z));
      linear.push_back(morphology_detail::LinearOffset(o, in.GetSize()));
    }
  };
  collect(n_b, false_at);
  collect(w, true_at);
  const T* src = img.GetFirstVoxelAddr();
  T* dst = out.GetFirstVoxelAddr();
  std::int64_t i = 0;
  for (std::int64_t z = 0; z < sz; ++z) {
    // With offsets from -1 to 2 along x and sx = 5, only x = 1 and 2 fit.
    const bool fz = z + lo.z >= 0 && z + hi.z < sz;
    for (std::int64_t y = 0; y < sy; ++y) {
      const bool fy = fz && y + lo.y >= 0 && y + hi.y < sy;
      for (std::int64_t x = 0; x < sx; ++x, ++i) {
        bool match = fy && x + lo.x >= 0 && x + hi.x < sx;
        for (size_t k = 0; match && k < false_at.size(); ++k) match = !src[i + false_at[k]];
        for (size_t k = 0; match && k < true_at.size(); ++k) match = src[i + true_at[k]];
        // A match is written as false; all else, including voxels where the box leaves the image,
        // becomes true.
        dst[i] = !match;
      }
    }
  }
}

template <class T>
void Thinning(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb1,
              const Neighbourhood& nb2) {
  PrepareOutput(in, out, "Thinning");
  Image3d<T> dil, ero;
  Dilation(in, dil, WithCentre(nb1));
  Erosion(in, ero, nb2);
  const T* pi = in.GetFirstVoxelAddr();
  const T* pd = dil.GetFirstVoxelAddr();
  const T* pe = ero.GetFirstVoxelAddr();
  T* po = out.GetFirstVoxelAddr();
  const size_t n = in.GetImageSize();
  // With the centre included, pi == pd means no nb1 neighbour is higher. A voxel of 5 with nb1
  // values 3, 4 and nb2 minimum 2 becomes 2; an nb1 value of 6 keeps it at 5.
  for (size_t i = 0; i < n; ++i) po[i] = (pe[i] < pi[i] && pi[i] == pd[i]) ? pe[i] : pi[i];
}

template <class T>
void Thicking(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb1,
              const Neighbourhood& nb2) {
  PrepareOutput(in, out, "Thicking");
  Image3d<T> dil, ero;
  Dilation(in, dil, nb2);
  Erosion(in, ero, WithCentre(nb1));
  const T* pi = in.GetFirstVoxelAddr();
  const T* pd = dil.GetFirstVoxelAddr();
  const T* pe = ero.GetFirstVoxelAddr();
  T* po = out.GetFirstVoxelAddr();
  const size_t n = in.GetImageSize();
  // The mirror case: 5 with nb1 values 6, 7 and nb2 maximum 9 becomes 9. Where nb2 lies wholly
  // outside the image, pd is the lowest value and the voxel stays.
  for (size_t i = 0; i < n; ++i) po[i] = (pe[i] == pi[i] && pi[i] < pd[i]) ? pd[i] : pi[i];
}

template void HitOrMiss(const Image3d<bool>&, Image3d<bool>&, const Neighbourhood&,
                        const Neighbourhood&);
#define ORMO_INST_THINNING_(T)                                                              \
  template void Thinning(const Image3d<T>&, Image3d<T>&, const Neighbourhood&,              \
                         const Neighbourhood&);                                             \
  template void Thicking(const Image3d<T>&, Image3d<T>&, const Neighbourhood&,              \
                         const Neighbourhood&);
ORMO_THINNING_TYPES(ORMO_INST_THINNING_)

}  // namespace ormo
