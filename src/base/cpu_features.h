#pragma once
// Kernels built twice, for baseline x86-64 and for AVX2, ask here which copy to run. Both
// copies give the same bits; the AVX2 one only uses wider vectors.

// A helper of such a kernel is forced inline, so that each copy gets it in its own instruction
// set.
#define ORMO_KERNEL_INLINE __attribute__((always_inline)) inline
#define ORMO_KERNEL_LAMBDA __attribute__((always_inline))

namespace ormo {

// Whether the processor has AVX2 and tests have not asked for the baseline copies.
bool UseAvx2Kernels();

namespace detail {
// Set by tests to run the baseline copies on a processor that has AVX2.
extern bool baselineKernels;
}  // namespace detail

}  // namespace ormo
