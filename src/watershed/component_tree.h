#pragma once
// Component tree (max-tree) of an 8-bit or 16-bit image: every node is a connected component of
// an upper level set {value >= level}; its children are the components at strictly higher levels
// inside it. Built in quasi-linear time with two union-find structures (Najman and Couprie,
// "Building the component tree in quasi-linear time", IEEE TIP 2006), reporting every structural
// event to a pluggable attribute handler.
//
// The tree owns its nodes (one block for all of them), the voxel-to-node mapping and the
// handler. Destruction, printing and the handlers' passes are iterative, so trees as deep as the
// number of grey levels (65536) need no deep stack.
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <ostream>
#include <vector>

#include "image3d.h"
#include "voxel_type_lists.h"
#include "base/neighbourhood.h"
#include "base/walkers.h"

namespace ormo {

template <class T>
struct SCompTreeNode;

template <class T>
struct SCompTreeNodeListElem {
  SCompTreeNode<T>* node;
  SCompTreeNodeListElem* next = nullptr;
  explicit SCompTreeNodeListElem(SCompTreeNode<T>* n) : node(n) {}
};

// Singly linked list of child nodes. It owns its elements, not the nodes they point to.
template <class T>
struct SCompTreeNodeList {
  SCompTreeNodeListElem<T>* head = nullptr;
  SCompTreeNodeListElem<T>* tail = nullptr;

  SCompTreeNodeList() = default;
  SCompTreeNodeList(const SCompTreeNodeList&) = delete;
  SCompTreeNodeList& operator=(const SCompTreeNodeList&) = delete;
  ~SCompTreeNodeList() { Clear(); }

  bool Empty() const { return head == nullptr; }
  void PushBack(SCompTreeNode<T>* node);
  // Moves the elements of other to the end of this list; other ends empty.
  void Merge(SCompTreeNodeList& other);
  // Releases every element.
  void Clear();
};

template <class T>
struct SCompTreeNode {
  T level;
  SCompTreeNodeList<T> children;
  void* attrib = nullptr;  // the handler's record; the handler allocates and releases it
  // Creation order within the tree (the voxel whose initial node this was): a deterministic
  // identity for tie-breaking.
  size_t index = 0;

  SCompTreeNode() : level() {}
  explicit SCompTreeNode(const T& l) : level(l) {}
  SCompTreeNode(const SCompTreeNode&) = delete;
  SCompTreeNode& operator=(const SCompTreeNode&) = delete;
  // Releases the child list only: nodes belong to their tree, not to their parent.
  ~SCompTreeNode() = default;
};

// Per-node attributes computed from the build's events. Every operation does nothing here.
template <class T>
class CCompTreeNodeAttribHandler {
 public:
  CCompTreeNodeAttribHandler() = default;
  CCompTreeNodeAttribHandler(const CCompTreeNodeAttribHandler&) = default;
  CCompTreeNodeAttribHandler& operator=(const CCompTreeNodeAttribHandler&) = default;
  virtual ~CCompTreeNodeAttribHandler() = default;

  // Once per voxel, for its initial node, before any other call.
  virtual void NodeCreated(SCompTreeNode<T>* /*node*/, const T& /*level*/) {}
  // Before a merged-away node goes; by the tree's destructor with the root (and with the root of
  // every part a neighbourhood left unconnected): the handler releases the records of the subtree.
  virtual void DeletingNode(SCompTreeNode<T>* /*node*/) {}
  // After child was appended to parent's children.
  virtual void ChildAdded(SCompTreeNode<T>* /*parent*/, SCompTreeNode<T>* /*child*/) {}
  // After merged's children moved to kept, before merged goes.
  virtual void NodesMerged(SCompTreeNode<T>* /*kept*/, SCompTreeNode<T>* /*merged*/) {}
  // Once, at the end of the build, with the root.
  virtual void BuildingFinished(SCompTreeNode<T>* /*root*/) {}
  // Writes a node's attributes, no line end.
  virtual void PrintAttrib(std::ostream& /*os*/, const SCompTreeNode<T>* /*node*/) {}
};

template <class T>
struct SCompTree {
  SCompTreeNode<T>* root = nullptr;
  // The node of every voxel: the node whose component holds the voxel at the voxel's value.
  std::unique_ptr<SCompTreeNode<T>*[]> mapping;
  CCompTreeNodeAttribHandler<T>* handler;  // owned; may be null

