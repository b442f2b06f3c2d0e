#pragma once
// Helpers of the level-set tests: brute-force window counts, the interior of a grid, the
// invariants of the voxel-wise propagation, masks of simple shapes, and read access to the
// protected parts of a routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "image3d.h"
#include "levelset/fls_curvature.h"
#include "levelset/fls_grid.h"
#include "levelset/fls_propagation.h"

namespace fls_test {

using ormo::fls::GridBase;
using ormo::fls::NHA_Base;
using ormo::fls::NHA_CircularNeighbourhood;
using ormo::fls::NHA_Grid;

// Grid indices of the interior in raster order.
inline std::vector<size_t> Interior(const GridBase& g) {
  std::vector<size_t> out;
  const size_t z0 = g.sizeZ > 1 ? 1 : 0, z1 = g.sizeZ > 1 ? g.sizeZ - 2 : 0;
  for (size_t z = z0; z <= z1; ++z)
    for (size_t y = 1; y + 1 < g.sizeY; ++y)
      for (size_t x = 1; x + 1 < g.sizeX; ++x) out.push_back(x + g.sizeX * (y + g.sizeY * z));
  return out;
}

// Inside voxels of the box around i clipped to the interior, counted from coordinates.
inline int Recount(const NHA_Grid& g, const NHA_CircularNeighbourhood& w, size_t i) {
  const long x = static_cast<long>(i % g.sizeX), y = static_cast<long>((i / g.sizeX) % g.sizeY),
             z = static_cast<long>(i / g.sliceSize);
  const bool deep = g.sizeZ > 1;
  const long hx = static_cast<long>(w.halfX), hy = static_cast<long>(w.halfY),
             hz = static_cast<long>(w.halfZ);
  const long zLo = deep ? 1 : 0, zHi = deep ? static_cast<long>(g.sizeZ) - 2 : 0;
  int n = 0;
  for (long zz = std::max(z - hz, zLo); zz <= std::min(z + hz, zHi); ++zz)
    for (long yy = std::max(y - hy, 1L); yy <= std::min(y + hy, long(g.sizeY) - 2); ++yy)
      for (long xx = std::max(x - hx, 1L); xx <= std::min(x + hx, long(g.sizeX) - 2); ++xx)
        n += g.values[xx + g.sizeX * (yy + g.sizeY * zz)] == -1;
  return n;
}

// The invariants between steps of the voxel-wise routines: a voxel is queued exactly when it is
// front, queued counters equal a recount, no inside voxel touches an outside one along the
// direct neighbours, and the 5 voxels are those of `fives`.
inline void ExpectPropagationInvariants(const NHA_Base& g, const NHA_CircularNeighbourhood& w,
                                        const std::vector<bool>& fives) {
  size_t zeros = 0;
  const bool deep = g.sizeZ > 1;
  for (size_t i = 0; i < g.total; ++i) {
    ASSERT_EQ(g.values[i] == 5, fives[i]) << "a 5 voxel changed at " << i;
    const bool queued = g.queue.PositionOf(i) != SIZE_MAX;
    ASSERT_EQ(queued, g.values[i] == 0) << i;
    if (queued) {
      ++zeros;
      ASSERT_EQ(g.counters[i], Recount(g, w, i)) << i;
    }
    if (g.values[i] == -1) {
      for (size_t s : {size_t{1}, g.sizeX, deep ? g.sliceSize : size_t{0}}) {
        if (s == 0) continue;
        ASSERT_NE(g.values[i + s], 1) << "inside touches outside at " << i;
        ASSERT_NE(g.values[i - s], 1) << "inside touches outside at " << i;
      }
    }
  }
  ASSERT_EQ(zeros, g.queue.Size());
}

inline std::vector<bool> FivesOf(const GridBase& g, const std::vector<int>& values) {
  std::vector<bool> f(g.total);
  for (size_t i = 0; i < g.total; ++i) f[i] = values[i] == 5;
  return f;
}

// A mask of x * y * z voxels that holds where inside(x, y, z) is true.
inline ormo::Image3d<bool> MaskOf(size_t sx, size_t sy, size_t sz,
                                  const std::function<bool(long, long, long)>& inside) {
  ormo::Image3d<bool> m;
  m.MakeRoom(sx, sy, sz);
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x)
        m.SetVoxel(x, y, z, inside(static_cast<long>(x), static_cast<long>(y),
                                   static_cast<long>(z)));
  return m;
}

// 2 |a and b| / (|a| + |b|) of two masks of one size.
inline double Dice(const ormo::Image3d<bool>& a, const ormo::Image3d<bool>& b) {
  size_t both = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.GetImageSize(); ++i) {
    both += a.GetVoxel(i) && b.GetVoxel(i);
    na += a.GetVoxel(i);
    nb += b.GetVoxel(i);
  }
  return 2.0 * double(both) / double(na + nb);
}

inline size_t CountTrue(const ormo::Image3d<bool>& m) {
  size_t n = 0;
  for (const bool* p = m.begin(); p != m.end(); ++p) n += *p;
  return n;
}

}  // namespace fls_test

namespace fls_test {

// Reads the protected parts of a voxel-wise routine (tests only).
struct Peek : ormo::fls::NHA_Routine {
  static NHA_Base* Grid(ormo::fls::Routine<int>* r) {
    return dynamic_cast<ormo::fls::NHA_Routine&>(*r).*(&Peek::base);
  }
  static ormo::fls::NHA_Curvature* Curvature(ormo::fls::Routine<int>* r) {
    return (dynamic_cast<ormo::fls::NHA_Routine&>(*r).*(&Peek::curvature)).get();
  }
  static ormo::fls::NHA_Initializer* Initializer(ormo::fls::Routine<int>* r) {
    return (dynamic_cast<ormo::fls::NHA_Routine&>(*r).*(&Peek::initializer)).get();
  }
  static ormo::fls::SpeedFunction* Speed(ormo::fls::Routine<int>* r) {
    return (dynamic_cast<ormo::fls::NHA_Routine&>(*r).*(&Peek::speedFunction)).get();
  }
  static const ormo::fls::ResultCreator* Creator(ormo::fls::Routine<int>* r) {
    return (static_cast<ormo::fls::Routine<int>&>(*r).*(&Peek::resultCreator)).get();
  }
  static ormo::fls::NHA_Neighbourhood* Neighbourhood(ormo::fls::Routine<int>* r) {
    return (dynamic_cast<ormo::fls::NHA_Routine&>(*r).*(&Peek::neighbourhood)).get();
  }
};

// Steps r until it is exhausted or `budget` steps are done, checking the propagation
// invariants before the first and after every step.
inline void StepChecked(ormo::fls::Routine<int>* r, size_t budget) {
  NHA_Base* g = Peek::Grid(r);
  const NHA_CircularNeighbourhood& w = *Peek::Curvature(r)->window;
  const std::vector<bool> fives = FivesOf(*g, g->values);
  ExpectPropagationInvariants(*g, w, fives);
  for (size_t k = 0; k < budget && r->HasNext(); ++k) {
    r->Iterate(1);
    ExpectPropagationInvariants(*g, w, fives);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace fls_test
