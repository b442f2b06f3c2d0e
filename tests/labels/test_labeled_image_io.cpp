// Labelled-image files: the .l3d descriptor beside the label image, written byte for byte and
// read back with every field checked, including randomly damaged descriptors.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "geometry/projection.h"
#include "label_test_util.h"
#include "labels/labeled_image.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::QuietCerr;
using ormo_test::ReadBytes;
using ormo_test::TempDir;
using ormo_test::WriteBytes;

namespace {

using Box = VOI<T_pair<size_t, size_t>>;
using Vs = Vector3d<size_t>;
using Labels8 = LabeledImage3d<unsigned char, unsigned char>;
using Labels16 = LabeledImage3d<unsigned short, bool>;

// 20 x 20 x 1 with the two components of the descriptor example.
Labels8 Cells() {
  Labels8 li;
  li.MakeRoom(20, 20, 1);
  li.Clear();
  for (size_t y = 7; y < 9; ++y)
    for (size_t x = 4; x < 7; ++x) li.SetVoxel(x, y, 0, 1);
  li.SetVoxel(6, 8, 0, 0);
  for (size_t y = 0; y < 3; ++y)
    for (size_t x = 0; x < 2; ++x) li.SetVoxel(x, y, 0, 2);
  li.components[1] =
      ComponentInfo<unsigned char, unsigned char>(Box(4, 7, 0, 3, 2, 1), 5, 255, false);
  li.components[2] =
      ComponentInfo<unsigned char, unsigned char>(Box(0, 0, 0, 2, 3, 1), 6, 255, true);
  li.max_label = 2;
  return li;
}

const char kCellsL3d[] =
    "image=cells.tif\n"
    "displacement=(0,0,0)\n"
    "components=2\n"
    "max_label=2\n"
    "1 [(4,7,0);(3,2,1)] 5 0 255\n"
    "2 [(0,0,0);(2,3,1)] 6 1 255\n";

template <class L, class V>
void SaveQuietly(const LabeledImage3d<L, V>& li, const std::string& name,
                 FileFormat format = IMG_TIFF) {
  QuietCerr quiet;
  li.SaveImage(name.c_str(), format);
}

template <class L, class V>
void ReadQuietly(LabeledImage3d<L, V>& li, const std::string& name,
                 const VOI<T_pair<int, size_t>>* voi = nullptr) {
  QuietCerr quiet;
  li.ReadImage(name.c_str(), voi);
}

// ---- writing -----------------------------------------------------------------------------------

TEST(LabeledImageFiles, WriterMatchesTheExampleByteForByte) {
  for (const char* given : {"cells.l3d", "cells.tif", "cells"}) {
    TempDir dir;
    SaveQuietly(Cells(), dir.File(given));
    EXPECT_EQ(ormo_test::FilesIn(dir.path()), (std::vector<std::string>{"cells.l3d", "cells.tif"}));
    EXPECT_EQ(ReadBytes(dir.File("cells.l3d")), kCellsL3d) << given;
  }
}

TEST(LabeledImageFiles, WriterFormsOfOtherPairs) {
  TempDir dir;
  Labels16 li;
  li.MakeRoom(3, 1, 1);
  li.Clear();
  li.max_label = 40000;
  li.SetDisplacement(Vector3d<int>(-3, 0, 12));
  SaveQuietly(li, dir.File("empty"));
  EXPECT_EQ(ReadBytes(dir.File("empty.l3d")),
            "image=empty.tif\ndisplacement=(-3,0,12)\ncomponents=0\nmax_label=40000\n");
  li.components[39999] = ComponentInfo<unsigned short, bool>(Box(1, 0, 0, 2, 1, 1), 2, true, true);
  SaveQuietly(li, dir.File("one"));
  EXPECT_EQ(ReadBytes(dir.File("one.l3d")),
            "image=one.tif\ndisplacement=(-3,0,12)\ncomponents=1\nmax_label=40000\n"
            "39999 [(1,0,0);(2,1,1)] 2 1 1\n");
}

// The label image is always compressed: as Image3d::SaveImage writes it with compression, in
// either format.
TEST(LabeledImageFiles, LabelImageIsAlwaysCompressed) {
  const Labels8 cells = Cells();
  const Image3d<unsigned char>& image = cells;
  for (FileFormat format : {IMG_TIFF, IMG_ORMO}) {
    SCOPED_TRACE(format);
    TempDir dir, lzw, plain;
    const std::string ext = "." + FileFormatToExtension(format);
    SaveQuietly(cells, dir.File("cells"), format);
    {
      QuietCerr quiet;
      image.SaveImage(lzw.File("cells" + ext).c_str(), format, true);
      image.SaveImage(plain.File("cells" + ext).c_str(), format, false);
    }
    std::vector<std::string> files = ormo_test::FilesIn(lzw.path());
    files.push_back("cells.l3d");
    std::sort(files.begin(), files.end());
    ASSERT_EQ(ormo_test::FilesIn(dir.path()), files);
    for (const std::string& f : ormo_test::FilesIn(lzw.path())) {
      SCOPED_TRACE(f);
      EXPECT_TRUE(ReadBytes(dir.File(f)) == ReadBytes(lzw.File(f)));
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".tif") == 0) {
        EXPECT_LT(ReadBytes(dir.File(f)).size(), ReadBytes(plain.File(f)).size());
      }
    }
  }
}

