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
  if (handler) {
    if (root) handler->DeletingNode(root);
    for (SCompTreeNode<T>* r : otherRoots) handler->DeletingNode(r);
  }
  nodeStore.reset();
  mapping.reset();
  delete handler;
}

namespace {

// Union by rank with path compression (iterative). On equal ranks the second argument stays
// the representative.
class UnionFind {
 public:
  explicit UnionFind(size_t m) : parent_(m), rank_(m, 0) {
    for (size_t i = 0; i < m; ++i) parent_[i] = i;
  }
  size_t Find(size_t i) {
    size_t r = i;
    while (parent_[r] != r) r = parent_[r];
    while (parent_[i] != r) {
      const size_t next = parent_[i];
      parent_[i] = r;
      i = next;
    }
    return r;
  }
  size_t Union(size_t x, size_t y) {
    if (rank_[y] < rank_[x]) std::swap(x, y);
    if (rank_[x] == rank_[y]) ++rank_[y];
    parent_[x] = y;
    return y;
  }

 private:
  std::vector<size_t> parent_;
  std::vector<size_t> rank_;
};

// Voxel indices by decreasing value, equal values by increasing index (a counting sort).
template <class T>
std::vector<size_t> SortVoxelsByLevel(const Image3d<T>& image) {
  const size_t n = image.GetImageSize();
  const T* f = image.GetFirstVoxelAddr();
  std::vector<size_t> count(size_t(std::numeric_limits<T>::max()) + 1, 0);
  for (size_t i = 0; i < n; ++i) ++count[f[i]];
  for (size_t v = count.size() - 1; v-- > 0;) count[v] += count[v + 1];
  std::vector<size_t> sorted(n);
  for (size_t i = n; i-- > 0;) sorted[--count[f[i]]] = i;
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
  CCompTreeNodeAttribHandler<T>* h = componentTree.handler;
  const T* f = image.GetFirstVoxelAddr();

  std::unique_ptr<SCompTreeNode<T>[]> store(new SCompTreeNode<T>[n]);
  std::vector<SCompTreeNode<T>*> nodes(n);
  size_t created = 0;
  // On a failure part-way, every live node's record goes back to the handler, one node at a
  // time (child lists cleared first, so no record is released twice).
  auto release = [&]() {
    if (!h) return;
    for (size_t i = 0; i < created; ++i)
      if (nodes[i]) {
        nodes[i]->children.Clear();
        h->DeletingNode(nodes[i]);
      }
  };
  try {
    std::vector<size_t> sorted = SortVoxelsByLevel(image);
    UnionFind treeSets(n), nodeSets(n);
    std::vector<size_t> lowestNode(n);
    for (size_t i = 0; i < n; ++i) lowestNode[i] = i;
    for (size_t i = 0; i < n; ++i) {
      SCompTreeNode<T>* node = &store[i];
      node->level = f[i];
      node->index = i;
      nodes[i] = node;
      created = i + 1;
      if (h) h->NodeCreated(node, f[i]);
    }
    for (const size_t p : sorted) {
      size_t curTree = treeSets.Find(p);
      size_t curNode = nodeSets.Find(lowestNode[curTree]);
      for (walker.Begin(p); walker.Valid(); walker.Next()) {
        const size_t q = walker.GetIndex();
        if (!(f[q] > f[p] || (f[q] == f[p] && q <= p))) continue;
        const size_t adjTree = treeSets.Find(q);
        const size_t adjNode = nodeSets.Find(lowestNode[adjTree]);
        if (adjNode == curNode) continue;
        // A node slot keeps the value of the voxel it was made for, so the levels compare
        // without reaching the nodes.
        if (f[curNode] == f[adjNode]) {
          const size_t kept = nodeSets.Union(curNode, adjNode);
          const size_t merged = kept == curNode ? adjNode : curNode;
          nodes[kept]->children.Merge(nodes[merged]->children);
          if (h) h->NodesMerged(nodes[kept], nodes[merged]);
          curNode = kept;
          SCompTreeNode<T>* gone = nodes[merged];
          nodes[merged] = nullptr;
          if (h) h->DeletingNode(gone);
        } else {
          nodes[curNode]->children.PushBack(nodes[adjNode]);
          if (h) h->ChildAdded(nodes[curNode], nodes[adjNode]);
        }
        curTree = treeSets.Union(adjTree, curTree);
        lowestNode[curTree] = curNode;
      }
    }
    SCompTreeNode<T>* root = nodes[nodeSets.Find(lowestNode[treeSets.Find(0)])];
    // The lowest node of every other partial tree, so that its records are released too.
    std::vector<SCompTreeNode<T>*> others;
    const size_t rootTree = treeSets.Find(0);
    for (size_t j = 0; j < n; ++j)
      if (treeSets.Find(j) == j && j != rootTree)
        others.push_back(nodes[nodeSets.Find(lowestNode[j])]);
    std::unique_ptr<SCompTreeNode<T>*[]> mapping(new SCompTreeNode<T>*[n]);
    for (size_t j = 0; j < n; ++j) mapping[j] = nodes[nodeSets.Find(j)];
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
    componentTree.nodeStore = std::move(store);
    componentTree.otherRoots = std::move(others);
  } catch (...) {
    release();
    throw;
  }
  if (h) h->BuildingFinished(componentTree.root);
}

template <class T>
void BuildComponentTree(const Image3d<T>& image, SCompTree<T>& componentTree,
                        const Neighbourhood& nb) {
  NeighbourhoodWalker walker(image.GetSize(), nb, false);
  BuildComponentTree(image, componentTree, walker);
}

template <class T>
void PrintSCompTreeNode(std::ostream& os, const SCompTreeNode<T>* node,
                        CCompTreeNodeAttribHandler<T>* handler, size_t indent) {
  if (!node) return;
  std::vector<std::pair<const SCompTreeNode<T>*, size_t>> stack{{node, indent}};
  std::vector<const SCompTreeNode<T>*> kids;
  while (!stack.empty()) {
    const auto [v, depth] = stack.back();
    stack.pop_back();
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
  Record* r = new Record;
  r->highest = level;
  r->area = 1;
  node->attrib = r;
}

template <class T>
void CCompTreeNodeAttribHandlerPHAV<T>::DeletingNode(SCompTreeNode<T>* node) {
  DeleteSubtreeRecords<Record>(node);
}

template <class T>
void CCompTreeNodeAttribHandlerPHAV<T>::ChildAdded(SCompTreeNode<T>* parent,
                                                    SCompTreeNode<T>* child) {
  if (!building)
    ReportAssertionFailure("building", "This method can be called only during the build process",
                           __FILE__, PHAVName<T>(false), __LINE__, nullptr, 1);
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
