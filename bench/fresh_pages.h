#pragma once
// Blocks of 64 KiB and more come straight from the system and go back to it when freed, in the
// whole program. glibc otherwise raises this threshold after the first large block is freed and
// serves later ones from memory already resident, which hides them from the peak of a call
// (bench/peak_memory.h). bench/peer_growth_table.py sets the same for the peers.
#include <malloc.h>

namespace ormo_bench {

// Set once in every program that includes this header.
[[maybe_unused]] static const int kFreshPages = mallopt(M_MMAP_THRESHOLD, 64 * 1024);

}  // namespace ormo_bench
