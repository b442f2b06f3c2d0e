// The example program of the main job, run as a user runs it: its 3D pipeline on its synthetic
// stack of touching nuclei against scipy/scikit-image on the same voxels, the 2D path on a
// single slice, and the temporary directory it must not leave behind.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "test_util.h"

#include "image3d.h"

namespace {

using ormo::Image3d;
using ormo::Resolution;
using ormo_test::QuietCerr;
using ormo_test::TempDir;

struct ExampleRun {
  int status;
  std::string out;  // standard output; the library's progress on standard error is dropped
};

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Runs the example with the arguments (quoted here), TMPDIR set to tmpdir.
ExampleRun Example(const std::vector<std::string>& args, const std::string& tmpdir) {
  std::string cmd = "TMPDIR=" + Quoted(tmpdir) + " " + Quoted(ORMO_EXAMPLE_STACK);
  for (const std::string& a : args) cmd += " " + Quoted(a);
  cmd += " 2>/dev/null";
  ExampleRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

struct Nucleus {
  size_t label = 0, voxels = 0;
  double volume = 0, x = 0, y = 0, z = 0, mean = 0;
};

// The rows of the example's table: five numbers after the label.
std::vector<Nucleus> TableRows(const std::string& out) {
  std::vector<Nucleus> rows;
  std::istringstream lines(out);
  bool inTable = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("label  voxels", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    std::istringstream in(line);
    Nucleus n;
    if (!(in >> n.label >> n.voxels >> n.volume >> n.x >> n.y >> n.z >> n.mean)) break;
    rows.push_back(n);
  }
  return rows;
}

std::vector<Nucleus> Fixture(size_t& count) {
  std::ifstream in(std::string(ORMO_TEST_DATA_DIR) + "/example_nuclei_skimage.txt");
  std::string word;
  in >> word >> count;
  std::vector<Nucleus> rows(count);
  for (Nucleus& n : rows) in >> n.voxels >> n.volume >> n.x >> n.y >> n.z >> n.mean;
  if (!in) rows.clear();
  return rows;
}

TEST(ExampleStack, FindsTheNucleiOfItsStackAsScikitImageDoes) {
  // Tolerances: the smoothing (recursive here, FIR in scipy), the Otsu histogram and the
  // watershed-line rules differ a little; on this stack voxel counts agree within 1.8 %,
  // centroids within 0.02 µm and means within 0.6 %.
  constexpr double kVoxelsRel = 0.03, kCentroidUm = 0.1, kMeanRel = 0.01;
  size_t count = 0;
  const std::vector<Nucleus> expected = Fixture(count);
  ASSERT_EQ(expected.size(), 12u) << "fixture unreadable";
  TempDir dir;
  const std::string copy = dir.File("copy.tif");
  const ExampleRun r = Example({"", copy}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("resolution:  (5,5,2.5) voxels per micron"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nuclei:      12 in 3D"), std::string::npos) << r.out;
  const std::vector<Nucleus> rows = TableRows(r.out);
  ASSERT_EQ(rows.size(), count) << r.out;

  std::vector<bool> taken(expected.size(), false);
  for (const Nucleus& n : rows) {
    SCOPED_TRACE("label " + std::to_string(n.label));
    EXPECT_NEAR(n.volume, n.voxels * 0.2 * 0.2 * 0.4, 0.01);
    // Labels are numbered differently: pair each row with the nearest reference centroid.
    size_t best = 0;
    double bestDistance = INFINITY;
    for (size_t i = 0; i < expected.size(); ++i) {
      const double d = std::hypot(n.x - expected[i].x, n.y - expected[i].y, n.z - expected[i].z);
      if (d < bestDistance) bestDistance = d, best = i;
    }
    ASSERT_LT(bestDistance, kCentroidUm);
    EXPECT_FALSE(taken[best]);
    taken[best] = true;
    const Nucleus& e = expected[best];
    EXPECT_NEAR(double(n.voxels), double(e.voxels), kVoxelsRel * e.voxels);
    EXPECT_NEAR(n.volume, e.volume, kVoxelsRel * e.volume);
    EXPECT_NEAR(n.mean, e.mean, kMeanRel * e.mean);
  }

  // The labels beside the copy: 16-bit, the stack's voxel size, one label per row.
  QuietCerr quiet;
  const Image3d<unsigned short> labels(dir.File("copy_labels.tif").c_str());
  EXPECT_EQ(labels.GetSize(), (ormo::Vector3d<size_t>(160, 128, 48)));
  EXPECT_TRUE(labels.GetResolution().IsDefined());
  EXPECT_EQ(labels.GetResolution().GetRes(), (ormo::Vector3d<float>(5, 5, 2.5f)));
  std::map<size_t, size_t> voxels;
  for (unsigned short v : labels)
    if (v) ++voxels[v];
  ASSERT_EQ(voxels.size(), rows.size());
  for (const Nucleus& n : rows) EXPECT_EQ(voxels[n.label], n.voxels) << "label " << n.label;
}

TEST(ExampleStack, EightBitStackTakesThe3dPath) {
  TempDir dir;
  const ExampleRun made = Example({"", dir.File("stack16.tif")}, dir.path().string());
  ASSERT_EQ(made.status, 0);
  QuietCerr quiet;
  const Image3d<unsigned short> stack16(dir.File("stack16.tif").c_str());
  Image3d<unsigned char> stack8;
  stack8.CopyImageProperties(stack16);
  std::transform(stack16.begin(), stack16.end(), stack8.begin(),
                 [](unsigned short v) { return static_cast<unsigned char>(v / 10); });
  stack8.SaveImage(dir.File("stack8.tif").c_str());
  const ExampleRun r =
      Example({dir.File("stack8.tif"), dir.File("copy8.tif")}, dir.path().string());
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("nuclei:      12 in 3D"), std::string::npos) << r.out;
  EXPECT_EQ(TableRows(r.out).size(), 12u);
}

// tifffile's plain stack stores x and y, and no z step: the report names the step.
TEST(ExampleStack, NamesTheMissingZStepOfAStack) {
  TempDir dir;
  const ExampleRun r =
      Example({std::string(ORMO_TEST_DATA_DIR) + "/tifffile_plain_stack.tif", dir.File("c.tif")},
              dir.path().string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("resolution:  no z step in the file (or no x and y resolution in a known "
                       "unit)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("note:        no voxel size from the file"), std::string::npos) << r.out;
}

// Single-slice 16-bit image of 20 bright nuclei (domes of differing size) on a dim, sloping
// background, 4 voxels per micron.
Image3d<unsigned short> MakeNuclei() {
  const Resolution res(4.0f, 4.0f, 1.0f);
  Image3d<unsigned short> img(nullptr, &res);
  img.MakeRoom(256, 200, 1);
  for (size_t y = 0; y < img.GetSizeY(); ++y)
    for (size_t x = 0; x < img.GetSizeX(); ++x) {
      double v = 150 + 0.3 * x;
      for (int i = 0; i < 20; ++i) {
        const double cx = 25 + 50 * (i % 5), cy = 25 + 50 * (i / 5) - (i % 2) * 6;
        const double r = 8 + (i * 7) % 6;
        v += 2500 * std::exp(-2 * ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r));
      }
      img.SetVoxel(x, y, 0, static_cast<unsigned short>(std::min(v, 65535.0)));
    }
  return img;
}

TEST(ExampleStack, SegmentsTheNucleiOfASingleSliceIn2d) {
  TempDir dir;
  {
    QuietCerr quiet;
    MakeNuclei().SaveImage(dir.File("nuclei.tif").c_str());
  }
  const ExampleRun r =
      Example({dir.File("nuclei.tif"), dir.File("copy.tif")}, dir.path().string());
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("nuclei:      20 (labels 1..20)"), std::string::npos) << r.out;
  EXPECT_EQ(ormo_test::FilesIn(dir.path()),
            (std::vector<std::string>{"copy.tif", "copy_labels.tif", "nuclei.tif"}));
}

TEST(ExampleStack, LeavesNoTemporaryDirectoryBehind) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 0},                                        // synthetic stack, copy in the temporary
      {{dir.File("missing.tif")}, 1},                 // reading fails
      {{dir.File("missing.tif"), dir.File("c.tif")},  // reading fails, copy named
       1},
  };
  for (const Case& c : cases) {
    const std::string tmp = dir.File("tmp");
    std::filesystem::create_directory(tmp);
    const ExampleRun r = Example(c.args, tmp);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(ormo_test::FilesIn(tmp).empty()) << c.args.size() << " arguments";
    std::filesystem::remove_all(tmp);
  }
  EXPECT_TRUE(ormo_test::FilesIn(dir.path()).empty());
}

}  // namespace
