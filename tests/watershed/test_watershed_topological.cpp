// Topological watershed, its queue, and the component tree with ancestor queries it runs on.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "watershed/watershed_topological.h"
#include "test_util.h"
#include "tree_test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

template <class T>
using TW = CCompTreeNodeAttribHandlerTW<T>;

// Copies the linked child list into a vector in list order. That order is not the tour order: in
// the two-leaf test the tour visits the second listed child first.
template <class T>
std::vector<SCompTreeNode<T>*> Children(const SCompTreeNode<T>* n) {
  std::vector<SCompTreeNode<T>*> c;
  for (auto* e = n->children.head; e; e = e->next) c.push_back(e->node);
  return c;
}

template <class T>
struct Result {
  Image3d<T> out;
  // Labels count from 1, and 0 marks a voxel left outside the basins, such as one on a dividing
  // ridge.
  Image3d<size_t> labels;
};

// Each call starts from a fresh Result, so both images begin empty and whatever they hold
// afterwards, size included, comes from the call under test.
template <class T>
Result<T> Run(const Image3d<T>& in, const Neighbourhood& nb, bool onePass) {
  Result<T> r;
  WatershedTopological(in, r.out, nb, onePass, &r.labels);
  return r;
}

// Regional minima: plateaus of equal value through nb with no lower neighbour.
template <class T>
size_t CountRegionalMinima(const Image3d<T>& img, const Neighbourhood& nb) {
  const size_t n = img.GetImageSize();
  // Marks voxels when they are queued, not when they are visited, so a voxel reached from several
  // neighbours enters the queue once and each plateau is flooded once.
  std::vector<int> seen(n, 0);
  size_t count = 0;
  for (size_t s = 0; s < n; ++s) {
    if (seen[s]) continue;
    const T v = img.GetVoxel(s);
    std::vector<size_t> queue{s};
    seen[s] = 1;
    bool minimum = true;
    // The vector grows while it is walked, so the loop goes by index; push_back may reallocate and
    // would invalidate an iterator.
    for (size_t k = 0; k < queue.size(); ++k)
      for (const size_t j : ormo_test::InImageNeighbours(img, queue[k], nb)) {
        // Finding a lower neighbour must not stop the flood. The rest of the plateau would stay
        // unseen, start again from a later voxel and could then be counted as a minimum of its
        // own.
        if (img.GetVoxel(j) < v) minimum = false;
        if (img.GetVoxel(j) == v && !seen[j]) {
          seen[j] = 1;
          queue.push_back(j);
        }
      }
    // Adds 1 or 0, once per plateau.
    count += minimum;
  }
  return count;
}

template <class T>
class Topological : public ::testing::Test {};
using WatershedTypes = ::testing::Types<unsigned char, unsigned short>;
TYPED_TEST_SUITE(Topological, WatershedTypes);

}  // namespace

// ---- tree with ancestor queries ---------------------------------------------------------------

TEST(ComponentTreeTW, OneNodeTree) {
  SCompTreeTW<unsigned char> tree(new TW<unsigned char>());
  BuildComponentTree(ImageOf<unsigned char>(1, 1, 1, {5}), tree, nb2D_4);
  // The level becomes 5 - 5 = 0. The tour of a connected tree has 2 * nodes - 1 entries, here 1,
  // and the sparse table holds the single tour index 0.
  tree.Finish(5);
  EXPECT_EQ(tree.dFSListSize, 1u);
  EXPECT_EQ(tree.dFSList, std::vector<SCompTreeNode<unsigned char>*>{tree.root});
  EXPECT_EQ(tree.sparseTable, std::vector<size_t>{0});
  EXPECT_EQ(tree.root->level, 0);
  EXPECT_EQ(tree.LowestCommonAncestor(tree.root, tree.root), tree.root);
}

