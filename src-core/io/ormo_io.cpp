/*
 * Stores an image as a text header beside its slices, leaving the slices themselves to the
 * sequence base classes. On reading, ReadConfig turns the header into a key/value map, from which
 * LoadImageInfo fills the image header and expands the mask into the slice list before the base
 * class takes over. On writing, SaveImageInfo puts the header under a temporary name that header_
 * holds until CommitFiles renames it, so it has to run before CommitFiles. SaveConfig writes a
 * plain map through the same kind of temporary.
 */
#include "io/ormo_io.h"

#include <fstream>
#include <locale>
#include <sstream>

#include "exceptions.h"
#include "toolbox.h"

namespace ormo {

namespace {

template <class T>
bool ParseVector3d(const std::string& text, Vector3d<T>& value) {
  std::istringstream in(text);
  // A new stream takes the global locale, whose digit grouping could swallow the commas in
  // "(256,256,20)"; the classic locale has none.
  in.imbue(std::locale::classic());
  in >> value;
  // good() is also false at end of text, so a value whose reading runs into the end is refused
  // even if its numbers were parsed.
  return in.good();
}

}  // namespace

bool StringToVector3d(const std::string& text, Vector3d<float>& value) {
  return ParseVector3d(text, value);
}

bool StringToVector3d(const std::string& text, Vector3d<size_t>& value) {
  return ParseVector3d(text, value);
}

bool ReadConfig(const char* name, std::map<std::string, std::string>& config, char separator) {
  const std::string file = name ? name : "";
  std::ifstream in(file);
  if (!in) throw IOException("ORMOReader: Cannot open input file " + file);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so the number in the error matches the line in the file.
    ++number;
    const size_t at = line.find(separator);
    const std::string key = Trim(line.substr(0, at));
    const std::string value = at == std::string::npos ? std::string() : Trim(line.substr(at + 1));
    // A line holding just the separator is skipped like a blank one; ":5" has a value without a
    // key and throws.
    if (key.empty()) {
      if (value.empty()) continue;
      throw IOException("ReadConfig: Keyword not specified in file" + file +
                        " at line: " + std::to_string(number));
    }
    config[key] = value;
  }
  return true;
}

bool SaveConfig(const char* name, const std::map<std::string, std::string>& config,
                char separator) {
  const std::string file = name ? name : "";
  detail::PendingFile pending(file);
  std::ofstream out;
  if (pending.Created()) out.open(pending.Path(), std::ios::out | std::ios::trunc);
  if (!out.is_open()) throw IOException("Save Config: Cannot open output file " + file);
  for (const auto& entry : config) out << entry.first << separator << entry.second << '\n';
  // Closing flushes the buffer, so a full disk may show only here; the test must follow it. On
  // failure Commit is not reached and the destructor of pending removes the temporary.
  out.close();
  if (!out || !pending.Commit()) throw IOException("Save Config: Cannot write output file " + file);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reader

ORMOReader::ORMOReader(const char* name, const VOI<T_pair<int, size_t>>* voi)
    : SequenceReader(name, voi) {
  header.fileName = name ? name : "";
}

ORMOReader::~ORMOReader() = default;

size_t ORMOReader::GetFileNames(std::vector<std::string>& names) {
  names = files_;
  // The header counts as a file of the image: 20 slices give 21 names.
  names.push_back(header.fileName);
  return names.size();
}

void ORMOReader::LoadImageInfo() {
  std::map<std::string, std::string> config;
  ReadConfig(header.fileName.c_str(), config, ':');
  header.voxelType = StringToVoxelType(config["type"]);
  // operator[] yields an empty string for a missing key, so an absent resolution, offset or size
  // leaves the header field as it was, while an absent mask is an error.
  if (!config["resolution"].empty()) {
    if (!header.resolution) header.resolution = new Vector3d<float>(0, 0, 0);
    if (!StringToVector3d(config["resolution"], *header.resolution))
      throw IOException("ORMOReader: Error reading resolution");
  }
  if (!config["offset"].empty() && !StringToVector3d(config["offset"], header.offset))
    throw IOException("ORMOReader: Error reading offset");
  if (!config["size"].empty() && !StringToVector3d(config["size"], header.size))
    throw IOException("ORMOReader: Error reading size");
  const std::string& mask = config["mask"];
  if (mask.empty()) throw IOException("ORMOReader: Error reading file mask");
  std::string directory;
  GetPath(header.fileName, directory);
  MaskExpand((directory + mask).c_str(), files_, true);
  SequenceReader::LoadImageInfo();
}

// ---------------------------------------------------------------------------------------------
// Writer

ORMOWriter::ORMOWriter(const char* name) : SequenceWriter(name, IMG_TIFF) {}

ORMOWriter::~ORMOWriter() = default;

std::string ORMOWriter::HeaderPath() const { return directory_ + baseName_ + ".ormo"; }

void ORMOWriter::SaveImageInfo() {
  const std::string path = HeaderPath();
  header_.reset(new detail::PendingFile(path));
  std::ofstream out;
  if (header_->Created()) out.open(header_->Path(), std::ios::out | std::ios::trunc);
  if (!out.is_open()) throw IOException("Save Image: Cannot open output file " + path);
  // The numbers in the stream's default form whatever global locale the client has set.
  out.imbue(std::locale::classic());
  out << "size:" << header.size << '\n';
  if (header.resolution) out << "resolution:" << *header.resolution << '\n';
  out << "offset:" << header.offset << '\n';
  out << "type:" << VoxelTypeToString(header.voxelType) << '\n';
  out << "mask:^" << baseName_;
  if (header.size.z != 1) {
    out << '_';
    // The digit count must match the slice names: 20 slices give two classes, for 00 to 19.
    for (size_t d = num_digits(header.size.z, 10); d > 0; --d) out << "[0-9]";
  }
  out << sliceExtension_ << '\n' << '\n';
  // Complete on disk before the first slice file is made.
  out.close();
  if (!out) throw IOException("Save Image: Cannot write output file " + path);
  SequenceWriter::SaveImageInfo();
}

void ORMOWriter::CommitFiles() {
  // Slices go first: if replacing them throws, the old header stays in place.
  SequenceWriter::CommitFiles();
  if (!header_ || !header_->Commit())
    throw IOException("Save Image: Cannot write output file " + HeaderPath());
}

}  // namespace ormo
