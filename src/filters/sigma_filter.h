#pragma once
// Edge-preserving local noise filters over a neighbourhood, walked in raster order with windows
// that are rebuilt only where the in-image part of the neighbourhood changes. Near the border
// only the offsets that land inside the image contribute. out takes in's size, offset and
// resolution (its description stays) and every voxel of it is written; out may be in itself.
#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo {

// Each voxel g becomes the truncated mean of g and the values of nb within [g - sigma,
// g + sigma] (clamped to 0 .. 255; nb holding the origin counts g twice) when more than
// `threshold` values took part, else the truncated mean of the values under nb1, the fallback
// neighbourhood (which should hold the origin; where none of its offsets is inside, the voxel
// keeps its value). T = unsigned char.
template <class T>
void SigmaFilter(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb,
                 const Neighbourhood& nb1, T sigma, int threshold);

// Each voxel whose value differs from the integer mean of its window under nb by `threshold` or
// more becomes the upper median of the window; other voxels, and voxels without any neighbour
// inside the image, keep their value. Float values are truncated to integers for the test only.
// T = unsigned char, unsigned short, float.
template <class T>
void SuppresHotPixels(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb, T threshold);

}  // namespace ormo
