#pragma once
// Thresholding: marking the voxels of an image by whether their value lies in a closed interval.
// Calls on different images may run at the same time.
#include "image3d.h"

namespace ormo {

// ---- fixed bounds ----------------------------------------------------------------------------
// Both bounds are inclusive; lower > upper marks every voxel outside. A NaN voxel is outside.

// In place: a voxel v with lower <= v <= upper becomes inside, any other voxel outside (note the
// order: outside first). T = unsigned char, unsigned short, float, size_t.
template <class T>
void Threshold(Image3d<T>& image, T lower, T upper, T outside, T inside);

// Into out, sized and described from in: the largest value of OT inside the interval; outside
// it the smallest positive normalised value for a floating OT (1.17549435e-38 for float, not 0),
// 0 (false) for the others. Pairs (IT, OT): (unsigned char, unsigned char), (unsigned char, bool),
// (unsigned short, unsigned short), (unsigned short, size_t), (unsigned short, bool),
// (float, float), (float, bool), (double, bool), (size_t, bool).
template <class IT, class OT>
void Threshold(const Image3d<IT>& in, Image3d<OT>& out, IT lower, IT upper);

}  // namespace ormo
