// Component trees: the build's events, the nodes against flood-filled upper level sets, the
// parent/height/area/volume handler, printing, refusals, and agreement with scikit-image's
// area opening.
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "watershed/component_tree.h"
#include "fixture_util.h"
#include "test_util.h"
#include "tree_test_util.h"

using namespace ormo;
using ormo_test::ImageOf;

namespace {

// Builds component trees of small images and checks them against hand-worked values, a
// breadth-first labelling of the upper level sets, and fixture data. Two test handlers watch the
// build from inside: one logs each callback as text, the other allocates a record per node and can
// throw in the middle. Handlers are created with new, handed to the tree and not deleted here, so
// a pointer kept for queries is used only while its tree is in scope. The helpers turn a tree into
// something comparable: child vectors, node counts, canonical text, or the node that stands for a
// voxel at a level.
template <class T>
using PHAV = CCompTreeNodeAttribHandlerPHAV<T>;

// Writes every event, naming nodes by their creation index.
class Recorder : public CCompTreeNodeAttribHandler<unsigned char> {
 public:
  // The log must outlive the tree, because the tree's destruction still reports deleted nodes to
  // it.
  explicit Recorder(std::vector<std::string>* log) : log_(log) {}
  using Node = SCompTreeNode<unsigned char>;
  // The level is promoted to int by std::to_string, so 9 is logged as the digit "9" and not as a
  // control character.
  void NodeCreated(Node* n, const unsigned char& level) override {
    Add("C" + Id(n) + ":" + std::to_string(level));
  }
  void DeletingNode(Node* n) override { Add("D" + Id(n)); }
  void ChildAdded(Node* p, Node* c) override { Add("A" + Id(p) + "," + Id(c)); }
  void NodesMerged(Node* k, Node* m) override { Add("M" + Id(k) + "," + Id(m)); }
  void BuildingFinished(Node* r) override { Add("F" + Id(r)); }

 private:
  static std::string Id(const Node* n) { return std::to_string(n->index); }
  void Add(const std::string& s) { log_->push_back(s); }
  std::vector<std::string>* log_;
};

// Counts its own records; throws bad_alloc at the failAt-th ChildAdded.
class Failing : public CCompTreeNodeAttribHandler<unsigned char> {
 public:
  using Node = SCompTreeNode<unsigned char>;
  // failAt counts down to the throwing call: 1 throws at the first ChildAdded, and -1 moves away
  // from 0, so the build runs through.
  Failing(int* live, int failAt) : live_(live), failAt_(failAt) {}
  void NodeCreated(Node* n, const unsigned char&) override {
    n->attrib = new int(0);
    ++*live_;
  }
  // Frees the records of the whole subtree under n, so it works whether a call stands for a single
  // node or for everything below it. Clearing attrib makes a second visit to the same node
  // harmless and keeps the counter exact.
  void DeletingNode(Node* n) override {
    for (Node* v : SubtreePreOrder(n))
      if (v->attrib) {
        delete static_cast<int*>(v->attrib);
        v->attrib = nullptr;
        --*live_;
      }
  }
  void ChildAdded(Node*, Node*) override {
    if (--failAt_ == 0) throw std::bad_alloc();
  }

