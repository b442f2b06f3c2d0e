/*
 * Fills a small image with 7 and returns 0 only if GetRange reports 7 at both ends.
 */
#include "image3d.h"
#include "io/file_formats.h"

#include <cstdio>

int main() {
  ormo::Image3d<unsigned short> img;
  img.MakeRoom(4, 3, 2);
  img.SetAllVoxels(7);
  unsigned short lo = 0, hi = 0;
  img.GetRange(lo, hi);
  std::printf("core client: %zu voxels, range %u..%u\n", img.GetImageSize(), lo, hi);
  return (lo == 7 && hi == 7) ? 0 : 1;
}
