/*
 * Cleans up binary objects in place by flood filling, boundary thinning and slice-wise outline
 * bridging. Filling floods the background from an added frame and sets what the flood misses.
 * Thinning and bridging both start from a separate image of boundary voxels, so the object can
 * change while the boundary is read. Bridging consumes that image outline by outline, draws
 * segments across dents and ends with the hole filling, which closes the pockets behind the
 * segments.
 */
#include "morphology/binary_shape.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <list>
#include <vector>

#include "exceptions.h"
#include "voi.h"
#include "draw/draw.h"

namespace ormo {

namespace {

const double kPi = 3.14159265358979323846;

// The in-plane 8-neighbourhood in the order the outline is traced.
const Neighbourhood& ConvNeighbourhood() {
  // Starts at +x and turns towards -y; the outline trace and the sign of the turning angle in
  // BinPartialConvex both depend on this order.
  static const int kTable[] = {1, 0, 0, 1, -1, 0, 0, -1, 0, -1, -1, 0,
                               -1, 0, 0, -1, 1, 0, 0, 1, 0, 1, 1, 0};
  static const Neighbourhood nb(kTable, 8);
  return nb;
}

bool HasZOffsets(const Neighbourhood& nb) {
  for (const Vector3d<int>& o : nb.offset)
    if (o.z != 0) return true;
  return false;
}

// Frames the image (in z too when frame_z), floods the frame's background and sets what stays
// unreached.
void FillFramed(Image3d<bool>& img, const Neighbourhood& nb, bool frame_z) {
  const size_t sx = img.GetSizeX(), sy = img.GetSizeY(), sz = img.GetSizeZ();
  const size_t fz = frame_z ? 1 : 0;
  Image3d<bool> flood_img;
  flood_img.CopyFromVOI(img, VOI<T_pair<int, size_t>>(-1, -1, -int(fz), sx + 2, sy + 2, sz + 2 * fz),
                        true, false);
  // Index 0 is a corner of the frame. Background joined to it becomes true and objects are true
  // already, so what is still false is a hole.
  FloodFill<bool>(flood_img, true, size_t(0), nb);
  for (size_t z = 0; z < sz; ++z)
    for (size_t y = 0; y < sy; ++y)
      for (size_t x = 0; x < sx; ++x)
        if (!img.GetVoxel(x, y, z) && !flood_img.GetVoxel(x + 1, y + 1, z + fz))
          img.SetVoxel(x, y, z, true);
}

// True voxels with a false neighbour among the in-image face neighbours; in_plane leaves the z
// neighbours out.
Image3d<bool> Boundary(const Image3d<bool>& img, bool in_plane) {
  Image3d<bool> b;
  b.CopyImageProperties(img);
  b.Clear();
  const std::int64_t sx = std::int64_t(img.GetSizeX()), sy = std::int64_t(img.GetSizeY()),
                     sz = std::int64_t(img.GetSizeZ());
  const std::int64_t d[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (std::int64_t z = 0; z < sz; ++z)
    for (std::int64_t y = 0; y < sy; ++y)
      for (std::int64_t x = 0; x < sx; ++x) {
        if (!img.GetVoxel(x, y, z)) continue;
        for (int k = 0; k < (in_plane ? 4 : 6); ++k) {
          const std::int64_t xx = x + d[k][0], yy = y + d[k][1], zz = z + d[k][2];
          // Neighbours outside the image are skipped, so touching the image border does not make a
          // voxel boundary; an all-true image has none.
          if (xx < 0 || yy < 0 || zz < 0 || xx >= sx || yy >= sy || zz >= sz) continue;
          if (!img.GetVoxel(xx, yy, zz)) {
            b.SetVoxel(x, y, z, true);
            break;
          }
        }
      }
  return b;
}

// The nine planes through the centre of the 3x3x3 block, each as its eight non-centre voxels:
// dz = 0, dy = 0, dx = 0, dx + dy = 0, dx - dy = 0, dy - dz = 0, dy + dz = 0, dx + dz = 0,
// dx - dz = 0.
std::vector<std::vector<Vector3d<int>>> Rings() {
  std::vector<std::vector<Vector3d<int>>> rings(9);
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        // The planes overlap: (1, 0, 0) lies in four of them and (1, 1, 1) in three.
        const bool in[9] = {dz == 0,      dy == 0,      dx == 0,      dx + dy == 0, dx - dy == 0,
                            dy - dz == 0, dy + dz == 0, dx + dz == 0, dx - dz == 0};
        for (int r = 0; r < 9; ++r)
          if (in[r]) rings[r].push_back(Vector3d<int>(dx, dy, dz));
      }
  return rings;
}

}  // namespace

void BinFillHoles(Image3d<bool>& img, const Neighbourhood& nb) {
  if (img.GetImageSize() == 0) return;
  // Without z offsets a flood of the framed volume would never leave the frame's first slice, and
  // all background in the image would be taken for holes.
  if (img.GetSizeZ() >= 2 && !HasZOffsets(nb)) {
    Image3d<bool> slice;
    for (size_t z = 0; z < img.GetSizeZ(); ++z) {
      img.GetSliceZ(slice, z);
      FillFramed(slice, nb, false);
      img.SetSliceZ(slice, z);
    }
    return;
  }
  // A single slice gets no frame in z: offsets along z would let the flood enter its holes from
  // above or below.
  FillFramed(img, nb, img.GetSizeZ() >= 2);
}

void BinUnambiguous(Image3d<bool>& img) {
  std::cout << "Making the boundary of objects unambiguous." << std::endl;
  const std::vector<std::vector<Vector3d<int>>> rings = Rings();
  const std::int64_t sx = std::int64_t(img.GetSizeX()), sy = std::int64_t(img.GetSizeY()),
                     sz = std::int64_t(img.GetSizeZ());
  auto inside = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
    return x >= 0 && y >= 0 && z >= 0 && x < sx && y < sy && z < sz;
  };
  const std::int64_t face[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (bool changed = true; changed;) {
    changed = false;
    // Ring counts use this snapshot, so they do not depend on the scan order or on voxels removed
    // in the same round.
    const Image3d<bool> boundary = Boundary(img, false);
    for (std::int64_t z = 0; z < sz; ++z)
      for (std::int64_t y = 0; y < sy; ++y)
        for (std::int64_t x = 0; x < sx; ++x) {
          if (!boundary.GetVoxel(x, y, z)) continue;
          // A voxel without an object face neighbour can go without setting changed, since its
          // removal exposes no other voxel.
          bool any = false;
          for (const auto& d : face)
            if (inside(x + d[0], y + d[1], z + d[2]) && img.GetVoxel(x + d[0], y + d[1], z + d[2]))
              any = true;
          if (!any) img.SetVoxel(x, y, z, false);
        }
    for (std::int64_t z = 0; z < sz; ++z)
      for (std::int64_t y = 0; y < sy; ++y)
        for (std::int64_t x = 0; x < sx; ++x) {
          if (!boundary.GetVoxel(x, y, z)) continue;
          for (const auto& ring : rings) {
            int count = 0;
            for (const Vector3d<int>& o : ring)
              if (inside(x + o.x, y + o.y, z + o.z) && boundary.GetVoxel(x + o.x, y + o.y, z + o.z))
                ++count;
            // In a 5x5 square in one slice, corner (0, 0) counts 2 and stays, while (1, 0) counts
            // (0, 0), (2, 0) and (0, 1), which is 3, and goes. Each repeated round has removed at
            // least one voxel, so the loop ends.
            if (count > 2) {
              img.SetVoxel(x, y, z, false);
              changed = true;
              break;
            }
          }
        }
  }
  std::cout << "... done." << std::endl;
}

void BinPartialConvex(Image3d<bool>& img, size_t maxStep) {
  std::cout << "Making partial convex hull (convex in each slice)." << std::endl;
  const Neighbourhood& conv = ConvNeighbourhood();
  // The outlines are per slice, so a voxel's neighbours in other slices do not make it boundary.
  Image3d<bool> img_boundary = Boundary(img, true);
  const std::int64_t sx = std::int64_t(img.GetSizeX()), sy = std::int64_t(img.GetSizeY());
  for (size_t z = 0; z < img.GetSizeZ(); ++z) {
    for (;;) {
      // The start is the leftmost untraced voxel of the highest row in y, so the trace sets out
      // along the object's +y side.
      std::int64_t x0 = -1, y0 = -1;
      for (std::int64_t y = sy - 1; y >= 0 && x0 < 0; --y)
        for (std::int64_t x = 0; x < sx; ++x)
          if (img_boundary.GetVoxel(x, y, z)) {
            x0 = x;
            y0 = y;
            break;
          }
      if (x0 < 0) break;
      // Trace: always on to the first still-set neighbour in the fixed order.
      std::vector<Vector3d<std::int64_t>> outline;
      std::int64_t cx = x0, cy = y0;
      for (;;) {
        outline.push_back(Vector3d<std::int64_t>(cx, cy, std::int64_t(z)));
        // Clearing visited voxels keeps the trace from turning back and lets the outer loop find
        // the next outline.
        img_boundary.SetVoxel(cx, cy, z, false);
        bool found = false;
        for (const Vector3d<int>& o : conv.offset) {
          const std::int64_t nx = cx + o.x, ny = cy + o.y;
          if (nx < 0 || ny < 0 || nx >= sx || ny >= sy || !img_boundary.GetVoxel(nx, ny, z)) continue;
          cx = nx;
          cy = ny;
          found = true;
          break;
        }
        if (!found) break;
      }
      // The last voxel must be the start or one of its 8 neighbours.
      if (std::llabs(cx - x0) > 1 || std::llabs(cy - y0) > 1)
        throw InternalException(
            "ormo::BinPartialConvex::Unable to compute convex hull. Disconnected boundary.");
      // The anchor before the start: the voxel one linear index before it.
      const size_t n = outline.size();
      // Gives only the first direction and may lie outside the image (y = -1 when x0 and y0 are
      // 0); p is replaced before any drawing.
      Vector3d<std::int64_t> p = x0 > 0 ? Vector3d<std::int64_t>(x0 - 1, y0, std::int64_t(z))
                                        : Vector3d<std::int64_t>(sx - 1, y0 - 1, std::int64_t(z));
      Vector3d<std::int64_t> c = outline[0];
      size_t pos = 0;
      while (pos < n) {
        double best = 0.0;
        size_t step = 0;
        // Capping at n - 1 keeps the current voxel from being its own candidate, which would
        // divide by zero.
        const size_t reach = std::min(maxStep, n - 1);
        for (size_t m = 1; m <= reach; ++m) {
          const Vector3d<std::int64_t>& e = outline[(pos + m) % n];
          const double ux = double(p.x - c.x), uy = double(p.y - c.y);
          const double wx = double(e.x - c.x), wy = double(e.y - c.y);
          const double k = (ux * wx + uy * wy) / (std::sqrt(ux * ux + uy * uy) * std::sqrt(wx * wx + wy * wy));
          double angle;
          // Rounding can push the cosine just past -1 or 1, where acos gives NaN.
          if (k < -1)
            angle = kPi;
          else if (k > 1)
            angle = 0;
          else {
            angle = std::acos(k);
            // Angles run from 0 to 2 pi, measured from the direction back to p. With p at (-1, 0)
            // from c, a candidate at (1, -1) gives 135 degrees and one at (2, 0) gives 180, so the
            // walk skips the dent and the segment sets (1, 0).
            if (ux * wy - uy * wx < 0) angle = 2 * kPi - angle;
          }
          // Equal angles keep the shorter step.
          if (angle > best) {
            best = angle;
            step = m;
          }
        }
        // No turning candidate (outlines of one or two voxels, maxStep 0): one step on.
        if (step == 0) step = 1;
        p = c;
        // The last step may pass the start: with n = 10, pos = 8 and step = 4, c becomes
        // outline[2] and the loop ends after that segment.
        pos += step;
        c = outline[pos % n];
        std::list<Vector3d<int>> line;
        DrawLineBres(line, Vector3d<size_t>(size_t(p.x), size_t(p.y), z),
                     Vector3d<size_t>(size_t(c.x), size_t(c.y), z));
        if (line.size() <= 2) continue;
        line.pop_front();
        line.pop_back();
        bool crosses = false;
        // Only outlines not yet traced are still set here; a segment meeting one is dropped whole.
        for (const Vector3d<int>& q : line) crosses = crosses || img_boundary.GetVoxel(q.x, q.y, q.z);
        if (!crosses)
          for (const Vector3d<int>& q : line) img.SetVoxel(q.x, q.y, q.z, true);
      }
    }
  }
  // conv has no z offsets, so a stack is filled slice by slice.
  BinFillHoles(img, conv);
  std::cout << "... done." << std::endl;
}

}  // namespace ormo
