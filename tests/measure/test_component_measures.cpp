// Component location and intensity statistics, and the removal of selected components.
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "label_test_util.h"
#include "measure/component_measures.h"
#include "measure_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::AddComponent;
using ormo_test::BoxVoxels;
using ormo_test::EmptyLabels;
using Vs = Vector3d<size_t>;
using Vf = Vector3d<float>;

namespace {

using LabelsU8 = LabeledImage3d<size_t, unsigned char>;
// Used below as the expected minimum, and negated as the expected maximum, when no voxel
// contributes to a range.
const float kFloatMax = std::numeric_limits<float>::max();

// A centre is (voxel position + displacement) / resolution on each axis. For the voxel (3, 4, 0)
// at 2 voxels per micron in x and y, no displacement gives 3/2 = 1.5 and 4/2 = 2. Displacement (1,
// 0, 0) gives 4/2 = 2 in x, and (-3, -1, 0) gives 0/2 = 0 and 3/2 = 1.5.
TEST(Center, OneVoxelWithResolutionAndDisplacement) {
  struct Case {
    Resolution res;
    Vector3d<int> d;
    Vf want;
  };
  const Case cases[] = {
      {Resolution(2, 2, 1), {0, 0, 0}, {1.5f, 2, 0}},
      {Resolution(2, 2, 1), {1, 0, 0}, {2, 2, 0}},
      {Resolution(), {0, 0, 0}, {0.3f, 0.4f, 0}},  // undefined: 10 voxels per micron
      {Resolution(2, 2, 1), {-3, -1, 0}, {0, 1.5f, 0}},
  };
  for (const Case& c : cases) {
    LabelsU8 li = EmptyLabels<size_t, unsigned char>(8, 8, 1, 0);
    li.SetResolution(c.res);
    li.SetDisplacement(c.d);
    AddComponent<size_t, unsigned char>(li, 5, {{3, 4, 0}});
    // Starts at a value that no case expects, so an output left unwritten fails the comparison.
    Vf centre(9, 9, 9);
    EXPECT_TRUE(Center(li, size_t(5), centre));
    EXPECT_EQ(centre, c.want) << c.d;
    Image3d<unsigned char> grey;
    grey.MakeRoom(8, 8, 1);
    // Equal nonzero weights cancel out of the weighted mean, so the same expected centre holds for
    // both functions.
    grey.SetAllVoxels(7);
    EXPECT_TRUE(WeightedCenter(grey, li, size_t(5), centre));
    EXPECT_EQ(centre, c.want) << c.d;
  }
}

TEST(Center, NegativeDisplacementKeepsDisplacedPositionsNonNegative) {
  // Voxels at x = 0..3 and displacement -2: only x = 2, 3 map into the image, to 0 and 1.
  LabeledImage3d<size_t, bool> li = EmptyLabels<size_t, bool>(6, 1, 1);
  AddComponent<size_t, bool>(li, 1, BoxVoxels(0, 0, 0, 4, 1, 1), true);
  // The labels keep their own coordinates. The displacement only says where a labelled voxel lies
  // in the intensity image, so x = 2 reads grey voxel 0 (weight 1) and x = 3 reads grey voxel 1
  // (weight 3).
  li.SetDisplacement(Vector3d<int>(-2, 0, 0));
  Image3d<unsigned char> grey = ormo_test::ImageOf<unsigned char>(2, 1, 1, {1, 3});
  Vf centre;
  EXPECT_TRUE(WeightedCenter(grey, li, size_t(1), centre));
  // (2 * 1 + 3 * 3) / 4 = 2.75 in label coordinates, and 2.75 - 2 = 0.75 after displacement. No
  // division by a resolution appears here, so the value relies on EmptyLabels leaving one voxel
  // per micron.
  EXPECT_FLOAT_EQ(centre.x, (2 * 1 + 3 * 3) / 4.0f - 2);
  EXPECT_TRUE(Center(li, size_t(1), centre));
  // Only the voxels displaced to 0 and 1 count, giving (0 + 1) / 2. Averaging the whole component
  // would give 1.5 - 2 = -0.5.
  EXPECT_FLOAT_EQ(centre.x, 0.5f);
  // Wholly before the start: nothing left to scan.
  li.SetDisplacement(Vector3d<int>(-4, 0, 0));
  // Displacement -4 moves x = 0..3 to -4..-1. Center then reports false and sets the output to
  // zero rather than keeping the 0.5 of the previous call.
  EXPECT_FALSE(Center(li, size_t(1), centre));
  EXPECT_EQ(centre, Vf(0, 0, 0));
}

TEST(Center, LargeComponentsAreSummedExactly) {
  // Coordinate sums of 2*10^8 are far past the 2^24 where float stops counting by ones.
  LabeledImage3d<size_t, bool> li = EmptyLabels<size_t, bool>(20000, 1, 1);
  AddComponent<size_t, bool>(li, 1, BoxVoxels(0, 0, 0, 20000, 1, 1), true);
  Vf centre;
  ASSERT_TRUE(Center(li, size_t(1), centre));
  // The sum 0 + 1 + ... + 19999 is 199990000, and dividing by 20000 gives 9999.5. Near 2*10^8
  // neighbouring floats are 16 apart, so a running float sum would drift.
  EXPECT_FLOAT_EQ(centre.x, 9999.5f);
  Image3d<unsigned char> grey;
  grey.MakeRoom(20000, 1, 1);
  // Weight 255 raises the weighted sum to about 5.1*10^10, which no longer fits in 32 bits either.
  grey.SetAllVoxels(255);
  ASSERT_TRUE(WeightedCenter(grey, li, size_t(1), centre));
  EXPECT_FLOAT_EQ(centre.x, 9999.5f);
}

// A VOI read carries the file's offset plus the VOI's in microns; the centres stay positions in
// the image read, from the VOI's corner, with that offset not added.
TEST(Center, AfterAVoiReadIsRelativeToTheImageRead) {
  ormo_test::TempDir dir;
  const std::string path = dir.File("cells.tif");
  Image3d<unsigned char> file;
  file.MakeRoom(12, 10, 4);
  file.SetAllVoxels(0);
  for (size_t z = 1; z < 3; ++z)
    for (size_t y = 5; y < 7; ++y)
      for (size_t x = 7; x < 10; ++x) file.SetVoxel(x, y, z, 200);
  file.SetResolution(Resolution(2, 4, 0.5f));
  file.SetOffset(Vf(1.5f, 2, 3));
  // Corner (4, 3, 1) and size (8, 6, 3). The bright block at x 7..9, y 5..6, z 1..2 of the file
  // lies wholly inside, so its centre is not shifted by clipping.
  const VOI<T_pair<int, size_t>> voi(Vector3d<int>(4, 3, 1), Vs(8, 6, 3));
  Image3d<unsigned char> part;
  ormo_test::Capture(std::cerr, [&] {
    file.SaveImage(path.c_str());
    part.ReadImage(path.c_str(), &voi);
  });
  // The corner is converted to microns with the file's resolution before it is added: 1.5 + 2 =
  // 3.5, 2 + 0.75 = 2.75 and 3 + 2 = 5.
  EXPECT_EQ(part.GetOffset(), Vf(1.5f + 4 / 2.0f, 2 + 3 / 4.0f, 3 + 1 / 0.5f));
  Image3d<bool> foreground;
  // The size and resolution must reach the labels through this mask, because Center gets only the
  // labels and the expected values below are in microns.
  foreground.CopyImageProperties(part);
  for (size_t i = 0; i < part.GetImageSize(); ++i) foreground.SetVoxel(i, part.GetVoxel(i) != 0);
  LabeledImage3d<size_t, bool> li;
  // The block is connected through voxel faces, so 6-neighbourhood labelling yields a single
  // component, which the calls below address as label 1.
  li.CreateForegroundRegionsFF(foreground, nb3D_6);
  ASSERT_EQ(li.components.size(), 1u);
  // Voxels x 3..5, y 2..3, z 0..1 of the part, at 2, 4 and 0.5 voxels per micron.
  const Vf want(4 / 2.0f, 2.5f / 4, 0.5f / 0.5f);
  // The expected centre is (2, 0.625, 1). Adding the offset (3.5, 2.75, 5) by mistake would be
  // visible on each axis.
  Vf centre;
  EXPECT_TRUE(Center(li, size_t(1), centre));
  EXPECT_EQ(centre, want);
  EXPECT_TRUE(WeightedCenter(part, li, size_t(1), centre));
  EXPECT_EQ(centre, want);
}

// Covers the fallback for zero weights, the bounds check against the intensity image, and a
// component record that does not match the label voxels.
TEST(WeightedCenter, ZeroWeightsBoundsAndEmptyBoxes) {
  LabelsU8 li = EmptyLabels<size_t, unsigned char>(6, 5, 3);
  AddComponent<size_t, unsigned char>(li, 2, BoxVoxels(1, 1, 0, 3, 2, 2));
  Image3d<unsigned char> zeros;
  zeros.MakeRoom(6, 5, 3);
  zeros.Clear();
  Vf plain, weighted;
  ASSERT_TRUE(Center(li, size_t(2), plain));
  // With a total weight of zero a weighted mean would be 0/0. The call still succeeds and gives
  // the unweighted centre.
  ASSERT_TRUE(WeightedCenter(zeros, li, size_t(2), weighted));
  EXPECT_EQ(weighted, plain);

  // The box ends at x = 4: an intensity image of width 3 is too narrow, a larger one is fine.
  Image3d<unsigned char> narrow, wide;
  // The voxels are left unset, which does not matter because the call is expected to throw on the
  // size alone.
  narrow.MakeRoom(3, 5, 3);
  wide.MakeRoom(40, 40, 40);
  wide.Clear();
  // A marker value: the check after the exception shows that the output was not touched before the
  // bounds test.
  weighted = Vf(7, 7, 7);
  ORMO_EXPECT_THROW_MSG(WeightedCenter(narrow, li, size_t(2), weighted), InternalException,
                        "WeightedCenter: VOI out of bounds.");
  EXPECT_EQ(weighted, Vf(7, 7, 7));
  EXPECT_TRUE(WeightedCenter(wide, li, size_t(2), weighted));
  // The box covers z = 0..1, so its exclusive end 2 becomes 4, while the intensity image has depth
  // 3. The check has to use the displaced box, since the undisplaced one fits.
  li.SetDisplacement(Vector3d<int>(0, 0, 2));  // the displaced box reaches z = 4
  ORMO_EXPECT_THROW_MSG(WeightedCenter(zeros, li, size_t(2), weighted), InternalException,
                        "WeightedCenter: VOI out of bounds.");
  li.SetDisplacement(Vector3d<int>(0, 0, 0));

  // A record whose box no longer holds its label.
  li.components[3].voi = VOI<T_pair<size_t, size_t>>(0, 4, 0, 6, 1, 1);
  li.components[3].volume = 6;
  Vf centre(7, 7, 7);
  // The two centre functions differ here: Center returns false with a zero centre, whereas
  // WeightedCenter throws. Callers need to handle both outcomes.
  EXPECT_FALSE(Center(li, size_t(3), centre));
  EXPECT_EQ(centre, Vf(0, 0, 0));
  ORMO_EXPECT_THROW_MSG(WeightedCenter(zeros, li, size_t(3), centre), InternalException,
                        "WeightedCenter: Label not found in defined VOI.");
  float lo = 1, hi = 1, mean = 1;
  // With no boundary voxel the minimum and maximum keep their starting values, kFloatMax and 0,
  // and the mean is NaN. A caller that cannot rule out such a record has to test for this.
  Radius(li, size_t(3), Vf(0, 0, 0), lo, hi, mean);
  EXPECT_EQ(lo, kFloatMax);
  EXPECT_EQ(hi, 0);
  EXPECT_TRUE(std::isnan(mean));
  Image3d<float> values;
  values.MakeRoom(6, 5, 3);
  float vmin = 0, vmax = 0;
  // The range comes back inverted, with the minimum above the maximum, which is how an empty
  // result can be recognised.
  MinMaxComponentValue(values, li, size_t(3), vmin, vmax);
  EXPECT_EQ(vmin, kFloatMax);
  EXPECT_EQ(vmax, -kFloatMax);
  // The valarray constructor takes the value first and then the count, so this is three entries of
  // 5. Both the old size and the old contents must be gone afterwards.
  std::valarray<unsigned long> hist(5, 3);
  IntensityHist(zeros, li, size_t(3), hist);
  ASSERT_EQ(hist.size(), 256u);
  EXPECT_EQ(hist.sum(), 0u);
}

// Outputs are set to markers first and compared at the end, so a function that resets its outputs
// before checking the label or the box fails here.
TEST(ComponentMeasures, MissingLabelsAndUncoveredBoxesChangeNoOutput) {
  LabelsU8 li = EmptyLabels<size_t, unsigned char>(4, 4, 1);
  AddComponent<size_t, unsigned char>(li, 1, BoxVoxels(0, 0, 0, 3, 3, 1));
  Image3d<unsigned char> grey;
  grey.MakeRoom(4, 4, 1);
  Image3d<float> values;
  values.MakeRoom(4, 4, 1);
  Vf centre(7, 7, 7);
  float a = 7, b = 7, c = 7;
  // Three entries of 9. The size staying 3 at the end shows that the histogram was not resized to
  // 256 before the exception.
  std::valarray<unsigned long> hist(9, 3);
  ORMO_EXPECT_THROW_MSG(Center(li, size_t(9), centre), InternalException, "Center: No such label.");
  ORMO_EXPECT_THROW_MSG(WeightedCenter(grey, li, size_t(9), centre), InternalException,
                        "WeightedCenter: No such label.");
  ORMO_EXPECT_THROW_MSG(GetComponentBoundary(li, size_t(9)), InternalException,
                        "LabeledImage3d: No such label.");
  ORMO_EXPECT_THROW_MSG(Radius(li, size_t(9), centre, a, b, c), InternalException,
                        "LabeledImage3d: No such label.");
  ORMO_EXPECT_THROW_MSG(IntensityHist(grey, li, size_t(9), hist), InternalException,
                        "LabeledImage3d: No such label.");
  ORMO_EXPECT_THROW_MSG(MinMaxComponentValue(values, li, size_t(9), a, b), InternalException,
                        "LabeledImage3d: No such label.");
  // The component's box is 3x3. This image is too narrow at width 2, and the float image below is
  // too low at height 2, so both axes of the check are exercised.
  Image3d<unsigned char> small;
  small.MakeRoom(2, 4, 1);
  Image3d<float> small_values;
  small_values.MakeRoom(4, 2, 1);
  ORMO_EXPECT_THROW_MSG(IntensityHist(small, li, size_t(1), hist), InternalException,
                        "IntensityHist: VOI out of bounds.");
  ORMO_EXPECT_THROW_MSG(MinMaxComponentValue(small_values, li, size_t(1), a, b), InternalException,
                        "MinMaxComponentValue: VOI out of bounds.");
  EXPECT_EQ(centre, Vf(7, 7, 7));
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c, 7);
  EXPECT_EQ(hist.size(), 3u);
}

