// PDE dilation and erosion: the worked single-voxel values, constant images, the reflected frame,
// the buffer checks and their ten messages, and the ownership of the buffers.
#include <cmath>
#include <vector>

#include "morphology/pde_morphology.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::VoxelsOf;

namespace {

// Runs the explicit solver in place on small float images and checks the voxels it leaves behind.
// A solver holds a pointer to the caller's image; Execute copies that image into a larger framed
// buffer, steps there and writes back, so an image must be set first. In these tests PDE_Dilation
// lowers bright voxels and PDE_Erosion raises the voxels around them. A bright voxel at size / 2
// gives steps that can be worked out by hand.
Image3d<float> Spot(size_t x, size_t y, size_t z) {
  Image3d<float> img;
  img.MakeRoom(x, y, z);
  img.Clear();
  img.SetVoxel(x / 2, y / 2, z / 2, 1.0f);
  return img;
}

TEST(PDEMorphology, OneStepOnASingleBrightVoxel) {
  // One step lowers the spot by 0.1 times the gradient length. Both neighbours on an axis differ
  // from it by 1, so an axis longer than one voxel adds 2 under the root: 2, 4 and 6 for one, two
  // and three such axes. An axis of size 1 adds nothing, as its frame repeats the voxel.
  struct Case {
    Vector3d<size_t> size;
    float centre;
  } cases[] = {{{7, 1, 1}, 1.0f - 0.1f * std::sqrt(2.0f)},
               {{7, 5, 1}, 1.0f - 0.1f * std::sqrt(4.0f)},
               {{5, 5, 5}, 1.0f - 0.1f * std::sqrt(6.0f)}};
  for (const Case& c : cases) {
    Image3d<float> img = Spot(c.size.x, c.size.y, c.size.z);
    const size_t centre = img.GetIndex(c.size.x / 2, c.size.y / 2, c.size.z / 2);
    PDE_Dilation<float> dil(&img);
    dil.SetNumIters(1);
    dil.Execute();
    for (size_t i = 0; i < img.GetImageSize(); ++i)
      EXPECT_FLOAT_EQ(img.GetVoxel(i), i == centre ? c.centre : 0.0f) << c.size << i;

    Image3d<float> img2 = Spot(c.size.x, c.size.y, c.size.z);
    PDE_Erosion<float> ero(&img2);
    ero.SetNumIters(1);
    ero.Execute();
    for (size_t i = 0; i < img2.GetImageSize(); ++i) {
      const Vector3d<size_t> p = img2.GetPos(i), q = img2.GetPos(centre);
      // City-block distance to the spot, subtracting the smaller from the larger because size_t
      // would wrap below 0. A voxel at distance 1 sees one higher neighbour and gains 0.1 *
      // sqrt(1) = 0.1; farther ones see none yet.
      const size_t d = (p.x > q.x ? p.x - q.x : q.x - p.x) + (p.y > q.y ? p.y - q.y : q.y - p.y) +
                       (p.z > q.z ? p.z - q.z : q.z - p.z);
      EXPECT_FLOAT_EQ(img2.GetVoxel(i), d == 0 ? 1.0f : d == 1 ? 0.1f : 0.0f) << c.size << p;
    }
  }
  // Ties the expected formula to plain decimals, independently of the solver.
  EXPECT_NEAR(1.0f - 0.1f * std::sqrt(2.0f), 0.8586f, 1e-4f);
  EXPECT_NEAR(1.0f - 0.1f * std::sqrt(6.0f), 0.7551f, 1e-4f);
}

TEST(PDEMorphology, ConstantImageAndZeroStepsUnchanged) {
  Image3d<float> c;
  c.MakeRoom(6, 5, 4);
  c.SetAllVoxels(3.25f);
  PDE_Dilation<float> dil(&c);
  dil.SetNumIters(7);
  dil.SetTau(0.3f);
  // Exact equality is expected, as all differences are 0, even at the faces, where the frame
  // repeats the voxels. A frame of another value would create a slope there.
  dil.Execute();
  for (float v : c) EXPECT_EQ(v, 3.25f);
  PDE_Erosion<float> ero(&c);
  ero.SetNumIters(5);
  ero.Execute();
  for (float v : c) EXPECT_EQ(v, 3.25f);
  Image3d<float> r = ormo_test::RandomImage<float>(5, 4, 3, 7, -5, 5);
  const auto before = VoxelsOf(r);
  PDE_Erosion<float> none(&r);
  // SetNumIters is not called, so this runs the default of zero steps, and the trip through the
  // buffers must return the same values.
  none.Execute();
  EXPECT_EQ(VoxelsOf(r), before);
}

TEST(PDEMorphology, ManyStepsStayOrderedAndCopiesShareSettings) {
  // Dilation never raises and erosion never lowers a voxel.
  const Image3d<float> in = ormo_test::RandomImage<float>(9, 8, 3, 4, 0, 10);
  Image3d<float> a = in, b = in, c = in;
  PDE_Dilation<float> dil(&a);
  dil.SetNumIters(4);
  dil.Execute();
  PDE_Erosion<float> ero(&b);
  ero.SetNumIters(4);
  ero.Execute();
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    EXPECT_LE(a.GetVoxel(i), in.GetVoxel(i));
    EXPECT_GE(b.GetVoxel(i), in.GetVoxel(i));
  }
  PDE_Dilation<float> copy(dil);
  // Point the copy at c before running it, so that it works on a fresh input. It matches a only if
  // the four steps were copied too.
  copy.SetImage(&c);
  copy.Execute();
  EXPECT_EQ(VoxelsOf(c), VoxelsOf(a));
  PDE_Dilation<float> assigned;
  assigned = dil;
  Image3d<float> d = in;
  assigned.SetImage(&d);
  assigned.Execute();
  EXPECT_EQ(VoxelsOf(d), VoxelsOf(a));
}

