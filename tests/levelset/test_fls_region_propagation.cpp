// Global, topology-preserving and local region propagation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "exceptions.h"
#include "fls_test_util.h"
#include "levelset/fls_builders.h"
#include "levelset/fls_input_images.h"
#include "levelset/fls_region_propagation.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::fls;
using fls_test::CountTrue;
using fls_test::Dice;
using fls_test::MaskOf;

namespace {

std::unique_ptr<Routine<int>> Own(Routine<int>* r) { return std::unique_ptr<Routine<int>>(r); }

// Read access to the parts of the region routines (tests only).
struct PeekGlob : Glob_Reg_NHA_Routine {
  static Glob_Reg_NHA_Base* Grid(Routine<int>* r) {
    return dynamic_cast<Glob_Reg_NHA_Routine&>(*r).*(&PeekGlob::base);
  }
  static ObjectManager* Manager(Routine<int>* r) {
    return (dynamic_cast<Glob_Reg_NHA_Routine&>(*r).*(&PeekGlob::manager)).get();
  }
};
struct PeekLoc : Loc_Reg_NHA_Routine {
  static Loc_Reg_NHA_Base* Grid(Routine<int>* r) {
    return dynamic_cast<Loc_Reg_NHA_Routine&>(*r).*(&PeekLoc::base);
  }
  static ObjectManager* Manager(Routine<int>* r) {
    return (dynamic_cast<Loc_Reg_NHA_Routine&>(*r).*(&PeekLoc::manager)).get();
  }
  static NHA_CurvatureBase* Curvature(Routine<int>* r) {
    return (dynamic_cast<Loc_Reg_NHA_Routine&>(*r).*(&PeekLoc::curvature)).get();
  }
};

// A force of fixed value: with weight 1 a region speed of constant value s.
struct FixedForce : MeanCurvatureForce {
  explicit FixedForce(const float* s) : s(s) {}
  float Evaluate(size_t) override { return *s; }
  const float* s;
};

// The records against a recount of the grid: -1 and 0 in record 1, 1 in record 0, 5 nowhere.
void ExpectRecordsMatch(const NHA_Grid& g, const ObjectManager& m, const float* I) {
  size_t size[2] = {0, 0};
  double sum[2] = {0, 0};
  for (size_t i = 0; i < g.total; ++i) {
    if (g.values[i] == 5) continue;
    const int k = g.values[i] == 1 ? 0 : 1;
    ++size[k];
    sum[k] += I[i];
  }
  for (int k = 0; k < 2; ++k) {
    const auto it = m.objects.find(k);
    const size_t have = it == m.objects.end() ? 0 : it->second.size;
    ASSERT_EQ(have, size[k]) << "record " << k;
    if (have) {
      ASSERT_NEAR(it->second.Sum(), sum[k], 1e-6 * (1 + sum[k]));
      ASSERT_NEAR(it->second.avg, sum[k] / double(size[k]), 1e-5);
    }
  }
}

// Between steps of the global routine: front = the 0 voxels, each once; no -1 beside a 1;
// 5 voxels unchanged.
void ExpectGlobalInvariants(const Glob_Reg_NHA_Base& g, const std::vector<bool>& fives) {
  std::vector<char> listed(g.total, 0);
  for (size_t v : g.front) {
    ASSERT_EQ(g.values[v], 0);
    ASSERT_FALSE(listed[v]) << "listed twice: " << v;
    listed[v] = 1;
  }
  const bool deep = g.sizeZ > 1;
  for (size_t i = 0; i < g.total; ++i) {
    ASSERT_EQ(g.values[i] == 5, fives[i]) << i;
    ASSERT_EQ(g.values[i] == 0, bool(listed[i])) << i;
    if (g.values[i] != -1) continue;
    for (size_t s : {size_t{1}, g.sizeX, deep ? g.sliceSize : size_t{0}}) {
      if (s == 0) continue;
      ASSERT_NE(g.values[i + s], 1) << "inside touches outside at " << i;
      ASSERT_NE(g.values[i - s], 1) << "inside touches outside at " << i;
    }
  }
}

// A framed image of a noisy two-level object (values 0.25 / 0.75, noise of deviation sigma).
struct NoisyScene {
  Image3d<float> framed;
  Image3d<bool> truth, init;
  NoisyScene(size_t sx, size_t sy, size_t sz, double sigma, unsigned seed) {
    const double cx = sx * 0.45, cy = sy * 0.55, cz = (sz - 1) * 0.5, r = std::min(sx, sy) * 0.3;
    truth = MaskOf(sx, sy, sz, [&](long x, long y, long z) {
      const double dz = sz > 1 ? z - cz : 0;
      return std::hypot(std::hypot((x - cx) / 1.2, y - cy), dz) <= r;
    });
    init = MaskOf(sx, sy, sz, [&](long x, long y, long z) {
      return x >= long(sx / 4) && x < long(sx - sx / 4) && y >= long(sy / 4) &&
             y < long(sy - sy / 4) && (sz == 1 || (z >= long(sz / 4) && z < long(sz - sz / 4)));
    });
    Image3d<float> img;
    img.MakeRoom(sx, sy, sz);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (size_t i = 0; i < img.GetImageSize(); ++i)
      img.SetVoxel(i, float((truth.GetVoxel(i) ? 0.75 : 0.25) + noise(rng)));
    img.SetResolution(Resolution(1, 1, 1));
    RegionSpeedImage(img, framed);
  }
};

Image3d<bool> ObjectMask(Routine<int>& r, const Vector3d<size_t>& size,
                         ResultCreator::ResType type = ResultCreator::InsideOrFront) {
  Image3d<bool> m;
  m.MakeRoom(size);
  r.Mask(m.begin(), type, false);
  return m;
}

// Components of the object (-1, 0; 8- or 26-connected) and of the background (1 and 5, frame
// included; 4- or 6-connected) of a grid.
std::pair<int, int> Components(const NHA_Grid& g) {
  const bool deep = g.sizeZ > 1;
  std::vector<int> seen(g.total, 0);
  auto count = [&](bool object) {
    int n = 0;
    for (size_t s = 0; s < g.total; ++s) {
      if (seen[s] || (g.values[s] <= 0) != object) continue;
      ++n;
      std::vector<size_t> stack = {s};
      seen[s] = 1;
      while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        const long x = long(i % g.sizeX), y = long((i / g.sizeX) % g.sizeY),
                   z = long(i / g.sliceSize);
        for (long dz = deep ? -1 : 0; dz <= (deep ? 1 : 0); ++dz)
          for (long dy = -1; dy <= 1; ++dy)
            for (long dx = -1; dx <= 1; ++dx) {
              const int steps = (dx != 0) + (dy != 0) + (dz != 0);
              if (steps == 0 || (!object && steps > 1)) continue;
              const long nx = x + dx, ny = y + dy, nz = z + dz;
              if (nx < 0 || ny < 0 || nz < 0 || nx >= long(g.sizeX) || ny >= long(g.sizeY) ||
                  nz >= long(g.sizeZ))
                continue;
              const size_t j = size_t(nx) + g.sizeX * (size_t(ny) + g.sizeY * size_t(nz));
              if (!seen[j] && (g.values[j] <= 0) == object) {
                seen[j] = 1;
                stack.push_back(j);
              }
            }
      }
    }
    return n;
  };
  const int objects = count(true);
  return {objects, count(false)};
}

