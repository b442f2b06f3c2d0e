// Regional extrema: flooding, sweeping and hybrid forms against a brute-force plateau check, the
// worked cases of the pad value, the sweeping shortcut and asymmetric neighbourhoods, the
// refusals and reporter text, and scikit-image's local_maxima / local_minima.
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "morphology/regional_extrema.h"
#include "base/walkers.h"
#include "reconstruction_fixture.h"
#include "morphology_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// The definition for a symmetric nb: the plateau of v (same value, connected through nb) has no
// in-image nb neighbour strictly beyond it. Voxels holding skip are never extrema.
template <class T>
std::vector<bool> Reference(const Image3d<T>& in, const Neighbourhood& nb, bool maxima, T skip) {
  // The search collects a whole plateau before judging it. For maxima of {5, 5, 3, 4} along x, the
  // two 5s form one plateau whose only other neighbour is 3, so both get 1. The 3 sees a 5 and
  // gets 0, and the 4 sees only the 3 and gets 1.
  const size_t n = in.GetImageSize();
  std::vector<int> state(n, -1);  // -1 unknown, 0 no, 1 yes
  // Coordinates are added as int so that a step below zero turns negative, which Include can
  // reject, instead of wrapping round as size_t would.
  auto neighbours = [&](size_t i) {
    std::vector<size_t> out;
    const Vector3d<size_t> p = in.GetPos(i);
    for (const Vector3d<int>& o : nb.offset) {
      const int x = int(p.x) + o.x, y = int(p.y) + o.y, z = int(p.z) + o.z;
      if (in.Include(x, y, z)) out.push_back(in.GetIndex(size_t(x), size_t(y), size_t(z)));
    }
    return out;
  };
  for (size_t i = 0; i < n; ++i) {
    if (state[i] != -1) continue;
    const T v = in.GetVoxel(i);
    std::vector<size_t> plateau{i};
    // Cleared for each plateau, so the cost grows with plateaus times voxels. That is acceptable
    // only because the test images are small.
    std::vector<bool> seen(n, false);
    seen[i] = true;
    bool extremum = !(v == skip);
    // The list grows while it is being walked. Indexing is required here because push_back may
    // reallocate and would invalidate iterators.
    for (size_t k = 0; k < plateau.size(); ++k)
      for (size_t j : neighbours(plateau[k])) {
        const T w = in.GetVoxel(j);
        // No early exit on failure: the rest of the plateau must still be collected so that the
        // verdict below reaches all its voxels.
        if (maxima ? v < w : w < v) extremum = false;
        if (w == v && !seen[j]) {
          seen[j] = true;
          plateau.push_back(j);
        }
      }
    for (size_t j : plateau) state[j] = extremum;
  }
  // No -1 is left to turn into true, since each voxel belongs at least to the plateau started from
  // it.
  return std::vector<bool>(state.begin(), state.end());
}

// Turns an output image into flags and also checks that it holds nothing but 0 and the type's
// maximum. The check is non-fatal, so a stray value is reported and counted as unmarked.
template <class T>
std::vector<bool> Marked(const Image3d<T>& out) {
  std::vector<bool> m;
  for (T v : out) {
    EXPECT_TRUE(v == T(0) || v == std::numeric_limits<T>::max());
    m.push_back(v == std::numeric_limits<T>::max());
  }
  return m;
}

template <class T>
Image3d<T> Random(size_t x, size_t y, size_t z, unsigned seed) {
  // So narrow a value range makes equal neighbours frequent, which gives plateaus of several
  // voxels rather than isolated extrema.
  return ormo_test::RandomIntegerImage<T>(x, y, z, 0, 4, seed);
}

template <class T>
class ExtremaTyped : public ::testing::Test {};
// The same type list drives the link test at the end, so a type added to it is both tested and
// linked.
TYPED_TEST_SUITE(ExtremaTyped, ORMO_GTEST_TYPES(ORMO_REGIONAL_EXTREMA_TYPES));

