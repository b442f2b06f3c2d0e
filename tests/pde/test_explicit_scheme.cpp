// The explicit scheme: the voxel walk (every voxel, lists equal to the stencil's own), the time
// step bound, stencil ownership and the scheme's step.
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "pde/explicit_scheme.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::VoxelsOf;

namespace {

// Only the size is set and no voxel is given a value, so tests built on this must not depend on
// what the voxels hold.
Image3d<float> Sized(size_t x, size_t y, size_t z) {
  Image3d<float> img;
  img.MakeRoom(x, y, z);
  return img;
}

// Counts the visits of every voxel and checks each list against the stencil's GetNeighbours.
class Probe : public ExplicitSchemeFunction<float> {
 public:
  // Calls make three times because the stencils have separate owners: reference belongs to the
  // unique_ptr, while the two passed to SetNeighbourhood are deleted by the scheme. Sharing one
  // object would delete it twice.
  Probe(Image3d<float>& img, std::function<LSNeighbourhood*(Vector3d<size_t>)> make)
      : ExplicitSchemeFunction<float>(img), reference(make(img.GetSize())),
        visits(img.GetImageSize(), 0) {
    // Both the 2D and the 3D slot get the same kind of stencil, so the comparison with reference
    // holds whichever slot the walk picks for the image's depth.
    SetNeighbourhood(make(img.GetSize()), make(img.GetSize()));
  }
  float ComputeUpdate(size_t* n, size_t index) override {
    ++visits[index];
    std::vector<size_t> want(reference->Size());
    reference->GetNeighbours(want.data(), index, image.GetSize());
    // Compares order as well as content. The walk must hand over at least Size() entries, since
    // that many are read from n.
    if (std::vector<size_t>(n, n + want.size()) != want) ++wrongLists;
    // The bound grows with the index, so the minimum over a full walk is 1, and it comes from
    // voxel 0 alone.
    return 1.0f + float(index);
  }
  std::unique_ptr<LSNeighbourhood> reference;
  std::vector<int> visits;
  int wrongLists = 0;
};

using Maker = std::function<LSNeighbourhood*(Vector3d<size_t>)>;

TEST(ExplicitSchemeFunction, TheWalkVisitsEveryVoxelWithTheStencilsOwnList) {
  const Maker first2D = [](Vector3d<size_t> s) -> LSNeighbourhood* { return new FourLSNeighbourhood(s); };
  const Maker first3D = [](Vector3d<size_t> s) -> LSNeighbourhood* { return new EighteenLSNeighbourhood(s); };
  const Maker wide2D = [](Vector3d<size_t> s) -> LSNeighbourhood* { return new EightLSNeighbourhood(s); };
  const Maker second2D = [](Vector3d<size_t> s) -> LSNeighbourhood* {
    return new SecondOrder2DLSNeighbourhood(s);
  };
  const Maker second3D = [](Vector3d<size_t> s) -> LSNeighbourhood* {
    return new SecondOrder3DLSNeighbourhood(s);
  };
  struct Row {
    Vector3d<size_t> size;
    const Maker* make;
    // Width of the outer band in which the stencil would reach past the image: 1 for the
    // first-order and wide stencils, 2 for the second-order ones.
    size_t border;
  };
  const Row rows[] = {
      {{3, 3, 1}, &first2D, 1},  {{3, 3, 1}, &wide2D, 1},   {{2, 7, 1}, &first2D, 1},
      {{7, 2, 1}, &wide2D, 1},   {{1, 5, 1}, &first2D, 1},  {{4, 5, 6}, &first3D, 1},
      {{2, 6, 3}, &first3D, 1},  {{2, 2, 2}, &first3D, 1},  {{1, 1, 4}, &first3D, 1},
      {{4, 5, 6}, &second3D, 2}, {{6, 5, 1}, &second2D, 2}, {{3, 3, 3}, &second3D, 2},
      {{2, 9, 1}, &second2D, 2}, {{5, 4, 2}, &second3D, 2},
  };
  for (const Row& r : rows) {
    Image3d<float> img = Sized(r.size.x, r.size.y, r.size.z);
    Probe p(img, *r.make);
    p.ComputeUpdateData();
    EXPECT_EQ(p.wrongLists, 0) << r.size;
    // With at least two borders along an axis, the bands at its two ends do not overlap and a
    // voxel is visited once. A 3x3x3 image with border 2 fails this (3 < 4), so repeated visits
    // are allowed but a missed voxel is not. A single slice has no band along z.
    const bool wide = r.size.x >= 2 * r.border && r.size.y >= 2 * r.border &&
                      (r.size.z == 1 || r.size.z >= 2 * r.border);
    for (size_t i = 0; i < p.visits.size(); ++i) {
      if (wide)
        ASSERT_EQ(p.visits[i], 1) << r.size << " voxel " << i;
      else
        ASSERT_GE(p.visits[i], 1) << r.size << " voxel " << i;
    }
    // Not fixed: the walk keeps the smallest bound, that of voxel 0.
    EXPECT_EQ(p.GetGlobalTimeStep(), 1.0f) << r.size;
  }
}

TEST(ExplicitSchemeFunction, ThreeByThreeHasOneInnerVoxel) {
  Image3d<float> img = Sized(3, 3, 1);
  struct Order : ExplicitSchemeFunction<float> {
    using ExplicitSchemeFunction::ExplicitSchemeFunction;
    std::vector<size_t> order;
    float ComputeUpdate(size_t*, size_t index) override {
      order.push_back(index);
      return 0;
    }
  } f(img);
  f.ComputeUpdateData();
  // Index is x + 3y: first the inner voxel 4, then the full rows y = 0 and y = 2, then the two
  // ends of the middle row, 3 and 5. The corners belong to the rows, so they do not come up again
  // with the columns.
  EXPECT_EQ(f.order, (std::vector<size_t>{4, 0, 1, 2, 6, 7, 8, 3, 5}));
}

TEST(ExplicitSchemeFunction, TimeStepBound) {
  Image3d<float> img = Sized(4, 4, 1);
  ExplicitSchemeFunction<float> bare(img);
  bare.ComputeUpdateData();
  EXPECT_EQ(bare.GetGlobalTimeStep(), 0.0f);  // the base bound is 0
  // A fixed step can only be lowered by the bounds.
  Probe p(img, [](Vector3d<size_t> s) { return new FourLSNeighbourhood(s); });
  // The smallest bound from Probe is 1, above 0.5, so the step stays. The 3.5 set below exceeds it
  // and is cut to 1.
  p.SetGlobalTimeStep(0.5f);
  p.ComputeUpdateData();
  EXPECT_EQ(p.GetGlobalTimeStep(), 0.5f);
  p.SetGlobalTimeStep(3.5f);
  p.ComputeUpdateData();
  EXPECT_EQ(p.GetGlobalTimeStep(), 1.0f);
}

int gDeleted = 0;
struct Counted : FourLSNeighbourhood {
  using FourLSNeighbourhood::FourLSNeighbourhood;
  ~Counted() override { ++gDeleted; }
};

TEST(ExplicitSchemeFunction, StencilOwnershipAndEpsilon) {
  Image3d<float> img = Sized(3, 4, 1);
  struct ListLength : ExplicitSchemeFunction<float> {
    using ExplicitSchemeFunction::ExplicitSchemeFunction;
    LSNeighbourhood* Two() { return stencil2D; }
    LSNeighbourhood* Three() { return stencil3D; }
  };
  // The counter is global, so it is reset before the stencils of this test are created.
  gDeleted = 0;
  {
    ListLength f(img);
    LSNeighbourhood* two = f.Two();
    auto* counted = new Counted(img.GetSize());
    // A null argument leaves its slot as it was, so one stencil can be replaced without touching
    // the other.
    f.SetNeighbourhood(nullptr, counted);
    EXPECT_EQ(f.Two(), two);
    EXPECT_EQ(f.Three(), counted);
    // Replacing the 3D stencil deletes the Counted one at once; counted dangles from here on.
    f.SetNeighbourhood(nullptr, new SixLSNeighbourhood(img.GetSize()));
    EXPECT_EQ(gDeleted, 1);
    // epsilon 0: an installed stencil stays; epsilon > 0: the wide ones replace it.
    f.SetNeighbourhood(new SecondOrder2DLSNeighbourhood(img.GetSize()), nullptr);
    f.ComputeUpdateData();
    EXPECT_EQ(f.Two()->Size(), 8u);
    EXPECT_NE(dynamic_cast<SecondOrder2DLSNeighbourhood*>(f.Two()), nullptr);
    f.SetEpsilon(0.5f);
    // The swap happens during the walk, not in SetEpsilon, so the types are checked after this
    // call. Both slots are replaced although the image has one slice.
    f.ComputeUpdateData();
    EXPECT_NE(dynamic_cast<EightLSNeighbourhood*>(f.Two()), nullptr);
    EXPECT_NE(dynamic_cast<EighteenLSNeighbourhood*>(f.Three()), nullptr);
    // Installed last and never replaced, so the second deletion can come only from f going out of
    // scope.
    f.SetNeighbourhood(new Counted(img.GetSize()), nullptr);
  }
  EXPECT_EQ(gDeleted, 2);  // the destructor deleted the last one
}

TEST(ExplicitSchemeFunction, RefusesImagesNarrowerThanTheBorderAndShortStencils) {
  // Width 1 is below the second-order border of 2 and is refused, whereas width 2 is still walked
  // in the table above.
  Image3d<float> thin = Sized(1, 6, 1);
  Probe p(thin, [](Vector3d<size_t> s) { return new SecondOrder2DLSNeighbourhood(s); });
  ORMO_EXPECT_THROW_MSG(p.ComputeUpdateData(), InternalException,
                        "ExplicitSchemeFunction::ComputeUpdateData: The image is smaller than the "
                        "stencil's border.");
  // The refusal comes before the first ComputeUpdate, so no voxel has been touched.
  EXPECT_EQ(p.visits, std::vector<int>(6, 0));

  Image3d<float> img = Sized(4, 4, 1);
  struct Needs8 : ExplicitSchemeFunction<float> {
    // Asks for more neighbours than the default 2D stencil lists; without the refusal an update
    // could read past the end of its list.
    explicit Needs8(Image3d<float>& i) : ExplicitSchemeFunction(i) { requiredNeighbours = 8; }
  } f(img);
  ORMO_EXPECT_THROW_MSG(f.ComputeUpdateData(), InternalException,
                        "ExplicitSchemeFunction::ComputeUpdateData: The stencil lists fewer "
                        "neighbours than the update reads.");
  // An image without voxels is not walked.
  Image3d<float> empty;
  // Same requirement that made f throw, so an empty image has to return before that check.
  Needs8 g(empty);
  EXPECT_NO_THROW(g.ComputeUpdateData());
}

// u -= dt * 1 at every voxel.
struct Ones : ExplicitSchemeFunction<float> {
  using ExplicitSchemeFunction::ExplicitSchemeFunction;
  float ComputeUpdate(size_t*, size_t index) override {
    update[index] = 1;
    return 0.25f;
  }
};

TEST(ExplicitScheme, AppliesTheUpdateScaledByTheStep) {
  Image3d<unsigned char> in;
  in.MakeRoom(3, 2, 2);
  // Twelve voxels give values up to 110, which fit in an unsigned char.
  for (size_t i = 0; i < in.GetImageSize(); ++i) in.SetVoxel(i, (unsigned char)(10 * i));
  Image3d<float> out;
  struct Scheme : ExplicitScheme<unsigned char, float> {
    // The base constructor runs first, so Ones is attached to the output image after the scheme
    // has been set up with it.
    Scheme(Image3d<unsigned char>& i, Image3d<float>& o) : ExplicitScheme(i, o) {
      solverFunction = new Ones(o);
    }
  };
  std::unique_ptr<Scheme> s;
  // Anything printed during construction is captured here, to keep it out of the text compared
  // below.
  Capture(std::cout, [&] { s.reset(new Scheme(in, out)); });
  s->SetMaximumNumberOfIterations(2);
  EXPECT_EQ(Capture(std::cout, [&] { s->Execute(); }),
            "Iteration No. 0\nTime Step: 0.25\nIteration No. 1\nTime Step: 0.25\n");
  // Two steps of 0.25 times an update of 1 take 0.5 off: voxel 3 goes from 30 to 29.5, and voxel 0
  // ends at -0.5.
  for (size_t i = 0; i < in.GetImageSize(); ++i) EXPECT_FLOAT_EQ(out.GetVoxel(i), 10 * i - 0.5f);
}

TEST(ExplicitScheme, RefusesToRunWithoutAFunction) {
  Image3d<unsigned char> in;
  in.MakeRoom(3, 3, 1);
  Image3d<float> out;
  std::unique_ptr<ExplicitScheme<unsigned char, float>> s;
  Capture(std::cout, [&] { s.reset(new ExplicitScheme<unsigned char, float>(in, out)); });
  s->SetMaximumNumberOfIterations(1);
  std::string printed;
  const char* msg = "ExplicitScheme: No solver function is set.";
  printed = Capture(std::cout, [&] {
    ORMO_EXPECT_THROW_MSG(s->Execute(), InternalException, msg);
  });
  // Nothing printed means the function is checked before the first iteration line.
  EXPECT_EQ(printed, "");
  // Both halves of an iteration make the check themselves, so calling them without Execute is
  // refused too.
  ORMO_EXPECT_THROW_MSG(s->ComputeChange(), InternalException, msg);
  ORMO_EXPECT_THROW_MSG(s->ApplyChange(), InternalException, msg);
}

TEST(ExplicitScheme, Link) {
  using F = ExplicitSchemeFunction<float>;
  using S = ExplicitScheme<unsigned char, float>;
  // Taking the addresses makes the build need a definition of these members for these template
  // arguments, so a missing one shows as a link error.
  ormo_test::KeepAddresses(&F::ComputeUpdateData, &F::ComputeUpdate, &F::UpdateTimeStep,
                           &F::SetNeighbourhood, &F::GetConductance, &F::SetConductance,
                           &S::ComputeChange, &S::ApplyChange, &S::Execute);
}

}  // namespace
