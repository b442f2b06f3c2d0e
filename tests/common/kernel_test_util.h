#pragma once
// Kernels with an AVX2 copy run it where the processor has it; while this guard lives they run
// the baseline copy instead, so tests can hold both to the same bits.
#include "base/cpu_features.h"

namespace ormo_test {

struct BaselineKernels {
  explicit BaselineKernels(bool on) { ormo::detail::baselineKernels = on; }
  ~BaselineKernels() { ormo::detail::baselineKernels = false; }
  BaselineKernels(const BaselineKernels&) = delete;
  BaselineKernels& operator=(const BaselineKernels&) = delete;
};

}  // namespace ormo_test
