#pragma once
// The run-based two-pass labellers as they were before the run table: the reference that the
// faster ones must match voxel for voxel and record for record, failures included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "labels/labeled_image.h"

namespace ormo_ref {

using namespace ormo;

const char kTooManyRegions[] = "CreateRegions: Too many regions.";

using Box = VOI<T_pair<size_t, size_t>>;

// The offsets of nb that a raster scan has passed before the centre, in nb's order, each once.
inline Neighbourhood BackwardHalf(const Neighbourhood& nb) {
  Neighbourhood after, before, unique;
  nb.Split(after, before);
  for (const Vector3d<int>& o : before.offset)
    if (std::find(unique.offset.begin(), unique.offset.end(), o) == unique.offset.end())
      unique.offset.push_back(o);
  return unique;
}

// nb with the opposite of each offset, each offset once, without the centre: a fill can then
// never reach voxels that an earlier fill labelled.
inline Neighbourhood Symmetric(const Neighbourhood& nb) {
  Neighbourhood both = nb + (-nb), out;
  for (const Vector3d<int>& o : both.offset)
    if (!(o == Vector3d<int>(0, 0, 0)) && (out.offset.empty() || !(out.offset.back() == o)))
      out.offset.push_back(o);
  return out;
}

// Provisional-label classes as a union-find forest whose roots are the smallest label of their
// class, so the classes can be numbered in the order of their smallest label.
template <class L>
L FindRoot(std::vector<L>& parent, L p) {
  while (parent[p] != p) {
    parent[p] = parent[parent[p]];
    p = parent[p];
  }
  return p;
}

template <class L>
void Unite(std::vector<L>& parent, L a, L b) {
  a = FindRoot(parent, a);
  b = FindRoot(parent, b);
  if (a < b)
    parent[b] = a;
  else if (b < a)
    parent[a] = b;
}

// Replaces every entry by the final number of its class, classes numbered 1, 2, ... in the
// order of their smallest label. Entries never point above themselves, so one ascending sweep
// finds each entry's target already renumbered. Returns the number of classes.
template <class L>
L NumberClasses(std::vector<L>& parent) {
  L count = 0;
  for (size_t p = 1; p < parent.size(); ++p)
    parent[p] = parent[p] == static_cast<L>(p) ? ++count : parent[parent[p]];
  return count;
}

// Grows a record by the run of voxels x0..x1 of row (y, z).
template <class L, class V>
void AddRun(ComponentInfo<L, V>& c, size_t x0, size_t x1, size_t y, size_t z) {
  Vector3d<size_t> end = c.voi.offset + c.voi.size;
  c.voi.offset = Vector3d<size_t>(std::min(c.voi.offset.x, x0), std::min(c.voi.offset.y, y),
                                  std::min(c.voi.offset.z, z));
  end = Vector3d<size_t>(std::max(end.x, x1 + 1), std::max(end.y, y + 1), std::max(end.z, z + 1));
  c.voi.size = end - c.voi.offset;
  c.volume += x1 - x0 + 1;
}

// Whether row (y, z) lies on the border of an image of that size (an axis of length 1 never
// counts), and whether position x of a row does.
inline bool RowOnBorder(const Vector3d<size_t>& s, size_t y, size_t z) {
  return (s.y != 1 && (y == 0 || y == s.y - 1)) || (s.z != 1 && (z == 0 || z == s.z - 1));
}
inline bool ColumnOnBorder(const Vector3d<size_t>& s, size_t x) {
  return s.x != 1 && (x == 0 || x == s.x - 1);
}

// ---- run-based two-pass labelling ---------------------------------------------------------------
// The first pass works on runs: a run is a maximal segment of equal values in a row when the
// backward half holds (-1, 0, 0), else a single voxel. A run meets the earlier runs of equal
// value that its voxels reach through the backward offsets; offsets into one row with
// consecutive dx form one interval, so the work per run follows the number of runs it meets,
// not the voxels. Only the rows that the offsets reach back to are kept.

// The first position from x on, before n, whose value differs from v. Integer rows are
// compared eight bytes at a time: the long runs of background rows are the bulk of the work.
template <class T>
size_t RunEnd(const T* p, size_t x, size_t n, T v) {
  if constexpr (std::is_integral_v<T> && 8 % sizeof(T) == 0) {
    constexpr size_t per = 8 / sizeof(T);
    T pattern_values[per];
    std::fill(pattern_values, pattern_values + per, v);
    std::uint64_t pattern;
    std::memcpy(&pattern, pattern_values, 8);
    for (; x + per <= n; x += per) {
      std::uint64_t word;
      std::memcpy(&word, p + x, 8);
      if (word != pattern) break;
    }
  }
  while (x < n && p[x] == v) ++x;
  return x;
}

template <class L, class V>
struct Run {
  size_t x0, x1;  // first and last x
  L label;
  V value;
};

// The backward offsets into one other row: the row step and the dx intervals.
struct RowReach {
  int dy, dz;
  std::vector<std::pair<long long, long long>> dx;
};

struct BackwardReach {
  bool join_x = false;                                    // (-1, 0, 0) is an offset
  std::vector<std::pair<long long, long long>> same_row;  // other in-row dx intervals
  std::vector<RowReach> rows;
};

// dx values sorted and cut into runs of consecutive values.
inline std::vector<std::pair<long long, long long>> Intervals(std::vector<long long> dx) {
  std::sort(dx.begin(), dx.end());
  std::vector<std::pair<long long, long long>> out;
  for (const long long d : dx) {
    if (!out.empty() && d <= out.back().second + 1)
      out.back().second = std::max(out.back().second, d);
    else
      out.emplace_back(d, d);
  }
  return out;
}

inline BackwardReach Reach(const Neighbourhood& rnb) {
  BackwardReach r;
  std::vector<long long> in_row;
  std::map<std::pair<int, int>, std::vector<long long>> other;
  for (const Vector3d<int>& o : rnb.offset) {
    if (o.y == 0 && o.z == 0) {
      if (o.x == -1)
        r.join_x = true;
      else
        in_row.push_back(o.x);
    } else {
      other[{o.z, o.y}].push_back(o.x);
    }
  }
  r.same_row = Intervals(in_row);
  for (auto& e : other)
    r.rows.push_back(RowReach{e.first.second, e.first.first, Intervals(e.second)});
  return r;
}

// First pass over all rows: provisional labels 1, 2, ... of type L into lv and their classes
// into parent. With foreground_only, zero voxels get label 0 and join nothing. Returns false,
// having labelled the voxels before the failing run, when the next provisional label would
// reach the largest value of L.
template <class L, class V>
bool LabelRuns(const Image3d<V>& in, L* lv, const Neighbourhood& rnb, bool foreground_only,
               std::vector<L>& parent) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  parent.assign(1, L(0));
  if (in.GetImageSize() == 0) return true;
  const BackwardReach reach = Reach(rnb);
  // How many rows back the offsets reach (rows that exist at all).
  size_t keep = 1;
  for (const RowReach& rr : reach.rows) {
    const long long back = -(static_cast<long long>(rr.dy) + static_cast<long long>(Y) * rr.dz);
    if (back > 0 && static_cast<unsigned long long>(back) < Y * Z)
      keep = std::max(keep, static_cast<size_t>(back) + 1);
  }
  std::vector<std::vector<Run<L, V>>> ring(keep);
  std::vector<size_t> cursor(reach.rows.size());
  const V* iv = in.GetFirstVoxelAddr();
  const long long last_x = static_cast<long long>(X) - 1;
  L label = 1;
  for (size_t z = 0, r = 0; z < Z; ++z)
    for (size_t y = 0; y < Y; ++y, ++r) {
      const V* row = iv + r * X;
      L* lrow = lv + r * X;
      std::vector<Run<L, V>>& runs = ring[r % keep];
      runs.clear();
      // The earlier rows this row reaches, null where the offset leaves the image.
      const std::vector<Run<L, V>>* reached[64];
      std::vector<const std::vector<Run<L, V>>*> reached_more;
      const std::vector<Run<L, V>>** targets = reach.rows.size() <= 64 ? reached : nullptr;
      if (!targets) {
        reached_more.resize(reach.rows.size());
        targets = reached_more.data();
      }
      for (size_t g = 0; g < reach.rows.size(); ++g) {
        const long long ty = static_cast<long long>(y) + reach.rows[g].dy,
                        tz = static_cast<long long>(z) + reach.rows[g].dz;
        targets[g] =
            ty >= 0 && tz >= 0 && ty < static_cast<long long>(Y) && tz < static_cast<long long>(Z)
                ? &ring[static_cast<size_t>(ty + static_cast<long long>(Y) * tz) % keep]
                : nullptr;
        cursor[g] = 0;
      }
      size_t same_cursor = 0;
      for (size_t x = 0; x < X;) {
        const size_t x0 = x;
        const V v = row[x];
        x = reach.join_x ? RunEnd(row, x + 1, X, v) : x + 1;
        const size_t x1 = x - 1;
        if (foreground_only && v == V()) {
          std::fill(lrow + x0, lrow + x, L(0));
          continue;
        }
        L first = 0;
        bool found = false;
        auto meet = [&](const std::vector<Run<L, V>>& other, size_t& at, long long a, long long b) {
          const long long lo = std::max(0LL, static_cast<long long>(x0) + a),
                          hi = std::min(last_x, static_cast<long long>(x1) + b);
          if (lo > hi) return;
          while (at < other.size() && static_cast<long long>(other[at].x1) < lo) ++at;
          for (size_t k = at; k < other.size() && static_cast<long long>(other[k].x0) <= hi; ++k) {
            if (!(other[k].value == v)) continue;
            const L l = other[k].label;
            if (!found) {
              first = l;
              found = true;
            } else if (l != first) {
              Unite(parent, first, l);
              first = FindRoot(parent, first);  // keeps later searches from this run short
            }
          }
        };
        for (size_t g = 0; g < reach.rows.size(); ++g) {
          if (!targets[g]) continue;
          // Cursors only move forward: the first interval's lower end grows with x0.
          size_t at = cursor[g];
          bool first_interval = true;
          for (const auto& iv_dx : reach.rows[g].dx) {
            size_t k = at;
            meet(*targets[g], k, iv_dx.first, iv_dx.second);
            if (first_interval) cursor[g] = k;
            first_interval = false;
          }
        }
        if (!reach.same_row.empty()) {
          size_t at = same_cursor;
          bool first_interval = true;
          for (const auto& iv_dx : reach.same_row) {
            size_t k = at;
            meet(runs, k, iv_dx.first, std::min(iv_dx.second, -1LL));
            if (first_interval) same_cursor = k;
            first_interval = false;
          }
        }
        if (!found) {
          if (label >= std::numeric_limits<L>::max()) return false;
          first = label;
          parent.push_back(label);
          ++label;
        }
        std::fill(lrow + x0, lrow + x, first);
        runs.push_back(Run<L, V>{x0, x1, first, v});
      }
    }
  return true;
}

