/*
 * Filters 3D images by weighted sums over neighbouring voxels, either one axis at a time or with a
 * full kernel image. GaussFIR builds Gaussian taps, has a border prepared for them and hands both
 * to SeparableConvolution, which runs up to three passes and swaps source and destination between
 * the output and a temporary image. Both convolution routines apply the kernel unmirrored, so its
 * first element weighs the neighbour with the lowest index. Each draws on precomputed sums for
 * kernel parts beyond the image, and each reports bad arguments by return code and stream output,
 * not by exceptions.
 */
#include "filters/convolution.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace ormo {

namespace {

// ---- separable passes ------------------------------------------------------------------------

// One axis of a separable filter with its border values.
template <class T>
struct AxisKernel {
  // The pointers are borrowed from the filter and the border, which must outlive the passes. taps
  // holds length values, before and after hold width values each; a length of 0 marks an axis to
  // skip.
  const T* taps;
  int length;
  T divisor;
  const T* before;
  const T* after;
  int width;
};

// Contributions of the taps that fall beyond the borders, indexed by how many fall there; they
// serve every line of the axis because a border value stands for a whole plane.
template <class T>
struct BorderSums {
  std::unique_ptr<T[]> before, after;

  bool Allocate(int w) {
    before.reset(new (std::nothrow) T[w + 1]);
    after.reset(new (std::nothrow) T[w + 1]);
    return before && after;
  }
  // before runs from the farthest plane to the nearest, after from the nearest to the farthest.
  // For w = 2 and m = 1, b is before[1] * taps[0] and a is after[0] * taps[4]. Entry 0 stays zero,
  // so inner voxels get nothing added.
  void Compute(const AxisKernel<T>& k) {
    const int w = k.width, L = k.length;
    for (int m = 0; m <= w; ++m) {
      T b = 0, a = 0;
      for (int j = 0; j < m; ++j) {
        b += k.before[w - m + j] * k.taps[j];
        a += k.after[j] * k.taps[L - m + j];
      }
      before[m] = b;
      after[m] = a;
    }
  }
};

// Taps before the line's first and after its last element for output position q.
inline void OutsideTaps(long q, long n, long w, long& mb, long& ma) {
  // For n = 5 and w = 2, position 0 gives mb = 2 and ma = 0, and position 4 gives 0 and 2. On a
  // line shorter than the kernel both can be positive: with n = 2, position 0 gives 2 and 1.
  mb = q < w ? w - q : 0;
  ma = q + w - (n - 1) > 0 ? q + w - (n - 1) : 0;
}

// Lines along x: each tap adds its weighted, shifted row to the whole destination row, so the
// inner loop runs along memory; every voxel still adds its taps in increasing order.
template <class T>
void PassAlongRows(const T* src, T* dst, long n, long rows, const AxisKernel<T>& k,
                   const BorderSums<T>& s) {
  const long w = k.width, L = k.length;
  for (long r = 0; r < rows; ++r) {
    const T* v = src + r * n;
    T* o = dst + r * n;
    // The first write to o assigns instead of adding, so the destination may hold anything
    // beforehand. src and dst have to be different memory, since later taps still read the source
    // row.
    for (long q = 0; q < n; ++q) o[q] = s.before[q < w ? w - q : 0];
    for (long j = 0; j < L; ++j) {
      // Positions q whose tap j reads inside the row: 0 <= q - w + j < n.
      const long lo = std::max(0L, w - j), hi = std::min(n, n + w - j);
      const T t = k.taps[j];
      for (long q = lo; q < hi; ++q) o[q] += v[q - w + j] * t;
    }
    for (long q = 0; q < n; ++q) {
      long mb, ma;
      OutsideTaps(q, n, w, mb, ma);
      o[q] = (o[q] + s.after[ma]) / k.divisor;
    }
  }
}

// Lines along y or z: the lines of one group that start at consecutive voxels are filtered
// together, so each tap streams a contiguous block of block voxels (a row for y, a slice for z).
// Every voxel still gets the same sum in the same order as when filtered alone.
template <class T>
void PassAcrossBlocks(const T* src, T* dst, long n, long stride, long block, long groups,
                      long groupStride, const AxisKernel<T>& k, const BorderSums<T>& s) {
  // A column of chunks through all positions of the axis stays in cache while it is filtered.
  constexpr long kChunk = 512;
  const long w = k.width, L = k.length;
  const T d = k.divisor;
  for (long g = 0; g < groups; ++g) {
    const T* gs = src + g * groupStride;
    T* gd = dst + g * groupStride;
    for (long b0 = 0; b0 < block; b0 += kChunk) {
      const long nb = std::min(kChunk, block - b0);
      for (long q = 0; q < n; ++q) {
        long mb, ma;
        OutsideTaps(q, n, w, mb, ma);
        const T start = s.before[mb], end = s.after[ma];
        T* o = gd + q * stride + b0;
        for (long b = 0; b < nb; ++b) o[b] = start;
        // mb and L - ma limit the taps to those inside the image, so v stays within the line. The
        // taps left out are already accounted for in start and end.
        for (long j = mb; j < L - ma; ++j) {
          const T* v = gs + (q - w + j) * stride + b0;
          const T t = k.taps[j];
          for (long b = 0; b < nb; ++b) o[b] += v[b] * t;
        }
        for (long b = 0; b < nb; ++b) o[b] = (o[b] + end) / d;
      }
    }
  }
}

const char* const kAxisName[3] = {"x", "y", "z"};

// ---- Gaussian taps ---------------------------------------------------------------------------

template <class T>
T GaussTap(int i, T s) {
  // Widening i to 64 bits before squaring keeps i * i from overflowing int, which would happen
  // from 46341 on. The quotient is formed in double, but 2 * s * s is computed in T, and for float
  // the exponential is too.
  const double q = static_cast<double>(-static_cast<std::int64_t>(i) * i) / (2 * s * s);
  if constexpr (std::is_same_v<T, float>)
    return std::exp(static_cast<float>(q));
  else
    return std::exp(q);
}

// ---- direct convolution ----------------------------------------------------------------------

// Exact integer sums for 8- and 16-bit voxels (saturated when stored), the voxel type otherwise.
template <class T>
using NaiveAcc = std::conditional_t<std::is_integral_v<T>, std::int64_t, T>;

template <class T>
T StoreSum(NaiveAcc<T> acc) {
  if constexpr (std::is_integral_v<T>) {
    // Clamping must come before the narrowing cast, which would otherwise wrap: for 8-bit voxels a
    // sum of 300 is stored as 255 instead of 44, and -5 as 0.
    const std::int64_t hi = std::numeric_limits<T>::max();
    return static_cast<T>(std::min(std::max<std::int64_t>(acc, 0), hi));
  } else {
    return acc;
  }
}

}  // namespace

