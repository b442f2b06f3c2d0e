// Voxel windows: flags, clipped neighbourhoods, pointer windows and their run lengths.
#include <cmath>

#include "test_util.h"
#include "base/window.h"

using namespace ormo;

namespace {

// Voxel values equal their indices; the largest image built here has 60 voxels, so the cast to a
// byte loses nothing.
Image3d<unsigned char> Sized(size_t x, size_t y, size_t z) {
  Image3d<unsigned char> img;
  img.MakeRoom(x, y, z);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<unsigned char>(i));
  return img;
}

Neighbourhood One(int x, int y, int z) {
  Neighbourhood nb;
  nb.offset.push_back(Vector3d<int>(x, y, z));
  return nb;
}

}  // namespace

TEST(Window, SixNeighboursAtTheCorner) {
  const auto img = Sized(5, 4, 3);
  // The outputs start with a wrong size or stale content (ten flags, the offset (9, 9, 9), two
  // pointers), so the calls must replace them rather than extend them.
  std::vector<bool> flags(10, true);
  // The result counts the voxels from here on, in index order, that share one pattern of inside
  // and outside offsets. At the corner it is 1, because voxel 1 already has its -x neighbour
  // inside.
  EXPECT_EQ(GetNbh(img, 0, 0, 0, nb3D_6, flags), 1u);
  EXPECT_EQ(flags, (std::vector<bool>{true, true, true, false, false, false}));
  Neighbourhood clipped;
  clipped.offset.push_back(Vector3d<int>(9, 9, 9));
  EXPECT_EQ(GetNbh(img, 0, 0, 0, nb3D_6, clipped), 1u);
  ASSERT_EQ(clipped.size(), 3u);
  EXPECT_EQ(clipped.offset[0], Vector3d<int>(1, 0, 0));
  EXPECT_EQ(clipped.offset[1], Vector3d<int>(0, 1, 0));
  EXPECT_EQ(clipped.offset[2], Vector3d<int>(0, 0, 1));

  std::vector<const unsigned char*> full(2);
  // The full window keeps one entry per offset, null where the neighbour is outside, so positions
  // still match the neighbourhood. The steps 1, 5 and 20 are one voxel, one row and one slice of 5
  // * 4.
  EXPECT_EQ(GetFullWindow(img, 0, 0, 0, nb3D_6, full), 1u);
  ASSERT_EQ(full.size(), 6u);
  const unsigned char* base = img.GetFirstVoxelAddr();
  EXPECT_EQ(full[0], base + 1);
  EXPECT_EQ(full[1], base + 5);
  EXPECT_EQ(full[2], base + 20);
  EXPECT_EQ(full[3], nullptr);
  EXPECT_EQ(full[4], nullptr);
  EXPECT_EQ(full[5], nullptr);

  std::vector<const unsigned char*> win(9);
  EXPECT_EQ(GetWindow(img, 0, 0, 0, nb3D_6, win), 1u);
  EXPECT_EQ(win.size(), 3u);  // smaller than the neighbourhood: not every offset fits
}

TEST(Window, RunLengthsInsideAndAtTheRowEnd) {
  const auto img = Sized(5, 4, 3);
  std::vector<bool> flags;
  // The pattern holds for x = 1, 2 and 3; at x = 4 the +x neighbour is lost.
  EXPECT_EQ(GetNbh(img, 1, 1, 1, nb3D_6, flags), 3u);
  for (bool f : flags) EXPECT_TRUE(f);
  // The run stops after one voxel because the next index starts a new row, where +x is inside
  // again and -x is not.
  EXPECT_EQ(GetNbh(img, 4, 1, 1, nb3D_6, flags), 1u);
  EXPECT_FALSE(flags[0]);
}

TEST(Window, EightNeighboursSplitEveryRowIntoThreeRuns) {
  const auto img = Sized(10, 5, 1);
  std::vector<const unsigned char*> win;
  size_t windows = 0;
  std::vector<size_t> first_row;
  // The loop advances by the run length alone, so it ends only if each run is at least 1.
  for (size_t i = 0; i < img.GetImageSize();) {
    const size_t run = GetWindow(img, img.GetX(i), img.GetY(i), img.GetZ(i), nb2D_8, win);
    if (i < 10) first_row.push_back(run);
    i += run;
    ++windows;
  }
  // Each of the five rows splits into its first voxel, eight inner ones and its last, giving 5 * 3
  // windows.
  EXPECT_EQ(windows, 15u);
  EXPECT_EQ(first_row, (std::vector<size_t>{1, 8, 1}));
  std::vector<bool> flags;
  GetNbh(img, 0, 2, 0, nb2D_8, flags);
  EXPECT_EQ(flags, (std::vector<bool>{true, true, false, true, true, false, true, false}))
      << nb2D_8;
}

