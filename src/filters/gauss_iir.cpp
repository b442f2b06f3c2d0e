#include "filters/gauss_iir.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "conversions.h"

namespace ormo {

namespace {

const char* const kAxisName[3] = {"x", "y", "z"};

// Unformatted, so that a width or fill the caller left on the stream does not pad the line.
void Print(const std::string& text, std::ostream& stream = std::cout) {
  stream.write(text.data(), std::streamsize(text.size()));
}

// Step 1: q from sigma, then the gain B and the feedback coefficients; returns q.
double ComputeGaussIIRCoefficients(double sigma, double& B, double& b1, double& b2, double& b3) {
  const double m0 = 1.1668, m1 = 1.10783, m2 = 1.40586;
  const double q = sigma < 3.556 ? 0.0561 * sigma * sigma + 0.5784 * sigma - 0.2568
                                 : 2.5091 + 0.9804 * (sigma - 3.556);
  const double scale = (m0 + q) * (m1 * m1 + m2 * m2 + 2 * m1 * q + q * q);
  b1 = -q * (2 * m0 * m1 + m1 * m1 + m2 * m2 + (2 * m0 + 4 * m1) * q + 3 * q * q) / scale;
  b2 = q * q * (m0 + 2 * m1 + 3 * q) / scale;
  b3 = -q * q * q / scale;
  const double gain = m0 * (m1 * m1 + m2 * m2) / scale;
  B = gain * gain;
  return q;
}

// Step 2: the matrix that turns the last three forward outputs (minus the steady state) into the
// last output and the two virtual ones beyond the end. a1..a3 are the negated feedback terms.
template <class T>
void ComputeGaussIIRBoundaryMatrix(T a1, T a2, T a3, T* M) {
  const T k = T(1) / ((T(1) + a1 - a2 + a3) * (T(1) - a1 - a2 - a3) * (T(1) + a2 + (a1 - a3) * a3));
  M[0] = k * (T(1) - a3 * a1 - a3 * a3 - a2);
  M[1] = k * (a3 + a1) * (a2 + a3 * a1);
  M[2] = k * a3 * (a1 + a3 * a2);
  M[3] = k * (a1 + a3 * a2);
  M[4] = -k * (a2 - T(1)) * (a2 + a3 * a1);
  M[5] = -k * a3 * (a3 * a1 + a3 * a3 + a2 - T(1));
  M[6] = k * (a3 * a1 + a2 + a1 * a1 - a2 * a2);
  M[7] = k * (a1 * a2 + a3 * a2 * a2 - a1 * a3 * a3 - a3 * a3 * a3 - a3 * a2 + a3);
  M[8] = k * a3 * (a1 + a3 * a2);
}

// The coefficients of one sigma in the working precision, with the boundary matrix.
template <class T>
struct Recursion {
  T B, b1, b2, b3, S;
  T* M;  // nine values, row by row
  double Bd, b1d, b2d, b3d;

  Recursion(double sigma, T* matrix) : M(matrix) {
    ComputeGaussIIRCoefficients(sigma, Bd, b1d, b2d, b3d);
    B = T(Bd);
    b1 = T(b1d);
    b2 = T(b2d);
    b3 = T(b3d);
    S = T(1) + b1 + b2 + b3;
    ComputeGaussIIRBoundaryMatrix<T>(-b1, -b2, -b3, M);
  }