TEST(ComponentTreeTW, TourOfARootWithTwoLeaves) {
  auto* h = new TW<unsigned char>();
  SCompTreeTW<unsigned char> tree(h);
  // The 0 in the middle becomes the root and the 3 and the 7 hang below it as separate leaves.
  BuildComponentTree(ImageOf<unsigned char>(3, 1, 1, {3, 0, 7}), tree, nb2D_4);
  auto* r = tree.root;
  const auto kids = Children(r);
  ASSERT_EQ(kids.size(), 2u);
  auto *a = kids[0], *b = kids[1];
  EXPECT_EQ(h->GetNumOFNodes(), 3u);
  tree.Finish(7);
  // The root is entered again after each child, giving 2 * 3 - 1 = 5 entries. First occurrences
  // are positions in this list: 0 for r, 1 for b, 3 for a. Between entries 1 and 3 the node of
  // least depth is r at entry 2, which is the common ancestor of a and b.
  EXPECT_EQ(tree.dFSList, (std::vector<SCompTreeNode<unsigned char>*>{r, b, r, a, r}));
  EXPECT_EQ(h->GetFirstOc(r), 0u);
  EXPECT_EQ(h->GetFirstOc(b), 1u);
  EXPECT_EQ(h->GetFirstOc(a), 3u);
  EXPECT_EQ(h->GetDepth(r), 0u);
  EXPECT_EQ(h->GetDepth(a), 1u);
  EXPECT_EQ(h->GetDepth(b), 1u);
  EXPECT_EQ(tree.LowestCommonAncestor(a, b), r);
  EXPECT_EQ(tree.LowestCommonAncestor(b, a), r);
  // A node counts as its own ancestor, so a query that includes the root yields the root.
  EXPECT_EQ(tree.LowestCommonAncestor(r, a), r);
  // Levels read max - level: the 7 is now 0, the root 7.
  EXPECT_EQ(a->level, 0);
  EXPECT_EQ(b->level, 4);
  EXPECT_EQ(r->level, 7);
  std::ostringstream os;
  h->PrintAttrib(os, a);
  EXPECT_EQ(os.str(), "depth: 1; first oc.: 3");
}

// Rising values give one child per node. Finish(2) turns levels 0, 1, 2 into 2, 1, 0, so
// afterwards levels fall from the root towards the leaf.
TEST(ComponentTreeTW, TourOfAChain) {
  SCompTreeTW<unsigned short> tree(new TW<unsigned short>());
  BuildComponentTree(ImageOf<unsigned short>(3, 1, 1, {0, 1, 2}), tree, nb2D_4);
  auto* r = tree.root;
  auto* c = Children(r).at(0);
  auto* d = Children(c).at(0);
  tree.Finish(2);
  EXPECT_EQ(tree.dFSList, (std::vector<SCompTreeNode<unsigned short>*>{r, c, d, c, r}));
  EXPECT_EQ(tree.LowestCommonAncestor(c, d), c);
  EXPECT_EQ(tree.LowestCommonAncestor(d, r), r);
  EXPECT_GT(r->level, c->level);
  EXPECT_GT(c->level, d->level);
}

TEST(ComponentTreeTW, PartsLeftApartHaveNoCommonAncestor) {
  // Two slices under a planar neighbourhood: two trees of two nodes each.
  SCompTreeTW<unsigned char> tree(new TW<unsigned char>());
  BuildComponentTree(ImageOf<unsigned char>(2, 1, 2, {3, 0, 1, 5}), tree, nb2D_4);
  tree.Finish(5);
  // One part hangs from tree.root, so two parts leave exactly one entry among the other roots.
  ASSERT_EQ(tree.GetOtherRoots().size(), 1u);
  EXPECT_EQ(tree.dFSListSize, 6u);  // 2 * 4 nodes - 2 parts
  auto* h = static_cast<TW<unsigned char>*>(tree.handler);
  EXPECT_EQ(h->GetNumOFNodes(), 4u);
  // Indexed by voxel: m[0] and m[1] are the 3 and the 0 of the first slice, m[2] and m[3] the 1
  // and the 5 of the second. The lower value of each slice is the root of its part.
  SCompTreeNode<unsigned char>* const* m = tree.mapping.get();
  EXPECT_EQ(tree.LowestCommonAncestor(m[0], m[1]), m[1]);
  EXPECT_EQ(tree.LowestCommonAncestor(m[3], m[2]), m[2]);
  // Nodes of different parts must give null, not the root of either part.
  EXPECT_EQ(tree.LowestCommonAncestor(m[0], m[3]), nullptr);
  EXPECT_EQ(tree.LowestCommonAncestor(m[1], m[2]), nullptr);
  // Depth starts again at 0 in each part, so two nodes of equal depth may still lie in different
  // trees.
  EXPECT_EQ(h->GetDepth(m[2]), 0u);
  EXPECT_EQ(h->GetDepth(m[3]), 1u);
  EXPECT_EQ(+m[3]->level, 0);  // turned back: 5 - 5
}

