#include "pde/fast_marching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "pde/ls_neighbourhood.h"

namespace ormo {

namespace {

constexpr float kFar = std::numeric_limits<float>::max();
constexpr size_t kNone = SIZE_MAX;

}  // namespace

// ---- heap --------------------------------------------------------------------------------------

namespace {

// Sifts over the slots [0, end) of a min-heap on .time. The moving entry e is written once, where
// it stops; each entry it passes moves one level, and placed(id, slot) hears of every entry that
// lands in a slot. An entry never passes a parent of equal time, and of two children of equal
// time the right one is taken: the order in which equal times leave is that of the slots.
template <class Slot, class Placed>
inline void SiftUpFrom(Slot* items, size_t k, Slot e, Placed placed) {
  const FastMarchingOrder order;
  while (k > 0) {
    const size_t p = (k - 1) / 2;
    if (!order.Greater(&items[p].time, &e.time)) break;
    items[k] = items[p];
    placed(items[k].id, k);
    k = p;
  }
  items[k] = e;
  placed(e.id, k);
}

template <class Slot, class Placed>
inline void SiftDownFrom(Slot* items, size_t end, size_t k, Slot e, Placed placed) {
  const FastMarchingOrder order;
  size_t c = 2 * k + 2;
  for (; c < end; c = 2 * k + 2) {
    if (order.Greater(&items[c].time, &items[c - 1].time)) --c;
    if (!order.Greater(&e.time, &items[c].time)) break;
    items[k] = items[c];
    placed(items[k].id, k);
    k = c;
  }
  if (c == end && order.Greater(&e.time, &items[c - 1].time)) {
    items[k] = items[c - 1];
    placed(items[k].id, k);
    k = c - 1;
  }
  items[k] = e;
  placed(e.id, k);
}

}  // namespace

FastMarchingHeap::FastMarchingHeap(const float* t, size_t voxels)
    : times(t), positions(voxels, kNone), items(nullptr), last(-1), capacity(0), growth(0) {
  growth = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(voxels / 10), 16);
  items = static_cast<size_t*>(std::malloc(static_cast<size_t>(growth) * sizeof(size_t)));
  if (!items) throw InternalException("FastMarchingHeap: Out of memory.");
  capacity = growth;
}

FastMarchingHeap::~FastMarchingHeap() {
  std::free(items);
}

void FastMarchingHeap::Swap(size_t a, size_t b) {
  positions[items[a]] = b;
  positions[items[b]] = a;
  std::swap(items[a], items[b]);
}

void FastMarchingHeap::Push(size_t voxel) {
  if (last + 1 == capacity) {
    const std::ptrdiff_t grown = capacity + growth;
    void* more = std::realloc(items, static_cast<size_t>(grown) * sizeof(size_t));
    if (!more) throw InternalException("FastMarchingHeap: Out of memory.");
    items = static_cast<size_t*>(more);
    capacity = grown;
  }
  ++last;
  items[last] = voxel;
  positions[voxel] = static_cast<size_t>(last);
  SiftUp(static_cast<size_t>(last));
}

size_t FastMarchingHeap::Pop() {
  if (last < 0) return kNone;
  const size_t r = items[0];
  positions[r] = kNone;
  items[0] = items[last];
  if (last > 0) positions[items[0]] = 0;
  --last;
  if (last >= 0) SiftDown(0);
  return r;
}

void FastMarchingHeap::Update(size_t voxel) {
  const size_t slot = positions[voxel];
  if (slot == kNone)
    Push(voxel);
  else
    SiftUp(slot);
}

void FastMarchingHeap::SiftUp(size_t k) {
  if (!Holds(k)) return;
  while (k > 0) {
    const size_t p = (k - 1) / 2;
    if (!Greater(p, k)) return;
    Swap(p, k);
    k = p;
  }
}

void FastMarchingHeap::SiftDown(size_t k) {
  if (!Holds(k)) return;
  const size_t end = static_cast<size_t>(last + 1);
  size_t c = 2 * k + 2;
  while (c < end) {
    if (Greater(c, c - 1)) --c;
    if (!Greater(k, c)) return;
    Swap(k, c);
    k = c;
    c = 2 * k + 2;
  }
  if (c == end && Greater(k, c - 1)) Swap(k, c - 1);
}

// ---- upwind roots ------------------------------------------------------------------------------

float SolveOneAxis(float t, float h, float F) {
  return t + h / F;
}

