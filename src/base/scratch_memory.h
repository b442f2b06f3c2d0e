#pragma once
// Scratch arrays for whole volumes, owned by one call, each starting on a cache line.
//
// Huge pages are asked for only where a caller says so. They cut the TLB misses of random reads
// over a volume and the cost of faulting in memory the process freed shortly before; but the
// first huge page faults of a process take memory nobody has touched for a while, which may be
// compacted synchronously or (in a virtual machine) come from the host page by page, up to a few
// milliseconds per MB. Where the reads are dense enough that 4 KB pages cost nothing measurable,
// the first call of a process is much faster without them.
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace ormo {

enum class ScratchPages { kSmall, kHuge };

// bytes of uninitialised memory (at least one byte is taken), or nullptr when none can be had.
// With kHuge, a block of at least a huge page is aligned to one and advised to use them where
// the system allows.
void* AllocateScratch(std::size_t bytes, ScratchPages pages = ScratchPages::kSmall) noexcept;
void ReleaseScratch(void* block) noexcept;

struct ScratchDeleter {
  void operator()(void* block) const noexcept { ReleaseScratch(block); }
};
template <class E>
using ScratchArray = std::unique_ptr<E[], ScratchDeleter>;

// count uninitialised elements, or an empty array when the byte count overflows or the memory
// cannot be had.
template <class E>
ScratchArray<E> TryScratchArray(std::size_t count,
                                ScratchPages pages = ScratchPages::kSmall) noexcept {
  static_assert(std::is_trivially_default_constructible<E>::value &&
                    std::is_trivially_destructible<E>::value,
                "scratch arrays hold plain values");
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(E)) return ScratchArray<E>();
  return ScratchArray<E>(static_cast<E*>(AllocateScratch(count * sizeof(E), pages)));
}

// As TryScratchArray, throwing std::bad_alloc in place of an empty array.
template <class E>
ScratchArray<E> MakeScratchArray(std::size_t count, ScratchPages pages = ScratchPages::kSmall) {
  ScratchArray<E> array = TryScratchArray<E>(count, pages);
  if (!array) throw std::bad_alloc();
  return array;
}

}  // namespace ormo
