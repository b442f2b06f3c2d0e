#pragma once
// Fourier-transform entry points. This build has no FFT back end (WITH_FFTW off): FFT, IFFT and
// homFilter throw; FFTshift and GetFFTWBufferSize work without one.
#include <complex>
#include <cstddef>

#include "image3d.h"
#include "vector3d.h"
#include "voxel_type_lists.h"

namespace ormo {

// Parameters of the homomorphic filter; without a back end nothing reads them.
struct HomomorphicFilterParams {
  double gammaLow;
  double gammaHigh;
  double cutoff;
  double sharpness;

  HomomorphicFilterParams() { SetIdentity(); }
  HomomorphicFilterParams(const HomomorphicFilterParams&) = default;
  HomomorphicFilterParams& operator=(const HomomorphicFilterParams&) = default;
  ~HomomorphicFilterParams() = default;

  // All four 1.0.
  void SetIdentity();
};

// Always throw InternalException "ormolib: FFT support is missing. Enable WITH_FFTW flag and
// recompile the ormolib." before touching any argument (the flag is unused here).
template <class T, class P>
void FFT(const Image3d<T>& in, Image3d<std::complex<P>>& out, bool normalize);
template <class T, class P>
void IFFT(const Image3d<std::complex<P>>& in, Image3d<T>& out, bool normalize);
// Always throws InternalException "ormolibs: FFT support is missing. Enable WITH_FFTW flag and
// recompile the ormolibs.".
template <class T>
void homFilter(Image3d<T>& in, Image3d<T>& out, const HomomorphicFilterParams& params);

// In place: img(x, y, z) becomes the former img((x + sx) mod nx, (y + sy) mod ny, (z + sz) mod nz),
// each shift reduced to 0 .. n - 1 (numpy.roll(a, -shift)). Throws InternalException
// "FFTshift: empty image." for an image without voxels.
template <class T>
void FFTshift(Image3d<T>& img, const Vector3d<int>& shift);

// Bytes of an in-place real-to-complex transform buffer for size: rows padded to
// 2 (size.x div 2 + 1) values of P.
template <class P>
size_t GetFFTWBufferSize(Vector3d<size_t> size);

// Hold and release the FFT planning lock (FFTMutex).
void LockFFT();
void UnlockFFT();

#define ORMO_FFT_REAL_TYPES(M) ORMO_GREY_TYPES(M) M(double)
#define ORMO_FFTSHIFT_TYPES(M) ORMO_FFT_REAL_TYPES(M) M(bool)
#define ORMO_EXTERN_FFT_(T)                                                                \
  extern template void FFT(const Image3d<T>&, Image3d<std::complex<float>>&, bool);        \
  extern template void FFT(const Image3d<T>&, Image3d<std::complex<double>>&, bool);       \
  extern template void IFFT(const Image3d<std::complex<float>>&, Image3d<T>&, bool);       \
  extern template void IFFT(const Image3d<std::complex<double>>&, Image3d<T>&, bool);
#define ORMO_EXTERN_FFTSHIFT_(T) extern template void FFTshift(Image3d<T>&, const Vector3d<int>&);
#define ORMO_EXTERN_HOMFILTER_(T) \
  extern template void homFilter(Image3d<T>&, Image3d<T>&, const HomomorphicFilterParams&);
ORMO_FFT_REAL_TYPES(ORMO_EXTERN_FFT_)
extern template void FFT(const Image3d<bool>&, Image3d<std::complex<float>>&, bool);
extern template void FFT(const Image3d<bool>&, Image3d<std::complex<double>>&, bool);
ORMO_FFTSHIFT_TYPES(ORMO_EXTERN_FFTSHIFT_)
ORMO_UNSIGNED_GREY_TYPES(ORMO_EXTERN_HOMFILTER_)
extern template size_t GetFFTWBufferSize<float>(Vector3d<size_t>);
extern template size_t GetFFTWBufferSize<double>(Vector3d<size_t>);
#undef ORMO_EXTERN_FFT_
#undef ORMO_EXTERN_FFTSHIFT_
#undef ORMO_EXTERN_HOMFILTER_

}  // namespace ormo