 private:
  // Points to the test's own counter, which can still be read after the tree and its handler are
  // gone.
  int* live_;
  int failAt_;
};

template <class T>
std::vector<const SCompTreeNode<T>*> Children(const SCompTreeNode<T>* n) {
  std::vector<const SCompTreeNode<T>*> c;
  // Keeps the order of the linked list, which the printing test relies on.
  for (auto* e = n->children.head; e; e = e->next) c.push_back(e->node);
  return c;
}

template <class T>
size_t CountNodes(const SCompTreeNode<T>* root) {
  // The cast is needed because SubtreePreOrder is called with a non-const node; the nodes are only
  // counted here.
  return SubtreePreOrder(const_cast<SCompTreeNode<T>*>(root)).size();
}

// Canonical text of a subtree: level and the voxels mapped to each node, children sorted, so
// that two builds of one image compare equal whatever the node addresses.
template <class T>
std::string Canonical(const SCompTree<T>& tree, const SCompTreeNode<T>* node, size_t n) {
  // For the image {3, 0, 7} this gives "[0:1,[3:0,][7:2,]]". Each node scans all n voxels and each
  // tree level adds a recursion, so it suits small images only.
  std::ostringstream os;
  // The unary plus promotes an 8-bit level to int, so that it prints as a number.
  os << "[" << +node->level << ":";
  for (size_t i = 0; i < n; ++i)
    if (tree.mapping[i] == node) os << i << ",";
  std::vector<std::string> kids;
  for (const auto* c : Children(node)) kids.push_back(Canonical(tree, c, n));
  // Sibling order depends on the build, so it is removed before the texts are joined.
  std::sort(kids.begin(), kids.end());
  for (const auto& k : kids) os << k;
  os << "]";
  return os.str();
}

// Connected components of {value >= level} by breadth-first search over nb; -1 outside.
template <class T>
std::vector<int> UpperComponents(const Image3d<T>& img, T level, const Neighbourhood& nb) {
  // Components are numbered from 0 in the order of their lowest voxel index. The result has one
  // entry per voxel.
  const size_t n = img.GetImageSize();
  std::vector<int> label(n, -1);
  int next = 0;
  for (size_t s = 0; s < n; ++s) {
    if (img.GetVoxel(s) < level || label[s] >= 0) continue;
    // The vector serves as the queue: k walks forward while new voxels are appended. An index is
    // used because push_back may move the storage and invalidate iterators.
    std::vector<size_t> queue{s};
    label[s] = next;
    for (size_t k = 0; k < queue.size(); ++k)
      for (const size_t j : ormo_test::InImageNeighbours(img, queue[k], nb))
        if (img.GetVoxel(j) >= level && label[j] < 0) {
          // Labelled when queued, not when visited, so a voxel reached from several neighbours
          // enters the queue once.
          label[j] = next;
          queue.push_back(j);
        }
    ++next;
  }
  return label;
}

// The node standing for the component of {>= level} through voxel i: the highest node on the
// path from mapping[i] to the root whose level is at least level.
template <class T>
const SCompTreeNode<T>* NodeAt(const SCompTree<T>& tree, const PHAV<T>& h, size_t i, T level) {
  // Voxel i must itself have a value of at least level, otherwise the starting node already lies
  // below it. In {5, 5, 1, 5, 5, 0, 8}, voxel 0 at level 3 stays on its plateau of 5, while at
  // level 1 it climbs to the node of level 1, whose parent has level 0.
  const SCompTreeNode<T>* n = tree.mapping[i];
  while (h.GetParent(n) && h.GetParent(n)->level >= level) n = h.GetParent(n);
  return n;
}

template <class T>
class ComponentTreeTyped : public ::testing::Test {};
using TreeTypes = ::testing::Types<unsigned char, unsigned short>;
TYPED_TEST_SUITE(ComponentTreeTyped, TreeTypes);

}  // namespace

TEST(ComponentTree, HandlerSeesTheBuildInOrder) {
  std::vector<std::string> log;
  SCompTree<unsigned char> tree(new Recorder(&log));
  BuildComponentTree(ImageOf<unsigned char>(4, 1, 1, {1, 3, 3, 2}), tree, nb2D_4);
  // One node per voxel comes first, in voxel order, and linking then runs from high levels to low.
  // The two 3s merge into node 1 and node 2 is deleted, node 1 goes under the 2, and that goes
  // under the 1. The log is compared while the tree is alive, so the final deletions are not in
  // it.
  EXPECT_EQ(log, (std::vector<std::string>{"C0:1", "C1:3", "C2:3", "C3:2", "M1,2", "D2", "A3,1",
                                           "A0,3", "F0"}));
  log.clear();
  {
    // The inner block ends the tree's life before the log is compared, which is what brings in the
    // closing "D0".
    SCompTree<unsigned char> one(new Recorder(&log));
    BuildComponentTree(ImageOf<unsigned char>(1, 1, 1, {9}), one, nb3D_26);
    EXPECT_EQ(one.root, one.mapping[0]);
    EXPECT_TRUE(one.root->children.Empty());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"C0:9", "F0", "D0"}));
}

