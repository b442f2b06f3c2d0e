/*
 * Writes structuring elements as readable text. The stream operators print a heading, fetch the
 * offsets through NeighboursOf and, except for NonFlatArbitrary, which pairs offsets with weights
 * itself, hand them to printNeighbours for the list and picture. Shapes with a decomposition go on
 * to PrintOwnSequence, which owns the pieces while printSequence sends them through the same
 * picture code. No state is kept between calls.
 */
#include "morphology/structuring_element_print.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

namespace se {

namespace {

std::vector<Vector3d<int>> NeighboursOf(const StructuringElement& e) {
  std::vector<Vector3d<int>> v;
  e.GetNeighbours(v);
  return v;
}

// printSequence of the element's decomposition, whose pieces are released afterwards (also when
// writing throws).
void PrintOwnSequence(std::ostream& os, const StructuringElement& e) {
  std::vector<StructuringElement*> pieces;
  // The guard holds a reference, so it sees pieces added after its construction. Being declared
  // after the vector, it is destroyed first, while the pointers can still be read.
  struct Release {
    std::vector<StructuringElement*>& p;
    ~Release() {
      for (StructuringElement* s : p) delete s;
    }
  } release{pieces};
  // Runs with the guard already in place, so pieces appended before a throw are deleted too.
  e.GetSequence(pieces);
  // Passing by value copies the pointers, not the pieces, so ownership stays here.
  printSequence(os, pieces);
}

// Packs x into the high and y into the low 32 bits. The cast through uint32_t keeps a negative y
// from spreading sign bits over x: (-1, 2) gives 0xFFFFFFFF00000002.
std::uint64_t CellKey(long long x, long long y) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
         static_cast<std::uint32_t>(y);
}

}  // namespace

void printNeighbours(std::ostream& os, std::vector<Vector3d<int>> offsets) {
  os << "Neighborhood: " << offsets.size() << " neighbours" << std::endl;
  if (!offsets.empty()) {
    // long long lets the picture loops step past the largest int and still end.
    long long minX = offsets[0].x, maxX = minX, minY = offsets[0].y, maxY = minY;
    // Marked cells kept as a set, so far-apart offsets cost no grid of their whole box.
    std::unordered_set<std::uint64_t> marked;
    for (const Vector3d<int>& v : offsets) {
      os << v;
      if (v.x > maxX) maxX = v.x;
      else if (v.x < minX) minX = v.x;
      if (v.y > maxY) maxY = v.y;
      else if (v.y < minY) minY = v.y;
      // Duplicate offsets mark one cell, though the count and the list above show them repeatedly.
      marked.insert(CellKey(v.x, v.y));
    }
    // Stretches the box to the origin: x from 2 to 5 becomes 0 to 5, and -4 to -1 becomes -4 to 0.
    if (maxX < 0) maxX = 0;
    else if (minX > 0) minX = 0;
    if (maxY < 0) maxY = 0;
    else if (minY > 0) minY = 0;
    os << std::endl;
    for (long long y = minY; y <= maxY; ++y) {
      for (long long x = minX; x <= maxX; ++x) {
        const bool on = marked.count(CellKey(x, y)) != 0;
        // Cells are three characters wide, so columns line up: offsets (-1, 0) and (1, 0) give the
        // row " x (.) x ".
        if (x == 0 && y == 0) os << (on ? "(x)" : "(.)");
        else os << (on ? " x " : " . ");
      }
      os << std::endl;
    }
  }
  os << std::endl;
}

void printSequence(std::ostream& os, std::vector<StructuringElement*> pieces) {
  os << "Decomposition:" << pieces.size() << " structuring elements" << std::endl;
  for (const StructuringElement* p : pieces) printNeighbours(os, NeighboursOf(*p));
}

std::ostream& operator<<(std::ostream& os, const Arbitrary& e) {
  os << "Arbitrary: ";
  printNeighbours(os, NeighboursOf(e));
  return os;
}

std::ostream& operator<<(std::ostream& os, const NonFlatArbitrary& e) {
  std::vector<double> weights;
  e.GetWeights(weights);
  os << "NonFlatArbitrary: ";
  const std::vector<Vector3d<int>> offsets = NeighboursOf(static_cast<const Arbitrary&>(e));
  // The offsets set the length, so surplus weights are not printed.
  for (size_t i = 0; i < offsets.size(); ++i) {
    os << offsets[i] << ":";
    if (i < weights.size()) os << weights[i];
    os << " ";
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const Disk& e) {
  os << "Disk (" << e.GetRadius() << "," << e.GetN() << "), " << std::endl;
  printNeighbours(os, NeighboursOf(e));
  PrintOwnSequence(os, e);
  return os;
}

std::ostream& operator<<(std::ostream& os, const Ball& e) {
  os << "Ball (" << e.GetRadius() << "," << e.GetN() << ")" << std::endl;
  printNeighbours(os, NeighboursOf(static_cast<const Disk&>(e)));
  os << std::endl;
  std::vector<double> weights;
  e.GetWeights(weights);
  // The separator also follows the last weight, and no line end is written.
  for (double w : weights) os << w << ", ";
  return os;
}

std::ostream& operator<<(std::ostream& os, const Diamond& e) {
  os << "Diamond(" << e.GetRadius() << "): ";
  printNeighbours(os, NeighboursOf(e));
  PrintOwnSequence(os, e);
  return os;
}

std::ostream& operator<<(std::ostream& os, const Line& e) {
  os << "Line(" << e.GetLength() << "," << e.GetAngle() << "): " << std::endl;
  printNeighbours(os, NeighboursOf(e));
  return os;
}

std::ostream& operator<<(std::ostream& os, const Pair& e) {
  os << "Pair: " << std::endl;
  printNeighbours(os, NeighboursOf(e));
  return os;
}

std::ostream& operator<<(std::ostream& os, const PeriodicLine& e) {
  os << "PeriodicLine(" << e.GetP() << "," << e.GetColOffset() << "," << e.GetRowOffset()
     << "): " << std::endl;
  printNeighbours(os, NeighboursOf(e));
  return os;
}

std::ostream& operator<<(std::ostream& os, const Rectangle& e) {
  os << "Rectangle(" << e.GetCols() << "," << e.GetRows() << "): " << std::endl;
  printNeighbours(os, NeighboursOf(e));
  PrintOwnSequence(os, e);
  return os;
}

std::ostream& operator<<(std::ostream& os, const Square& e) {
  os << "Square(" << e.GetSize() << "): " << std::endl;
  printNeighbours(os, NeighboursOf(e));
  PrintOwnSequence(os, e);
  return os;
}

std::ostream& operator<<(std::ostream& os, const Octagon& e) {
  os << "Octagon(" << e.GetRadius() << "):" << std::endl;
  printNeighbours(os, NeighboursOf(e));
  PrintOwnSequence(os, e);
  return os;
}

}  // namespace se
