/*
 * Parses a whitespace-separated text file into images held in memory. Both functions consume one
 * stream front to back, so the order of the reads is the file format: size, input voxels, then one
 * block per footprint until an extraction fails.
 */
#pragma once
// The flat morphology fixture of tests/data/morphology_scipy.txt (made by
// tests/scripts/make_morphology_fixture.py): a 16-bit volume and, per footprint, its offsets and
// the peers' dilation, erosion and top-hats.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo_test {

struct MorphologyFixture {
  ormo::Image3d<unsigned short> input;
  struct Footprint {
    ormo::Neighbourhood nb;
    std::map<std::string, ormo::Image3d<unsigned short>> results;
  };
  std::map<std::string, Footprint> footprints;
};

inline ormo::Image3d<unsigned short> ReadVoxels(std::istream& is, const ormo::Vector3d<size_t>& s) {
  ormo::Image3d<unsigned short> img;
  img.MakeRoom(s);
  for (size_t i = 0; i < img.GetImageSize(); ++i) {
    // Reset for each voxel, so once the stream has failed the remaining voxels become 0.
    unsigned v = 0;
    is >> v;
    img.SetVoxel(i, static_cast<unsigned short>(v));
  }
  return img;
}

inline MorphologyFixture ReadMorphologyFixture() {
  MorphologyFixture f;
  std::ifstream is(std::string(ORMO_TEST_DATA_DIR) + "/morphology_scipy.txt");
  // Not fatal: without the file the size stays 0, no footprint is read and the count check at the
  // end fails too.
  EXPECT_TRUE(is) << "missing tests/data/morphology_scipy.txt";
  std::string word;
  ormo::Vector3d<size_t> size(0, 0, 0);
  is >> word >> size.x >> size.y >> size.z >> word;
  f.input = ReadVoxels(is, size);
  std::string name;
  size_t count = 0;
  while (is >> word >> name >> count) {
    MorphologyFixture::Footprint& fp = f.footprints[name];
    for (size_t k = 0; k < count; ++k) {
      ormo::Vector3d<int> o(0, 0, 0);
      is >> o.x >> o.y >> o.z;
      fp.nb.offset.push_back(o);
    }
    // Each result is keyed by the word before its voxels and has the input's size.
    for (int r = 0; r < 4; ++r) {
      is >> word;
      fp.results[word] = ReadVoxels(is, size);
    }
  }
  EXPECT_EQ(f.footprints.size(), 4u);
  return f;
}

}  // namespace ormo_test
