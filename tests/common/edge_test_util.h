#pragma once
// Shared pieces of the mask edge operator tests: seeded random images, the operators as named
// table entries with the region they compute, the response rule written out for the slow
// references, and the contract every operator keeps (output properties, borders, colour
// channels, output equal to input).
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "conversions.h"
#include "test_util.h"

namespace ormo_test {

using ormo::Image3d;
using ormo::RGB_generic;

template <class T>
using EdgeOp = void (*)(const Image3d<T>&, Image3d<T>&);

// Which voxels an operator computes: 3 or 2 voxels wide, in the slice or across slices too.
enum class Region { k3x3, k2x2, k3x3x3, k2x2x2 };

template <class T>
struct NamedOp {
  const char* name;
  EdgeOp<T> op;
  Region region;
};

inline bool Computed(Region r, size_t x, size_t y, size_t z, const ormo::Vector3d<size_t>& s) {
  const bool three = r == Region::k3x3 || r == Region::k3x3x3;
  const bool spansZ = r == Region::k3x3x3 || r == Region::k2x2x2;
  auto inside = [three](size_t c, size_t n) { return three ? c >= 1 && c + 2 <= n : c + 2 <= n; };
  return inside(x, s.x) && inside(y, s.y) && (!spansZ || inside(z, s.z));
}

// The operator of that name in a list.
template <class T>
EdgeOp<T> Named(const std::vector<NamedOp<T>>& ops, const std::string& name) {
  for (const auto& op : ops)
    if (name == op.name) return op.op;
  ADD_FAILURE() << "no operator " << name;
  return nullptr;
}

// ---- images -------------------------------------------------------------------------------------

template <class T>
struct Component {
  using type = T;
};
template <class C>
struct Component<RGB_generic<C>> {
  using type = C;
};

template <class C>
C RandomValue(std::mt19937& rng) {
  if constexpr (std::is_same_v<C, bool>) {
    return std::uniform_int_distribution<int>(0, 1)(rng) == 1;
  } else if constexpr (std::is_floating_point_v<C>) {
    // Magnitudes up to 1e8, where a float's last place is worth more than 1, so that the order
    // of the additions shows in the integer response.
    const float sign = std::uniform_int_distribution<int>(0, 1)(rng) ? 1.0f : -1.0f;
    return sign * std::pow(10.0f, std::uniform_real_distribution<float>(-1.0f, 8.0f)(rng));
  } else {
    return static_cast<C>(std::uniform_int_distribution<int>(0, std::numeric_limits<C>::max())(rng));
  }
}

// A seeded random image over the whole range of the type (float: magnitudes 0.1 .. 1e8).
template <class T>
Image3d<T> FullRangeImage(size_t x, size_t y, size_t z, unsigned seed) {
  std::mt19937 rng(seed);
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    if constexpr (std::is_same_v<T, typename Component<T>::type>) {
      img.SetVoxel(i, RandomValue<T>(rng));
    } else {
      using C = typename Component<T>::type;
      const C r = RandomValue<C>(rng), g = RandomValue<C>(rng), b = RandomValue<C>(rng);
      img.SetVoxel(i, T(r, g, b));
    }
  }
  return img;
}

// An image of value v everywhere.
template <class T>
Image3d<T> Filled(size_t x, size_t y, size_t z, T v) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  img.SetAllVoxels(v);
  return img;
}

// An image set by f(x, y, z).
template <class T, class F>
Image3d<T> Made(size_t sx, size_t sy, size_t sz, F f) {
  std::vector<T> values;
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x) values.push_back(static_cast<T>(f(x, y, z)));
  return ImageOf(sx, sy, sz, values);
}

// The voxels along x of the line (y, z).
template <class T>
std::vector<T> LineX(const Image3d<T>& img, size_t y, size_t z) {
  std::vector<T> line;
  for (size_t x = 0; x < img.GetSizeX(); ++x) line.push_back(img.GetVoxel(x, y, z));
  return line;
}

// ---- the response rule, written out for the references ----------------------------------------

// Truncation toward zero to a 32-bit integer; false for NaN and values outside the range.
inline bool Truncate(double v, long long& r) {
  if (std::isnan(v) || v <= -2147483649.0 || v >= 2147483648.0) return false;
  r = static_cast<long long>(v);
  return true;
}

