#pragma once
// Conversions between voxel types: the value rule, grey <-> float, Boolean masks, colour channels,
// and framing an image with a constant border. Every output is sized by the function itself.
#include <cstddef>

#include "image3d.h"

namespace ormo {

// The rule by which one In value becomes an Out value (In = int, float, long double; Out =
// unsigned char, unsigned short, float, bool). Nothing is clamped: to unsigned grey the value is
// truncated to a 64-bit integer whose low bits are kept (300 gives 44, -1 gives 255; NaN and
// values beyond 64 bits give 0); to float the nearest float; to bool whether it is above zero.
template <class In, class Out>
class VoxelConversion {
 public:
  VoxelConversion() = default;
  VoxelConversion(const VoxelConversion&) = default;
  // There is nothing to copy.
  VoxelConversion& operator=(const VoxelConversion& other);
  static Out Convert(In v);
};

// 1 where the mask is true, 0 elsewhere. out gets in's size, offset, resolution and description.
template <class T>
void BinaryToScalar(const Image3d<bool>& in, Image3d<T>& out);

// true where the voxel is not 0. out gets in's size, offset, resolution and description.
template <class G>
void GrayToBinary(const Image3d<G>& in, Image3d<bool>& out);

// The grey values, exactly. out gets in's size, offset, resolution and description.
template <class G, class F>
void GrayToFloat(const Image3d<G>& in, Image3d<F>& out);

// (v - min) / (max - min) over in's range, so the range maps onto [0, 1]; a constant image gives
// 1 everywhere. out gets in's size, offset, resolution and description.
template <class G, class F>
void GrayToFloatNormalized(const Image3d<G>& in, Image3d<F>& out);

// Rescales in's range of numbers onto [0, max of G], truncating. A constant image and NaN
// voxels give 0. out gets in's size, offset and resolution; its description is kept.
template <class F, class G>
void FloatToGray(const Image3d<F>& in, Image3d<G>& out);

// Clamps to [0, max of G] and truncates, without rescaling; NaN gives 0. out gets in's size,
// offset and resolution; its description is kept.
template <class F, class G>
void FloatToGrayNoWeight(const Image3d<F>& in, Image3d<G>& out);

// Channel 0 (r), 1 (g) or 2 (b) of in into out, which gets in's size, offset and resolution and
// keeps its description. Another channel returns false and leaves out alone.
template <class RGB, class G>
bool CopyChannel(const Image3d<RGB>& in, Image3d<G>& out, int channel);

// Writes in into channel 0, 1 or 2 of out, voxel i to voxel i; out keeps its size, metadata and
// other channels. Returns false, writing nothing, for another channel or when the voxel counts
// differ (shapes are not compared).
template <class G, class RGB>
bool CopyChannelBack(const Image3d<G>& in, Image3d<RGB>& out, int channel);

// The three channels of in, as they are (no luminance weights), each as by CopyChannel.
template <class RGB, class G>
void RGBtoGray(const Image3d<RGB>& in, Image3d<G>& red, Image3d<G>& green, Image3d<G>& blue);

// Composes three channel images of equal offset, size and resolution (else throws
// "Couldn't compose images of different parameters" and leaves out alone). out gets their size,
// offset and resolution and keeps its description.
template <class G, class RGB>
void GrayToRGB(const Image3d<G>& red, const Image3d<G>& green, const Image3d<G>& blue,
               Image3d<RGB>& out);

// Frames in with border voxels of value on each side (none along z for a single slice) and writes
// the input and framed sizes to standard output, one per line. out gets in's resolution; its
// offset and description are kept. in and out may be the same image.
template <class T>
void GenerateDummyVoxels(const Image3d<T>& in, Image3d<T>& out, T value,
                         const Vector3d<size_t>& border);

}  // namespace ormo