TYPED_TEST(ExtremaTyped, EveryFormMatchesThePlateauDefinition) {
  using T = TypeParam;
  // lowest() rather than min(), because min() of a floating-point type is its smallest positive
  // normal value.
  constexpr T kLow = std::numeric_limits<T>::lowest(), kHigh = std::numeric_limits<T>::max();
  const bool integer = !std::is_floating_point_v<T>;
  const std::vector<Vector3d<size_t>> sizes = {{9, 8, 5}, {13, 11, 1}, {1, 1, 10}};
  unsigned seed = 40;
  for (const auto& s : sizes) {
    Image3d<T> in = Random<T>(s.x, s.y, s.z, seed++);
    if (!integer)  // negative values, so the float pad value and 0.0 plateaus are tested too
      for (T& v : in) v = v - T(2);
    for (const Neighbourhood* nb : {&nb2D_8, &nb3D_18, &nb3D_26, &nb3D_o6, &nb2D_o4}) {
      Image3d<T> out;
      r_Max(in, out, *nb);
      // The skip value is the one the flooding uses as pad value: voxels already holding the
      // type's lowest value are never maxima, and those holding its highest are never minima.
      EXPECT_EQ(Marked(out), Reference(in, *nb, true, kLow)) << s << *nb;
      r_Min(in, out, *nb);
      EXPECT_EQ(Marked(out), Reference(in, *nb, false, kHigh)) << s << *nb;
    }
    // Face connectivity: the sweeping form (also through r_Max) and the hybrid forms.
    Image3d<T> out;
    r_Max(in, out, nb3D_6);
    // Sweeping treats 0 as background for integers, so zero plateaus are skipped. Floating-point
    // types have no such background, and lowest() is never reached by the values here, so nothing
    // is skipped.
    EXPECT_EQ(Marked(out), Reference(in, nb3D_6, true, integer ? T(0) : kLow)) << s;
    r_Max_bysweeping(in, out);
    EXPECT_EQ(Marked(out), Reference(in, nb3D_6, true, integer ? T(0) : kLow)) << s;
    // The hybrid forms throw for floating-point types, as the Refusals test checks.
    if (integer) {
      // The neighbourhood argument does not alter the hybrid result: nb2D_8 here and an empty
      // neighbourhood below are both expected to give face connectivity in 3D.
      HRA_r_Max(in, out, nb2D_8);
      EXPECT_EQ(Marked(out), Reference(in, nb3D_6, true, T(0))) << s;
      HRA_r_Min(in, out, Neighbourhood());
      EXPECT_EQ(Marked(out), Reference(in, nb3D_6, false, kHigh)) << s;
    }
  }
}

TYPED_TEST(ExtremaTyped, ConstantImages) {
  using T = TypeParam;
  Image3d<T> c;
  c.MakeRoom(5, 4, 3);
  // With a single value no voxel has a neighbour beyond it, so the whole image is one plateau and
  // counts as maximum and minimum at once.
  c.SetAllVoxels(T(7));
  Image3d<T> out;
  const std::vector<bool> all(c.GetImageSize(), true), none(c.GetImageSize(), false);
  r_Max(c, out, nb3D_26);
  EXPECT_EQ(Marked(out), all);
  r_Max(c, out, nb3D_6);
  EXPECT_EQ(Marked(out), all);
  r_Min(c, out, nb2D_8);
  EXPECT_EQ(Marked(out), all);
  if (!std::is_floating_point_v<T>) {
    HRA_r_Max(c, out, nb3D_6);
    EXPECT_EQ(Marked(out), all);
    HRA_r_Min(c, out, nb3D_6);
    EXPECT_EQ(Marked(out), all);
  }
  // Zero is background for integers but an ordinary value for floats. With nb3D_26 the integer
  // expectation relies on lowest() being 0, as it is for unsigned types.
  c.SetAllVoxels(T(0));
  r_Max(c, out, nb3D_26);
  EXPECT_EQ(Marked(out), std::is_floating_point_v<T> ? all : none);
  r_Max_bysweeping(c, out);
  EXPECT_EQ(Marked(out), std::is_floating_point_v<T> ? all : none);
  // The remaining two cases fill the image with the pad value of the form under test, which leaves
  // nothing to mark for any type.
  c.SetAllVoxels(std::numeric_limits<T>::max());
  r_Min(c, out, nb3D_26);
  EXPECT_EQ(Marked(out), none);
  c.SetAllVoxels(std::numeric_limits<T>::lowest());
  r_Max(c, out, nb3D_26);
  EXPECT_EQ(Marked(out), none);
}

