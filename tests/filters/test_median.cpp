// Median filters: by neighbourhood, over a zero-padded box, and separable; each against a slow
// reference that sorts the window.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "filters/median.h"
#include "in_place_test_util.h"
#include "test_util.h"
#include "base/window.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// Ascending with NaN last: the order the filters promise.
template <class T>
bool NanLast(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a < b || (std::isnan(b) && !std::isnan(a));
  else
    return a < b;
}

// Compares voxel by voxel; NaN equals NaN.
template <class T>
::testing::AssertionResult SameVoxels(const Image3d<T>& got, const Image3d<T>& want) {
  if (got.GetSize() != want.GetSize()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < want.GetImageSize(); ++i) {
    const T g = got.GetVoxel(i), w = want.GetVoxel(i);
    bool same = g == w;
    if constexpr (std::is_floating_point_v<T>) same = same || (std::isnan(g) && std::isnan(w));
    if (!same)
      return ::testing::AssertionFailure()
             << "voxel " << i << " " << got.GetPos(i) << ": got " << +g << ", want " << +w;
  }
  return ::testing::AssertionSuccess();
}

// Seeded random voxels. Integer images draw from [0, top]; a small top makes many ties. Float
// images get values in [-100, 100], and with specials also NaN and both infinities.
template <class T>
Image3d<T> Random(size_t x, size_t y, size_t z, unsigned seed, double top, bool specials = false) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      T v = static_cast<T>(std::uniform_real_distribution<double>(-100, 100)(rng));
      if (specials) {
        const unsigned pick = rng() % 16;
        if (pick == 0) v = std::numeric_limits<T>::quiet_NaN();
        if (pick == 1) v = std::numeric_limits<T>::infinity();
        if (pick == 2) v = -std::numeric_limits<T>::infinity();
      }
      img.SetVoxel(i, v);
    } else {
      img.SetVoxel(i, static_cast<T>(rng() % (static_cast<unsigned>(top) + 1)));
    }
  }
  return img;
}

template <class T>
double Top() {
  return std::is_floating_point_v<T> ? 100.0 : static_cast<double>(std::numeric_limits<T>::max());
}

template <class T>
T Middle(std::vector<T>& v, size_t k) {
  std::sort(v.begin(), v.end(), NanLast<T>);
  return v[k];
}

// Median of the (2r+1)^2 box, times 2rz+1 planes in a volume, zeros outside.
template <class T>
Image3d<T> BoxReference(const Image3d<T>& in, int r, int rz) {
  Image3d<T> out;
  out.MakeRoom(in.GetSize());
  const long X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  const int dz = Z == 1 ? 0 : rz;
  std::vector<T> v;
  for (long z = 0; z < Z; ++z)
    for (long y = 0; y < Y; ++y)
      for (long x = 0; x < X; ++x) {
        v.clear();
        for (long c = z - dz; c <= z + dz; ++c)
          for (long b = y - r; b <= y + r; ++b)
            for (long a = x - r; a <= x + r; ++a) {
              const bool inside = a >= 0 && a < X && b >= 0 && b < Y && c >= 0 && c < Z;
              v.push_back(inside ? in.GetVoxel(a, b, c) : T(0));
            }
        out.SetVoxel(x, y, z, Middle(v, v.size() / 2));
      }
  return out;
}

// Lower median of the in-image values at the offsets of nb; 0 when none is inside.
template <class T>
Image3d<T> NeighbourhoodReference(const Image3d<T>& in, const Neighbourhood& nb) {
  Image3d<T> out;
  out.MakeRoom(in.GetSize());
  const long X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  std::vector<T> v;
  for (long z = 0; z < Z; ++z)
    for (long y = 0; y < Y; ++y)
      for (long x = 0; x < X; ++x) {
        v.clear();
        for (const Vector3d<int>& o : nb.offset) {
          const long a = x + o.x, b = y + o.y, c = z + o.z;
          if (a >= 0 && a < X && b >= 0 && b < Y && c >= 0 && c < Z)
            v.push_back(in.GetVoxel(a, b, c));
        }
        out.SetVoxel(x, y, z, v.empty() ? T(0) : Middle(v, (v.size() - 1) / 2));
      }
  return out;
}

