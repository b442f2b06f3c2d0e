// Vector3d, Resolution, VOI, RGB_generic and the voxel-type codes.
#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>

#include "rgb.h"
#include "test_util.h"
#include "vector3d.h"
#include "voi.h"
#include "voxel_type.h"

using namespace ormo;

namespace {

// Each call formats into a fresh stream, so the default precision of six significant digits
// applies, as in 0.333333 for a third, and no setting carries over between checks.
template <class T>
std::string Text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

}  // namespace

// ---- Vector3d --------------------------------------------------------------------------------

TEST(Vector3dText, WritesParenthesisedCommaSeparatedComponents) {
  EXPECT_EQ(Text(Vector3d<float>(1.5f, 2, 3)), "(1.5,2,3)");
  EXPECT_EQ(Text(Vector3d<int>(-1, 0, 7)), "(-1,0,7)");
  EXPECT_EQ(Text(Vector3d<float>(1.0f / 3, 0, 0)), "(0.333333,0,0)");
  EXPECT_EQ(Text(Vector3d<size_t>(1, 2, 3)), "(1,2,3)");
  EXPECT_EQ(Text(Vector3d<long>(-5, 6, 7)), "(-5,6,7)");
}

// The components take the precision of the caller's stream: with 3 digits, 1.23456 prints as 1.23.
// The same number written after the vector shows that this precision is still in force.
TEST(Vector3dText, StreamSettingsAreNotChanged) {
  std::ostringstream os;
  os.precision(3);
  os << Vector3d<double>(1.23456, 2, 3) << ' ' << 1.23456;
  EXPECT_EQ(os.str(), "(1.23,2,3) 1.23");
}

struct ParseCase {
  const char* text;
  bool ok;
};

// The table pins down the white space rules. Blanks before the opening parenthesis are skipped,
// but a tab or newline there is refused. Inside, a blank after a comma is refused while a tab in
// that place passes, and neither may stand between a number and the next comma.
TEST(Vector3dText, StrictReaderAcceptsAndRejects) {
  const char tab = '\t';
  const std::string tab_first = std::string("(1,") + tab + "2,3)";
  const std::string tab_last = std::string("(1,2") + tab + ",3)";
  const std::string tab_before = std::string(1, tab) + "(1,2,3)";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"(1,2,3)", true},     {"  (1,2,3)", true},  {"(1, 2,3)", false}, {"( 1,2,3)", false},
      {"(1,2 ,3)", false},   {"\n(1,2,3)", false}, {tab_before, false}, {tab_first, true},
      {tab_last, false},     {"(1,2)", false},     {"(1,2,3,4)", false}, {"x(1,2,3)", false},
      {"(1,2,3", false},     {"", false},          {"(a,2,3)", false},  {"(,2,3)", false},
  };
  for (const auto& [text, ok] : cases) {
    std::istringstream is(text);
    Vector3d<int> v;
    is >> v;
    // fail() covers failbit and badbit but not eofbit, so merely touching the end of the text does
    // not count as a rejection.
    EXPECT_EQ(!is.fail(), ok) << '"' << text << '"';
    if (ok) {
      EXPECT_EQ(v, Vector3d<int>(1, 2, 3)) << text;
    }
  }
}

// The closing parenthesis must be the last character consumed, so that a caller can go on reading
// whatever follows on the same stream.
TEST(Vector3dText, ReaderStopsAfterClosingParenthesis) {
  std::istringstream is("  (1,2,3)abc");
  Vector3d<int> v;
  is >> v;
  ASSERT_TRUE(is.good());
  EXPECT_EQ(v, Vector3d<int>(1, 2, 3));
  EXPECT_EQ(is.get(), 'a');
}

// Comparing the whole state, rather than calling fail(), also rules out eofbit and badbit. The
// first text fails on its first character, the second at the blank after two numbers, and both
// must leave the same state.
TEST(Vector3dText, RejectionLeavesExactlyFailbit) {
  std::istringstream is("x(1,2,3)");
  Vector3d<int> v;
  is >> v;
  EXPECT_EQ(is.rdstate(), std::ios::failbit);
  std::istringstream is2("(1,2 ,3)");
  is2 >> v;
  EXPECT_EQ(is2.rdstate(), std::ios::failbit);
}

