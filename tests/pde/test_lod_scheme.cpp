// The LOD scheme and its Gaussian blur: defaults, the line matrix, sweeps against dense solves,
// identities (sigma 0, one-voxel axes, constants) and refusals.
#include <cmath>
#include <memory>
#include <vector>

#include "pde/lod_scheme.h"
#include "pde_test_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::VoxelsOf;

namespace {

// Makes the stored line matrix of the last PrepareDiagonals call readable to the tests. Both
// getters return vectors by value, so a result stays unchanged when another axis is prepared.
class Blur : public LODGaussianBlur<float, float> {
 public:
  using LODGaussianBlur::LODGaussianBlur;
  std::vector<float> Diagonal() const { return {std::begin(diagonalCopy), std::end(diagonalCopy)}; }
  std::vector<float> OffDiagonal() const {
    return {std::begin(offDiagonalCopy), std::end(offDiagonalCopy)};
  }
};

// One blur iteration by dense solves, axis after axis, r = tau / h^2 per axis.
std::vector<double> DenseLOD(const Image3d<float>& u, float tau, Vector3d<float> h) {
  const size_t X = u.GetSizeX(), Y = u.GetSizeY(), Z = u.GetSizeZ();
  std::vector<double> v(u.begin(), u.end());
  // The step is the distance in the flat array between neighbours along an axis: 1 in a row, X
  // between rows, X * Y between slices.
  const size_t size[3] = {X, Y, Z}, step[3] = {1, X, X * Y};
  const float hs[3] = {h.x, h.y, h.z};
  // An image of one slice gets two sweeps only, as in the solver.
  for (size_t axis = 0; axis < (Z == 1 ? 2u : 3u); ++axis) {
    const size_t L = size[axis];
    // The ratio is formed in float and widened afterwards, so it carries float rounding into the
    // double solve.
    const double r = double(tau / (hs[axis] * hs[axis]));
    for (size_t start = 0; start < v.size(); ++start) {
      // Only voxels with coordinate 0 on the axis open a line. For 7 x 5 and axis 1 the step is 7:
      // indices 0 to 6 pass, while 7 / 7 = 1 is already the second voxel of a line and is skipped.
      if ((start / step[axis]) % L != 0) continue;
      std::vector<double> b(L);
      for (size_t i = 0; i < L; ++i) b[i] = v[start + i * step[axis]];
      const auto x = ormo_test::DenseSolve(
          ormo_test::LineMatrix(std::vector<double>(L - 1, 1.0), 1.0, r), b);
      // The solution is written back at once, so the next axis works on values already smoothed
      // along this one. The order x, y, z is part of the scheme.
      for (size_t i = 0; i < L; ++i) v[start + i * step[axis]] = x[i];
    }
  }
  return v;
}

// The time step follows from sigma as sigma^2 / 2: 1.44 / 2 = 0.72 for the default and 4 / 2 = 2
// after SetSigma(2). The link goes one way, so setting the step later leaves sigma alone.
TEST(LODGaussianBlur, Defaults) {
  Image3d<float> img = ormo_test::RandomImage<float>(4, 4, 1, 1);
  Blur b(img, img);
  EXPECT_FLOAT_EQ(b.GetSigma(), 1.2f);
  EXPECT_FLOAT_EQ(b.GetGlobalTimeStep(), 0.72f);
  EXPECT_EQ(b.GetMaximumNumberOfIterations(), 1u);
  b.SetSigma(2);
  EXPECT_EQ(b.GetGlobalTimeStep(), 2.0f);
  b.SetGlobalTimeStep(0.1f);
  EXPECT_EQ(b.GetSigma(), 2.0f);
}

TEST(LODGaussianBlur, ThreeVoxelMatrix) {
  Image3d<float> img;
  // The voxels are left without values, because the matrix is built from the size, the spacing and
  // the time step.
  img.MakeRoom(3, 1, 1);
  Blur b(img, img);
  b.SetSpacing(1, 1, 1);
  b.SetGlobalTimeStep(1);
  b.PrepareDiagonals(0);
  // Each diagonal entry is 1 plus r for each neighbour on the line. With r = 1 / 1^2 the ends have
  // one neighbour and give 2, the middle has two and gives 3; the off-diagonal entries are -r.
  EXPECT_EQ(b.Diagonal(), (std::vector<float>{2, 3, 2}));
  EXPECT_EQ(b.OffDiagonal(), (std::vector<float>{-1, -1}));
  b.PrepareDiagonals(1);  // one voxel
  // A single voxel has no neighbour, so only the 1 remains and the solve changes nothing.
  EXPECT_EQ(b.Diagonal(), (std::vector<float>{1}));
  EXPECT_TRUE(b.OffDiagonal().empty());
}

TEST(LODGaussianBlur, SweepsMatchDenseSolves) {
  struct Row {
    Vector3d<size_t> size;
    Resolution res;
    Vector3d<float> spacing;
  };
  // The spacing is the inverse resolution scaled so that x becomes 1 in these rows. Resolution (2,
  // 1, 1) gives (0.5, 1, 1) and then (1, 2, 2), so r along y is 0.72 / 4 = 0.18. The sizes include
  // axes of one voxel in different positions.
  const Row rows[] = {{{7, 5, 1}, Resolution(), {1, 1, 1}},
                      {{5, 4, 6}, Resolution(1, 1, 0.5f), {1, 1, 2}},
                      {{1, 6, 1}, Resolution(2, 1, 1), {1, 2, 2}},
                      {{70, 3, 4}, Resolution(), {1, 1, 1}},
                      {{3, 1, 3}, Resolution(), {1, 1, 1}}};
  for (const Row& r : rows) {
    Image3d<float> in = ormo_test::RandomImage<float>(r.size.x, r.size.y, r.size.z, 4, 0, 100);
    in.SetResolution(r.res);
    const auto want = DenseLOD(in, 0.72f, r.spacing);
    Image3d<float> out;
    Blur b(in, out);
    // The reference was computed with the row's spacing, so the voxel comparison means something
    // only if the solver derived the same one.
    EXPECT_EQ(b.GetSpacing(), r.spacing);
    EXPECT_EQ(Capture(std::cout, [&] { b.Execute(); }), "Iteration No. 0\n");
    for (size_t i = 0; i < in.GetImageSize(); ++i)
      ASSERT_NEAR(out.GetVoxel(i), want[i], 1e-4 * (1 + std::fabs(want[i]))) << r.size << " " << i;
  }
}

TEST(LODGaussianBlur, Identities) {
  // sigma 0: identity matrices.
  Image3d<float> img = ormo_test::RandomImage<float>(5, 4, 3, 8);
  const auto before = VoxelsOf(img);
  {
    Blur b(img, img);
    // Sigma 0 gives time step 0 and r = 0, so each diagonal entry is 1 and each off-diagonal 0.
    // That makes an exact comparison possible, even with one image as input and output.
    b.SetSigma(0);
    Capture(std::cout, [&] { b.Execute(); });
    EXPECT_EQ(VoxelsOf(img), before);
  }
  // A constant image over several iterations.
  Image3d<float> flat;
  flat.MakeRoom(6, 5, 4);
  flat.SetAllVoxels(42.5f);
  Blur c(flat, flat);
  c.SetMaximumNumberOfIterations(3);
  Capture(std::cout, [&] { c.Execute(); });
  // Each matrix row sums to 1 (2 - 1 at an end, -1 + 3 - 1 inside), so a constant solves the
  // system unchanged. Three iterations may still leave float rounding.
  for (float v : flat) EXPECT_NEAR(v, 42.5f, 1e-4);
  // An axis of one voxel: a single slice along z is never swept, a single column stays.
  Image3d<float> column = ormo_test::RandomImage<float>(1, 1, 6, 2);
  const auto c0 = VoxelsOf(column);
  Image3d<float> out;
  Blur d(column, out);
  Capture(std::cout, [&] { d.Execute(); });
  // Along x and y this column has one voxel each, so any difference must come from the z sweep.
  EXPECT_NE(VoxelsOf(out), c0);  // z is smoothed
  Image3d<float> row = ormo_test::RandomImage<float>(1, 6, 1, 2), out2;
  Blur e(row, out2);
  // The spacing is set by hand to match the value given to the dense reference.
  e.SetSpacing(1, 1, 1);
  const auto want = DenseLOD(row, 0.72f, Vector3d<float>(1, 1, 1));
  Capture(std::cout, [&] { e.Execute(); });
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(out2.GetVoxel(i), want[i], 1e-4);
}

// The scheme itself supplies no line matrix; a derived class such as the blur does. Running it
// bare on a 4 x 4 image must therefore end in an exception instead of an unsolved output.
TEST(ImplicitLODScheme, RefusesEmptySystemsAndSolverFailures) {
  Image3d<unsigned char> grey;
  grey.MakeRoom(4, 4, 1);
  Image3d<float> out;
  std::unique_ptr<ImplicitLODScheme<unsigned char, float>> bare;
  // The solver is built inside the lambda so that the text printed by its constructor is captured,
  // and held by a pointer so that it outlives the lambda.
  Capture(std::cout, [&] { bare.reset(new ImplicitLODScheme<unsigned char, float>(grey, out)); });
  Capture(std::cout, [&] {
    ORMO_EXPECT_THROW_MSG(bare->Execute(), InternalException,
                          "ImplicitLODScheme::ComputeChange: No line system for the axis.");
  });
  // An image without voxels has nothing to solve.
  Image3d<unsigned char> empty;
  Image3d<float> out0;
  ImplicitLODScheme<unsigned char, float> none(empty, out0);
  // The same class throws above for lack of a matrix, so an image without voxels has to be passed
  // over before a matrix is needed.
  EXPECT_NO_THROW(Capture(std::cout, [&] { none.Execute(); }));

  for (int axis = 0; axis < 3; ++axis) {
    // A negative step makes the line matrices indefinite; the failing axis is the first with
    // more than one voxel.
    Image3d<float> img = ormo_test::RandomImage<float>(axis == 0 ? 4 : 1, axis == 1 ? 4 : 1,
                                                       axis == 2 ? 4 : 1, 3);
    Blur b(img, img);
    // With unit spacing r is -3, so the diagonal of the four-voxel line becomes 1 - 3 = -2 at the
    // ends and 1 - 6 = -5 inside. Axes of one voxel keep the matrix 1 and still solve.
    b.SetGlobalTimeStep(-3);
    const std::string line = std::string("LOD ") + "XYZ"[axis] +
                             " axe: Failed to find the solution of system of linear equations\n";
    std::string out_text, err_text;
    // Both streams are captured, one inside the other, because the message for x and y is expected
    // on std::cerr and the one for z on std::cout. The exception is checked inside, so the
    // captured text still comes back.
    err_text = Capture(std::cerr, [&] {
      out_text = Capture(std::cout, [&] {
        ORMO_EXPECT_THROW_MSG(b.Execute(), InternalException,
                              "ImplicitLODScheme::ComputeChange: Failed to find the solution of "
                              "system of linear equations");
      });
    });
    // For z the captured output also holds the iteration line, which is printed before the failing
    // step. For x and y only the error stream is compared.
    EXPECT_EQ(axis == 2 ? out_text : err_text,
              axis == 2 ? "Iteration No. 0\n" + line : line) << axis;
  }
}

TEST(LODGaussianBlur, Link) {
  // Members of the base scheme are listed for both input types, since the blur depends on them
  // being linked.
  ormo_test::KeepAddresses(&ImplicitLODScheme<unsigned char, float>::ComputeChange,
                           &ImplicitLODScheme<float, float>::PrepareDiagonals,
                           &LODGaussianBlur<unsigned char, float>::SetSigma,
                           &LODGaussianBlur<unsigned char, float>::GetSigma,
                           &LODGaussianBlur<float, float>::PrepareDiagonals);
}

}  // namespace
