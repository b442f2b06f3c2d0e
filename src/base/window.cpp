/*
 * Places a neighbourhood at one voxel and finds which offsets stay inside the image, and for how
 * many voxels in linear order that holds. The flags version of GetNbh does the arithmetic through
 * OffsetInside; the list version, GetWindow and GetFullWindow build on its flags and pass its run
 * length on unchanged, while MakeWindow goes straight to the addresses. Nothing is kept between
 * calls. (x, y, z) must lie inside the image, because the distances to its far faces are unsigned.
 */
#include "base/window.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace ormo {

namespace {

// Whether a + d lies in [0, n) on one axis, and in *s the number of further steps along the
// axis over which that answer stays the same (untouched for d = 0). Unsigned throughout.
bool OffsetInside(size_t a, size_t n, int d, size_t* s) {
  // A zero component never leaves its axis, so the caller's preset step count, which reaches to
  // the end of the image, is left standing.
  if (d == 0) return true;
  if (d < 0) {
    const size_t m = static_cast<size_t>(-static_cast<long long>(d));
    // Outside until a reaches m: with a = 1 and d = -3, s is 1, as position 2 is still outside and
    // 3 is not. Otherwise inside up to the end of the axis.
    if (a < m) {
      *s = m - a - 1;
      return false;
    }
    *s = n - a - 1;
    return true;
  }
  const size_t p = static_cast<size_t>(d);
  // With n = 10, a = 4 and d = 3, s is 2: positions 5 and 6 reach at most 9, while 7 would reach
  // 10.
  if (a + p < n) {
    *s = n - a - p - 1;
    return true;
  }
  *s = n - a - 1;
  return false;
}

template <class Img, class P>
void FillWindow(Img& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                std::vector<P>& window) {
  window.resize(nb.size());
  for (size_t k = 0; k < nb.size(); ++k) {
    const Vector3d<int>& o = nb.offset[k];
    // A negative offset wraps in size_t, so the sum acts as a subtraction: 3 + (-1) gives 2.
    window[k] = img.GetVoxelAddr(x + static_cast<size_t>(static_cast<long long>(o.x)),
                                 y + static_cast<size_t>(static_cast<long long>(o.y)),
                                 z + static_cast<size_t>(static_cast<long long>(o.z)));
  }
}

template <class Img, class P>
size_t GetWindowImpl(Img& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                     std::vector<P>& window) {
  // Clipping fills a local list, so nb stays untouched; once an offset drops out, window[k] need
  // not belong to nb.offset[k].
  Neighbourhood rnb;
  const size_t run = GetNbh(img, x, y, z, nb, rnb);
  FillWindow(img, x, y, z, rnb, window);
  return run;
}

template <class Img, class P>
size_t GetFullWindowImpl(Img& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                         std::vector<P>& window) {
  std::vector<bool> is_valid;
  const size_t run = GetNbh(img, x, y, z, nb, is_valid);
  window.resize(nb.size());
  for (size_t k = 0; k < nb.size(); ++k) {
    // The null keeps window[k] paired with nb.offset[k], and no address is formed for an outside
    // offset.
    if (!is_valid[k]) {
      window[k] = nullptr;
      continue;
    }
    const Vector3d<int>& o = nb.offset[k];
    window[k] = img.GetVoxelAddr(x + static_cast<size_t>(static_cast<long long>(o.x)),
                                 y + static_cast<size_t>(static_cast<long long>(o.y)),
                                 z + static_cast<size_t>(static_cast<long long>(o.z)));
  }
  return run;
}

}  // namespace

template <class T>
size_t GetNbh(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
              std::vector<bool>& flags) {
  const size_t X = img.GetSizeX(), Y = img.GetSizeY(), Z = img.GetSizeZ();
  flags.resize(nb.size());
  const size_t i = x + X * (y + Y * z);
  // The number of voxels after this one, which caps the run; an empty neighbourhood gets a run to
  // the image's end.
  const size_t R = img.GetImageSize() - i - 1;
  const size_t rx = X - x - 1, ry = Y - y - 1, rz = Z - z - 1;
  size_t how_long = R;
  for (size_t k = 0; k < nb.size(); ++k) {
    const Vector3d<int>& o = nb.offset[k];
    // Presets for zero components: the remaining rows and slices, which make ly and lz come out as
    // exactly R.
    size_t tmp1 = R, tmp2 = Y * rz + ry, tmp3 = rz;
    const bool fx = OffsetInside(x, X, o.x, &tmp1);
    const bool fy = OffsetInside(y, Y, o.y, &tmp2);
    const bool fz = OffsetInside(z, Z, o.z, &tmp3);
    flags[k] = fx && fy && fz;
    // Rows and slices become voxels: in a 5 x 4 x 1 image at (1, 1, 0), offset (0, -1, 0) has two
    // further rows, so ly = 5 * 2 + 3 = 13.
    const size_t lx = tmp1, ly = X * tmp2 + rx, lz = X * (Y * tmp3 + ry) + rx;
    // The run ends where the answer on one axis may change, even if the combined flag would not,
    // so it can be shorter than necessary. The + 1 below counts the voxel itself.
    how_long = std::min(std::min(how_long, lx), std::min(ly, lz));
  }
  return how_long + 1;
}

