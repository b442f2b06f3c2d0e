#pragma once
// Voxel windows: a neighbourhood placed at voxel (x, y, z) as validity flags, a clipped
// neighbourhood, or pointers to the neighbour voxels. Every clipping function returns a run
// length: how many voxels, in linear order from (x, y, z) on, keep the same set of inside
// offsets, so a scan clips once per run and otherwise moves the window with AdvanceWindow.
// Windows point into the image and are invalid once it is resized or destroyed.
#include <cstddef>
#include <vector>

#include "image3d.h"
#include "base/neighbourhood.h"

namespace ormo {

// flags[k]: whether (x, y, z) + offset k lies inside the image. Only the image's size matters.
template <class T>
size_t GetNbh(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
              std::vector<bool>& flags);
// out: copies of the inside offsets, in order (out must be another object than nb).
template <class T>
size_t GetNbh(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
              Neighbourhood& out);

// window[k] = address of (x, y, z) + offset k; every offset must land inside the image.
template <class T>
void MakeWindow(Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                std::vector<T*>& window);
template <class T>
void MakeWindow(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                std::vector<const T*>& window);

// Pointers to the inside neighbours only, in the neighbourhood's order: the window has the
// neighbourhood's size exactly when every offset is inside.
template <class T>
size_t GetWindow(Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                 std::vector<T*>& window);
template <class T>
size_t GetWindow(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                 std::vector<const T*>& window);

// One entry per offset, null where the offset leaves the image. Move it by adding the same step
// to every non-null entry (not with AdvanceWindow).
template <class T>
size_t GetFullWindow(Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                     std::vector<T*>& window);
template <class T>
size_t GetFullWindow(const Image3d<T>& img, size_t x, size_t y, size_t z, const Neighbourhood& nb,
                     std::vector<const T*>& window);

// The upper median of the pointed-to values (element size/2 after an ascending sort, NaN sorting
// last); the window must not be empty.
template <class T>
T GetMedian(const std::vector<const T*>& window);

// Moves every pointer to the next voxel in linear order.
template <class P>
inline void AdvanceWindow(std::vector<P>& window) {
  for (auto& p : window) ++p;
}

}  // namespace ormo
