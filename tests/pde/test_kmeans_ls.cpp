// Two-phase k-means level set: the three initial regions (threshold, mask, circle lattice), the
// means and the sign flip, the update, the convergence sequence, and agreement with skimage's
// isodata threshold.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exceptions.h"
#include "pde/kmeans_ls.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::HasLine;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// Runs Execute with the iteration limit and returns the printed text.
template <class IN>
std::string RunFor(KMeansLS<IN, float>& ls, size_t limit) {
  // Going through the base setter lets a test choose how far a run gets. With limit 0, Execute
  // only builds the initial region and asks for convergence once, so the output still holds the
  // untouched start pattern.
  ls.SetMaximumNumberOfIterations(limit);
  return Capture(std::cout, [&] { ls.Execute(); });
}

// The lines Convergence prints: "c1sum prevC1sum" (they begin with a digit or a sign).
std::vector<std::string> ConvergenceLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  // Other log lines such as "Iteration No. 0" or "c1: 200 c2 10" begin with a letter and drop out
  // here. The cast is needed because std::isdigit is undefined for a negative char value.
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && (std::isdigit(static_cast<unsigned char>(l[0])) || l[0] == '-'))
      lines.push_back(l);
  return lines;
}

// The initial circle pattern of a sizeX x sizeY (x sizeZ) image for the given parameters.
Image3d<float> Circles(size_t x, size_t y, size_t z, float radius = -1, float gap = -1) {
  // The circles depend on the voxel position and not on the grey value, so a constant input is
  // enough. Neither a threshold nor a mask is set, which leaves the circle mode as the one chosen.
  Image3d<float> in, out;
  in.MakeRoom(x, y, z);
  in.SetAllVoxels(1);
  KMeansLS<float, float> ls(in, out);
  // The default gap of -1 skips the call, so the solver keeps its own radius and gap.
  if (gap > 0) ls.SetInitBoundaryParams(radius, gap);
  const std::string log = RunFor(ls, 0);
  // An EXPECT fits here, since the ASSERT macros return void and cannot be used in a function that
  // returns an image.
  EXPECT_TRUE(HasLine(log, "Using circles")) << log;
  return out;
}

}  // namespace

// The threshold itself belongs to the plus region: with 5, the voxels 4, 5, 6 become -1, 1, 1. The
// region is chosen anew at each Execute, so the same solver can be switched from threshold to
// circles by setting 0.
TEST(KMeansLSInit, ThresholdModeNeedsAPositiveThreshold) {
  Image3d<unsigned char> in = ImageOf<unsigned char>(3, 1, 1, {4, 5, 6});
  Image3d<float> out;
  KMeansLS<unsigned char, float> ls(in, out);
  ls.SetThreshold(5);
  const std::string log = RunFor(ls, 0);
  EXPECT_TRUE(HasLine(log, "Using Threshold")) << log;
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{-1, 1, 1}));
  ls.SetThreshold(0);
  EXPECT_TRUE(HasLine(RunFor(ls, 0), "Using circles"));
  // On a float instance a negative threshold is off too; NaN input counts as not below.
  Image3d<float> fin = ImageOf<float>(2, 1, 1, {NAN, 0.5f}), fout;
  KMeansLS<float, float> fls(fin, fout);
  fls.SetThreshold(-1);
  EXPECT_TRUE(HasLine(RunFor(fls, 0), "Using circles"));
  fls.SetThreshold(1);
  // The first value goes to voxels below the threshold and the second to the rest. 0.5 is below 1
  // and gets 3, while the comparison with NaN is false and leads to 7.
  fls.SetInitValues(3, 7);
  RunFor(fls, 0);
  EXPECT_EQ(VoxelsOf(fout), (std::vector<float>{7, 3}));
}

