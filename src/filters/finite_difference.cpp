/*
 * Computes derivatives of voxel images from differences between neighbours. AxisLayout views an
 * image as lines along one axis, so one loop serves x, y and z; the gradients, their magnitudes
 * and the Laplacian build on that. Where input and output may be the same image, these functions
 * copy the input first, because neighbours must still hold their old values when read. Sobel
 * filters slice by slice with masks clipped at the edges, while HessianSteer smooths, makes a
 * mirrored copy and writes one eigenvalue per voxel.
 */
#include "filters/finite_difference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "filters/gauss_iir.h"
#include "geometry/mirror.h"
#include "base/neighbourhood.h"
#include "toolbox.h"
#include "base/window.h"

namespace ormo {

namespace {

// An image as lines along one axis: voxel k of line (o, c) lies at (o * n + k) * inner + c, for
// o < outer, c < inner and k < n.
struct AxisLayout {
  // For 4 x 3 x 2 voxels along y, outer = 2, n = 3 and inner = 4. Voxel k = 2 of line (1, 3) then
  // lies at (1 * 3 + 2) * 4 + 3 = 23, the last of the 24.
  size_t outer, n, inner;
  // inner is also the memory distance between neighbours along the axis, which the difference
  // loops use as their stride.
  AxisLayout(const Vector3d<size_t>& size, int axis) {
    const size_t X = size.x, Y = size.y, Z = size.z;
    if (axis == 0) {
      outer = Y * Z, n = X, inner = 1;
    } else if (axis == 1) {
      outer = Z, n = Y, inner = X;
    } else {
      outer = 1, n = Z, inner = X * Y;
    }
  }
};

// out takes in's size, resolution and offset; its description stays.
template <class T>
void SizeLike(const Image3d<T>& in, Image3d<float>& out) {
  out.MakeRoom(in.GetSize());
  out.SetResolution(in.GetResolution());
  out.SetOffset(in.GetOffset());
}

template <class T>
bool SameImage(const Image3d<T>& in, const Image3d<float>& out) {
  // The two image types differ unless T is float, so the addresses are compared as untyped
  // pointers.
  return static_cast<const void*>(&in) == static_cast<const void*>(&out);
}

template <class T>
void Difference(const Image3d<T>& in, Image3d<float>& out, int axis) {
  // In place, the value before a voxel would already be replaced by a difference. The copy is
  // another object, so the recursion stops after one step.
  if (SameImage(in, out)) {
    const Image3d<T> copy(in);
    Difference(copy, out, axis);
    return;
  }
  SizeLike(in, out);
  const AxisLayout L(in.GetSize(), axis);
  float* o = out.GetFirstVoxelAddr();
  // No voxel has two neighbours here. The early return also protects the loop below, which zeroes
  // a first and a last run per block and would write past the end for n = 1.
  if (L.n < 3) {
    std::fill(o, o + in.GetImageSize(), 0.0f);
    return;
  }
  const T* p = in.GetFirstVoxelAddr();
  const size_t s = L.inner;
  for (size_t line = 0; line < L.outer; ++line) {
    std::fill(o, o + s, 0.0f);
    o += s;
    p += s;
    // The neighbours through their own pointers: p[c - s] would index with a wrapped size_t.
    for (size_t k = 1; k + 1 < L.n; ++k, o += s, p += s) {
      const T* before = p - s;
      const T* after = p + s;
      for (size_t c = 0; c < s; ++c) o[c] = float(after[c]) - float(before[c]);
    }
    std::fill(o, o + s, 0.0f);
    o += s;
    p += s;
  }
}

// The second difference along one axis, assigned (first axis) or added, on interior voxels.
void SecondDifference(const Image3d<float>& in, Image3d<float>& out, int axis, bool assign) {
  // in and out must be different images of equal size, because before[c] is read after out was
  // written one step earlier. The ends of a line are not written, so the caller clears out first.
  const AxisLayout L(in.GetSize(), axis);
  if (L.n < 3) return;
  const size_t s = L.inner;
  for (size_t line = 0; line < L.outer; ++line) {
    const size_t first = line * L.n * s;
    for (size_t k = 1; k + 1 < L.n; ++k) {
      const float* p = in.GetFirstVoxelAddr() + first + k * s;
      const float* before = p - s;
      const float* after = p + s;
      float* o = out.GetFirstVoxelAddr() + first + k * s;
      if (assign) {
        for (size_t c = 0; c < s; ++c) o[c] = before[c] + after[c] - 2 * p[c];
      } else {
        for (size_t c = 0; c < s; ++c) o[c] += before[c] + after[c] - 2 * p[c];
      }
    }
  }
}

// ---- Sobel ----------------------------------------------------------------------------------

const int f_vert[9] = {1, 0, -1, 2, 0, -2, 1, 0, -1};
// Rows stand for y and columns for x, so this mask subtracts the row at y + 1 from the row at y -
// 1, while f_vert subtracts the column at x + 1 from that at x - 1.
const int f_horiz[9] = {1, 2, 1, 0, 0, 0, -1, -2, -1};

// MaskResponse pairs weights[k] with win[k], so both must be built from the same nb. The offset x
// = 1, y = -1 picks mask entry 0 * 3 + 2 = 2.
void SelectMaskWeights(const int* mask, const Neighbourhood& nb, std::vector<int>& weights) {
  weights.resize(nb.size());
  for (size_t k = 0; k < nb.size(); ++k)
    weights[k] = mask[(nb.offset[k].y + 1) * 3 + (nb.offset[k].x + 1)];
}

// |sum / n| of the weighted window, the sum first divided by the weight sum where that is not
// 0; an empty window (a slice of one voxel) gives 0.
template <class T>
int MaskResponse(const std::vector<const T*>& win, const std::vector<int>& weights) {
  if (win.empty()) return 0;
  int sum = 0, wsum = 0;
  for (size_t k = 0; k < win.size(); ++k) {
    sum += int(*win[k]) * weights[k];
    wsum += weights[k];
  }
  // The weights of a full mask cancel, so this applies to clipped ones. At the left edge the
  // vertical mask keeps -1, -2, -1: a constant grey of 100 sums to -400, becomes 100, and over 5
  // neighbours gives 20, so even a flat slice responds there.
  if (wsum != 0) sum /= wsum;
  // Integer division truncates: the largest full-window sum for 8-bit voxels, 4 * 255 = 1020, over
  // 8 neighbours gives 127.
  return std::abs(sum / int(win.size()));
}

}  // namespace

// ---- arithmetic -----------------------------------------------------------------------------

template <class T>
void AddImage(Image3d<T>& img, const Image3d<T>& other) {
  const size_t n = img.GetImageSize();
  // The loop below runs linearly over both arrays, so equal counts are what it needs; a 2 x 6
  // slice can be added to a 3 x 4 one.
  if (other.GetImageSize() != n) throw InternalException("AddImage: incompatible sizes.");
  T* a = img.GetFirstVoxelAddr();
  const T* b = other.GetFirstVoxelAddr();
  for (size_t i = 0; i < n; ++i) a[i] += b[i];
}

template <class T>
void MultiplyImage(Image3d<T>& img, T factor) {
  for (T& v : img) v *= factor;
}

template <class T>
void SquareImage(Image3d<T>& img) {
  for (T& v : img) v *= v;
}

// ---- differences ----------------------------------------------------------------------------

template <class T>
void GradientX(const Image3d<T>& in, Image3d<float>& out) {
  Difference(in, out, 0);
}

template <class T>
void GradientY(const Image3d<T>& in, Image3d<float>& out) {
  Difference(in, out, 1);
}

template <class T>
void GradientZ(const Image3d<T>& in, Image3d<float>& out) {
  Difference(in, out, 2);
}

template <class T>
void Gradient(const Image3d<T>& in, Image3d<float>& gx, Image3d<float>& gy, Image3d<float>& gz) {
  GradientX(in, gx);
  GradientY(in, gy);
  GradientZ(in, gz);
}

// Adds up the squared axis differences through one reused image. Differences of 3, 4 and 0 give
// 25, from which GradientMagnitude takes 5.
template <class T>
void GradientMagnitude2(const Image3d<T>& in, Image3d<float>& out) {
  if (SameImage(in, out)) {
    const Image3d<T> copy(in);
    GradientMagnitude2(copy, out);
    return;
  }
  SizeLike(in, out);
  // AddImage accumulates, so the total must start at 0. This would wipe the input if it were the
  // same image, hence the copy above.
  out.Clear();
  Image3d<float> tmp;
  void (*const difference[3])(const Image3d<T>&, Image3d<float>&) = {GradientX<T>, GradientY<T>,
                                                                     GradientZ<T>};
  for (auto* d : difference) {
    d(in, tmp);
    SquareImage(tmp);
    AddImage(out, tmp);
  }
}

// The same-image case is left to GradientMagnitude2; the roots are then taken in place.
template <class T>
void GradientMagnitude(const Image3d<T>& in, Image3d<float>& out) {
  GradientMagnitude2(in, out);
  for (float& v : out) v = std::sqrt(v);
}

template <class T>
void Laplace(const Image3d<T>& in, Image3d<T>& out) {
  if (&in == &out) {
    const Image3d<T> copy(in);
    Laplace(copy, out);
    return;
  }
  SizeLike(in, out);
  // A pass skips line ends and axes shorter than 3 voxels, so those voxels need a defined start.
  // It also lets y and z add correctly when x is too short for the assigning pass.
  out.Clear();
  SecondDifference(in, out, 0, true);
  SecondDifference(in, out, 1, false);
  SecondDifference(in, out, 2, false);
}

// ---- Sobel ----------------------------------------------------------------------------------

template <class T>
void Sobel(Image3d<T>& img, bool vertical, bool horizontal) {
  const size_t X = img.GetSizeX(), Y = img.GetSizeY(), Z = img.GetSizeZ();
  if (X == 0 || Y == 0) return;
  Neighbourhood nb;
  std::vector<const T*> winI;
  std::vector<int> winFv, winFh;
  for (size_t z = 0; z < Z; ++z) {
    // Every response reads the slice as it was, not the results written so far.
    const VOI<T_pair<int, size_t>> slice(0, 0, static_cast<int>(z), X, Y, 1);
    const Image3d<T> orig(img, &slice);
    // orig holds a single slice and is read at z = 0, while out points to slice z of img; i counts
    // voxels in the same order in both.
    T* out = img.GetVoxelAddr(0, 0, z);
    // The inner loop advances i, so run must be at least 1. The weights are chosen once per run
    // and serve its voxels, while AdvanceWindow moves the window along.
    for (size_t i = 0; i < X * Y;) {
      const size_t run = GetNbh(orig, i % X, i / X, 0, nb2D_8, nb);
      MakeWindow(orig, i % X, i / X, 0, nb, winI);
      SelectMaskWeights(f_vert, nb, winFv);
      SelectMaskWeights(f_horiz, nb, winFh);
      for (size_t k = 0; k < run; ++k, ++i) {
        const T gv = T(vertical ? MaskResponse(winI, winFv) : 0);
        const T gh = T(horizontal ? MaskResponse(winI, winFh) : 0);
        // Responses of 30 and 41 give sqrt(2581), about 50.8, stored as 51. With one mask or none,
        // an unselected response is 0 and the plain sum suffices.
        if (vertical && horizontal)
          out[i] = T(std::ceil(std::sqrt(double(gv) * gv + double(gh) * gh)));
        else
          out[i] = T(gv + gh);
        AdvanceWindow(winI);
      }
    }
  }
}

// ---- Hessian --------------------------------------------------------------------------------

template <class T>
void HessianSteer(Image3d<T>& img, T sigmax, T sigmay, T sigmaz) {
  const size_t X = img.GetSizeX(), Y = img.GetSizeY(), Z = img.GetSizeZ();
  if (X < 2 || Y < 2)
    throw InternalException("HessianSteer: The image must be at least 2 voxels wide and high.");
  GaussIIR(img, sigmax, sigmay, sigmaz);
  if (Z == 0) return;
  // The derivatives are read from this copy of the smoothed image, so results can overwrite img
  // without disturbing the neighbours of later voxels.
  Image3d<T> tmp;
  Mirror(img, tmp);

  const bool is3d = Z >= 2;
  const Vector3d<float> r = img.GetResolution().GetRes();
  // Dividing by the largest value makes the weights relative: resolutions 1, 1, 2 give ex = ey =
  // 0.5 and ez = 1, so wxx = 0.25, wzz = 1 and wxz = 0.125. For a single slice z stays out of the
  // maximum, and its weights go unused.
  const float m = is3d ? std::max(std::max(r.x, r.y), r.z) : std::max(r.x, r.y);
  const float ex = r.x / m, ey = r.y / m, ez = r.z / m;
  const T wxx = T(ex) * T(ex), wyy = T(ey) * T(ey), wzz = T(ez) * T(ez);
  // A mixed difference spans two voxels along both axes, which gives the factor 1/2 * 1/2 = 0.25.
  const T wxy = T(0.25) * T(ex) * T(ey), wxz = T(0.25) * T(ex) * T(ez),
          wyz = T(0.25) * T(ey) * T(ez);

  // Steps within tmp, whose rows and columns have one extra voxel at both ends: X = 4 and Y = 3
  // give dy = 6 and dz = 30. They are signed so that they can be negated.
  const ptrdiff_t dx = 1, dy = ptrdiff_t(X + 2), dz = ptrdiff_t((X + 2) * (Y + 2));
  T* out = img.GetFirstVoxelAddr();
  for (size_t z = 0; z < Z; ++z) {
    for (size_t y = 0; y < Y; ++y) {
      // Starts past the padding voxel of the row, and past the padding slice when there are
      // several slices. It is set anew per row because padding separates the rows of tmp, whereas
      // out runs through img without gaps.
      const T* f = tmp.GetVoxelAddr(1, y + 1, is3d ? z + 1 : z);
      for (size_t x = 0; x < X; ++x, ++f, ++out) {
        const T c2 = 2 * f[0];
        const T hxx = wxx * (f[dx] - c2 + f[-dx]);
        const T hyy = wyy * (f[dy] - c2 + f[-dy]);
        // For f = x * y around 0 the four corners contribute 1 + 1 + 1 + 1 = 4, which 0.25 turns
        // into the mixed derivative 1 at equal resolutions.
        const T hxy = wxy * (f[dx + dy] + f[-dx - dy] - f[dx - dy] - f[-dx + dy]);
        // A single slice has no neighbours at dz, so the z terms below must not be read for it.
        if (!is3d) {
          *out = DominantEigenValue(hxx, hxy, hyy);
          continue;
        }
        const T hzz = wzz * (f[dz] - c2 + f[-dz]);
        const T hxz = wxz * (f[dx + dz] + f[-dx - dz] - f[dx - dz] - f[-dx + dz]);
        const T hyz = wyz * (f[dy + dz] + f[-dy - dz] - f[dy - dz] - f[-dy + dz]);
        *out = DominantEigenValue(hxx, hxy, hxz, hyy, hyz, hzz);
      }
    }
  }
}

// Laplace belongs to this float-only group because SizeLike and SecondDifference write float
// images, and SecondDifference reads them too.
#define ORMO_INST_ARITHMETIC_(T)                          \
  template void AddImage(Image3d<T>&, const Image3d<T>&); \
  template void MultiplyImage(Image3d<T>&, T);            \
  template void SquareImage(Image3d<T>&);                 \
  template void Laplace(const Image3d<T>&, Image3d<T>&);
#define ORMO_INST_DIFFERENCES_(T)                                                               \
  template void GradientX(const Image3d<T>&, Image3d<float>&);                                  \
  template void GradientY(const Image3d<T>&, Image3d<float>&);                                  \
  template void GradientZ(const Image3d<T>&, Image3d<float>&);                                  \
  template void Gradient(const Image3d<T>&, Image3d<float>&, Image3d<float>&, Image3d<float>&); \
  template void GradientMagnitude2(const Image3d<T>&, Image3d<float>&);                         \
  template void GradientMagnitude(const Image3d<T>&, Image3d<float>&);
#define ORMO_INST_HESSIAN_(T) template void HessianSteer(Image3d<T>&, T, T, T);

ORMO_INST_ARITHMETIC_(float)
ORMO_GREY_TYPES(ORMO_INST_DIFFERENCES_)
template void Sobel(Image3d<unsigned char>&, bool, bool);
ORMO_FLOAT_TYPES(ORMO_INST_HESSIAN_)

}  // namespace ormo
