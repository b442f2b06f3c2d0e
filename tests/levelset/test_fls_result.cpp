// Voxel predicates and the result creators that read the framed grid back.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <memory>
#include <valarray>
#include <vector>

#include "levelset/fls_result.h"
#include "test_util.h"

using namespace ormo::fls;

namespace {

// Whether T has an argument_type member: the mark of the removed unary-function base.
template <class T, class = void>
struct HasArgumentType : std::false_type {};
// void_t drops this specialisation from overload matching when T has no nested type of that name,
// so the primary template answers false instead of giving a compile error.
template <class T>
struct HasArgumentType<T, std::void_t<typename T::argument_type>> : std::true_type {};

// A 6 x 5 x 1 grid (4 x 3 image) whose interior holds, in raster order, the values given.
Grid<int> Grid4x3(const std::vector<int>& interior) {
  // The last argument, 5, is the value every voxel starts with. The loops below overwrite only the
  // interior, so the frame keeps 5.
  Grid<int> g(6, 5, 1, 1, 1, 1, 5);
  size_t k = 0;
  // The offset x + 6 * y runs from 7 at (1, 1) to 22 at (4, 3). interior is read unchecked, so
  // callers must pass at least 12 values.
  for (size_t y = 1; y <= 3; ++y)
    for (size_t x = 1; x <= 4; ++x) g.values[x + 6 * y] = interior[k++];
  return g;
}

}  // namespace

TEST(FlsPredicate, AnswersOnThePointedValue) {
  static_assert(!HasArgumentType<NHA_Predicate>::value, "no unary-function base");
  static_assert(!HasArgumentType<NHA_PredicateEqual<1>>::value, "no unary-function base");
  static_assert(std::has_virtual_destructor_v<NHA_Predicate>);
  // The first three values are the ones the grids here use for inside, front and outside voxels; 5
  // is the frame value.
  const int values[] = {-1, 0, 1, 5};
  struct Case {
    const NHA_Predicate* p;
    // Entry k is the expected answer for values[k].
    std::vector<bool> expected;
  };
  const NHA_PredicateEqual<-1> eqm1;
  const NHA_PredicateEqual<0> eq0;
  const NHA_PredicateEqual<1> eq1;
  const NHA_PredicateLess<1> less1;
  // Greater<0> accepts 5 as well as 1, so it does not tell an outside voxel from a frame voxel.
  // PredicateEqual<1> does.
  const NHA_PredicateGreater<0> greater0;
  const NHA_PredicateChoice<1, 0> choice10;
  const NHA_PredicateChoice<-1, 1> choicem11;
  const Case cases[] = {{&eqm1, {1, 0, 0, 0}},     {&eq0, {0, 1, 0, 0}},
                        {&eq1, {0, 0, 1, 0}},      {&less1, {1, 1, 0, 0}},
                        {&greater0, {0, 0, 1, 1}}, {&choice10, {0, 1, 1, 0}},
                        {&choicem11, {1, 0, 1, 0}}};
  // Calls go through the base class, so the answer must come from the derived predicate and not
  // from the static type of the pointer.
  for (const Case& c : cases)
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ((*c.p)(&values[k]), c.expected[k]) << k;
}

TEST(FlsResultCreator, WalksTheInteriorOfTheFourByThreeGrid) {
  // Each interior voxel holds its grid index: the walk must visit 7..10, 13..16, 19..22.
  Grid<int> g(6, 5, 1, 1, 1, 1, 5);
  // The creator is built once, before the loop changes the grid. The test therefore relies on it
  // reading the voxels at each call through the pointer it was given.
  NHA_ResultCreator rc(&g);
  std::vector<size_t> visited;
  // Exactly one voxel at a time holds 1, so a true entry in the mask shows which grid voxel fed
  // which image voxel. Frame voxels must produce no true entry at all.
  for (size_t i = 0; i < g.total; ++i) {
    std::fill(g.values.begin(), g.values.end(), 5);
    g.values[i] = 1;
    // The 13th element is a guard behind the 12 image voxels.
    bool out[13];
    std::fill(out, out + 13, false);
    rc.OutsideMaskAll(out);
    EXPECT_FALSE(out[12]) << "wrote past the 12 image voxels";
    // Grid index and image index are packed into one number: grid voxel 13 feeding image voxel 4
    // gives 1304. As k stays below 100, no two pairs collide.
    for (size_t k = 0; k < 12; ++k)
      if (out[k]) visited.push_back(i * 100 + k);
  }
  // Both lists ascend by grid index, from 700 to 2211, so they can be compared without sorting.
  std::vector<size_t> expected;
  size_t k = 0;
  for (size_t y = 1; y <= 3; ++y)
    for (size_t x = 1; x <= 4; ++x) expected.push_back((x + 6 * y) * 100 + k++);
  EXPECT_EQ(visited, expected);
}

