#pragma once
// Changing the grid of an image: nearest-neighbour resizing and resampling, resampling to a
// requested resolution, and separable Lanczos resampling.
#include <cstddef>

#include "image3d.h"

namespace ormo {

enum SamplingMode { NEAREST_NEIGHBOUR = 0, LANCZOS = 2 };

// Gives out the size `size` and fills it by nearest lower sample: output voxel i along an axis
// of X input voxels reads input floor(i * X / size). Only NEAREST_NEIGHBOUR is accepted. Offset,
// resolution and description of out are left as they were. An empty input is refused when the
// requested size holds voxels.
template <class T>
void Resize(const Image3d<T>& in, Image3d<T>& out, const Vector3d<size_t>& size, SamplingMode mode);
template <class T>
void Resize(const Image3d<T>& in, Image3d<T>& out, size_t x, size_t y, size_t z, SamplingMode mode);

// Resize, then out takes in's offset and, when in's resolution is defined, the resolution that
// keeps in's extent in microns.
template <class T>
void Resample(const Image3d<T>& in, Image3d<T>& out, const Vector3d<size_t>& size,
              SamplingMode mode);
template <class T>
void Resample(const Image3d<T>& in, Image3d<T>& out, size_t x, size_t y, size_t z,
              SamplingMode mode);

// Resize to a size given in microns, converted with in's resolution (truncated).
template <class T>
void ResizeInMicrons(const Image3d<T>& in, Image3d<T>& out, const Vector3d<float>& size,
                     SamplingMode mode);

// Replaces img by a copy resampled to resolution res, by nearest neighbour (the size rounded to
// whole voxels and the resolution fitted to it) or by Lanczos with a = 3 (the resolution as
// requested). img keeps its description; an undefined resolution counts as 10 voxels/micron.
template <class T>
void ResampleToDesiredResolution(Image3d<T>& img, const Resolution& res, SamplingMode mode);

// Separable Lanczos resampling by factors (output voxels per input voxel) with window parameter
// a >= 1. Border samples are clamped (the edge voxel repeats outward); results are clipped to the
// range of T and rounded for the integer types (bool is true from 0.5 up). When out is null a new
// image is allocated for the caller, who deletes it; otherwise *out is resized and overwritten and
// keeps its description. The output gets in's offset and in's resolution times the factors.
// Every axis of input and output must stay below 2^31 voxels.
template <class T>
void lanczos_resample(const Image3d<T>* in, Image3d<T>*& out, Vector3d<float> factors, int a);
template <class T>
void lanczos_resample(const Image3d<T>* in, Image3d<T>*& out, const float* const factors, int a);

}  // namespace ormo