// The conversion has to use up the whole component. As an int, 1.5 would give 1 and leave .5 over,
// so the read fails; float takes the same text, and double also takes an exponent, 1e3 being 1000.
TEST(Vector3dText, ComponentsMustConvertWhollyIntoTheType) {
  Vector3d<int> vi;
  std::istringstream a("(1.5,2,3)");
  a >> vi;
  EXPECT_TRUE(a.fail());
  Vector3d<float> vf;
  std::istringstream b("(1.5,2,3)");
  b >> vf;
  EXPECT_FALSE(b.fail());
  EXPECT_EQ(vf, Vector3d<float>(1.5f, 2, 3));
  Vector3d<double> vd;
  std::istringstream c("(-0.25,1e3,7)");
  c >> vd;
  EXPECT_FALSE(c.fail());
  EXPECT_EQ(vd, Vector3d<double>(-0.25, 1000, 7));
}

// Comparing addresses instead of values shows that operator[] refers to the member itself, not to
// a copy. Index 3 is the first invalid one; size_t(-1), the largest, checks the const overload.
TEST(Vector3d, IndexingAndItsRefusal) {
  Vector3d<int> v(4, 5, 6);
  EXPECT_EQ(&v[0], &v.x);
  EXPECT_EQ(&v[1], &v.y);
  EXPECT_EQ(&v[2], &v.z);
  const Vector3d<int>& cv = v;
  ORMO_EXPECT_THROW_MSG(v[3], InternalException,
                        "Accessing n-th member of Vector3d where n is not either 0,1 or 2!");
  ORMO_EXPECT_THROW_MSG(cv[size_t(-1)], InternalException,
                        "Accessing n-th member of Vector3d where n is not either 0,1 or 2!");
}

// Arithmetic works per component in the component type. In size_t, 1 - 2 therefore wraps to the
// largest value, and in int the quotients are whole numbers.
TEST(Vector3d, ArithmeticWrapsAsTheTypeDoes) {
  Vector3d<size_t> s(1, 2, 3);
  s -= Vector3d<size_t>(2, 2, 2);
  EXPECT_EQ(s, Vector3d<size_t>(std::numeric_limits<size_t>::max(), 0, 1));
  EXPECT_EQ(-Vector3d<int>(1, -2, 0), Vector3d<int>(-1, 2, 0));
  EXPECT_EQ(Vector3d<float>(1, 2, 3) * Vector3d<float>(2, 2, 2), Vector3d<float>(2, 4, 6));
  EXPECT_EQ(Vector3d<float>(1, 2, 3) / 2.0f, Vector3d<float>(0.5f, 1, 1.5f));
  EXPECT_EQ(Vector3d<double>(1, 2, 3) * 2.0, Vector3d<double>(2, 4, 6));
  EXPECT_EQ(Vector3d<size_t>(5, 6, 7) - size_t(1), Vector3d<size_t>(4, 5, 6));
  Vector3d<int> a(1, 2, 3);
  const Vector3d<int> b(10, 10, 10);
  EXPECT_EQ(a + b, Vector3d<int>(11, 12, 13));
  EXPECT_EQ(a, Vector3d<int>(1, 2, 3));  // operands unchanged
  a *= 3;
  EXPECT_EQ(a, Vector3d<int>(3, 6, 9));
  a /= Vector3d<int>(3, 2, 3);
  EXPECT_EQ(a, Vector3d<int>(1, 3, 3));
}

