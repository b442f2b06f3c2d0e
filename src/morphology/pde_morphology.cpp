/*
 * Advances a float image through repeated explicit steps, alternating between two framed buffers.
 * Execute drives the run: it copies the image into _buf1, then each iteration fills the frame of
 * _buf1, steps from _buf1 into _buf2 and swaps the two pointers, so the newest state is in _buf1
 * again. The subclasses supply the frame fill and the step; both fill by ReflectBoundary and
 * differ only in the direction flag they pass to UpwindStep. The frame has to be filled before
 * each step, because UpwindStep writes the interior only yet reads one voxel beyond it.
 */
#include "morphology/pde_morphology.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "exceptions.h"

namespace ormo {

namespace {

// Both pointers are tested before the sizes, which dereference them; where names the calling
// method in the message.
template <class T>
void CheckBuffer(const Image3d<T>* img, const Image3d<T>* buf, size_t border, const char* where) {
  const std::string at = std::string(" in PDE_ExplicitSolver::") + where;
  if (!img) throw InternalException("_img not set" + at);
  if (!buf) throw InternalException("buf not set" + at);
  if (buf->GetSizeX() != img->GetSizeX() + 2 * border)
    throw InternalException("buffer x-size does not match" + at);
  if (buf->GetSizeY() != img->GetSizeY() + 2 * border)
    throw InternalException("buffer y-size does not match" + at);
  if (buf->GetSizeZ() != img->GetSizeZ() + 2 * border)
    throw InternalException("buffer z-size does not match" + at);
}

// One upwind step over the interior (frame width 1). Up: erosion's update (raise towards higher
// neighbours); otherwise the dilation's (sink towards lower neighbours).
template <class T, bool Up>
void UpwindStep(const Image3d<T>& in, Image3d<T>& out, T tau) {
  const size_t sx = in.GetSizeX(), sy = in.GetSizeY(), sz = in.GetSizeZ();
  const size_t row = sx, plane = sx * sy;
  const T* pi = in.GetFirstVoxelAddr();
  // in and out must be different images: the scan reads backward neighbours after passing them, so
  // they must still hold their old values.
  T* po = out.GetFirstVoxelAddr();
  const T zero = T(0);
  // Written as z + 1 < sz because sz - 1 would wrap for an empty axis.
  for (size_t z = 1; z + 1 < sz; ++z)
    for (size_t y = 1; y + 1 < sy; ++y)
      for (size_t x = 1; x + 1 < sx; ++x) {
        const size_t i = x + row * (y + sy * z);
        const T u = pi[i];
        T s = zero;
        // Forward neighbour n+: term of u - n+; backward neighbour n-: term of n- - u.
        for (size_t step : {size_t(1), row, plane}) {
          // With u = 5, n+ = 3 and n- = 9, f = 2 and b = 4. Sinking keeps tf = 2 and tb = 0,
          // adding 4 to s; raising keeps tf = 0 and tb = 4, adding 16.
          const T f = u - pi[i + step], b = pi[i - step] - u;
          const T tf = Up ? std::min(f, zero) : std::max(f, zero);
          const T tb = Up ? std::max(b, zero) : std::min(b, zero);
          s += tf * tf + tb * tb;
        }
        // A voxel lying d above all six neighbours sinks by tau * sqrt(6) * d, about 0.245 d at
        // tau = 0.1; above tau of about 0.408 it would drop below them.
        po[i] = Up ? u + tau * std::sqrt(s) : u - tau * std::sqrt(s);
      }
}

}  // namespace

template <class T>
PDE_ExplicitSolver<T>::PDE_ExplicitSolver(size_t border, Image3d<T>* img)
    : _img(img), _buf1(nullptr), _buf2(nullptr), _tau(T(0.1)), _numIters(0), _border(border) {}

// The buffers start null instead of being copied, since both destructors would otherwise delete
// the same ones.
template <class T>
PDE_ExplicitSolver<T>::PDE_ExplicitSolver(const PDE_ExplicitSolver& other)
    : _img(other._img),
      _buf1(nullptr),
      _buf2(nullptr),
      _tau(other._tau),
      _numIters(other._numIters),
      _border(other._border) {}

template <class T>
PDE_ExplicitSolver<T>& PDE_ExplicitSolver<T>::operator=(const PDE_ExplicitSolver& other) {
  if (this != &other) {
    // Buffers sized for the old image and border would not fit the new ones.
    ReleaseBuffers();
    _img = other._img;
    _tau = other._tau;
    _numIters = other._numIters;
    _border = other._border;
  }
  return *this;
}

template <class T>
PDE_ExplicitSolver<T>::~PDE_ExplicitSolver() {
  ReleaseBuffers();
}

template <class T>
void PDE_ExplicitSolver<T>::InitBuffers() {
  // Frees any earlier pair and nulls both pointers, so if an allocation below throws, a later
  // release still finds valid or null pointers.
  ReleaseBuffers();
  const size_t b2 = 2 * _border;
  _buf1 = new Image3d<T>();
  _buf2 = new Image3d<T>();
  for (Image3d<T>* buf : {_buf1, _buf2}) {
    buf->SetResolution(_img->GetResolution());
    buf->MakeRoom(_img->GetSizeX() + b2, _img->GetSizeY() + b2, _img->GetSizeZ() + b2);
  }
}

template <class T>
void PDE_ExplicitSolver<T>::ReleaseBuffers() {
  delete _buf1;
  delete _buf2;
  _buf1 = nullptr;
  _buf2 = nullptr;
}

template <class T>
void PDE_ExplicitSolver<T>::ImageToBuffer(Image3d<T>* buf) {
  CheckBuffer<T>(_img, buf, _border, "ImageToBuffer");
  const size_t b = _border;
  for (size_t z = 0; z < _img->GetSizeZ(); ++z)
    for (size_t y = 0; y < _img->GetSizeY(); ++y)
      for (size_t x = 0; x < _img->GetSizeX(); ++x)
        buf->SetVoxel(x + b, y + b, z + b, _img->GetVoxel(x, y, z));
}

template <class T>
void PDE_ExplicitSolver<T>::BufferToImage(const Image3d<T>* buf) {
  CheckBuffer<T>(_img, buf, _border, "BufferToImage");
  const size_t b = _border;
  for (size_t z = 0; z < _img->GetSizeZ(); ++z)
    for (size_t y = 0; y < _img->GetSizeY(); ++y)
      for (size_t x = 0; x < _img->GetSizeX(); ++x)
        _img->SetVoxel(x, y, z, buf->GetVoxel(x + b, y + b, z + b));
}

template <class T>
void PDE_ExplicitSolver<T>::ReflectBoundary(Image3d<T>* buf) {
  const size_t b = _border, sx = buf->GetSizeX(), sy = buf->GetSizeY(), sz = buf->GetSizeZ();
  // Keeps bounds such as sy - b from wrapping in size_t and the mirrored indices inside the
  // buffer.
  if (sx < 2 * b || sy < 2 * b || sz < 2 * b) return;
  for (size_t i = 0; i < b; ++i) {
    for (size_t y = b; y < sy - b; ++y)
      for (size_t x = b; x < sx - b; ++x) {
        // With b = 2, layer 1 takes layer 2 and layer 0 takes layer 3. Edges and corners can stay
        // unset, as the six-neighbour step never reads them.
        buf->SetVoxel(x, y, b - 1 - i, buf->GetVoxel(x, y, b + i));
        buf->SetVoxel(x, y, sz - b + i, buf->GetVoxel(x, y, sz - b - 1 - i));
      }
    for (size_t z = b; z < sz - b; ++z)
      for (size_t x = b; x < sx - b; ++x) {
        buf->SetVoxel(x, b - 1 - i, z, buf->GetVoxel(x, b + i, z));
        buf->SetVoxel(x, sy - b + i, z, buf->GetVoxel(x, sy - b - 1 - i, z));
      }
    for (size_t z = b; z < sz - b; ++z)
      for (size_t y = b; y < sy - b; ++y) {
        buf->SetVoxel(b - 1 - i, y, z, buf->GetVoxel(b + i, y, z));
        buf->SetVoxel(sx - b + i, y, z, buf->GetVoxel(sx - b - 1 - i, y, z));
      }
  }
}

template <class T>
void PDE_ExplicitSolver<T>::Execute() {
  // Tested here because InitBuffers reads the image's size before ImageToBuffer could check the
  // pointer.
  if (!_img) throw InternalException("_img not set in PDE_ExplicitSolver::ImageToBuffer");
  try {
    InitBuffers();
    ImageToBuffer(_buf1);
    for (size_t k = 0; k < _numIters; ++k) {
      PrepareBoundaryCondition(_buf1);
      ExecuteExplicitStep(_buf1, _buf2);
      std::swap(_buf1, _buf2);
    }
    // Holds for zero iterations too, when _buf1 is still the plain copy.
    BufferToImage(_buf1);
  } catch (...) {
    ReleaseBuffers();
    throw;
  }
  ReleaseBuffers();
}

// A frame of 1 suffices, as UpwindStep looks one voxel away.
template <class T>
PDE_Dilation<T>::PDE_Dilation(Image3d<T>* img) : PDE_ExplicitSolver<T>(1, img) {}
template <class T>
PDE_Dilation<T>::PDE_Dilation(const PDE_Dilation& other) : PDE_ExplicitSolver<T>(other) {}
template <class T>
PDE_Dilation<T>& PDE_Dilation<T>::operator=(const PDE_Dilation& other) {
  PDE_ExplicitSolver<T>::operator=(other);
  return *this;
}
template <class T>
PDE_Dilation<T>::~PDE_Dilation() = default;
template <class T>
void PDE_Dilation<T>::PrepareBoundaryCondition(Image3d<T>* buf) {
  this->ReflectBoundary(buf);
}
template <class T>
void PDE_Dilation<T>::ExecuteExplicitStep(Image3d<T>* in, Image3d<T>* out) {
  UpwindStep<T, false>(*in, *out, this->_tau);
}

template <class T>
PDE_Erosion<T>::PDE_Erosion(Image3d<T>* img) : PDE_ExplicitSolver<T>(1, img) {}
template <class T>
PDE_Erosion<T>::PDE_Erosion(const PDE_Erosion& other) : PDE_ExplicitSolver<T>(other) {}
template <class T>
PDE_Erosion<T>& PDE_Erosion<T>::operator=(const PDE_Erosion& other) {
  PDE_ExplicitSolver<T>::operator=(other);
  return *this;
}
template <class T>
PDE_Erosion<T>::~PDE_Erosion() = default;
template <class T>
void PDE_Erosion<T>::PrepareBoundaryCondition(Image3d<T>* buf) {
  this->ReflectBoundary(buf);
}
template <class T>
void PDE_Erosion<T>::ExecuteExplicitStep(Image3d<T>* in, Image3d<T>* out) {
  UpwindStep<T, true>(*in, *out, this->_tau);
}

// The member definitions are visible only here, so other voxel types need their own instantiation
// line.
template class PDE_ExplicitSolver<float>;
template class PDE_Dilation<float>;
template class PDE_Erosion<float>;

}  // namespace ormo
