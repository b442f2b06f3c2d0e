#pragma once
// Kernel and border records passed between the linear filters, the edge detectors and client
// code. Every array they point to comes from array new and is released with array delete by the
// record that holds it; arrays stored directly into the public fields must follow that rule.
#include <cstddef>

#include "image3d.h"
#include "vector3d.h"

namespace ormo {

// Voxel types of the dense kernel record.
#define ORMO_FILTER_KERNEL_TYPES(M) M(unsigned char) M(unsigned short) M(double)

// A dense kernel of up to three dimensions, x fastest, with a divisor. A one-dimensional kernel of
// n taps has the size (n, 1, 1). Copies are deep.
template <class T>
struct Filter {
  Vector3d<size_t> size;
  T* coefficients;  // Size() values; null only in a default record
  double divisor;   // what a sum weighted with the coefficients is to be divided by

  Filter();
  Filter(const Filter& src);
  ~Filter();
  // Deep copy; a source without coefficients gives an empty (non-null) array. The new array is
  // allocated before the old one is released, so a failed assignment changes nothing.
  Filter& operator=(const Filter& src);
  size_t Size() const { return size.x * size.y * size.z; }
};

// dst = src, divisor included.
template <class T>
void Convert(Filter<T>& dst, const Filter<T>& src);

// Every coefficient rounded (plus 0.5, truncated toward zero) into D; the divisor becomes the sum
// of the converted values. A value outside D's range throws "Convert: Can't convert a<source type>:
// out of range." and leaves dst as it was. Pairs: (unsigned char, unsigned short),
// (unsigned char, double), (unsigned short, unsigned char), (unsigned short, double).
template <class D, class S>
void Convert(Filter<D>& dst, const Filter<S>& src);

// Three one-dimensional kernels, one per axis; an axis without a kernel (null, length 0) is not
// filtered. Two or three axes may share one array: an axis either owns its array or uses exactly
// the array of an earlier axis (x before y before z), with the same length and divisor.
template <class T>
struct Separable3dFilter {
  T* xKernel;
  T* yKernel;
  T* zKernel;
  T xDivisor, yDivisor, zDivisor;
  int xLength, yLength, zLength;

  Separable3dFilter();
  // Deep copy keeping the sharing between axes; a non-zero mirror reverses every kernel.
  Separable3dFilter(const Separable3dFilter& src, int mirror = 0);
  // Deep copy, as the copy constructor without mirroring.
  Separable3dFilter& operator=(const Separable3dFilter& src);
  ~Separable3dFilter();

  // Releases every array once, however it is shared; lengths become 0, divisors stay.
  void DisposeData();
  // Writes the record to std::cout.
  void PrintFilter();
};

// Values assumed beyond the image borders along each axis. The before-array of an axis of width w
// holds the coordinates -w .. -1 in increasing order, the after-array the coordinates N .. N+w-1;
// one value stands for the whole plane at its coordinate. An axis has both arrays or none; its two
// arrays may be one array, and an axis may use exactly the arrays of an earlier axis.
template <class T>
struct BorderPadding {
  T* xBefore;
  T* xAfter;
  T* yBefore;
  T* yAfter;
  T* zBefore;
  T* zAfter;
  int xWidth, yWidth, zWidth;

  BorderPadding();
  // Deep copy keeping the sharing; a non-zero mirror reverses every array.
  BorderPadding(const BorderPadding& src, int mirror = 0);
  // Deep copy, as the copy constructor without mirroring.
  BorderPadding& operator=(const BorderPadding& src);
  ~BorderPadding();

  // Releases every array once, however it is shared; widths become 0.
  void DisposeData();
  // Writes the record to std::cout.
  void PrintPaddings();
};

// Gives border, after releasing what it held, zeros of width length / 2 on both sides of every
// axis that filter filters (one array per axis serves both sides), as SeparableConvolution needs.
template <class T>
void PrepareZeroBoundaryForFilter(const Separable3dFilter<T>& filter, BorderPadding<T>& border);

#define ORMO_EXTERN_FILTER_(T) extern template struct Filter<T>;
ORMO_FILTER_KERNEL_TYPES(ORMO_EXTERN_FILTER_)
#undef ORMO_EXTERN_FILTER_
#define ORMO_EXTERN_SEPARABLE_(T)              \
  extern template struct Separable3dFilter<T>; \
  extern template struct BorderPadding<T>;
ORMO_FLOAT_TYPES(ORMO_EXTERN_SEPARABLE_)
#undef ORMO_EXTERN_SEPARABLE_

}  // namespace ormo