// ---- SeparableConvolution --------------------------------------------------------------------

template <class T>
int SeparableConvolution(const Image3d<T>& inArg, Image3d<T>& out,
                         const Separable3dFilter<T>& filter, const BorderPadding<T>& border) {
  const AxisKernel<T> axes[3] = {{filter.xKernel, filter.xLength, filter.xDivisor, border.xBefore,
                                  border.xAfter, border.xWidth},
                                 {filter.yKernel, filter.yLength, filter.yDivisor, border.yBefore,
                                  border.yAfter, border.yWidth},
                                 {filter.zKernel, filter.zLength, filter.zDivisor, border.zBefore,
                                  border.zAfter, border.zWidth}};
  // An even length has no centre tap and is refused, while length 0 is accepted and skips the
  // axis. Neither this check nor the next touches out, so codes 1 and 2 leave it as it was.
  for (int a = 0; a < 3; ++a) {
    const AxisKernel<T>& k = axes[a];
    if ((k.length % 2 == 0 && k.length != 0) || (k.length >= 1 && !k.taps)) {
      std::cerr << "SeparableConvolution(): " << kAxisName[a] << "-axis filter length is wrong!\n";
      return 1;
    }
  }
  std::cout << "SeparableConvolution(): filter sizes tests passed\n";
  for (int a = 0; a < 3; ++a) {
    const AxisKernel<T>& k = axes[a];
    // A filter of 5 taps needs a width of exactly 2. Wider padding is refused too, because
    // BorderSums pairs border planes with taps on that assumption. The long long arithmetic avoids
    // overflow for large widths.
    const bool fits = k.length == 0 || static_cast<long long>(k.length) == 2LL * k.width + 1;
    const bool present = k.length < 1 || k.width < 1 || (k.before && k.after);
    if (!fits || !present) {
      std::cerr << "SeparableConvolution(): Padding in " << kAxisName[a]
                << "-axis is insufficient!\n";
      return 2;
    }
  }
  std::cout << "SeparableConvolution(): border sizes vs filter sizes tests passed\n";

  const int W = static_cast<int>(inArg.GetSizeX()), H = static_cast<int>(inArg.GetSizeY()),
            D = static_cast<int>(inArg.GetSizeZ());
  int P = 0;
  for (const AxisKernel<T>& k : axes) P += k.length >= 1;

  // Filtering into the image being read would overwrite values still needed.
  std::unique_ptr<Image3d<T>> inCopy;
  if (&inArg == &out && P > 0) inCopy.reset(new Image3d<T>(inArg));
  const Image3d<T>& in = inCopy ? *inCopy : inArg;

  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  // With no active axis only offset and resolution are copied, and out keeps its size and voxels.
  // tmp needs memory from two passes on.
  if (P > 0) out.MakeRoom(in.GetSize());
  Image3d<T> tmp(&in.GetOffset(), &in.GetResolution());
  if (P > 1) tmp.MakeRoom(in.GetSize());

  std::cout << "SeparableConvolution(): input image of size " << W << "x" << H << "x" << D
            << " voxels\n";
  std::cout << "SeparableConvolution(): borders are " << border.xWidth << ", " << border.yWidth
            << ", " << border.zWidth << " voxels wide\n";
  std::cout << "SeparableConvolution(): filter sizes are " << filter.xLength << ", "
            << filter.yLength << ", " << filter.zLength << " voxels\n";

  const T* src = in.GetFirstVoxelAddr();
  // The first destination is chosen so that the last pass writes to out: one or three passes start
  // in out, two start in tmp. For three the path is in to out, out to tmp, tmp to out.
  bool dstIsTmp = P == 2;
  T* dst = dstIsTmp ? tmp.GetFirstVoxelAddr() : out.GetFirstVoxelAddr();
  std::cout << "SeparableConvolution(): input set on the original input image\n"
            << (dstIsTmp ? "SeparableConvolution(): output set to the temporary image\n"
                         : "SeparableConvolution(): output set to the output image\n");

  const long w = W, h = H, d = D;
  for (int a = 0; a < 3; ++a) {
    const AxisKernel<T>& k = axes[a];
    if (k.length < 1) continue;
    std::cout << "SeparableConvolution(): convolving in " << kAxisName[a] << "-axis...\n";
    BorderSums<T> sums;
    // Failure here can leave out partly filtered, since passes along earlier axes may already have
    // run.
    if (!sums.Allocate(k.width)) {
      std::cerr << "SeparableConvolution(): No memory to store convolution constants!\n";
      return 3;
    }
    sums.Compute(k);
    std::cout << "SeparableConvolution():   partial convolutions precomputed\n";
    if (a == 0)
      PassAlongRows(src, dst, w, h * d, k, sums);
    else if (a == 1)
      PassAcrossBlocks(src, dst, h, w, w, d, w * h, k, sums);
    else
      PassAcrossBlocks(src, dst, d, w * h, w * h, 1, 0, k, sums);
    // A skipped axis does not get this far, so the buffers swap only after a pass that ran. When
    // that pass was the last one needed, as with x and y only, the new source and destination are
    // set but not used.
    if (a == 2) break;
    // Route the next pass so that the last one lands in out.
    const bool toOut = a == 0 ? P == 2 : dstIsTmp;
    const char* verb = a == 0 ? "on" : "to";
    if (toOut) {
      std::cout << "SeparableConvolution():   input set " << verb << " the temporary image\n"
                << "SeparableConvolution():   output set to the output image\n";
      src = tmp.GetFirstVoxelAddr();
      dst = out.GetFirstVoxelAddr();
      dstIsTmp = false;
    } else {
      std::cout << "SeparableConvolution():   input set " << verb << " the output image\n"
                << "SeparableConvolution():   output set to the temporary image\n";
      src = out.GetFirstVoxelAddr();
      dst = tmp.GetFirstVoxelAddr();
      dstIsTmp = true;
    }
    --P;
  }
  tmp.DisposeData();
  return 0;
}

