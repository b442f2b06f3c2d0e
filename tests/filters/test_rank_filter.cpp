// Histogram rank filter: against a reference that sorts the in-image window and rescales the
// rank, the border cases, refusals, the output's properties and the scan-axis choice.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "filters/rank_filter.h"
#include "filters/sorting_networks.h"
#include "in_place_test_util.h"
#include "nuclei_like.h"
#include "rank_filter_reference.h"
#include "reference_compare_util.h"
#include "test_util.h"

using namespace ormo;
using ormo_test::Capture;
using ormo_test::ImageOf;
using ormo_test::VoxelsOf;

namespace {

Neighbourhood Of(std::initializer_list<Vector3d<int>> offsets) {
  Neighbourhood nb;
  nb.offset.assign(offsets);
  return nb;
}

template <class T>
Image3d<T> Random(size_t x, size_t y, size_t z, unsigned seed, unsigned top) {
  Image3d<T> img;
  img.MakeRoom(x, y, z);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < img.GetImageSize(); ++i) img.SetVoxel(i, static_cast<T>(rng() % (top + 1)));
  return img;
}

// The rank-th smallest in-image value, the rank scaled by the share of offsets inside.
template <class T>
Image3d<T> Reference(const Image3d<T>& in, const Neighbourhood& nb, int rank) {
  Image3d<T> out;
  out.MakeRoom(in.GetSize());
  const long X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  const double n = static_cast<double>(nb.size());
  std::vector<T> v;
  for (long z = 0; z < Z; ++z)
    for (long y = 0; y < Y; ++y)
      for (long x = 0; x < X; ++x) {
        v.clear();
        for (const Vector3d<int>& o : nb.offset) {
          const long a = x + o.x, b = y + o.y, c = z + o.z;
          if (a >= 0 && a < X && b >= 0 && b < Y && c >= 0 && c < Z)
            v.push_back(in.GetVoxel(a, b, c));
        }
        T value = 0;
        if (!v.empty()) {
          int local = rank;
          if (v.size() != nb.size())
            local = std::max(1, static_cast<int>(std::floor(v.size() / n * rank + 0.5)));
          std::sort(v.begin(), v.end());
          value = v[local - 1];
        }
        out.SetVoxel(x, y, z, value);
      }
  return out;
}

template <class T>
Image3d<T> Rank(const Image3d<T>& in, Neighbourhood nb, int rank) {
  Image3d<T> out;
  rankFilterByHistogram(in, out, nb, rank);
  return out;
}

template <class T>
class RankTyped : public ::testing::Test {};
using RankTypes = ORMO_GTEST_TYPES(ORMO_UNSIGNED_GREY_TYPES);
TYPED_TEST_SUITE(RankTyped, RankTypes);

}  // namespace

