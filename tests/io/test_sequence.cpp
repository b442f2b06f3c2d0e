// Slice sequences: naming and writing one file per slice, reading a list of files as a volume.
#include <complex>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "file_test_util.h"
#include "image3d.h"
#include "io/image_factory.h"
#include "io/sequence_io.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::FilesIn;
using ormo_test::LoadQuietly;
using ormo_test::NumberedNames;
using ormo_test::Pattern;
using ormo_test::QuietCerr;
using ormo_test::SaveQuietly;
using ormo_test::TempDir;
using ormo_test::VoxelsOf;

namespace {

using VoxelVOI = VOI<T_pair<int, size_t>>;
using RGB8 = RGB_generic<unsigned char>;
using RGB16 = RGB_generic<unsigned short>;

// Sequence classes with their slice readers and writers in view.
struct PeekReader : SequenceReader {
  using SequenceReader::SequenceReader;
  // Empty until LoadImageInfo has created the slice readers. The list belongs to the reader, so
  // the reference must not outlive it.
  const std::vector<ReaderHandle>& Slices() const { return readers_; }
};
struct PeekWriter : SequenceWriter {
  using SequenceWriter::SequenceWriter;
  // Filled by SaveImageInfo with one writer per slice, and valid as long as this object.
  const std::vector<WriterHandle>& Slices() const { return writers_; }
};

// Slice z of img as an image of its own.
template <class T>
Image3d<T> SliceOf(const Image3d<T>& img, size_t z) {
  Image3d<T> s;
  // Room is made for the size alone. The offset and resolution of img are not copied, so the slice
  // files written from this carry neither.
  s.MakeRoom(img.GetSizeX(), img.GetSizeY(), 1);
  // Slices follow one another in the linear index. In a 5 by 4 volume a slice has 20 voxels, so
  // slice 2 starts at voxel 40.
  for (size_t i = 0; i < img.GetSliceSize(); ++i)
    s.SetVoxel(i, img.GetVoxel(i + z * img.GetSliceSize()));
  return s;
}

// Writes every slice of img as its own TIFF file dir/<stem>_<z>.tif; returns the names.
template <class T>
std::vector<std::string> SliceFiles(const TempDir& dir, const Image3d<T>& img,
                                    const std::string& stem = "f") {
  // Full paths in slice order. The numbers are not padded, so with more than ten slices a sorted
  // directory listing would differ from this order; callers should pass on the list as returned.
  std::vector<std::string> names;
  for (size_t z = 0; z < img.GetSizeZ(); ++z) {
    names.push_back(dir.File(stem + "_" + std::to_string(z) + ".tif"));
    SaveQuietly(SliceOf(img, z), names.back());
  }
  return names;
}

}  // namespace

// ---- writing -----------------------------------------------------------------------------------

// A volume in a 2D-only format is one file per slice, numbered with as many digits as the
// slice count has; the slice format's extension replaces the name's.
TEST(SequenceWriter, SliceFilesAreNumberedByTheSliceCount) {
  // The slice count sets the number of digits, not the highest index: 9 slices give one digit, 10
  // give two although the last is number 9, and 100 give three.
  const struct {
    std::string name;
    // IMG_NO_FORMAT leaves the choice to the extension. The "s.dat" row needs an explicit code,
    // and its slices are then named .jpg.
    FileFormat format;
    size_t z;
    std::string subdir;
    std::vector<std::string> files;
  } cases[] = {
      {"stack.jpg", IMG_NO_FORMAT, 12, "", NumberedNames("stack", 12, 2, ".jpg")},
      {"stack.jpg", IMG_NO_FORMAT, 9, "", NumberedNames("stack", 9, 1, ".jpg")},
      {"stack.jpg", IMG_NO_FORMAT, 10, "", NumberedNames("stack", 10, 2, ".jpg")},
      {"stack.jpg", IMG_NO_FORMAT, 100, "", NumberedNames("stack", 100, 3, ".jpg")},
      {"s.dat", IMG_JPEG, 3, "", NumberedNames("s", 3, 1, ".jpg")},
      // The factory names the slice format, whose own extension the slices get.
      {"cells.v1.JPG", IMG_NO_FORMAT, 2, "", NumberedNames("cells.v1", 2, 1, ".jpg")},
      {"stack.jpg", IMG_NO_FORMAT, 2, "sub", NumberedNames("stack", 2, 1, ".jpg")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " z " + std::to_string(c.z));
    // The listing must match exactly, and several rows share the stem "stack", so each row gets
    // its own directory.
    TempDir dir;
    if (!c.subdir.empty()) std::filesystem::create_directory(dir.path() / c.subdir);
    const std::string name =
        c.subdir.empty() ? dir.File(c.name) : dir.File(c.subdir + "/" + c.name);
    SaveQuietly(Pattern<unsigned char>(4, 3, c.z), name, c.format);
    EXPECT_EQ(FilesIn(c.subdir.empty() ? dir.path() : dir.path() / c.subdir), c.files);
  }
}