// ---- EstimateGaussKernel ---------------------------------------------------------------------

template <class T>
void EstimateGaussKernel(Separable3dFilter<T>& filter, T sigmaX, T sigmaY, T sigmaZ, float widthX,
                         float widthY, float widthZ) {
  filter.DisposeData();
  filter.xDivisor = filter.yDivisor = filter.zDivisor = 1;
  if (!(sigmaX > 0) && !(sigmaY > 0) && !(sigmaZ > 0)) {
    std::cerr << "EstimateGaussKernel(): Warning! Requested creation of an empty filter!\n";
    return;
  }
  const T sigmas[3] = {sigmaX, sigmaY, sigmaZ};
  const float widths[3] = {widthX, widthY, widthZ};
  T** kernels[3] = {&filter.xKernel, &filter.yKernel, &filter.zKernel};
  int* lengths[3] = {&filter.xLength, &filter.yLength, &filter.zLength};
  T* divisors[3] = {&filter.xDivisor, &filter.yDivisor, &filter.zDivisor};
  for (int a = 0; a < 3; ++a) {
    const T s = sigmas[a];
    // Written as a negation so that a NaN sigma is skipped along with zero and negative ones.
    if (!(s > 0)) continue;
    // The width counts sigmas: width 3 with sigma 1.5 gives 4.5, rounded up to a radius of 5 and
    // so 11 taps.
    const T radius = std::ceil(static_cast<T>(widths[a]) * s);
    // A negative, not-a-number or too large radius asks for a kernel no array can hold.
    if (!(radius >= 0 && radius <= static_cast<T>((std::numeric_limits<int>::max() - 1) / 2)))
      throw std::bad_array_new_length();
    const int r = static_cast<int>(radius);
    T* tap = new T[2 * r + 1];
    *kernels[a] = tap;
    *lengths[a] = 2 * r + 1;
    // The taps stay unnormalised and their sum becomes the divisor. For sigma 1 and radius 2 they
    // are about 0.135, 0.607, 1, 0.607 and 0.135 with divisor 2.484, so away from the borders a
    // constant region keeps its value, up to rounding, once SeparableConvolution divides.
    for (int i = 0; i <= r; ++i) tap[r + i] = tap[r - i] = GaussTap(i, s);
    T sum = tap[r];
    for (int i = 1; i <= r; ++i) sum += 2 * tap[r + i];
    *divisors[a] = sum;
  }
}

