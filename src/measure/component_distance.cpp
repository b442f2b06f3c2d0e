#include "measure/component_distance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <new>

#include "base/neighbourhood.h"
#include "exceptions.h"
#include "morphology/dilation.h"

namespace ormo {

namespace {

const char kWrongIndex[] = "comp._dist_matrix: Wrong index(es) to access matrix.";

bool BoxInside(const VOI<T_pair<size_t, size_t>>& box, const Vector3d<size_t>& size) {
  auto axis = [](size_t offset, size_t extent, size_t n) {
    return extent <= n && offset <= n - extent;
  };
  return axis(box.offset.x, box.size.x, size.x) && axis(box.offset.y, box.size.y, size.y) &&
         axis(box.offset.z, box.size.z, size.z);
}

float NormF(const Vector3d<float>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Scan steps need a resolution that is a positive finite number on every axis; anything else
// would never leave the overlap loop.
void CheckResolution(const Vector3d<float>& r) {
  auto ok = [](float v) { return v > 0.0f && std::isfinite(v); };
  if (!ok(r.x) || !ok(r.y) || !ok(r.z))
    throw InternalException("CreateDistMatrix: Resolution must be positive and finite.");
}

template <class V>
void CheckRecords(const LabeledImage3d<size_t, V>& img) {
  for (const auto& [label, info] : img.components) {
    // Labels index the matrix through int.
    if (label > img.max_label || label > static_cast<size_t>(std::numeric_limits<int>::max()))
      throw InternalException(kWrongIndex);
    // Boxes are cut to the image; one with nothing inside it names no voxel to measure.
    if (BoxInImage(info.voi, img.GetSize()).Size() == 0)
      throw InternalException("CreateDistMatrix: Bounding box outside the image.");
  }
}

// The label at micron position q of img, or nothing (0 with found false) outside the image.
template <class V>
bool LabelAt(const LabeledImage3d<size_t, V>& img, const Vector3d<float>& q, size_t label) {
  const Vector3d<int> p = MicronsToVoxels(q, img.GetResolution());
  if (!img.Include(p)) return false;
  return img.GetVoxel(static_cast<size_t>(p.x), static_cast<size_t>(p.y),
                      static_cast<size_t>(p.z)) == label;
}

// A component's box cut to its image, with its first voxel, extent and last voxel in microns.
struct Placed {
  size_t label;
  VOI<T_pair<size_t, size_t>> box;
  Vector3d<float> lo, size, last;
};

// The components in ascending label order, each placed once rather than once per pair.
template <class V>
std::vector<Placed> Place(const LabeledImage3d<size_t, V>& img) {
  std::vector<Placed> placed;
  placed.reserve(img.components.size());
  const Resolution& r = img.GetResolution();
  for (const auto& [label, info] : img.components) {
    const VOI<T_pair<size_t, size_t>> box = BoxInImage(info.voi, img.GetSize());
    placed.push_back(Placed{label, box, PixelsToMicrons(box.offset, r), PixelsToMicrons(box.size, r),
                            PixelsToMicrons(box.offset + box.size - Vector3d<size_t>(1, 1, 1), r)});
  }
  return placed;
}

// Border points of one component at its voxel positions in img.
template <class V>
std::unique_ptr<std::vector<Vector3d<float>>> ComponentBorder(
    Image3d<size_t>& framed, const LabeledImage3d<size_t, V>& img,
    const VOI<T_pair<size_t, size_t>>& box, size_t label) {
  bbox_init_and_copy(framed, img, box, label);
  const Vector3d<size_t> frame(1, 1, box.size.z == 1 ? 0 : 1);
  return std::unique_ptr<std::vector<Vector3d<float>>>(
      ExtractBorderPoints(framed, box.offset - frame));
}

bool Finite(const Vector3d<float>& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// A k-d tree of points: each node splits its points at the median of their widest axis and
// keeps their box. The smallest NormF(p - q) over its points equals the one an exhaustive search
// finds: a node is passed over only when its distance to q, less a margin far above the
// rounding of NormF, is not below the best so far. Points with a coordinate that is not finite
// are left out, as NormF from them is never finite (or NaN) and never lowers a distance.
class PointTree {
 public:
  explicit PointTree(const std::vector<Vector3d<float>>& points) {
    for (const Vector3d<float>& p : points)
      if (Finite(p)) points_.push_back(p);
    if (!points_.empty()) Build(0, points_.size());
  }

  // best = the smaller of best and NormF(p - q) over the points p.
  void Lower(const Vector3d<float>& q, double& best) const {
    if (!nodes_.empty()) Search(0, q, best);
  }

 private:
  struct Node {
    Vector3d<float> lo, hi;
    size_t begin, end;
    size_t left = 0, right = 0;  // 0: a leaf (the root is nobody's child)
  };
  static constexpr size_t kLeaf = 8;
  // NormF is within a few units of 2^-24 of the true distance relative to it, once the distance
  // is far above the float range's bottom, where squares lose digits.
  static constexpr double kSlack = 1e-5, kTiny = 1e-15;

  size_t Build(size_t begin, size_t end) {
    const size_t id = nodes_.size();
    nodes_.push_back(Node{points_[begin], points_[begin], begin, end});
    Node n = nodes_[id];
    for (size_t i = begin; i < end; ++i) {
      n.lo = min(n.lo, points_[i]);
      n.hi = max(n.hi, points_[i]);
    }
    if (end - begin > kLeaf) {
      const Vector3d<float> extent = n.hi - n.lo;
      const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : extent.y >= extent.z ? 1 : 2;
      const size_t mid = begin + (end - begin) / 2;
      std::nth_element(points_.begin() + begin, points_.begin() + mid, points_.begin() + end,
                       [axis](const Vector3d<float>& u, const Vector3d<float>& v) {
                         return u[axis] < v[axis];
                       });
      n.left = Build(begin, mid);
      n.right = Build(mid, end);
    }
    nodes_[id] = n;
    return id;
  }

  // Distance from q to the node's box, in double.
  static double Reach(const Node& n, const Vector3d<float>& q) {
    double sum = 0;
    for (size_t a = 0; a < 3; ++a) {
      const double d = std::max({double(n.lo[a]) - double(q[a]), double(q[a]) - double(n.hi[a]), 0.0});
      sum += d * d;
    }
    return std::sqrt(sum);
  }

  static bool Beyond(double reach, double best) {
    return reach >= kTiny && reach * (1.0 - kSlack) >= best;
  }

  void Search(size_t id, const Vector3d<float>& q, double& best) const {
    const Node& n = nodes_[id];
    if (n.left == 0) {
      for (size_t i = n.begin; i < n.end; ++i) {
        const double t = NormF(points_[i] - q);
        if (t < best) best = t;
      }
      return;
    }
    double near = Reach(nodes_[n.left], q), far = Reach(nodes_[n.right], q);
    size_t first = n.left, second = n.right;
    if (far < near) {
      std::swap(first, second);
      std::swap(near, far);
    }
    if (!Beyond(near, best)) Search(first, q, best);
    if (!Beyond(far, best)) Search(second, q, best);
  }

  std::vector<Vector3d<float>> points_;
  std::vector<Node> nodes_;
};

// A's components bucketed by the first corner of their boxes on a grid of cells at least as wide
// as the limit and as A's widest box, and the ones whose boxes may lie within maxDist of a box
// of B: on every axis, a corner from the widest box's extent and the limit before B's box up to
// the limit past it (wider than the limit by far more than the float rounding of the gap). So
// only components near B's box are visited, on every axis. Without finite positions and limit,
// every component of A is near.
class BoxGrid {
 public:
  BoxGrid(const std::vector<Placed>& a, const std::vector<Placed>& b, double maxDist) {
    double span = 0;
    bool finite = std::isfinite(maxDist);
    for (const std::vector<Placed>* side : {&a, &b})
      for (const Placed& p : *side) {
        finite = finite && Finite(p.lo) && Finite(p.size);
        for (size_t k = 0; k < 3; ++k)
          span = std::max(span, std::fabs(double(p.lo[k])) + double(p.size[k]));
      }
    if (!finite || a.empty()) {
      all_.resize(a.size());
      for (size_t i = 0; i < a.size(); ++i) all_[i] = static_cast<std::uint32_t>(i);
      return;
    }
    prunes_ = true;
    reach_ = std::fabs(maxDist) * (1 + 1e-6) + 1e-5 * span;
    double hi[3];
    for (size_t k = 0; k < 3; ++k) {
      lo_[k] = hi[k] = double(a[0].lo[k]);
      for (const Placed& p : a) {
        lo_[k] = std::min(lo_[k], double(p.lo[k]));
        hi[k] = std::max(hi[k], double(p.lo[k]));
        widest_[k] = std::max(widest_[k], double(p.size[k]));
      }
    }
    // Cells no narrower than the limit and the widest box, and no more of them than twice the
    // components, so that the grid stays as small as A's records.
    double cell = reach_;
    for (size_t k = 0; k < 3; ++k) cell = std::max(cell, widest_[k]);
    const double most = 2.0 * double(a.size()) + 8;
    for (;;) {
      double cells = 1;
      for (size_t k = 0; k < 3; ++k) cells *= std::floor((hi[k] - lo_[k]) / cell) + 1;
      if (cells <= most) break;
      cell *= 2;
    }
    cell_ = cell;
    for (size_t k = 0; k < 3; ++k) n_[k] = size_t(std::floor((hi[k] - lo_[k]) / cell_)) + 1;
    // The components of each cell, in ascending order, one run per cell.
    std::vector<size_t> cellOf(a.size());
    starts_.assign(n_[0] * n_[1] * n_[2] + 1, 0);
    for (size_t i = 0; i < a.size(); ++i) {
      size_t c = 0;
      for (size_t k = 3; k-- > 0;) c = c * n_[k] + Cell(k, double(a[i].lo[k]));
      cellOf[i] = c;
      ++starts_[c + 1];
    }
    for (size_t c = 1; c < starts_.size(); ++c) starts_[c] += starts_[c - 1];
    all_.resize(a.size());
    std::vector<size_t> next(starts_.begin(), starts_.end() - 1);
    for (size_t i = 0; i < a.size(); ++i) all_[next[cellOf[i]]++] = static_cast<std::uint32_t>(i);
  }

  bool Prunes() const { return prunes_; }

  // f(i) for each component i of A near b's box, each once.
  template <class F>
  void ForEachNear(const Placed& b, F&& f) const {
    if (!prunes_) {
      for (std::uint32_t i : all_) f(i);
      return;
    }
    size_t from[3], to[3];
    for (size_t k = 0; k < 3; ++k) {
      const double first = double(b.lo[k]) - widest_[k] - reach_;
      const double last = double(b.lo[k]) + double(b.size[k]) + reach_;
      if (last < lo_[k]) return;
      from[k] = Cell(k, first);
      to[k] = Cell(k, last);
    }
    for (size_t z = from[2]; z <= to[2]; ++z)
      for (size_t y = from[1]; y <= to[1]; ++y) {
        const size_t row = (z * n_[1] + y) * n_[0];
        for (size_t c = starts_[row + from[0]]; c < starts_[row + to[0] + 1]; ++c) f(all_[c]);
      }
  }

 private:
  // The cell of position v along axis k, clamped to the grid.
  size_t Cell(size_t k, double v) const {
    const double c = std::floor((v - lo_[k]) / cell_);
    if (!(c > 0)) return 0;
    return c >= double(n_[k] - 1) ? n_[k] - 1 : size_t(c);
  }

  std::vector<std::uint32_t> all_;  // A's components, cell by cell
  std::vector<size_t> starts_;      // of each cell's run in all_, and the end
  double lo_[3] = {0, 0, 0}, widest_[3] = {0, 0, 0}, reach_ = 0, cell_ = 1;
  size_t n_[3] = {1, 1, 1};
  bool prunes_ = false;
};

// The border points of one component and, once it is searched, their tree.
struct Border {
  std::unique_ptr<std::vector<Vector3d<float>>> points;
  std::unique_ptr<PointTree> tree;

  const PointTree& Tree() {
    if (!tree) tree = std::make_unique<PointTree>(*points);
    return *tree;
  }
};

// One slot per label, each filled on first use.
using BorderCache = std::vector<std::unique_ptr<Border>>;

BorderCache MakeCache(size_t maxLabel) {
  try {
    return BorderCache(maxLabel + 1);
  } catch (const std::exception&) {
    throw InternalException("CreateDistMatrix: Not enough memory for border points cache.");
  }
}

template <class V>
Border& BorderOf(BorderCache& cache, Image3d<size_t>& framed, const LabeledImage3d<size_t, V>& img,
                 const VOI<T_pair<size_t, size_t>>& box, size_t label) {
  std::unique_ptr<Border>& slot = cache[label];
  if (!slot) {
    slot = std::make_unique<Border>();
    slot->points = ComponentBorder(framed, img, box, label);
  }
  return *slot;
}

// The smallest NormF between a point of a and one of b below v, as the exhaustive search over
// all pairs finds it, which stops once v is at most h: the fewer points query the tree of the
// others (NormF is symmetric to the bit).
void LowerByBorders(Border& a, Border& b, double h, double& v) {
  Border& queries = a.points->size() <= b.points->size() ? a : b;
  const PointTree& tree = (&queries == &a ? b : a).Tree();
  for (const Vector3d<float>& q : *queries.points) {
    if (!(v > h)) break;
    if (Finite(q)) tree.Lower(q, v);
  }
}

}  // namespace

// ---- components_distance_matrix ---------------------------------------------------------------

components_distance_matrix::components_distance_matrix(size_t x, size_t y) : x_dim(x), y_dim(y) {
  try {
    if (x != 0 && y > std::numeric_limits<size_t>::max() / x) throw std::bad_alloc();
    values.assign(x * y, 0.0);
  } catch (const std::bad_alloc&) {
    throw InternalException("comp._dist_matrix: Not enough memory to store the matrix.");
  } catch (const std::length_error&) {
    throw InternalException("comp._dist_matrix: Not enough memory to store the matrix.");
  }
}

size_t components_distance_matrix::Index(int x, int y) const {
  // Compared in 64 bits so that dimensions beyond the int range cannot wrap.
  if (x < 0 || y < 0 || static_cast<size_t>(x) >= x_dim || static_cast<size_t>(y) >= y_dim)
    throw InternalException(kWrongIndex);
  return static_cast<size_t>(y) * x_dim + static_cast<size_t>(x);
}

double components_distance_matrix::get_value(int x, int y) const { return values[Index(x, y)]; }

void components_distance_matrix::set_value(int x, int y, double value) {
  values[Index(x, y)] = value;
}

void components_distance_matrix::print_matrix() const {
  std::ostream& out = std::cout;
  if (x_dim == 0 || y_dim == 0) {
    out << "Matrix empty!\n";
    return;
  }
  out << "\t|| 0";
  for (size_t x = 1; x < x_dim; ++x) out << "\t| " << x;
  out << "\n========";
  for (size_t x = 0; x < x_dim; ++x) out << "========";
  out << "\n";
  for (size_t y = 0; y < y_dim; ++y) {
    out << y << "\t|| " << values[y * x_dim];
    for (size_t x = 1; x < x_dim; ++x) out << "\t| " << values[y * x_dim + x];
    out << "\n";
  }
}

// ---- helpers ----------------------------------------------------------------------------------

template <class L, class V>
void bbox_init_and_copy(Image3d<L>& out, const LabeledImage3d<L, V>& in,
                        const VOI<T_pair<size_t, size_t>>& box, L label) {
  if (!BoxInside(box, in.GetSize()))
    throw InternalException("bbox_init_and_copy: Bounding box outside the image.");
  const bool flat = box.size.z == 1;
  const size_t fz = flat ? 0 : 1;
  out.SetResolution(in.GetResolution());
  out.MakeRoom(box.size.x + 2, box.size.y + 2, box.size.z + 2 * fz);
  out.SetAllVoxels(L(0));
  for (size_t k = 0; k < box.size.z; ++k)
    for (size_t j = 0; j < box.size.y; ++j) {
      const L* src = in.GetVoxelAddr(box.offset.x, box.offset.y + j, box.offset.z + k);
      L* dst = out.GetVoxelAddr(1, j + 1, k + fz);
      for (size_t i = 0; i < box.size.x; ++i) dst[i] = src[i] == label ? label : L(0);
    }
}

template <class L>
std::vector<Vector3d<float>>* ExtractBorderPoints(const Image3d<L>& image,
                                                  const Vector3d<size_t>& shift) {
  Image3d<L> eroded;
  Erosion(image, eroded, nb3D_o6);
  auto points = std::make_unique<std::vector<Vector3d<float>>>();
  const Resolution& res = image.GetResolution();
  const L* v = image.GetFirstVoxelAddr();
  const L* e = eroded.GetFirstVoxelAddr();
  for (size_t z = 0; z < image.GetSizeZ(); ++z)
    for (size_t y = 0; y < image.GetSizeY(); ++y)
      for (size_t x = 0; x < image.GetSizeX(); ++x, ++v, ++e)
        if (*v > *e)
          points->push_back(
              PixelsToMicrons(Vector3d<size_t>(x + shift.x, y + shift.y, z + shift.z), res));
  return points.release();
}

// ---- the matrix -------------------------------------------------------------------------------

template <class V>
components_distance_matrix* CreateDistMatrix(const LabeledImage3d<size_t, V>& A,
                                             const LabeledImage3d<size_t, V>& B, double maxDist) {
  const Vector3d<float> rA = A.GetResolution().GetRes(), rB = B.GetResolution().GetRes();
  CheckResolution(rA);
  CheckResolution(rB);
  CheckRecords(A);
  CheckRecords(B);
  if (A.max_label == std::numeric_limits<size_t>::max() ||
      B.max_label == std::numeric_limits<size_t>::max())
    throw InternalException("comp._dist_matrix: Not enough memory to store the matrix.");
  auto matrix = std::make_unique<components_distance_matrix>(A.max_label + 1, B.max_label + 1);
  const double maxDist2 = maxDist * maxDist;

  // The border points of both images are kept by label; the same image keeps one set.
  BorderCache cacheA = MakeCache(A.max_label);
  BorderCache ownB = &B == &A ? BorderCache() : MakeCache(B.max_label);
  BorderCache& cacheB = &B == &A ? cacheA : ownB;

  const Vector3d<float> step(1.0f / std::max(rA.x, rB.x), 1.0f / std::max(rA.y, rB.y),
                             1.0f / std::max(rA.z, rB.z));
  const double h = 0.5 / static_cast<double>(std::max({rA.x, rA.y, rA.z, rB.x, rB.y, rB.z}));
  Image3d<size_t> framed;

  const std::vector<Placed> placedA = Place(A), placedB = Place(B);
  const BoxGrid grid(placedA, placedB, maxDist);
  // A row of pairs all beyond the limit: 32767 for A's records, 0 for labels without one.
  std::vector<double> beyond(A.max_label + 1, 0.0);
  for (const Placed& pa : placedA) beyond[pa.label] = 32767.0;
  // Every pair is beyond the limit but those near on the grid, which are measured below.
  if (grid.Prunes())
    for (const Placed& pb : placedB)
      std::copy(beyond.begin(), beyond.end(), matrix->values.begin() + pb.label * matrix->x_dim);
  // Within one image each pair's distance is the same both ways (every step of it is symmetric
  // to the bit), so it is measured once.
  const bool same = &A == &B;
  for (const Placed& pb : placedB) {
    const size_t lb = pb.label;
    const VOI<T_pair<size_t, size_t>>& boxB = pb.box;
    const Vector3d<float>&oB = pb.lo, &sB = pb.size, &eB = pb.last;
    grid.ForEachNear(pb, [&](size_t k) {
      const Placed& pa = placedA[k];
      const size_t la = pa.label;
      if (same && la < lb) return;
      const VOI<T_pair<size_t, size_t>>& boxA = pa.box;
      const Vector3d<float>&oA = pa.lo, &sA = pa.size;
      const Vector3d<float> d = oB - oA;
      auto gap = [](float dd, float sa, float sb) {
        const double g = std::max(static_cast<double>(-dd - sb), static_cast<double>(dd - sa));
        return g < 0.0 ? 0.0 : g;
      };
      const double gx = gap(d.x, sA.x, sB.x), gy = gap(d.y, sA.y, sB.y), gz = gap(d.z, sA.z, sB.z);
      double v;
      if (gx * gx + gy * gy + gz * gz > maxDist2) {
        v = 32767.0;
      } else {
        v = maxDist;
        // Overlap scan over the intersection of both boxes at the finer step. Positions are
        // start + k * step rather than a running sum, so rounding does not drift over long boxes.
        const Vector3d<float> start = max(oA, oB), end = min(pa.last, eB);
        bool shared = false;
        for (size_t kz = 0; !shared; ++kz) {
          const float pz = start.z + static_cast<float>(kz) * step.z;
          if (!(pz <= end.z)) break;
          for (size_t ky = 0; !shared; ++ky) {
            const float py = start.y + static_cast<float>(ky) * step.y;
            if (!(py <= end.y)) break;
            for (size_t kx = 0; !shared; ++kx) {
              const float px = start.x + static_cast<float>(kx) * step.x;
              if (!(px <= end.x)) break;
              const Vector3d<float> q(px, py, pz);
              shared = LabelAt(A, q, la) && LabelAt(B, q, lb);
            }
          }
        }
        if (shared) {
          v = 0.0;
        } else if (maxDist > 0.0) {
          Border& borderA = BorderOf(cacheA, framed, A, boxA, la);
          Border& borderB = BorderOf(cacheB, framed, B, boxB, lb);
          LowerByBorders(borderA, borderB, h, v);
          if (v <= h) v = 0.0;
        }
      }
      // Rows filled beforehand hold the value of pairs beyond the limit already.
      if (v == 32767.0 && grid.Prunes()) return;
      matrix->set_value(static_cast<int>(la), static_cast<int>(lb), v);
      if (same) matrix->set_value(static_cast<int>(lb), static_cast<int>(la), v);
    });
  }
  return matrix.release();
}

#define ORMO_INSTANTIATE_COMPONENT_DISTANCE_(V)                                                    \
  template components_distance_matrix* CreateDistMatrix(const LabeledImage3d<size_t, V>&,          \
                                                        const LabeledImage3d<size_t, V>&, double); \
  template void bbox_init_and_copy(Image3d<size_t>&, const LabeledImage3d<size_t, V>&,             \
                                   const VOI<T_pair<size_t, size_t>>&, size_t);
ORMO_COMPONENT_DISTANCE_TYPES(ORMO_INSTANTIATE_COMPONENT_DISTANCE_)
#undef ORMO_INSTANTIATE_COMPONENT_DISTANCE_
template std::vector<Vector3d<float>>* ExtractBorderPoints(const Image3d<size_t>&,
                                                           const Vector3d<size_t>&);

}  // namespace ormo
