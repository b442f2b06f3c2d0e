// The routine builders, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "exceptions.h"
#include "fls_test_util.h"
#include "levelset/fls_builders.h"
#include "levelset/fls_input_images.h"
#include "levelset/fls_speed.h"
#include "levelset/fls_propagation.h"
#include "levelset/fls_region_propagation.h"
#include "test_util.h"

using namespace ormo;
using namespace ormo::fls;
using fls_test::CountTrue;
using fls_test::Dice;
using fls_test::MaskOf;
using fls_test::Peek;

namespace {

// Takes ownership of the raw pointer a builder returns, so the routine is deleted when the test
// leaves its scope, also when a failed ASSERT returns early.
std::unique_ptr<Routine<int>> Own(Routine<int>* r) { return std::unique_ptr<Routine<int>>(r); }

// The dynamic type of what an accessor returns: typeid of the call itself evaluates the call
// inside an operand that reads as unevaluated.
template <class T>
const std::type_info& DynamicType(const T& object) {
  // For a reference to a polymorphic object typeid looks at the object itself, so a base reference
  // still yields the derived class. The parameter must stay a reference: by value the object would
  // be sliced to T.
  return typeid(object);
}

// Flat mask of size by size voxels, with voxel centres at whole coordinates. A centre of 9.5 in a
// size of 20 is therefore the exact middle of 0 to 19 and gives a symmetric disc.
Image3d<bool> Disc(size_t size, double cx, double cy, double radius) {
  return MaskOf(size, size, 1, [&](long x, long y, long) {
    return std::hypot(x - cx, y - cy) <= radius;
  });
}

// Current object of a routine, front voxels included. The size has to be that of the start mask,
// not of the framed grid, because the result is compared voxel by voxel with masks of that size.
Image3d<bool> InsideMask(Routine<int>& r, const Vector3d<size_t>& size) {
  Image3d<bool> m;
  m.MakeRoom(size);
  // Mask writes through the iterator and cannot grow the image, so the room must be made before
  // this call.
  r.Mask(m.begin(), ResultCreator::InsideOrFront, false);
  return m;
}

// Erosion by the direct neighbours; positions beyond the image count as inside.
Image3d<bool> Erode(const Image3d<bool>& m) {
  // The result goes to a copy while every test below reads m. Eroding in place would let a voxel
  // cleared earlier in the scan clear its neighbours too, and one call would take off more than
  // one layer.
  Image3d<bool> out = m;
  // Signed sizes, because the neighbour positions below reach -1.
  const long sx = long(m.GetSizeX()), sy = long(m.GetSizeY());
  for (long y = 0; y < sy; ++y)
    for (long x = 0; x < sx; ++x) {
      bool keep = m.GetVoxel(x, y, 0);
      const long d[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
      for (const auto& s : d) {
        const long nx = x + s[0], ny = y + s[1];
        // The range tests come first, so GetVoxel is not asked for a position outside. Such a
        // position leaves keep as it is: an object touching the image border is not eroded from
        // that side.
        if (nx >= 0 && ny >= 0 && nx < sx && ny < sy && !m.GetVoxel(nx, ny, 0)) keep = false;
      }
      out.SetVoxel(x, y, 0, keep);
    }
  return out;
}

}  // namespace

// Checks which parts the builder picks, seen through Peek: a flat mask leads to the plain classes,
// a mask with more than one slice to the 3D ones, and a domain pointer exchanges just the
// initializer.
TEST(FlsMCMRoutine, ClassesAndGridOfEachCase) {
  Image3d<bool> flat;
  flat.MakeRoom(64, 48, 1);
  auto r = Own(MCMRoutine(flat, nullptr, 2));
  const NHA_Base* g = Peek::Grid(r.get());
  // The grid has one extra voxel on each side in the plane: 64 + 2 = 66 and 48 + 2 = 50. A single
  // slice gets no frame along z and stays 1.
  EXPECT_EQ(Vector3d<size_t>(g->sizeX, g->sizeY, g->sizeZ), Vector3d<size_t>(66, 50, 1));
  EXPECT_EQ(DynamicType(*Peek::Curvature(r.get())), typeid(NHA_Curvature));
  EXPECT_EQ(DynamicType(*Peek::Initializer(r.get())), typeid(NHA_Initializer));
  EXPECT_EQ(DynamicType(*Peek::Creator(r.get())), typeid(NHA_ResultCreator));
  EXPECT_EQ(DynamicType(*Peek::Speed(r.get())), typeid(MeanCurvatureSpeedFunction));
  // Building alone queues nothing: until Initialize has run, the routine has made no step and has
  // none to make.
  EXPECT_EQ(r->iterations, 0u);
  EXPECT_FALSE(r->HasNext());

  Image3d<bool> domain;
  domain.MakeRoom(64, 48, 1);
  auto rd = Own(MCMRoutine(flat, &domain, 2));
  EXPECT_EQ(DynamicType(*Peek::Initializer(rd.get())), typeid(NHA_DomainInitializer));

  Image3d<bool> deep;
  deep.MakeRoom(32, 32, 2);
  // The slice resolution differs from that in the plane, so the checks below can tell whether it
  // reaches both the grid and the window.
  deep.SetResolution(Resolution(1, 1, 0.5f));
  auto r3 = Own(MCMRoutine(deep, nullptr, 3));
  const NHA_Base* g3 = Peek::Grid(r3.get());
  // A volume is framed along z as well, so 2 slices become 4.
  EXPECT_EQ(Vector3d<size_t>(g3->sizeX, g3->sizeY, g3->sizeZ), Vector3d<size_t>(34, 34, 4));
  EXPECT_EQ(g3->resZ, 0.5f);
  // The window follows the slice resolution: a radius of 3 with a z resolution of 0.5 reaches 2
  // slices to each side, not 3.
  EXPECT_EQ(Peek::Curvature(r3.get())->window->halfZ, 2u);
  EXPECT_EQ(DynamicType(*Peek::Curvature(r3.get())), typeid(NHA_Curvature3D));
  EXPECT_EQ(DynamicType(*Peek::Initializer(r3.get())), typeid(NHA_Initializer3D));
  EXPECT_EQ(DynamicType(*Peek::Creator(r3.get())), typeid(NHA_ResultCreator3D));
  Image3d<bool> deepDomain;
  deepDomain.MakeRoom(32, 32, 2);
  auto r3d = Own(MCMRoutine(deep, &deepDomain, 3));
  EXPECT_EQ(DynamicType(*Peek::Initializer(r3d.get())), typeid(NHA_DomainInitializer3D));
}

TEST(FlsMCMRoutine, RefusesSizesBeforeBuilding) {
  struct Case {
    Vector3d<size_t> init, domain;
    bool withDomain;
  };
  // The first two rows differ from the domain in one axis each, y and then z. The others pass no
  // domain, so the refusal has to come from the start mask itself: one voxel along x or y, or no
  // voxels at all.
  const Case cases[] = {
      {{64, 48, 1}, {64, 47, 1}, true}, {{64, 48, 2}, {64, 48, 1}, true},
      {{1, 48, 1}, {0, 0, 0}, false},   {{48, 1, 3}, {0, 0, 0}, false},
      {{0, 0, 0}, {0, 0, 0}, false},    {{5, 5, 0}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Image3d<bool> init, domain;
    init.MakeRoom(c.init);
    domain.MakeRoom(c.domain);
    // The domain image exists in each case, but its address is handed over just where the row asks
    // for it. Otherwise a mismatch with the empty domain could hide a missing check of the start
    // mask.
    ORMO_EXPECT_THROW_MSG(MCMRoutine(init, c.withDomain ? &domain : nullptr, 1),
                          InternalException, "Incompatible image size!");
  }
}

// Curvature flow on a 12 by 12 square, made one step at a time so that the grid can be checked
// between steps. The corners have to go first, while the straight edges still stand.
TEST(FlsMCMRoutine, SquareRoundsWithInvariantsAfterEveryStep) {
  const Image3d<bool> square =
      MaskOf(24, 24, 1, [](long x, long y, long) { return x >= 6 && x < 18 && y >= 6 && y < 18; });
  auto r = Own(MCMRoutine(square, nullptr, 2));
  r->Initialize();
  // Until a tenth of the square has gone.
  NHA_Base* g = Peek::Grid(r.get());
  const NHA_CircularNeighbourhood& w = *Peek::Curvature(r.get())->window;
  // Copied after Initialize and before the first step, so each later check compares the grid with
  // the same starting state.
  const std::vector<bool> fives = fls_test::FivesOf(*g, g->values);
  Image3d<bool> now = InsideMask(*r, square.GetSize());
  // The square starts with 144 voxels, and the loop ends at 130 or fewer. Stopping this early
  // matters: later the edges would recede as well, and the checks of the edge middles would not
  // hold.
  while (r->HasNext() && CountTrue(now) > 130) {
    r->Iterate(1);
    fls_test::ExpectPropagationInvariants(*g, w, fives);
    // A fatal assertion inside the helper returns from the helper alone. Without this test the
    // loop would go on and report the same broken grid after every further step.
    if (HasFatalFailure()) return;
    now = InsideMask(*r, square.GetSize());
  }
  // The square covers 6 to 17 in both axes, so these are its four outermost voxels.
  for (auto [x, y] : {std::pair{6, 6}, {17, 6}, {6, 17}, {17, 17}})
    EXPECT_FALSE(now.GetVoxel(x, y, 0)) << "corner " << x << " " << y;
  // One voxel near the middle of each side, and the centre. Together with the corners they show
  // rounding rather than an even loss along the whole outline.
  for (auto [x, y] : {std::pair{12, 6}, {6, 12}, {17, 12}, {12, 17}, {12, 12}})
    EXPECT_TRUE(now.GetVoxel(x, y, 0)) << "edge middle " << x << " " << y;
}

// A convex shape under curvature flow must lose area until nothing is left. The area is compared
// after every 20 steps, and growth between two readings is a failure.
TEST(FlsMCMRoutine, DiscShrinksAndVanishes) {
  const Image3d<bool> disc = Disc(20, 9.5, 9.5, 5.5);
  auto r = Own(MCMRoutine(disc, nullptr, 1));
  r->Initialize();
  size_t area = CountTrue(disc);
  // The cap of 200 rounds, 4000 steps in all, ends the test if the routine never finishes. The
  // HasNext check after the loop then tells such a stop from a real end.
  for (int round = 0; round < 200 && r->HasNext(); ++round) {
    r->Iterate(20);
    const size_t a = CountTrue(InsideMask(*r, disc.GetSize()));
    // Equal areas are accepted, so a round need not remove a voxel; it just must not add one.
    EXPECT_LE(a, area);
    area = a;
  }
  EXPECT_FALSE(r->HasNext());
  EXPECT_EQ(area, 0u);
  // One entry for each of the 20 * 20 voxels. The array starts uninitialised, so the check below
  // relies on Mask writing every entry.
  bool inside[400];
  r->Mask(inside, ResultCreator::Inside, false);
  EXPECT_TRUE(std::none_of(inside, inside + 400, [](bool b) { return b; }));
}

// With radius 0 the routine has to behave as plain erosion: each layer it removes is compared with
// one call of Erode on the previous mask.
TEST(FlsMCMRoutine, RadiusZeroErodesLayerByLayer) {
  // A 12 by 7 rectangle and a strip one voxel wide on the image border. The strip goes with the
  // first layer, since x = 1 beside it is outside. The rectangle takes four layers, its height
  // falling 7, 5, 3, 1, 0.
  const Image3d<bool> blob = MaskOf(16, 12, 1, [](long x, long y, long) {
    return (x >= 2 && x < 14 && y >= 3 && y < 10) || (x == 0 && y < 6);
  });
  auto r = Own(MCMRoutine(blob, nullptr, 0));
  r->Initialize();
  Image3d<bool> expected = blob;
  while (r->HasNext()) {
    // Every voxel of one layer waits the same time; the layer goes at once.
    const size_t layer = r->PendingCount();
    // The count was read before this call because the pending set changes while the steps run: the
    // voxels uncovered by this layer wait in turn and belong to the next round.
    r->Iterate(layer);
    expected = Erode(expected);
    const Image3d<bool> got = InsideMask(*r, blob.GetSize());
    // An ASSERT, since every later layer is built on this one: after the first difference the
    // following comparisons would say nothing new.
    ASSERT_EQ(std::vector<bool>(got.begin(), got.end()),
              std::vector<bool>(expected.begin(), expected.end()))
        << "after " << r->iterations << " steps";
  }
  // The loop ends when the routine has nothing left to do. The expected mask must be empty at that
  // point too, which shows that the routine did not stop with layers still to go.
  EXPECT_EQ(CountTrue(expected), 0u);
}

// The domain has holes spread through the volume, some of them within the start ball, and none of
// these voxels may be labelled however the front passes around them.
TEST(FlsMCMRoutine, DomainVoxelsNeverChangeInAVolume) {
  const Image3d<bool> ball = MaskOf(10, 9, 8, [](long x, long y, long z) {
    return std::hypot(x - 4.5, y - 4.0, z - 3.5) <= 3.2;
  });
  // A voxel is left out where x + 2y + 3z is a multiple of 7. At (4, 4, 3) the sum is 4 + 8 + 9 =
  // 21, so this voxel close to the ball's centre is outside the domain.
  const Image3d<bool> domain =
      MaskOf(10, 9, 8, [](long x, long y, long z) { return (x + 2 * y + 3 * z) % 7 != 0; });
  auto r = Own(MCMRoutine(ball, &domain, 1));
  r->Initialize();
  fls_test::StepChecked(r.get(), 1500);
  unsigned short labels[720];
  // A marker for untouched entries. Labels has to skip the voxels outside the domain, so 9 must
  // still stand there afterwards; any label written to them would replace it.
  std::fill(labels, labels + 720, 9);
  r->Labels(labels, false);
  // One linear index serves both the domain and the label array, so the two must have the same
  // voxel order. There are 10 * 9 * 8 = 720 voxels.
  for (size_t i = 0; i < 720; ++i) {
    if (!domain.GetVoxel(i)) {
      EXPECT_EQ(labels[i], 9) << i;
    }
  }
}

// The builders' own signatures: each name is overloaded by the deleted forms for temporaries.
using Img = const Image3d<float>&;
using Msk = const Image3d<bool>&;
using Lab = const Image3d<unsigned short>&;
using Dom = const Image3d<bool>*;
using MCMBuilder = Routine<int>* (*)(Msk, Dom, size_t);
using SegBuilder = Routine<int>* (*)(Img, Msk, Dom, bool, size_t, float, float, float, size_t);
using VarSegBuilder = Routine<int>* (*)(Img, Msk, Dom, bool, size_t, Img, float, float, size_t);
using DefBuilder = Routine<int>* (*)(Img, Msk, Dom, size_t, float, float);
using GlobCVBuilder = Routine<int>* (*)(Img, Msk, Dom, bool, size_t, float, float, float);
using LocCVBuilder = Routine<int>* (*)(Img, Msk, Dom, size_t, float, float, float);
using GlobRDBuilder = Routine<int>* (*)(Img, Msk, Dom, bool, size_t, float);
using LocRDBuilder = Routine<int>* (*)(Img, Msk, Dom, size_t, float);
using LabCVBuilder = Routine<int>* (*)(Img, Lab, Dom, size_t, float, float, float, bool);
using LabRDBuilder = Routine<int>* (*)(Img, Lab, Dom, size_t, float, bool);

// The cast picks the one overload with this exact signature, as the address of an overloaded name
// is ambiguous without a target type. There is nothing to assert: a changed signature fails to
// compile and a missing definition fails to link.
TEST(FlsBuilders, Link) { ormo_test::KeepAddresses(static_cast<MCMBuilder>(&MCMRoutine)); }

// Whether a builder compiles with arguments of the given kinds.
#define FLS_CALLER(Name, builder)                                                \
  struct Name {                                                                  \
    template <class... A>                                                        \
    auto operator()(A&&... a) const -> decltype(builder(std::forward<A>(a)...)); \
  }
// An overload set cannot be a template argument, so each builder gets a callable type that
// forwards to it. The operator has no body and serves only in unevaluated checks. If overload
// resolution lands on a deleted form, the decltype fails to substitute and the trait turns false
// instead of stopping the build.
FLS_CALLER(CallMCM, MCMRoutine);
FLS_CALLER(CallSeg, SegRoutine);
FLS_CALLER(CallVarSeg, VarSegRoutine);
FLS_CALLER(CallDef, DefRoutine);
FLS_CALLER(CallGlobCV, GlobChanVeseRoutine);
FLS_CALLER(CallLocCV, LocChanVeseRoutine);
FLS_CALLER(CallGlobRD, GlobRoussonDericheRoutine);
FLS_CALLER(CallLocRD, LocRoussonDericheRoutine);
FLS_CALLER(CallLabCV, LabGlobChanVeseRoutine);
FLS_CALLER(CallLabRD, LabGlobRoussonDericheRoutine);
#undef FLS_CALLER

// The builders keep the images they are given: a temporary in place of any of them (the image,
// the start mask, the label image, the inflation field) must not compile, lvalues must.
template <class C, class... A>
constexpr bool kCompiles = std::is_invocable_v<C, A...>;
using ImgT = Image3d<float>;
using MskT = Image3d<bool>;
using LabT = Image3d<unsigned short>;
// The positive check for each builder guards the negative ones: with a wrong argument list every
// call would be rejected, and the checks for temporaries would pass without testing anything.
static_assert(kCompiles<CallMCM, Msk, Dom, size_t>);
// A type without a reference stands for an rvalue in is_invocable, so MskT means a temporary mask,
// while Msk, a const reference, means an lvalue.
static_assert(!kCompiles<CallMCM, MskT, Dom, size_t>);
// A const temporary binds to a const reference as well, so the deleted form has to catch it too.
// One that took just a non-const rvalue reference would let it through to the real builder.
static_assert(!kCompiles<CallMCM, const MskT, Dom, size_t>);
static_assert(!kCompiles<CallMCM, MskT&&, Dom, size_t>);
static_assert(kCompiles<CallSeg, Img, Msk, Dom, bool, size_t, float, float, float, size_t>);
static_assert(!kCompiles<CallSeg, ImgT, Msk, Dom, bool, size_t, float, float, float, size_t>);
static_assert(!kCompiles<CallSeg, Img, MskT, Dom, bool, size_t, float, float, float, size_t>);
// Two temporaries at once must also be refused. A call that is ambiguous between two deleted forms
// counts as not compiling as well.
static_assert(!kCompiles<CallSeg, ImgT, MskT, Dom, bool, size_t, float, float, float, size_t>);
static_assert(kCompiles<CallVarSeg, Img, Msk, Dom, bool, size_t, Img, float, float, size_t>);
static_assert(!kCompiles<CallVarSeg, ImgT, Msk, Dom, bool, size_t, Img, float, float, size_t>);
static_assert(!kCompiles<CallVarSeg, Img, MskT, Dom, bool, size_t, Img, float, float, size_t>);
// The inflation field is the third image this builder keeps, so it needs a check of its own beside
// the edge image and the mask.
static_assert(!kCompiles<CallVarSeg, Img, Msk, Dom, bool, size_t, ImgT, float, float, size_t>);
static_assert(kCompiles<CallDef, Img, Msk, Dom, size_t, float, float>);
static_assert(!kCompiles<CallDef, ImgT, Msk, Dom, size_t, float, float>);
static_assert(!kCompiles<CallDef, Img, MskT, Dom, size_t, float, float>);
// The global builders take a bool for topology after the domain and the local ones do not, so the
// argument lists of the two families differ in length.
static_assert(kCompiles<CallGlobCV, Img, Msk, Dom, bool, size_t, float, float, float>);
static_assert(!kCompiles<CallGlobCV, ImgT, Msk, Dom, bool, size_t, float, float, float>);
static_assert(!kCompiles<CallGlobCV, Img, MskT, Dom, bool, size_t, float, float, float>);
static_assert(kCompiles<CallLocCV, Img, Msk, Dom, size_t, float, float, float>);
static_assert(!kCompiles<CallLocCV, ImgT, Msk, Dom, size_t, float, float, float>);
static_assert(!kCompiles<CallLocCV, Img, MskT, Dom, size_t, float, float, float>);
static_assert(kCompiles<CallGlobRD, Img, Msk, Dom, bool, size_t, float>);
static_assert(!kCompiles<CallGlobRD, ImgT, Msk, Dom, bool, size_t, float>);
static_assert(!kCompiles<CallGlobRD, Img, MskT, Dom, bool, size_t, float>);
static_assert(kCompiles<CallLocRD, Img, Msk, Dom, size_t, float>);
static_assert(!kCompiles<CallLocRD, ImgT, Msk, Dom, size_t, float>);
static_assert(!kCompiles<CallLocRD, Img, MskT, Dom, size_t, float>);
// Here the start is a label image rather than a mask, and the final bool selects the object
// manager.
static_assert(kCompiles<CallLabCV, Img, Lab, Dom, size_t, float, float, float, bool>);
static_assert(!kCompiles<CallLabCV, ImgT, Lab, Dom, size_t, float, float, float, bool>);
static_assert(!kCompiles<CallLabCV, Img, LabT, Dom, size_t, float, float, float, bool>);
static_assert(kCompiles<CallLabRD, Img, Lab, Dom, size_t, float, bool>);
static_assert(!kCompiles<CallLabRD, ImgT, Lab, Dom, size_t, float, bool>);
static_assert(!kCompiles<CallLabRD, Img, LabT, Dom, size_t, float, bool>);

namespace {

// Reads the protected parts of a neighbourhood and of a topology-preserving routine.
struct PeekNeighbourhood : NHA_Neighbourhood {
  // The member pointer is formed through the derived struct, which is what gives access to a
  // protected member. Its type still refers to the class that declares the member, so it can be
  // applied to any neighbourhood and not just to a PeekNeighbourhood.
  static const NHA_Predicate& Outside(NHA_Neighbourhood& n) {
    return *(n.*(&PeekNeighbourhood::outsidePredicate));
  }
  static const NeighbourIndices& Indices(NHA_Neighbourhood& n) {
    return *(n.*(&PeekNeighbourhood::indexSet));
  }
};
// Same access by member pointer as above, for the inspector of the topology-preserving routine.
struct PeekTP : TP_NHA_Routine {
  static const NHA_PointInspector& Inspector(Routine<int>* r) {
    // The cast is to a reference, so a routine of another class throws std::bad_cast and fails the
    // test instead of being read as something it is not.
    return *(dynamic_cast<TP_NHA_Routine&>(*r).*(&PeekTP::inspector));
  }
};

// Separable Gaussian blur with copies of the border voxels outside, in double.
Image3d<float> Blur(const Image3d<float>& in, double sigma) {
  // The kernel is cut at three sigma, rounded up: a sigma of 1.5 gives r = 5 and 11 weights.
  // Offset i is stored at index i + r.
  const int r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  // The minus binds to the first i, so the product is -(i squared): for i = -5 it is 5 * -5 = -25.
  // The division is done in double because sigma is one.
  for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-i * i / (2 * sigma * sigma));
  // The weights then add up to 1, so areas of constant intensity keep their value despite the cut
  // tails.
  for (double& v : k) v /= sum;
  Image3d<float> out = in;
  const long size[3] = {long(in.GetSizeX()), long(in.GetSizeY()), long(in.GetSizeZ())};
  for (int axis = 0; axis < 3; ++axis) {
    // Along an axis of one voxel all the clamped reads hit that same voxel, so the pass would
    // change nothing. This is the z axis of a flat image.
    if (size[axis] == 1) continue;
    // Each pass reads the finished result of the one before, which is what makes three
    // one-dimensional passes equal to a full blur. The copy keeps voxels already written in this
    // pass from being read again.
    const Image3d<float> src = out;
    for (long z = 0; z < size[2]; ++z)
      for (long y = 0; y < size[1]; ++y)
        for (long x = 0; x < size[0]; ++x) {
          double acc = 0;
          for (int i = -r; i <= r; ++i) {
            long p[3] = {x, y, z};
            // Positions outside take the nearest border voxel: at x = 0 with r = 5 the offsets -5
            // to 0 all read voxel 0. Just the coordinate of the current axis is moved.
            p[axis] = std::clamp(p[axis] + i, 0L, size[axis] - 1);
            acc += k[i + r] * src.GetVoxel(p[0], p[1], p[2]);
          }
          out.SetVoxel(x, y, z, static_cast<float>(acc));
        }
  }
  return out;
}

// Segments a blurred bright disc (ball) from a small seed at its centre.
double SegmentBlurredBlob(size_t sx, size_t sy, size_t sz, double radius, bool topology) {
  // The middle of the voxel centres: 19.5 for a size of 40, and 0 along z for a single slice.
  const double cx = (sx - 1) / 2.0, cy = (sy - 1) / 2.0, cz = (sz - 1) / 2.0;
  auto dist = [&](long x, long y, long z) {
    return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (sz > 1 ? (z - cz) * (z - cz) : 0));
  };
  const Image3d<bool> truth = MaskOf(sx, sy, sz, [&](long x, long y, long z) {
    return dist(x, y, z) <= radius;
  });
  Image3d<float> img;
  img.MakeRoom(sx, sy, sz);
  // A sharp image first, 200 inside and 20 outside. The blur below turns the step into a ramp, so
  // the gradient is highest along the true outline, where the front has to slow down.
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, truth.GetVoxel(i) ? 200.0f : 20.0f);
  img.SetResolution(Resolution(1, 1, 1));
  Image3d<float> edges;
  // The edge image has to come out with the frame that SegRoutine demands, because the seed below
  // has the unframed size.
  GradientMagnitudeImage(Blur(img, 1.5), edges);
  // A seed of a third of the radius, for instance 4 for a disc of 12, lies well inside the object,
  // so the front has to grow out to the edge on its own.
  const Image3d<bool> seed = MaskOf(sx, sy, sz, [&](long x, long y, long z) {
    return dist(x, y, z) <= radius / 3;
  });
  auto r = Own(SegRoutine(edges, seed, nullptr, topology, 1, 1.0f, 1.0f, 1.0f, 1));
  r->Initialize();
  // Ten steps for each voxel, 16000 for a 40 by 40 image: an upper limit, so that a front which
  // keeps moving cannot hang the test.
  r->Iterate(10 * truth.GetImageSize());
  // The overlap score is 1 for identical masks and falls with voxels missing as well as with
  // voxels too many, so a leak lowers it just like a front that stopped early.
  return Dice(InsideMask(*r, truth.GetSize()), truth);
}

