/*
 * Plans a tiled convolution within a memory budget and walks through the pairs of image and kernel
 * tiles. Convolution checks its inputs, prepares the output, gets a tile extent from
 * FindOptimalTileSize, cuts both operands with MakeConvolutionTiles and hands the pairs to
 * convolution_in_voi, whose exception ends the run at the first pair. FindOptimalTileSize takes
 * candidates from the queue filled by MakeTileSizeCandidates and judges them with IsGoodFFTSize
 * and EstimateConvolutionMemory. The output is cleared before the planning starts, so a failure
 * there or in a tile leaves it without its former contents.
 */
#include "correction/fft_convolution.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <type_traits>

#include "exceptions.h"
#include "toolbox.h"
#include "correction/fft.h"

namespace ormo {

namespace {

template <class P>
const char* PrecisionName() {
  return std::is_same_v<P, float> ? "float" : "double";
}

// Value bits of a type: 24 for float, 53 for double, 16 for a 16-bit unsigned integer, 1 for bool.
// Convolution compares these counts to judge precision.
template <class T>
constexpr int Digits() {
  return std::numeric_limits<T>::digits;
}

// Integer outputs gather the tiles at precision P.
template <class P, class U>
using Destination = std::conditional_t<std::is_integral_v<U>, P, U>;

// Rounded half up through float, truncated to 64 bits, low bits kept; NaN and values beyond 64
// bits give 0.
template <class U>
U LowBitsOfRounded(double v) {
  const float r = static_cast<float>(v + 0.5);
  // The condition is written negated so that NaN, which fails every comparison, is caught too. It
  // must come before the cast, because converting an out-of-range float to an integer is
  // undefined. The unsigned step then narrows by dropping high bits: 300.2 becomes 300 and is
  // stored in an 8-bit type as 300 - 256 = 44.
  if (!(r >= -9.2233720368547758e18f && r < 9.2233720368547758e18f)) return U(0);
  return static_cast<U>(static_cast<std::uint64_t>(static_cast<std::int64_t>(r)));
}

inline Vector3d<size_t> Min(const Vector3d<size_t>& a, const Vector3d<size_t>& b) {
  return Vector3d<size_t>(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
}

}  // namespace

template <class T>
void CheckConvolutionInputs(const Image3d<T>& img, const Image3d<T>& kernel) {
  // Tested first, so the planning that follows can rely on extents of at least 1.
  if (img.GetImageSize() == 0 || kernel.GetImageSize() == 0)
    throw LibException("ORMO::Convolution: empty images.");
  const Vector3d<float> a = img.GetResolution().GetRes(), b = kernel.GetResolution().GetRes();
  // Absolute, not relative, and applied to each axis on its own.
  const float acceptable = 0.001f;
  for (int axis = 0; axis < 3; ++axis)
    if (std::fabs(a[axis] - b[axis]) > acceptable)
      throw LibException("ORMO::Convolution: images have different resolution.");
}

void MakeConvolutionTiles(const Vector3d<size_t>& size, const Vector3d<size_t>& tile,
                          std::vector<VOI<T_pair<int, size_t>>>& tiles) {
  if (tile.x == 0 || tile.y == 0 || tile.z == 0)
    throw InternalException("MakeConvolutionTiles: a tile extent is 0.");
  // Division rounded up: an extent of 10 with tiles of 4 gives (10 + 3) / 4 = 3 tiles, and an
  // extent of 0 gives none.
  const Vector3d<size_t> num((size.x + tile.x - 1) / tile.x, (size.y + tile.y - 1) / tile.y,
                             (size.z + tile.z - 1) / tile.z);
  std::cout << "Convolution: tiling: " << num << std::endl;
  const VOI<T_pair<int, size_t>> whole(Vector3d<int>(0), size);
  for (size_t a = 0; a < num.x; ++a)
    for (size_t b = 0; b < num.y; ++b)
      for (size_t c = 0; c < num.z; ++c) {
        VOI<T_pair<int, size_t>> t(Vector3d<int>(Vector3d<size_t>(a, b, c) * tile), tile);
        // Intersecting with the whole box shortens the tiles at the far end: for extent 10 and
        // tile 4, the third tile starts at 8 and keeps 2 voxels.
        t *= whole;
        tiles.push_back(t);
      }
}

template <class P, class T, class R>
void convolution_in_voi(const Image3d<T>&, const Image3d<T>&, Image3d<R>&,
                        const VOI<T_pair<int, size_t>>&, const VOI<T_pair<int, size_t>>&, P,
                        BoundaryConditionType) {
  throw InternalException(
      "ormolib: FFT support is missing. Enable WITH_FFTW flag and recompile the ormolib.");
}

template <class P, class T, class R>
double EstimateConvolutionMemory(const Vector3d<size_t>& imageSize,
                                 const Vector3d<size_t>& kernelSize) {
  // Extent of the full linear convolution: 100 and 21 voxels give 120. Both extents must be at
  // least 1 for the unsigned subtraction to hold.
  const Vector3d<size_t> padded = imageSize + kernelSize - Vector3d<size_t>(1);
  const double n = double(padded.x) * double(padded.y) * double(padded.z);
  const double input = n * sizeof(T);
  const double result = n * sizeof(R);
  const double halfSpectrum = n * (2 * sizeof(P)) / 2;
  const double buffer = double(GetFFTWBufferSize<P>(padded));
  // For 16-bit T and float R and P, the terms are 4n for the two inputs, 4n for the larger middle
  // term, 4n for the second half spectrum and slightly more than 4n for the buffer, so about 16n
  // bytes.
  return ((2 * input + std::max(result, halfSpectrum)) + halfSpectrum) + buffer;
}

void MakeTileSizeCandidates(const Vector3d<size_t>& startSize,
                            std::queue<Vector3d<size_t>>& candidates) {
  if (startSize.x * startSize.y * startSize.z == 0) throw InternalException("Wrong dimensions");
  struct Couple {
    std::uint64_t extent;
    std::uint64_t axis;
  };
  Couple c[3] = {{startSize.x, 0}, {startSize.y, 1}, {startSize.z, 2}};
  // Ascending, and stable so that equal extents keep their x, y, z order, which makes the
  // candidate order reproducible.
  std::stable_sort(c, c + 3, [](const Couple& a, const Couple& b) { return a.extent < b.extent; });
  // Puts the sorted extents back on the axes they came from.
  auto current = [&c]() {
    Vector3d<size_t> v;
    for (const Couple& k : c) v[k.axis] = k.extent;
    return v;
  };
  candidates.push(startSize);
  // Starts at the largest extent and leaves each axis at 1 before going to the next. From (4,2,3)
  // the queue gets (4,2,3), (3,2,3), (2,2,3), (1,2,3), (1,2,2), (1,2,1), (1,1,1), so its length
  // grows with the sum of the extents, not with their product.
  for (int k = 2; k >= 0; --k) do {
      --c[k].extent;
      candidates.push(current());
    } while (c[k].extent > 1);
}

bool IsGoodFFTSize(size_t n) {
  // Zero is divisible by every prime, so the division loop below would never end.
  if (n == 0) throw InternalException("IsGoodFFTSize: the length must be at least 1.");
  static const size_t primes[6] = {2, 3, 5, 7, 11, 13};
  int exponent[6] = {0, 0, 0, 0, 0, 0};
  size_t rest = n;
  for (int i = 0; i < 6; ++i)
    while (rest % primes[i] == 0) {
      rest /= primes[i];
      ++exponent[i];
    }
  // What remains after the divisions is 1 only if no other prime is involved. 120 = 2^3 * 3 * 5
  // passes, 17 fails because 17 remains, and 143 = 11 * 13 fails because the two exponents add up
  // to 2. A length of 1 passes with all exponents 0.
  if (rest != 1 || exponent[4] + exponent[5] > 1) return false;
  std::cout << "Convolution: " << n << " = ";
  for (int i = 0; i < 6; ++i) std::cout << (i ? " * " : "") << primes[i] << "^" << exponent[i];
  std::cout << std::endl;
  return true;
}

template <class P, class T, class R>
bool FindOptimalTileSize(const Vector3d<size_t>& imageSize, const Vector3d<size_t>& kernelSize,
                         Vector3d<size_t>& tileSize) {
  const Vector3d<size_t> start = max(imageSize, kernelSize);
  tileSize = start;
  // Free memory is read once here, so all candidates are measured against the same budget.
  return FindOptimalTileSize<P, T, R>(imageSize, kernelSize, tileSize, GetFreeMemory());
}

template <class P, class T, class R>
bool FindOptimalTileSize(const Vector3d<size_t>& imageSize, const Vector3d<size_t>& kernelSize,
                         Vector3d<size_t>& tileSize, size_t freeMemory) {
  const Vector3d<size_t> start = max(imageSize, kernelSize);
  tileSize = start;
  const double budget = 0.3 * static_cast<double>(freeMemory);
  std::cout << "Convolution: we can use: " << human_readable(budget, 0) << " bytes" << std::endl;
  double need = EstimateConvolutionMemory<P, T, R>(imageSize, kernelSize);
  std::cout << "Convolution: we need: " << human_readable(need, 0) << " bytes" << std::endl;
  // The start extent covers both operands, so each of them becomes a single tile. The FFT length
  // is not tested on this path.
  if (budget > need) {
    std::cout << "Convolution: enough memory for full convolution." << std::endl;
    return true;
  }
  std::queue<Vector3d<size_t>> seq;
  MakeTileSizeCandidates(start, seq);
  Vector3d<size_t> candidate;
  bool rejected = true;
  // Ends at the first accepted candidate, so the queue order decides which one wins. If none is
  // accepted, candidate and need keep the values of the last one tried for the messages below.
  while (rejected && !seq.empty()) {
    candidate = seq.front();
    seq.pop();
    rejected = false;
    // A tile may be larger than an operand, so it is clipped to each before padding: image 100,
    // kernel 21 and candidate 80 give 80 + 21 - 1 = 100, a good length.
    const Vector3d<size_t> padded =
        Min(candidate, imageSize) + Min(candidate, kernelSize) - Vector3d<size_t>(1);
    // An axis still at its start extent may have any length; only shrunk axes are tested.
    for (int axis = 0; axis < 3 && !rejected; ++axis)
      if (candidate[axis] < start[axis] && !IsGoodFFTSize(padded[axis])) rejected = true;
    // Both operands are counted at the full candidate extent, without the clipping above, so the
    // estimate is on the high side: 80 counts as 159 along an axis even if the kernel has only 21
    // voxels. It is also computed for candidates already rejected by length.
    need = EstimateConvolutionMemory<P, T, R>(candidate, candidate);
    if (need > budget) rejected = true;
  }
  std::cout << "Convolution: original size: " << start << std::endl;
  std::cout << "Convolution: found optimal tile size: " << candidate << std::endl;
  std::cout << "Convolution: memory: need x available: " << human_readable(need, 0) << " x "
            << human_readable(budget, 0) << std::endl;
  // Bytes per voxel over the buffers: 2 + 4 + 8 + 4 = 18 for 8-bit T with float R and P.
  std::cout << "Convolution: size of data types: "
            << static_cast<unsigned>(2 * sizeof(T) + sizeof(R) + 2 * sizeof(P) + sizeof(P))
            << std::endl;
  if (rejected) {
    std::cout << "Convolution: failed to find optimal tile size." << std::endl;
    std::cout << "Convolution: ADVICE: extend your physical memory." << std::endl;
    return false;
  }
  tileSize = candidate;
  return true;
}

template <class P, class T, class U>
void Convolution(const Image3d<T>& img, const Image3d<T>& kernel, Image3d<U>& out,
                 bool normalize, BoundaryConditionType boundary) {
  using R = Destination<P, U>;
  // Comes before any output or change to out. Double images therefore need P = double, while float
  // P is enough for 8-bit and 16-bit integers.
  if (Digits<P>() < std::max(Digits<T>(), Digits<U>()))
    throw LibException(
        "ORMO::Convolution: Method precision is worse than the precision of i/o images!?");
  std::cout << "Convolution FFT based convolution started" << std::endl;
  std::cout << "\t - input image size: " << img.GetSize() << std::endl;
  std::cout << "\t - convolution kernel size: " << kernel.GetSize() << std::endl;
  std::cout << "\t - required precision: " << PrecisionName<P>() << std::endl;
  CheckConvolutionInputs(img, kernel);
  // Compared as plain addresses because out may have another voxel type than the inputs.
  if (static_cast<const void*>(&out) == static_cast<const void*>(&img) ||
      static_cast<const void*>(&out) == static_cast<const void*>(&kernel))
    throw LibException("ORMO::Convolution: the output image must not be the image or the kernel.");

  out.CopyImageProperties(img);
  out.Clear();
  Image3d<P> imgStore;
  if constexpr (std::is_integral_v<U>) {
    imgStore.CopyImageProperties(img);
    imgStore.Clear();
  }
  Image3d<R>* destination;
  // The choice has to be made at compile time, since the branch not taken may not even have
  // matching types: with P = double and U = float, imgStore holds double but destination points to
  // float voxels.
  if constexpr (std::is_integral_v<U>) destination = &imgStore;
  else destination = &out;

  Vector3d<size_t> tileDim(0);
  if (!FindOptimalTileSize<P, T, R>(img.GetSize(), kernel.GetSize(), tileDim))
    throw LibException("ORMO::Convolution: Not enough memory for performing convolution.");
  std::vector<VOI<T_pair<int, size_t>>> imageTiles, kernelTiles;
  // Both operands are cut with the same extent: image 100, kernel 21 and tile 80 along one axis
  // give two image tiles and one kernel tile.
  MakeConvolutionTiles(img.GetSize(), tileDim, imageTiles);
  MakeConvolutionTiles(kernel.GetSize(), tileDim, kernelTiles);
  const size_t n = imageTiles.size(), m = kernelTiles.size();
  std::cout << "Convolution: tiles of image:  " << n << std::endl;
  std::cout << "Convolution: tiles of kernel: " << m << std::endl;

  P factor = 1;
  if (normalize) {
    // Summed at precision P, so integer kernels do not overflow their own type and a bool kernel
    // counts its set voxels. A kernel of 1, 2, 1 gives the factor 0.25.
    P sum = 0;
    for (size_t i = 0; i < kernel.GetImageSize(); ++i) sum += static_cast<P>(kernel.GetVoxel(i));
    factor = P(1) / sum;
    std::cout << "Convolution: kernel normalization factor: " << factor << std::endl;
  }
  auto freeMemoryLine = [](const char* what) {
    const size_t bytes = GetFreeMemory();
    std::cout << "Convolution: " << what << human_readable(bytes) << std::endl;
  };
  freeMemoryLine("free memory (START): ");
  // Convolution is linear in both operands, so the full result is made up of one contribution per
  // pair; the destination has to start cleared for that. The printed step number counts from 1:
  // with m = 3, j = 1 and k = 0 it is 4.
  for (size_t j = 0; j < n; ++j)
    for (size_t k = 0; k < m; ++k) {
      std::cout << "Convolution: evaluating tile: " << j * m + k + 1 << ". of " << n * m
                << " ## " << std::endl;
      freeMemoryLine("free memory when entering 'convolution_in_voi': ");
      convolution_in_voi<P, T, R>(img, kernel, *destination, imageTiles[j], kernelTiles[k],
                                  factor, boundary);
      freeMemoryLine("free memory when leaving 'convolution_in_voi': ");
    }
  if constexpr (std::is_integral_v<U>) {
    // Rounding waits until all pairs are done, because fractions from different tiles belong
    // together: 0.4 + 0.4 rounds to 1, while rounding each part first would give 0.
    for (size_t i = 0; i < imgStore.GetImageSize(); ++i)
      out.SetVoxel(i, LowBitsOfRounded<U>(static_cast<double>(imgStore.GetVoxel(i))));
  }
  freeMemoryLine("free memory (FINISH): ");
  std::cout << "Convolution: FFT based convolution successfully finished." << std::endl;
}

// R has to equal Destination<P, U>, otherwise the per-tile step instantiated here is not the one
// Convolution calls.
#define ORMO_INSTANTIATE_CONVOLUTION_(P, T, U, R)                                        \
  template void Convolution<P, T, U>(const Image3d<T>&, const Image3d<T>&, Image3d<U>&,  \
                                     bool, BoundaryConditionType);                       \
  template void convolution_in_voi<P, T, R>(                                             \
      const Image3d<T>&, const Image3d<T>&, Image3d<R>&, const VOI<T_pair<int, size_t>>&, \
      const VOI<T_pair<int, size_t>>&, P, BoundaryConditionType);                        \
  template double EstimateConvolutionMemory<P, T, R>(const Vector3d<size_t>&,            \
                                                     const Vector3d<size_t>&);           \
  template bool FindOptimalTileSize<P, T, R>(const Vector3d<size_t>&,                    \
                                             const Vector3d<size_t>&, Vector3d<size_t>&); \
  template bool FindOptimalTileSize<P, T, R>(                                            \
      const Vector3d<size_t>&, const Vector3d<size_t>&, Vector3d<size_t>&, size_t);
#define ORMO_INSTANTIATE_CONVOLUTION_CHECK_(T) \
  template void CheckConvolutionInputs(const Image3d<T>&, const Image3d<T>&);
// Uses the same lists as the extern declarations in the header, so each combination declared there
// gets its definition here and links.
ORMO_CONVOLUTION_COMBINATIONS(ORMO_INSTANTIATE_CONVOLUTION_)
ORMO_CONVOLUTION_INPUT_TYPES(ORMO_INSTANTIATE_CONVOLUTION_CHECK_)
#undef ORMO_INSTANTIATE_CONVOLUTION_
#undef ORMO_INSTANTIATE_CONVOLUTION_CHECK_

}  // namespace ormo
