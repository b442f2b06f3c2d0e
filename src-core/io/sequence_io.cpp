/*
 * Presents a list of 2D image files as one volume, and writes a volume as one file per z slice, by
 * handing each slice to a reader or writer of its own. Both directions take two steps:
 * LoadImageInfo or SaveImageInfo builds the slice objects, then the data call walks them in z
 * order over one contiguous voxel array. The data call throws when the number of slice objects
 * differs from header.size.z. Slice writers hold back their commit until the data of the whole
 * volume has been passed on.
 */
#include "io/sequence_io.h"

#include <memory>
#include <utility>

#include "exceptions.h"
#include "toolbox.h"

namespace ormo {

// ---------------------------------------------------------------------------------------------
// Reader

SequenceReader::SequenceReader(const char* mask, const VOI<T_pair<int, size_t>>* voi)
    : ImageReader(mask, voi) {
  MaskExpand(mask, files_, true);
}

SequenceReader::SequenceReader(std::vector<std::string> files,
                               const VOI<T_pair<int, size_t>>* voi)
    : ImageReader("", voi), files_(std::move(files)) {}

SequenceReader::SequenceReader() = default;

SequenceReader::~SequenceReader() = default;

size_t SequenceReader::GetFileNames(std::vector<std::string>& names) {
  names = files_;
  return names.size();
}

// LoadImageInfo discards and remakes the slice readers, so a choice meant for them has to come
// after it.
void SequenceReader::ChooseChannel(int channel_) {
  ImageReader::ChooseChannel(channel_);
  for (ReaderHandle& r : readers_) r->ChooseChannel(channel_);
}

void SequenceReader::LoadImageInfo() {
  readers_.clear();
  readers_.reserve(files_.size());
  Vector3d<size_t> slice(0, 0, 0);
  ImgVoxelType type = IMG_NOTYPE;
  for (const std::string& file : files_) {
    readers_.emplace_back(CreateReader(file.c_str(), nullptr, false));
    ImageReader& r = *readers_.back();
    r.LoadImageInfo();
    // Each file is one slice of the volume; a stack in one file would not fit its place.
    if (r.GetDim().z != 1)
      throw IOException("SequenceReader: the image '" + file + "' holds more than one slice");
    // The first file only sets the reference. Each later one is compared with its predecessor,
    // which makes them all equal to the first; LoadSlices relies on this when it uses one slice
    // area for the whole volume.
    if (readers_.size() > 1) {
      if (r.GetDim() != slice)
        throw IOException("SequenceReader: the images do not have the same size");
      if (r.GetVoxelType() != type)
        throw IOException("SequenceReader: the images are of different color schemes");
    }
    slice = r.GetDim();
    type = r.GetVoxelType();
  }
  header.size = Vector3d<size_t>(slice.x, slice.y, files_.size());
  header.voxelType = type;
}

template <class T>
void SequenceReader::LoadSlices(T* data) {
  if (readers_.size() != header.size.z)
    throw IOException("SequenceReader::LoadImageData: the header has not been read.");
  // The area counts voxels, not bytes, because it is added to a T pointer: slices of 4 x 3 give
  // 12, so slice 2 starts at data + 24.
  const size_t sx = header.size.x, sy = header.size.y, area = sx * sy;
  if (!voi) {
    for (size_t z = 0; z < readers_.size(); ++z) readers_[z]->LoadImageData(data + area * z);
    return;
  }
  const VOI<T_pair<int, size_t>>& v = *voi;
  // This has to come before the casts below: the offsets are signed, and a negative one would
  // become a huge size_t index.
  if (!VOILiesInside(v, header.size))
    throw IOException("SequenceReader::LoadImageData: VOI does not lie inside the image.");
  const size_t x0 = static_cast<size_t>(v.offset.x), y0 = static_cast<size_t>(v.offset.y);
  const size_t z0 = static_cast<size_t>(v.offset.z);
  // Not a std::vector: the bool one packs bits and has no T* to hand on. Value-initialised, so
  // that no voxel a slice reader leaves unwritten carries earlier heap memory into the VOI.
  const std::unique_ptr<T[]> scratch(new T[area]());
  T* out = data;
  // Only the files from z0 on that the VOI covers are read, each whole into the same buffer, and
  // the VOI's part is packed into data without gaps, x fastest. With sx = 4, x0 = 1, y0 = 1 and a
  // VOI of 2 x 2 per slice, scratch voxels 5, 6, 9 and 10 are copied.
  for (size_t i = 0; i < v.size.z; ++i) {
    readers_[z0 + i]->LoadImageData(scratch.get());
    for (size_t j = 0; j < v.size.y; ++j)
      for (size_t k = 0; k < v.size.x; ++k) *out++ = scratch[x0 + k + sx * (y0 + j)];
  }
}

void SequenceReader::LoadImageData(Vector3d<double>* data) { LoadSlices(data); }
void SequenceReader::LoadImageData(Vector3d<float>* data) { LoadSlices(data); }
void SequenceReader::LoadImageData(float* data) { LoadSlices(data); }
void SequenceReader::LoadImageData(RGB_generic<unsigned short>* data) { LoadSlices(data); }
void SequenceReader::LoadImageData(unsigned short* data) { LoadSlices(data); }
void SequenceReader::LoadImageData(RGB_generic<unsigned char>* data) { LoadSlices(data); }
void SequenceReader::LoadImageData(bool* data) { LoadSlices(data); }
void SequenceReader::LoadImageData(unsigned char* data) { LoadSlices(data); }

// ---------------------------------------------------------------------------------------------
// Writer

SequenceWriter::SequenceWriter(const char* name, FileFormat slice_format)
    : ImageWriter(name, nullptr), sliceFormat_(slice_format) {
  std::string extension;
  SplitFilename(header.fileName, directory_, baseName_, extension);
  if (slice_format != IMG_NO_FORMAT) extension = FileFormatToExtension(slice_format);
  sliceExtension_ = "." + extension;
}

SequenceWriter::~SequenceWriter() = default;

std::string SequenceWriter::SliceName(size_t i, size_t depth) const {
  std::string name = directory_ + baseName_;
  if (depth > 1) {
    // Needs i < depth, so that the index has no more digits than depth and the unsigned
    // subtraction cannot wrap. For depth 12, slice 3 gets one zero and becomes "_03".
    const std::string index = std::to_string(i);
    name += "_" + std::string(num_digits(depth, 10) - index.size(), '0') + index;
  }
  return name + sliceExtension_;
}

void SequenceWriter::SaveImageInfo() {
  writers_.clear();
  const Vector3d<size_t> s = header.size;
  const Vector3d<size_t> slice(s.x, s.y, 1);
  writers_.reserve(s.z);
  for (size_t i = 0; i < s.z; ++i) {
    const std::string name = SliceName(i, s.z);
    writers_.emplace_back(CreateWriter(name.c_str(), sliceFormat_, slice, nullptr));
    ImageWriter& w = *writers_.back();
    w.holdCommit = true;  // no old slice is replaced before every new one is complete
    // The slice writer gets its settings before its SaveImageInfo call, so this object's own
    // header must be complete by now.
    w.SetDim(slice);
    w.SetVoxelType(header.voxelType);
    w.SetCompression(header.compression);
    w.SetDescription(header.description);
    w.SaveImageInfo();
  }
}

template <class T>
void SequenceWriter::SaveSlices(const T* data) {
  if (writers_.size() != header.size.z)
    throw IOException("SequenceWriter::SaveImageData: the header has not been written.");
  const size_t area = header.size.x * header.size.y;
  for (size_t i = 0; i < writers_.size(); ++i) writers_[i]->SaveImageData(data + area * i);
  // An exception from a slice above skips this, leaving the slices uncommitted. With holdCommit
  // set, the caller has to call CommitFiles itself.
  if (!holdCommit) CommitFiles();
}

void SequenceWriter::CommitFiles() {
  for (WriterHandle& w : writers_) w->CommitFiles();
}

void SequenceWriter::SaveImageData(const Vector3d<double>* data) { SaveSlices(data); }
void SequenceWriter::SaveImageData(const Vector3d<float>* data) { SaveSlices(data); }
void SequenceWriter::SaveImageData(const float* data) { SaveSlices(data); }
void SequenceWriter::SaveImageData(const RGB_generic<unsigned short>* data) { SaveSlices(data); }
void SequenceWriter::SaveImageData(const unsigned short* data) { SaveSlices(data); }
void SequenceWriter::SaveImageData(const RGB_generic<unsigned char>* data) { SaveSlices(data); }
void SequenceWriter::SaveImageData(const bool* data) { SaveSlices(data); }
void SequenceWriter::SaveImageData(const unsigned char* data) { SaveSlices(data); }

}  // namespace ormo