TEST(ComponentTreeTW, FinishTurnsTheInvertedLevelsBack) {
  const auto img = ImageOf<unsigned char>(4, 1, 1, {0, 90, 255, 40});
  Image3d<unsigned char> inverted = img;
  // The subtraction is done in int, hence the cast back. The row 0, 90, 255, 40 becomes 255, 165,
  // 0, 215, which puts the brightest voxel at the root.
  for (auto& v : inverted) v = static_cast<unsigned char>(255 - v);
  SCompTreeTW<unsigned char> tree(new TW<unsigned char>());
  BuildComponentTree(inverted, tree, nb2D_4);
  // The pointer is taken before Finish and read after it, which also checks that levels are
  // rewritten in place, on the same nodes.
  auto* had255 = tree.mapping[0];
  EXPECT_EQ(had255->level, 255);
  tree.Finish(255);
  EXPECT_EQ(had255->level, 0);
  EXPECT_EQ(tree.root->level, 255);
  // With 255 as the maximum the inversion cancels out: 255 - 165 = 90 for voxel 1 and 255 - 215 =
  // 40 for voxel 3.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(tree.mapping[i]->level, img.GetVoxel(i)) << i;
}

TEST(ComponentTreeTW, AncestorsAgreeWithAParentWalk) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const auto img = ormo_test::RandomIntegerImage<unsigned short>(9, 7, 2, 0, 9, seed);
    auto* h = new TW<unsigned short>();
    SCompTreeTW<unsigned short> tree(h);
    // Both neighbourhoods join the two slices, so there is a single root; the size check of 2 *
    // nodes - 1 below depends on that.
    BuildComponentTree(img, tree, seed == 2 ? nb3D_26 : nb3D_6);
    tree.Finish(9);
    // The root never gets an entry, and its absence is what ends the upward walk in ancestors.
    std::map<SCompTreeNode<unsigned short>*, SCompTreeNode<unsigned short>*> parent;
    const auto nodes = SubtreePreOrder(tree.root);
    EXPECT_EQ(tree.dFSListSize, 2 * nodes.size() - 1);
    for (auto* v : nodes)
      for (auto* c : Children(v)) {
        parent[c] = v;
        EXPECT_EQ(h->GetDepth(c), h->GetDepth(v) + 1);
      }
    // Path from v up to the root, with v itself first, so a node can be found as its own ancestor.
    auto ancestors = [&](SCompTreeNode<unsigned short>* v) {
      std::vector<SCompTreeNode<unsigned short>*> path{v};
      while (parent.count(path.back())) path.push_back(parent[path.back()]);
      return path;
    };
    // Runs over all ordered pairs, so equal nodes and both argument orders are covered.
    for (auto* u : nodes)
      for (auto* v : nodes) {
        const auto pu = ancestors(u), pv = ancestors(v);
        SCompTreeNode<unsigned short>* want = nullptr;
        // pu runs from the node upwards, so its first member that also lies in pv is the lowest
        // common ancestor.
        for (auto* a : pu)
          if (std::find(pv.begin(), pv.end(), a) != pv.end()) {
            want = a;
            break;
          }
        ASSERT_EQ(tree.LowestCommonAncestor(u, v), want);
      }
  }
}

// ---- queue ------------------------------------------------------------------------------------

TEST(CTWQueue, LowestLevelFirstInOrderOfArrival) {
  CTWQueue<unsigned char> q;
  EXPECT_TRUE(q.Empty());
  // The arguments are voxel index, then level. Index 7 is pushed twice at level 3 and must come
  // out twice, with the 4 between, as entries of one level leave in order of arrival and
  // duplicates are kept. Level 200 would sort before 0 if levels were compared as signed bytes.
  q.Push(7, 3);
  q.Push(1, 200);
  q.Push(4, 3);
  q.Push(7, 3);
  q.Push(9, 0);
  std::vector<std::pair<int, size_t>> got;
  while (!q.Empty()) {
    // Top and TopPriority leave the entry in place, so both must be read before Pop to describe
    // the same entry.
    got.emplace_back(q.TopPriority(), q.Top());
    q.Pop();
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, size_t>>{{0, 9}, {3, 7}, {3, 4}, {3, 7}, {200, 1}}));
}

