// The B-spline engine on a volume beyond 2^31 voxels. It needs several GiB of memory, so this
// program runs on its own (the build marks programs named *_large as serial).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "geometry/bspline.h"

namespace {

using ormo::AffineTransformVolume;
using Matrix = double[4][4];

void SetIdentity(Matrix m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// ---- volumes beyond 32-bit indices ---------------------------------------------------------

std::uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  while (meminfo >> key >> kb) {
    if (key == "MemAvailable:") return kb * 1024;
    meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

TEST(BsplineTransform, VolumeBeyondTwoToThe31VoxelsIsIndexedIn64Bits) {
  // 65536 x 32769 x 1 floats: the last row starts at voxel 2^31. The input is mapped zero
  // pages, so only the output (8.6 GB) takes memory.
  const std::int64_t sx = 65536, sy = 32769;
  const std::uint64_t bytes = static_cast<std::uint64_t>(sx * sy) * sizeof(float);
  if (AvailableMemory() < bytes + (std::uint64_t{6} << 30))
    GTEST_SKIP() << "needs " << (bytes >> 30) + 6 << " GiB of available memory";
  // Mapped pages, released whatever the outcome.
  struct Mapping {
    void* p;
    std::uint64_t n;
    explicit Mapping(std::uint64_t bytes)
        : p(mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)),
          n(bytes) {}
    ~Mapping() {
      if (p != MAP_FAILED) munmap(p, n);
    }
  } in(bytes), out(bytes);
  ASSERT_NE(in.p, MAP_FAILED);
  ASSERT_NE(out.p, MAP_FAILED);
  float* input = static_cast<float*>(in.p);
  float* output = static_cast<float*>(out.p);
  const std::int64_t row = sx * (sy - 1);  // the last input row starts at 2^31
  input[row + 7] = 3.0f;
  input[row + 8] = 5.0f;
  input[row - sx + 8] = 2.0f;
  // Rows sy - 2 and sy - 1 moved to rows 0 and 1, and half a voxel along x, linear: output
  // (x, y) is the mean of input (x - 1, y + sy - 2) and (x, y + sy - 2); all other rows come
  // from outside, which keeps the run short.
  Matrix m;
  SetIdentity(m);
  m[0][3] = 0.5;
  m[1][3] = -static_cast<double>(sy - 2);
  ASSERT_EQ(AffineTransformVolume(m, 0, 0, 0, input, output, sx, sy, 1, 1, -1.0f), 0);
  EXPECT_EQ(output[8], 1.0f);
  EXPECT_EQ(output[9], 1.0f);
  EXPECT_EQ(output[sx + 7], 1.5f);
  EXPECT_EQ(output[sx + 8], 4.0f);
  EXPECT_EQ(output[sx + 9], 2.5f);
  EXPECT_EQ(output[sx + 10], 0.0f);
  EXPECT_EQ(output[2 * sx + 8], -1.0f);
  EXPECT_EQ(output[row + 8], -1.0f);
}

}  // namespace
