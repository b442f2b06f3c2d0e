#include "image3d.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace ormo {

namespace {

// A storage of n zero voxels. The byte count is checked here because valarray multiplies
// n by sizeof(T) without a test, which would wrap to a short block.
template <class T>
void AllocateZeroed(std::valarray<T>& data, size_t n) {
  if (n > static_cast<size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T))
    throw std::bad_alloc();
  data.resize(n);
}

}  // namespace

template <class T>
Image3d<T>::Image3d(const Vector3d<float>* offset, const Resolution* resolution)
    : offset_(0, 0, 0), size_(0, 0, 0), resolution_(0, 0, 0) {
  if (offset) offset_ = *offset;
  if (resolution) resolution_ = *resolution;
}

template <class T>
Image3d<T>::Image3d(const Image3d& src, const VOI<T_pair<int, size_t>>* voi)
    : offset_(0, 0, 0), size_(0, 0, 0), resolution_(0, 0, 0) {
  if (voi) CopyFromVOI(src, *voi, false, T());
  else *this = src;
}

template <class T>
Image3d<T>::~Image3d() = default;

template <class T>
Image3d<T>& Image3d<T>::operator=(const Image3d& src) {
  if (this == &src) return *this;
  // Allocate first, then commit, so a failed copy leaves this image as it was.
  std::valarray<T> copy(src.data_);
  offset_ = src.offset_;
  size_ = src.size_;
  resolution_ = src.resolution_;
  data_.swap(copy);
  return *this;
}

template <class T>
void Image3d<T>::MakeRoom(size_t x, size_t y, size_t z) {
  if (x != 0 && y != 0 && z != 0) {
    if (std::numeric_limits<size_t>::max() / x / y / z == 0)
      throw InternalException("Image3d::MakeRoom: Size overflow.");
    size_ = Vector3d<size_t>(0, 0, 0);
    const size_t n = x * y * z;
    if (data_.size() < n) {
      // Release the old block first; if the new one cannot be had the image stays empty.
      std::valarray<T>().swap(data_);
      AllocateZeroed(data_, n);
    }
  }
  size_ = Vector3d<size_t>(x, y, z);
}

template <class T>
void Image3d<T>::Clear() {
  const size_t n = GetImageSize();
  if (n == 0) return;
  if constexpr (std::is_trivially_copyable_v<T>) {
    std::memset(static_cast<void*>(begin()), 0, n * sizeof(T));
  } else {
    std::fill(begin(), end(), T());
  }
}

template <class T>
void Image3d<T>::DisposeData() {
  size_ = Vector3d<size_t>(0, 0, 0);
  std::valarray<T>().swap(data_);
}

template <class T>
ImgVoxelType Image3d<T>::ConsistentVoxelType() const {
  if constexpr (VoxelTypeCode<T>::value == IMG_NOTYPE)
    throw IOException("Image3d::ConsistentVoxelType: unknown voxel type.");
  else
    return VoxelTypeCode<T>::value;
}

template <class T>
void Image3d<T>::CopyFromVOI(const Image3d& src, const VOI<T_pair<int, size_t>>& voi,
                             bool outside_allowed, T fill) {
  const Vector3d<size_t>& ss = src.size_;
  if (!outside_allowed) {
    if (!VOILiesInside(voi, ss))
      throw InternalException("CopyFromVOI: VOI is not inside source image.");
  }
  if (&src == this) {
    // Reading and writing one storage would read freed voxels once MakeRoom grows it.
    const Image3d tmp(src);
    CopyFromVOI(tmp, voi, outside_allowed, fill);
    return;
  }
  MakeRoom(voi.size);
  if (outside_allowed) std::fill(begin(), end(), fill);
  resolution_ = src.resolution_;
  offset_ = src.offset_ + PixelsToMicrons(voi.offset, resolution_);

  // The part of the VOI inside src, per axis: first source voxel, its place in this image and
  // the run length. Worked out in size_t so that no end of the VOI can overflow an int.
  struct Span {
    size_t from, to, len;
  };
  auto span = [](int off, size_t len, size_t total) -> Span {
    if (off >= 0) {
      const size_t o = static_cast<size_t>(off);
      return {o, 0, o < total ? std::min(len, total - o) : 0};
    }
    const size_t before = static_cast<size_t>(-static_cast<long long>(off));
    return {0, before, len > before ? std::min(len - before, total) : 0};
  };
  const Span bx = span(voi.offset.x, voi.size.x, ss.x), by = span(voi.offset.y, voi.size.y, ss.y),
             bz = span(voi.offset.z, voi.size.z, ss.z);
  if (bx.len == 0) return;
  for (size_t z = 0; z < bz.len; ++z) {
    for (size_t y = 0; y < by.len; ++y) {
      const T* from = src.GetVoxelAddr(bx.from, by.from + y, bz.from + z);
      std::copy(from, from + bx.len, GetVoxelAddr(bx.to, by.to + y, bz.to + z));
    }
  }
}

#define ORMO_INSTANTIATE_IMAGE3D_(T) template class Image3d<T>;
ORMO_ALL_VOXEL_TYPES(ORMO_INSTANTIATE_IMAGE3D_)
#undef ORMO_INSTANTIATE_IMAGE3D_
template class VectField3d<float>;
template class VectField3d<double>;

}  // namespace ormo