  void Trace() const {
    std::ostringstream line;  // default formatting, whatever the caller did to std::cout
    line << "GaussIIR: B=" << B << ", b1=" << b1 << ", b2=" << b2 << ", b3=" << b3 << '\n';
    Print(line.str());
    std::cout.flush();
  }
};

// Filters `count` interleaved lines of n >= 4 samples in place: sample k of line c is
// data[k * stride + c]. Every step runs over all lines at once, so the inner loops read
// contiguous memory and vectorise.
template <class T>
void FilterLines(T* data, size_t n, size_t stride, size_t count, const Recursion<T>& r) {
  const T B = r.B, b1 = r.b1, b2 = r.b2, b3 = r.b3, S = r.S;
  const T b123 = b1 + b2 + b3, b23 = b2 + b3;
  const T* M = r.M;

  // Forward, from the steady state of a signal continued by its first sample. The last sample
  // stays raw: the backward start needs it.
  {
    T* __restrict p0 = data;
    T* __restrict p1 = data + stride;
    T* __restrict p2 = data + 2 * stride;
    for (size_t c = 0; c < count; ++c) {
      const T i_minus = p0[c] / S;
      const T w0 = p0[c] - b123 * i_minus;
      const T w1 = p1[c] - b1 * w0 - b23 * i_minus;
      p0[c] = w0;
      p1[c] = w1;
      p2[c] = p2[c] - b1 * w1 - b2 * w0 - b3 * i_minus;
    }
  }
  for (size_t k = 3; k + 1 < n; ++k) {
    T* __restrict w = data + k * stride;
    const T* __restrict w1 = w - stride;
    const T* __restrict w2 = w - 2 * stride;
    const T* __restrict w3 = w - 3 * stride;
    for (size_t c = 0; c < count; ++c) w[c] = w[c] - b1 * w1[c] - b2 * w2[c] - b3 * w3[c];
  }

  // Backward, from the end conditions of a signal continued by its last sample.
  {
    T* __restrict pl = data + (n - 1) * stride;
    T* __restrict pl1 = pl - stride;
    T* __restrict pl2 = pl - 2 * stride;
    const T* __restrict pl3 = pl - 3 * stride;
    for (size_t c = 0; c < count; ++c) {
      const T u_plus = pl[c] / S;
      const T wl = pl[c] - b1 * pl1[c] - b2 * pl2[c] - b3 * pl3[c];
      const T v_plus = u_plus / S;
      const T d0 = wl - u_plus, d1 = pl1[c] - u_plus, d2 = pl2[c] - u_plus;
      const T yl = B * (M[0] * d0 + M[1] * d1 + M[2] * d2 + v_plus);
      const T yN = B * (M[3] * d0 + M[4] * d1 + M[5] * d2 + v_plus);
      const T yN1 = B * (M[6] * d0 + M[7] * d1 + M[8] * d2 + v_plus);
      const T y2 = B * pl1[c] - b1 * yl - b2 * yN - b3 * yN1;
      const T y3 = B * pl2[c] - b1 * y2 - b2 * yl - b3 * yN;
      pl[c] = yl;
      pl1[c] = y2;
      pl2[c] = y3;
    }
  }
  for (size_t k = n - 4; k != size_t(-1); --k) {
    T* __restrict y = data + k * stride;
    const T* __restrict y1 = y + stride;
    const T* __restrict y2 = y + 2 * stride;
    const T* __restrict y3 = y + 3 * stride;
    for (size_t c = 0; c < count; ++c) y[c] = B * y[c] - b1 * y1[c] - b2 * y2[c] - b3 * y3[c];
  }
}

// Rows along x are gathered in blocks, transposed so that the block's rows interleave, filtered
// together and scattered back: one row alone would be a serial chain of dependent steps. The
// copies run along x outside, across the block inside, which measured fastest for 16 rows.
template <class T>
void FilterAxisX(Image3d<T>& img, const Recursion<T>& r) {
  constexpr size_t kBlock = 16;
  const size_t X = img.GetSizeX();
  const size_t rows = img.GetSizeY() * img.GetSizeZ();
  std::vector<T> buffer(X * kBlock);
  T* base = img.GetFirstVoxelAddr();
  for (size_t row = 0; row < rows; row += kBlock) {
    const size_t count = std::min(kBlock, rows - row);
    T* first = base + row * X;
    for (size_t k = 0; k < X; ++k)
      for (size_t c = 0; c < count; ++c) buffer[k * count + c] = first[c * X + k];
    FilterLines(buffer.data(), X, count, count, r);
    for (size_t k = 0; k < X; ++k)
      for (size_t c = 0; c < count; ++c) first[c * X + k] = buffer[k * count + c];
  }
}

// Along y every slice is one set of sizeX interleaved columns; along z every image row is.
template <class T>
void FilterAxis(Image3d<T>& img, int axis, const Recursion<T>& r) {
  const size_t X = img.GetSizeX(), Y = img.GetSizeY(), Z = img.GetSizeZ();
  const size_t slice = X * Y;
  T* base = img.GetFirstVoxelAddr();
  if (axis == 0) {
    FilterAxisX(img, r);
  } else if (axis == 1) {
    for (size_t z = 0; z < Z; ++z) FilterLines(base + z * slice, Y, X, X, r);
  } else {
    for (size_t y = 0; y < Y; ++y) FilterLines(base + y * X, Z, slice, X, r);
  }
}

// The refusals that come before any output: an axis of 2 or 3 voxels.
bool AxesLongEnough(const Vector3d<size_t>& size) {
  for (int axis = 0; axis < 3; ++axis) {
    const size_t n = size[axis];
    if (n > 1 && n < 4) {
      Print(std::string("GaussIIR(): Input image too small along ") + kAxisName[axis] +
                "-axis, min is 4px.\n",
            std::cerr);
      return false;
    }
  }
  return true;
}

// A sigma the recursion can use: finite, with q > 0 (below that it sharpens or diverges).
bool SigmaUsable(double sigma) {
  double B, b1, b2, b3;
  if (std::isfinite(sigma) && ComputeGaussIIRCoefficients(sigma, B, b1, b2, b3) > 0) return true;
  Print("GaussIIR(): Invalid sigma, must be a finite number above 0.42635.\n", std::cerr);
  return false;
}

template <class T>
std::unique_ptr<T[]> AllocateBoundaryMatrix() {
  std::unique_ptr<T[]> M(new (std::nothrow) T[9]);
  if (!M) Print("GaussIIR(): No memory left for boundary matrix.\n", std::cerr);
  return M;
}

template <class T>
void TraceSize(const Image3d<T>& img) {
  std::ostringstream line;
  line << "GaussIIR: input image of size " << img.GetSizeX() << "x" << img.GetSizeY() << "x"
       << img.GetSizeZ() << " voxels\n";
  Print(line.str());
}

void TraceAxis(int axis) {
  Print(std::string("GaussIIR: convolving in ") + kAxisName[axis] + "-axis...\n");
}

}  // namespace

template <class T>
void GaussIIR(Image3d<T>& img, T sigma) {
  if (!AxesLongEnough(img.GetSize()) || !SigmaUsable(double(sigma))) return;
  std::unique_ptr<T[]> M = AllocateBoundaryMatrix<T>();
  if (!M) return;
  const Recursion<T> r(double(sigma), M.get());
  TraceSize(img);
  r.Trace();
  for (int axis = 0; axis < 3; ++axis) {
    if (img.GetSize()[axis] <= 1) continue;
    TraceAxis(axis);
    FilterAxis(img, axis, r);
  }
}

template <class T>
void GaussIIR(Image3d<T>& img, T sigmax, T sigmay, T sigmaz) {
  if (!AxesLongEnough(img.GetSize())) return;
  const double sigma[3] = {double(sigmax), double(sigmay), double(sigmaz)};
  bool smooth[3];
  for (int axis = 0; axis < 3; ++axis) {
    smooth[axis] = img.GetSize()[axis] > 1 && sigma[axis] >= 1.0;
    if (smooth[axis] && !SigmaUsable(sigma[axis])) return;
  }
  std::unique_ptr<T[]> M = AllocateBoundaryMatrix<T>();
  if (!M) return;
  TraceSize(img);
  for (int axis = 0; axis < 3; ++axis) {
    if (!smooth[axis]) continue;
    const Recursion<T> r(sigma[axis], M.get());
    TraceAxis(axis);
    r.Trace();
    FilterAxis(img, axis, r);
  }
}

template <class G, class F>
void GrayGaussIIR(Image3d<G>& img, F sigma) {
  Image3d<F> work;
  GrayToFloat(img, work);
  GaussIIR(work, sigma);
  FloatToGrayNoWeight(work, img);
}

template <class G, class F>
void GrayGaussIIR(Image3d<G>& img, F sigmax, F sigmay, F sigmaz) {
  Image3d<F> work;
  GrayToFloat(img, work);
  GaussIIR(work, sigmax, sigmay, sigmaz);
  FloatToGrayNoWeight(work, img);
}

#define ORMO_INST_GAUSS_IIR_(T)           \
  template void GaussIIR(Image3d<T>&, T); \
  template void GaussIIR(Image3d<T>&, T, T, T);
#define ORMO_INST_GRAY_GAUSS_IIR_(G, F)             \
  template void GrayGaussIIR<G, F>(Image3d<G>&, F); \
  template void GrayGaussIIR<G, F>(Image3d<G>&, F, F, F);
ORMO_FLOAT_TYPES(ORMO_INST_GAUSS_IIR_)
ORMO_TYPE_PAIRS(ORMO_INST_GRAY_GAUSS_IIR_, ORMO_UNSIGNED_GREY_TYPES, ORMO_FLOAT_TYPES)

}  // namespace ormo
