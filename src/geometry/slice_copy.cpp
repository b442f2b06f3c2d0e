/*
 * Copies voxels between images by picking source voxels, without blending neighbours. CopySlice
 * moves whole slices as one block, while the other two functions walk the output grid and keep a
 * float position in the source for every axis. That position grows by a fixed step per output
 * voxel, and Sample turns it into an index that stays inside the source. The size tests and early
 * returns come before the loops, because Sample needs an axis of at least one voxel.
 */
#include "geometry/slice_copy.h"

#include <algorithm>
#include <sstream>

namespace ormo {

namespace {

// Truncated sample position, kept inside [0, n - 1] against drift of the float accumulators.
inline size_t Sample(float pos, size_t n) {
  // A negative or NaN position fails the comparison and gives 0, so neither reaches the conversion
  // to size_t.
  const size_t i = pos > 0 ? static_cast<size_t>(pos) : 0;
  return i < n ? i : n - 1;
}

}  // namespace

template <class T>
void CopySlice(const Image3d<T>& slice, Image3d<T>& volume, size_t z) {
  if (slice.GetSizeX() != volume.GetSizeX() || slice.GetSizeY() != volume.GetSizeY())
    throw InternalException("CopySlice: slice must have the same xy size as 3d image");
  // The slice depth is tested first so that the subtraction cannot wrap, and z is compared with
  // the difference because z plus the depth could overflow. A slice image 3 deep fits a volume of
  // 10 for z up to 7.
  if (slice.GetSizeZ() > volume.GetSizeZ() || z > volume.GetSizeZ() - slice.GetSizeZ()) {
    std::ostringstream msg;
    msg << "CopySlice: trying to copy slice out-of-bounds: " << slice.GetSizeZ() << " + " << z
        << " > " << volume.GetSizeZ();
    throw InternalException(msg.str());
  }
  // Slices lie one after another in memory, so one block copy starting z slices in covers a slice
  // image of any depth.
  std::copy(slice.begin(), slice.end(), volume.GetFirstVoxelAddr() + z * volume.GetSliceSize());
}

template <class T>
void CopyToImage(const Image3d<T>& src, Image3d<T>& dst) {
  const Vector3d<float> oS = src.GetOffset(), rS = src.GetResolution().GetRes();
  const Vector3d<float> oD = dst.GetOffset(), rD = dst.GetResolution().GetRes();
  const Vector3d<size_t>& nS = src.GetSize();
  const Vector3d<size_t>& nD = dst.GetSize();
  if (src.IsEmpty() || dst.IsEmpty()) return;

  Vector3d<int> dstFrom, dstTo;
  Vector3d<float> srcFrom, srcInc;
  // Finds per axis the range of dst voxels to write and the src position to start from. With src
  // at 5 microns, 4 voxels at 1 per micron, and dst at 0 with 20 voxels at 2 per micron, start is
  // 10, end is 18 and srcInc is 0.5, so dst voxels 10 to 17 read src voxels 0, 0, 1, 1, 2, 2, 3,
  // 3. A NaN start or end fails the overlap test and leaves dst unchanged.
  for (size_t a = 0; a < 3; ++a) {
    const float start = std::max((oS[a] - oD[a]) * rD[a], 0.0f);
    const float end =
        std::min((oS[a] + static_cast<float>(nS[a]) / rS[a] - oD[a]) * rD[a], static_cast<float>(nD[a]));
    // Tested before the conversion to int: a source far away lies outside the int range. One
    // that ends before the destination begins does not overlap it at all.
    if (!(start < static_cast<float>(nD[a]) && end > 0)) return;
    dstFrom[a] = static_cast<int>(start);
    // A source ending within the first 0.95 slices still fills slice 0.
    dstTo[a] = a == 2 && end < 0.95f ? 1 : static_cast<int>(end);
    // In x and y an end between 0 and 1 truncates to 0, so a source covering just part of the
    // first voxel copies nothing.
    if (dstTo[a] <= 0) return;
    // Positive when src begins before dst: the voxels lying before dst's origin are skipped.
    srcFrom[a] = std::max((oD[a] - oS[a]) * rS[a], 0.0f);
    srcInc[a] = rS[a] / rD[a];
  }

  float sz = srcFrom.z;
  for (int z = dstFrom.z; z < dstTo.z; ++z, sz += srcInc.z) {
    // sy and sx start afresh for each slice and row, so rounding errors build up along one axis at
    // most.
    float sy = srcFrom.y;
    for (int y = dstFrom.y; y < dstTo.y; ++y, sy += srcInc.y) {
      T* out = dst.GetVoxelAddr(static_cast<size_t>(dstFrom.x), static_cast<size_t>(y),
                                static_cast<size_t>(z));
      // row points at x = 0 of the source row, because sx counts from the start of src and not
      // from the first voxel used.
      const T* row = src.GetVoxelAddr(0, Sample(sy, nS.y), Sample(sz, nS.z));
      float sx = srcFrom.x;
      for (int x = dstFrom.x; x < dstTo.x; ++x, sx += srcInc.x) *out++ = row[Sample(sx, nS.x)];
    }
  }
}

template <class T>
void GetResampledSubimage(const Image3d<T>& in, Image3d<T>& out,
                          const VOI<T_pair<int, size_t>>& voi, const Vector3d<size_t>& size) {
  if (voi.size.x == 0 || voi.size.y == 0 || voi.size.z == 0 || !VOILiesInside(voi, in.GetSize()))
    throw InternalException("GetResampledSubimage: VOI is not inside the input image.");
  // MakeRoom changes the image that is being read when both arguments are the same, so the reads
  // then go to a copy. The inner call sees two distinct images and does not recurse again.
  if (&in == &out) {
    const Image3d<T> copy(in);
    GetResampledSubimage(copy, out, voi, size);
    return;
  }
  out.MakeRoom(size);
  out.SetOffset(PixelsToMicrons(voi.offset, in.GetResolution()));
  // 100 VOI voxels at 10 voxels per micron resampled to 50 give 50 / 100 * 10 = 5 voxels per
  // micron, which keeps the extent in microns.
  out.SetResolution(
      Resolution(Vector3d<float>(size) / Vector3d<float>(voi.size) * in.GetResolution().GetRes()));
  const Vector3d<float> step(static_cast<float>(voi.size.x) / static_cast<float>(size.x),
                             static_cast<float>(voi.size.y) / static_cast<float>(size.y),
                             static_cast<float>(voi.size.z) / static_cast<float>(size.z));
  const Vector3d<size_t>& n = in.GetSize();
  T* dst = out.GetFirstVoxelAddr();
  // Positions are in voxels of the whole input and so begin at the VOI's offset. An offset of 10
  // and 4 voxels stretched to 8 give a step of 0.5 and read 10, 10, 11, 11, 12, 12, 13, 13.
  float z = static_cast<float>(voi.offset.z);
  for (size_t k = 0; k < size.z; ++k, z += step.z) {
    float y = static_cast<float>(voi.offset.y);
    for (size_t j = 0; j < size.y; ++j, y += step.y) {
      const T* row = in.GetVoxelAddr(0, Sample(y, n.y), Sample(z, n.z));
      float x = static_cast<float>(voi.offset.x);
      for (size_t i = 0; i < size.x; ++i, x += step.x) *dst++ = row[Sample(x, n.x)];
    }
  }
}

// The templates are defined in this source file, so callers can link only against the types
// instantiated through these lists. A new voxel type has to be added to the list of each function
// it is used with.
#define ORMO_COPY_SLICE_TYPES(M) ORMO_GREY_TYPES(M) ORMO_COLOUR_TYPES(M) M(bool)
#define ORMO_COPY_TO_IMAGE_TYPES(M) ORMO_GREY_TYPES(M) M(int) M(size_t) ORMO_COLOUR_TYPES(M)
#define ORMO_SUBIMAGE_TYPES(M) M(unsigned char) M(ormo::RGB_generic<unsigned char>)

#define ORMO_INST_COPY_SLICE_(T) template void CopySlice(const Image3d<T>&, Image3d<T>&, size_t);
#define ORMO_INST_COPY_TO_IMAGE_(T) template void CopyToImage(const Image3d<T>&, Image3d<T>&);
#define ORMO_INST_SUBIMAGE_(T)                                              \
  template void GetResampledSubimage(const Image3d<T>&, Image3d<T>&,        \
                                     const VOI<T_pair<int, size_t>>&, const Vector3d<size_t>&);
ORMO_COPY_SLICE_TYPES(ORMO_INST_COPY_SLICE_)
ORMO_COPY_TO_IMAGE_TYPES(ORMO_INST_COPY_TO_IMAGE_)
ORMO_SUBIMAGE_TYPES(ORMO_INST_SUBIMAGE_)

}  // namespace ormo