TEST(CTWQueue, EmptyQueueRefusesReads) {
  CTWQueue<unsigned char> q;
  ORMO_EXPECT_REPORT(q.Pop(), "!data.empty()", "ormo::CTWQueue<unsigned char>::Pop",
                "Trying to pop an alement from an empty queue.");
  ORMO_EXPECT_REPORT(q.Top(), "!data.empty()", "ormo::CTWQueue<unsigned char>::Top",
                "Trying to retrieve an alement from an empty queue.");
  ORMO_EXPECT_REPORT(q.TopPriority(), "!data.empty()", "ormo::CTWQueue<unsigned char>::TopPriority",
                "Trying to retrieve an alement from an empty queue.");
  // The reported function name contains the element type, so the check is repeated for the second
  // type.
  CTWQueue<unsigned short> q16;
  ORMO_EXPECT_REPORT(q16.TopPriority(), "!data.empty()",
                "ormo::CTWQueue<unsigned short>::TopPriority",
                "Trying to retrieve an alement from an empty queue.");
}

// ---- the watershed ----------------------------------------------------------------------------

TYPED_TEST(Topological, ConstantImageStaysAsItIs) {
  using T = TypeParam;
  Image3d<T> in;
  in.MakeRoom(4, 3, 2);
  for (auto& v : in) v = 6;
  for (bool onePass : {false, true}) {
    // A constant image is one plateau with no lower neighbour, hence one minimum: all 4 * 3 * 2 =
    // 24 voxels carry label 1 and none is a divider.
    const Result<T> r = Run(in, nb3D_26, onePass);
    EXPECT_EQ(VoxelsOf(r.out), VoxelsOf(in));
    EXPECT_EQ(VoxelsOf(r.labels), std::vector<size_t>(24, 1));
  }
}

TYPED_TEST(Topological, RidgeKeepsItsValueAndSeparatesTwoBasins) {
  using T = TypeParam;
  const std::vector<T> row{1, 4, 6, 9, 5, 3, 2};
  std::vector<T> values;
  // Three identical rows leave the ridge without a lower pass, so one pass and two passes must
  // give the same result.
  for (int y = 0; y < 3; ++y) values.insert(values.end(), row.begin(), row.end());
  const auto in = ImageOf<T>(7, 3, 1, values);
  for (const Neighbourhood* nb : {&nb2D_4, &nb2D_8})
    for (bool onePass : {false, true}) {
      const Result<T> r = Run(in, *nb, onePass);
      for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 7; ++x) {
          // The 4 and 6 sink to the left minimum 1, the 5 and 3 to the right minimum 2. The 9
          // touches both basins and keeps its value with label 0.
          const T want = x < 3 ? 1 : x == 3 ? 9 : 2;
          // The unary plus promotes to int, so a failure prints a number and not a character.
          EXPECT_EQ(+r.out.GetVoxel(x, y, 0), +want) << x << "," << y;
          EXPECT_EQ(r.labels.GetVoxel(x, y, 0), x < 3 ? 1u : x == 3 ? 0u : 2u);
        }
    }
}

TYPED_TEST(Topological, RidgeAboveAPassIsLoweredToThePass) {
  using T = TypeParam;
  // Basins at 1 (left) and 2 (right); the column between them is 9 except a pass of 5.
  std::vector<T> values;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) values.push_back(x < 2 ? 1 : x > 2 ? 2 : y == 2 ? 5 : 9);
  const auto in = ImageOf<T>(5, 5, 1, values);
  for (const Neighbourhood* nb : {&nb2D_4, &nb2D_8}) {
    const Result<T> two = Run(in, *nb, false);
    const Result<T> one = Run(in, *nb, true);
    for (size_t y = 0; y < 5; ++y) {
      // Two passes bring the 9s down to 5, the height at which the basins already meet through the
      // pass. One pass leaves them at 9. Either way the column still divides, so its label stays
      // 0.
      EXPECT_EQ(+two.out.GetVoxel(2, y, 0), 5) << y;
      EXPECT_EQ(+one.out.GetVoxel(2, y, 0), y == 2 ? 5 : 9) << y;
      EXPECT_EQ(two.labels.GetVoxel(2, y, 0), 0u);
      EXPECT_EQ(one.labels.GetVoxel(2, y, 0), 0u);
      for (size_t x : {0u, 1u, 3u, 4u}) {
        EXPECT_EQ(two.out.GetVoxel(x, y, 0), in.GetVoxel(x, y, 0));
        EXPECT_EQ(two.labels.GetVoxel(x, y, 0), x < 2 ? 1u : 2u);
        EXPECT_EQ(one.labels.GetVoxel(x, y, 0), x < 2 ? 1u : 2u);
      }
    }
  }
}

