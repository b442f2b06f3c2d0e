#pragma once
// Slice sequences: a volume stored as one 2D file per z slice (slice z = file z).
//
// SequenceReader reads a list of files through the reader factory (each by its own extension)
// as one image; all files must hold one slice of equal size and voxel type.
// SequenceWriter writes one file per slice through the writer factory, named
// directory + base name + "_" + slice index padded with zeros to the digit count of size z +
// slice extension; a one-slice image gets no suffix.
// Both pass on unsigned char, unsigned short, the two RGB types, bool, float and the two
// Vector3d types; the data operations of the other voxel types do nothing.
#include <string>
#include <vector>

#include "io/file_formats.h"
#include "io/image_factory.h"
#include "io/image_io.h"

namespace ormo {

class SequenceReader : public ImageReader {
 public:
  // The slice list is mask expanded as a regular expression, which this build lacks: always
  // throws IOException.
  SequenceReader(const char* mask, const VOI<T_pair<int, size_t>>* voi);
  // voi (may be null) is kept: keep it alive until the reader is destroyed.
  SequenceReader(std::vector<std::string> files, const VOI<T_pair<int, size_t>>* voi);
  // An empty sequence: size (0, 0, 0) and type 0 once described.
  SequenceReader();
  ~SequenceReader() override;

  // Replaces names by the slice list; returns its length.
  size_t GetFileNames(std::vector<std::string>& names) override;
  // Stores the channel and passes it to the slice readers made so far.
  void ChooseChannel(int channel) override;
  // Opens and describes one reader per file; size (x, y of the slices, number of files), the
  // slices' voxel type. Offset and resolution of the slices are not taken over.
  void LoadImageInfo() override;

  using ImageReader::LoadImageData;
  void LoadImageData(Vector3d<double>* data) override;
  void LoadImageData(Vector3d<float>* data) override;
  void LoadImageData(float* data) override;
  void LoadImageData(RGB_generic<unsigned short>* data) override;
  void LoadImageData(unsigned short* data) override;
  void LoadImageData(RGB_generic<unsigned char>* data) override;
  void LoadImageData(bool* data) override;
  void LoadImageData(unsigned char* data) override;

 protected:
  template <class T>
  void LoadSlices(T* data);

  std::vector<std::string> files_;
  std::vector<ReaderHandle> readers_;  // one per file, made by LoadImageInfo
};

class SequenceWriter : public ImageWriter {
 public:
  // Splits name into directory, base name and extension; a non-zero slice_format replaces the
  // extension by its own from the format table.
  SequenceWriter(const char* name, FileFormat slice_format);
  ~SequenceWriter() override;

  // Names, creates and sets up one writer per slice (size, voxel type, compression and
  // description; not offset or resolution).
  void SaveImageInfo() override;

  using ImageWriter::SaveImageData;
  void SaveImageData(const Vector3d<double>* data) override;
  void SaveImageData(const Vector3d<float>* data) override;
  void SaveImageData(const float* data) override;
  void SaveImageData(const RGB_generic<unsigned short>* data) override;
  void SaveImageData(const unsigned short* data) override;
  void SaveImageData(const RGB_generic<unsigned char>* data) override;
  void SaveImageData(const bool* data) override;
  void SaveImageData(const unsigned char* data) override;

  // Replaces the slices, all written by then.
  void CommitFiles() override;

 protected:
  // The name of slice i of a volume of depth slices.
  std::string SliceName(size_t i, size_t depth) const;
  template <class T>
  void SaveSlices(const T* data);

  std::vector<WriterHandle> writers_;  // one per slice, made by SaveImageInfo
  std::string directory_;              // with its trailing separator; empty when none
  std::string baseName_;
  std::string sliceExtension_;  // with its leading dot
  FileFormat sliceFormat_;
};

}  // namespace ormo
