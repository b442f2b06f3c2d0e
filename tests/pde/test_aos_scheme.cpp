// The semi-implicit AOS scheme: line systems, sweeps against dense solves, both LAPACK solvers,
// the globality test, one-voxel lines and solver failures.
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "pde/aos_scheme.h"
#include "pde_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::VoxelsOf;

namespace {

// The scheme with a given diffusivity per voxel and access to its line arrays.
class Scheme : public ImplicitAOSScheme<float, float> {
 public:
  // With the default empty g, ComputeDiffusivity writes nothing and the diffusivity stays as the
  // base class left it. ZeroDiffusivityReturnsTheInput relies on that being zero.
  Scheme(Image3d<float>& in, Image3d<float>& out, std::vector<float> g = {})
      : ImplicitAOSScheme(in, out), g_(std::move(g)) {}
  void ComputeDiffusivity() override {
    // Only as many entries as g_ holds are written, in voxel index order, so g must not have more
    // values than the image has voxels.
    for (size_t i = 0; i < g_.size(); ++i) (*diffusivity)[i] = g_[i];
  }
  std::vector<float> Diagonal() const { return {std::begin(diagonal), std::end(diagonal)}; }
  std::vector<float> OffDiagonal() const {
    return {std::begin(offDiagonal), std::end(offDiagonal)};
  }
  std::vector<float>& G() { return g_; }
  size_t Dim() const { return dimension; }

