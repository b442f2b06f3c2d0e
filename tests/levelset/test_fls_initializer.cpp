// Front initialisers: start values and start front of the eight geometric forms.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "fls_test_util.h"
#include "levelset/fls_initializer.h"
#include "levelset/fls_region_propagation.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::fls;

namespace {

// Runs the front initialisers on random and hand-made masks and compares the voxel values and the
// front list with a rule worked out from image coordinates. Values are -1 inside, 0 front, 1
// outside and 5 for the frame and voxels out of the domain. RunForm puts a frame around the image,
// runs the class that Make selects and reads the image voxels back, while Reference derives the
// expected result without a grid. Region forms are checked against their counterparts on an equal
// grid, and labelled forms against a rule inside their own test. Front lists are compared in
// order, so raster order is required.
struct Form {
  bool deep, domain, topology;
};

// A form without a domain drops the domain pointer, so callers can pass one in each case.
std::unique_ptr<NHA_Initializer> Make(const Form& f, NHA_Grid* g, const bool* init,
                                      const bool* domain) {
  if (f.topology) {
    if (f.domain) {
      if (f.deep) return std::make_unique<TP_NHA_DomainInitializer3D>(g, init, domain);
      return std::make_unique<TP_NHA_DomainInitializer>(g, init, domain);
    }
    if (f.deep) return std::make_unique<TP_NHA_Initializer3D>(g, init);
    return std::make_unique<TP_NHA_Initializer>(g, init);
  }
  if (f.domain) {
    if (f.deep) return std::make_unique<NHA_DomainInitializer3D>(g, init, domain);
    return std::make_unique<NHA_DomainInitializer>(g, init, domain);
  }
  if (f.deep) return std::make_unique<NHA_Initializer3D>(g, init);
  return std::make_unique<NHA_Initializer>(g, init);
}

struct Result {
  std::vector<int> values;  // image voxels in raster order
  // These are grid indexes, frame included, whereas the positions in values are image indexes.
  std::vector<size_t> front;
};

// Runs the form on masks of w x h x d voxels (d = 1 for 2D).
Result RunForm(const Form& f, size_t w, size_t h, size_t d, const std::vector<bool>& init,
           const std::vector<bool>& domain) {
  // One frame voxel is added on each side, so a 5 x 5 image needs a 7 x 7 grid. A 2D grid keeps a
  // single slice and has no frame in z.
  NHA_Grid g(w + 2, h + 2, f.deep ? d + 2 : 1, 1, 1, 1);
  // vector<bool> packs its bits and cannot supply the bool pointer the initialisers take, hence
  // the copies. An empty domain vector stands for a domain that is true everywhere.
  std::unique_ptr<bool[]> in(new bool[init.size()]), dom(new bool[init.size()]);
  for (size_t i = 0; i < init.size(); ++i) {
    in[i] = init[i];
    dom[i] = domain.empty() || domain[i];
  }
  Result r;
  Make(f, &g, in.get(), dom.get())->Initialize(r.front);
  for (size_t z = 0; z < d; ++z)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        r.values.push_back(g.values[(x + 1) + g.sizeX * ((y + 1) + g.sizeY * (f.deep ? z + 1 : 0))]);
  // The frame is never written.
  for (size_t i = 0; i < g.total; ++i) {
    const size_t x = i % g.sizeX, y = (i / g.sizeX) % g.sizeY, z = i / g.sliceSize;
    const bool frame = x == 0 || x + 1 == g.sizeX || y == 0 || y + 1 == g.sizeY ||
                       (f.deep && (z == 0 || z + 1 == g.sizeZ));
    if (frame) {
      EXPECT_EQ(g.values[i], 5);
    }
  }
  return r;
}

// The rule from coordinates: the expected values and front of a form.
Result Reference(const Form& f, size_t w, size_t h, size_t d, const std::vector<bool>& init,
                 const std::vector<bool>& domain) {
  Result r;
  const size_t gx = w + 2, gy = h + 2;
  // Forms without a domain must ignore the one given: the random test passes a random domain to
  // each form.
  auto dom = [&](size_t i) { return !f.domain || domain.empty() || domain[i]; };
  for (size_t z = 0; z < d; ++z)
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const size_t i = x + w * (y + h * z);
        const size_t gi = (x + 1) + gx * ((y + 1) + gy * (f.deep ? z + 1 : 0));
        // The domain is tested before the mask, so a mask voxel out of the domain still gets 5 and
        // does not join the front.
        if (!dom(i)) {
          r.values.push_back(5);
          continue;
        }
        if (!init[i]) {
          r.values.push_back(1);
          continue;
        }
        const bool border = x == 0 || x + 1 == w || y == 0 || y + 1 == h ||
                            (f.deep && (z == 0 || z + 1 == d));
        bool inside = !(f.topology && border);
        // The z steps come last, so a 2D form uses the first four entries and leaves out both z
        // neighbours.
        const long steps[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                                  {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
        for (int k = 0; k < (f.deep ? 6 : 4) && inside; ++k) {
          const long nx = long(x) + steps[k][0], ny = long(y) + steps[k][1],
                     nz = long(z) + steps[k][2];
          // A neighbour beyond the image is skipped rather than taken as outside, so a border
          // voxel can be inside in the plain form. Signed coordinates make the step to -1
          // detectable.
          if (nx < 0 || ny < 0 || nz < 0 || nx >= long(w) || ny >= long(h) || nz >= long(d))
            continue;
          const size_t n = nx + w * (ny + h * nz);
          if (!init[n] || !dom(n)) inside = false;
        }
        r.values.push_back(inside ? -1 : 0);
        if (!inside) r.front.push_back(gi);
      }
  return r;
}

const Form kForms[] = {{false, false, false}, {true, false, false}, {false, true, false},
                       {true, true, false},   {false, false, true}, {true, false, true},
                       {false, true, true},   {true, true, true}};

}  // namespace

TEST(FlsInitializer, RandomMasksFollowTheRule) {
  std::mt19937 rng(3);
  struct Size {
    size_t w, h, d;
  };
  const Size sizes[] = {{2, 2, 1}, {5, 7, 1}, {9, 4, 1}, {2, 2, 2}, {4, 3, 2}, {5, 6, 4}, {3, 2, 5}};
  for (const Form& f : kForms) {
    for (const Size& s : sizes) {
      // Flat forms take the sizes with d = 1 and deep forms the others.
      if (f.deep != (s.d > 1)) continue;
      const size_t n = s.w * s.h * s.d;
      for (int trial = 0; trial < 20; ++trial) {
        // Inside voxels in 2D need five set mask voxels together: about 3 % of positions off the
        // border at density 0.5, but 44 % at 0.85. Alternating the two exercises both sparse and
        // solid shapes.
        std::bernoulli_distribution dense(trial % 2 ? 0.85 : 0.5);
        std::vector<bool> init(n), domain(n);
        for (size_t i = 0; i < n; ++i) {
          init[i] = dense(rng);
          domain[i] = std::bernoulli_distribution(0.8)(rng);
        }
        const Result got = RunForm(f, s.w, s.h, s.d, init, domain);
        const Result want = Reference(f, s.w, s.h, s.d, init, domain);
        ASSERT_EQ(got.values, want.values) << f.deep << f.domain << f.topology << " " << s.w;
        ASSERT_EQ(got.front, want.front);
      }
    }
  }
}

TEST(FlsInitializer, EmptyAndFullMasks) {
  for (const Form& f : kForms) {
    const size_t w = 4, h = 3, d = f.deep ? 3 : 1, n = w * h * d;
    const Result empty = RunForm(f, w, h, d, std::vector<bool>(n, false), {});
    EXPECT_EQ(empty.values, std::vector<int>(n, 1));
    EXPECT_TRUE(empty.front.empty());
    const Result full = RunForm(f, w, h, d, std::vector<bool>(n, true), {});
    // A full mask has no outside neighbour anywhere, so the plain forms leave the front empty.
    if (!f.topology) {
      EXPECT_EQ(full.values, std::vector<int>(n, -1));
      EXPECT_TRUE(full.front.empty());
    } else {
      // Border voxels front, the two interior voxels inside.
      const size_t interior = 2;
      // Both sizes, 4 x 3 and 4 x 3 x 3, have two voxels off the border: 2 * 1 and 2 * 1 * 1.
      EXPECT_EQ(full.front.size(), n - interior);
      EXPECT_EQ(std::count(full.values.begin(), full.values.end(), -1), long(interior));
    }
  }
}

TEST(FlsInitializer, ShapesInTheMask) {
  const Form plain{false, false, false};
  // A filled 3 x 3 rectangle: its edge voxels start on the front, its centre inside.
  const std::vector<bool> rect = [] {
    std::vector<bool> m(25, false);
    for (size_t y = 1; y <= 3; ++y)
      for (size_t x = 1; x <= 3; ++x) m[x + 5 * y] = true;
    return m;
  }();
  const Result r = RunForm(plain, 5, 5, 1, rect, {});
  for (size_t y = 1; y <= 3; ++y)
    for (size_t x = 1; x <= 3; ++x) EXPECT_EQ(r.values[x + 5 * y], x == 2 && y == 2 ? -1 : 0);

  // An L: a 4 x 4 block at (1, 1) of a 6 x 6 image without its corner (4, 4). The inner-corner
  // voxel (3, 3), whose only outside neighbour is diagonal, starts inside; (4, 3) and (3, 4)
  // are front.
  std::vector<bool> ell(36, false);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 4; ++x) ell[(x + 1) + 6 * (y + 1)] = !(x == 3 && y == 3);
  const Result l = RunForm(plain, 6, 6, 1, ell, {});
  // All four edge neighbours of (3, 3) are in the mask, and diagonals are not examined. (4, 3) and
  // (3, 4) each touch the missing corner along an edge.
  EXPECT_EQ(l.values[3 + 6 * 3], -1);
  EXPECT_EQ(l.values[4 + 6 * 3], 0);
  EXPECT_EQ(l.values[3 + 6 * 4], 0);