float SolveTwoAxes(float ta, float tb, float ha, float hb, float F) {
  const float ha2 = ha * ha, hb2 = hb * hb;
  const float d = ta - tb;
  return (ha2 * tb + hb2 * ta + ha * hb * std::sqrt((ha2 + hb2) / (F * F) - d * d)) / (ha2 + hb2);
}

float SolveThreeAxes(float tx, float ty, float tz, float hx, float hy, float hz, float F) {
  const float wx = 1 / (hx * hx), wy = 1 / (hy * hy), wz = 1 / (hz * hz);
  const float a = wx + wy + wz;
  const float b = -2 * (wx * tx + wy * ty + wz * tz);
  const float c = wx * tx * tx + wy * ty * ty + wz * tz * tz - 1 / (F * F);
  return (std::sqrt(b * b - 4 * a * c) - b) / (2 * a);
}

// ---- routines ----------------------------------------------------------------------------------

namespace {

// The axis value of a neighbour pair: the smaller Known time, or none.
struct AxisValue {
  bool known = false;
  float t = 0;
};

AxisValue Pair(bool ka, float ta, bool kb, float tb) {
  const FastMarchingOrder order;
  if (ka && kb) return {true, order.Value(order.Greater(&tb, &ta) ? ta : tb)};
  if (ka) return {true, order.Value(ta)};
  if (kb) return {true, order.Value(tb)};
  return {};
}

AxisValue Axis(const float* times, const unsigned char* flags, size_t a, size_t b) {
  return Pair(flags[a] == Known, times[a], flags[b] == Known, times[b]);
}

// The upwind candidate from the axis values that take part; false when none does.
bool Candidate(const AxisValue& x, const AxisValue& y, const Vector3d<float>& h, float F,
               float& candidate) {
  if (x.known && y.known)
    candidate = SolveTwoAxes(x.t, y.t, h.x, h.y, F);
  else if (x.known)
    candidate = SolveOneAxis(x.t, h.x, F);
  else if (y.known)
    candidate = SolveOneAxis(y.t, h.y, F);
  else
    return false;
  return true;
}

bool Candidate(const AxisValue& x, const AxisValue& y, const AxisValue& z,
               const Vector3d<float>& h, float F, float& candidate) {
  const int which = (x.known ? 1 : 0) | (y.known ? 2 : 0) | (z.known ? 4 : 0);
  switch (which) {
    case 1: candidate = SolveOneAxis(x.t, h.x, F); break;
    case 2: candidate = SolveOneAxis(y.t, h.y, F); break;
    case 4: candidate = SolveOneAxis(z.t, h.z, F); break;
    case 3: candidate = SolveTwoAxes(x.t, y.t, h.x, h.y, F); break;
    case 5: candidate = SolveTwoAxes(x.t, z.t, h.x, h.z, F); break;
    case 6: candidate = SolveTwoAxes(y.t, z.t, h.y, h.z, F); break;
    case 7: candidate = SolveThreeAxes(x.t, y.t, z.t, h.x, h.y, h.z, F); break;
    default: return false;
  }
  return true;
}

void Accept(float candidate, float* times, FastMarchingHeap& heap, unsigned char* flags,
            size_t q) {
  const FastMarchingOrder order;
  if (!(candidate < order.Value(times[q]))) return;
  times[q] = times[q] < 0 ? -candidate : candidate;
  if (flags[q] == Far) {
    flags[q] = Trial;
    heap.Push(q);
  } else {
    heap.Update(q);
  }
}

}  // namespace

void FastMarchingRoutines2D::GetNeighbours(size_t* out, size_t index,
                                           const Vector3d<size_t>& size) const {
  GetFourNeighbours(out, index, size);
}

void FastMarchingRoutines3D::GetNeighbours(size_t* out, size_t index,
                                           const Vector3d<size_t>& size) const {
  GetSixNeighbours(out, index, size);
}

void FastMarchingRoutines2D::UpdateVoxel(float* times, float F, const Vector3d<float>& h,
                                         FastMarchingHeap& heap, unsigned char* flags, size_t q,
                                         const size_t* m) const {
  float candidate;
  if (Candidate(Axis(times, flags, m[0], m[1]), Axis(times, flags, m[2], m[3]), h, F, candidate))
    Accept(candidate, times, heap, flags, q);
}

