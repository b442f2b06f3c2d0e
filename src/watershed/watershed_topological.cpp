/*
 * Lowers voxels step by step towards a topological watershed, using a component tree to decide how
 * far a voxel may go. The tree is built on the inverted input, and Finish must run before any
 * query, since it restores the levels and prepares the ancestor lookup. Lowering then asks where
 * the nodes of a voxel's lower neighbours meet. Two queue-driven phases write the answers to the
 * output and to the tree's mapping, which later queries read in turn, and labels come from the
 * final mapping.
 */
#include "watershed/watershed_topological.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/assertion.h"
#include "base/walkers.h"

namespace ormo {

namespace {

// Only declared, so a voxel type without a specialization below fails to compile where a name is
// used.
template <class T>
struct Names;
template <>
struct Names<unsigned char> {
  static constexpr const char* kFinish = "ormo::SCompTreeTW<unsigned char>::Finish";
  static constexpr const char* kPop = "ormo::CTWQueue<unsigned char>::Pop";
  static constexpr const char* kTop = "ormo::CTWQueue<unsigned char>::Top";
  static constexpr const char* kTopPriority = "ormo::CTWQueue<unsigned char>::TopPriority";
};
template <>
struct Names<unsigned short> {
  static constexpr const char* kFinish = "ormo::SCompTreeTW<unsigned short>::Finish";
  static constexpr const char* kPop = "ormo::CTWQueue<unsigned short>::Pop";
  static constexpr const char* kTop = "ormo::CTWQueue<unsigned short>::Top";
  static constexpr const char* kTopPriority = "ormo::CTWQueue<unsigned short>::TopPriority";
};

const char* const kEmptyQueueRead = "Trying to retrieve an alement from an empty queue.";

// floor(log2 m) for m >= 1 (what floor(ln m / ln 2) gives for every tour length that occurs).
inline size_t Log2(size_t m) { return 63 - static_cast<size_t>(__builtin_clzll(m)); }

}  // namespace

// ---- depth and first occurrence ---------------------------------------------------------------

template <class T>
void CCompTreeNodeAttribHandlerTW<T>::DeletingNode(SCompTreeNode<T>* node) {
  DeleteSubtreeRecords(node, records);
}

// Parents come before their children in the walk, so a node's depth is known when its children get
// depth + 1. The largest size_t stands for a node not yet toured. count adds up over calls, so a
// root passed twice would make Finish expect too long a tour.
template <class T>
void CCompTreeNodeAttribHandlerTW<T>::BuildingFinished(SCompTreeNode<T>* root) {
  const size_t unset = std::numeric_limits<size_t>::max();
  if (!root->attrib) root->attrib = records.New(size_t(0), unset);
  for (SCompTreeNode<T>* v : SubtreePreOrder(root)) {
    const size_t d = GetDepth(v);
    for (SCompTreeNodeListElem<T>* e = v->children.head; e; e = e->next)
      e->node->attrib = records.New(d + 1, unset);
    ++count;
  }
}

template <class T>
void CCompTreeNodeAttribHandlerTW<T>::PrintAttrib(std::ostream& os,
                                                   const SCompTreeNode<T>* node) {
  os << "depth: " << GetDepth(node) << "; first oc.: " << GetFirstOc(node);
}

// ---- tour and sparse table --------------------------------------------------------------------

template <class T>
void SCompTreeTW<T>::Finish(T max) {
  if (!this->root) return;  // nothing built
  auto* h = static_cast<CCompTreeNodeAttribHandlerTW<T>*>(this->handler);
  // The build numbered the root's part only; the parts a neighbourhood left apart are numbered
  // here and toured after it.
  const std::vector<SCompTreeNode<T>*>& others = this->GetOtherRoots();
  for (SCompTreeNode<T>* r : others) h->BuildingFinished(r);
  const size_t n = h->GetNumOFNodes();
  // A part of m nodes takes 2m - 1 entries: one per node and one return to the parent per edge.
  // For 7 nodes in 2 parts that makes 2 * 7 - 1 - 1 = 12.
  dFSListSize = 2 * n - 1 - others.size();
  dFSList.assign(dFSListSize, nullptr);
  partStarts_.clear();
  std::vector<SCompTreeNode<T>*> stack;
  size_t dFSListIndex = 0;
  for (size_t part = 0; part <= others.size(); ++part) {
    if (!others.empty()) partStarts_.push_back(dFSListIndex);
    stack.push_back(part == 0 ? this->root : others[part - 1]);
    while (!stack.empty()) {
      SCompTreeNode<T>* v = stack.back();
      stack.pop_back();
      // True on the first visit only: the unset mark exceeds any index, while a recorded position
      // lies below the current one. This also keeps a level from being turned back twice.
      if (h->GetFirstOc(v) > dFSListIndex) {
        h->SetFirstOc(v, dFSListIndex);
        v->level = static_cast<T>(max - v->level);
        // Pushing v beneath each child brings v back once that child's subtree is done. A root r
        // with leaves A and B is toured as r B r A r.
        for (SCompTreeNodeListElem<T>* e = v->children.head; e; e = e->next) {
          stack.push_back(v);
          stack.push_back(e->node);
        }
      }
      {
        static int ignore = -1;
        // Tested before the write, so surplus entries are reported and dropped instead of being
        // stored past the end of dFSList.
        if (dFSListIndex == dFSListSize) {
          if (ReportAssertionFailure("dFSListIndex != dFSListSize",
                                     "DFS list size exceeded - list construction error",
                                     __FILE__, Names<T>::kFinish, __LINE__, &ignore, 0))
            BreakIntoDebugger();
          continue;
        }
      }
      dFSList[dFSListIndex++] = v;
    }
  }
  {
    static int ignore = -1;
    if (dFSListIndex != dFSListSize &&
        ReportAssertionFailure("dFSListIndex == dFSListSize",
                               "DFS does not contain 2n + 1 elements", __FILE__,
                               Names<T>::kFinish, __LINE__, &ignore, 0))
      BreakIntoDebugger();
  }
  const size_t k = Log2(dFSListSize);
  columns_ = k + 1;
  sparseTable.assign(dFSListSize * columns_, 0);
  auto depth = [&](size_t pos) { return h->GetDepth(dFSList[pos]); };
  for (size_t i = 0; i < dFSListSize; ++i) sparseTable[i * columns_] = i;
  // Column j joins two adjacent windows of column j - 1. With 5 entries k is 2, and column 2 is
  // filled for rows 0 and 1 only, because a window of four must end inside the tour. Windows may
  // span two parts, but LowestCommonAncestor turns such pairs away before reading the table.
  for (size_t j = 1; j <= k; ++j) {
    const size_t half = size_t(1) << (j - 1);
    for (size_t i = 0; i + 2 * half - 1 < dFSListSize; ++i) {
      const size_t a = sparseTable[i * columns_ + j - 1];
      const size_t b = sparseTable[(i + half) * columns_ + j - 1];
      sparseTable[i * columns_ + j] = depth(a) < depth(b) ? a : b;
    }
  }
}

// Between the first positions of u and v the tour stays below their common ancestor and passes
// through it, so the entry of least depth is the answer. Two windows of 2^k entries, one starting
// at i and one ending at j, cover the range, and their overlap cannot change a minimum. In r B r A
// r, B is at 1 and A at 3, so k = 1 and the windows 1..2 and 2..3 both give r.
template <class T>
SCompTreeNode<T>* SCompTreeTW<T>::LowestCommonAncestor(SCompTreeNode<T>* u,
                                                       SCompTreeNode<T>* v) const {
  if (u == v) return u;
  const auto* h = static_cast<const CCompTreeNodeAttribHandlerTW<T>*>(this->handler);
  size_t i = h->GetFirstOc(u), j = h->GetFirstOc(v);
  if (j < i) std::swap(i, j);
  if (!partStarts_.empty()) {
    // Counts the parts starting at or before pos. With starts 0 and 5, position 4 gives 1 and
    // position 5 gives 2.
    const auto part = [this](size_t pos) {
      return std::upper_bound(partStarts_.begin(), partStarts_.end(), pos) - partStarts_.begin();
    };
    if (part(i) != part(j)) return nullptr;
  }
  const size_t k = Log2(j - i + 1);
  const size_t a = sparseTable[i * columns_ + k];
  const size_t b = sparseTable[(j - (size_t(1) << k) + 1) * columns_ + k];
  return h->GetDepth(dFSList[a]) > h->GetDepth(dFSList[b]) ? dFSList[b] : dFSList[a];
}

// ---- queue ------------------------------------------------------------------------------------

template <class T>
size_t CTWQueue<T>::Top() const {
  ORMO_ASSERT_THROW(!data.empty(), kEmptyQueueRead, Names<T>::kTop);
  return data.begin()->second.front();
}

template <class T>
T CTWQueue<T>::TopPriority() const {
  ORMO_ASSERT_THROW(!data.empty(), kEmptyQueueRead, Names<T>::kTopPriority);
  return data.begin()->first;
}

template <class T>
void CTWQueue<T>::Pop() {
  ORMO_ASSERT_THROW(!data.empty(), "Trying to pop an alement from an empty queue.",
                    Names<T>::kPop);
  auto first = data.begin();
  first->second.pop_front();
  // An emptied level must go at once: Empty tests only the map, and Top reads the front of the
  // first deque without checking that it holds anything.
  if (first->second.empty()) data.erase(first);
}

// ---- the watershed ----------------------------------------------------------------------------

namespace {

// The queries of one call: the tree, the current output and the call's one walker.
template <class T>
class Lowering {
 public:
  // Keeps the raw voxel pointer, so output must already have its final storage.
  Lowering(SCompTreeTW<T>& tree, Image3d<T>& output, NeighbourhoodWalker& walker)
      : tree_(tree), out_(output.GetFirstVoxelAddr()), walker_(walker) {}

