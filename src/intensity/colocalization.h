#pragma once
// Colocalisation of two channels A and B of one specimen, paired voxel by voxel through the
// linear index (only the voxel counts must agree, not the dimensions):
//   Manders: the share of A's intensity where B exceeds a threshold t (strictly);
//   overlap: sum A*B / sqrt(sum A^2 * sum B^2);
//   Pearson: sum (A-mA)(B-mB) / sqrt(sum (A-mA)^2 * sum (B-mB)^2).
// All sums are doubles over increasing index, each term divided by the denominator before it is
// added. A zero denominator is not special: the coefficient is NaN when a term is added (0/0)
// and 0 when none is (no voxel selected, or none above the Manders threshold).
// Channels of different voxel counts throw InternalException "<function>: Images of different
// sizes.". A label image is read by linear index at the channels' indices; one with fewer voxels
// is refused with "<function>: The label image has fewer voxels than the images.".
// Exported for T = unsigned char and unsigned short.
#include <map>

#include "image3d.h"
#include "labels/labeled_image.h"

namespace ormo {

// ---- map forms: every voxel's term of the whole-image coefficient, stretched so the smallest
// term becomes 0 and the largest 65535 (NaN terms give 0; all 0 when the terms are all equal).
// out gets A's resolution, offset, description and size; it may be one of the channels.

template <class T>
void Manders(const Image3d<T>& a, const Image3d<T>& b, Image3d<unsigned short>& out,
             unsigned int threshold);
template <class T>
void Overlap(const Image3d<T>& a, const Image3d<T>& b, Image3d<unsigned short>& out);
template <class T>
void Pearson(const Image3d<T>& a, const Image3d<T>& b, Image3d<unsigned short>& out);

// ---- value forms: the coefficient over the whole image, or over the voxels whose label equals
// label (-1: every voxel, the label image is then not read; 0: the background).

template <class T>
double MandersC(const Image3d<T>& a, const Image3d<T>& b, unsigned int threshold);
template <class T>
double MandersC(const Image3d<T>& a, const Image3d<T>& b,
                const LabeledImage3d<unsigned short, bool>& labels, int label,
                unsigned int threshold);
template <class T>
double OverlapC(const Image3d<T>& a, const Image3d<T>& b);
template <class T>
double OverlapC(const Image3d<T>& a, const Image3d<T>& b,
                const LabeledImage3d<unsigned short, bool>& labels, int label);
template <class T>
double PearsonC(const Image3d<T>& a, const Image3d<T>& b);
template <class T>
double PearsonC(const Image3d<T>& a, const Image3d<T>& b,
                const LabeledImage3d<unsigned short, bool>& labels, int label);

// ---- per-label forms: one entry per distinct non-zero label among the first N label voxels,
// each equal to the value form for that label; label 0 never has an entry.

template <class T>
std::map<unsigned short, double> MandersM(const Image3d<T>& a, const Image3d<T>& b,
                                          const LabeledImage3d<unsigned short, bool>& labels,
                                          unsigned int threshold);
template <class T>
std::map<unsigned short, double> OverlapM(const Image3d<T>& a, const Image3d<T>& b,
                                          const LabeledImage3d<unsigned short, bool>& labels);
template <class T>
std::map<unsigned short, double> PearsonM(const Image3d<T>& a, const Image3d<T>& b,
                                          const LabeledImage3d<unsigned short, bool>& labels);

}  // namespace ormo