TYPED_TEST(Topological, EqualMinimaNextToOneVoxelFork) {
  using T = TypeParam;
  const auto in = ImageOf<T>(5, 1, 1, {0, 5, 0, 3, 3});
  const Result<T> r = Run(in, nb2D_4, false);
  // The 5 touches two minima at 0: a fork at 5, so it stays; the 3s join the right minimum.
  EXPECT_EQ(VoxelsOf(r.out), (std::vector<T>{0, 5, 0, 0, 0}));
  // The two minima share the value 0 yet keep separate labels; equal level alone must not merge
  // them.
  EXPECT_EQ(VoxelsOf(r.labels), (std::vector<size_t>{1, 0, 2, 2, 2}));
}

TYPED_TEST(Topological, LabelsNullAndInPlaceGiveTheSameOutput) {
  using T = TypeParam;
  const auto in = ormo_test::RandomIntegerImage<T>(8, 6, 3, 0, 20, 5);
  const Result<T> ref = Run(in, nb3D_6, false);
  Image3d<T> noLabels;
  WatershedTopological(in, noLabels, nb3D_6, false, nullptr);
  EXPECT_EQ(VoxelsOf(noLabels), VoxelsOf(ref.out));
  // Input and output are the same object here, so the result must not depend on reading input
  // voxels that have already been overwritten. The copy keeps the original for the size check.
  Image3d<T> same = in;
  Image3d<size_t> labels;
  WatershedTopological(same, same, nb3D_6, false, &labels);
  EXPECT_EQ(VoxelsOf(same), VoxelsOf(ref.out));
  EXPECT_EQ(VoxelsOf(labels), VoxelsOf(ref.labels));
  EXPECT_EQ(labels.GetSize(), in.GetSize());
}

TYPED_TEST(Topological, EmptyInputIsRefusedBeforeWriting) {
  using T = TypeParam;
  // Both outputs start with contents of their own, so a resize or write made before the refusal
  // would show in the checks below.
  Image3d<T> out = ImageOf<T>(2, 1, 1, {3, 4});
  Image3d<size_t> labels = ImageOf<size_t>(1, 1, 1, {8});
  ORMO_EXPECT_REPORT(WatershedTopological(Image3d<T>(), out, nb2D_4, false, &labels),
                "input.GetImageSize() != 0", "ormo::WatershedTopological",
                "Input image should not be empty.");
  EXPECT_EQ(VoxelsOf(out), (std::vector<T>{3, 4}));
  EXPECT_EQ(VoxelsOf(labels), std::vector<size_t>{8});
}