TYPED_TEST(RankTyped, EveryRankMatchesTheSortedWindow) {
  using T = TypeParam;
  // Scans along x (the symmetric ones), along y (a column) and along z (a pillar); one without
  // its centre, one far wider than the image, one not symmetric.
  const Neighbourhood column = Of({{0, -1, 0}, {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {1, 0, 0}});
  const Neighbourhood pillar = Of({{0, 0, -2}, {0, 0, -1}, {0, 0, 0}, {0, 0, 1}, {1, 1, 0}});
  const Neighbourhood wide = Of({{-5, 0, 0}, {5, 0, 0}, {0, 0, 0}, {0, -4, 1}});
  const Neighbourhood skew = Of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  const Neighbourhood* nbs[] = {&nb3D_o26, &nb3D_6, &nb3D_o18, &nb2D_o8, &nb3D_o6,
                                &column,   &pillar, &wide,     &skew};
  struct Size {
    size_t x, y, z;
  } sizes[] = {{5, 7, 3}, {6, 4, 5}, {7, 5, 1}, {1, 6, 4}, {4, 1, 6}, {3, 3, 1}, {1, 1, 1}};
  unsigned seed = 1;
  for (const Neighbourhood* nb : nbs) {
    const int n = static_cast<int>(nb->size());
    for (int rank : {1, 2, (n + 1) / 2, n - 1, n}) {
      if (rank < 1) continue;
      for (const Size& s : sizes)
        for (unsigned top : {static_cast<unsigned>(std::numeric_limits<T>::max()), 3u}) {
          const auto in = Random<T>(s.x, s.y, s.z, seed++, top);
          const auto copy = in;
          EXPECT_EQ(VoxelsOf(Rank(in, *nb, rank)), VoxelsOf(Reference(in, *nb, rank)))
              << s.x << "x" << s.y << "x" << s.z << " rank " << rank << " with\n" << *nb;
          EXPECT_EQ(VoxelsOf(in), VoxelsOf(copy));
        }
    }
  }
}

TEST(RankFilter, RanksShrinkWithTheWindowAtBordersAndCorners) {
  // 1 .. 27 in a 3x3x3 cube: the corner (0,0,0) sees the 8 values 1, 2, 4, 5, 10, 11, 13, 14.
  std::vector<unsigned char> values(27);
  for (int i = 0; i < 27; ++i) values[i] = static_cast<unsigned char>(i + 1);
  const auto cube = ImageOf<unsigned char>(3, 3, 3, values);
  // Rank 1: floor(8/27 + 0.5) = 0, raised to 1: the minimum.
  EXPECT_EQ(Rank(cube, nb3D_o26, 1).GetVoxel(0, 0, 0), 1);
  EXPECT_EQ(Rank(cube, nb3D_o26, 1).GetVoxel(1, 1, 1), 1);
  // Rank 27: floor(8/27 * 27 + 0.5) = 8: the maximum of the eight.
  EXPECT_EQ(Rank(cube, nb3D_o26, 27).GetVoxel(0, 0, 0), 14);
  EXPECT_EQ(Rank(cube, nb3D_o26, 27).GetVoxel(2, 2, 2), 27);
  EXPECT_EQ(Rank(cube, nb3D_o26, 27).GetVoxel(1, 1, 1), 27);

  // Rank 5 of nb2D_o8: the median inside; at a corner (4 inside) floor(4/9 * 5 + 0.5) = 2.
  const auto flat = ImageOf<unsigned short>(3, 3, 1, {90, 10, 70, 40, 50, 60, 30, 80, 20});
  const auto out = Rank(flat, nb2D_o8, 5);
  EXPECT_EQ(out.GetVoxel(1, 1, 0), 50);
  EXPECT_EQ(out.GetVoxel(0, 0, 0), 40);  // of 90, 10, 40, 50
  EXPECT_EQ(out.GetVoxel(2, 2, 0), 50);  // of 50, 60, 80, 20
  // An edge: 6 inside, floor(6/9 * 5 + 0.5) = 3: third of 90, 10, 70, 40, 50, 60.
  EXPECT_EQ(out.GetVoxel(1, 0, 0), 50);
}

TEST(RankFilter, OffsetCases) {
  // Not symmetric: rank 3 of the voxel and its neighbours at x + 1 and y + 1.
  const auto in = ImageOf<unsigned char>(3, 2, 1, {5, 9, 1, 7, 3, 8});
  const auto out = Rank(in, Of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), 3);
  EXPECT_EQ(out.GetVoxel(0, 0, 0), 9);  // of 5, 9, 7
  EXPECT_EQ(out.GetVoxel(1, 0, 0), 9);  // of 9, 1, 3

  // No centre, partners 5 away on a row of 6: only the end voxels see one value.
  const auto row = ImageOf<unsigned short>(6, 2, 1, {7, 1, 2, 3, 4, 9, 70, 1, 2, 3, 4, 90});
  for (int rank : {1, 2}) {
    EXPECT_EQ(VoxelsOf(Rank(row, Of({{-5, 0, 0}, {5, 0, 0}}), rank)),
              (std::vector<unsigned short>{9, 0, 0, 0, 0, 7, 90, 0, 0, 0, 0, 70}))
        << rank;
  }

  // One voxel long along the scan axis: every line is its first voxel only.
  const auto column = ImageOf<unsigned char>(1, 4, 2, {4, 8, 2, 6, 5, 1, 7, 3});
  EXPECT_EQ(VoxelsOf(Rank(column, nb2D_o8, 9)), VoxelsOf(Reference(column, nb2D_o8, 9)));
}