TEST(ComponentTree, ConstantImageMergesIntoOneNode) {
  std::vector<std::string> log;
  SCompTree<unsigned char> tree(new Recorder(&log));
  Image3d<unsigned char> img;
  img.MakeRoom(5, 4, 3);
  for (auto& v : img) v = 7;
  BuildComponentTree(img, tree, nb3D_6);
  const size_t n = img.GetImageSize();
  ASSERT_NE(tree.root, nullptr);
  EXPECT_EQ(tree.root->level, 7);
  EXPECT_TRUE(tree.root->children.Empty());
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(tree.mapping[i], tree.root);
  size_t merges = 0, deletes = 0, adds = 0;
  for (const auto& e : log) {
    merges += e[0] == 'M';
    deletes += e[0] == 'D';
    adds += e[0] == 'A';
  }
  // Building starts with one node per voxel, so 5 x 4 x 3 = 60 voxels need 59 merges to become one
  // node, and each merge deletes the node it absorbed.
  EXPECT_EQ(merges, n - 1);
  EXPECT_EQ(deletes, n - 1);
  EXPECT_EQ(adds, 0u);
  // Which of the equal nodes survives is left open; the finishing event just has to name the root.
  EXPECT_EQ(log.back(), "F" + std::to_string(tree.root->index));
}

TEST(ComponentTree, EqualPlateausJoinedBelowStayApart) {
  SCompTree<unsigned char> tree;
  BuildComponentTree(ImageOf<unsigned char>(7, 1, 1, {5, 5, 1, 5, 5, 0, 8}), tree, nb2D_8);
  const auto* root = tree.root;
  EXPECT_EQ(root->level, 0);
  // The two children are the node of level 1 and the lone 8, which the 0 cuts off from the rest.
  ASSERT_EQ(Children(root).size(), 2u);
  const auto* one = tree.mapping[2];
  EXPECT_EQ(one->level, 1);
  EXPECT_NE(std::find(Children(root).begin(), Children(root).end(), one), Children(root).end());
  const auto plateaus = Children(one);
  // The 1 separates the two runs of 5, so they must remain two nodes although their levels are
  // equal. A build that merged by level alone would give one child here.
  ASSERT_EQ(plateaus.size(), 2u);
  EXPECT_EQ(plateaus[0]->level, 5);
  EXPECT_EQ(plateaus[1]->level, 5);
  EXPECT_NE(tree.mapping[0], tree.mapping[3]);
  EXPECT_EQ(tree.mapping[0], tree.mapping[1]);
  EXPECT_EQ(tree.mapping[3], tree.mapping[4]);
}

TEST(ComponentTree, SecondBuildIsRefusedAndKeepsTheFirst) {
  SCompTree<unsigned char> tree(new PHAV<unsigned char>());
  const auto img = ormo_test::RandomIntegerImage<unsigned char>(6, 5, 2, 0, 4, 3);
  BuildComponentTree(img, tree, nb3D_6);
  // The printed text holds node addresses as well as attributes, so equal text before and after
  // means the same nodes in the same order with the same values.
  std::ostringstream before;
  before << tree;
  const auto* root = tree.root;
  const auto* mapping = tree.mapping.get();
  // The second call uses another neighbourhood, so a rebuild that slipped through would be likely
  // to change the tree.
  ORMO_EXPECT_REPORT(BuildComponentTree(img, tree, nb3D_26),
                "componentTree.root == NULL && componentTree.mapping == NULL",
                "ormo::BuildComponentTree", "Given component tree is already initialized.");
  EXPECT_EQ(tree.root, root);
  EXPECT_EQ(tree.mapping.get(), mapping);
  std::ostringstream after;
  after << tree;
  EXPECT_EQ(after.str(), before.str());
}

TEST(ComponentTree, EmptyImageIsRefused) {
  SCompTree<unsigned char> tree(new PHAV<unsigned char>());
  ORMO_EXPECT_REPORT(BuildComponentTree(Image3d<unsigned char>(), tree, nb2D_4),
                "image.GetImageSize() != 0", "ormo::BuildComponentTree",
                "Input image should not be empty.");
  EXPECT_EQ(tree.root, nullptr);
  EXPECT_EQ(tree.mapping, nullptr);
  std::ostringstream os;
  // A tree without a root prints as nothing at all.
  os << tree;
  EXPECT_EQ(os.str(), "");
}

