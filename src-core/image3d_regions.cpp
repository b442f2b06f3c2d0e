// Sub-volumes, slices, padding and in-place rearrangement of Image3d<T>. Voxels move as whole
// runs (rows or slices) with one block copy each wherever the layout keeps them contiguous.
#include <algorithm>
#include <iostream>
#include <limits>
#include <utility>

#include "image3d.h"
#include "toolbox.h"

namespace ormo {

// ---- sub-volumes ------------------------------------------------------------------------------

template <class T>
Image3d<T>::Image3d(const Image3d& src, const VOI<T_pair<float, float>>& voi)
    : offset_(0, 0, 0), size_(0, 0, 0), resolution_(0, 0, 0) {
  VOI<T_pair<float, float>> inter(voi);
  inter *= src.GetVOI();
  const Resolution& res = src.GetResolution();
  Vector3d<int> off, len;
  try {
    off = MicronsToVoxels(inter.offset - src.GetOffset(), res);
    len = MicronsToVoxels(inter.size, res);
  } catch (const InternalException&) {
    // NaN or beyond any voxel position: no voxel of src can be meant.
    len = Vector3d<int>(0, 0, 0);
  }
  // Far from the origin the float offset and size may each round up by a voxel; the box is
  // cut to the source so that a VOI within the source's extent never fails the copy.
  auto cut = [](int o, int n, size_t total) -> size_t {
    if (n <= 0 || o < 0 || static_cast<size_t>(o) >= total) return 0;
    return std::min(static_cast<size_t>(n), total - static_cast<size_t>(o));
  };
  const Vector3d<size_t> n(cut(off.x, len.x, src.GetSizeX()), cut(off.y, len.y, src.GetSizeY()),
                           cut(off.z, len.z, src.GetSizeZ()));
  if (n.x == 0 || n.y == 0 || n.z == 0) {
    std::cerr << "Warning: No voxel in intersection" << std::endl;
    return;
  }
  CopyFromVOI(src, VOI<T_pair<int, size_t>>(off, n), false, T());
}

template <class T>
VOI<T_pair<float, float>> Image3d<T>::GetVOI() const {
  return VOI<T_pair<float, float>>(offset_, PixelsToMicrons(size_, resolution_));
}

std::gslice VOItoGslice(const VOI<T_pair<size_t, size_t>>& voi, const Vector3d<size_t>& size) {
  const Vector3d<size_t>& o = voi.offset;
  const Vector3d<size_t>& s = voi.size;
  const size_t start = o.x + size.x * (o.y + size.y * o.z);
  size_t len[3] = {s.x, s.y, s.z};
  size_t str[3] = {1, size.x, size.x * size.y};
  size_t count = 3;
  if (o.x == 0 && o.y == 0 && s.x == size.x && s.y == size.y) {
    len[0] = size.x * size.y * s.z;
    count = 1;
  } else {
    if (o.x == 0 && s.x == size.x) {
      len[0] = size.x * s.y;
      len[1] = s.z;
      str[1] = size.x * size.y;
      count = 2;
    }
    if (count == 3 && len[2] == 1) count = 2;
    if (count >= 2 && len[1] == 1) {
      if (count == 3) {
        len[1] = len[2];
        str[1] = str[2];
      }
      --count;
    }
    if (count >= 2 && len[0] == 1) {
      len[0] = len[1];
      str[0] = str[1];
      if (count == 3) {
        len[1] = len[2];
        str[1] = str[2];
      }
      --count;
    }
  }
  std::valarray<size_t> lengths(len, count), strides(str, count);
  return std::gslice(start, lengths, strides);
}

// ---- number of slices ---------------------------------------------------------------------------

template <class T>
void Image3d<T>::ChangeNumberOfSlices(size_t n) {
  if (n == size_.z) return;
  if (n == 0) {
    DisposeData();
    return;
  }
  if (size_.x == 0 || size_.y == 0)
    throw InternalException("SetSliceCount(): The lateral (X and Y) dimensions have to be set.");
  // Divided axis by axis: x * y alone may exceed size_t on an image without slices.
  if (data_.size() / size_.x / size_.y >= n) {
    size_.z = n;
    return;
  }
  // Grow into a fresh zeroed storage and copy the kept voxels over once; on failure the old
  // storage and size are put back.
  const Vector3d<size_t> old_size = size_;
  std::valarray<T> old;
  old.swap(data_);
  try {
    MakeRoom(size_.x, size_.y, n);
  } catch (...) {
    data_.swap(old);
    size_ = old_size;
    throw;
  }
  std::copy(std::begin(old), std::begin(old) + old_size.x * old_size.y * old_size.z, begin());
}

// ---- slices -------------------------------------------------------------------------------------

namespace {

// Plane p along x, y or z of a volume in slice order: slice voxel (u, v) is volume voxel
// (p, u, v), (u, p, v) or (u, v, p).
enum class Axis { X, Y, Z };

template <class T>
Vector3d<size_t> SliceSize(const Image3d<T>& v, Axis a) {
  switch (a) {
    case Axis::X: return Vector3d<size_t>(v.GetSizeY(), v.GetSizeZ(), 1);
    case Axis::Y: return Vector3d<size_t>(v.GetSizeX(), v.GetSizeZ(), 1);
    default: return Vector3d<size_t>(v.GetSizeX(), v.GetSizeY(), 1);
  }
}

// Calls f(volume index, slice index, n) for each run of n voxels that plane p of a volume of
// the given size shares with its slice: a z plane is one run, a y plane one run per row, and
// an x plane has no runs longer than one voxel.
template <class F>
void ForEachPlaneRun(const Vector3d<size_t>& size, Axis a, size_t p, F f) {
  const size_t nx = size.x, nxy = size.x * size.y;
  switch (a) {
    case Axis::Z:
      f(p * nxy, 0, nxy);
      break;
    case Axis::Y:
      for (size_t k = 0; k < size.z; ++k) f(p * nx + k * nxy, k * nx, nx);
      break;
    case Axis::X:
      for (size_t j = 0; j < size.y * size.z; ++j) f(p + j * nx, j, 1);
      break;
  }
}

template <class T>
void GetSlice(const Image3d<T>& v, Image3d<T>& slice, size_t p, Axis a, const char* msg) {
  const Vector3d<size_t>& s = v.GetSize();
  if (p >= (a == Axis::X ? s.x : a == Axis::Y ? s.y : s.z)) throw InternalException(msg);
  if (&slice == &v) {
    // The plane is read from the storage that the slice is about to reuse.
    Image3d<T> tmp;
    GetSlice(v, tmp, p, a, msg);
    slice.SetResolution(tmp.GetResolution());
    slice.SetOffset(tmp.GetOffset());
    slice.MakeRoom(tmp.GetSize());
    std::copy(tmp.begin(), tmp.end(), slice.begin());
    return;
  }
  const Vector3d<float> r = v.GetResolution().GetRes();
  const Vector3d<float>& o = v.GetOffset();
  const Vector3d<float> cut = o + PixelsToMicrons(Vector3d<size_t>(p, p, p), v.GetResolution());
  switch (a) {
    case Axis::X:
      slice.SetResolution(Resolution(r.y, r.z, r.x));
      slice.SetOffset(Vector3d<float>(o.y, o.z, cut.x));
      break;
    case Axis::Y:
      slice.SetResolution(Resolution(r.x, r.z, r.y));
      slice.SetOffset(Vector3d<float>(o.x, o.z, cut.y));
      break;
    case Axis::Z:
      slice.SetResolution(v.GetResolution());
      slice.SetOffset(Vector3d<float>(o.x, o.y, cut.z));
      break;
  }
  slice.MakeRoom(SliceSize(v, a));
  const T* from = v.GetFirstVoxelAddr();
  T* to = slice.GetFirstVoxelAddr();
  ForEachPlaneRun(s, a, p, [from, to](size_t vi, size_t si, size_t n) {
    std::copy(from + vi, from + vi + n, to + si);
  });
}

template <class T>
void SetSlice(Image3d<T>& v, const Image3d<T>& slice, size_t p, Axis a, const char* size_msg,
              const char* pos_msg) {
  const Vector3d<size_t>& s = v.GetSize();
  if (slice.GetSize() != SliceSize(v, a)) throw InternalException(size_msg);
  if (p >= (a == Axis::X ? s.x : a == Axis::Y ? s.y : s.z)) throw InternalException(pos_msg);
  // A volume that passes as its own slice is its own plane: nothing to move.
  if (&slice == &v) return;
  const T* from = slice.GetFirstVoxelAddr();
  T* to = v.GetFirstVoxelAddr();
  ForEachPlaneRun(s, a, p, [from, to](size_t vi, size_t si, size_t n) {
    std::copy(from + si, from + si + n, to + vi);
  });
}

}  // namespace

template <class T>
void Image3d<T>::GetSliceX(Image3d& slice, size_t pos) const {
  GetSlice(*this, slice, pos, Axis::X, "GetSliceX(): Selected slice position is out of bounds!");
}
template <class T>
void Image3d<T>::GetSliceY(Image3d& slice, size_t pos) const {
  GetSlice(*this, slice, pos, Axis::Y, "GetSliceY(): Selected slice position is out of bounds!");
}
template <class T>
void Image3d<T>::GetSliceZ(Image3d& slice, size_t pos) const {
  GetSlice(*this, slice, pos, Axis::Z, "GetSliceZ(): Selected slice position is out of bounds!");
}
template <class T>
void Image3d<T>::SetSliceX(const Image3d& slice, size_t pos) {
  SetSlice(*this, slice, pos, Axis::X, "SetSizeX(): Incompatible image size!",
           "SetSliceX(): Selected position is out of bounds!");
}
template <class T>
void Image3d<T>::SetSliceY(const Image3d& slice, size_t pos) {
  SetSlice(*this, slice, pos, Axis::Y, "SetSizeY(): Incompatible image size!",
           "SetSliceY(): Selected position is out of bounds!");
}
template <class T>
void Image3d<T>::SetSliceZ(const Image3d& slice, size_t pos) {
  SetSlice(*this, slice, pos, Axis::Z, "SetSizeZ(): Incompatible image size!",
           "SetSliceZ(): Selected position is out of bounds!");
}

// ---- padding ------------------------------------------------------------------------------------

template <class T>
void Image3d<T>::PadImage(Vector3d<size_t> pad, T fillValue) {
  const size_t sx = size_.x, sy = size_.y, sz = size_.z;
  const size_t max = std::numeric_limits<size_t>::max();
  if (pad.x > (max - sx) / 2 || pad.y > (max - sy) / 2 || pad.z > (max - sz) / 2)
    throw InternalException("Image3d::MakeRoom: Size overflow.");
  const size_t nx = sx + 2 * pad.x, ny = sy + 2 * pad.y, nz = sz + 2 * pad.z;
  Image3d padded;
  padded.MakeRoom(nx, ny, nz);  // checks the voxel count and byte size

  // Every voxel of the new array is written once, in index order: margins in runs of
  // fillValue, old rows as blocks.
  T* w = padded.begin();
  const T* r = begin();
  auto fill = [&w, &fillValue](size_t n) { w = std::fill_n(w, n, fillValue); };
  fill(nx * ny * pad.z);
  for (size_t z = 0; z < sz; ++z) {
    fill(nx * pad.y);
    for (size_t y = 0; y < sy; ++y, r += sx) {
      fill(pad.x);
      w = std::copy(r, r + sx, w);
      fill(pad.x);
    }
    fill(nx * pad.y);
  }
  fill(nx * ny * pad.z);

  data_.swap(padded.data_);
  offset_ = offset_ - PixelsToMicrons(pad, resolution_);
  size_ = Vector3d<size_t>(nx, ny, nz);
}

template <class T>
void Image3d<T>::RemovePadding(Vector3d<size_t> pad) {
  const size_t sx = size_.x, sy = size_.y, sz = size_.z;
  // pad > s / 2 first, so that 2 * pad is only formed where it cannot wrap.
  auto leaves_none = [](size_t p, size_t s) { return p > s / 2 || 2 * p >= s; };
  if (leaves_none(pad.x, sx) || leaves_none(pad.y, sy) || leaves_none(pad.z, sz))
    throw InternalException("RemovePadding: Invalid size argument.");
  const size_t nx = sx - 2 * pad.x, ny = sy - 2 * pad.y, nz = sz - 2 * pad.z;
  Image3d cut;
  cut.MakeRoom(nx, ny, nz);
  T* w = cut.begin();
  for (size_t z = 0; z < nz; ++z)
    for (size_t y = 0; y < ny; ++y) {
      const T* r = GetVoxelAddr(pad.x, pad.y + y, pad.z + z);
      w = std::copy(r, r + nx, w);
    }
  data_.swap(cut.data_);
  offset_ = offset_ + PixelsToMicrons(pad, resolution_);
  size_ = Vector3d<size_t>(nx, ny, nz);
}

// ---- slice cycling and flipping -----------------------------------------------------------------

template <class T>
void Image3d<T>::CycleSlices(size_t firstSlice, size_t endSlice, size_t newFirstSlice) {
  if (!(firstSlice < size_.z && endSlice <= size_.z && firstSlice <= endSlice &&
        firstSlice <= newFirstSlice && newFirstSlice < endSlice))
    throw InternalException("CycleSlices: Invalid parameters supplied.");
  const size_t n = endSlice - firstSlice, s = newFirstSlice - firstSlice;
  if (s == 0) return;
  const size_t ns = GetSliceSize();
  std::valarray<T> buffer(ns);
  T* buf = std::begin(buffer);
  auto slice = [this, firstSlice](size_t k) { return GetVoxelAddr(0, 0, firstSlice + k); };
  // Follow each of the gcd(n, s) cycles of the rotation, one slice parked in the buffer.
  size_t moved = 0;
  for (size_t start = 0; moved < n; ++start) {
    std::copy(slice(start), slice(start) + ns, buf);
    size_t cur = start, next = start + s;
    while (true) {
      ++moved;
      if (next == start) break;
      std::copy(slice(next), slice(next) + ns, slice(cur));
      cur = next;
      next += s;
      if (next >= n) next -= n;
    }
    std::copy(buf, buf + ns, slice(cur));
  }
}

template <class T>
void Image3d<T>::Flip(bool flipX, bool flipY, bool flipZ) {
  const size_t sx = size_.x, sy = size_.y, sz = size_.z;
  if (flipX)
    for (size_t z = 0; z < sz; ++z) SwapHoriz(sx, sy, GetVoxelAddr(0, 0, z));
  if (flipY)
    for (size_t z = 0; z < sz; ++z) SwapVert(sx, sy, GetVoxelAddr(0, 0, z));
  if (flipZ && sz > 1) {
    // Slices are exchanged as blocks through a buffer of one slice.
    const size_t ns = GetSliceSize();
    std::valarray<T> buffer(ns);
    T* buf = std::begin(buffer);
    for (size_t z = 0; z < sz / 2; ++z) {
      T* a = GetVoxelAddr(0, 0, z);
      T* b = GetVoxelAddr(0, 0, sz - 1 - z);
      std::copy(a, a + ns, buf);
      std::copy(b, b + ns, a);
      std::copy(buf, buf + ns, b);
    }
  }
}

// ---- instantiations -----------------------------------------------------------------------------

#define ORMO_INSTANTIATE_REGIONS_(T)                                                           \
  template Image3d<T>::Image3d(const Image3d<T>&, const VOI<T_pair<float, float>>&);          \
  template VOI<T_pair<float, float>> Image3d<T>::GetVOI() const;                               \
  template void Image3d<T>::ChangeNumberOfSlices(size_t);                                      \
  template void Image3d<T>::GetSliceX(Image3d<T>&, size_t) const;                              \
  template void Image3d<T>::GetSliceY(Image3d<T>&, size_t) const;                              \
  template void Image3d<T>::GetSliceZ(Image3d<T>&, size_t) const;                              \
  template void Image3d<T>::SetSliceX(const Image3d<T>&, size_t);                              \
  template void Image3d<T>::SetSliceY(const Image3d<T>&, size_t);                              \
  template void Image3d<T>::SetSliceZ(const Image3d<T>&, size_t);                              \
  template void Image3d<T>::PadImage(Vector3d<size_t>, T);                                     \
  template void Image3d<T>::RemovePadding(Vector3d<size_t>);                                   \
  template void Image3d<T>::CycleSlices(size_t, size_t, size_t);                               \
  template void Image3d<T>::Flip(bool, bool, bool);
ORMO_ALL_VOXEL_TYPES(ORMO_INSTANTIATE_REGIONS_)
#undef ORMO_INSTANTIATE_REGIONS_

}  // namespace ormo
