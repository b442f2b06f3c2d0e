#include "base/scratch_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>

#include "sanitizer.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if ORMO_TEST_ASAN
#include <sanitizer/asan_interface.h>

// Refused allocations must come back as null under the address sanitizer too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using ormo::MakeScratchArray;
using ormo::TryScratchArray;

TEST(ScratchMemory, CountsWhoseBytesOverflowGetNoMemory) {
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / sizeof(float) + 1;
  EXPECT_FALSE(TryScratchArray<float>(huge));
  EXPECT_THROW(MakeScratchArray<float>(huge), std::bad_alloc);
  // Within size_t but beyond any address space.
  EXPECT_FALSE(TryScratchArray<double>(std::numeric_limits<std::size_t>::max() / 16));
  EXPECT_THROW(MakeScratchArray<double>(std::numeric_limits<std::size_t>::max() / 16),
               std::bad_alloc);
}

TEST(ScratchMemory, ByteCountsAtTheTopOfSizeTGetNoMemory) {
  // Rounded up to a whole cache line or huge page, these would wrap round to a small block.
  const std::size_t top = std::numeric_limits<std::size_t>::max();
  const std::size_t hugePage = std::size_t(2) << 20;
  for (const ormo::ScratchPages pages : {ormo::ScratchPages::kSmall, ormo::ScratchPages::kHuge})
    for (const std::size_t bytes :
         {top, top - 1, top - 63, top - 64, top - hugePage + 1, top - hugePage})
      EXPECT_FALSE(TryScratchArray<unsigned char>(bytes, pages)) << "max - " << top - bytes;
}

TEST(ScratchMemory, EveryElementIsUsable) {
  // Empty, small, just below and above the huge-page size, and not a whole number of huge pages.
  const std::size_t counts[] = {0, 1, 1000, (std::size_t(2) << 20) / 4 - 1,
                                (std::size_t(2) << 20) / 4, (std::size_t(5) << 20) / 4 + 3};
  for (std::size_t n : counts)
    for (const ormo::ScratchPages pages : {ormo::ScratchPages::kSmall, ormo::ScratchPages::kHuge}) {
      ormo::ScratchArray<std::uint32_t> a = MakeScratchArray<std::uint32_t>(n, pages);
      ASSERT_TRUE(a) << n;
      for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<std::uint32_t>(i * 2654435761u);
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < n; ++i)
        wrong += a[i] != static_cast<std::uint32_t>(i * 2654435761u);
      EXPECT_EQ(wrong, 0u) << n;
    }
}

TEST(ScratchMemory, SmallArraysStartOnACacheLine) {
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, std::size_t{16411}}) {
    ormo::ScratchArray<float> a = MakeScratchArray<float>(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % 64, 0u) << n;
  }
}

#if ORMO_TEST_ASAN
// A small array ends where its elements end, so the address sanitizer catches a step past it.
TEST(ScratchMemory, TheSanitizerSeesTheEndOfASmallArray) {
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{1001}}) {
    ormo::ScratchArray<float> a = MakeScratchArray<float>(n);
    EXPECT_FALSE(__asan_region_is_poisoned(a.get(), n * sizeof(float))) << n;
    EXPECT_TRUE(__asan_address_is_poisoned(a.get() + n)) << n;
  }
}
#endif

TEST(ScratchMemory, LargeArraysAskedForHugePagesStartOnOne) {
  const std::size_t n = (std::size_t(3) << 20) / sizeof(float);
  ormo::ScratchArray<float> a = MakeScratchArray<float>(n, ormo::ScratchPages::kHuge);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % (std::uintptr_t(2) << 20), 0u);
#else
  EXPECT_TRUE(a);
#endif
  // Without the request a large array ends where its elements end, like a small one.
  ormo::ScratchArray<float> b = MakeScratchArray<float>(n);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.get()) % 64, 0u);
}

}  // namespace
