/*
 * Walks each slice of a volume in cells of two by two voxels and turns the places where the values
 * cross a level into line segments. The inside corners of a cell add up to a case number, the case
 * table names the cell edges to cut, and interpolation along those edges gives end points, pushed
 * in pairs. Once a slice is done, its pairs are rounded to voxels and drawn through DrawLineBres.
 * The inversion at the end is independent of this and works voxel by voxel.
 */
#include "draw/marching_squares.h"

#include <cmath>
#include <vector>

#include "draw/draw.h"

namespace ormo {

namespace {

// Edge pairs of each case, -1 terminated: a segment from a point on its first edge to one on its
// second. Corner weights: (u,v) 1, (u+1,v) 2, (u+1,v+1) 4, (u,v+1) 8.
const int kCases[16][5] = {{-1, 0, 0, 0, 0},  {0, 3, -1, 0, 0}, {1, 0, -1, 0, 0}, {1, 3, -1, 0, 0},
                           {2, 1, -1, 0, 0},  {0, 3, 2, 1, -1}, {2, 0, -1, 0, 0}, {2, 3, -1, 0, 0},
                           {3, 2, -1, 0, 0},  {0, 2, -1, 0, 0}, {1, 0, 3, 2, -1}, {1, 2, -1, 0, 0},
                           {3, 1, -1, 0, 0},  {0, 1, -1, 0, 0}, {3, 0, -1, 0, 0}, {-1, 0, 0, 0, 0}};
// Corners are numbered as in pvert: 0 (u,v), 1 (u+1,v), 2 (u,v+1), 3 (u+1,v+1). This is row order,
// not the way round the cell, which is why kWeights holds 8 before 4. With only corner 0 inside,
// the index is 1 and the segment joins edges 0 and 3, the two that meet there.
const int kEdges[4][2] = {{0, 1}, {1, 3}, {2, 3}, {0, 2}};
const int kWeights[4] = {1, 2, 8, 4};

}  // namespace

template <class T, class O>
void MarchingSquares(Image3d<T>& in, Image3d<O>& out, float level, Direction dir, O value) {
  // dir indexes the axis table below, so it has to be checked first.
  if (dir != DIRECTION_X && dir != DIRECTION_Y && dir != DIRECTION_Z)
    throw InternalException("MarchingSquares: The direction must be 0, 1 or 2.");
  // A larger output works because lines are drawn by coordinates, not by linear index.
  if (out.GetSizeX() < in.GetSizeX() || out.GetSizeY() < in.GetSizeY() ||
      out.GetSizeZ() < in.GetSizeZ())
    throw InternalException("MarchingSquares: The output image is smaller than the input image.");
  const size_t X = in.GetSizeX(), Y = in.GetSizeY(), Z = in.GetSizeZ();
  // Axis map: (u, v, slice) and their linear strides.
  const int axes[3][3] = {{1, 2, 0}, {0, 2, 1}, {0, 1, 2}};
  const int* map = axes[dir];
  const size_t size[3] = {X, Y, Z};
  const size_t stride[3] = {1, X, X * Y};
  const size_t nu = size[map[0]], nv = size[map[1]], slices = size[map[2]];
  const size_t su = stride[map[0]], sv = stride[map[1]], ss = stride[map[2]];
  if (nu < 2 || nv < 2) return;

  std::vector<Point3d<float>> points;
  points.reserve(500);
  const T* base = in.GetFirstVoxelAddr();
  for (size_t s = 0; s < slices; ++s) {
    const T* row = base + s * ss;
    for (size_t v = 0; v + 1 < nv; ++v, row += sv) {
      const T* pvert[4] = {row, row + su, row + sv, row + su + sv};
      for (size_t u = 0; u + 1 < nu; ++u) {
        int index = 0;
        // With corners 0 and 1 inside the index is 1 + 2 = 3.
        for (int c = 0; c < 4; ++c)
          if (level <= static_cast<float>(*pvert[c])) index += kWeights[c];
        if (index != 0 && index != 15) {
          const float pu[4] = {float(u), float(u + 1), float(u), float(u + 1)};
          const float pv[4] = {float(v), float(v), float(v + 1), float(v + 1)};
          // Cases 5 and 10, with two diagonally opposite corners inside, yield two segments that
          // cut off each inside corner separately.
          for (const int* e = kCases[index]; *e != -1; ++e) {
            const int a = kEdges[*e][0], b = kEdges[*e][1];
            const float va = static_cast<float>(*pvert[a]), vb = static_cast<float>(*pvert[b]);
            // A listed edge has one corner inside and one outside, so va and vb differ. Level 5
            // between 2 and 8 gives t = 0.5.
            const float t = (level - va) / (vb - va);
            Point3d<float> p;
            p[map[0]] = pu[a] + t * (pu[b] - pu[a]);
            p[map[1]] = pv[a] + t * (pv[b] - pv[a]);
            p[map[2]] = static_cast<float>(s);
            points.push_back(p);
          }
        }
        // The corners advance even when the cell had no crossing.
        for (auto& p : pvert) p += su;
      }
    }
    for (size_t k = 0; k + 1 < points.size(); k += 2) {
      const Point3d<float>& a = points[k];
      const Point3d<float>& b = points[k + 1];
      // A crossing with an infinite corner value has no voxel.
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.z) ||
          !std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.z))
        continue;
      // Rounds halves up: 3.5 becomes 4.
      auto voxel = [](const Point3d<float>& p) {
        auto r = [](float c) {
          return static_cast<size_t>(static_cast<float>(static_cast<double>(c) + 0.5));
        };
        return Vector3d<size_t>(r(p.x), r(p.y), r(p.z));
      };
      DrawLineBres(out, voxel(a), voxel(b), value);
    }
    // Without this the next slice would draw these segments again.
    points.clear();
  }
}

template <class T>
void Negative(Image3d<T>& img) {
  for (T& v : img) v = ColorInversion(v);
}

// The template body is in this source, so another pair of voxel types needs its own instantiation
// here.
template void MarchingSquares(Image3d<float>&, Image3d<unsigned char>&, float, Direction,
                              unsigned char);
#define ORMO_NEGATIVE_TYPES(M) M(unsigned char) M(unsigned short) M(bool)
#define ORMO_INST_NEGATIVE_(T) template void Negative(Image3d<T>&);
ORMO_NEGATIVE_TYPES(ORMO_INST_NEGATIVE_)

}  // namespace ormo