TEST(RankFilter, BadRankPrintsTheLineAndLeavesTheOutput) {
  const auto in = Random<unsigned char>(4, 3, 2, 7, 255);
  struct Case {
    Neighbourhood nb;
    int rank;
  } cases[] = {{nb3D_o26, 0}, {nb3D_o26, -1}, {nb3D_o26, 28}, {Neighbourhood(), 1}};
  for (Case& c : cases) {
    Image3d<unsigned char> out;
    out.MakeRoom(2, 2, 1);
    out.SetAllVoxels(42);
    EXPECT_EQ(Capture(std::cerr, [&] { rankFilterByHistogram(in, out, c.nb, c.rank); }),
              "Error: rank must be from <1,|SE|>\n")
        << c.rank;
    EXPECT_EQ(out.GetSize(), Vector3d<size_t>(2, 2, 1));
    EXPECT_EQ(VoxelsOf(out), std::vector<unsigned char>(4, 42));
  }
  Image3d<unsigned char> out;
  Neighbourhood nb = nb3D_o26;
  EXPECT_EQ(Capture(std::cerr, [&] { rankFilterByHistogram(in, out, nb, 27); }), "");
}

TEST(RankFilter, OutputTakesSizeOffsetAndResolutionButKeepsItsDescription) {
  auto in = Random<unsigned short>(5, 4, 3, 9, 1000);
  in.SetResolution(Resolution(2.0f, 3.0f, 4.0f));
  in.SetOffset(Vector3d<float>(1.5f, -2.0f, 0.25f));
  in.SetDescription({{"key", "value"}});
  Image3d<unsigned short> out;
  out.MakeRoom(9, 9, 9);
  out.SetDescription({{"own", "entry"}});
  Neighbourhood nb = nb3D_o6;
  rankFilterByHistogram(in, out, nb, 4);
  EXPECT_EQ(out.GetSize(), in.GetSize());
  EXPECT_EQ(out.GetOffset(), in.GetOffset());
  EXPECT_EQ(out.GetResolution().GetRes(), in.GetResolution().GetRes());
  EXPECT_EQ(out.GetDescription(), (Image3d<unsigned short>::Description{{"own", "entry"}}));
  EXPECT_EQ(VoxelsOf(out), VoxelsOf(Reference(in, nb, 4)));
  EXPECT_EQ(nb, nb3D_o6);

  Image3d<unsigned short> empty, from_empty;
  rankFilterByHistogram(empty, from_empty, nb, 1);
  EXPECT_TRUE(from_empty.IsEmpty());
  // Sides of length 0 with voxels along other axes: no line to scan, nothing written.
  empty.MakeRoom(3, 0, 2);
  Neighbourhood pillar = Of({{0, 0, 0}, {0, 0, 1}});
  rankFilterByHistogram(empty, from_empty, pillar, 1);
  EXPECT_EQ(from_empty.GetSize(), Vector3d<size_t>(3, 0, 2));
}

TEST(RankFilter, ScanRunsAlongTheAxisWithTheFewestRuns) {
  auto plan = [](const Neighbourhood& nb) {
    std::vector<Vector3d<long>> se, olds, news;
    for (const auto& o : nb.offset) se.push_back(Vector3d<long>(o));
    Vector3d<long> dir, lo, hi;
    detail::ChooseScanDirection(se, olds, news, dir, lo, hi);
    return std::make_tuple(dir, olds, news, lo, hi);
  };
  const Vector3d<long> X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  struct Case {
    Neighbourhood nb;
    Vector3d<long> dir;
    size_t runs;
  } cases[] = {
      {nb2D_o8, X, 3},   // 3 along x and y, 9 along z: the tie keeps x
      {nb3D_o6, X, 5},   // 5 along every axis
      {nb3D_o26, X, 9},  // 9 entering and 9 leaving instead of 27
      {Of({{0, -1, 0}, {0, 0, 0}, {0, 1, 0}}), Y, 1},
      {Of({{0, 0, -1}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}}), Z, 2},
      {Of({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}), X, 1},  // a repeated offset makes one run
  };
  for (const Case& c : cases) {
    const auto [dir, olds, news, lo, hi] = plan(c.nb);
    EXPECT_EQ(dir, c.dir) << c.nb;
    EXPECT_EQ(olds.size(), c.runs) << c.nb;
    EXPECT_EQ(news.size(), c.runs) << c.nb;
  }

  // The lists of a skewed neighbourhood, in line order, and the bounds widened by the entering
  // offsets.
  const auto [dir, olds, news, lo, hi] = plan(Of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-2, 1, 0}}));
  EXPECT_EQ(dir, X);
  EXPECT_EQ(olds, (std::vector<Vector3d<long>>{{0, 0, 0}, {-2, 1, 0}, {0, 1, 0}}));
  EXPECT_EQ(news, (std::vector<Vector3d<long>>{{2, 0, 0}, {-1, 1, 0}, {1, 1, 0}}));
  EXPECT_EQ(lo, Vector3d<long>(-2, 0, 0));
  EXPECT_EQ(hi, Vector3d<long>(2, 1, 0));

  // Offsets at the ends of the int range neither overflow nor allocate their bounding box.
  const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
  const auto [fdir, folds, fnews, flo, fhi] = plan(Of({{small, 0, 0}, {big, 0, 0}, {0, big, 0}}));
  EXPECT_EQ(fdir, X);
  EXPECT_EQ(folds.size(), 3u);
  EXPECT_EQ(fhi.x, static_cast<long>(big) + 1);
  const auto row = Random<unsigned char>(7, 3, 2, 5, 255);
  EXPECT_EQ(VoxelsOf(Rank(row, Of({{small, 0, 0}, {big, 0, 0}, {0, 0, 0}}), 2)),
            VoxelsOf(Reference(row, Of({{small, 0, 0}, {big, 0, 0}, {0, 0, 0}}), 2)));
}

