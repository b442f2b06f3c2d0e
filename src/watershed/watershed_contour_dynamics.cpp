/*
 * Gives each line voxel between basins the dynamics of the strongest contour it touches, using two
 * passes over the image with a forest of basins built in between. The first pass collects the
 * minimum of each basin and the lowest saddle of each touching pair. CreateFloodingList then turns
 * the pairs, in rising saddle order, into flooded-by links, which requires the minima to be final.
 * The second pass asks GetDynamics for the pairs around each line voxel; it searches the forest
 * and keeps its results in the map that held the saddles.
 */
#include "watershed/watershed_contour_dynamics.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <tuple>

#include "base/assertion.h"
#include "base/walkers.h"

namespace ormo {

namespace {

const char* const kContourDynamics = "ormo::WatershedContourDynamics";

template <class T>
std::string ManagerSite(const char* operation) {
  return std::string("ormo::CWSCDBasinManager<") + VoxelTypeName<T>() + ">::" + operation;
}

// The non-zero labels among the in-image neighbours of voxel i.
inline void NeighbourLabels(NeighbourhoodWalker& walker, const size_t* labels, size_t i,
                            std::set<size_t>& labelSet) {
  // The set is sorted and free of duplicates, so pairs formed by walking it forwards have the
  // smaller label first. The pair map relies on this to hold one key per pair.
  labelSet.clear();
  for (walker.Begin(i); walker.Valid(); walker.Next())
    if (const size_t l = labels[walker.GetIndex()]) labelSet.insert(l);
}

}  // namespace

// ---- basins -----------------------------------------------------------------------------------

template <class T>
CWSCDBasinManager<T>::SBasin::SBasin()
    : minimum(std::numeric_limits<T>::max()),
      dynamics(std::numeric_limits<T>::max()),
      floodedBy(nullptr),
      visited(false) {}

// The links are followed but not shortened: the basins in between carry their own dynamics, which
// FindFlooder and GetDynamics must still meet on the path.
template <class T>
typename CWSCDBasinManager<T>::SBasin* CWSCDBasinManager<T>::SBasin::GetRoot() {
  SBasin* p = this;
  while (p->floodedBy) p = p->floodedBy;
  return p;
}

// A root holds the largest value of T, so the climb ends there at the latest; the equality test
// covers a d that is itself that value. On a path with dynamics 2, 5 and then a root, d = 3 yields
// the second basin.
template <class T>
typename CWSCDBasinManager<T>::SBasin* CWSCDBasinManager<T>::SBasin::FindFlooder(T d) {
  for (SBasin* p = this;; p = p->floodedBy) {
    if (d < p->dynamics) return p;
    if (!p->floodedBy) return d == p->dynamics ? p : nullptr;
  }
}

template <class T>
typename CWSCDBasinManager<T>::SBasin* CWSCDBasinManager<T>::SBasin::GetPredecessorOf(
    SBasin* target) {
  static const std::string kSite = ManagerSite<T>("SBasin::GetPredecessorOf");
  for (SBasin* p = this;; p = p->floodedBy) {
    // Clearing comes before the tests, so the returned basin loses its mark as well. The target
    // keeps its mark unless the walk starts on it.
    p->visited = false;
    if (p->floodedBy == target) return p;
    if (p == target) return nullptr;
    if (!p->floodedBy) {
      ORMO_ASSERT_ASK(false,
                      "Someone wanted the predecessof of something that was not on this path",
                      kSite.c_str());
      return nullptr;
    }
  }
}

template <class T>
void CWSCDBasinManager<T>::SBasin::ClearVisited() {
  // Marks above a common flooder come from the side that climbed past it and form an unbroken run,
  // so the walk can end at the first unmarked basin.
  visited = false;
  for (SBasin* p = floodedBy; p && p->visited; p = p->floodedBy) p->visited = false;
}

// ---- manager ----------------------------------------------------------------------------------

template <class T>
void CWSCDBasinManager<T>::UpdateMinimum(size_t label, T value) {
  // The first voxel of a label creates its basin, whose minimum starts at the largest T so that
  // any smaller value replaces it.
  SBasin& b = GetBasin(label);
  if (value < b.minimum) b.minimum = value;
}

template <class T>
void CWSCDBasinManager<T>::AddSaddlePoint(T value, const std::set<size_t>& labelSet) {
  for (auto first = labelSet.begin(); first != labelSet.end(); ++first)
    for (auto second = std::next(first); second != labelSet.end(); ++second) {
      // emplace leaves an existing entry alone, so the next line lowers it if this voxel is a
      // lower crossing. Labels 2, 5 and 9 give the pairs (2,5), (2,9) and (5,9).
      const auto entry = basinPairsSPDyn.emplace(std::make_pair(*first, *second), value);
      if (!entry.second && value < entry.first->second) entry.first->second = value;
    }
}

template <class T>
void CWSCDBasinManager<T>::CreateFloodingList() {
  // The saddles are copied out because the map values are about to change their meaning. The keys
  // stay, so GetDynamics can still find each pair.
  std::vector<std::tuple<T, size_t, size_t>> sortedSaddlePoints;
  sortedSaddlePoints.reserve(basinPairsSPDyn.size());
  for (auto& pair : basinPairsSPDyn) {
    sortedSaddlePoints.emplace_back(pair.second, pair.first.first, pair.first.second);
    pair.second = 0;
  }
  // Tuples compare by saddle and then by labels, so equal saddles are merged in a fixed order.
  // When a pair's turn comes, all basins joined through lower saddles already form one tree.
  std::sort(sortedSaddlePoints.begin(), sortedSaddlePoints.end());
  for (const auto& s : sortedSaddlePoints)
    ComputeDynamics(std::get<1>(s), std::get<2>(s), std::get<0>(s));
}

template <class T>
void CWSCDBasinManager<T>::ComputeDynamics(size_t label1, size_t label2, T pass) {
  static const std::string kSite = ManagerSite<T>("ComputeDynamics");
  ORMO_ASSERT_ASK(label1 != label2, "Trying to compute the dynamics for the two same basins",
                  kSite.c_str());
  // These pointers and the floodedBy links stay valid while basins are added, because std::map
  // does not move its nodes.
  SBasin* b1 = &GetBasin(label1);
  SBasin* b2 = &GetBasin(label2);
  SBasin* r1 = b1->GetRoot();
  SBasin* r2 = b2->GetRoot();
  // With saddles arriving in rising order, the two basins are already joined through passes no
  // higher than this one, so the pair adds no link.
  if (r1 == r2) return;
  // The root with the higher minimum gets flooded. On equal minima the labels of the two touching
  // basins decide, not those of their roots.
  const bool floodSecond =
      r1->minimum < r2->minimum || (!(r2->minimum < r1->minimum) && label1 < label2);
  SBasin* floodedn = floodSecond ? r2 : r1;
  SBasin* start = floodSecond ? b1 : b2;
  ORMO_ASSERT_ASK(floodedn->dynamics == std::numeric_limits<T>::max(),
                  "Flooded basin has already some dynamics value - this should never happen",
                  kSite.c_str());
  ORMO_ASSERT_ASK(floodedn->floodedBy == NULL,
                  "Flooded basin has already been flooded by someone before - this should never "
                  "happen",
                  kSite.c_str());
  // A saddle below the flooded minimum gives 0, not a difference wrapped modulo the type.
  const T d = pass > floodedn->minimum ? static_cast<T>(pass - floodedn->minimum) : T(0);
  // The search starts at the touching basin, not at its root. With root minima 10 and 30 and a
  // pass of 50, the second root gets dynamics 20 and is attached to the first basin on the other
  // side's path whose dynamics exceed 20.
  SBasin* qj = start->FindFlooder(d);
  ORMO_ASSERT_ASK(qj, "Something is wrong with the so far created flooding list", kSite.c_str());
  ORMO_ASSERT_ASK(qj != floodedn,
                  "Something is wrong with the so far created flooding list (it is not a tree?)",
                  kSite.c_str());
  // Execution can continue after the asking assertion, so the root is left as it was. A basin
  // linked to itself would make GetRoot loop forever.
  if (!qj || qj == floodedn) return;
  floodedn->dynamics = d;
  floodedn->floodedBy = qj;
}

// For each pair, climbs from both basins in step, marking the way, until the paths meet at the
// lowest common flooder. All marks must be gone before the next pair is searched, or a leftover
// would pass for a meeting point.
template <class T>
T CWSCDBasinManager<T>::GetDynamics(const std::set<size_t>& labelSet) {
  static const std::string kSite = ManagerSite<T>("GetDynamics");
  T result = 0;
  for (auto first = labelSet.begin(); first != labelSet.end(); ++first)
    for (auto second = std::next(first); second != labelSet.end(); ++second) {
      const auto singleResult = basinPairsSPDyn.find(std::make_pair(*first, *second));
      ORMO_ASSERT_ASK(singleResult != basinPairsSPDyn.end(),
                      "No already computed dynamics value found (at least the default one) - "
                      "processing different image than used for building the flooding list?",
                      kSite.c_str());
      if (singleResult == basinPairsSPDyn.end()) continue;
      // A stored value ends the work early only if it raises the result. Otherwise the pair is
      // searched again, which also covers 0, the value of a pair not yet computed.
      if (singleResult->second > result) {
        result = singleResult->second;
        continue;
      }
      SBasin* const start1 = &GetBasin(*first);
      SBasin* const start2 = &GetBasin(*second);
      SBasin* flooding1 = start1;
      SBasin* flooding2 = start2;
      SBasin* commonFlooder = nullptr;
      bool moved = false;
      // One step up on one side; true when that side's flooder is marked from the other side,
      // which makes it the common flooder.
      auto climb = [&](SBasin*& mine, SBasin* myStart, SBasin*& theirs, SBasin* theirStart) {
        if (!mine->floodedBy) return false;
        if (mine->floodedBy->visited) {
          commonFlooder = mine->floodedBy;
          // mine already stands just below the common flooder. theirs may have climbed past it, so
          // it is found again from its start and becomes null if that start is the flooder itself.
          // The call after this one serves only to clear marks.
          theirs = theirStart->GetPredecessorOf(commonFlooder);
          myStart->GetPredecessorOf(commonFlooder);
          return true;
        }
        mine = mine->floodedBy;
        moved = true;
        return false;
      };
      for (;;) {
        flooding1->visited = true;
        flooding2->visited = true;
        moved = false;
        if (climb(flooding1, start1, flooding2, start2)) break;
        if (climb(flooding2, start2, flooding1, start1)) break;
        // Both sides can step onto the same unmarked basin in one round, which climb cannot
        // detect.
        if (flooding1 == flooding2) {
          commonFlooder = flooding1;
          flooding1 = start1->GetPredecessorOf(commonFlooder);
          flooding2 = start2->GetPredecessorOf(commonFlooder);
          break;
        }
        if (!moved) break;  // two roots: the pair lies in two trees
      }
      ORMO_ASSERT_ASK(flooding1 || flooding2, nullptr, kSite.c_str());
      ORMO_ASSERT_ASK(commonFlooder, nullptr, kSite.c_str());
      if (!commonFlooder) {
        // Clear the marks of both paths, which end at their roots.
        for (SBasin* p = start1; p; p = p->floodedBy) p->visited = false;
        for (SBasin* p = start2; p; p = p->floodedBy) p->visited = false;
        continue;
      }
      // The marks below the common flooder are already cleared; this removes its own and those
      // left above it.
      commonFlooder->ClearVisited();
      // A null side is the common flooder itself and counts as 0. If a basin with dynamics 20
      // hangs directly below the other one, the pair gets 20.
      const T d = std::max(flooding1 ? flooding1->dynamics : T(0),
                           flooding2 ? flooding2->dynamics : T(0));
      if (result < d) result = d;
      singleResult->second = d;
    }
  return result;
}

// ---- contour dynamics -------------------------------------------------------------------------

template <class T>
void WatershedContourDynamics(const Image3d<T>& input, const Image3d<size_t>& labels,
                              Image3d<T>& output, const Neighbourhood& nb) {
  ORMO_ASSERT_THROW(input.GetImageSize() != 0, "Input image should not be empty.",
                    kContourDynamics);
  ORMO_ASSERT_THROW_TEXT(input.GetSize() == labels.GetSize(),
                         "input.GetImageSize() == labels.GetImageSize()",
                         "Input and labels image size differs.", kContourDynamics);
  NeighbourhoodWalker nbhWalker(input.GetSize(), nb, true);
  std::set<size_t> labelSet;
  CWSCDBasinManager<T> basinManager;
  const size_t n = input.GetImageSize();
  const T* in = input.GetFirstVoxelAddr();
  const size_t* l = labels.GetFirstVoxelAddr();
  for (size_t i = 0; i < n; ++i) {
    if (l[i] != 0) {
      basinManager.UpdateMinimum(l[i], in[i]);
      continue;
    }
    NeighbourLabels(nbhWalker, l, i, labelSet);
    // A line voxel that sees fewer than two labels separates nothing and gives no saddle.
    if (labelSet.size() > 1) basinManager.AddSaddlePoint(in[i], labelSet);
  }
  basinManager.CreateFloodingList();

  output.CopyImageProperties(input);
  T* out = output.GetFirstVoxelAddr();
  // Labels and nb are the same as in the first pass, so every pair met here already has an entry
  // in the map. Grey values are no longer needed.
  for (size_t i = 0; i < n; ++i) {
    out[i] = 0;
    if (l[i] != 0) continue;
    NeighbourLabels(nbhWalker, l, i, labelSet);
    if (labelSet.size() > 1) out[i] = basinManager.GetDynamics(labelSet);
  }
}

#define ORMO_INSTANTIATE_WATERSHED_CONTOUR_DYNAMICS_(T)                                   \
  template class CWSCDBasinManager<T>;                                                    \
  template void WatershedContourDynamics(const Image3d<T>&, const Image3d<size_t>&,       \
                                         Image3d<T>&, const Neighbourhood&);
ORMO_WATERSHED_CONTOUR_DYNAMICS_TYPES(ORMO_INSTANTIATE_WATERSHED_CONTOUR_DYNAMICS_)
#undef ORMO_INSTANTIATE_WATERSHED_CONTOUR_DYNAMICS_

}  // namespace ormo