void FastMarchingRoutines3D::UpdateVoxel(float* times, float F, const Vector3d<float>& h,
                                         FastMarchingHeap& heap, unsigned char* flags, size_t q,
                                         const size_t* m) const {
  float candidate;
  if (Candidate(Axis(times, flags, m[0], m[1]), Axis(times, flags, m[2], m[3]),
                Axis(times, flags, m[4], m[5]), h, F, candidate))
    Accept(candidate, times, heap, flags, q);
}

// ---- the marching loop -------------------------------------------------------------------------

namespace {

template <class Routines>
struct Stencil;
template <>
struct Stencil<FastMarchingRoutines2D> {
  static constexpr size_t count = 4;
};
template <>
struct Stencil<FastMarchingRoutines3D> {
  static constexpr size_t count = 6;
};

// The front of a march: the voxels with a tentative time, and the seeds not yet taken, as
// records in a binary heap ordered by time. A record keeps what an update of its voxel needs:
// the time, the speed, and per axis the value of its Known neighbours, learnt as each of them is
// taken, so that an update reads one record instead of the state and time of every neighbour.
// The heap's slot map is indexed by record, a block the size of the front rather than of the
// image, and each heap entry names its voxel, so that taking a voxel reads no record. Id is the
// type of voxel indices and record numbers.
template <class Id, size_t N>
class Front {
 public:
  struct Record {
    float time;
    float speed;
    std::uint32_t known;  // bit j: the neighbour in stencil slot j is Known
    float axis[N / 2];    // of the axes with a Known neighbour: their value as Axis gives it
  };

  // The neighbour in stencil slot j is Known at time t; nothing changes when it already was.
  static void Learn(Record& r, size_t j, float t) {
    const std::uint32_t bit = 1u << j, pair = 1u << (j ^ 1);
    if (r.known & bit) return;
    float& axis = r.axis[j / 2];
    if (!(r.known & pair))
      axis = t;
    else
      axis = (j & 1) ? Pair(true, axis, true, t).t : Pair(true, t, true, axis).t;
    r.known |= bit;
  }

  // The upwind candidate of the record's voxel; false when no neighbour is Known.
  static bool CandidateOf(const Record& r, const Vector3d<float>& h, float& candidate) {
    const auto axis = [&r](size_t a) {
      return AxisValue{((r.known >> (2 * a)) & 3u) != 0, r.axis[a]};
    };
    if constexpr (N == 4)
      return Candidate(axis(0), axis(1), h, r.speed, candidate);
    else
      return Candidate(axis(0), axis(1), axis(2), h, r.speed, candidate);
  }

  bool Empty() const { return heap.empty(); }
  Record& operator[](Id r) { return records[r]; }
  void Prefetch(Id r) const { __builtin_prefetch(&records[r], 1); }
  // The voxel that Pop would give.
  size_t Next() const { return heap[0].voxel; }

  // The number of the new record of the voxel.
  Id Add(const Record& rec, size_t voxel) {
    try {
      if (released == kNoRecord) {
        records.emplace_back();
        slots.push_back(kNoRecord);
        released = static_cast<Id>(records.size() - 1);
      }
      heap.push_back(Entry{rec.time, released, static_cast<Id>(voxel)});
    } catch (const std::bad_alloc&) {
      throw InternalException("FastMarchingHeap: Out of memory.");
    }
    const Id r = released;
    released = slots[r];
    records[r] = rec;
    SiftUpFrom(heap.data(), heap.size() - 1, heap.back(), SlotsOf{slots});
    return r;
  }

  // Restores the order after the record's time decreased.
  void Raise(Id r) {
    const size_t slot = slots[r];
    SiftUpFrom(heap.data(), slot, Entry{records[r].time, r, heap[slot].voxel}, SlotsOf{slots});
  }

  // The voxel of the smallest time and its time; its record is released.
  size_t Pop(float& time) {
    const Entry top = heap[0];
    const Id r = top.id;
    time = top.time;
    const Entry moved = heap.back();
    heap.pop_back();
    if (!heap.empty()) SiftDownFrom(heap.data(), heap.size(), 0, moved, SlotsOf{slots});
    slots[r] = released;
    released = r;
    return top.voxel;
  }

 private:
  struct Entry {
    float time;
    Id id;
    Id voxel;
  };
  struct SlotsOf {
    std::vector<Id>& slots;
    void operator()(Id r, size_t slot) const { slots[r] = static_cast<Id>(slot); }
  };
  static constexpr Id kNoRecord = std::numeric_limits<Id>::max();