// These operators compile for the component types used here but refuse at run time. The operands
// are compared at the end to show that a refused operation left them as they were.
TEST(Vector3d, UnsupportedOperationsThrowAndChangeNothing) {
  Vector3d<size_t> s(1, 1, 1);
  ORMO_EXPECT_THROW_MSG(-s, InternalException,
                        "unary minus operator on Vector3d<size_t> is not defined and thus does "
                        "NOTHING!\n");
  using P = std::valarray<float>*;
  std::valarray<float> arr(3);
  Vector3d<P> p(&arr);
  const Vector3d<P> q;
  ORMO_EXPECT_THROW_MSG(-p, InternalException,
                        "unary minus operator on Vector3d< valarray<float>* > is not defined and "
                        "thus does NOTHING!\n");
  ORMO_EXPECT_THROW_MSG(p += q, InternalException,
                        "operator + on Vector3d< valarray<float>* > is not defined and thus does "
                        "NOTHING!\n");
  ORMO_EXPECT_THROW_MSG(p -= q, InternalException,
                        "operator - on Vector3d< valarray<float>* > is not defined and thus does "
                        "NOTHING!\n");
  ORMO_EXPECT_THROW_MSG(p *= q, InternalException,
                        "operator * on Vector3d< valarray<float>* > is not defined and thus does "
                        "NOTHING!\n");
  // P() is a null pointer passed as a single value, so this reaches the scalar overload and not
  // the vector one used just above.
  ORMO_EXPECT_THROW_MSG(p *= P(), InternalException,
                        "operator * on Vector3d< valarray<float>* > is not defined and thus does "
                        "NOTHING!\n");
  ORMO_EXPECT_THROW_MSG(p /= q, InternalException,
                        "operator / on Vector3d< valarray<float>* > is not defined and thus does "
                        "NOTHING!\n");
  ORMO_EXPECT_THROW_MSG(p /= P(), InternalException,
                        "operator / on Vector3d< valarray<float>* > is not defined and thus does "
                        "NOTHING!\n");
  EXPECT_EQ(p.x, &arr);
  EXPECT_EQ(q.x, nullptr);
  EXPECT_EQ(s, Vector3d<size_t>(1, 1, 1));
}

// The point (0,1,2) lies on the lower bound in x and on the upper bound in z. A test that leaves
// out either bound must therefore refuse it, and only InCC, which includes both, accepts.
TEST(Vector3d, BoxTests) {
  const Vector3d<int> a(0, 0, 0), b(2, 2, 2);
  const Vector3d<int> edge(0, 1, 2), inner(1, 1, 1);
  EXPECT_TRUE(edge.InCC(a, b));
  EXPECT_FALSE(edge.InCO(a, b));
  EXPECT_FALSE(edge.InOC(a, b));
  EXPECT_FALSE(edge.InOO(a, b));
  EXPECT_TRUE(inner.InCC(a, b) && inner.InCO(a, b) && inner.InOC(a, b) && inner.InOO(a, b));
  const float nan = std::nanf("");
  // Ordered comparisons with NaN are false, so one NaN component puts the point outside even when
  // both bounds are included.
  const Vector3d<float> n(nan, 1, 1);
  EXPECT_FALSE(n.InCC(Vector3d<float>(0), Vector3d<float>(2)));
  // size_t compares unsigned: a wrapped "negative" position is outside.
  EXPECT_FALSE(Vector3d<size_t>(size_t(-1), 0, 0).InCO(Vector3d<size_t>(0), Vector3d<size_t>(5)));
}