// 1D medians of 2q+1 values with zeros beyond the line, along one axis (0 x, 1 y, 2 z).
template <class T>
Image3d<T> LineMedians(const Image3d<T>& in, int axis, int q) {
  Image3d<T> out;
  out.MakeRoom(in.GetSize());
  const long n[3] = {static_cast<long>(in.GetSizeX()), static_cast<long>(in.GetSizeY()),
                     static_cast<long>(in.GetSizeZ())};
  std::vector<T> v;
  for (long z = 0; z < n[2]; ++z)
    for (long y = 0; y < n[1]; ++y)
      for (long x = 0; x < n[0]; ++x) {
        v.clear();
        for (long d = -q; d <= q; ++d) {
          long p[3] = {x, y, z};
          p[axis] += d;
          const bool inside = p[axis] >= 0 && p[axis] < n[axis];
          v.push_back(inside ? in.GetVoxel(p[0], p[1], p[2]) : T(0));
        }
        out.SetVoxel(x, y, z, Middle(v, static_cast<size_t>(q)));
      }
  return out;
}

template <class T>
Image3d<T> SeparableReference(const Image3d<T>& in, int r, int rz) {
  Image3d<T> out = LineMedians(LineMedians(in, 0, r), 1, r);
  return in.GetSizeZ() == 1 ? out : LineMedians(out, 2, rz);
}

// The box filter prints the input and padded sizes; the tests that are not about that drop them.
template <class T>
Image3d<T> Box(const Image3d<T>& in, int r, int rz) {
  Image3d<T> out;
  Capture(std::cout, [&] { MedianFilter(in, out, r, rz); });
  return out;
}

struct BoxCase {
  size_t x, y, z;
  int r, rz;
};

// Unequal sides, single slices, one-voxel rows and columns, radii up to the image's size. Every
// step rewrites whole rows of the window, so a fault in the row or plane bookkeeping survives
// only where rows (and columns) are shorter than the box, and shows only where most of the box
// still lies inside the image.
const BoxCase kBoxCases[] = {
    {5, 7, 3, 1, 1}, {7, 5, 4, 2, 1}, {6, 4, 5, 1, 2}, {4, 3, 2, 3, 2}, {9, 6, 1, 1, 1},
    {8, 5, 1, 3, 1}, {5, 5, 1, 5, 1}, {1, 8, 1, 1, 1}, {8, 1, 3, 1, 1}, {1, 1, 4, 1, 3},
    {1, 1, 1, 1, 1}, {3, 4, 6, 2, 6}, {3, 5, 2, 1, 1}, {2, 6, 4, 1, 1}, {4, 9, 3, 2, 2},
    {3, 7, 1, 2, 1}, {2, 5, 5, 2, 1}, {4, 4, 5, 2, 1}, {6, 6, 5, 3, 1},
};

template <class T>
class MedianTyped : public ::testing::Test {};
using GreyTypes = ORMO_GTEST_TYPES(ORMO_GREY_TYPES);
TYPED_TEST_SUITE(MedianTyped, GreyTypes);

}  // namespace

// ---- box median ----------------------------------------------------------------------------------

TYPED_TEST(MedianTyped, BoxMedianEqualsTheSortedZeroPaddedBox) {
  using T = TypeParam;
  unsigned seed = 1;
  for (const BoxCase& c : kBoxCases)
    for (double top : {Top<T>(), 3.0}) {
      const auto in = Random<T>(c.x, c.y, c.z, seed++, top);
      const auto copy = in;
      EXPECT_TRUE(SameVoxels(Box(in, c.r, c.rz), BoxReference(in, c.r, c.rz)))
          << c.x << "x" << c.y << "x" << c.z << " r " << c.r << " rz " << c.rz << " top " << top;
      EXPECT_TRUE(SameVoxels(in, copy));
    }
}

TYPED_TEST(MedianTyped, ExtremeValuesKeepTheirPlaceInTheWindow) {
  using T = TypeParam;
  // The type's largest value is also what fresh window entries hold.
  const T hi = std::numeric_limits<T>::max(), lo = std::numeric_limits<T>::lowest();
  auto mixed = Random<T>(6, 5, 4, 99, 1);
  for (size_t i = 0; i < mixed.GetImageSize(); ++i)
    mixed.SetVoxel(i, mixed.GetVoxel(i) == T(0) ? hi : lo);
  Image3d<T> all_hi;
  all_hi.MakeRoom(6, 5, 4);
  all_hi.SetAllVoxels(hi);
  for (const Image3d<T>* in : {&mixed, &all_hi}) {
    EXPECT_TRUE(SameVoxels(Box(*in, 1, 1), BoxReference(*in, 1, 1)));
    Image3d<T> out;
    SeparableMedianFilter(*in, out, 2, 1);
    EXPECT_TRUE(SameVoxels(out, SeparableReference(*in, 2, 1)));
    MedianFilter(*in, out, nb3D_o18);
    EXPECT_TRUE(SameVoxels(out, NeighbourhoodReference(*in, nb3D_o18)));
  }
}

