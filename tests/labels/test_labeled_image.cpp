// Labelled images: the records and accessors, and the three labellers (two-pass, single-pass
// with merging, flood fill) against each other, against hand-worked examples and against
// scipy.ndimage / scikit-image components (tests/data/labelling_scipy.txt).
#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "draw/draw.h"
#include "label_test_util.h"
#include "labelling_reference.h"
#include "labels/labeled_image.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

using Box = VOI<T_pair<size_t, size_t>>;
using Vs = Vector3d<size_t>;

using ormo_test::Row;
using ormo_test::RowOf;
using ormo_test::RowsOf;

// The records a label image implies, worked out voxel by voxel, with the values from in.
template <class L, class V>
std::vector<Row> RecordsFromVoxels(const Image3d<L>& labels, const Image3d<V>& in) {
  std::map<L, ComponentInfo<L, V>> rec;
  for (size_t i = 0; i < labels.GetImageSize(); ++i) {
    const Vs p = labels.GetPos(i);
    const Box one(p, Vs(1, 1, 1));
    auto it = rec.find(labels.GetVoxel(i));
    if (it == rec.end()) {
      rec.emplace(labels.GetVoxel(i),
                  ComponentInfo<L, V>(one, 1, in.GetVoxel(i), labels.OnBorder(p)));
    } else {
      it->second.voi += one;
      ++it->second.volume;
      it->second.border = it->second.border || labels.OnBorder(p);
      EXPECT_EQ(it->second.value, in.GetVoxel(i)) << "a component mixes values at " << p;
    }
  }
  std::vector<Row> rows;
  for (const auto& e : rec) rows.push_back(RowOf(e.first, e.second));
  return rows;
}

// Each voxel's label renamed by the order in which labels first appear: equal for two label
// images exactly when they cut the image into the same sets.
template <class L>
std::vector<size_t> Partition(const Image3d<L>& labels) {
  std::map<L, size_t> name;
  std::vector<size_t> out;
  for (size_t i = 0; i < labels.GetImageSize(); ++i)
    out.push_back(name.emplace(labels.GetVoxel(i), name.size()).first->second);
  return out;
}

template <class T>
Image3d<T> Zeros(size_t x, size_t y, size_t z) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  img.Clear();
  return img;
}

// A row of n voxels alternating 0 and 1.
Image3d<unsigned char> Alternating(size_t n) {
  Image3d<unsigned char> img;
  img.MakeRoom(n, 1, 1);
  for (size_t i = 0; i < n; ++i) img.SetVoxel(i, static_cast<unsigned char>(i % 2));
  return img;
}

// ---- records and accessors ---------------------------------------------------------------------

TEST(ComponentInfo, ValueConstructorTakesBoxCountValueBorder) {
  const ComponentInfo<size_t, unsigned short> c(Box(1, 2, 3, 4, 5, 6), 7, 300, true);
  EXPECT_EQ(RowOf(size_t(0), c), Row(0, 1, 2, 3, 4, 5, 6, 7, true, 300));
}

TEST(ComponentInfo, MergingUnitesBoxesAddsCountsAndKeepsThisValue) {
  // A pair that has both operator+= and voi_volume.
  ComponentInfo<size_t, unsigned char> a(Box(2, 3, 0, 1, 1, 1), 1, 5, false);
  const ComponentInfo<size_t, unsigned char> b(Box(4, 1, 0, 2, 1, 1), 2, 9, true);
  EXPECT_EQ(&(a += b), &a);
  EXPECT_EQ(RowOf(size_t(0), a), Row(0, 2, 1, 0, 4, 3, 1, 3, true, 5));
  EXPECT_EQ(a.voi_volume(), 12u);
  // The box, not the count, gives voi_volume.
  ComponentInfo<size_t, bool> sparse(Box(0, 0, 0, 4, 3, 1), 2, true, false);
  EXPECT_EQ(sparse.voi_volume(), 12u);
}

TEST(LabeledImage3d, FindAndSetMaxLabelFollowsTheLargestKey) {
  LabeledImage3d<unsigned char, unsigned char> li;
  li.max_label = 9;
  EXPECT_EQ(li.FindAndSetMaxLabel(), 0u);  // no records: 0 even from above
  EXPECT_EQ(li.get_max_label(), 0);
  for (unsigned char k : {3, 7, 5}) li.components[k].volume = 1;
  li.max_label = 200;
  EXPECT_EQ(li.FindAndSetMaxLabel(), 7u);
  EXPECT_EQ(li.get_max_label(), 7);
  EXPECT_EQ(li.NumberOfComponents(), 3u);

  // int labels compare signed; a negative largest key comes back sign-extended.
  LabeledImage3d<int, bool> signed_labels;
  signed_labels.components[-5].volume = 1;
  signed_labels.components[-2].volume = 1;
  EXPECT_EQ(signed_labels.FindAndSetMaxLabel(), static_cast<size_t>(-2));
  signed_labels.components[4].volume = 1;
  EXPECT_EQ(signed_labels.FindAndSetMaxLabel(), 4u);
}

TEST(LabeledImage3d, DisplacementIsSetAndCopied) {
  LabeledImage3d<size_t, bool> li;
  EXPECT_EQ(li.GetDisplacement(), Vector3d<int>(0, 0, 0));
  li.SetDisplacement(Vector3d<int>(-3, 4, 7));
  EXPECT_EQ(li.GetDisplacement(), Vector3d<int>(-3, 4, 7));
  li.components[2].volume = 5;
  LabeledImage3d<size_t, bool> copy(li);
  copy.components[2].volume = 6;
  copy.SetDisplacement(Vector3d<int>(0, 0, 0));
  EXPECT_EQ(li.components.at(2).volume, 5u);
  EXPECT_EQ(li.GetDisplacement(), Vector3d<int>(-3, 4, 7));
  const LabeledImage3d<bool, bool> flags;
  EXPECT_EQ(flags.GetDisplacement(), Vector3d<int>(0, 0, 0));
}

// ---- hand-worked examples ----------------------------------------------------------------------