TEST(FlsResultCreator, MasksOfEveryClass) {
  const Grid<int> g = Grid4x3({-1, 0, 1, 5, 1, 0, -1, 5, 0, 0, 1, -1});
  NHA_ResultCreator rc(&g);
  // Same values as the grid interior, indexed by image voxel; the 5s sit at image voxels 3 and 7.
  const std::vector<int> v = {-1, 0, 1, 5, 1, 0, -1, 5, 0, 0, 1, -1};
  using R = ResultCreator;
  auto in = [](int x, const std::vector<int>& s) {
    for (int e : s)
      if (x == e) return true;
    return false;
  };
  // No class lists 5, so a mask over all voxels must be false wherever the grid holds 5.
  const std::vector<std::pair<R::ResType, std::vector<int>>> classes = {
      {R::Inside, {-1}},          {R::Front, {0}},
      {R::Outside, {1}},          {R::InsideOrFront, {-1, 0}},
      {R::OutsideOrFront, {1, 0}}, {R::InsideOrOutside, {-1, 1}}};
  for (const auto& [type, members] : classes) {
    bool all[12], dom[12];
    // Both masks start as true, so a false entry proves a write and a voxel left alone stays true.
    std::fill(all, all + 12, true);
    std::fill(dom, dom + 12, true);
    rc.CreateMask(all, type, false);
    rc.CreateMask(dom, type, true);
    for (size_t k = 0; k < 12; ++k) {
      EXPECT_EQ(all[k], in(v[k], members)) << type << " " << k;
      // At voxel 3, which holds 5, the domain mask keeps its initial true, while the full mask
      // above has false there.
      EXPECT_EQ(dom[k], v[k] == 5 ? true : in(v[k], members)) << type << " " << k;
    }
  }
  bool untouched[12];
  std::fill(untouched, untouched + 12, true);
  // A type outside the six classes must write nothing. Any of those classes would have cleared
  // voxel 3, so an all-true buffer shows that no walk ran.
  rc.CreateMask(untouched, static_cast<R::ResType>(6), false);
  EXPECT_TRUE(std::all_of(untouched, untouched + 12, [](bool b) { return b; }));

  unsigned short all[12], dom[12];
  std::fill(all, all + 12, 7);
  std::fill(dom, dom + 12, 7);
  // The flag has the opposite sense to the one of CreateMask: true labels all voxels here, whereas
  // true limits a mask to the domain.
  rc.CreateLabels(all, true);
  rc.CreateLabels(dom, false);
  for (size_t k = 0; k < 12; ++k) {
    // Only the value 1 gets label 0. Every other value gets label 1, including the 5s when all
    // voxels are walked.
    EXPECT_EQ(all[k], v[k] == 1 ? 0 : 1) << k;
    EXPECT_EQ(dom[k], v[k] == 5 ? 7 : (v[k] == 1 ? 0 : 1)) << k;
  }
}

TEST(FlsResultCreator, UninitialisedGridIsAllFrameValue) {
  const Grid<int> g(6, 5, 1, 1, 1, 1, 5);
  NHA_ResultCreator rc(&g);
  // Casting 0 to 5 runs through the mask classes without naming them.
  for (int t = 0; t < 6; ++t) {
    bool all[12], dom[12];
    std::fill(all, all + 12, true);
    std::fill(dom, dom + 12, true);
    rc.CreateMask(all, static_cast<ResultCreator::ResType>(t), false);
    rc.CreateMask(dom, static_cast<ResultCreator::ResType>(t), true);
    EXPECT_TRUE(std::none_of(all, all + 12, [](bool b) { return b; }));
    EXPECT_TRUE(std::all_of(dom, dom + 12, [](bool b) { return b; }));
  }
  unsigned short labels[12];
  std::fill(labels, labels + 12, 9);
  // The domain walk has to come first: it must leave the 9s in place, and the full walk then
  // overwrites the same buffer with 1.
  rc.LabelsDomain(labels);
  EXPECT_TRUE(std::all_of(labels, labels + 12, [](unsigned short l) { return l == 9; }));
  rc.LabelsAll(labels);
  EXPECT_TRUE(std::all_of(labels, labels + 12, [](unsigned short l) { return l == 1; }));
}

