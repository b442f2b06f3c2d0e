// Threshold active contours: tauLambda and its setters, the stabilising constant and when it is
// refreshed, the means with their swap, the line matrices, the threshold, the component stop test
// and a segmentation of a two-level image.
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "exceptions.h"
#include "pde/threshold_active_contours.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::HasLine;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

// Opens the state the tests need to see or set.
template <class IN>
class Probe : public ThresholdActiveContours<IN, float> {
 public:
  using Base = ThresholdActiveContours<IN, float>;
  using Base::Base;
  float TauLambda() const { return this->tauLambda; }
  float CConst() const { return this->cConst; }
  // Lets a test fix the constant by hand and check the matrices or the right-hand side without
  // going through ComputeCConst.
  void SetCConst(float c) { this->cConst = c; }
  // Puts the counter at a chosen iteration without running the ones before it, which is how the
  // refresh interval is tested.
  void SetElapsed(size_t n) { this->elapsedIterations = n; }
  size_t CurrentTotal() const { return this->currentTotal; }
  // Returned as a vector so that EXPECT_EQ compares length and elements in one go.
  std::vector<float> Diagonal() const {
    return {std::begin(this->diagonalCopy), std::end(this->diagonalCopy)};
  }
  std::vector<float> OffDiagonal() const {
    return {std::begin(this->offDiagonalCopy), std::end(this->offDiagonalCopy)};
  }
};

// Returns the first line that begins with head, without its newline, or an empty string if there
// is none.
std::string LineStarting(const std::string& log, const std::string& head) {
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);)
    if (l.compare(0, head.size(), head) == 0) return l;
  return "";
}

// Runs the initialisation alone (threshold mode), so the state is that of a run's start.
template <class TAC, class IN>
void Initialised(TAC& tac, IN threshold) {
  tac.SetThreshold(threshold);
  // With a maximum of 0, Execute sets up phi in the output image and returns without iterating.
  // The stabilising constant is still 0 afterwards, which the refresh test relies on.
  tac.SetMaximumNumberOfIterations(0);
  Capture(std::cout, [&] { tac.Execute(); });
}

// A 20 x 20 image, 0 outside and 200 on the first `count` voxels of the square from (5, 5).
Image3d<unsigned char> Blob(size_t count) {
  Image3d<unsigned char> img;
  img.MakeRoom(20, 20, 1);
  img.SetAllVoxels(0);
  // Fills rows of ten voxels from the top: a count of 50 gives five full rows, and 99 leaves out
  // only the last corner of the 10 x 10 square. A count above 150 would run past the last row of
  // the image.
  for (size_t k = 0; k < count; ++k) img.SetVoxel(5 + k % 10, 5 + k / 10, 0, 200);
  return img;
}

}  // namespace

TEST(ThresholdActiveContours, TauLambdaAndItsSetters) {
  Image3d<unsigned char> in = Blob(10);
  Image3d<float> out;
  Probe<unsigned char> tac(in, out);
  // The value is lambda * dt / sqrt(pi * dt * inner steps). With the starting values of 1, 5 and 3
  // this is 5 / sqrt(15 pi) = 5 / 6.865 = 0.7284.
  EXPECT_NEAR(tac.TauLambda(), 5.0 / std::sqrt(15 * M_PI), 1e-6);
  EXPECT_NEAR(tac.TauLambda(), 0.7284f, 1e-4);
  EXPECT_EQ(tac.CConst(), 0.0f);
  EXPECT_EQ(tac.GetGlobalTimeStep(), 5.0f);
  const float base = tac.TauLambda();
  // Four times the inner steps double the root and so halve the value. Each setter must recompute
  // it at once, since nothing runs in between.
  tac.SetInnerSteps(12);
  EXPECT_FLOAT_EQ(tac.TauLambda(), base / 2);
  // Each parameter is put back before the next one changes, so that every comparison with base
  // varies one parameter only.
  tac.SetInnerSteps(3);
  tac.SetLambda(2);
  EXPECT_FLOAT_EQ(tac.TauLambda(), 2 * base);
  tac.SetLambda(1);
  tac.SetGlobalTimeStep(20);  // dt / sqrt(dt): doubles with four times the step
  EXPECT_FLOAT_EQ(tac.TauLambda(), 2 * base);
  // The ComputeChange report shows it, with the spacing, size and dimension.
  tac.SetGlobalTimeStep(5);
  // ComputeChange works on the state that Execute sets up, so an empty run has to come first.
  tac.SetMaximumNumberOfIterations(0);
  Capture(std::cout, [&] { tac.Execute(); });
  const std::string log = Capture(std::cout, [&] { tac.ComputeChange(); });
  EXPECT_TRUE(HasLine(log, "Using LOD scheme!")) << log;
  EXPECT_TRUE(HasLine(log, "TauLambda: 0.728366")) << log;
  EXPECT_TRUE(HasLine(log, "Spacing: (1,1,1)")) << log;
  EXPECT_TRUE(HasLine(log, "Size: (20,20,1)")) << log;
  EXPECT_TRUE(HasLine(log, "Dimensions: 2")) << log;
}