TEST(RegionalExtrema, FloatSweepingFindsZeroPlateauAmongNegatives) {
  // The zeros lie between -3 and -1 and so form a maximum. The -1 touches a 0, the -2 touches -1,
  // and the last voxel, -0.5, has only -2 beside it and is a maximum at the border.
  const Image3d<float> in = ImageOf<float>(6, 1, 1, {-3, 0, 0, -1, -2, -0.5f});
  Image3d<float> out;
  r_Max_bysweeping(in, out);
  const float M = std::numeric_limits<float>::max();
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{0, M, M, 0, 0, M}));
  r_Max(in, out, nb2D_8);
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{0, M, M, 0, 0, M}));
}

TEST(RegionalExtrema, NamedFaceNeighbourhoodSweepsIn3D) {
  // (1, 1, 0) is a slice-wise 4-connected maximum, but the voxel above it is higher.
  Image3d<unsigned char> in;
  in.MakeRoom(3, 3, 2);
  in.Clear();
  in.SetVoxel(1, 1, 0, 5);
  in.SetVoxel(1, 1, 1, 9);
  Image3d<unsigned char> out;
  // nb2D_4 has no offset along z, yet the 9 in the next slice must suppress the 5, because r_Max
  // hands this neighbourhood to the 3D sweeping form.
  r_Max(in, out, nb2D_4);
  EXPECT_EQ(out.GetVoxel(1, 1, 0), 0);
  EXPECT_EQ(out.GetVoxel(1, 1, 1), 255);
  // nb2D_o4 is flooded as given, within the slice. The 9 is then out of reach and the 5 stays a
  // maximum.
  r_Max(in, out, nb2D_o4);
  EXPECT_EQ(out.GetVoxel(1, 1, 0), 255);
}

TEST(RegionalExtrema, AsymmetricNeighbourhoodAndBorderPlateaus) {
  // Only the right neighbour is compared: the last voxel has none inside the image.
  Neighbourhood right;
  right.offset.push_back(Vector3d<int>(1, 0, 0));
  Image3d<unsigned char> out;
  // The 1 sees the 3 on its right and drops out, the 3 sees only the 2, and the 2 sees nothing.
  // With nb2D_8 below, the 2 also sees the 3 and is cleared.
  r_Max(ImageOf<unsigned char>(3, 1, 1, {1, 3, 2}), out, right);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{0, 255, 255}));
  r_Max(ImageOf<unsigned char>(3, 1, 1, {1, 3, 2}), out, nb2D_8);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{0, 255, 0}));
  // A plateau at the border is judged by its in-image neighbours.
  r_Max(ImageOf<unsigned char>(4, 1, 1, {5, 5, 3, 4}), out, nb2D_8);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{255, 255, 0, 255}));
  // Now the 5s lose to the 3 beside them, and so does the 4. Only the 3 has no lower neighbour.
  r_Min(ImageOf<unsigned char>(4, 1, 1, {5, 5, 3, 4}), out, nb2D_8);
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{0, 0, 255, 0}));
}

TEST(RegionalExtrema, OutputPropertiesAndInPlace) {
  Image3d<unsigned short> in = Random<unsigned short>(7, 6, 4, 9);
  in.SetOffset(Vector3d<float>(3, 2, 1));
  in.SetResolution(Resolution(Vector3d<float>(2, 2, 1)));
  in.SetDescription({{"k", "v"}});
  for (int form = 0; form < 4; ++form) {
    Image3d<unsigned short> out, img = in;
    // Input and output are separate parameters so that the same call can run once into a fresh
    // image and once with both bound to the same object.
    auto run = [form](const Image3d<unsigned short>& a, Image3d<unsigned short>& b) {
      if (form == 0) r_Max(a, b, nb3D_26);
      if (form == 1) r_Min(a, b, nb3D_18);
      if (form == 2) r_Max_bysweeping(a, b);
      if (form == 3) HRA_r_Min(a, b, nb3D_6);
    };
    run(in, out);
    EXPECT_EQ(out.GetSize(), in.GetSize());
    EXPECT_EQ(out.GetOffset(), in.GetOffset()) << form;
    EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
    EXPECT_EQ(out.GetDescription(), in.GetDescription()) << form;
    // Both references name one image here, so a form that overwrote voxels it still had to read
    // would differ from the separate run.
    run(img, img);
    EXPECT_EQ(VoxelsOf(img), VoxelsOf(out)) << form;
  }
}