// Inputs of matching sizes for one builder call. The routines refer to these images, so the struct
// has to outlive them; the tests declare it first, and it is destroyed last.
struct FramedInputs {
  Image3d<float> image, field;
  Image3d<bool> init, domain;
  // Takes the unframed size. The image and the field get one more voxel on each side, along z just
  // for a volume: (8, 7, 1) becomes (10, 9, 1), while (8, 7, 5) becomes (10, 9, 7).
  FramedInputs(Vector3d<size_t> size) {
    const bool deep = size.z > 1;
    const Vector3d<size_t> framed = size + Vector3d<size_t>(2, 2, deep ? 2 : 0);
    image.MakeRoom(framed);
    field.MakeRoom(framed);
    init.MakeRoom(size);
    domain.MakeRoom(size);
  }
};

}  // namespace

// Runs through every combination of depth, domain and topology and compares the dynamic type of
// each part the edge builders put into the routine.
TEST(FlsEdgeBuilders, ClassesOfEveryCase) {
  for (int c = 0; c < 8; ++c) {
    // The three low bits of c are the three choices. For c = 5, binary 101, the case is a volume
    // without a domain whose topology is kept.
    const bool deep = c & 1, withDomain = c & 2, topology = c & 4;
    FramedInputs in(deep ? Vector3d<size_t>(8, 7, 5) : Vector3d<size_t>(8, 7, 1));
    const Image3d<bool>* domain = withDomain ? &in.domain : nullptr;
    // The order of insertion matters: the speed checks at the end address SegRoutine as 0,
    // VarSegRoutine as 1 and DefRoutine as 2.
    std::vector<std::unique_ptr<Routine<int>>> routines;
    routines.push_back(Own(SegRoutine(in.image, in.init, domain, topology, 1, 1, 1, 1, 1)));
    routines.push_back(
        Own(VarSegRoutine(in.image, in.init, domain, topology, 1, in.field, 1, 1, 2)));
    // DefRoutine has no topology argument and always yields a topology-preserving routine, so it
    // joins just the cases whose expected classes are those.
    if (topology) routines.push_back(Own(DefRoutine(in.image, in.init, domain, 1, 1, 1)));
    for (auto& owned : routines) {
      Routine<int>* r = owned.get();
      const bool tp = topology;
      EXPECT_EQ(typeid(*r), tp ? typeid(TP_NHA_Routine) : typeid(NHA_Routine)) << c;
      EXPECT_EQ(DynamicType(*Peek::Creator(r)),
                deep ? typeid(NHA_ResultCreator3D) : typeid(NHA_ResultCreator));
      EXPECT_EQ(DynamicType(*Peek::Curvature(r)),
                deep ? typeid(NHA_Curvature3D) : typeid(NHA_Curvature));
      // Ordered by the bits of c: depth changes fastest, then the domain, then topology. For c = 5
      // the entry is TP_NHA_Initializer3D. A new choice has to keep this order.
      const std::type_info* ini[8] = {
          &typeid(NHA_Initializer),        &typeid(NHA_Initializer3D),
          &typeid(NHA_DomainInitializer),  &typeid(NHA_DomainInitializer3D),
          &typeid(TP_NHA_Initializer),     &typeid(TP_NHA_Initializer3D),
          &typeid(TP_NHA_DomainInitializer), &typeid(TP_NHA_DomainInitializer3D)};
      EXPECT_EQ(DynamicType(*Peek::Initializer(r)), *ini[c]) << c;
      NHA_Neighbourhood& nb = *Peek::Neighbourhood(r);
      // The template argument is part of the type, so this check also catches a predicate of the
      // right kind with the wrong number.
      EXPECT_EQ(DynamicType(PeekNeighbourhood::Outside(nb)),
                tp ? typeid(NHA_PredicateGreater<0>) : typeid(NHA_PredicateEqual<1>));
      EXPECT_EQ(DynamicType(PeekNeighbourhood::Indices(nb)),
                deep ? typeid(NeighbourIndices3D_6) : typeid(NeighbourIndices2D_4));
      // Just the topology-preserving class has an inspector; for a plain routine the cast inside
      // PeekTP would throw.
      if (tp) {
        EXPECT_EQ(DynamicType(PeekTP::Inspector(r)),
                  deep ? typeid(NHA_SimplePointInspector3D) : typeid(NHA_SimplePointInspector));
      }
    }
    EXPECT_EQ(DynamicType(*Peek::Speed(routines[0].get())), typeid(GeodesicSpeedFunction));
    EXPECT_EQ(DynamicType(*Peek::Speed(routines[1].get())), typeid(GeodesicSpeedFunction));
    // The third routine exists only in these cases, so the index must not be used outside this
    // condition.
    if (topology) {
      EXPECT_EQ(DynamicType(*Peek::Speed(routines[2].get())), typeid(GeometricSpeedFunction));
    }
  }
}