TEST(SequenceWriter, OneSliceHasNoSuffix) {
  TempDir dir;
  const Image3d<unsigned char> img = Pattern<unsigned char>(4, 3, 1);
  // The writer is driven directly here. Size and voxel type are set first, then SaveImageInfo
  // creates the slice writer, and SaveImageData hands it the voxels.
  SequenceWriter w(dir.File("one.dat").c_str(), IMG_TIFF);
  w.SetDim(img.GetSize());
  w.SetVoxelType(IMG_GRAY8);
  w.SaveImageInfo();
  w.SaveImageData(img.GetFirstVoxelAddr());
  // The writer still exists at this point, so the file must have its final name as soon as
  // SaveImageData returns and not when the writer is destroyed.
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"one.tif"});
  EXPECT_EQ(VoxelsOf(LoadQuietly<unsigned char>(dir.File("one.tif"))), VoxelsOf(img));
}

// Slice writers get size, voxel type, compression and description, never offset or resolution;
// each receives its own slice.
TEST(SequenceWriter, SliceWritersAreSetUpFromTheHeaderAndGetTheirSlices) {
  TempDir dir;
  const Image3d<unsigned short> img = Pattern<unsigned short>(5, 4, 3);
  const std::map<std::string, std::string> description{{"Software", "ormolib"}, {"k", "v"}};
  PeekWriter w(dir.File("vol.tif").c_str(), IMG_TIFF);
  w.SetDim(img.GetSize());
  w.SetVoxelType(IMG_GRAY16);
  // Resolution and offset are set to values other than the defaults, so passing them on to the
  // slice writers would show in the checks below.
  w.SetResolution(Vector3d<float>(2, 2, 4));
  w.SetCompression(false);
  w.SetOffset(Vector3d<float>(1, 2, 3));
  w.SetDescription(description);
  w.SaveImageInfo();
  // Fatal, because the loop below would pass without checking anything if the list were empty.
  ASSERT_EQ(w.Slices().size(), 3u);
  for (const WriterHandle& s : w.Slices()) {
    EXPECT_EQ(s->header.size, Vector3d<size_t>(5, 4, 1));
    EXPECT_EQ(s->header.voxelType, IMG_GRAY16);
    EXPECT_FALSE(s->header.compression);
    EXPECT_EQ(s->header.description, description);
    // The header holds the resolution by pointer, and null means that none was set.
    EXPECT_EQ(s->header.resolution, nullptr);
    EXPECT_EQ(s->header.offset, Vector3d<float>(0, 0, 0));
  }
  // One call takes the whole volume from a single buffer. With 5 * 4 = 20 voxels per slice, the
  // writer for slice z gets those from 20 * z onwards.
  w.SaveImageData(img.GetFirstVoxelAddr());
  for (size_t z = 0; z < 3; ++z) {
    const std::string name = dir.File("vol_" + std::to_string(z) + ".tif");
    const Image3d<unsigned short> back = LoadQuietly<unsigned short>(name);
    EXPECT_EQ(VoxelsOf(back), VoxelsOf(SliceOf(img, z))) << name;
    EXPECT_FALSE(back.GetResolution().IsDefined());
    EXPECT_EQ(back.GetOffset(), Vector3d<float>(0, 0, 0));
  }
}