TEST(ThresholdActiveContours, CConstIsRefreshedEveryTenIterations) {
  // phi = the blob, input the blob with noise off by 10 inside: F > 0 where phi = 1.
  Image3d<unsigned char> in = Blob(50);
  // Without this voxel the inside would equal its mean and the refreshed constant would be 0, just
  // as if it had not been refreshed. With it the mean is (49 * 200 + 190) / 50 = 199.8, and the
  // voxel's force is tauLambda * 9.8^2, about 70.
  in.SetVoxel(5, 5, 0, 190);
  Image3d<float> out;
  for (size_t elapsed : {size_t(0), size_t(3), size_t(10), size_t(11), size_t(20)}) {
    SCOPED_TRACE(elapsed);
    // A new solver for each count, so the constant starts at 0 and a nonzero value can only come
    // from this one call.
    Probe<unsigned char> tac(in, out);
    Initialised(tac, 100);
    tac.SetElapsed(elapsed);
    const std::string log = Capture(std::cout, [&] { tac.ComputeChange(); });
    if (elapsed % 10 == 0) {
      EXPECT_GT(tac.CConst(), 0.0f);
      EXPECT_NE(LineStarting(log, "CConst: "), "CConst: 0") << log;
    } else {
      EXPECT_EQ(tac.CConst(), 0.0f) << "not refreshed between multiples of 10";
      EXPECT_TRUE(HasLine(log, "CConst: 0")) << log;
    }
  }
}

TEST(ThresholdActiveContours, CConstIsTheLargestForceAndNeverNegative) {
  // The largest F is tau * 10^2 at both phase-1 voxels; phase-2 voxels give F <= 0.
  Image3d<unsigned char> in = ImageOf<unsigned char>(4, 1, 1, {0, 20, 200, 180});
  Image3d<float> out;
  Probe<unsigned char> tac(in, out);
  Initialised(tac, 100);  // phi = 0 0 1 1, means 190 and 10
  // The force is measured against the two means, so they must be up to date before the constant is
  // computed.
  Capture(std::cout, [&] { tac.ComputeMeans(); });
  tac.ComputeCConst();
  // The values 200 and 180 both lie 10 away from the mean 190, which gives 0.7284 * 100 = 72.84.
  // The dark voxels lie 10 away from their mean as well, but with phi = 0 their force is -72.84
  // and cannot win.
  EXPECT_FLOAT_EQ(tac.CConst(), tac.TauLambda() * 100.0f);
  // Voxels exactly at their means give no positive force: the constant is 0, not negative.
  Image3d<unsigned char> flat = ImageOf<unsigned char>(4, 1, 1, {10, 10, 200, 200});
  Probe<unsigned char> exact(flat, out);
  Initialised(exact, 100);
  Capture(std::cout, [&] { exact.ComputeMeans(); });
  exact.ComputeCConst();
  EXPECT_EQ(exact.CConst(), 0.0f);
}