// A true mask voxel starts at the second initial value, +1 by default, and a false one at -1.
TEST(KMeansLSInit, MaskModeAndItsSizeCheck) {
  Image3d<unsigned char> in = ImageOf<unsigned char>(2, 2, 1, {1, 2, 3, 4});
  Image3d<float> out;
  KMeansLS<unsigned char, float> ls(in, out);
  Image3d<bool> mask = ImageOf<bool>(2, 2, 1, {true, false, false, true});
  ls.SetMask(&mask);
  const std::string log = RunFor(ls, 0);
  EXPECT_TRUE(HasLine(log, "Using mask")) << log;
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{1, -1, -1, 1}));
  // Same voxel count, other shape: refused too.
  Image3d<bool> wrong = ImageOf<bool>(4, 1, 1, {true, false, false, true});
  // Setting the mask does not check it; the refusal comes from the run. Both shapes hold four
  // voxels, so comparing voxel counts alone would accept this mask.
  ls.SetMask(&wrong);
  ORMO_EXPECT_THROW_MSG(RunFor(ls, 0), InternalException,
                        "KMeansLS::Initialize: The mask size differs from the image size.");
}

TEST(KMeansLSInit, DefaultCirclesRadiusTenEveryTwentyVoxels) {
  // 45 voxels hold two full tiles of 20, centred at 10 and 30, and five voxels of a third tile, so
  // cut tiles are covered as well.
  const Image3d<float> out = Circles(45, 45, 1);
  struct Point {
    size_t x, y;
    float phi;
  };
  const Point points[] = {
      {10, 10, 1},  {30, 30, 1}, {30, 10, 1},  // centres
      {20, 10, 1},                             // distance exactly 10: inside
      {18, 16, 1},                             // 8^2 + 6^2 = 100: inside
      {19, 16, -1},                            // 81 + 36 > 100
      {0, 0, -1},                              // 200 > 100
  };
  // The pattern is assigned and not computed, so exact float comparison is right here.
  for (const Point& p : points) EXPECT_EQ(out.GetVoxel(p.x, p.y, 0), p.phi) << p.x << "," << p.y;
  // Voxel 21 lies in the second tile at tile x 1: 9 from that tile's centre 30, inside.
  EXPECT_EQ(out.GetVoxel(21, 10, 0), 1.0f);
  // The pattern repeats with period 20 on both axes.
  for (size_t y = 0; y + 20 < 45; ++y)
    for (size_t x = 0; x + 20 < 45; ++x) {
      // Both loops stop at 24, so that x + 20 and y + 20 stay inside the 45 voxels.
      ASSERT_EQ(out.GetVoxel(x, y, 0), out.GetVoxel(x + 20, y, 0));
      ASSERT_EQ(out.GetVoxel(x, y, 0), out.GetVoxel(x, y + 20, 0));
    }
}

// A tile's centre lies at half the gap and distances are measured only to the centre of the
// voxel's own tile. With gap 12, voxel 11 is 5 from centre 6 and inside, while voxel 12 opens the
// next tile, 6 from centre 18, and is outside.
TEST(KMeansLSInit, BoundaryParams) {
  // Radius 5, gap 12: centre 6.
  const Image3d<float> a = Circles(30, 30, 1, 5, 12);
  EXPECT_EQ(a.GetVoxel(6, 6, 0), 1.0f);
  EXPECT_EQ(a.GetVoxel(11, 6, 0), 1.0f);
  EXPECT_EQ(a.GetVoxel(12, 6, 0), -1.0f);  // tile x 0: 6 from its centre
  EXPECT_EQ(a.GetVoxel(18, 18, 0), 1.0f);
  // Radius not below the new gap: the gap changes, the radius stays (10 -> still 10 of 20).
  EXPECT_EQ(VoxelsOf(Circles(45, 45, 1, 30, 20)), VoxelsOf(Circles(45, 45, 1)));
  // Radius 15 of 20: the discs are cut square at their tile borders.
  const Image3d<float> cut = Circles(40, 40, 1, 15, 20);
  // The farthest voxel of a tile is its first corner, 10 away on each axis, which gives 200 in
  // squares. Radius 15 allows 225, so each tile is covered completely and all five probes are +1.
  EXPECT_EQ(cut.GetVoxel(19, 10, 0), 1.0f);
  EXPECT_EQ(cut.GetVoxel(20, 10, 0), 1.0f);  // next tile, 10 from its centre
  EXPECT_EQ(cut.GetVoxel(0, 0, 0), 1.0f);    // 200 <= 225
  EXPECT_EQ(cut.GetVoxel(1, 0, 0), 1.0f);
  EXPECT_EQ(cut.GetVoxel(0, 19, 0), 1.0f);
  // Balls in a volume.
  const Image3d<float> ball = Circles(14, 14, 14, 5, 12);
  // The third axis is tiled by the same gap, so the distance has three terms. Fourteen slices
  // reach just into the second tile: slice 12 is 6 from centre 18 and lies outside the radius of
  // 5.
  EXPECT_EQ(ball.GetVoxel(6, 6, 6), 1.0f);
  EXPECT_EQ(ball.GetVoxel(6, 6, 11), 1.0f);
  EXPECT_EQ(ball.GetVoxel(6, 6, 12), -1.0f);
  EXPECT_EQ(ball.GetVoxel(9, 9, 9), -1.0f);  // 27 > 25
  EXPECT_EQ(ball.GetVoxel(9, 9, 8), 1.0f);   // 22
}

