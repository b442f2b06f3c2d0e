#include "geometry/projection.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace ormo {

namespace {

enum Axis { AXIS_X = 0, AXIS_Y = 1, AXIS_Z = 2 };

const char* const kNames[3] = {"Get_AF_YZ", "Get_AF_XZ", "Get_AF_XY"};
const char* const kAxisNames[3] = {"x", "y", "z"};

// Sizes out as the projection of in along axis and gives it its offset and resolution.
template <class T, class U>
void PrepareProjection(const Image3d<T>& in, Image3d<U>& out, Axis axis, const char* name) {
  Vector3d<size_t> size = in.GetSize();
  if (size[axis] == 0)
    throw InternalException(std::string(name) + ": The image has no voxels along " +
                            kAxisNames[axis] + ".");
  size[axis] = 1;
  Vector3d<float> offset = in.GetOffset();
  offset[axis] = 0;
  out.MakeRoom(size);
  out.SetOffset(offset);
  out.SetResolution(in.GetResolution());
}

// Lines along z (XY) or y (XZ) are walked a coordinate at a time for a run of `len` neighbouring
// lines: run r writes the outputs from r * len, and its lines' voxels at coordinate k are the
// `len` input voxels from r * in_stride + k * len. One line per output voxel would stride a slice
// or a row at every voxel. Each line still takes its voxels in increasing coordinate.
struct Runs {
  size_t count, len, in_stride, steps;
};

template <class T>
Runs RunsAcross(const Image3d<T>& in, Axis axis) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  if (axis == AXIS_Z) return {1, X * Y, 0, Z};
  return {Z, X, X * Y, Y};
}

template <class T>
inline void Combine(T& running, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    running = running || v;
  } else if constexpr (std::is_same_v<T, RGB_generic<unsigned char>> ||
                       std::is_same_v<T, RGB_generic<unsigned short>>) {
    running.r = running.r < v.r ? v.r : running.r;
    running.g = running.g < v.g ? v.g : running.g;
    running.b = running.b < v.b ? v.b : running.b;
  } else {
    running = running < v ? v : running;
  }
}

template <class T>
void MaxProjection(const Image3d<T>& in, Image3d<T>& out, Axis axis) {
  if (&in == &out) {
    const Image3d<T> copy(in);
    MaxProjection(copy, out, axis);
    return;
  }
  PrepareProjection(in, out, axis, kNames[axis]);
  const T* v = in.GetFirstVoxelAddr();
  T* o = out.GetFirstVoxelAddr();
  if (axis == AXIS_X) {
    const size_t X = in.GetSizeX();
    for (size_t i = 0; i < out.GetImageSize(); ++i) {
      const T* line = v + i * X;
      T running = line[0];
      for (size_t k = 1; k < X; ++k) Combine(running, line[k]);
      o[i] = running;
    }
    return;
  }
  const Runs r = RunsAcross(in, axis);
  for (size_t run = 0; run < r.count; ++run) {
    const T* first = v + run * r.in_stride;
    T* dst = o + run * r.len;
    std::copy(first, first + r.len, dst);
    for (size_t k = 1; k < r.steps; ++k) {
      const T* src = first + k * r.len;
      for (size_t j = 0; j < r.len; ++j) Combine(dst[j], src[j]);
    }
  }
}

// The first selected label along z of every line. The lines are walked a slice at a time, as
// a line of its own would step a whole slice at every voxel (and power-of-two slices meet in the
// same cache sets). A line ended by a selected label is closed and not read further, so the
// voxels read are those of the line-by-line walk, and a label above max_label is met (refuse)
// in the same cases.
template <class L, class V, class Refuse>
void FirstSelectedAlongZ(const LabeledImage3d<L, V>& labels, Image3d<L>& out,
                         const bool* const mask, Refuse refuse) {
  const L top = labels.max_label;
  const size_t len = labels.GetSliceSize(), Z = labels.GetSizeZ();
  L* dst = out.GetFirstVoxelAddr();
  std::fill(dst, dst + len, L(0));
  std::vector<unsigned char> open(len, 1);
  size_t remaining = len;
  for (size_t k = 0; k < Z && remaining != 0; ++k) {
    const L* src = labels.GetFirstVoxelAddr() + k * len;
    for (size_t j = 0; j < len; ++j) {
      if (!open[j]) continue;
      const L l = src[j];
      if (l > top) refuse();
      if (mask[static_cast<size_t>(l)]) {
        dst[j] = l;
        open[j] = 0;
        --remaining;
      }
    }
  }
}