// A global routine of constant speed *s over the 2D mask init (framed intensities I).
struct ConstantSpeedGlobal {
  float s = 1.0f;
  std::vector<float> I;
  std::unique_ptr<Routine<int>> routine;
  ConstantSpeedGlobal(const Image3d<bool>& init, bool topology) {
    const size_t gx = init.GetSizeX() + 2, gy = init.GetSizeY() + 2;
    auto* g = new Glob_Reg_NHA_Base(gx, gy, 1, 1, 1, 1);
    I.assign(g->total, 0.5f);
    auto* m = new ObjectManager(I.data());
    NHA_Initializer* unusedBase = nullptr;
    (void)unusedBase;
    Reg_NHA_Initializer* ini = topology ? new TP_Reg_NHA_Initializer(g, init.begin(), m)
                                        : new Reg_NHA_Initializer(g, init.begin(), m);
    NHA_Predicate* outside = topology ? static_cast<NHA_Predicate*>(new NHA_PredicateGreater<0>)
                                      : new NHA_PredicateEqual<1>;
    auto* nb = new NHA_Neighbourhood(g, new NeighbourIndices2D_4(g), new NHA_PredicateEqual<-1>,
                                     outside);
    auto* speed = new RegionSpeedFunction(new FixedForce(&s), 1.0f, m);
    auto* curv = new NHA_CurvatureBase(g, new NHA_CircularNeighbourhood(g, 1));
    auto* creator = new NHA_ResultCreator(g);
    if (topology)
      routine.reset(new TP_Glob_Reg_NHA_Routine(g, m, ini, nb, speed, curv, creator,
                                                new NHA_SimplePointInspector(g)));
    else
      routine.reset(new Glob_Reg_NHA_Routine(g, m, ini, nb, speed, curv, creator));
  }
};

}  // namespace