// Besides each refusal by itself, some calls break two rules at once and so fix the order of the
// checks: image sizes first, then the inflation field, then the exponent.
TEST(FlsEdgeBuilders, RefusalsInOrder) {
  FramedInputs ok(Vector3d<size_t>(100, 80, 1));
  FramedInputs deep(Vector3d<size_t>(6, 6, 4));
  Image3d<bool> framedInit;
  // A mask as large as the framed image, where the builders want it two voxels smaller in x and y.
  framedInit.MakeRoom(102, 82, 1);
  Image3d<float> unframedField, narrow, twoSlices, threeSlices, noSlice;
  unframedField.MakeRoom(100, 80, 1);
  // Without the frame this leaves 3 - 2 = 1 voxel along x, which is too few to be accepted.
  narrow.MakeRoom(3, 82, 1);
  // Two slices leave none without the frame and three leave a single one. Both are refused, even
  // though the masks below are made to fit them, so the mask sizes cannot be the reason.
  twoSlices.MakeRoom(8, 8, 2);
  threeSlices.MakeRoom(8, 8, 3);
  noSlice.MakeRoom(8, 8, 0);
  Image3d<bool> flatOf8, oneOf8, emptyMask;
  flatOf8.MakeRoom(6, 6, 0);
  oneOf8.MakeRoom(6, 6, 1);
  const char* size = "Incompatible image size!";
  const char* field = "Incompatible size of the inflation force field!";
  const char* exponent = "Unsupported exponent of the edge-stopping function!";
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // Exponents 0 and 3 lie just outside the accepted 1 and 2. Where exponent 3 comes with a wrong
  // mask or field, the message of the size or field is expected, since that check runs earlier.
  const Case cases[] = {
      {[&] { SegRoutine(ok.image, framedInit, nullptr, false, 1, 1, 1, 1, 1); }, size},
      {[&] { SegRoutine(ok.image, ok.init, &framedInit, false, 1, 1, 1, 1, 1); }, size},
      {[&] { SegRoutine(ok.image, ok.init, nullptr, false, 1, 1, 1, 1, 0); }, exponent},
      {[&] { SegRoutine(ok.image, ok.init, nullptr, true, 1, 1, 1, 1, 3); }, exponent},
      {[&] { SegRoutine(ok.image, framedInit, nullptr, false, 1, 1, 1, 1, 3); }, size},
      {[&] { SegRoutine(narrow, emptyMask, nullptr, false, 1, 1, 1, 1, 1); }, size},
      {[&] { SegRoutine(twoSlices, flatOf8, nullptr, false, 1, 1, 1, 1, 1); }, size},
      {[&] { SegRoutine(threeSlices, oneOf8, nullptr, false, 1, 1, 1, 1, 1); }, size},
      {[&] { SegRoutine(noSlice, emptyMask, nullptr, false, 1, 1, 1, 1, 1); }, size},
      {[&] { VarSegRoutine(ok.image, ok.init, nullptr, false, 1, unframedField, 1, 1, 1); }, field},
      {[&] { VarSegRoutine(ok.image, framedInit, nullptr, false, 1, unframedField, 1, 1, 1); },
       size},
      {[&] { VarSegRoutine(ok.image, ok.init, nullptr, false, 1, unframedField, 1, 1, 3); }, field},
      {[&] { VarSegRoutine(ok.image, ok.init, nullptr, true, 1, ok.field, 1, 1, 3); }, exponent},
      {[&] { VarSegRoutine(deep.image, deep.init, nullptr, true, 1, ok.field, 1, 1, 1); }, field},
      {[&] { DefRoutine(ok.image, framedInit, nullptr, 1, 1, 1); }, size},
      {[&] { DefRoutine(ok.image, ok.init, &framedInit, 1, 1, 1); }, size},
      {[&] { DefRoutine(twoSlices, flatOf8, nullptr, 1, 1, 1); }, size},
      {[&] { DefRoutine(deep.image, ok.init, nullptr, 1, 1, 1); }, size},
  };
  for (const Case& c : cases) ORMO_EXPECT_THROW_MSG(c.call(), InternalException, c.message);
}

