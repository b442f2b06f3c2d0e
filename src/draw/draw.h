#pragma once
// Flood fill of the connected region of a seed voxel, and rasterisation of lines and boxes.
#include <cstddef>
#include <list>
#include <vector>

#include "base/component_info.h"
#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo {

// ---- flood fill --------------------------------------------------------------------------------
// The region is the set of voxels of the seed's value connected to it: x-neighbours in a row are
// always joined, rows are joined through the off-row offsets of nb. The fill works on whole runs
// from an explicit stack, without recursion or a visited mask: a voxel is visited once its output
// holds the fill value. float compares by IEEE equality (a NaN seed fills only itself).
// Refused: a seed outside the image; in the labelling form, an output of another size.

// In place: the region becomes new_value.
template <class T>
void FloodFill(Image3d<T>& img, T new_value, size_t x, size_t y, size_t z, const Neighbourhood& nb);
template <class T>
void FloodFill(Image3d<T>& img, T new_value, size_t seed, const Neighbourhood& nb);

// Labelling: writes label into out (the caller sizes and clears it) and returns the region's
// record: bounding box, voxel count, whether it touches a face of the image (axes of length 1
// do not count) and the seed's value. Runs whose end already holds the label are not entered.
template <class T, class L>
ComponentInfo<L, T> FloodFill(const Image3d<T>& in, Image3d<L>& out, L label, size_t x, size_t y,
                              size_t z, const Neighbourhood& nb);
template <class T, class L>
ComponentInfo<L, T> FloodFill(const Image3d<T>& in, Image3d<L>& out, L label, size_t seed,
                              const Neighbourhood& nb);

// ---- drawing -----------------------------------------------------------------------------------
// Voxels of a line that fall outside the image are skipped.

// Point store of the Bresenham generator that sets voxels.
template <class T>
struct StoreToImage {
  Image3d<T>* image;
  T colour;
  StoreToImage(Image3d<T>* img, T c) : image(img), colour(c) {}
  StoreToImage& operator=(const StoreToImage&) = default;
  StoreToImage(const StoreToImage&) = default;
  void StorePoint(Vector3d<size_t> p) const {
    if (p.x < image->GetSizeX() && p.y < image->GetSizeY() && p.z < image->GetSizeZ())
      image->SetVoxel(p.x, p.y, p.z, colour);
  }
};

// Point store of the Bresenham generator that appends points to a list.
struct StoreToMem {
  std::list<Vector3d<int>>* points;
  explicit StoreToMem(std::list<Vector3d<int>>* l) : points(l) {}
  StoreToMem& operator=(const StoreToMem&) = default;
  StoreToMem(const StoreToMem&) = default;
  void StorePoint(Vector3d<int> p) const { points->push_back(p); }
};

// Three-dimensional Bresenham line from start to end: diff + 1 points along the driving axis
// (ties go to x, then y), each handed to store.StorePoint in order.
template <class Store>
void BresenhamLine(const Store& store, Vector3d<size_t> start, Vector3d<size_t> end);

// Digital differential analyser line from start to end. The voxel set depends on the direction.
template <class T>
void DrawLine(Image3d<T>& img, Vector3d<size_t> start, Vector3d<size_t> end, T colour);

// Bresenham line into an image, or appended to a list (start first, end last).
template <class T>
void DrawLineBres(Image3d<T>& img, Vector3d<size_t> start, Vector3d<size_t> end, T colour);
void DrawLineBres(std::list<Vector3d<int>>& points, Vector3d<size_t> start, Vector3d<size_t> end);

// Fills the part of the box that lies in the image.
template <class T>
void DrawCube(Image3d<T>& img, const VOI<T_pair<int, size_t>>& box, T colour);

// One DrawLine per consecutive pair of positions in microns ((0,1), (2,3), ...); an unpaired
// last position is ignored.
template <class T>
void DrawLines(Image3d<T>& img, const std::vector<Vector3d<float>>& positions, T colour);

}  // namespace ormo
