// The PDE solver frame: construction per instance, the run loop and its lines, the iso shift,
// the accessors and the distance estimate at an interface voxel.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pde/ls_neighbourhood.h"
#include "pde/pde_solver.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

template <class T>
Image3d<T> Ramp(size_t x, size_t y, size_t z) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  // The remainder keeps the values within unsigned char. The test images have fewer than 200
  // voxels, so each voxel has its own value and a misplaced copy is noticed.
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, T(i % 200));
  return img;
}

// A solver that logs the steps the loop calls.
class Logging : public PDESolver<float, float> {
 public:
  using PDESolver::PDESolver;
  // Each overridden step adds one letter and does nothing else, so the string shows the order in
  // which Execute calls them. The voxels are never touched, since the base versions are not
  // called.
  std::string log;
  void Initialize() override { log += "I"; }
  void InitializeIteration() override { log += "i"; }
  void ComputeChange() override { log += "c"; }
  void ApplyChange() override { log += "a"; }
};

TEST(PDESolver, ConstructionSizesAndFillsTheOutput) {
  auto grey8 = Ramp<unsigned char>(4, 3, 2);
  grey8.SetDescription({{"key", "grey"}});
  grey8.SetResolution(Resolution(2, 4, 8));
  Image3d<float> out8;
  // The constructor alone does the copying. The solver is gone when the lambda returns, and the
  // output must already be complete.
  std::string printed = Capture(std::cout, [&] { PDESolver<unsigned char, float> s(grey8, out8); });
  EXPECT_EQ(printed, "Copying Gray8 input to float output\n");
  EXPECT_EQ(out8.GetSize(), grey8.GetSize());
  EXPECT_EQ(out8.GetDescription(), grey8.GetDescription());
  for (size_t i = 0; i < grey8.GetImageSize(); ++i) EXPECT_EQ(out8.GetVoxel(i), grey8.GetVoxel(i));

  auto grey16 = Ramp<unsigned short>(3, 3, 1);
  Image3d<float> out16;
  printed = Capture(std::cout, [&] { PDESolver<unsigned short, float> s(grey16, out16); });
  // The 16-bit instance is expected to print the same text as the 8-bit one.
  EXPECT_EQ(printed, "Copying Gray8 input to float output\n");

  // A float input: voxels, offset and resolution, not the description; nothing printed.
  auto f = Ramp<float>(5, 2, 1);
  f.SetOffset(Vector3d<float>(1, 2, 3));
  f.SetResolution(Resolution(2, 2, 2));
  f.SetDescription({{"key", "input"}});
  Image3d<float> outF;
  // The output gets its own description first. Its survival shows that the float input leaves it
  // alone, unlike the grey input above, which passes its description on.
  outF.SetDescription({{"key", "output"}});
  printed = Capture(std::cout, [&] { PDESolver<float, float> s(f, outF); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(VoxelsOf(outF), VoxelsOf(f));
  EXPECT_EQ(outF.GetOffset(), f.GetOffset());
  EXPECT_EQ(outF.GetResolution().GetRes(), f.GetResolution().GetRes());
  EXPECT_EQ(outF.GetDescription().at("key"), "output");

  // One image as both input and output stays as it is.
  auto same = Ramp<float>(3, 3, 3);
  const auto before = VoxelsOf(same);
  // Input and output are the same object here, so sizing the output must not lose the voxels that
  // are still to be read.
  PDESolver<float, float> s(same, same);
  EXPECT_EQ(VoxelsOf(same), before);
}

TEST(PDESolver, TheDoubleInstanceRefusesConstruction) {
  auto in = Ramp<double>(3, 2, 1);
  Image3d<double> out;
  ORMO_EXPECT_THROW_MSG((PDESolver<double, double>(in, out)), InternalException,
                        "PDESolver::InitializeOutput: Unsupported combination of Input and Output "
                        "Voxel types!");
  // The output is sized before the voxel types are refused, so this change remains after the
  // exception.
  EXPECT_EQ(out.GetSize(), in.GetSize());
}

TEST(PDESolver, DimensionSpacingAndDefaults) {
  struct Row {
    Vector3d<size_t> size;
    Resolution res;
    size_t dimension;
    Vector3d<float> spacing;
  };
  // The dimension is 2 only for exactly one slice; a depth of 0 counts as 3. The spacing is the
  // inverse of the resolution per axis, as (2, 4, 0.5) gives (0.5, 0.25, 2), and the default
  // resolution yields 0.1.
  const Row rows[] = {
      {{3, 3, 1}, Resolution(), 2, {0.1f, 0.1f, 0.1f}},
      {{3, 3, 2}, Resolution(2, 4, 0.5f), 3, {0.5f, 0.25f, 2}},
      {{3, 3, 0}, Resolution(1, 1, 1), 3, {1, 1, 1}},
  };
  for (const Row& r : rows) {
    Image3d<float> in, out;
    in.MakeRoom(r.size);
    in.SetResolution(r.res);
    // The local type opens the protected dimension to the test and inherits the constructor, so
    // construction is that of the solver itself.
    struct Probe : PDESolver<float, float> {
      using PDESolver::PDESolver;
      size_t Dim() const { return dimension; }
    } s(in, out);
    EXPECT_EQ(s.Dim(), r.dimension) << r.size;
    EXPECT_EQ(s.GetSpacing(), r.spacing) << r.size;
    // The largest size_t stands for no practical limit, so a solver without its own stopping rule
    // needs one set before Execute.
    EXPECT_EQ(s.GetMaximumNumberOfIterations(), std::numeric_limits<size_t>::max());
    EXPECT_EQ(s.GetNumberOfElapsedIterations(), 0u);
    EXPECT_EQ(s.GetInputIsoValue(), 0.0f);
    EXPECT_EQ(s.GetGlobalTimeStep(), 0.0f);
  }
}

TEST(PDESolver, ExecuteRunsTheLoopAndPrintsIterationLines) {
  auto in = Ramp<float>(3, 3, 1);
  Image3d<float> out;
  Logging s(in, out);
  s.SetMaximumNumberOfIterations(3);
  EXPECT_EQ(Capture(std::cout, [&] { s.Execute(); }),
            "Iteration No. 0\nIteration No. 1\nIteration No. 2\n");
  // Initialize runs once, then each iteration runs InitializeIteration, ComputeChange and
  // ApplyChange in this order.
  EXPECT_EQ(s.log, "Iicaicaica");
  EXPECT_EQ(s.GetNumberOfElapsedIterations(), 3u);
  // A second run continues the count: nothing to do.
  s.log.clear();
  // The count stays at 3 and has already reached the limit, so no iteration follows. Initialize
  // still runs, and a derived class must allow for that on repeated calls.
  EXPECT_EQ(Capture(std::cout, [&] { s.Execute(); }), "");
  EXPECT_EQ(s.log, "I");
  // Resetting the count is what makes a solver iterate again, and the printed numbers restart at
  // 0.
  s.ZeroElapsedIteration();
  s.SetMaximumNumberOfIterations(1);
  EXPECT_EQ(Capture(std::cout, [&] { s.Execute(); }), "Iteration No. 0\n");
}

TEST(PDESolver, LimitZeroRunsNoStep) {
  auto in = Ramp<float>(3, 3, 1);
  Image3d<float> out;
  Logging s(in, out);
  s.SetMaximumNumberOfIterations(0);
  EXPECT_EQ(Capture(std::cout, [&] { s.Execute(); }), "");
  EXPECT_EQ(s.log, "I");
  EXPECT_EQ(s.GetNumberOfElapsedIterations(), 0u);
}

// The shift belongs to the initialization and not to an iteration, which is why it takes effect
// with limit 0.
TEST(PDESolver, IsoValueShiftsTheOutputAtEveryRun) {
  auto in = Ramp<float>(4, 2, 1);
  Image3d<float> out;
  PDESolver<float, float> s(in, out);
  s.SetMaximumNumberOfIterations(0);
  s.Execute();
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(in));  // iso 0
  s.SetInputIsoValue(2.5f);
  s.Execute();
  s.Execute();
  // The output is not restored between runs, so the iso value is subtracted twice: 2 * 2.5 = 5.
  // These values are exact in float, which permits an exact comparison.
  for (size_t i = 0; i < in.GetImageSize(); ++i) EXPECT_EQ(out.GetVoxel(i), in.GetVoxel(i) - 5);
  s.SetInputIsoValue(std::numeric_limits<float>::quiet_NaN());
  s.InitializeOutput();
  // A NaN iso value must reach the output, here checked at the first and the last voxel.
  // std::isnan is needed because NaN is not equal to itself.
  EXPECT_TRUE(std::isnan(out.GetVoxel(0)) && std::isnan(out.GetVoxel(7)));
}

TEST(PDESolver, SpacingAndTimeStepReachTheUpdateObject) {
  auto in = Ramp<float>(3, 3, 1);
  Image3d<float> out;
  struct WithFunction : PDESolver<float, float> {
    WithFunction(Image3d<float>& i, Image3d<float>& o) : PDESolver(i, o) {
      // The solver hands spacing and time step on to this object, so the test installs one to
      // observe it.
      solverFunction = new PDESolverFunction<float>(o);
    }
    PDESolverFunction<float>& F() { return *solverFunction; }
  } s(in, out);
  s.SetSpacing(2, 3, 4);
  EXPECT_EQ(s.F().GetSpacing(), Vector3d<float>(2, 3, 4));
  float x, y, z;
  // This overload writes the three components through pointers.
  s.GetSpacing(&x, &y, &z);
  EXPECT_EQ(Vector3d<float>(x, y, z), Vector3d<float>(2, 3, 4));
  s.SetGlobalTimeStep(0.3f);
  EXPECT_EQ(s.F().GetGlobalTimeStep(), 0.3f);
  s.F().SetGlobalTimeStep(0.7f);
  // The step was changed directly on the update object. The getter reads it from there, so the
  // value set through the solver before no longer counts.
  EXPECT_EQ(s.GetGlobalTimeStep(), 0.7f);  // the update object's step
}

TEST(PDESolverFunction, Defaults) {
  Image3d<float> img;
  img.MakeRoom(2, 2, 1);
  img.SetResolution(Resolution(4, 4, 4));
  PDESolverFunction<float> f(img);
  EXPECT_EQ(f.GetGlobalTimeStep(), 0.0f);
  EXPECT_EQ(f.GetEpsilon(), 0.0f);
  // The spacing comes from the image's resolution, 1 / 4 per axis, without a solver being
  // involved.
  EXPECT_EQ(f.GetSpacing(), Vector3d<float>(0.25f, 0.25f, 0.25f));
  f.SetEpsilon(0.5f);
  EXPECT_EQ(f.GetEpsilon(), 0.5f);
}

TEST(PDESolver, EstimateDistanceInOnePoint) {
  // phi = x - 2.5 along a row: the interface lies halfway between voxels 2 and 3.
  Image3d<float> in, out;
  in.MakeRoom(6, 3, 1);
  for (size_t y = 0; y < 3; ++y)
    for (size_t x = 0; x < 6; ++x) in.SetVoxel(x, y, 0, float(x) - 2.5f);
  // Resolution 1 makes the spacing 1, so distances come out in voxels; the default resolution
  // would give a spacing of 0.1.
  in.SetResolution(Resolution(1, 1, 1));
  PDESolver<float, float> s(in, out);
  size_t n[4];
  float d[2] = {9, 9};
  // The estimate expects the neighbours in the order -x, +x, -y, +y, which is how this function
  // fills the list.
  GetFourNeighbours(n, in.GetIndex(2, 1, 0), in.GetSize());
  ASSERT_TRUE(s.EstimateDistanceInOnePoint(in.GetIndex(2, 1, 0), n, d));
  // Voxel 2 has phi = -0.5 and the slope is 1 per voxel, so the x part is -0.5. The sign is that
  // of phi along the gradient: the interface itself lies at +0.5 from the voxel. Nothing changes
  // along y, hence 0.
  EXPECT_NEAR(d[0], -0.5f, 1e-5);
  EXPECT_NEAR(d[1], 0.0f, 1e-6);
  // Far from the interface every neighbour has the centre's sign.
  GetFourNeighbours(n, in.GetIndex(0, 1, 0), in.GetSize());
  d[0] = d[1] = 9;
  // Phi is -2.5 here and -1.5 at the next voxel, so no sign changes. The call returns false and
  // leaves the caller's values as they were.
  EXPECT_FALSE(s.EstimateDistanceInOnePoint(in.GetIndex(0, 1, 0), n, d));
  EXPECT_EQ(d[0], 9.0f);
  // A centre on the level set gives the zero vector.
  out.SetVoxel(4, 1, 0, 0.0f);
  GetFourNeighbours(n, in.GetIndex(4, 1, 0), in.GetSize());
  ASSERT_TRUE(s.EstimateDistanceInOnePoint(in.GetIndex(4, 1, 0), n, d));
  EXPECT_EQ(d[0], 0.0f);
  EXPECT_EQ(d[1], 0.0f);
}

TEST(PDESolver, Link) {
  using A = PDESolver<unsigned char, float>;
  using B = PDESolver<unsigned short, float>;
  using C = PDESolver<float, float>;
  using D = PDESolver<double, double>;
  // The double instance cannot be constructed, but its members are still required to link, as
  // classes derived from it refer to them.
  ormo_test::KeepAddresses(&A::Execute, &A::EstimateDistanceInOnePoint, &A::InitializeOutput,
                           &B::Execute, &B::SetInputIsoValue, &C::Execute, &C::GetGlobalTimeStep,
                           &D::Execute, &D::ZeroElapsedIteration, &D::SetGlobalTimeStep,
                           &PDESolverFunction<float>::SetGlobalTimeStep,
                           &PDESolverFunction<double>::SetGlobalTimeStep);
}

}  // namespace