// Evaluates the speed at one voxel with all terms but one switched off, so each expected number
// follows from a single parameter.
TEST(FlsEdgeBuilders, SpeedTermsFromTheParameters) {
  FramedInputs in(Vector3d<size_t>(6, 5, 1));
  in.image.SetAllVoxels(1.0f);
  in.field.SetAllVoxels(3.0f);
  // The framed grid is 6 + 2 = 8 voxels wide, so the index stands for x = 2, y = 2. The image and
  // the field share this numbering.
  const size_t i = 2 + 8 * 2;  // an interior grid voxel, the grid still all 5
  auto s2 = Own(SegRoutine(in.image, in.init, nullptr, false, 1, 1, 0, 0, 2));
  // With an edge value of 1 and an inflation weight of 1 the speed is 1 / (1 + 1) squared, which
  // is 0.25.
  EXPECT_EQ(Peek::Speed(s2.get())->Evaluate(i), 0.25f);
  auto s1 = Own(SegRoutine(in.image, in.init, nullptr, false, 1, 1, 0, 0, 1));
  // The same with exponent 1: 1 / (1 + 1) = 0.5. The two results together show that the exponent
  // reaches the edge-stopping function.
  EXPECT_EQ(Peek::Speed(s1.get())->Evaluate(i), 0.5f);
  auto var = Own(VarSegRoutine(in.image, in.init, nullptr, false, 1, in.field, 0, 0, 1));
  // The field takes the place of the constant weight: 3 * 0.5 = 1.5.
  EXPECT_EQ(Peek::Speed(var.get())->Evaluate(i), 1.5f);
  // A negative value, changed after the other speeds have been evaluated. The edge-stopping
  // function is positive for the values used above, so -2 can only come out if DefRoutine uses the
  // image value itself.
  in.image.SetVoxel(i, -2.0f);
  auto def = Own(DefRoutine(in.image, in.init, nullptr, 1, 1, 0));
  EXPECT_EQ(Peek::Speed(def.get())->Evaluate(i), -2.0f);  // F = g
}