  // Border voxels: inside in the plain form, front in the topology-preserving one.
  const std::vector<bool> top(9, true);
  // Index 1 is the middle of the top row. Its three neighbours within the image are set, so only
  // the border rule of the topology form makes it front.
  EXPECT_EQ(RunForm(plain, 3, 3, 1, top, {}).values[1], -1);
  EXPECT_EQ(RunForm(Form{false, false, true}, 3, 3, 1, top, {}).values[1], 0);

  // One voxel: front.
  std::vector<bool> one(9, false);
  one[4] = true;
  const Result single = RunForm(plain, 3, 3, 1, one, {});
  EXPECT_EQ(single.values, (std::vector<int>{1, 1, 1, 1, 0, 1, 1, 1, 1}));
  // The image voxel (1, 1) moves to (2, 2) in the 5 x 5 grid, so its index is 12.
  EXPECT_EQ(single.front, (std::vector<size_t>{2 + 5 * 2}));
}

TEST(FlsInitializer, DomainLeavesFiveAndMakesFront) {
  const Form domainForm{false, true, false};
  std::vector<bool> init(25, true), domain(25, true);
  domain[12] = false;  // the centre of a 5 x 5 image
  const Result r = RunForm(domainForm, 5, 5, 1, init, domain);
  EXPECT_EQ(r.values[12], 5);
  // These are the edge neighbours of voxel 12 and form the whole front; the diagonal voxel 6 stays
  // inside, and so do the image border voxels.
  for (size_t n : {7u, 11u, 13u, 17u}) EXPECT_EQ(r.values[n], 0) << n;
  EXPECT_EQ(r.values[6], -1);
  EXPECT_EQ(r.front.size(), 4u);
  // A domain that is true everywhere gives the plain result.
  std::mt19937 rng(9);
  std::vector<bool> random(25);
  for (size_t i = 0; i < 25; ++i) random[i] = std::bernoulli_distribution(0.6)(rng);
  const Result plain = RunForm(Form{false, false, false}, 5, 5, 1, random, {});
  const Result everywhere = RunForm(domainForm, 5, 5, 1, random, std::vector<bool>(25, true));
  EXPECT_EQ(plain.values, everywhere.values);
  EXPECT_EQ(plain.front, everywhere.front);
}

