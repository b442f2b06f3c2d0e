#pragma once
// Voxel predicates on level-set values and the result creators that turn the framed grid back
// into masks and labels of the image's size. The creators walk the grid's interior in raster
// order (x fastest) and write element k for image voxel k; the Domain walks leave the caller's
// element unchanged where the grid holds 5 (outside the domain).
#include <valarray>

#include "levelset/fls_grid.h"

namespace ormo::fls {

// Tests the grid value that value points to.
class NHA_Predicate {
 public:
  virtual ~NHA_Predicate() = default;
  virtual bool operator()(int const* value) const = 0;
};

template <int V>
class NHA_PredicateEqual : public NHA_Predicate {
 public:
  bool operator()(int const* value) const override { return *value == V; }
};

template <int V>
class NHA_PredicateLess : public NHA_Predicate {
 public:
  bool operator()(int const* value) const override { return *value < V; }
};

template <int V>
class NHA_PredicateGreater : public NHA_Predicate {
 public:
  bool operator()(int const* value) const override { return *value > V; }
};

template <int A, int B>
class NHA_PredicateChoice : public NHA_Predicate {
 public:
  bool operator()(int const* value) const override { return *value == A || *value == B; }
};

class ResultCreator {
 public:
  // The voxel classes of the masks; none contains the value 5.
  enum ResType {
    Inside = 0,          // -1
    Front = 1,           // 0
    Outside = 2,         // 1
    InsideOrFront = 3,   // -1 or 0
    OutsideOrFront = 4,  // 1 or 0
    InsideOrOutside = 5  // -1 or 1
  };

  ResultCreator() = default;
  virtual ~ResultCreator() = default;

  virtual void InsideMaskAll(bool* out) const = 0;
  virtual void InsideMaskDomain(bool* out) const = 0;
  virtual void FrontMaskAll(bool* out) const = 0;
  virtual void FrontMaskDomain(bool* out) const = 0;
  virtual void OutsideMaskAll(bool* out) const = 0;
  virtual void OutsideMaskDomain(bool* out) const = 0;
  virtual void InsideOrFrontMaskAll(bool* out) const = 0;
  virtual void InsideOrFrontMaskDomain(bool* out) const = 0;
  virtual void OutsideOrFrontMaskAll(bool* out) const = 0;
  virtual void OutsideOrFrontMaskDomain(bool* out) const = 0;
  virtual void InsideOrOutsideMaskAll(bool* out) const = 0;
  virtual void InsideOrOutsideMaskDomain(bool* out) const = 0;
  virtual void LabelsAll(unsigned short* out) const = 0;
  virtual void LabelsDomain(unsigned short* out) const = 0;

  // Mask of one class; domainOnly selects the Domain walk. A type outside 0..5 writes nothing.
  void CreateMask(bool* out, ResType type, bool domainOnly) const;
  // all selects LabelsAll (every voxel), else LabelsDomain. Note the opposite sense to masks.
  void CreateLabels(unsigned short* out, bool all) const;
};

// One object: label 0 where the grid is outside (1), 1 elsewhere (5 included). 2D walk over
// slice 0.
class NHA_ResultCreator : public ResultCreator {
 public:
  explicit NHA_ResultCreator(Grid<int> const* grid);

  void InsideMaskAll(bool* out) const override;
  void InsideMaskDomain(bool* out) const override;
  void FrontMaskAll(bool* out) const override;
  void FrontMaskDomain(bool* out) const override;
  void OutsideMaskAll(bool* out) const override;
  void OutsideMaskDomain(bool* out) const override;
  void InsideOrFrontMaskAll(bool* out) const override;
  void InsideOrFrontMaskDomain(bool* out) const override;
  void OutsideOrFrontMaskAll(bool* out) const override;
  void OutsideOrFrontMaskDomain(bool* out) const override;
  void InsideOrOutsideMaskAll(bool* out) const override;
  void InsideOrOutsideMaskDomain(bool* out) const override;
  void LabelsAll(unsigned short* out) const override;
  void LabelsDomain(unsigned short* out) const override;

  virtual void PredicateMaskAll(bool* out, NHA_Predicate const* predicate) const;
  virtual void PredicateMaskDomain(bool* out, NHA_Predicate const* predicate) const;

 protected:
  Grid<int> const* grid;

 private:
  NHA_PredicateEqual<-1> inside_;
  NHA_PredicateEqual<0> front_;
  NHA_PredicateEqual<1> outside_;
  NHA_PredicateLess<1> insideOrFront_;
  NHA_PredicateChoice<1, 0> outsideOrFront_;
  NHA_PredicateChoice<-1, 1> insideOrOutside_;
};

// The same over the interior slices of a 3D grid.
class NHA_ResultCreator3D : public NHA_ResultCreator {
 public:
  explicit NHA_ResultCreator3D(Grid<int> const* grid);

  void LabelsAll(unsigned short* out) const override;
  void LabelsDomain(unsigned short* out) const override;
  void PredicateMaskAll(bool* out, NHA_Predicate const* predicate) const override;
  void PredicateMaskDomain(bool* out, NHA_Predicate const* predicate) const override;
};

// Labelled results: Labels gives the label array of the grid (not owned) over the interior, 0
// for the background; the masks are those of NHA_ResultCreator. 2D walk over slice 0.
class Lab_NHA_ResultCreator : public NHA_ResultCreator {
 public:
  Lab_NHA_ResultCreator(Grid<int> const* grid, std::valarray<unsigned short> const* labels);

  void LabelsAll(unsigned short* out) const override;
  void LabelsDomain(unsigned short* out) const override;

 protected:
  std::valarray<unsigned short> const* labels;
};

// The same over the interior slices of a 3D grid.
class Lab_NHA_ResultCreator3D : public Lab_NHA_ResultCreator {
 public:
  Lab_NHA_ResultCreator3D(Grid<int> const* grid, std::valarray<unsigned short> const* labels);

  void LabelsAll(unsigned short* out) const override;
  void LabelsDomain(unsigned short* out) const override;
  void PredicateMaskAll(bool* out, NHA_Predicate const* predicate) const override;
  void PredicateMaskDomain(bool* out, NHA_Predicate const* predicate) const override;
};

}  // namespace ormo::fls
