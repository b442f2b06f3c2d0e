#pragma once
// Projections of a volume onto one plane by collapsing one axis. The output keeps the input's
// axis order with size 1 along the collapsed axis, takes the input's resolution, and its offset
// is the input's with the collapsed component 0. Its description is kept.
#include "image3d.h"
#include "labels/labeled_image.h"

namespace ormo {

// Maximum-intensity projections along z (XY), y (XZ) and x (YZ). Colour voxels take the maximum
// per channel, bool the logical or; a NaN on the first voxel of a line stays the result, later
// ones are passed over. An input without voxels along the collapsed axis is refused.
template <class T>
void Get_AF_XY(const Image3d<T>& in, Image3d<T>& out);
template <class T>
void Get_AF_XZ(const Image3d<T>& in, Image3d<T>& out);
template <class T>
void Get_AF_YZ(const Image3d<T>& in, Image3d<T>& out);

// Projections of the components selected by mask (indexed by label, 0 included). Without
// outline: the first selected label met along each line, else 0. With outline: the inner
// 4-connected boundary of each selected component's silhouette (labels other than 0, ascending;
// later labels win), drawn as label | highest bit of L. mask holds labels.max_label + 1 entries:
// without outline it is indexed by voxel, with outline by record key, and a voxel (without
// outline) or key (with outline) above max_label throws InternalException "<name>: A label
// exceeds max_label." before it is looked up. A read labelled image keeps both within max_label;
// one edited in memory (UpdateComponent, the public fields) need not.
template <class L, class V>
void Get_Labeled_AF_XY(const LabeledImage3d<L, V>& labels, Image3d<L>& out, const bool* const mask,
                       bool outline);
template <class L, class V>
void Get_Labeled_AF_XZ(const LabeledImage3d<L, V>& labels, Image3d<L>& out, const bool* const mask,
                       bool outline);
template <class L, class V>
void Get_Labeled_AF_YZ(const LabeledImage3d<L, V>& labels, Image3d<L>& out, const bool* const mask,
                       bool outline);

}  // namespace ormo