TEST(RankFilterLink, EveryExportedInstance) {
  ormo_test::KeepAddresses(&rankFilterByHistogram<unsigned char>,
                           &rankFilterByHistogram<unsigned short>);
}

TEST(RankFilter, OutputMayBeTheInput) {
  Image3d<unsigned char> in;
  in.MakeRoom(8, 6, 4);
  unsigned v = 7;
  for (auto& x : in) x = static_cast<unsigned char>((v = v * 1103515245u + 12345u) >> 24);
  Neighbourhood nb = nb3D_o18;
  Image3d<unsigned char> separate, same(in);
  rankFilterByHistogram(in, separate, nb, 5);
  rankFilterByHistogram(same, same, nb, 5);
  for (size_t i = 0; i < in.GetImageSize(); ++i) ASSERT_EQ(same.GetVoxel(i), separate.GetVoxel(i)) << i;
}

TEST(RankFilterContract, InPlaceCallEqualsOutOfPlaceCall) {
  auto img = ormo_test::RandomImage<unsigned short>(7, 6, 5, 32);
  ormo_test::GiveProperties(img);
  Neighbourhood nb = nb3D_o18;
  ormo_test::ExpectInPlaceAsOutOfPlace(img, [&](const auto& in, auto& out) {
    rankFilterByHistogram(in, out, nb, 4);
  }, "rank 4");
}

// ---- the 3 x 3 and 3 x 3 x 3 boxes: bit for bit as the moving histogram -----------------------

namespace {

// nb with its offsets in reverse order: the box is recognised whatever the order.
Neighbourhood Reversed(const Neighbourhood& nb) {
  Neighbourhood r;
  r.offset.assign(nb.offset.rbegin(), nb.offset.rend());
  return r;
}

template <class T>
std::vector<Image3d<T>> BoxInputs(size_t x, size_t y, size_t z, unsigned seed) {
  const T top = std::numeric_limits<T>::max();
  std::vector<Image3d<T>> inputs = {Random<T>(x, y, z, seed, top), Random<T>(x, y, z, seed + 1, 3),
                                    ormo_test::NucleiLike<T>(x, y, z, seed)};
  // The top everywhere (ties with the padding), and 0 and the top in a checkerboard.
  Image3d<T> full, checker;
  full.MakeRoom(x, y, z);
  full.SetAllVoxels(top);
  checker.MakeRoom(x, y, z);
  for (size_t i = 0; i < checker.GetImageSize(); ++i) {
    const Vector3d<size_t> p = checker.GetPos(i);
    checker.SetVoxel(i, (p.x + p.y + p.z) % 2 ? top : T(0));
  }
  inputs.push_back(full);
  inputs.push_back(checker);
  return inputs;
}

}  // namespace