TEST(LabeledImageFiles, WriterRefusals) {
  TempDir dir;
  ORMO_EXPECT_THROW_MSG(SaveQuietly(Cells(), dir.File("cells"), IMG_JPEG), IOException,
                        "LabeledImage3d::SaveImage: Label images cannot be saved as JPEG.");
  // The name's extension never stands in for the format.
  for (const char* name : {"cells", "cells.tif"})
    ORMO_EXPECT_THROW_MSG(SaveQuietly(Cells(), dir.File(name), IMG_NO_FORMAT), IOException,
                          "ORMO::ImageWriter: unknown image file format.");
  // int labels, and size_t labels (the pipeline's), have no file type in either format.
  LabeledImage3d<int, bool> wide;
  wide.MakeRoom(2, 2, 1);
  LabeledImage3d<size_t, bool> pipeline;
  pipeline.MakeRoom(2, 2, 1);
  for (FileFormat format : {IMG_TIFF, IMG_ORMO}) {
    SCOPED_TRACE(format);
    ORMO_EXPECT_THROW_MSG(SaveQuietly(wide, dir.File("wide"), format), IOException,
                          "Image3d::ConsistentVoxelType: unknown voxel type.");
    ORMO_EXPECT_THROW_MSG(SaveQuietly(pipeline, dir.File("pipeline"), format), IOException,
                          "Image3d::ConsistentVoxelType: unknown voxel type.");
  }
  EXPECT_EQ(ormo_test::FilesIn(dir.path()), std::vector<std::string>{});
  // A descriptor whose writes fail (the full device takes nothing).
  if (std::filesystem::exists("/dev/full")) {
    TempDir full;
    std::filesystem::create_symlink("/dev/full", full.File("cells.l3d"));
    ORMO_EXPECT_THROW_MSG(SaveQuietly(Cells(), full.File("cells")), IOException,
                          "LabeledImage3d::SaveImage: Saving component info failed");
  }
  std::filesystem::create_directory(dir.File("cells.l3d"));
  ORMO_EXPECT_THROW_MSG(SaveQuietly(Cells(), dir.File("cells")), IOException,
                        "LabeledImage3d::SaveImage: Unable to create .l3d output file.");
}

// ---- reading -----------------------------------------------------------------------------------

// A directory holding cells.tif (the example's label image) and a descriptor of the given text.
struct Pair {
  TempDir dir;
  explicit Pair(const std::string& l3d = kCellsL3d, const std::string& name = "cells.l3d") {
    SaveQuietly(Cells(), dir.File("cells"));
    WriteBytes(dir.File(name), l3d);
  }
  std::string File(const std::string& name = "cells.l3d") const { return dir.File(name); }
};

TEST(LabeledImageFiles, RoundTripThroughTiff) {
  Pair pair;
  Labels8 back;
  back.SetDescription({{"mine", "kept"}});
  ReadQuietly(back, pair.File());
  ormo_test::ExpectSameLabels(back, Cells());
  EXPECT_EQ(back.GetDescription().count("mine"), 1u);

  // 16-bit labels, a displacement, a resolution and offset; an empty box is dropped.
  TempDir dir;
  Labels16 li;
  li.MakeRoom(7, 5, 3);
  for (size_t i = 0; i < li.GetImageSize(); ++i)
    li.SetVoxel(i, static_cast<unsigned short>(i * 601));
  li.SetResolution(Resolution(2, 4, 0.5f));
  li.SetOffset(Vector3d<float>(1.5f, 2, 3));
  li.SetDisplacement(Vector3d<int>(5, -6, 7));
  li.components[601] = ComponentInfo<unsigned short, bool>(Box(1, 0, 0, 1, 1, 1), 1, true, false);
  li.components[65000] =
      ComponentInfo<unsigned short, bool>(Box(0, 0, 2, 7, 5, 1), 35, false, true);
  li.components[7] = ComponentInfo<unsigned short, bool>(Box(3, 3, 1, 0, 2, 1), 0, true, false);
  li.max_label = 65000;
  SaveQuietly(li, dir.File("vol.tif"));
  Labels16 read;
  ReadQuietly(read, dir.File("vol"));
  li.components.erase(7);
  ormo_test::ExpectSameLabels(read, li);
}