// operator< and operator> are decided by the first component that differs: (1,5,5) is below
// (2,0,0) because of 1 < 2, whatever follows.
TEST(Vector3d, ComparisonsAndComponentwiseExtrema) {
  EXPECT_TRUE(Vector3d<int>(1, 5, 5) < Vector3d<int>(2, 0, 0));
  EXPECT_TRUE(Vector3d<int>(1, 2, 3) < Vector3d<int>(1, 2, 4));
  EXPECT_FALSE(Vector3d<int>(1, 2, 3) < Vector3d<int>(1, 2, 3));
  EXPECT_TRUE(Vector3d<int>(1, 2, 3) <= Vector3d<int>(1, 2, 3));
  // operator<= is a different relation and has to hold in each component. Going by the first
  // difference, 0 against 1 would settle it, yet y fails with 3 <= 2. So a <= b must not be
  // rewritten as a < b || a == b.
  EXPECT_FALSE(Vector3d<int>(0, 3, 0) <= Vector3d<int>(1, 2, 3));
  const float nan = std::nanf("");
  EXPECT_FALSE(Vector3d<float>(nan, 0, 0) < Vector3d<float>(1, 0, 0));
  EXPECT_FALSE(Vector3d<float>(nan, 0, 0) > Vector3d<float>(1, 0, 0));
  EXPECT_TRUE(Vector3d<float>(nan, 0, 0) != Vector3d<float>(nan, 0, 0));
  EXPECT_TRUE(Vector3d<double>(1, 3, 0) > Vector3d<double>(1, 2, 9));
  EXPECT_EQ(max(Vector3d<int>(1, 5, -1), Vector3d<int>(2, 3, -1)), Vector3d<int>(2, 5, -1));
  EXPECT_EQ(min(Vector3d<size_t>(1, 5, 7), Vector3d<size_t>(2, 3, 7)), Vector3d<size_t>(1, 3, 7));
  // The first argument is kept unless the second is strictly better: NaN in the second loses.
  const Vector3d<float> m = max(Vector3d<float>(1, 1, 1), Vector3d<float>(nan, 2, 0));
  EXPECT_EQ(m, Vector3d<float>(1, 2, 1));
}

// Components convert by the built-in rules without a range check: -1 becomes the largest size_t,
// and 2^32 + 5 keeps its low 32 bits as an int, which is 5. The shift needs a 64-bit size_t.
TEST(Vector3d, ConvertingConstruction) {
  const Vector3d<size_t> s(Vector3d<int>(-1, 0, 3));
  EXPECT_EQ(s.x, std::numeric_limits<size_t>::max());
  const Vector3d<int> i(Vector3d<size_t>((size_t(1) << 32) + 5, 2, 3));
  EXPECT_EQ(i, Vector3d<int>(5, 2, 3));
  const Vector3d<float> f(Vector3d<int>(1, -2, 3));
  EXPECT_EQ(f, Vector3d<float>(1, -2, 3));
}

// ---- Resolution ------------------------------------------------------------------------------

TEST(Resolution, DefinedOnlyWithThreeNonZeroComponents) {
  // While undefined, GetRes answers 10 for each axis, even if just one component was zero. Callers
  // get a usable divisor but must ask IsDefined to learn whether it was really given.
  EXPECT_FALSE(Resolution().IsDefined());
  EXPECT_EQ(Resolution().GetRes(), Vector3d<float>(10, 10, 10));
  EXPECT_FALSE(Resolution(0, 1, 1).IsDefined());
  EXPECT_EQ(Resolution(0, 1, 1).GetRes(), DefaultResolution);
  // Negative zero equals zero and so counts as not given. A negative number or NaN is unequal to
  // zero and passes as defined.
  EXPECT_FALSE(Resolution(1, -0.0f, 1).IsDefined());
  EXPECT_TRUE(Resolution(-1, 2, 3).IsDefined());
  EXPECT_TRUE(Resolution(std::nanf(""), 2, 3).IsDefined());
  const Resolution r(Vector3d<float>(1, 2, 3));
  EXPECT_TRUE(r.IsDefined());
  EXPECT_EQ(r.GetX(), 1);
  EXPECT_EQ(r.GetY(), 2);
  EXPECT_EQ(r.GetZ(), 3);
}

// A setter can take the defined state away but not give it back: SetX(0) undefines the whole
// resolution, and the later SetX(5) leaves it undefined.
TEST(Resolution, SettingAComponentNeverDefinesIt) {
  Resolution r(1, 2, 3);
  r.SetY(5);
  EXPECT_TRUE(r.IsDefined());
  EXPECT_EQ(r.GetRes(), Vector3d<float>(1, 5, 3));
  r.SetX(0);
  EXPECT_FALSE(r.IsDefined());
  EXPECT_EQ(r.GetRes(), Vector3d<float>(10, 10, 10));
  r.SetX(5);
  EXPECT_FALSE(r.IsDefined());
  EXPECT_EQ(r.GetRes(), Vector3d<float>(10, 10, 10));
  // Assigning a whole vector judges all three components afresh, which makes it a way back to a
  // defined resolution.
  r = Vector3d<float>(4, 4, 4);
  EXPECT_TRUE(r.IsDefined());
  r = Vector3d<float>(4, 0, 4);
  EXPECT_FALSE(r.IsDefined());
  EXPECT_EQ(r.GetRes(), DefaultResolution);
}

