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
// Unsigned grey scalars: 8-bit and 16-bit, also the components of colour voxels.
#define ORMO_UNSIGNED_GREY_TYPES(M) M(unsigned char) M(unsigned short)
// Floating-point scalars.
#define ORMO_FLOAT_TYPES(M) M(float) M(double)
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

// Types with a colour inversion (image files store them): grey, colour and bool.
#define ORMO_INVERTIBLE_TYPES(M) ORMO_GREY_TYPES(M) ORMO_COLOUR_TYPES(M) M(bool)

// Voxel types of the mask edge operators: grey scalars, bool and colour.
#define ORMO_EDGE_TYPES(M) ORMO_GREY_TYPES(M) M(bool) ORMO_COLOUR_TYPES(M)

// Types outlines are drawn into: 8/16-bit grey, 8-bit colour and binary.
#define ORMO_OUTLINE_TYPES(M) ORMO_UNSIGNED_GREY_TYPES(M) M(ormo::RGB_generic<unsigned char>) M(bool)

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

// ORMO_TYPE_PAIRS(M, LIST_A, LIST_B) applies M(A, B) to every type A of LIST_A with every type B
// of LIST_B, A running slowest; each list may hold up to thirteen types. It instantiates templates
// over pairs of voxel types (conversions) without spelling the pairs out.
#define ORMO_TYPE_PAIRS(M, LA, LB) ORMO_TP_ROWS_(M, (LB(ORMO_TP_ITEM_)) LA(ORMO_TP_ITEM_))
#define ORMO_TP_ITEM_(T) , T
#define ORMO_TP_EXPAND_(...) __VA_ARGS__
#define ORMO_TP_CAT_(a, b) ORMO_TP_CAT2_(a, b)
#define ORMO_TP_CAT2_(a, b) a##b
#define ORMO_TP_COUNT_(...) \
  ORMO_TP_EXPAND_(ORMO_TP_NTH_(__VA_ARGS__, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0))
#define ORMO_TP_NTH_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, N, ...) N
// Rows: one per type A, each with the parenthesised list of B (which begins with a comma).
#define ORMO_TP_ROWS_(M, items, ...) ORMO_TP_EXPAND_(ORMO_TP_ROWS2_(M, items __VA_ARGS__))
#define ORMO_TP_ROWS2_(M, items, ...) \
  ORMO_TP_CAT_(ORMO_TP_A_, ORMO_TP_COUNT_(__VA_ARGS__))(M, items, __VA_ARGS__)
#define ORMO_TP_A_1(M, b, a) ORMO_TP_ROW_(M, a, ORMO_TP_EXPAND_ b)
#define ORMO_TP_A_2(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_1(M, b, __VA_ARGS__)
#define ORMO_TP_A_3(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_2(M, b, __VA_ARGS__)
#define ORMO_TP_A_4(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_3(M, b, __VA_ARGS__)
#define ORMO_TP_A_5(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_4(M, b, __VA_ARGS__)
#define ORMO_TP_A_6(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_5(M, b, __VA_ARGS__)
#define ORMO_TP_A_7(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_6(M, b, __VA_ARGS__)
#define ORMO_TP_A_8(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_7(M, b, __VA_ARGS__)
#define ORMO_TP_A_9(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_8(M, b, __VA_ARGS__)
#define ORMO_TP_A_10(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_9(M, b, __VA_ARGS__)
#define ORMO_TP_A_11(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_10(M, b, __VA_ARGS__)
#define ORMO_TP_A_12(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_11(M, b, __VA_ARGS__)
#define ORMO_TP_A_13(M, b, a, ...) ORMO_TP_A_1(M, b, a) ORMO_TP_A_12(M, b, __VA_ARGS__)
#define ORMO_TP_ROW_(M, a, ...) ORMO_TP_EXPAND_(ORMO_TP_ROW2_(M, a __VA_ARGS__))
#define ORMO_TP_ROW2_(M, a, ...) \
  ORMO_TP_CAT_(ORMO_TP_B_, ORMO_TP_COUNT_(__VA_ARGS__))(M, a, __VA_ARGS__)
#define ORMO_TP_B_1(M, a, b) M(a, b)
#define ORMO_TP_B_2(M, a, b, ...) M(a, b) ORMO_TP_B_1(M, a, __VA_ARGS__)
#define ORMO_TP_B_3(M, a, b, ...) M(a, b) ORMO_TP_B_2(M, a, __VA_ARGS__)
#define ORMO_TP_B_4(M, a, b, ...) M(a, b) ORMO_TP_B_3(M, a, __VA_ARGS__)
#define ORMO_TP_B_5(M, a, b, ...) M(a, b) ORMO_TP_B_4(M, a, __VA_ARGS__)
#define ORMO_TP_B_6(M, a, b, ...) M(a, b) ORMO_TP_B_5(M, a, __VA_ARGS__)
#define ORMO_TP_B_7(M, a, b, ...) M(a, b) ORMO_TP_B_6(M, a, __VA_ARGS__)
#define ORMO_TP_B_8(M, a, b, ...) M(a, b) ORMO_TP_B_7(M, a, __VA_ARGS__)
#define ORMO_TP_B_9(M, a, b, ...) M(a, b) ORMO_TP_B_8(M, a, __VA_ARGS__)
#define ORMO_TP_B_10(M, a, b, ...) M(a, b) ORMO_TP_B_9(M, a, __VA_ARGS__)
#define ORMO_TP_B_11(M, a, b, ...) M(a, b) ORMO_TP_B_10(M, a, __VA_ARGS__)
#define ORMO_TP_B_12(M, a, b, ...) M(a, b) ORMO_TP_B_11(M, a, __VA_ARGS__)
#define ORMO_TP_B_13(M, a, b, ...) M(a, b) ORMO_TP_B_12(M, a, __VA_ARGS__)

#define ORMO_TYPELIST_ITEM_(T) T,
// ORMO_TYPE_LIST(ORMO_GREY_TYPES) is std::tuple<unsigned char, unsigned short, float>.
#define ORMO_TYPE_LIST(LIST) \
  typename ::ormo::typelist::Strip<LIST(ORMO_TYPELIST_ITEM_)::ormo::typelist::End>::type

// Grey scalars and double: real-valued inputs (the level-set input images).
#define ORMO_GREY_AND_DOUBLE_TYPES(M) ORMO_GREY_TYPES(M) M(double)