TYPED_TEST(RankTyped, BoxWindowsEqualTheHistogramAtEveryRank) {
  using T = TypeParam;
  // One voxel, lines along each axis, two voxels a side, single slices, and rows longer than the
  // 256 voxels of a strip; every rank of the 3 x 3 of a slice and of the 3 x 3 x 3 box, given in
  // the predefined and in reverse order.
  struct Size {
    size_t x, y, z;
  } sizes[] = {{1, 1, 1}, {1, 6, 1}, {6, 1, 1}, {1, 1, 5}, {2, 2, 2}, {3, 3, 1},
               {5, 7, 3}, {20, 19, 1}, {300, 4, 2}, {257, 3, 3}, {513, 2, 1}};
  const Neighbourhood boxes[] = {nb2D_o8, Reversed(nb2D_o8), nb3D_o26, Reversed(nb3D_o26)};
  const auto check = [&](const Image3d<T>& in) {
    for (const Neighbourhood& box : boxes)
      for (int rank = 1; rank <= static_cast<int>(box.size()); ++rank) {
        Neighbourhood nb = box, referenceNb = box;
        Image3d<T> ours, reference;
        rankFilterByHistogram(in, ours, nb, rank);
        ormo_test::ReferenceRankFilterByHistogram(in, reference, referenceNb, rank);
        ASSERT_EQ(VoxelsOf(ours), VoxelsOf(reference))
            << in.GetSize() << " rank " << rank << " of " << box.size();
      }
  };
  unsigned seed = 1;
  for (const Size& s : sizes)
    for (const Image3d<T>& in : BoxInputs<T>(s.x, s.y, s.z, seed += 2)) check(in);
  check(ormo_test::CellStack<T>());  // the real micrograph
}

TEST(RankFilter, NearBoxesTakeTheHistogram) {
  // A box with one offset twice in place of another, two of 27 offsets reaching two voxels out
  // (one in place of the corner, so no offset repeats), and the nine offsets of the 3 x 3 window
  // across slices (x and z) are not the boxes: the histogram's results, repeated offset counted
  // twice.
  Neighbourhood twice = nb3D_o26, far = nb3D_o26, corner = nb3D_o26, across;
  twice.offset[0] = twice.offset[1];
  far.offset[0] = Vector3d<int>(2, 0, 0);
  *std::find(corner.offset.begin(), corner.offset.end(), Vector3d<int>(1, 1, 1)) =
      Vector3d<int>(2, 1, 1);
  for (int z = -1; z <= 1; ++z)
    for (int x = -1; x <= 1; ++x) across.offset.push_back(Vector3d<int>(x, 0, z));
  const auto in = Random<unsigned short>(9, 8, 5, 3, 65535);
  for (Neighbourhood* nb : {&twice, &far, &corner, &across})
    for (int rank : {1, 5, 9, 14, 27}) {
      if (rank > static_cast<int>(nb->size())) continue;
      Neighbourhood copy = *nb;
      Image3d<unsigned short> ours, reference;
      rankFilterByHistogram(in, ours, *nb, rank);
      ormo_test::ReferenceRankFilterByHistogram(in, reference, copy, rank);
      EXPECT_EQ(VoxelsOf(ours), VoxelsOf(reference)) << rank;
    }
}

TEST(SortingNetworks, MergesSortEverySortedPairOfZerosAndOnes) {
  // By the 0-1 principle a merging network that merges every pair of sorted 0-1 lists merges
  // every pair of sorted lists.
  using namespace ormo::network;
  for (int a = 0; a <= 9; ++a)
    for (int b = 0; b <= 9; ++b) {
      int v[18];
      for (int k = 0; k < 9; ++k) {
        v[k] = k >= 9 - a;
        v[9 + k] = k >= 9 - b;
      }
      ApplyNetwork<kMergeOf9x2>(v, std::make_index_sequence<std::size(kMergeOf9x2)>());
      ApplyNetwork<kMergeOf9x2Ends>(v, std::make_index_sequence<std::size(kMergeOf9x2Ends)>());
      for (int k = 0; k < 18; ++k)
        ASSERT_EQ(v[kFullMergeOf9x2Rank[k]], k >= 18 - a - b) << a << " " << b;
    }
  for (int a = 0; a <= 3; ++a)
    for (int b = 0; b <= 3; ++b)
      for (int c = 0; c <= 3; ++c) {
        int v[9];
        for (int k = 0; k < 3; ++k) {
          v[k] = k >= 3 - a;
          v[3 + k] = k >= 3 - b;
          v[6 + k] = k >= 3 - c;
        }
        ApplyNetwork<kMergeOf3x3>(v, std::make_index_sequence<std::size(kMergeOf3x3)>());
        for (int k = 0; k < 9; ++k) ASSERT_EQ(v[kMergeOf3x3Rank[k]], k >= 9 - a - b - c);
      }
}