// The stored voxel of response r: bounded to 0 .. the type's largest value (float: unbounded).
template <class C>
C Store(long long r) {
  if (r < 0) r = 0;
  if constexpr (std::is_same_v<C, bool>) {
    return r > 0;
  } else if constexpr (std::is_floating_point_v<C>) {
    return static_cast<float>(r);
  } else {
    return static_cast<C>(std::min<long long>(r, std::numeric_limits<C>::max()));
  }
}

// The voxel value as the computations read it (bool as 0 or 1).
template <class C>
float Value(const Image3d<C>& img, long x, long y, long z) {
  return static_cast<float>(img.GetVoxel(size_t(x), size_t(y), size_t(z)));
}

// Voxel equality (NaN equals NaN) and a printable form of a voxel.
template <class T>
bool SameValue(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, typename Component<T>::type>) {
    return a == b || (std::is_floating_point_v<T> && a != a && b != b);
  } else {
    return a.r == b.r && a.g == b.g && a.b == b.b;
  }
}
template <class T>
std::string Show(const T& v) {
  if constexpr (std::is_same_v<T, typename Component<T>::type>) {
    std::ostringstream s;
    s << +v;
    return s.str();
  } else {
    return "(" + Show(v.r) + ", " + Show(v.g) + ", " + Show(v.b) + ")";
  }
}

// Compares two images voxel by voxel.
template <class T>
::testing::AssertionResult SameVoxels(const Image3d<T>& a, const Image3d<T>& b) {
  if (a.GetSize() != b.GetSize()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < a.GetImageSize(); ++i)
    if (!SameValue(a.GetVoxel(i), b.GetVoxel(i)))
      return ::testing::AssertionFailure()
             << "voxel (" << a.GetX(i) << ", " << a.GetY(i) << ", " << a.GetZ(i)
             << "): " << Show(a.GetVoxel(i)) << " vs " << Show(b.GetVoxel(i));
  return ::testing::AssertionSuccess();
}

// Every voxel op computes on in equals Store<C>(reference(x, y, z)), the slow reference's
// response.
template <class C, class Reference>
void ExpectMatchesReference(const NamedOp<C>& op, const Image3d<C>& in, Reference reference) {
  SCOPED_TRACE(std::string(op.name) + " on " + ::ormo::VoxelTypeName<C>());
  Image3d<C> out;
  op.op(in, out);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const size_t x = in.GetX(i), y = in.GetY(i), z = in.GetZ(i);
    if (!Computed(op.region, x, y, z, in.GetSize())) continue;
    ASSERT_EQ(out.GetVoxel(i), Store<C>(reference(long(x), long(y), long(z))))
        << x << ',' << y << ',' << z;
  }
}

// f(C()) for each grey voxel type of the edge operators.
template <class F>
void ForEachGreyEdgeType(F f) {
  f((unsigned char)0);
  f((unsigned short)0);
  f(0.0f);
  f(false);
}

// ---- the contract of every operator ------------------------------------------------------------

// out takes in's size, resolution, offset and description; in is not changed.
template <class T>
void ExpectOutputTakesInputProperties(const NamedOp<T>& op) {
  SCOPED_TRACE(op.name);
  Image3d<T> in = FullRangeImage<T>(6, 5, 4, 3);
  in.SetResolution(ormo::Resolution(2.0f, 2.0f, 0.5f));
  in.SetOffset(ormo::Vector3d<float>(1.5f, -2.0f, 3.0f));
  in.SetDescription({{"Channel", "nuclei"}});
  const Image3d<T> before(in);
  Image3d<T> out;
  out.SetDescription({{"Old", "key"}});
  op.op(in, out);
  EXPECT_EQ(out.GetSize(), in.GetSize());
  EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
  EXPECT_TRUE(out.GetResolution().IsDefined());
  EXPECT_EQ(out.GetOffset(), in.GetOffset());
  EXPECT_EQ(out.GetDescription(), in.GetDescription());
  EXPECT_TRUE(SameVoxels(in, before));
}