TEST(BoxMedian, NanAndInfinitiesSortAfterAndAroundTheNumbers) {
  unsigned seed = 50;
  for (const BoxCase& c : kBoxCases) {
    const auto in = Random<float>(c.x, c.y, c.z, seed++, 0, true);
    EXPECT_TRUE(SameVoxels(Box(in, c.r, c.rz), BoxReference(in, c.r, c.rz)))
        << c.x << "x" << c.y << "x" << c.z << " r " << c.r << " rz " << c.rz;
    Image3d<float> out;
    MedianFilter(in, out, nb3D_o26);
    EXPECT_TRUE(SameVoxels(out, NeighbourhoodReference(in, nb3D_o26)));
  }
}

TEST(BoxMedian, ZerosOutsideTheImageReachTheCorners) {
  // 10 everywhere: the corners see 4 of 9 values inside, so five zeros win there.
  Image3d<unsigned char> ten;
  ten.MakeRoom(5, 4, 1);
  ten.SetAllVoxels(10);
  const auto out = Box(ten, 1, 1);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 5; ++x) {
      const bool corner = (x == 0 || x == 4) && (y == 0 || y == 3);
      EXPECT_EQ(out.GetVoxel(x, y, 0), corner ? 0 : 10) << x << "," << y;
    }
  // The neighbourhood median drops the outside offsets instead.
  Image3d<unsigned char> nb_out;
  MedianFilter(ten, nb_out, nb2D_o8);
  EXPECT_EQ(VoxelsOf(nb_out), std::vector<unsigned char>(20, 10));

  Image3d<float> minus5;
  minus5.MakeRoom(4, 3, 1);
  minus5.SetAllVoxels(-5.0f);
  const auto fout = Box(minus5, 1, 1);
  for (size_t y = 0; y < 3; ++y)
    for (size_t x = 0; x < 4; ++x) {
      const bool corner = (x == 0 || x == 3) && (y == 0 || y == 2);
      EXPECT_EQ(fout.GetVoxel(x, y, 0), corner ? 0.0f : -5.0f) << x << "," << y;
    }
}

TEST(BoxMedian, PrintsTheInputAndPaddedSizes) {
  const auto flat = Random<unsigned short>(5, 4, 1, 3, 9);
  const auto vol = Random<unsigned short>(5, 4, 3, 4, 9);
  Image3d<unsigned short> out;
  EXPECT_EQ(Capture(std::cout, [&] { MedianFilter(flat, out, 2, 1); }), "(5,4,1)\n(9,8,1)\n");
  EXPECT_EQ(Capture(std::cout, [&] { MedianFilter(vol, out, 1, 2); }), "(5,4,3)\n(7,6,7)\n");
  // The 3 x 3 and 3 x 3 x 3 boxes need no padded copy, yet print the same two lines.
  EXPECT_EQ(Capture(std::cout, [&] { MedianFilter(flat, out, 1, 1); }), "(5,4,1)\n(7,6,1)\n");
  EXPECT_EQ(Capture(std::cout, [&] { MedianFilter(vol, out, 1, 1); }), "(5,4,3)\n(7,6,5)\n");
  auto same = vol;
  EXPECT_EQ(Capture(std::cout, [&] { MedianFilter(same, same, 1, 1); }), "(5,4,3)\n(7,6,5)\n");
  auto reals = Random<float>(5, 4, 3, 5, 9);
  reals.SetVoxel(7, std::nanf(""));
  Image3d<float> fout;
  EXPECT_EQ(Capture(std::cout, [&] { MedianFilter(reals, fout, 1, 1); }), "(5,4,3)\n(7,6,5)\n");
  EXPECT_EQ(Capture(std::cout, [&] { SeparableMedianFilter(vol, out, 1, 2); }), "");
  EXPECT_EQ(Capture(std::cout, [&] { MedianFilter(vol, out, nb3D_o26); }), "");
}