TEST(GetComponentBoundary, RimsAndBorders) {
  // A filled 5x5 square away from the border of a plane: its 16 rim voxels in scan order.
  LabelsU8 plane = EmptyLabels<size_t, unsigned char>(9, 9, 1);
  AddComponent<size_t, unsigned char>(plane, 1, BoxVoxels(2, 2, 0, 5, 5, 1));
  std::vector<Vs> rim;
  // The vector comparison below depends on order, so the rim is filtered from the same voxel
  // sequence that drew the square. Of 25 voxels the inner 3x3 drop out, leaving 16.
  for (const Vs& p : BoxVoxels(2, 2, 0, 5, 5, 1))
    if (p.x == 2 || p.x == 6 || p.y == 2 || p.y == 6) rim.push_back(p);
  EXPECT_EQ(GetComponentBoundary(plane, size_t(1)), rim);
  // On the first row of a plane: border voxels even with equal neighbours; z is not a border.
  AddComponent<size_t, unsigned char>(plane, 2, BoxVoxels(0, 7, 0, 9, 2, 1));
  // Rows 7 and 8 both count in full: row 8 is the edge of the image, and row 7 touches row 6,
  // which holds only label 1 or background. That gives 9 * 2 = 18.
  EXPECT_EQ(GetComponentBoundary(plane, size_t(2)).size(), 18u);
  // One slice thick in a volume: every voxel is on the boundary.
  LabelsU8 vol = EmptyLabels<size_t, unsigned char>(7, 7, 3);
  AddComponent<size_t, unsigned char>(vol, 1, BoxVoxels(1, 1, 1, 5, 5, 1));
  // The volume has three slices, so the unlabelled voxels at z = 0 and z = 2 make each of the 25
  // voxels a boundary voxel. In the single-slice plane above, z had no such effect.
  EXPECT_EQ(GetComponentBoundary(vol, size_t(1)).size(), 25u);
  // Label 1 is drawn again over a block that contains the old slice. Its faces at z = 0 and z = 2
  // lie on the volume's border, so only the 3x3 voxels at x, y = 2..4 in the middle slice are
  // interior: 75 - 9 = 66.
  AddComponent<size_t, unsigned char>(vol, 1, BoxVoxels(1, 1, 0, 5, 5, 3));  // a block to the faces
  EXPECT_EQ(GetComponentBoundary(vol, size_t(1)).size(), 75u - 9u);
}

