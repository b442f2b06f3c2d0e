#pragma once
// The real microscope image of tests/data/cell_phase_skimage.txt (made by
// tests/scripts/make_cell_phase_fixture.py): a phase image of a cell with a banded background,
// 138 x 165 8-bit pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "image3d.h"

namespace ormo_test {

inline ormo::Image3d<unsigned char> CellPhaseImage() {
  std::ifstream is(std::string(ORMO_TEST_DATA_DIR) + "/cell_phase_skimage.txt");
  EXPECT_TRUE(is) << "missing tests/data/cell_phase_skimage.txt";
  std::string comment;
  std::getline(is, comment);
  size_t w = 0, h = 0;
  is >> w >> h;
  ormo::Image3d<unsigned char> img;
  img.MakeRoom(w, h, 1);
  for (size_t k = 0; k < w * h; ++k) {
    int v = 0;
    is >> v;
    img.SetVoxel(k, static_cast<unsigned char>(v));
  }
  EXPECT_TRUE(is) << "tests/data/cell_phase_skimage.txt is short";
  return img;
}

}  // namespace ormo_test
