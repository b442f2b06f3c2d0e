#pragma once
// Neighbourhood: the list of voxel offsets that every algorithm of the library walks, and the ten
// predefined connectivities.
#include <cstddef>
#include <ostream>
#include <vector>

#include "vector3d.h"

namespace ormo {

// Offsets relative to a centre voxel. The order is kept by every operation except the set
// operations, and walkers and windows report neighbours in it. Duplicates are kept and the centre
// (0, 0, 0) may or may not be present.
struct Neighbourhood {
  std::vector<Vector3d<int>> offset;

  Neighbourhood() = default;
  // count consecutive x, y, z triples of table; nothing for count <= 0.
  Neighbourhood(const int* const table, int count);
  // The count offsets 0, step, 2 * step, ... (sums in int).
  Neighbourhood(Vector3d<int> step, size_t count);
  // Ellipsoid of radii (rx, ry, rz), sorted by x, then y, then z. Points on the surface are
  // inside; a radius of 0 on any axis gives an empty list.
  Neighbourhood(double rx, double ry, double rz);

  size_t size() const { return offset.size(); }

  // Equal as multisets: same offsets, each as often, in any order.
  bool operator==(const Neighbourhood& other) const;
  // Sorted union and difference of the two multisets (sorted by x, then y, then z).
  const Neighbourhood operator+(const Neighbourhood& other) const;
  const Neighbourhood operator-(const Neighbourhood& other) const;
  // Every offset negated, order kept.
  Neighbourhood operator-() const;

  // Largest absolute component of any offset; 0 when empty.
  size_t GetMaxExtent() const;
  // after: the offsets a forward raster scan (x fastest) reaches after the centre; before: those
  // it has already passed. The centre goes to neither; both keep this list's order.
  void Split(Neighbourhood& after, Neighbourhood& before) const;
};

// Replaces nb by the box of radii (rx, ry, rz) in x-major order (|r| below 1 acts as 0); the
// centre only when with_centre is set.
void ConstructBoxNeighbourhood(Neighbourhood& nb, double rx, double ry, double rz,
                               bool with_centre);

// "size: n", the offsets, then a picture of the bounding box slice by slice: X an offset,
// # the centre when it is an offset, 0 the centre when it is not, . anything else.
// An empty neighbourhood prints "Empty".
std::ostream& operator<<(std::ostream& os, const Neighbourhood& nb);

// In-plane: 4 edge and 8 edge-and-corner neighbours. In space: 6 face, 18 face-and-edge and
// 26 neighbours. The "o" forms put the centre first.
extern const Neighbourhood nb2D_4;
extern const Neighbourhood nb2D_8;
extern const Neighbourhood nb2D_o4;
extern const Neighbourhood nb2D_o8;
extern const Neighbourhood nb3D_6;
extern const Neighbourhood nb3D_18;
extern const Neighbourhood nb3D_26;
extern const Neighbourhood nb3D_o6;
extern const Neighbourhood nb3D_o18;
extern const Neighbourhood nb3D_o26;

}  // namespace ormo