TEST(FlsEdgeBuilders, ZeroSpeedRemovesTheObject) {
  // VarSegRoutine with a zero field and no curvature or advection: speed 0 everywhere, so the
  // plain routine removes every front voxel and ends empty (0 is not a positive speed).
  FramedInputs in(Vector3d<size_t>(12, 10, 1));
  in.image.SetAllVoxels(0.0f);
  in.field.SetAllVoxels(0.0f);
  // A block of 6 by 5 = 30 voxels that does not touch the image border.
  in.init = MaskOf(12, 10, 1, [](long x, long y, long) { return x > 2 && x < 9 && y > 2 && y < 8; });
  // The same with SegRoutine: no inflation, no curvature and a flat edge image (A = 0).
  in.image.SetAllVoxels(2.0f);
  // The second routine keeps an advection weight of 3 on purpose: the edge image is flat, so its
  // gradient is 0 and the weight multiplies nothing.
  std::unique_ptr<Routine<int>> routines[] = {
      Own(VarSegRoutine(in.image, in.init, nullptr, false, 1, in.field, 0, 0, 1)),
      Own(SegRoutine(in.image, in.init, nullptr, false, 1, 0, 0, 3, 2))};
  for (auto& r : routines) {
    r->Initialize();
    r->Iterate(10000);
    // Far fewer than 10000 steps are needed. That nothing is left to do shows the routine ended by
    // itself and was not cut off by the step limit.
    EXPECT_FALSE(r->HasNext());
    EXPECT_EQ(CountTrue(InsideMask(*r, in.init.GetSize())), 0u);
  }
}

TEST(FlsEdgeBuilders, DefRoutineKeepsTheTopology) {
  // A speed factor positive everywhere: a ring grows but never closes its hole.
  FramedInputs in(Vector3d<size_t>(16, 16, 1));
  in.image.SetAllVoxels(1.0f);
  in.init = MaskOf(16, 16, 1, [](long x, long y, long) {
    // The larger of the two axis distances gives square rings around (8, 8). Distances 2 and 3
    // keep a 7 by 7 block without its inner 3 by 3, which is 49 - 9 = 40 voxels with a hole of 9.
    const long m = std::max(std::labs(x - 8), std::labs(y - 8));
    return m >= 2 && m <= 3;
  });
  auto r = Own(DefRoutine(in.image, in.init, nullptr, 1, 1, 0.2f));
  r->Initialize();
  r->Iterate(4000);
  EXPECT_TRUE(r->HasNext());  // refused voxels keep waiting
  const Image3d<bool> out = InsideMask(*r, in.init.GetSize());
  // The centre of the hole stays outside: filling the last voxel would change the topology, so
  // that step is refused.
  EXPECT_FALSE(out.GetVoxel(8, 8, 0));
  // Of the 256 voxels more than 200 must be taken, starting from 40. This rules out the trivial
  // way of keeping the hole, namely not growing at all.
  EXPECT_GT(CountTrue(out), 200u);
}