// Rows (1 0 1) and (1 1 1): the two ends of the top row meet in the second row.
Image3d<unsigned char> Cup() { return ImageOf<unsigned char>(3, 2, 1, {1, 0, 1, 1, 1, 1}); }
// nb2D_4 with (0, -1, 0) listed before (-1, 0, 0).
Neighbourhood UpFirst() {
  Neighbourhood nb;
  nb.offset = {{0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  return nb;
}

TEST(CreateRegions, CupIsNumberedByFirstVoxelWhateverTheOrder) {
  for (const Neighbourhood& nb : {nb2D_4, UpFirst()}) {
    Image3d<unsigned char> in = Cup();
    LabeledImage3d<unsigned char, unsigned char> li;
    li.CreateRegions(in, nb);
    EXPECT_EQ(VoxelsOf(li), (std::vector<unsigned char>{1, 2, 1, 1, 1, 1}));
    EXPECT_EQ(RowsOf(li), (std::vector<Row>{Row(1, 0, 0, 0, 3, 2, 1, 5, true, 1),
                                            Row(2, 1, 0, 0, 1, 1, 1, 1, true, 0)}));
    EXPECT_EQ(li.max_label, 2);
    EXPECT_EQ(VoxelsOf(in), VoxelsOf(Cup()));
  }
}

TEST(CreateRegionsOld, CupKeepsTheClassOfTheFirstListedNeighbour) {
  struct Case {
    Neighbourhood nb;
    std::vector<unsigned char> voxels;
    std::vector<Row> rows;
    unsigned char max_label;
  };
  const Case cases[] = {
      {nb2D_4,
       {0, 1, 0, 0, 0, 0},
       {Row(0, 0, 0, 0, 3, 2, 1, 5, true, 1), Row(1, 1, 0, 0, 1, 1, 1, 1, true, 0)},
       1},
      {UpFirst(),
       {2, 1, 2, 2, 2, 2},
       {Row(1, 1, 0, 0, 1, 1, 1, 1, true, 0), Row(2, 0, 0, 0, 3, 2, 1, 5, true, 1)},
       2},
  };
  for (const Case& c : cases) {
    Image3d<unsigned char> in = Cup();
    LabeledImage3d<unsigned char, unsigned char> li;
    li.CreateRegionsOld(in, c.nb);
    EXPECT_EQ(VoxelsOf(li), c.voxels);
    EXPECT_EQ(RowsOf(li), c.rows);
    EXPECT_EQ(li.max_label, c.max_label);
  }
}

TEST(CreateRegions, EdgeNeighboursJoinThroughADiagonalOffset) {
  // (0, 1, 0) and (0, 0, 1) hold 1: joined by (0, 1, -1) under nb3D_18, as are the two zeros.
  Image3d<unsigned char> in = ImageOf<unsigned char>(1, 2, 2, {0, 1, 1, 0});
  LabeledImage3d<size_t, unsigned char> li;
  li.CreateRegions(in, nb3D_18);
  EXPECT_EQ(VoxelsOf(li), (std::vector<size_t>{1, 2, 2, 1}));
  EXPECT_EQ(RowsOf(li), (std::vector<Row>{Row(1, 0, 0, 0, 1, 2, 2, 2, true, 0),
                                          Row(2, 0, 0, 0, 1, 2, 2, 2, true, 1)}));
  li.CreateRegions(in, nb3D_6);
  EXPECT_EQ(li.max_label, 4u);
}

TEST(CreateRegions, FalseVoxelsAreComponentsAndSlicesHaveNoZBorder) {
  Image3d<bool> in = ImageOf<bool>(3, 3, 1, {0, 0, 0, 0, 1, 0, 0, 0, 0});
  LabeledImage3d<unsigned short, bool> li;
  li.CreateRegions(in, nb2D_4);
  EXPECT_EQ(RowsOf(li), (std::vector<Row>{Row(1, 0, 0, 0, 3, 3, 1, 8, true, 0),
                                          Row(2, 1, 1, 0, 1, 1, 1, 1, false, 1)}));
}

TEST(Labellers, CheckerboardHas64ComponentsFaceConnectedAnd2Fully) {
  Image3d<bool> in;
  in.MakeRoom(4, 4, 4);
  for (size_t i = 0; i < 64; ++i) {
    const Vs p = in.GetPos(i);
    in.SetVoxel(i, (p.x + p.y + p.z) % 2 == 1);
  }
  LabeledImage3d<size_t, bool> a, b, c;
  for (const auto& [nb, n] :
       {std::pair<Neighbourhood, size_t>(nb3D_6, 64), {nb3D_18, 2}, {nb3D_26, 2}}) {
    a.CreateRegions(in, nb);
    b.CreateRegionsOld(in, nb);
    c.CreateRegionsFF(in, nb);
    EXPECT_EQ(a.NumberOfComponents(), n);
    EXPECT_EQ(b.NumberOfComponents(), n);
    EXPECT_EQ(c.NumberOfComponents(), n);
  }
}

TEST(CreateRegions, CentreAndOffsetOrderDoNotMatter) {
  const Image3d<unsigned char> base =
      ormo_test::RandomIntegerImage<unsigned char>(6, 5, 4, 0, 2, 11);
  std::mt19937 rng(5);
  for (const auto& [plain, with_centre] : {std::pair<Neighbourhood, Neighbourhood>(nb2D_4, nb2D_o4),
                                           {nb3D_6, nb3D_o6},
                                           {nb3D_18, nb3D_o18},
                                           {nb3D_26, nb3D_o26}}) {
    Image3d<unsigned char> in(base);
    LabeledImage3d<unsigned short, unsigned short> ref;
    Image3d<unsigned short> wide;
    wide.MakeRoom(in.GetSize());
    for (size_t i = 0; i < in.GetImageSize(); ++i) wide.SetVoxel(i, in.GetVoxel(i));
    ref.CreateRegions(wide, plain);
    Neighbourhood shuffled = with_centre;
    std::shuffle(shuffled.offset.begin(), shuffled.offset.end(), rng);
    for (const Neighbourhood& nb : {with_centre, shuffled}) {
      LabeledImage3d<unsigned short, unsigned short> li;
      li.CreateRegions(wide, nb);
      EXPECT_EQ(VoxelsOf(li), VoxelsOf(ref));
      EXPECT_EQ(RowsOf(li), RowsOf(ref));
      LabeledImage3d<unsigned short, unsigned short> old;
      old.CreateRegionsOld(wide, nb);
      EXPECT_EQ(Partition(old), Partition(ref));
      EXPECT_EQ(RecordsFromVoxels(old, wide).size(), ref.NumberOfComponents());
    }
  }
}

TEST(CreateRegions, OnlyForwardOffsetsMakeEveryVoxelItsOwnComponent) {
  Neighbourhood forward;
  forward.offset = {{1, 0, 0}, {0, 1, 0}};
  Image3d<unsigned char> in = Zeros<unsigned char>(16, 15, 1);
  LabeledImage3d<unsigned char, unsigned char> li;
  li.CreateRegions(in, forward);
  EXPECT_EQ(li.max_label, 240);
  in = Zeros<unsigned char>(17, 15, 1);  // 255 voxels: one provisional label too many
  ORMO_EXPECT_THROW_MSG(li.CreateRegions(in, forward), InternalException,
                        "CreateRegions: Too many regions.");
}

TEST(Labellers, LabelLimitOfEachLabeller) {
  // Two-pass: provisional labels 1..254. Single pass: 0..254. Flood fill: 1..254.
  LabeledImage3d<unsigned char, unsigned char> li;
  Image3d<unsigned char> in = Alternating(254);
  li.CreateRegions(in, nb2D_4);
  EXPECT_EQ(li.max_label, 254);
  in = Alternating(255);
  li.max_label = 17;
  ORMO_EXPECT_THROW_MSG(li.CreateRegions(in, nb2D_4), InternalException,
                        "CreateRegions: Too many regions.");
  EXPECT_TRUE(li.components.empty());
  EXPECT_EQ(li.max_label, 17);
  EXPECT_EQ(li.GetSize(), Vs(255, 1, 1));

  li.CreateRegionsOld(in, nb2D_4);
  EXPECT_EQ(li.max_label, 254);
  EXPECT_EQ(li.NumberOfComponents(), 255u);
  in = Alternating(256);
  li.max_label = 17;
  ORMO_EXPECT_THROW_MSG(li.CreateRegionsOld(in, nb2D_4), InternalException,
                        "CreateRegions: Too many regions.");
  EXPECT_EQ(li.NumberOfComponents(), 255u);  // the classes found before the failure
  EXPECT_EQ(li.max_label, 17);

  in = Alternating(254);
  li.CreateRegionsFF(in, nb2D_4);
  EXPECT_EQ(li.max_label, 254);
  in = Alternating(255);
  li.max_label = 17;
  ORMO_EXPECT_THROW_MSG(li.CreateRegionsFF(in, nb2D_4), InternalException,
                        "CreateRegions: Too many regions.");
  EXPECT_EQ(li.NumberOfComponents(), 254u);
  EXPECT_EQ(li.GetVoxel(253), 254);
  EXPECT_EQ(li.GetVoxel(254), 0);
  EXPECT_EQ(li.max_label, 17);

  // The foreground labeller counts only the ones: 255 of them fail at the last.
  in = Alternating(509);
  li.CreateForegroundRegionsFF(in, nb2D_4);
  EXPECT_EQ(li.max_label, 254);
  in = Alternating(511);
  ORMO_EXPECT_THROW_MSG(li.CreateForegroundRegionsFF(in, nb2D_4), InternalException,
                        "CreateRegions: Too many regions.");
}

TEST(Labellers, EmptyInputGivesNoComponents) {
  Image3d<bool> in;
  in.MakeRoom(4, 0, 3);
  LabeledImage3d<int, bool> li;
  li.max_label = 5;
  li.components[5].volume = 1;
  li.CreateRegions(in, nb3D_26);
  EXPECT_EQ(li.GetSize(), Vs(4, 0, 3));
  EXPECT_EQ(li.NumberOfComponents(), 0u);
  EXPECT_EQ(li.max_label, 0);
  li.components[5].volume = 1;
  li.CreateRegionsOld(in, nb3D_26);
  EXPECT_EQ(li.NumberOfComponents(), 0u);
  EXPECT_EQ(li.max_label, 0);
  li.CreateRegionsFF(in, nb3D_26);
  EXPECT_EQ(li.NumberOfComponents(), 0u);
  li.CreateForegroundRegionsFF(in, nb3D_26);
  EXPECT_EQ(li.max_label, 0);
}

TEST(Labellers, KeepDisplacementAndReplaceEarlierRecords) {
  Image3d<unsigned short> in = ImageOf<unsigned short>(3, 1, 1, {3, 5, 5});
  const Vector3d<float> offset(1.5f, -2, 0);
  in.SetOffset(offset);
  in.SetResolution(Resolution(2, 3, 4));
  in.SetDescription({{"from", "input"}});
  for (int k = 0; k < 4; ++k) {
    LabeledImage3d<unsigned short, unsigned short> li;
    li.MakeRoom(5, 5, 5);
    li.SetAllVoxels(9);
    li.components[9].volume = 125;
    li.max_label = 9;
    li.SetDisplacement(Vector3d<int>(1, 2, 3));
    li.SetDescription({{"mine", "kept"}});
    switch (k) {
      case 0:
        li.CreateRegions(in, nb2D_8);
        break;
      case 1:
        li.CreateRegionsOld(in, nb2D_8);
        break;
      case 2:
        li.CreateRegionsFF(in, nb2D_8);
        break;
      default:
        li.CreateForegroundRegionsFF(in, nb2D_8);
    }
    EXPECT_EQ(li.GetDisplacement(), Vector3d<int>(1, 2, 3));
    EXPECT_EQ(li.GetSize(), Vs(3, 1, 1));
    EXPECT_EQ(li.GetOffset(), offset);
    EXPECT_EQ(li.GetResolution().GetRes(), Vector3d<float>(2, 3, 4));
    EXPECT_EQ(li.NumberOfComponents(), 2u);
    EXPECT_EQ(li.components.count(9), 0u);
    // The two passes leave the description alone; the fills take the input's.
    EXPECT_EQ(li.GetDescription().count(k < 2 ? "mine" : "from"), 1u) << k;
  }
}

// ---- flood-fill labelling ----------------------------------------------------------------------

TEST(CreateRegionsFF, OneValueIsOneComponentCoveringTheImage) {
  Image3d<unsigned char> in;
  in.MakeRoom(4, 3, 2);
  in.SetAllVoxels(7);
  LabeledImage3d<size_t, unsigned char> li;
  li.CreateRegionsFF(in, nb3D_6);
  EXPECT_EQ(RowsOf(li), (std::vector<Row>{Row(1, 0, 0, 0, 4, 3, 2, 24, true, 7)}));
  EXPECT_EQ(li.max_label, 1u);
}

TEST(CreateForegroundRegionsFF, ZerosStayZeroAndValuesSeparate) {
  Image3d<unsigned char> zeros = Zeros<unsigned char>(3, 3, 1);
  LabeledImage3d<unsigned char, unsigned char> li;
  li.CreateForegroundRegionsFF(zeros, nb2D_8);
  EXPECT_EQ(li.max_label, 0);
  EXPECT_TRUE(li.components.empty());
  EXPECT_EQ(VoxelsOf(li), std::vector<unsigned char>(9, 0));

  // 3 and 5 touch: two components of their own values; the background stays 0.
  Image3d<unsigned char> in = ImageOf<unsigned char>(4, 2, 1, {0, 3, 5, 0, 0, 3, 5, 5});
  li.CreateForegroundRegionsFF(in, nb2D_8);
  EXPECT_EQ(VoxelsOf(li), (std::vector<unsigned char>{0, 1, 2, 0, 0, 1, 2, 2}));
  EXPECT_EQ(RowsOf(li), (std::vector<Row>{Row(1, 1, 0, 0, 1, 2, 1, 2, true, 3),
                                          Row(2, 2, 0, 0, 2, 2, 1, 3, true, 5)}));
  li.CreateRegionsFF(in, nb2D_8);
  EXPECT_EQ(li.max_label, 4);  // the two background parts as well
}

TEST(CreateForegroundRegionsFF, CornerContactJoinsOnlyUnderEightConnectivity) {
  Image3d<bool> in = ImageOf<bool>(3, 3, 1, {1, 0, 0, 0, 1, 0, 0, 0, 0});
  LabeledImage3d<unsigned short, bool> li;
  li.CreateForegroundRegionsFF(in, nb2D_4);
  EXPECT_EQ(li.max_label, 2);
  li.CreateForegroundRegionsFF(in, nb2D_8);
  EXPECT_EQ(li.max_label, 1);
  EXPECT_EQ(RowsOf(li), (std::vector<Row>{Row(1, 0, 0, 0, 2, 2, 1, 2, true, 1)}));
}

TEST(CreateRegionsFF, OneSidedNeighbourhoodStillGivesAPartition) {
  // Only "up": without its opposite, the fill from the second voxel of the column would reach
  // and relabel the first, leaving its record counting voxels it no longer holds.
  Neighbourhood up;
  up.offset = {{0, -1, 0}};
  Image3d<unsigned char> in = ImageOf<unsigned char>(1, 3, 1, {4, 4, 4});
  LabeledImage3d<unsigned char, unsigned char> li;
  li.CreateRegionsFF(in, up);
  EXPECT_EQ(VoxelsOf(li), (std::vector<unsigned char>{1, 1, 1}));
  EXPECT_EQ(RowsOf(li), (std::vector<Row>{Row(1, 0, 0, 0, 1, 3, 1, 3, true, 4)}));
  li.CreateForegroundRegionsFF(in, up);
  EXPECT_EQ(RowsOf(li), RecordsFromVoxels(li, in));
}

// ---- agreement with scipy.ndimage and scikit-image ---------------------------------------------

struct FixtureCase {
  std::string name;
  size_t x, y, z, connectivity;
  std::vector<unsigned> voxels;
  std::vector<std::vector<size_t>> records;  // value, offset, size, count (sorted)
  std::vector<size_t> foreground;
};

std::vector<FixtureCase> ReadFixture() {
  std::ifstream in(std::string(ORMO_TEST_DATA_DIR) + "/labelling_scipy.txt");
  std::vector<FixtureCase> cases;
  std::string word;
  while (in >> word) {
    EXPECT_EQ(word, "case");
    FixtureCase c;
    size_t n = 0;
    in >> c.name >> c.x >> c.y >> c.z >> c.connectivity >> word;
    c.voxels.resize(c.x * c.y * c.z);
    for (unsigned& v : c.voxels) in >> v;
    in >> word >> n;
    c.records.assign(n, std::vector<size_t>(8));
    for (auto& r : c.records)
      for (size_t& v : r) in >> v;
    in >> word;
    c.foreground.resize(c.voxels.size());
    for (size_t& v : c.foreground) in >> v;
    cases.push_back(c);
  }
  return cases;
}

const Neighbourhood& Connectivity(size_t k) {
  switch (k) {
    case 4:
      return nb2D_4;
    case 8:
      return nb2D_8;
    case 6:
      return nb3D_6;
    case 18:
      return nb3D_18;
    default:
      return nb3D_26;
  }
}

TEST(Labellers, AgreeWithScipyAndScikitImage) {
  const std::vector<FixtureCase> cases = ReadFixture();
  ASSERT_EQ(cases.size(), 9u);
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.connectivity));
    Image3d<unsigned char> in;
    in.MakeRoom(c.x, c.y, c.z);
    for (size_t i = 0; i < c.voxels.size(); ++i)
      in.SetVoxel(i, static_cast<unsigned char>(c.voxels[i]));
    const Neighbourhood& nb = Connectivity(c.connectivity);
    LabeledImage3d<size_t, unsigned char> two, one, ff, fg;
    two.CreateRegions(in, nb);
    one.CreateRegionsOld(in, nb);
    ff.CreateRegionsFF(in, nb);
    fg.CreateForegroundRegionsFF(in, nb);

    // The same partition, and the records each labeller keeps match its voxels.
    EXPECT_EQ(Partition(one), Partition(two));
    EXPECT_EQ(Partition(ff), Partition(two));
    EXPECT_EQ(VoxelsOf(ff), VoxelsOf(two));  // both number by first voxel
    EXPECT_EQ(RowsOf(two), RecordsFromVoxels(two, in));
    EXPECT_EQ(RowsOf(one), RecordsFromVoxels(one, in));
    EXPECT_EQ(RowsOf(ff), RecordsFromVoxels(ff, in));
    EXPECT_EQ(two.max_label, two.NumberOfComponents());

    // Box and count of every component as scipy finds them.
    std::vector<std::vector<size_t>> got;
    for (const auto& e : two.components) {
      const ComponentInfo<size_t, unsigned char>& r = e.second;
      got.push_back({r.value, r.voi.offset.x, r.voi.offset.y, r.voi.offset.z, r.voi.size.x,
                     r.voi.size.y, r.voi.size.z, r.volume});
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.records);

    // skimage's foreground labels, up to their names; 0 stays 0 in both.
    const std::vector<size_t> mine = VoxelsOf(fg);
    for (size_t i = 0; i < mine.size(); ++i) ASSERT_EQ(mine[i] == 0, c.foreground[i] == 0) << i;
    Image3d<size_t> theirs;
    theirs.MakeRoom(in.GetSize());
    for (size_t i = 0; i < mine.size(); ++i) theirs.SetVoxel(i, c.foreground[i]);
    EXPECT_EQ(Partition(fg), Partition(theirs));
    EXPECT_EQ(RowsOf(fg), [&] {
      std::vector<Row> rows = RecordsFromVoxels(fg, in);
      rows.erase(rows.begin());  // the background, which has no record
      return rows;
    }());
  }
}

