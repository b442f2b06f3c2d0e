#pragma once
// Simple-point tests of the topology-preserving routines. The object is every grid voxel of
// value 0 or less (inside and front), the background every voxel above 0 (outside, frame and
// outside the domain). A voxel is simple when adding it to the object or removing it changes the
// topology of neither: object 8-connected and background 4-connected in 2D, object 26- and
// background 6-connected in 3D. The answer reads only the neighbours, so the same call decides
// whether an outside voxel may join the front and whether a front voxel may leave; a voxel of
// value 5 is never simple. The grid's frame keeps every neighbour of a non-5 voxel inside it.
#include <array>
#include <cstddef>

#include "levelset/fls_grid.h"

namespace ormo::fls {

class NHA_PointInspector {
 public:
  explicit NHA_PointInspector(const Grid<int>* grid) : grid(grid) {}
  virtual ~NHA_PointInspector() = default;
  virtual bool IsSimple(size_t index) = 0;

 protected:
  const Grid<int>* grid;
};

// One look-up in a constant table of the 256 configurations of the 8 neighbours.
class NHA_SimplePointInspector : public NHA_PointInspector {
 public:
  explicit NHA_SimplePointInspector(const Grid<int>* grid);
  bool IsSimple(size_t index) override;
};

// Fixed-size scratch graph of N nodes with adjacency lists of capacity C, searched breadth
// first; it allocates nothing.
template <int N, int C>
class NeighbourGraph {
 public:
  NeighbourGraph() { Clear(); }
  void Clear();
  // Appends v to the list of u.
  void Add(int u, int v) { lists_[u][++counts_[u] - 1] = v; }
  // Whether a search from start reaches n nodes, start included.
  bool ReachesAll(int start, int n);
  // Whether a search from the face node start reaches n face nodes (N18 numbers 2, 6, 8, 9, 11,
  // 15), start included.
  bool ReachesAllFaces(int start, int n);

 private:
  template <bool kFacesOnly>
  bool Reaches(int start, int n);

  std::array<int, N> counts_;
  std::array<std::array<int, C>, N> lists_;
  std::array<bool, N> visited_;
  std::array<int, N> queue_;
};

// The (26, 6) test: exactly one 6-component of the background among the 18 neighbours touches a
// face neighbour, and the object among the 26 neighbours is one 26-component.
class NHA_SimplePointInspector3D : public NHA_SimplePointInspector {
 public:
  explicit NHA_SimplePointInspector3D(const Grid<int>* grid);
  bool IsSimple(size_t index) override;

 private:
  bool BackgroundTest();
  bool ObjectTest();

  NeighbourGraph<18, 4> graph18_;
  NeighbourGraph<26, 16> graph26_;
  std::array<bool, 26> background_;
};

}  // namespace ormo::fls