TEST(ComponentTree, WalkerOfAnotherSizeIsRefused) {
  const auto img = ormo_test::RandomIntegerImage<unsigned char>(6, 5, 2, 0, 4, 3);
  // The second size has the same 60 voxels as the image with two sides swapped, so comparing voxel
  // counts would not be enough to refuse it.
  for (const Vector3d<size_t> size : {Vector3d<size_t>(6, 5, 1), Vector3d<size_t>(5, 6, 2),
                                      Vector3d<size_t>(12, 5, 2)}) {
    NeighbourhoodWalker walker(size, nb3D_26, false);
    SCompTree<unsigned char> tree(new PHAV<unsigned char>());
    ORMO_EXPECT_REPORT(BuildComponentTree(img, tree, walker),
                       "walker.GetSize() == image.GetSize()", "ormo::BuildComponentTree",
                       "The walker was made for an image of another size.");
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.mapping, nullptr);
  }
}

TEST(ComponentTree, CentreInTheNeighbourhoodChangesNothing) {
  const auto img = ormo_test::RandomIntegerImage<unsigned char>(5, 7, 3, 0, 3, 11);
  SCompTree<unsigned char> with, without;
  BuildComponentTree(img, with, nb3D_o18);
  BuildComponentTree(img, without, nb3D_18);
  const size_t n = img.GetImageSize();
  // The two trees have separate nodes, so they are compared by the voxels each node holds.
  EXPECT_EQ(Canonical(with, with.root, n), Canonical(without, without.root, n));
}

TYPED_TEST(ComponentTreeTyped, NodesAreTheUpperLevelSetComponents) {
  using T = TypeParam;
  const struct {
    size_t x, y, z;
    const Neighbourhood* nb;
  } cases[] = {{7, 5, 3, &nb3D_6}, {7, 5, 3, &nb3D_26}, {9, 8, 1, &nb2D_4}, {9, 8, 1, &nb2D_8},
               {1, 12, 1, &nb2D_4}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "x" << c.y << "x" << c.z << " nb "
                                      << c.nb->size());
    const auto img = ormo_test::RandomIntegerImage<T>(c.x, c.y, c.z, 0, 4, seed++);
    PHAV<T>* h = new PHAV<T>();
    SCompTree<T> tree(h);
    BuildComponentTree(img, tree, *c.nb);
    const size_t n = img.GetImageSize();
    // Collects the nodes met at any level. A component that does not change between two levels is
    // met twice under the same node, hence a set.
    std::set<const SCompTreeNode<T>*> seen;
    for (T level = 0; level <= 4; ++level) {
      const std::vector<int> comp = UpperComponents(img, level, *c.nb);
      // Keyed by component number: voxel count, sum of heights above the base, and the lowest
      // value. The lowest value can exceed the level asked for, and it is what the node's own
      // level must equal.
      std::map<int, size_t> size;
      std::map<int, size_t> volume;
      std::map<int, T> lowest;
      for (size_t i = 0; i < n; ++i)
        if (comp[i] >= 0) {
          ++size[comp[i]];
          if (!lowest.count(comp[i]) || img.GetVoxel(i) < lowest[comp[i]])
            lowest[comp[i]] = img.GetVoxel(i);
        }
      // A second pass is needed because a component's lowest value is known only after all its
      // voxels have been seen. The lowest voxels count 1 each, not 0.
      for (size_t i = 0; i < n; ++i)
        if (comp[i] >= 0) volume[comp[i]] += img.GetVoxel(i) - lowest[comp[i]] + 1;
      std::map<int, const SCompTreeNode<T>*> nodeOf;
      for (size_t i = 0; i < n; ++i) {
        if (comp[i] < 0) continue;
        const SCompTreeNode<T>* node = NodeAt(tree, *h, i, level);
        // emplace leaves an existing entry alone, so the iterator gives the node found for the
        // component's first voxel, and each later voxel must lead to that same node.
        auto it = nodeOf.emplace(comp[i], node).first;
        ASSERT_EQ(it->second, node) << "voxel " << i << " level " << +level;
        seen.insert(node);
      }
      std::set<const SCompTreeNode<T>*> distinct;
      for (const auto& [k, node] : nodeOf) {
        distinct.insert(node);
        EXPECT_EQ(node->level, lowest[k]);
        EXPECT_EQ(h->GetArea(node), size[k]);
        EXPECT_EQ(h->GetVolume(node), volume[k]);
      }
      // The loop above shows one node per component; this shows the reverse, that no node serves
      // two components of the same level.
      EXPECT_EQ(distinct.size(), nodeOf.size()) << "two components share a node";
    }
    // Every node is some component; children lie strictly higher.
    EXPECT_EQ(seen.size(), CountNodes(tree.root));
    for (auto* v : SubtreePreOrder(tree.root))
      for (const auto* k : Children<T>(v)) EXPECT_GT(k->level, v->level);
    EXPECT_EQ(h->GetParent(tree.root), nullptr);
  }
}