TEST(LabeledImageFiles, DescriptorNamesAndLineEnds) {
  // Another extension names the descriptor itself; CR LF line ends read like LF.
  std::string crlf;
  for (const char c : std::string(kCellsL3d)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::string& text : {crlf, std::string(kCellsL3d)}) {
    Pair pair(text, "cells.txt");
    Labels8 li;
    ReadQuietly(li, pair.File("cells.txt"));
    ormo_test::ExpectSameLabels(li, Cells());
  }
  // Header lines in any order, records across line breaks, text after the last record.
  Pair shuffled(
      "max_label=2\ncomponents=2\n image = cells.tif \ndisplacement=  (0,0,0)\n"
      "1\n[ (4,7,0)\t; (3,2,1) ]\n5 0 255 2 [(0,0,0);(2,3,1)] 6 1 255\nnot read\n");
  Labels8 li;
  ReadQuietly(li, shuffled.File());
  ormo_test::ExpectSameLabels(li, Cells());
}

TEST(LabeledImageFiles, RecordsDroppedReplacedOrLeftUnread) {
  Pair pair(
      "image=cells.tif\ndisplacement=(1,2,3)\ncomponents=3\nmax_label=9\n"
      "4 [(1,1,0);(0,2,1)] 0 0 1\n"  // an empty box: dropped
      "5 [(1,1,0);(1,1,1)] 1 0 1\n"
      "5 [(2,2,0);(1,1,1)] 1 1 7\n"    // the same label: the later one stays
      "6 [(3,3,0);(1,1,1)] 1 0 1\n");  // beyond the count
  Labels8 li;
  ReadQuietly(li, pair.File());
  ASSERT_EQ(li.components.size(), 1u);
  EXPECT_TRUE(li.components.at(5).voi == Box(2, 2, 0, 1, 1, 1));
  EXPECT_EQ(li.components.at(5).value, 7);
  EXPECT_EQ(li.max_label, 9);
  EXPECT_EQ(li.GetDisplacement(), Vector3d<int>(1, 2, 3));
}

TEST(LabeledImageFiles, SubVolumeCutsTheBoxes) {
  Pair pair(
      "image=cells.tif\ndisplacement=(0,0,0)\ncomponents=3\nmax_label=9\n"
      "1 [(4,7,0);(3,2,1)] 5 0 255\n"
      "9 [(0,0,0);(2,3,1)] 6 1 200\n"  // misses the sub-volume
      "3 [(5,8,0);(10,10,1)] 40 1 17\n");
  const VOI<T_pair<int, size_t>> voi(Vector3d<int>(5, 6, 0), Vs(10, 4, 1));
  Labels8 li;
  ReadQuietly(li, pair.File(), &voi);
  EXPECT_EQ(li.GetSize(), Vs(10, 4, 1));
  EXPECT_EQ(li.GetVoxel(0, 1, 0), 1);  // file voxel (5, 7)
  ASSERT_EQ(li.components.size(), 2u);
  EXPECT_TRUE(li.components.at(1).voi == Box(0, 1, 0, 2, 2, 1)) << li.components.at(1).voi;
  EXPECT_TRUE(li.components.at(3).voi == Box(0, 2, 0, 10, 2, 1)) << li.components.at(3).voi;
  EXPECT_EQ(li.components.at(3).volume, 40u);  // as the file says
  EXPECT_TRUE(li.components.at(3).border);
  EXPECT_EQ(li.components.at(3).value, 17);
  EXPECT_EQ(li.max_label, 9);

  Pair no_records("image=cells.tif\ndisplacement=(0,0,0)\ncomponents=0\nmax_label=77\n");
  ReadQuietly(li, no_records.File(), &voi);
  EXPECT_EQ(li.max_label, 77);
  EXPECT_TRUE(li.components.empty());
}

