/*
 * Thins a binary image by repeatedly deleting surface voxels whose neighbourhood matches a
 * precomputed table. The work is done on a byte copy with three states: 0 is background, 1 an
 * object voxel not yet examined, and 2 a candidate on the border list. Thinning seeds that list,
 * then Thinner::Pass judges the candidates, clears the matches and promotes newly exposed
 * neighbours from 1 to 2. State and list must stay in step, because both the deletion test and the
 * queueing rely on telling 1 from 2. Table construction and Thinner::Code share one bit numbering,
 * so a change to either must be made in both.
 */
#include "morphology/lut_thinning.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "conversions.h"

namespace ormo {

namespace {

// A code has 25 bits: the 27 voxels of the block less the centre and its negative face neighbour
// along u.
constexpr std::uint32_t kCodes = 1u << 25;

std::uint32_t Bits(std::initializer_list<int> bits) {
  std::uint32_t m = 0;
  for (int b : bits) m |= 1u << b;
  return m;
}
std::uint32_t Range(int from, int to) {
  std::uint32_t m = 0;
  for (int b = from; b <= to; ++b) m |= 1u << b;
  return m;
}

// Bits 0 to 8 are the plane u = +1, 9 to 16 the plane u = 0 without its centre, and 17 to 24 the
// plane u = -1 without its centre. Bits named in none of the masks may have either value.
struct Template {
  std::uint32_t background, object, any;  // any: at least one of these bits set (0: no pair)
};

// The plane u = +1 moved to u = -1; the positive face neighbour (bit 4) becomes object.
Template Mirror(const Template& t) {
  // Bit 4 has no target because the face neighbour at u = -1 is left out of the code; bits 9 to 16
  // stay where they are.
  static const int kTo[9] = {17, 18, 19, 20, -1, 21, 22, 23, 24};
  auto move = [](std::uint32_t m) {
    std::uint32_t r = m & Range(9, 16);
    for (int b = 0; b < 9; ++b)
      if (b != 4 && (m & (1u << b))) r |= 1u << kTo[b];
    return r;
  };
  Template r{move(t.background), move(t.object), move(t.any)};
  // A background demand on that uncoded neighbour cannot be expressed as a bit, so it turns into
  // an object demand on the opposite one.
  if (t.background & (1u << 4)) r.object |= 1u << 4;
  return r;
}

std::vector<bool> BuildThinningTable() {
  const std::vector<Template> first = {
      {Range(0, 8), 0, 0},
      {Range(0, 5), Bits({15}), Bits({12, 13})},
      {Bits({1, 2, 4, 5, 7, 8}), Bits({12}), Bits({10, 15})},
      {Range(3, 8), Bits({10}), Bits({12, 13})},
      {Bits({0, 1, 3, 4, 6, 7}), Bits({13}), Bits({10, 15})},
      {Bits({1, 2, 4, 5, 10, 13}), Bits({12, 15}), 0},
      {Bits({4, 5, 7, 8, 13, 15}), Bits({10, 12}), 0},
      {Bits({3, 4, 6, 7, 12, 15}), Bits({10, 13}), 0},
      {Bits({0, 1, 3, 4, 10, 12}), Bits({13, 15}), 0},
      {Range(0, 5) | Bits({7}), Bits({12, 13, 15}), 0},
      {Range(1, 5) | Bits({7, 8}), Bits({10, 12, 15}), 0},
      {Bits({1}) | Range(3, 8), Bits({10, 12, 13}), 0},
      {Bits({0, 1}) | Range(3, 7), Bits({10, 13, 15}), 0},
      {Range(0, 5), Range(12, 16), 0},
      {Bits({1, 2, 4, 5, 7, 8}), Bits({9, 10, 12, 14, 15}), 0},
      {Range(3, 8), Range(9, 13), 0},
      {Bits({0, 1, 3, 4, 6, 7}), Bits({10, 11, 13, 15, 16}), 0},
      {Bits({3, 4, 5, 12, 13}), Bits({10, 15}), 0},
      {Bits({1, 4, 7, 10, 15}), Bits({12, 13}), 0},
  };
  // The mirrored templates go into a copy, since appending to the vector being iterated could
  // invalidate the loop's iterators.
  std::vector<Template> all = first;
  for (const Template& t : first) all.push_back(Mirror(t));
  std::vector<bool> table(kCodes, false);
  // Every code a template accepts: its object bits plus any subset of its free bits.
  for (const Template& t : all) {
    const std::uint32_t free = (kCodes - 1) & ~(t.background | t.object);
    // Subtracting 1 and masking walks through the subsets of free in falling order: for binary 101
    // they are 101, 100, 001 and 000. The exit test sits at the bottom so that the empty subset is
    // handled too, before 0 - 1 would wrap and start the walk again.
    for (std::uint32_t sub = free;; sub = (sub - 1) & free) {
      const std::uint32_t c = t.object | sub;
      if (t.any == 0 || (c & t.any)) table[c] = true;
      if (sub == 0) break;
    }
  }
  return table;
}

const std::vector<bool>& ThinningTable() {
  static const std::vector<bool> table = BuildThinningTable();
  return table;
}

// (u, v, w) unit vectors in image coordinates for the axes y, z, x.
struct Frame {
  Vector3d<int> u, v, w;
};
const Frame kFrames[3] = {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
                          {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
                          {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};

class Thinner {
 public:
  // The image is held by reference and changed by Pass, so it must outlive this object and keep
  // the size recorded here.
  explicit Thinner(Image3d<unsigned char>& tri) : tri_(tri), s_(tri.GetSize()) {}

  bool Inside(std::int64_t x, std::int64_t y, std::int64_t z) const {
    return x >= 0 && y >= 0 && z >= 0 && x < std::int64_t(s_.x) && y < std::int64_t(s_.y) &&
           z < std::int64_t(s_.z);
  }
  // Positions outside the image read as background, so Code needs no special case at the edges.
  unsigned char At(std::int64_t x, std::int64_t y, std::int64_t z) const {
    return Inside(x, y, z) ? tri_.GetVoxel(size_t(x), size_t(y), size_t(z)) : 0;
  }

  // The loop order defines the bit numbers: in the first frame, bit 4 is the neighbour at y + 1
  // and bit 12 the one at x - 1.
  std::uint32_t Code(const Vector3d<size_t>& p, const Frame& f) const {
    std::uint32_t code = 0;
    int bit = 0;
    for (int u = 1; u >= -1; --u)
      for (int v = 1; v >= -1; --v)
        for (int w = -1; w <= 1; ++w) {
          if (v == 0 && w == 0 && u <= 0) continue;  // the voxel and its negative face neighbour
          const std::int64_t x = std::int64_t(p.x) + u * f.u.x + v * f.v.x + w * f.w.x;
          const std::int64_t y = std::int64_t(p.y) + u * f.u.y + v * f.v.y + w * f.w.y;
          const std::int64_t z = std::int64_t(p.z) + u * f.u.z + v * f.v.z + w * f.w.z;
          // Candidates, stored as 2, count as object here, unlike in the comparison with 1 made by
          // IsDeletable.
          if (At(x, y, z) != 0) code |= 1u << bit;
          ++bit;
        }
    return code;
  }

  bool IsBorderVoxel(const Vector3d<size_t>& p) const {
    if (tri_.OnBorder(p)) return true;
    static const int kFace[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& d : kFace) {
      const std::int64_t x = std::int64_t(p.x) + d[0], y = std::int64_t(p.y) + d[1],
                         z = std::int64_t(p.z) + d[2];
      if (Inside(x, y, z) && At(x, y, z) == 0) return true;
    }
    return false;
  }

  bool IsDeletable(const Vector3d<size_t>& p, const std::vector<bool>& table) const {
    for (const Frame& f : kFrames) {
      const bool a = At(std::int64_t(p.x) + f.u.x, std::int64_t(p.y) + f.u.y,
                        std::int64_t(p.z) + f.u.z) == 1;
      const bool b = At(std::int64_t(p.x) - f.u.x, std::int64_t(p.y) - f.u.y,
                        std::int64_t(p.z) - f.u.z) == 1;
      // Neighbour values 1 and 0, or 1 and 2, lead to a lookup; 1 and 1, or 0 and 2, rule the axis
      // out. One matching axis is enough.
      if (a != b && table[Code(p, f)]) return true;
    }
    return false;
  }

  // One parallel pass: every candidate judged on the same image, then the deletions applied and
  // the object neighbours they expose made candidates. Returns the number deleted.
  size_t Pass(std::vector<Vector3d<size_t>>& border, const std::vector<bool>& table) {
    std::vector<Vector3d<size_t>> kept, deleted;
    // Nothing is written until the whole list is judged, otherwise the result would depend on the
    // order of the list.
    for (const Vector3d<size_t>& p : border) (IsDeletable(p, table) ? deleted : kept).push_back(p);
    border.swap(kept);
    static const int kFace[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const Vector3d<size_t>& p : deleted) {
      tri_.SetVoxel(p, 0);
      for (const auto& d : kFace) {
        const std::int64_t x = std::int64_t(p.x) + d[0], y = std::int64_t(p.y) + d[1],
                           z = std::int64_t(p.z) + d[2];
        // Testing for 1 keeps a voxel from being listed twice: listed ones hold 2, including those
        // deleted in this pass but not yet cleared.
        if (Inside(x, y, z) && At(x, y, z) == 1) {
          const Vector3d<size_t> q{size_t(x), size_t(y), size_t(z)};
          tri_.SetVoxel(q, 2);
          border.push_back(q);
        }
      }
    }
    return deleted.size();
  }

 private:
  Image3d<unsigned char>& tri_;
  const Vector3d<size_t> s_;
};

}  // namespace

void Thinning(Image3d<bool>& img) {
  const std::vector<bool>& table = ThinningTable();
  Image3d<unsigned char> tri;
  BinaryToScalar(img, tri);
  Thinner thinner(tri);
  std::vector<Vector3d<size_t>> border;
  for (size_t i = 0; i < tri.GetImageSize(); ++i) {
    const Vector3d<size_t> p = tri.GetPos(i);
    // Marking voxels during the scan does not disturb it, because IsBorderVoxel looks for zeros
    // and 1 and 2 are alike to it.
    if (tri.GetVoxel(i) == 1 && thinner.IsBorderVoxel(p)) {
      tri.SetVoxel(i, 2);
      border.push_back(p);
    }
  }
  // A pass that deletes nothing leaves image and list unchanged, so another would give the same
  // answer. Other passes each remove at least one voxel, which bounds their number.
  while (thinner.Pass(border, table) != 0) {
  }
  bool* po = img.GetFirstVoxelAddr();
  const unsigned char* pt = tri.GetFirstVoxelAddr();
  for (size_t i = 0; i < img.GetImageSize(); ++i) po[i] = pt[i] != 0;
}

}  // namespace ormo