// ---- VOI -------------------------------------------------------------------------------------

using VoxVOI = VOI<T_pair<int, size_t>>;
using IdxVOI = VOI<T_pair<size_t, size_t>>;
using MicVOI = VOI<T_pair<float, float>>;

// Per axis the result starts at the larger offset and stops at the smaller end. In the first row
// that is 5 and min(10, 15) = 10, so size 5 and 125 voxels in all. In the second the end 2 lies
// below the start 5; the size has to be set to 0, because 2 - 5 in size_t would wrap.
TEST(VOI, IntersectionCases) {
  struct Case {
    IdxVOI a, b, expected;
    bool empty;
    size_t count;
  };
  const Case cases[] = {
      {IdxVOI(0, 0, 0, 10, 10, 10), IdxVOI(5, 5, 5, 10, 10, 10), IdxVOI(5, 5, 5, 5, 5, 5), false, 125},
      {IdxVOI(0, 0, 0, 2, 2, 2), IdxVOI(5, 5, 5, 1, 1, 1), IdxVOI(5, 5, 5, 0, 0, 0), true, 0},
      // Touching along x: that axis gets size 0, the others keep their extent.
      {IdxVOI(0, 0, 0, 2, 2, 2), IdxVOI(2, 0, 0, 2, 2, 2), IdxVOI(2, 0, 0, 0, 2, 2), false, 0},
  };
  for (const auto& c : cases) {
    const IdxVOI r = c.a * c.b;
    EXPECT_EQ(r, c.expected) << r;
    // is_empty is not the same as Size() == 0: the touching boxes leave (0,2,2), which holds no
    // voxel but is not reported empty. LastPos refuses both kinds.
    EXPECT_EQ(r.is_empty(), c.empty) << r;
    EXPECT_EQ(r.Size(), c.count) << r;
    if (c.count == 0) ORMO_EXPECT_THROW_MSG(r.LastPos(), InternalException, "ormo::VOI<>: Empty VOI!");
  }
  // The offset is signed although the size is not: x runs from -2 up to the end 2, so the part
  // from 0 on has size 2.
  VoxVOI v(-2, 0, 0, 4, 1, 1);
  v *= VoxVOI(0, 0, 0, 10, 10, 10);
  EXPECT_EQ(v.offset, Vector3d<int>(0, 0, 0));
  EXPECT_EQ(v.size, Vector3d<size_t>(2, 1, 1));
}

// The larger end is 5 + 1 = 6, hence size 6. A VOI of size 0 is not ignored: its offset 100 still
// stretches the box, to 100 - 1 = 99 per axis.
TEST(VOI, UnionIsTheBoundingBoxOfBothOffsetsAndEnds) {
  IdxVOI a(0, 0, 0, 2, 2, 2);
  a += IdxVOI(5, 5, 5, 1, 1, 1);
  EXPECT_EQ(a, IdxVOI(0, 0, 0, 6, 6, 6));
  IdxVOI b(1, 1, 1, 2, 2, 2);
  b += IdxVOI(100, 100, 100, 0, 0, 0);
  EXPECT_EQ(b, IdxVOI(1, 1, 1, 99, 99, 99));
}

