/*
 * Builds the tree of connected components of an image's upper level sets by sweeping the voxels
 * from the highest value down. Each voxel starts as its own node; one union-find joins voxels into
 * partial trees, another joins nodes of equal level, and lowestNode links the two. The handler, if
 * there is one, is told of each step; the one defined here gathers areas and peaks on the way and
 * derives heights, parents and volumes afterwards. The nodes sit in one array that the tree takes
 * over.
 */
#include "watershed/component_tree.h"

#include <limits>
#include <string>
#include <vector>

#include "base/assertion.h"

namespace ormo {

// ---- child lists ------------------------------------------------------------------------------

template <class T>
void SCompTreeNodeList<T>::PushBack(SCompTreeNode<T>* node) {
  SCompTreeNodeListElem<T>* e = new SCompTreeNodeListElem<T>(node);
  if (tail) tail->next = e;
  else head = e;
  tail = e;
}

template <class T>
void SCompTreeNodeList<T>::Merge(SCompTreeNodeList& other) {
  if (!other.head) return;
  if (tail) tail->next = other.head;
  else head = other.head;
  tail = other.tail;
  // The elements now belong to this list; if other still pointed at them, both lists would delete
  // them.
  other.head = other.tail = nullptr;
}

template <class T>
void SCompTreeNodeList<T>::Clear() {
  for (SCompTreeNodeListElem<T>* e = head; e;) {
    SCompTreeNodeListElem<T>* next = e->next;
    delete e;
    e = next;
  }
  head = tail = nullptr;
}

// ---- tree -------------------------------------------------------------------------------------

template <class T>
SCompTree<T>::~SCompTree() {
  // The handler goes first because it may walk the child lists to find the records to release, so
  // the nodes must still exist. The tree owns the handler and deletes it last.
  if (handler) {
    if (root) handler->DeletingNode(root);
    for (SCompTreeNode<T>* r : otherRoots) handler->DeletingNode(r);
  }
  nodeStore.reset();
  mapping.reset();
  delete handler;
}

namespace {

// Union by rank with path compression (iterative), over indices of type I. On equal ranks the
// second argument stays the representative.
template <class I>
class UnionFind {
 public:
  explicit UnionFind(size_t m) : parent_(m), rank_(m, 0) {
    for (size_t i = 0; i < m; ++i) parent_[i] = static_cast<I>(i);
  }
  I Find(I i) {
    I r = i;
    while (parent_[r] != r) r = parent_[r];
    while (parent_[i] != r) {
      const I next = parent_[i];
      parent_[i] = r;
      i = next;
    }
    return r;
  }
  // Both arguments must be representatives and must differ, since no search is made here. Callers
  // have to use the returned index, because rank decides which one survives.
  I Union(I x, I y) {
    if (rank_[y] < rank_[x]) std::swap(x, y);
    if (rank_[x] == rank_[y]) ++rank_[y];
    parent_[x] = y;
    return y;
  }

