/*
 * Checks the default resolution, and by a non-blocking attempt that the FFT mutex is free between
 * uses.
 */
#include <mutex>

#include "base/globals.h"
#include "test_util.h"

namespace {

TEST(LibraryGlobals, DefaultResolutionAndFreeFFTMutex) {
  EXPECT_EQ(ormo::DefaultResolution, ormo::Vector3d<float>(10, 10, 10));
  EXPECT_EQ(ormo::Resolution().GetRes(), ormo::DefaultResolution);

  std::unique_lock<std::mutex> lock(ormo::FFTMutex, std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

}  // namespace