  std::vector<Entry> heap;
  std::vector<Record> records;
  std::vector<Id> slots;  // of a released record: the next released one
  Id released = kNoRecord;
};

std::vector<size_t> SeedIndices(const std::vector<Vector3d<size_t>>& seeds,
                                const Vector3d<size_t>& size, const char* who) {
  std::vector<size_t> indices;
  indices.reserve(seeds.size());
  for (const Vector3d<size_t>& s : seeds) {
    if (s.x >= size.x || s.y >= size.y || s.z >= size.z)
      throw InternalException(std::string(who) + ": A seed lies outside the image.");
    indices.push_back(s.x + size.x * (s.y + size.y * s.z));
  }
  return indices;
}

Vector3d<float> SpacingOf(const Image3d<float>& img) {
  const Vector3d<float> r = img.GetResolution().GetRes();
  return Vector3d<float>(1 / r.x, 1 / r.y, 1 / r.z);
}

// The speed of every voxel read from an image, or 1 everywhere. Prefetch asks for a voxel's speed
// ahead of its use.
template <class S>
struct SpeedImage {
  const S* f;
  float operator()(size_t q) const { return static_cast<float>(f[q]); }
  void Prefetch(size_t q) const { __builtin_prefetch(f + q); }
};

struct UnitSpeed {
  float operator()(size_t) const { return 1.0f; }
  void Prefetch(size_t) const {}
};

// The marching with voxel indices and record numbers of type Id, never entering the voxels of
// forbidden (nullptr: none) unless they are seeds. A voxel's state is Known, Forbidden, Far,
// Touched (Far, with Known neighbours it has not learnt from) or the number of its record. Times
// of the front stay in the records until their voxel is taken.
template <class Id, class Routines, class Speed>
void MarchFront(Image3d<float>& out, const std::vector<size_t>& seeds,
                const std::set<size_t>* forbidden, Routines routines, Speed speed) {
  constexpr size_t N = Stencil<Routines>::count;
  using Voxels = Front<Id, N>;
  using Record = typename Voxels::Record;
  constexpr Id kFarState = std::numeric_limits<Id>::max(), kKnownState = kFarState - 1,
               kForbiddenState = kFarState - 2, kTouchedState = kFarState - 3;
  const size_t n = out.GetImageSize();
  const Vector3d<size_t> sz = out.GetSize();
  // Where the stencil is symmetric (a voxel is the neighbour in slot k ^ 1 of its neighbour in
  // slot k), a voxel that turns Known updates all its neighbours, so a record learns every Known
  // neighbour as it is taken, and a Far voxel that is not Touched has none but the one taken.
  // The four-neighbour stencil is not symmetric on a stack of slices: its row index runs over the
  // whole stack but is bounded by the rows of one slice, so the rows of a slice past the first
  // link back (row 0 to the last row of the slice before) and never forward. There every update
  // reads the neighbours.
  const bool symmetric = N == 6 || sz.z < 2;
  float* times = out.begin();
  std::vector<Id> state(n, kFarState);
  Voxels front;
  for (size_t i = 0; i < n; ++i) times[i] = kFar;
  std::cout << "Inserting Seed Points\n";
  for (size_t i : seeds) {
    times[i] = 0;
    state[i] = kKnownState;
    front.Add(Record{0, 0, 0, {}}, i);
  }
  if (forbidden)
    for (size_t i : *forbidden)
      if (i < n && state[i] == kFarState) state[i] = kForbiddenState;
  size_t neighbors[N], neighbors2[N];
  // Seeds are Known before they are taken.
  for (size_t i : seeds) {
    routines.GetNeighbours(neighbors, i, sz);
    for (size_t q : neighbors)
      if (state[q] == kFarState) state[q] = kTouchedState;
  }
  const Vector3d<float> h = SpacingOf(out);
  const size_t rows = sz.x, slices = sz.x * sz.y;
  while (!front.Empty()) {
    float tp;
    const size_t p = front.Pop(tp);
    if (!front.Empty()) {
      // The voxel taken next, as a rule: its neighbours arrive while this one is done.
      const size_t next = front.Next();
      __builtin_prefetch(&times[next], 1);
      for (const size_t step : {size_t(1), rows, slices}) {
        if (next >= step) {
          __builtin_prefetch(&state[next - step]);
          speed.Prefetch(next - step);
        }
        if (step < n - next) {
          __builtin_prefetch(&state[next + step]);
          speed.Prefetch(next + step);
        }
      }
    }
    state[p] = kKnownState;
    times[p] = tp;
    routines.GetNeighbours(neighbors, p, sz);
    // The records of the neighbours on the front are asked for together, before any is used.
    Id states[N];
    for (size_t k = 0; k < N; ++k) {
      states[k] = state[neighbors[k]];
      if (states[k] < kTouchedState) front.Prefetch(states[k]);
    }
    for (size_t k = 0; k < N; ++k) {
      const size_t q = neighbors[k];
      const Id s = states[k];
      if (s == kKnownState || s == kForbiddenState) continue;
      const bool onFront = s < kTouchedState;
      float candidate;
      if (onFront && symmetric) {
        Record& rec = front[s];
        Voxels::Learn(rec, k ^ 1, tp);
        if (Voxels::CandidateOf(rec, h, candidate) && candidate < rec.time) {
          rec.time = rec.time < 0 ? -candidate : candidate;
          front.Raise(s);
        }
        continue;
      }
      Record r{kFar, onFront ? front[s].speed : speed(q), 0, {}};
      if (s == kFarState && symmetric) {
        Voxels::Learn(r, k ^ 1, tp);
      } else {
        routines.GetNeighbours(neighbors2, q, sz);
        for (size_t j = 0; j < N; ++j)
          if (state[neighbors2[j]] == kKnownState) Voxels::Learn(r, j, times[neighbors2[j]]);
      }
      const float t = onFront ? front[s].time : kFar;
      if (!Voxels::CandidateOf(r, h, candidate) || !(candidate < t)) {
        if (s == kFarState) state[q] = kTouchedState;
        continue;
      }
      if (onFront) {
        front[s].time = t < 0 ? -candidate : candidate;
        front.Raise(s);
      } else {
        r.time = candidate;
        state[q] = front.Add(r, q);
      }
    }
  }
}

template <class Routines, class Speed>
void March(Image3d<float>& out, const std::vector<size_t>& seeds,
           const std::set<size_t>* forbidden, Routines routines, Speed speed) {
  // 32-bit indices where every voxel and record number fits below the four states: half the
  // memory per voxel, and the records closer together.
  const size_t limit = std::numeric_limits<std::uint32_t>::max() - 3;
  if (out.GetImageSize() < limit && seeds.size() < limit - out.GetImageSize())
    MarchFront<std::uint32_t>(out, seeds, forbidden, routines, speed);
  else
    MarchFront<size_t>(out, seeds, forbidden, routines, speed);
}

}  // namespace