TEST(LabeledImageFiles, LabelImageTypes) {
  TempDir dir;
  const std::string l3d = "image=labels.tif\ndisplacement=(0,0,0)\ncomponents=0\nmax_label=";
  WriteBytes(dir.File("labels.l3d"), l3d + "255\n");
  // 16-bit labels into 8-bit ones: kept while they fit, refused when one does not.
  Image3d<unsigned short> sixteen = ormo_test::ImageOf<unsigned short>(3, 1, 1, {0, 255, 7});
  ormo_test::SaveQuietly(sixteen, dir.File("labels.tif"));
  Labels8 li;
  ReadQuietly(li, dir.File("labels"));
  EXPECT_EQ(ormo_test::VoxelsOf(li), (std::vector<unsigned char>{0, 255, 7}));
  sixteen.SetVoxel(2, 300);
  ormo_test::SaveQuietly(sixteen, dir.File("labels.tif"));
  ORMO_EXPECT_THROW_MSG(ReadQuietly(li, dir.File("labels")), IOException,
                        "LabeledImage3d::ReadImage: Label data conversion not possible.");
  EXPECT_EQ(ormo_test::VoxelsOf(li), (std::vector<unsigned char>{0, 255, 7}));
  LabeledImage3d<size_t, unsigned short> wide;
  WriteBytes(dir.File("labels.l3d"), l3d + "300\n");
  ReadQuietly(wide, dir.File("labels"));
  EXPECT_EQ(ormo_test::VoxelsOf(wide), (std::vector<size_t>{0, 255, 300}));
  WriteBytes(dir.File("labels.l3d"), l3d + "255\n");
  // 8-bit labels into any label type.
  ormo_test::SaveQuietly(ormo_test::ImageOf<unsigned char>(2, 1, 1, {9, 250}),
                         dir.File("labels.tif"));
  LabeledImage3d<int, bool> signed_labels;
  ReadQuietly(signed_labels, dir.File("labels"));
  EXPECT_EQ(ormo_test::VoxelsOf(signed_labels), (std::vector<int>{9, 250}));
  // Other voxel types are not label images.
  ormo_test::SaveQuietly(ormo_test::Pattern<RGB_generic<unsigned char>>(2, 2, 1),
                         dir.File("labels.tif"));
  ORMO_EXPECT_THROW_MSG(ReadQuietly(li, dir.File("labels")), IOException,
                        "LabeledImage3d::ReadImage: Unsupported image type.");
  ormo_test::SaveQuietly(ormo_test::Pattern<float>(2, 2, 1), dir.File("labels.tif"));
  ORMO_EXPECT_THROW_MSG(ReadQuietly(li, dir.File("labels")), IOException,
                        "LabeledImage3d::ReadImage: Unsupported image type.");
}

TEST(LabeledImageFiles, ImageNamedRelativeToTheDescriptorsFolder) {
  // The label image is the descriptor's folder followed by the image= value, whatever it holds.
  const std::string rest =
      "\ndisplacement=(0,0,0)\ncomponents=2\nmax_label=2\n"
      "1 [(4,7,0);(3,2,1)] 5 0 255\n2 [(0,0,0);(2,3,1)] 6 1 255\n";
  TempDir dir;
  std::filesystem::create_directories(dir.File("sub/deeper"));
  SaveQuietly(Cells(), dir.File("sub/cells"));
  struct Case {
    std::string descriptor, image;
  };
  const Case cases[] = {
      {"top.l3d", "sub/cells.tif"},
      {"top.l3d", " sub/cells.tif "},  // trimmed like every header value
      {"sub/deeper/down.l3d", "../cells.tif"},
      {"sub/deeper/down.l3d", "../../sub/./cells.tif"},
      {"top.l3d", "/sub/cells.tif"},  // the folder's own separator and then this one
  };
  for (const Case& c : cases) {
    WriteBytes(dir.File(c.descriptor), "image=" + c.image + rest);
    Labels8 li;
    ReadQuietly(li, dir.File(c.descriptor));
    ormo_test::ExpectSameLabels(li, Cells());
  }
  // Names that lead to no readable label image get the core reader's refusal, and nothing
  // changes.
  const struct {
    std::string image, message;
  } refused[] = {
      {"..", "ORMO::ImageReader: '" + dir.File("..") + "' is a directory."},
      {".", "ORMO::ImageReader: '" + dir.File(".") + "' is a directory."},
      {"sub", "ORMO::ImageReader: '" + dir.File("sub") + "' is a directory."},
      {"sub\\cells.tif",
       "ORMO::ImageReader: file '" + dir.File("sub\\cells.tif") + "' not found or cannot be read."},
      {"../cells.tif",
       "ORMO::ImageReader: file '" + dir.File("../cells.tif") + "' not found or cannot be read."},
  };
  for (const auto& r : refused) {
    WriteBytes(dir.File("top.l3d"), "image=" + r.image + rest);
    Labels8 li = Cells();
    ORMO_EXPECT_THROW_MSG(ReadQuietly(li, dir.File("top.l3d")), IOException, r.message);
    ormo_test::ExpectSameLabels(li, Cells());
  }
}

TEST(LabeledImageFiles, TextAfterTheDisplacementIsIgnored) {
  for (const char* value : {"(3,-4,5)xyz", "(3,-4,5) and more", "  (3,-4,5))"}) {
    Pair pair(std::string("image=cells.tif\ndisplacement=") + value +
              "\ncomponents=0\nmax_label=2\n");
    Labels8 li;
    ReadQuietly(li, pair.File());
    EXPECT_EQ(li.GetDisplacement(), Vector3d<int>(3, -4, 5)) << value;
  }
}