// Second pass: final labels from the numbered classes into the labelled image, and the
// records grown run by run. prov holds the provisional labels (it may be the labelled image's
// own voxels). Label 0 (the skipped zeros of the foreground form) gets no record. Components
// numbered from the largest value of L on do not fit: their voxels become 0 and they get no
// record, and the call then throws with max_label unchanged, as a scan that fails at the first
// voxel of the first such component leaves it.
template <class L, class V, class P>
void NumberRuns(LabeledImage3d<L, V>& out, const Image3d<V>& in, const P* prov,
                std::vector<P>& parent) {
  const size_t count = static_cast<size_t>(NumberClasses(parent));
  const size_t limit = static_cast<size_t>(std::numeric_limits<L>::max());
  const Vector3d<size_t> size = in.GetSize();
  const V* iv = in.GetFirstVoxelAddr();
  L* lv = out.GetFirstVoxelAddr();
  std::vector<ComponentInfo<L, V>*> record(std::min(count, limit) + 1, nullptr);
  size_t i = 0;
  for (size_t z = 0; z < size.z; ++z)
    for (size_t y = 0; y < size.y; ++y) {
      const bool row_border = RowOnBorder(size, y, z);
      const P* prow = prov + i;
      for (size_t x = 0; x < size.x;) {
        const P provisional = prow[x];
        const size_t final_label = static_cast<size_t>(parent[static_cast<size_t>(provisional)]);
        const L l = final_label < limit ? static_cast<L>(final_label) : L(0);
        const size_t x0 = x;
        x = RunEnd(prow, x0 + 1, size.x, provisional);
        if (!std::is_same_v<P, L> || static_cast<size_t>(provisional) != static_cast<size_t>(l))
          std::fill(lv + i + x0, lv + i + x, l);
        if (l == 0) continue;
        ComponentInfo<L, V>*& c = record[static_cast<size_t>(l)];
        if (!c) {
          c = &out.components
                   .emplace_hint(out.components.end(), l,
                                 ComponentInfo<L, V>(Box(x0, y, z, 1, 1, 1), 0, iv[i + x0], false))
                   ->second;
        }
        AddRun(*c, x0, x - 1, y, z);
        c->border =
            c->border || row_border || ColumnOnBorder(size, x0) || ColumnOnBorder(size, x - 1);
      }
      i += size.x;
    }
  if (count >= limit) throw InternalException(kTooManyRegions);
  out.max_label = static_cast<L>(count);
}