TEST(FlsResultCreator, ThreeDimensionalWalkSkipsFrameSlices) {
  // 3 x 2 x 2 image in a 5 x 4 x 4 grid; interior voxel k holds k % 3 - 1.
  Grid<int> g(5, 4, 4, 1, 1, 1, 5);
  size_t k = 0;
  std::vector<int> v;
  for (size_t z = 1; z <= 2; ++z)
    for (size_t y = 1; y <= 2; ++y)
      for (size_t x = 1; x <= 3; ++x, ++k) {
        // The cast comes before the subtraction so that k % 3 == 0 gives -1 in signed arithmetic;
        // in size_t it would wrap. The offset uses rows of 5 and slices of 4 rows, so the first
        // voxel is 1 + 5 * (1 + 4) = 26.
        g.values[x + 5 * (y + 4 * z)] = static_cast<int>(k % 3) - 1;
        v.push_back(static_cast<int>(k % 3) - 1);
      }
  // Voxel 6 is the first of the second slice, at grid index 46. It held 6 % 3 - 1 = -1 until now,
  // so the Inside mask depends on this change.
  g.values[1 + 5 * (1 + 4 * 2)] = 5;  // image voxel 6 outside the domain
  v[6] = 5;
  NHA_ResultCreator3D rc(&g);
  bool mask[13];
  std::fill(mask, mask + 13, true);
  rc.CreateMask(mask, ResultCreator::Inside, false);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(mask[i], v[i] == -1) << i;
  // The guard element keeps its true, so the walk stopped after 12 voxels.
  EXPECT_TRUE(mask[12]);
  unsigned short labels[12];
  std::fill(labels, labels + 12, 3);
  rc.CreateLabels(labels, false);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(labels[i], v[i] == 5 ? 3 : (v[i] == 1 ? 0 : 1)) << i;
}

// Labelled results: the grid's labels over the interior; the Domain walk leaves 5 voxels as the
// caller filled them; masks walk the 3D interior as the plain 3D creator does.
TEST(FlsLabResultCreator, LabelsAndMasks) {
  for (bool deep : {false, true}) {
    Grid<int> g(4, 4, deep ? 4 : 1, 1, 1, 1, 5);
    std::valarray<unsigned short> labels(static_cast<unsigned short>(0), g.total);
    std::vector<size_t> cells;
    // The flat grid has the single slice 0 and gives 4 cells, starting at index 5. The deep one
    // skips its first and last slice and gives 8, starting at index 21.
    for (size_t z = deep ? 1 : 0; z <= (deep ? 2u : 0u); ++z)
      for (size_t y = 1; y <= 2; ++y)
        for (size_t x = 1; x <= 2; ++x) cells.push_back(x + 4 * (y + 4 * z));
    // The flat pass uses only the first four entries, which already include every kind of value.
    const int values[8] = {-1, 0, 1, 5, 0, -1, 1, 0};
    // 65535 is the largest unsigned short, so a label that passed through a narrower type would
    // show up.
    const unsigned short names[8] = {3, 65535, 0, 0, 3, 8, 0, 8};
    for (size_t k = 0; k < cells.size(); ++k) {
      g.values[cells[k]] = values[k];
      labels[cells[k]] = names[k];
    }
    // Both creators are used and deleted through the base pointer, so the 3D walks must be reached
    // by virtual dispatch. The grid and the labels are declared earlier and outlive the creator.
    std::unique_ptr<Lab_NHA_ResultCreator> c(deep ? new Lab_NHA_ResultCreator3D(&g, &labels)
                                                  : new Lab_NHA_ResultCreator(&g, &labels));
    std::vector<unsigned short> all(cells.size(), 77), domain(cells.size(), 77);
    c->CreateLabels(all.data(), true);
    c->CreateLabels(domain.data(), false);
    std::vector<bool> inside(cells.size());
    bool mask[8];
    std::fill(mask, mask + 8, true);
    c->CreateMask(mask, ResultCreator::Inside, false);
    for (size_t k = 0; k < cells.size(); ++k) {
      EXPECT_EQ(all[k], names[k]) << k;
      // Voxel 3 holds 5: the domain walk leaves 77 there, while the full walk copies its label 0.
      EXPECT_EQ(domain[k], values[k] == 5 ? 77 : names[k]) << k;
      EXPECT_EQ(mask[k], values[k] == -1) << k;
    }
  }
}

TEST(FlsResultCreator, Link) {
  // Taking the address of a member needs its definition, so a missing one shows up when the test
  // is linked.
  ormo_test::KeepAddresses(&Lab_NHA_ResultCreator::LabelsAll,
                           &Lab_NHA_ResultCreator::LabelsDomain,
                           &Lab_NHA_ResultCreator3D::LabelsAll,
                           &Lab_NHA_ResultCreator3D::LabelsDomain,
                           &Lab_NHA_ResultCreator3D::PredicateMaskAll,
                           &Lab_NHA_ResultCreator3D::PredicateMaskDomain);
  ormo_test::KeepAddresses(&ResultCreator::CreateMask, &ResultCreator::CreateLabels,
                           &NHA_ResultCreator::PredicateMaskAll,
                           &NHA_ResultCreator::PredicateMaskDomain,
                           &NHA_ResultCreator3D::PredicateMaskAll,
                           &NHA_ResultCreator3D::PredicateMaskDomain,
                           &NHA_ResultCreator3D::LabelsAll, &NHA_ResultCreator3D::LabelsDomain);
}