 private:
  std::vector<float> g_;
};

// The fixed seed makes a failure repeatable with the same standard library. The result order is
// the voxel index order that both Scheme and DenseAOS expect.
std::vector<float> RandomValues(size_t n, unsigned seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// One AOS step by dense solves: (1/m) sum over axes of (I + m tau B)^-1 u with the coupling
// (g_i + g_j) / (2 h^2); a line of one voxel contributes u / m.
std::vector<double> DenseAOS(const Image3d<float>& u, const std::vector<float>& g, float tau,
                             Vector3d<float> h) {
  const size_t X = u.GetSizeX(), Y = u.GetSizeY(), Z = u.GetSizeZ();
  // The axis count depends on the z size alone, so a 7x1x1 image still averages over two axes and
  // a 3x1x4 image over three.
  const size_t m = Z > 1 ? 3 : 2;
  std::vector<double> next(u.GetImageSize(), 0.0);
  const size_t size[3] = {X, Y, Z}, step[3] = {1, X, X * Y};
  for (size_t axis = 0; axis < m; ++axis) {
    const size_t L = size[axis];
    const double hh = axis == 0 ? h.x : axis == 1 ? h.y : h.z;
    for (size_t start = 0; start < u.GetImageSize(); ++start) {
      const size_t coordinate = (start / step[axis]) % L;
      if (coordinate != 0) continue;
      std::vector<double> w(L - 1), b(L);
      for (size_t i = 0; i < L; ++i) b[i] = u.GetVoxel(start + i * step[axis]);
      for (size_t i = 0; i + 1 < L; ++i)
        w[i] = (double(g[start + i * step[axis]]) + g[start + (i + 1) * step[axis]]) / (2 * hh * hh);
      // The matrix is m I + m^2 tau B, which is m times (I + m tau B). Its solution therefore
      // already carries the factor 1/m, and the sums over the axes need no division afterwards.
      const auto x = ormo_test::DenseSolve(ormo_test::LineMatrix(w, double(m), double(m * m) * tau), b);
      for (size_t i = 0; i < L; ++i) next[start + i * step[axis]] += x[i];
    }
  }
  return next;
}

// Execute reports its progress on std::cout; the captured text is dropped here because the callers
// check only voxels.
void RunQuiet(PDESolver<float, float>& s, size_t iterations) {
  s.SetMaximumNumberOfIterations(iterations);
  Capture(std::cout, [&] { s.Execute(); });
}

TEST(ImplicitAOSScheme, ZeroDiffusivityReturnsTheInput) {
  // One slice and a real volume cover both axis counts, two and three.
  for (size_t z : {1u, 3u}) {
    Image3d<float> in = ormo_test::RandomImage<float>(5, 4, z, 7), out;
    Scheme s(in, out);
    s.SetGlobalTimeStep(3);
    s.SetMaximumNumberOfIterations(1);
    EXPECT_EQ(Capture(std::cout, [&] { s.Execute(); }), "Iteration No. 0\nComputing AOS scheme\n");
    EXPECT_EQ(s.Dim(), z == 1 ? 2u : 3u);
    // With no coupling each axis returns u / m and the sum gives u back only up to float rounding,
    // so the tolerance grows with the voxel value.
    for (size_t i = 0; i < in.GetImageSize(); ++i)
      EXPECT_NEAR(out.GetVoxel(i), in.GetVoxel(i), 1e-4 * (1 + in.GetVoxel(i)));
  }
}

TEST(ImplicitAOSScheme, TwoVoxelLineSystem) {
  Image3d<float> in, out;
  in.MakeRoom(2, 1, 1);
  Scheme s(in, out, {0.5f, 1.5f});
  s.SetSpacing(2, 1, 1);  // den = 8, d = 2 / 8
  s.SetGlobalTimeStep(0.5f);
  s.ComputeDiffusivity();
  Vector3d<size_t> size = in.GetSize();
  // No Execute runs here, so the test does its preparation by hand: the diffusivity must be filled
  // and the diagonals allocated for the line length before PrepareDiagonals writes a line.
  s.AllocateDiagonals(2);
  s.PrepareDiagonals(0, 1, size, 0);
  // The coupling is (0.5 + 1.5) / 8 = 0.25 and the scale 4 * 0.5 = 2, so both diagonal entries are
  // 2.5 and the off-diagonal is -0.5. These numbers are exact in float, which allows the
  // comparison without a tolerance.
  const float d = 0.25f, m = 2, scale = m * m * 0.5f;
  EXPECT_EQ(s.Diagonal(), (std::vector<float>{m + scale * d, m + scale * d}));
  EXPECT_EQ(s.OffDiagonal(), (std::vector<float>{-scale * d}));
}

TEST(ImplicitAOSScheme, SweepsMatchDenseSolvesWithBothSolvers) {
  struct Row {
    Vector3d<size_t> size;
    Vector3d<float> spacing;
  };
  // The rows cover a slice, a volume with unequal spacing, lines of one voxel along x, y and z,
  // and a single voxel. 3x1x4 has its one-voxel axis between two real ones, so the axis order and
  // the 1/m share are tested together.
  const Row rows[] = {{{6, 5, 1}, {1, 1, 1}},  {{5, 4, 3}, {1, 2, 0.5f}}, {{1, 6, 1}, {1, 1, 1}},
                      {{7, 1, 1}, {1, 1, 1}},  {{1, 1, 5}, {1, 1, 2}},    {{1, 1, 1}, {1, 1, 1}},
                      {{3, 1, 4}, {2, 1, 1}}};
  for (const Row& r : rows) {
    Image3d<float> in = ormo_test::RandomImage<float>(r.size.x, r.size.y, r.size.z, 3, 0, 100);
    // Diffusivities of at least 0.1 keep the couplings positive and the line matrices positive
    // definite, which the symmetric solver needs.
    const auto g = RandomValues(in.GetImageSize(), 5, 0.1f, 2.0f);
    const auto want = DenseAOS(in, g, 0.7f, r.spacing);
    // Both solvers are held to the same reference. sptsv works on a symmetric positive definite
    // matrix with one off-diagonal, sgtsv on a general tridiagonal one.
    for (bool symmetric : {true, false}) {
      Image3d<float> out;
      Scheme s(in, out, g);
      s.SetSpacing(r.spacing);
      s.SetGlobalTimeStep(0.7f);
      s.SetSymetric(symmetric);
      RunQuiet(s, 1);
      for (size_t i = 0; i < in.GetImageSize(); ++i)
        ASSERT_NEAR(out.GetVoxel(i), want[i], 1e-4 * (1 + std::fabs(want[i])))
            << r.size << (symmetric ? " sptsv" : " sgtsv") << " voxel " << i;
    }
  }
}

TEST(ImplicitAOSScheme, GlobalityLineAndStopRule) {
  Image3d<float> in = ormo_test::RandomImage<float>(8, 8, 1, 9), out;
  // One value for each of the 64 voxels; a constant diffusivity makes every iteration a plain
  // linear smoothing.
  Scheme s(in, out, std::vector<float>(64, 1.0f));
  s.SetGlobalTimeStep(0.05f);
  s.SetMaxGlobality(0.5f);
  // This is only an upper bound. If the run ended here and not at the globality limit, the check
  // that the last printed value exceeds 0.5 would fail.
  s.SetMaximumNumberOfIterations(100);
  std::istringstream printed(Capture(std::cout, [&] { s.Execute(); }));
  std::vector<float> globalities;
  size_t iterations = 0;
  for (std::string line; std::getline(printed, line);) {
    // Lines are told apart by their text. Whatever is neither an iteration line nor the scheme's
    // own message must be a globality, and std::stof throws if it is not a number.
    if (line.rfind("Iteration No. ", 0) == 0) ++iterations;
    else if (line != "Computing AOS scheme") globalities.push_back(std::stof(line));
  }
  ASSERT_GE(globalities.size(), 2u);
  // The globality is printed by the test before each iteration and once more by the test that ends
  // the run, so n iterations leave n + 1 values.
  EXPECT_EQ(globalities.size(), iterations + 1);
  EXPECT_EQ(s.GetNumberOfElapsedIterations(), iterations);
  // Each value but the last let the run go on, so it must lie within the limit.
  for (size_t k = 0; k + 1 < globalities.size(); ++k) EXPECT_LE(globalities[k], 0.5f);
  EXPECT_GT(globalities.back(), 0.5f);
  // The left side has gone through printed text and back, so it can differ from the computed value
  // by the digits lost there.
  EXPECT_NEAR(globalities.back(), s.Globality(), 1e-5);
  EXPECT_NEAR(globalities.front(), 0.0f, 1e-6);  // the first test sees the input

  // The default limit 2 never prints and never stops the run.
  Image3d<float> out2;
  Scheme quiet(in, out2, std::vector<float>(64, 1.0f));
  quiet.SetMaximumNumberOfIterations(2);
  EXPECT_EQ(Capture(std::cout, [&] { quiet.Execute(); }),
            "Iteration No. 0\nComputing AOS scheme\nIteration No. 1\nComputing AOS scheme\n");
  // Scheme does not override this function, so the zero is the inherited answer.
  EXPECT_EQ(quiet.ComputeLambdaFromQuantile(0.3f), 0.0f);
}

TEST(ImplicitAOSScheme, SolverFailureStopsTheRun) {
  for (size_t z : {1u, 2u}) {
    Image3d<float> in = ormo_test::RandomImage<float>(4, 3, z, 2), out;
    Scheme s(in, out, std::vector<float>(in.GetImageSize(), 1.0f));
    // With unit spacing the coupling is 1, so the first diagonal entry of a line is 2 + 4 * (-10)
    // = -38 on the slice and 3 + 9 * (-10) = -87 on the volume.
    s.SetGlobalTimeStep(-10);  // the line matrices are no longer positive definite
    s.SetMaximumNumberOfIterations(1);
    // The exception is caught by the macro inside both captures, so each stream is restored in the
    // normal way and the std::cerr text can be compared afterwards.
    std::string err = Capture(std::cerr, [&] {
      Capture(std::cout, [&] {
        ORMO_EXPECT_THROW_MSG(s.Execute(), InternalException,
                              "ImplicitAOSScheme::ComputeChange: Failed to find the solution of "
                              "system of linear equations");
      });
    });
    // Only the x axis reports: the run stops at the first failing axis and does not go on to y or
    // z.
    EXPECT_EQ(err, "AOS X axe: Failed to find the solution of system of linear equations\n");
    // The output began empty and now equals the input, so the input was copied before the
    // iteration and the failed change was not applied.
    EXPECT_EQ(VoxelsOf(out), VoxelsOf(in));
  }
}

TEST(ImplicitAOSScheme, EmptyImagesAndForeignLines) {
  Image3d<float> in, out;
  Scheme s(in, out);
  // An image without voxels must pass through two iterations without an exception and leave the
  // output empty.
  RunQuiet(s, 2);
  EXPECT_EQ(out.GetImageSize(), 0u);
  Image3d<float> img = ormo_test::RandomImage<float>(3, 3, 1, 1), o;
  Scheme t(img, o);
  Vector3d<size_t> size = img.GetSize();
  // A row of three voxels starting at index 7 would reach index 9, but a 3x3 image ends at index
  // 8.
  ORMO_EXPECT_THROW_MSG(t.PrepareDiagonals(7, 1, size, 0), InternalException,
                        "ImplicitAOSScheme::PrepareDiagonals: The line leaves the image.");
}

// The function fills n[0] with the index one step back and n[1] with the one ahead. At a border it
// gives the voxel's own index, so a difference taken there is zero.
TEST(AxisNeighbours, BordersGiveTheVoxelItself) {
  Vector3d<size_t> size(3, 2, 2);
  size_t n[2];
  struct Row {
    size_t index;
    int axis;
    size_t back, next;
  };
  // In a 3x2x2 image, index 3 is (0, 1, 0): its back neighbour along x is 3 itself and not 2,
  // which ends the previous row. Index 11 is (2, 1, 1): along z it goes back by 6 to 5 and stays
  // at 11 ahead.
  const Row rows[] = {{0, 0, 0, 1}, {2, 0, 1, 2}, {3, 0, 3, 4}, {1, 1, 1, 4},  {4, 1, 1, 4},
                      {7, 1, 7, 10}, {2, 2, 2, 8}, {8, 2, 2, 8}, {11, 2, 5, 11}};
  for (const Row& r : rows) {
    AxisNeighbours(n, r.index, size, r.axis);
    EXPECT_EQ(n[0], r.back) << r.index << " axis " << r.axis;
    EXPECT_EQ(n[1], r.next) << r.index << " axis " << r.axis;
  }
}

TEST(MeanSquaredDeviation, AccumulatesInDouble) {
  Image3d<float> img;
  // The size gives 2^20 terms of about 0.01. The sum nears 10486, where neighbouring floats lie
  // about 0.001 apart, so adding in float would lose several percent of a term at a time.
  img.MakeRoom(1024, 1024, 1);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, i % 2 ? 5.1f : 4.9f);
  // 5.1f is not exactly 5.1, so the deviation is taken from the stored float. 4.9f lies equally
  // far below 5, so each voxel contributes the same square.
  const double d = double(5.1f) - 5.0;
  EXPECT_NEAR(MeanSquaredDeviation(img, 5.0f), d * d, 1e-9);
  Image3d<unsigned char> grey;
  grey.MakeRoom(4, 1, 1);
  for (size_t i = 0; i < 4; ++i) grey.SetVoxel(i, (unsigned char)(i * 2));  // 0 2 4 6
  // The squares are 9, 1, 1 and 9, and their mean is 20 / 4 = 5.
  EXPECT_FLOAT_EQ(MeanSquaredDeviation(grey, 3.0f), 5.0f);
}

TEST(ImplicitAOSScheme, Link) {
  using A = ImplicitAOSScheme<unsigned char, float>;
  using B = ImplicitAOSScheme<unsigned short, float>;
  using C = ImplicitAOSScheme<float, float>;
  // Taking the addresses makes the linker look for these functions in the listed voxel types, so a
  // missing instantiation fails the build even where no other test uses it.
  ormo_test::KeepAddresses(&AxisNeighbours, &MeanSquaredDeviation<unsigned char>,
                           &MeanSquaredDeviation<unsigned short>, &MeanSquaredDeviation<float>,
                           &A::ComputeChange, &A::Globality, &A::AllocateDiagonals,
                           &B::Convergence, &B::SetSymetric, &C::PrepareDiagonals,
                           &C::ApplyChange, &C::SetMaxGlobality);
}

}  // namespace
