#include "base/neighbourhood.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace ormo {

namespace {

const Vector3d<int> kCentre(0, 0, 0);

// Raster order, x fastest: does o come before the centre?
bool BeforeCentre(const Vector3d<int>& o) {
  return o.z < 0 || (o.z == 0 && (o.y < 0 || (o.y == 0 && o.x < 0)));
}

std::vector<Vector3d<int>> SortedCopy(const Neighbourhood& nb) {
  std::vector<Vector3d<int>> v(nb.offset);
  std::sort(v.begin(), v.end());
  return v;
}

// The index bound of one axis of the ellipsoid and box loops. A NaN radius gives 0 (no index
// passes the ellipsoid test then); the bound stays below INT_MAX so the loops cannot overflow.
int AxisBound(double r) {
  const double b = std::floor(std::fabs(r));
  if (!(b == b)) return 0;
  return b < INT_MAX ? static_cast<int>(b) : INT_MAX - 1;
}

}  // namespace

Neighbourhood::Neighbourhood(const int* const table, int count) {
  if (count <= 0) return;
  offset.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    offset.emplace_back(table[3 * i], table[3 * i + 1], table[3 * i + 2]);
}

Neighbourhood::Neighbourhood(Vector3d<int> step, size_t count) {
  offset.reserve(count);
  Vector3d<int> o(0, 0, 0);
  for (size_t i = 0; i < count; ++i) {
    offset.push_back(o);
    // Wrapping like the 32-bit sums it stands for, without signed overflow.
    auto add = [](int a, int b) {
      return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    o = Vector3d<int>(add(o.x, step.x), add(o.y, step.y), add(o.z, step.z));
  }
}

Neighbourhood::Neighbourhood(double rx, double ry, double rz) {
  const double a = std::fabs(rx), b = std::fabs(ry), c = std::fabs(rz);
  const int bx = AxisBound(a), by = AxisBound(b), bz = AxisBound(c);
  for (int i = -bx; i <= bx; ++i)
    for (int j = -by; j <= by; ++j)
      for (int k = -bz; k <= bz; ++k) {
        const double di = i / a, dj = j / b, dk = k / c;
        // A zero radius makes 0/0 here, and the comparison with NaN fails.
        if (di * di + dj * dj + dk * dk - 1 <= 0) offset.emplace_back(i, j, k);
      }
}

bool Neighbourhood::operator==(const Neighbourhood& other) const {
  if (offset.size() != other.offset.size()) return false;
  return SortedCopy(*this) == SortedCopy(other);
}

const Neighbourhood Neighbourhood::operator+(const Neighbourhood& other) const {
  const std::vector<Vector3d<int>> a = SortedCopy(*this), b = SortedCopy(other);
  Neighbourhood r;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r.offset));
  return r;
}

const Neighbourhood Neighbourhood::operator-(const Neighbourhood& other) const {
  const std::vector<Vector3d<int>> a = SortedCopy(*this), b = SortedCopy(other);
  Neighbourhood r;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r.offset));
  return r;
}

Neighbourhood Neighbourhood::operator-() const {
  Neighbourhood r;
  r.offset.reserve(offset.size());
  for (const Vector3d<int>& o : offset) r.offset.push_back(-o);
  return r;
}

size_t Neighbourhood::GetMaxExtent() const {
  // Magnitudes in 64 bits, so that INT_MIN has one.
  auto magnitude = [](int v) { return static_cast<size_t>(std::llabs(static_cast<long long>(v))); };
  size_t m = 0;
  for (const Vector3d<int>& o : offset)
    m = std::max({m, magnitude(o.x), magnitude(o.y), magnitude(o.z)});
  return m;
}

void Neighbourhood::Split(Neighbourhood& after, Neighbourhood& before) const {
  after.offset.clear();
  before.offset.clear();
  for (const Vector3d<int>& o : offset) {
    if (BeforeCentre(o)) before.offset.push_back(o);
    else if (o != kCentre) after.offset.push_back(o);
  }
}

