/*
 * Turns shapes into lists of integer offsets and splits them into small pieces whose successive
 * dilation rebuilds the shape. Apart from Arbitrary and Pair, which store their offsets, a shape
 * keeps only its parameters and a shift, plus a sign where mirroring can change the list, and
 * GetNeighbours computes the offsets on each call. Reflect and Translate therefore edit those few
 * fields, and the helpers below apply them and wrap the coordinates. GetSequence hands out raw
 * owning pointers through Append and puts the shift on one piece only, since dilation adds the
 * shifts up. A Disk with n != 0 uses the same pieces itself: GetNeighbours feeds them one by one
 * to simpleDilate.
 */
#include "morphology/structuring_element.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>

#include "exceptions.h"

namespace se {

using ormo::InternalException;

namespace {

const double kPi = 3.14159265358979323846;

// Offsets are 32-bit; sums and products are formed in 64 bits and wrapped back, so far-away
// shapes wrap instead of overflowing.
inline int Wrap(long long v) { return static_cast<int>(static_cast<std::uint32_t>(v)); }

// The most negative int has no positive counterpart, so it wraps back to itself here.
inline Vector3d<int> Negated(const Vector3d<int>& v) {
  return Vector3d<int>(Wrap(-(long long)v.x), Wrap(-(long long)v.y), Wrap(-(long long)v.z));
}

inline Vector3d<int> Sum(const Vector3d<int>& a, const Vector3d<int>& b) {
  return Vector3d<int>(Wrap((long long)a.x + b.x), Wrap((long long)a.y + b.y),
                       Wrap((long long)a.z + b.z));
}

// Only x and y are computed; z comes straight from the shift, which is how a flat shape lands in
// another plane.
inline Vector3d<int> Offset(long long x, long long y, const Vector3d<int>& shift) {
  return Vector3d<int>(Wrap(x + shift.x), Wrap(y + shift.y), shift.z);
}

// The sign acts on the unshifted coordinate only. Reflect negates the shift itself, so applying
// the sign to the sum would mirror the shift twice.
inline Vector3d<int> Offset(long long x, long long y, const Vector3d<int>& sign,
                            const Vector3d<int>& shift) {
  return Vector3d<int>(Wrap(sign.x * x + shift.x), Wrap(sign.y * y + shift.y), shift.z);
}

// A list whose size (estimated in double where it could exceed size_t) no vector can hold is
// refused as an allocation failure before anything is written.
inline void RefuseHugeCount(double count, const std::vector<Vector3d<int>>& out) {
  if (!(count <= static_cast<double>(out.max_size()))) throw std::bad_alloc();
}

struct OffsetHash {
  size_t operator()(const Vector3d<int>& v) const {
    // The casts to uint32_t stop sign extension: y = -1 must fill the low 32 bits only, otherwise
    // it would flip all the bits of x above it.
    const std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.x)) << 32) ^
                            static_cast<std::uint32_t>(v.y);
    return std::hash<std::uint64_t>()(h * 0x9E3779B97F4A7C15ull ^
                                      static_cast<std::uint32_t>(v.z));
  }
};

// Hands a freshly made piece to out; the piece is released if out cannot take it.
template <class E>
E* Append(std::vector<StructuringElement*>& out, std::unique_ptr<E> piece) {
  // The order matters: while push_back can still throw, piece remains the owner; release follows
  // once out holds the pointer.
  out.push_back(piece.get());
  return piece.release();
}

std::vector<Vector3d<int>> NeighboursOf(const StructuringElement& e) {
  std::vector<Vector3d<int>> v;
  e.GetNeighbours(v);
  return v;
}

void DeletePieces(std::vector<StructuringElement*>& pieces) {
  for (StructuringElement* p : pieces) delete p;
  pieces.clear();
}