TEST(LabeledImageFiles, BoxesReachingPastTheLabelImageAreKeptAndCutWhereUsed) {
  // The label image is 20 x 20 x 1; record 1 reaches past it on every axis, record 3 lies
  // wholly beyond it.
  Pair pair(
      "image=cells.tif\ndisplacement=(0,0,0)\ncomponents=3\nmax_label=3\n"
      "1 [(4,7,0);(300,2,9)] 5 0 255\n"
      "2 [(0,0,0);(2,3,1)] 6 1 255\n"
      "3 [(25,0,4);(1,1,1)] 1 0 9\n");
  Labels8 li;
  ReadQuietly(li, pair.File());
  ASSERT_EQ(li.components.size(), 3u);
  EXPECT_TRUE(li.components.at(1).voi == Box(4, 7, 0, 300, 2, 9)) << li.components.at(1).voi;
  EXPECT_TRUE(li.components.at(3).voi == Box(25, 0, 4, 1, 1, 1)) << li.components.at(3).voi;

  Image3d<bool> mask;
  li.GetComponentMask(1, mask);
  EXPECT_EQ(mask.GetSize(), Vs(16, 2, 1));
  EXPECT_EQ(std::count(mask.begin(), mask.end(), true), 5);
  li.GetComponentMask(3, mask);
  EXPECT_EQ(mask.GetImageSize(), 0u);
  Labels8 merged = li;
  merged.MergeComponents(2, 1);
  EXPECT_EQ(std::count(merged.begin(), merged.end(), 2), 11);
  merged.RemoveComponent(2);
  merged.RemoveComponent(3);
  EXPECT_EQ(std::count(merged.begin(), merged.end(), 0), 400);
  EXPECT_TRUE(merged.components.empty());

  // Through a sub-volume the boxes are cut to it as ever.
  const VOI<T_pair<int, size_t>> voi(Vector3d<int>(5, 6, 0), Vs(10, 4, 1));
  ReadQuietly(li, pair.File(), &voi);
  ASSERT_EQ(li.components.size(), 1u);
  EXPECT_TRUE(li.components.at(1).voi == Box(0, 1, 0, 10, 2, 1)) << li.components.at(1).voi;
  EXPECT_EQ(li.max_label, 3);
}