// Voxels outside the region: a grey output that held more voxels keeps them, a new one has 0,
// a colour output has black whatever it held.
template <class T>
void ExpectBorderRule(const NamedOp<T>& op) {
  SCOPED_TRACE(op.name);
  constexpr bool colour = !std::is_same_v<T, typename Component<T>::type>;
  const Image3d<T> in = FullRangeImage<T>(6, 5, 4, 5);
  Image3d<T> fresh, used = Filled<T>(7, 7, 7, T(1));
  op.op(in, fresh);
  op.op(in, used);
  ASSERT_EQ(used.GetSize(), in.GetSize());
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const T f = fresh.GetVoxel(i), u = used.GetVoxel(i);
    if (Computed(op.region, in.GetX(i), in.GetY(i), in.GetZ(i), in.GetSize())) {
      ASSERT_TRUE(SameValue(f, u)) << "voxel " << i;
    } else {
      ASSERT_TRUE(SameValue(f, T(0))) << "voxel " << i << ": " << Show(f);
      ASSERT_TRUE(SameValue(u, T(colour ? 0 : 1))) << "voxel " << i << ": " << Show(u);
    }
  }
}

// A colour image gives in each channel what the grey operator gives on that channel.
template <class C>
void ExpectColourIsPerChannel(const NamedOp<RGB_generic<C>>& colour, const NamedOp<C>& grey) {
  SCOPED_TRACE(colour.name);
  Image3d<RGB_generic<C>> in = FullRangeImage<RGB_generic<C>>(7, 6, 5, 9);
  in.SetResolution(ormo::Resolution(1.0f, 1.0f, 0.5f));
  Image3d<RGB_generic<C>> out;
  colour.op(in, out);
  Image3d<C> channel[3], result[3];
  ormo::RGBtoGray(in, channel[0], channel[1], channel[2]);
  ormo::RGBtoGray(out, result[0], result[1], result[2]);
  for (int c = 0; c < 3; ++c) {
    Image3d<C> expected;
    grey.op(channel[c], expected);
    EXPECT_TRUE(SameVoxels(result[c], expected)) << "channel " << c;
  }
}

// Calling with out being in gives what a separate output gets, computed region and border alike.
template <class T>
void ExpectOutputMayBeInput(const NamedOp<T>& op) {
  SCOPED_TRACE(op.name);
  Image3d<T> in = FullRangeImage<T>(7, 6, 5, 13);
  Image3d<T> separate(in);
  op.op(in, separate);
  op.op(in, in);
  EXPECT_TRUE(SameVoxels(in, separate));
}

// A constant image gives 0 at every computed voxel.
template <class T>
void ExpectConstantGivesZero(const NamedOp<T>& op, T value) {
  SCOPED_TRACE(op.name);
  const Image3d<T> in = Filled<T>(6, 5, 4, value);
  Image3d<T> out;
  op.op(in, out);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    if (!Computed(op.region, in.GetX(i), in.GetY(i), in.GetZ(i), in.GetSize())) continue;
    ASSERT_TRUE(SameValue(out.GetVoxel(i), T(0))) << "voxel " << i << ": " << Show(out.GetVoxel(i));
  }
}

// The contract for every operator of a family and every voxel type of the edge operators;
// ops(T()) lists the family's operators for T, in the same order for every T.
template <class Ops>
void ExpectEdgeContract(Ops ops) {
  auto forType = [&](auto tag) {
    using T = decltype(tag);
    for (const auto& op : ops(tag)) {
      SCOPED_TRACE(::ormo::VoxelTypeName<T>());
      ExpectOutputTakesInputProperties(op);
      ExpectBorderRule(op);
      ExpectOutputMayBeInput(op);
      ExpectConstantGivesZero(op, T(1));
      ExpectConstantGivesZero(op, T(200));
    }
  };
  std::apply([&](auto... tag) { (forType(tag), ...); }, ORMO_TYPE_LIST(ORMO_EDGE_TYPES)());
  auto perChannel = [&](auto component) {
    using C = decltype(component);
    const auto grey = ops(C());
    const auto colour = ops(RGB_generic<C>());
    for (size_t k = 0; k < grey.size(); ++k) ExpectColourIsPerChannel(colour[k], grey[k]);
  };
  perChannel((unsigned char)0);
  perChannel((unsigned short)0);
}

}  // namespace ormo_test