// ---- GaussFIR --------------------------------------------------------------------------------

template <class T>
void GaussFIR(const Image3d<T>& in, Image3d<T>& out, T sigmaX, T sigmaY, T sigmaZ, float widthX,
              float widthY, float widthZ) {
  Separable3dFilter<T> filter;
  BorderPadding<T> border;
  EstimateGaussKernel(filter, sigmaX, sigmaY, sigmaZ, widthX, widthY, widthZ);
  PrepareZeroBoundaryForFilter(filter, border);
  SeparableConvolution(in, out, filter, border);
}

template <class T>
void GaussFIR(const Image3d<T>& in, Image3d<T>& out, T sigma, float width) {
  // Blurring along an axis of a single voxel would only mix in border values, so such an axis gets
  // sigma 0 and no pass.
  auto along = [sigma](size_t extent) { return extent > 1 ? sigma : T(0); };
  GaussFIR(in, out, along(in.GetSizeX()), along(in.GetSizeY()), along(in.GetSizeZ()), width, width,
           width);
}

template <class T>
void GaussFIR(Image3d<T>& img, T sigma, float width) {
  const Image3d<T> copy(img);
  GaussFIR(copy, img, sigma, width);
}

template <class T>
void GaussFIR(Image3d<T>& img, T sigmaX, T sigmaY, T sigmaZ, float widthX, float widthY,
              float widthZ) {
  const Image3d<T> copy(img);
  GaussFIR(copy, img, sigmaX, sigmaY, sigmaZ, widthX, widthY, widthZ);
}

