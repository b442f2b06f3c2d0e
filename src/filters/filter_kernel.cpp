/*
 * Manages the memory behind the kernels and border values of the linear filters: deep copies,
 * conversion between coefficient types, release, printing and zero borders. The single-array
 * record is assigned by allocating first and releasing afterwards, while the three-axis records
 * build a full copy and swap it in. Since axes may hold the same pointer, copying first duplicates
 * the distinct arrays and then repeats the sharing, and release goes through DeleteDistinct.
 * PrepareZeroBoundaryForFilter reads the kernel lengths, so it has to run after they are set and
 * again when one changes.
 */
#include "filters/filter_kernel.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>

namespace ormo {

namespace {

// Array identification in the printers: the address cut to 32 bits, so shared arrays show alike.
std::int32_t ArrayId(const void* p) {
  // The cut number can be negative, and two different arrays whose low 32 bits agree print alike,
  // so it helps a reader but does not prove identity.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)));
}

// A new array of n values, copied from src (reversed when mirror is set).
template <class T>
T* CopyArray(const T* src, int n, bool mirror) {
  // An n of 0 still gives a non-null array, so a copied axis of width 0 stays distinct from an
  // absent one. The caller owns the result.
  T* dst = new T[n];
  for (int j = 0; j < n; ++j) dst[j] = src[mirror ? n - 1 - j : j];
  return dst;
}

// Releases each distinct non-null pointer of the list once.
template <class T, size_t N>
void DeleteDistinct(T* const (&p)[N]) {
  // The caller's fields keep their old addresses, so it has to null them afterwards or a second
  // release would free the arrays again.
  for (size_t i = 0; i < N; ++i) {
    if (!p[i]) continue;
    bool seen = false;
    // For {a, a, b} the second entry finds its equal at k = 0 and is skipped, which leaves one
    // delete for a and one for b.
    for (size_t k = 0; k < i; ++k) seen = seen || p[k] == p[i];
    if (!seen) delete[] p[i];
  }
}

// Whether p[i] is null or repeats an earlier entry.
template <class T, size_t N>
bool NullOrRepeat(T* const (&p)[N], size_t i) {
  // True tells the copy constructors to allocate nothing: the axis is absent or will receive the
  // copy made for an earlier one.
  if (!p[i]) return true;
  for (size_t k = 0; k < i; ++k)
    if (p[k] == p[i]) return true;
  return false;
}

template <class T>
void PrintValues(const T* v, int n) {
  // The last value is printed outside the loop to avoid a trailing comma, so n must be at least 1;
  // the printers test for that first.
  for (int j = 0; j + 1 < n; ++j) std::cout << v[j] << ",";
  std::cout << v[n - 1];
}

}  // namespace

// ---- Filter ----------------------------------------------------------------------------------

template <class T>
Filter<T>::Filter() : size(0), coefficients(nullptr), divisor(0) {}

// Delegating to the default constructor gives the assignment a null array to release, and the
// destructor the same null if the allocation throws.
template <class T>
Filter<T>::Filter(const Filter& src) : Filter() {
  *this = src;
}

template <class T>
Filter<T>::~Filter() {
  delete[] coefficients;
}

template <class T>
Filter<T>& Filter<T>::operator=(const Filter& src) {
  if (&src == this) return *this;
  const size_t n = src.Size();
  T* fresh = new T[n]();
  // A source that claims coefficients but holds none reads as zeros, never through null.
  if (src.coefficients) std::copy(src.coefficients, src.coefficients + n, fresh);
  delete[] coefficients;
  coefficients = fresh;
  size = src.size;
  divisor = src.divisor;
  return *this;
}

// Being more specialised, this overload wins over the rounding one below when both types agree, so
// double coefficients keep their fractions and the divisor is not recomputed.
template <class T>
void Convert(Filter<T>& dst, const Filter<T>& src) {
  dst = src;
}

// The values go into a temporary array and dst is touched after the last one has passed, so a
// throw half way frees the temporary alone.
template <class D, class S>
void Convert(Filter<D>& dst, const Filter<S>& src) {
  const double hi = static_cast<double>(std::numeric_limits<D>::max());
  const size_t n = src.Size();
  std::unique_ptr<D[]> fresh(new D[n]());
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // With unsigned char, 254.5 becomes 255.0 and gives 255, 255.4 becomes 255.9 and also gives
    // 255, while 255.5 becomes 256.0 and is refused. At the low end -1.4 becomes -0.9 and
    // truncates to 0.
    const double v = (src.coefficients ? static_cast<double>(src.coefficients[i]) : 0.0) + 0.5;
    // Truncation toward zero lands in [0, hi] exactly when -1 < v < hi + 1; NaN fails too.
    if (!(v > -1.0 && v < hi + 1.0))
      throw InternalException(std::string("Convert: Can't convert a") + VoxelTypeName<S>() +
                              ": out of range.");
    const std::int64_t r = static_cast<std::int64_t>(v);
    fresh[i] = static_cast<D>(r);
    // Summing the rounded values keeps the divisor in step with the new array: 0.4, 0.4 and 1.2
    // become 0, 0 and 1 with divisor 1, not 2.
    sum += static_cast<double>(r);
  }
  delete[] dst.coefficients;
  dst.coefficients = fresh.release();
  dst.divisor = sum;
  dst.size = src.size;
}

