#pragma once
// Rank filter over an arbitrary neighbourhood by a moving ordered histogram, and over the small
// boxes by sorting networks.
#include <vector>

#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo {

// out[i] = the rank-th smallest (1-based, counted with multiplicity) of the input values at the
// offsets of nb that fall inside the image: rank 1 is the minimum, nb.size() the maximum. Where
// only n of the |nb| offsets are inside, the rank becomes floor(n / |nb| * rank + 0.5), at least
// 1; a voxel with no offset inside gets 0. A rank outside 1 .. |nb| writes
// "Error: rank must be from <1,|SE|>" to standard error and leaves out as it was. Otherwise out
// takes in's size, offset and resolution (its description stays). nb is only read; it should
// list each offset once. The scan runs along the axis on which nb has the fewest runs; the 3 x 3
// window of a slice and the 3 x 3 x 3 box (each offset once, in any order) go by sorting
// networks instead, with the same results.
template <class T>
void rankFilterByHistogram(const Image3d<T>& in, Image3d<T>& out, Neighbourhood& nb, int rank);

namespace detail {
// The scan axis of rankFilterByHistogram: the unit vector along which the offsets se form the
// fewest runs (x before y before z on ties), with one offset per run that leaves the window on a
// step along it (the run's first) and one that enters (one beyond the run's end), in line order.
// seMin is the componentwise minimum of se; seMax the maximum of se and the entering offsets.
// Exposed for the tests.
void ChooseScanDirection(const std::vector<Vector3d<long>>& se,
                         std::vector<Vector3d<long>>& oldPositions,
                         std::vector<Vector3d<long>>& newPositions, Vector3d<long>& dir,
                         Vector3d<long>& seMin, Vector3d<long>& seMax);
}  // namespace detail

#define ORMO_RANK_FILTER_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M)
#define ORMO_EXTERN_RANK_FILTER_(T) \
  extern template void rankFilterByHistogram(const Image3d<T>&, Image3d<T>&, Neighbourhood&, int);
ORMO_RANK_FILTER_TYPES(ORMO_EXTERN_RANK_FILTER_)
#undef ORMO_EXTERN_RANK_FILTER_

}  // namespace ormo
