#pragma once
// Kernels with wider copies run the widest the processor has; while these guards live they run
// a narrower copy instead, so tests can hold every copy to the same bits.
#include "base/cpu_features.h"

namespace ormo_test {

// The copies a kernel can run: the widest the processor has, at most AVX2, or the baseline.
enum class Kernels { kWidest, kAvx2, kBaseline };

inline const char* KernelsName(Kernels k) {
  return k == Kernels::kWidest ? "widest" : k == Kernels::kAvx2 ? "avx2" : "baseline";
}

struct KernelChoice {
  explicit KernelChoice(Kernels k) {
    ormo::detail::baselineKernels = k == Kernels::kBaseline;
    ormo::detail::noAvx512Kernels = k == Kernels::kAvx2;
  }
  ~KernelChoice() {
    ormo::detail::baselineKernels = false;
    ormo::detail::noAvx512Kernels = false;
  }
  KernelChoice(const KernelChoice&) = delete;
  KernelChoice& operator=(const KernelChoice&) = delete;
};

// The baseline copies where `on`, else the widest.
struct BaselineKernels : KernelChoice {
  explicit BaselineKernels(bool on) : KernelChoice(on ? Kernels::kBaseline : Kernels::kWidest) {}
};

}  // namespace ormo_test