// ---- Separable3dFilter -----------------------------------------------------------------------

template <class T>
Separable3dFilter<T>::Separable3dFilter()
    : xKernel(nullptr),
      yKernel(nullptr),
      zKernel(nullptr),
      xDivisor(1),
      yDivisor(1),
      zDivisor(1),
      xLength(0),
      yLength(0),
      zLength(0) {}

// Works in two passes: the distinct arrays with their lengths and divisors, then the sharing. An
// axis without a kernel keeps the defaults, so its divisor is 1 in the copy whatever the source
// holds.
template <class T>
Separable3dFilter<T>::Separable3dFilter(const Separable3dFilter& src, int mirror)
    : Separable3dFilter() {
  T* const srcK[3] = {src.xKernel, src.yKernel, src.zKernel};
  const int srcL[3] = {src.xLength, src.yLength, src.zLength};
  const T srcD[3] = {src.xDivisor, src.yDivisor, src.zDivisor};
  T** dstK[3] = {&xKernel, &yKernel, &zKernel};
  int* dstL[3] = {&xLength, &yLength, &zLength};
  T* dstD[3] = {&xDivisor, &yDivisor, &zDivisor};
  try {
    for (size_t a = 0; a < 3; ++a) {
      if (NullOrRepeat(srcK, a)) continue;
      *dstK[a] = CopyArray(srcK[a], srcL[a], mirror != 0);
      *dstL[a] = srcL[a];
      *dstD[a] = srcD[a];
    }
  } catch (...) {
    // The delegated constructor has completed, so the destructor also runs when the exception
    // leaves; the pointers nulled here make that second release do nothing.
    DisposeData();
    throw;
  }
  auto share = [&](size_t a, size_t from) {
    *dstK[a] = *dstK[from];
    *dstL[a] = *dstL[from];
    *dstD[a] = *dstD[from];
  };
  // y is settled before z because z may take its array through y. Two absent axes also compare
  // equal and merely pass on the defaults.
  if (src.yKernel == src.xKernel) share(1, 0);
  if (src.zKernel == src.yKernel)
    share(2, 1);
  else if (src.zKernel == src.xKernel)
    share(2, 0);
}