// Pieces of a disk with n = 4, 6 or 8: n periodic lines along the table's directions, then two
// short lines closing the gap to the radius; the first piece moved by shift.
void DiskSequence(unsigned radius, unsigned n, const Vector3d<int>& shift,
                  std::vector<StructuringElement*>& out) {
  // Each entry is a step (column, row). Every set maps onto itself, up to sign, under a quarter
  // turn, so the reach m computed below for x holds for y too.
  static const int kDir4[4][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}};
  static const int kDir6[6][2] = {{0, 1}, {2, 1}, {1, 2}, {1, 0}, {2, -1}, {1, -2}};
  static const int kDir8[8][2] = {{0, 1}, {1, 2}, {1, 1}, {2, 1},
                                  {1, 0}, {2, -1}, {1, -1}, {1, -2}};
  const int(*dirs)[2];
  switch (n) {
    case 4: dirs = kDir4; break;
    case 6: dirs = kDir6; break;
    case 8: dirs = kDir8; break;
    default: throw InternalException("se::Disk: n must be 0, 4, 6, or 8");
  }
  // Remembers where this call's pieces begin, so that the shift goes to the first of them whatever
  // out already held.
  const size_t first = out.size();
  const double theta = kPi / (2.0 * n);
  // For radius 10 and n = 4, theta is 22.5 degrees and k is about 3.98. The axis directions get p
  // = 3 and the diagonals floor(3.98 / 1.41) = 2, so m = 0 + 2 + 3 + 2 = 7 and length = 2 * (10 -
  // 7) - 1 = 5.
  const double k = 2.0 * radius / (1.0 / std::tan(theta) + 1.0 / std::sin(theta));
  // Every line is symmetric and steps to x >= 0, so the widest x of their dilation is the sum of
  // their widest x: no need to dilate to find it.
  long long m = 0;
  for (unsigned i = 0; i < n; ++i) {
    const int a = dirs[i][0], b = dirs[i][1];
    // Dividing by the step's Euclidean length gives long steps fewer repeats, so the lines reach
    // about equally far in every direction. A small radius can give p = 0, a piece with one
    // offset.
    const int p = static_cast<int>(std::floor(k / std::sqrt(double(a * a + b * b))));
    Append(out, std::make_unique<PeriodicLine>(p, a, b));
    m += static_cast<long long>(p) * a;
  }
  const long long length = 2 * (static_cast<long long>(radius) - m) - 1;
  // Length 1 would be a single offset that changes nothing, and a gap of 0 gives -1, which the
  // unsigned cast would turn into an enormous line.
  if (length >= 3) {
    Append(out, std::make_unique<Line>(static_cast<unsigned>(length), 0));
    Append(out, std::make_unique<Line>(static_cast<unsigned>(length), 90));
  }
  out[first]->Translate(shift);
}

void ExactDisk(unsigned radius, const Vector3d<int>& shift, std::vector<Vector3d<int>>& out) {
  // The disk holds more than half of its bounding square.
  const double side = 2.0 * radius + 1.0;
  // This is a lower bound on the real count, so a disk that could fit is not refused here.
  RefuseHugeCount(side * side / 2, out);
  out.clear();
  // The check above must come first: it also bounds r, so that x * x + y * y stays within long
  // long.
  const long long r = radius, r2 = r * r;
  // Ball::GetWeights scans in this same order, y outer and x inner; changing one loop alone would
  // pair weights with the wrong offsets.
  for (long long y = -r; y <= r; ++y)
    for (long long x = -r; x <= r; ++x)
      if (x * x + y * y <= r2) out.push_back(Offset(x, y, shift));
}

// The ring (-h, 0), (h, 0), (0, -h), (0, h), built as the four points around the centre m of a
// box of side 2m - 1 and moved back by m.
std::unique_ptr<Arbitrary> Ring(long long m, long long far) {
  // With far = 2m - 1 the result has h = m - 1: m = 3 and far = 5 give (1, 3), (5, 3), (3, 1), (3,
  // 5), which move back to distance 2 from the origin.
  std::unique_ptr<Arbitrary> ring = std::make_unique<Arbitrary>(std::vector<Vector3d<int>>{
      Vector3d<int>(1, Wrap(m), 0), Vector3d<int>(Wrap(far), Wrap(m), 0),
      Vector3d<int>(Wrap(m), 1, 0), Vector3d<int>(Wrap(m), Wrap(far), 0)});
  ring->Translate(Vector3d<int>(Wrap(-m), Wrap(-m), 0));
  return ring;
}

}  // namespace

