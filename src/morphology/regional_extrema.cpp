#include "morphology/regional_extrema.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "exceptions.h"
#include "base/assertion.h"
#include "base/scratch_memory.h"
#include "base/walkers.h"
#include "morphology/hybrid_reconstruction.h"
#include "morphology/morphology_util.h"

namespace ormo {

namespace {

template <class T>
void Binarise(Image3d<T>& out, const std::vector<bool>& extremum) {
  T* po = out.GetFirstVoxelAddr();
  for (size_t i = 0; i < extremum.size(); ++i)
    po[i] = extremum[i] ? std::numeric_limits<T>::max() : T(0);
}

// An offset of nb as the sweeps follow it: its components and its step in the image.
struct Step {
  int x, y, z;
  std::ptrdiff_t linear;
  // Offsets, not steps, are compared: in a narrow image two offsets can share a step.
  bool operator==(const Step& o) const { return x == o.x && y == o.y && z == o.z; }
};

// Whether voxel (x, y, z) + d lies inside s (a negative coordinate wraps to a large one).
inline bool Inside(const Step& d, size_t x, size_t y, size_t z, const Vector3d<size_t>& s) {
  return size_t(std::ptrdiff_t(x) + d.x) < s.x && size_t(std::ptrdiff_t(y) + d.y) < s.y &&
         size_t(std::ptrdiff_t(z) + d.z) < s.z;
}

// A partner at i + linear of a later voxel: pull, when a mark passes from it to i through nb;
// seed, when one passes from i to it.
struct Ahead {
  Step step;
  bool pull, seed;
};

// Spreads the marks of the voxels on the stack to the unmarked ones of equal value that
// partners(q, f) hands to f, then writes out: 0 on the marked voxels, the largest T elsewhere.
// in is read to the end before out is written, so they may be the same image.
template <class T, class Partners>
void SpreadAndWrite(const Image3d<T>& in, Image3d<T>& out, unsigned char* lo,
                    std::vector<size_t>& spreading, Partners partners) {
  const T* pi = in.GetFirstVoxelAddr();
  while (!spreading.empty()) {
    const size_t q = spreading.back();
    spreading.pop_back();
    const T v = pi[q];
    partners(q, [&](size_t p) {
      if (!lo[p] && pi[p] == v) {
        lo[p] = 1;
        spreading.push_back(p);
      }
    });
  }
  out.CopyImageProperties(in);
  T* po = out.GetFirstVoxelAddr();
  for (size_t k = 0, n = in.GetImageSize(); k < n; ++k)
    po[k] = lo[k] ? T(0) : std::numeric_limits<T>::max();
}

// The same marks as the plateau fills of r_Extrema on the image padded with value, in sweeps
// over the unpadded one: a voxel is marked (not an extremum) when it holds value or NaN, when an
// nb neighbour lies strictly beyond it, or when the voxel it is reached from through nb holds
// the same value and is marked. A raster pass follows the steps that point forward, a reverse
// pass the others over the rows that hold or border ties, and a stack what both left; the marked
// set is a closure, so these orders give the same set as the fills.
template <class T, class Compare>
void ExtremaBySweeps(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, T value) {
  const Vector3d<size_t> s = in.GetSize();
  const size_t sx = s.x, sy = s.y, sz = s.z, n = in.GetImageSize();
  // nb's offsets once each, without the centre and those that leave the image from every voxel.
  std::vector<Step> steps;
  for (const Vector3d<int>& o : nb.offset) {
    const std::int64_t linear = morphology_detail::LinearOffset(o, s);
    if (linear == 0) continue;
    const Step d{o.x, o.y, o.z, std::ptrdiff_t(linear)};
    if (std::find(steps.begin(), steps.end(), d) == steps.end()) steps.push_back(d);
  }
  // Partners at i + a of later voxels: the forward steps (seeds) and the backward ones reversed
  // (pulls). The raster pass reads them at i - a.
  std::vector<Ahead> ahead;
  for (const Step& d : steps)
    if (d.linear > 0) ahead.push_back({d, false, true});
  for (const Step& d : steps) {
    if (d.linear > 0) continue;
    const Step r{-d.x, -d.y, -d.z, -d.linear};
    auto same =
        std::find_if(ahead.begin(), ahead.end(), [&](const Ahead& a) { return a.step == r; });
    if (same == ahead.end())
      ahead.push_back({r, true, false});
    else
      same->pull = true;
  }
  std::vector<Step> behind;
  for (const Ahead& a : ahead) behind.push_back({-a.step.x, -a.step.y, -a.step.z, -a.step.linear});
  // Voxels at least rx, ry, rz from either end along x, y, z have every partner in the image:
  // of row (y, z) those of x in [from, to), the pair returned.
  size_t rx = 0, ry = 0, rz = 0;
  for (const Step& d : steps) {
    rx = std::max(rx, size_t(std::abs(d.x)));
    ry = std::max(ry, size_t(std::abs(d.y)));
    rz = std::max(rz, size_t(std::abs(d.z)));
  }
  auto inner = [&](size_t y, size_t z) {
    const bool rowInside = y >= ry && y + ry < sy && z >= rz && z + rz < sz;
    const size_t from = rowInside ? std::min(rx, sx) : sx;
    return std::make_pair(from, rowInside && sx > rx ? std::max(from, sx - rx) : sx);
  };
  const Compare beyond;
  const T* pi = in.GetFirstVoxelAddr();
  ScratchArray<unsigned char> marks = MakeScratchArray<unsigned char>(n);
  unsigned char* lo = marks.get();
  // Per row (y + sy z): whether a voxel of it equals its partner behind.
  std::vector<unsigned char> tie(sy * sz, 0);

  auto forward = [&](size_t i, size_t x, size_t y, size_t z, bool checked) {
    const T v = pi[i];
    if (!beyond(v, value)) {
      lo[i] = 1;
      return false;
    }
    bool m = false, t = false;
    for (size_t k = 0; k < behind.size() && !m; ++k) {
      const Step& b = behind[k];
      if (checked && !Inside(b, x, y, z, s)) continue;
      const size_t j = i + b.linear;
      if (pi[j] == v) {
        t = true;
        m = ahead[k].seed && lo[j];
      }
    }
    for (size_t k = 0; k < steps.size() && !m; ++k) {
      const Step& d = steps[k];
      if (checked && !Inside(d, x, y, z, s)) continue;
      m = beyond(pi[i + d.linear], v);
    }
    lo[i] = m;
    return t;
  };
  size_t i = 0;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y) {
      bool ties = false;
      const std::pair<size_t, size_t> span = inner(y, z);
      const size_t from = span.first, to = span.second;
      size_t x = 0;
      for (; x < from; ++x, ++i) ties |= forward(i, x, y, z, true);
      for (; x < to; ++x, ++i) ties |= forward(i, x, y, z, false);
      for (; x < sx; ++x, ++i) ties |= forward(i, x, y, z, true);
      tie[y + sy * z] = ties;
    }