TEST(FlsInitializer, AppendsToTheGivenList) {
  NHA_Grid g(4, 4, 1, 1, 1, 1);
  const bool init[4] = {true, false, false, false};
  NHA_Initializer ini(&g, init);
  // The 99 already in the list must survive, as Initialize may not clear it. The mask voxel (0, 0)
  // lies at (1, 1) of the 4 x 4 grid, index 1 + 4 = 5.
  std::vector<size_t> front = {99};
  ini.Initialize(front);
  EXPECT_EQ(front, (std::vector<size_t>{99, 5}));
}

namespace {

std::unique_ptr<Reg_NHA_Initializer> MakeRegion(const Form& f, NHA_Grid* g, const bool* init,
                                                ObjectManager* m, const bool* domain) {
  if (f.topology) {
    if (f.domain) {
      if (f.deep) return std::make_unique<TP_Reg_NHA_DomainInitializer3D>(g, init, m, domain);
      return std::make_unique<TP_Reg_NHA_DomainInitializer>(g, init, m, domain);
    }
    if (f.deep) return std::make_unique<TP_Reg_NHA_Initializer3D>(g, init, m);
    return std::make_unique<TP_Reg_NHA_Initializer>(g, init, m);
  }
  if (f.domain) {
    if (f.deep) return std::make_unique<Reg_NHA_DomainInitializer3D>(g, init, m, domain);
    return std::make_unique<Reg_NHA_DomainInitializer>(g, init, m, domain);
  }
  if (f.deep) return std::make_unique<Reg_NHA_Initializer3D>(g, init, m);
  return std::make_unique<Reg_NHA_Initializer>(g, init, m);
}

}  // namespace