// The seed and the target are both a single piece without holes, so keeping the topology must not
// stand in the way, and the same score is asked of both kinds of routine.
TEST(FlsSegRoutine, SegmentsABlurredDiscAndBall) {
  EXPECT_GT(SegmentBlurredBlob(40, 40, 1, 12, false), 0.95);
  EXPECT_GT(SegmentBlurredBlob(40, 40, 1, 12, true), 0.95);
  EXPECT_GT(SegmentBlurredBlob(24, 24, 24, 8, false), 0.95);
  EXPECT_GT(SegmentBlurredBlob(24, 24, 24, 8.5, true), 0.95);
}

TEST(FlsEdgeBuilders, Link) {
  ormo_test::KeepAddresses(static_cast<SegBuilder>(&SegRoutine),
                           static_cast<VarSegBuilder>(&VarSegRoutine),
                           static_cast<DefBuilder>(&DefRoutine));
}

// ---- region builders ---------------------------------------------------------------------------

namespace {

// Reaches the parts of the global region routines, which the general Peek helper is not used for
// here.
struct PeekRegion : Glob_Reg_NHA_Routine {
  template <class R>
  static const NHA_Neighbourhood& Neighbourhood(Routine<int>* r) {
    // R names the class to cast to; it must have the member that the pointer refers to, or the
    // call does not compile.
    return *(dynamic_cast<R&>(*r).*(&PeekRegion::neighbourhood));
  }
  // Numbers the parts so that one function can return pointers of different types. The type is
  // lost on the way, so the caller must cast back to the pointer type the routine stores: 0
  // initializer, 1 curvature, 2 speed function. Any other number also gives the speed function.
  static const void* Parts(Routine<int>* r, int which) {
    auto& g = dynamic_cast<Glob_Reg_NHA_Routine&>(*r);
    switch (which) {
      case 0: return (g.*(&PeekRegion::initializer)).get();
      case 1: return (g.*(&PeekRegion::curvature)).get();
      default: return (g.*(&PeekRegion::speedFunction)).get();
    }
  }
};
// The local routines are a separate class with members of their own, hence a second struct with
// the same numbering of parts.
struct PeekLocal : Loc_Reg_NHA_Routine {
  static const void* Parts(Routine<int>* r, int which) {
    auto& g = dynamic_cast<Loc_Reg_NHA_Routine&>(*r);
    switch (which) {
      case 0: return (g.*(&PeekLocal::initializer)).get();
      case 1: return (g.*(&PeekLocal::curvature)).get();
      default: return (g.*(&PeekLocal::speedFunction)).get();
    }
  }
  static const NHA_Neighbourhood& Neighbourhood(Routine<int>* r) {
    return *(dynamic_cast<Loc_Reg_NHA_Routine&>(*r).*(&PeekLocal::neighbourhood));
  }
};

// The inspector needs the topology-preserving class. Grid and Manager cast to the common global
// class instead, so they serve plain global routines as well.
struct PeekTPGlob : TP_Glob_Reg_NHA_Routine {
  static const NHA_PointInspector& Inspector(Routine<int>* r) {
    return *(dynamic_cast<TP_Glob_Reg_NHA_Routine&>(*r).*(&PeekTPGlob::inspector));
  }
  static Glob_Reg_NHA_Base* Grid(Routine<int>* r) {
    return dynamic_cast<Glob_Reg_NHA_Routine&>(*r).*(&PeekTPGlob::base);
  }
  static const ObjectManager* Manager(Routine<int>* r) {
    return (dynamic_cast<Glob_Reg_NHA_Routine&>(*r).*(&PeekTPGlob::manager)).get();
  }
};

}  // namespace

// For each combination of depth, domain and topology both speed models are built, first with
// global regions and then, where topology is not kept, with local ones.
TEST(FlsRegionBuilders, ClassesOfEveryCase) {
  for (int c = 0; c < 8; ++c) {
    const bool deep = c & 1, withDomain = c & 2, topology = c & 4;
    // Adds the case number to every failure below, since the same assertions run for all eight
    // cases.
    SCOPED_TRACE(c);
    FramedInputs in(deep ? Vector3d<size_t>(6, 5, 4) : Vector3d<size_t>(6, 5, 1));
    const Image3d<bool>* domain = withDomain ? &in.domain : nullptr;
    for (bool rd : {false, true}) {
      auto r = Own(rd ? GlobRoussonDericheRoutine(in.image, in.init, domain, topology, 1, 1)
                      : GlobChanVeseRoutine(in.image, in.init, domain, topology, 1, 1, 1, 1));
      EXPECT_EQ(DynamicType(*r) == typeid(TP_Glob_Reg_NHA_Routine), topology);
      EXPECT_NE(dynamic_cast<Glob_Reg_NHA_Routine*>(r.get()), nullptr);
      auto* ini = static_cast<const NHA_Initializer*>(PeekRegion::Parts(r.get(), 0));
      // Kept as a reference because the local routine further down is expected to have the same
      // initializer class.
      const std::type_info& want =
          topology ? (withDomain ? (deep ? typeid(TP_Reg_NHA_DomainInitializer3D)
                                         : typeid(TP_Reg_NHA_DomainInitializer))
                                 : (deep ? typeid(TP_Reg_NHA_Initializer3D)
                                         : typeid(TP_Reg_NHA_Initializer)))
                   : (withDomain ? (deep ? typeid(Reg_NHA_DomainInitializer3D)
                                         : typeid(Reg_NHA_DomainInitializer))
                                 : (deep ? typeid(Reg_NHA_Initializer3D)
                                         : typeid(Reg_NHA_Initializer)));
      EXPECT_EQ(typeid(*ini), want);
      auto* curv = static_cast<const NHA_CurvatureBase*>(PeekRegion::Parts(r.get(), 1));
      EXPECT_EQ(typeid(*curv), deep ? typeid(NHA_CurvatureBase3D) : typeid(NHA_CurvatureBase));
      auto* speed = static_cast<const SpeedFunction*>(PeekRegion::Parts(r.get(), 2));
      EXPECT_EQ(typeid(*speed),
                rd ? typeid(RoussonDericheSpeedFunction) : typeid(ChanVeseSpeedFunction));
      NHA_Neighbourhood& nb =
          const_cast<NHA_Neighbourhood&>(PeekRegion::Neighbourhood<Glob_Reg_NHA_Routine>(r.get()));
      EXPECT_EQ(DynamicType(PeekNeighbourhood::Outside(nb)),
                topology ? typeid(NHA_PredicateGreater<0>) : typeid(NHA_PredicateEqual<1>));
      EXPECT_EQ(DynamicType(PeekNeighbourhood::Indices(nb)),
                deep ? typeid(NeighbourIndices3D_6) : typeid(NeighbourIndices2D_4));
      EXPECT_EQ(DynamicType(*Peek::Creator(r.get())),
                deep ? typeid(NHA_ResultCreator3D) : typeid(NHA_ResultCreator));
      if (topology) {
        const NHA_PointInspector& ins = PeekTPGlob::Inspector(r.get());
        EXPECT_EQ(typeid(ins),
                  deep ? typeid(NHA_SimplePointInspector3D) : typeid(NHA_SimplePointInspector));
      }
      // The local builders offer no topology argument, so there is nothing to compare in these
      // cases.
      if (topology) continue;
      auto l = Own(rd ? LocRoussonDericheRoutine(in.image, in.init, domain, 1, 1)
                      : LocChanVeseRoutine(in.image, in.init, domain, 1, 1, 1, 1));
      EXPECT_EQ(DynamicType(*l), typeid(Loc_Reg_NHA_Routine));
      auto* lini = static_cast<const NHA_Initializer*>(PeekLocal::Parts(l.get(), 0));
      EXPECT_EQ(typeid(*lini), want);
      auto* lcurv = static_cast<const NHA_CurvatureBase*>(PeekLocal::Parts(l.get(), 1));
      // Compared with the global routine instead of a fixed class: both families must choose
      // curvature and speed in the same way.
      EXPECT_EQ(typeid(*lcurv), typeid(*curv));
      auto* lspeed = static_cast<const SpeedFunction*>(PeekLocal::Parts(l.get(), 2));
      EXPECT_EQ(typeid(*lspeed), typeid(*speed));
      NHA_Neighbourhood& lnb = const_cast<NHA_Neighbourhood&>(PeekLocal::Neighbourhood(l.get()));
      EXPECT_EQ(DynamicType(PeekNeighbourhood::Outside(lnb)), typeid(NHA_PredicateEqual<1>));
    }
  }
}

