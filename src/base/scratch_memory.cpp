#include "base/scratch_memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ormo {

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::size_t kHugePage = std::size_t(2) << 20;
#endif
// Small blocks start on a cache line, so that a wide vector at a multiple of its width from the
// start never straddles two lines.
constexpr std::size_t kCacheLine = 64;

}  // namespace

void* AllocateScratch(std::size_t bytes, ScratchPages pages) noexcept {
  if (bytes == 0) bytes = 1;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (pages == ScratchPages::kHuge && bytes >= kHugePage &&
      bytes <= std::numeric_limits<std::size_t>::max() - kHugePage) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
    // Only advice: where huge pages are off or used up the block keeps small pages.
    if (block) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
  }
#endif
  (void)pages;
  // Not rounded up, as aligned_alloc would need: the block ends where the caller's bytes end,
  // so the address sanitizer still catches a step past them.
  void* block = nullptr;
  return posix_memalign(&block, kCacheLine, bytes) == 0 ? block : nullptr;
}

void ReleaseScratch(void* block) noexcept { std::free(block); }

}  // namespace ormo
