#pragma once
// Planar structuring elements for client code: offset lists with optional weights, mirroring,
// moving, and decompositions into cheaper pieces. Nothing in the library's own morphology uses
// them (it takes a Neighbourhood).
//
// x grows to the right, y downwards; built-in shapes lie in z = 0 before their shift is added.
// NonFlatArbitrary and Ball derive from two bases that both derive from StructuringElement
// (plainly, not virtually): reach their StructuringElement through Arbitrary or Disk, or through
// NonFlatStructuringElement, never directly.
#include <cstdint>
#include <vector>

#include "vector3d.h"

namespace se {

using ormo::Vector3d;

class StructuringElement {
 public:
  StructuringElement() = default;
  StructuringElement(const StructuringElement&) = default;
  StructuringElement& operator=(const StructuringElement&) = default;

  // Replaces the contents of out with the element's offsets.
  virtual void GetNeighbours(std::vector<Vector3d<int>>& out) const = 0;
  // The decomposition: pieces made with new, owned by the caller (delete through this base).
  // Arbitrary, NonFlatArbitrary, Disk, Ball, Diamond, Pair and Octagon first clear out (without
  // deleting what it held); Line, PeriodicLine, Rectangle and Square append to it. Dilating the
  // single offset (0, 0, 0) by the pieces in turn gives the element (a disk with n != 0
  // approximately; a rectangle moved once more by its shift).
  virtual void GetSequence(std::vector<StructuringElement*>& out) const = 0;
  // Mirrors the element through the origin.
  virtual void Reflect() = 0;
  // Moves the element by t.
  virtual void Translate(Vector3d<int> t) = 0;
  virtual ~StructuringElement() = default;
};

class NonFlatStructuringElement : public StructuringElement {
 public:
  // Replaces the contents of out with one weight per offset.
  virtual void GetWeights(std::vector<double>& out) const = 0;
};

// An explicit list of offsets, duplicates kept.
class Arbitrary : public StructuringElement {
 public:
  Arbitrary() = default;
  Arbitrary(std::vector<Vector3d<int>> offsets);
  // Takes the offsets through e.GetNeighbours.
  Arbitrary(const Arbitrary& e);
  Arbitrary& operator=(const Arbitrary&) = default;
  ~Arbitrary() override = default;

  void SetNeighbours(std::vector<Vector3d<int>> offsets);

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;

 protected:
  std::vector<Vector3d<int>> neighbours;
};

// Offsets with one weight each. The decomposition is flat (the weights are dropped).
class NonFlatArbitrary : public NonFlatStructuringElement, public Arbitrary {
 public:
  NonFlatArbitrary() = default;
  // Throws InternalException "se::NonFlatArbitrary: size of the neigbourhood must equal size of
  // the weights" when the two sizes differ.
  NonFlatArbitrary(const std::vector<Vector3d<int>>& offsets, std::vector<double> weights);
  NonFlatArbitrary(const NonFlatArbitrary& e);
  NonFlatArbitrary& operator=(const NonFlatArbitrary&) = default;
  ~NonFlatArbitrary() override = default;

  // Neither setter compares the two sizes.
  void SetWeights(std::vector<double> weights);

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;
  void GetWeights(std::vector<double>& out) const override;

 protected:
  std::vector<double> weights;
};

// The disk x^2 + y^2 <= radius^2, or with n = 4, 6 or 8 (radius >= 3 only) the approximation
// made of n periodic lines and two short lines; its offsets then come from dilating by the pieces
// and may repeat.
class Disk : public StructuringElement {
 public:
  Disk();
  // Throws as SetN.
  Disk(unsigned radius, unsigned n);
  // Re-examines n against the radius (SetN); assignment copies n as it is.
  Disk(const Disk& d);
  Disk& operator=(const Disk&) = default;
  ~Disk() override = default;

  unsigned GetRadius() const { return radius; }
  unsigned GetN() const { return n; }
  Vector3d<int> GetShift() const { return shift; }
  // Sets the radius only; n stays as it is.
  void SetRadius(unsigned r) { radius = r; }
  // Throws InternalException "se::Disk: n must be 0, 4, 6, or 8" for any other value, leaving
  // the disk unchanged; stores 0 when the radius is below 3.
  void SetN(unsigned n);
  void SetShift(Vector3d<int> s) { shift = s; }

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;

 protected:
  std::uint32_t radius;
  std::uint32_t n;
  Vector3d<int> shift;
};

// A disk with the weights of a hemisphere of height weight: weight * sqrt(r^2 - i^2 - j^2) / r
// over the exact disk, rows outer (a ball of radius 0 has the single weight weight). With n != 0
// the offsets are those of the approximated disk and do not match the weights one to one.
class Ball : public NonFlatStructuringElement, public Disk {
 public:
  Ball();
  Ball(unsigned radius, double weight, unsigned n);
  Ball(const Ball& b);
  Ball& operator=(const Ball&) = default;
  ~Ball() override = default;

  double GetWeight() const { return weight; }

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;
  void GetWeights(std::vector<double>& out) const override;

 protected:
  double weight;
};

// |x| + |y| <= radius.
class Diamond : public StructuringElement {
 public:
  Diamond();
  Diamond(unsigned radius);
  Diamond(const Diamond&) = default;
  Diamond& operator=(const Diamond&) = default;
  ~Diamond() override = default;

  unsigned GetRadius() const { return radius; }
  Vector3d<int> GetShift() const { return shift; }

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;

