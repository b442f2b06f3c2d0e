#pragma once
// Distances in microns between the components of two labelled images: a dense matrix indexed by
// two labels, the routine that fills it, and its two helpers (a framed copy of one component's
// bounding box and the list of its border voxels).
#include <cstddef>
#include <vector>

#include "image3d.h"
#include "labels/labeled_image.h"
#include "vector3d.h"
#include "voi.h"

namespace ormo {

// x_dim columns by y_dim rows of doubles, element (x, y) at y * x_dim + x, all 0 at first.
// Copies and assignments duplicate the values.
struct components_distance_matrix {
  // Throws InternalException "comp._dist_matrix: Not enough memory to store the matrix." when
  // the values cannot be stored.
  components_distance_matrix(size_t x_dim, size_t y_dim);

  // Both throw InternalException "comp._dist_matrix: Wrong index(es) to access matrix." unless
  // 0 <= x < x dimension and 0 <= y < y dimension.
  double get_value(int x, int y) const;
  void set_value(int x, int y, double value);

  size_t get_x_dimension() const { return x_dim; }
  size_t get_y_dimension() const { return y_dim; }

  // Writes the matrix as a table to standard output: a header of column indices, a rule of
  // '=' (eight for the row-index column, eight per column), then one line per row. A matrix
  // with a dimension 0 prints "Matrix empty!".
  void print_matrix() const;

 private:
  size_t Index(int x, int y) const;
  // The filling routine writes whole rows, without the index check per element.
  template <class V>
  friend components_distance_matrix* CreateDistMatrix(const LabeledImage3d<size_t, V>& A,
                                                      const LabeledImage3d<size_t, V>& B,
                                                      double maxDist);

  size_t x_dim;
  size_t y_dim;
  std::vector<double> values;
};

// The matrix of distances between every component of A (column = label) and every component of
// B (row = label), max label of A + 1 columns by max label of B + 1 rows; the caller deletes
// it. The distance is the smallest Euclidean distance in microns between border voxels of the
// two, taken as 0 when it is at most half the smallest voxel edge of both images or when the
// components share a voxel position; pairs whose bounding boxes lie more than maxDist apart
// get 32767, and no pair gets more than maxDist (maxDist when no border points come closer).
// With maxDist <= 0 no border points are searched. Image offsets are ignored: both images start
// at the same physical origin. Labels without a record keep 0. Throws InternalException
// "comp._dist_matrix: Wrong index(es) to access matrix." when a record's label exceeds its
// image's max label, "CreateDistMatrix: Bounding box outside the image." when a record's box,
// cut to its image, holds no voxel, and "CreateDistMatrix: Resolution must be positive and finite."
// for a resolution the scan cannot step through. Each component's border points are found once
// per call, and a pair is searched through a k-d tree of the larger border, so it costs about
// the smaller border times the logarithm of the larger. Only pairs whose boxes may come within
// maxDist on every axis are looked at, and with A the same object as B each pair once.
// V = unsigned char, bool.
template <class V>
components_distance_matrix* CreateDistMatrix(const LabeledImage3d<size_t, V>& A,
                                             const LabeledImage3d<size_t, V>& B, double maxDist);

// The positions in microns (image's own resolution) of the voxels of image with a smaller value
// among their face neighbours inside the image, each voxel position plus shift (unsigned, modulo
// 2^64), z outermost, x innermost. The caller deletes the list. L = size_t.
template <class L>
std::vector<Vector3d<float>>* ExtractBorderPoints(const Image3d<L>& image,
                                                  const Vector3d<size_t>& shift);

// Copies box of in into out with a frame of zeros one voxel wide, label where in holds label and
// 0 elsewhere: out is (size.x + 2, size.y + 2, size.z + 2), or (size.x + 2, size.y + 2, 1) when
// the box is one slice thick. out takes in's resolution and keeps its offset and description;
// every voxel is written. Throws InternalException "bbox_init_and_copy: Bounding box outside
// the image." before out is touched when the box does not lie inside in.
// (L, V) = (size_t, unsigned char), (size_t, bool).
template <class L, class V>
void bbox_init_and_copy(Image3d<L>& out, const LabeledImage3d<L, V>& in,
                        const VOI<T_pair<size_t, size_t>>& box, L label);

#define ORMO_COMPONENT_DISTANCE_TYPES(M) M(unsigned char) M(bool)
#define ORMO_EXTERN_COMPONENT_DISTANCE_(V)                                                    \
  extern template components_distance_matrix* CreateDistMatrix(                               \
      const LabeledImage3d<size_t, V>&, const LabeledImage3d<size_t, V>&, double);            \
  extern template void bbox_init_and_copy(Image3d<size_t>&, const LabeledImage3d<size_t, V>&, \
                                          const VOI<T_pair<size_t, size_t>>&, size_t);
ORMO_COMPONENT_DISTANCE_TYPES(ORMO_EXTERN_COMPONENT_DISTANCE_)
#undef ORMO_EXTERN_COMPONENT_DISTANCE_
extern template std::vector<Vector3d<float>>* ExtractBorderPoints(const Image3d<size_t>&,
                                                                  const Vector3d<size_t>&);

}  // namespace ormo
