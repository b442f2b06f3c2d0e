#pragma once
// Continuous-scale morphology of float images by an explicit upwind scheme. A solver copies the
// image into a framed working buffer, runs a fixed number of explicit steps between two buffers
// and copies the result back; the image changes only in that final copy. The frame mirrors the
// faces (the edge voxel repeated), so differences across the image border are 0 and a single
// slice behaves as 2D. No stability limit is put on the time step.
#include <cstddef>

#include "image3d.h"

namespace ormo {

// Abstract solver. Usage: construct with an image (or SetImage), SetNumIters (default 0: the
// image comes back unchanged), SetTau (default 0.1), Execute. The buffers are owned by the solver
// and exist only during Execute (released on exceptions too); copies share the image, the
// parameters and the frame width, never the buffers. T = float.
template <class T>
class PDE_ExplicitSolver {
 public:
  PDE_ExplicitSolver(size_t border, Image3d<T>* img);
  PDE_ExplicitSolver(const PDE_ExplicitSolver& other);
  PDE_ExplicitSolver& operator=(const PDE_ExplicitSolver& other);

  void SetImage(Image3d<T>* img) { _img = img; }
  void SetNumIters(size_t n) { _numIters = n; }
  void SetTau(T tau) { _tau = tau; }

  // Throws InternalException "_img not set in PDE_ExplicitSolver::ImageToBuffer" without an
  // image, before any buffer is allocated.
  void Execute();

 protected:
  // Two buffers of the image's size plus 2 * border per axis, with its resolution.
  void InitBuffers();
  void ReleaseBuffers();
  // Copy the image into the interior of buf, or the interior of buf back into the image. Throw
  // InternalException "_img not set in ...", "buf not set in ..." or "buffer x-size (y-size,
  // z-size) does not match in PDE_ExplicitSolver::ImageToBuffer" (BufferToImage), checked in
  // this order.
  void ImageToBuffer(Image3d<T>* buf);
  void BufferToImage(const Image3d<T>* buf);
  // Mirrors the z, then y, then x faces into the frame (edges and corners are left alone).
  void ReflectBoundary(Image3d<T>* buf);

  Image3d<T>* _img;
  Image3d<T>* _buf1;
  Image3d<T>* _buf2;
  T _tau;
  size_t _numIters;
  size_t _border;

 private:
  virtual void PrepareBoundaryCondition(Image3d<T>* buf) = 0;
  // Writes the interior of out from in and its six face neighbours.
  virtual void ExecuteExplicitStep(Image3d<T>* in, Image3d<T>* out) = 0;

 public:
  // Declared after the two steps, which thus hold the first two virtual slots and the
  // destructor the third, the layout subclasses built against this interface rely on.
  virtual ~PDE_ExplicitSolver();
};

// u - tau * sqrt(sum over the six face neighbours n of (amount by which u exceeds n)^2): a voxel
// sinks towards its lower neighbours, so bright structures shrink and dark regions spread.
template <class T>
class PDE_Dilation : public PDE_ExplicitSolver<T> {
 public:
  PDE_Dilation(Image3d<T>* img = nullptr);
  PDE_Dilation(const PDE_Dilation& other);
  PDE_Dilation& operator=(const PDE_Dilation& other);
  ~PDE_Dilation() override;

 private:
  void PrepareBoundaryCondition(Image3d<T>* buf) override;
  void ExecuteExplicitStep(Image3d<T>* in, Image3d<T>* out) override;
};

// u + tau * sqrt(sum of (amount by which a face neighbour exceeds u)^2): bright structures spread
// and dark regions shrink.
template <class T>
class PDE_Erosion : public PDE_ExplicitSolver<T> {
 public:
  PDE_Erosion(Image3d<T>* img = nullptr);
  PDE_Erosion(const PDE_Erosion& other);
  PDE_Erosion& operator=(const PDE_Erosion& other);
  ~PDE_Erosion() override;

 private:
  void PrepareBoundaryCondition(Image3d<T>* buf) override;
  void ExecuteExplicitStep(Image3d<T>* in, Image3d<T>* out) override;
};

extern template class PDE_ExplicitSolver<float>;
extern template class PDE_Dilation<float>;
extern template class PDE_Erosion<float>;

}  // namespace ormo