// Plain floor(x + 0.5) would send -2.5 to -2 but 2.5 to 3. Treating the signs separately makes the
// rounding symmetric about zero, which Line relies on for mirrored end points.
double seround(double x) { return x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

bool contains(Vector3d<int> v, std::vector<Vector3d<int>> list) {
  for (const Vector3d<int>& e : list)
    if (e == v) return true;
  return false;
}

// Filters against a only, not against what is already in out. With x offsets a = {0, 2} and b =
// {-1, 0, 1}, out receives 0, -1, 1, 2, 1, 3: the second 1 stays because 1 is not in a.
void simpleDilate(std::vector<Vector3d<int>> a, Arbitrary b, std::vector<Vector3d<int>>& out) {
  const std::unordered_set<Vector3d<int>, OffsetHash> inA(a.begin(), a.end());
  std::vector<Vector3d<int>> moved;
  for (const Vector3d<int>& p : a) {
    // Every p is kept even if b lacks the origin, so callers wanting a true dilation must pass a b
    // that contains it.
    out.push_back(p);
    // Translate changes the element in place, so each p needs a fresh copy of b.
    Arbitrary piece(b);
    piece.Translate(p);
    piece.GetNeighbours(moved);
    for (const Vector3d<int>& q : moved)
      if (inA.count(q) == 0) out.push_back(q);
  }
}

// ---- Arbitrary --------------------------------------------------------------------------------

Arbitrary::Arbitrary(std::vector<Vector3d<int>> offsets) : neighbours(std::move(offsets)) {}

// The call is virtual, so copying through a reference to a derived element takes the offsets that
// element reports.
Arbitrary::Arbitrary(const Arbitrary& e) : StructuringElement(e) { e.GetNeighbours(neighbours); }

void Arbitrary::SetNeighbours(std::vector<Vector3d<int>> offsets) {
  neighbours = std::move(offsets);
}

void Arbitrary::GetNeighbours(std::vector<Vector3d<int>>& out) const { out = neighbours; }

void Arbitrary::GetSequence(std::vector<StructuringElement*>& out) const {
  out.clear();
  // The piece gets its own copy of the list; later changes to this element do not reach it.
  Append(out, std::make_unique<Arbitrary>(neighbours));
}

// Negates in place and keeps the order, which keeps the weights of a NonFlatArbitrary paired with
// their offsets.
void Arbitrary::Reflect() {
  for (Vector3d<int>& v : neighbours) v = Negated(v);
}

void Arbitrary::Translate(Vector3d<int> t) {
  for (Vector3d<int>& v : neighbours) v = Sum(v, t);
}

// ---- NonFlatArbitrary -------------------------------------------------------------------------

NonFlatArbitrary::NonFlatArbitrary(const std::vector<Vector3d<int>>& offsets,
                                   std::vector<double> w)
    : Arbitrary(offsets), weights(std::move(w)) {
  // Compares the members, because w has already been moved from at this point.
  if (neighbours.size() != weights.size())
    throw InternalException(
        "se::NonFlatArbitrary: size of the neigbourhood must equal size of the weights");
}

NonFlatArbitrary::NonFlatArbitrary(const NonFlatArbitrary& e)
    : NonFlatStructuringElement(e), Arbitrary(e) {
  e.GetWeights(weights);
}

void NonFlatArbitrary::SetWeights(std::vector<double> w) { weights = std::move(w); }

// These forwards are required: the pure methods inherited through NonFlatStructuringElement are
// separate from the ones Arbitrary implements, and without them the class would stay abstract.
void NonFlatArbitrary::GetNeighbours(std::vector<Vector3d<int>>& out) const {
  Arbitrary::GetNeighbours(out);
}
void NonFlatArbitrary::GetSequence(std::vector<StructuringElement*>& out) const {
  Arbitrary::GetSequence(out);
}
void NonFlatArbitrary::Reflect() { Arbitrary::Reflect(); }
void NonFlatArbitrary::Translate(Vector3d<int> t) { Arbitrary::Translate(t); }
void NonFlatArbitrary::GetWeights(std::vector<double>& out) const { out = weights; }

// ---- Disk -------------------------------------------------------------------------------------

Disk::Disk() : radius(1), n(0), shift(0) {}

// The radius has to be set before SetN runs, since SetN reads it to decide whether n can be kept.
Disk::Disk(unsigned r, unsigned directions) : radius(r), n(0), shift(0) { SetN(directions); }

// After SetRadius lowers a disk with n = 4 from 5 to 2, that disk keeps n = 4 while its copy gets
// n = 0 and so the exact shape.
Disk::Disk(const Disk& d) : StructuringElement(d), radius(d.radius), n(0), shift(d.shift) {
  SetN(d.GetN());
}

void Disk::SetN(unsigned directions) {
  // Checked before the radius is considered, so a bad value throws even for a small disk that
  // would store 0 anyway.
  if (directions != 0 && directions != 4 && directions != 6 && directions != 8)
    throw InternalException("se::Disk: n must be 0, 4, 6, or 8");
  n = radius >= 3 ? directions : 0;
}

void Disk::GetNeighbours(std::vector<Vector3d<int>>& out) const {
  if (n == 0) {
    ExactDisk(radius, shift, out);
    return;
  }
  std::vector<StructuringElement*> pieces;
  std::vector<Vector3d<int>> current{Vector3d<int>(0)}, next;
  try {
    // The pieces are built unshifted so that each contains the origin, as simpleDilate needs. A
    // first piece moved by 10 would leave the starting offset 0 behind as a stray point; the shift
    // is added to the finished list instead.
    DiskSequence(radius, n, Vector3d<int>(0), pieces);
    for (const StructuringElement* piece : pieces) {
      // simpleDilate appends, so the previous round's offsets must go first.
      next.clear();
      simpleDilate(current, Arbitrary(NeighboursOf(*piece)), next);
      current.swap(next);
    }
  } catch (...) {
    // The pieces are raw owning pointers, so they have to be deleted by hand before the exception
    // travels on.
    DeletePieces(pieces);
    throw;
  }
  DeletePieces(pieces);
  for (Vector3d<int>& v : current) v = Sum(v, shift);
  // On this path out is touched only here, so it keeps its old contents if anything above throws.
  out.swap(current);
}

void Disk::GetSequence(std::vector<StructuringElement*>& out) const {
  out.clear();
  if (n == 0) {
    // Called from a Ball, this copies the Disk part alone, so the piece carries no weights.
    Append(out, std::make_unique<Disk>(*this));
    return;
  }
  DiskSequence(radius, n, shift, out);
}

// The shape is symmetric about its own centre, so mirroring only has to move that centre.
void Disk::Reflect() { shift = Negated(shift); }
void Disk::Translate(Vector3d<int> t) { shift = Sum(shift, t); }

// ---- Ball -------------------------------------------------------------------------------------

Ball::Ball() : Disk(1, 4), weight(1.0) {}

Ball::Ball(unsigned r, double w, unsigned directions) : Disk(r, directions), weight(w) {}

Ball::Ball(const Ball& b) : NonFlatStructuringElement(b), Disk(b), weight(b.weight) {}

void Ball::GetNeighbours(std::vector<Vector3d<int>>& out) const { Disk::GetNeighbours(out); }
void Ball::GetSequence(std::vector<StructuringElement*>& out) const { Disk::GetSequence(out); }
void Ball::Reflect() { Disk::Reflect(); }
void Ball::Translate(Vector3d<int> t) { Disk::Translate(t); }

// Uses the radius alone; n and the shift have no effect on the weights.
void Ball::GetWeights(std::vector<double>& out) const {
  const double side = 2.0 * radius + 1.0;
  if (!(side * side / 2 <= static_cast<double>(out.max_size()))) throw std::bad_alloc();
  out.clear();
  if (radius == 0) {
    out.push_back(weight);  // the formula's 0/0 at the one offset: the centre's height
    return;
  }
  // With r = 2 and weight 10, the centre gets 10, (1, 1) gets 10 * sqrt(2) / 2, about 7.07, and
  // the rim point (2, 0) gets 0.
  const long long r = radius, r2 = r * r;
  for (long long i = -r; i <= r; ++i)
    for (long long j = -r; j <= r; ++j)
      if (i * i + j * j <= r2)
        out.push_back(weight * std::sqrt(static_cast<double>(r2 - i * i - j * j)) / r);
}

// ---- Diamond ----------------------------------------------------------------------------------

Diamond::Diamond() : radius(1), shift(0) {}

Diamond::Diamond(unsigned r) : radius(r), shift(0) {}

void Diamond::GetNeighbours(std::vector<Vector3d<int>>& out) const {
  const double rd = radius;
  // Estimated in double first, since 2 * r * r can exceed 64 bits for a very large radius and the
  // resize below would then see a wrapped size.
  RefuseHugeCount(2 * rd * rd + 2 * rd + 1, out);
  const size_t r = radius;
  // Row y holds 2 * (r - |y|) + 1 offsets; radius 2 gives 1 + 3 + 5 + 3 + 1 = 13. The loop writes
  // by index without a bounds check, so this formula and its condition must agree.
  out.resize(2 * r * r + 2 * r + 1);
  size_t k = 0;
  const long long ri = radius;
  for (long long y = -ri; y <= ri; ++y)
    for (long long x = -ri; x <= ri; ++x)
      if (std::llabs(x) + std::llabs(y) <= ri) out[k++] = Offset(x, y, shift);
}

// Radii add up under dilation, so doubling rings need few pieces. Radius 6 gives k = 2: the cross
// (1), rings of 1 and 2, and a last ring of d = 6 - 4 = 2, together 6. A ring may not be larger
// than the sum before it, or its four copies would leave holes.
void Diamond::GetSequence(std::vector<StructuringElement*>& out) const {
  out.clear();
  if (radius < 3) {
    Append(out, std::make_unique<Diamond>(*this));
    return;
  }
  const int k = static_cast<int>(
      std::floor(std::log(static_cast<float>(radius)) / std::log(2.0f)));
  Arbitrary* cross = Append(out, std::make_unique<Arbitrary>(std::vector<Vector3d<int>>{
                                     Vector3d<int>(0, -1, 0), Vector3d<int>(-1, 0, 0),
                                     Vector3d<int>(0, 0, 0), Vector3d<int>(1, 0, 0),
                                     Vector3d<int>(0, 1, 0)}));
  cross->Translate(shift);
  for (int i = 0; i < k; ++i) {
    // Here b = 2^(i + 1) and m = b / 2 + 1, so the ring has half-width 2^i. Adding 0.5 before
    // floor absorbs any rounding error of pow.
    const long long b = static_cast<long long>(std::floor(std::pow(2.0, i + 1) + 0.5));
    const long long m = (b + 2) / 2;
    Append(out, Ring(m, b + 1));
  }
  const long long d = static_cast<long long>(radius) - (1ll << k);
  if (d > 0) Append(out, Ring(d + 1, 2 * d + 1));
}

void Diamond::Reflect() { shift = Negated(shift); }
void Diamond::Translate(Vector3d<int> t) { shift = Sum(shift, t); }

// ---- Line -------------------------------------------------------------------------------------

Line::Line() : length(0), angle(0), shift(0), sign(1) {}

Line::Line(unsigned l, unsigned a) : length(l), angle(a), shift(0), sign(1) {}

void Line::GetNeighbours(std::vector<Vector3d<int>>& out) const {
  out.clear();
  if (length == 0) return;
  const double theta = angle * kPi / 180.0;
  const double h = (length - 1.0) / 2.0;
  // Length 5 at 45 degrees gives h = 2 and 2 * 0.707 = 1.41, rounded to 1: the ends are (-1, 1)
  // and (1, -1), so three offsets. The ends mirror each other, so the count is odd; length 4 at
  // angle 0 rounds h = 1.5 to 2 and gives five.
  long long x0 = static_cast<long long>(seround(h * std::cos(theta)));
  long long y0 = static_cast<long long>(seround(h * std::sin(theta)));
  long long x1 = x0, y1 = -y0;
  x0 = -x0;
  const long long dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
  // Length 1 ends here, as do short slanted lines whose ends both round to the origin. Without
  // this exit the slope below would be 0 / 0.
  if (dx == 0 && dy == 0) {
    out.push_back(Offset(x0, y0, sign, shift));
    return;
  }
  RefuseHugeCount(static_cast<double>(dx > dy ? dx : dy) + 1, out);
  // Steps along the longer axis, so neighbouring offsets differ by at most one in the other and
  // the line has no gaps. Equal extents go to the x branch.
  if (dx < dy) {
    // The loop counts upwards, so the ends are exchanged as whole points; swapping y alone would
    // mirror the slope.
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    const double s = static_cast<double>(x1 - x0) / static_cast<double>(y1 - y0);
    for (long long y = y0; y <= y1; ++y)
      out.push_back(Offset(static_cast<long long>(seround(x0 + s * (y - y0))), y, sign, shift));
  } else {
    if (x0 > x1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    const double s = static_cast<double>(y1 - y0) / static_cast<double>(x1 - x0);
    for (long long x = x0; x <= x1; ++x)
      out.push_back(Offset(x, static_cast<long long>(seround(y0 + s * (x - x0))), sign, shift));
  }
}

void Line::GetSequence(std::vector<StructuringElement*>& out) const {
  Append(out, std::make_unique<Line>(*this));
}

// Since -(sign * x + shift) = (-sign) * x + (-shift), both fields must flip together; reflecting
// twice restores the line.
void Line::Reflect() {
  sign = Negated(sign);
  shift = Negated(shift);
}
void Line::Translate(Vector3d<int> t) { shift = Sum(shift, t); }

// ---- Pair -------------------------------------------------------------------------------------

Pair::Pair() : first(0), second(0) {}

Pair::Pair(int x, int y, int z) : first(0), second(x, y, z) {}

Pair::Pair(Vector3d<int> v) : first(0), second(v) {}

void Pair::GetNeighbours(std::vector<Vector3d<int>>& out) const {
  out.resize(2);
  out[0] = first;
  out[1] = second;
}

void Pair::GetSequence(std::vector<StructuringElement*>& out) const {
  out.clear();
  Append(out, std::make_unique<Pair>(*this));
}

// first must be mirrored as well: it starts at zero but Translate may have moved it.
void Pair::Reflect() {
  first = Negated(first);
  second = Negated(second);
}

void Pair::Translate(Vector3d<int> t) {
  first = Sum(first, t);
  second = Sum(second, t);
}

// ---- PeriodicLine -----------------------------------------------------------------------------

PeriodicLine::PeriodicLine()
    : p(0), rowOffset(0), colOffset(0), shift(0), sign(1), isEven(false) {}

// The arguments come column first, while the members are declared row first. All are ints, so a
// mixed-up order compiles silently.
PeriodicLine::PeriodicLine(int steps, int col, int row)
    : p(steps), rowOffset(row), colOffset(col), shift(0), sign(1), isEven(false) {
  if (steps < 0) throw InternalException("se::PeriodicLine: p must be non-negative");
}

PeriodicLine::PeriodicLine(int steps, int negative, int col, int row)
    : p(steps), rowOffset(row), colOffset(col), shift(0), sign(1), isEven(true), n(negative) {
  if (steps < 0 || negative < 0)
    throw InternalException("se::PeriodicLine: p and n must be non-negative");
}

PeriodicLine::PeriodicLine(const PeriodicLine& l)
    : StructuringElement(l),
      p(l.p),
      rowOffset(l.rowOffset),
      colOffset(l.colOffset),
      shift(l.shift),
      sign(l.sign),
      isEven(l.isEven),
      n(l.isEven ? l.n : 0) {}

void PeriodicLine::GetNeighbours(std::vector<Vector3d<int>>& out) const {
  const size_t steps = static_cast<size_t>(p);
  if (!isEven) {
    // Symmetric, so the sign plays no part.
    out.resize(2 * steps + 1);
    out[0] = shift;
    // Step j fills slots 2j - 1 and 2j, which together with slot 0 covers the 2p + 1 entries
    // exactly.
    for (long long j = 1; j <= p; ++j) {
      out[2 * j - 1] = Offset(j * colOffset, j * rowOffset, shift);
      out[2 * j] = Offset(-j * colOffset, -j * rowOffset, shift);
    }
    return;
  }
  out.resize(steps);
  size_t k = 0;
  // Runs exactly p times: p = 4 and n = 1 give i = -1, 0, 1, 2. With p = 0 the even line is empty,
  // whereas the odd one still has its centre.
  for (long long i = -static_cast<long long>(n); i < static_cast<long long>(p) - n; ++i)
    out[k++] = Offset(i * colOffset, i * rowOffset, sign, shift);
}

void PeriodicLine::GetSequence(std::vector<StructuringElement*>& out) const {
  Append(out, std::make_unique<PeriodicLine>(*this));
}

void PeriodicLine::Reflect() {
  sign = Negated(sign);
  shift = Negated(shift);
}
void PeriodicLine::Translate(Vector3d<int> t) { shift = Sum(shift, t); }

// ---- Rectangle and Square ---------------------------------------------------------------------

Rectangle::Rectangle() : cols(3), rows(3), shift(-1, -1, 0), sign(1) {}

// An even size has its extra offset on the negative side: cols = 4 gives shift.x = -2 and x from
// -2 to 1.
Rectangle::Rectangle(unsigned c, unsigned r)
    : cols(c), rows(r), shift(Wrap(-(long long)(c / 2)), Wrap(-(long long)(r / 2)), 0), sign(1) {}

void Rectangle::GetNeighbours(std::vector<Vector3d<int>>& out) const {
  const size_t count = static_cast<size_t>(cols) * rows;  // cannot wrap: both below 2^32
  RefuseHugeCount(static_cast<double>(count), out);
  out.resize(count);
  size_t k = 0;
  // Goes column by column, x outer, unlike the row order of Disk and Diamond.
  for (long long x = 0; x < cols; ++x)
    for (long long y = 0; y < rows; ++y) out[k++] = Offset(x, y, sign, shift);
}

void Rectangle::GetSequence(std::vector<StructuringElement*>& out) const {
  if (cols < 2 || rows < 2) {
    // The constructor derives a fresh centring shift and sign, so both are overwritten with this
    // element's own.
    Rectangle* copy = Append(out, std::make_unique<Rectangle>(cols, rows));
    copy->SetShift(shift);
    copy->SetSign(sign);
    return;
  }
  // A row and a column replace the full grid: 5 by 4 needs 5 + 4 = 9 offsets in the pieces instead
  // of 20.
  std::vector<Vector3d<int>> row(cols), column(rows);
  for (long long i = 0; i < cols; ++i) row[i] = Vector3d<int>(Wrap(i - cols / 2), 0, 0);
  for (long long j = 0; j < rows; ++j) column[j] = Vector3d<int>(0, Wrap(j - rows / 2), 0);
  // Both pieces stay in unique_ptr until finished, so a failed allocation in between leaks
  // nothing.
  std::unique_ptr<Arbitrary> rowPiece = std::make_unique<Arbitrary>(std::move(row));
  std::unique_ptr<Arbitrary> columnPiece = std::make_unique<Arbitrary>(std::move(column));
  if (sign.x > 0) {
    rowPiece->Translate(shift);
  } else {
    rowPiece->Reflect();
    rowPiece->Translate(Vector3d<int>(Wrap((long long)sign.x * shift.x),
                                      Wrap((long long)sign.y * shift.y),
                                      Wrap((long long)sign.z * shift.z)));
  }
  Append(out, std::move(rowPiece));
  Append(out, std::move(columnPiece));
}

// An even side is not symmetric, so the sign is needed: four columns from -2 to 1 become 2, 1, 0,
// -1.
void Rectangle::Reflect() {
  sign = Negated(sign);
  shift = Negated(shift);
}
void Rectangle::Translate(Vector3d<int> t) { shift = Sum(shift, t); }

Square::Square() : Rectangle() {}

Square::Square(unsigned size) : Rectangle(size, size) {}

Square::Square(const Square& s) : Rectangle(s) {}

// ---- Octagon ----------------------------------------------------------------------------------

Octagon::Octagon() : radius(0), shift(0) {}

// A multiple of 3 makes radius / 3 exact: one axis line and both diagonals each reach t along an
// axis, together 3t = radius.
Octagon::Octagon(int r) : radius(r), shift(0) {
  if (r < 0 || r % 3 != 0)
    throw InternalException(
        "se::Octagon: size of the octagon must be a nonnegative multiple of 3");
}

void Octagon::GetNeighbours(std::vector<Vector3d<int>>& out) const {
  const long long r = radius, t = radius / 3;
  // Rows 0..t are full (half-width r), the others narrow by one per row; four offsets per
  // half-width step and row, and the centre.
  const double rd = static_cast<double>(r), td = static_cast<double>(t);
  // The sum 1 + 2 + ... + (r - t) lost by the shortened rows. For r = 3, t = 1 it is 3, and the
  // count is 1 + 12 + 4 * (9 - 3) = 37.
  const double narrowing = (rd - td) * (rd - td + 1) / 2;
  RefuseHugeCount(1 + 4 * rd + 4 * (rd * rd - narrowing), out);
  out.clear();
  out.push_back(shift);
  for (long long i = 0; i <= r; ++i) {
    const long long w = i <= t ? r : r - (i - t);
    for (long long j = 1; j <= w; ++j) {
      out.push_back(Offset(j, i, shift));
      out.push_back(Offset(-j, i, shift));
      // Rows above and below come in mirrored pairs but start at j = 1, so they omit x = 0. Row 0
      // has no mirror row and uses its two spare pushes to fill that column.
      if (i > 0) {
        out.push_back(Offset(j, -i, shift));
        out.push_back(Offset(-j, -i, shift));
      } else {
        out.push_back(Offset(0, -j, shift));
        out.push_back(Offset(0, j, shift));
      }
    }
  }
}

void Octagon::GetSequence(std::vector<StructuringElement*>& out) const {
  out.clear();
  const int t = radius / 3;
  if (t == 0) {
    Append(out, std::make_unique<Arbitrary>(std::vector<Vector3d<int>>{Vector3d<int>(0)}))
        ->Translate(shift);
    return;
  }
  // Append returns the concrete piece, which lets the shift go on this first line alone. For
  // radius 3 the four lines hold 12 offsets in place of 37.
  Append(out, std::make_unique<PeriodicLine>(t, 0, 1))->Translate(shift);
  Append(out, std::make_unique<PeriodicLine>(t, 1, 0));
  Append(out, std::make_unique<PeriodicLine>(t, 1, 1));
  Append(out, std::make_unique<PeriodicLine>(t, -1, 1));
}

void Octagon::Reflect() { shift = Negated(shift); }
void Octagon::Translate(Vector3d<int> t) { shift = Sum(shift, t); }

}  // namespace se
