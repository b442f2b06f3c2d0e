#pragma once
// Topological watershed (Couprie, Najman and Bertrand, "Quasi-linear algorithms for the
// topological watershed", JMIV 2005) and the component tree with constant-time lowest common
// ancestors (Euler tour and sparse table) that it runs on.
#include <cstddef>
#include <deque>
#include <map>
#include <ostream>
#include <vector>

#include "image3d.h"
#include "voxel_type_lists.h"
#include "base/neighbourhood.h"
#include "watershed/component_tree.h"

namespace ormo {

// Depth (0 at the root) and first position in the tour of every node; the records are made by
// the numbering pass at the end of the build, which also counts the nodes.
template <class T>
class CCompTreeNodeAttribHandlerTW : public CCompTreeNodeAttribHandler<T> {
 public:
  CCompTreeNodeAttribHandlerTW() = default;
  CCompTreeNodeAttribHandlerTW(const CCompTreeNodeAttribHandlerTW&) = default;
  CCompTreeNodeAttribHandlerTW& operator=(const CCompTreeNodeAttribHandlerTW&) = default;
  ~CCompTreeNodeAttribHandlerTW() override = default;

  void DeletingNode(SCompTreeNode<T>* node) override;
  void BuildingFinished(SCompTreeNode<T>* root) override;
  // "depth: <d>; first oc.: <f>".
  void PrintAttrib(std::ostream& os, const SCompTreeNode<T>* node) override;

  size_t GetDepth(const SCompTreeNode<T>* node) const { return Rec(node).depth; }
  void SetDepth(SCompTreeNode<T>* node, size_t d) const { Rec(node).depth = d; }
  size_t GetFirstOc(const SCompTreeNode<T>* node) const { return Rec(node).firstOc; }
  void SetFirstOc(SCompTreeNode<T>* node, size_t f) const { Rec(node).firstOc = f; }
  size_t GetNumOFNodes() const { return count; }

 private:
  struct Record {
    size_t depth;
    size_t firstOc;
  };
  static Record& Rec(const SCompTreeNode<T>* node) { return *static_cast<Record*>(node->attrib); }

  size_t count = 0;
  RecordPool<Record> records;
};

// A component tree that, once built and finished, answers lowest-common-ancestor queries in
// constant time. Built on an inverted image (max - value), Finish(max) turns the levels back, so
// the tree reads as the min-tree of the image before inversion.
//
// A neighbourhood that leaves parts of the image unconnected gives a forest: Finish numbers and
// tours every part (the tour then has 2n - parts entries), and nodes of two different parts have
// no common ancestor.
template <class T>
struct SCompTreeTW : public SCompTree<T> {
  std::vector<SCompTreeNode<T>*> dFSList;  // the Euler tour, 2n - 1 entries for one part
  size_t dFSListSize = 0;
  // Row i, column j (row-major, K + 1 columns): a tour position of least depth among
  // i .. i + 2^j - 1.
  std::vector<size_t> sparseTable;

  explicit SCompTreeTW(CCompTreeNodeAttribHandlerTW<T>* handler) : SCompTree<T>(handler) {}
  ~SCompTreeTW() override = default;

  // Once, after BuildComponentTree: the tour, first occurrences, levels max - level, the table.
  void Finish(T max);
  // The deepest node having both u and v as descendants (a node is its own descendant); null
  // when they lie in different parts. Only after Finish.
  SCompTreeNode<T>* LowestCommonAncestor(SCompTreeNode<T>* u, SCompTreeNode<T>* v) const;

 private:
  size_t columns_ = 0;
  std::vector<size_t> partStarts_;  // tour position where each part begins; empty for one part
};

// Voxel indices by level, lowest level first, first in first out within a level; duplicates
// allowed. Top, TopPriority and Pop throw InternalException on an empty queue.
template <class T>
class CTWQueue {
 public:
  void Push(size_t index, T level) { data[level].push_back(index); }
  size_t Top() const;
  T TopPriority() const;
  void Pop();
  bool Empty() const { return data.empty(); }

 private:
  std::map<T, std::deque<size_t>> data;
};

// output: the topological watershed of input under nb: every voxel is lowered as far as it can
// be without merging or splitting any lower cross-section {value < k}. Regional minima grow
// over the voxels that can join them; the voxels between minima are lowered to their pass
// values (with onePass, only the voxels next to exactly one minimum are lowered, onto it).
// output <= input everywhere; output takes input's size, offset and resolution. labels, when
// not null, numbers the minima of output 1, 2, ... by their first voxel in linear order and
// holds 0 elsewhere. input may be output. An empty input throws InternalException ("Input
// image should not be empty.") before anything is written.
template <class T>
void WatershedTopological(const Image3d<T>& input, Image3d<T>& output,
                          const Neighbourhood& neighbourhood, bool onePass,
                          Image3d<size_t>* labels);

#define ORMO_WATERSHED_TOPOLOGICAL_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M)
#define ORMO_EXTERN_WATERSHED_TOPOLOGICAL_(T)                                               \
  extern template class CCompTreeNodeAttribHandlerTW<T>;                                    \
  extern template struct SCompTreeTW<T>;                                                    \
  extern template class CTWQueue<T>;                                                        \
  extern template void WatershedTopological(const Image3d<T>&, Image3d<T>&,                 \
                                            const Neighbourhood&, bool, Image3d<size_t>*);
ORMO_WATERSHED_TOPOLOGICAL_TYPES(ORMO_EXTERN_WATERSHED_TOPOLOGICAL_)
#undef ORMO_EXTERN_WATERSHED_TOPOLOGICAL_

}  // namespace ormo
