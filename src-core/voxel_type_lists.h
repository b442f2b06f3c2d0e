#pragma once
// The one list of voxel types. Each family instantiates its templates by applying one of these
// macros to an instantiation macro M(T); the tests turn the same lists into GoogleTest type lists
// (ORMO_TYPE_LIST). Types are spelled fully qualified so the lists work in any namespace.
#include <complex>
#include <cstddef>
#include <tuple>

#include "rgb.h"
#include "vector3d.h"

// Grey scalars of microscopy images: 8-bit, 16-bit and float.
#define ORMO_GREY_TYPES(M) M(unsigned char) M(unsigned short) M(float)
// Floating-point scalars.
#define ORMO_FLOAT_TYPES(M) M(float) M(double)
// 8-bit and 16-bit grey.
#define ORMO_GREY_INTEGER_TYPES(M) M(unsigned char) M(unsigned short)
// Integer scalars with a voxel type of their own (labels, counts).
#define ORMO_INTEGER_TYPES(M) M(unsigned char) M(unsigned short) M(int) M(size_t)
// Colour voxels.
#define ORMO_COLOUR_TYPES(M) M(ormo::RGB_generic<unsigned char>) M(ormo::RGB_generic<unsigned short>)
// Vector voxels.
#define ORMO_VECTOR_TYPES(M) M(ormo::Vector3d<float>) M(ormo::Vector3d<double>)
// Complex voxels.
#define ORMO_COMPLEX_TYPES(M) M(std::complex<float>) M(std::complex<double>)
// Real scalars: grey types plus double, int, size_t and bool.
#define ORMO_SCALAR_TYPES(M) \
  M(unsigned char) M(unsigned short) M(int) M(float) M(double) M(size_t) M(bool)

// All thirteen voxel types of Image3d<T>.
#define ORMO_ALL_VOXEL_TYPES(M)                                                        \
  M(unsigned char) M(unsigned short) M(int) M(float) M(double)                         \
  M(ormo::RGB_generic<unsigned char>) M(ormo::RGB_generic<unsigned short>)             \
  M(ormo::Vector3d<float>) M(ormo::Vector3d<double>) M(std::complex<float>)            \
  M(std::complex<double>) M(size_t) M(bool)

namespace ormo::typelist {
struct End {};
template <class... T>
struct Strip;
template <class... T>
struct Strip<End, T...> {
  using type = std::tuple<T...>;
};
// Rotates the list until the end marker leads; what follows it is the list in its order.
template <class H, class... T>
struct Strip<H, T...> {
  using type = typename Strip<T..., H>::type;
};
}  // namespace ormo::typelist

#define ORMO_TYPELIST_ITEM_(T) T,
// ORMO_TYPE_LIST(ORMO_GREY_TYPES) is std::tuple<unsigned char, unsigned short, float>.
#define ORMO_TYPE_LIST(LIST) \
  typename ::ormo::typelist::Strip<LIST(ORMO_TYPELIST_ITEM_)::ormo::typelist::End>::type
