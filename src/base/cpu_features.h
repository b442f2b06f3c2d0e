#pragma once
// Kernels built twice, for baseline x86-64 and for AVX2, ask here which copy to run; the
// envelope passes of the distance transforms also have an AVX-512 copy. All copies give the same
// bits; the wider ones only use wider vectors.

// A helper of such a kernel is forced inline, so that each copy gets it in its own instruction
// set.
#define ORMO_KERNEL_INLINE __attribute__((always_inline)) inline
#define ORMO_KERNEL_LAMBDA __attribute__((always_inline))

namespace ormo {

// Whether the processor has AVX2 and tests have not asked for the baseline copies.
bool UseAvx2Kernels();

// Whether the processor has AVX-512 (the foundation set) and tests have asked for neither the
// baseline nor the AVX2 copies.
bool UseAvx512Kernels();

namespace detail {
// Set by tests to run the baseline copies on a processor that has AVX2.
extern bool baselineKernels;
// Set by tests to run the AVX2 copies on a processor that has AVX-512.
extern bool noAvx512Kernels;
}  // namespace detail

}  // namespace ormo