TEST(FlsRegionBuilders, RefusesSizes) {
  struct Case {
    Vector3d<size_t> image, init, domain;
    bool ok;
  };
  // The accepted rows are the framed size less two per axis, z included for a volume. The next two
  // break the mask and the domain separately, and the last two match in size but leave one voxel
  // along x or a single slice.
  const Case cases[] = {
      {{102, 82, 1}, {100, 80, 1}, {100, 80, 1}, true},
      {{66, 66, 34}, {64, 64, 32}, {64, 64, 32}, true},
      {{102, 82, 1}, {102, 82, 1}, {100, 80, 1}, false},
      {{102, 82, 1}, {100, 80, 1}, {102, 82, 1}, false},
      {{3, 82, 1}, {1, 80, 1}, {1, 80, 1}, false},
      {{10, 10, 3}, {8, 8, 1}, {8, 8, 1}, false},
  };
  for (const Case& c : cases) {
    Image3d<float> image;
    Image3d<bool> init, domain;
    image.MakeRoom(c.image);
    init.MakeRoom(c.init);
    domain.MakeRoom(c.domain);
    // The lambdas refer to the images of this case and build nothing until called, so each
    // exception arises inside the assertion that expects it.
    const std::function<Routine<int>*()> builders[] = {
        [&] { return GlobChanVeseRoutine(image, init, &domain, false, 1, 1, 1, 1); },
        [&] { return LocChanVeseRoutine(image, init, &domain, 1, 1, 1, 1); },
        [&] { return GlobRoussonDericheRoutine(image, init, &domain, true, 1, 1); },
        [&] { return LocRoussonDericheRoutine(image, init, &domain, 1, 1); }};
    for (const auto& build : builders) {
      if (c.ok) {
        auto r = Own(build());
        EXPECT_EQ(Peek::Creator(r.get()) != nullptr, true);
      } else {
        ORMO_EXPECT_THROW_MSG(build(), InternalException, "Incompatible image size!");
      }
    }
  }
}

// Weights reach the speed: with both region weights 0 the Chan-Vese speed is the curvature term
// alone, with curvature weight 0 the region terms alone.
TEST(FlsRegionBuilders, SpeedFromTheWeights) {
  FramedInputs in(Vector3d<size_t>(6, 5, 1));
  // Intensities from 0 to 6/7 in a repeating pattern, so the two regions get different contents
  // and a constant image cannot hide a wrong term.
  for (size_t i = 0; i < in.image.GetImageSize(); ++i) in.image.SetVoxel(i, float(i % 7) / 7);
  // The mask is 6 voxels wide, so the remainder is the column: columns 0 to 2 of each row are
  // inside, 15 of the 30 voxels.
  for (size_t i = 0; i < in.init.GetImageSize(); ++i) in.init.SetVoxel(i, i % 6 < 3);
  auto curvatureOnly = Own(GlobChanVeseRoutine(in.image, in.init, nullptr, false, 1, 2, 0, 0));
  auto regionOnly = Own(GlobChanVeseRoutine(in.image, in.init, nullptr, false, 1, 0, 1.5f, 0.5f));
  curvatureOnly->Initialize();
  regionOnly->Initialize();
  const size_t v = 2 + 8 * 3;  // a front voxel
  auto speedOf = [](Routine<int>* r) {
    return static_cast<SpeedFunction*>(const_cast<void*>(PeekRegion::Parts(r, 2)));
  };
  Glob_Reg_NHA_Base* g = PeekTPGlob::Grid(curvatureOnly.get());
  // The speed reads the voxel count stored in the grid, so the curvature has to be computed for
  // this voxel before the speed is evaluated.
  static_cast<NHA_CurvatureBase*>(const_cast<void*>(PeekRegion::Parts(curvatureOnly.get(), 1)))
      ->Compute(v);
  // The curvature term is the inside share of the 9 window voxels less one half, times the weight.
  // A count of 6 gives 2 * (6/9 - 0.5), about 0.33, and a count below 4.5 gives a negative speed.
  EXPECT_FLOAT_EQ(speedOf(curvatureOnly.get())->Evaluate(v), 2 * (g->counters[v] / 9.0f - 0.5f));
  const ObjectManager& m = *PeekTPGlob::Manager(regionOnly.get());
  const float I = in.image.GetVoxel(v);
  // Distance to the mean of object 1 counts against the voxel and distance to that of object 0
  // counts for it. With an intensity of 0.5 and means of 0.6 and 0.2 the speed is -1.5 * 0.01 +
  // 0.5 * 0.09 = 0.03. Unequal weights would expose a swap of the two.
  EXPECT_FLOAT_EQ(speedOf(regionOnly.get())->Evaluate(v),
                  -1.5f * (I - m.objects.at(1).avg) * (I - m.objects.at(1).avg) +
                      0.5f * (I - m.objects.at(0).avg) * (I - m.objects.at(0).avg));
}

namespace {

struct PeekLabelled : Lab_Glob_Reg_NHA_Routine {
  // Numbered as in the region structs, with the object manager as 3 and the neighbourhood for
  // anything else. Here too the caller must cast back to the stored pointer type.
  static const void* Parts(Routine<int>* r, int which) {
    auto& g = dynamic_cast<Lab_Glob_Reg_NHA_Routine&>(*r);
    switch (which) {
      case 0: return (g.*(&PeekLabelled::initializer)).get();
      case 1: return (g.*(&PeekLabelled::curvature)).get();
      case 2: return (g.*(&PeekLabelled::speedFunction)).get();
      case 3: return (g.*(&PeekLabelled::manager)).get();
      default: return (g.*(&PeekLabelled::neighbourhood)).get();
    }
  }
};

}  // namespace