// Both parameters are checked when they are set, before any run. The solver remains usable after
// the refused calls, as the last part of the test runs it.
TEST(KMeansLSInit, GapBelowOneAndNegativeRadiusAreRefused) {
  Image3d<float> in = ImageOf<float>(2, 2, 1, {1, 2, 3, 4}), out;
  KMeansLS<float, float> ls(in, out);
  // NaN fails each ordered comparison, so a plain "gap below one" condition would let it pass. It
  // is in the list to keep the check written in a way that catches it.
  for (float g : {0.9f, 0.0f, -3.0f, NAN})
    ORMO_EXPECT_THROW_MSG(ls.SetInitBoundaryParams(0.5f, g), InternalException,
                          "KMeansLS::SetInitBoundaryParams: The gap must be at least one voxel.");
  // The gap of 5 is valid, which leaves the radius as the only reason for the refusal.
  ORMO_EXPECT_THROW_MSG(ls.SetInitBoundaryParams(-1, 5), InternalException,
                        "KMeansLS::SetInitBoundaryParams: The radius must not be negative.");
  // A gap of 1 is the smallest: every voxel is its tile's centre.
  ls.SetInitBoundaryParams(0, 1);
  RunFor(ls, 0);
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{1, 1, 1, 1}));
}

// The weights are 1 + phi for c1 and 1 - phi for c2. The mask gives c1 = 10 from the dark pair and
// c2 = 200 from the bright pair. As c2 is larger, the means are exchanged and phi is negated, so
// that plus marks the brighter phase whatever the start was.
TEST(KMeansLSMeans, BrighterMinusPhaseFlipsTheSigns) {
  Image3d<unsigned char> in = ImageOf<unsigned char>(4, 1, 1, {10, 10, 200, 200});
  Image3d<float> out;
  KMeansLS<unsigned char, float> ls(in, out);
  Image3d<bool> mask = ImageOf<bool>(4, 1, 1, {true, true, false, false});  // dark marked +1
  ls.SetMask(&mask);
  // The run with limit 0 only places the mask pattern in the output; ComputeMeans is then called
  // alone so that its text and its effect can be checked exactly.
  RunFor(ls, 0);
  const std::string log = Capture(std::cout, [&] { ls.ComputeMeans(); });
  // Each sum is 2 + 2 = 4, and the sum for c2 is printed with a negative sign.
  EXPECT_EQ(log, "c1: 200 c2 10\nc1sum: 4 c2sum -4\nMean c1: 200 Mean c2 10\n");
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{-1, -1, 1, 1}));
  float m1, m2;
  // GetMeans fills both variables through references and gives the means after the exchange.
  ls.GetMeans(m1, m2);
  EXPECT_EQ(m1, 200.0f);
  EXPECT_EQ(m2, 10.0f);
}