// ---- agreement of the two exact filters ------------------------------------------------------------

TYPED_TEST(MedianTyped, BoxAndNeighbourhoodMediansAgreeWhereTheBoxFits) {
  using T = TypeParam;
  struct Case {
    size_t x, y, z;
    int r, rz;
  } cases[] = {{9, 7, 6, 1, 1}, {11, 8, 5, 2, 1}, {8, 9, 1, 1, 1}, {10, 12, 1, 3, 1}};
  unsigned seed = 200;
  for (const Case& c : cases) {
    const auto in = Random<T>(c.x, c.y, c.z, seed++, Top<T>());
    Neighbourhood box;
    const bool flat = c.z == 1;
    ConstructBoxNeighbourhood(box, c.r, c.r, flat ? 0 : c.rz, true);
    const auto by_box = Box(in, c.r, c.rz);
    Image3d<T> by_nb;
    MedianFilter(in, by_nb, box);
    const size_t rz = flat ? 0 : static_cast<size_t>(c.rz), r = static_cast<size_t>(c.r);
    size_t compared = 0;
    for (size_t z = rz; z + rz < c.z; ++z)
      for (size_t y = r; y + r < c.y; ++y)
        for (size_t x = r; x + r < c.x; ++x, ++compared)
          ASSERT_EQ(by_box.GetVoxel(x, y, z), by_nb.GetVoxel(x, y, z)) << x << "," << y << "," << z;
    EXPECT_GT(compared, 0u);
  }
}

// ---- median by neighbourhood ---------------------------------------------------------------------

TYPED_TEST(MedianTyped, NeighbourhoodMedianIsTheLowerMiddleOfTheInsideValues) {
  using T = TypeParam;
  Neighbourhood skew;  // no centre, reaching unevenly
  for (const auto& o : {Vector3d<int>(2, 0, 0), Vector3d<int>(0, -1, 1), Vector3d<int>(-3, 1, 0),
                        Vector3d<int>(1, 1, -1), Vector3d<int>(0, 0, 2)})
    skew.offset.push_back(o);
  const Neighbourhood* nbs[] = {&nb3D_o26, &nb3D_6, &nb3D_o18, &nb2D_o8, &nb2D_4, &skew};
  struct Size {
    size_t x, y, z;
  } sizes[] = {{5, 7, 3}, {6, 4, 5}, {7, 5, 1}, {1, 6, 4}, {1, 1, 1}};
  unsigned seed = 300;
  for (const Neighbourhood* nb : nbs)
    for (const Size& s : sizes)
      for (double top : {Top<T>(), 2.0}) {
        const auto in = Random<T>(s.x, s.y, s.z, seed++, top);
        Image3d<T> out;
        MedianFilter(in, out, *nb);
        EXPECT_TRUE(SameVoxels(out, NeighbourhoodReference(in, *nb)))
            << s.x << "x" << s.y << "x" << s.z << " with\n" << *nb;
      }
}

TEST(NeighbourhoodMedian, EvenCountsTakeTheLowerMiddleUnlikeGetMedian) {
  // A corner that sees 1, 2, 3 and 4.
  const auto in = ImageOf<unsigned char>(2, 2, 1, {1, 2, 3, 4});
  Image3d<unsigned char> out;
  MedianFilter(in, out, nb2D_o8);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{2, 2, 2, 2}));
  std::vector<const unsigned char*> window;
  GetWindow(in, 0, 0, 0, nb2D_o8, window);
  EXPECT_EQ(GetMedian(window), 3);
}

TEST(NeighbourhoodMedian, VoxelsWithoutAnyOffsetInsideGetZero) {
  Neighbourhood far;
  far.offset = {Vector3d<int>(-5, 0, 0), Vector3d<int>(5, 0, 0)};
  const auto in = ImageOf<unsigned short>(6, 2, 1, {7, 1, 2, 3, 4, 9, 70, 1, 2, 3, 4, 90});
  Image3d<unsigned short> out;
  MedianFilter(in, out, far);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned short>{9, 0, 0, 0, 0, 7, 90, 0, 0, 0, 0, 70}));
}