TEST(ComponentTree, AttributeExamples) {
  {
    auto* h = new PHAV<unsigned char>();
    SCompTree<unsigned char> tree(h);
    BuildComponentTree(ImageOf<unsigned char>(10, 1, 1, {5, 5, 5, 5, 2, 2, 2, 2, 2, 2}), tree,
                       nb2D_4);
    EXPECT_EQ(h->GetArea(tree.root), 10u);
    // Volume sums value - lowest + 1 over the node and its descendants: 4 voxels of 5 give 4 x 4 =
    // 16 and 6 voxels of 2 give 6, together 22. The height is 5 - 2 + 1 = 4.
    EXPECT_EQ(h->GetVolume(tree.root), 22u);
    EXPECT_EQ(h->GetHeight(tree.root), 4);
    const auto* leaf = Children(tree.root).at(0);
    EXPECT_EQ(h->GetHeight(leaf), 1);
    EXPECT_EQ(h->GetArea(leaf), 4u);
    EXPECT_EQ(h->GetVolume(leaf), 4u);
    EXPECT_EQ(h->GetParent(leaf), tree.root);
  }
  {
    auto* h = new PHAV<unsigned char>();
    SCompTree<unsigned char> tree(h);
    Image3d<unsigned char> img;
    img.MakeRoom(3, 4, 2);
    for (auto& v : img) v = 9;
    BuildComponentTree(img, tree, nb3D_26);
    EXPECT_EQ(h->GetHeight(tree.root), 1);
    EXPECT_EQ(h->GetArea(tree.root), 24u);
    // With a single level each voxel counts 1, so volume equals area: 3 x 4 x 2 = 24.
    EXPECT_EQ(h->GetVolume(tree.root), 24u);
  }
  {
    // The span of 256 levels wraps to 0 in 8 bits, 65536 in 16 bits likewise.
    auto* h = new PHAV<unsigned char>();
    SCompTree<unsigned char> tree(h);
    BuildComponentTree(ImageOf<unsigned char>(3, 1, 1, {0, 255, 0}), tree, nb2D_4);
    EXPECT_EQ(h->GetHeight(tree.root), 0);
    auto* h16 = new PHAV<unsigned short>();
    SCompTree<unsigned short> tree16(h16);
    BuildComponentTree(ImageOf<unsigned short>(2, 1, 1, {65535, 0}), tree16, nb2D_4);
    EXPECT_EQ(h16->GetHeight(tree16.root), 0);
    // The volume does not wrap with the pixel type: 65535 - 0 + 1 = 65536 for the bright voxel,
    // plus 1 for the dark one.
    EXPECT_EQ(h16->GetVolume(tree16.root), 65536u + 1u);
  }
}