TEST(Labellers, ManyMergesKeepTheRasterNumbering) {
  // Combs whose teeth join only at their foot: many provisional labels per component, merged
  // late, in every label type.
  Image3d<bool> in;
  in.MakeRoom(40, 12, 3);
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    const Vs p = in.GetPos(i);
    in.SetVoxel(i, (p.x % 2 == 0 && p.y % 6 != 5) || p.y % 6 == 4);
  }
  LabeledImage3d<size_t, bool> ref;
  ref.CreateRegionsFF(in, nb3D_6);
  LabeledImage3d<unsigned short, bool> two;
  two.CreateRegions(in, nb3D_6);
  LabeledImage3d<int, bool> one;
  one.CreateRegionsOld(in, nb3D_6);
  EXPECT_EQ(Partition(two), Partition(ref));
  EXPECT_EQ(Partition(one), Partition(ref));
  for (size_t i = 0; i < in.GetImageSize(); ++i)
    ASSERT_EQ(static_cast<size_t>(two.GetVoxel(i)), ref.GetVoxel(i)) << i;
  EXPECT_EQ(RowsOf(one), RecordsFromVoxels(one, in));
}

// ---- slow references on unusual neighbourhoods --------------------------------------------------

// Labels numbered by first voxel for the connectivity "i joins i + o when o precedes the centre
// in raster order and both hold one value" (and, with x_joins, i joins i - (1, 0, 0) too),
// worked out pair by pair with a plain union-find over voxels.
template <class V>
std::vector<size_t> ReferenceLabels(const Image3d<V>& in, const Neighbourhood& nb, bool x_joins,
                                    bool foreground_only) {
  const size_t n = in.GetImageSize();
  std::vector<size_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = i;
  auto find = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  Neighbourhood offsets = nb;
  if (x_joins) offsets.offset.emplace_back(-1, 0, 0);
  for (size_t i = 0; i < n; ++i) {
    const Vs p = in.GetPos(i);
    for (const Vector3d<int>& o : offsets.offset) {
      const bool before = o.z < 0 || (o.z == 0 && (o.y < 0 || (o.y == 0 && o.x < 0)));
      const Vector3d<int> q(int(p.x) + o.x, int(p.y) + o.y, int(p.z) + o.z);
      if (!before || !in.Include(q)) continue;
      const size_t j = in.GetIndex(size_t(q.x), size_t(q.y), size_t(q.z));
      if (in.GetVoxel(j) == in.GetVoxel(i)) parent[find(i)] = find(j);
    }
  }
  std::map<size_t, size_t> number;
  std::vector<size_t> out(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (foreground_only && in.GetVoxel(i) == V()) continue;
    out[i] = number.emplace(find(i), number.size() + 1).first->second;
  }
  return out;
}

