#pragma once
// Reading committed fixtures under ORMO_TEST_DATA_DIR.
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ormo_test {

// The data lines of a fixture file: every line that is neither empty nor a "#" comment. Throws
// std::runtime_error when the file cannot be opened.
inline std::vector<std::string> FixtureDataLines(const std::string& name) {
  std::ifstream in(std::string(ORMO_TEST_DATA_DIR) + "/" + name);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

}  // namespace ormo_test
