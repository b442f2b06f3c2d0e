#pragma once
// The fixture of tests/data/reconstruction_skimage.txt (made by
// tests/scripts/make_reconstruction_fixture.py): named voxel lists of one volume size.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image3d.h"

namespace ormo_test {

struct ReconstructionFixture {
  ormo::Vector3d<size_t> size{0, 0, 0};
  std::map<std::string, std::vector<unsigned>> data;

  // The named result as an image of the fixture's size (holes_slice: one slice).
  template <class T>
  ormo::Image3d<T> Image(const std::string& name) const {
    const std::vector<unsigned>& v = data.at(name);
    ormo::Image3d<T> img;
    img.MakeRoom(size.x, size.y, v.size() == size.x * size.y ? 1 : size.z);
    for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<T>(v[i]));
    return img;
  }
};

inline ReconstructionFixture ReadReconstructionFixture() {
  ReconstructionFixture f;
  std::ifstream is(std::string(ORMO_TEST_DATA_DIR) + "/reconstruction_skimage.txt");
  EXPECT_TRUE(is) << "missing tests/data/reconstruction_skimage.txt";
  std::string word, line;
  is >> word >> f.size.x >> f.size.y >> f.size.z;
  std::getline(is, line);
  while (std::getline(is, word) && std::getline(is, line)) {
    std::istringstream values(line);
    unsigned v = 0;
    while (values >> v) f.data[word].push_back(v);
  }
  EXPECT_EQ(f.data.size(), 11u);
  return f;
}

}  // namespace ormo_test
