/*
 * Builds openings, closings and top-hats from the erosion and dilation primitives, in one variant
 * that takes a neighbourhood and one that takes a radius. An opening or closing runs its first
 * primitive into a temporary and its second from there into the destination. The const top-hats
 * share TopHatOf, which receives the composite as a callable and then subtracts in the order
 * chosen by white, while the in-place TopHat does its own subtraction.
 */
#include "morphology/opening.h"

#include <cstddef>

namespace ormo {

namespace {

// out[i] = a[i] - b[i] in T (wrapping for unsigned types).
template <class T>
void Subtract(const Image3d<T>& a, const Image3d<T>& b, Image3d<T>& out) {
  // Index i is read from both inputs before it is written, so out may be a or b, as the callers
  // here rely on. All three images must have the same number of voxels, because only out's count
  // is used.
  const T* pa = a.GetFirstVoxelAddr();
  const T* pb = b.GetFirstVoxelAddr();
  T* po = out.GetFirstVoxelAddr();
  const size_t n = out.GetImageSize();
  // The difference is narrowed back to T: for unsigned char, 3 - 5 gives -2 and is stored as 254.
  for (size_t i = 0; i < n; ++i) po[i] = static_cast<T>(pa[i] - pb[i]);
}

// The composite with the input kept aside when the output is the input, since the top-hats
// read the input after the output has been written.
template <class T, class Compose>
void TopHatOf(const Image3d<T>& in, Image3d<T>& out, Compose compose, bool white) {
  Image3d<T> kept;
  const Image3d<T>* src = &in;
  // Copying only when the two are the same object spares the usual call an extra image.
  if (&in == &out) {
    kept = in;
    src = &kept;
  }
  compose(*src, out);
  // White is input minus opening, so 9 over an opened value of 4 gives 5; black is closing minus
  // input, so 4 under a closed value of 9 also gives 5.
  if (white)
    Subtract(*src, out, out);
  else
    Subtract(out, *src, out);
}

}  // namespace

template <class T>
void Opening(Image3d<T>& img, const Neighbourhood& nb) {
  // The first step leaves img untouched and the second reads only tmp, so neither primitive has to
  // work in place.
  Image3d<T> tmp;
  Erosion(img, tmp, nb);
  Dilation(tmp, img, nb);
}

template <class T>
void Opening(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  Image3d<T> tmp;
  Erosion(in, tmp, nb);
  Dilation(tmp, out, nb);
}

template <class T>
void Closing(Image3d<T>& img, const Neighbourhood& nb) {
  Image3d<T> tmp;
  Dilation(img, tmp, nb);
  Erosion(tmp, img, nb);
}

template <class T>
void Closing(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  // The temporary means that in is no longer needed once out is written, so passing the same image
  // for both is possible here as well.
  Image3d<T> tmp;
  Dilation(in, tmp, nb);
  Erosion(tmp, out, nb);
}

template <class T>
void OpeningO(const Image3d<T>& in, Image3d<T>& out, int radius) {
  Image3d<T> tmp;
  ErosionO(in, tmp, radius);
  DilationO(tmp, out, radius);
}

template <class T>
void ClosingO(const Image3d<T>& in, Image3d<T>& out, int radius) {
  Image3d<T> tmp;
  DilationO(in, tmp, radius);
  ErosionO(tmp, out, radius);
}

template <class T>
void WhiteTopHat(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  // The lambda fixes nb and leaves the two-image signature that TopHatOf calls; the three
  // arguments select the overload of Opening with a separate output.
  TopHatOf(in, out, [&nb](const Image3d<T>& a, Image3d<T>& b) { Opening(a, b, nb); }, true);
}

template <class T>
void WhiteTopHatO(const Image3d<T>& in, Image3d<T>& out, int radius) {
  TopHatOf(in, out, [radius](const Image3d<T>& a, Image3d<T>& b) { OpeningO(a, b, radius); },
           true);
}

template <class T>
void BlackTopHat(const Image3d<T>& in, Image3d<T>& out, const Neighbourhood& nb) {
  TopHatOf(in, out, [&nb](const Image3d<T>& a, Image3d<T>& b) { Closing(a, b, nb); }, false);
}

template <class T>
void BlackTopHatO(const Image3d<T>& in, Image3d<T>& out, int radius) {
  TopHatOf(in, out, [radius](const Image3d<T>& a, Image3d<T>& b) { ClosingO(a, b, radius); },
           false);
}

template <class T>
void TopHat(Image3d<T>& img, const Neighbourhood& nb) {
  // Here the opening goes to tmp and img keeps the input, so the subtraction can write straight
  // into img without the copy TopHatOf would make.
  Image3d<T> tmp;
  Opening(img, tmp, nb);
  Subtract(img, tmp, img);
}

#define ORMO_INST_OPENING_(T)                                                         \
  template void Opening(Image3d<T>&, const Neighbourhood&);                           \
  template void Opening(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);        \
  template void Closing(Image3d<T>&, const Neighbourhood&);                           \
  template void Closing(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);        \
  template void OpeningO(const Image3d<T>&, Image3d<T>&, int);                        \
  template void ClosingO(const Image3d<T>&, Image3d<T>&, int);
// The template bodies are visible only in this source file, so a type used elsewhere must be in
// these lists or linking fails. TopHat is instantiated for unsigned char alone.
ORMO_ITERATED_MORPHOLOGY_TYPES(ORMO_INST_OPENING_)
#define ORMO_INST_TOP_HAT_(T)                                                         \
  template void WhiteTopHat(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);    \
  template void WhiteTopHatO(const Image3d<T>&, Image3d<T>&, int);                    \
  template void BlackTopHat(const Image3d<T>&, Image3d<T>&, const Neighbourhood&);    \
  template void BlackTopHatO(const Image3d<T>&, Image3d<T>&, int);
ORMO_TOP_HAT_TYPES(ORMO_INST_TOP_HAT_)
template void TopHat(Image3d<unsigned char>&, const Neighbourhood&);

}  // namespace ormo
