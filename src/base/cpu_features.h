#pragma once
// Kernels built twice, for baseline x86-64 and for AVX2, ask here which copy to run. Both
// copies give the same bits; the AVX2 one only uses wider vectors.

namespace ormo {

// Whether the processor has AVX2 and tests have not asked for the baseline copies.
bool UseAvx2Kernels();

namespace detail {
// Set by tests to run the baseline copies on a processor that has AVX2.
extern bool baselineKernels;
}  // namespace detail

}  // namespace ormo