template <class L, class V>
void LabeledProjection(const LabeledImage3d<L, V>& labels, Image3d<L>& out, const bool* const mask,
                       bool outline, Axis axis) {
  static const char* const names[3] = {"Get_Labeled_AF_YZ", "Get_Labeled_AF_XZ",
                                        "Get_Labeled_AF_XY"};
  PrepareProjection(labels, out, axis, names[axis]);
  // mask holds max_label + 1 entries; a label past them is refused before it is looked up.
  const L top = labels.max_label;
  auto refuse = [&] {
    throw InternalException(std::string(names[axis]) + ": A label exceeds max_label.");
  };
  const L* v = labels.GetFirstVoxelAddr();
  L* o = out.GetFirstVoxelAddr();
  if (!outline) {
    if (axis == AXIS_Z) {
      FirstSelectedAlongZ(labels, out, mask, refuse);
      return;
    }
    const size_t X = labels.GetSizeX(), Y = labels.GetSizeY();
    const size_t stride = axis == AXIS_Y ? X : 1;
    const size_t n = labels.GetSize()[axis];
    for (size_t i = 0; i < out.GetImageSize(); ++i) {
      const size_t first = axis == AXIS_Y ? (i % X) + X * Y * (i / X) : X * i;
      L result = 0;
      for (size_t k = 0; k < n; ++k) {
        const L l = v[first + k * stride];
        if (l > top) refuse();
        if (mask[static_cast<size_t>(l)]) {
          result = l;
          break;
        }
      }
      o[i] = result;
    }
    return;
  }

  out.Clear();
  const L marker = static_cast<L>(std::numeric_limits<L>::max() / 2 + 1);
  // Plane axes (columns, rows) and depth of the box for each collapsed axis.
  const int col_axis = axis == AXIS_X ? 1 : 0;
  const int row_axis = axis == AXIS_Z ? 1 : 2;
  const int depth_axis = axis;
  Image3d<L> silhouette;
  if (!labels.components.empty() && labels.components.rbegin()->first > top) refuse();
  for (const auto& [l, info] : labels.components) {
    if (l == 0 || !mask[static_cast<size_t>(l)]) continue;
    const VOI<T_pair<size_t, size_t>> box = BoxInImage(info.voi, labels.GetSize());
    const L value = static_cast<L>(l | marker);
    const size_t w = box.size[col_axis], h = box.size[row_axis], d = box.size[depth_axis];
    Vector3d<size_t> plane(1, 1, 1);
    plane[col_axis] = w;
    plane[row_axis] = h;
    silhouette.MakeRoom(plane);
    auto S = [&](size_t c, size_t r) -> L& {
      Vector3d<size_t> p(0, 0, 0);
      p[col_axis] = c;
      p[row_axis] = r;
      return *silhouette.GetVoxelAddr(p.x, p.y, p.z);
    };
    auto draw = [&](size_t c, size_t r) {
      Vector3d<size_t> p(0, 0, 0);
      p[col_axis] = box.offset[col_axis] + c;
      p[row_axis] = box.offset[row_axis] + r;
      out.SetVoxel(p, value);
    };
    for (size_t r = 0; r < h; ++r)
      for (size_t c = 0; c < w; ++c) {
        L s = 0;
        Vector3d<size_t> p = box.offset;
        p[col_axis] += c;
        p[row_axis] += r;
        for (size_t k = 0; k < d; ++k, ++p[depth_axis])
          if (labels.GetVoxel(p) == l) {
            s = l;
            break;
          }
        S(c, r) = s;
        const bool in_sil = s == l;
        if (c == 0 || r == 0) {
          if (in_sil) draw(c, r);
          continue;
        }
        if (S(c - 1, r) != s) {
          if (in_sil) draw(c, r);
          else draw(c - 1, r);
        }
        if (S(c, r - 1) != s) {
          if (in_sil) draw(c, r);
          else draw(c, r - 1);
        }
        if ((c == w - 1 || r == h - 1) && in_sil) draw(c, r);
      }
  }
}

}  // namespace

template <class T>
void Get_AF_XY(const Image3d<T>& in, Image3d<T>& out) { MaxProjection(in, out, AXIS_Z); }
template <class T>
void Get_AF_XZ(const Image3d<T>& in, Image3d<T>& out) { MaxProjection(in, out, AXIS_Y); }
template <class T>
void Get_AF_YZ(const Image3d<T>& in, Image3d<T>& out) { MaxProjection(in, out, AXIS_X); }

template <class L, class V>
void Get_Labeled_AF_XY(const LabeledImage3d<L, V>& labels, Image3d<L>& out, const bool* const mask,
                       bool outline) {
  LabeledProjection(labels, out, mask, outline, AXIS_Z);
}
template <class L, class V>
void Get_Labeled_AF_XZ(const LabeledImage3d<L, V>& labels, Image3d<L>& out, const bool* const mask,
                       bool outline) {
  LabeledProjection(labels, out, mask, outline, AXIS_Y);
}
template <class L, class V>
void Get_Labeled_AF_YZ(const LabeledImage3d<L, V>& labels, Image3d<L>& out, const bool* const mask,
                       bool outline) {
  LabeledProjection(labels, out, mask, outline, AXIS_X);
}

#define ORMO_PROJECTION_TYPES(M) ORMO_GREY_TYPES(M) M(int) M(bool) ORMO_COLOUR_TYPES(M)
#define ORMO_INST_PROJECTION_(T)                                   \
  template void Get_AF_XY(const Image3d<T>&, Image3d<T>&);         \
  template void Get_AF_XZ(const Image3d<T>&, Image3d<T>&);         \
  template void Get_AF_YZ(const Image3d<T>&, Image3d<T>&);
#define ORMO_LABELED_PROJECTION_PAIRS(M)                                                    \
  M(unsigned char, unsigned char) M(unsigned char, bool) M(unsigned short, bool)            \
  M(size_t, unsigned char) M(size_t, unsigned short) M(size_t, bool)
#define ORMO_INST_LABELED_PROJECTION_(L, V)                                                    \
  template void Get_Labeled_AF_XY(const LabeledImage3d<L, V>&, Image3d<L>&, const bool* const, \
                                  bool);                                                       \
  template void Get_Labeled_AF_XZ(const LabeledImage3d<L, V>&, Image3d<L>&, const bool* const, \
                                  bool);                                                       \
  template void Get_Labeled_AF_YZ(const LabeledImage3d<L, V>&, Image3d<L>&, const bool* const, \
                                  bool);
ORMO_PROJECTION_TYPES(ORMO_INST_PROJECTION_)
ORMO_LABELED_PROJECTION_PAIRS(ORMO_INST_LABELED_PROJECTION_)

}  // namespace ormo