std::vector<Neighbourhood> UnusualNeighbourhoods() {
  std::vector<std::vector<Vector3d<int>>> lists = {
      {{-2, 0, 0}},                           // in-row gap, no x-neighbour
      {{-1, -1, 0}, {1, -1, 0}},              // diagonals only: every run is one voxel
      {{-1, 0, 0}, {-2, -1, 0}, {2, -1, 0}},  // dx not consecutive in one row
      {{0, 3, -1}, {-1, 0, 0}},               // reaches into the slice before, rows ahead
      {{-3, -2, -1}, {2, -2, 0}, {-1, 0, 0}, {0, 0, -2}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},                // forward only
      {{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {-1, 0, 0}},  // centre and a repeated offset
      {{-12, 0, 0}, {3, -9, 0}, {-1, 0, -7}, {20, 1, -1}, {-1, 0, 0}},  // beyond the image
  };
  std::vector<Neighbourhood> out;
  for (auto& l : lists) {
    Neighbourhood nb;
    nb.offset = l;
    out.push_back(nb);
  }
  out.push_back(nb3D_26);
  return out;
}

TEST(CreateRegions, MatchesAVoxelPairReferenceOnUnusualNeighbourhoods) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    Image3d<unsigned char> in =
        ormo_test::RandomIntegerImage<unsigned char>(9, 7, seed == 4 ? 1 : 5, 0, 2, seed);
    for (const Neighbourhood& nb : UnusualNeighbourhoods()) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " nb " << nb);
      const std::vector<size_t> want = ReferenceLabels(in, nb, false, false);
      LabeledImage3d<size_t, unsigned char> two, one;
      two.CreateRegions(in, nb);
      EXPECT_EQ(VoxelsOf(two), want);
      EXPECT_EQ(RowsOf(two), RecordsFromVoxels(two, in));
      one.CreateRegionsOld(in, nb);
      Image3d<size_t> ref;
      ref.MakeRoom(in.GetSize());
      for (size_t i = 0; i < want.size(); ++i) ref.SetVoxel(i, want[i]);
      EXPECT_EQ(Partition(one), Partition(ref));
      EXPECT_EQ(RowsOf(one), RecordsFromVoxels(one, in));
    }
  }
}

// The flood-fill labelling done literally: a fill from every voxel not yet labelled, under the
// neighbourhood together with its opposite offsets.
template <class L, class V>
void LiteralFloodFills(const Image3d<V>& in, const Neighbourhood& nb, bool foreground_only,
                       Image3d<L>& labels, std::vector<Row>& rows) {
  Neighbourhood both = nb + (-nb);
  labels.MakeRoom(in.GetSize());
  labels.Clear();
  rows.clear();
  L next = 0;
  for (size_t i = 0; i < in.GetImageSize(); ++i) {
    if ((foreground_only && in.GetVoxel(i) == V()) || labels.GetVoxel(i) != 0) continue;
    ++next;
    rows.push_back(RowOf(next, FloodFill(in, labels, next, i, both)));
  }
}

TEST(CreateRegionsFF, EqualsOneFillPerComponentOnThePredefinedNeighbourhoods) {
  const Neighbourhood* nbs[] = {&nb2D_4, &nb2D_8, &nb3D_6, &nb3D_18, &nb3D_26, &nb3D_o26};
  for (unsigned seed = 4; seed <= 6; ++seed) {
    const Image3d<unsigned short> in =
        ormo_test::RandomIntegerImage<unsigned short>(8, 6, 5, 0, 2, seed);
    for (const Neighbourhood* nb : nbs)
      for (bool foreground : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " nb " << *nb << foreground);
        Image3d<unsigned short> labels;
        std::vector<Row> rows;
        LiteralFloodFills(in, *nb, foreground, labels, rows);
        LabeledImage3d<unsigned short, unsigned short> li;
        if (foreground)
          li.CreateForegroundRegionsFF(in, *nb);
        else
          li.CreateRegionsFF(in, *nb);
        EXPECT_EQ(VoxelsOf(li), VoxelsOf(labels));
        EXPECT_EQ(RowsOf(li), rows);
        EXPECT_EQ(li.max_label, rows.size());
      }
  }
}