// Exposes the protected buffer operations.
class Probe : public PDE_Dilation<float> {
 public:
  using PDE_Dilation<float>::PDE_Dilation;
  void ToBuffer(Image3d<float>* buf) { ImageToBuffer(buf); }
  void ToImage(const Image3d<float>* buf) { BufferToImage(buf); }
  void Reflect(Image3d<float>* buf) { ReflectBoundary(buf); }
  // True if either work buffer is still held, which shows whether Execute released them.
  bool HasBuffers() const { return _buf1 || _buf2; }
};

TEST(PDEMorphology, BufferChecksAndMessages) {
  Image3d<float> img = Spot(4, 3, 2);
  Image3d<float> good, bx, by, bz;
  // The image is 4x3x2 and a buffer needs one extra voxel on both sides of each axis, hence 6x5x4.
  // Each wrong buffer is off by one on a single axis, so only that axis can be named in the
  // message.
  good.MakeRoom(6, 5, 4);
  bx.MakeRoom(5, 5, 4);
  by.MakeRoom(6, 6, 4);
  bz.MakeRoom(6, 5, 3);
  Probe unset(nullptr), probe(&img);
  struct Case {
    Probe* p;
    Image3d<float>* buf;
    const char* what;
  } cases[] = {{&unset, &good, "_img not set"},
               {&probe, nullptr, "buf not set"},
               {&probe, &bx, "buffer x-size does not match"},
               {&probe, &by, "buffer y-size does not match"},
               {&probe, &bz, "buffer z-size does not match"}};
  for (const Case& c : cases) {
    ORMO_EXPECT_THROW_MSG(c.p->ToBuffer(c.buf), InternalException,
                          std::string(c.what) + " in PDE_ExplicitSolver::ImageToBuffer");
    ORMO_EXPECT_THROW_MSG(c.p->ToImage(c.buf), InternalException,
                          std::string(c.what) + " in PDE_ExplicitSolver::BufferToImage");
  }
  ORMO_EXPECT_THROW_MSG(unset.Execute(), InternalException,
                        "_img not set in PDE_ExplicitSolver::ImageToBuffer");
  // The exception must not leave buffers behind.
  EXPECT_FALSE(unset.HasBuffers());
  // The frame repeats the face voxels.
  probe.ToBuffer(&good);
  // Reflect after filling, since the frame is copied from the inner voxels. Image voxel (x, y, z)
  // sits at (x + 1, y + 1, z + 1), so the spot at (2, 1, 1) is at (3, 2, 2) and must reappear in
  // the z frame at (3, 2, 3).
  probe.Reflect(&good);
  EXPECT_EQ(good.GetVoxel(0, 2, 1), good.GetVoxel(1, 2, 1));
  EXPECT_EQ(good.GetVoxel(3, 2, 0), good.GetVoxel(3, 2, 1));
  EXPECT_EQ(good.GetVoxel(3, 2, 3), good.GetVoxel(3, 2, 2));
  EXPECT_EQ(good.GetVoxel(3, 4, 2), good.GetVoxel(3, 3, 2));
  probe.Execute();
  EXPECT_FALSE(probe.HasBuffers());
}

TEST(PDEMorphologyLink, EveryExportedInstance) {
  ormo_test::KeepAddresses(&PDE_ExplicitSolver<float>::Execute,
                           &PDE_ExplicitSolver<float>::SetImage,
                           &PDE_ExplicitSolver<float>::SetNumIters,
                           &PDE_ExplicitSolver<float>::SetTau,
                           static_cast<PDE_Dilation<float>& (PDE_Dilation<float>::*)(
                               const PDE_Dilation<float>&)>(&PDE_Dilation<float>::operator=),
                           static_cast<PDE_Erosion<float>& (PDE_Erosion<float>::*)(
                               const PDE_Erosion<float>&)>(&PDE_Erosion<float>::operator=));
  // Constructors have no address to take, so building and copying an object makes the linker
  // resolve them.
  PDE_Erosion<float> e;
  PDE_Erosion<float> f(e);
  (void)f;
}

}  // namespace
