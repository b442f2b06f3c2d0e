/*
 * These tests build kernel and border records from raw arrays, run one operation on them and
 * compare pointers as well as values, because deep copying and sharing one array between axes are
 * both part of the expected behaviour. Small helpers create arrays that a record takes over, and
 * no test deletes an array itself. Others turn a raw array back into a vector and predict the
 * number printed for an address. The separable and border cases expect axes that point to one
 * array to point to one array again after a copy, with mirroring applied once. The last test
 * refers to the template instances so that one without a definition fails at link time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "filters/filter_kernel.h"
#include "test_util.h"

using namespace ormo;

namespace {

// Only size.x decides whether a size was given: with x = 0 the filter becomes one row of v.size()
// values. An explicit size is not checked, so its product has to equal the number of values, as
// {3, 2, 1} does for six.
template <class T>
Filter<T> MakeFilter(std::vector<T> v, double divisor,
                     Vector3d<size_t> size = Vector3d<size_t>(0)) {
  Filter<T> f;
  f.size = size.x ? size : Vector3d<size_t>(v.size(), 1, 1);
  f.coefficients = new T[v.size()];
  for (size_t i = 0; i < v.size(); ++i) f.coefficients[i] = v[i];
  f.divisor = divisor;
  return f;
}

// Copies n values, so p must point to at least n of them; n = 0 gives an empty vector.
template <class T>
std::vector<T> Values(const T* p, int n) {
  return std::vector<T>(p, p + n);
}

// The array is meant to be stored in one record, which takes it over; several axes of that record
// may hold the same pointer, but two records must not. T has to be named at the call because it
// can't be deduced from a braced list.
template <class T>
T* NewArray(std::vector<T> v) {
  T* p = new T[v.size()];
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}

// Keeps the low 32 bits of the address and reads them as a signed number, so low bits 0xFFFFFFF0
// give "-16" on common platforms. The step through uintptr_t is needed because a pointer can't be
// cast directly to a narrower integer.
std::string Id(const void* p) {
  return std::to_string(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p))));
}

}  // namespace

// ---- Filter ----------------------------------------------------------------------------------

TEST(Filter, DefaultRecordIsEmptyAndAssigningItGivesAnEmptyArray) {
  Filter<double> empty;
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.coefficients, nullptr);
  EXPECT_EQ(empty.divisor, 0.0);

  Filter<double> f = MakeFilter<double>({1, 2, 3}, 6);
  f = empty;
  // Assigning an empty record gives a non-null array of no elements, unlike the null pointer of a
  // default record. Emptiness therefore has to be read from Size(), not from the pointer.
  EXPECT_NE(f.coefficients, nullptr);
  EXPECT_EQ(f.Size(), 0u);
  EXPECT_EQ(f.size, Vector3d<size_t>(0, 0, 0));
  EXPECT_EQ(f.divisor, 0.0);
}

TEST(Filter, CopiesAreDeepAndSelfAssignmentKeepsTheRecord) {
  Filter<unsigned short> f = MakeFilter<unsigned short>({1, 2, 3, 4, 5, 6}, 7, {3, 2, 1});
  Filter<unsigned short> copy(f);
  EXPECT_NE(copy.coefficients, f.coefficients);
  EXPECT_EQ(Values(copy.coefficients, 6), Values(f.coefficients, 6));
  EXPECT_EQ(copy.size, Vector3d<size_t>(3, 2, 1));
  EXPECT_EQ(copy.divisor, 7.0);
  // Writing through the copy shows that the two records don't share storage.
  copy.coefficients[0] = 99;
  EXPECT_EQ(f.coefficients[0], 1);

  unsigned short* before = f.coefficients;
  Filter<unsigned short>& self = f;
  f = self;
  // The unchanged pointer shows that self-assignment neither released nor replaced the array;
  // releasing it first would mean copying from freed memory.
  EXPECT_EQ(f.coefficients, before);
  EXPECT_EQ(Values(f.coefficients, 6), (std::vector<unsigned short>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(f.divisor, 7.0);
}

// ---- Convert ---------------------------------------------------------------------------------

TEST(Convert, SameTypeCopiesTheDivisorUnchanged) {
  // The coefficients sum to 0.75, so the 42 found afterwards can't have been recomputed from them.
  Filter<double> src = MakeFilter<double>({0.25, 0.5}, 42), dst;
  Convert(dst, src);
  EXPECT_EQ(Values(dst.coefficients, 2), (std::vector<double>{0.25, 0.5}));
  EXPECT_EQ(dst.divisor, 42.0);
  EXPECT_NE(dst.coefficients, src.coefficients);
}

TEST(Convert, RoundsHalfUpTruncatingTowardZeroAndSumsTheDivisor) {
  // Half is added and the fraction cut off: 254.5 becomes 255, and -1.4 becomes -0.9 and then 0.
  // The divisor is the sum of the converted values, 0 + 2 + 255 + 0 + 0 = 257; the source's
  // divisor of 1 plays no part.
  Filter<double> src = MakeFilter<double>({0.4, 1.6, 254.5, -1.4, -0.5}, 1, {5, 1, 1});
  Filter<unsigned char> dst;
  Convert(dst, src);
  EXPECT_EQ(Values(dst.coefficients, 5), (std::vector<unsigned char>{0, 2, 255, 0, 0}));
  EXPECT_EQ(dst.divisor, 257.0);
  EXPECT_EQ(dst.size, Vector3d<size_t>(5, 1, 1));

  // 65534.6 + 0.5 = 65535.1 still fits after truncation. The divisor 65536 doesn't fit an unsigned
  // short, so the sum must not be built in the destination type.
  Filter<double> wide = MakeFilter<double>({65534.6, 0.5}, 0, {1, 2, 1});
  Filter<unsigned short> dst16;
  Convert(dst16, wide);
  EXPECT_EQ(Values(dst16.coefficients, 2), (std::vector<unsigned short>{65535, 1}));
  EXPECT_EQ(dst16.divisor, 65536.0);
  EXPECT_EQ(dst16.size, Vector3d<size_t>(1, 2, 1));

  // The destination is reused with another length and shape, so its earlier contents have to be
  // replaced.
  Filter<unsigned char> bytes = MakeFilter<unsigned char>({255, 0, 7}, 0);
  Convert(dst16, bytes);
  EXPECT_EQ(Values(dst16.coefficients, 3), (std::vector<unsigned short>{255, 0, 7}));
  EXPECT_EQ(dst16.divisor, 262.0);

  Filter<unsigned short> words = MakeFilter<unsigned short>({255, 3}, 0);
  Convert(dst, words);
  EXPECT_EQ(Values(dst.coefficients, 2), (std::vector<unsigned char>{255, 3}));
  EXPECT_EQ(dst.divisor, 258.0);
}

TEST(Convert, RefusesValuesOutsideTheDestinationAndLeavesItAsItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double bad;
    bool toWord;
  };
  // The limit applies after half is added: 255.5 becomes 256 and -1.5 becomes -1, both just
  // outside, while -1.4 is accepted in the test above. The range has to be tested before the cast,
  // since casting an out-of-range double to an integer is undefined, and the test has to reject
  // NaN, for which ordered comparisons are false.
  const Case cases[] = {{255.5, false},  {-1.5, false}, {nan, false}, {1e300, false},
                        {65535.5, true}, {-1.5, true},  {-inf, true}, {inf, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    // The bad value follows a convertible one, so a conversion that wrote straight into the
    // destination would already have changed it when it threw.
    Filter<double> src = MakeFilter<double>({1, c.bad, 2}, 0);
    if (c.toWord) {
      Filter<unsigned short> dst = MakeFilter<unsigned short>({9}, 9);
      unsigned short* old = dst.coefficients;
      ORMO_EXPECT_THROW_MSG(Convert(dst, src), InternalException,
                            "Convert: Can't convert adouble: out of range.");
      // The same address as before means that the destination's array wasn't even exchanged for an
      // equal one.
      EXPECT_EQ(dst.coefficients, old);
      EXPECT_EQ(dst.coefficients[0], 9);
      EXPECT_EQ(dst.Size(), 1u);
      EXPECT_EQ(dst.divisor, 9.0);
    } else {
      Filter<unsigned char> dst = MakeFilter<unsigned char>({9}, 9);
      ORMO_EXPECT_THROW_MSG(Convert(dst, src), InternalException,
                            "Convert: Can't convert adouble: out of range.");
      EXPECT_EQ(dst.coefficients[0], 9);
      EXPECT_EQ(dst.Size(), 1u);
      EXPECT_EQ(dst.divisor, 9.0);
    }
  }
  // 255 is the last value that fits and 256 the first that doesn't. The destination starts without
  // an array and must still have none after the failure.
  Filter<unsigned short> words = MakeFilter<unsigned short>({255, 256}, 0);
  Filter<unsigned char> dst;
  ORMO_EXPECT_THROW_MSG(Convert(dst, words), InternalException,
                        "Convert: Can't convert aunsigned short: out of range.");
  EXPECT_EQ(dst.coefficients, nullptr);
  EXPECT_EQ(dst.Size(), 0u);
}

// ---- Separable3dFilter -----------------------------------------------------------------------

namespace {

// Which earlier axis (0 = x, 1 = y) each axis shares its array with, -1 for an array of its own,
// -2 for no array.
std::vector<int> SharingOf(const Separable3dFilter<double>& f) {
  const double* k[3] = {f.xKernel, f.yKernel, f.zKernel};
  std::vector<int> r;
  for (int a = 0; a < 3; ++a) {
    int s = k[a] ? -1 : -2;
    // The search runs upwards and stops at the first match, so three equal pointers give {-1, 0,
    // 0} and not {-1, 0, 1}. A null axis starts at -2 and skips the search, so two empty axes
    // don't count as sharing.
    for (int b = 0; b < a && s == -1; ++b)
      if (k[b] == k[a]) s = b;
    r.push_back(s);
  }
  return r;
}

}  // namespace

TEST(Separable3dFilter, CopyReproducesEverySharingPatternWithNewArrays) {
  struct Case {
    const char* name;
    std::vector<int> pattern;  // as SharingOf
  };
  const Case cases[] = {{"all three share", {-1, 0, 0}},     {"z shares x", {-1, -1, 0}},
                        {"z shares y", {-1, -1, 1}},         {"y shares x", {-1, 0, -1}},
                        {"distinct", {-1, -1, -1}},          {"y empty, z shares x", {-1, -2, 0}},
                        {"x empty, z shares y", {-2, -1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int mirror : {0, 1}) {
      Separable3dFilter<double> src;
      // Pointers to the members let one loop fill and check the axes by index.
      double** k[3] = {&src.xKernel, &src.yKernel, &src.zKernel};
      int* len[3] = {&src.xLength, &src.yLength, &src.zLength};
      double* div[3] = {&src.xDivisor, &src.yDivisor, &src.zDivisor};
      for (int a = 0; a < 3; ++a) {
        if (c.pattern[a] == -2) continue;
        // A sharing axis takes pointer, length and divisor from an earlier one, which is already
        // filled because the axes are visited in ascending order.
        if (c.pattern[a] >= 0) {
          *k[a] = *k[c.pattern[a]];
          *len[a] = *len[c.pattern[a]];
          *div[a] = *div[c.pattern[a]];
          continue;
        }
        // x gets 3 values from 10, y 5 from 20 and z 7 from 30, so a mixed-up axis, length or
        // order shows up.
        const int n = 3 + 2 * a;  // own lengths differ per axis
        *k[a] = new double[n];
        for (int j = 0; j < n; ++j) (*k[a])[j] = 10 * (a + 1) + j;
        *len[a] = n;
        *div[a] = 100 + a;
      }
      Separable3dFilter<double> copy(src, mirror);
      EXPECT_EQ(SharingOf(copy), c.pattern);
      const double* ck[3] = {copy.xKernel, copy.yKernel, copy.zKernel};
      const int cl[3] = {copy.xLength, copy.yLength, copy.zLength};
      const double cd[3] = {copy.xDivisor, copy.yDivisor, copy.zDivisor};
      for (int a = 0; a < 3; ++a) {
        // An empty axis has length 0 and divisor 1 in the copy, not a divisor of 0.
        if (c.pattern[a] == -2) {
          EXPECT_EQ(cl[a], 0);
          EXPECT_EQ(cd[a], 1.0);
          continue;
        }
        EXPECT_NE(ck[a], *k[a]);
        EXPECT_EQ(cl[a], *len[a]);
        EXPECT_EQ(cd[a], *div[a]);
        // The expected values are reversed once. If an array shared by two axes were mirrored once
        // per axis, it would end up in its original order and fail here.
        std::vector<double> want = Values(*k[a], *len[a]);
        if (mirror) std::reverse(want.begin(), want.end());
        EXPECT_EQ(Values(ck[a], cl[a]), want);
      }
    }
  }
}

TEST(Separable3dFilter, SharedFiveTapKernelMirrorsIntoOneNewArray) {
  Separable3dFilter<float> src;
  src.xKernel = src.yKernel = src.zKernel = NewArray<float>({1, 2, 3, 4, 5});
  src.xLength = src.yLength = src.zLength = 5;
  src.xDivisor = 15;
  src.yDivisor = src.zDivisor = 3;  // the copy follows the x axis
  Separable3dFilter<float> copy(src, 1);
  EXPECT_EQ(copy.xKernel, copy.yKernel);
  EXPECT_EQ(copy.xKernel, copy.zKernel);
  EXPECT_EQ(Values(copy.xKernel, 5), (std::vector<float>{5, 4, 3, 2, 1}));
  EXPECT_EQ(copy.yLength, 5);
  EXPECT_EQ(copy.zLength, 5);
  // Axes that share an array in the copy also share its divisor: y and z had 3 but come out with
  // x's 15. Different divisors on one shared array therefore don't survive a copy.
  EXPECT_EQ(copy.yDivisor, 15.0f);
  EXPECT_EQ(copy.zDivisor, 15.0f);
}

TEST(Separable3dFilter, AssignmentIsDeepAndDisposeReleasesSharedArraysOnce) {
  Separable3dFilter<double> a, b;
  a.xKernel = a.zKernel = NewArray<double>({1, 2, 1});
  a.xLength = a.zLength = 3;
  a.xDivisor = a.zDivisor = 4;
  // b holds an array only on the axis that a leaves empty, so the assignment has to clear that
  // axis as well as fill the others.
  b.yKernel = NewArray<double>({7});
  b.yLength = 1;
  b = a;  // b's old array is released, a's are copied
  EXPECT_NE(b.xKernel, a.xKernel);
  EXPECT_EQ(b.xKernel, b.zKernel);
  EXPECT_EQ(b.yKernel, nullptr);
  EXPECT_EQ(b.yLength, 0);
  EXPECT_EQ(Values(b.zKernel, 3), (std::vector<double>{1, 2, 1}));
  const Separable3dFilter<double>& self = b;
  b = self;
  EXPECT_EQ(b.xKernel, b.zKernel);

  // x and z hold the same pointer, so deleting once per axis would free the array twice.
  a.DisposeData();
  EXPECT_EQ(a.xKernel, nullptr);
  EXPECT_EQ(a.zKernel, nullptr);
  EXPECT_EQ(a.xLength + a.yLength + a.zLength, 0);
  // Disposing clears pointers and lengths but leaves the divisors, so the result differs from a
  // new filter.
  EXPECT_EQ(a.xDivisor, 4.0);
  a.DisposeData();  // owns nothing now
}

TEST(Separable3dFilter, PrintFilterWritesEachAxisWithItsArrayId) {
  Separable3dFilter<double> empty;
  EXPECT_EQ(ormo_test::Capture(std::cout, [&] { empty.PrintFilter(); }),
            "3D filter with the following content:\nX: empty\nY: empty\nZ: empty\n\n");

  Separable3dFilter<double> f;
  f.xKernel = f.zKernel = NewArray<double>({0.5, 1, 0.5});
  f.xLength = f.zLength = 3;
  f.xDivisor = f.zDivisor = 2;
  // Both sharing axes are expected with the id of xKernel; equal ids are how the printed text
  // reveals sharing.
  EXPECT_EQ(ormo_test::Capture(std::cout, [&] { f.PrintFilter(); }),
            "3D filter with the following content:\nX: 3 values: 0.5,1,0.5 @" + Id(f.xKernel) +
                ", divisor is 2\nY: empty\nZ: 3 values: 0.5,1,0.5 @" + Id(f.xKernel) +
                ", divisor is 2\n\n");
}

// ---- BorderPadding ---------------------------------------------------------------------------

TEST(BorderPadding, CopyGivesEveryArrayItsOwnAxisWidthAndKeepsSharing) {
  for (int mirror : {0, 1}) {
    SCOPED_TRACE(mirror);
    BorderPadding<float> src;
    src.xBefore = NewArray<float>({1, 2, 3});
    src.xAfter = NewArray<float>({4, 5, 6});
    src.xWidth = 3;
    src.yBefore = src.yAfter = NewArray<float>({7});
    src.yWidth = 1;
    src.zBefore = src.xBefore;  // z uses x's arrays
    src.zAfter = src.xAfter;
    src.zWidth = 3;
    BorderPadding<float> copy(src, mirror);
    EXPECT_EQ(copy.xWidth, 3);
    EXPECT_EQ(copy.yWidth, 1);
    EXPECT_EQ(copy.zWidth, 3);
    EXPECT_NE(copy.xBefore, src.xBefore);
    // The two sides of x have equal widths but separate arrays, and they must stay separate; only
    // equal pointers count as sharing.
    EXPECT_NE(copy.xAfter, copy.xBefore);
    EXPECT_EQ(copy.yAfter, copy.yBefore);
    EXPECT_EQ(copy.zBefore, copy.xBefore);
    EXPECT_EQ(copy.zAfter, copy.xAfter);
    // Mirroring reverses the values within each side; the before and after arrays don't change
    // places.
    const std::vector<float> before =
        mirror ? std::vector<float>{3, 2, 1} : std::vector<float>{1, 2, 3};
    const std::vector<float> after =
        mirror ? std::vector<float>{6, 5, 4} : std::vector<float>{4, 5, 6};
    EXPECT_EQ(Values(copy.xBefore, 3), before);
    EXPECT_EQ(Values(copy.xAfter, 3), after);
    EXPECT_EQ(Values(copy.yBefore, 1), std::vector<float>{7});

    BorderPadding<float> assigned;
    // The old z sides share one array, which the assignment may release only once.
    assigned.zBefore = assigned.zAfter = NewArray<float>({0, 0});
    assigned.zWidth = 2;
    assigned = copy;
    EXPECT_EQ(assigned.zBefore, assigned.xBefore);
    EXPECT_NE(assigned.xBefore, copy.xBefore);
    // The source of the assignment may already be mirrored; its values have to arrive in the same
    // order and not be reversed again.
    EXPECT_EQ(Values(assigned.xAfter, 3), Values(copy.xAfter, 3));
  }
}

TEST(BorderPadding, PrintPaddingsWritesBothSidesWithTheirIds) {
  BorderPadding<double> empty;
  EXPECT_EQ(ormo_test::Capture(std::cout, [&] { empty.PrintPaddings(); }),
            "Border paddings with the following content:\nX: empty\nY: empty\nZ: empty\n\n");

  BorderPadding<double> b;
  // One width covers both sides of an axis, so the two arrays need the same length.
  b.yBefore = NewArray<double>({1, 2});
  b.yAfter = NewArray<double>({3, 4});
  b.yWidth = 2;
  EXPECT_EQ(ormo_test::Capture(std::cout, [&] { b.PrintPaddings(); }),
            "Border paddings with the following content:\nX: empty\nY: 2 values: 1,2 @" +
                Id(b.yBefore) + " <-> 3,4 @" + Id(b.yAfter) + "\nZ: empty\n\n");
}

TEST(PrepareZeroBoundaryForFilter, HalfLengthZerosOneArrayPerAxisAfterReleasingTheOldOnes) {
  Separable3dFilter<double> f;
  f.xKernel = NewArray<double>({1, 1, 1, 1, 1});
  f.xLength = 5;
  f.yKernel = NewArray<double>({1});
  f.yLength = 1;
  f.zLength = 0;

  BorderPadding<double> b;  // old arrays, also on the axis that the new filter leaves empty
  b.zBefore = NewArray<double>({9, 9, 9});
  b.zAfter = NewArray<double>({8, 8, 8});
  b.zWidth = 3;
  b.xBefore = b.xAfter = NewArray<double>({5});
  b.xWidth = 1;
  PrepareZeroBoundaryForFilter(f, b);
  // The width is the kernel length halved with the remainder dropped: 5 gives 2, while 1 and 0
  // give 0.
  EXPECT_EQ(b.xWidth, 2);
  EXPECT_EQ(b.yWidth, 0);
  EXPECT_EQ(b.zWidth, 0);
  EXPECT_EQ(b.xBefore, b.xAfter);
  EXPECT_EQ(Values(b.xBefore, 2), (std::vector<double>{0, 0}));
  // A kernel of one value needs no padding but still gets a non-null array, whereas an axis
  // without a kernel gets null pointers. A width of 0 alone doesn't tell the two apart.
  EXPECT_NE(b.yBefore, nullptr);
  EXPECT_EQ(b.yBefore, b.yAfter);
  EXPECT_EQ(b.zBefore, nullptr);
  EXPECT_EQ(b.zAfter, nullptr);
}

TEST(FilterKernelLink, EveryExportedInstance) {
  // Convert is overloaded, so the casts pick one overload each; its bare address would be
  // ambiguous here.
  ormo_test::KeepAddresses(
      &Filter<unsigned char>::operator=, &Filter<unsigned short>::operator=,
      &Filter<double>::operator=, &Filter<unsigned char>::Size, &Filter<unsigned short>::Size,
      &Filter<double>::Size,
      static_cast<void (*)(Filter<unsigned char>&, const Filter<unsigned char>&)>(&Convert),
      static_cast<void (*)(Filter<unsigned short>&, const Filter<unsigned short>&)>(&Convert),
      static_cast<void (*)(Filter<double>&, const Filter<double>&)>(&Convert),
      static_cast<void (*)(Filter<unsigned char>&, const Filter<unsigned short>&)>(&Convert),
      static_cast<void (*)(Filter<unsigned char>&, const Filter<double>&)>(&Convert),
      static_cast<void (*)(Filter<unsigned short>&, const Filter<unsigned char>&)>(&Convert),
      static_cast<void (*)(Filter<unsigned short>&, const Filter<double>&)>(&Convert),
      &Separable3dFilter<float>::DisposeData, &Separable3dFilter<double>::DisposeData,
      &Separable3dFilter<float>::PrintFilter, &Separable3dFilter<double>::PrintFilter,
      &Separable3dFilter<float>::operator=, &Separable3dFilter<double>::operator=,
      &BorderPadding<float>::DisposeData, &BorderPadding<double>::DisposeData,
      &BorderPadding<float>::PrintPaddings, &BorderPadding<double>::PrintPaddings,
      &BorderPadding<float>::operator=, &BorderPadding<double>::operator=,
      &PrepareZeroBoundaryForFilter<float>, &PrepareZeroBoundaryForFilter<double>);
  // Constructors and destructors have no address; building each one links it.
  Filter<unsigned char> a, a2(a);
  // The copies start from default records, so copying has to cope with empty ones too.
  Filter<unsigned short> b, b2(b);
  Filter<double> c, c2(c);
  Separable3dFilter<float> d, d2(d, 1);
  Separable3dFilter<double> e, e2(e, 1);
  BorderPadding<float> g, g2(g, 1);
  BorderPadding<double> h, h2(h, 1);
}