template <class T>
size_t GetNbh(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
              Neighbourhood& out) {
  // Cleared before nb is read, so passing the same object twice would lose the offsets.
  out.offset.clear();
  std::vector<bool> valid;
  const size_t run = GetNbh(img, x, y, z, nb, valid);
  for (size_t k = 0; k < nb.size(); ++k)
    if (valid[k]) out.offset.push_back(nb.offset[k]);
  return run;
}

template <class T>
void MakeWindow(Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                std::vector<T*>& window) {
  FillWindow(img, x, y, z, nb, window);
}
template <class T>
void MakeWindow(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                std::vector<const T*>& window) {
  FillWindow(img, x, y, z, nb, window);
}

template <class T>
size_t GetWindow(Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                 std::vector<T*>& window) {
  return GetWindowImpl(img, x, y, z, nb, window);
}
template <class T>
size_t GetWindow(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                 std::vector<const T*>& window) {
  return GetWindowImpl(img, x, y, z, nb, window);
}

template <class T>
size_t GetFullWindow(Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                     std::vector<T*>& window) {
  return GetFullWindowImpl(img, x, y, z, nb, window);
}
template <class T>
size_t GetFullWindow(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                     std::vector<const T*>& window) {
  return GetFullWindowImpl(img, x, y, z, nb, window);
}

// Every pointer is read, so a window from GetFullWindow qualifies only without null entries.
// Sorting a copy leaves the image and the window's order alone.
template <class T>
T GetMedian(const std::vector<const T*>& window) {
  std::vector<T> in(window.size());
  for (size_t k = 0; k < window.size(); ++k) in[k] = *window[k];
  if constexpr (std::is_floating_point_v<T>) {
    // NaN breaks the ordering std::sort relies on; place it last to keep the sort well-defined.
    std::sort(in.begin(), in.end(),
              [](T a, T b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  } else {
    std::sort(in.begin(), in.end());
  }
  // For {1, 3, 5, 7} this is index 2, the value 5.
  return in[in.size() / 2];
}

// Windows exist for the scalar label and grey types and the colour types.
#define ORMO_WINDOW_TYPES(M) ORMO_GREY_TYPES(M) M(int) M(size_t) M(bool) ORMO_COLOUR_TYPES(M)
// The templates are defined in this source file, so a new type has to be added to the matching
// list to be linkable elsewhere.
#define ORMO_INST_WINDOW_(T)                                                                    \
  template size_t GetNbh(const Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,      \
                         std::vector<bool>&);                                                   \
  template size_t GetNbh(const Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,      \
                         Neighbourhood&);                                                       \
  template void MakeWindow(Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,          \
                           std::vector<T*>&);                                                   \
  template void MakeWindow(const Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,    \
                           std::vector<const T*>&);                                             \
  template size_t GetWindow(Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,         \
                            std::vector<T*>&);                                                  \
  template size_t GetWindow(const Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,   \
                            std::vector<const T*>&);
#define ORMO_FULL_WINDOW_TYPES(M) M(unsigned char) M(unsigned short) M(size_t) M(bool)
#define ORMO_INST_FULL_WINDOW_(T)                                                               \
  template size_t GetFullWindow(Image3d<T>&, size_t, size_t, size_t, const Neighbourhood&,     \
                                std::vector<T*>&);                                              \
  template size_t GetFullWindow(const Image3d<T>&, size_t, size_t, size_t,                     \
                                const Neighbourhood&, std::vector<const T*>&);
#define ORMO_MEDIAN_TYPES(M) ORMO_GREY_TYPES(M)
#define ORMO_INST_MEDIAN_(T) template T GetMedian(const std::vector<const T*>&);

ORMO_WINDOW_TYPES(ORMO_INST_WINDOW_)
ORMO_FULL_WINDOW_TYPES(ORMO_INST_FULL_WINDOW_)
ORMO_MEDIAN_TYPES(ORMO_INST_MEDIAN_)

}  // namespace ormo