  // The rows whose voxels can have a partner ahead of equal value.
  std::vector<std::pair<int, int>> rowSteps;
  for (const Ahead& a : ahead)
    if (std::find(rowSteps.begin(), rowSteps.end(), std::make_pair(a.step.y, a.step.z)) ==
        rowSteps.end())
      rowSteps.push_back(std::make_pair(a.step.y, a.step.z));
  auto rowTied = [&](size_t y, size_t z) {
    for (const auto& r : rowSteps) {
      const size_t yy = size_t(std::ptrdiff_t(y) + r.first),
                   zz = size_t(std::ptrdiff_t(z) + r.second);
      if (yy < sy && zz < sz && tie[yy + sy * zz]) return true;
    }
    return false;
  };
  // A voxel the raster pass marked passed its mark on to every equal partner ahead then; only
  // those marked here can have one unmarked.
  std::vector<size_t> spreading;
  auto reverse = [&](size_t i, size_t x, size_t y, size_t z, bool checked) {
    const T v = pi[i];
    if (lo[i] || !beyond(v, value)) return;
    bool m = false;
    for (size_t k = 0; k < ahead.size() && !m; ++k) {
      const Ahead& a = ahead[k];
      if (!a.pull || (checked && !Inside(a.step, x, y, z, s))) continue;
      const size_t j = i + a.step.linear;
      m = pi[j] == v && lo[j];
    }
    if (!m) return;
    lo[i] = 1;
    for (const Ahead& a : ahead) {
      if (!a.seed || (checked && !Inside(a.step, x, y, z, s))) continue;
      const size_t j = i + a.step.linear;
      if (pi[j] == v && !lo[j]) {
        spreading.push_back(i);
        return;
      }
    }
  };
  for (size_t z = sz; z-- > 0;)
    for (size_t y = sy; y-- > 0;) {
      if (!rowTied(y, z)) continue;
      const std::pair<size_t, size_t> span = inner(y, z);
      const size_t from = span.first, to = span.second;
      i = (y + sy * z) * sx + sx;
      size_t x = sx;
      for (; x > to; --x) reverse(--i, x - 1, y, z, true);
      for (; x > from; --x) reverse(--i, x - 1, y, z, false);
      for (; x > 0; --x) reverse(--i, x - 1, y, z, true);
    }
  const size_t plane = sx * sy;
  SpreadAndWrite(in, out, lo, spreading, [&](size_t q, auto f) {
    const size_t x = q % sx, y = (q / sx) % sy, z = q / plane;
    for (const Step& d : steps)
      if (Inside(d, x, y, z, s)) f(q + d.linear);
  });
}

template <class T, class Compare>
void Flood(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, T pad) {
  // Refuse what the padded walk of r_Extrema refuses before out is touched.
  if (nb.size() == 0) NeighbourhoodWalkerU(in.GetSize(), nb);
  const size_t e = nb.GetMaxExtent();
  const Vector3d<size_t> s = in.GetSize();
  if (e > 0 && (s.x == 0 || s.y == 0 || s.z == 0))
    throw InternalException("RemovePadding: Invalid size argument.");
  ExtremaBySweeps<T, Compare>(in, out, nb, pad);
}

// Whether every voxel of the band of width e holds value, as r_Max and r_Min pad it: then no
// plateau reaches the band and the fills need not test for it.
template <class T>
bool BandHolds(const Image3d<T>& out, size_t e, T value) {
  if (e == 0) return true;
  const size_t sx = out.GetSizeX(), sy = out.GetSizeY(), sz = out.GetSizeZ();
  auto near = [e](size_t c, size_t s) { return s > e && (c < e || c >= s - e); };
  const T* p = out.GetFirstVoxelAddr();
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y, p += sx) {
      const bool whole = near(z, sz) || near(y, sy);
      if (!whole && sx <= e) continue;
      // Of the other rows the first and the last e voxels.
      const size_t gapFrom = whole ? sx : e, gapTo = whole ? sx : std::max(e, sx - e);
      for (size_t x = 0; x < sx; x = x + 1 == gapFrom ? gapTo : x + 1)
        if (!(p[x] == value)) return false;
    }
  return true;
}

}  // namespace