// Allocation can fail only while copy is built, before this record changes. After the swaps copy
// holds the old arrays, and its destructor releases them.
template <class T>
Separable3dFilter<T>& Separable3dFilter<T>::operator=(const Separable3dFilter& src) {
  if (&src == this) return *this;
  Separable3dFilter copy(src);
  std::swap(xKernel, copy.xKernel);
  std::swap(yKernel, copy.yKernel);
  std::swap(zKernel, copy.zKernel);
  std::swap(xDivisor, copy.xDivisor);
  std::swap(yDivisor, copy.yDivisor);
  std::swap(zDivisor, copy.zDivisor);
  std::swap(xLength, copy.xLength);
  std::swap(yLength, copy.yLength);
  std::swap(zLength, copy.zLength);
  return *this;
}

template <class T>
Separable3dFilter<T>::~Separable3dFilter() {
  DisposeData();
}

// The axes go into one list so that DeleteDistinct can compare them with one another. Nulling the
// fields allows repeated calls.
template <class T>
void Separable3dFilter<T>::DisposeData() {
  T* const p[3] = {xKernel, yKernel, zKernel};
  DeleteDistinct(p);
  xKernel = yKernel = zKernel = nullptr;
  xLength = yLength = zLength = 0;
}

template <class T>
void Separable3dFilter<T>::PrintFilter() {
  auto axis = [](const T* k, int length, T divisor, const char* tail) {
    if (length < 1) {
      std::cout << "empty" << tail;
      return;
    }
    std::cout << length << " values: ";
    PrintValues(k, length);
    std::cout << " @" << ArrayId(k) << ", "
              << "divisor is " << divisor << tail;
  };
  std::cout << "3D filter with the following content:\nX: ";
  axis(xKernel, xLength, xDivisor, "\nY: ");
  axis(yKernel, yLength, yDivisor, "\nZ: ");
  axis(zKernel, zLength, zDivisor, "\n\n");
}

// ---- BorderPadding ---------------------------------------------------------------------------

template <class T>
BorderPadding<T>::BorderPadding()
    : xBefore(nullptr),
      xAfter(nullptr),
      yBefore(nullptr),
      yAfter(nullptr),
      zBefore(nullptr),
      zAfter(nullptr),
      xWidth(0),
      yWidth(0),
      zWidth(0) {}

// Follows the filter's copy constructor, but with pairs: entries 2a and 2a + 1 are the two arrays
// of axis a, so y has 2 and 3. The before-array alone decides whether an axis is absent or shared.
// Mirroring reverses within an array and does not exchange the two sides.
template <class T>
BorderPadding<T>::BorderPadding(const BorderPadding& src, int mirror) : BorderPadding() {
  T* const srcP[6] = {src.xBefore, src.xAfter, src.yBefore, src.yAfter, src.zBefore, src.zAfter};
  const int srcW[3] = {src.xWidth, src.yWidth, src.zWidth};
  T** dstP[6] = {&xBefore, &xAfter, &yBefore, &yAfter, &zBefore, &zAfter};
  int* dstW[3] = {&xWidth, &yWidth, &zWidth};
  try {
    for (size_t a = 0; a < 3; ++a) {
      if (NullOrRepeat(srcP, 2 * a)) continue;
      const T* before = srcP[2 * a];
      const T* after = srcP[2 * a + 1];
      *dstP[2 * a] = CopyArray(before, srcW[a], mirror != 0);
      // One array serving both sides, as PrepareZeroBoundaryForFilter sets up, stays one array in
      // the copy.
      if (after == before)
        *dstP[2 * a + 1] = *dstP[2 * a];
      else if (after)
        *dstP[2 * a + 1] = CopyArray(after, srcW[a], mirror != 0);
      *dstW[a] = srcW[a];
    }
  } catch (...) {
    DisposeData();
    throw;
  }
  auto share = [&](size_t a, size_t from) {
    *dstP[2 * a] = *dstP[2 * from];
    *dstP[2 * a + 1] = *dstP[2 * from + 1];
    *dstW[a] = *dstW[from];
  };
  if (src.yBefore == src.xBefore) share(1, 0);
  if (src.zBefore == src.yBefore)
    share(2, 1);
  else if (src.zBefore == src.xBefore)
    share(2, 0);
}