TEST(KMeansLSMeans, InitValuesZeroOneWeightTheFirstMeasurement) {
  // phi = {1, 0}: c1 weights 2 and 1, c2 weights 0 and 1.
  Image3d<unsigned char> in = ImageOf<unsigned char>(2, 1, 1, {10, 30});
  Image3d<float> out;
  KMeansLS<unsigned char, float> ls(in, out);
  // True mask voxels get 1 and false ones 0. A voxel at 0 counts in both means, which is what
  // makes the weights uneven.
  ls.SetInitValues(0, 1);
  Image3d<bool> mask = ImageOf<bool>(2, 1, 1, {true, false});
  ls.SetMask(&mask);
  RunFor(ls, 0);
  const std::string log = Capture(std::cout, [&] { ls.ComputeMeans(); });
  // c1 is (2 * 10 + 1 * 30) / 3 = 16.6667 and c2 is 30 / 1. The means are exchanged in the next
  // line of the log, yet the sums printed here still belong to the regions as they were measured.
  EXPECT_TRUE(HasLine(log, "c1sum: 3 c2sum -1")) << log;
  EXPECT_TRUE(HasLine(log, "c1: 30 c2 16.6667")) << log;  // swapped: 30 > 50 / 3
}

// Each convergence line shows the current c1 sum and the one before it, and equal values stop the
// run. Threshold 100 marks the two voxels of 200 as plus, so the sum is 2 + 2 = 4. It is 4 again
// after the next step, which gives the closing pair.
TEST(KMeansLSRun, DefaultConvergenceSequence) {
  Image3d<unsigned char> in = ImageOf<unsigned char>(4, 1, 1, {10, 10, 200, 200});
  Image3d<float> out;
  KMeansLS<unsigned char, float> ls(in, out);
  ls.SetThreshold(100);
  const std::string log = RunFor(ls, 50);
  // The defaults (1 against 0), the initial sums against the defaults, then two equal ones.
  EXPECT_EQ(ConvergenceLines(log), (std::vector<std::string>{"1 0", "4 1", "4 4"})) << log;
  // Three tests but two iterations: the test comes before each step, and the third one ends the
  // loop long before the limit of 50.
  EXPECT_EQ(ls.GetNumberOfElapsedIterations(), 2u);
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{-1, -1, 1, 1}));
}

TEST(KMeansLSRun, LimitZeroKeepsTheInitialPatternAndTestsOnce) {
  Image3d<unsigned char> in = ImageOf<unsigned char>(3, 1, 1, {1, 9, 1});
  Image3d<float> out;
  KMeansLS<unsigned char, float> ls(in, out);
  ls.SetThreshold(5);
  const std::string log = RunFor(ls, 0);
  // Convergence is asked once although the limit allows no step, and it sees the default sums.
  EXPECT_EQ(ConvergenceLines(log), (std::vector<std::string>{"1 0"}));
  EXPECT_EQ(log.find("Iteration No."), std::string::npos);
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{-1, 1, -1}));
}

// With one grey value the two means cannot separate the voxels, so the expected result is fixed by
// convention: all of them end in the plus region, from either start.
TEST(KMeansLSRun, ConstantImageEndsAllPlusOne) {
  for (unsigned char value : {0, 7, 255}) {
    for (bool withMask : {false, true}) {
      // The trace number joins both loop variables: 70 is value 7 without a mask, 71 the same
      // value with it.
      SCOPED_TRACE(int(value) * 10 + withMask);
      Image3d<unsigned char> in;
      in.MakeRoom(5, 4, 3);
      in.SetAllVoxels(value);
      Image3d<bool> mask;
      mask.MakeRoom(5, 4, 3);
      // Every third of the 60 voxels is marked, so both regions start with members. Without the
      // mask the plus region starts empty: the voxel (4, 3, 2) is the nearest to the first centre
      // (10, 10, 10), and 36 + 49 + 64 = 149 exceeds 100.
      for (size_t i = 0; i < mask.GetImageSize(); ++i) mask.SetVoxel(i, i % 3 == 0);
      Image3d<float> out;
      KMeansLS<unsigned char, float> ls(in, out);
      if (withMask) ls.SetMask(&mask);
      RunFor(ls, 20);
      // Staying below the limit shows that the run stopped by convergence and was not cut off.
      EXPECT_LT(ls.GetNumberOfElapsedIterations(), 20u);
      for (float phi : VoxelsOf(out)) ASSERT_EQ(phi, 1.0f);
    }
  }
}

