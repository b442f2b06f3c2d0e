#pragma once
// In-place clean-up of binary objects for shape analysis: hole filling, making boundaries
// unambiguous, and a partial (slice-wise, local) convex hull. True is object.
#include <cstddef>

#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo {

// Sets every background region that is not connected, through nb, to the image border. The image
// is framed by one background voxel per side (in x and y, and in z for a volume) and the frame is
// flood-filled. A neighbourhood without z offsets works slice by slice on a stack, so each slice
// is filled in 2D.
void BinFillHoles(Image3d<bool>& img, const Neighbourhood& nb);

// Thins object boundaries (true voxels with a false in-image 6-neighbour) until every boundary
// voxel has at most two boundary voxels in each of the nine planar 8-rings through it: isolated
// boundary voxels are removed first, then every boundary voxel with a ring count above 2, the
// counts taken on the boundary of the iteration's start. Prints "Making the boundary of objects
// unambiguous." and "... done." on standard output. Filled squares disappear entirely (their
// corners start a cascade); diamonds and digital discs stay.
void BinUnambiguous(Image3d<bool>& img);

// Makes every object of every slice locally convex: the outline of each object (in-slice
// boundary voxels, traced through the in-plane 8-neighbours) is walked by steps of up to maxStep
// outline voxels, taking the largest turn each time, and the Bresenham segment of each step is
// set where it crosses no untraced boundary voxel; then holes are filled slice by slice. Prints
// "Making partial convex hull (convex in each slice)." and "... done." on standard output. An
// outline that does not end next to its start (branching or thick outlines, objects one voxel
// thin) throws InternalException "ormo::BinPartialConvex::Unable to compute convex hull.
// Disconnected boundary.", segments drawn before staying in the image.
void BinPartialConvex(Image3d<bool>& img, size_t maxStep);

}  // namespace ormo