// Each region form writes what its counterpart writes and counts every domain voxel once: mask
// voxels (front included) for the object, the others for the background, frame and
// out-of-domain voxels nowhere.
TEST(FlsRegionInitializer, CounterpartValuesAndStatistics) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (const Form& f : kForms) {
    for (int trial = 0; trial < 30; ++trial) {
      const size_t w = 3 + trial % 5, h = 2 + trial % 4, d = f.deep ? 2 + trial % 3 : 1;
      const size_t n = w * h * d;
      std::unique_ptr<bool[]> init(new bool[n]), domain(new bool[n]);
      // The first two trials are the empty and the full mask, the limits at which one of the two
      // records gets no voxels.
      const double density = trial == 0 ? 0.0 : trial == 1 ? 1.0 : 0.7;
      for (size_t i = 0; i < n; ++i) {
        init[i] = std::bernoulli_distribution(density)(rng);
        // For forms without a domain the short circuit sets each entry to true, so the voxel total
        // below holds for them too.
        domain[i] = !f.domain || std::bernoulli_distribution(0.8)(rng);
      }
      NHA_Grid plain(w + 2, h + 2, f.deep ? d + 2 : 1, 1, 1, 1), g = plain;
      // The image data has the grid's size, and its frame holds random values as well, so counting
      // a frame voxel by mistake would show in the sums.
      std::vector<float> I(g.total);
      for (float& v : I) v = value(rng);
      ObjectManager m(I.data());
      // The list starts with a 7, which has to stay in front of the appended voxels; want receives
      // it later for the comparison.
      std::vector<size_t> want, got = {7};
      Make(f, &plain, init.get(), domain.get())->Initialize(want);
      MakeRegion(f, &g, init.get(), &m, domain.get())->Initialize(got);
      want.insert(want.begin(), 7);
      ASSERT_EQ(got, want);
      ASSERT_EQ(g.values, plain.values);
      size_t size[2] = {0, 0};
      double sum[2] = {0, 0}, squares[2] = {0, 0};
      for (size_t i = 0; i < g.total; ++i) {
        if (g.values[i] == 5) continue;
        // Front voxels (0) belong to the object together with the inside ones, so any value but 1
        // goes to record 1.
        const int k = g.values[i] == 1 ? 0 : 1;
        ++size[k];
        sum[k] += I[i];
        squares[k] += double(I[i]) * I[i];
      }
      size_t domainVoxels = 0;
      for (size_t i = 0; i < n; ++i) domainVoxels += domain[i];
      ASSERT_EQ(size[0] + size[1], domainVoxels);
      // With an empty mask, record 1 must be absent, not present with size 0.
      ASSERT_EQ(m.objects.count(1), size[1] > 0 ? 1u : 0u) << "record 1 made only by objects";
      for (int k = 0; k < 2; ++k) {
        if (!m.objects.count(k)) continue;
        const ObjectStatistics& s = m.objects.at(k);
        EXPECT_EQ(s.size, size[k]);
        // A tolerance of 1e-9 needs sums gathered in double; a running float sum over so many
        // values would usually miss it.
        EXPECT_NEAR(s.Sum(), sum[k], 1e-9);
        EXPECT_NEAR(s.SumSquares(), squares[k], 1e-9);
      }
    }
  }
}