 private:
  std::vector<I> parent_;
  std::vector<unsigned char> rank_;  // at most log2 of the element count
};

// Voxel indices by decreasing value, equal values by increasing index (a counting sort).
template <class I, class T>
std::vector<I> SortVoxelsByLevel(const Image3d<T>& image) {
  const size_t n = image.GetImageSize();
  const T* f = image.GetFirstVoxelAddr();
  std::vector<size_t> count(size_t(std::numeric_limits<T>::max()) + 1, 0);
  for (size_t i = 0; i < n; ++i) ++count[f[i]];
  // Running sums from the top turn count[v] into the number of voxels with value v or more, which
  // is where the run of v ends in the output.
  for (size_t v = count.size() - 1; v-- > 0;) count[v] += count[v + 1];
  std::vector<I> sorted(n);
  // Filling each run from its end while i goes down keeps equal values in increasing index order.
  // Values 3, 5, 3 give run ends 1 for value 5 and 3 for value 3, and the result 1, 0, 2.
  for (size_t i = n; i-- > 0;) sorted[--count[f[i]]] = static_cast<I>(i);
  return sorted;
}

template <class T>
const char* PHAVName(bool merged);
template <>
const char* PHAVName<unsigned char>(bool merged) {
  return merged ? "ormo::CCompTreeNodeAttribHandlerPHAV<unsigned char>::NodesMerged"
                : "ormo::CCompTreeNodeAttribHandlerPHAV<unsigned char>::ChildAdded";
}
template <>
const char* PHAVName<unsigned short>(bool merged) {
  return merged ? "ormo::CCompTreeNodeAttribHandlerPHAV<unsigned short>::NodesMerged"
                : "ormo::CCompTreeNodeAttribHandlerPHAV<unsigned short>::ChildAdded";
}

// The sweep of the build over index type I: nodes are made in store (alive[i] while the node of
// slot i exists); on success the tree receives root, mapping and the other roots.
template <class I, class T>
void Sweep(const Image3d<T>& image, NeighbourhoodWalker& walker, CCompTreeNodeAttribHandler<T>* h,
           SCompTreeNode<T>* store, std::vector<bool>& alive, SCompTree<T>& componentTree,
           std::vector<SCompTreeNode<T>*>& others) {
  const size_t n = image.GetImageSize();
  const T* f = image.GetFirstVoxelAddr();
  const std::vector<I> sorted = SortVoxelsByLevel<I>(image);
  UnionFind<I> treeSets(n), nodeSets(n);
  // Node nearest the root of each partial tree; an entry counts only at the index that represents
  // its tree in treeSets.
  std::vector<I> lowestNode(n);
  for (size_t i = 0; i < n; ++i) lowestNode[i] = static_cast<I>(i);
  for (size_t i = 0; i < n; ++i) {
    SCompTreeNode<T>* node = &store[i];
    node->level = f[i];
    node->index = i;
    alive[i] = true;
    if (h) h->NodeCreated(node, f[i]);
  }
  for (const I p : sorted) {
    I curTree = treeSets.Find(p);
    I curNode = nodeSets.Find(lowestNode[curTree]);
    for (walker.Begin(p); walker.Valid(); walker.Next()) {
      const I q = static_cast<I>(walker.GetIndex());
      // Takes only neighbours that do not come after p in the sorted order. A skipped neighbour
      // meets p on its own turn, which needs a neighbourhood holding the opposite of each offset.
      if (!(f[q] > f[p] || (f[q] == f[p] && q <= p))) continue;
      const I adjTree = treeSets.Find(q);
      const I adjNode = nodeSets.Find(lowestNode[adjTree]);
      if (adjNode == curNode) continue;
      // A node slot keeps the value of the voxel it was made for, so the levels compare
      // without reaching the nodes.
      if (f[curNode] == f[adjNode]) {
        const I kept = nodeSets.Union(curNode, adjNode);
        const I merged = kept == curNode ? adjNode : curNode;
        // The children must move before DeletingNode is called: a handler that releases a whole
        // subtree then finds only the merged node itself.
        store[kept].children.Merge(store[merged].children);
        if (h) h->NodesMerged(&store[kept], &store[merged]);
        curNode = kept;
        // Cleared before the call, so that the clean-up after an exception does not hand this node
        // over again.
        alive[merged] = false;
        if (h) h->DeletingNode(&store[merged]);
      } else {
        // The adjacent tree holds only voxels swept earlier, so its lowest node is not below f[p];
        // being unequal, it is higher and becomes a child. In a row 5, 3, 5 the sweep visits
        // voxels 0, 2, 1, and voxel 1 takes both others as children.
        store[curNode].children.PushBack(&store[adjNode]);
        if (h) h->ChildAdded(&store[curNode], &store[adjNode]);
      }
      curTree = treeSets.Union(adjTree, curTree);
      // Either old representative can stand for the joined tree, so the lowest node is written
      // again for the one that does.
      lowestNode[curTree] = curNode;
    }
  }
  // Voxel 0 decides which tree is the main one; if the neighbourhood does not connect the whole
  // image, there are others.
  const I rootTree = treeSets.Find(0);
  SCompTreeNode<T>* root = &store[nodeSets.Find(lowestNode[rootTree])];
  // The lowest node of every other partial tree, so that its records are released too.
  for (size_t j = 0; j < n; ++j)
    if (treeSets.Find(static_cast<I>(j)) == j && j != rootTree)
      others.push_back(&store[nodeSets.Find(lowestNode[j])]);
  std::unique_ptr<SCompTreeNode<T>*[]> mapping(new SCompTreeNode<T>*[n]);
  for (size_t j = 0; j < n; ++j) {
    const I slot = nodeSets.Find(static_cast<I>(j));
    mapping[j] = alive[slot] ? &store[slot] : nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    static int ignore = -1;
    if (!mapping[i] &&
        ReportAssertionFailure("componentTree.mapping[i]",
                               "Component mapping contains an empty component, something is "
                               "wrong with node deletion.",
                               __FILE__, "ormo::BuildComponentTree", __LINE__, &ignore, 0))
      BreakIntoDebugger();
  }
  componentTree.root = root;
  componentTree.mapping = std::move(mapping);
}

}  // namespace

template <class T>
void BuildComponentTree(const Image3d<T>& image, SCompTree<T>& componentTree,
                        NeighbourhoodWalker& walker) {
  if (!(componentTree.root == nullptr && componentTree.mapping == nullptr))
    ReportAssertionFailure("componentTree.root == NULL && componentTree.mapping == NULL",
                           "Given component tree is already initialized.", __FILE__,
                           "ormo::BuildComponentTree", __LINE__, nullptr, 1);
  const size_t n = image.GetImageSize();
  if (n == 0)
    ReportAssertionFailure("image.GetImageSize() != 0", "Input image should not be empty.",
                           __FILE__, "ormo::BuildComponentTree", __LINE__, nullptr, 1);
  // A walker of another size would lead the sweep outside the image.
  if (!(walker.GetSize() == image.GetSize()))
    ReportAssertionFailure("walker.GetSize() == image.GetSize()",
                           "The walker was made for an image of another size.", __FILE__,
                           "ormo::BuildComponentTree", __LINE__, nullptr, 1);
  CCompTreeNodeAttribHandler<T>* h = componentTree.handler;
  // One slot per voxel, indexed alike. Child lists and mapping hold plain pointers into this
  // array, so it must not be reallocated; moving the unique_ptr keeps the addresses.
  std::unique_ptr<SCompTreeNode<T>[]> store(new SCompTreeNode<T>[n]);
  std::vector<bool> alive(n, false);
  std::vector<SCompTreeNode<T>*> others;
  // On a failure part-way, every live node's record goes back to the handler, one node at a
  // time (child lists cleared first, so no record is released twice).
  try {
    // 32-bit indices whenever they reach: half the memory traffic of the sweep.
    if (n <= std::numeric_limits<std::uint32_t>::max())
      Sweep<std::uint32_t>(image, walker, h, store.get(), alive, componentTree, others);
    else
      Sweep<size_t>(image, walker, h, store.get(), alive, componentTree, others);
  } catch (...) {
    if (h)
      for (size_t i = 0; i < n; ++i)
        if (alive[i]) {
          store[i].children.Clear();
          h->DeletingNode(&store[i]);
        }
    throw;
  }
  componentTree.nodeStore = std::move(store);
  componentTree.otherRoots = std::move(others);
  // Called once the tree owns the nodes, so its destructor can release them if this throws. Only
  // the main root is passed, not otherRoots.
  if (h) h->BuildingFinished(componentTree.root);
}

template <class T>
void BuildComponentTree(const Image3d<T>& image, SCompTree<T>& componentTree,
                        const Neighbourhood& nb) {
  NeighbourhoodWalker walker(image.GetSize(), nb, false);
  BuildComponentTree(image, componentTree, walker);
}

// Walks with an explicit stack, so a deep tree cannot exhaust the call stack. A null node prints
// nothing.
template <class T>
void PrintSCompTreeNode(std::ostream& os, const SCompTreeNode<T>* node,
                        CCompTreeNodeAttribHandler<T>* handler, size_t indent) {
  if (!node) return;
  std::vector<std::pair<const SCompTreeNode<T>*, size_t>> stack{{node, indent}};
  std::vector<const SCompTreeNode<T>*> kids;
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
    // The plus sign before the level turns an unsigned char into an int, so that it prints as a
    // number.
    os << std::string(depth, '|') << "-(id: " << static_cast<const void*>(v)
       << "; level: " << +v->level;
    if (handler) {
      os << "; ";
      handler->PrintAttrib(os, v);
    }
    os << ")" << std::endl;
    kids.clear();
    for (const SCompTreeNodeListElem<T>* e = v->children.head; e; e = e->next)
      kids.push_back(e->node);
    // Pushed in reverse, so that the first child is popped first and its subtree is printed before
    // the next child.
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.emplace_back(*k, depth + 1);
  }
}