  // Sorted by level, leaves before inner nodes of one level, then by creation.
  static bool NodeOrder(const SCompTreeNode<T>* a, const SCompTreeNode<T>* b) {
    if (a->level != b->level) return a->level < b->level;
    const bool leafA = a->children.Empty(), leafB = b->children.Empty();
    if (leafA != leafB) return leafA;
    return a->index < b->index;
  }

  // The distinct nodes of the lower neighbours of x, in NodeOrder. Leaves the walker as it was.
  const std::vector<SCompTreeNode<T>*>& LowerNeighbourNodes(size_t x) {
    // The main loops call this while stepping the same walker, so its position is saved and put
    // back. The result refers to set_, which the next call overwrites.
    NeighbourhoodWalker::State saved;
    walker_.SaveState(saved);
    set_.clear();
    const T vx = out_[x];
    for (walker_.Begin(x); walker_.Valid(); walker_.Next()) {
      const size_t y = walker_.GetIndex();
      if (out_[y] < vx) set_.push_back(tree_.mapping[y]);
    }
    walker_.LoadState(saved);
    std::sort(set_.begin(), set_.end(), NodeOrder);
    set_.erase(std::unique(set_.begin(), set_.end()), set_.end());
    return set_;
  }

  // Null when the nodes lie on one branch; else the highest node where two branches meet.
  // apart tells that two of them lie in parts of a forest that never meet (a fork no lowering
  // may cross).
  SCompTreeNode<T>* HighestFork(const std::vector<SCompTreeNode<T>*>& v, bool& apart) const {
    // Needs a non-empty v sorted by NodeOrder. If v[i] and c meet in v[i] itself, v[i] lies above
    // c on the same branch and c stays; otherwise c moves to the meeting node. With leaves A and B
    // under r, {A, B} returns r, while {A, r} leaves c at A and returns null.
    apart = false;
    SCompTreeNode<T>* const c1 = v.front();
    SCompTreeNode<T>* c = c1;
    for (size_t i = 1; i < v.size(); ++i) {
      SCompTreeNode<T>* m = tree_.LowestCommonAncestor(v[i], c);
      if (!m) {
        apart = true;
        return nullptr;
      }
      if (m != v[i]) c = m;
    }
    return c == c1 ? nullptr : c;
  }