// The output's offset is the input's exactly, also where moving it out by a padding and back in
// would round.
TEST(RegionalExtrema, OffsetSurvivesExactly) {
  Image3d<float> in = Random<float>(6, 5, 4, 2);
  // Floats near 1e7 are 1 apart, so a shift by the z resolution of 0.7 cannot be held exactly: 1e7
  // + 0.7 is stored as 10000001. The comparisons below therefore demand equality without a
  // tolerance.
  in.SetOffset(Vector3d<float>(0.1f, -7.3f, 1e7f));
  in.SetResolution(Resolution(Vector3d<float>(0.3f, 3.0f, 0.7f)));
  for (const Neighbourhood* nb : {&nb2D_8, &nb3D_26}) {
    Image3d<float> out;
    r_Max(in, out, *nb);
    EXPECT_EQ(out.GetOffset(), in.GetOffset()) << *nb;
    r_Min(in, out, *nb);
    EXPECT_EQ(out.GetOffset(), in.GetOffset()) << *nb;
  }
}

TEST(RegionalExtrema, Refusals) {
  const Image3d<float> f = ormo_test::RandomImage<float>(4, 4, 2, 1);
  // The 1x1x1 image holding 42 is a sentinel. The last check of this test finds it unchanged only
  // if none of the refused calls resized or wrote the output.
  Image3d<float> out = ImageOf<float>(1, 1, 1, {42.0f});
  ORMO_EXPECT_THROW_MSG(HRA_r_Max(f, out, nb3D_6), InternalException,
                        "Floating point data type is not supported by method HRA_r_Max.");
  ORMO_EXPECT_THROW_MSG(HRA_r_Min(f, out, nb3D_6), InternalException,
                        "Floating point data type is not supported by method HRA_r_Min.");
  // An empty neighbourhood fails in the walker; an empty axis in the padding; out untouched.
  try {
    r_Min(f, out, Neighbourhood());
    // Without this line a call that returned normally would skip the catch block and the test
    // would pass.
    ADD_FAILURE() << "no exception";
  } catch (const InternalException& e) {
    EXPECT_NE(e.GetMessage().find("Neighbourhood to be used for walking should have at least one "
                                  "element."),
              std::string::npos);
  }
  Image3d<float> empty;
  empty.MakeRoom(4, 0, 2);
  ORMO_EXPECT_THROW_MSG(r_Max(empty, out, nb3D_26), InternalException,
                        "RemovePadding: Invalid size argument.");
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{42.0f}));
}

TEST(RegionalExtrema, WorkerReportsMismatchedSizes) {
  const Image3d<unsigned char> a = Random<unsigned char>(4, 4, 1, 1);
  // Equal voxel counts are not enough: the output must have the input's shape.
  for (const Vector3d<size_t> size : {Vector3d<size_t>(4, 3, 1), Vector3d<size_t>(8, 2, 1)}) {
    Image3d<unsigned char> b = Random<unsigned char>(size.x, size.y, size.z, 2);
    try {
      r_Extrema<unsigned char, std::greater<unsigned char>>(a, b, nb2D_8, 0, 1);
      ADD_FAILURE() << "no exception";
    } catch (const InternalException& e) {
      EXPECT_TRUE(ormo_test::MatchesReportWithSite(
          e.GetMessage(),
          "Assertion (in.GetImageSize() == out.GetImageSize()) failed in function "
          "ormo::r_Extrema in file ",
          ".\nDescription: Input and output image size differs."))
          << e.GetMessage();
    }
  }
}

