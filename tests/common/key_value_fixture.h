#pragma once
// Fixture files of records "key v1 v2 ...", one per line; lines starting with '#' are comments.
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace ormo_test