// LastPos is offset + size - 1, as in 1 + 4 - 1 = 4. Micron VOIs follow the same formula, so 0.5 +
// 2 - 1 gives 1.5.
TEST(VOI, LastPosSizeAndConstruction) {
  EXPECT_EQ(VoxVOI(1, 2, 3, 4, 5, 6).LastPos(), Vector3d<int>(4, 6, 8));
  EXPECT_EQ(MicVOI(0.5f, 0.5f, 0.5f, 2, 2, 2).LastPos(), Vector3d<float>(1.5f, 1.5f, 1.5f));
  EXPECT_EQ(VoxVOI(0, 0, 0, 2, 3, 4).Size(), 24u);
  EXPECT_FLOAT_EQ(MicVOI(0, 0, 0, 0.5f, 2, 3).Size(), 3.0f);
  ORMO_EXPECT_THROW_MSG(MicVOI(0, 0, 0, -1, 1, 1), LibException,
                        "ormo::VOI<>: you cannot define a negative size.");
  ORMO_EXPECT_THROW_MSG(MicVOI(Vector3d<float>(0), Vector3d<float>(1, 1, -0.5f)), LibException,
                        "ormo::VOI<>: you cannot define a negative size.");
  // The constructor refuses sizes below zero; neither -0.0 nor NaN compares below zero, so both
  // pass.
  EXPECT_NO_THROW(MicVOI(0, 0, 0, -0.0f, std::nanf(""), 1));
  const VoxVOI d;
  EXPECT_TRUE(d.is_empty());
  EXPECT_EQ(d.Size(), 0u);
  ORMO_EXPECT_THROW_MSG(MicVOI(0, 0, 0, 1, 0, 1).LastPos(), InternalException,
                        "ormo::VOI<>: Empty VOI!");
}

TEST(VOI, PrintsOffsetAndSize) {
  EXPECT_EQ(Text(IdxVOI(1, 2, 3, 4, 5, 6)), "[(1,2,3);(4,5,6)]");
}

TEST(VOI, MicronVoxelConversions) {
  // The resolution counts voxels per micron, so voxel positions are divided by it: 20 / 4 = 5 and
  // 5 / 0.5 = 10. An undefined one acts as 10 per axis.
  EXPECT_EQ(PixelsToMicrons(Vector3d<int>(10, 20, 5), Resolution(2, 4, 0.5f)),
            Vector3d<float>(5, 5, 10));
  EXPECT_EQ(PixelsToMicrons(Vector3d<size_t>(10, 20, 5), Resolution()),
            Vector3d<float>(1, 2, 0.5f));
  // The way back multiplies and truncates towards zero: 12.9 becomes 12 and -3.5 becomes -3, where
  // rounding down would give -4.
  EXPECT_EQ(MicronsToVoxels(Vector3d<float>(1.29f, -0.35f, 2), Resolution(10, 10, 1)),
            Vector3d<int>(12, -3, 2));
  EXPECT_EQ(MicronsToVoxels(Vector3d<float>(1, 2, 3), Resolution()), Vector3d<int>(10, 20, 30));
}

// Casting a float that does not fit into int is undefined behaviour in C++, so the range has to be
// checked before the cast. The bad value sits in y to show that the check reaches beyond the first
// component.
TEST(VOI, MicronsToVoxelsRefusesValuesWithoutAnIntVoxel) {
  for (float bad : {std::nanf(""), 3e9f, -3e9f, std::numeric_limits<float>::infinity()}) {
    ORMO_EXPECT_THROW_MSG(MicronsToVoxels(Vector3d<float>(0, bad, 0), Resolution(1, 1, 1)),
                          InternalException,
                          "MicronsToVoxels: position outside the range of voxel coordinates.");
  }
  // -2^31 is exact in float and equals the smallest int, so the lower limit itself is still
  // accepted.
  EXPECT_EQ(MicronsToVoxels(Vector3d<float>(-2147483648.0f, 0, 0), Resolution(1, 1, 1)).x,
            std::numeric_limits<int>::min());
}

// ---- RGB_generic -----------------------------------------------------------------------------

using RGB8 = RGB_generic<unsigned char>;
using RGB16 = RGB_generic<unsigned short>;

