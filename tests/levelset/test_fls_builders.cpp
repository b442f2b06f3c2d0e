// The routine builders, end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <typeinfo>
#include <vector>

#include "exceptions.h"
#include "fls_test_util.h"
#include "levelset/fls_builders.h"
#include "levelset/fls_propagation.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::fls;
using fls_test::CountTrue;
using fls_test::MaskOf;
using fls_test::Peek;

namespace {

std::unique_ptr<Routine<int>> Own(Routine<int>* r) { return std::unique_ptr<Routine<int>>(r); }

Image3d<bool> Disc(size_t size, double cx, double cy, double radius) {
  return MaskOf(size, size, 1, [&](long x, long y, long) {
    return std::hypot(x - cx, y - cy) <= radius;
  });
}

Image3d<bool> InsideMask(Routine<int>& r, const Vector3d<size_t>& size) {
  Image3d<bool> m;
  m.MakeRoom(size);
  r.Mask(m.begin(), ResultCreator::InsideOrFront, false);
  return m;
}

// Erosion by the direct neighbours; positions beyond the image count as inside.
Image3d<bool> Erode(const Image3d<bool>& m) {
  Image3d<bool> out = m;
  const long sx = long(m.GetSizeX()), sy = long(m.GetSizeY());
  for (long y = 0; y < sy; ++y)
    for (long x = 0; x < sx; ++x) {
      bool keep = m.GetVoxel(x, y, 0);
      const long d[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      for (const auto& s : d) {
        const long nx = x + s[0], ny = y + s[1];
        if (nx >= 0 && ny >= 0 && nx < sx && ny < sy && !m.GetVoxel(nx, ny, 0)) keep = false;
      }
      out.SetVoxel(x, y, 0, keep);
    }
  return out;
}

}  // namespace

TEST(FlsMCMRoutine, ClassesAndGridOfEachCase) {
  Image3d<bool> flat;
  flat.MakeRoom(64, 48, 1);
  auto r = Own(MCMRoutine(flat, nullptr, 2));
  const NHA_Base* g = Peek::Grid(r.get());
  EXPECT_EQ(Vector3d<size_t>(g->sizeX, g->sizeY, g->sizeZ), Vector3d<size_t>(66, 50, 1));
  EXPECT_EQ(typeid(*Peek::Curvature(r.get())), typeid(NHA_Curvature));
  EXPECT_EQ(typeid(*Peek::Initializer(r.get())), typeid(NHA_Initializer));
  EXPECT_EQ(typeid(*Peek::Creator(r.get())), typeid(NHA_ResultCreator));
  EXPECT_EQ(typeid(*Peek::Speed(r.get())), typeid(MeanCurvatureSpeedFunction));
  EXPECT_EQ(r->iterations, 0u);
  EXPECT_FALSE(r->HasNext());

  Image3d<bool> domain;
  domain.MakeRoom(64, 48, 1);
  auto rd = Own(MCMRoutine(flat, &domain, 2));
  EXPECT_EQ(typeid(*Peek::Initializer(rd.get())), typeid(NHA_DomainInitializer));

  Image3d<bool> deep;
  deep.MakeRoom(32, 32, 2);
  deep.SetResolution(Resolution(1, 1, 0.5f));
  auto r3 = Own(MCMRoutine(deep, nullptr, 3));
  const NHA_Base* g3 = Peek::Grid(r3.get());
  EXPECT_EQ(Vector3d<size_t>(g3->sizeX, g3->sizeY, g3->sizeZ), Vector3d<size_t>(34, 34, 4));
  EXPECT_EQ(g3->resZ, 0.5f);
  EXPECT_EQ(Peek::Curvature(r3.get())->window->halfZ, 2u);
  EXPECT_EQ(typeid(*Peek::Curvature(r3.get())), typeid(NHA_Curvature3D));
  EXPECT_EQ(typeid(*Peek::Initializer(r3.get())), typeid(NHA_Initializer3D));
  EXPECT_EQ(typeid(*Peek::Creator(r3.get())), typeid(NHA_ResultCreator3D));
  Image3d<bool> deepDomain;
  deepDomain.MakeRoom(32, 32, 2);
  auto r3d = Own(MCMRoutine(deep, &deepDomain, 3));
  EXPECT_EQ(typeid(*Peek::Initializer(r3d.get())), typeid(NHA_DomainInitializer3D));
}

TEST(FlsMCMRoutine, RefusesSizesBeforeBuilding) {
  struct Case {
    Vector3d<size_t> init, domain;
    bool withDomain;
  };
  const Case cases[] = {
      {{64, 48, 1}, {64, 47, 1}, true}, {{64, 48, 2}, {64, 48, 1}, true},
      {{1, 48, 1}, {0, 0, 0}, false},   {{48, 1, 3}, {0, 0, 0}, false},
      {{0, 0, 0}, {0, 0, 0}, false},    {{5, 5, 0}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Image3d<bool> init, domain;
    init.MakeRoom(c.init);
    domain.MakeRoom(c.domain);
    ORMO_EXPECT_THROW_MSG(MCMRoutine(init, c.withDomain ? &domain : nullptr, 1),
                          InternalException, "Incompatible image size!");
  }
}

TEST(FlsMCMRoutine, SquareRoundsWithInvariantsAfterEveryStep) {
  const Image3d<bool> square =
      MaskOf(24, 24, 1, [](long x, long y, long) { return x >= 6 && x < 18 && y >= 6 && y < 18; });
  auto r = Own(MCMRoutine(square, nullptr, 2));
  r->Initialize();
  // Until a tenth of the square has gone.
  NHA_Base* g = Peek::Grid(r.get());
  const NHA_CircularNeighbourhood& w = *Peek::Curvature(r.get())->window;
  const std::vector<bool> fives = fls_test::FivesOf(*g, g->values);
  Image3d<bool> now = InsideMask(*r, square.GetSize());
  while (r->HasNext() && CountTrue(now) > 130) {
    r->Iterate(1);
    fls_test::ExpectPropagationInvariants(*g, w, fives);
    if (HasFatalFailure()) return;
    now = InsideMask(*r, square.GetSize());
  }
  for (auto [x, y] : {std::pair{6, 6}, {17, 6}, {6, 17}, {17, 17}})
    EXPECT_FALSE(now.GetVoxel(x, y, 0)) << "corner " << x << " " << y;
  for (auto [x, y] : {std::pair{12, 6}, {6, 12}, {17, 12}, {12, 17}, {12, 12}})
    EXPECT_TRUE(now.GetVoxel(x, y, 0)) << "edge middle " << x << " " << y;
}

TEST(FlsMCMRoutine, DiscShrinksAndVanishes) {
  const Image3d<bool> disc = Disc(20, 9.5, 9.5, 5.5);
  auto r = Own(MCMRoutine(disc, nullptr, 1));
  r->Initialize();
  size_t area = CountTrue(disc);
  for (int round = 0; round < 200 && r->HasNext(); ++round) {
    r->Iterate(20);
    const size_t a = CountTrue(InsideMask(*r, disc.GetSize()));
    EXPECT_LE(a, area);
    area = a;
  }
  EXPECT_FALSE(r->HasNext());
  EXPECT_EQ(area, 0u);
  bool inside[400];
  r->Mask(inside, ResultCreator::Inside, false);
  EXPECT_TRUE(std::none_of(inside, inside + 400, [](bool b) { return b; }));
}

TEST(FlsMCMRoutine, RadiusZeroErodesLayerByLayer) {
  const Image3d<bool> blob = MaskOf(16, 12, 1, [](long x, long y, long) {
    return (x >= 2 && x < 14 && y >= 3 && y < 10) || (x == 0 && y < 6);
  });
  auto r = Own(MCMRoutine(blob, nullptr, 0));
  r->Initialize();
  Image3d<bool> expected = blob;
  while (r->HasNext()) {
    // Every voxel of one layer waits the same time; the layer goes at once.
    const size_t layer = r->PendingCount();
    r->Iterate(layer);
    expected = Erode(expected);
    const Image3d<bool> got = InsideMask(*r, blob.GetSize());
    ASSERT_EQ(std::vector<bool>(got.begin(), got.end()),
              std::vector<bool>(expected.begin(), expected.end()))
        << "after " << r->iterations << " steps";
  }
  EXPECT_EQ(CountTrue(expected), 0u);
}

TEST(FlsMCMRoutine, DomainVoxelsNeverChangeInAVolume) {
  const Image3d<bool> ball = MaskOf(10, 9, 8, [](long x, long y, long z) {
    return std::hypot(x - 4.5, y - 4.0, z - 3.5) <= 3.2;
  });
  const Image3d<bool> domain =
      MaskOf(10, 9, 8, [](long x, long y, long z) { return (x + 2 * y + 3 * z) % 7 != 0; });
  auto r = Own(MCMRoutine(ball, &domain, 1));
  r->Initialize();
  fls_test::StepChecked(r.get(), 1500);
  unsigned short labels[720];
  std::fill(labels, labels + 720, 9);
  r->Labels(labels, false);
  for (size_t i = 0; i < 720; ++i) {
    if (!domain.GetVoxel(i)) {
      EXPECT_EQ(labels[i], 9) << i;
    }
  }
}

TEST(FlsBuilders, Link) { ormo_test::KeepAddresses(&MCMRoutine); }
