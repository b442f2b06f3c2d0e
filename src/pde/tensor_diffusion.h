#pragma once
// Anisotropic nonlinear diffusion in place, by one semi-implicit AOS step per iteration: the
// diffusion tensor comes from the Gaussian-presmoothed iterate (recursive Gaussian, sigma voxels
// on every axis); its mixed part is applied explicitly, its diagonal part by one tridiagonal
// solve per line and axis, and the axis results are averaged.
// - CED_AOS, coherence-enhancing: the gradient tensor is smoothed (rho voxels) into the structure
//   tensor; diffusion runs along the dominant orientation (line- and flow-like structures close).
// - EED_AOS, edge-enhancing: the gradient tensor itself; diffusion across an edge falls as the
//   squared gradient magnitude (per micron) passes lambda, along it stays 1.
// Images of one slice take the 2D path, others the 3D path. The step uses unit spacing; the
// resolution enters through the gradient tensor (per-micron differences, none across the
// border). Voxels on the image's border lines (2D) or edges (3D) receive no explicit term.
// tau is the time step, iterations the number of steps (0 leaves the image alone and prints
// nothing). Progress lines come from the Gaussian only (standard output); an axis of 2 or 3 voxels
// makes it skip smoothing with a message on standard error.
//
// An image with fewer than 2 voxels along x or y (or none) is refused with InternalException
// "CED_AOS: The image needs at least 2 voxels along x and y." ("EED_AOS: ..." likewise) before
// anything is changed. Size, offset, resolution and description of the image stay.
//
// T = float, double; the grey wrappers work on a copy of type T (V = unsigned char, unsigned
// short) and write back clamped to the range of V and truncated toward zero.
#include <cstddef>

#include "image3d.h"

namespace ormo {

template <class T>
void CED_AOS(Image3d<T>& image, T sigma, T rho, T tau, size_t iterations);

template <class T>
void EED_AOS(Image3d<T>& image, T sigma, T lambda, T tau, size_t iterations);

template <class V, class T>
void GrayCED_AOS(Image3d<V>& image, T sigma, T rho, T tau, size_t iterations);

template <class V, class T>
void GrayEED_AOS(Image3d<V>& image, T sigma, T lambda, T tau, size_t iterations);

}  // namespace ormo
