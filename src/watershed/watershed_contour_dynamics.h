#pragma once
// Contour dynamics of a watershed result: how deep the shallower side of each contour is, read
// off a simulated flooding of the basins through their lowest saddles.
#include <cstddef>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "image3d.h"
#include "voxel_type_lists.h"
#include "base/neighbourhood.h"

namespace ormo {

// The basins of one label image, their saddle values and the flooding list (the forest of
// flooded-by links). Used by WatershedContourDynamics; public so its steps can be checked.
// Consistency checks report through the asking assertion; where going on would be unsafe (a
// missing pair, a basin attached to itself) the step is skipped.
template <class T>
class CWSCDBasinManager {
 public:
  struct SBasin {
    T minimum;
    T dynamics;           // the largest value of T while the basin is a root
    SBasin* floodedBy;    // null for a root
    bool visited;         // mark of the common-flooder search

    SBasin();
    SBasin* GetRoot();
    // The first basin from this one towards the root whose dynamics exceed d; the root when its
    // dynamics equal d; otherwise null.
    SBasin* FindFlooder(T d);
    // The basin on the path from this one towards the root that target floods directly (null
    // when this is target); clears the marks on the way.
    SBasin* GetPredecessorOf(SBasin* target);
    // Clears this mark and those of the flooders above it while they are marked.
    void ClearVisited();
  };

  void UpdateMinimum(size_t label, T value);
  // Lowers the saddle value of every pair of labelSet to value.
  void AddSaddlePoint(T value, const std::set<size_t>& labelSet);
  // Floods the pairs in increasing saddle value; afterwards the pair values are a cache of
  // contour dynamics (0: not computed).
  void CreateFloodingList();
  void ComputeDynamics(size_t label1, size_t label2, T pass);
  // The largest contour dynamics among the pairs of labelSet.
  T GetDynamics(const std::set<size_t>& labelSet);
  SBasin& GetBasin(size_t label) { return basins[label]; }

 private:
  std::map<size_t, SBasin> basins;
  std::map<std::pair<size_t, size_t>, T> basinPairsSPDyn;
};

// output: input's size, resolution, offset and description; every line voxel of labels (value
// 0) that touches at least two different basins among its neighbours under nb inside the image
// gets the largest contour dynamics of the pairs of basins it touches, every other voxel 0.
// A pair's saddle is the lowest line voxel touching both; pairs are merged in increasing saddle
// value, and of two meeting groups the one with the higher minimum (on equal minima the one
// holding the larger label) gets the saddle minus its minimum as dynamics, 0 when the saddle
// lies below that minimum. A contour's dynamics is the larger dynamics of the two basins just
// below the pair's lowest common flooder; all lines between two basins share it.
// Refusals, InternalException before output is touched: an empty input ("Input image should
// not be empty."), a labels image of another voxel count ("Input and labels image size
// differs."), an empty nb (the walker's message).
template <class T>
void WatershedContourDynamics(const Image3d<T>& input, const Image3d<size_t>& labels,
                              Image3d<T>& output, const Neighbourhood& nb);

#define ORMO_WATERSHED_CONTOUR_DYNAMICS_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M)
#define ORMO_EXTERN_WATERSHED_CONTOUR_DYNAMICS_(T)                                        \
  extern template class CWSCDBasinManager<T>;                                             \
  extern template void WatershedContourDynamics(const Image3d<T>&, const Image3d<size_t>&, \
                                                Image3d<T>&, const Neighbourhood&);
ORMO_WATERSHED_CONTOUR_DYNAMICS_TYPES(ORMO_EXTERN_WATERSHED_CONTOUR_DYNAMICS_)
#undef ORMO_EXTERN_WATERSHED_CONTOUR_DYNAMICS_

}  // namespace ormo