TEST(LabeledImageFiles, EveryRefusalLeavesTheImageAsItWas) {
  const std::string head = "image=cells.tif\ndisplacement=(0,0,0)\ncomponents=1\nmax_label=2\n";
  const std::string bad_format = "LabeledImage3d::ReadImage: Bad format of l3d file";
  const std::string missing = "LabeledImage3d::ReadImage: Missing parameters.";
  const std::string bad_vector = "LabeledImage3d::ReadImage: Displacement vector has bad format.";
  const std::string bad_record = "LabeledImage3d::ReadImage: Bad component info format.";
  const std::string failed = "LabeledImage3d::ReadImage: Loading component info failed.";
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"", bad_format},
      {"image=cells.tif\n\ndisplacement=(0,0,0)\ncomponents=0\nmax_label=2\n", bad_format},
      {"image=cells.tif\ndisplacement=(0,0,0)\ncomponents\nmax_label=2\n", bad_format},
      {"image=cells.tif\n=(0,0,0)\ncomponents=0\nmax_label=2\n", bad_format},
      {"image=cells.tif\ndisplacement=\ncomponents=0\nmax_label=2\n", bad_format},
      {"image=cells.tif\nimage=cells.tif\ncomponents=0\nmax_label=2\n", bad_format},
      {"image=cells.tif\ndisplacement=(0,0,0)\ncomponents=0\n", bad_format},  // line break ends it
      {"image=cells.tif\ndisplacement=(0,0,0)\ncomponents=0", missing},
      {"image=cells.tif\ndisplacment=(0,0,0)\ncomponents=0\nmax_label=2\n", missing},
      {"image=cells.tif\nDisplacement=(0,0,0)\ncomponents=0\nmax_label=2\n", missing},
      {"image=cells.tif\ndisplacement=(0, 0,0)\ncomponents=0\nmax_label=2\n", bad_vector},
      {"image=cells.tif\ndisplacement=(0,0)\ncomponents=0\nmax_label=2\n", bad_vector},
      {"image=cells.tif\ndisplacement=(0,0,9999999999)\ncomponents=0\nmax_label=2\n", bad_vector},
      {"image=cells.tif\ndisplacement=(0,0,0)\ncomponents=-1\nmax_label=2\n", bad_format},
      {"image=cells.tif\ndisplacement=(0,0,0)\ncomponents=two\nmax_label=2\n", bad_format},
      {"image=cells.tif\ndisplacement=(0,0,0)\ncomponents=99999999999999999999\nmax_label=2\n",
       bad_format},
      {"image=cells.tif\ndisplacement=(0,0,0)\ncomponents=0\nmax_label=-2\n", bad_format},
      {"image=cells.tif\ndisplacement=(0,0,0)\ncomponents=0\nmax_label=300\n",
       "LabeledImage3d::ReadImage: Label data conversion not possible."},
      {head + "1 x(4,7,0);(3,2,1)] 5 0 255\n", bad_record},
      {head + "1x[(4,7,0);(3,2,1)] 5 0 255\n", bad_record},
      {head + "1;[(4,7,0);(3,2,1)] 5 0 255\n", bad_record},
      {head + "1 [(4,7,0),(3,2,1)] 5 0 255\n", bad_record},
      {head + "1 [(4,7,0);(3,2,1)) 5 0 255\n", bad_record},
      {head + "1 [(4,7,0);(3,2,1)]\n", failed},
      {head, failed},
      {"image=cells.tif\ndisplacement=(0,0,0)\ncomponents=2\nmax_label=2\n"
       "1 [(4,7,0);(3,2,1)] 5 0 255\n",
       failed},
      {head + "256 [(4,7,0);(3,2,1)] 5 0 255\n", failed},
      {head + "-1 [(4,7,0);(3,2,1)] 5 0 255\n", failed},
      {head + "1 [(4,7,0);(3,2,1)] -5 0 255\n", failed},
      {head + "1 [(4,7,0);(3,2,1)] 5 2 255\n", failed},
      {head + "1 [(4,7,0);(3,2,1)] 5 01 255\n", failed},
      {head + "1 [(4,7,0);(3,2,1)] 5 0 256\n", failed},
      {head + "1 [(4,7,0);(3,2,1)] 5 0 25x\n", failed},
      {head + "1 [(4,7,0);(3, 2,1)] 5 0 255\n", failed},
      {head + "1 [(4,-7,0);(3,2,1)] 5 0 255\n", failed},
      // A box whose end is no number.
      {head + "1 [(4,7,0);(18446744073709551615,2,1)] 5 0 255\n", failed},
      {head + "1 [(18446744073709551615,7,0);(2,2,1)] 5 0 255\n", failed},
  };
  for (const Case& c : cases) {
    Pair pair(c.text);
    Labels8 li = Cells();
    li.SetDisplacement(Vector3d<int>(4, 4, 4));
    ORMO_EXPECT_THROW_MSG(ReadQuietly(li, pair.File()), IOException, c.message);
    Labels8 want = Cells();
    want.SetDisplacement(Vector3d<int>(4, 4, 4));
    ormo_test::ExpectSameLabels(li, want);
  }
  TempDir dir;
  Labels8 li;
  ORMO_EXPECT_THROW_MSG(ReadQuietly(li, dir.File("none")), IOException,
                        "LabeledImage3d::ReadImage: Unable to open file " + dir.File("none.l3d"));
  // The label image itself missing, or a sub-volume beyond it: the core reader refuses.
  WriteBytes(dir.File("lost.l3d"),
             "image=lost.tif\ndisplacement=(0,0,0)\ncomponents=0\nmax_label=0\n");
  EXPECT_THROW(ReadQuietly(li, dir.File("lost")), IOException);
  Pair pair;
  const VOI<T_pair<int, size_t>> beyond(Vector3d<int>(15, 0, 0), Vs(10, 1, 1));
  EXPECT_THROW(ReadQuietly(li, pair.File(), &beyond), IOException);
  EXPECT_TRUE(li.components.empty());
}

// The header of a descriptor of cells.tif (labels 1 and 2), and that file's two records.
std::string CellsHead(int count, int max_label) {
  return "image=cells.tif\ndisplacement=(0,0,0)\ncomponents=" + std::to_string(count) +
         "\nmax_label=" + std::to_string(max_label) + "\n";
}
const std::string kRecord1 = "1 [(4,7,0);(3,2,1)] 5 0 255\n";
const std::string kRecord2 = "2 [(0,0,0);(2,3,1)] 6 1 255\n";
const std::string kRecordAboveMax =
    "LabeledImage3d::ReadImage: A record's label exceeds max_label.";
const std::string kVoxelAboveMax = "LabeledImage3d::ReadImage: A voxel's label exceeds max_label.";

