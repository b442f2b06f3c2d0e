#pragma once
// K-means clustering of voxel intensities into an unsigned char class image.
#include <vector>

#include "image3d.h"

namespace ormo {

// The initial labelling of kMeans.
enum InitClusterMethod {
  InitRandom = 0,     // every voxel a pseudo-random class, from an engine seeded with the time
  InitEqualMass = 1,  // classes of equal voxel count cut from the histogram
  InitModulo = 2,     // voxel i (linear index) gets class i mod k
  InitKeep = 3,       // the labels already in the class image
  InitOtsu = 4        // multilevel Otsu classes; no iterations follow
};

// Divides the voxels of in into k intensity classes and writes labels 0..k-1 into labels.
// When labels holds another voxel count than in, it first takes in's size, resolution and offset
// (never its description); otherwise it keeps its shape. After the initial labelling every pass
// recomputes the class means (sums in double; a class without voxels has a NaN mean, which no
// voxel ever joins) and moves each voxel to the lowest-numbered class of nearest mean unless its
// own class is among the nearest. The loop ends when a pass moves no voxel (result true) or
// after maxIterations + 1 passes (result false); a negative maxIterations sets no limit.
// meansOut, when not null, receives the means of the last pass (computed before its
// reassignment). InitOtsu returns true right after its labelling without touching meansOut;
// when the histogram has fewer than k distinct values (a constant image) the labels are left as
// they were.
// InitRandom draws from an engine of its own, so labels differ from call to call; use another
// initialisation where results must repeat.
// Refused with InternalException: k = 0 (before anything is changed), InitKeep with a label not
// below k, a method outside the enumeration, InitEqualMass or InitOtsu on a float image, and
// InitOtsu with k = 1; all but the first after labels has been resized.
// T = unsigned char, unsigned short, float.
template <class T>
bool kMeans(const Image3d<T>& in, Image3d<unsigned char>& labels, unsigned char k,
            InitClusterMethod method, int maxIterations, std::vector<float>* meansOut);

}  // namespace ormo
