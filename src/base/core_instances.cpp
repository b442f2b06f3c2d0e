// Instances of the core headers' inline helpers that the algorithm library uses: the metadata copy
// between images of different voxel types, Vector3d conversions and arithmetic, and the VOI and
// RGB comparisons.
#include <cstddef>

#include "image3d.h"
#include "rgb.h"
#include "vector3d.h"
#include "voi.h"

namespace ormo {

// ---- CopyImageProperties: output voxel type <- source voxel types ----------------------------

#define ORMO_COPY_PROPERTIES_(T, U) \
  template void Image3d<T>::CopyImageProperties<U>(const Image3d<U>&);

// The list macros apply a one-argument macro to each type in turn, so each of these fixes the
// output voxel type and leaves the source open. ORMO_COPY_INTO_UCHAR_(bool) becomes the instance
// of Image3d<unsigned char>::CopyImageProperties for a bool source.
#define ORMO_COPY_INTO_UCHAR_(U) ORMO_COPY_PROPERTIES_(unsigned char, U)
#define ORMO_COPY_INTO_USHORT_(U) ORMO_COPY_PROPERTIES_(unsigned short, U)
#define ORMO_COPY_INTO_FLOAT_(U) ORMO_COPY_PROPERTIES_(float, U)
#define ORMO_COPY_INTO_DOUBLE_(U) ORMO_COPY_PROPERTIES_(double, U)
#define ORMO_COPY_INTO_SIZE_(U) ORMO_COPY_PROPERTIES_(size_t, U)
#define ORMO_COPY_INTO_BOOL_(U) ORMO_COPY_PROPERTIES_(bool, U)

// Sources for the two integer grey outputs; floating types are absent, so no instance here copies
// from a float or double image into unsigned char or unsigned short.
#define ORMO_INTEGER_GREY_AND_BOOL_(M) M(unsigned char) M(unsigned short) M(bool)
// Gives three instances, one per source type. A pair may be instantiated explicitly only once in a
// program, so a type named beside ORMO_GREY_TYPES in the lines below must not be in that list as
// well.
ORMO_INTEGER_GREY_AND_BOOL_(ORMO_COPY_INTO_UCHAR_)
ORMO_INTEGER_GREY_AND_BOOL_(ORMO_COPY_INTO_USHORT_)
ORMO_COPY_PROPERTIES_(int, bool)
ORMO_GREY_TYPES(ORMO_COPY_INTO_FLOAT_) ORMO_COPY_INTO_FLOAT_(bool)
ORMO_GREY_TYPES(ORMO_COPY_INTO_DOUBLE_) ORMO_COPY_INTO_DOUBLE_(double) ORMO_COPY_INTO_DOUBLE_(bool)
ORMO_GREY_TYPES(ORMO_COPY_INTO_SIZE_) ORMO_COPY_INTO_SIZE_(size_t) ORMO_COPY_INTO_SIZE_(bool)
ORMO_GREY_TYPES(ORMO_COPY_INTO_BOOL_) ORMO_COPY_INTO_BOOL_(double) ORMO_COPY_INTO_BOOL_(size_t)
ORMO_COPY_INTO_BOOL_(bool)
ORMO_COPY_PROPERTIES_(RGB_generic<unsigned char>, RGB_generic<unsigned char>)
ORMO_COPY_PROPERTIES_(RGB_generic<unsigned short>, RGB_generic<unsigned short>)

#undef ORMO_INTEGER_GREY_AND_BOOL_
#undef ORMO_COPY_INTO_UCHAR_
#undef ORMO_COPY_INTO_USHORT_
#undef ORMO_COPY_INTO_FLOAT_
#undef ORMO_COPY_INTO_DOUBLE_
#undef ORMO_COPY_INTO_SIZE_
#undef ORMO_COPY_INTO_BOOL_
#undef ORMO_COPY_PROPERTIES_

// ---- Vector3d conversions (to <- from) -------------------------------------------------------

template Vector3d<size_t>::Vector3d(const Vector3d<int>&);
// Each direction is an instance of its own: this one does not supply int from float. A float holds
// every integer exactly only up to 16777216, so larger components can be rounded.
template Vector3d<float>::Vector3d(const Vector3d<int>&);
template Vector3d<int>::Vector3d(const Vector3d<float>&);
template Vector3d<int>::Vector3d(const Vector3d<double>&);
template Vector3d<int>::Vector3d(const Vector3d<size_t>&);
template Vector3d<float>::Vector3d(const Vector3d<size_t>&);

// ---- Vector3d arithmetic ---------------------------------------------------------------------

#define ORMO_VECTOR_SUM_TYPES_(M) M(int) M(float) M(double) M(size_t)
// Both operands and the result share T; the one sum of mixed types is instantiated separately
// below.
#define ORMO_VECTOR_ADD_SUB_(T)                                                        \
  template Vector3d<T> operator+(const Vector3d<T>&, const Vector3d<T>&);              \
  template Vector3d<T> operator-(const Vector3d<T>&, const Vector3d<T>&);
// Expands to eight instances, two operators for each of four component types.
ORMO_VECTOR_SUM_TYPES_(ORMO_VECTOR_ADD_SUB_)
#undef ORMO_VECTOR_ADD_SUB_
#undef ORMO_VECTOR_SUM_TYPES_

template Vector3d<int> operator*(const Vector3d<int>&, const Vector3d<int>&);
template Vector3d<float> operator*(const Vector3d<float>&, const Vector3d<float>&);
template Vector3d<float> operator/(const Vector3d<float>&, const Vector3d<float>&);
// The right operand is a plain number here, which makes this a different overload from the product
// of two vectors above.
template Vector3d<double> operator*(const Vector3d<double>&, double);
template Vector3d<float> operator/(const Vector3d<float>&, float);
template Vector3d<double> operator/(const Vector3d<double>&, double);
// Mixed operands: adding a size_t vector to an int vector gives an int vector, so the caller needs
// no conversion first.
template Vector3d<int> operator+(const Vector3d<int>&, const Vector3d<size_t>&);
template VOI<T_pair<int, size_t>> operator*(const VOI<T_pair<int, size_t>>&,
                                            const VOI<T_pair<int, size_t>>&);

// ---- comparisons -----------------------------------------------------------------------------

template bool operator==(const Vector3d<int>&, const Vector3d<int>&);
// Compares boxes of the <size_t, size_t> pair, the type that is also printed below, not the <int,
// size_t> pair of the product above.
template bool operator==(const VOI<T_pair<size_t, size_t>>&, const VOI<T_pair<size_t, size_t>>&);
template bool operator!=(const Vector3d<int>&, const Vector3d<int>&);
template bool operator!=(const Vector3d<size_t>&, const Vector3d<size_t>&);
template bool operator!=(const Vector3d<float>&, const Vector3d<float>&);
// std::sort and the set operations in neighbourhood.cpp order offsets with this operator, so it
// has to stay a strict weak ordering.
template bool operator<(const Vector3d<int>&, const Vector3d<int>&);
template bool operator<=(const Vector3d<int>&, const Vector3d<int>&);
template Vector3d<int> max(const Vector3d<int>&, const Vector3d<int>&);

// T is the whole colour type, not its component type, so the list has to pass complete RGB types.
#define ORMO_RGB_COMPARISONS_(T)                                                       \
  template bool operator==(const T&, const T&);                                        \
  template bool operator!=(const T&, const T&);
ORMO_COLOUR_TYPES(ORMO_RGB_COMPARISONS_)
#undef ORMO_RGB_COMPARISONS_

template std::ostream& operator<<(std::ostream&, const VOI<T_pair<size_t, size_t>>&);

// ---- numeric helpers -------------------------------------------------------------------------

template int Square(int);
// The result has the argument's type, so a float is not widened to double.
template float Square(float);
template double Square(double);

}  // namespace ormo