TEST(Radius, DistancesOfTheBoundaryFromTheCentre) {
  LabelsU8 li = EmptyLabels<size_t, unsigned char>(9, 9, 1);
  li.SetResolution(Resolution(2, 2, 1));
  AddComponent<size_t, unsigned char>(li, 1, {{4, 4, 0}});
  float lo = -1, hi = -1, mean = -1;
  // The centre is given in microns: voxel (4, 4) at 2 voxels per micron is (2, 2). A single voxel
  // is its own boundary, so its distance from itself makes all three results 0.
  Radius(li, size_t(1), Vf(2, 2, 0), lo, hi, mean);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  EXPECT_EQ(mean, 0);
  // A 3x3 square around (4, 4): rim of 8 at distances 0.5 (4 edges) and 0.5*sqrt(2) (4 corners).
  AddComponent<size_t, unsigned char>(li, 2, BoxVoxels(3, 3, 0, 3, 3, 1));
  // The middle voxel (4, 4) now belongs to label 2 but is not on its boundary. Hence the minimum
  // is 0.5 and not 0, and the mean is taken over 8 voxels, about 0.604.
  Radius(li, size_t(2), Vf(2, 2, 0), lo, hi, mean);
  EXPECT_FLOAT_EQ(lo, 0.5f);
  EXPECT_FLOAT_EQ(hi, 0.5f * std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(mean, (4 * 0.5f + 4 * 0.5f * std::sqrt(2.0f)) / 8);
}

TEST(IntensityStatistics, HistogramAndRangeUnderTheComponent) {
  LabelsU8 li = EmptyLabels<size_t, unsigned char>(4, 2, 1);
  // The box spans the whole 4x2 image although only three voxels belong to the component, so the
  // functions must compare labels inside the box and not just scan it.
  AddComponent<size_t, unsigned char>(li, 1, {{0, 0, 0}, {1, 0, 0}, {3, 1, 0}});
  AddComponent<size_t, unsigned char>(li, 2, {{2, 0, 0}});  // inside 1's box, not counted
  const Image3d<unsigned char> grey =
      ormo_test::ImageOf<unsigned char>(4, 2, 1, {7, 7, 9, 0, 1, 1, 1, 255});
  // Starts with 1000 entries of 99, so both the resize to 256 and the clearing of old counts are
  // checked.
  std::valarray<unsigned long> hist(99, 1000);
  IntensityHist(grey, li, size_t(1), hist);
  ASSERT_EQ(hist.size(), 256u);
  // Component 1 covers grey values 7, 7 and 255. The 9 under component 2 and the 0 and 1s under
  // the background must not be counted, so the total is 3.
  EXPECT_EQ(hist[7], 2u);
  EXPECT_EQ(hist[255], 1u);
  EXPECT_EQ(hist.sum(), 3u);
  // All negative: max is the largest of them. NaN changes neither end.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Component 1 covers -5, -2.5 and NaN. The 100 belongs to component 2, and the zeros to the
  // background would wrongly become the maximum if they were included.
  const Image3d<float> values =
      ormo_test::ImageOf<float>(4, 2, 1, {-5, -2.5f, 100, 0, 0, 0, 0, nan});
  float lo = 0, hi = 0;
  MinMaxComponentValue(values, li, size_t(1), lo, hi);
  EXPECT_EQ(lo, -5);
  EXPECT_EQ(hi, -2.5f);
  // The only voxel of this component lies on the NaN, so nothing updates the range. The results
  // must be the empty range and not the -5 and -2.5 left from the previous call.
  LabeledImage3d<unsigned short, bool> small = EmptyLabels<unsigned short, bool>(4, 2, 1);
  AddComponent<unsigned short, bool>(small, 3, {{3, 1, 0}}, true);
  MinMaxComponentValue(values, small, static_cast<unsigned short>(3), lo, hi);
  EXPECT_EQ(lo, kFloatMax);
  EXPECT_EQ(hi, -kFloatMax);
}

// ---- agreement with skimage.measure.regionprops ------------------------------------------------

TEST(ComponentMeasures, AgreeWithRegionprops) {
  // Each case in the file is a word, the size x y z and the component count n. Then come a word
  // and the labels, a word and the grey values, a word and the float values, and finally n rows of
  // expected results. The reads below must keep this order.
  std::ifstream in(std::string(ORMO_TEST_DATA_DIR) + "/regionprops_skimage.txt");
  ASSERT_TRUE(in.good());
  std::string word;
  int cases = 0;
  while (in >> word) {
    ++cases;
    size_t x, y, z, n;
    in >> x >> y >> z >> n;
    LabelsU8 li = EmptyLabels<size_t, unsigned char>(x, y, z, 0);
    // The three resolutions differ, so a mix-up of axes or a missing conversion changes the
    // result.
    li.SetResolution(Resolution(2, 0.5f, 4));
    Image3d<unsigned char> grey;
    Image3d<float> values;
    grey.MakeRoom(x, y, z);
    values.MakeRoom(x, y, z);
    in >> word;
    // Groups the voxels by label first, since AddComponent takes a component's voxels in one list.
    // Label 0 is background and gets no component.
    std::map<size_t, std::vector<Vs>> voxels;
    for (size_t i = 0; i < x * y * z; ++i) {
      size_t l;
      in >> l;
      if (l) voxels[l].push_back(li.GetPos(i));
    }
    for (const auto& e : voxels) AddComponent<size_t, unsigned char>(li, e.first, e.second);
    in >> word;
    for (unsigned char& v : grey) {
      // Read through an unsigned int, because extracting into an unsigned char would take a single
      // character instead of a number.
      unsigned g;
      in >> g;
      v = static_cast<unsigned char>(g);
    }
    in >> word;
    for (float& v : values) in >> v;
    // Stops before the result rows if the labels read do not match the stated count, for instance
    // after the stream went out of step.
    ASSERT_EQ(voxels.size(), n);
    for (size_t k = 0; k < n; ++k) {
      size_t label;
      double c[3], w[3];
      float lo, hi;
      in >> label >> c[0] >> c[1] >> c[2] >> w[0] >> w[1] >> w[2] >> lo >> hi;
      SCOPED_TRACE(::testing::Message() << "case " << cases << " label " << label);
      // The expected centres in the file are in voxels, so they are divided by the resolution set
      // above before being compared with microns.
      const double r[3] = {2, 0.5, 4};
      Vf centre;
      ASSERT_TRUE(Center(li, label, centre));
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(centre[a], c[a] / r[a], 1e-4);
      ASSERT_TRUE(WeightedCenter(grey, li, label, centre));
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(centre[a], w[a] / r[a], 1e-4);
      float got_lo, got_hi;
      MinMaxComponentValue(values, li, label, got_lo, got_hi);
      // Minimum and maximum are copies of input values and not computed ones, so exact equality is
      // required.
      EXPECT_EQ(got_lo, lo);
      EXPECT_EQ(got_hi, hi);
    }
  }
  // Without this count an empty or shortened file would run few or no comparisons and still pass.
  EXPECT_EQ(cases, 3);
}

// ---- removal -----------------------------------------------------------------------------------

// Components 1 (value 100, 2x2 at the origin), 2 (value 7, 1x3 at x = 3, inside nothing) and 3
// (value 9, one voxel inside 1's box) of a 5x3 plane; the image holds each source value.
LabeledImage3d<size_t, unsigned short> Three(Image3d<unsigned short>& image) {
  // The volumes are 3, 3 and 1. Component 1 has only three voxels of its 2x2 box, because the
  // fourth, (1, 1, 0), is label 3. A removal that fills the box instead of following the labels
  // would damage component 3.
  LabeledImage3d<size_t, unsigned short> li = EmptyLabels<size_t, unsigned short>(5, 3, 1);
  AddComponent<size_t, unsigned short>(li, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 100);
  AddComponent<size_t, unsigned short>(li, 2, BoxVoxels(3, 0, 0, 1, 3, 1), 7);
  AddComponent<size_t, unsigned short>(li, 3, {{1, 1, 0}}, 9);
  image.MakeRoom(5, 3, 1);
  // Background value, different from the source values 100, 7 and 9, so that changes outside the
  // components show up.
  image.SetAllVoxels(50);
  for (size_t i = 0; i < 15; ++i)
    if (li.GetVoxel(i)) image.SetVoxel(i, li.components.at(li.GetVoxel(i)).value);
  return li;
}

// Removes components of more than n voxels (all are inner: no border axis is chosen).
ComponentToRemove<size_t, unsigned short> Larger(size_t n) {
  // The argument n is the volume limit. The comparison is strict: a component of exactly n voxels
  // stays, so Larger(2) selects volumes from 3 upwards and Larger(0) selects a single voxel too.
  return ComponentToRemove<size_t, unsigned short>(0, false, false, false, false, false, 0, 0,
                                                   false, true, 0, n, false, false, false);
}

TEST(EraseComponents, InvertsTheValueClearsTheLabelsAndFollowsTheHighestLabel) {
  Image3d<unsigned short> image;
  LabeledImage3d<size_t, unsigned short> li = Three(image);
  const std::vector<unsigned short> before = ormo_test::VoxelsOf(image);
  ComponentToRemove<size_t, unsigned short> none = Larger(100);
  // No component has more than 100 voxels, so neither the image nor the records may change.
  EraseComponents(image, li, none);
  EXPECT_EQ(ormo_test::VoxelsOf(image), before);
  EXPECT_EQ(li.NumberOfComponents(), 3u);

  ComponentToRemove<size_t, unsigned short> big = Larger(2);  // 1 and 2 (3 voxels), not 3
  EraseComponents(image, li, big);
  // Inversion is the type's maximum minus the value: 65535 - 100 = 65435, and 65535 - 7 = 65528
  // for component 2.
  EXPECT_EQ(image.GetVoxel(0, 0, 0), 65535 - 100);
  EXPECT_EQ(image.GetVoxel(3, 2, 0), 65535 - 7);
  EXPECT_EQ(image.GetVoxel(1, 1, 0), 9);  // another label inside 1's box
  EXPECT_EQ(image.GetVoxel(2, 2, 0), 50);
  EXPECT_EQ(li.GetVoxel(1, 1, 0), 3u);
  EXPECT_EQ(li.GetVoxel(0, 0, 0), 0u);
  EXPECT_EQ(li.NumberOfComponents(), 1u);
  // max_label is the highest label still present, not the number of components: one component is
  // left, but its label is 3.
  EXPECT_EQ(li.max_label, 3u);  // the highest label stayed
  // A second call finds nothing of the removed components.
  const std::vector<unsigned short> after = ormo_test::VoxelsOf(image);
  // Labels 1 and 2 are gone from both the voxels and the records. If either were visited again,
  // its voxels could be inverted back, 65435 to 100.
  EraseComponents(image, li, big);
  EXPECT_EQ(ormo_test::VoxelsOf(image), after);

  ComponentToRemove<size_t, unsigned short> all = Larger(0);
  EraseComponents(image, li, all);
  EXPECT_TRUE(li.components.empty());
  // With no component left the highest label falls back to 0.
  EXPECT_EQ(li.max_label, 0u);
  EXPECT_EQ(ormo_test::VoxelsOf(li), std::vector<size_t>(15, 0));
}

TEST(EraseComponents, BoolImagesSwapObjectsAndHoles) {
  Image3d<bool> image = ormo_test::ImageOf<bool>(3, 3, 1, {1, 1, 1, 1, 0, 1, 1, 1, 1});
  LabeledImage3d<unsigned short, bool> li;
  // With 4-neighbours the eight outer voxels form one region and the centre voxel another. For a
  // bool image the false voxels are labelled as well, which is why the hole can be removed too.
  li.CreateRegionsFF(image, nb2D_4);  // 1: the ring (true), 2: the hole (false)
  ComponentToRemove<unsigned short, bool> every(false, true, true, true, false, false, 0, 0, false,
                                                true, 0, 0, false, false, false);
  // Both regions are selected, and inverting a bool turns true to false and back, so the ring
  // becomes background and the hole becomes the only object.
  EraseComponents(image, li, every);
  EXPECT_EQ(ormo_test::VoxelsOf(image), (std::vector<bool>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(li.max_label, 0);
}

TEST(RemoveComponents, ChangesOnlyTheImageAndIsIdempotent) {
  Image3d<unsigned short> image;
  const LabeledImage3d<size_t, unsigned short> li = Three(image);
  // A copy for the comparison after the calls. Unlike EraseComponents, RemoveComponents must leave
  // labels and records as they are.
  const LabeledImage3d<size_t, unsigned short> labels_before = li;
  ComponentToRemove<size_t, unsigned short> big = Larger(2);
  RemoveComponents(image, li, big);
  const std::vector<unsigned short> once = ormo_test::VoxelsOf(image);
  EXPECT_EQ(image.GetVoxel(0, 1, 0), 65535 - 100);
  EXPECT_EQ(image.GetVoxel(1, 1, 0), 9);
  // The labels still name components 1 and 2, so this call selects them again. Inverting the
  // current voxel would turn 65435 back into 100, so the result must not depend on what the first
  // call wrote.
  RemoveComponents(image, li, big);
  EXPECT_EQ(ormo_test::VoxelsOf(image), once);
  ormo_test::ExpectSameLabels(li, labels_before);

  Image3d<unsigned char> grey = ormo_test::ImageOf<unsigned char>(2, 1, 1, {30, 0});
  LabelsU8 small = EmptyLabels<size_t, unsigned char>(2, 1, 1);
  AddComponent<size_t, unsigned char>(small, 1, {{0, 0, 0}}, 30);
  ComponentToRemove<size_t, unsigned char> any(0, false, false, false, false, false, 0, 0, true,
                                               false, 5, 0, false, false, false);
  RemoveComponents(grey, small, any);
  // The maximum of the voxel type applies, here 255 - 30 = 225, not the 65535 of the 16-bit case
  // above.
  EXPECT_EQ(grey.GetVoxel(0), 225);
}

TEST(Removal, AnImageNotCoveringTheBoxesIsRefusedFirst) {
  Image3d<unsigned short> image;
  LabeledImage3d<size_t, unsigned short> li = Three(image);
  Image3d<unsigned short> narrow;
  // Component 1 fits into width 3, but component 2 sits at x = 3, so its box ends at 4 and does
  // not.
  narrow.MakeRoom(3, 3, 1);
  narrow.SetAllVoxels(1);
  ComponentToRemove<size_t, unsigned short> big = Larger(2);
  // Components 1 and 2 are both selected. Checking each box only when its turn comes would let
  // component 1 be inverted before component 2 fails.
  ORMO_EXPECT_THROW_MSG(EraseComponents(narrow, li, big), InternalException,
                        "EraseComponents: VOI out of bounds.");
  ORMO_EXPECT_THROW_MSG(RemoveComponents(narrow, li, big), InternalException,
                        "RemoveComponents: VOI out of bounds.");
  // No voxel was written and, below, no record was dropped, so a caller that catches the exception
  // still has matching image and labels.
  EXPECT_EQ(ormo_test::VoxelsOf(narrow), std::vector<unsigned short>(9, 1));
  EXPECT_EQ(li.NumberOfComponents(), 3u);
}

TEST(ComponentMeasures, LinkEveryInstance) {
  using U8 = unsigned char;
  using U16 = unsigned short;
  // Taking the address of a template instance forces it to be instantiated or found by the linker.
  // A combination of types listed here that has no definition therefore breaks the build instead
  // of a later user.
  ormo_test::KeepAddresses(&Center<size_t, U8>, &Center<size_t, bool>, &Center<bool, bool>,
                           &WeightedCenter<U8, U16, bool>, &WeightedCenter<U8, size_t, U8>,
                           &WeightedCenter<U8, size_t, bool>, &WeightedCenter<U8, bool, bool>,
                           &WeightedCenter<U16, U16, bool>, &WeightedCenter<U16, size_t, U16>,
                           &GetComponentBoundary<size_t, U8>, &Radius<size_t, U8>,
                           &IntensityHist<U8, size_t, U8>, &MinMaxComponentValue<float, U16, bool>,
                           &MinMaxComponentValue<float, size_t, U8>,
                           &EraseComponents<U16, size_t, U16, ComponentToRemove<size_t, U16>>,
                           &EraseComponents<bool, U16, bool, ComponentToRemove<U16, bool>>,
                           &RemoveComponents<U8, size_t, U8, ComponentToRemove<size_t, U8>>,
                           &RemoveComponents<U16, size_t, U16, ComponentToRemove<size_t, U16>>);
}

}  // namespace