// Labelled forms against the rule from coordinates: labels written at their grid index, 0 → 1,
// object voxels inside only off the border with four (six) same-label neighbours in the domain;
// statistics per label with a LabObjectManager.
TEST(FlsLabInitializer, FollowsTheRuleAndCountsPerLabel) {
  std::mt19937 rng(17);
  // No topology flag is used here, because the labelled rule keeps border voxels off the inside in
  // each form.
  for (const Form& f : {Form{false, false, false}, Form{true, false, false},
                        Form{false, true, false}, Form{true, true, false}}) {
    for (int trial = 0; trial < 30; ++trial) {
      const size_t w = 2 + trial % 6, h = 2 + trial % 5, d = f.deep ? 2 + trial % 3 : 1;
      const size_t n = w * h * d;
      std::vector<unsigned short> image(n);
      std::unique_ptr<bool[]> domain(new bool[n]);
      const unsigned short names[4] = {0, 1, 4, 65535};
      // Runs of three voxels share a base entry that a coin may raise by one, and one draw in five
      // resets it to label 0. For i = 7 the base is 7 / 3 = 2, so the label is 4 or 65535, or 0
      // after a reset.
      for (size_t i = 0; i < n; ++i) {
        // Mostly runs of one label, so that inside voxels occur.
        image[i] = trial == 0 ? 0 : names[(i / 3 + rng() % 2) % 4 * (rng() % 5 != 0)];
        domain[i] = !f.domain || rng() % 6 != 0;
      }
      Lab_Glob_Reg_NHA_Base g(w + 2, h + 2, f.deep ? d + 2 : 1, 1, 1, 1);
      std::vector<float> I(g.total);
      for (float& v : I) v = float(rng() % 1000) / 1000;
      // The manager gets the address of the grid's own label array, the same one the initialiser
      // fills.
      LabObjectManager m(I.data(), &g.labels[0]);
      std::unique_ptr<Lab_Reg_NHA_Initializer> ini;
      if (f.domain)
        ini.reset(f.deep ? new Lab_Reg_NHA_DomainInitializer3D(&g, &g.labels, &m, image.data(),
                                                               domain.get())
                         : new Lab_Reg_NHA_DomainInitializer(&g, &g.labels, &m, image.data(),
                                                             domain.get()));
      else
        ini.reset(f.deep ? new Lab_Reg_NHA_Initializer3D(&g, &g.labels, &m, image.data())
                         : new Lab_Reg_NHA_Initializer(&g, &g.labels, &m, image.data()));
      std::vector<size_t> front;
      ini->Initialize(front);
      std::vector<size_t> wantFront;
      std::map<unsigned short, std::pair<size_t, double>> want;
      for (size_t z = 0; z < d; ++z)
        for (size_t y = 0; y < h; ++y)
          for (size_t x = 0; x < w; ++x) {
            const size_t i = x + w * (y + h * z);
            const size_t gi = (x + 1) + g.sizeX * ((y + 1) + g.sizeY * (f.deep ? z + 1 : 0));
            // Out of the domain the grid label stays 0, even where the image carries a label, and
            // no statistics are gathered.
            if (!domain[i]) {
              ASSERT_EQ(g.values[gi], 5);
              ASSERT_EQ(g.labels[gi], 0);
              continue;
            }
            const unsigned short b = image[i];
            ASSERT_EQ(g.labels[gi], b);
            want[b].first++;
            want[b].second += I[gi];
            // Label 0 is the background: it is written as outside and does not enter the front,
            // yet its voxels are counted in record 0.
            if (b == 0) {
              ASSERT_EQ(g.values[gi], 1);
              continue;
            }
            bool inside = !(x == 0 || y == 0 || x + 1 == w || y + 1 == h ||
                            (f.deep && (z == 0 || z + 1 == d)));
            // Plain index offsets are enough because a border voxel has already failed and skips
            // the loop. Without that, i - 1 at x = 0 would reach the end of the previous row, or
            // wrap at i = 0.
            const long steps[6] = {-1, 1, -long(w), long(w), -long(w * h), long(w * h)};
            for (int k = 0; k < (f.deep ? 6 : 4) && inside; ++k) {
              const size_t j = size_t(long(i) + steps[k]);
              inside = image[j] == b && domain[j];
            }
            ASSERT_EQ(g.values[gi], inside ? -1 : 0) << gi;
            if (!inside) wantFront.push_back(gi);
          }
      ASSERT_EQ(front, wantFront);
      for (const auto& [label, stats] : want) {
        ASSERT_EQ(m.objects.count(label), 1u) << label;
        EXPECT_EQ(m.objects.at(label).size, stats.first);
        EXPECT_NEAR(m.objects.at(label).Sum(), stats.second, 1e-9);
      }
      // Record 0 exists even when no background voxel was counted. Labels 1 and 4 alone, for
      // example, give 2 + 1 = 3 records.
      EXPECT_EQ(m.objects.size(), want.size() + (want.count(0) ? 0 : 1));
    }
  }
}

