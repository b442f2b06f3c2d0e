#include "measure/component_distance.h"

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

  using Points = std::vector<Vector3d<float>>;
  std::vector<std::unique_ptr<Points>> cache;
  try {
    cache.resize(A.max_label + 1);
  } catch (const std::exception&) {
    throw InternalException("CreateDistMatrix: Not enough memory for border points cache.");
  }

  const Vector3d<float> step(1.0f / std::max(rA.x, rB.x), 1.0f / std::max(rA.y, rB.y),
                             1.0f / std::max(rA.z, rB.z));
  const double h = 0.5 / static_cast<double>(std::max({rA.x, rA.y, rA.z, rB.x, rB.y, rB.z}));
  Image3d<size_t> framed;

  for (const auto& [lb, ib] : B.components) {
    const VOI<T_pair<size_t, size_t>> boxB = BoxInImage(ib.voi, B.GetSize());
    const Vector3d<float> oB = PixelsToMicrons(boxB.offset, B.GetResolution());
    const Vector3d<float> sB = PixelsToMicrons(boxB.size, B.GetResolution());
    const Vector3d<float> eB =
        PixelsToMicrons(boxB.offset + boxB.size - Vector3d<size_t>(1, 1, 1), B.GetResolution());
    for (const auto& [la, ia] : A.components) {
      const VOI<T_pair<size_t, size_t>> boxA = BoxInImage(ia.voi, A.GetSize());
      const Vector3d<float> oA = PixelsToMicrons(boxA.offset, A.GetResolution());
      const Vector3d<float> sA = PixelsToMicrons(boxA.size, A.GetResolution());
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
        const Vector3d<float> eA = PixelsToMicrons(
            boxA.offset + boxA.size - Vector3d<size_t>(1, 1, 1), A.GetResolution());
        const Vector3d<float> start = max(oA, oB), end = min(eA, eB);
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
          if (!cache[la]) cache[la] = ComponentBorder(framed, A, boxA, la);
          const std::unique_ptr<Points> pointsB = ComponentBorder(framed, B, boxB, lb);
          framed.DisposeData();
          for (const Vector3d<float>& pA : *cache[la]) {
            if (!(v > h)) break;
            for (const Vector3d<float>& pB : *pointsB) {
              if (!(v > h)) break;
              const double t = NormF(pB - pA);
              if (t < v) v = t;
            }
          }
          if (v <= h) v = 0.0;
        }
      }
      matrix->set_value(static_cast<int>(la), static_cast<int>(lb), v);
    }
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
