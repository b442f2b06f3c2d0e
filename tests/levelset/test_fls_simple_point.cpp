// Simple-point tests: the 2D (8, 4) table and the 3D (26, 6) test against component counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "levelset/fls_simple_point.h"
#include "test_util.h"

using namespace ormo::fls;

namespace {

struct P {
  int x, y, z;
};

// Adjacency of a cell list as one bit mask per cell.
template <class Adj>
std::vector<uint32_t> Masks(const std::vector<P>& cells, Adj adj) {
  std::vector<uint32_t> masks(cells.size(), 0);
  for (size_t a = 0; a < cells.size(); ++a)
    for (size_t b = 0; b < cells.size(); ++b)
      if (a != b && adj(cells[a], cells[b])) masks[a] |= 1u << b;
  return masks;
}

// Number of components of the cells in `set` under the adjacency masks; touching receives how
// many of them hold a cell of `wanted`.
int Components(const std::vector<uint32_t>& masks, uint32_t set, uint32_t* touching,
               uint32_t wanted) {
  int count = 0;
  *touching = 0;
  uint32_t left = set;
  while (left) {
    uint32_t comp = left & (~left + 1), frontier = comp;
    while (frontier) {
      uint32_t next = 0;
      for (uint32_t f = frontier; f; f &= f - 1) next |= masks[__builtin_ctz(f)];
      next &= set & ~comp;
      comp |= next;
      frontier = next;
    }
    left &= ~comp;
    ++count;
    if (comp & wanted) ++*touching;
  }
  return count;
}

bool Adj8(const P& a, const P& b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.z - b.z) <= 1; }
bool Adj4(const P& a, const P& b) {
  return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z) == 1;
}

// The 8 neighbours in the bit order of the 2D configuration (128 first).
const std::vector<P> k2D = {{-1, -1, 0}, {0, -1, 0}, {1, -1, 0}, {-1, 0, 0},
                            {1, 0, 0},   {-1, 1, 0}, {0, 1, 0},  {1, 1, 0}};

bool Rule2D(unsigned config) {
  uint32_t object = 0, direct = 0;
  for (int k = 0; k < 8; ++k) {
    if (config >> (7 - k) & 1) object |= 1u << k;
    if (std::abs(k2D[k].x) + std::abs(k2D[k].y) == 1) direct |= 1u << k;
  }
  static const std::vector<uint32_t> m8 = Masks(k2D, Adj8), m4 = Masks(k2D, Adj4);
  uint32_t touching = 0;
  const int objects = Components(m8, object, &touching, 0);
  Components(m4, ~object & 0xffu, &touching, direct);
  return objects == 1 && touching == 1;
}

// The 26 neighbours in raster order.
std::vector<P> Cube() {
  std::vector<P> c;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x)
        if (x || y || z) c.push_back({x, y, z});
  return c;
}

// (26, 6): one 26-component of object among the 26 neighbours, and exactly one 6-component of
// background among the 18 neighbours that contains a face neighbour.
bool Rule3D(uint32_t background) {
  static const std::vector<P> cube = Cube();
  static std::vector<P> n18;
  static std::vector<int> to26;
  static uint32_t faces = 0;
  if (n18.empty()) {
    for (int k = 0; k < 26; ++k) {
      const P& p = cube[k];
      const int nz = (p.x != 0) + (p.y != 0) + (p.z != 0);
      if (nz == 3) continue;
      if (nz == 1) faces |= 1u << n18.size();
      n18.push_back(p);
      to26.push_back(k);
    }
  }
  uint32_t bg18 = 0;
  for (size_t k = 0; k < 18; ++k)
    if (background >> to26[k] & 1) bg18 |= 1u << k;
  static const std::vector<uint32_t> m6 = Masks(n18, Adj4), m26 = Masks(cube, Adj8);
  uint32_t touching = 0;
  Components(m6, bg18, &touching, faces);
  if (touching != 1) return false;
  uint32_t unused = 0;
  return Components(m26, ~background & ((1u << 26) - 1), &unused, 0) == 1;
}

// A 3 x 3 (x 3) grid whose centre is tested, the neighbours set from a configuration.
struct Probe2D {
  Grid<int> g{3, 3, 1, 1, 1, 1, 1};
  NHA_SimplePointInspector inspector{&g};
  bool Test(unsigned config, int centre = 0, int background = 1) {
    const size_t idx[8] = {0, 1, 2, 3, 5, 6, 7, 8};
    for (int k = 0; k < 8; ++k) g.values[idx[k]] = (config >> (7 - k) & 1) ? -1 : background;
    g.values[4] = centre;
    return inspector.IsSimple(4);
  }
};
struct Probe3D {
  Grid<int> g{3, 3, 3, 1, 1, 1, 1};
  NHA_SimplePointInspector3D inspector{&g};
  bool Test(uint32_t background, int centre = 0, int objectValue = -1, int bgValue = 1) {
    int k = 0;
    for (size_t i = 0; i < 27; ++i) {
      if (i == 13) continue;
      g.values[i] = (background >> k++ & 1) ? bgValue : objectValue;
    }
    g.values[13] = centre;
    return inspector.IsSimple(13);
  }
};

