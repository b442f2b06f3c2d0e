#pragma once
// Iso-lines of a float volume by marching squares, and in-place inversion of voxel values.
#include "image3d.h"
#include "base/points.h"

namespace ormo {

// Draws, slice by slice across the axis dir, the segments where the values of in cross level (a corner at or above
// the level counts as inside; NaN corners never do) into out with the given value, as Bresenham
// lines. out must be at least as large as in; it is not cleared. Segments whose crossing points
// are not finite are skipped.
template <class T, class O>
void MarchingSquares(Image3d<T>& in, Image3d<O>& out, float level, Direction dir, O value);

// Every voxel becomes its ColorInversion (255 - v, 65535 - v, logical not).
template <class T>
void Negative(Image3d<T>& img);

}  // namespace ormo