TEST(NeighbourhoodMedian, EmptyNeighbourhoodIsRefusedAfterSizingTheOutput) {
  const auto in = Random<float>(3, 2, 2, 5, 0);
  Image3d<float> out;
  bool thrown = false;
  try {
    MedianFilter(in, out, Neighbourhood());
  } catch (const InternalException& e) {
    thrown = true;
    EXPECT_TRUE(ormo_test::MatchesReportWithSite(
        e.GetMessage(),
        "Assertion (neigbourhood.offset.size()) failed in function "
        "ormo::NeighbourhoodWalker::NeighbourhoodWalker in file ",
        ".\nDescription: Neighbourhood to be used for walking should have at least one element."))
        << e.GetMessage();
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(out.GetSize(), in.GetSize());
}

// ---- separable median -----------------------------------------------------------------------------

TYPED_TEST(MedianTyped, SeparableMedianIsTheChainOfLineMedians) {
  using T = TypeParam;
  struct Case {
    size_t x, y, z;
    int r, rz;
  } cases[] = {{5, 7, 3, 1, 1}, {7, 5, 4, 2, 1}, {6, 4, 5, 1, 2}, {9, 6, 1, 1, 1},
               {4, 3, 2, 2, 1}, {2, 2, 2, 1, 1}, {8, 7, 1, 6, 1}};
  unsigned seed = 400;
  for (const Case& c : cases)
    for (double top : {Top<T>(), 3.0}) {
      const auto in = Random<T>(c.x, c.y, c.z, seed++, top);
      Image3d<T> out;
      SeparableMedianFilter(in, out, c.r, c.rz);
      EXPECT_TRUE(SameVoxels(out, SeparableReference(in, c.r, c.rz)))
          << c.x << "x" << c.y << "x" << c.z << " r " << c.r << " rz " << c.rz;
    }
}

TEST(SeparableMedian, AlternatingRowsAndConstantRows) {
  std::vector<unsigned char> rows;
  for (int y = 0; y < 3; ++y) rows.insert(rows.end(), {9, 1, 9, 1, 9});
  const auto alternating = ImageOf<unsigned char>(5, 3, 1, rows);
  Image3d<unsigned char> out;
  SeparableMedianFilter(alternating, out, 1, 1);
  std::vector<unsigned char> want;
  for (int y = 0; y < 3; ++y) want.insert(want.end(), {1, 9, 1, 9, 1});
  EXPECT_EQ(VoxelsOf(out), want);

  // Rows 0, 8, 0 in each of three slices: the y pass clears every slice before z is looked at.
  std::vector<unsigned char> slices;
  for (int z = 0; z < 3; ++z)
    for (unsigned char v : {0, 8, 0}) slices.insert(slices.end(), 5, v);
  SeparableMedianFilter(ImageOf<unsigned char>(5, 3, 3, slices), out, 1, 1);
  EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>(45, 0));
}

// ---- contract and refusals ------------------------------------------------------------------------

TEST(MedianFilters, OutputTakesTheInputsGeometryAndProperties) {
  auto in = Random<unsigned short>(6, 5, 3, 8, 100);
  in.SetResolution(Resolution(2.0f, 3.0f, 4.0f));
  in.SetOffset(Vector3d<float>(1.5f, -2.0f, 0.25f));
  in.SetDescription({{"key", "value"}});
  const std::function<void(Image3d<unsigned short>&)> calls[] = {
      [&](Image3d<unsigned short>& out) { MedianFilter(in, out, nb3D_o6); },
      [&](Image3d<unsigned short>& out) {
        Capture(std::cout, [&] { MedianFilter(in, out, 1, 1); });
      },
      [&](Image3d<unsigned short>& out) { SeparableMedianFilter(in, out, 1, 1); },
  };
  const auto copy = in;
  for (const auto& call : calls) {
    Image3d<unsigned short> out;
    out.MakeRoom(20, 20, 20);  // a larger output is resized
    out.SetDescription({{"old", "entry"}});
    call(out);
    EXPECT_EQ(out.GetSize(), in.GetSize());
    EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
    EXPECT_TRUE(out.GetResolution().IsDefined());
    EXPECT_EQ(out.GetOffset(), in.GetOffset());
    EXPECT_EQ(out.GetDescription(), in.GetDescription());
    EXPECT_TRUE(SameVoxels(in, copy));
  }
}