template <class T, class Compare>
void r_Extrema(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, T value,
               size_t e) {
  ORMO_ASSERT_THROW_TEXT(in.GetSize() == out.GetSize(), "in.GetImageSize() == out.GetImageSize()",
                         "Input and output image size differs.", "ormo::r_Extrema");
  NeighbourhoodWalkerU walker(in.GetSize(), nb);
  const Compare compFunc;
  const T* pi = in.GetFirstVoxelAddr();
  T* po = out.GetFirstVoxelAddr();
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  std::vector<size_t> fill;
  const bool bandHolds = BandHolds(out, e, value);
  // The padding band is the frame of width e: visit the voxels inside it only.
  for (size_t z = e; z + e < sz; ++z)
    for (size_t y = e; y + e < sy; ++y)
      for (size_t x = e; x + e < sx; ++x) {
        const size_t i = x + sx * (y + sy * z);
        if (po[i] == value) continue;
        bool steeper = false;
        for (walker.Begin(i); walker.Valid(); walker.Next())
          if (compFunc(pi[walker.GetIndex()], pi[i])) {
            steeper = true;
            break;
          }
        if (!steeper) continue;
        // The whole plateau of i, through nb, is not an extremum. The marked set does not depend
        // on the order of the fill, so a stack serves. Band voxels are marked but not walked
        // from: their neighbourhood leaves the image.
        const T v = po[i];
        po[i] = value;
        fill.push_back(i);
        while (!fill.empty()) {
          const size_t j = fill.back();
          fill.pop_back();
          for (walker.Begin(j); walker.Valid(); walker.Next()) {
            const size_t n = walker.GetIndex();
            if (po[n] == v && po[n] != value) {
              po[n] = value;
              if (bandHolds || !out.OnWideBorder(n, e)) fill.push_back(n);
            }
          }
        }
      }
  out.RemovePadding(Vector3d<size_t>(e, e, e));
  const size_t n = out.GetImageSize();
  po = out.GetFirstVoxelAddr();
  for (size_t i = 0; i < n; ++i)
    po[i] = compFunc(po[i], value) ? std::numeric_limits<T>::max() : T(0);
}

template <class T>
void r_Max(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  if (nb == nb2D_4 || nb == nb3D_6) {
    r_Max_bysweeping(in, out);
    return;
  }
  Flood<T, std::greater<T>>(in, out, nb, std::numeric_limits<T>::lowest());
}

template <class T>
void r_Min(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  Flood<T, std::less<T>>(in, out, nb, std::numeric_limits<T>::max());
}