template <class T>
std::ostream& operator<<(std::ostream& os, const SCompTree<T>& tree) {
  PrintSCompTreeNode(os, static_cast<const SCompTreeNode<T>*>(tree.root), tree.handler, 0);
  return os;
}

template <class T>
std::ostream& operator<<(std::ostream& os, const SCompTree<T>* tree) {
  PrintSCompTreeNode(os, static_cast<const SCompTreeNode<T>*>(tree->root), tree->handler, 0);
  return os;
}

// ---- parent, height, area and volume ----------------------------------------------------------

template <class T>
void CCompTreeNodeAttribHandlerPHAV<T>::NodeCreated(SCompTreeNode<T>* node, const T& level) {
  node->attrib = records.New(nullptr, level, T(), size_t(1), size_t(0));
}

// Releases the records of node and of everything below it; to release a single node, its child
// list must be emptied first.
template <class T>
void CCompTreeNodeAttribHandlerPHAV<T>::DeletingNode(SCompTreeNode<T>* node) {
  DeleteSubtreeRecords(node, records);
}

template <class T>
void CCompTreeNodeAttribHandlerPHAV<T>::ChildAdded(SCompTreeNode<T>* parent,
                                                    SCompTreeNode<T>* child) {
  if (!building)
    ReportAssertionFailure("building", "This method can be called only during the build process",
                           __FILE__, PHAVName<T>(false), __LINE__, nullptr, 1);
  // During the sweep the child was the lowest node of its partial tree, so its area and peak
  // already cover everything below it and no longer change.
  SetAreaBuild(parent, GetAreatBuild(parent) + GetAreatBuild(child));
  if (GetHighestBuild(child) > GetHighestBuild(parent))
    SetHighestBuild(parent, GetHighestBuild(child));
}