TEST(CreateRegionsFF, UnusualNeighbourhoodsStillGiveAPartition) {
  // Off-row offsets with |dx| of 2 or more, or dx = 1 without dx = 0, are where a single fill
  // skips part of a neighbouring row at the right edge; the labellers join exactly the voxels
  // that x-neighbours and the off-row offsets (taken both ways) connect, in-row offsets aside.
  for (unsigned seed = 4; seed <= 6; ++seed) {
    const Image3d<unsigned short> in =
        ormo_test::RandomIntegerImage<unsigned short>(8, 6, 5, 0, 2, seed);
    for (const Neighbourhood& nb : UnusualNeighbourhoods()) {
      Neighbourhood off_row;
      for (const Vector3d<int>& o : (nb + (-nb)).offset)
        if (o.y != 0 || o.z != 0) off_row.offset.push_back(o);
      for (bool foreground : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " nb " << nb << foreground);
        LabeledImage3d<unsigned short, unsigned short> li;
        if (foreground)
          li.CreateForegroundRegionsFF(in, nb);
        else
          li.CreateRegionsFF(in, nb);
        const std::vector<size_t> want = ReferenceLabels(in, off_row, true, foreground);
        EXPECT_EQ(std::vector<size_t>(li.begin(), li.end()), want);
        std::vector<Row> rows = RecordsFromVoxels(li, in);
        if (foreground && !rows.empty() && std::get<0>(rows.front()) == 0) rows.erase(rows.begin());
        EXPECT_EQ(RowsOf(li), rows);
      }
    }
  }
}

TEST(CreateRegionsFF, ManyProvisionalLabelsFewComponentsStillFit) {
  // Combs: each tooth starts a label of its own in a row-by-row scan, yet the comb is one
  // component. 200 components need far more than 254 provisional labels.
  Image3d<unsigned char> in = Zeros<unsigned char>(60, 4, 200);
  for (size_t z = 0; z < 200; z += 2)
    for (size_t x = 0; x < 60; ++x) {
      in.SetVoxel(x, 3, z, 1);
      if (x % 2 == 0) in.SetVoxel(x, 0, z, 1), in.SetVoxel(x, 1, z, 1), in.SetVoxel(x, 2, z, 1);
    }
  LabeledImage3d<unsigned char, unsigned char> li;
  li.CreateForegroundRegionsFF(in, nb2D_4);
  EXPECT_EQ(li.max_label, 100);
  Image3d<unsigned char> labels;
  std::vector<Row> rows;
  LiteralFloodFills(in, nb2D_4, true, labels, rows);
  EXPECT_EQ(VoxelsOf(li), VoxelsOf(labels));
  EXPECT_EQ(RowsOf(li), rows);
  // The two-pass labeller counts provisional labels and runs out.
  ORMO_EXPECT_THROW_MSG(li.CreateRegions(in, nb2D_4), InternalException,
                        "CreateRegions: Too many regions.");
}

// ---- the labellers before the run table --------------------------------------------------------

template <class L, class V>
LabeledImage3d<L, V> StaleLabels(const Vector3d<size_t>& size) {
  LabeledImage3d<L, V> li;
  li.MakeRoom(size);
  for (size_t i = 0; i < li.GetImageSize(); ++i) li.SetVoxel(i, static_cast<L>(i % 5 + 3));
  return li;
}

// What a labeller left: the exception's message (empty without one) and the labelled image.
// The labelled image starts with stale labels at the input's size, as a reused one has them:
// every voxel must be written, zeros too.
template <class L, class V, class F>
std::pair<std::string, LabeledImage3d<L, V>> Outcome(const Vector3d<size_t>& size, F labeller) {
  LabeledImage3d<L, V> li = StaleLabels<L, V>(size);
  li.max_label = 7;  // a failure leaves it
  std::string message;
  try {
    labeller(li);
  } catch (const InternalException& e) {
    message = e.GetMessage();
  }
  return {message, li};
}

// The three run-based labellers of every label type against the reference on in. Where the
// two-pass labeller fails, its voxels are left as the call found them, where the reference has
// written provisional labels into some.
template <class V>
void ExpectReferenceOutcomes(const Image3d<V>& in, const Neighbourhood& nb) {
  auto one_type = [&](auto label) {
    using L = decltype(label);
    using LI = LabeledImage3d<L, V>;
    for (int which = 0; which < 3; ++which) {
      SCOPED_TRACE(::testing::Message() << "labeller " << which << " label type "
                                        << sizeof(L) << (std::is_signed_v<L> ? "s" : "u"));
      auto got = Outcome<L, V>(in.GetSize(), [&](LI& li) {
        Image3d<V> copy(in);
        if (which == 0) li.CreateRegions(copy, nb);
        if (which == 1) li.CreateRegionsFF(in, nb);
        if (which == 2) li.CreateForegroundRegionsFF(in, nb);
      });
      auto want = Outcome<L, V>(in.GetSize(), [&](LI& li) {
        if (which == 0) ormo_ref::CreateRegions(li, in, nb);
        if (which > 0) ormo_ref::FloodFillRegions(li, in, nb, which == 2);
      });
      EXPECT_EQ(got.first, want.first);
      if (which == 0 && !got.first.empty()) {
        EXPECT_EQ(got.second.max_label, want.second.max_label);
        EXPECT_EQ(RowsOf(got.second), RowsOf(want.second));
        const LI stale = StaleLabels<L, V>(in.GetSize());
        EXPECT_EQ(std::vector<L>(got.second.begin(), got.second.end()),
                  std::vector<L>(stale.begin(), stale.end()));
      } else {
        ormo_test::ExpectSameLabels(got.second, want.second);
      }
    }
  };
#define ORMO_TEST_REFERENCE_(L, W) \
  if constexpr (std::is_same_v<V, W>) one_type(static_cast<L>(0));
  ORMO_LABELED_IMAGE_PAIRS(ORMO_TEST_REFERENCE_)
#undef ORMO_TEST_REFERENCE_
}

// Values 0 .. levels - 1: independent voxels where 1 - density of them are 0, or with blobs,
// noise averaged over 3 x 3 x 3 twice and cut at the quantiles 1 - density, ...
template <class V>
Image3d<V> RandomMask(Vs size, double density, bool blobs, unsigned levels, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> f(size.x * size.y * size.z);
  for (double& v : f) v = u(rng);
  Image3d<double> noise = ImageOf<double>(size.x, size.y, size.z, f);
  for (int pass = 0; blobs && pass < 2; ++pass) {
    Image3d<double> avg = noise;
    for (size_t i = 0; i < f.size(); ++i) {
      const Vs p = noise.GetPos(i);
      double sum = 0;
      int n = 0;
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const Vector3d<int> q(int(p.x) + dx, int(p.y) + dy, int(p.z) + dz);
            if (!noise.Include(q)) continue;
            sum += noise.GetVoxel(size_t(q.x), size_t(q.y), size_t(q.z));
            ++n;
          }
      avg.SetVoxel(i, sum / n);
    }
    noise = avg;
  }
  std::vector<double> sorted(noise.begin(), noise.end());
  std::sort(sorted.begin(), sorted.end());
  Image3d<V> out;
  out.MakeRoom(size);
  for (size_t i = 0; i < f.size(); ++i) {
    // The share of voxels below this one, mapped to a level: the top density of voxels are
    // non-zero, split evenly among the levels above 0.
    const double rank = double(std::lower_bound(sorted.begin(), sorted.end(), noise.GetVoxel(i)) -
                               sorted.begin()) /
                        double(f.size());
    const double above = rank - (1 - density);
    const unsigned level =
        above < 0 ? 0u : std::min(levels - 1, 1 + unsigned(above / density * (levels - 1)));
    out.SetVoxel(i, static_cast<V>(level));
  }
  return out;
}