TEST(MedianFilters, RadiiOutsideTheirRangeAreRefusedBeforeTheOutputChanges) {
  const auto flat = Random<unsigned char>(5, 4, 1, 11, 50);
  const auto vol = Random<unsigned char>(5, 4, 3, 12, 50);
  enum Filter { kBox, kSeparable };
  struct Case {
    Filter filter;
    const Image3d<unsigned char>* in;
    int r, rz;
    bool accepted;
  } cases[] = {
      {kBox, &flat, 1, 0, false},       {kBox, &flat, 1, 2, false},
      {kBox, &flat, 1, 1, true},        {kBox, &flat, 0, 1, false},
      {kBox, &flat, -1, -1, false},     {kBox, &flat, 4, 1, true},  // r = sizeY
      {kBox, &flat, 5, 1, false},       {kBox, &vol, 4, 3, true},   // rz = sizeZ
      {kBox, &vol, 1, 4, false},        {kBox, &vol, 1, -1, false},
      {kBox, &vol, 65536, 65536, false},  // the 32-bit product wraps to 0
      {kSeparable, &flat, 1, 0, false}, {kSeparable, &flat, 1, 2, false},
      {kSeparable, &flat, 1, 1, true},  {kSeparable, &flat, 0, 1, false},
      {kSeparable, &flat, -1, -1, false}, {kSeparable, &flat, 3, 1, true},
      {kSeparable, &flat, 4, 1, false},   // r = sizeY
      {kSeparable, &vol, 5, 1, false},    // r = sizeX
      {kSeparable, &vol, 3, 2, true},     {kSeparable, &vol, 1, 3, false},  // rz = sizeZ
  };
  for (const Case& c : cases) {
    Image3d<unsigned char> out;
    out.MakeRoom(2, 2, 2);
    out.SetAllVoxels(42);
    auto run = [&] {
      Capture(std::cout, [&] {
        if (c.filter == kBox)
          MedianFilter(*c.in, out, c.r, c.rz);
        else
          SeparableMedianFilter(*c.in, out, c.r, c.rz);
      });
    };
    if (c.accepted) {
      EXPECT_NO_THROW(run()) << c.filter << " r " << c.r << " rz " << c.rz;
      EXPECT_EQ(out.GetSize(), c.in->GetSize());
    } else {
      ORMO_EXPECT_THROW_MSG(run(), InternalException,
                            "Incorrect radii of the rectangular neighborhood!");
      EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 2, 2)) << c.filter << " r " << c.r;
      EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>(8, 42));
    }
  }
}

TEST(MedianFilters, EmptyImages) {
  Image3d<float> empty, out;
  MedianFilter(empty, out, nb3D_o26);
  EXPECT_TRUE(out.IsEmpty());
  ORMO_EXPECT_THROW_MSG(MedianFilter(empty, out, 1, 1), InternalException,
                        "Incorrect radii of the rectangular neighborhood!");
  ORMO_EXPECT_THROW_MSG(SeparableMedianFilter(empty, out, 1, 1), InternalException,
                        "Incorrect radii of the rectangular neighborhood!");
}

TEST(MedianFilters, OutputMayBeTheInput) {
  Image3d<unsigned short> in;
  in.MakeRoom(9, 7, 5);
  unsigned v = 12345;
  for (auto& x : in) x = static_cast<unsigned short>((v = v * 1103515245u + 12345u) >> 20);
  const auto run = [&](auto filter) {
    Image3d<unsigned short> separate, same(in);
    filter(in, separate);
    filter(same, same);
    for (size_t i = 0; i < in.GetImageSize(); ++i) ASSERT_EQ(same.GetVoxel(i), separate.GetVoxel(i)) << i;
  };
  run([](const Image3d<unsigned short>& a, Image3d<unsigned short>& b) { MedianFilter(a, b, nb3D_o26); });
  run([](const Image3d<unsigned short>& a, Image3d<unsigned short>& b) { MedianFilter(a, b, 1, 1); });
  run([](const Image3d<unsigned short>& a, Image3d<unsigned short>& b) { SeparableMedianFilter(a, b, 1, 1); });
}

