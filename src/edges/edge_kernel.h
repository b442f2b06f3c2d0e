#pragma once
// The machinery shared by the mask edge operators in 2D and 3D: the integer response and its
// storage, the grey / colour frame every operator runs in, and the evaluation of linear masks
// row by row in single precision. Internal to the algorithm library.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "conversions.h"
#include "image3d.h"

namespace ormo::edge {

// ---- the response ---------------------------------------------------------------------------

// Largest response a voxel type stores: 255, 65535, 1 (true); float is bounded only below.
template <class C>
constexpr long long ResponseCeiling() {
  if constexpr (std::is_same_v<C, bool>) return 1;
  else if constexpr (std::is_floating_point_v<C>) return std::numeric_limits<int>::max();
  else return std::numeric_limits<C>::max();
}

// A value turned into an integer response: truncated toward zero; NaN and values outside the
// 32-bit range give 0.
inline int TruncatedResponse(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
  return static_cast<int>(v);
}

// The voxel that stores response r: r bounded to 0 .. ResponseCeiling<C>(), then converted.
template <class C>
C ResponseVoxel(long long r) {
  const long long top = ResponseCeiling<C>();
  return VoxelConversion<int, C>::Convert(static_cast<int>(r < 0 ? 0 : r > top ? top : r));
}

// sqrt(d[0]^2 + ... + d[n-1]^2) + 0.5 in double, rounded to float, as a response: the magnitude
// of the Roberts differences. Acc is float for float voxels and a 64-bit integer otherwise, so
// 16-bit differences square without wrapping.
template <class Acc>
int RootSumOfSquares(const Acc* d, int n) {
  Acc s = 0;
  for (int i = 0; i < n; ++i) s += d[i] * d[i];
  return TruncatedResponse(static_cast<float>(std::sqrt(static_cast<double>(s)) + 0.5));
}

// Differences of C voxels are formed in this type.
template <class C>
using DifferenceType = std::conditional_t<std::is_floating_point_v<C>, float, long long>;

// ---- the frame of every operator ------------------------------------------------------------

template <class T>
struct ColourComponent {
  using type = void;
};
template <class C>
struct ColourComponent<RGB_generic<C>> {
  using type = C;
};

// Runs compute(source, target), a grey computation that writes the voxels it computes into a
// target of the source's size and nothing else, as an operator from in to out. out takes in's
// size, resolution, offset and description. Colour images run the computation on their red,
// green and blue channels in turn, each into a fresh black channel, and merge the results, so
// voxels left unwritten are (0, 0, 0). An out that is in is computed from a copy of in.
template <class T, class Compute>
void RunEdgeOperator(const Image3d<T>& in, Image3d<T>& out, Compute&& compute) {
  using C = typename ColourComponent<T>::type;
  if constexpr (std::is_void_v<C>) {
    if (&in == &out) {
      const Image3d<T> source(in);
      compute(source, out);
      return;
    }
    out.CopyImageProperties(in);
    compute(in, out);
  } else {
    out.CopyImageProperties(in);
    Image3d<C> channelIn[3];
    RGBtoGray(in, channelIn[0], channelIn[1], channelIn[2]);
    Image3d<C> channelOut[3];
    for (int c = 0; c < 3; ++c) {
      channelOut[c].CopyImageProperties(channelIn[c]);
      compute(channelIn[c], channelOut[c]);
    }
    GrayToRGB(channelOut[0], channelOut[1], channelOut[2], out);
  }
}

// ---- linear masks -----------------------------------------------------------------------------

// One coefficient of a mask at an offset from the output voxel.
struct Tap {
  int dx, dy, dz;
  float weight;
};

// A mask as its taps in evaluation order: the order of the float additions.
using Mask = std::vector<Tap>;

// Appends coefficient w at (dx, dy, dz). A zero coefficient is dropped unless C is float: only
// there can it meet an infinity or NaN and turn the sum into NaN.
template <class C>
void AddTap(Mask& mask, int dx, int dy, int dz, int w) {
  if (w != 0 || std::is_floating_point_v<C>) mask.push_back({dx, dy, dz, static_cast<float>(w)});
}

// The sum of the positive coefficients of a table of n coefficients: the divisor of a compass
// operator.
int PositiveSum(const int* coefficients, int n);

// The rows around an output row as float values: rows[dz + 1][dy + 1] points at x = 0 of the
// row at (y + dy, z + dz). Only the rows the masks reach are set.
struct RowWindow {
  const float* rows[3][3];
};

// acc[i] = the sum, in float and in tap order starting from 0, of weight * v(x0 + i + dx, ...)
// over the taps, for i = 0 .. n - 1.
void SumMaskRow(const Mask& mask, const RowWindow& window, size_t x0, size_t n, float* acc);

// Float values of an image's slices, read in place for float images and converted slice by slice
// into a ring of `depth` slices otherwise (bool reads 0 or 1). Slices are asked for in increasing
// order of z, at most depth consecutive ones at a time.
template <class C>
class FloatSlices {
 public:
  FloatSlices(const Image3d<C>& image, size_t depth)
      : image_(image), held_(depth, static_cast<size_t>(-1)) {
    if constexpr (!std::is_same_v<C, float>) ring_.resize(depth * image.GetSliceSize());
  }