TEST(LabeledImageFiles, LabelsAboveMaxLabelAreRefused) {
  // After a read every key and voxel indexes an array of max_label + 1 entries; the
  // projections, which index such a mask, must then run clean.
  const VOI<T_pair<int, size_t>> all(Vector3d<int>(0, 0, 0), Vs(20, 20, 1));
  struct Case {
    std::string text;
    const VOI<T_pair<int, size_t>>* voi;
    std::string message;  // empty: read
  };
  const Case cases[] = {
      {CellsHead(3, 2) + kRecord1 + kRecord2 + "4000 [(1,1,0);(1,1,1)] 1 0 255\n", nullptr,
       kRecordAboveMax},
      {CellsHead(3, 2) + kRecord1 + "3 [(1,1,0);(1,1,1)] 1 0 255\n" + kRecord2, nullptr,
       kRecordAboveMax},
      // An empty box is dropped, but its key is still checked.
      {CellsHead(2, 2) + kRecord1 + "4000 [(1,1,0);(0,1,1)] 0 0 255\n", nullptr, kRecordAboveMax},
      {CellsHead(1, 1) + kRecord1, nullptr, kVoxelAboveMax},
      {CellsHead(0, 1), nullptr, kVoxelAboveMax},
      {CellsHead(1, 1) + kRecord1, &all, kVoxelAboveMax},
      {CellsHead(2, 2) + kRecord1 + "4000 [(1,1,0);(1,1,1)] 1 0 255\n", &all, kRecordAboveMax},
      {CellsHead(2, 2) + kRecord1 + kRecord2, nullptr, ""},
      {CellsHead(0, 2), nullptr, ""},
  };
  for (const Case& c : cases) {
    Pair pair(c.text);
    LabeledImage3d<size_t, unsigned char> li;
    if (!c.message.empty()) {
      ORMO_EXPECT_THROW_MSG(ReadQuietly(li, pair.File(), c.voi), IOException, c.message);
      EXPECT_EQ(li.GetImageSize(), 0u);
      continue;
    }
    ReadQuietly(li, pair.File(), c.voi);
    std::vector<char> m(li.max_label + 1, 0);
    for (const auto& e : li.components) m[e.first] = 1;
    const bool* mask = reinterpret_cast<const bool*>(m.data());
    Image3d<size_t> out;
    for (bool outline : {false, true}) {
      EXPECT_NO_THROW(Get_Labeled_AF_XY(li, out, mask, outline)) << c.text;
      EXPECT_NO_THROW(Get_Labeled_AF_XZ(li, out, mask, outline)) << c.text;
      EXPECT_NO_THROW(Get_Labeled_AF_YZ(li, out, mask, outline)) << c.text;
    }
  }
  // Signed labels: a key below 0 would index before such an array, whole or through a volume.
  Pair pair(CellsHead(2, 2) + "1 [(4,7,0);(3,2,1)] 5 0 1\n-1 [(1,1,0);(1,1,1)] 1 0 1\n");
  LabeledImage3d<int, bool> li;
  for (const auto* voi : {static_cast<decltype(&all)>(nullptr), &all})
    ORMO_EXPECT_THROW_MSG(ReadQuietly(li, pair.File(), voi), IOException,
                          "LabeledImage3d::ReadImage: Loading component info failed.");
}

// Record keys are checked alike by the whole read and every sub-volume read, which refuse the
// same ones with the same message, and a sub-volume of the whole image accepts and refuses
// exactly what the whole read does. Voxels are checked only where read: a part that misses a
// voxel above max_label reads (the part here holds it). What is accepted has the file's
// max_label, and every key and voxel is at most that.
TEST(LabeledImageFiles, WholeAndSubVolumeReadsAcceptAndRefuseTheSameDescriptors) {
  struct Case {
    std::string text;
    std::string message;  // empty: read
    size_t max_label;
  };
  const Case cases[] = {
      // Voxel 2 above every key, within max_label.
      {CellsHead(1, 2) + kRecord1, "", 2},
      {CellsHead(0, 2), "", 2},
      {CellsHead(2, 2) + kRecord1 + kRecord2, "", 2},
      {CellsHead(2, 7) + kRecord1 + kRecord2, "", 7},
      {CellsHead(0, 1), kVoxelAboveMax, 0},
      {CellsHead(1, 1) + kRecord1, kVoxelAboveMax, 0},
      // A key above max_label, in a box without voxels, outside the part read.
      {CellsHead(2, 2) + kRecord1 + "9 [(15,15,0);(1,1,1)] 1 0 255\n", kRecordAboveMax, 0},
      // max_label below the largest key, which is also the largest voxel.
      {CellsHead(2, 1) + kRecord1 + kRecord2, kRecordAboveMax, 0},
      // A key above max_label in an empty box, which no read keeps.
      {CellsHead(2, 2) + kRecord1 + "9 [(1,1,0);(0,1,1)] 0 0 255\n", kRecordAboveMax, 0},
  };
  const VOI<T_pair<int, size_t>> all(Vector3d<int>(0, 0, 0), Vs(20, 20, 1));
  // Holds voxels of both labels.
  const VOI<T_pair<int, size_t>> part(Vector3d<int>(1, 1, 0), Vs(6, 8, 1));
  for (const Case& c : cases) {
    Pair pair(c.text);
    Labels8 whole;
    for (const auto* voi : {static_cast<decltype(&all)>(nullptr), &all, &part}) {
      Labels8 li;
      if (!c.message.empty()) {
        ORMO_EXPECT_THROW_MSG(ReadQuietly(li, pair.File(), voi), IOException, c.message);
        continue;
      }
      bool read = false;
      EXPECT_NO_THROW(ReadQuietly(li, pair.File(), voi); read = true) << c.text;
      if (!read) continue;
      EXPECT_EQ(static_cast<size_t>(li.max_label), c.max_label) << c.text;
      for (const auto& e : li.components) EXPECT_LE(e.first, li.max_label) << c.text;
      EXPECT_LE(*std::max_element(li.begin(), li.end()), li.max_label) << c.text;
      if (!voi) whole = li;
      if (voi == &all) ormo_test::ExpectSameLabels(li, whole);
    }
  }
}