TEST(ComponentTree, BuildTimeHandlerCallsAreRefusedAfterTheBuild) {
  auto* h = new PHAV<unsigned char>();
  SCompTree<unsigned char> tree(h);
  BuildComponentTree(ImageOf<unsigned char>(3, 1, 1, {1, 4, 2}), tree, nb2D_4);
  auto* child = const_cast<SCompTreeNode<unsigned char>*>(Children(tree.root).at(0));
  const size_t area = h->GetArea(tree.root);
  ORMO_EXPECT_REPORT(h->ChildAdded(tree.root, child), "building",
                "ormo::CCompTreeNodeAttribHandlerPHAV<unsigned char>::ChildAdded",
                "This method can be called only during the build process");
  ORMO_EXPECT_REPORT(h->NodesMerged(tree.root, child), "building",
                "ormo::CCompTreeNodeAttribHandlerPHAV<unsigned char>::NodesMerged",
                "This method can be called only during the build process");
  // The refused calls must leave the attributes as they were, not report after adding the child's
  // area a second time.
  EXPECT_EQ(h->GetArea(tree.root), area);
  auto* h16 = new PHAV<unsigned short>();
  SCompTree<unsigned short> tree16(h16);
  BuildComponentTree(ImageOf<unsigned short>(1, 1, 1, {3}), tree16, nb2D_4);
  ORMO_EXPECT_REPORT(h16->NodesMerged(tree16.root, tree16.root), "building",
                "ormo::CCompTreeNodeAttribHandlerPHAV<unsigned short>::NodesMerged",
                "This method can be called only during the build process");
}

TEST(ComponentTree, PrintsOneLinePerNodeWithAndWithoutHandler) {
  const auto img = ImageOf<unsigned char>(3, 1, 1, {3, 0, 7});
  SCompTree<unsigned char> plain;
  BuildComponentTree(img, plain, nb2D_4);
  const auto kids = Children(plain.root);
  ASSERT_EQ(kids.size(), 2u);
  // Formats an address just as the stream does, so the expected text can be put together from the
  // real node pointers.
  auto id = [](const void* p) {
    std::ostringstream os;
    os << p;
    return os.str();
  };
  std::ostringstream os;
  os << plain;
  // The child of level 7 is listed before that of level 3, although its voxel comes later in the
  // image.
  EXPECT_EQ(os.str(), "-(id: " + id(plain.root) + "; level: 0)\n" + "|-(id: " + id(kids[0]) +
                          "; level: 7)\n" + "|-(id: " + id(kids[1]) + "; level: 3)\n");

  SCompTree<unsigned char> attributed(new PHAV<unsigned char>());
  BuildComponentTree(img, attributed, nb2D_4);
  const auto akids = Children(attributed.root);
  std::ostringstream as;
  as << &attributed;
  // The root's values are height 7 - 0 + 1 = 8 and volume (3 + 1) + (0 + 1) + (7 + 1) = 13.
  EXPECT_EQ(as.str(), "-(id: " + id(attributed.root) +
                          "; level: 0; height: 8; area: 3; volume: 13)\n" + "|-(id: " +
                          id(akids[0]) + "; level: 7; height: 1; area: 1; volume: 1)\n" +
                          "|-(id: " + id(akids[1]) + "; level: 3; height: 1; area: 1; volume: 1)\n");

  // Indentation grows with depth; the handler's setters show in the attribute text.
  auto* h = static_cast<PHAV<unsigned char>*>(attributed.handler);
  h->SetHeight(attributed.root, 3);
  h->SetArea(attributed.root, 12);
  h->SetVolume(attributed.root, 20);
  std::ostringstream attrib;
  h->PrintAttrib(attrib, attributed.root);
  EXPECT_EQ(attrib.str(), "height: 3; area: 12; volume: 20");
  SCompTree<unsigned short> chain;
  BuildComponentTree(ImageOf<unsigned short>(3, 1, 1, {0, 1, 300}), chain, nb2D_4);
  std::ostringstream cs;
  // Starting at depth 2 puts two bars before the root, three before its child and four before the
  // grandchild. The null handler leaves out the attribute text.
  PrintSCompTreeNode<unsigned short>(cs, chain.root, nullptr, 2);
  const std::string text = cs.str();
  EXPECT_EQ(text.substr(0, 3), "||-");
  EXPECT_NE(text.find("\n|||-(id: "), std::string::npos);
  EXPECT_NE(text.find("\n||||-(id: "), std::string::npos);
  EXPECT_NE(text.find("; level: 300)\n"), std::string::npos);
  std::ostringstream none;
  PrintSCompTreeNode<unsigned char>(none, nullptr, nullptr, 0);
  EXPECT_EQ(none.str(), "");
}

