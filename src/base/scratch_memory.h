#pragma once
// Scratch arrays for whole volumes, owned by one call. Large ones are aligned to huge pages and
// advised to use them where the system allows: a fresh 16 MB volume touched in 4 KB pages spends
// longer in page faults than a pass over it takes. Smaller ones start on a cache line.
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace ormo {

// bytes of uninitialised memory (at least one byte is taken), or nullptr when none can be had.
void* AllocateScratch(std::size_t bytes) noexcept;
void ReleaseScratch(void* block) noexcept;

struct ScratchDeleter {
  void operator()(void* block) const noexcept { ReleaseScratch(block); }
};
template <class E>
using ScratchArray = std::unique_ptr<E[], ScratchDeleter>;

// count uninitialised elements, or an empty array when the byte count overflows or the memory
// cannot be had.
template <class E>
ScratchArray<E> TryScratchArray(std::size_t count) noexcept {
  static_assert(std::is_trivially_default_constructible<E>::value &&
                    std::is_trivially_destructible<E>::value,
                "scratch arrays hold plain values");
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(E)) return ScratchArray<E>();
  return ScratchArray<E>(static_cast<E*>(AllocateScratch(count * sizeof(E))));
}

// As TryScratchArray, throwing std::bad_alloc in place of an empty array.
template <class E>
ScratchArray<E> MakeScratchArray(std::size_t count) {
  ScratchArray<E> array = TryScratchArray<E>(count);
  if (!array) throw std::bad_alloc();
  return array;
}

}  // namespace ormo