// Four cases of depth and domain, each with both speed models and both object managers. There is
// no topology choice among these builders.
TEST(FlsLabelledBuilders, ClassesOfEveryCase) {
  for (int c = 0; c < 4; ++c) {
    const bool deep = c & 1, withDomain = c & 2;
    SCOPED_TRACE(c);
    FramedInputs in(deep ? Vector3d<size_t>(6, 5, 4) : Vector3d<size_t>(6, 5, 1));
    Image3d<unsigned short> labels;
    labels.MakeRoom(in.init.GetSize());
    const Image3d<bool>* domain = withDomain ? &in.domain : nullptr;
    for (bool rd : {false, true}) {
      for (bool separate : {false, true}) {
        auto r = Own(rd ? LabGlobRoussonDericheRoutine(in.image, labels, domain, 1, 1, separate)
                        : LabGlobChanVeseRoutine(in.image, labels, domain, 1, 1, 1, 1, separate));
        EXPECT_EQ(DynamicType(*r), typeid(Lab_Glob_Reg_NHA_Routine));
        // The labelled routine stores its initializer under a base class of its own, so the cast
        // names that one and not NHA_Initializer.
        auto* ini = static_cast<const Lab_Reg_NHA_Initializer*>(PeekLabelled::Parts(r.get(), 0));
        EXPECT_EQ(typeid(*ini),
                  withDomain ? (deep ? typeid(Lab_Reg_NHA_DomainInitializer3D)
                                     : typeid(Lab_Reg_NHA_DomainInitializer))
                             : (deep ? typeid(Lab_Reg_NHA_Initializer3D)
                                     : typeid(Lab_Reg_NHA_Initializer)));
        auto* curv = static_cast<const Lab_NHA_Curvature*>(PeekLabelled::Parts(r.get(), 1));
        EXPECT_EQ(typeid(*curv), deep ? typeid(Lab_NHA_Curvature3D) : typeid(Lab_NHA_Curvature));
        auto* speed = static_cast<const SpeedFunction*>(PeekLabelled::Parts(r.get(), 2));
        EXPECT_EQ(typeid(*speed),
                  rd ? typeid(RoussonDericheSpeedFunction) : typeid(ChanVeseSpeedFunction));
        auto* manager = static_cast<const ObjectManager*>(PeekLabelled::Parts(r.get(), 3));
        // The flag alone decides the manager: the same class is expected whatever the speed model,
        // the depth and the domain.
        EXPECT_EQ(typeid(*manager), separate ? typeid(LabObjectManager) : typeid(ObjectManager));
        auto* nb = const_cast<NHA_Neighbourhood*>(
            static_cast<const NHA_Neighbourhood*>(PeekLabelled::Parts(r.get(), 4)));
        // One neighbourhood class serves both flat images and volumes; the difference lies in its
        // index set, checked below.
        EXPECT_EQ(typeid(*nb), typeid(Lab_NHA_Neighbourhood));
        EXPECT_EQ(DynamicType(PeekNeighbourhood::Outside(*nb)), typeid(NHA_PredicateEqual<1>));
        EXPECT_EQ(DynamicType(PeekNeighbourhood::Indices(*nb)),
                  deep ? typeid(NeighbourIndices3D_6) : typeid(NeighbourIndices2D_4));
        EXPECT_EQ(DynamicType(*Peek::Creator(r.get())),
                  deep ? typeid(Lab_NHA_ResultCreator3D) : typeid(Lab_NHA_ResultCreator));
      }
    }
  }
}

TEST(FlsLabelledBuilders, RefusesSizes) {
  struct Case {
    Vector3d<size_t> image, labels, domain;
    bool ok;
  };
  // The third row is the smallest accepted volume, with two voxels per axis once the frame is
  // taken off. The refused rows come to one voxel along an axis or to no slice at all, apart from
  // two with a mismatched label image or domain.
  const Case cases[] = {
      {{102, 82, 1}, {100, 80, 1}, {100, 80, 1}, true},
      {{66, 66, 34}, {64, 64, 32}, {64, 64, 32}, true},
      {{4, 4, 4}, {2, 2, 2}, {2, 2, 2}, true},
      {{102, 82, 1}, {102, 82, 1}, {100, 80, 1}, false},
      {{102, 82, 1}, {100, 80, 1}, {102, 82, 1}, false},
      {{3, 82, 1}, {1, 80, 1}, {1, 80, 1}, false},   // one voxel along x
      {{10, 3, 1}, {8, 1, 1}, {8, 1, 1}, false},     // one voxel along y
      {{10, 10, 3}, {8, 8, 1}, {8, 8, 1}, false},    // one framed slice
      {{10, 10, 2}, {8, 8, 0}, {8, 8, 0}, false},
  };
  for (const Case& c : cases) {
    Image3d<float> image;
    Image3d<unsigned short> labels;
    Image3d<bool> domain;
    image.MakeRoom(c.image);
    labels.MakeRoom(c.labels);
    domain.MakeRoom(c.domain);
    const std::function<Routine<int>*()> builders[] = {
        [&] { return LabGlobChanVeseRoutine(image, labels, &domain, 1, 1, 1, 1, true); },
        [&] { return LabGlobRoussonDericheRoutine(image, labels, &domain, 1, 1, false); }};
    for (const auto& build : builders) {
      if (c.ok) {
        auto r = Own(build());
        // Accepted sizes are also started, so a size that passes the check but breaks the
        // initialisation would show here.
        r->Initialize();
      } else {
        ORMO_EXPECT_THROW_MSG(build(), InternalException, "Incompatible image size!");
      }
    }
  }
}

// One NaN intensity, wherever it lies, would make every mean NaN: the global routines then
// passed for converged and the local ones emptied the object.
TEST(FlsRegionBuilders, RefuseAnImageHoldingNaN) {
  // These are framed sizes, unlike in the tests above: the masks and labels below get (10, 8, 1)
  // and (6, 6, 6).
  for (const Vector3d<size_t> size : {Vector3d<size_t>(12, 10, 1), Vector3d<size_t>(8, 8, 8)}) {
    const bool deep = size.z > 1;
    const Vector3d<size_t> inner = size - Vector3d<size_t>(2, 2, deep ? 2 : 0);
    Image3d<bool> init;
    init.MakeRoom(inner);
    // One start voxel in the middle, so an object exists once the image is accepted. For the flat
    // case the z index is 0 / 2 = 0.
    init.SetVoxel(inner.x / 2, inner.y / 2, inner.z / 2, true);
    Image3d<unsigned short> labels;
    labels.MakeRoom(inner);
    labels.SetVoxel(inner.x / 2, inner.y / 2, inner.z / 2, 1);
    // The first and last voxels lie in the frame, so the whole image must be searched and not just
    // the part under the mask. The middle index is x = 3, y = 1 of the first slice, for instance
    // 12 + 3 = 15 in the flat image.
    for (const size_t at : {size_t(0), size_t(size.x + 3), size.x * size.y * size.z - 1}) {
      Image3d<float> image;
      image.MakeRoom(size);
      image.SetAllVoxels(1.0f);
      image.SetVoxel(at, std::nanf(""));
      // Every region and labelled builder is covered, since each of them has to make the check
      // itself or share it.
      const std::function<Routine<int>*()> builders[] = {
          [&] { return GlobChanVeseRoutine(image, init, nullptr, false, 1, 1, 1, 1); },
          [&] { return GlobChanVeseRoutine(image, init, nullptr, true, 1, 1, 1, 1); },
          [&] { return LocChanVeseRoutine(image, init, nullptr, 1, 1, 1, 1); },
          [&] { return GlobRoussonDericheRoutine(image, init, nullptr, false, 1, 1); },
          [&] { return LocRoussonDericheRoutine(image, init, nullptr, 1, 1); },
          [&] { return LabGlobChanVeseRoutine(image, labels, nullptr, 1, 1, 1, 1, true); },
          [&] { return LabGlobRoussonDericheRoutine(image, labels, nullptr, 1, 1, false); }};
      for (const auto& build : builders)
        ORMO_EXPECT_THROW_MSG(build(), InternalException, "The intensity image contains NaN!");
      // With the one voxel restored, the same builders must accept the same image, so the NaN
      // alone was the reason for the refusal. The lambdas hold a reference and see the change.
      image.SetVoxel(at, 1.0f);
      // The temporary owner lives until the end of the statement, so the routine is still there
      // during Initialize and is deleted right after it.
      for (const auto& build : builders) Own(build())->Initialize();
    }
  }
}

TEST(FlsRegionBuilders, Link) {
  // As in the other link tests, the casts select the overloads that can be called and leave out
  // the deleted ones, whose address cannot be taken.
  ormo_test::KeepAddresses(static_cast<LabCVBuilder>(&LabGlobChanVeseRoutine),
                           static_cast<LabRDBuilder>(&LabGlobRoussonDericheRoutine));
  ormo_test::KeepAddresses(static_cast<GlobCVBuilder>(&GlobChanVeseRoutine),
                           static_cast<LocCVBuilder>(&LocChanVeseRoutine),
                           static_cast<GlobRDBuilder>(&GlobRoussonDericheRoutine),
                           static_cast<LocRDBuilder>(&LocRoussonDericheRoutine));
}