uint32_t BackgroundAt(std::initializer_list<P> cells) {
  const std::vector<P> cube = Cube();
  uint32_t b = 0;
  for (const P& c : cells)
    for (int k = 0; k < 26; ++k)
      if (cube[k].x == c.x && cube[k].y == c.y && cube[k].z == c.z) b |= 1u << k;
  return b;
}

}  // namespace

TEST(FlsSimplePoint2D, TableEqualsTheEightFourRule) {
  Probe2D probe;
  int simple = 0;
  for (unsigned n = 0; n < 256; ++n) {
    EXPECT_EQ(probe.Test(n), Rule2D(n)) << n;
    simple += Rule2D(n);
  }
  EXPECT_EQ(simple, 116);
}

TEST(FlsSimplePoint2D, NamedConfigurations) {
  Probe2D probe;
  struct Case {
    unsigned config;
    bool simple;
  };
  const Case cases[] = {
      {0, false},            // isolated
      {255, false},          // interior
      {1, true},             // one diagonal neighbour
      {16 | 8, false},       // (x-1, y) and (x+1, y): two components
      {16 | 128, true},      // (x-1, y) and (x-1, y-1)
      {128 | 1, false},      // two opposite diagonals
      {64 | 32 | 8, true},   // a corner of three
  };
  for (const Case& c : cases) EXPECT_EQ(probe.Test(c.config), c.simple) << c.config;
  // The voxel's own value does not matter, except 5; 5 neighbours count as background.
  for (unsigned n = 0; n < 256; ++n) {
    const bool front = probe.Test(n, 0);
    EXPECT_EQ(probe.Test(n, 1), front);
    EXPECT_EQ(probe.Test(n, -1), front);
    EXPECT_EQ(probe.Test(n, 0, 5), front);
    EXPECT_FALSE(probe.Test(n, 5));
  }
}

TEST(FlsSimplePoint3D, NamedConfigurations) {
  Probe3D probe;
  const uint32_t all = (1u << 26) - 1;
  EXPECT_FALSE(probe.Test(0));    // all object: interior
  EXPECT_FALSE(probe.Test(all));  // no object neighbour
  EXPECT_FALSE(probe.Test(BackgroundAt({{0, 0, -1}, {0, 0, 1}})));  // a tunnel
  EXPECT_TRUE(probe.Test(BackgroundAt({{0, 0, -1}, {0, -1, 0}, {0, -1, -1}})));
  EXPECT_FALSE(probe.Test(BackgroundAt({{0, 0, -1}, {0, -1, 0}})));
  EXPECT_TRUE(probe.Test(all & ~BackgroundAt({{1, 1, 1}})));  // one corner of object
  EXPECT_TRUE(probe.Test(BackgroundAt({{0, 0, 1}})));        // one background face
  // Frame values count as background, and a 5 voxel is never simple.
  const uint32_t corner = all & ~BackgroundAt({{1, 1, 1}});
  EXPECT_TRUE(probe.Test(corner, 0, -1, 5));
  EXPECT_FALSE(probe.Test(corner, 5));
  EXPECT_EQ(probe.Test(corner, 1, 0), true);  // front neighbours are object
}

// A million random configurations of mixed densities against the component counts.
TEST(FlsSimplePoint3D, AgreesWithComponentCountsOnRandomConfigurations) {
  Probe3D probe;
  std::mt19937 rng(2024);
  int simple = 0;
  for (int trial = 0; trial < 1000000; ++trial) {
    // Background densities 1/2, 1/4, 3/4, 1/8 and 7/8 from combined random words.
    const uint32_t a = rng(), b = rng(), c = rng();
    const uint32_t words[5] = {a, a & b, a | b, a & b & c, a | b | c};
    const uint32_t bg = words[trial % 5] & ((1u << 26) - 1);
    const bool want = Rule3D(bg);
    simple += want;
    ASSERT_EQ(probe.Test(bg, trial % 3 - 1), want) << bg;
  }
  EXPECT_GT(simple, 10000);
}

TEST(FlsSimplePoint, Link) {
  ormo_test::KeepAddresses(&NHA_SimplePointInspector::IsSimple,
                           &NHA_SimplePointInspector3D::IsSimple,
                           &NeighbourGraph<18, 4>::Clear, &NeighbourGraph<18, 4>::ReachesAll,
                           &NeighbourGraph<18, 4>::ReachesAllFaces,
                           &NeighbourGraph<26, 16>::Clear, &NeighbourGraph<26, 16>::ReachesAll,
                           &NeighbourGraph<26, 16>::ReachesAllFaces);
}