TEST(SequenceWriter, FloatSlicesCarryTheirVoxels) {
  TempDir dir;
  Image3d<float> img;
  img.MakeRoom(3, 2, 2);
  // The values run from -1.5 to 1.25 in steps of 0.25. Floats hold these exactly, so the
  // comparison after reading needs no tolerance.
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, 0.25f * i - 1.5f);
  SequenceWriter w(dir.File("f.tif").c_str(), IMG_TIFF);
  w.SetDim(img.GetSize());
  w.SetVoxelType(IMG_FLOAT);
  w.SaveImageInfo();
  w.SaveImageData(img.GetFirstVoxelAddr());
  for (size_t z = 0; z < 2; ++z)
    EXPECT_EQ(VoxelsOf(LoadQuietly<float>(dir.File("f_" + std::to_string(z) + ".tif"))),
              VoxelsOf(SliceOf(img, z)));
}

TEST(SequenceWriter, Refusals) {
  TempDir dir;
  // A slice format without a codec is refused by the factory call for the first slice.
  ORMO_EXPECT_THROW_MSG(SaveQuietly(Pattern<unsigned char>(4, 3, 3), dir.File("s.png")),
                        IOException, "ORMO::ImageWriter: recompile 'ormolib' with flag WITH_PNG");
  EXPECT_TRUE(FilesIn(dir.path()).empty());
  // Data before the slice writers exist.
  SequenceWriter w(dir.File("t.tif").c_str(), IMG_TIFF);
  // Size and type are set but SaveImageInfo is left out, so the missing slice writers are the
  // cause of the refusal.
  w.SetDim(4, 3, 2);
  w.SetVoxelType(IMG_GRAY8);
  // Holds 4 * 3 * 2 = 24 bytes, enough for the full volume.
  const std::vector<unsigned char> data(24);
  ORMO_EXPECT_THROW_MSG(w.SaveImageData(data.data()), IOException,
                        "SequenceWriter::SaveImageData: the header has not been written.");
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

// ---- reading -----------------------------------------------------------------------------------

template <class T>
class SequenceReaderTyped : public ::testing::Test {};
using SliceTypes = ::testing::Types<unsigned char, unsigned short, RGB8, RGB16, bool, float>;
// Runs with the voxel types that the ORMO typed test expects TIFF to save, since SliceFiles writes
// its input as TIFF.
TYPED_TEST_SUITE(SequenceReaderTyped, SliceTypes);

// Three files read as slices 0 to 2; a VOI takes its part of the files it covers.
TYPED_TEST(SequenceReaderTyped, StacksTheFilesWithAndWithoutAVOI) {
  using T = TypeParam;
  TempDir dir;
  Image3d<T> src = Pattern<T>(5, 4, 3);
  // Moves float voxels off whole numbers, so 3 becomes 2.5 and a conversion to an integer type on
  // the way would be noticed.
  if constexpr (std::is_same_v<T, float>)
    for (size_t i = 0; i < src.GetImageSize(); ++i) src.SetVoxel(i, src.GetVoxel(i) - 0.5f);
  const std::vector<std::string> files = SliceFiles(dir, src);

  Image3d<T> whole;
  {
    // No VOI, so the whole of each file is read. The block ends this reader before the next one
    // opens the same files.
    SequenceReader r(files, nullptr);
    QuietCerr quiet;
    detail::ReadImageWith(whole, r, nullptr, -1, nullptr, nullptr);
    EXPECT_EQ(r.GetDim(), Vector3d<size_t>(5, 4, 3));
  }
  EXPECT_EQ(VoxelsOf(whole), VoxelsOf(src));

  // Starts at (1,2,1) and spans 2 voxels each way. It skips file 0 and ends at x 3, y 4 and z 3,
  // touching the last row and the last file without passing them.
  const VoxelVOI voi(1, 2, 1, 2, 2, 2);
  Image3d<T> part;
  {
    SequenceReader r(files, &voi);
    QuietCerr quiet;
    detail::ReadImageWith(part, r, &voi, -1, nullptr, nullptr);
  }
  // Fatal, so that the loops below do not index outside a volume of another size.
  ASSERT_EQ(part.GetSize(), Vector3d<size_t>(2, 2, 2));
  for (size_t z = 0; z < 2; ++z)
    for (size_t y = 0; y < 2; ++y)
      for (size_t x = 0; x < 2; ++x)
        EXPECT_EQ(part.GetVoxel(x, y, z), src.GetVoxel(1 + x, 2 + y, 1 + z)) << x << y << z;
}

TEST(SequenceReader, HeaderComesFromTheSlicesButNotTheirOffsetOrResolution) {
  TempDir dir;
  Image3d<unsigned short> slice = Pattern<unsigned short>(5, 4, 1);
  // The files themselves carry a resolution and an offset, so the empty values expected below show
  // that the reader does not take them over from its slices.
  slice.SetResolution(Resolution(2, 2, 2));
  slice.SetOffset(Vector3d<float>(7, 8, 9));
  const std::vector<std::string> files = {dir.File("a.tif"), dir.File("b.tif")};
  for (const std::string& f : files) SaveQuietly(slice, f);
  SequenceReader r(files, nullptr);
  {
    QuietCerr quiet;
    r.LoadImageInfo();
  }
  // The depth is the number of files, while width and height come from the slices.
  EXPECT_EQ(r.GetDim(), Vector3d<size_t>(5, 4, 2));
  EXPECT_EQ(r.GetVoxelType(), IMG_GRAY16);
  EXPECT_EQ(r.GetOffset(), Vector3d<float>(0, 0, 0));
  EXPECT_EQ(r.GetResolution(), nullptr);
  // Four stale names against two files: the list must be replaced, neither appended to nor partly
  // overwritten.
  std::vector<std::string> names{"left", "over", "from", "before"};
  EXPECT_EQ(r.GetFileNames(names), 2u);
  EXPECT_EQ(names, files);
}

TEST(SequenceReader, EachFileIsReadByItsOwnCodec) {
  TempDir dir;
  const Image3d<unsigned char> img = Pattern<unsigned char>(8, 8, 1);
  // Two formats in one sequence. JPEG is lossy, so just the TIFF slice is compared voxel by voxel
  // at the end.
  const std::vector<std::string> files = {dir.File("a.tif"), dir.File("b.jpg")};
  SaveQuietly(img, files[0]);
  SaveQuietly(img, files[1]);
  PeekReader r(files, nullptr);
  {
    QuietCerr quiet;
    r.LoadImageInfo();
  }
  EXPECT_EQ(r.GetDim(), Vector3d<size_t>(8, 8, 2));
  EXPECT_EQ(r.GetVoxelType(), IMG_GRAY8);
  Image3d<unsigned char> out;
  // LoadImageData fills memory that the caller provides, here 8 * 8 * 2 voxels for both files.
  out.MakeRoom(8, 8, 2);
  r.LoadImageData(out.GetFirstVoxelAddr());
  EXPECT_EQ(VoxelsOf(SliceOf(out, 0)), VoxelsOf(img));
}

TEST(SequenceReader, EmptySequence) {
  // The default constructor and an empty list must behave alike: loading the header succeeds with
  // size zero and no voxel type, and a stale name list is cleared.
  for (bool fromList : {false, true}) {
    std::unique_ptr<SequenceReader> r(
        fromList ? new SequenceReader(std::vector<std::string>(), nullptr) : new SequenceReader());
    r->LoadImageInfo();
    EXPECT_EQ(r->GetDim(), Vector3d<size_t>(0, 0, 0));
    EXPECT_EQ(r->GetVoxelType(), IMG_NOTYPE);
    std::vector<std::string> names{"x"};
    EXPECT_EQ(r->GetFileNames(names), 0u);
    EXPECT_TRUE(names.empty());
  }
}

TEST(SequenceReader, ChannelReachesTheSliceReadersOnceTheyExist) {
  TempDir dir;
  const std::vector<std::string> files = SliceFiles(dir, Pattern<unsigned char>(3, 3, 3));
  PeekReader r(files, nullptr);
  // No slice reader exists yet, so the choice is stored in the sequence reader alone.
  r.ChooseChannel(3);
  EXPECT_EQ(r.channel, 3);
  EXPECT_TRUE(r.Slices().empty());
  {
    QuietCerr quiet;
    r.LoadImageInfo();
  }
  ASSERT_EQ(r.Slices().size(), 3u);
  // Loading the header does not hand on the channel chosen earlier. A caller who wants it to apply
  // to the slices must call ChooseChannel after LoadImageInfo, as happens next.
  for (const ReaderHandle& s : r.Slices()) EXPECT_EQ(s->channel, -1);
  r.ChooseChannel(2);
  for (const ReaderHandle& s : r.Slices()) EXPECT_EQ(s->channel, 2);
}

TEST(SequenceReader, FilesThatDoNotStackAreRefused) {
  TempDir dir;
  // Saves an image under the given name and returns its full path, so that the rows below can list
  // files in different orders and repeat them.
  auto file = [&](const std::string& name, auto img) {
    SaveQuietly(img, dir.File(name));
    return dir.File(name);
  };
  const std::string g8 = file("g8.tif", Pattern<unsigned char>(100, 100, 1));
  // Differs from g8 by a single row, so comparing the widths alone would not be enough to refuse
  // it.
  const std::string tall = file("tall.tif", Pattern<unsigned char>(100, 101, 1));
  const std::string g16 = file("g16.tif", Pattern<unsigned short>(100, 100, 1));
  const std::string stack = file("stack.tif", Pattern<unsigned char>(100, 100, 3));
  ormo_test::WriteBytes(dir.File("p.png"), "x");
  const std::string missing = dir.File("missing.tif");
  // The mismatch stands first, second or third in the list, so every slice has to be checked and
  // not just the first pair. A file with several slices is refused even when it is the only one.
  const struct {
    std::vector<std::string> files;
    std::string message;
  } cases[] = {
      {{tall, g8}, "SequenceReader: the images do not have the same size"},
      {{g8, g8, tall}, "SequenceReader: the images do not have the same size"},
      {{g8, g16}, "SequenceReader: the images are of different color schemes"},
      {{stack}, "SequenceReader: the image '" + stack + "' holds more than one slice"},
      {{g8, stack}, "SequenceReader: the image '" + stack + "' holds more than one slice"},
      {{g8, missing}, "ORMO::ImageReader: file '" + missing + "' not found or cannot be read."},
      {{g8, dir.File("p.png")}, "ORMO::ImageReader: recompile 'ormolib' with flag WITH_PNG"},
  };
  // When a later file is refused, the readers of earlier ones may already be open. The count taken
  // after the loop must equal this one, which shows that they were closed.
  const size_t before = ormo_test::OpenFileCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Declared inside the loop, so the reader and its files are gone before the next row and
    // before the final count.
    SequenceReader r(c.files, nullptr);
    QuietCerr quiet;
    ORMO_EXPECT_THROW_MSG(r.LoadImageInfo(), IOException, c.message);
  }
  EXPECT_EQ(ormo_test::OpenFileCount(), before);
}