// No threshold or mask is set, so the runs start from the circles and still have to arrive at the
// split that the fixture's threshold describes.
TEST(KMeansLSRun, AgreesWithSkimageIsodataSplit) {
  std::ifstream file(std::string(ORMO_TEST_DATA_DIR) + "/kmeans_ls_isodata.txt");
  ASSERT_TRUE(file) << "missing fixture";
  size_t sx, sy;
  file >> sx >> sy;
  std::vector<unsigned char> voxels(sx * sy);
  for (auto& v : voxels) {
    unsigned value;
    // Reading straight into an unsigned char would take one character of the text instead of the
    // number.
    file >> value;
    v = static_cast<unsigned char>(value);
  }
  double t;
  file >> t;
  // One check after the last read is enough, because a failed extraction leaves the stream in the
  // failed state for all later ones.
  ASSERT_TRUE(file);
  Image3d<unsigned char> in = ImageOf<unsigned char>(sx, sy, 1, voxels);
  for (bool unsigned16 : {false, true}) {
    SCOPED_TRACE(unsigned16);
    Image3d<float> out;
    std::string log;
    if (unsigned16) {
      // The 16-bit copy holds the same values, so both input types must give the same split. It
      // lives in this block together with the solver that works on it.
      Image3d<unsigned short> in16 = ImageOf<unsigned short>(
          sx, sy, 1, std::vector<unsigned short>(voxels.begin(), voxels.end()));
      KMeansLS<unsigned short, float> ls(in16, out);
      log = RunFor(ls, 100);
      EXPECT_LT(ls.GetNumberOfElapsedIterations(), 100u);
    } else {
      KMeansLS<unsigned char, float> ls(in, out);
      log = RunFor(ls, 100);
      EXPECT_LT(ls.GetNumberOfElapsedIterations(), 100u);
    }
    size_t differ = 0;
    // Plus means strictly above t. Each disagreement between the two booleans adds 1 to the count.
    for (size_t i = 0; i < voxels.size(); ++i) differ += (out.GetVoxel(i) > 0) != (voxels[i] > t);
    EXPECT_EQ(differ, 0u);
  }
}

TEST(KMeansLS, DoublePairCannotBeConstructed) {
  // The refusal comes from the base class constructor. The extra parentheses around the temporary
  // keep the comma of the template arguments from splitting the macro's arguments.
  Image3d<double> in = ImageOf<double>(2, 1, 1, {1, 2}), out;
  ORMO_EXPECT_THROW_MSG(
      (KMeansLS<double, double>(in, out)), InternalException,
      "PDESolver::InitializeOutput: Unsupported combination of Input and Output Voxel types!");
}

TEST(KMeansLSLink, EveryInstanceExists) {
  using A = KMeansLS<unsigned char, float>;
  using B = KMeansLS<unsigned short, float>;
  using C = KMeansLS<float, float>;
  using D = KMeansLS<double, double>;
  // Taking a member's address requires its definition, so an instance that is not provided breaks
  // the link of this test. The double pair is listed too: its constructor refuses to run, but its
  // members must exist.
  ormo_test::KeepAddresses(&A::ComputeMeans, &A::SetLambda, &A::SetInitValues, &A::SetMask,
                           &A::SetThreshold, &A::SetInitBoundaryParams, &A::GetMeans,
                           &B::ComputeMeans, &B::SetInitBoundaryParams, &B::GetMeans,
                           &C::ComputeMeans, &C::SetInitBoundaryParams, &C::GetMeans,
                           &D::ComputeMeans, &D::SetInitValues, &D::Convergence, &D::Initialize);
}