// ---- NaiveConvolution ------------------------------------------------------------------------

template <class T>
int NaiveConvolution(const Image3d<T>& inArg, const Image3d<T>& kernelArg, Image3d<T>& out,
                     T value) {
  using Acc = NaiveAcc<T>;
  const int kx = static_cast<int>(kernelArg.GetSizeX()),
            ky = static_cast<int>(kernelArg.GetSizeY()),
            kz = static_cast<int>(kernelArg.GetSizeZ());
  // A size of 0 is even as well, so an empty kernel is turned away here.
  if (kx % 2 == 0 || ky % 2 == 0 || kz % 2 == 0) {
    std::cerr << "NaiveConvolution(): The kernel image should have odd sizes "
              << "but it has (" << kx << "," << ky << "," << kz << ").\n";
    return -1;
  }
  // The sums are stored into out while in and kernel are read: work from copies when they alias.
  std::unique_ptr<Image3d<T>> inCopy, kernelCopy;
  if (&inArg == &out) inCopy.reset(new Image3d<T>(inArg));
  if (&kernelArg == &out)
    kernelCopy.reset(&inArg == &kernelArg ? new Image3d<T>(*inCopy) : new Image3d<T>(kernelArg));
  const Image3d<T>& in = inCopy ? *inCopy : inArg;
  const Image3d<T>& kernel = kernelCopy ? *kernelCopy : kernelArg;

  out.MakeRoom(in.GetSize());
  out.SetResolution(in.GetResolution());
  out.SetOffset(in.GetOffset());
  std::cout << "NaiveConvolution(): Output image is prepared, size is (" << out.GetSizeX() << ","
            << out.GetSizeY() << "," << out.GetSizeZ() << ")\n";
  std::cout << "NaiveConvolution(): Will do 3D full convolution with kernel (" << kx << "," << ky
            << "," << kz << ")\n";

  const long W = static_cast<long>(in.GetSizeX()), H = static_cast<long>(in.GetSizeY()),
             D = static_cast<long>(in.GetSizeZ());
  const long rx = (kx - 1) / 2, ry = (ky - 1) / 2, rz = (kz - 1) / 2;
  const long kslice = static_cast<long>(kx) * ky;
  const T* K = kernel.GetFirstVoxelAddr();
  const T* I = in.GetFirstVoxelAddr();
  const Acc v = static_cast<Acc>(value);
  // With a value of 0 the terms outside the image add nothing, so they are skipped and the tables
  // first and last stay unallocated.
  const bool zeroBorder = static_cast<double>(value) == 0;

  // Whole kernel slices before z = 0 (first) and after the last slice (last), times value.
  std::unique_ptr<Acc[]> first, last;
  if (!zeroBorder) {
    first.reset(new (std::nothrow) Acc[rz + 1]);
    last.reset(new (std::nothrow) Acc[rz + 1]);
    if (!first || !last) {
      std::cerr << "NaiveConvolution(): Couldn't grab memory for extension arrays!\n";
      return -2;
    }
    // first[m] covers the m lowest kernel slices and last[m] the m highest. At most rz slices can
    // lie beyond either end, hence rz + 1 entries.
    first[0] = last[0] = 0;
    for (long m = 0; m < rz; ++m) {
      Acc f = first[m], l = last[m];
      const T* fs = K + m * kslice;
      const T* ls = K + (kz - 1 - m) * kslice;
      for (long i = 0; i < kslice; ++i) f += static_cast<Acc>(fs[i]) * v;
      for (long i = kslice - 1; i >= 0; --i) l += static_cast<Acc>(ls[i]) * v;
      first[m + 1] = f;
      last[m + 1] = l;
    }
    std::cout << "NaiveConvolution(): Helper extension arrays were successfully precomputed.\n";
  }

  // Inside kernel index range [s, e) along an axis of extent n for position p, radius r, size k.
  auto range = [](long p, long n, long r, long k, long& s, long& e) {
    // For n = 5, r = 2 and k = 5, position 0 gives [2, 5) and position 4 gives [0, 3).
    s = p < r ? r - p : 0;
    e = r < n - p ? k : k - r - 1 + (n - p);
  };
  // One output row at a time, x innermost: each voxel adds its terms in the order k, j, i.
  std::vector<Acc> acc(static_cast<size_t>(W));
  for (long z = 0; z < D; ++z) {
    std::cout << "NaiveConvolution(): doing slice " << z << "\n";
    long sz, ez;
    range(z, D, rz, kz, sz, ez);
    for (long y = 0; y < H; ++y) {
      long sy, ey;
      range(y, H, ry, ky, sy, ey);
      std::fill(acc.begin(), acc.end(), zeroBorder ? Acc(0) : first[sz]);
      for (long k = sz; k < ez; ++k) {
        // With a nonzero value, kernel rows outside the image must still be visited so that their
        // weights times the value are counted; whole slices outside are already in first and last.
        for (long j = zeroBorder ? sy : 0; j < (zeroBorder ? ey : ky); ++j) {
          const T* krow = K + k * kslice + j * kx;
          const bool rowInside = j >= sy && j < ey;
          const long irow = rowInside ? ((z - rz + k) * H + (y - ry + j)) * W : 0;
          for (long i = 0; i < kx; ++i) {
            const Acc kv = static_cast<Acc>(krow[i]);
            // Columns x whose input column x - rx + i lies inside the image.
            const long lo = std::min(W, std::max(0L, rx - i));
            // The maximum with lo matters for rows narrower than the kernel: with W = 1, rx = 2
            // and i = 4, W + rx - i is -1, and the border loop starting at hi would write before
            // acc.
            const long hi = std::max(lo, std::min(W, W + rx - i));
            if (rowInside) {
              if (!zeroBorder)
                for (long x = 0; x < lo; ++x) acc[x] += kv * v;
              if (hi > lo) {
                // The offset is summed before it is added to I, because irow - rx alone can be
                // negative.
                const T* src = I + (irow - rx + i + lo);  // input under column lo
                for (long x = lo; x < hi; ++x) acc[x] += kv * static_cast<Acc>(src[x - lo]);
              }
              if (!zeroBorder)
                for (long x = hi; x < W; ++x) acc[x] += kv * v;
            } else {
              for (long x = 0; x < W; ++x) acc[x] += kv * v;
            }
          }
        }
      }
      T* o = out.GetVoxelAddr(static_cast<size_t>((z * H + y) * W));
      if (zeroBorder) {
        for (long x = 0; x < W; ++x) o[x] = StoreSum<T>(acc[x]);
      } else {
        // kz - ez is the number of kernel slices past the last image slice. Their share is added
        // before StoreSum, so the clamping acts on the complete sum.
        const Acc tail = last[kz - ez];
        for (long x = 0; x < W; ++x) o[x] = StoreSum<T>(acc[x] + tail);
      }
    }
  }
  return 0;
}

#define ORMO_INST_SEPARABLE_CONV_(T)                                                             \
  template int SeparableConvolution(const Image3d<T>&, Image3d<T>&, const Separable3dFilter<T>&, \
                                    const BorderPadding<T>&);                                    \
  template void EstimateGaussKernel(Separable3dFilter<T>&, T, T, T, float, float, float);        \
  template void GaussFIR(Image3d<T>&, T, float);                                                 \
  template void GaussFIR(Image3d<T>&, T, T, T, float, float, float);                             \
  template void GaussFIR(const Image3d<T>&, Image3d<T>&, T, float);                              \
  template void GaussFIR(const Image3d<T>&, Image3d<T>&, T, T, T, float, float, float);
// Another element type would need its own instance here, since callers do not see the template
// bodies.
ORMO_FLOAT_TYPES(ORMO_INST_SEPARABLE_CONV_)

#define ORMO_INST_NAIVE_CONV_(T) \
  template int NaiveConvolution(const Image3d<T>&, const Image3d<T>&, Image3d<T>&, T);
ORMO_GREY_TYPES(ORMO_INST_NAIVE_CONV_)
template int NaiveConvolution(const Image3d<double>&, const Image3d<double>&, Image3d<double>&,
                              double);

}  // namespace ormo
