#pragma once
// Pattern operators driven by a pair of neighbourhoods: the binary hit-or-miss test and one step
// of grey or binary thinning and thickening. Each call is one pass; nothing iterates here. (The
// lookup-table thinning of binary images is another operation.) The first neighbourhood is
// always extended by the centre (0, 0, 0); the second is used unchanged.
//
// Output: when out has in's size, only its voxels are written and its resolution, offset and
// description stay; an empty out is first given in's size and properties; any other size throws
// InternalException "<function>: Output image size differs from the input size." before anything
// is written. in and out may be the same image.
#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo {

// out is false exactly where the pattern matches: the voxel and every voxel under b are false,
// every voxel under w is true, and b and w lie wholly inside the image; true elsewhere, including
// the border band where the neighbourhoods do not fit. T = bool.
template <class T>
void HitOrMiss(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& b,
               const Neighbourhood& w);

// A voxel that is the maximum over nb1 with itself and above the minimum over nb2 is lowered to
// that minimum; other voxels keep their value. For bool: out = in and (all of nb2 true).
// T = unsigned char, bool.
template <class T>
void Thinning(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb1,
              const Neighbourhood& nb2);
// A voxel that is the minimum over nb1 with itself and below the maximum over nb2 is raised to
// that maximum. For bool: out = in or (any of nb2 true). T = unsigned char, bool.
template <class T>
void Thicking(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb1,
              const Neighbourhood& nb2);

#define ORMO_THINNING_TYPES(M) M(unsigned char) M(bool)

extern template void HitOrMiss(const Image3d<bool>&, Image3d<bool>&, const Neighbourhood&,
                               const Neighbourhood&);
#define ORMO_EXTERN_THINNING_(T)                                                   \
  extern template void Thinning(const Image3d<T>&, Image3d<T>&, const Neighbourhood&, \
                                const Neighbourhood&);                             \
  extern template void Thicking(const Image3d<T>&, Image3d<T>&, const Neighbourhood&, \
                                const Neighbourhood&);
ORMO_THINNING_TYPES(ORMO_EXTERN_THINNING_)
#undef ORMO_EXTERN_THINNING_

}  // namespace ormo