// The Must-show run: a noisy two-level image segmented by the global Chan-Vese routine, with
// the invariants and the records checked after every step, convergence after an even number of
// steps.
TEST(FlsGlobalRegion, SegmentsANoisyTwoLevelImage) {
  struct Case {
    size_t x, y, z;
    bool topology;
  };
  for (const Case& c : {Case{48, 40, 1, false}, Case{48, 40, 1, true}, Case{26, 24, 22, false},
                        Case{26, 24, 22, true}}) {
    SCOPED_TRACE(std::to_string(c.z) + (c.topology ? " topology" : ""));
    const NoisyScene scene(c.x, c.y, c.z, 0.12, 5);
    auto r = Own(GlobChanVeseRoutine(scene.framed, scene.init, nullptr, c.topology, 1, 0.2f,
                                     1.0f, 1.0f));
    r->Initialize();
    Glob_Reg_NHA_Base* g = PeekGlob::Grid(r.get());
    const ObjectManager& m = *PeekGlob::Manager(r.get());
    const std::vector<bool> fives = fls_test::FivesOf(*g, g->values);
    const std::pair<int, int> topology = Components(*g);
    ExpectRecordsMatch(*g, m, scene.framed.begin());
    for (int step = 0; step < 200 && !r->Converged(); ++step) {
      r->Iterate(1);
      ExpectGlobalInvariants(*g, fives);
      ExpectRecordsMatch(*g, m, scene.framed.begin());
      if (c.topology) {
        ASSERT_EQ(Components(*g), topology);
      }
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(r->Converged());
    EXPECT_EQ(r->iterations % 2, 0u);
    const double dice =
        Dice(ObjectMask(*r, scene.truth.GetSize(), ResultCreator::Inside), scene.truth);
    // Measured 0.962 (2D) and 0.922 (3D: the boundary layer holds a third of the object).
    EXPECT_GT(dice, c.z > 1 ? 0.9 : 0.95);
    // IterateUntilConvergence does nothing more.
    r->IterateUntilConvergence(10);
    EXPECT_EQ(r->iterations % 2, 0u);
  }
}

TEST(FlsGlobalRegion, ConstantSpeedsMoveOneLayerPerStep) {
  const Image3d<bool> square = MaskOf(9, 9, 1, [](long x, long y, long) {
    return x >= 3 && x <= 5 && y >= 3 && y <= 5;
  });
  struct Case {
    float s;
    size_t after1, after2;  // object voxels (-1 and 0) after one and two steps
  };
  // 0 and NaN move out like negative speeds; a 3x3 square keeps its centre for one step.
  const float nan = std::nanf("");
  for (const Case& c : {Case{1.0f, 21, 37}, Case{-1.0f, 1, 0}, Case{0.0f, 1, 0},
                        Case{nan, 1, 0}}) {
    ConstantSpeedGlobal run(square, false);
    run.s = c.s;
    Routine<int>& r = *run.routine;
    r.Initialize();
    EXPECT_EQ(r.PendingCount(), 8u);
    r.Iterate(1);
    EXPECT_EQ(CountTrue(ObjectMask(r, square.GetSize())), c.after1) << c.s;
    r.Iterate(1);
    EXPECT_EQ(CountTrue(ObjectMask(r, square.GetSize())), c.after2) << c.s;
    if (c.after2 == 0) {
      EXPECT_FALSE(r.HasNext());
      EXPECT_EQ(r.iterations, 2u);
    }
  }
  // Growth stops at the frame; the front then empties.
  ConstantSpeedGlobal grow(square, false);
  grow.routine->Initialize();
  grow.routine->Iterate(100);
  EXPECT_FALSE(grow.routine->HasNext());
  EXPECT_EQ(CountTrue(ObjectMask(*grow.routine, square.GetSize())), 81u);
}

// A front voxel sent out by step 4 and claimed by an incoming neighbour in step 5 ends as front
// and counted in the object.
TEST(FlsGlobalRegion, OutwardMoveUndoneInTheSameStep) {
  const Image3d<bool> bar = MaskOf(6, 3, 1, [](long x, long y, long) { return y == 1 && x >= 1 && x <= 3; });
  ConstantSpeedGlobal run(bar, false);
  auto& r = *run.routine;
  r.Initialize();
  Glob_Reg_NHA_Base* g = PeekGlob::Grid(&r);
  // Speeds per voxel: the left voxel leaves, the middle one grows.
  struct Split : RegionSpeedFunction {
    Split(ObjectManager* m, size_t out) : RegionSpeedFunction(new FixedForce(&one), 1, m), out(out) {}
    float Evaluate(size_t i) override { return i == out ? -1.0f : 1.0f; }
    float one = 1;
    size_t out;
  };
  const size_t left = 2 + 8 * 2, middle = left + 1;
  ObjectManager* m = PeekGlob::Manager(&r);
  struct Swap : Glob_Reg_NHA_Routine {
    static void Speed(Routine<int>& r, RegionSpeedFunction* s) {
      (dynamic_cast<Glob_Reg_NHA_Routine&>(r).*(&Swap::speedFunction)).reset(s);
    }
  };
  Swap::Speed(r, new Split(m, left));
  ASSERT_EQ(g->values[left], 0);
  ASSERT_EQ(g->values[middle], 0);
  const size_t before = m->objects.at(1).size;
  r.Iterate(1);
  EXPECT_EQ(g->values[left], 0);
  EXPECT_EQ(g->values[middle], -1);
  EXPECT_EQ(m->objects.at(1).size, before + 5);  // the left voxel is back, five newcomers
  ExpectRecordsMatch(*g, *m, run.I.data());
}

TEST(FlsGlobalRegion, LifecycleAndInfo) {
  const Image3d<bool> none = MaskOf(5, 4, 1, [](long, long, long) { return false; });
  ConstantSpeedGlobal run(none, false);
  Routine<int>& r = *run.routine;
  EXPECT_FALSE(r.HasNext());  // built: empty front
  r.Initialize();
  EXPECT_FALSE(r.HasNext());
  EXPECT_EQ(PeekGlob::Manager(&r)->objects.size(), 1u);
  ORMO_EXPECT_THROW_MSG(r.Initialize(), InternalException,
                        "The routine has already been initialized!");
  EXPECT_EQ(PeekGlob::Manager(&r)->objects.at(0).size, 20u);  // not counted twice
  // A step on an empty front still advances the convergence countdown.
  const int countdown = PeekGlob::Manager(&r)->countdown;
  r.Step();
  EXPECT_NE(PeekGlob::Manager(&r)->countdown, countdown);
  const std::streamsize precision = std::cout.precision();
  const std::string info = ormo_test::Capture(std::cout, [&] { r.Info(); });
  EXPECT_EQ(info, std::string(53, '=') +
                      "\nTotal number of iterations: 0\nNext iteration: No\nConvergence: No\n"
                      "Object 0: size = 20, avg = 0.5, var = 0\n");
  EXPECT_EQ(std::cout.precision(), precision);
}

// The topology-preserving routine: growing discs never merge, a shrinking ring keeps its hole,
// and a front beside the frame stays while its speed is positive.
TEST(FlsGlobalRegion, TopologyPreservingKeepsTopology) {
  const Image3d<bool> discs = MaskOf(21, 11, 1, [](long x, long y, long) {
    return std::hypot(x - 5, y - 5) <= 2 || std::hypot(x - 15, y - 5) <= 2;
  });
  const Image3d<bool> ring = MaskOf(15, 15, 1, [](long x, long y, long) {
    const double d = std::hypot(x - 7, y - 7);
    return d >= 2 && d <= 5;
  });
  struct Case {
    const Image3d<bool>* init;
    float s;
    std::pair<int, int> components;
  };
  for (const Case& c : {Case{&discs, 1.0f, {2, 1}}, Case{&ring, -1.0f, {1, 2}}}) {
    ConstantSpeedGlobal run(*c.init, true);
    run.s = c.s;
    Routine<int>& r = *run.routine;
    r.Initialize();
    const NHA_Grid& g = *PeekGlob::Grid(&r);
    ASSERT_EQ(Components(g), c.components);
    for (int k = 0; k < 40; ++k) {
      r.Iterate(1);
      ASSERT_EQ(Components(g), c.components) << k;
      ExpectRecordsMatch(g, *PeekGlob::Manager(&r), run.I.data());
    }
    EXPECT_TRUE(r.HasNext());
    if (c.s > 0) {
      // Grown up to the frame and up to a one-voxel gap between the two objects.
      const size_t object = CountTrue(ObjectMask(r, c.init->GetSize()));
      EXPECT_EQ(object, 21u * 11 - 11);
    }
  }
}

// The Euler characteristic of the object (-1, 0) of a 3D grid as a union of closed voxel cubes,
// which joins voxels across corners as the 26-connected object does: vertices - edges + faces -
// cubes. With the component and cavity counts it fixes the number of tunnels.
long EulerCharacteristic(const NHA_Grid& g) {
  const size_t X = g.sizeX + 1, Y = g.sizeY + 1, Z = g.sizeZ + 1, n = X * Y * Z;
  // Cells by their lowest lattice corner: 0 vertices, 1-3 edges along x, y, z, 4-6 faces
  // normal to x, y, z.
  std::vector<std::vector<bool>> cells(7, std::vector<bool>(n, false));
  long cubes = 0;
  for (size_t z = 0; z < g.sizeZ; ++z)
    for (size_t y = 0; y < g.sizeY; ++y)
      for (size_t x = 0; x < g.sizeX; ++x) {
        if (g.values[x + g.sizeX * (y + g.sizeY * z)] > 0) continue;
        ++cubes;
        for (size_t c = 0; c < 8; ++c) {
          const size_t dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
          const size_t at = (x + dx) + X * ((y + dy) + Y * (z + dz));
          cells[0][at] = true;
          if (dx == 0) cells[1][at] = true;
          if (dy == 0) cells[2][at] = true;
          if (dz == 0) cells[3][at] = true;
          if (dy == 0 && dz == 0) cells[4][at] = true;
          if (dx == 0 && dz == 0) cells[5][at] = true;
          if (dx == 0 && dy == 0) cells[6][at] = true;
        }
      }
  long count[7] = {};
  for (size_t k = 0; k < 7; ++k) count[k] = std::count(cells[k].begin(), cells[k].end(), true);
  return count[0] - (count[1] + count[2] + count[3]) + (count[4] + count[5] + count[6]) - cubes;
}

// Object components, background components (cavities and the outside) and the Euler
// characteristic of a grid's object.
std::tuple<int, int, long> TopologyOf(const NHA_Grid& g) {
  const std::pair<int, int> c = Components(g);
  return {c.first, c.second, EulerCharacteristic(g)};
}

// In 3D the topology-preserving routine keeps the components, cavities and tunnels of its start
// object at every step, where the free routine, on the same image, joins two seeds, fills a
// cavity or bores a tunnel.
TEST(FlsGlobalRegion, TopologyPreservingKeepsTopologyIn3D) {
  const auto ball = [](long x, long y, long z, double cx, double cy, double cz) {
    return std::hypot(std::hypot(x - cx, y - cy), z - cz);
  };
  struct Case {
    const char* what;
    std::function<bool(long, long, long)> truth, init;
  };
  const Case cases[] = {
      {"dumbbell from two seeds",
       [&](long x, long y, long z) {
         return ball(x, y, z, 5, 10, 10) <= 4 || ball(x, y, z, 15, 10, 10) <= 4 ||
                (x >= 5 && x <= 15 && std::hypot(y - 10, z - 10) <= 2);
       },
       [](long x, long y, long z) {
         return (std::labs(x - 5) <= 1 || std::labs(x - 15) <= 1) && std::labs(y - 10) <= 1 &&
                std::labs(z - 10) <= 1;
       }},
      {"ball from a hollow ball",
       [&](long x, long y, long z) { return ball(x, y, z, 10, 10, 10) <= 8; },
       [&](long x, long y, long z) {
         const double d = ball(x, y, z, 10, 10, 10);
         return d <= 7 && d > 3;
       }},
      {"ring from a slab",
       [&](long x, long y, long z) {
         return std::hypot(std::hypot(x - 10, y - 10) - 6, z - 10) <= 2.5;
       },
       [](long x, long y, long z) {
         return x >= 2 && x <= 18 && y >= 2 && y <= 18 && z >= 8 && z <= 12;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image3d<bool> truth = MaskOf(21, 21, 21, c.truth), init = MaskOf(21, 21, 21, c.init);
    Image3d<float> img;
    img.MakeRoom(truth.GetSize());
    for (size_t i = 0; i < img.GetImageSize(); ++i)
      img.SetVoxel(i, truth.GetVoxel(i) ? 0.75f : 0.25f);
    img.SetResolution(Resolution(1, 1, 1));
    Image3d<float> framed;
    RegionSpeedImage(img, framed);
    std::tuple<int, int, long> start, freeEnd;
    for (bool topology : {false, true}) {
      auto r = Own(GlobChanVeseRoutine(framed, init, nullptr, topology, 1, 0.3f, 1.0f, 1.0f));
      r->Initialize();
      const NHA_Grid& g = *PeekGlob::Grid(r.get());
      start = TopologyOf(g);
      for (int step = 0; step < 300 && !r->Converged(); ++step) {
        r->Iterate(1);
        if (topology) {
          ASSERT_EQ(TopologyOf(g), start) << "step " << step;
        }
      }
      if (!topology) freeEnd = TopologyOf(g);
    }
    EXPECT_NE(freeEnd, start);
  }
}

// Agreement with scikit-image's morphological Chan-Vese on the committed noisy images.
TEST(FlsGlobalRegion, AgreesWithScikitImage) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/fls_region_skimage.txt");
  ASSERT_TRUE(file) << "missing tests/data/fls_region_skimage.txt";
  std::string word, name;
  while (file >> word && word == "case") {
    size_t sx, sy, sz;
    file >> name >> sx >> sy >> sz;
    SCOPED_TRACE(name);
    const size_t n = sx * sy * sz;
    Image3d<unsigned char> img;
    Image3d<bool> init, peer;
    img.MakeRoom(sx, sy, sz);
    init.MakeRoom(sx, sy, sz);
    peer.MakeRoom(sx, sy, sz);
    for (auto* title : {"image", "init", "result"}) {
      file >> word;
      ASSERT_EQ(word, title);
      for (size_t i = 0; i < n; ++i) {
        int v;
        file >> v;
        if (word == "image") img.SetVoxel(i, static_cast<unsigned char>(v));
        else if (word == "init") init.SetVoxel(i, v != 0);
        else peer.SetVoxel(i, v != 0);
      }
    }
    img.SetResolution(Resolution(1, 1, 1));
    Image3d<float> framed;
    RegionSpeedImage(img, framed);
    for (bool topology : {false, true}) {
      auto r = Own(GlobChanVeseRoutine(framed, init, nullptr, topology, 1, 0.3f, 1.0f, 1.0f));
      r->Initialize();
      const std::tuple<int, int, long> start = TopologyOf(*PeekGlob::Grid(r.get()));
      r->IterateUntilConvergence(500);
      EXPECT_TRUE(r->Converged());
      if (topology) {
        EXPECT_EQ(TopologyOf(*PeekGlob::Grid(r.get())), start);
      }
      // The settled inside; the front is the layer that flips between two positions.
      const double dice = Dice(ObjectMask(*r, init.GetSize(), ResultCreator::Inside), peer);
      // Measured 0.964 (2D) and 0.954 (3D). The ball has radius 14: at radius 8 its boundary
      // layer held a third of the voxels and the agreement fell to 0.92.
      EXPECT_GT(dice, 0.95) << topology;
    }
  }
}

// ---- local ---------------------------------------------------------------------------------

namespace {

// Between steps of the local routine: a node exactly for each 0 voxel, counters of front voxels
// equal a recount.
void ExpectLocalInvariants(Routine<int>* r, const std::vector<bool>& fives) {
  const Loc_Reg_NHA_Base& g = *PeekLoc::Grid(r);
  const NHA_CircularNeighbourhood& w = *PeekLoc::Curvature(r)->window;
  std::vector<int> nodes(g.total, 0);
  for (const NHA_Node* n : g.nodes.Nodes()) ++nodes[n->index];
  for (size_t i = 0; i < g.total; ++i) {
    ASSERT_EQ(g.values[i] == 5, fives[i]) << i;
    ASSERT_EQ(nodes[i], g.values[i] == 0 ? 1 : 0) << i;
    if (g.values[i] == 0) {
      ASSERT_EQ(g.counters[i], fls_test::Recount(g, w, i)) << i;
    }
  }
}

}  // namespace

TEST(FlsLocalRegion, SegmentsWithInvariantsAfterEveryStep) {
  for (bool rd : {false, true}) {
    const NoisyScene scene(24, 20, 1, 0.1, 9);
    Image3d<bool> domain = MaskOf(24, 20, 1, [](long x, long, long) { return x != 20; });
    auto r = Own(rd ? LocRoussonDericheRoutine(scene.framed, scene.init, &domain, 1, 0.2f)
                    : LocChanVeseRoutine(scene.framed, scene.init, &domain, 1, 0.2f, 1, 1));
    r->Initialize();
    const Loc_Reg_NHA_Base& g = *PeekLoc::Grid(r.get());
    const std::vector<bool> fives = fls_test::FivesOf(g, g.values);
    ExpectLocalInvariants(r.get(), fives);
    for (int k = 0; k < 3000 && r->HasNext(); ++k) {
      r->Iterate(1);
      ExpectLocalInvariants(r.get(), fives);
      ExpectRecordsMatch(g, *PeekLoc::Manager(r.get()), scene.framed.begin());
      ASSERT_FALSE(r->Converged());
      if (HasFatalFailure()) return;
    }
    Image3d<bool> truth = scene.truth;
    for (size_t y = 0; y < 20; ++y) truth.SetVoxel(20, y, 0, false);
    EXPECT_GT(Dice(ObjectMask(*r, truth.GetSize()), truth), 0.9) << rd;
  }
}

// All start nodes wait at time 0 with the same speed: they are settled last-inserted first, that
// is in reverse raster order, and before the nodes they expose (which wait from time 1).
TEST(FlsLocalRegion, TiesGoToTheLatestInsertedNode) {
  const Image3d<bool> square = MaskOf(7, 7, 1, [](long x, long y, long) {
    return x >= 2 && x <= 4 && y >= 2 && y <= 4;
  });
  float s = 1.0f;
  auto* g = new Loc_Reg_NHA_Base(9, 9, 1, 1, 1, 1);
  std::vector<float> I(g->total, 0.5f);
  auto* m = new ObjectManager(I.data());
  auto r = Own(new Loc_Reg_NHA_Routine(
      g, m, new Reg_NHA_Initializer(g, square.begin(), m),
      new NHA_Neighbourhood(g, new NeighbourIndices2D_4(g), new NHA_PredicateEqual<-1>,
                            new NHA_PredicateEqual<1>),
      new RegionSpeedFunction(new FixedForce(&s), 1.0f, m),
      new NHA_CurvatureBase(g, new NHA_CircularNeighbourhood(g, 1)), new NHA_ResultCreator(g)));
  ORMO_EXPECT_THROW_MSG(r->Step(), InternalException, "Cannot pop from the empty list!");
  r->Initialize();
  std::vector<size_t> start;
  for (size_t i = 0; i < g->total; ++i)
    if (g->values[i] == 0) start.push_back(i);
  ASSERT_EQ(start.size(), 8u);
  for (size_t k = 0; k < start.size(); ++k) {
    const size_t expected = start[start.size() - 1 - k];
    ASSERT_EQ(g->values[expected], 0);
    r->Step();
    EXPECT_EQ(g->values[expected], -1) << k;
  }
  // Now only newcomers wait, all from time 1.
  for (const NHA_Node* n : g->nodes.Nodes()) EXPECT_EQ(n->baseTime, 1.0f);
  const size_t newest = g->nodes.Nodes().front()->index;
  r->Step();
  EXPECT_EQ(g->values[newest], -1);
  EXPECT_FALSE(r->Converged());
  // Speed 0 and NaN settle outside.
  for (float bad : {0.0f, std::nanf("")}) {
    s = bad;
    const std::vector<int> before = g->values;
    r->Step();
    size_t out = 0;
    for (size_t i = 0; i < g->total; ++i) out += before[i] == 0 && g->values[i] == 1;
    EXPECT_EQ(out, 1u);
  }
  ORMO_EXPECT_THROW_MSG(r->Initialize(), InternalException,
                        "The routine has already been initialized!");
  const std::string info = ormo_test::Capture(std::cout, [&] { r->Info(); });
  EXPECT_NE(info.find("Convergence: No\nObject 0: size = "), std::string::npos) << info;
  EXPECT_NE(info.find("\nObject 1: size = "), std::string::npos) << info;
}

// ---- labelled ------------------------------------------------------------------------------

namespace {

struct PeekLab : Lab_Glob_Reg_NHA_Routine {
  static Lab_Glob_Reg_NHA_Base* Grid(Routine<int>* r) {
    return dynamic_cast<Lab_Glob_Reg_NHA_Routine&>(*r).*(&PeekLab::base);
  }
  static ObjectManager* Manager(Routine<int>* r) {
    return (dynamic_cast<Lab_Glob_Reg_NHA_Routine&>(*r).*(&PeekLab::manager)).get();
  }
};

// A speed given per grid voxel by a function.
struct SpeedOf : RegionSpeedFunction {
  SpeedOf(ObjectManager* m, std::function<float(size_t)> f)
      : RegionSpeedFunction(new FixedForce(&zero), 1, m), f(std::move(f)) {}
  float Evaluate(size_t i) override { return f(i); }
  float zero = 0;
  std::function<float(size_t)> f;
};

// A 2D labelled routine over labels (and domain) with framed intensities I and speed f.
struct LabRun {
  std::vector<float> I;
  std::unique_ptr<Routine<int>> routine;
  Lab_Glob_Reg_NHA_Base* g;
  LabRun(const Image3d<unsigned short>& labels, const Image3d<bool>* domain, bool separate,
         std::function<float(size_t)> f) {
    const size_t gx = labels.GetSizeX() + 2, gy = labels.GetSizeY() + 2;
    g = new Lab_Glob_Reg_NHA_Base(gx, gy, 1, 1, 1, 1);
    I.assign(g->total, 0.0f);
    for (size_t i = 0; i < g->total; ++i) I[i] = float(i % 13) / 13;
    std::valarray<unsigned short>* l = &g->labels;
    ObjectManager* m = separate ? new LabObjectManager(I.data(), &(*l)[0]) : new ObjectManager(I.data());
    Lab_Reg_NHA_Initializer* ini =
        domain ? new Lab_Reg_NHA_DomainInitializer(g, l, m, labels.begin(), domain->begin())
               : new Lab_Reg_NHA_Initializer(g, l, m, labels.begin());
    routine.reset(new Lab_Glob_Reg_NHA_Routine(
        g, m, ini,
        new Lab_NHA_Neighbourhood(g, new NeighbourIndices2D_4(g), new NHA_PredicateEqual<-1>,
                                  new NHA_PredicateEqual<1>, l),
        new SpeedOf(m, std::move(f)), new Lab_NHA_Curvature(g, new NHA_CircularNeighbourhood(g, 1), l),
        new Lab_NHA_ResultCreator(g, l)));
  }
};

Image3d<unsigned short> LabelsOf(size_t sx, size_t sy, size_t sz,
                                 const std::function<unsigned short(long, long, long)>& f) {
  Image3d<unsigned short> out;
  out.MakeRoom(sx, sy, sz);
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x) out.SetVoxel(x, y, z, f(long(x), long(y), long(z)));
  return out;
}

// Between steps of the labelled routine: those of the global routine, labels nonzero exactly on
// -1 and 0 voxels, no inside voxel beside a voxel of another label, labels of settled voxels
// unchanged, and the records equal a recount per label (all in record 1 when shared).
void ExpectLabelledInvariants(Routine<int>* r, const std::vector<bool>& fives, bool separate,
                              const float* I, std::vector<unsigned short>& lastLabels) {
  const Lab_Glob_Reg_NHA_Base& g = *PeekLab::Grid(r);
  ExpectGlobalInvariants(g, fives);
  const bool deep = g.sizeZ > 1;
  std::map<unsigned short, std::pair<size_t, double>> want;
  for (size_t i = 0; i < g.total; ++i) {
    const int v = g.values[i];
    const unsigned short l = g.labels[i];
    ASSERT_EQ(l != 0, v == -1 || v == 0) << i;
    if (v == -1) {
      ASSERT_EQ(l, lastLabels[i]) << "an inside voxel changed its label at " << i;
      for (size_t s : {size_t{1}, g.sizeX, deep ? g.sliceSize : size_t{0}}) {
        if (s == 0) continue;
        ASSERT_EQ(g.labels[i + s], l) << "inside voxel beside another label at " << i;
        ASSERT_EQ(g.labels[i - s], l) << "inside voxel beside another label at " << i;
      }
    }
    if (v == 5) continue;
    const unsigned short record = v == 1 ? 0 : (separate ? l : 1);
    want[record].first++;
    want[record].second += I[i];
  }
  const ObjectManager& m = *PeekLab::Manager(r);
  for (const auto& [label, s] : m.objects) {
    const auto it = want.find(label);
    const size_t n = it == want.end() ? 0 : it->second.first;
    ASSERT_EQ(s.size, n) << "record " << label;
    if (n) {
      ASSERT_NEAR(s.Sum(), it->second.second, 1e-6 * (1 + n));
    }
  }
  for (size_t i = 0; i < g.total; ++i) lastLabels[i] = g.labels[i];
}

}  // namespace

// The noisy scene with two touching objects (left and right half of the ellipse, labels 3 and
// 65535) and a third apart: they never merge, keep their labels, and the records follow.
TEST(FlsLabelledRegion, TouchingObjectsNeverMerge) {
  for (const Vector3d<size_t> size : {Vector3d<size_t>(40, 30, 1), Vector3d<size_t>(18, 16, 12)}) {
    for (bool separate : {true, false}) {
      const bool deep = size.z > 1;
      SCOPED_TRACE(std::to_string(size.z) + (separate ? " separate" : " shared"));
      const NoisyScene scene(size.x, size.y, size.z, 0.1, 3);
      const Image3d<unsigned short> labels = LabelsOf(size.x, size.y, size.z, [&](long x, long y, long z) {
        if (!scene.init.GetVoxel(x, y, z)) return (unsigned short)(x < 2 && y < 2 ? 9 : 0);
        return (unsigned short)(x < long(size.x / 2) ? 3 : 65535);
      });
      Image3d<bool> domain = MaskOf(size.x, size.y, size.z, [](long x, long y, long) { return !(x == 5 && y > 3); });
      auto r = Own(LabGlobChanVeseRoutine(scene.framed, labels, &domain, 1, 0.2f, 1, 1, separate));
      r->Initialize();
      const Lab_Glob_Reg_NHA_Base& g = *PeekLab::Grid(r.get());
      const std::vector<bool> fives = fls_test::FivesOf(g, g.values);
      std::vector<unsigned short> last(g.labels.size());
      for (size_t i = 0; i < g.total; ++i) last[i] = g.labels[i];
      ExpectLabelledInvariants(r.get(), fives, separate, scene.framed.begin(), last);
      for (int k = 0; k < 60 && !r->Converged(); ++k) {
        r->Iterate(1);
        ExpectLabelledInvariants(r.get(), fives, separate, scene.framed.begin(), last);
        if (HasFatalFailure()) return;
      }
      EXPECT_TRUE(r->Converged());
      EXPECT_TRUE(r->HasNext());  // the fronts between objects stay listed
      // Both halves still exist and touch only through front voxels; Labels(all) gives the labels.
      std::vector<unsigned short> out(labels.GetImageSize(), 77);
      r->Labels(out.data(), true);
      size_t counts[3] = {0, 0, 0};
      for (size_t i = 0; i < out.size(); ++i) {
        const size_t x = i % size.x, y = (i / size.x) % size.y, z = i / (size.x * size.y);
        const size_t gi = (x + 1) + g.sizeX * ((y + 1) + g.sizeY * (deep ? z + 1 : 0));
        ASSERT_EQ(out[i], g.labels[gi]);
        if (!domain.GetVoxel(i) || g.values[gi] == 1) {
          ASSERT_EQ(out[i], 0);
        }
        counts[0] += out[i] == 3;
        counts[1] += out[i] == 65535;
        counts[2] += out[i] == 9;
      }
      EXPECT_GT(counts[0], 20u);
      EXPECT_GT(counts[1], 20u);
      const ObjectManager& m = *PeekLab::Manager(r.get());
      if (separate) {
        EXPECT_EQ(m.objects.size(), 4u);  // 0, 3, 9, 65535
        EXPECT_GT(m.objects.at(65535).size, 0u);
      } else {
        EXPECT_EQ(m.objects.size(), 2u);  // 0 and the shared 1
      }
    }
  }
}

// Cases of single steps on hand-made label images with given speeds.
TEST(FlsLabelledRegion, StepRules) {
  // Two adjacent voxels of different labels both start on the front and stay there while their
  // speeds are positive; a single voxel alone claims its neighbours and becomes inside.
  {
    const Image3d<unsigned short> labels = LabelsOf(9, 5, 1, [](long x, long y, long) {
      return (unsigned short)(y == 2 && x == 2 ? 1 : y == 2 && x == 3 ? 2 : y == 2 && x == 7 ? 65535 : 0);
    });
    LabRun run(labels, nullptr, true, [](size_t) { return 1.0f; });
    Routine<int>& r = *run.routine;
    r.Initialize();
    const size_t a = 3 + 11 * 3, b = a + 1, c = 8 + 11 * 3;
    EXPECT_EQ(r.PendingCount(), 3u);
    for (int k = 0; k < 3; ++k) {
      r.Iterate(1);
      EXPECT_EQ(run.g->values[a], 0) << k;
      EXPECT_EQ(run.g->values[b], 0) << k;
      EXPECT_EQ(run.g->labels[a], 1);
      EXPECT_EQ(run.g->labels[b], 2);
    }
    EXPECT_EQ(run.g->values[c], -1);  // claimed all four neighbours at step 1
    EXPECT_EQ(run.g->labels[c], 65535);
  }
  // A voxel released by label 1 in the outward moves is claimed by label 2 in the same step.
  {
    const Image3d<unsigned short> labels = LabelsOf(6, 3, 1, [](long x, long y, long) {
      return (unsigned short)(y == 1 && x == 2 ? 1 : y == 1 && x == 3 ? 2 : 0);
    });
    const size_t one = 3 + 8 * 2, two = one + 1;
    LabRun run(labels, nullptr, true, [&](size_t i) { return i == one ? -1.0f : 1.0f; });
    Routine<int>& r = *run.routine;
    r.Initialize();
    ObjectManager& m = *PeekLab::Manager(&r);
    ASSERT_EQ(m.objects.at(1).size, 1u);
    r.Iterate(1);
    EXPECT_EQ(run.g->values[one], 0);
    EXPECT_EQ(run.g->labels[one], 2);
    EXPECT_EQ(m.objects.at(1).size, 0u);
    EXPECT_EQ(m.objects.at(2).size, 5u);  // itself, the released voxel and three more
    EXPECT_EQ(run.g->values[two], -1);
  }
  // An object voxel next to a voxel outside the domain starts on the front and never becomes
  // inside; a label image of zeros gives an empty front.
  {
    const Image3d<unsigned short> labels = LabelsOf(7, 7, 1, [](long, long, long) { return 4; });
    const Image3d<bool> domain = MaskOf(7, 7, 1, [](long x, long y, long) { return !(x == 3 && y == 3); });
    LabRun run(labels, &domain, false, [](size_t) { return 1.0f; });
    Routine<int>& r = *run.routine;
    r.Initialize();
    const size_t hole = 4 + 9 * 4;
    for (int k = 0; k < 4; ++k) {
      for (size_t n : {hole - 1, hole + 1, hole - 9, hole + 9}) EXPECT_EQ(run.g->values[n], 0);
      r.Iterate(1);
    }
    EXPECT_EQ(run.g->values[hole], 5);
    std::vector<unsigned short> out(49, 77);
    r.Labels(out.data(), false);
    EXPECT_EQ(out[24], 77);  // left as the caller filled it
    r.Labels(out.data(), true);
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(out[0], 4);
  }
  {
    const Image3d<unsigned short> zeros = LabelsOf(5, 4, 1, [](long, long, long) { return 0; });
    LabRun run(zeros, nullptr, true, [](size_t) { return 1.0f; });
    run.routine->Initialize();
    EXPECT_FALSE(run.routine->HasNext());
    EXPECT_EQ(PeekLab::Manager(run.routine.get())->objects.at(0).size, 20u);
    ORMO_EXPECT_THROW_MSG(run.routine->Initialize(), InternalException,
                          "The routine has already been initialized!");
  }
}

// Info lists one record per label with separate statistics, records 0 and 1 with shared ones.
TEST(FlsLabelledRegion, InfoListsTheRecords) {
  const Image3d<unsigned short> labels = LabelsOf(6, 4, 1, [](long x, long, long) {
    return (unsigned short)(x < 2 ? 0 : x < 4 ? 7 : 65535);
  });
  for (bool separate : {true, false}) {
    LabRun run(labels, nullptr, separate, [](size_t) { return 1.0f; });
    run.routine->Initialize();
    const std::string info = ormo_test::Capture(std::cout, [&] { run.routine->Info(); });
    const std::string records = info.substr(info.find("Object "));
    if (separate) {
      EXPECT_EQ(records.substr(0, 19), "Object 0: size = 8,");
      EXPECT_NE(records.find("\nObject 7: size = 8,"), std::string::npos) << records;
      EXPECT_NE(records.find("\nObject 65535: size = 8,"), std::string::npos) << records;
      EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 3);
    } else {
      EXPECT_NE(records.find("\nObject 1: size = 16,"), std::string::npos) << records;
      EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 2);
    }
  }
}

TEST(FlsRegionPropagation, Link) {
  ormo_test::KeepAddresses(&Lab_Glob_Reg_NHA_Routine::Step);
  ormo_test::KeepAddresses(&Glob_Reg_NHA_Routine::Step, &TP_Glob_Reg_NHA_Routine::Step,
                           &Loc_Reg_NHA_Routine::Step, &NodeList::PopEarliest);
  // The shared bases' members, through each routine that instantiates them.
  ormo_test::KeepAddresses(&Glob_Reg_NHA_Routine::Info, &Loc_Reg_NHA_Routine::Info,
                           &Lab_Glob_Reg_NHA_Routine::Info, &Glob_Reg_NHA_Routine::Initialize,
                           &Lab_Glob_Reg_NHA_Routine::Initialize);
}
