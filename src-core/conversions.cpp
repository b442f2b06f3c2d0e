/*
 * Converts voxel images between element types, splits and joins colour channels, and frames an
 * image with a border. Apart from CopyChannelBack, which needs an output that already has the
 * right voxel count, the image functions settle the output's metadata and size before they write
 * voxels. Sizing may replace the output's storage, so pointers into it are taken only afterwards.
 * VoxelConversion handles single values by its own rule, and the image functions do not call it.
 */
#include "conversions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <type_traits>

namespace ormo {

namespace {

// The low bits of the value truncated to a 64-bit integer; 0 when that integer does not exist.
template <class G, class R>
G LowBitsOfTruncation(R v) {
  const long double lv = static_cast<long double>(v);
  // Both bounds are exact in long double; NaN fails the test.
  if (!(lv > -9223372036854775809.0L && lv < 9223372036854775808.0L)) return 0;
  // Two steps, because converting a floating value straight to a narrow unsigned type is undefined
  // when it does not fit. The second step wraps modulo the range of G: for unsigned char, 513.9
  // becomes 513 and then 1, and -2.5 becomes -2 and then 254.
  return static_cast<G>(static_cast<std::int64_t>(lv));
}

// Component c (0 r, 1 g, 2 b) of a colour voxel, by reference.
template <class C>
auto& Channel(RGB_generic<C>& v, int c) {
  // Any c other than 0 or 1 selects blue, so callers taking a channel from outside check it with
  // ValidChannel first.
  return c == 0 ? v.r : c == 1 ? v.g : v.b;
}
template <class C>
const auto& Channel(const RGB_generic<C>& v, int c) {
  return c == 0 ? v.r : c == 1 ? v.g : v.b;
}

bool ValidChannel(int c) { return c >= 0 && c <= 2; }

}  // namespace

template <class In, class Out>
VoxelConversion<In, Out>& VoxelConversion<In, Out>::operator=(const VoxelConversion&) {
  return *this;
}

template <class In, class Out>
Out VoxelConversion<In, Out>::Convert(In v) {
  // bool has to be tested first: it is an integral type too, and a plain cast would turn -3 into
  // true, whereas here only values above zero do. 0.5 gives true and NaN gives false.
  if constexpr (std::is_same_v<Out, bool>) {
    return v > 0;
  } else if constexpr (std::is_floating_point_v<Out>) {
    return static_cast<Out>(v);
  } else if constexpr (std::is_integral_v<In>) {
    // Integer to unsigned conversion is already defined as wrapping, so int needs no detour
    // through LowBitsOfTruncation.
    return static_cast<Out>(v);
  } else {
    return LowBitsOfTruncation<Out>(v);
  }
}

template <class T>
void BinaryToScalar(const Image3d<bool>& in, Image3d<T>& out) {
  out.CopyImageProperties(in);
  // The bytes of the bools (0 and 1) converted: the same values as choosing 1 or 0, and the loop
  // vectorises.
  const unsigned char* __restrict src = reinterpret_cast<const unsigned char*>(in.begin());
  // Taken after CopyImageProperties, whose MakeRoom may have replaced the storage. __restrict
  // holds because the two images are distinct objects, each with its own valarray.
  T* __restrict dst = out.begin();
  const size_t n = in.GetImageSize();
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<T>(src[i]);
}

template <class G>
void GrayToBinary(const Image3d<G>& in, Image3d<bool>& out) {
  out.CopyImageProperties(in);
  std::transform(in.begin(), in.end(), out.begin(), [](G v) { return v != 0; });
}

template <class G, class F>
void GrayToFloat(const Image3d<G>& in, Image3d<F>& out) {
  out.CopyImageProperties(in);
  std::transform(in.begin(), in.end(), out.begin(), [](G v) { return static_cast<F>(v); });
}

template <class G, class F>
void GrayToFloatNormalized(const Image3d<G>& in, Image3d<F>& out) {
  out.CopyImageProperties(in);
  // GetRange leaves both untouched for an image without voxels, so the equal starting values send
  // that case into the constant branch below.
  G min = 0, max = 0;
  in.GetRange(min, max);
  if (max == min) {
    out.SetAllVoxels(F(1));
    return;
  }
  // The subtraction is done in int, where differences of unsigned char or unsigned short values
  // are exact. With voxels from 50 to 200 the range is 150, and 125 becomes 75 / 150 = 0.5.
  const F range = static_cast<F>(int(max) - int(min));
  std::transform(in.begin(), in.end(), out.begin(),
                 [min, range](G v) { return static_cast<F>(int(v) - int(min)) / range; });
}

template <class F, class G>
void FloatToGray(const Image3d<F>& in, Image3d<G>& out) {
  out.MakeRoom(in.GetSize());
  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  // The extremes start reversed so that the first finite voxel replaces both; hence two separate
  // tests in the loop rather than an else. NaN fails both comparisons and does not affect the
  // range.
  F max = std::numeric_limits<F>::lowest(), min = std::numeric_limits<F>::max();
  for (const F v : in) {
    if (v > max) max = v;
    if (min > v) min = v;
  }
  const F range = max - min;
  const F top = static_cast<F>(std::numeric_limits<G>::max());
  // Written as a negation so that it also catches a range that is not positive because no voxel
  // was counted, as when all are NaN: max is then still below min.
  if (!(range > 0)) {
    // A constant image: every quotient would be 0 / 0.
    std::fill(out.begin(), out.end(), G(0));
    return;
  }
  std::transform(in.begin(), in.end(), out.begin(), [min, range, top](F v) {
    // Dividing before scaling makes the largest voxel exactly 1 and so exactly top. For unsigned
    // char and voxels from -1 to 3, the value 1 gives 255 * (2 / 4) = 127.5, stored as 127.
    const F scaled = top * ((v - min) / range);
    // NaN (a NaN voxel, or an infinite range) gives 0; otherwise scaled lies in [0, top].
    return scaled >= 0 ? static_cast<G>(scaled) : G(0);
  });
}

template <class F, class G>
void FloatToGrayNoWeight(const Image3d<F>& in, Image3d<G>& out) {
  out.MakeRoom(in.GetSize());
  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  const F top = static_cast<F>(std::numeric_limits<G>::max());
  std::transform(in.begin(), in.end(), out.begin(), [top](F v) {
    // Both limits are tested before the cast, which would be undefined for a value outside G. For
    // unsigned char, 300 gives 255, 254.9 gives 254 and -0.5 gives 0.
    if (v > top) return std::numeric_limits<G>::max();
    if (v >= 0) return static_cast<G>(v);
    return G(0);  // negative or NaN
  });
}

template <class RGB, class G>
bool CopyChannel(const Image3d<RGB>& in, Image3d<G>& out, int channel) {
  if (!ValidChannel(channel)) return false;
  out.SetOffset(in.GetOffset());
  out.SetResolution(in.GetResolution());
  out.MakeRoom(in.GetWidth(), in.GetHeight(), in.GetNumSlices());
  std::transform(in.begin(), in.end(), out.begin(),
                 [channel](const RGB& v) { return Channel(v, channel); });
  return true;
}

template <class G, class RGB>
bool CopyChannelBack(const Image3d<G>& in, Image3d<RGB>& out, int channel) {
  // out is not resized here, so equal voxel counts are what keep the write pointer below inside
  // its storage.
  if (!ValidChannel(channel) || in.GetImageSize() != out.GetImageSize()) return false;
  RGB* o = out.begin();
  for (const G v : in) Channel(*o++, channel) = v;
  return true;
}

template <class RGB, class G>
void RGBtoGray(const Image3d<RGB>& in, Image3d<G>& red, Image3d<G>& green, Image3d<G>& blue) {
  // The results can be ignored: CopyChannel fails only for a channel outside 0 to 2.
  CopyChannel(in, red, 0);
  CopyChannel(in, green, 1);
  CopyChannel(in, blue, 2);
}

template <class G, class RGB>
void GrayToRGB(const Image3d<G>& red, const Image3d<G>& green, const Image3d<G>& blue,
               Image3d<RGB>& out) {
  auto differ = [&](auto get) {
    return get(red) != get(green) || get(red) != get(blue) || get(blue) != get(green);
  };
  // Checked before out is touched. Equal sizes also let the loop below index all three inputs with
  // red's voxel count.
  if (differ([](const Image3d<G>& i) { return i.GetOffset(); }) ||
      differ([](const Image3d<G>& i) { return i.GetSize(); }) ||
      differ([](const Image3d<G>& i) { return i.GetResolution().GetRes(); }))
    throw InternalException("Couldn't compose images of different parameters");
  out.SetOffset(red.GetOffset());
  out.SetResolution(red.GetResolution());
  out.MakeRoom(red.GetWidth(), red.GetHeight(), red.GetNumSlices());
  const G* r = red.begin();
  const G* g = green.begin();
  const G* b = blue.begin();
  RGB* o = out.begin();
  for (size_t i = 0, n = red.GetImageSize(); i < n; ++i) o[i] = RGB(r[i], g[i], b[i]);
}

template <class T>
void GenerateDummyVoxels(const Image3d<T>& in, Image3d<T>& out, T value,
                         const Vector3d<size_t>& border) {
  if (&in == &out) {
    // Framing reallocates and overwrites the output, so read from a copy.
    const Image3d<T> copy(in);
    // Recurses once only, since the copy is a different object from out.
    GenerateDummyVoxels(copy, out, value, border);
    return;
  }
  const Vector3d<size_t> s = in.GetSize();
  std::cout << s << '\n';
  const bool flat = s.z == 1;
  const Vector3d<size_t> b(border.x, border.y, flat ? 0 : border.z);
  // A framed size that wraps around would place the rows outside the output.
  auto grows = [](size_t n, size_t w) {
    // Equivalent to n + 2 * w <= max, rearranged so that the test itself cannot wrap.
    return w <= (std::numeric_limits<size_t>::max() - n) / 2;
  };
  if (!grows(s.x, b.x) || !grows(s.y, b.y) || !grows(s.z, b.z))
    throw InternalException("GenerateDummyVoxels: Size overflow.");
  // A 4 x 3 x 1 input with border (1, 2, 5) becomes 6 x 7 x 1, the z border being dropped. Each
  // axis is known to fit here; the product of the three is checked by MakeRoom, which throws.
  const Vector3d<size_t> framed(s.x + 2 * b.x, s.y + 2 * b.y, s.z + 2 * b.z);
  std::cout << framed << '\n';
  out.SetResolution(in.GetResolution());
  out.MakeRoom(framed);
  // Fills everything, then the rows are copied over the middle. An empty input therefore still
  // yields a frame: 0 x 0 x 0 with border 1 gives 2 x 2 x 2 voxels of value.
  std::fill(out.begin(), out.end(), value);
  if (in.IsEmpty()) return;
  for (size_t z = 0; z < s.z; ++z)
    for (size_t y = 0; y < s.y; ++y) {
      // Voxels along x are contiguous, so a row moves as one run; input voxel (x, y, z) lands at
      // (x + b.x, y + b.y, z + b.z).
      const T* row = in.GetVoxelAddr(0, y, z);
      std::copy(row, row + s.x, out.GetVoxelAddr(b.x, y + b.y, z + b.z));
    }
}

// ---- instantiations ------------------------------------------------------------------------

#define ORMO_CONVERSION_SOURCES_(M) M(int) M(float) M(long double)
#define ORMO_CONVERSION_TARGETS_(M) ORMO_UNSIGNED_GREY_TYPES(M) M(float) M(bool)
// The template bodies live in this source file, so other units can link only against the types
// instantiated here. Supporting another voxel type means extending these lists.
#define ORMO_INST_VOXEL_CONVERSION_(In, Out) template class VoxelConversion<In, Out>;
ORMO_TYPE_PAIRS(ORMO_INST_VOXEL_CONVERSION_, ORMO_CONVERSION_SOURCES_, ORMO_CONVERSION_TARGETS_)

#define ORMO_INST_BINARY_TO_SCALAR_(T) \
  template void BinaryToScalar<T>(const Image3d<bool>&, Image3d<T>&);
ORMO_UNSIGNED_GREY_TYPES(ORMO_INST_BINARY_TO_SCALAR_)
ORMO_FLOAT_TYPES(ORMO_INST_BINARY_TO_SCALAR_)

#define ORMO_INST_GRAY_TO_BINARY_(G) \
  template void GrayToBinary<G>(const Image3d<G>&, Image3d<bool>&);
ORMO_UNSIGNED_GREY_TYPES(ORMO_INST_GRAY_TO_BINARY_)

#define ORMO_INST_GRAY_TO_FLOAT_(G, F)                                       \
  template void GrayToFloat<G, F>(const Image3d<G>&, Image3d<F>&);           \
  template void GrayToFloatNormalized<G, F>(const Image3d<G>&, Image3d<F>&); \
  template void FloatToGray<F, G>(const Image3d<F>&, Image3d<G>&);           \
  template void FloatToGrayNoWeight<F, G>(const Image3d<F>&, Image3d<G>&);
ORMO_TYPE_PAIRS(ORMO_INST_GRAY_TO_FLOAT_, ORMO_UNSIGNED_GREY_TYPES, ORMO_FLOAT_TYPES)

#define ORMO_INST_CHANNELS_(G)                                                                  \
  template bool CopyChannel<RGB_generic<G>, G>(const Image3d<RGB_generic<G>>&, Image3d<G>&,     \
                                               int);                                            \
  template bool CopyChannelBack<G, RGB_generic<G>>(const Image3d<G>&, Image3d<RGB_generic<G>>&, \
                                                   int);                                        \
  template void RGBtoGray<RGB_generic<G>, G>(const Image3d<RGB_generic<G>>&, Image3d<G>&,       \
                                             Image3d<G>&, Image3d<G>&);                         \
  template void GrayToRGB<G, RGB_generic<G>>(const Image3d<G>&, const Image3d<G>&,              \
                                             const Image3d<G>&, Image3d<RGB_generic<G>>&);
ORMO_UNSIGNED_GREY_TYPES(ORMO_INST_CHANNELS_)

#define ORMO_INST_DUMMY_VOXELS_(T) \
  template void GenerateDummyVoxels<T>(const Image3d<T>&, Image3d<T>&, T, const Vector3d<size_t>&);
ORMO_GREY_TYPES(ORMO_INST_DUMMY_VOXELS_)

}  // namespace ormo