template <class T>
void r_Max_bysweeping(const Image3d<T>& in, Image3d<T>& out) {
  // The sweeps mark the smallest set closed under: p is not a maximum when a face neighbour is
  // higher, or equal and not a maximum. A raster pass marks the strictly lower voxels and carries
  // marks forward over equal neighbours, a reverse pass carries them back over the rows that
  // hold or border equal neighbours; after it an unmarked voxel has no marked equal neighbour
  // on its far side, so only marked voxels with an unmarked equal one there spread further,
  // from a stack.
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  const size_t n = in.GetImageSize();
  const size_t row = sx, plane = sx * sy;
  const T* pi = in.GetFirstVoxelAddr();
  // Every voxel is written by the raster pass before it is read.
  ScratchArray<unsigned char> lower = MakeScratchArray<unsigned char>(n);
  unsigned char* lo = lower.get();
  // Per row (y + sy z): whether a voxel of it equals its neighbour at x - 1, y - 1 or z - 1.
  std::vector<unsigned char> tie(sy * sz, 0);
  size_t i = 0;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y) {
      bool ties = false;
      for (size_t x = 0; x < sx; ++x, ++i) {
        const T v = pi[i];
        const bool l = x > 0, r = x + 1 < sx, b = y > 0, f = y + 1 < sy, d = z > 0, u = z + 1 < sz;
        const bool el = l && v == pi[i - 1], eb = b && v == pi[i - row],
                   ed = d && v == pi[i - plane];
        ties = ties || el || eb || ed;
        // Integer images mark 0 as not a maximum (0 is the sweeps' mark itself).
        bool mark = !std::is_floating_point_v<T> && v == T(0);
        mark = mark || (l && v < pi[i - 1]) || (r && v < pi[i + 1]) || (b && v < pi[i - row]) ||
               (f && v < pi[i + row]) || (d && v < pi[i - plane]) || (u && v < pi[i + plane]);
        lo[i] = mark || (el && lo[i - 1]) || (eb && lo[i - row]) || (ed && lo[i - plane]);
      }
      tie[y + sy * z] = ties;
    }
  std::vector<size_t> spreading;
  for (size_t z = sz; z-- > 0;)
    for (size_t y = sy; y-- > 0;) {
      const size_t r = y + sy * z;
      i = r * sx + sx;
      if (!tie[r] && !(y + 1 < sy && tie[r + 1]) && !(z + 1 < sz && tie[r + sy])) continue;
      for (size_t x = sx; x-- > 0;) {
        --i;
        const T v = pi[i];
        const bool er = x + 1 < sx && v == pi[i + 1], ef = y + 1 < sy && v == pi[i + row],
                   eu = z + 1 < sz && v == pi[i + plane];
        if (!lo[i]) lo[i] = (er && lo[i + 1]) || (ef && lo[i + row]) || (eu && lo[i + plane]);
        if (lo[i] && ((er && !lo[i + 1]) || (ef && !lo[i + row]) || (eu && !lo[i + plane])))
          spreading.push_back(i);
      }
    }
  SpreadAndWrite(in, out, lo, spreading, [&](size_t q, auto f) {
    morphology_detail::ForEachFaceNeighbour(q, sx, sy, sz, f);
  });
}

namespace {

// in -+ 1 in T, reconstructed, and the difference 1 marks the extrema.
template <class T, bool Maxima>
void HybridExtrema(const Image3d<T>& in, Image3d<T>& out, const char* message) {
  if (std::is_floating_point_v<T>) throw InternalException(message);
  Image3d<T> marker;
  marker.CopyImageProperties(in);
  const size_t n = in.GetImageSize();
  const T* pi = in.GetFirstVoxelAddr();
  T* pm = marker.GetFirstVoxelAddr();
  for (size_t i = 0; i < n; ++i) pm[i] = Maxima ? T(pi[i] - T(1)) : T(pi[i] + T(1));
  Image3d<T> rec;
  if (Maxima)
    HRA_Reconstruction_by_dilation(marker, in, rec);
  else
    HRA_Reconstruction_by_erosion(marker, in, rec);
  const T* pr = rec.GetFirstVoxelAddr();
  std::vector<bool> extremum(n);
  for (size_t i = 0; i < n; ++i)
    extremum[i] = T(Maxima ? pi[i] - pr[i] : pr[i] - pi[i]) == T(1);
  out.CopyImageProperties(in);
  Binarise(out, extremum);
}

}  // namespace

template <class T>
void HRA_r_Max(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood&) {
  HybridExtrema<T, true>(in, out, "Floating point data type is not supported by method HRA_r_Max.");
}

template <class T>
void HRA_r_Min(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood&) {
  HybridExtrema<T, false>(in, out, "Floating point data type is not supported by method HRA_r_Min.");
}

#define ORMO_INST_REGIONAL_EXTREMA_(T)                                                   \
  template void r_Max(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);             \
  template void r_Min(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);             \
  template void r_Max_bysweeping(const Image3d<T>&, Image3d<T>&);                        \
  template void HRA_r_Max(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);         \
  template void HRA_r_Min(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);         \
  template void r_Extrema<T, std::greater<T>>(const Image3d<T>&, Image3d<T>&,           \
                                              const Neighbourhood&, T, size_t);          \
  template void r_Extrema<T, std::less<T>>(const Image3d<T>&, Image3d<T>&,              \
                                           const Neighbourhood&, T, size_t);
ORMO_REGIONAL_EXTREMA_TYPES(ORMO_INST_REGIONAL_EXTREMA_)

}  // namespace ormo
