#include "morphology/discrete_distance.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "morphology/morphology_util.h"

namespace ormo {

namespace {

// Offsets with their linear steps, for walking the in-image part of a half-neighbourhood.
struct Steps {
  std::vector<Vector3d<int>> offset;
  std::vector<std::int64_t> linear;
};

Steps StepsOf(const Neighbourhood& nb, const Vector3d<size_t>& size) {
  Steps s;
  s.offset = nb.offset;
  for (const Vector3d<int>& o : nb.offset)
    s.linear.push_back(morphology_detail::LinearOffset(o, size));
  return s;
}

// min over the in-image neighbours of out, plus one, saturating; 1 when no neighbour is inside.
template <class U>
U NextDistance(const U* out, std::int64_t i, std::int64_t x, std::int64_t y, std::int64_t z,
               const Vector3d<size_t>& size, const Steps& steps) {
  constexpr U kMax = std::numeric_limits<U>::max();
  bool any = false;
  U d = kMax;
  for (size_t k = 0; k < steps.offset.size(); ++k) {
    const Vector3d<int>& o = steps.offset[k];
    const std::int64_t xx = x + o.x, yy = y + o.y, zz = z + o.z;
    if (xx < 0 || yy < 0 || zz < 0 || xx >= std::int64_t(size.x) || yy >= std::int64_t(size.y) ||
        zz >= std::int64_t(size.z))
      continue;
    any = true;
    const U v = out[i + steps.linear[k]];
    if (v < d) d = v;
  }
  if (!any) d = 0;
  return d == kMax ? kMax : U(d + 1);
}

}  // namespace

template <class T, class U, class Pred>
void DiscreteDistance(const Image3d<T>& in, Image3d<U>& out, const Neighbourhood& nb, Pred pred) {
  Neighbourhood n_plus, n_minus;
  nb.Split(n_plus, n_minus);
  // Each voxel reads its own input before it writes its own output and otherwise reads only the
  // output, so in and out may share their voxels.
  out.CopyImageProperties(in);
  const Vector3d<size_t> size = in.GetSize();
  const Steps before = StepsOf(n_minus, size), after = StepsOf(n_plus, size);
  const T* pi = in.GetFirstVoxelAddr();
  U* po = out.GetFirstVoxelAddr();
  const std::int64_t sx = std::int64_t(size.x), sy = std::int64_t(size.y),
                     sz = std::int64_t(size.z);
  std::int64_t i = 0;
  for (std::int64_t z = 0; z < sz; ++z)
    for (std::int64_t y = 0; y < sy; ++y)
      for (std::int64_t x = 0; x < sx; ++x, ++i)
        po[i] = pred(pi[i]) ? NextDistance(po, i, x, y, z, size, before) : U(0);
  for (std::int64_t z = sz - 1, j = sx * sy * sz - 1; z >= 0; --z)
    for (std::int64_t y = sy - 1; y >= 0; --y)
      for (std::int64_t x = sx - 1; x >= 0; --x, --j) {
        if (po[j] == 0) continue;
        const U t = NextDistance(po, j, x, y, z, size, after);
        if (t < po[j]) po[j] = t;
      }
}

#define ORMO_INST_DISCRETE_DISTANCE_(T, U, P) \
  template void DiscreteDistance(const Image3d<T>&, Image3d<U>&, const Neighbourhood&, P);
ORMO_DISCRETE_DISTANCE_INSTANCES(ORMO_INST_DISCRETE_DISTANCE_)

}  // namespace ormo