// The two passes take the input's offset, resolution and size (not its description) and drop
// the old records.
template <class L, class V>
void TakeGeometry(LabeledImage3d<L, V>& out, const Image3d<V>& in) {
  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  out.MakeRoom(in.GetSize());
  out.components.clear();
}

// Flood fills join x-neighbours and the off-row offsets of the neighbourhood; taken together
// with its opposites this is a symmetric connectivity, and a two-pass labelling under it
// numbers the components by their first voxel as a fill from every unlabelled voxel does, with
// the same records. Provisional labels may outnumber the components: when they run out in L,
// the pass is repeated with wide provisional labels in a scratch buffer.
template <class L, class V>
void FloodFillRegions(LabeledImage3d<L, V>& out, const Image3d<V>& in, const Neighbourhood& nb,
                      bool foreground_only) {
  const Neighbourhood sym = Symmetric(nb);
  out.CopyImageProperties(in);
  out.components.clear();
  Neighbourhood rnb;
  rnb.offset.emplace_back(-1, 0, 0);
  for (const Vector3d<int>& o : BackwardHalf(sym).offset)
    if (o.y != 0 || o.z != 0) rnb.offset.push_back(o);
  std::vector<L> parent;
  if (LabelRuns(in, out.GetFirstVoxelAddr(), rnb, foreground_only, parent)) {
    NumberRuns(out, in, out.GetFirstVoxelAddr(), parent);
    return;
  }
  std::vector<size_t> wide(in.GetImageSize());
  std::vector<size_t> wide_parent;
  LabelRuns(in, wide.data(), rnb, foreground_only, wide_parent);
  NumberRuns(out, in, wide.data(), wide_parent);
}


template <class L, class V>
void CreateRegions(LabeledImage3d<L, V>& out, const Image3d<V>& in, const Neighbourhood& nb) {
  TakeGeometry(out, in);
  std::vector<L> parent;
  if (!LabelRuns(in, out.GetFirstVoxelAddr(), BackwardHalf(nb), false, parent))
    throw InternalException(kTooManyRegions);
  NumberRuns(out, in, out.GetFirstVoxelAddr(), parent);
}

}  // namespace ormo_ref