TEST(SequenceReader, DataRefusals) {
  TempDir dir;
  const std::vector<std::string> files = SliceFiles(dir, Pattern<unsigned char>(4, 3, 2));
  // Sized for the whole 4 by 3 by 2 volume and filled with 5, so that a write before a refusal
  // would be visible.
  std::vector<unsigned char> buffer(24, 5);
  {
    SequenceReader r(files, nullptr);
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(buffer.data()), IOException,
                          "SequenceReader::LoadImageData: the header has not been read.");
    QuietCerr quiet;
    r.LoadImageInfo();
    // The slice reader refuses a buffer unlike its file before it reads a row.
    std::vector<RGB8> colour(24, RGB8(5, 5, 5));
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(colour.data()), IOException,
                          "TIFFReader::LoadImageData: voxel type does not match the file.");
    EXPECT_EQ(colour, std::vector<RGB8>(24, RGB8(5, 5, 5)));
    // Types no slice codec delivers stay untouched.
    std::vector<double> d(24, 5.0);
    // This call returns without an error and leaves the buffer as it was, so a caller cannot take
    // a normal return as proof that doubles were read.
    r.LoadImageData(d.data());
    EXPECT_EQ(d, std::vector<double>(24, 5.0));
  }
  // A VOI reaching outside the files, as a caller other than ReadImage might pass it.
  for (const VoxelVOI& voi : {VoxelVOI(-1, 0, 0, 2, 2, 1), VoxelVOI(0, 0, 1, 2, 2, 2),
                              VoxelVOI(3, 0, 0, 2, 1, 1)}) {
    // The three VOIs miss in different ways: the first starts at x -1, the second ends at slice 1
    // + 2 = 3 of 2, and the third ends at column 3 + 2 = 5 of 4.
    SequenceReader r(files, &voi);
    QuietCerr quiet;
    // The header loads even with such a VOI; the refusal comes when the voxels are requested.
    r.LoadImageInfo();
    ORMO_EXPECT_THROW_MSG(r.LoadImageData(buffer.data()), IOException,
                          "SequenceReader::LoadImageData: VOI does not lie inside the image.");
    EXPECT_EQ(buffer, std::vector<unsigned char>(24, 5));
  }
}