TEST(ComponentTree, UnconnectedPartsAreHeldAndReleased) {
  // A 2D neighbourhood on a volume: one partial tree per slice.
  const auto img = ormo_test::RandomIntegerImage<unsigned char>(4, 3, 5, 0, 3, 8);
  int live = 0;
  {
    SCompTree<unsigned char> tree(new Failing(&live, -1));
    BuildComponentTree(img, tree, nb2D_8);
    // Five slices with no links between them give five trees: the root and four others.
    EXPECT_EQ(tree.GetOtherRoots().size(), 4u);
    for (size_t i = 0; i < img.GetImageSize(); ++i) ASSERT_NE(tree.mapping[i], nullptr);
    EXPECT_GT(live, 0);
  }
  // Reaches 0 only if the trees of the other slices are released along with the main one.
  EXPECT_EQ(live, 0);
  auto* h = new PHAV<unsigned char>();
  SCompTree<unsigned char> tree(h);
  BuildComponentTree(img, tree, nb2D_8);
  EXPECT_EQ(h->GetArea(tree.root), 12u);  // the slice of voxel 0
}

TEST(ComponentTree, FailedBuildLeavesTheTreeEmptyAndReleasesRecords) {
  const auto img = ormo_test::RandomIntegerImage<unsigned char>(6, 6, 1, 0, 9, 2);
  // Fails at the first link and at two later ones, when parts of the tree are already joined. The
  // image must yield at least 12 links, or the last case would not throw.
  for (int failAt : {1, 5, 12}) {
    int live = 0;
    SCompTree<unsigned char> tree(new Failing(&live, failAt));
    EXPECT_THROW(BuildComponentTree(img, tree, nb2D_4), std::bad_alloc);
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.mapping, nullptr);
    // Checked while the tree is still in scope, so the failed build itself must have released the
    // records, not the destructor.
    EXPECT_EQ(live, 0) << failAt;
  }
}

TEST(ComponentTree, TreesAsDeepAsSixteenBitsNeedNoDeepStack) {
  Image3d<unsigned short> ramp;
  ramp.MakeRoom(256, 256, 1);
  for (size_t i = 0; i < ramp.GetImageSize(); ++i) {
    // A snake through the rows, so consecutive values are neighbours: a chain of 65536 nodes.
    const size_t y = i / 256, x = y % 2 ? 255 - i % 256 : i % 256;
    // Value 255 lands at (255, 0) and 256 at (255, 1), right below it. For each level the voxels
    // at or above it are then one connected tail of the snake, so each node has at most one child,
    // and a walk that recursed per level would go 65536 calls deep.
    ramp.SetVoxel(x, y, 0, static_cast<unsigned short>(i));
  }
  auto* h = new PHAV<unsigned short>();
  SCompTree<unsigned short> tree(h);
  BuildComponentTree(ramp, tree, nb2D_4);
  EXPECT_EQ(CountNodes(tree.root), 65536u);
  EXPECT_EQ(h->GetArea(tree.root), 65536u);
  EXPECT_EQ(h->GetHeight(tree.root), 0);  // 65536 levels wrap
  // The sum of i + 1 for i from 0 to 65535. The size_t operand keeps the product, 4295032832, from
  // overflowing int.
  EXPECT_EQ(h->GetVolume(tree.root), size_t(65536) * 65537 / 2);
}