TEST(Labellers, RunTableMatchesTheReferenceOnRandomMasks) {
  // Solid, flat, thin and empty shapes, rows shorter and longer than 64 voxels and ending
  // inside a word.
  const Vs shapes[] = {{37, 29, 11}, {64, 48, 1},  {1, 200, 1}, {200, 1, 1},
                       {1, 1, 200},  {1, 30, 40},  {30, 1, 40}, {130, 3, 2},
                       {64, 5, 3},   {65, 4, 3},   {128, 3, 2},  {0, 5, 5}};
  const Neighbourhood* nbs[] = {&nb2D_4, &nb2D_8, &nb3D_6, &nb3D_18, &nb3D_26};
  unsigned seed = 0;
  for (const Vs& shape : shapes)
    for (const double density : {0.05, 0.3, 0.5, 0.7, 0.95})
      for (const bool blobs : {false, true}) {
        ++seed;
        const Image3d<bool> mask = RandomMask<bool>(shape, density, blobs, 2, seed);
        const Image3d<unsigned char> grey =
            RandomMask<unsigned char>(shape, density, blobs, 4, seed);
        const Image3d<unsigned short> wide =
            RandomMask<unsigned short>(shape, density, blobs, 3, seed);
        for (const Neighbourhood* nb : nbs) {
          SCOPED_TRACE(::testing::Message() << shape << " density " << density << " blobs "
                                            << blobs << " nb " << *nb);
          ExpectReferenceOutcomes(mask, *nb);
          ExpectReferenceOutcomes(grey, *nb);
          ExpectReferenceOutcomes(wide, *nb);
        }
      }
}

// Binary rows are paired from their bits with the popcnt instruction where the processor has
// it, else with a portable count; both must give the reference's labels.
TEST(Labellers, BitPairingOfBinaryRowsMatchesTheReferenceWithEitherBitCount) {
  struct Pattern {
    const char* name;
    bool (*at)(size_t x, size_t y, size_t z, size_t X);
  };
  const Pattern patterns[] = {
      // Runs of one voxel: diagonal corners at every x, at the word edges and the row ends.
      {"checkerboard", [](size_t x, size_t y, size_t z, size_t) { return (x + y + z) % 2 == 0; }},
      {"stripes", [](size_t x, size_t, size_t, size_t) { return x % 2 == 1; }},
      // Full, empty and dense rows in one image: dense rows reach rows without bits.
      {"full, empty, dense",
       [](size_t x, size_t y, size_t z, size_t) {
         const size_t k = (y + 2 * z) % 3;
         return k == 0 || (k == 2 && (x / 3 + y) % 2 == 0);
       }},
      // Dense rows whose runs touch the last voxel, and one voxel per row next to them.
      {"dense ends",
       [](size_t x, size_t y, size_t z, size_t X) {
         return (y + z) % 2 ? x == (y * 61) % X : (x + y) % 3 != 1 || x + 1 == X;
       }},
  };
  // Rows two back across dx -1 .. 1, and a repeated offset: still paired from the bits.
  Neighbourhood reach2;
  reach2.offset = {{-1, 0, 0}, {-1, -2, 0}, {0, -2, 0}, {1, -2, 0}, {0, 1, -1}, {0, 1, -1}};
  const Neighbourhood* nbs[] = {&nb2D_4, &nb2D_8, &nb3D_6, &nb3D_18, &nb3D_26, &reach2};
  struct Restore {
    ~Restore() { detail::UsePortablePopCount(false); }
  } restore;
  for (const bool portable : {false, true}) {
    detail::UsePortablePopCount(portable);
    unsigned seed = 1000;
    for (const size_t X : {1, 2, 63, 64, 65, 127, 128, 129}) {
      const Vs size(X, 5, 3);
      std::vector<Image3d<bool>> masks;
      for (const Pattern& p : patterns) {
        Image3d<bool> m;
        m.MakeRoom(size);
        for (size_t i = 0; i < m.GetImageSize(); ++i) {
          const Vs q = m.GetPos(i);
          m.SetVoxel(i, p.at(q.x, q.y, q.z, X));
        }
        masks.push_back(m);
      }
      for (const double density : {0.3, 0.5, 0.7})
        for (const bool blobs : {false, true})
          masks.push_back(RandomMask<bool>(size, density, blobs, 2, ++seed));
      for (size_t m = 0; m < masks.size(); ++m)
        for (const Neighbourhood* nb : nbs) {
          SCOPED_TRACE(::testing::Message() << "portable " << portable << " width " << X
                                            << " mask " << m << " nb " << *nb);
          ExpectReferenceOutcomes(masks[m], *nb);
        }
    }
  }
}

TEST(Labellers, RunTableMatchesTheReferenceOnTheLongestRowsOfEachPositionWidth) {
  // 65536 positions still fit the narrow run table, 65537 do not.
  for (const size_t x : {size_t(65536), size_t(65537)}) {
    const Image3d<bool> mask = RandomMask<bool>(Vs(x, 2, 2), 0.5, false, 2, unsigned(x));
    const Image3d<unsigned char> grey =
        RandomMask<unsigned char>(Vs(x, 3, 1), 0.7, false, 3, unsigned(x));
    for (const Neighbourhood* nb : {&nb2D_8, &nb3D_6}) {
      SCOPED_TRACE(::testing::Message() << x << " nb " << *nb);
      ExpectReferenceOutcomes(mask, *nb);
      ExpectReferenceOutcomes(grey, *nb);
    }
  }
}

TEST(Labellers, RunTableMatchesTheReferenceOnALabelImageStreamedPastTheCaches) {
  // 8 MB of size_t labels and more; rows of odd length start at every 8-byte alignment.
  const Image3d<unsigned short> grey =
      RandomMask<unsigned short>(Vs(1025, 1024, 1), 0.6, false, 3, 11);
  ExpectReferenceOutcomes(grey, nb2D_8);
  // A binary mask: int labels stream too, and their rows start at every 4-byte alignment.
  const Image3d<bool> mask = RandomMask<bool>(Vs(1023, 2051, 1), 0.6, false, 2, 12);
  ExpectReferenceOutcomes(mask, nb2D_8);
}

TEST(Labellers, RunTableMatchesTheReferenceOnUnusualNeighbourhoods) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const Vs shape = seed == 3 ? Vs(70, 9, 1) : Vs(70, 9, 6);
    const Image3d<bool> mask = RandomMask<bool>(shape, 0.4, seed == 2, 2, seed);
    const Image3d<unsigned char> grey = RandomMask<unsigned char>(shape, 0.6, seed == 2, 3, seed);
    for (const Neighbourhood& nb : UnusualNeighbourhoods()) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " nb " << nb);
      ExpectReferenceOutcomes(mask, nb);
      ExpectReferenceOutcomes(grey, nb);
    }
  }
}

// ---- removing and merging ----------------------------------------------------------------------

// A 10 x 8 plane: component 1 (3x3 at the origin), 2 (3x3 at (0, 0)-(2, 2) of rows 5..7),
// 7 (2x2 at (4, 4)), background 0 without a record.
LabeledImage3d<unsigned char, bool> ThreeComponents() {
  LabeledImage3d<unsigned char, bool> li;
  li.MakeRoom(10, 8, 1);
  li.Clear();
  auto put = [&](unsigned char label, Box box) {
    for (size_t y = 0; y < box.size.y; ++y)
      for (size_t x = 0; x < box.size.x; ++x)
        li.SetVoxel(box.offset.x + x, box.offset.y + y, 0, label);
    li.components[label] = ComponentInfo<unsigned char, bool>(box, box.Size(), true, true);
  };
  put(1, Box(0, 0, 0, 3, 3, 1));
  put(2, Box(0, 5, 0, 3, 3, 1));
  put(7, Box(4, 4, 0, 2, 2, 1));
  li.max_label = 7;
  return li;
}