TEST(RegionalExtrema, WorkerMarksTheBandButNeverFillsFromIt) {
  // A band of plateau values, not the pad value, around the middle slice: the fill from (1, 1)
  // marks the band voxels beside it, but must neither walk past the image from them nor reach
  // (5, 1) through them.
  const std::vector<unsigned char> slice = {7, 7, 7, 7, 7, 7, 7,  //
                                            7, 7, 9, 1, 1, 7, 7,  //
                                            7, 1, 1, 1, 1, 1, 7,  //
                                            7, 7, 7, 7, 7, 7, 7};
  // Three slices of 7x4: zeros, the pattern, zeros. The worker gets the image with its band
  // already in place, and the last argument, 1, is the band width.
  std::vector<unsigned char> voxels(slice.size(), 0);
  voxels.insert(voxels.end(), slice.begin(), slice.end());
  voxels.resize(3 * slice.size(), 0);
  const Image3d<unsigned char> in = ImageOf<unsigned char>(7, 4, 3, voxels);
  // The worker expects the output to start as a copy of the input, because it clears voxels in it
  // rather than filling it from scratch.
  Image3d<unsigned char> out = in;
  r_Extrema<unsigned char, std::greater<unsigned char>>(in, out, nb2D_8, 0, 1);
  // Stripping the band leaves 5x2x1 voxels. The 7 at (1, 1) touches the 9 and is cleared, while
  // the 7 at (5, 1) has only 7s and 1s around it and stays marked. Each 1 touches something higher
  // and ends as 0. A fill running through the band of 7s would wrongly clear (5, 1).
  EXPECT_EQ(VoxelsOf(out), (std::vector<unsigned char>{0, 255, 0, 0, 255, 0, 0, 0, 0, 0}));
}

TEST(RegionalExtrema, AgreesWithScikitImage) {
  const ormo_test::ReconstructionFixture f = ormo_test::ReadReconstructionFixture();
  const Image3d<unsigned char> image = f.Image<unsigned char>("input");
  Image3d<float> fimage;
  fimage.MakeRoom(image.GetSize());
  // Same values as float, so the flooding and the sweeping forms for floating point can be held
  // against the same masks.
  for (size_t i = 0; i < image.GetImageSize(); ++i) fimage.SetVoxel(i, image.GetVoxel(i));
  auto marked = [](const Image3d<unsigned char>& want) {
    std::vector<bool> m;
    for (unsigned char v : want) m.push_back(v != 0);
    return m;
  };
  // The masks ending in 1 are compared with face connectivity and those ending in 3 with the full
  // 26 neighbours.
  const auto max1 = marked(f.Image<unsigned char>("local_maxima_1"));
  const auto min1 = marked(f.Image<unsigned char>("local_minima_1"));
  const auto max3 = marked(f.Image<unsigned char>("local_maxima_3"));
  const auto min3 = marked(f.Image<unsigned char>("local_minima_3"));
  Image3d<unsigned char> out;
  Image3d<float> fout;
  r_Max(image, out, nb3D_6);
  EXPECT_EQ(Marked(out), max1);
  r_Max(image, out, nb3D_o6);
  EXPECT_EQ(Marked(out), max1);
  // Expected to match the face-connected mask despite nb3D_26, since the hybrid form ignores the
  // wider neighbourhood.
  HRA_r_Max(image, out, nb3D_26);
  EXPECT_EQ(Marked(out), max1);
  r_Min(image, out, nb3D_6);
  EXPECT_EQ(Marked(out), min1);
  HRA_r_Min(image, out, nb3D_6);
  EXPECT_EQ(Marked(out), min1);
  r_Max(image, out, nb3D_26);
  EXPECT_EQ(Marked(out), max3);
  r_Min(image, out, nb3D_26);
  EXPECT_EQ(Marked(out), min3);
  r_Min(fimage, fout, nb3D_26);
  EXPECT_EQ(Marked(fout), min3);
  r_Min(fimage, fout, nb3D_6);
  EXPECT_EQ(Marked(fout), min1);
}

// ---- the fills against their queue-ordered forms ------------------------------------------------

