#pragma once
// Small records shared by several families: a raw byte block for line scratch, a colour
// accumulator, and the sum-type traits.
#include <cstddef>

#include "rgb.h"
#include "voxel_type_lists.h"

namespace ormo {

// An owned block of raw bytes. Not copyable: a copy would free the block twice.
struct Buffer {
  unsigned char* data;  // null when empty
  size_t size;          // bytes

  // A block of length bytes with undefined content; empty for 0.
  explicit Buffer(size_t length = 0);
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Drops the old block (its content is not kept) and allocates length bytes; 0 leaves the
  // buffer empty. Returns whether a block is held. On allocation failure the buffer is empty
  // and std::bad_alloc propagates.
  bool allocate(size_t length);
};

// Weighted sums of colour voxels in double.
struct RGBD {
  double r, g, b;

  RGBD(double r_ = 0, double g_ = 0, double b_ = 0) : r(r_), g(g_), b(b_) {}
  RGBD(const RGBD&) = default;
  RGBD& operator=(const RGBD&) = default;
  // Takes the colour's components; returns the new value by value.
  RGBD operator=(RGB_generic<unsigned char> c);
};

// Trait tags of the smoothing filters; they carry no data.
template <class T>
struct SumOf {};
template <class T>
struct StrictSumOf {};

#define ORMO_SUM_OF_TYPES(M)                                                          \
  M(unsigned char) M(unsigned short) M(float) M(double) M(ormo::RGB_generic<unsigned char>) \
  M(size_t)
#define ORMO_STRICT_SUM_OF_TYPES(M) ORMO_GREY_TYPES(M)

}  // namespace ormo