 protected:
  std::uint32_t radius;
  Vector3d<int> shift;
};

// A digital line of length pixels through the origin at angle degrees, counter-clockwise on the
// screen (y points down); max(|dx|, |dy|) + 1 offsets, ordered by x (by y when steep).
class Line : public StructuringElement {
 public:
  Line();
  Line(unsigned length, unsigned angle);
  Line(const Line&) = default;
  Line& operator=(const Line&) = default;
  ~Line() override = default;

  unsigned GetLength() const { return length; }
  unsigned GetAngle() const { return angle; }
  Vector3d<int> GetShift() const { return shift; }
  Vector3d<int> GetSign() const { return sign; }

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;

 protected:
  std::uint32_t length;
  std::uint32_t angle;
  Vector3d<int> shift;
  Vector3d<int> sign;
};

// The two offsets first and second (first starts at the origin).
class Pair : public StructuringElement {
 public:
  Pair();
  Pair(int x, int y, int z);
  Pair(Vector3d<int> v);
  Pair(const Pair&) = default;
  Pair& operator=(const Pair&) = default;
  ~Pair() override = default;

  Vector3d<int> GetFirst() const { return first; }
  Vector3d<int> GetSecond() const { return second; }

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;

 protected:
  Vector3d<int> first;
  Vector3d<int> second;
};

// Points spaced by (colOffset, rowOffset): the odd line holds the 2p + 1 points j * step for
// j = -p..p (origin first, then +1, -1, +2, ...); the even line the p points i * step for
// i = -n..p - n - 1.
class PeriodicLine : public StructuringElement {
 public:
  PeriodicLine();
  // The odd line; throws InternalException "se::PeriodicLine: p must be non-negative".
  PeriodicLine(int p, int colOffset, int rowOffset);
  // The even line; throws InternalException "se::PeriodicLine: p and n must be non-negative".
  PeriodicLine(int p, int n, int colOffset, int rowOffset);
  PeriodicLine(const PeriodicLine& l);
  PeriodicLine& operator=(const PeriodicLine&) = default;
  ~PeriodicLine() override = default;

  unsigned GetP() const { return static_cast<unsigned>(p); }
  int GetN() const { return n; }
  int GetRowOffset() const { return rowOffset; }
  int GetColOffset() const { return colOffset; }
  bool IsEven() const { return isEven; }
  Vector3d<int> GetShift() const { return shift; }
  Vector3d<int> GetSign() const { return sign; }

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;

 protected:
  int p;
  int rowOffset;
  int colOffset;
  Vector3d<int> shift;
  Vector3d<int> sign;
  bool isEven;
  int n = 0;  // only even lines use it
};

// cols x rows offsets, x from -(cols/2) and y from -(rows/2) after construction.
class Rectangle : public StructuringElement {
 public:
  Rectangle();
  // cols along x, rows along y.
  Rectangle(unsigned cols, unsigned rows);
  Rectangle(const Rectangle&) = default;
  Rectangle& operator=(const Rectangle&) = default;
  ~Rectangle() override = default;

  unsigned GetRows() const { return rows; }
  unsigned GetCols() const { return cols; }
  Vector3d<int> GetShift() const { return shift; }
  Vector3d<int> GetSign() const { return sign; }
  // Each replaces one field; the shift is not recomputed.
  void SetRows(unsigned r) { rows = r; }
  void SetCols(unsigned c) { cols = c; }
  void SetShift(Vector3d<int> s) { shift = s; }
  void SetSign(Vector3d<int> s) { sign = s; }

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;

 protected:
  std::uint32_t cols;
  std::uint32_t rows;
  Vector3d<int> shift;
  Vector3d<int> sign;
};

class Square : public Rectangle {
 public:
  Square();
  Square(unsigned size);
  Square(const Square& s);
  Square& operator=(const Square&) = default;
  ~Square() override = default;

  unsigned GetSize() const { return GetCols(); }
};

// The octagon of four periodic lines of radius / 3 steps each (vertical, horizontal and the two
// diagonals): full rows up to |y| <= radius / 3, then narrowing by one per row.
class Octagon : public StructuringElement {
 public:
  Octagon();
  // Throws InternalException "se::Octagon: size of the octagon must be a nonnegative multiple
  // of 3" unless radius >= 0 and radius % 3 == 0.
  Octagon(int radius);
  Octagon(const Octagon&) = default;
  Octagon& operator=(const Octagon&) = default;
  ~Octagon() override = default;

  unsigned GetRadius() const { return static_cast<unsigned>(radius); }
  Vector3d<int> GetShift() const { return shift; }

  void GetNeighbours(std::vector<Vector3d<int>>& out) const override;
  void GetSequence(std::vector<StructuringElement*>& out) const override;
  void Reflect() override;
  void Translate(Vector3d<int> t) override;

 protected:
  int radius;
  Vector3d<int> shift;
};

// The nearest integer, halves going away from zero, as a double.
double seround(double x);

// Whether v is an entry of list.
bool contains(Vector3d<int> v, std::vector<Vector3d<int>> list);

// Appends to out (kept as it is): every p of a followed by each offset p + q of b moved by p that
// is not an entry of a. A sum reached from several p is appended once for each of them, so out
// may repeat offsets; with the origin in b it is the dilation of a by b.
void simpleDilate(std::vector<Vector3d<int>> a, Arbitrary b, std::vector<Vector3d<int>>& out);

}  // namespace se