template <class T>
void CCompTreeNodeAttribHandlerPHAV<T>::NodesMerged(SCompTreeNode<T>* kept,
                                                     SCompTreeNode<T>* merged) {
  if (!building)
    ReportAssertionFailure("building", "This method can be called only during the build process",
                           __FILE__, PHAVName<T>(true), __LINE__, nullptr, 1);
  // The children that merged hands over raise no ChildAdded, as their voxels are already in its
  // area.
  SetAreaBuild(kept, GetAreatBuild(kept) + GetAreatBuild(merged));
  if (GetHighestBuild(merged) > GetHighestBuild(kept))
    SetHighestBuild(kept, GetHighestBuild(merged));
}

template <class T>
void CCompTreeNodeAttribHandlerPHAV<T>::BuildingFinished(SCompTreeNode<T>* root) {
  building = false;
  const std::vector<SCompTreeNode<T>*> order = SubtreePreOrder(root);
  for (SCompTreeNode<T>* v : order) {
    Record& r = Rec(v);
    // Counts both end levels: a node without children has height 1, and level 3 with peak 5 gives
    // 3.
    r.height = static_cast<T>(r.highest - v->level + 1);
    r.parent = nullptr;
  }
  // Children come after their parent in the order, so going backwards finishes every child
  // before its parent needs its volume.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    SCompTreeNode<T>* v = *it;
    size_t vol = Rec(v).area;
    for (SCompTreeNodeListElem<T>* e = v->children.head; e; e = e->next) {
      const Record& c = Rec(e->node);
      Rec(e->node).parent = v;
      // Each voxel of the child adds one for every level strictly between the two nodes; the
      // parent's own level is counted in its area, the child's in c.volume. For the row 5, 3, 5
      // the root gets 3 + 2 * (1 * (5 - 3 - 1) + 1) = 7.
      vol += c.area * (size_t(e->node->level) - size_t(v->level) - 1) + c.volume;
    }
    Rec(v).volume = vol;
  }
}

template <class T>
void CCompTreeNodeAttribHandlerPHAV<T>::PrintAttrib(std::ostream& os,
                                                     const SCompTreeNode<T>* node) {
  os << "height: " << +GetHeight(node) << "; area: " << GetArea(node)
     << "; volume: " << GetVolume(node);
}

// The bodies above are instantiated only for the listed types. A further voxel type also needs its
// own PHAVName specialization, which has no general body.
#define ORMO_INSTANTIATE_COMPONENT_TREE_(T)                                                 \
  template struct SCompTree<T>;                                                             \
  template struct SCompTreeNodeList<T>;                                                     \
  template class CCompTreeNodeAttribHandlerPHAV<T>;                                         \
  template void BuildComponentTree(const Image3d<T>&, SCompTree<T>&, NeighbourhoodWalker&); \
  template void BuildComponentTree(const Image3d<T>&, SCompTree<T>&, const Neighbourhood&); \
  template void PrintSCompTreeNode(std::ostream&, const SCompTreeNode<T>*,                  \
                                   CCompTreeNodeAttribHandler<T>*, size_t);                 \
  template std::ostream& operator<<(std::ostream&, const SCompTree<T>&);                    \
  template std::ostream& operator<<(std::ostream&, const SCompTree<T>*);
ORMO_COMPONENT_TREE_TYPES(ORMO_INSTANTIATE_COMPONENT_TREE_)
#undef ORMO_INSTANTIATE_COMPONENT_TREE_

}  // namespace ormo
