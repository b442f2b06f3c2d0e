// TIFF files whose images take hundreds of MB: read alone, never beside other heavy tests.
#include <algorithm>
#include <cstdint>
#include <string>

#include "file_test_util.h"
#include "image3d.h"
#include "test_util.h"
#include "tiff_test_util.h"

using namespace ormo;

// A real blank bilevel page compresses to about a bit a row in Group 4 (a few KB for a page of
// 20000 x 20000, 400 MB as bool voxels), far beyond any ratio the memory bound allows a codec:
// it is decoded once before the image is sized and then reads. Written like a white page
// through tiffcp -c g4: min-is-white, one strip.
TEST(TiffLargeTest, BlankGroup4PageOf20000Squared) {
  ormo_test::TempDir dir;
  const std::string path = dir.File("blank.tif");
  const uint32_t side = 20000;
  ormo_test::WritePage(path,
                       {side, side, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, side, side},
                       ormo_test::BlankRow);
  ASSERT_LT(ormo_test::ReadBytes(path).size(), 16384u);

  const Image3d<bool> page = ormo_test::LoadQuietly<bool>(path);
  ASSERT_EQ(page.GetSize(), Vector3d<size_t>(side, side, 1));
  // Min-is-white: the blank page's zero bits read inverted.
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](bool v) { return v; }));
}
