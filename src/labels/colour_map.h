#pragma once
// Pictures of label images: colouring by a table weighted with an intensity image, and views of
// the first non-background voxel seen from one of six sides.
#include <vector>

#include "image3d.h"

namespace ormo {

// Calls 0 background.
template <class T>
struct is_background {
  is_background() = default;
  is_background(const is_background&) = default;
  bool operator()(const T& v) const { return v == 0; }
  is_background& operator=(const is_background&) { return *this; }
};

// out voxel i = colours[label mod n] scaled by the intensity: each channel times
// v * 256 / 255 (integer), shifted right by 8. out takes the labels' size only. Label and
// intensity images must have the same size; the table must not be empty.
template <class L, class T>
void MapColor(const Image3d<L>& labels, const Image3d<T>& intensity,
              Image3d<RGB_generic<unsigned char>>& out,
              const std::vector<RGB_generic<unsigned char>>& colours);

// The view of in from one side (0, 1: along x up, down; 2, 3: along y down, up; 4, 5: along z
// up, down): each output pixel holds the first voxel of its line that predicate does not call
// background, else value. A side outside 0..5 gives an output of size (0, 0, 1).
template <class T, class P>
void MapCondColor(const Image3d<T>& in, Image3d<T>& out, P predicate, T value, int side);

}  // namespace ormo
