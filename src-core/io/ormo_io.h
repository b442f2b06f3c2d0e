#pragma once
// The ORMO header-plus-slices format: a text header name.ormo beside one TIFF file per z slice.
// The header holds, one "key:value" line each and in this order, size, resolution (only when
// the image has one), offset, voxel type and the regular expression that names the slices,
// then an empty line:
//   size:(256,256,20)
//   resolution:(2,2,0.5)
//   offset:(0,0,0)
//   type:GRAY8
//   mask:^cells_[0-9][0-9].tif
// The slices are named as by SequenceWriter (cells_00.tif ... cells_19.tif; cells.tif for one
// slice) and carry neither offset nor resolution. Reading needs the mask expanded as a regular
// expression, which this build lacks: ORMO images can be written, not read.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/pending_file.h"
#include "io/sequence_io.h"

namespace ormo {

class ORMOReader : public SequenceReader {
 public:
  // Always throws IOException in this build (the mask needs regular expressions).
  ORMOReader(const char* name, const VOI<T_pair<int, size_t>>* voi);
  ~ORMOReader() override;

  // The slice names, then the header's name.
  size_t GetFileNames(std::vector<std::string>& names) override;
  // Reads the header (ReadConfig with ':'), expands the mask relative to the header's
  // directory, then opens the slices; offset and resolution are the header's.
  void LoadImageInfo() override;
};

class ORMOWriter : public SequenceWriter {
 public:
  // Header directory + base name + ".ormo"; slices as TIFF (.tif) beside it.
  explicit ORMOWriter(const char* name);
  ~ORMOWriter() override;

  // Writes and closes the header (under its temporary name), then creates and sets up the
  // slice writers.
  void SaveImageInfo() override;
  // Replaces the slices, then the header.
  void CommitFiles() override;

 private:
  std::string HeaderPath() const;
  std::unique_ptr<detail::PendingFile> header_;
};

// Reads lines "key<separator>value" into config (later lines replace earlier values of a key).
// Key and value are trimmed; further separators belong to the value; a line without separator
// is a key with an empty value; blank lines are skipped. A value without a key throws
// IOException naming the file and the line. Returns true.
bool ReadConfig(const char* name, std::map<std::string, std::string>& config, char separator);
// Writes every entry in key order as key, separator, value and a line end, replacing the file
// only once all is written (a failed save leaves the old file). Returns true.
bool SaveConfig(const char* name, const std::map<std::string, std::string>& config,
                char separator);

// Parse the text form "(x,y,z)" of Vector3d (white space only before the parenthesis); true
// when the text read as one. value may be partly changed when false.
bool StringToVector3d(const std::string& text, Vector3d<float>& value);
bool StringToVector3d(const std::string& text, Vector3d<size_t>& value);

}  // namespace ormo