TEST(RemoveComponent, ClearsItsVoxelsAndFollowsTheHighestLabel) {
  LabeledImage3d<unsigned char, bool> li = ThreeComponents();
  li.RemoveComponent(1);
  EXPECT_EQ(li.max_label, 7);
  EXPECT_EQ(li.GetVoxel(0), 0);
  li.RemoveComponent(7);
  EXPECT_EQ(li.max_label, 2);
  EXPECT_EQ(li.GetVoxel(4, 4, 0), 0);
  EXPECT_EQ(li.GetVoxel(0, 5, 0), 2);
  li.RemoveComponent(2);
  EXPECT_EQ(li.max_label, 0);
  EXPECT_TRUE(li.components.empty());
  EXPECT_EQ(VoxelsOf(li), std::vector<unsigned char>(80, 0));
}

TEST(RemoveComponent, OnlyTheLabelInsideTheBoxAndClippedToTheImage) {
  LabeledImage3d<unsigned char, bool> li = ThreeComponents();
  li.components[1].voi = Box(0, 0, 0, 6, 6, 1);  // overlaps 7's voxels
  li.RemoveComponent(1);
  EXPECT_EQ(li.GetVoxel(4, 4, 0), 7);
  // A record whose box reaches past the image is cut to it.
  li.components[2].voi = Box(0, 5, 0, 400, 9000, 7);
  li.RemoveComponent(2);
  EXPECT_EQ(li.GetVoxel(2, 7, 0), 0);
  li.components[9].voi = Box(300, 300, 300, 5, 5, 5);
  li.RemoveComponent(9);
  EXPECT_EQ(li.GetVoxel(4, 4, 0), 7);
}

TEST(MergeComponents, RelabelsTheSecondAndJoinsTheRecords) {
  LabeledImage3d<unsigned char, bool> li = ThreeComponents();
  const LabeledImage3d<unsigned char, bool> before = li;
  li.MergeComponents(2, 2);
  EXPECT_EQ(VoxelsOf(li), VoxelsOf(before));
  EXPECT_EQ(RowsOf(li), RowsOf(before));

  li.components[2].voi = Box(0, 0, 0, 3, 3, 1);
  li.components[2].value = false;
  li.MergeComponents(2, 7);  // the highest label into another
  EXPECT_EQ(li.GetVoxel(4, 4, 0), 2);
  EXPECT_EQ(li.GetVoxel(5, 5, 0), 2);
  EXPECT_EQ(li.components.count(7), 0u);
  EXPECT_EQ(RowOf<unsigned char>(2, li.components.at(2)), Row(2, 0, 0, 0, 6, 6, 1, 13, true, 0));
  EXPECT_EQ(li.max_label, 7);
  EXPECT_EQ(li.FindAndSetMaxLabel(), 2u);
}

TEST(EditingComponents, MissingLabelsAreRefusedBeforeAnyChange) {
  LabeledImage3d<unsigned char, bool> li = ThreeComponents();
  const LabeledImage3d<unsigned char, bool> before = li;
  ORMO_EXPECT_THROW_MSG(li.RemoveComponent(3), InternalException,
                        "LabeledImage3d::RemoveComponent: No such label.");
  ORMO_EXPECT_THROW_MSG(li.MergeComponents(1, 3), InternalException,
                        "LabeledImage3d::MergeComponents: No such label.");
  ORMO_EXPECT_THROW_MSG(li.MergeComponents(3, 1), InternalException,
                        "LabeledImage3d::MergeComponents: No such label.");
  Image3d<bool> mask = Zeros<bool>(2, 2, 2);
  mask.SetOffset(Vector3d<float>(9, 9, 9));
  ORMO_EXPECT_THROW_MSG(li.GetComponentMask(3, mask), InternalException,
                        "ormolib::LabeledImage3d - wrong component index");
  EXPECT_EQ(mask.GetSize(), Vs(2, 2, 2));
  EXPECT_EQ(mask.GetOffset(), Vector3d<float>(9, 9, 9));
  EXPECT_EQ(VoxelsOf(li), VoxelsOf(before));
  EXPECT_EQ(RowsOf(li), RowsOf(before));
  EXPECT_EQ(li.max_label, 7);
}

// ---- component masks ---------------------------------------------------------------------------

// A mask of the labelled image's placement with the given true voxels.
Image3d<bool> MaskOf(const Image3d<unsigned char>& li, Vs size, std::vector<Vs> on) {
  Image3d<bool> m = Zeros<bool>(size.x, size.y, size.z);
  m.SetOffset(li.GetOffset());
  m.SetResolution(li.GetResolution());
  for (const Vs& p : on) m.SetVoxel(p, true);
  return m;
}

TEST(AddNewComponent, WritesTheNextLabelAndItsRecord) {
  LabeledImage3d<unsigned char, unsigned char> li;
  li.MakeRoom(6, 5, 1);
  li.Clear();
  li.SetResolution(Resolution(2, 2, 1));
  li.SetOffset(Vector3d<float>(1, 1, 0));
  // Nothing true, or no voxels at all: 0 and no change.
  EXPECT_EQ(li.AddNewComponent(MaskOf(li, Vs(3, 3, 1), {})), 0);
  EXPECT_EQ(li.AddNewComponent(MaskOf(li, Vs(0, 0, 0), {})), 0);
  EXPECT_TRUE(li.components.empty());
  EXPECT_EQ(li.max_label, 0);

  const Image3d<bool> mask = MaskOf(li, Vs(8, 8, 1), {{1, 1, 0}, {2, 3, 0}});  // larger than li
  EXPECT_EQ(li.AddNewComponent(mask), 1);
  EXPECT_EQ(li.AddNewComponent(mask), 2);  // the voxels carry the later label
  EXPECT_EQ(li.GetVoxel(1, 1, 0), 2);
  EXPECT_EQ(li.GetVoxel(2, 3, 0), 2);
  EXPECT_EQ(RowsOf(li), (std::vector<Row>{Row(1, 1, 1, 0, 2, 3, 1, 2, false, 255),
                                          Row(2, 1, 1, 0, 2, 3, 1, 2, false, 255)}));
  // The next label follows the largest key even when max_label was left below it.
  li.max_label = 0;
  EXPECT_EQ(li.AddNewComponent(MaskOf(li, Vs(1, 1, 1), {{0, 0, 0}})), 3);
  EXPECT_TRUE(li.components.at(3).border);
  EXPECT_EQ(li.max_label, 3);
}

TEST(AddNewComponent, RefusalsChangeNothing) {
  LabeledImage3d<unsigned char, unsigned char> li;
  li.MakeRoom(4, 4, 1);
  li.Clear();
  li.components[4].volume = 1;
  li.max_label = 4;
  const LabeledImage3d<unsigned char, unsigned char> before = li;
  auto unchanged = [&] {
    EXPECT_EQ(VoxelsOf(li), VoxelsOf(before));
    EXPECT_EQ(RowsOf(li), RowsOf(before));
    EXPECT_EQ(li.max_label, before.max_label);
  };
  Image3d<bool> other_res = MaskOf(li, Vs(0, 0, 0), {});
  other_res.SetResolution(Resolution(1, 1, 1));
  ORMO_EXPECT_THROW_MSG(li.AddNewComponent(other_res), InternalException,
                        "ormolib::LabeledImage3d - different resolution");
  ORMO_EXPECT_THROW_MSG(li.UpdateComponent(4, other_res), InternalException,
                        "ormolib::LabeledImage3d - different resolution");
  // The first true voxel lands inside, the last outside: nothing is written.
  for (const Vector3d<float>& shift :
       {Vector3d<float>(0.25f, 0, 0), Vector3d<float>(-0.15f, 0, 0), Vector3d<float>(0, 0, 0.1f)}) {
    Image3d<bool> m = MaskOf(li, Vs(4, 4, 1), {{0, 0, 0}, {3, 3, 0}});
    m.SetOffset(shift);  // 2.5, -1.5 and 1 voxel at the undefined resolution (10 per micron)
    ORMO_EXPECT_THROW_MSG(li.AddNewComponent(m), InternalException,
                          "ormolib::LabeledImage3d - invalid position");
    ORMO_EXPECT_THROW_MSG(li.UpdateComponent(1, m), InternalException,
                          "ormolib::LabeledImage3d - invalid position");
    unchanged();
  }
  li.components[255].volume = 1;
  ORMO_EXPECT_THROW_MSG(li.AddNewComponent(MaskOf(li, Vs(1, 1, 1), {{0, 0, 0}})), InternalException,
                        "LabeledImage3d::AddNewComponent: Too many regions.");
  EXPECT_EQ(li.GetVoxel(0), 0);
  EXPECT_EQ(li.max_label, 4);
}