void ConstructBoxNeighbourhood(Neighbourhood& nb, double rx, double ry, double rz,
                               bool with_centre) {
  nb.offset.clear();
  const int bx = AxisBound(rx), by = AxisBound(ry), bz = AxisBound(rz);
  for (int i = -bx; i <= bx; ++i)
    for (int j = -by; j <= by; ++j)
      for (int k = -bz; k <= bz; ++k)
        if (with_centre || i != 0 || j != 0 || k != 0) nb.offset.emplace_back(i, j, k);
}

std::ostream& operator<<(std::ostream& os, const Neighbourhood& nb) {
  if (nb.offset.empty()) return os << "Empty" << std::endl;
  os << "size: " << nb.offset.size() << std::endl;
  for (const Vector3d<int>& o : nb.offset) os << o << ' ';
  os << std::endl;

  Vector3d<int> lo = nb.offset.front(), hi = nb.offset.front();
  for (const Vector3d<int>& o : nb.offset) {
    lo = min(lo, o);
    hi = max(hi, o);
  }
  auto contains = [&nb](const Vector3d<int>& p) {
    return std::find(nb.offset.begin(), nb.offset.end(), p) != nb.offset.end();
  };
  // Widened loop variables: a bound at INT_MAX must not overflow the increment.
  for (long long z = lo.z; z <= hi.z; ++z) {
    for (long long y = lo.y; y <= hi.y; ++y) {
      for (long long x = lo.x; x <= hi.x; ++x) {
        const Vector3d<int> p(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
        const bool here = contains(p);
        if (p == kCentre) os << (here ? '#' : '0');
        else os << (here ? 'X' : '.');
      }
      os << std::endl;
    }
    os << std::endl;
  }
  os << std::endl;
  return os;
}

// ---------------------------------------------------------------------------------------------
// The offset tables and the predefined neighbourhoods, each a run of consecutive table entries.

namespace {

const int kTable2D[9 * 3] = {
    0, 0, 0,  1, 0, 0,  0, 1, 0,   -1, 0, 0,  0, -1, 0,
    1, 1, 0,  -1, 1, 0, 1, -1, 0,  -1, -1, 0,
};

const int kTable3D[27 * 3] = {
    0, 0, 0,
    // faces
    1, 0, 0,   0, 1, 0,   0, 0, 1,   -1, 0, 0,  0, -1, 0,  0, 0, -1,
    // edges
    1, 1, 0,   0, 1, 1,   1, 0, 1,   -1, 1, 0,  0, -1, 1,  1, 0, -1,
    1, -1, 0,  0, 1, -1,  -1, 0, 1,  -1, -1, 0, 0, -1, -1, -1, 0, -1,
    // corners
    1, 1, 1,   -1, 1, 1,  1, -1, 1,  1, 1, -1,  -1, -1, -1, 1, -1, -1, -1, 1, -1, -1, -1, 1,
};

}  // namespace

// Constructed ahead of the library's other globals, so that those may be built from them.
#define ORMO_EARLY_GLOBAL_ __attribute__((init_priority(200)))

const Neighbourhood nb2D_4 ORMO_EARLY_GLOBAL_(kTable2D + 3, 4);
const Neighbourhood nb2D_o4 ORMO_EARLY_GLOBAL_(kTable2D, 5);
const Neighbourhood nb2D_8 ORMO_EARLY_GLOBAL_(kTable2D + 3, 8);
const Neighbourhood nb2D_o8 ORMO_EARLY_GLOBAL_(kTable2D, 9);
const Neighbourhood nb3D_6 ORMO_EARLY_GLOBAL_(kTable3D + 3, 6);
const Neighbourhood nb3D_o6 ORMO_EARLY_GLOBAL_(kTable3D, 7);
const Neighbourhood nb3D_18 ORMO_EARLY_GLOBAL_(kTable3D + 3, 18);
const Neighbourhood nb3D_o18 ORMO_EARLY_GLOBAL_(kTable3D, 19);
const Neighbourhood nb3D_26 ORMO_EARLY_GLOBAL_(kTable3D + 3, 26);
const Neighbourhood nb3D_o26 ORMO_EARLY_GLOBAL_(kTable3D, 27);

#undef ORMO_EARLY_GLOBAL_

}  // namespace ormo