template <class T>
BorderPadding<T>& BorderPadding<T>::operator=(const BorderPadding& src) {
  if (&src == this) return *this;
  BorderPadding copy(src);
  std::swap(xBefore, copy.xBefore);
  std::swap(xAfter, copy.xAfter);
  std::swap(yBefore, copy.yBefore);
  std::swap(yAfter, copy.yAfter);
  std::swap(zBefore, copy.zBefore);
  std::swap(zAfter, copy.zAfter);
  std::swap(xWidth, copy.xWidth);
  std::swap(yWidth, copy.yWidth);
  std::swap(zWidth, copy.zWidth);
  return *this;
}

template <class T>
BorderPadding<T>::~BorderPadding() {
  DisposeData();
}

template <class T>
void BorderPadding<T>::DisposeData() {
  // All six pointers are listed together, since arrays may coincide within an axis as well as
  // between axes.
  T* const p[6] = {xBefore, xAfter, yBefore, yAfter, zBefore, zAfter};
  DeleteDistinct(p);
  xBefore = xAfter = yBefore = yAfter = zBefore = zAfter = nullptr;
  xWidth = yWidth = zWidth = 0;
}

template <class T>
void BorderPadding<T>::PrintPaddings() {
  auto axis = [](const T* before, const T* after, int width, const char* tail) {
    // An axis of width 0 can hold arrays, yet it prints as empty because there is no value for
    // PrintValues to show.
    if (width < 1) {
      std::cout << "empty" << tail;
      return;
    }
    std::cout << width << " values: ";
    PrintValues(before, width);
    std::cout << " @" << ArrayId(before) << " <-> ";
    PrintValues(after, width);
    std::cout << " @" << ArrayId(after) << tail;
  };
  std::cout << "Border paddings with the following content:\nX: ";
  axis(xBefore, xAfter, xWidth, "\nY: ");
  axis(yBefore, yAfter, yWidth, "\nZ: ");
  axis(zBefore, zAfter, zWidth, "\n\n");
}

template <class T>
void PrepareZeroBoundaryForFilter(const Separable3dFilter<T>& filter, BorderPadding<T>& border) {
  border.DisposeData();
  const int lengths[3] = {filter.xLength, filter.yLength, filter.zLength};
  T** before[3] = {&border.xBefore, &border.yBefore, &border.zBefore};
  T** after[3] = {&border.xAfter, &border.yAfter, &border.zAfter};
  int* width[3] = {&border.xWidth, &border.yWidth, &border.zWidth};
  for (size_t a = 0; a < 3; ++a) {
    if (lengths[a] <= 0) continue;
    // A kernel of 5 taps gets width 2. One of 1 tap gets width 0 and a zero-length array, whose
    // non-null pointer still marks the axis as present.
    const int w = lengths[a] / 2;
    *before[a] = *after[a] = new T[w]();
    *width[a] = w;
  }
}

// The template bodies are in this source file, so the types clients use must be instantiated here.
// A mixed pair missing from the list below would compile in a client but fail to link.
#define ORMO_INST_FILTER_(T) \
  template struct Filter<T>; \
  template void Convert(Filter<T>&, const Filter<T>&);
ORMO_FILTER_KERNEL_TYPES(ORMO_INST_FILTER_)
template void Convert(Filter<unsigned char>&, const Filter<unsigned short>&);
template void Convert(Filter<unsigned char>&, const Filter<double>&);
template void Convert(Filter<unsigned short>&, const Filter<unsigned char>&);
template void Convert(Filter<unsigned short>&, const Filter<double>&);

#define ORMO_INST_SEPARABLE_(T)         \
  template struct Separable3dFilter<T>; \
  template struct BorderPadding<T>;     \
  template void PrepareZeroBoundaryForFilter(const Separable3dFilter<T>&, BorderPadding<T>&);
ORMO_FLOAT_TYPES(ORMO_INST_SEPARABLE_)

}  // namespace ormo