// Area opening from the tree: each voxel takes the level of the first node on its way to the
// root whose area reaches the threshold.
TEST(ComponentTree, AreasAgreeWithScikitImageAreaOpening) {
  int cases = 0;
  // Each line is one case: three sizes, connectivity and threshold, then all input voxels, then
  // all expected voxels.
  for (const std::string& line : ormo_test::FixtureDataLines("skimage_area_opening.txt")) {
    std::istringstream ls(line);
    size_t sx, sy, sz, threshold;
    int connectivity;
    ls >> sx >> sy >> sz >> connectivity >> threshold;
    Image3d<unsigned char> img, want;
    img.MakeRoom(sx, sy, sz);
    want.MakeRoom(sx, sy, sz);
    for (auto& v : img) {
      // Read through an int, because extracting into an unsigned char would take a single
      // character instead of a number.
      int x;
      ls >> x;
      v = static_cast<unsigned char>(x);
    }
    for (auto& v : want) {
      int x;
      ls >> x;
      v = static_cast<unsigned char>(x);
    }
    // A failed extraction leaves the stream failed, so one check after both loops catches a short
    // or malformed line.
    ASSERT_TRUE(ls) << line.substr(0, 40);
    // Connectivity 1 means neighbours sharing an edge in 2D or a face in 3D; other values take in
    // the diagonals too. A depth of 1 selects the 2D sets.
    const Neighbourhood& nb = sz == 1 ? (connectivity == 1 ? nb2D_4 : nb2D_8)
                                      : (connectivity == 1 ? nb3D_6 : nb3D_26);
    auto* h = new PHAV<unsigned char>();
    SCompTree<unsigned char> tree(h);
    BuildComponentTree(img, tree, nb);
    for (size_t i = 0; i < img.GetImageSize(); ++i) {
      // The climb stops at the root even if the whole image is smaller than the threshold, so such
      // voxels take the root's level.
      const SCompTreeNode<unsigned char>* node = tree.mapping[i];
      while (h->GetArea(node) < threshold && h->GetParent(node)) node = h->GetParent(node);
      ASSERT_EQ(+node->level, +want.GetVoxel(i))
          << sx << "x" << sy << "x" << sz << " c" << connectivity << " t" << threshold
          << " voxel " << i;
    }
    ++cases;
  }
  // Guards against a fixture that is empty or cut short, with which the loop would pass without
  // testing enough.
  EXPECT_EQ(cases, 30);
}

TEST(ComponentTree, LinkAllExportedInstances) {
// Taking the addresses forces a reference to each function for each type in the list, so a missing
// instance shows up as a link error. The casts pick one overload where a name has several.
#define ORMO_LINK_TREE_(T)                                                                    \
  ormo_test::KeepAddresses(                                                                   \
      static_cast<void (*)(const Image3d<T>&, SCompTree<T>&, NeighbourhoodWalker&)>(          \
          &BuildComponentTree<T>),                                                            \
      static_cast<void (*)(const Image3d<T>&, SCompTree<T>&, const Neighbourhood&)>(          \
          &BuildComponentTree<T>),                                                            \
      &PrintSCompTreeNode<T>,                                                                 \
      static_cast<std::ostream& (*)(std::ostream&, const SCompTree<T>&)>(&operator<< <T>),     \
      static_cast<std::ostream& (*)(std::ostream&, const SCompTree<T>*)>(&operator<< <T>),     \
      &SCompTreeNodeList<T>::PushBack, &SCompTreeNodeList<T>::Merge,                          \
      &PHAV<T>::BuildingFinished, &PHAV<T>::PrintAttrib, &PHAV<T>::DeletingNode);
  ORMO_COMPONENT_TREE_TYPES(ORMO_LINK_TREE_)
#undef ORMO_LINK_TREE_
  SUCCEED();
}

TEST(ComponentTree, ChildListsMoveElementsOnMerge) {
  SCompTreeNode<unsigned char> a(1), b(2), c(3);
  SCompTreeNodeList<unsigned char> first, second, empty;
  first.PushBack(&a);
  second.PushBack(&b);
  second.PushBack(&c);
  // Remembered to show that Merge relinks the existing element and does not make a copy of it.
  SCompTreeNodeListElem<unsigned char>* moved = second.head;
  first.Merge(second);
  EXPECT_EQ(first.head->node, &a);
  EXPECT_EQ(first.head->next, moved);
  EXPECT_EQ(first.tail->node, &c);
  // The source must end up empty, or both lists would hold the same elements.
  EXPECT_EQ(second.head, nullptr);
  EXPECT_EQ(second.tail, nullptr);
  // Merging an empty list must not disturb the tail; the next line covers the opposite case, where
  // an empty list has to take over both head and tail.
  first.Merge(empty);
  EXPECT_EQ(first.tail->node, &c);
  empty.Merge(first);
  EXPECT_EQ(empty.head->node, &a);
  EXPECT_TRUE(first.Empty());
}