TEST(Window, RunsCrossRowAndSliceEnds) {
  struct Case {
    Vector3d<size_t> size, at;
    Neighbourhood nb;
    bool flag;
    size_t run;
  };
  // Runs follow the index, not the rows: a +z offset stays inside for all 4 * 3 voxels of slice 0,
  // then outside for the 12 of slice 1. With -10 in x, a row of 20 starts with ten outside voxels;
  // a row of 5 never gets inside, so the run covers all 10 voxels.
  const Case cases[] = {
      {{4, 3, 2}, {0, 0, 0}, One(0, 0, 1), true, 12},
      {{4, 3, 2}, {0, 0, 1}, One(0, 0, 1), false, 12},
      {{5, 4, 3}, {0, 0, 0}, One(0, 0, 0), true, 60},
      {{20, 2, 1}, {0, 0, 0}, One(-10, 0, 0), false, 10},
      {{5, 2, 1}, {0, 0, 0}, One(-10, 0, 0), false, 10},
  };
  for (const auto& c : cases) {
    const auto img = Sized(c.size.x, c.size.y, c.size.z);
    std::vector<bool> flags;
    EXPECT_EQ(GetNbh(img, c.at.x, c.at.y, c.at.z, c.nb, flags), c.run) << c.size << c.at;
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0], c.flag) << c.size << c.at;
  }
  const auto img = Sized(5, 4, 3);
  std::vector<bool> flags(3);
  std::vector<const unsigned char*> win(3);
  // Without offsets no pattern can change, so the run reaches the end of the image: (2, 1, 0) is
  // index 7, and 60 - 7 = 53.
  EXPECT_EQ(GetNbh(img, 2, 1, 0, Neighbourhood(), flags), 53u);
  EXPECT_TRUE(flags.empty());
  GetWindow(img, 2, 1, 0, Neighbourhood(), win);
  EXPECT_TRUE(win.empty());
}

TEST(Window, ThreeDimensionalNeighbourhoodOnOneSlice) {
  const auto img = Sized(5, 4, 1);
  Neighbourhood clipped;
  // Both z neighbours are outside at each voxel of a single slice, so they are dropped without
  // shortening the run over x = 1 to 3.
  EXPECT_EQ(GetNbh(img, 1, 1, 0, nb3D_6, clipped), 3u);
  ASSERT_EQ(clipped.size(), 4u);
  for (const auto& o : clipped.offset) EXPECT_EQ(o.z, 0);
}

TEST(Window, ScanningByRunsMatchesDirectAddressing) {
  // Advancing the window along each run must point where a freshly built window points.
  Image3d<unsigned short> img;
  img.MakeRoom(7, 5, 4);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<unsigned short>(i));
  for (const Neighbourhood* nb : {&nb3D_26, &nb2D_8, &nb3D_o6}) {
    std::vector<unsigned short*> win, fresh;
    size_t left = 0;
    for (size_t i = 0; i < img.GetImageSize(); ++i) {
      // Within a run the same neighbours stay inside, so moving the pointers is enough. Once left
      // is 0 that set may change, and the window has to be rebuilt.
      if (left == 0) left = GetWindow(img, img.GetX(i), img.GetY(i), img.GetZ(i), *nb, win);
      else AdvanceWindow(win);
      GetWindow(img, img.GetX(i), img.GetY(i), img.GetZ(i), *nb, fresh);
      ASSERT_EQ(win, fresh) << "voxel " << i;
      --left;
    }
  }
}