TYPED_TEST(Topological, RandomImagesKeepTheirMinimaAndOnlyGoDown) {
  using T = TypeParam;
  const struct {
    size_t x, y, z;
    const Neighbourhood* nb;
    unsigned top;
  } cases[] = {{9, 8, 1, &nb2D_4, 9},  {9, 8, 1, &nb2D_8, 30}, {6, 5, 4, &nb3D_6, 12},
               {6, 5, 4, &nb3D_26, 5}, {1, 20, 1, &nb2D_4, 6}};
  // Each case draws its own image, while the one-pass and two-pass runs of a case share it.
  unsigned seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "x" << c.y << "x" << c.z << " nb "
                                      << c.nb->size());
    const auto in = ormo_test::RandomIntegerImage<T>(c.x, c.y, c.z, 0, c.top, seed++);
    for (bool onePass : {false, true}) {
      const Result<T> r = Run(in, *c.nb, onePass);
      const size_t n = in.GetImageSize();
      for (size_t i = 0; i < n; ++i) ASSERT_LE(r.out.GetVoxel(i), in.GetVoxel(i)) << i;
      // Lowering neither makes nor merges minima: one label per minimum of the input, and
      // every labelled voxel lies in a minimum of the output at its label's value.
      const size_t minima = CountRegionalMinima(in, *c.nb);
      EXPECT_EQ(CountRegionalMinima(r.out, *c.nb), minima);
      std::map<size_t, T> valueOf;
      for (size_t i = 0; i < n; ++i) {
        const size_t l = r.labels.GetVoxel(i);
        if (!l) continue;
        // emplace keeps the value stored first for a label, so later voxels of that label are
        // compared with it, and the map ends up with one entry per label in use.
        auto it = valueOf.emplace(l, r.out.GetVoxel(i)).first;
        EXPECT_EQ(it->second, r.out.GetVoxel(i));
      }
      EXPECT_EQ(valueOf.size(), minima);
      // Only the full run is expected to be stable. A one-pass result can still hold voxels that
      // two passes would lower, like the 9s beside the pass in the ridge test.
      if (!onePass) {
        const Result<T> again = Run(r.out, *c.nb, false);
        EXPECT_EQ(VoxelsOf(again.out), VoxelsOf(r.out)) << "not idempotent";
      }
    }
  }
}

TEST(Topological, LinkAllExportedInstances) {
// Taking the addresses makes the program need a definition of each function for each type in the
// list, so a missing instance shows up as a link error. The macro body ends with its own
// semicolon, so its use below needs none.
#define ORMO_LINK_TW_(T)                                                                   \
  ormo_test::KeepAddresses(&WatershedTopological<T>, &SCompTreeTW<T>::Finish,              \
                           &SCompTreeTW<T>::LowestCommonAncestor, &CTWQueue<T>::Push,       \
                           &CTWQueue<T>::Pop, &CTWQueue<T>::Top, &CTWQueue<T>::TopPriority, \
                           &TW<T>::BuildingFinished, &TW<T>::DeletingNode,                  \
                           &TW<T>::PrintAttrib);
  ORMO_WATERSHED_TOPOLOGICAL_TYPES(ORMO_LINK_TW_)
#undef ORMO_LINK_TW_
  SUCCEED();
}

TYPED_TEST(Topological, PlanarNeighbourhoodOnAVolumeWorksSliceBySlice) {
  using T = TypeParam;
  // The slices never meet, so the tree is a forest and each slice is its own watershed.
  const size_t nx = 7, ny = 6, nz = 3;
  const auto in = ormo_test::RandomIntegerImage<T>(nx, ny, nz, 0, 20, 11);
  const std::vector<T> all = VoxelsOf(in);
  for (const Neighbourhood* nb : {&nb2D_4, &nb2D_8})
    for (bool onePass : {false, true}) {
      const Result<T> r = Run(in, *nb, onePass);
      const std::vector<T> out = VoxelsOf(r.out);
      const std::vector<size_t> labels = VoxelsOf(r.labels);
      size_t before = 0;  // labels used by the slices above
      for (size_t z = 0; z < nz; ++z) {
        // Slice z fills the half-open range [a, b) of the flat voxel order. With 7 * 6 = 42 voxels
        // per slice, slice 1 is 42 to 83.
        const size_t a = z * nx * ny, b = a + nx * ny;
        const Result<T> slice =
            Run(ImageOf<T>(nx, ny, 1, std::vector<T>(all.begin() + a, all.begin() + b)), *nb,
                onePass);
        EXPECT_EQ(std::vector<T>(out.begin() + a, out.begin() + b), VoxelsOf(slice.out)) << z;
        std::vector<size_t> want = VoxelsOf(slice.labels);
        size_t most = 0;
        // A slice run alone numbers its labels from 1, whereas the volume carries on counting. If
        // the slices above used up to 5, label 2 here must read 7 in the volume. Zeros stay zero,
        // and the maximum is taken before the shift so that it counts this slice only.
        for (size_t& l : want)
          if (l) {
            most = std::max(most, l);
            l += before;
          }
        EXPECT_EQ(std::vector<size_t>(labels.begin() + a, labels.begin() + b), want) << z;
        before += most;
      }
    }
}
