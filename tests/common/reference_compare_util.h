#pragma once
// Inputs and checks for holding a fast kernel to the slow reference code it replaced: seeded
// images whose voxels mix the type's extreme values (and for float NaN, infinities, signed zeros
// and subnormals) with ordinary ones, a real micrograph stack, and a bitwise image comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "../../bench/nuclei_volume.h"
#include "image3d.h"
#include "rgb.h"
#include "test_util.h"

namespace ormo_test {

template <class T>
struct IsRgb : std::false_type {};
template <class C>
struct IsRgb<ormo::RGB_generic<C>> : std::true_type {};
template <class T>
struct IsVector3d : std::false_type {};
template <class F>
struct IsVector3d<ormo::Vector3d<F>> : std::true_type {};

// One value of T: a quarter of the draws an extreme or special value, the rest uniform.
template <class T>
T MixedValue(std::mt19937& rng) {
  if constexpr (IsRgb<T>::value) {
    using C = decltype(T().r);
    return T(MixedValue<C>(rng), MixedValue<C>(rng), MixedValue<C>(rng));
  } else if constexpr (IsVector3d<T>::value) {
    using F = decltype(T().x);
    return T(MixedValue<F>(rng), MixedValue<F>(rng), MixedValue<F>(rng));
  } else if constexpr (std::is_same_v<T, bool>) {
    return (rng() & 1) != 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    using L = std::numeric_limits<T>;
    const T special[] = {L::quiet_NaN(), L::infinity(), -L::infinity(), T(0), -T(0), L::max(),
                         L::lowest(),    L::min(),      L::denorm_min(), T(1), T(-1)};
    if (rng() % 4 == 0) return special[rng() % (sizeof(special) / sizeof(special[0]))];
    return static_cast<T>(std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng));
  } else {
    using L = std::numeric_limits<T>;
    const T special[] = {L::lowest(), L::max(), T(0), T(1), static_cast<T>(L::max() - 1)};
    if (rng() % 4 == 0) return special[rng() % (sizeof(special) / sizeof(special[0]))];
    return static_cast<T>(std::uniform_int_distribution<long long>(
        static_cast<long long>(L::lowest() / 2), static_cast<long long>(L::max() / 2))(rng));
  }
}

template <class T>
ormo::Image3d<T> MixedImage(size_t x, size_t y, size_t z, unsigned seed) {
  std::mt19937 rng(seed);
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (T& v : img) v = MixedValue<T>(rng);
  return img;
}

// tests/data/cell_skimage_stack.tif (64 x 48 x 6, 8 bits, made by
// tests/scripts/make_cell_stack_fixture.py) as T: the 8-bit values for unsigned char, v * 257
// for unsigned short (so 255 becomes 65535), v - 128 for int, v / 255 for float and double,
// v > 128 for bool, and for colours red from the voxel, green from its x and blue from its y
// neighbour (from the voxel itself where the neighbour lies past the end).
// The file is read once per test program, its progress lines held back.
template <class T>
ormo::Image3d<T> CellStack() {
  static const ormo::Image3d<unsigned char> cell = [] {
    ormo::Image3d<unsigned char> c;
    Capture(std::cerr, [&] {
      c.ReadImage((std::string(ORMO_TEST_DATA_DIR) + "/cell_skimage_stack.tif").c_str());
    });
    return c;
  }();
  ormo::Image3d<T> img;
  img.CopyImageProperties(cell);
  const size_t n = cell.GetImageSize();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char v = cell.GetVoxel(i);
    if constexpr (IsRgb<T>::value) {
      using C = decltype(T().r);
      const auto c = [&](size_t j) {
        const unsigned char w = cell.GetVoxel(j < n ? j : i);
        return sizeof(C) == 1 ? static_cast<C>(w) : static_cast<C>(w * 257);
      };
      img.SetVoxel(i, T(c(i), c(i + 1), c(i + cell.GetSizeX())));
    } else if constexpr (std::is_same_v<T, bool>) {
      img.SetVoxel(i, v > 128);
    } else if constexpr (std::is_floating_point_v<T>) {
      img.SetVoxel(i, static_cast<T>(v) / T(255));
    } else if constexpr (std::is_same_v<T, unsigned short>) {
      img.SetVoxel(i, static_cast<unsigned short>(v * 257));
    } else if constexpr (std::is_same_v<T, int>) {
      img.SetVoxel(i, static_cast<int>(v) - 128);
    } else {
      img.SetVoxel(i, static_cast<T>(v));
    }
  }
  return img;
}

// The benchmarks' nuclei-like intensities (bright balls of 1000 to 1120 on a noisy background
// of 100 to 220) as T: as they are for the wider number types, an eighth for unsigned char, the
// nuclei for bool, and grey for colours.
template <class T>
ormo::Image3d<T> NucleiLike(size_t x, size_t y, size_t z, size_t count) {
  const ormo::Image3d<unsigned short> src = ormo_bench::MakeNuclei(x, y, z, count).intensity;
  ormo::Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < src.GetImageSize(); ++i) {
    const unsigned short v = src.GetVoxel(i);
    if constexpr (IsRgb<T>::value) {
      using C = decltype(T().r);
      const C c = static_cast<C>(sizeof(C) == 1 ? v >> 3 : v);
      img.SetVoxel(i, T(c, c, c));
    } else if constexpr (std::is_same_v<T, bool>) {
      img.SetVoxel(i, v > 500);
    } else {
      img.SetVoxel(i, static_cast<T>(sizeof(T) == 1 ? v >> 3 : v));
    }
  }
  return img;
}

// Whether v is a NaN: any voxel type, per channel for the colours.
template <class T>
bool IsNaN(const T& v) {
  if constexpr (std::is_floating_point_v<T>) return std::isnan(v);
  else return false;
}

// Whether two images have the same size, resolution and offset and the same voxel bytes (the
// sign of zero included), a NaN matching any NaN: which NaN a sum of NaNs or of an infinity
// times 0 gives depends on the order the compiler picks for the operands, not on the code.
template <class T>
void ExpectSameImage(const ormo::Image3d<T>& actual, const ormo::Image3d<T>& expected,
                     const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(actual.GetSize(), expected.GetSize());
  EXPECT_EQ(actual.GetResolution().IsDefined(), expected.GetResolution().IsDefined());
  EXPECT_EQ(actual.GetResolution().GetRes(), expected.GetResolution().GetRes());
  EXPECT_EQ(actual.GetOffset(), expected.GetOffset());
  const size_t n = actual.GetImageSize();
  for (size_t i = 0; i < n; ++i) {
    const T& a = actual.begin()[i];
    const T& e = expected.begin()[i];
    if (IsNaN(a) && IsNaN(e)) continue;
    if (std::memcmp(&a, &e, sizeof(T)) != 0) {
      ADD_FAILURE() << "first differing voxel " << i << " of " << n;
      return;
    }
  }
}

}  // namespace ormo_test
