#pragma once
// Convolution by FFTs, cut into tiles that fit into 30 % of the free memory, and its tile
// planning. This build has no FFT back end: every call that passes the checks and the planning
// stops at the first tile with InternalException. Progress goes to standard output, one line per
// step.
#include <cstddef>
#include <queue>
#include <vector>

#include "image3d.h"
#include "vector3d.h"
#include "voi.h"
#include "voxel_type_lists.h"

namespace ormo {

// How a tile's convolution treats the outside of the image; passed on to the per-tile step.
enum BoundaryConditionType { ZeroBoundary, MirrorBoundary, PeriodicBoundary };

// out = img convolved with kernel, voxel sizes as in img (out takes img's size, resolution,
// offset and description, cleared first); with normalize the kernel is scaled to sum 1 (a zero
// sum gives an infinite factor). Integer outputs collect the tiles in an image of precision P
// and keep the low bits of the rounded values (no clamping). Throws LibException
// "ORMO::Convolution: empty images." or "ORMO::Convolution: images have different resolution."
// (more than 0.001 voxels per micron on an axis), "ORMO::Convolution: the output image must not
// be the image or the kernel." (it would be cleared before it is read) with out untouched, and
// "ORMO::Convolution: Not enough memory for performing convolution." when no tile fits.
template <class P, class T, class U>
void Convolution(const Image3d<T>& img, const Image3d<T>& kernel, Image3d<U>& out,
                 bool normalize, BoundaryConditionType boundary);

// The two input checks of Convolution.
template <class T>
void CheckConvolutionInputs(const Image3d<T>& img, const Image3d<T>& kernel);

// Appends to tiles the boxes of tile extent covering an extent of size, x-major (the tile with
// indices (a, b, c) at (a num.y + b) num.z + c), the last along each axis shortened to the
// extent. Writes "Convolution: tiling: (nx,ny,nz)". Throws InternalException
// "MakeConvolutionTiles: a tile extent is 0." before writing anything.
void MakeConvolutionTiles(const Vector3d<size_t>& size, const Vector3d<size_t>& tile,
                          std::vector<VOI<T_pair<int, size_t>>>& tiles);

// The per-tile step: needs the FFT back end, so throws InternalException "ormolib: FFT support is
// missing. Enable WITH_FFTW flag and recompile the ormolib." and changes nothing.
template <class P, class T, class R>
void convolution_in_voi(const Image3d<T>& img, const Image3d<T>& kernel, Image3d<R>& destination,
                        const VOI<T_pair<int, size_t>>& imageTile,
                        const VOI<T_pair<int, size_t>>& kernelTile, P factor,
                        BoundaryConditionType boundary);

// Bytes to convolve a block of imageSize with one of kernelSize in one piece: two padded inputs
// of T, the larger of a result of R and a half spectrum of complex P, one more half spectrum and
// a real-to-complex buffer, all over the full convolution's extent.
template <class P, class T, class R>
double EstimateConvolutionMemory(const Vector3d<size_t>& imageSize,
                                 const Vector3d<size_t>& kernelSize);

// Appends startSize, then the largest axis shrunk one voxel at a time down to 1, then the middle
// axis with the largest at 1, then the smallest (equal extents in the order x, y, z, the later one
// counted larger); an axis of extent 1 gives one candidate with extent 0. Throws InternalException
// "Wrong dimensions" for a zero extent.
void MakeTileSizeCandidates(const Vector3d<size_t>& startSize,
                            std::queue<Vector3d<size_t>>& candidates);

// Whether n is 2^a 3^b 5^c 7^d 11^e 13^f with e + f <= 1; when it is, writes
// "Convolution: n = 2^a * 3^b * 5^c * 7^d * 11^e * 13^f". Throws InternalException
// "IsGoodFFTSize: the length must be at least 1." for 0.
bool IsGoodFFTSize(size_t n);

// The tile extent for convolving imageSize with kernelSize: their componentwise maximum when the
// estimate fits strictly into 0.3 x GetFreeMemory(); otherwise the first candidate whose shrunk
// axes have good FFT lengths and whose own estimate fits (equal counts as fitting). False, with
// tileSize = the maximum of the two sizes, when none does. Writes its reasoning.
template <class P, class T, class R>
bool FindOptimalTileSize(const Vector3d<size_t>& imageSize, const Vector3d<size_t>& kernelSize,
                         Vector3d<size_t>& tileSize);
// The same with the free memory given in bytes instead of measured.
template <class P, class T, class R>
bool FindOptimalTileSize(const Vector3d<size_t>& imageSize, const Vector3d<size_t>& kernelSize,
                         Vector3d<size_t>& tileSize, size_t freeMemory);

// The nine exported combinations: M(P, T, U, R), R the destination of the per-tile steps.
#define ORMO_CONVOLUTION_COMBINATIONS(M)                                              \
  M(float, unsigned char, unsigned char, float)                                       \
  M(float, unsigned short, unsigned short, float)                                     \
  M(float, float, float, float)                                                       \
  M(float, bool, float, float)                                                        \
  M(double, unsigned char, unsigned char, double)                                     \
  M(double, unsigned short, unsigned short, double)                                   \
  M(double, float, float, float)                                                      \
  M(double, double, double, double)                                                   \
  M(double, bool, float, float)
#define ORMO_CONVOLUTION_INPUT_TYPES(M) ORMO_GREY_TYPES(M) M(double) M(bool)

#define ORMO_EXTERN_CONVOLUTION_(P, T, U, R)                                          \
  extern template void Convolution<P, T, U>(const Image3d<T>&, const Image3d<T>&,     \
                                            Image3d<U>&, bool, BoundaryConditionType); \
  extern template void convolution_in_voi<P, T, R>(                                   \
      const Image3d<T>&, const Image3d<T>&, Image3d<R>&, const VOI<T_pair<int, size_t>>&, \
      const VOI<T_pair<int, size_t>>&, P, BoundaryConditionType);                     \
  extern template double EstimateConvolutionMemory<P, T, R>(const Vector3d<size_t>&,  \
                                                            const Vector3d<size_t>&); \
  extern template bool FindOptimalTileSize<P, T, R>(                                  \
      const Vector3d<size_t>&, const Vector3d<size_t>&, Vector3d<size_t>&);           \
  extern template bool FindOptimalTileSize<P, T, R>(                                  \
      const Vector3d<size_t>&, const Vector3d<size_t>&, Vector3d<size_t>&, size_t);
#define ORMO_EXTERN_CONVOLUTION_CHECK_(T) \
  extern template void CheckConvolutionInputs(const Image3d<T>&, const Image3d<T>&);
ORMO_CONVOLUTION_COMBINATIONS(ORMO_EXTERN_CONVOLUTION_)
ORMO_CONVOLUTION_INPUT_TYPES(ORMO_EXTERN_CONVOLUTION_CHECK_)
#undef ORMO_EXTERN_CONVOLUTION_
#undef ORMO_EXTERN_CONVOLUTION_CHECK_

}  // namespace ormo