  // handler must come from new and is deleted with the tree.
  explicit SCompTree(CCompTreeNodeAttribHandler<T>* h = nullptr) : handler(h) {}
  SCompTree(const SCompTree&) = delete;
  SCompTree& operator=(const SCompTree&) = delete;
  // Lets the handler release its records (DeletingNode with each root), then frees nodes,
  // mapping and handler.
  virtual ~SCompTree();

  // Roots of the parts that a neighbourhood not connecting the image left beside the root's
  // tree; empty for a connected image.
  const std::vector<SCompTreeNode<T>*>& GetOtherRoots() const { return otherRoots; }

 private:
  template <class U>
  friend void BuildComponentTree(const Image3d<U>&, SCompTree<U>&, NeighbourhoodWalker&);

  std::unique_ptr<SCompTreeNode<T>[]> nodeStore;
  std::vector<SCompTreeNode<T>*> otherRoots;
};

// The nodes of the subtree of root, parents before children, children in list order; for the
// handlers' passes, which must not recurse as deep as the tree.
template <class T>
std::vector<SCompTreeNode<T>*> SubtreePreOrder(SCompTreeNode<T>* root) {
  std::vector<SCompTreeNode<T>*> order, stack{root}, kids;
  while (!stack.empty()) {
    SCompTreeNode<T>* v = stack.back();
    stack.pop_back();
    order.push_back(v);
    kids.clear();
    for (SCompTreeNodeListElem<T>* e = v->children.head; e; e = e->next) kids.push_back(e->node);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return order;
}

// Storage for the fixed-size per-node records of a handler: taken from chunks and reused, so a
// record per voxel costs no heap call of its own. Records must be trivially destructible. A copy
// of a pool starts empty (records belong to the pool that made them).
template <class Record>
class RecordPool {
 public:
  RecordPool() = default;
  RecordPool(const RecordPool&) {}
  RecordPool& operator=(const RecordPool&) { return *this; }

  template <class... A>
  Record* New(A&&... args) {
    void* slot;
    if (free_) {
      slot = free_;
      free_ = free_->next;
    } else {
      if (used_ == kChunk) {
        chunks_.emplace_back(new Slot[kChunk]);
        used_ = 0;
      }
      slot = &chunks_.back()[used_++];
    }
    return new (slot) Record{std::forward<A>(args)...};
  }
  void Delete(void* record) {
    if (!record) return;
    Slot* s = static_cast<Slot*>(record);
    s->next = free_;
    free_ = s;
  }

 private:
  static_assert(std::is_trivially_destructible_v<Record>);
  union Slot {
    Slot* next;
    alignas(Record) unsigned char bytes[sizeof(Record)];
  };
  static constexpr size_t kChunk = 4096;
  std::vector<std::unique_ptr<Slot[]>> chunks_;
  size_t used_ = kChunk;
  Slot* free_ = nullptr;
};

// Returns the record behind attrib of every node of the subtree of root to pool and clears attrib.
template <class Record, class T>
void DeleteSubtreeRecords(SCompTreeNode<T>* root, RecordPool<Record>& pool) {
  if (root->children.Empty()) {  // every merge of the build: no walk needed
    pool.Delete(root->attrib);
    root->attrib = nullptr;
    return;
  }
  for (SCompTreeNode<T>* v : SubtreePreOrder(root)) {
    pool.Delete(v->attrib);
    v->attrib = nullptr;
  }
}

// Builds the tree of image into componentTree with the walker's connectivity (the walker made
// for the image's size). Throws InternalException through the assertion reporter, before
// reading a voxel, when the image is empty ("Input image should not be empty.") or the tree was
// built already ("Given component tree is already initialized."; the tree stays as it was). On
// an allocation failure the tree stays empty and the handler's records are released.
template <class T>
void BuildComponentTree(const Image3d<T>& image, SCompTree<T>& componentTree,
                        NeighbourhoodWalker& walker);
// The same with a walker made here from nb (without its per-voxel table).
template <class T>
void BuildComponentTree(const Image3d<T>& image, SCompTree<T>& componentTree,
                        const Neighbourhood& nb);

// One line per node, depth first, children in list order: indent times "|", then
// "-(id: <address>; level: <level>)", with "; " and the handler's attributes before ")" when a
// handler is given. A null node prints nothing.
template <class T>
void PrintSCompTreeNode(std::ostream& os, const SCompTreeNode<T>* node,
                        CCompTreeNodeAttribHandler<T>* handler, size_t indent);
template <class T>
std::ostream& operator<<(std::ostream& os, const SCompTree<T>& tree);
template <class T>
std::ostream& operator<<(std::ostream& os, const SCompTree<T>* tree);

// Parent, height (levels its subtree spans, highest - level + 1 wrapped to T), area (voxels of
// the component) and volume (sum over the component of value - level + 1) of every node, valid
// once the build has finished. Serves one build.
template <class T>
class CCompTreeNodeAttribHandlerPHAV : public CCompTreeNodeAttribHandler<T> {
 public:
  CCompTreeNodeAttribHandlerPHAV() = default;
  CCompTreeNodeAttribHandlerPHAV(const CCompTreeNodeAttribHandlerPHAV&) = default;
  CCompTreeNodeAttribHandlerPHAV& operator=(const CCompTreeNodeAttribHandlerPHAV&) = default;
  ~CCompTreeNodeAttribHandlerPHAV() override = default;

  void NodeCreated(SCompTreeNode<T>* node, const T& level) override;
  void DeletingNode(SCompTreeNode<T>* node) override;
  // Both throw InternalException ("This method can be called only during the build process")
  // after the build.
  void ChildAdded(SCompTreeNode<T>* parent, SCompTreeNode<T>* child) override;
  void NodesMerged(SCompTreeNode<T>* kept, SCompTreeNode<T>* merged) override;
  void BuildingFinished(SCompTreeNode<T>* root) override;
  // "height: <h>; area: <a>; volume: <v>".
  void PrintAttrib(std::ostream& os, const SCompTreeNode<T>* node) override;

  SCompTreeNode<T>* GetParent(const SCompTreeNode<T>* node) const { return Rec(node).parent; }
  void SetParent(SCompTreeNode<T>* node, SCompTreeNode<T>* p) { Rec(node).parent = p; }
  T GetHeight(const SCompTreeNode<T>* node) const { return Rec(node).height; }
  void SetHeight(SCompTreeNode<T>* node, T h) { Rec(node).height = h; }
  size_t GetArea(const SCompTreeNode<T>* node) const { return Rec(node).area; }
  void SetArea(SCompTreeNode<T>* node, size_t a) { Rec(node).area = a; }
  size_t GetVolume(const SCompTreeNode<T>* node) const { return Rec(node).volume; }
  void SetVolume(SCompTreeNode<T>* node, size_t v) { Rec(node).volume = v; }

 private:
  // One record serves the build (highest, area) and the result (parent, height, area, volume).
  struct Record {
    SCompTreeNode<T>* parent = nullptr;
    T highest = T();
    T height = T();
    size_t area = 0;
    size_t volume = 0;
  };
  static Record& Rec(const SCompTreeNode<T>* node) { return *static_cast<Record*>(node->attrib); }

  T GetHighestBuild(const SCompTreeNode<T>* node) const { return Rec(node).highest; }
  void SetHighestBuild(SCompTreeNode<T>* node, T h) { Rec(node).highest = h; }
  size_t GetAreatBuild(const SCompTreeNode<T>* node) const { return Rec(node).area; }
  void SetAreaBuild(SCompTreeNode<T>* node, size_t a) { Rec(node).area = a; }

  bool building = true;
  RecordPool<Record> records;
};

#define ORMO_COMPONENT_TREE_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M)
#define ORMO_EXTERN_COMPONENT_TREE_(T)                                                      \
  extern template struct SCompTree<T>;                                                      \
  extern template struct SCompTreeNodeList<T>;                                              \
  extern template class CCompTreeNodeAttribHandlerPHAV<T>;                                  \
  extern template void BuildComponentTree(const Image3d<T>&, SCompTree<T>&,                 \
                                          NeighbourhoodWalker&);                            \
  extern template void BuildComponentTree(const Image3d<T>&, SCompTree<T>&,                 \
                                          const Neighbourhood&);                            \
  extern template void PrintSCompTreeNode(std::ostream&, const SCompTreeNode<T>*,           \
                                          CCompTreeNodeAttribHandler<T>*, size_t);          \
  extern template std::ostream& operator<<(std::ostream&, const SCompTree<T>&);             \
  extern template std::ostream& operator<<(std::ostream&, const SCompTree<T>*);
ORMO_COMPONENT_TREE_TYPES(ORMO_EXTERN_COMPONENT_TREE_)
#undef ORMO_EXTERN_COMPONENT_TREE_

}  // namespace ormo
