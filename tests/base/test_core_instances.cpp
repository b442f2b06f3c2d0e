/*
 * Pins the numeric behaviour of the vector, VOI, colour and image-metadata templates with
 * hand-computed results. One macro list of type pairs drives two tests: the first runs a metadata
 * copy for each pair, the second takes the address of the same copy functions. The remaining tests
 * stand alone and share no state, so they can run in any order. Many inputs sit on conversion
 * edges, such as truncation, wraparound and float precision, because a change there would still
 * compile.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "image3d.h"
#include "test_util.h"

namespace {

using namespace ormo;
using Vi = Vector3d<int>;
using Vf = Vector3d<float>;
using Vd = Vector3d<double>;
using Vs = Vector3d<size_t>;
using VoiS = VOI<T_pair<size_t, size_t>>;
using VoiI = VOI<T_pair<int, size_t>>;

// Every listed output <- source pair of the metadata copy.
#define ORMO_TEST_COPY_PAIRS(M)                                                                   \
  M(unsigned char, unsigned char) M(unsigned char, unsigned short) M(unsigned char, bool)         \
  M(unsigned short, unsigned char) M(unsigned short, unsigned short) M(unsigned short, bool)      \
  M(int, bool)                                                                                    \
  M(float, unsigned char) M(float, unsigned short) M(float, float) M(float, bool)                 \
  M(double, unsigned char) M(double, unsigned short) M(double, float) M(double, double)           \
  M(double, bool)                                                                                 \
  M(size_t, unsigned char) M(size_t, unsigned short) M(size_t, float) M(size_t, size_t)           \
  M(size_t, bool)                                                                                 \
  M(bool, unsigned char) M(bool, unsigned short) M(bool, float) M(bool, double) M(bool, size_t)   \
  M(bool, bool)                                                                                   \
  M(RGB_generic<unsigned char>, RGB_generic<unsigned char>)                                       \
  M(RGB_generic<unsigned short>, RGB_generic<unsigned short>)

// Runs two copies into the same target: first from a filled source, then from an empty one. The
// second half depends on the storage left behind by the first, so the order of the two copies
// matters.
template <class T, class U>
void CheckCopyImageProperties() {
  SCOPED_TRACE(std::string(VoxelTypeName<T>()) + " <- " + VoxelTypeName<U>());
  // The components differ from axis to axis, so a copy that swapped two of them would fail the
  // comparisons below.
  const Vf offset(1.5f, -2, 3);
  const Resolution res(2, 4, 0.5f);
  Image3d<U> src(&offset, &res);
  // 3 * 2 * 4 = 24 voxels, which is the minimum storage the target must have after the copy.
  src.MakeRoom(3, 2, 4);
  src.SetDescription({{"a", "1"}, {"b", "2"}});

  Image3d<T> out;
  // The target starts with a key the source lacks and with another value for a shared key. A merge
  // would leave "old" behind, and a copy that kept existing keys would leave "9".
  out.SetDescription({{"old", "x"}, {"a", "9"}});
  out.CopyImageProperties(src);
  EXPECT_EQ(out.GetSize(), Vs(3, 2, 4));
  EXPECT_EQ(out.GetOffset(), offset);
  EXPECT_TRUE(out.GetResolution().IsDefined());
  EXPECT_EQ(out.GetResolution().GetRes(), Vf(2, 4, 0.5f));
  EXPECT_EQ(out.GetDescription(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_GE(out.GetVoxelData().size(), 24u);

  // An empty source sets the size to 0 and leaves the storage as it is; an undefined
  // resolution and an empty description are copied too.
  out.SetVoxel(5, T(1));
  // Taken after the first copy has sized the storage, so the later comparison detects both a
  // shrink and a release.
  const size_t storage = out.GetVoxelData().size();
  Image3d<U> empty;
  out.CopyImageProperties(empty);
  EXPECT_EQ(out.GetSize(), Vs(0, 0, 0));
  EXPECT_EQ(out.GetVoxelData().size(), storage);
  // Index 5 lies outside the new size of 0 but inside the kept storage of at least 24 entries, so
  // it is read from the raw voxel data.
  EXPECT_TRUE(out.GetVoxelData()[5] == T(1));
  EXPECT_FALSE(out.GetResolution().IsDefined());
  EXPECT_EQ(out.GetOffset(), Vf(0, 0, 0));
  EXPECT_TRUE(out.GetDescription().empty());
}

TEST(CopyImageProperties, EveryListedPairCopiesGeometryAndReplacesTheDescription) {
// Expands to one call per listed pair. The types in the list must hold no comma outside
// parentheses, or the preprocessor would split them into extra arguments.
#define ORMO_TEST_CHECK_COPY_(T, U) CheckCopyImageProperties<T, U>();
  ORMO_TEST_COPY_PAIRS(ORMO_TEST_CHECK_COPY_)
#undef ORMO_TEST_CHECK_COPY_
}

TEST(VectorConversions, ComponentwiseNumericConversion) {
  // Conversion truncates towards zero: -1.7 gives -1 and -0.2 gives 0, where rounding down would
  // give -2 and -1.
  EXPECT_EQ(Vi(Vf(-1.7f, 2.9f, -0.2f)), Vi(-1, 2, 0));
  EXPECT_EQ(Vi(Vd(-1.999, 7.5, 1e9)), Vi(-1, 7, 1000000000));
  // A negative int wraps modulo the range of size_t, so -1 becomes its largest value.
  EXPECT_EQ(Vs(Vi(-1, 0, 1)), Vs(std::numeric_limits<size_t>::max(), 0, 1));
  // Narrowing keeps the low 32 bits: 2^32 + 5 becomes 5, and 0xFFFFFFFF reads as -1.
  EXPECT_EQ(Vi(Vs((size_t(1) << 32) + 5, size_t(0xFFFFFFFF), 7)), Vi(5, -1, 7));
  // 16777217 is 2^24 + 1, the first positive integer a float cannot hold; it lies halfway between
  // two floats and goes to the even one, 16777216.
  EXPECT_EQ(Vf(Vi(16777217, -3, 0)), Vf(16777216.0f, -3, 0));
  EXPECT_EQ(Vf(Vs(size_t(1) << 40, 3, 0)), Vf(1099511627776.0f, 3, 0));
}

TEST(VectorArithmetic, NewVectorsFromComponentwiseOperations) {
  const Vi a(1, -2, 3), b(4, 5, -6);
  EXPECT_EQ(a + b, Vi(5, 3, -3));
  EXPECT_EQ(a - b, Vi(-3, -7, 9));
  EXPECT_EQ(a * b, Vi(4, -10, -18));
  EXPECT_EQ(a, Vi(1, -2, 3));  // operands unchanged
  // Unsigned subtraction wraps per component: 1 - 2 gives the largest size_t, with no borrow into
  // the neighbouring components.
  EXPECT_EQ(Vs(1, 5, 0) - Vs(2, 5, 0), Vs(std::numeric_limits<size_t>::max(), 0, 0));
  EXPECT_EQ(Vs(1, 2, 3) + Vs(1, 1, 1), Vs(2, 3, 4));
  EXPECT_EQ(Vf(1, 2, 3) * Vf(2, 0.5f, -1), Vf(2, 1, -3));
  // The operands are chosen so that the quotients are exact in binary, which is what allows an
  // exact comparison here.
  EXPECT_EQ(Vf(1, 2, 3) / Vf(2, 4, -3), Vf(0.5f, 0.5f, -1));
  EXPECT_EQ(Vf(1, 2, 3) / 2.0f, Vf(0.5f, 1, 1.5f));
  EXPECT_EQ(Vd(1, 2, 3) * 0.5, Vd(0.5, 1, 1.5));
  EXPECT_EQ(Vd(1, 2, 3) / 4.0, Vd(0.25, 0.5, 0.75));
  EXPECT_EQ(Vd(1, 2, 3) + Vd(1, 1, 1), Vd(2, 3, 4));
  EXPECT_EQ(Vd(1, 2, 3) - Vd(1, 1, 1), Vd(0, 1, 2));
}

TEST(VectorArithmetic, IntPlusSizeTakesLowBitsAndWraps) {
  // Only the low 32 bits of the size operand count: 2^32 + 1 acts as 1, so x is 1 + 1 = 2, while y
  // is -2 + 5 = 3.
  EXPECT_EQ(Vi(1, -2, 3) + Vs((size_t(1) << 32) + 1, 5, 0), Vi(2, 3, 3));
  // The sum wraps in 32 bits: INT_MAX + 1 gives INT_MIN, and 0 + 0xFFFFFFFF gives -1.
  EXPECT_EQ(Vi(INT_MAX, -1, 0) + Vs(1, 1, size_t(0xFFFFFFFF)), Vi(INT_MIN, 0, -1));
}

TEST(VoiOperations, IntersectionPrintAndEquality) {
  // Each axis is a half-open range from offset to offset + size. In x, [0,4) and [2,6) share
  // [2,4); in y, [0,4) and [-1,1) share [0,1); in z, [0,4) and [3,7) share [3,4).
  const VoiI a(0, 0, 0, 4, 4, 4), b(2, -1, 3, 4, 2, 4);
  const VoiI c = a * b;
  EXPECT_EQ(c.offset, Vi(2, 0, 3));
  EXPECT_EQ(c.size, Vs(2, 1, 1));
  EXPECT_EQ(a.size, Vs(4, 4, 4));  // operands unchanged
  EXPECT_TRUE((a * VoiI(10, 0, 0, 1, 1, 1)).is_empty());

  std::ostringstream os;
  os << VoiS(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(os.str(), "[(1,2,3);(4,5,6)]");
  EXPECT_TRUE(VoiS(1, 2, 3, 4, 5, 6) == VoiS(1, 2, 3, 4, 5, 6));
  // One case differs only in the size and the next only in the offset, so equality has to look at
  // both.
  EXPECT_FALSE(VoiS(1, 2, 3, 4, 5, 6) == VoiS(1, 2, 3, 4, 5, 7));
  EXPECT_FALSE(VoiS(1, 2, 3, 4, 5, 6) == VoiS(0, 2, 3, 4, 5, 6));
}

TEST(Comparisons, EqualityOrdersAndExtrema) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN compares unequal to itself, so two vectors with identical components still count as
  // different.
  EXPECT_TRUE(Vf(1, nan, 3) != Vf(1, nan, 3));
  EXPECT_FALSE(Vf(1, 2, 3) != Vf(1, 2, 3));
  EXPECT_TRUE(Vs(1, 2, 3) != Vs(1, 2, 4));
  EXPECT_FALSE(Vi(1, 2, 3) != Vi(1, 2, 3));
  // The two orders are of different kinds. Here < is lexicographic, so x decides (1 < 2) and the
  // larger y is ignored, whereas <= needs each component to be less or equal and fails on 5 > 0.
  // Hence a < b does not imply a <= b, and neither may be rewritten in terms of the other.
  EXPECT_TRUE(Vi(1, 5, 0) < Vi(2, 0, 0));
  EXPECT_FALSE(Vi(1, 5, 0) <= Vi(2, 0, 0));
  EXPECT_TRUE(Vi(1, 0, -1) <= Vi(1, 0, 0));
  EXPECT_FALSE(Vi(1, 2, 3) < Vi(1, 2, 3));
  EXPECT_TRUE(Vi(1, 2, 2) < Vi(1, 2, 3));
  // The maximum is taken per component, so the result can equal neither operand.
  EXPECT_EQ(max(Vi(1, -5, 3), Vi(0, 2, 3)), Vi(1, 2, 3));

  using C8 = RGB_generic<unsigned char>;
  using C16 = RGB_generic<unsigned short>;
  EXPECT_TRUE(C8(1, 2, 3) == C8(1, 2, 3));
  EXPECT_TRUE(C8(1, 2, 3) != C8(1, 2, 4));
  EXPECT_TRUE(C16(65535, 0, 1) == C16(65535, 0, 1));
  EXPECT_TRUE(C16(65535, 0, 1) != C16(65534, 0, 1));
}

TEST(NumericHelpers, NormSquareLinearIndexMicronsToVoxels) {
  // 9 + 16 + 144 = 169, whose root is 13.
  EXPECT_DOUBLE_EQ(Norm(Vd(3, 4, 12)), 13.0);
  EXPECT_EQ(Square(-7), 49);
  // 50000 squared is 2500000000, above INT_MAX, so the expected int is that value less 2^32, which
  // is -1794967296.
  EXPECT_EQ(Square(50000), static_cast<int>(2500000000LL - 4294967296LL));  // wraps
  EXPECT_FLOAT_EQ(Square(1.5f), 2.25f);
  EXPECT_DOUBLE_EQ(Square(-0.5), 0.25);
  // x runs fastest: 1 + 10 * (2 + 20 * 3) = 621. The z extent of 30 does not enter the result.
  EXPECT_EQ(LinearIndex(1, 2, 3, Vs(10, 20, 30)), 621u);
  // Microns are multiplied by the resolution and then truncated: 2.5 * 2 = 5 and 0.99 * 2 = 1.98,
  // which becomes 1.
  EXPECT_EQ(MicronsToVoxels(Vf(2.5f, -2.5f, 0.99f), Resolution(2, 2, 2)), Vi(5, -5, 1));
  EXPECT_EQ(MicronsToVoxels(Vf(0.99f, -0.99f, 0), Resolution(1, 1, 1)), Vi(0, 0, 0));
  // An undefined resolution reads 10 voxels per micron.
  EXPECT_EQ(MicronsToVoxels(Vf(0.25f, 1, -1), Resolution()), Vi(2, 10, -10));
}

// Takes the address of every listed instance, so a missing one fails the build.
TEST(CoreInstances, LinkEveryInstance) {
// The address of a function is not null, so the run-time check is a formality; what counts is that
// the expression refers to the instance.
#define ORMO_TEST_TAKE_(expr) EXPECT_TRUE((expr) != nullptr)
#define ORMO_TEST_TAKE_COPY_(T, U) ORMO_TEST_TAKE_(&Image3d<T>::template CopyImageProperties<U>);
  ORMO_TEST_COPY_PAIRS(ORMO_TEST_TAKE_COPY_)
#undef ORMO_TEST_TAKE_COPY_
#define ORMO_TEST_TAKE_ADD_SUB_(T)                                                   \
  ORMO_TEST_TAKE_(static_cast<Vector3d<T> (*)(const Vector3d<T>&, const Vector3d<T>&)>( \
      &operator+ <T>));                                                              \
  ORMO_TEST_TAKE_(static_cast<Vector3d<T> (*)(const Vector3d<T>&, const Vector3d<T>&)>( \
      &operator- <T>));
  ORMO_TEST_TAKE_ADD_SUB_(int)
  ORMO_TEST_TAKE_ADD_SUB_(float)
  ORMO_TEST_TAKE_ADD_SUB_(double)
  ORMO_TEST_TAKE_ADD_SUB_(size_t)
#undef ORMO_TEST_TAKE_ADD_SUB_
  ORMO_TEST_TAKE_(static_cast<Vi (*)(const Vi&, const Vi&)>(&operator*<int>));
  // The cast selects one overload by its signature, since the template argument alone does not
  // tell vector-by-vector from vector-by-scalar.
  ORMO_TEST_TAKE_(static_cast<Vf (*)(const Vf&, const Vf&)>(&operator*<float>));
  ORMO_TEST_TAKE_(static_cast<Vf (*)(const Vf&, const Vf&)>(&operator/<float>));
  ORMO_TEST_TAKE_(static_cast<Vd (*)(const Vd&, double)>(&operator*<double>));
  ORMO_TEST_TAKE_(static_cast<Vf (*)(const Vf&, float)>(&operator/<float>));
  ORMO_TEST_TAKE_(static_cast<Vd (*)(const Vd&, double)>(&operator/<double>));
  ORMO_TEST_TAKE_(static_cast<Vi (*)(const Vi&, const Vs&)>(&operator+<int, size_t>));
  ORMO_TEST_TAKE_(static_cast<VoiI (*)(const VoiI&, const VoiI&)>(&operator*<T_pair<int, size_t>>));
  ORMO_TEST_TAKE_(static_cast<bool (*)(const Vi&, const Vi&)>(&operator==<int>));
  ORMO_TEST_TAKE_(static_cast<bool (*)(const VoiS&, const VoiS&)>(
      &operator==<T_pair<size_t, size_t>>));
  ORMO_TEST_TAKE_(static_cast<bool (*)(const Vi&, const Vi&)>(&operator!=<int>));
  ORMO_TEST_TAKE_(static_cast<bool (*)(const Vs&, const Vs&)>(&operator!=<size_t>));
  ORMO_TEST_TAKE_(static_cast<bool (*)(const Vf&, const Vf&)>(&operator!=<float>));
  // The space after the operator is needed: without it the two angle brackets would be read as the
  // shift operator.
  ORMO_TEST_TAKE_(static_cast<bool (*)(const Vi&, const Vi&)>(&operator< <int>));
  ORMO_TEST_TAKE_(static_cast<bool (*)(const Vi&, const Vi&)>(&operator<= <int>));
  ORMO_TEST_TAKE_(static_cast<Vi (*)(const Vi&, const Vi&)>(&max<int>));
  using C8 = RGB_generic<unsigned char>;
  using C16 = RGB_generic<unsigned short>;
  ORMO_TEST_TAKE_(static_cast<bool (*)(const C8&, const C8&)>(&operator==<unsigned char>));
  ORMO_TEST_TAKE_(static_cast<bool (*)(const C8&, const C8&)>(&operator!=<unsigned char>));
  ORMO_TEST_TAKE_(static_cast<bool (*)(const C16&, const C16&)>(&operator==<unsigned short>));
  ORMO_TEST_TAKE_(static_cast<bool (*)(const C16&, const C16&)>(&operator!=<unsigned short>));
  ORMO_TEST_TAKE_(static_cast<std::ostream& (*)(std::ostream&, const VoiS&)>(
      &operator<< <T_pair<size_t, size_t>>));
  // With no cast and no template argument, this compiles only while the name has a single
  // overload.
  ORMO_TEST_TAKE_(&Norm);
  ORMO_TEST_TAKE_(&Square<int>);
  ORMO_TEST_TAKE_(&Square<float>);
  ORMO_TEST_TAKE_(&Square<double>);
  ORMO_TEST_TAKE_(&LinearIndex);
  ORMO_TEST_TAKE_(&MicronsToVoxels);
#undef ORMO_TEST_TAKE_
}

}  // namespace