template <class S, class T>
void FastMarchingMethod(Image3d<S>& speed, Image3d<T>& times,
                        std::vector<Vector3d<size_t>>& seeds) {
  const std::vector<size_t> indices = SeedIndices(seeds, speed.GetSize(), "FastMarchingMethod");
  // The speed is read while the times are written: one image serving as both is read from a copy.
  Image3d<S> copy;
  if (static_cast<const void*>(&speed) == static_cast<const void*>(&times)) copy = speed;
  const Image3d<S>& F = copy.GetImageSize() ? copy : speed;
  std::cout << "Making Room for Output Image\n";
  times.SetOffset(F.GetOffset());
  times.SetResolution(F.GetResolution());
  times.MakeRoom(F.GetSize());
  const SpeedImage<S> speedOf{F.begin()};
  if (F.GetSizeZ() < 2)
    March(times, indices, nullptr, FastMarchingRoutines2D(), speedOf);
  else
    March(times, indices, nullptr, FastMarchingRoutines3D(), speedOf);
}

template <class Routines>
void GeodesicMarch(Image3d<float>& times, const std::vector<Vector3d<size_t>>& seeds,
                   const std::set<size_t>& boundary, Routines routines) {
  const std::vector<size_t> indices = SeedIndices(seeds, times.GetSize(), "GeodesicMarch");
  March(times, indices, &boundary, routines, UnitSpeed());
}

template void FastMarchingMethod(Image3d<float>&, Image3d<float>&, std::vector<Vector3d<size_t>>&);
template void GeodesicMarch(Image3d<float>&, const std::vector<Vector3d<size_t>>&,
                            const std::set<size_t>&, FastMarchingRoutines2D);
template void GeodesicMarch(Image3d<float>&, const std::vector<Vector3d<size_t>>&,
                            const std::set<size_t>&, FastMarchingRoutines3D);

}  // namespace ormo