  const float* Slice(size_t z) {
    const size_t n = image_.GetSliceSize();
    if constexpr (std::is_same_v<C, float>) {
      return image_.GetFirstVoxelAddr() + z * n;
    } else {
      const size_t place = z % held_.size();
      float* slice = ring_.data() + place * n;
      if (held_[place] != z) {
        const C* v = image_.GetFirstVoxelAddr() + z * n;
        for (size_t i = 0; i < n; ++i) slice[i] = static_cast<float>(v[i]);
        held_[place] = z;
      }
      return slice;
    }
  }

 private:
  const Image3d<C>& image_;
  std::vector<float> ring_;
  std::vector<size_t> held_;
};

// Evaluates masks of 3 voxels across (x and y, and z when spansZ) at every voxel they fit
// around: x = 1 .. X-2, y = 1 .. Y-2 and z = 1 .. Z-2, or every z when the masks stay in the
// slice. Per output row, finish(sums, n, row) writes the n voxels row[0 .. n-1] (x = 1 .. X-2)
// from sums[m * n + i], the sum of mask m at the i-th of them. Nothing else of out is written.
template <class C, class Finish>
void ApplyMasks(const Image3d<C>& in, Image3d<C>& out, const std::vector<Mask>& masks,
                bool spansZ, Finish&& finish) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  if (X < 3 || Y < 3 || Z < (spansZ ? 3u : 1u)) return;
  const size_t n = X - 2;
  FloatSlices<C> slices(in, spansZ ? 3 : 1);
  std::vector<float> sums(masks.size() * n);
  const size_t zFirst = spansZ ? 1 : 0, zEnd = spansZ ? Z - 1 : Z;
  for (size_t z = zFirst; z < zEnd; ++z) {
    const float* slice[3] = {nullptr, nullptr, nullptr};
    for (int dz = spansZ ? -1 : 0; dz <= (spansZ ? 1 : 0); ++dz)
      slice[dz + 1] = slices.Slice(z + dz);
    for (size_t y = 1; y + 1 < Y; ++y) {
      RowWindow window{};
      for (int dz = 0; dz < 3; ++dz)
        if (slice[dz])
          for (int dy = -1; dy <= 1; ++dy) window.rows[dz][dy + 1] = slice[dz] + (y + dy) * X;
      for (size_t m = 0; m < masks.size(); ++m)
        SumMaskRow(masks[m], window, 1, n, sums.data() + m * n);
      finish(static_cast<const float*>(sums.data()), n, out.GetVoxelAddr(1, y, z));
    }
  }
}

