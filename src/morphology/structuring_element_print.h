#pragma once
// Text form of structuring elements for inspection: a header naming the shape, the offset list
// and a character picture of the offsets in the x-y plane, the origin's cell in parentheses.
#include <ostream>
#include <vector>

#include "morphology/structuring_element.h"

namespace se {

// "Neighborhood: <count> neighbours", the offsets one after the other, one line per row of the
// picture from the smallest y (cells " x " or " . ", the origin "(x)" or "(.)"; z is ignored, the
// box always holds the origin), and an empty line.
void printNeighbours(std::ostream& os, std::vector<Vector3d<int>> offsets);

// "Decomposition:<count> structuring elements", then printNeighbours of each piece. The pieces
// are neither changed nor released.
void printSequence(std::ostream& os, std::vector<StructuringElement*> pieces);

// One overload per class, chosen by the static type (a Ball through a Disk reference prints as a
// disk). Disk, Diamond, Rectangle, Square and Octagon also print their decomposition; Ball prints
// its weights; NonFlatArbitrary prints offset:weight pairs only (an offset without a weight, after
// the setters made the sizes differ, is written with an empty weight).
std::ostream& operator<<(std::ostream& os, const Arbitrary& e);
std::ostream& operator<<(std::ostream& os, const NonFlatArbitrary& e);
std::ostream& operator<<(std::ostream& os, const Disk& e);
std::ostream& operator<<(std::ostream& os, const Ball& e);
std::ostream& operator<<(std::ostream& os, const Diamond& e);
std::ostream& operator<<(std::ostream& os, const Line& e);
std::ostream& operator<<(std::ostream& os, const Pair& e);
std::ostream& operator<<(std::ostream& os, const PeriodicLine& e);
std::ostream& operator<<(std::ostream& os, const Rectangle& e);
std::ostream& operator<<(std::ostream& os, const Square& e);
std::ostream& operator<<(std::ostream& os, const Octagon& e);

}  // namespace se