// The library's own files read back although keys or voxels rose above max_label in memory:
// UpdateComponent keeps max_label, a record stays when its voxels are set back by hand, and a
// hand-set voxel needs no record.
TEST(LabeledImageFiles, SavedMaxLabelCoversTheKeysAndVoxels) {
  TempDir dir;
  Labels8 li = Cells();
  Image3d<bool> mask;
  mask.MakeRoom(li.GetSize());
  mask.SetResolution(li.GetResolution());
  mask.SetOffset(li.GetOffset());
  mask.SetVoxel(0, true);
  li.UpdateComponent(9, mask);
  ASSERT_LT(li.max_label, 9);
  SaveQuietly(li, dir.File("up.tif"));
  Labels8 back;
  ReadQuietly(back, dir.File("up"));
  EXPECT_EQ(back.max_label, 9);
  EXPECT_EQ(back.components.count(9), 1u);

  // Record 9 without voxels: only its key lifts the saved max_label.
  Labels8 bare = li;
  bare.SetVoxel(0, 0);
  ASSERT_LT(*std::max_element(bare.begin(), bare.end()), 9);
  SaveQuietly(bare, dir.File("bare.tif"));
  ASSERT_NO_THROW(ReadQuietly(back, dir.File("bare")));
  EXPECT_EQ(back.max_label, 9);
  EXPECT_EQ(back.components.count(9), 1u);

  li.SetVoxel(1, 12);
  SaveQuietly(li, dir.File("voxel.tif"));
  ReadQuietly(back, dir.File("voxel"));
  EXPECT_EQ(back.max_label, 12);
  EXPECT_EQ(back.GetVoxel(1), 12);
}

// Random byte changes of a valid descriptor: each is read correctly or refused with an
// IOException; nothing crashes or reads past the image (the sanitizer build watches that).
TEST(LabeledImageFiles, DamagedDescriptorsAreReadOrRefused) {
  Pair pair;
  const std::string good = kCellsL3d;
  std::mt19937 rng(2024);
  const std::string alphabet = "0123456789()[];,=- \n\rx";
  size_t read = 0, refused = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % text.size();
      // Mostly characters that keep the text plausible, sometimes any byte at all.
      const char c =
          rng() % 4 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, c);
      }
    }
    WriteBytes(pair.File(), text);
    // The whole image and a sub-volume (whose clipping moves the boxes); the records read must
    // then be safe to edit with.
    for (const bool part : {false, true}) {
      Labels8 li;
      const VOI<T_pair<int, size_t>> sub(Vector3d<int>(3, 5, 0), Vs(10, 12, 1));
      const Vs size = part ? sub.size : Vs(20, 20, 1);
      try {
        ReadQuietly(li, pair.File(), part ? &sub : nullptr);
      } catch (const IOException&) {
        ++refused;
        break;
      }
      ++read;
      EXPECT_EQ(li.GetSize(), size);
      // Boxes lie inside a sub-volume; in the whole image they may reach past it, but their
      // ends stay numbers.
      for (const auto& e : li.components) {
        const Box& b = e.second.voi;
        if (part) {
          EXPECT_TRUE(b.offset.x + b.size.x <= size.x && b.offset.y + b.size.y <= size.y &&
                      b.offset.z + b.size.z <= size.z)
              << text;
        }
        for (int a = 0; a < 3; ++a) EXPECT_GE(b.offset[a] + b.size[a], b.offset[a]) << text;
      }
      while (!li.components.empty()) {
        Image3d<bool> mask;
        const unsigned char label = li.components.begin()->first;
        li.GetComponentMask(label, mask);
        li.RemoveComponent(label);
      }
    }
  }
  EXPECT_GT(read, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