// Nothing is called here; taking the addresses ties the test to the listed members and their
// names.
TEST(FlsInitializer, Link) {
  ormo_test::KeepAddresses(&Lab_Reg_NHA_Initializer::Initialize,
                           &Lab_Reg_NHA_Initializer3D::Initialize,
                           &Lab_Reg_NHA_DomainInitializer::Initialize,
                           &Lab_Reg_NHA_DomainInitializer3D::Initialize);
  ormo_test::KeepAddresses(
      &Reg_NHA_Initializer::Initialize, &Reg_NHA_Initializer3D::Initialize,
      &Reg_NHA_DomainInitializer::Initialize, &Reg_NHA_DomainInitializer3D::Initialize,
      &TP_Reg_NHA_Initializer::Initialize, &TP_Reg_NHA_Initializer3D::Initialize,
      &TP_Reg_NHA_DomainInitializer::Initialize, &TP_Reg_NHA_DomainInitializer3D::Initialize);
  ormo_test::KeepAddresses(
      &NHA_Initializer::Initialize, &NHA_Initializer3D::Initialize,
      &NHA_DomainInitializer::Initialize, &NHA_DomainInitializer3D::Initialize,
      &TP_NHA_Initializer::Initialize, &TP_NHA_Initializer3D::Initialize,
      &TP_NHA_DomainInitializer::Initialize, &TP_NHA_DomainInitializer3D::Initialize);
}