// The weighted sum is cut, not rounded, and may fall just short of a whole number: white gives 254
// and grey 2 gives 1, yet 3 and 100 come out unchanged. Reordering the sum or changing its
// floating-point type can shift such values by one.
TEST(RGB, GreyValueIsTruncatedLuminance) {
  const struct {
    unsigned r, g, b, grey;
  } cases8[] = {{255, 255, 255, 254}, {1, 1, 1, 0},     {2, 2, 2, 1},   {128, 128, 128, 127},
                {3, 3, 3, 3},         {100, 100, 100, 100}, {255, 0, 0, 76}, {0, 255, 0, 149},
                {0, 0, 255, 29}};
  for (const auto& c : cases8) {
    const RGB8 v(c.r, c.g, c.b);
    EXPECT_EQ(static_cast<unsigned char>(v), c.grey) << c.r << ',' << c.g << ',' << c.b;
  }
  EXPECT_EQ(static_cast<unsigned short>(RGB16(65535, 65535, 65535)), 65535);
}

// Channels wrap instead of saturating: 200 + 100 = 300 is stored as 300 - 256 = 44, and 0 - 1
// becomes 255 in 8 bits or 65535 in 16.
TEST(RGB, ComponentwiseArithmeticWraps) {
  RGB8 a(200, 100, 50);
  a += RGB8(100, 200, 250);
  EXPECT_EQ(a, RGB8(44, 44, 44));
  RGB8 b(0, 0, 0);
  b -= RGB8(1, 2, 3);
  EXPECT_EQ(b, RGB8(255, 254, 253));
  EXPECT_EQ(RGB16(0, 5, 9) - RGB16(1, 2, 3), RGB16(65535, 3, 6));
  EXPECT_TRUE(RGB8(1, 2, 3) != RGB8(1, 2, 4));
}

// A single argument fills all three components. GetComponent counts in constructor order, and the
// message shows an index of -1 as given, not as a huge unsigned number.
TEST(RGB, ConstructionAndComponents) {
  const RGB8 black(0);
  EXPECT_EQ(black, RGB8(0, 0, 0));
  EXPECT_EQ(RGB16(7), RGB16(7, 7, 7));
  EXPECT_EQ(RGB8(), RGB8(0, 0, 0));
  const RGB8 c(9, 8, 7);
  EXPECT_EQ(c.GetComponent(0), 9);
  EXPECT_EQ(c.GetComponent(1), 8);
  EXPECT_EQ(c.GetComponent(2), 7);
  ORMO_EXPECT_THROW_MSG(c.GetComponent(3), InternalException,
                        "RGB_generic::GetComponent: The component with index 3 is not valid!");
  ORMO_EXPECT_THROW_MSG(c.GetComponent(-1), InternalException,
                        "RGB_generic::GetComponent: The component with index -1 is not valid!");
  static_assert(sizeof(RGB8) == 3 && sizeof(RGB16) == 6, "colour voxels are packed triples");
}

// One smaller component is enough for operator<, so two colours can each be less than the other:
// (1,0,0) through green, (0,1,0) through red. This is no strict weak ordering, which std::sort and
// std::map require.
TEST(RGB, OrderingIsAnyComponent) {
  EXPECT_TRUE(RGB8(1, 0, 0) < RGB8(0, 1, 0));
  EXPECT_TRUE(RGB8(0, 1, 0) < RGB8(1, 0, 0));
  EXPECT_TRUE(RGB8(1, 0, 0) > RGB8(0, 1, 0));
  EXPECT_FALSE(RGB8(1, 1, 1) < RGB8(1, 1, 1));
}