TEST(ThresholdActiveContours, MeansSwapExchangesAndNegatesTheTotals) {
  Image3d<unsigned char> in = ImageOf<unsigned char>(3, 1, 1, {10, 200, 200});
  Image3d<float> out;
  Probe<unsigned char> tac(in, out);
  // The mask marks the dark voxel as phase 1, the reverse of what the solver wants: the phase-1
  // mean would be 10 and the phase-2 mean 200. This forces the swap, which keeps the brighter
  // phase as phase 1.
  Image3d<bool> mask = ImageOf<bool>(3, 1, 1, {true, false, false});
  tac.SetMask(&mask);
  tac.SetMaximumNumberOfIterations(0);
  Capture(std::cout, [&] { tac.Execute(); });
  const std::string log = Capture(std::cout, [&] { tac.ComputeMeans(); });
  // c1sum is the sum of phi and c2sum the sum of phi - 1, so phi = 1 0 0 gives 1 and -2. The swap
  // replaces phi by 1 - phi; the new totals are the old ones exchanged and negated, 2 and -1.
  EXPECT_EQ(log, "c1sum: 1 c2sum -2\nc1sum: 2 c2sum -1\nMean c1: 200 Mean c2 10\n");
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{0, 1, 1}));
}

TEST(ThresholdActiveContours, LineMatrices) {
  Image3d<float> in, out;
  in.MakeRoom(3, 3, 1);
  in.SetAllVoxels(1);
  Probe<float> tac(in, out);
  tac.SetGlobalTimeStep(1);
  tac.PrepareDiagonals(0);
  // With step 1 each neighbour adds 1 to the leading 1: line ends have one neighbour and give 2,
  // the middle has two and gives 3. Every row sums to 1, so the solve preserves constants.
  EXPECT_EQ(tac.Diagonal(), (std::vector<float>{2, 3, 2}));
  EXPECT_EQ(tac.OffDiagonal(), (std::vector<float>{-1, -1}));
  tac.SetCConst(1);
  tac.PrepareDiagonals(0);
  // The constant is added to the diagonal only, so each row now sums to 1 + cConst = 2.
  EXPECT_EQ(tac.Diagonal(), (std::vector<float>{3, 4, 3}));
  EXPECT_EQ(tac.OffDiagonal(), (std::vector<float>{-1, -1}));
  tac.PrepareDiagonals(1);  // divided by k = 2
  // The argument counts from 0, so 1 stands for k = 2, and both the diagonal and the off-diagonal
  // are halved.
  EXPECT_EQ(tac.Diagonal(), (std::vector<float>{1.5f, 2, 1.5f}));
  EXPECT_EQ(tac.OffDiagonal(), (std::vector<float>{-0.5f, -0.5f}));
  // One voxel along the axis: a single equation.
  Image3d<float> line, lineOut;
  line.MakeRoom(1, 5, 1);
  line.SetAllVoxels(1);
  Probe<float> narrow(line, lineOut);
  narrow.SetCConst(0.5f);
  narrow.PrepareDiagonals(0);
  // With no neighbour along x only 1 + cConst = 1.5 remains, and there is no off-diagonal.
  EXPECT_EQ(narrow.Diagonal(), (std::vector<float>{1.5f}));
  EXPECT_TRUE(narrow.OffDiagonal().empty());
  std::vector<float> d = {3}, v = {6};
  // Starts at a value that is not 0, so the check below proves that the solver wrote it.
  int info = -7;
  // A system of one equation has no off-diagonal, so a null pointer must be accepted there. The
  // solution 6 / 3 = 2 replaces the right-hand side in v.
  narrow.CallLinearSystemSolver(1, 1, d.data(), nullptr, v.data(), info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(v[0], 2.0f);
}

TEST(ThresholdActiveContours, ThresholdAtOneHalf) {
  Image3d<float> in = ImageOf<float>(4, 1, 1, {0, 0, 0, 0});
  Image3d<float> out;
  ThresholdActiveContours<float, float> tac(in, out);
  tac.SetMaximumNumberOfIterations(0);
  Capture(std::cout, [&] { tac.Execute(); });
  // The output image is overwritten after the setup, and Threshold works on it in place. The value
  // 0.5 itself goes to 1, and so does NaN, because a comparison with NaN is false: only voxels
  // found to be below the level become 0.
  out = ImageOf<float>(4, 1, 1, {0.49f, 0.5f, 0.51f, NAN});
  tac.Threshold(0.5f);
  EXPECT_EQ(VoxelsOf(out), (std::vector<float>{0, 1, 1, 1}));
}

TEST(ThresholdActiveContours, RightHandSideAppliesTheForce) {
  Image3d<unsigned char> in = ImageOf<unsigned char>(4, 1, 1, {0, 20, 200, 180});
  Image3d<float> out;
  Probe<unsigned char> tac(in, out);
  Initialised(tac, 100);
  float c1, c2;
  Capture(std::cout, [&] { tac.ComputeMeans(); });
  tac.GetMeans(c1, c2);  // 190 and 10
  tac.SetCConst(0.25f);
  // RightHandSide overwrites phi with its result, so the old values are saved first for the
  // expected ones.
  std::vector<float> phi = VoxelsOf(out);
  tac.RightHandSide(in.GetVoxelData(), out.GetVoxelData(), 4);
  const double tau = tac.TauLambda();
  for (size_t i = 0; i < 4; ++i) {
    const double I = in.GetVoxel(i), p = phi[i];
    // The first term pulls phase-1 voxels towards c1, the second phase-2 voxels towards c2. Voxel
    // 0 (I = 0, phi = 0) has F = -72.84 and ends at 72.84; voxel 2 (I = 200, phi = 1) has F =
    // 72.84 and ends at 1.25 - 72.84 = -71.59.
    const double F = tau * (p * (c1 - I) * (c1 - I) + (p - 1) * (c2 - I) * (c2 - I));
    EXPECT_NEAR(out.GetVoxel(i), 1.25 * p - F, 1e-3 * std::fabs(F) + 1e-4) << i;
  }
  // The images hold 4 voxels, so a count of 5 must be refused instead of being read past the end.
  ORMO_EXPECT_THROW_MSG(
      tac.RightHandSide(in.GetVoxelData(), out.GetVoxelData(), 5), InternalException,
      "ThresholdActiveContours::RightHandSide: More voxels than the arrays hold.");
}

TEST(ThresholdActiveContours, ExplicitRowAndColumnDifferences) {
  Image3d<float> in = ImageOf<float>(3, 2, 1, {0, 1, 0, 1, 1, 1}), out;
  ThresholdActiveContours<float, float> tac(in, out);
  tac.SetGlobalTimeStep(1);
  std::valarray<float> phi = {0, 1, 0, 1, 1, 1};
  // Each voxel gains its differences to the neighbours in its own row. The first row 0 1 0 gives 0
  // + 1 = 1, then 1 - 1 - 1 = -1, then 0 + 1 = 1, and the constant second row stays. The last
  // voxel of row 0 and the first of row 1 are adjacent in memory but must not be coupled, or
  // neither would come out as 1.
  tac.RightHandSideX(in.GetVoxelData(), phi, 6, 3, 2);
  EXPECT_EQ((std::vector<float>(std::begin(phi), std::end(phi))),
            (std::vector<float>{1, -1, 1, 1, 1, 1}));
  // Here 4 * 2 does not match the 6 voxels, and in the next call lines of 4 do not divide 6.
  ORMO_EXPECT_THROW_MSG(tac.RightHandSideX(in.GetVoxelData(), phi, 6, 4, 2), InternalException,
                        "ThresholdActiveContours::RightHandSideX: Bad line layout.");
  ORMO_EXPECT_THROW_MSG(tac.RightHandSideY(in.GetVoxelData(), phi, 6, 4), InternalException,
                        "ThresholdActiveContours::RightHandSideY: Bad line layout.");
}

TEST(ThresholdActiveContours, ConstantLevelSetHasNoForegroundComponent) {
  Image3d<unsigned char> in = Blob(0);
  Image3d<float> out;
  Probe<unsigned char> tac(in, out);
  tac.SetMaximumNumberOfIterations(0);
  Capture(std::cout, [&] { tac.Execute(); });
  // A constant image offers nothing to tell foreground from background, so the count must be 0
  // even though every voxel is 1.
  out.SetAllVoxels(1);
  bool enough = false;
  const std::string log = Capture(std::cout, [&] { enough = tac.Enough(out, true); });
  EXPECT_EQ(log, "Number of FOREGROUND COMPONENTS: 0\n");
  EXPECT_EQ(tac.CurrentTotal(), 0u);
  // A total of 0 is below the limit and stops the run. With the second argument false the same
  // image must not stop it.
  EXPECT_TRUE(enough);
  EXPECT_FALSE(tac.Enough(out, false));
}

TEST(ThresholdActiveContours, StopTestAtOneHundredVoxels) {
  // A foreground of 99 voxels ends the run before any iteration; 100 voxels do not.
  for (size_t count : {size_t(99), size_t(100)}) {
    SCOPED_TRACE(count);
    // Both counts give a single connected component, so the outcome depends on its size alone.
    Image3d<unsigned char> in = Blob(count);
    Image3d<float> out;
    ThresholdActiveContours<unsigned char, float> tac(in, out);
    tac.SetThreshold(100);
    tac.SetMaximumNumberOfIterations(5);
    const std::string log = Capture(std::cout, [&] { tac.Execute(); });
    EXPECT_TRUE(HasLine(log, "Number of FOREGROUND COMPONENTS: 1")) << log;
    if (count == 99)
      EXPECT_EQ(tac.GetNumberOfElapsedIterations(), 0u);
    else
      EXPECT_GE(tac.GetNumberOfElapsedIterations(), 1u);
  }
}

TEST(ThresholdActiveContours, CleansANoisyThreshold) {
  // A disc and a bar at 0.7 on 0.3, uniform noise of +-0.25, so the classes overlap and a plain
  // threshold at 0.5 puts about a tenth of the voxels in the wrong phase; the contours, started
  // from that threshold, must remove most of those errors.
  const size_t sx = 160, sy = 120;
  // A disc of radius 30 around (50, 60), and a bar over x 101 to 129 and y 21 to 99.
  auto bright = [](size_t x, size_t y) {
    return (x - 50.0) * (x - 50.0) + (y - 60.0) * (y - 60.0) < 900 ||
           (x > 100 && x < 130 && y > 20 && y < 100);
  };
  std::mt19937 rng(5);
  Image3d<float> in;
  in.MakeRoom(sx, sy, 1);
  size_t thresholdErrors = 0;
  for (size_t y = 0; y < sy; ++y)
    for (size_t x = 0; x < sx; ++x) {
      // The raw generator output is scaled by hand to -0.25 up to 0.25. The standard fixes the
      // sequence of mt19937 but not that of its distributions, so this keeps the image the same on
      // all platforms.
      const float noise = static_cast<float>(rng() / 4294967296.0 - 0.5) * 0.5f;
      const float v = (bright(x, y) ? 0.7f : 0.3f) + noise;
      in.SetVoxel(x, y, 0, v);
      // A voxel is wrong when the noise crosses the remaining 0.2 to the level, which happens in
      // 0.05 of a range of 0.5, or one voxel in ten: about 1920 of 19200.
      thresholdErrors += (v >= 0.5f) != bright(x, y);
    }
  Image3d<float> out;
  ThresholdActiveContours<float, float> tac(in, out);
  tac.SetThreshold(0.5f);
  tac.SetMaximumNumberOfIterations(40);
  Capture(std::cout, [&] { tac.Execute(); });
  EXPECT_LT(tac.GetNumberOfElapsedIterations(), 40u) << "the component test should stop it";
  size_t errors = 0;
  for (size_t y = 0; y < sy; ++y)
    for (size_t x = 0; x < sx; ++x) {
      const float phi = out.GetVoxel(x, y, 0);
      // The output must be a clean two-valued phase image, not the smoothed values in between, so
      // comparing with 1 is exact.
      ASSERT_TRUE(phi == 0.0f || phi == 1.0f);
      errors += (phi == 1.0f) != bright(x, y);
    }
  // Makes sure that the noise really spoiled the plain threshold, with more than 960 wrong voxels;
  // otherwise the next bounds would say little. The contours may leave fewer than 192 wrong.
  EXPECT_GT(thresholdErrors, sx * sy / 20);
  EXPECT_LT(errors, thresholdErrors / 5);
  EXPECT_LT(errors, sx * sy / 100);
}

TEST(ThresholdActiveContours, VolumeIsSweptAlongZ) {
  // A 6^3 bright cube (216 voxels, enough to pass the first component test) in 10^3, with a
  // step small enough for the cube to survive the smoothing.
  Image3d<float> in;
  in.MakeRoom(10, 10, 10);
  in.SetAllVoxels(0.1f);
  // The cube covers 2 to 7 along each axis and leaves a dark margin of two voxels all round.
  for (size_t z = 2; z < 8; ++z)
    for (size_t y = 2; y < 8; ++y)
      for (size_t x = 2; x < 8; ++x) in.SetVoxel(x, y, z, 0.8f);
  Image3d<float> out;
  ThresholdActiveContours<float, float> tac(in, out);
  tac.SetThreshold(0.5f);
  tac.SetGlobalTimeStep(0.2f);
  tac.SetMaximumNumberOfIterations(3);
  const std::string log = Capture(std::cout, [&] { tac.Execute(); });
  EXPECT_GE(tac.GetNumberOfElapsedIterations(), 1u);
  EXPECT_TRUE(HasLine(log, "Dimensions: 3")) << log;
  EXPECT_TRUE(HasLine(log, "Size: (10,10,10)")) << log;
  EXPECT_EQ(out.GetVoxel(4, 4, 4), 1.0f);
  // This voxel lies under the cube, two slices away along z, so it would catch a result smeared in
  // that direction.
  EXPECT_EQ(out.GetVoxel(4, 4, 0), 0.0f);
  EXPECT_EQ(out.GetVoxel(0, 0, 0), 0.0f);
}

TEST(ThresholdActiveContours, FailedLineSolveIsReportedAndTheRunGoesOn) {
  // A negative step makes the x matrix indefinite.
  Image3d<unsigned char> in = Blob(50);
  Image3d<float> out;
  ThresholdActiveContours<unsigned char, float> tac(in, out);
  tac.SetThreshold(100);
  // A foreground of 50 voxels is below the limit of 100 that ends a thresholded run before its
  // first iteration. With the flag off the iteration takes place and the solver is reached.
  tac.SetWithThreshold(false);
  tac.SetInnerSteps(1);
  // Before the constant is added, the x diagonal becomes 1 - 5 = -4 at the line ends and 1 - 10 =
  // -9 inside, so the solve must fail.
  tac.SetGlobalTimeStep(-5);
  tac.SetMaximumNumberOfIterations(1);
  std::string err;
  // The inner capture keeps the error stream for the check; the outer one only swallows the normal
  // report.
  Capture(std::cout, [&] { err = Capture(std::cerr, [&] { tac.Execute(); }); });
  EXPECT_NE(err.find("TD X axe: Failed to find the solution of system of linear equations\n"),
            std::string::npos)
      << err;
  // The failed solve does not throw, and the iteration still counts.
  EXPECT_EQ(tac.GetNumberOfElapsedIterations(), 1u);
}

TEST(ThresholdActiveContours, DoublePairCannotBeConstructed) {
  // The pair compiles, and the refusal comes at run time from the constructor.
  Image3d<double> in = ImageOf<double>(2, 1, 1, {1, 2}), out;
  ORMO_EXPECT_THROW_MSG(
      (ThresholdActiveContours<double, double>(in, out)), InternalException,
      "PDESolver::InitializeOutput: Unsupported combination of Input and Output Voxel types!");
}

TEST(ThresholdActiveContoursLink, EveryInstanceExists) {
  using A = ThresholdActiveContours<unsigned char, float>;
  using B = ThresholdActiveContours<float, float>;
  using D = ThresholdActiveContours<double, double>;
  // Addresses are taken for the double pair as well: its constructor refuses to run, but its
  // members must still exist for the linker.
  ormo_test::KeepAddresses(
      &A::Convergence, &A::ComputeChange, &A::SetGlobalTimeStep, &A::ComputeMeans,
      &A::SetInnerSteps, &A::SetLambda, &A::SetWithThreshold, &A::Threshold, &A::ComputeTauLambda,
      &A::ComputeCConst, &A::PrepareDiagonals, &A::RightHandSide, &A::RightHandSideX,
      &A::RightHandSideY, &A::Enough, &A::CallLinearSystemSolver, &B::Enough, &B::ComputeChange,
      &B::CallLinearSystemSolver, &D::CallLinearSystemSolver, &D::ComputeChange, &D::Enough);
}