TEST(MedianLink, EveryExportedInstance) {
#define ORMO_MEDIAN_ADDRESSES_(T)                                                             \
  static_cast<void (*)(const Image3d<T>&, Image3d<T>&, const Neighbourhood&)>(&MedianFilter<T>), \
      static_cast<void (*)(const Image3d<T>&, Image3d<T>&, int, int)>(&MedianFilter<T>),      \
      static_cast<void (*)(const Image3d<T>&, Image3d<T>&, int, int)>(&SeparableMedianFilter<T>)
  ormo_test::KeepAddresses(ORMO_MEDIAN_ADDRESSES_(unsigned char),
                           ORMO_MEDIAN_ADDRESSES_(unsigned short), ORMO_MEDIAN_ADDRESSES_(float));
#undef ORMO_MEDIAN_ADDRESSES_
}

// Regression: the working copy of an in-place call lost the description.
TEST(MedianContract, InPlaceCallsEqualOutOfPlaceCalls) {
  using ormo_test::ExpectInPlaceAsOutOfPlace;
  auto img = ormo_test::RandomImage<unsigned char>(7, 6, 5, 31);
  ormo_test::GiveProperties(img);
  const auto quiet = [](auto f) { Capture(std::cout, f); };
  ExpectInPlaceAsOutOfPlace(img, [&](const auto& in, auto& out) {
    quiet([&] { MedianFilter(in, out, nb3D_o18); });
  }, "neighbourhood median");
  ExpectInPlaceAsOutOfPlace(img, [&](const auto& in, auto& out) {
    quiet([&] { MedianFilter(in, out, 1, 1); });
  }, "box median");
  ExpectInPlaceAsOutOfPlace(img, [&](const auto& in, auto& out) {
    quiet([&] { SeparableMedianFilter(in, out, 2, 1); });
  }, "separable median");
}

// The 3 x 3 box median takes its own path (column sorts and min/max) for integers and for floats
// without NaN or -0: it must give the sorted box's middle on random images of unequal sides,
// one-voxel axes included, in place as well; floats with NaN or -0 keep the selection's order.
TEST(BoxMedian, ThreeByThreeEqualsTheSortedZeroPaddedBox) {
  // Widths of 15 to 17 and 33 sit around one and two vectors of bytes (and two and four of
  // 16-bit values, four and eight of floats), where a vectorised loop leaves a remainder.
  const Vector3d<size_t> sizes[] = {{37, 23, 1}, {1, 40, 1}, {40, 1, 1}, {1, 1, 1},
                                    {2, 2, 1},   {64, 3, 1}, {3, 65, 1}, {15, 4, 1},
                                    {16, 3, 1},  {17, 5, 1}, {33, 2, 1}};
  unsigned seed = 100;
  for (const Vector3d<size_t>& s : sizes) {
    SCOPED_TRACE(testing::Message() << s);
    for (unsigned top : {255u, 2u}) {
      const auto bytes = ormo_test::RandomIntegerImage<unsigned char>(s.x, s.y, s.z, 0, top, seed++);
      EXPECT_TRUE(SameVoxels(Box(bytes, 1, 1), BoxReference(bytes, 1, 1)));
      const auto words =
          ormo_test::RandomIntegerImage<unsigned short>(s.x, s.y, s.z, 0, top * 257, seed++);
      EXPECT_TRUE(SameVoxels(Box(words, 1, 1), BoxReference(words, 1, 1)));
      // In place: rows already written are not read again.
      const auto inPlace = [](auto img) {
        Capture(std::cout, [&] { MedianFilter(img, img, 1, 1); });
        return img;
      };
      EXPECT_TRUE(SameVoxels(inPlace(bytes), BoxReference(bytes, 1, 1)));
      EXPECT_TRUE(SameVoxels(inPlace(words), BoxReference(words, 1, 1)));
      auto reals = ormo_test::RandomImage<float>(s.x, s.y, s.z, seed++, -double(top), top);
      EXPECT_TRUE(SameVoxels(Box(reals, 1, 1), BoxReference(reals, 1, 1)));
      EXPECT_TRUE(SameVoxels(inPlace(reals), BoxReference(reals, 1, 1)));
      for (float special : {std::nanf(""), -0.0f, std::numeric_limits<float>::infinity()}) {
        reals.SetVoxel(reals.GetImageSize() / 2, special);
        EXPECT_TRUE(SameVoxels(Box(reals, 1, 1), BoxReference(reals, 1, 1))) << special;
      }
    }
  }
}