// The plateau flooding as it ran with a FIFO and a band test per queued voxel.
template <class T, class Compare>
Image3d<T> QueueFlood(const Image3d<T>& in, const Neighbourhood& nb, T value) {
  // Padding by the largest reach of nb keeps each walk that starts inside the original image
  // within the padded one, so the walker needs no bounds check.
  const size_t e = nb.GetMaxExtent();
  Image3d<T> pin(in);
  // The pad value is the type's extreme on the losing side, so comp never finds a padding voxel
  // beyond an image voxel and the border cannot clear a plateau.
  pin.PadImage(Vector3d<size_t>(e, e, e), value);
  // The output doubles as the visited map: a voxel equal to value is done, any other still holds
  // its input. Steepness is tested on the untouched copy, because cleared neighbours in the output
  // no longer show their original height.
  Image3d<T> out = pin;
  NeighbourhoodWalkerU walker(pin.GetSize(), nb);
  const Compare comp;
  const T* pi = pin.GetFirstVoxelAddr();
  T* po = out.GetFirstVoxelAddr();
  const size_t sx = pin.GetSizeX(), sy = pin.GetSizeY(), sz = pin.GetSizeZ();
  std::deque<size_t> fifo;
  for (size_t z = e; z + e < sz; ++z)
    for (size_t y = e; y + e < sy; ++y)
      for (size_t x = e; x + e < sx; ++x) {
        const size_t i = x + sx * (y + sy * z);
        if (po[i] == value) continue;
        bool steeper = false;
        for (walker.Begin(i); walker.Valid() && !steeper; walker.Next())
          steeper = comp(pi[walker.GetIndex()], pi[i]);
        if (!steeper) continue;
        // The plateau's height has to be saved before the seed is overwritten, as the fill
        // recognises the remaining members by it.
        const T v = po[i];
        po[i] = value;
        fifo.push_back(i);
        while (!fifo.empty()) {
          const size_t j = fifo.front();
          fifo.pop_front();
          for (walker.Begin(j); walker.Valid(); walker.Next()) {
            const size_t n = walker.GetIndex();
            if (po[n] == v && po[n] != value) {
              po[n] = value;
              if (!out.OnWideBorder(n, e)) fifo.push_back(n);
            }
          }
        }
      }
  out.RemovePadding(Vector3d<size_t>(e, e, e));
  // Voxels that were never cleared still lie beyond value and become the maximum. A NaN compares
  // false, so it ends as 0.
  for (T& v : out) v = comp(v, value) ? std::numeric_limits<T>::max() : T(0);
  return out;
}

// The face-connected maxima as they ran with every marked voxel queued.
template <class T>
Image3d<T> QueueSweeping(const Image3d<T>& in) {
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  const size_t n = in.GetImageSize(), row = sx, plane = sx * sy;
  const T* pi = in.GetFirstVoxelAddr();
  // Cleared voxels are kept as flags, so the input values stay available for the equality test in
  // the fill.
  std::vector<bool> lower(n, false);
  std::deque<size_t> fifo;
  for (size_t z = 0, i = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x, ++i) {
        const T v = pi[i];
        // Each position test comes before its index, so short-circuiting keeps reads inside the
        // image. Integer zeros are seeded whether or not they have a higher neighbour.
        const bool mark = (!std::is_floating_point_v<T> && v == T(0)) ||
                          (x > 0 && v < pi[i - 1]) || (x + 1 < sx && v < pi[i + 1]) ||
                          (y > 0 && v < pi[i - row]) || (y + 1 < sy && v < pi[i + row]) ||
                          (z > 0 && v < pi[i - plane]) || (z + 1 < sz && v < pi[i + plane]);
        if (mark) {
          lower[i] = true;
          fifo.push_back(i);
        }
      }
  while (!fifo.empty()) {
    const size_t q = fifo.front();
    fifo.pop_front();
    const size_t x = q % sx, y = (q / sx) % sy, z = q / plane;
    auto spread = [&](size_t p) {
      // Equality joins 0.0 and -0.0 into one plateau, while a NaN equals nothing, itself included,
      // and is never reached.
      if (!lower[p] && pi[p] == pi[q]) {
        lower[p] = true;
        fifo.push_back(p);
      }
    };
    if (x > 0) spread(q - 1);
    if (x + 1 < sx) spread(q + 1);
    if (y > 0) spread(q - row);
    if (y + 1 < sy) spread(q + row);
    if (z > 0) spread(q - plane);
    if (z + 1 < sz) spread(q + plane);
  }
  Image3d<T> out;
  out.MakeRoom(in.GetSize());
  // A NaN is never flagged, because its comparisons are false, so it comes out as the maximum
  // here, whereas QueueFlood turns it into 0.
  for (size_t k = 0; k < n; ++k) out.SetVoxel(k, lower[k] ? T(0) : std::numeric_limits<T>::max());
  return out;
}