  // The minimum x may be lowered onto in the first phase, or null.
  SCompTreeNode<T>* MDestructible(size_t x) {
    const std::vector<SCompTreeNode<T>*>& v = LowerNeighbourNodes(x);
    if (v.empty() || !v.front()->children.Empty()) return nullptr;
    bool apart;
    if (HighestFork(v, apart) || apart) return nullptr;
    return v.front();
  }

  // The node x may be lowered to in the second phase, or null.
  SCompTreeNode<T>* WDestructible(size_t x) {
    const std::vector<SCompTreeNode<T>*>& v = LowerNeighbourNodes(x);
    if (v.empty()) return nullptr;
    bool apart;
    SCompTreeNode<T>* f = HighestFork(v, apart);
    if (apart) return nullptr;
    // Neighbours on different branches stop x at the fork: with the fork at 7, a voxel of value 9
    // goes down to 7, and one of value 7 stays.
    if (f) return f->level < out_[x] ? f : nullptr;
    return v.front();
  }

 private:
  SCompTreeTW<T>& tree_;
  T* out_;
  NeighbourhoodWalker& walker_;
  std::vector<SCompTreeNode<T>*> set_;
};

}  // namespace

template <class T>
void WatershedTopological(const Image3d<T>& input, Image3d<T>& output,
                          const Neighbourhood& neighbourhood, bool onePass,
                          Image3d<size_t>* labels) {
  ORMO_ASSERT_THROW(input.GetImageSize() != 0, "Input image should not be empty.",
                    "ormo::WatershedTopological");
  const size_t n = input.GetImageSize();
  const T max = input.GetMaxValue();
  Image3d<T> inverted;
  inverted.CopyImageProperties(input);
  {
    const T* in = input.GetFirstVoxelAddr();
    T* inv = inverted.GetFirstVoxelAddr();
    // No value exceeds max, so this cannot wrap. With max 200, a value of 50 becomes 150, and
    // Finish turns that level back into 50.
    for (size_t i = 0; i < n; ++i) inv[i] = static_cast<T>(max - in[i]);
  }
  SCompTreeTW<T> tree(new CCompTreeNodeAttribHandlerTW<T>());
  NeighbourhoodWalker walker(input.GetSize(), neighbourhood, true);
  BuildComponentTree(inverted, tree, walker);
  tree.Finish(max);
  inverted.DisposeData();

  // input is not read after this statement, which lets it be the same image as output. Pointers
  // into output are taken only afterwards, as the assignment may replace its storage.
  output = input;
  T* out = output.GetFirstVoxelAddr();
  SCompTreeNode<T>** mapping = tree.mapping.get();
  Lowering<T> lowering(tree, output, walker);
  CTWQueue<T> queue;

  {
    std::vector<unsigned char> inQueue(n, 0);
    for (size_t i = 0; i < n; ++i)
      if (lowering.MDestructible(i)) {
        queue.Push(i, out[i]);
        inQueue[i] = 1;
      }
    while (!queue.Empty()) {
      const size_t x = queue.Top();
      queue.Pop();
      inQueue[x] = 0;
      // Asked again because neighbours may have been lowered while x was waiting.
      SCompTreeNode<T>* c = lowering.MDestructible(x);
      if (!c) continue;
      out[x] = c->level;
      // Value and node change together, since later queries compare neighbours by value and then
      // look up their nodes here.
      mapping[x] = c;
      for (walker.Begin(x); walker.Valid(); walker.Next()) {
        const size_t y = walker.GetIndex();
        if (!inQueue[y] && lowering.MDestructible(y)) {
          queue.Push(y, out[y]);
          inQueue[y] = 1;
        }
      }
    }
  }

  if (!onePass) {
    const T unset = std::numeric_limits<T>::max();
    std::vector<T> newLevels(n, unset);
    std::vector<SCompTreeNode<T>*> newNodes(n, nullptr);
    for (size_t i = 0; i < n; ++i)
      if (SCompTreeNode<T>* c = lowering.WDestructible(i)) {
        queue.Push(i, c->level);
        newLevels[i] = c->level;
        newNodes[i] = c;
      }
    while (!queue.Empty()) {
      const T k = queue.TopPriority();
      const size_t x = queue.Top();
      queue.Pop();
      // An entry is never removed when its target changes; it is recognised here instead. If x was
      // queued for 7 and later for 5, the 5 is applied first and the 7 no longer matches
      // newLevels[x].
      if (newLevels[x] != k) continue;  // superseded
      out[x] = k;
      mapping[x] = newNodes[x];
      for (walker.Begin(x); walker.Valid(); walker.Next()) {
        const size_t q = walker.GetIndex();
        // At value k, x is a lower neighbour only of voxels above k, so the targets of the others
        // are unaffected.
        if (!(out[q] > k)) continue;
        SCompTreeNode<T>* c = lowering.WDestructible(q);
        if (!c) {
          newLevels[q] = unset;
        } else if (newLevels[q] != c->level) {
          queue.Push(q, c->level);
          newLevels[q] = c->level;
          ORMO_ASSERT_ASK(newLevels[q] >= k,
                          "Why did I get a point that should have been processed before?",
                          "ormo::WatershedTopological");
          newNodes[q] = c;
        }
      }
    }
  }

  if (labels) {
    labels->CopyImageProperties(output);
    size_t* lab = labels->GetFirstVoxelAddr();
    std::unordered_map<const SCompTreeNode<T>*, size_t> label;
    size_t next = 1;
    for (size_t i = 0; i < n; ++i) {
      const SCompTreeNode<T>* node = mapping[i];
      // Only leaves are minima. emplace keeps an existing entry, so next advances just for a leaf
      // not met before: voxels on leaves A, B, A get 1, 2, 1.
      if (!node->children.Empty()) {
        lab[i] = 0;
        continue;
      }
      auto found = label.emplace(node, next);
      if (found.second) ++next;
      lab[i] = found.first->second;
    }
  }
}

// The template bodies live in this source file, so other sources link to the instances made here.
// The type list is shared with the header's extern declarations, and a type added to it also needs
// a Names specialization.
#define ORMO_INSTANTIATE_WATERSHED_TOPOLOGICAL_(T)                                          \
  template class CCompTreeNodeAttribHandlerTW<T>;                                           \
  template struct SCompTreeTW<T>;                                                           \
  template class CTWQueue<T>;                                                               \
  template void WatershedTopological(const Image3d<T>&, Image3d<T>&, const Neighbourhood&,  \
                                     bool, Image3d<size_t>*);
ORMO_WATERSHED_TOPOLOGICAL_TYPES(ORMO_INSTANTIATE_WATERSHED_TOPOLOGICAL_)
#undef ORMO_INSTANTIATE_WATERSHED_TOPOLOGICAL_

}  // namespace ormo