TEST(UpdateComponent, RewritesTheRecordFromTheMaskOnly) {
  LabeledImage3d<unsigned char, bool> li = ThreeComponents();
  // A smaller mask over component 1: its other voxels keep the label; component 7 loses a
  // voxel to it without its record changing.
  li.UpdateComponent(1, MaskOf(li, Vs(6, 6, 1), {{1, 1, 0}, {4, 4, 0}}));
  EXPECT_EQ(li.GetVoxel(0, 0, 0), 1);
  EXPECT_EQ(li.GetVoxel(4, 4, 0), 1);
  EXPECT_EQ(RowOf<unsigned char>(1, li.components.at(1)), Row(1, 1, 1, 0, 4, 4, 1, 2, false, 1));
  EXPECT_EQ(li.components.at(7).volume, 4u);
  // A label without a record gets one; max_label stays; label 0 is an ordinary label.
  li.UpdateComponent(9, MaskOf(li, Vs(10, 8, 1), {{9, 7, 0}}));
  EXPECT_EQ(li.max_label, 7);
  EXPECT_EQ(RowOf<unsigned char>(9, li.components.at(9)), Row(9, 9, 7, 0, 1, 1, 1, 1, true, 1));
  li.UpdateComponent(0, MaskOf(li, Vs(1, 1, 1), {{0, 0, 0}}));
  EXPECT_EQ(li.GetVoxel(0), 0);
  EXPECT_EQ(li.components.count(0), 1u);
  // An all-false mask: an empty record at the origin, which lies on the border.
  li.UpdateComponent(2, MaskOf(li, Vs(3, 3, 1), {}));
  EXPECT_EQ(RowOf<unsigned char>(2, li.components.at(2)), Row(2, 0, 0, 0, 0, 0, 0, 0, true, 1));
  EXPECT_EQ(li.GetVoxel(0, 5, 0), 2);
  Image3d<bool> mask;
  li.GetComponentMask(2, mask);
  EXPECT_EQ(mask.GetSize(), Vs(0, 0, 0));
  EXPECT_EQ(mask.GetOffset(), li.GetOffset());
  // In an image of one voxel no axis has a border.
  LabeledImage3d<unsigned char, bool> one;
  one.MakeRoom(1, 1, 1);
  one.Clear();
  one.UpdateComponent(1, MaskOf(one, Vs(1, 1, 1), {}));
  EXPECT_EQ(RowOf<unsigned char>(1, one.components.at(1)), Row(1, 0, 0, 0, 0, 0, 0, 0, false, 1));
}

TEST(GetComponentMask, CoversTheBoxAndPlacesItBack) {
  LabeledImage3d<unsigned char, bool> li = ThreeComponents();
  li.SetOffset(Vector3d<float>(2, -1, 0));
  li.SetResolution(Resolution(4, 2, 1));
  li.SetVoxel(5, 5, 0, 1);  // a stray 1 outside 1's box is not taken
  li.SetVoxel(1, 1, 0, 0);  // a hole is
  Image3d<bool> mask;
  mask.SetDescription({{"kept", "yes"}});
  li.GetComponentMask(7, mask);
  EXPECT_EQ(mask.GetSize(), Vs(2, 2, 1));
  EXPECT_EQ(mask.GetOffset(), Vector3d<float>(3, 1, 0));
  EXPECT_EQ(mask.GetResolution().GetRes(), Vector3d<float>(4, 2, 1));
  EXPECT_EQ(mask.GetDescription().count("kept"), 1u);
  li.GetComponentMask(1, mask);
  EXPECT_EQ(VoxelsOf(mask), (std::vector<bool>{1, 1, 1, 1, 0, 1, 1, 1, 1}));
  // Back again: the same voxels, the record recomputed.
  li.UpdateComponent(1, mask);
  EXPECT_EQ(RowOf<unsigned char>(1, li.components.at(1)), Row(1, 0, 0, 0, 3, 3, 1, 8, true, 1));
  EXPECT_EQ(li.GetVoxel(1, 1, 0), 0);
  // A box reaching past the image gives the part inside.
  li.components[2].voi = Box(0, 5, 0, 50, 50, 3);
  li.GetComponentMask(2, mask);
  EXPECT_EQ(mask.GetSize(), Vs(10, 3, 1));
}

TEST(GetComponentMask, ShiftIsTruncatedNotRounded) {
  LabeledImage3d<size_t, bool> li;
  li.MakeRoom(40, 2, 1);
  li.Clear();
  li.SetResolution(Resolution(0.3f, 1, 1));
  li.SetVoxel(15, 0, 0, 1);
  li.components[1] = ComponentInfo<size_t, bool>(Box(15, 0, 0, 1, 1, 1), 1, true, false);
  Image3d<bool> mask;
  li.GetComponentMask(1, mask);
  EXPECT_FLOAT_EQ(mask.GetOffset().x, 15 / 0.3f);
  li.UpdateComponent(1, mask);
  EXPECT_EQ(li.components.at(1).voi.offset.x, 14u);  // 14.999999 truncated
  EXPECT_EQ(li.GetVoxel(14, 0, 0), 1u);

  // At 10 voxels per micron every offset up to 2999 comes back exactly.
  LabeledImage3d<size_t, bool> fine;
  fine.MakeRoom(3000, 1, 1);
  fine.Clear();
  fine.SetResolution(Resolution(10, 10, 10));
  for (size_t x = 0; x < 3000; ++x) {
    fine.components[1] = ComponentInfo<size_t, bool>(Box(x, 0, 0, 1, 1, 1), 1, true, false);
    fine.SetVoxel(x, 0, 0, 1);
    fine.GetComponentMask(1, mask);
    fine.UpdateComponent(1, mask);
    ASSERT_EQ(fine.components.at(1).voi.offset.x, x);
  }
}

// ---- link test ---------------------------------------------------------------------------------

template <class L, class V>
void LinkPair() {
  using LI = LabeledImage3d<L, V>;
  using CI = ComponentInfo<L, V>;
  ormo_test::KeepAddresses(
      &LI::get_max_label, &LI::NumberOfComponents, &LI::FindAndSetMaxLabel, &LI::GetDisplacement,
      &LI::SetDisplacement, &LI::CreateRegions, &LI::CreateRegionsOld, &LI::CreateRegionsFF,
      &LI::CreateForegroundRegionsFF, &LI::RemoveComponent, &LI::MergeComponents,
      &LI::GetComponentMask, &LI::AddNewComponent, &LI::UpdateComponent, &LI::SaveImage,
      &LI::ReadImage, static_cast<LI& (LI::*)(const LI&)>(&LI::operator=),
      static_cast<CI& (CI::*)(const CI&)>(&CI::operator+=));
  LI made;
  const LI copied(made);
  EXPECT_EQ(CI(Box(), 1, V(), false).volume, 1u);
}

TEST(LabeledImage3d, LinkEveryInstance) {
#define ORMO_TEST_LINK_LABELS_(L, V) LinkPair<L, V>();
  ORMO_LABELED_IMAGE_PAIRS(ORMO_TEST_LINK_LABELS_)
#undef ORMO_TEST_LINK_LABELS_
#define ORMO_TEST_LINK_BOX_(L, V) ormo_test::KeepAddresses(&ComponentInfo<L, V>::voi_volume);
  ORMO_COMPONENT_BOX_PAIRS(ORMO_TEST_LINK_BOX_)
#undef ORMO_TEST_LINK_BOX_
  using BB = LabeledImage3d<bool, bool>;
  ormo_test::KeepAddresses(&BB::GetDisplacement,
                           static_cast<BB& (BB::*)(const BB&)>(&BB::operator=));
  BB made;
  const BB copied(made);
}

}  // namespace