// Integer channels become the type's maximum minus the value, such as 255 - 10 = 245, and bool
// becomes its opposite.
TEST(ColorInversion, AllTypes) {
  EXPECT_EQ(ColorInversion(RGB8(0, 0, 0)), RGB8(255, 255, 255));
  EXPECT_EQ(ColorInversion(RGB8(255, 255, 255)), RGB8(0, 0, 0));
  EXPECT_EQ(ColorInversion(RGB8(1, 2, 3)), RGB8(254, 253, 252));
  EXPECT_EQ(ColorInversion(RGB16(0, 1, 65535)), RGB16(65535, 65534, 0));
  EXPECT_EQ(ColorInversion<unsigned short>(0), 65535);
  EXPECT_EQ(ColorInversion<unsigned char>(10), 245);
  EXPECT_FALSE(ColorInversion(true));
  EXPECT_TRUE(ColorInversion(false));
  // Floating point inverts by negation, so distinct values stay distinct.
  EXPECT_EQ(ColorInversion(0.5f), -0.5f);
  EXPECT_NE(ColorInversion(0.5f), ColorInversion(0.25f));
  EXPECT_EQ(ColorInversion(2.0), -2.0);
}

// ---- voxel-type codes ------------------------------------------------------------------------

TEST(VoxelTypeNames, BothDirections) {
  const std::pair<int, const char*> names[] = {
      {0, "Unknown"},  {1, "BINARY"},         {2, "GRAY8"},           {3, "GRAY16"},
      {4, "Unknown"},  {5, "RGB"},            {6, "RGB16"},           {7, "float"},
      {8, "Unknown"},  {9, "complex<float>"}, {10, "complex<double>"}, {11, "vector3d<float>"},
      {12, "vector3d<double>"}, {13, "Unknown"}, {-1, "Unknown"}};
  for (const auto& [code, name] : names)
    EXPECT_EQ(VoxelTypeToString(static_cast<ImgVoxelType>(code)), name) << code;
  // The lookup is no full inverse of the table above: the two vector3d names belong to codes 11
  // and 12 but read back as 0. Matching is case-sensitive, and an unknown name gives 0, not an
  // exception.
  const std::pair<const char*, int> back[] = {
      {"RGB", 5},   {"GRAY8", 2},  {"BINARY", 1}, {"GRAY16", 3},
      {"RGB16", 6}, {"float", 7},  {"complex<float>", 9}, {"complex<double>", 10},
      {"vector3d<float>", 0}, {"vector3d<double>", 0}, {"Unknown", 0}, {"gray8", 0}, {"", 0}};
  for (const auto& [name, code] : back) EXPECT_EQ(StringToVoxelType(name), code) << name;
}

// ---- link test -------------------------------------------------------------------------------

TEST(ValueTypesLink, EveryExportedInstanceIsAvailable) {
  // Taking an address makes the linker look for a definition, so a missing instance breaks the
  // build of this test instead of failing a check. The casts select one overload each of the
  // stream operators.
  ormo_test::KeepAddresses(
      &Vector3d<int>::InCC, &Vector3d<long>::InOO, &Vector3d<float>::InCO, &Vector3d<double>::InOC,
      &Vector3d<size_t>::InCC, &Vector3d<std::valarray<float>*>::InCC,
      static_cast<std::istream& (*)(std::istream&, Vector3d<int>&)>(&operator>>),
      static_cast<std::istream& (*)(std::istream&, Vector3d<long>&)>(&operator>>),
      static_cast<std::istream& (*)(std::istream&, Vector3d<float>&)>(&operator>>),
      static_cast<std::istream& (*)(std::istream&, Vector3d<double>&)>(&operator>>),
      static_cast<std::istream& (*)(std::istream&, Vector3d<size_t>&)>(&operator>>),
      static_cast<std::ostream& (*)(std::ostream&, const IOException&)>(&operator<<),
      static_cast<std::ostream& (*)(std::ostream&, const InternalException&)>(&operator<<),
      &VoxVOI::LastPos, &IdxVOI::LastPos, &MicVOI::LastPos, &PixelsToMicrons<int>,
      &PixelsToMicrons<size_t>, &MicronsToVoxels, &RGB8::GetComponent, &RGB16::GetComponent,
      &ColorInversion<bool>, &ColorInversion<unsigned char>, &ColorInversion<unsigned short>,
      &ColorInversion<float>, &ColorInversion<RGB8>, &ColorInversion<RGB16>, &VoxelTypeToString,
      &StringToVoxelType);
}