TEST(SequenceReader, MaskNeedsRegularExpressions) {
  // No matching files are created, as the constructor already refuses the mask.
  ORMO_EXPECT_THROW_MSG(SequenceReader r("cells_[0-9].tif", nullptr), IOException,
                        "ormolibs: Support for regular expressions is missing. Enable WITH_REGEX "
                        "flag and recompile the ormolibs.");
}


// A slice that cannot be written keeps every old slice: the new ones replace them only once all
// of them are complete, and no temporary is left.
TEST(SequenceWriter, FailedSaveKeepsEveryOldSlice) {
  TempDir dir;
  const std::string path = dir.File("s.jpg");
  SaveQuietly(Pattern<unsigned char>(256, 256, 4), path);
  const std::vector<std::string> names = NumberedNames("s", 4, 1, ".jpg");
  ASSERT_EQ(FilesIn(dir.path()), names);
  std::vector<std::string> old;
  for (const std::string& name : names) old.push_back(ormo_test::ReadBytes(dir.File(name)));
  // Slices 0 and 1 compress to little; slice 2 is noise, beyond the limit.
  Image3d<unsigned char> img = ormo_test::Noise<unsigned char>(256, 256, 4, 5);
  // Fills the first 2 * 256 * 256 = 131072 voxels, which is slices 0 and 1, with one value. The
  // failure then comes at slice 2, when two new slices are already complete and could wrongly have
  // replaced the old ones.
  std::fill(img.begin(), img.begin() + 2 * 256 * 256, static_cast<unsigned char>(9));
  ormo_test::WithFileSizeLimit(16 * 1024, [&] {
    ORMO_EXPECT_THROW_MSG(SaveQuietly(img, path), IOException,
                          "Output file write error --- out of disk space?");
  });
  // Bytes are compared rather than voxels, so rewriting an old slice with different encoded
  // contents would also fail.
  for (size_t z = 0; z < names.size(); ++z)
    EXPECT_EQ(ormo_test::ReadBytes(dir.File(names[z])), old[z]) << names[z];
  EXPECT_EQ(FilesIn(dir.path()), names);
  // Without the limit every slice is replaced.
  SaveQuietly(img, path);
  EXPECT_EQ(FilesIn(dir.path()), names);
  // The uniform slices come back as exactly 9 even through JPEG. The noise slices would not
  // survive lossy compression unchanged, so they are left out.
  for (size_t z = 0; z < 2; ++z)
    EXPECT_EQ(VoxelsOf(LoadQuietly<unsigned char>(dir.File(names[z]))),
              std::vector<unsigned char>(256 * 256, 9));
}
