#pragma once
// Fixture files of records "key v1 v2 ...", one per line (lines starting with '#' are comments),
// and the passage of their numbers into and out of images.
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image3d.h"

namespace ormo_test {

using KeyValues = std::map<std::string, std::vector<double>>;

inline KeyValues ReadKeyValues(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot open " + path);
  KeyValues records;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string key;
    in >> key;
    std::vector<double>& values = records[key];
    for (double v; in >> v;) values.push_back(v);
  }
  return records;
}

// An image of the given size whose voxels, x fastest, are the values converted to T.
template <class T>
ormo::Image3d<T> ImageOf(size_t sx, size_t sy, size_t sz, const std::vector<double>& values) {
  ormo::Image3d<T> img;
  img.MakeRoom(sx, sy, sz);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<T>(values[i]));
  return img;
}

// The voxels of img, x fastest, as doubles.
template <class T>
std::vector<double> ValuesOf(const ormo::Image3d<T>& img) {
  std::vector<double> v(img.GetImageSize());
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(img.GetVoxel(i));
  return v;
}

// The records of tests/data/<name>, read once per test program.
inline const KeyValues& DataFile(const std::string& name) {
  static std::map<std::string, KeyValues> files;
  auto it = files.find(name);
  if (it == files.end())
    it = files.emplace(name, ReadKeyValues(std::string(ORMO_TEST_DATA_DIR) + "/" + name)).first;
  return it->second;
}

}  // namespace ormo_test