// What a fill clears is the set of voxels reachable from its seeds, which does not depend on
// visiting order. The production fills must therefore match the queue versions voxel for voxel.
TYPED_TEST(ExtremaTyped, FillsMarkWhatTheQueueOrderedFillsMarked) {
  using T = TypeParam;
  const T lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
  Neighbourhood lops;
  // Includes a duplicate and a zero offset. Neither may change the result: a voxel is never
  // strictly beyond itself, and a repeated step finds its target already cleared.
  lops.offset = {Vector3d<int>(1, 0, 0), Vector3d<int>(0, 0, 0), Vector3d<int>(-2, 1, 0),
                 Vector3d<int>(1, 0, 0), Vector3d<int>(0, -1, 1)};
  // The braced pointer list below must deduce one element type, so the address of a non-const
  // object cannot stand beside addresses of const ones.
  const Neighbourhood& lopsided = lops;
  // Reaching 2 and 3 voxels along y and z too, as far as or past the narrow axes.
  Neighbourhood farNb;
  farNb.offset = {Vector3d<int>(0, 2, -1), Vector3d<int>(2, 0, 0), Vector3d<int>(-1, -1, -2),
                  Vector3d<int>(0, 0, 3), Vector3d<int>(1, 1, 1), Vector3d<int>(0, 0, 3)};
  const Neighbourhood& far = farNb;
  const std::vector<Vector3d<size_t>> sizes = {{17, 1, 1}, {1, 13, 1}, {1, 1, 11}, {12, 9, 1},
                                               {8, 7, 6}, {2, 3, 2}, {31, 26, 1}, {15, 13, 11}};
  std::mt19937 rng(5);
  for (const auto& s : sizes)
    for (const unsigned levels : {2u, 6u, 1000u}) {
      Image3d<T> in = ormo_test::RandomIntegerImage<T>(s.x, s.y, s.z, 0, levels - 1, rng());
      // The type's extremes, and for float NaN and signed zeros.
      ormo_test::Speckle<T>(in, rng, 30,
                            {[](T) { return std::numeric_limits<T>::quiet_NaN(); },
                             [](T) { return T(-T(0)); }, [](T v) { return T(-v); }});
      for (const Neighbourhood* nb :
           {&nb2D_8, &nb2D_o4, &nb2D_o8, &nb3D_18, &nb3D_26, &nb3D_o6, &nb3D_o26, &lopsided,
            &far}) {
        Image3d<T> out;
        r_Max(in, out, *nb);
        // Inputs may hold NaN, but both outputs hold only 0 and the maximum, so comparing the
        // vectors with == is reliable.
        EXPECT_EQ(VoxelsOf(out), VoxelsOf(QueueFlood<T, std::greater<T>>(in, *nb, lo)))
            << s << *nb;
        r_Min(in, out, *nb);
        EXPECT_EQ(VoxelsOf(out), VoxelsOf(QueueFlood<T, std::less<T>>(in, *nb, hi))) << s << *nb;
      }
      Image3d<T> out;
      r_Max_bysweeping(in, out);
      EXPECT_EQ(VoxelsOf(out), VoxelsOf(QueueSweeping(in))) << s;
    }
}

TEST(RegionalExtremaLink, EveryExportedInstance) {
#define ORMO_LINK_EXTREMA_(T)                                                                \
  &r_Max<T>, &r_Min<T>, &r_Max_bysweeping<T>, &HRA_r_Max<T>, &HRA_r_Min<T>,                  \
      &r_Extrema<T, std::greater<T>>, &r_Extrema<T, std::less<T>>,
  // Taking an address needs the instance to exist at link time, so a missing one breaks the build.
  // Each expansion ends in a comma, and the final 0 completes the argument list.
  ormo_test::KeepAddresses(ORMO_REGIONAL_EXTREMA_TYPES(ORMO_LINK_EXTREMA_) 0);
#undef ORMO_LINK_EXTREMA_
}

}  // namespace
