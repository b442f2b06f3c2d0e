/*
 * Marks each voxel by whether its value lies in a closed interval, either overwriting the image or
 * filling a second one. Both forms share one interval test; the second takes its two marks from
 * the numeric limits of the output type.
 */
#include "threshold.h"

#include <limits>

namespace ormo {

namespace {

// Written so that NaN fails both comparisons; for integers the same as !(v < lower || upper < v).
template <class T>
inline bool InClosedInterval(T v, T lower, T upper) {
  return lower <= v && v <= upper;
}

template <class T>
constexpr T OutsideValue() {
  // bool counts as an integer type here, so its outside mark is false.
  if constexpr (std::numeric_limits<T>::is_integer) {
    return T(0);
  } else {
    return std::numeric_limits<T>::min();
  }
}

}  // namespace

template <class T>
void Threshold(Image3d<T>& image, T lower, T upper, T outside, T inside) {
  for (T& v : image) v = InClosedInterval(v, lower, upper) ? inside : outside;
}

template <class IT, class OT>
void Threshold(const Image3d<IT>& in, Image3d<OT>& out, IT lower, IT upper) {
  // Must come before the addresses are taken: it gives out the size of in, and the loop writes
  // that many voxels.
  out.CopyImageProperties(in);
  const OT inside = std::numeric_limits<OT>::max();
  const OT outside = OutsideValue<OT>();
  const IT* v = in.GetFirstVoxelAddr();
  OT* o = out.GetFirstVoxelAddr();
  const size_t n = in.GetImageSize();
  for (size_t i = 0; i < n; ++i) o[i] = InClosedInterval(v[i], lower, upper) ? inside : outside;
}

// ---- instances -------------------------------------------------------------------------------

#define ORMO_THRESHOLD_IN_PLACE_(T) template void Threshold<T>(Image3d<T>&, T, T, T, T);
// The bodies are visible only here, so a type missing from these lists fails to link.
ORMO_THRESHOLD_IN_PLACE_(unsigned char)
ORMO_THRESHOLD_IN_PLACE_(unsigned short)
ORMO_THRESHOLD_IN_PLACE_(float)
ORMO_THRESHOLD_IN_PLACE_(size_t)
#undef ORMO_THRESHOLD_IN_PLACE_

#define ORMO_THRESHOLD_(IT, OT) \
  template void Threshold<IT, OT>(const Image3d<IT>&, Image3d<OT>&, IT, IT);
ORMO_THRESHOLD_(unsigned char, unsigned char)
ORMO_THRESHOLD_(unsigned char, bool)
ORMO_THRESHOLD_(unsigned short, unsigned short)
ORMO_THRESHOLD_(unsigned short, size_t)
ORMO_THRESHOLD_(unsigned short, bool)
ORMO_THRESHOLD_(float, float)
ORMO_THRESHOLD_(float, bool)
ORMO_THRESHOLD_(double, bool)
ORMO_THRESHOLD_(size_t, bool)
#undef ORMO_THRESHOLD_

}  // namespace ormo