// The 3 x 3 x 3 box median takes a sorting network for integers and NaN-free floats: the sorted
// box's middle on random volumes of unequal sides, one-voxel axes and two-slice volumes
// included, in place as well.
TEST(BoxMedian, ThreeByThreeByThreeEqualsTheSortedZeroPaddedBox) {
  // Widths from 256 on cross the strips the volume is worked in: one full strip, a remainder of
  // one and two, two full strips and one more.
  const Vector3d<size_t> sizes[] = {{13, 9, 7},  {1, 6, 5},   {7, 1, 4},   {1, 1, 3},
                                    {2, 3, 2},   {33, 4, 3},  {5, 5, 2},   {256, 3, 2},
                                    {257, 2, 3}, {258, 1, 2}, {512, 2, 2}, {513, 3, 2}};
  unsigned seed = 300;
  for (const Vector3d<size_t>& s : sizes) {
    SCOPED_TRACE(testing::Message() << s);
    for (unsigned top : {65535u, 3u}) {
      const auto words = ormo_test::RandomIntegerImage<unsigned short>(s.x, s.y, s.z, 0, top, seed++);
      EXPECT_TRUE(SameVoxels(Box(words, 1, 1), BoxReference(words, 1, 1)));
      auto same = words;
      Capture(std::cout, [&] { MedianFilter(same, same, 1, 1); });
      EXPECT_TRUE(SameVoxels(same, BoxReference(words, 1, 1)));
      const auto bytes =
          ormo_test::RandomIntegerImage<unsigned char>(s.x, s.y, s.z, 0, top % 256, seed++);
      EXPECT_TRUE(SameVoxels(Box(bytes, 1, 1), BoxReference(bytes, 1, 1)));
      auto reals = ormo_test::RandomImage<float>(s.x, s.y, s.z, seed++, -double(top), top);
      EXPECT_TRUE(SameVoxels(Box(reals, 1, 1), BoxReference(reals, 1, 1)));
      for (float special : {std::numeric_limits<float>::infinity(), std::nanf(""), -0.0f}) {
        reals.SetVoxel(reals.GetImageSize() / 2, special);
        EXPECT_TRUE(SameVoxels(Box(reals, 1, 1), BoxReference(reals, 1, 1))) << special;
      }
    }
  }
}

// The 3 x 3 x 3 path is a network of min and max, so picking the middle of every two-valued box
// makes it exact on every box; and as min and max are monotone, a network wrong on some
// two-valued box is wrong on one with 13 or 14 low values. Random volumes seldom meet the boxes a
// single missing exchange gets wrong (one needs the whole middle plane below the median), so here
// are all of those whose columns along z hold any count of low values, side by side along x,
// each column's low values in a different place. 32767 and 32768 also cross the shift that lets
// 16-bit lanes use signed min and max.
TEST(BoxMedian, ThreeByThreeByThreePicksTheMiddleOfEveryTwoValuedBox) {
  // Box b holds in column (x, y) (b >> 2 * (3 * x + y)) & 3 low values.
  const unsigned char kLowAt[4][3] = {{0, 0, 0}, {1, 2, 4}, {3, 5, 6}, {7, 7, 7}};  // bits along z
  const auto lows = [](size_t b) {
    int n = 0;
    for (int k = 0; k < 9; ++k) n += static_cast<int>(b >> (2 * k) & 3);
    return n;
  };
  std::vector<size_t> boxes;
  for (size_t b = 0; b < (size_t(1) << 18); ++b)
    if (lows(b) == 13 || lows(b) == 14) boxes.push_back(b);
  const unsigned short lo = 32767, hi = 32768;
  Image3d<unsigned short> in;
  in.MakeRoom(3 * boxes.size(), 3, 3);
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t x = 0; x < 3; ++x)
      for (size_t y = 0; y < 3; ++y) {
        const unsigned mask = kLowAt[boxes[i] >> (2 * (3 * x + y)) & 3][(i + x + y) % 3];
        for (size_t z = 0; z < 3; ++z) in.SetVoxel(3 * i + x, y, z, mask >> z & 1 ? lo : hi);
      }
  const auto out = Box(in, 1, 1);
  size_t wrong = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const unsigned short want = lows(boxes[i]) == 13 ? hi : lo;  // rank 13 of 27
    if (out.GetVoxel(3 * i + 1, 1, 1) != want && wrong++ < 5)
      ADD_FAILURE() << "box " << boxes[i] << " with " << lows(boxes[i]) << " low values";
  }
  EXPECT_EQ(wrong, 0u);
}
