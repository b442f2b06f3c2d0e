/*
 * Histograms a constant 5 x 5 image and reads the 3D neighbour table, returning 0 only for 25
 * voxels and 3^3 - 1 = 26 neighbours.
 */
#include "image3d.h"
#include "base/neighbourhood.h"
#include "intensity/histogram.h"

#include <cstdio>
#include <valarray>

int main() {
  ormo::Image3d<unsigned char> img;
  img.MakeRoom(5, 5, 1);
  img.SetAllVoxels(3);
  std::valarray<size_t> hist;
  ormo::IntensityHist(img, hist);
  std::printf("algo client: %zu neighbours in nb3D_26, %zu voxels of value 3\n",
              ormo::nb3D_26.offset.size(), hist[3]);
  return (hist[3] == 25 && ormo::nb3D_26.offset.size() == 26) ? 0 : 1;
}