TEST(Window, MakeWindowAndMedian) {
  auto img = Sized(4, 1, 1);
  const unsigned char values[] = {4, 1, 3, 2};
  for (size_t i = 0; i < 4; ++i) img.SetVoxel(i, values[i]);
  Neighbourhood row;
  for (int x = 0; x < 4; ++x) row.offset.push_back(Vector3d<int>(x, 0, 0));
  std::vector<unsigned char*> w(10);
  MakeWindow(img, 0, 0, 0, row, w);
  ASSERT_EQ(w.size(), 4u);
  const std::vector<const unsigned char*> cw(w.begin(), w.end());
  // An even count takes the upper middle: 1, 2, 3, 4 gives 3, not 2 or 2.5.
  EXPECT_EQ(GetMedian(cw), 3);
  EXPECT_EQ(img.GetVoxel(0), 4);  // the image is only read
  const std::vector<const unsigned char*> odd(cw.begin(), cw.begin() + 3);
  EXPECT_EQ(GetMedian(odd), 3);
  const std::vector<const unsigned char*> one(cw.begin() + 1, cw.begin() + 2);
  EXPECT_EQ(GetMedian(one), 1);
  std::vector<const unsigned short*> none;
  AdvanceWindow(none);
  EXPECT_TRUE(none.empty());
}

TEST(Window, MedianOfFloatWindowsWithNaNSortsNaNLast) {
  Image3d<float> img;
  img.MakeRoom(5, 1, 1);
  const float nan = std::nanf("");
  // NaN compares false with every number, so a plain less-than gives no usable sort order; the
  // median depends on NaN being placed last.
  const float values[] = {nan, 3, nan, 1, 2};
  for (size_t i = 0; i < 5; ++i) img.SetVoxel(i, values[i]);
  std::vector<const float*> w;
  for (size_t i = 0; i < 5; ++i) w.push_back(img.GetVoxelAddr(i));
  EXPECT_EQ(GetMedian(w), 3.0f);  // 1, 2, 3, NaN, NaN
  // The two removals take out the values 2 and 3, leaving NaN, NaN, 1 in the window.
  w.pop_back();
  w.erase(w.begin() + 1);
  EXPECT_TRUE(std::isnan(GetMedian(w)));  // 1, NaN, NaN: the upper middle is NaN
}

TEST(WindowLink, EveryExportedInstance) {
  using U8 = unsigned char;
  using U16 = unsigned short;
// The cast to an exact pointer type picks one overload of GetNbh. The macro yields two list
// entries, the form that fills flags and the form that fills clipped offsets.
#define ORMO_NBH_(T)                                                                        \
  static_cast<size_t (*)(const Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,  \
                         std::vector<bool>&)>(&GetNbh<T>),                                 \
      static_cast<size_t (*)(const Image3d<T>&, size_t, size_t, size_t,                    \
                             const Neighbourhood&, Neighbourhood&)>(&GetNbh<T>)
#define ORMO_MAKE_(T)                                                                       \
  static_cast<void (*)(Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,          \
                       std::vector<T*>&)>(&MakeWindow<T>)
#define ORMO_GETW_(T)                                                                       \
  static_cast<size_t (*)(Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,        \
                         std::vector<T*>&)>(&GetWindow<T>),                                \
      static_cast<size_t (*)(const Image3d<T>&, size_t, size_t, size_t,                    \
                             const Neighbourhood&, std::vector<const T*>&)>(&GetWindow<T>)
#define ORMO_FULL_(T)                                                                       \
  static_cast<size_t (*)(const Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,  \
                         std::vector<const T*>&)>(&GetFullWindow<T>)
#define ORMO_FULLM_(T)                                                                      \
  static_cast<size_t (*)(Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,        \
                         std::vector<T*>&)>(&GetFullWindow<T>)
  ormo_test::KeepAddresses(
      ORMO_NBH_(U8), ORMO_NBH_(U16), ORMO_NBH_(size_t), ORMO_NBH_(bool), ORMO_MAKE_(U8),
      ORMO_MAKE_(U16), ORMO_MAKE_(int), ORMO_MAKE_(size_t), ORMO_MAKE_(bool), ORMO_GETW_(U8),
      ORMO_GETW_(U16), ORMO_GETW_(int), ORMO_GETW_(float), ORMO_GETW_(RGB_generic<U8>),
      ORMO_GETW_(RGB_generic<U16>), ORMO_GETW_(size_t), ORMO_GETW_(bool), ORMO_FULL_(U8),
      ORMO_FULLM_(U8), ORMO_FULL_(U16), ORMO_FULL_(size_t), ORMO_FULLM_(size_t), ORMO_FULL_(bool),
      ORMO_FULLM_(bool), &GetMedian<U8>, &GetMedian<U16>, &GetMedian<float>);
}
