/*
 * The transforms and the homomorphic filter end at once in an exception with a fixed text, while
 * the circular shift, the buffer size and the lock do real work. FFTshift reduces its shifts with
 * PositiveShift and then permutes the voxels in place, one axis after another. LockFFT and
 * UnlockFFT act on one shared mutex, so a caller has to pair them. The template bodies are visible
 * only here, so the instantiations at the end decide which voxel types can be linked.
 */
#include "correction/fft.h"

#include <vector>

#include "exceptions.h"
#include "base/globals.h"

namespace ormo {

namespace {

const char* const kNoFFT =
    "ormolib: FFT support is missing. Enable WITH_FFTW flag and recompile the ormolib.";
const char* const kNoFFTHomomorphic =
    "ormolibs: FFT support is missing. Enable WITH_FFTW flag and recompile the ormolibs.";

// shift mod n in 0 .. n - 1.
size_t PositiveShift(int shift, size_t n) {
  // The % operator keeps the sign of its left operand, so m is added before the second %: with n =
  // 5, shift -1 gives -1 + 5 = 4 and shift 7 gives 2 + 5 = 7, then 2. n must not be 0, which
  // FFTshift ensures by refusing empty images first.
  const long long m = static_cast<long long>(n);
  return static_cast<size_t>(((shift % m) + m) % m);
}

}  // namespace

void HomomorphicFilterParams::SetIdentity() { gammaLow = gammaHigh = cutoff = sharpness = 1.0; }

template <class T, class P>
void FFT(const Image3d<T>&, Image3d<std::complex<P>>&, bool) {
  throw InternalException(kNoFFT);
}

template <class T, class P>
void IFFT(const Image3d<std::complex<P>>&, Image3d<T>&, bool) {
  throw InternalException(kNoFFT);
}

template <class T>
void homFilter(Image3d<T>&, Image3d<T>&, const HomomorphicFilterParams&) {
  throw InternalException(kNoFFTHomomorphic);
}

template <class T>
void FFTshift(Image3d<T>& img, const Vector3d<int>& shift) {
  if (img.IsEmpty()) throw InternalException("FFTshift: empty image.");
  const Vector3d<size_t> n = img.GetSize();
  const size_t s[3] = {PositiveShift(shift.x, n.x), PositiveShift(shift.y, n.y),
                       PositiveShift(shift.z, n.z)};
  // Axis by axis, each line through a buffer of its length: line[k] = old line[(k + s) mod n].
  for (int axis = 0; axis < 3; ++axis) {
    const size_t len = n[axis];
    if (s[axis] == 0) continue;
    // Distance between neighbours along the axis, x running fastest: 1, 4 and 12 for a 4 x 3 x 2
    // image.
    const size_t stride = axis == 0 ? 1 : axis == 1 ? n.x : n.x * n.y;
    std::vector<T> buffer(len);
    T* v = img.GetFirstVoxelAddr();
    for (size_t start = 0; start < img.GetImageSize(); ++start) {
      // Each line once, from its first voxel.
      if ((start / stride) % len != 0) continue;
      // The line is gathered completely before it is written back, since direct writes would
      // overwrite voxels still to be read. With s = 1 the line a b c d becomes b c d a.
      for (size_t k = 0; k < len; ++k) buffer[k] = v[start + ((k + s[axis]) % len) * stride];
      for (size_t k = 0; k < len; ++k) v[start + k * stride] = buffer[k];
    }
  }
}

template <class P>
size_t GetFFTWBufferSize(Vector3d<size_t> size) {
  // Clearing the lowest bit and adding 2 pads both parities alike: 4 and 5 both become 6.
  return ((size.x & ~size_t(1)) + 2) * size.y * size.z * sizeof(P);
}

void LockFFT() { FFTMutex.lock(); }
void UnlockFFT() { FFTMutex.unlock(); }

#define ORMO_INSTANTIATE_FFT_(T)                                                     \
  template void FFT(const Image3d<T>&, Image3d<std::complex<float>>&, bool);         \
  template void FFT(const Image3d<T>&, Image3d<std::complex<double>>&, bool);        \
  template void IFFT(const Image3d<std::complex<float>>&, Image3d<T>&, bool);        \
  template void IFFT(const Image3d<std::complex<double>>&, Image3d<T>&, bool);
#define ORMO_INSTANTIATE_FFTSHIFT_(T) template void FFTshift(Image3d<T>&, const Vector3d<int>&);
#define ORMO_INSTANTIATE_HOMFILTER_(T) \
  template void homFilter(Image3d<T>&, Image3d<T>&, const HomomorphicFilterParams&);
// bool follows separately because only its forward transform is instantiated, not an inverse into
// a bool image.
ORMO_FFT_REAL_TYPES(ORMO_INSTANTIATE_FFT_)
template void FFT(const Image3d<bool>&, Image3d<std::complex<float>>&, bool);
template void FFT(const Image3d<bool>&, Image3d<std::complex<double>>&, bool);
ORMO_FFTSHIFT_TYPES(ORMO_INSTANTIATE_FFTSHIFT_)
ORMO_UNSIGNED_GREY_TYPES(ORMO_INSTANTIATE_HOMFILTER_)
template size_t GetFFTWBufferSize<float>(Vector3d<size_t>);
template size_t GetFFTWBufferSize<double>(Vector3d<size_t>);
#undef ORMO_INSTANTIATE_FFT_
#undef ORMO_INSTANTIATE_FFTSHIFT_
#undef ORMO_INSTANTIATE_HOMFILTER_

}  // namespace ormo