// The compass rule: the largest absolute mask sum, truncated, over all masks (a sum that is NaN
// or outside the 32-bit range takes no part), divided by divisor in integer division.
template <class C>
void ApplyCompassMasks(const Image3d<C>& in, Image3d<C>& out, const std::vector<Mask>& masks,
                       int divisor, bool spansZ) {
  std::vector<float> best;
  ApplyMasks(in, out, masks, spansZ, [&](const float* sums, size_t n, C* row) {
    best.assign(n, 0.0f);
    for (size_t m = 0; m < masks.size(); ++m) {
      const float* s = sums + m * n;
      for (size_t i = 0; i < n; ++i) {
        const float a = std::fabs(s[i]);
        const float valid = a < 2147483648.0f ? a : 0.0f;  // NaN fails the test too
        best[i] = std::max(best[i], valid);
      }
    }
    for (size_t i = 0; i < n; ++i)
      row[i] = ResponseVoxel<C>(static_cast<int>(best[i]) / divisor);
  });
}

// The gradient rule: sqrtf of the squared mask sums, each first divided by divisor (the quotient
// in double, kept as float), added in mask order; then + 0.5 in double, rounded to float and
// truncated.
template <class C>
void ApplyGradientMasks(const Image3d<C>& in, Image3d<C>& out, const std::vector<Mask>& masks,
                        double divisor, bool spansZ) {
  std::vector<float> magnitude;
  ApplyMasks(in, out, masks, spansZ, [&](const float* sums, size_t n, C* row) {
    magnitude.assign(n, 0.0f);
    for (size_t m = 0; m < masks.size(); ++m)
      for (size_t i = 0; i < n; ++i) {
        const float g = static_cast<float>(static_cast<double>(sums[m * n + i]) / divisor);
        magnitude[i] += g * g;
      }
    for (size_t i = 0; i < n; ++i)
      row[i] = ResponseVoxel<C>(TruncatedResponse(
          static_cast<float>(static_cast<double>(std::sqrt(magnitude[i])) + 0.5)));
  });
}

// The Laplace rule: the truncated sum of the one mask, in absolute value when absolute is set,
// otherwise with negative sums stored as 0.
template <class C>
void ApplyLaplaceMask(const Image3d<C>& in, Image3d<C>& out, const Mask& mask, bool absolute,
                      bool spansZ) {
  ApplyMasks(in, out, std::vector<Mask>{mask}, spansZ, [&](const float* sums, size_t n, C* row) {
    for (size_t i = 0; i < n; ++i)
      row[i] = ResponseVoxel<C>(TruncatedResponse(absolute ? std::fabs(sums[i]) : sums[i]));
  });
}

// ---- the Roberts rule --------------------------------------------------------------------------

// One difference of the Roberts rule: the corner first minus the corner second of the 2-voxel
// block whose lowest corner is the output voxel, corners as (x, y, z) offsets of 0 or 1.
struct CornerPair {
  int first[3], second[3];
};

// For every voxel whose block of 2 voxels along x and y (and z when spansZ; else every slice
// alone) fits in the image, RootSumOfSquares of the pairs' differences, stored on the block's
// lowest corner. Nothing else of out is written.
template <class C, size_t K>
void ApplyRobertsPairs(const Image3d<C>& in, Image3d<C>& out, const CornerPair (&pairs)[K],
                       bool spansZ) {
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  if (X < 2 || Y < 2 || Z < (spansZ ? 2u : 1u)) return;
  auto offset = [&](const int (&c)[3]) { return c[0] + X * (c[1] + Y * c[2]); };
  size_t first[K], second[K];
  for (size_t k = 0; k < K; ++k) {
    first[k] = offset(pairs[k].first);
    second[k] = offset(pairs[k].second);
  }
  using D = DifferenceType<C>;
  const size_t zEnd = spansZ ? Z - 1 : Z;
  for (size_t z = 0; z < zEnd; ++z)
    for (size_t y = 0; y + 1 < Y; ++y) {
      const C* v = in.GetVoxelAddr(0, y, z);
      C* o = out.GetVoxelAddr(0, y, z);
      for (size_t x = 0; x + 1 < X; ++x) {
        D d[K];
        for (size_t k = 0; k < K; ++k) d[k] = D(v[x + first[k]]) - D(v[x + second[k]]);
        o[x] = ResponseVoxel<C>(RootSumOfSquares(d, static_cast<int>(K)));
      }
    }
}

}  // namespace ormo::edge
